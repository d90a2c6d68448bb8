/*
 * Builds the main window and carries traffic between it and TMainController: the controller drives
 * what the window shows through the IMainView calls, and clicks, file drops and the engine's
 * posted events go back to it. While a TEngineEventHold is active, engine events, calls passed to
 * WhenFree, the status tick, the end of the session and a real close are all deferred, and
 * DeliverHeldEvents replays them in that order once the hold is gone. TFriendListModel keeps its
 * own copy of the controller's friend items, renewed whole by FriendsChanged or one row at a time
 * by FriendRowChanged. TSystemDesktop answers the controller's questions about the desktop through
 * Qt and a screen saver probe.
 */
#include "ui/main/MainForm.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "client/ClientGlobals.h"
#include "client/OptionsMgr.h"
#include "foundation/Logger.h"
#include "ui/chat/ChatHost.h"
#include "ui/common/ClientData.h"
#include "ui/common/Dropper.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/EnginePort.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/LoginID.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/Utilities.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/dialogs/PassphraseForm.h"
#include "ui/main/MainFormMenus.h"
#include "ui/main/SplashForm.h"
#include "ui/main/TipForm.h"

// The friends list as the list view shows it: a copy of the controller's
// items as they were at the last reset, so what the view holds (its selection
// among it) always matches the rows it knows of; their pictures; and their
// hints as plain text.
class TFriendListModel : public QAbstractListModel {
public:
    // One icon per image index, built once; data clamps each item's ImageIndex into this range, so
    // an index out of range shows the first or last icon rather than reading past the vector.
    explicit TFriendListModel(TMainController& Controller) : controller_(Controller) {
        for (int32_t i = 0; i < TFriendList::ImageCount; ++i)
            icons_.push_back(FriendIcon(i));
    }

    // A flat list: only the invisible root has rows, and any valid parent has none, as Qt expects
    // of a list model.
    int rowCount(const QModelIndex& Parent) const override {
        return Parent.isValid() ? 0 : static_cast<int>(items_.size());
    }

    // Reads the copy, not the controller's live list, so a row's data always matches the rows the
    // view was told about. The tooltip is the exception: it asks the controller for the hint by ID
    // each time, and an empty hint gives no tooltip at all. UserRole carries the login ID, which
    // SelectedFriendIDs, the drag and the file drop read back.
    QVariant data(const QModelIndex& Index, int Role) const override {
        // An index past the end of the copy, such as one the view kept from before a removal,
        // gives an empty variant.
        if (!Index.isValid() || Index.row() >= static_cast<int>(items_.size())) return {};
        const TFriendItem& item = *items_[static_cast<size_t>(Index.row())];
        switch (Role) {
            case Qt::DisplayRole:
                return DisplayText(item.Caption);
            case Qt::DecorationRole:
                return icons_[static_cast<size_t>(
                    std::clamp(item.ImageIndex, 0, TFriendList::ImageCount - 1))];
            case Qt::ToolTipRole: {
                const std::string hint = controller_.FriendHint(item.ID);
                return hint.empty() ? QVariant() : QVariant(PlainToolTip(hint));
            }
            case Qt::UserRole:
                return LoginIDData(item.ID);
            default:
                return {};
        }
    }

