/*
 * Builds the clients, timings, keys and folders that the client tests share. A client is built
 * either fresh, in a new temporary folder with its transfer started but no router yet, or on a
 * folder an earlier client let go of, restarted through InitGlobals and connected at once.
 * Connect, CreateAccount and LogIn must follow in that order to bring a fresh client online.
 * WaitDispatch takes arriving letters and requests from the event queue and acknowledges them as
 * the main window does, and MakeFriends chains these calls for two clients until the server's
 * state agrees.
 */
#include "TestClient.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"

namespace clienttest {

std::shared_ptr<const TKey> TestKey(int Index) {
    return SharedTestKey(512, Index);
}

// Clones by streaming through TWispStreamer, giving a key the engine can own through
// ReplaceUserKey while the shared test key stays untouched.
std::unique_ptr<TKey> CopyOfKey(const TKey& Key) {
    return CloneObjectAs<TKey, TWispStreamer>(&Key);
}

// Fields not set here keep the defaults of TClientTimings; with PingPoll at 10ms against a
// PingInterval of 300ms, the ping thread looks at the clock about thirty times per interval.
TClientTimings FastTimings() {
    TClientTimings t;
    TMessagingTimings& m = t.Messaging;
    m.RetryTimeout = 300ms;
    m.MaxRetries = 10;
    m.CallTimeout = 5s;
    m.ReapAge = 2s;
    m.PassInterval = 50ms;
    m.ReceivePoll = 10ms;
    m.RetryPacing = 0ms;
    m.WorkerPoll = 20ms;
    m.ClockPollSlice = 5ms;
    t.PingInterval = 300ms;
    t.PingPoll = 10ms;
    t.FetchPacing = 20ms;
    t.PingAnswerWait = 5s;
    t.ConnectionTestRetry = 300ms;
    TTransferTimings& x = t.Transfer;
    // One chained assignment sets all three transfer time-outs to 5s.
    x.ConnectTimeout = x.LineTimeout = x.BlockTimeout = 5s;
    x.BindRetryFirst = 50ms;
    x.BindRetryMax = 500ms;
    x.ClockPollSlice = 5ms;
    return t;
}

// The clock is set on the messaging timings only and is held by pointer, so Clock must outlive
// every user of the returned timings.
TClientTimings ManualTimings(plat::ManualClock& Clock) {
    TClientTimings t = FastTimings();
    t.Messaging.Clock = &Clock;
    t.Messaging.PassInterval = std::chrono::hours(1);
    return t;
}

TLoopbackServerConfig FastServerConfig() {
    TLoopbackServerConfig c;
    c.Key = TestKey(0);
    c.Timings = FastTimings().Messaging;
    c.SessionTimeout = 60s;
    c.HousekeepingPoll = 20ms;
    return c;
}

// One counter serves every name, so folders differ even when two get the same name, and the
// process ID keeps test programs running at once apart: the third folder made in process 4321,
// named "ping", is tq_ping_4321_3. Anything left there by an earlier run is cleared first.
TTempFolder::TTempFolder(const std::string& Name)
    : Path(std::filesystem::temp_directory_path() /
           ("tq_" + Name + "_" + std::to_string(::getpid()) + "_" + [] {
               static std::atomic<int> n{0};
               return std::to_string(++n);
           }())) {
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
}

// An adopted folder is neither cleared nor created, yet it is owned again and removed with this
// object unless LetGo is called once more.
TTempFolder::TTempFolder(TAdopt, std::filesystem::path Folder) : Path(std::move(Folder)) {}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TTempFolder::~TTempFolder() {
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(Path, ignored);
}

// server_ is set only after delegating, so Connect later falls back to the server's port when Port
// is 0.
TTestClient::TTestClient(std::string id, TLoopbackServer& Server, int KeyIndex, TClientTimings Timings,
                         uint16_t Port)
    : TTestClient(std::move(id), *Server.Key()->Public, Port, KeyIndex, Timings) {
    server_ = &Server;
}

// Engine's config reads Folder.Text(), and Folder reads ID, so these members must stay declared in
// this order, with Events before Engine.
TTestClient::TTestClient(std::string id, const TKeyPart& ServerKey, uint16_t Port, int KeyIndex,
                         TClientTimings Timings)
    : ID(std::move(id)),
      Folder(ID),
      Engine(TEngineConfig{Folder.Text(), Timings}, Events),
      server_(nullptr),
      port_(Port) {
    Engine.ReplaceUserKey(CopyOfKey(*TestKey(KeyIndex)));
    Engine.Identity->UserID = ID;
    Engine.ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(&ServerKey);
    Engine.Options->Update([](TOptions& o) { o.Network.ServerAddress = "127.0.0.1"; });
    // The engine's folders are made before StartXMit runs at the end; no router exists until
    // Connect.
    for (const std::string* folder : {&Engine.TransmitDir, &Engine.AttachDir, &Engine.TempDir})
        std::filesystem::create_directories(*folder);
    Engine.Friends = std::make_unique<TFriendMgr>(Folder.Text() + "friends.dat", "test client friends");
    Engine.StartXMit();
}

TTestClient::TTestClient(std::string id, TLoopbackServer& Server, int KeyIndex,
                         const std::filesystem::path& ProgramFolder, TClientTimings Timings)
    : ID(std::move(id)),
      Folder(TTempFolder::TAdopt{}, ProgramFolder),
      Engine(TEngineConfig{Folder.Text(), Timings}, Events),
      server_(&Server),
      port_(0) {
    // Read by start-up, as the program reads them.
    Engine.Options->Update([](TOptions& o) { o.Network.ServerAddress = "127.0.0.1"; });
    // Saved before InitGlobals so start-up reads the server address from disk, as the program
    // would.
    Engine.Options->Save();
    Engine.InitGlobals();
    // Key, identity and server key are set after InitGlobals, so they replace whatever start-up
    // read from the folder.
    Engine.ReplaceUserKey(CopyOfKey(*TestKey(KeyIndex)));
    Engine.Identity->UserID = ID;
    Engine.ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(Server.Key()->Public.get());
    Engine.Friends = std::make_unique<TFriendMgr>(Folder.Text() + "friends.dat", "test client friends");
    Connect();
}

// The router stops before the members go; Folder is destroyed last of them, after the engine, so
// its files are removed once nothing uses them.
TTestClient::~TTestClient() {
    Engine.StopRouter();
}

void TTestClient::Connect() {
    // A port given at construction wins over the server's.
    const uint16_t port = port_ ? port_ : server_->Port();
    Engine.Router = std::make_unique<TClientRouter>(Engine, 4, std::to_string(port), "127.0.0.1");
    Engine.Router->Start(true);
}

int16_t TTestClient::CreateAccount() {
    return Router().AddUser(ID, *Engine.UserKey()->Public, "Favourite colour?", "Blue");
}

// Both events must arrive in order, and the keep-alive starts only after reconciling; on false the
// router may already be logged in.
bool TTestClient::LogIn() {
    Router().Login(ID);
    if (!Events.WaitFor<ev::LoggedIn>()) return false;
    auto states = Events.WaitFor<ev::FriendStates>();
    if (!states) return false;
    Reconcile(*states);
    Engine.StartPingThread();
    return true;
}

void TTestClient::Reconcile(const ev::FriendStates& States) {
    // The engine drops unknown friends locally and returns the IDs the server should delete.
    for (const std::string& id : Engine.ReconcileFriends(*States.States))
        Router().DeleteFriend(id);
}

bool TTestClient::IsFriend(const std::string& ID) const {
    return Engine.Friends->FindFriend(ID) != nullptr;
}

const TKeyPart& TTestClient::KeyOf(const std::string& ID) const {
    const TFriend* f = Engine.Friends->FindFriend(ID);
    // Raises both for an unknown ID and for a friend stored without a key.
    if (!f || !f->PublicKey) throw Exception(ID + " is no friend of " + this->ID);
    return *f->PublicKey;
}

void TTestClient::AddFriend(const std::string& ID, const TKeyPart& Key) {
    Engine.Friends->AddFriend(TFriend::CreateWith(ID, &Key, "", "", "", ""));
}

void TTestClient::SendText(const std::string& To, const std::string& Text) {
    auto letter = TLetter::CreateText(ID, "", Text, To);
    Router().SendMessage(To, *letter, KeyOf(To));
}

TTransferDesc TTestClient::SendWithAttachments(const std::vector<std::string>& To, const std::string& Text,
                                               const transfertest::Files& Files) {
    // The files are written under the client's outbox; one offer serves every recipient, and the
    // serve address is awaited up to 10s before any letter goes out.
    const auto attachments = transfertest::AttachmentsOf(Folder.Text() + "outbox", Files);
    const TTransferDesc offer = Engine.XMit->AddFile(static_cast<int32_t>(To.size()), *attachments);
    const TServeAddress at = Engine.XMit->AwaitAddress(10s);
    for (const std::string& to : To) {
        auto letter = TLetter::CreateText(ID, "", Text, to);
        letter->TransferID = offer.ID;
        letter->AttachmentKey = offer.Key;
        letter->SenderHost = at.Host;
        letter->SenderPort = at.Port;
        Router().SendMessage(to, *letter, KeyOf(to));
    }
    return offer;
}

std::unique_ptr<TDispatch> TTestClient::WaitDispatch(const std::function<bool(const TDispatch&)>& Match,
                                                     std::chrono::milliseconds Timeout) {
    auto e = Events.WaitFor<ev::LetterArrived>(
        [&](const ev::LetterArrived& l) { return l.Dispatch && Match(*l.Dispatch); }, Timeout);
    // On time-out nothing is acknowledged.
    if (!e) return nullptr;
    // Taken as the main window takes it once stored: the server may let go.
    if (e->MessageID) Engine.MessageStored(*e->MessageID);
    return std::move(e->Dispatch);
}

std::unique_ptr<TLetter> TTestClient::WaitLetterFrom(const std::string& From,
                                                     std::chrono::milliseconds Timeout) {
    auto d = WaitDispatch(
        [&](const TDispatch& d) { return d.Sender == From && dynamic_cast<const TLetter*>(&d) != nullptr; },
        Timeout);
    // The match admits only TLetter objects, so the downcast holds; on time-out d is null and so
    // is the result.
    return std::unique_ptr<TLetter>(static_cast<TLetter*>(d.release()));
}

std::unique_ptr<TRequest> TTestClient::WaitRequest(int16_t Type, const std::string& From,
                                                   std::chrono::milliseconds Timeout) {
    auto d = WaitDispatch(
        [&](const TDispatch& d) {
            auto* r = dynamic_cast<const TRequest*>(&d);
            return r && r->RequestType == Type && r->Sender == From;
        },
        Timeout);
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(d.release()));
    // Only a request that arrived is handed to the engine.
    if (request && Type == rtFriendshipAccepted) Engine.TakeAcceptedFriend(*request);
    if (request && Type == rtNewKey) Engine.TakeNewKey(*request);
    return request;
}

