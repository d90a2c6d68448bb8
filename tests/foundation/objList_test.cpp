/*
 * Tests TLinkedList and its TStack and TQueue forms, plus the Compare and Hash every container
 * uses, mostly on TWrapInteger items. Areas covered are insertion order, ownership, stable sorting
 * including nil items, the iterator's stepping and deletion rules, the exact streamed form and its
 * error checks, and locking with an add hook that searches the list again. Save writes one object
 * into an in-memory streamer. Load reads it back and expects the stream to be fully used.
 */
#include "foundation/objList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/FoundationClasses.h"
#include "foundation/objStack.h"
#include "foundation/objWrap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Registers the foundation classes once before any test, so Load can resolve class names read from
// a stream. An unregistered class raises EClassNotFound, as BadStreamsRaise shows.
class Registered : public ::testing::Environment {
public:
    void SetUp() override { RegisterFoundationClasses(); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new Registered);

std::unique_ptr<TObject> Int(int32_t v) {
    return std::make_unique<TWrapInteger>(v);
}

// Reads items in forward order. A nil item is shown as -999, so its position can be checked.
std::vector<int32_t> Values(TLinkedList& list) {
    std::vector<int32_t> out;
    auto it = list.NewIterator();
    while (it->Next(1))
        out.push_back(it->Current() ? static_cast<TWrapInteger*>(it->Current())->Value : -999);
    return out;
}

// Always sets coOwner, plus any extra options. The unique_ptr destroys the list, and with it its
// items, when the test ends.
std::unique_ptr<TLinkedList> OwnerList(std::initializer_list<int32_t> values, TContainerOptions extra = 0) {
    auto list = std::make_unique<TLinkedList>(&TWrapInteger::StaticClass(), coOwner | extra);
    for (int32_t v : values)
        list->Add(Int(v));
    return list;
}

Bytes Save(const TObject& obj) {
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(obj);
    return s->Memory().Bytes();
}

template <class T>
std::unique_ptr<T> Load(const Bytes& b) {
    auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
    auto obj = s->ReadObjectAs<T>();
    // No bytes may be left over, so the stream must hold exactly one object.
    EXPECT_EQ(s->Remaining(), 0);
    return obj;
}

// An item without a Compare of its own: any attempt to consult it raises.
class TOpaque : public TObject {
    TQ_CLASS(TOpaque, TObject)
};

// Nil is ordered without touching the item: nil equals nil and sorts before any item. Only two
// real items reach TOpaque, whose missing Compare raises EAbstractError.
TEST(Container, NilComparesWithoutConsultingTheItem) {
    TLinkedList list(nullptr);
    TOpaque item;
    EXPECT_EQ(list.Compare(nullptr, nullptr), TCompareResult::Equal);
    EXPECT_EQ(list.Compare(nullptr, &item), TCompareResult::Less);
    EXPECT_EQ(list.Compare(&item, nullptr), TCompareResult::Greater);
    EXPECT_THROW(list.Compare(&item, &item), EAbstractError);
    EXPECT_THROW(list.Hash(nullptr), EInvalidCast);
    // A null item class becomes TObject.
    EXPECT_EQ(&list.ItemClass(), &TObject::StaticClass());
}

TEST(Container, CompareAndHashFunctionsReplaceTheItems) {
    // With a compare function given, Compare never consults the items, so two TOpaque objects
    // compare Equal. No hash function is given, so Hash still uses the item: a TWrapInteger hashes
    // to its value.
    TLinkedList list(nullptr, 0, [](const TObject&, const TObject&) { return TCompareResult::Equal; });
    TOpaque a, b;
    EXPECT_EQ(list.Compare(&a, &b), TCompareResult::Equal);
    TWrapInteger five(5);
    EXPECT_EQ(list.Hash(&five), 5);
}

TEST(LinkedList, InsertAddFindRemoveExtract) {
    auto listOwner = OwnerList({2, 3});
    TLinkedList& list = *listOwner;
    // Insert puts the item first, while Add appends.
    list.Insert(Int(1));
    EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 3}));
    TWrapInteger probe(2);
    ASSERT_NE(list.Find(&probe), nullptr);
    EXPECT_EQ(static_cast<TWrapInteger*>(list.Find(&probe))->Value, 2);
    // GetItem is zero-based, and an index outside 0 to Count − 1 on either side gives null.
    EXPECT_EQ(static_cast<TWrapInteger*>(list.GetItem(2))->Value, 3);
    EXPECT_EQ(list.GetItem(3), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);

    // Extract hands the item back without freeing it; the unique_ptr now owns it.
    std::unique_ptr<TObject> extracted(list.Extract(&probe));
    ASSERT_NE(extracted, nullptr);
    EXPECT_EQ(list.Count(), 2);
    TWrapInteger three(3);
    EXPECT_TRUE(list.Remove(&three));  // freed by the owner list
    // Remove returns false once no equal item is left.
    EXPECT_FALSE(list.Remove(&probe));
    EXPECT_EQ(list.Extract(&probe), nullptr);
    EXPECT_EQ(list.Count(), 1);

    // A find function of its own, for one search only.
    auto any = [](const TObject&, const TObject&) { return TCompareResult::Equal; };
    // The one-off compare matches anything, so Find returns the first item. The list's own compare
    // is untouched, as the next line shows.
    EXPECT_EQ(list.Find(&probe, any), list.GetFirst());
    EXPECT_EQ(list.Find(&probe), nullptr);
}

