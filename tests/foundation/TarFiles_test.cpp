/*
 * Tests the tar writer and reader against byte-exact expectations, hand-built headers and GNU tar.
 * TTarWriter writes ustar headers with space-padded octal fields, pads data to 512-byte records
 * and closes with one zero record. TTarArchive walks entries with FindNext, reads the current one
 * with ReadFile, and extracts with ExtractAll, which refuses names that leave the target. Archives
 * are built in memory by WriteArchive or by hand with Header, and read back with ReadAll.
 * TarOnDisk gives each disk test a fresh temporary folder, and FakeStream misreports its size to
 * drive the writer's refusals.
 */
#include "foundation/TarFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic pseudo-random bytes, so each seed gives the same content on every run.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    std::mt19937 gen(seed);
    for (auto& c : b)
        c = static_cast<uint8_t>(gen());
    return b;
}

// Returns the raw bytes of a fixed-width header field, zeros included, so expectations can pin
// padding exactly.
std::string Field(const Bytes& archive, size_t offset, size_t width) {
    return std::string(reinterpret_cast<const char*>(archive.data() + offset), width);
}

// The ustar checksum: the sum of the first count header bytes, with the eight checksum bytes at
// 148 to 155 counted as spaces whatever they hold.
uint32_t HeaderSum(const uint8_t* h, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum;
}

// Writes each file as one entry with the same date. The writer closes at the end of the inner
// block, before the bytes are taken, so its end record is included. The default date is the one
// the writer stores as 0 seconds.
Bytes WriteArchive(const std::vector<std::pair<std::string, Bytes>>& files, TDateTime date = 25569.0) {
    TMemoryStream out;
    {
        TTarWriter w(out);
        for (const auto& [name, data] : files) {
            TMemoryStream src(data.data(), data.size());
            w.AddStream(src, name, date);
        }
    }
    return out.Bytes();
}

// A header as other tar programs write it: zero-padded numbers, "ustar\0" "00" magic
// and the checksum over all 512 bytes.
struct Header {
    // The defaults give a valid empty regular file; tests change size, type, name and prefix as
    // needed.
    std::string name = "file.txt";
    std::string size = "00000000000";
    char type = '0';
    std::string prefix;
    bool corruptChecksum = false;

