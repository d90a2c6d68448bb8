// Letters written in the message window travel between two clients through
// the loopback server on 127.0.0.1 and arrive as they were written.
#include <QTextCursor>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <thread>

#include "client/MessageMgr.h"
#include "client/TestClient.h"
#include "client/XMitMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/User.h"
#include "ui/common/RichEdit.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/UiTesting.h"
#include "ui/common/WavFile.h"
#include "ui/letters/LetterTesting.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/VoiceForms.h"

using namespace clienttest;

namespace {

// The real host of a client, without the pause after sending, with a sound
// card that records a fixed tone, and a desktop that only notes what it opens.
class TClientHost final : public TLetterHost {
public:
    using TLetterHost::TLetterHost;
    IUiPause& Pause() override { return pause_; }
    IVoiceDevice& Voice() override { return Sound; }
    // Reads the file at once and keeps its bytes, so a test compares what was opened by content,
    // not by path.
    void ShellOpen(const std::string& File) override { OpenedContent.push_back(storetest::ReadFile(File)); }

    lt::TFakeVoice Sound;
    std::vector<std::string> OpenedContent;

private:
    TNoPause pause_;
};

class LetterEndToEndTest : public TUiTest {
protected:
    // The order matters: the server runs before the clients log in, both are online before they
    // are made friends, and the hosts are built last, over engines whose stores are open.
    void SetUp() override {
        TUiTest::SetUp();
        server.Start();
        alice = Online("alice", 2);
        bob = Online("bob", 3);
        MakeFriends(*alice, *bob);
        for (TTestClient* c : {alice.get(), bob.get()}) OpenStores(*c);
        host = std::make_unique<TClientHost>(alice->Engine);
        bobHost = std::make_unique<TClientHost>(bob->Engine);
    }
    void TearDown() override {
        // The hosts refer to the clients' engines and are released here, ahead of the base class
        // teardown.
        host.reset();
        bobHost.reset();
        TUiTest::TearDown();
    }

    std::unique_ptr<TTestClient> Online(const std::string& id, int keyIndex) {
        return OnlineClient(server, id, keyIndex);
    }
    // A fatal assertion in a helper returns only from the helper, so SetUp carries on after a
    // failed friendship.
    void MakeFriends(TTestClient& a, TTestClient& b) { ASSERT_TRUE(clienttest::MakeFriends(server, a, b)); }
    // The stores the windows work with, holding what the client learnt.
    void OpenStores(TTestClient& c) {
        // The passphrase is set before its key is taken, so the friends list and the message store
        // are keyed alike.
        c.Engine.Options->Update([](TOptions& o) {
            o.Passphrase = "end-to-end";
            o.WarnOnFileSend = false;
        });
        const std::string key = c.Engine.Options->PassphraseKey();
        c.Engine.Friends->SetKey(key);
        c.Engine.Messages = TMessageMgr::Open(c.Folder.Text() + "messages.idx", c.Folder.Text() + "messages.dat",
                                              key, c.Engine.AttachDir);
    }
    // The newest entry, which is the copy the client just kept of its own letter; null when the
    // store is empty.
    std::unique_ptr<TDispatchStore> OwnCopy(TTestClient& c) {
        const auto entries = c.Engine.Messages->Entries();
        return entries.empty() ? nullptr : c.Engine.Messages->LoadMessage(*entries.back());
    }

    TLoopbackServer server{FastServerConfig()};
    std::unique_ptr<TTestClient> alice;
    std::unique_ptr<TTestClient> bob;
    std::unique_ptr<TClientHost> host;
    std::unique_ptr<TClientHost> bobHost;
};

// The plain content of each attachment of a received letter, by name.
std::map<std::string, std::string> PlainAttachments(const TLetter& Letter, const std::string& Scratch) {
    std::map<std::string, std::string> files;
    // A letter without attachments gives an empty map.
    if (!Letter.Attachments) return files;
    for (int32_t i = 0; i < Letter.Attachments->Count(); ++i) {
        const auto* a = static_cast<const TAttachment*>(Letter.Attachments->GetItem(i));
        // Every attachment is deciphered into the same Scratch file, read, and then overwritten by
        // the next.
        DecryptFile(a->Path, Scratch, Letter.AttachmentKey);
        files[a->Name] = storetest::ReadFile(Scratch);
    }
    return files;
}

// Three paragraphs (centred, left and right aligned) in a title format, a plain format and a
// marked one with italic, underline, strike-out and another colour, with braces and a tab in the
// text. A round trip that loses any of these fails the comparison.
TRtfDocument Formatted() {
    TRtfCharFormat title;
    title.FontName = "DejaVu Serif";
    title.FontSize = 32;
    title.Bold = true;
    title.Color = 0x00804020;
    TRtfCharFormat plain;
    plain.FontName = "DejaVu Sans";
    plain.FontSize = 20;
    TRtfCharFormat marked = plain;
    marked.Italic = marked.Underline = marked.StrikeOut = true;
    marked.Color = 0x000000FF;
    TRtfDocument doc;
    doc.Paragraphs.front().Alignment = TRtfAlignment::Center;
    doc.AppendText("Caf\xC3\xA9 {menu}", title);
    doc.AddParagraph(TRtfAlignment::Left);
    doc.AppendText("Soup\tbread", plain);
    doc.AppendText(" \xE2\x80\x94 struck", marked);
    doc.AddParagraph(TRtfAlignment::Right);
    doc.AppendText("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", plain);
    return doc;
}

TEST_F(LetterEndToEndTest, AFormattedLetterArrivesAsItWasWritten) {
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *host, {"bob"});
    // The document is placed in the editor directly rather than typed.
    ShowDocument(Formatted(), *form->txtMessage->document());
    SetTextBackground(*form->txtMessage, QColor(0xFF, 0xF0, 0xE0));
    form->btnSend->click();
    FlushEvents();
    // The window is gone once the letter has been sent.
    EXPECT_EQ(FindWindow<TfrmMessage>("frmMessage"), nullptr);

