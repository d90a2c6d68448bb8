#pragma once
// The message window: composes a new letter or a reply, reads a stored
// letter, or (never shown) sends a letter another window built. It shows what
// its TMessageWindow holds and hands the user's actions to it; the rich text
// itself lives in the window's text box until it is sent.
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/letters/MessageWindow.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QStatusBar;
class QTextCharFormat;
class QToolBar;
class QToolButton;
class TDispatchIdx;
class TFileDropper;
class THourglass;
class TRichEdit;
class TfrmProgress;

// The signature panel of a letter window, filling the rest of its status bar.
QLabel* NewSignaturePanel(QStatusBar* Bar, int MinimumWidth);
// Shows the signature state in a status panel in its colour.
void ShowSignaturePanel(QLabel* Panel, const TSignatureView& View);

class TfrmMessage : public QWidget, private ISendView {
    Q_OBJECT
public:
    // The letter windows open themselves and free themselves when closed.
    static TfrmMessage* CreateNew(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients,
                                  const std::vector<std::string>& Files = {});
    static TfrmMessage* CreateRead(QWidget* Owner, TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter);
    // Loads the entry's letter from the message store; raises when it does not load.
    static TfrmMessage* CreateRead(QWidget* Owner, TLetterHost& Host, const TDispatchIdx& Entry);
    static TfrmMessage* CreateReply(QWidget* Owner, TLetterHost& Host, const TDispatchStore& Letter);
    // Sends a letter with these files and an empty text without showing a
    // window; true when it went out.
    static bool CreateAndSend(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients,
                              const std::vector<std::string>& Files, bool EncryptOwnCopies);

    TfrmMessage(QWidget* Owner, TLetterHost& Host, TMessageMode Mode);
    ~TfrmMessage() override;

    TMessageWindow& Window() { return window_; }
    // Send, Ctrl+S and the pop-up's Send; true when the letter went out (the
    // window then closes).
    bool Send();
    // Shows what the window holds after the constructor's set-up.
    void Refresh();

    // The main toolbar.
    QToolBar* tbMain;
    QToolButton* btnSend;
    QToolButton* btnAttach;
    QToolButton* btnReply;
    QToolButton* btnSign;
    QToolButton* btnClose;
    // The formatting toolbar.
    QToolBar* tbFonts;
    QComboBox* cboFontName;
    QComboBox* cboFontSize;
    QToolButton* btnFontColor;
    QToolButton* btnBGColor;
    QToolButton* btnStyleBold;
    QToolButton* btnStyleItalic;
    QToolButton* btnStyleUnderline;
    QToolButton* btnStyleStrikeout;
    QToolButton* btnAlignLeft;
    QToolButton* btnAlignMiddle;
    QToolButton* btnAlignRight;
    // The fields.
    QLabel* lblFrom;
    QLineEdit* txtFrom;
    QToolButton* btnFromActions;
    QLabel* lblTo;
    QLineEdit* txtTo;
    QToolButton* btnSelectTo;
    QLabel* lblDate;
    QLineEdit* txtDate;
    TRichEdit* txtMessage;
    QListWidget* lstAttachments;
    QStatusBar* statusBar;
    QLabel* pnlStatus;     // panel 0
    QLabel* pnlSignature;  // panel 1
    // The pop-up menus.
    QMenu* mnuMessage;
    QAction* mnuSend;
    QAction* mnuReply;
    QAction* mnuClose;
    QMenu* mnuAttachments;
    QAction* mnuAttach;
    QAction* mnuDelete;
    QAction* mnuProperties;
    QAction* mnuSave;
    QAction* mnuOpen;
    QMenu* mnuFromActions;
    QAction* mnuIgnore;
    QAction* mnuRequestFriendship;
    QAction* mnuRequestChat;
    QAction* mnuVoiceMessage;

    // The formatting controls' commands, as their clicks give them.
    void ApplyFontName(const QString& Name);
    void ApplyFontSize(const QString& Size);
    void ApplyStyle();
    void ApplyAlignment(Qt::Alignment Alignment);
    void PickFontColor();
    void PickBackground();
    // The controls follow the format at the cursor.
    void FollowSelection();

    // The attachment list's commands on its selected entries.
    void AttachFiles();
    void DeleteSelected();
    void ShowProperties();
    void SaveSelected();
    void OpenSelected();
    void SelectRecipients();
    void ReplyToLetter();

private:
    // ISendView
    std::unique_ptr<TRichMessage> TakeBody() override;
    void BeginSend(const std::string& Status, const std::string& Progress) override;
    void Progress(const std::string& Text) override;
    void RunWork(const std::function<void()>& Work) override;
    void EndSend(const std::string& Status) override;

    void BuildToolbars();
    void BuildFields();
    void BuildMenus();
    void ApplyMode();
    // The text takes the options' font, colour and style for what is typed
    // next; with Background, the text's background too.
    void TakeOptionsFont(bool Background);
    void RefreshAttachments();
    std::vector<std::string> SelectedPaths() const;
    void SetButtonColour(QToolButton* Button, const QColor& Colour);
    void Dropped(const std::vector<std::string>& Files);

    TMessageWindow window_;
    TFileDropper* textDropper_ = nullptr;
    TFileDropper* listDropper_ = nullptr;
    TfrmProgress* progress_ = nullptr;
    std::unique_ptr<THourglass> hourglass_;
};
