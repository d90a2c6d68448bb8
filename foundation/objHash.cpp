#include "foundation/objHash.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::array<int32_t, 50> kPrimes = {
    199,     1091,    2221,    5003,    10103,   15661,    20983,    25673,    30773,    35251,
    41081,   46261,   50291,   55547,   61169,   70979,    81929,    90697,    99991,    120641,
    141079,  163307,  182489,  199999,  251969,  299977,   352817,   400619,   453143,   499973,
    600091,  707359,  811511,  902047,  999979,  1283173,  1500019,  2007979,  2565239,  3499999,
    5125363, 6000061, 7000057, 8000087, 9000049, 10000079, 15000053, 20000047, 40000033, 60000067};

}  // namespace

int32_t NextPrime(int32_t n) {
    if (n >= kPrimes.back()) return n;
    return *std::lower_bound(kPrimes.begin(), kPrimes.end(), n);
}

THashTable::THashTable(const TClass* itemClass, TCompareFunc compareFunc, THashFunc hashFunc,
                       TContainerOptions options, int32_t initialSize)
    : TContainer(itemClass, std::move(compareFunc), std::move(hashFunc), options),
      buckets_(static_cast<size_t>(NextPrime(initialSize))) {}

THashTable::~THashTable() {
    FreeAll();
}

// Bucket by bucket from index 0, each from its head: the order in which the saved
// form's owner array and lists would free them. Every slot is left without a list.
void THashTable::FreeAll() {
    count_ = 0;
    for (TBucket& slot : buckets_) {
        const TBucket bucket = std::move(slot);
        if (bucket)
            for (TObject* item : *bucket)
                std::unique_ptr<TObject> drop(item);
    }
}

int32_t THashTable::BucketCount() const {
    return static_cast<int32_t>(buckets_.size());
}

namespace {

[[noreturn]] void RaiseNoBucket(const TObject* item) {
    if (!item) throw EHashTableError("A hash table holds no nil item");
    // Only a bare table that was never loaded has no buckets.
    throw EHashTableError("A hash table without buckets");
}

}  // namespace

int32_t THashTable::BucketOf(const TObject* item) const {
    if (!item || buckets_.empty()) RaiseNoBucket(item);
    // Valid hashes are never negative; an unsigned remainder keeps any other in range too.
    const auto h = static_cast<uint32_t>(Hash(item));
    return static_cast<int32_t>(h % static_cast<uint32_t>(buckets_.size()));
}

void THashTable::AddToBucket(TObject* item) {
    TBucket& bucket = buckets_[static_cast<size_t>(BucketOf(item))];
    if (!bucket) bucket = std::make_unique<TBucketList>();
    bucket->push_back(item);
}

void THashTable::Add(std::unique_ptr<TObject> item) {
    Add(item.get());
    (void)item.release();
}

void THashTable::Add(TObject* item) {
    ItemAdding(item);
    WriteLock guard(*this);
    AddToBucket(item);
    ++count_;
    if (static_cast<int64_t>(BucketCount()) * loadFactor_ < count_) Rehash(2 * count_);
}

void THashTable::Rehash(int32_t n) {
    if (BucketCount() >= n) return;
    const int32_t m = NextPrime(n);
    std::vector<TObject*> items;
    items.reserve(static_cast<size_t>(count_));
    // The lists stay where they are, emptied; the new slots have none.
    for (TBucket& bucket : buckets_) {
        if (!bucket) continue;
        items.insert(items.end(), bucket->begin(), bucket->end());
        bucket->clear();
    }
    buckets_.resize(static_cast<size_t>(m));
    // Re-adding from the last to the first reverses the order within a bucket.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        AddToBucket(*it);
}

void THashTable::Resize(int32_t n) {
    WriteLock guard(*this);
    Rehash(n);
}

TObject* THashTable::Find(const TObject* item) const {
    ReadLock guard(*this);
    if (!item) return nullptr;
    const TBucket& bucket = buckets_[static_cast<size_t>(BucketOf(item))];
    if (!bucket) return nullptr;
    for (TObject* stored : *bucket)
        if (Compare(item, stored) == TCompareResult::Equal) return stored;
    return nullptr;
}

