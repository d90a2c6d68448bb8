#pragma once
// Desktop functions the windows share: the running processes, whether the
// screen saver is active (the main window's automatic Away rests on this),
// canonical paths, and the icon the desktop shows for a file's type.
#include <QDBusConnection>
#include <QIcon>
#include <functional>
#include <string>
#include <vector>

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
// answer under different names; the first that is present and answers counts.
class TScreenSaverProbe {
public:
    // TimeoutMs bounds each question, so a hung service cannot freeze the
    // window that asks every few seconds.
    explicit TScreenSaverProbe(QDBusConnection Bus = QDBusConnection::sessionBus(), int TimeoutMs = 500);

    // The D-Bus name of the screen saver that answers; empty when none does.
    std::string GetScreenSaverName();
    // Any failure answers false.
    bool IsScreenSaverRunning();

private:
    // The first screen saver that answers: its name, and whether it is active.
    bool Query(std::string& Name);
    // Asks Service whether it is active; false when it does not answer, or
    // answers with anything but a boolean.
    bool Ask(const QString& Service, const QString& Path, bool& Active);

    QDBusConnection bus_;
    int timeoutMs_;
};

// The same on the user's session bus.
std::string GetScreenSaverName();
bool IsScreenSaverRunning();

// The icon the desktop shows for the file's type: an ".ico" file's own
// picture, else the icon theme's for its type, else the style's file icon;
// never a null icon.
QIcon GetFileIcon(const std::string& FileName);

// Opens a document, a web page or an e-mail link with the desktop's
// application for it, through Open (given the URL; the desktop's own when
// empty). A missing file or folder, or a desktop that cannot open it, is shown
// as an error in the program's words.
void ShellOpen(const std::string& Document, const std::function<bool(const std::string& Url)>& Open = {});
// The same for a document on this machine.
void ShellOpenDocument(const std::string& File);
