#include "messaging/MsgRouter.h"

#include "foundation/Logger.h"

// ---- worker

TMsgWorker::TMsgWorker(TMsgRouter& router) : Router(router) {}

void TMsgWorker::Start(bool Wait) {
    TThread::Start();
    if (Wait) WaitRunning();
}

void TMsgWorker::WaitRunning() const {
    while (State() == wsCreated && !Finished())
        std::this_thread::yield();
}

void TMsgWorker::Execute() {
    state_ = wsIdle;
    while (!Terminated()) {
        std::unique_ptr<TUDPMessage> msg = Router.TakeMessage(*this);
        if (!msg) continue;
        state_ = wsBusy;
        try {
            HandleMessage(std::move(msg));
        } catch (const std::exception& e) {
            LogFmt("Worker: the handler failed: %s", e.what());
        } catch (...) {
            Log("Worker: the handler failed");
        }
        state_ = wsIdle;
    }
    state_ = wsStopped;
}

void TMsgWorker::TerminatedSet() {
    Router.WakeWorkers();
}

std::unique_ptr<TUDPMessage> TMsgWorker::SendString(const std::string& S, TSendMode Mode, const TGUID* GUID) {
    return Router.SendString(S, Mode, GUID);
}
std::unique_ptr<TUDPMessage> TMsgWorker::Send(const void* Data, int32_t Size, TSendMode Mode,
                                              const TGUID* GUID) {
    return Router.Send(Data, Size, Mode, GUID);
}
std::unique_ptr<TUDPMessage> TMsgWorker::SendTo(const std::string& Host, const std::string& Port,
                                                const void* Data, int32_t Size, TSendMode Mode,
                                                const TGUID* GUID) {
    return Router.SendTo(Host, Port, Data, Size, Mode, GUID);
}
void TMsgWorker::ReplyString(const TUDPMessage& Msg, const std::string& S) {
    Router.ReplyString(Msg, S);
}
void TMsgWorker::ReplyData(const TUDPMessage& Msg, const void* Data, int32_t Size) {
    Router.ReplyData(Msg, Data, Size);
}
std::unique_ptr<TUDPMessage> TMsgWorker::CallTo(const std::string& Host, const std::string& Port,
                                                const void* Data, int32_t Size, const TGUID* GUID) {
    return Router.CallTo(Host, Port, Data, Size, GUID);
}
std::unique_ptr<TUDPMessage> TMsgWorker::Call(const void* Data, int32_t Size, const TGUID* GUID) {
    return Router.Call(Data, Size, GUID);
}

// ---- router

TMsgRouter::TMsgRouter(int32_t Workers, uint8_t Mode, std::string Port, std::string Host,
                       TMessagingTimings Timings)
    : TUDPConnection(Mode, std::move(Port), std::move(Host), Timings), WorkerCount(Workers) {}

TMsgRouter::~TMsgRouter() {
    TMsgRouter::Stop();
}

void TMsgRouter::Start(bool Wait) {
    {
        std::lock_guard lock(workersMutex_);
        if (started_) throw EUDPConnection("UDPConnection: started twice");
        started_ = true;
        for (int32_t i = 0; i < WorkerCount; ++i) {
            plat::ThreadPtr<TMsgWorker> worker(CreateWorker().release());
            if (!worker) throw EUDPConnection("MsgRouter: no worker was made");
            // Not waited for one by one: on a busy machine each thread's first
            // turn can take milliseconds, and these overlap.
            worker->Start(false);
            workers_.push_back(std::move(worker));
        }
    }
    TUDPConnection::Start(Wait);
    if (!Wait) return;
    std::lock_guard lock(workersMutex_);
    for (const auto& worker : workers_)
        worker->WaitRunning();
}

void TMsgRouter::StopWorkers() {
    std::lock_guard lock(workersMutex_);
    for (auto& w : workers_)
        w->Terminate();
    for (auto& w : workers_)
        w->WaitFor();
}

void TMsgRouter::Stop() {
    // A handler waiting in a call returns at once, so the workers end soon.
    EndCalls();
    StopWorkers();
    TUDPConnection::Stop();
    std::deque<std::unique_ptr<TUDPMessage>> dropped;
    std::lock_guard lock(queueMutex_);
    dropped.swap(queue_);
}

int32_t TMsgRouter::QueuedCount() const {
    std::lock_guard lock(queueMutex_);
    return static_cast<int32_t>(queue_.size());
}

void TMsgRouter::OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) {
    TMsgWorker* wake = nullptr;
    {
        std::lock_guard lock(queueMutex_);
        // Bounded: a flood must not take all memory; peers re-send what matters.
        if (queue_.size() >= Timings().MaxQueued) {
            Log("MsgRouter: the queue is full; message dropped");
            return;
        }
        queue_.push_back(std::move(Msg));
        wake = WakeOneLocked();
    }
    // Workers live as long as the router; their stop wakes them in their own way.
    if (wake) wake->wake_.notify_one();
}

TMsgWorker* TMsgRouter::WakeOneLocked() {
    // One idle worker is woken at a time; the one that wakes passes the turn on
    // if more is queued. Waking a thread costs far more than a push, so a burst
    // must not wake every worker at once. The worker that went idle last is
    // woken: its processor is the likeliest to answer at once.
    if (idle_.empty() || wakePending_) return nullptr;
    wakePending_ = true;
    TMsgWorker* worker = idle_.back();
    idle_.pop_back();
    worker->woken_ = true;
    return worker;
}

void TMsgRouter::OnMessageFailed(std::unique_ptr<TWaitingMsgHolder>) {}

std::unique_ptr<TUDPMessage> TMsgRouter::TakeMessage(TMsgWorker& worker) {
    std::unique_lock lock(queueMutex_);
    if (queue_.empty() && !worker.Terminated()) {
        worker.woken_ = false;
        idle_.push_back(&worker);
        worker.wake_.wait_for(lock, Timings().WorkerPoll, [&] { return worker.woken_ || worker.Terminated(); });
        if (worker.woken_) {
            // Taken off the idle list by whoever woke it; the turn is over.
            wakePending_ = false;
        } else {
            std::erase(idle_, &worker);
        }
    }
    if (queue_.empty() || worker.Terminated()) return nullptr;
    std::unique_ptr<TUDPMessage> msg = std::move(queue_.front());
    queue_.pop_front();
    TMsgWorker* wake = queue_.empty() ? nullptr : WakeOneLocked();
    lock.unlock();
    if (wake) wake->wake_.notify_one();
    return msg;
}

void TMsgRouter::WakeWorkers() {
    std::lock_guard lock(queueMutex_);
    // Under the lock: an idle worker cannot leave its wait, and so its list, meanwhile.
    for (TMsgWorker* w : idle_)
        w->wake_.notify_one();
}
