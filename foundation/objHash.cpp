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

void THashTable::TBucket::Append(TObject* item) {
    auto node = std::make_unique<TNode>(item);
    if (!head_) {
        node->Prev = node.get();
        head_ = std::move(node);
        return;
    }
    TNode* tail = head_->Prev;
    node->Prev = tail;
    head_->Prev = node.get();
    tail->Next = std::move(node);
}

TObject* THashTable::TBucket::Unlink(TNode* node) {
    std::unique_ptr<TNode>& link = node == head_.get() ? head_ : node->Prev->Next;
    std::unique_ptr<TNode> gone = std::move(link);
    link = std::move(gone->Next);
    // The successor, or else the head when the tail went, takes over the Prev.
    if (link)
        link->Prev = gone->Prev;
    else if (head_)
        head_->Prev = gone->Prev;
    return gone->Data;
}

THashTable::THashTable(const TClass* itemClass, TCompareFunc compareFunc, THashFunc hashFunc,
                       TContainerOptions options, int32_t initialSize)
    : TContainer(itemClass, std::move(compareFunc), std::move(hashFunc), options),
      buckets_(static_cast<size_t>(NextPrime(initialSize))),
      listed_(buckets_.size()) {}

THashTable::~THashTable() {
    FreeAll();
}

// Bucket by bucket from index 0, each from its head: the order in which the saved
// form's owner array and lists would free them. Every slot is left without a list.
void THashTable::FreeAll() {
    count_ = 0;
    listed_.assign(listed_.size(), false);
    for (TBucket& slot : buckets_) {
        const TBucket bucket = std::move(slot);
        for (TBucket::TNode* node = bucket.Head(); node; node = node->Next.get())
            std::unique_ptr<TObject> drop(node->Data);
    }
}

// Items are never nil in a table: nil takes the container's path, and the common
// one is repeated here to be inlined into the look-ups.
TCompareResult THashTable::Compare(const TObject* a, const TObject* b) const {
    if (!a || !b) [[unlikely]]
        return TContainer::Compare(a, b);
    const TCompareFunc* f = CompareFuncIfAny();
    return f ? (*f)(*a, *b) : a->Compare(*b);
}

int32_t THashTable::Hash(const TObject* item) const {
    if (!item) [[unlikely]]
        return TContainer::Hash(item);
    const THashFunc* f = HashFuncIfAny();
    return f ? (*f)(*item) : item->Hash();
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
    const auto index = static_cast<size_t>(BucketOf(item));
    buckets_[index].Append(item);
    listed_[index] = true;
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
    const auto m = static_cast<size_t>(NextPrime(n));
    std::vector<TObject*> items;
    items.reserve(static_cast<size_t>(count_));
    for (const TBucket& bucket : buckets_)
        for (TBucket::TNode* node = bucket.Head(); node; node = node->Next.get())
            items.push_back(node->Data);
    // The lists stay where they are, emptied; the new slots have none.
    std::vector<TBucket>(m).swap(buckets_);
    listed_.resize(m);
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
    for (TBucket::TNode* node = bucket.Head(); node; node = node->Next.get())
        if (Compare(item, node->Data) == TCompareResult::Equal) return node->Data;
    return nullptr;
}

TObject* THashTable::Extract(const TObject* item) {
    WriteLock guard(*this);
    if (!item) return nullptr;
    TBucket& bucket = buckets_[static_cast<size_t>(BucketOf(item))];
    for (TBucket::TNode* node = bucket.Head(); node; node = node->Next.get()) {
        if (Compare(item, node->Data) == TCompareResult::Equal) {
            --count_;
            return bucket.Unlink(node);
        }
    }
    return nullptr;
}

TObject* THashTable::ExtractExact(const TObject* item, int32_t bucketIndex) {
    WriteLock guard(*this);
    if (bucketIndex < 0 || bucketIndex >= BucketCount()) return nullptr;
    TBucket& bucket = buckets_[static_cast<size_t>(bucketIndex)];
    for (TBucket::TNode* node = bucket.Head(); node; node = node->Next.get()) {
        if (node->Data == item) {
            --count_;
            return bucket.Unlink(node);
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
        if (!listed_[static_cast<size_t>(i)]) continue;
        TLinkedList& list = saved.AddList(i, ItemClass());
        for (TBucket::TNode* node = buckets_[static_cast<size_t>(i)].Head(); node; node = node->Next.get())
            list.Add(node->Data);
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
    const auto n = static_cast<size_t>(array->Capacity());
    std::vector<TBucket>(n).swap(buckets_);
    listed_.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        auto* list = static_cast<TLinkedList*>(array->GetItem(static_cast<int32_t>(i)));
        if (!list) continue;
        listed_[i] = true;
        while (TObject* item = list->GetFirst()) {
            buckets_[i].Append(item);
            list->ExtractFirst();
            ++count_;
        }
    }
}

void THashTable::CheckPlacement() const {
    for (int32_t i = 0; i < BucketCount(); ++i)
        for (TBucket::TNode* node = buckets_[static_cast<size_t>(i)].Head(); node; node = node->Next.get())
            if (BucketOf(node->Data) != i) throw EStreamError("A hash table item in the wrong bucket");
}

// ---- iterator

THashTableIterator::THashTableIterator(THashTable& table) : table_(&table) {}

void THashTableIterator::OpenForward(int32_t from) {
    bucketIndex_ = -1;
    for (int32_t i = std::max(from, 0); i < table_->BucketCount(); ++i) {
        if (THashTable::TBucket::TNode* head = table_->buckets_[static_cast<size_t>(i)].Head()) {
            bucketIndex_ = i;
            node_ = head;
            return;
        }
    }
}

void THashTableIterator::OpenBackward(int32_t from) {
    bucketIndex_ = -1;
    for (int32_t i = std::min(from, table_->BucketCount() - 1); i >= 0; --i) {
        if (THashTable::TBucket::TNode* tail = table_->buckets_[static_cast<size_t>(i)].Tail()) {
            bucketIndex_ = i;
            node_ = tail;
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
    node_ = node_->Next.get();
    if (!node_) OpenForward(bucketIndex_ + 1);
    return !IsDone();
}

bool THashTableIterator::Prior(int32_t /*count*/) {
    if (!started_) {
        Last();
        return !IsDone();
    }
    TContainer::ReadLock guard(*table_);
    if (bucketIndex_ < 0) return false;
    if (node_ == table_->buckets_[static_cast<size_t>(bucketIndex_)].Head())
        OpenBackward(bucketIndex_ - 1);
    else
        node_ = node_->Prev;
    return !IsDone();
}

void THashTableIterator::Reset() {
    started_ = false;
    bucketIndex_ = -1;
    node_ = nullptr;
}

bool THashTableIterator::IsDone() {
    return bucketIndex_ < 0;
}

TObject* THashTableIterator::CurrentItem() const {
    return bucketIndex_ >= 0 ? node_->Data : nullptr;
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
