#pragma once
#include <string>

namespace plat {

// The local host name as the system reports it; "" when it cannot be read.
std::string LocalHostName();

}  // namespace plat
