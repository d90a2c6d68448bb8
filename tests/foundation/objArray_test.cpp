/*
 * Exercises TArray, an array of slots that may be nil, holding TWrapInteger or TCounted items. It
 * covers the range and growth rules of SetItem and GetItem, freeing of replaced items only when
 * the array owns them, and stable sorting with nil slots gathered together. It also covers counted
 * IndexOf, iteration, and the exact saved image with its load checks. TCounted::Alive shows which
 * items were freed.
 */
#include "foundation/objArray.h"

#include <gtest/gtest.h>

#include "ContainerTesting.h"

using namespace ctest;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new Registration);

// These arrays own their items unless the options say otherwise.
TArray IntArray(TContainerOptions options = coOwner) {
    return TArray(&TWrapInteger::StaticClass(), options);
}

TWrapInteger* IntAt(const TArray& a, int32_t i) {
    return static_cast<TWrapInteger*>(a.GetItem(i));
}

TEST(Array, GrowsByDoublingUntilTheIndexFits) {
    TArray a = IntArray();
    EXPECT_EQ(a.Capacity(), 16);
    EXPECT_EQ(a.Count(), 0);
    // Index 40 needs more than 16 slots: 16 doubles to 32, still too small, then to 64.
    a.SetItem(40, std::make_unique<TWrapInteger>(1));
    EXPECT_EQ(a.Capacity(), 64);
    EXPECT_EQ(a.Count(), 1);
    a.SetCapacity(10);  // never shrinks
    EXPECT_EQ(a.Capacity(), 64);
    // Reads outside 0 to Capacity - 1 give nullptr, while a negative write throws.
    EXPECT_EQ(a.GetItem(64), nullptr);
    EXPECT_EQ(a.GetItem(-1), nullptr);
    EXPECT_THROW(a.SetItem(-1, nullptr), EArrayError);
}

TEST(Array, ReplacingASlotFreesTheOldItemOfAnOwner) {
    const int before = TCounted::Alive;
    {
        TArray a(&TCounted::StaticClass(), coOwner);
        auto* first = std::make_unique<TCounted>(1).release();
        a.SetItem(0, first);
        // Setting the item a slot already holds frees nothing. A different item makes the owner
        // free the old one, so Alive stays at before + 1.
        a.SetItem(0, first);  // the same item again stays
        EXPECT_EQ(TCounted::Alive, before + 1);
        a.SetItem(0, std::make_unique<TCounted>(2).release());
        EXPECT_EQ(TCounted::Alive, before + 1);
        // Clearing a slot with nullptr frees its item and lowers Count.
        a.SetItem(0, nullptr);
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(TCounted::Alive, before);
        a.SetItem(3, std::make_unique<TCounted>(3).release());
    }
    // The destructor freed the item left at slot 3.
    EXPECT_EQ(TCounted::Alive, before);
    TCounted kept(5);
    {
        // Options 0 make a non-owner: it refuses a unique_ptr, and neither Clear nor its
        // destructor frees the borrowed item.
        TArray borrower(&TCounted::StaticClass(), 0);
        EXPECT_THROW(borrower.SetItem(0, std::make_unique<TCounted>(3)), EInvalidCast);
        borrower.SetItem(1, &kept);
        borrower.Clear();
        borrower.SetItem(1, &kept);
    }
    EXPECT_EQ(kept.Value, 5);
}

TEST(Array, SortGathersNilLowAndKeepsEqualItemsInOrder) {
    TArray a = IntArray();
    // SetCapacity(3) cannot shrink below 16, so Sort orders 16 slots: 14 nil slots first, then 1,
    // then 2.
    a.SetCapacity(3);
    auto* b = std::make_unique<TWrapInteger>(2).release();
    a.SetItem(0, b);
    a.SetItem(2, std::make_unique<TWrapInteger>(1).release());
    a.Sort();
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(a.GetItem(i), nullptr) << i;
    EXPECT_EQ(IntAt(a, 14)->Value, 1);
    EXPECT_EQ(IntAt(a, 15), b);

    // Sort(true) reverses the whole order: largest first, nil slots last.
    a.Sort(true);
    EXPECT_EQ(IntAt(a, 0), b);
    EXPECT_EQ(IntAt(a, 1)->Value, 1);
    EXPECT_EQ(a.GetItem(2), nullptr);

    TArray s = IntArray();
    TWrapInteger* equal[3];
    for (int i = 0; i < 3; ++i)
        s.SetItem(i * 2, equal[i] = std::make_unique<TWrapInteger>(7).release());
    s.SetItem(1, std::make_unique<TWrapInteger>(9).release());
    // The three 7s at 0, 2 and 4 keep their order at 12 to 14, after 12 nil slots and before the
    // 9.
    s.Sort();
    EXPECT_EQ(IntAt(s, 12), equal[0]);
    EXPECT_EQ(IntAt(s, 13), equal[1]);
    EXPECT_EQ(IntAt(s, 14), equal[2]);
    EXPECT_EQ(IntAt(s, 15)->Value, 9);
}

