#pragma once
// Collections of unique strings, both case-sensitive: TWordList keeps its words
// sorted in a tree, TWordSet keeps them unordered in a hash table.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objHash.h"
#include "foundation/objTree.h"
#include "foundation/objWrap.h"

// Adding a word that a word set already holds.
TQ_EXCEPTION(EDuplicateItem, Exception);

class TWordListIterator;
class TWordSetIterator;

class TWordList : public TContainer {
    // The bare list that loading starts from has a bare tree: it reads its own into it.
    TQ_CLASS_INFO_(TWordList, TContainer, &TWordList::NewBareInstance_)
    static std::unique_ptr<TObject> NewBareInstance_() { return std::unique_ptr<TWordList>(new TWordList(nullptr)); }
    explicit TWordList(std::nullptr_t) {}

public:
    // An empty list; never thread-safe.
    TWordList();
    ~TWordList() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    virtual void Clear();
    // A present word is ignored.
    virtual void Add(std::string_view word);
    virtual void AddAll(const TWordList& other);
    virtual void AddStrings(const std::vector<std::string>& strings);
    virtual void Remove(std::string_view word);
    virtual void RemoveAll(const TWordList& other);
    virtual bool Contains(std::string_view word) const;

    int32_t Count() const override;
    // A TWordListIterator, in ascending order.
    std::unique_ptr<TIterator> NewIterator() override;
    // The words in ascending order, separated by separator.
    std::string Join(std::string_view separator) const;
    // The words in ascending order.
    std::vector<std::string> Words() const;

private:
    friend class TWordListIterator;
    // Held in place: one object less to make for each list read.
    TTree tree_;
};

class TWordListIterator : public TTreeIterator {
    TQ_ABSTRACT_CLASS(TWordListIterator, TTreeIterator)
public:
    explicit TWordListIterator(TWordList& list) : TTreeIterator(list.tree_) {}
    // A copy of the current word; empty when done.
    std::string CurrentWord();
};

class TWordSet : public TContainer {
    TQ_CLASS(TWordSet, TContainer)
public:
    static constexpr int32_t InitialSize = 1000;

    // An empty set of the initial size; loading replaces its table.
    TWordSet() : TWordSet(0) {}
    // A set sized for size words. A thread-safe set is guarded by its table's lock.
    explicit TWordSet(int32_t size, bool threadSafe = false);
    ~TWordSet() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    virtual void Clear();
    // Raises EDuplicateItem ("Duplicate item") when the word is present.
    virtual void Add(std::string_view word);
    // Adds the word unless it is present; test and insert are one step, so of
    // two threads adding the same word exactly one gets true.
    bool AddIfAbsent(std::string_view word);
    // Union; present words are skipped.
    virtual void AddAll(const TWordSet& other);
    virtual void Remove(std::string_view word);
    // Difference.
    virtual void RemoveAll(const TWordSet& other);
    virtual bool Contains(std::string_view word) const;

    int32_t Count() const override;
    int32_t BucketCount() const;
    // A TWordSetIterator, in the table's order.
    std::unique_ptr<TIterator> NewIterator() override;
    // A loaded set has no lock; whoever shares it between threads gives its table one.
    void EnableLock() { table_->EnableLock(); }
    std::vector<std::string> Words() const;
    THashTable& Table() { return *table_; }

private:
    friend class TWordSetIterator;
    std::unique_ptr<THashTable> table_;
};

class TWordSetIterator : public THashTableIterator {
    TQ_ABSTRACT_CLASS(TWordSetIterator, THashTableIterator)
public:
    explicit TWordSetIterator(TWordSet& set) : THashTableIterator(*set.table_) {}
    std::string CurrentWord();
};
