/*
 * Builds, compares and streams the message records, and packs them for the wire. To pack a
 * dispatch, Pack streams it, compresses it with LZRW1, enciphers it with a public or a symmetric
 * key when one is given, and puts a two-byte little-endian kind in front; Unpack reverses those
 * steps. Derived records write their base's part first, then their own version and fields, and
 * read back only what the stream's version carries. Stored messages add quoting of an earlier
 * message, signing and checking of the body's plain text, and attachments. Attachments travel as a
 * tar archive that is compressed and enciphered, and on receipt each file is kept as an enciphered
 * copy under a name of our own.
 */
#include "messaging/Letter.h"

#include <cmath>
#include <compare>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "foundation/LZRW1.h"
#include "foundation/TarFiles.h"
#include "foundation/TimeZones.h"
#include "messaging/Friends.h"
#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"
#include "messaging/User.h"

namespace fs = std::filesystem;

namespace {

// Turns a three-way result into TCompareResult. Callers pass "compare(...) <=> 0" for strings and
// std::strong_order for dates.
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

// A nil list becomes an empty one, so every dispatch has a recipients list to walk.
std::unique_ptr<TWordList> CopyOf(const TWordList* list) {
    if (!list) return std::make_unique<TWordList>();
    return CloneObjectAs<TWordList>(list);
}

std::unique_ptr<TRichMessage> CopyOf(const TRichMessage* body) {
    return CloneObjectAs<TRichMessage>(body);
}

// The attachment list read from a stream holds attachments only, and owns them.
std::unique_ptr<TLinkedList> CheckedAttachmentList(std::unique_ptr<TLinkedList> list) {
    // A stream without a list gets an empty owning one, so a loaded store always has a list to add
    // to and to pack.
    if (!list) return NewAttachmentList();
    for (int32_t i = 0; i < list->Count(); ++i) {
        const TObject* item = list->GetItem(i);
        // Every entry is checked before any copy is made; the first one that is not an attachment
        // aborts the load with EClassMismatch.
        if (!item || !item->InheritsFrom(TAttachment::StaticClass()))
            throw EClassMismatch("An attachment list holds something that is not an attachment");
    }
    // An owning list is kept as it is. A non-owning list is replaced by an owning list of clones,
    // so the store always owns its attachments.
    if (list->IsOwner()) return list;
    auto owning = NewAttachmentList();
    for (int32_t i = 0; i < list->Count(); ++i)
        owning->Add(std::unique_ptr<TObject>(
            CloneObjectAs<TAttachment>(static_cast<const TAttachment*>(list->GetItem(i)))));
    return owning;
}

// Deep copy into a new owning list; items that are not attachments are skipped rather than raised.
std::unique_ptr<TLinkedList> CopyOfAttachments(const TLinkedList& list) {
    auto copy = NewAttachmentList();
    for (int32_t i = 0; i < list.Count(); ++i) {
        const auto* a = dynamic_cast<const TAttachment*>(list.GetItem(i));
        if (a) copy->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(*a)));
    }
    return copy;
}

// Negative sizes give 0 and sizes above the int32 maximum saturate, so 5000000000 becomes
// 2147483647.
int32_t ClampSize(int64_t size) {
    if (size < 0) return 0;
    return size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(size);
}

// Appends '/' when it is missing. An empty folder stays empty rather than becoming "/".
std::string FolderWithSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

}  // namespace

// ---- TAttachment

TAttachment::TAttachment(const std::string& Path, int64_t Size, const std::string& Name)
    : Name(Name), Path(Path), Size(ClampSize(Size)) {
    // Without a given name, the name is the path after its last '/', or the whole path.
    if (this->Name.empty()) {
        const size_t slash = Path.find_last_of('/');
        this->Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    }
    // Size -1 asks for the file's size on disk, as AddAttachment and UnpackAttachments use it.
    if (Size < 0) this->Size = ClampSize(GetFileSize64(Path));
}

// Field order is the stream format, and LoadGuts mirrors it.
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
    if (s.GetVersion() < 1) return;
    Name = s.ReadString();
    Path = s.ReadString();
    Size = s.ReadInteger();
}

