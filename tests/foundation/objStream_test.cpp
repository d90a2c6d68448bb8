/*
 * Tests TStreamer's binary format: the exact little-endian bytes of each value type, errors on
 * truncated input and bad length prefixes, class lookup by name hash in the registry, nesting
 * limits, versioned records, and saved files that begin with a marker. An object is written as its
 * class id followed by whatever its SaveGuts writes, and a nil object as -1. The test classes are
 * registered along with the foundation classes in a global environment before any test runs. Most
 * reads go through both entries of Readers, a buffer streamer and one over a TMemoryStream
 * subclass, so both read paths must agree.
 */
#include "foundation/objStream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/FoundationClasses.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes written so far, taken from the streamer's memory stream.
Bytes BytesOf(TStreamer& s) {
    return s.Memory().Bytes();
}

// The streamer copies the bytes (FromBufferCopiesAndStartsAtZero checks this), so the argument may
// go away after the call.
std::unique_ptr<TStreamer> Reader(const Bytes& b) {
    return TStreamer::CreateFromBuffer(b.data(), b.size());
}

// A memory stream of a class of its own: the streamer reads it through the
// stream's operations, as it reads a file, not straight from its buffer.
class TIndirectStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
};

// Both ways of reading the same bytes.
std::vector<std::function<std::unique_ptr<TStreamer>(const Bytes&)>> Readers() {
    // Every test that loops over Readers runs its checks twice, once per read path.
    return {Reader, [](const Bytes& b) {
                return std::make_unique<TStreamer>(std::make_unique<TIndirectStream>(b.data(), b.size()));
            }};
}

// A versioned record: version 2 added Note.
class TPoint : public TObject {
    // TQ_CLASS supplies the static class record with name and parent; the class id is NameHash of
    // the name, as RegisteredIdsAreDistinct checks.
    TQ_CLASS(TPoint, TObject)
public:
    // Counts constructions, so a test can show that a failed read built no object.
    static inline int Created = 0;
    TPoint() { ++Created; }
    // Only this constructor sets Extra to 42; reading goes through the default constructor, so a
    // read copy has 0.
    TPoint(int32_t x, int32_t y, std::string note) : X(x), Y(y), Note(std::move(note)), Extra(42) {
        ++Created;
    }

    int32_t X = 0, Y = 0;
    std::string Note;
    int32_t Extra = 0;  // not saved
    // Picks the layout SaveGuts writes; version 1 leaves out Note.
    int32_t WriteVersion = 2;

    void SaveGuts(TStreamer& s) const override {
        s.WriteVersion(WriteVersion);
        s.WriteInteger(X);
        s.WriteInteger(Y);
        if (WriteVersion >= 2) s.WriteString(Note);
    }
    // Must read in the same order SaveGuts writes, and branches on the version that was read, not
    // on WriteVersion.
    void LoadGuts(TStreamer& s) override {
        const int32_t v = s.ReadVersion();
        X = s.ReadInteger();
        Y = s.ReadInteger();
        if (v >= 2) Note = s.ReadString();
    }
};

// A node holding an optional child: nests objects.
class TChain : public TObject {
    TQ_CLASS(TChain, TObject)
public:
    std::unique_ptr<TObject> Child;
    // A null Child is written as the nil object and read back as null, which ends a chain; each
    // non-null child is one more level of nesting.
    void SaveGuts(TStreamer& s) const override { s.WriteObject(Child.get()); }
    void LoadGuts(TStreamer& s) override { Child = s.ReadObject(); }
};

// A class with no item protocol of its own.
class TMute : public TObject {
    // Overrides none of the item operations, so writing, reading, Compare and Hash on it all raise
    // EAbstractError.
    TQ_CLASS(TMute, TObject)
};

class TColoredPoint : public TPoint {
    TQ_CLASS(TColoredPoint, TPoint)
};

