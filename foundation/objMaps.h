#pragma once
// Maps on the hash table: TDictionary (text keys; TStringMap adds nothing) and
// TIntMap (32-bit integer keys). Each entry is a node that boxes the key and
// carries the value; a map that is owner makes its nodes own their values.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/objHash.h"
#include "foundation/objWrap.h"

class TDictionaryNode : public TWrapString {
    TQ_CLASS(TDictionaryNode, TWrapString)
public:
    TDictionaryNode() = default;
    TDictionaryNode(std::string key, bool ownsValue, TObject* value);
    ~TDictionaryNode() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;

    const std::string& Key() const { return TWrapString::Value; }
    TObject* Value() const { return value_.get(); }
    bool OwnsValue() const { return ownsValue_; }

private:
    std::unique_ptr<TObject> value_;  // released, not freed, when the node does not own it
    bool ownsValue_ = false;
    bool valueLoaded_ = false;  // a value this node read from a stream is always its own
};

class TIntMapNode : public TWrapInteger {
    TQ_CLASS(TIntMapNode, TWrapInteger)
public:
    TIntMapNode() = default;
    TIntMapNode(int32_t key, bool ownsValue, TObject* value);
    ~TIntMapNode() override;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;

    int32_t Key() const { return TWrapInteger::Value; }
    TObject* Value() const { return value_.get(); }
    bool OwnsValue() const { return ownsValue_; }

private:
    std::unique_ptr<TObject> value_;
    bool ownsValue_ = false;
    bool valueLoaded_ = false;
};

class TDictionaryIterator;
class TIntMapIterator;

class TDictionary : public THashTable {
    TQ_CLASS(TDictionary, THashTable)
public:
    static constexpr int32_t InitialSize = 1000;

    TDictionary() = default;
    // A nil value class means the root class.
    explicit TDictionary(const TClass* valueClass, TContainerOptions options = 0);

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // Only dictionary nodes enter a dictionary.
    void ItemAdding(TObject* item) override;

    using THashTable::Remove;
    // Destroys the first node of the key, and its value when the node owns it.
    virtual void Remove(const std::string& key);
    using THashTable::Add;
    // Stores a new node; an equal key already present is not looked for.
    void Add(const std::string& key, TObject* value);
    // Hands the value to an owner map (EInvalidCast otherwise).
    void Add(const std::string& key, std::unique_ptr<TObject> value);
    // The value of the first node of the key, or nil.
    TObject* Get(const std::string& key) const;
    TDictionaryNode* GetNode(const std::string& key) const;
    // A TDictionaryIterator.
    std::unique_ptr<TIterator> NewIterator() override;
    const TClass& ValueClass() const { return valueClass_ ? *valueClass_ : TObject::StaticClass(); }

private:
    const TClass* valueClass_ = nullptr;
};

class TStringMap : public TDictionary {
    TQ_CLASS(TStringMap, TDictionary)
public:
    TStringMap() = default;
    using TDictionary::TDictionary;
};

class TIntMap : public THashTable {
    TQ_CLASS(TIntMap, THashTable)
public:
    static constexpr int32_t InitialSize = 1000;

    TIntMap() = default;
    explicit TIntMap(const TClass* valueClass, TContainerOptions options = 0);

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    void ItemAdding(TObject* item) override;

    using THashTable::Remove;
    virtual void Remove(int32_t key);
    using THashTable::Add;
    void Add(int32_t key, TObject* value);
    void Add(int32_t key, std::unique_ptr<TObject> value);
    TObject* Get(int32_t key) const;
    TIntMapNode* GetNode(int32_t key) const;
    // A TIntMapIterator.
    std::unique_ptr<TIterator> NewIterator() override;
    const TClass& ValueClass() const { return valueClass_ ? *valueClass_ : TObject::StaticClass(); }

private:
    const TClass* valueClass_ = nullptr;
};

// A table iterator whose Current is the current node's value.
class TDictionaryIterator : public THashTableIterator {
    TQ_ABSTRACT_CLASS(TDictionaryIterator, THashTableIterator)
public:
    explicit TDictionaryIterator(TDictionary& dictionary) : THashTableIterator(dictionary) {}
    TObject* Current() override;
    TDictionaryNode* CurrentNode() const { return static_cast<TDictionaryNode*>(CurrentItem()); }
};

class TIntMapIterator : public THashTableIterator {
    TQ_ABSTRACT_CLASS(TIntMapIterator, THashTableIterator)
public:
    explicit TIntMapIterator(TIntMap& map) : THashTableIterator(map) {}
    TObject* Current() override;
    TIntMapNode* CurrentNode() const { return static_cast<TIntMapNode*>(CurrentItem()); }
};
