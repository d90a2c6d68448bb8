/*
 * Keeps a std::list of raw item pointers. Every change takes the container's write lock and every
 * search or walk the read lock, except GetItem and the iterator's Reset, Current and IsDone.
 * FindNode is the one linear search behind Find, Remove and Extract. An item that leaves the list
 * goes through FreeItem when it is dropped and through HandOut when it is handed back. The
 * iterator keeps a list position where end() means done, so it needs no separate done flag once
 * started.
 */
#include "foundation/objList.h"

TLinkedList::TLinkedList(const TClass* itemClass, TContainerOptions options, TCompareFunc compareFunc)
    : TContainer(itemClass, std::move(compareFunc), {}, options) {}

TLinkedList::~TLinkedList() {
    TLinkedList::Clear();
}

// The items are first swapped into a local list, so FItems is already empty while each item is
// freed.
void TLinkedList::Clear() {
    WriteLock lock(*this);
    Nodes items;
    items.swap(FItems);
    for (TObject* item : items)
        FreeItem(item);
}

void TLinkedList::Insert(TObject* item) {
    WriteLock lock(*this);
    ItemAdding(item);
    FItems.push_front(item);
}

void TLinkedList::Add(TObject* item) {
    WriteLock lock(*this);
    ItemAdding(item);
    FItems.push_back(item);
}

// RequireOwner runs before anything is stored, and release comes only after Insert returns, so an
// item refused by ItemAdding is still destroyed by its unique_ptr.
void TLinkedList::Insert(std::unique_ptr<TObject> item) {
    RequireOwner();
    Insert(item.get());
    item.release();
}

void TLinkedList::Add(std::unique_ptr<TObject> item) {
    RequireOwner();
    Add(item.get());
    item.release();
}

TLinkedList::Nodes::iterator TLinkedList::FindNode(const TObject* item, const TCompareFunc& compareFunc) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        // compareFunc takes references, so it is used only when both the probe and the stored
        // pointer are non-nil; otherwise the container's Compare decides. The probe is always the
        // first argument.
        const TCompareResult r = compareFunc && item && *it ? compareFunc(*item, **it) : Compare(item, *it);
        if (r == TCompareResult::Equal) return it;
    }
    return FItems.end();
}

TObject* TLinkedList::Find(const TObject* item, const TCompareFunc& compareFunc) const {
    ReadLock lock(*this);
    // FindNode hands back a mutable iterator; the cast only lets the const search share it, and
    // nothing is changed.
    auto& self = const_cast<TLinkedList&>(*this);
    auto it = self.FindNode(item, compareFunc);
    return it == self.FItems.end() ? nullptr : *it;
}

TObject* TLinkedList::Unlink(Nodes::iterator node) {
    TObject* data = *node;
    FItems.erase(node);
    return data;
}

bool TLinkedList::Remove(const TObject* item) {
    WriteLock lock(*this);
    auto it = FindNode(item, {});
    if (it == FItems.end()) return false;
    FreeItem(Unlink(it));
    return true;
}

TObject* TLinkedList::Extract(const TObject* item) {
    WriteLock lock(*this);
    auto it = FindNode(item, {});
    return it == FItems.end() ? nullptr : HandOut(Unlink(it));
}

TObject* TLinkedList::ExtractFirst() {
    WriteLock lock(*this);
    return FItems.empty() ? nullptr : HandOut(Unlink(FItems.begin()));
}

TObject* TLinkedList::ExtractLast() {
    WriteLock lock(*this);
    // std::prev(end()) is valid only because the empty case has already returned nullptr.
    return FItems.empty() ? nullptr : HandOut(Unlink(std::prev(FItems.end())));
}

