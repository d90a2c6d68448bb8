/*
 * Routes every message the program shows. Descriptors from the free functions go to the one
 * service, which queues them in a locked first-in first-out queue that counts repeated texts
 * instead of queueing them again. On the user-interface thread Show presents the queue at once;
 * from other threads Post queues the message and sends one queued call, however many messages
 * arrive first. The queue window is made on first need, through a replaceable factory, and shows
 * the head; Next and CloseQueue step through or empty the queue. Modal questions bypass the queue.
 */
#include "ui/common/MessageService.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <exception>

#include "foundation/Logger.h"
#include "messaging/Errors.h"
#include "ui/common/ErrorMsgForm.h"
#include "ui/common/ProgramEnd.h"

// Only the bits under 0x78 count. 0x10 is Error, 0x30 Warning and 0x40 Information; anything else,
// such as 0 or 0x20, falls to Information.
TMessageKind MessageKind(uint32_t Flags) {
    switch (Flags & mbKindMask) {
    case mbError:
        return TMessageKind::Error;
    case mbWarning:
        return TMessageKind::Warning;
    default:
        return TMessageKind::Information;
    }
}

namespace {

TErrorMsgView BaseView(const TErrorDescriptor& Message) {
    TErrorMsgView view;
    view.Kind = MessageKind(Message.Flags);
    switch (view.Kind) {
    case TMessageKind::Error:
        view.WindowCaption = "Error";
        break;
    case TMessageKind::Warning:
        view.WindowCaption = "Warning";
        break;
    case TMessageKind::Information:
        view.WindowCaption = "Information";
        break;
    }
    view.Title = Message.Caption;
    view.Text = Message.Text;
    view.Format = Message.Format;
    return view;
}

bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // False also when no application exists yet. Show then posts, and Post only queues.
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

TErrorMsgView ModalMessageView(const TErrorDescriptor& Message) {
    TErrorMsgView view = BaseView(Message);
    view.Modal = true;
    view.OKVisible = true;
    // Cancel appears only with the mbOKCancel bit; without it the window has OK alone.
    view.CancelVisible = (Message.Flags & mbOKCancel) != 0;
    return view;
}

TErrorMsgView QueuedMessageView(const TErrorDescriptor& Head, int32_t Queued) {
    TErrorMsgView view = BaseView(Head);
    view.NextVisible = true;
    // Next is enabled only while something waits behind the head. RepeatText is set only when the
    // head's text arrived more than once.
    view.NextEnabled = Queued > 1;
    view.CloseVisible = true;
    if (Head.Count > 1) view.RepeatText = FormatMsg(TMsg::sMessageRepeated, Head.Count);
    return view;
}

// ---- TMessageQueue

void TMessageQueue::Add(TErrorDescriptor Message) {
    std::lock_guard lock(mutex_);
    // Matching is on the text alone and is exact. The earlier message keeps its place in the
    // queue, its caption, its flags and its format.
    const auto same = std::find_if(items_.begin(), items_.end(),
                                   [&](const TErrorDescriptor& d) { return d.Text == Message.Text; });
    if (same != items_.end()) {
        ++same->Count;
        return;
    }
    // Count is reset to 1, whatever the caller put in.
    Message.Count = 1;
    items_.push_back(std::move(Message));
}

std::optional<TErrorDescriptor> TMessageQueue::Head() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    // A copy is returned, so the caller still holds it after the lock is released.
    return items_.front();
}

int32_t TMessageQueue::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(items_.size());
}

bool TMessageQueue::RemoveHead() {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) items_.pop_front();
    // On an empty queue nothing is popped and the answer is false.
    return !items_.empty();
}

void TMessageQueue::Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

std::vector<TErrorDescriptor> TMessageQueue::Items() const {
    std::lock_guard lock(mutex_);
    return {items_.begin(), items_.end()};
}

// ---- TMessageService

TMessageService::TMessageService() = default;

TMessageService::~TMessageService() {
    // The window, if any, belongs to Qt by now; it must not call back.
    window_ = nullptr;
}

void TMessageService::Show(TErrorDescriptor Message) {
    if (!OnUiThread()) {
        Post(std::move(Message));
        return;
    }
    queue_.Add(std::move(Message));
    ShowPendingMessages();
}

void TMessageService::Post(TErrorDescriptor Message) {
    queue_.Add(std::move(Message));
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // One request to show is enough however many messages arrive before it runs.
    if (notifyPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        app,
        [this] {
            notifyPending_.store(false);
            ShowPendingMessages();
        },
        Qt::QueuedConnection);
}

void TMessageService::ShowPendingMessages() {
    if (!OnUiThread()) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [this] { ShowPendingMessages(); }, Qt::QueuedConnection);
        return;
    }
    if (queue_.Count() == 0) return;
    // The window is made once and reused until WindowClosed or Reset clears window_.
    if (!window_) window_ = factory_ ? factory_(*this, owner_) : NewErrorMsgWindow(*this, owner_);
    Present();
}