class RegisteredTestClasses : public ::testing::Environment {
public:
    // Foundation classes are registered first, then the four test classes.
    void SetUp() override {
        RegisterFoundationClasses();
        RegisterClasses<TPoint, TChain, TMute, TColoredPoint>();
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new RegisteredTestClasses);

TEST(NameHash, KnownVectors) {
    // The static_assert shows NameHash can be evaluated at compile time.
    static_assert(NameHash("TObject") == 666226392);
    struct {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"TObject", 666226392},
        {"TUser", 790672155},
        {"a", 695921941},
        {"ab", 697715554},
        {"abc", 707511442},
        {"TLinkedList", 758879052},
        {"TArray", 723929895},
        {"TDictionary", 702321696},
        {"TDictionaryNode", 725705100},
        {"TTree", 727525110},
        {"TWordList", 611096286},
        {"TWrapString", 716119725},
        {"TKeyPart", 772220496},
        {"TPrivateKeyPart", 812266515},
        {"TKey", 677088993},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameHash(c.text), c.hash) << c.text;
    // Only the first 15 characters count: "TDictionaryNode" is exactly 15, so the extra suffix
    // changes nothing.
    EXPECT_EQ(NameHash("TDictionaryNodeWhatever"), NameHash("TDictionaryNode"));
    // The largest possible value stays positive as a signed 32-bit id.
    EXPECT_EQ(NameHash(std::string(15, '\xFF')), 1829485515u);
}

TEST(NameHash, ClassIdsComeFromDeclaredNames) {
    // InheritsFrom follows the parent chain through more than one level and never runs from parent
    // to child.
    EXPECT_EQ(TObject::StaticClass().Id, 666226392u);
    EXPECT_EQ(TPoint::StaticClass().Name, "TPoint");
    EXPECT_EQ(TPoint(1, 2, "").ClassName(), "TPoint");
    EXPECT_TRUE(TColoredPoint::StaticClass().InheritsFrom(TPoint::StaticClass()));
    EXPECT_TRUE(TColoredPoint::StaticClass().InheritsFrom(TObject::StaticClass()));
    EXPECT_FALSE(TPoint::StaticClass().InheritsFrom(TColoredPoint::StaticClass()));
}

// One row per value type: writer, exact bytes, reader that checks the value.
struct ValueCase {
    const char* name;
    std::function<void(TStreamer&)> write;
    Bytes bytes;
    std::function<void(TStreamer&)> readAndCheck;
};

