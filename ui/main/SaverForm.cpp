/*
 * Saves a top-level widget's size and position in an ini file's Window section and restores them
 * so the window lands on a screen. ReadPlacement reads values through a callback with defaults,
 * picks the available area the window overlaps most, and clamps the position into it;
 * WritePlacement writes the four values back. TFormSaver restores on first show and saves in its
 * destructor only after a restore.
 */
#include "ui/main/SaverForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "client/OptionsMgr.h"
#include "foundation/IOUtilities.h"
#include "platform/IniFiles.h"

namespace {

constexpr const char* kWindow = "Window";

// The length two spans share; in 64 bits, since a start read from the file may
// lie anywhere an int32_t reaches.
int64_t Shared(int64_t Start, int64_t Length, int64_t OtherStart, int64_t OtherLength) {
    // Start 0 and Length 100 against 50 and 100 gives min(100, 150) − max(0, 50) = 50; disjoint
    // spans go negative and become 0.
    return std::max<int64_t>(0, std::min(Start + Length, OtherStart + OtherLength) - std::max(Start, OtherStart));
}

// The area the window shares with a screen.
int64_t Overlap(const TWindowPlacement& Window, const QRect& Screen) {
    return Shared(Window.Left, Window.Width, Screen.left(), Screen.width()) *
           Shared(Window.Top, Window.Height, Screen.top(), Screen.height());
}

// A size read from the file: the default when no window could have it.
int32_t SaneSize(int32_t Size, int32_t Default) {
    // Zero, negative, or larger than Qt allows.
    return Size > 0 && Size <= QWIDGETSIZE_MAX ? Size : Default;
}

// Start within [First, Last - Length + 1], or First when the length does not fit.
int32_t Clamp(int32_t Start, int32_t Length, int32_t First, int32_t Size) {
    if (Length >= Size) return First;
    // Start 1900, Length 300 in First 0, Size 1920 clamps to 1620, keeping the right edge on
    // screen.
    return std::clamp(Start, First, First + Size - Length);
}

}  // namespace

TWindowPlacement ReadPlacement(const TPlacementReader& Read, const QRect& Screen, const std::vector<QRect>& Available) {
    TWindowPlacement p;
    p.Width = SaneSize(Read("Width", 150), 150);
    p.Height = SaneSize(Read("Height", 300), 300);
    // Integer division rounds toward zero, as the default wants.
    p.Top = Read("Top", Screen.top() + (Screen.height() - p.Height) / 2);
    p.Left = Read("Left", Screen.left() + Screen.width() - p.Width);
    // With no areas the saved position is kept as read.
    if (Available.empty()) return p;

    const QRect* area = &Available.front();
    // With no overlap anywhere the first area, the primary screen's, is used.
    int64_t best = 0;
    for (const QRect& candidate : Available) {
        const int64_t overlap = Overlap(p, candidate);
        if (overlap > best) {
            best = overlap;
            area = &candidate;
        }
    }
    p.Left = Clamp(p.Left, p.Width, area->left(), area->width());
    p.Top = Clamp(p.Top, p.Height, area->top(), area->height());
    return p;
}

void WritePlacement(const TPlacementWriter& Write, const TWindowPlacement& Placement) {
    Write("Width", Placement.Width);
    Write("Height", Placement.Height);
    Write("Top", Placement.Top);
    Write("Left", Placement.Left);
}

// ---- TFormSaver

TFormSaver::TFormSaver(std::string IniFileName, QWidget* Parent, Qt::WindowFlags Flags)
    : QWidget(Parent, Flags), iniFileName_(std::move(IniFileName)) {}

TFormSaver::~TFormSaver() {
    // A form never shown never restored, so it leaves the file untouched.
    if (restored_) SavePlacement();
}

void TFormSaver::RestorePlacement() {
    restored_ = true;
    TIniFile ini;
    try {
        ini = TIniFile(ReadIniText(iniFileName_));
    } catch (const std::exception&) {
        // Unreadable: the defaults apply.
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    std::vector<QRect> available{primary->availableGeometry()};
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) available.push_back(screen->availableGeometry());
    const TWindowPlacement p = ReadPlacement(
        [&](const char* Key, int32_t Default) { return ini.ReadInteger(kWindow, Key, Default); },
        primary->geometry(), available);
    resize(p.Width, p.Height);
    move(p.Left, p.Top);
}

bool TFormSaver::SavePlacement() {
    try {
        // The existing file is read first so its other keys survive the rewrite.
        TIniFile ini(ReadIniText(iniFileName_));
        TWindowPlacement p;
        p.Width = width();
        p.Height = height();
        p.Top = y();
        p.Left = x();
        WritePlacement([&](const char* Key, int32_t Value) { ini.WriteInteger(kWindow, Key, Value); }, p);
        // Written with mode 0600, readable only by the owner.
        plat::WriteFileAtomic(iniFileName_, ini.Text(), 0600);
        return true;
    } catch (const std::exception&) {
        // Failures are reported only by the result; the destructor ignores it.
        return false;
    }
}

void TFormSaver::showEvent(QShowEvent* Event) {
    if (!restored_) RestorePlacement();
    QWidget::showEvent(Event);
}
