#pragma once
// A small POSIX sockets layer: IPv4 addresses and name resolution, UDP and TCP
// sockets with time-outs, and the socket components the system is written
// against (`TIdUDPClient`, `TIdUDPServer`, `TIdTCPClient`, `TIdTCPServer`).
//
// Every socket is owned by an object and closed on every path; descriptors are
// created close-on-exec; interrupted system calls are resumed with the time
// that is left. Time-outs are in milliseconds; kInfinite waits without limit.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Exception.h"
#include "platform/Thread.h"

namespace plat {

TQ_EXCEPTION(ESocketError, Exception);
// A wait on a socket ran out of time.
TQ_EXCEPTION(ESocketTimeout, ESocketError);
// The peer closed the connection before the bytes asked for arrived.
TQ_EXCEPTION(EConnectionClosed, ESocketError);
// A host name or address text that cannot be turned into an address.
TQ_EXCEPTION(EResolveError, ESocketError);

inline constexpr int kInfinite = -1;

// An IPv4 address and port.
struct TInetAddress {
    uint32_t Address = 0;  // network byte order
    uint16_t Port = 0;     // host byte order

    // Dotted text of the address ("127.0.0.1").
    std::string HostText() const;
    // "host:port", for messages.
    std::string ToString() const;
    // 0.0.0.0: "any address" / "the same host as the one that said so".
    bool IsAny() const { return Address == 0; }

    sockaddr_in ToSockaddr() const;
    static TInetAddress FromSockaddr(const sockaddr_in& address);
    static TInetAddress Loopback(uint16_t port);

    bool operator==(const TInetAddress&) const = default;
};

// The 4 address bytes of a strictly dotted IPv4 text, or nothing.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text);
// The 16 address bytes of an IPv6 text, or nothing.
std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view text);
// The address of a host (dotted text or a name, resolved to IPv4); raises
// EResolveError.
TInetAddress ResolveHost(const std::string& host, uint16_t port);
// The local address this machine would send from to reach the peer (no
// datagram is sent); raises ESocketError when there is no route.
TInetAddress LocalAddressTowards(const TInetAddress& peer);
// A port given as decimal text (0 to 65535); raises ESocketError.
uint16_t ParsePort(std::string_view text);

// A wake-up another thread can give to a socket wait: the wait it ends (or the
// next one, when nobody waits yet) returns as if it had timed out.
class WakeEvent {
public:
    WakeEvent();
    void Signal();
    // Consumes a pending wake-up.
    void Clear();
    int Handle() const { return fd_.Get(); }

private:
    Descriptor fd_;
};

// One received datagram.
struct TDatagramInfo {
    size_t Length = 0;       // the datagram's full length
    bool Truncated = false;  // it did not fit the buffer (only the first bytes are there)
    TInetAddress Peer;
};

// An IPv4 UDP socket, never connected: it can send to any peer.
class TUDPSocket {
public:
    TUDPSocket();

    // Binds to a local port (0: an ephemeral one) on the given local address
    // (empty: every address).
    void Bind(uint16_t port, const std::string& host = {});
    TInetAddress LocalAddress() const;
    uint16_t LocalPort() const { return LocalAddress().Port; }

    // Sends one datagram; raises ESocketError when the system refuses it.
    void SendTo(const TInetAddress& to, std::span<const uint8_t> data);
    // Waits up to the time-out for one datagram; nothing on time-out or wake-up.
    std::optional<TDatagramInfo> ReceiveFrom(std::span<uint8_t> buffer, int timeoutMs);
    // Ends a waiting ReceiveFrom (or the next one) early.
    void Interrupt() { wake_.Signal(); }

    void SetReceiveBufferSize(int bytes);
    int Handle() const { return fd_.Get(); }

private:
    Descriptor fd_;
    WakeEvent wake_;
};

}  // namespace plat

// A UDP socket aimed at one peer and polled with a time-out. Sending may
// happen on several threads while one thread receives.
class TIdUDPClient {
public:
    TIdUDPClient() = default;
    TIdUDPClient(std::string host, uint16_t port) : Host(std::move(host)), Port(port) {}

    std::string Host;           // the peer
    uint16_t Port = 0;          // the peer's port
    uint16_t BoundPort = 0;     // local port; 0 takes an ephemeral one
    int ReceiveBufferSize = 0;  // bytes of the system's receive buffer; 0 keeps its default