// Ordered by path alone, so entries for the same file compare Equal.
TCompareResult TAttachment::Compare(const TObject& other) const {
    return Ordered(Path.compare(CompareOperand<TAttachment>(other).Path) <=> 0);
}

// Keeps what follows the last '/' or '\', drops bytes below 32 and 127, then strips trailing dots
// and spaces. "x/report.pdf. " gives "report.pdf". A result that is empty, "." or "..", as from
// "../..", becomes "attachment".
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

// Owning and typed to TAttachment; CheckedAttachmentList and CopyOfAttachments build on it.
std::unique_ptr<TLinkedList> NewAttachmentList() {
    return std::make_unique<TLinkedList>(&TAttachment::StaticClass(), coOwner);
}

// ---- TDispatch

TDispatch::TDispatch(const std::string& Sender, const TWordList* Recipients)
    : Sender(Sender), Recipients(CopyOf(Recipients)), Sent(NowUTC()) {}

TDispatch::~TDispatch() = default;

// A one-entry list for the single-recipient constructors. The dispatch clones it, so the caller
// may free it at once.
std::unique_ptr<TWordList> TDispatch::OneRecipient(const std::string& Recipient) {
    auto list = std::make_unique<TWordList>();
    list->Add(Recipient);
    return list;
}

// Sent is the UTC time taken by the constructor unless it has been set since.
void TDispatch::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(Sender);
    s.WriteObject(Recipients.get());
    s.WriteDouble(Sent);
}

// Reset first, so a version-0 stream leaves an empty sender and a zero date.
void TDispatch::LoadGuts(TStreamer& s) {
    Sender.clear();
    Recipients.reset();
    Sent = 0;
    if (s.GetVersion() >= 1) {
        Sender = s.ReadString();
        Recipients = s.ReadObjectAs<TWordList>();
        Sent = s.ReadDouble();
    }
    // Every user of a dispatch may walk its recipients.
    if (!Recipients) Recipients = std::make_unique<TWordList>();
}

// Compares by sent date through CompareDates, then by sender; recipients and body play no part.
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
      Body(Body ? CopyOf(Body) : TRichMessage::Create()),
      Signature(Signature) {}

TLetter::~TLetter() = default;

std::unique_ptr<TLetter> TLetter::CreateText(const std::string& Sender, const std::string& Signature,
                                             const std::string& Text, const std::string& Recipient) {
    // The temporary body lives only for the call. The TLetter constructor clones it, as it clones
    // the one-entry list that CreateTo makes.
    auto body = TRichMessage::CreateText(Text);
    return CreateTo(Sender, Signature, body.get(), Recipient);
}

std::unique_ptr<TLetter> TLetter::CreateTo(const std::string& Sender, const std::string& Signature,
                                           const TRichMessage* Body, const std::string& Recipient) {
    auto one = OneRecipient(Recipient);
    return std::make_unique<TLetter>(Sender, Signature, Body, one.get());
}

// TDispatch's part with its own version comes first, then the letter's version and fields.
// Attachments are not streamed with the letter.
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
    // Attachments are not in the stream, so a loaded letter has none.
    Attachments.reset();
    // Version 1 carries only the body, version 2 adds the signature, and version 3 adds the
    // attachment key, the transfer ID and the sender's host and port.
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
    // Reset before the version check, so a version-0 request is type 0 with empty data, on top of
    // the dispatch part already read.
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

// Copies sender, recipients, text excerpt, type and read flag from the store, then replaces the
// entry's construction date.
std::unique_ptr<TDispatchIdx> TDispatchIdx::CreateFromStore(const TDispatchStore& Store) {
    auto idx = std::make_unique<TDispatchIdx>(Store.Sender, Store.Text, Store.Recipients.get());
    idx->DispatchType = Store.DispatchType;
    idx->Read = Store.Read;
    // A received message is dated by when it was stored and any other by when it was sent, so
    // received messages sort by arrival.
    idx->Sent = Store.DispatchType == TDispatchType::dtReceived ? Store.StoredTime : Store.SentTime;
    return idx;
}