    Bytes Build() const {
        Bytes h(512, 0);
        std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
        std::memcpy(h.data() + 100, "0000644", 8);
        std::memcpy(h.data() + 108, "0001750", 8);
        std::memcpy(h.data() + 116, "0001750", 8);
        // The size is copied as given, up to the 12-byte field, so tests can place spaces, zero
        // bytes or stray characters in it.
        std::memcpy(h.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
        std::memcpy(h.data() + 136, "15000000000", 12);
        h[156] = static_cast<uint8_t>(type);
        std::memcpy(h.data() + 257,
                    "ustar\0"
                    "00",
                    8);
        std::memcpy(h.data() + 265, "alice", 5);
        std::memcpy(h.data() + 297, "staff", 5);
        std::memcpy(h.data() + 329, "0000000", 8);
        std::memcpy(h.data() + 337, "0000000", 8);
        std::memcpy(h.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
        char sum[8];
        // Summed over all 512 bytes while the checksum field is still zero, which HeaderSum counts
        // as spaces anyway. corruptChecksum adds 1 so the stored value cannot match.
        std::snprintf(sum, sizeof sum, "%06o", HeaderSum(h.data(), 512) + (corruptChecksum ? 1 : 0));
        // Six octal digits and their terminating zero fill bytes 148 to 154, and byte 155 becomes
        // a space, the layout other tar programs use.
        std::memcpy(h.data() + 148, sum, 7);
        h[155] = ' ';
        return h;
    }
};

void Append(Bytes& to, const Bytes& what) {
    to.insert(to.end(), what.begin(), what.end());
}

void AppendData(Bytes& to, const Bytes& data) {
    Append(to, data);
    // Pads to the next 512-byte boundary: 5 bytes get 507 zeros, and a multiple of 512 gets none.
    to.resize(to.size() + (512 - data.size() % 512) % 512, 0);
}

struct Entry {
    TTarDirRec rec;
    Bytes data;
};

// Walks every entry and reads each one's data; if the reader raises, the error passes to the
// caller.
std::vector<Entry> ReadAll(const Bytes& archive) {
    TMemoryStream in(archive.data(), archive.size());
    TTarArchive a(in);
    std::vector<Entry> out;
    TTarDirRec d;
    while (a.FindNext(d)) {
        TMemoryStream data;
        a.ReadFile(data);
        out.push_back({d, data.Bytes()});
    }
    return out;
}

Bytes ReadFileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class TarOnDisk : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each test gets its own.
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tq_tar_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// A stream that claims more bytes than it delivers, or an impossible size.
class FakeStream : public TStream {
public:
    FakeStream(int64_t size, int64_t deliver) : size_(size), deliver_(deliver) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Delivers 'x' bytes only up to deliver_ and then 0, even though Size reports size_.
        const int64_t n = std::min(count, deliver_ - pos_);
        if (n <= 0) return 0;
        std::memset(buffer, 'x', static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // The new position is the origin's base (0, the current position or size_) plus offset,
        // with no clamping.
        pos_ = (origin == TSeekOrigin::Beginning ? 0
                : origin == TSeekOrigin::Current ? pos_
                                                 : size_) +
               offset;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    int64_t size_, deliver_, pos_ = 0;
};

}  // namespace

// ---- the written bytes

TEST(TarWriter, HeaderBytesOfOneEntry) {
    // 1234 bytes take three 512-byte records, so with the header and one end record the archive is
    // 512 + 1536 + 512 bytes. A date one day after the base date stores as 86400 seconds.
    const Bytes data = Pattern(1234, 1);
    const Bytes a = WriteArchive({{"report.txt", data}}, 25569.0 + 1.0);
    ASSERT_EQ(a.size(), 512u + 3 * 512 + 512);
    EXPECT_EQ(Field(a, 0, 100), std::string("report.txt") + std::string(90, '\0'));
    // Numbers are written in octal, right-aligned in spaces and followed by a space and a zero
    // byte. With every permission set, the mode is 777.
    EXPECT_EQ(Field(a, 100, 8), std::string("   777 \0", 8));
    EXPECT_EQ(Field(a, 108, 8), std::string("     0 \0", 8));
    EXPECT_EQ(Field(a, 116, 8), std::string("     0 \0", 8));
    // 1234 is 2322 in octal; the 12-byte fields end with a space and no zero byte.
    EXPECT_EQ(Field(a, 124, 12), "       2322 ");
    EXPECT_EQ(Field(a, 136, 12), "     250600 ");  // 86400 seconds
    char sum[9];
    // The writer's checksum covers only the first 345 bytes, up to the prefix field. Here the rest
    // are zeros, so the sum is the same either way.
    std::snprintf(sum, sizeof sum, "%6o ", HeaderSum(a.data(), 345));
    EXPECT_EQ(Field(a, 148, 8), std::string(sum, 7) + '\0');
    EXPECT_EQ(a[156], '0');
    EXPECT_EQ(Field(a, 157, 100), std::string(100, '\0'));
    // The magic is "ustar" followed by two spaces and the version field's space, not "ustar\0"
    // "00".
    EXPECT_EQ(Field(a, 257, 8), "ustar   ");
    EXPECT_EQ(Field(a, 265, 64), std::string(64, '\0'));
    EXPECT_EQ(Field(a, 329, 8), std::string("     0 \0", 8));
    EXPECT_EQ(Field(a, 337, 8), std::string("     0 \0", 8));
    EXPECT_EQ(Field(a, 345, 167), std::string(167, '\0'));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), a.begin() + 512));
    // Both the padding to the record end and the end record are all zeros.
    EXPECT_TRUE(std::all_of(a.begin() + 512 + 1234, a.end(), [](uint8_t c) { return c == 0; }));
}

TEST(TarWriter, RecordCounts) {
    struct Case {
        size_t size;
        size_t archive;
    } cases[] = {{0, 1024}, {1, 1536}, {512, 1536}, {513, 2048}, {1024, 2048}};
    for (const auto& c : cases) {
        const Bytes a = WriteArchive({{"f", Bytes(c.size, 0xAB)}});
        EXPECT_EQ(a.size(), c.archive) << c.size;
        EXPECT_TRUE(std::all_of(a.end() - 512, a.end(), [](uint8_t b) { return b == 0; }));
    }
    const Bytes a = WriteArchive({{"f", Bytes(513, 0xAB)}});
    // The 513th byte starts the second data record at offset 512 + 512 and is followed only by
    // zeros.
    EXPECT_EQ(a[1024], 0xAB);
    EXPECT_TRUE(std::all_of(a.begin() + 1025, a.end(), [](uint8_t b) { return b == 0; }));
}

TEST(TarWriter, WriterFieldsReachHeaderAndReadBack) {
    TMemoryStream out;
    {
        TTarWriter w(out);
        w.Permissions.reset().set(tpReadByOwner).set(tpWriteByOwner).set(tpReadByGroup);
        w.Mode.set(tmSetUid);
        w.UID = 1000;
        w.GID = 100;
        w.UserName = "alice";
        w.GroupName = "users";
        TMemoryStream src("abc", 3);
        w.AddStream(src, "f.bin", 25569.0);
    }
    const Bytes& a = out.Bytes();
    // The set-uid mode adds 4000 to 640 (owner read-write, group read). UID 1000 is 1750 in octal
    // and GID 100 is 144.
    EXPECT_EQ(Field(a, 100, 8), std::string("  4640 \0", 8));
    EXPECT_EQ(Field(a, 108, 8), std::string("  1750 \0", 8));
    EXPECT_EQ(Field(a, 116, 8), std::string("   144 \0", 8));
    // The base date stores as 0 seconds.
    EXPECT_EQ(Field(a, 136, 12), "          0 ");
    const auto e = ReadAll(a);
    ASSERT_EQ(e.size(), 1u);
    const TTarDirRec& d = e[0].rec;
    EXPECT_EQ(d.Permissions, TTarPermissions().set(tpReadByOwner).set(tpWriteByOwner).set(tpReadByGroup));
    EXPECT_EQ(d.Mode, TTarModes().set(tmSetUid));
    EXPECT_EQ(d.UID, 1000);
    EXPECT_EQ(d.GID, 100);
    EXPECT_EQ(d.UserName, "alice");
    EXPECT_EQ(d.GroupName, "users");
    EXPECT_EQ(d.Magic, "ustar");
    EXPECT_TRUE(d.ChecksumOK);
}

