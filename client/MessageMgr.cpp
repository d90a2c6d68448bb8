#include "client/MessageMgr.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_set>

#include "client/AttachmentClaims.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "platform/AtomicTemp.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

void CallHook(const TStoreHook& hook, TStoreStep step, const std::string& path) {
    if (hook) hook(step, path);
}

void RemoveFile(const std::string& name) {
    std::error_code ec;
    fs::remove(name, ec);
    if (ec) throw EOSError(ec.value(), "Cannot delete " + Quoted(name));
}

bool FileExists(const std::string& name) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(name, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) throw EOSError(ec.value(), "Cannot look for " + Quoted(name));
    return true;
}

std::string FolderOf(const std::string& fileName) {
    const fs::path parent = fs::path(fileName).parent_path();
    return parent.empty() ? "." : parent.string();
}

// A folder as one spelling, so that two names of it compare equal; empty for none.
fs::path CanonicalFolder(const std::string& folder) {
    if (folder.empty()) return {};
    fs::path path(folder);
    if (!path.has_filename()) path = path.parent_path();
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// True when the index under key loads; any failure counts as no.
bool IndexLoads(const std::string& indexFile, const std::string& key) {
    try {
        return TWispStreamer::LoadDataFile<TMessageMgr>(indexFile, key) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

// Copies left in "<AttachDir>-new" by an interrupted run go back to where the
// index names them. A name that the attachment folder holds already stays where
// it is (never deleted), as does anything that cannot be moved now; the folder
// goes once it is empty.
void MergeLeftOverFolder(const fs::path& attach, const TStoreHook& hook) {
    const fs::path leftOver = attach.string() + "-new";
    std::error_code ec;
    if (!fs::is_directory(leftOver, ec)) return;
    fs::create_directories(attach, ec);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(leftOver, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) files.push_back(it->path());
    for (const fs::path& file : files) {
        const fs::path target = attach / file.filename();
        try {
            if (FileExists(target.string())) continue;
            CallHook(hook, TStoreStep::MoveAttachment, file.string());
            MoveFileChecked(file.string(), target.string());
        } catch (const std::exception&) {
            // Left for the next open.
        }
    }
    if (!fs::is_empty(leftOver, ec) || ec) return;
    try {
        CallHook(hook, TStoreStep::RemoveFolder, leftOver.string());
        fs::remove(leftOver, ec);
    } catch (const std::exception&) {
    }
}

// Deletes the attachment copies no listed message names and no letter on its
// way into the store claims; one that cannot go now goes at the next re-key.
// The temporary of a copy being written counts as that copy. Sub-folders stay.
void RemoveUnlistedCopies(const fs::path& attach, const std::set<std::string>& listed,
                          const TAttachmentClaims* inFlight, const TStoreHook& hook) {
    // No copy is claimed, made by a claim or released meanwhile.
    std::optional<TAttachmentClaims::TFreeze> frozen;
    if (inFlight) frozen.emplace(inFlight->Freeze());
    auto kept = [&](const std::string& name) {
        return listed.count(name) != 0 || (frozen && frozen->Holds(name));
    };
    std::error_code ec;
    std::vector<fs::path> unlisted;
    for (fs::directory_iterator it(attach, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        const std::string target = plat::AtomicFileTarget(name);
        if (!kept(name) && (target.empty() || !kept(target))) unlisted.push_back(it->path());
    }
    for (const fs::path& file : unlisted) {
        try {
            CallHook(hook, TStoreStep::RemoveFile, file.string());
            RemoveFile(file.string());
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

std::unique_ptr<TMessageMgr> TMessageMgr::CreateEmpty() {
    std::unique_ptr<TMessageMgr> store(new TMessageMgr());
    store->FItemClass = &TDispatchIdx::StaticClass();
    store->FOptions = coOwner;
    return store;
}

std::unique_ptr<TMessageMgr> TMessageMgr::Open(const std::string& IndexFile, const std::string& DataFile,
                                               const std::string& Key, const std::string& AttachDir,
                                               TStoreHook Hook) {
    Recover(IndexFile, DataFile, Key, Hook);
    std::unique_ptr<TMessageMgr> store = TWispStreamer::LoadDataFile<TMessageMgr>(IndexFile, Key);
    if (!store) store = CreateEmpty();
    // Only once the key has opened the store: a refused key changes nothing.
    if (!AttachDir.empty()) MergeLeftOverFolder(CanonicalFolder(AttachDir), Hook);
    store->key_ = Key;
    store->indexFile_ = IndexFile;
    store->dataFile_ = DataFile;
    store->attachDir_ = AttachDir;
    store->hook_ = std::move(Hook);
    return store;
}

bool TMessageMgr::Recover(const std::string& IndexFile, const std::string& DataFile, const std::string& Key,
                          const TStoreHook& Hook) {
    const std::string indexNew = IndexFile + ".new";
    const std::string dataNew = DataFile + ".new";
    const bool haveIndexNew = FileExists(indexNew);
    const bool haveDataNew = FileExists(dataNew);
    auto renameOver = [&](const std::string& from, const std::string& to) {
        CallHook(Hook, TStoreStep::RenameFile, to);
        plat::RenameOver(from, to);
    };
    auto remove = [&](const std::string& name) {
        CallHook(Hook, TStoreStep::RemoveFile, name);
        RemoveFile(name);
    };
    // A new index is written only once its body is complete and flushed, and the
    // body is renamed into place first: a new index alone means its body is in
    // place already, so that index is the store's now. Only its key finishes
    // the rename; under any other the load raises (ENotADataFile for another
    // key) before anything has changed, and the old index, which lists the
    // body that is gone, is never read.
    bool finish = false;
    if (haveIndexNew && !haveDataNew) {
        finish = TWispStreamer::LoadDataFile<TMessageMgr>(indexNew, Key) != nullptr;
    } else if (haveIndexNew && haveDataNew) {
        if (IndexLoads(IndexFile, Key)) {
            // The key opens the old store: the re-key never got to replace it.
            remove(indexNew);  // the index first: a body left alone is always discarded
            remove(dataNew);
        } else if (IndexLoads(indexNew, Key)) {
            // A re-key to the key now in use had its new pair complete.
            renameOver(dataNew, DataFile);
            finish = true;
        }
        // Else neither opens under this key: both wait for a key that opens one.
    } else if (haveDataNew) {
        // A body without its index lists nothing; it goes, unless it is the only
        // body there is. Either only under a key that opens the store.
        if (FileExists(IndexFile) && !IndexLoads(IndexFile, Key)) return false;
        if (FileExists(DataFile))
            remove(dataNew);
        else
            renameOver(dataNew, DataFile);
    }
    if (finish) {
        renameOver(indexNew, IndexFile);
        plat::SyncFolder(FolderOf(IndexFile));
    }
    return finish;
}

void TMessageMgr::LoadGuts(TStreamer& streamer) {
    TLinkedList::LoadGuts(streamer);
    if (!IsOwner()) throw EStreamError("Not a message index: its entries are not its own");
}

void TMessageMgr::ItemAdding(TObject* item) {
    if (!item || !item->InheritsFrom(TDispatchIdx::StaticClass()))
        throw EStreamError("Not a message index entry: " + std::string(item ? item->ClassName() : "nil"));
}

void TMessageMgr::Step(TStoreStep Step, const std::string& Path) const {
    CallHook(hook_, Step, Path);
}

void TMessageMgr::CheckOpen() const {
    if (closed_) throw EInOutError("The message store " + Quoted(indexFile_) + " has been replaced");
}

void TMessageMgr::Save() {
    CheckOpen();
    Step(TStoreStep::SaveIndex, indexFile_);
    TWispStreamer::SaveDataFile(indexFile_, this, key_);
}

TDispatchIdx* TMessageMgr::AddMessage(const TDispatchStore& Store) {
    TDispatchIdx* added = AppendMessage(Store);
    try {
        Save();
    } catch (...) {
        TakeBack({added});
        throw;
    }
    return added;
}

int32_t TMessageMgr::TakeBack(const std::vector<const TDispatchIdx*>& Entries) {
    // Only entries the store holds say where their bytes lie: one deleted
    // meanwhile is freed, and one of no store may name a held letter's bytes.
    const std::unordered_set<const TDispatchIdx*> given(Entries.begin(), Entries.end());
    std::vector<std::pair<int32_t, int32_t>> places;
    for (const TDispatchIdx* entry : TMessageMgr::Entries())
        if (given.count(entry)) places.emplace_back(entry->Offset, entry->Size);
    const int32_t removed = RemoveEntries(Entries);
    // Their envelopes go too where they end the body file; any other stays,
    // listed by no entry, until the store is compacted.
    std::sort(places.rbegin(), places.rend());
    try {
        std::lock_guard guard(lock_);
        TFileStream body(dataFile_, fmOpenReadWrite | fmShareExclusive);
        int64_t end = body.Size();
        for (const auto& [offset, size] : places)
            if (offset >= 0 && int64_t(offset) + size == end) end = offset;
        if (end < body.Size()) body.SetSize(end);
    } catch (const std::exception&) {
    }
    return removed;
}

TDispatchIdx* TMessageMgr::AppendMessage(const TDispatchStore& Store) {
    CheckOpen();
    std::unique_ptr<TDispatchIdx> entry = TDispatchIdx::CreateFromStore(Store);
    const std::vector<uint8_t> data = Store.PackSymmetric(key_);
    const auto size = static_cast<int64_t>(data.size());

    std::lock_guard guard(lock_);
    Step(TStoreStep::OpenBody, dataFile_);
    // Created when missing, never truncated; no other process may append meanwhile.
    TFileStream body(dataFile_, fmOpenReadWrite | fmOpenOrCreate | fmShareExclusive, 0600);
    const int64_t end = body.Size();
    if (end + size > MaxBodySize)
        throw EWriteError("Cannot add the message: " + Quoted(dataFile_) +
                          " would grow past 2 GiB. Compact the message store first");
    entry->Offset = static_cast<int32_t>(end);
    entry->Size = static_cast<int32_t>(size);
    try {
        Step(TStoreStep::WriteBody, dataFile_);
        body.SetPosition(end);
        body.WriteBuffer(data.data(), size);
        Step(TStoreStep::FlushBody, dataFile_);
        body.Flush();
    } catch (...) {
        // No index lists these bytes: take them back where that is possible.
        try {
            body.SetSize(end);
        } catch (const std::exception&) {
        }
        throw;
    }
    Add(entry.get());
    TDispatchIdx* added = entry.release();
    NoteLetter(*added);
    return added;
}

uint64_t TMessageMgr::LetterKey(const TDispatchIdx& Entry) {
    return std::hash<std::string>{}(Entry.Sender + '\0' + Entry.Text);
}

void TMessageMgr::NoteLetter(const TDispatchIdx& Entry) {
    if (lettersKnown_ && (Entry.DispatchType == TDispatchType::dtReceived ||
                          Entry.DispatchType == TDispatchType::dtMessageOfTheDay))
        letters_.emplace(LetterKey(Entry), std::make_pair(Entry.Offset, Entry.Size));
}

bool TMessageMgr::HoldsLetter(const TDispatchStore& Letter) {
    CheckOpen();
    if (!lettersKnown_) {
        lettersKnown_ = true;
        for (const TDispatchIdx* entry : Entries())
            NoteLetter(*entry);
    }
    const std::unique_ptr<TDispatchIdx> probe = TDispatchIdx::CreateFromStore(Letter);
    const auto [first, last] = letters_.equal_range(LetterKey(*probe));
    if (first == last) return false;
    std::lock_guard guard(lock_);
    TFileStream body(dataFile_, fmOpenRead | fmShareDenyNone);
    for (auto it = first; it != last; ++it) {
        TDispatchIdx where;
        where.Offset = it->second.first;
        where.Size = it->second.second;
        std::unique_ptr<TDispatchStore> held;
        try {
            held = ReadMessage(body, where);
        } catch (const std::exception&) {
            continue;  // unreadable: it cannot be the same letter
        }
        const auto sameBody = [](const TRichMessage* a, const TRichMessage* b) {
            if (!a || !b) return a == b;
            return a->RTF == b->RTF && a->Color == b->Color;
        };
        if (held->DispatchType == Letter.DispatchType && held->Sender == Letter.Sender &&
            held->SentTime == Letter.SentTime &&
            held->Signature == Letter.Signature && sameBody(held->Body.get(), Letter.Body.get()))
            return true;
    }
    return false;
}

std::unique_ptr<TDispatchStore> TMessageMgr::LoadMessage(const TDispatchIdx& Entry) {
    CheckOpen();
    std::lock_guard guard(lock_);
    TFileStream body(dataFile_, fmOpenRead | fmShareDenyNone);
    return ReadMessage(body, Entry);
}

std::unique_ptr<TDispatchStore> TMessageMgr::ReadMessage(TFileStream& Body, const TDispatchIdx& Entry) const {
    std::vector<uint8_t> data;
    const int64_t fileSize = Body.Size();
    // The index opened under the store's key, so a message it lists that
    // cannot be read is damage: to the body, cut or garbled, or to the index.
    const std::string message =
        "the message at " + std::to_string(Entry.Offset) + " (" + std::to_string(Entry.Size) + " bytes) ";
    if (Entry.Offset < 0 || Entry.Size <= 0 || int64_t(Entry.Offset) + Entry.Size > fileSize)
        throw TWispStreamer::Damaged(dataFile_,
                                     message + "lies outside it (" + std::to_string(fileSize) + " bytes)");
    data.resize(static_cast<size_t>(Entry.Size));
    Body.SetPosition(Entry.Offset);
    Body.ReadBuffer(data.data(), Entry.Size);
    std::unique_ptr<TDispatch> dispatch;
    try {
        dispatch = TDispatch::Unpack(data.data(), data.size(), key_, nullptr);
    } catch (const std::exception& e) {
        throw TWispStreamer::Damaged(dataFile_, message + "is cut short or garbled (" + e.what() + ")");
    }
    if (!dispatch->InheritsFrom(TDispatchStore::StaticClass()))
        throw TWispStreamer::Damaged(
            dataFile_, message + "is a " + std::string(dispatch->ClassName()) + ", not a stored message");
    return std::unique_ptr<TDispatchStore>(static_cast<TDispatchStore*>(dispatch.release()));
}

std::string TMessageMgr::CopyIn(const std::string& AttachDir, const std::string& Named) {
    if (AttachDir.empty()) throw EInOutError("There is no attachment folder for " + Quoted(Named));
    const std::string name = SafeFileName(Named);
    if (name == "." || name == "..") throw EInOutError("Not an attachment copy: " + Quoted(Named));
    return (fs::path(AttachDir) / name).string();
}

std::vector<TDispatchIdx*> TMessageMgr::Entries() const {
    std::vector<TDispatchIdx*> entries;
    entries.reserve(static_cast<size_t>(Count()));
    TLinkedListIterator it(const_cast<TMessageMgr&>(*this));
    while (it.Next())
        entries.push_back(static_cast<TDispatchIdx*>(it.Current()));
    return entries;
}

bool TMessageMgr::RemoveEntry(const TDispatchIdx* Entry) {
    return RemoveEntries({Entry}) == 1;
}

int32_t TMessageMgr::RemoveEntries(const std::vector<const TDispatchIdx*>& Entries) {
    std::unordered_set<const TObject*> wanted(Entries.begin(), Entries.end());
    wanted.erase(nullptr);
    int32_t removed = 0;
    TLinkedListIterator it(*this);
    it.Next();
    while (!wanted.empty() && !it.IsDone()) {
        if (wanted.erase(it.Current()) != 0) {
            ForgetLetter(*static_cast<const TDispatchIdx*>(it.Current()));
            it.Delete();  // stands on the next entry already
            ++removed;
        } else {
            it.Next();
        }
    }
    return removed;
}

void TMessageMgr::ForgetLetter(const TDispatchIdx& Entry) {
    if (!lettersKnown_) return;
    const auto [first, last] = letters_.equal_range(LetterKey(Entry));
    for (auto it = first; it != last; ++it)
        if (it->second.first == Entry.Offset) {
            letters_.erase(it);
            return;
        }
}

int32_t TMessageMgr::UnreadCount() const {
    int32_t unread = 0;
    for (const TDispatchIdx* entry : Entries())
        if (!entry->Read) ++unread;
    return unread;
}

TMessageMgr::TReKeyResult TMessageMgr::ReKey(TMessageMgr& Store, const std::string& NewKey,
                                             const TAttachmentClaims* InFlight) {
    Store.CheckOpen();
    if (Recover(Store.indexFile_, Store.dataFile_, Store.key_, Store.hook_)) {
        // Another run's re-key was finished under this store's feet.
        Store.closed_ = true;
        throw EInOutError("The message store " + Quoted(Store.indexFile_) +
                          " changed on disk; open it again");
    }
    if (!Store.attachDir_.empty()) MergeLeftOverFolder(CanonicalFolder(Store.attachDir_), Store.hook_);
    const std::string indexNew = Store.indexFile_ + ".new";
    const std::string dataNew = Store.dataFile_ + ".new";
    const fs::path attach = CanonicalFolder(Store.attachDir_);
    // Whatever the recovery left for another key is not this store's: nothing of
    // it may meet the new pair.
    for (const std::string& name : {indexNew, dataNew}) {
        if (FileExists(name)) {
            Store.Step(TStoreStep::RemoveFile, name);
            RemoveFile(name);
        }
    }

    std::unique_ptr<TMessageMgr> fresh = CreateEmpty();
    fresh->key_ = NewKey;
    fresh->indexFile_ = indexNew;
    fresh->dataFile_ = dataNew;
    fresh->hook_ = Store.hook_;
    std::set<std::string> listedCopies;
    bool lost = false;
    // What was made beside the old files goes, index first.
    auto discardNew = [&] {
        std::error_code ec;
        fs::remove(indexNew, ec);
        fs::remove(dataNew, ec);
    };
    try {
        Store.Step(TStoreStep::OpenBody, dataNew);
        TFileStream body(dataNew, fmCreate, 0600);
        // The old body is read through one handle, not reopened for each message;
        // a store that lists nothing may have no body at all.
        std::optional<TFileStream> oldBody;
        int64_t end = 0;
        for (const TDispatchIdx* old : Store.Entries()) {
            std::unique_ptr<TDispatchStore> message;
            {
                std::lock_guard guard(Store.lock_);
                if (!oldBody) oldBody.emplace(Store.dataFile_, fmOpenRead | fmShareDenyNone);
                message = Store.ReadMessage(*oldBody, *old);
            }
            if (!attach.empty() && message->Attachments) {
                TLinkedListIterator it(*message->Attachments);
                while (it.Next()) {
                    const fs::path path(static_cast<const TAttachment*>(it.Current())->Path);
                    if (CanonicalFolder(path.parent_path().string()) != attach) continue;
                    if (FileExists((attach / path.filename()).string()))
                        listedCopies.insert(path.filename().string());
                    else
                        lost = true;
                }
            }
            std::unique_ptr<TDispatchIdx> entry = TDispatchIdx::CreateFromStore(*message);
            // The index, not the stored message, knows what the user has read.
            entry->Read = old->Read;
            entry->DispatchType = old->DispatchType;
            const std::vector<uint8_t> data = message->PackSymmetric(NewKey);
            const auto size = static_cast<int64_t>(data.size());
            if (end + size > MaxBodySize)
                throw EWriteError("Cannot re-key the messages: " + Quoted(Store.dataFile_) +
                                  " would grow past 2 GiB");
            Store.Step(TStoreStep::WriteBody, dataNew);
            body.WriteBuffer(data.data(), size);
            entry->Offset = static_cast<int32_t>(end);
            entry->Size = static_cast<int32_t>(size);
            end += size;
            fresh->Add(entry.release());
        }
        Store.Step(TStoreStep::FlushBody, dataNew);
        body.Flush();
        fresh->Save();
    } catch (...) {
        discardNew();
        throw;
    }

    try {
        Store.Step(TStoreStep::RenameFile, Store.dataFile_);
        plat::RenameOver(dataNew, Store.dataFile_);
    } catch (...) {
        discardNew();
        throw;
    }
    // The old body is gone: the old store must not touch the files again.
    Store.closed_ = true;
    Store.Step(TStoreStep::RenameFile, Store.indexFile_);
    plat::RenameOver(indexNew, Store.indexFile_);
    try {
        plat::SyncFolder(FolderOf(Store.indexFile_));
    } catch (const std::exception&) {
        // Both renames are done; only their durability is left to the system.
    }

    if (!attach.empty()) RemoveUnlistedCopies(attach, listedCopies, InFlight, Store.hook_);

    TReKeyResult result;
    result.Store = Open(Store.indexFile_, Store.dataFile_, NewKey, Store.attachDir_, Store.hook_);
    result.LostAttachments = lost;
    return result;
}
