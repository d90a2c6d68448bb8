/*
 * Exercises THashTable, and its TBag and TSet forms, through the shared test helpers. The areas
 * covered are bucket sizing from NextPrime, growth on rehash, the order items are walked in,
 * ownership on removal, custom compare and hash functions, the exact streamed form and its load
 * checks, and locking under threads. Most tests build a table of TWrapInteger items with IntTable,
 * fill it with AddInts, and check the order that Walk reports. The expected orders put an item in
 * bucket hash mod bucket count, and keep items of one bucket in the order they were added. Tables
 * start with 199 buckets.
 */
#include "foundation/objHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ContainerTesting.h"

using namespace ctest;

namespace {

// gtest takes ownership of the environment and runs its SetUp once before the first test. Keeping
// the pointer in a namespace-scope constant makes the call happen during static initialisation.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

// The item class is TWrapInteger and the empty braces keep the default compare. A size of 0 leaves
// the default bucket count, which is 199 in these tests. The hash function is moved into the
// table.
THashTable IntTable(TContainerOptions options = coOwner, int32_t size = 0, THashFunc hash = {}) {
    return THashTable(&TWrapInteger::StaticClass(), {}, std::move(hash), options, size);
}

// Adds the half-open range from up to but not including to, each as a new owned TWrapInteger, so
// AddInts(t, 0, 597) adds 597 items.
void AddInts(THashTable& t, int32_t from, int32_t to) {
    for (int32_t v = from; v < to; ++v)
        t.Add(std::make_unique<TWrapInteger>(v));
}

// Lists item values in forward iterator order: bucket 0 first, then each bucket's items in stored
// order.
std::vector<int32_t> Walk(THashTable& t) {
    THashTableIterator it(t);
    return Ints(it);
}

// NextPrime returns the smallest entry of a fixed, sparse prime list that is at least n. For
// example 200 gives 1091, not the nearer 211. Inputs above the largest entry, 60000067, come back
// unchanged: 60000068 gives 60000068.
TEST(HashTable, BucketCountsComeFromThePrimeTable) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 199},     {16, 199},    {199, 199},           {200, 1091},         {1000, 1091},
        {1196, 2221}, {2048, 2221}, {60000067, 60000067}, {60000068, 60000068}};
    for (auto [n, prime] : cases)
        EXPECT_EQ(NextPrime(n), prime) << n;
    // A requested size is rounded up the same way, so a table asked for 16 buckets still gets 199.
    EXPECT_EQ(IntTable(coOwner, 16).BucketCount(), 199);
    EXPECT_EQ(IntTable(coOwner, 1000).BucketCount(), 1091);
}

// 597 items are three per bucket in 199 buckets and cause no growth. Adding one more moves the
// table to 2221 buckets, which is also what NextPrime gives for 1196 = 2 × 598.
TEST(HashTable, The598thItemRehashesTo2221Buckets) {
    THashTable t = IntTable();
    AddInts(t, 0, 597);
    EXPECT_EQ(t.BucketCount(), 199);
    AddInts(t, 597, 598);
    EXPECT_EQ(t.BucketCount(), 2221);
    EXPECT_EQ(t.Count(), 598);
    // Probes at the start, middle and end of the range check that items moved to their new buckets
    // are still found.
    for (int32_t v : {0, 300, 597}) {
        const TWrapInteger probe(v);
        EXPECT_NE(t.Find(&probe), nullptr) << v;
    }
}

// A constant hash of 5 keeps every item in a single bucket before and after the rehash, so the
// walk shows that bucket's order directly.
TEST(HashTable, RehashReversesTheOrderWithinABucket) {
    THashTable t = IntTable(coOwner, 0, [](const TObject&) { return 5; });
    AddInts(t, 0, 597);
    std::vector<int32_t> before = Walk(t);
    EXPECT_EQ(before.front(), 0);
    AddInts(t, 597, 598);
    std::vector<int32_t> after = Walk(t);
    ASSERT_EQ(after.size(), 598u);
    // 597 comes first and 0 last, so the rehash runs after the 598th item is stored and reverses
    // all 598 as it moves them.
    for (int32_t i = 0; i < 598; ++i)
        EXPECT_EQ(after[i], 597 - i);
}

