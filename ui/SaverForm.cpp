/*
 * Saves and restores a window's size and position in the "Window" section of an ini file.
 * ReadPlacement takes the stored values or defaults, where the default is 150 by 300, vertically
 * centred at the right edge of the primary screen. It then pulls the window fully into the
 * available screen area it overlaps most. TFormSaver restores on its first show and saves from its
 * destructor, but only after a restore has happened.
 */
#include "ui/SaverForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "client/OptionsMgr.h"
#include "foundation/IOUtilities.h"
#include "platform/IniFiles.h"

namespace {

constexpr const char* kWindow = "Window";

// The overlap of two rectangles, as an area.
int64_t Overlap(const QRect& A, const QRect& B) {
    const QRect both = A.intersected(B);
    return both.isEmpty() ? 0 : int64_t{both.width()} * both.height();
}

// Start within [First, Last - Length + 1], or First when the length does not fit.
int32_t Clamp(int32_t Start, int32_t Length, int32_t First, int32_t Size) {
    // Example: Start 900, Length 300, First 0, Size 1000 allows 0 to 700, giving 700. With Length
    // 1200 the result is 0.
    if (Length >= Size) return First;
    return std::clamp(Start, First, First + Size - Length);
}

}  // namespace

TWindowPlacement ReadPlacement(const TPlacementReader& Read, const QRect& Screen, const std::vector<QRect>& Available) {
    TWindowPlacement p;
    p.Width = Read("Width", 150);
    if (p.Width <= 0) p.Width = 150;
    p.Height = Read("Height", 300);
    if (p.Height <= 0) p.Height = 300;
    // Integer division rounds toward zero, as the default wants.
    p.Top = Read("Top", Screen.top() + (Screen.height() - p.Height) / 2);
    // Example: screen left 0 and width 1920 with width 150 give 1770.
    p.Left = Read("Left", Screen.left() + Screen.width() - p.Width);
    if (Available.empty()) return p;

    const QRect window(p.Left, p.Top, p.Width, p.Height);
    // Starting at the first area, with a strict greater-than, means a window that overlaps nothing
    // lands on that area, and ties keep the earlier area.
    const QRect* area = &Available.front();
    int64_t best = 0;
    for (const QRect& candidate : Available) {
        const int64_t overlap = Overlap(window, candidate);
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
    // Saving only after a restore keeps a window that was never shown from overwriting the stored
    // placement.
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
    // The primary screen goes first so that it becomes ReadPlacement's fallback area.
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
        // The existing file is read first so that the rest of its content is written back with the
        // new values. Any failure returns false, and the destructor ignores that result.
        TIniFile ini(ReadIniText(iniFileName_));
        TWindowPlacement p;
        p.Width = width();
        p.Height = height();
        p.Top = y();
        p.Left = x();
        WritePlacement([&](const char* Key, int32_t Value) { ini.WriteInteger(kWindow, Key, Value); }, p);
        // Mode 0600 limits the file to its owner.
        plat::WriteFileAtomic(iniFileName_, ini.Text(), 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TFormSaver::showEvent(QShowEvent* Event) {
    if (!restored_) RestorePlacement();
    QWidget::showEvent(Event);
}
