#pragma once
// What the engine's tests share: a sink that drops events, a progress that
// records its texts, and timings without the cosmetic pauses.
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/Progress.h"

namespace enginetest {

class NoEvents : public IEngineEvents {
public:
    void Post(TEngineEvent&&) noexcept override {}
};

class RecordingProgress : public IProgress {
public:
    void SetMessage(const std::string& Text) override { texts.push_back(Text); }
    std::vector<std::string> texts;
};

inline TClientTimings NoPauses() {
    TClientTimings t;
    t.ProgressPause = {};
    return t;
}

}  // namespace enginetest
