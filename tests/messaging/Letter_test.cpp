/*
 * Tests for the stored and sent dispatches (letters, requests, index entries, stored messages and
 * attachment records) and what carries them. They check class ids and registration, the exact
 * streamed bytes of every version of each class's part, quoted replies, envelopes that are clear,
 * symmetric or public-key, signatures and the receiver's verdict, and attachment archives: a tar
 * file that is compressed and then enciphered, unpacked with name cleaning, size and entry limits,
 * and errors split into this machine's write failures and bad archive data. DispatchTest registers
 * the messaging classes and makes one key pair for its whole suite and for the archive suite
 * derived from it.
 */
#include "messaging/Letter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "RecordsTesting.h"
#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "foundation/LZRW1.h"
#include "foundation/TarFiles.h"
#include "foundation/TimeZones.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/Friends.h"
#include "messaging/MessagingClasses.h"
#include "messaging/RtfReader.h"
#include "messaging/SecureCmd.h"
#include "platform/FileSizeLimit.h"
#include "platform/LittleEndian.h"
#include "platform/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TWordList> Words(std::initializer_list<const char*> words) {
    auto list = std::make_unique<TWordList>();
    for (const char* w : words)
        list->Add(w);
    return list;
}

class DispatchTest : public ::testing::Test {
protected:
    // Runs once per suite; key_ is static and shared with the derived suite, so the key pair is
    // made only once.
    static void SetUpTestSuite() {
        RegisterMessagingClasses();
        if (!key_) key_ = std::make_unique<TKey>(512);
    }
    static const TKey& Key() { return *key_; }

    // A letter with every streamed field set.
    static std::unique_ptr<TLetter> FullLetter() {
        auto r = Words({"bob", "carol"});
        TRichMessage body("{\\rtf1 Hello\\par world}");
        body.Color = 0x123456;
        // TLetter keeps copies of body and recipients, as LetterConstructors shows, so the locals
        // may go out of scope.
        auto l = std::make_unique<TLetter>("alice", "sig", &body, r.get());
        l->AttachmentKey = "key";
        l->TransferID = "tid";
        l->SenderHost = "10.0.0.1";
        l->SenderPort = "2000";
        return l;
    }

    static std::unique_ptr<TDispatchStore> FullStore() {
        auto r = Words({"bob"});
        TRichMessage body("Hi there");
        auto s = std::make_unique<TDispatchStore>("alice", &body, r.get());
        s->Signature = "sig";
        // Every field gets a value different from its default, so a field dropped in streaming
        // shows up as a mismatch.
        s->SignatureState = TSignatureState::ssBadSignature;
        s->DispatchType = TDispatchType::dtSent;
        s->Read = true;
        s->Offset = 10;
        s->Size = 20;
        // An explicit size of 5 is kept as given, so the path /x/a.txt does not have to exist.
        s->Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>("/x/a.txt", 5, "")));
        s->AttachmentsKey = "ak";
        return s;
    }

    // The TDispatch part of a hand-built stream.
    static void WriteDispatchPart(TWispStreamer& s, int32_t version) {
        s.WriteVersion(version);
        // A version-0 dispatch part has no fields after its version.
        if (version < 1) return;
        s.WriteString("alice");
        auto r = Words({"bob"});
        s.WriteObject(r.get());
        s.WriteDouble(45000.5);
    }

    // Shared by DispatchTest and AttachmentArchiveTest.
    static inline std::unique_ptr<TKey> key_;
};

TEST_F(DispatchTest, ClassIdsAndRegistrationOrder) {
    // Class ids are fixed numbers, since they are written into stored and sent streams.
    EXPECT_EQ(TAttachment::StaticClass().Id, 799217928u);
    EXPECT_EQ(TDispatch::StaticClass().Id, 728917425u);
    EXPECT_EQ(TLetter::StaticClass().Id, 667388220u);
    EXPECT_EQ(TRequest::StaticClass().Id, 801769182u);
    EXPECT_EQ(TDispatchIdx::StaticClass().Id, 684886554u);
    EXPECT_EQ(TDispatchStore::StaticClass().Id, 652547385u);
    EXPECT_EQ(TMOTD::StaticClass().Id, 521896986u);
    const auto all = RegisteredClasses();
    const std::vector<const TClass*> expected{&TAttachment::StaticClass(),  &TDispatch::StaticClass(),
                                              &TLetter::StaticClass(),      &TRequest::StaticClass(),
                                              &TDispatchIdx::StaticClass(), &TDispatchStore::StaticClass(),
                                              &TMOTD::StaticClass()};
    // The seven classes must appear one after another, in this order, somewhere in the registry.
    auto it = std::search(all.begin(), all.end(), expected.begin(), expected.end());
    EXPECT_NE(it, all.end());
    // The entry below comes first, and calling the entry again changes nothing.
    EXPECT_EQ(all.front(), &TObject::StaticClass());
    RegisterMessagingClasses();
    // A second call registers nothing new, so the registry comes back exactly as before.
    EXPECT_EQ(RegisteredClasses(), all);
}