    // Resolves the peer and opens the socket; raises ESocketError /
    // EResolveError. Call before the client is shared between threads.
    void Open();
    bool Active() const { return socket_ != nullptr; }
    // Closes the socket; only once no other thread uses the client.
    void Close() { socket_.reset(); }

    void SendBuffer(std::span<const uint8_t> data);
    // To another peer from the same socket (a relay sees one source).
    void SendBuffer(const plat::TInetAddress& to, std::span<const uint8_t> data);
    // One datagram within the time-out, from whatever peer; nothing on
    // time-out or Interrupt.
    std::optional<plat::TDatagramInfo> ReceiveBuffer(std::span<uint8_t> buffer, int timeoutMs);
    void Interrupt();

    plat::TInetAddress PeerAddress() const { return peer_; }
    plat::TInetAddress LocalAddress() const;

private:
    plat::TUDPSocket& Socket() const;

    std::unique_ptr<plat::TUDPSocket> socket_;
    plat::TInetAddress peer_;
};

// A listening UDP socket whose datagrams arrive on a listener thread, which
// calls OnUDPRead for each. Stopping ends and joins the listener thread.
class TIdUDPServer {
public:
    // The datagram's bytes (valid during the call only) and its sender.
    using TUDPReadEvent = std::function<void(std::span<const uint8_t> data, const plat::TInetAddress& peer)>;

    TIdUDPServer();
    TIdUDPServer(const TIdUDPServer&) = delete;
    TIdUDPServer& operator=(const TIdUDPServer&) = delete;
    ~TIdUDPServer();

    uint16_t DefaultPort = 0;  // 0 takes an ephemeral port
    std::string BindHost;      // empty: every local address
    // Largest datagram handed on; a longer one is dropped.
    size_t BufferSize = 65536;
    int ReceiveBufferSize = 0;  // bytes of the system's receive buffer; 0 keeps its default
    // Set before Start; it must not call Stop. An exception it raises is
    // swallowed: the datagram is lost and the listener goes on.
    TUDPReadEvent OnUDPRead;

    // Binds and starts the listener thread; raises ESocketError when the port
    // cannot be bound (nothing runs then).
    void Start();
    // Ends and joins the listener thread. The socket stays open (threads that
    // still send do no harm) until the server is destroyed or started again.
    // Idempotent; must not be called from OnUDPRead.
    void Stop();
    bool Active() const { return listener_ != nullptr; }

    // The bound local port (valid after Start).
    uint16_t Port() const;
    // Sends from the listening socket (also after Stop).
    void SendBuffer(const plat::TInetAddress& to, std::span<const uint8_t> data);

    // Datagrams dropped because they did not fit BufferSize.
    uint64_t DroppedDatagrams() const { return dropped_.load(std::memory_order_relaxed); }

private:
    class TListenerThread;
    void Listen(TThread& thread);

    std::mutex mutex_;  // Start/Stop
    std::unique_ptr<plat::TUDPSocket> socket_;
    plat::ThreadPtr<TListenerThread> listener_;
    std::atomic<uint64_t> dropped_{0};
};

// A connected TCP stream: lines and exact byte counts, each wait bounded by
// the time-outs below. Reads and writes belong to one thread at a time;
// Interrupt may come from any thread and makes every wait (now and later)
// fail, which is how owners end a connection that blocks in a read.
class TIdTCPConnection {
public:
    TIdTCPConnection();
    explicit TIdTCPConnection(plat::Descriptor connected);
    TIdTCPConnection(const TIdTCPConnection&) = delete;
    TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;
    virtual ~TIdTCPConnection();

    int ReadTimeout = 30000;   // ms for each wait for incoming bytes
    int WriteTimeout = 30000;  // ms for each wait for room to send

    bool Connected() const { return fd_.Valid(); }
    // Without waiting: the peer has closed its side (or reset the connection)
    // and nothing unread is left before that end.
    bool PeerHasClosed();
    // Ends the connection the orderly way: the peer reads to the end of the stream.
    void Disconnect();
    // Ends it with a reset instead (SO_LINGER 0, then close), dropping whatever
    // was not sent or read yet: the peer's reads and writes fail with
    // "Connection reset by the peer", an end it can tell from Disconnect's.
    void Abort();
    void Interrupt();
    // Interrupt without a word to the peer (Interrupt shuts the socket down,
    // which the peer reads as an orderly end): the owner ends the connection
    // afterwards, with Disconnect or Abort.
    void InterruptQuietly();

