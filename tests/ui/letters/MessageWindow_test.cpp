/*
 * Tests the message window's three jobs against a fake world of friends, keys, store and host
 * (lt::TLetterWorld): sending a new letter, showing a letter read, and opening or saving a read
 * letter's attachments. Sending tests drive TMessageWindow::PerformSend through TFakeView, which
 * records each busy-state step and whether the engine hold was active at that step. Expectations
 * are read back from the host's recorders (Sent, Offers, Withdrawn, Opened), from the store and
 * from the message service's error queue. Failures come from W.Host->Fail, and the program's end
 * from BeginProgramEnd at a chosen step. The last group builds real TfrmMessage forms and clicks
 * through them.
 */
#include "ui/letters/MessageWindow.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <random>
#include <set>

#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"
#include "ui/common/Dropper.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/RichEdit.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/UiTesting.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterTesting.h"
#include "ui/letters/MessageForm.h"

namespace fs = std::filesystem;

namespace {

// The window's side of sending, recorded, with whether the engine was held
// at each step. The program's end begins in the step EndsIn names ("begin",
// "work", "work 2" for the second work), as a signal would arrive there.
class TFakeView final : public ISendView {
public:
    // An empty text is turned into a single blank before the body is built, so a letter never goes
    // out with no text; AnEmptyTextIsSentAsOneBlank expects exactly " ".
    std::unique_ptr<TRichMessage> TakeBody() override {
        if (Text.PlainText().empty()) Text.AppendText(" ");
        return TRichMessage::CreateFromDocument(Text, 0x00FFFFFF);
    }
    // BeginSend raises busy and EndSend lowers it, so busy is 0 after a send exactly when every
    // begin had its end.
    void BeginSend(const std::string& Status, const std::string& Progress) override {
        Step("begin", "begin " + Status + " | " + Progress);
        ++busy;
    }
    void Progress(const std::string& Text) override { Step("progress", "progress " + Text); }
    // Each call gets the next number: the first step is named "work", the second "work 2", and so
    // on, which is what EndsIn matches against.
    void RunWork(const std::function<void()>& Work) override {
        ++works_;
        Step(works_ == 1 ? "work" : "work " + std::to_string(works_), "work");
        // A failing work records its number in GaveUp and is rethrown, so the window still sees
        // the failure just as it would from a real view.
        try {
            Work();
        } catch (...) {
            GaveUp.push_back(works_);
            throw;
        }
    }
    void EndSend(const std::string& Status) override {
        Step("end", "end " + Status);
        --busy;
    }

    TRtfDocument Text;
    std::vector<std::string> Events;
    std::vector<bool> Held;
    // Empty by default, so no step matches and the program's end is never begun.
    std::string EndsIn;
    // The works that raised, by their number (1 for the first).
    std::vector<int> GaveUp;
    int busy = 0;

private:
    int works_ = 0;
    // The event and the hold state are recorded before the end is begun, so the Held entry for the
    // matching step reflects the state on arriving there, not after the end starts.
    void Step(const std::string& Name, const std::string& Event) {
        Events.push_back(Event);
        Held.push_back(TEngineEventHold::Active());
        if (Name == EndsIn) BeginProgramEnd();
    }
};

// Keeps only the text of each queued error, which is what the tests compare.
std::vector<std::string> Texts(const std::vector<TErrorDescriptor>& Messages) {
    std::vector<std::string> texts;
    for (const auto& m : Messages) texts.push_back(m.Text);
    return texts;
}

class MessageWindowTest : public TUiTest {
protected:
    // The non-modal errors queued with the message service; modal boxes are checked separately
    // through Modal.
    std::vector<std::string> Errors() { return Texts(MessageService().Queue().Items()); }
    // The stored messages, read back from the store.
    std::vector<std::unique_ptr<TDispatchStore>> Stored() {
        std::vector<std::unique_ptr<TDispatchStore>> stored;
        // Each index entry is loaded back through the store, so checks see what was actually
        // saved, not the object the window held.
        for (TDispatchIdx* e : W.Engine->Messages->Entries()) stored.push_back(W.Engine->Messages->LoadMessage(*e));
        return stored;
    }
    // Builds a window in New mode and fills its recipients and attachments through InitNew, the
    // same path a new letter takes.
    std::unique_ptr<TMessageWindow> NewLetter(const std::vector<std::string>& To,
                                              const std::vector<std::string>& Files = {}) {
        auto window = std::make_unique<TMessageWindow>(*W.Host, TMessageMode::New);
        window->InitNew(To, Files);
        return window;
    }

    lt::TLetterWorld W;
    // A shared view for tests that send once; loops build a fresh TFakeView per case so recorded
    // events do not carry over.
    TFakeView View;
};

// ---- The sending steps

TEST_F(MessageWindowTest, NothingHappensWithoutRecipientsOrWithAttachmentsThroughAProxy) {
    const std::string file = W.WriteFile("a.txt", "A");
    struct {
        const char* name;
        std::vector<std::string> to;
        std::vector<std::string> files;
        bool socks;
        TMsg error;
    } const cases[] = {
        {"no recipients", {}, {}, false, TMsg::sNoRecipients},
        {"no recipients, proxy", {}, {file}, true, TMsg::sNoRecipients},
        {"attachments through a proxy", {"alice"}, {file}, true, TMsg::sNoAttachmentsViaProxy},
    };
    // Each case resets the error queue and sets the proxy option, so an error from one case cannot
    // satisfy the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageService().Reset();
        W.Engine->Options->Update([&](TOptions& o) { o.Network.UseSocks = c.socks; });
        // A fresh view per case: an empty Events list shows the refusal came before the busy state
        // began.
        TFakeView view;
        EXPECT_FALSE(NewLetter(c.to, c.files)->PerformSend(view));
        EXPECT_EQ(Errors(), std::vector<std::string>{std::string(MsgText(c.error))});
        EXPECT_TRUE(view.Events.empty());
        EXPECT_TRUE(W.Host->Sent.empty());
        EXPECT_EQ(W.Host->OwnCopies, 0);
    }
    // Without attachments a proxy is no obstacle.
    MessageService().Reset();
    // The last case left UseSocks on, so this send still runs with the proxy set and succeeds only
    // because there are no attachments.
    EXPECT_TRUE(NewLetter({"alice"})->PerformSend(View));
    EXPECT_EQ(W.Host->Sent.size(), 1u);
}

TEST_F(MessageWindowTest, TheFirewallWarningComesOnceAndIsSavedOff) {
    // With the warning option on, the first letter carrying attachments raises one modal box.
    W.Engine->Options->Update([](TOptions& o) { o.WarnOnFileSend = true; });
    const std::string file = W.WriteFile("a.txt", "A");
    ASSERT_TRUE(NewLetter({"alice"}, {file})->PerformSend(View));
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, MsgText(TMsg::sFirewallAttachments));
    EXPECT_EQ(Modal[0].Caption, "Send Attachments");
    EXPECT_EQ(Modal[0].Flags, 48u);
    // Reads the options file anew rather than the in-memory options, proving the warning was
    // switched off on disk.
    EXPECT_FALSE(TOptionsMgr(W.Engine->Options->FileName()).Values().WarnOnFileSend);
    TFakeView again;
    // A second letter with attachments to another friend raises no new box, so the modal count
    // stays at one.
    ASSERT_TRUE(NewLetter({"bob"}, {file})->PerformSend(again));
    EXPECT_EQ(Modal.size(), 1u);
}