void TMessageService::Present() {
    const std::optional<TErrorDescriptor> head = queue_.Head();
    if (!window_ || !head) return;
    window_->Present(QueuedMessageView(*head, queue_.Count()));
}

int32_t TMessageService::MessageBoxModal(TErrorDescriptor Message) {
    // Once the program ends nobody answers: a question left waiting would keep
    // the end from happening.
    if (ProgramEnding()) {
        LogFmt("Not asked, the program is ending: %s", Message.Text);
        return mrCancel;
    }
    const int32_t result = modalRunner_ ? modalRunner_(Message) : RunModalErrorMsg(ModalMessageView(Message), owner_);
    // Any answer other than mrOK, from either runner, becomes mrCancel.
    return result == mrOK ? mrOK : mrCancel;
}

void TMessageService::Next() {
    // When the head was the last message, Dismiss closes the window, and its WindowClosed report
    // clears window_.
    if (queue_.RemoveHead()) {
        Present();
    } else if (window_) {
        window_->Dismiss();
    }
}

void TMessageService::CloseQueue() {
    queue_.Clear();
    if (window_) window_->Dismiss();
}

void TMessageService::WindowClosed(IMessageWindow* Window) {
    // A report from any other window is ignored, so a stale one cannot clear the current window.
    if (window_ == Window) window_ = nullptr;
}

void TMessageService::SetOwner(QWidget* Owner) {
    owner_ = Owner;
}

void TMessageService::SetWindowFactory(TWindowFactory Factory) {
    factory_ = std::move(Factory);
}

void TMessageService::SetModalRunner(TModalRunner Runner) {
    modalRunner_ = std::move(Runner);
}

void TMessageService::Reset() {
    queue_.Clear();
    if (window_) window_->Dismiss();
    // Cleared here as well, in case Dismiss did not report back.
    window_ = nullptr;
}

TMessageService& MessageService() {
    // Made on first use and kept until the program exits; the queued lambdas capture this object.
    static TMessageService service;
    return service;
}

// ---- The free functions

namespace {

TErrorDescriptor Descriptor(std::string_view Text, std::string_view Caption, uint32_t Flags,
                            TTextFormat Format = TTextFormat::Plain) {
    // Every message starts with a count of 1; TMessageQueue::Add sets it again anyway.
    return TErrorDescriptor{std::string(Text), std::string(Caption), Flags, 1, Format};
}

TTextFormat FormatOf(TMsg Text) {
    // The markup setting comes from the message table, never from the caller.
    return MsgIsMarkup(Text) ? TTextFormat::Markup : TTextFormat::Plain;
}

}  // namespace

void ShowError(std::string_view Text, std::string_view Caption, TTextFormat Format) {
    MessageService().Show(Descriptor(Text, Caption, mbError, Format));
}

void ShowWarning(std::string_view Text, std::string_view Caption, TTextFormat Format) {
    MessageService().Show(Descriptor(Text, Caption, mbWarning, Format));
}

void ShowInformation(std::string_view Text, std::string_view Caption, TTextFormat Format) {
    MessageService().Show(Descriptor(Text, Caption, mbInformation, Format));
}

void ShowError(TMsg Text, std::string_view Caption) {
    ShowError(MsgText(Text), Caption, FormatOf(Text));
}

void ShowStatusError(int32_t Status) {
    // A status with an empty text shows nothing.
    if (const std::string text = StatusText(static_cast<TErrorCode>(Status)); !text.empty())
        ShowError(text, "Error");
}

void ShowWarning(TMsg Text, std::string_view Caption) {
    ShowWarning(MsgText(Text), Caption, FormatOf(Text));
}

void ShowInformation(TMsg Text, std::string_view Caption) {
    ShowInformation(MsgText(Text), Caption, FormatOf(Text));
}

void Guarded(const std::function<void()>& Command) {
    try {
        // Only std::exception is caught here; anything else is not caught in this function.
        Command();
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
    }
}

void PostError(std::string_view Text, std::string_view Caption) {
    MessageService().Post(Descriptor(Text, Caption, mbError));
}

void PostMessageDescriptor(std::string_view Text, std::string_view Caption, uint32_t Flags) {
    MessageService().Post(Descriptor(Text, Caption, Flags));
}

void ShowPendingMessages() {
    MessageService().ShowPendingMessages();
}

void ShowEngineError(const ev::ErrorPosted& Error) {
    MessageService().Show(Descriptor(Error.Text, Error.Caption, Error.Flags));
}

int32_t MessageBoxModal(std::string_view Text, std::string_view Caption, uint32_t Flags, TTextFormat Format) {
    return MessageService().MessageBoxModal(Descriptor(Text, Caption, Flags, Format));
}

int32_t MessageBoxModal(TMsg Text, std::string_view Caption, uint32_t Flags) {
    return MessageBoxModal(MsgText(Text), Caption, Flags, FormatOf(Text));
}
