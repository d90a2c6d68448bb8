/*
 * Drives the new-account wizard through its page model and through its Qt window. The server
 * registration is either a lambda that records each request and answers 0 or 1, or a real loopback
 * server. Leaving the last data page asks the server for the account. A 0 answer writes
 * identity.dat, which can be read back with HashString of the passphrase, and Finish then hands
 * the identity and key to the engine. The tests check the page limits, that only well-formed IDs
 * reach the server, that a taken ID keeps the page and the key, stops while the server is asked,
 * and giving up.
 */
#include "ui/wizards/NewAccountWizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "LoopbackServer.h"
#include "client/EngineTesting.h"
#include "client/TestClient.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/UiTesting.h"
#include "ui/wizards/WizardForm.h"
#include "ui/wizards/WizardTesting.h"

namespace fs = std::filesystem;
using clienttest::TTempFolder;

namespace {

// Expected when the lambda answers 1 for the ID, or when the loopback server already holds
// "taken".
const char* const kTakenText = "The user ID 'taken' is already taken. Please select another one.";

class NewAccountWindow : public TUiTest {
protected:
    TTempFolder folder{"account"};
    enginetest::NoEvents events;
    TClientEngine engine{TEngineConfig{folder.Text(), WizardTimings()}, events};

    fs::path IdentityFile() const { return folder.Path / "identity.dat"; }
    // Reads identity.dat back with HashString of the passphrase as the key. The tests assert the
    // pointer before using it, showing the file was written for that passphrase.
    std::unique_ptr<TUser> Written(const std::string& Passphrase) const {
        return TWispStreamer::LoadDataFile<TUser>(IdentityFile().string(), HashString(Passphrase));
    }
};

// A registration asked of a server that answers as the test says.
struct TAsked {
    // Key holds the public key part as text, compared across requests and against the saved
    // identity.
    std::string ID, Key, Question, Answer;
    std::string Progress;  // the progress window's text while the server was asked
};

TEST_F(NewAccountWindow, ThePagesCheckTheirEntriesAndTheServerIsAskedOnlyForAWellFormedID) {
    // The pages are left on a thread of their own: the engine's identity and
    // key stay as they are until the wizard is finished.
    const TUser* const identity = engine.Identity.get();
    // Captured before the wizard starts, so every step can check that leaving pages changes
    // neither.
    const std::shared_ptr<const TKey> key = engine.UserKey();
    std::vector<TAsked> asked;
    TNewAccountWizard account(engine,
                              [&](const std::string& id, const TKeyPart& key, const std::string& question,
                                  const std::string& answer, std::stop_token) -> int16_t {
                                  // Recorded from inside the request, so Progress is the text of
                                  // the progress window while the server is asked.
                                  asked.push_back({id, key.AsText(), question, answer, ProgressShown()});
                                  // The file must not exist while the server is asked. It is
                                  // written only after an answer of 0.
                                  EXPECT_FALSE(fs::exists(IdentityFile()));
                                  // An answer of 1 makes the ID page show kTakenText and stay. An
                                  // answer of 0 lets the page be left.
                                  return id == "taken" ? 1 : 0;
                              });
    TWizard& wizard = account.Wizard();
    EXPECT_EQ(wizard.Caption(), "New User Wizard");
    // Five data pages: Password, KeySize, VQuestion, VAnswer and ID.
    ASSERT_EQ(wizard.PageCount(), 5);

    // 64 is the passphrase maximum: 65 characters are refused and exactly 64 pass.
    const std::string longest(64, 'p');
    struct Step {
        const char* Page;  // shown before the step
        std::string Text;  // typed: the entry, or both entries of a password page
        std::string Confirm;
        std::string Box;  // "" when the page is left
    };
    // The limits traced: the passphrase needs 1 to 64 characters and an exact match ("Secret"
    // against "secret" fails). The answer allows at most 254 characters, and the ID needs 3 to 64.
    const Step steps[] = {
        {"Password", "secret", "Secret", "Entries are not the same"},
        {"Password", "", "", "Too short. Enter at least 1 letters."},
        {"Password", longest + "p", longest + "p", "Too long. The longest allowable value is 64 characters."},
        {"Password", longest, longest, ""},
        {"KeySize", "", "", ""},  // the first line, preselected: 512 bits
        {"VQuestion", "", "", ""},
        {"VAnswer", std::string(255, 'a'), "", "Too long. The longest allowable value is 254 characters."},
        {"VAnswer", "Rex", "", ""},
        {"ID", "ab", "", "Too short. Enter at least 3 letters."},
        {"ID", std::string(65, 'i'), "", "Too long. The longest allowable value is 64 characters."},
        {"ID", "taken", "", kTakenText},
        {"ID", "free", "", ""},
    };
    EXPECT_TRUE(wizard.NextPage());
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.Page) + " '" + step.Text.substr(0, 10) + "'");
        ASSERT_EQ(PageShown(wizard), step.Page);
        // Choice 0 matters only on KeySize, where it picks the first line.
        Enter(wizard, step.Text, step.Confirm, 0);  // the first key size
        ExpectNext(wizard, Modal, step.Box);
        // This holds even after the ID page is left: only Finish installs the new identity and
        // key.
        EXPECT_EQ(engine.Identity.get(), identity);
        EXPECT_EQ(engine.UserKey(), key);
    }
    EXPECT_EQ(wizard.Notebook(), TWizardNotebook::Complete);

    // Only the well-formed IDs reached the server.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].ID, "taken");
    EXPECT_EQ(asked[1].ID, "free");
    for (const TAsked& a : asked) {
        EXPECT_EQ(a.Question, "");
        EXPECT_EQ(a.Answer, "Rex");
        // Both requests carry the same key, so a taken ID does not make the wizard generate a new
        // one.
        EXPECT_EQ(a.Key, asked[0].Key);
        EXPECT_EQ(a.Progress, "Creating your account...");
    }
    // identity.dat was already written when the ID page was left, before Finish.
    const auto written = Written(longest);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->UserID, "free");
    EXPECT_EQ(written->VAnswer, "Rex");
    EXPECT_EQ(written->Key->Public->AsText(), asked[1].Key);

    EXPECT_TRUE(wizard.Finish());
    EXPECT_EQ(wizard.ModalResult(), mrOK);
    ASSERT_TRUE(engine.Identity && engine.Identity->Key);
    EXPECT_EQ(engine.Identity->UserID, "free");
    EXPECT_EQ(engine.Identity->VAnswer, "Rex");
    // 512 bits, from the first line picked on KeySize.
    EXPECT_EQ(engine.Identity->Key->Strength, 512);  // the first line
    EXPECT_EQ(engine.Identity->Key->Public->AsText(), asked[1].Key);
    ASSERT_TRUE(engine.UserKey());
    EXPECT_EQ(engine.UserKey()->Public->AsText(), asked[1].Key);
}

