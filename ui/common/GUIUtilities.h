#pragma once
// Functions the windows share: placing a window, enabling controls with the
// matching colour, choosing a combo-box entry by its text, filling a text box
// from the light markup, the shared interface colours, pauses that keep the
// windows painted, and the busy cursor.
#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/DateUtils.h"
#include "platform/Exception.h"

class QAction;
class QComboBox;
class QHBoxLayout;
class QObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidget;

TQ_EXCEPTION(EControlError, Exception);

// ---- Controls

// A UTF-8 text as the screen's string.
inline QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// Moves the window to the middle of its screen: left = (screen width - window
// width) / 2, top likewise, rounded toward zero; a window larger than the
// screen gets a negative edge.
void CenterForm(QWidget* Form);

// Enables or disables a control. Edit-like controls (line and text edits,
// combo boxes, date edits, tables) also take the system's window colour when
// enabled and its button-face colour when disabled; menus enable their
// top-level items. Any other kind of control raises EControlError
// "Unknown control type in SetControlEnabled - " + its class name.
void SetControlEnabled(QWidget* Control, bool Enabled);
void SetControlEnabled(QAction* Item, bool Enabled);
// Each control in list order; every entry is a QWidget or a QAction.
void SetControlsEnabled(const std::vector<QObject*>& Controls, bool Enabled);

// A flat toolbar button showing its caption, with its object name and tip
// (the caption when Tip is empty).
QToolButton* NewToolButton(QWidget* Parent, const char* Name, const QString& Caption,
                           const QString& Tip = {});
// A push button with its object name, its caption and, when given, its tip.
QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption, const QString& Tip = {});
// A line edit with its object name and starting text.
QLineEdit* NewEdit(QWidget* Parent, const char* Name, const QString& Text = {});

// Selects the first entry exactly equal to Text (case counts), or none (-1).
void SelectComboText(QComboBox* Combo, const std::string& Text);

// Replaces the box's content with Text written in the light markup: "\b"
// toggles bold, "\i" italic, "\r" starts a new line; a backslash before any
// other character, or at the very end, shows nothing. Only the program's own
// texts are written in it: others go through SetPlainText.
void SetRichText(const std::string& Text, QTextEdit* Edit);
// The same with each "%s" of Text standing for the next of Args, which goes in
// as DisplayText shows it, in the style around it (a "%s" left without an
// argument stays as it is).
void SetRichText(const std::string& Text, const std::vector<std::string>& Args, QTextEdit* Edit);
// Text as a plain label or box shows it: UTF-8, or Windows-1252 when it is not
// well-formed UTF-8 (as clients on Windows write); CR LF and a lone CR each
// become a line feed; nothing else changes.
QString DisplayText(const std::string& Text);
// Text for a tooltip, which Qt would read as markup when it looks like some:
// such text is escaped so it shows exactly as it is.
QString PlainToolTip(const std::string& Text);
// Replaces the box's content with Text exactly as it is (CR LF, CR and LF each
// start a new line); nothing in it is taken as markup of any kind.
void SetPlainText(const std::string& Text, QTextEdit* Edit);
// The text of a box as it travels and is stored: UTF-8, with the line ends
// Windows clients write.
std::string WireText(QString Text);

// The number typed into an entry field; raises EConvertError "'<text>' is not
// a valid integer value" for anything but a whole 32-bit number.
int32_t StrToInt(const std::string& Text);

// ---- Colours and dates

// A colour as the options and letter bodies keep it: 0x00BBGGRR.
QColor ColorFromValue(int32_t Value);
int32_t ColorValue(const QColor& Colour);

// A UTC date-time as the windows show it in local time: the locale's short
// date and short time. A value that is no date shows as nothing.
QString FormatLocalDateTime(TDateTime Utc);

// ---- Shared interface colours

// The nine colours the windows and menus share.
enum class TSharedColour {
    Window,        // forms and panels; the menu's body
    Strip,         // the menu's picture strip
    Highlight,     // a selected menu item
    Frame,         // the frame around a selected menu item
    Text,          // menu text
    DisabledText,  // a disabled menu item's text, and disabled text on the forms
    SelectedText,  // a selected menu item's text
    Grey,
    Separator,  // menu separator lines
};

// Sets the colours for a screen of the given depth in bits per pixel: at 8 or
// fewer the low-colour flag is set and the window colour becomes the system's
// button face, the highlight a dark grey. The application's disabled text
// takes the shared disabled colour where that reads on the system's window
// colour. Called once at start-up with the primary screen's depth.
void InitSharedColours(int Depth);
// The contrast ratio of two colours as the accessibility guidelines reckon
// it: 1 for the same colour up to 21 for black on white.
double ContrastRatio(const QColor& A, const QColor& B);
bool IsLowColour();
QColor SharedColour(TSharedColour Which);
// Paints the window's background in the shared window colour; its disabled
// texts take the shared disabled colour, which stays readable on it.
void ApplyFormColour(QWidget* Form);
// A read-only box in the window's colour, as the window's own text.
void PaintAsForm(QWidget* Control);

// ---- Waiting

// A pause on the user-interface thread during which windows keep painting and
// timers and posted events keep running. Windows take it by reference, so tests
// hand in one that does not wait.
class IUiPause {
public:
    virtual ~IUiPause() = default;
    // AllowInput lets clicks and keys through during the pause as well.
    virtual void Pause(uint32_t Milliseconds, bool AllowInput = false) = 0;
};
// The real pause: a local event loop for the given time.
IUiPause& RealUiPause();

// ---- Windows the main window owns

// Hides a window along with the main window going to the tray.
void HideWithMain(QWidget* Window);
// Shows a window again that was hidden with the main window.
void ShowWithMain(QWidget* Window);
// Whether a window is open: shown, or hidden only while the main window is (a
// window that was closed is neither).
bool IsWindowOpen(const QWidget* Window);

// ---- Passphrases in controls: overwritten where they lie once used, as the
// keys are (platform/Wipe.h).

// Overwrites Text's characters in its buffer, and so in every copy sharing
// it (the control's own text among them), then empties Text.
void WipeText(QString& Text);
// Text as UTF-8 into To: what To held is overwritten first, and so is the
// buffer the conversion went through.
void TakeSecret(std::string& To, const QString& Text);
// The edit's text as UTF-8, through buffers that are overwritten.
std::string SecretText(const QLineEdit* Edit);
// The edit's text overwritten where the edit keeps it, then the edit emptied
// (with its undo steps), without a change signal.
void WipeEdit(QLineEdit* Edit);

// A row of buttons aligned to the right, as dialogs end.
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> Buttons);

// F1 anywhere in Window calls Show (the window's help page).
void AddHelpShortcut(QWidget* Window, std::function<void()> Show);

// Repaints the widget now and lets pending paint work run, for texts that must
// show while the thread stays busy.
void RepaintNow(QWidget* Widget);

// Shows the busy cursor for as long as it lives.
class THourglass {
public:
    THourglass();
    ~THourglass();
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;
};
