/*
 * Gathers helpers the windows share. It enables controls by their kind and makes buttons and
 * edits. It writes rich or plain text into text edits and converts line endings between display
 * and wire forms. It converts integers, colours and dates, and holds the shared colour table and
 * palettes. It also provides short waits, hides windows along with the main one, shows a wait
 * cursor and wipes passphrases out of Qt strings. The colour table is module state:
 * InitSharedColours resets and adjusts it, and SharedColour, ApplyFormColour and PaintAsForm read
 * it.
 */
#include "ui/common/GUIUtilities.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "foundation/TimeZones.h"
#include "messaging/RtfDocument.h"
#include "platform/MonotonicClock.h"
#include "platform/Wipe.h"

// ---- Controls

void CenterForm(QWidget* Form) {
    // A form not yet on a screen falls back to the primary screen; with no screen at all, the form
    // is left where it is.
    QScreen* screen = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // The frame geometry includes the title bar and borders. For example, a 400-pixel-wide frame
    // on a 1366-pixel screen at left 0 lands at x = 483.
    const QSize size = Form->frameGeometry().size();
    // Integer division rounds toward zero, as the placement rule wants.
    Form->move(area.left() + (area.width() - size.width()) / 2,
               area.top() + (area.height() - size.height()) / 2);
}

namespace {

// A disabled edit-like control takes the system button colour as its base, and an enabled one the
// system base colour, so a disabled field looks greyed.
void SetEditColour(QWidget* Control, bool Enabled) {
    const QPalette system = QApplication::palette();
    QPalette palette = Control->palette();
    palette.setColor(QPalette::Base, system.color(Enabled ? QPalette::Base : QPalette::Button));
    Control->setPalette(palette);
}

void EnableActions(const QList<QAction*>& Actions, bool Enabled) {
    for (QAction* action : Actions)
        action->setEnabled(Enabled);
}

}  // namespace

// Edit-like controls get their base colour changed as well as their state, and plain controls only
// their state. A menu bar or menu stays enabled itself and changes its actions instead. Any other
// kind, or null, raises EControlError naming the class.
void SetControlEnabled(QWidget* Control, bool Enabled) {
    // The first matching row wins, so the more special kinds come first.
    if (qobject_cast<QComboBox*>(Control) || qobject_cast<QLineEdit*>(Control) ||
        qobject_cast<QTextEdit*>(Control) || qobject_cast<QPlainTextEdit*>(Control) ||
        qobject_cast<QDateTimeEdit*>(Control) || qobject_cast<QTableView*>(Control)) {
        SetEditColour(Control, Enabled);
        Control->setEnabled(Enabled);
    } else if (qobject_cast<QAbstractButton*>(Control) || qobject_cast<QToolBar*>(Control) ||
               qobject_cast<QAbstractSpinBox*>(Control) || qobject_cast<QSlider*>(Control) ||
               qobject_cast<QListView*>(Control)) {
        Control->setEnabled(Enabled);
    } else if (auto* bar = qobject_cast<QMenuBar*>(Control)) {
        EnableActions(bar->actions(), Enabled);
    } else if (auto* menu = qobject_cast<QMenu*>(Control)) {
        EnableActions(menu->actions(), Enabled);
    } else {
        throw EControlError(std::string("Unknown control type in SetControlEnabled - ") +
                            (Control ? Control->metaObject()->className() : "nil"));
    }
}

void SetControlEnabled(QAction* Item, bool Enabled) {
    Item->setEnabled(Enabled);
}

// Actions are tried first, because a QAction is not a QWidget. An unknown entry raises only after
// the entries before it in the list have already been changed.
void SetControlsEnabled(const std::vector<QObject*>& Controls, bool Enabled) {
    for (QObject* control : Controls) {
        if (auto* action = qobject_cast<QAction*>(control)) {
            SetControlEnabled(action, Enabled);
        } else if (auto* widget = qobject_cast<QWidget*>(control)) {
            SetControlEnabled(widget, Enabled);
        } else {
            throw EControlError(std::string("Unknown control type in SetControlEnabled - ") +
                                (control ? control->metaObject()->className() : "nil"));
        }
    }
}

