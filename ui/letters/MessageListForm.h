#pragma once
// The history window ("Message History"): the lines of its TMessageList in a
// report view, with the toolbar, the search and the pop-up menu. The host
// keeps every history window in step with the message store.
#include <QAbstractTableModel>
#include <QIcon>
#include <QWidget>
#include <array>

#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageList.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeView;

// The lines as Qt's views read them. Texts are made when a line is painted,
// so a large store opens quickly.
class TMessageIndexModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TMessageIndexModel(TMessageList& List, QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    // The view asks these of every line whenever it lays the list out: kept
    // to what a flat list needs.
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

    void Reset();
    void RowChanged(int32_t Row);

private:
    TMessageList& list_;
    std::array<QIcon, TMessageList::ImageCount> icons_;
};

class TfrmMessageList : public QWidget, private IHistoryWindow {
    Q_OBJECT
public:
    // Opens a new history window; it frees itself when closed.
    static TfrmMessageList* CreateNew(QWidget* Owner, TLetterHost& Host);

    TfrmMessageList(QWidget* Owner, TLetterHost& Host);
    ~TfrmMessageList() override;

    TMessageList& List() { return list_; }
    // Refills from the store (the host calls it after every change).
    void Refresh() override;
    void Added(const std::vector<const TDispatchIdx*>& Entries) override;
    // The selected lines, in list order.
    std::vector<int32_t> SelectedRows() const;
    void SelectRow(int32_t Row);

    void ShowSelected();
    void ReplySelected();
    void DeleteSelected();
    void Search();
    void SearchAgain();

    QToolBar* tbMain;
    QToolButton* btnDelete;
    QToolButton* btnReply;
    QToolButton* btnClose;
    QToolButton* btnCompact;
    QLineEdit* txtSearch;
    QToolButton* btnSearch;
    QToolButton* btnSearchAgain;
    QTreeView* lstMessages;
    QStatusBar* statusBar;
    QLabel* pnlUnread;
    QLabel* pnlTotal;
    QMenu* mnuMessages;
    QAction* mnuShow;
    QAction* mnuReply;
    QAction* mnuDelete;

private:
    void UpdateStatus();
    void ShowSearchResult(int32_t Row);

    TLetterHost& host_;
    TMessageList list_;
    TMessageIndexModel* model_;
};
