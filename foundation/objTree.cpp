/*
 * Keeps items in an AVL tree whose nodes own their children through unique_ptr and point back to
 * their parent. Every rotation and unlink first moves the affected node out of the owning slot
 * that SlotOf finds, rewires the links, then puts the risen node back. Insertion and deletion
 * recurse down from the root and rebalance each node on the way back up. In-order walks, in Clone,
 * SaveGuts and the iterator, climb parent pointers instead of using a stack. Public operations
 * take the container's read or write lock, while the private helpers take none and run inside
 * them.
 */
#include "foundation/objTree.h"

#include <algorithm>

#include "foundation/objArray.h"

namespace {

// A missing child counts -1, so a leaf gets 1 + max(-1, -1) = 0 and a node whose only child is a
// leaf gets 1.
int32_t HeightOf(const TAVLNode* node) {
    return node ? node->Height : -1;
}

void UpdateHeight(TAVLNode* node) {
    node->Height = 1 + std::max(HeightOf(node->Left.get()), HeightOf(node->Right.get()));
}

TAVLNode* Leftmost(TAVLNode* node) {
    while (node && node->Left)
        node = node->Left.get();
    return node;
}

TAVLNode* Rightmost(TAVLNode* node) {
    while (node && node->Right)
        node = node->Right.get();
    return node;
}

// With no right subtree, the successor is the first ancestor reached from a left child; climbing
// from the rightmost node runs off the root and yields nullptr, which ends an in-order walk.
TAVLNode* Successor(TAVLNode* node) {
    if (node->Right) return Leftmost(node->Right.get());
    while (node->Parent && node->Parent->Right.get() == node)
        node = node->Parent;
    return node->Parent;
}

// Mirror of Successor; it yields nullptr before the leftmost node.
TAVLNode* Predecessor(TAVLNode* node) {
    if (node->Left) return Rightmost(node->Left.get());
    while (node->Parent && node->Parent->Left.get() == node)
        node = node->Parent;
    return node->Parent;
}

}  // namespace

TTree::TTree(const TClass* itemClass, TContainerOptions options, TCompareFunc compareFunc)
    : TContainer(itemClass, std::move(compareFunc), nullptr, options) {}

// Clear passes every item to FreeItem before the nodes go.
TTree::~TTree() {
    Clear();
}

int32_t TTree::Height() const {
    return HeightOf(root_.get());
}

// The unique_ptr that owns node: root_ for the root, otherwise whichever child field of the parent
// holds it. Callers assign through this reference to replace node in place.
std::unique_ptr<TAVLNode>& TTree::SlotOf(TAVLNode* node) {
    TAVLNode* parent = node->Parent;
    if (!parent) return root_;
    return parent->Left.get() == node ? parent->Left : parent->Right;
}

// node's left child rises into node's place and node becomes its right child; the left child's
// right subtree crosses over to become node's new left. node must have a left child.
void TTree::RotateRight(TAVLNode* node) {
    std::unique_ptr<TAVLNode>& slot = SlotOf(node);
    // Moving node out of its slot first keeps it alive; assigning the left child into the slot
    // while it still owned node would destroy node.
    std::unique_ptr<TAVLNode> owned = std::move(slot);
    std::unique_ptr<TAVLNode> left = std::move(node->Left);
    node->Left = std::move(left->Right);
    if (node->Left) node->Left->Parent = node;
    left->Parent = node->Parent;
    node->Parent = left.get();
    TAVLNode* risen = left.get();
    left->Right = std::move(owned);
    // node's height is refreshed before risen's, because risen now has node as a child.
    UpdateHeight(node);
    UpdateHeight(risen);
    slot = std::move(left);
}

