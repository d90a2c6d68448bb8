/*
 * Records that the program's end has begun, in a flag and a stop source. BeginProgramEnd sets both
 * and then closes the modal windows. ResetProgramEnd makes a fresh stop source, because a source
 * that has been stopped stays stopped.
 */
#include "ui/common/ProgramEnd.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "ui/common/ProgressForm.h"

namespace {

bool ending = false;
std::stop_source endStop;

}  // namespace

void BeginProgramEnd() {
    ending = true;
    endStop.request_stop();
    CloseModalWindows();
}

bool ProgramEnding() {
    return ending;
}

std::stop_token ProgramEndStop() {
    return endStop.get_token();
}

void CloseModalWindows() {
    // Each one closed may uncover another; the count only bounds a window
    // that comes back at once.
    for (int i = 0; i < 8; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* progress = qobject_cast<TfrmProgress*>(modal)) {
            progress->Cancel();
            // The progress window stays open: its work must finish, and its owner closes it.
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A window that is still the active modal one after this has refused to close, so no
        // further passes are made.
        if (QApplication::activeModalWidget() == modal) return;
    }
}

void ResetProgramEnd() {
    ending = false;
    endStop = std::stop_source();
}
