/*
 * Implements the client side of the SOCKS 5 protocol: it builds and parses the address fields and
 * the UDP datagram header, and drives the handshake and command replies over one TIdTCPClient. The
 * constructor copies the settings into that connection. Connect must run first; it opens the
 * stream, negotiates the method and, if asked, sends the user and password. Request writes a
 * command and ReadReply parses the answer; RequestConnect, RequestBind, AwaitBindPeer and
 * Associate are built on that pair. Read turns every socket failure into one ESocksError, and it
 * leaves ReadTimeout set to the last wait it was given.
 */
#include "platform/Socks.h"

#include <arpa/inet.h>

#include <cstring>

namespace plat {

namespace {

// Protocol bytes for the greeting and requests; kConnect, kBind and kUdpAssociate are the command
// bytes sent by RequestConnect, RequestBind and Associate.
constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuthentication = 0x00;
constexpr uint8_t kUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kBind = 2;
constexpr uint8_t kUdpAssociate = 3;

// The one message used for any failed write or read during the exchange, whether the stream was
// closed, reset, timed out or interrupted.
const char* const kNoResponse = "Socks server did not respond.";

// Maps a nonzero reply code from ReadReply to its text; any code above 8 gets the generic message.
std::string ReplyText(uint8_t code) {
    switch (code) {
        case 1:
            return "General SOCKS server failure.";
        case 2:
            return "Connection not allowed by ruleset.";
        case 3:
            return "Network unreachable.";
        case 4:
            return "Host unreachable.";
        case 5:
            return "Connection refused.";
        case 6:
            return "TTL expired.";
        case 7:
            return "Command not supported.";
        case 8:
            return "Address type not supported.";
        default:
            return "Unknown socks error.";
    }
}

// The buffer starts zeroed, so if inet_ntop fails the result is an empty string.
std::string IPv6Text(const uint8_t* bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

std::string IPv4Text(const uint8_t* bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

// High byte first: port 1080 is appended as 0x04 and then 0x38.
void AppendPort(std::vector<uint8_t>& out, uint16_t port) {
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port & 0xFF));
}

// A one-byte length and the text; RFC 1928/1929 fields cannot hold more.
void AppendCounted(std::vector<uint8_t>& out, const std::string& text, const char* what) {
    // A text of exactly 255 bytes still fits; a longer one raises before anything is appended, so
    // out is left unchanged.
    if (text.size() > 255) throw ESocksError(std::string(what) + " is too long for the socks server.");
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool TSocksAddress::IsAny() const {
    if (Type == TSocksAddressType::IPv4) return Host == "0.0.0.0";
    if (Type == TSocksAddressType::IPv6) return Host == "::";
    return false;
}

void AppendSocksAddress(std::vector<uint8_t>& out, const std::string& host, uint16_t port) {
    if (auto v4 = ParseIPv4(host)) {
        out.push_back(static_cast<uint8_t>(TSocksAddressType::IPv4));
        out.insert(out.end(), v4->begin(), v4->end());
    } else if (auto v6 = ParseIPv6(host)) {
        out.push_back(static_cast<uint8_t>(TSocksAddressType::IPv6));
        out.insert(out.end(), v6->begin(), v6->end());
    } else {
        // An empty host gets here because neither parser accepts it; it raises instead of sending
        // a name of length zero.
        if (host.empty()) throw ESocksError("No host name for the socks server.");
        out.push_back(static_cast<uint8_t>(TSocksAddressType::Domain));
        AppendCounted(out, host, "The host name");
    }
    AppendPort(out, port);
}

std::vector<uint8_t> BuildSocksUdpHeader(const std::string& host, uint16_t port) {
    // The three leading zero bytes are the ones ParseSocksUdpHeader requires to be zero on the way
    // back.
    std::vector<uint8_t> header{0, 0, 0};
    AppendSocksAddress(header, host, port);
    return header;
}

std::optional<TSocksUdpHeader> ParseSocksUdpHeader(std::span<const uint8_t> datagram) {
    // Returns nothing, and never raises, for a datagram whose first three bytes are not all zero,
    // one with an unknown address type, or one too short to hold the address and port.
    if (datagram.size() < 4 || datagram[0] != 0 || datagram[1] != 0 || datagram[2] != 0) return std::nullopt;
    TSocksUdpHeader header;
    const uint8_t* address = datagram.data() + 4;
    size_t addressLength;
    switch (datagram[3]) {
        case 1:
            addressLength = 4;
            if (datagram.size() < 4 + addressLength + 2) return std::nullopt;
            header.Address.Type = TSocksAddressType::IPv4;
            header.Address.Host = IPv4Text(address);
            break;
        case 4:
            addressLength = 16;
            if (datagram.size() < 4 + addressLength + 2) return std::nullopt;
            header.Address.Type = TSocksAddressType::IPv6;
            header.Address.Host = IPv6Text(address);
            break;
        case 3:
            // A name of length zero is rejected; the length byte itself is counted in
            // addressLength.
            if (datagram.size() < 5 || datagram[4] == 0) return std::nullopt;
            addressLength = 1 + size_t{datagram[4]};
            if (datagram.size() < 4 + addressLength + 2) return std::nullopt;
            header.Address.Type = TSocksAddressType::Domain;
            header.Address.Host.assign(reinterpret_cast<const char*>(address + 1), datagram[4]);
            break;
        default:
            return std::nullopt;
    }
    const uint8_t* port = address + addressLength;
    header.Address.Port = static_cast<uint16_t>((port[0] << 8) | port[1]);
    // Payload starts at datagram[Length]. For example, an IPv4 header gives 4 + 4 + 2 = 10.
    header.Length = 4 + addressLength + 2;
    return header;
}

// ReplyTimeout bounds both reads and writes until Read changes ReadTimeout for a particular wait.
TSocks5Client::TSocks5Client(TSocksSettings settings) : settings_(std::move(settings)) {
    connection_.Host = settings_.Host;
    connection_.Port = settings_.Port;
    connection_.ConnectTimeout = settings_.ConnectTimeout;
    connection_.ReadTimeout = settings_.ReplyTimeout;
    connection_.WriteTimeout = settings_.ReplyTimeout;
}

// The time-out is left in place after the call, which is why RequestConnect and AwaitBindPeer set
// ReadTimeout back to ReplyTimeout.
void TSocks5Client::Read(std::span<uint8_t> into, int timeoutMs) {
    connection_.ReadTimeout = timeoutMs;
    try {
        connection_.ReadBuffer(into);
    } catch (const ESocketError&) {
        // Closed, reset, silent past the time-out or interrupted: the same to the user.
        throw ESocksError(kNoResponse);
    }
}

void TSocks5Client::Connect() {
    // Refuse what cannot be sent before anything goes out.
    std::vector<uint8_t> credentials;
    if (settings_.Authentication) {
        credentials.push_back(1);
        AppendCounted(credentials, settings_.User, "The socks user name");
        AppendCounted(credentials, settings_.Password, "The socks password");
    }
    try {
        connection_.Connect();
    } catch (const ESocketError& e) {
        throw ESocksError(std::string("Cannot reach the socks server: ") + e.what());
    }
    uint8_t method = settings_.Authentication ? kUserPassword : kNoAuthentication;
    uint8_t answer[2];
    try {
        // Offers exactly one method, so the server has to pick that same one.
        const uint8_t greeting[] = {kVersion, 1, method};
        connection_.WriteBuffer(greeting);
    } catch (const ESocketError&) {
        throw ESocksError(kNoResponse);
    }
    Read(answer, settings_.ReplyTimeout);
    if (answer[0] != kVersion) throw ESocksError("Invalid socks server version.");
    // Any method other than the one offered is refused.
    if (answer[1] != method || answer[1] == kNoAcceptableMethod)
        throw ESocksError("Invalid socks authentication method.");
    // Without authentication the handshake is complete at this point.
    if (!settings_.Authentication) return;
    try {
        connection_.WriteBuffer(credentials);
    } catch (const ESocketError&) {
        throw ESocksError(kNoResponse);
    }
    Read(answer, settings_.ReplyTimeout);
    // Only the status is read: some servers answer with their own version byte here.
    if (answer[1] != 0) throw ESocksError("Authentication error to socks server.");
}

// Reads five bytes first so that the address type and the first address byte (or the name length)
// are known. Only this first read waits timeoutMs; the rest of the reply waits ReplyTimeout.
TSocksAddress TSocks5Client::ReadReply(int timeoutMs) {
    // Version, reply code, reserved, address type and the address's first byte.
    uint8_t head[5];
    Read(head, timeoutMs);
    if (head[0] != kVersion) throw ESocksError("Invalid socks server version.");
    if (head[1] != 0) throw ESocksError(ReplyText(head[1]));
    TSocksAddress bound;
    // Sized for the largest fixed case: 15 more IPv6 bytes plus 2 port bytes.
    uint8_t rest[18];
    switch (head[3]) {
        case 1: {
            // IPv4: the 3 remaining address bytes plus the 2 port bytes.
            Read(std::span(rest, 5), settings_.ReplyTimeout);
            const uint8_t address[4] = {head[4], rest[0], rest[1], rest[2]};
            bound.Type = TSocksAddressType::IPv4;
            bound.Host = IPv4Text(address);
            bound.Port = static_cast<uint16_t>((rest[3] << 8) | rest[4]);
            break;
        }
        case 4: {
            Read(std::span(rest, 17), settings_.ReplyTimeout);
            uint8_t address[16];
            address[0] = head[4];
            std::memcpy(address + 1, rest, 15);
            bound.Type = TSocksAddressType::IPv6;
            bound.Host = IPv6Text(address);
            bound.Port = static_cast<uint16_t>((rest[15] << 8) | rest[16]);
            break;
        }
        case 3: {
            if (head[4] == 0) throw ESocksError("Invalid address type");
            // The name's bytes plus the two port bytes.
            std::vector<uint8_t> name(size_t{head[4]} + 2);
            Read(name, settings_.ReplyTimeout);
            bound.Type = TSocksAddressType::Domain;
            bound.Host.assign(name.begin(), name.end() - 2);
            bound.Port = static_cast<uint16_t>((name[name.size() - 2] << 8) | name.back());
            break;
        }
        default:
            throw ESocksError("Invalid address type");
    }
    return bound;
}

TSocksAddress TSocks5Client::Request(uint8_t command, const std::string& host, uint16_t port, int timeoutMs) {
    std::vector<uint8_t> request{kVersion, command, 0};
    AppendSocksAddress(request, host, port);
    // The request is built first, so a bad host raises before the check for a connection.
    if (!connection_.Connected()) throw ESocksError("Not connected to the socks server.");
    try {
        connection_.WriteBuffer(request);
    } catch (const ESocketError&) {
        throw ESocksError(kNoResponse);
    }
    return ReadReply(timeoutMs);
}

TSocksAddress TSocks5Client::RequestConnect(const std::string& host, uint16_t port) {
    TSocksAddress bound = Request(kConnect, host, port, settings_.ReplyTimeout);
    // Leaves the stream that is now relayed with ReplyTimeout as its read time-out.
    connection_.ReadTimeout = settings_.ReplyTimeout;
    return bound;
}

TSocksAddress TSocks5Client::RequestBind(const std::string& host, uint16_t port) {
    return Request(kBind, host, port, settings_.ReplyTimeout);
}

// Reads the second BIND reply, which arrives once a peer has connected. Its first bytes may take
// up to timeoutMs.
TSocksAddress TSocks5Client::AwaitBindPeer(int timeoutMs) {
    TSocksAddress peer = ReadReply(timeoutMs);
    connection_.ReadTimeout = settings_.ReplyTimeout;
    return peer;
}

TSocksAddress TSocks5Client::Associate() {
    TSocksAddress relay = Request(kUdpAssociate, "0.0.0.0", 0, settings_.ReplyTimeout);
    if (relay.IsAny()) {
        relay.Type = TSocksAddressType::IPv4;
        relay.Host = connection_.PeerAddress().HostText();
    }
    return relay;
}

}  // namespace plat