TEST(LinkedList, EmptyListOperationsYieldNothing) {
    // Every accessor on an empty stack or queue returns null. Its iterator is done at once, Delete
    // does nothing and Extract returns null.
    TStack stack(nullptr, coOwner);
    TQueue queue(nullptr, coOwner);
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Peek(), nullptr);
    EXPECT_EQ(stack.ExtractLast(), nullptr);
    EXPECT_EQ(stack.GetFirst(), nullptr);
    EXPECT_EQ(stack.GetLast(), nullptr);
    auto it = stack.NewIterator();
    EXPECT_TRUE(it->IsDone());
    EXPECT_FALSE(it->Next(1));
    EXPECT_EQ(it->Current(), nullptr);
    it->Delete();
    EXPECT_EQ(it->Extract(), nullptr);
}

TEST(LinkedList, OwnershipHandedToANonOwnerRaises) {
    TLinkedList list(nullptr);
    // A non-owner list refuses a unique_ptr, which would hand it ownership, and stays empty.
    EXPECT_THROW(list.Add(Int(1)), EInvalidCast);
    EXPECT_EQ(list.Count(), 0);
    TWrapInteger kept(1);
    list.Add(&kept);  // a non-owner list never frees
    list.Clear();
    EXPECT_EQ(kept.Value, 1);
}

TEST(LinkedList, SortIsStableInBothDirections) {
    auto listOwner = OwnerList({3, 1, 2});
    TLinkedList& list = *listOwner;
    // Sort(true) sorts descending.
    list.Sort();
    EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 2, 3}));
    list.Sort(true);
    EXPECT_EQ(Values(list), (std::vector<int32_t>{3, 2, 1}));

    // Compare by tens only: 21 and 25 are equal and keep their order, either way.
    auto tens = [](const TObject& a, const TObject& b) {
        return TWrapInteger(static_cast<const TWrapInteger&>(a).Value / 10)
            .Compare(TWrapInteger(static_cast<const TWrapInteger&>(b).Value / 10));
    };
    auto pairsOwner = OwnerList({25, 31, 21, 10, 29});
    TLinkedList& pairs = *pairsOwner;
    // By tens the values are 2, 3, 2, 1, 2. Ascending puts 10 first, then 25, 21, 29 in their
    // existing order, then 31. Descending from there gives 31, then 25, 21, 29 unchanged, then 10.
    pairs.Sort(false, tens);
    EXPECT_EQ(Values(pairs), (std::vector<int32_t>{10, 25, 21, 29, 31}));
    pairs.Sort(true, tens);
    EXPECT_EQ(Values(pairs), (std::vector<int32_t>{31, 25, 21, 29, 10}));

    // Nil items sort first ascending.
    auto withNilOwner = OwnerList({2});
    TLinkedList& withNil = *withNilOwner;
    // An owner list also accepts a nil item.
    withNil.Add(nullptr);
    withNil.Add(Int(1));
    withNil.Sort();
    EXPECT_EQ(Values(withNil), (std::vector<int32_t>{-999, 1, 2}));
}

