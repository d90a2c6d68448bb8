#pragma once
// A small file system of a test's own, to run out of space on: a tmpfs of the
// size asked for, mounted over a folder and unmounted again by the destructor,
// whatever the test did. Mounting takes the right to; where it is missing,
// Mounted() is false and Why() says why, and tests skip.
#include <cstddef>
#include <string>

namespace testsupport {

class SmallDisk {
public:
    // The folder is made when missing; what it held is hidden while mounted.
    SmallDisk(std::string Folder, size_t Bytes);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    // Takes every byte left with a file of its own; Free deletes it again.
    void Fill();
    void Free();

private:
    std::string folder_;
    std::string filler_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testsupport

// Skips the running test when the file system could not be mounted.
#define TQ_REQUIRE_SMALL_DISK(disk)                                                                          \
    do {                                                                                                     \
        if (!(disk).Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << (disk).Why(); \
    } while (0)
