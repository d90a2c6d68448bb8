/*
 * Keeps friend items in sorted display order, split into blocks that each record their first list
 * index (Start) and their last row (Last). Find and Update locate a row by a binary search over
 * the blocks and then another inside one block. Each row carries a 64-bit lead that packs the main
 * sort criterion and the first seven key bytes, so most comparisons take one integer compare, and
 * Compare breaks ties. Load and SetSortType rebuild the list with a full sort; Update moves or
 * removes a single friend and reports its old and new index. byID_ owns the items, and the rows
 * point into them.
 */
#include "ui/main/FriendList.h"

#include <algorithm>

#include "client/FriendMgr.h"
#include "platform/AsciiCase.h"
#include "platform/Format.h"

namespace {

// Maps any int to -1, 0 or 1.
int Sign(int Value) {
    return (Value > 0) - (Value < 0);
}

}  // namespace

// Adds 4 for a key stronger than StrongKeyBits to the clamped presence; ImageIndex % 4 is read
// back as the presence by Compare and RowOf.
int32_t TFriendList::ImageIndexOf(const TFriend& Friend) {
    const int32_t presence = ClampPresence(Friend.State);
    const bool strong = Friend.PublicKey && Friend.PublicKey->Strength > StrongKeyBits;
    return presence + (strong ? 4 : 0);
}

std::string TFriendList::HintOf(const TFriend& Friend) {
    return plat::Format("ID: %s\r\nFullName: %s\r\nAlias: %s\r\nMsg Key: %d bit", Friend.ID, Friend.FullName,
                        Friend.DisplayName, Friend.PublicKey ? Friend.PublicKey->Strength : 0);
}

int TFriendList::Compare(const TFriendItem& A, const TFriendItem& B, int32_t SortType) {
    int result = 0;
    // Under fsStatus a higher presence value sorts first. Ties go to the folded ID or alias key,
    // then to the raw ID, so items with different IDs never compare equal.
    if (SortType == fsStatus) result = (B.ImageIndex % 4) - (A.ImageIndex % 4);
    if (result == 0)
        result = Sign(SortType == fsID ? A.IDKey.compare(B.IDKey) : A.AliasKey.compare(B.AliasKey));
    if (result == 0) result = Sign(A.ID.compare(B.ID));
    return result;
}

TFriendItemPtr TFriendList::MakeItem(const TFriend& Friend, const TCaptionOf& CaptionOf) {
    auto item = std::make_shared<TFriendItem>();
    item->ID = Friend.ID;
    item->Caption = CaptionOf(Friend);
    item->Alias = Friend.DisplayName;
    item->ImageIndex = ImageIndexOf(Friend);
    item->AliasKey = plat::FoldedAscii(item->Alias);
    item->IDKey = plat::FoldedAscii(item->ID);
    return item;
}

void TFriendList::Clear() {
    blocks_.clear();
    count_ = 0;
    byID_.clear();
}

TFriendList::TRow TFriendList::RowOf(const TFriendItem& Item) const {
    // The sort's first criterion in the top byte (under the status sort the
    // presence, first shown first), then the first seven bytes of the text the
    // sort goes by, padded with zeros: a shorter text then leads no higher than
    // one it begins. Leads that differ order two rows as Compare does.
    const std::string& key = sortType_ == fsID ? Item.IDKey : Item.AliasKey;
    // Under fsStatus, presence 1 and alias key "bob" give a top byte of 3 - 1 = 2, then 'b', 'o',
    // 'b' and four zero bytes: 0x02626F6200000000. A higher presence gives a smaller lead, so it
    // comes first.
    uint64_t lead = sortType_ == fsStatus ? static_cast<uint64_t>(3 - Item.ImageIndex % 4) : 0;
    for (size_t i = 0; i < 7; ++i)
        lead = lead << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return {lead, &Item};
}

