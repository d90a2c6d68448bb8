/*
 * Tests for TTree, a balanced search tree of TObject items that keeps AVL height and parent links,
 * built here mostly over TWrapInteger boxes. IntTree, AddInts and InOrder are shorthand for
 * making, filling and reading a tree, and CheckAVL walks the nodes through Root() to prove
 * ordering, parent links, stored heights and balance after each kind of change. The tests cover
 * insertion, removal, extraction, lookups with a one-off comparator, TTreeIterator walks and
 * deletes, ownership of items, cloning, the saved byte form, and concurrent use with coThreadSafe.
 */
#include "foundation/objTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "ContainerTesting.h"

using namespace ctest;

namespace {

// Added as a global environment so its SetUp runs once before any test in the binary.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

// Defaults to coOwner, so the tree frees the items it holds and any it removes.
TTree IntTree(TContainerOptions options = coOwner) {
    return TTree(&TWrapInteger::StaticClass(), options);
}

void AddInts(TTree& t, std::initializer_list<int32_t> values) {
    // ASSERT_TRUE inside a void helper returns from the helper only; the calling test goes on, but
    // the failure is still recorded.
    for (int32_t v : values)
        ASSERT_TRUE(t.Add(std::make_unique<TWrapInteger>(v)));
}

std::vector<int32_t> InOrder(TTree& t) {
    // Ints comes from ContainerTesting.h and collects the values the iterator yields; the tests
    // below expect ascending order.
    TTreeIterator it(t);
    return Ints(it);
}

int32_t Val(const TAVLNode* n) {
    // Casts Data without a check, so it is only valid for trees whose items are TWrapInteger.
    return static_cast<TWrapInteger*>(n->Data)->Value;
}

// Checks every AVL invariant below node and returns the subtree's size.
int CheckSubtree(const TAVLNode* n, const TAVLNode* parent, const int32_t* lo, const int32_t* hi) {
    // An empty child counts as zero nodes and adds no bounds to check.
    if (!n) return 0;
    EXPECT_EQ(n->Parent, parent);
    // lo and hi are the exclusive bounds set by the ancestors; strict inequality also catches two
    // equal items in one tree.
    if (lo) {
        EXPECT_GT(Val(n), *lo);
    }
    if (hi) {
        EXPECT_LT(Val(n), *hi);
    }
    const int32_t v = Val(n);
    // The left subtree takes this value as its upper bound and the right subtree takes it as its
    // lower bound, so every node is checked against all of its ancestors and not just its parent.
    const int left = CheckSubtree(n->Left.get(), n, lo, &v);
    const int right = CheckSubtree(n->Right.get(), n, &v, hi);
    // A missing child has height -1, so a leaf comes out at 1 + max(-1, -1) = 0 and a node with
    // one leaf child at 1.
    const int32_t lh = n->Left ? n->Left->Height : -1;
    const int32_t rh = n->Right ? n->Right->Height : -1;
    EXPECT_EQ(n->Height, 1 + std::max(lh, rh)) << "at " << v;
    // The AVL rule: the heights of the two subtrees differ by at most one.
    EXPECT_LE(std::abs(lh - rh), 1) << "unbalanced at " << v;
    return 1 + left + right;
}

void CheckAVL(const TTree& t) {
    // Comparing the counted nodes with Count() catches nodes that were lost or linked twice.
    EXPECT_EQ(CheckSubtree(t.Root(), nullptr, nullptr, nullptr), t.Count());
}

// Seven ascending inserts would make a chain in a plain search tree; rotations must instead give
// the perfect tree with 4 at the root, 2 and 6 below it, and height 2, because a lone root has
// height 0.
TEST(Tree, AscendingInsertsBuildAPerfectTree) {
    TTree t = IntTree();
    AddInts(t, {1, 2, 3, 4, 5, 6, 7});
    ASSERT_NE(t.Root(), nullptr);
    EXPECT_EQ(Val(t.Root()), 4);
    EXPECT_EQ(t.Height(), 2);
    EXPECT_EQ(Val(t.Root()->Left.get()), 2);
    EXPECT_EQ(Val(t.Root()->Right.get()), 6);
    CheckAVL(t);
}

// Random adds, removes and extracts are mirrored in a std::set, and the tree must agree with that
// model on every result and on its final contents.
TEST(Tree, StaysBalancedUnderRandomInsertsAndDeletes) {
    // A fixed seed makes every run do the same sequence of steps.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> value(0, 400);
    TTree t = IntTree();
    std::set<int32_t> model;
    for (int step = 0; step < 3000; ++step) {
        const int32_t v = value(rng);
        const TWrapInteger probe(v);
        // Cases 0 and 1 both insert, so about two steps in three add an item and the tree grows
        // over the run.
        switch (rng() % 3) {
            case 0:
            case 1: {
                auto item = std::make_unique<TWrapInteger>(v);
                // With a raw pointer, Add reports whether it took the item; this must match
                // whether the set had no such value yet.
                EXPECT_EQ(t.Add(item.get()), model.insert(v).second);
                // The unique_ptr gives up the item only when the tree holds that very object; a
                // refused duplicate stays with the caller and is freed at the end of the scope.
                if (model.count(v) && t.Find(&probe) == item.get()) (void)item.release();
                break;
            }
            default:
                // Remove frees the item in an owning tree, while Extract hands it back, and out
                // frees it here.
                if (rng() % 2) {
                    t.Remove(&probe);
                } else {
                    std::unique_ptr<TObject> out(t.Extract(&probe));
                    EXPECT_EQ(out != nullptr, model.count(v) == 1);
                }
                // Erasing a value that is not there does nothing, just as removing an absent item
                // leaves the tree unchanged.
                model.erase(v);
        }
        // A full check on every fiftieth step keeps the run fast and still catches a broken
        // invariant close to the step that caused it.
        if (step % 50 == 0) CheckAVL(t);
    }
    CheckAVL(t);
    // An in-order walk must give the set's sorted values, so no item was lost, duplicated or
    // misplaced.
    EXPECT_EQ(InOrder(t), std::vector<int32_t>(model.begin(), model.end()));
    // Logarithmic height: an AVL tree of n nodes is below 1.45 log2(n + 2).
    EXPECT_LT(t.Height(), 1.45 * std::log2(t.Count() + 2));
}

// A refused raw-pointer Add leaves the object with the caller, but a refused unique_ptr Add
// destroys it, because ownership was already handed over.
TEST(Tree, EqualItemIsRefusedAndStaysWithTheCaller) {
    TTree t = IntTree();
    AddInts(t, {5});
    auto second = std::make_unique<TCounted>(5);
    EXPECT_FALSE(t.Add(second.get()));
    EXPECT_EQ(t.Count(), 1);
    // TCounted::Alive counts living TCounted objects, so an unchanged count after the refusal
    // shows the rejected item was destroyed.
    const int before = TCounted::Alive;
    EXPECT_FALSE(t.Add(std::make_unique<TCounted>(5)));  // handed over and refused: destroyed
    EXPECT_EQ(TCounted::Alive, before);
}

// Removing a root with two children has to relink both sides and rebalance.
TEST(Tree, RemovingTheRootOfThreeKeepsTheOthersInOrder) {
    TTree t = IntTree();
    AddInts(t, {2, 1, 3});
    const TWrapInteger root(2);
    t.Remove(&root);
    EXPECT_EQ(InOrder(t), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(t.Count(), 2);
    CheckAVL(t);
}

// Removing or extracting an item the tree does not have must be a no-op that returns nullptr,
// whether the tree is empty or not.
TEST(Tree, AbsentItemsChangeNothing) {
    TTree t = IntTree();
    const TWrapInteger absent(9);
    t.Remove(&absent);
    EXPECT_EQ(t.Extract(&absent), nullptr);
    AddInts(t, {1, 2});
    t.Remove(&absent);
    EXPECT_EQ(t.Extract(&absent), nullptr);
    EXPECT_EQ(t.Count(), 2);
}

TEST(Tree, OwnerFreesAndNonOwnerDoesNot) {
    const int before = TCounted::Alive;
    {
        // Five owned items; removing 2 frees exactly one, and leaving the scope frees the other
        // four.
        TTree owner(&TCounted::StaticClass(), coOwner);
        for (int i = 0; i < 5; ++i)
            owner.Add(std::make_unique<TCounted>(i));
        const TWrapInteger two(2);
        owner.Remove(&two);
        EXPECT_EQ(TCounted::Alive, before + 4);
    }
    EXPECT_EQ(TCounted::Alive, before);
    TCounted kept(1);
    {
        // Options 0 means the tree does not own its items: Remove only unlinks kept, so the same
        // object can be added again and still lives after the tree is gone.
        TTree borrower(&TCounted::StaticClass(), 0);
        borrower.Add(&kept);
        borrower.Remove(&kept);
        borrower.Add(&kept);
    }
    EXPECT_EQ(kept.Value, 1);  // still alive: ASan would flag a free
}

// The comparator passed to Find applies to that one call only; plain Find before and after uses
// the items' own Compare.
TEST(Tree, FindWithAFunctionForOneSearch) {
    TTree t = IntTree();
    AddInts(t, {10, 20, 30});
    const TWrapInteger probe(21);
    EXPECT_EQ(t.Find(&probe), nullptr);
    // Equal within a band of 5 for this search only.
    auto near = [](const TObject& a, const TObject& b) {
        const int32_t x = static_cast<const TWrapInteger&>(a).Value,
                      y = static_cast<const TWrapInteger&>(b).Value;
        // Values less than 5 apart count as equal, so probe 21 matches 20 (difference 1), and
        // against 30 (difference 9) it orders as Less.
        if (std::abs(x - y) < 5) return TCompareResult::Equal;
        return x < y ? TCompareResult::Less : TCompareResult::Greater;
    };
    TObject* found = t.Find(&probe, near);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<TWrapInteger*>(found)->Value, 20);
    EXPECT_EQ(t.Find(&probe), nullptr);
}

TEST(Tree, IteratorWalksBothWays) {
    TTree t = IntTree();
    AddInts(t, {4, 2, 6, 1, 3, 5, 7});
    TTreeIterator it(t);
    EXPECT_EQ(Ints(it), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    // Reset puts the iterator before the start, and from there Prior(1) starts at the last item.
    it.Reset();
    std::vector<int32_t> back;
    while (it.Prior(1))
        back.push_back(static_cast<TWrapInteger*>(it.Current())->Value);
    EXPECT_EQ(back, (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
    it.Reset();
    // Next(n) moves n items forward: Next(1) lands on 1, then Next(3) lands on 4.
    ASSERT_TRUE(it.Next(1));
    ASSERT_TRUE(it.Next(3));
    EXPECT_EQ(static_cast<TWrapInteger*>(it.Current())->Value, 4);
    // Moving past the end returns false and leaves no current item.
    EXPECT_FALSE(it.Next(10));
    EXPECT_EQ(it.Current(), nullptr);
}

TEST(Tree, IteratorDeleteLeavesTheFollowerNext) {
    TTree t = IntTree();
    AddInts(t, {1, 2, 3, 4, 5, 6, 7});
    TTreeIterator it(t);
    while (it.Next(1))
        if (static_cast<TWrapInteger*>(it.Current())->Value == 4) break;
    // Delete removes the current item but leaves the walk positioned so that the next Next(1)
    // gives its successor, 5.
    it.Delete();
    ASSERT_TRUE(it.Next(1));
    EXPECT_EQ(static_cast<TWrapInteger*>(it.Current())->Value, 5);
    EXPECT_EQ(InOrder(t), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
    CheckAVL(t);
}

TEST(Tree, DeletingEveryItemThroughTheIteratorEmptiesTheTree) {
    // Includes deleting the first item, whose step back leaves the walk before the start.
    TTree t = IntTree();
    for (int i = 1; i <= 40; ++i)
        t.Add(std::make_unique<TWrapInteger>(i));
    TTreeIterator it(t);
    // Each Delete must leave the walk ready for the next Next(1), so every one of the 40 items is
    // visited and deleted.
    while (it.Next(1))
        it.Delete();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Root(), nullptr);

    TTree u = IntTree();
    AddInts(u, {1, 2, 3});
    TTreeIterator first(u);
    ASSERT_TRUE(first.Next(1));
    // Extract gives the current item to the caller without freeing it, and the walk continues with
    // the following item.
    std::unique_ptr<TObject> one(first.Extract());
    EXPECT_EQ(static_cast<TWrapInteger*>(one.get())->Value, 1);
    ASSERT_TRUE(first.Next(1));
    EXPECT_EQ(static_cast<TWrapInteger*>(first.Current())->Value, 2);
}

// A clone holds the same item pointers but never owns them, while it keeps the thread-safe option
// and the item class.
TEST(Tree, CloneSharesItemsAndIsNeverOwner) {
    const int before = TCounted::Alive;
    TTree t(&TCounted::StaticClass(), coOwner | coThreadSafe);
    for (int i : {3, 1, 2})
        t.Add(std::make_unique<TCounted>(i));
    {
        std::unique_ptr<TTree> clone = t.Clone();
        EXPECT_FALSE(clone->IsOwner());
        EXPECT_TRUE(clone->IsThreadSafe());
        EXPECT_EQ(&clone->ItemClass(), &TCounted::StaticClass());
        EXPECT_EQ(InOrder(*clone), (std::vector<int32_t>{1, 2, 3}));
        const TWrapInteger two(2);
        // Both trees return the same object for the same probe, so the items are shared, not
        // copied.
        EXPECT_EQ(clone->Find(&two), t.Find(&two));
    }
    // All three items are still alive after the clone is destroyed, so the clone freed none of
    // them.
    EXPECT_EQ(TCounted::Alive, before + 3);
}

// Items are saved in ascending order whatever order they were added in, here 2, 3, 1.
TEST(Tree, SavedFormIsExact) {
    TTree t = IntTree();
    AddInts(t, {2, 3, 1});
    const Bytes expected =
        Image().Id("TTree").Container("TWrapInteger", true).I32(1).I32(3).Int(1).Int(2).Int(3);
    EXPECT_EQ(Save(&t), expected);
    auto back = Load<TTree>(expected);
    EXPECT_EQ(InOrder(*back), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(back->IsOwner());
    // The owner flag travels in the saved form, but the thread-safe option is not restored on
    // load.
    EXPECT_FALSE(back->IsThreadSafe());
    EXPECT_EQ(Save(back.get()), expected);
    // Every shortened prefix of the saved bytes must raise instead of loading part of a tree.
    ExpectEveryTruncationRaises<TTree>(expected);
}

TEST(Tree, VersionZeroLoadsEmpty) {
    auto t = Load<TTree>(Image().Id("TTree").Container("TWrapInteger", true).I32(0));
    EXPECT_EQ(t->Count(), 0);
}

// 102 items are streamed, two of which repeat values already present.
TEST(Tree, LoadingRebuildsABalancedTreeAndDropsDuplicates) {
    Image image;
    image.Id("TTree").Container("TWrapInteger", true).I32(1).I32(102);
    for (int i = 0; i < 100; ++i)
        image.Int(i);
    image.Int(7).Int(50);  // equal items: refused and freed
    auto t = Load<TTree>(image);
    EXPECT_EQ(t->Count(), 100);
    // 100 items need at least height 6, because a perfect tree of height 6 holds at most 127; the
    // limit of 7 allows one more level.
    EXPECT_LE(t->Height(), 7);
    CheckAVL(*t);
}

TEST(Tree, NonOwnerTreeLoadsWithoutLeaking) {
    // The owner flag false is stored in the container header and must come back after loading.
    const Bytes image = Image().Id("TTree").Container("TWrapInteger", false).I32(1).I32(2).Int(1).Int(2);
    auto t = Load<TTree>(image);
    EXPECT_FALSE(t->IsOwner());
    EXPECT_EQ(InOrder(*t), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Save(t.get()), image);
}

TEST(Tree, BadCountsRaiseBeforeReading) {
    // A negative count, one far larger than the bytes that follow, and the largest int32 must each
    // raise before any item is read.
    for (int32_t n : {-1, 1000000, 0x7FFFFFFF}) {
        const Bytes image = Image().Id("TTree").Container("TWrapInteger", true).I32(1).I32(n).Int(1);
        auto s = TStreamer::CreateFromBuffer(image.data(), image.size());
        EXPECT_THROW(s->ReadObjectAs<TTree>(), EStreamError) << n;
    }
}

// Four writers and four readers share one coThreadSafe tree; the final count and a full AVL check
// show that no change was lost or left half done.
TEST(Tree, ConcurrentWritersAndReaders) {
    TTree t(&TWrapInteger::StaticClass(), coOwner | coThreadSafe);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&t, w] {
            for (int i = 0; i < kEach; ++i)
                t.Add(std::make_unique<TWrapInteger>(w * kEach + i));
            // Each writer removes the even offsets in its own range, 250 of its 500 items, leaving
            // 4 * 250 = 1000 in total.
            for (int i = 0; i < kEach; i += 2) {
                const TWrapInteger probe(w * kEach + i);
                t.Remove(&probe);
            }
        });
        // Readers probe values 0 to 1999 while the writers change the tree; only the absence of
        // crashes and races is checked, not what they find.
        threads.emplace_back([&t] {
            for (int i = 0; i < 2000; ++i) {
                const TWrapInteger probe(i);
                t.Find(&probe);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(t.Count(), kThreads * kEach / 2);
    CheckAVL(t);
}

}  // namespace
