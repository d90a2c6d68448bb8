// The friend-details windows, the key update and the passphrase change,
// against the loopback server: each details window takes only its own answer,
// a key the server took is taken whether its dialog is open or not, and the
// passphrase change leaves every file under one key.
#include "ui/dialogs/DetailsForms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <thread>

#include "client/ClientRouter.h"
#include "client/StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/Errors.h"
#include "messaging/Friends.h"
#include "messaging/User.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/dialogs/DialogTesting.h"

using namespace clienttest;

namespace {

// The main window as the dialogs see it: what they tell it is recorded, and
// key pairs come ready made (the test keys) with their size and thread noted.
class TTestDetailsHost final : public TDetailsHost {
public:
    using TDetailsHost::TDetailsHost;

    void FriendChanged(const std::string& ID) override { Changed.push_back(ID); }
    void MessagesReplaced() override { ++Replaced; }
    IUiPause& Pause() override { return pause_; }
    std::unique_ptr<TKey> GenerateKey(int32_t Bits) override {
        GeneratedBits.push_back(Bits);
        GeneratedOnUiThread = std::this_thread::get_id() == uiThread_;
        if (WhileGenerating) WhileGenerating();
        return CopyOfKey(*TestKey(NextKey));
    }
    bool ReKeyFiles(const std::string& OldPassphrase, const std::string& NewPassphrase, const std::string& Verify,
                    const std::function<void(const std::string&)>& Progress, const TRunLong& RunLong) override {
        ReKeyedWithEventsHeld = TEngineEventHold::Active();
        return TDetailsHost::ReKeyFiles(OldPassphrase, NewPassphrase, Verify, Progress,
                                        [&](const std::function<void()>& Work) {
                                            RunLong([&] {
                                                ReKeyedOnUiThread = std::this_thread::get_id() == uiThread_;
                                                Work();
                                            });
                                        });
    }

    std::vector<std::string> Changed;
    int Replaced = 0;
    std::vector<int32_t> GeneratedBits;
    bool GeneratedOnUiThread = true;
    bool ReKeyedOnUiThread = true;
    bool ReKeyedWithEventsHeld = false;
    int NextKey = 4;
    // Runs off the user-interface thread while a key pair is made.
    std::function<void()> WhileGenerating;

private:
    TNoPause pause_;
    const std::thread::id uiThread_ = std::this_thread::get_id();
};

class DetailsFormsTest : public TUiTest {
protected:
    void SetUp() override {
        TUiTest::SetUp();
        server.Start();
        alice = OnlineClient(server, "alice", 1);
        bob = OnlineClient(server, "bob", 2);
        ASSERT_TRUE(MakeFriends(server, *alice, *bob));
        // carol is a friend here only: the server answers for her with an error.
        GiveUserData(alice->Engine, {{"bob", 2}, {"carol", 3}});
        host = std::make_unique<TTestDetailsHost>(alice->Engine, nullptr);
    }
    void TearDown() override {
        host.reset();
        TUiTest::TearDown();
    }

    // Plays the main window: the next event of kind T goes where it would.
    void DeliverNextDetails() {
        auto e = alice->Events.WaitFor<ev::FriendDetails>();
        ASSERT_TRUE(e && e->Details);
        host->DeliverFriendDetails(*e->Details, e->Status);
    }
    void DeliverNextKeyUpdate() {
        auto e = alice->Events.WaitFor<ev::KeyUpdated>();
        ASSERT_TRUE(e);
        host->DeliverKeyUpdated(e->Status, e->Request);
    }

    std::string File(const char* Name) const { return alice->Engine.AppDir() + Name; }
    std::string StoredKeyText() const {
        auto identity = TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), HashString(kPassphrase));
        return identity && identity->Key ? identity->Key->Public->AsText() : "";
    }
    static std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const TErrorDescriptor& m : MessageService().Queue().Items())
            texts.push_back(m.Caption + ": " + m.Text);
        return texts;
    }

    TLoopbackServer server{FastServerConfig()};
    std::unique_ptr<TTestClient> alice, bob;
    std::unique_ptr<TTestDetailsHost> host;
};

