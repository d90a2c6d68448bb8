// The options window: the passphrase asked again, every control round trip
// through options.ini and identity.dat with request 110 in its field order,
// the character filter and the limits on typing and pasting, and the voice
// list.
#include "ui/dialogs/OptionsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <limits>
#include <set>

#include "client/ClientRouter.h"
#include "client/StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"
#include "ui/common/GUIUtilities.h"
#include "ui/dialogs/DialogTesting.h"

using namespace clienttest;
using rawwire::Writer;

namespace {

// The main window as the options window sees it: a scripted prompt, voices
// and pickers, and a count of the display options taken.
class TTestOptionsHost final : public TOptionsHost {
public:
    using TOptionsHost::TOptionsHost;

    // Records every prompt so a test can check its captions and how many times it was asked, then
    // returns the scripted Answer; nullopt plays a cancelled prompt.
    std::optional<std::string> AskPassphrase(QWidget*, const TPassphrasePrompt& Prompt) override {
        Prompts.push_back(Prompt);
        return Answer;
    }
    std::optional<std::vector<std::string>> SpeechVoices() override { return Voices; }
    // Reads StayOnTop from the engine at the moment of the call, so a test can tell whether the
    // new values were in place by then.
    void ApplyDisplayOptions() override {
        ++Applied;
        AppliedStayOnTop = Engine().Options->Values().StayOnTop;
    }
    // Hands out Colors front first, one per call, and returns nullopt like a cancelled picker once
    // they run out. With {0x123456, 0x0A0B0C}, the first pick gets 0x123456, the second 0x0A0B0C,
    // and a third gets nullopt.
    std::optional<int32_t> PickColor(QWidget*, int32_t Initial) override {
        ColorsAsked.push_back(Initial);
        if (Colors.empty()) return std::nullopt;
        const int32_t colour = Colors.front();
        Colors.erase(Colors.begin());
        return colour;
    }
    // Keeps the font the form started from and returns Font; left unset, it acts as a cancelled
    // picker.
    std::optional<TMessageFont> PickFont(QWidget*, const TMessageFont& Initial) override {
        FontAsked = Initial;
        return Font;
    }

    std::optional<std::string> Answer;
    std::vector<TPassphrasePrompt> Prompts;
    // nullopt stands for no speech at all, which the voice-list cases treat differently from any
    // list.
    std::optional<std::vector<std::string>> Voices;
    // The tests expect 1 after a good OK and 0 after Cancel or a failed save.
    int Applied = 0;
    bool AppliedStayOnTop = false;
    std::vector<int32_t> Colors;
    std::vector<int32_t> ColorsAsked;
    std::optional<TMessageFont> Font;
    TMessageFont FontAsked;
};

class OptionsFormTest : public TUiTest {
protected:
    // Closes any options window still open by its object name, so a window left by a test is gone
    // before the base teardown and before the fixture's client and host are destroyed.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmOptions") w->close();
        TUiTest::TearDown();
    }

    // The engine's folder plus the name, e.g. File("options.ini").
    std::string File(const char* Name) const { return client.Engine->AppDir() + Name; }

    // The queued messages' texts, with their captions.
    static std::vector<std::string> Shown() {
        // A warning reads as "Warning: The passphrase was incorrect.", in the same form as the
        // cases below.
        std::vector<std::string> texts;
        for (const TErrorDescriptor& m : MessageService().Queue().Items())
            texts.push_back(m.Caption + ": " + m.Text);
        return texts;
    }

    // Declared before host, which is built from client.Engine, so the language constructs client
    // first.
    TCapturedClient client;
    TTestOptionsHost host{*client.Engine};
};

