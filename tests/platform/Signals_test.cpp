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

}  // namespace
