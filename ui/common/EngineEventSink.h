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

// While one lives, the main window keeps the engine's events it receives and
// handles them, in order, once the last hold has gone. Work that changes the
// stores runs off the interface thread behind the progress window, whose loop
// goes on handling posted events: an event handled meanwhile (a letter
// stored) would change the stores under it. Interface thread only.
class TEngineEventHold {
public:
    TEngineEventHold() { ++count_; }
    ~TEngineEventHold();
    TEngineEventHold(const TEngineEventHold&) = delete;
    TEngineEventHold& operator=(const TEngineEventHold&) = delete;

    static bool Active() { return count_ > 0; }
    // Receiver gets an event of ReleasedType when the last hold has gone.
    static void SetReceiver(QObject* Receiver) { receiver_ = Receiver; }
    static QEvent::Type ReleasedType();

private:
    static inline int count_ = 0;
    static inline QPointer<QObject> receiver_;
};
