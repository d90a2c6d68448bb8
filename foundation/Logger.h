#pragma once
// The logging facade. The framework reports its steps here (every packet sent
// and received among them), so with no sink attached a call costs one relaxed
// atomic load and nothing is formatted. A sink is attached by whoever wants
// the lines (the debug window); it may be called from any thread at once.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Format.h"

using TLogSink = std::function<void(const std::string& Line)>;

// Attaches the sink that receives every line; an empty function detaches it.
// A call already under way may still reach the previous sink.
void SetLogSink(TLogSink Sink);

namespace logger_detail {
extern std::atomic<bool> SinkAttached;
void Emit(std::string_view Text);
void EmitFormatted(std::string_view Format, std::span<const plat::FormatArg> Args);
}  // namespace logger_detail

inline bool LogActive() {
    return logger_detail::SinkAttached.load(std::memory_order_relaxed);
}

// Hands the line to the sink; does nothing when none is attached.
void WriteLogLine(const std::string& Line);

inline void Log(std::string_view Text) {
    if (LogActive()) logger_detail::Emit(Text);
}

// Formats as plat::Format does, then hands the text to the sink. A format
// that does not fit its arguments logs the format itself with the error: a
// log call never raises.
template <class... Args>
inline void LogFmt(std::string_view Format, const Args&... args) {
    if (!LogActive()) return;
    const std::array<plat::FormatArg, sizeof...(Args)> list{plat::FormatArg(args)...};
    logger_detail::EmitFormatted(Format, list);
}