// Every field at its width and place, each class's version before its own fields;
// nil objects (recipients, bodies, attachment lists) as -1.
TEST_F(DispatchTest, GoldenStreams) {
    // Sets the base TDispatch fields that every case shares.
    const auto dispatchPart = [](TDispatch& d) {
        d.Sender = "s";
        d.Sent = 2.0;
    };
    TAttachment attachment("/p", 5, "n");
    TRequest request;
    dispatchPart(request);
    request.RequestType = rtPresence;
    request.Data1 = "a";
    request.Data2 = "b";
    request.Data3 = "c";
    request.Value = 9;
    TLetter letter;
    dispatchPart(letter);
    letter.Signature = "g";
    letter.AttachmentKey = "k";
    letter.TransferID = "i";
    letter.SenderHost = "h";
    letter.SenderPort = "p";
    const auto indexPart = [&](TDispatchIdx& x) {
        dispatchPart(x);
        x.Text = "t";
        x.Read = true;
        x.DispatchType = TDispatchType::dtSent;
        x.Offset = 16;
        x.Size = 32;
    };
    TDispatchIdx index;
    indexPart(index);
    TDispatchStore store;
    indexPart(store);
    store.SentTime = 1.0;
    store.StoredTime = 0.5;
    store.Signature = "g";
    store.SignatureState = TSignatureState::ssNoSignature;
    store.AttachmentsKey = "k";
    struct Case {
        const TObject* object;
        const char* hex;
    };
    // Each hex string is the full streamed form of its object, class id first.
    const Case cases[] = {
        {&attachment, "08 19 A3 2F 01 00 00 00 01 00 00 00 6E 02 00 00 00 2F 70 05 00 00 00"},
        {&request,
         "DE 06 CA 2F 01 00 00 00 01 00 00 00 73 FF FF FF FF 00 00 00 00 00 00 00 40 01 00 00 00 50 00 01 00 "
         "00 "
         "00 61 01 00 00 00 62 01 00 00 00 63 09 00 00 00"},
        {&letter,
         "3C 89 C7 27 01 00 00 00 01 00 00 00 73 FF FF FF FF 00 00 00 00 00 00 00 40 03 00 00 00 FF FF FF FF "
         "01 "
         "00 00 00 67 01 00 00 00 6B 01 00 00 00 69 01 00 00 00 68 01 00 00 00 70"},
        {&index,
         "1A 8A D2 28 01 00 00 00 01 00 00 00 73 FF FF FF FF 00 00 00 00 00 00 00 40 01 00 00 00 01 00 00 00 "
         "74 "
         "01 01 00 00 00 10 00 00 00 20 00 00 00"},
        {&store,
         "39 15 E5 26 01 00 00 00 01 00 00 00 73 FF FF FF FF 00 00 00 00 00 00 00 40 01 00 00 00 01 00 00 00 "
         "74 "
         "01 01 00 00 00 10 00 00 00 20 00 00 00 05 00 00 00 FF FF FF FF 00 00 00 00 00 00 F0 3F 00 00 00 00 "
         "00 "
         "00 E0 3F 01 00 00 00 67 03 00 00 00 FF FF FF FF 01 00 00 00 6B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object->ClassName());
        const std::string bytes = rt::FromHex(c.hex);
        EXPECT_EQ(rt::Streamed(c.object), bytes);
        // Read and written again, nil fields (recipients, bodies, attachment lists) included.
        EXPECT_EQ(rt::Streamed(rt::ReadBack<TObject>(bytes).get()), bytes);
    }
}

// What was read is written back as it was: a nil field stays nil, a list keeps its
// owner option, whichever client wrote it.
TEST_F(DispatchTest, StoredObjectsKeepTheirBytes) {
    TAttachment attachment("/p", 5, "n");
    // A store with neither body nor recipients, whose attachment list borrows its item.
    TDispatchStore borrowing("alice", nullptr, nullptr);
    borrowing.Attachments = std::make_unique<TLinkedList>(&TAttachment::StaticClass(), 0);
    borrowing.Attachments->Add(&attachment);
    TDispatchStore withoutList("alice", nullptr, nullptr);
    // A store with no attachment list at all.
    withoutList.Attachments.reset();
    TLetter letter;
    letter.Sender = "alice";
    const TDispatchIdx index("alice", "text", nullptr);
    // Each object is streamed, read back and streamed again, and both streams must match byte for
    // byte.
    for (const TObject* object : std::initializer_list<const TObject*>{&borrowing, &withoutList, &letter, &index}) {
        SCOPED_TRACE(object->ClassName());
        const std::string bytes = rt::Streamed(object);
        auto back = rt::ReadBack<TObject>(bytes);
        EXPECT_EQ(rt::Streamed(back.get()), bytes);
    }
    auto store = rt::ReadBack<TDispatchStore>(rt::Streamed(&borrowing));
    // Nil recipients stay nil, and the borrowing list is read back as a list that does not own its
    // items.
    EXPECT_FALSE(store->Recipients);
    ASSERT_TRUE(store->Attachments);
    EXPECT_FALSE(store->Attachments->IsOwner());
    // Adding to a list that does not own its items makes it an owning copy first.
    const fs::path added = fs::temp_directory_path() / ("tq_added_" + std::to_string(::getpid()));
    // A five-byte file, so the new attachment's size is read from the file.
    std::ofstream(added) << "12345";
    store->AddAttachment(added.string());
    fs::remove(added);
    ASSERT_EQ(store->Attachments->Count(), 2);
    EXPECT_TRUE(store->Attachments->IsOwner());
    EXPECT_EQ(static_cast<TAttachment*>(store->Attachments->GetItem(1))->Size, 5);
    // A store saved without a list reads back without one.
    EXPECT_FALSE(rt::ReadBack<TDispatchStore>(rt::Streamed(&withoutList))->Attachments);
}

TEST_F(DispatchTest, LetterRoundTrip) {
    auto l = FullLetter();
    auto back = rt::ReadBack<TLetter>(rt::Streamed(l.get()));
    EXPECT_EQ(back->Sender, "alice");
    EXPECT_EQ(back->Recipients->Join(","), "bob,carol");
    EXPECT_EQ(back->Sent, l->Sent);
    ASSERT_TRUE(back->Body);
    EXPECT_EQ(back->Body->RTF, l->Body->RTF);
    EXPECT_EQ(back->Body->Color, 0x123456);
    EXPECT_EQ(back->Signature, "sig");
    EXPECT_EQ(back->AttachmentKey, "key");
    EXPECT_EQ(back->TransferID, "tid");
    EXPECT_EQ(back->SenderHost, "10.0.0.1");
    EXPECT_EQ(back->SenderPort, "2000");
    // A letter does not stream attachments, so none come back.
    EXPECT_FALSE(back->Attachments);
    // Letters compare by sent date and then sender, as CompareByDateThenSender shows, so the copy
    // is Equal.
    EXPECT_EQ(back->Compare(*l), TCompareResult::Equal);
}

TEST_F(DispatchTest, LetterConstructors) {
    // CreateText makes a text body with color 0xFFFFFF and dates the letter with the current time.
    auto t = TLetter::CreateText("a", "", "text", "b");
    EXPECT_EQ(t->Body->RTF, "text");
    EXPECT_EQ(t->Body->Color, 0xFFFFFF);
    EXPECT_EQ(t->Recipients->Join(","), "b");
    EXPECT_GT(t->Sent, 40000.0);
    EXPECT_TRUE(t->TransferID.empty());
    // A nil body still gives the letter a body, with empty RTF.
    auto n = TLetter::CreateTo("a", "s", nullptr, "b");
    ASSERT_TRUE(n->Body);
    EXPECT_EQ(n->Body->RTF, "");
    // The letter keeps copies of what it was given.
    auto r = Words({"x", "y"});
    TRichMessage body("b");
    TLetter l("a", "", &body, r.get());
    // Changing the originals afterwards must not reach the letter's copies.
    r->Add("z");
    body.RTF = "changed";
    EXPECT_EQ(l.Recipients->Count(), 2);
    EXPECT_EQ(l.Body->RTF, "b");
}

TEST_F(DispatchTest, LetterVersions) {
    TRichMessage body("text");
    // Versions -1 to 3 of the letter's own part: 1 adds the body, 2 the signature, 3 the four
    // transfer strings, and a negative version reads like 0.
    for (int32_t version = -1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        const std::string bytes = rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TLetter::StaticClass().Id);
            WriteDispatchPart(s, 1);
            s.WriteVersion(version);
            if (version >= 1) s.WriteObject(&body);
            if (version >= 2) s.WriteString("sig");
            if (version >= 3)
                for (const char* v : {"k", "t", "h", "p"})
                    s.WriteString(v);
        });
        auto l = rt::ReadBack<TLetter>(bytes);
        EXPECT_EQ(l->Sender, "alice");
        EXPECT_EQ(l->Body != nullptr, version >= 1);
        EXPECT_EQ(l->Signature, version >= 2 ? "sig" : "");
        EXPECT_EQ(l->AttachmentKey, version >= 3 ? "k" : "");
        EXPECT_EQ(l->TransferID, version >= 3 ? "t" : "");
        EXPECT_EQ(l->SenderHost, version >= 3 ? "h" : "");
        EXPECT_EQ(l->SenderPort, version >= 3 ? "p" : "");
    }
    // A dispatch part of version 0 reads nothing, leaves the recipients nil, and the
    // letter's part follows.
    auto l = rt::ReadBack<TLetter>(rt::Build([&](TWispStreamer& s) {
        s.WriteLongWord(TLetter::StaticClass().Id);
        WriteDispatchPart(s, 0);
        s.WriteVersion(2);
        s.WriteObject(&body);
        s.WriteString("sig");
    }));
    EXPECT_EQ(l->Sender, "");
    EXPECT_FALSE(l->Recipients);
    EXPECT_EQ(l->Signature, "sig");
}

TEST_F(DispatchTest, RequestStream) {
    // The single recipient is bob.
    TRequest r("alice", "bob", rtFriendshipAccepted, "d1", "d2", "d3", 7);
    r.Sent = 45000.25;
    const std::string bytes = rt::Streamed(&r);
    // Class id, then the dispatch part of version 1 and the request part of version 1.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xDE\x06\xCA\x2F\x01\x00\x00\x00", 8));
    const std::string tail = rt::Build([](TWispStreamer& s) {
        s.WriteDouble(45000.25);
        s.WriteVersion(1);
        // The request type is written as a small int, here rtFriendshipAccepted with value 46.
        s.WriteSmallInt(46);
        s.WriteString("d1");
        s.WriteString("d2");
        s.WriteString("d3");
        s.WriteInteger(7);
    });
    // Only the tail is compared, so the sender and recipients in the middle need not be rebuilt by
    // hand.
    EXPECT_TRUE(bytes.ends_with(tail));
    auto back = rt::ReadBack<TRequest>(bytes);
    EXPECT_EQ(back->RequestType, rtFriendshipAccepted);
    EXPECT_EQ(back->Recipients->Join(","), "bob");
    EXPECT_EQ(back->Data1, "d1");
    EXPECT_EQ(back->Data3, "d3");
    EXPECT_EQ(back->Value, 7);

    // A version-0 request part reads nothing and leaves type, data and value at their defaults.
    auto zero = rt::ReadBack<TRequest>(rt::Build([](TWispStreamer& s) {
        s.WriteLongWord(TRequest::StaticClass().Id);
        WriteDispatchPart(s, 1);
        s.WriteVersion(0);
    }));
    EXPECT_EQ(zero->RequestType, 0);
    EXPECT_EQ(zero->Data1, "");
    EXPECT_EQ(zero->Value, 0);
}

TEST_F(DispatchTest, StoreRoundTripAndIndex) {
    auto s = FullStore();
    // Text is derived from the body's plain text.
    EXPECT_EQ(s->Text, "Hi there");
    auto back = rt::ReadBack<TDispatchStore>(rt::Streamed(s.get()));
    EXPECT_EQ(back->Text, "Hi there");
    EXPECT_TRUE(back->Read);
    EXPECT_EQ(back->DispatchType, TDispatchType::dtSent);
    EXPECT_EQ(back->Offset, 10);
    EXPECT_EQ(back->Size, 20);
    EXPECT_EQ(back->Body->RTF, "Hi there");
    EXPECT_EQ(back->SentTime, s->SentTime);
    EXPECT_EQ(back->StoredTime, s->StoredTime);
    EXPECT_EQ(back->Signature, "sig");
    EXPECT_EQ(back->SignatureState, TSignatureState::ssBadSignature);
    ASSERT_EQ(back->Attachments->Count(), 1);
    EXPECT_TRUE(back->Attachments->IsOwner());
    auto* a = dynamic_cast<TAttachment*>(back->Attachments->GetFirst());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Name, "a.txt");
    EXPECT_EQ(a->Path, "/x/a.txt");
    EXPECT_EQ(a->Size, 5);
    EXPECT_EQ(back->AttachmentsKey, "ak");

    s->SentTime = 100;
    s->StoredTime = 200;
    // An index entry copies the store's summary fields but not its Offset, which is reset to -1.
    auto idx = TDispatchIdx::CreateFromStore(*s);
    EXPECT_EQ(idx->Sent, 100);  // own sent copy: when it was sent
    EXPECT_EQ(idx->Text, "Hi there");
    EXPECT_TRUE(idx->Read);
    EXPECT_EQ(idx->Offset, -1);
    s->DispatchType = TDispatchType::dtReceived;
    EXPECT_EQ(TDispatchIdx::CreateFromStore(*s)->Sent, 200);  // received: when it was stored
    auto idxBack = rt::ReadBack<TDispatchIdx>(rt::Streamed(idx.get()));
    // The index entry streams on its own and keeps its type and text.
    EXPECT_EQ(idxBack->DispatchType, TDispatchType::dtSent);
    EXPECT_EQ(idxBack->Text, "Hi there");
}