    // Only real rows can be dragged; the root index keeps the base flags alone.
    Qt::ItemFlags flags(const QModelIndex& Index) const override {
        return QAbstractListModel::flags(Index) | (Index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
    }

    // A drag carries the login IDs, one a line.
    QMimeData* mimeData(const QModelIndexList& Indexes) const override {
        // The IDs keep the order Indexes come in; nothing here sorts them.
        std::vector<std::string> ids;
        for (const QModelIndex& i : Indexes)
            ids.push_back(LoginIDOf(data(i, Qt::UserRole)));
        auto* mime = new QMimeData;
        mime->setText(LoginIDsText(ids));
        return mime;
    }
    // Plain text is the only format offered, matching what mimeData sets, and drags are copies
    // only, so a drop elsewhere never takes a friend out of the list.
    QStringList mimeTypes() const override { return {QStringLiteral("text/plain")}; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Takes a fresh copy of the controller's items; every row index the view held is void
    // afterwards, which is why FriendsChanged saves the selection by ID before calling this and
    // restores it after.
    void Reset() {
        beginResetModel();
        items_ = controller_.Friends().Items();
        endResetModel();
    }
    // Follows one change of the controller's list row by row, so that the
    // view keeps its selection and scroll position on the same friends.
    void Apply(const TFriendRowChange& Change) {
        // Change.From is the friend's row in the copy before the change and Change.To its row in
        // the controller's list after it; a negative value means the friend is absent there. Both
        // negative leaves nothing to do.
        const TFriendList& now = controller_.Friends();
        const auto row = [](int32_t Row) { return static_cast<std::ptrdiff_t>(Row); };
        if (Change.To < 0) {
            if (Change.From < 0) return;
            beginRemoveRows(QModelIndex(), Change.From, Change.From);
            items_.erase(items_.begin() + row(Change.From));
            endRemoveRows();
            return;
        }
        if (Change.From < 0) {
            // The new row's item comes from the controller's list at Change.To, so that list must
            // already hold the changed state when Apply runs.
            beginInsertRows(QModelIndex(), Change.To, Change.To);
            items_.insert(items_.begin() + row(Change.To), now.Shared(Change.To));
            endInsertRows();
            return;
        }
        // Example: From 1, To 3 tells Qt the destination 4 and rotates rows 1 to 3 left by one, so
        // the item at 1 lands at 3 and rows 2 and 3 move up; From 3, To 1 tells Qt 1 and rotates
        // rows 1 to 3 right, putting the item at 3 at row 1.
        if (Change.From != Change.To) {
            // Qt names the row the moved one goes before, counted before the move.
            beginMoveRows(QModelIndex(), Change.From, Change.From, QModelIndex(),
                          Change.To > Change.From ? Change.To + 1 : Change.To);
            const auto from = items_.begin() + row(Change.From);
            const auto to = items_.begin() + row(Change.To);
            if (Change.To > Change.From)
                std::rotate(from, from + 1, to + 1);
            else
                std::rotate(to, from, from + 1);
            endMoveRows();
        }
        // Moved or not, the row takes the controller's current item and is reported changed, so a
        // new caption or picture arriving with the same change is shown too.
        items_[static_cast<size_t>(Change.To)] = now.Shared(Change.To);
        emit dataChanged(index(Change.To), index(Change.To));
    }
    // FriendsChanged treats a negative result as not found.
    int Find(const std::string& ID) const { return TFriendList::IndexOf(items_, ID); }

private:
    // TfrmMain declares the model after the controller, so the model is destroyed first and never
    // reads a controller that has gone.
    TMainController& controller_;
    std::vector<QIcon> icons_;
    // The copy the view sees, changed only by Reset and Apply.
    std::vector<TFriendItemPtr> items_;
};

namespace {

// An empty caption makes an icon-only button and any other caption a text-only one; with no focus
// policy a click on it leaves the keyboard focus where it was.
QToolButton* ToolButton(QWidget* Parent, const char* Name, const QString& Caption) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QLatin1String(Name));
    b->setText(Caption);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    b->setArrowType(Qt::NoArrow);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The windows the main window owns: its children that are windows.
std::vector<QWidget*> OwnedWindows(QWidget* Main) {
    // Menus are windows in Qt too but are left out, so ShowAll, HideAll and the destructor's
    // deletion never touch them.
    std::vector<QWidget*> windows;
    for (QWidget* w : Main->findChildren<QWidget*>())
        if (w->isWindow() && !qobject_cast<QMenu*>(w)) windows.push_back(w);
    return windows;
}

}  // namespace

// The tray icon must exist before BuildWindow, which sets its pictures and clicks; the menus come
// after BuildWindow because they need its widgets, and the tray gets its popup menu only once they
// exist. The window then registers as MessageService's owner and as the receiver of held-event
// releases, both undone in the destructor.
TfrmMain::TfrmMain(IEnginePort& Engine, IMainDesktop& Desktop, ISpeech& Speech, IUiPause& Pause,
                   std::unique_ptr<ITrayBackend> Tray)
    : TFormSaver(Engine.Engine().AppDir() + "options.ini", nullptr, Qt::Window),
      engine_(Engine),
      desktop_(Desktop),
      speech_(Speech),
      dialogs_{Engine.Engine(), Engine, Pause, nullptr},
      controller_(Engine, *this, Desktop, Speech, Pause) {
    // Dialogs opened with dialogs_ show their help through the controller.
    dialogs_.ShowHelp = [this](const std::string& Topic) { controller_.ShowHelpTopic(Topic); };
    taskBarIcon = new TTrayIcon(this, std::move(Tray));
    BuildWindow();
    menus_ = std::make_unique<TMainMenus>(*this);
    AddHelpKey(this, dialogs_, "310");
    // The debug window is for developers only.
    menus_->mnuDebugPanel->setVisible(false);
    taskBarIcon->SetPopupMenu(menus_->mnuTaskBar);
    MessageService().SetOwner(this);
    TEngineEventHold::SetReceiver(this);
    RestorePlacement();
}

TfrmMain::~TfrmMain() {
    // The owned windows go before what they refer to; a window deleted may
    // take windows of its own with it.
    std::vector<QPointer<QWidget>> owned;
    // Collected as guarded pointers first: a window already deleted along with an earlier one
    // reads as null, and deleting null does nothing.
    for (QWidget* w : OwnedWindows(this))
        owned.emplace_back(w);
    for (QPointer<QWidget>& w : owned)
        delete w.data();
    MessageService().SetOwner(nullptr);
    TEngineEventHold::SetReceiver(nullptr);
    // Members such as model_ are destroyed before the base class deletes the child widgets, so the
    // view must let go of the model here or it would outlive it.
    lstFriends->setModel(nullptr);
}

void TfrmMain::BuildWindow() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tavo Quietbird"));
    setWindowIcon(ProgramIcon());
    // The width stays between 110 and 200; the 150 by 300 size set at the end falls inside it.
    setMinimumWidth(110);
    setMaximumWidth(200);

