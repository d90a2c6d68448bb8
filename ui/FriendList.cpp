/*
 * Keeps the friend list's display items, built from a friend manager and kept sorted. Load
 * rebuilds every item, Update refreshes or drops a single one, and SetSortType changes the order;
 * each of these ends by sorting. Each item carries case-folded keys for its alias and ID, computed
 * once in MakeItem, so comparisons never fold text again. Items are ordered by presence, ID or
 * alias according to the sort type, and equal keys always fall back to the ID.
 */
#include "ui/FriendList.h"

#include <algorithm>

#include "client/FriendMgr.h"
#include "foundation/Logger.h"
#include "platform/AsciiCase.h"
#include "platform/Format.h"

namespace {

// Yields -1, 0 or 1 from bool arithmetic: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int Sign(int Value) {
    return (Value > 0) - (Value < 0);
}

}  // namespace

int32_t TFriendList::ImageIndexOf(const TFriend& Friend) {
    const int32_t presence = ClampPresence(Friend.State);
    // A friend with no public key counts as weak.
    const bool strong = Friend.PublicKey && Friend.PublicKey->Strength > StrongKeyBits;
    // A strong key adds 4 on top of the presence image. Compare recovers the presence with
    // ImageIndex % 4: presence 2 with a strong key gives 6, and 6 % 4 is 2.
    return presence + (strong ? 4 : 0);
}

std::string TFriendList::HintOf(const TFriend& Friend) {
    return plat::Format("ID: %s\r\nFullName: %s\r\nAlias: %s\r\nMsg Key: %d bit", Friend.ID, Friend.FullName,
                        Friend.DisplayName, Friend.PublicKey ? Friend.PublicKey->Strength : 0);
}

int TFriendList::Compare(const TFriendItem& A, const TFriendItem& B, int32_t SortType) {
    LogFmt("About to compare f1.id=%s f2.id=%s f1.Alias=%s f2.Alias=%s sortType=%d", A.ID, B.ID, A.Alias,
           B.Alias, SortType);
    int result = 0;
    // B minus A sorts higher presence first: A at 1 and B at 3 give 2, so A goes after B.
    if (SortType == fsStatus) result = (B.ImageIndex % 4) - (A.ImageIndex % 4);
    if (result == 0)
        result = Sign(SortType == fsID ? A.IDKey.compare(B.IDKey) : A.AliasKey.compare(B.AliasKey));
    // The raw ID breaks every remaining tie, so two friends with the same folded alias still get a
    // fixed order.
    if (result == 0) result = Sign(A.ID.compare(B.ID));
    LogFmt("Compare result = %d", result);
    return result;
}

TFriendItem TFriendList::MakeItem(const TFriend& Friend, const TCaptionOf& CaptionOf) {
    TFriendItem item;
    item.ID = Friend.ID;
    item.Caption = CaptionOf(Friend);
    item.Alias = Friend.DisplayName;
    item.ImageIndex = ImageIndexOf(Friend);
    item.AliasKey = plat::FoldedAscii(item.Alias);
    item.IDKey = plat::FoldedAscii(item.ID);
    return item;
}

void TFriendList::Load(const TFriendMgr& Friends, const TCaptionOf& CaptionOf) {
    items_.clear();
    const std::vector<TFriend*> all = Friends.List();
    items_.reserve(all.size());
    for (const TFriend* f : all)
        items_.push_back(MakeItem(*f, CaptionOf));
    Sort();
}

void TFriendList::Update(const std::string& ID, const TFriendMgr& Friends, const TCaptionOf& CaptionOf) {
    const int32_t index = Find(ID);
    const TFriend* f = Friends.FindFriend(ID);
    // A friend the manager no longer knows is removed from the list if it is shown there.
    if (!f) {
        if (index >= 0) items_.erase(items_.begin() + index);
        return;
    }
    if (index >= 0)
        items_[static_cast<size_t>(index)] = MakeItem(*f, CaptionOf);
    else
        items_.push_back(MakeItem(*f, CaptionOf));
    // Sorting again is needed because the new alias or presence may change the item's place.
    Sort();
}

void TFriendList::SetSortType(int32_t SortType) {
    sortType_ = SortType;
    Sort();
}

void TFriendList::Sort() {
    // The order is found on positions, then each item moves once.
    std::vector<uint32_t> order(items_.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort type is copied once, so the whole sort uses a single rule.
    const int32_t sortType = sortType_;
    std::sort(order.begin(), order.end(), [this, sortType](uint32_t a, uint32_t b) {
        return Compare(items_[a], items_[b], sortType) < 0;
    });
    std::vector<TFriendItem> sorted;
    sorted.reserve(items_.size());
    // Each item is moved exactly once. The moved-from items in items_ are discarded by the next
    // line.
    for (uint32_t i : order)
        sorted.push_back(std::move(items_[i]));
    items_ = std::move(sorted);
}

// Linear scan on the exact ID. Returns -1 when the ID is absent.
int32_t TFriendList::IndexOf(const std::vector<TFriendItem>& Items, const std::string& ID) {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].ID == ID) return static_cast<int32_t>(i);
    return -1;
}
