#pragma once
// The X server's own screen saver, through its MIT-SCREEN-SAVER extension:
// what tells an X desktop whose screen saver answers on no D-Bus name that
// the screen is idle.
#include <string>

class TXScreenSaver {
public:
    // A connection of its own to the X display named (DISPLAY's when empty);
    // unusable when there is no such display or it lacks the extension.
    explicit TXScreenSaver(const std::string& DisplayName = {});
    ~TXScreenSaver();
    TXScreenSaver(const TXScreenSaver&) = delete;
    TXScreenSaver& operator=(const TXScreenSaver&) = delete;

    bool Usable() const { return display_ != nullptr; }
    // Whether the server's screen saver is on; false when unusable.
    bool Active();

private:
    struct _XDisplay* display_ = nullptr;
};