    btnSysMenu = ToolButton(this, "btnSysMenu", QString());
    // Shows connecting until ShowPresence gives the tray a real image and copies it here.
    btnSysMenu->setIcon(PresenceIcon(csConnecting));
    btnSysMenu->setIconSize(QSize(22, 22));
    btnSysMenu->setToolTip(QStringLiteral("Tavo Quietbird"));
    btnFriends = ToolButton(this, "btnFriends", QStringLiteral("Friends"));
    btnTalk = ToolButton(this, "btnTalk", QStringLiteral("Talk"));
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("toolBar"));
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(2, 2, 2, 2);
    tools->setSpacing(2);
    tools->addWidget(btnSysMenu);
    tools->addWidget(btnFriends);
    tools->addWidget(btnTalk);
    tools->addStretch();

    // The model reads controller_, already built by the initializer list, and must exist before
    // the view is given it.
    model_ = std::make_unique<TFriendListModel>(controller_);
    lstFriends = new QListView(this);
    lstFriends->setObjectName(QStringLiteral("lstFriends"));
    lstFriends->setModel(model_.get());
    // Extended selection lets several friends be picked for one letter; editing is off because
    // captions come from the controller.
    lstFriends->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFriends->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstFriends->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstFriends->setDragEnabled(true);
    lstFriends->setDragDropMode(QAbstractItemView::DragOnly);
    lstFriends->setIconSize(QSize(16, 16));
    lstFriends->setUniformItemSizes(true);
    lstFriends->setContextMenuPolicy(Qt::CustomContextMenu);

    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);
    // This text stands until the first ShowStatusPanel replaces it.
    statusPanel = new QLabel(QStringLiteral("New 0, Out 0"), statusBar);
    statusPanel->setObjectName(QStringLiteral("statusPanel"));
    statusPanel->setTextFormat(Qt::PlainText);
    // Watched by eventFilter, where a double click opens the history window.
    statusPanel->installEventFilter(this);
    statusBar->addWidget(statusPanel, 1);

    imgStrip = new QLabel(this);
    imgStrip->setObjectName(QStringLiteral("imgStrip"));
    // The strip's picture is drawn in resizeEvent at whatever size the layout gives it.
    imgStrip->setFixedHeight(20);
    imgStrip->setMinimumWidth(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(lstFriends, 1);
    layout->addWidget(statusBar);
    layout->addWidget(imgStrip);

    // On a screen of few colours the window and its bars take the shared colour.
    if (IsLowColour()) {
        for (QWidget* w : {static_cast<QWidget*>(this), toolbar, static_cast<QWidget*>(statusBar)})
            ApplyFormColour(w);
    }

    statusBarTimer = new QTimer(this);
    statusBarTimer->setObjectName(QStringLiteral("statusBarTimer"));
    // Four seconds between ticks; the timer runs only once StartStatusTimer starts it.
    statusBarTimer->setInterval(4000);
    connect(statusBarTimer, &QTimer::timeout, this, [this] { StatusTick(); });

    fdropFriends = new TFileDropper(lstFriends, this);
    fdropFriends->setObjectName(QStringLiteral("fdropFriends"));
    // Files dropped on the list go to FriendsDropped with the point, which picks the friend under
    // it.
    fdropFriends->OnDrop = [this](TFileDropper&, const std::vector<std::string>& Files, QPoint At) {
        FriendsDropped(Files, At);
    };

    for (QToolButton* b : {btnSysMenu, btnFriends, btnTalk})
        connect(b, &QToolButton::clicked, this, [this, b] { menus_->PopupButtonMenu(b); });
    connect(lstFriends, &QListView::doubleClicked, this, [this](const QModelIndex&) {
        // The letter goes to the whole selection, not only the row clicked, with no files
        // attached.
        Guarded([this] { menus_->OpenNewLetter(SelectedFriendIDs(), {}); });
    });
    connect(lstFriends, &QListView::customContextMenuRequested, this,
            [this](const QPoint& At) { menus_->mnuFriends->popup(lstFriends->viewport()->mapToGlobal(At)); });

    // ShowPresence's TrayImage indexes this list, so 0 is online, 1 do not disturb, 2 away and 3
    // connecting.
    taskBarIcon->SetImageList({PresenceIcon(csOnline), PresenceIcon(csDoNotDisturb), PresenceIcon(csAway),
                               PresenceIcon(csConnecting)});
    taskBarIcon->SetIcon(PresenceIcon(csConnecting));
    // A click and a double click on the tray icon both bring every window forward.
    taskBarIcon->OnClick = [this] { ShowAll(); };
    taskBarIcon->OnDblClick = [this] { ShowAll(); };
    resize(150, 300);
}

