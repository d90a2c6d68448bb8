/*
 * Checks the stream classes. Read and ReadUpTo report short reads, while ReadBuffer and CopyFrom
 * throw. Gaps and regrown space fill with zeros. A wiped memory stream acts like a plain one. The
 * file streams honour open modes and permissions and raise open and read errors of their own type.
 */
#include "platform/Streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

TEST(MemoryStream, WriteSeekReadAndShortRead) {
    TMemoryStream s;
    const char text[] = "abcdef";
    s.WriteBuffer(text, 6);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(2);
    char out[4] = {};
    s.ReadBuffer(out, 4);
    EXPECT_EQ(std::string(out, 4), "cdef");
    // Read returns how many bytes it got, 0 at the end, whereas ReadBuffer throws when fewer than
    // asked remain.
    EXPECT_EQ(s.Read(out, 4), 0);
    s.SetPosition(5);
    // At position 5 of 6 only one byte is left, so asking for two throws.
    EXPECT_THROW(s.ReadBuffer(out, 2), EReadError);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::Beginning), EStreamError);
}

TEST(MemoryStream, WritePastEndFillsGapWithZeros) {
    TMemoryStream s;
    // Positions past the end are allowed; the write below fills the gap with a zero and makes the
    // size 4.
    s.SetPosition(3);
    s.WriteBuffer("x", 1);
    ASSERT_EQ(s.Size(), 4);
    EXPECT_EQ(s.Memory()[0], 0);
    EXPECT_EQ(s.Memory()[3], 'x');
}

// A wiped stream is a memory stream in every other respect.
TEST(MemoryStream, PlainAndWipedBehaveAlike) {
    TMemoryStream plain;
    TMemoryStream wiped(TMemoryStream::Wiped);
    EXPECT_FALSE(plain.IsWiped());
    EXPECT_TRUE(wiped.IsWiped());
    for (TMemoryStream* s : {&plain, &wiped}) {
        SCOPED_TRACE(s->IsWiped() ? "wiped" : "plain");
        const std::string big(1000, 'x');
        s->WriteBuffer("abc", 3);
        s->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));  // grows past the first buffer
        EXPECT_EQ(s->Size(), 1003);
        s->SetPosition(1);
        char out[3] = {};
        s->ReadBuffer(out, 3);
        EXPECT_EQ(std::string(out, 3), "bcx");
        s->SetPosition(1);
        s->WriteBuffer("BC", 2);  // overwriting in the middle
        EXPECT_EQ(std::string(s->Bytes().begin(), s->Bytes().begin() + 4), "aBCx");
        s->SetSize(2);
        // Shrinking below the position pulls the position back to the new end.
        EXPECT_EQ(s->Position(), 2);
        EXPECT_EQ(s->Read(out, 1), 0);
        s->SetSize(4);
        // Bytes regrown after a shrink are zeros, not the old contents.
        EXPECT_EQ(s->Memory()[3], 0);  // grown again: zeros, not the old bytes
        s->SetPosition(6);
        s->WriteBuffer("z", 1);
        // Writing at 6 when the size is 4 zero-fills bytes 4 and 5, for 7 bytes in all.
        EXPECT_EQ(s->Bytes(), (std::vector<uint8_t>{'a', 'B', 0, 0, 0, 0, 'z'}));
        // From position 7, moving back 8 would give -1, which is refused.
        EXPECT_THROW(s->Seek(-8, TSeekOrigin::Current), EStreamError);
        TMemoryStream source("0123456789", 10);
        s->LoadFromStream(source);
        EXPECT_EQ(s->Size(), 10);
        // LoadFromStream replaces the contents and rewinds to the start.
        EXPECT_EQ(s->Position(), 0);
        s->Clear();
        EXPECT_EQ(s->Size(), 0);
    }
}

TEST(MemoryStream, ReadUpToStopsOnlyAtTheEnd) {
    TMemoryStream s("abcdef", 6);
    char out[8] = {};
    EXPECT_EQ(s.ReadUpTo(out, 4), 4);
    // Only 2 of the 8 asked for remain; ReadUpTo returns them rather than throwing.
    EXPECT_EQ(s.ReadUpTo(out, 8), 2);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(s.ReadUpTo(out, 8), 0);
}

TEST(MemoryStream, CopyFromTakesACountOrTheWholeSource) {
    TMemoryStream source("abcdef", 6);
    TMemoryStream target;
    source.SetPosition(4);
    // A count of 0 copies the whole source from its start, ignoring position 4: 6 bytes.
    EXPECT_EQ(target.CopyFrom(source, 0), 6);  // 0: all of it, from the start
    source.SetPosition(1);
    EXPECT_EQ(target.CopyFrom(source, 2), 2);  // a count: from where the source stands
    EXPECT_EQ(std::string(target.Bytes().begin(), target.Bytes().end()), "abcdefbc");
    // From position 3, three bytes remain, so asking for 4 throws, and so does a negative count.
    EXPECT_THROW(target.CopyFrom(source, 4), EReadError);  // only 3 bytes left
    EXPECT_THROW(target.CopyFrom(source, -1), EReadError);
}

TEST(FileStream, CreateWriteReopenRead) {
    const auto path =
        (std::filesystem::temp_directory_path() / ("tq_stream_" + std::to_string(::getpid()))).string();
    {
        // The 0600 mode passed here is checked after the file is closed.
        TFileStream f(path, fmCreate, 0600);
        f.WriteBuffer("hello", 5);
        f.Flush();
    }
    {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(f.Size(), 5);
        char buf[5];
        f.ReadBuffer(buf, 5);
        EXPECT_EQ(std::string(buf, 5), "hello");
        // At the end of the file ReadBuffer throws, as it does on a memory stream.
        EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    }
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path);
    // Opening a removed file raises the open error, not the create error.
    EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

TEST(FileStream, ReadErrorIsNotEndOfFile) {
    // A write-only descriptor refuses to be read (EBADF).
    const auto path = (std::filesystem::temp_directory_path() /
                       ("tq_stream_wo_" + std::to_string(::getpid())))
                          .string();
    { TFileStream create(path, fmCreate); }
    TFileStream f(path, fmOpenWrite);
    char c;
    // A failing read raises EReadError instead of returning 0 the way it does at the end of the
    // file.
    EXPECT_THROW(f.Read(&c, 1), EReadError);
    std::filesystem::remove(path);
}