TEST_F(OptionsFormTest, ThePassphraseIsAskedAgainBeforeTheWindowOpens) {
    // Both a wrong answer and an empty one warn, and a cancel warns of nothing. Only kPassphrase
    // opens the window, and the page name picks its tab only as written, so "display" and "" both
    // fall back to tsIdentity.
    const struct {
        std::optional<std::string> Answer;
        std::string Page;
        bool Opens;
        const char* Tab;  // the tab shown, when it opens
        std::vector<std::string> Shown;
    } cases[] = {
        {std::nullopt, "Display", false, "", {}},
        {"open sesam", "Display", false, "", {"Warning: The passphrase was incorrect."}},
        {"", "", false, "", {"Warning: The passphrase was incorrect."}},
        {kPassphrase, "Display", true, "tsDisplay", {}},
        {kPassphrase, "display", true, "tsIdentity", {}},
        {kPassphrase, "", true, "tsIdentity", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer.value_or("(cancelled)") + " on " + c.Page);
        host.Answer = c.Answer;
        // Cleared each round so the size check counts only this call's prompts.
        host.Prompts.clear();
        TfrmOptions* form = ShowOptions(host, nullptr, c.Page);
        // Asked exactly once per attempt, whatever the answer.
        ASSERT_EQ(host.Prompts.size(), 1u);
        const TPassphrasePrompt& p = host.Prompts[0];
        EXPECT_EQ(p.TitleSuffix, "Verify Passphrase");
        EXPECT_FALSE(p.ShowRemember);
        EXPECT_EQ(p.HelpKeyword, "330");
        EXPECT_EQ(p.OkCaption, "Ok");
        EXPECT_EQ(p.CancelCaption, "Cancel");
        // ShowOptions returns null when the window does not open.
        EXPECT_EQ(form != nullptr, c.Opens);
        EXPECT_EQ(Shown(), c.Shown);
        if (form) {
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(form->PageControl->currentWidget()->objectName(), c.Tab);
            EXPECT_EQ(form->palette().color(QPalette::Window), SharedColour(TSharedColour::Window));
            form->close();
        }
        // Resets the message queue and runs pending events so the next case starts with nothing
        // queued.
        MessageService().Reset();
        FlushEvents();
    }
}