bool TfrmMain::Startup(const std::vector<std::string>& Arguments) {
    return controller_.Startup(Arguments);
}

int TfrmMain::Exec() {
    // looping_ tells closeEvent whether to leave the loop and let the shutdown follow here, or to
    // shut down itself.
    looping_ = true;
    const int code = QApplication::exec();
    looping_ = false;
    controller_.Shutdown();
    return code;
}

bool TfrmMain::EndWaits() {
    // True while a hold or long work runs; closeEvent and DeliverHeldEvents wait on it before a
    // real close.
    return TEngineEventHold::Active() || TLongWorkRunning::Active();
}

void TfrmMain::EndSession() {
    // A question open now, or asked by work that runs meanwhile, would wait
    // for an answer nobody gives.
    BeginProgramEnd();
    // Work on the stores runs off this thread meanwhile: the end, which closes
    // the stores, waits for it as the engine's events do.
    if (TEngineEventHold::Active()) {
        endHeld_ = true;
        return;
    }
    controller_.EndSession();
}

void TfrmMain::WhenFree(std::function<void()> Call) {
    // Held calls run in DeliverHeldEvents after the engine's events that were held before them.
    if (TEngineEventHold::Active())
        heldCalls_.push_back(std::move(Call));
    else
        Guarded(Call);
}

