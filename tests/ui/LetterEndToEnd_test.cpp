// Letters written in the message window travel between two clients through
// the loopback server on 127.0.0.1 and arrive as they were written.
#include <QTextCursor>
#include <QToolButton>
#include <filesystem>

#include "LetterTesting.h"
#include "UiTesting.h"
#include "client/MessageMgr.h"
#include "client/TestClient.h"
#include "crypto/Keys.h"
#include "messaging/User.h"
#include "ui/MessageForm.h"
#include "ui/RichEdit.h"
#include "ui/RichTextQt.h"

using namespace clienttest;

namespace {

// The real host of a client, without the pause after sending.
class TClientHost final : public TLetterHost {
public:
    using TLetterHost::TLetterHost;
    // Sending from the form goes straight on instead of waiting.
    IUiPause& Pause() override { return pause_; }

private:
    lt::TNoPause pause_;
};

class LetterEndToEndTest : public TUiTest {
protected:
    // The order matters. The server must listen before the clients connect. The friendship must be
    // done before OpenStores, so each client's Friends already holds the other's key. The host is
    // built on alice's engine, so the form sends as alice.
    void SetUp() override {
        TUiTest::SetUp();
        server.Start();
        alice = Online("alice", 2);
        bob = Online("bob", 3);
        MakeFriends(*alice, *bob);
        for (TTestClient* c : {alice.get(), bob.get()}) OpenStores(*c);
        host = std::make_unique<TClientHost>(alice->Engine);
    }
    // The host is dropped before the base class tears down what it was built on.
    void TearDown() override {
        host.reset();
        TUiTest::TearDown();
    }

    // EXPECT is used here rather than ASSERT because gtest's ASSERT macros only work in functions
    // that return void.
    std::unique_ptr<TTestClient> Online(const std::string& id, int keyIndex) {
        auto c = std::make_unique<TTestClient>(id, server, keyIndex);
        c->Connect();
        EXPECT_EQ(c->CreateAccount(), 0);
        EXPECT_TRUE(c->LogIn());
        return c;
    }
    // Returns only once both sides have seen the acceptance, so neither client is still waiting
    // for a friendship notice.
    void MakeFriends(TTestClient& a, TTestClient& b) {
        a.Router().RequestFriendship(b.ID, "Hello");
        ASSERT_TRUE(b.WaitRequest(rtFriendshipRequest, a.ID));
        b.Router().ReplyFriendship(a.ID, frAccept);
        ASSERT_TRUE(a.WaitRequest(rtFriendshipAccepted, b.ID));
        ASSERT_TRUE(b.WaitRequest(rtFriendshipAccepted, a.ID));
    }
    // The stores the windows work with, holding what the client learnt.
    void OpenStores(TTestClient& c) {
        c.Engine.Options->Update([](TOptions& o) {
            o.Passphrase = "end-to-end";
            o.WarnOnFileSend = false;
        });
        // Both stores are opened under the key made from the passphrase just set.
        const std::string key = c.Engine.Options->PassphraseKey();
        c.Engine.Friends = std::make_unique<TFriendMgr>(c.Folder.Text() + "friends.dat", key);
        for (const auto& [id, part] : c.Friends)
            c.Engine.Friends->AddFriend(TFriend::CreateWith(id, part.get(), id, "", "", ""));
        c.Engine.Messages = TMessageMgr::Open(c.Folder.Text() + "messages.idx", c.Folder.Text() + "messages.dat",
                                              key, c.Engine.AttachDir);
    }
    // The newest entry of the client's own message store, which is the letter just sent. Returns
    // null when the store is empty.
    std::unique_ptr<TDispatchStore> OwnCopy(TTestClient& c) {
        const auto entries = c.Engine.Messages->Entries();
        return entries.empty() ? nullptr : c.Engine.Messages->LoadMessage(*entries.back());
    }

    TLoopbackServer server{FastServerConfig()};
    std::unique_ptr<TTestClient> alice;
    std::unique_ptr<TTestClient> bob;
    std::unique_ptr<TClientHost> host;
};

// Three paragraphs, aligned centre, left and right. The text holds braces, a tab and non-ASCII
// bytes, and uses three character formats, so a loss in any of them shows up. Each call builds a
// new document to compare against with ==.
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
    ShowDocument(Formatted(), *form->txtMessage->document());
    SetTextBackground(*form->txtMessage, QColor(0xFF, 0xF0, 0xE0));
    // The window is expected to close once the send has gone through, so FindWindow finds none.
    form->btnSend->click();
    FlushEvents();
    EXPECT_EQ(FindWindow<TfrmMessage>("frmMessage"), nullptr);

    std::unique_ptr<TLetter> letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ASSERT_TRUE(letter->Body);
    EXPECT_EQ(letter->Body->Document(), Formatted());
    // The expected colour holds the background's three bytes in reverse order: FF F0 E0 becomes
    // 0x00E0F0FF.
    EXPECT_EQ(letter->Body->Color, 0x00E0F0FF);
    // Signed by alice, and what bob shows is what alice kept.
    auto received = TDispatchStore::CreateCopy(*letter);
    // Verified against alice's key as bob learnt it during the friendship.
    EXPECT_TRUE(received->VerifySignature(bob->Friends.at("alice").get()));
    const auto own = OwnCopy(*alice);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Body->RTF, letter->Body->RTF);
    EXPECT_EQ(own->Text, received->Text);
    TRichEdit shown;
    // Loading into a rich edit and reading back must give the document alice wrote.
    ShowInRichEdit(*letter->Body, shown);
    EXPECT_EQ(DocumentOf(*shown.document()), Formatted());
}

}  // namespace
