/*
 * Tests the new-account wizard manager: its fixed five-page table, the mapping from a key-size
 * choice to bits, key generation on leaving the KeySize page, and account creation through a
 * request function handed to TNewAccountMgr. The fixture builds a client engine over a temporary
 * folder, and Manager wraps a request function that records each request in asked_ and answers
 * with scripted statuses. Leaving the ID page, or calling CreateAccount, asks the server and then
 * writes identity.dat under the hashed passphrase. Only Install moves the written account into the
 * engine, and Install before that throws EInOutError. One test sends to a real UDP socket that
 * never answers, to check that a stop request ends the wait.
 */
#include "client/NewAccount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "EngineTesting.h"
#include "StoreTesting.h"
#include "TestClient.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/RecordsTesting.h"
#include "messaging/User.h"
#include "platform/Sockets.h"

namespace fs = std::filesystem;

namespace {

using enginetest::NoEvents;
using enginetest::NoPauses;
using enginetest::RecordingProgress;
using storetest::TempFolder;

// The page table is the wizard's contract with its windows: for each page, in order, its kind,
// title, required flag and length limits, and every page starts with empty Text.
TEST(NewAccount, TheFivePages) {
    const auto& pages = TNewAccountMgr::Pages();
    const struct {
        const char* name;
        TWizardPageKind kind;
        const char* title;
        uint8_t flags;
        int32_t minLength, maxLength;
    } expected[] = {
        {"Password", TWizardPageKind::Password, "Passphrase", kPageRequired, 1, 64},
        {"KeySize", TWizardPageKind::Radio, "Message Key Strength", kPageOptional, 0, 0},
        {"VQuestion", TWizardPageKind::String, "Validation Question", kPageOptional, 0, 254},
        {"VAnswer", TWizardPageKind::String, "Validation Answer", kPageOptional, 0, 254},
        {"ID", TWizardPageKind::String, "Login ID", kPageRequired, 3, 64},
    };
    // ASSERT rather than EXPECT, so the loop below never indexes expected past its end when the
    // counts differ.
    ASSERT_EQ(pages.size(), std::size(expected));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].Name, expected[i].name);
        EXPECT_EQ(pages[i].Kind, expected[i].kind) << expected[i].name;
        EXPECT_EQ(pages[i].Title, expected[i].title) << expected[i].name;
        EXPECT_EQ(pages[i].Flags, expected[i].flags) << expected[i].name;
        EXPECT_EQ(pages[i].MinLength, expected[i].minLength) << expected[i].name;
        EXPECT_EQ(pages[i].MaxLength, expected[i].maxLength) << expected[i].name;
        EXPECT_TRUE(pages[i].Text.empty()) << expected[i].name;
    }
    // Only the KeySize page, index 1, offers choices: two lines, with the first one selected by
    // default.
    EXPECT_EQ(pages[1].Choices, (std::vector<std::string>{"Minimal Security/Fast (512 bits)",
                                                          "Standard Security  (768 bits)"}));
    EXPECT_EQ(pages[1].Choice, 0);
    // The descriptions are checked through fragments that keep their exact spacing (a double
    // space, a missing space after a period), so any rewording of those texts shows up here.
    EXPECT_NE(pages[2].Description.find("then you  will"), std::string::npos);
    EXPECT_NE(pages[4].Description.find("privately.This name"), std::string::npos);
    EXPECT_EQ(pages[0].Description.back(), ' ');
}

// Only choice 1 gives 768 bits; 0 and any value outside the two listed lines, such as 2 or -1,
// give 512.
TEST(NewAccount, TheKeySizeOfEachLine) {
    for (const auto& [choice, bits] : {std::pair{0, 512}, {1, 768}, {2, 512}, {-1, 512}})
        EXPECT_EQ(KeyBitsOfChoice(choice), bits) << choice;
}

class NewAccountTest : public ::testing::Test {
protected:
    // dir_ and events_ are declared before engine_, so they are built before it as the initializer
    // needs; reordering those fields would hand the engine an unbuilt folder.
    NewAccountTest() : engine_(TEngineConfig{dir_.Path(), NoPauses()}, events_) { engine_.InitGlobals(); }