void TfrmMain::StatusTick() {
    // The counts read the message store, which long work may be replacing:
    // the tick comes once the work is done.
    if (TEngineEventHold::Active()) {
        tickHeld_ = true;
        return;
    }
    Guarded([this] { controller_.StatusTimer(); });
}

std::vector<std::string> TfrmMain::SelectedFriendIDs() const {
    QModelIndexList rows = lstFriends->selectionModel()->selectedRows();
    // selectedRows comes in the order rows were selected; sorting by row makes the result follow
    // the list.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::string> ids;
    for (const QModelIndex& row : rows)
        ids.push_back(LoginIDOf(row.data(Qt::UserRole)));
    return ids;
}

void TfrmMain::ShowAll() {
    // Without a tray the window was only minimized.
    if (isMinimized()) showNormal();
    show();
    for (QWidget* w : OwnedWindows(this))
        ShowWithMain(w);
    // Raised after the owned windows are shown, so the main window ends in front of them.
    raise();
    activateWindow();
}

void TfrmMain::HideAll() {
    // The owned windows go first, then the main window.
    for (QWidget* w : OwnedWindows(this))
        HideWithMain(w);
    hide();
}

void TfrmMain::FriendsDropped(const std::vector<std::string>& Files, QPoint At) {
    const QModelIndex index = lstFriends->indexAt(At);
    // A drop off every row, or one without files, does nothing; otherwise a new letter goes to
    // that one friend with the files attached.
    if (!index.isValid() || Files.empty()) return;
    Guarded([&] { menus_->OpenNewLetter({LoginIDOf(index.data(Qt::UserRole))}, Files); });
}

// ---- Events

bool TfrmMain::event(QEvent* Event) {
    if (Event->type() == TEngineQEvent::EventType()) {
        auto* engineEvent = static_cast<TEngineQEvent*>(Event);
        // Once any event is held, later ones queue behind it even after the hold has ended, so an
        // event never overtakes an older one; calling DeliverHeldEvents at once drains the queue
        // if the hold is already gone.
        if (TEngineEventHold::Active() || !heldEvents_.empty()) {
            // Behind the ones kept before it.
            heldEvents_.push_back(std::move(engineEvent->Event));
            DeliverHeldEvents();
        } else {
            Guarded([&] { controller_.Handle(std::move(engineEvent->Event)); });
        }
        return true;
    }
    // Posted when a hold ends: what waited for it is replayed now.
    if (Event->type() == TEngineEventHold::ReleasedType()) {
        DeliverHeldEvents();
        return true;
    }
    return TFormSaver::event(Event);
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
    // While the controller refuses, closing only hides or minimizes the window and the program
    // goes on.
    if (!controller_.CanClose()) {
        Event->ignore();
        // Without a tray, hiding would leave nothing to click.
        if (desktop_.TrayAvailable())
            HideAll();
        else
            showMinimized();
        return;
    }
    // From here on nobody is asked anything, even if the close has to wait.
    BeginProgramEnd();
    // Closing for real closes the stores, which work behind the progress
    // window, or the code that started it, still uses.
    if (EndWaits()) {
        Event->ignore();
        closeHeld_ = true;
        return;
    }
    Event->accept();
    if (looping_) {
        // This may run inside a question, a dialog or a pause, whose caller
        // goes on once it returns: the shutdown comes after the loop.
        QCoreApplication::exit(0);
        return;
    }
    // Nobody runs the loop (the window is driven from outside): end now.
    controller_.Shutdown();
}

void TfrmMain::resizeEvent(QResizeEvent* Event) {
    // The strip's picture is rebuilt at the strip's new width and height.
    TFormSaver::resizeEvent(Event);
    imgStrip->setPixmap(MainStripPicture(imgStrip->width(), imgStrip->height()));
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == statusPanel && Event->type() == QEvent::MouseButtonDblClick) {
        // Through WhenFree, so while a hold is active the history window opens only after the hold
        // ends.
        WhenFree([this] { menus_->OpenHistoryWindow(); });
        return true;
    }
    return TFormSaver::eventFilter(Watched, Event);
}

// ---- Start-up

void TfrmMain::SplashShow() {
    splash_ = std::make_unique<TfrmSplash>();
    splash_->ShowUnlessCovered();
}