std::vector<ValueCase> ValueCases() {
    // Per the GUID row, the first three fields are stored little-endian and the last eight bytes
    // are stored as they are.
    const TGUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    return {
        {"Version",
         [](TStreamer& s) { s.WriteVersion(2); },
         {2, 0, 0, 0},
         [](TStreamer& s) { EXPECT_EQ(s.ReadVersion(), 2); }},
        {"Integer",
         [](TStreamer& s) { s.WriteInteger(-2); },
         {0xFE, 0xFF, 0xFF, 0xFF},
         [](TStreamer& s) { EXPECT_EQ(s.ReadInteger(), -2); }},
        {"ShortInt",
         [](TStreamer& s) { s.WriteShortInt(-128); },
         {0x80},
         [](TStreamer& s) { EXPECT_EQ(s.ReadShortInt(), -128); }},
        {"SmallInt",
         [](TStreamer& s) { s.WriteSmallInt(-300); },
         {0xD4, 0xFE},
         [](TStreamer& s) { EXPECT_EQ(s.ReadSmallInt(), -300); }},
        {"LongWord",
         [](TStreamer& s) { s.WriteLongWord(0xDEADBEEF); },
         {0xEF, 0xBE, 0xAD, 0xDE},
         [](TStreamer& s) { EXPECT_EQ(s.ReadLongWord(), 0xDEADBEEFu); }},
        {"Int64",
         [](TStreamer& s) { s.WriteInt64(-2); },
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](TStreamer& s) { EXPECT_EQ(s.ReadInt64(), -2); }},
        {"String",
         [](TStreamer& s) { s.WriteString("Hi\xE9"); },
         {3, 0, 0, 0, 'H', 'i', 0xE9},
         [](TStreamer& s) { EXPECT_EQ(s.ReadString(), "Hi\xE9"); }},
        {"EmptyString",
         [](TStreamer& s) { s.WriteString(""); },
         {0, 0, 0, 0},
         [](TStreamer& s) { EXPECT_EQ(s.ReadString(), ""); }},
        {"Double",
         [](TStreamer& s) { s.WriteDouble(1.5); },
         {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
         [](TStreamer& s) { EXPECT_EQ(s.ReadDouble(), 1.5); }},
        {"Char",
         [](TStreamer& s) { s.WriteChar('Z'); },
         {'Z'},
         [](TStreamer& s) { EXPECT_EQ(s.ReadChar(), 'Z'); }},
        {"BooleanTrue",
         [](TStreamer& s) { s.WriteBoolean(true); },
         {1},
         [](TStreamer& s) { EXPECT_TRUE(s.ReadBoolean()); }},
        {"BooleanFalse",
         [](TStreamer& s) { s.WriteBoolean(false); },
         {0},
         [](TStreamer& s) { EXPECT_FALSE(s.ReadBoolean()); }},
        {"Data",
         [](TStreamer& s) {
             // Data, like String, is a 4-byte length followed by the raw bytes, with no
             // terminator.
             s.WriteData(Bytes{0, 7, 0xFF});
         },
         {3, 0, 0, 0, 0, 7, 0xFF},
         [](TStreamer& s) {
             // The Class row writes a class as its name string; the Options rows keep only the
             // coOwner bit and drop coThreadSafe; the Object row starts with the class id as a
             // 32-bit integer, followed by version 2, X = 1, Y = -1 and the note "n".
             EXPECT_EQ(s.ReadData(), (Bytes{0, 7, 0xFF}));
         }},
        {"GUID",
         [g](TStreamer& s) { s.WriteGUID(g); },
         {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
         [g](TStreamer& s) { EXPECT_EQ(s.ReadGUID(), g); }},
        {"Class",
         [](TStreamer& s) { s.WriteClass(TObject::StaticClass()); },
         {7, 0, 0, 0, 'T', 'O', 'b', 'j', 'e', 'c', 't'},
         [](TStreamer& s) { EXPECT_EQ(&s.ReadClass(), &TObject::StaticClass()); }},
        {"OptionsOwner",
         [](TStreamer& s) { s.WriteContainerOptions(coOwner | coThreadSafe); },
         {1},
         [](TStreamer& s) { EXPECT_EQ(s.ReadContainerOptions(), coOwner); }},
        {"OptionsNone",
         [](TStreamer& s) { s.WriteContainerOptions(coThreadSafe); },
         {0},
         [](TStreamer& s) { EXPECT_EQ(s.ReadContainerOptions(), 0); }},
        {"Marker",
         [](TStreamer& s) { s.WriteMarker(); },
         {0xF5, 0xCE, 0x0F, 0x1F},
         [](TStreamer& s) { EXPECT_TRUE(s.CheckMarker()); }},
        {"NilObject",
         [](TStreamer& s) { s.WriteObject(nullptr); },
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](TStreamer& s) { EXPECT_EQ(s.ReadObject(), nullptr); }},
        {"Object",
         [](TStreamer& s) { s.WriteObject(TPoint(1, -1, "n")); },
         {0x8B, 0xF2, 0xB3, 0x2B, 2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'n'},
         [](TStreamer& s) {
             auto p = s.ReadObjectAs<TPoint>();
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->X, 1);
             EXPECT_EQ(p->Y, -1);
             EXPECT_EQ(p->Note, "n");
         }},
    };
}

// Each row must write exactly its bytes, and each reader must read the value back with nothing
// left over.
TEST(Streamer, ValueEncodingsAreExactAndReadBack) {
    for (const auto& c : ValueCases()) {
        SCOPED_TRACE(c.name);
        auto w = TStreamer::CreateInMemory();
        c.write(*w);
        EXPECT_EQ(BytesOf(*w), c.bytes);
        for (const auto& reader : Readers()) {
            auto r = reader(c.bytes);
            c.readAndCheck(*r);
            EXPECT_EQ(r->Remaining(), 0);
        }
    }
}

TEST(Streamer, EveryTruncationRaises) {
    for (const auto& c : ValueCases()) {
        // CheckMarker returns false on short input rather than raising, so the Marker row is
        // checked in its own test.
        if (std::string(c.name) == "Marker") continue;  // CheckMarker answers false instead
        // cut runs from 0 to size − 1, so every strict prefix, including the empty one, must
        // raise.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            Bytes part(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const auto& reader : Readers()) {
                auto r = reader(part);
                EXPECT_THROW(c.readAndCheck(*r), EStreamError);
            }
        }
    }
}

