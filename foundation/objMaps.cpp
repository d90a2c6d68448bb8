/*
 * Builds TDictionary (string keys) and TIntMap (integer keys) on THashTable, storing as items
 * nodes that derive from the key wrapper and carry a value. A look-up builds a temporary wrapper
 * of the key as its probe, so the table's own Compare and Hash match it against the nodes. Each
 * map's ItemAdding refuses anything but its own node class. Saving writes the table and then the
 * value class. Loading reads them in that order, then checks every entry and, last, its bucket
 * placement. The map iterators' Current yields the node's value, not the node.
 */
#include "foundation/objMaps.h"

namespace {

// After loading, every item of a map must be one of its nodes, sit in the bucket of
// its key, and carry a value of the map's value class.
template <class Node>
void CheckLoadedMap(THashTable& map, const TClass& valueClass) {
    THashTableIterator it(map);
    // The first Next(1) goes to the first item; a failed check raises partway through the walk.
    while (it.Next(1)) {
        TObject* item = it.Current();
        // The class is checked before the static_cast below, so that cast only ever sees nodes. A
        // nil value passes the value-class check.
        if (!item->InheritsFrom(Node::StaticClass()))
            throw EStreamError("A map entry of class " + std::string(item->ClassName()));
        const TObject* value = static_cast<Node*>(item)->Value();
        if (value && !value->InheritsFrom(valueClass))
            throw EClassMismatch("A map value of class " + std::string(value->ClassName()) + " where a " +
                                 std::string(valueClass.Name) + " is expected");
    }
}

}  // namespace

// ---- nodes

TDictionaryNode::TDictionaryNode(std::string key, bool ownsValue, TObject* value)
    : TWrapString(std::move(key)), value_(value), ownsValue_(ownsValue) {}

// A value the node does not own is released from value_ rather than destroyed. A value that
// LoadGuts read is destroyed with the node, whatever ownsValue_ says.
TDictionaryNode::~TDictionaryNode() {
    if (!ownsValue_ && !valueLoaded_) (void)value_.release();
}

// Key, owner flag, then value; LoadGuts reads them back in exactly this order.
void TDictionaryNode::SaveGuts(TStreamer& streamer) const {
    streamer.WriteString(Key());
    streamer.WriteBoolean(ownsValue_);
    streamer.WriteObject(value_.get());
}

void TDictionaryNode::LoadGuts(TStreamer& streamer) {
    TWrapString::Value = streamer.ReadString();
    ownsValue_ = streamer.ReadBoolean();
    value_ = streamer.ReadObject();
    valueLoaded_ = true;
}

TIntMapNode::TIntMapNode(int32_t key, bool ownsValue, TObject* value)
    : TWrapInteger(key), value_(value), ownsValue_(ownsValue) {}

TIntMapNode::~TIntMapNode() {
    if (!ownsValue_ && !valueLoaded_) (void)value_.release();
}

void TIntMapNode::SaveGuts(TStreamer& streamer) const {
    streamer.WriteInteger(Key());
    streamer.WriteBoolean(ownsValue_);
    streamer.WriteObject(value_.get());
}

void TIntMapNode::LoadGuts(TStreamer& streamer) {
    TWrapInteger::Value = streamer.ReadInteger();
    ownsValue_ = streamer.ReadBoolean();
    value_ = streamer.ReadObject();
    valueLoaded_ = true;
}

// ---- TDictionary

TDictionary::TDictionary(const TClass* valueClass, TContainerOptions options)
    : THashTable(&TDictionaryNode::StaticClass(), nullptr, nullptr, options, InitialSize),
      valueClass_(valueClass) {}

// Nil and any item of another class are refused with EHashTableError before they are stored.
void TDictionary::ItemAdding(TObject* item) {
    if (!item || !item->InheritsFrom(TDictionaryNode::StaticClass()))
        throw EHashTableError("Only dictionary nodes enter a dictionary");
}

void TDictionary::Add(const std::string& key, TObject* value) {
    // The node copies the dictionary's owner option at the time of adding. It is released only
    // after THashTable::Add returns, so a refused node is destroyed, and it keeps an unowned value
    // alive.
    auto node = std::make_unique<TDictionaryNode>(key, IsOwner(), value);
    THashTable::Add(node.get());
    (void)node.release();
}

