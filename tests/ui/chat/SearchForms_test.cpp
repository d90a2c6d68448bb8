// The people search, the forum search and the about box.
#include "ui/chat/SearchForms.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "foundation/objList.h"
#include "messaging/Friends.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatTesting.h"
#include "ui/common/AboutForm.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"

namespace {

// Every test gets a fresh engine for "alice" and a host that does not forward, so requests land
// only in host->Requests.
class SearchFormsTest : public TUiTest {
protected:
    // The host is released explicitly before the base teardown runs, instead of during member
    // destruction afterwards.
    void TearDown() override {
        host.reset();
        TUiTest::TearDown();
    }

    // Wraps the rows in an owning list of TFriendSearch, in the form that DeliverSearchResult
    // takes.
    static std::unique_ptr<TLinkedList> People(const std::vector<TPersonRow>& Rows) {
        auto list = std::make_unique<TLinkedList>(&TFriendSearch::StaticClass(), coOwner);
        for (const TPersonRow& r : Rows)
            list->Add(std::make_unique<TFriendSearch>(r.ID, r.FullName, r.EmailAddress));
        return list;
    }
    static std::unique_ptr<TLinkedList> Forums(const std::vector<TForumRow>& Rows) {
        auto list = std::make_unique<TLinkedList>(&TForumsSearch::StaticClass(), coOwner);
        for (const TForumRow& r : Rows)
            list->Add(std::make_unique<TForumsSearch>(r.Title, r.Description, r.Chatters));
        return list;
    }
    // Joins the columns of each row with "|", so empty cells leave bare separators, as in
    // "bobby||".
    static std::vector<std::string> RowTexts(const QTreeWidget* List) {
        std::vector<std::string> rows;
        for (int i = 0; i < List->topLevelItemCount(); ++i) {
            std::string row;
            for (int c = 0; c < List->columnCount(); ++c)
                row += (c ? "|" : "") + List->topLevelItem(i)->text(c).toStdString();
            rows.push_back(row);
        }
        return rows;
    }

    // engine is declared before host, so the engine the host refers to outlives the host.
    TChatEngine engine{"alice", "Alice Liddell"};
    std::unique_ptr<TTestChatHost> host = std::make_unique<TTestChatHost>(engine.Engine);
};

TEST_F(SearchFormsTest, KeysAndFields) {
    struct People {
        std::string Key;
        int32_t Flags;
        std::string Request;  // empty: refused with Shown
        std::string Shown;
    };
    // The minimum key length counts characters, not bytes. A two-character key is refused although
    // it is four bytes, while a three-character key containing a two-byte character is sent.
    const People people[] = {
        {"ab", sfFullName, "", "Error: The search key is too short."},
        {"\xC3\xA4\xC3\xB6", sfFullName, "",
         "Error: The search key is too short."},  // two characters, four bytes
        {"abc", 0, "", "Error: Select what properties you wish to search."},
        {"abc", sfEmailAddress, "150 4 abc", ""},
        {"\xC3\xA4\x62\x63", sfFullName | sfLoginID, "150 3 \xC3\xA4\x62\x63", ""},
    };
    // Requests and the message queue are cleared for each row, so every expectation covers only
    // that row.
    for (const People& row : people) {
        SCOPED_TRACE(row.Key);
        host->Requests.clear();
        MessageService().Reset();
        TPeopleSearch search;
        // Search returns true and enters the waiting state exactly when it sends a request.
        EXPECT_EQ(search.Search(*host, row.Key, row.Flags), !row.Request.empty());
        EXPECT_EQ(search.Waiting(), !row.Request.empty());
        EXPECT_EQ(host->Requests,
                  row.Request.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Request});
        EXPECT_EQ(ShownMessages(),
                  row.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Shown});
    }
    struct Forum {
        std::string Key;
        bool Title, Description;
        std::string Request;
        std::string Shown;
    };
    // A forum key may be a single character, but an empty key is refused, and so is a search with
    // neither box ticked.
    const Forum forums[] = {
        {"", true, false, "", "Error: The search key is too short."},
        {"a", false, false, "", "Error: You must search either the title, description or both."},
        {"a", true, false, "151 T- a", ""},
        {"soup", false, true, "151 -D soup", ""},
        {"soup", true, true, "151 TD soup", ""},
    };
    for (const Forum& row : forums) {
        SCOPED_TRACE(row.Key);
        host->Requests.clear();
        MessageService().Reset();
        TForumSearch search;
        EXPECT_EQ(search.Search(*host, row.Key, row.Title, row.Description), !row.Request.empty());
        EXPECT_EQ(host->Requests,
                  row.Request.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Request});
        EXPECT_EQ(ShownMessages(),
                  row.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Shown});
    }
    // Clears the queue so that messages from this test do not reach later tests.
    MessageService().Reset();
}

