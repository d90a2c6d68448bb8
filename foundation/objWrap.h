#pragma once
// Boxed values: one plain value per object, with the whole item protocol, so that
// values can live in containers and streams.
#include <cstdint>
#include <string>
#include <variant>

#include "foundation/objStream.h"

class TWrapper : public TObject {
    TQ_ABSTRACT_CLASS(TWrapper, TObject)
public:
    int32_t Hash() const override = 0;
    // Self relative to other, a box of the same class or of a subclass (else EInvalidCast).
    TCompareResult Compare(const TObject& other) const override = 0;
    void LoadGuts(TStreamer& streamer) override = 0;
    void SaveGuts(TStreamer& streamer) const override = 0;
};

class TWrapInteger : public TWrapper {
    TQ_CLASS(TWrapInteger, TWrapper)
public:
    TWrapInteger() = default;
    explicit TWrapInteger(int32_t value) : Value(value) {}
    int32_t Value = 0;

    // The absolute value; -2147483648, which has none in 32 bits, hashes to 0.
    int32_t Hash() const override;
    TCompareResult Compare(const TObject& other) const override;
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
};

class TWrapInt64 : public TWrapper {
    TQ_CLASS(TWrapInt64, TWrapper)
public:
    TWrapInt64() = default;
    explicit TWrapInt64(int64_t value) : Value(value) {}
    int64_t Value = 0;

    int32_t Hash() const override;
    TCompareResult Compare(const TObject& other) const override;
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
};

class TWrapString : public TWrapper {
    TQ_CLASS(TWrapString, TWrapper)
public:
    TWrapString() = default;
    explicit TWrapString(std::string value) : Value(std::move(value)) {}
    std::string Value;

    int32_t Hash() const override;
    // Ordinal and case-sensitive; a prefix is Less.
    TCompareResult Compare(const TObject& other) const override;
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
};

class TWrapGUID : public TWrapper {
    TQ_CLASS(TWrapGUID, TWrapper)
public:
    TWrapGUID() = default;
    explicit TWrapGUID(const TGUID& value) : Value(value) {}
    TGUID Value;

    // Hash and order follow the braced upper-case text form, not the stored bytes.
    int32_t Hash() const override;
    TCompareResult Compare(const TObject& other) const override;
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string Text() const;
};

class TWrapClass : public TWrapper {
    TQ_CLASS(TWrapClass, TWrapper)
public:
    TWrapClass() = default;
    explicit TWrapClass(const TClass& value) : Value(&value) {}
    const TClass* Value = nullptr;

    int32_t Hash() const override;
    TCompareResult Compare(const TObject& other) const override;
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
};

// The variant kinds a boxed variant holds, by their type codes: 0 empty, 1 null,
// 2 small integer, 3 integer, 4 single, 5 double.
struct TVarNull {
    friend bool operator==(TVarNull, TVarNull) = default;
};
using TVariant = std::variant<std::monostate, TVarNull, int16_t, int32_t, float, double>;

class TWrapVariant : public TWrapper {
    TQ_CLASS(TWrapVariant, TWrapper)
public:
    static constexpr int32_t StreamVersion = 1;
    TWrapVariant() = default;
    explicit TWrapVariant(TVariant value) : Value(value) {}
    TVariant Value;

    // The value as a 32-bit integer: rounded to the nearest (ties to even), clamped
    // to the 32-bit range; empty, null and NaN give 0.
    int32_t Hash() const override;
    // Numbers by value; empty before null before any number.
    TCompareResult Compare(const TObject& other) const override;
    // Version, type code, then an Integer (codes 2, 3) or a Double (codes 4, 5).
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
};