// Any nonzero byte reads as true, here 2 and 0xFF.
TEST(Streamer, NonZeroBooleanByteReadsTrue) {
    auto r = Reader({2, 0xFF});
    EXPECT_TRUE(r->ReadBoolean());
    EXPECT_TRUE(r->ReadBoolean());
}

TEST(Streamer, BadLengthsRaiseBeforeAllocating) {
    // Each length prefix is either negative or larger than the bytes that follow, and String, Data
    // and Class, which all start with a length, must raise EReadError for each.
    const Bytes cases[] = {
        {0xFF, 0xFF, 0xFF, 0xFF},          // -1
        {0x00, 0x00, 0x00, 0x80},          // INT32_MIN
        {0xFF, 0xFF, 0xFF, 0x7F, 'a'},     // 2 GiB claimed, 1 byte present
        {5, 0, 0, 0, 'a', 'b', 'c', 'd'},  // one short
    };
    for (const auto& b : cases) {
        for (const auto& reader : Readers()) {
            EXPECT_THROW(reader(b)->ReadString(), EReadError);
            EXPECT_THROW(reader(b)->ReadData(), EReadError);
            EXPECT_THROW(reader(b)->ReadClass(), EReadError);
        }
    }
}

TEST(Streamer, CheckMarkerIsFalseOnShortOrWrongBytes) {
    // Empty input, three of the four bytes, and four bytes whose last byte is off by one.
    EXPECT_FALSE(Reader({})->CheckMarker());
    EXPECT_FALSE(Reader({0xF5, 0xCE, 0x0F})->CheckMarker());
    EXPECT_FALSE(Reader({0xF5, 0xCE, 0x0F, 0x1E})->CheckMarker());
}

TEST(Streamer, UnknownClassRaisesAndCreatesNothing) {
    const int before = TPoint::Created;
    // An unknown id, an unknown name and an unknown class name in the stream all raise
    // EClassNotFound; the unchanged TPoint::Created shows no object was built.
    EXPECT_THROW(Reader({1, 2, 3, 4})->ReadObject(), EClassNotFound);
    EXPECT_THROW(GetClassByName("TNoSuchClassAnywhere"), EClassNotFound);
    auto cls = Reader({3, 0, 0, 0, 'T', 'Q', 'x'});
    EXPECT_THROW(cls->ReadClass(), EClassNotFound);
    EXPECT_EQ(TPoint::Created, before);
}

TEST(Streamer, ClassNamesReadOneAfterAnotherKeepTheirClasses) {
    // Classes repeat in mixed order, and each read must resolve to its own class. The trailing
    // "TPoin" shows that a name is not matched as a prefix of a registered one.
    const TClass* order[] = {&TObject::StaticClass(), &TPoint::StaticClass(), &TChain::StaticClass(),
                             &TPoint::StaticClass(), &TObject::StaticClass(), &TChain::StaticClass(),
                             &TColoredPoint::StaticClass(), &TPoint::StaticClass()};
    auto w = TStreamer::CreateInMemory();
    for (const TClass* c : order)
        w->WriteClass(*c);
    // A shorter name whose characters begin a known one is no class of ours.
    w->WriteString("TPoin");
    for (const auto& reader : Readers()) {
        auto r = reader(BytesOf(*w));
        for (const TClass* c : order)
            EXPECT_EQ(&r->ReadClass(), c) << c->Name;
        EXPECT_THROW(r->ReadClass(), EClassNotFound);
    }
}

TEST(Streamer, ClassOfUnexpectedTypeRaisesBeforeCreating) {
    auto w = TStreamer::CreateInMemory();
    w->WriteObject(TPoint(1, 2, "x"));
    const int before = TPoint::Created;
    // The class id is checked against the expected type before anything is built; a descendant is
    // accepted and keeps its own dynamic class.
    EXPECT_THROW(Reader(BytesOf(*w))->ReadObjectAs<TChain>(), EClassMismatch);
    EXPECT_EQ(TPoint::Created, before);
    // A descendant is accepted where its parent is expected.
    auto w2 = TStreamer::CreateInMemory();
    TColoredPoint cp;
    cp.X = 9;
    w2->WriteObject(cp);
    auto p = Reader(BytesOf(*w2))->ReadObjectAs<TPoint>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ClassName(), "TColoredPoint");
    EXPECT_EQ(p->X, 9);
}

