// The passphrase change over real files: the refusals, the backups, and a
// failure at each step that changes a file, after which every data file opens
// under one key only (the old one when the change was refused, the new one
// when it went through) and nothing is left beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "EngineTesting.h"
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

    // Counts the steps while armed, records them, and fails the one numbered
    // FailAt; with Snapshots, first copies the folder as a crash just before
    // the step would leave it.
    void Step(const std::string& Kind, const std::string& Path) {
        if (!armed) return;
        if (snapshotting) snapshots.push_back(CopyOf(folder->Path));
        seen.push_back({Kind, Path});
        if (static_cast<int>(seen.size()) - 1 == failAt) throw EInOutError("injected failure");
    }
    static std::unique_ptr<TTempFolder> CopyOf(const fs::path& From) {
        auto copy = std::make_unique<TTempFolder>("passphrase_crash");
        fs::copy(From, copy->Path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return copy;
    }
    TPassphraseHook Hook() {
        return [this](TPassphraseStep step, const std::string& path) {
            static const char* const kinds[] = {"backup", "backup", "options", "write", "replace"};
            Step(kinds[static_cast<int>(step)], path);
        };
    }

    // Runs the change with the hooks armed, its long work on a thread of its
    // own as the windows run it; the failure text, or empty. The work may
    // read the engine's objects but leaves them for this thread to change.
    std::string Change(int FailAt, bool* Lost = nullptr) {
        failAt = FailAt;
        seen.clear();
        armed = true;
        int works = 0;
        const TRunLong offThread = [&](const std::function<void()>& Work) {
            ++works;
            const TMessageMgr* store = engine->Messages.get();
            const std::string key = engine->Options->PassphraseKey();
            std::exception_ptr raised;
            try {
                enginetest::RunOffThread(Work);
            } catch (...) {
                raised = std::current_exception();
            }
            EXPECT_EQ(engine->Messages.get(), store) << "the work replaced the message store";
            EXPECT_EQ(engine->Options->PassphraseKey(), key) << "the work changed the options";
            if (raised) std::rethrow_exception(raised);
        };
        std::string failure;
        try {
            const bool lost = engine->ChangePassphrase(kOld, kNew, kNew, {}, Hook(), offThread);
            if (Lost) *Lost = lost;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        armed = false;
        EXPECT_GT(works, 0);
        return failure;
    }

    // Whether every data file in Dir (the client's folder when empty) opens
    // under Key with its content whole.
    bool OpensUnder(const std::string& Key, std::string Dir = {}) const {
        if (Dir.empty()) Dir = folder->Text();
        try {
            auto identity = TWispStreamer::LoadDataFile<TUser>(Dir + "identity.dat", Key);
            if (!identity || identity->UserID != "alice" || !identity->Key) return false;
            TFriendMgr friends(Dir + "friends.dat", Key);
            const TFriend* bob = friends.FindFriend("bob");
            if (friends.Count() != 1 || !bob || bob->DisplayName != "Bobby") return false;
            auto messages =
                TMessageMgr::Open(Dir + "messages.idx", Dir + "messages.dat", Key, Dir + "Attachments/");
            std::vector<std::string> texts;
            for (const TDispatchIdx* entry : messages->Entries())
                texts.push_back(messages->LoadMessage(*entry)->Text);
            return texts == kTexts;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Everything in the program folder (the client's when empty) and its
    // attachment folder, by name.
    std::set<std::string> Names(std::string Dir = {}) const {
        if (Dir.empty()) Dir = folder->Text();
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir))
            names.insert(entry.path().filename().string());
        for (const auto& entry : fs::directory_iterator(Dir + "Attachments"))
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
    bool snapshotting = false;
    std::vector<std::unique_ptr<TTempFolder>> snapshots;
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

// A crash at each step of a change, then a start with either passphrase on
// what it left. The message store's new body is the point of no return:
// before it the old passphrase opens everything, from it on the new one
// does, finishing the change; either start leaves every file under the key
// it opened with and nothing beside them. A passphrase that cannot open
// what an interrupted change left says which one can, and changes nothing.
TEST_F(PassphraseChangeTest, AStartAfterACrashAtAnyStepFindsEveryFileUnderOneKey) {
    MakeClient(true);
    snapshotting = true;
    ASSERT_EQ(Change(-1), "");
    snapshotting = false;
    snapshots.push_back(CopyOf(folder->Path));  // after the last step
    const int last = static_cast<int>(snapshots.size()) - 1;
    ASSERT_EQ(last, static_cast<int>(seen.size()));
    int bodyRenamed = -1, identityWritten = -1;
    for (int k = 0; k < last; ++k) {
        if (seen[k].Kind == "store" && LastPart(seen[k].Path) == "messages.dat" && bodyRenamed < 0)
            bodyRenamed = k;
        if (seen[k].Kind == "write" && LastPart(seen[k].Path) == "identity.dat.new") identityWritten = k;
    }
    ASSERT_GT(bodyRenamed, identityWritten);
    ASSERT_GE(identityWritten, 0);

    enum TOutcome { Loaded, WrongKey, Interrupted };
    // Starts on Dir under Key; a start that loads must find everything under Key.
    auto start = [&](const std::string& Dir, const std::string& Key, std::string& Text) {
        TEventQueue startEvents;
        TClientEngine started(TEngineConfig{Dir, FastTimings()}, startEvents);
        started.Options->Update([&](TOptions& o) { o.Passphrase = Key; });
        try {
            started.LoadUserData();
        } catch (const EPassphraseChangeInterrupted& e) {
            Text = e.what();
            EXPECT_FALSE(started.Identity || started.Friends || started.Messages);
            return Interrupted;
        } catch (const ENotADataFile& e) {
            Text = e.what();
            return WrongKey;
        }
        EXPECT_EQ(started.Identity->UserID, "alice");
        EXPECT_EQ(started.Friends->Key(), Key);
        EXPECT_EQ(started.Messages->Key(), Key);
        EXPECT_EQ(started.Messages->Count(), static_cast<int32_t>(kTexts.size()));
        return Loaded;
    };
    auto expectOnlyUnder = [&](const std::string& Dir, const std::string& Key) {
        EXPECT_TRUE(OpensUnder(Key, Dir));
        EXPECT_FALSE(OpensUnder(Key == kOldKey ? kNewKey : kOldKey, Dir));
        std::set<std::string> names = Names(Dir);
        names.insert("Backups");  // not there before it was made
        EXPECT_EQ(names, kDataNames);
    };
    const struct {
        const char* Name;
        std::string Key, OtherKey;
    } passphrases[] = {{"old", kOldKey, kNewKey}, {"new", kNewKey, kOldKey}};
    for (int k = 0; k <= last; ++k) {
        for (const auto& p : passphrases) {
            SCOPED_TRACE("crash before step " + std::to_string(k) +
                         (k < last ? ": " + seen[k].Kind + " " + seen[k].Path : ": none") + ", then the " +
                         p.Name + " passphrase");
            const auto dir = CopyOf(snapshots[k]->Path);
            const auto before = storetest::Snapshot(dir->Text());
            std::string text;
            const TOutcome outcome = start(dir->Text(), p.Key, text);
            const bool old = p.Key == kOldKey;
            const bool loads = old ? k <= bodyRenamed : k >= bodyRenamed;
            ASSERT_EQ(outcome == Loaded, loads) << text;
            if (loads) {
                expectOnlyUnder(dir->Text(), p.Key);
                continue;
            }
            // A refused start writes nothing.
            EXPECT_EQ(storetest::Snapshot(dir->Text()), before);
            // Told which passphrase finishes what the crash left, unless the
            // files never were, or no longer are, anything of this key's.
            const bool told = old ? k < last : k > identityWritten;
            EXPECT_EQ(outcome, told ? Interrupted : WrongKey) << text;
            if (told) {
                EXPECT_NE(
                    text.find(old ? "Start with the new passphrase" : "Start with the previous passphrase"),
                    std::string::npos)
                    << text;
            }
            // Nothing was lost: the other passphrase opens everything.
            std::string again;
            EXPECT_EQ(start(dir->Text(), p.OtherKey, again), Loaded) << again;
            expectOnlyUnder(dir->Text(), p.OtherKey);
        }
    }
}

}  // namespace