TEST(LinkedList, IteratorWalksDeletesAndExtracts) {
    auto listOwner = OwnerList({1, 2, 3, 4});
    TLinkedList& list = *listOwner;
    auto it = list.NewIterator();
    EXPECT_TRUE(it->Prior(1));  // first Prior: the last item
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 4);
    it->Reset();
    // Later Next(n) calls move n items on, so Next(2) from 1 reaches 3. Next(10) runs past the end
    // and returns false.
    EXPECT_TRUE(it->Next(5));  // first Next: the first item, whatever the count
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 1);
    EXPECT_TRUE(it->Next(2));
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 3);
    EXPECT_FALSE(it->Next(10));
    // After Last, the iterator stands on 4, so Prior(3) lands on 1 and a further Prior(1) fails.
    it->Last();
    EXPECT_TRUE(it->Prior(3));
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 1);
    EXPECT_FALSE(it->Prior(1));

    // Deleting B of A, B, C leaves the iterator on C.
    it->First();
    it->Next(1);
    it->Delete();
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 3);
    // Extract likewise moves the iterator onto the next item, 4.
    std::unique_ptr<TObject> three(it->Extract());
    EXPECT_EQ(static_cast<TWrapInteger*>(it->Current())->Value, 4);
    EXPECT_EQ(Values(list), (std::vector<int32_t>{1, 4}));

    // A deleting loop that does not advance after a deletion empties the list.
    it->Reset();
    it->Next(1);
    while (!it->IsDone())
        it->Delete();
    EXPECT_EQ(list.Count(), 0);
}

TEST(LinkedList, EmptySavedFormIsExact) {
    TLinkedList list(nullptr, coOwner | coThreadSafe);
    const Bytes expected{0x4C, 0x93, 0x3B, 0x2D, 7,   0, 0, 0, 'T', 'O',
                         'b',  'j',  'e',  'c',  't', 1, 0, 0, 0,   0};
    EXPECT_EQ(Save(list), expected);
}

TEST(LinkedList, SavedFormRoundTripsWithoutTheLock) {
    // coThreadSafe is not saved. The loaded list is not thread-safe until EnableLock, and the lock
    // does not change the saved bytes.
    auto listOwner = OwnerList({7, -1}, coThreadSafe);
    TLinkedList& list = *listOwner;
    list.Add(nullptr);
    list.Add(std::make_unique<TWrapString>("x"));  // any registered class may be an item
    const Bytes b = Save(list);
    auto back = Load<TLinkedList>(b);
    EXPECT_TRUE(back->IsOwner());
    EXPECT_FALSE(back->IsThreadSafe());
    // The saved item class comes back as TWrapInteger, while a nil item and a TWrapString item
    // keep their positions.
    EXPECT_EQ(&back->ItemClass(), &TWrapInteger::StaticClass());
    ASSERT_EQ(back->Count(), 4);
    EXPECT_EQ(static_cast<TWrapInteger*>(back->GetItem(1))->Value, -1);
    EXPECT_EQ(back->GetItem(2), nullptr);
    EXPECT_EQ(static_cast<TWrapString*>(back->GetLast())->Value, "x");
    EXPECT_EQ(Save(*back), b);
    back->EnableLock();
    EXPECT_TRUE(back->IsThreadSafe());
    EXPECT_EQ(Save(*back), b);
}

TEST(LinkedList, LoadedNonOwnerListKeepsWhatItCreated) {
    TWrapInteger a(1), c(2);
    TLinkedList list(nullptr);
    list.Add(&a);
    list.Add(&c);
    auto back = Load<TLinkedList>(Save(list));
    // The loaded list keeps the saved non-owner flag.
    EXPECT_FALSE(back->IsOwner());
    std::unique_ptr<TObject> first(back->ExtractFirst());  // taken out: the taker's to free
    EXPECT_EQ(static_cast<TWrapInteger*>(first.get())->Value, 1);
    back->Clear();
    EXPECT_EQ(back->Count(), 0);  // the other stays alive with the list
}

