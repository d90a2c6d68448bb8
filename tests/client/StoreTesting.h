#pragma once
// What the tests of the client's stores share: the client's classes entered
// once per test program, a folder of their own and whole files read and written
// directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/ClientClasses.h"

namespace storetest {

class RegisteredClasses : public ::testing::Environment {
public:
    void SetUp() override { RegisterClientClasses(); }
};
inline const auto* const kRegisteredClasses = ::testing::AddGlobalTestEnvironment(new RegisteredClasses);

// A new empty folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tq_client_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, ending with "/".
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
}

inline unsigned PermissionsOf(const std::string& name) {
    return static_cast<unsigned>(std::filesystem::status(name).permissions()) & 0777;
}

}  // namespace storetest
