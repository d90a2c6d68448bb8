#pragma once
// Error codes spoken between client and server, the exception that carries
// one, and the texts the user sees for them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/Exception.h"
#include "platform/Format.h"

using TErrorCode = int16_t;

// A failure named by an error code; its message is the code's text without
// arguments (FormatError), so a handler that shows or logs only the message
// still says what went wrong.
class TWispException : public Exception {
public:
    explicit TWispException(TErrorCode code);
    TErrorCode Code;
};

// The table's format text of a code; empty when the code has none.
std::string ErrorText(TErrorCode code);

// The code's text with its "%s"/"%d" placeholders filled from the arguments.
// Never raises: a missing argument is left empty, an argument of the other
// kind is shown as text, and a code outside the table gives "Error <code>"
// (codes come from the server, so any value can arrive).
std::string FormatError(TErrorCode code, std::span<const plat::FormatArg> args = {});

template <class... Args>
std::string FormatError(TErrorCode code, const Args&... args) {
    const std::array<plat::FormatArg, sizeof...(Args)> list{plat::FormatArg(args)...};
    return FormatError(code, std::span<const plat::FormatArg>(list));
}

// What the user is told of a status the server answered with: the code's
// text with its arguments, or nothing when the table has no text for it (a
// status it does not know is likelier bytes read under a wrong key than a
// word of the server, and "Error <code>" would tell nothing true).
template <class... Args>
std::string StatusText(TErrorCode code, const Args&... args) {
    return ErrorText(code).empty() ? std::string() : FormatError(code, args...);
}