// A bag keeps equal items side by side, and Find and Extract return the one added earliest.
TEST(HashTable, EqualItemsAreStoredAndFoundFirstComeFirst) {
    TBag bag(&TWrapInteger::StaticClass(), {}, {}, coOwner);
    // release hands the raw pointer to the bag, which now owns it; the test keeps the pointer only
    // to compare identities.
    auto* first = std::make_unique<TWrapInteger>(3).release();
    bag.Add(first);
    bag.Add(std::make_unique<TWrapInteger>(3));
    EXPECT_EQ(bag.Count(), 2);
    const TWrapInteger probe(3);
    EXPECT_EQ(bag.Find(&probe), first);
    std::unique_ptr<TObject> out(bag.Extract(&probe));
    EXPECT_EQ(out.get(), first);
    EXPECT_EQ(bag.Count(), 1);
    // This TSet also keeps both equal items on Add, so Count is 2.
    TSet set(&TWrapInteger::StaticClass(), {}, {}, coOwner);
    set.Add(std::make_unique<TWrapInteger>(3));
    set.Add(std::make_unique<TWrapInteger>(3));
    EXPECT_EQ(set.Count(), 2);
}

TEST(HashTable, RemoveDestroysWhateverTheOwnerOptionExtractDoesNot) {
    const int before = TCounted::Alive;
    {
        // Options 0 here, yet Remove and Clear below destroy items, as the TCounted::Alive counts
        // show; only Extract hands an item back alive.
        THashTable t(&TCounted::StaticClass(), {}, {}, 0);
        auto* kept = std::make_unique<TCounted>(1).release();
        t.Add(kept);
        t.Add(std::make_unique<TCounted>(2));
        const TWrapInteger one(1), two(2), absent(3);
        std::unique_ptr<TObject> out(t.Extract(&one));
        EXPECT_EQ(out.get(), kept);
        EXPECT_EQ(TCounted::Alive, before + 2);
        t.Remove(&two);
        EXPECT_EQ(TCounted::Alive, before + 1);
        // Removing an item that is not in the table changes nothing and does not throw.
        t.Remove(&absent);
        EXPECT_EQ(t.Extract(&absent), nullptr);
        EXPECT_EQ(t.Count(), 0);
        t.Add(std::make_unique<TCounted>(4));
        // Clear destroys item 4 and leaves the table with 199 buckets. The extracted item stays
        // alive until out goes out of scope at the closing brace.
        t.Clear();
        EXPECT_EQ(TCounted::Alive, before + 1);
        EXPECT_EQ(t.BucketCount(), 199);
    }
    EXPECT_EQ(TCounted::Alive, before);
}

TEST(HashTable, CompareAndHashFunctionsDecideLookUps) {
    // Equal modulo 10, hashed alike.
    auto cmp = [](const TObject& a, const TObject& b) {
        const int32_t x = static_cast<const TWrapInteger&>(a).Value % 10,
                      y = static_cast<const TWrapInteger&>(b).Value % 10;
        return x == y ? TCompareResult::Equal : x < y ? TCompareResult::Less : TCompareResult::Greater;
    };
    // The hash must agree with compare: if 13 and 23 hashed to different buckets, Find(23) would
    // search the wrong bucket even though compare calls them equal.
    THashTable t(
        &TWrapInteger::StaticClass(), cmp,
        [](const TObject& a) { return static_cast<const TWrapInteger&>(a).Value % 10; }, coOwner);
    t.Add(std::make_unique<TWrapInteger>(13));
    const TWrapInteger probe(23);
    ASSERT_NE(t.Find(&probe), nullptr);
    t.Remove(&probe);
    EXPECT_EQ(t.Count(), 0);
}

TEST(HashTable, NegativeHashesStayInRange) {
    // The hash returns the value itself, so hashes are negative, down to INT32_MIN. The table must
    // still map each one to a valid bucket.
    THashTable t =
        IntTable(coOwner, 0, [](const TObject& a) { return static_cast<const TWrapInteger&>(a).Value; });
    for (int32_t v : {-1, -200, INT32_MIN})
        t.Add(std::make_unique<TWrapInteger>(v));
    const TWrapInteger probe(INT32_MIN);
    EXPECT_NE(t.Find(&probe), nullptr);
    // Adding a null item throws instead of storing a nil entry.
    EXPECT_THROW(t.Add(nullptr), Exception);
}

