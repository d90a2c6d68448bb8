#pragma once
// What the tests of the client's stores share: the client's classes entered
// once per test program, a folder of their own and whole files read and written
// directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "client/ClientClasses.h"
#include "platform/TempFolder.h"

namespace storetest {

class RegisteredClasses : public ::testing::Environment {
public:
    void SetUp() override { RegisterClientClasses(); }
};
inline const auto* const kRegisteredClasses = ::testing::AddGlobalTestEnvironment(new RegisteredClasses);

class TempFolder : public TScratchFolder {
public:
    TempFolder() : TScratchFolder("client") {}
};

inline std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
}

// Every regular file below the folder with its content.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

inline unsigned PermissionsOf(const std::string& name) {
    return static_cast<unsigned>(std::filesystem::status(name).permissions()) & 0777;
}

}  // namespace storetest
