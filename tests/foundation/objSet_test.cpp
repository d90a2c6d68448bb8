/*
 * Tests two word containers: TWordList keeps unique words in byte order on top of a tree, and
 * TWordSet keeps words in a hash table that raises on duplicates and can be locked for use across
 * threads. Each test fills containers with Add or AddStrings, checks union and difference
 * (including a container passed to itself), and compares the saved image byte for byte with one
 * built by the Image helper before loading it back. Damaged or cut-off images must raise
 * EStreamError. Registration is added as a global environment, so its setup runs before any test
 * streams these classes.
 */
#include "foundation/objSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ContainerTesting.h"

using namespace ctest;

namespace {

// gtest takes ownership of the environment and runs its SetUp once, before the first test.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

using Words = std::vector<std::string>;

// Returns the list on the heap, so a test can either bind a reference to it or call straight
// through the temporary.
std::unique_ptr<TWordList> ListOf(const Words& words) {
    auto list = std::make_unique<TWordList>();
    list->AddStrings(words);
    return list;
}

// Four words give a count of 3 because the second "bob" is dropped. "Alice" sorts before "alice"
// because byte order puts 'A' (0x41) before 'a' (0x61), and Contains is case-sensitive in the same
// way.
TEST(WordList, KeepsUniqueWordsInByteOrder) {
    auto owned = ListOf({"bob", "Alice", "alice", "bob"});
    TWordList& list = *owned;
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Words(), (Words{"Alice", "alice", "bob"}));
    EXPECT_EQ(list.Join(", "), "Alice, alice, bob");
    EXPECT_EQ(TWordList().Join(", "), "");
    EXPECT_EQ(ListOf({"one"})->Join(", "), "one");
    EXPECT_TRUE(list.Contains("alice"));
    EXPECT_FALSE(list.Contains("ALICE"));
    // NewIterator returns the base iterator type, so the cast only holds because a list hands out
    // TWordListIterator; the first Next(1) must land on the smallest word.
    auto it = list.NewIterator();
    auto& words = static_cast<TWordListIterator&>(*it);
    ASSERT_TRUE(words.Next(1));
    EXPECT_EQ(words.CurrentWord(), "Alice");
}

TEST(WordList, UnionAndDifference) {
    auto pa = ListOf({"a", "b", "c"});
    auto pb = ListOf({"c", "d"});
    TWordList& a = *pa;
    TWordList& b = *pb;
    // "c" is already in a, so the union of {a,b,c} and {c,d} has four words; the "x" in the
    // RemoveAll argument is absent and is skipped.
    a.AddAll(b);
    EXPECT_EQ(a.Words(), (Words{"a", "b", "c", "d"}));
    a.RemoveAll(*ListOf({"b", "x"}));
    EXPECT_EQ(a.Words(), (Words{"a", "c", "d"}));
    a.Remove("zzz");  // absent: nothing
    a.Remove("a");
    EXPECT_EQ(a.Words(), (Words{"c", "d"}));
    // Here the argument aliases the target: the union must leave the count at 2 and the difference
    // must empty the list.
    a.AddAll(a);
    EXPECT_EQ(a.Count(), 2);
    a.RemoveAll(a);
    EXPECT_EQ(a.Count(), 0);
}

TEST(WordList, SavedFormIsExact) {
    auto owned = ListOf({"bob", "al"});
    TWordList& list = *owned;
    // The expected image is the list id and an owning TObject container header, then the inner
    // tree's id and owning TWrapString header, two 32-bit integers, and the words sorted, so "al"
    // comes before "bob" even though it was added second.
    const Bytes image = Image()
                            .Id("TWordList")
                            .Container("TObject", true)
                            .Id("TTree")
                            .Container("TWrapString", true)
                            .I32(1)
                            .I32(2)
                            .Word("al")
                            .Word("bob");
    EXPECT_EQ(Save(&list), image);
    auto back = Load<TWordList>(image);
    EXPECT_EQ(back->Words(), (Words{"al", "bob"}));
    // A loaded list stays usable: one more word takes it from 2 to 3.
    back->Add("carol");
    EXPECT_EQ(back->Count(), 3);
    // Saving a freshly loaded list must reproduce the same bytes.
    EXPECT_EQ(Save(Load<TWordList>(image).get()), image);
    ExpectEveryTruncationRaises<TWordList>(image);
}

