#pragma once
// The options window: the user's personal details (kept in identity.dat and
// sent to the server) and the local options (options.ini), behind a second
// entry of the passphrase. It is modeless and frees itself when closed;
// nothing is written before OK.
//
// The main window opens it with ShowOptions and supplies, through a
// TOptionsHost of its own, the passphrase prompt, its speech voices and the
// taking of the display options (stay on top, the list colour) at once.
#include <QDialog>
#include <QValidator>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/OptionsMgr.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TClientEngine;
class TColourSwatch;

// How a window asks for the passphrase through the main window's passphrase
// prompt: its caption is "Tavo Quietbird - " + TitleSuffix.
struct TPassphrasePrompt {
    std::string TitleSuffix;
    bool ShowRemember = true;
    std::string HelpKeyword;
    std::string OkCaption;
    std::string CancelCaption;
};

// The options window's prompt: "Verify Passphrase", no remember box, help
// "330", buttons "Ok" and "Cancel".
TPassphrasePrompt OptionsPassphrasePrompt();

// The font of new letters, as the sample shows it.
struct TMessageFont {
    std::string Name;
    int32_t Size = 0;
    int32_t Color = 0;  // 0x00BBGGRR
    TFontStyles Style;
    bool operator==(const TMessageFont&) const = default;
};

// What the options window needs of the main window. The main window derives
// its own; every collaborator must outlive the windows it opens.
class TOptionsHost {
public:
    explicit TOptionsHost(TClientEngine& Engine) : engine_(Engine) {}
    virtual ~TOptionsHost() = default;
    TOptionsHost(const TOptionsHost&) = delete;
    TOptionsHost& operator=(const TOptionsHost&) = delete;

    TClientEngine& Engine() const { return engine_; }

    // The main window's passphrase prompt, run modally; nothing when cancelled.
    virtual std::optional<std::string> AskPassphrase(QWidget* Owner, const TPassphrasePrompt& Prompt) = 0;
    // The names of the installed American English voices, in the order the
    // option "Voice" counts them; nothing when the main window has no speech.
    virtual std::optional<std::vector<std::string>> SpeechVoices() { return std::nullopt; }
    // The main window takes the display options now: stay on top and the
    // friends list's colour.
    virtual void ApplyDisplayOptions() {}
    // The help page of a help keyword.
    virtual void ShowHelpTopic(const std::string& /*Keyword*/) {}
    // The pickers, starting from the value shown; nothing when cancelled.
    // The defaults are the desktop's colour dialog and a font dialog that
    // also picks the colour.
    virtual std::optional<int32_t> PickColor(QWidget* Owner, int32_t Initial);
    virtual std::optional<TMessageFont> PickFont(QWidget* Owner, const TMessageFont& Initial);

private:
    TClientEngine& engine_;
};

// Every control of the window with what it shows.
struct TOptionsValues {
    // "Identity", shown only
    std::string ID;
    std::string KeyStrength;  // "<bits> bits"
    // "Personal Details" and "Security", of the identity
    std::string FullName;
    std::string EmailAddress;
    std::string Persona;
    bool ValidateFriends = true;
    bool PublishID = false;
    std::string VQuestion;
    std::string VAnswer;
    // "Display"
    int32_t FriendsBGColor = 0;
    bool StayOnTop = false;
    bool StartIconified = false;
    bool ShowTips = false;
    bool ShowFriendTips = false;
    // "Message Defaults"
    TMessageFont Font;
    int32_t MessageBGColor = 0;
    bool IncludeReply = false;
    bool SignMessages = false;
    // "Alerts"
    bool UseSound = false;
    bool UsePopups = false;
    bool UseInfoPopups = false;
    bool SpeakMessage = false;
    int32_t Voice = -1;  // the line chosen; -1 for none
    bool operator==(const TOptionsValues&) const = default;
};

