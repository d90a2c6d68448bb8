#pragma once
// The doubly linked list of objects and its iterator.
#include <cstddef>
#include <list>
#include <memory>

#include "foundation/objBase.h"

class TLinkedListIterator;

class TLinkedList : public TContainer {
    TQ_CLASS(TLinkedList, TContainer)
public:
    // The bare list that loading starts from.
    TLinkedList() = default;
    explicit TLinkedList(const TClass* itemClass, TContainerOptions options = 0,
                         TCompareFunc compareFunc = {});
    ~TLinkedList() override;

    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
    // Frees every item of an owner list and empties the list.
    virtual void Clear();
    // At the head.
    virtual void Insert(TObject* item);
    // After the tail.
    virtual void Add(TObject* item);
    // The first item from the head that compares Equal with item (Compare (item, stored)),
    // or nullptr; compareFunc, when given, replaces the list's own for this search.
    virtual TObject* Find(const TObject* item, const TCompareFunc& compareFunc = {}) const;
    // Unlinks the first equal item and frees it (owner lists); false when none was found.
    virtual bool Remove(const TObject* item);
    // Unlinks the first equal item and hands it back; nullptr when none was found.
    virtual TObject* Extract(const TObject* item);
    // Unlink the head or the tail and hand its item back; nullptr on an empty list.
    virtual TObject* ExtractFirst();
    virtual TObject* ExtractLast();
    // Stable: equal items keep their order. compareFunc, when given, replaces the list's own.
    virtual void Sort(bool descending = false, const TCompareFunc& compareFunc = {});

    // Hand an item to an owner list (raises EInvalidCast on a list that does not own items).
    void Insert(std::unique_ptr<TObject> item);
    void Add(std::unique_ptr<TObject> item);
    void Insert(std::nullptr_t) { Insert(static_cast<TObject*>(nullptr)); }
    void Add(std::nullptr_t) { Add(static_cast<TObject*>(nullptr)); }

    int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }
    // Without a lock, as their callers expect. nullptr when absent.
    TObject* GetFirst() const { return FItems.empty() ? nullptr : FItems.front(); }
    TObject* GetLast() const { return FItems.empty() ? nullptr : FItems.back(); }
    // By walking from the head; nullptr outside 0..Count-1.
    TObject* GetItem(int32_t index) const;
    // The items from the head, for one walk over them all (GetItem in a loop
    // walks the list again for every index). Without a lock, as GetItem.
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    std::unique_ptr<TIterator> NewIterator() override;

private:
    friend class TLinkedListIterator;
    using Nodes = std::list<TObject*>;
    Nodes::iterator FindNode(const TObject* item, const TCompareFunc& compareFunc);
    TObject* Unlink(Nodes::iterator node);

    Nodes FItems;
};

class TLinkedListIterator : public TIterator {
    TQ_ABSTRACT_CLASS(TLinkedListIterator, TIterator)
public:
    explicit TLinkedListIterator(TLinkedList& list);

    bool Next(int32_t count = 1) override;
    bool Prior(int32_t count = 1) override;
    void First() override;
    void Last() override;
    void Reset() override;
    TObject* Current() override;
    // After Delete or Extract the iterator stands on the item that followed, so a
    // loop that deletes does not call Next after a deletion.
    void Delete() override;
    TObject* Extract() override;
    bool IsDone() override;

private:
    bool FStarted = false;
    TLinkedList::Nodes::iterator FNode;
    TLinkedList* FList;
};