// Against a real loopback server where another client has already registered "taken", clicks go
// through every page of the window. The server's refusal shows kTakenText once, and the second ID
// makes the account there.
TEST_F(NewAccountWindow, MakesTheAccountOnTheServerAfterATakenID) {
    TLoopbackServer server(clienttest::FastServerConfig());
    server.Start();
    // Writes the server's data into the folder, so engine.LoadServerInfo can find it.
    server.WriteServerDat(folder.Text());
    {
        clienttest::TTestClient other("taken", server, 1, WizardTimings());
        other.Connect();
        // Created inside a block, so this client is gone before the wizard runs. A result of 0
        // means the account was made.
        ASSERT_EQ(other.CreateAccount(), 0);
    }
    engine.LoadServerInfo();
    engine.Options->Update([&](TOptions& o) {
        o.Network.ServerAddress = "127.0.0.1";
        o.Network.ServerPort = std::to_string(server.Port());
    });

    std::vector<std::string> pages;  // the data pages as the window showed them
    QTimer::singleShot(0, [&] {
        auto* form = FindWindow<TWizardForm>("frmWizard");
        ASSERT_NE(form, nullptr);
        auto* title = Find<QLabel>(form, "lblTitle");
        auto* notebook = Find<QStackedWidget>(form, "pages");
        auto* next = Find<QPushButton>(form, "btnNext");
        auto* text = Find<QLineEdit>(form, "txtStringEntry");
        // After each click, records the title of the page now shown, or "complete" at index 2 of
        // the pages stack. "Login ID" appears twice because the taken ID keeps the page.
        const auto Next = [&] {
            QTest::mouseClick(next, Qt::LeftButton);
            pages.push_back(notebook->currentIndex() == 2 ? "complete" : title->text().toStdString());
        };
        Next();
        QTest::keyClicks(Find<QLineEdit>(form, "txtPasswordEntry"), "pass phrase");
        QTest::keyClicks(Find<QLineEdit>(form, "txtPasswordConfirm"), "pass phrase");
        Next();
        Find<QRadioButton>(form, "radio2")->click();  // 768 bits
        Next();
        QTest::keyClicks(text, "Pet?");
        Next();
        QTest::keyClicks(text, "Rex");
        Next();
        QTest::keyClicks(text, "taken");
        Next();
        // The refused ID is still in the box, so it is cleared before typing the next one.
        text->clear();
        QTest::keyClicks(text, "free");
        Next();
        QTest::mouseClick(Find<QPushButton>(form, "btnFinish"), Qt::LeftButton);
    });
    EXPECT_TRUE(RunNewAccountWizard(nullptr, engine));

    EXPECT_EQ(pages, (std::vector<std::string>{"Passphrase", "Message Key Strength", "Validation Question",
                                               "Validation Answer", "Login ID", "Login ID", "complete"}));
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, kTakenText);
    const auto written = Written("pass phrase");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->UserID, "free");
    EXPECT_EQ(written->VQuestion, "Pet?");
    EXPECT_EQ(written->Key->Strength, 768);
    EXPECT_TRUE(server.State().HasUser("free"));
    EXPECT_EQ(server.State().KeyTextOf("free"), written->Key->Public->AsText());
    // The other user's key on the server was left as it was.
    EXPECT_NE(server.State().KeyTextOf("taken"), written->Key->Public->AsText());
    EXPECT_EQ(engine.OwnID(), "free");
    EXPECT_EQ(engine.UserKey()->Public->AsText(), written->Key->Public->AsText());
}