// Mirror of RotateRight: the right child rises and node becomes its left child.
void TTree::RotateLeft(TAVLNode* node) {
    std::unique_ptr<TAVLNode>& slot = SlotOf(node);
    std::unique_ptr<TAVLNode> owned = std::move(slot);
    std::unique_ptr<TAVLNode> right = std::move(node->Right);
    node->Right = std::move(right->Left);
    if (node->Right) node->Right->Parent = node;
    right->Parent = node->Parent;
    node->Parent = right.get();
    TAVLNode* risen = right.get();
    right->Left = std::move(owned);
    UpdateHeight(node);
    UpdateHeight(risen);
    slot = std::move(right);
}

// Restores the AVL rule at node alone, with a single or double rotation; it does not walk up to
// the ancestors.
void TTree::Rebalance(TAVLNode* node) {
    UpdateHeight(node);
    const int32_t lh = HeightOf(node->Left.get());
    const int32_t rh = HeightOf(node->Right.get());
    if (lh - rh > 1) {
        TAVLNode* left = node->Left.get();
        // Left-right case: a left child that is heavier on its inner side is rotated first, so
        // that one right rotation finishes. E.g. inserting 3, 1, 2 rotates left at 1, then right
        // at 3, leaving 2 on top.
        if (HeightOf(left->Right.get()) > HeightOf(left->Left.get())) RotateLeft(left);
        RotateRight(node);
    } else if (rh - lh > 1) {
        TAVLNode* right = node->Right.get();
        if (HeightOf(right->Left.get()) > HeightOf(right->Right.get())) RotateRight(right);
        RotateLeft(node);
    }
}

// Returns how the new item compared with node's item, so that the caller knows on
// which side of its child the item went without comparing again.
TCompareResult TTree::Insert(TAVLNode* node, std::unique_ptr<TAVLNode>& leaf, bool& added) {
    // An equal item stops the descent: leaf stays with the caller and added stays false.
    const TCompareResult c = Compare(leaf->Data, node->Data);
    if (c == TCompareResult::Equal) return c;
    const bool less = c == TCompareResult::Less;
    std::unique_ptr<TAVLNode>& child = less ? node->Left : node->Right;
    TCompareResult below = TCompareResult::Equal;
    // An empty side takes the leaf; below stays Equal, and this node's subtree heights then differ
    // by at most 1.
    if (!child) {
        leaf->Parent = node;
        child = std::move(leaf);
        added = true;
    } else {
        below = Insert(child.get(), leaf, added);
    }
    // Heights are refreshed at every level on the way back, so each ancestor sees the new leaf.
    UpdateHeight(node);
    const int32_t diff = HeightOf(node->Left.get()) - HeightOf(node->Right.get());
    // Only the side the item went into can have grown, so only that side is checked; below chooses
    // a double rotation when the item went into the inner grandchild.
    if (less && diff > 1) {
        if (below == TCompareResult::Greater) RotateLeft(node->Left.get());
        RotateRight(node);
    } else if (!less && diff < -1) {
        if (below == TCompareResult::Less) RotateRight(node->Right.get());
        RotateLeft(node);
    }
    return c;
}

bool TTree::Add(TObject* item) {
    WriteLock guard(*this);
    auto leaf = std::make_unique<TAVLNode>(item);
    bool added = false;
    if (!root_) {
        root_ = std::move(leaf);
        added = true;
    } else {
        Insert(root_.get(), leaf, added);
    }
    // count_ grows only when a node was placed. On a refusal the fresh node is destroyed at
    // return, but not the item, which the node only points at.
    if (added) ++count_;
    return added;
}

