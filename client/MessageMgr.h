#pragma once
// The message store: every letter received or sent, chat transcripts and messages
// of the day. "messages.idx" is the list of index entries, loaded whole, saved
// as an enciphered data file under the passphrase key; "messages.dat" holds each
// message once as a kind-2 dispatch envelope under the same key, back to back,
// found only through its entry's offset and size.
//
// Durability: the body file is only ever appended to, and flushed, before the
// index that lists the new envelope replaces the old index. A crash therefore
// leaves at worst an envelope that no entry lists. Re-keying writes a complete
// new pair beside the old one and renames it into place (body first); whatever
// an interrupted run leaves behind is finished or discarded at the next Open.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/objList.h"
#include "messaging/Letter.h"

class TAttachmentClaims;
class TFileStream;

// What the user is told when re-keying found attachment copies of listed
// messages missing.
inline constexpr const char* kAttachmentsLostText =
    "Some of the attachments could not be moved and have been lost";

// The steps at which the store changes files.
enum class TStoreStep : uint8_t {
    OpenBody,        // open (or create) a body file for writing
    WriteBody,       // write an envelope
    FlushBody,       // push the body file to the disk
    SaveIndex,       // replace an index file
    RenameFile,      // rename a new index or body file over the old one
    RemoveFile,      // delete a left-over file or an attachment copy no message lists
    MoveAttachment,  // move an attachment copy left in "Attachments-new" back
    RemoveFolder,    // remove the emptied "Attachments-new"
};
// Called just before each step with the file it changes. What it raises is the
// step's failure; tests use it to fail a step or to stop the process there.
using TStoreHook = std::function<void(TStoreStep Step, const std::string& Path)>;

class TMessageMgr : public TLinkedList {
    TQ_CLASS(TMessageMgr, TLinkedList)
public:
    // The largest body file: offsets and sizes are 32-bit.
    static constexpr int64_t MaxBodySize = INT32_MAX;

    // Loads the index under Key (an empty store when the file is missing). First
    // settles what an interrupted re-key left beside the files: a new pair is
    // taken when its body has replaced the old one already, or when only its index
    // opens under Key; it is discarded when the old index opens under Key; a pair
    // that neither opens under Key waits for a key that does. With AttachDir
    // (ending in "/"), attachment copies left in the folder of that name + "-new"
    // go back. A file that cannot be read or deciphered raises (ENotADataFile for
    // a wrong key), nothing is kept open, and nothing has been written.
    static std::unique_ptr<TMessageMgr> Open(const std::string& IndexFile, const std::string& DataFile,
                                             const std::string& Key, const std::string& AttachDir = {},
                                             TStoreHook Hook = {});

    // Writes the index.
    virtual void Save();
    // Appends the message to the body file and its new entry (returned, owned by
    // the store) to the index, and saves the index. On failure the index is as it
    // was and the exception propagates.
    virtual TDispatchIdx* AddMessage(const TDispatchStore& Store);
    // The first half of AddMessage: the message appended to the body file
    // (flushed) and its new entry to the list, the index not written. Letters
    // that arrive together are appended one by one and written with one Save;
    // until then they are not safe. On failure nothing is added.
    TDispatchIdx* AppendMessage(const TDispatchStore& Store);
    // Removes entries that AppendMessage added and no Save has written yet,
    // and their envelopes where they end the body file; how many went.
    int32_t TakeBack(const std::vector<const TDispatchIdx*>& Entries);
    // True when the store lists a received letter or message of the day that
    // Letter repeats: the same kind, sender, send time, signature and body (a
    // letter its author's client sent again under a new identity after the
    // server was silent, or one the server offers again because it was not
    // told in time that the store had it).
    // Only letters whose sender and index text agree are read back to be
    // sure, so a new letter costs no walk over the store.
    bool HoldsLetter(const TDispatchStore& Letter);
    // The entry's message, read back; raises when its offset and size do not lie
    // within the body file or the envelope does not open.
    virtual std::unique_ptr<TDispatchStore> LoadMessage(const TDispatchIdx& Entry);
    // Removes and frees this very entry; false when the store does not hold it.
    // (Remove takes the first entry that compares equal: same sender, same time.)
    // Does not save.
    bool RemoveEntry(const TDispatchIdx* Entry);
    // The same for many entries in one pass over the store (a selection of
    // thousands must not walk it once per entry); how many were held and went.
    int32_t RemoveEntries(const std::vector<const TDispatchIdx*>& Entries);
    int32_t UnreadCount() const;
    // The entries, oldest first; the store keeps ownership.
    std::vector<TDispatchIdx*> Entries() const;

    struct TReKeyResult {
        std::unique_ptr<TMessageMgr> Store;
        bool LostAttachments = false;  // tell the user kAttachmentsLostText
    };
    // The store rewritten under NewKey and compacted: the new body file holds the
    // envelopes of the listed entries only, in list order, and the attachment
    // folder keeps only copies that a listed message names or InFlight claims
    // (the copies keep their own key). Each entry keeps its Read mark. A failure
    // before the new body has replaced the old one leaves everything as it was
    // and Store usable; after that Store is closed (its file operations raise),
    // and a replacement that stopped half-way is finished by the next Open.
    static TReKeyResult ReKey(TMessageMgr& Store, const std::string& NewKey,
                              const TAttachmentClaims* InFlight = nullptr);

    // The program's copy of an attachment as a stored message names it: the
    // file of that name in AttachDir, whatever folder the name gives (a
    // message names "../x" or "/etc/x" only when someone made it so).
    static std::string CopyIn(const std::string& AttachDir, const std::string& Named);

    const std::string& Key() const { return key_; }
    const std::string& IndexFile() const { return indexFile_; }
    const std::string& DataFile() const { return dataFile_; }
    const std::string& AttachDir() const { return attachDir_; }
    bool Closed() const { return closed_; }

    void LoadGuts(TStreamer& streamer) override;
    // Only index entries enter the store.
    void ItemAdding(TObject* item) override;

protected:
    // The bare store that loading starts from.
    TMessageMgr() = default;

private:
    static std::unique_ptr<TMessageMgr> CreateEmpty();
    // Settles what an interrupted re-key left beside the files, under a key
    // that opens the result only; true when a new pair was taken.
    static bool Recover(const std::string& IndexFile, const std::string& DataFile, const std::string& Key,
                        const TStoreHook& Hook);
    void Step(TStoreStep Step, const std::string& Path) const;
    // The entry's message from the open body file; the caller holds lock_.
    std::unique_ptr<TDispatchStore> ReadMessage(TFileStream& Body, const TDispatchIdx& Entry) const;
    void CheckOpen() const;

    // The received letters' and messages of the day's sender and index text,
    // hashed, with where each
    // lies in the body file; made at the first HoldsLetter, then kept up.
    static uint64_t LetterKey(const TDispatchIdx& Entry);
    void NoteLetter(const TDispatchIdx& Entry);
    void ForgetLetter(const TDispatchIdx& Entry);
    std::unordered_multimap<uint64_t, std::pair<int32_t, int32_t>> letters_;
    bool lettersKnown_ = false;

    std::string key_;
    std::string dataFile_;
    std::string indexFile_;
    std::string attachDir_;
    TStoreHook hook_;
    bool closed_ = false;
    std::mutex lock_;  // every access to the body file
};