// The values as the identity and the options hold them. Without speech
// "Read out the message" shows unticked and no voice is chosen.
TOptionsValues LoadOptionsValues(const TClientEngine& Engine, bool SpeechAvailable);
// The writes of OK: each file saved, and put back after a failure.
enum class TOptionsWrite : uint8_t { SaveOptions, SaveIdentity, RestoreOptions, RestoreIdentity };
// Called just before each write; what it raises is the write's failure. Tests
// use it to fail each in turn.
using TOptionsWriteHook = std::function<void(TOptionsWrite Write)>;

// OK: the identity's fields, then the options (without speech "Speak Message"
// goes off and "Voice" stays as it was), options.ini and identity.dat saved,
// the details sent to the server (request 110, even when nothing changed).
// All or nothing: what fails is raised after the identity and the options,
// in memory and in their files, are put back as they were; a file that could
// not be put back is named, a line each, after the failure's text.
void SaveOptionsValues(TClientEngine& Engine, const TOptionsValues& Values, bool SpeechAvailable,
                       const TOptionsWriteHook& Hook = {});

// The passphrase entered again, against the key in use: raises
// "The passphrase was incorrect." when it does not give that key.
void VerifyPassphrase(const TOptionsMgr& Options, const std::string& Passphrase);

// Drops the characters the server refuses in names and answers
// (" ' ( ) [ ] { }), whether typed, pasted or dropped, and keeps the text from
// growing past Limit characters. Text set by the program is not filtered (see
// SetFilteredText), and text that is longer already may still get shorter.
class TNameFilter : public QValidator {
public:
    TNameFilter(QLineEdit* Edit, int Limit);
    State validate(QString& Input, int& Pos) const override;

private:
    int limit_;
    int shown_ = 0;  // the length the edit holds
};
// Sets the edit's text as it is, past its filter.
void SetFilteredText(QLineEdit* Edit, const std::string& Text);

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    // Loads every control; the window frees itself when closed.
    TfrmOptions(TOptionsHost& Host, QWidget* Owner);

    // Shows the window on the "Display" tab when PageName is "Display"
    // (compared exactly), else on "Identity".
    void ShowPage(const std::string& PageName);

    // What the controls hold, and filling them.
    TOptionsValues Values() const;
    void SetValues(const TOptionsValues& Values);

    QTabWidget* PageControl;
    QLineEdit* txtID;
    QLineEdit* txtKeyStrength;
    QLineEdit* txtFullName;
    QLineEdit* txtEmailAddress;
    QPlainTextEdit* txtPersona;
    QCheckBox* chkValidateFriends;
    QCheckBox* chkPublishID;
    QLineEdit* txtVQuestion;
    QLineEdit* txtVAnswer;
    TColourSwatch* FriendsBGColor;
    QCheckBox* chkStayOnTop;
    QCheckBox* chkIconified;
    QCheckBox* chkShowTips;
    QCheckBox* chkFriendTips;
    QPlainTextEdit* memoFont;
    QPushButton* btnFont;
    QPushButton* btnBGColor;
    QCheckBox* chkIncludeReply;
    QCheckBox* chkSign;
    QCheckBox* chkUseSound;
    QCheckBox* chkUsePopups;
    QCheckBox* chkUseInfoPopups;
    QCheckBox* chkSpeak;
    QComboBox* cboVoices;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void ShowSample();
    void SpeakClicked();
    void OKClicked();

    TOptionsHost& host_;
    bool speech_ = false;
    // Shown only, and the sample's font and background.
    std::string id_, keyStrength_;
    TMessageFont font_;
    int32_t sampleBG_ = 0;
    int32_t personaShown_ = 0;  // the persona's length before the last edit
};

// The main window's options command: asks for the passphrase again, then
// opens the window on PageName. Nil when the prompt was cancelled, or when
// the passphrase was wrong, which is shown as a warning.
TfrmOptions* ShowOptions(TOptionsHost& Host, QWidget* Owner, const std::string& PageName);

// The swatch of a colour; a click lets the user pick another.
class TColourSwatch : public QWidget {
    Q_OBJECT
public:
    explicit TColourSwatch(QWidget* Parent);
    void SetColour(int32_t Value);
    int32_t Colour() const { return colour_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    int32_t colour_ = 0;
};
