// The engine's start-up and shutdown on its program folder: the folders, the
// one-engine-per-folder rule, the server key and the user's data files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "EngineTesting.h"
#include "StoreTesting.h"
#include "client/ClientGlobals.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "messaging/RecordsTesting.h"
#include "messaging/User.h"
#include "platform/FileLock.h"

namespace fs = std::filesystem;

namespace {

using enginetest::NoEvents;
using storetest::ReadFile;
using storetest::TempFolder;
using storetest::WriteFile;

// Every regular file below the folder with its content.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

class StartupTest : public ::testing::Test {
protected:
    // The program folder lies one level below the test's folder, not made yet.
    std::string AppDir() const { return root_ / "app/"; }
    std::unique_ptr<TClientEngine> NewEngine(TClientTimings timings = {}) {
        return std::make_unique<TClientEngine>(TEngineConfig{AppDir(), timings}, events_);
    }
    static void SetKey(TClientEngine& engine, const std::string& passphrase) {
        engine.Options->Update([&](TOptions& o) { o.Passphrase = HashString(passphrase); });
    }

    // An account's files as a previous run left them, under the passphrase.
    void WriteUserData(const std::string& passphrase) {
        const std::string key = HashString(passphrase);
        fs::create_directories(AppDir());
        TUser user;
        user.UserID = "me";
        user.Key = rt::ToyKey();
        TWispStreamer::SaveDataFile(AppDir() + "identity.dat", &user, key);
        TFriendMgr friends(AppDir() + "friends.dat", key);
        friends.AddFriend(TFriend::CreateWith("ann", nullptr, "Annie", "Ann Other", "", ""));
        friends.Save();
        auto messages = TMessageMgr::Open(AppDir() + "messages.idx", AppDir() + "messages.dat", key);
        TDispatchStore letter;
        letter.Text = "kept letter";
        messages->AddMessage(letter);
    }

    TempFolder root_;
    NoEvents events_;
};

TEST_F(StartupTest, InitGlobalsMakesTheFoldersAndEmptiesTemp) {
    fs::create_directories(AppDir() + "Temp/kept-folder");
    WriteFile(AppDir() + "Temp/deciphered.tmp", "plain text");
    WriteFile(AppDir() + "Temp/kept-folder/inner", "x");
    fs::create_directories(AppDir() + "Attachments");
    WriteFile(AppDir() + "Attachments/a.bin", "attachment");
    auto engine = NewEngine();
    // Options written after the engine was made count: start-up reads them.
    WriteFile(AppDir() + "options.ini", "[Network]\nServer Port=4321\n");
    engine->InitGlobals();

    EXPECT_TRUE(engine->Started());
    for (const std::string& folder : {engine->TransmitDir, engine->AttachDir, engine->TempDir})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(engine->TransmitDir));
    EXPECT_FALSE(fs::exists(AppDir() + "Temp/deciphered.tmp"));
    EXPECT_TRUE(fs::exists(AppDir() + "Temp/kept-folder/inner"));  // only files go
    EXPECT_EQ(ReadFile(AppDir() + "Attachments/a.bin"), "attachment");
    EXPECT_EQ(engine->Options->NetworkSnapshot().ServerPort, "4321");
    EXPECT_THROW(engine->InitGlobals(), EInOutError);  // once per run
}

TEST_F(StartupTest, AFolderThatCannotBeMadeFailsStartUpAndFreesTheProgramFolder) {
    fs::create_directories(AppDir());
    WriteFile(AppDir() + "Transmit", "a file in the way");
    auto engine = NewEngine();
    try {
        engine->InitGlobals();
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create the folder \"" + engine->TransmitDir + "\""),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(engine->Started());
    EXPECT_TRUE(plat::TFileLock::TryAcquire(AppDir() + "instance.lock"));
    EXPECT_EQ(ReadFile(AppDir() + "Transmit"), "a file in the way");
}

