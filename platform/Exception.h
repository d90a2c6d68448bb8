#pragma once
// The class library's exception root: every failure of the system is an
// exception carrying a message text.
#include <stdexcept>
#include <string>
#include <utility>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Declares an exception class with the given parent, e.g. TQ_EXCEPTION(EStreamError, Exception).
#define TQ_EXCEPTION(Name, Parent) \
    class Name : public Parent {   \
    public:                        \
        using Parent::Parent;      \
    }

// Mixed into the exception of a component whose output could not be written
// (or made), beside the component's own exception class: the fault lies where
// the output goes, not in what was being written. Cause is the system's
// account of it, naming the file.
class TWriteFailure {
public:
    explicit TWriteFailure(std::string Cause) : cause_(std::move(Cause)) {}
    const std::string& Cause() const { return cause_; }

private:
    std::string cause_;
};

TQ_EXCEPTION(EStreamError, Exception);
TQ_EXCEPTION(EReadError, EStreamError);
TQ_EXCEPTION(EWriteError, EStreamError);
TQ_EXCEPTION(EFOpenError, EStreamError);
TQ_EXCEPTION(EFCreateError, EStreamError);
TQ_EXCEPTION(EInOutError, Exception);
TQ_EXCEPTION(EOutOfResources, Exception);
TQ_EXCEPTION(EConvertError, Exception);
// A lock used against its rules (left without being held, entered twice where that
// would deadlock, a read hold upgraded to writing).
TQ_EXCEPTION(ELockError, Exception);
