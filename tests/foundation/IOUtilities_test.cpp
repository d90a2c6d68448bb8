/*
 * Exercises the file helpers against a real file system. It covers unique and temporary file
 * names, each created as an empty private file; the temporary folder; 64-bit file sizes; emptying
 * and creating folders; moves that refuse to replace a target; whole-file reads; and writes that
 * replace a file whole. Each fixture test works in a fresh mkdtemp folder that TearDown removes.
 * Tests that change the umask, permissions, resource limits, signal handling or the environment
 * restore them within the same test. Errors are checked by exception type, by errno through
 * ErrorCodeOf, and by message text.
 */
#include "foundation/IOUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// A fresh folder per test, removed with everything in it afterwards. Its name ends
// with "/", as the system's folder names do.
class IOUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tq_io_XXXXXX").string();
        // mkdtemp replaces the X's in the buffer in place, so the pattern becomes the folder's
        // real name; the "/" added next lets Path simply append a file name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing if the folder is already gone or
        // cannot be fully removed.
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + name; }

    static void Put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    std::string dir_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Returns the errno carried by an EOSError, or 0 when nothing is thrown. Any other exception type
// propagates and fails the test.
template <typename F>
int ErrorCodeOf(F&& f) {
    try {
        f();
    } catch (const EOSError& e) {
        return e.ErrorCode();
    }
    return 0;
}

}  // namespace

TEST_F(IOUtilitiesTest, MakeUniqueFileNameCountsUpFromItsStartAndCreatesTheFile) {
    struct Case {
        uint64_t start;
        std::string expected;
    };
    // Each name taken by an earlier row pushes the next row up by one.
    const Case cases[] = {
        {0xA3F1, "att0a3f1.dat"},  {0xA3F1, "att0a3f2.dat"},   {0x0, "att00000.dat"},
        {0xFFFFF, "attfffff.dat"}, {0xFFFFF, "att100000.dat"},
    };
    for (const auto& c : cases) {
        const std::string name = MakeUniqueFileName(dir_, "att", ".dat", c.start);
        EXPECT_EQ(name, dir_ + c.expected);
        EXPECT_TRUE(fs::is_regular_file(name));
        // The file is created, not just named, so the next caller finds the name taken.
        EXPECT_EQ(fs::file_size(name), 0u);
    }
    EXPECT_EQ(ModeOf(Path("att0a3f1.dat")), 0600u);
}

TEST_F(IOUtilitiesTest, MakeUniqueFileNameStartsAtRandomWithinFiveDigits) {
    const std::string name = MakeUniqueFileName(dir_, "tmp", ".wav");
    EXPECT_THAT(fs::path(name).filename().string(), MatchesRegex("tmp[0-9a-f]{5}\\.wav"));
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir_).parent_path());
}

TEST_F(IOUtilitiesTest, MakeUniqueFileNameNeverHandsOutOneNameTwice) {
    // Worker threads unpack attachments at the same time; all start from one number here
    // to force the collisions a random start only makes rare.
    constexpr int threads = 6, perThread = 40;
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                names[t].push_back(MakeUniqueFileName(dir_, "att", ".dat", 0x100));
        });
    for (auto& w : workers)
        w.join();
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * perThread));
}

TEST_F(IOUtilitiesTest, MakeUniqueFileNameInAMissingFolderRaises) {
    EXPECT_EQ(ErrorCodeOf([&] { MakeUniqueFileName(Path("missing/"), "att", ".dat", 1); }), ENOENT);
}

TEST_F(IOUtilitiesTest, MakeTempFileNameCreatesAPrivateEmptyFile) {
    const std::string a = MakeTempFileName(dir_, "tmp");
    // Both with and without the trailing separator, the file must land in dir_.
    const std::string b = MakeTempFileName(dir_.substr(0, dir_.size() - 1), "tmp");  // no trailing "/"
    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
        EXPECT_THAT(name, MatchesRegex(dir_ + "tmp[A-Za-z0-9]{6}\\.tmp"));
        EXPECT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
        EXPECT_EQ(ModeOf(name), 0600u);
    }
}