TEST_F(OptionsFormTest, EveryControlIsStoredAndTheDetailsGoToTheServerInTheirOrder) {
    // Three voices with Voice 0 stored, so the combo can be moved to index 2 below.
    host.Voices = std::vector<std::string>{"Voice A", "Voice B", "Voice C"};
    client.Engine->Options->Update([](TOptions& o) { o.Voice = 0; });
    auto* form = new TfrmOptions(host, nullptr);
    form->show();
    // The expected values are built from these by flipping each box, so the test holds whatever
    // the defaults are.
    const TOptionsValues before = form->Values();
    EXPECT_EQ(before.ID, "alice");
    EXPECT_EQ(form->txtKeyStrength->text(), "512 bits");
    EXPECT_TRUE(form->txtID->isReadOnly());

    // Each control away from what it showed, by the user's own means.
    QTest::keyClicks(form->txtFullName, "Alice Example");
    QTest::keyClicks(form->txtEmailAddress, "alice@example.org");
    QTest::keyClicks(form->txtPersona, "Likes (long) \"walks\"");
    // Return inside the persona is stored as "\r\n", as expected.Persona shows.
    QTest::keyClick(form->txtPersona, Qt::Key_Return);
    QTest::keyClicks(form->txtPersona, "and tea");
    form->chkValidateFriends->click();
    form->chkPublishID->click();
    QTest::keyClicks(form->txtVQuestion, "First pet?");
    QTest::keyClicks(form->txtVAnswer, "Rex");
    // The first colour goes to the friends background clicked next; the second goes to the message
    // background picked by btnBGColor after the font.
    host.Colors = {0x123456, 0x0A0B0C};
    QTest::mouseClick(form->FriendsBGColor, Qt::LeftButton);
    for (QCheckBox* box : {form->chkStayOnTop, form->chkIconified, form->chkShowTips, form->chkFriendTips,
                           form->chkIncludeReply, form->chkSign, form->chkUseSound, form->chkUsePopups,
                           form->chkUseInfoPopups, form->chkSpeak})
        box->click();
    host.Font = TMessageFont{"DejaVu Serif", 14, 0x0000FF, {true, false, true, false}};
    form->btnFont->click();
    form->btnBGColor->click();
    form->cboVoices->setCurrentIndex(2);
    EXPECT_EQ(host.ColorsAsked, (std::vector<int32_t>{0xC6FFFF, 0xC6FFFF}));
    EXPECT_EQ(host.FontAsked.Name, "Arial");
    EXPECT_EQ(form->memoFont->font().family(), "DejaVu Serif");
    // Stored colours keep red in the low byte, so 0x0A0B0C shows as red 0x0C, green 0x0B, blue
    // 0x0A.
    EXPECT_EQ(form->memoFont->palette().color(QPalette::Base), QColor(0x0C, 0x0B, 0x0A));

    TOptionsValues expected = before;
    expected.FullName = "Alice Example";
    expected.EmailAddress = "alice@example.org";
    expected.Persona = "Likes (long) \"walks\"\r\nand tea";
    expected.ValidateFriends = !before.ValidateFriends;
    expected.PublishID = !before.PublishID;
    expected.VQuestion = "First pet?";
    expected.VAnswer = "Rex";
    expected.FriendsBGColor = 0x123456;
    expected.StayOnTop = !before.StayOnTop;
    expected.StartIconified = !before.StartIconified;
    expected.ShowTips = !before.ShowTips;
    expected.ShowFriendTips = !before.ShowFriendTips;
    expected.Font = *host.Font;
    expected.MessageBGColor = 0x0A0B0C;
    expected.IncludeReply = !before.IncludeReply;
    expected.SignMessages = !before.SignMessages;
    expected.UseSound = !before.UseSound;
    expected.UsePopups = !before.UsePopups;
    expected.UseInfoPopups = !before.UseInfoPopups;
    expected.SpeakMessage = !before.SpeakMessage;
    expected.Voice = 2;
    // A fatal check, since the file and wire checks below mean nothing if the form holds other
    // values.
    ASSERT_EQ(form->Values(), expected);

    // A QPointer goes null once the form is deleted, which shows that OK both closed and freed the
    // window.
    QPointer<TfrmOptions> alive(form);
    form->btnOK->click();
    // Lets the close and the deletion run before alive is checked.
    FlushEvents();
    EXPECT_FALSE(alive) << "the window stays after OK";
    EXPECT_EQ(host.Applied, 1);
    EXPECT_EQ(host.AppliedStayOnTop, expected.StayOnTop) << "taken before the options were saved";

    // Read back from the files alone.
    TOptionsMgr stored(File("options.ini"));
    auto identity =
        TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), client.Engine->Options->PassphraseKey());
    ASSERT_TRUE(identity);
    TClientEngine reloaded(TEngineConfig{client.Engine->AppDir(), client.Engine->Config().Timings},
                           client.Events);
    reloaded.Identity = std::move(identity);
    reloaded.Options->Load();
    EXPECT_EQ(LoadOptionsValues(reloaded, true), expected);
    EXPECT_EQ(stored.Values().Voice, 2);

    // Waits for the one request 110 that OK sends.
    const std::vector<TReceived> sent = client.Sent(110);
    ASSERT_EQ(sent.size(), 1u);
    // Compared byte for byte, so a swap of any two fields, such as the two Bools, fails.
    EXPECT_EQ(sent[0].Body, Writer()
                                .Int16(110)
                                .Int32(2)
                                .Str("Alice Example")
                                .Bool(expected.PublishID)
                                .Bool(expected.ValidateFriends)
                                .Str("alice@example.org")
                                .Str(expected.Persona)
                                .Str("First pet?")
                                .Str("Rex")
                                .Out());
}