// A stop while the server is asked for the account asks the request to stop,
// and the wizard ends cancelled as soon as it has returned, without a word:
// identity.dat is written only when the server's answer came first, and the
// engine takes no account either way.
TEST_F(NewAccountWindow, AStopWhileTheServerIsAskedEndsTheWizardWritingOnlyAnAccountMade) {
    struct TRow {
        TWizardStop Way;
        bool Answered;  // the server's answer came before the stop reached the request
    };
    // One row for each way of stopping with no answer, plus the first way again with the server
    // answering first.
    std::vector<TRow> rows;
    for (const TWizardStop& way : WizardStops())
        rows.push_back({way, false});
    rows.push_back({WizardStops()[0], true});
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Way.What) + (row.Answered ? ", the account made" : ""));
        // Removed so that the file check reflects only this row.
        fs::remove(IdentityFile());
        bool stopped = false;
        TNewAccountWizard account(engine,
                                  [&](const std::string&, const TKeyPart&, const std::string&,
                                      const std::string&, std::stop_token cancel) -> int16_t {
                                      // The stop is fired before any reply. In the answered row, 0
                                      // is returned at once, so the account counts as made even
                                      // though a stop arrived.
                                      OnUiThread(row.Way.Stop);
                                      if (row.Answered) return 0;
                                      stopped = AwaitStop(cancel);
                                      // Throwing is how an unanswered request fails here. No
                                      // message may follow, because the wizard was stopped.
                                      if (stopped) throw Exception("no reply");
                                      return 0;
                                  });
        QTimer::singleShot(0, [&] {
            auto* form = FindWindow<TWizardForm>("frmWizard");
            ASSERT_NE(form, nullptr);
            auto* next = Find<QPushButton>(form, "btnNext");
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::keyClicks(Find<QLineEdit>(form, "txtPasswordEntry"), "pass phrase");
            QTest::keyClicks(Find<QLineEdit>(form, "txtPasswordConfirm"), "pass phrase");
            // Four Nexts: passphrase, key size on its first line, and the question and answer left
            // empty.
            for (int page = 0; page < 4; ++page)
                QTest::mouseClick(next, Qt::LeftButton);
            QTest::keyClicks(Find<QLineEdit>(form, "txtStringEntry"), "carol");
            QTest::mouseClick(next, Qt::LeftButton);
            ExpectWizardClosed();
        });
        EXPECT_FALSE(account.Execute(nullptr));
        EXPECT_EQ(stopped, !row.Answered);
        EXPECT_TRUE(Modal.empty());
        // identity.dat exists only in the row whose answer came before the stop.
        EXPECT_EQ(fs::exists(IdentityFile()), row.Answered);
        if (row.Answered) {
            EXPECT_EQ(Written("pass phrase")->UserID, "carol");
        }
        // Either way the engine takes no identity, even when the file was written.
        EXPECT_FALSE(engine.Identity);
        EXPECT_FALSE(engine.UserKey());
    }
}

// Three ways of giving up, each after leaving the introduction. RunNewAccountWizard returns false
// for each.
TEST_F(NewAccountWindow, GivingUpEndsTheProgramWithNothingWritten) {
    const std::function<void(TWizardForm*)> ways[] = {
        [](TWizardForm* form) { QTest::mouseClick(Find<QPushButton>(form, "btnCancel"), Qt::LeftButton); },
        [](TWizardForm* form) { form->close(); },
        [](TWizardForm* form) { QTest::keyClick(form, Qt::Key_Escape); },
    };
    for (const auto& way : ways) {
        QTimer::singleShot(0, [&] {
            auto* form = FindWindow<TWizardForm>("frmWizard");
            ASSERT_NE(form, nullptr);
            QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
            way(form);
        });
        EXPECT_FALSE(RunNewAccountWizard(nullptr, engine));
    }
    // Checked once, after all three ways have run.
    EXPECT_FALSE(fs::exists(IdentityFile()));
    EXPECT_FALSE(engine.Identity);
    EXPECT_FALSE(engine.UserKey());
    EXPECT_TRUE(Modal.empty());
}

}  // namespace
