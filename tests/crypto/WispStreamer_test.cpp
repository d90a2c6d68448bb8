/*
 * Tests the extended object streamer in three areas: the byte layout of big integers, four-byte
 * enumeration values, and enciphered data files saved to and loaded from disk. The helpers turn a
 * write callback into the exact bytes it produced, wrap a byte string in a reading streamer, and
 * give each file test its own temporary folder. The fixture registers the crypto classes and both
 * test records once per suite, before any test reads an object back by its class id. Failure tests
 * check which exception type and which message come out, because missing, wrong-key, damaged and
 * unreadable files must stay distinguishable.
 */
#include "crypto/WispStreamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "crypto/CryptUtils.h"
#include "crypto/CryptoClasses.h"

namespace {

// A record with a big integer, streamed the way key parts are.
class TTestRecord : public TObject {
    TQ_CLASS(TTestRecord, TObject)
public:
    TTestRecord() = default;
    std::string Text;
    TBigInt Number;

    // Writes version 1 ahead of the fields; LoadGuts reads nothing more when the version is below
    // 1, so the record keeps its defaults. AsWispStreamer is what makes a plain streamer fail on
    // this record (see the clone test below).
    void SaveGuts(TStreamer& streamer) const override {
        TWispStreamer& s = AsWispStreamer(streamer);
        s.WriteVersion(1);
        s.WriteString(Text);
        s.WriteHugeInt(Number);
    }
    void LoadGuts(TStreamer& streamer) override {
        TWispStreamer& s = AsWispStreamer(streamer);
        if (s.ReadVersion() < 1) return;
        Text = s.ReadString();
        Number = s.ReadHugeInt();
    }
};

// Has no fields and streams nothing; it is a second registered class that a load can ask for in
// place of the one stored.
class TOtherRecord : public TObject {
    TQ_CLASS(TOtherRecord, TObject)
public:
    TOtherRecord() = default;
    void SaveGuts(TStreamer&) const override {}
    void LoadGuts(TStreamer&) override {}
};

// Each int becomes one char, keeping only its low 8 bits, so values like 0xFF and 200 can be
// written as ordinary ints.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

// Little-endian, eight bytes; going through uint64_t gives two's complement, so Le64(-1) is eight
// 0xFF bytes and Le64(2) is 02 followed by seven zeros.
std::string Le64(int64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return s;
}

// Runs the callback on a fresh in-memory streamer and returns every byte it wrote, so tests can
// compare whole images with ==.
std::string Written(const std::function<void(TWispStreamer&)>& write) {
    auto s = TStreamer::CreateInMemory<TWispStreamer>();
    write(*s);
    const auto& b = s->Memory().Bytes();
    return std::string(b.begin(), b.end());
}

std::unique_ptr<TWispStreamer> Reader(const std::string& bytes) {
    return TStreamer::CreateFromBuffer<TWispStreamer>(bytes.data(), bytes.size());
}

class TempDir {
public:
    // The process id keeps parallel test runs apart, and the counter keeps several folders within
    // one process apart.
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("tq_wisp_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Counts only the folder's direct entries; tests use it to show that a save leaves no
    // temporary file beside the target.
    size_t Entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(name, std::ios::binary) << data;
}

class WispStreamerTest : public ::testing::Test {
protected:
    // Runs once before the suite; without registration, reading an object could not map a class id
    // from the stream to a class.
    static void SetUpTestSuite() {
        RegisterCryptoClasses();
        RegisterClasses<TTestRecord, TOtherRecord>();
    }
};

}  // namespace

TEST_F(WispStreamerTest, HugeIntBytes) {
    // 2^31 + 5: the digits 5 and 1.
    const TBigInt v = TBigInt::FromDecimal("2147483653");
    // Digits are base 2^31 and stored least significant first: 2147483653 = 1·2^31 + 5, so the
    // image is the sign, a count of 2, then 5, then 1.
    const std::string expected = "+" + Le64(2) + Le64(5) + Le64(1);
    EXPECT_EQ(Written([&](TWispStreamer& s) { s.WriteHugeInt(v); }), expected);
    EXPECT_EQ(Reader(expected)->ReadHugeInt(), v);

    // No digits: the empty value, distinct from zero.
    const std::string none = "+" + Le64(0);
    // The empty value writes a count of 0 and no digits (9 bytes); zero writes a count of 1 and
    // the digit 0 (17 bytes).
    EXPECT_EQ(Written([](TWispStreamer& s) { s.WriteHugeInt(TBigInt()); }), none);
    EXPECT_TRUE(Reader(none)->ReadHugeInt().IsEmpty());
    EXPECT_EQ(Written([](TWispStreamer& s) { s.WriteHugeInt(TBigInt::FromWord(0)); }),
              "+" + Le64(1) + Le64(0));

    const TBigInt negative = TBigInt::FromDecimal("-7");
    EXPECT_EQ(Written([&](TWispStreamer& s) { s.WriteHugeInt(negative); }), "-" + Le64(1) + Le64(7));
    // Any sign byte but "+" reads as negative.
    EXPECT_EQ(Reader("?" + Le64(1) + Le64(7))->ReadHugeInt(), negative);
    // A zero byte reads as false and "+" as true, matching the rule above that only "+" means
    // non-negative.
    EXPECT_FALSE(Reader(std::string(1, '\0'))->ReadSign());
    EXPECT_TRUE(Reader("+")->ReadSign());
}

TEST_F(WispStreamerTest, HugeIntRoundTripTakesNinePlusEightBytesPerDigit) {
    const std::string values[] = {"1", "2147483647", "2147483648", "-123456789012345678901234567890",
                                  "340282366920938463463374607431768211457"};
    for (const auto& text : values) {
        const TBigInt v = TBigInt::FromDecimal(text);
        const std::string bytes = Written([&](TWispStreamer& s) { s.WriteHugeInt(v); });
        // One sign byte plus an 8-byte count plus 8 bytes per digit. For example, 2147483647 fits
        // in one digit (17 bytes), while 2147483648 = 2^31 needs the digits 0 and 1 (25 bytes).
        EXPECT_EQ(bytes.size(), 9 + 8 * v.Digits().size()) << text;
        auto r = Reader(bytes);
        EXPECT_EQ(r->ReadHugeInt(), v) << text;
        // Nothing left over shows that the reader consumed exactly the bytes the writer produced.
        EXPECT_EQ(r->Remaining(), 0);
    }
}

TEST_F(WispStreamerTest, MalformedHugeIntsRaiseBeforeAllocating) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Covers a missing sign or count, counts that are negative, larger than the bytes left or
    // above MaxHugeIntDigits, and digits that are truncated or outside 0..2^31-1. Each must raise
    // EStreamError.
    const Case cases[] = {
        {"empty", ""},
        {"sign only", "+"},
        {"short count", "+" + Le64(1).substr(0, 7)},
        {"negative count", "+" + Le64(-1)},
        {"huge count", "+" + Le64(INT64_MAX)},
        {"count beyond the bytes left", "+" + Le64(3) + Le64(1) + Le64(1)},
        {"count above the cap", "+" + Le64(TWispStreamer::MaxHugeIntDigits + 1) +
                                    std::string(8 * (TWispStreamer::MaxHugeIntDigits + 1), '\0')},
        {"digit of 2^31", "+" + Le64(1) + Le64(int64_t{1} << 31)},
        {"negative digit", "+" + Le64(2) + Le64(1) + Le64(-1)},
        {"truncated digit", "+" + Le64(1) + Le64(5).substr(0, 7)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(Reader(c.bytes)->ReadHugeInt(), EStreamError) << c.what;
    // The cap itself is accepted.
    const std::string atCap =
        "+" + Le64(TWispStreamer::MaxHugeIntDigits) + std::string(8 * TWispStreamer::MaxHugeIntDigits, '\0');
    // Exactly MaxHugeIntDigits zero digits loads without error, so the cap is inclusive.
    EXPECT_NO_THROW(Reader(atCap)->ReadHugeInt());
}

TEST_F(WispStreamerTest, Enumerations) {
    // Both enumerations are written as a four-byte little-endian value; the chosen members both
    // give 3 in the low byte and zeros above it.
    EXPECT_EQ(Written([](TWispStreamer& s) { s.WriteDispatchType(TDispatchType::dtChat); }),
              Bytes({3, 0, 0, 0}));
    EXPECT_EQ(Written([](TWispStreamer& s) { s.WriteSignatureState(TSignatureState::ssNoSignature); }),
              Bytes({3, 0, 0, 0}));
    EXPECT_EQ(Written([](TWispStreamer& s) { s.WriteEnumR(47); }), Bytes({47, 0, 0, 0}));
    // Only the low byte counts, whatever it holds: a newer client's value is read.
    struct Case {
        std::string bytes;
        uint8_t ordinal;
    };
    // The upper three bytes are ignored, and any low byte comes back as the ordinal, even values
    // such as 200 or 0xFF that lie beyond the known members.
    for (const Case& c : {Case{Bytes({3, 1, 0, 0}), 3}, Case{Bytes({5, 0, 0, 0x80}), 5},
                          Case{Bytes({2, 9, 9, 9}), 2}, Case{Bytes({6, 0, 0, 0}), 6},
                          Case{Bytes({200, 0, 0, 0}), 200}, Case{Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0xFF}}) {
        EXPECT_EQ(static_cast<uint8_t>(Reader(c.bytes)->ReadDispatchType()), c.ordinal);
        EXPECT_EQ(static_cast<uint8_t>(Reader(c.bytes)->ReadSignatureState()), c.ordinal);
    }
    // Short input raises.
    EXPECT_THROW(Reader(Bytes({1, 0, 0}))->ReadSignatureState(), EStreamError);
    EXPECT_THROW(Reader(Bytes({1}))->ReadDispatchType(), EStreamError);
}

TEST_F(WispStreamerTest, RecordsWithBigIntegersNeedTheExtendedStreamer) {
    TTestRecord rec;
    rec.Number = TBigInt::FromWord(9);
    // SaveGuts needs the extended streamer, so cloning through the plain one raises; cloning
    // through TWispStreamer keeps the big integer equal.
    EXPECT_THROW(CloneObject<TStreamer>(&rec), EStreamError);
    auto copy = CloneObjectAs<TTestRecord, TWispStreamer>(&rec);
    EXPECT_EQ(copy->Number, rec.Number);
}

TEST_F(WispStreamerTest, DataFileRoundTripAndExactLength) {
    TempDir dir;
    TTestRecord rec;
    rec.Text = "friends";
    rec.Number = TBigInt::FromDecimal("98765432109876543210");
    const std::string key = "2jmj7l5rSw0yVb/vlWAYkK/YBwn=";
    TWispStreamer::SaveDataFile(dir.File("friends.dat"), &rec, key);

    // The file is the saved-file image enciphered whole, nothing else.
    const std::string image = Written([&](TWispStreamer& s) {
        s.WriteMarker();
        s.WriteObject(&rec);
    });
    EXPECT_EQ(ReadFile(dir.File("friends.dat")), EncryptString(image, key));

    auto back = TWispStreamer::LoadDataFile<TTestRecord>(dir.File("friends.dat"), key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Text, rec.Text);
    EXPECT_EQ(back->Number, rec.Number);

    struct stat st {};
    ASSERT_EQ(::stat(dir.File("friends.dat").c_str(), &st), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A nil object is a data file too.
    TWispStreamer::SaveDataFile(dir.File("nil.dat"), nullptr, key);
    // Even a nil object gives a file that holds the marker, and it loads back as nullptr rather
    // than raising.
    EXPECT_EQ(ReadFile(dir.File("nil.dat")).size(), 8u);
    EXPECT_EQ(TWispStreamer::LoadDataFile(dir.File("nil.dat"), key), nullptr);
}

TEST_F(WispStreamerTest, AnImageMadeEarlierIsWrittenAsItWasThen) {
    TempDir dir;
    TTestRecord rec;
    rec.Text = "as made";
    rec.Number = TBigInt::FromWord(1);
    TMemoryStream image(TMemoryStream::Wiped);
    // The image captures the record as it is at this moment; the changes made afterwards must not
    // reach the file, and nothing is written to disk until WriteDataFileImage.
    TWispStreamer::MakeDataFileImage(image, &rec, "k");
    rec.Text = "changed afterwards";
    rec.Number = TBigInt::FromWord(2);
    EXPECT_FALSE(std::filesystem::exists(dir.File("identity.dat")));  // nothing written yet

    TWispStreamer::WriteDataFileImage(dir.File("identity.dat"), image);
    auto back = TWispStreamer::LoadDataFile<TTestRecord>(dir.File("identity.dat"), "k");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Text, "as made");
    EXPECT_EQ(back->Number, TBigInt::FromWord(1));
    // The same bytes as the one-step save of the record as it was.
    rec.Text = "as made";
    rec.Number = TBigInt::FromWord(1);
    TWispStreamer::SaveDataFile(dir.File("direct.dat"), &rec, "k");
    // A two-step save produces the same bytes as a one-step save of the record in the same state,
    // so both paths share one file format.
    EXPECT_EQ(ReadFile(dir.File("identity.dat")), ReadFile(dir.File("direct.dat")));
}

TEST_F(WispStreamerTest, SavingReplacesTheOldFileWhole) {
    TempDir dir;
    TTestRecord big, small;
    big.Text = std::string(5000, 'b');
    small.Text = "s";
    TWispStreamer::SaveDataFile(dir.File("messages.idx"), &big, "k");
    // Saving a short record over a 5000-character one must replace the file, not overwrite it in
    // place; otherwise the old tail would remain and the load would not read back "s".
    TWispStreamer::SaveDataFile(dir.File("messages.idx"), &small, "k");
    EXPECT_EQ(TWispStreamer::LoadDataFile<TTestRecord>(dir.File("messages.idx"), "k")->Text, "s");
    EXPECT_EQ(dir.Entries(), 1u);  // no temporary file left behind

    // An empty key fails before the old file is touched.
    EXPECT_THROW(TWispStreamer::SaveDataFile(dir.File("messages.idx"), &big, ""), ECryptError);
    EXPECT_EQ(TWispStreamer::LoadDataFile<TTestRecord>(dir.File("messages.idx"), "k")->Text, "s");
    // So does a folder that does not exist.
    EXPECT_THROW(TWispStreamer::SaveDataFile(dir.File("none/x.dat"), &big, "k"), Exception);
}

TEST_F(WispStreamerTest, LoadingFailures) {
    TempDir dir;
    TTestRecord rec;
    rec.Text = "identity";
    TWispStreamer::SaveDataFile(dir.File("identity.dat"), &rec, "right key");

    // Missing: nil, no exception.
    EXPECT_EQ(TWispStreamer::LoadDataFile(dir.File("absent.dat"), "k"), nullptr);

    auto expectNotADataFile = [](const std::string& name, const std::string& key) {
        try {
            TWispStreamer::LoadDataFile(name, key);
            ADD_FAILURE() << "no exception";
        } catch (const ENotADataFile& e) {
            EXPECT_STREQ(e.what(), "Not a data file");
        }
    };
    expectNotADataFile(dir.File("identity.dat"), "wrong key");
    // Too short for the marker: damaged under any key, never a wrong key.
    for (const std::string& image : {std::string(), std::string("\xF5\xCE\x0F", 3)}) {
        SCOPED_TRACE(image.size());
        WriteFile(dir.File("short.dat"), image);
        try {
            TWispStreamer::LoadDataFile(dir.File("short.dat"), "k");
            ADD_FAILURE() << "no exception";
        } catch (const ENotADataFile&) {
            ADD_FAILURE() << "taken for a wrong key";
        } catch (const EDataFileTooShort& e) {
            EXPECT_EQ(std::string(e.what()), "\"" + dir.File("short.dat") + "\" is damaged: it holds " +
                                                 std::to_string(image.size()) +
                                                 " bytes, too few for a data file");
        }
    }
    WriteFile(dir.File("plain.dat"), "\xF5\xCE\x0F\x1F\xFF\xFF\xFF\xFF");  // an unenciphered saved file
    expectNotADataFile(dir.File("plain.dat"), "k");

    // Present but unreadable is an error, never nil: a caller must not take it for
    // a missing file and overwrite it.
    std::filesystem::create_directory(dir.File("folder.dat"));
    EXPECT_THROW(TWispStreamer::LoadDataFile(dir.File("folder.dat"), "k"), EStreamError);
    // The first path is a folder; the second passes through a regular file as if it were a folder.
    // Both must raise rather than look like a missing file.
    EXPECT_THROW(TWispStreamer::LoadDataFile(dir.File("identity.dat/x"), "k"), EStreamError);

    // Cut behind the marker's block, or another class than the one asked for:
    // the marker survives, the object does not; damage, named with its cause,
    // under the right key, and still a wrong key under a wrong one.
    const std::string whole = ReadFile(dir.File("identity.dat"));
    // Accepts only EDataFileDamaged whose message begins with the quoted file name, "is damaged: "
    // and the expected cause; any other exception escapes and fails the test.
    auto expectDamaged = [&](const std::string& name, auto load, const std::string& cause) {
        try {
            load(name);
            ADD_FAILURE() << "no exception";
        } catch (const EDataFileDamaged& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("\"" + name + "\" is damaged: " + cause)) << e.what();
        }
    };
    const auto asRecord = [](const std::string& name) { TWispStreamer::LoadDataFile(name, "right key"); };
    // Cuts at 16 and 20 bytes, and at the whole size minus one, so losing even the final byte
    // counts as damage.
    for (const size_t size : {size_t{16}, size_t{20}, whole.size() - 1}) {
        SCOPED_TRACE(size);
        WriteFile(dir.File("cut.dat"), whole.substr(0, size));
        expectDamaged(dir.File("cut.dat"), asRecord, "it is cut short or garbled (");
        expectNotADataFile(dir.File("cut.dat"), "wrong key");
    }
    // The file holds a TTestRecord; asking for TOtherRecord reports damage whose cause begins with
    // the class mismatch text.
    expectDamaged(
        dir.File("identity.dat"),
        [](const std::string& name) { TWispStreamer::LoadDataFile<TOtherRecord>(name, "right key"); },
        "it is cut short or garbled (Object of class ");
}

TEST_F(WispStreamerTest, GarbageBehindAGoodMarkerRaisesCleanly) {
    // One wrong key in 2^32 deciphers to the marker; what follows is then noise.
    TempDir dir;
    // A fixed seed makes all 300 images the same on every run, so any failing round can be
    // reproduced.
    std::mt19937 rng(7);
    const std::string marker = "\xF5\xCE\x0F\x1F";
    for (int round = 0; round < 300; ++round) {
        std::string image = marker;
        // Appends 0 to 63 random bytes after the marker.
        const size_t n = rng() % 64;
        for (size_t i = 0; i < n; ++i)
            image += static_cast<char>(rng());
        // On every third round, bytes 4..7 are overwritten with TTestRecord's class id in
        // little-endian order, so the reader goes into a real LoadGuts on noise instead of
        // stopping at an unknown id.
        if (round % 3 == 0 && image.size() >= 8) {  // steer some into a registered class
            const uint32_t id = TTestRecord::StaticClass().Id;
            for (int i = 0; i < 4; ++i)
                image[4 + i] = static_cast<char>(id >> (8 * i));
        }
        // Enciphering with the load key lets the marker check pass, so only the noise behind it is
        // under test.
        WriteFile(dir.File("fuzz.dat"), EncryptString(image, "k"));
        try {
            // Whatever reads is nil or an object of a registered class, whole.
            auto obj = TWispStreamer::LoadDataFile(dir.File("fuzz.dat"), "k");
            if (obj) {
                // Any object returned must belong to a registered class, found again through its
                // id.
                EXPECT_EQ(FindClass(obj->ClassInfo().Id), &obj->ClassInfo()) << round;
            }
            // A load can only succeed if the image holds at least the marker and a four-byte class
            // id.
            EXPECT_GE(image.size(), 8u) << round;  // a class id at least
        } catch (const Exception& e) {
            // Any Exception subtype is accepted, but its message must not be empty.
            EXPECT_STRNE(e.what(), "") << round;
        }
    }
}

