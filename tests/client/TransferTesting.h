#pragma once
// Helpers of the attachment-transfer tests: archive contents, files, free
// ports, and a sender that answers a fetch with whatever bytes a test wants.
#include <atomic>
#include <cstdint>
#include <memory>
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

}  // namespace transfertest