TEST_F(IOUtilitiesTest, MakeTempFileNameUsesTheTemporaryFolderAndReportsFailure) {
    const std::string name = MakeTempFileName("", "tqx");
    // An empty folder argument falls back to GetTempDir; the file is removed afterwards so the
    // shared temporary folder is not littered.
    EXPECT_EQ(name.rfind(GetTempDir(), 0), 0u);
    fs::remove(name);
    EXPECT_EQ(ErrorCodeOf([&] { MakeTempFileName(Path("missing/"), "tmp"); }), ENOENT);
    Put(Path("plain"), "x");
    // A regular file used as the folder gives ENOTDIR, not ENOENT.
    EXPECT_EQ(ErrorCodeOf([&] { MakeTempFileName(Path("plain/"), "tmp"); }), ENOTDIR);
}

TEST(IOUtilities, GetTempDirEndsWithASeparatorAndFollowsTMPDIR) {
    // The environment is process-wide, so the old TMPDIR is saved and restored to keep other tests
    // unaffected.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(GetTempDir(), "/var/tmp/");
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDir().back(), '/');
}

TEST_F(IOUtilitiesTest, GetFileSize64ReportsSizesBeyondFourGigabytes) {
    const std::string name = Path("big");
    Put(name, "");
    const auto size = int64_t{5} * 1024 * 1024 * 1024 + 3;
    // 5 GiB + 3 does not fit in 32 bits, so a truncated size would show as 3 or some other wrong
    // value.
    fs::resize_file(name, static_cast<uintmax_t>(size));  // sparse: takes no disk space
    EXPECT_EQ(GetFileSize64(name), size);
    Put(name, "abc");
    EXPECT_EQ(GetFileSize64(name), 3);
}

TEST_F(IOUtilitiesTest, GetFileSize64AndReadFileToBufferRefuseWhatIsNoReadableFile) {
    fs::create_directory(Path("sub"));
    // Both a missing name and a folder must raise EFOpenError with the text "Cannot open "
    // followed by the name.
    for (const auto& name : {Path("missing"), Path("sub")}) {
        try {
            GetFileSize64(name);
            ADD_FAILURE() << name;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open " + name);
        }
        EXPECT_THROW(ReadFileToBuffer(name), EFOpenError) << name;
    }
}

TEST_F(IOUtilitiesTest, EmptyDirectoryDeletesFilesAndLinksButKeepsFoldersAndLinkTargets) {
    Put(Path("a.dat"), "1");
    Put(Path(".hidden"), "2");
    fs::create_directory(Path("sub"));
    Put(Path("sub/inner"), "3");
    // A sibling of the test folder, so EmptyDirectory cannot reach it; TearDown does not remove it
    // either, which is why it is removed by hand below.
    const std::string outside = dir_ + "../" + fs::path(dir_).parent_path().filename().string() + "_target";
    Put(outside, "keep");
    fs::create_symlink(outside, Path("link"));
    fs::create_directory_symlink(Path("sub"), Path("dirlink"));

    EmptyDirectory(dir_);

    // Regular files, hidden files and both links are deleted; the subfolder and its contents stay,
    // and the link's target outside keeps its content.
    EXPECT_EQ(Entries(), std::set<std::string>{"sub"});
    EXPECT_TRUE(fs::exists(Path("sub/inner")));
    EXPECT_EQ(Get(outside), "keep");
    fs::remove(outside);
    // A missing folder is not an error.
    EXPECT_NO_THROW(EmptyDirectory(Path("missing/")));
}

TEST_F(IOUtilitiesTest, ForceDirectoriesMakesTheWholePathOrSaysWhatStoodInTheWay) {
    ForceDirectories(Path("a/b/c/"));
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    EXPECT_NO_THROW(ForceDirectories(Path("a/b/c/")));  // there already
    EXPECT_NO_THROW(ForceDirectories(Path("a/b")));

    Put(Path("file"), "x");
    for (const std::string& blocked : {Path("file/"), Path("file/below/")}) {
        try {
            ForceDirectories(blocked);
            ADD_FAILURE() << blocked;
        } catch (const EOSError& e) {
            // The message names the path that was asked for, whether the blocking file sits at the
            // end of it or in the middle.
            EXPECT_THAT(e.what(), HasSubstr("Cannot create the folder \"" + blocked + "\"")) << blocked;
        }
    }
    EXPECT_EQ(Get(Path("file")), "x");

    // Permissions do not stop root, so the locked-folder case runs only for other users.
    if (::geteuid() != 0) {  // permissions mean nothing to root
        fs::create_directory(Path("locked"));
        fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(ForceDirectories(Path("locked/sub/")), EOSError);
        fs::permissions(Path("locked"), fs::perms::owner_all);
    }
}

