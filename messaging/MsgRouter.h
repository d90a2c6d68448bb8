#pragma once
// The message router: every complete message that arrives is queued, and one
// of N worker threads takes it and handles it, so the connection thread never
// runs handlers. Workers send through their router.
//
// Workers call the router's virtual operations, so the class that makes them
// (the one that implements CreateWorker) calls Stop() in its own destructor.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "messaging/UDPConnection.h"
#include "platform/Thread.h"

enum TWorkerState : uint8_t { wsCreated = 0, wsBusy = 1, wsIdle = 2, wsStopped = 3 };

class TMsgRouter;

class TMsgWorker : public TThread {
public:
    explicit TMsgWorker(TMsgRouter& Router);

    using TThread::Start;
    // Starts the thread; with Wait, returns once it runs.
    void Start(bool Wait);
    // Returns once the started thread runs (or has ended already).
    void WaitRunning() const;

    // Receives the message to own. Whatever it raises is logged and
    // swallowed; the worker goes on with the next message.
    virtual void HandleMessage(std::unique_ptr<TUDPMessage> Msg) = 0;

    std::unique_ptr<TUDPMessage> SendString(const std::string& S, TSendMode Mode,
                                            const TGUID* GUID = nullptr);
    std::unique_ptr<TUDPMessage> Send(const void* Data, int32_t Size, TSendMode Mode,
                                      const TGUID* GUID = nullptr);
    std::unique_ptr<TUDPMessage> SendTo(const std::string& Host, const std::string& Port, const void* Data,
                                        int32_t Size, TSendMode Mode, const TGUID* GUID = nullptr);
    void ReplyString(const TUDPMessage& Msg, const std::string& S);
    void ReplyData(const TUDPMessage& Msg, const void* Data, int32_t Size);
    std::unique_ptr<TUDPMessage> CallTo(const std::string& Host, const std::string& Port, const void* Data,
                                        int32_t Size, const TGUID* GUID = nullptr);
    std::unique_ptr<TUDPMessage> Call(const void* Data, int32_t Size, const TGUID* GUID = nullptr);

    TWorkerState State() const { return static_cast<TWorkerState>(state_.load()); }
    TMsgRouter& Router;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    friend class TMsgRouter;
    std::atomic<uint8_t> state_{wsCreated};
    // Under the router's queue lock: the router picked this idle worker for a
    // message, and wakes it on wake_.
    bool woken_ = false;
    std::condition_variable wake_;
};

class TMsgRouter : public TUDPConnection {
public:
    TMsgRouter(int32_t Workers, uint8_t Mode, std::string Port, std::string Host,
               TMessagingTimings Timings = {});
    ~TMsgRouter() override;

    // Starts the workers, then the connection. Their threads start side by
    // side; with Wait, all of them run on return.
    void Start(bool Wait) override;
    // Tells every worker to end and waits for each; a worker finishes the
    // message in hand first. Idempotent.
    void StopWorkers();
    // Workers first, so that no handler sends on a socket that is going
    // away, then the connection. Messages still queued are dropped.
    void Stop() override;

    int32_t QueuedCount() const;
    const int32_t WorkerCount;

protected:
    void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) override;
    void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder) override;
    // A new, not yet started worker bound to this router.
    virtual std::unique_ptr<TMsgWorker> CreateWorker() = 0;

private:
    friend class TMsgWorker;
    // The oldest queued message, waiting up to the worker poll time; nothing
    // when none came or the worker is told to end.
    std::unique_ptr<TUDPMessage> TakeMessage(TMsgWorker& worker);
    void WakeWorkers();
    // The idle worker to wake for a message just queued, if one is to be woken.
    TMsgWorker* WakeOneLocked();

    std::vector<plat::ThreadPtr<TMsgWorker>> workers_;
    bool started_ = false;
    std::mutex workersMutex_;
    mutable std::mutex queueMutex_;
    std::deque<std::unique_ptr<TUDPMessage>> queue_;
    std::vector<TMsgWorker*> idle_;  // workers waiting for a message, the latest last
    bool wakePending_ = false;       // one of them is being woken
};