TEST_F(MessageWindowTest, OnlyFriendsGetTheLetterAndTheStoredCopyNamesThem) {
    View.Text.AppendText("Hello friends");
    // carol is no friend and bob is named twice; the send goes to alice and bob once each.
    auto window = NewLetter({"carol", "bob", "alice", "bob"});
    ASSERT_TRUE(window->PerformSend(View));
    // One box for the stranger, then the friends in sorted order, each under
    // their own key.
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "carol is not your friend yet. You cannot send them a message.");
    EXPECT_EQ(Modal[0].Caption, "Problem sending message");
    EXPECT_EQ(Modal[0].Flags, 16u);
    ASSERT_EQ(W.Host->Sent.size(), 2u);
    EXPECT_EQ(W.Host->Sent[0].ID, "alice");
    EXPECT_EQ(W.Host->Sent[1].ID, "bob");
    EXPECT_EQ(W.Host->Sent[0].KeyModulus, lt::ModulusOf(*lt::TestKey().Public));
    const TLetter& letter = *W.Host->Sent[0].Letter;
    EXPECT_EQ(letter.Sender, "me");
    // The letter's recipient list already has the stranger and the duplicate removed and is in
    // sorted order.
    EXPECT_EQ(letter.Recipients->Join(","), "alice,bob");
    EXPECT_EQ(letter.Body->GetPlainText(), "Hello friends");
    EXPECT_TRUE(letter.TransferID.empty());
    // The window itself is left holding only the friends, so a later send would not warn about
    // carol again.
    EXPECT_EQ(window->Recipients(), (std::vector<std::string>{"alice", "bob"}));
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->Recipients->Join(","), "alice,bob");
    EXPECT_EQ(stored[0]->DispatchType, TDispatchType::dtSent);
    EXPECT_TRUE(stored[0]->Read);
    EXPECT_TRUE(Errors().empty());
    // The busy state opens with the status and progress texts, then reports saving before sending,
    // and closes with "Done".
    EXPECT_EQ(View.Events, (std::vector<std::string>{"begin Signing and Encrypting... | Signing and encrypting...",
                                                     "progress Saving...", "progress Sending...", "end Done"}));
    // Exactly one pause, of 500, is recorded for the whole send.
    EXPECT_EQ(W.Host->NoPause.Pauses, std::vector<uint32_t>{500});
}

