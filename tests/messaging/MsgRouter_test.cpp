/*
 * Tests a message router that queues incoming UDP messages and hands them to a pool of worker
 * objects that it creates. CountingRouter's workers record each message's GUID, the thread that
 * handled it and a running total, all under the router's shared mutex. Each test injects messages
 * straight through OnMessageArrived, then polls those counters with WaitUntil. The tests check
 * that each queued message is handled once, that stopping drops the queue and ends blocked or
 * calling handlers, that the queue is bounded, and that workers answer over loopback. Timings run
 * on a manual clock, so retries happen only when a test advances it.
 */
#include "messaging/MsgRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "UdpTesting.h"
#include "platform/Guid.h"

using namespace udptest;
using namespace std::chrono_literals;

namespace {

class CountingRouter;

class CountingWorker : public TMsgWorker {
public:
    explicit CountingWorker(CountingRouter& router);
    void HandleMessage(std::unique_ptr<TUDPMessage> Msg) override;

private:
    // Typed reference to the counting router, so the handler can reach its counters.
    CountingRouter& owner_;
};

// Counts every message each time a worker handles it; a message whose data
// begins with "throw" makes the handler raise, "echo" is answered, and
// "block" holds its worker until it is told to stop.
class CountingRouter : public TMsgRouter {
public:
    using TMsgRouter::TMsgRouter;
    // Stops here because the members below are destroyed before the base destructor runs, and
    // workers may still be writing to them.
    ~CountingRouter() override { Stop(); }

    // Exposes the protected arrival hook so tests can queue messages without a socket.
    void Inject(std::unique_ptr<TUDPMessage> msg) { OnMessageArrived(std::move(msg)); }

    std::mutex mutex;
    // Times each GUID was handled; any value above 1 means a repeat.
    std::map<TGUID, int> handled;
    std::set<std::thread::id> threads;
    std::atomic<int> total{0};
    std::atomic<int> blocked{0};
    std::atomic<int> made{0};

protected:
    // Counts worker creations, so a second Start can be shown to make none.
    std::unique_ptr<TMsgWorker> CreateWorker() override {
        ++made;
        return std::make_unique<CountingWorker>(*this);
    }
};

CountingWorker::CountingWorker(CountingRouter& router) : TMsgWorker(router), owner_(router) {}

void CountingWorker::HandleMessage(std::unique_ptr<TUDPMessage> Msg) {
    const std::string text = Msg->AsString();
    // rfind with position 0 tests only for a prefix.
    if (text.rfind("block", 0) == 0) {
        ++owner_.blocked;
        // Held until this worker is told to stop, so nothing else is taken meanwhile.
        WaitUntil([&] { return Terminated(); });
    }
    {
        // Counting happens before any throw, so failing messages still reach the totals the tests
        // wait on.
        std::lock_guard lock(owner_.mutex);
        ++owner_.handled[Msg->GUID];
        owner_.threads.insert(std::this_thread::get_id());
    }
    ++owner_.total;
    if (text.rfind("throw", 0) == 0) throw std::runtime_error("handler failed");
    // Replies with the message's own bytes, so a caller can compare the reply with what it sent.
    if (text.rfind("echo", 0) == 0) ReplyData(*Msg, Msg->Bytes(), Msg->TotalSize);
}

// Each message gets a fresh GUID, so every one is a separate key in handled.
std::unique_ptr<TUDPMessage> Message(const std::string& text) {
    return TUDPMessage::CreateWithData("127.0.0.1", "1", plat::NewGuid(), text.data(),
                                       static_cast<int32_t>(text.size()));
}

class MsgRouterTest : public ::testing::Test {
protected:
    plat::ManualClock clock;
    // Binds the timings to the manual clock, so time moves only when a test advances it.
    TMessagingTimings timings = FastTimings(clock);
};

}  // namespace

