/*
 * Exercises the wizard model and its window through a fixture that starts each test with an empty
 * TWizard captioned from "Test", to which tests add string, number, radio and password pages by
 * name. Tests drive the model with NextPage, PreviousPage, ShowPage, Finish and Cancel. They write
 * straight into wizard.Entries as the window's controls would. They then check CurrentIndex,
 * History, Notebook and the values saved on the pages. Every box the wizard raises is read back
 * through the fixture's Modal list, which TakeBox empties one box at a time. The window tests
 * queue their clicks on a zero-delay timer so the clicks run inside Execute's modal loop, and each
 * run ends by Finish or Cancel.
 */
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "ui/common/UiTesting.h"
#include "ui/wizards/Wizard.h"
#include "ui/wizards/WizardForm.h"

namespace {

// Each test gets a fresh wizard with no pages, sitting on its intro notebook.
class WizardTest : public TUiTest {
protected:
    // Every caption is built from the first argument: "Test" yields "Test Wizard" and the intro
    // and completion titles checked below; both pixmaps are empty.
    TWizard wizard{"Test", "Intro text", "All done", QPixmap(), QPixmap()};

    // Adds a string page titled "Title " plus its name, so HeaderTitle shows which page is
    // current; flags 0, empty preset, length 0 to 100, and a reference to the page held by the
    // wizard is returned.
    TStringWizardPage& AddString(const std::string& Name, TWizardValidateEvent OnValidate = nullptr) {
        return wizard.Add<TStringWizardPage>(Name, "Title " + Name, "Question?", "Description", "Prompt",
                                             std::move(OnValidate), 0, "", 0, 100);
    }
    // The last box shown, which must be the only one since the last call.
    std::string TakeBox() {
        // More than one box means an earlier failure went unchecked; none means the expected
        // failure showed no box.
        EXPECT_EQ(Modal.size(), 1u);
        // Returning here keeps Modal[0] from being read on an empty list after the failed
        // expectation.
        if (Modal.empty()) return "";
        // Every box carries the wizard's caption and the warning flag.
        EXPECT_EQ(Modal[0].Caption, "Test Wizard");
        EXPECT_EQ(Modal[0].Flags, mbWarning);
        const std::string text = Modal[0].Text;
        // Cleared so that the next TakeBox, or a later Modal.empty() check, starts from nothing.
        Modal.clear();
        return text;
    }
};

// A fresh wizard sits before its first page: index -1 on the intro notebook, where Back is
// disabled.
TEST_F(WizardTest, TheTextsFollowTheTitle) {
    EXPECT_EQ(wizard.Caption(), "Test Wizard");
    EXPECT_EQ(wizard.IntroTitle, "Welcome to the Test Wizard");
    EXPECT_EQ(wizard.IntroDescription, "Intro text\r\n\r\nTo continue, click Next.");
    EXPECT_EQ(wizard.CompleteTitle, "Completing the Test Wizard");
    EXPECT_EQ(wizard.CompleteIntro, "You have successfully completed the Test Wizard");
    EXPECT_EQ(wizard.CompleteDescription, "All done");
    EXPECT_EQ(wizard.CurrentIndex(), -1);
    EXPECT_EQ(wizard.Notebook(), TWizardNotebook::Intro);
    EXPECT_FALSE(wizard.BackEnabled());
}

TEST_F(WizardTest, NavigationWithJumpsAndHistory) {
    std::string jumpFrom3;
    for (int i = 0; i < 9; ++i) {
        // Only page 3's handler writes next; an empty next lets the wizard go on to the following
        // page, as the steps with Jump "" show.
        AddString("p" + std::to_string(i), [i, &jumpFrom3](TWizard&, TWizardPage&, std::string& next) {
            if (i == 3) next = jumpFrom3;
        });
    }
    enum Action { Next, Back };
    struct Step {
        Action Do;
        const char* Jump;  // what page 3's handler names
        int32_t Index;
        std::vector<int32_t> History;
        TWizardNotebook Notebook;
    };
    // Traced: on page 3 with Jump "p7", Next lands on 7 and pushes 3 onto History; Back then pops
    // 3 instead of going to 6, so History records where each page was entered from. Index 9 equals
    // the page count and is the completion page, reached from 8 with 8 pushed.
    const Step steps[] = {
        {Next, "", 0, {-1}, TWizardNotebook::Data},
        {Back, "", -1, {}, TWizardNotebook::Intro},
        {Back, "", -1, {}, TWizardNotebook::Intro},  // nothing to go back to
        {Next, "", 0, {-1}, TWizardNotebook::Data},
        {Next, "", 1, {-1, 0}, TWizardNotebook::Data},
        {Next, "", 2, {-1, 0, 1}, TWizardNotebook::Data},
        {Next, "", 3, {-1, 0, 1, 2}, TWizardNotebook::Data},
        {Next, "p7", 7, {-1, 0, 1, 2, 3}, TWizardNotebook::Data},
        {Back, "", 3, {-1, 0, 1, 2}, TWizardNotebook::Data},  // back to where the jump started
        {Next, "p1", 1, {-1, 0, 1, 2, 3}, TWizardNotebook::Data},  // jumps go backwards too
        {Back, "", 3, {-1, 0, 1, 2}, TWizardNotebook::Data},
        {Next, "p8", 8, {-1, 0, 1, 2, 3}, TWizardNotebook::Data},
        {Next, "", 9, {-1, 0, 1, 2, 3, 8}, TWizardNotebook::Complete},
        {Back, "", 8, {-1, 0, 1, 2, 3}, TWizardNotebook::Data},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "to " << step.Index);
        // Set before each step so that page 3's handler reads this step's jump when Next leaves
        // it.
        jumpFrom3 = step.Jump;
        if (step.Do == Next) {
            EXPECT_TRUE(wizard.NextPage());
        } else {
            // At the intro PreviousPage changes nothing, as the second Back step shows.
            wizard.PreviousPage();
        }
        EXPECT_EQ(wizard.CurrentIndex(), step.Index);
        EXPECT_EQ(wizard.History(), step.History);
        EXPECT_EQ(wizard.Notebook(), step.Notebook);
        // Back is enabled on data and completion pages alike; the completion buttons show only on
        // the completion notebook.
        EXPECT_EQ(wizard.BackEnabled(), step.Notebook != TWizardNotebook::Intro);
        EXPECT_EQ(wizard.CompleteButtons(), step.Notebook == TWizardNotebook::Complete);
        if (step.Notebook == TWizardNotebook::Data) {
            // HeaderTitle follows the current page's title as AddString built it.
            EXPECT_EQ(wizard.HeaderTitle, "Title p" + std::to_string(step.Index));
        }
    }
    EXPECT_TRUE(Modal.empty());
    // From page 8, whose History ends in 3 after the last Back, Next reaches the completion page
    // again.
    EXPECT_TRUE(wizard.NextPage());
    EXPECT_FALSE(wizard.NextPage());  // nothing after the completion page
    EXPECT_EQ(wizard.CurrentIndex(), 9);
}