void TDispatchIdx::SaveGuts(TStreamer& streamer) const {
    // A TWispStreamer is needed for the dispatch-type calls; the base part goes through the same
    // streamer.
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
    // -1 marks an offset and a size the stream did not give.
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
    // A nil body reads as empty text, both for the excerpt and for signing.
    return Body ? Body->GetPlainText() : std::string();
}

// The excerpt is the first TextLength bytes of the body's plain text.
TDispatchStore::TDispatchStore(const std::string& Sender, const TRichMessage* Body,
                               const TWordList* Recipients)
    : TDispatchIdx(Sender, PlainTextOf(Body).substr(0, TextLength), Recipients),
      Body(CopyOf(Body)),
      Attachments(NewAttachmentList()) {
    // Both times start as Sent, the UTC moment of construction.
    SentTime = StoredTime = Sent;
}

TDispatchStore::~TDispatchStore() = default;

// Formats a date for the quote header as "YYYY-MM-DD", or as "YYYY-MM-DD hh:mm:ss" when the time
// is not exactly midnight. An invalid date gives an empty string.
std::string FormatQuoteDate(TDateTime value) {
    if (!plat::IsValidDateTime(value)) return std::string();
    // To the whole millisecond first, so that the date and the time agree: a moment
    // a hair before midnight is the next day's midnight, not the day before's.
    value = std::round(value * MSecsPerDay) / MSecsPerDay;
    // For example, a time part of 0.999999999 day is 86399999.9 ms, which rounds to 86400000 ms,
    // the next whole day. So the date advances and only the date is printed.
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    char text[32];
    if (hour == 0 && minute == 0 && second == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                      second);
    return text;
}

namespace {

// Characters a paragraph adds to the plain text: one per code point, two for a line break.
size_t PlainLength(const TRtfParagraph& p) {
    // For example, runs "ab" and "c" with a line break between them give 2 + 2 + 1 = 5.
    size_t n = 0;
    for (const TRtfRun& run : p.Runs) {
        const std::string_view text = run.Text;
        for (size_t i = 0; i < text.size();) {
            const size_t at = i;
            // NextUtf8CodePoint moves i past one code point, so a multibyte character counts once.
            NextUtf8CodePoint(text, i);
            n += text.substr(at, i - at) == RtfLineBreak ? 2 : 1;
        }
    }
    return n;
}

// Drops code points from the end of the paragraph until it lost at least excess characters.
void CutParagraph(TRtfParagraph& p, size_t excess) {
    // Trims from the last run backward, dropping empty runs on the way.
    while (excess > 0 && !p.Runs.empty()) {
        std::string& text = p.Runs.back().Text;
        if (text.empty()) {
            p.Runs.pop_back();
            continue;
        }
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a multibyte character
        // is removed whole.
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // A line break counts as two, so the cut can go one character past excess: with excess 1
        // and a final line break, 2 are removed.
        const size_t removed = std::string_view(text).substr(start) == RtfLineBreak ? 2 : 1;
        text.erase(start);
        // Saturating subtraction keeps excess from wrapping below zero.
        excess = removed >= excess ? 0 : excess - removed;
    }
    // Runs left empty by the cut are dropped too.
    while (!p.Runs.empty() && p.Runs.back().Text.empty())
        p.Runs.pop_back();
}

}  // namespace

