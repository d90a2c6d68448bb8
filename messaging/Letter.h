#pragma once
// Dispatches: what one user sends another through the server's letter box (letters
// and requests), the records of the local message store (index entries and stored
// messages) and the attachment record (DispatchRecords.cpp); the quoted reply
// (Quoting.cpp); how a dispatch is packed into an envelope for one recipient or for
// the disk, and how a letter is signed (LetterEnvelope.cpp). How attachments travel
// as one enciphered archive is AttachmentArchive.h.
//
// Envelope: a little-endian 16-bit kind, then the payload: the compressed stream
// ("!HZL", LZH) of the dispatch as WriteObject streams it; kind 0 leaves it as it
// is, kind 1 RSA-encrypts it whole for the recipient's public key part, kind 2
// enciphers it under a string key. Any other kind reads as clear. There is no
// length field and no message authentication.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/DateUtils.h"
#include "foundation/objList.h"
#include "foundation/objSet.h"
#include "foundation/objStream.h"
#include "messaging/EnvelopeKind.h"
#include "messaging/RichMessage.h"

// A malformed or unusable envelope or attachment archive.
TQ_EXCEPTION(EDispatchError, Exception);

// What a request asks or tells.
using TRequestType = int16_t;
inline constexpr TRequestType rtFriendshipRequest = 40;
inline constexpr TRequestType rtFriendshipAccepted =
    46;  // Data1: the accepter's public key text; Value: presence
inline constexpr TRequestType rtFriendshipRefused = 47;
inline constexpr TRequestType rtPresence = 80;  // Value: the sender's presence
inline constexpr TRequestType rtChatInvitation = 141;
inline constexpr TRequestType rtNewKey = 171;  // Data1: the new public key text

// One file attached to a letter.
class TAttachment : public TObject {
    TQ_CLASS(TAttachment, TObject)
public:
    static constexpr int32_t CurrentVersion = 1;

    TAttachment() = default;
    // An empty Name takes the file-name part of Path; a negative Size takes the size
    // of the file at Path (sizes beyond the Int32 range are held as its largest value).
    TAttachment(const std::string& Path, int64_t Size, const std::string& Name);

    std::string Name;  // shown to the user; it may come from another user: see SafeFileName
    std::string Path;  // the file on this machine
    int32_t Size = 0;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // By Path alone.
    TCompareResult Compare(const TObject& other) const override;
};

// A name that can be used for a file in a folder: the part after the last "/" or
// "\", without control characters and trailing dots and blanks; "attachment" when
// nothing usable is left.
std::string SafeFileName(const std::string& name);

// A new empty owning list for TAttachment items.
std::unique_ptr<TLinkedList> NewAttachmentList();

// The base of every dispatch.
class TDispatch : public TObject {
    TQ_CLASS(TDispatch, TObject)
public:
    static constexpr int32_t CurrentVersion = 1;
    // The largest object an envelope may unpack to, unless the caller gives another.
    static constexpr int64_t DefaultMaxUnpackedSize = 16 * 1024 * 1024;

    // The bare object, as reading makes it.
    TDispatch() = default;
    // Keeps a deep copy of the recipients (nil stays nil); Sent is now, in UTC.
    TDispatch(const std::string& Sender, const TWordList* Recipients);
    ~TDispatch() override;

    std::string Sender;
    std::unique_ptr<TWordList> Recipients;  // sorted, unique login IDs; nil when read so
    TDateTime Sent = 0;                     // UTC

    // A recipient list of one.
    static std::unique_ptr<TWordList> OneRecipient(const std::string& Recipient);

    // The envelopes: kind 1 for the public key part, kind 2 under Key (kind 0 when Key
    // is empty), kind 0. The result holds the two kind bytes and the payload.
    virtual std::vector<uint8_t> PackPK(const TKeyPart& PublicKey) const;
    virtual std::vector<uint8_t> PackSymmetric(const std::string& Key) const;
    virtual std::vector<uint8_t> PackClear() const;

    // The dispatch in an envelope. A kind-1 envelope needs PrivateKey ("PKE Message,
    // but no key"), a kind-2 one Key ("Symmetric Message, but no key"). The caller's
    // bytes are never changed. The unpacked object may be at most MaxUnpackedSize
    // bytes, and must be a dispatch.
    static std::unique_ptr<TDispatch> Unpack(const void* Data, size_t Size, const std::string& Key,
                                             const TKeyPart* PrivateKey,
                                             int64_t MaxUnpackedSize = DefaultMaxUnpackedSize);

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // By Sent, then by Sender. Dates that are not numbers still order totally.
    TCompareResult Compare(const TObject& other) const override;

protected:
    std::vector<uint8_t> Pack(const TKeyPart* PublicKey, const std::string& Key) const;
};

class TLetter : public TDispatch {
    TQ_CLASS(TLetter, TDispatch)
public:
    static constexpr int32_t CurrentVersion = 3;