TEST_F(WizardTest, AnUnknownPageOrAPageThatCannotShowLeavesEverythingAsItWas) {
    std::string target = "nowhere";
    // The handler sends Next to whatever target names, so each block below picks a different
    // destination from page 0.
    AddString("first", [&](TWizard&, TWizardPage&, std::string& next) { next = target; });
    // Seven choices is more than the radio page can show, so showing this page fails.
    wizard.Add<TRadioWizardPage>("seven", "Seven", "q", "d", "p",
                                 std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}, nullptr, 0, 0);
    AddString("last");
    wizard.NextPage();
    // Typed after the page is shown; the checks below prove a failed Next neither saves nor
    // reloads it.
    wizard.Entries.String = "typed";

    // An unknown name fails the whole step: the box names the target, and index, history, header
    // and entries stay as before.
    EXPECT_FALSE(wizard.NextPage());
    EXPECT_EQ(TakeBox(), "Invalid wizard page requested: nowhere");
    EXPECT_EQ(wizard.CurrentIndex(), 0);
    EXPECT_EQ(wizard.History(), std::vector<int32_t>{-1});
    EXPECT_EQ(wizard.HeaderTitle, "Title first");
    EXPECT_EQ(wizard.Entries.String, "typed");

    target = "";  // on to the page with seven choices
    // The name is valid here but showing the page fails, with the same full rollback.
    EXPECT_FALSE(wizard.NextPage());
    EXPECT_EQ(TakeBox(), "Too many choices in Wizard. Not all will be displayed");
    EXPECT_EQ(wizard.CurrentIndex(), 0);
    EXPECT_EQ(wizard.History(), std::vector<int32_t>{-1});
    EXPECT_EQ(wizard.HeaderTitle, "Title first");
    // Shown still names the string entry of page 0, so the controls were not switched to the radio
    // page.
    EXPECT_EQ(wizard.Entries.Shown, TWizardEntry::String);

    target = "last";  // jumping over it works
    // Naming "last" skips index 1 and lands on 2.
    EXPECT_TRUE(wizard.NextPage());
    EXPECT_EQ(wizard.CurrentIndex(), 2);
    // IndexOfPage throws for a name it cannot find, while PageByName returns null for the same
    // lookup.
    EXPECT_THROW(wizard.IndexOfPage("First"), EWizardError);  // names are compared with case
    EXPECT_EQ(wizard.PageByName("First"), nullptr);
}

