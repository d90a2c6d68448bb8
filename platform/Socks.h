#pragma once
// The SOCKS 5 client (RFC 1928, with RFC 1929 user/password authentication)
// that serves both the server link (UDP association) and the attachment
// transfer (CONNECT and BIND), and the codec of the UDP relay header.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Sockets.h"

namespace plat {

// Every failure of the proxy exchange; the message is fit for the user.
TQ_EXCEPTION(ESocksError, ESocketError);

enum class TSocksAddressType : uint8_t { IPv4 = 1, Domain = 3, IPv6 = 4 };

// An address as a proxy names it.
struct TSocksAddress {
    TSocksAddressType Type = TSocksAddressType::IPv4;
    // Dotted IPv4 text, the host name, or the IPv6 text.
    std::string Host;
    uint16_t Port = 0;

    // 0.0.0.0 (or ::): the proxy means its own host.
    bool IsAny() const;
};

// Appends the address type, the address and the port (network order) for a
// host text: dotted IPv4 gives type 1, IPv6 text type 4, anything else is a
// name (type 3, length byte and characters). Raises ESocksError for an empty
// name or one over 255 bytes.
void AppendSocksAddress(std::vector<uint8_t>& out, const std::string& host, uint16_t port);

// The header a datagram carries through a SOCKS 5 relay: 00 00, fragment 0,
// then the address of the far peer.
std::vector<uint8_t> BuildSocksUdpHeader(const std::string& host, uint16_t port);

struct TSocksUdpHeader {
    size_t Length = 0;  // bytes of header before the payload
    TSocksAddress Address;
};

// Reads the relay header at the start of a datagram by its address type.
// Nothing when the bytes are not a whole header (too short, reserved bytes
// not zero, an unknown address type, an empty name) or the datagram is a
// fragment, which this client does not reassemble and drops.
std::optional<TSocksUdpHeader> ParseSocksUdpHeader(std::span<const uint8_t> datagram);

struct TSocksSettings {
    std::string Host;  // the proxy
    uint16_t Port = 1080;
    bool Authentication = false;  // user/password, else no authentication
    std::string User;
    std::string Password;
    int ConnectTimeout = 30000;  // ms
    int ReplyTimeout = 30000;    // ms for each answer of the proxy
};

// One control connection to the proxy. Not shared between threads, except
// Interrupt, which ends whatever wait it is in (a BIND waiting for its peer).
class TSocks5Client {
public:
    explicit TSocks5Client(TSocksSettings settings);

    // Connects to the proxy and negotiates the method (and authenticates).
    void Connect();
    // CONNECT: afterwards Connection() is a stream to host:port. Returns the
    // address the proxy bound for it.
    TSocksAddress RequestConnect(const std::string& host, uint16_t port);
    // BIND: returns where the proxy listens for the peer (first reply).
    TSocksAddress RequestBind(const std::string& host, uint16_t port);
    // The second BIND reply, sent once a peer connected: returns the peer.
    // Afterwards Connection() is a stream to that peer.
    TSocksAddress AwaitBindPeer(int timeoutMs = kInfinite);
    // UDP ASSOCIATE, naming 0.0.0.0 port 0 as the client's address. Returns
    // the relay; a relay 0.0.0.0 is replaced by the proxy's own address. The
    // association lasts while this control connection stays open.
    TSocksAddress Associate();

    TIdTCPClient& Connection() { return connection_; }
    void Interrupt() { connection_.Interrupt(); }
    void Disconnect() { connection_.Disconnect(); }

private:
    void Read(std::span<uint8_t> into, int timeoutMs);
    TSocksAddress Request(uint8_t command, const std::string& host, uint16_t port, int timeoutMs);
    TSocksAddress ReadReply(int timeoutMs);

    TSocksSettings settings_;
    TIdTCPClient connection_;
};

}  // namespace plat