TEST_F(DetailsFormsTest, EachDetailsWindowTakesOnlyItsOwnAnswer) {
    host->ShowFriendDetails({"bob", "carol", "dave"});
    TfrmFriendDetails* forBob = host->DetailForm("bob");
    TfrmFriendDetails* forCarol = host->DetailForm("carol");
    ASSERT_TRUE(forBob && forCarol);
    EXPECT_FALSE(host->DetailForm("dave")) << "no friend, no window";
    EXPECT_EQ(forBob->lblLoginName->text(), "bob");
    EXPECT_EQ(forBob->txtAlias->text(), "Alias of bob");
    EXPECT_EQ(forBob->txtKeyStrength->text(), "512 bits");
    EXPECT_EQ(forBob->txtPersona->toPlainText(), "Persona of bob");
    // Asked again, the open window comes forward: one window per friend.
    host->ShowFriendDetails({"bob"});
    EXPECT_EQ(host->DetailForm("bob"), forBob);

    // The server knows bob's details as his account has them: empty.
    forBob->btnUpdate->click();
    EXPECT_FALSE(forBob->btnUpdate->isEnabled());
    EXPECT_EQ(forBob->lblStatus->text(), "Updating friend from server...");
    DeliverNextDetails();
    EXPECT_EQ(forBob->lblStatus->text(), "Done!");
    EXPECT_TRUE(forBob->btnUpdate->isEnabled());
    EXPECT_EQ(forBob->txtFullName->text(), "");
    EXPECT_EQ(forBob->txtPersona->toPlainText(), "");
    EXPECT_EQ(forCarol->txtFullName->text(), "Full name of carol") << "another window's answer";
    EXPECT_EQ(forCarol->lblStatus->text(), "");

    // carol is no friend at the server: her window shows the error, not "Done!",
    // and keeps what it showed.
    forCarol->btnUpdate->click();
    auto e = alice->Events.WaitFor<ev::FriendDetails>();
    ASSERT_TRUE(e && e->Details);
    ASSERT_NE(e->Status, 0);
    host->DeliverFriendDetails(*e->Details, e->Status);
    EXPECT_EQ(forCarol->lblStatus->text().toStdString(), FormatError(e->Status));
    // A status without a text says nothing.
    host->DeliverFriendDetails(*e->Details, 300);
    EXPECT_EQ(forCarol->lblStatus->text(), "");
    EXPECT_EQ(forCarol->txtFullName->text(), "Full name of carol");
    EXPECT_EQ(forCarol->txtEmailAddress->text(), "carol@example.org");
    EXPECT_TRUE(forCarol->btnUpdate->isEnabled());
    EXPECT_EQ(forBob->lblStatus->text(), "Done!");

    // Once closed, a window takes nothing: the answer is dropped.
    forBob->close();
    FlushEvents();
    EXPECT_FALSE(host->DetailForm("bob"));
    host->DeliverFriendDetails(TFriendDetails("bob", "b@x", "Bob", "", 1), 0);
    EXPECT_EQ(forCarol->txtFullName->text(), "Full name of carol");
    // The fetched details were shown only.
    EXPECT_EQ(alice->Engine.Friends->FindFriend("carol")->FullName, "Full name of carol");
    forCarol->close();
}

// Names from clients on Windows are Windows-1252: shown as such, whether from
// the store or from the server's answer, and not lost to replacement marks.
TEST_F(DetailsFormsTest, TextsThatAreNotUtf8ShowAsWindows1252) {
    TFriend* carol = alice->Engine.Friends->FindFriend("carol");
    ASSERT_TRUE(carol);
    carol->DisplayName = "Ren\xE9";
    carol->FullName = "Ren\xE9 M\xFCller";
    carol->EmailAddress = "ren\xE9@example.org";
    host->ShowFriendDetails({"carol"});
    TfrmFriendDetails* form = host->DetailForm("carol");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->txtAlias->text(), QString::fromUtf8("Ren\u00E9"));
    EXPECT_EQ(form->txtFullName->text(), QString::fromUtf8("Ren\u00E9 M\u00FCller"));
    EXPECT_EQ(form->txtEmailAddress->text(), QString::fromUtf8("ren\u00E9@example.org"));

    host->DeliverFriendDetails(TFriendDetails("carol", "\x80@example.org", "Fran\xE7oise", "", 1), 0);
    EXPECT_EQ(form->txtFullName->text(), QString::fromUtf8("Fran\u00E7oise"));
    EXPECT_EQ(form->txtEmailAddress->text(), QString::fromUtf8("\u20AC@example.org"));

    // Saved unchanged, the alias keeps its letters.
    form->btnOK->click();
    FlushEvents();
    EXPECT_EQ(alice->Engine.Friends->FindFriend("carol")->DisplayName, "Ren\u00E9");
}