TEST_F(WizardTest, ValuesSurviveBackAndNextAndBackDoesNotSave) {
    auto& name = AddString("name");
    // Number page with preset 7 and range 0 to 100.
    auto& count = wizard.Add<TNumberWizardPage>("count", "Count", "q", "d", "p", nullptr, 0, 7, 0, 100);
    // Radio page with three captions and index 1 preset.
    auto& size = wizard.Add<TRadioWizardPage>("size", "Size", "q", "d", "p", std::vector<std::string>{"S", "M", "L"},
                                              nullptr, 0, 1);
    wizard.NextPage();
    // The empty preset is loaded into the string entry when the page is shown.
    EXPECT_EQ(wizard.Entries.String, "");
    wizard.Entries.String = "Alice";
    wizard.NextPage();
    // Next saves the entry into the page's Value before it moves on.
    EXPECT_EQ(name.Value, "Alice");
    // The number page shows its preset as text.
    EXPECT_EQ(wizard.Entries.Number, "7");
    wizard.Entries.Number = "42";
    wizard.NextPage();
    EXPECT_EQ(count.Value, 42);
    // Radio entries come from the page: three captions, with the preset checked.
    EXPECT_EQ(wizard.Entries.RadioCount, 3);
    EXPECT_EQ(wizard.Entries.RadioChecked, 1);
    EXPECT_EQ(wizard.Entries.RadioCaptions[2], "L");
    wizard.Entries.RadioChecked = 2;

    wizard.PreviousPage();  // leaves the choice unsaved
    EXPECT_EQ(size.Value, 1);
    // Back reloads the previous page from its saved Value, 42, not from anything typed since.
    EXPECT_EQ(wizard.Entries.Number, "42");
    wizard.Entries.Number = "43";
    // Back from the number page drops the 43 typed there.
    wizard.PreviousPage();
    EXPECT_EQ(count.Value, 42);
    EXPECT_EQ(wizard.Entries.String, "Alice");
    wizard.NextPage();
    EXPECT_EQ(wizard.Entries.Number, "42");  // the value saved by the last Next
    wizard.NextPage();
    // The radio entry is reloaded from the saved 1, not from the unsaved 2.
    EXPECT_EQ(wizard.Entries.RadioChecked, 1);

    wizard.Entries.RadioChecked = -1;  // none checked: index 0 validates, the value stays
    // Next still succeeds with nothing checked, and no box is shown.
    EXPECT_TRUE(wizard.NextPage());
    EXPECT_EQ(size.Value, 1);
    EXPECT_TRUE(Modal.empty());
}