TEST_F(OptionsFormTest, OKWithoutChangesStillSendsTheDetailsAndCancelWritesNothing) {
    // Both files are read before the form opens, so Cancel can be checked byte for byte.
    const std::string options = storetest::ReadFile(File("options.ini"));
    const std::string identity = storetest::ReadFile(File("identity.dat"));
    auto* form = new TfrmOptions(host, nullptr);
    form->show();
    QTest::keyClicks(form->txtFullName, "Not kept");
    form->chkStayOnTop->click();
    form->btnCancel->click();
    FlushEvents();
    EXPECT_EQ(storetest::ReadFile(File("options.ini")), options);
    EXPECT_EQ(storetest::ReadFile(File("identity.dat")), identity);
    // GiveUserData left the full name empty, so "Not kept" never reached the identity.
    EXPECT_EQ(client.Engine->Identity->FullName, "");
    EXPECT_EQ(host.Applied, 0);

    // The cancelled window sent nothing, so exactly one request 110 means this OK with no edits
    // sent it.
    form = new TfrmOptions(host, nullptr);
    form->show();
    form->btnOK->click();
    FlushEvents();
    ASSERT_EQ(client.Sent(110).size(), 1u);
    EXPECT_EQ(host.Applied, 1);
}

TEST_F(OptionsFormTest, WithoutALinkNothingIsWrittenAndTheWindowStays) {
    const std::string options = storetest::ReadFile(File("options.ini"));
    // With the router stopped there is no link, and OK must report an error instead of saving.
    client.Engine->StopRouter();
    auto* form = new TfrmOptions(host, nullptr);
    form->show();
    form->chkStayOnTop->click();
    QTest::keyClicks(form->txtFullName, "Alice");
    form->btnOK->click();
    FlushEvents();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(MessageService().Queue().Count(), 1);
    EXPECT_EQ(MessageService().Queue().Head()->Caption, "Error");
    EXPECT_EQ(storetest::ReadFile(File("options.ini")), options);
    EXPECT_EQ(client.Engine->Identity->FullName, "");
    EXPECT_EQ(host.Applied, 0);
}

// A save that fails leaves nothing changed: Cancel after it keeps the old
// values, and the next save of the identity or the options writes those.
TEST_F(OptionsFormTest, AFailedOKChangesNothing) {
    // Each file is blocked in turn while the other stays writable.
    for (const char* blocked : {"options.ini", "identity.dat"}) {
        SCOPED_TRACE(blocked);
        const TOptions before = client.Engine->Options->Values();
        // A folder in the file's place: the new file cannot replace it.
        const std::string saved = File(blocked) + ".kept";
        // The real file is moved aside so it can be put back after the failed OK.
        std::filesystem::rename(File(blocked), saved);
        std::filesystem::create_directory(File(blocked));
        auto* form = new TfrmOptions(host, nullptr);
        form->show();
        QTest::keyClicks(form->txtFullName, "Not kept");
        form->chkStayOnTop->click();
        form->btnOK->click();
        FlushEvents();
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(MessageService().Queue().Count(), 1);
        EXPECT_EQ(MessageService().Queue().Head()->Caption, "Error");
        EXPECT_EQ(client.Engine->Identity->FullName, "");
        EXPECT_EQ(client.Engine->Options->Values().StayOnTop, before.StayOnTop);
        // No request 110 went out, so the server was not told of values that were never saved.
        EXPECT_EQ(client.CountOf(110), 0u);
        EXPECT_EQ(host.Applied, 0);
        // This Cancel must keep the old values, which is checked once the file is back.
        form->btnCancel->click();
        FlushEvents();
        MessageService().Reset();

        std::filesystem::remove(File(blocked));
        std::filesystem::rename(saved, File(blocked));
        EXPECT_EQ(TOptionsMgr(File("options.ini")).Values().StayOnTop, before.StayOnTop);
        // Saving now writes what the engine holds; an empty full name and the old StayOnTop show
        // the failed OK left nothing behind.
        client.Engine->SaveIdentity();
        client.Engine->Options->Save();
        EXPECT_EQ(TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), HashString(kPassphrase))->FullName, "");
        EXPECT_EQ(TOptionsMgr(File("options.ini")).Values().StayOnTop, before.StayOnTop);
    }
}

