#include "ui/main/FriendList.h"

#include <algorithm>

#include "client/FriendMgr.h"
#include "platform/AsciiCase.h"
#include "platform/Format.h"

namespace {

int Sign(int Value) {
    return (Value > 0) - (Value < 0);
}

}  // namespace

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
    items_.clear();
    byID_.clear();
}

void TFriendList::Load(const TFriendMgr& Friends, const TCaptionOf& CaptionOf) {
    Clear();
    const std::vector<TFriend*> all = Friends.List();
    items_.reserve(all.size());
    for (const TFriend* f : all) {
        // A login ID has one row, should the store ever list it twice.
        if (byID_.contains(f->ID)) continue;
        TFriendItemPtr item = MakeItem(*f, CaptionOf);
        items_.push_back(item.get());
        byID_.emplace(item->ID, std::move(item));
    }
    Sort();
}

size_t TFriendList::PlaceOf(const TFriendItem& Item) const {
    const int32_t sortType = sortType_;
    const auto at = std::lower_bound(items_.begin(), items_.end(), Item,
                                     [sortType](const TFriendItem* listed, const TFriendItem& item) {
                                         return Compare(*listed, item, sortType) < 0;
                                     });
    return static_cast<size_t>(at - items_.begin());
}

int32_t TFriendList::Find(const std::string& ID) const {
    const auto known = byID_.find(ID);
    if (known == byID_.end()) return -1;
    // The order is total (equal items go by login ID), so the item stands
    // exactly where the sort would place it.
    return static_cast<int32_t>(PlaceOf(*known->second));
}

TFriendRowChange TFriendList::Update(const std::string& ID, const TFriendMgr& Friends,
                                     const TCaptionOf& CaptionOf) {
    TFriendRowChange change;
    change.From = Find(ID);
    const auto from = items_.begin() + std::max(change.From, 0);
    const TFriend* f = Friends.FindFriend(ID);
    if (!f) {
        if (change.From >= 0) {
            items_.erase(from);
            byID_.erase(ID);
        }
        return change;
    }
    TFriendItemPtr item = MakeItem(*f, CaptionOf);
    size_t to = PlaceOf(*item);
    const auto at = [this](size_t Row) { return items_.begin() + static_cast<std::ptrdiff_t>(Row); };
    if (change.From < 0) {
        items_.insert(at(to), item.get());
    } else {
        // The old item still stands in the list: a place after it is one less
        // without it. Only the rows between the two places shift.
        if (to > static_cast<size_t>(change.From)) {
            --to;
            std::copy(from + 1, at(to) + 1, from);
        } else {
            std::copy_backward(at(to), from, from + 1);
        }
        items_[to] = item.get();
    }
    byID_[ID] = std::move(item);
    change.To = static_cast<int32_t>(to);
    return change;
}

void TFriendList::SetSortType(int32_t SortType) {
    sortType_ = SortType;
    Sort();
}

void TFriendList::Sort() {
    const int32_t sortType = sortType_;
    std::sort(items_.begin(), items_.end(), [sortType](const TFriendItem* a, const TFriendItem* b) {
        return Compare(*a, *b, sortType) < 0;
    });
}

std::vector<TFriendItemPtr> TFriendList::Items() const {
    std::vector<TFriendItemPtr> items;
    items.reserve(items_.size());
    for (const TFriendItem* item : items_) items.push_back(byID_.at(item->ID));
    return items;
}

int32_t TFriendList::IndexOf(const std::vector<TFriendItemPtr>& Items, const std::string& ID) {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->ID == ID) return static_cast<int32_t>(i);
    return -1;
}