TEST_F(DetailsFormsTest, SaveRenamesTheFriendAndAnEmptyAliasIsTheLoginID) {
    const struct {
        std::string Typed;
        std::string Alias;
    } cases[] = {{"Bobby", "Bobby"}, {"  Robert  ", "Robert"}, {"", "bob"}, {"   ", "bob"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.Typed + "'");
        host->ShowFriendDetails({"bob"});
        TfrmFriendDetails* form = host->DetailForm("bob");
        ASSERT_TRUE(form);
        form->txtAlias->setText(QString::fromStdString(c.Typed));
        form->btnOK->click();
        FlushEvents();
        EXPECT_FALSE(host->DetailForm("bob"));
        EXPECT_EQ(TFriendMgr(File("friends.dat"), HashString(kPassphrase)).FindFriend("bob")->DisplayName,
                  c.Alias);
        EXPECT_EQ(alice->Engine.Friends->FindByName(c.Alias)->ID, "bob");
    }
    EXPECT_EQ(host->Changed, std::vector<std::string>(4, "bob"));
}

TEST_F(DetailsFormsTest, TheChosenSizeIsMadeOffTheInterfaceThread) {
    host->ShowUpdateKey();
    TfrmUpdateKey* form = host->UpdateKeyForm();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->chkKey1->isChecked());
    const struct {
        QRadioButton* Button;
        int32_t Bits;
    } choices[] = {{form->chkKey1, 512}, {form->chkKey2, 768}, {form->chkKey3, 1024}, {form->chkKey4, 2048}};
    for (const auto& c : choices) {
        c.Button->setChecked(true);
        EXPECT_EQ(form->Bits(), c.Bits);
    }
    form->chkKey4->setAutoExclusive(false);
    form->chkKey4->setChecked(false);
    EXPECT_EQ(form->Bits(), 256);
    form->chkKey4->setAutoExclusive(true);
    form->chkKey4->setChecked(true);

    form->btnOK->click();
    EXPECT_EQ(host->GeneratedBits, std::vector<int32_t>{2048});
    EXPECT_FALSE(host->GeneratedOnUiThread);
    EXPECT_TRUE(form->Waiting());
    ASSERT_TRUE(form->ProgressForm());
    EXPECT_EQ(form->ProgressForm()->lblMessage->text(), "Sending key to server. Please stand by...");
    EXPECT_FALSE(form->btnOK->isEnabled());
    DeliverNextKeyUpdate();
    FlushEvents();
    EXPECT_FALSE(host->UpdateKeyForm());
}

