#pragma once
// Thin lists: a stack (push and pop at the head) and a queue (push at the tail, pop at the head).
#include "foundation/objList.h"

class TStack : public TLinkedList {
    TQ_CLASS(TStack, TLinkedList)
public:
    using TLinkedList::TLinkedList;
    void Push(TObject* item) { Insert(item); }
    void Push(std::unique_ptr<TObject> item) { Insert(std::move(item)); }
    void Push(std::nullptr_t) { Insert(nullptr); }
    // nullptr when empty.
    TObject* Pop() { return ExtractFirst(); }
};

class TQueue : public TLinkedList {
    TQ_CLASS(TQueue, TLinkedList)
public:
    using TLinkedList::TLinkedList;
    void Push(TObject* item) { Add(item); }
    void Push(std::unique_ptr<TObject> item) { Add(std::move(item)); }
    void Push(std::nullptr_t) { Add(nullptr); }
    // nullptr when empty.
    TObject* Pop() { return ExtractFirst(); }
    TObject* Peek() const { return GetFirst(); }
};