// Calls before SplashShow or after SplashClose do nothing.
void TfrmMain::SplashVersion(const std::string& Text) {
    if (splash_) splash_->SetVersion(Text);
}

void TfrmMain::SplashMessage(const std::string& Text) {
    if (splash_) splash_->SetMessage(Text);
}

void TfrmMain::SplashClose() {
    splash_.reset();
}

void TfrmMain::CancelPrompts() {
    // A window busy with work that cannot be stopped stays until the work has
    // returned, and the start-up ends after it.
    CloseModalWindows();
}

bool TfrmMain::RunNetworkWizard(bool FromMenu) {
    return menus_->RunNetworkWizardWindow(FromMenu);
}

bool TfrmMain::RunNewAccountWizard() {
    return menus_->RunNewAccountWizardWindow();
}

std::optional<TPassphraseAnswer> TfrmMain::AskPassphrase() {
    TfrmGetPassphrase prompt(nullptr, std::string(MsgText(TMsg::sLogin)), true, "100", "Login", "Quit");
    AddHelpKey(&prompt, dialogs_, prompt.HelpKeyword());
    // Any result but Accepted, such as the Quit button or closing the prompt, gives no answer.
    if (prompt.exec() != QDialog::Accepted) return std::nullopt;
    return TPassphraseAnswer{prompt.Passphrase(), prompt.Remember()};
}

void TfrmMain::ShowTrayIcon() {
    taskBarIcon->ShowIcon();
}

void TfrmMain::ShowMainWindow(bool Iconified) {
    show();
    // Shown and then hidden at once when iconified, so the window starts in the tray.
    if (Iconified) hide();
}

void TfrmMain::StartStatusTimer() {
    statusBarTimer->start();
}

void TfrmMain::ShowTipOfTheDay() {
    ::ShowTipOfTheDay(*engine_.Engine().Options, this);
}

// ---- Presence and the window

void TfrmMain::ShowPresence(const TPresenceView& View) {
    setWindowTitle(QString::fromStdString(View.Caption));
    appTitle_ = View.AppTitle;
    SetControlsEnabled({btnFriends, btnTalk, menus_->mnuFriends, menus_->mnuOptions, menus_->mnuUpdateKey,
                        menus_->mnuFileDND, menus_->mnuPassphrase, menus_->tbMnuOptions},
                       View.ControlsEnabled);
    // A negative TrayImage keeps the current icon; otherwise the system button takes the tray's
    // new icon.
    if (View.TrayImage >= 0) {
        taskBarIcon->SetImageIndex(View.TrayImage);
        btnSysMenu->setIcon(taskBarIcon->Icon());
    }
    btnSysMenu->setToolTip(PlainToolTip(View.AppTitle));
    taskBarIcon->SetHint(View.TrayHint);
}

void TfrmMain::ShowTrayHint(const std::string& Hint) {
    taskBarIcon->SetHint(Hint);
}

void TfrmMain::ShowStatusPanel(const std::string& Text, const std::string& Hint) {
    statusPanel->setText(QString::fromStdString(Text));
    statusPanel->setToolTip(PlainToolTip(Hint));
}

void TfrmMain::CheckDoNotDisturb(bool On) {
    menus_->mnuFileDND->setChecked(On);
    menus_->mnuTaskDND->setChecked(On);
}

void TfrmMain::CheckSortAndView(int32_t SortType, int32_t DisplayType) {
    // SortType picks alias, status or ID and DisplayType alias, ID or full name, as 0, 1 and 2; a
    // value outside 0 to 2 leaves all three unchecked.
    QAction* const sorts[] = {menus_->mnuSortAlias, menus_->mnuSortStatus, menus_->mnuSortID};
    QAction* const views[] = {menus_->mnuViewAlias, menus_->mnuViewID, menus_->mnuViewFullName};
    for (int i = 0; i < 3; ++i) {
        sorts[i]->setChecked(i == SortType);
        views[i]->setChecked(i == DisplayType);
    }
}