TEST_F(DetailsFormsTest, KeyUpdateAnswers) {
    const std::string oldKey = TestKey(1)->Public->AsText();
    const std::string newKey = TestKey(4)->Public->AsText();
    const struct {
        const char* Name;
        int16_t Status;   // 0: the server takes the key
        bool CloseFirst;  // the dialog is closed before the answer
        bool Taken;
        bool Told = true;  // a message says how it went
    } cases[] = {
        {"accepted", 0, false, true},
        {"refused", 3, false, false},
        {"accepted after the dialog closed", 0, true, true},
        {"refused after the dialog closed", 3, true, false},
        {"refused with a status that has no text", 300, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Back to the first key, at the server and here.
        if (server.State().KeyTextOf("alice") != oldKey) {
            alice->Router().UpdateKey(*TestKey(1)->Public);
            ASSERT_TRUE(alice->Events.WaitFor<ev::KeyUpdated>());
            alice->Engine.ReplaceUserKey(CopyOfKey(*TestKey(1)));
            alice->Engine.SaveIdentity();
        }
        if (c.Status != 0) server.State().OverrideStatus(cmd::UpdateKey, c.Status, 1);
        host->ShowUpdateKey();
        TfrmUpdateKey* form = host->UpdateKeyForm();
        ASSERT_TRUE(form);
        form->btnOK->click();
        ASSERT_TRUE(host->KeyPending());
        if (c.CloseFirst) {
            ModalAnswers.push_back(mrCancel);
            form->close();
            EXPECT_TRUE(host->UpdateKeyForm()) << "kept open when the user says so";
            ModalAnswers.push_back(mrOK);
            form->close();
            FlushEvents();
            ASSERT_FALSE(host->UpdateKeyForm());
            ASSERT_EQ(Modal.size(), 2u);
            Modal.clear();
        }
        DeliverNextKeyUpdate();
        FlushEvents();
        EXPECT_FALSE(host->KeyPending());
        const std::string expected = c.Taken ? newKey : oldKey;
        EXPECT_EQ(server.State().KeyTextOf("alice"), expected);
        EXPECT_EQ(alice->Engine.UserKey()->Public->AsText(), expected);
        EXPECT_EQ(alice->Engine.Identity->Key->Public->AsText(), expected);
        EXPECT_EQ(StoredKeyText(), expected);
        const std::vector<std::string> shown = Shown();
        ASSERT_EQ(shown.size(), c.Told ? 1u : 0u);
        if (c.Told) {
            EXPECT_EQ(shown[0],
                      c.Taken
                          ? "Information: Your friends will automatically get your new keys as they connect."
                          : "Error: " + FormatError(c.Status));
        }
        // A refusal leaves the dialog open and usable; acceptance closes it.
        TfrmUpdateKey* after = host->UpdateKeyForm();
        EXPECT_EQ(after != nullptr, !c.Taken && !c.CloseFirst);
        if (after) {
            EXPECT_FALSE(after->Waiting());
            EXPECT_FALSE(after->ProgressForm());
            EXPECT_TRUE(after->btnOK->isEnabled());
            after->close();
        }
        MessageService().Reset();
        FlushEvents();
    }
    // The new key went to the friend, as the server tells them.
    EXPECT_TRUE(bob->WaitRequest(rtNewKey, "alice"));
}

// The server's answer does not name the key: with one key in flight at a time
// and each answer matched to its request, the server and identity.dat agree.
TEST_F(DetailsFormsTest, ASecondKeyWaitsForTheFirstAnswer) {
    const std::string keyA = TestKey(4)->Public->AsText();
    host->ShowUpdateKey();
    host->UpdateKeyForm()->btnOK->click();
    ASSERT_TRUE(host->KeyPending());
    ModalAnswers.push_back(mrOK);
    host->UpdateKeyForm()->close();
    FlushEvents();
    ASSERT_FALSE(host->UpdateKeyForm());

    // Opened again, the dialog says a key waits and sends none.
    host->ShowUpdateKey();
    TfrmUpdateKey* again = host->UpdateKeyForm();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Waiting());
    EXPECT_FALSE(again->btnOK->isEnabled());
    EXPECT_TRUE(again->lblWaiting->isVisibleTo(again));
    EXPECT_EQ(again->lblWaiting->text().toStdString(), MsgText(TMsg::sKeyStillWaiting));
    again->btnOK->click();
    EXPECT_EQ(host->GeneratedBits.size(), 1u) << "no second key was made";
    host->NextKey = 5;
    try {
        host->SendKey(CopyOfKey(*TestKey(5)));
        ADD_FAILURE() << "a second key was sent";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.what(), MsgText(TMsg::sKeyStillWaiting));
    }

    // An answer to another request is not this key's.
    auto answer = alice->Events.WaitFor<ev::KeyUpdated>();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Status, 0);
    TGUID other = answer->Request;
    other.Data1 ^= 1;
    host->DeliverKeyUpdated(3, other);
    EXPECT_TRUE(host->KeyPending());
    EXPECT_TRUE(again->Waiting());
    EXPECT_TRUE(Shown().empty());

    host->DeliverKeyUpdated(answer->Status, answer->Request);
    EXPECT_FALSE(host->KeyPending());
    EXPECT_EQ(server.State().KeyTextOf("alice"), keyA);
    EXPECT_EQ(alice->Engine.UserKey()->Public->AsText(), keyA);
    EXPECT_EQ(StoredKeyText(), keyA);
    // The same answer twice takes nothing more.
    host->DeliverKeyUpdated(answer->Status, answer->Request);
    EXPECT_EQ(Shown().size(), 1u);
    FlushEvents();
}