TEST_F(MsgRouterTest, EachQueuedMessageIsHandledOnceEvenWhenHandlersThrow) {
    CountingRouter router(4, 0, "0", "", timings);
    router.Start(true);
    ASSERT_TRUE(router.Active());
    std::vector<TGUID> guids;
    for (int i = 0; i < 10; ++i) {
        // i % 3 == 0 picks 0, 3, 6 and 9, so four of the ten handlers throw.
        auto msg = Message(i % 3 == 0 ? "throw" : "plain");
        guids.push_back(msg->GUID);
        router.Inject(std::move(msg));
    }
    ASSERT_TRUE(WaitUntil([&] { return router.total == 10; }));
    std::lock_guard lock(router.mutex);
    for (const TGUID& g : guids)
        EXPECT_EQ(router.handled[g], 1);
    // Once all ten are handled, nothing is left in the queue.
    EXPECT_EQ(router.QueuedCount(), 0);
}

TEST_F(MsgRouterTest, ManyProducersFourWorkersNoLossNoRepeat) {
    CountingRouter router(4, 0, "0", "", timings);
    router.Start(true);
    constexpr int kProducers = 6, kEach = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                router.Inject(Message(i % 50 == 0 ? "throw" : "x"));
        });
    for (auto& p : producers)
        p.join();
    // 6 × 500 = 3000 messages; i % 50 == 0 makes 10 per producer throw, 60 in all.
    ASSERT_TRUE(WaitUntil([&] { return router.total == kProducers * kEach; }));
    std::lock_guard lock(router.mutex);
    EXPECT_EQ(router.handled.size(), static_cast<size_t>(kProducers * kEach));
    for (auto& [g, n] : router.handled)
        EXPECT_EQ(n, 1);
    // More than one thread must have handled messages, so the work was shared.
    EXPECT_GT(router.threads.size(), 1u);
}

// With a worker poll of an hour, a message that no wake-up reaches would sit
// for that hour, and a stop that wakes no idle worker would wait as long.
TEST_F(MsgRouterTest, IdleWorkersAreWokenNeverLeftToThePoll) {
    timings.WorkerPoll = std::chrono::hours(1);
    CountingRouter router(4, 0, "0", "", timings);
    router.Start(true);
    int sent = 0;
    // One at a time, each after the workers have gone idle again.
    for (; sent < 20; ++sent) {
        router.Inject(Message("one"));
        // Waiting for each message in turn lets the workers go idle before the next one arrives.
        ASSERT_TRUE(WaitUntil([&] { return router.total == sent + 1; })) << "message " << sent;
    }
    // Bursts from several threads at once, while workers go idle and wake.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < 5; ++i)
                    router.Inject(Message("burst"));
            });
        for (auto& p : producers)
            p.join();
        // 3 producers × 5 messages = 15 per round, so the total ends at 20 + 20 × 15 = 320.
        sent += 15;
        ASSERT_TRUE(WaitUntil([&] { return router.total == sent; })) << "round " << round;
    }
    router.Stop();
}

TEST_F(MsgRouterTest, NoWorkersQueueOnlyAndStoppingDropsTheQueue) {
    // With zero workers, messages can only queue.
    CountingRouter router(0, 0, "0", "", timings);
    router.Start(true);
    for (int i = 0; i < 5; ++i)
        router.Inject(Message("x"));
    EXPECT_EQ(router.QueuedCount(), 5);
    router.Stop();
    EXPECT_EQ(router.QueuedCount(), 0);
    EXPECT_EQ(router.total, 0);
}

TEST_F(MsgRouterTest, StoppingWithWorkQueuedFinishesOnlyTheMessagesInHand) {
    CountingRouter router(2, 0, "0", "", timings);
    router.Start(true);
    router.Inject(Message("block"));
    router.Inject(Message("block"));
    // Both workers are now held, so the twenty messages below can only queue.
    ASSERT_TRUE(WaitUntil([&] { return router.blocked == 2; }));
    for (int i = 0; i < 20; ++i)
        router.Inject(Message("x"));
    router.Stop();
    // Only the two held messages are counted; they resume when told to stop, and the queued twenty
    // are dropped.
    EXPECT_EQ(router.total, 2);
    EXPECT_EQ(router.QueuedCount(), 0);
    EXPECT_EQ(router.State(), csStopped);
}

TEST_F(MsgRouterTest, QueueIsBounded) {
    // With five injected, the two beyond the limit of 3 are expected to be dropped.
    timings.MaxQueued = 3;
    CountingRouter router(0, 0, "0", "", timings);
    router.Start(true);
    for (int i = 0; i < 5; ++i)
        router.Inject(Message("x"));
    EXPECT_EQ(router.QueuedCount(), 3);
}