TEST_F(WizardTest, ValidationMessages) {
    // Preset 5, allowed 1 to 10.
    auto& number = wizard.Add<TNumberWizardPage>("number", "", "", "", "", nullptr, 0, 5, 1, 10);
    // Required, 1 to 5 characters.
    auto& required = wizard.Add<TStringWizardPage>("required", "", "", "", "", nullptr, wpRequired, "", 1, 5);
    // Required with a minimum of 0: the blank check still rejects an empty entry.
    auto& blank = wizard.Add<TStringWizardPage>("blank", "", "", "", "", nullptr, wpRequired, "", 0, 5);
    // Neither required nor with a minimum, so an empty entry passes.
    auto& optional = wizard.Add<TStringWizardPage>("optional", "", "", "", "", nullptr, 0, "", 0, 5);
    // Password entry and confirmation must match; 1 to 8 characters.
    auto& password = wizard.Add<TPasswordWizardPage>("password", "", "", "", "", nullptr, wpRequired, "", 1, 8);
    struct Row {
        TWizardPage* Page;
        std::string Entry;
        std::string Confirm;
        std::string Box;  // empty: accepted
    };
    // Rows run in order on one wizard; each row shows its own page first, and an accepted row
    // moves one step on, to the next page or to the completion page. Too small and too large name
    // the bound, while the empty, the eleven-digit and the "1x" entry are refused as not integers.
    const Row rows[] = {
        {&number, "0", "", "The value is too small. The minimum allowed is 1"},
        {&number, "11", "", "The value is too large. The maximum allowed is 10"},
        {&number, "", "", "'' is not a valid integer value"},
        {&number, "99999999999", "", "'99999999999' is not a valid integer value"},
        {&number, "1x", "", "'1x' is not a valid integer value"},
        {&number, "10", "", ""},
        {&required, "", "", "Too short. Enter at least 1 letters."},
        {&required, "abcdef", "", "Too long. The longest allowable value is 5 characters."},
        {&required, "\xC3\xA9t\xC3\xA9s!", "", ""},  // five characters, eight bytes
        {&blank, "", "", "The value cannot be blank"},
        {&optional, "", "", ""},
        {&password, "secret", "secreT", "Entries are not the same"},
        {&password, "", "", "Too short. Enter at least 1 letters."},
        {&password, "123456789", "123456789", "Too long. The longest allowable value is 8 characters."},
        {&password, "secret", "secret", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Page->Name + " '" + row.Entry + "'");
        // ShowPage is used rather than Next, so each row starts on its own page whatever the
        // previous row left.
        wizard.ShowPage(wizard.IndexOfPage(row.Page->Name));
        if (row.Page == &number) wizard.Entries.Number = row.Entry;
        // The password page checks the entry against the confirmation, so both are set.
        if (row.Page == &password) {
            wizard.Entries.Password = row.Entry;
            wizard.Entries.Confirm = row.Confirm;
        } else {
            wizard.Entries.String = row.Entry;
        }
        const int32_t before = wizard.CurrentIndex();
        // NextPage returns true exactly when the row expects no box.
        EXPECT_EQ(wizard.NextPage(), row.Box.empty());
        if (row.Box.empty()) {
            EXPECT_TRUE(Modal.empty());
            // An accepted row advances one page from where it started.
            EXPECT_EQ(wizard.CurrentIndex(), before + 1);
        } else {
            EXPECT_EQ(TakeBox(), row.Box);
            EXPECT_EQ(wizard.CurrentIndex(), before);
        }
    }
    // After all rows, each page holds its last accepted value: 10 and "secret".
    EXPECT_EQ(number.Value, 10);
    EXPECT_EQ(password.Value, "secret");
}

// A preset longer than the page takes is cut as the box cuts it: the value
// checked and kept is the one the user sees.
TEST_F(WizardTest, APresetLongerThanTheLimitIsCheckedAsTheBoxShowsIt) {
    const struct {
        std::string Preset;
        int32_t MaxLength;
        std::string Shown;
    } cases[] = {
        {"abcdefgh", 5, "abcde"},
        {"\xC3\xA9t\xC3\xA9s!?", 5, "\xC3\xA9t\xC3\xA9s!"},  // characters, not bytes
        {"abcde", 5, "abcde"},
    };
    // Each case builds its own wizard and window, so the preset is shown fresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Preset);
        TWizard w{"Test", "Intro", "Done", QPixmap(), QPixmap()};
        auto& page = w.Add<TStringWizardPage>("text", "", "", "", "", nullptr, 0, c.Preset, 0, c.MaxLength);
        // Built before ShowPage, so its line edit holds the shown preset and can be compared with
        // Entries.
        TWizardForm form(w, nullptr);
        w.ShowPage(0);
        // In the second case the preset is six characters in eight bytes; the cut keeps five
        // characters in seven bytes and drops only the last one.
        EXPECT_EQ(w.Entries.String, c.Shown);
        EXPECT_EQ(Find<QLineEdit>(&form, "txtStringEntry")->text().toStdString(), c.Shown);
        // The cut value passes the length check and is the value saved.
        EXPECT_TRUE(w.NextPage());
        EXPECT_TRUE(Modal.empty());
        EXPECT_EQ(page.Value, c.Shown);
        Modal.clear();
    }
}

