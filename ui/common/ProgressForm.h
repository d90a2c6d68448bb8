#pragma once
// The progress window: a one-line status shown while a long operation runs
// (key generation, account creation, the network tests, sending a letter).
// Its user creates it, shows it, sets messages and releases it; it does not
// free itself. While it is shown the rest of the program takes no input.
//
// Run moves the long work itself off the user-interface thread, so the window
// stays painted and timers and engine events go on meanwhile.
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "client/Progress.h"

class QLabel;

class TfrmProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget* Owner);
    ~TfrmProgress() override;

    // Shows the text and repaints at once. User-interface thread.
    void SetMessage(const std::string& Text);
    // Shows the text soon, and the window with it when it is hidden; any
    // thread (the work inside Run among them).
    void PostMessage(const std::string& Text);

    // Runs Work on a thread of its own and returns its result; what it raises
    // is raised here. Meanwhile this thread keeps the windows painted; while
    // the window is modal (as it is made), what the user types or clicks
    // waits until the work is done, as it would if this thread did the work.
    // The end of the program waits for it too (TLongWorkRunning). Work must
    // not touch widgets (PostMessage is for that).
    template <class F>
    std::invoke_result_t<F&> Run(F&& Work) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            RunWork(std::function<void()>([&Work] { Work(); }));
        } else {
            std::optional<R> result;
            RunWork(std::function<void()>([&] { result.emplace(Work()); }));
            return std::move(*result);
        }
    }
    bool Running() const { return running_; }
    // The end of the program found this window on top: OnCancel asks the work
    // under way to stop, where its owner can; unset, the work is waited for.
    void Cancel();
    std::function<void()> OnCancel;

    QLabel* imgPicture;
    QLabel* lblMessage;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void RunWork(std::function<void()> Work);

    bool running_ = false;
};

// What an engine operation reports, from any thread, shown in Form: work that
// reports nothing shows no window.
class TProgressReport final : public IProgress {
public:
    explicit TProgressReport(TfrmProgress& Form) : form_(Form) {}
    void SetMessage(const std::string& Text) override { form_.PostMessage(Text); }

private:
    TfrmProgress& form_;
};