TEST(Streamer, NestingIsBounded) {
    // Reading: 64 levels are fine, 65 raise.
    auto chainBytes = [](int levels) {
        // TChain's guts are just its child object, so each repeated class id opens one more level
        // and the final nil closes the chain. MaxNesting levels must read, and one more must raise
        // ENestingTooDeep.
        auto w = TStreamer::CreateInMemory();
        for (int i = 0; i < levels; ++i)
            w->WriteInteger(static_cast<int32_t>(TChain::StaticClass().Id));
        w->WriteObject(nullptr);
        return BytesOf(*w);
    };
    EXPECT_NO_THROW(Reader(chainBytes(TStreamer::MaxNesting))->ReadObject());
    EXPECT_THROW(Reader(chainBytes(TStreamer::MaxNesting + 1))->ReadObject(), ENestingTooDeep);

    // Writing a chain deeper than a reader accepts fails too.
    auto make = [](int levels) {
        // The raw pointer n is taken before next is moved into Child, because the move leaves next
        // empty.
        auto root = std::make_unique<TChain>();
        TChain* tip = root.get();
        for (int i = 1; i < levels; ++i) {
            auto next = std::make_unique<TChain>();
            TChain* n = next.get();
            tip->Child = std::move(next);
            tip = n;
        }
        return root;
    };
    auto w = TStreamer::CreateInMemory();
    // The writer enforces the same limit, so a stream that would be rejected on reading is never
    // written.
    EXPECT_NO_THROW(w->WriteObject(make(TStreamer::MaxNesting).get()));
    EXPECT_THROW(w->WriteObject(make(TStreamer::MaxNesting + 1).get()), ENestingTooDeep);
}

TEST(Streamer, ObjectsAreBareAndVersioned) {
    // Fields that SaveGuts does not write are zero in what is read.
    TPoint p(3, 4, "note");
    ASSERT_EQ(p.Extra, 42);
    // The clone goes through a write and a read: X and Note survive, while Extra comes back 0
    // because SaveGuts skips it.
    auto copy = CloneObjectAs(&p);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->X, 3);
    EXPECT_EQ(copy->Note, "note");
    EXPECT_EQ(copy->Extra, 0);

    // A version 1 record carries no note; reading leaves the default.
    TPoint old(5, 6, "dropped");
    // Remaining of 0 after the read shows that the reader took exactly the version 1 layout and no
    // note bytes.
    old.WriteVersion = 1;
    auto w = TStreamer::CreateInMemory();
    w->WriteObject(old);
    auto r = Reader(BytesOf(*w));
    auto back = r->ReadObjectAs<TPoint>();
    EXPECT_EQ(back->Y, 6);
    EXPECT_EQ(back->Note, "");
    EXPECT_EQ(r->Remaining(), 0);
}

// Nothing is shared between writes: the same object written twice reads back as two separate
// objects.
TEST(Streamer, ObjectWrittenTwiceReadsAsTwoObjects) {
    TPoint p(1, 2, "");
    auto w = TStreamer::CreateInMemory();
    w->WriteObject(p);
    w->WriteObject(p);
    auto r = Reader(BytesOf(*w));
    auto a = r->ReadObject();
    auto b = r->ReadObject();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
}

TEST(Streamer, LoadGutsFailureFreesTheObjectAndRaises) {
    // A chain whose child is cut off in the middle.
    TChain c;
    c.Child = std::make_unique<TPoint>(1, 2, "abc");
    auto w = TStreamer::CreateInMemory();
    w->WriteObject(c);
    const Bytes all = BytesOf(*w);
    // Cuts that fall inside the child's bytes must also surface as EStreamError from the outer
    // ReadObject.
    for (size_t cut = 0; cut < all.size(); ++cut) {
        Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(Reader(part)->ReadObject(), EStreamError) << "cut at " << cut;
    }
    auto whole = Reader(all)->ReadObjectAs<TChain>();
    auto* child = dynamic_cast<TPoint*>(whole->Child.get());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Note, "abc");
}

