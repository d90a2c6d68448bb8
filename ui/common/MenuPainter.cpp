/*
 * A proxy style over Fusion that sizes and paints menus, and the helpers that attach it to menus.
 * MenuPainter makes one painter, owned by the application. ApplyMenuPainter gives it to a menu
 * and, recursively, to its sub-menus, and leaves a watcher on each menu so that sub-menus added
 * later get it as well. Each item's picture index is stored as a dynamic property on its action;
 * drawControl reads it back, using the action found under the item's centre.
 */
#include "ui/common/MenuPainter.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"

namespace {

// The dynamic property that holds an action's picture index; MenuImageIndex answers -1 while it is
// unset.
constexpr const char* kImageIndexProperty = "tqMenuImageIndex";

// Sub-menus made after the painter was applied take it when they are added.
class TSubMenuWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    // Only ActionAdded events whose action carries a sub-menu matter here. ApplyMenuPainter
    // returns at once for a menu that already uses the painter, so a sub-menu added twice is
    // styled only once.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::ActionAdded)
            if (auto* added = static_cast<QActionEvent*>(Event)->action())
                if (QMenu* sub = added->menu()) ApplyMenuPainter(sub);
        // The event is passed on, never swallowed, so the menu still adds the action as usual.
        return QObject::eventFilter(Watched, Event);
    }
};

}  // namespace

// QProxyStyle takes ownership of the Fusion style it is given, so it is freed together with the
// painter.
TMenuPainter::TMenuPainter() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Only the "&" markers are dropped; a tab and the shortcut after it are kept, and callers split at
// the tab. For example, "E&xit\tAlt+X" becomes "Exit\tAlt+X".
QString TMenuPainter::PaintedText(const QString& Text) {
    QString text = Text;
    text.remove(QLatin1Char('&'));
    return text;
}

// With zero margins the items touch the menu's edge. The panel width of 1 matches the one-pixel
// frame that drawPrimitive draws.
int TMenuPainter::pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const {
    switch (Metric) {
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return 0;
        case PM_MenuPanelWidth:
            return 1;
        default:
            return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }
}

QSize TMenuPainter::sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Size,
                                     const QWidget* Widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(Option);
    // Any other contents, and any option that is not a menu item, are left to Fusion.
    if (Type != CT_MenuItem || !item) return QProxyStyle::sizeFromContents(Type, Option, Size, Widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator)
        return {kStripWidth + kExtraWidth + kRightMargin, kSeparatorHeight};
    const QFontMetrics metrics(item->font);
    const QString text = PaintedText(item->text);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // Example: a 60 px caption with a 40 px "Ctrl+S" gives 60+24+10+40+16 = 150. A sub-menu adds
    // 12 more. The height is at least 18, or the font height plus 4 when that is more.
    int width = metrics.horizontalAdvance(tab < 0 ? text : text.left(tab)) + kExtraWidth + kRightMargin;
    // A shortcut or a sub-menu's arrow needs room of its own to the right.
    if (tab >= 0) width += metrics.horizontalAdvance(text.mid(tab + 1)) + 16;
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += 12;
    return {width, std::max(kItemHeight, metrics.height() + kTextTop * 2)};
}

void TMenuPainter::drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                                 const QWidget* Widget) const {
    if (Element == PE_PanelMenu) {
        Painter->fillRect(Option->rect, SharedColour(TSharedColour::Window));
        return;
    }
    if (Element == PE_FrameMenu) {
        Painter->setPen(SharedColour(TSharedColour::Grey));
        Painter->setBrush(Qt::NoBrush);
        // The rectangle is shrunk by one pixel so that the outline falls inside the menu instead
        // of on its last row and column.
        Painter->drawRect(Option->rect.adjusted(0, 0, -1, -1));
        return;
    }
    QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
}

