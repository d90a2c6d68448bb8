// The main window's behaviour without its widgets: presence, the friends
// list, the engine's events and their alerts, start-up, the close rule and
// shutdown, and the menu commands that decide something.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "LoopbackServer.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "messaging/Errors.h"
#include "messaging/User.h"
#include "ui/common/Utilities.h"
#include "ui/common/strings.h"
#include "ui/main/MainTesting.h"

namespace {

using namespace maintest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture over TMainTest that leaves the stores open and speech started before each test body;
// start-up itself is tested through MainStartupTest, which closes the stores again.
class MainControllerTest : public TMainTest {
protected:
    void SetUp() override {
        TMainTest::SetUp();
        OpenStores();
        Controller->StartSpeech();
    }
};

// ---- Presence

TEST_F(MainControllerTest, PresenceFollowsLoginDoNotDisturbAndTheScreenSaver) {
    // One step of the presence walk: an action, then the state, caption, control enablement and
    // keep-alive flag it must leave, and exactly the requests it sends.
    struct TStep {
        const char* What;
        std::function<void()> Do;
        TClientState State;
        const char* Caption;
        bool Enabled;
        bool Ping;
        std::vector<std::string> Requests;  // sent by this step
    };
    // Returns a step that sets the fake desktop's screen-saver flag and then runs one status-timer
    // tick; the saver is seen only on such a tick.
    const auto timer = [&](bool saver) {
        return [this, saver] {
            Desktop.ScreenSaver = saver;
            Controller->StatusTimer();
        };
    };
    // An empty friend-state list: with no friends to report it still counts as the friends list
    // answering a login, the event that ends Starting.
    const auto friendsList = [&] {
        ev::FriendStates states;
        states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
        Controller->Handle(std::move(states));
    };
    const auto lost = [&] { Controller->Handle(ev::ConnectionLost{}); };
    // Traced: Online with the saver on turns Away and sends one request; a second tick with the
    // saver still on sends none, so requests go only on a change. Do not disturb is not overridden
    // by the saver, and after a new login the friends list restores the away or do-not-disturb
    // state and resends it.
    const std::vector<TStep> steps = {
        {"start",
         [&] { Controller->SetState(csConnecting); },
         csConnecting,
         "Connecting...",
         false,
         false,
         {}},
        {"saver while connecting", timer(true), csConnecting, "Connecting...", false, false, {}},
        {"login accepted",
         [&] { Controller->Handle(ev::LoggedIn{}); },
         csStarting,
         "Starting",
         false,
         false,
         {}},
        {"friends list", friendsList, csOnline, "carol - Online", true, true, {}},
        {"do not disturb",
         [&] { Controller->SetDoNotDisturb(true); },
         csDoNotDisturb,
         "carol - Do Not Disturb",
         true,
         true,
         {"180 2"}},
        {"saver during do not disturb",
         timer(true),
         csDoNotDisturb,
         "carol - Do Not Disturb",
         true,
         true,
         {}},
        {"do not disturb off",
         [&] { Controller->SetDoNotDisturb(false); },
         csOnline,
         "carol - Online",
         true,
         true,
         {"180 1"}},
        {"saver seen", timer(true), csAway, "carol - Away", true, true, {"180 3"}},
        {"saver still on", timer(true), csAway, "carol - Away", true, true, {}},
        {"saver ends", timer(false), csOnline, "carol - Online", true, true, {"180 1"}},
        {"saver again", timer(true), csAway, "carol - Away", true, true, {"180 3"}},
        // The server fell silent: shown as at start-up, the keep-alive stopped
        // until the client's new login is answered.
        {"connection lost", lost, csConnecting, "Connecting...", false, false, {}},
        // The server forgot the session: a new login, and away is kept.
        {"login again",
         [&] { Controller->Handle(ev::LoggedIn{}); },
         csStarting,
         "Starting",
         false,
         false,
         {}},
        {"friends list again", friendsList, csAway, "carol - Away", true, true, {"180 3"}},
        {"saver ends again", timer(false), csOnline, "carol - Online", true, true, {"180 1"}},
        {"do not disturb again",
         [&] { Controller->SetDoNotDisturb(true); },
         csDoNotDisturb,
         "carol - Do Not Disturb",
         true,
         true,
         {"180 2"}},
        {"login once more",
         [&] { Controller->Handle(ev::LoggedIn{}); },
         csStarting,
         "Starting",
         false,
         false,
         {}},
        {"friends list keeps do not disturb",
         friendsList,
         csDoNotDisturb,
         "carol - Do Not Disturb",
         true,
         true,
         {"180 2"}},
        {"connection lost during do not disturb", lost, csConnecting, "Connecting...", false, false, {}},
        {"back online", friendsList, csDoNotDisturb, "carol - Do Not Disturb", true, true, {"180 2"}},
        {"logoff", [&] { Controller->Logoff(); }, csLoggingOff, "Logging off...", false, false, {}},
        {"connection lost while logging off", lost, csLoggingOff, "Logging off...", false, false, {}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        // The request count before the step, so that only the requests this step sends are
        // compared.
        const size_t before = Fake->Requests().size();
        step.Do();
        EXPECT_EQ(Controller->State(), step.State);
        EXPECT_EQ(View.Presence.State, step.State);
        EXPECT_EQ(View.Presence.Caption, step.Caption);
        // The application title is the fixed prefix plus StatusCaption of the state, whatever the
        // caption shows.
        EXPECT_EQ(View.Presence.AppTitle, std::string("Tavo Quietbird - ") + StatusCaption(step.State));
        EXPECT_EQ(View.Presence.ControlsEnabled, step.Enabled);
        EXPECT_EQ(Fake->PingRunning, step.Ping);
        const std::vector<std::string> all = Fake->Requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  step.Requests);
    }
    // The logoff step closed the view; the connection lost afterwards kept the state at Logging
    // off.
    EXPECT_TRUE(View.Closed);
}

// Do not disturb set while connecting only ticks the menu item: the state stays Connecting, with
// no keep-alive and no request, until GoOnline delivers the friends list, which enters do not
// disturb and sends one request.
TEST_F(MainControllerTest, DoNotDisturbBeforeTheLoginIsOnlyKeptUntilTheFriendsListComes) {
    Controller->SetState(csConnecting);
    Controller->SetDoNotDisturb(true);
    EXPECT_TRUE(View.DoNotDisturbChecked);
    EXPECT_EQ(Controller->State(), csConnecting);
    EXPECT_FALSE(Fake->PingRunning);
    EXPECT_THAT(Fake->Requests(), IsEmpty());
    GoOnline();
    EXPECT_EQ(Controller->State(), csDoNotDisturb);
    EXPECT_EQ(View.Presence.TrayImage, 1);
    EXPECT_THAT(Fake->Requests(), ElementsAre("180 2"));
}

// Two outbound letters in the fake and one unread letter in the store give the hint's (1, 2):
// unread count first, then outbound.
TEST_F(MainControllerTest, TrayPictureAndHintFollowTheState) {
    Fake->Waiting = 2;
    Engine().Messages->AddMessage(*TDispatchStore::CreateCopy(*TextLetter("dave", "unread")));
    GoOnline();
    EXPECT_EQ(View.Presence.TrayImage, 0);
    EXPECT_EQ(View.Presence.TrayHint, "Tavo Quietbird Online - carol (1, 2)");
    Controller->SetDoNotDisturb(true);
    EXPECT_EQ(View.Presence.TrayImage, 1);
    Controller->SetDoNotDisturb(false);
    Desktop.ScreenSaver = true;
    Controller->StatusTimer();
    // Tray images as expected here: 0 online, 1 do not disturb, 2 away through the screen saver.
    EXPECT_EQ(View.Presence.TrayImage, 2);
    // Starting and Logging off leave the picture as it was; Connecting is
    // never shown as a presence the server knows.
    Controller->SetState(csStarting);
    EXPECT_EQ(View.Presence.TrayImage, -1);
    // The hint follows the state even while the picture is left alone: it names Starting with the
    // same counts.
    EXPECT_EQ(View.Presence.TrayHint, "Tavo Quietbird Starting - carol (1, 2)");
    Controller->SetState(csConnecting);
    EXPECT_EQ(View.Presence.TrayImage, 3);
    Controller->SetState(csLoggingOff);
    EXPECT_EQ(View.Presence.TrayImage, -1);
}

// The server that fell silent can tell nothing of the friends: they show
// offline, and the user's own picture is Connecting's, until the friends list
// answering the new login. The store's file keeps its bytes.
TEST_F(MainControllerTest, WhileConnectingTheFriendsShowOfflineUntilTheNewFriendsList) {
    // Sound is turned on so that a presence sound, had the lost connection caused one, would be
    // caught.
    SetOptions([](TOptions& o) { o.UseSound = true; });
    AddFriend("alice", 512, psOnline);
    AddFriend("bob", 2048, psAway);
    GoOnline();
    // The image of a friend's row, or -1 when the friend is not listed.
    const auto image = [&](const std::string& ID) {
        const int32_t row = Controller->Friends().Find(ID);
        return row < 0 ? -1 : Controller->Friends().Item(row).ImageIndex;
    };
    ASSERT_EQ(image("alice"), psOnline);
    // The 2048-bit key adds 4 to the presence image, as in the friends-list picture table.
    ASSERT_EQ(image("bob"), psAway + 4);
    // The friends file is read before the loss so the test can show the offline marks are never
    // saved.
    const std::string friendsFile = Engine().AppDir() + "friends.dat";
    const std::string stored = storetest::ReadFile(friendsFile);
    const int32_t listsShown = View.FriendsChangedCount;
    Sounds.Played.clear();

    // The loss marks every friend offline in memory and in the list, redraws the list once, leaves
    // the friends file byte for byte as it was and plays no sound.
    Controller->Handle(ev::ConnectionLost{});
    EXPECT_EQ(View.Presence.TrayImage, 3);
    EXPECT_EQ(image("alice"), psOffline);
    EXPECT_EQ(image("bob"), psOffline + 4);
    EXPECT_EQ(Engine().Friends->FindFriend("alice")->State, psOffline);
    EXPECT_EQ(View.FriendsChangedCount, listsShown + 1);
    EXPECT_EQ(storetest::ReadFile(friendsFile), stored);
    EXPECT_THAT(Sounds.Played, IsEmpty());

    // The login is taken again; the presences are not known before the list.
    Controller->Handle(ev::LoggedIn{});
    // After the new login the tray expects -1 and friends stay offline; only the friend states
    // below set them again.
    EXPECT_EQ(View.Presence.TrayImage, -1);
    EXPECT_EQ(image("alice"), psOffline);

    ev::FriendStates states;
    states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
    for (const auto& [id, state] :
         {std::pair<const char*, int16_t>{"alice", psDoNotDisturb}, {"bob", psOnline}}) {
        auto s = std::make_unique<TFriendState>();
        s->ID = id;
        s->State = state;
        states.States->Add(std::unique_ptr<TObject>(std::move(s)));
    }
    // The new friends list restores each friend's presence and the user's online tray picture.
    Controller->Handle(std::move(states));
    EXPECT_EQ(View.Presence.TrayImage, 0);
    EXPECT_EQ(image("alice"), psDoNotDisturb);
    EXPECT_EQ(image("bob"), psOnline + 4);
}

TEST_F(MainControllerTest, TheStatusTimerShowsTheCountsOnlyWhileOnline) {
    Fake->Waiting = 3;
    Fake->Pending = 4;
    // At Starting the status text stays empty even though the fake reports outbound and pending
    // work.
    Controller->SetState(csStarting);
    Controller->StatusTimer();
    EXPECT_EQ(View.StatusText, "");
    GoOnline();
    Controller->StatusTimer();
    // The status text gives unread and outbound counts; the hint adds the pending attachments from
    // Fake->Pending.
    EXPECT_EQ(View.StatusText, "New: 0, Out 3");
    EXPECT_EQ(View.StatusHint, "0 unread\r\n3 outbound\r\n4 pending attachments");
    EXPECT_EQ(View.TrayHint, "Tavo Quietbird Online - carol (0, 3)");
}

// ---- The friends list and presence of friends

TEST_F(MainControllerTest, TheFriendsListIsReconciledWithTheServers) {
    AddFriend("alice", 512, psOffline, "Al");
    AddFriend("bob", 512, psOffline, "Bobby");
    Controller->LoadFriendsList();
    ASSERT_EQ(Controller->Friends().Count(), 2);

    // The login first, so the friend states arrive as its answer.
    Controller->Handle(ev::LoggedIn{});
    ev::FriendStates states;
    // Both identity flags ride on the same event and are copied to the identity.
    states.PublishID = true;
    states.ValidateFriends = false;
    states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
    auto bob = std::make_unique<TFriendDetails>();
    bob->ID = "bob";
    bob->State = psAway;
    bob->EmailAddress = "bob@example.org";
    bob->FullName = "Bob Builder";
    bob->Persona = "fixes things";
    states.States->Add(std::unique_ptr<TObject>(std::move(bob)));
    auto dave = std::make_unique<TFriendState>();
    dave->ID = "dave";
    dave->State = psOnline;
    states.States->Add(std::unique_ptr<TObject>(std::move(dave)));
    // Reconciled: the stored friend the server did not list is dropped, the listed one not stored
    // brings one request naming it, and the detailed entry's fields are copied into the store.
    Controller->Handle(std::move(states));

    EXPECT_EQ(Controller->State(), csOnline);
    EXPECT_THAT(Fake->Requests(), ElementsAre("90 dave"));
    EXPECT_EQ(StoredFriends(), std::set<std::string>{"bob"});
    const TFriend* f = Engine().Friends->FindFriend("bob");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->State, psAway);
    EXPECT_EQ(f->EmailAddress, "bob@example.org");
    EXPECT_EQ(f->FullName, "Bob Builder");
    EXPECT_EQ(f->Persona, "fixes things");
    // The local alias survives: server details do not overwrite DisplayName.
    EXPECT_EQ(f->DisplayName, "Bobby");
    ASSERT_EQ(Controller->Friends().Count(), 1);
    EXPECT_EQ(Controller->Friends().Item(0).ID, "bob");
    EXPECT_EQ(Controller->Friends().Item(0).ImageIndex, psAway);
    EXPECT_TRUE(Engine().Identity->PublishID);
    EXPECT_FALSE(Engine().Identity->ValidateFriends);
}

