#pragma once
// The reliable UDP connection: a thread that owns the UDP socket, splits
// outgoing messages into packets, reassembles arriving ones, holds confirmed
// messages until the peer's message with the same GUID arrives, re-sends
// them, lets a caller wait for the reply to its message (a call), drops
// incomplete messages, and can reach the server through a SOCKS 5 UDP
// association or a SOCKS 4 proxy that relays datagrams by a fixed mapping.
//
// Hooks run on the connection's threads. A class that overrides a hook calls
// Stop() in its own destructor, so that no thread reaches an object that is
// being destroyed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/Timings.h"
#include "messaging/UDPMessage.h"
#include "platform/Exception.h"
#include "platform/Sockets.h"
#include "platform/Socks.h"
#include "platform/Thread.h"

TQ_EXCEPTION(EUDPConnection, Exception);

enum class TSendMode : uint8_t { smSend = 0, smConfirmed = 1, smCall = 2 };

enum TConnectionState : uint8_t { csCreated = 0, csBusy = 1, csIdle = 2, csStopping = 3, csStopped = 5 };

// An outgoing message kept for its confirmation or its reply.
class TWaitingMsgHolder : public TUDPMessage {
    TQ_CLASS(TWaitingMsgHolder, TUDPMessage)
public:
    TSendMode Kind = TSendMode::smConfirmed;
    // Calls: the message that answered (the holder keeps it until its caller
    // takes it), and whether the call is settled: answered, given up after its
    // re-sends, or ended by the connection stopping.
    std::unique_ptr<TUDPMessage> Reply;
    bool Settled = false;
    // Settled, readable without the lock.
    std::atomic<bool> Answered{false};
};

struct TGuidHash {
    size_t operator()(const TGUID& g) const noexcept;
};

class TUDPConnection {
public:
    // Mode 1: a client that talks to the server Host:Port. Any other mode: a
    // listener on local port Port ("0" takes a free one, see LocalPort) of the
    // local address Host (empty: every address).
    TUDPConnection(uint8_t Mode, std::string Port, std::string Host, TMessagingTimings Timings = {});
    TUDPConnection(const TUDPConnection&) = delete;
    TUDPConnection& operator=(const TUDPConnection&) = delete;
    virtual ~TUDPConnection();

    // SOCKS settings; set them before Start. Only a client goes through the proxy.
    bool UseSocks = false;
    std::string SocksHost;
    int32_t SocksVersion = 5;
    std::string SocksPort = "1080";
    std::string SocksUser;
    std::string SocksPassword;
    bool SocksAuth = false;

    // Starts the connection thread; with Wait, returns once the socket is
    // active or its activation failed (see ActivationError).
    virtual void Start(bool Wait);
    // Asks the thread to end, interrupting the proxy exchange and the wait
    // for a datagram; asked before Start, the activation fails at once.
    void Terminate();
    void WaitFor();
    // Ends the thread, wakes every waiting call (it returns no reply) and
    // waits until the callers have left. Idempotent.
    virtual void Stop();

    // Sending. Size above 20480 raises EUDPConnection before anything is sent
    // or held; so does sending while the socket is not active. A GUID of
    // nullptr means a new one. Mode smCall returns the reply (or nothing).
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
    std::unique_ptr<TUDPMessage> TransmitMessage(const std::string& Host, const std::string& Port,
                                                 const void* Data, int32_t Size, TSendMode Mode,
                                                 const TGUID* GUID);

    // One datagram as it came off the socket (relay header and all).
    void PacketArrived(std::span<const uint8_t> Datagram, const std::string& PeerHost,
                       const std::string& PeerPort);

    // The reap pass (incomplete messages older than the reap age) and the
    // retry pass (re-sends, failed confirmations, calls given up). The
    // connection thread runs both every pass interval.
    void ReapMessages();
    void RetryMessages();

    int32_t WaitingCount() const;
    int32_t IncomingCount() const;
    // Gives up a confirmed message that still waits for its confirmation: it
    // is neither sent again nor failed. False when none waits under the GUID.
    bool Withdraw(const TGUID& GUID);
    // Takes back every confirmed message still waiting that Which picks (it
    // runs under the lock that guards the waiting messages: it must be quick
    // and take no lock), for the caller to send again or drop.
    std::vector<std::unique_ptr<TWaitingMsgHolder>> TakeWaiting(
        const std::function<bool(const TWaitingMsgHolder&)>& Which);