QToolButton* NewToolButton(QWidget* Parent, const char* Name, const QString& Caption, const QString& Tip) {
    auto* button = new QToolButton(Parent);
    button->setObjectName(QLatin1String(Name));
    button->setText(Caption);
    // An empty Tip makes the caption serve as the tool tip.
    button->setToolTip(Tip.isEmpty() ? Caption : Tip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption, const QString& Tip) {
    auto* button = new QPushButton(Caption, Parent);
    button->setObjectName(QLatin1String(Name));
    if (!Tip.isEmpty()) button->setToolTip(Tip);
    return button;
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name, const QString& Text) {
    auto* edit = new QLineEdit(Text, Parent);
    edit->setObjectName(QLatin1String(Name));
    return edit;
}

void SelectComboText(QComboBox* Combo, const std::string& Text) {
    // If no item matches exactly and in the same case, findText gives -1, and index -1 leaves the
    // combo with no current item.
    Combo->setCurrentIndex(
        Combo->findText(QString::fromStdString(Text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void SetRichText(const std::string& Text, QTextEdit* Edit) {
    SetRichText(Text, {}, Edit);
}

// Reads a small markup. A backslash followed by b or i toggles bold or italic for what follows, a
// backslash followed by r starts a new paragraph, and any other escaped character is dropped. Each
// %s takes the next of Args, and a %s with no argument left stays literal. For example, "a \bb\b
// %s" with Args {"x"} gives "a ", then a bold "b", then " x".
void SetRichText(const std::string& Text, const std::vector<std::string>& Args, QTextEdit* Edit) {
    Edit->clear();
    QTextCursor cursor(Edit->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    bool bold = false;
    bool italic = false;
    size_t nextArg = 0;
    std::string run;
    // Text gathers into a run that is written whenever the format is about to change, so each run
    // keeps the format that was in force when it was read.
    const auto flush = [&] {
        if (run.empty()) return;
        cursor.insertText(QString::fromStdString(run), format);
        run.clear();
    };
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '%' && i + 1 < Text.size() && Text[i + 1] == 's' && nextArg < Args.size()) {
            // The argument goes in as it is: no markup in it is looked at.
            flush();
            cursor.insertText(DisplayText(Args[nextArg++]), format);
            ++i;
            continue;
        }
        if (Text[i] != '\\') {
            run += Text[i];
            continue;
        }
        // A backslash at the very end of Text is dropped.
        if (++i == Text.size()) break;
        switch (Text[i]) {
            case 'b':
                flush();
                bold = !bold;
                format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
                break;
            case 'i':
                flush();
                italic = !italic;
                format.setFontItalic(italic);
                break;
            case 'r':
                flush();
                cursor.insertBlock(QTextBlockFormat(), format);
                break;
            default:
                break;
        }
    }
    flush();
    // The cursor returns to the start, so a long text shows from its top.
    Edit->moveCursor(QTextCursor::Start);
}

QString DisplayText(const std::string& Text) {
    // After conversion to UTF-8, CR LF and a lone CR both become LF, so "a\r\nb" and "a\rb" each
    // show as two lines.
    QString text = QString::fromStdString(PeerTextToUtf8(Text));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString PlainToolTip(const std::string& Text) {
    const QString text = DisplayText(Text);
    // Text that Qt might take for rich text is escaped and wrapped in a paragraph that keeps
    // spaces and line breaks, so a tool tip shows markup as literal characters.
    if (!Qt::mightBeRichText(text)) return text;
    return QLatin1String("<p style='white-space:pre'>") + text.toHtmlEscaped() + QLatin1String("</p>");
}

void SetPlainText(const std::string& Text, QTextEdit* Edit) {
    Edit->clear();
    // insertText takes the text as it is: no markup is ever looked for.
    QTextCursor cursor(Edit->document());
    cursor.insertText(DisplayText(Text), QTextCharFormat());
    Edit->moveCursor(QTextCursor::Start);
}

// Does the reverse of DisplayText for sending. CR LF is first collapsed to LF so existing pairs
// are not doubled, and then every LF becomes CR LF. For example, "a\r\nb\nc" becomes
// "a\r\nb\r\nc".
std::string WireText(QString Text) {
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Text.toStdString();
}

// Accepts one leading plus sign, which from_chars alone rejects. Empty text, a value beyond 32
// bits, and spaces or other trailing characters raise EConvertError. For example, "+12" gives 12,
// while "12 ", "+" and "" raise.
int32_t StrToInt(const std::string& Text) {
    int32_t value = 0;
    const char* first = Text.data();
    const char* last = Text.data() + Text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (Text.empty() || error != std::errc() || end != last)
        throw EConvertError("'" + Text + "' is not a valid integer value");
    return value;
}

// ---- Colours and dates

QColor ColorFromValue(int32_t Value) {
    // The low byte is red, the next byte green and the next blue; for example, 0x0000FF is red and
    // 0xFF0000 is blue. The high byte is ignored.
    const auto value = static_cast<uint32_t>(Value);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int32_t ColorValue(const QColor& Colour) {
    const QColor rgb = Colour.toRgb();
    // Packs the same way as ColorFromValue. toRgb comes first so that a colour held in another
    // colour model yields its RGB parts.
    return rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16);
}

QString FormatLocalDateTime(TDateTime Utc) {
    const TDateTime local = UTCToLocalTime(Utc);
    if (!plat::IsValidDateTime(local)) return {};
    int year, month, day, hour, minute, second, msec;
    DecodeDate(local, year, month, day);
    DecodeTime(local, hour, minute, second, msec);
    const QDateTime when(QDate(year, month, day), QTime(hour, minute, second));
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), QLocale::ShortFormat);
}

// ---- Shared interface colours

namespace {

// As the system stores colours: 0x00BBGGRR; the high byte marks a system colour.
constexpr uint32_t kSystemButtonFace = 0x8000000F;
// Disabled text is a dark slate rather than a light grey: it must stay
// readable (3:1 at least) on the window colour and on a light button face.
constexpr std::array<uint32_t, 9> kNormalColours = {0xDAC1B1, 0xFFFFFF, 0xBAAC98, 0x800000, 0x000000,
                                                    0x706058, 0xFFFFFF, 0xC0C0C0, 0xCE240A};

// The current table, indexed by TSharedColour. It starts as the normal colours, so SharedColour
// works even before InitSharedColours runs.
std::array<uint32_t, 9> sharedColours = kNormalColours;
bool lowColour = false;

// The style's disabled text is made for its own light grey and fades into
// the window colour; disabled labels, check boxes and buttons take the menus'
// disabled colour instead.
void ReadableDisabledText(QPalette& Palette) {
    const QColor disabled = SharedColour(TSharedColour::DisabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        Palette.setColor(QPalette::Disabled, role, disabled);
}

}  // namespace

// Computes each colour's luminance from its channels on the sRGB curve, then returns (lighter +
// 0.05) / (darker + 0.05). Black on white gives 1.05 / 0.05 = 21, and any colour against itself
// gives 1.
double ContrastRatio(const QColor& A, const QColor& B) {
    const auto luminance = [](const QColor& C) {
        const QColor rgb = C.toRgb();
        const auto channel = [](int Value) {
            const double v = Value / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
    };
    const double a = luminance(A), b = luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

void InitSharedColours(int Depth) {
    // A depth of 8 bits or less counts as low colour. In that case the window colour follows the
    // system's button face and the highlight is replaced.
    lowColour = Depth <= 8;
    // The table is reset first, so a later call for a deeper screen undoes the low-colour changes.
    sharedColours = kNormalColours;
    if (lowColour) {
        sharedColours[static_cast<size_t>(TSharedColour::Window)] = kSystemButtonFace;
        sharedColours[static_cast<size_t>(TSharedColour::Highlight)] = 0x404040;
    }
    // What keeps the system's colours (the main window and its toolbar on a
    // full-colour screen) would show the style's faint disabled text: it
    // takes the slate too, where the slate reads on the system's window colour
    // (a dark desktop keeps its own).
    QPalette palette = QApplication::palette();
    if (ContrastRatio(SharedColour(TSharedColour::DisabledText), palette.color(QPalette::Window)) >= 3.0) {
        ReadableDisabledText(palette);
        QApplication::setPalette(palette);
    }
}

bool IsLowColour() {
    return lowColour;
}

QColor SharedColour(TSharedColour Which) {
    const uint32_t value = sharedColours[static_cast<size_t>(Which)];
    // The system-colour marker is resolved on each call from the current palette's button colour,
    // so it follows palette changes.
    if (value == kSystemButtonFace) return QApplication::palette().color(QPalette::Button);
    return ColorFromValue(static_cast<int32_t>(value));
}

void ApplyFormColour(QWidget* Form) {
    QPalette palette = Form->palette();
    palette.setColor(QPalette::Window, SharedColour(TSharedColour::Window));
    ReadableDisabledText(palette);
    Form->setPalette(palette);
    // Without automatic fill, the form would not paint the Window colour set above.
    Form->setAutoFillBackground(true);
}

void PaintAsForm(QWidget* Control) {
    QPalette palette = Control->palette();
    // This sets Base rather than Window, so the control's field takes the form colour.
    palette.setColor(QPalette::Base, SharedColour(TSharedColour::Window));
    ReadableDisabledText(palette);
    Control->setPalette(palette);
}

// ---- Waiting

namespace {

class TRealUiPause final : public IUiPause {
public:
    void Pause(uint32_t Milliseconds, bool AllowInput) override {
        // Without an application object there is no event loop, so the pause simply blocks the
        // thread.
        if (!QCoreApplication::instance()) {
            plat::Sleep(Milliseconds);
            return;
        }
        // A local event loop that the timer quits keeps timers, painting and posted events running
        // during the pause. With AllowInput false, clicks and keys wait until the pause ends.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(Milliseconds), &loop, &QEventLoop::quit);
        loop.exec(AllowInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
};

}  // namespace

IUiPause& RealUiPause() {
    // One instance is shared by every caller.
    static TRealUiPause pause;
    return pause;
}

namespace {

constexpr const char* kHiddenWithMain = "tqHiddenWithMain";

}  // namespace

void HideWithMain(QWidget* Window) {
    // Only a window that is visible gets marked, so ShowWithMain brings back just those windows
    // and leaves closed ones closed.
    if (!Window->isVisible()) return;
    Window->setProperty(kHiddenWithMain, true);
    Window->hide();
}

void ShowWithMain(QWidget* Window) {
    if (!Window->property(kHiddenWithMain).toBool()) return;
    // The mark is cleared before showing, so a second ShowWithMain does nothing.
    Window->setProperty(kHiddenWithMain, false);
    Window->show();
}

bool IsWindowOpen(const QWidget* Window) {
    // A window hidden along with the main window still counts as open.
    return Window && (Window->isVisible() || Window->property(kHiddenWithMain).toBool());
}

QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> Buttons) {
    auto* row = new QHBoxLayout;
    // The leading stretch pushes the buttons to the right edge.
    row->addStretch();
    for (QWidget* button : Buttons)
        row->addWidget(button);
    return row;
}

void AddHelpShortcut(QWidget* Window, std::function<void()> Show) {
    auto* help = new QAction(Window);
    help->setObjectName(QStringLiteral("helpAction"));
    help->setShortcut(QKeySequence::HelpContents);
    Window->addAction(help);
    // The action is owned by Window and the connection uses Window as its context, so both go away
    // when Window is destroyed.
    QObject::connect(help, &QAction::triggered, Window, std::move(Show));
}

void RepaintNow(QWidget* Widget) {
    Widget->repaint();
    // Processing events while excluding user input lets the repaint reach the screen during long
    // work on this thread, without running clicks or keys re-entrantly.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

THourglass::THourglass() {
    // Qt stacks override cursors, so each nested THourglass restores exactly one level when it
    // ends.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

THourglass::~THourglass() {
    QGuiApplication::restoreOverrideCursor();
}

// ---- Passphrases in controls

void WipeText(QString& Text) {
    // Only a buffer of the heap can be written to; a literal's holds no secret.
    if (!Text.isEmpty() && Text.data_ptr().d_ptr())
        plat::Wipe(const_cast<QChar*>(Text.constData()), static_cast<size_t>(Text.size()) * sizeof(QChar));
    // Text ends up empty whether or not its buffer could be overwritten.
    Text = QString();
}

void TakeSecret(std::string& To, const QString& Text) {
    // The old contents of To are wiped before it is replaced, and the temporary UTF-8 copy is
    // wiped after it has been copied.
    plat::WipeContents(To);
    QByteArray utf8 = Text.toUtf8();
    To.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!utf8.isEmpty()) plat::Wipe(utf8.data(), static_cast<size_t>(utf8.size()));
}

std::string SecretText(const QLineEdit* Edit) {
    std::string text;
    // The secret passes through TakeSecret, so its temporary byte copy is wiped.
    TakeSecret(text, Edit->text());
    return text;
}

void WipeEdit(QLineEdit* Edit) {
    QString text = Edit->text();
    WipeText(text);
    // Blocking signals keeps textChanged handlers from running while the field is emptied.
    const QSignalBlocker block(Edit);
    // Setting the text, unlike clearing it, also drops the undo steps.
    Edit->setText(QString());
}
