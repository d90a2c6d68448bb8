/*
 * Gathers the desktop facts the windows need and hands documents to the desktop. GetProcessList
 * reads the exe link of each numeric /proc entry. IsProcessRunning compares the canonical path
 * GetShortPath makes of a program name against the canonical paths in that list. TScreenSaverProbe
 * sends one asynchronous GetActive call per name in kScreenSavers, and each reply fills its own
 * slot of answers_. The last call to finish runs Decide, which takes the first filled slot in
 * table order, falls back to the X server, and emits Answered. OpenDocument tells links from files
 * and raises on failure, while ShellOpen shows that failure instead.
 */
#include "ui/common/Utilities.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <array>
#include <utility>

#include "foundation/Logger.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"

// ---- Processes

std::vector<TEXEInfo> GetProcessList() {
    std::vector<TEXEInfo> list;
    const QDir proc("/proc");
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Only numeric entries are processes; names such as "net" or "sys" fail the parse and are
        // skipped.
        entry.toLongLong(&number);
        if (!number) continue;
        // Processes of other users, and those that ended meanwhile, cannot be
        // read and are left out.
        const QString target = QFileInfo(proc.filePath(entry + "/exe")).symLinkTarget();
        if (target.isEmpty()) continue;
        TEXEInfo info;
        info.FullPath = target.toStdString();
        info.FileName = QFileInfo(target).fileName().toStdString();
        // A link target whose file no longer exists canonicalizes to an empty ShortPath, which
        // IsProcessRunning skips, so such entries never match.
        info.ShortPath = GetShortPath(info.FullPath);
        list.push_back(std::move(info));
    }
    return list;
}

// Both sides are canonical, so a name given through a symlink or with ".." still matches the
// process started from the real file.
bool IsProcessRunning(const std::string& ExeName) {
    try {
        const std::string shortName = GetShortPath(ExeName);
        LogFmt("Looking for process %s short name = %s", ExeName, shortName);
        if (shortName.empty()) return false;
        for (const TEXEInfo& info : GetProcessList())
            if (!info.ShortPath.empty() && info.ShortPath == shortName) return true;
    } catch (...) {
    }
    return false;
}

std::string GetShortPath(const std::string& FileName) {
    if (FileName.empty()) return {};
    return QFileInfo(QString::fromStdString(FileName)).canonicalFilePath().toStdString();
}

// ---- The screen saver

namespace {

// The names desktops answer under, with the object that answers.
constexpr std::array<std::pair<const char*, const char*>, 5> kScreenSavers = {{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
}};

}  // namespace

TScreenSaverProbe::TScreenSaverProbe(QDBusConnection Bus, int TimeoutMs, std::unique_ptr<TXScreenSaver> X)
    : bus_(std::move(Bus)), timeoutMs_(TimeoutMs), x_(std::move(X)) {}

// The questions on their way are the probe's children and go with it.
TScreenSaverProbe::~TScreenSaverProbe() = default;

void TScreenSaverProbe::Ask() {
    asking_ = true;
    // One empty slot per name, five in all. The reply lambdas index into this vector, so it must
    // be sized before any call goes out.
    answers_.assign(kScreenSavers.size(), std::nullopt);
    pending_ = 0;
    // Without a bus connection, Decide runs at once. Only the X server can answer, and Answered is
    // emitted before Ask returns.
    if (!bus_.isConnected()) {
        Decide();
        return;
    }
    for (size_t i = 0; i < kScreenSavers.size(); ++i) {
        const QString service = QLatin1String(kScreenSavers[i].first);
        QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(kScreenSavers[i].second),
                                                           service, QStringLiteral("GetActive"));
        // A name nobody holds is an error at once, not a service started for it.
        call.setAutoStartService(false);
        // The watcher is a child of the probe. A call that runs past timeoutMs_ still finishes
        // with an error reply, so pending_ still counts down.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
        ++pending_;
        // i is this name's slot: replies may come in any order, but each lands in its table
        // position.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, i](QDBusPendingCallWatcher* Call) {
            // deleteLater, not delete, because the watcher is still emitting the signal being
            // handled.
            Call->deleteLater();
            const QDBusMessage reply = Call->reply();
            // Only the boolean the call promises counts: any other value (a
            // string, a number) reads as true under QVariant's conversion.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                reply.arguments().first().metaType().id() == QMetaType::Bool)
                answers_[i] = reply.arguments().first().toBool();
            // Decide runs once per round, after the last of the calls has answered, failed or
            // timed out.
            if (--pending_ == 0) Decide();
        });
    }
}

void TScreenSaverProbe::Decide() {
    active_ = false;
    name_.clear();
    // Example: answers {none, false, true, none, none} stop at slot 1, giving the name
    // "org.freedesktop.ScreenSaver" with active false. A false answer ends the search just as a
    // true one does, and slot 2 is never read.
    for (size_t i = 0; i < answers_.size(); ++i)
        if (answers_[i]) {
            name_ = kScreenSavers[i].first;
            active_ = *answers_[i];
            break;
        }
    if (name_.empty() && x_ && x_->Usable()) {
        name_ = "MIT-SCREEN-SAVER";
        active_ = x_->Active();
    }
    // asking_ is cleared before the signal, so a slot connected to Answered may call
    // IsScreenSaverRunning and start the next round.
    asking_ = false;
    emit Answered();
}