TEST(WordList, DamagedImagesRaise) {
    // Each image breaks the layout in one place: nil where the tree belongs, a plain integer
    // instead of an object, an integer where a word belongs, a tree header that doesn't own its
    // items, or a linked list in place of the tree.
    const Bytes cases[] = {
        Image().Id("TWordList").Container("TObject", true).Nil(),
        Image().Id("TWordList").Container("TObject", true).Int(1),
        Image()
            .Id("TWordList")
            .Container("TObject", true)
            .Id("TTree")
            .Container("TWrapString", true)
            .I32(1)
            .I32(1)
            .Int(1),
        Image()
            .Id("TWordList")
            .Container("TObject", true)
            .Id("TTree")
            .Container("TWrapString", false)
            .I32(1)
            .I32(1)
            .Word("a"),
        // Another container where the tree belongs.
        Image().Id("TWordList").Container("TObject", true).Id("TLinkedList").Container("TWrapString", true).I32(0),
    };
    for (const Bytes& b : cases) {
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObjectAs<TWordList>(), EStreamError);
    }
}

TEST(WordSet, DuplicateAddRaisesAndChangesNothing) {
    // A size of 0 is accepted. The failed second Add must leave the count at 1. "X" differs from
    // "x" by case, and the empty string is an ordinary word, so the set ends with 3 items.
    TWordSet set(0);
    set.Add("x");
    try {
        set.Add("x");
        FAIL() << "no exception";
    } catch (const EDuplicateItem& e) {
        EXPECT_STREQ(e.what(), "Duplicate item");
    }
    EXPECT_EQ(set.Count(), 1);
    EXPECT_FALSE(set.Contains("X"));
    set.Add("X");
    set.Add("");
    EXPECT_TRUE(set.Contains(""));
    EXPECT_EQ(set.Count(), 3);
}

TEST(WordSet, SizeGivesTheBucketCount) {
    // The size hint is not the bucket count: 2048 gives 2221, while 10 gives 1091, and so does 0
    // (SetImage relies on that).
    EXPECT_EQ(TWordSet(2048).BucketCount(), 2221);
    EXPECT_EQ(TWordSet(10).BucketCount(), 1091);
    // A thread-safe set's table is not the owner of its items; a plain set's table owns them and
    // is not thread-safe.
    TWordSet safe(0, true);
    EXPECT_TRUE(safe.Table().IsThreadSafe());
    EXPECT_FALSE(safe.Table().IsOwner());
    EXPECT_FALSE(TWordSet(0).Table().IsThreadSafe());
    EXPECT_TRUE(TWordSet(0).Table().IsOwner());
}

TEST(WordSet, UnionAndDifference) {
    // The same union and difference cases as the list, including self-union and self-difference.
    TWordSet a(0), b(0);
    for (const char* w : {"a", "b", "c"})
        a.Add(w);
    for (const char* w : {"c", "d"})
        b.Add(w);
    a.AddAll(b);
    EXPECT_EQ(a.Count(), 4);
    EXPECT_TRUE(a.Contains("d"));
    a.RemoveAll(b);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_FALSE(a.Contains("c"));
    a.Remove("nope");
    a.AddAll(a);
    EXPECT_EQ(a.Count(), 2);
    a.RemoveAll(a);
    EXPECT_EQ(a.Count(), 0);
}

// Builds the image of a TWordSet(0) holding one word: 1091 buckets, where the bucket at
// NameHash(word) % 1091 holds a one-item linked list and every other bucket is nil. tableOwner
// goes into the THashTable container header.
Image SetImage(bool tableOwner, const std::string& word) {
    const int32_t bucket = static_cast<int32_t>(NameHash(word) % 1091);
    Image image;
    image.Id("TWordSet").Container("TObject", true);
    image.Id("THashTable").Container("TWrapString", tableOwner).I32(1);
    image.Id("TArray").Container("TLinkedList", true).I32(1091).I32(1);
    for (int i = 0; i < 1091; ++i) {
        if (i == bucket)
            image.Id("TLinkedList").Container("TWrapString", true).I32(1).Word(word);
        else
            image.Nil();
    }
    return image;
}

