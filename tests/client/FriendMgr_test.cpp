/*
 * Tests TFriendMgr against an encrypted friends file in a temporary folder. Most tests open a
 * store under a hashed passphrase and change it with AddFriend, RemoveFriend, RenameFriend or
 * SetKey. They then reopen the file to check what was written. Look-ups go both by ID (FindFriend)
 * and by display name (FindByName), and several tests check that the two stay consistent through
 * replacements and removals. Files written directly with TWispStreamer stand for stores the
 * manager did not write itself.
 */
#include "client/FriendMgr.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "messaging/RecordsTesting.h"

namespace {

using storetest::ReadFile;
using storetest::TempFolder;

std::unique_ptr<TFriend> Friend(const std::string& id, const std::string& alias) {
    return TFriend::CreateWith(id, rt::ToyKey()->Public.get(), alias, "Full " + id, id + "@example.org",
                               "persona of " + id);
}

class FriendMgrTest : public ::testing::Test {
protected:
    // The store's path inside the temporary folder; nothing exists there until something writes
    // the store.
    std::string File() const { return dir_ / "friends.dat"; }
    const std::string key_ = HashString("passphrase");
    TempFolder dir_;
};

TEST_F(FriendMgrTest, AMissingFileGivesAnEmptyStoreAndSavingCreatesIt) {
    TFriendMgr friends(File(), key_);
    EXPECT_EQ(friends.Count(), 0);
    EXPECT_EQ(friends.FindFriend("anyone"), nullptr);
    friends.Save();
    // Saving an empty store still writes a file, and that file is readable and writable by its
    // owner only.
    EXPECT_EQ(storetest::PermissionsOf(File()), 0600u);
    EXPECT_EQ(TFriendMgr(File(), key_).Count(), 0);
}

TEST_F(FriendMgrTest, EveryFieldOfAFriendComesBack) {
    {
        TFriendMgr friends(File(), key_);
        friends.AddFriend(Friend("ann", "Annie"));
        // A null key and empty names must survive a save and a load, and bob must still be found
        // by name.
        friends.AddFriend(TFriend::CreateWith("bob", nullptr, "", "", "", ""));  // no key, no alias
        friends.Save();
    }
    TFriendMgr friends(File(), key_);
    ASSERT_EQ(friends.Count(), 2);
    const TFriend* ann = friends.FindFriend("ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->FullName, "Full ann");
    EXPECT_EQ(ann->DisplayName, "Annie");
    EXPECT_EQ(ann->EmailAddress, "ann@example.org");
    EXPECT_EQ(ann->Persona, "persona of ann");
    ASSERT_NE(ann->PublicKey, nullptr);
    EXPECT_EQ(ann->PublicKey->AsText(), rt::ToyKey()->Public->AsText());
    // The name look-up returns the very object held under the ID, not a copy.
    EXPECT_EQ(friends.FindByName("Annie"), ann);
    const TFriend* bob = friends.FindFriend("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->PublicKey, nullptr);
    EXPECT_EQ(friends.FindByName("bob"), bob);  // an empty alias became the ID
}

TEST_F(FriendMgrTest, AWrongKeyFailsAndLeavesTheFileAlone) {
    {
        TFriendMgr friends(File(), key_);
        friends.AddFriend(Friend("ann", "Annie"));
        friends.Save();
    }
    const std::string before = ReadFile(File());
    // Count makes the temporary store be built inside EXPECT_THROW. The wrong key must throw
    // ENotADataFile, and the file's bytes must stay exactly as they were.
    EXPECT_THROW(TFriendMgr(File(), HashString("wrong")).Count(), ENotADataFile);
    EXPECT_EQ(ReadFile(File()), before);
    // Something that is not a file at all is an error too, not an empty store.
    std::filesystem::remove(File());
    // A directory under the file's name must throw, not be read as a missing file.
    std::filesystem::create_directory(File());
    EXPECT_ANY_THROW(TFriendMgr(File(), key_).Count());
}

TEST_F(FriendMgrTest, SharedDisplayNamesNeverLeaveAStaleEntry) {
    // Each sequence ends with "sam" (alias Sam) gone or renamed; a look-up by a
    // name must then meet only friends still held under that name.
    TFriendMgr friends(File(), key_);
    friends.AddFriend(Friend("sam", "Sam"));
    // Two friends now share the display name Sam. The name index must give one of them, and fall
    // back to the other when one goes.
    friends.AddFriend(Friend("sammy", "Sam"));
    friends.AddFriend(Friend("other", "Other"));
    const TFriend* found = friends.FindByName("Sam");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->ID == "sam" || found->ID == "sammy");

    friends.RemoveFriend("sam");
    ASSERT_NE(friends.FindByName("Sam"), nullptr);
    EXPECT_EQ(friends.FindByName("Sam")->ID, "sammy");

    friends.AddFriend(Friend("sam", "Sam"));
    // sam holds Sam again, so renaming sammy away must leave Sam on sam and Samuel on sammy.
    friends.RenameFriend("sammy", "Samuel", nullptr);
    ASSERT_NE(friends.FindByName("Sam"), nullptr);
    EXPECT_EQ(friends.FindByName("Sam")->ID, "sam");
    EXPECT_EQ(friends.FindByName("Samuel")->ID, "sammy");

    friends.RemoveFriend("sam");
    // With no friend left under Sam, the look-up gives null rather than a stale entry.
    EXPECT_EQ(friends.FindByName("Sam"), nullptr);
    EXPECT_EQ(friends.FindByName("Samuel")->ID, "sammy");
    EXPECT_EQ(friends.Count(), 2);
}

TEST_F(FriendMgrTest, AddingAnIDAlreadyHeldReplacesTheFriend) {
    TFriendMgr friends(File(), key_);
    friends.AddFriend(Friend("ann", "Annie"));
    // AddFriend returns the stored friend. Re-adding an ID replaces the old object, keeps the
    // count at one and drops the old alias from the name index.
    TFriend* second = friends.AddFriend(Friend("ann", "Ann B."));
    EXPECT_EQ(friends.Count(), 1);
    EXPECT_EQ(friends.FindFriend("ann"), second);
    EXPECT_EQ(friends.FindByName("Annie"), nullptr);
    EXPECT_EQ(friends.FindByName("Ann B."), second);
    friends.Save();
    TFriendMgr loaded(File(), key_);
    EXPECT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.FindFriend("ann")->DisplayName, "Ann B.");
}

TEST_F(FriendMgrTest, AFileHoldingAnIDTwiceKeepsOneFriend) {
    // As a client that stored every friendship it was told of would have left it.
    TStringMap map(&TFriend::StaticClass(), coOwner);
    map.Add("ann", std::unique_ptr<TObject>(Friend("ann", "First")));
    map.Add("ann", std::unique_ptr<TObject>(Friend("ann", "Second")));
    map.Add("bob", std::unique_ptr<TObject>(Friend("bob", "Bob")));
    TWispStreamer::SaveDataFile(File(), &map, key_);

    TFriendMgr friends(File(), key_);
    EXPECT_EQ(friends.Count(), 2);
    // Which duplicate is kept is not fixed, so the kept alias is read back. Removal must then
    // clear both the ID and that name.
    const std::string kept = friends.FindFriend("ann")->DisplayName;
    friends.RemoveFriend("ann");
    EXPECT_EQ(friends.FindFriend("ann"), nullptr);
    EXPECT_EQ(friends.FindByName(kept), nullptr);
    friends.Save();
    EXPECT_EQ(TFriendMgr(File(), key_).Count(), 1);
}

TEST_F(FriendMgrTest, AFileHoldingSomethingElseIsRefused) {
    // A map whose item is a TFriendState rather than a TFriend. Loading must throw
    // EDataFileDamaged, with a message naming the file and the class found.
    TStringMap map(&TObject::StaticClass(), coOwner);
    map.Add("ann", std::unique_ptr<TObject>(std::make_unique<TFriendState>("ann", 1)));
    TWispStreamer::SaveDataFile(File(), &map, key_);
    try {
        TFriendMgr refused(File(), key_);
        ADD_FAILURE() << "loaded";
    } catch (const EDataFileDamaged& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\"" + File() + "\" is damaged: it holds a TFriendState where a friend is expected");
    }
}