void TfrmMain::ApplyDisplayOptions(bool StayOnTop, int32_t ListColour) {
    // Qt hides a visible window when its flags change, so the flag is touched only when it differs
    // and the window is shown again if it was visible.
    if (StayOnTop != bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, StayOnTop);
        if (visible) show();
    }
    QPalette palette = lstFriends->palette();
    palette.setColor(QPalette::Base, ColorFromValue(ListColour));
    lstFriends->setPalette(palette);
}

void TfrmMain::FriendsChanged() {
    // The selection follows the friends, not the rows.
    std::set<std::string> selected;
    // If friends b and c sat at rows 1 and 2 and the reset moves them to 4 and 0, the selection is
    // rebuilt at rows 0 and 4; a selected friend no longer listed drops out of it.
    for (const std::string& id : SelectedFriendIDs())
        selected.insert(id);
    model_->Reset();
    QItemSelection selection;
    for (const std::string& id : selected)
        if (const int row = model_->Find(id); row >= 0)
            selection.select(model_->index(row), model_->index(row));
    lstFriends->selectionModel()->select(selection, QItemSelectionModel::Select);
    // The chat windows hear of the change only once the list shows it.
    menus_->Chats().FriendsChanged();
}

void TfrmMain::FriendRowChanged(const TFriendRowChange& Change) {
    // Row by row, so the view's selection and scroll position stay on the same friends.
    model_->Apply(Change);
    menus_->Chats().FriendsChanged();
}

// ---- Windows the events open or feed

void TfrmMain::OpenLetter(const TDispatchIdx& Entry) {
    menus_->OpenReadLetter(Entry);
}

void TfrmMain::OpenVoiceLetter(const TDispatchIdx& Entry) {
    menus_->OpenVoiceLetter(Entry);
}

void TfrmMain::ShowInfoPopup(const std::string& Title, const std::string& SenderID,
                             std::function<void()> More) {
    menus_->ShowInfoPopupWindow(Title, SenderID, std::move(More));
}

void TfrmMain::OpenFriendshipReply(std::unique_ptr<TRequest> Request) {
    TfrmFShipReply::CreateFor(this, dialogs_, *Request);
}

bool TfrmMain::FriendshipReplyOpen(const std::string& AskerID) {
    // A window closed is hidden until it is freed.
    for (const TfrmFShipReply* reply : findChildren<TfrmFShipReply*>(QString(), Qt::FindDirectChildrenOnly))
        if (!reply->isHidden() && reply->AskerID() == AskerID) return true;
    return false;
}

void TfrmMain::OpenChatInvitation(std::unique_ptr<TRequest> Request) {
    menus_->OpenChatReply(std::move(Request));
}

void TfrmMain::RefreshHistoryWindows() {
    menus_->RefreshHistoryWindows();
}

void TfrmMain::HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries) {
    menus_->HistoryEntriesAdded(Entries);
}

void TfrmMain::AfterQueuedEvents(std::function<void()> Call) {
    // Queued behind the engine's events posted so far, which are handled first.
    // Like those events it waits while a hold lives: it writes the stores.
    QMetaObject::invokeMethod(
        this,
        [this, Call = std::move(Call)]() mutable { WhenFree(std::move(Call)); },
        Qt::QueuedConnection);
}

void TfrmMain::DeliverChatEvent(std::unique_ptr<TChatMsg> Event) {
    menus_->Chats().DeliverChatEvent(std::move(Event));
}

void TfrmMain::TellChatWindows(const std::string& ID, int16_t State) {
    menus_->Chats().FriendStateChanged(ID, State);
}

void TfrmMain::DeliverSearchResult(std::unique_ptr<TLinkedList> Rows) {
    menus_->Chats().DeliverSearchResult(std::move(Rows));
}

void TfrmMain::DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows) {
    menus_->Chats().DeliverForumSearchResult(std::move(Rows));
}

void TfrmMain::DeliverIgnoreList(std::unique_ptr<TWordList> IDs) {
    if (TfrmIgnoreList* list = TfrmIgnoreList::Instance()) list->FillList(std::move(IDs));
}

void TfrmMain::DeliverFriendshipAnswer(const TGUID& GUID, int16_t Status) {
    TfrmFshipRequest::Answered(GUID, Status);
}

