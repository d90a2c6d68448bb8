#pragma once
// Waiting for the request to end a program that runs until told to stop
// (Ctrl+C, a terminate request, the terminal going away).
#include <csignal>

#include "platform/Descriptor.h"

namespace plat {

class TerminationSignals {
public:
    // Blocks the signals in the calling thread and in every thread it starts
    // afterwards, so that only Wait (or the descriptor) receives them: make it
    // before any thread. The thread's mask as it was comes back when it goes.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Blocks until one of them arrives and returns its number.
    int Wait();

    // For a program with an event loop: a descriptor that becomes readable
    // when one of the signals is pending. Made on first use; raises when the
    // system cannot make it.
    int Descriptor();
    // The pending signal's number, taken; 0 when none is pending.
    int Take();

private:
    sigset_t previous_;
    plat::Descriptor fd_;
};

}  // namespace plat