TEST(TarWriter, Dates) {
    const Bytes early = WriteArchive({{"a", {}}}, 1000.0);
    // A date before the base date stores as 0 rather than a negative number.
    EXPECT_EQ(Field(early, 136, 12), "          0 ");
    const Bytes zero = WriteArchive({{"a", {}}}, 0.0);
    EXPECT_EQ(Field(zero, 136, 12), "          0 ");
    // Reading 0 seconds back gives the base date, not the 0.0 that was written.
    EXPECT_DOUBLE_EQ(ReadAll(zero)[0].rec.DateTime, 25569.0);

    // Dates made from whole seconds keep every second.
    for (int64_t t : {1LL, 59LL, 86399LL, 1234567891LL, 1700000003LL, 1781234567LL}) {
        // Dividing whole seconds by 86400 and converting back must land on the same second,
        // written as its 11-digit octal form.
        const Bytes a = WriteArchive({{"a", {}}}, 25569.0 + static_cast<double>(t) / 86400.0);
        char want[13];
        std::snprintf(want, sizeof want, "%11llo ", static_cast<unsigned long long>(t));
        EXPECT_EQ(Field(a, 136, 12), want) << t;
        EXPECT_NEAR(ReadAll(a)[0].rec.DateTime, 25569.0 + t / 86400.0, 1e-9);
    }
    TMemoryStream out, src;
    TTarWriter w(out);
    // A NaN or infinite date raises, while a huge finite one is clamped to the largest 11-digit
    // octal value.
    EXPECT_THROW(w.AddStream(src, "a", std::nan("")), ETarError);
    EXPECT_THROW(w.AddStream(src, "a", std::numeric_limits<double>::infinity()), ETarError);
    EXPECT_EQ(Field(WriteArchive({{"a", {}}}, 1e300), 136, 12), "77777777777 ");
}

TEST(TarWriter, LongNamesKeepTheirExtension) {
    const std::string s150(150, 'n');
    // 95 + 8 + 4 = 107 bytes. Keeping ".pdf" leaves 96 bytes for the stem, which would end halfway
    // through the first é, so every é goes and 95 u remain.
    const std::string utf = std::string(95, 'u') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + ".pdf";  // é x4
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(100, 'a'), std::string(100, 'a')},
        {s150 + ".pdf", std::string(96, 'n') + ".pdf"},
        {s150, std::string(100, 'n')},
        {"dir.d/" + s150, ("dir.d/" + s150).substr(0, 100)},
        {"x" + std::string(120, 'e') + "." + std::string(110, 'y'),
         ("x" + std::string(120, 'e')).substr(0, 100)},
        {utf, std::string(95, 'u') + ".pdf"},
        {std::string(95, 'u') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         std::string(95, 'u') + "\xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) {
        // TarFitName keeps names of up to 100 bytes. Otherwise it cuts the stem so that the last
        // component's extension still ends the name: 150 n + ".pdf" becomes 96 n + ".pdf". A dot
        // in a folder, or an extension too long to keep, falls back to the first 100 bytes.
        EXPECT_EQ(plat::TarFitName(c.in), c.out) << c.in;
        // The writer applies the same fitting, so the name read back equals TarFitName's result.
        const Bytes a = WriteArchive({{c.in, {}}});
        EXPECT_EQ(ReadAll(a)[0].rec.Name, c.out);
    }
}

TEST(TarWriter, Refusals) {
    TMemoryStream out;
    TTarWriter w(out);
    TMemoryStream empty;
    // An empty name and a name holding a zero byte are refused.
    EXPECT_THROW(w.AddStream(empty, "", 0), ETarError);
    EXPECT_THROW(w.AddStream(empty, std::string("a\0b", 3), 0), ETarError);
    // One byte over kTarMaxEntrySize is refused from the size alone.
    FakeStream huge(plat::kTarMaxEntrySize + 1, 0);
    EXPECT_THROW(w.AddStream(huge, "huge", 0), ETarError);
    // The stream claims 100000 bytes but delivers 70000, so the copy comes up short and raises.
    FakeStream shrinking(100000, 70000);
    EXPECT_THROW(w.AddStream(shrinking, "shrinks", 0), ETarError);
    // The failed entry is gone, so the archive stays readable.
    TMemoryStream good("ok", 2);
    w.AddStream(good, "good", 0);
    w.Finalize();
    const auto e = ReadAll(out.Bytes());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rec.Name, "good");
    // The archive holds a header, one data record for "ok" and the end record, 1536 bytes in all,
    // with nothing left of the refused entries.
    EXPECT_EQ(out.Size(), 1536);

    TMemoryStream out2;
    TTarWriter w2(out2);
    w2.AddStream(empty, "a", 0);
    w2.Finalize();
    // A second Finalize adds nothing: the archive stays at the header of "a" plus one end record.
    w2.Finalize();
    EXPECT_EQ(out2.Size(), 1024);
    // Adding after Finalize raises and leaves the output untouched.
    EXPECT_THROW(w2.AddStream(empty, "b", 0), ETarError);
    EXPECT_EQ(out2.Size(), 1024);
}

