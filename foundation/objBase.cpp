/*
 * Implements the container base under the arrays, lists and hash tables. The options decide
 * whether a reader/writer lock exists and whether FreeItem destroys items. Compare and hash
 * functions and the keep-alive map for loaded objects sit in an extras block that is created only
 * when needed. Loading replaces the item class and options from the stream. AdoptLoaded, HandOut
 * and TakeOwnership move ownership of loaded objects between the keep-alive map, the caller and
 * the container.
 */
#include "foundation/objBase.h"

TContainer::TContainer(const TClass* itemClass, TCompareFunc compareFunc, THashFunc hashFunc,
                       TContainerOptions options)
    : FItemClass(itemClass ? itemClass : &TObject::StaticClass()), FOptions(options) {
    if (options & coThreadSafe) FSync = std::make_unique<plat::RWLock>();
    // Extras are created only when a function is given, so most containers allocate nothing more.
    if (compareFunc) Extras().compareFunc = std::move(compareFunc);
    if (hashFunc) Extras().hashFunc = std::move(hashFunc);
}

TContainer::TContainer() : FItemClass(&TObject::StaticClass()) {}

TContainer::~TContainer() = default;

void TContainer::BeginRead() const {
    // Without a lock each of these four calls does nothing.
    if (FSync) FSync->BeginRead();
}

void TContainer::EndRead() const {
    if (FSync) FSync->EndRead();
}

void TContainer::BeginWrite() const {
    if (FSync) FSync->BeginWrite();
}

void TContainer::EndWrite() const {
    if (FSync) FSync->EndWrite();
}

void TContainer::ItemAdding(TObject*) {}

TContainer::TExtras& TContainer::Extras() {
    if (!extras_) extras_ = std::make_unique<TExtras>();
    return *extras_;
}

// Empty shared functions give CompareFunc and HashFunc something to return a reference to when
// there are no extras.
const TCompareFunc TContainer::kNoCompareFunc;
const THashFunc TContainer::kNoHashFunc;

TCompareResult TContainer::Compare(const TObject* a, const TObject* b) const {
    // nil against nil is Equal, nil against an item is Less, and an item against nil is Greater,
    // so nil sorts first.
    if (!a) return b ? TCompareResult::Less : TCompareResult::Equal;
    if (!b) return TCompareResult::Greater;
    const TCompareFunc* f = CompareFuncIfAny();
    return f ? (*f)(*a, *b) : a->Compare(*b);
}

int32_t TContainer::Hash(const TObject* item) const {
    if (!item) throw EInvalidCast("A nil item has no hash");
    const THashFunc* f = HashFuncIfAny();
    return f ? (*f)(*item) : item->Hash();
}

void TContainer::FreeItem(TObject* item) {
    if (!item || !IsOwner()) return;
    // The unique_ptr destroys the item as it leaves scope.
    std::unique_ptr<TObject> drop(item);
}

void TContainer::LoadGuts(TStreamer& streamer) {
    FItemClass = &streamer.ReadClass();
    // Only the owner option is saved; a lock given by EnableLock stays.
    FOptions = static_cast<TContainerOptions>(streamer.ReadContainerOptions() | (FSync ? coThreadSafe : 0));
}

void TContainer::SaveGuts(TStreamer& streamer) const {
    streamer.WriteClass(*FItemClass);
    streamer.WriteContainerOptions(FOptions);
}

void TContainer::EnableLock() {
    if (!FSync) FSync = std::make_unique<plat::RWLock>();
    FOptions |= coThreadSafe;
}

TObject* TContainer::AdoptLoaded(std::unique_ptr<TObject> item) {
    if (!item) return nullptr;
    // An owner container stores the raw pointer and frees it through FreeItem.
    if (IsOwner()) return item.release();
    TObject* kept = item.get();
    // The map keeps the object alive while the container stores only its raw pointer.
    Extras().loaded.emplace(kept, std::move(item));
    return kept;
}

TObject* TContainer::HandOut(TObject* item) {
    if (item && extras_) {
        auto it = extras_->loaded.find(item);
        if (it != extras_->loaded.end()) {
            // Released before erasing, so the erase does not destroy the object and the caller now
            // holds it.
            it->second.release();
            extras_->loaded.erase(it);
        }
    }
    return item;
}

void TContainer::TakeOwnership() {
    WriteLock lock(*this);
    if (IsOwner()) return;
    auto& loaded = Extras().loaded;
    // Checked first: an item held for someone else would be freed twice.
    std::unique_ptr<TIterator> it = NewIterator();
    while (it->Next(1))
        if (TObject* item = it->Current(); item && !loaded.count(item))
            throw EInvalidCast("A container holds an item it did not load: it cannot take ownership");
    // Reset makes the second pass start from the first item again.
    it->Reset();
    // Every item leaves the keep-alive; once coOwner is set the container frees them.
    while (it->Next(1))
        HandOut(it->Current());
    FOptions |= coOwner;
}

void TContainer::CheckItemCount(TStreamer& streamer, int64_t n) {
    if (n < 0) throw EReadError("Negative item count " + std::to_string(n) + " in stream");
    // Each item takes at least 4 bytes, so with 100 bytes remaining at most 25 items pass.
    if (n > streamer.Remaining() / 4)
        throw EReadError("Item count " + std::to_string(n) + " exceeds what the stream can hold");
}

void TContainer::RequireOwner() const {
    if (!IsOwner()) throw EInvalidCast("Ownership handed to a container that does not own its items");
}