    // A manager whose server answers with the statuses given, in turn, and
    // records what it was asked; a status of -1 stands for no answer at all.
    TNewAccountMgr Manager(std::vector<int16_t> statuses) {
        return TNewAccountMgr(engine_,
                              [this, statuses = std::move(statuses)](
                                  const std::string& id, const TKeyPart& key, const std::string& question,
                                  const std::string& answer, std::stop_token) -> int16_t {
                                  asked_.push_back({id, key.AsText(), question, answer});
                                  // Runs during the request, so a test can change the engine while
                                  // the manager waits for its answer.
                                  if (onRequest_) onRequest_();
                                  // asked_ was just appended to, so its size minus one is this
                                  // request's index: the first request reads statuses[0]. at()
                                  // throws when more requests come than statuses were given.
                                  const int16_t status = statuses.at(asked_.size() - 1);
                                  if (status < 0) throw Exception("no reply");
                                  return status;
                              });
    }
    std::unique_ptr<TUser> Written(const std::string& passphrase) const {
        // Reads identity.dat back under HashString(passphrase), the same key the manager writes it
        // with.
        return TWispStreamer::LoadDataFile<TUser>(dir_ / "identity.dat", HashString(passphrase));
    }

    struct Request {
        std::string id, key, question, answer;
    };
    TempFolder dir_;
    NoEvents events_;
    TClientEngine engine_;
    std::vector<Request> asked_;
    std::function<void()> onRequest_;
    RecordingProgress progress_;
};

// Leaving KeySize makes a fresh key pair of the chosen strength and reports two progress texts;
// nothing is written to disk.
TEST_F(NewAccountTest, EachKeySizeLeaveMakesANewKeyOfTheChosenSize) {
    TNewAccountMgr manager(engine_);
    EXPECT_EQ(manager.Account().UserID, "");  // a new, empty record

    for (const auto& [choice, bits] : {std::pair{0, 512}, {1, 768}}) {
        progress_.texts.clear();
        // An empty return means the page may be left; for KeySize the value's second field carries
        // the chosen line.
        EXPECT_EQ(manager.Leave("KeySize", {{}, choice}, {}, progress_), "");
        ASSERT_TRUE(manager.Account().Key);
        EXPECT_EQ(manager.Account().Key->Strength, bits);
        // "About" the size: the primes are chosen by decimal digits, so the product may miss it by a few
        // bits either way.
        EXPECT_NEAR(manager.Account().Key->Public->Modulus.NumBits(), bits, 8);
        EXPECT_EQ(progress_.texts, (std::vector<std::string>{
                                       "Creating your new " + std::to_string(bits) +
                                           " bit message keys. Depending on the key size and your PC speed, "
                                           "this may take a minute or two...",
                                       "Done!"}));
    }
    const std::string second = manager.Account().Key->Public->AsText();
    // KeySizeLeave is the direct form of leaving KeySize; calling it again with 1 (768 bits) must
    // replace the key made before.
    manager.KeySizeLeave(1, progress_);
    EXPECT_NE(manager.Account().Key->Public->AsText(), second);  // going back and on makes a new one
    EXPECT_FALSE(fs::exists(dir_ / "identity.dat"));
}

// The wizard leaves each page on a thread of its own while the interface
// thread goes on with the engine: the account stays the manager's until the
// interface thread installs it.
TEST_F(NewAccountTest, LeavingThePagesOffThreadLeavesTheEngineAloneUntilInstalled) {
    // A known key and ID, so any change the manager makes to the engine before Install can be
    // detected.
    engine_.ReplaceUserKey(rt::ToyKey());
    engine_.Identity->UserID = "before";
    const TUser* const identity = engine_.Identity.get();
    const std::shared_ptr<const TKey> key = engine_.UserKey();
    const auto expectEngineAsBefore = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(engine_.Identity.get(), identity);
        EXPECT_EQ(engine_.Identity->UserID, "before");
        ASSERT_TRUE(engine_.Identity->Key);
        EXPECT_EQ(engine_.Identity->Key->Public->AsText(), rt::ToyKey()->Public->AsText());
        EXPECT_EQ(engine_.UserKey(), key);
    };
    // The first ID request ("taken") gets status 1 and is refused; the second ("me") gets 0 and is
    // accepted.
    TNewAccountMgr manager = Manager({1, 0});
    expectEngineAsBefore("made");
    // The ID page reads the passphrase, question and answer entered on the earlier pages from
    // these saved values.
    const TWizardValues saved = {
        {"Password", {"pass", 0}}, {"KeySize", {"", 0}}, {"VQuestion", {"Pet?", 0}}, {"VAnswer", {"Rex", 0}}};
    const struct {
        const char* page;
        TWizardValue entry;
        bool refused, made;
    } steps[] = {
        {"Password", {"pass", 0}, false, false},  {"KeySize", {"", 0}, false, false},
        {"VQuestion", {"Pet?", 0}, false, false}, {"VAnswer", {"Rex", 0}, false, false},
        {"ID", {"taken", 0}, true, false},        {"ID", {"me", 0}, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.page) + " " + step.entry.Text);
        bool refused = false;
        try {
            // The catch below depends on RunOffThread passing the work's exception back to this
            // thread.
            enginetest::RunOffThread([&] { manager.Leave(step.page, step.entry, saved, progress_); });
        } catch (const EAccountNotMade&) {
            refused = true;
        }
        EXPECT_EQ(refused, step.refused);
        expectEngineAsBefore("left");
        if (!step.made) {
            // Until an account has been accepted and written, Install throws and leaves the engine
            // untouched.
            EXPECT_THROW(manager.Install(), EInOutError);
            expectEngineAsBefore("installed too early");
        }
    }
    // Only the two ID leaves reached the server; the four earlier pages made no request.
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(manager.Account().UserID, "me");

    manager.Install();
    ASSERT_TRUE(engine_.Identity);
    EXPECT_EQ(engine_.Identity->UserID, "me");
    EXPECT_EQ(engine_.Identity->VQuestion, "Pet?");
    EXPECT_EQ(engine_.Identity->VAnswer, "Rex");
    ASSERT_TRUE(engine_.Identity->Key);
    // The installed key is the one sent with the accepted request, on the engine, in UserKey and
    // on disk.
    EXPECT_EQ(engine_.Identity->Key->Public->AsText(), asked_[1].key);
    ASSERT_TRUE(engine_.UserKey());
    EXPECT_EQ(engine_.UserKey()->Public->AsText(), asked_[1].key);
    EXPECT_EQ(engine_.OwnID(), "me");
    EXPECT_EQ(Written("pass")->Key->Public->AsText(), asked_[1].key);
}

