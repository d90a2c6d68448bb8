#pragma once
// Clients and a server in one test process. The server listens on 127.0.0.1;
// each client is a whole engine with a folder of its own, its event queue,
// and the small part of the user interface the tests need: its friend store
// takes the friendships and keys that arrive and is reconciled with the
// server's list at login, through the engine, as the main window does.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "EventQueue.h"
#include "LoopbackServer.h"
#include "TransferTesting.h"
#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "messaging/Letter.h"

namespace clienttest {

using namespace std::chrono_literals;

// Key pairs of the tests: 512 bits, made once per process. Index 0 is the
// server's.
std::shared_ptr<const TKey> TestKey(int Index);
std::unique_ptr<TKey> CopyOfKey(const TKey& Key);

// Timings of a few hundred milliseconds on the real clock: re-sends, pings and
// fetch pauses happen within a test's seconds.
TClientTimings FastTimings();
TLoopbackServerConfig FastServerConfig();
// The same on a clock the test moves: re-send passes run only when the test
// moves it past an hour, so nothing is sent again unless a test wants it.
TClientTimings ManualTimings(plat::ManualClock& Clock);

// A folder of its own, removed with everything in it unless let go of.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& Name);
    // Takes over a folder that another let go of.
    struct TAdopt {};
    TTempFolder(TAdopt, std::filesystem::path Folder);
    ~TTempFolder();
    const std::filesystem::path Path;
    // With a trailing "/".
    std::string Text() const { return Path.string() + "/"; }
    // The folder stays when this goes.
    void LetGo() { owned_ = false; }

private:
    bool owned_ = true;
};

class TTestClient {
public:
    // KeyIndex names the user's key pair (TestKey). Port 0 is the server's own.
    // The program's folders are made and the attachment transfer started.
    TTestClient(std::string ID, TLoopbackServer& Server, int KeyIndex, TClientTimings Timings = FastTimings(),
                uint16_t Port = 0);
    // A client of a server in another process, known by its public key and port.
    TTestClient(std::string ID, const TKeyPart& ServerKey, uint16_t Port, int KeyIndex,
                TClientTimings Timings = FastTimings());
    // A client on the program folder an earlier one let go of (Folder.LetGo()),
    // started as the program starts again (InitGlobals), with a router
    // towards the server; it has yet to log in.
    TTestClient(std::string ID, TLoopbackServer& Server, int KeyIndex,
                const std::filesystem::path& ProgramFolder, TClientTimings Timings = FastTimings());
    ~TTestClient();

    const std::string ID;
    TTempFolder Folder;
    TEventQueue Events;
    TClientEngine Engine;
    TClientRouter& Router() { return *Engine.Router; }

    // A session router towards the server (or the port given), started.
    void Connect();
    // Makes the account; returns the server's status.
    int16_t CreateAccount();
    // Logs in and waits for the friends list: the client is online and its
    // keep-alive runs. Returns false when that did not happen in time.
    bool LogIn();
    // As the main window does with the friends list: every friendship the
    // server holds that this side does not know is deleted there, every
    // friend the server does not list is dropped here.
    void Reconcile(const ev::FriendStates& States);

    // The friend store (Engine.Friends) holds the ID; the key it holds for
    // it (raises for no friend).
    bool IsFriend(const std::string& ID) const;
    const TKeyPart& KeyOf(const std::string& ID) const;
    // Takes someone as a friend with that key, as a friendship accepted does.
    void AddFriend(const std::string& ID, const TKeyPart& Key);

    void SendText(const std::string& To, const std::string& Text);
    // One letter to each recipient, all carrying one offer of the files
    // (written under their relative names into a folder of the client's),
    // served where the transfer serves now. Returns the offer.
    TTransferDesc SendWithAttachments(const std::vector<std::string>& To, const std::string& Text,
                                      const transfertest::Files& Files);
    // The next letter or request that Match accepts, acknowledged to the
    // server as the main window does once it is stored; nil after the time-out.
    std::unique_ptr<TDispatch> WaitDispatch(const std::function<bool(const TDispatch&)>& Match,
                                            std::chrono::milliseconds Timeout = 10s);
    std::unique_ptr<TLetter> WaitLetterFrom(const std::string& From, std::chrono::milliseconds Timeout = 10s);
    // A request of this type from From; a friendship accepted or a new key
    // is taken into the friend store as the main window does.
    std::unique_ptr<TRequest> WaitRequest(int16_t Type, const std::string& From,
                                          std::chrono::milliseconds Timeout = 10s);

private:
    TLoopbackServer* server_;
    const uint16_t port_;
};

// A client with an account, logged in; the test fails (and the client may be
// offline) when either did not happen.
std::unique_ptr<TTestClient> OnlineClient(TLoopbackServer& Server, const std::string& ID, int KeyIndex,
                                          TClientTimings Timings = FastTimings());

// A asks, B accepts, and both take their letter of the new friendship; the
// server lists it for both once both letters are acknowledged. False when any
// of it did not happen in time.
bool MakeFriends(TLoopbackServer& Server, TTestClient& A, TTestClient& B);

}  // namespace clienttest