    std::unique_ptr<TLetter> letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ASSERT_TRUE(letter->Body);
    // The whole document compares equal, formats and paragraph alignment included.
    EXPECT_EQ(letter->Body->Document(), Formatted());
    // QColor(0xFF, 0xF0, 0xE0) is stored with red in the low byte, as 0x00E0F0FF.
    EXPECT_EQ(letter->Body->Color, 0x00E0F0FF);
    // Signed by alice, and what bob shows is what alice kept.
    auto received = TDispatchStore::CreateCopy(*letter);
    // Checked with the key bob holds for alice.
    EXPECT_TRUE(received->VerifySignature(&bob->KeyOf("alice")));
    const auto own = OwnCopy(*alice);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Body->RTF, letter->Body->RTF);
    EXPECT_EQ(own->Text, received->Text);
    TRichEdit shown;
    ShowInRichEdit(*letter->Body, shown);
    // Shown in a rich edit and read back, the document still matches.
    EXPECT_EQ(DocumentOf(*shown.document()), Formatted());
}

TEST_F(LetterEndToEndTest, AttachmentsAndAVoiceLetterArriveIdentical) {
    std::string big;
    // 150000 bytes of changing values, so a lost or reordered chunk would show.
    for (int i = 0; i < 150000; ++i) big += static_cast<char>((i * 7919) >> 3);
    const std::string folder = alice->Folder.Text() + "outbox/";
    std::filesystem::create_directories(folder);
    const std::map<std::string, std::string> sent = {{"report.bin", big}, {"notes.txt", "a short note\r\n"}};
    std::vector<std::string> files;
    for (const auto& [name, content] : sent) {
        storetest::WriteFile(folder + name, content);
        files.push_back(folder + name);
    }
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *host, {"bob"}, files);
    ShowDocument(Formatted(), *form->txtMessage->document());
    form->btnSend->click();
    FlushEvents();

    // A longer wait than the default, for the large attachment.
    std::unique_ptr<TLetter> letter = bob->WaitLetterFrom("alice", 20s);
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->Document(), Formatted());
    EXPECT_EQ(PlainAttachments(*letter, bob->Folder.Text() + "scratch"), sent);
    // Bob opens them from his store: deciphered copies with the same bytes.
    auto received = TDispatchStore::CreateCopy(*letter);
    TDispatchIdx* entry = bob->Engine.Messages->AddMessage(*received);
    TfrmMessage* read = TfrmMessage::CreateRead(nullptr, *bobHost, *entry);
    std::vector<std::string> paths;
    for (const auto& e : read->Window().Attachments()) paths.push_back(e.Path);
    read->Window().OpenAttachments(paths);
    // Compared as multisets, since the order in which the files open is not checked.
    EXPECT_EQ(std::multiset<std::string>(bobHost->OpenedContent.begin(), bobHost->OpenedContent.end()),
              (std::multiset<std::string>{big, "a short note\r\n"}));
    read->close();
    // The one fetch expected was served, and the offer is gone.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (alice->Engine.XMit->PendingCount() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(alice->Engine.XMit->PendingCount(), 0);

    // A voice letter: recorded, sent, and played on the other side.
    TfrmRecord* recorder = ShowVoiceRecorderTo(nullptr, *host, "bob");
    ASSERT_NE(recorder, nullptr);
    recorder->Recorder().Start();
    recorder->Recorder().Stop();
    // Read before Send, so the bytes compared later are the ones that were recorded.
    const std::string recording = storetest::ReadFile(recorder->Recorder().RecordingFile());
    recorder->Recorder().Send();
    FlushEvents();
    EXPECT_EQ(FindWindow<TfrmRecord>("frmRecord"), nullptr);
    std::unique_ptr<TLetter> voice = bob->WaitLetterFrom("alice", 20s);
    ASSERT_TRUE(voice);
    auto stored = TDispatchStore::CreateCopy(*voice);
    EXPECT_TRUE(IsVoiceMessage(*stored));
    // A voice letter carries a single space as its text.
    EXPECT_EQ(stored->Text, " ");
    TDispatchIdx* voiceEntry = bob->Engine.Messages->AddMessage(*stored);
    TfrmVoiceMessage* player = TfrmVoiceMessage::CreateFor(nullptr, *bobHost, *voiceEntry);
    player->Voice().Play();
    ASSERT_EQ(bobHost->Sound.PlayedContent.size(), 1u);
    EXPECT_EQ(bobHost->Sound.PlayedContent[0], recording);
    // The fixed tone the fake device records comes to 4410 samples.
    EXPECT_EQ(ReadWav(std::span(reinterpret_cast<const uint8_t*>(recording.data()), recording.size())).Samples.size(),
              4410u);
    // Ends playback before the player is closed.
    bobHost->Sound.FinishPlaying();
    player->close();
    // Alice keeps her recording enciphered under a key of its own.
    const auto own = OwnCopy(*alice);
    ASSERT_TRUE(own && IsVoiceMessage(*own));
    const auto* copy = static_cast<const TAttachment*>(own->Attachments->GetFirst());
    // Deciphered with the key alice's copy keeps for its attachments.
    DecryptFile(copy->Path, alice->Folder.Text() + "check.wav", own->AttachmentsKey);
    EXPECT_EQ(storetest::ReadFile(alice->Folder.Text() + "check.wav"), recording);
}

}  // namespace
