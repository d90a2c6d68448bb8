/*
 * Gives each boxed value class its hash, its ordering against another box of the same class, and
 * its stream form. Compare goes through CompareOperand, so comparing with an unrelated class
 * raises EInvalidCast, and the shared Order helper turns two operator< tests into a
 * TCompareResult. Each SaveGuts writes exactly what the matching LoadGuts reads back; only the
 * variant writes a version and a type code first.
 */
#include "foundation/objWrap.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/Guid.h"

namespace {

// Needs only operator<; values where neither is less, such as a NaN against anything, come out
// Equal.
template <class T>
TCompareResult Order(const T& a, const T& b) {
    if (a < b) return TCompareResult::Less;
    if (b < a) return TCompareResult::Greater;
    return TCompareResult::Equal;
}

}  // namespace

// ---- integer

int32_t TWrapInteger::Hash() const {
    // Negating the smallest int32 overflows, so it hashes to 0; any other value hashes to its
    // magnitude, so 5 and -5 share a hash.
    if (Value == std::numeric_limits<int32_t>::min()) return 0;
    return Value < 0 ? -Value : Value;
}

TCompareResult TWrapInteger::Compare(const TObject& other) const {
    return Order(Value, CompareOperand<TWrapInteger>(other).Value);
}

void TWrapInteger::LoadGuts(TStreamer& streamer) {
    Value = streamer.ReadInteger();
}

void TWrapInteger::SaveGuts(TStreamer& streamer) const {
    streamer.WriteInteger(Value);
}

// ---- 64-bit integer

int32_t TWrapInt64::Hash() const {
    // E.g. -2147483650 % 2147483647 is -3, which hashes to 3.
    const int64_t r = Value % 2147483647;  // truncated remainder, |r| < 2^31 - 1
    return static_cast<int32_t>(r < 0 ? -r : r);
}

TCompareResult TWrapInt64::Compare(const TObject& other) const {
    return Order(Value, CompareOperand<TWrapInt64>(other).Value);
}

void TWrapInt64::LoadGuts(TStreamer& streamer) {
    Value = streamer.ReadInt64();
}

void TWrapInt64::SaveGuts(TStreamer& streamer) const {
    streamer.WriteInt64(Value);
}

// ---- text

int32_t TWrapString::Hash() const {
    // Only the first 15 characters feed NameHash, so texts sharing them hash alike; the empty text
    // hashes to 0.
    return static_cast<int32_t>(NameHash(Value));
}

TCompareResult TWrapString::Compare(const TObject& other) const {
    // std::string compares its bytes as unsigned characters.
    const int c = Value.compare(CompareOperand<TWrapString>(other).Value);
    return c < 0 ? TCompareResult::Less : c > 0 ? TCompareResult::Greater : TCompareResult::Equal;
}

void TWrapString::LoadGuts(TStreamer& streamer) {
    Value = streamer.ReadString();
}

void TWrapString::SaveGuts(TStreamer& streamer) const {
    streamer.WriteString(Value);
}

// ---- GUID

std::string TWrapGUID::Text() const {
    return plat::GuidToString(Value);
}

// Hash and order both go through the text form, so two GUIDs order as their strings do; each
// Compare builds two strings.
int32_t TWrapGUID::Hash() const {
    return static_cast<int32_t>(NameHash(Text()));
}

TCompareResult TWrapGUID::Compare(const TObject& other) const {
    return Order(Text(), CompareOperand<TWrapGUID>(other).Text());
}

void TWrapGUID::LoadGuts(TStreamer& streamer) {
    Value = streamer.ReadGUID();
}

void TWrapGUID::SaveGuts(TStreamer& streamer) const {
    streamer.WriteGUID(Value);
}

// ---- class reference

int32_t TWrapClass::Hash() const {
    return Value ? static_cast<int32_t>(NameHash(Value->Name)) : 0;
}

TCompareResult TWrapClass::Compare(const TObject& other) const {
    const TClass* o = CompareOperand<TWrapClass>(other).Value;
    // A box without a class compares as the empty name, before any named class, and equals another
    // such box.
    return Order(Value ? Value->Name : std::string_view(), o ? o->Name : std::string_view());
}

