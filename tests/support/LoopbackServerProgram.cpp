// Runs the loopback server until it is told to stop, for running the client
// locally and for the user-interface tests:
//     tq_loopback_server FOLDER [PORT] [--bits N]
// It listens on 127.0.0.1 (any free port unless one is given), writes the
// public part of its key as FOLDER/server.dat, prints the port it listens on
// as one line, and keeps its key pair in FOLDER/server.key and everything it
// knows in FOLDER/state.dat, so a client set up against it once can use it
// again with its account. FOLDER/state.id names the kept state (see
// TServerState::StateID).
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "LoopbackServer.h"
#include "platform/Files.h"
#include "platform/Signals.h"

namespace {

int Usage() {
    std::cerr << "usage: tq_loopback_server FOLDER [PORT] [--bits N]\n";
    return 2;
}

// A whole number of decimal digits only: "12x" or "" are no number.
std::optional<int> Number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, port = "0";
    int bits = 768;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bits") {
            const std::optional<int> n = i + 1 < argc ? Number(argv[++i]) : std::nullopt;
            if (!n) return Usage();
            bits = *n;
        } else if (folder.empty())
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
        std::filesystem::create_directories(folder);
        TLoopbackServerConfig config;
        config.Key = LoadOrMakeServerKey((std::filesystem::path(folder) / "server.key").string(), bits);
        config.Port = port;
        config.Folder = folder;
        TLoopbackServer server(config);
        server.Start();
        server.WriteServerDat(folder);
        plat::WriteFileAtomic((std::filesystem::path(folder) / "state.id").string(),
                              server.State().StateID() + "\n", 0644);
        std::cout << server.Port() << std::endl;
        signals.Wait();
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "tq_loopback_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