TEST_F(MainControllerTest, PresenceSoundsDependOnTheChangeAndTheOptionOnly) {
    struct TRow {
        int16_t From, To;
        bool UseSound;
        TClientState Own;
        std::vector<int32_t> Sounds;
    };
    // Rows traced: a sound plays for Offline to Online, and for Online or Away to Offline; none
    // for moves among Online, Away and Do not disturb, and none with UseSound off. Every change,
    // with a sound or not, reaches the chat windows and sets the row image.
    const std::vector<TRow> rows = {
        {psOffline, psOnline, true, csOnline, {esOnline}},
        {psAway, psOnline, true, csOnline, {}},
        {psDoNotDisturb, psOnline, true, csOnline, {}},
        {psOnline, psOffline, true, csOnline, {esOffline}},
        {psAway, psOffline, true, csOnline, {esOffline}},
        {psOnline, psAway, true, csOnline, {}},
        {psOffline, psOnline, false, csOnline, {}},
        {psOnline, psOffline, false, csOnline, {}},
        // The user's own state does not matter.
        {psOffline, psOnline, true, csDoNotDisturb, {esOnline}},
        {psOnline, psOffline, true, csAway, {esOffline}},
    };
    // AddFriend hands back the stored friend; writing its State sets each row's starting presence
    // directly before the event.
    TFriend& alice = AddFriend("alice");
    Controller->LoadFriendsList();
    for (const TRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.From << " -> " << row.To << " sound " << row.UseSound);
        SetOptions([&](TOptions& o) { o.UseSound = row.UseSound; });
        // The user's own state changes per row to show it has no bearing on the sound.
        Controller->SetState(row.Own);
        alice.State = row.From;
        Sounds.Played.clear();
        View.Calls.clear();
        Controller->Handle(ev::FriendStateChanged{"alice", row.To});
        EXPECT_EQ(Sounds.Played, row.Sounds);
        EXPECT_EQ(alice.State, row.To);
        EXPECT_THAT(View.Calls, ElementsAre("TellChats alice " + std::to_string(row.To)));
        EXPECT_EQ(Controller->Friends().Item(0).ImageIndex, row.To);
    }
    // A stranger's presence reaches the chat windows only.
    Sounds.Played.clear();
    View.Calls.clear();
    // A presence for an ID the store lacks plays nothing and changes no row; the chat windows
    // still hear of it.
    Controller->Handle(ev::FriendStateChanged{"zed", psOnline});
    EXPECT_THAT(Sounds.Played, IsEmpty());
    EXPECT_THAT(View.Calls, ElementsAre("TellChats zed 1"));
}

TEST_F(MainControllerTest, SortAndViewAreStoredAndShown) {
    AddFriend("bob", 512, psOnline, "zed");
    AddFriend("Amy", 512, psAway, "yak");
    AddFriend("carl", 512, psOffline, "Xena");
    Controller->LoadFriendsList();
    const auto ids = [&] {
        std::vector<std::string> v;
        for (const TFriendItemPtr& i : Controller->Friends().Items())
            v.push_back(i->ID + "=" + i->Caption);
        return v;
    };
    // Aliases zed, yak and Xena sort without case as Xena, yak, zed; by ID they run Amy, bob,
    // carl; the status sort puts away, online, offline.
    EXPECT_THAT(ids(), ElementsAre("carl=Xena", "Amy=yak", "bob=zed"));
    Controller->ChangeSort(fsID);
    EXPECT_THAT(ids(), ElementsAre("Amy=yak", "bob=zed", "carl=Xena"));
    Controller->ChangeSort(fsStatus);
    EXPECT_THAT(ids(), ElementsAre("Amy=yak", "bob=zed", "carl=Xena"));
    // The view option swaps each caption from alias to ID without changing the order.
    Controller->ChangeView(fvID);
    EXPECT_THAT(ids(), ElementsAre("Amy=Amy", "bob=bob", "carl=carl"));
    EXPECT_EQ(View.CheckedSort, fsStatus);
    EXPECT_EQ(View.CheckedView, fvID);
    // A separate options reader over the same file shows the sort and view were saved, not just
    // held in memory.
    TOptionsMgr reread(Engine().AppDir() + "options.ini");
    EXPECT_EQ(reread.Values().SortType, fsStatus);
    EXPECT_EQ(reread.Values().DisplayType, fvID);
}

TEST_F(MainControllerTest, FriendHintsAreShownOnlyWithTheOption) {
    AddFriend("alice", 1024, psOnline, "<b>Al</b>");
    // The hint is the friends-list hint, markup included; an unknown friend gives an empty string,
    // as does the option turned off.
    EXPECT_EQ(Controller->FriendHint("alice"),
              "ID: alice\r\nFullName: \r\nAlias: <b>Al</b>\r\nMsg Key: 1024 bit");
    EXPECT_EQ(Controller->FriendHint("nobody"), "");
    SetOptions([](TOptions& o) { o.ShowFriendTips = false; });
    EXPECT_EQ(Controller->FriendHint("alice"), "");
}

// ---- Letters and their alerts

TEST_F(MainControllerTest, IncomingLettersRaiseTheAlertsTheirStateAndOptionsAsk) {
    // One incoming letter: the state and the four alert options, whether it is a voice letter,
    // then what must follow: read flag, windows opened, sounds, info pop-up and speech.
    struct TRow {
        const char* What;
        TClientState State;
        bool Popups, Sound, Info, Speak;
        bool Voice;
        bool Read;
        std::vector<std::string> Opened;
        std::vector<int32_t> Sounds;
        bool Popup;
        bool Spoken;
    };
    // Of the states tried only Online raises alerts; the others store the letter unread and
    // silently. A text letter with pop-ups is opened and so stored as read. In these rows a voice
    // letter opens the voice window when pop-ups are on, else plays the sound, and brings neither
    // an info pop-up nor speech.
    const std::vector<TRow> rows = {
        {"all alerts online",
         csOnline,
         true,
         true,
         true,
         true,
         false,
         true,
         {"letter alice"},
         {esNewMessage},
         true,
         true},
        {"sound only", csOnline, false, true, false, false, false, false, {}, {esNewMessage}, false, false},
        {"info pop-up only", csOnline, false, false, true, false, false, false, {}, {}, true, false},
        {"speech only", csOnline, false, false, false, true, false, false, {}, {}, false, true},
        {"none asked", csOnline, false, false, false, false, false, false, {}, {}, false, false},
        {"do not disturb silences all",
         csDoNotDisturb,
         true,
         true,
         true,
         true,
         false,
         false,
         {},
         {},
         false,
         false},
        {"away silences all", csAway, true, true, true, true, false, false, {}, {}, false, false},
        {"starting silences all", csStarting, true, true, true, true, false, false, {}, {}, false, false},
        {"voice with pop-ups",
         csOnline,
         true,
         true,
         true,
         true,
         true,
         true,
         {"voice alice"},
         {},
         false,
         false},
        {"voice without pop-ups",
         csOnline,
         false,
         true,
         true,
         true,
         true,
         false,
         {},
         {esNewMessage},
         false,
         false},
        {"voice in do not disturb",
         csDoNotDisturb,
         true,
         true,
         true,
         true,
         true,
         false,
         {},
         {},
         false,
         false},
    };
    AddFriend("alice");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        SetOptions([&](TOptions& o) {
            o.UsePopups = row.Popups;
            o.UseSound = row.Sound;
            o.UseInfoPopups = row.Info;
            o.SpeakMessage = row.Speak;
        });
        Controller->SetState(row.State);
        View.OpenedLetters.clear();
        View.Popups.clear();
        Speech.Spoken.clear();
        Sounds.Played.clear();
        // Counted before each letter, so the row's stored entry is the last one.
        const size_t before = StoredEntries().size();
        // The letter is stored whatever the alerts; the checks below read only its read flag and
        // type.
        Controller->Handle(ev::LetterArrived{row.Voice ? VoiceLetter("alice") : TextLetter("alice", "hi")});
        const auto entries = StoredEntries();
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back()->Read, row.Read);
        EXPECT_EQ(entries.back()->DispatchType, TDispatchType::dtReceived);
        EXPECT_EQ(View.OpenedLetters, row.Opened);
        EXPECT_EQ(Sounds.Played, row.Sounds);
        EXPECT_EQ(View.Popups.size(), row.Popup ? 1u : 0u);
        EXPECT_EQ(Speech.Spoken.size(), row.Spoken ? 1u : 0u);
    }
    // No row ended with an error shown to the user.
    EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(MainControllerTest, TheSpokenTextNamesTheSenderAndTheAttachmentsAndStopsAtTheQuote) {
    // Voice 7 appears as the prefix of each line the fake speech engine records.
    SetOptions([](TOptions& o) {
        o.UsePopups = false;
        o.UseSound = false;
        o.SpeakMessage = true;
        o.Voice = 7;
    });
    AddFriend("alice", 512, psOnline, "Alice Liddell");
    GoOnline();
    Controller->Handle(ev::LetterArrived{TextLetter(
        "alice", "See you at noon\r\n---- Original Message ----\r\nFrom: carol", {"a.txt", "b.txt"})});
    Controller->Handle(ev::LetterArrived{TextLetter("alice", "Just one", {"a.txt"})});
    Controller->Handle(ev::LetterArrived{TextLetter("stranger", "Hello")});
    // Traced: the alias names the sender, attachments are counted with a singular for one, the
    // text stops just before the quoted original, leaving one space where its line break was, and
    // a stranger is named by ID with no attachment phrase.
    EXPECT_THAT(Speech.Spoken,
                ElementsAre("7: Message from Alice Liddell with 2 attachments. See you at noon ",
                            "7: Message from Alice Liddell with 1 attachment. Just one",
                            "7: Message from stranger. Hello"));
}