TEST(Streamer, MissingProtocolOperationsRaise) {
    TMute m;
    auto w = TStreamer::CreateInMemory();
    EXPECT_THROW(w->WriteObject(m), EAbstractError);
    // Compare and Hash are called only for their exceptions; the void casts discard the results.
    EXPECT_THROW((void)m.Compare(m), EAbstractError);
    EXPECT_THROW((void)m.Hash(), EAbstractError);
    auto id = TStreamer::CreateInMemory();
    id->WriteInteger(static_cast<int32_t>(TMute::StaticClass().Id));
    EXPECT_THROW(Reader(BytesOf(*id))->ReadObject(), EAbstractError);
}

// Both names start with the same 15 characters, so the two classes get the same id.
class TSameFirstFifteenA : public TObject {
    TQ_CLASS(TSameFirstFifteenA, TObject)
};
class TSameFirstFifteenB : public TObject {
    TQ_CLASS(TSameFirstFifteenB, TObject)
};

TEST(Registry, EarliestEntryWinsAndCollisionsRaise) {
    ASSERT_EQ(TSameFirstFifteenA::StaticClass().Id, TSameFirstFifteenB::StaticClass().Id);
    // Registering the same class again is allowed; a different class with an id already taken
    // raises EClassRegistryError. Name lookup goes through the id, so B's name finds A.
    RegisterClass(TSameFirstFifteenA::StaticClass());
    EXPECT_NO_THROW(RegisterClass(TSameFirstFifteenA::StaticClass()));
    EXPECT_THROW(RegisterClass(TSameFirstFifteenB::StaticClass()), EClassRegistryError);
    EXPECT_EQ(&GetClassByName("TSameFirstFifteenB"), &TSameFirstFifteenA::StaticClass());

    // A class name that differs only after its 15th character reads back as the registered class.
    auto w = TStreamer::CreateInMemory();
    w->WriteString("TSameFirstFifteenZZZ");
    EXPECT_EQ(&Reader(BytesOf(*w))->ReadClass(), &TSameFirstFifteenA::StaticClass());
}

