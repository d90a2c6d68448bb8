#pragma once
// The people search and the forum search: a search request to the server and
// the rows that come back, from which the user asks for friendship, ignores
// someone, joins a forum or creates one. Each window is idle (Search enabled)
// or waiting for its reply (Search disabled); any reply, an error's too, makes
// it idle again. Both are single windows of the main window (TChatHost).
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/chat/ChatHost.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class TLinkedList;

struct TPersonRow {
    std::string ID;
    std::string FullName;
    std::string EmailAddress;
};

// What the people search does.
class TPeopleSearch {
public:
    // The shortest key, in characters.
    static constexpr size_t MinKeyLength = 3;

    // Key as typed (UTF-8); Flags the OR of the fields ticked (sfFullName,
    // sfLoginID, sfEmailAddress). A key too short or no field: the user is
    // told and nothing is sent (false). Else the request goes and the search
    // waits.
    bool Search(TChatHost& Host, const std::string& Key, int32_t Flags);
    // The reply's rows (of TFriendSearch; nil after an error) replace the
    // rows; the search is idle again.
    void ShowResults(std::unique_ptr<TLinkedList> List);
    bool Waiting() const { return waiting_; }

    std::vector<TPersonRow> Rows;

private:
    bool waiting_ = false;
};

struct TForumRow {
    std::string Title;  // as it travels: the forum's chat ID
    std::string Description;
    int32_t Chatters = 0;
};

// What the forum search does.
class TForumSearch {
public:
    static constexpr size_t MinKeyLength = 1;

    // Key as typed; at least one of the two fields. As TPeopleSearch::Search.
    bool Search(TChatHost& Host, const std::string& Key, bool InTitle, bool InDescription);
    // The reply's rows (of TForumsSearch; nil after an error).
    void ShowResults(std::unique_ptr<TLinkedList> List);
    bool Waiting() const { return waiting_; }
    // Joins the forum of Row, its window shown; false when a window of that
    // forum is open already (the user is told).
    bool Join(TChatHost& Host, const TForumRow& Row);

    std::vector<TForumRow> Rows;

private:
    bool waiting_ = false;
};

// The frame both search windows share: the key's row with Search, the fields
// to search, the results, the actions with Close, and the status line.
class TSearchWindow : public QWidget {
    Q_OBJECT
public:
    QLineEdit* txtKey;
    QToolButton* btnGo;
    QTreeWidget* lstResults;
    QPushButton* btnClose;

protected:
    TSearchWindow(TChatHost& Host, QWidget* Owner, const char* Name, const char* Caption,
                  const char* HelpTopic, const QStringList& Columns, const char* StatusName);
    // Lays the window out; Go runs on Search and on Enter in the key.
    void Arrange(const std::vector<QWidget*>& Fields, const std::vector<QWidget*>& Actions);
    virtual void Go() = 0;
    // Waiting disables Search and says so; a reply enables it and says "Done!".
    void ShowWaiting(bool Waiting);

    TChatHost& host_;
    QStatusBar* status_;
};

class TfrmSearch : public TSearchWindow {
    Q_OBJECT
public:
    TfrmSearch(TChatHost& Host, QWidget* Owner);

    TPeopleSearch& Search() { return search_; }
    void Go() override;
    void ShowResults(std::unique_ptr<TLinkedList> List);
    // The selected row's login ID; empty when none is selected.
    std::string SelectedID() const;
    void RequestFriendship();
    void Ignore();

    QCheckBox* CheckBox1;  // full name, 1
    QCheckBox* CheckBox2;  // login ID, 2
    QCheckBox* CheckBox3;  // e-mail, 4
    QMenu* mnuList;
    QPushButton* btnFriendship;
    QPushButton* btnIgnore;
    QStatusBar* StatusBar;

private:
    TPeopleSearch search_;
};

class TfrmSearchForums : public TSearchWindow {
    Q_OBJECT
public:
    TfrmSearchForums(TChatHost& Host, QWidget* Owner);

    TForumSearch& Search() { return search_; }
    void Go() override;
    void ShowResults(std::unique_ptr<TLinkedList> List);
    // Joins the selected forum and closes; stays open when it cannot.
    void Join();
    // Opens the forum creation dialog and closes.
    void NewForum();

    QCheckBox* chkInTitle;
    QCheckBox* chkInDesc;
    QMenu* mnuForums;
    QPushButton* btnJoin;
    QPushButton* btnNewForum;
    QStatusBar* statusBar;

private:
    TForumSearch search_;
};
