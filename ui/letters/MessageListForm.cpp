/*
 * Connects a TMessageList to a Qt report view. TMessageIndexModel answers the view's questions by
 * reading the list's lines on demand, and TfrmMessageList builds the toolbar, tree view, status
 * bar and pop-up menu around that model. The constructor hooks the list's OnReset, OnRowChanged,
 * OnShow and OnReply callbacks, so whole-list and single-line changes reach the model and opened
 * letters go to new message or voice windows. Each user action takes the selection as sorted row
 * indices, hands them to the list, then refreshes the unread and total counts. The window
 * registers with the host when built and unregisters when destroyed, so the host calls Refresh and
 * Added only while it lives.
 */
#include "ui/letters/MessageListForm.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "messaging/Letter.h"
#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/strings.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/VoiceForms.h"

// ---- The model

TMessageIndexModel::TMessageIndexModel(TMessageList& List, QObject* Parent) : QAbstractTableModel(Parent), list_(List) {
    // One icon per picture index, built once; data() indexes this array by ImageIndexFor's result
    // instead of making an icon on every paint.
    for (int32_t i = 0; i < TMessageList::ImageCount; ++i) icons_[static_cast<size_t>(i)] = HistoryIcon(i);
}

int TMessageIndexModel::rowCount(const QModelIndex& Parent) const {
    // A flat table: only the invisible root has rows, so any valid parent reports none and the
    // tree view never treats a line as expandable.
    return Parent.isValid() ? 0 : list_.Count();
}

int TMessageIndexModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : TMessageList::colCount;
}

