/*
 * Implements a growable array of object slots on top of the container base. items_ holds the
 * slots, capacity_ follows its size and count_ counts the slots that are not nil; each mutator
 * keeps the three in step under the write lock. Stores go through ItemAdding, and displaced items
 * go to FreeItem, so the owner option decides whether they are destroyed. Loading rebuilds the
 * slots one object at a time through AdoptLoaded. The iterator scans items_ directly and removes
 * items through Empty, so count_ stays right.
 */
#include "foundation/objArray.h"

#include <algorithm>
#include <limits>

TCompareResult CompareUsing(const TContainer& container, const TCompareFunc& f, const TObject* a,
                            const TObject* b) {
    // A nil on either side goes to the container's Compare, so nil still sorts lowest with a
    // custom f; f only ever sees two real items.
    if (!f || !a || !b) return container.Compare(a, b);
    return f(*a, *b);
}

TArray::TArray(const TClass* itemClass, TContainerOptions options, TCompareFunc compareFunc, int32_t capacity)
    : TContainer(itemClass, std::move(compareFunc), nullptr, options) {
    // A negative capacity is clamped to zero, which gives an array with no slots.
    GrowTo(std::max(capacity, 0));
}

TArray::~TArray() {
    Clear();
}

void TArray::GrowTo(int32_t n) {
    // New slots come in as nil; capacity_ must equal items_.size(), because the loops over
    // capacity_ index items_ directly.
    items_.resize(static_cast<size_t>(n), nullptr);
    capacity_ = n;
}

void TArray::Clear() {
    WriteLock guard(*this);
    for (TObject*& slot : items_) {
        TObject* item = slot;
        // The slot is emptied before FreeItem runs, so anything that looks into the array during
        // the destruction finds nil there.
        slot = nullptr;
        FreeItem(item);
    }
    // Only the items go; the slots stay, so the capacity is unchanged.
    count_ = 0;
}

int32_t TArray::IndexOf(const TObject* item, int32_t start, int32_t occurrence) const {
    ReadLock guard(*this);
    if (occurrence <= 0) return -1;
    // Nil slots are skipped, and a nil item never compares Equal to a real one, so
    // IndexOf(nullptr) is -1. For slots A, B, A, searching A with occurrence 2 returns 2.
    for (int32_t i = std::max(start, 0); i < capacity_; ++i) {
        if (items_[i] && Compare(items_[i], item) == TCompareResult::Equal && --occurrence == 0) return i;
    }
    return -1;
}

void TArray::SetCapacity(int32_t n) {
    WriteLock guard(*this);
    // A smaller n is ignored.
    if (n > capacity_) GrowTo(n);
}

TObject* TArray::GetItem(int32_t index) const {
    ReadLock guard(*this);
    if (index < 0 || index >= capacity_) return nullptr;
    return items_[index];
}

void TArray::SetItem(int32_t index, TObject* item) {
    // ItemAdding runs before the index check and the lock, so it sees the item even when the index
    // is then refused.
    ItemAdding(item);
    if (index < 0) throw EArrayError("Array index out of bounds (" + std::to_string(index) + ")");
    WriteLock guard(*this);
    if (index >= capacity_) {
        // An array loaded with no slots still grows.
        int64_t grown = std::max(capacity_, 1);
        // Doubling example: with capacity 16 and index 40 the size goes 16, 32, 64, so the array
        // ends with 64 slots.
        while (grown <= index)
            grown *= 2;
        // The doubling runs in 64 bits and is capped at the largest int32; an index equal to that
        // cap still fails the test below.
        GrowTo(static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())));
        if (index >= capacity_)
            throw EArrayError("Array index out of bounds (" + std::to_string(index) + ")");
    }
    TObject* old = items_[index];
    if (old == item) return;  // storing the slot's own item again must not free it
    items_[index] = item;
    // A replaced item lowers the count and the new one raises it, so swapping one item for another
    // leaves the count unchanged; storing nil empties the slot.
    if (old) {
        --count_;
        FreeItem(old);
    }
    if (item) ++count_;
}

void TArray::SetItem(int32_t index, std::unique_ptr<TObject> item) {
    // The owner check comes first, and the pointer is released only after SetItem returns, so a
    // refused store still destroys the item.
    RequireOwner();
    SetItem(index, item.get());
    (void)item.release();
}