TEST(TarWriter, StreamFromItsPosition) {
    TMemoryStream out;
    {
        TTarWriter w(out);
        TMemoryStream src("0123456789", 10);
        src.SetPosition(4);
        // The entry takes the bytes from the stream's current position to its end, here the last
        // six.
        w.AddStream(src, "tail", 25569.0);
    }
    const auto e = ReadAll(out.Bytes());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(std::string(e[0].data.begin(), e[0].data.end()), "456789");
}

TEST_F(TarOnDisk, AddFileStoresTheFileNamePartAndItsDate) {
    const fs::path sub = dir / "private" / "folder";
    fs::create_directories(sub);
    const Bytes data = Pattern(3000, 7);
    WriteFileBytes(sub / "photo.jpg", data);
    // The file name on disk contains a backslash. AddFile treats it as a folder separator and
    // stores only "slash.txt".
    WriteFileBytes(sub / "back\\slash.txt", {'x'});
    // Access time, then modification time. The stored date is the modification time in whole
    // seconds, 1600000123, with its nanoseconds dropped.
    const struct timespec times[2] = {{1600000000, 0}, {1600000123, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (sub / "photo.jpg").c_str(), times, 0), 0);
    const std::string archive = (dir / "out.tar").string();
    {
        TTarWriter w(archive);
        // Without an explicit name, only the file-name part is stored, not its folders.
        w.AddFile((sub / "photo.jpg").string());
        w.AddFile((sub / "back\\slash.txt").string());
        // An explicit name is stored as given, folders included.
        w.AddFile((sub / "photo.jpg").string(), "named/explicitly.jpg");
        EXPECT_THROW(w.AddFile((dir / "missing").string()), EFOpenError);
        // A folder is refused like a missing file.
        EXPECT_THROW(w.AddFile(sub.string()), EFOpenError);
    }
    // The archive file is created readable and writable by its owner only.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    TTarArchive a(archive);
    TTarDirRec d;
    ASSERT_TRUE(a.FindNext(d));
    EXPECT_EQ(d.Name, "photo.jpg");
    EXPECT_EQ(d.Size, 3000);
    EXPECT_EQ(std::llround((d.DateTime - 25569.0) * 86400.0), 1600000123);
    TMemoryStream got;
    a.ReadFile(got);
    EXPECT_EQ(got.Bytes(), data);
    ASSERT_TRUE(a.FindNext(d));
    EXPECT_EQ(d.Name, "slash.txt");
    ASSERT_TRUE(a.FindNext(d));
    EXPECT_EQ(d.Name, "named/explicitly.jpg");
    EXPECT_FALSE(a.FindNext(d));
}

// ---- reading

TEST(TarArchive, RoundTripWithSkippedEntries) {
    std::vector<std::pair<std::string, Bytes>> files;
    // Sizes around the record boundary (0, 1, 511, 512, 513), plus one spanning many records.
    const size_t sizes[] = {0, 1, 511, 512, 513, 70000, 3};
    for (size_t i = 0; i < std::size(sizes); ++i)
        files.push_back({"file" + std::to_string(i) + ".bin", Pattern(sizes[i], static_cast<uint32_t>(i))});
    const Bytes archive = WriteArchive(files, 25569.5);

    // Reading every entry, every second entry and every third entry shows that FindNext skips an
    // entry's unread data by itself.
    for (int readEvery : {1, 2, 3}) {
        TMemoryStream in(archive.data(), archive.size());
        TTarArchive a(in);
        TTarDirRec d;
        int64_t expectPos = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(a.FindNext(d));
            EXPECT_EQ(d.Name, files[i].first);
            EXPECT_EQ(d.Size, static_cast<int64_t>(files[i].second.size()));
            // FilePos is the entry's header offset. Each entry adds 512 plus its data rounded up,
            // so 513 bytes advance it by 512 + 1024.
            EXPECT_EQ(d.FilePos, expectPos);
            EXPECT_EQ(d.FileType, ftNormal);
            EXPECT_TRUE(d.ChecksumOK);
            EXPECT_EQ(d.Permissions, TTarPermissions().set());
            EXPECT_DOUBLE_EQ(d.DateTime, 25569.5);
            expectPos += 512 + (d.Size + 511) / 512 * 512;
            if (i % readEvery == 0) {
                TMemoryStream got;
                a.ReadFile(got);
                EXPECT_EQ(got.Bytes(), files[i].second) << i;
                a.ReadFile(got);  // nothing left: no effect
                EXPECT_EQ(got.Size(), static_cast<int64_t>(files[i].second.size()));
            }
        }
        EXPECT_FALSE(a.FindNext(d));
        EXPECT_FALSE(a.FindNext(d));
        // Reset goes back to the first entry after the end has been reached.
        a.Reset();
        ASSERT_TRUE(a.FindNext(d));
        EXPECT_EQ(d.Name, files[0].first);
    }
}