std::unique_ptr<TTestClient> OnlineClient(TLoopbackServer& Server, const std::string& ID, int KeyIndex,
                                          TClientTimings Timings) {
    auto c = std::make_unique<TTestClient>(ID, Server, KeyIndex, Timings);
    // This constructor makes no router, so Connect comes first; EXPECT rather than ASSERT lets the
    // client be returned even when a step failed.
    c->Connect();
    EXPECT_EQ(c->CreateAccount(), 0);
    EXPECT_TRUE(c->LogIn());
    return c;
}

bool MakeFriends(TLoopbackServer& Server, TTestClient& A, TTestClient& B) {
    A.Router().RequestFriendship(B.ID, "Hello from " + A.ID);
    if (!B.WaitRequest(rtFriendshipRequest, A.ID)) return false;
    B.Router().ReplyFriendship(A.ID, frAccept);
    // Each side's WaitRequest for the acceptance also takes the friend into its store.
    if (!A.WaitRequest(rtFriendshipAccepted, B.ID) || !B.WaitRequest(rtFriendshipAccepted, A.ID))
        return false;
    // The server's lists are polled for up to 10s, since they change only after both acceptances
    // are acknowledged.
    return Server.State().WaitUntil(
        [&] {
            return Server.State().FriendsOf(A.ID).count(B.ID) && Server.State().FriendsOf(B.ID).count(A.ID);
        },
        10s);
}

}  // namespace clienttest