// Takes the node out of the tree and returns it childless; the tree stays balanced.
std::unique_ptr<TAVLNode> TTree::Unlink(TAVLNode* node) {
    // The slot is looked up before anything moves, while node->Parent still names the parent that
    // holds node.
    std::unique_ptr<TAVLNode>& slot = SlotOf(node);
    // With at most one child, that child, or nothing, takes node's slot. The child's subtree is
    // already balanced, so Rebalance there only refreshes its height; Delete's recursion
    // rebalances the ancestors.
    if (!node->Left || !node->Right) {
        std::unique_ptr<TAVLNode> owned = std::move(slot);
        std::unique_ptr<TAVLNode>& child = node->Left ? node->Left : node->Right;
        if (child) {
            child->Parent = node->Parent;
            TAVLNode* moved = child.get();
            slot = std::move(child);
            Rebalance(moved);
        }
        return owned;
    }
    // Two children: the in-order predecessor takes the node's place.
    TAVLNode* pred = Rightmost(node->Left.get());
    // former is the lowest node whose subtree shrank; it is node itself when pred is node's direct
    // left child.
    TAVLNode* former = pred->Parent;
    std::unique_ptr<TAVLNode>& predSlot = SlotOf(pred);
    std::unique_ptr<TAVLNode> predOwned = std::move(predSlot);
    predSlot = std::move(pred->Left);
    if (predSlot) predSlot->Parent = former;

    // pred takes node's children, parent and slot. node->Right is non-null here because this
    // branch has two children.
    std::unique_ptr<TAVLNode> owned = std::move(slot);
    pred->Left = std::move(node->Left);
    if (pred->Left) pred->Left->Parent = pred;
    pred->Right = std::move(node->Right);
    pred->Right->Parent = pred;
    pred->Parent = node->Parent;
    slot = std::move(predOwned);
    UpdateHeight(pred);
    // When former is node, node has left the tree and rebalancing starts at pred. Otherwise each
    // node from former up to, but not including, pred is rebalanced, with its parent saved first
    // because a rotation changes n->Parent.
    if (former != node) {
        for (TAVLNode* n = former; n != pred;) {
            TAVLNode* up = n->Parent;
            Rebalance(n);
            n = up;
        }
    }
    Rebalance(pred);
    return owned;
}

// Returns the unlinked node, or nullptr when no item compares Equal; a node on the path is
// rebalanced only when something was removed below it.
std::unique_ptr<TAVLNode> TTree::Delete(TAVLNode* node, const TObject* item) {
    if (!node) return nullptr;
    const TCompareResult c = Compare(item, node->Data);
    if (c == TCompareResult::Equal) return Unlink(node);
    std::unique_ptr<TAVLNode> removed =
        Delete(c == TCompareResult::Less ? node->Left.get() : node->Right.get(), item);
    if (removed) Rebalance(node);
    return removed;
}

// Runs under the caller's write lock; the node is freed at return and its item is passed back to
// be freed or handed out.
TObject* TTree::Detach(const TObject* item) {
    std::unique_ptr<TAVLNode> node = Delete(root_.get(), item);
    if (!node) return nullptr;
    --count_;
    return node->Data;
}

void TTree::Remove(const TObject* item) {
    WriteLock guard(*this);
    FreeItem(Detach(item));
}

TObject* TTree::Extract(const TObject* item) {
    WriteLock guard(*this);
    return HandOut(Detach(item));
}

// The read lock covers the whole descent. A given compareFunc must order items as the tree does,
// or the walk may take the wrong branch.
TObject* TTree::Find(const TObject* item, const TCompareFunc& compareFunc) const {
    ReadLock guard(*this);
    const TAVLNode* node = root_.get();
    while (node) {
        const TCompareResult c = CompareUsing(*this, compareFunc, item, node->Data);
        if (c == TCompareResult::Equal) return node->Data;
        node = c == TCompareResult::Less ? node->Left.get() : node->Right.get();
    }
    return nullptr;
}

// Post-order, so children go before their parent, and the recursion depth is bounded by the tree's
// height. Each node is freed when its parameter goes out of scope, after its item is passed to
// FreeItem.
void TTree::DestroyNodes(std::unique_ptr<TAVLNode> node) {
    if (!node) return;
    DestroyNodes(std::move(node->Left));
    DestroyNodes(std::move(node->Right));
    FreeItem(node->Data);
}

void TTree::Clear() {
    WriteLock guard(*this);
    // Moving root_ out leaves the tree empty before any item is freed.
    DestroyNodes(std::move(root_));
    count_ = 0;
}