    TLetter() = default;
    // Body is copied; nil gives a new empty body.
    TLetter(const std::string& Sender, const std::string& Signature, const TRichMessage* Body,
            const TWordList* Recipients);
    ~TLetter() override;
    static std::unique_ptr<TLetter> CreateText(const std::string& Sender, const std::string& Signature,
                                               const std::string& Text, const std::string& Recipient);
    static std::unique_ptr<TLetter> CreateTo(const std::string& Sender, const std::string& Signature,
                                             const TRichMessage* Body, const std::string& Recipient);

    std::unique_ptr<TRichMessage> Body;  // nil only when read so
    std::string Signature;               // empty: unsigned
    // Where and with which key the recipient fetches the attachments; all empty
    // when the letter has none.
    std::string AttachmentKey;
    std::string TransferID;
    std::string SenderHost;
    std::string SenderPort;
    // Filled on the receiving side once the attachments were fetched; not streamed.
    std::unique_ptr<TLinkedList> Attachments;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TRequest : public TDispatch {
    TQ_CLASS(TRequest, TDispatch)
public:
    static constexpr int32_t CurrentVersion = 1;

    TRequest() = default;
    TRequest(const std::string& Sender, const std::string& Recipient, TRequestType RequestType,
             const std::string& Data1, const std::string& Data2, const std::string& Data3, int32_t Value);

    TRequestType RequestType = 0;
    std::string Data1;
    std::string Data2;
    std::string Data3;
    int32_t Value = 0;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TDispatchStore;
class TFriend;

// One entry of the message index.
class TDispatchIdx : public TDispatch {
    TQ_CLASS(TDispatchIdx, TDispatch)
public:
    static constexpr int32_t CurrentVersion = 1;
    // The index text is this many characters of the body's plain text.
    static constexpr size_t TextLength = 40;

    TDispatchIdx() = default;
    // Read false, DispatchType unclassified, Offset and Size -1.
    TDispatchIdx(const std::string& Sender, const std::string& Text, const TWordList* Recipients);
    // The entry of a stored message: its Sent is the store's StoredTime for a received
    // letter, else its SentTime.
    static std::unique_ptr<TDispatchIdx> CreateFromStore(const TDispatchStore& Store);

    std::string Text;
    bool Read = false;
    TDispatchType DispatchType = TDispatchType::dtUnclassified;
    int32_t Offset = -1;  // of the message's envelope in the body file
    int32_t Size = -1;    // of that envelope

    // Need a TWispStreamer (the dispatch type).
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

// A message as the body file keeps it.
class TDispatchStore : public TDispatchIdx {
    TQ_CLASS(TDispatchStore, TDispatchIdx)
public:
    static constexpr int32_t CurrentVersion = 5;

    TDispatchStore() = default;
    // Text from the body's plain text; Body copied; SentTime and StoredTime now (UTC);
    // an empty owning attachment list. The signature state is 0 until the receiving
    // side sets it (CheckSignature); own copies, transcripts and messages of the day
    // keep it.
    TDispatchStore(const std::string& Sender, const TRichMessage* Body, const TWordList* Recipients);
    ~TDispatchStore() override;

    // Quoted text is cut by whole trailing paragraphs to at most this many characters.
    static constexpr size_t MaxQuotedLength = 700;
    // The reply to everyone of Earlier, from OwnID: Earlier's sender and recipients,
    // each once, without OwnID. With Quote the body is Earlier's, under a header
    // naming its sender, recipients and date (local time); else it is empty.
    static std::unique_ptr<TDispatchStore> CreateQuoted(const std::string& OwnID, bool Quote,
                                                        const TDispatchStore& Earlier);
    // The stored copy of a letter; StoredTime is now.
    static std::unique_ptr<TDispatchStore> CreateCopy(const TLetter& Letter);
    // A new letter with this store's sender, signature, body and recipients.
    std::unique_ptr<TLetter> ToLetter() const;
    // A list read without owning its items is replaced by an owning copy first.
    void AddAttachment(const std::string& Path);

    // Signature := the raw RSA signature of the body's plain text.
    void Sign(const TKeyPart& PrivateKey);
    // True only when Signature is the signature of the body's plain text under
    // PublicKey; false, never an exception, for anything else (nil key included).
    bool VerifySignature(const TKeyPart* PublicKey) const;
    // The receiving side's verdict, stored in SignatureState. Sender is the sender's
    // entry in the friends store, nil when the sender is no friend: "not a friend".
    // Else a signature is checked with the friend's stored public key: "verified" or
    // "bad signature" (a friend without a key cannot verify one); no signature gives
    // "no signature".
    TSignatureState CheckSignature(const TFriend* Sender);

    std::unique_ptr<TRichMessage> Body;
    TDateTime SentTime = 0;    // when the author sent it, UTC
    TDateTime StoredTime = 0;  // when this copy was made, UTC
    std::string Signature;
    TSignatureState SignatureState = TSignatureState::ssVerified;
    // TAttachment items; nil, or not owning them, only when read so.
    std::unique_ptr<TLinkedList> Attachments;
    std::string AttachmentsKey;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

// A date as the quoted header shows it: "yyyy-mm-dd hh:nn:ss", the time left out at
// midnight; empty for a value that is no date.
std::string FormatQuoteDate(TDateTime value);

// The plain text a body signs and indexes with; empty for nil.
std::string PlainTextOf(const TRichMessage* Body);