// What reaches the program meanwhile (the engine's events, the status
// timer, the menus' commands, the end) waits from the busy state's start,
// whose first repaint already runs what is queued, to its end, whichever way
// the send goes.
TEST_F(MessageWindowTest, TheBusyStateHoldsTheEngineFromItsStartToItsEnd) {
    const std::string file = W.WriteFile("a.txt", "A");
    const struct {
        const char* name;
        std::vector<std::string> to;
        std::vector<std::string> files;
        std::set<std::string> fail;
        bool sent;
    } cases[] = {
        {"a letter", {"alice"}, {}, {}, true},
        {"with attachments", {"alice"}, {file}, {}, true},
        {"to no friend", {"carol"}, {}, {}, false},
        {"a step that fails", {"alice"}, {file}, {"sign"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own injected failures; an empty set lets every step succeed.
        W.Host->Fail = c.fail;
        std::vector<bool> heldWhileAsked;
        // Every modal question asked during the send records whether the hold was active at that
        // moment.
        MessageService().SetModalRunner([&](const TErrorDescriptor&) {
            heldWhileAsked.push_back(TEngineEventHold::Active());
            return mrOK;
        });
        TFakeView view;
        EXPECT_EQ(NewLetter(c.to, c.files)->PerformSend(view), c.sent);
        // Even a letter to no friend or one that fails enters the busy state, so the hold covers
        // its questions too.
        EXPECT_THAT(view.Events, ::testing::Contains(::testing::StartsWith("begin ")));
        EXPECT_EQ(view.Events.back(), "end Done");
        // Every recorded step, from begin to end, ran with the hold active.
        EXPECT_THAT(view.Held, ::testing::Each(true));
        EXPECT_THAT(heldWhileAsked, ::testing::Each(true));
        // After PerformSend returns the hold is released, whichever way the send went.
        EXPECT_FALSE(TEngineEventHold::Active());
        MessageService().Reset();
    }
}

// Once the program's end has begun (a signal, the end of the session), a
// letter with attachments stays in its window, not stored and not sent, its
// offer withdrawn: its recipients would fetch them from a program that has
// ended. The work behind the progress window (packing the attachments,
// enciphering the own copies) gives up rather than keep the end waiting for
// what it would throw away. One without attachments still goes.
TEST_F(MessageWindowTest, OnceTheProgramEndsALetterWithAttachmentsStaysInItsWindow) {
    const std::string file = W.WriteFile("a.txt", "A");
    const struct {
        const char* name;
        std::vector<std::string> files;
        const char* endsIn;
        bool offered;
        bool sent;
        std::vector<int> gaveUp;
        bool ownCopies = false;
    } cases[] = {
        {"the end begun as its busy state starts", {file}, "begin", false, false, {}},
        {"the end begun as its attachments' packing starts", {file}, "work", false, false, {1}},
        {"the end begun while its attachments are packed", {file}, "packing", false, false, {1}},
        {"the end begun while its own copies are enciphered", {file}, "work 2", true, false, {2}, true},
        {"a letter without attachments", {}, "begin", false, true, {}},
    };
    // Counts the entries of a folder, or 0 when the folder does not exist yet.
    const auto filesIn = [](const std::string& folder) {
        return fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator())
                                  : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The end state is process-wide, so it is reset before each case, or one case's end would
        // stop the next.
        ResetProgramEnd();
        MessageService().Reset();
        W.Host->Offers.clear();
        W.Host->Withdrawn.clear();
        W.Host->Sent.clear();
        // OwnCopies only grows across cases, so the test compares its change rather than its
        // value.
        const int32_t ownCopies = W.Host->OwnCopies;
        const auto copies = filesIn(W.Engine->AttachDir);
        TFakeView view;
        view.EndsIn = c.endsIn;
        // The host calls this hook during packing; only the "packing" case begins the end there.
        W.Host->WhilePacking = [&] {
            if (view.EndsIn == "packing") BeginProgramEnd();
        };
        auto window = NewLetter({"alice"}, c.files);
        // Enciphering own copies is what adds a second work step, so only the "work 2" case turns
        // it on; there the offer was already made, hence offered and then withdrawn.
        window->EncryptOwnCopies = c.ownCopies;
        EXPECT_EQ(window->PerformSend(view), c.sent);
        W.Host->WhilePacking = nullptr;
        EXPECT_EQ(W.Host->Sent.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(W.Host->OwnCopies - ownCopies, c.sent ? 1 : 0);
        EXPECT_EQ(W.Host->Offers.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(W.Host->Withdrawn.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(view.GaveUp, c.gaveUp);
        // No enciphered copy is left in the Attachments folder in any case.
        EXPECT_EQ(filesIn(W.Engine->AttachDir), copies);
        EXPECT_EQ(view.Events.back(), "end Done");
        // The letter stays in its window unchanged, recipients and attachments both, so it can be
        // sent later.
        EXPECT_EQ(window->Recipients(), std::vector<std::string>{"alice"});
        EXPECT_EQ(window->Attachments().size(), c.files.size());
        if (!c.sent) {
            ASSERT_EQ(Errors().size(), 1u);
            EXPECT_THAT(Errors()[0], ::testing::StartsWith("The message was not sent: Tavo Quietbird is ending"));
        }
    }
}

TEST_F(MessageWindowTest, ALetterToNoFriendGoesNowhere) {
    // Two strangers give two modal boxes and one queued error saying the letter went to no one.
    ASSERT_FALSE(NewLetter({"carol", "dave"})->PerformSend(View));
    EXPECT_EQ(Modal.size(), 2u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"The message was not sent to anyone."});
    EXPECT_TRUE(Stored().empty());
    // The busy state was entered and left even though nothing was sent.
    EXPECT_EQ(View.busy, 0);
    EXPECT_EQ(View.Events.back(), "end Done");
}

TEST_F(MessageWindowTest, AnEmptyTextIsSentAsOneBlankAndSigningFollowsTheButton) {
    for (const bool sign : {true, false}) {
        SCOPED_TRACE(sign);
        W.Host->Sent.clear();
        TFakeView view;
        auto window = NewLetter({"alice"});
        // The sign button's state is the only thing that differs between the two rounds.
        window->SignLetter = sign;
        ASSERT_TRUE(window->PerformSend(view));
        const TLetter& letter = *W.Host->Sent.at(0).Letter;
        EXPECT_EQ(letter.Body->GetPlainText(), " ");
        // The outgoing letter carries a signature exactly when signing was on.
        EXPECT_EQ(letter.Signature.empty(), !sign);
        const auto stored = Stored();
        // The stored copy verifies against the user's own public key only when it was signed.
        EXPECT_EQ(stored.back()->VerifySignature(lt::TestKey().Public.get()), sign);
        EXPECT_EQ(stored.back()->Text, " ");
    }
}

TEST_F(MessageWindowTest, AttachmentsAreOfferedAndTheLetterSaysWhere) {
    const std::string a = W.WriteFile("docs/report.txt", "report");
    const std::string b = W.WriteFile("pic.png", "picture");
    // Two recipients, so the offer key below reflects two fetches.
    auto window = NewLetter({"alice", "bob"}, {a, b});
    ASSERT_TRUE(window->PerformSend(View));
    ASSERT_EQ(W.Host->Offers.size(), 1u);
    EXPECT_EQ(W.Host->Offers[0].Key, "offer-key-2");  // one fetch per recipient
    // The offered files are in list order, which is by name: "pic.png" before "report.txt".
    EXPECT_EQ(W.Host->OfferedContent[0], (std::vector<std::string>{"picture", "report"}));  // list order: by name
    const TLetter& letter = *W.Host->Sent.at(0).Letter;
    EXPECT_EQ(letter.TransferID, "T1");
    EXPECT_EQ(letter.AttachmentKey, "offer-key-2");
    EXPECT_EQ(letter.SenderHost, "127.0.0.1");
    EXPECT_EQ(letter.SenderPort, "4000");
    // The own copy names the files themselves.
    const auto stored = Stored();
    // GetItem(1) is the second in name order, "report.txt", which was written as a; the copy
    // points at the original file, not at a packed one.
    ASSERT_EQ(stored[0]->Attachments->Count(), 2);
    EXPECT_EQ(static_cast<const TAttachment*>(stored[0]->Attachments->GetItem(1))->Path, a);
    // Without EncryptOwnCopies the own copy gets no key, because its attachments are the original
    // files.
    EXPECT_TRUE(stored[0]->AttachmentsKey.empty());
    EXPECT_TRUE(W.Host->Withdrawn.empty());
    // Attachments make the window run work behind the progress window, recorded as "work".
    EXPECT_NE(std::find(View.Events.begin(), View.Events.end(), "work"), View.Events.end());
}

TEST_F(MessageWindowTest, OwnCopiesOfAttachmentsAreEncipheredWhenAsked) {
    // The file starts like a WAVE file, which is what makes the stored copy count as a voice
    // message below.
    const std::string wav = W.WriteFile("voice.wav", std::string("RIFF....WAVE", 12));
    auto window = NewLetter({"alice"}, {wav});
    window->EncryptOwnCopies = true;
    ASSERT_TRUE(window->PerformSend(View));
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    const TDispatchStore& copy = *stored[0];
    // The own copy's attachments key is 16 bytes long.
    EXPECT_EQ(copy.AttachmentsKey.size(), 16u);
    const auto* attachment = static_cast<const TAttachment*>(copy.Attachments->GetFirst());
    // The copy lives directly in the engine's Attachments folder, under the original file name.
    EXPECT_EQ(fs::path(attachment->Path).parent_path().string() + "/", W.Engine->AttachDir);
    EXPECT_EQ(attachment->Name, "voice.wav");
    // The stored bytes differ from the original, and deciphering them with the copy's key gives
    // the original back.
    EXPECT_NE(storetest::ReadFile(attachment->Path), storetest::ReadFile(wav));
    const std::string plain = W.Path("plain.wav");
    DecryptFile(attachment->Path, plain, copy.AttachmentsKey);
    EXPECT_EQ(storetest::ReadFile(plain), storetest::ReadFile(wav));
    // The voice check still recognises the letter from its enciphered copy.
    EXPECT_TRUE(IsVoiceMessage(copy));
    // The letter's own key is the offer's, not the copies'.
    EXPECT_EQ(W.Host->Sent.at(0).Letter->AttachmentKey, "offer-key-1");
}

TEST_F(MessageWindowTest, AFailureOnTheWayLeavesNothingHalfDone) {
    const std::string file = W.WriteFile("a.txt", "A");
    struct {
        const char* step;
        bool offered;
    } const cases[] = {{"offer", false}, {"sign", true}, {"store", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        MessageService().Reset();
        W.Host->Fail = {c.step};
        W.Host->Offers.clear();
        W.Host->Withdrawn.clear();
        // The folder may not exist before the first send, so an absent folder counts as 0 entries.
        const size_t attachmentCopies = fs::exists(W.Engine->AttachDir)
                                            ? std::distance(fs::directory_iterator(W.Engine->AttachDir), {})
                                            : 0;
        TFakeView view;
        auto window = NewLetter({"alice"}, {file});
        window->EncryptOwnCopies = true;
        EXPECT_FALSE(window->PerformSend(view));
        // The single error is the injected failure's own text.
        EXPECT_EQ(Errors(), std::vector<std::string>{"injected failure at " + std::string(c.step)});
        // The busy state ends, the offer is taken back, nothing went out.
        EXPECT_EQ(view.busy, 0);
        EXPECT_EQ(view.Events.back(), "end Done");
        EXPECT_EQ(W.Host->Offers.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(W.Host->Withdrawn.size(), c.offered ? 1u : 0u);
        EXPECT_TRUE(W.Host->Sent.empty());
        EXPECT_TRUE(Stored().empty());
        // Enciphered copies made for a letter that was not stored are gone.
        const size_t after = fs::exists(W.Engine->AttachDir)
                                 ? std::distance(fs::directory_iterator(W.Engine->AttachDir), {})
                                 : 0;
        // Enciphered copies made before the failure are removed, leaving the folder as it was.
        EXPECT_EQ(after, attachmentCopies);
    }
}

// A letter whose envelope the server could not hand on is refused with the
// router's own reason, once, before anything is packed, offered or stored;
// the window can then send a shorter one.
TEST_F(MessageWindowTest, ALetterTooLargeToDeliverIsRefusedBeforeAnythingHappens) {
    const std::string file = W.WriteFile("a.txt", "A");
    // Text that does not compress: its envelope stays larger than the limit.
    std::mt19937 random(7);
    std::string large;
    for (int i = 0; i < 60000; ++i)
        large += static_cast<char>('!' + random() % 90);
    const struct {
        const char* name;
        std::vector<std::string> to;
        std::vector<std::string> files;
    } cases[] = {
        {"one recipient", {"alice"}, {}},
        {"two recipients", {"alice", "bob"}, {}},
        {"with an attachment", {"alice", "bob"}, {file}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageService().Reset();
        W.Host->Offers.clear();
        TFakeView view;
        view.Text.AppendText(large);
        auto window = NewLetter(c.to, c.files);
        // Own copies are enciphered too, so the check below shows that no copy was made before the
        // refusal.
        window->EncryptOwnCopies = true;
        EXPECT_FALSE(window->PerformSend(view));
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 is a starts-with test; the rest of the message is the router's
        // reason.
        EXPECT_EQ(errors[0].rfind("The message is too large to send", 0), 0u) << errors[0];
        EXPECT_TRUE(W.Host->Offers.empty());
        EXPECT_TRUE(W.Host->Sent.empty());
        EXPECT_EQ(W.Host->OwnCopies, 0);
        EXPECT_TRUE(Stored().empty());
        // The Attachments folder is either absent or empty: nothing was packed.
        EXPECT_FALSE(fs::exists(W.Engine->AttachDir) && !fs::is_empty(W.Engine->AttachDir));
        EXPECT_EQ(view.busy, 0);
        EXPECT_EQ(view.Events.back(), "end Done");
        // The same window, the text shortened, sends to every recipient.
        MessageService().Reset();
        TFakeView shorter;
        // The first 2000 characters of the same text fit, so the refusal left the window usable.
        shorter.Text.AppendText(large.substr(0, 2000));
        EXPECT_TRUE(window->PerformSend(shorter));
        EXPECT_TRUE(Errors().empty());
        // One send per recipient, and one stored copy for the letter.
        EXPECT_EQ(W.Host->Sent.size(), c.to.size());
        EXPECT_EQ(Stored().size(), 1u);
        // The store and counters are cleared so the next case starts from no stored letters and no
        // sends.
        W.Host->Sent.clear();
        W.Host->OwnCopies = 0;
        for (TDispatchIdx* e : W.Engine->Messages->Entries())
            W.Engine->Messages->RemoveEntry(e);
    }
}

TEST_F(MessageWindowTest, AnUnreadableAttachmentStopsTheLetter) {
    // The path names a file that was never written.
    auto window = NewLetter({"alice"}, {W.Path("missing.txt")});
    EXPECT_FALSE(window->PerformSend(View));
    ASSERT_EQ(Errors().size(), 1u);
    // The error names the file that could not be read.
    EXPECT_NE(Errors()[0].find("missing.txt"), std::string::npos);
    EXPECT_TRUE(W.Host->Offers.empty());
    EXPECT_TRUE(W.Host->Sent.empty());
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(View.busy, 0);
}

TEST_F(MessageWindowTest, RecipientsTheServerDidNotTakeAreNamed) {
    const std::string file = W.WriteFile("a.txt", "A");
    // A third friend, so the cases can fail one, two or all three recipients.
    W.AddFriend("carol", "Carol");
    struct {
        std::set<std::string> fail;
        bool result;
        std::vector<std::string> sent;
        const char* error;
        bool withdrawn;
    } const cases[] = {
        {{"send:alice"}, true, {"bob", "carol"},
         "The message could not be sent to alice.\r\n\r\ninjected failure at send:alice", false},
        {{"send:alice", "send:carol"}, true, {"bob"},
         "The message could not be sent to alice, carol.\r\n\r\ninjected failure at send:alice", false},
        {{"send:alice", "send:bob", "send:carol"}, false, {},
         "The message could not be sent to alice, bob, carol.\r\n\r\ninjected failure at send:alice", true},
    };
    const auto copiesKept = [&] {
        return fs::exists(W.Engine->AttachDir)
                   ? std::distance(fs::directory_iterator(W.Engine->AttachDir), {})
                   : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        MessageService().Reset();
        W.Host->Fail = c.fail;
        W.Host->Sent.clear();
        W.Host->Withdrawn.clear();
        // Counts before the send, since earlier cases may have stored letters and kept copies.
        const size_t stored = Stored().size();
        const auto copies = copiesKept();
        TFakeView view;
        auto window = NewLetter({"alice", "bob", "carol"}, {file});
        window->EncryptOwnCopies = true;
        EXPECT_EQ(window->PerformSend(view), c.result);
        std::vector<std::string> sent;
        for (const auto& s : W.Host->Sent) sent.push_back(s.ID);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(W.Host->Withdrawn.size(), c.withdrawn ? 1u : 0u);
        // The copy is kept as sent, with its enciphered attachment, only when
        // the letter went to someone.
        EXPECT_EQ(Stored().size(), stored + (c.result ? 1 : 0));
        // A stored letter and its one enciphered attachment copy are kept only when at least one
        // recipient got the letter.
        EXPECT_EQ(copiesKept(), copies + (c.result ? 1 : 0));
    }
    // A friend whose key is unknown cannot be written to.
    MessageService().Reset();
    W.Host->Fail.clear();
    W.Host->Sent.clear();
    // dave is a friend with no public key.
    W.Engine->Friends->AddFriend(TFriend::CreateWith("dave", nullptr, "Dave", "", "", ""));
    TFakeView view;
    EXPECT_TRUE(NewLetter({"alice", "dave"})->PerformSend(view));
    ASSERT_EQ(W.Host->Sent.size(), 1u);
    // alice still gets the letter; dave is reported with the reason no key is known.
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "The message could not be sent to dave.\r\n\r\nNo public key is known for dave."});
}

TEST_F(MessageWindowTest, TheClientsOwnWaysOutRefuseWhileTheyAreNotRunning) {
    // The real host on the engine, not the fake one the other tests use.
    TLetterHost real(*W.Engine);
    auto attachments = NewAttachmentList();
    attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(W.WriteFile("a.txt", "A"), -1, "")));
    // No transfer serving: nothing is packed into the Transmit folder.
    EXPECT_THROW(real.Offer(1, *attachments), ELetterError);
    EXPECT_FALSE(fs::exists(W.Engine->TransmitDir) && !fs::is_empty(W.Engine->TransmitDir));
    const auto letter = TLetter::CreateText("me", "", "hi", "alice");
    EXPECT_THROW(real.Send("alice", *letter, *lt::TestKey().Public), ELetterError);
    // Withdrawing an offer that does not exist is quietly accepted.
    EXPECT_NO_THROW(real.Withdraw(TAttachmentOffer{"no-such-offer", "", "", ""}));
    // Signing uses the user's own key.
    TDispatchStore store("me", letter->Body.get(), letter->Recipients.get());
    real.Sign(store);
    EXPECT_TRUE(store.VerifySignature(lt::TestKey().Public.get()));
    // A listen port that could not be had: the offer names it.
    W.Engine->Options->Update([](TOptions& o) { o.Network.ClientListenPort = "ftp"; });
    EXPECT_THROW(W.Engine->StartXMit(), ETransferError);
    try {
        real.Offer(1, *attachments);
        ADD_FAILURE() << "offered";
    } catch (const ELetterError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Attachments cannot be offered: the \"Client Listen Port\" "
                                                    "\"ftp\" cannot be used (it is no port number)."));
    }
}