std::unique_ptr<TDispatchStore> TDispatchStore::CreateQuoted(const std::string& OwnID, bool Quote,
                                                             const TDispatchStore& Earlier) {
    // The reply goes to the earlier sender and all its recipients, with OwnID taken out.
    TWordList recipients;
    recipients.Add(Earlier.Sender);
    if (Earlier.Recipients) recipients.AddAll(*Earlier.Recipients);
    recipients.Remove(OwnID);
    // Built with no body, so the excerpt is empty, then given a fresh empty body; without Quote
    // that is the whole reply.
    auto store = std::make_unique<TDispatchStore>(OwnID, nullptr, &recipients);
    store->Body = TRichMessage::Create();
    if (!Quote) return store;

    const TRichMessage* earlierBody = Earlier.Body.get();
    // A nil earlier body is read as empty RTF, giving a quote with no text under the header.
    TRtfDocument quoted = ReadRichText(earlierBody ? std::string_view(earlierBody->RTF) : std::string_view());
    TRtfCharFormat bold;
    bold.Bold = true;
    TRtfDocument doc;  // one empty paragraph: the blank line above the header
    doc.AddParagraph();
    doc.AppendText("---- Original Message ----");
    doc.AddParagraph();  // the blank line below it
    const auto line = [&](const char* label, const std::string& value) {
        doc.AddParagraph();
        doc.AppendText(label, bold);
        // Values are converted from Windows-1252 to UTF-8 before they enter the document.
        doc.AppendText(Windows1252ToUtf8(value));
    };
    line("From: ", Earlier.Sender);
    line("To: ", Earlier.Recipients ? Earlier.Recipients->Join(", ") : std::string());
    // Sent is held in UTC and shown in local time.
    line("Sent: ", FormatQuoteDate(UTCToLocalTime(Earlier.Sent)));
    // The earlier text starts on the line after the header.
    for (TRtfParagraph& p : quoted.Paragraphs)
        doc.Paragraphs.push_back(std::move(p));

    // Whole trailing paragraphs go while the text is too long; a single paragraph
    // that is still too long is cut, so that the loop always ends.
    std::vector<size_t> lengths;
    // The length is counted as plain text: each paragraph's characters plus two for each break
    // between paragraphs. Paragraphs of 10, 0 and 5 characters give 15 + 2 × 2 = 19.
    size_t total = 0;
    for (const TRtfParagraph& p : doc.Paragraphs) {
        lengths.push_back(PlainLength(p));
        total += lengths.back();
    }
    // The document always holds the header paragraphs, so size() - 1 cannot wrap.
    total += 2 * (doc.Paragraphs.size() - 1);
    // Each dropped paragraph takes its length and its break with it. The header lines themselves
    // go if the quote is still too long.
    while (total > MaxQuotedLength && doc.Paragraphs.size() > 1) {
        total -= lengths.back() + 2;
        lengths.pop_back();
        doc.Paragraphs.pop_back();
    }
    // The one paragraph left is cut by the remaining excess.
    if (total > MaxQuotedLength) CutParagraph(doc.Paragraphs.back(), total - MaxQuotedLength);

    store->Body->RTF = WriteRtf(doc);
    // The colour follows the earlier body, or falls back to the default when there is none.
    store->Body->Color = earlierBody ? earlierBody->Color : TRichMessage::DefaultColor;
    return store;
}

std::unique_ptr<TDispatchStore> TDispatchStore::CreateCopy(const TLetter& Letter) {
    // SentTime comes from the letter; StoredTime stays the time of this copy.
    auto store = std::make_unique<TDispatchStore>(Letter.Sender, Letter.Body.get(), Letter.Recipients.get());
    store->SentTime = Letter.Sent;
    store->Signature = Letter.Signature;
    // The attachment key is copied only along with a list.
    if (Letter.Attachments) {
        store->Attachments = CopyOfAttachments(*Letter.Attachments);
        store->AttachmentsKey = Letter.AttachmentKey;
    }
    return store;
}

std::unique_ptr<TLetter> TDispatchStore::ToLetter() const {
    // Only sender, signature, body and recipients go into the letter.
    return std::make_unique<TLetter>(Sender, Signature, Body.get(), Recipients.get());
}

void TDispatchStore::AddAttachment(const std::string& Path) {
    // Loaded stores always have an owning list; a nil one is made here as well.
    if (!Attachments) Attachments = NewAttachmentList();
    // Size -1 reads the file's size, and the name becomes the path's last part.
    Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(Path, -1, "")));
}

void TDispatchStore::Sign(const TKeyPart& PrivateKey) {
    // Signs the body's plain text, not its RTF, so the signature covers the words but not their
    // formatting.
    Signature = RSASignString(PlainTextOf(Body.get()), PrivateKey);
}

bool TDispatchStore::VerifySignature(const TKeyPart* PublicKey) const {
    // No key or no signature counts as not verified, and so does any exception from the check.
    if (!PublicKey || Signature.empty()) return false;
    try {
        return RSAVerifyString(PlainTextOf(Body.get()), Signature, *PublicKey);
    } catch (...) {
        return false;
    }
}

