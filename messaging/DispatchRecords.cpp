/*
 * Builds, compares and streams the message records: an attachment entry, the dispatch base with
 * sender, recipients and UTC sent time, and the letter, request, index and stored-message records
 * derived from it. A derived record's SaveGuts writes its base's part first, then its own version
 * number and fields. Each LoadGuts lets the base read first, resets its own fields to defaults and
 * reads only the fields its stream version carries, so older streams leave newer fields at their
 * defaults. Dispatches sort by sent date, then by sender. A stored message can be made from a
 * letter and turned back into one, and its index entry is drawn from it.
 */
#include "messaging/Letter.h"

#include <compare>
#include <limits>

#include "foundation/IOUtilities.h"
#include "foundation/TimeZones.h"

namespace {

// Maps a three-way result onto TCompareResult. The Compare methods turn string comparisons into an
// ordering with "<=> 0", so a compare result of -7 reads as Less.
TCompareResult Ordered(std::strong_ordering o) {
    if (o < 0) return TCompareResult::Less;
    if (o > 0) return TCompareResult::Greater;
    return TCompareResult::Equal;
}

// Equal dates are equal even as +0 and -0; anything else, NaN included, in the
// total order of doubles, so that sorted containers stay sound.
TCompareResult CompareDates(TDateTime a, TDateTime b) {
    if (a == b) return TCompareResult::Equal;
    return Ordered(std::strong_order(a, b));
}

// An attachment list read from a stream holds attachments only. It stays as it was
// read (nil, or not owning its items), so that it is written back the same.
void CheckAttachments(const TLinkedList* list) {
    // A nil list passes, since a stream may hold no list at all. Each item must be a non-nil
    // TAttachment or a subclass, and the first one that is not aborts the load with
    // EClassMismatch.
    if (!list) return;
    for (const TObject* item : *list) {
        if (!item || !item->InheritsFrom(TAttachment::StaticClass()))
            throw EClassMismatch("An attachment list holds something that is not an attachment");
    }
}

// Deep copy into a new owning list. Each TAttachment is copied by value, and any item that is not
// an attachment is left out rather than raising, so the copy may be shorter than the source.
std::unique_ptr<TLinkedList> CopyOfAttachments(const TLinkedList& list) {
    auto copy = NewAttachmentList();
    for (const TObject* item : list) {
        const auto* a = dynamic_cast<const TAttachment*>(item);
        if (a) copy->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(*a)));
    }
    return copy;
}

// Fits a 64-bit size into the 32-bit field: negatives give 0 and anything above the int32 maximum
// saturates, so 3000000000 becomes 2147483647.
int32_t ClampSize(int64_t size) {
    if (size < 0) return 0;
    return size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(size);
}

}  // namespace

// ---- TAttachment

TAttachment::TAttachment(const std::string& Path, int64_t Size, const std::string& Name)
    : Name(Name), Path(Path), Size(ClampSize(Size)) {
    // With no name given, the name is the part of the path after its last '/', or the whole path
    // if it has none; a backslash is not a separator here.
    if (this->Name.empty()) {
        const size_t slash = Path.find_last_of('/');
        this->Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    }
    // A negative size asks for the file's size on disk. The initializer had already clamped it to
    // 0, and this replaces that 0.
    if (Size < 0) this->Size = ClampSize(GetFileSize64(Path));
}

// Field order here is the stream format; LoadGuts reads the same three fields in the same order.
void TAttachment::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(Name);
    s.WriteString(Path);
    s.WriteInteger(Size);
}

void TAttachment::LoadGuts(TStreamer& s) {
    Name.clear();
    Path.clear();
    Size = 0;
    // A version-0 stream carries no fields, so the object stays empty with size 0.
    if (s.GetVersion() < 1) return;
    Name = s.ReadString();
    Path = s.ReadString();
    Size = s.ReadInteger();
}

TCompareResult TAttachment::Compare(const TObject& other) const {
    // Ordered by path alone, byte by byte, so two entries naming the same file compare Equal
    // whatever their names or sizes.
    return Ordered(Path.compare(CompareOperand<TAttachment>(other).Path) <=> 0);
}

