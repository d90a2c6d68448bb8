#pragma once
// Desktop functions the windows share: the running processes, whether the
// screen saver is active (the main window's automatic Away rests on this),
// canonical paths, and the icon the desktop shows for a file's type.
#include <QDBusConnection>
#include <QIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "ui/common/XScreenSaver.h"

// One running process.
struct TEXEInfo {
    std::string FileName;   // without its folder
    std::string FullPath;   // as the system names the program file
    std::string ShortPath;  // canonical form of FullPath, for comparing
};

// The processes whose program file this user may see, every one of them.
std::vector<TEXEInfo> GetProcessList();
// Whether a process runs the program file ExeName; any failure answers false.
bool IsProcessRunning(const std::string& ExeName);
// The canonical form of the name (links and "." and ".." resolved); empty when
// the file does not exist, so such a name never matches.
std::string GetShortPath(const std::string& FileName);

// Asks the desktop's screen saver over D-Bus whether it is active. Desktops
// answer under different names; the first in a fixed order that answers
// counts. When none answers, the X server's own screen saver, where there is
// one, answers instead. The questions go out without waiting for their
// answers, so a screen saver that hangs never holds up the window that asks
// every few seconds; each answer is kept for the next time it asks.
class TScreenSaverProbe : public QObject {
    Q_OBJECT
public:
    // TimeoutMs bounds each question; X is the X server's screen saver, or
    // nil where the desktop is no X desktop.
    explicit TScreenSaverProbe(QDBusConnection Bus = QDBusConnection::sessionBus(), int TimeoutMs = 500,
                               std::unique_ptr<TXScreenSaver> X = nullptr);
    ~TScreenSaverProbe() override;

    // The last answer (false before the first), and a new question unless one
    // is on its way. Any failure answers false.
    bool IsScreenSaverRunning();
    // Whether a question is on its way.
    bool Asking() const { return asking_; }
    // The D-Bus name of the screen saver that gave the last answer,
    // "MIT-SCREEN-SAVER" for the X server's; empty when none did.
    const std::string& GetScreenSaverName() const { return name_; }

signals:
    // A question has its answer.
    void Answered();

private:
    void Ask();
    // Every name has answered or failed: the first answer counts.
    void Decide();

    QDBusConnection bus_;
    int timeoutMs_;
    std::unique_ptr<TXScreenSaver> x_;
    bool asking_ = false;
    bool active_ = false;
    std::string name_;
    // The answers of the question on its way, by name; empty until answered.
    std::vector<std::optional<bool>> answers_;
    size_t pending_ = 0;
};

// The X server's screen saver of the desktop the program shows on; nil on
// any other desktop.
std::unique_ptr<TXScreenSaver> DesktopXScreenSaver();

// The icon the desktop shows for the file's type: an ".ico" file's own
// picture, else the icon theme's for its type, else the style's file icon;
// never a null icon.
QIcon GetFileIcon(const std::string& FileName);

// No program on this machine could be started to open a document: there is
// no web browser, e-mail program or file launcher (xdg-open) to hand it to.
// The text says what could not be opened and why.
TQ_EXCEPTION(EShellOpen, Exception);

// Opens a document, a web page or an e-mail link with the desktop's
// application for it, through Open (given the URL; the desktop's own when
// empty). Raises EShellOpen when the desktop cannot open it, and Exception
// for a missing file or folder, in the program's words.
void OpenDocument(const std::string& Document, const std::function<bool(const std::string& Url)>& Open = {});
// The same, showing a failure as an error instead of raising it.
void ShellOpen(const std::string& Document, const std::function<bool(const std::string& Url)>& Open = {});
