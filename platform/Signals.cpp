/*
 * Blocks the termination signals for the object's lifetime and receives them either through
 * sigwait or through a signalfd descriptor made on demand.
 */
#include "platform/Signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Exception.h"

namespace plat {

namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    const sigset_t set = TerminationSet();
    // The old mask is saved so the destructor can put back exactly what was there.
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignals::~TerminationSignals() {
    fd_.Close();
    // Restored, not unblocked: signals that were blocked before stay blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int TerminationSignals::Wait() {
    const sigset_t set = TerminationSet();
    int signal = 0;
    // sigwait returns an error number rather than setting errno; any failure simply retries.
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

int TerminationSignals::Descriptor() {
    if (!fd_.Valid()) {
        const sigset_t set = TerminationSet();
        // The descriptor is non-blocking, so Take returns 0 instead of waiting when no signal is
        // pending.
        fd_ = plat::Descriptor(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
        if (!fd_.Valid())
            throw Exception(std::string("Cannot watch for termination signals: ") + std::strerror(errno));
    }
    return fd_.Get();
}

int TerminationSignals::Take() {
    signalfd_siginfo info;
    for (;;) {
        const ssize_t n = ::read(Descriptor(), &info, sizeof info);
        // Each read yields one whole signalfd_siginfo. A would-block result or any other error
        // gives 0.
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace plat