// Reduces an entry name to a bare file name: it keeps the part after the last '/' or '\', drops
// control bytes (below 32, and 127) and strips trailing dots and spaces. For example "dir/a.txt. "
// gives "a.txt". A name left empty, "." or "..", as from "/..", becomes "attachment".
std::string SafeFileName(const std::string& name) {
    const size_t sep = name.find_last_of("/\\");
    std::string part = sep == std::string::npos ? name : name.substr(sep + 1);
    std::string clean;
    for (const char c : part)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) clean += c;
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' '))
        clean.pop_back();
    if (clean.empty() || clean == "." || clean == "..") return "attachment";
    return clean;
}

std::unique_ptr<TLinkedList> NewAttachmentList() {
    // Every list made here owns its items and is typed to TAttachment, which CopyOfAttachments and
    // AddAttachment rely on when they add newly made attachments.
    return std::make_unique<TLinkedList>(&TAttachment::StaticClass(), coOwner);
}

// ---- TDispatch

TDispatch::TDispatch(const std::string& Sender, const TWordList* Recipients)
    : Sender(Sender), Recipients(CloneObjectAs(Recipients)), Sent(NowUTC()) {}

TDispatch::~TDispatch() = default;

// Wraps one recipient in a list for the constructors that take a list. The caller owns it, and the
// dispatch keeps its own copy.
std::unique_ptr<TWordList> TDispatch::OneRecipient(const std::string& Recipient) {
    auto list = std::make_unique<TWordList>();
    list->Add(Recipient);
    return list;
}

// Sent is written as a double; it holds the UTC time taken when the dispatch was made, unless it
// was set later.
void TDispatch::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(Sender);
    s.WriteObject(Recipients.get());
    s.WriteDouble(Sent);
}

void TDispatch::LoadGuts(TStreamer& s) {
    Sender.clear();
    // Fields are reset before reading, so a version-0 stream leaves an empty sender, no recipients
    // list and a zero date.
    Recipients.reset();
    Sent = 0;
    if (s.GetVersion() >= 1) {
        Sender = s.ReadString();
        Recipients = s.ReadObjectAs<TWordList>();
        Sent = s.ReadDouble();
    }
}

// Compares by sent date first, through CompareDates. Only dispatches sent at the same moment are
// told apart by sender, byte by byte, and two with the same date and sender compare Equal even if
// their recipients differ.
TCompareResult TDispatch::Compare(const TObject& other) const {
    const TDispatch& o = CompareOperand<TDispatch>(other);
    const TCompareResult byDate = CompareDates(Sent, o.Sent);
    if (byDate != TCompareResult::Equal) return byDate;
    return Ordered(Sender.compare(o.Sender) <=> 0);
}

// ---- TLetter

TLetter::TLetter(const std::string& Sender, const std::string& Signature, const TRichMessage* Body,
                 const TWordList* Recipients)
    : TDispatch(Sender, Recipients),
      Body(Body ? CloneObjectAs(Body) : TRichMessage::Create()),
      Signature(Signature) {}

TLetter::~TLetter() = default;

std::unique_ptr<TLetter> TLetter::CreateText(const std::string& Sender, const std::string& Signature,
                                             const std::string& Text, const std::string& Recipient) {
    // The body made here lives only for the call: CreateTo hands it to the TLetter constructor,
    // which takes its own copy.
    auto body = TRichMessage::CreateText(Text);
    return CreateTo(Sender, Signature, body.get(), Recipient);
}

std::unique_ptr<TLetter> TLetter::CreateTo(const std::string& Sender, const std::string& Signature,
                                           const TRichMessage* Body, const std::string& Recipient) {
    // The same holds for the recipient list: the letter copies it, and this one is freed on
    // return.
    auto one = OneRecipient(Recipient);
    return std::make_unique<TLetter>(Sender, Signature, Body, one.get());
}

// Two version numbers come in a row: TDispatch's part carries its own, then the letter's fields
// follow under TLetter's CurrentVersion. The Attachments list is not written.
void TLetter::SaveGuts(TStreamer& s) const {
    TDispatch::SaveGuts(s);
    s.WriteVersion(CurrentVersion);
    s.WriteObject(Body.get());
    s.WriteString(Signature);
    s.WriteString(AttachmentKey);
    s.WriteString(TransferID);
    s.WriteString(SenderHost);
    s.WriteString(SenderPort);
}

