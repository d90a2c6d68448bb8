#pragma once
// What a long engine operation (key generation, account creation, the network
// tests) tells its user while it runs. The user interface shows it in a progress
// window; the operation may run on a thread of its own, so SetMessage may be
// called from any thread and must not wait for the user-interface thread.
#include <functional>
#include <string>

class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void SetMessage(const std::string& Text) = 0;
};

// For callers that show nothing.
class TNoProgress final : public IProgress {
public:
    void SetMessage(const std::string&) override {}
};

// Runs Work off the calling thread and returns once it is done; what Work
// raises is raised. The user interface runs it behind its progress window.
using TRunLong = std::function<void(const std::function<void()>& Work)>;
