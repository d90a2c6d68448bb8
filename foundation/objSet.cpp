/*
 * Keeps unique words as TWrapString boxes, sorted in a TTree for TWordList and unordered in a
 * THashTable for TWordSet. Each look-up or removal wraps the word in a probe box on the stack, and
 * each insertion makes a heap box whose ownership passes to the container only once it has been
 * accepted. Loading checks that every item read is a text box. The set also checks bucket
 * placement before swapping in the loaded table, so a failed load leaves the old table in place.
 */
#include "foundation/objSet.h"

namespace {

// Loaded word collections hold only text boxes.
void RequireWord(const TObject* item) {
    // Rejects both a nil item and an item of any class outside the text box hierarchy.
    if (!item || !item->InheritsFrom(TWrapString::StaticClass()))
        throw EStreamError("A word collection item that is not a text");
}

// The caller keeps the box in the unique_ptr until the container has taken it, so a throwing or
// refusing Add frees it.
std::unique_ptr<TWrapString> Box(std::string_view word) {
    return std::make_unique<TWrapString>(std::string(word));
}

}  // namespace

// ---- TWordList

TWordList::TWordList()
    : TContainer(nullptr, nullptr, nullptr, coOwner),
      tree_(&TWrapString::StaticClass(), coOwner) {}

TWordList::~TWordList() = default;

int32_t TWordList::Count() const {
    return tree_.Count();
}

void TWordList::Clear() {
    tree_.Clear();
}

bool TWordList::Contains(std::string_view word) const {
    // The probe lives on the stack and is only compared against stored boxes, never stored itself.
    const TWrapString probe{std::string(word)};
    return tree_.Find(&probe) != nullptr;
}

void TWordList::Add(std::string_view word) {
    // Testing first makes a present word a silent no-op rather than a refused insertion.
    if (Contains(word)) return;
    auto box = Box(word);
    // The box is released only when the tree reports it kept it; otherwise the unique_ptr frees it
    // at scope end.
    if (tree_.Add(box.get())) (void)box.release();
}

void TWordList::AddAll(const TWordList& other) {
    for (const std::string& word : other.Words())
        Add(word);
}

void TWordList::AddStrings(const std::vector<std::string>& strings) {
    for (const std::string& word : strings)
        Add(word);
}

void TWordList::Remove(std::string_view word) {
    const TWrapString probe{std::string(word)};
    tree_.Remove(&probe);
}

void TWordList::RemoveAll(const TWordList& other) {
    // A copy first, so that a list may remove its own words.
    for (const std::string& word : other.Words())
        if (Contains(word)) Remove(word);
}

std::vector<std::string> TWordList::Words() const {
    std::vector<std::string> words;
    // The walk only reads.
    TTreeIterator it(const_cast<TTree&>(tree_));
    while (it.Next(1))
        words.push_back(static_cast<TWrapString*>(it.Current())->Value);
    return words;
}

std::string TWordList::Join(std::string_view separator) const {
    std::string text;
    // Straight from the tree: no copy of each word on the way.
    TTreeIterator it(const_cast<TTree&>(tree_));
    bool first = true;
    while (it.Next(1)) {
        if (!first) text += separator;
        text += static_cast<const TWrapString*>(it.Current())->Value;
        first = false;
    }
    return text;
}

std::unique_ptr<TIterator> TWordList::NewIterator() {
    return std::make_unique<TWordListIterator>(*this);
}

void TWordList::SaveGuts(TStreamer& streamer) const {
    TContainer::SaveGuts(streamer);
    streamer.WriteObject(tree_);
}

void TWordList::LoadGuts(TStreamer& streamer) {
    TContainer::LoadGuts(streamer);
    // Words held before the load would otherwise mix with the words read.
    tree_.Clear();
    // ReadObjectInto accepts only exactly a TTree and loads it in place; a nil entry in the stream
    // is an error here.
    if (!streamer.ReadObjectInto(tree_)) throw EStreamError("A word list without its tree");
    // An owner tree is needed so that the loaded boxes are freed with the list.
    if (!tree_.IsOwner()) throw EStreamError("A word list whose tree does not own its words");
    TTreeIterator it(tree_);
    while (it.Next(1))
        RequireWord(it.Current());
}

