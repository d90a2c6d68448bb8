#pragma once
// The main window's friends list without its widget: one item per friend of
// the store, captioned as the chosen view names the friend, pictured by
// presence and key strength, ordered by the chosen sort. An item carries the
// friend's login ID, never the friend record, so a friend that leaves the
// store leaves nothing dangling behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TFriend;
class TFriendMgr;

// The option "Sort Type".
enum TFriendSort : int32_t { fsAlias = 0, fsStatus = 1, fsID = 2 };
// The option "Display Type", as the view menu sets it.
enum TFriendView : int32_t { fvAlias = 0, fvID = 1, fvFullName = 2 };

struct TFriendItem {
    std::string ID;
    std::string Caption;
    std::string Alias;
    int32_t ImageIndex = 0;
    // The alias and the ID with ASCII letters folded, for the sorts that
    // ignore letter case.
    std::string AliasKey;
    std::string IDKey;
};

// An item is never changed once listed: a change lists a new one, so a copy
// of the list (the view's, sharing the items) keeps showing what it was given.
using TFriendItemPtr = std::shared_ptr<const TFriendItem>;

// What one Update did to the rows: From is the row the friend's item had (-1:
// none, it was added), To the row it has now (-1: none, it was removed). From
// equal to To: refreshed where it was.
struct TFriendRowChange {
    int32_t From = -1;
    int32_t To = -1;
    bool operator==(const TFriendRowChange&) const = default;
};

class TFriendList {
public:
    // Rows are kept in blocks of at most twice this many, so that a change
    // shifts the rows of one block rather than of the whole list.
    explicit TFriendList(size_t BlockRows = 128) : blockRows_(BlockRows < 1 ? 1 : BlockRows) {}

    // Four presences with an ordinary key, then the same four with a strong one.
    static constexpr int32_t ImageCount = 8;
    // Keys of more than this many bits count as strong.
    static constexpr int32_t StrongKeyBits = 1000;

    // The friend's presence (0..3; anything else shows as online), plus 4 for
    // a strong key.
    static int32_t ImageIndexOf(const TFriend& Friend);
    // The hint of the friend's item: login ID, full name, alias and key size on
    // four lines. Plain text: the names are the friend's own.
    static std::string HintOf(const TFriend& Friend);
    // The order of two items under a sort: negative when A comes first.
    // Alias and ID ignore letter case; status puts the higher presence first,
    // then goes by alias. Items that the sort finds equal go by exact login ID,
    // so the order never depends on how the items came.
    static int Compare(const TFriendItem& A, const TFriendItem& B, int32_t SortType);

    // The caption of a friend's item.
    using TCaptionOf = std::function<std::string(const TFriend& Friend)>;

    // One item per friend of the store, sorted.
    void Load(const TFriendMgr& Friends, const TCaptionOf& CaptionOf);
    // Brings the item of ID in line with the store: removed when the store no
    // longer holds the friend, added when it has no item yet, else refreshed;
    // the one item moves to its place under the sort, the others stay in order.
    TFriendRowChange Update(const std::string& ID, const TFriendMgr& Friends, const TCaptionOf& CaptionOf);
    void Clear();

    int32_t SortType() const { return sortType_; }
    // Takes the sort and sorts.
    void SetSortType(int32_t SortType);
    void Sort();

    // The index of the item whose login ID is exactly ID, or -1. Login IDs
    // differ by letter case: "Bob" and "bob" are two people.
    int32_t Find(const std::string& ID) const;
    // The same in a copy of the items, walking it.
    static int32_t IndexOf(const std::vector<TFriendItemPtr>& Items, const std::string& ID);
    int32_t Count() const { return count_; }
    const TFriendItem& Item(int32_t Index) const { return *RowAt(Index).Item; }
    // The item in a row, to share.
    TFriendItemPtr Shared(int32_t Index) const { return byID_.at(Item(Index).ID); }
    // Every row's item, shared.
    std::vector<TFriendItemPtr> Items() const;

private:
    // A row: its item and the start of the item's sort key as one number, so
    // that the search for a place mostly compares numbers in the rows
    // themselves and seldom reaches into the items.
    struct TRow {
        uint64_t Lead = 0;
        const TFriendItem* Item = nullptr;
    };
    // A block keeps its last row and the index of its first beside the list
    // of blocks, so that finding the block of a row reads no block's rows.
    struct TBlock {
        std::vector<TRow> Rows;
        TRow Last;
        int32_t Start = 0;
    };
    // A place among the rows: a block and a row within it.
    struct TPlace {
        size_t Block = 0;
        size_t Row = 0;
    };

    static TFriendItemPtr MakeItem(const TFriend& Friend, const TCaptionOf& CaptionOf);
    TRow RowOf(const TFriendItem& Item) const;
    bool Before(const TRow& A, const TRow& B) const;
    // Where Row belongs among the rows under the sort.
    TPlace PlaceOf(const TRow& Row) const;
    int32_t IndexAt(TPlace Place) const { return blocks_[Place.Block].Start + static_cast<int32_t>(Place.Row); }
    const TRow& RowAt(int32_t Index) const;
    void KeepBlocksFull();
    // Every row, in order.
    std::vector<TRow> Rows() const;
    // Cuts the rows, in order, into blocks of blockRows_.
    void Reblock(std::vector<TRow> Rows);
    // Inserts a block of Rows before the block At.
    void AddBlock(size_t At, std::vector<TRow> Rows);
    // Takes in a change of rows in blocks_ from the block At on.
    void Recount(size_t At);

    size_t blockRows_;
    std::vector<TBlock> blocks_;
    int32_t count_ = 0;
    // byID_ owns the items; each by its login ID, to find its row by the sort.
    std::unordered_map<std::string, TFriendItemPtr> byID_;
    int32_t sortType_ = fsAlias;
};