Qt::ItemFlags TMessageIndexModel::flags(const QModelIndex& Index) const {
    // The invalid index stands for the root, which is neither selectable nor enabled.
    if (!Index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

bool TMessageIndexModel::hasChildren(const QModelIndex& Parent) const {
    // Answered from the count alone and kept consistent with rowCount, so the view never asks for
    // lines of a line.
    return !Parent.isValid() && list_.Count() > 0;
}

QVariant TMessageIndexModel::data(const QModelIndex& Index, int Role) const {
    // A row at or past the list's current count gets an empty answer rather than reaching Row()
    // with an index the order vector lacks.
    if (!Index.isValid() || Index.row() >= list_.Count()) return {};
    const int32_t row = Index.row();
    const int32_t column = Index.column();
    // The icon column shows no text; every other column takes the list's CellText, converted for
    // display.
    if (Role == Qt::DisplayRole && column != TMessageList::colIcon) return DisplayText(list_.CellText(row, column));
    if (Role == Qt::DecorationRole && column == TMessageList::colIcon) {
        const TMessageRow& line = list_.Row(row);
        return icons_[static_cast<size_t>(TMessageList::ImageIndexFor(line.Type, line.Read))];
    }
    // Unread lines are bold in every column, the same bold font the constructor measures the Sent
    // column with.
    if (Role == Qt::FontRole && !list_.Row(row).Read) {
        QFont font;
        font.setBold(true);
        return font;
    }
    return {};
}

QVariant TMessageIndexModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    // Only the horizontal header has captions; the icon column (section 0) falls to the default
    // and gets an empty string.
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    switch (Section) {
    case TMessageList::colFrom:
        return tr("From");
    case TMessageList::colTo:
        return tr("To");
    case TMessageList::colSent:
        return tr("Sent/Rcvd");
    case TMessageList::colMessage:
        return tr("Message");
    default:
        return QString();
    }
}

void TMessageIndexModel::Reset() {
    // Nothing moves between the two calls: the list has already changed its lines, and the pair
    // makes every attached view drop its indices and read everything again.
    beginResetModel();
    endResetModel();
}

void TMessageIndexModel::RowChanged(int32_t Row) {
    // Spans every column, so both the read-state picture and the bold font of each cell are
    // repainted.
    emit dataChanged(index(Row, 0), index(Row, TMessageList::colCount - 1));
}

// ---- The window

TfrmMessageList* TfrmMessageList::CreateNew(QWidget* Owner, TLetterHost& Host) {
    // The constructor sets WA_DeleteOnClose, so the returned pointer stays valid only until the
    // window is closed.
    auto* form = new TfrmMessageList(Owner, Host);
    form->show();
    return form;
}

TfrmMessageList::TfrmMessageList(QWidget* Owner, TLetterHost& Host)
    : QWidget(Owner, Qt::Window), host_(Host), list_(Host) {
    setObjectName("frmMessageList");
    // Closing deletes the window, and the destructor then takes it off the host's list of history
    // windows.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Q(std::string(MsgText(TMsg::sMessageHistory))));
    ApplyFormColour(this);

    tbMain = new QToolBar(this);
    tbMain->setObjectName("tbMain");
    btnDelete = NewToolButton(tbMain, "btnDelete", tr("Delete"), tr("Delete the selected messages"));
    btnReply = NewToolButton(tbMain, "btnReply", tr("Reply"), tr("Reply to the selected messages"));
    btnClose = NewToolButton(tbMain, "btnClose", tr("Close"), tr("Close the history"));
    btnCompact = NewToolButton(tbMain, "btnCompact", tr("Compact"), tr("Clean up deleted messages"));
    txtSearch = new QLineEdit(tbMain);
    txtSearch->setObjectName("txtSearch");
    txtSearch->setPlaceholderText(tr("Search"));
    txtSearch->setMaximumWidth(180);
    btnSearch = NewToolButton(tbMain, "btnSearch", tr("Find"), tr("Search from the top"));
    btnSearchAgain = NewToolButton(tbMain, "btnSearchAgain", tr("Find Next"), tr("Search again"));
    tbMain->addWidget(btnDelete);
    tbMain->addWidget(btnReply);
    tbMain->addSeparator();
    tbMain->addWidget(btnCompact);
    tbMain->addSeparator();
    tbMain->addWidget(txtSearch);
    tbMain->addWidget(btnSearch);
    tbMain->addWidget(btnSearchAgain);
    tbMain->addSeparator();
    tbMain->addWidget(btnClose);

    model_ = new TMessageIndexModel(list_, this);
    lstMessages = new QTreeView(this);
    lstMessages->setObjectName("lstMessages");
    lstMessages->setRootIsDecorated(false);
    lstMessages->setItemsExpandable(false);
    lstMessages->setUniformRowHeights(true);
    lstMessages->setAllColumnsShowFocus(true);
    lstMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstMessages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstMessages->setContextMenuPolicy(Qt::CustomContextMenu);
    lstMessages->setModel(model_);
    QHeaderView* header = lstMessages->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    lstMessages->setColumnWidth(TMessageList::colIcon, 28);
    lstMessages->setColumnWidth(TMessageList::colFrom, 90);
    lstMessages->setColumnWidth(TMessageList::colTo, 90);
    // Wide enough for a date and time in the user's own format.
    const QString sample = FormatLocalDateTime(EncodeDate(2000, 12, 28) + EncodeTime(23, 58, 58, 0));
    QFont bold = lstMessages->font();
    bold.setBold(true);  // unread lines
    // Measured in bold because unread lines are bold, with 16 pixels of margin, and never narrower
    // than 120 pixels.
    lstMessages->setColumnWidth(TMessageList::colSent,
                                std::max(120, QFontMetrics(bold).horizontalAdvance(sample) + 16));

    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    pnlUnread = new QLabel(statusBar);
    pnlUnread->setObjectName("pnlUnread");
    pnlUnread->setMinimumWidth(100);
    pnlTotal = new QLabel(statusBar);
    pnlTotal->setObjectName("pnlTotal");
    pnlTotal->setMinimumWidth(50);
    statusBar->addWidget(pnlUnread);
    // Stretch factor 1 gives the total label all the width the unread label leaves.
    statusBar->addWidget(pnlTotal, 1);

    mnuMessages = new QMenu(this);
    mnuMessages->setObjectName("mnuMessages");
    mnuShow = AddMenuItem(mnuMessages, "mnuShow", tr("Show"), MenuPictureIndex(TMenuPicture::Show));
    mnuReply = AddMenuItem(mnuMessages, "mnuReply", tr("Reply"), MenuPictureIndex(TMenuPicture::Reply));
    mnuDelete = AddMenuItem(mnuMessages, "mnuDelete", tr("Delete"), MenuPictureIndex(TMenuPicture::Delete));
    ApplyMenuPainter(mnuMessages);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tbMain);
    layout->addWidget(lstMessages, 1);
    layout->addWidget(statusBar);

    // Runs when the list's lines change as a whole: the model resets, then the header's indicator
    // follows SortColumn, whose absolute value is the column and whose sign is the direction; for
    // example -3 shows a descending arrow on Sent/Rcvd.
    list_.OnReset = [this] {
        model_->Reset();
        const int32_t column = std::abs(list_.SortColumn());
        lstMessages->header()->setSortIndicator(column, list_.SortColumn() < 0 ? Qt::DescendingOrder
                                                                                : Qt::AscendingOrder);
    };
    // A line changed in place (its read state): only that row repaints, and the status bar's
    // unread count is updated.
    list_.OnRowChanged = [this](int32_t Row) {
        model_->RowChanged(Row);
        UpdateStatus();
    };
    // Voice letters go to the voice window and others to a read-only message window, both owned by
    // this window's parent rather than by the history window itself.
    list_.OnShow = [this](std::unique_ptr<TDispatchStore> Letter, bool Voice) {
        if (Voice)
            TfrmVoiceMessage::CreateFor(parentWidget(), host_, std::move(Letter));
        else
            TfrmMessage::CreateRead(parentWidget(), host_, std::move(Letter));
    };
    list_.OnReply = [this](std::unique_ptr<TDispatchStore> Letter) {
        // CreateReply gets the letter by reference; the unique_ptr parameter frees it when this
        // lambda returns.
        TfrmMessage::CreateReply(parentWidget(), host_, *Letter);
    };

    // Sorting is the list's own: the view's sorting is never enabled, and the header's indicator
    // is set only in OnReset.
    connect(header, &QHeaderView::sectionClicked, this, [this](int Section) { list_.ClickColumn(Section); });
    connect(lstMessages, &QTreeView::doubleClicked, this, [this] { ShowSelected(); });
    connect(lstMessages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { mnuMessages->popup(lstMessages->viewport()->mapToGlobal(At)); });
    connect(mnuShow, &QAction::triggered, this, [this] { ShowSelected(); });
    connect(mnuReply, &QAction::triggered, this, [this] { ReplySelected(); });
    connect(mnuDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(btnDelete, &QToolButton::clicked, this, [this] { DeleteSelected(); });
    connect(btnReply, &QToolButton::clicked, this, [this] { ReplySelected(); });
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
    connect(btnCompact, &QToolButton::clicked, this, [this] { list_.Compact(); });
    connect(btnSearch, &QToolButton::clicked, this, [this] { Search(); });
    connect(btnSearchAgain, &QToolButton::clicked, this, [this] { SearchAgain(); });
    connect(txtSearch, &QLineEdit::returnPressed, this, [this] { Search(); });
    host_.AddHelpKey(this, "540");
    // The Delete key is an action on the list view with a widget shortcut context, so it fires
    // only while the list has focus, not while typing in the search box.
    auto* remove = new QAction(lstMessages);
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, [this] { DeleteSelected(); });
    lstMessages->addAction(remove);

    // From here on the host may call Refresh and Added on this window.
    host_.AddHistoryWindow(this);
    // The first fill, which also resets the model and sets the sort indicator through OnReset.
    Refresh();
    resize(640, 400);
    CenterForm(this);
}