TEST_F(NewAccountTest, ATakenIDLeavesNothingWrittenAndAFreeOneThenSucceeds) {
    TNewAccountMgr manager = Manager({1, 0});
    // A preset key, so leaving the ID page needs no key generation first.
    manager.Account().Key = rt::ToyKey();
    const TWizardValues saved = {{"Password", {"pass phrase", 0}},
                                 {"KeySize", {"", 0}},
                                 {"VQuestion", {"Pet?", 0}},
                                 {"VAnswer", {"Rex", 0}}};
    try {
        manager.Leave("ID", {"taken", 0}, saved, progress_);
        FAIL();
    } catch (const EAccountNotMade& e) {
        EXPECT_EQ(e.Status, 1);
        // Status 1 gives the "already taken" text with the requested ID quoted in it.
        EXPECT_STREQ(e.what(), "The user ID 'taken' is already taken. Please select another one.");
    }
    // A refused request writes no identity file.
    EXPECT_FALSE(fs::exists(dir_ / "identity.dat"));

    EXPECT_EQ(manager.Leave("ID", {"free", 0}, saved, progress_), "");
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1].id, "free");
    EXPECT_EQ(asked_[1].key, rt::ToyKey()->Public->AsText());
    EXPECT_EQ(asked_[1].question, "Pet?");
    EXPECT_EQ(asked_[1].answer, "Rex");
    EXPECT_EQ(progress_.texts.back(), "Creating your account...");

    auto user = Written("pass phrase");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->UserID, "free");
    EXPECT_EQ(user->VQuestion, "Pet?");
    EXPECT_EQ(user->VAnswer, "Rex");
    ASSERT_TRUE(user->Key);
    EXPECT_EQ(user->Key->Public->AsText(), asked_[1].key);
    EXPECT_EQ(manager.Account().UserID, "free");
    // The identity file is readable and writable by its owner only.
    EXPECT_EQ(storetest::PermissionsOf(dir_ / "identity.dat"), 0600u);
}