void TLetter::LoadGuts(TStreamer& s) {
    TDispatch::LoadGuts(s);
    Body.reset();
    Signature.clear();
    AttachmentKey.clear();
    TransferID.clear();
    SenderHost.clear();
    SenderPort.clear();
    // Attachments are not in the stream, so a loaded letter has none until they are set.
    Attachments.reset();
    // Fields arrive by version. A version-2 stream gives the body and the signature, and leaves
    // the attachment key, transfer ID and sender host and port empty.
    const int32_t version = s.GetVersion();
    if (version < 1) return;
    Body = s.ReadObjectAs<TRichMessage>();
    if (version >= 2) Signature = s.ReadString();
    if (version >= 3) {
        AttachmentKey = s.ReadString();
        TransferID = s.ReadString();
        SenderHost = s.ReadString();
        SenderPort = s.ReadString();
    }
}

// ---- TRequest

TRequest::TRequest(const std::string& Sender, const std::string& Recipient, TRequestType RequestType,
                   const std::string& Data1, const std::string& Data2, const std::string& Data3,
                   int32_t Value)
    : TDispatch(Sender, OneRecipient(Recipient).get()),
      RequestType(RequestType),
      Data1(Data1),
      Data2(Data2),
      Data3(Data3),
      Value(Value) {}

void TRequest::SaveGuts(TStreamer& s) const {
    TDispatch::SaveGuts(s);
    s.WriteVersion(CurrentVersion);
    s.WriteSmallInt(RequestType);
    s.WriteString(Data1);
    s.WriteString(Data2);
    s.WriteString(Data3);
    s.WriteInteger(Value);
}

void TRequest::LoadGuts(TStreamer& s) {
    TDispatch::LoadGuts(s);
    // Defaults are set before the version check, so a version-0 request reads as type 0 with empty
    // data and value 0, on top of the dispatch part already loaded.
    RequestType = 0;
    Data1.clear();
    Data2.clear();
    Data3.clear();
    Value = 0;
    if (s.GetVersion() < 1) return;
    RequestType = s.ReadSmallInt();
    Data1 = s.ReadString();
    Data2 = s.ReadString();
    Data3 = s.ReadString();
    Value = s.ReadInteger();
}

// ---- TDispatchIdx

TDispatchIdx::TDispatchIdx(const std::string& Sender, const std::string& Text, const TWordList* Recipients)
    : TDispatch(Sender, Recipients), Text(Text) {}

// Builds the list entry for a stored message. Sender, recipients and the text excerpt are copied,
// and the type and read flag are carried over; Offset and Size are not set here.
std::unique_ptr<TDispatchIdx> TDispatchIdx::CreateFromStore(const TDispatchStore& Store) {
    auto idx = std::make_unique<TDispatchIdx>(Store.Sender, Store.Text, Store.Recipients.get());
    idx->DispatchType = Store.DispatchType;
    idx->Read = Store.Read;
    // A received message is dated by when it was stored and any other by when it was sent, so a
    // received message sorts by its arrival.
    idx->Sent = Store.DispatchType == TDispatchType::dtReceived ? Store.StoredTime : Store.SentTime;
    return idx;
}

void TDispatchIdx::SaveGuts(TStreamer& streamer) const {
    // Needs a TWispStreamer for WriteDispatchType and its other calls; the base's part goes
    // through the same streamer.
    TWispStreamer& s = AsWispStreamer(streamer);
    TDispatch::SaveGuts(s);
    s.WriteVersion(CurrentVersion);
    s.WriteString(Text);
    s.WriteBoolean(Read);
    s.WriteDispatchType(DispatchType);
    s.WriteInteger(Offset);
    s.WriteInteger(Size);
}

void TDispatchIdx::LoadGuts(TStreamer& streamer) {
    TWispStreamer& s = AsWispStreamer(streamer);
    TDispatch::LoadGuts(s);
    Text.clear();
    Read = false;
    DispatchType = TDispatchType::dtUnclassified;
    // -1 marks an offset and a size the stream did not give, as with a version-0 stream.
    Offset = -1;
    Size = -1;
    if (s.GetVersion() < 1) return;
    Text = s.ReadString();
    Read = s.ReadBoolean();
    DispatchType = s.ReadDispatchType();
    Offset = s.ReadInteger();
    Size = s.ReadInteger();
}