TEST(LinkedList, StackAndQueueOrder) {
    TStack stack(nullptr, coOwner);
    TQueue queue(nullptr, coOwner);
    for (int v : {1, 2, 3}) {
        // Both get 1, 2, 3. The stack pops last-in first, and the queue pops and peeks in arrival
        // order.
        stack.Push(Int(v));
        queue.Push(Int(v));
    }
    EXPECT_EQ(static_cast<TWrapInteger*>(queue.Peek())->Value, 1);
    std::vector<int32_t> popped;
    while (std::unique_ptr<TObject> o{stack.Pop()})
        popped.push_back(static_cast<TWrapInteger&>(*o).Value);
    while (std::unique_ptr<TObject> o{queue.Pop()})
        popped.push_back(static_cast<TWrapInteger&>(*o).Value);
    EXPECT_EQ(popped, (std::vector<int32_t>{3, 2, 1, 1, 2, 3}));

    queue.Push(Int(4));
    // The saved form names its class, so loading gives back a TQueue and not a plain list.
    auto back = Load<TQueue>(Save(queue));
    EXPECT_EQ(back->ClassName(), "TQueue");
    EXPECT_EQ(static_cast<TWrapInteger*>(back->Peek())->Value, 4);
}

TEST(LinkedList, BadStreamsRaise) {
    auto listOwner = OwnerList({1, 2});
    TLinkedList& list = *listOwner;
    const Bytes good = Save(list);
    // Each prefix of a good stream, the empty one included, must raise EStreamError.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        auto s = TStreamer::CreateFromBuffer(part.data(), part.size());
        EXPECT_THROW(s->ReadObject(), EStreamError) << "cut at " << cut;
    }
    // Item counts that cannot be true raise before anything is read.
    for (int32_t count : {-1, 3, 0x7FFFFFFF}) {
        Bytes b = good;
        const size_t at = 4 + 4 + 12 + 1;  // id, name "TWrapInteger", owner
        // Writes the count lowest byte first, over the four count bytes.
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
        auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
        EXPECT_THROW(s->ReadObject(), EReadError) << count;
    }
    // An item class that is not registered.
    TLinkedList opaque(&TOpaque::StaticClass());
    const Bytes b = Save(opaque);
    auto s = TStreamer::CreateFromBuffer(b.data(), b.size());
    EXPECT_THROW(s->ReadObject(), EClassNotFound);
}

// A list that refuses duplicates: its hook searches the list while the list's
// writer holds the lock, which a plain reader/writer lock would deadlock on.
class TUniqueList : public TLinkedList {
    TQ_CLASS(TUniqueList, TLinkedList)
public:
    using TLinkedList::TLinkedList;
    // Called by Add before the item is stored. Throwing here leaves the list unchanged, which the
    // count check at the end relies on.
    void ItemAdding(TObject* item) override {
        if (Find(item)) throw EInvalidCast("duplicate");
    }
};

TEST(LinkedList, ThreadSafeListServesSeveralThreads) {
    TUniqueList list(&TWrapInteger::StaticClass(), coOwner | coThreadSafe);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread adds only its own values t × 1000 + i, so no add ever meets a
                // duplicate.
                list.Add(Int(t * 1000 + i));
                // i / 2 never exceeds i, so the probe is always a value this thread has already
                // added, and all 800 searches succeed.
                TWrapInteger probe(t * 1000 + i / 2);
                if (list.Find(&probe)) ++found;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(list.Count(), 800);
    EXPECT_EQ(found, 800);
    // 5 was added by thread 0, so the hook refuses it and the count stays 800.
    EXPECT_THROW(list.Add(Int(5)), EInvalidCast);
    EXPECT_EQ(list.Count(), 800);
}

}  // namespace
