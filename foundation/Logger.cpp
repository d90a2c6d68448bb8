/*
 * Sends log lines to one replaceable sink. WriteLogLine copies the current sink under the lock and
 * calls it outside, so a replaced sink stays alive through its call and may call SetLogSink
 * itself.
 */
#include "foundation/Logger.h"

#include <memory>
#include <mutex>

namespace logger_detail {

std::atomic<bool> SinkAttached{false};

namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TLogSink>& CurrentSink() {
    static std::shared_ptr<const TLogSink> sink;
    return sink;
}

}  // namespace

void Emit(std::string_view Text) {
    WriteLogLine(std::string(Text));
}

void EmitFormatted(std::string_view Format, std::span<const plat::FormatArg> Args) {
    std::string line;
    try {
        // A format that fails is still logged, as the raw format with the error appended.
        line = plat::FormatV(Format, Args);
    } catch (const std::exception& e) {
        line = std::string(Format) + " [" + e.what() + "]";
    }
    WriteLogLine(line);
}

}  // namespace logger_detail

void SetLogSink(TLogSink Sink) {
    std::shared_ptr<const TLogSink> next;
    // An empty function clears the sink; the copy is built before the lock is taken.
    if (Sink) next = std::make_shared<const TLogSink>(std::move(Sink));
    std::lock_guard lock(logger_detail::SinkLock());
    logger_detail::CurrentSink() = std::move(next);
    logger_detail::SinkAttached.store(logger_detail::CurrentSink() != nullptr, std::memory_order_relaxed);
}

void WriteLogLine(const std::string& Line) {
    std::shared_ptr<const TLogSink> sink;
    {
        std::lock_guard lock(logger_detail::SinkLock());
        sink = logger_detail::CurrentSink();
    }
    if (!sink) return;
    try {
        (*sink)(Line);
    } catch (...) {
        // A failing sink must not disturb the caller, which may be a network loop.
    }
}
