// Builds each window of the user interface in a representative state and saves
// a picture of it, so the windows can be looked at without running the whole
// program. Run it on a display, usually a virtual one:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/test/tools/ui_shots <folder> [--depth 8]
//
// --depth sets the shared colours as for a screen of that depth.
#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTreeView>
#include <QTreeWidget>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineEvents.h"
#include "client/FriendMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/IOUtilities.h"
#include "messaging/ChatMessages.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "messaging/RtfWriter.h"
#include "messaging/User.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatHost.h"
#include "ui/chat/SearchForms.h"
#include "ui/common/AboutForm.h"
#include "ui/common/ClientData.h"
#include "ui/common/EnginePort.h"
#include "ui/common/ErrorMsgForm.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/InfoForm.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/RichEdit.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/WavFile.h"
#include "ui/common/strings.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/dialogs/FriendDialogs.h"
#include "ui/dialogs/OptionsForm.h"
#include "ui/dialogs/PassphraseForm.h"
#include "ui/letters/AttachInfoForm.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/MessageListForm.h"
#include "ui/letters/VoiceForms.h"
#include "ui/main/DebugForm.h"
#include "ui/main/MainForm.h"
#include "ui/main/MainFormMenus.h"
#include "ui/main/Speech.h"
#include "ui/main/SplashForm.h"
#include "ui/main/TipForm.h"
#include "ui/wizards/NetworkWizard.h"
#include "ui/wizards/NewAccountWizard.h"
#include "ui/wizards/Wizard.h"
#include "ui/wizards/WizardForm.h"

namespace {

// Target folder of every picture, set once in main from the command line.
QString folder;
// Count of pictures written; main exits with 1 while it is still 0.
int saved = 0;

// Event sink for the engines built here: posted events are dropped, so nothing reacts to the
// engines' work.
class TNoEvents final : public IEngineEvents {
public:
    void Post(TEngineEvent&&) noexcept override {}
};

// Five rounds of event processing give layouts, shows and queued signals time to finish before a
// window is grabbed, since work posted in one round runs only in a later one.
void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Shows the window, lets it settle and grabs it into <folder>/<Name>.png; a failed write is
// reported on stderr and is not counted.
void Save(QWidget* Window, const char* Name) {
    Window->show();
    Settle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(Name) + ".png");
    // grab() renders the widget itself rather than reading the screen, so windows lying over it do
    // not appear in the picture.
    if (!Window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return;
    }
    ++saved;
    std::printf("%s\n", qPrintable(path));
}

// An open menu, with Active highlighted.
void SaveMenu(QMenu* Menu, QAction* Active, const char* Name) {
    // The menu is opened at a fixed point so it is visible and laid out before an item is
    // highlighted and it is grabbed.
    Menu->popup(QPoint(40, 40));
    Settle();
    if (Active) Menu->setActiveAction(Active);
    Save(Menu, Name);
    // Hidden again so later searches of the top-level windows do not find it.
    Menu->hide();
}

// The pop-up menu Owner opens on a right click, with its first item
// highlighted.
void SaveContextMenu(QWidget* Owner, const char* Name) {
    // Emitting the signal runs the owner's context-menu handler as a right click at that point
    // would.
    emit Owner->customContextMenuRequested(QPoint(4, 4));
    Settle();
    // The menu that opened is found among the visible top-level widgets; value(0) yields null for
    // a menu without actions, and SaveMenu then highlights nothing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
            SaveMenu(menu, menu->actions().value(0), Name);
            // Closed after the picture, so the next search does not pick it up again.
            menu->close();
        }
    Settle();
}

// Pictures of the queued message window, on an error and then on a warning, and of a modal box for
// a question and for information.
void MessageWindows() {
    TMessageService& service = MessageService();
    ShowError("The file 'report.pdf' could not be read: Permission denied", "Attachment");
    ShowError("The file 'report.pdf' could not be read: Permission denied", "Attachment");
    ShowError("The file 'report.pdf' could not be read: Permission denied", "Attachment");
    ShowWarning(TMsg::sFirewallAttachments, MsgText(TMsg::sSendAttachments));
    // The queued messages share one window, found by its object name; it is grabbed on the error,
    // then service.Next moves it on and the second picture is named for the warning.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmErrorMsg") {
            Save(w, "message-queue-error");
            service.Next();
            Settle();
            Save(w, "message-queue-warning");
        }
    // Reset empties the queue so no queued window is left for later pictures.
    service.Reset();
    Settle();

    // Built with both constructor arguments null and filled directly by Present rather than
    // through the queue.
    TfrmErrorMsg modal(nullptr, nullptr);
    modal.Present(ModalMessageView({std::string(MsgText(TMsg::sQuitWithPending)), "Logoff", 0x31}));
    Save(&modal, "message-modal-question");
    modal.Present(ModalMessageView({"alice has accepted you as a friend, and has been added to your friendship list.",
                                    "Friendship", 0x40}));
    Save(&modal, "message-modal-information");
}

// A picture of every page of Wizard in its window, the data pages holding
// what Enter puts in them (by page name).
void WizardPages(TWizard& Wizard, TWizardForm& Form, const std::string& Prefix,
                 const std::function<void(const std::string&, TWizardEntries&)>& Enter) {
    // Index -1 is the intro and PageCount the completion page, so a wizard of three data pages
    // gives five pictures, for -1 through 3.
    for (int32_t i = -1; i <= Wizard.PageCount(); ++i) {
        Wizard.ShowPage(i);
        const std::string name = i < 0 ? "intro" : i == Wizard.PageCount() ? "complete" : Wizard.PageAt(i).Name;
        // Only data pages get entries; OnChanged is called after Enter so the window shows the
        // values written into Entries.
        if (i >= 0 && i < Wizard.PageCount()) {
            Enter(name, Wizard.Entries);
            Wizard.OnChanged();
        }
        // Twelve bytes hold any int with sign and terminator; "%02d" of i + 1 numbers the intro 00
        // and the first data page 01, so the file names sort in page order.
        char number[12];
        std::snprintf(number, sizeof number, "%02d", i + 1);
        Save(&Form, (Prefix + "-" + number + "-" + name).c_str());
    }
}

