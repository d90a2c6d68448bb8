#pragma once
// The engine's events as Qt events: each one is posted to the main window
// and handled there on the user-interface thread, in the order posted. The
// Qt event owns the engine event and everything it carries, so an event that
// is never handled (the program ends first) still frees what it holds.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <atomic>

#include "client/EngineEvents.h"

class TEngineQEvent : public QEvent {
public:
    explicit TEngineQEvent(TEngineEvent&& Event);
    static QEvent::Type EventType();

    TEngineEvent Event;
};

class TQtEngineEvents final : public IEngineEvents {
public:
    // Receiver lives on the user-interface thread and outlives every engine
    // thread that may post; until it is set, events are dropped.
    void SetReceiver(QObject* Receiver) { receiver_ = Receiver; }
    void Post(TEngineEvent&& Event) noexcept override;

private:
    std::atomic<QObject*> receiver_{nullptr};
};

// Lives while work behind the progress window uses the engine's objects (the
// stores, options, identity, friends) off the interface thread. That window's
// loop goes on running timers, posted events and what the desktop's bus
// brings (the tray's menu), so meanwhile the main window keeps what would
// reach those objects (the engine's events, its menus' commands, the status
// timer's tick, the end of the session, its closing) and handles it, in
// order, once the last hold has gone. Interface thread only.
class TEngineEventHold {
public:
    TEngineEventHold() { ++count_; }
    ~TEngineEventHold();
    TEngineEventHold(const TEngineEventHold&) = delete;
    TEngineEventHold& operator=(const TEngineEventHold&) = delete;

    static bool Active() { return count_ > 0; }
    // Receiver gets an event of ReleasedType when the last hold has gone, and
    // when the last TLongWorkRunning has.
    static void SetReceiver(QObject* Receiver) { receiver_ = Receiver; }
    static QEvent::Type ReleasedType();

private:
    friend class TLongWorkRunning;
    static void TellReceiver();

    static inline int count_ = 0;
    static inline QPointer<QObject> receiver_;
};

// Lives while work behind the progress window runs off the interface thread,
// held or not. What started the work goes on once it is done, with what the
// end of the program would free: the end waits for it as it waits for a
// hold. Interface thread only.
class TLongWorkRunning {
public:
    TLongWorkRunning() { ++count_; }
    ~TLongWorkRunning();
    TLongWorkRunning(const TLongWorkRunning&) = delete;
    TLongWorkRunning& operator=(const TLongWorkRunning&) = delete;

    static bool Active() { return count_ > 0; }

private:
    static inline int count_ = 0;
};