// Details the server cannot be sent after both files were written: each file
// is put back whatever became of the other, and the user is told, after the
// failure, of each file that keeps the new values.
TEST_F(OptionsFormTest, AFailedOKPutsBackEachFileItCanAndNamesTheOthers) {
    using W = TOptionsWrite;
    const std::string options = storetest::ReadFile(File("options.ini"));
    const std::string persona = client.Engine->Identity->Persona;
    const bool stayOnTop = client.Engine->Options->Values().StayOnTop;
    // The values as the form would read them, changed so that both files differ if they are
    // written.
    TOptionsValues values = LoadOptionsValues(*client.Engine, false);
    values.StayOnTop = !stayOnTop;
    values.Persona = std::string(30000, 'p');  // more than request 110 can carry
    // Each line starts with a newline, so lines for several files follow the failure's first line;
    // "neither" gives the options line and then the identity line.
    const std::string optionsLine = "\n\"options.ini\" could not be restored: disk gone";
    const std::string identityLine = "\n\"identity.dat\" could not be restored: disk gone";
    const struct {
        const char* name;
        std::set<W> failing;
        std::string told;  // after the failure's own text
    } cases[] = {
        {"both put back", {}, ""},
        {"options.ini not", {W::RestoreOptions}, optionsLine},
        {"identity.dat not", {W::RestoreIdentity}, identityLine},
        {"neither", {W::RestoreOptions, W::RestoreIdentity}, optionsLine + identityLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<W> writes;
        std::string told;
        try {
            // The callback runs before each write and throws for the writes the case marks as
            // failing, standing in for a disk error.
            SaveOptionsValues(*client.Engine, values, false, [&](W Write) {
                writes.push_back(Write);
                if (c.failing.count(Write)) throw EInOutError("disk gone");
            });
        } catch (const std::exception& e) {
            told = e.what();
        }
        // The end of the failure's first line, or the whole text when it has no newline.
        const size_t firstLineEnd = std::min(told.find('\n'), told.size());
        // The 30000-byte persona passes the 20480-byte limit named in the failure's own text.
        EXPECT_NE(told.substr(0, firstLineEnd).find("larger than 20480 bytes"), std::string::npos) << told;
        EXPECT_EQ(told.substr(firstLineEnd), c.told);
        // All four writes are tried in every case, so a failed options restore does not stop the
        // identity restore.
        EXPECT_EQ(writes, (std::vector<W>{W::SaveOptions, W::SaveIdentity, W::RestoreOptions, W::RestoreIdentity}));
        // The engine's memory keeps the old values whatever happened to the files.
        EXPECT_EQ(client.Engine->Identity->Persona, persona);
        EXPECT_EQ(client.Engine->Options->Values().StayOnTop, stayOnTop);

        // A file whose restore failed still holds the new values on disk.
        const bool optionsKept = c.failing.count(W::RestoreOptions) > 0;
        const bool identityKept = c.failing.count(W::RestoreIdentity) > 0;
        EXPECT_EQ(storetest::ReadFile(File("options.ini")) == options, !optionsKept);
        EXPECT_EQ(TOptionsMgr(File("options.ini")).Values().StayOnTop, optionsKept ? !stayOnTop : stayOnTop);
        const auto saved = TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), HashString(kPassphrase));
        // Compared by size, since the new persona is 30000 'p' characters.
        EXPECT_EQ(saved->Persona.size(), (identityKept ? values.Persona : persona).size());
        EXPECT_EQ(client.CountOf(110), 0u);
        // As they were, for the next case.
        client.Engine->Options->Save();
        client.Engine->SaveIdentity();
    }
}

