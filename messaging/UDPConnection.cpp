/*
 * Carries messages over UDP as packets with a GUID header. Mode 1 uses a client socket, optionally
 * through a SOCKS 4 or 5 relay; any other mode uses a listening server socket. Arriving packets
 * are reassembled in incoming_ under incomingMutex_, and finished messages settle the calls and
 * confirmed sends held in waiting_ under waitingMutex_, or else go to OnMessageArrived. A
 * connection thread activates the sockets, then loops receiving or idling, and every PassInterval
 * it reaps stale partial messages and re-sends or fails held ones. socketMutex_ guards the
 * sockets: senders take it shared, and replacing the sockets takes it exclusively. Start must run
 * before any send, and Stop ends calls, joins the thread and waits until every call has left
 * TransmitMessage.
 */
#include "messaging/UDPConnection.h"

#include <algorithm>
#include <cstring>

#include "foundation/Logger.h"
#include "platform/Guid.h"

namespace {
// Tells the processor this thread is waiting in a loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    // The x86 pause instruction eases the spin loop in TransmitMessage; on other processors the
    // thread yields instead.
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
}  // namespace

// ---- the connection thread

class TUDPConnection::TConnectionThread : public TThread {
public:
    // Keeps a reference to its connection; Stop joins this thread before the connection's members
    // go.
    explicit TConnectionThread(TUDPConnection& owner) : owner_(owner) {}
    // Sleeps up to the time given, less when told to end.
    bool Pause(uint32_t ms) { return WaitUnlessTerminated(ms); }

protected:
    void Execute() override { owner_.Execute(); }
    // Runs when termination is requested. A client receive or the SOCKS control exchange may be
    // blocked, so both are interrupted. The shared lock keeps CloseSockets from destroying them
    // meanwhile.
    void TerminatedSet() override {
        std::shared_lock lock(owner_.socketMutex_);
        if (owner_.client_) owner_.client_->Interrupt();
        if (owner_.socks_) owner_.socks_->Interrupt();
    }

private:
    TUDPConnection& owner_;
};

