/*
 * Tests for the wrapper boxes that put a single value into a TObject: 32- and 64-bit integers,
 * strings, GUIDs, class references and variants. They check hashes, cross-type and same-type
 * ordering, the exact saved bytes, round trips through TStreamer, rejection of bad saved values
 * and registration by class id. Save and Load run an object through an in-memory TStreamer, and
 * Le32 and Cat build the expected bytes by hand.
 */
#include "foundation/objWrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/FoundationClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Registers the foundation classes once before any test, so Load can find a class from the id at
// the front of the bytes.
class Registered : public ::testing::Environment {
public:
    void SetUp() override { RegisterFoundationClasses(); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registered);

Bytes Save(const TObject& obj) {
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(obj);
    return s->Memory().Bytes();
}

std::unique_ptr<TObject> Load(const Bytes& b) {
    auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
    auto obj = s->ReadObject();
    // A load must use up every byte, so a saved form that was too long fails here.
    EXPECT_EQ(s->Remaining(), 0);
    return obj;
}

// Little-endian: 0xFFFFFFFE becomes FE FF FF FF.
Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Wrap, Hashes) {
    // A negative int hashes to its absolute value, -7 to 7; the int32 minimum has no positive
    // counterpart and hashes to 0.
    EXPECT_EQ(TWrapInteger(-7).Hash(), 7);
    EXPECT_EQ(TWrapInteger(std::numeric_limits<int32_t>::min()).Hash(), 0);
    EXPECT_EQ(TWrapInt64(2147483648LL).Hash(), 1);
    EXPECT_EQ(TWrapInt64(-2147483649LL).Hash(), 2);
    // Only non-negativity is required for the int64 minimum.
    EXPECT_GE(TWrapInt64(std::numeric_limits<int64_t>::min()).Hash(), 0);
    EXPECT_EQ(TWrapString("abc").Hash(), 707511442);
    EXPECT_EQ(TWrapClass(TObject::StaticClass()).Hash(), 666226392);
    const TGUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_EQ(TWrapGUID(g).Text(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // A GUID hashes as the NameHash of its braced text, shown on the line above.
    EXPECT_EQ(TWrapGUID(g).Hash(), static_cast<int32_t>(NameHash("{00112233-4455-6677-8899-AABBCCDDEEFF}")));
    EXPECT_EQ(TWrapVariant(2.5).Hash(), 2);  // ties to even
    EXPECT_EQ(TWrapVariant(3.5).Hash(), 4);
    // A double hashes by rounding half to even (2.5 to 2, 3.5 to 4), and integer variants hash to
    // their value.
    EXPECT_EQ(TWrapVariant(int16_t{-9}).Hash(), -9);
    // A value beyond the int32 range saturates to its maximum; NaN and a null variant both hash to
    // 0.
    EXPECT_EQ(TWrapVariant(1e300).Hash(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TWrapVariant(std::nan("")).Hash(), 0);
    EXPECT_EQ(TWrapVariant(TVarNull{}).Hash(), 0);
}

TEST(Wrap, Comparisons) {
    using R = TCompareResult;
    EXPECT_EQ(TWrapInteger(3).Compare(TWrapInteger(5)), R::Less);
    EXPECT_EQ(TWrapInteger(-3).Compare(TWrapInteger(-5)), R::Greater);
    EXPECT_EQ(TWrapInt64(1LL << 40).Compare(TWrapInt64(1LL << 40)), R::Equal);
    // Strings compare byte by byte and case matters: 'B' (0x42) sorts before 'a' (0x61).
    EXPECT_EQ(TWrapString("B").Compare(TWrapString("a")), R::Less);
    EXPECT_EQ(TWrapString("ab").Compare(TWrapString("ab")), R::Equal);
    // When one string is a prefix of the other, the shorter one comes first.
    EXPECT_EQ(TWrapString("ab").Compare(TWrapString("abc")), R::Less);
    EXPECT_EQ(TWrapString("\xE9").Compare(TWrapString("z")), R::Greater);  // bytes are unsigned
    // GUIDs order by their text: Data1 0x00000001 comes before 0x00000100 although
    // its first stored byte is the larger one.
    EXPECT_EQ(TWrapGUID(TGUID{1, 0, 0, {}}).Compare(TWrapGUID(TGUID{0x100, 0, 0, {}})), R::Less);
    EXPECT_EQ(TWrapClass(TWrapInteger::StaticClass()).Compare(TWrapClass(TWrapString::StaticClass())),
              R::Less);
    // Variants compare numerically across their types: int32 2 is below 2.5, and 2.0 equals int16
    // 2.
    EXPECT_EQ(TWrapVariant(int32_t{2}).Compare(TWrapVariant(2.5)), R::Less);
    EXPECT_EQ(TWrapVariant(2.0).Compare(TWrapVariant(int16_t{2})), R::Equal);
    // An empty variant sorts below null, and null sorts below every number, even -1.0.
    EXPECT_EQ(TWrapVariant().Compare(TWrapVariant(TVarNull{})), R::Less);
    EXPECT_EQ(TWrapVariant(TVarNull{}).Compare(TWrapVariant(-1.0)), R::Less);
    // Comparing boxes of different classes raises EInvalidCast instead of returning an order.
    EXPECT_THROW(TWrapInteger(1).Compare(TWrapString("1")), EInvalidCast);
}

TEST(Wrap, SavedFormsAreExactAndRoundTrip) {
    const TGUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    // Each case pairs a box with the bytes expected after its four-byte class id.
    struct Case {
        std::unique_ptr<TObject> box;
        Bytes body;
    };
    Case cases[] = {
        {std::make_unique<TWrapInteger>(-2), Le32(0xFFFFFFFE)},
        {std::make_unique<TWrapInt64>(-2), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {std::make_unique<TWrapString>("ab"), Cat({Le32(2), {'a', 'b'}})},
        {std::make_unique<TWrapGUID>(g),
         {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {std::make_unique<TWrapClass>(TWrapString::StaticClass()),
         Cat({Le32(11), {'T', 'W', 'r', 'a', 'p', 'S', 't', 'r', 'i', 'n', 'g'}})},
        {std::make_unique<TWrapVariant>(), Cat({Le32(1), Le32(0)})},
        {std::make_unique<TWrapVariant>(TVarNull{}), Cat({Le32(1), Le32(1)})},
        {std::make_unique<TWrapVariant>(int16_t{-3}), Cat({Le32(1), Le32(2), Le32(0xFFFFFFFD)})},
        {std::make_unique<TWrapVariant>(int32_t{7}), Cat({Le32(1), Le32(3), Le32(7)})},
        {std::make_unique<TWrapVariant>(1.5f), Cat({Le32(1), Le32(4), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}})},
        {std::make_unique<TWrapVariant>(1.5), Cat({Le32(1), Le32(5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box->ClassName()));
        const Bytes bytes = Save(*c.box);
        // Every saved form is the class id, four bytes little-endian, followed by the body.
        EXPECT_EQ(bytes, Cat({Le32(c.box->ClassInfo().Id), c.body}));
        auto back = Load(bytes);
        ASSERT_NE(back, nullptr);
        // Loading gives an object of the very same registered class, compared by TClass address.
        EXPECT_EQ(&back->ClassInfo(), &c.box->ClassInfo());
        EXPECT_EQ(back->Compare(*c.box), TCompareResult::Equal);
        EXPECT_EQ(Save(*back), bytes);
        // Every cut that keeps the four-byte id but drops part of the body must raise
        // EStreamError.
        for (size_t cut = 4; cut < bytes.size(); ++cut) {
            Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_THROW(Load(part), EStreamError) << "cut at " << cut;
        }
    }
    // A class box loads back a pointer to the registered TClass itself.
    auto cls = Load(Save(TWrapClass(TWrapGUID::StaticClass())));
    EXPECT_EQ(static_cast<TWrapClass&>(*cls).Value, &TWrapGUID::StaticClass());
}

TEST(Wrap, BadVariantsRaise) {
    const uint32_t id = TWrapVariant::StaticClass().Id;
    // Tag 0x100 is not a known variant type, and 40000 does not fit into an int16; both raise
    // EReadError.
    EXPECT_THROW(Load(Cat({Le32(id), Le32(1), Le32(0x100)})), EReadError);
    EXPECT_THROW(Load(Cat({Le32(id), Le32(1), Le32(2), Le32(40000)})), EReadError);
    // A single that no float can hold; infinities and NaN are singles too.
    const auto single = [id](double v) {
        auto s = TStreamer::CreateInMemory();
        s->WriteInteger(static_cast<int32_t>(id));
        s->WriteVersion(1);
        s->WriteInteger(4);
        s->WriteDouble(v);
        return s->Memory().Bytes();
    };
    // 1e300 and -1e39 are beyond the largest float, about 3.4e38, so they cannot be stored as a
    // single.
    EXPECT_THROW(Load(single(1e300)), EReadError);
    EXPECT_THROW(Load(single(-1e39)), EReadError);
    // An infinity is accepted as a single and stays infinite.
    EXPECT_TRUE(std::isinf(std::get<float>(static_cast<TWrapVariant&>(*Load(single(HUGE_VAL))).Value)));
    EXPECT_EQ(std::get<float>(static_cast<TWrapVariant&>(*Load(single(0.25))).Value), 0.25f);
    // A class box naming a class that is not registered raises EClassNotFound.
    EXPECT_THROW(Load(Cat({Le32(TWrapClass::StaticClass().Id), Le32(3), {'T', 'Q', 'z'}})), EClassNotFound);
}

TEST(Wrap, AllBoxesAreRegistered) {
    for (const TClass* c :
         {&TWrapInteger::StaticClass(), &TWrapInt64::StaticClass(), &TWrapString::StaticClass(),
          &TWrapGUID::StaticClass(), &TWrapClass::StaticClass(), &TWrapVariant::StaticClass()})
        EXPECT_EQ(FindClass(c->Id), c) << c->Name;
}

}  // namespace
