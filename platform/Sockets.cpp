/*
 * Wraps the system's IPv4 sockets for UDP and TCP. Every wait goes through WaitFor, which polls
 * the socket together with an eventfd wake descriptor; Interrupt signals that descriptor so
 * blocked calls end without closing the socket. The UDP server and the TCP server each own a
 * worker thread whose termination hook signals the wake descriptor. TCP connections keep their own
 * input buffer, addressed by inputStart_, that ReadLn, ReadBuffer and ReadSome share. The TCP
 * server runs one thread per accepted connection and reaps the finished ones on each accept.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/MonotonicClock.h"

namespace plat {

namespace {

std::string ErrorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// errno is read when this is called, so it must come right after the failing call, before anything
// else can change errno.
[[noreturn]] void RaiseErrno(const std::string& what) {
    throw ESocketError(ErrorText(what, errno));
}

using SteadyTime = std::chrono::steady_clock::time_point;

// A negative time-out means no deadline, and poll then waits forever. Zero gives a deadline of
// now, so the wait returns at once.
std::optional<SteadyTime> Deadline(int timeoutMs) {
    if (timeoutMs < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int RemainingMs(const std::optional<SteadyTime>& deadline) {
    if (!deadline) return -1;
    // Rounding up keeps poll from returning before the deadline: 0.3 ms left becomes 1, not 0. The
    // result is clamped because poll takes an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left.count());
}

// The outcome of waiting for a descriptor.
enum class WaitResult { Ready, TimedOut, Woken };

// Waits until fd is ready for `events`, the deadline passes, or the wake
// descriptor (if any) fires; resumes after signals with the time left.
WaitResult WaitFor(int fd, short events, const std::optional<SteadyTime>& deadline, int wakeFd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // With no wake descriptor only the first entry is passed to poll.
        int n = poll(fds, wakeFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("poll");
        }
        // poll returns 0 only when the time-out ran out.
        if (n == 0) return WaitResult::TimedOut;
        // The wake is checked before readiness, so an interrupt wins even when data is waiting.
        // Reading the eventfd resets its counter so that later waits do not fire again.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
            return WaitResult::Woken;
        }
        // Error and hang-up flags count as ready, so the following send or receive meets the error
        // itself.
        if (fds[0].revents != 0) return WaitResult::Ready;
    }
}

}  // namespace

// ---- addresses ----

std::string TInetAddress::HostText() const {
    // Address is kept in network byte order and is copied as is. Port is kept in host order and is
    // converted with htons in ToSockaddr.
    in_addr address{Address};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string TInetAddress::ToString() const {
    return HostText() + ":" + std::to_string(Port);
}

sockaddr_in TInetAddress::ToSockaddr() const {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = Address;
    result.sin_port = htons(Port);
    return result;
}

TInetAddress TInetAddress::FromSockaddr(const sockaddr_in& address) {
    return TInetAddress{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

TInetAddress TInetAddress::Loopback(uint16_t port) {
    return TInetAddress{htonl(INADDR_LOOPBACK), port};
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text) {
    // The copy gives inet_pton its NUL-terminated string. An embedded NUL would hide the rest of
    // the text, so such text is rejected.
    std::string copy(text);
    std::array<uint8_t, 4> bytes{};
    if (copy.find('\0') != std::string::npos || inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view text) {
    std::string copy(text);
    std::array<uint8_t, 16> bytes{};
    if (copy.find('\0') != std::string::npos || inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

TInetAddress ResolveHost(const std::string& host, uint16_t port) {
    if (host.empty() || host.find('\0') != std::string::npos)
        throw EResolveError("Cannot resolve host \"" + host + "\"");
    // A dotted literal is used without a lookup. memcpy keeps the bytes in network order, as
    // Address expects.
    if (auto bytes = ParseIPv4(host)) {
        uint32_t address;
        std::memcpy(&address, bytes->data(), 4);
        return TInetAddress{address, port};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // The datagram hint limits the results to one entry per address instead of one per socket
    // type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw EResolveError("Cannot resolve host \"" + host + "\": " + gai_strerror(rc));
    // Owning the list from here frees it on the return below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    TInetAddress result = TInetAddress::FromSockaddr(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
    // getaddrinfo was given no service, so the port it reports is replaced by the requested one.
    result.Port = port;
    return result;
}

TInetAddress LocalAddressTowards(const TInetAddress& peer) {
    Descriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) RaiseErrno("Cannot create UDP socket");
    // Connecting a UDP socket only picks the route and the source address.
    sockaddr_in address = peer.ToSockaddr();
    // A zero port is swapped for a fixed nonzero one before connecting. Only the address part of
    // the result is used, and its port is cleared below.
    if (address.sin_port == 0) address.sin_port = htons(9);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        RaiseErrno("No route to " + peer.HostText());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) RaiseErrno("getsockname");
    TInetAddress result = TInetAddress::FromSockaddr(local);
    result.Port = 0;
    return result;
}

uint16_t ParsePort(std::string_view text) {
    // At most five digits means the value is at most 99999, so the uint32_t cannot overflow before
    // the range check. "080" gives 80, "65536" raises, and signs or spaces raise.
    if (text.empty() || text.size() > 5) throw ESocketError("Invalid port \"" + std::string(text) + "\"");
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw ESocketError("Invalid port \"" + std::string(text) + "\"");
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) throw ESocketError("Invalid port \"" + std::string(text) + "\"");
    return static_cast<uint16_t>(value);
}

// The eventfd counter is non-blocking, so Clear returns at once when nothing was signalled.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.Valid()) RaiseErrno("eventfd");
}

void WakeEvent::Signal() {
    uint64_t one = 1;
    // Adds 1 to the counter, which stays readable until it is read. Errors other than EINTR are
    // ignored.
    while (write(fd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeEvent::Clear() {
    uint64_t count;
    // One read resets the whole counter to zero. The would-block error when it is already zero is
    // ignored.
    while (read(fd_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// ---- UDP ----

TUDPSocket::TUDPSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_.Valid()) RaiseErrno("Cannot create UDP socket");
}

void TUDPSocket::Bind(uint16_t port, const std::string& host) {
    // An empty host leaves address 0, which binds every local interface.
    TInetAddress local{0, port};
    if (!host.empty()) local = ResolveHost(host, port);
    sockaddr_in address = local.ToSockaddr();
    if (bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        RaiseErrno("Cannot bind UDP port " + local.ToString());
}

TInetAddress TUDPSocket::LocalAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        RaiseErrno("getsockname");
    return TInetAddress::FromSockaddr(address);
}

void TUDPSocket::SendTo(const TInetAddress& to, std::span<const uint8_t> data) {
    sockaddr_in address = to.ToSockaddr();
    for (;;) {
        ssize_t sent = sendto(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // A datagram is sent whole or not at all, so there is no partial-send loop as there is for
        // TCP.
        if (sent >= 0) return;
        if (errno == EINTR) continue;
        RaiseErrno("Cannot send to " + to.ToString());
    }
}

std::optional<TDatagramInfo> TUDPSocket::ReceiveFrom(std::span<uint8_t> buffer, int timeoutMs) {
    // Returns nullopt when the time-out passes or the wake descriptor fires; only data produces a
    // result.
    auto deadline = Deadline(timeoutMs);
    for (;;) {
        WaitResult ready = WaitFor(fd_.Get(), POLLIN, deadline, wake_.Handle());
        if (ready != WaitResult::Ready) return std::nullopt;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the result the datagram's real length.
        ssize_t n = recvfrom(fd_.Get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Woken without data, or an ICMP error of an earlier send: wait on.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
            RaiseErrno("Cannot receive a datagram");
        }
        TDatagramInfo info;
        info.Length = static_cast<size_t>(n);
        // A 2000-byte datagram read into a 1500-byte buffer gives Length 2000 and Truncated true.
        // Only 1500 bytes are stored.
        info.Truncated = info.Length > buffer.size();
        info.Peer = TInetAddress::FromSockaddr(from);
        return info;
    }
}

void TUDPSocket::SetReceiveBufferSize(int bytes) {
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) RaiseErrno("SO_RCVBUF");
}

}  // namespace plat

// ---- TIdUDPClient ----

void TIdUDPClient::Open() {
    // The host is resolved first, so a bad name fails before any socket exists. socket_ is
    // assigned only after the bind succeeds, so a failed Open keeps the earlier socket.
    peer_ = plat::ResolveHost(Host, Port);
    auto socket = std::make_unique<plat::TUDPSocket>();
    // The buffer size is set before binding, so it already holds when the first datagrams arrive.
    if (ReceiveBufferSize > 0) socket->SetReceiveBufferSize(ReceiveBufferSize);
    socket->Bind(BoundPort);
    socket_ = std::move(socket);
}

plat::TUDPSocket& TIdUDPClient::Socket() const {
    // Every send, receive and address query goes through here, so using the client before Open
    // raises ESocketError.
    if (!socket_) throw plat::ESocketError("UDP client is not open");
    return *socket_;
}

void TIdUDPClient::SendBuffer(std::span<const uint8_t> data) {
    Socket().SendTo(peer_, data);
}

void TIdUDPClient::SendBuffer(const plat::TInetAddress& to, std::span<const uint8_t> data) {
    Socket().SendTo(to, data);
}

std::optional<plat::TDatagramInfo> TIdUDPClient::ReceiveBuffer(std::span<uint8_t> buffer, int timeoutMs) {
    return Socket().ReceiveFrom(buffer, timeoutMs);
}

void TIdUDPClient::Interrupt() {
    // Before Open there is no socket, so there is nothing to wake.
    if (socket_) socket_->Interrupt();
}

plat::TInetAddress TIdUDPClient::LocalAddress() const {
    return Socket().LocalAddress();
}

// ---- TIdUDPServer ----

class TIdUDPServer::TListenerThread : public TThread {
public:
    explicit TListenerThread(TIdUDPServer& owner) : owner_(owner) {}

protected:
    void Execute() override { owner_.Listen(*this); }
    // Interrupting the socket ends the listener's ReceiveFrom wait, so Listen gets back to its
    // Terminated check.
    void TerminatedSet() override { owner_.socket_->Interrupt(); }

private:
    TIdUDPServer& owner_;
};

TIdUDPServer::TIdUDPServer() = default;

TIdUDPServer::~TIdUDPServer() {
    // Stopping first joins the listener before the socket and handler it uses are destroyed.
    Stop();
}

void TIdUDPServer::Start() {
    std::lock_guard lock(mutex_);
    // Start can run again only after Stop has cleared listener_. A new Start replaces socket_.
    if (listener_) throw plat::ESocketError("UDP server already active");
    auto socket = std::make_unique<plat::TUDPSocket>();
    if (ReceiveBufferSize > 0) socket->SetReceiveBufferSize(ReceiveBufferSize);
    socket->Bind(DefaultPort, BindHost);
    // socket_ is set before the thread starts, because Listen reads it from the first iteration
    // on.
    socket_ = std::move(socket);
    auto listener = plat::MakeThread<TListenerThread>(*this);
    listener->Start();
    listener_ = std::move(listener);
}

void TIdUDPServer::Stop() {
    std::lock_guard lock(mutex_);
    // socket_ stays open after Stop, so Port and SendBuffer keep working until the next Start or
    // destruction.
    listener_.reset();  // terminates (waking the socket wait) and joins
}

uint16_t TIdUDPServer::Port() const {
    if (!socket_) throw plat::ESocketError("UDP server is not active");
    return socket_->LocalPort();
}

void TIdUDPServer::SendBuffer(const plat::TInetAddress& to, std::span<const uint8_t> data) {
    if (!socket_) throw plat::ESocketError("UDP server is not active");
    socket_->SendTo(to, data);
}

void TIdUDPServer::Listen(TThread& thread) {
    // One buffer is reused for every datagram, so the span given to OnUDPRead is valid only during
    // that call.
    std::vector<uint8_t> buffer(BufferSize);
    while (!thread.Terminated()) {
        std::optional<plat::TDatagramInfo> got;
        try {
            got = socket_->ReceiveFrom(buffer, plat::kInfinite);
        } catch (const plat::ESocketError&) {
            // A failing socket would fail again at once; pause instead of spinning.
            plat::Sleep(10);
            continue;
        }
        // No datagram (an interrupt or a stale wake) just leads back to the Terminated check.
        if (!got) continue;
        // The reported length is the datagram's real size, so with BufferSize 1500 a 1600-byte
        // datagram is counted in dropped_ and skipped.
        if (got->Length > BufferSize) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (!OnUDPRead) continue;
        try {
            OnUDPRead(std::span<const uint8_t>(buffer.data(), got->Length), got->Peer);
        } catch (...) {
            // The handler's failure loses this datagram only.
        }
    }
}

// ---- TCP ----

namespace {

// Bytes asked of the system at a time for the connection's own buffer; a read
// of at least this many with nothing buffered goes straight to the caller.
constexpr size_t kReceiveChunk = 16384;

plat::Descriptor NewStreamSocket() {
    // The socket is non-blocking from the start, so connect returns EINPROGRESS and every wait
    // goes through poll with the wake descriptor.
    plat::Descriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        throw plat::ESocketError(std::string("Cannot create TCP socket: ") + std::strerror(errno));
    return fd;
}

void MakeNonBlocking(int fd) {
    // Descriptors passed to Attach may be blocking. The read and write loops depend on EAGAIN to
    // reach Await.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw plat::ESocketError(std::string("fcntl: ") + std::strerror(errno));
}

}  // namespace

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::TIdTCPConnection(plat::Descriptor connected) {
    Attach(std::move(connected));
}

TIdTCPConnection::~TIdTCPConnection() = default;

void TIdTCPConnection::Attach(plat::Descriptor connected) {
    MakeNonBlocking(connected.Get());
    std::lock_guard lock(fdMutex_);
    fd_ = std::move(connected);
    // Input left from an earlier connection must not be read from the new one.
    input_.clear();
    inputStart_ = 0;
    // An Interrupt that came before Attach still takes effect: the fresh socket is shut down at
    // once.
    if (Interrupted()) shutdown(fd_.Get(), SHUT_RDWR);
}

void TIdTCPConnection::Disconnect() {
    std::lock_guard lock(fdMutex_);
    fd_.Close();
    input_.clear();
    inputStart_ = 0;
}

bool TIdTCPConnection::PeerHasClosed() {
    // Unread buffered bytes mean the stream has not ended yet, even if the peer has closed.
    if (!fd_.Valid()) return true;
    if (inputStart_ < input_.size()) return false;
    uint8_t byte;
    for (;;) {
        ssize_t n = recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return false;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        // Would-block means the connection is open but idle. Any other error, such as a reset,
        // counts as closed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

void TIdTCPConnection::Abort() {
    std::lock_guard lock(fdMutex_);
    if (fd_.Valid()) {
        const linger reset{1, 0};
        // A zero linger time makes the close below drop unsent data and send a reset instead of an
        // orderly end.
        setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    fd_.Close();
    input_.clear();
    inputStart_ = 0;
}

void TIdTCPConnection::Interrupt() {
    std::lock_guard lock(fdMutex_);
    // The flag is stored before the wake is signalled, so a woken wait finds it set. It stays set,
    // and every later wait, send and receive raises EConnectionClosed.
    interrupted_.store(true, std::memory_order_release);
    wake_.Signal();
    // shutdown also tells the peer, and it ends any send or receive in progress.
    if (fd_.Valid()) shutdown(fd_.Get(), SHUT_RDWR);
}

void TIdTCPConnection::InterruptQuietly() {
    // Every wait polls the wake-up too: it ends without the socket being touched.
    interrupted_.store(true, std::memory_order_release);
    wake_.Signal();
}

int TIdTCPConnection::Handle() const {
    // After Disconnect or Abort, every operation that needs the socket raises here.
    if (!fd_.Valid()) throw plat::ESocketError("Not connected");
    return fd_.Get();
}

void TIdTCPConnection::Await(short events, int timeoutMs, const char* what) {
    // Checked first, so an interrupt that came earlier does not wait out a full time-out.
    if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
    auto deadline = plat::Deadline(timeoutMs);
    for (;;) {
        switch (plat::WaitFor(Handle(), events, deadline, wake_.Handle())) {
            case plat::WaitResult::Ready:
                return;
            case plat::WaitResult::TimedOut:
                throw plat::ESocketTimeout(std::string("Timed out ") + what);
            case plat::WaitResult::Woken:
                if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
                break;  // a stale wake-up: wait on
        }
    }
}

void TIdTCPConnection::Write(std::string_view text) {
    WriteBuffer(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TIdTCPConnection::WriteLn(std::string_view line) {
    std::string text(line);
    text += "\r\n";
    Write(text);
}

void TIdTCPConnection::WriteBuffer(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
        // Partial sends are continued from done, so all bytes go out or an exception is raised.
        ssize_t n = send(Handle(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait gets the full WriteTimeout again, so WriteTimeout limits one stall rather
            // than the whole send. On a time-out, part of the data may already have been sent.
            Await(POLLOUT, WriteTimeout, "sending");
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            throw plat::EConnectionClosed("Connection closed by the peer");
        throw plat::ESocketError(std::string("Cannot send: ") + std::strerror(errno));
    }
}

// One receive into the bytes given, waiting for data as long as ReadTimeout
// allows; 0 only when the peer closed the stream.
size_t TIdTCPConnection::Receive(std::span<uint8_t> into) {
    for (;;) {
        if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
        // Callers never pass an empty span, because recv would then also return 0 and look like
        // the peer closing.
        ssize_t n = recv(Handle(), into.data(), into.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // As with writing, ReadTimeout restarts for each wait.
            Await(POLLIN, ReadTimeout, "waiting for data");
            continue;
        }
        if (errno == ECONNRESET) throw plat::EConnectionClosed("Connection reset by the peer");
        throw plat::ESocketError(std::string("Cannot receive: ") + std::strerror(errno));
    }
}

// Receives until at least `atLeast` bytes are buffered; returns what is
// buffered, which is less only when the peer closed the stream.
size_t TIdTCPConnection::Fill(size_t atLeast) {
    // When everything has been consumed, the buffer is reset so it does not keep the old bytes.
    if (inputStart_ > 0 && inputStart_ == input_.size()) {
        input_.clear();
        inputStart_ = 0;
    }
    while (input_.size() - inputStart_ < atLeast) {
        uint8_t chunk[kReceiveChunk];
        size_t n = Receive(chunk);
        if (n == 0) break;
        // The consumed prefix is erased only when new data arrives. With 10 bytes buffered,
        // inputStart_ at 4 and atLeast 8, the 6 unread bytes are too few, so a chunk is received,
        // the first 4 bytes are erased and the chunk is appended.
        if (inputStart_ > 0) {
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputStart_));
            inputStart_ = 0;
        }
        input_.insert(input_.end(), chunk, chunk + n);
    }
    return input_.size() - inputStart_;
}

std::string TIdTCPConnection::ReadLn(size_t maxLength) {
    // scanned is relative to inputStart_. Fill keeps the unread bytes at that same relative place
    // when it compacts, so bytes already searched are not searched again.
    size_t scanned = 0;
    for (;;) {
        size_t buffered = input_.size() - inputStart_;
        const uint8_t* begin = input_.data() + inputStart_;
        for (; scanned < buffered; ++scanned) {
            if (begin[scanned] != '\n') continue;
            std::string line(reinterpret_cast<const char*>(begin), scanned);
            // The line and its LF are consumed before the length check, so a line that is too long
            // is dropped, not re-read.
            inputStart_ += scanned + 1;
            // Only one trailing CR is removed, and lines ending in a bare LF are accepted.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > maxLength) throw plat::ESocketError("Line too long");
            return line;
        }
        // maxLength characters, a CR and the LF at most.
        if (buffered > maxLength + 1) throw plat::ESocketError("Line too long");
        // Asks for one more byte than is buffered. If none arrives the peer has closed, and the
        // partial line stays buffered.
        if (Fill(buffered + 1) == buffered)
            throw plat::EConnectionClosed("Connection closed before end of line");
    }
}

void TIdTCPConnection::ReadBuffer(std::span<uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        size_t buffered = input_.size() - inputStart_;
        // Reading 40000 bytes with an empty buffer receives directly until fewer than 16384
        // remain. The rest passes through the buffer, where any surplus stays for later reads.
        if (buffered == 0 && data.size() - done >= kReceiveChunk) {
            // Large reads go straight into the caller's buffer.
            size_t n = Receive(data.subspan(done));
            if (n == 0) throw plat::EConnectionClosed("Connection closed before all data arrived");
            done += n;
            continue;
        }
        if (buffered == 0) {
            buffered = Fill(1);
            if (buffered == 0) throw plat::EConnectionClosed("Connection closed before all data arrived");
        }
        size_t take = std::min(buffered, data.size() - done);
        std::memcpy(data.data() + done, input_.data() + inputStart_, take);
        inputStart_ += take;
        done += take;
    }
}

size_t TIdTCPConnection::ReadSome(std::span<uint8_t> data) {
    if (data.empty()) return 0;
    // Returns what is available after at most one wait. The result is 0 only for an empty span or
    // a closed stream.
    if (inputStart_ == input_.size() && data.size() >= kReceiveChunk) return Receive(data);
    size_t buffered = Fill(1);
    size_t take = std::min(buffered, data.size());
    if (take == 0) return 0;
    std::memcpy(data.data(), input_.data() + inputStart_, take);
    inputStart_ += take;
    return take;
}

int TIdTCPConnection::UnsentBytes() const {
    int queued = 0;
    // The count of bytes still in the socket's send queue. A failed query counts as an empty
    // queue.
    if (ioctl(Handle(), SIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

TIdTCPConnection::TPeerEnd TIdTCPConnection::AwaitPeerEnd(int timeoutMs) {
    // Everything still buffered and everything received below is thrown away; only the end of the
    // stream matters.
    input_.clear();
    inputStart_ = 0;
    // The time runs from the peer's taking the last byte written: a slow
    // link may still be carrying what the socket's buffers held.
    constexpr int kLookAtTheQueueMs = 200;
    auto deadline = plat::Deadline(timeoutMs);
    int unsent = UnsentBytes();
    uint8_t scratch[kReceiveChunk];
    for (;;) {
        if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
        const ssize_t n = recv(Handle(), scratch, sizeof scratch, 0);
        if (n == 0) return TPeerEnd::Closed;
        // Incoming data is drained and ignored until the stream ends, resets or falls quiet.
        if (n > 0 || errno == EINTR) continue;
        if (errno == ECONNRESET) return TPeerEnd::Reset;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw plat::ESocketError(std::string("Cannot receive: ") + std::strerror(errno));
        const auto look = plat::Deadline(kLookAtTheQueueMs);
        // Without a deadline, or with a deadline within the next 200 ms, this is the final wait.
        // Otherwise the wait lasts 200 ms so the send queue can be checked.
        const bool last = !deadline || !look || *deadline <= *look;
        // A wake leads back to the Interrupted check at the top of the loop.
        if (plat::WaitFor(Handle(), POLLIN, last ? deadline : look, wake_.Handle()) !=
            plat::WaitResult::TimedOut)
            continue;
        if (last) return TPeerEnd::TimedOut;
        if (const int now = UnsentBytes(); now < unsent) {
            unsent = now;
            // Each time the queue shrinks, the full time-out restarts. With timeoutMs 1000,
            // TimedOut comes 1000 ms after the queue last got shorter.
            deadline = plat::Deadline(timeoutMs);
        }
    }
}

plat::TInetAddress TIdTCPConnection::PeerAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw plat::ESocketError(std::string("getpeername: ") + std::strerror(errno));
    return plat::TInetAddress::FromSockaddr(address);
}

plat::TInetAddress TIdTCPConnection::LocalAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw plat::ESocketError(std::string("getsockname: ") + std::strerror(errno));
    return plat::TInetAddress::FromSockaddr(address);
}

void TIdTCPClient::Connect() {
    if (Interrupted()) throw plat::EConnectionClosed("Connection interrupted");
    plat::TInetAddress peer = plat::ResolveHost(Host, Port);
    plat::Descriptor fd = NewStreamSocket();
    sockaddr_in address = peer.ToSockaddr();
    int rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // EINTR is treated like EINPROGRESS: the connection attempt goes on and is finished by the
    // wait below.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR)
        throw plat::ESocketError("Cannot connect to " + peer.ToString() + ": " + std::strerror(errno));
    // The socket is attached before waiting, so an Interrupt during the connect can shut it down
    // and wake the wait.
    Attach(std::move(fd));
    if (rc != 0) {
        try {
            Await(POLLOUT, ConnectTimeout, ("connecting to " + peer.ToString()).c_str());
        } catch (...) {
            Disconnect();
            throw;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only means the attempt ended; SO_ERROR tells whether it succeeded, for
        // example ECONNREFUSED.
        if (getsockopt(Handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            Disconnect();
            throw plat::ESocketError("Cannot connect to " + peer.ToString() + ": " + std::strerror(error));
        }
    }
}

// ---- TIdTCPServer ----

class TIdTCPServer::TAcceptThread : public TThread {
public:
    explicit TAcceptThread(TIdTCPServer& owner) : owner_(owner) {}

protected:
    void Execute() override { owner_.Accept(*this); }
    // The accept loop polls this wake descriptor, so signalling it returns control to the
    // Terminated check.
    void TerminatedSet() override { owner_.wake_.Signal(); }

private:
    TIdTCPServer& owner_;
};

class TIdTCPServer::TConnectionThread : public TThread {
public:
    TConnectionThread(TIdTCPServer& owner, plat::Descriptor fd)
        : owner_(owner), connection_(std::move(fd)) {
        // The time-outs are copied once here, so a change to the server's values applies only to
        // later connections.
        connection_.ReadTimeout = owner.ReadTimeout;
        connection_.WriteTimeout = owner.WriteTimeout;
    }

protected:
    void Execute() override {
        try {
            if (owner_.OnExecute) owner_.OnExecute(connection_);
        } catch (...) {
            // Ends this connection only.
        }
        // The connection is closed after the handler, whether it returned or raised.
        connection_.Disconnect();
    }
    // The handler's blocking calls then raise EConnectionClosed.
    void TerminatedSet() override { connection_.Interrupt(); }

private:
    TIdTCPServer& owner_;
    TIdTCPConnection connection_;
};

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer() {
    Stop();
}

void TIdTCPServer::Start() {
    std::lock_guard lock(mutex_);
    if (acceptor_) throw plat::ESocketError("TCP server already active");
    plat::Descriptor fd = NewStreamSocket();
    int yes = 1;
    // SO_REUSEADDR lets a restarted server bind the port while old connections still linger in
    // TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    plat::TInetAddress local{0, DefaultPort};
    if (!BindHost.empty()) local = plat::ResolveHost(BindHost, DefaultPort);
    sockaddr_in address = local.ToSockaddr();
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw plat::ESocketError("Cannot bind TCP port " + local.ToString() + ": " + std::strerror(errno));
    if (listen(fd.Get(), 64) != 0) throw plat::ESocketError(std::string("listen: ") + std::strerror(errno));
    socklen_t length = sizeof address;
    // For DefaultPort 0 the system picks the port, which is read back here.
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = std::move(fd);
    // A signal left over from the previous Stop would wake the new acceptor at once.
    wake_.Clear();
    auto acceptor = plat::MakeThread<TAcceptThread>(*this);
    acceptor->Start();
    acceptor_ = std::move(acceptor);
}

void TIdTCPServer::Stop() {
    std::lock_guard lock(mutex_);
    // The acceptor goes first, so no new connection threads are added while these are being
    // stopped.
    acceptor_.reset();  // wakes and joins the accepting thread
    std::list<plat::ThreadPtr<TConnectionThread>> connections;
    {
        std::lock_guard guard(connectionsMutex_);
        // The list is taken out under the lock, and the threads are joined outside it, so
        // ConnectionCount does not block on the joins.
        connections.swap(connections_);
    }
    // Interrupt them all first so that they end together, then join each.
    for (auto& connection : connections)
        connection->Terminate();
    connections.clear();
    // Closed last, once no thread polls it any more; after this, Port raises.
    listener_.Close();
}

uint16_t TIdTCPServer::Port() const {
    if (!listener_.Valid()) throw plat::ESocketError("TCP server is not active");
    return port_;
}

size_t TIdTCPServer::ConnectionCount() {
    std::lock_guard guard(connectionsMutex_);
    size_t running = 0;
    for (auto& connection : connections_)
        if (!connection->Finished()) ++running;
    return running;
}

void TIdTCPServer::ReapFinished() {
    // finished is declared before the guard, so it is destroyed after the lock is released, and
    // the finished threads are joined outside connectionsMutex_.
    std::list<plat::ThreadPtr<TConnectionThread>> finished;
    std::lock_guard guard(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->Finished()) {
            auto next = std::next(it);
            finished.splice(finished.end(), connections_, it);
            it = next;
        } else {
            ++it;
        }
    }
}

void TIdTCPServer::Accept(TThread& thread) {
    while (!thread.Terminated()) {
        plat::WaitResult ready;
        try {
            // No deadline is set; only a connection or the wake ends the wait, and a wake returns
            // to the Terminated check.
            ready = plat::WaitFor(listener_.Get(), POLLIN, std::nullopt, wake_.Handle());
        } catch (const plat::ESocketError&) {
            plat::Sleep(10);
            continue;
        }
        if (ready != plat::WaitResult::Ready) continue;
        plat::Descriptor fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) {
            // EAGAIN after another wake-up, a connection aborted while queued, or
            // out of descriptors for a moment: none ends the server.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) plat::Sleep(10);
            continue;
        }
        // Reaping before the count keeps finished threads from using up MaxConnections.
        ReapFinished();
        std::lock_guard guard(connectionsMutex_);
        // With MaxConnections 2 and two running threads, a third connection is accepted and then
        // closed at once.
        if (connections_.size() >= MaxConnections) continue;  // fd closes here
        try {
            auto connection = plat::MakeThread<TConnectionThread>(*this, std::move(fd));
            connection->Start();
            connections_.push_back(std::move(connection));
        } catch (const std::exception&) {
            // No thread for it: the connection is closed.
        }
    }
}
