/*
 * Builds the main window's test fixtures. TFakeEngine turns each port call into text in Calls, and
 * also in an optional shared Journal. It can run a hook for each call or throw for chosen first
 * words, and it passes LoadUserData on to a real TClientEngine over the test folder. TFakeView
 * answers wizard and passphrase prompts from queues. TMainTest creates the fake engine and a
 * controller in SetUp and frees them in reverse order in TearDown; its helpers open real stores
 * for "carol" under PassphraseKey and later read them back from disk.
 */
#include "ui/main/MainTesting.h"

#include "LoopbackServer.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"

namespace maintest {

// The options hold this hash rather than the passphrase, and OpenStores, StoredEntries and
// StoredFriends all open their files under it, so every store shares one key.
std::string PassphraseKey() {
    return HashString(kPassphrase);
}

TFakeEngine::TFakeEngine(const std::string& AppDir) : ClientEngine(TEngineConfig{AppDir, {}}, Events) {}

TFakeEngine::~TFakeEngine() = default;

// The call is noted, and the hook run, before any throw, so a failing call still appears in Calls
// and Journal. Failing matches on the first word: with Failing = {"45"}, "45 bob 2" throws "cannot
// 45 bob 2". A call with no space, such as "LoadUserData", matches on its whole text, since find
// returns npos.
void TFakeEngine::Call(const std::string& What) {
    Calls.push_back(What);
    if (Journal) Journal->push_back(What);
    if (DuringCall) DuringCall(What);
    const std::string first = What.substr(0, What.find(' '));
    if (Failing.count(first)) throw Exception("cannot " + What);
}

// Only entries that begin with a digit count, so "10", "130" and "180 2" are kept while "ping on"
// and "LoadUserData" are not.
std::vector<std::string> TFakeEngine::Requests() const {
    std::vector<std::string> requests;
    for (const std::string& c : Calls)
        if (!c.empty() && c[0] >= '0' && c[0] <= '9') requests.push_back(c);
    return requests;
}

// The call is noted first, so when Failing names "LoadUserData" the throw comes before the real
// engine loads anything.
void TFakeEngine::LoadUserData() {
    Call("LoadUserData");
    // The engine's own, over the real files.
    ClientEngine.LoadUserData();
}

// Ping changes bypass Call, so they never reach Journal, DuringCall or Failing, and a repeated
// start or stop notes nothing.
void TFakeEngine::StartPingThread() {
    if (!PingRunning) Calls.push_back("ping on");
    PingRunning = true;
}

void TFakeEngine::StopPingThread() {
    if (PingRunning) Calls.push_back("ping off");
    PingRunning = false;
}

// An empty queue counts as a finished wizard (true); each queued answer is used once.
bool TFakeView::RunNetworkWizard(bool FromMenu) {
    Note(FromMenu ? "NetworkWizard menu" : "NetworkWizard");
    if (NetworkWizardAnswers.empty()) return true;
    const bool answer = NetworkWizardAnswers.front();
    NetworkWizardAnswers.pop_front();
    return answer;
}

bool TFakeView::RunNewAccountWizard() {
    Note("AccountWizard");
    if (AccountWizardAnswers.empty()) return true;
    const bool answer = AccountWizardAnswers.front();
    AccountWizardAnswers.pop_front();
    return answer;
}

// DuringPrompt runs before an answer is taken, so it acts while the prompt is up; an empty queue
// gives no answer (nullopt).
std::optional<TPassphraseAnswer> TFakeView::AskPassphrase() {
    Note("AskPassphrase");
    if (DuringPrompt) DuringPrompt();
    if (PassphraseAnswers.empty()) return std::nullopt;
    auto answer = PassphraseAnswers.front();
    PassphraseAnswers.pop_front();
    return answer;
}

void TMainTest::SetUp() {
    TUiTest::SetUp();
    Fake = std::make_unique<TFakeEngine>(Folder.Path());
    Controller = std::make_unique<TMainController>(*Fake, View, Desktop, Speech, Pause);
}

// The controller is reset before Fake, because it was built over a reference to the fake engine.
void TMainTest::TearDown() {
    Controller.reset();
    Fake.reset();
    TUiTest::TearDown();
}

void TMainTest::OpenStores() {
    TClientEngine& e = Engine();
    e.Options->Update([](TOptions& o) { o.Passphrase = PassphraseKey(); });
    if (!e.Identity) e.Identity = std::make_unique<TUser>();
    e.Identity->UserID = "carol";
    // The engine gets its own clone of the shared test key, so it never holds the shared object.
    e.ReplaceUserKey(CloneObjectAs<TKey, TWispStreamer>(SharedTestKey(512, 2).get()));
    e.SaveIdentity();
    e.Friends = std::make_unique<TFriendMgr>(e.AppDir() + "friends.dat", PassphraseKey());
    e.Friends->Save();
    e.Messages = TMessageMgr::Open(e.AppDir() + "messages.idx", e.AppDir() + "messages.dat", PassphraseKey(),
                                   e.AttachDir);
}

TFriend& TMainTest::AddFriend(const std::string& ID, int32_t Bits, int16_t State, const std::string& Alias) {
    auto key = TKeyPart::FromText(KeyText(Bits));
    auto f = TFriend::CreateWith(ID, key.get(), Alias, "", "", "");
    f->State = State;
    // Saving at once lets StoredFriends, which reads friends.dat afresh, see the friend. The
    // reference returned points into the manager's list.
    TFriend* added = Engine().Friends->AddFriend(std::move(f));
    Engine().Friends->Save();
    return *added;
}

void TMainTest::SetOptions(const std::function<void(TOptions&)>& Change) {
    Engine().Options->Update(Change);
}

// LoggedIn comes first, then one FriendStates event carrying each stored friend's State, as the
// controller would receive them online.
void TMainTest::GoOnline(TMainController* Other) {
    TMainController& controller = Other ? *Other : *Controller;
    controller.Handle(ev::LoggedIn{});
    ev::FriendStates states;
    states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
    for (TFriend* f : Engine().Friends->List()) {
        auto s = std::make_unique<TFriendState>();
        s->ID = f->ID;
        s->State = f->State;
        states.States->Add(std::unique_ptr<TObject>(std::move(s)));
    }
    controller.Handle(std::move(states));
}

std::vector<std::string> TMainTest::Shown() const {
    std::vector<std::string> texts;
    for (const TErrorDescriptor& d : MessageService().Queue().Items())
        texts.push_back(d.Text);
    return texts;
}

std::unique_ptr<TLetter> TMainTest::TextLetter(const std::string& Sender, const std::string& Text,
                                               const std::vector<std::string>& Attachments) {
    auto letter = TLetter::CreateText(Sender, "", Text, "carol");
    if (!Attachments.empty()) {
        letter->Attachments = std::make_unique<TLinkedList>(&TAttachment::StaticClass(), coOwner);
        for (const std::string& name : Attachments)
            letter->Attachments->Add(
                std::unique_ptr<TObject>(std::make_unique<TAttachment>("/tmp/" + name, 10, name)));
    }
    return letter;
}

std::unique_ptr<TLetter> TMainTest::VoiceLetter(const std::string& Sender) {
    // A voice letter is a single-space text whose only attachment is "voice.WAV".
    return TextLetter(Sender, " ", {"voice.WAV"});
}

std::unique_ptr<TRequest> TMainTest::Request(int16_t Type, const std::string& Sender,
                                             const std::string& Data1, int32_t Value) {
    auto r = std::make_unique<TRequest>();
    r->Sender = Sender;
    r->Recipients = TDispatch::OneRecipient("carol");
    r->RequestType = Type;
    r->Data1 = Data1;
    r->Value = Value;
    return r;
}

std::string TMainTest::KeyText(int32_t Bits) {
    // Only the clone's recorded Strength changes; the key material stays that of the 512-bit test
    // key.
    auto key = CloneObjectAs<TKeyPart, TWispStreamer>(SharedTestKey(512, 1)->Public.get());
    key->Strength = Bits;
    return key->AsText();
}

std::vector<std::unique_ptr<TDispatchIdx>> TMainTest::StoredEntries() {
    TClientEngine& e = Engine();
    // A second store opened from the files, apart from the engine's Messages; its entries are
    // cloned so they outlive it.
    auto store = TMessageMgr::Open(e.AppDir() + "messages.idx", e.AppDir() + "messages.dat", PassphraseKey());
    std::vector<std::unique_ptr<TDispatchIdx>> entries;
    for (TDispatchIdx* entry : store->Entries())
        entries.push_back(CloneObjectAs<TDispatchIdx, TWispStreamer>(entry));
    return entries;
}

std::set<std::string> TMainTest::StoredFriends() {
    TFriendMgr store(Engine().AppDir() + "friends.dat", PassphraseKey());
    std::set<std::string> ids;
    for (TFriend* f : store.List())
        ids.insert(f->ID);
    return ids;
}

}  // namespace maintest
