#include "platform/RWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using plat::RWLock;

namespace {

// Runs f on another thread and reports whether it finished while we wait on a
// latch of our own (no timing: the other thread either blocks or it does not).
template <class F>
std::future<void> OnOtherThread(F f) {
    return std::async(std::launch::async, std::move(f));
}

}  // namespace

TEST(RWLock, WriterReentersForWritingAndReading) {
    RWLock lock;
    lock.BeginWrite();
    lock.BeginWrite();
    lock.BeginRead();
    EXPECT_TRUE(lock.IsWriter());
    lock.EndRead();
    lock.EndWrite();
    EXPECT_TRUE(lock.IsWriter());
    lock.EndWrite();
    EXPECT_FALSE(lock.IsWriter());
    // Free again: another thread can write.
    OnOtherThread([&] {
        lock.BeginWrite();
        lock.EndWrite();
    }).get();
}

TEST(RWLock, ReadersShareAndWriterWaitsForThem) {
    RWLock lock;
    lock.BeginRead();
    // A second reader on another thread gets in while we read.
    OnOtherThread([&] {
        lock.BeginRead();
        lock.EndRead();
    }).get();

    std::atomic<bool> written{false};
    auto writer = OnOtherThread([&] {
        lock.BeginWrite();
        written = true;
        lock.EndWrite();
    });
    // The writer cannot finish while our read hold lasts; re-reading must not deadlock
    // even though a writer is (or soon will be) waiting.
    lock.BeginRead();
    EXPECT_FALSE(written);
    lock.EndRead();
    EXPECT_FALSE(written);
    lock.EndRead();
    writer.get();
    EXPECT_TRUE(written);
}

TEST(RWLock, WriterExcludesOthersUntilFullyReleased) {
    RWLock lock;
    std::promise<void> holding, release;
    auto writer = OnOtherThread([&] {
        lock.BeginWrite();
        lock.BeginWrite();
        holding.set_value();
        release.get_future().wait();
        lock.EndWrite();
        lock.EndWrite();
    });
    holding.get_future().wait();
    std::atomic<bool> readerIn{false};
    auto reader = OnOtherThread([&] {
        lock.BeginRead();
        readerIn = true;
        lock.EndRead();
    });
    EXPECT_FALSE(readerIn);
    release.set_value();
    writer.get();
    reader.get();
    EXPECT_TRUE(readerIn);
}

TEST(RWLock, ReadTakenInsideWriteSurvivesTheWrite) {
    RWLock lock;
    lock.BeginWrite();
    lock.BeginRead();
    lock.EndWrite();  // now only a reader
    OnOtherThread([&] {
        lock.BeginRead();  // readers share with us
        lock.EndRead();
    }).get();
    std::atomic<bool> written{false};
    auto writer = OnOtherThread([&] {
        lock.BeginWrite();
        written = true;
        lock.EndWrite();
    });
    EXPECT_FALSE(written);
    lock.EndRead();
    writer.get();
    EXPECT_TRUE(written);
}

TEST(RWLock, MisuseRaises) {
    RWLock lock;
    EXPECT_THROW(lock.EndWrite(), ELockError);
    EXPECT_THROW(lock.EndRead(), ELockError);
    lock.BeginRead();
    EXPECT_THROW(lock.BeginWrite(), ELockError);
    lock.EndRead();
}

TEST(RWLock, CountersStayConsistentUnderContention) {
    RWLock lock;
    int shared = 0;
    std::atomic<int> readersInside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    lock.BeginWrite();
                    lock.BeginRead();  // nested read inside write
                    if (readersInside.load() != 0) overlap = true;
                    ++shared;
                    lock.EndRead();
                    lock.EndWrite();
                } else {
                    lock.BeginRead();
                    ++readersInside;
                    lock.BeginRead();
                    (void)shared;
                    lock.EndRead();
                    --readersInside;
                    lock.EndRead();
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overlap);
    int expected = 0;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2000; ++i)
            if ((i + t) % 3 == 0) ++expected;
    EXPECT_EQ(shared, expected);
}
