#pragma once
// Maps on the hash table: TDictionary (text keys; TStringMap adds nothing) and
// TIntMap (32-bit integer keys). Each entry is a node that boxes the key and
// carries the value; a map that is owner makes its nodes own their values. Both
// maps and both nodes are made from one template each, by the box of their key.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/objHash.h"
#include "foundation/objWrap.h"

// A map entry: the node is the box of its key (so the table hashes and compares it
// as the key), followed in its saved form by whether it owns its value and the value.
template <class Box>
class TMapNode : public Box {
public:
    using TKey = decltype(Box::Value);

    TMapNode() = default;
    TMapNode(TKey key, bool ownsValue, TObject* value)
        : Box(std::move(key)), value_(value), ownsValue_(ownsValue) {}
    ~TMapNode() override {
        if (!ownsValue_ && !valueLoaded_) (void)value_.release();
    }

    void SaveGuts(TStreamer& streamer) const override {
        Box::SaveGuts(streamer);
        streamer.WriteBoolean(ownsValue_);
        streamer.WriteObject(value_.get());
    }
    void LoadGuts(TStreamer& streamer) override {
        Box::LoadGuts(streamer);
        ownsValue_ = streamer.ReadBoolean();
        value_ = streamer.ReadObject();
        valueLoaded_ = true;
    }

    const TKey& Key() const { return Box::Value; }
    TObject* Value() const { return value_.get(); }
    bool OwnsValue() const { return ownsValue_; }

private:
    std::unique_ptr<TObject> value_;  // released, not freed, when the node does not own it
    bool ownsValue_ = false;
    bool valueLoaded_ = false;  // a value this node read from a stream is always its own
};

class TDictionaryNode : public TMapNode<TWrapString> {
    TQ_CLASS(TDictionaryNode, TWrapString)
public:
    using TMapNode::TMapNode;
};

class TIntMapNode : public TMapNode<TWrapInteger> {
    TQ_CLASS(TIntMapNode, TWrapInteger)
public:
    using TMapNode::TMapNode;
};

// A table iterator whose Current is the current node's value.
template <class Node>
class TMapIterator : public THashTableIterator {
public:
    using THashTableIterator::THashTableIterator;
    TObject* Current() override {
        Node* node = CurrentNode();
        return node ? node->Value() : nullptr;
    }
    Node* CurrentNode() const { return static_cast<Node*>(CurrentItem()); }
};

class TDictionaryIterator : public TMapIterator<TDictionaryNode> {
    TQ_ABSTRACT_CLASS(TDictionaryIterator, THashTableIterator)
public:
    using TMapIterator::TMapIterator;
};

class TIntMapIterator : public TMapIterator<TIntMapNode> {
    TQ_ABSTRACT_CLASS(TIntMapIterator, THashTableIterator)
public:
    using TMapIterator::TMapIterator;
};

// The map of Node's key: nodes enter it only through Add, and a loaded map is
// checked to hold nodes of its own kind, each in the bucket of its key, each with a
// value of the map's value class.
template <class Node, class Iterator>
class TMap : public THashTable {
public:
    using TKey = typename Node::TKey;
    static constexpr int32_t InitialSize = 1000;

    TMap() = default;
    // A nil value class means the root class.
    TMap(const TClass* valueClass, TContainerOptions options)
        : THashTable(&Node::StaticClass(), nullptr, nullptr, options, InitialSize), valueClass_(valueClass) {}

    void SaveGuts(TStreamer& streamer) const override {
        ReadLock guard(*this);
        THashTable::SaveGuts(streamer);
        streamer.WriteClass(ValueClass());
    }
    void LoadGuts(TStreamer& streamer) override {
        WriteLock guard(*this);
        THashTable::LoadGuts(streamer);
        valueClass_ = &streamer.ReadClass();
        CheckLoaded();
        CheckPlacement();
    }
    // Only the map's own nodes enter it.
    void ItemAdding(TObject* item) override {
        if (!item || !item->InheritsFrom(Node::StaticClass()))
            throw EHashTableError("Only " + std::string(Node::StaticClass().Name) + " items enter a " +
                                  std::string(ClassInfo().Name));
    }

    using THashTable::Remove;
    // Destroys the first node of the key, and its value when the node owns it.
    virtual void Remove(const TKey& key) {
        const typename Node::inherited probe(key);
        THashTable::Remove(&probe);
    }
    using THashTable::Add;
    // Stores a new node; an equal key already present is not looked for.
    void Add(const TKey& key, TObject* value) { AddNode(std::make_unique<Node>(key, IsOwner(), value)); }
    // Hands the value to an owner map (EInvalidCast otherwise).
    void Add(const TKey& key, std::unique_ptr<TObject> value) {
        RequireOwner();
        AddNode(std::make_unique<Node>(key, true, value.release()));
    }
    // The first node of the key, or nil.
    Node* GetNode(const TKey& key) const {
        const typename Node::inherited probe(key);
        return static_cast<Node*>(Find(&probe));
    }
    // The value of the first node of the key, or nil.
    TObject* Get(const TKey& key) const {
        Node* node = GetNode(key);
        return node ? node->Value() : nullptr;
    }
    // An iterator whose Current is a value.
    std::unique_ptr<TIterator> NewIterator() override { return std::make_unique<Iterator>(*this); }
    const TClass& ValueClass() const { return valueClass_ ? *valueClass_ : TObject::StaticClass(); }

private:
    void AddNode(std::unique_ptr<Node> node) {
        THashTable::Add(node.get());
        (void)node.release();
    }
    void CheckLoaded() {
        THashTableIterator it(*this);
        while (it.Next(1)) {
            TObject* item = it.Current();
            if (!item->InheritsFrom(Node::StaticClass()))
                throw EStreamError("A map entry of class " + std::string(item->ClassName()));
            const TObject* value = static_cast<Node*>(item)->Value();
            if (value && !value->InheritsFrom(ValueClass()))
                throw EClassMismatch("A map value of class " + std::string(value->ClassName()) + " where a " +
                                     std::string(ValueClass().Name) + " is expected");
        }
    }

    const TClass* valueClass_ = nullptr;
};

class TDictionary : public TMap<TDictionaryNode, TDictionaryIterator> {
    TQ_CLASS(TDictionary, THashTable)
public:
    TDictionary() = default;
    explicit TDictionary(const TClass* valueClass, TContainerOptions options = 0) : TMap(valueClass, options) {}
};

class TStringMap : public TDictionary {
    TQ_CLASS(TStringMap, TDictionary)
public:
    TStringMap() = default;
    using TDictionary::TDictionary;
};

class TIntMap : public TMap<TIntMapNode, TIntMapIterator> {
    TQ_CLASS(TIntMap, THashTable)
public:
    TIntMap() = default;
    explicit TIntMap(const TClass* valueClass, TContainerOptions options = 0) : TMap(valueClass, options) {}
};