TEST_F(MainControllerTest, TheInfoPopupOpensTheLetterItWasMadeForOrNothing) {
    SetOptions([](TOptions& o) {
        o.UsePopups = false;
        o.UseInfoPopups = true;
    });
    GoOnline();
    Controller->Handle(ev::LetterArrived{TextLetter("alice", "first")});
    Controller->Handle(ev::LetterArrived{TextLetter("bob", "second")});
    // Each info pop-up carries the fixed title and the sender's ID.
    ASSERT_EQ(View.Popups.size(), 2u);
    EXPECT_EQ(View.Popups[0].Title, "Tavo Quietbird");
    EXPECT_EQ(View.Popups[0].Sender, "alice");

    // More on the second pop-up opens that letter and marks only its entry read.
    View.Popups[1].More();
    EXPECT_THAT(View.OpenedLetters, ElementsAre("letter bob"));
    const auto entries = StoredEntries();
    EXPECT_FALSE(entries[0]->Read);
    EXPECT_TRUE(entries[1]->Read);

    // The entry the first pop-up stood for is gone: its More does nothing.
    TDispatchIdx* first = Engine().Messages->Entries()[0];
    ASSERT_TRUE(Engine().Messages->RemoveEntry(first));
    Engine().Messages->Save();
    View.Popups[0].More();
    EXPECT_THAT(View.OpenedLetters, ElementsAre("letter bob"));
}

TEST_F(MainControllerTest, MessagesOfTheDayGoIntoTheStoreAndStoredMessagesFromPeersDoNot) {
    GoOnline();
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    // A stored message carries its own verdicts and file names: from a
    // peer it is nothing the store may take.
    auto planted = TDispatchStore::CreateCopy(*TextLetter("carol", "my own copy"));
    planted->DispatchType = TDispatchType::dtSent;
    planted->Read = true;
    // A stored message (TDispatchStore) arriving under message ID 12 carries its own type and read
    // flag; it is dropped unstored and without any request.
    Controller->Handle(ev::LetterArrived{std::move(planted), 12});
    EXPECT_THAT(StoredEntries(), IsEmpty());
    EXPECT_THAT(Fake->Requests(), IsEmpty());

    ev::Motds motds;
    motds.Items = std::make_unique<TLinkedList>(&TMOTD::StaticClass(), coOwner);
    auto motd = std::make_unique<TMOTD>();
    motd->Sender = "#Server";
    motd->Sent = 45000.5;
    motd->Body = TRichMessage::CreateText("Maintenance tonight");
    motds.Items->Add(std::unique_ptr<TObject>(std::move(motd)));
    // One message of the day, in a list that owns it.
    Controller->Handle(std::move(motds));

    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    // It is stored with its own type, sender, send time and text, and with the signature state of
    // a letter from no friend.
    EXPECT_EQ(entries[0]->DispatchType, TDispatchType::dtMessageOfTheDay);
    EXPECT_EQ(entries[0]->Sender, "#Server");
    EXPECT_EQ(entries[0]->Sent, 45000.5);
    EXPECT_EQ(entries[0]->Text, "Maintenance tonight");
    auto stored = Engine().Messages->LoadMessage(*Engine().Messages->Entries()[0]);
    EXPECT_EQ(stored->SignatureState, TSignatureState::ssNotAFriend);
    // The history windows were refreshed at least once.
    EXPECT_GE(View.HistoryRefreshes, 1);
}

TEST_F(MainControllerTest, TheSignatureStateOfALetterIsStored) {
    AddFriend("alice");
    GoOnline();
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    auto signedLetter = TextLetter("alice", "signed");
    // A copy of the letter is signed with the shared test private key and its signature lent to
    // two letters: on the same text it must verify, on other text it must read as bad.
    auto signer = TDispatchStore::CreateCopy(*signedLetter);
    signer->Sign(*SharedTestKey(512, 1)->Private);
    signedLetter->Signature = signer->Signature;
    auto forged = TextLetter("alice", "forged");
    forged->Signature = signer->Signature;
    Controller->HandleLetter(std::move(signedLetter));
    Controller->HandleLetter(std::move(forged));
    Controller->HandleLetter(TextLetter("alice", "unsigned"));
    Controller->HandleLetter(TextLetter("zed", "stranger"));
    // Entries are read in arrival order, so the four states line up with the four letters.
    std::vector<TSignatureState> states;
    for (TDispatchIdx* e : Engine().Messages->Entries())
        states.push_back(Engine().Messages->LoadMessage(*e)->SignatureState);
    EXPECT_THAT(states, ElementsAre(TSignatureState::ssVerified, TSignatureState::ssBadSignature,
                                    TSignatureState::ssNoSignature, TSignatureState::ssNotAFriend));
}

TEST_F(MainControllerTest, AStoreThatCannotBeWrittenIsReportedNotSwallowed) {
    GoOnline();
    Engine().Messages.reset();
    // The body file is replaced by a directory of the same name, so the reopened store cannot
    // write a body.
    std::filesystem::remove(Engine().AppDir() + "messages.dat");
    std::filesystem::create_directory(Engine().AppDir() + "messages.dat");
    Engine().Messages = TMessageMgr::Open(Engine().AppDir() + "messages.idx",
                                          Engine().AppDir() + "messages.dat", PassphraseKey());
    // Message ID 31 is neither stored nor acknowledged, one error is shown, and the unstored call
    // tells the engine so the server can offer it again.
    Controller->Handle(ev::LetterArrived{TextLetter("alice", "lost?"), 31});
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_THAT(StoredEntries(), IsEmpty());
    // Not acknowledged: the server offers it again.
    EXPECT_THAT(Fake->Requests(), IsEmpty());
    EXPECT_THAT(Fake->Calls, ::testing::Contains("unstored 31"));
}

// ---- Letters from the server: stored first, acknowledged after

// The store reopened with a hook that counts the index writes and fails the
// steps named, as a full disk would.
class MainControllerStoreTest : public MainControllerTest {
protected:
    // Fixture whose store hook counts index writes and throws a no-space OS error at chosen steps;
    // a friend is added, the client is online, pop-ups are off so no window opens letters, and the
    // engine's calls are cleared so each test sees only its own.
    void SetUp() override {
        MainControllerTest::SetUp();
        AddFriend("alice");
        GoOnline();
        SetOptions([](TOptions& o) { o.UsePopups = false; });
        TClientEngine& e = Engine();
        // The hook runs at each store step with its path; the index-write count rises before the
        // failure test, so FullFromIndexWrite counts the failing write itself.
        e.Messages = TMessageMgr::Open(e.AppDir() + "messages.idx", e.AppDir() + "messages.dat", PassphraseKey(),
                                       e.AttachDir, [this](TStoreStep Step, const std::string& Path) {
                                           if (Step == TStoreStep::SaveIndex) ++IndexWrites;
                                           const bool full = Full.count(Step) ||
                                                             (Step == TStoreStep::SaveIndex && FullFromIndexWrite &&
                                                              IndexWrites >= FullFromIndexWrite);
                                           if (full) throw EOSError(ENOSPC, "Cannot write " + Path);
                                       });
        Fake->ClearCalls();
    }
    // Size of the body file, 0 when it does not exist, to show a failed write left the body as it
    // was.
    int64_t BodySize() {
        std::error_code ec;
        const auto size = std::filesystem::file_size(Engine().AppDir() + "messages.dat", ec);
        return ec ? 0 : static_cast<int64_t>(size);
    }
    std::vector<std::string> StoredTexts() {
        std::vector<std::string> texts;
        for (const auto& e : StoredEntries()) texts.push_back(e->Text);
        return texts;
    }
    // Steps that fail every time while they are listed here.
    std::set<TStoreStep> Full;
    // From this index write on (counted from 1), every one fails; 0: none.
    int FullFromIndexWrite = 0;
    int IndexWrites = 0;
};

TEST_F(MainControllerStoreTest, LettersThatArriveTogetherAreWrittenOnceThenAcknowledged) {
    SetOptions([](TOptions& o) { o.UseSound = true; });
    // HoldQueued keeps the view's queued work until RunQueued, so letters arriving together stay
    // in one batch.
    View.HoldQueued = true;
    for (int64_t id : {1, 2, 3})
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "letter " + std::to_string(id)), id});
    // Appended, not yet written: nothing acknowledged, no alert, nothing shown.
    EXPECT_THAT(Fake->Requests(), IsEmpty());
    EXPECT_THAT(StoredTexts(), IsEmpty());
    EXPECT_THAT(Sounds.Played, IsEmpty());
    EXPECT_EQ(IndexWrites, 0);
    // Three letters leave one queued job.
    ASSERT_EQ(View.Queued.size(), 1u);

    View.RunQueued();
    // One index write for the whole batch, then the acknowledgements in arrival order.
    EXPECT_EQ(IndexWrites, 1);
    EXPECT_THAT(StoredTexts(), ElementsAre("letter 1", "letter 2", "letter 3"));
    EXPECT_THAT(Fake->Requests(), ElementsAre("61 1", "61 2", "61 3"));
    // The history windows add the lines; nothing is refilled.
    EXPECT_THAT(View.HistoryAdded, ElementsAre("letter 1", "letter 2", "letter 3"));
    EXPECT_EQ(View.HistoryRefreshes, 0);
    // One sound per letter, played only after the batch was written.
    EXPECT_EQ(Sounds.Played.size(), 3u);
    EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(MainControllerStoreTest, ALetterThatFindsTheDiskFullIsNotAcknowledgedAndComesAgain) {
    struct Row {
        const char* What;
        TStoreStep Step;
    };
    const Row rows[] = {
        {"the body cannot grow", TStoreStep::WriteBody},
        {"the body cannot be flushed", TStoreStep::FlushBody},
        {"the index cannot be written", TStoreStep::SaveIndex},
    };
    // IDs advance by two per row so each row's letters are new to the store.
    int64_t id = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        Fake->ClearCalls();
        // The message-service queue is cleared so Shown sees only this row's error.
        MessageService().Queue().Clear();
        const int64_t body = BodySize();
        Full = {row.Step};
        View.HoldQueued = true;
        // Both letters join one batch, so the failure of any one step costs both.
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "first " + std::to_string(id)), id});
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "second " + std::to_string(id)), id + 1});
        View.RunQueued();
        // Neither is acknowledged, so the server keeps both; the user is told why.
        EXPECT_THAT(Fake->Calls,
                    ElementsAre("unstored " + std::to_string(id), "unstored " + std::to_string(id + 1)));
        ASSERT_FALSE(Shown().empty());
        EXPECT_THAT(Shown()[0], ::testing::HasSubstr("No space left on device"));
        EXPECT_THAT(Shown()[0], ::testing::HasSubstr("alice"));
        // The store's count matches its listed entries and the body keeps its size: nothing
        // half-written is left.
        EXPECT_EQ(Engine().Messages->Count(), static_cast<int32_t>(StoredTexts().size()));
        EXPECT_EQ(BodySize(), body);
        EXPECT_THAT(View.HistoryAdded, IsEmpty());

        // Room again: offered again, stored once, acknowledged.
        Full.clear();
        Fake->ClearCalls();
        // The same ID offered again once there is room is stored once and acknowledged.
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "first " + std::to_string(id)), id});
        View.RunQueued();
        EXPECT_THAT(Fake->Calls, ElementsAre("61 " + std::to_string(id)));
        EXPECT_EQ(StoredTexts().back(), "first " + std::to_string(id));
        View.HistoryAdded.clear();
        id += 2;
    }
}

TEST_F(MainControllerStoreTest, LettersNotStoredNameEachSenderOnceAsTheWindowsShowThem) {
    // A name inside another is a sender of its own; a Windows client's name
    // reads as it does in the friends list.
    struct Row {
        const char* What;
        TStoreStep Step;
        const char* Told;
    };
    // With WriteBody failing each letter is refused alone, giving a sentence per sender; with
    // SaveIndex the batch fails as one and the senders are named once each in arrival order, the
    // second bob dropped and bob not merged into bobby.
    const Row rows[] = {
        {"each letter fails alone", TStoreStep::WriteBody, "A message from Jos\u00e9 could not be stored"},
        {"the batch fails together", TStoreStep::SaveIndex, "Messages from bobby, bob, Jos\u00e9 could not be stored"},
    };
    int64_t id = 70;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        MessageService().Queue().Clear();
        Full = {row.Step};
        View.HoldQueued = true;
        // The third sender's name is Windows-1252 byte E9, which the message must show as UTF-8.
        for (const char* sender : {"bobby", "bob", "Jos\xE9", "bob"}) {
            Controller->Handle(ev::LetterArrived{TextLetter(sender, "hello " + std::to_string(id)), id});
            ++id;
        }
        View.RunQueued();
        EXPECT_THAT(Shown(), ::testing::Contains(::testing::HasSubstr(row.Told)));
    }
}

