/*
 * Tests TDictionary, TStringMap and TIntMap. These are hash maps whose items are nodes pairing a
 * key with a value and a per-node flag for whether the node owns that value. Areas covered are the
 * default of 1091 buckets, duplicate keys, case-sensitive keys, value ownership, iteration, and
 * the exact saved form. Images are built by hand with Image, slot by slot, in the layout header,
 * bucket array, buckets, then the value class name. They are compared with what Save writes and
 * with what Load accepts or rejects.
 */
#include "foundation/objMaps.h"

#include <gtest/gtest.h>

#include "ContainerTesting.h"

using namespace ctest;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

// A null value reads as "<nil>", so missing entries can be compared as strings.
std::string Text(TObject* o) {
    return o ? static_cast<TWrapString*>(o)->Value : "<nil>";
}

TEST(Dictionary, EmptyDictionaryIsExactly4431Bytes) {
    // The map alone, with no entries, has 1091 buckets.
    TDictionary d(nullptr, coOwner);
    EXPECT_EQ(d.BucketCount(), 1091);
    Image image;
    image.Id("TDictionary").Container("TDictionaryNode", true).I32(0);
    image.Id("TArray").Container("TLinkedList", true).I32(1091).I32(0);
    for (int i = 0; i < 1091; ++i)
        image.Nil();
    // The value class name ends the image; a null value class is written as TObject.
    image.Str("TObject");
    EXPECT_EQ(image.bytes().size(), 4431u);
    EXPECT_EQ(Save(&d), image.bytes());
}

TEST(Dictionary, EntryIsSavedAsKeyOwnershipAndValue) {
    TDictionary d(&TWrapString::StaticClass(), coOwner);
    d.Add("alice", std::make_unique<TWrapString>("Alice A.").release());
    // A string key's bucket is NameHash of the key mod 1091.
    const int32_t bucket = static_cast<int32_t>(NameHash("alice") % 1091);
    Image image;
    image.Id("TDictionary").Container("TDictionaryNode", true).I32(1);
    image.Id("TArray").Container("TLinkedList", true).I32(1091).I32(1);
    for (int i = 0; i < 1091; ++i) {
        if (i == bucket)
            image.Id("TLinkedList")
                .Container("TDictionaryNode", true)
                .I32(1)
                .Id("TDictionaryNode")
                .Str("alice")
                .Bool(true)
                .Word("Alice A.");
        else
            image.Nil();
    }
    image.Str("TWrapString");
    EXPECT_EQ(Save(&d), image.bytes());
    auto back = Load<TDictionary>(image);
    EXPECT_EQ(Text(back->Get("alice")), "Alice A.");
    EXPECT_EQ(&back->ValueClass(), &TWrapString::StaticClass());
    EXPECT_EQ(Save(back.get()), image.bytes());
}

TEST(Dictionary, SameKeyTwiceStoresTwoNodes) {
    TStringMap d(nullptr, coOwner);
    d.Add("k", std::make_unique<TWrapString>("first").release());
    d.Add("k", std::make_unique<TWrapString>("second").release());
    // Two Adds with one key keep both nodes. Get returns the earlier one, and each Remove takes
    // out the earliest left.
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(Text(d.Get("k")), "first");
    d.Remove("k");
    EXPECT_EQ(Text(d.Get("k")), "second");
    d.Remove("k");
    d.Remove("k");  // absent: nothing
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.Get("k"), nullptr);
    EXPECT_EQ(d.Get(""), nullptr);
}

TEST(Dictionary, KeysAreCaseSensitive) {
    TDictionary d(nullptr, coOwner);
    d.Add("Bob", std::make_unique<TWrapString>("1"));
    EXPECT_EQ(d.Get("bob"), nullptr);
    EXPECT_NE(d.Get("Bob"), nullptr);
}

