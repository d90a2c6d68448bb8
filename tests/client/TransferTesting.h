#pragma once
// Helpers of the attachment-transfer tests: archive contents, files, free
// ports, and a sender that answers a fetch with whatever bytes a test wants.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objList.h"
#include "platform/Sockets.h"

namespace transfertest {

// Attachments by file name, with their plain content.
using Files = std::vector<std::pair<std::string, std::string>>;

// Bytes that LZH cannot shrink much, so an archive of them spans many blocks.
std::string Noise(size_t Size, uint32_t Seed);
std::string ReadText(const std::string& File);
size_t FilesIn(const std::string& Folder);

// A port on 127.0.0.1 that was free a moment ago: nobody listens there.
uint16_t FreePort();

// Writes the files into Folder (under their names) and lists them as attachments.
std::unique_ptr<TLinkedList> AttachmentsOf(const std::string& Folder, const Files& Contents);
// The attachments as a recipient keeps them, each deciphered under Key
// through a scratch file in WorkFolder: name and plain content.
Files PlainFiles(const TLinkedList& Attachments, const std::string& Key, const std::string& WorkFolder);

// A sender that answers every fetch with the given bytes and then either
// closes or stays silent until the fetcher leaves.
class FakeSender {
public:
    FakeSender(std::string Answer, bool ThenSilent);
    std::string Port() const { return std::to_string(server_.Port()); }
    // Fetches that reached it.
    int Connections() const { return connections_.load(); }

private:
    std::string answer_;
    std::atomic<int> connections_{0};
    TIdTCPServer server_;
};

// Relays each fetch to the sender at 127.0.0.1:To, as a proxy would: the ID
// line one way, the size line and the archive the other, and then the
// fetcher's end of the connection (an orderly close, or a reset) back to the
// sender.
class FetchRelay {
public:
    explicit FetchRelay(uint16_t To);
    std::string Port() const { return std::to_string(server_.Port()); }
    // The next fetch relays the first Bytes of the archive, then runs Then
    // before it relays the rest.
    void HoldNextAfter(size_t Bytes, std::function<void()> Then);
    // Fetches that reached it.
    int Fetches() const { return fetches_.load(); }

private:
    void Relay(TIdTCPConnection& Fetcher);

    const uint16_t to_;
    std::atomic<int> fetches_{0};
    std::mutex mutex_;
    size_t holdAfter_ = 0;
    std::function<void()> then_;
    TIdTCPServer server_;
};

}  // namespace transfertest