TEST_F(MainControllerStoreTest, MessagesOfTheDayAreAcknowledgedAsFarAsTheyAreStored) {
    // Each message of the day as the server keeps it: its own send time.
    const std::vector<std::string> all = {"one", "two", "three", "four", "five"};
    // Builds a message-of-the-day event; each text's send time is 45000 plus its place in all, so
    // a text offered again carries the same time and the store can recognise it.
    const auto motds = [&all](std::vector<std::string> Texts) {
        ev::Motds e;
        e.Items = std::make_unique<TLinkedList>(&TMOTD::StaticClass(), coOwner);
        for (const std::string& text : Texts) {
            auto motd = std::make_unique<TMOTD>();
            motd->Sender = "#Server";
            motd->Sent = 45000.0 + static_cast<double>(std::find(all.begin(), all.end(), text) - all.begin());
            motd->Body = TRichMessage::CreateText(text);
            e.Items->Add(std::unique_ptr<TObject>(std::move(motd)));
        }
        return e;
    };
    // The second cannot be written: the first is acknowledged, the second and
    // the third stay on the server, and the user is told.
    FullFromIndexWrite = IndexWrites + 2;
    // IndexWrites + 2 makes the second index write from here on fail: the first message is stored
    // and the batch stops there.
    Controller->Handle(motds({"one", "two", "three"}));
    EXPECT_THAT(StoredTexts(), ElementsAre("one"));
    // The count in the expected request follows how far into the batch storing reached: 1 of 3
    // here, then 2 of 2, then 4 of 4 with three already held.
    EXPECT_THAT(Fake->Requests(), ElementsAre("62 1"));
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_THAT(Shown()[0], ::testing::HasSubstr("A message of the day from #Server could not be stored"));
    EXPECT_THAT(Shown()[0], ::testing::HasSubstr("No space left on device"));

    // At the next logon the server offers what it kept, after the first: each
    // is stored once.
    FullFromIndexWrite = 0;
    Fake->ClearCalls();
    Controller->Handle(motds({"two", "three"}));
    EXPECT_THAT(StoredTexts(), ElementsAre("one", "two", "three"));
    EXPECT_THAT(Fake->Requests(), ElementsAre("62 2"));
    // An acknowledgement lost on the way: all of them again, none stored twice.
    Fake->ClearCalls();
    // The whole list again: the three already held are not stored a second time, so only four is
    // added.
    Controller->Handle(motds({"one", "two", "three", "four"}));
    EXPECT_THAT(StoredTexts(), ElementsAre("one", "two", "three", "four"));
    EXPECT_THAT(Fake->Requests(), ElementsAre("62 4"));
    // None stored, none acknowledged.
    Fake->ClearCalls();
    // With every body write failing nothing is stored, so no request goes out.
    Full = {TStoreStep::WriteBody};
    Controller->Handle(motds({"five"}));
    EXPECT_THAT(Fake->Requests(), IsEmpty());
}

TEST_F(MainControllerStoreTest, ALetterSentAgainIsStoredAndShownOnce) {
    SetOptions([](TOptions& o) { o.UseSound = true; });
    auto original = TextLetter("alice", "Are you there?");
    // A fixed send time, so the copies below match or differ from it on purpose.
    original->Sent = 46000.25;
    // Deep copy through TWispStreamer, so each event owns a letter of its own.
    const auto copyOf = [](const TLetter& Letter) { return CloneObjectAs<TLetter, TWispStreamer>(&Letter); };
    auto laterSame = copyOf(*original);
    laterSame->Sent = 46000.5;  // the same words, written again later: a letter of its own
    auto otherWords = copyOf(*original);
    otherWords->Body = TRichMessage::CreateText("Are you there??");

    View.HoldQueued = true;
    // IDs 1 and 2 carry the same letter within one batch; ID 3 repeats it after the write.
    Controller->Handle(ev::LetterArrived{copyOf(*original), 1});
    // A re-send under a new message ID before the first was even written,
    // and after.
    Controller->Handle(ev::LetterArrived{copyOf(*original), 2});
    View.RunQueued();
    Controller->Handle(ev::LetterArrived{copyOf(*original), 3});
    Controller->Handle(ev::LetterArrived{std::move(laterSame), 4});
    Controller->Handle(ev::LetterArrived{std::move(otherWords), 5});
    View.RunQueued();
    // Three stored: the original, the same words sent later, and the changed words. IDs 2 and 3
    // were recognised as copies, yet every ID is acknowledged, in whatever order batches finish.
    EXPECT_THAT(StoredTexts(), ElementsAre("Are you there?", "Are you there?", "Are you there??"));
    // Every copy acknowledged, so none is offered again; one sound per letter.
    EXPECT_THAT(Fake->Requests(), ::testing::UnorderedElementsAre("61 1", "61 2", "61 3", "61 4", "61 5"));
    EXPECT_EQ(Sounds.Played.size(), 3u);

    // The store knows it after it was opened again too.
    TClientEngine& e = Engine();
    // Reopening from disk shows that recognising a copy rests on what was stored, not on this
    // session's memory.
    e.Messages = TMessageMgr::Open(e.AppDir() + "messages.idx", e.AppDir() + "messages.dat", PassphraseKey(),
                                   e.AttachDir);
    Controller->Handle(ev::LetterArrived{copyOf(*original), 6});
    View.RunQueued();
    EXPECT_EQ(StoredTexts().size(), 3u);

    // A copy whose attachments were fetched again leaves no copy of them behind.
    const std::string attach = e.AttachDir;
    std::filesystem::create_directories(attach);
    storetest::WriteFile(attach + "att2.dat", "fetched again");
    auto withCopies = copyOf(*original);
    withCopies->Attachments = NewAttachmentList();
    // A copy whose attachment file was fetched again: the test expects the file deleted, the
    // letter not stored twice, and the ID acknowledged.
    withCopies->Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(attach + "att2.dat", 13, "a.txt")));
    Controller->Handle(ev::LetterArrived{std::move(withCopies), 7});
    View.RunQueued();
    EXPECT_EQ(StoredTexts().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(attach + "att2.dat"));
    EXPECT_THAT(Fake->Requests(), ::testing::Contains("61 7"));
}

TEST_F(MainControllerStoreTest, LettersWaitingWhenTheStoreIsReKeyedAreKeptWithTheirAttachments) {
    TClientEngine& e = Engine();
    const std::string attach = e.AttachDir;
    std::filesystem::create_directories(attach);
    storetest::WriteFile(attach + "att9.dat", "the picture");
    auto letter = TextLetter("alice", "with a picture");
    letter->Attachments = NewAttachmentList();
    letter->Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(attach + "att9.dat", 11, "p.png")));
    View.HoldQueued = true;
    // The letter waits in the held batch with its attachment file on disk.
    Controller->Handle(ev::LetterArrived{std::move(letter), 9});
    // A compaction writes the waiting letter into the new store; the index
    // cannot be written again after it (a full disk).
    e.Messages = TMessageMgr::ReKey(*e.Messages, PassphraseKey(), e.AttachmentClaims.get()).Store;
    const std::string index = e.AppDir() + "messages.idx";
    // The index is moved aside and a directory put in its place, so any index write during
    // RunQueued fails; the real index is put back afterwards.
    std::filesystem::rename(index, index + ".aside");
    std::filesystem::create_directory(index);
    View.RunQueued();
    std::filesystem::remove(index);
    std::filesystem::rename(index + ".aside", index);
    // The letter is present with its attachment kept, acknowledged once, and no error shown.
    EXPECT_THAT(StoredTexts(), ElementsAre("with a picture"));
    EXPECT_TRUE(std::filesystem::exists(attach + "att9.dat"));
    EXPECT_THAT(Fake->Calls, ElementsAre("61 9"));
    EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(MainControllerStoreTest, ARequestIsAcknowledgedOnceHandled) {
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 21});
    Controller->Handle(ev::LetterArrived{Request(rtChatInvitation, "alice", "let us talk"), 22});
    EXPECT_EQ(View.FriendshipReplies.size(), 1u);
    EXPECT_EQ(View.ChatInvitations.size(), 1u);
    // Requests are not batched: each is acknowledged as soon as it is handled.
    EXPECT_THAT(Fake->Requests(), ElementsAre("61 21", "61 22"));
}

// The asker's client sent its request again under a new identity after the
// server was slow: each copy is acknowledged, and the window open for the
// first takes the one answer for all of them, also for copies in one batch.
TEST_F(MainControllerStoreTest, AFriendshipRequestAlreadyOpenInAWindowOpensNoOther) {
    // IDs 21 and 22 are copies inside one held batch, 24 a copy after it; all go to the one window
    // already open for that sender.
    View.HoldQueued = true;
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 21});
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 22});
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "carol", "me too"), 23});
    View.RunQueued();
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 24});
    ASSERT_EQ(View.FriendshipReplies.size(), 2u);
    EXPECT_EQ(View.FriendshipReplies[0]->Sender, "newbie");
    EXPECT_EQ(View.FriendshipReplies[1]->Sender, "carol");
    // Every copy is acknowledged even though only one window opened per sender.
    EXPECT_THAT(Fake->Requests(), ElementsAre("61 21", "61 22", "61 23", "61 24"));

    // Closed without an answer: a copy that comes later asks again.
    View.FriendshipReplies.erase(View.FriendshipReplies.begin());
    // With that window gone, the copy under ID 25 opens a new one.
    Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 25});
    ASSERT_EQ(View.FriendshipReplies.size(), 2u);
    EXPECT_EQ(View.FriendshipReplies[1]->Sender, "newbie");
}

TEST_F(MainControllerStoreTest, ARequestWhoseFriendCannotBeWrittenComesAgain) {
    struct Row {
        const char* What;
        int16_t Type;
        const char* Sender;
        int32_t Bits;
        // The message expected once the friend has been written.
        const char* ToldAfter;
    };
    const Row rows[] = {
        {"a friendship accepted", rtFriendshipAccepted, "carol", 2048,
         "carol has accepted you as a friend, and has been added to your friendship list."},
        {"a friend's new key", rtNewKey, "alice", 1024,
         "A friend of yours - alice - has updated their security keys."},
    };
    const std::string friends = Engine().AppDir() + "friends.dat";
    int64_t id = 90;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        Fake->ClearCalls();
        MessageService().Queue().Clear();
        // The friends file is swapped for a directory during the first call, so saving the friend
        // fails; the file is put back before the second call.
        std::filesystem::rename(friends, friends + ".aside");
        std::filesystem::create_directory(friends);
        // The request carries a key text of the row's strength and a presence.
        Controller->HandleLetter(Request(row.Type, row.Sender, KeyText(row.Bits), psOnline), id);
        std::filesystem::remove(friends);
        std::filesystem::rename(friends + ".aside", friends);
        // Not written, so not let go of: the server offers it again.
        EXPECT_THAT(Fake->Calls, ElementsAre("unstored " + std::to_string(id)));
        ASSERT_EQ(Shown().size(), 1u);

        MessageService().Queue().Clear();
        Controller->HandleLetter(Request(row.Type, row.Sender, KeyText(row.Bits), psOnline), id + 1);
        EXPECT_THAT(Fake->Calls, ::testing::Contains("61 " + std::to_string(id + 1)));
        EXPECT_THAT(Shown(), ElementsAre(row.ToldAfter));
        // A fresh manager reads the saved file: the friend now holds the new key's strength.
        EXPECT_EQ(TFriendMgr(friends, PassphraseKey()).FindFriend(row.Sender)->PublicKey->Strength, row.Bits);
        id += 2;
    }
}

// ---- Requests

