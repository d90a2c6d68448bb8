#include "ui/main/MainController.h"

#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <unordered_set>

#include "client/ClientGlobals.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "foundation/Logger.h"
#include "messaging/Errors.h"
#include "messaging/RtfDocument.h"
#include "messaging/User.h"
#include "platform/Format.h"
#include "ui/common/EnginePort.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/Sounds.h"
#include "ui/common/Utilities.h"
#include "ui/common/strings.h"
#include "ui/main/Speech.h"

namespace {

constexpr const char* kProductName = "Tavo Quietbird";
constexpr const char* kWebSite = "https://www.quietbird.net/";
constexpr const char* kOriginalMessage = "---- Original Message ----";

// The status the server is told for each of the user's own states.
constexpr int16_t kStatusOnline = 1;
constexpr int16_t kStatusDoNotDisturb = 2;
constexpr int16_t kStatusAway = 3;

// Error codes the start-up and the menus show.
constexpr TErrorCode ecLoginFailed = 4;
constexpr TErrorCode ecServerSlow = 10;
constexpr TErrorCode ecServerKeysLost = 13;
constexpr TErrorCode ecStillFetching = 14;
constexpr TErrorCode ecShuttingDown = 23;

// Text of this or another client, as UTF-8 in a link.
std::string PercentEncoded(const std::string& Text, const QByteArray& Keep = {}) {
    return QUrl::toPercentEncoding(QString::fromStdString(PeerTextToUtf8(Text)), Keep).toStdString();
}

}  // namespace

std::string ProductWebPage(const std::string& Path) {
    return kWebSite + Path;
}

TMainController::TMainController(IEnginePort& Engine, IMainView& View, IMainDesktop& Desktop, ISpeech& Speech,
                                 IUiPause& Pause)
    : engine_(Engine), view_(View), desktop_(Desktop), speech_(Speech), pause_(Pause) {}

TMainController::~TMainController() = default;

TClientEngine& TMainController::Engine() const {
    return engine_.Engine();
}

// ---- Start-up and the end

std::optional<uint32_t> TMainController::PauseSeconds(const std::vector<std::string>& Arguments) {
    if (Arguments.size() < 2 || Arguments[0] != "-pause") return std::nullopt;
    const std::string& text = Arguments[1];
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // The pause is waited in milliseconds: a longer one would wrap around.
    const unsigned long seconds = std::stoul(text);
    if (seconds > std::numeric_limits<uint32_t>::max() / 1000) return std::nullopt;
    return static_cast<uint32_t>(seconds);
}

void TMainController::StartupError(const std::string& Text) {
    MessageBoxModal(Text, MsgText(TMsg::sStartupError), mbError);
}

