#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <csignal>

namespace {

bool Readable(int Fd) {
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A signal sent to this thread only, so that no other thread of the test
// program can take it in its default way.
TEST(TerminationSignals, TheDescriptorTellsOfEachPendingSignalOnce) {
    plat::TerminationSignals signals;
    const int fd = signals.Descriptor();
    EXPECT_EQ(signals.Descriptor(), fd);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(signals.Take(), 0);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::pthread_kill(::pthread_self(), sig), 0);
        EXPECT_TRUE(Readable(fd));
        EXPECT_EQ(signals.Take(), sig);
        EXPECT_FALSE(Readable(fd));
        EXPECT_EQ(signals.Take(), 0);
    }
}

// The thread's mask comes back as it was: a signal blocked before stays blocked,
// the others are taken in their own way again.
TEST(TerminationSignals, TheMaskAsItWasComesBack) {
    sigset_t hangUp, before, after;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &hangUp, &before), 0);
    { plat::TerminationSignals signals; }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGHUP), 1);
    for (int sig : {SIGTERM, SIGINT})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

}  // namespace