TEST_F(MainControllerTest, RequestsAreHandledByTheirType) {
    AddFriend("alice", 512, psOnline, "Ally");
    GoOnline();
    Controller->LoadFriendsList();
    // Collects each queued message as caption and text and empties the service, so each check sees
    // only what the last letter caused.
    const auto shownAndClear = [] {
        std::vector<std::string> texts;
        for (const TErrorDescriptor& d : MessageService().Queue().Items())
            texts.push_back(d.Caption + ": " + d.Text);
        MessageService().Reset();
        return texts;
    };

    Controller->HandleLetter(Request(rtFriendshipRequest, "newbie", "please"));
    ASSERT_EQ(View.FriendshipReplies.size(), 1u);
    EXPECT_EQ(View.FriendshipReplies[0]->Data1, "please");

    // A friend known already takes the new key silently and keeps the alias.
    Controller->HandleLetter(Request(rtFriendshipAccepted, "alice", KeyText(2048), psOnline));
    EXPECT_THAT(shownAndClear(), IsEmpty());
    // An acceptance from a known friend replaces the key silently and keeps the alias; the row
    // shows online with the strong-key offset.
    EXPECT_EQ(Engine().Friends->FindFriend("alice")->PublicKey->Strength, 2048);
    EXPECT_EQ(Engine().Friends->FindFriend("alice")->DisplayName, "Ally");
    EXPECT_EQ(Controller->Friends().Item(Controller->Friends().Find("alice")).ImageIndex, psOnline + 4);

    // Login IDs from a Windows client are Windows-1252: the boxes tell them in UTF-8.
    Controller->HandleLetter(Request(rtFriendshipAccepted, "str\xF6ng", KeyText(1001), psAway));
    // A 1001-bit key brings an information box; the 768-bit one below brings the warning about a
    // weak key.
    EXPECT_THAT(shownAndClear(),
                ElementsAre("Information: str\u00f6ng has accepted you as a friend, and has been added "
                            "to your friendship list."));
    Controller->HandleLetter(Request(rtFriendshipAccepted, "w\xEA" "ak", KeyText(768), psOnline));
    EXPECT_THAT(
        shownAndClear(),
        ElementsAre("Warning: w\u00eaak has accepted you as a friend, and has been added to your friendship list. "
                    "Be warned that their key is low or medium strength."));
    // Both new friends are stored, each with the presence its acceptance carried.
    EXPECT_EQ(StoredFriends(), (std::set<std::string>{"alice", "str\xF6ng", "w\xEA" "ak"}));
    EXPECT_EQ(Engine().Friends->FindFriend("str\xF6ng")->State, psAway);
    EXPECT_NE(Controller->Friends().Find("w\xEA" "ak"), -1);

    Controller->HandleLetter(Request(rtFriendshipRefused, "gr\xFCmpy"));
    EXPECT_THAT(shownAndClear(), ElementsAre("Warning: gr\u00fcmpy has not accepted your friendship."));

    // A presence request updates the stored friend's state.
    Controller->HandleLetter(Request(rtPresence, "alice", "", psDoNotDisturb));
    EXPECT_EQ(Engine().Friends->FindFriend("alice")->State, psDoNotDisturb);

    Controller->HandleLetter(Request(rtChatInvitation, "alice", "let us talk"));
    ASSERT_EQ(View.ChatInvitations.size(), 1u);

    // A new key from a friend is saved to the friends file and told; the row keeps its online
    // image with the strong-key offset.
    Controller->HandleLetter(Request(rtNewKey, "w\xEA" "ak", KeyText(1024)));
    EXPECT_THAT(shownAndClear(),
                ElementsAre("Information: A friend of yours - w\u00eaak - has updated their security keys."));
    EXPECT_EQ(TFriendMgr(Engine().AppDir() + "friends.dat", PassphraseKey())
                  .FindFriend("w\xEA" "ak")
                  ->PublicKey->Strength,
              1024);
    EXPECT_EQ(Controller->Friends().Item(Controller->Friends().Find("w\xEA" "ak")).ImageIndex, psOnline + 4);

    // Not a friend: nothing at all; an unknown type: nothing shown.
    Controller->HandleLetter(Request(rtNewKey, "zed", KeyText(1024)));
    // A new key from a stranger adds no friend, and type 99 shows nothing; no request was stored
    // as a letter.
    Controller->HandleLetter(Request(99, "alice"));
    EXPECT_THAT(shownAndClear(), IsEmpty());
    EXPECT_EQ(Engine().Friends->FindFriend("zed"), nullptr);
    EXPECT_THAT(StoredEntries(), IsEmpty());
}

TEST_F(MainControllerTest, OtherEventsReachTheirWindowsOrTheMessageService) {
    AddFriend("alice");
    GoOnline();
    View.Calls.clear();
    Controller->Handle(ev::SearchResult{});
    Controller->Handle(ev::ForumSearchResult{std::make_unique<TLinkedList>()});
    auto ignored = std::make_unique<TWordList>();
    ignored->Add("spammer");
    Controller->Handle(ev::IgnoreList{std::move(ignored)});
    Controller->Handle(ev::KeyUpdated{3, {}});
    Controller->Handle(ev::ChatEvent{std::make_unique<TChatMessage>("chat-1")});
    auto details = std::make_unique<TFriendDetails>();
    details->ID = "alice";
    details->State = psAway;
    details->FullName = "Alice L.";
    Controller->Handle(ev::FriendDetails{std::move(details), 0});
    auto failed = std::make_unique<TFriendDetails>();
    failed->ID = "alice";
    Controller->Handle(ev::FriendDetails{std::move(failed), 4});
    // Each event reaches its view method in order; the friend details go to the view both with
    // status 0 and with a failure status.
    EXPECT_THAT(View.Calls,
                ElementsAre("SearchResult nil", "ForumSearchResult", "IgnoreList spammer", "KeyUpdated 3",
                            "ChatEvent", "FriendDetails alice 0", "FriendDetails alice 4"));
    // Details with status 0 are also merged into the store and saved: the reread file has the new
    // full name, memory the new presence.
    TFriendMgr stored(Engine().AppDir() + "friends.dat", PassphraseKey());
    EXPECT_EQ(stored.FindFriend("alice")->FullName, "Alice L.");
    EXPECT_EQ(Engine().Friends->FindFriend("alice")->State, psAway);

    Controller->Handle(ev::Undeliverable{50});
    Controller->Handle(ev::ErrorPosted{"The server said no", "Error", 0x10});
    // The failed details (status 4) and the undeliverable letter each show a formatted error; the
    // posted error shows its own text.
    EXPECT_THAT(Shown(), ElementsAre(FormatError(4), FormatError(10), "The server said no"));
}

// The details of a friend refused with a status that has no text: the
// window hears of it, the user is shown nothing.
TEST_F(MainControllerTest, AStatusWithoutATextIsNotShown) {
    AddFriend("alice");
    GoOnline();
    View.Calls.clear();
    auto failed = std::make_unique<TFriendDetails>();
    failed->ID = "alice";
    // Status 300 reaches the details window, but no text is shown for it.
    Controller->Handle(ev::FriendDetails{std::move(failed), 300});
    EXPECT_THAT(View.Calls, ElementsAre("FriendDetails alice 300"));
    EXPECT_THAT(Shown(), IsEmpty());
}

// A refused login ends the program through Logging off. Only at start-up is
// it headed as a start-up error: the login made again after the connection
// was lost is refused in the middle of a session, whose logout is owed.
TEST_F(MainControllerTest, ARefusedLoginEndsTheProgramThroughLoggingOff) {
    struct TRow {
        const char* What;
        std::function<void(TMainController&)> Before;
        const char* Caption;
        bool Logout;
    };
    // At start-up no session exists, so Shutdown sends no logout; after a lost connection the
    // session does, so exactly one logout follows.
    const std::vector<TRow> rows = {
        {"at start-up", [](TMainController& c) { c.SetState(csConnecting); }, "Error during startup", false},
        {"after the connection was lost",
         [this](TMainController& c) {
             GoOnline(&c);
             c.Handle(ev::ConnectionLost{});
         },
         "Error",
         true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        Modal.clear();
        View.Closed = false;
        Fake->ClearCalls();
        // A fresh controller per row over the shared fakes.
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        row.Before(controller);
        controller.Handle(ev::LoginFailed{4});
        EXPECT_EQ(controller.State(), csLoggingOff);
        ASSERT_EQ(Modal.size(), 1u);
        EXPECT_EQ(Modal[0].Text, FormatError(4));
        EXPECT_EQ(Modal[0].Caption, row.Caption);
        EXPECT_EQ(Modal[0].Flags, 0x10u);
        EXPECT_TRUE(View.Closed);
        EXPECT_TRUE(controller.CanClose());
        controller.Shutdown();
        EXPECT_EQ(std::count(Fake->Calls.begin(), Fake->Calls.end(), "130"), row.Logout ? 1 : 0);
    }
}

// ---- Close rule and shutdown

TEST_F(MainControllerTest, OnlyLoggingOffLetsTheWindowClose) {
    // Every state but Logging off refuses the close.
    for (TClientState s : {csConnecting, csStarting, csOnline, csDoNotDisturb, csAway}) {
        Controller->SetState(s);
        EXPECT_FALSE(Controller->CanClose()) << int(s);
    }
    Controller->SetState(csLoggingOff);
    EXPECT_TRUE(Controller->CanClose());
}

// The engine's answers to the login may still be in the queue when the user
// logs off; handled afterwards, they must not make the close a mere hide.
TEST_F(MainControllerTest, EventsAfterLoggingOffBeganChangeNoState) {
    AddFriend("alice", 512, psOnline);
    for (const bool doNotDisturb : {false, true}) {
        SCOPED_TRACE(doNotDisturb ? "with do-not-disturb" : "plain");
        SetOptions([&](TOptions& o) { o.DoNotDisturb = doNotDisturb; });
        // A new controller per option value; it starts Connecting and logs off before any answer
        // is handled.
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        controller.SetState(csConnecting);
        controller.Logoff();
        ASSERT_EQ(controller.State(), csLoggingOff);
        Fake->ClearCalls();
        // GoOnline delivers the login and friends-list events left in the queue; they must neither
        // change the state nor start the keep-alive nor send a presence, even with do not disturb
        // saved.
        GoOnline(&controller);
        EXPECT_EQ(controller.State(), csLoggingOff);
        EXPECT_TRUE(controller.CanClose());
        EXPECT_FALSE(Fake->PingRunning);
        EXPECT_THAT(Fake->Requests(), IsEmpty());
        // The server took the login: it hears of the end.
        EXPECT_TRUE(controller.LoggedIn());
        // The login was accepted all the same, so Shutdown owes the server a logout.
        controller.Shutdown();
        EXPECT_THAT(Fake->Calls, ::testing::Contains("130"));
    }
}

TEST_F(MainControllerTest, LogoffAsksOnlyWhenSomethingIsWaiting) {
    GoOnline();
    Fake->Pending = 1;
    // The queued answer Cancel refuses the logoff.
    ModalAnswers.push_back(mrCancel);
    Controller->Logoff();
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, MsgText(TMsg::sQuitWithPending));
    EXPECT_EQ(Modal[0].Caption, "Warning");
    EXPECT_EQ(Modal[0].Flags, 0x31u);
    EXPECT_EQ(Controller->State(), csOnline);
    EXPECT_FALSE(View.Closed);

    // With nothing pending no question is asked: the modal count stays at 1.
    Fake->Pending = 0;
    Controller->Logoff();
    EXPECT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Controller->State(), csLoggingOff);
    EXPECT_TRUE(View.Closed);
}

