#pragma once
// The names of the temporaries plat::TAtomicFile (Files.h) writes beside a file.
#include <string>
#include <string_view>

namespace plat {

// The name of the file a TAtomicFile's temporary stands for, when Name (a bare
// file name, no folder) has the form the writer gives its temporaries: "." +
// the name (its first 200 characters) + "." + 12 lower-case hexadecimal digits
// + ".tmp"; empty for any other name. A process killed mid-write leaves one.
std::string AtomicFileTarget(std::string_view Name);

}  // namespace plat
