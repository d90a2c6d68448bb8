// The passphrase change over real files: the refusals, the backups, and a
// failure at each step that changes a file, after which every data file opens
// under one key only (the old one when the change was refused, the new one
// when it went through) and nothing is left beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "EventQueue.h"
#include "StoreTesting.h"
#include "TestClient.h"
#include "client/ClientGlobals.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "messaging/Friends.h"
#include "messaging/User.h"

namespace fs = std::filesystem;
using namespace clienttest;

namespace {

const std::string kOld = "correct horse";
const std::string kNew = "battery staple";
const std::string kOldKey = HashString(kOld);
const std::string kNewKey = HashString(kNew);
// The last part of a path, a folder's too.
std::string LastPart(std::string Path) {
    if (!Path.empty() && Path.back() == '/') Path.pop_back();
    return fs::path(Path).filename().string();
}

const std::vector<std::string> kTexts = {"First letter", "Second letter", "With a file"};

// One step of a change as the hooks saw it.
struct TSeenStep {
    std::string Kind;  // "backup", "options", "write", "replace", or "store"
    std::string Path;
};

class PassphraseChangeTest : public ::testing::Test {
protected:
    // A client folder under the old passphrase: options (remembering the key
    // when Remember), identity, one friend and, with Letters, three letters,
    // one of them with an attachment copy.
    void MakeClient(bool Remember, bool Letters = true) {
        engine.reset();
        folder = std::make_unique<TTempFolder>("passphrase");
        engine = std::make_unique<TClientEngine>(TEngineConfig{folder->Text(), FastTimings()}, events);
        engine->Options->Update([&](TOptions& o) {
            o.Passphrase = kOldKey;
            o.SavePassphrase = Remember;
        });
        engine->Options->Save();
        engine->ReplaceUserKey(CopyOfKey(*TestKey(1)));
        engine->Identity->UserID = "alice";
        engine->Identity->FullName = "Alice Example";
        engine->SaveIdentity();
        engine->Friends = std::make_unique<TFriendMgr>(File("friends.dat"), kOldKey);
        engine->Friends->AddFriend(TFriend::CreateWith("bob", TestKey(2)->Public.get(), "Bobby",
                                                       "Bob Example", "bob@example.org", "Hi"));
        engine->Friends->Save();
        fs::create_directories(engine->AttachDir);
        engine->Messages =
            TMessageMgr::Open(File("messages.idx"), File("messages.dat"), kOldKey, engine->AttachDir,
                              [this](TStoreStep, const std::string& Path) { Step("store", Path); });
        if (!Letters) return;
        for (const std::string& text : kTexts) {
            const auto body = TRichMessage::CreateText(text);
            TDispatchStore store("bob", body.get(), TDispatch::OneRecipient("alice").get());
            if (text == kTexts.back()) {
                storetest::WriteFile(engine->AttachDir + "report.txt", "attached");
                store.Attachments->Add(
                    std::make_unique<TAttachment>(engine->AttachDir + "report.txt", -1, ""));
            }
            engine->Messages->AddMessage(store);
        }
    }

    std::string File(const std::string& Name) const { return folder->Text() + Name; }

    // Counts the steps while armed, records them, and fails the one numbered FailAt.
    void Step(const std::string& Kind, const std::string& Path) {
        if (!armed) return;
        seen.push_back({Kind, Path});
        if (static_cast<int>(seen.size()) - 1 == failAt) throw EInOutError("injected failure");
    }
    TPassphraseHook Hook() {
        return [this](TPassphraseStep step, const std::string& path) {
            static const char* const kinds[] = {"backup", "backup", "options", "write", "replace"};
            Step(kinds[static_cast<int>(step)], path);
        };
    }