// Letters that have not reached the server are named before the program ends
// with them; the user may stay online, and they go on being sent.
TEST_F(MainControllerTest, LogoffNamesTheLettersTheServerHasNotConfirmed) {
    AddFriend("alice", 512, psOffline, "Al");
    GoOnline();
    Fake->Waiting = 3;
    // Two letters the server has not confirmed: one with a line break, one of 70 characters.
    Fake->Unconfirmed = {{"alice", "Lunch at noon?\r\nBring the map"}, {"bob", std::string(70, 'x')}};
    ModalAnswers.push_back(mrCancel);
    Controller->Logoff();
    ASSERT_EQ(Modal.size(), 1u);
    // Each line names the friend's alias, or the ID for a stranger, turns the line break into two
    // spaces and cuts a long text to 60 characters plus three dots.
    EXPECT_EQ(Modal[0].Text,
              FormatMsg(TMsg::sUnconfirmedLetters, "To Al: Lunch at noon?  Bring the map\r\nTo bob: " +
                                                       std::string(60, 'x') + "...\r\n"));
    EXPECT_EQ(Modal[0].Flags, 0x31u);
    EXPECT_EQ(Controller->State(), csOnline);
    EXPECT_FALSE(View.Closed);

    // Many: the first ten, and how many more.
    Fake->Unconfirmed.assign(12, TUnconfirmedLetter{"carol", "hi"});
    // Twelve letters list the first ten, then how many more; OK this time lets the logoff go
    // ahead.
    ModalAnswers.push_back(mrOK);
    Controller->Logoff();
    ASSERT_EQ(Modal.size(), 2u);
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "To carol: hi\r\n";
    EXPECT_EQ(Modal[1].Text, FormatMsg(TMsg::sUnconfirmedLetters, lines + "and 2 more\r\n"));
    EXPECT_EQ(Controller->State(), csLoggingOff);
    EXPECT_TRUE(View.Closed);
}

// A new key the server took is the only one that logs in afterwards: its
// answer is taken before the end, and without one the user is asked first.
TEST_F(MainControllerTest, LogoffWithANewKeyWaitingTakesItsAnswerOrAsks) {
    const struct {
        const char* Name;
        bool AnswerQueued;
        std::vector<int32_t> Answers;  // to the questions asked
        bool LoggedOff;
    } cases[] = {
        {"answer already here", true, {}, true},
        {"no answer, the user waits", false, {mrCancel}, false},
        {"no answer, the user quits", false, {mrOK}, true},
    };
    GoOnline();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Controller->SetState(csOnline);
        View.Closed = false;
        View.Calls.clear();
        Modal.clear();
        View.KeyWaiting = true;
        // PendingEvents runs when the controller drains queued events; it delivers the key answer
        // only in the first case.
        View.PendingEvents = [this, &c] {
            if (c.AnswerQueued) Controller->Handle(ev::KeyUpdated{0, {}});
        };
        for (const int32_t answer : c.Answers)
            ModalAnswers.push_back(answer);
        Controller->Logoff();
        // The question is asked only when no answer came, once per queued reply.
        EXPECT_EQ(Modal.size(), c.Answers.size());
        if (!Modal.empty()) {
            EXPECT_EQ(Modal[0].Text, MsgText(TMsg::sQuitWithKeyWaiting));
            EXPECT_EQ(Modal[0].Flags, 0x31u);
        }
        // The key answer reaches the view exactly when it was queued.
        EXPECT_EQ(c.AnswerQueued, std::count(View.Calls.begin(), View.Calls.end(), "KeyUpdated 0") == 1);
        EXPECT_EQ(View.Closed, c.LoggedOff);
        EXPECT_EQ(Controller->State(), c.LoggedOff ? csLoggingOff : csOnline);
    }
}

// An end nobody was asked about (a signal, the end of the session) waits for
// a new key's answer before the logout, for the configured time at most; a
// user who chose at Logoff to go without it is not kept waiting.
TEST_F(MainControllerTest, TheEndWaitsForTheAnswerToANewKeyBeforeTheLogout) {
    // The bound on the wait, read from the engine's timings, appears in the journal entry of the
    // timed wait.
    const std::string bound = std::to_string(Engine().Config().Timings.KeyAnswerWait.count());
    const struct {
        const char* Name;
        bool Logoff;  // the user quits from the menu, leaving the answer
        bool AnswerQueued;
        bool AnswerDuringWait;
        std::vector<std::string> Before;  // what comes before the chats close
    } cases[] = {
        {"answer already queued", false, true, false, {"DeliverPendingEvents", "KeyUpdated 0"}},
        {"answer during the wait",
         false,
         false,
         true,
         {"DeliverPendingEvents", "DeliverEventsUntil " + bound, "KeyUpdated 0", "done"}},
        {"no answer",
         false,
         false,
         false,
         {"DeliverPendingEvents", "DeliverEventsUntil " + bound, "not done"}},
        {"left at Logoff", true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh controller per case, online, with a key answer outstanding.
        Controller = std::make_unique<TMainController>(*Fake, View, Desktop, Speech, Pause);
        GoOnline();
        View.KeyWaiting = true;
        // Logoff answered OK means the user chose to go without the answer; EndSession is the end
        // nobody was asked about.
        if (c.Logoff) {
            ModalAnswers.push_back(mrOK);
            Controller->Logoff();
        } else {
            Controller->EndSession();
        }
        Modal.clear();
        // Engine and view share one journal, so their calls can be ordered against each other.
        std::vector<std::string> journal;
        Fake->Journal = &journal;
        View.Journal = &journal;
        View.PendingEvents = [&] {
            if (c.AnswerQueued) Controller->Handle(ev::KeyUpdated{0, {}});
        };
        View.EventsDuringWait = [&] {
            if (c.AnswerDuringWait) Controller->Handle(ev::KeyUpdated{0, {}});
        };
        Controller->Shutdown();
        Fake->Journal = nullptr;
        View.Journal = nullptr;
        View.PendingEvents = nullptr;
        View.EventsDuringWait = nullptr;
        // Whatever came first, the chats close and then the logout follows.
        std::vector<std::string> expected = c.Before;
        for (const char* step : {"CloseChats", "130"})
            expected.push_back(step);
        ASSERT_GE(journal.size(), expected.size());
        EXPECT_THAT(std::vector<std::string>(journal.begin(), journal.begin() + std::ssize(expected)),
                    ::testing::ElementsAreArray(expected));
        EXPECT_TRUE(Modal.empty()) << "the end asks nothing";
    }
}

TEST_F(MainControllerTest, ShutdownLogsOutFirstAndStopsEverythingOnce) {
    GoOnline();
    Fake->ClearCalls();
    std::vector<std::string> journal;
    Fake->Journal = &journal;
    View.Journal = &journal;
    Controller->EndSession();
    EXPECT_TRUE(View.Closed);
    // What waits in the queue when the network stops: the letter and the
    // own copy are stored quietly, the request and the presence change go.
    View.PendingEvents = [this] {
        // Two letters, a request, an invitation and a presence change wait for the drain after the
        // network stops.
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "just in time"), 7});
        Controller->Handle(ev::LetterArrived{TextLetter("alice", "and this one"), 8});
        Controller->Handle(ev::LetterArrived{Request(rtFriendshipRequest, "newbie", "please"), 9});
        Controller->Handle(ev::LetterArrived{Request(rtChatInvitation, "alice", "let us talk"), 10});
        Controller->Handle(ev::FriendStateChanged{"alice", psAway});
    };
    Controller->Shutdown();
    // A second Shutdown must add nothing: the journal and calls below hold one pass.
    Controller->Shutdown();
    // The order: chats closed, logout, tray hidden, network stopped, queued events drained with
    // the two letters stored and acknowledged, then the engine shut down.
    EXPECT_THAT(journal, ElementsAre("CloseChats", "130", "HideTrayIcon", "StopNetwork", "DeliverPendingEvents",
                                     "61 7", "61 8", "Shutdown"));
    // The letters are stored (and acknowledged, would the link still be
    // there); the requests, never handled, are not acknowledged, so the
    // server offers them at the next start.
    EXPECT_THAT(Fake->Calls, ElementsAre("ping off", "130", "StopNetwork", "61 7", "61 8", "Shutdown"));
    // No restart was asked for, so nothing is started.
    EXPECT_THAT(Desktop.Started, IsEmpty());
    std::vector<std::string> stored;
    for (const auto& entry : StoredEntries()) stored.push_back(entry->Sender + " " + entry->Text);
    EXPECT_THAT(stored, ElementsAre("alice just in time", "alice and this one"));
    EXPECT_THAT(View.ChatInvitations, IsEmpty());
    EXPECT_EQ(Controller->State(), csLoggingOff);
    EXPECT_THAT(View.OpenedLetters, IsEmpty());
    EXPECT_THAT(View.Popups, IsEmpty());
    EXPECT_THAT(View.FriendshipReplies, IsEmpty());
    EXPECT_THAT(Shown(), IsEmpty());

    // What is found only after the end changes nothing: no letter stored,
    // no state but Logging off.
    Controller->Handle(ev::LetterArrived{TextLetter("alice", "too late")});
    // Events after the end are dropped: nothing stored, shown or sent, and the friend states
    // cannot move the state off Logging off.
    Controller->Handle(ev::FriendStates{std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner)});
    EXPECT_EQ(Controller->State(), csLoggingOff);
    EXPECT_EQ(View.Presence.State, csLoggingOff);
    EXPECT_EQ(StoredEntries().size(), 2u);
    EXPECT_THAT(Shown(), IsEmpty());
    EXPECT_THAT(Fake->Calls, ElementsAre("ping off", "130", "StopNetwork", "61 7", "61 8", "Shutdown"));
}

TEST_F(MainControllerTest, TheNetworkSetUpFromTheMenuRestartsAfterTheOrderlyEnd) {
    GoOnline();
    // The wizard's first run is cancelled, the second finished.
    View.NetworkWizardAnswers = {false, true};
    Controller->RunNetworkWizardFromMenu();
    EXPECT_FALSE(View.Closed);
    EXPECT_FALSE(Controller->RestartPending());
    Controller->RunNetworkWizardFromMenu();
    // A finished wizard asks for a restart and logs off.
    EXPECT_TRUE(Controller->RestartPending());
    EXPECT_EQ(Controller->State(), csLoggingOff);
    EXPECT_TRUE(View.Closed);
    // An engine that fails to stop still lets the program end and start again.
    Fake->Failing = {"Shutdown"};
    // The engine's Shutdown fails, yet the restart still happens, with a three-second pause
    // argument.
    EXPECT_THAT(Desktop.Started, IsEmpty());
    Fake->ClearCalls();
    Controller->Shutdown();
    EXPECT_THAT(Fake->Calls, ElementsAre("130", "StopNetwork", "Shutdown"));
    ASSERT_EQ(Desktop.Started.size(), 1u);
    EXPECT_THAT(Desktop.Started[0], ElementsAre("-pause", "3"));
}

// ---- Commands

TEST_F(MainControllerTest, TheOptionsOpenOnlyWhileOnline) {
    // Connecting and Starting are refused with one error, Logging off with another; each refusal
    // shows its error once.
    const std::vector<std::pair<TClientState, std::string>> refused = {
        {csConnecting, FormatError(14)}, {csStarting, FormatError(14)}, {csLoggingOff, FormatError(23)}};
    for (const auto& [state, text] : refused) {
        Controller->SetState(state);
        EXPECT_FALSE(Controller->OptionsAllowed());
        EXPECT_THAT(Shown(), ElementsAre(text));
        MessageService().Reset();
    }
    for (TClientState state : {csOnline, csDoNotDisturb, csAway}) {
        Controller->SetState(state);
        EXPECT_TRUE(Controller->OptionsAllowed());
    }
    EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(MainControllerTest, DeletingFriendsAsksThenTellsTheServerAndSaves) {
    AddFriend("alice");
    AddFriend("bob");
    // bob and Bob are two friends: deleting bob must leave Bob.
    AddFriend("Bob");
    Controller->LoadFriendsList();
    // Cancel to the first question: no request, nothing removed.
    ModalAnswers = {mrCancel};
    Controller->DeleteFriends({"alice", "bob"});
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "Delete these 2 friends?");
    EXPECT_EQ(Modal[0].Caption, "Delete Friends");
    EXPECT_EQ(Modal[0].Flags, 0x31u);
    EXPECT_THAT(Fake->Requests(), IsEmpty());
    EXPECT_EQ(StoredFriends().size(), 3u);

    Controller->DeleteFriends({"alice", "bob"});
    // Confirmed: one request per deleted ID, the store saved, the list reloaded with only Bob.
    EXPECT_THAT(Fake->Requests(), ElementsAre("90 alice", "90 bob"));
    EXPECT_EQ(StoredFriends(), std::set<std::string>{"Bob"});
    ASSERT_EQ(Controller->Friends().Count(), 1);
    EXPECT_EQ(Controller->Friends().Item(0).ID, "Bob");

    Controller->DeleteFriends({"Bob"});
    // One friend gets the singular question.
    EXPECT_EQ(Modal.back().Text, "Delete this friend?");
    EXPECT_THAT(StoredFriends(), IsEmpty());
}

