#pragma once
// THashTable: a chained hash table with the plain subclasses TBag and TSet. Its
// saved form holds the buckets as an owner TArray of owner TLinkedLists, bucket
// structure included; loading never rehashes. In memory a bucket is a bare chain of
// item pointers, so that a look-up reads little besides the items.
#include <cstdint>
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

    // The container's rules, final for tables so that their look-ups call them
    // directly; a table takes other rules through CompareFunc and HashFunc.
    TCompareResult Compare(const TObject* a, const TObject* b) const final;
    int32_t Hash(const TObject* item) const final;
    using TObject::Compare;
    using TObject::Hash;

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

    // One bucket: its items doubly linked from the head, whose Prev is the tail, so
    // that a bucket slot is one pointer and appending stays constant-time.
    class TBucket {
    public:
        struct TNode {
            explicit TNode(TObject* item) : Data(item) {}
            // Successors go one by one: a long bucket must not recurse.
            ~TNode() {
                while (Next)
                    Next = std::move(Next->Next);
            }
            TObject* Data;
            std::unique_ptr<TNode> Next;
            TNode* Prev = nullptr;
        };

        TNode* Head() const { return head_.get(); }
        TNode* Tail() const { return head_ ? head_->Prev : nullptr; }
        void Append(TObject* item);
        // Unlinks node, which must be in this bucket, and hands back its item.
        TObject* Unlink(TNode* node);

    private:
        std::unique_ptr<TNode> head_;
    };

    int32_t BucketOf(const TObject* item) const;
    // Takes out exactly this item (not merely an equal one) from the given bucket.
    TObject* ExtractExact(const TObject* item, int32_t bucket);

private:
    // The table owns every item in its buckets, whatever its owner option.
    std::vector<TBucket> buckets_;
    // Which slots of the saved bucket array hold a list: a list, once there, stays
    // (possibly empty) until Clear.
    std::vector<bool> listed_;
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
    THashTable::TBucket::TNode* node_ = nullptr;  // in bucket bucketIndex_, when not done
    THashTable* table_;

private:
    void OpenForward(int32_t from);
    void OpenBackward(int32_t from);
};