bool TMainController::Startup(const std::vector<std::string>& Arguments) {
    loggedIn_ = false;
    starting_ = true;
    stopRequested_ = false;
    view_.SplashShow();
    struct TStartupEnd {
        TMainController& Controller;
        ~TStartupEnd() {
            Controller.starting_ = false;
            Controller.view_.SplashClose();
        }
    } startupEnd{*this};

    // Whatever fails from here on stops again what had started. A request to
    // stop may come with any step that lets events run (a repaint, a pause, a
    // wizard, a prompt): the start-up ends before the next step, silently.
    const auto fail = [this](const std::string& Text) {
        if (!Text.empty() && !stopRequested_) StartupError(Text);
        engine_.Shutdown();
        return false;
    };
    if (stopRequested_) return fail({});
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    GetVersionNumbers(major, minor, release, build);
    view_.SplashVersion(FormatMsg(TMsg::sVersionShort, major, minor));
    if (stopRequested_) return fail({});
    pause_.Pause(500);
    if (stopRequested_) return fail({});
    view_.SplashMessage(std::string(MsgText(TMsg::sInitializing)));
    speechOK_ = false;
    if (stopRequested_) return fail({});
    if (const auto seconds = PauseSeconds(Arguments)) pause_.Pause(*seconds * 1000);
    if (stopRequested_) return fail({});
    try {
        engine_.InitGlobals();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (stopRequested_) return fail({});
    try {
        engine_.LoadServerInfo();
    } catch (const std::exception& e) {
        Log(e.what());
        return fail(FormatError(ecServerKeysLost));
    }
    if (stopRequested_) return fail({});
    try {
        if (!engine_.IdentityExists()) {
            // A wizard stopped while busy ends once its work returns, which
            // may have been finished all the same.
            if (!view_.RunNetworkWizard(false) || stopRequested_) return fail({});
            if (!view_.RunNewAccountWizard() || stopRequested_) return fail({});
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    view_.SplashMessage(std::string(MsgText(TMsg::sLoggingOn)));
    if (stopRequested_) return fail({});
    TOptionsMgr& options = *Engine().Options;
    bool ask = !options.Values().SavePassphrase;
    for (;;) {
        if (ask) {
            const std::optional<TPassphraseAnswer> answer = view_.AskPassphrase();
            if (!answer || stopRequested_) return fail({});
            const std::string key = HashString(answer->Passphrase);
            options.Update([&](TOptions& o) {
                o.SavePassphrase = answer->Remember;
                o.Passphrase = key;
            });
        }
        // Only a passphrase can be typed again: a file that cannot be read
        // stays so, and the user is told which and why.
        std::string text;
        try {
            engine_.LoadUserData();
            break;
        } catch (const EWrongPassphrase& e) {
            Log(e.what());
            text = MsgText(TMsg::sPassphraseIncorrect);
        } catch (const EPassphraseChangeInterrupted& e) {
            // It names the passphrase that finishes the change.
            text = e.what();
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        MessageBoxModal(text, MsgText(TMsg::sStartupError), mbError);
        if (stopRequested_) return fail({});
        ask = true;
    }
    // Only a passphrase that opened the files is remembered.
    if (ask) SaveOptions();
    if (stopRequested_) return fail({});
    pause_.Pause(1000);
    if (stopRequested_) return fail({});

    StartSpeech();
    if (stopRequested_) return fail({});

    view_.SplashMessage(std::string(MsgText(TMsg::sStartingUp)));
    if (stopRequested_) return fail({});
    try {
        engine_.StartRouter();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (stopRequested_) return fail({});

    const TOptions o = options.Values();
    view_.CheckSortAndView(o.SortType, o.DisplayType);
    view_.ShowTrayIcon();
    if (stopRequested_) return fail({});
    SetState(csConnecting);
    LoadFriendsList();
    ApplyDisplayOptions();
    // Without a tray an iconified start would leave nothing to click.
    view_.ShowMainWindow(o.StartIconified && desktop_.TrayAvailable());
    if (stopRequested_) return fail({});
    view_.StartStatusTimer();
    if (stopRequested_) return fail({});
    view_.ShowTipOfTheDay();
    if (stopRequested_) return fail({});
    try {
        engine_.LoginUser();
    } catch (const std::exception& e) {
        Log(e.what());
        return fail(FormatError(ecLoginFailed));
    }
    return true;
}

void TMainController::Shutdown() {
    // What the wait handles may close the window again: the end is under way.
    if (shutDown_ || awaitingKey_) return;
    AwaitKeyAnswer();
    shutDown_ = true;
    try {
        view_.CloseChats();
    } catch (const std::exception& e) {
        Log(e.what());
    }
    if (loggedIn_) {
        try {
            engine_.Logout();
        } catch (const std::exception& e) {
            Log(e.what());
        }
    }
    view_.HideTrayIcon();
    // Whatever fails here, the program still ends: nothing is left to show it.
    try {
        engine_.StopPingThread();
        engine_.StopNetwork();
    } catch (const std::exception& e) {
        LogFmt("The engine did not stop cleanly: %s", e.what());
    }
    // A letter already in the queue has been let go of by the server: it is
    // stored while the stores are still open, or it is lost.
    draining_ = true;
    try {
        view_.DeliverPendingEvents();
    } catch (const std::exception& e) {
        Log(e.what());
    }
    draining_ = false;
    // Written while the stores are open; the server, no longer reachable,
    // offers them again and the store knows them then.
    StoreArrivals();
    try {
        engine_.Shutdown();
    } catch (const std::exception& e) {
        LogFmt("The engine did not stop cleanly: %s", e.what());
    }
    // Last, so the new copy finds the program folder free and Temp emptied.
    if (restart_) desktop_.StartProgram({"-pause", "3"});
}

void TMainController::AwaitKeyAnswer() {
    if (keyAnswerLeft_ || !view_.KeyChangeWaiting()) return;
    awaitingKey_ = true;
    // Whatever fails here, the program still ends.
    try {
        view_.DeliverPendingEvents();
        if (view_.KeyChangeWaiting()) {
            Log("The end waits for the server's answer to the new key");
            view_.DeliverEventsUntil([this] { return !view_.KeyChangeWaiting(); },
                                     Engine().Config().Timings.KeyAnswerWait);
            if (view_.KeyChangeWaiting())
                Log("No answer to the new key came: identity.dat keeps the old one");
        }
    } catch (const std::exception& e) {
        Log(e.what());
    }
    awaitingKey_ = false;
}

void TMainController::EndSession() {
    if (starting_) {
        stopRequested_ = true;
        view_.CancelPrompts();
        return;
    }
    if (state_ == csLoggingOff) return;
    SetState(csLoggingOff);
    view_.CloseMainWindow();
}

// ---- Presence

bool TMainController::Active() const {
    return state_ == csOnline || state_ == csDoNotDisturb || state_ == csAway;
}

std::string TMainController::TrayHint() const {
    TClientEngine& engine = Engine();
    const int32_t unread = engine.Messages ? engine.Messages->UnreadCount() : 0;
    return plat::Format("%s %s - %s (%d, %d)", kProductName, StatusCaption(state_),
                        engine.DisplayNameOf(engine.OwnID()), unread, engine_.WaitingCount());
}

void TMainController::SetState(TClientState State) {
    state_ = State;
    TPresenceView view;
    view.State = State;
    view.ControlsEnabled = Active();
    if (Active()) {
        view.TrayImage = State == csOnline ? 0 : State == csDoNotDisturb ? 1 : 2;
        view.Caption = Engine().OwnID() + " - " + StatusCaption(State);
        engine_.StartPingThread();
    } else {
        // Without a session the user is nobody's friend online; Starting and
        // Logging off keep what Connecting or the last state showed.
        if (State == csConnecting) view.TrayImage = 3;
        view.Caption = StatusCaption(State);
        engine_.StopPingThread();
    }
    view.AppTitle = std::string(kProductName) + " - " + StatusCaption(State);
    view.TrayHint = TrayHint();
    view_.ShowPresence(view);
}

void TMainController::SetDoNotDisturb(bool On) {
    Engine().Options->Update([&](TOptions& o) {
        o.DoNotDisturb = On;
        // Away is looked at afresh once do-not-disturb ends.
        if (!On) o.Away = false;
    });
    view_.CheckDoNotDisturb(On);
    // Before the login the flag is only kept: the server learns it with the
    // friends list, and the keep-alive must not start before the login.
    if (!Active()) return;
    engine_.SetStatus(On ? kStatusDoNotDisturb : kStatusOnline);
    SetState(On ? csDoNotDisturb : csOnline);
}

void TMainController::SetAway(bool On) {
    Engine().Options->Update([&](TOptions& o) { o.Away = On; });
    if (!Active()) return;
    engine_.SetStatus(On ? kStatusAway : kStatusOnline);
    SetState(On ? csAway : csOnline);
}

void TMainController::StatusTimer() {
    if (!Active()) return;
    TClientEngine& engine = Engine();
    const int32_t unread = engine.Messages ? engine.Messages->UnreadCount() : 0;
    const int32_t waiting = engine_.WaitingCount();
    view_.ShowStatusPanel(plat::Format("New: %d, Out %d", unread, waiting),
                          plat::Format("%d unread\r\n%d outbound\r\n%d pending attachments", unread, waiting,
                                       engine_.PendingCount()));
    const TOptions o = engine.Options->Values();
    if (!o.DoNotDisturb) {
        const bool saver = desktop_.IsScreenSaverRunning();
        if (saver != o.Away) SetAway(saver);
    }
    view_.ShowTrayHint(TrayHint());
}

// ---- The engine's events

bool TMainController::IsKeptAtTheEnd(const TEngineEvent& Event) {
    // Letters and messages of the day; a request would need its window. The
    // answer to a new key too: once the server has taken it, the old key no
    // longer logs in.
    if (const auto* letter = std::get_if<ev::LetterArrived>(&Event))
        return !dynamic_cast<const TRequest*>(letter->Dispatch.get());
    return std::holds_alternative<ev::Motds>(Event) || std::holds_alternative<ev::KeyUpdated>(Event);
}

void TMainController::Handle(TEngineEvent&& Event) {
    // Posted before the engine stopped and found after it: the state stays
    // Logging off, and only what must be kept is stored, while the stores
    // are still open.
    if (shutDown_ && !(draining_ && IsKeptAtTheEnd(Event))) {
        Log("An event of the engine came after the end and was dropped");
        return;
    }
    std::visit(
        [this](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::ErrorPosted>) {
                ShowEngineError(e);
            } else if constexpr (std::is_same_v<T, ev::LetterArrived>) {
                HandleLetter(std::move(e.Dispatch), e.MessageID, std::move(e.Claim));
            } else if constexpr (std::is_same_v<T, ev::ChatEvent>) {
                if (e.Event) view_.DeliverChatEvent(std::move(e.Event));
            } else if constexpr (std::is_same_v<T, ev::SearchResult>) {
                view_.DeliverSearchResult(std::move(e.Rows));
            } else if constexpr (std::is_same_v<T, ev::ForumSearchResult>) {
                view_.DeliverForumSearchResult(std::move(e.Rows));
            } else if constexpr (std::is_same_v<T, ev::IgnoreList>) {
                view_.DeliverIgnoreList(std::move(e.IDs));
            } else if constexpr (std::is_same_v<T, ev::KeyUpdated>) {
                view_.DeliverKeyUpdated(e.Status, e.Request);
            } else if constexpr (std::is_same_v<T, ev::FriendshipRequestAnswered>) {
                view_.DeliverFriendshipAnswer(e.GUID, e.Status);
            } else if constexpr (std::is_same_v<T, ev::Undeliverable>) {
                ShowWarning(FormatError(ecServerSlow), MsgText(TMsg::sWarning));
            } else if constexpr (std::is_same_v<T, ev::FriendStateChanged>) {
                FriendStateChanged(e.ID, e.State);
            } else {
                Handle(e);
            }
        },
        Event);
}

void TMainController::Handle(ev::LoggedIn&) {
    // The logout at the end is owed all the same.
    loggedIn_ = true;
    // Once logging off has begun nothing brings the user back: the close
    // that is on its way must find the state as it left it.
    if (state_ != csLoggingOff) SetState(csStarting);
}

void TMainController::Handle(ev::ConnectionLost&) {
    // As at start-up until the server answers the new login; the keep-alive
    // stops meanwhile.
    if (state_ == csLoggingOff) return;
    SetState(csConnecting);
    // What the server said of the friends' presence no longer holds: they
    // show offline until the new login's friends list tells it afresh. Only
    // the memory changes; the store does not keep presence.
    TClientEngine& engine = Engine();
    if (!engine.Friends) return;
    for (TFriend* f : engine.Friends->List())
        f->State = psOffline;
    LoadFriendsList();
}

void TMainController::Handle(ev::LoginFailed& e) {
    LogFmt("Login refused with status %d", e.Status);
    SetState(csLoggingOff);
    // A login made again after the connection was lost is no start-up.
    MessageBoxModal(FormatError(ecLoginFailed), loggedIn_ ? "Error" : MsgText(TMsg::sStartupError), mbError);
    view_.CloseMainWindow();
}

void TMainController::Handle(ev::FriendStates& e) {
    TClientEngine& engine = Engine();
    if (engine.Identity) {
        engine.Identity->PublishID = e.PublishID;
        engine.Identity->ValidateFriends = e.ValidateFriends;
    }
    if (engine.Friends && e.States) {
        // The server holds friendships this side does not: they go.
        for (const std::string& id : engine.ReconcileFriends(*e.States)) {
            try {
                engine_.DeleteFriend(id);
            } catch (const std::exception& x) {
                Log(x.what());
            }
        }
    }
    // A login made again (the server had forgotten the session) keeps the
    // user's do-not-disturb or away, and tells the server of it.
    const TOptions o = engine.Options->Values();
    if (state_ == csLoggingOff) {
        // The list is kept, the state is not: the program is on its way out.
    } else if (o.DoNotDisturb) {
        SetState(csDoNotDisturb);
        engine_.SetStatus(kStatusDoNotDisturb);
    } else if (o.Away) {
        SetState(csAway);
        engine_.SetStatus(kStatusAway);
    } else {
        SetState(csOnline);
    }
    SaveFriends();
    LoadFriendsList();
}

void TMainController::FriendStateChanged(const std::string& ID, int16_t State) {
    view_.TellChatWindows(ID, State);
    TClientEngine& engine = Engine();
    TFriend* f = engine.Friends ? engine.Friends->FindFriend(ID) : nullptr;
    if (!f) return;
    const int16_t old = f->State;
    f->State = ClampPresence(State);
    UpdateFriendItem(ID);
    if (!engine.Options->Values().UseSound) return;
    if (f->State == psOffline)
        PlayEventSound(esOffline);
    else if (f->State == psOnline && old == psOffline)
        PlayEventSound(esOnline);
}

void TMainController::Handle(ev::Motds& e) {
    if (!e.Items) return;
    TLinkedListIterator it(*e.Items);
    const auto recipients = TDispatch::OneRecipient(Engine().OwnID());
    // The server counts them from the first: one that could not be stored
    // stays there with all after it, and they come again at the next logon.
    int32_t stored = 0;
    while (it.Next(1)) {
        auto* motd = dynamic_cast<TMOTD*>(it.Current());
        if (!motd) break;
        TLetter letter(motd->Sender, "", motd->Body.get(), recipients.get());
        letter.Sent = motd->Sent;
        try {
            TClientEngine& engine = Engine();
            if (!engine.Messages) throw Exception("The message store is not open");
            const std::unique_ptr<TDispatchStore> store = StoreOf(letter, TDispatchType::dtMessageOfTheDay);
            // Stored before, and not acknowledged then: stored and shown once.
            if (!engine.Messages->HoldsLetter(*store)) {
                const TDispatchIdx* entry = engine.Messages->AddMessage(*store);
                if (state_ == csOnline && !shutDown_) Alert(*store, *entry);
            }
            ++stored;
        } catch (const std::exception& x) {
            ShowError(plat::Format("A message of the day from %s could not be stored: %s\r\nIt stays on the "
                                   "server and is fetched again at the next logon.",
                                   PeerTextToUtf8(motd->Sender), x.what()),
                      "Error");
            break;
        }
    }
    if (stored > 0) engine_.MotdsStored(*e.Items, stored);
    view_.RefreshHistoryWindows();
}

void TMainController::Handle(ev::FriendDetails& e) {
    if (!e.Details) return;
    if (e.Status != 0) {
        ShowStatusError(e.Status);
        view_.DeliverFriendDetails(*e.Details, e.Status);
        return;
    }
    TClientEngine& engine = Engine();
    if (TFriend* f = engine.Friends ? engine.Friends->FindFriend(e.Details->ID) : nullptr) {
        f->State = ClampPresence(e.Details->State);
        f->EmailAddress = e.Details->EmailAddress;
        f->FullName = e.Details->FullName;
        f->Persona = e.Details->Persona;
        SaveFriends();
        UpdateFriendItem(f->ID);
    }
    view_.DeliverFriendDetails(*e.Details, 0);
}

void TMainController::HandleLetter(std::unique_ptr<TDispatch> Dispatch, std::optional<int64_t> MessageID,
                                   TAttachmentClaims::TClaim Claim) {
    if (!Dispatch) return;
    if (auto* request = dynamic_cast<TRequest*>(Dispatch.get())) {
        Dispatch.release();
        bool kept = true;
        try {
            kept = HandleRequest(std::unique_ptr<TRequest>(request));
        } catch (const std::exception& e) {
            ShowError(e.what(), "Error");
        }
        // Handled, and the user has seen it: the server may let go of it.
        // What could not be written stays there and comes again.
        if (MessageID) {
            if (kept)
                engine_.MessageStored(*MessageID);
            else
                engine_.MessageNotStored(*MessageID);
        }
        return;
    }
    if (const auto* letter = dynamic_cast<const TLetter*>(Dispatch.get())) {
        ReceiveLetter(*letter, MessageID, std::move(Claim));
        return;
    }
    // A stored message or an index entry is the program's own, never a peer's.
    LogFmt("Bad letter type %s from %s dropped", std::string(Dispatch->ClassName()), Dispatch->Sender);
}

std::unique_ptr<TDispatchStore> TMainController::StoreOf(const TLetter& Letter, TDispatchType Kind) const {
    TClientEngine& engine = Engine();
    std::unique_ptr<TDispatchStore> store = TDispatchStore::CreateCopy(Letter);
    store->DispatchType = Kind;
    const TFriend* sender = engine.Friends ? engine.Friends->FindFriend(Letter.Sender) : nullptr;
    store->CheckSignature(sender);
    // The letter's window opens at once, so it is read.
    if (state_ == csOnline && !shutDown_ && engine.Options->Values().UsePopups) store->Read = true;
    return store;
}

void TMainController::ReceiveLetter(const TLetter& Letter, std::optional<int64_t> MessageID,
                                    TAttachmentClaims::TClaim Claim) {
    TClientEngine& engine = Engine();
    std::unique_ptr<TDispatchStore> store = StoreOf(Letter, TDispatchType::dtReceived);
    TDispatchIdx* entry = nullptr;
    try {
        if (!engine.Messages) throw Exception("The message store is not open");
        if (!arrivals_.empty() && arrivalsStore_ != engine.Messages.get()) StoreArrivals();
        if (engine.Messages->HoldsLetter(*store)) {
            // Sent again after an outage: stored and shown once.
            LogFmt("A letter from %s that the store holds already came again", Letter.Sender);
            RemoveCopies(*store);
            store.reset();
        } else {
            entry = engine.Messages->AppendMessage(*store);
        }
    } catch (const std::exception& e) {
        // It comes again, its attachments with it.
        RemoveCopies(*store);
        if (MessageID) engine_.MessageNotStored(*MessageID);
        ShowError(plat::Format("A message from %s could not be stored: %s\r\nIt stays on the server and "
                               "is fetched again later.",
                               PeerTextToUtf8(Letter.Sender), e.what()),
                  "Error");
        return;
    }
    arrivalsStore_ = engine.Messages.get();
    arrivals_.push_back(
        {MessageID, Letter.Sender, std::move(store), entry, entry && state_ == csOnline && !shutDown_, std::move(Claim)});
    if (storeScheduled_ || draining_) return;
    storeScheduled_ = true;
    view_.AfterQueuedEvents([this] { StoreArrivals(); });
}

void TMainController::RemoveCopies(const TDispatchStore& Store) const {
    if (!Store.Attachments) return;
    TLinkedListIterator it(*Store.Attachments);
    while (it.Next()) {
        std::error_code ec;
        try {
            std::filesystem::remove(
                TMessageMgr::CopyIn(Engine().AttachDir, static_cast<const TAttachment*>(it.Current())->Path), ec);
        } catch (const std::exception& e) {
            Log(e.what());
        }
    }
}

void TMainController::StoreArrivals() {
    storeScheduled_ = false;
    if (arrivals_.empty()) return;
    std::vector<TArrival> arrivals = std::move(arrivals_);
    arrivals_.clear();
    TMessageMgr* store = Engine().Messages.get();
    // A store replaced meanwhile (a re-key) took every entry listed, these
    // too, and wrote them: they are safe, and no failure may take their
    // attachments.
    const bool same = store && store == arrivalsStore_;
    arrivalsStore_ = nullptr;
    std::vector<const TDispatchIdx*> entries;
    for (const TArrival& a : arrivals)
        if (a.Entry) entries.push_back(a.Entry);
    try {
        if (!store) throw Exception("The message store is not open");
        if (same && !entries.empty()) store->Save();
    } catch (const std::exception& e) {
        // A refill meanwhile may have listed them: their lines go with them.
        if (same && store->TakeBack(entries) > 0) view_.RefreshHistoryWindows();
        std::vector<std::string> named;
        std::string senders;
        for (const TArrival& a : arrivals) {
            if (a.MessageID) engine_.MessageNotStored(*a.MessageID);
            if (a.Store) RemoveCopies(*a.Store);
            if (std::find(named.begin(), named.end(), a.Sender) != named.end()) continue;
            named.push_back(a.Sender);
            senders += (senders.empty() ? "" : ", ") + PeerTextToUtf8(a.Sender);
        }
        ShowError(plat::Format("Messages from %s could not be stored: %s\r\nThey stay on the server and are "
                               "fetched again later.",
                               senders, e.what()),
                  "Error");
        return;
    }
    for (const TArrival& a : arrivals)
        if (a.MessageID) engine_.MessageStored(*a.MessageID);
    if (!same) {
        view_.RefreshHistoryWindows();
        return;
    }
    // Only entries the store still holds are shown: a window may have
    // deleted one meanwhile.
    std::unordered_set<const TDispatchIdx*> held;
    if (!entries.empty()) {
        const std::unordered_set<const TDispatchIdx*> added(entries.begin(), entries.end());
        for (const TDispatchIdx* e : store->Entries())
            if (added.count(e)) held.insert(e);
    }
    std::erase_if(entries, [&](const TDispatchIdx* e) { return !held.count(e); });
    view_.HistoryEntriesAdded(entries);
    for (const TArrival& a : arrivals)
        if (a.Alert && held.count(a.Entry)) Alert(*a.Store, *a.Entry);
}

void TMainController::Alert(const TDispatchStore& Store, const TDispatchIdx& Entry) {
    const TOptions o = Engine().Options->Values();
    if (IsVoiceMessage(Store)) {
        if (o.UsePopups)
            view_.OpenVoiceLetter(Entry);
        else if (o.UseSound)
            PlayEventSound(esNewMessage);
        return;
    }
    if (o.UsePopups) view_.OpenLetter(Entry);
    if (o.UseSound) PlayEventSound(esNewMessage);
    if (o.UseInfoPopups) {
        // The pop-up keeps where the entry is, never the entry: the store
        // may drop or replace it before the click.
        const int32_t offset = Entry.Offset;
        const std::string sender = Entry.Sender;
        const TDateTime sent = Entry.Sent;
        view_.ShowInfoPopup(kProductName, sender,
                            [this, offset, sender, sent] { InfoPopupMore(offset, sender, sent); });
    }
    if (o.SpeakMessage) Speak(SpokenText(Store));
}

void TMainController::InfoPopupMore(int32_t Offset, const std::string& Sender, TDateTime Sent) {
    TClientEngine& engine = Engine();
    if (!engine.Messages) return;
    for (TDispatchIdx* entry : engine.Messages->Entries()) {
        if (entry->Offset != Offset || entry->Sender != Sender || entry->Sent != Sent) continue;
        if (!entry->Read) {
            entry->Read = true;
            try {
                engine.Messages->Save();
            } catch (const std::exception& e) {
                ShowError(e.what(), "Error");
            }
            view_.RefreshHistoryWindows();
        }
        view_.OpenLetter(*entry);
        return;
    }
}

std::string TMainController::SpokenText(const TDispatchStore& Store) const {
    std::string text = plat::Format("Message from %s", Engine().DisplayNameOf(Store.Sender));
    const int32_t attachments = Store.Attachments ? Store.Attachments->Count() : 0;
    if (attachments == 1)
        text += " with 1 attachment";
    else if (attachments > 1)
        text += plat::Format(" with %d attachments", attachments);
    std::string body = Store.Body ? Store.Body->GetPlainText() : std::string();
    const size_t quote = body.find(kOriginalMessage);
    if (quote != std::string::npos) body.erase(quote);
    return text + ". " + Windows1252ToUtf8(body);
}

bool TMainController::HandleRequest(std::unique_ptr<TRequest> Request) {
    switch (Request->RequestType) {
        case rtFriendshipRequest:
            // The asker's client sends a request again under a new identity
            // when the server is slow, and the server cannot tell: the window
            // open for the first takes the one answer, which covers both.
            if (view_.FriendshipReplyOpen(Request->Sender)) {
                LogFmt("A friendship request from %s came again while its window is open", Request->Sender);
                return true;
            }
            view_.OpenFriendshipReply(std::move(Request));
            return true;
        case rtFriendshipAccepted:
            return FriendAccepted(*Request);
        case rtFriendshipRefused:
            ShowWarning(FormatMsg(TMsg::sFriendRefused, PeerTextToUtf8(Request->Sender)), MsgText(TMsg::sWarning));
            return true;
        case rtPresence:
            FriendStateChanged(Request->Sender, static_cast<int16_t>(Request->Value));
            return true;
        case rtChatInvitation:
            view_.OpenChatInvitation(std::move(Request));
            return true;
        case rtNewKey:
            return FriendKeyUpdated(*Request);
        default:
            // Nothing the user could act on.
            LogFmt("invalid request %d from %s", Request->RequestType, Request->Sender);
    }
    return true;
}

bool TMainController::FriendAccepted(const TRequest& Request) {
    const auto [f, added] = Engine().TakeAcceptedFriend(Request);
    const bool saved = SaveFriends();
    // A new friend not written is not kept either: it comes again with the
    // answer, and is told of then.
    if (!saved && added) Engine().Friends->RemoveFriend(Request.Sender);
    UpdateFriendItem(Request.Sender);
    if (!saved || !added) return saved;
    if (f->PublicKey && f->PublicKey->Strength > TFriendList::StrongKeyBits)
        ShowInformation(FormatMsg(TMsg::sFriendAccepted, PeerTextToUtf8(Request.Sender)), "Information");
    else
        ShowWarning(FormatMsg(TMsg::sFriendAcceptedWeakKey, PeerTextToUtf8(Request.Sender)), MsgText(TMsg::sWarning));
    return true;
}

bool TMainController::FriendKeyUpdated(const TRequest& Request) {
    if (!Engine().Friends || !Engine().TakeNewKey(Request)) return true;
    if (!SaveFriends()) return false;
    UpdateFriendItem(Request.Sender);
    ShowInformation(FormatMsg(TMsg::sFriendKeyUpdated, PeerTextToUtf8(Request.Sender)), "Information");
    return true;
}

// ---- The friends list

void TMainController::LoadFriendsList() {
    TClientEngine& engine = Engine();
    friends_.Clear();
    const TOptions o = engine.Options->Values();
    friends_.SetSortType(o.SortType);
    if (engine.Friends) friends_.Load(*engine.Friends, CaptionOf(o.DisplayType));
    view_.FriendsChanged();
}

TFriendList::TCaptionOf TMainController::CaptionOf(int32_t DisplayType) {
    return [DisplayType](const TFriend& f) { return TClientEngine::DisplayNameOf(f, DisplayType); };
}

void TMainController::UpdateFriendItem(const std::string& ID) {
    TClientEngine& engine = Engine();
    if (!engine.Friends) return;
    view_.FriendRowChanged(friends_.Update(ID, *engine.Friends, CaptionOf(engine.Options->Values().DisplayType)));
}

std::string TMainController::FriendHint(const std::string& ID) const {
    TClientEngine& engine = Engine();
    if (!engine.Options->Values().ShowFriendTips || !engine.Friends) return {};
    const TFriend* f = engine.Friends->FindFriend(ID);
    return f ? TFriendList::HintOf(*f) : std::string();
}

void TMainController::ChangeSort(int32_t SortType) {
    ChangeListOptions([SortType](TOptions& o) { o.SortType = SortType; });
}

void TMainController::ChangeView(int32_t DisplayType) {
    ChangeListOptions([DisplayType](TOptions& o) { o.DisplayType = DisplayType; });
}

void TMainController::ChangeListOptions(const std::function<void(TOptions&)>& Change) {
    Engine().Options->Update(Change);
    SaveOptions();
    const TOptions o = Engine().Options->Values();
    view_.CheckSortAndView(o.SortType, o.DisplayType);
    LoadFriendsList();
}

void TMainController::ApplyDisplayOptions() {
    const TOptions o = Engine().Options->Values();
    view_.ApplyDisplayOptions(o.StayOnTop, o.FriendsListBGColor);
}

bool TMainController::SaveFriends() {
    try {
        if (Engine().Friends) Engine().Friends->Save();
        return true;
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
        return false;
    }
}

void TMainController::SaveOptions() {
    try {
        Engine().Options->Save();
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
    }
}

// ---- Commands

bool TMainController::OptionsAllowed() {
    if (Active()) return true;
    ShowWarning(FormatError(state_ == csLoggingOff ? ecShuttingDown : ecStillFetching),
                MsgText(TMsg::sWarning));
    return false;
}

void TMainController::Logoff() {
    // A new key the server took is the only one that logs in from now on: an
    // answer already here is taken, and without one the user may wait for it.
    if (view_.KeyChangeWaiting()) view_.DeliverPendingEvents();
    const bool keyWaiting = view_.KeyChangeWaiting();
    if (keyWaiting &&
        MessageBoxModal(TMsg::sQuitWithKeyWaiting, MsgText(TMsg::sWarning), mbWarning | mbOKCancel) != mrOK)
        return;
    const std::vector<TUnconfirmedLetter> unconfirmed = engine_.UnconfirmedLetters();
    if (!unconfirmed.empty()) {
        if (MessageBoxModal(UnconfirmedLettersText(unconfirmed), MsgText(TMsg::sWarning),
                            mbWarning | mbOKCancel) != mrOK)
            return;
    } else if (engine_.WaitingCount() > 0 || engine_.PendingCount() > 0) {
        if (MessageBoxModal(TMsg::sQuitWithPending, MsgText(TMsg::sWarning), mbWarning | mbOKCancel) != mrOK)
            return;
    }
    keyAnswerLeft_ = keyWaiting;
    SetState(csLoggingOff);
    view_.CloseMainWindow();
}

std::string TMainController::UnconfirmedLettersText(const std::vector<TUnconfirmedLetter>& Letters) const {
    // Enough to recognise each letter by, in a box that fits a screen.
    constexpr size_t shownLetters = 10, shownChars = 60;
    std::string lines;
    for (size_t i = 0; i < Letters.size() && i < shownLetters; ++i) {
        std::string text = Letters[i].Text;
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
        if (text.size() > shownChars) text = text.substr(0, shownChars) + "...";
        lines += plat::Format("To %s: %s\r\n", Engine().DisplayNameOf(Letters[i].Recipient), text);
    }
    if (Letters.size() > shownLetters)
        lines +=
            FormatMsg(TMsg::sMoreUnconfirmedLetters, static_cast<int32_t>(Letters.size() - shownLetters)) +
            "\r\n";
    return FormatMsg(TMsg::sUnconfirmedLetters, lines);
}

void TMainController::DeleteFriends(const std::vector<std::string>& IDs) {
    if (IDs.empty()) return;
    const std::string question = IDs.size() == 1
                                     ? std::string(MsgText(TMsg::sDeleteFriend))
                                     : FormatMsg(TMsg::sDeleteFriends, static_cast<int32_t>(IDs.size()));
    if (MessageBoxModal(question, MsgText(TMsg::sDeleteFriendsCaption), mbWarning | mbOKCancel) != mrOK)
        return;
    TClientEngine& engine = Engine();
    for (const std::string& id : IDs) {
        try {
            engine_.DeleteFriend(id);
        } catch (const std::exception& e) {
            ShowError(e.what(), "Error");
        }
        if (!engine.Friends) continue;
        engine.Friends->RemoveFriend(id);
        friends_.Update(id, *engine.Friends, [](const TFriend&) { return std::string(); });
    }
    SaveFriends();
    view_.FriendsChanged();
}

void TMainController::RunNetworkWizardFromMenu() {
    if (!view_.RunNetworkWizard(true)) return;
    restart_ = true;
    SetState(csLoggingOff);
    view_.CloseMainWindow();
}

std::string TMainController::EmailToUrl(const std::vector<std::string>& IDs) const {
    TClientEngine& engine = Engine();
    std::string addresses;
    for (const std::string& id : IDs) {
        const TFriend* f = engine.Friends ? engine.Friends->FindFriend(id) : nullptr;
        if (!f || f->EmailAddress.empty()) continue;
        // Each address is the friend's own text: encoded, so none can add
        // headers or attachments to the mail.
        if (!addresses.empty()) addresses += ",";
        // The "@" between the name and the domain stays as it is.
        addresses += PercentEncoded(f->EmailAddress, "@");
    }
    return "mailto:" + addresses;
}

std::string TMainController::InviteUrl() const {
    const std::string subject = "Join me on Tavo Quietbird";
    const std::string body =
        "I use Tavo Quietbird for private, encrypted messages and would like you to join me. "
        "You can get it from " +
        ProductWebPage("") + " and then add me as a friend: my ID is " + Engine().OwnID() +
        ". I hope to see you soon.";
    return "mailto:?subject=" + PercentEncoded(subject) + "&body=" + PercentEncoded(body);
}

void TMainController::ShellOpen(const std::string& Document) {
    ::ShellOpen(Document, [this](const std::string& Url) { return desktop_.OpenUrl(Url); });
}

void TMainController::OpenDocument(const std::string& Document) {
    ::OpenDocument(Document, [this](const std::string& Url) { return desktop_.OpenUrl(Url); });
}

void TMainController::ShowHelpTopic(const std::string& Tag) {
    ShellOpen(ProductWebPage("Help/helpjump.php?tag=" + PercentEncoded(Tag)));
}

bool TMainController::StartSpeech() {
    try {
        speechOK_ = speech_.Start();
    } catch (const std::exception& e) {
        Log(e.what());
        speechOK_ = false;
    }
    return speechOK_;
}

void TMainController::Speak(const std::string& Text) {
    if (!speechOK_) return;
    try {
        speech_.Say(Text, Engine().Options->Values().Voice);
    } catch (const std::exception& e) {
        Log(e.what());
    }
}