// ---- The read view

TEST(SignaturePanel, TextAndColourByStateAndSender) {
    // Green for OK and for senders treated as system, red for a bad signature, blue otherwise.
    const QColor green(0, 128, 0), red(255, 0, 0), blue(0, 0, 255);
    struct {
        TSignatureState state;
        const char* sender;
        const char* text;
        QColor colour;
    } const cases[] = {
        {TSignatureState::ssVerified, "alice", "Encryption Signature: OK", green},
        {TSignatureState::ssVerified, "#server", "Encryption Signature: OK", green},
        {TSignatureState::ssBadSignature, "alice", "Encryption Signature: BAD", red},
        {TSignatureState::ssBadSignature, "#server", "Encryption Signature: BAD", red},
        {TSignatureState::ssNoSignature, "alice", "Encryption Signature: Not present", blue},
        {TSignatureState::ssNoSignature, "#server", "Encryption Signature: Not present", green},
        {TSignatureState::ssNotAFriend, "alice", "Encryption Signature: Unknown signature", blue},
        {TSignatureState::ssNotAFriend, "#server", "Encryption Signature: System Message", green},
        {static_cast<TSignatureState>(9), "bob", "Encryption Signature: Unknown signature", blue},
        {static_cast<TSignatureState>(9), "#", "Encryption Signature: System Message", green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " " + std::to_string(static_cast<int>(c.state)));
        // SignatureView is a plain function of state and sender, so it is tested without a window.
        const TSignatureView view = SignatureView(c.state, c.sender);
        EXPECT_EQ(view.Text, c.text);
        EXPECT_EQ(view.Colour, c.colour);
    }
}