TEST_F(IOUtilitiesTest, MoveFileCheckedMovesButNeverReplaces) {
    Put(Path("old"), "old content");
    MoveFileChecked(Path("old"), Path("new"));
    EXPECT_EQ(Get(Path("new")), "old content");
    EXPECT_FALSE(fs::exists(Path("old")));

    Put(Path("other"), "other content");
    try {
        MoveFileChecked(Path("other"), Path("new"));
        ADD_FAILURE() << "an existing target was replaced";
    } catch (const EOSError& e) {
        // An existing target gives EEXIST, and the message names the source file.
        EXPECT_EQ(e.ErrorCode(), EEXIST);
        EXPECT_THAT(e.what(), HasSubstr(Path("other")));
    }
    EXPECT_EQ(Get(Path("new")), "old content");
    EXPECT_EQ(Get(Path("other")), "other content");

    EXPECT_EQ(ErrorCodeOf([&] { MoveFileChecked(Path("missing"), Path("x")); }), ENOENT);
}

TEST_F(IOUtilitiesTest, MoveFileCheckedMovesAFolderAndBackByNamesEndingInSeparators) {
    fs::create_directory(Path("Attachments"));
    Put(Path("Attachments/att00001.dat"), "x");
    // Names ending in "/" are accepted for folders, in both directions.
    MoveFileChecked(Path("Attachments/"), Path("Attachments-new/"));
    MoveFileChecked(Path("Attachments-new/"), Path("Attachments/"));
    EXPECT_EQ(Get(Path("Attachments/att00001.dat")), "x");
    EXPECT_FALSE(fs::exists(Path("Attachments-new")));
}

TEST_F(IOUtilitiesTest, MoveFileCheckedCopiesAFileToAnotherFileSystem) {
    // /dev/shm is a separate memory file system on most machines.
    struct stat here {
    }, there{};
    // Skips unless /dev/shm is on another device and is writable, since only a cross-device move
    // takes the copy path.
    if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const std::string target = "/dev/shm/tq_move_" + std::to_string(::getpid());
    Put(Path("src"), "across");
    MoveFileChecked(Path("src"), target);
    EXPECT_FALSE(fs::exists(Path("src")));
    EXPECT_EQ(Get(target), "across");
    Put(Path("src"), "again");
    // The copy path also refuses to replace an existing target and leaves it unchanged.
    EXPECT_EQ(ErrorCodeOf([&] { MoveFileChecked(Path("src"), target); }), EEXIST);
    EXPECT_EQ(Get(target), "across");
    fs::remove(target);
}

TEST_F(IOUtilitiesTest, ReadFileToBufferReadsTheWholeFile) {
    std::string content(70000, '\0');
    // Every byte depends on its position, so lost, repeated or reordered chunks would change the
    // result.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    Put(Path("data"), content);
    const auto bytes = ReadFileToBuffer(Path("data"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    Put(Path("empty"), "");
    EXPECT_TRUE(ReadFileToBuffer(Path("empty")).empty());
}

TEST(IOUtilities, ReadFileToBufferRaisesWhenAFileGivesLessThanItsSize) {
    // Kernel attribute files claim a page and hold a few bytes.
    const std::string name = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    // Needs a readable regular file that reports at least 100 bytes; the kernel file reports more
    // than a read actually returns.
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 100 ||
        ::access(name.c_str(), R_OK))
        GTEST_SKIP() << "no short kernel attribute file here";
    try {
        ReadFileToBuffer(name);
        ADD_FAILURE() << "a short read went unnoticed";
    } catch (const EReadError& e) {
        // The message includes the size the file claimed.
        EXPECT_THAT(e.what(), HasSubstr("of " + std::to_string(st.st_size) + " bytes"));
    }
}

TEST_F(IOUtilitiesTest, WriteBufferToFileReplacesALongerFileAndLeavesNoTemporaryFile) {
    Put(Path("f.dat"), std::string(10000, 'o'));
    const std::vector<uint8_t> data{'n', 'e', 'w', 0, 1};
    WriteBufferToFile(Path("f.dat"), data);
    const auto back = ReadFileToBuffer(Path("f.dat"));
    EXPECT_EQ(back, data);
    // A null buffer with size 0 is allowed and empties the file.
    WriteBufferToFile(Path("f.dat"), nullptr, 0);
    EXPECT_EQ(fs::file_size(Path("f.dat")), 0u);
    // Only the target remains, so no temporary file is left behind.
    EXPECT_EQ(Entries(), std::set<std::string>{"f.dat"});
}

TEST_F(IOUtilitiesTest, SecretFilesAreReadableByTheUserOnly) {
    // A zero umask makes the resulting modes come only from the mode each call passes.
    const mode_t oldMask = ::umask(0);
    plat::WriteFileAtomic(Path("identity.dat"), "secret", 0600);
    WriteBufferToFile(Path("open.dat"), "x", 1, 0644);
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(Path("identity.dat")), 0600u);
    EXPECT_EQ(ModeOf(Path("open.dat")), 0644u);
    // Rewriting a file that was readable by all does not keep it so.
    plat::WriteFileAtomic(Path("open.dat"), "secret now", 0600);
    EXPECT_EQ(ModeOf(Path("open.dat")), 0600u);
    EXPECT_EQ(Get(Path("open.dat")), "secret now");
}