TEST_F(DispatchTest, QuotedReply) {
    auto r = Words({"bob", "me"});
    TRichMessage body("{\\rtf1 First line\\par Second\\'e9 line}");
    body.Color = 0xCCDDEE;
    TDispatchStore earlier("alice", &body, r.get());
    earlier.Sent = EncodeDate(2024, 3, 1) + EncodeTime(13, 45, 0, 0);
    // Replying to all: the earlier sender plus the earlier recipients, without the replier "me".
    auto q = TDispatchStore::CreateQuoted("me", true, earlier);
    EXPECT_EQ(q->Recipients->Join(","), "alice,bob");
    EXPECT_EQ(q->Body->Color, 0xCCDDEE);
    const std::string date = FormatQuoteDate(UTCToLocalTime(earlier.Sent));
    // The date is 19 characters, date and time down to the second.
    EXPECT_EQ(date.size(), 19u);
    EXPECT_EQ(RichTextToPlainText(q->Body->RTF),
              "\r\n---- Original Message ----\r\n\r\nFrom: alice\r\nTo: bob, me\r\nSent: " + date +
                  "\r\nFirst line\r\nSecond\xE9 line");
    // Paragraph 3 is the "From:" line, whose label is bold and whose name is not.
    const TRtfDocument doc = ReadRtf(q->Body->RTF);
    ASSERT_GE(doc.Paragraphs.size(), 4u);
    EXPECT_TRUE(doc.Paragraphs[3].Runs.at(0).Format.Bold);
    EXPECT_EQ(doc.Paragraphs[3].Runs.at(0).Text, "From: ");
    EXPECT_FALSE(doc.Paragraphs[3].Runs.at(1).Format.Bold);

    // A moment exactly at midnight prints as the date alone.
    EXPECT_EQ(FormatQuoteDate(EncodeDate(2024, 3, 1)), "2024-03-01");
    // Date and time are taken from the same rounded moment.
    EXPECT_EQ(FormatQuoteDate(EncodeDate(2024, 3, 1) - 1e-9), "2024-03-01");
    EXPECT_EQ(FormatQuoteDate(EncodeDate(2024, 3, 1) - 2e-8), "2024-02-29 23:59:59");
    // A date that is not a number prints as nothing.
    EXPECT_EQ(FormatQuoteDate(std::nan("")), "");
}

TEST_F(DispatchTest, QuotedReplyIsCutByWholeLines) {
    struct Case {
        const char* what;
        std::string rtf;
    };
    std::string manyLines = "{\\rtf1 ";
    for (int i = 0; i < 100; ++i)
        manyLines += "line " + std::to_string(100 + i) + "\\par ";
    manyLines += "}";
    const std::vector<Case> cases{
        {"one long paragraph", "{\\rtf1 " + std::string(800, 'x') + "}"},
        {"many short lines", manyLines},
        {"ending in empty paragraphs",
         "{\\rtf1 " + std::string(300, 'y') + "\\par\\par\\par " + std::string(500, 'z') + "\\par\\par}"},
        {"plain text", std::string(400, 'p') + "\r\n" + std::string(400, 'q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRichMessage body(c.rtf);
        TDispatchStore earlier("alice", &body, nullptr);
        auto q = TDispatchStore::CreateQuoted("me", true, earlier);
        const std::string text = RichTextToPlainText(q->Body->RTF);
        // The quoted plain text never exceeds 700 characters.
        EXPECT_LE(text.size(), 700u);
        EXPECT_TRUE(text.starts_with("\r\n---- Original Message ----\r\n"));
        // Whole lines only: every kept line is one of the earlier text's lines.
        const std::string earlierText = RichTextToPlainText(c.rtf);
        const size_t sent = text.find("Sent: ");
        const size_t eol = text.find("\r\n", sent);
        // Everything after the "Sent:" line is the part of the earlier text that was kept.
        const std::string kept = eol == std::string::npos ? std::string() : text.substr(eol + 2);
        // The kept part must be a prefix of the earlier text, so the text was only cut between
        // lines.
        EXPECT_TRUE(earlierText.starts_with(kept)) << kept;
        if (std::string_view(c.what) == "many short lines") {
            // With many short lines the cut comes near the limit, so whole lines are not dropped
            // more than needed.
            EXPECT_GT(text.size(), 650u);
        }
    }
    // A header line over the limit (a crowd of recipients) goes like any other line.
    auto crowd = std::make_unique<TWordList>();
    for (int i = 0; i < 200; ++i)
        crowd->Add("recipient" + std::to_string(i));
    TRichMessage body("hi");
    TDispatchStore earlier("alice", &body, crowd.get());
    auto q = TDispatchStore::CreateQuoted("me", true, earlier);
    // The "To:" line for 200 recipients alone exceeds the limit, so the quote stops after "From:".
    EXPECT_EQ(RichTextToPlainText(q->Body->RTF), "\r\n---- Original Message ----\r\n\r\nFrom: alice");
    TDispatchStore longSender(std::string(900, 's'), &body, nullptr);
    // A 900-character sender makes the "From:" line too long, so only the heading is kept.
    EXPECT_EQ(RichTextToPlainText(TDispatchStore::CreateQuoted("me", true, longSender)->Body->RTF),
              "\r\n---- Original Message ----\r\n");
}

TEST_F(DispatchTest, StoreConstructors) {
    auto none = std::make_unique<TDispatchStore>("a", nullptr, nullptr);
    EXPECT_EQ(none->Text, "");
    EXPECT_FALSE(none->Body);
    // With no body the text is empty, the type unclassified and the offset -1.
    EXPECT_EQ(none->DispatchType, TDispatchType::dtUnclassified);
    EXPECT_EQ(none->Offset, -1);
    // State 0 until a receiver sets it: own copies and transcripts are stored so.
    EXPECT_EQ(none->SignatureState, TSignatureState::ssVerified);
    ASSERT_TRUE(none->Attachments);
    // SentTime and StoredTime are the same moment when the store is made.
    EXPECT_EQ(none->SentTime, none->StoredTime);

    TRichMessage longBody(std::string(50, 'x') + "\r\n");
    TDispatchStore s("a", &longBody, nullptr);
    // Text takes the first 40 characters, so 50 x's become 40.
    EXPECT_EQ(s.Text, std::string(40, 'x'));

    // Reply to everyone: each other participant once, never the replier.
    auto r = Words({"me", "alice", "bob"});
    TDispatchStore earlier("alice", nullptr, r.get());
    // A reply to the sender alone, without quoting, gets an empty body.
    auto q = TDispatchStore::CreateQuoted("me", false, earlier);
    EXPECT_EQ(q->Sender, "me");
    EXPECT_EQ(q->Recipients->Join(","), "alice,bob");
    ASSERT_TRUE(q->Body);
    EXPECT_EQ(q->Body->RTF, "");

    auto letter = FullLetter();
    letter->Attachments = NewAttachmentList();
    letter->Attachments->Add(
        std::unique_ptr<TObject>(std::make_unique<TAttachment>("/p/att00001.dat", 3, "x.doc")));
    // CreateCopy keeps the letter's sent time and stores it now, so StoredTime is not earlier than
    // Sent.
    auto copy = TDispatchStore::CreateCopy(*letter);
    EXPECT_EQ(copy->SentTime, letter->Sent);
    EXPECT_GE(copy->StoredTime, letter->Sent);
    EXPECT_EQ(copy->Signature, "sig");
    EXPECT_EQ(copy->AttachmentsKey, "key");
    ASSERT_EQ(copy->Attachments->Count(), 1);
    // The attachments are copied, not shared with the letter.
    EXPECT_NE(copy->Attachments->GetFirst(), letter->Attachments->GetFirst());
    EXPECT_EQ(copy->Text, "Hello world");
    // The copy keeps the default state, and so does a quoted reply to it.
    EXPECT_EQ(copy->SignatureState, TSignatureState::ssVerified);
    EXPECT_EQ(TDispatchStore::CreateQuoted("me", true, *copy)->SignatureState, TSignatureState::ssVerified);

    // ToLetter carries sender, signature, body and recipients back into a letter.
    auto back = copy->ToLetter();
    EXPECT_EQ(back->Sender, "alice");
    EXPECT_EQ(back->Signature, "sig");
    EXPECT_EQ(back->Body->RTF, letter->Body->RTF);
    EXPECT_EQ(back->Recipients->Join(","), "bob,carol");
}

// Every version of the store's own part; the dispatch and index parts are of version 1.
TEST_F(DispatchTest, StoreVersions) {
    TRichMessage body("b");
    auto list = NewAttachmentList();
    list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>("/f", 1, "f")));
    // Versions 0 to 5 of the store's part: 1 adds body and times, 2 the signature, 3 the state, 4
    // the attachment list, 5 its key.
    for (int32_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(version);
        const std::string bytes = rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TDispatchStore::StaticClass().Id);
            WriteDispatchPart(s, 1);
            s.WriteVersion(1);
            s.WriteString("text");
            s.WriteBoolean(true);
            s.WriteDispatchType(TDispatchType::dtReceived);
            s.WriteInteger(1);
            s.WriteInteger(2);
            s.WriteVersion(version);
            if (version >= 1) {
                s.WriteObject(&body);
                s.WriteDouble(1.5);
                s.WriteDouble(2.5);
            }
            if (version >= 2) s.WriteString("sig");
            if (version >= 3) s.WriteSignatureState(TSignatureState::ssVerified);
            if (version >= 4) s.WriteObject(list.get());
            if (version >= 5) s.WriteString("ak");
        });
        auto st = rt::ReadBack<TDispatchStore>(bytes);
        EXPECT_EQ(st->Text, "text");
        EXPECT_EQ(st->DispatchType, TDispatchType::dtReceived);
        EXPECT_EQ(st->Body != nullptr, version >= 1);
        EXPECT_EQ(st->SentTime, version >= 1 ? 1.5 : 0);
        EXPECT_EQ(st->StoredTime, version >= 1 ? 2.5 : 0);
        EXPECT_EQ(st->Signature, version >= 2 ? "sig" : "");
        // Only a stream that says "verified" reads so.
        EXPECT_EQ(st->SignatureState,
                  version >= 3 ? TSignatureState::ssVerified : TSignatureState::ssNotAFriend);
        // Even a version with no list in the stream gives an owning, empty list.
        ASSERT_TRUE(st->Attachments);
        EXPECT_TRUE(st->Attachments->IsOwner());
        EXPECT_EQ(st->Attachments->Count(), version >= 4 ? 1 : 0);
        EXPECT_EQ(st->AttachmentsKey, version >= 5 ? "ak" : "");
    }
    // Index and dispatch parts of version 0: the defaults, and the store's part still follows.
    auto st = rt::ReadBack<TDispatchStore>(rt::Build([&](TWispStreamer& s) {
        s.WriteLongWord(TDispatchStore::StaticClass().Id);
        WriteDispatchPart(s, 0);
        s.WriteVersion(0);
        s.WriteVersion(2);
        s.WriteObject(&body);
        s.WriteDouble(1.5);
        s.WriteDouble(2.5);
        s.WriteString("sig");
    }));
    EXPECT_FALSE(st->Recipients);
    EXPECT_EQ(st->DispatchType, TDispatchType::dtUnclassified);
    EXPECT_EQ(st->Offset, -1);
    EXPECT_EQ(st->Size, -1);
    EXPECT_EQ(st->Signature, "sig");
    // A version-2 store part has no state, so it reads as ssNotAFriend.
    EXPECT_EQ(st->SignatureState, TSignatureState::ssNotAFriend);
}