// The program's end begins while a new key pair is made (a signal, the end
// of the session): the pair is not sent. The server would take it, and its
// answer would come to a program that has ended, leaving identity.dat with
// the key the server no longer takes.
TEST_F(DetailsFormsTest, AKeyMadeAsTheProgramEndsIsNotSent) {
    const std::string oldKey = TestKey(1)->Public->AsText();
    host->WhileGenerating = [] { OnUiThread([] { BeginProgramEnd(); }); };
    host->ShowUpdateKey();
    TfrmUpdateKey* form = host->UpdateKeyForm();
    ASSERT_TRUE(form);
    form->btnOK->click();
    EXPECT_EQ(host->GeneratedBits.size(), 1u);
    EXPECT_FALSE(host->KeyPending());
    EXPECT_FALSE(form->Busy());
    EXPECT_FALSE(form->Waiting());
    EXPECT_FALSE(form->ProgressForm());
    EXPECT_EQ(alice->Engine.UserKey()->Public->AsText(), oldKey);
    EXPECT_EQ(StoredKeyText(), oldKey);
    EXPECT_TRUE(Shown().empty());
    form->close();
    FlushEvents();
}

TEST_F(DetailsFormsTest, PassphraseChange) {
    const std::string before = storetest::ReadFile(File("identity.dat"));
    TfrmNewPassphrase dialog(*host);
    dialog.show();
    dialog.txtOld->setText("wrong");
    dialog.txtNew->setText("new one");
    dialog.txtCheck->setText("new one");
    dialog.btnOK->click();
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "The old passphrase is incorrect");
    EXPECT_EQ(Modal[0].Flags & mbKindMask, mbError);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(File("Backups")));
    EXPECT_EQ(storetest::ReadFile(File("identity.dat")), before);

    dialog.txtOld->setText(QString::fromStdString(kPassphrase));
    dialog.txtCheck->setText("new 1");
    dialog.btnOK->click();
    ASSERT_EQ(Modal.size(), 2u);
    EXPECT_EQ(Modal[1].Text, "The new passphrase did not verify");

    // messages.dat does not exist: there are no messages yet.
    ASSERT_FALSE(std::filesystem::exists(File("messages.dat")));
    // A failed try keeps the entries for the next; a change overwrites them.
    EXPECT_EQ(dialog.txtNew->text(), "new one");
    dialog.txtCheck->setText("new one");
    const QString held[] = {dialog.txtOld->text(), dialog.txtNew->text(), dialog.txtCheck->text()};
    dialog.btnOK->click();
    EXPECT_EQ(Modal.size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    for (const QString& text : held)
        EXPECT_TRUE(Overwritten(text));
    for (const QLineEdit* edit : {dialog.txtOld, dialog.txtNew, dialog.txtCheck})
        EXPECT_EQ(edit->text(), "");
    EXPECT_FALSE(host->ReKeyedOnUiThread);
    EXPECT_TRUE(host->ReKeyedWithEventsHeld);
    EXPECT_EQ(host->Replaced, 1);
    const std::string newKey = HashString("new one");
    EXPECT_EQ(alice->Engine.Options->PassphraseKey(), newKey);
    EXPECT_TRUE(TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), newKey));
    EXPECT_EQ(TFriendMgr(File("friends.dat"), newKey).Count(), 2);
    EXPECT_EQ(TMessageMgr::Open(File("messages.idx"), File("messages.dat"), newKey)->Count(), 0);
    EXPECT_TRUE(std::filesystem::exists(File("Backups/identity.dat")));
    EXPECT_FALSE(std::filesystem::exists(File("Backups/messages.dat")));
}

}  // namespace
