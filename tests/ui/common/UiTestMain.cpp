// The tests of the user interface run inside one Qt application, on Qt's
// screenless platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <cstdio>

#include "ui/common/GUIUtilities.h"

namespace {

// The screenless platform says, for every window, what it cannot do; only other
// messages are worth reading.
void QuietHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (Text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InitSharedColours(QGuiApplication::primaryScreen()->depth());
    return RUN_ALL_TESTS();
}
