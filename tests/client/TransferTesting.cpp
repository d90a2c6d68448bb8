#include "TransferTesting.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/Letter.h"

namespace fs = std::filesystem;

namespace transfertest {

// One seed always gives the same bytes; each generator output is cut to a char.
std::string Noise(size_t Size, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::string text(Size, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

std::string ReadText(const std::string& File) {
    const auto bytes = ReadFileToBuffer(File);
    return std::string(bytes.begin(), bytes.end());
}

// Counts every entry directly in the folder, subfolders included, without descending.
size_t FilesIn(const std::string& Folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()));
}

uint16_t FreePort() {
    TIdTCPServer probe;
    probe.BindHost = "127.0.0.1";
    probe.Start();
    return probe.Port();
}

std::unique_ptr<TLinkedList> AttachmentsOf(const std::string& Folder, const Files& Contents) {
    auto list = NewAttachmentList();
    for (const auto& [name, content] : Contents) {
        const fs::path path = fs::path(Folder) / name;
        // Parent folders are made so names with subfolders work.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path.string(), -1, "")));
    }
    return list;
}

Files PlainFiles(const TLinkedList& Attachments, const std::string& Key, const std::string& WorkFolder) {
    Files files;
    // Every attachment is decrypted into this one scratch file and removed after reading, so
    // WorkFolder must exist.
    const std::string plain = (fs::path(WorkFolder) / "plain").string();
    for (int32_t i = 0; i < Attachments.Count(); ++i) {
        const auto* a = static_cast<const TAttachment*>(Attachments.GetItem(i));
        DecryptFile(a->Path, plain, Key);
        files.emplace_back(a->Name, ReadText(plain));
        fs::remove(plain);
    }
    return files;
}

FakeSender::FakeSender(std::string Answer, bool ThenSilent) : answer_(std::move(Answer)) {
    server_.BindHost = "127.0.0.1";
    server_.ReadTimeout = 600000;
    server_.OnExecute = [this, ThenSilent](TIdTCPConnection& connection) {
        ++connections_;
        connection.ReadLn(100);
        connection.Write(answer_);
        uint8_t byte;
        // Keeps reading until the peer closes, holding the connection open without writing more.
        if (ThenSilent)
            while (connection.ReadSome(std::span(&byte, 1)) > 0) {
            }
    };
    server_.Start();
}

FetchRelay::FetchRelay(uint16_t To) : to_(To) {
    server_.BindHost = "127.0.0.1";
    server_.ReadTimeout = 600000;
    server_.OnExecute = [this](TIdTCPConnection& fetcher) { Relay(fetcher); };
    server_.Start();
}

// Applies to the next relay only: Relay moves the callback out and clears it.
void FetchRelay::HoldNextAfter(size_t Bytes, std::function<void()> Then) {
    std::lock_guard lock(mutex_);
    holdAfter_ = Bytes;
    then_ = std::move(Then);
}

void FetchRelay::Relay(TIdTCPConnection& Fetcher) {
    ++fetches_;
    size_t holdAfter;
    std::function<void()> then;
    {
        std::lock_guard lock(mutex_);
        holdAfter = holdAfter_;
        then = std::move(then_);
        then_ = {};
    }
    TIdTCPClient sender("127.0.0.1", to_);
    sender.ReadTimeout = Fetcher.ReadTimeout;
    sender.Connect();
    // The fetcher's request line goes to the sender unchanged.
    sender.WriteLn(Fetcher.ReadLn(100));
    const std::string sizeLine = sender.ReadLn(32);
    bool reset = false;
    try {
        Fetcher.WriteLn(sizeLine);
        size_t left = std::stoull(sizeLine), relayed = 0;
        std::vector<uint8_t> block(16384);
        while (left > 0) {
            size_t want = std::min(left, block.size());
            // Caps the read so relaying stops exactly at holdAfter: with 20000, blocks of 16384
            // and 3616 bytes, then the callback, then full blocks again. A holdAfter beyond the
            // archive never triggers it.
            if (then) want = std::min(want, holdAfter - relayed);
            sender.ReadBuffer(std::span(block.data(), want));
            Fetcher.WriteBuffer(std::span(block.data(), want));
            relayed += want;
            left -= want;
            // Clearing then lifts the cap, so the pause happens once.
            if (then && relayed == holdAfter) std::exchange(then, {})();
        }
        reset = Fetcher.AwaitPeerEnd(Fetcher.ReadTimeout) == TIdTCPConnection::TPeerEnd::Reset;
    } catch (const plat::EConnectionClosed&) {
        // The fetcher reset the connection while the archive came.
        reset = true;
    }
    // The sender sees the same kind of end the fetcher gave.
    if (reset)
        sender.Abort();
    else
        sender.Disconnect();
}

}  // namespace transfertest
