/*
 * Builds the shared fixtures for the dialog tests. GiveUserData writes the options, identity and
 * friends files and opens an empty message store, all under the hash of kPassphrase.
 * TCapturedClient wires an engine to a capture server on a manual clock, logs in as alice, and
 * waits for the first command of code 10 to arrive before any test runs. Sent waits until the
 * inbox holds enough commands of a code and then copies them out; CountOf counts them as they
 * stand now.
 */
#include "ui/dialogs/DialogTesting.h"

#include "client/ClientRouter.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "messaging/Friends.h"
#include "messaging/UdpTesting.h"
#include "messaging/User.h"

using namespace clienttest;

void GiveUserData(TClientEngine& Engine, const std::vector<std::pair<std::string, int>>& Friends) {
    // The hashed passphrase is the key for every store written below, and the tests read
    // identity.dat back with HashString(kPassphrase).
    const std::string key = HashString(kPassphrase);
    Engine.Options->Update([&](TOptions& o) { o.Passphrase = key; });
    Engine.Options->Save();
    Engine.SaveIdentity();
    Engine.Friends = std::make_unique<TFriendMgr>(Engine.AppDir() + "friends.dat", key);
    for (const auto& [id, keyIndex] : Friends)
        Engine.Friends->AddFriend(TFriend::CreateWith(id, TestKey(keyIndex)->Public.get(), "Alias of " + id,
                                                      "Full name of " + id, id + "@example.org",
                                                      "Persona of " + id));
    Engine.Friends->Save();
    Engine.Messages = TMessageMgr::Open(Engine.AppDir() + "messages.idx", Engine.AppDir() + "messages.dat",
                                        key, Engine.AttachDir);
}

TCapturedClient::TCapturedClient() {
    const TClientTimings timings = ManualTimings(Clock);
    Server = std::make_unique<TCaptureServer>(timings.Messaging);
    Engine = std::make_unique<TClientEngine>(TEngineConfig{Folder.Text(), timings}, Events);
    Engine->ReplaceUserKey(CopyOfKey(*TestKey(1)));
    Engine->Identity->UserID = "alice";
    Engine->ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(TestKey(0)->Public.get());
    GiveUserData(*Engine, {{"bob", 2}, {"carol", 3}});
    Engine->Router = std::make_unique<TClientRouter>(*Engine, 2, std::to_string(Server->Port()), "127.0.0.1");
    Engine->Router->Start(true);
    Engine->Router->Login("alice");
    // Blocks until the server holds one command of code 10, so each test starts with that traffic
    // already in the inbox.
    Sent(10);
}

TCapturedClient::~TCapturedClient() {
    Engine->StopRouter();
}

std::vector<TReceived> TCapturedClient::Sent(TCommandCode Code, size_t Count) {
    udptest::WaitUntil([&] { return CountOf(Code) >= Count; });
    std::vector<TReceived> out;
    for (auto& r : Server->Inbox.Items())
        if (r.Code == Code) out.push_back(r);
    return out;
}

size_t TCapturedClient::CountOf(TCommandCode Code) {
    size_t n = 0;
    for (const auto& r : Server->Inbox.Items())
        n += r.Code == Code ? 1 : 0;
    return n;
}