TEST_F(SearchFormsTest, PeopleSearchWindowWaitsForItsReply) {
    host->ShowPeopleSearch();
    TfrmSearch* window = host->PeopleSearch();
    ASSERT_NE(window, nullptr);
    // Showing the search a second time reuses the existing window instead of making another.
    host->ShowPeopleSearch();
    EXPECT_EQ(host->PeopleSearch(), window);  // one window
    EXPECT_EQ(window->windowTitle(), "Find Someone");
    EXPECT_EQ(window->palette().color(QPalette::Window), SharedColour(TSharedColour::Window));
    EXPECT_GE(window->minimumWidth(), 385);
    EXPECT_TRUE(window->CheckBox1->isChecked());
    EXPECT_EQ(PaintedMenuItems(window->mnuList),
              (std::vector<std::string>{"RequestFriendship1", "IgnoreThisPerson1"}));

    window->CheckBox1->setChecked(false);
    window->CheckBox3->setChecked(true);
    window->txtKey->setText("bob");
    // Return in the key field starts the search. With only CheckBox3 ticked the flags are 4, so
    // the request is "150 4 bob".
    QTest::keyClick(window->txtKey, Qt::Key_Return);
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"150 4 bob"}));
    EXPECT_FALSE(window->btnGo->isEnabled());
    EXPECT_EQ(window->StatusBar->currentMessage(), "Searching...");
    // While a reply is awaited, Go sends nothing more.
    window->Go();  // waiting: no second request
    EXPECT_EQ(host->Requests.size(), 1u);

    // Markup in a result is shown as plain text in the row.
    host->DeliverSearchResult(People({{"bob", "Bob <b>Builder</b>", "bob@example.org"}, {"bobby", "", ""}}));
    EXPECT_TRUE(window->btnGo->isEnabled());
    EXPECT_EQ(window->StatusBar->currentMessage(), "Done!");
    EXPECT_EQ(RowTexts(window->lstResults),
              (std::vector<std::string>{"bob|Bob <b>Builder</b>|bob@example.org", "bobby||"}));

    // Nothing selected: the actions do nothing; then one row at a time.
    window->btnFriendship->click();
    // With row 1 selected, both actions name "bobby"; the earlier click with no selection added
    // nothing to Opened.
    window->lstResults->topLevelItem(1)->setSelected(true);
    window->btnFriendship->click();
    window->btnIgnore->click();
    EXPECT_EQ(host->Opened, (std::vector<std::string>{"friendship bobby", "ignore bobby"}));

    // A new search replaces the rows; an error's nil list only clears them.
    window->Go();
    // A nil reply clears the rows and still ends the wait, so Go is enabled again.
    host->DeliverSearchResult(nullptr);
    EXPECT_TRUE(RowTexts(window->lstResults).empty());
    EXPECT_TRUE(window->btnGo->isEnabled());
    EXPECT_EQ(window->StatusBar->currentMessage(), "Done!");

    // A reply after the window closed is dropped.
    window->Go();
    window->close();
    host->DeliverSearchResult(People({{"late", "", ""}}));
    // Flushing lets the deferred close finish, after which the host has no people search window.
    // The later replies below then reach no window.
    FlushEvents();
    EXPECT_EQ(host->PeopleSearch(), nullptr);
    host->DeliverSearchResult(People({{"later", "", ""}}));
    host->DeliverForumSearchResult(Forums({{"late", "", 1}}));
}

