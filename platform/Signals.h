#pragma once
// Waiting for the request to end a program that runs until told to stop
// (Ctrl+C, a terminate request, the terminal going away).
namespace plat {

class TerminationSignals {
public:
    // Blocks the signals in the calling thread and in every thread it starts
    // afterwards, so that only Wait receives them: make it before any thread.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Blocks until one of them arrives and returns its number.
    int Wait();
};

}  // namespace plat