TSignatureState TDispatchStore::CheckSignature(const TKeyPart* SenderKey) {
    // No key means the sender is not a friend, and an empty signature means unsigned; otherwise
    // the check decides. The state is kept and streamed with the store.
    if (!SenderKey)
        SignatureState = TSignatureState::ssNotAFriend;
    else if (Signature.empty())
        SignatureState = TSignatureState::ssNoSignature;
    else
        SignatureState =
            VerifySignature(SenderKey) ? TSignatureState::ssVerified : TSignatureState::ssBadSignature;
    return SignatureState;
}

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
    // Reset before reading, so older streams leave later fields empty.
    TDispatchIdx::LoadGuts(s);
    Body.reset();
    SentTime = StoredTime = 0;
    Signature.clear();
    // Never "verified" unless a stream says so.
    SignatureState = TSignatureState::ssNotAFriend;
    Attachments.reset();
    AttachmentsKey.clear();
    const int32_t version = s.GetVersion();
    if (version >= 1) {
        Body = s.ReadObjectAs<TRichMessage>();
        SentTime = s.ReadDouble();
        StoredTime = s.ReadDouble();
    }
    if (version >= 2) Signature = s.ReadString();
    if (version >= 3) SignatureState = s.ReadSignatureState();
    // Versions before 4 carried no list; the nil left here is turned into an empty owning list
    // below.
    if (version >= 4) Attachments = s.ReadObjectAs<TLinkedList>();
    if (version >= 5) AttachmentsKey = s.ReadString();
    // Runs for every version, so after loading the list is never nil, holds only attachments and
    // owns them.
    Attachments = CheckedAttachmentList(std::move(Attachments));
}

// ---- envelope

std::vector<uint8_t> TDispatch::PackPK(const TKeyPart& PublicKey) const {
    // A public-key envelope; the symmetric key is left empty.
    return Pack(&PublicKey, std::string());
}

std::vector<uint8_t> TDispatch::PackSymmetric(const std::string& Key) const {
    return Pack(nullptr, Key);
}

std::vector<uint8_t> TDispatch::PackClear() const {
    return Pack(nullptr, std::string());
}

// Streams this dispatch, with its class, into a wiped memory stream and compresses it. With
// PublicKey the RSA output is the payload. Otherwise the payload is the compressed bytes,
// enciphered in place when Key is given, and sent clear when neither key is given. The two-byte
// kind is then written in front of the payload.
std::vector<uint8_t> TDispatch::Pack(const TKeyPart* PublicKey, const std::string& Key) const {
    TWipedMemoryStream plain;
    {
        TWispStreamer streamer(plain);
        streamer.WriteObject(this);
    }
    plain.SetPosition(0);
    TWipedMemoryStream compressed;
    Tlzrw1 lzh;
    lzh.UseStream = true;
    lzh.CompressMode = TCompressMode::Good;
    lzh.InputStream = &plain;
    lzh.OutputStream = &compressed;
    lzh.Compress();
    const uint8_t* bytes = compressed.Memory();
    const size_t size = static_cast<size_t>(compressed.Size());

    std::vector<uint8_t> envelope;
    TEnvelopeKind kind = TEnvelopeKind::ekClear;
    if (PublicKey) {
        // The public key wins when both keys are given.
        kind = TEnvelopeKind::ekPublicKey;
        const std::vector<uint8_t> cipher = RSAEncryptBuffer(bytes, size, *PublicKey);
        envelope.resize(2 + cipher.size());
        if (!cipher.empty()) std::memcpy(envelope.data() + 2, cipher.data(), cipher.size());
    } else {
        envelope.resize(2 + size);
        if (size) std::memcpy(envelope.data() + 2, bytes, size);
        if (!Key.empty()) {
            kind = TEnvelopeKind::ekSymmetric;
            // Enciphered in place on the copy inside the envelope, over exactly size bytes.
            EncryptBuffer(envelope.data() + 2, size, Key);
        }
    }
    // The kind goes low byte first: ekSymmetric (2) is written as 0x02, 0x00.
    envelope[0] = static_cast<uint8_t>(static_cast<uint16_t>(kind) & 0xFF);
    envelope[1] = static_cast<uint8_t>(static_cast<uint16_t>(kind) >> 8);
    return envelope;
}

