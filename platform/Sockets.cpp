#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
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

[[noreturn]] void RaiseErrno(const std::string& what) {
    throw ESocketError(ErrorText(what, errno));
}

using SteadyTime = std::chrono::steady_clock::time_point;

std::optional<SteadyTime> DeadlineAfter(int timeoutMs) {
    if (timeoutMs < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int RemainingMs(const std::optional<SteadyTime>& deadline) {
    if (!deadline) return -1;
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
        int n = poll(fds, wakeFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("poll");
        }
        if (n == 0) return WaitResult::TimedOut;
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
            return WaitResult::Woken;
        }
        if (fds[0].revents != 0) return WaitResult::Ready;
    }
}

std::optional<SteadyTime> Deadline(int timeoutMs) {
    return DeadlineAfter(timeoutMs);
}

}  // namespace

// ---- addresses ----

std::string TInetAddress::HostText() const {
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
    if (auto bytes = ParseIPv4(host)) {
        uint32_t address;
        std::memcpy(&address, bytes->data(), 4);
        return TInetAddress{address, port};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw EResolveError("Cannot resolve host \"" + host + "\": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    TInetAddress result = TInetAddress::FromSockaddr(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
    result.Port = port;
    return result;
}

uint16_t ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) throw ESocketError("Invalid port \"" + std::string(text) + "\"");
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw ESocketError("Invalid port \"" + std::string(text) + "\"");
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) throw ESocketError("Invalid port \"" + std::string(text) + "\"");
    return static_cast<uint16_t>(value);
}

// ---- descriptors ----

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void SocketHandle::Close() {
    if (fd_ >= 0) {
        // close is not retried after EINTR: on Linux the descriptor is gone anyway.
        ::close(fd_);
        fd_ = -1;
    }
}

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.Valid()) RaiseErrno("eventfd");
}

void WakeEvent::Signal() {
    uint64_t one = 1;
    while (write(fd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeEvent::Clear() {
    uint64_t count;
    while (read(fd_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// ---- UDP ----

TUDPSocket::TUDPSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_.Valid()) RaiseErrno("Cannot create UDP socket");
}

void TUDPSocket::Bind(uint16_t port, const std::string& host) {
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
        if (sent >= 0) return;
        if (errno == EINTR) continue;
        RaiseErrno("Cannot send to " + to.ToString());
    }
}

std::optional<TDatagramInfo> TUDPSocket::ReceiveFrom(std::span<uint8_t> buffer, int timeoutMs) {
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
    peer_ = plat::ResolveHost(Host, Port);
    auto socket = std::make_unique<plat::TUDPSocket>();
    socket->Bind(BoundPort);
    socket_ = std::move(socket);
}

plat::TUDPSocket& TIdUDPClient::Socket() const {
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
    void TerminatedSet() override { owner_.socket_->Interrupt(); }

private:
    TIdUDPServer& owner_;
};

TIdUDPServer::TIdUDPServer() = default;

TIdUDPServer::~TIdUDPServer() {
    Stop();
}

void TIdUDPServer::Start() {
    std::lock_guard lock(mutex_);
    if (listener_) throw plat::ESocketError("UDP server already active");
    auto socket = std::make_unique<plat::TUDPSocket>();
    socket->Bind(DefaultPort, BindHost);
    socket_ = std::move(socket);
    auto listener = plat::MakeThread<TListenerThread>(*this);
    listener->Start();
    listener_ = std::move(listener);
}

void TIdUDPServer::Stop() {
    std::lock_guard lock(mutex_);
    listener_.reset();  // terminates (waking the socket wait) and joins
    socket_.reset();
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
    // One byte more than BufferSize tells a datagram that did not fit.
    std::vector<uint8_t> buffer(BufferSize + 1);
    while (!thread.Terminated()) {
        std::optional<plat::TDatagramInfo> got;
        try {
            got = socket_->ReceiveFrom(buffer, plat::kInfinite);
        } catch (const plat::ESocketError&) {
            // A failing socket would fail again at once; pause instead of spinning.
            plat::Sleep(10);
            continue;
        }
        if (!got) continue;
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
