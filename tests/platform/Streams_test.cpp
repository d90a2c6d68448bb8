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
    EXPECT_EQ(s.Read(out, 4), 0);
    s.SetPosition(5);
    EXPECT_THROW(s.ReadBuffer(out, 2), EReadError);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::Beginning), EStreamError);
}

TEST(MemoryStream, WritePastEndFillsGapWithZeros) {
    TMemoryStream s;
    s.SetPosition(3);
    s.WriteBuffer("x", 1);
    ASSERT_EQ(s.Size(), 4);
    EXPECT_EQ(s.Memory()[0], 0);
    EXPECT_EQ(s.Memory()[3], 'x');
}

TEST(FileStream, CreateWriteReopenRead) {
    const auto path =
        (std::filesystem::temp_directory_path() / ("tq_stream_" + std::to_string(::getpid()))).string();
    {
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
        EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    }
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path);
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
    EXPECT_THROW(f.Read(&c, 1), EReadError);
    std::filesystem::remove(path);
}
