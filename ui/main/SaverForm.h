#pragma once
// Window placement kept in the "Window" section of the options file: a
// window's size and position are read when it is made and written before it
// goes, so it opens where the user left it. A position saved under another
// arrangement of screens is brought back onto a screen that exists.
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TWindowPlacement {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Top = 0;
    int32_t Left = 0;
};

// Reads a key of the "Window" section, Default when it is absent.
using TPlacementReader = std::function<int32_t(const char* Key, int32_t Default)>;
using TPlacementWriter = std::function<void(const char* Key, int32_t Value)>;

// Reads "Width" (default 150), "Height" (300), "Top" (default (screen height -
// the height read) / 2) and "Left" (default screen width - the width read), in
// this order, against the primary Screen's geometry; then moves the window
// onto the Available area of the screens it overlaps most (the primary's,
// Available[0], when it overlaps none) so that it can always be reached. A
// size of 0 or less, or larger than any window may be (QWIDGETSIZE_MAX), takes
// the default.
TWindowPlacement ReadPlacement(const TPlacementReader& Read, const QRect& Screen, const std::vector<QRect>& Available);
// Writes "Width", "Height", "Top" and "Left", in this order.
void WritePlacement(const TPlacementWriter& Write, const TWindowPlacement& Placement);

// A window that keeps its placement in the options file. The placement is
// applied just before the window first shows (or by RestorePlacement, called
// at the end of the descendant's constructor) and written when the window is
// destroyed, only if it was applied: a window never shown does not replace
// what was saved. The other sections and keys of the file are kept; a file
// that cannot be read is left alone and the defaults apply.
class TFormSaver : public QWidget {
    Q_OBJECT
public:
    TFormSaver(std::string IniFileName, QWidget* Parent = nullptr, Qt::WindowFlags Flags = {});
    ~TFormSaver() override;

    void RestorePlacement();
    // Writes the placement now; false when the file could not be read or
    // written (nothing is then changed).
    bool SavePlacement();
    const std::string& IniFileName() const { return iniFileName_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    std::string iniFileName_;
    bool restored_ = false;
};