TEST_F(MessageWindowTest, TheReadViewShowsTheLetterItsKindAndItsSignature) {
    struct {
        TDispatchType type;
        const char* sender;
        TSignatureState state;
        const char* caption;
        const char* signature;
    } const cases[] = {
        {TDispatchType::dtReceived, "alice", TSignatureState::ssVerified, "Message From alice",
         "Encryption Signature: OK"},
        {TDispatchType::dtChat, "alice", TSignatureState::ssNoSignature, "A Chat Session",
         "Encryption Signature: Not present"},
        {TDispatchType::dtMessageOfTheDay, "#server", TSignatureState::ssNotAFriend, "Message From #server",
         "Encryption Signature: System Message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        TWordList to;
        to.AddStrings({"me", "bob"});
        // The body is bold "Hi" followed by " there", which shows as plain text "Hi there".
        auto body = TRichMessage::CreateText("{\\rtf1\\ansi\\pard\\b Hi\\b0  there\\par}");
        auto letter = std::make_unique<TDispatchStore>(c.sender, body.get(), &to);
        letter->DispatchType = c.type;
        letter->SignatureState = c.state;
        // CreateRead takes ownership of the letter; the form shows it read-only.
        TfrmMessage* form = TfrmMessage::CreateRead(nullptr, *W.Host, std::move(letter));
        EXPECT_EQ(form->windowTitle().toStdString(), c.caption);
        EXPECT_EQ(form->pnlSignature->text().toStdString(), c.signature);
        // Recipients are shown by display name, with "me" shown as "Me Myself".
        EXPECT_EQ(form->txtTo->text().toStdString(), "Bob, Me Myself");
        EXPECT_FALSE(form->txtDate->text().isEmpty());
        EXPECT_TRUE(form->txtMessage->isReadOnly());
        EXPECT_EQ(form->txtMessage->toPlainText(), "Hi there");
        EXPECT_TRUE(form->tbFonts->isHidden());
        // Read mode hides Send and Sign and shows Reply; the font toolbar is hidden too.
        EXPECT_FALSE(form->tbMain->findChild<QAction*>("actSend")->isVisible());
        EXPECT_FALSE(form->tbMain->findChild<QAction*>("actSign")->isVisible());
        EXPECT_TRUE(form->tbMain->findChild<QAction*>("actReply")->isVisible());
        EXPECT_FALSE(form->btnFromActions->isHidden());
        EXPECT_FALSE(form->mnuAttach->isVisible());
        EXPECT_TRUE(form->mnuOpen->isVisible());
        // PaintedMenuItems lists the items a menu paints, in order.
        EXPECT_EQ(PaintedMenuItems(form->mnuMessage),
                  (std::vector<std::string>{"mnuSend", "mnuReply", "mnuClose"}));
        EXPECT_EQ(
            PaintedMenuItems(form->mnuAttachments),
            (std::vector<std::string>{"mnuAttach", "mnuDelete", "mnuProperties", "mnuSave", "mnuOpen"}));
        EXPECT_EQ(PaintedMenuItems(form->mnuFromActions),
                  (std::vector<std::string>{"mnuIgnore", "mnuRequestFriendship", "mnuRequestChat",
                                            "mnuVoiceMessage"}));
        // Closing and flushing events lets the form be deleted before the next case builds
        // another.
        form->close();
        FlushEvents();
    }
}

TEST_F(MessageWindowTest, ReplyFromTheReadViewAnswersEveryoneAndClosesIt) {
    // With IncludeReply on, the reply quotes the letter read.
    W.Engine->Options->Update([](TOptions& o) { o.IncludeReply = true; });
    TWordList to;
    to.AddStrings({"me", "bob"});
    auto body = TRichMessage::CreateText("{\\rtf1\\ansi\\pard\\b Bold\\b0  words\\par}");
    auto letter = std::make_unique<TDispatchStore>("alice", body.get(), &to);
    TfrmMessage* read = TfrmMessage::CreateRead(nullptr, *W.Host, std::move(letter));
    // The guard becomes null once the read form is deleted, which is how closing is checked.
    QPointer<TfrmMessage> guard(read);
    EXPECT_EQ(read->mnuReply->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    read->mnuReply->trigger();
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    auto* reply = FindWindow<TfrmMessage>("frmMessage");
    ASSERT_NE(reply, nullptr);
    // The reply is addressed to the sender and the other recipients by display name; "me" is
    // dropped.
    EXPECT_EQ(reply->windowTitle().toStdString(), "Reply to Alice, Bob");
    EXPECT_EQ(reply->Window().Recipients(), (std::vector<std::string>{"alice", "bob"}));
    // The quoted text keeps its format, also in the letter that goes out.
    const TRtfDocument shown = DocumentOf(*reply->txtMessage->document());
    bool quotedBold = false;
    for (const auto& p : shown.Paragraphs)
        for (const auto& r : p.Runs) quotedBold |= r.Text == "Bold" && r.Format.Bold;
    EXPECT_TRUE(quotedBold);
    EXPECT_NE(shown.PlainText().find("---- Original Message ----"), std::string::npos);
    ASSERT_TRUE(reply->Send());
    FlushEvents();
    // The reply goes to alice and bob, one send each.
    ASSERT_EQ(W.Host->Sent.size(), 2u);
    const TRtfDocument sent = W.Host->Sent[0].Letter->Body->Document();
    // The body sent equals the document shown, format included.
    EXPECT_EQ(sent, shown);
}

// ---- Attachments of a letter read

class AttachmentTest : public MessageWindowTest {
protected:
    // Builds a window in Read mode for a letter, without a form.
    std::unique_ptr<TMessageWindow> Read(std::unique_ptr<TDispatchStore> Letter) {
        auto window = std::make_unique<TMessageWindow>(*W.Host, TMessageMode::Read);
        window->InitRead(std::move(Letter));
        return window;
    }
    // A received letter whose copies lie enciphered in the Attachments folder.
    std::unique_ptr<TDispatchStore> Received(const std::vector<std::pair<std::string, std::string>>& Files) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < Files.size(); ++i)
            paths.push_back(W.WriteFile("src/file" + std::to_string(i), Files[i].second));
        // The letter is stored as received from alice with its copies enciphered under
        // "attachment-key", then loaded back.
        TDispatchIdx* entry = W.Store("alice", {"me"}, "see attached", TDispatchType::dtReceived, false, paths,
                                      "attachment-key");
        auto letter = W.Engine->Messages->LoadMessage(*entry);
        // Names as a peer may send them.
        for (size_t i = 0; i < Files.size(); ++i)
            static_cast<TAttachment*>(letter->Attachments->GetItem(static_cast<int32_t>(i)))->Name = Files[i].first;
        return letter;
    }
    std::vector<std::string> Paths(const TMessageWindow& Window) {
        std::vector<std::string> paths;
        for (const auto& e : Window.Attachments()) paths.push_back(e.Path);
        return paths;
    }
};

