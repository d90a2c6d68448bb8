/*
 * Tests reading and writing WAV files, the built-in event sounds, and PlayWavFile. WriteWav output
 * must read back unchanged through ReadWav, with a 44-byte header and a pad byte after odd-sized
 * data. ReadWav must skip unknown chunks, drop a trailing partial frame, and throw EWavError for
 * each kind of damaged file. The event-sound tests need each resource to be a distinct short sound
 * and numbers outside the range to play nothing. PlayWavFileTest writes files into a per-process
 * temporary directory that TearDown removes.
 */
#include "ui/common/Sounds.h"

#include <QFile>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ui/common/UiTesting.h"
#include "ui/common/WavFile.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view S) {
    return {S.begin(), S.end()};
}

// Writes V little-endian, the byte order of WAV header fields, at offset At; At+3 must lie inside
// Out.
void Put32(std::vector<uint8_t>& Out, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out[At + static_cast<size_t>(i)] = static_cast<uint8_t>(V >> (8 * i));
}

TEST(WavFile, WrittenFilesReadBackExactly) {
    struct Row {
        uint16_t Channels;
        uint32_t Rate;
        uint16_t Bits;
        size_t Bytes;
    };
    // Rows cover mono and stereo, 8 and 16 bits, empty data, and an odd byte count (7) that needs
    // a pad byte.
    for (const Row& row : {Row{1, 11025, 8, 11025}, Row{2, 44100, 16, 1000}, Row{1, 22050, 16, 0}, Row{1, 8000, 8, 7}}) {
        TWavFormat format;
        format.Channels = row.Channels;
        format.SampleRate = row.Rate;
        format.BitsPerSample = row.Bits;
        std::vector<uint8_t> samples(row.Bytes);
        // i*7 wraps modulo 256 and gives a varied pattern, so a shifted or reordered byte would
        // show.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
        const std::vector<uint8_t> file = WriteWav(format, samples);
        // 44 header bytes, plus the data, plus one pad byte when the count is odd: 7 bytes make a
        // 52-byte file.
        EXPECT_EQ(file.size(), 44 + row.Bytes + (row.Bytes & 1));
        EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        const TWavData read = ReadWav(file);
        EXPECT_EQ(read.Format.Channels, row.Channels);
        EXPECT_EQ(read.Format.SampleRate, row.Rate);
        EXPECT_EQ(read.Format.BitsPerSample, row.Bits);
        EXPECT_EQ(read.Samples, samples);
    }
    TWavFormat second;
    second.SampleRate = 8000;
    second.BitsPerSample = 8;
    // 8000 one-byte mono samples at 8000 Hz last 1000 ms.
    EXPECT_EQ(ReadWav(WriteWav(second, std::vector<uint8_t>(8000))).DurationMs(), 1000u);
}

