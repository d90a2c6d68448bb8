/*
 * Posts engine events to the receiver as Qt events, and tells the hold receiver when the last
 * hold, or the last long work, has ended.
 */
#include "ui/common/EngineEventSink.h"

#include <QCoreApplication>

#include "foundation/Logger.h"

TEngineQEvent::TEngineQEvent(TEngineEvent&& Event) : QEvent(EventType()), Event(std::move(Event)) {}

QEvent::Type TEngineQEvent::EventType() {
    // The type is registered on the first call and then reused. A function-local static makes that
    // first registration thread-safe.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void TQtEngineEvents::Post(TEngineEvent&& Event) noexcept {
    // Post can run on engine threads, so the receiver is read atomically. An event posted before
    // SetReceiver is dropped.
    QObject* receiver = receiver_.load();
    if (!receiver) return;
    try {
        QCoreApplication::postEvent(receiver, new TEngineQEvent(std::move(Event)));
    } catch (const std::exception& e) {
        Log(e.what());
    }
}

TEngineEventHold::~TEngineEventHold() {
    if (--count_ == 0) TellReceiver();
}

void TEngineEventHold::TellReceiver() {
    if (receiver_) QCoreApplication::postEvent(receiver_.data(), new QEvent(ReleasedType()));
}

// Each counter reports its own return to zero, independently of the other.
TLongWorkRunning::~TLongWorkRunning() {
    if (--count_ == 0) TEngineEventHold::TellReceiver();
}

QEvent::Type TEngineEventHold::ReleasedType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
