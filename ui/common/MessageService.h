#pragma once
// The message service: every error, warning and information the program shows
// goes through it. Messages are queued and shown one at a time in a single
// message window that the user steps through with Next; a text that is already
// waiting is counted instead of queued again. Any thread may post; the window
// lives on the user-interface thread. Questions with OK and Cancel get a modal
// window of their own and leave the queue alone.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/EngineEvents.h"
#include "ui/common/strings.h"

class QWidget;

// Message-box style bits. The kind is Flags & 0x78.
constexpr uint32_t mbOKCancel = 0x01;
constexpr uint32_t mbError = 0x10;
constexpr uint32_t mbWarning = 0x30;
constexpr uint32_t mbInformation = 0x40;
constexpr uint32_t mbKindMask = 0x78;
// What MessageBoxModal answers.
constexpr int32_t mrOK = 1;
constexpr int32_t mrCancel = 2;

// How a message's text is to be read: exactly as it is, or in the light
// markup of SetRichText (the program's own texts only; outside text with a
// backslash would lose characters).
enum class TTextFormat : uint8_t { Plain, Markup };

struct TErrorDescriptor {
    std::string Text;
    std::string Caption;  // the message's title line
    uint32_t Flags = mbInformation;
    int32_t Count = 1;  // how often the same text was queued
    TTextFormat Format = TTextFormat::Plain;
};

enum class TMessageKind : uint8_t { Error, Warning, Information };
TMessageKind MessageKind(uint32_t Flags);

// What the message window shows, worked out here and painted by TfrmErrorMsg.
struct TErrorMsgView {
    TMessageKind Kind = TMessageKind::Information;
    std::string WindowCaption;  // "Error", "Warning" or "Information"
    std::string Title;
    std::string Text;
    TTextFormat Format = TTextFormat::Plain;
    std::string RepeatText;  // empty unless the text was queued more than once
    bool Modal = false;
    bool OKVisible = false;
    bool CancelVisible = false;
    bool NextVisible = false;
    bool NextEnabled = false;
    bool CloseVisible = false;
};
TErrorMsgView ModalMessageView(const TErrorDescriptor& Message);
// The queue window showing Head with Queued messages waiting, Head included.
TErrorMsgView QueuedMessageView(const TErrorDescriptor& Head, int32_t Queued);

// The process-wide first-in first-out queue; every operation takes its lock.
class TMessageQueue {
public:
    // A waiting message with the same text (case counts) is counted up and
    // keeps its caption; otherwise Message goes to the end.
    void Add(TErrorDescriptor Message);
    std::optional<TErrorDescriptor> Head() const;
    int32_t Count() const;
    // Drops the head; false when nothing is left behind it.
    bool RemoveHead();
    void Clear();
    std::vector<TErrorDescriptor> Items() const;

private:
    mutable std::mutex mutex_;
    std::deque<TErrorDescriptor> items_;
};

// The queue window as the service sees it.
class IMessageWindow {
public:
    virtual ~IMessageWindow() = default;
    virtual void Present(const TErrorMsgView& View) = 0;
    // Closes and frees the window; it reports WindowClosed on the way.
    virtual void Dismiss() = 0;
};

class TMessageService {
public:
    // Makes the queue window; the default makes a TfrmErrorMsg.
    using TWindowFactory = std::function<IMessageWindow*(TMessageService& Service, QWidget* Owner)>;
    // Shows one modal message and returns mrOK or mrCancel; the default runs a
    // modal TfrmErrorMsg. Tests answer here instead.
    using TModalRunner = std::function<int32_t(const TErrorDescriptor& Message)>;

    TMessageService();
    ~TMessageService();
    TMessageService(const TMessageService&) = delete;
    TMessageService& operator=(const TMessageService&) = delete;

    // Queues the message and shows the queue. Meant for the user-interface
    // thread; from any other thread it is posted instead.
    void Show(TErrorDescriptor Message);
    // Queues the message and asks the user-interface thread to show the queue.
    // Any thread.
    void Post(TErrorDescriptor Message);
    // When anything is queued: makes the queue window if there is none and
    // shows the queue's head in it.
    void ShowPendingMessages();
    // Shows one message in a modal window of its own; mrOK when OK was pressed,
    // mrCancel for Cancel or any other way of closing. The queue is untouched.
    // Once the program's end has begun it answers mrCancel unshown.
    int32_t MessageBoxModal(TErrorDescriptor Message);

    // The queue window's buttons and its closing.
    void Next();
    void CloseQueue();
    void WindowClosed(IMessageWindow* Window);

    bool WindowOpen() const { return window_ != nullptr; }
    TMessageQueue& Queue() { return queue_; }
    // The window that owns the queue window and the modal ones (the main window).
    void SetOwner(QWidget* Owner);
    void SetWindowFactory(TWindowFactory Factory);
    void SetModalRunner(TModalRunner Runner);
    // Closes the queue window and empties the queue.
    void Reset();

private:
    void Present();

    TMessageQueue queue_;
    IMessageWindow* window_ = nullptr;
    QWidget* owner_ = nullptr;
    TWindowFactory factory_;
    TModalRunner modalRunner_;
    std::atomic<bool> notifyPending_{false};
};

// The program's one service.
TMessageService& MessageService();

// Queued messages with the flags 0x10, 0x30 and 0x40, shown at once; for the
// user-interface thread (other threads are posted).
void ShowError(std::string_view Text, std::string_view Caption, TTextFormat Format = TTextFormat::Plain);
void ShowWarning(std::string_view Text, std::string_view Caption, TTextFormat Format = TTextFormat::Plain);
void ShowInformation(std::string_view Text, std::string_view Caption,
                     TTextFormat Format = TTextFormat::Plain);
// An entry of the message table, its markup taken from the table.
void ShowError(TMsg Text, std::string_view Caption);
// A status the server answered with, as an error; nothing for one without a
// text (see StatusText).
void ShowStatusError(int32_t Status);
void ShowWarning(TMsg Text, std::string_view Caption);
void ShowInformation(TMsg Text, std::string_view Caption);
// Runs a command of the user's or the engine's; what it raises is shown, not
// passed on (nothing may cross the event loop).
void Guarded(const std::function<void()>& Command);
// Queued from any thread; the user-interface thread shows them.
void PostError(std::string_view Text, std::string_view Caption);
void PostMessageDescriptor(std::string_view Text, std::string_view Caption, uint32_t Flags);
void ShowPendingMessages();
// The error an engine thread posted; for the user-interface thread.
void ShowEngineError(const ev::ErrorPosted& Error);
int32_t MessageBoxModal(std::string_view Text, std::string_view Caption, uint32_t Flags,
                        TTextFormat Format = TTextFormat::Plain);
int32_t MessageBoxModal(TMsg Text, std::string_view Caption, uint32_t Flags);