// Pictures of the network and new-account wizards over an engine in a temporary folder, with
// listen port and proxy options set so the proxy pages have content.
void Wizards() {
    QTemporaryDir dir;
    const std::string app = dir.path().toStdString() + "/";
    TNoEvents events;
    TClientEngine engine(TEngineConfig{app, {}}, events);
    engine.Options->Update([](TOptions& o) {
        o.Network.ClientListenPort = "4101";
        o.Network.UseSocks = true;
        o.Network.SocksLevel = 5;
        o.Network.SocksServer = "proxy.example.net";
        o.Network.SocksPort = "1080";
        o.Network.SocksAuthentication = true;
        o.Network.SocksUsercode = "robin";
        o.Network.SocksPassword = "secret";
    });

    {
        // The progress window as the name-resolution check shows it, caught
        // while the check runs.
        TNetworkServices services;
        // The resolve step only grabs the progress window, so the picture is taken while the check
        // shows it. BlockingQueuedConnection holds the calling thread until the grab has run on
        // the application's thread, and Qt requires that caller to be another thread.
        services.Resolve = [](const std::string&) {
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->objectName() == "frmProgress" && w->isVisible()) Save(w, "progress");
                },
                Qt::BlockingQueuedConnection);
        };
        TNetworkSetupWizard network(engine, true, services);
        TWizard& wizard = network.Wizard();
        TWizardForm form(wizard, nullptr);
        // Password pages get a confirmation equal to the entry, so both fields are filled alike.
        WizardPages(wizard, form, "network-wizard", [](const std::string&, TWizardEntries& e) {
            if (e.Shown == TWizardEntry::Password) e.Confirm = e.Password;
        });
        form.show();
        // Showing the name-resolution page and pressing Next runs the check, which calls Resolve
        // and so takes the progress picture.
        wizard.ShowPage(wizard.IndexOfPage(netpage::NameResolution));
        wizard.NextPage();
    }

    // Built after the network block has ended, so that wizard and its window are gone before this
    // one is made.
    TNewAccountWizard account(engine);
    TWizard& wizard = account.Wizard();
    TWizardForm form(wizard, nullptr);
    // Entries are filled by page name; pages not named here keep what ShowPage loaded.
    WizardPages(wizard, form, "account-wizard", [](const std::string& Name, TWizardEntries& e) {
        if (Name == accountpage::Password) e.Password = e.Confirm = "correct horse battery";
        if (Name == accountpage::VQuestion) e.String = "Name of my first pet?";
        if (Name == accountpage::VAnswer) e.String = "Rex";
        if (Name == accountpage::ID) e.String = "robin";
    });
}

// Splash, tip of the day and debug window, each in a fixed state.
void SmallWindows() {
    TfrmSplash splash;
    splash.SetVersion(FormatMsg(TMsg::sVersionShort, 1, 0));
    splash.SetMessage(std::string(MsgText(TMsg::sInitializing)));
    Save(&splash, "splash");

    QTemporaryDir dir;
    TOptionsMgr options(dir.filePath("options.ini").toStdString());
    // LastTip is set in options of their own, in a temporary file, for the tip window to read.
    options.Update([](TOptions& o) { o.LastTip = 15; });
    TfrmTip tip(options, nullptr);
    Save(&tip, "tip-of-the-day");

    // Debug engine that does nothing and reports itself online.
    struct TEngine : IDebugEngine {
        void SetStateConnecting() override {}
        bool IsOnline() override { return true; }
        void Login() override {}
        int16_t AddUser(const std::string&) override { return 0; }
        void Ping() override {}
        void SendLetter(const std::string&, const std::string&) override {}
    } engine;
    TfrmDebug debug(engine, RealUiPause(), nullptr);
    // The fourth tab, whose message fields are filled below for the picture.
    debug.pages->setCurrentIndex(3);
    debug.txtMsgText->setText("The quick brown fox");
    debug.txtMsgTo->setText("alice");
    debug.statusBar->showMessage(QString::fromStdString(FormatMsg(TMsg::sDebugMessage, 12)));
    Save(&debug, "debug-message");
}

// A host whose requests go nowhere: the windows show what they would send.
class TShotChatHost : public TChatHost {
public:
    using TChatHost::TChatHost;
    void CreateChat(const std::string&, TChatKind, const std::string&) override {}
    void JoinChat(const std::string&) override {}
    void SendChatMessage(const std::string&, const std::string&, const std::string&) override {}
    void LeaveChat(const std::string&, const std::string&) override {}
    void CloseChat(const std::string&) override {}
    // Invitations report success only for IDs on the friend list.
    bool InviteToChat(const std::string& ID, const std::string&, const std::string&, const std::string&) override {
        return IsFriend(ID);
    }
    void SearchUsers(int32_t, const std::string&) override {}
    void SearchForums(bool, bool, const std::string&) override {}
    void StoreTranscript(std::unique_ptr<TDispatchStore>) override {}
};

// Hands a chat event to the host as if it had come from the network.
void Deliver(TChatHost& Host, std::unique_ptr<TChatMsg> Event) {
    Host.DeliverChatEvent(std::move(Event));
}

// A join event for ChatID listing the given members; the join message owns its member list.
std::unique_ptr<TChatMsg> JoinOf(const std::string& ChatID, std::initializer_list<const char*> Members) {
    auto join = std::make_unique<TChatJoinMsg>(ChatID);
    for (const char* m : Members) join->Members->Add(m);
    return join;
}

