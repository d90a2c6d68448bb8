/*
 * Loops on its own thread, waking once per poll period: it calls watch_, then calls ping_ whenever
 * the next ping time on the messaging clock has come. nextPing starts at now, so the first wake
 * sends a ping. An exception from either callback is logged and the loop goes on; the loop ends
 * when the thread is told to terminate.
 */
#include "client/PingThread.h"

#include <algorithm>

#include "foundation/Logger.h"

TPingThread::TPingThread(std::function<void()> Ping, const TClientTimings& Timings,
                         std::function<void()> Watch)
    : ping_(std::move(Ping)), watch_(std::move(Watch)), timings_(Timings) {}

TPingThread::~TPingThread() = default;

void TPingThread::Execute() {
    const plat::MonotonicClock& clock = timings_.Messaging.GetClock();
    // The poll is clamped to 1..0x7FFFFFFF, so zero or a negative value cannot make the loop spin,
    // and the value fits the uint32 wait.
    const auto poll = static_cast<uint32_t>(std::clamp<int64_t>(timings_.PingPoll.count(), 1, 0x7FFFFFFF));
    auto nextPing = clock.Now();
    while (WaitUnlessTerminated(poll)) {
        if (watch_) {
            try {
                watch_();
            } catch (const std::exception& e) {
                LogFmt("Keep-alive: %s", e.what());
            }
        }
        const auto now = clock.Now();
        if (now < nextPing) continue;
        // The next ping is timed from this wake, so a late wake moves the schedule later instead
        // of sending pings close together.
        nextPing = now + timings_.PingInterval;
        try {
            ping_();
        } catch (const std::exception& e) {
            // The next interval tries again.
            LogFmt("Keep-alive: the Ping could not be sent: %s", e.what());
        }
    }
}