// A request that throws (status -1 here) becomes status 22 with the connection text; status 1
// gives the "taken" text; any other status gives "Error" and its number, e.g. 300 gives "Error
// 300".
TEST_F(NewAccountTest, RefusalsAndSilenceShowTheErrorTexts) {
    const struct {
        int16_t status;
        const char* text;
    } cases[] = {
        {-1, "I seem to be unable to connect to the server right now. Try again later."},
        {1, "The user ID 'someone' is already taken. Please select another one."},
        {300, "Error 300"},
    };
    for (const auto& c : cases) {
        TNewAccountMgr manager = Manager({c.status});
        manager.Account().Key = rt::ToyKey();
        // Each manager indexes its statuses by asked_.size() - 1, and asked_ is shared across
        // managers, so it must be emptied before each new manager is asked.
        asked_.clear();
        try {
            manager.CreateAccount("someone", "pass", "", "", progress_);
            ADD_FAILURE() << c.status;
        } catch (const EAccountNotMade& e) {
            EXPECT_EQ(e.Status, c.status < 0 ? 22 : c.status);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_FALSE(fs::exists(dir_ / "identity.dat")) << c.status;
        // A failed request leaves the account's UserID empty.
        EXPECT_EQ(manager.Account().UserID, "") << c.status;
    }
}

// A stop asked while the server is asked for the account ends the wait at once
// (on the test's clock only the test ends it), as silence would: nothing is
// written.
TEST(NewAccountStop, AStopEndsTheWaitForTheServerAndNothingIsWritten) {
    // The test clock moves only when Advance is called, so no timeout in the manager can end the
    // wait by itself.
    plat::ManualClock clock;
    TClientTimings timings = clienttest::ManualTimings(clock);
    timings.AccountRouterPause = {};
    TempFolder dir;
    NoEvents events;
    TClientEngine engine(TEngineConfig{dir.Path(), timings}, events);
    engine.InitGlobals();
    engine.ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(clienttest::TestKey(0)->Public.get());
    // A UDP socket on a free loopback port that receives but never replies; the options below
    // point the server address at it.
    plat::TUDPSocket silent;
    silent.Bind(0, "127.0.0.1");
    engine.Options->Update([&](TOptions& o) {
        o.Network.ServerAddress = "127.0.0.1";
        o.Network.ServerPort = std::to_string(silent.LocalPort());
    });
    TNewAccountMgr manager(engine);
    manager.Account().Key = rt::ToyKey();
    RecordingProgress progress;
    std::stop_source stop;
    auto creating = std::async(std::launch::async, [&] {
        manager.CreateAccount("carol", "pass", "", "", progress, stop.get_token());
    });
    std::vector<uint8_t> datagram(65536);
    // The stop is requested only after the request datagram has arrived, so it lands while the
    // manager is waiting for an answer.
    ASSERT_TRUE(silent.ReceiveFrom(datagram, 10000));
    stop.request_stop();
    // Measured before the clock is moved, so a ready result shows that the stop alone ended the
    // wait.
    const bool atOnce = creating.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // If the wait did not end, the clock is pushed an hour at a time, up to 1000 times, so the
    // task finishes and get() does not hang; the test still fails through atOnce.
    for (int i = 0; i < 1000 && creating.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        clock.Advance(std::chrono::hours(1));
    EXPECT_TRUE(atOnce);
    try {
        creating.get();
        ADD_FAILURE() << "made";
    } catch (const EAccountNotMade& e) {
        // A stop is reported with status 22, as silence is.
        EXPECT_EQ(e.Status, 22);
    }
    EXPECT_FALSE(fs::exists(dir / "identity.dat"));
    EXPECT_THROW(manager.Install(), EInOutError);
}

TEST_F(NewAccountTest, TheAccountKeepsTheKeyThatWasRegisteredWhateverTheEngineHolds) {
    TNewAccountMgr manager = Manager({0});
    manager.KeySizeLeave(0, progress_);
    const std::string sent = manager.Account().Key->Public->AsText();
    // The engine's key is replaced while the request is under way; the account must keep the key
    // it sent.
    onRequest_ = [&] { engine_.ReplaceUserKey(rt::ToyKey()); };
    manager.CreateAccount("me", "pass", "", "", progress_);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].key, sent);
    EXPECT_EQ(Written("pass")->Key->Public->AsText(), sent);
    EXPECT_EQ(manager.Account().Key->Public->AsText(), sent);
    manager.Install();
    EXPECT_EQ(engine_.Identity->Key->Public->AsText(), sent);
    EXPECT_EQ(engine_.UserKey()->Public->AsText(), sent);
}

TEST_F(NewAccountTest, AFailedWriteAfterAcceptanceIsRetriedWithoutAskingAgain) {
    TNewAccountMgr manager = Manager({0, 1});
    manager.Account().Key = rt::ToyKey();
    // A folder at identity.dat makes the write fail after the server has already accepted the
    // account.
    fs::create_directory(dir_ / "identity.dat");  // cannot be replaced by a file
    EXPECT_ANY_THROW(manager.CreateAccount("me", "pass", "q", "a", progress_));
    EXPECT_EQ(asked_.size(), 1u);
    // Nothing on disk: nothing for the engine either.
    EXPECT_THROW(manager.Install(), EInOutError);
    EXPECT_FALSE(engine_.Identity);
    fs::remove(dir_ / "identity.dat");

    // With the same ID, passphrase, question and answer, the manager writes again without a second
    // request; a second request would have received status 1 and been refused.
    manager.CreateAccount("me", "pass", "q", "a", progress_);
    EXPECT_EQ(asked_.size(), 1u);  // the server has the account already
    EXPECT_EQ(Written("pass")->UserID, "me");

    // Another request is a new question for the server.
    EXPECT_THROW(manager.CreateAccount("me", "pass", "another question", "a", progress_), EAccountNotMade);
    EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(NewAccountTest, NoRequestWithoutAKeyPair) {
    TNewAccountMgr manager = Manager({0});
    // Without a key pair in the account, CreateAccount throws before calling the request function.
    EXPECT_THROW(manager.CreateAccount("me", "pass", "", "", progress_), EInOutError);
    EXPECT_TRUE(asked_.empty());
}

}  // namespace