TEST(HashTable, IteratorStartsAtBucketZeroAndWalksBothWays) {
    THashTable t = IntTable();
    // 398, 0 and 199 are all multiples of 199 and share bucket 0, in the order added; 1 goes to
    // bucket 1. So the walk gives 398, 0, 199 and then 1.
    for (int32_t v : {1, 398, 0, 199})
        t.Add(std::make_unique<TWrapInteger>(v));
    EXPECT_EQ(Walk(t), (std::vector<int32_t>{398, 0, 199, 1}));
    THashTableIterator it(t);
    std::vector<int32_t> back;
    // Prior on a fresh iterator starts from the last item, so the backward walk is exactly the
    // forward one reversed.
    while (it.Prior(1))
        back.push_back(static_cast<TWrapInteger*>(it.Current())->Value);
    EXPECT_EQ(back, (std::vector<int32_t>{1, 199, 0, 398}));
    // After Reset, Next(1) lands on the first item, 398.
    it.Reset();
    it.Next(1);
    it.Next(3);  // one item whatever the count
    EXPECT_EQ(static_cast<TWrapInteger*>(it.Current())->Value, 0);
}

TEST(HashTable, DeletingEveryItemThroughTheIteratorEmptiesTheTable) {
    THashTable t = IntTable();
    // 700 items crosses the 598 threshold, so the walk runs over the rehashed 2221-bucket table.
    AddInts(t, 0, 700);  // several items per bucket after a rehash, too
    THashTableIterator it(t);
    int visited = 0;
    // Next after each Delete still reaches the item that followed, since all 700 are visited.
    while (it.Next(1)) {
        it.Delete();
        ++visited;
    }
    EXPECT_EQ(visited, 700);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(Walk(t), std::vector<int32_t>{});
}

TEST(HashTable, IteratorRemovesTheItemItStandsOnNotAnEqualOne) {
    THashTable t = IntTable();
    auto* a1 = std::make_unique<TWrapInteger>(7).release();
    auto* a2 = std::make_unique<TWrapInteger>(7).release();
    t.Add(a1);
    t.Add(a2);
    // 206 mod 199 is 7, so 206 falls in the bucket of both 7s and was added after them.
    t.Add(std::make_unique<TWrapInteger>(206));  // same bucket, after them
    THashTableIterator it(t);
    it.Next(1);
    it.Next(1);
    ASSERT_EQ(it.Current(), a2);
    // The iterator's Extract removes the object it stands on, a2, even though a1 compares equal
    // and comes earlier.
    std::unique_ptr<TObject> out(it.Extract());
    EXPECT_EQ(out.get(), a2);
    ASSERT_TRUE(it.Next(1));
    EXPECT_EQ(static_cast<TWrapInteger*>(it.Current())->Value, 206);
    const TWrapInteger seven(7);
    EXPECT_EQ(t.Find(&seven), a1);
}