// A newer client's dispatch type or signature state is read as it is, so one such
// entry never makes the message index unreadable; the readers treat it as "other".
TEST_F(DispatchTest, UnknownEnumerationValuesAreRead) {
    // The process id keeps parallel runs from sharing a file.
    const fs::path file = fs::temp_directory_path() / ("tq_idx_" + std::to_string(::getpid()) + ".idx");
    TLinkedList index(&TDispatchIdx::StaticClass(), coOwner);
    // 0 is a known type; 9 and 255 stand for values a newer client might write.
    for (const uint8_t type : {uint8_t{0}, uint8_t{9}, uint8_t{255}}) {
        auto entry = std::make_unique<TDispatchIdx>("alice", "t", nullptr);
        entry->DispatchType = static_cast<TDispatchType>(type);
        index.Add(std::unique_ptr<TObject>(std::move(entry)));
    }
    // The list is saved to a file under the key "key" and loaded back with the same key.
    TWispStreamer::SaveDataFile(file.string(), &index, "key");
    auto back = TWispStreamer::LoadDataFile<TLinkedList>(file.string(), "key");
    fs::remove(file);
    ASSERT_EQ(back->Count(), 3);
    EXPECT_EQ(static_cast<TDispatchIdx*>(back->GetItem(1))->DispatchType, static_cast<TDispatchType>(9));
    EXPECT_EQ(static_cast<TDispatchIdx*>(back->GetItem(2))->DispatchType, static_cast<TDispatchType>(255));

    auto store = FullStore();
    store->DispatchType = static_cast<TDispatchType>(9);
    store->SignatureState = static_cast<TSignatureState>(7);
    store->SentTime = 100;
    store->StoredTime = 200;
    const std::string bytes = rt::Streamed(store.get());
    auto read = rt::ReadBack<TDispatchStore>(bytes);
    EXPECT_EQ(read->SignatureState, static_cast<TSignatureState>(7));
    // An unknown state streams back unchanged.
    EXPECT_EQ(rt::Streamed(read.get()), bytes);
    // Not a received letter, so its index entry is dated when it was sent.
    EXPECT_EQ(TDispatchIdx::CreateFromStore(*read)->Sent, 100);
}

TEST_F(DispatchTest, StoreRefusesBadContent) {
    // Builds a store stream with a version-1 dispatch part, a version-0 index part, the given
    // store version, nil body, zero times and an empty signature, then appends tail.
    const auto storeWith = [&](const std::function<void(TWispStreamer&)>& tail, int32_t version) {
        return rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TDispatchStore::StaticClass().Id);
            WriteDispatchPart(s, 1);
            s.WriteVersion(0);
            s.WriteVersion(version);
            s.WriteObject(nullptr);
            s.WriteDouble(0);
            s.WriteDouble(0);
            s.WriteString("");
            tail(s);
        });
    };
    // An attachment list holding something else.
    EXPECT_THROW(rt::ReadBack<TDispatchStore>(storeWith(
                     [](TWispStreamer& s) {
                         s.WriteSignatureState(TSignatureState::ssNoSignature);
                         // A list without an item class, so it accepts a TFriendState, which is
                         // then refused on reading.
                         TLinkedList l(nullptr, coOwner);
                         l.Add(std::unique_ptr<TObject>(std::make_unique<TFriendState>("x", 1)));
                         s.WriteObject(&l);
                     },
                     4)),
                 EClassMismatch);
    // A body that is not rich text.
    EXPECT_THROW(rt::ReadBack<TLetter>(rt::Build([](TWispStreamer& s) {
                     s.WriteLongWord(TLetter::StaticClass().Id);
                     WriteDispatchPart(s, 1);
                     s.WriteVersion(1);
                     TAttachment a("/x", 1, "");
                     s.WriteObject(&a);
                 })),
                 EClassMismatch);
    // Recipients that are not a word list.
    EXPECT_THROW(rt::ReadBack<TDispatch>(rt::Build([](TWispStreamer& s) {
                     s.WriteLongWord(TDispatch::StaticClass().Id);
                     s.WriteVersion(1);
                     s.WriteString("a");
                     TRichMessage m("x");
                     s.WriteObject(&m);
                     s.WriteDouble(0);
                 })),
                 EClassMismatch);
}

TEST_F(DispatchTest, CompareByDateThenSender) {
    TDispatch a("alice", nullptr), b("bob", nullptr);
    a.Sent = b.Sent = 45000;
    // Same date, so the senders decide: "alice" before "bob".
    EXPECT_EQ(a.Compare(b), TCompareResult::Less);
    EXPECT_EQ(b.Compare(a), TCompareResult::Greater);
    EXPECT_EQ(a.Compare(a), TCompareResult::Equal);
    b.Sent = 44999;
    // An earlier date wins over the sender: b's 44999 makes a Greater.
    EXPECT_EQ(a.Compare(b), TCompareResult::Greater);
    // Dates that are not numbers still order one way.
    b.Sent = std::nan("");
    // With NaN, each direction must give a different answer, so a sort stays consistent.
    EXPECT_NE(a.Compare(b), b.Compare(a));
    EXPECT_EQ(b.Compare(b), TCompareResult::Equal);
    a.Sent = 0.0;
    b.Sent = -0.0;
    b.Sender = "alice";
    // 0.0 and -0.0 compare as equal dates.
    EXPECT_EQ(a.Compare(b), TCompareResult::Equal);
    // Comparing with an object of another class raises EInvalidCast.
    EXPECT_THROW(a.Compare(TAttachment("/x", 0, "")), EInvalidCast);
}