// Multiplies the GUID's first eight bytes by a fixed odd constant and XORs them with Data4's eight
// bytes, so all sixteen bytes count.
size_t TGuidHash::operator()(const TGUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, g.Data4, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

namespace {

std::string PortText(uint16_t port) {
    return std::to_string(port);
}

// Clamps to the int range the socket and thread calls take: a negative duration gives 0, and
// anything above 2,147,483,647 ms is cut to that value.
int ToMs(std::chrono::milliseconds d) {
    return static_cast<int>(std::clamp<int64_t>(d.count(), 0, 0x7FFFFFFF));
}

}  // namespace

// clock_ is initialised from the member copy timings_, so timings_ must be declared before it or
// it would be read unconstructed.
TUDPConnection::TUDPConnection(uint8_t Mode, std::string Port, std::string Host, TMessagingTimings Timings)
    : mode_(Mode),
      port_(std::move(Port)),
      host_(std::move(Host)),
      timings_(Timings),
      clock_(timings_.GetClock()) {
    Log("UDPConnector: constructed");
}

TUDPConnection::~TUDPConnection() {
    // Stops the thread and waits out calls before any member is destroyed, since the thread and
    // hooks use them.
    Stop();
}

// ---- lifecycle

void TUDPConnection::Start(bool Wait) {
    {
        // lifeMutex_ orders Start against Terminate and Stop. A Terminate that comes before Start
        // is kept in terminateEarly_ and applied to the new thread before it runs.
        std::lock_guard life(lifeMutex_);
        if (thread_) throw EUDPConnection("UDPConnection: started twice");
        thread_ = plat::MakeThread<TConnectionThread>(*this);
        if (terminateEarly_) thread_->Terminate();
        thread_->Start();
    }
    if (Wait) {
        std::unique_lock lock(startMutex_);
        // Execute sets startDone_ whether activation worked or failed, so this wait ends either
        // way; ActivationError tells which.
        startCv_.wait(lock, [&] { return startDone_; });
    }
}

void TUDPConnection::Terminate() {
    std::lock_guard life(lifeMutex_);
    if (thread_)
        thread_->Terminate();
    else
        terminateEarly_ = true;
}

void TUDPConnection::WaitFor() {
    TConnectionThread* thread;
    {
        std::lock_guard life(lifeMutex_);
        // Only the pointer is taken under the lock; joining outside it leaves Terminate free to
        // take lifeMutex_ meanwhile.
        thread = thread_.get();
    }
    if (thread) thread->WaitFor();
}

void TUDPConnection::EndCalls() {
    std::lock_guard lock(waitingMutex_);
    // stopping_ makes new held sends throw and makes each waiting call stop waiting and return
    // without a reply.
    stopping_ = true;
    waitingCv_.notify_all();
}

void TUDPConnection::Stop() {
    // Calls end first: a hook that waits in one must not hold up the stop.
    EndCalls();
    {
        std::lock_guard life(lifeMutex_);
        if (thread_) {
            thread_->Terminate();
            thread_->WaitFor();
        }
    }
    std::unique_lock lock(waitingMutex_);
    // Callers still inside TransmitMessage decrement activeCalls_ on their way out; waiting for
    // zero keeps the connection alive until the last one has left.
    waitingCv_.wait(lock, [&] { return activeCalls_ == 0; });
}

std::string TUDPConnection::ActivationError() const {
    std::lock_guard lock(startMutex_);
    return activationError_;
}

// A server reports its bound port and a client its local one; 0 before activation and after the
// sockets are closed.
uint16_t TUDPConnection::LocalPort() const {
    std::shared_lock lock(socketMutex_);
    if (server_) return server_->Port();
    if (client_) return client_->LocalAddress().Port;
    return 0;
}

void TUDPConnection::OnActivationFailed(const std::string& Reason) {
    // The default only logs; it runs on the connection thread for a failed start and for a lost
    // SOCKS association.
    LogFmt("UDPConnector: activation failed: %s", Reason);
}

void TUDPConnection::Activate() {
    // 65536 bytes exceed the largest UDP payload over IPv4, so one buffer serves every receive.
    receiveBuffer_.assign(65536, 0);
    // The proxy exchange runs without the socket lock, so a stop request can
    // interrupt it.
    if (mode_ == 1 && UseSocks && SocksVersion == 5) Socks5Associate();
    std::unique_lock lock(socketMutex_);
    // A stop requested during the SOCKS exchange ends the start here, before any socket is opened.
    if (thread_->Terminated()) throw EUDPConnection("UDPConnection: stopped while starting");
    if (mode_ == 1) {
        // SOCKS 4 needs no exchange at this point: the proxy's own address becomes the peer every
        // datagram goes to.
        if (UseSocks && SocksVersion != 5)
            proxyPeer_ = plat::ResolveHost(SocksHost, plat::ParsePort(SocksPort));
        // A client binds a free local port; sends and receives share it, so a
        // relay sees one source.
        auto client = std::make_unique<TIdUDPClient>();
        if (proxyPeer_) {
            client->Host = proxyPeer_->HostText();
            client->Port = proxyPeer_->Port;
        } else {
            client->Host = host_;
            client->Port = plat::ParsePort(port_);
        }
        client->ReceiveBufferSize = timings_.SocketReceiveBuffer;
        client->Open();
        // Remembered only for a direct peer, so Resolve can skip a lookup when sending to the
        // configured host and port.
        if (!proxyPeer_) defaultPeer_ = client->PeerAddress();
        client_ = std::move(client);
    } else {
        auto server = std::make_unique<TIdUDPServer>();
        server->DefaultPort = plat::ParsePort(port_);
        server->BindHost = host_;
        server->ReceiveBufferSize = timings_.SocketReceiveBuffer;
        // The server receives on its own listener thread, which calls HandleDatagram for each
        // datagram; the connection thread then only idles and runs passes.
        server->OnUDPRead = [this](std::span<const uint8_t> data, const plat::TInetAddress& peer) {
            HandleDatagram(data, peer);
        };
        server->Start();
        server_ = std::move(server);
    }
    // Set last, so senders are refused until a socket exists.
    active_ = true;
}

void TUDPConnection::Socks5Associate() {
    plat::TSocksSettings settings;
    settings.Host = SocksHost;
    settings.Port = plat::ParsePort(SocksPort);
    settings.Authentication = SocksAuth;
    settings.User = SocksUser;
    settings.Password = SocksPassword;
    // One time-out bounds both connecting and each answer of the proxy; the default 30000 ms
    // passes through ToMs unchanged.
    settings.ConnectTimeout = ToMs(timings_.SocksTimeout);
    settings.ReplyTimeout = ToMs(timings_.SocksTimeout);
    // SOCKS 5 username/password authentication gives each field a single length byte, so 255 bytes
    // is the most it can carry.
    if (SocksAuth && (SocksUser.size() > 255 || SocksPassword.size() > 255))
        throw plat::ESocksError("The socks user name or password is longer than 255 bytes.");
    plat::TSocks5Client* socks;
    {
        // socks_ is published under the lock so TerminatedSet can interrupt it; Connect and
        // Associate then run unlocked and may block.
        std::unique_lock lock(socketMutex_);
        socks_ = std::make_unique<plat::TSocks5Client>(settings);
        socks = socks_.get();
    }
    if (thread_->Terminated()) throw EUDPConnection("UDPConnection: stopped while starting");
    socks->Connect();
    // Associate returns the relay address the proxy assigns, and every datagram goes to it
    // afterwards.
    const plat::TSocksAddress relay = socks->Associate();
    const plat::TInetAddress relayAddress = plat::ResolveHost(relay.Host, relay.Port);
    // Relay fields and proxyPeer_ change together under the exclusive lock, so a sender under the
    // shared lock never sees one without the other.
    std::unique_lock lock(socketMutex_);
    RelayHost = relay.Host;
    RelayPort = relay.Port;
    proxyPeer_ = relayAddress;
}

void TUDPConnection::CloseSockets() {
    {
        std::unique_lock lock(socketMutex_);
        // Clearing active_ first makes every later send refuse before any socket is released.
        active_ = false;
    }
    // The listener thread may itself be sending (a reply from a hook), so it
    // is stopped before the sockets are taken away.
    TIdUDPServer* server;
    {
        std::shared_lock lock(socketMutex_);
        server = server_.get();
    }
    // Stopped without holding socketMutex_, since its listener may be waiting for the shared lock
    // inside SendDatagram.
    if (server) server->Stop();
    std::unique_lock lock(socketMutex_);
    try {
        // A failing disconnect is ignored, so the sockets below are still released.
        if (socks_) socks_->Disconnect();
    } catch (...) {
    }
    socks_.reset();
    client_.reset();
    server_.reset();
}

// ---- the connection loop

void TUDPConnection::Execute() {
    // Tells the loop and the OnActivated call below whether activation succeeded.
    bool ok = false;
    try {
        Activate();
        // The first pass comes a full PassInterval after activation.
        lastPass_ = clock_.Now();
        Log("UDPConnector: started");
        state_ = csIdle;
        ok = true;
    } catch (const std::exception& e) {
        // The loop will not run: the state leaves "created" before anyone hears of
        // the failure, so a start-up that waits for that never waits in vain.
        state_ = csStopping;
        {
            std::lock_guard lock(startMutex_);
            activationError_ = e.what();
            // An exception with no text still leaves a non-empty error, so an empty
            // ActivationError means success.
            if (activationError_.empty()) activationError_ = "Activation failed";
        }
        try {
            OnActivationFailed(e.what());
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(startMutex_);
        // Set only after activationError_ is written, so a Start that waited reads the final
        // error.
        startDone_ = true;
    }
    startCv_.notify_all();
    if (ok) {
        try {
            // Runs after start-up waiters are released, so a hook that sends does not hold up
            // Start. Its errors are logged and the loop still runs.
            OnActivated();
        } catch (const std::exception& e) {
            LogFmt("UDPConnector: after the activation: %s", e.what());
        }
    }

    // With defaults, a client polls 500 ms at a time and runs a pass once more than 3000 ms have
    // gone by, so about every seventh idle poll.
    while (ok && !thread_->Terminated()) {
        try {
            // A client reads its socket here; a server's listener has its own thread, so this
            // thread only waits and wakes early on a stop.
            if (mode_ == 1)
                ReceiveOnce(ToMs(timings_.ReceivePoll));
            else
                thread_->Pause(static_cast<uint32_t>(ToMs(timings_.ReceivePoll)));
            if (clock_.Since(lastPass_) > timings_.PassInterval) {
                state_ = csBusy;
                Log("UDPConnection: Reaping and Retrying");
                ReapMessages();
                RetryMessages();
                // A lost SOCKS association ends the loop without updating lastPass_ or Passes.
                if (AssociationLost()) break;
                lastPass_ = clock_.Now();
                ++Passes;
                state_ = csIdle;
            }
        } catch (const std::exception& e) {
            // An error ends only the current step; the state goes back to idle and the loop keeps
            // running.
            state_ = csIdle;
            LogFmt("Got an unhandled exception: %s", e.what());
        }
    }
    state_ = csStopping;
    // The loop may end by itself (the proxy went away): a waiting call would
    // otherwise sit out its whole time-out with no pass left to settle it.
    EndCalls();
    try {
        // Close errors are ignored, so the state still reaches csStopped.
        CloseSockets();
    } catch (...) {
    }
    state_ = csStopped;
}

bool TUDPConnection::AssociationLost() {
    // The proxy relays only while its control connection stays open; once it
    // is gone nothing would arrive, so the owner is told as of a failed start.
    // A stop request shuts the control connection down itself; that is no loss.
    if (thread_->Terminated()) return false;
    plat::TSocks5Client* socks = socks_.get();  // only this thread replaces it
    // Only a SOCKS 5 client has socks_, so no other kind of connection ends here.
    if (!socks || !socks->Connection().PeerHasClosed()) return false;
    const std::string reason = "The socks server closed the connection.";
    {
        std::lock_guard lock(startMutex_);
        // Stored as the activation error, so the owner reads it the same way as a failed start.
        activationError_ = reason;
    }
    try {
        OnActivationFailed(reason);
    } catch (...) {
    }
    return true;
}

bool TUDPConnection::ReceiveOnce(int timeoutMs) {
    // Read without the lock because only the connection thread resets client_, in CloseSockets
    // after the loop.
    TIdUDPClient* client = client_.get();  // only this thread replaces it
    if (!client) return false;
    auto got = client->ReceiveBuffer(receiveBuffer_, timeoutMs);
    if (!got) return false;
    // A datagram larger than receiveBuffer_ is counted as dropped and not parsed; true still tells
    // the caller a datagram was taken.
    if (got->Truncated) {
        ++PacketsDropped;
        return true;
    }
    state_ = csBusy;
    HandleDatagram(std::span<const uint8_t>(receiveBuffer_.data(), got->Length), got->Peer);
    state_ = csIdle;
    return true;
}

// ---- receiving

void TUDPConnection::HandleDatagram(std::span<const uint8_t> datagram, const plat::TInetAddress& from) {
    // Turns the sender's address into the text host and port that the rest of the path and any
    // reply use.
    PacketArrived(datagram, from.HostText(), PortText(from.Port));
}

void TUDPConnection::PacketArrived(std::span<const uint8_t> Datagram, const std::string& PeerHost,
                                   const std::string& PeerPort) {
    try {
        LogFmt("UDPConnector: %d byte Packet Arrived from %s/%s", Datagram.size(), PeerHost, PeerPort);
        ++PacketsReceived;
        // Counts the raw datagram, including any SOCKS header that is stripped below.
        BytesReceived += static_cast<int64_t>(Datagram.size());
        std::span<const uint8_t> payload = Datagram;
        // Copied, because a SOCKS 5 header may name the real sender in place of the relay.
        std::string host = PeerHost, port = PeerPort;
        if (UseSocks && SocksVersion != 5) {
            // A SOCKS 4 relay puts 10 bytes of its own in front of every datagram,
            // whatever they hold.
            payload = payload.size() > 10 ? payload.subspan(10) : std::span<const uint8_t>();
        } else if (UseSocks && !udp::HasPacketMagic(payload)) {
            // Through a SOCKS 5 proxy: a packet may come as it is, behind a SOCKS 5
            // header of any address type, or behind a header of 10 bytes that a
            // relay put in front of it.
            // A fragment of a larger relayed datagram is dropped: it is never
            // reassembled here.
            if (auto header = plat::ParseSocksUdpHeader(payload)) {
                // The sender named in the header replaces the relay's address, so replies address
                // the real peer.
                payload = payload.subspan(header->Length);
                host = header->Address.Host;
                port = PortText(header->Address.Port);
            } else if (payload.size() >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] != 0) {
                // Two zero bytes followed by a non-zero fragment number mark a fragment. The empty
                // payload then fails the check below and is counted as dropped.
                payload = {};
            } else if (payload.size() > 10 && udp::HasPacketMagic(payload.subspan(10))) {
                // Last try: skip a 10-byte prefix of unknown form when the packet marker follows
                // it.
                payload = payload.subspan(10);
            }
        }
        if (!udp::HasPacketMagic(payload)) {
            ++PacketsDropped;
            Log("Bad packet header");
            return;
        }
        AssemblePacket(payload, host, port);
    } catch (...) {
        // Any error while parsing or assembling counts as a drop and never reaches the socket's
        // caller.
        ++PacketsDropped;
    }
}

void TUDPConnection::AssemblePacket(std::span<const uint8_t> payload, const std::string& host,
                                    const std::string& port) {
    const udp::TPacketHeader header = udp::ReadPacketHeader(payload);
    if (LogActive())
        LogFmt("Packet Details: peer Addr=%s/%s, GUID=%s totalSize=%d start=%d size=%d", host, port,
               plat::GuidToString(header.GUID), header.TotalSize, header.Start, header.Size);
    std::unique_ptr<TUDPMessage> complete;
    {
        std::lock_guard lock(incomingMutex_);
        // A packet for a message already in assembly is added without the size and capacity
        // checks, which apply only to a message's first packet.
        auto it = incoming_.find(header.GUID);
        if (it != incoming_.end()) {
            it->second->AddPacket(payload);
            if (it->second->IsComplete()) {
                complete = std::move(it->second);
                incomingBytes_ -= complete->Data.size();
                incoming_.erase(it);
            }
        } else {
            // Checked before anything is allocated for the message.
            if (header.TotalSize > udp::MaxMessageSize) {
                ++PacketsDropped;
                Log("Illegal packet for a message that is too big. Ignored.");
                return;
            }
            auto msg = TUDPMessage::CreateFromPacket(payload, host, port);
            msg->CreatedTick = clock_.Now();
            // A message that fits in one packet goes straight on and never counts against the
            // assembly limits.
            if (msg->IsComplete()) {
                complete = std::move(msg);
            } else if (incoming_.size() >= timings_.MaxIncoming ||
                       incomingBytes_ + msg->Data.size() > timings_.MaxIncomingBytes) {
                // With defaults, once 1000 messages or 20,480,000 bytes are in assembly, a new
                // partial message is refused, while packets for messages already held still get
                // in.
                ++PacketsDropped;
                Log("UDPConnector: too many messages being reassembled; packet dropped");
                return;
            } else {
                incomingBytes_ += msg->Data.size();
                incoming_.emplace(header.GUID, std::move(msg));
            }
        }
    }
    // Delivered outside incomingMutex_, so slow handlers do not hold up other arriving packets.
    if (complete) MessageComplete(std::move(complete));
}

void TUDPConnection::MessageComplete(std::unique_ptr<TUDPMessage> msg) {
    ++MsgsReceived;
    std::unique_ptr<TWaitingMsgHolder> confirmed;
    {
        std::lock_guard lock(waitingMutex_);
        // A reply carries the GUID of the message it answers, which is how it finds its waiting
        // sender.
        auto it = waiting_.find(msg->GUID);
        if (it == waiting_.end()) {
            Log("SEND message - dealt with.");
        } else if (it->second->Kind == TSendMode::smConfirmed) {
            Log("CONFIRM message - dealt with.");
            // The confirmed holder is freed after the lock, and the confirming message is still
            // delivered below as an ordinary message.
            confirmed = std::move(it->second);
            waiting_.erase(it);
        } else if (!it->second->Settled) {
            // The reply goes to the waiting caller and is not passed to OnMessageArrived.
            it->second->Reply = std::move(msg);
            it->second->Settled = true;
            // Answered is what the caller's spin reads without the lock. Release pairs with that
            // acquire, so Reply and Settled are visible once it reads true.
            it->second->Answered.store(true, std::memory_order_release);
            waitingCv_.notify_all();
            return;
        }
        // A call already settled (answered, or given up and its caller still
        // on its way out): this reply is an ordinary message.
    }
    confirmed.reset();
    DeliverGuarded(std::move(msg));
}

void TUDPConnection::DeliverGuarded(std::unique_ptr<TUDPMessage> msg) {
    // Hook exceptions are logged or swallowed, so neither the listener nor the connection thread
    // dies of them.
    try {
        OnMessageArrived(std::move(msg));
    } catch (const std::exception& e) {
        LogFmt("Got an unhandled exception: %s", e.what());
    } catch (...) {
    }
}

void TUDPConnection::OnMessageArrived(std::unique_ptr<TUDPMessage>) {
    Log("UDPConnector: On Message Arrived");
}

// Receives each confirmed message that ran out of retries and owns it from here; the default only
// logs.
void TUDPConnection::OnMessageFailed(std::unique_ptr<TWaitingMsgHolder>) {
    Log("UDPConnector: On Message Failed");
}

// ---- sending

std::unique_ptr<TUDPMessage> TUDPConnection::SendString(const std::string& S, TSendMode Mode,
                                                        const TGUID* GUID) {
    // The text travels with its terminating zero byte.
    return TransmitMessage(host_, port_, S.c_str(), static_cast<int32_t>(S.size() + 1), Mode, GUID);
}

std::unique_ptr<TUDPMessage> TUDPConnection::Send(const void* Data, int32_t Size, TSendMode Mode,
                                                  const TGUID* GUID) {
    // Send, SendTo, Call and CallTo only choose the address and mode; all go through
    // TransmitMessage.
    return TransmitMessage(host_, port_, Data, Size, Mode, GUID);
}

std::unique_ptr<TUDPMessage> TUDPConnection::SendTo(const std::string& Host, const std::string& Port,
                                                    const void* Data, int32_t Size, TSendMode Mode,
                                                    const TGUID* GUID) {
    return TransmitMessage(Host, Port, Data, Size, Mode, GUID);
}

void TUDPConnection::ReplyString(const TUDPMessage& Msg, const std::string& S) {
    // Sent with the request's own GUID as a plain send, so the peer's waiting call takes it as its
    // reply and nothing is held here.
    TransmitMessage(Msg.PeerHost, Msg.PeerPort, S.c_str(), static_cast<int32_t>(S.size() + 1),
                    TSendMode::smSend, &Msg.GUID);
}

void TUDPConnection::ReplyData(const TUDPMessage& Msg, const void* Data, int32_t Size) {
    TransmitMessage(Msg.PeerHost, Msg.PeerPort, Data, Size, TSendMode::smSend, &Msg.GUID);
}

std::unique_ptr<TUDPMessage> TUDPConnection::CallTo(const std::string& Host, const std::string& Port,
                                                    const void* Data, int32_t Size, const TGUID* GUID) {
    return TransmitMessage(Host, Port, Data, Size, TSendMode::smCall, GUID);
}

std::unique_ptr<TUDPMessage> TUDPConnection::Call(const void* Data, int32_t Size, const TGUID* GUID) {
    return TransmitMessage(host_, port_, Data, Size, TSendMode::smCall, GUID);
}

std::unique_ptr<TUDPMessage> TUDPConnection::TransmitMessage(const std::string& Host, const std::string& Port,
                                                             const void* Data, int32_t Size, TSendMode Mode,
                                                             const TGUID* GUID) {
    // A negative size, or a null buffer with bytes, is refused before anything is held or counted.
    if (Size < 0 || (Size > 0 && !Data)) throw EUDPConnection("UDPConnection: invalid message buffer");
    // Receivers drop anything larger, so it could never be delivered.
    if (Size > udp::MaxMessageSize)
        throw EUDPConnection("UDPConnection: a message of " + std::to_string(Size) +
                             " bytes is larger than " + std::to_string(udp::MaxMessageSize) +
                             " bytes and cannot be sent");
    if (!active_) throw EUDPConnection("UDPConnection: the connection is not running");
    // A given GUID lets replies and retries reuse a message's identity; otherwise a fresh one is
    // made.
    const TGUID guid = GUID ? *GUID : plat::NewGuid();
    ++MsgsSent;
    const auto* bytes = static_cast<const uint8_t*>(Data);

    TWaitingMsgHolder* holder = nullptr;
    plat::MonotonicClock::time_point callStart{};
    // Confirmed and call messages are held with a copy of their bytes, so the retry pass can
    // resend them after the caller's buffer is gone.
    if (Mode != TSendMode::smSend) {
        auto h = std::make_unique<TWaitingMsgHolder>();
        h->GUID = guid;
        h->TotalSize = Size;
        h->Created = udp::LocalNow();
        h->PeerHost = Host;
        h->PeerPort = Port;
        if (Size > 0) h->Data.assign(bytes, bytes + Size);
        h->Kind = Mode;
        h->CreatedTick = clock_.Now();
        std::lock_guard lock(waitingMutex_);
        // Refused once EndCalls has run, so nothing new is held during a stop.
        if (stopping_) throw EUDPConnection("UDPConnection: the connection is not running");
        // Two held messages with one GUID could not be told apart when a reply comes, so the
        // second is refused.
        if (waiting_.count(guid))
            throw EUDPConnection("UDPConnection: a message with this GUID is already waiting");
        holder = h.get();
        // A call's time-out runs from here, when it is held, not from whenever
        // its thread gets round to waiting.
        callStart = h->CreatedTick;
        waiting_.emplace(guid, std::move(h));
        // Counted under the same lock as stopping_, so Stop's wait for zero cannot miss this call.
        if (Mode == TSendMode::smCall) ++activeCalls_;
    }

    // Sent outside any lock; a send error is only logged inside SendPackets.
    SendPackets(Host, Port, guid, bytes, Size);

    std::unique_ptr<TUDPMessage> reply;
    if (Mode == TSendMode::smCall) {
        std::unique_ptr<TWaitingMsgHolder> done;
        // The holder stays in Waiting until this thread takes it out, so it
        // can be watched without the lock for a moment before sleeping.
        const auto spinEnd = std::chrono::steady_clock::now() + timings_.CallSpin;
        // The spin uses real time, not the injected clock, and reads only Answered; Settled is
        // read under the lock below.
        while (!holder->Answered.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < spinEnd)
            CpuRelax();
        {
            std::unique_lock lock(waitingMutex_);
            while (!holder->Settled && !stopping_) {
                // With defaults the time-out is 100000 ms, so 30000 ms after callStart 70000 ms
                // are left. Each wait is still cut to 20 ms, so a test clock that is moved is
                // noticed soon.
                const auto left = timings_.CallTimeout - clock_.Since(callStart);
                if (left <= left.zero()) break;
                waitingCv_.wait_for(lock,
                                    std::min<plat::MonotonicClock::duration>(left, timings_.ClockPollSlice));
            }
            // Taken out under the same lock a reply is set under: a reply that
            // comes from now on finds no holder and is delivered as a message.
            auto it = waiting_.find(guid);
            // The pointer comparison checks that the entry is still this call's holder before
            // taking it out.
            if (it != waiting_.end() && it->second.get() == holder) {
                done = std::move(it->second);
                waiting_.erase(it);
            }
            // A call ended by time-out, by a stop or by running out of retries has no Reply, so
            // the caller gets null.
            if (done) reply = std::move(done->Reply);
            --activeCalls_;
            // Wakes Stop, which waits for the last call to leave.
            if (activeCalls_ == 0) waitingCv_.notify_all();
        }
    }
    Log("UDPConnector: sent message");
    return reply;
}

void TUDPConnection::SendPackets(const std::string& host, const std::string& port, const TGUID& guid,
                                 const uint8_t* data, int32_t size) {
    // One stack buffer, reused for every chunk.
    uint8_t packet[udp::MaxDatagram];
    udp::TPacketHeader header;
    header.GUID = guid;
    header.TotalSize = size;
    // A failing chunk ends this send, the rest are not sent, and nothing is thrown to the caller.
    try {
        // With a chunk size of C, a message of 2.5 C bytes goes out as packets starting at 0, C
        // and 2 C, the last carrying 0.5 C bytes; a message of 0 bytes sends no packet.
        for (int32_t start = 0; start < size; start += static_cast<int32_t>(udp::ChunkSize)) {
            header.Start = start;
            header.Size = std::min<int32_t>(static_cast<int32_t>(udp::ChunkSize), size - start);
            udp::WritePacketHeader(packet, header);
            std::memcpy(packet + udp::HeaderSize, data + start, static_cast<size_t>(header.Size));
            // Zeroed so no bytes from the previous chunk go out in the trailer.
            std::memset(packet + udp::HeaderSize + header.Size, 0, udp::TrailerSize);
            if (LogActive())
                LogFmt("Sending Packet: To=%s/%s, GUID=%s totalSize=%d start=%d size=%d", host, port,
                       plat::GuidToString(guid), size, start, header.Size);
            SendDatagram(host, port,
                         std::span<const uint8_t>(packet, udp::HeaderSize + header.Size + udp::TrailerSize));
            ++PacketsSent;
            BytesSent += header.Size;
        }
    } catch (const std::exception& e) {
        // A held message goes out again with the retry pass.
        LogFmt("UDPConnector: sending to %s/%s failed: %s", host, port, e.what());
    }
}

plat::TInetAddress TUDPConnection::Resolve(const std::string& host, const std::string& port) {
    // Applies only to the configured host and port of a direct client; every other target is
    // resolved on each send.
    if (defaultPeer_ && host == host_ && port == port_) return *defaultPeer_;
    return plat::ResolveHost(host, plat::ParsePort(port));
}

void TUDPConnection::SendDatagram(const std::string& host, const std::string& port,
                                  std::span<const uint8_t> datagram) {
    // Shared, so many threads may send at once, while activation and CloseSockets take the lock
    // exclusively.
    std::shared_lock lock(socketMutex_);
    if (!active_) throw EUDPConnection("UDPConnection: the connection is not running");
    if (client_ && UseSocks && SocksVersion == 5) {
        // Through SOCKS 5, each datagram is prefixed with a header naming the real target and is
        // sent to the relay.
        std::vector<uint8_t> framed = plat::BuildSocksUdpHeader(host, plat::ParsePort(port));
        framed.insert(framed.end(), datagram.begin(), datagram.end());
        client_->SendBuffer(*proxyPeer_, framed);
    } else if (client_ && UseSocks) {
        // Through SOCKS 4, the datagram goes to the proxy unchanged.
        client_->SendBuffer(*proxyPeer_, datagram);
    } else if (client_) {
        client_->SendBuffer(Resolve(host, port), datagram);
    } else if (server_) {
        server_->SendBuffer(Resolve(host, port), datagram);
    } else {
        throw EUDPConnection("UDPConnection: the connection is not running");
    }
}

// ---- reaping and retrying

void TUDPConnection::ReapMessages() {
    // Reaped messages are moved here and freed when the method returns, after the lock is
    // released.
    std::vector<std::unique_ptr<TUDPMessage>> dropped;
    {
        std::lock_guard lock(incomingMutex_);
        const auto now = clock_.Now();
        for (auto it = incoming_.begin(); it != incoming_.end();) {
            // With defaults, a partial message created 10001 ms ago is dropped, and one created
            // 10000 ms ago stays until a later pass.
            if (now - it->second->CreatedTick > timings_.ReapAge) {
                // Its bytes leave the running total, so new messages can be accepted again.
                incomingBytes_ -= it->second->Data.size();
                dropped.push_back(std::move(it->second));
                it = incoming_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void TUDPConnection::RetryMessages() {
    // A snapshot of one resend, taken under the lock so sending needs none.
    struct Resend {
        TGUID GUID;
        std::string Host, Port;
        std::vector<uint8_t> Data;
    };
    std::vector<Resend> resends;
    std::vector<std::unique_ptr<TWaitingMsgHolder>> failed;
    {
        // Decided in one step under the lock; sending and the failure hook
        // run after it, so they neither block other threads nor disturb it.
        std::lock_guard lock(waitingMutex_);
        const auto now = clock_.Now();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            TWaitingMsgHolder& h = *it->second;
            // Settled calls are left for their callers to remove; every other holder waits until
            // it is older than RetryTimeout.
            if (h.Settled || now - h.CreatedTick <= timings_.RetryTimeout) {
                ++it;
                continue;
            }
            if (h.RetryCount < timings_.MaxRetries) {
                if (LogActive())
                    LogFmt("Retrying a message. GUID=%s retry#=%d", plat::GuidToString(h.GUID), h.RetryCount);
                // The age restarts, so retries come a full RetryTimeout apart. With defaults that
                // is 45000 ms, so a call, which gives up at 100000 ms, is resent at most twice. A
                // confirmed send fails after its tenth retry, about 495 s after it was first sent
                // plus pass delays.
                h.CreatedTick = now;
                h.Created = udp::LocalNow();
                ++h.RetryCount;
                resends.push_back({h.GUID, h.PeerHost, h.PeerPort, h.Data});
                ++it;
            } else if (h.Kind == TSendMode::smConfirmed) {
                failed.push_back(std::move(it->second));
                it = waiting_.erase(it);
            } else {
                if (LogActive()) LogFmt("Failing a CALL message. GUID=%s", plat::GuidToString(h.GUID));
                // A call that ran out of retries is settled with no reply and woken; its caller
                // then removes it.
                h.Settled = true;
                h.Answered.store(true, std::memory_order_release);
                waitingCv_.notify_all();
                ++it;
            }
        }
    }
    for (size_t i = 0; i < resends.size(); ++i) {
        const Resend& r = resends[i];
        try {
            // Resent as a plain send with the same GUID, so no second holder is made and a late
            // reply still matches the held one.
            TransmitMessage(r.Host, r.Port, r.Data.data(), static_cast<int32_t>(r.Data.size()),
                            TSendMode::smSend, &r.GUID);
        } catch (const std::exception& e) {
            LogFmt("UDPConnector: re-send failed: %s", e.what());
        }
        // No pause after the last resend.
        if (i + 1 < resends.size()) PaceRetry();
    }
    for (auto& h : failed) {
        try {
            if (LogActive()) LogFmt("Failing a  CONFIRM message. GUID=%s", plat::GuidToString(h->GUID));
            OnMessageFailed(std::move(h));
        } catch (...) {
        }
    }
}

void TUDPConnection::PaceRetry() {
    // A zero or negative pacing turns the pause off.
    if (timings_.RetryPacing.count() <= 0) return;
    // On the connection thread of a client the pause is spent receiving, so a
    // long run of re-sends does not leave arriving datagrams unread.
    if (thread_ && thread_->ThreadID() == std::this_thread::get_id()) {
        if (mode_ == 1)
            ReceiveOnce(ToMs(timings_.RetryPacing));
        else
            thread_->Pause(static_cast<uint32_t>(ToMs(timings_.RetryPacing)));
        return;
    }
    // Any other thread simply sleeps.
    std::this_thread::sleep_for(timings_.RetryPacing);
}

int32_t TUDPConnection::WaitingCount() const {
    // Counts held confirmed and call messages alike.
    std::lock_guard lock(waitingMutex_);
    return static_cast<int32_t>(waiting_.size());
}

bool TUDPConnection::Withdraw(const TGUID& GUID) {
    // Declared before the lock, so the holder is freed after the lock is released.
    std::unique_ptr<TWaitingMsgHolder> gone;
    std::lock_guard lock(waitingMutex_);
    auto it = waiting_.find(GUID);
    // A call has its caller waiting on it; only the call may end it.
    if (it == waiting_.end() || it->second->Kind != TSendMode::smConfirmed) return false;
    gone = std::move(it->second);
    waiting_.erase(it);
    return true;
}

std::vector<std::unique_ptr<TWaitingMsgHolder>> TUDPConnection::TakeWaiting(
    const std::function<bool(const TWaitingMsgHolder&)>& Which) {
    std::vector<std::unique_ptr<TWaitingMsgHolder>> taken;
    std::lock_guard lock(waitingMutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // Only confirmed holders are offered to Which, and it runs while waitingMutex_ is held;
        // calls stay with their callers.
        if (it->second->Kind == TSendMode::smConfirmed && Which(*it->second)) {
            taken.push_back(std::move(it->second));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

int32_t TUDPConnection::IncomingCount() const {
    // Counts messages still being reassembled.
    std::lock_guard lock(incomingMutex_);
    return static_cast<int32_t>(incoming_.size());
}
