#pragma once
// What the system tells about where the program runs: its own folder, whether a
// folder can take new files, and the environment's settings.
#include <string>

namespace plat {

// The folder of the running program file, ending with "/"; empty when the system
// does not tell.
std::string ExecutableFolder();

// True when this process may create and remove files in the folder.
bool IsWritableFolder(const std::string& Folder);

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* Name);

}  // namespace plat