// The empty string is returned both when the walk is done and for a stored empty word, so callers
// cannot tell these apart from the result alone.
std::string TWordListIterator::CurrentWord() {
    TObject* item = Current();
    return item ? static_cast<TWrapString*>(item)->Value : std::string();
}

// ---- TWordSet

TWordSet::TWordSet(int32_t size, bool threadSafe)
    : TContainer(nullptr, nullptr, nullptr, coOwner),
      table_(std::make_unique<THashTable>(&TWrapString::StaticClass(), nullptr, nullptr,
                                          threadSafe ? coThreadSafe : coOwner, InitialSize)) {
    table_->Resize(size);
}

TWordSet::~TWordSet() = default;

int32_t TWordSet::Count() const {
    return table_->Count();
}

int32_t TWordSet::BucketCount() const {
    return table_->BucketCount();
}

void TWordSet::Clear() {
    table_->Clear();
}

bool TWordSet::Contains(std::string_view word) const {
    const TWrapString probe{std::string(word)};
    return table_->Find(&probe) != nullptr;
}

// Tests and inserts under one exclusive hold of the table's lock, so that two
// threads adding the same word cannot both succeed.
bool TWordSet::AddIfAbsent(std::string_view word) {
    TContainer::WriteLock guard(*table_);
    if (Contains(word)) return false;
    auto box = Box(word);
    // A throw from the table's Add leaves the box in the unique_ptr, which frees it.
    table_->Add(box.get());
    (void)box.release();
    return true;
}

void TWordSet::Add(std::string_view word) {
    // AddIfAbsent does the test and insert, so the duplicate check and the insertion happen under
    // one lock hold.
    if (!AddIfAbsent(word)) throw EDuplicateItem("Duplicate item");
}

void TWordSet::AddAll(const TWordSet& other) {
    // Words takes a snapshot of other first, so adding a set to itself is possible; AddIfAbsent's
    // result is ignored so present words are skipped.
    for (const std::string& word : other.Words())
        AddIfAbsent(word);
}

void TWordSet::Remove(std::string_view word) {
    const TWrapString probe{std::string(word)};
    table_->Remove(&probe);
}

void TWordSet::RemoveAll(const TWordSet& other) {
    // With other the same set, the snapshot makes this empty the set.
    for (const std::string& word : other.Words())
        Remove(word);
}

std::vector<std::string> TWordSet::Words() const {
    // The read lock spans the whole walk, so the snapshot is consistent with respect to writers
    // using the table's lock.
    TContainer::ReadLock guard(*table_);
    std::vector<std::string> words;
    THashTableIterator it(*table_);
    while (it.Next(1))
        words.push_back(static_cast<TWrapString*>(it.Current())->Value);
    return words;
}

std::unique_ptr<TIterator> TWordSet::NewIterator() {
    return std::make_unique<TWordSetIterator>(*this);
}

void TWordSet::SaveGuts(TStreamer& streamer) const {
    TContainer::SaveGuts(streamer);
    streamer.WriteObject(table_.get());
}

void TWordSet::LoadGuts(TStreamer& streamer) {
    TContainer::LoadGuts(streamer);
    // The table is read into a separate object and only replaces table_ after every check passes;
    // any throw before then keeps the current table.
    std::unique_ptr<THashTable> table = streamer.ReadObjectAs<THashTable>();
    if (!table) throw EStreamError("A word set without its table");
    THashTableIterator it(*table);
    while (it.Next(1))
        RequireWord(it.Current());
    table->CheckPlacement();
    table_ = std::move(table);
}

std::string TWordSetIterator::CurrentWord() {
    TObject* item = Current();
    return item ? static_cast<TWrapString*>(item)->Value : std::string();
}