// ---- TDispatchStore

std::string PlainTextOf(const TRichMessage* Body) {
    // A nil body reads as empty text.
    return Body ? Body->GetPlainText() : std::string();
}

// The index text is the first TextLength bytes of the body's plain text.
TDispatchStore::TDispatchStore(const std::string& Sender, const TRichMessage* Body,
                               const TWordList* Recipients)
    : TDispatchIdx(Sender, PlainTextOf(Body).substr(0, TextLength), Recipients),
      Body(CloneObjectAs(Body)),
      Attachments(NewAttachmentList()) {
    // Both times start as the dispatch's construction time (UTC now); CreateCopy then overwrites
    // SentTime.
    SentTime = StoredTime = Sent;
}

TDispatchStore::~TDispatchStore() = default;


std::unique_ptr<TDispatchStore> TDispatchStore::CreateCopy(const TLetter& Letter) {
    // StoredTime stays the moment of the copy, and SentTime becomes the letter's own date.
    auto store = std::make_unique<TDispatchStore>(Letter.Sender, Letter.Body.get(), Letter.Recipients.get());
    store->SentTime = Letter.Sent;
    store->Signature = Letter.Signature;
    // The attachment key is taken only along with a list. A letter without a list gives an empty
    // owning list and an empty key.
    if (Letter.Attachments) {
        store->Attachments = CopyOfAttachments(*Letter.Attachments);
        store->AttachmentsKey = Letter.AttachmentKey;
    }
    return store;
}

std::unique_ptr<TLetter> TDispatchStore::ToLetter() const {
    // Only sender, signature, body and recipients go into the letter; attachments, their key, the
    // two times and the signature state stay behind.
    return std::make_unique<TLetter>(Sender, Signature, Body.get(), Recipients.get());
}

void TDispatchStore::AddAttachment(const std::string& Path) {
    // Only an owning list takes a new item; a list read otherwise becomes one now.
    if (!Attachments) Attachments = NewAttachmentList();
    if (!Attachments->IsOwner()) Attachments = CopyOfAttachments(*Attachments);
    Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(Path, -1, "")));
}


// TDispatchIdx's part comes first, with TDispatch's part inside it, so three version numbers
// precede the stored fields.
void TDispatchStore::SaveGuts(TStreamer& streamer) const {
    TWispStreamer& s = AsWispStreamer(streamer);
    TDispatchIdx::SaveGuts(s);
    s.WriteVersion(CurrentVersion);
    s.WriteObject(Body.get());
    s.WriteDouble(SentTime);
    s.WriteDouble(StoredTime);
    s.WriteString(Signature);
    s.WriteSignatureState(SignatureState);
    s.WriteObject(Attachments.get());
    s.WriteString(AttachmentsKey);
}

void TDispatchStore::LoadGuts(TStreamer& streamer) {
    TWispStreamer& s = AsWispStreamer(streamer);
    TDispatchIdx::LoadGuts(s);
    Body.reset();
    // Stored fields are reset before the version checks; Attachments is set in both branches
    // below.
    SentTime = StoredTime = 0;
    Signature.clear();
    // Streams older than the state say "sender not a friend".
    SignatureState = TSignatureState::ssNotAFriend;
    AttachmentsKey.clear();
    const int32_t version = s.GetVersion();
    if (version >= 1) {
        Body = s.ReadObjectAs<TRichMessage>();
        SentTime = s.ReadDouble();
        StoredTime = s.ReadDouble();
    }
    if (version >= 2) Signature = s.ReadString();
    if (version >= 3) SignatureState = s.ReadSignatureState();
    if (version >= 4) {
        // From version 4 the list is whatever the stream held, nil included, and is only
        // type-checked. AddAttachment turns it into an owning list the first time it adds to it.
        Attachments = s.ReadObjectAs<TLinkedList>();
        CheckAttachments(Attachments.get());
    } else {
        // Streams before version 4 had no attachments, so they get an empty owning list.
        Attachments = NewAttachmentList();
    }
    // Version 5 added the attachment key; earlier streams leave it empty.
    if (version >= 5) AttachmentsKey = s.ReadString();
}