    enum class TPeerEnd { Closed, Reset, TimedOut };
    // Waits for the peer to end the connection, dropping whatever it sends
    // meanwhile: Closed for an orderly end, Reset, or TimedOut once timeoutMs
    // have passed since the peer last took bytes written to it. Raises when
    // interrupted, like every wait.
    TPeerEnd AwaitPeerEnd(int timeoutMs);

    void Write(std::string_view text);
    // The text and CR LF.
    void WriteLn(std::string_view line);
    void WriteBuffer(std::span<const uint8_t> data);

    // One line ending in LF (a CR before it is dropped), without its end.
    // Raises ESocketError when no LF comes within maxLength characters,
    // EConnectionClosed when the stream ends first, ESocketTimeout.
    std::string ReadLn(size_t maxLength = 1024);
    // Exactly data.size() bytes.
    void ReadBuffer(std::span<uint8_t> data);
    // What is there, at least one byte; 0 only when the peer closed.
    size_t ReadSome(std::span<uint8_t> data);

    plat::TInetAddress PeerAddress() const;
    plat::TInetAddress LocalAddress() const;

protected:
    // Takes a socket whose connect has completed.
    void Attach(plat::Descriptor connected);
    // Waits for the socket; raises on time-out or interruption.
    void Await(short events, int timeoutMs, const char* what);
    int Handle() const;
    bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    size_t Receive(std::span<uint8_t> into);
    size_t Fill(size_t atLeast);
    // Bytes written that the peer has not taken yet.
    int UnsentBytes() const;

    plat::Descriptor fd_;
    mutable std::mutex fdMutex_;  // Interrupt against Disconnect/Attach
    plat::WakeEvent wake_;
    std::atomic<bool> interrupted_{false};
    std::vector<uint8_t> input_;  // bytes received but not yet read
    size_t inputStart_ = 0;
};

// A TCP connection that connects itself to Host:Port.
class TIdTCPClient : public TIdTCPConnection {
public:
    TIdTCPClient() = default;
    TIdTCPClient(std::string host, uint16_t port) : Host(std::move(host)), Port(port) {}

    std::string Host;
    uint16_t Port = 0;
    int ConnectTimeout = 30000;  // ms

    // Raises EResolveError, ESocketTimeout or ESocketError (refused, ...).
    void Connect();
};

// Listens on a port (or any port) and runs OnExecute for each connection on a
// thread of its own; the connection is closed when the handler returns.
class TIdTCPServer {
public:
    // Runs on the connection's thread. An exception it raises ends that
    // connection only.
    using TExecuteEvent = std::function<void(TIdTCPConnection& connection)>;

    TIdTCPServer();
    TIdTCPServer(const TIdTCPServer&) = delete;
    TIdTCPServer& operator=(const TIdTCPServer&) = delete;
    ~TIdTCPServer();

    uint16_t DefaultPort = 0;  // 0 takes any free port
    std::string BindHost;      // empty: every local address
    // Connections served at once; further ones are closed at once.
    size_t MaxConnections = 16;
    int ReadTimeout = 30000;  // given to each connection
    int WriteTimeout = 30000;
    TExecuteEvent OnExecute;  // set before Start

    // Binds, listens and starts accepting; raises ESocketError (nothing runs).
    void Start();
    // Stops accepting, interrupts every connection and joins every thread.
    // Idempotent; must not be called from OnExecute.
    void Stop();
    bool Active() const { return acceptor_ != nullptr; }
    // The bound port (valid after Start).
    uint16_t Port() const;
    // Connections whose handler is running.
    size_t ConnectionCount();

private:
    class TAcceptThread;
    class TConnectionThread;
    void Accept(TThread& thread);
    void ReapFinished();

    std::mutex mutex_;  // Start/Stop
    plat::Descriptor listener_;
    uint16_t port_ = 0;
    plat::WakeEvent wake_;
    plat::ThreadPtr<TAcceptThread> acceptor_;
    std::mutex connectionsMutex_;
    std::list<plat::ThreadPtr<TConnectionThread>> connections_;
};