TEST(TarArchive, OtherProgramsLayout) {
    // Zero-padded numbers, two end records, a blocking pad of zeros.
    Bytes a;
    const Bytes data = Pattern(1300, 3);
    Header h;
    // 2424 in octal is 1300, the length of data.
    h.size = "00000002424";
    Append(a, h.Build());
    AppendData(a, data);
    Header withPrefix;
    withPrefix.name = "name.txt";
    // The prefix starts at byte 345, outside the 345 bytes the reader sums, so Build's all-512
    // checksum cannot match. The name is read without the prefix.
    withPrefix.prefix = "some/long/folder";
    withPrefix.size = "00000000005";
    Append(a, withPrefix.Build());
    AppendData(a, {'h', 'e', 'l', 'l', 'o'});
    // Zero-filled to 10240 bytes, twenty records; everything after the two entries is zeros, which
    // the reader takes as the end.
    a.resize(10240, 0);

    const auto e = ReadAll(a);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].rec.Name, "file.txt");
    EXPECT_EQ(e[0].data, data);
    EXPECT_TRUE(e[0].rec.ChecksumOK);
    EXPECT_EQ(e[0].rec.Magic, "ustar");
    EXPECT_EQ(e[0].rec.UID, 1000);
    EXPECT_EQ(e[0].rec.UserName, "alice");
    // Mode 0000644 gives owner read-write plus group and other read.
    EXPECT_EQ(e[0].rec.Permissions,
              TTarPermissions().set(tpReadByOwner).set(tpWriteByOwner).set(tpReadByGroup).set(tpReadByOther));
    // The mtime field "15000000000" is read as octal seconds past the base date.
    EXPECT_NEAR(e[0].rec.DateTime, 25569.0 + 015000000000 / 86400.0, 1e-9);
    // Bytes beyond our checksummed part: flagged, still read.
    EXPECT_FALSE(e[1].rec.ChecksumOK);
    EXPECT_EQ(e[1].rec.Name, "name.txt");
    EXPECT_EQ(std::string(e[1].data.begin(), e[1].data.end()), "hello");
}

TEST(TarArchive, TypeFlags) {
    struct Case {
        char flag;
        TTarFileType type;
        bool data;
    } cases[] = {{'\0', ftNormal, true},       {'0', ftNormal, true},      {'1', ftLink, false},
                 {'2', ftSymbolicLink, false}, {'3', ftCharacter, true},   {'4', ftBlock, true},
                 {'5', ftDirectory, false},    {'6', ftFifo, false},       {'7', ftContiguous, true},
                 {'D', ftDumpDir, true},       {'M', ftMultiVolume, true}, {'V', ftVolumeHeader, false},
                 {'x', ftNormal, true}};
    // An unknown flag such as 'x' is read as a normal file with data.
    for (const auto& c : cases) {
        Bytes a;
        Header h;
        h.type = c.flag;
        // 1000 in octal is 512.
        h.size = "00000001000";  // 512 bytes
        Append(a, h.Build());
        // Only types marked with data get a data record. Links, symlinks, folders, FIFOs and
        // volume headers are read as having none despite the size field, so "next" must follow
        // right after their header.
        if (c.data) AppendData(a, Bytes(512, 'd'));
        Header next;
        next.name = "next";
        Append(a, next.Build());
        a.resize(a.size() + 1024, 0);
        const auto e = ReadAll(a);
        ASSERT_EQ(e.size(), 2u) << c.flag;
        EXPECT_EQ(e[0].rec.FileType, c.type) << c.flag;
        EXPECT_EQ(e[0].data.size(), c.data ? 512u : 0u) << c.flag;
        EXPECT_EQ(e[1].rec.Name, "next") << c.flag;
    }
}

TEST(TarArchive, EndsOnARecordBoundaryWithoutEndRecord) {
    Bytes a = WriteArchive({{"a", Bytes(10, 1)}, {"b", {}}});
    // Drops the single end record, so the archive ends exactly after the last entry, and that
    // still counts as its end.
    a.resize(a.size() - 512);
    const auto e = ReadAll(a);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].rec.Name, "b");
    // An empty archive has no entries and does not raise.
    EXPECT_TRUE(ReadAll({}).empty());
}

