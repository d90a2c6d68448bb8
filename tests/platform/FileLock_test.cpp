/*
 * Checks that plat::TFileLock::TryAcquire allows one holder of a lock file at a time, whether the
 * other holder is in this process or in a forked child. The file is made readable and writable by
 * its owner only, and it stays on disk after release. A refusal returns an empty result, while a
 * name whose file cannot be made, or that is a planted symbolic link, raises EFileLockError.
 */
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class FileLockTest : public ::testing::Test {
protected:
    const TScratchFolder folder_{"lock"};
    // The tests join names straight onto dir_, so they rely on the folder's path ending in a
    // separator.
    const std::string dir_ = folder_.Path();
};

TEST_F(FileLockTest, TwoHoldsInOneProcessExcludeEachOther) {
    const std::string name = dir_ + "held.lock";
    auto first = plat::TFileLock::TryAcquire(name);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FileName(), name);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(plat::TFileLock::TryAcquire(name));
    EXPECT_FALSE(plat::TFileLock::TryAcquire(name));  // a refusal leaves nothing held
    first.reset();
    EXPECT_TRUE(fs::exists(name));
    EXPECT_TRUE(plat::TFileLock::TryAcquire(name));
    EXPECT_TRUE(plat::TFileLock::TryAcquire(dir_ + "other.lock"));
}

// A process that holds the file and is then killed outright lets go of it.
TEST_F(FileLockTest, AnotherProcessHoldsUntilItDies) {
    const std::string name = dir_ + "held.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Flushing stdio before fork keeps buffered output from being written out by both processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = plat::TFileLock::TryAcquire(name);
        // The child reports through the pipe, so the parent checks only once the child holds the
        // lock or has failed to get it.
        const char held = lock ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
    EXPECT_FALSE(plat::TFileLock::TryAcquire(name));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(plat::TFileLock::TryAcquire(name));
}

TEST_F(FileLockTest, AFileThatCannotBeMadeRaises) {
    try {
        plat::TFileLock::TryAcquire(dir_ + "missing/held.lock");
        FAIL();
    } catch (const plat::EFileLockError& e) {
        EXPECT_NE(std::string(e.what()).find(dir_ + "missing/held.lock"), std::string::npos) << e.what();
    }
    // A link planted under the name is not followed.
    fs::create_symlink(dir_ + "target", dir_ + "link.lock");
    EXPECT_THROW(plat::TFileLock::TryAcquire(dir_ + "link.lock"), plat::EFileLockError);
    // The link's target must not exist afterwards, which shows the open did not follow the link.
    EXPECT_FALSE(fs::exists(dir_ + "target"));
}

}  // namespace