TEST_F(AttachmentTest, TheListHoldsEachPathOnceSortedByName) {
    auto window = NewLetter({"alice"});
    // A path already in the list is refused even under another name; the same name under another
    // path is taken.
    EXPECT_TRUE(window->AddAttachment("b.txt", "/x/b.txt"));
    EXPECT_FALSE(window->AddAttachment("other", "/x/b.txt"));
    EXPECT_TRUE(window->AddAttachment("b.txt", "/y/b.txt"));
    EXPECT_TRUE(window->AddAttachment("a.txt", "/z/a.txt"));
    // AddFiles skips "/z/a.txt", already present, and adds "c.txt" named after its file.
    window->AddFiles({"/z/a.txt", "/w/c.txt"});
    std::vector<std::string> names;
    for (const auto& e : window->Attachments()) names.push_back(e.Name + " " + e.Path);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt /z/a.txt", "b.txt /x/b.txt", "b.txt /y/b.txt",
                                               "c.txt /w/c.txt"}));
    // Deleting works by path, so only "/x/b.txt" of the two "b.txt" goes.
    window->DeleteAttachments({"/x/b.txt", "/w/c.txt"});
    EXPECT_EQ(Paths(*window), (std::vector<std::string>{"/z/a.txt", "/y/b.txt"}));
}

TEST_F(AttachmentTest, DeletingTakesOutExactlyThePathsNamedInAnyOrder) {
    const std::vector<std::string> all = {"/a/1", "/a/2", "/a/3", "/a/4", "/a/5"};
    struct TCase {
        std::vector<std::string> Doomed;
        std::vector<std::string> Left;
    };
    const std::vector<TCase> cases = {
        {{"/a/2", "/a/4"}, {"/a/1", "/a/3", "/a/5"}},          // in list order, as a selection comes
        {{"/a/4", "/a/2", "/a/5"}, {"/a/1", "/a/3"}},          // out of order
        {{"/a/1", "/a/1", "/a/3"}, {"/a/2", "/a/4", "/a/5"}},  // a path twice
        {{"/a/2", "/nowhere", "/a/5"}, {"/a/1", "/a/3", "/a/4"}},
        {{"/A/1", "/a/1/"}, all},                              // names only alike
        {{}, all},
        {all, {}},
    };
    // A fresh window per case, filled with the same five paths.
    for (const TCase& c : cases) {
        auto window = NewLetter({"alice"});
        window->AddFiles(all);
        window->DeleteAttachments(c.Doomed);
        EXPECT_EQ(Paths(*window), c.Left) << ::testing::PrintToString(c.Doomed);
    }
}

TEST_F(AttachmentTest, OpeningDeciphersIntoAFolderOfItsOwnUnderTemp) {
    // Names from a peer: ".." alone, a plain name, and one climbing two folders up.
    auto window = Read(Received({{"..", "dots"}, {"notes.txt", "first"}, {"../../.bashrc", "evil"}}));
    window->OpenAttachments(Paths(*window));
    ASSERT_EQ(W.Host->Opened.size(), 3u);
    const std::string temp = W.Engine->TempDir;
    // The Temp folder is open to its owner only.
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
    std::set<std::string> names;
    for (size_t i = 0; i < W.Host->Opened.size(); ++i) {
        const fs::path file = W.Host->Opened[i];
        SCOPED_TRACE(file.string());
        // Each deciphered file sits in a folder of its own directly under Temp, owner-only, and is
        // itself readable and writable only by its owner.
        EXPECT_EQ(file.parent_path().parent_path().string() + "/", temp);
        EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        names.insert(file.filename().string());
    }
    // ".." is replaced by "attachment" and "../../.bashrc" keeps only its last part, so nothing
    // lands outside its folder.
    EXPECT_EQ(names, (std::set<std::string>{"attachment", "notes.txt", ".bashrc"}));
    EXPECT_EQ(std::set<std::string>(W.Host->OpenedContent.begin(), W.Host->OpenedContent.end()),
              (std::set<std::string>{"dots", "first", "evil"}));
    // Opening the same attachment again makes a second copy beside the first.
    window->OpenAttachments({Paths(*window)[0]});
    // A second opening gets a new path, and the window now tracks four temporary files.
    EXPECT_NE(W.Host->Opened[3], W.Host->Opened[0]);
    EXPECT_EQ(window->TempFiles().size(), 4u);
}

TEST_F(AttachmentTest, ACopyThatCannotBeDecipheredLeavesNothingUnderTemp) {
    auto window = Read(Received({{"gone.txt", "gone"}, {"kept.txt", "kept"}}));
    const std::vector<std::string> paths = Paths(*window);
    // The enciphered copy of the first attachment is removed, so it cannot be deciphered.
    fs::remove(paths[0]);
    window->OpenAttachments(paths);
    // One error for the missing copy; the other attachment still opens.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Missing input file"});
    EXPECT_EQ(W.Host->OpenedContent, std::vector<std::string>{"kept"});
    window.reset();  // the kept copy stays for its viewer until the end of the run
    // Resetting the host ends the run; after that nothing may remain under Temp.
    W.Host.reset();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(W.Engine->TempDir, error))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(AttachmentTest, WithNothingToOpenItTheUserLearnsThatSavingStillWorks) {
    auto window = Read(Received({{"plan.odt", "the plan"}}));
    // The fake host reports no program to open files with.
    W.Host->NoDesktopProgram = true;
    window->OpenAttachments(Paths(*window));
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "The attachment 'plan.odt' could not be opened: this computer has no program for "
                            "files of its type that Tavo Quietbird could start. \"Save...\" still saves it "
                            "into a folder of your choice."});
    const std::string folder = W.Path("saved/");
    fs::create_directories(folder);
    // Saving deciphers the copy into the chosen folder under its name.
    window->SaveAttachments(Paths(*window), folder);
    EXPECT_EQ(storetest::ReadFile(folder + "plan.odt"), "the plan");
}

TEST_F(AttachmentTest, OwnCopiesOpenByTheirKeyNotByTheirKind) {
    const std::string file = W.WriteFile("mine.txt", "my own");
    // A sent copy that names the file itself opens that file.
    TDispatchIdx* plain = W.Store("me", {"alice"}, "x", TDispatchType::dtSent, true, {file});
    auto window = Read(W.Engine->Messages->LoadMessage(*plain));
    window->OpenAttachments(Paths(*window));
    EXPECT_EQ(W.Host->Opened, std::vector<std::string>{file});
    EXPECT_TRUE(window->TempFiles().empty());
    // A sent voice letter keeps its copy enciphered: it opens deciphered.
    TDispatchIdx* voice = W.Store("me", {"alice"}, " ", TDispatchType::dtSent, true, {file}, "own-key");
    auto voiceWindow = Read(W.Engine->Messages->LoadMessage(*voice));
    voiceWindow->OpenAttachments(Paths(*voiceWindow));
    ASSERT_EQ(W.Host->OpenedContent.size(), 2u);
    EXPECT_EQ(W.Host->OpenedContent[1], "my own");
}

