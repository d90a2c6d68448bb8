/*
 * Tests how TRichMessage and TMOTD stream, compare and turn into plain text, against byte layouts
 * built by hand. The small byte helpers make little-endian words, length-prefixed strings and raw
 * doubles, so each expected stream reads field by field: class id, version, then the fields of
 * that version. A global gtest environment registers the messaging classes once, before any test
 * runs. A local reference scan, CollapseAsWritten, is run beside CollapseControlRuns on a table of
 * cases and on random texts, and the two must agree on each input.
 */
#include "messaging/RichMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "messaging/MessagingClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// gtest calls SetUp once, before the first test, so every test can look classes up by id.
class Registered : public ::testing::Environment {
public:
    void SetUp() override { RegisterMessagingClasses(); }
};
// gtest takes ownership of the environment; the pointer is kept only so that the call runs during
// static initialisation.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registered);

// Lowest byte first, e.g. 0x00123456 gives 56 34 12 00.
Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// A 32-bit length, then the bytes with no terminator: "x" gives 01 00 00 00 78, and embedded NULs
// are kept because the view carries its size.
Bytes Str(std::string_view s) {
    Bytes b = Le32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// The eight bytes of the double as they lie in memory.
Bytes Dbl(double d) {
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes include the class id and version header, as the expected layouts below show.
Bytes Save(const TObject* obj) {
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(obj);
    return s->Memory().Bytes();
}

// EXPECT_EQ does not stop the test, so the object is still returned when bytes are left over; the
// failure is reported all the same.
template <class T>
std::unique_ptr<T> Load(const Bytes& b) {
    auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
    auto obj = s->ReadObjectAs<T>();
    EXPECT_EQ(s->Remaining(), 0);
    return obj;
}

// Ids come from NameHash of the class name; ClassIds pins MotdId to a literal, so a change to the
// hash shows up as a test failure.
const uint32_t RichId = NameHash("TRichMessage");
const uint32_t MotdId = NameHash("TMOTD");

TEST(RichMessage, ClassIds) {
    EXPECT_EQ(MotdId, 521896986u);
    EXPECT_EQ(TRichMessage::StaticClass().Id, RichId);
    EXPECT_EQ(&GetClass(RichId), &TRichMessage::StaticClass());
}

TEST(RichMessage, Constructors) {
    // Create gives white and empty text, while the bare constructor leaves Color at 0.
    EXPECT_EQ(TRichMessage::Create()->Color, 0xFFFFFF);
    EXPECT_EQ(TRichMessage::Create()->RTF, "");
    auto m = TRichMessage::CreateText("{\\rtf1 hi}");
    EXPECT_EQ(m->Color, 0xFFFFFF);
    EXPECT_EQ(m->RTF, "{\\rtf1 hi}");
    // The bare instance is what a stream reads before any field.
    EXPECT_EQ(TRichMessage().Color, 0);
}

TEST(RichMessage, StreamOfEachVersion) {
    auto m = TRichMessage::CreateText(std::string("a\0b", 3));
    m->Color = 0x00123456;
    // The embedded NUL in "a\0b" shows that the string is written with its length and not cut at a
    // terminator.
    const Bytes v1 = Cat({Le32(RichId), Le32(1), Le32(0x00123456), Str(std::string("a\0b", 3))});
    EXPECT_EQ(Save(m.get()), v1);
    auto back = Load<TRichMessage>(v1);
    EXPECT_EQ(back->Color, 0x00123456);
    EXPECT_EQ(back->RTF, m->RTF);
    EXPECT_EQ(back->Compare(*m), TCompareResult::Equal);

    // Version 0 holds nothing more: black and empty, not the constructor's white.
    auto v0 = Load<TRichMessage>(Cat({Le32(RichId), Le32(0)}));
    EXPECT_EQ(v0->Color, 0);
    EXPECT_EQ(v0->RTF, "");
    // A later version reads the fields it knows (and leaves what follows to the caller).
    const Bytes v2 = Cat({Le32(RichId), Le32(2), Le32(7), Str("x")});
    auto later = Load<TRichMessage>(v2);
    EXPECT_EQ(later->Color, 7);
    EXPECT_EQ(later->RTF, "x");
}

TEST(RichMessage, TruncatedStreamRaises) {
    const Bytes full = Cat({Le32(RichId), Le32(1), Le32(1), Str("hello")});
    // Every prefix, from empty up to one byte short, must throw EStreamError; cut is printed when
    // one does not.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        auto s = TStreamer::CreateFromBuffer(part.data(), part.size());
        EXPECT_THROW(s->ReadObjectAs<TRichMessage>(), EStreamError) << cut;
    }
    // A string length beyond the bytes left is refused before anything is allocated.
    const Bytes huge = Cat({Le32(RichId), Le32(1), Le32(1), Le32(0x7FFFFFF0)});
    auto s = TStreamer::CreateFromBuffer(huge.data(), huge.size());
    EXPECT_THROW(s->ReadObjectAs<TRichMessage>(), EStreamError);
}

TEST(RichMessage, CompareOrdersByTextThenColour) {
    TRichMessage a("a"), b("b"), a2("a");
    a2.Color = 1;
    // The texts differ, so the colour is never consulted.
    EXPECT_EQ(a.Compare(b), TCompareResult::Less);
    EXPECT_EQ(b.Compare(a), TCompareResult::Greater);
    // With equal text the colour decides: a2, with Color 1, compares Less than a.
    EXPECT_EQ(a2.Compare(a), TCompareResult::Less);
    TMOTD other;
    // Comparing with another class throws; it does not return an order.
    EXPECT_THROW(a.Compare(other), EInvalidCast);
}

TEST(MOTD, StreamOfEachVersion) {
    TMOTD m;
    m.Number = -5;
    m.Sender = "server";
    m.Sent = 46000.25;
    m.Body = TRichMessage::CreateText("{\\rtf1 News}");
    // Number goes out as a signed 32-bit word (−5 gives FB FF FF FF), Sender as a string, Sent as
    // a raw double, then Body as a whole nested object with its own id and version.
    const Bytes v1 = Cat({Le32(MotdId), Le32(1), Le32(static_cast<uint32_t>(-5)), Str("server"),
                          Dbl(46000.25), Le32(RichId), Le32(1), Le32(0xFFFFFF), Str("{\\rtf1 News}")});
    EXPECT_EQ(Save(&m), v1);
    auto back = Load<TMOTD>(v1);
    EXPECT_EQ(back->Number, -5);
    EXPECT_EQ(back->Sender, "server");
    EXPECT_EQ(back->Sent, 46000.25);
    ASSERT_TRUE(back->Body);
    EXPECT_EQ(back->Body->RTF, "{\\rtf1 News}");

    // No body is the nil object.
    TMOTD bare;
    // A missing body is written as the id 0xFFFFFFFF, with no version after it.
    const Bytes nilBody = Cat({Le32(MotdId), Le32(1), Le32(0), Str(""), Dbl(0), Le32(0xFFFFFFFF)});
    EXPECT_EQ(Save(&bare), nilBody);
    EXPECT_FALSE(Load<TMOTD>(nilBody)->Body);

    auto v0 = Load<TMOTD>(Cat({Le32(MotdId), Le32(0)}));
    EXPECT_EQ(v0->Number, 0);
    EXPECT_EQ(v0->Sender, "");
    EXPECT_EQ(v0->Sent, 0);
    EXPECT_FALSE(v0->Body);
}

TEST(MOTD, BodyOfAnotherClassIsRefused) {
    // The body slot holds a TMOTD header (version 0); the class is registered, but it is not a
    // TRichMessage, so reading must fail.
    const Bytes wrong = Cat({Le32(MotdId), Le32(1), Le32(0), Str(""), Dbl(0), Le32(MotdId), Le32(0)});
    auto s = TStreamer::CreateFromBuffer(wrong.data(), wrong.size());
    EXPECT_THROW(s->ReadObjectAs<TMOTD>(), EStreamError);
}

// The scan as written: 1-based position, deleting inside the text as it goes.
std::string CollapseAsWritten(std::string s) {
    // Bytes below 32 or above 127 count as special; 127 itself does not, as the "a\x7Fb" case
    // shows.
    auto special = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u > 127;
    };
    // i is 1-based, so s[i-1] is the current byte. The loop stops at i == size, so the last byte
    // is never looked at as the start of a run; that is why "a\n", "ab\xFF" and a lone "\xE9" keep
    // their last byte.
    size_t i = 1;
    while (i < s.size()) {
        if (special(s[i - 1])) {
            size_t run = 0;
            while (i - 1 + run < s.size() && special(s[i - 1 + run]))
                ++run;
            // Removes all but the first byte of the run, which then becomes a space. For "a\r\n" +
            // "b": at i=2 the run is 2, erase(2,1) leaves "a\rb", and the '\r' becomes ' ', giving
            // "a b".
            s.erase(i, run - 1);
            s[i - 1] = ' ';
        }
        ++i;
    }
    return s;
}

