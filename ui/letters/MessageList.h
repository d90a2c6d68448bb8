#pragma once
// The history window's behaviour without its widgets (TfrmMessageList shows
// it): one line per entry of the message store, with read state, sorting by
// column, search, opening, answering, deleting and compacting.
//
// A line keeps a copy of what it shows and its entry's place in the body file
// (the offset, unique within one store), never the entry itself: every action
// looks the entry up in the store as it is then, so an entry that another
// window deleted, or a store that compacting replaced, is never touched.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/WispStreamer.h"
#include "foundation/DateUtils.h"

class TDispatchIdx;
class TDispatchStore;
class TLetterHost;
class TMessageMgr;

// One line. Its texts are the list's own copies, valid until the next fill.
struct TMessageRow {
    int32_t Offset = -1;
    std::string_view Sender;
    std::string_view RecipientIDs;  // the login IDs joined by ", "
    std::string_view Text;
    TDateTime Sent = 0;
    int64_t SentKey = 0;  // orders as the UTC time's text "yyyymmddhhnnss"
    bool Read = false;
    TDispatchType Type = TDispatchType::dtReceived;
};

class TMessageList {
public:
    enum TColumn : int32_t { colIcon = 0, colFrom = 1, colTo = 2, colSent = 3, colMessage = 4, colCount = 5 };

    explicit TMessageList(TLetterHost& Host);

    // The picture of a line by its entry's kind and read state.
    static int32_t ImageIndexFor(TDispatchType Type, bool Read);
    // The number of pictures.
    static constexpr int32_t ImageCount = 8;

    // Refills from the store and sorts.
    void Fill();
    // Entries the store has added at its end since the last fill: their lines
    // join in the order shown (a refill when the store is another). An entry
    // listed already (by a refill since it was added) keeps its one line.
    void Append(const std::vector<const TDispatchIdx*>& Entries);
    int32_t Count() const { return static_cast<int32_t>(rows_.size()); }
    const TMessageRow& Row(int32_t Index) const { return rows_[static_cast<size_t>(order_[static_cast<size_t>(Index)])]; }
    // What a cell shows.
    std::string CellText(int32_t Row, int32_t Column) const;

    // The line's recipients' login IDs.
    static std::vector<std::string> RecipientsOf(const TMessageRow& Row);

    int32_t UnreadCount() const { return unread_; }
    std::string UnreadText() const;
    std::string TotalText() const;

    // Its absolute value is the column sorted by; negative sorts descending.
    int32_t SortColumn() const { return sortColumn_; }
    // A click on a column's header.
    void ClickColumn(int32_t Column);
    void Sort();

    // The first line after Start whose sender, recipients or text holds Key,
    // in any letter case; -1 (and a warning) when none does.
    int32_t SearchFrom(int32_t Start, const std::string& Key);
    int32_t SearchPos = -1;

    // The actions on lines, by their index in the list as shown; they serve
    // the lines in list order.
    void Show(const std::vector<int32_t>& Rows);
    void Reply(const std::vector<int32_t>& Rows);
    void Delete(const std::vector<int32_t>& Rows);
    // Asks, then rewrites the store without what was deleted.
    void Compact();

    // Open a letter: a voice letter in the voice window, any other in the
    // message window; a reply in a new message window.
    std::function<void(std::unique_ptr<TDispatchStore> Letter, bool Voice)> OnShow;
    std::function<void(std::unique_ptr<TDispatchStore> Letter)> OnReply;
    // Lines changed in place (read state) or as a whole.
    std::function<void(int32_t Row)> OnRowChanged;
    std::function<void()> OnReset;

private:
    // The entries of the lines, as the store holds them now; nil for a line
    // whose entry is gone.
    std::vector<TDispatchIdx*> Resolve(const std::vector<int32_t>& Rows) const;
    bool Current() const;
    // Those of Entries, added at the end of the store, that have no line yet.
    std::vector<const TDispatchIdx*> Unlisted(const std::vector<const TDispatchIdx*>& Entries) const;
    // True when the entry was unread.
    bool MarkRead(int32_t Row, TDispatchIdx& Entry);
    static std::vector<int32_t> InListOrder(std::vector<int32_t> Rows);
    void Save();

    TLetterHost& host_;
    TMessageRow& RowAt(int32_t Index) { return rows_[static_cast<size_t>(order_[static_cast<size_t>(Index)])]; }

    // A line for the entry, at the end of the store's lines.
    void AddRow(const TDispatchIdx& Entry);
    // Keeps the lines' texts in large blocks that never move.
    std::string_view Keep(std::string_view Text);

    // The lines in store order, and the order they are shown in.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* blockNext_ = nullptr;
    size_t blockLeft_ = 0;
    std::vector<TMessageRow> rows_;
    std::vector<int32_t> order_;
    int32_t unread_ = 0;
    int32_t sortColumn_ = colSent;
    // The store the lines were read from.
    const TMessageMgr* store_ = nullptr;
    uint64_t generation_ = 0;
};