TEST_F(AttachmentTest, SavingAsksBeforeReplacingAndStaysInTheFolder) {
    // "../report.txt" is saved as "report.txt" inside the chosen folder.
    auto window = Read(Received({{"../report.txt", "new report"}, {"photo.jpg", "photo"}}));
    const std::string folder = W.Path("saved/");
    fs::create_directories(folder);
    storetest::WriteFile(folder + "report.txt", "old report");
    // Cancel keeps the old file; the other is written.
    ModalAnswers = {mrCancel};
    window->SaveAttachments(Paths(*window), folder);
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "The file 'report.txt' already exists. Do you want to replace it?");
    EXPECT_EQ(storetest::ReadFile(folder + "report.txt"), "old report");
    EXPECT_EQ(storetest::ReadFile(folder + "photo.jpg"), "photo");
    // OK replaces it.
    ModalAnswers = {mrOK, mrOK};
    window->SaveAttachments(Paths(*window), folder);
    EXPECT_EQ(storetest::ReadFile(folder + "report.txt"), "new report");
    // Nothing is written one folder up from where the name pointed.
    EXPECT_FALSE(fs::exists(W.Path("report.txt")));
    // A sent copy without a key is copied as it is.
    const std::string file = W.WriteFile("plain.txt", "as it is");
    // A sent copy without a key is copied byte for byte.
    auto own = Read(W.Engine->Messages->LoadMessage(*W.Store("me", {"alice"}, "x", TDispatchType::dtSent, true, {file})));
    own->SaveAttachments(Paths(*own), folder);
    EXPECT_EQ(storetest::ReadFile(folder + "plain.txt"), "as it is");
}

TEST_F(AttachmentTest, AStoredLetterReachesNoFileBeyondTheAttachmentsFolderWhateverItNames) {
    // Files beside the folder: one enciphered under the letter's key, one plain.
    const std::string secret = W.WriteFile("secret.txt", "secret");
    // secret.dat is enciphered under the same key as the letter, so only the path rule keeps it
    // out.
    EncryptFile(secret, W.Path("secret.dat"), "attachment-key");
    const std::string attach = W.Engine->AttachDir;
    const auto naming = [](TDispatchStore& Letter, const std::string& Path) {
        static_cast<TAttachment*>(Letter.Attachments->GetFirst())->Path = Path;
    };
    struct Row {
        const char* What;
        std::string Named;
        bool Enciphered;
    };
    const Row rows[] = {
        {"a folder above it", attach + "../secret.dat", true},
        {"a relative way out", "../secret.dat", true},
        {"a plain file elsewhere", secret, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        W.Host->Opened.clear();
        W.Host->OpenedContent.clear();
        auto letter = Received({{"report.txt", "report"}});
        naming(*letter, row.Named);
        // The plain row clears the key so the named path would be read as it stands.
        if (!row.Enciphered) letter->AttachmentsKey.clear();
        auto window = Read(std::move(letter));
        window->OpenAttachments(Paths(*window));
        for (const std::string& opened : W.Host->Opened) {
            const std::string folder = fs::path(opened).parent_path().string() + "/";
            // Anything opened lies in the Attachments folder or under Temp.
            EXPECT_TRUE(folder == attach || folder.starts_with(W.Engine->TempDir)) << opened;
        }
        for (const std::string& content : W.Host->OpenedContent) EXPECT_NE(content, "secret");
        const std::string saved = W.Path("saved/");
        fs::create_directories(saved);
        window->SaveAttachments(Paths(*window), saved);
        // A path outside the Attachments folder yields nothing saved at all, under any name.
        EXPECT_FALSE(fs::exists(saved + "report.txt"));
        EXPECT_FALSE(fs::exists(saved + "secret.txt"));
        EXPECT_FALSE(fs::exists(saved + "secret.dat"));
    }
}

TEST_F(AttachmentTest, DecipheringToOpenOrSaveRunsOffTheInterfaceThread) {
    auto window = Read(Received({{"a.txt", "A"}, {"b.txt", "B"}}));
    const std::string folder = W.Path("saved/");
    fs::create_directories(folder);
    window->OpenAttachments(Paths(*window));
    window->SaveAttachments(Paths(*window), folder);
    // Nothing chosen, nothing to run.
    window->OpenAttachments({});
    window->SaveAttachments({}, folder);
    ASSERT_EQ(W.Host->LongWork.size(), 2u);
    for (const auto& work : W.Host->LongWork) {
        // Both runs show the same progress message and run off the interface thread.
        EXPECT_EQ(work.Message, "Decrypting attachments...");
        EXPECT_TRUE(work.OffThread);
    }
    EXPECT_EQ(W.Host->OpenedContent, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(storetest::ReadFile(folder + "b.txt"), "B");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AttachmentTest, CopiesGoWithTheWindowUnlessAViewerMayStillOpenThem) {
    auto letter = Received({{"a.txt", "A"}});
    // A clone of the letter for a second window, so each window owns its own letter.
    auto early = Read(CloneObjectAs<TDispatchStore, TWispStreamer>(letter.get()));
    early->OpenAttachments(Paths(*early));
    auto late = Read(std::move(letter));
    late->OpenAttachments(Paths(*late));
    const std::string earlyCopy = early->TempFiles().at(0);
    const std::string lateCopy = late->TempFiles().at(0);
    // 61 seconds pass on the host's clock before the first window closes.
    W.Host->ManualClock.Advance(std::chrono::seconds(61));
    // Its copy was opened more than 61 seconds ago, so closing the window removes the copy and its
    // folder.
    early.reset();
    EXPECT_FALSE(fs::exists(earlyCopy));
    EXPECT_FALSE(fs::exists(fs::path(earlyCopy).parent_path()));
    // Opened just now: it stays until the end of the run.
    late->OpenAttachments(Paths(*late));
    const std::string recent = late->TempFiles().back();
    late.reset();
    EXPECT_FALSE(fs::exists(lateCopy));
    EXPECT_TRUE(fs::exists(recent));
    // The end of the run, shown by resetting the host, removes the remaining copy.
    W.Host.reset();
    EXPECT_FALSE(fs::exists(recent));
    EXPECT_TRUE(Errors().empty());
}

// ---- The window itself

TEST_F(MessageWindowTest, ANewLetterTakesTheOptionsFontAndTheControlsFollowTheSelection) {
    W.Engine->Options->Update([](TOptions& o) {
        o.MessageFont = "DejaVu Serif";
        o.MessageFontSize = 14;
        o.MessageColor = 0x00800000;  // navy
        // Held with its red value in the low byte, so it shows as QColor(0xFF, 0xFF, 0xE0).
        o.MessageBGColor = 0x00E0FFFF;
        o.MessageFontStyle.Italic = true;
    });
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"});
    EXPECT_EQ(form->windowTitle(), "New Message");
    EXPECT_TRUE(form->txtDate->isHidden());
    EXPECT_FALSE(form->tbMain->findChild<QAction*>("actReply")->isVisible());
    EXPECT_EQ(form->txtTo->text(), "Alice");
    EXPECT_EQ(form->txtFrom->text(), "Me Myself");
    QTest::keyClicks(form->txtMessage, "one two");
    TRtfDocument doc = DocumentOf(*form->txtMessage->document());
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 1u);
    const TRtfCharFormat typed = doc.Paragraphs[0].Runs[0].Format;
    EXPECT_EQ(typed.FontName, "DejaVu Serif");
    // The run's size is twice the option's: 14 becomes 28.
    EXPECT_EQ(typed.FontSize, 28);
    EXPECT_EQ(typed.Color, 0x00800000u);
    EXPECT_TRUE(typed.Italic);
    EXPECT_EQ(TextBackground(*form->txtMessage), QColor(0xFF, 0xFF, 0xE0));
    // The italic button reflects the option's style from the start.
    EXPECT_TRUE(form->btnStyleItalic->isChecked());

    // "two": bold, red, centred.
    QTextCursor cursor = form->txtMessage->textCursor();
    // Positions 4 to 7 select "two" in "one two".
    cursor.setPosition(4);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    form->txtMessage->setTextCursor(cursor);
    form->btnStyleBold->click();
    // The next colour the host's colour picker returns.
    W.Host->Colours = {QColor(255, 0, 0)};
    form->btnFontColor->click();
    form->btnAlignMiddle->click();
    form->cboFontSize->setEditText("20");
    // Applied explicitly after setting the edit text, as a choice in the box would.
    form->ApplyFontSize("20");
    // The buttons follow the cursor: in "one" no bold, in "two" bold.
    cursor.setPosition(1);
    form->txtMessage->setTextCursor(cursor);
    EXPECT_FALSE(form->btnStyleBold->isChecked());
    // At position 1 the cursor is in "one", so the size shown is the option's 14.
    EXPECT_EQ(form->cboFontSize->currentText(), "14");
    EXPECT_TRUE(form->btnAlignMiddle->isChecked());
    cursor.setPosition(6);
    form->txtMessage->setTextCursor(cursor);
    EXPECT_TRUE(form->btnStyleBold->isChecked());
    EXPECT_EQ(form->cboFontSize->currentText(), "20");
    EXPECT_EQ(form->cboFontName->currentText(), "DejaVu Serif");

    // What goes out reads back with those attributes.
    const TRtfDocument sent = ReadRtf(CreateFromRichEdit(*form->txtMessage)->RTF);
    // Read back through the RTF writer and reader, so these checks cover what the letter would
    // carry.
    ASSERT_EQ(sent.Paragraphs.size(), 1u);
    EXPECT_EQ(sent.Paragraphs[0].Alignment, TRtfAlignment::Center);
    ASSERT_EQ(sent.Paragraphs[0].Runs.size(), 2u);
    EXPECT_EQ(sent.Paragraphs[0].Runs[0].Text, "one ");
    EXPECT_FALSE(sent.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(sent.Paragraphs[0].Runs[1].Text, "two");
    EXPECT_TRUE(sent.Paragraphs[0].Runs[1].Format.Bold);
    EXPECT_TRUE(sent.Paragraphs[0].Runs[1].Format.Italic);
    // Red (255, 0, 0) is held with red in the low byte, as 0x000000FF.
    EXPECT_EQ(sent.Paragraphs[0].Runs[1].Format.Color, 0x000000FFu);
    // Size 20 becomes 40, again twice the chosen size.
    EXPECT_EQ(sent.Paragraphs[0].Runs[1].Format.FontSize, 40);
    // The background goes with the body.
    W.Host->Colours = {QColor(0, 0x80, 0)};
    form->btnBGColor->click();
    // Green (0, 0x80, 0) gives 0x00008000, carried as the body's colour.
    EXPECT_EQ(CreateFromRichEdit(*form->txtMessage)->Color, 0x00008000);
    form->close();
}

TEST_F(MessageWindowTest, AStoredFontSizeOfZeroOrLessWritesNewLettersInTheDefaultSize) {
    // Both zero and a negative size fall back to the default size.
    for (const int32_t stored : {0, -3}) {
        SCOPED_TRACE(stored);
        W.Engine->Options->Update([stored](TOptions& o) { o.MessageFontSize = stored; });
        TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"});
        QTest::keyClicks(form->txtMessage, "hi");
        const TRtfDocument doc = DocumentOf(*form->txtMessage->document());
        ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 1u);
        // The default size, doubled like every run size.
        EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.FontSize, 2 * TOptions{}.MessageFontSize);
        form->close();
    }
}

