#pragma once
// The container framework: the abstract container that every collection of the
// system descends from (item class, owner option, optional reader/writer lock,
// item comparison and hashing, saved form) and the iterator interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "foundation/objStream.h"
#include "platform/RWLock.h"

// Compares two items (A relative to B); never called with nil.
using TCompareFunc = std::function<TCompareResult(const TObject& a, const TObject& b)>;
// Hashes one item; must be non-negative for the hash tables.
using THashFunc = std::function<int32_t(const TObject& item)>;

// A cursor over a container. A new or reset iterator stands before the first item;
// the first Next positions it on the first item, the first Prior on the last.
// Next and Prior return true while the iterator stands on an item.
class TIterator : public TObject {
    TQ_ABSTRACT_CLASS(TIterator, TObject)
public:
    virtual bool Next(int32_t count = 1) = 0;
    virtual bool Prior(int32_t count = 1) = 0;
    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void Reset() = 0;
    // nullptr when the iterator stands on no item.
    virtual TObject* Current() = 0;
    // Removes the current item, freeing it when the container owns its items.
    virtual void Delete() = 0;
    // Removes the current item and hands it back (nullptr when there is none).
    virtual TObject* Extract() = 0;
    virtual bool IsDone() = 0;
};

class TContainer : public TObject {
    TQ_ABSTRACT_CLASS(TContainer, TObject)
public:
    // itemClass nullptr means the root class. The lock exists exactly when options
    // hold coThreadSafe.
    TContainer(const TClass* itemClass, TCompareFunc compareFunc, THashFunc hashFunc,
               TContainerOptions options);
    // The bare container that loading starts from: no lock, not owner.
    TContainer();
    ~TContainer() override;
    TContainer(const TContainer&) = delete;
    TContainer& operator=(const TContainer&) = delete;

    virtual void BeginRead() const;
    virtual void EndRead() const;
    virtual void BeginWrite() const;
    virtual void EndWrite() const;
    // Called with each item before a list, an array or a hash table stores it.
    virtual void ItemAdding(TObject* item);
    // Nil sorts before any item; else CompareFunc when set, else a's own Compare.
    virtual TCompareResult Compare(const TObject* a, const TObject* b) const;
    // HashFunc when set, else the item's own Hash; the item must not be nil.
    virtual int32_t Hash(const TObject* item) const;
    // Destroys item when the container owns its items.
    virtual void FreeItem(TObject* item);
    virtual bool IsOwner() const { return (FOptions & coOwner) != 0; }
    virtual bool IsThreadSafe() const { return (FOptions & coThreadSafe) != 0; }
    void LoadGuts(TStreamer& streamer) override;
    void SaveGuts(TStreamer& streamer) const override;
    using TObject::Compare;
    using TObject::Hash;

    virtual int32_t Count() const = 0;
    virtual std::unique_ptr<TIterator> NewIterator() = 0;

    // A container read from a stream has no lock; whoever shares it between threads
    // gives it one here. Call before other threads can see the container.
    void EnableLock();
    // Whoever read the container from a stream owns its items from here on,
    // whatever the stream's owner option said: the container becomes owner.
    // Raises EInvalidCast, changing nothing, when it holds an item that loading
    // did not create.
    void TakeOwnership();

    const TClass& ItemClass() const { return *FItemClass; }
    TContainerOptions Options() const { return FOptions; }
    // Empty functions when the container has none.
    const TCompareFunc& CompareFunc() const { return extras_ ? extras_->compareFunc : kNoCompareFunc; }
    const THashFunc& HashFunc() const { return extras_ ? extras_->hashFunc : kNoHashFunc; }
    // The same, nullptr when there is none: the usual case costs one test.
    const TCompareFunc* CompareFuncIfAny() const {
        return extras_ && extras_->compareFunc ? &extras_->compareFunc : nullptr;
    }
    const THashFunc* HashFuncIfAny() const { return extras_ && extras_->hashFunc ? &extras_->hashFunc : nullptr; }

    // Scoped holds of the container's lock (nothing when it has none).
    class ReadLock {
    public:
        // A container without a lock costs one test, not two virtual calls.
        explicit ReadLock(const TContainer& c) : c_(c.FSync ? &c : nullptr) {
            if (c_) c_->BeginRead();
        }
        ~ReadLock() {
            if (c_) c_->EndRead();
        }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        const TContainer* c_;
    };
    class WriteLock {
    public:
        explicit WriteLock(const TContainer& c) : c_(c.FSync ? &c : nullptr) {
            if (c_) c_->BeginWrite();
        }
        ~WriteLock() {
            if (c_) c_->EndWrite();
        }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        const TContainer* c_;
    };

protected:
    // Takes an object that loading created. An owner container owns its items
    // anyway; a non-owner one keeps what it created itself alive until it is
    // destroyed or the item is taken out, so that loading never leaks.
    TObject* AdoptLoaded(std::unique_ptr<TObject> item);
    // An item taken out of the container: one that loading created leaves the
    // keep-alive, so that whoever took it owns it, and it is freed once.
    TObject* HandOut(TObject* item);
    // Raises unless n items of at least 4 bytes each can follow in the stream.
    static void CheckItemCount(TStreamer& streamer, int64_t n);
    // Raises EInvalidCast when ownership is handed to a container that does not own its items.
    void RequireOwner() const;

    const TClass* FItemClass;
    TContainerOptions FOptions = 0;
    std::unique_ptr<plat::RWLock> FSync;

private:
    // What few containers have, kept apart so that the many small ones (a word
    // list per letter) stay small.
    struct TExtras {
        TCompareFunc compareFunc;
        THashFunc hashFunc;
        // Created by loading into a container that does not own its items.
        std::unordered_map<const TObject*, std::unique_ptr<TObject>> loaded;
    };
    TExtras& Extras();
    std::unique_ptr<TExtras> extras_;
    static const TCompareFunc kNoCompareFunc;
    static const THashFunc kNoHashFunc;
};