// Chat, forum, request, popup, search and About windows, over an engine whose identity is alice,
// with four friends.
void Chats() {
    QTemporaryDir dir;
    TNoEvents events;
    TClientEngine engine(TEngineConfig{dir.path().toStdString() + "/", {}}, events);
    engine.Identity = std::make_unique<TUser>();
    engine.Identity->UserID = "alice";
    engine.Identity->FullName = "Alice Liddell";
    engine.Friends = std::make_unique<TFriendMgr>(dir.filePath("friends.dat").toStdString(), "shots");
    const struct {
        const char* ID;
        const char* Alias;
        int16_t State;
    } friends[] = {{"bob", "Bob Marley", 1}, {"carol", "Carol", 1}, {"dave", "Dave", 0}, {"erin", "Erin", 3}};
    for (const auto& f : friends) {
        auto buddy = TFriend::CreateWith(f.ID, nullptr, f.Alias, "", "", "");
        buddy->State = f.State;
        engine.Friends->AddFriend(std::move(buddy));
    }
    // Sound is off, so the events delivered below play nothing.
    engine.Options->Update([](TOptions& o) { o.UseSound = false; });
    TShotChatHost host(engine);

    // The moderator's window of a running chat.
    const std::string key = "0123456789ABCDEF";
    // An own chat opened under ID "C1" with the key; dave and erin are invited but never join.
    TChatSession* chat = host.OpenChat({TChatOrigin::Own, "", "Picnic on Saturday", "C1", key, ""});
    chat->AddInvited("dave");
    chat->AddInvited("erin");
    Deliver(host, JoinOf("C1", {"alice", "bob", "carol"}));
    const auto line = [&](const char* From, const char* Text) {
        // Lines for C1 are delivered encrypted with the chat's key; the forum's line below goes in
        // plain.
        Deliver(host, std::make_unique<TChatMessage>("C1", From, EncryptString(Text, key)));
    };
    line("bob", "Hi everyone! Are we still on for Saturday?");
    line("carol", "Yes - I'll bring the sandwiches.");
    chat->Send("Great. Meet at the park gate at noon.");
    // Markup and an RTF group inside a line, so the picture shows how the window presents such
    // text.
    line("bob", "<b>Sounds good</b> to me {\\rtf1 literally}");
    auto* window = qobject_cast<TfrmChat*>(chat->View().Window());
    window->txtEntry->setPlainText("Who brings the lemonade?");
    Save(window, "chat-moderator");
    // The second member is selected before the member list's context menu is opened.
    window->lstChatters->item(1)->setSelected(true);
    SaveContextMenu(window->lstChatters, "menu-chat-members");
    SaveContextMenu(window->txtEntry, "menu-chat-entry");

    // A forum joined, as a participant: only the members.
    TChatSession* forum = host.OpenChat({TChatOrigin::ForumJoined, "", "", "Soup makers", "", "All about soup"});
    // bob is in the join list and then leaves, so the forum picture is taken after a departure.
    Deliver(host, JoinOf("Soup makers", {"alice", "bob", "zoe"}));
    Deliver(host, std::make_unique<TChatMessage>("Soup makers", "zoe", "Anyone tried miso with pumpkin?"));
    Deliver(host, std::make_unique<TChatLeaveMsg>("Soup makers", "bob"));
    Save(forum->View().Window(), "chat-forum");

    // Request window for three friends, with a message typed.
    TfrmRequestChat* request = OpenChatRequest(host, nullptr, {"bob", "carol", "erin"});
    request->txtMessage->setPlainText("Let's plan the picnic.");
    Save(request, "chat-request");

    // An invitation from bob to alice for chat C7 with the same key, as the reply window receives
    // it.
    TRequest invitation("bob", "alice", rtChatInvitation, "Quick chat about the picnic?", "C7", key, 0);
    TfrmChatReply reply(host, nullptr, invitation);
    Save(&reply, "chat-invitation");

    TfrmForumCreate create(host, nullptr);
    create.txtTitle->setText("Soup makers");
    create.txtDescription->setText("Recipes, tips and soup stories");
    Save(&create, "forum-create");

    // The first popup fills %s from its argument list and gets a click action; the second has no
    // arguments and a null action. The anchor lies 20 and 40 pixels inside the corner of a 1280 by
    // 800 screen.
    TfrmInfo* info = ShowInfoPopup("Tavo Quietbird",
                                   "A message from \\b%s\\b has arrived for you.\\r\\rClick more to read it.",
                                   {"bob"}, QPoint(1260, 760), [] {}, nullptr);
    Save(info, "info-popup");
    TfrmInfo* plain = ShowInfoPopup("Tavo Quietbird", "\\bbob\\b is now online.", {}, QPoint(1260, 760), nullptr,
                                    nullptr);
    Save(plain, "info-popup-plain");
    // Closes the popup still open, so it does not show in later pictures.
    CloseInfoPopup();

    host.ShowPeopleSearch();
    TfrmSearch* search = host.PeopleSearch();
    search->txtKey->setText("bob");
    search->CheckBox2->setChecked(true);
    // A list that owns its rows, handed to the host whole, as a search result would be.
    auto people = std::make_unique<TLinkedList>(&TFriendSearch::StaticClass(), coOwner);
    people->Add(std::make_unique<TFriendSearch>("bob", "Bob Marley", "bob@example.org"));
    people->Add(std::make_unique<TFriendSearch>("bobby", "Bobby Tables", "bobby@example.com"));
    people->Add(std::make_unique<TFriendSearch>("bobcat", "Robert Catt", ""));
    host.DeliverSearchResult(std::move(people));
    // The second row is made current, so the picture shows a highlighted result.
    search->lstResults->setCurrentItem(search->lstResults->topLevelItem(1));
    Save(search, "search-people");
    // The list's menu is saved with no item highlighted.
    SaveMenu(search->mnuList, nullptr, "menu-search-people");

    host.ShowForumSearch();
    TfrmSearchForums* forums = host.ForumSearch();
    forums->txtKey->setText("soup");
    forums->chkInDesc->setChecked(true);
    auto rows = std::make_unique<TLinkedList>(&TForumsSearch::StaticClass(), coOwner);
    rows->Add(std::make_unique<TForumsSearch>("Soup makers", "Recipes, tips and soup stories", 12));
    rows->Add(std::make_unique<TForumsSearch>("Winter stews", "Slow cooking for cold days", 3));
    host.DeliverForumSearchResult(std::move(rows));
    Save(forums, "search-forums");
    SaveMenu(forums->mnuForums, nullptr, "menu-search-forums");

    // About is opened through the host and read back from it.
    host.ShowAbout();
    Save(host.About(), "about");
}

