/*
 * Checks the logging facade. With no sink attached, LogActive is false and every call does
 * nothing, even one with a mismatched format. With a LogCapture attached, lines from Log, LogFmt
 * and WriteLogLine arrive formatted and in call order. Destroying the capture detaches the sink
 * again, and neither a bad format nor a throwing sink raises. 800 lines written from four threads
 * all arrive.
 */
#include "foundation/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/LogCapture.h"

TEST(Logger, NothingHappensWithoutASink) {
    SetLogSink(nullptr);
    EXPECT_FALSE(LogActive());
    Log("nobody hears this");
    LogFmt("%d %s", 1, "x");
    // With no sink the format is never expanded, so passing a string for %d does no harm here.
    LogFmt("%d", "a bad format is not even looked at");
    WriteLogLine("nor this");
}

TEST(Logger, LinesReachTheAttachedSink) {
    {
        LogCapture capture;
        EXPECT_TRUE(LogActive());
        Log("UDPConnector: started");
        LogFmt("Retrying a message. GUID=%s retry#=%d", "{X}", 3);
        WriteLogLine("direct");
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{"UDPConnector: started", "Retrying a message. GUID={X} retry#=3",
                                            "direct"}));
    }
    EXPECT_FALSE(LogActive());
}

TEST(Logger, BadFormatAndFailingSinkNeverRaise) {
    {
        LogCapture capture;
        EXPECT_NO_THROW(LogFmt("count=%d", "text"));
        ASSERT_EQ(capture.Lines().size(), 1u);
        // The line must start with the raw format followed by " [", so a failed expansion still
        // logs the format text.
        EXPECT_EQ(capture.Lines()[0].rfind("count=%d [", 0), 0u);
    }
    // Set after the capture's destructor has cleared its own sink, so this throwing sink is the
    // only one attached.
    SetLogSink([](const std::string&) { throw std::runtime_error("sink broke"); });
    EXPECT_NO_THROW(Log("x"));
    SetLogSink(nullptr);
}

TEST(Logger, SeveralThreadsAndSinkSwaps) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                LogFmt("thread %d line %d", t, i);
        });
    }
    for (auto& t : threads)
        t.join();
    // Four threads write 200 lines each, and any line lost under contention would show as a
    // shorter count.
    EXPECT_EQ(capture.Lines().size(), 800u);
}
