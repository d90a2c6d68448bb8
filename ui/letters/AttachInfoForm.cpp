/*
 * Shows the name, path and size of an attachment, or of a file on disk, in a three-row read-only
 * grid inside a borderless-looking tool window. Both factories build the window and show it at
 * once. It frees itself on close, so the pointer they return is only good until then. The label
 * column's width is measured in the constructor, and resizeEvent hands the rest of the width to
 * the value column. Any mouse press on the form or on the grid closes it.
 */
#include "ui/letters/AttachInfoForm.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "foundation/IOUtilities.h"
#include "messaging/Letter.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/strings.h"

namespace {

// The label column is 40 pixels wide where the labels fit in it.
constexpr int kLabelWidth = 40;

}  // namespace

TfrmAttachInfo* TfrmAttachInfo::CreateForAttachment(QWidget* Owner, const TAttachment& Attachment) {
    auto* form = new TfrmAttachInfo(Owner, Attachment.Name, Attachment.Path, Attachment.Size);
    form->show();
    return form;
}

TfrmAttachInfo* TfrmAttachInfo::CreateForFile(QWidget* Owner, const std::string& FilePath) {
    // The size stays 0 when GetFileSize64 raises a std::exception; other exceptions are not caught
    // here.
    int64_t size = 0;
    try {
        size = GetFileSize64(FilePath);
    } catch (const std::exception&) {
        // A file gone meanwhile shows its name and path all the same.
    }
    // The shown name is the last component of the path; a path ending in a separator gives an
    // empty name.
    auto* form = new TfrmAttachInfo(Owner, std::filesystem::path(FilePath).filename().string(), FilePath, size);
    form->show();
    return form;
}

TfrmAttachInfo::TfrmAttachInfo(QWidget* Owner, const std::string& Name, const std::string& Path, int64_t Size)
    : QWidget(Owner, Qt::Window | Qt::WindowCloseButtonHint) {
    setObjectName("frmAttachInfo");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(FormatMsg(TMsg::sPropertiesFor, Name)));
    grdInfo = new QTableWidget(3, 2, this);
    grdInfo->setObjectName("grdInfo");
    grdInfo->horizontalHeader()->hide();
    grdInfo->verticalHeader()->hide();
    grdInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdInfo->setSelectionMode(QAbstractItemView::NoSelection);
    grdInfo->setFocusPolicy(Qt::NoFocus);
    grdInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdInfo->setWordWrap(false);
    QPalette palette = grdInfo->palette();
    palette.setColor(QPalette::Base, ColorFromValue(0xDFFFFF));
    grdInfo->setPalette(palette);
    const std::pair<const char*, std::string> rows[] = {
        {"Name:", Name}, {"Path:", Path}, {"Size:", std::to_string(Size)}};
    for (int r = 0; r < 3; ++r) {
        grdInfo->setItem(r, 0, new QTableWidgetItem(tr(rows[r].first)));
        // Names and paths come from other users: shown as they are.
        auto* value = new QTableWidgetItem(QString::fromStdString(rows[r].second));
        value->setToolTip(PlainToolTip(rows[r].second));
        grdInfo->setItem(r, 1, value);
    }
    // Clicks on cells reach the grid's viewport, not this form, so mousePressEvent alone would
    // never see them; the filter catches them instead.
    grdInfo->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grdInfo);
    const QFontMetrics metrics(grdInfo->font());
    labelWidth_ = kLabelWidth;
    // The label column is the wider of 40 and the widest label plus 10. For example, a label 36
    // pixels wide gives 46.
    for (const auto& row : rows)
        labelWidth_ = std::max(labelWidth_, metrics.horizontalAdvance(tr(row.first)) + 10);
    const int rowHeight = metrics.height() + 8;
    for (int r = 0; r < 3; ++r) grdInfo->setRowHeight(r, rowHeight);
    // The window is sized to fit the path. With labels at 46 and a path 500 pixels wide: 46 + 516
    // + 2 = 564, inside 300..640. Longer paths are clamped to 640 and cut off, since there is no
    // wrapping and no scroll bar.
    const int valueWidth = metrics.horizontalAdvance(QString::fromStdString(Path)) + 16;
    resize(std::clamp(labelWidth_ + valueWidth + 2, 300, 640), 3 * rowHeight + 2);
    CenterForm(this);
}

void TfrmAttachInfo::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // This runs on every resize, the first showing included. The value column takes what is left
    // after the label column and 2 pixels, never less than 0.
    grdInfo->setColumnWidth(0, labelWidth_);
    grdInfo->setColumnWidth(1, std::max(0, width() - labelWidth_ - 2));
}

void TfrmAttachInfo::mousePressEvent(QMouseEvent* Event) {
    QWidget::mousePressEvent(Event);
    close();
}

bool TfrmAttachInfo::eventFilter(QObject* Watched, QEvent* Event) {
    // Returning true keeps the grid from handling the press. Every other event goes on to the base
    // filter.
    if (Event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