// The four filtered edits drop quotes and brackets however they arrive, and
// never grow past their limits; the persona takes anything up to its own.
TEST_F(OptionsFormTest, FiltersAndLimitsHoldForTypingAndPasting) {
    auto* form = new TfrmOptions(host, nullptr);
    form->show();
    const struct {
        QLineEdit* Edit;
        int Limit;
    } edits[] = {{form->txtFullName, 64},
                 {form->txtEmailAddress, 128},
                 {form->txtVQuestion, 64},
                 {form->txtVAnswer, 128}};
    for (const auto& e : edits) {
        SCOPED_TRACE(e.Edit->objectName().toStdString());
        // Every quote and bracket kind, typed one by one; only the letters stay.
        QTest::keyClicks(e.Edit, "a\"b'c(d)e[f]g{h}i");
        EXPECT_EQ(e.Edit->text(), "abcdefghi");
        // The pasted "{x} \"y\" (z)" loses the same characters and becomes "x y z", five
        // characters, so after a paste at position 3 the cursor ends at 3 + 5 = 8.
        QApplication::clipboard()->setText("{x} \"y\" (z)");
        e.Edit->setCursorPosition(3);
        e.Edit->paste();
        EXPECT_EQ(e.Edit->text(), "abcx y zdefghi");
        EXPECT_EQ(e.Edit->cursorPosition(), 8);
        e.Edit->clear();
        // Five characters past the limit are typed, and the extras are dropped.
        QTest::keyClicks(e.Edit, QString(e.Limit + 5, 'k'));
        EXPECT_EQ(e.Edit->text().size(), e.Limit);
        // A paste past the limit keeps what fits, where it went.
        e.Edit->setText(QString(e.Limit - 2, 'k'));
        e.Edit->setCursorPosition(1);
        QApplication::clipboard()->setText("123456");
        e.Edit->paste();
        // Limit - 2 characters leave room for 2 of the 6 pasted: "k" before the cursor, then "12",
        // then the remaining Limit - 3 'k's.
        EXPECT_EQ(e.Edit->text(), "k12" + QString(e.Limit - 3, 'k'));
        e.Edit->clear();
    }
    // The persona has no character filter.
    QTest::keyClicks(form->txtPersona, "a\"b'c(d)e[f]g{h}i");
    EXPECT_EQ(form->txtPersona->toPlainText(), "a\"b'c(d)e[f]g{h}i");
    form->txtPersona->clear();
    // Line ends count two, as they are kept.
    QTest::keyClicks(form->txtPersona, QString(250, 'p'));
    QTest::keyClick(form->txtPersona, Qt::Key_Return);
    QTest::keyClicks(form->txtPersona, "xyz");
    // 250 characters, plus 2 for "\r\n", plus 3 gives 255.
    EXPECT_EQ(form->Values().Persona, std::string(250, 'p') + "\r\nxyz");
    QApplication::clipboard()->setText("more text");
    form->txtPersona->paste();
    // Already at 255, so the paste adds nothing; the persona limit is 255, counting each line end
    // as two.
    EXPECT_EQ(form->Values().Persona.size(), 255u);
}

// What the program holds is shown whole, even past a limit (the account's
// question may have 254 characters): it may get shorter, never longer.
TEST_F(OptionsFormTest, StoredTextPastALimitIsShownWhole) {
    // 100 characters, past the question's 64-character limit.
    const std::string question(100, 'q');
    client.Engine->Identity->VQuestion = question;
    // Quotes and brackets that typing would drop are kept when they come from the identity.
    client.Engine->Identity->FullName = "O'Brien (Senior)";
    client.Engine->Identity->Persona = std::string(300, 'p');
    auto* form = new TfrmOptions(host, nullptr);
    form->show();
    EXPECT_EQ(form->txtVQuestion->text().toStdString(), question);
    EXPECT_EQ(form->txtFullName->text(), "O'Brien (Senior)");
    EXPECT_EQ(form->Values().Persona.size(), 300u);
    // At the end of a text already past its limit, a typed letter is refused while Backspace still
    // works.
    form->txtVQuestion->end(false);
    QTest::keyClicks(form->txtVQuestion, "x");
    EXPECT_EQ(form->txtVQuestion->text().size(), 100);
    QTest::keyClick(form->txtVQuestion, Qt::Key_Backspace);
    EXPECT_EQ(form->txtVQuestion->text().size(), 99);
    // The same holds for the persona, stored at 300 characters against a limit of 255.
    form->txtPersona->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->txtPersona, "x");
    EXPECT_EQ(form->Values().Persona.size(), 300u);
}

