#pragma once
// THashTable: a chained hash table with the plain subclasses TBag and TSet. Its
// saved form holds the buckets as an owner TArray of owner TLinkedLists, bucket
// structure included; loading never rehashes. In memory each bucket is a plain
// list of item pointers, so that a look-up reads little besides the items.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "foundation/objArray.h"
#include "foundation/objBase.h"
#include "foundation/objList.h"

TQ_EXCEPTION(EHashTableError, Exception);

// The first bucket count of the fixed prime table not below n (n itself from 60000067).
int32_t NextPrime(int32_t n);

class THashTableIterator;

class THashTable : public TContainer {
    TQ_CLASS(THashTable, TContainer)
public:
    static constexpr int32_t DefaultLoadFactor = 3;

    // The bare table that loading starts from.
    THashTable() = default;
    THashTable(const TClass* itemClass, TCompareFunc compareFunc, THashFunc hashFunc,
               TContainerOptions options, int32_t initialSize = 0);
    ~THashTable() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // Destroys every item, whatever the owner option: the buckets own them.
    virtual void Clear();
    // Stores item (never nil) in its bucket; equal items are not looked for.
    virtual void Add(TObject* item);
    void Add(std::unique_ptr<TObject> item);
    // Takes the first equal item out and destroys it, whatever the owner option.
    virtual void Remove(const TObject* item);
    // Takes the first equal item out and hands it back; nil when absent.
    virtual TObject* Extract(const TObject* item);

    TObject* Find(const TObject* item) const;
    // Rehashes to at least n buckets; never shrinks.
    void Resize(int32_t n);
    int32_t BucketCount() const;
    int32_t Count() const override { return count_; }
    int32_t LoadFactor() const { return loadFactor_; }
    // A THashTableIterator.
    std::unique_ptr<TIterator> NewIterator() override;
    // Raises EStreamError unless every item sits in the bucket its hash names; a
    // loaded table whose items hash by themselves would otherwise miss them silently.
    void CheckPlacement() const;

protected:
    friend class THashTableIterator;

    // The items of one bucket, head first. A slot without a list is the nil slot of
    // the saved array; a list, once there, stays (possibly empty) until Clear.
    using TBucketList = std::list<TObject*>;
    using TBucket = std::unique_ptr<TBucketList>;

    int32_t BucketOf(const TObject* item) const;
    // Takes out exactly this item (not merely an equal one) from the given bucket.
    TObject* ExtractExact(const TObject* item, int32_t bucket);

private:
    // The table owns every item in its buckets, whatever its owner option.
    std::vector<TBucket> buckets_;
    int32_t count_ = 0;
    int32_t loadFactor_ = DefaultLoadFactor;

    void Rehash(int32_t n);
    void AddToBucket(TObject* item);
    void FreeAll();
};

class TBag : public THashTable {
    TQ_CLASS(TBag, THashTable)
public:
    TBag() = default;
    using THashTable::THashTable;
};

class TSet : public THashTable {
    TQ_CLASS(TSet, THashTable)
public:
    TSet() = default;
    using THashTable::THashTable;
};

// Walks bucket by bucket from index 0, each bucket in list order. Next and Prior
// move exactly one item whatever the count. Each step takes the table's read lock;
// a walk of a table that other threads change holds the read lock throughout (the
// write lock when the walk deletes).
class THashTableIterator : public TIterator {
    TQ_ABSTRACT_CLASS(THashTableIterator, TIterator)
public:
    explicit THashTableIterator(THashTable& table);

    bool Next(int32_t count = 1) override;
    bool Prior(int32_t count = 1) override;
    void First() override;
    void Last() override;
    void Reset() override;
    TObject* Current() override;
    // Both step back first, so that the following Next yields the item that followed.
    void Delete() override;
    TObject* Extract() override;
    bool IsDone() override;

protected:
    // The table's item under the iterator (for maps, the node).
    TObject* CurrentItem() const;

    bool started_ = false;
    int32_t bucketIndex_ = -1;
    THashTable::TBucketList::iterator node_;  // within bucket bucketIndex_, when not done
    THashTable* table_;

private:
    void OpenForward(int32_t from);
    void OpenBackward(int32_t from);
};