void TMenuPainter::drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                               const QWidget* Widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(Option);
    if (Element == CE_MenuEmptyArea) {
        Painter->fillRect(Option->rect, SharedColour(TSharedColour::Window));
        return;
    }
    if (Element != CE_MenuItem || !item) {
        QProxyStyle::drawControl(Element, Option, Painter, Widget);
        return;
    }
    const QRect r = item->rect;
    // Every return after this point restores first, so the pen, brush, font and antialiasing
    // changed below never reach the next element painted.
    Painter->save();
    Painter->fillRect(QRect(r.left(), r.top(), kStripWidth, r.height()), SharedColour(TSharedColour::Strip));
    Painter->fillRect(QRect(r.left() + kStripWidth, r.top(), r.width() - kStripWidth, r.height()),
                      SharedColour(TSharedColour::Window));
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        Painter->setPen(SharedColour(TSharedColour::Separator));
        // The line is 5 px down, the middle of the 10-pixel separator height.
        Painter->drawLine(r.left() + kStripWidth, r.top() + 5, r.right(), r.top() + 5);
        Painter->restore();
        return;
    }
    const bool enabled = item->state & State_Enabled;
    // A disabled item never shows the highlight, even when the keyboard has selected it.
    const bool selected = enabled && (item->state & State_Selected);
    const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
    if (selected) {
        Painter->setPen(SharedColour(TSharedColour::Frame));
        Painter->setBrush(SharedColour(TSharedColour::Highlight));
        Painter->drawRect(r.adjusted(0, 0, -1, -1));
    }

    int32_t image = -1;
    // The style option carries no action, so the action is looked up at the item's centre. A
    // widget that is not a QMenu shows no picture.
    if (const auto* menu = qobject_cast<const QMenu*>(Widget))
        if (const QAction* action = menu->actionAt(r.center())) image = MenuImageIndex(action);
    const QPoint picture(r.left() + kPictureLeft, r.top() + kPictureTop);
    if (image >= 0) {
        // Example: index 8 selected and checked paints picture 8+1+2 = 11. A disabled item greys
        // whichever variant it gets through the QIcon disabled mode.
        const int variant = (selected ? 1 : 0) + (checked ? 2 : 0);
        QPixmap pixmap = MenuPicture(image + variant);
        if (!enabled) pixmap = QIcon(pixmap).pixmap(pixmap.size(), QIcon::Disabled);
        Painter->drawPixmap(picture, pixmap);
    } else if (checked) {
        // An item without a picture still shows that it is checked.
        Painter->setRenderHint(QPainter::Antialiasing);
        Painter->setPen(QPen(SharedColour(TSharedColour::Frame), 2));
        // A tick in the picture's place: down 4 px, then up to the top right.
        Painter->drawPolyline(
            QPolygonF({QPointF(picture.x() + 3, picture.y() + 8), QPointF(picture.x() + 7, picture.y() + 12),
                       QPointF(picture.x() + 13, picture.y() + 3)}));
        Painter->setRenderHint(QPainter::Antialiasing, false);
    }

    const QColor textColour = !enabled   ? SharedColour(TSharedColour::DisabledText)
                              : selected ? SharedColour(TSharedColour::SelectedText)
                                         : SharedColour(TSharedColour::Text);
    Painter->setPen(textColour);
    Painter->setFont(item->font);
    const QString text = PaintedText(item->text);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    const QRect textRect(r.left() + kTextLeft, r.top() + kTextTop, r.width() - kTextLeft,
                         r.height() - kTextTop);
    Painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      tab < 0 ? text : text.left(tab));
    // The shortcut is right-aligned and kept kRightMargin+12 px from the right, which is the room
    // sizeFromContents reserved beyond the arrow.
    if (tab >= 0)
        Painter->drawText(textRect.adjusted(0, 0, -kRightMargin - 12, 0),
                          Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text.mid(tab + 1));
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // A small filled triangle, 4 px wide and 8 px high, 8 px from the right edge, in the text
        // colour so that it greys with disabled items.
        const int cx = r.right() - 8, cy = r.center().y();
        Painter->setPen(Qt::NoPen);
        Painter->setBrush(textColour);
        Painter->drawPolygon(QPolygon({QPoint(cx - 2, cy - 4), QPoint(cx + 2, cy), QPoint(cx - 2, cy + 4)}));
    }
    Painter->restore();
}

TMenuPainter& MenuPainter() {
    // The lambda runs once, on the first call; C++ makes this initialisation thread-safe.
    static TMenuPainter* painter = [] {
        auto* p = new TMenuPainter;
        // Lives as long as the application; Qt frees it with the application.
        p->setParent(qApp);
        return p;
    }();
    return *painter;
}

void ApplyMenuPainter(QMenu* Menu) {
    // Null menus and menus already using the painter are skipped. This ends the recursion and
    // keeps a second watcher off the menu.
    if (!Menu || Menu->style() == &MenuPainter()) return;
    Menu->setStyle(&MenuPainter());
    // The watcher is a child of the menu, so it is deleted with the menu.
    Menu->installEventFilter(new TSubMenuWatcher(Menu));
    for (QAction* action : Menu->actions())
        if (QMenu* sub = action->menu()) ApplyMenuPainter(sub);
}

void SetMenuImageIndex(QAction* Item, int32_t Index) {
    Item->setProperty(kImageIndexProperty, Index);
}

int32_t MenuImageIndex(const QAction* Item) {
    const QVariant value = Item->property(kImageIndexProperty);
    return value.isValid() ? value.toInt() : -1;
}

// The caption keeps its "&" markers so that Qt still finds the mnemonic; only painting strips
// them.
QAction* AddMenuItem(QMenu* Menu, const char* Name, const QString& Caption, int32_t ImageIndex) {
    QAction* item = Menu->addAction(Caption);
    item->setObjectName(QLatin1String(Name));
    SetMenuImageIndex(item, ImageIndex);
    return item;
}