TEST_F(WizardTest, AHandlerRunsAfterTheChecksAndItsFailureKeepsThePage) {
    int calls = 0;
    // Required page of 3 to 64 characters, whose handler counts its calls and refuses one ID by
    // throwing.
    auto& id = wizard.Add<TStringWizardPage>(
        "ID", "Login ID", "", "", "", [&](TWizard& sender, TWizardPage& page, std::string&) {
            ++calls;
            EXPECT_EQ(&sender, &wizard);
            EXPECT_EQ(page.Name, "ID");
            // The thrown Exception's message becomes the box text, and the wizard stays on this
            // page.
            if (sender.Entries.String == "taken") throw Exception("The login ID 'taken' is already in use.");
        },
        wpRequired, "", 3, 64);
    wizard.NextPage();
    wizard.Entries.String = "ab";
    EXPECT_FALSE(wizard.NextPage());
    EXPECT_EQ(TakeBox(), "Too short. Enter at least 3 letters.");
    EXPECT_EQ(calls, 0);  // refused before the handler could ask anyone
    wizard.Entries.String = "taken";
    EXPECT_FALSE(wizard.NextPage());
    EXPECT_EQ(TakeBox(), "The login ID 'taken' is already in use.");
    EXPECT_EQ(id.Value, "");  // not saved
    wizard.Entries.String = "free";
    EXPECT_TRUE(wizard.NextPage());
    // Two calls, for "taken" and "free"; the too-short "ab" never reached the handler.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(id.Value, "free");
    // With only one page, a successful Next goes straight to the completion notebook.
    EXPECT_EQ(wizard.Notebook(), TWizardNotebook::Complete);
}

TEST_F(WizardTest, FinishAndCancel) {
    bool fail = true;
    int finished = 0;
    // A wizard with no pages and a finish handler that throws while fail is set.
    TWizard finishing("Test", "", "", QPixmap(), QPixmap(), [&](TWizard&) {
        ++finished;
        if (fail) throw Exception("cannot finish");
    });
    // The only Next goes from the intro to the completion page.
    finishing.NextPage();
    // A throwing finish handler gives a box with its message and leaves ModalResult at 0, so
    // Finish can be tried again.
    EXPECT_FALSE(finishing.Finish());
    EXPECT_EQ(TakeBox(), "cannot finish");
    EXPECT_EQ(finishing.ModalResult(), 0);
    fail = false;
    EXPECT_TRUE(finishing.Finish());
    EXPECT_EQ(finishing.ModalResult(), mrOK);
    // Both Finish calls ran the handler.
    EXPECT_EQ(finished, 2);
    // Cancel after a successful Finish replaces mrOK with mrCancel.
    finishing.Cancel();
    EXPECT_EQ(finishing.ModalResult(), mrCancel);
}

TEST_F(WizardTest, TheNumberEntryTakesDigitsOnlyTypedOrPasted) {
    wizard.Add<TNumberWizardPage>("n", "", "", "", "", nullptr, 0, 5, 0, 1000);
    TWizardForm form(wizard, nullptr);
    wizard.NextPage();
    auto* edit = Find<QLineEdit>(&form, "txtNumberEntry");
    EXPECT_EQ(edit->text(), "5");
    edit->selectAll();
    // Of the three keys typed over the selection, only the digit gets in.
    QTest::keyClicks(edit, "a-1");
    EXPECT_EQ(wizard.Entries.Number, "1");  // only the digit got in
    // A paste holding non-digits is refused as a whole: the text stays "1" rather than becoming
    // "7".
    QApplication::clipboard()->setText("-7x");
    edit->selectAll();
    edit->paste();
    EXPECT_EQ(edit->text(), "1");
    QApplication::clipboard()->setText("12");
    // The cursor moves to the end without selecting, so the paste appends: "1" plus "12" gives
    // "112".
    edit->end(false);
    edit->paste();
    EXPECT_EQ(wizard.Entries.Number, "112");
}