TEST_F(MainControllerTest, MailLinksCarryOnlyExistingAddressesEncoded) {
    AddFriend("alice").EmailAddress = "alice@example.org";
    AddFriend("bob");
    AddFriend("mallory").EmailAddress = "m@evil.example?body=hi&attach=/etc/passwd";
    // Only friends with an address add to the link; one with none and one unknown add nothing, and
    // no address at all leaves the bare scheme.
    EXPECT_EQ(Controller->EmailToUrl({"alice", "bob"}), "mailto:alice@example.org");
    EXPECT_EQ(Controller->EmailToUrl({"bob"}), "mailto:");
    // Addresses are joined by commas and percent-encoded, so ?, =, & and / in one cannot add
    // fields to the link.
    EXPECT_EQ(Controller->EmailToUrl({"alice", "mallory", "nobody"}),
              "mailto:alice@example.org,m@evil.example%3Fbody%3Dhi%26attach%3D%2Fetc%2Fpasswd");
    // The invite link carries only a subject and a body that ends with the user's own ID.
    const std::string invite = Controller->InviteUrl();
    EXPECT_TRUE(invite.starts_with("mailto:?subject=")) << invite;
    EXPECT_TRUE(invite.ends_with("carol.%20I%20hope%20to%20see%20you%20soon.")) << invite;
}

TEST_F(MainControllerTest, ShellOpenReportsWhatCannotBeOpened) {
    const std::string file = Folder / "note.txt";
    storetest::WriteFile(file, "x");
    Controller->ShellOpen(file);
    Controller->ShellOpen("https://www.quietbird.net/forums.php");
    Controller->ShowHelpTopic("310");
    // A local path opens as a file URL; a web link goes through unchanged, and a help topic
    // becomes a help URL built from the topic.
    EXPECT_THAT(Desktop.Opened, ElementsAre("file://" + file, "https://www.quietbird.net/forums.php",
                                            "https://www.quietbird.net/Help/helpjump.php?tag=310"));
    EXPECT_THAT(Shown(), IsEmpty());

    // A missing file and a missing directory get different messages.
    Controller->ShellOpen(Folder / "missing.txt");
    Controller->ShellOpen(Folder / "nowhere/missing.txt");
    EXPECT_THAT(Shown(), ElementsAre("File '" + (Folder / "missing.txt") + "' not found",
                                     "Directory not found for '" + (Folder / "nowhere/missing.txt") + "'"));

    // A machine with no browser, e-mail program or file launcher: each
    // failure names what could not be opened and why.
    Desktop.OpenFails = true;
    // Each failure below is checked alone against a cleared service.
    MessageService().Reset();
    const struct {
        std::function<void()> Open;
        std::string Shown;
    } failures[] = {
        {[&] { Controller->ShowHelpTopic("310"); },
         "The web page https://www.quietbird.net/Help/helpjump.php?tag=310 could not be opened: this "
         "computer has no web browser that Tavo Quietbird could start."},
        {[&] { Controller->ShellOpen("https://www.quietbird.net/forums.php"); },
         "The web page https://www.quietbird.net/forums.php could not be opened: this computer has no web "
         "browser that Tavo Quietbird could start."},
        {[&] { Controller->ShellOpen("mailto:someone%40example.org"); },
         "The e-mail could not be started: this computer has no e-mail program that Tavo Quietbird could "
         "start."},
        {[&] { Controller->ShellOpen(file); },
         "The file '" + file +
             "' could not be opened: this computer has no program for files of its type that Tavo Quietbird "
             "could start."},
    };
    // Each failure shows exactly its own message.
    for (const auto& failure : failures) {
        failure.Open();
        EXPECT_THAT(Shown(), ElementsAre(failure.Shown));
        MessageService().Reset();
    }
    // OpenDocument reports the same failure by throwing EShellOpen rather than showing it.
    EXPECT_THROW(Controller->OpenDocument(file), EShellOpen);
}

// ---- Start-up

// The user's files exist; nothing is open yet, as when the program starts.
class MainStartupTest : public TMainTest {
protected:
    // The friend and options are saved to disk and the three stores then closed, so Startup has to
    // read them; the journal records engine and view calls in one order.
    void SetUp() override {
        TMainTest::SetUp();
        OpenStores();
        AddFriend("alice", 512, psOnline, "Al");
        SetOptions([](TOptions& o) {
            o.SavePassphrase = false;
            o.Passphrase.clear();
        });
        Engine().Options->Save();
        Engine().Friends.reset();
        Engine().Messages.reset();
        Engine().Identity.reset();
        Fake->Journal = &Journal;
        View.Journal = &Journal;
    }
    std::vector<std::string> Journal;
    // A prompt answer: the passphrase and the remember tick.
    static TPassphraseAnswer Typed(const std::string& Passphrase, bool Remember = false) {
        return {Passphrase, Remember};
    }
    // Options read afresh from the file, not the engine's copy.
    TOptions Stored() { return TOptionsMgr(Engine().AppDir() + "options.ini").Values(); }
};

TEST_F(MainStartupTest, AFirstRunGoesThroughBothWizardsThenThePrompt) {
    // No identity yet, so both wizards run before the prompt.
    Fake->HasIdentity = false;
    View.PassphraseAnswers = {Typed(kPassphrase)};
    ASSERT_TRUE(Controller->Startup({}));
    // The whole first start in order; the engine call recorded as 10 comes after the main window,
    // the timer and the tip, and the splash closes last.
    EXPECT_THAT(Journal, ElementsAre("SplashShow", "SplashVersion Version 1.0", "Splash Initializing",
                                     "InitGlobals", "LoadServerInfo", "NetworkWizard", "AccountWizard",
                                     "Splash Logging on", "AskPassphrase", "LoadUserData",
                                     "Splash Starting up", "StartRouter", "ShowTrayIcon", "ShowMainWindow",
                                     "StartStatusTimer", "ShowTipOfTheDay", "10", "SplashClose"));
    EXPECT_EQ(Controller->State(), csConnecting);
    EXPECT_EQ(View.Presence.Caption, "Connecting...");
    // Two fixed pauses when no -pause argument is given.
    EXPECT_THAT(Pause.Pauses, ElementsAre(500u, 1000u));
    ASSERT_EQ(Controller->Friends().Count(), 1);
    EXPECT_EQ(Controller->Friends().Item(0).Caption, "Al");
    EXPECT_TRUE(Controller->SpeechOK());
    EXPECT_THAT(Modal, IsEmpty());
}

TEST_F(MainStartupTest, CancelledWizardsAndPromptEndTheProgramSilently) {
    struct TRow {
        const char* What;
        bool HasIdentity;
        std::deque<bool> Network, Account;
        std::vector<std::string> Asked;
    };
    const std::vector<TRow> rows = {
        {"network set-up cancelled", false, {false}, {}, {"NetworkWizard"}},
        {"no account made", false, {true}, {false}, {"NetworkWizard", "AccountWizard"}},
        {"quit at the prompt", true, {}, {}, {"AskPassphrase"}},
    };
    // Each row cancels at a different point; prompts after the cancel are never reached.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.What);
        Journal.clear();
        Fake->HasIdentity = row.HasIdentity;
        View.NetworkWizardAnswers = row.Network;
        View.AccountWizardAnswers = row.Account;
        View.PassphraseAnswers = {std::nullopt};
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        EXPECT_FALSE(controller.Startup({}));
        std::vector<std::string> asked;
        for (const std::string& j : Journal)
            if (j == "NetworkWizard" || j == "AccountWizard" || j == "AskPassphrase") asked.push_back(j);
        EXPECT_EQ(asked, row.Asked);
        // Each ending stops the engine and then closes the splash, and user data is never loaded.
        EXPECT_EQ(Journal.back(), "SplashClose");
        EXPECT_EQ(Journal[Journal.size() - 2], "Shutdown");
        EXPECT_THAT(Journal, ::testing::Not(::testing::Contains("LoadUserData")));
    }
    EXPECT_THAT(Modal, IsEmpty());
}

TEST_F(MainStartupTest, AStaleRememberedKeyLeadsToThePrompt) {
    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = HashString("the old one");
    });
    Engine().Options->Save();
    View.PassphraseAnswers = {Typed(kPassphrase)};
    ASSERT_TRUE(Controller->Startup({}));
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "The passphrase was incorrect.");
    EXPECT_EQ(Modal[0].Caption, "Error during startup");
    EXPECT_EQ(Modal[0].Flags, 0x10u);
    // LoadUserData runs twice, first with the stale remembered key, refused with one error, then
    // with the typed passphrase; the prompt runs once.
    EXPECT_EQ(std::count(Journal.begin(), Journal.end(), "LoadUserData"), 2);
    EXPECT_EQ(std::count(Journal.begin(), Journal.end(), "AskPassphrase"), 1);
    // The prompt's choice replaced the stale key.
    EXPECT_FALSE(Stored().SavePassphrase);
    EXPECT_EQ(Stored().Passphrase, "");
}

// A file that cannot be read is named as damaged and ends the start: typing
// the passphrase again could not mend it. An identity emptied or cut within
// its first cipher block is such a file, not a wrong passphrase.
TEST_F(MainStartupTest, ADamagedDataFileIsNamedAndEndsTheStartWithoutAnotherPrompt) {
    // A message store is saved first so messages.idx exists to be cut.
    TMessageMgr::Open(Engine().AppDir() + "messages.idx", Engine().AppDir() + "messages.dat", PassphraseKey())
        ->Save();
    const std::pair<const char*, uintmax_t> damages[] = {{"identity.dat", 100},
                                                         {"friends.dat", 40},
                                                         {"messages.idx", 40},
                                                         {"identity.dat", 10},
                                                         {"identity.dat", 0}};
    for (const auto& [file, size] : damages) {
        SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(size));
        Journal.clear();
        Modal.clear();
        const std::string path = Engine().AppDir() + file;
        const std::string kept = storetest::ReadFile(path);
        std::filesystem::resize_file(path, size);
        // Two answers are queued, yet only one prompt runs: a damaged file ends the start instead
        // of asking again.
        View.PassphraseAnswers = {Typed(kPassphrase), Typed(kPassphrase)};
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        EXPECT_FALSE(controller.Startup({}));
        ASSERT_EQ(Modal.size(), 1u);
        EXPECT_THAT(Modal[0].Text, ::testing::StartsWith("\"" + path + "\" is damaged: "));
        EXPECT_THAT(Modal[0].Text, ::testing::EndsWith(", then start again."));
        EXPECT_EQ(Modal[0].Caption, "Error during startup");
        EXPECT_EQ(std::count(Journal.begin(), Journal.end(), "AskPassphrase"), 1);
        EXPECT_EQ(Journal[Journal.size() - 2], "Shutdown");
        // The file is restored for the next row.
        storetest::WriteFile(path, kept);
    }
}

// A crash after the messages took a new passphrase and before the identity
// and the friends did: the old passphrase is refused with the message that
// names the new one, nothing is written, and the new one then starts.
TEST_F(MainStartupTest, AnInterruptedPassphraseChangeSaysWhichPassphraseFinishesIt) {
    const std::string newKey = HashString("new passphrase");
    {
        // The interrupted change: identity and friends saved beside their files under the new key,
        // messages rekeyed, then every store closed.
        TClientEngine& e = Engine();
        OpenStores();
        AddFriend("alice", 512, psOnline, "Al");
        TWispStreamer::SaveDataFile(e.AppDir() + "identity.dat.new", e.Identity.get(), newKey);
        e.Friends->SaveAs(e.AppDir() + "friends.dat.new", newKey);
        TMessageMgr::ReKey(*e.Messages, newKey);
        e.Friends.reset();
        e.Messages.reset();
        e.Identity.reset();
    }
    // Folder snapshot before the start; at the second prompt it must still match, so the refused
    // attempt wrote nothing.
    const auto before = storetest::Snapshot(Folder.Path());
    View.PassphraseAnswers = {Typed(kPassphrase), Typed("new passphrase")};
    int32_t prompts = 0;
    View.DuringPrompt = [&] {
        if (++prompts == 2) {
            EXPECT_EQ(storetest::Snapshot(Folder.Path()), before);
        }
    };
    ASSERT_TRUE(Controller->Startup({}));
    EXPECT_EQ(prompts, 2);
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_THAT(Modal[0].Text, ::testing::HasSubstr("Start with the new passphrase to finish it."));
    EXPECT_EQ(Modal[0].Caption, "Error during startup");
    // Finished: every file under the new key, nothing beside them.
    EXPECT_EQ(TFriendMgr(Engine().AppDir() + "friends.dat", newKey).Count(), 1);
    // The friends file now opens with the new key, and the .new files are gone.
    EXPECT_FALSE(std::filesystem::exists(Engine().AppDir() + "identity.dat.new"));
    EXPECT_FALSE(std::filesystem::exists(Engine().AppDir() + "friends.dat.new"));
}