TEST(CollapseControlRuns, Table) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\r\nb", "a b"},
        {"x\r\n", "x "},
        {"a\n", "a\n"},
        {"\xE9\xE8\xEA", " "},
        {"\xE9", "\xE9"},
        {"a\xE9", "a\xE9"},
        {"\xE9\xE9"
         "a",
         " a"},
        {"a\x7F"
         "b",
         "a\x7F"
         "b"},
        {std::string("a\0\x01"
                     "b",
                     4),
         "a b"},
        {"\t\tx", " x"},
        {"caf\xE9 cr\xE8me br\xFBl\xE9"
         "e",
         "caf  cr me br l e"},
        {"\x01\x02", " "},
        {"ab\xFF", "ab\xFF"},
    };
    // Each case must hold for both the library function and the reference scan.
    for (const auto& c : cases) {
        EXPECT_EQ(CollapseControlRuns(c.in), c.out) << c.in;
        EXPECT_EQ(CollapseAsWritten(c.in), c.out) << c.in;
    }
}

TEST(CollapseControlRuns, SameAsWrittenOnRandomTexts) {
    // A fixed seed keeps the 3000 texts the same from run to run. The alphabet mixes printable
    // bytes, control bytes, DEL, high bytes and NUL, and lengths run from 0 to 23.
    std::mt19937 rng(1234);
    const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\t', '\x7F', '\x80', '\xE9', '\xFF', '\0'};
    for (int round = 0; round < 3000; ++round) {
        std::string s(rng() % 24, ' ');
        for (auto& c : s)
            c = alphabet[rng() % sizeof(alphabet)];
        ASSERT_EQ(CollapseControlRuns(s), CollapseAsWritten(s)) << round;
    }
}