    // Runs the change with the hooks armed; the failure text, or empty.
    std::string Change(int FailAt, bool* Lost = nullptr) {
        failAt = FailAt;
        seen.clear();
        armed = true;
        std::string failure;
        try {
            const bool lost = engine->ChangePassphrase(kOld, kNew, kNew, {}, Hook());
            if (Lost) *Lost = lost;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        armed = false;
        return failure;
    }

    // Whether every data file opens under Key with its content whole.
    bool OpensUnder(const std::string& Key) const {
        try {
            auto identity = TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), Key);
            if (!identity || identity->UserID != "alice" || !identity->Key) return false;
            TFriendMgr friends(File("friends.dat"), Key);
            const TFriend* bob = friends.FindFriend("bob");
            if (friends.Count() != 1 || !bob || bob->DisplayName != "Bobby") return false;
            auto messages =
                TMessageMgr::Open(File("messages.idx"), File("messages.dat"), Key, engine->AttachDir);
            std::vector<std::string> texts;
            for (const TDispatchIdx* entry : messages->Entries())
                texts.push_back(messages->LoadMessage(*entry)->Text);
            return texts == kTexts;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Everything in the program folder and the attachment folder, by name.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder->Path))
            names.insert(entry.path().filename().string());
        for (const auto& entry : fs::directory_iterator(engine->AttachDir))
            names.insert("Attachments/" + entry.path().filename().string());
        return names;
    }

    // The engine goes on under Key: each store writes under it.
    void ExpectEngineUnder(const std::string& Key) {
        EXPECT_EQ(engine->Options->PassphraseKey(), Key);
        EXPECT_EQ(engine->Friends->Key(), Key);
        ASSERT_TRUE(engine->Messages);
        EXPECT_FALSE(engine->Messages->Closed());
        EXPECT_EQ(engine->Messages->Key(), Key);
        const auto body = TRichMessage::CreateText("Later");
        TDispatchStore later("bob", body.get(), TDispatch::OneRecipient("alice").get());
        engine->Messages->AddMessage(later);
        engine->Friends->Save();
        engine->SaveIdentity();
        auto messages = TMessageMgr::Open(File("messages.idx"), File("messages.dat"), Key, engine->AttachDir);
        EXPECT_EQ(messages->Count(), static_cast<int32_t>(kTexts.size()) + 1);
        EXPECT_NO_THROW(TFriendMgr(File("friends.dat"), Key));
        EXPECT_TRUE(TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), Key));
    }

    TEventQueue events;
    std::unique_ptr<TTempFolder> folder;
    std::unique_ptr<TClientEngine> engine;
    bool armed = false;
    int failAt = -1;
    std::vector<TSeenStep> seen;
};

const std::set<std::string> kDataNames = {"identity.dat", "friends.dat",           "messages.idx",
                                          "messages.dat", "options.ini",           "Backups",
                                          "Attachments",  "Attachments/report.txt"};

TEST_F(PassphraseChangeTest, RefusalsChangeNothing) {
    MakeClient(true);
    const std::string identity = storetest::ReadFile(File("identity.dat"));
    const std::string options = storetest::ReadFile(File("options.ini"));
    const struct {
        std::string Old, New, Verify, Text;
    } cases[] = {
        {"wrong", kNew, kNew, "The old passphrase is incorrect"},
        {"", kNew, kNew, "The old passphrase is incorrect"},
        {kOld, kNew, kNew + " ", "The new passphrase did not verify"},
    };
    for (const auto& c : cases) {
        try {
            engine->ChangePassphrase(c.Old, c.New, c.Verify);
            ADD_FAILURE() << "changed with " << c.Old;
        } catch (const EPassphraseChange& e) {
            EXPECT_EQ(std::string(e.what()), c.Text);
        }
    }
    EXPECT_FALSE(fs::exists(File("Backups")));
    EXPECT_EQ(storetest::ReadFile(File("identity.dat")), identity);
    EXPECT_EQ(storetest::ReadFile(File("options.ini")), options);
    ExpectEngineUnder(kOldKey);
}

