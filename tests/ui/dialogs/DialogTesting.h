#pragma once
// What the tests of the options and details dialogs share: the user's data
// files made real under a known passphrase, as start-up would have loaded
// them, and an engine linked to the capture server, which keeps the bytes of
// every command it is sent.
#include <QString>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/CaptureServer.h"
#include "client/EventQueue.h"
#include "client/TestClient.h"
#include "ui/common/UiTesting.h"

inline const std::string kPassphrase = "open sesame";

// Texts in failure messages as they read.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

// Gives the engine, whose identity holds its key pair and login ID, what
// start-up loads: the options under kPassphrase, identity.dat, the friends
// named (login ID and the index of their TestKey) and an empty message store,
// all saved in its folder.
void GiveUserData(TClientEngine& Engine, const std::vector<std::pair<std::string, int>>& Friends);

// "alice" with her data files, logged in at the capture server on a clock
// that does not move, so nothing is sent twice.
class TCapturedClient {
public:
    TCapturedClient();
    ~TCapturedClient();

    plat::ManualClock Clock;
    std::unique_ptr<TCaptureServer> Server;
    TEventQueue Events;
    clienttest::TTempFolder Folder{"dialogs"};
    std::unique_ptr<TClientEngine> Engine;

    // The commands of the code the server holds, once it holds Count of them.
    std::vector<TReceived> Sent(TCommandCode Code, size_t Count = 1);
    // The commands of the code the server holds now.
    size_t CountOf(TCommandCode Code);
};
