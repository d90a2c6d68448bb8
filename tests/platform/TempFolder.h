#pragma once
// A new empty folder of its own, removed with everything in it at the end:
// for the tests and the benchmarks that work on files. No test framework here,
// so benchmarks include it too.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TScratchFolder {
public:
    // The folder's name starts "tq_" Name "_".
    explicit TScratchFolder(const std::string& Name) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("tq_" + Name + "_XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern + "/";
    }
    ~TScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    // The folder, ending with "/".
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};