TEST_F(FriendMgrTest, RenamingSaves) {
    TFriendMgr friends(File(), key_);
    friends.AddFriend(Friend("ann", "Annie"));
    friends.AddFriend(Friend("bob", "Bob"));

    // To the current name: both look-ups as before, and the file written.
    friends.RenameFriend("ann", "Annie", nullptr);
    EXPECT_EQ(friends.FindByName("Annie"), friends.FindFriend("ann"));
    EXPECT_EQ(friends.Count(), 2);
    ASSERT_TRUE(std::filesystem::exists(File()));
    EXPECT_EQ(TFriendMgr(File(), key_).FindFriend("ann")->DisplayName, "Annie");

    // A new key replaces the old one; the friend's own key handed back stays.
    auto other = std::make_unique<TKeyPart>();
    other->Modulus = TBigInt::FromWord(3233);
    other->Exponent = TBigInt::FromWord(17);
    friends.RenameFriend("bob", "Robert", std::move(other));
    TFriend* bob = friends.FindFriend("bob");
    EXPECT_EQ(bob->PublicKey->Modulus, TBigInt::FromWord(3233));
    // The friend's own key is moved back in as the new key; afterwards bob must still hold it with
    // the same modulus.
    friends.RenameFriend("bob", "Robert", std::move(bob->PublicKey));
    ASSERT_NE(bob->PublicKey, nullptr);
    EXPECT_EQ(bob->PublicKey->Modulus, TBigInt::FromWord(3233));
    TFriendMgr loaded(File(), key_);
    EXPECT_EQ(loaded.FindFriend("bob")->DisplayName, "Robert");
    EXPECT_EQ(loaded.FindFriend("bob")->PublicKey->Modulus, TBigInt::FromWord(3233));

    // An ID not held: nothing changes, nothing is written.
    const std::string before = ReadFile(File());
    // An unknown ID makes both calls no-ops, and the unchanged bytes show that nothing was
    // written.
    friends.RenameFriend("nobody", "X", nullptr);
    friends.RemoveFriend("nobody");
    EXPECT_EQ(friends.Count(), 2);
    EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(FriendMgrTest, SetKeyRewritesUnderTheNewKey) {
    TFriendMgr friends(File(), key_);
    friends.AddFriend(Friend("ann", "Annie"));
    const std::string newKey = HashString("new passphrase");
    // SetKey rewrites the file under the new key without a Save. The old key then fails with
    // ENotADataFile.
    friends.SetKey(newKey);
    EXPECT_THROW(TFriendMgr(File(), key_).Count(), ENotADataFile);
    EXPECT_EQ(TFriendMgr(File(), newKey).Count(), 1);
}

}  // namespace