TEST_F(MessageWindowTest, SendingFromTheWindowClosesItOrRestoresIt) {
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"});
    QPointer<TfrmMessage> guard(form);
    QTest::keyClicks(form->txtMessage, "Hi Alice");
    // Storing fails, so the first send must leave the form open with its text.
    W.Host->Fail = {"store"};
    form->btnSend->click();
    FlushEvents();
    ASSERT_FALSE(guard.isNull());
    EXPECT_TRUE(form->btnSend->isEnabled());
    // The progress window and the wait cursor are both gone after the failure.
    EXPECT_EQ(form->findChild<TfrmProgress*>(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->pnlStatus->text(), "Done");
    EXPECT_EQ(form->txtMessage->toPlainText(), "Hi Alice");
    MessageService().Reset();
    W.Host->Fail.clear();
    EXPECT_EQ(form->mnuSend->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    // Ctrl+S sends the same way as the button; this time it succeeds and the form closes.
    form->mnuSend->trigger();
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    ASSERT_EQ(W.Host->Sent.size(), 1u);
    EXPECT_EQ(W.Host->Sent[0].Letter->Body->GetPlainText(), "Hi Alice");
}

TEST_F(MessageWindowTest, FilesAndFoldersDroppedOnTheTextAreAttached) {
    W.WriteFile("drop/one.txt", "1");
    W.WriteFile("drop/sub/two.txt", "2");
    const std::string single = W.WriteFile("single.txt", "s");
    // The next files the host's file picker returns for the Attach button.
    W.Host->Files = {W.WriteFile("picked.txt", "p")};
    // single.txt is attached when the form is built.
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"}, {single});
    EXPECT_FALSE(form->lstAttachments->isHidden());
    for (TFileDropper* dropper : form->findChildren<TFileDropper*>())
        if (dropper->DropSite() == form->txtMessage) dropper->Drop({W.Path("drop"), single}, QPoint(5, 5));
    form->btnAttach->click();
    std::vector<std::string> names;
    for (int i = 0; i < form->lstAttachments->count(); ++i)
        names.push_back(form->lstAttachments->item(i)->text().toStdString());
    // The list shows names only, sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "picked.txt", "single.txt", "two.txt"}));
    // The drop attaches files and puts nothing into the text.
    EXPECT_TRUE(form->txtMessage->toPlainText().isEmpty());
    form->lstAttachments->selectAll();
    form->DeleteSelected();
    // The list hides itself once it is empty.
    EXPECT_TRUE(form->lstAttachments->isHidden());
    form->close();
}

TEST_F(MessageWindowTest, AFileWhoseNameIsNoUtf8ShowsDecodedAndIsFoundAgain) {
    // "café.txt" with its name in Windows-1252.
    const std::string file = W.WriteFile("caf\xe9.txt", "c");
    TfrmMessage* form = TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"}, {file});
    ASSERT_EQ(form->lstAttachments->count(), 1);
    // The name is shown decoded as UTF-8.
    EXPECT_EQ(form->lstAttachments->item(0)->text().toStdString(), "caf\xc3\xa9.txt");
    form->lstAttachments->selectAll();
    form->DeleteSelected();
    // Deleting by selection still finds the entry under its original bytes.
    EXPECT_TRUE(form->Window().Attachments().empty());
    form->close();
}

TEST_F(MessageWindowTest, AnUnattendedVoiceLetterKeepsAnEncipheredCopy) {
    // A WAVE-like file named as the recorder would name it.
    const std::string wav = W.WriteFile("tmp0001.wav", std::string("RIFF", 4) + std::string(40, '\x01'));
    // CreateAndSend sends without showing a window; true asks for the unattended path.
    ASSERT_TRUE(TfrmMessage::CreateAndSend(nullptr, *W.Host, {"alice"}, {wav}, true));
    FlushEvents();
    ASSERT_EQ(W.Host->Sent.size(), 1u);
    EXPECT_EQ(W.Host->Sent[0].Letter->Body->GetPlainText(), " ");
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsVoiceMessage(*stored[0]));
    // The voice letter's stored copy gets a 16-byte key, as when own copies are enciphered.
    EXPECT_EQ(stored[0]->AttachmentsKey.size(), 16u);
    // No window is left open afterwards.
    EXPECT_TRUE(TopLevelWindows().empty());
}

}  // namespace
