// Fetching an offered 50 MiB attachment archive on loopback against a plain
// TCP copy of the same file into a file: a sender thread that reads the file
// and sends it, and a receiver that writes what arrives into a new file in the
// same folder. Both connect anew for every copy and end with the whole file on
// disk; the reference uses larger blocks, as it may. The fetch flushes the
// archive to the disk before the sender may count it, renames it into place
// and flushes the folder; the reference it is compared with ("flushed:1") does
// the same, and the copy that leaves the data to the system ("flushed:0")
// shows what the flushing costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "Smoke.h"
#include "client/XMitMgr.h"
#include "messaging/Letter.h"
#include "platform/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const size_t kArchiveSize = FullOrSmoke(size_t(50) << 20, size_t(1) << 20);
const double kMinTime = FullOrSmoke(2.0, 1e-6);
constexpr size_t kPlainBlock = size_t(256) << 10;

// A folder with an archive of noise, removed at the end of the run.
class Workspace {
public:
    Workspace() {
        for (const char* dir : {"sender/Transmit", "sender/Temp", "recipient/Temp", "src"})
            fs::create_directories(root_ / dir);
        std::mt19937_64 random(1);
        std::vector<uint64_t> noise(kArchiveSize / 8);
        for (auto& word : noise)
            word = random();
        std::ofstream(Archive(), std::ios::binary)
            .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(kArchiveSize));
        std::ofstream(Path("src/a.txt")) << "a";
    }

    std::string Path(const char* rel) const { return (root_ / rel).string(); }
    std::string Dir(const char* rel) const { return Path(rel) + "/"; }
    std::string Archive() const { return Path("archive.bin"); }

private:
    const TScratchFolder folder_{"xmit_bench"};
    const fs::path root_ = folder_.Path();
};

Workspace& Space() {
    static Workspace space;
    return space;
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void BM_FetchFile(benchmark::State& state) {
    Workspace& space = Space();
    TTransferSettings settings;
    settings.ServerAddress = "127.0.0.1";
    auto source = [settings] { return settings; };
    TFileXmitMgr sender(space.Dir("sender/Transmit"), space.Dir("sender/Temp"), source);
    TFileXmitMgr recipient(space.Dir("recipient/Transmit"), space.Dir("recipient/Temp"), source);
    sender.Start();
    auto list = NewAttachmentList();
    list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(space.Path("src/a.txt"), -1, "")));
    // An offer that outlives every iteration, holding the archive of noise.
    const TTransferDesc offer = sender.AddFile(1 << 30, *list);
    fs::copy_file(space.Archive(), offer.File, fs::copy_options::overwrite_existing);
    const TServeAddress at = sender.AwaitAddress(std::chrono::seconds(10));
    for (auto _ : state) {
        const std::string fetched = space.Dir("recipient/Temp") + "fetched.arc";
        recipient.FetchFile(offer.ID, at.Host, at.Port, fetched);
        state.PauseTiming();
        if (fs::file_size(fetched) != kArchiveSize) state.SkipWithError("short fetch");
        fs::remove(fetched);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveSize));
}

void BM_PlainTcpCopy(benchmark::State& state) {
    Workspace& space = Space();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(listen(listener, 4) == 0, "listen");
    Check(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<char> block(kPlainBlock);
        for (;;) {
            const int peer = accept(listener, nullptr, nullptr);
            if (stop || peer < 0) {
                if (peer >= 0) close(peer);
                return;
            }
            const int file = open(space.Archive().c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n;
            while (file >= 0 && (n = read(file, block.data(), block.size())) > 0)
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t k =
                        send(peer, block.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (k <= 0) break;
                    sent += k;
                }
            if (file >= 0) close(file);
            close(peer);
        }
    });

    const bool flushed = state.range(0) != 0;
    std::vector<char> block(kPlainBlock);
    const std::string folder = space.Path("recipient/Temp");
    const std::string target = folder + "/copy.bin";
    const std::string partial = flushed ? target + ".tmp" : target;
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Check(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
        const int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Check(out >= 0, "open");
        size_t total = 0;
        ssize_t n;
        while ((n = recv(fd, block.data(), block.size(), 0)) > 0) {
            Check(write(out, block.data(), static_cast<size_t>(n)) == n, "write");
            total += static_cast<size_t>(n);
        }
        if (flushed) {
            Check(fsync(out) == 0, "fsync");
            close(out);
            Check(rename(partial.c_str(), target.c_str()) == 0, "rename");
            const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Check(dir >= 0 && fsync(dir) == 0, "fsync of the folder");
            close(dir);
        } else {
            close(out);
        }
        close(fd);
        state.PauseTiming();
        if (total != kArchiveSize) state.SkipWithError("short copy");
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveSize));

    stop = true;
    const int wake = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(wake);
    sender.join();
    close(listener);
}

}  // namespace

BENCHMARK(BM_FetchFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinTime);
BENCHMARK(BM_PlainTcpCopy)
    ->ArgName("flushed")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(kMinTime);

BENCHMARK_MAIN();
