#pragma once
// The look of every menu of the program: a white picture strip down the left,
// the body in the shared window colour, the selected item in the highlight
// colour inside a frame, each item's picture from the menu pictures (its own
// index, plus 1 when selected, 2 when checked, 3 when both), the caption
// without its "&" markers, and separators as a line in the separator colour.
// It is a style over Fusion, so every menu paints alike on every desktop.
#include <QProxyStyle>
#include <cstdint>

class QAction;
class QMenu;

class TMenuPainter : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 18;       // at least
    static constexpr int kSeparatorHeight = 10;  // exactly
    static constexpr int kExtraWidth = 24;       // beyond the caption
    // Room after the caption, as a desktop's menus leave before their edge.
    static constexpr int kRightMargin = 10;
    static constexpr int kStripWidth = 20;
    static constexpr int kPictureLeft = 2, kPictureTop = 1;
    static constexpr int kTextLeft = 24, kTextTop = 2;

    TMenuPainter();

    QSize sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Size,
                           const QWidget* Widget) const override;
    void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget) const override;
    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override;
    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override;

    // The caption as painted: every "&" taken out, and the shortcut part.
    static QString PaintedText(const QString& Text);
};

// The painter every menu uses.
TMenuPainter& MenuPainter();
// Menu and its sub-menus (now and later) paint with it.
void ApplyMenuPainter(QMenu* Menu);

// The picture of a menu item, as an index into the menu pictures; -1 (the
// default) shows none.
void SetMenuImageIndex(QAction* Item, int32_t Index);
int32_t MenuImageIndex(const QAction* Item);

// A new item at the end of Menu with its object name, its caption (with "&"
// markers) and its picture (an index into the menu pictures).
QAction* AddMenuItem(QMenu* Menu, const char* Name, const QString& Caption, int32_t ImageIndex);