std::unique_ptr<TDispatch> TDispatch::Unpack(const void* Data, size_t Size, const std::string& Key,
                                             const TKeyPart* PrivateKey, int64_t MaxUnpackedSize) {
    // Fewer than two bytes cannot even hold the kind.
    if (!Data || Size < 2) throw EDispatchError("Envelope too short: " + std::to_string(Size) + " bytes");
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // Read low byte first, as Pack writes it.
    const uint16_t kind = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const uint8_t* payload = bytes + 2;
    const size_t payloadSize = Size - 2;

    // The payload is deciphered into a copy of our own: the caller's bytes stay as they are.
    TWipedMemoryStream compressed;
    if (kind == static_cast<uint16_t>(TEnvelopeKind::ekPublicKey)) {
        if (!PrivateKey) throw EDispatchError("PKE Message, but no key");
        std::vector<uint8_t> plain = RSADecryptBuffer(payload, payloadSize, *PrivateKey);
        compressed.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
        // The deciphered bytes are zeroed once they are copied into the wiped stream, so they do
        // not linger in the vector's memory.
        std::fill(plain.begin(), plain.end(), 0);
    } else if (kind == static_cast<uint16_t>(TEnvelopeKind::ekSymmetric)) {
        if (Key.empty()) throw EDispatchError("Symmetric Message, but no key");
        compressed.WriteBuffer(payload, static_cast<int64_t>(payloadSize));
        DecryptBuffer(compressed.Memory(), payloadSize, Key);
    } else {
        // ekClear, and any kind value other than the two enciphered ones, is taken as clear.
        compressed.WriteBuffer(payload, static_cast<int64_t>(payloadSize));
    }
    compressed.SetPosition(0);

    TWipedMemoryStream plain;
    Tlzrw1 lzh;
    lzh.UseStream = true;
    lzh.InputStream = &compressed;
    lzh.OutputStream = &plain;
    lzh.Decompress(false, MaxUnpackedSize);
    plain.SetPosition(0);
    TWispStreamer streamer(plain);
    // The object is read by its streamed class, so a letter, request or stored message comes back
    // as that type. A stream that yields none raises EDispatchError.
    auto dispatch = streamer.ReadObjectAs<TDispatch>();
    if (!dispatch) throw EDispatchError("The envelope holds no dispatch");
    return dispatch;
}

// ---- attachment archives

std::string PackAttachments(const TLinkedList& Attachments, const std::string& Folder, const std::string& Key,
                            const std::string& WorkFolderGiven) {
    // Writes each attachment's file into a tar file, compresses it with LZRW1 and enciphers the
    // result into a new file in Folder, whose name is returned. The tar and the compressed file
    // are work files held in temps.
    const std::string WorkFolder = FolderWithSlash(WorkFolderGiven);
    TTempFiles temps;
    const std::string tarFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    {
        TTarWriter writer(tarFile);
        for (int32_t i = 0; i < Attachments.Count(); ++i) {
            const auto* a = dynamic_cast<const TAttachment*>(Attachments.GetItem(i));
            // An item that is not an attachment aborts the packing before any archive exists.
            if (!a) throw EDispatchError("The attachment list holds something that is not an attachment");
            // Under its file-name part only: no local folder leaves the machine.
            writer.AddFile(a->Path);
        }
        writer.Finalize();
    }
    const std::string lzhFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    {
        Tlzrw1 lzh;
        lzh.UseStream = false;
        lzh.CompressMode = TCompressMode::Good;
        lzh.InputFile = tarFile;
        lzh.OutputFile = lzhFile;
        lzh.Compress();
    }
    // Enciphered whole, as one buffer: the file form gives the same bytes.
    std::string archive = MakeTempFileName(FolderWithSlash(Folder), "tmp");
    try {
        // Only the final archive is kept. If enciphering fails, the partial file is removed and
        // the error is passed on.
        EncryptFile(lzhFile, archive, Key);
    } catch (...) {
        TTempFiles::Remove(archive);
        throw;
    }
    return archive;
}