TEST_F(DispatchTest, AttachmentRecord) {
    const fs::path dir = fs::temp_directory_path() / ("tq_att_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "report.pdf").string();
    std::ofstream(file) << "12345678";
    // A size of -1 reads the size from the file, and an empty name takes the file's name.
    TAttachment a(file, -1, "");
    EXPECT_EQ(a.Name, "report.pdf");
    EXPECT_EQ(a.Size, 8);
    TAttachment b(file, 3, "shown");
    EXPECT_EQ(b.Name, "shown");
    EXPECT_EQ(b.Size, 3);
    EXPECT_EQ(a.Compare(b), TCompareResult::Equal);  // by path alone
    TAttachment big("/nowhere", int64_t(5) << 30, "big");
    // Sizes beyond the int32 range are cut to its maximum, 0x7FFFFFFF.
    EXPECT_EQ(big.Size, 0x7FFFFFFF);
    // Reading the size of a missing file raises.
    EXPECT_THROW(TAttachment((dir / "missing").string(), -1, ""), Exception);
    auto back = rt::ReadBack<TAttachment>(rt::Streamed(&a));
    EXPECT_EQ(back->Path, file);
    EXPECT_EQ(back->Size, 8);
    // A version-0 attachment reads no fields and keeps empty defaults.
    auto zero = rt::ReadBack<TAttachment>(rt::Build([](TWispStreamer& s) {
        s.WriteLongWord(TAttachment::StaticClass().Id);
        s.WriteVersion(0);
    }));
    EXPECT_EQ(zero->Name, "");
    EXPECT_EQ(zero->Path, "");
    EXPECT_EQ(zero->Size, 0);
    fs::remove_all(dir);

    struct Case {
        const char* in;
        const char* out;
    };
    // SafeFileName keeps only the last component after either slash, drops control characters and
    // trailing dots and spaces, and falls back to "attachment" when nothing usable is left.
    for (const Case c :
         {Case{"a.txt", "a.txt"}, Case{"/etc/passwd", "passwd"}, Case{"..\\..\\evil.exe", "evil.exe"},
          Case{"a\\b/c", "c"}, Case{"..", "attachment"}, Case{"", "attachment"}, Case{"x/", "attachment"},
          Case{"name. . ", "name"}, Case{"bad\x01\nname", "badname"}})
        EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
}

// ---- envelopes

TEST_F(DispatchTest, EnvelopeKinds) {
    auto letter = FullLetter();
    const TRequest request("alice", "bob", rtPresence, "", "", "", 1);
    auto store = FullStore();
    for (const TDispatch* d :
         {static_cast<const TDispatch*>(letter.get()), static_cast<const TDispatch*>(&request),
          static_cast<const TDispatch*>(store.get())}) {
        SCOPED_TRACE(d->ClassName());
        const std::string inner = rt::Streamed(d);

        // A clear envelope is a two-byte kind 0 followed by the compressed stream, whose "!HZL" id
        // sits at bytes 2 to 5.
        const auto clear = d->PackClear();
        ASSERT_GE(clear.size(), 10u);
        EXPECT_EQ(clear[0], 0);
        EXPECT_EQ(clear[1], 0);
        EXPECT_EQ(std::string(clear.begin() + 2, clear.begin() + 6), "!HZL");
        // Unpack with no key reads a clear envelope back into the same dispatch.
        EXPECT_EQ(rt::Streamed(TDispatch::Unpack(clear.data(), clear.size(), "", nullptr).get()), inner);

        // An empty passphrase gives the clear envelope, byte for byte.
        EXPECT_EQ(d->PackSymmetric(""), clear);

        const auto sym = d->PackSymmetric("passphrase");
        // Kind 2 marks a symmetric envelope, which has the same length as the clear one.
        EXPECT_EQ(sym[0], 2);
        EXPECT_EQ(sym[1], 0);
        EXPECT_EQ(sym.size(), clear.size());
        const auto symCopy = sym;
        EXPECT_EQ(rt::Streamed(TDispatch::Unpack(sym.data(), sym.size(), "passphrase", nullptr).get()),
                  inner);
        EXPECT_EQ(sym, symCopy);  // the caller's bytes are left alone

        const auto pk = d->PackPK(*Key().Public);
        // Kind 1 marks a public-key envelope.
        EXPECT_EQ(pk[0], 1);
        EXPECT_EQ(pk[1], 0);
        // A private key given beside a string key: the kind decides.
        EXPECT_EQ(rt::Streamed(TDispatch::Unpack(pk.data(), pk.size(), "unused", Key().Private.get()).get()),
                  inner);
    }
}

TEST_F(DispatchTest, EnvelopeKindsRead) {
    auto letter = FullLetter();
    auto clear = letter->PackClear();
    clear[0] = 7;  // unknown kinds read as clear
    EXPECT_EQ(TDispatch::Unpack(clear.data(), clear.size(), "", nullptr)->Sender, "alice");

    const auto sym = letter->PackSymmetric("k");
    // A symmetric envelope needs the string key; a private key does not stand in for it.
    try {
        TDispatch::Unpack(sym.data(), sym.size(), "", Key().Private.get());
        FAIL();
    } catch (const EDispatchError& e) {
        EXPECT_STREQ(e.what(), "Symmetric Message, but no key");
    }
    const auto pk = letter->PackPK(*Key().Public);
    try {
        // A public-key envelope needs the private key; a string key does not stand in for it.
        TDispatch::Unpack(pk.data(), pk.size(), "k", nullptr);
        FAIL();
    } catch (const EDispatchError& e) {
        EXPECT_STREQ(e.what(), "PKE Message, but no key");
    }
    // The public key wins over a string key.
    TRequest r("a", "b", rtPresence, "", "", "", 0);
    EXPECT_EQ(r.PackPK(*Key().Public)[0], 1);
}

TEST_F(DispatchTest, MalformedEnvelopesRaiseCleanly) {
    auto letter = FullLetter();
    const auto sym = letter->PackSymmetric("right key");
    const uint8_t one = 0;
    // An empty envelope and a one-byte envelope are both too short for the two-byte kind.
    EXPECT_THROW(TDispatch::Unpack(nullptr, 0, "", nullptr), EDispatchError);
    EXPECT_THROW(TDispatch::Unpack(&one, 1, "", nullptr), EDispatchError);
    // Kind only, no payload.
    EXPECT_THROW(TDispatch::Unpack(sym.data(), 2, "right key", nullptr), Exception);
    // A wrong key deciphers to noise, which the compressed header refuses.
    EXPECT_THROW(TDispatch::Unpack(sym.data(), sym.size(), "wrong key", nullptr), Exception);
    // Every truncation of a clear envelope raises.
    const auto clear = letter->PackClear();
    // Every prefix from the bare kind up to one byte short must raise.
    for (size_t n = 2; n < clear.size(); ++n)
        EXPECT_THROW(TDispatch::Unpack(clear.data(), n, "", nullptr), Exception) << n;
    // A header announcing 4 GiB behind a short body: refused at the cap, nothing allocated.
    std::vector<uint8_t> bomb{0, 0, '!', 'H', 'Z', 'L', 0xFF, 0xFF, 0xFF, 0xFF};
    // The announced size sits in the header, padded with zeros to 40 bytes.
    bomb.resize(40, 0);
    EXPECT_THROW(TDispatch::Unpack(bomb.data(), bomb.size(), "", nullptr), Exception);
    // Within the default cap but above a caller's smaller one.
    EXPECT_THROW(TDispatch::Unpack(clear.data(), clear.size(), "", nullptr, 16), Exception);
    // A wrong private key for a public-key envelope.
    TKey other(512);
    const auto pk = letter->PackPK(*Key().Public);
    EXPECT_THROW(TDispatch::Unpack(pk.data(), pk.size(), "", other.Private.get()), Exception);
    // An envelope holding an object that is not a dispatch.
    TMemoryStream inner, packed;
    {
        TWispStreamer s(inner);
        TFriendState notADispatch("x", 1);
        s.WriteObject(&notADispatch);
    }
    inner.SetPosition(0);
    CompressStream(inner, packed);
    std::vector<uint8_t> env{0, 0};
    env.insert(env.end(), packed.Memory(), packed.Memory() + packed.Size());
    EXPECT_THROW(TDispatch::Unpack(env.data(), env.size(), "", nullptr), EClassMismatch);
}

// ---- signatures

TEST_F(DispatchTest, SignVerifyAlter) {
    auto r = Words({"bob"});
    TRichMessage body("{\\rtf1 Dear Bob,\\par see you\\'e9 soon}");
    TDispatchStore store("alice", &body, r.get());
    // Sign fills Signature using the private key.
    store.Sign(*Key().Private);
    EXPECT_FALSE(store.Signature.empty());
    EXPECT_TRUE(store.VerifySignature(Key().Public.get()));
    // A friend record holding alice's public key, against which the signature is checked.
    const auto friendOf = TFriend::CreateWith("alice", Key().Public.get(), "", "", "", "");
    EXPECT_EQ(store.CheckSignature(friendOf.get()), TSignatureState::ssVerified);

    // The signature travels in the letter and survives an envelope.
    auto letter = store.ToLetter();
    const auto env = letter->PackSymmetric("k");
    auto got = TDispatch::Unpack(env.data(), env.size(), "k", nullptr);
    auto* received = dynamic_cast<TLetter*>(got.get());
    ASSERT_TRUE(received);
    auto copy = TDispatchStore::CreateCopy(*received);
    EXPECT_EQ(copy->CheckSignature(friendOf.get()), TSignatureState::ssVerified);

    // Covers the body's plain text only, not the sender or the dates.
    copy->Sender = "mallory";
    copy->SentTime = 1;
    EXPECT_TRUE(copy->VerifySignature(Key().Public.get()));
    // The same plain text under other markup still verifies; other text does not.
    copy->Body->RTF = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Dear Bob,\\par see you\\'e9 soon}";
    EXPECT_TRUE(copy->VerifySignature(Key().Public.get()));
    copy->Body->RTF = "{\\rtf1 Dear Bob,\\par see you\\'e9 later}";
    EXPECT_FALSE(copy->VerifySignature(Key().Public.get()));
    // With the text changed the check fails, and the friend's verdict is ssBadSignature.
    EXPECT_EQ(copy->CheckSignature(friendOf.get()), TSignatureState::ssBadSignature);

    // A damaged or foreign signature, a nil key, another key: false, never an exception.
    TDispatchStore s2("alice", &body, r.get());
    s2.Sign(*Key().Private);
    TKey other(512);
    EXPECT_FALSE(s2.VerifySignature(other.Public.get()));
    EXPECT_FALSE(s2.VerifySignature(nullptr));
    // Garbage, raw bytes, a signature with a character added and one with its first character
    // dropped: none may verify.
    for (const std::string& bad : {std::string("garbage!"), std::string("\xFF\x00\x01", 3),
                                   s2.Signature + "x", s2.Signature.substr(1)}) {
        s2.Signature = bad;
        EXPECT_FALSE(s2.VerifySignature(Key().Public.get()));
    }
    s2.Signature.clear();
    EXPECT_FALSE(s2.VerifySignature(Key().Public.get()));
}

// The receiver's verdict, in its order: whether the sender is a friend, then whether
// there is a signature, then whether the friend's stored key verifies it.
TEST_F(DispatchTest, SignatureStateOfAReceivedLetter) {
    TRichMessage body("{\\rtf1 Dear Bob}");
    TDispatchStore signedStore("alice", &body, nullptr);
    signedStore.Sign(*Key().Private);
    TDispatchStore unsignedStore("alice", &body, nullptr);
    TDispatchStore forged("alice", &body, nullptr);
    forged.Signature = "forged";
    const auto withKey = TFriend::CreateWith("alice", Key().Public.get(), "", "", "", "");
    const auto withoutKey = TFriend::CreateWith("alice", nullptr, "", "", "", "");
    struct Case {
        const char* what;
        TDispatchStore& store;
        const TFriend* sender;
        TSignatureState expected;
    };
    const Case cases[] = {
        {"signed, not a friend", signedStore, nullptr, TSignatureState::ssNotAFriend},
        {"unsigned, not a friend", unsignedStore, nullptr, TSignatureState::ssNotAFriend},
        {"signed by the friend", signedStore, withKey.get(), TSignatureState::ssVerified},
        {"forged", forged, withKey.get(), TSignatureState::ssBadSignature},
        {"signed, friend without a key", signedStore, withoutKey.get(), TSignatureState::ssBadSignature},
        {"unsigned, friend", unsignedStore, withKey.get(), TSignatureState::ssNoSignature},
        {"unsigned, friend without a key", unsignedStore, withoutKey.get(), TSignatureState::ssNoSignature},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.store.CheckSignature(c.sender), c.expected) << c.what;
        // CheckSignature also stores its verdict in SignatureState.
        EXPECT_EQ(c.store.SignatureState, c.expected) << c.what;
    }
}