TEST_F(WizardTest, TheWindowRunsThePagesAndReturnsOKAfterFinish) {
    auto& name = AddString("name");
    wizard.Add<TRadioWizardPage>("size", "Size", "q", "d", "Pick one", std::vector<std::string>{"Small", "Large"},
                                 nullptr, 0, 0);
    // The zero-delay timer fires inside Execute's modal loop, once the window is up, and drives it
    // by clicks to the end.
    QTimer::singleShot(0, [] {
        auto* form = FindWindow<TWizardForm>("frmWizard");
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), "Test Wizard");
        EXPECT_FALSE(Find<QPushButton>(form, "btnBack")->isEnabled());
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        QTest::keyClicks(Find<QLineEdit>(form, "txtStringEntry"), "Bob");
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        // Radio buttons are named radio1, radio2 and so on; with two captions the third stays
        // hidden.
        auto* radio2 = Find<QRadioButton>(form, "radio2");
        EXPECT_EQ(radio2->text(), "Large");
        EXPECT_FALSE(Find<QRadioButton>(form, "radio3")->isVisibleTo(form));
        // The preset index 0 checks the first button.
        EXPECT_TRUE(Find<QRadioButton>(form, "radio1")->isChecked());
        radio2->click();
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        // On the completion page Finish is shown in place of Next.
        auto* finish = Find<QPushButton>(form, "btnFinish");
        EXPECT_TRUE(finish->isVisibleTo(form));
        EXPECT_FALSE(Find<QPushButton>(form, "btnNext")->isVisibleTo(form));
        QTest::mouseClick(finish, Qt::LeftButton);
    });
    // Execute returns mrOK after the Finish click, and the values clicked in are saved on their
    // pages.
    EXPECT_EQ(wizard.Execute(), mrOK);
    EXPECT_EQ(name.Value, "Bob");
    EXPECT_EQ(wizard.Page<TRadioWizardPage>("size").Value, 1);
    EXPECT_TRUE(Modal.empty());
}

// A password is kept by its page while the wizard runs (for Back and the
// handlers) and overwritten wherever else it lay: in the entry controls once
// the page is left, and everywhere once the wizard has ended.
TEST_F(WizardTest, PasswordsAreOverwrittenOnceUsed) {
    // Required password page of 1 to 64 characters, followed by one string page.
    auto& password = wizard.Add<TPasswordWizardPage>("password", "", "", "", "", nullptr, wpRequired, "", 1, 64);
    AddString("name");
    std::string seenByTheNextPage;
    QTimer::singleShot(0, [&] {
        auto* form = FindWindow<TWizardForm>("frmWizard");
        ASSERT_NE(form, nullptr);
        auto* entry = Find<QLineEdit>(form, "txtPasswordEntry");
        auto* confirm = Find<QLineEdit>(form, "txtPasswordConfirm");
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        // The same text goes in both fields, so the page validates.
        QTest::keyClicks(entry, "pass phrase");
        QTest::keyClicks(confirm, "pass phrase");
        // Copies taken while the fields hold the passphrase, for Overwritten to check once the
        // page is left.
        const QString held[] = {entry->text(), confirm->text()};
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        for (const QString& text : held)
            EXPECT_TRUE(Overwritten(text));
        // After Next the entry control is empty, and so are both entries of the model.
        EXPECT_EQ(entry->text(), "");
        EXPECT_EQ(wizard.Entries.Password, "");
        EXPECT_EQ(wizard.Entries.Confirm, "");
        // The page's Value still holds the passphrase while the wizard runs.
        seenByTheNextPage = password.Value;
        // Back shows it again from its page.
        QTest::mouseClick(Find<QPushButton>(form, "btnBack"), Qt::LeftButton);
        // Back refills the entry from the page's Value.
        EXPECT_EQ(entry->text(), "pass phrase");
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        // Next twice, past the name page to the completion page, then Finish ends the run.
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>(form, "btnFinish"), Qt::LeftButton);
    });
    EXPECT_EQ(wizard.Execute(), mrOK);
    EXPECT_EQ(seenByTheNextPage, "pass phrase");
    EXPECT_EQ(password.Value, "");
    EXPECT_EQ(wizard.Entries.Password, "");
}

// One wizard runs three times; ending it by button, by closing the window or by Escape each
// returns mrCancel.
TEST_F(WizardTest, TheWindowCancelsByButtonOrByClosing) {
    QTimer::singleShot(0, [] {
        QTest::mouseClick(Find<QPushButton>(FindWindow<TWizardForm>("frmWizard"), "btnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(wizard.Execute(), mrCancel);
    // Closing the window without pressing a button also counts as cancelling.
    QTimer::singleShot(0, [] { FindWindow<TWizardForm>("frmWizard")->close(); });
    EXPECT_EQ(wizard.Execute(), mrCancel);
    QTimer::singleShot(0, [] { QTest::keyClick(FindWindow<TWizardForm>("frmWizard"), Qt::Key_Escape); });
    EXPECT_EQ(wizard.Execute(), mrCancel);
}

}  // namespace
