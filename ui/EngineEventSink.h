#pragma once
// The engine's events as Qt events: each one is posted to the main window
// and handled there on the user-interface thread, in the order posted. The
// Qt event owns the engine event and everything it carries, so an event that
// is never handled (the program ends first) still frees what it holds.
#include <QEvent>
#include <QObject>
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