TEST(Array, SortWithAFunctionForOneSort) {
    TArray a = IntArray();
    for (int i = 0; i < 16; ++i)
        a.SetItem(i, std::make_unique<TWrapInteger>(i).release());
    auto reversed = [](const TObject& x, const TObject& y) { return y.Compare(x); };
    // The function holds for this call only; the next plain Sort is ascending again.
    a.Sort(false, reversed);
    EXPECT_EQ(IntAt(a, 0)->Value, 15);
    a.Sort();
    EXPECT_EQ(IntAt(a, 0)->Value, 0);
}

TEST(Array, IndexOfCountsOccurrencesFromTheStart) {
    TArray a = IntArray();
    for (int i : {1, 6, 9})
        a.SetItem(i, std::make_unique<TWrapInteger>(4).release());
    a.SetItem(2, std::make_unique<TWrapInteger>(5).release());
    const TWrapInteger x(4);
    // IndexOf(item, start, n) finds the nth equal item from start, comparing by value. The 4s sit
    // at 1, 6 and 9, so a fourth or zeroth is -1, and so is nullptr.
    EXPECT_EQ(a.IndexOf(&x, 0, 1), 1);
    EXPECT_EQ(a.IndexOf(&x, 0, 2), 6);
    EXPECT_EQ(a.IndexOf(&x, 5, 1), 6);
    EXPECT_EQ(a.IndexOf(&x, 0, 4), -1);
    EXPECT_EQ(a.IndexOf(&x, 0, 0), -1);
    EXPECT_EQ(a.IndexOf(nullptr, 0, 1), -1);
}

TEST(Array, IteratorVisitsFilledSlots) {
    TArray a = IntArray();
    for (int i : {3, 0, 9})
        a.SetItem(i, std::make_unique<TWrapInteger>(i).release());
    auto it = a.NewIterator();
    EXPECT_EQ(Ints(*it), (std::vector<int32_t>{0, 3, 9}));
    it->Reset();
    // Next(1) then moves to slot 3; deleting there leaves the iterator on 9.
    ASSERT_TRUE(it->Next(5));  // a fresh iterator goes to the first item, whatever the count
    ASSERT_TRUE(it->Next(1));
    it->Delete();
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 9);
    EXPECT_EQ(a.Count(), 2);
}

TEST(Array, SavedFormIsExact) {
    TArray a = IntArray();
    a.SetItem(1, std::make_unique<TWrapInteger>(-2).release());
    Image image;
    // The image holds the id, class name and owner flag, capacity 16 and count 1, then one entry
    // per slot: nil, -2, and 14 more nils.
    image.Id("TArray").Container("TWrapInteger", true).I32(16).I32(1).Nil().Int(-2);
    for (int i = 2; i < 16; ++i)
        image.Nil();
    EXPECT_EQ(Save(&a), image.bytes());
    auto back = Load<TArray>(image);
    EXPECT_EQ(back->Capacity(), 16);
    EXPECT_EQ(back->Count(), 1);
    EXPECT_EQ(IntAt(*back, 1)->Value, -2);
    EXPECT_EQ(Save(back.get()), image.bytes());
    // Reloading gives the same bytes, and loading any shorter prefix raises.
    ExpectEveryTruncationRaises<TArray>(image);
}

TEST(Array, LoadedWithNoSlotsStillGrows) {
    auto a = Load<TArray>(Image().Id("TArray").Container("TWrapInteger", true).I32(0).I32(0));
    EXPECT_EQ(a->Capacity(), 0);
    a->SetItem(5, std::make_unique<TWrapInteger>(5).release());
    // From capacity 0, setting index 5 gives 8 slots.
    EXPECT_EQ(a->Capacity(), 8);
}

TEST(Array, BadImagesRaise) {
    const Bytes cases[] = {
        // capacity beyond what the stream holds: refused before anything is allocated
        Image().Id("TArray").Container("TWrapInteger", true).I32(0x7FFFFFFF).I32(0).Nil(),
        Image().Id("TArray").Container("TWrapInteger", true).I32(-1).I32(0),
        // a count that the slots do not bear out
        Image().Id("TArray").Container("TWrapInteger", true).I32(2).I32(2).Nil().Int(1),
        Image().Id("TArray").Container("TWrapInteger", false).I32(1).I32(0).Int(1),
    };
    for (const Bytes& b : cases) {
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObjectAs<TArray>(), EStreamError);
    }
}

}  // namespace