std::unique_ptr<TTree> TTree::Clone() const {
    ReadLock guard(*this);
    // The copy drops coOwner, so destroying it frees none of the shared items; each Add into the
    // copy takes the copy's own lock.
    auto copy = std::make_unique<TTree>(&ItemClass(), Options() & ~coOwner, CompareFunc());
    for (TAVLNode* n = Leftmost(root_.get()); n; n = Successor(n))
        copy->Add(n->Data);
    return copy;
}

std::unique_ptr<TIterator> TTree::NewIterator() {
    return std::make_unique<TTreeIterator>(*this);
}

bool TTree::Add(std::unique_ptr<TObject> item) {
    // The unique_ptr keeps ownership until Add accepts the item, so a refused insert destroys the
    // item here.
    RequireOwner();
    if (!Add(item.get())) return false;
    (void)item.release();
    return true;
}

// After the container's own fields come the version, the count, then each item as an object in
// ascending order.
void TTree::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    TContainer::SaveGuts(streamer);
    streamer.WriteVersion(Version);
    streamer.WriteInteger(count_);
    for (TAVLNode* n = Leftmost(root_.get()); n; n = Successor(n))
        streamer.WriteObject(n->Data);
}

void TTree::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    TContainer::LoadGuts(streamer);
    // A version-0 stream has no items after the container's fields.
    if (streamer.ReadVersion() < 1) return;
    const int32_t n = streamer.ReadInteger();
    CheckItemCount(streamer, n);
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TObject> item = streamer.ReadObject();
        // The tree is rebuilt by insertion, so it is balanced whatever the stream
        // held; an item equal to one already read is dropped.
        if (Add(item.get())) AdoptLoaded(std::move(item));
    }
}

// ---- in-order iterator

TTreeIterator::TTreeIterator(TTree& tree) : tree_(&tree) {}

// Setting started_ makes later Next and Prior calls step from here instead of restarting.
void TTreeIterator::First() {
    started_ = true;
    TContainer::ReadLock guard(*tree_);
    node_ = Leftmost(tree_->root_.get());
}

void TTreeIterator::Last() {
    started_ = true;
    TContainer::ReadLock guard(*tree_);
    node_ = Rightmost(tree_->root_.get());
}

void TTreeIterator::Reset() {
    started_ = false;
    node_ = nullptr;
}

// The first Next after construction or Reset moves to the first item whatever count is. Later
// calls take count steps and stop early on running off the end, after which IsDone stays true.
bool TTreeIterator::Next(int32_t count) {
    if (!started_) {
        First();
    } else {
        TContainer::ReadLock guard(*tree_);
        for (int32_t i = 0; i < count && node_; ++i)
            node_ = Successor(node_);
    }
    return !IsDone();
}

// Mirror of Next: the first Prior moves to the last item.
bool TTreeIterator::Prior(int32_t count) {
    if (!started_) {
        Last();
    } else {
        TContainer::ReadLock guard(*tree_);
        for (int32_t i = 0; i < count && node_; ++i)
            node_ = Predecessor(node_);
    }
    return !IsDone();
}

TObject* TTreeIterator::Current() {
    return node_ ? node_->Data : nullptr;
}

bool TTreeIterator::IsDone() {
    return node_ == nullptr;
}

// Deleting steps back first, so the following Next yields the item that followed;
// deleting the first item restarts the walk, which then begins at the new first.
void TTreeIterator::Delete() {
    // Stepping back before removing keeps node_ off the node that Remove frees. E.g. in 1, 2, 3,
    // deleting at 2 leaves node_ on 1 and the next Next yields 3.
    if (!node_) return;
    TObject* item = node_->Data;
    Prior(1);
    if (IsDone()) Reset();
    tree_->Remove(item);
}

// Same steps as Delete, but the tree hands the item back instead of freeing it.
TObject* TTreeIterator::Extract() {
    if (!node_) return nullptr;
    TObject* item = node_->Data;
    Prior(1);
    if (IsDone()) Reset();
    return tree_->Extract(item);
}