void TLinkedList::Sort(bool descending, const TCompareFunc& compareFunc) {
    WriteLock lock(*this);
    if (Count() < 2) return;
    // A stable merge sort giving the order of repeated neighbour swaps: b moves
    // before a exactly when (a, b) compares Greater (ascending) or Less (descending).
    const TCompareResult moves = descending ? TCompareResult::Less : TCompareResult::Greater;
    // As in FindNode, a nil on either side falls back to the container's Compare.
    auto cmp = [&](const TObject* a, const TObject* b) {
        if (compareFunc && a && b) return compareFunc(*a, *b);
        return Compare(a, b);
    };
    // std::list::sort places x before y when the predicate (x, y) is true, so the parameters are
    // named (b, a). With ascending 3 then 1, the predicate gets (1, 3), cmp(3, 1) is Greater,
    // which equals moves, and 1 goes first. An Equal pair is false both ways, so it keeps its
    // order.
    FItems.sort([&](const TObject* b, const TObject* a) { return cmp(a, b) == moves; });
}

TObject* TLinkedList::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    auto it = FItems.begin();
    std::advance(it, index);
    return *it;
}

std::unique_ptr<TIterator> TLinkedList::NewIterator() {
    return std::make_unique<TLinkedListIterator>(*this);
}

void TLinkedList::SaveGuts(TStreamer& streamer) const {
    ReadLock lock(*this);
    TContainer::SaveGuts(streamer);
    // The count goes first so that LoadGuts knows how many objects to read.
    streamer.WriteInteger(Count());
    for (const TObject* item : FItems)
        streamer.WriteObject(item);
}

void TLinkedList::LoadGuts(TStreamer& streamer) {
    WriteLock lock(*this);
    TContainer::LoadGuts(streamer);
    const int32_t n = streamer.ReadInteger();
    CheckItemCount(streamer, n);
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TObject> item = streamer.ReadObject();
        // An owner list takes the loaded pointer itself and releases it only after Add succeeds.
        // Any other list stores whatever AdoptLoaded returns for it.
        if (IsOwner()) {
            Add(item.get());
            item.release();
        } else {
            Add(AdoptLoaded(std::move(item)));
        }
    }
}

// ---- iterator

TLinkedListIterator::TLinkedListIterator(TLinkedList& list) : FNode(list.FItems.end()), FList(&list) {}

// The first Next on an unstarted iterator goes to the head and ignores count. Later steps stop at
// end(), so a count past the tail just leaves the iterator done.
bool TLinkedListIterator::Next(int32_t count) {
    if (!FStarted) {
        First();
    } else {
        TContainer::ReadLock lock(*FList);
        for (int32_t i = 0; i < count && FNode != FList->FItems.end(); ++i)
            ++FNode;
    }
    return !IsDone();
}

bool TLinkedListIterator::Prior(int32_t count) {
    if (!FStarted) {
        Last();
    } else {
        TContainer::ReadLock lock(*FList);
        auto& items = FList->FItems;
        for (int32_t i = 0; i < count && FNode != items.end(); ++i)
            FNode = FNode == items.begin() ? items.end() : std::prev(FNode);
    }
    return !IsDone();
}

void TLinkedListIterator::First() {
    TContainer::ReadLock lock(*FList);
    FStarted = true;
    FNode = FList->FItems.begin();
}

void TLinkedListIterator::Last() {
    TContainer::ReadLock lock(*FList);
    FStarted = true;
    auto& items = FList->FItems;
    FNode = items.empty() ? items.end() : std::prev(items.end());
}

void TLinkedListIterator::Reset() {
    FStarted = false;
    FNode = FList->FItems.end();
}

TObject* TLinkedListIterator::Current() {
    return IsDone() ? nullptr : *FNode;
}

void TLinkedListIterator::Delete() {
    TContainer::WriteLock lock(*FList);
    if (IsDone()) return;
    // The follower is taken before Unlink, because erase invalidates FNode. FNode then becomes
    // that follower, or end() when the tail was deleted.
    auto next = std::next(FNode);
    FList->FreeItem(FList->Unlink(FNode));
    FNode = next;
}

TObject* TLinkedListIterator::Extract() {
    TContainer::WriteLock lock(*FList);
    if (IsDone()) return nullptr;
    auto next = std::next(FNode);
    TObject* data = FList->HandOut(FList->Unlink(FNode));
    FNode = next;
    return data;
}

bool TLinkedListIterator::IsDone() {
    return FNode == FList->FItems.end();
}