// Reading stays bounded: data that would run past the end raise. What other tar
// programs leave behind is read on: a header whose checksum does not match (flagged),
// a last part of a record (the end), number fields that stop at a space, a zero
// byte or another character.
TEST(TarArchive, DamagedArchives) {
    // a.txt spans 512 + 1024 bytes and b.txt 512 + 512, so the entries end at 1536 and 2560 and
    // the end record at 3072.
    const Bytes good = WriteArchive({{"a.txt", Pattern(1000, 5)}, {"b.txt", Pattern(10, 6)}});
    struct Outcome {
        bool raises;
        std::vector<std::string> names;  // read before the end
    };
    // Collects the names read before the end, or records that reading raised.
    const auto read = [](const Bytes& a) {
        Outcome o{false, {}};
        try {
            for (const auto& e : ReadAll(a))
                o.names.push_back(e.rec.Name);
        } catch (const ETarError&) {
            o.raises = true;
        }
        return o;
    };
    const std::vector<std::string> none, first{"a.txt"}, both{"a.txt", "b.txt"};
    struct Cut {
        size_t keep;
        bool raises;
        std::vector<std::string> names;
    };
    // A partial header at the end (100, 511, 1836, 2047 or 2660 bytes) ends the walk quietly. A
    // complete header whose data is cut (513 to 1535, or 2049) raises.
    const Cut cuts[] = {
        {100, false, none},          {511, false, none},           {513, true, {}},
        {1000, true, {}},            {1535, true, {}},             {1536 + 300, false, first},
        {1536 + 511, false, first},  {2048 + 1, true, {}},         {2048 + 512 + 100, false, both},
    };
    for (const auto& c : cuts) {
        // Beyond the archive's own bytes the cut keeps stray bytes in place of its end record.
        Bytes a(good.begin(), good.begin() + std::min(c.keep, good.size() - 512));
        a.resize(c.keep, 0x55);
        const Outcome o = read(a);
        EXPECT_EQ(o.raises, c.raises) << "cut at " << c.keep;
        if (!c.raises) {
            EXPECT_EQ(o.names, c.names) << "cut at " << c.keep;
        }
    }

    // A wrong checksum is only reported.
    for (const size_t at : {size_t{10}, size_t{150}}) {
        Bytes damaged = good;
        // Byte 10 lies in the name and byte 150 in the checksum field. Either makes ChecksumOK
        // false, yet the entry is still read with its size.
        damaged[at] = at == 150 ? 'z' : damaged[at] ^ 0x01;
        TMemoryStream in(damaged.data(), damaged.size());
        TTarArchive a(in);
        TTarDirRec d;
        ASSERT_TRUE(a.FindNext(d)) << at;
        EXPECT_FALSE(d.ChecksumOK) << at;
        EXPECT_EQ(d.Size, 1000) << at;
        ASSERT_TRUE(a.FindNext(d)) << at;
        EXPECT_TRUE(d.ChecksumOK) << at;
        EXPECT_EQ(d.Name, "b.txt") << at;
    }

    // Size fields: octal digits up to the first space, zero byte or other character.
    struct SizeCase {
        std::string field;
        int64_t size;  // -1: raises
    };
    // Octal digits are read after any leading spaces, up to the first space, zero byte or other
    // character. "00000099999" stops at the first 9 and gives 0, and "-0000000001" stops at the
    // minus. The all-sevens value claims data far past the 100 bytes present, and the base-256 and
    // 0xFF fields are refused.
    const SizeCase sizes[] = {
        {"00000000144", 100},
        {"144 1234567", 100},
        {std::string("144\0\0\0\0\0\0\0\0", 11), 100},
        {"      144  ", 100},
        {"0000000001x", 1},
        {"00000099999", 0},
        {"-0000000001", 0},
        {"77777777777", -1},  // 8 GiB of data that are not there
        {std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12), -1},  // binary: not supported
        {std::string(12, '\xFF'), -1},
    };
    for (const auto& c : sizes) {
        Header h;
        h.size = c.field;
        Bytes a = h.Build();
        // Every case gets the same 100 bytes of data padded to one record, followed by two zero
        // records.
        AppendData(a, Bytes(100, 'z'));
        a.resize(a.size() + 1024, 0);
        TMemoryStream in(a.data(), a.size());
        TTarArchive archive(in);
        TTarDirRec d;
        if (c.size < 0) {
            EXPECT_THROW(archive.FindNext(d), ETarError) << c.field;
            continue;
        }
        ASSERT_TRUE(archive.FindNext(d)) << c.field;
        EXPECT_EQ(d.Size, c.size) << c.field;
    }
}

TEST(TarArchive, ReadFileCreatesTheFile) {
    const Bytes data = Pattern(2000, 9);
    const Bytes archive = WriteArchive({{"x", data}, {"empty", {}}});
    TMemoryStream in(archive.data(), archive.size());
    TTarArchive a(in);
    // The process id keeps this path apart from other runs using the same temporary folder.
    const fs::path out = fs::temp_directory_path() / ("tq_tar_readfile_" + std::to_string(::getpid()));
    TTarDirRec d;
    ASSERT_TRUE(a.FindNext(d));
    // Given a path, ReadFile creates the file and writes the current entry's data into it.
    a.ReadFile(out.string());
    EXPECT_EQ(ReadFileBytes(out), data);
    ASSERT_TRUE(a.FindNext(d));
    // The second call overwrites the same path, leaving 0 bytes for the empty entry.
    a.ReadFile(out.string());
    EXPECT_EQ(fs::file_size(out), 0u);
    fs::remove(out);
}

