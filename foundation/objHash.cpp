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
      buckets_(std::make_unique<TArray>(&TLinkedList::StaticClass(), coOwner)) {
    buckets_->SetCapacity(NextPrime(initialSize));
}

THashTable::~THashTable() = default;

int32_t THashTable::BucketCount() const {
    return buckets_ ? buckets_->Capacity() : 0;
}

int32_t THashTable::BucketOf(const TObject* item) const {
    if (!item) throw EHashTableError("A hash table holds no nil item");
    // Only a bare table that was never loaded has no buckets.
    if (BucketCount() < 1) throw EHashTableError("A hash table without buckets");
    // Valid hashes are never negative; an unsigned remainder keeps any other in range too.
    const auto h = static_cast<uint32_t>(Hash(item));
    return static_cast<int32_t>(h % static_cast<uint32_t>(BucketCount()));
}

TLinkedList* THashTable::Bucket(int32_t index) const {
    return static_cast<TLinkedList*>(buckets_->GetItem(index));
}

void THashTable::AddToBucket(TObject* item) {
    const int32_t index = BucketOf(item);
    TLinkedList* list = Bucket(index);
    if (!list) {
        // The bucket lists compare with the table's function, so that their own
        // searches find what the table's would.
        auto fresh = std::make_unique<TLinkedList>(&ItemClass(), coOwner, CompareFunc());
        list = fresh.get();
        buckets_->SetItem(index, fresh.release());
    }
    list->Add(item);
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
    for (int32_t i = 0; i < BucketCount(); ++i) {
        TLinkedList* list = Bucket(i);
        while (list && list->Count() > 0)
            items.push_back(list->ExtractFirst());
    }
    buckets_->SetCapacity(m);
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
    TLinkedList* list = Bucket(BucketOf(item));
    return list ? list->Find(item, CompareFunc()) : nullptr;
}

TObject* THashTable::Extract(const TObject* item) {
    WriteLock guard(*this);
    if (!item) return nullptr;
    TLinkedList* list = Bucket(BucketOf(item));
    TObject* found = list ? list->Extract(item) : nullptr;
    if (found) --count_;
    return found;
}

TObject* THashTable::ExtractExact(const TObject* item, int32_t bucket) {
    WriteLock guard(*this);
    TLinkedList* list = Bucket(bucket);
    if (!list) return nullptr;
    TLinkedListIterator it(*list);
    while (it.Next(1)) {
        if (it.Current() == item) {
            --count_;
            return it.Extract();
        }
    }
    return nullptr;
}

void THashTable::Remove(const TObject* item) {
    std::unique_ptr<TObject> gone(Extract(item));
}

void THashTable::Clear() {
    WriteLock guard(*this);
    if (buckets_) buckets_->Clear();
    count_ = 0;
}

std::unique_ptr<TIterator> THashTable::NewIterator() {
    return std::make_unique<THashTableIterator>(*this);
}

void THashTable::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    TContainer::SaveGuts(streamer);
    streamer.WriteInteger(count_);
    streamer.WriteObject(buckets_.get());
}

void THashTable::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    TContainer::LoadGuts(streamer);
    const int32_t count = streamer.ReadInteger();
    buckets_ = streamer.ReadObjectAs<TArray>();
    loadFactor_ = DefaultLoadFactor;
    // The bucket structure is taken as saved, so it is checked: slots that are owner
    // lists of items, and the count that they add up to.
    if (!buckets_ || buckets_->Capacity() < 1) throw EStreamError("A hash table without buckets");
    if (!buckets_->IsOwner()) throw EStreamError("Hash table buckets that are not owned");
    int64_t held = 0;
    for (int32_t i = 0; i < buckets_->Capacity(); ++i) {
        TObject* slot = buckets_->GetItem(i);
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
    count_ = count;
}

void THashTable::CheckPlacement() const {
    for (int32_t i = 0; i < BucketCount(); ++i) {
        TLinkedList* list = Bucket(i);
        if (!list) continue;
        TLinkedListIterator it(*list);
        while (it.Next(1))
            if (BucketOf(it.Current()) != i) throw EStreamError("A hash table item in the wrong bucket");
    }
}

// ---- iterator

THashTableIterator::THashTableIterator(THashTable& table) : table_(&table) {}

void THashTableIterator::OpenForward(int32_t from) {
    listIterator_.reset();
    bucketIndex_ = -1;
    for (int32_t i = std::max(from, 0); i < table_->BucketCount(); ++i) {
        TLinkedList* list = table_->Bucket(i);
        if (list && list->Count() > 0) {
            bucketIndex_ = i;
            listIterator_ = std::make_unique<TLinkedListIterator>(*list);
            listIterator_->First();
            return;
        }
    }
}

void THashTableIterator::OpenBackward(int32_t from) {
    listIterator_.reset();
    bucketIndex_ = -1;
    for (int32_t i = std::min(from, table_->BucketCount() - 1); i >= 0; --i) {
        TLinkedList* list = table_->Bucket(i);
        if (list && list->Count() > 0) {
            bucketIndex_ = i;
            listIterator_ = std::make_unique<TLinkedListIterator>(*list);
            listIterator_->Last();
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
    if (!listIterator_->Next(1)) OpenForward(bucketIndex_ + 1);
    return !IsDone();
}

bool THashTableIterator::Prior(int32_t /*count*/) {
    if (!started_) {
        Last();
        return !IsDone();
    }
    TContainer::ReadLock guard(*table_);
    if (bucketIndex_ < 0) return false;
    if (!listIterator_->Prior(1)) OpenBackward(bucketIndex_ - 1);
    return !IsDone();
}

void THashTableIterator::Reset() {
    started_ = false;
    bucketIndex_ = -1;
    listIterator_.reset();
}

bool THashTableIterator::IsDone() {
    return bucketIndex_ < 0;
}

TObject* THashTableIterator::CurrentItem() const {
    return bucketIndex_ >= 0 && listIterator_ ? listIterator_->Current() : nullptr;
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