// The options and the dialogs of friends, keys and the passphrase, over an
// engine with an identity and two friends in a folder of its own.
void SettingsWindows() {
    TNoEvents events;
    QTemporaryDir dir;
    TClientEngine engine(TEngineConfig{dir.path().toStdString() + "/", {}}, events);
    engine.ReplaceUserKey(std::make_unique<TKey>(768));
    TUser& user = *engine.Identity;
    user.UserID = "alice";
    user.FullName = "Alice Liddell";
    user.EmailAddress = "alice@example.org";
    user.Persona = "Curious, and getting curiouser.\r\nLikes tea parties and chess.";
    user.PublishID = true;
    user.VQuestion = "Name of my first cat?";
    user.VAnswer = "Dinah";
    engine.Options->Update([](TOptions& o) {
        // Passphrase keeps the hash of "secret", the text typed later into the old-passphrase
        // field.
        o.Passphrase = HashString("secret");
        o.SpeakMessage = true;
        o.Voice = 1;
        o.MessageFont = "DejaVu Serif";
        o.MessageFontSize = 13;
        o.MessageColor = 0x402000;
        o.MessageFontStyle = {false, true, false, false};
    });
    engine.Friends = std::make_unique<TFriendMgr>(dir.filePath("friends.dat").toStdString(), "key");
    // Both friends are given the public part of this one key.
    const TKey friendKey(512);
    engine.Friends->AddFriend(TFriend::CreateWith("bob", friendKey.Public.get(), "Bob the Builder",
                                                  "Robert Smith", "bob@example.org",
                                                  "Can we fix it?\r\nYes we can!"));
    engine.Friends->AddFriend(TFriend::CreateWith("carol", friendKey.Public.get(), "Carol", "Carol Jones",
                                                  "carol@example.org", ""));

    // Options host whose passphrase prompt returns nothing and whose speech offers three fixed
    // voices.
    struct THost final : TOptionsHost {
        using TOptionsHost::TOptionsHost;
        std::optional<std::string> AskPassphrase(QWidget*, const TPassphrasePrompt&) override { return {}; }
        std::optional<std::vector<std::string>> SpeechVoices() override {
            return std::vector<std::string>{"English (America) - Female", "English (America) - Male",
                                            "English (America) - Whisper"};
        }
    } optionsHost(engine);
    auto* options = new TfrmOptions(optionsHost, nullptr);
    // The loop below indexes these names up to PageControl->count(), which must not exceed these
    // six.
    const char* const tabs[] = {"options-1-identity", "options-2-personal", "options-3-security",
                                "options-4-display",  "options-5-messages", "options-6-alerts"};
    for (int i = 0; i < options->PageControl->count(); ++i) {
        options->PageControl->setCurrentIndex(i);
        Save(options, tabs[i]);
    }
    options->close();

    TDetailsHost host(engine, nullptr);
    // Detail windows open for both friends; ShowDetails then fills each one as a reply would.
    host.ShowFriendDetails({"bob", "carol"});
    TfrmFriendDetails* bob = host.DetailForm("bob");
    bob->ShowDetails(
        TFriendDetails("bob", "bob@example.org", "Robert Smith", "Can we fix it?\r\nYes we can!", 1), 0);
    Save(bob, "friend-details");
    TfrmFriendDetails* carol = host.DetailForm("carol");
    // Carol's details are empty, and 5 is passed where bob's call passed 0.
    carol->ShowDetails(TFriendDetails("carol", "", "", "", 0), 5);
    Save(carol, "friend-details-refetch-failed");

    host.ShowUpdateKey();
    host.UpdateKeyForm()->chkKey3->setChecked(true);
    Save(host.UpdateKeyForm(), "update-key");
    // Parented to the update-key window but made non-modal before Save shows it.
    TfrmProgress sending(host.UpdateKeyForm());
    sending.setWindowModality(Qt::NonModal);
    sending.SetMessage(std::string(MsgText(TMsg::sSendingKey)));
    Save(&sending, "update-key-sending");
    sending.close();

    TfrmNewPassphrase passphrase(host);
    // The old passphrase typed here is the one whose hash was stored above.
    passphrase.txtOld->setText("secret");
    passphrase.txtNew->setText("a longer secret");
    Save(&passphrase, "new-passphrase");
    passphrase.close();
}

