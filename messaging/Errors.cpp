/*
 * Turns error codes into the texts the user sees. A fixed table pairs each code with a message,
 * and ErrorText looks a code up. FormatError fills the message's "%s" and "%d" placeholders from a
 * list of typed arguments and falls back to "Error <code>" for codes not in the table.
 * TWispException builds its message through FormatError with no arguments.
 */
#include "messaging/Errors.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

// Looked up by a linear scan that stops at the first match. Codes that are not listed, such as 18
// to 20 and 24, have no entry.
constexpr std::pair<TErrorCode, std::string_view> kErrorTable[] = {
    {0, "The command completed successfully."},
    {1, "The user ID '%s' is already taken. Please select another one."},
    {2,
     "The current maximum number of users allowed has been reached. This temporary limit will be "
     "removed soon. Please try again later."},
    {3,
     "I received a strange response from the server. Could be nothing but if you get many of these "
     "it is worth restarting this program."},
    {4, "That name is not known, or the verification has failed."},
    {5, "Your session information is invalid. Please restart the program."},
    {6, "The Message ID '%d' has disappeared!"},
    {7, "The Message ID '%d' has disappeared!"},
    {8, "There was no response."},
    {9, "The user '%s' is not a friend of yours."},
    {10, "The server has been slow to respond. I will keep trying to send your messages."},
    {11, "The maximum number of members have already joined this chat or forum."},
    {12, "Internal error starting up. You may need to restart or reinstall."},
    {13, "The server keys are lost. Please refetch them from the website."},
    {14, "Wait a minute and try again, still fetching server options."},
    {15, "The chat session has been closed."},
    {16, "Their message box is full. The message was *not* delivered."},
    {17, "This user is ignoring you."},
    {21,
     "IDs must be at least 3 letters long. They can include most alphanumerics (except quotes, "
     "brackets and braces) but cannot start with a space or '#'."},
    {22, "I seem to be unable to connect to the server right now. Try again later."},
    {23, "System is shutting down. Option not available."},
    {25,
     "Some of the text you sent to the server contained illegal characters. Please try again, "
     "avoiding quotes, braces and control characters."},
    {26, "That chat or forum title is already in use."},
    {27,
     "Forum/Chat information must be at least 3 letters long. They can include most "
     "alphanumerics (except quotes, brackets and braces) but cannot start with a space or '#'."},
    {28, "That user is currently offline. Please log in again."},
    {29, "Placeholder"},
    {30, "Placeholder"},
};

// The argument as text, whatever its kind.
void AppendArg(std::string& out, const plat::FormatArg& arg) {
    using Kind = plat::FormatArg::Kind;
    // Each kind is written in its plain text form. A pointer argument adds nothing, so its
    // placeholder is left empty.
    switch (arg.kind()) {
        case Kind::Signed:
            out += std::to_string(arg.AsSigned());
            break;
        case Kind::Unsigned:
            out += std::to_string(arg.AsUnsigned());
            break;
        case Kind::Float:
            out += std::to_string(arg.AsFloat());
            break;
        case Kind::Text:
            out += arg.AsText();
            break;
        case Kind::Char:
            out += arg.AsChar();
            break;
        case Kind::Pointer:
            break;
    }
}

// Fills the table's own placeholders ("%s", "%d", "%%") in order.
std::string Substitute(std::string_view text, std::span<const plat::FormatArg> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' at the very end has no type letter after it and is copied as it is.
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char type = text[++i];
        if (type == '%') {
            out += '%';
        } else if (type == 's' || type == 'd') {
            // Placeholders take arguments in order whatever their letter, so "%d" with a text
            // argument shows the text. When no argument is left the placeholder vanishes, and
            // extra arguments are ignored. For example, code 9 with "abc" gives "The user 'abc' is
            // not a friend of yours."
            if (next < args.size()) AppendArg(out, args[next]);
            ++next;
        } else {
            // Any other letter is kept with its '%', so "%x" stays "%x" and uses no argument.
            out += '%';
            out += type;
        }
    }
    return out;
}

}  // namespace

// The message is the bare table text, with any placeholders filled with nothing.
TWispException::TWispException(TErrorCode code) : Exception(FormatError(code)), Code(code) {}

std::string ErrorText(TErrorCode code) {
    for (const auto& [c, text] : kErrorTable)
        if (c == code) return std::string(text);
    return {};
}

std::string FormatError(TErrorCode code, std::span<const plat::FormatArg> args) {
    // Any exception while building the text, an allocation failure among them, yields an empty
    // string, so FormatError never throws.
    try {
        for (const auto& [c, text] : kErrorTable)
            if (c == code) return Substitute(text, args);
        // A code outside the table gives, for example, "Error 99".
        return "Error " + std::to_string(code);
    } catch (...) {
        return {};
    }
}