void TWrapClass::LoadGuts(TStreamer& streamer) {
    Value = &streamer.ReadClass();
}

void TWrapClass::SaveGuts(TStreamer& streamer) const {
    // The check comes before anything is written, so this save adds no bytes when it fails.
    if (!Value) throw EWriteError("A class box without a class cannot be saved");
    streamer.WriteClass(*Value);
}

// ---- variant

namespace {

// Numbers of a variant as a double; nothing for empty and null.
bool AsNumber(const TVariant& v, double& out) {
    // The indices match the alternatives these std::get calls name: 0 empty, 1 null, 2 int16, 3
    // int32, 4 float, 5 double.
    switch (v.index()) {
        case 2:
            out = std::get<int16_t>(v);
            return true;
        case 3:
            out = std::get<int32_t>(v);
            return true;
        case 4:
            out = std::get<float>(v);
            return true;
        case 5:
            out = std::get<double>(v);
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t TWrapVariant::Hash() const {
    double d = 0;
    // Empty, null and NaN hash to 0.
    if (!AsNumber(Value, d) || std::isnan(d)) return 0;
    // Rounding follows the current rounding mode (ties to even by default, so 2.5 gives 2). The
    // clamps keep out-of-range values away from an undefined conversion; 1e12 gives INT32_MAX.
    d = std::nearbyint(d);
    if (d <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (d >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(d);
}

TCompareResult TWrapVariant::Compare(const TObject& other) const {
    const TVariant& o = CompareOperand<TWrapVariant>(other).Value;
    double a = 0, b = 0;
    const bool an = AsNumber(Value, a), bn = AsNumber(o, b);
    // Numbers compare by value across types, so an int16 3 equals a double 3.0.
    if (an && bn) return Order(a, b);
    // Empty (0) before null (1) before any number.
    return Order(an ? 2 : static_cast<int>(Value.index()), bn ? 2 : static_cast<int>(o.index()));
}

void TWrapVariant::LoadGuts(TStreamer& streamer) {
    const int32_t version = streamer.ReadVersion();
    // A version-0 box holds nothing more and loads as empty.
    if (version < 1) {
        Value = std::monostate{};
        return;
    }
    switch (const int32_t code = streamer.ReadInteger()) {
        case 0:
            Value = std::monostate{};
            break;
        case 1:
            Value = TVarNull{};
            break;
        case 2: {
            const int32_t v = streamer.ReadInteger();
            // A small integer travels as a full 32-bit integer, so its range is checked on the way
            // back.
            if (v < INT16_MIN || v > INT16_MAX) throw EReadError("Small integer variant out of range");
            Value = static_cast<int16_t>(v);
            break;
        }
        case 3:
            Value = streamer.ReadInteger();
            break;
        case 4: {
            // A single widened to a double always fits back; a larger number would make
            // the conversion undefined.
            const double v = streamer.ReadDouble();
            // Infinities and NaN skip the check and convert as themselves; 1e39 is finite and
            // above the float maximum, so it raises.
            if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
                throw EReadError("Single variant out of range");
            Value = static_cast<float>(v);
            break;
        }
        case 5:
            Value = streamer.ReadDouble();
            break;
        default:
            throw EReadError("Unsupported variant type " + std::to_string(code));
    }
}

void TWrapVariant::SaveGuts(TStreamer& streamer) const {
    streamer.WriteVersion(StreamVersion);
    // The code written is the variant's index, the same numbers LoadGuts switches on; empty and
    // null write nothing after it.
    streamer.WriteInteger(static_cast<int32_t>(Value.index()));
    switch (Value.index()) {
        case 2:
            streamer.WriteInteger(std::get<int16_t>(Value));
            break;
        case 3:
            streamer.WriteInteger(std::get<int32_t>(Value));
            break;
        case 4:
            // A float is widened to a double on the stream and narrowed back by LoadGuts.
            streamer.WriteDouble(std::get<float>(Value));
            break;
        case 5:
            streamer.WriteDouble(std::get<double>(Value));
            break;
        default:
            break;
    }
}
