#pragma once
// TTree: the sorted container, a height-balanced (AVL) binary search tree of
// items ordered by the container's Compare and walked in order.
#include <cstdint>
#include <memory>

#include "foundation/objBase.h"

struct TAVLNode {
    TObject* Data = nullptr;
    std::unique_ptr<TAVLNode> Left;
    std::unique_ptr<TAVLNode> Right;
    TAVLNode* Parent = nullptr;
    int32_t Height = 0;  // a leaf has 0, a missing child counts -1

    explicit TAVLNode(TObject* data) : Data(data) {}
};

class TTreeIterator;

class TTree : public TContainer {
    TQ_CLASS(TTree, TContainer)
public:
    static constexpr int32_t Version = 1;

    // The bare tree that loading starts from.
    TTree() = default;
    explicit TTree(const TClass* itemClass, TContainerOptions options = 0, TCompareFunc compareFunc = {});
    ~TTree() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // A tree with the same item class, compare function and thread-safe option,
    // never owner, sharing (not copying) this tree's items. The items must outlive it.
    virtual std::unique_ptr<TTree> Clone() const;
    virtual void Clear();
    // Inserts item; false when an equal item is present (the caller keeps item).
    virtual bool Add(TObject* item);
    // Hands item to an owner tree (EInvalidCast otherwise); a refused item is destroyed.
    bool Add(std::unique_ptr<TObject> item);
    // Deletes the equal item's node and frees the item; nothing when absent.
    virtual void Remove(const TObject* item);
    // Deletes the equal item's node and hands the stored item back; nil when absent.
    virtual TObject* Extract(const TObject* item);
    // A TTreeIterator, in ascending order.
    std::unique_ptr<TIterator> NewIterator() override;
    // The stored item equal to item, or nil; compareFunc, when given, serves this search only.
    virtual TObject* Find(const TObject* item, const TCompareFunc& compareFunc = {}) const;

    int32_t Count() const override { return count_; }
    // Height of the root (-1 when empty).
    int32_t Height() const;
    const TAVLNode* Root() const { return root_.get(); }

private:
    friend class TTreeIterator;

    std::unique_ptr<TAVLNode> root_;
    int32_t count_ = 0;

    std::unique_ptr<TAVLNode>& SlotOf(TAVLNode* node);
    void RotateLeft(TAVLNode* node);
    void RotateRight(TAVLNode* node);
    void Rebalance(TAVLNode* node);
    TCompareResult Insert(TAVLNode* node, std::unique_ptr<TAVLNode>& leaf, bool& added);
    std::unique_ptr<TAVLNode> Delete(TAVLNode* node, const TObject* item);
    std::unique_ptr<TAVLNode> Unlink(TAVLNode* node);
    TObject* Detach(const TObject* item);
    void DestroyNodes(std::unique_ptr<TAVLNode> node);
};

// In-order walk. Delete and Extract step back first, so that the following Next
// yields the item that followed the removed one. Each step takes the tree's read
// lock; a walk of a tree that other threads change holds the read lock throughout
// (the write lock when the walk deletes).
class TTreeIterator : public TIterator {
    TQ_ABSTRACT_CLASS(TTreeIterator, TIterator)
public:
    explicit TTreeIterator(TTree& tree);

    bool Next(int32_t count = 1) override;
    bool Prior(int32_t count = 1) override;
    void First() override;
    void Last() override;
    void Reset() override;
    TObject* Current() override;
    void Delete() override;
    TObject* Extract() override;
    bool IsDone() override;

protected:
    bool started_ = false;
    TTree* tree_;
    TAVLNode* node_ = nullptr;
};