void TfrmMain::DeliverKeyUpdated(int16_t Status, const TGUID& Request) {
    menus_->Details().DeliverKeyUpdated(Status, Request);
}

bool TfrmMain::KeyChangeWaiting() {
    return menus_->Details().KeyPending();
}

void TfrmMain::DeliverFriendDetails(const TFriendDetails& Details, int16_t Status) {
    menus_->Details().DeliverFriendDetails(Details, Status);
}

void TfrmMain::CloseChats() {
    menus_->Chats().CloseAllChats();
}

void TfrmMain::CloseMainWindow() {
    // After the step that asked for it has ended.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmMain::HideTrayIcon() {
    taskBarIcon->HideIcon();
}

void TfrmMain::DeliverPendingEvents() {
    DeliverHeldEvents();
    // Held events go first; then only the engine's events posted to this window are sent now,
    // through event(), where a hold still active queues them behind the held ones.
    QCoreApplication::sendPostedEvents(this, TEngineQEvent::EventType());
}

void TfrmMain::DeliverEventsUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    const TMessagingTimings& timings = engine_.Engine().Config().Timings.Messaging;
    const plat::MonotonicClock& clock = timings.GetClock();
    // The bound is measured on the messaging clock. It returns when Done gives true or that clock
    // passes until, and user input stays queued meanwhile.
    const auto until = clock.Now() + Bound;
    const plat::SleepOnClock sleeping(clock, until);
    // Wakes the loop to look at the clock, which need not be the one timers run on.
    QTimer look;
    // A slice of zero or less still polls every millisecond; without this timer, waiting for more
    // events could sleep past the bound.
    look.start(static_cast<int>(std::max<int64_t>(1, timings.ClockPollSlice.count())));
    // Not a loop of its own: a quit the desktop sends meanwhile would leave it
    // at once.
    while (!Done() && clock.Now() < until)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void TfrmMain::DeliverHeldEvents() {
    // Stops as soon as a handler starts a new hold; the rest wait for that hold's release.
    while (!heldEvents_.empty() && !TEngineEventHold::Active()) {
        TEngineEvent next = std::move(heldEvents_.front());
        heldEvents_.pop_front();
        Guarded([&] { controller_.Handle(std::move(next)); });
    }
    // Nothing below runs while a hold lives, so held calls, the end, the tick and the close always
    // come after every held event.
    if (TEngineEventHold::Active()) return;
    // The list is taken whole first, so a call that asks for WhenFree again lands in a fresh list
    // instead of the one being walked.
    for (std::vector<std::function<void()>> calls = std::exchange(heldCalls_, {}); auto& call : calls)
        Guarded(call);
    if (endHeld_) {
        endHeld_ = false;
        // The end asked for during a hold runs once, here.
        controller_.EndSession();
    }
    if (std::exchange(tickHeld_, false)) StatusTick();
    // The close waits as long as any work still runs; close() goes through closeEvent again, which
    // asks the controller afresh.
    if (closeHeld_ && !EndWaits()) {
        closeHeld_ = false;
        close();
    }
}

// ---- The desktop

TSystemDesktop::TSystemDesktop()
    : saver_(std::make_unique<TScreenSaverProbe>(QDBusConnection::sessionBus(), 500, DesktopXScreenSaver())) {}
TSystemDesktop::~TSystemDesktop() = default;

bool TSystemDesktop::IsScreenSaverRunning() {
    return saver_->IsScreenSaverRunning();
}

bool TSystemDesktop::OpenUrl(const std::string& Url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(Url)));
}

void TSystemDesktop::StartProgram(const std::vector<std::string>& Arguments) {
    QStringList arguments;
    for (const std::string& a : Arguments)
        arguments << QString::fromStdString(a);
    // Starts this same executable detached with Arguments; a failure is only logged.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments))
        Log("The program could not be started again");
}

bool TSystemDesktop::TrayAvailable() {
    // closeEvent uses this to choose between hiding the window and minimizing it.
    return QSystemTrayIcon::isSystemTrayAvailable();
}
