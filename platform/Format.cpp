/*
 * Expands a printf-like format against a list of typed arguments into one string. FormatV copies
 * literal text and, for each specifier, reads an optional index, alignment, width and precision,
 * then takes one argument and renders it. Digits and ZeroPad render integers and pointers;
 * Scientific, General, Grouped and Printf render floating values. The argument cursor next is
 * shared with the takeCount lambda, so a "*" count uses up an argument in order, as a value does.
 * A mismatched type, a missing argument or a count above 100000 raises EConvertError.
 */
#include "platform/Format.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace plat {

namespace {

[[noreturn]] void Invalid(std::string_view format) {
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

[[noreturn]] void Missing(std::string_view format) {
    throw EConvertError("No argument for format '" + std::string(format) + "'");
}

// Builds digits from least to most significant by prepending each one; the do-while makes zero
// give "0" rather than an empty string.
std::string Digits(uint64_t v, unsigned base) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v % base]);
        v /= base;
    } while (v != 0);
    return s;
}

void ZeroPad(std::string& digits, int precision) {
    if (precision > 0 && static_cast<int>(digits.size()) < precision) {
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    }
}

// The value of an integer argument as the unsigned number of its own width.
uint64_t AsUnsignedOfWidth(const FormatArg& a) {
    if (a.kind() == FormatArg::Kind::Unsigned) return a.AsUnsigned();
    // A signed value is masked to its declared width, so an int8_t of -1 gives 0xFF (255) rather
    // than 2^64-1; 64-bit values skip the mask because shifting by 64 is undefined.
    const auto v = static_cast<uint64_t>(a.AsSigned());
    return a.bits() >= 64 ? v : v & ((uint64_t{1} << a.bits()) - 1);
}

std::string Printf(const char* spec, int precision, double v) {
    char buf[512];
    // snprintf returns the length it wanted, so a longer result is cut to the 511 characters that
    // fit in buf, and an encoding error gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, spec, precision, v);
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// "1.5E+2" style: the exponent gets a sign and at least three digits.
std::string Scientific(double v, int precision) {
    // Precision counts significant digits here, so %E gets one fewer after the point: precision 3
    // on 150 gives "1.50E+02", which is then padded to "1.50E+002".
    std::string s = Printf("%.*E", precision > 0 ? precision - 1 : 0, v);
    const size_t e = s.find('E');
    if (e == std::string::npos) return s;  // inf, nan
    std::string exp = s.substr(e + 2);
    ZeroPad(exp, 3);
    return s.substr(0, e + 2) + exp;
}

std::string General(double v, int precision) {
    std::string s = Printf("%.*G", precision, v);
    const size_t e = s.find('E');
    if (e == std::string::npos) return s;
    // Rewrites the exponent digits without leading zeros while keeping the sign at e + 1: "1E-05"
    // becomes "1E-5".
    return s.substr(0, e + 2) + std::to_string(std::stoi(s.substr(e + 2)));
}

std::string Grouped(double v, int precision) {
    std::string s = Printf("%.*f", precision, v);
    const size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    // Inserts a comma every three integer digits, leftwards from the point and never before the
    // sign. For "-1234567.50", start is 1 and end is 8, so commas go in at 5 and then at 2, giving
    // "-1,234,567.50".
    for (size_t i = end; i > start + 3; i -= 3)
        s.insert(i - 3, 1, ',');
    return s;
}

}  // namespace

