#pragma once
// The user's friends for the whole run, by login ID and by display name, kept in
// "friends.dat" (an enciphered data file under the passphrase key). The store
// decides nothing about friendship; the windows change it and save. All calls
// come from the user-interface thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objMaps.h"
#include "messaging/Friends.h"

class TFriendMgr {
public:
    // Loads FileName under Key; a missing file gives an empty store. A file that
    // cannot be read or deciphered raises (ENotADataFile for a wrong key) and
    // nothing is kept. A login ID the file holds twice keeps its first friend.
    TFriendMgr(std::string FileName, std::string Key);
    ~TFriendMgr();
    TFriendMgr(const TFriendMgr&) = delete;
    TFriendMgr& operator=(const TFriendMgr&) = delete;

    // Nil when absent.
    TFriend* FindFriend(const std::string& ID) const;
    // One of the friends that go by the display name; nil when none does.
    TFriend* FindByName(const std::string& DisplayName) const;
    // Takes the friend; one already held under its login ID is replaced (and
    // freed). Does not save.
    TFriend* AddFriend(std::unique_ptr<TFriend> Friend);
    // Frees the friend; an ID not held does nothing. Does not save.
    void RemoveFriend(const std::string& ID);
    // Gives the friend a new display name and, when PublicKey is not nil, that
    // key; then saves. An ID not held changes nothing and saves nothing.
    void RenameFriend(const std::string& ID, const std::string& DisplayName,
                      std::unique_ptr<TKeyPart> PublicKey);
    // Rewrites the file under a new passphrase key.
    void SetKey(const std::string& Key);
    void Save();
    // Writes the friends under Key to another file; the store's own file and
    // key stay as they are.
    void SaveAs(const std::string& FileName, const std::string& Key) const;
    // The store's file is under Key now (written by SaveAs and renamed into
    // place): later saves use it. Writes nothing.
    void TakeKey(const std::string& Key) { key_ = Key; }
    const std::string& Key() const { return key_; }

    int32_t Count() const { return byID_->Count(); }
    // Every friend, in no particular order; the store keeps ownership.
    std::vector<TFriend*> List() const;
    const std::string& FileName() const { return fileName_; }

private:
    void IndexName(TFriend* Friend);
    void UnindexName(const TFriend* Friend);

    std::string fileName_;
    std::string key_;
    std::unique_ptr<TStringMap> byID_;  // owner; the one map that is stored
    // Display name -> friend, not owning. Names may be shared, so an entry is
    // always removed by its friend, never by its name alone.
    std::multimap<std::string, TFriend*> byName_;
};