TEST(Dictionary, OwnerMapsFreeTheirValuesOthersDoNot) {
    const int before = TCounted::Alive;
    // kept is constructed after before was read, so it accounts for the +1 that remains at the
    // end.
    TCounted kept(9);
    {
        TDictionary owner(nullptr, coOwner);
        owner.Add("a", std::make_unique<TCounted>(1).release());
        owner.Add("b", std::make_unique<TCounted>(2).release());
        EXPECT_TRUE(owner.GetNode("a")->OwnsValue());
        // Removing from an owner map frees value 1, leaving kept and value 2 alive.
        owner.Remove("a");
        EXPECT_EQ(TCounted::Alive, before + 2);

        TDictionary borrower(nullptr, 0);
        // A non-owner map refuses a unique_ptr value. Raw values are stored with OwnsValue false,
        // and Remove leaves them alive.
        EXPECT_THROW(borrower.Add("k", std::make_unique<TCounted>(3)), EInvalidCast);
        borrower.Add("k", &kept);
        EXPECT_FALSE(borrower.GetNode("k")->OwnsValue());
        borrower.Remove("k");
        borrower.Add("k", &kept);
    }
    // Leaving the scope frees value 2 through the owner map; kept is never freed by the borrower.
    EXPECT_EQ(TCounted::Alive, before + 1);
    EXPECT_EQ(kept.Value, 9);
}

TEST(Dictionary, RoundTripKeepsBucketsKeysValuesAndOwnership) {
    for (TContainerOptions options : {TContainerOptions(coOwner), TContainerOptions(0)}) {
        TDictionary d(&TCounted::StaticClass(), options);
        std::vector<std::unique_ptr<TCounted>> values;
        for (int i = 0; i < 50; ++i) {
            values.push_back(std::make_unique<TCounted>(i));
            // The owner map takes released pointers; the non-owner map borrows values the vector
            // frees at the end of each pass.
            d.Add("user" + std::to_string(i), options ? values.back().release() : values.back().get());
        }
        const Bytes saved = Save(&d);
        auto back = Load<TDictionary>(saved);
        EXPECT_EQ(back->BucketCount(), 1091);
        // options == coOwner is compared, so both the map's flag and each node's flag must come
        // back as saved.
        EXPECT_EQ(back->IsOwner(), options == coOwner);
        for (int i = 0; i < 50; ++i) {
            TDictionaryNode* node = back->GetNode("user" + std::to_string(i));
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->OwnsValue(), options == coOwner);
            EXPECT_EQ(static_cast<TCounted*>(node->Value())->Value, i);
        }
        EXPECT_EQ(Save(back.get()), saved);
        ExpectEveryTruncationRaises<TDictionary>(saved);
    }
}

TEST(Dictionary, IteratorYieldsValuesAndNodes) {
    TDictionary d(nullptr, coOwner);
    d.Add("x", std::make_unique<TWrapString>("vx").release());
    auto it = d.NewIterator();
    ASSERT_TRUE(it->Next(1));
    // Current yields the value, while CurrentNode reaches the node and its key.
    EXPECT_EQ(Text(it->Current()), "vx");
    EXPECT_EQ(static_cast<TDictionaryIterator&>(*it).CurrentNode()->Key(), "x");
    it->Delete();
    EXPECT_EQ(d.Count(), 0);
}

TEST(Dictionary, OnlyNodesEnter) {
    TDictionary d(nullptr, coOwner);
    auto box = std::make_unique<TWrapString>("x");
    // Adding a plain object instead of a node throws, and the map stays empty.
    EXPECT_THROW(d.Add(box.get()), EHashTableError);
    EXPECT_EQ(d.Count(), 0);
}

// A dictionary of one bucket holding one entry.
Bytes OneEntryDictionary(const Bytes& entry, const std::string& valueClass) {
    Image image;
    image.Id("TDictionary").Container("TDictionaryNode", true).I32(1);
    image.Id("TArray").Container("TLinkedList", true).I32(1).I32(1);
    image.Id("TLinkedList").Container("TDictionaryNode", true).I32(1).Raw(entry);
    image.Str(valueClass);
    return image.bytes();
}