// Reverses PackAttachments. It deciphers the archive, checks its announced size, decompresses the
// tar and enciphers each plain file it holds into a new file in AttachmentsFolder. The returned
// owning list names each copy by its sanitized entry name.
std::unique_ptr<TLinkedList> UnpackAttachments(const std::string& ArchiveFile, const std::string& Key,
                                               const std::string& WorkFolderGiven,
                                               const std::string& AttachmentsFolder,
                                               const TAttachmentLimits& Limits) {
    const std::string WorkFolder = FolderWithSlash(WorkFolderGiven);
    TTempFiles temps;
    // The new enciphered copies; removed again unless everything succeeds.
    TTempFiles copies;
    auto result = NewAttachmentList();

    const std::string lzhFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    DecryptFile(ArchiveFile, lzhFile, Key);

    // The announced size is checked against the cap and the free space before
    // anything is written.
    {
        TFileStream in(lzhFile, fmOpenRead | fmShareDenyWrite);
        uint8_t header[8];
        if (in.Read(header, 8) != 8) throw EDispatchError("The attachment archive is damaged: no header");
        // Bytes 4 to 7 of the deciphered file, read as a little-endian 32-bit value, are taken as
        // the announced size.
        const uint32_t announced =
            static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
            (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
        if (static_cast<int64_t>(announced) > Limits.MaxArchiveSize)
            throw EDispatchError("The attachment archive is too large: " + std::to_string(announced) +
                                 " bytes");
        std::error_code ec;
        const fs::space_info space =
            fs::space(WorkFolder.empty() ? fs::path(GetTempDir()) : fs::path(WorkFolder), ec);
        // The work folder must have at least twice the announced size free. Where the free space
        // cannot be read, the check is skipped.
        if (!ec && space.available < 2 * static_cast<uintmax_t>(announced))
            throw EDispatchError("Not enough free disk space to unpack the attachments");
    }
    const std::string tarFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    {
        Tlzrw1 lzh;
        lzh.UseStream = false;
        lzh.InputFile = lzhFile;
        lzh.OutputFile = tarFile;
        // The size cap is applied again while decompressing.
        lzh.Decompress(false, Limits.MaxArchiveSize);
    }

    const std::string attFolder = FolderWithSlash(AttachmentsFolder);
    TTarArchive archive(tarFile);
    archive.Reset();
    TTarDirRec rec;
    int32_t entries = 0;
    while (archive.FindNext(rec)) {
        // Every entry counts against MaxEntries, including the folders and links that are skipped.
        if (++entries > Limits.MaxEntries)
            throw EDispatchError("The attachment archive holds too many entries");
        // Folders, links and devices carry no attachment.
        if (rec.FileType != ftNormal && rec.FileType != ftContiguous) continue;
        const std::string name = SafeFileName(rec.Name);
        const std::string plainFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
        // Each file's plain bytes exist only until they are enciphered into the copy.
        archive.ReadFile(plainFile);
        // The name of the copy is ours, never the entry's: it cannot leave the folder.
        const std::string copy = copies.Add(MakeUniqueFileName(attFolder, "att", ".dat"));
        EncryptFile(plainFile, copy, Key);
        // The plain file is removed right away rather than at the end.
        TTempFiles::Remove(plainFile);
        // Size -1 takes the size of the enciphered copy on disk; the name is the sanitized entry
        // name.
        result->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(copy, -1, name)));
    }
    // The copies are kept only once every entry has been stored. An exception before this point
    // leaves copies to remove them.
    copies.Release();
    return result;
}

void RegisterMessagingRecordClasses() {
    // Registers the user, friend and letter classes together.
    RegisterUserClasses();
    RegisterFriendClasses();
    RegisterLetterClasses();
}

void RegisterLetterClasses() {
    // Registers the rich message classes, whose objects letters and stores carry as their body,
    // along with every record class here.
    RegisterRichMessageClasses();
    RegisterClasses<TAttachment, TDispatch, TLetter, TRequest, TDispatchIdx, TDispatchStore, TMOTD>();
}