TEST_F(StartupTest, ASecondEngineOnTheSameFolderIsRefusedAndTouchesNothing) {
    auto first = NewEngine();
    first->InitGlobals();
    WriteFile(first->TempDir + "in-use.tmp", "the first engine's");
    WriteFile(first->TransmitDir + "offer.arc", "an offered archive");

    auto second = NewEngine();
    try {
        second->InitGlobals();
        FAIL();
    } catch (const EProgramFolderInUse& e) {
        EXPECT_NE(std::string(e.what()).find(AppDir()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second->Started());
    second->Shutdown(false);
    second.reset();
    EXPECT_EQ(ReadFile(first->TempDir + "in-use.tmp"), "the first engine's");
    EXPECT_EQ(ReadFile(first->TransmitDir + "offer.arc"), "an offered archive");

    // Another folder is another matter.
    TClientEngine elsewhere(TEngineConfig{root_ / "other/", {}}, events_);
    EXPECT_NO_THROW(elsewhere.InitGlobals());

    first->Shutdown(false);
    auto third = NewEngine();
    EXPECT_NO_THROW(third->InitGlobals());
}

// A restarted program waits for the old one to let go of the folder.
TEST_F(StartupTest, StartUpWaitsForTheFolderWithinItsBound) {
    auto old = NewEngine();
    old->InitGlobals();
    TClientTimings timings;
    timings.InstanceLockWait = std::chrono::seconds(30);
    timings.InstanceLockPoll = std::chrono::milliseconds(5);
    auto restarted = NewEngine(timings);
    std::thread ending([&] {
        plat::Sleep(50);
        old->Shutdown(false);
    });
    EXPECT_NO_THROW(restarted->InitGlobals());
    ending.join();
    EXPECT_TRUE(restarted->Started());
}

TEST_F(StartupTest, TheServerKeyMustBeAPublicKey) {
    auto engine = NewEngine();
    engine->InitGlobals();
    EXPECT_ANY_THROW(engine->LoadServerInfo());  // missing
    EXPECT_FALSE(engine->ServerInfo);

    auto write = [&](const TObject* obj) {
        const auto image = SavedFileImage<TWispStreamer>(obj);
        WriteBufferToFile(AppDir() + "server.dat", image);
    };
    TUser user;
    write(&user);
    EXPECT_ANY_THROW(engine->LoadServerInfo());
    EXPECT_FALSE(engine->ServerInfo);

    WriteFile(AppDir() + "server.dat", "not a saved file at all");
    try {
        engine->LoadServerInfo();
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Not a saved file");
    }

    const auto key = rt::ToyKey();
    write(key->Public.get());
    engine->LoadServerInfo();
    ASSERT_TRUE(engine->ServerInfo);
    EXPECT_EQ(engine->ServerInfo->AsText(), key->Public->AsText());
}

TEST_F(StartupTest, AWrongPassphraseLoadsNothingWritesNothingAndTheNextTryWorks) {
    WriteUserData("right");
    auto engine = NewEngine();
    engine->InitGlobals();
    const auto before = Snapshot(AppDir());

    SetKey(*engine, "wrong");
    try {
        engine->LoadUserData();
        FAIL();
    } catch (const ENotADataFile& e) {
        EXPECT_STREQ(e.what(), "Not a data file");
    }
    EXPECT_FALSE(engine->Identity);
    EXPECT_FALSE(engine->Friends);
    EXPECT_FALSE(engine->Messages);
    EXPECT_FALSE(engine->UserKey());
    EXPECT_EQ(Snapshot(AppDir()), before);

    SetKey(*engine, "right");
    engine->LoadUserData();
    ASSERT_TRUE(engine->Identity && engine->Friends && engine->Messages);
    EXPECT_EQ(engine->Identity->UserID, "me");
    ASSERT_TRUE(engine->UserKey());
    EXPECT_EQ(engine->UserKey()->Public->AsText(), rt::ToyKey()->Public->AsText());
    EXPECT_EQ(engine->Friends->Count(), 1);
    ASSERT_EQ(engine->Messages->Entries().size(), 1u);
    EXPECT_EQ(engine->Messages->LoadMessage(*engine->Messages->Entries()[0])->Text, "kept letter");
}

TEST_F(StartupTest, StoresWithoutAnIdentityAreAnErrorNotACrash) {
    WriteUserData("right");
    fs::remove(AppDir() + "identity.dat");
    auto engine = NewEngine();
    engine->InitGlobals();
    EXPECT_FALSE(engine->IdentityExists());
    SetKey(*engine, "right");
    EXPECT_THROW(engine->LoadUserData(), EIdentityMissing);
    EXPECT_FALSE(engine->Friends);
    EXPECT_FALSE(engine->Messages);

    // An identity record without its key pair is as good as none.
    TUser keyless;
    keyless.UserID = "me";
    TWispStreamer::SaveDataFile(AppDir() + "identity.dat", &keyless, HashString("right"));
    EXPECT_TRUE(engine->IdentityExists());
    EXPECT_THROW(engine->LoadUserData(), EIdentityMissing);
    EXPECT_FALSE(engine->Identity);
}

TEST_F(StartupTest, ShutdownEmptiesTempAndTransmitAndLetsGoOfTheFolder) {
    WriteUserData("right");
    auto engine = NewEngine();
    engine->InitGlobals();
    SetKey(*engine, "right");
    engine->LoadUserData();
    WriteFile(engine->TempDir + "open.doc", "plain");
    WriteFile(engine->TransmitDir + "offer.arc", "archive");
    WriteFile(engine->AttachDir + "kept.bin", "stored attachment");

    engine->Shutdown(false);
    EXPECT_FALSE(engine->Started());
    EXPECT_TRUE(fs::is_empty(engine->TempDir));
    EXPECT_TRUE(fs::is_empty(engine->TransmitDir));
    EXPECT_EQ(ReadFile(engine->AttachDir + "kept.bin"), "stored attachment");
    EXPECT_FALSE(engine->Identity || engine->Friends || engine->Messages || engine->UserKey());
    EXPECT_TRUE(plat::TFileLock::TryAcquire(AppDir() + "instance.lock"));
    EXPECT_NO_THROW(engine->Shutdown(false));  // again: nothing left to do

    // An engine dropped without a shutdown cleans up the same way.
    auto dropped = NewEngine();
    dropped->InitGlobals();
    WriteFile(dropped->TempDir + "open.doc", "plain");
    dropped.reset();
    EXPECT_TRUE(fs::is_empty(AppDir() + "Temp/"));
}

}  // namespace
