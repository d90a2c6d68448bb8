/*
 * Asks the system where the program file is, whether a folder accepts new entries, and what an
 * environment variable holds.
 */
#include "platform/ProgramFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace plat {

std::string ExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    std::string folder = exe.parent_path().string();
    // For a program at /quietbird the parent is "/", which already ends in a slash.
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool IsWritableFolder(const std::string& Folder) {
    // Creating entries needs write permission and search permission on the folder.
    return !Folder.empty() && ::access(Folder.c_str(), W_OK | X_OK) == 0;
}

std::string EnvironmentValue(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

}  // namespace plat
