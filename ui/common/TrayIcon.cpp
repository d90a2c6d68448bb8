/*
 * Drives the tray icon through an ITrayBackend. TTrayIcon keeps the icon, hint, menu and enabled
 * state itself and pushes them to the backend. It installs callbacks on the backend and turns the
 * backend's activation reasons into its own OnClick, OnDblClick and OnPopupMenu callbacks. The
 * system backend forwards QSystemTrayIcon's signals to those callbacks, and TTrayIcon clears them
 * when it is destroyed.
 */
#include "ui/common/TrayIcon.h"

#include <QMenu>
#include <QTextDocument>

#include "ui/common/GUIUtilities.h"

namespace {

class TSystemTrayBackend final : public ITrayBackend {
public:
    TSystemTrayBackend() {
        // Each callback is checked for null, since the icon clears them before the backend is
        // destroyed.
        QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
            if (OnActivated) OnActivated(Reason);
        });
        QObject::connect(&icon_, &QSystemTrayIcon::messageClicked, [this] {
            if (OnMessageClicked) OnMessageClicked();
        });
    }
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetIcon(const QIcon& Icon) override { icon_.setIcon(Icon); }
    void SetToolTip(const QString& Text) override { icon_.setToolTip(Text); }
    void SetContextMenu(QMenu* Menu) override { icon_.setContextMenu(Menu); }
    void Show() override { icon_.show(); }
    void Hide() override { icon_.hide(); }
    void ShowMessage(const QString& Title, const QString& Text) override {
        // The notice asks to stay for 15000 ms; how long it shows is left to the desktop.
        icon_.showMessage(Title, Text, QSystemTrayIcon::Information, 15000);
    }

private:
    QSystemTrayIcon icon_;
};

// The first Length characters, never splitting a character in two.
QString Cut(const QString& Text, int32_t Length) {
    if (Text.size() <= Length) return Text;
    int end = Length;
    // If the last character kept would be the high half of a surrogate pair, the cut ends before
    // it. With a length of 63 and a pair at 62 and 63, 62 characters are kept.
    if (Text.at(end - 1).isHighSurrogate()) --end;
    return Text.left(end);
}

}  // namespace

std::unique_ptr<ITrayBackend> NewSystemTrayBackend() {
    return std::make_unique<TSystemTrayBackend>();
}

TTrayIcon::TTrayIcon(QObject* Owner, std::unique_ptr<ITrayBackend> Backend)
    : QObject(Owner), backend_(std::move(Backend)) {
    setObjectName("taskBarIcon");
    backend_->OnActivated = [this](QSystemTrayIcon::ActivationReason Reason) { Activated(Reason); };
    backend_->OnMessageClicked = [this] {
        // A click on a notice is ignored while the icon is disabled, like clicks on the icon.
        if (enabled_ && messageClicked_) messageClicked_();
    };
}

TTrayIcon::~TTrayIcon() {
    if (visible_) backend_->Hide();
    // Cleared so that a signal arriving after this body cannot call into a half-destroyed icon.
    backend_->OnActivated = nullptr;
    backend_->OnMessageClicked = nullptr;
}

void TTrayIcon::ShowIcon() {
    // The current icon and hint are pushed again before the icon is shown.
    backend_->SetIcon(icon_);
    backend_->SetToolTip(PlainToolTip(hint_));
    backend_->Show();
    visible_ = true;
    if (OnShow) OnShow();
}

void TTrayIcon::HideIcon() {
    backend_->Hide();
    visible_ = false;
    // OnHide runs on every call, even when the icon was already hidden.
    if (OnHide) OnHide();
}

void TTrayIcon::SetVisible(bool Visible) {
    if (Visible) {
        ShowIcon();
    } else {
        HideIcon();
    }
}

void TTrayIcon::SetIcon(const QIcon& Icon) {
    icon_ = Icon;
    backend_->SetIcon(icon_);
}

void TTrayIcon::SetImageList(std::vector<QIcon> Images) {
    images_ = std::move(Images);
    UpdateFromImageList();
}

void TTrayIcon::SetImageIndex(int32_t Index) {
    imageIndex_ = Index;
    UpdateFromImageList();
}

void TTrayIcon::UpdateFromImageList() {
    // An index outside the list, such as the initial 0 with an empty list, leaves the icon as it
    // is.
    if (imageIndex_ >= 0 && static_cast<size_t>(imageIndex_) < images_.size())
        SetIcon(images_[static_cast<size_t>(imageIndex_)]);
}

void TTrayIcon::SetHint(const std::string& Hint) {
    const QString cut = Cut(QString::fromStdString(Hint), kTrayHintLength);
    // The stored hint is the cut one, so Hint() returns what the tray shows.
    hint_ = cut.toStdString();
    backend_->SetToolTip(PlainToolTip(hint_));
}

void TTrayIcon::ShowMessage(const std::string& Title, const std::string& Text, std::function<void()> OnClicked) {
    // Each notice replaces the callback, so a click on an older notice runs the newest one.
    messageClicked_ = std::move(OnClicked);
    // Some desktops read the notice as markup: text that looks like some is
    // escaped so it shows as it is.
    const QString text = DisplayText(Text);
    backend_->ShowMessage(QString::fromStdString(Title), Qt::mightBeRichText(text) ? text.toHtmlEscaped() : text);
}

void TTrayIcon::SetPopupMenu(QMenu* Menu) {
    // The menu is held through a QPointer, so once the menu is destroyed PopupMenu() returns null.
    popupMenu_ = Menu;
    backend_->SetContextMenu(Menu);
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason Reason) {
    if (!enabled_) return;
    switch (Reason) {
    case QSystemTrayIcon::Trigger:
        if (OnClick) OnClick();
        break;
    case QSystemTrayIcon::DoubleClick:
        if (OnDblClick) OnDblClick();
        break;
    case QSystemTrayIcon::Context:
        // The desktop opens the menu itself.
        if (popupMenu_ && OnPopupMenu) OnPopupMenu();
        break;
    // Other activation reasons, such as a middle click, are ignored.
    default:
        break;
    }
}