bool TScreenSaverProbe::IsScreenSaverRunning() {
    Log("Checking if screensaver running");
    try {
        // While a round is pending, no new calls go out, so frequent asking never piles up calls;
        // active_ meanwhile holds the previous round's result.
        if (!asking_) Ask();
    } catch (const std::exception& e) {
        Log(e.what());
        asking_ = false;
        active_ = false;
        name_.clear();
    }
    LogFmt("Screen Saver name = %s", name_);
    Log(active_ ? "SS running!" : "SS not running");
    return active_;
}

std::unique_ptr<TXScreenSaver> DesktopXScreenSaver() {
    // "xcb" is Qt's X11 platform; on any other platform there is no X screen saver to ask.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto saver = std::make_unique<TXScreenSaver>();
    if (!saver->Usable()) return nullptr;
    return saver;
}

// ---- File icons

namespace {

// Theme names for the types the desktop may not know by their MIME type.
const char* FallbackIconName(const QString& Extension) {
    static const std::array<std::pair<const char*, const char*>, 15> table = {{
        {"doc", "x-office-document"},
        {"exe", "application-x-executable"},
        {"com", "application-x-executable"},
        {"hlp", "help-browser"},
        {"ini", "text-x-generic"},
        {"inf", "text-x-generic"},
        {"txt", "text-x-generic"},
        {"bat", "text-x-script"},
        {"dll", "application-x-sharedlib"},
        {"sys", "application-x-sharedlib"},
        {"vbx", "application-x-sharedlib"},
        {"ocx", "application-x-sharedlib"},
        {"vxd", "application-x-sharedlib"},
        {"fon", "font-x-generic"},
        {"ttf", "font-x-generic"},
    }};
    for (const auto& [extension, name] : table)
        if (Extension == QLatin1String(extension)) return name;
    return nullptr;
}

// A plain page with a folded corner: the icon of last resort.
QIcon GenericFileIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(110, 116, 128), 1.2));
    p.setBrush(QColor(250, 250, 252));
    QPolygonF page;
    page << QPointF(7, 2) << QPointF(20, 2) << QPointF(26, 8) << QPointF(26, 30) << QPointF(7, 30);
    p.drawPolygon(page);
    p.drawPolyline(QPolygonF() << QPointF(20, 2) << QPointF(20, 8) << QPointF(26, 8));
    return QIcon(pixmap);
}

}  // namespace

QIcon GetFileIcon(const std::string& FileName) {
    const QString name = QString::fromStdString(FileName);
    const QFileInfo info(name);
    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("ico") && info.isFile()) {
        const QIcon own(name);
        if (!own.availableSizes().isEmpty()) return own;
    }
    const QMimeDatabase mimes;
    // An existing file is typed by its content and name, a missing one by its extension alone, so
    // a file that is gone still gets its type's icon.
    const QMimeType mime = info.exists() ? mimes.mimeTypeForFile(info) : mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (!icon.isNull()) return icon;
    if (const char* fallback = FallbackIconName(extension)) {
        icon = QIcon::fromTheme(fallback);
        if (!icon.isNull()) return icon;
    }
    icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon.isNull() ? GenericFileIcon() : icon;
}

// ---- Documents

void OpenDocument(const std::string& Document, const std::function<bool(const std::string& Url)>& Open) {
    const auto open = [&Open](const std::string& Url) {
        return Open ? Open(Url) : QDesktopServices::openUrl(QUrl(QString::fromStdString(Url)));
    };
    // A link names its scheme ("https:", "mailto:"); anything else is a file.
    const QUrl url(QString::fromStdString(Document));
    if (url.scheme().size() > 1 && !Document.starts_with("/")) {
        if (open(Document)) return;
        if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
            throw EShellOpen(
                "The e-mail could not be started: this computer has no e-mail program that Tavo Quietbird "
                "could start.");
        throw EShellOpen("The web page " + Document +
                         " could not be opened: this computer has no web browser that Tavo Quietbird could "
                         "start.");
    }
    const QFileInfo info(QString::fromStdString(Document));
    // The folder is checked first, so a path whose folder is missing reports that rather than a
    // missing file.
    if (!info.absoluteDir().exists()) throw Exception(FormatMsg(TMsg::sDirectoryNotFound, Document));
    if (!info.exists()) throw Exception(FormatMsg(TMsg::sFileNotFound, Document));
    if (!open(QUrl::fromLocalFile(info.absoluteFilePath()).toString().toStdString()))
        throw EShellOpen("The file '" + Document +
                         "' could not be opened: this computer has no program for files of its type that "
                         "Tavo Quietbird could start.");
}

void ShellOpen(const std::string& Document, const std::function<bool(const std::string& Url)>& Open) {
    try {
        OpenDocument(Document, Open);
    } catch (const Exception& e) {
        ShowError(e.what(), "Error");
    }
}