TEST_F(IOUtilitiesTest, WriteFileAtomicReplacesASymbolicLinkWithoutWritingThroughIt) {
    Put(Path("target"), "untouched");
    fs::create_symlink(Path("target"), Path("link"));
    // The link entry itself is replaced by a regular file; nothing is written through it into its
    // target.
    plat::WriteFileAtomic(Path("link"), "new", 0600);
    EXPECT_FALSE(fs::is_symlink(Path("link")));
    EXPECT_EQ(Get(Path("link")), "new");
    EXPECT_EQ(Get(Path("target")), "untouched");
}

TEST_F(IOUtilitiesTest, WriteBufferToFileReportsWhereItCannotCreate) {
    Put(Path("plain"), "x");
    EXPECT_THROW(WriteBufferToFile(Path("missing/f.dat"), "x", 1), EFCreateError);
    EXPECT_THROW(WriteBufferToFile(Path("plain/f.dat"), "x", 1), EFCreateError);
    // dir_ names the test folder itself.
    EXPECT_THROW(WriteBufferToFile(dir_, "x", 1), EFCreateError);  // names a folder
    // An existing folder in the file's place: the write fails at the rename.
    fs::create_directory(Path("sub"));
    EXPECT_THROW(WriteBufferToFile(Path("sub"), "x", 1), EWriteError);
    // Nothing is left behind by any of the failed writes.
    EXPECT_EQ(Entries(), (std::set<std::string>{"plain", "sub"}));
}

TEST_F(IOUtilitiesTest, WriteBufferToFileInAnUnwritableFolderRaisesAndKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
    Put(Path("f.dat"), "old");
    ::chmod(dir_.c_str(), 0500);
    EXPECT_THROW(WriteBufferToFile(Path("f.dat"), "new", 3), EFCreateError);
    ::chmod(dir_.c_str(), 0700);
    EXPECT_EQ(Get(Path("f.dat")), "old");
}

TEST_F(IOUtilitiesTest, AFailedRewriteLeavesTheOldFileIntact) {
    // A file-size limit makes the write fail part-way, as a full disk would.
    const std::string old(100, 'o');
    Put(Path("f.dat"), old);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes writing past the limit return an error instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 4096 bytes is below the 10000 being written, so the write fails part-way through.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<uint8_t> big(10000, 'n');
    bool raised = false;
    try {
        WriteBufferToFile(Path("f.dat"), big);
    } catch (const EWriteError& e) {
        raised = true;
        EXPECT_THAT(e.what(), HasSubstr(Path("f.dat")));
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    // The old content survives and no partial temporary file remains.
    EXPECT_EQ(Get(Path("f.dat")), old);
    EXPECT_EQ(Entries(), std::set<std::string>{"f.dat"});
}

TEST(IOUtilities, ErrorTexts) {
    errno = ENOENT;
    EXPECT_EQ(GetLastErrorText(), "No such file or directory");
    EXPECT_EQ(SysErrorMessage(EACCES), "Permission denied");
    // An unknown code gives empty text.
    EXPECT_EQ(SysErrorMessage(99999), "");
    const EOSError e(EEXIST, "Cannot move \"a\" to \"b\"");
    EXPECT_EQ(e.ErrorCode(), EEXIST);
    // The message is the given text, then ". ", then the system's text for the code, then " (code
    // N)".
    EXPECT_STREQ(e.what(), "Cannot move \"a\" to \"b\". File exists (code 17)");
}
