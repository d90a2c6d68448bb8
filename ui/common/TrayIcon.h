#pragma once
// The notification-area (tray) icon of the main window: its picture, its hint,
// its menu and its clicks. The desktop's tray is reached through a backend, so
// the icon's behaviour is the same with a real tray, with none, and in tests.
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The hint's longest length, in characters.
constexpr int32_t kTrayHintLength = 63;

class ITrayBackend {
public:
    virtual ~ITrayBackend() = default;
    // Whether the desktop has a tray to show the icon in.
    virtual bool IsAvailable() const = 0;
    virtual void SetIcon(const QIcon& Icon) = 0;
    virtual void SetToolTip(const QString& Text) = 0;
    virtual void SetContextMenu(QMenu* Menu) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // A short notice beside the icon, its text as the desktop is to read it
    // (the icon escapes what could pass for markup).
    virtual void ShowMessage(const QString& Title, const QString& Text) = 0;
    // The user clicked the icon.
    std::function<void(QSystemTrayIcon::ActivationReason Reason)> OnActivated;
    // The user clicked the notice.
    std::function<void()> OnMessageClicked;
};
// The desktop's tray, through QSystemTrayIcon.
std::unique_ptr<ITrayBackend> NewSystemTrayBackend();

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* Owner, std::unique_ptr<ITrayBackend> Backend = NewSystemTrayBackend());
    // Takes the icon out of the tray.
    ~TTrayIcon() override;

    // Puts the icon into the tray (OnShow) or takes it out (OnHide).
    void ShowIcon();
    void HideIcon();
    void SetVisible(bool Visible);
    bool Visible() const { return visible_; }
    // A disabled icon ignores the user's clicks.
    void SetEnabled(bool Enabled) { enabled_ = Enabled; }
    bool Enabled() const { return enabled_; }
    // Whether there is a tray at all; without one the program must stay
    // reachable through its windows.
    bool Available() const { return backend_->IsAvailable(); }

    void SetIcon(const QIcon& Icon);
    const QIcon& Icon() const { return icon_; }
    // The icon is taken from the list at ImageIndex whenever either changes;
    // an index outside the list leaves the icon as it is.
    void SetImageList(std::vector<QIcon> Images);
    void SetImageIndex(int32_t Index);
    int32_t ImageIndex() const { return imageIndex_; }
    // Cut to its first kTrayHintLength characters.
    void SetHint(const std::string& Hint);
    const std::string& Hint() const { return hint_; }
    // A notice beside the icon (Text as plain text); OnClicked runs when the
    // user clicks it, as long as no later notice replaced it.
    void ShowMessage(const std::string& Title, const std::string& Text, std::function<void()> OnClicked);
    // The menu opened by the icon's context click; forgotten when destroyed.
    void SetPopupMenu(QMenu* Menu);
    QMenu* PopupMenu() const { return popupMenu_; }

    std::function<void()> OnShow;
    std::function<void()> OnHide;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void()> OnPopupMenu;

private:
    void Activated(QSystemTrayIcon::ActivationReason Reason);
    void UpdateFromImageList();

    std::unique_ptr<ITrayBackend> backend_;
    QIcon icon_;
    std::vector<QIcon> images_;
    int32_t imageIndex_ = 0;
    std::string hint_;
    QPointer<QMenu> popupMenu_;
    std::function<void()> messageClicked_;
    bool visible_ = false;
    bool enabled_ = true;
};