// A font size read from options.ini is shown within what a letter can carry
// (one of 0 or less in the default size), and stored back as it was.
TEST_F(OptionsFormTest, TheSampleFontSizeStaysInRange) {
    // Sizes above 1638 show as 1638, zero and below show as 12, and Values() gives back the stored
    // number in every case.
    const struct {
        int32_t Stored;
        int Shown;
    } cases[] = {{12, 12}, {1638, 1638}, {1639, 1638}, {std::numeric_limits<int32_t>::max(), 1638},
                 {0, 12},  {-5, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        client.Engine->Options->Update([&](TOptions& o) { o.MessageFontSize = c.Stored; });
        auto* form = new TfrmOptions(host, nullptr);
        // Checked without showing the form, so the sample font is set when the form is built.
        EXPECT_EQ(form->memoFont->font().pointSize(), c.Shown);
        EXPECT_EQ(form->Values().Font.Size, c.Stored);
        form->close();
        FlushEvents();
    }
}

TEST_F(OptionsFormTest, TheVoiceList) {
    // A stored voice past the end of the list selects nothing and is stored as -1. With no speech,
    // the list is empty, both controls are disabled, the stored voice is kept, and SpeakMessage is
    // stored as false.
    const struct {
        const char* Name;
        std::optional<std::vector<std::string>> Voices;
        bool Speak;
        int32_t Voice;
        int Items;
        int Selected;
        bool SpeakEnabled;
        bool ListEnabled;
        int32_t StoredVoice;  // after OK
        bool StoredSpeak;
    } cases[] = {
        {"speech, reading out", std::vector<std::string>{"A", "B", "C"}, true, 2, 3, 2, true, true, 2, true},
        {"speech, silent", std::vector<std::string>{"A", "B", "C"}, false, 1, 3, 1, true, false, 1, false},
        {"a voice no longer there", std::vector<std::string>{"A"}, true, 4, 1, -1, true, true, -1, true},
        {"no speech", std::nullopt, true, 2, 0, -1, false, false, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        host.Voices = c.Voices;
        client.Engine->Options->Update([&](TOptions& o) {
            o.SpeakMessage = c.Speak;
            o.Voice = c.Voice;
        });
        auto* form = new TfrmOptions(host, nullptr);
        form->show();
        EXPECT_EQ(form->cboVoices->count(), c.Items);
        EXPECT_EQ(form->cboVoices->currentIndex(), c.Selected);
        // The box is checked only when speech exists and the stored option says to speak.
        EXPECT_EQ(form->chkSpeak->isChecked(), c.Speak && c.Voices.has_value());
        EXPECT_EQ(form->chkSpeak->isEnabled(), c.SpeakEnabled);
        EXPECT_EQ(form->cboVoices->isEnabled(), c.ListEnabled);
        if (c.SpeakEnabled) {
            // The list follows the box on every click.
            form->chkSpeak->click();
            EXPECT_EQ(form->cboVoices->isEnabled(), !c.ListEnabled);
            form->chkSpeak->click();
            EXPECT_EQ(form->cboVoices->isEnabled(), c.ListEnabled);
        }
        form->btnOK->click();
        FlushEvents();
        // Read from the file after OK, not from the engine.
        TOptionsMgr stored(File("options.ini"));
        EXPECT_EQ(stored.Values().Voice, c.StoredVoice);
        EXPECT_EQ(stored.Values().SpeakMessage, c.StoredSpeak);
    }
}

}  // namespace