TEST_F(PassphraseChangeTest, EveryFileTakesTheNewKeyAndTheOldOnesAreBackedUp) {
    MakeClient(true);
    bool lost = true;
    ASSERT_EQ(Change(-1, &lost), "");
    EXPECT_FALSE(lost);
    EXPECT_TRUE(OpensUnder(kNewKey));
    EXPECT_FALSE(OpensUnder(kOldKey));
    EXPECT_EQ(Names(), kDataNames);
    EXPECT_EQ(storetest::ReadFile(engine->AttachDir + "report.txt"), "attached");
    // The backups are the files as they were.
    for (const char* name : {"identity.dat", "friends.dat", "messages.idx", "messages.dat"})
        EXPECT_TRUE(fs::exists(File("Backups/") + name)) << name;
    EXPECT_TRUE(TWispStreamer::LoadDataFile<TUser>(File("Backups/identity.dat"), kOldKey));
    EXPECT_EQ(TMessageMgr::Open(File("Backups/messages.idx"), File("Backups/messages.dat"), kOldKey)->Count(),
              3);
    // The remembered key is forgotten, in the file and in memory.
    TOptionsMgr stored(File("options.ini"));
    EXPECT_FALSE(stored.Values().SavePassphrase);
    EXPECT_EQ(stored.Values().Passphrase, "");
    EXPECT_FALSE(engine->Options->Values().SavePassphrase);
    ExpectEngineUnder(kNewKey);
}

TEST_F(PassphraseChangeTest, WithoutMessagesNothingIsCopiedForThem) {
    MakeClient(false, false);
    ASSERT_FALSE(fs::exists(File("messages.dat")));
    ASSERT_EQ(Change(-1), "");
    std::set<std::string> backups;
    for (const TSeenStep& step : seen)
        if (step.Kind == "backup") backups.insert(LastPart(step.Path));
    EXPECT_EQ(backups, (std::set<std::string>{"Backups", "identity.dat", "friends.dat"}));
    EXPECT_FALSE(fs::exists(File("Backups/messages.dat")));
    EXPECT_TRUE(TWispStreamer::LoadDataFile<TUser>(File("identity.dat"), kNewKey));
    EXPECT_EQ(TMessageMgr::Open(File("messages.idx"), File("messages.dat"), kNewKey)->Count(), 0);
    EXPECT_EQ(engine->Options->PassphraseKey(), kNewKey);
}

// Each step that changes a file fails once in its own run. Steps before the
// message store has replaced its body leave everything under the old key
// (the remembered key remembered again); steps after it are finished, and
// the change goes through.
TEST_F(PassphraseChangeTest, AFailureAtAnyStepLeavesOneKeyForEveryFile) {
    MakeClient(true);
    ASSERT_EQ(Change(-1), "");
    const std::vector<TSeenStep> steps = seen;
    ASSERT_GT(steps.size(), 15u);
    bool someKept = false, someFinished = false;
    for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
        SCOPED_TRACE("failing step " + std::to_string(k) + ": " + steps[k].Kind + " " + steps[k].Path);
        MakeClient(true);
        const std::string failure = Change(k);
        std::set<std::string> names = Names();
        names.insert("Backups");  // not there when making it failed
        EXPECT_EQ(names, kDataNames);
        const bool old = OpensUnder(kOldKey);
        const bool fresh = OpensUnder(kNewKey);
        ASSERT_NE(old, fresh);
        // Refused exactly when the files stayed under the old key.
        EXPECT_EQ(!failure.empty(), old) << failure;
        if (steps[k].Kind == "backup") {
            const std::string name = LastPart(steps[k].Path);
            const std::string prefix = name == "Backups"        ? "Failed to create backup directory: "
                                       : name == "identity.dat" ? "Failed to copy identity file: "
                                       : name == "friends.dat"  ? "Failed to copy friends file: "
                                       : name == "messages.dat" ? "Failed to copy message file: "
                                                                : "Failed to copy message index file: ";
            EXPECT_EQ(failure.rfind(prefix, 0), 0u) << failure;
        }
        TOptionsMgr stored(File("options.ini"));
        EXPECT_EQ(stored.Values().SavePassphrase, old);
        EXPECT_EQ(stored.Values().Passphrase, old ? kOldKey : "");
        ExpectEngineUnder(old ? kOldKey : kNewKey);
        (old ? someKept : someFinished) = true;
    }
    EXPECT_TRUE(someKept);
    EXPECT_TRUE(someFinished);
}

}  // namespace