// A stable merge sort: an item moves behind a later one only when it compares
// Greater (ascending) or Less (descending), the same order the classic exchange
// passes give, in n log n comparisons.
void TArray::Sort(bool descending, const TCompareFunc& compareFunc) {
    if (capacity_ < 2) return;
    WriteLock guard(*this);
    const TCompareResult outOfOrder = descending ? TCompareResult::Less : TCompareResult::Greater;
    const size_t n = items_.size();
    std::vector<TObject*> merged(n);
    // Bottom-up: runs of width slots are merged in pairs into merged, and the buffers then swap.
    // With 5 slots the widths are 1, 2 and 4, and an unpaired last run is copied through.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (CompareUsing(*this, compareFunc, items_[i], items_[j]) == outOfOrder)
                    merged[k++] = items_[j++];
                else
                    merged[k++] = items_[i++];
            }
            // Whatever is left in either run is copied through in its order.
            while (i < mid)
                merged[k++] = items_[i++];
            while (j < hi)
                merged[k++] = items_[j++];
        }
        // A comparison that raises leaves the slots as the last full pass left them.
        items_.swap(merged);
    }
}

std::unique_ptr<TIterator> TArray::NewIterator() {
    return std::make_unique<TArrayIterator>(*this);
}

void TArray::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    TContainer::SaveGuts(streamer);
    // Capacity, then count, then every slot including nil ones: the order in which LoadGuts reads
    // them back.
    streamer.WriteInteger(capacity_);
    streamer.WriteInteger(count_);
    for (const TObject* item : items_)
        streamer.WriteObject(item);
}

void TArray::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    // The old items are freed under the old owner option, before the stream replaces the options.
    Clear();
    TContainer::LoadGuts(streamer);
    const int32_t capacity = streamer.ReadInteger();
    // Every slot takes at least its 4-byte class id, so the stream bounds the capacity.
    CheckItemCount(streamer, capacity);
    const int32_t count = streamer.ReadInteger();
    // The slots grow as they are read, never ahead of the bytes that fill them.
    items_.clear();
    capacity_ = 0;
    int32_t held = 0;
    for (int32_t i = 0; i < capacity; ++i) {
        items_.push_back(nullptr);
        capacity_ = i + 1;
        // capacity_ rises with each slot, so if ReadObject raises, the array holds exactly the
        // slots already read, and Clear sees all of them.
        items_[i] = AdoptLoaded(streamer.ReadObject());
        if (items_[i]) ++held;
    }
    count_ = held;
    // The mismatch is raised after all slots are stored, so the items read stay held by the array.
    if (held != count) throw EStreamError("Array count does not match its slots");
}

// ---- iterator

int32_t TArrayIterator::Seek(int32_t from, int32_t step) const {
    // The first slot holding an item from from onward in the direction of step, or -1. A from
    // outside the array, such as -1 for an empty array, gives -1 at once.
    for (int32_t i = from; i >= 0 && i < array_->capacity_; i += step)
        if (array_->items_[i]) return i;
    return -1;
}

void TArrayIterator::First() {
    started_ = true;
    TContainer::ReadLock guard(*array_);
    index_ = Seek(0, 1);
}

void TArrayIterator::Last() {
    started_ = true;
    TContainer::ReadLock guard(*array_);
    index_ = Seek(array_->capacity_ - 1, -1);
}

void TArrayIterator::Reset() {
    started_ = false;
    index_ = -1;
}

bool TArrayIterator::Next(int32_t count) {
    if (!started_) {
        First();
    } else {
        TContainer::ReadLock guard(*array_);
        // Each step moves to the next item; at the end index_ becomes -1 and the loop stops,
        // leaving the iterator done.
        for (int32_t i = 0; i < count && index_ >= 0; ++i)
            index_ = Seek(index_ + 1, 1);
    }
    return !IsDone();
}

bool TArrayIterator::Prior(int32_t count) {
    if (!started_) {
        Last();
    } else {
        TContainer::ReadLock guard(*array_);
        for (int32_t i = 0; i < count && index_ >= 0; ++i)
            index_ = Seek(index_ - 1, -1);
    }
    return !IsDone();
}

TObject* TArrayIterator::Current() {
    // GetItem reads the slot as it is now, so a slot emptied since then gives nil.
    return index_ >= 0 ? array_->GetItem(index_) : nullptr;
}

bool TArrayIterator::IsDone() {
    return index_ < 0;
}

TObject* TArrayIterator::Empty() {
    if (index_ < 0) return nullptr;
    TContainer::WriteLock guard(*array_);
    TObject* item = array_->items_[index_];
    array_->items_[index_] = nullptr;
    if (item) --array_->count_;
    // Afterwards the iterator already stands on the next item.
    index_ = Seek(index_ + 1, 1);
    return item;
}

TObject* TArrayIterator::Extract() {
    // Under one lock: the keep-alive is the array's too.
    TContainer::WriteLock guard(*array_);
    return array_->HandOut(Empty());
}

void TArrayIterator::Delete() {
    // A non-owner array leaves the item alive; if loading created it, it stays in the keep-alive
    // until the array goes.
    array_->FreeItem(Empty());
}