TEST(WavFile, OtherChunksAreSkippedAndAPartialFrameIsDropped) {
    TWavFormat format;  // 16-bit mono: two bytes a frame
    // Five bytes are one byte short of three 2-byte frames.
    std::vector<uint8_t> file = WriteWav(format, std::vector<uint8_t>{1, 2, 3, 4, 5});
    // data size 5 (padded to 6): the last odd byte is half a frame.
    EXPECT_EQ(ReadWav(file).Samples, (std::vector<uint8_t>{1, 2, 3, 4}));
    // A "LIST" chunk of odd size (with its pad byte) between format and data.
    std::vector<uint8_t> withList(file.begin(), file.begin() + 36);
    // Twelve bytes: the tag, a size field of 3, three payload bytes and a pad byte. They are
    // spliced in at offset 36, where the data chunk's header starts after the 12-byte RIFF header
    // and the 24-byte format chunk.
    const std::vector<uint8_t> list = Bytes(std::string("LIST\x03\0\0\0abc\0", 12));
    withList.insert(withList.end(), list.begin(), list.end());
    // The RIFF size field is left as it was, and the file still reads.
    withList.insert(withList.end(), file.begin() + 36, file.end());
    EXPECT_EQ(ReadWav(withList).Samples, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Each row damages a copy of a valid file at a standard header offset: 16 is the format chunk
// size, 20 the format tag, 22 the channel count, 24 the sample rate, 34 the bits per sample, and
// 40 the data size.
TEST(WavFile, BadFilesRaise) {
    TWavFormat format;
    const std::vector<uint8_t> good = WriteWav(format, std::vector<uint8_t>(100, 9));
    struct Row {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Spoil;
    };
    const Row rows[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
        {"not RIFF", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"not WAVE", [](std::vector<uint8_t>& f) { f[8] = 'A'; }},
        {"data runs past the end", [](std::vector<uint8_t>& f) { Put32(f, 40, 0x7FFFFFFF); }},
        {"data cut short", [](std::vector<uint8_t>& f) { f.resize(f.size() - 10); }},
        {"format chunk too short", [](std::vector<uint8_t>& f) { Put32(f, 16, 8); }},
        {"compressed", [](std::vector<uint8_t>& f) { f[20] = 2; }},
        {"three channels", [](std::vector<uint8_t>& f) { f[22] = 3; }},
        {"24 bits", [](std::vector<uint8_t>& f) { f[34] = 24; }},
        {"no sample rate", [](std::vector<uint8_t>& f) { Put32(f, 24, 0); }},
        {"format chunk claims 4 GB", [](std::vector<uint8_t>& f) { Put32(f, 16, 0xFFFFFFFF); }},
        {"no data", [](std::vector<uint8_t>& f) { f.resize(36); }},
        {"data before the format",
         [](std::vector<uint8_t>& f) { std::memcpy(f.data() + 12, "dat1", 4); }},  // format unnamed: data comes first
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<uint8_t> file = good;
        row.Spoil(file);
        // Every damaged variant must throw EWavError.
        EXPECT_THROW(ReadWav(file), EWavError);
    }
}

// Each resource must parse as WAV, last 200 to 1000 ms, and have samples unlike every other
// resource.
TEST(EventSounds, FiveOwnSoundsEachAShortPcmChime) {
    std::set<std::vector<uint8_t>> distinct;
    for (int32_t n = 0; n < kEventSoundCount; ++n) {
        SCOPED_TRACE(n);
        QFile resource(QString::fromStdString(EventSoundResource(n)));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        const QByteArray data = resource.readAll();
        // std::span lets ReadWav see the QByteArray's chars as bytes without copying them.
        const TWavData wav = ReadWav(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        EXPECT_GE(wav.DurationMs(), 200u);
        EXPECT_LE(wav.DurationMs(), 1000u);
        // insert returns false for a repeat, which catches two events sharing one sound.
        EXPECT_TRUE(distinct.insert(wav.Samples).second);
    }
    EXPECT_EQ(EventSoundName(esNewMessage), "NewMessage");
    EXPECT_EQ(EventSoundName(esLeaveChat), "LeaveChat");
    // Numbers out of range give an empty name and an empty resource path.
    EXPECT_EQ(EventSoundName(5), "");
    EXPECT_EQ(EventSoundResource(-1), "");
}

// The recorder's Played list shows that 5, -1 and 100 were dropped and the others kept in call
// order.
TEST(EventSounds, OnlyTheFiveNumbersPlayAnything) {
    TSoundRecorder recorder;
    for (int32_t n : {0, 4, 5, -1, 100, 2}) PlayEventSound(n);
    EXPECT_EQ(recorder.Played, (std::vector<int32_t>{0, 4, 2}));
}

class PlayWavFileTest : public TUiTest {
protected:
    // The process id keeps test processes running at the same time from sharing one directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq_wav_" + std::to_string(::getpid()));
    void SetUp() override {
        TUiTest::SetUp();
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        TUiTest::TearDown();
    }
    // Writes Data as a binary file into the directory and returns its path.
    std::string Write(const std::string& Name, const std::vector<uint8_t>& Data) {
        const std::string path = (dir / Name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
        return path;
    }
};

TEST_F(PlayWavFileTest, AFileThatCannotBePlayedRaisesAndAGoodOneEnds) {
    // A missing file throws EFOpenError; a file that exists but is not valid WAV throws EWavError.
    EXPECT_THROW(PlayWavFile((dir / "missing.wav").string()), EFOpenError);
    EXPECT_THROW(PlayWavFile(Write("bad.wav", Bytes("RIFF....WAVEjunk"))), EWavError);
    TWavFormat format;
    format.SampleRate = 8000;
    format.BitsPerSample = 8;
    const std::string good = Write("good.wav", WriteWav(format, std::vector<uint8_t>(400, 128)));  // 50 ms
    bool finished = false;
    // The finish callback comes later through the event loop, so the test waits up to 10 s for it.
    PlayWavFile(good, [&] { finished = true; });
    EXPECT_FALSE(finished);  // never inside the call
    // Whether or not this machine has a sound device, the end is reported.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
}

}  // namespace
