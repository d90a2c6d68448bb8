#pragma once
// What a test router's workers received, for the test thread to wait on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/SecureCmd.h"

// A copy of one handled command, kept after the command itself is gone, with the envelope fields
// filled only for TSecureCmd.
struct TReceived {
    TCommandCode Code = 0;
    TGUID GUID{};
    TEnvelopeKind Kind = TEnvelopeKind::ekClear;
    bool Secure = false;
    std::string KeyID;
    std::vector<uint8_t> Body;  // the command's bytes
    std::string PeerHost;
    std::string PeerPort;

    static TReceived Of(TCommand& cmd) {
        TReceived r;
        r.Code = cmd.Code;
        r.GUID = cmd.GUID;
        // The qualified call skips virtual dispatch, so Body is always the plain command bytes,
        // even when a TSecureCmd overrides GetBuffer.
        r.Body = cmd.TCommand::GetBuffer();
        r.PeerHost = cmd.PeerHost;
        r.PeerPort = cmd.PeerPort;
        // Secure, Kind and KeyID are set only when the command's dynamic type is TSecureCmd;
        // otherwise they keep their defaults.
        if (auto* s = dynamic_cast<TSecureCmd*>(&cmd)) {
            r.Secure = true;
            r.Kind = s->Kind;
            r.KeyID = s->KeyID;
        }
        return r;
    }
};

class TInbox {
public:
    void Put(TReceived r) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            items_.push_back(std::move(r));
        }
        // Waiters are notified after the lock is released, so a woken thread can take the lock at
        // once.
        cv_.notify_all();
    }

    // The first item that matches, once it is there; nothing after the time-out.
    std::optional<TReceived> WaitFor(const std::function<bool(const TReceived&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(lock_);
        std::optional<TReceived> found;
        // The predicate scans every item, including those that arrived before the call, and keeps
        // the first match in arrival order; with a zero timeout it checks once and returns at
        // once.
        cv_.wait_for(hold, timeout, [&] {
            for (const auto& r : items_)
                if (match(r)) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::optional<TReceived> WaitForCode(TCommandCode code) {
        return WaitFor([code](const TReceived& r) { return r.Code == code; });
    }

    // Returns a copy taken under the lock, so the caller can read it while workers keep adding.
    std::vector<TReceived> Items() {
        std::lock_guard<std::mutex> hold(lock_);
        return items_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<TReceived> items_;
};