bool TFriendList::Before(const TRow& A, const TRow& B) const {
    if (A.Lead != B.Lead) return A.Lead < B.Lead;
    // A row is never before itself, which keeps the ordering strict for lower_bound and sort.
    if (A.Item == B.Item) return false;
    return Compare(*A.Item, *B.Item, sortType_) < 0;
}

void TFriendList::Load(const TFriendMgr& Friends, const TCaptionOf& CaptionOf) {
    Clear();
    const std::vector<TFriend*> all = Friends.List();
    std::vector<TRow> rows;
    rows.reserve(all.size());
    for (const TFriend* f : all) {
        // A login ID has one row, should the store ever list it twice.
        if (byID_.contains(f->ID)) continue;
        TFriendItemPtr item = MakeItem(*f, CaptionOf);
        // The lead is left 0 here because Sort recomputes every row's lead for the current sort
        // type.
        rows.push_back({0, item.get()});
        byID_.emplace(item->ID, std::move(item));
    }
    Reblock(std::move(rows));
    Sort();
}

// Rows must not be empty, since Last is taken from its back.
void TFriendList::AddBlock(size_t At, std::vector<TRow> Rows) {
    TBlock block;
    block.Last = Rows.back();
    block.Rows = std::move(Rows);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(At), std::move(block));
}

// Renumbers Start from block At onward and sets count_ to the total: blocks of 3, 2 and 4 rows get
// Starts 0, 3 and 5, and count_ becomes 9.
void TFriendList::Recount(size_t At) {
    int32_t start = At == 0 ? 0 : blocks_[At - 1].Start + static_cast<int32_t>(blocks_[At - 1].Rows.size());
    for (size_t b = At; b < blocks_.size(); ++b) {
        blocks_[b].Start = start;
        start += static_cast<int32_t>(blocks_[b].Rows.size());
    }
    count_ = start;
}

TFriendList::TPlace TFriendList::PlaceOf(const TRow& Row) const {
    // The first block whose last row does not come before Row; past them all,
    // the end of the last block.
    const auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                            [&](const TBlock& b) { return Before(b.Last, Row); });
    // An empty list gives a default TPlace; otherwise the place is one past the last row of the
    // last block.
    if (block == blocks_.end())
        return blocks_.empty() ? TPlace{} : TPlace{blocks_.size() - 1, blocks_.back().Rows.size()};
    const auto row = std::lower_bound(block->Rows.begin(), block->Rows.end(), Row,
                                      [this](const TRow& A, const TRow& B) { return Before(A, B); });
    return {static_cast<size_t>(block - blocks_.begin()), static_cast<size_t>(row - block->Rows.begin())};
}

const TFriendList::TRow& TFriendList::RowAt(int32_t Index) const {
    // Picks the last block whose Start is not above Index; Index must lie in [0, count_).
    const auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                            [Index](const TBlock& b) { return b.Start <= Index; }) - 1;
    return block->Rows[static_cast<size_t>(Index - block->Start)];
}

int32_t TFriendList::Find(const std::string& ID) const {
    const auto known = byID_.find(ID);
    if (known == byID_.end()) return -1;
    // The order is total (equal items go by login ID), so the item stands
    // exactly where the sort would place it.
    return IndexAt(PlaceOf(RowOf(*known->second)));
}