TObject* THashTable::Extract(const TObject* item) {
    WriteLock guard(*this);
    if (!item) return nullptr;
    TBucket& bucket = buckets_[static_cast<size_t>(BucketOf(item))];
    if (!bucket) return nullptr;
    for (auto it = bucket->begin(); it != bucket->end(); ++it) {
        if (Compare(item, *it) == TCompareResult::Equal) {
            TObject* found = *it;
            bucket->erase(it);
            --count_;
            return found;
        }
    }
    return nullptr;
}

TObject* THashTable::ExtractExact(const TObject* item, int32_t bucketIndex) {
    WriteLock guard(*this);
    if (bucketIndex < 0 || bucketIndex >= BucketCount()) return nullptr;
    TBucket& bucket = buckets_[static_cast<size_t>(bucketIndex)];
    if (!bucket) return nullptr;
    for (auto it = bucket->begin(); it != bucket->end(); ++it) {
        if (*it == item) {
            TObject* found = *it;
            bucket->erase(it);
            --count_;
            return found;
        }
    }
    return nullptr;
}

void THashTable::Remove(const TObject* item) {
    std::unique_ptr<TObject> gone(Extract(item));
}

void THashTable::Clear() {
    WriteLock guard(*this);
    FreeAll();
}

std::unique_ptr<TIterator> THashTable::NewIterator() {
    return std::make_unique<THashTableIterator>(*this);
}

namespace {

// The saved bucket array, built for one write: its lists hold the table's items and
// hand them back when it goes, so that it never frees them.
class TBorrowedBuckets {
public:
    explicit TBorrowedBuckets(int32_t bucketCount)
        : array_(&TLinkedList::StaticClass(), coOwner, nullptr, bucketCount) {}
    ~TBorrowedBuckets() {
        for (int32_t i = 0; i < array_.Capacity(); ++i)
            if (auto* list = static_cast<TLinkedList*>(array_.GetItem(i)))
                while (list->Count() > 0)
                    list->ExtractFirst();
    }
    TBorrowedBuckets(const TBorrowedBuckets&) = delete;
    TBorrowedBuckets& operator=(const TBorrowedBuckets&) = delete;

    // The owner list of slot index, created empty.
    TLinkedList& AddList(int32_t index, const TClass& itemClass) {
        auto list = std::make_unique<TLinkedList>(&itemClass, coOwner);
        TLinkedList& held = *list;
        array_.SetItem(index, std::move(list));
        return held;
    }
    const TArray& Array() const { return array_; }

private:
    TArray array_;
};

}  // namespace

void THashTable::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    TContainer::SaveGuts(streamer);
    streamer.WriteInteger(count_);
    // A bare table that was never loaded has no bucket array at all.
    if (buckets_.empty()) {
        streamer.WriteObject(nullptr);
        return;
    }
    TBorrowedBuckets saved(BucketCount());
    for (int32_t i = 0; i < BucketCount(); ++i) {
        const TBucket& bucket = buckets_[static_cast<size_t>(i)];
        if (!bucket) continue;
        TLinkedList& list = saved.AddList(i, ItemClass());
        for (TObject* item : *bucket)
            list.Add(item);
    }
    streamer.WriteObject(&saved.Array());
}

void THashTable::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    TContainer::LoadGuts(streamer);
    const int32_t count = streamer.ReadInteger();
    std::unique_ptr<TArray> array = streamer.ReadObjectAs<TArray>();
    loadFactor_ = DefaultLoadFactor;
    // The bucket structure is taken as saved, so it is checked: slots that are owner
    // lists of items, and the count that they add up to.
    if (!array || array->Capacity() < 1) throw EStreamError("A hash table without buckets");
    if (!array->IsOwner()) throw EStreamError("Hash table buckets that are not owned");
    int64_t held = 0;
    for (int32_t i = 0; i < array->Capacity(); ++i) {
        TObject* slot = array->GetItem(i);
        if (!slot) continue;
        if (!slot->InheritsFrom(TLinkedList::StaticClass()))
            throw EStreamError("A hash table bucket that is not a list");
        auto* list = static_cast<TLinkedList*>(slot);
        if (!list->IsOwner()) throw EStreamError("A hash table bucket that does not own its items");
        TLinkedListIterator it(*list);
        while (it.Next(1))
            if (!it.Current()) throw EStreamError("A nil item in a hash table");
        held += list->Count();
    }
    if (held != count) throw EStreamError("Hash table count does not match its items");
    // The items move from the loaded lists into the table one by one, each owned by
    // exactly one of them at any time.
    FreeAll();
    buckets_.clear();
    buckets_.resize(static_cast<size_t>(array->Capacity()));
    for (int32_t i = 0; i < array->Capacity(); ++i) {
        auto* list = static_cast<TLinkedList*>(array->GetItem(i));
        if (!list) continue;
        TBucket& bucket = buckets_[static_cast<size_t>(i)];
        bucket = std::make_unique<TBucketList>();
        while (TObject* item = list->GetFirst()) {
            bucket->push_back(item);
            list->ExtractFirst();
            ++count_;
        }
    }
}

