#pragma once
// TArray: a sparse array of object slots that grows and never shrinks. Slots
// hold an item or nil; Count is the number of slots holding an item.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/objBase.h"

// A slot index the array cannot have.
TQ_EXCEPTION(EArrayError, Exception);

// Compares with f when given (nil items still follow the container's rules), else
// with the container's own Compare.
TCompareResult CompareUsing(const TContainer& container, const TCompareFunc& f, const TObject* a,
                            const TObject* b);

class TArrayIterator;

class TArray : public TContainer {
    TQ_CLASS(TArray, TContainer)
public:
    static constexpr int32_t InitialCapacity = 16;

    // The bare array that loading starts from: no slots.
    TArray() = default;
    // capacity slots, all nil.
    TArray(const TClass* itemClass, TContainerOptions options, TCompareFunc compareFunc = nullptr,
           int32_t capacity = InitialCapacity);
    ~TArray() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    virtual void Clear();
    // Index of the occurrence-th slot from start upwards whose item equals item, or
    // -1; occurrence 1 is the first match, 0 or less never matches.
    virtual int32_t IndexOf(const TObject* item, int32_t start = 0, int32_t occurrence = 1) const;
    // Grows to n slots; never shrinks.
    virtual void SetCapacity(int32_t n);
    // Sorts all slots, nil slots included (nil sorts lowest); equal items keep
    // their order. compareFunc, when given, serves this sort only.
    virtual void Sort(bool descending = false, const TCompareFunc& compareFunc = nullptr);

    int32_t Count() const override { return count_; }
    std::unique_ptr<TIterator> NewIterator() override;

    // The slot's item, or nil for a slot outside the array.
    TObject* GetItem(int32_t index) const;
    // Stores item in the slot, doubling the capacity until the index fits; the item
    // the slot held goes to FreeItem. A negative index raises EArrayError.
    void SetItem(int32_t index, TObject* item);
    // Hands item to an owner array (EInvalidCast otherwise).
    void SetItem(int32_t index, std::unique_ptr<TObject> item);
    int32_t Capacity() const { return capacity_; }

private:
    friend class TArrayIterator;

    int32_t capacity_ = 0;
    int32_t count_ = 0;
    std::vector<TObject*> items_;

    void GrowTo(int32_t n);
};

// Walks the slots that hold an item, in index order.
class TArrayIterator : public TIterator {
    TQ_ABSTRACT_CLASS(TArrayIterator, TIterator)
public:
    explicit TArrayIterator(TArray& array) : array_(&array) {}

    bool Next(int32_t count = 1) override;
    bool Prior(int32_t count = 1) override;
    void First() override;
    void Last() override;
    void Reset() override;
    TObject* Current() override;
    // Empties the slot (freeing the item when the array owns it) and moves on to the next item.
    void Delete() override;
    TObject* Extract() override;
    bool IsDone() override;

private:
    TArray* array_;
    bool started_ = false;
    int32_t index_ = -1;

    int32_t Seek(int32_t from, int32_t step) const;
    // Empties the current slot and moves on; the item it held, or nil.
    TObject* Empty();
};