// From is the old index and To the new one. A friend that has left Friends is removed, with To
// left at its default, and an unknown ID with no friend changes nothing.
TFriendRowChange TFriendList::Update(const std::string& ID, const TFriendMgr& Friends,
                                     const TCaptionOf& CaptionOf) {
    TFriendRowChange change;
    const TFriend* f = Friends.FindFriend(ID);
    TFriendItemPtr item = f ? MakeItem(*f, CaptionOf) : nullptr;
    const TRow row = item ? RowOf(*item) : TRow{};
    const auto known = byID_.find(ID);
    if (known != byID_.end()) {
        const TRow old = RowOf(*known->second);
        const TPlace from = PlaceOf(old);
        change.From = IndexAt(from);
        TBlock& block = blocks_[from.Block];
        auto& rows = block.Rows;
        // Most changes leave the friend where the sort had it.
        if (item && row.Lead == old.Lead && Compare(*item, *known->second, sortType_) == 0) {
            rows[from.Row] = row;
            block.Last = rows.back();
            known->second = std::move(item);
            change.To = change.From;
            return change;
        }
        // Removes the old row first, dropping its block if it becomes empty, so PlaceOf below sees
        // the list without it.
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(from.Row));
        if (rows.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(from.Block));
        } else {
            block.Last = rows.back();
        }
        Recount(from.Block);
        if (!item) {
            byID_.erase(known);
            KeepBlocksFull();
            return change;
        }
    } else if (!item) {
        return change;
    }
    const TPlace to = PlaceOf(row);
    if (blocks_.empty()) {
        AddBlock(0, {row});
    } else {
        TBlock& block = blocks_[to.Block];
        auto& rows = block.Rows;
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(to.Row), row);
        block.Last = rows.back();
        // A block that reaches twice blockRows_ is split in two: with blockRows_ of 4, an insert
        // that brings a block to 8 rows leaves 4 and starts a new block with the other 4.
        if (rows.size() >= 2 * blockRows_) {
            std::vector<TRow> back(rows.begin() + static_cast<std::ptrdiff_t>(blockRows_), rows.end());
            rows.resize(blockRows_);
            block.Last = rows.back();
            AddBlock(to.Block + 1, std::move(back));
        }
    }
    byID_.insert_or_assign(ID, std::move(item));
    // Renumbering from to.Block also covers a block created by the split.
    Recount(to.Block);
    change.To = IndexAt(to);
    KeepBlocksFull();
    return change;
}

void TFriendList::KeepBlocksFull() {
    // Rows that moved about left many small blocks: cut them again, the rows
    // keeping their order. That takes as many changes as there are rows, so it
    // costs a change little.
    if (blocks_.size() > 2 * (static_cast<size_t>(count_) / blockRows_ + 1)) Reblock(Rows());
}

void TFriendList::SetSortType(int32_t SortType) {
    sortType_ = SortType;
    Sort();
}

void TFriendList::Sort() {
    std::vector<TRow> rows = Rows();
    // Recomputes the leads, because they depend on sortType_ and Load leaves them at 0.
    for (TRow& row : rows) row = RowOf(*row.Item);
    std::sort(rows.begin(), rows.end(), [this](const TRow& a, const TRow& b) { return Before(a, b); });
    Reblock(std::move(rows));
}

std::vector<TFriendList::TRow> TFriendList::Rows() const {
    std::vector<TRow> rows;
    rows.reserve(static_cast<size_t>(count_));
    for (const TBlock& block : blocks_) rows.insert(rows.end(), block.Rows.begin(), block.Rows.end());
    return rows;
}

// Cuts the rows, in their given order, into blocks of blockRows_ rows with a shorter last block;
// an empty vector leaves no blocks and count_ at 0.
void TFriendList::Reblock(std::vector<TRow> Rows) {
    blocks_.clear();
    for (size_t at = 0; at < Rows.size(); at += blockRows_) {
        const auto first = Rows.begin() + static_cast<std::ptrdiff_t>(at);
        AddBlock(blocks_.size(), {first, first + static_cast<std::ptrdiff_t>(std::min(blockRows_, Rows.size() - at))});
    }
    Recount(0);
}

std::vector<TFriendItemPtr> TFriendList::Items() const {
    std::vector<TFriendItemPtr> items;
    items.reserve(static_cast<size_t>(count_));
    for (const TBlock& block : blocks_)
        for (const TRow& row : block.Rows) items.push_back(byID_.at(row.Item->ID));
    return items;
}

// A linear scan; -1 when no item has the ID.
int32_t TFriendList::IndexOf(const std::vector<TFriendItemPtr>& Items, const std::string& ID) {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->ID == ID) return static_cast<int32_t>(i);
    return -1;
}