TEST_F(SearchFormsTest, ForumSearchJoinsOrCreates) {
    host->ShowForumSearch();
    TfrmSearchForums* window = host->ForumSearch();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Search Forums");
    EXPECT_EQ(window->palette().color(QPalette::Window), SharedColour(TSharedColour::Window));
    EXPECT_TRUE(window->chkInTitle->isChecked());
    EXPECT_FALSE(window->chkInDesc->isChecked());
    // A one-character key is sent for forums, unlike the three-character minimum of the people
    // search.
    window->txtKey->setText("s");
    window->btnGo->click();
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"151 T- s"}));
    host->DeliverForumSearchResult(Forums({{"Soup", "All about <i>soup</i>", 3}, {"Stew", "", 12}}));
    EXPECT_EQ(RowTexts(window->lstResults),
              (std::vector<std::string>{"Soup|3|All about <i>soup</i>", "Stew|12|"}));
    EXPECT_EQ(PaintedMenuItems(window->mnuForums),
              (std::vector<std::string>{"JoinThisForum1", "CreateANewForum1"}));
    // The column widths come from the window, not from the width of the result text.
    EXPECT_EQ(window->lstResults->columnWidth(0), 80);  // "Title"
    EXPECT_EQ(window->lstResults->columnWidth(1), 70);  // "#Chatters"

    // A forum open already: told so, the search stays.
    host->OpenChat({TChatOrigin::ForumCreated, "", "", "Soup", "", ""});
    window->lstResults->setCurrentItem(window->lstResults->topLevelItem(0));
    window->btnJoin->click();
    EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"Error: You are already in that forum."}));
    EXPECT_EQ(host->ForumSearch(), window);
    EXPECT_TRUE(window->isVisible());

    // Another: its window opens as a participant, the join goes, the search closes.
    QPointer<TfrmSearchForums> guard(window);
    window->lstResults->setCurrentItem(window->lstResults->topLevelItem(1));
    window->btnJoin->click();
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(host->RequestsOf(141), (std::vector<std::string>{"141 Stew"}));
    TChatSession* stew = host->FindChat("Stew");
    ASSERT_NE(stew, nullptr);
    // The joined forum starts with no chatters and without moderating, as a plain participant.
    EXPECT_TRUE(stew->Chatters.Words().empty());
    EXPECT_FALSE(stew->Moderating());

    // New Forum: the creation dialog instead of the search.
    host->ShowForumSearch();
    host->ForumSearch()->btnNewForum->click();
    FlushEvents();
    // Choosing New Forum closes the search and opens the creation dialog in its place.
    EXPECT_EQ(host->ForumSearch(), nullptr);
    auto* create = FindWindow<TfrmForumCreate>("frmForumCreate");
    ASSERT_NE(create, nullptr);
    create->close();
    MessageService().Reset();
}

TEST_F(SearchFormsTest, AboutBox) {
    // The build number is zero-padded to four digits, so 45 gives "0045", while 12345 keeps all
    // five digits.
    EXPECT_EQ(AboutVersionText(1, 2, 3, 45), "Version 1.2.3 Build 0045");
    EXPECT_EQ(AboutVersionText(1, 0, 0, 12345), "Version 1.0.0 Build 12345");
    host->ShowAbout();
    TfrmAbout* about = host->About();
    ASSERT_NE(about, nullptr);
    host->ShowAbout();
    EXPECT_EQ(host->About(), about);
    EXPECT_EQ(about->size(), QSize(289, 308));
    // It keeps its place; it is not centred.
    EXPECT_EQ(about->pos(), QPoint(TfrmAbout::kDesignedLeft, TfrmAbout::kDesignedTop));
    EXPECT_TRUE(about->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(about->lblVersion->text().startsWith("Version "));
    EXPECT_TRUE(about->lblVersion->text().contains(" Build "));
    EXPECT_FALSE(about->lblCopyright->text().isEmpty());
    QTest::mouseClick(about->lblCopyright, Qt::LeftButton);
    FlushEvents();
    EXPECT_EQ(host->About(), nullptr);
}

}  // namespace