// ---- extraction

TEST_F(TarOnDisk, ExtractAllWritesInsideTheTargetFolder) {
    Bytes a;
    Header folder;
    folder.name = "sub/";
    folder.type = '5';
    Append(a, folder.Build());
    Header file;
    // The "." component is dropped, and the missing "deeper" folder is created on the way.
    file.name = "sub/deeper/./f.txt";
    file.size = "00000000003";
    Append(a, file.Build());
    AppendData(a, {'a', 'b', 'c'});
    Header link;
    link.name = "link";
    // A symlink entry is not written.
    link.type = '2';
    Append(a, link.Build());
    Header plain;
    plain.name = "plain.txt";
    Append(a, plain.Build());
    a.resize(a.size() + 1024, 0);
    TMemoryStream in(a.data(), a.size());
    TTarArchive t(in);
    // ExtractAll returns the files it wrote: f.txt and the empty plain.txt, not the folder or the
    // link.
    const auto written = t.ExtractAll((dir / "out").string());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(ReadFileBytes(dir / "out" / "sub" / "deeper" / "f.txt"), (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(fs::exists(dir / "out" / "plain.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "link"));
}

TEST_F(TarOnDisk, NamesThatEscapeRaise) {
    const fs::path target = dir / "target";
    fs::create_directories(target / "inside");
    // Symlinks inside the target that point outside it; writing through or onto them must be
    // refused.
    fs::create_directory_symlink(dir, target / "jump");
    fs::create_symlink(dir / "victim", target / "file-link");
    // Each of these raises: parent steps with either separator, absolute and drive paths, paths
    // through the symlinks, a control character, a name with no file part, and a name that is an
    // existing folder.
    const std::string names[] = {"../evil.txt",
                                 "a/../../evil.txt",
                                 "/tmp/evil.txt",
                                 "\\evil.txt",
                                 "C:/evil.txt",
                                 "a\\..\\..\\evil.txt",
                                 "jump/evil.txt",
                                 "file-link",
                                 "inside/../..",
                                 "bad\nname",
                                 "./",
                                 "inside"};
    for (const auto& name : names) {
        Header h;
        h.name = name;
        h.size = "00000000004";
        Bytes a = h.Build();
        AppendData(a, {'e', 'v', 'i', 'l'});
        a.resize(a.size() + 1024, 0);
        TMemoryStream in(a.data(), a.size());
        TTarArchive t(in);
        EXPECT_THROW(t.ExtractAll(target.string()), ETarError) << name;
    }
    // A good entry before a bad one is not written either.
    Bytes mixed = WriteArchive({{"fine.txt", {'o', 'k'}}, {"../evil.txt", {'e'}}});
    TMemoryStream in(mixed.data(), mixed.size());
    // Every name is checked before anything is written, so the target folder is not even created.
    EXPECT_THROW(TTarArchive(in).ExtractAll((dir / "fresh").string()), ETarError);
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    const Bytes cut(mixed.begin(), mixed.begin() + 512 + 1);  // the first entry's data cut short
    TMemoryStream cutIn(cut.data(), cut.size());
    // The shortfall in the first entry's data is also found before anything is written, again
    // leaving no folder.
    EXPECT_THROW(TTarArchive(cutIn).ExtractAll((dir / "fresh").string()), ETarError);
    EXPECT_FALSE(fs::exists(dir / "fresh"));

    for (const auto& p : fs::recursive_directory_iterator(dir)) {
        // Every path under the temporary folder lies inside the target; recursive iteration does
        // not follow the directory symlink.
        EXPECT_TRUE(p.path().string().starts_with(target.string()) || p.path() == target) << p.path();
    }
    // Neither the symlinked file nor a file beside the target was created.
    EXPECT_FALSE(fs::exists(dir / "victim"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

TEST(TarArchive, FileNamePart) {
    struct Case {
        std::string in, out;
    } good[] = {{"a.txt", "a.txt"},
                {"C:/Users/bob/Desktop/a.txt", "a.txt"},
                {"folder\\b.doc", "b.doc"},
                {"x/y\\z", "z"}};
    // TarFileNamePart keeps what follows the last slash or backslash, dropping any drive and
    // folders.
    for (const auto& c : good)
        EXPECT_EQ(plat::TarFileNamePart(c.in), c.out);
    // A name with an empty file part, a file part of "." or "..", or a control character raises.
    for (const std::string bad : {"", "a/", "..", "a/..", "a\\.", "tab\there"})
        EXPECT_THROW(plat::TarFileNamePart(bad), ETarError) << bad;
}

// ---- GNU tar as the other side

namespace {

bool HaveGnuTar() {
    // The exit status of tar --version tells whether tar can be run; its output is discarded.
    return std::system("tar --version >/dev/null 2>&1") == 0;
}

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    // A status that is not a normal exit is reported as -1, the same as a failed popen.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST_F(TarOnDisk, GnuTarReadsOurArchive) {
    if (!HaveGnuTar()) GTEST_SKIP() << "tar is not installed";
    const std::string longName = std::string(140, 'L') + ".txt";
    // 140 L + ".txt" is fitted to 96 L + ".txt", exactly 100 bytes.
    const std::string fitted = std::string(96, 'L') + ".txt";
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"first.txt", Pattern(100, 1)},  {"empty.dat", {}},
        {longName, Pattern(700, 2)},     {"big.bin", Pattern(1 << 20, 3)},
        {"exact.bin", Pattern(1024, 4)},
    };
    fs::create_directory(dir / "src");
    for (const auto& [name, data] : files)
        WriteFileBytes(dir / "src" / name, data);
    const fs::path archive = dir / "ours.tar";
    {
        TTarWriter w(archive.string());
        for (const auto& f : files)
            w.AddFile((dir / "src" / f.first).string());
        w.Finalize();
    }
    // Single quotes keep the temporary path as one shell word, and tar's errors go to /dev/null so
    // only the listing is compared.
    const auto [listStatus, listing] = Shell("tar -tf '" + archive.string() + "' 2>/dev/null");
    EXPECT_EQ(listStatus, 0);
    // Entries come out in the order they were added, with the long name fitted.
    EXPECT_EQ(listing, "first.txt\nempty.dat\n" + fitted + "\nbig.bin\nexact.bin\n");

    fs::create_directory(dir / "x");
    const auto [xStatus, xOut] =
        Shell("tar -xf '" + archive.string() + "' -C '" + (dir / "x").string() + "' 2>/dev/null");
    EXPECT_EQ(xStatus, 0);
    for (const auto& [name, data] : files) {
        const fs::path p = dir / "x" / (name == longName ? fitted : name);
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(ReadFileBytes(p), data) << name;
    }
    // The stored date survives too.
    const auto [vStatus, verbose] = Shell("tar --utc -tvf '" + archive.string() + "' first.txt 2>/dev/null");
    EXPECT_EQ(vStatus, 0);
    // The default permissions are all set, so they show as rwxrwxrwx.
    EXPECT_NE(verbose.find("rwxrwxrwx"), std::string::npos) << verbose;
}

TEST_F(TarOnDisk, WeReadGnuUstarArchive) {
    if (!HaveGnuTar()) GTEST_SKIP() << "tar is not installed";
    // 60 + 1 + 60 + "/f.txt" is 127 bytes, too long for the 100-byte name field, so GNU tar must
    // split it.
    const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a.txt", Pattern(1234, 11)},
        {"empty", {}},
        {"sub/c.bin", Pattern(1 << 20, 12)},
        {deep + "/f.txt", Pattern(33, 13)},
    };
    fs::create_directories(dir / "in" / "sub");
    fs::create_directories(dir / "in" / deep);
    for (const auto& [name, data] : files)
        WriteFileBytes(dir / "in" / name, data);
    const fs::path archive = dir / "gnu.tar";
    // With --format=ustar, GNU tar writes the "ustar\0" "00" magic and splits long names into the
    // prefix and name fields.
    std::string cmd =
        "cd '" + (dir / "in").string() + "' && tar --format=ustar -cf '" + archive.string() + "'";
    for (const auto& f : files)
        cmd += " '" + f.first + "'";
    ASSERT_EQ(Shell(cmd + " 2>&1").first, 0);

    TTarArchive a(archive.string());
    TTarDirRec d;
    for (const auto& [name, data] : files) {
        ASSERT_TRUE(a.FindNext(d)) << name;
        EXPECT_EQ(d.Magic, "ustar");
        EXPECT_EQ(d.FileType, ftNormal);
        EXPECT_EQ(d.Size, static_cast<int64_t>(data.size()));
        // Names of up to 100 bytes sit whole in the name field with an empty prefix, so the
        // 345-byte checksum matches.
        if (name.size() <= 100) {
            EXPECT_EQ(d.Name, name);
            EXPECT_TRUE(d.ChecksumOK);
        } else {
            // The folders went to the prefix field; the file-name part stays.
            EXPECT_EQ(d.Name, "f.txt");
            // The prefix bytes lie past the 345 bytes the reader sums, so the check fails, but the
            // entry is still read.
            EXPECT_FALSE(d.ChecksumOK);
        }
        TMemoryStream got;
        a.ReadFile(got);
        EXPECT_EQ(got.Bytes(), data) << name;
    }
    EXPECT_FALSE(a.FindNext(d));

    // A fresh archive object starts from the first entry; all four regular files are written.
    const auto written = TTarArchive(archive.string()).ExtractAll((dir / "out").string());
    EXPECT_EQ(written.size(), files.size());
    EXPECT_EQ(ReadFileBytes(dir / "out" / "sub" / "c.bin"), files[2].second);
}
