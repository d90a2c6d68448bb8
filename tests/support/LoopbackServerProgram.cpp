// Runs the loopback server until it is told to stop, for running the client
// locally and for the user-interface tests:
//     tq_loopback_server FOLDER [PORT] [--bits N]
// It listens on 127.0.0.1 (any free port unless one is given), writes the
// public part of its key as FOLDER/server.dat, prints the port it listens on
// as one line, and keeps its key pair in FOLDER/server.key, so a client set
// up against it once can use it again.
#include <filesystem>
#include <iostream>
#include <string>

#include "LoopbackServer.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "messaging/MessagingClasses.h"
#include "platform/Signals.h"

namespace {

int Usage() {
    std::cerr << "usage: tq_loopback_server FOLDER [PORT] [--bits N]\n";
    return 2;
}

std::shared_ptr<const TKey> LoadOrMakeKey(const std::filesystem::path& file, int bits) {
    if (std::filesystem::exists(file)) return LoadObjectFromFile<TKey, TWispStreamer>(file.string());
    auto key = std::make_shared<const TKey>(bits);
    // The private part: readable by the user only.
    WriteBufferToFile(file.string(), SavedFileImage<TWispStreamer>(key.get()), 0600);
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, port = "0";
    int bits = 768;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bits" && i + 1 < argc)
            bits = std::stoi(argv[++i]);
        else if (folder.empty())
            folder = arg;
        else if (port == "0")
            port = arg;
        else
            return Usage();
    }
    if (folder.empty()) return Usage();
    // Before any thread starts, so that only the wait below takes them.
    plat::TerminationSignals signals;
    try {
        // The key pair kept from an earlier run is read before the server
        // (which enters the classes itself) is made.
        RegisterMessagingClasses();
        std::filesystem::create_directories(folder);
        TLoopbackServerConfig config;
        config.Key = LoadOrMakeKey(std::filesystem::path(folder) / "server.key", bits);
        config.Port = port;
        TLoopbackServer server(config);
        server.Start();
        server.WriteServerDat(folder);
        std::cout << server.Port() << std::endl;
        signals.Wait();
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "tq_loopback_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
