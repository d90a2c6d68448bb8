#pragma once
// Collects the lines of the logging facade, from every thread, while it lives;
// the sink is detached again when it goes.
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

class LogCapture {
public:
    LogCapture() {
        SetLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