TEST_F(DispatchTest, EmptyBodyCanBeSigned) {
    // An empty RTF string and an empty RTF group can both be signed and verified.
    for (const char* rtf : {"", "{\\rtf1 }"}) {
        TRichMessage body(rtf);
        TDispatchStore s("a", &body, nullptr);
        s.Sign(*Key().Private);
        EXPECT_TRUE(s.VerifySignature(Key().Public.get())) << rtf;
    }
    // A store with no body at all can be signed and verified as well.
    TDispatchStore none("a", nullptr, nullptr);
    none.Sign(*Key().Private);
    EXPECT_TRUE(none.VerifySignature(Key().Public.get()));
}

// ---- attachment archives

class AttachmentArchiveTest : public DispatchTest {
protected:
    void SetUp() override {
        // Each test gets its own folder, named by process id and test name, removed and made anew
        // so that nothing is left from an earlier run.
        root_ = fs::temp_directory_path() / ("tq_archive_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* d : {"src/one", "src/two", "transmit", "temp", "work", "attachments"})
            fs::create_directories(root_ / d);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Folders are passed with a trailing slash, and the error texts below expect that form.
    std::string Dir(const char* name) const { return (root_ / name).string() + "/"; }
    std::string Write(const std::string& rel, const std::string& content) const {
        const fs::path p = root_ / rel;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    static std::string Read(const std::string& file) {
        const auto b = ReadFileToBuffer(file);
        return std::string(b.begin(), b.end());
    }
    // Deciphers into a temporary file, reads it, and removes the file again.
    std::string Deciphered(const std::string& file, const std::string& key) const {
        const std::string out = (root_ / "plain.out").string();
        DecryptFile(file, out, key);
        std::string s = Read(out);
        fs::remove(out);
        return s;
    }
    static size_t Entries(const std::string& folder) {
        // Counts the entries directly inside a folder.
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    // An archive built from raw tar bytes, as another client could send it.
    std::string ArchiveOf(const std::string& tarBytes, const std::string& key) const {
        const std::string tar = Write("raw.tar", tarBytes);
        const std::string lzh = (root_ / "raw.lzh").string();
        // Tar bytes, then compression, then encipherment: the same steps PackAttachments takes, as
        // the packing test below shows.
        CompressFile(tar, lzh);
        const std::string archive = (root_ / "transmit/raw.dat").string();
        EncryptFile(lzh, archive, key);
        fs::remove(tar);
        fs::remove(lzh);
        return archive;
    }
    // One tar header record.
    static std::string Header(const std::string& name, int64_t size, char type,
                              const std::string& link = "") {
        std::string h(512, '\0');
        // The name field takes at most 100 bytes; longer names are cut.
        name.copy(h.data(), std::min<size_t>(name.size(), 100));
        // Mode, owner and group ids as zero-padded octal.
        snprintf(h.data() + 100, 8, "%07o", 0644);
        snprintf(h.data() + 108, 8, "%07o", 0);
        snprintf(h.data() + 116, 8, "%07o", 0);
        // The size in 11 octal digits, then the modification time.
        snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        snprintf(h.data() + 136, 12, "%011o", 0);
        // The type flag: '0' for a file, '5' for a folder, '2' for a link.
        h[156] = type;
        link.copy(h.data() + 157, std::min<size_t>(link.size(), 100));
        memcpy(h.data() + 257, "ustar", 5);
        // While summing, the checksum field counts as eight spaces, as tar requires.
        memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        // Six octal digits and a NUL; the eighth byte keeps its space.
        snprintf(h.data() + 148, 8, "%06o", sum);
        return h;
    }
    static std::string Entry(const std::string& name, const std::string& data, char type = '0') {
        std::string e = Header(name, static_cast<int64_t>(data.size()), type) + data;
        // Pads to a whole 512-byte record: a 4-byte file becomes 512 + 512 = 1024 bytes.
        e.resize((e.size() + 511) / 512 * 512, '\0');
        return e;
    }

    fs::path root_;
};

TEST_F(AttachmentArchiveTest, SeveralFilesRoundTrip) {
    const std::string key = RandomString(16);
    std::string wav = "RIFF";
    wav.resize(3000, '\x11');
    // A 124-character name, longer than tar's 100-byte name field.
    const std::string longName = std::string(120, 'v') + ".wav";
    struct File {
        std::string path, content;
    };
    const std::vector<File> files{
        {Write("src/one/same.txt", "first copy"), "first copy"},
        {Write("src/two/same.txt", "second copy, longer"), "second copy, longer"},
        {Write("src/one/empty.bin", ""), ""},
        {Write("src/two/voice.wav", wav), wav},
        {Write("src/two/" + longName, "long"), "long"},
    };
    auto list = NewAttachmentList();
    for (const auto& f : files)
        list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(f.path, -1, "")));

    const std::string archive = PackAttachments(*list, Dir("transmit"), key, Dir("temp"));
    EXPECT_EQ(fs::path(archive).parent_path(), root_ / "transmit");
    EXPECT_EQ(Entries(Dir("temp")), 0u);  // no plain intermediate left
    // Nothing of the archive is readable without the key.
    EXPECT_EQ(Read(archive).find("first copy"), std::string::npos);

    // Unpacking gives an owning list in archive order, each copy in the attachments folder and
    // still enciphered with the key.
    auto got = UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
    EXPECT_EQ(Entries(Dir("work")), 0u);
    ASSERT_EQ(got->Count(), 5);
    EXPECT_TRUE(got->IsOwner());
    std::vector<std::string> copies;
    for (int32_t i = 0; i < got->Count(); ++i) {
        SCOPED_TRACE(i);
        auto* a = dynamic_cast<TAttachment*>(got->GetItem(i));
        ASSERT_TRUE(a);
        EXPECT_EQ(fs::path(a->Path).parent_path(), root_ / "attachments");
        const std::string base = fs::path(a->Path).filename().string();
        EXPECT_TRUE(base.starts_with("att") && base.ends_with(".dat") && base.size() >= 12) << base;
        EXPECT_EQ(a->Size, static_cast<int32_t>(files[i].content.size()));
        EXPECT_EQ(Deciphered(a->Path, key), files[i].content);
        copies.push_back(a->Path);
    }
    auto name = [&](int i) { return dynamic_cast<TAttachment*>(got->GetItem(i))->Name; };
    EXPECT_EQ(name(0), "same.txt");
    EXPECT_EQ(name(1), "same.txt");
    // Two attachments with the same name are kept in different files.
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(name(2), "empty.bin");
    EXPECT_EQ(name(3), "voice.wav");
    // A long name is shortened but keeps what makes it a voice letter.
    EXPECT_TRUE(name(4).ends_with(".wav")) << name(4);
    EXPECT_LE(name(4).size(), 100u);
    EXPECT_EQ(Entries(Dir("attachments")), 5u);
}

TEST_F(AttachmentArchiveTest, EmptyListAndMissingFile) {
    auto list = NewAttachmentList();
    // An empty list still makes an archive, which unpacks to nothing.
    const std::string archive = PackAttachments(*list, Dir("transmit"), "k", Dir("temp"));
    EXPECT_EQ(UnpackAttachments(archive, "k", Dir("work"), Dir("attachments"))->Count(), 0);

    list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(Write("src/one/a", "a"), -1, "")));
    list->Add(
        std::unique_ptr<TObject>(std::make_unique<TAttachment>((root_ / "src/gone").string(), 0, "gone")));
    // A missing file makes packing raise, leaving no intermediate and no second archive.
    EXPECT_THROW(PackAttachments(*list, Dir("transmit"), "k", Dir("temp")), Exception);
    EXPECT_EQ(Entries(Dir("temp")), 0u);
    EXPECT_EQ(Entries(Dir("transmit")), 1u);  // only the first archive
}