void TDictionary::Add(const std::string& key, std::unique_ptr<TObject> value) {
    // If RequireOwner raises, the value parameter still holds the value and destroys it. Once the
    // value is released, the node owns it.
    RequireOwner();
    auto node = std::make_unique<TDictionaryNode>(key, true, value.release());
    THashTable::Add(node.get());
    (void)node.release();
}

TDictionaryNode* TDictionary::GetNode(const std::string& key) const {
    const TWrapString probe(key);
    // The cast relies on the dictionary's items all being dictionary nodes, which ItemAdding and
    // the load check enforce.
    return static_cast<TDictionaryNode*>(Find(&probe));
}

TObject* TDictionary::Get(const std::string& key) const {
    TDictionaryNode* node = GetNode(key);
    // nullptr both for an absent key and for a node whose value is nil.
    return node ? node->Value() : nullptr;
}

void TDictionary::Remove(const std::string& key) {
    const TWrapString probe(key);
    // The table destroys the matched node, and the node's destructor then decides whether its
    // value goes with it.
    THashTable::Remove(&probe);
}

std::unique_ptr<TIterator> TDictionary::NewIterator() {
    return std::make_unique<TDictionaryIterator>(*this);
}

void TDictionary::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    THashTable::SaveGuts(streamer);
    streamer.WriteClass(ValueClass());
}

void TDictionary::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    THashTable::LoadGuts(streamer);
    // The value class is read after the table, so CheckLoadedMap checks against the loaded class.
    // CheckPlacement comes last because loading never rehashes.
    valueClass_ = &streamer.ReadClass();
    CheckLoadedMap<TDictionaryNode>(*this, ValueClass());
    CheckPlacement();
}

// ---- TIntMap

TIntMap::TIntMap(const TClass* valueClass, TContainerOptions options)
    : THashTable(&TIntMapNode::StaticClass(), nullptr, nullptr, options, InitialSize),
      valueClass_(valueClass) {}

void TIntMap::ItemAdding(TObject* item) {
    if (!item || !item->InheritsFrom(TIntMapNode::StaticClass()))
        throw EHashTableError("Only integer-map nodes enter an integer map");
}

void TIntMap::Add(int32_t key, TObject* value) {
    // Mirrors the string Add: the node takes the owner option now and is released only once the
    // table has accepted it.
    auto node = std::make_unique<TIntMapNode>(key, IsOwner(), value);
    THashTable::Add(node.get());
    (void)node.release();
}

void TIntMap::Add(int32_t key, std::unique_ptr<TObject> value) {
    RequireOwner();
    auto node = std::make_unique<TIntMapNode>(key, true, value.release());
    THashTable::Add(node.get());
    (void)node.release();
}

TIntMapNode* TIntMap::GetNode(int32_t key) const {
    const TWrapInteger probe(key);
    return static_cast<TIntMapNode*>(Find(&probe));
}

TObject* TIntMap::Get(int32_t key) const {
    TIntMapNode* node = GetNode(key);
    return node ? node->Value() : nullptr;
}

void TIntMap::Remove(int32_t key) {
    const TWrapInteger probe(key);
    THashTable::Remove(&probe);
}

std::unique_ptr<TIterator> TIntMap::NewIterator() {
    return std::make_unique<TIntMapIterator>(*this);
}

void TIntMap::SaveGuts(TStreamer& streamer) const {
    ReadLock guard(*this);
    THashTable::SaveGuts(streamer);
    streamer.WriteClass(ValueClass());
}

void TIntMap::LoadGuts(TStreamer& streamer) {
    WriteLock guard(*this);
    THashTable::LoadGuts(streamer);
    valueClass_ = &streamer.ReadClass();
    // The same order as TDictionary: entries and values are checked first, then bucket placement.
    CheckLoadedMap<TIntMapNode>(*this, ValueClass());
    CheckPlacement();
}

// ---- iterators

TObject* TDictionaryIterator::Current() {
    TDictionaryNode* node = CurrentNode();
    return node ? node->Value() : nullptr;
}

// CurrentNode is nil when the iterator is done, so a done iterator and a nil value both give
// nullptr.
TObject* TIntMapIterator::Current() {
    TIntMapNode* node = CurrentNode();
    return node ? node->Value() : nullptr;
}