void THashTable::CheckPlacement() const {
    for (int32_t i = 0; i < BucketCount(); ++i) {
        const TBucket& bucket = buckets_[static_cast<size_t>(i)];
        if (!bucket) continue;
        for (const TObject* item : *bucket)
            if (BucketOf(item) != i) throw EStreamError("A hash table item in the wrong bucket");
    }
}

// ---- iterator

THashTableIterator::THashTableIterator(THashTable& table) : table_(&table) {}

void THashTableIterator::OpenForward(int32_t from) {
    bucketIndex_ = -1;
    for (int32_t i = std::max(from, 0); i < table_->BucketCount(); ++i) {
        auto& bucket = table_->buckets_[static_cast<size_t>(i)];
        if (bucket && !bucket->empty()) {
            bucketIndex_ = i;
            node_ = bucket->begin();
            return;
        }
    }
}

void THashTableIterator::OpenBackward(int32_t from) {
    bucketIndex_ = -1;
    for (int32_t i = std::min(from, table_->BucketCount() - 1); i >= 0; --i) {
        auto& bucket = table_->buckets_[static_cast<size_t>(i)];
        if (bucket && !bucket->empty()) {
            bucketIndex_ = i;
            node_ = std::prev(bucket->end());
            return;
        }
    }
}

void THashTableIterator::First() {
    started_ = true;
    TContainer::ReadLock guard(*table_);
    OpenForward(0);
}

void THashTableIterator::Last() {
    started_ = true;
    TContainer::ReadLock guard(*table_);
    OpenBackward(table_->BucketCount() - 1);
}

bool THashTableIterator::Next(int32_t /*count*/) {
    if (!started_) {
        First();
        return !IsDone();
    }
    TContainer::ReadLock guard(*table_);
    if (bucketIndex_ < 0) return false;
    if (++node_ == table_->buckets_[static_cast<size_t>(bucketIndex_)]->end()) OpenForward(bucketIndex_ + 1);
    return !IsDone();
}

bool THashTableIterator::Prior(int32_t /*count*/) {
    if (!started_) {
        Last();
        return !IsDone();
    }
    TContainer::ReadLock guard(*table_);
    if (bucketIndex_ < 0) return false;
    if (node_ == table_->buckets_[static_cast<size_t>(bucketIndex_)]->begin())
        OpenBackward(bucketIndex_ - 1);
    else
        --node_;
    return !IsDone();
}

void THashTableIterator::Reset() {
    started_ = false;
    bucketIndex_ = -1;
}

bool THashTableIterator::IsDone() {
    return bucketIndex_ < 0;
}

TObject* THashTableIterator::CurrentItem() const {
    return bucketIndex_ >= 0 ? *node_ : nullptr;
}

TObject* THashTableIterator::Current() {
    return CurrentItem();
}

// The item is taken out by identity: an equal item earlier in the bucket must not
// be removed in its place, as the iterator may stand on that one afterwards.
void THashTableIterator::Delete() {
    std::unique_ptr<TObject> gone(Extract());
}

TObject* THashTableIterator::Extract() {
    if (IsDone()) return nullptr;
    TObject* item = CurrentItem();
    const int32_t bucket = bucketIndex_;
    Prior(1);
    if (IsDone()) Reset();
    return table_->ExtractExact(item, bucket);
}