TEST_F(MainStartupTest, OnlyAPassphraseThatOpenedTheFilesIsRemembered) {
    // A mistyped passphrase with "remember" ticked, then the user quits.
    View.PassphraseAnswers = {Typed("mistyped", true), std::nullopt};
    // A wrong passphrase with remember ticked, then quit: one error, and nothing remembered.
    EXPECT_FALSE(Controller->Startup({}));
    EXPECT_EQ(Modal.size(), 1u);
    EXPECT_FALSE(Stored().SavePassphrase);
    EXPECT_EQ(Stored().Passphrase, "");

    // The next start reads the options afresh.
    Modal.clear();
    Engine().Options->Load();
    // Wrong then right, both with remember ticked: only the right one is saved, as the passphrase
    // key.
    View.PassphraseAnswers = {Typed("mistyped", true), Typed(kPassphrase, true)};
    TMainController controller(*Fake, View, Desktop, Speech, Pause);
    ASSERT_TRUE(controller.Startup({}));
    EXPECT_EQ(Modal.size(), 1u);
    EXPECT_TRUE(Stored().SavePassphrase);
    EXPECT_EQ(Stored().Passphrase, PassphraseKey());
    // Remembered now: the next start asks nothing.
    Journal.clear();
    Engine().Friends.reset();
    TMainController again(*Fake, View, Desktop, Speech, Pause);
    ASSERT_TRUE(again.Startup({}));
    EXPECT_THAT(Journal, ::testing::Not(::testing::Contains("AskPassphrase")));
}

TEST_F(MainStartupTest, PauseArgumentsCountOnlyAsTheFirstTwo) {
    struct TRow {
        std::vector<std::string> Arguments;
        std::optional<uint32_t> Seconds;
    };
    // Only an exact -pause as the first argument followed by a plain non-negative number counts;
    // arguments after those two are ignored.
    const std::vector<TRow> rows = {
        {{"-pause", "3"}, 3},
        {{"-pause", "3", "more"}, 3},
        {{"-pause", "0"}, 0},
        {{"-pause"}, std::nullopt},
        {{}, std::nullopt},
        {{"x", "-pause", "3"}, std::nullopt},
        {{"-Pause", "3"}, std::nullopt},
        {{"-pause", "three"}, std::nullopt},
        {{"-pause", "-1"}, std::nullopt},
        {{"-pause", ""}, std::nullopt},
        {{"-pause", "99999999999"}, std::nullopt},
        // The longest pause whose milliseconds fit, and one beyond.
        {{"-pause", "4294967"}, 4294967},
        {{"-pause", "4294968"}, std::nullopt},
        {{"-pause", "999999999"}, std::nullopt},
    };
    // 4294967 seconds is 4294967000 ms, within 4294967295, the largest uint32; 4294968 seconds is
    // 4294968000 ms, past it.
    for (const TRow& row : rows)
        EXPECT_EQ(TMainController::PauseSeconds(row.Arguments), row.Seconds)
            << ::testing::PrintToString(row.Arguments);

    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = PassphraseKey();
    });
    ASSERT_TRUE(Controller->Startup({"-pause", "2"}));
    // The requested 2 seconds becomes a 2000 ms pause between the two fixed ones.
    EXPECT_THAT(Pause.Pauses, ElementsAre(500u, 2000u, 1000u));
}

TEST_F(MainStartupTest, AnIconifiedStartNeedsATray) {
    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = PassphraseKey();
        o.StartIconified = true;
    });
    // With a tray the main window starts iconified; without one it is shown normally despite the
    // option.
    ASSERT_TRUE(Controller->Startup({}));
    EXPECT_THAT(Journal, ::testing::Contains("ShowMainWindow iconified"));
    Journal.clear();
    Desktop.Tray = false;
    Engine().Friends.reset();
    TMainController noTray(*Fake, View, Desktop, Speech, Pause);
    ASSERT_TRUE(noTray.Startup({}));
    EXPECT_THAT(Journal, ::testing::Contains("ShowMainWindow"));
    EXPECT_THAT(Journal, ::testing::Not(::testing::Contains("ShowMainWindow iconified")));
}

TEST_F(MainStartupTest, StartupFailuresAreShownThenEverythingStops) {
    struct TRow {
        const char* Failing;
        std::string Text;
    };
    // Each failing engine step, the login call 10 included, shows its error once, headed as a
    // start-up error.
    const std::vector<TRow> rows = {
        {"InitGlobals", "cannot InitGlobals"},
        {"LoadServerInfo", FormatError(13)},
        {"StartRouter", "cannot StartRouter"},
        {"10", FormatError(4)},
    };
    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = PassphraseKey();
    });
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Failing);
        Journal.clear();
        Modal.clear();
        // Friends reset, so each new controller loads the user data again.
        Engine().Friends.reset();
        Fake->Failing = {row.Failing};
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        EXPECT_FALSE(controller.Startup({}));
        ASSERT_EQ(Modal.size(), 1u);
        EXPECT_EQ(Modal[0].Text, row.Text);
        EXPECT_EQ(Modal[0].Caption, "Error during startup");
        EXPECT_EQ(Modal[0].Flags, 0x10u);
        EXPECT_EQ(Journal[Journal.size() - 2], "Shutdown");
        EXPECT_EQ(Journal.back(), "SplashClose");
    }
}

TEST_F(MainStartupTest, AStopRequestDuringStartUpCancelsItsPromptsAndEndsIt) {
    // At the prompt: it is cancelled, and the start-up ends without a word.
    View.DuringPrompt = [this] { Controller->EndSession(); };
    // EndSession during the prompt cancels the prompts and makes Startup return false, without
    // closing the view or showing anything.
    View.PassphraseAnswers = {std::nullopt};
    EXPECT_FALSE(Controller->Startup({}));
    EXPECT_THAT(Journal, ::testing::IsSupersetOf({"AskPassphrase", "CancelPrompts", "Shutdown"}));
    EXPECT_THAT(Journal, ::testing::Not(::testing::Contains("StartRouter")));
    EXPECT_THAT(Modal, IsEmpty());
    EXPECT_FALSE(View.Closed);

    // At the message about a wrong passphrase: no second prompt.
    Journal.clear();
    View.DuringPrompt = nullptr;
    View.PassphraseAnswers = {Typed("wrong"), Typed(kPassphrase)};
    TMainController controller(*Fake, View, Desktop, Speech, Pause);
    // The modal runner ends the session while the wrong-passphrase message is up.
    MessageService().SetModalRunner([&](const TErrorDescriptor&) {
        controller.EndSession();
        return mrOK;
    });
    EXPECT_FALSE(controller.Startup({}));
    EXPECT_EQ(std::count(Journal.begin(), Journal.end(), "AskPassphrase"), 1);
    EXPECT_THAT(Journal, ::testing::Not(::testing::Contains("StartRouter")));

    // Once started, the same request logs off.
    MessageService().SetModalRunner(nullptr);
    Journal.clear();
    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = PassphraseKey();
    });
    TMainController started(*Fake, View, Desktop, Speech, Pause);
    ASSERT_TRUE(started.Startup({}));
    // After a successful start the same call logs off and closes the view.
    started.EndSession();
    EXPECT_EQ(started.State(), csLoggingOff);
    EXPECT_TRUE(View.Closed);
}

// A stop may come with every step of a first start that lets events run (a
// repaint, a pause, a wizard or its work, the prompt, the voice starting), and
// the fakes let it come with the others too. Whatever that step came to (here
// each finishes as if no stop had come), no later step runs: no login, no
// word, everything stopped. The passphrase is remembered only once it has
// opened the files.
TEST_F(MainStartupTest, AStopAtAnyStepEndsTheStartUpBeforeTheNext) {
    const std::vector<std::string> arguments = {"-pause", "2"};
    std::string stopAt;
    TMainController* starting = nullptr;
    // Ends the session when the named step is reached; hooked into engine, view, pause and speech
    // calls.
    const auto step = [&](const std::string& What) {
        if (What == stopAt) starting->EndSession();
    };
    Fake->DuringCall = step;
    View.DuringCall = step;
    // Pauses and the voice start are written to the journal so they can be stop points too.
    Pause.During = [&](uint32_t Milliseconds) {
        Journal.push_back("pause " + std::to_string(Milliseconds));
        step(Journal.back());
    };
    Speech.DuringStart = [&] {
        Journal.push_back("speech");
        step(Journal.back());
    };
    // A clean first start each time: stores closed, passphrase forgotten, no identity, and the
    // prompt answered with remember ticked.
    const auto start = [&] {
        Journal.clear();
        Fake->ClearCalls();
        Engine().Friends.reset();
        Engine().Messages.reset();
        Engine().Identity.reset();
        SetOptions([](TOptions& o) {
            o.SavePassphrase = false;
            o.Passphrase.clear();
        });
        Engine().Options->Save();
        Fake->HasIdentity = false;
        View.PassphraseAnswers = {Typed(kPassphrase, true)};
        TMainController controller(*Fake, View, Desktop, Speech, Pause);
        starting = &controller;
        const bool started = controller.Startup(arguments);
        // No run may reach a login.
        EXPECT_FALSE(controller.LoggedIn());
        starting = nullptr;
        return started;
    };

    ASSERT_TRUE(start());
    // The steps of a full start up to the call recorded as 10 are the stop points.
    const std::vector<std::string> steps(Journal.begin(), std::find(Journal.begin(), Journal.end(), "10"));
    ASSERT_THAT(steps, ::testing::IsSupersetOf({"NetworkWizard", "AccountWizard", "AskPassphrase", "speech",
                                                "Splash Starting up", "StartRouter", "ShowMainWindow"}));
    // The step where user data loads divides the runs that remember the passphrase from those that
    // do not; a stop at that step itself still remembers.
    const auto opened = std::find(steps.begin(), steps.end(), "LoadUserData");
    for (auto at = steps.begin(); at != steps.end(); ++at) {
        stopAt = *at;
        SCOPED_TRACE("a stop with " + stopAt);
        Modal.clear();
        EXPECT_FALSE(start());
        // The journal must end right after the stop point with prompts cancelled, the engine shut
        // down and the splash closed.
        std::vector<std::string> expected(steps.begin(), at + 1);
        expected.insert(expected.end(), {"CancelPrompts", "Shutdown", "SplashClose"});
        EXPECT_EQ(Journal, expected);
        EXPECT_THAT(Fake->Requests(), IsEmpty());
        EXPECT_THAT(Modal, IsEmpty());
        EXPECT_FALSE(View.Closed);
        EXPECT_EQ(Stored().Passphrase, at < opened ? "" : PassphraseKey());
    }
}

TEST_F(MainStartupTest, WithoutASpeechEngineSpeakingDoesNothing) {
    // Speech unavailable: SpeechOK is false after start, and a letter with speaking on is stored
    // but not spoken.
    Speech.Available = false;
    SetOptions([](TOptions& o) {
        o.SavePassphrase = true;
        o.Passphrase = PassphraseKey();
        o.UsePopups = false;
        o.SpeakMessage = true;
    });
    ASSERT_TRUE(Controller->Startup({}));
    EXPECT_FALSE(Controller->SpeechOK());
    GoOnline();
    Controller->Handle(ev::LetterArrived{TextLetter("alice", "hello")});
    EXPECT_THAT(Speech.Spoken, IsEmpty());
    EXPECT_EQ(StoredEntries().size(), 1u);
}

}  // namespace