std::string FormatV(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    size_t i = 0;
    // Reads a count at pos and moves pos past it; -1 means no count was written.
    auto takeCount = [&](size_t& pos) -> int {
        // A number written in the format, or "*" for the next argument.
        if (pos < format.size() && format[pos] == '*') {
            ++pos;
            if (next >= args.size()) Missing(format);
            const FormatArg& a = args[next++];
            // The same bound as a number written in the format: a count taken from
            // elsewhere must not size a gigabyte of padding.
            if (a.kind() == FormatArg::Kind::Signed && a.AsSigned() <= 100000)
                return static_cast<int>(std::max<int64_t>(a.AsSigned(), -1));
            if (a.kind() == FormatArg::Kind::Unsigned && a.AsUnsigned() <= 100000)
                return static_cast<int>(a.AsUnsigned());
            Invalid(format);
        }
        int value = -1;
        while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
            // value starts at -1 to mean "no digits"; the first digit resets it to 0, and the
            // 100000 bound keeps the int far from overflow.
            value = (value < 0 ? 0 : value) * 10 + (format[pos] - '0');
            if (value > 100000) Invalid(format);
            ++pos;
        }
        return value;
    };
    while (i < format.size()) {
        const size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        size_t p = percent + 1;
        if (p >= format.size()) Invalid(format);
        if (format[p] == '%') {
            out.push_back('%');
            i = p + 1;
            continue;
        }
        // Index, if the first number is followed by ':'.
        {
            size_t q = p;
            const int index = takeCount(q);
            // The index is read from the copy q, and only a following ':' moves p and the cursor.
            // So "%1:s" reads args[1], and a later "%s" reads args[2].
            if (q < format.size() && format[q] == ':') {
                if (index < 0) Invalid(format);
                next = static_cast<size_t>(index);
                p = q + 1;
            } else if (q != p && format[p] == '*') {
                // "*" used as a width: give the argument back and read it again below.
                --next;
            }
        }
        bool leftAlign = false;
        if (p < format.size() && format[p] == '-') {
            leftAlign = true;
            ++p;
        }
        const int width = takeCount(p);
        int precision = -1;
        if (p < format.size() && format[p] == '.') {
            ++p;
            precision = takeCount(p);
            // A '.' with no digits means precision 0.
            if (precision < 0) precision = 0;
        }
        if (p >= format.size()) Invalid(format);
        // OR with 0x20 folds an upper-case letter to lower case, so "%D" and "%d" select the same
        // case.
        const char type = static_cast<char>(format[p] | 0x20);
        i = p + 1;
        if (next >= args.size()) Missing(format);
        const FormatArg& a = args[next++];
        using K = FormatArg::Kind;
        const bool integer = a.kind() == K::Signed || a.kind() == K::Unsigned;
        std::string text;
        switch (type) {
            case 'd':
                if (!integer) Invalid(format);
                // Negation is done in uint64_t so that INT64_MIN, whose magnitude no int64_t can
                // hold, still gives its digits. The sign goes on after zero padding, so "%.4d" of
                // -7 is "-0007".
                if (a.kind() == K::Signed && a.AsSigned() < 0) {
                    text = Digits(0 - static_cast<uint64_t>(a.AsSigned()), 10);
                    ZeroPad(text, precision);
                    text.insert(0, 1, '-');
                } else {
                    text = Digits(AsUnsignedOfWidth(a), 10);
                    ZeroPad(text, precision);
                }
                break;
            case 'u':
            case 'x':
                if (!integer) Invalid(format);
                // A negative signed argument prints as its pattern at its own width: an int32_t of
                // -1 under %x is "FFFFFFFF".
                text = Digits(AsUnsignedOfWidth(a), type == 'u' ? 10 : 16);
                ZeroPad(text, precision);
                break;
            case 'e':
            case 'f':
            case 'g':
            case 'n': {
                double v;
                if (a.kind() == K::Float) {
                    v = a.AsFloat();
                } else if (a.kind() == K::Signed) {
                    v = static_cast<double>(a.AsSigned());
                } else if (a.kind() == K::Unsigned) {
                    v = static_cast<double>(a.AsUnsigned());
                } else {
                    Invalid(format);
                }
                // An absent precision means 15 significant digits for e and g, and 2 decimals for
                // f and n; a given precision is capped at 18, and g needs at least 1.
                if (type == 'e') text = Scientific(v, precision < 0 ? 15 : std::min(precision, 18));
                if (type == 'f') text = Printf("%.*f", precision < 0 ? 2 : std::min(precision, 18), v);
                if (type == 'g') text = General(v, precision < 0 ? 15 : std::clamp(precision, 1, 18));
                if (type == 'n') text = Grouped(v, precision < 0 ? 2 : std::min(precision, 18));
                break;
            }
            case 'p':
                if (a.kind() != K::Pointer) Invalid(format);
                // Pointers print in upper-case hex padded to the full pointer width, 16 digits
                // where pointers are 8 bytes.
                text = Digits(reinterpret_cast<uintptr_t>(a.AsPointer()), 16);
                ZeroPad(text, static_cast<int>(sizeof(void*) * 2));
                break;
            case 's':
                if (a.kind() == K::Text) {
                    text = std::string(a.AsText());
                } else if (a.kind() == K::Char) {
                    text = std::string(1, a.AsChar());
                } else {
                    Invalid(format);
                }
                // For s the precision is a maximum length: "%.3s" of "abcdef" gives "abc".
                if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
                    text.resize(static_cast<size_t>(precision));
                }
                break;
            default:
                Invalid(format);
        }
        // Width is a minimum: shorter text is padded with spaces on the left, or on the right
        // after '-', and longer text is never cut.
        if (width > 0 && text.size() < static_cast<size_t>(width)) {
            const size_t fill = static_cast<size_t>(width) - text.size();
            if (leftAlign) {
                text.append(fill, ' ');
            } else {
                text.insert(0, fill, ' ');
            }
        }
        out.append(text);
    }
    return out;
}

}  // namespace plat
