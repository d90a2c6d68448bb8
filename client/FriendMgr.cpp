/*
 * Loads the friends map from an enciphered data file, drops nil and duplicate entries, and builds
 * a non-owning display-name index over what is left. The owning map by login ID is the only thing
 * saved. Every add, remove or rename updates both maps together, so the name index never points at
 * a freed friend.
 */
#include "client/FriendMgr.h"

#include <set>

#include "crypto/WispStreamer.h"

TFriendMgr::TFriendMgr(std::string FileName, std::string Key)
    : fileName_(std::move(FileName)), key_(std::move(Key)) {
    // A nil result means there was no file, and the store starts as an empty owning map.
    byID_ = TWispStreamer::LoadDataFile<TStringMap>(fileName_, key_);
    if (!byID_) {
        byID_ = std::make_unique<TStringMap>(&TFriend::StaticClass(), coOwner | coThreadSafe);
        return;
    }
    if (!byID_->IsOwner()) throw TWispStreamer::Damaged(fileName_, "it does not hold a friends list");
    // Only friends, each login ID once: a second entry of an ID could neither be
    // found nor removed, yet would be saved again and again.
    std::set<std::string> seen;
    TDictionaryIterator it(*byID_);
    while (it.Next()) {
        TDictionaryNode* node = it.CurrentNode();
        TObject* value = node->Value();
        if (value && !value->InheritsFrom(TFriend::StaticClass()))
            throw TWispStreamer::Damaged(
                fileName_, "it holds a " + std::string(value->ClassName()) + " where a friend is expected");
        // Deleting moves the iterator on, so the first friend of a login ID survives and later
        // entries with the same ID go.
        if (!value || !seen.insert(node->Key()).second) it.Delete();
    }
    // The name index is built only after cleaning, so it never holds a deleted friend.
    for (TFriend* f : List())
        IndexName(f);
}

TFriendMgr::~TFriendMgr() = default;

void TFriendMgr::IndexName(TFriend* Friend) {
    byName_.emplace(Friend->DisplayName, Friend);
}

void TFriendMgr::UnindexName(const TFriend* Friend) {
    // For two friends both named "Ann", only the entry whose pointer matches is erased.
    auto [first, last] = byName_.equal_range(Friend->DisplayName);
    for (auto it = first; it != last; ++it) {
        if (it->second == Friend) {
            byName_.erase(it);
            return;
        }
    }
}

TFriend* TFriendMgr::FindFriend(const std::string& ID) const {
    return static_cast<TFriend*>(byID_->Get(ID));
}

TFriend* TFriendMgr::FindByName(const std::string& DisplayName) const {
    const auto it = byName_.find(DisplayName);
    return it == byName_.end() ? nullptr : it->second;
}

TFriend* TFriendMgr::AddFriend(std::unique_ptr<TFriend> Friend) {
    // The old friend is unindexed before the map frees it, so byName_ is never left with a
    // dangling pointer.
    RemoveFriend(Friend->ID);
    // The raw pointer is taken before the move empties Friend.
    TFriend* added = Friend.get();
    byID_->Add(added->ID, std::unique_ptr<TObject>(std::move(Friend)));
    IndexName(added);
    return added;
}

void TFriendMgr::RemoveFriend(const std::string& ID) {
    const TFriend* f = FindFriend(ID);
    if (!f) return;
    UnindexName(f);
    byID_->Remove(ID);
}

void TFriendMgr::RenameFriend(const std::string& ID, const std::string& DisplayName,
                              std::unique_ptr<TKeyPart> PublicKey) {
    TFriend* f = FindFriend(ID);
    if (!f) return;
    // The entry has to be unindexed while it still has its old name, because the lookup goes by
    // the current DisplayName.
    UnindexName(f);
    f->DisplayName = DisplayName;
    IndexName(f);
    if (PublicKey) f->PublicKey = std::move(PublicKey);
    Save();
}

void TFriendMgr::SetKey(const std::string& Key) {
    // The store takes the new key only once the file is written under it.
    SaveAs(fileName_, Key);
    key_ = Key;
}

void TFriendMgr::Save() {
    SaveAs(fileName_, key_);
}

void TFriendMgr::SaveAs(const std::string& FileName, const std::string& Key) const {
    TWispStreamer::SaveDataFile(FileName, byID_.get(), Key);
}

std::vector<TFriend*> TFriendMgr::List() const {
    std::vector<TFriend*> friends;
    friends.reserve(static_cast<size_t>(byID_->Count()));
    TDictionaryIterator it(*byID_);
    while (it.Next())
        friends.push_back(static_cast<TFriend*>(it.Current()));
    return friends;
}
