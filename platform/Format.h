#pragma once
// Printf-like formatting with the runtime's conventions, for the message and
// log texts written as "%s", "%d", "%0:d", "%3:.4d" and the like.
//
// A specifier is "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision may be "*" (taken from the next argument) and
// type is one of d u x e f g n p s (either case); "%%" is a percent sign.
// An unindexed specifier takes the argument after the previous one.
// A specifier that does not fit its argument raises EConvertError, so outside
// text must never be passed as the format.
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace plat {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Float, Text, Char, Pointer };

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T v) : bits_(sizeof(T) * 8) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            int_ = static_cast<int64_t>(v);
        } else {
            kind_ = Kind::Unsigned;
            uint_ = static_cast<uint64_t>(v);
        }
    }
    FormatArg(bool) = delete;
    FormatArg(char c) : kind_(Kind::Char), char_(c) {}
    FormatArg(double v) : kind_(Kind::Float), float_(v) {}
    FormatArg(float v) : kind_(Kind::Float), float_(v) {}
    FormatArg(long double v) : kind_(Kind::Float), float_(static_cast<double>(v)) {}
    FormatArg(const char* s) : kind_(Kind::Text), text_(s ? std::string_view(s) : std::string_view()) {}
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), pointer_(p) {}

    Kind kind() const { return kind_; }
    int bits() const { return bits_; }
    int64_t AsSigned() const { return int_; }
    uint64_t AsUnsigned() const { return uint_; }
    double AsFloat() const { return float_; }
    std::string_view AsText() const { return text_; }
    char AsChar() const { return char_; }
    const void* AsPointer() const { return pointer_; }

private:
    Kind kind_;
    int bits_ = 64;
    union {
        int64_t int_;
        uint64_t uint_;
        double float_;
        char char_;
        const void* pointer_;
    };
    std::string_view text_;
};

std::string FormatV(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatV(format, list);
}

}  // namespace plat