// Taking items out of one bucket at its head, middle and tail keeps both walking
// directions and later appends right.
TEST(HashTable, ExtractingAnywhereInABucketKeepsItsOrder) {
    // out lists values to extract in that order; left is the order the bucket must keep
    // afterwards.
    const struct {
        std::vector<int32_t> out;
        std::vector<int32_t> left;
    } cases[] = {
        {{1}, {2, 3, 4}}, {{4}, {1, 2, 3}},   {{2}, {1, 3, 4}},
        {{1, 4}, {2, 3}}, {{4, 3, 2, 1}, {}}, {{1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        // A constant hash of 7 puts items 1 to 4 in one bucket, so head, middle and tail removals
        // all happen inside that bucket's list.
        THashTable t = IntTable(coOwner, 0, [](const TObject&) { return 7; });
        AddInts(t, 1, 5);
        for (int32_t v : c.out) {
            const TWrapInteger probe(v);
            std::unique_ptr<TObject> gone(t.Extract(&probe));
            EXPECT_NE(gone, nullptr) << v;
        }
        EXPECT_EQ(Walk(t), c.left);
        THashTableIterator it(t);
        std::vector<int32_t> back;
        while (it.Prior(1))
            back.push_back(static_cast<TWrapInteger*>(it.Current())->Value);
        // A matching backward walk shows the links in both directions were updated on each
        // extraction.
        EXPECT_EQ(back, std::vector<int32_t>(c.left.rbegin(), c.left.rend()));
        // The appended 9 must land at the bucket's end, including when every earlier item was
        // taken out and the bucket became empty.
        t.Add(std::make_unique<TWrapInteger>(9));
        std::vector<int32_t> after = c.left;
        after.push_back(9);
        EXPECT_EQ(Walk(t), after);
        EXPECT_EQ(t.Count(), static_cast<int32_t>(after.size()));
    }
}

// A bucket holding a great many items is freed without deep recursion.
TEST(HashTable, OneLongBucketIsFreed) {
    const int before = TCounted::Alive;
    {
        // Options 0, and a hash of 0 puts all 100000 items in bucket 0; destroying the table still
        // frees every one.
        THashTable t(
            &TCounted::StaticClass(), {}, [](const TObject&) { return 0; }, 0);
        for (int32_t v = 0; v < 100000; ++v)
            t.Add(std::make_unique<TCounted>(v));
        EXPECT_EQ(TCounted::Alive, before + 100000);
    }
    EXPECT_EQ(TCounted::Alive, before);
}

// Appends, in place, the bucket array header: an owning TArray of TLinkedList slots, the bucket
// count, and how many slots hold a list rather than nil.
Image EmptyBuckets(Image& image, int32_t buckets, int32_t lists) {
    image.Id("TArray").Container("TLinkedList", true).I32(buckets).I32(lists);
    return image;
}

TEST(HashTable, SavedFormIsExact) {
    THashTable t = IntTable();
    t.Add(std::make_unique<TWrapInteger>(5));
    t.Add(std::make_unique<TWrapInteger>(204));
    Image image;
    // Header: item class, owner flag, then an item count of 2.
    image.Id("THashTable").Container("TWrapInteger", true).I32(2);
    EmptyBuckets(image, 199, 1);
    for (int i = 0; i < 199; ++i) {
        // 5 and 204 both hash to bucket 5 (204 mod 199 = 5) and are saved there in the order
        // added. Every other slot is nil.
        if (i == 5)
            image.Id("TLinkedList").Container("TWrapInteger", true).I32(2).Int(5).Int(204);
        else
            image.Nil();
    }
    EXPECT_EQ(Save(&t), image.bytes());
    auto back = Load<THashTable>(image);
    EXPECT_EQ(back->BucketCount(), 199);
    EXPECT_EQ(back->Count(), 2);
    EXPECT_EQ(Walk(*back), (std::vector<int32_t>{5, 204}));
    // Loading and saving again must reproduce the same bytes.
    EXPECT_EQ(Save(back.get()), image.bytes());
    ExpectEveryTruncationRaises<THashTable>(image);
}

TEST(HashTable, EmptiedBucketsAndRehashOrderSurviveARoundTrip) {
    // A hash of value mod 3 uses only buckets 0, 1 and 2. 700 items also force a rehash, whose
    // reversed order the walk comparison below must preserve.
    THashTable t =
        IntTable(coOwner, 0, [](const TObject& a) { return static_cast<const TWrapInteger&>(a).Value % 3; });
    AddInts(t, 0, 700);
    for (int32_t v = 0; v < 700; v += 3) {
        const TWrapInteger probe(v);
        t.Remove(&probe);  // bucket 0 stays as an empty list
    }
    // Bucket 0 is saved as an empty list rather than nil. Reloading and resaving must keep it that
    // way, byte for byte.
    const Bytes saved = Save(&t);
    auto back = Load<THashTable>(saved);
    EXPECT_EQ(back->BucketCount(), t.BucketCount());
    EXPECT_EQ(Walk(*back), Walk(t));
    EXPECT_EQ(Save(back.get()), saved);
}

// Only a stream gives a table fewer than 199 buckets, or none; both save back as read.
TEST(HashTable, FewOrNoBucketsSaveAsTheyWereRead) {
    Image image;
    // Three buckets, non-owning table, three items. Two slots hold lists, and slot 1 is nil.
    image.Id("THashTable").Container("TWrapInteger", false).I32(3);
    EmptyBuckets(image, 3, 2);
    image.Id("TLinkedList")
        .Container("TWrapInteger", true)
        .I32(0)
        .Nil()
        .Id("TLinkedList")
        .Container("TWrapInteger", true)
        .I32(3)
        .Int(2)
        .Int(5)
        .Int(-8);
    auto back = Load<THashTable>(image);
    EXPECT_EQ(back->BucketCount(), 3);
    EXPECT_EQ(Walk(*back), (std::vector<int32_t>{2, 5, -8}));
    const TWrapInteger five(5);
    // 5 mod 3 is 2, the slot holding the list, so Find shows look-ups use the loaded bucket count.
    EXPECT_NE(back->Find(&five), nullptr);
    EXPECT_EQ(Save(back.get()), image.bytes());

    THashTable bare;
    // A default-constructed table saves with TObject as item class, no owner flag, a count of 0
    // and a nil bucket array.
    EXPECT_EQ(Save(&bare), Image().Id("THashTable").Container("TObject", false).I32(0).Nil().bytes());
}

TEST(HashTable, DamagedBucketStructuresRaise) {
    // Builds a table image: header with the given item count, then a bucket array with the given
    // owner flag, bucket count and list count, followed by the raw slot bytes.
    auto table = [](int32_t count, int32_t buckets, bool arrayOwner, int32_t lists, const Bytes& slots) {
        Image image;
        image.Id("THashTable").Container("TWrapInteger", true).I32(count);
        image.Id("TArray").Container("TLinkedList", arrayOwner).I32(buckets).I32(lists).Raw(slots);
        return image.bytes();
    };
    // list1 is a valid one-item bucket. Several cases below use it and change a single field of
    // the surrounding image.
    const Bytes list1 = Image().Id("TLinkedList").Container("TWrapInteger", true).I32(1).Int(0);
    const Bytes cases[] = {
        Image().Id("THashTable").Container("TWrapInteger", true).I32(0).Nil(),  // no buckets
        table(0, 0, true, 0, {}),                                               // no bucket at all
        table(1, 1, true, 1, Image().Int(0)),                                   // a slot that is not a list
        table(1, 1, false, 1, list1),                                           // buckets not owned
        table(1, 1, true, 1, Image().Id("TLinkedList").Container("TWrapInteger", false).I32(1).Int(0)),
        table(2, 1, true, 1, list1),   // count too high
        table(-1, 1, true, 1, list1),  // negative count
        table(1, 1, true, 1,
              Image().Id("TLinkedList").Container("TWrapInteger", true).I32(1).Nil()),  // nil item
    };
    for (const Bytes& b : cases) {
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObjectAs<THashTable>(), EStreamError);
    }
}

TEST(HashTable, ConcurrentAddsFindsAndRemoves) {
    // Four writer threads and four reader threads share one table. The writers' 2400 adds pass 598
    // items, so rehashes happen while the readers run.
    THashTable t = IntTable(coOwner | coThreadSafe);
    constexpr int kThreads = 4, kEach = 600;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&t, w] {
            for (int i = 0; i < kEach; ++i)
                t.Add(std::make_unique<TWrapInteger>(w * kEach + i));
            // i = 0, 3, …, 597 removes 200 of each writer's 600 values.
            for (int i = 0; i < kEach; i += 3) {
                const TWrapInteger probe(w * kEach + i);
                t.Remove(&probe);
            }
        });
        threads.emplace_back([&t] {
            for (int i = 0; i < 1500; ++i) {
                const TWrapInteger probe(i);
                t.Find(&probe);
                if (i % 100 == 0) {
                    // A walk of a shared table holds the read lock from start to end.
                    TContainer::ReadLock hold(t);
                    Walk(t);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // 4 × (600 − 200) = 1600 items remain.
    EXPECT_EQ(t.Count(), kThreads * (kEach - kEach / 3));
    EXPECT_EQ(static_cast<int>(Walk(t).size()), t.Count());
}

}  // namespace
