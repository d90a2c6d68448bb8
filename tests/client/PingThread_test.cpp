// The keep-alive thread on a clock the test moves: one Ping at the start,
// then one per interval, the watch at every poll; starting twice keeps one
// thread; stopping is at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestClient.h"
#include "client/PingThread.h"
#include "messaging/UdpTesting.h"

using namespace clienttest;

namespace {

// The IDs of the process's threads as the system lists them now.
std::set<std::string> ThreadIDs() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

class PingThreadTest : public ::testing::Test {
protected:
    plat::ManualClock clock;
    TClientTimings timings = ManualTimings(clock);
    std::atomic<int> pings{0};

    plat::ThreadPtr<TPingThread> Started() {
        auto thread = plat::MakeThread<TPingThread>([this] { ++pings; }, timings);
        thread->Start();
        return thread;
    }
    // Long enough for the thread to have looked at the clock several times.
    void SeveralPolls() { std::this_thread::sleep_for(timings.PingPoll * 5); }
};

TEST_F(PingThreadTest, FirstPingAtOnceThenOneEveryInterval) {
    auto thread = Started();
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 1; }));
    clock.Advance(timings.PingInterval - std::chrono::milliseconds(1));
    SeveralPolls();
    EXPECT_EQ(pings, 1);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 2; }));
    // A long gap (the machine slept) gives one Ping, not one per interval missed.
    clock.Advance(timings.PingInterval * 10);
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 3; }));
    SeveralPolls();
    EXPECT_EQ(pings, 3);
}

TEST_F(PingThreadTest, TheWatchLooksAtEveryPollAlsoBetweenPings) {
    std::atomic<int> watches{0};
    auto thread = plat::MakeThread<TPingThread>([this] { ++pings; }, timings, [&] { ++watches; });
    thread->Start();
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 1; }));
    const int seen = watches;
    ASSERT_TRUE(udptest::WaitUntil([&] { return watches > seen + 3; }));
    EXPECT_EQ(pings, 1);
}

TEST_F(PingThreadTest, AFailingPingDoesNotEndTheThread) {
    auto thread = plat::MakeThread<TPingThread>(
        [this] {
            ++pings;
            throw EClientRouter("not logged in");
        },
        timings);
    thread->Start();
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 1; }));
    clock.Advance(timings.PingInterval);
    ASSERT_TRUE(udptest::WaitUntil([&] { return pings == 2; }));
}

TEST_F(PingThreadTest, StoppingDoesNotWaitForThePollPeriod) {
    timings.PingPoll = std::chrono::hours(1);
    auto thread = Started();
    thread.reset();  // would hang for an hour if stopping waited
    EXPECT_LE(pings, 1);
}

TEST_F(PingThreadTest, EngineKeepsOneThreadAndStartAndStopAreIdempotent) {
    TEventQueue events;
    TTempFolder folder("ping");
    TClientEngine engine(TEngineConfig{folder.Text(), timings}, events);
    engine.StopPingThread();
    EXPECT_FALSE(engine.PingThreadRunning());
    // Without a router the thread pings nothing and goes on. Threads that
    // end meanwhile only leave the list: what is new was started here. The
    // second start leaves the first thread running, and starts none.
    const std::set<std::string> before = ThreadIDs();
    const auto startedSince = [&before] {
        std::vector<std::string> started;
        for (const std::string& id : ThreadIDs())
            if (!before.count(id)) started.push_back(id);
        return started;
    };
    engine.StartPingThread();
    const std::vector<std::string> first = startedSince();
    EXPECT_EQ(first.size(), 1u);
    engine.StartPingThread();
    EXPECT_TRUE(engine.PingThreadRunning());
    EXPECT_EQ(startedSince(), first);
    engine.StopPingThread();
    engine.StopPingThread();
    EXPECT_FALSE(engine.PingThreadRunning());
    for (int i = 0; i < 20; ++i) {
        engine.StartPingThread();
        engine.StopPingThread();
    }
    EXPECT_FALSE(engine.PingThreadRunning());
}

}  // namespace