TfrmMessageList::~TfrmMessageList() {
    // Unregistered first, so the host makes no further Refresh or Added calls; the callbacks that
    // capture this are then cleared on the list.
    host_.RemoveHistoryWindow(this);
    list_.OnReset = nullptr;
    list_.OnRowChanged = nullptr;
}

void TfrmMessageList::Refresh() {
    list_.Fill();
    UpdateStatus();
}

void TfrmMessageList::Added(const std::vector<const TDispatchIdx*>& Entries) {
    list_.Append(Entries);
    UpdateStatus();
}

void TfrmMessageList::UpdateStatus() {
    pnlUnread->setText(Q(list_.UnreadText()));
    pnlTotal->setText(Q(list_.TotalText()));
}

std::vector<int32_t> TfrmMessageList::SelectedRows() const {
    std::vector<int32_t> rows;
    // selectedRows yields one index per fully selected row in selection order; sorting restores
    // the list order that Show, Reply and Delete expect.
    for (const QModelIndex& index : lstMessages->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmMessageList::SelectRow(int32_t Row) {
    // Cleared first, so an out-of-range Row (such as -1) leaves nothing selected.
    lstMessages->selectionModel()->clearSelection();
    if (Row < 0 || Row >= list_.Count()) return;
    const QModelIndex index = model_->index(Row, 0);
    lstMessages->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index to the row without altering the selection just made;
    // scrollTo then brings the row into view.
    lstMessages->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    lstMessages->scrollTo(index);
}

void TfrmMessageList::ShowSelected() {
    list_.Show(SelectedRows());
    UpdateStatus();
}

void TfrmMessageList::ReplySelected() {
    list_.Reply(SelectedRows());
    UpdateStatus();
}

void TfrmMessageList::DeleteSelected() {
    list_.Delete(SelectedRows());
    UpdateStatus();
}

void TfrmMessageList::Search() {
    // A start of -1 searches from the top, because the first line after -1 is row 0.
    ShowSearchResult(list_.SearchFrom(-1, txtSearch->text().toStdString()));
}

void TfrmMessageList::SearchAgain() {
    // Continues after SearchPos, the place the previous search stopped at.
    ShowSearchResult(list_.SearchFrom(list_.SearchPos, txtSearch->text().toStdString()));
}

void TfrmMessageList::ShowSearchResult(int32_t Row) {
    // A miss (-1) leaves nothing selected; the warning comes from SearchFrom itself.
    lstMessages->selectionModel()->clearSelection();
    if (Row >= 0) SelectRow(Row);
}