TEST_F(MsgRouterTest, TwoRoutersKeepTheirOwnQueues) {
    // a has one worker and b none, so b's message must stay queued while a's is handled.
    CountingRouter a(1, 0, "0", "", timings), b(0, 0, "0", "", timings);
    a.Start(true);
    b.Start(true);
    b.Inject(Message("x"));
    a.Inject(Message("x"));
    ASSERT_TRUE(WaitUntil([&] { return a.total == 1; }));
    EXPECT_EQ(b.QueuedCount(), 1);
}

TEST_F(MsgRouterTest, StartingTwiceMakesNoMoreWorkers) {
    CountingRouter router(2, 0, "0", "", timings);
    router.Start(true);
    // A second Start is expected to throw without creating more workers.
    EXPECT_THROW(router.Start(true), EUDPConnection);
    EXPECT_EQ(router.made.load(), 2);
    router.Inject(Message("x"));
    ASSERT_TRUE(WaitUntil([&] { return router.total == 1; }));
}

TEST_F(MsgRouterTest, WorkersAnswerOverLoopback) {
    CountingRouter server(4, 0, "0", "", timings);
    server.Start(true);
    RecordingConnection client(1, std::to_string(server.LocalPort()), "127.0.0.1", timings);
    client.Start(true);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string text =
                    "echo " + std::to_string(t) + "/" + std::to_string(i) + std::string(600, 'z');
                auto reply = client.Call(text.data(), static_cast<int32_t>(text.size()));
                if (reply && reply->AsString() == text) ++answered;
            }
        });
    // A lost datagram is re-sent by the retry pass, which the test drives.
    for (int round = 0; round < 20 && answered < 100; ++round) {
        // Gives the callers a while to finish, then advances the clock past the retry interval so
        // RetryMessages re-sends what is still unanswered.
        WaitUntil([&] { return answered == 100; }, 500);
        clock.Advance(46s);
        client.RetryMessages();
    }
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(answered, 100);
    std::lock_guard lock(server.mutex);
    // At least once, not exactly once, because a re-sent request may be handled again.
    for (auto& [g, n] : server.handled)
        EXPECT_GE(n, 1);
}

TEST_F(MsgRouterTest, StoppingEndsAHandlerThatWaitsInACall) {
    // The handler calls a peer that never answers; stopping must not wait
    // for the call's time-out.
    plat::TUDPSocket quiet;
    // A bound socket that never replies, so any call to it can only time out.
    quiet.Bind(0, "127.0.0.1");
    class CallingWorker : public TMsgWorker {
    public:
        using TMsgWorker::TMsgWorker;
        std::atomic<bool>* returned = nullptr;
        uint16_t port = 0;
        void HandleMessage(std::unique_ptr<TUDPMessage>) override {
            // The call to the quiet socket is expected to come back empty once stopped, which sets
            // returned.
            auto reply = CallTo("127.0.0.1", std::to_string(port), "q", 1);
            *returned = !reply;
        }
    };
    class CallingRouter : public TMsgRouter {
    public:
        using TMsgRouter::TMsgRouter;
        ~CallingRouter() override { Stop(); }
        void Inject(std::unique_ptr<TUDPMessage> msg) { OnMessageArrived(std::move(msg)); }
        std::atomic<bool> returned{false};
        uint16_t port = 0;

    protected:
        std::unique_ptr<TMsgWorker> CreateWorker() override {
            auto w = std::make_unique<CallingWorker>(*this);
            w->returned = &returned;
            w->port = port;
            return w;
        }
    };
    CallingRouter router(1, 0, "0", "", timings);
    router.port = quiet.LocalPort();
    router.Start(true);
    router.Inject(Message("x"));
    std::vector<uint8_t> buffer(600);
    // Waits until the call's datagram arrives, so the handler is inside the call when Stop runs.
    ASSERT_TRUE(quiet.ReceiveFrom(buffer, 2000));
    router.Stop();
    EXPECT_TRUE(router.returned);
    // No call may be left waiting after Stop.
    EXPECT_EQ(router.WaitingCount(), 0);
}
