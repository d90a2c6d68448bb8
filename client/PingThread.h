#pragma once
// The keep-alive: while the user is online, a Ping goes to the server every
// interval. Its reply lists the messages waiting for the user, or tells that
// the server has forgotten the login, so it is both the keep-alive of the
// login and the poll for waiting mail. Ages are read on the engine's
// monotonic clock, so setting the system clock has no effect on it.
#include <functional>

#include "client/ClientGlobals.h"
#include "platform/Thread.h"

class TPingThread : public TThread {
public:
    // Ping is called on the thread: once within the first poll period, then
    // once every interval after the last. Watch, when given, is called at
    // every poll before it, to look after the Ping under way.
    TPingThread(std::function<void()> Ping, const TClientTimings& Timings, std::function<void()> Watch = {});
    ~TPingThread() override;

protected:
    void Execute() override;

private:
    const std::function<void()> ping_;
    const std::function<void()> watch_;
    const TClientTimings timings_;
};