    // Statistics.
    std::atomic<int64_t> MsgsSent{0};
    std::atomic<int64_t> MsgsReceived{0};
    std::atomic<int64_t> PacketsSent{0};
    std::atomic<int64_t> PacketsReceived{0};
    std::atomic<int64_t> BytesReceived{0};   // datagram lengths
    std::atomic<int64_t> BytesSent{0};       // data bytes
    std::atomic<int64_t> PacketsDropped{0};  // rejected or not taken
    std::atomic<int64_t> Passes{0};          // reap and retry passes run

    TConnectionState State() const { return static_cast<TConnectionState>(state_.load()); }
    // The socket is open and the loop runs.
    bool Active() const { return active_.load(); }
    // Why activation failed (the SOCKS proxy refused, the port could not be
    // bound, ...) or the association was lost; empty when neither happened.
    std::string ActivationError() const;
    // The local UDP port (after a successful Start).
    uint16_t LocalPort() const;

    uint8_t Mode() const { return mode_; }
    const std::string& Host() const { return host_; }
    const std::string& Port() const { return port_; }
    // The SOCKS 5 relay that the association gave (after Start).
    std::string RelayHost;
    int32_t RelayPort = 0;

    const TMessagingTimings& Timings() const { return timings_; }

protected:
    // Every complete message that is not a call's reply; the base drops it.
    virtual void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg);
    // A confirmed message whose re-sends ran out; the base drops it.
    virtual void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder);
    // Activation failed, or later the SOCKS proxy ended the association; the
    // base logs it. Runs on the connection thread, which then stops.
    virtual void OnActivationFailed(const std::string& Reason);
    // The socket is active (the peer's name has been looked up); runs once on
    // the connection thread, after a waiting Start has been released and
    // before the first receive. The base does nothing.
    virtual void OnActivated() {}

    // The connection thread's work.
    virtual void Execute();
    // Wakes every waiting call (it returns no reply); new calls are refused.
    void EndCalls();

private:
    class TConnectionThread;

    void Activate();
    void Socks5Associate();
    void CloseSockets();
    bool ReceiveOnce(int timeoutMs);
    bool AssociationLost();
    void HandleDatagram(std::span<const uint8_t> datagram, const plat::TInetAddress& from);
    void AssemblePacket(std::span<const uint8_t> payload, const std::string& host, const std::string& port);
    void MessageComplete(std::unique_ptr<TUDPMessage> msg);
    void SendPackets(const std::string& host, const std::string& port, const TGUID& guid, const uint8_t* data,
                     int32_t size);
    void SendDatagram(const std::string& host, const std::string& port, std::span<const uint8_t> datagram);
    plat::TInetAddress Resolve(const std::string& host, const std::string& port);
    void PaceRetry();
    void DeliverGuarded(std::unique_ptr<TUDPMessage> msg);

    const uint8_t mode_;
    const std::string port_;
    const std::string host_;
    const TMessagingTimings timings_;
    plat::MonotonicClock& clock_;

    std::atomic<uint8_t> state_{csCreated};
    std::atomic<bool> active_{false};

    // Incoming: messages being reassembled, by GUID.
    mutable std::mutex incomingMutex_;
    std::unordered_map<TGUID, std::unique_ptr<TUDPMessage>, TGuidHash> incoming_;
    size_t incomingBytes_ = 0;

    // Waiting: holders awaiting confirmation or reply, by GUID. Calls wait on
    // waitingCv_ under waitingMutex_, so a reply, a time-out and the caller's
    // extraction are one step each.
    mutable std::mutex waitingMutex_;
    std::condition_variable waitingCv_;
    std::unordered_map<TGUID, std::unique_ptr<TWaitingMsgHolder>, TGuidHash> waiting_;
    int activeCalls_ = 0;
    bool stopping_ = false;

    // The sockets: made and freed by the connection thread (exclusive),
    // used by every sending thread (shared).
    mutable std::shared_mutex socketMutex_;
    std::unique_ptr<TIdUDPClient> client_;
    std::unique_ptr<TIdUDPServer> server_;
    std::unique_ptr<plat::TSocks5Client> socks_;
    std::optional<plat::TInetAddress> defaultPeer_;
    std::optional<plat::TInetAddress> proxyPeer_;  // the relay (SOCKS 5) or the proxy (SOCKS 4)

    mutable std::mutex startMutex_;
    std::condition_variable startCv_;
    bool startDone_ = false;
    std::string activationError_;

    std::vector<uint8_t> receiveBuffer_;
    plat::MonotonicClock::time_point lastPass_{};
    plat::ThreadPtr<TConnectionThread> thread_;
    bool terminateEarly_ = false;  // Terminate came before Start
    std::mutex lifeMutex_;  // Start/Stop
};
