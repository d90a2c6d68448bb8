/*
 * Holds one private X connection and asks its MIT-SCREEN-SAVER extension for the screen saver's
 * state. A display without the extension is closed at once, so a non-null display_ always has it.
 */
#include "ui/common/XScreenSaver.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

TXScreenSaver::TXScreenSaver(const std::string& DisplayName) {
    display_ = XOpenDisplay(DisplayName.empty() ? nullptr : DisplayName.c_str());
    if (!display_) return;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display_, &eventBase, &errorBase)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

TXScreenSaver::~TXScreenSaver() {
    if (display_) XCloseDisplay(display_);
}

bool TXScreenSaver::Active() {
    if (!display_) return false;
    // XFree releases the info on every return path.
    const std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info || !XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info.get())) return false;
    return info->state == ScreenSaverOn;
}