TEST(RichMessage, PlainText) {
    // "\r\n" is a run of two special bytes and collapses to one space.
    EXPECT_EQ(TRichMessage("plain\r\nline").GetPlainText(), "plain line");
    // The reader gives "caf\xE9\r\nbar"; the run \xE9 \r \n then collapses to a single space.
    EXPECT_EQ(
        TRichMessage("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 caf\\'e9\\par bar\\par}").GetPlainText(),
        "caf bar");
    EXPECT_EQ(TRichMessage("").GetPlainText(), "");
    EXPECT_EQ(TRichMessage("{\\rtf1 \\u8364?5}").GetPlainText(), " 5");
    EXPECT_EQ(TRichMessage("{\\rtf1 5\\u8364?}").GetPlainText(), "5\x80");
}

TEST(RichMessage, Documents) {
    TRtfDocument doc;
    TRtfCharFormat italic;
    italic.Italic = true;
    doc.AppendText("Hello ", italic);
    doc.AppendLines("there\r\nfriend");
    // The document is written as RTF together with the given colour; Document() reads it back
    // equal, and the plain text turns the CRLF into a space.
    auto m = TRichMessage::CreateFromDocument(doc, 0x00EEDDCC);
    EXPECT_EQ(m->Color, 0x00EEDDCC);
    EXPECT_TRUE(m->RTF.starts_with("{\\rtf1"));
    EXPECT_EQ(m->Document(), doc);
    EXPECT_EQ(m->GetPlainText(), "Hello there friend");
    // A plain body shows as plain text.
    EXPECT_EQ(TRichMessage("a{\\b b}").Document().PlainText(), "a{\\b b}");
}

}  // namespace
