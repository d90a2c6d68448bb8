/*
 * Exercises the platform file helpers in a fresh temporary folder per test: atomic writes and
 * copies that replace a target only once committed, the names of their temporaries, whole-file
 * reads that tell a missing file from one that cannot be opened, file status across hard and
 * symbolic links, replacing against non-replacing renames, and probing whether a folder takes a
 * write. Most tests end by counting the folder's entries, so a temporary or probe file left behind
 * fails them. A last test checks the little-endian byte helpers.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/AtomicTemp.h"
#include "platform/LittleEndian.h"
#include "platform/SmallDisk.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the
        // folder, so templ holds the real path afterwards.
        std::string templ = (fs::temp_directory_path() / "tq_files_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::string Content(const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Counts only the top-level entries of the folder.
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

// An interrupted rewrite (an exception between the writes, a crash before the
// rename) leaves the old file whole and no temporary file behind.
TEST_F(FilesTest, AnAtomicFileIsSeenOnlyOnceCommitted) {
    plat::WriteFileAtomic(Path("data.dat"), "old content", 0600);
    {
        // This file goes out of scope without Commit, so the partial write and its temporary must
        // both be discarded.
        plat::TAtomicFile file(Path("data.dat"), 0600);
        file.Write("new", 3);
        EXPECT_EQ(Content(Path("data.dat")), "old content");
    }
    EXPECT_EQ(Content(Path("data.dat")), "old content");
    EXPECT_EQ(Entries(), 1u);
    {
        plat::TAtomicFile file(Path("data.dat"), 0600);
        file.Write("new ", 4);
        file.Write("content", 7);
        file.Commit();
        // After Commit the file takes no more writes.
        EXPECT_THROW(file.Write("late", 4), EWriteError);
    }
    EXPECT_EQ(Content(Path("data.dat")), "new content");
    EXPECT_EQ(Entries(), 1u);
    // A target in a missing folder fails when the file is constructed, before any write.
    EXPECT_THROW(plat::TAtomicFile(Path("missing/data.dat"), 0600), EFCreateError);
}

// What a kill in the middle of a rewrite leaves is known by its name, and
// nothing else is taken for it.
TEST_F(FilesTest, TheTemporaryOfAnAtomicWriteNamesItsTarget) {
    // Each target is checked while its temporary is still open and uncommitted, so that temporary
    // is the folder's only entry and AtomicFileTarget must map its name back to exactly the
    // target; earlier iterations' files were destroyed uncommitted.
    for (const char* target : {"identity.dat", "friends.dat.new", "x"}) {
        plat::TAtomicFile file(Path(target), 0600);
        file.Write("part", 4);
        std::vector<std::string> named;
        for (const auto& entry : fs::directory_iterator(dir_))
            named.push_back(plat::AtomicFileTarget(entry.path().filename().string()));
        EXPECT_EQ(named, std::vector<std::string>{target});
    }
    EXPECT_EQ(Entries(), 0u);
    for (const char* name : {
             "identity.dat",                     // the file itself
             "identity.dat.0123456789ab.tmp",    // not hidden
             ".identity.dat.0123456789AB.tmp",   // upper-case digits
             ".identity.dat.0123456789a.tmp",    // one digit short
             ".identity.dat0123456789ab.tmp",    // no dot before the digits
             ".identity.dat.0123456789ab.temp",  // another suffix
             "..0123456789ab.tmp",               // no name
             ".my notes.txt",                    // a user's hidden file
             ".a/b.0123456789ab.tmp",            // a path, not a name
         })
        EXPECT_EQ(plat::AtomicFileTarget(name), "") << name;
    // The rejected names bound the accepted shape: a leading dot, the target, a dot, twelve
    // lower-case hex digits and .tmp; an inner dot of the target, as in a.b, is kept.
    EXPECT_EQ(plat::AtomicFileTarget(".a.b.0123456789ab.tmp"), "a.b");
}

TEST_F(FilesTest, WholeFileReadTellsMissingFromUnreadable) {
    TMemoryStream content;
    content.WriteBuffer("keep", 4);
    EXPECT_FALSE(plat::ReadWholeFile(Path("absent"), content));
    EXPECT_EQ(content.Size(), 4);  // untouched
    fs::create_directory(Path("folder"));
    // A folder exists but cannot be read as a file, so it raises rather than returning false;
    // false is kept for a name that is not there.
    EXPECT_THROW(plat::ReadWholeFile(Path("folder"), content), EFOpenError);
    plat::WriteFileAtomic(Path("f"), "whole", 0600);
    // A path through a regular file also raises: it fails with ENOTDIR rather than ENOENT.
    EXPECT_THROW(plat::ReadWholeFile(Path("f/below"), content), EFOpenError);
    ASSERT_TRUE(plat::ReadWholeFile(Path("f"), content));
    EXPECT_EQ(std::string(content.Bytes().begin(), content.Bytes().end()), "whole");
}

TEST_F(FilesTest, StatusKnowsOneFileUnderTwoNames) {
    plat::WriteFileAtomic(Path("a"), "12345", 0600);
    ASSERT_EQ(::link(Path("a").c_str(), Path("b").c_str()), 0);
    fs::create_symlink(Path("a"), Path("link"));
    // a, the hard link b and the symbolic link name one file; SameFileAs must compare the files,
    // not the names.
    const plat::TFileStatus a = plat::FileStatus(Path("a"));
    EXPECT_TRUE(a.Regular);
    EXPECT_EQ(a.Size, 5);
    EXPECT_TRUE(a.SameFileAs(plat::FileStatus(Path("b"))));
    EXPECT_TRUE(a.SameFileAs(TFileStream(Path("link"), fmOpenRead).Status()));
    // With false, the status describes the link itself instead of the file it points to.
    EXPECT_TRUE(plat::FileStatus(Path("link"), false).SymbolicLink);
    EXPECT_FALSE(plat::FileStatus(Path("none")).Exists);
    // Two statuses of a missing name do not count as the same file.
    EXPECT_FALSE(plat::FileStatus(Path("none")).SameFileAs(plat::FileStatus(Path("none"))));
}

// The replacing rename, against the move that never replaces.
TEST_F(FilesTest, RenameOverReplacesWhatTheMoveKeeps) {
    plat::WriteFileAtomic(Path("old"), "old", 0600);
    plat::WriteFileAtomic(Path("new"), "new", 0600);
    // The non-replacing move refuses an existing target, leaving both files for RenameOver.
    EXPECT_THROW(plat::MoveFileNoReplace(Path("new"), Path("old")), EOSError);
    plat::RenameOver(Path("new"), Path("old"));
    EXPECT_EQ(Content(Path("old")), "new");
    EXPECT_EQ(Entries(), 1u);
    try {
        // new is gone after the first rename, so this one fails with ENOENT and old keeps its
        // content.
        plat::RenameOver(Path("new"), Path("old"));
        FAIL() << "renamed a file that is not there";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
    EXPECT_EQ(Content(Path("old")), "new");
}

// A folder is probed by writing a byte into a file of it, which leaves
// nothing behind; what is in the way is told by the system's error number.
TEST_F(FilesTest, AProbedFolderTakesAByteOrTellsWhyNot) {
    plat::WriteFileAtomic(Path("file"), "in the way", 0600);
    fs::create_directories(Path("full"));
    // 64 << 10 is 65536 bytes. The disk may not be mountable where the test runs, so the
    // out-of-space case is added only when Mounted() is true.
    testsupport::SmallDisk disk(Path("full"), 64 << 10);
    struct Case {
        std::string folder;
        int error;  // 0: writable
    };
    // A folder probes alike with or without a trailing slash; a regular file in the folder's place
    // gives ENOTDIR in both forms.
    std::vector<Case> cases = {{dir_.string(), 0},
                               {dir_.string() + "/", 0},
                               {Path("missing") + "/", ENOENT},
                               {Path("file"), ENOTDIR},
                               {Path("file") + "/", ENOTDIR}};
    if (disk.Mounted()) {
        disk.Fill();
        cases.push_back({Path("full") + "/", ENOSPC});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        try {
            plat::ProbeWritableFolder(c.folder);
            // Reaching here means the probe succeeded, which only the cases marked 0 allow.
            EXPECT_EQ(c.error, 0);
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.error) << e.what();
        }
    }
    // The file, the folder of the small disk; no probe left in either.
    EXPECT_EQ(Entries(), 2u);
    if (disk.Mounted()) {
        disk.Free();
        // After Free the folder must be empty, so the failed probe left no file on the full disk.
        EXPECT_TRUE(fs::is_empty(Path("full")));
    }
}

TEST_F(FilesTest, CopyReplacesTheTargetWholeOrNotAtAll) {
    const std::string big(200000, 'x');  // more than one block
    plat::WriteFileAtomic(Path("source"), big, 0644);
    plat::WriteFileAtomic(Path("copy"), "previous", 0600);
    plat::CopyFileAtomic(Path("source"), Path("copy"), 0600);
    EXPECT_EQ(Content(Path("copy")), big);
    // The copy takes the mode passed in, 0600, not the source's 0644.
    EXPECT_EQ(fs::status(Path("copy")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A missing source, a folder as source and a target in a missing folder each fail, and none of
    // them touches the earlier copy.
    EXPECT_THROW(plat::CopyFileAtomic(Path("absent"), Path("copy"), 0600), EOSError);
    fs::create_directory(Path("folder"));
    EXPECT_THROW(plat::CopyFileAtomic(Path("folder"), Path("copy"), 0600), EOSError);
    EXPECT_THROW(plat::CopyFileAtomic(Path("source"), Path("missing/copy"), 0600), EFCreateError);
    EXPECT_EQ(Content(Path("copy")), big);
    EXPECT_EQ(Entries(), 3u);  // source, copy, folder: no temporary file left
}

// A FIFO has no writer here: opening it the ordinary way would wait forever.
TEST_F(FilesTest, AFifoUnderTheNameIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    TMemoryStream content;
    // Both calls must fail instead of blocking on the FIFO, and the failed copy leaves nothing
    // under the target name.
    EXPECT_THROW(plat::ReadWholeFile(Path("fifo"), content), EFOpenError);
    EXPECT_THROW(plat::CopyFileAtomic(Path("fifo"), Path("copy"), 0600), EOSError);
    EXPECT_FALSE(fs::exists(Path("copy")));
}

TEST(LittleEndian, BytesOfEachWidth) {
    uint8_t b[8] = {};
    // The low byte comes first: 0x1234 is stored as 34 12.
    plat::PutLE<uint16_t>(b, 0x1234);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(plat::GetLE<uint16_t>(b), 0x1234);
    // -2 as int32_t is 0xFFFFFFFE, so its bytes are FE FF FF FF.
    plat::PutLE<int32_t>(b, -2);
    EXPECT_EQ((std::vector<uint8_t>(b, b + 4)), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(plat::GetLE<int32_t>(b), -2);
    plat::PutLE<uint64_t>(b, 0x0102030405060708ull);
    EXPECT_EQ((std::vector<uint8_t>(b, b + 8)), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(plat::GetLE<int64_t>(b), 0x0102030405060708ll);
    // Bytes 6 and 7 of the 64-bit value are 02 01, read back as 0x0102.
    EXPECT_EQ(plat::GetLE<int16_t>(b + 6), 0x0102);
}

}  // namespace