TEST(Dictionary, DamagedEntriesRaise) {
    const Bytes good =
        OneEntryDictionary(Image().Id("TDictionaryNode").Str("k").Bool(true).Word("v"), "TWrapString");
    EXPECT_NO_THROW(Load<TDictionary>(good));
    const Bytes cases[] = {
        // an entry that is not a node
        OneEntryDictionary(Image().Word("k"), "TWrapString"),
        // a value of another class than the map's
        OneEntryDictionary(Image().Id("TDictionaryNode").Str("k").Bool(true).Int(1), "TWrapString"),
    };
    for (const Bytes& b : cases) {
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObjectAs<TDictionary>(), EStreamError);
    }
    // A node in a bucket its key does not hash to: look-ups would miss it.
    Image misplaced;
    misplaced.Id("TDictionary").Container("TDictionaryNode", true).I32(1);
    misplaced.Id("TArray").Container("TLinkedList", true).I32(2).I32(1);
    // With two buckets the node belongs in slot NameHash("k") % 2. wrong is the other slot: 1 when
    // that is 0, and 0 when it is 1.
    const int32_t wrong = 1 - static_cast<int32_t>(NameHash("k") % 2);
    for (int i = 0; i < 2; ++i) {
        if (i == wrong)
            misplaced.Id("TLinkedList")
                .Container("TDictionaryNode", true)
                .I32(1)
                .Id("TDictionaryNode")
                .Str("k")
                .Bool(true)
                .Nil();
        else
            misplaced.Nil();
    }
    misplaced.Str("TObject");
    auto s = TStreamer::CreateFromBuffer(misplaced.bytes().data(), misplaced.bytes().size());
    // Load checks that each node sits in the bucket its key hashes to, and raises otherwise.
    EXPECT_THROW(s->ReadObjectAs<TDictionary>(), EStreamError);
}

TEST(IntMap, KeysHashByTheirAbsoluteValue) {
    TIntMap m(&TWrapString::StaticClass(), coOwner);
    EXPECT_EQ(m.BucketCount(), 1091);
    // Bucket is the absolute key mod 1091, so 5, -5 and 1096 (1096 − 1091 = 5) share bucket 5.
    for (int32_t k : {5, -5, 1096, INT32_MIN, 0})
        m.Add(k, std::make_unique<TWrapString>(std::to_string(k)).release());
    for (int32_t k : {5, -5, 1096, INT32_MIN, 0})
        EXPECT_EQ(Text(m.Get(k)), std::to_string(k));
    EXPECT_EQ(m.Get(7), nullptr);
    // 5, -5 and 1096 share bucket 5, in the order added.
    TIntMapIterator it(m);
    std::vector<int32_t> keys;
    while (it.Next(1))
        keys.push_back(it.CurrentNode()->Key());
    // The walk puts INT32_MIN and 0 before bucket 5, in the order they were added.
    EXPECT_EQ(keys, (std::vector<int32_t>{INT32_MIN, 0, 5, -5, 1096}));
    m.Remove(-5);
    EXPECT_EQ(m.Get(-5), nullptr);
    EXPECT_EQ(m.Count(), 4);
}

TEST(IntMap, SavedFormIsExact) {
    TIntMap m(nullptr, coOwner);
    m.Add(-3, std::make_unique<TWrapString>("v").release());
    Image image;
    image.Id("TIntMap").Container("TIntMapNode", true).I32(1);
    image.Id("TArray").Container("TLinkedList", true).I32(1091).I32(1);
    for (int i = 0; i < 1091; ++i) {
        // The key -3 goes to bucket 3 by absolute value.
        if (i == 3)
            image.Id("TLinkedList")
                .Container("TIntMapNode", true)
                .I32(1)
                .Id("TIntMapNode")
                .I32(-3)
                .Bool(true)
                .Word("v");
        else
            image.Nil();
    }
    image.Str("TObject");
    EXPECT_EQ(Save(&m), image.bytes());
    auto back = Load<TIntMap>(image);
    EXPECT_EQ(Text(back->Get(-3)), "v");
    EXPECT_EQ(Save(back.get()), image.bytes());
}

}  // namespace
