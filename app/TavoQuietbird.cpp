// Tavo Quietbird: the main window drives the whole client. It starts the
// engine, lives in the tray while the user is logged in, and ends with an
// orderly logout when the user logs off, the desktop session ends or the
// program is told to stop (SIGTERM, SIGINT, SIGHUP).
#include <QApplication>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "foundation/Logger.h"
#include "platform/Signals.h"
#include "ui/common/ClientData.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/EnginePort.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"
#include "ui/main/MainForm.h"
#include "ui/main/Speech.h"

namespace {

// Failures must not cross Qt's event loop: whatever a handler raises that no
// window caught is shown to the user.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& e) {
            ShowError(e.what(), "Error");
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that only the event loop takes the signals.
    plat::TerminationSignals terminations;
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoQuietbird"));
    // No display name: the desktop would add it to every caption, and the
    // captions already say what each window is.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());
    RegisterClientClasses();
    InitSharedColours(QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->depth() : 24);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);

    TEngineConfig config{DefaultAppDir(), {}};
    // A copy started again after the network set-up waits for the one before
    // it to let go of the program folder.
    if (!arguments.empty() && arguments[0] == "-pause")
        config.Timings.InstanceLockWait = std::chrono::seconds(20);

    TQtEngineEvents events;
    std::unique_ptr<TClientEngine> engine;
    try {
        engine = std::make_unique<TClientEngine>(config, events);
    } catch (const std::exception& e) {
        MessageBoxModal(e.what(), MsgText(TMsg::sStartupError), mbError);
        return 1;
    }
    TEnginePort port(*engine);
    TSystemDesktop desktop;
    TSpeech speech;
    TfrmMain main(port, desktop, speech, RealUiPause());
    events.SetReceiver(&main);

    QSocketNotifier stop(terminations.Descriptor(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &main, [&] {
        if (const int signal = terminations.Take()) {
            LogFmt("Ending on signal %d", signal);
            main.EndSession();
        }
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &main,
                     [&](QSessionManager&) { main.EndSession(); });

    int code = 0;
    if (main.Startup(arguments)) code = main.Exec();
    // However start-up or the loop ended, the engine's threads are stopped
    // before the window they post to goes.
    main.Controller().Shutdown();
    events.SetReceiver(nullptr);
    return code;
}