// The saved table owner flag is the inverse of thread safety. A loaded set is never thread-safe,
// yet saving it again gives the same bytes, so the owner flag comes back from the image while the
// lock does not.
TEST(WordSet, SavedFormIsExactAndTheTableOwnerFlagFollowsThreadSafety) {
    for (bool threadSafe : {false, true}) {
        TWordSet set(0, threadSafe);
        set.Add("1234567");
        const Bytes image = SetImage(!threadSafe, "1234567");
        EXPECT_EQ(Save(&set), image);
        auto back = Load<TWordSet>(image);
        EXPECT_TRUE(back->Contains("1234567"));
        EXPECT_FALSE(back->Table().IsThreadSafe());
        EXPECT_EQ(Save(back.get()), image);
        TWordSetIterator it(*back);
        ASSERT_TRUE(it.Next(1));
        EXPECT_EQ(it.CurrentWord(), "1234567");
        ExpectEveryTruncationRaises<TWordSet>(image);
    }
}

TEST(WordSet, DamagedImagesRaise) {
    // notAWord puts an integer in a bucket where a word belongs. misplaced has two buckets and
    // puts "w" in the one that NameHash("w") % 2 does not select, so loading must check that each
    // word sits in its own bucket.
    Image notAWord;
    notAWord.Id("TWordSet").Container("TObject", true);
    notAWord.Id("THashTable").Container("TWrapString", true).I32(1);
    notAWord.Id("TArray").Container("TLinkedList", true).I32(1).I32(1);
    notAWord.Id("TLinkedList").Container("TWrapString", true).I32(1).Int(4);
    Image misplaced;
    misplaced.Id("TWordSet").Container("TObject", true);
    misplaced.Id("THashTable").Container("TWrapString", true).I32(1);
    misplaced.Id("TArray").Container("TLinkedList", true).I32(2).I32(1);
    if (NameHash("w") % 2 == 0) misplaced.Nil();
    misplaced.Id("TLinkedList").Container("TWrapString", true).I32(1).Word("w");
    if (NameHash("w") % 2 == 1) misplaced.Nil();
    const Bytes cases[] = {
        Image().Id("TWordSet").Container("TObject", true).Nil(),
        notAWord,
        misplaced,
    };
    for (const Bytes& b : cases) {
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObjectAs<TWordSet>(), EStreamError);
    }
}

TEST(WordSet, ConcurrentAddsOfTheSameWordSucceedOnce) {
    // Four threads each add the same 400 words, so exactly one Add per word may succeed and the
    // other 3 × 400 = 1200 must raise EDuplicateItem.
    TWordSet set(4000, true);
    constexpr int kThreads = 4, kWords = 400;
    std::atomic<int> added{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWords; ++i) {
                try {
                    set.Add("id" + std::to_string(i));
                    ++added;
                } catch (const EDuplicateItem&) {
                    ++refused;
                }
                // The lookups run alongside the inserts of other threads; kWords - i runs from 400
                // down to 1, so "id400", which is never added, is looked up too. The result is
                // ignored.
                set.Contains("id" + std::to_string(kWords - i));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(added, kWords);
    EXPECT_EQ(refused, (kThreads - 1) * kWords);
    EXPECT_EQ(set.Count(), kWords);
}

// A loaded set comes back without a lock; EnableLock turns it on afterwards, and after that a
// second thread can add to it.
TEST(WordSet, LoadedSetCanBeGivenItsLock) {
    TWordSet set(0);
    set.Add("a");
    auto back = Load<TWordSet>(Save(&set));
    back->EnableLock();
    EXPECT_TRUE(back->Table().IsThreadSafe());
    std::thread other([&] { back->Add("b"); });
    other.join();
    EXPECT_EQ(back->Count(), 2);
}

}  // namespace
