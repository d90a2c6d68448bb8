#pragma once
// What the engine's tests share: a sink that drops events, a progress that
// records its texts, long work run off the calling thread, and timings
// without the cosmetic pauses.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/Progress.h"
#include "platform/MonotonicClock.h"

namespace enginetest {

class NoEvents : public IEngineEvents {
public:
    void Post(TEngineEvent&&) noexcept override {}
};

class RecordingProgress : public IProgress {
public:
    void SetMessage(const std::string& Text) override { texts.push_back(Text); }
    std::vector<std::string> texts;
};

// Runs Work on a thread of its own, as the windows run long work, and raises
// what it raised (a TRunLong).
inline void RunOffThread(const std::function<void()>& Work) {
    std::exception_ptr raised;
    std::thread([&] {
        try {
            Work();
        } catch (...) {
            raised = std::current_exception();
        }
    }).join();
    if (raised) std::rethrow_exception(raised);
}

inline TClientTimings NoPauses() {
    TClientTimings t;
    t.ProgressPause = {};
    return t;
}

// The threads of this process now.
inline size_t ThreadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The thread count once it has come down to Expected, or what it still is
// after the time-out: a joined thread may linger in the list for a moment.
inline size_t ThreadCountSettlingAt(size_t Expected,
                                    std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    size_t now = ThreadCount();
    while (now != Expected && std::chrono::steady_clock::now() < deadline) {
        plat::Sleep(1);
        now = ThreadCount();
    }
    return now;
}

}  // namespace enginetest