// One sheet of presence icons: four states across, a light row and a dark row, each icon drawn at
// 22 and at 32 pixels.
void Pictures() {
    // The presence icons at the sizes a tray uses, on light and dark panels.
    const TClientState states[] = {csConnecting, csOnline, csDoNotDisturb, csAway};
    // Cells are 60 by 60, so 4 columns by 2 rows make a 240 by 120 image.
    QImage sheet(4 * 60, 2 * 60, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    for (int row = 0; row < 2; ++row) {
        // Row 0 is filled light, row 1 dark.
        p.fillRect(0, row * 60, 240, 60, row ? QColor(40, 44, 52) : QColor(236, 236, 236));
        for (int i = 0; i < 4; ++i) {
            // In each cell the 22-pixel icon sits at x+4, y+14 and the 32-pixel one at x+28, y+6;
            // 28 + 32 = 60 fills the width exactly, and 6 + 32 = 38 stays inside the height.
            p.drawPixmap(i * 60 + 4, row * 60 + 14, PresenceIcon(states[i]).pixmap(22, 22));
            p.drawPixmap(i * 60 + 28, row * 60 + 6, PresenceIcon(states[i]).pixmap(32, 32));
        }
    }
    // The painter is ended before the image it paints on is saved.
    p.end();
    const QString path = QDir(folder).filePath("tray-icons.png");
    // Saved directly rather than through Save, since this is an image, not a window; it still
    // counts in saved.
    if (sheet.save(path)) {
        ++saved;
        std::printf("%s\n", qPrintable(path));
    }
}

// ---- The letter windows, over a client in a folder of its own

// A sound card that records a short tone and plays nothing.
class TShotVoice final : public IVoiceDevice {
public:
    // Keeps a reference to the flag, so a change by its owner applies to the next CanRecord.
    explicit TShotVoice(const bool& NoDevice) : noDevice_(NoDevice) {}
    bool CanRecord() const override { return !noDevice_; }
    void Open() override { open_ = true; }
    void Record() override {}
    void Stop() override {}
    // Writes a zero-filled buffer of 11025 * 2 * 7 = 154350 bytes as a WAV file with mode 0600,
    // read and write for the owner only.
    void Save(const std::string& FileName) override {
        TWavFormat format;
        format.SampleRate = 11025;
        std::vector<uint8_t> samples(11025 * 2 * 7);
        WriteBufferToFile(FileName, WriteWav(format, samples), 0600);
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // Playback ends at once: the finish callback runs before Play returns.
    void Play(const std::string&, std::function<void()> OnFinished) override {
        if (OnFinished) OnFinished();
    }

private:
    // A reference, so this object must not outlive the bool it was built with.
    const bool& noDevice_;
    bool open_ = false;
};

class TShotHost final : public TLetterHost {
public:
    using TLetterHost::TLetterHost;
    // Every friend selection and every sender action is allowed.
    bool CanSelectFriends() const override { return true; }
    bool CanRunSenderAction(TSenderAction) const override { return true; }
    IVoiceDevice& Voice() override { return voice_; }

    // The sound card is missing.
    bool NoDevice = false;

private:
    // Bound to NoDevice, so setting host.NoDevice turns recording off for recorders opened
    // afterwards.
    TShotVoice voice_{NoDevice};
};

// Rich letter body with a centred title, coloured, underlined, struck and italic runs and a
// right-aligned signature; used for the stored letter and the compose window.
TRtfDocument LetterText() {
    TRtfCharFormat base;
    base.FontName = "DejaVu Sans";
    base.FontSize = 20;
    TRtfCharFormat title = base;
    title.FontSize = 28;
    title.Bold = true;
    title.Color = 0x00803000;
    TRtfCharFormat italic = base;
    italic.Italic = true;
    TRtfCharFormat red = base;
    red.Color = 0x000000C0;
    red.Bold = true;
    TRtfCharFormat underline = base;
    underline.Underline = true;
    TRtfCharFormat struck = base;
    struck.StrikeOut = true;
    TRtfDocument doc;
    // The document starts with one paragraph, which is centred for the title.
    doc.Paragraphs.front().Alignment = TRtfAlignment::Center;
    doc.AppendText("Plans for the weekend", title);
    // Two paragraph breaks leave an empty line below the title.
    doc.AddParagraph();
    doc.AddParagraph();
    doc.AppendText("Hi both,", base);
    doc.AddParagraph();
    doc.AppendText("the cabin is booked from ", base);
    doc.AppendText("Friday", red);
    doc.AppendText(" to Sunday. I attached the ", base);
    doc.AppendText("route", underline);
    doc.AppendText(" and the list of things to bring. ", base);
    doc.AppendText("We leave at eight", struck);
    doc.AppendText(" We leave at nine.", italic);
    doc.AddParagraph(TRtfAlignment::Right);
    doc.AppendText("Robin", italic);
    return doc;
}

// The user robin with open stores in a folder of its own, for the windows
// that need a running client.
struct TPictureClient {
    // The comma expression registers the client classes before App is computed. Dir, App, Events
    // and Engine are declared in that order, so each exists before the next member is initialised
    // from it.
    TPictureClient()
        : App((RegisterClientClasses(), Dir.path().toStdString() + "/")), Engine(TEngineConfig{App, {}}, Events) {
        Engine.Options->Update([](TOptions& o) { o.Passphrase = HashString("pictures"); });
        // Derived from the passphrase just set; the friends and message stores below are opened
        // with it.
        const std::string key = Engine.Options->PassphraseKey();
        Engine.Identity = std::make_unique<TUser>();
        Engine.Identity->UserID = "robin";
        Engine.Identity->FullName = "Robin Quietbird";
        Engine.ReplaceUserKey(std::make_unique<TKey>(512));
        Engine.Friends = std::make_unique<TFriendMgr>(App + "friends.dat", key);
        // Message index and data in the client folder; attachments go under the engine's
        // AttachDir.
        Engine.Messages = TMessageMgr::Open(App + "messages.idx", App + "messages.dat", key, Engine.AttachDir);
    }
    QTemporaryDir Dir;
    const std::string App;
    TNoEvents Events;
    TClientEngine Engine;
};

// Compose, read, reply, history, recorder, voice-message and attachment windows, over a client
// holding a history of ten letters.
void Letters() {
    TPictureClient client;
    const std::string& app = client.App;
    TClientEngine& engine = client.Engine;
    QTemporaryDir& dir = client.Dir;
    engine.Options->Update([](TOptions& o) {
        o.MessageFont = "DejaVu Sans";
        o.MessageFontSize = 10;
        o.MessageBGColor = 0x00F4FFFF;
    });
    const TKeyPart* publicKey = engine.UserKey()->Public.get();
    // Four friends, all given robin's own public key, with the alias used as full name too.
    for (const auto& [id, alias] : {std::pair{"alice", "Alice Moreau"}, std::pair{"bob", "Bob Tanner"},
                                    std::pair{"carol", "Carol"}, std::pair{"dmitri", "Dmitri K."}})
        engine.Friends->AddFriend(TFriend::CreateWith(id, publicKey, alias, alias, "", ""));

    QDir(dir.path()).mkpath("files");
    std::vector<std::string> files;
    // Files of the given sizes filled with 'x', for attaching and listing with their sizes.
    for (const auto& [name, size] : {std::pair{"route.pdf", 182311}, std::pair{"cabin.jpg", 942113},
                                     std::pair{"packing list.txt", 812}}) {
        const std::string file = app + "files/" + name;
        WriteBufferToFile(file, std::vector<uint8_t>(static_cast<size_t>(size), 'x'));
        files.push_back(file);
    }
    // Attachments are encrypted into this folder below, so it must exist first.
    std::filesystem::create_directories(engine.AttachDir);

    // The history: letters of every kind over two weeks.
    const TDateTime start = EncodeDate(2024, 5, 6) + EncodeTime(9, 15, 0, 0);
    struct TEntry {
        const char* from;
        std::vector<std::string> to;
        const char* text;
        TDispatchType type;
        bool read;
    };
    // A text of one space marks the voice letter, and the title "Plans for the weekend" marks the
    // rich letter with files.
    const TEntry entries[] = {
        {"#server", {"robin"}, "Welcome to Tavo Quietbird! Your account is ready.", TDispatchType::dtMessageOfTheDay, true},
        {"alice", {"robin"}, "Did you get the photos from Saturday?", TDispatchType::dtReceived, true},
        {"robin", {"alice"}, "Yes, they are lovely. The one at the lake especially.", TDispatchType::dtSent, true},
        {"bob", {"alice", "robin"}, "Chat: weekend plans", TDispatchType::dtChat, true},
        {"dmitri", {"robin"}, "The invoice for April is attached.", TDispatchType::dtReceived, true},
        {"robin", {"dmitri"}, "Thanks, paid today.", TDispatchType::dtSent, true},
        {"carol", {"robin"}, " ", TDispatchType::dtReceived, false},
        {"#server", {"robin"}, "Maintenance on Sunday night from 02:00 to 03:00.", TDispatchType::dtMessageOfTheDay,
         false},
        {"alice", {"bob", "robin"}, "Plans for the weekend", TDispatchType::dtReceived, false},
        {"bob", {"robin"}, "Running late, start without me.", TDispatchType::dtReceived, false},
    };
    std::unique_ptr<TDispatchStore> planLetter;
    for (size_t i = 0; i < std::size(entries); ++i) {
        const TEntry& e = entries[i];
        TWordList to;
        to.AddStrings(e.to);
        std::unique_ptr<TRichMessage> body;
        // The plans letter gets the rich document; every other body is plain text.
        if (std::string(e.text) == "Plans for the weekend")
            body = TRichMessage::CreateFromDocument(LetterText(), 0x00F4FFFF);
        else
            body = TRichMessage::CreateText(e.text);
        TDispatchStore store(e.from, body.get(), &to);
        store.DispatchType = e.type;
        store.Read = e.read;
        // Letter i is stamped 1.37 × i days after start, so the last, i = 9, lands 12.33 days
        // later, within the two weeks.
        store.Sent = store.SentTime = store.StoredTime = start + static_cast<double>(i) * 1.37;
        store.SignatureState = TSignatureState::ssVerified;
        const bool voice = std::string(e.text) == " ";
        const bool plans = std::string(e.text) == "Plans for the weekend";
        // Only these two letters carry attachments, both under the same key.
        if (voice || plans) {
            store.AttachmentsKey = "attachment-key-1";
            std::vector<std::string> attach = plans ? files : std::vector<std::string>{};
            if (voice) {
                const std::string wav = app + "files/voice.wav";
                const bool noDevice = false;
                // A temporary recorder writes the voice file; its flag is bound to noDevice, which
                // outlives the call.
                TShotVoice{noDevice}.Save(wav);
                attach = {wav};
            }
            for (const std::string& file : attach) {
                // Each file is encrypted into a fresh unique name in AttachDir; the attachment
                // records that copy, the plain file's size and its original name.
                const std::string copy = MakeUniqueFileName(engine.AttachDir, "att", ".dat");
                EncryptFile(file, copy, store.AttachmentsKey);
                store.Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(
                    copy, GetFileSize64(file), std::filesystem::path(file).filename().string())));
            }
        }
        engine.Messages->AddMessage(store);
        // A copy is kept because store ends with each pass of the loop.
        if (plans) planLetter = CloneObjectAs<TDispatchStore, TWispStreamer>(&store);
    }

    TShotHost host(engine);

    // Compose window addressed to alice and bob, with the three files attached.
    TfrmMessage* compose = TfrmMessage::CreateNew(nullptr, host, {"alice", "bob"}, files);
    ShowDocument(LetterText(), *compose->txtMessage->document());
    QTextCursor cursor = compose->txtMessage->textCursor();
    cursor.setPosition(30);
    compose->txtMessage->setTextCursor(cursor);
    SetTextBackground(*compose->txtMessage, ColorFromValue(0x00F4FFFF));
    compose->FollowSelection();
    Save(compose, "letter-compose");
    // Menus are saved with one item highlighted and are named for the window they belong to.
    SaveMenu(compose->mnuMessage, compose->mnuSend, "menu-letter");
    SaveMenu(compose->mnuAttachments, compose->mnuAttach, "menu-letter-compose-attachments");
    compose->close();

    // Each read window gets its own copy, so the signature change below leaves the window already
    // shown as it was.
    TfrmMessage* read = TfrmMessage::CreateRead(nullptr, host, CloneObjectAs<TDispatchStore, TWispStreamer>(planLetter.get()));
    read->lstAttachments->item(1)->setSelected(true);
    Save(read, "letter-read");
    SaveMenu(read->mnuAttachments, read->mnuOpen, "menu-letter-attachments");
    SaveMenu(read->mnuFromActions, read->mnuRequestFriendship, "menu-letter-sender");
    // The same letter marked with a bad signature, for the next window.
    planLetter->SignatureState = TSignatureState::ssBadSignature;
    TfrmMessage* bad = TfrmMessage::CreateRead(nullptr, host, CloneObjectAs<TDispatchStore, TWispStreamer>(planLetter.get()));
    Save(bad, "letter-read-bad-signature");
    bad->close();
    read->close();

    // Set before CreateReply, so the reply window is built with it.
    engine.Options->Update([](TOptions& o) { o.IncludeReply = true; });
    TfrmMessage* reply = TfrmMessage::CreateReply(nullptr, host, *planLetter);
    QTextCursor answer = reply->txtMessage->textCursor();
    // Inserted with the editor's current format, so the typed answer matches the text around it.
    answer.insertText("Sounds great, count me in!", reply->txtMessage->currentCharFormat());
    Save(reply, "letter-reply");
    reply->close();

    TfrmMessageList* history = TfrmMessageList::CreateNew(nullptr, host);
    history->List().ClickColumn(3);
    history->SelectRow(1);
    Save(history, "history");
    SaveMenu(history->mnuMessages, history->mnuShow, "menu-history");
    history->close();

    TfrmRecord* recorder = ShowVoiceRecorder(nullptr, host, {"alice", "carol"});
    // Start then Stop run through TShotVoice, whose Record and Stop do nothing.
    recorder->Recorder().Start();
    recorder->Recorder().Stop();
    Save(recorder, "voice-recorder");
    recorder->close();
    Settle();
    // Set between the two recorders, so only the second sees no device; cleared again afterwards.
    host.NoDevice = true;
    TfrmRecord* deviceless = ShowVoiceRecorder(nullptr, host, {"alice"});
    Save(deviceless, "voice-recorder-no-device");
    deviceless->close();
    host.NoDevice = false;

    // The voice letter is the one from carol; its window is opened from that index entry.
    for (TDispatchIdx* e : engine.Messages->Entries())
        if (e->Sender == "carol") {
            TfrmVoiceMessage* voice = TfrmVoiceMessage::CreateFor(nullptr, host, *e);
            Save(voice, "voice-message");
            voice->close();
        }

    TfrmAttachInfo* info = TfrmAttachInfo::CreateForFile(nullptr, files[0]);
    Save(info, "attachment-properties");
    info->close();
    // Delivering posted and deferred-delete events here destroys the windows closed above while
    // the host and client still exist.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}


// The engine as the main window's pictures need it: the requests go nowhere.
class TShotPort : public IEnginePort {
public:
    explicit TShotPort(TClientEngine& Engine) : engine_(Engine) {}
    TClientEngine& Engine() override { return engine_; }
    void InitGlobals() override {}
    void LoadServerInfo() override {}
    bool IdentityExists() override { return true; }
    void LoadUserData() override {}
    void StartRouter() override {}
    void LoginUser() override {}
    void Logout() override {}
    void StopNetwork() override {}
    void Shutdown() override {}
    void MessageStored(int64_t) override {}
    void MessageNotStored(int64_t) override {}
    void MotdsStored(const TLinkedList&, int32_t) override {}
    void StartPingThread() override {}
    void StopPingThread() override {}
    // One letter waiting and none pending, so the main window has a count to show.
    int32_t WaitingCount() override { return 1; }
    int32_t PendingCount() override { return 0; }
    std::vector<TUnconfirmedLetter> UnconfirmedLetters() override { return {}; }
    TGUID RequestFriendship(const std::string&, const std::string&) override { return {}; }
    void ReplyFriendship(const std::string&, TFriendshipReply) override {}
    void DeleteFriend(const std::string&) override {}
    void AddIgnore(const std::string&) override {}
    void RemoveIgnore(const std::string&) override {}
    void GetFriendDetails(const std::string&) override {}
    void GetIgnoreList() override {}
    void SetStatus(int16_t) override {}

private:
    TClientEngine& engine_;
};

// MainWindow sets Saver around a StatusTimer call to produce the away picture.
class TShotDesktop : public IMainDesktop {
public:
    bool Saver = false;
    bool IsScreenSaverRunning() override { return Saver; }
    // Opening a URL reports success without opening anything.
    bool OpenUrl(const std::string&) override { return true; }
    void StartProgram(const std::vector<std::string>&) override {}
    bool TrayAvailable() override { return true; }
};

// Pauses return at once.
class TNoPause : public IUiPause {
public:
    void Pause(uint32_t, bool) override {}
};

class TShotSpeech : public ISpeech {
public:
    // Speech never starts and offers no voices.
    bool Start() override { return false; }
    std::vector<std::string> Voices() override { return {}; }
    void Say(const std::string&, int32_t) override {}
};

// The main window with its menus and dialogs, over a client with six friends in mixed states and
// key strengths.
void MainWindow() {
    TPictureClient client;
    TClientEngine& engine = client.Engine;
    engine.Options->Update([](TOptions& o) {
        o.ShowTips = false;
        o.UsePopups = false;
        o.UseSound = false;
    });
    struct TShotFriend {
        const char* ID;
        const char* Alias;
        int16_t State;
        int32_t Bits;
    };
    const TShotFriend friends[] = {{"alice", "Alice Moreau", psOnline, 2048}, {"bob", "Bob Tanner", psAway, 768},
                                   {"carol", "Carol", psDoNotDisturb, 1024},  {"dmitri", "Dmitri K.", psOffline, 512},
                                   {"eve", "Eve", psOnline, 512},             {"frank", "Frank Ortega", psOffline, 2048}};
    for (const TShotFriend& f : friends) {
        // Each friend gets a copy of robin's public key with its strength changed, so the friends
        // differ in key size.
        auto publicKey = CloneObjectAs<TKeyPart, TWispStreamer>(engine.UserKey()->Public.get());
        publicKey->Strength = f.Bits;
        engine.Friends->AddFriend(TFriend::CreateWith(f.ID, publicKey.get(), f.Alias, f.Alias, "", ""));
    }
    // Returns a new event with one state per friend, in the order of friends.
    const auto statesEvent = [&] {
        ev::FriendStates states;
        states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
        for (const TShotFriend& f : friends) {
            auto s = std::make_unique<TFriendState>();
            s->ID = f.ID;
            s->State = f.State;
            states.States->Add(std::unique_ptr<TObject>(std::move(s)));
        }
        return states;
    };

    TShotPort port(engine);
    TShotDesktop desktop;
    TShotSpeech speech;
    TNoPause pause;
    {
        TfrmMain main(port, desktop, speech, pause);
        main.resize(180, 360);
        TMainController& c = main.Controller();
        // Connecting state with the friends loaded, for the pictures taken before login.
        c.SetState(csConnecting);
        c.LoadFriendsList();
        c.ApplyDisplayOptions();
        Save(&main, "main-connecting");
        // Its items that need a login are disabled meanwhile.
        SaveMenu(main.Menus().popupFileMenu, main.Menus().Logoff2, "menu-file-connecting");
        // The login event and then the friend states bring the window online; StatusTimer runs its
        // periodic check once by hand.
        c.Handle(ev::LoggedIn{});
        c.Handle(statesEvent());
        c.StatusTimer();
        // The second row is made current, for the highlight.
        main.lstFriends->setCurrentIndex(main.lstFriends->model()->index(1, 0));
        Save(&main, "main-online");
        c.SetDoNotDisturb(true);
        Save(&main, "main-do-not-disturb");
        c.SetDoNotDisturb(false);
        // With the screen saver reported running, the next StatusTimer call gives the away
        // picture; clearing the flag and calling again comes before the sorted picture.
        desktop.Saver = true;
        c.StatusTimer();
        Save(&main, "main-away");
        desktop.Saver = false;
        c.StatusTimer();
        // Sorted by status for one picture, then back to alias for the rest.
        c.ChangeSort(fsStatus);
        Save(&main, "main-sorted-by-status");
        c.ChangeSort(fsAlias);

        TMainMenus& m = main.Menus();
        SaveMenu(m.popupFileMenu, m.mnuOptions, "menu-file");
        SaveMenu(m.popupFriendsMenu, m.Ignore2, "menu-friends");
        m.mnuSort->popup(QPoint(40, 40));
        SaveMenu(m.mnuSort, m.mnuSortAlias, "menu-friends-sort");
        SaveMenu(m.popupMessagesMenu, m.NewMessage1, "menu-messages");
        SaveMenu(m.mnuFriends, m.EmailTo1, "menu-friends-list");
        // Do-not-disturb is on only while the tray menu is saved.
        c.SetDoNotDisturb(true);
        SaveMenu(m.mnuTaskBar, m.Show1, "menu-tray");
        c.SetDoNotDisturb(false);

        // A friendship request from gina with a message, as the reply dialog receives it.
        TRequest request;
        request.Sender = "gina";
        request.RequestType = rtFriendshipRequest;
        request.Data1 = "Hi Robin, we met at the conference in Lyon. Let's keep in touch!";
        TfrmFShipReply* reply = TfrmFShipReply::CreateFor(&main, main.Dialogs(), request);
        Save(reply, "friendship-reply");
        reply->close();

        TfrmFshipRequest* ask = TfrmFshipRequest::Show(&main, main.Dialogs(), "gina");
        ask->txtMessage->setPlainText("Hello Gina, this is Robin from the conference.");
        Save(ask, "friendship-request");
        ask->close();

        TfrmIgnoreList* ignore = TfrmIgnoreList::Open(&main, main.Dialogs());
        // Saved once before the list arrives and once after FillList, for the fetching and the
        // filled state.
        Save(ignore, "ignore-list-fetching");
        auto ids = std::make_unique<TWordList>();
        ids->AddStrings({"spammer99", "unknown-caller"});
        ignore->FillList(std::move(ids));
        ignore->lstIgnore->setCurrentRow(0);
        Save(ignore, "ignore-list");
        TfrmAddIgnore* add = TfrmAddIgnore::ShowFor(&main, main.Dialogs(), "pushy-vendor");
        Save(add, "ignore-add");
        add->close();
        ignore->close();

        TfrmGetPassphrase prompt(nullptr, "Login", true, "100", "Login", "Quit");
        prompt.txtPassword->setText("secret");
        Save(&prompt, "passphrase");

        std::vector<std::string> picked{"alice", "carol"};
        // Execute runs a modal loop and returns only when the picker closes, so the picture and
        // the reject are queued to run inside that loop.
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* picker = qobject_cast<TfrmSelectFriend*>(w)) {
                    Save(picker, "select-friends");
                    picker->reject();
                }
        });
        TfrmSelectFriend::Execute(&main, main.Dialogs(), "Select the recipients.", picked);
        main.HideAll();
    }
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace

// Takes a folder and an optional --depth N in any position; --depth and its value are removed
// first, and exactly one argument must remain.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows are closed between pictures, and this keeps the last one closing from asking the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationDisplayName("Tavo Quietbird");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    // The primary screen's real depth is the default.
    int depth = QGuiApplication::primaryScreen()->depth();
    // indexOf gives -1 when --depth is absent; with --depth last there is no value, so it stays in
    // args and the count check fails.
    const int depthAt = static_cast<int>(args.indexOf("--depth"));
    if (depthAt >= 0 && depthAt + 1 < args.size()) {
        depth = args[depthAt + 1].toInt();
        args.remove(depthAt, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: ui_shots <folder> [--depth N]\n");
        return 2;
    }
    folder = args[0];
    QDir().mkpath(folder);
    // The shared colours are set for the chosen depth before any window is built.
    InitSharedColours(depth);
    MessageWindows();
    Wizards();
    SmallWindows();
    Chats();
    SettingsWindows();
    Pictures();
    Letters();
    MainWindow();
    std::printf("%d pictures\n", saved);
    // Exit status 1 when not a single picture was written, 0 otherwise.
    return saved > 0 ? 0 : 1;
}