// EGiveUp, under Exception, is what the progress callbacks below raise to give packing up.
TQ_EXCEPTION(EGiveUp, Exception);

// An archive is the files' tar archive, compressed and enciphered, the same
// bytes whether its progress is watched or not; the progress comes block by
// block in each of the three steps. What it raises gives the packing up where
// it is, in any step, and leaves no file behind.
TEST_F(AttachmentArchiveTest, PackingGivesUpWhereItsProgressRaisesAndLeavesNoFile) {
    // 512 KiB of random bytes barely compress, so every step writes enough data for many progress
    // calls.
    std::string noise(512 * 1024, '\0');
    std::mt19937 random(5);
    for (char& c : noise)
        c = static_cast<char>(random());
    auto list = NewAttachmentList();
    for (const auto& [rel, content] :
         {std::pair<std::string, std::string>{"src/one/noise.bin", noise}, {"src/two/note.txt", "a note"}})
        list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(Write(rel, content), -1, "")));
    const std::string key = "0123456789abcdef";

    // The expected archive is built step by step by hand, for comparison with PackAttachments.
    const std::string tar = Dir("work") + "tar", lzh = Dir("work") + "lzh",
                      expected = Dir("work") + "archive";
    {
        TTarWriter writer(tar);
        for (const TObject* item : *list)
            writer.AddFile(static_cast<const TAttachment*>(item)->Path);
        writer.Finalize();
    }
    CompressFile(tar, lzh);
    EncryptFile(lzh, expected, key);

    // Each call by its step: the tar file alone, then the compressed one
    // beside it, then the archive being written.
    std::vector<std::string> steps;
    // Tells a call's step by the folders: anything in transmit means encipher, more than one file
    // in temp means compress, else tar.
    const auto step = [&] {
        steps.push_back(Entries(Dir("transmit")) > 0 ? "encipher"
                        : Entries(Dir("temp")) > 1   ? "compress"
                                                     : "tar");
    };
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched);
        const std::string archive = PackAttachments(*list, Dir("transmit"), key, Dir("temp"),
                                                    watched ? step : std::function<void()>());
        // Watching progress must not change a single byte of the archive.
        EXPECT_EQ(Read(archive), Read(expected));
        fs::remove(archive);
    }
    const std::pair<const char*, std::string> outputs[] = {
        {"tar", tar}, {"compress", lzh}, {"encipher", expected}};
    for (const auto& [name, output] : outputs) {
        SCOPED_TRACE(name);
        const auto first = std::find(steps.begin(), steps.end(), name) - steps.begin();
        const auto count = std::count(steps.begin(), steps.end(), name);
        // Each step calls back at least once per 64 KiB of its output.
        EXPECT_GE(static_cast<uintmax_t>(count), fs::file_size(output) / (64 * 1024));

        // Gives up halfway through a step's calls, so the step is caught in the middle of its
        // work.
        const auto stopAt = first + count / 2;
        std::ptrdiff_t calls = 0;
        EXPECT_THROW(PackAttachments(*list, Dir("transmit"), key, Dir("temp"),
                                     [&] {
                                         if (calls++ == stopAt) throw EGiveUp("given up");
                                     }),
                     EGiveUp);
        // No call follows the one that raised.
        EXPECT_EQ(calls, stopAt + 1);
        EXPECT_EQ(Entries(Dir("temp")) + Entries(Dir("transmit")), 0u);
    }
}

TEST_F(AttachmentArchiveTest, HostileEntriesStayInTheFolder) {
    const std::string key = "0123456789abcdef";
    // Names with parent steps, an absolute path, a backslash, a folder, a link, ".." and a control
    // character.
    std::string tar = Entry("../../escape.txt", "up") + Entry("/etc/abs.txt", "abs") + Entry("a\\b/c", "c") +
                      Entry("dir/", "", '5') + Header("link", 0, '2', "/etc/passwd") + Entry("..", "dots") +
                      Entry("ctl\x01name", "ctl");
    // Two zero records end the tar archive.
    tar += std::string(1024, '\0');
    auto got = UnpackAttachments(ArchiveOf(tar, key), key, Dir("work"), Dir("attachments"));
    std::vector<std::string> names;
    for (int32_t i = 0; i < got->Count(); ++i) {
        auto* a = dynamic_cast<TAttachment*>(got->GetItem(i));
        names.push_back(a->Name);
        EXPECT_EQ(fs::path(a->Path).parent_path(), root_ / "attachments");
    }
    // The folder and link entries are skipped, ".." becomes "attachment", and every other name
    // keeps its last component only.
    EXPECT_EQ(names, (std::vector<std::string>{"escape.txt", "abs.txt", "c", "attachment", "ctlname"}));
    EXPECT_EQ(Deciphered(dynamic_cast<TAttachment*>(got->GetFirst())->Path, key), "up");
    EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
    // No file was written outside the attachments folder.
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.txt"));
    EXPECT_EQ(Entries(Dir("work")), 0u);
    EXPECT_EQ(Entries(Dir("attachments")), names.size());
}