TEST(Registry, RegisteredIdsAreDistinct) {
    // Each registered class's id must equal NameHash of its name, GetClass must map it back, and
    // after sorting no two adjacent ids may be equal.
    std::vector<uint32_t> ids;
    for (const TClass* c : RegisteredClasses()) {
        EXPECT_EQ(c->Id, NameHash(c->Name));
        EXPECT_EQ(&GetClass(c->Id), c);
        ids.push_back(c->Id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// Look-ups take no lock, so they must find every class entered before them
// while the table grows under them.
TEST(Registry, LookupsSeeEveryClassWhileTheTableGrows) {
    constexpr size_t kCount = 700;
    // The registry refers to these TClass objects after the test, so they are static; a deque
    // keeps element addresses stable as it grows.
    static std::deque<std::string> names;
    static std::deque<TClass> classes;
    // Short names: only the first 15 characters make the id.
    for (int i = 0; classes.size() < kCount && i < 100000; ++i) {
        names.push_back("TProbe" + std::to_string(i));
        const uint32_t id = NameHash(names.back());
        const bool taken = FindClass(id) || std::any_of(classes.begin(), classes.end(),
                                                       [id](const TClass& c) { return c.Id == id; });
        if (!taken) classes.push_back(TClass{names.back(), id, nullptr, &TObject::StaticClass()});
    }
    ASSERT_EQ(classes.size(), kCount);
    std::atomic<size_t> entered{0};
    std::atomic<bool> missed{false};
    std::thread reader([&] {
        for (size_t seen = 0; seen < kCount && !missed;) {
            // The acquire load pairs with the release store after each RegisterClass, so every
            // class counted in seen has been entered before it is looked up.
            seen = entered.load(std::memory_order_acquire);
            for (size_t i = 0; i < seen; ++i)
                if (FindClass(classes[i].Id) != &classes[i]) missed = true;
        }
    });
    for (size_t i = 0; i < kCount; ++i) {
        RegisterClass(classes[i]);
        entered.store(i + 1, std::memory_order_release);
    }
    reader.join();
    EXPECT_FALSE(missed);
    const std::vector<const TClass*> all = RegisteredClasses();
    ASSERT_GE(all.size(), kCount);
    // The newest class comes last in RegisteredClasses, so the list keeps registration order.
    EXPECT_EQ(all.back(), &classes.back());
    EXPECT_EQ(&GetClassByName(names.back()), &classes.back());
}

// A subclass streamer, created through the same factories, sees every object.
class TCountingStreamer : public TStreamer {
public:
    using TStreamer::TStreamer;
    int Written = 0;
    // Overrides the pointer overload; the using declaration below brings back the reference
    // overload that this override would otherwise hide.
    void WriteObject(const TObject* obj) override {
        ++Written;
        TStreamer::WriteObject(obj);
    }
    using TStreamer::WriteObject;
};

TEST(Streamer, SubclassesAreCreatedThroughTheFactories) {
    auto s = TStreamer::CreateInMemory<TCountingStreamer>();
    TChain c;
    c.Child = std::make_unique<TPoint>(1, 1, "");
    s->WriteObject(&c);
    // Written is 2 because the nested child is also written through the virtual WriteObject.
    EXPECT_EQ(s->Written, 2);
    // CloneObject takes the streamer type to use, and a null source clones to null.
    auto copy = CloneObject<TCountingStreamer>(&c);
    EXPECT_EQ(copy->ClassName(), "TChain");
    EXPECT_EQ(CloneObject(nullptr), nullptr);
}

TEST(Streamer, FromBufferCopiesAndStartsAtZero) {
    Bytes b{7, 0, 0, 0};
    auto r = TStreamer::CreateFromBuffer(b.data(), b.size());
    // Changing b after the streamer is created doesn't reach it, so the buffer was copied.
    b[0] = 9;
    EXPECT_EQ(r->Stream().Position(), 0);
    EXPECT_EQ(r->ReadInteger(), 7);
    TMemoryStream external;
    {
        // A streamer built on an existing stream does not own it, so the stream still holds its 4
        // bytes after the streamer is gone.
        TStreamer s(external);
        s.WriteInteger(1);
        EXPECT_FALSE(s.OwnsStream());
    }
    EXPECT_EQ(external.Size(), 4);
}

// Counts the entries in /proc/self/fd, which also include "." and ".." and the directory's own
// descriptor; tests only compare two counts, so that fixed excess cancels out.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

class SavedFile : public ::testing::Test {
protected:
    // The process id and test name keep runs and tests from sharing a file; the member is set when
    // the fixture is constructed, while the test's info is already current.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("tq_objstream_" + std::to_string(::getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                           .string();
    // remove returns false rather than throwing when the file was never written.
    void TearDown() override { std::filesystem::remove(path); }
    void WriteRaw(const Bytes& b) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
};

TEST_F(SavedFile, RoundTrip) {
    TPoint p(10, 20, "file");
    const Bytes image = SavedFileImage(&p);
    // Seven 4-byte fields: marker, class id, version, X, Y, note length, and "file".
    EXPECT_EQ(image.size(), 4u + 4 + 4 + 4 + 4 + 4 + 4);
    WriteRaw(image);
    auto back = LoadObjectFromFile<TPoint>(path);
    EXPECT_EQ(back->Y, 20);
    EXPECT_EQ(back->Note, "file");
    EXPECT_THROW(LoadObjectFromFile<TChain>(path), EClassMismatch);
}

TEST_F(SavedFile, WithoutMarkerRaisesAndClosesTheFile) {
    // Empty, a marker one byte short, and four wrong bytes must each raise "Not a saved file", and
    // the descriptor count must come back to what it was, so the file is closed on the error path.
    for (const Bytes& content : {Bytes{}, Bytes{0xF5, 0xCE, 0x0F}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        WriteRaw(content);
        const int before = OpenDescriptors();
        try {
            LoadObjectFromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Not a saved file");
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_THROW(LoadObjectFromFile(path + ".missing"), EStreamError);
}

TEST_F(SavedFile, NilObjectAndDamagedBody) {
    WriteRaw(SavedFileImage(nullptr));
    EXPECT_EQ(LoadObjectFromFile(path), nullptr);
    // A valid marker and the TPoint id from the Object row, then only two bytes where the 4-byte
    // version belongs, so the body read raises EReadError.
    WriteRaw({0xF5, 0xCE, 0x0F, 0x1F, 0x8B, 0xF2, 0xB3, 0x2B, 2, 0});
    EXPECT_THROW(LoadObjectFromFile(path), EReadError);
}

}  // namespace