TEST_F(AttachmentArchiveTest, MalformedArchivesRaiseAndLeaveNothing) {
    const std::string key = "0123456789abcdef";
    const std::string good = Entry("a.txt", "aaaa") + Entry("b.txt", "bbbb");
    struct Case {
        const char* what;
        std::function<std::string()> archive;
        std::string key;
        TAttachmentLimits limits;
    };
    const std::vector<Case> cases{
        {"not an archive", [&] { return Write("transmit/junk.dat", std::string(300, 'j')); }, key, {}},
        {"empty file", [&] { return Write("transmit/empty.dat", ""); }, key, {}},
        {"wrong key", [&] { return ArchiveOf(good, key); }, "another key!!!!!", {}},
        {"data past the end",
         [&] { return ArchiveOf(Header("big", 100000, '0') + std::string(512, 'x'), key); },
         key,
         {}},
        {"over the size cap", [&] { return ArchiveOf(good, key); }, key, {100, 10000}},
        {"too many entries", [&] { return ArchiveOf(good, key); }, key, {1 << 20, 1}},
        {"missing file", [&] { return (root_ / "transmit/none.dat").string(); }, key, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = c.archive();
        try {
            UnpackAttachments(archive, c.key, Dir("work"), Dir("attachments"), c.limits);
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            ADD_FAILURE() << "taken for a local write failure: " << e.what();
        } catch (const Exception&) {
        }
        // Neither folder may keep anything after a failure.
        EXPECT_EQ(Entries(Dir("work")), 0u);
        EXPECT_EQ(Entries(Dir("attachments")), 0u);
    }
}

// What a write here raises is this machine's failure, with the text of the
// system's account; what the data raises stays as it is.
TEST(WriteLocally, TellsAFailureOfThisMachineFromAFaultOfTheData) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string local;  // empty: not this machine's
    };
    const Case cases[] = {
        {"a system call", [] { throw EOSError(ENOSPC, "Cannot create x"); },
         "Cannot write \"t\". No space left on device"},
        {"a stream's write", [] { throw EWriteError("Cannot write \"f\". Disk quota exceeded"); },
         "Cannot write \"f\". Disk quota exceeded"},
        {"an expander's output",
         [] {
             throw ELzrw1WriteError("Lzrw1 : Error writing to output file : f",
                                    "Cannot write \"f\". File too large");
         },
         "Cannot write \"f\". File too large"},
        {"a decipherer's output",
         [] {
             throw ECryptWriteError("Unable to open output file",
                                    "Cannot create file \"f\". No space left on device");
         },
         "Cannot create file \"f\". No space left on device"},
        {"damaged compressed data",
         [] { throw ELzrw1Exception("Lzrw1 (LZH decompression) : the compressed data ends early !"); }, ""},
        {"a wrong key", [] { throw ECryptError("Missing input file"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WriteLocally("t", c.raise);
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            EXPECT_EQ(e.what(), c.local);
        } catch (const std::exception& e) {
            // Errors of the data pass through unchanged.
            EXPECT_EQ(c.local, "") << e.what();
        }
    }
}

// A folder that cannot take the files is this machine's fault, not the
// archive's: the failure says so by its type and names the folder.
TEST_F(AttachmentArchiveTest, AFolderReplacedByAFileRaisesAWriteErrorNamingIt) {
    const std::string key = "0123456789abcdef";
    const std::string archive = ArchiveOf(Entry("a.txt", "aaaa"), key);
    for (const char* folder : {"attachments", "work"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(root_ / folder);
        // A file stands where the folder should be.
        Write(folder, "in the way");
        try {
            UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write \"" + Dir(folder) + "\". Not a directory");
        }
        fs::remove(root_ / folder);
        fs::create_directories(root_ / folder);
        EXPECT_EQ(Entries(Dir("work")), 0u);
        EXPECT_EQ(Entries(Dir("attachments")), 0u);
    }
    // Left as it was, for another try.
    EXPECT_EQ(UnpackAttachments(archive, key, Dir("work"), Dir("attachments"))->Count(), 1);
}

TEST_F(AttachmentArchiveTest, AFullDiskRaisesAWriteErrorNamingTheFileAndItsReason) {
    const std::string key = "0123456789abcdef";
    // What found no room: the attachments' folder, told before a copy is
    // written, or an intermediate of the work folder.
    struct Case {
        const char* folder;
        const char* prefix;
        const char* extension;
    };
    for (const Case& c : {Case{"attachments", "", ""}, Case{"work", "tmp", ".tmp"}}) {
        SCOPED_TRACE(c.folder);
        testsupport::SmallDisk disk(Dir(c.folder), 64 << 10);
        TQ_REQUIRE_SMALL_DISK(disk);
        disk.Fill();
        const std::string archive = ArchiveOf(Entry("a.txt", "aaaa") + Entry("b.txt", "bbbb"), key);
        try {
            UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Cannot write \"" + Dir(c.folder) + c.prefix)) << text;
            EXPECT_TRUE(text.ends_with(c.extension + std::string("\". No space left on device"))) << text;
        }
        // The filler only.
        EXPECT_EQ(Entries(Dir("work")) + Entries(Dir("attachments")), 1u);
        // Once there is room, the same archive unpacks.
        disk.Free();
        EXPECT_EQ(UnpackAttachments(archive, key, Dir("work"), Dir("attachments"))->Count(), 2);
        // Clears the copies before the next case.
        EmptyDirectory(Dir("attachments"));
    }
    {
        SCOPED_TRACE("a work folder too small for the expanded archive");
        testsupport::SmallDisk disk(Dir("work"), 64 << 10);
        TQ_REQUIRE_SMALL_DISK(disk);
        // Compresses to far less than it expands to.
        const std::string archive = ArchiveOf(Entry("big.txt", std::string(100000, 'a')), key);
        try {
            UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            // Room there is, but too little: how much is said.
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Cannot write \"" + Dir("work") + "\". Not enough room (needed: ") &&
                        text.find(" KB, free: ") != std::string::npos && text.ends_with(" KB)"))
                << text;
        }
        EXPECT_EQ(Entries(Dir("work")), 0u);
    }
}

// What an archive says it expands to is held to what its compressed body can
// expand to before it is held to the room here: up to that bound a disk too
// small is this machine's shortage, beyond it the archive is bad, however
// little room there is.
TEST_F(AttachmentArchiveTest, AnAnnouncedSizeBeyondWhatTheBodyCanExpandToIsABadArchive) {
    const std::string key = "0123456789abcdef";
    testsupport::SmallDisk disk(Dir("work"), 64 << 10);
    TQ_REQUIRE_SMALL_DISK(disk);
    struct Case {
        const char* id;
        TCompressMode method;
        size_t body;
        uint64_t announced;
    };
    std::vector<Case> cases;
    // For each method, announces exactly the bound and then one byte more.
    for (const auto& [id, method] :
         {std::pair{"!HZL", TCompressMode::Good}, std::pair{"WRZL", TCompressMode::Fast}})
        for (const uint64_t more : {0, 1})
            cases.push_back({id, method, 4096, MaxExpandedSize(method, 4096) + more});
    // 64 bytes announcing 4 GiB.
    cases.push_back({"!HZL", TCompressMode::Good, 56, 0xFFFFFFFF});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " announcing " + std::to_string(c.announced));
        // The compressed header is the four-byte id and a four-byte size, followed by a body of
        // zeros.
        std::string lzh = c.id + std::string(4, '\0') + std::string(c.body, '\0');
        // The announced size goes little-endian right after the id.
        plat::PutLE(reinterpret_cast<uint8_t*>(lzh.data()) + 4, static_cast<uint32_t>(c.announced));
        const std::string archive = Write("transmit/raw.dat", EncryptString(lzh, key));
        // Up to MaxExpandedSize the size is believable and only the lack of room here may fail;
        // beyond it the archive itself is refused.
        const bool believable = c.announced <= MaxExpandedSize(c.method, c.body);
        try {
            UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            EXPECT_TRUE(believable) << "taken for a shortage here: " << e.what();
            EXPECT_TRUE(std::string(e.what()).find("Not enough room") != std::string::npos) << e.what();
        } catch (const Exception& e) {
            EXPECT_FALSE(believable) << e.what();
            EXPECT_EQ(std::string(e.what()), "The attachment archive announces " +
                                                 std::to_string(c.announced) + " bytes, more than its " +
                                                 std::to_string(c.body) + " bytes can expand to");
        }
        EXPECT_EQ(Entries(Dir("work")) + Entries(Dir("attachments")), 0u);
    }
}

// A write that fails while the archive is expanded (here a limit on the size
// of files, as a quota sets one) is this machine's failure too, naming the file
// and the system's reason; the archive is left as it was and unpacks once the
// cause is gone.
TEST_F(AttachmentArchiveTest, AWriteFailureWhileExpandingIsAWriteError) {
    const std::string key = "0123456789abcdef";
    // Compresses to far less than the limit, expands to far more.
    const std::string archive = ArchiveOf(Entry("big.txt", std::string(200000, 'a')), key);
    {
        // Files larger than 64 KiB cannot be written while the limit is in scope.
        testsupport::FileSizeLimit limit(64 << 10);
        try {
            UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
            ADD_FAILURE() << "no error";
        } catch (const EAttachmentWriteError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Cannot write \"" + Dir("work") + "tmp")) << text;
            EXPECT_TRUE(text.ends_with(".tmp\". File too large")) << text;
        }
    }
    EXPECT_EQ(Entries(Dir("work")) + Entries(Dir("attachments")), 0u);
    auto unpacked = UnpackAttachments(archive, key, Dir("work"), Dir("attachments"));
    ASSERT_EQ(unpacked->Count(), 1);
    EXPECT_EQ(Deciphered(static_cast<TAttachment*>(unpacked->GetFirst())->Path, key),
              std::string(200000, 'a'));
}

// Another client's header with a wrong checksum is read all the same, and an
// archive may end in a part of a record.
TEST_F(AttachmentArchiveTest, ForgivingTarReading) {
    const std::string key = "0123456789abcdef";
    std::string tar = Entry("a.txt", "aaaa") + Entry("b.txt", "bbbb");
    // Offset 1024 + 148 is the checksum field of the second header, after the first entry's header
    // and its one padded data record.
    tar[1024 + 148] = '7';
    // 300 zero bytes, less than a whole record, end the archive.
    tar += std::string(300, '\0');
    auto got = UnpackAttachments(ArchiveOf(tar, key), key, Dir("work"), Dir("attachments"));
    ASSERT_EQ(got->Count(), 2);
    EXPECT_EQ(Deciphered(dynamic_cast<TAttachment*>(got->GetItem(1))->Path, key), "bbbb");
}

// ---- the envelope kind word

// Both envelope families start with the same 16-bit kind, little-endian.
TEST_F(DispatchTest, EnvelopeKindWordOfBothFamilies) {
    static_assert(sizeof(TEnvelopeKind) == 2);
    const TRequest request("alice", "bob", rtPresence, "", "", "", 1);
    struct Case {
        TEnvelopeKind kind;
        std::vector<uint8_t> dispatch;
        std::unique_ptr<TSecureCmd> command;
    };
    // For each kind, the dispatch envelope and a TSecureCmd with code 50 built in the same way.
    Case cases[] = {
        {TEnvelopeKind::ekClear, request.PackClear(), TSecureCmd::CreateClear(50)},
        {TEnvelopeKind::ekPublicKey, request.PackPK(*Key().Public), TSecureCmd::CreatePK(50, Key().Public.get())},
        {TEnvelopeKind::ekSymmetric, request.PackSymmetric("k"), TSecureCmd::CreateSymmetric(50, "id", "k")},
    };
    for (Case& c : cases) {
        const auto word = static_cast<uint16_t>(c.kind);
        // The first two bytes, read as a little-endian 16-bit value, are the kind's value in both
        // families.
        EXPECT_EQ(plat::GetLE<uint16_t>(c.dispatch.data()), word);
        EXPECT_EQ(plat::GetLE<uint16_t>(c.command->GetBuffer().data()), word);
    }
}

}  // namespace
