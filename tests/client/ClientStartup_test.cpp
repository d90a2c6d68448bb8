// The engine's start-up and shutdown on its program folder: the folders, the
// one-engine-per-folder rule, the server key and the user's data files.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "EngineTesting.h"
#include "StoreTesting.h"
#include "TestClient.h"
#include "TransferTesting.h"
#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "client/NetworkWizard.h"
#include "client/NewAccount.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "messaging/RecordsTesting.h"
#include "messaging/User.h"
#include "platform/FileLock.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

using enginetest::NoEvents;
using storetest::ReadFile;
using storetest::Snapshot;
using storetest::TempFolder;
using storetest::WriteFile;

// The fixture gives each test a fresh folder and a sink for events. Every engine that NewEngine
// makes shares the one program folder, so a test can play a restart, or a second program on the
// same folder, by making a second engine.
class StartupTest : public ::testing::Test {
protected:
    // The program folder lies one level below the test's folder, not made yet.
    std::string AppDir() const { return root_ / "app/"; }
    // The engine only stores its folder and timings here. Nothing is made on disk or locked until
    // InitGlobals. The events_ member outlives every engine, because tests hold their engines in
    // locals.
    std::unique_ptr<TClientEngine> NewEngine(TClientTimings timings = {}) {
        return std::make_unique<TClientEngine>(TEngineConfig{AppDir(), timings}, events_);
    }
    // Puts the hash of the passphrase into the options, as the passphrase dialog would.
    // LoadUserData then opens the data files with it.
    static void SetKey(TClientEngine& engine, const std::string& passphrase) {
        engine.Options->Update([&](TOptions& o) { o.Passphrase = HashString(passphrase); });
    }

    // An account's files as a previous run left them, under the passphrase.
    void WriteUserData(const std::string& passphrase) {
        // This is the same hash that SetKey stores, so SetKey with the same text opens these
        // files, and any other text does not.
        const std::string key = HashString(passphrase);
        // The program folder does not exist yet, and each writer below needs it.
        fs::create_directories(AppDir());
        TUser user;
        user.UserID = "me";
        // A later test compares the loaded key with a fresh ToyKey(), so each call must give the
        // same key pair.
        user.Key = rt::ToyKey();
        TWispStreamer::SaveDataFile(AppDir() + "identity.dat", &user, key);
        // One friend is saved, so a load can be checked by its count of 1.
        TFriendMgr friends(AppDir() + "friends.dat", key);
        friends.AddFriend(TFriend::CreateWith("ann", nullptr, "Annie", "Ann Other", "", ""));
        friends.Save();
        // One letter is added to the store, and a right load must give its text back.
        auto messages = TMessageMgr::Open(AppDir() + "messages.idx", AppDir() + "messages.dat", key);
        TDispatchStore letter;
        letter.Text = "kept letter";
        messages->AddMessage(letter);
    }

    // The test's own folder. AppDir and any file outside the program folder lie under it.
    TempFolder root_;
    NoEvents events_;
};

// Start-up makes the four folders and empties Transmit and the files of Temp. It keeps
// attachments, fetched archives and subfolders of Temp, and narrows Fetched to its owner.
TEST_F(StartupTest, InitGlobalsMakesTheFoldersAndEmptiesTemp) {
    fs::create_directories(AppDir() + "Temp/kept-folder");
    WriteFile(AppDir() + "Temp/deciphered.tmp", "plain text");
    WriteFile(AppDir() + "Temp/kept-folder/inner", "x");
    fs::create_directories(AppDir() + "Attachments");
    WriteFile(AppDir() + "Attachments/a.bin", "attachment");
    fs::create_directories(AppDir() + "Transmit");
    WriteFile(AppDir() + "Transmit/old-offer.arc", "an offer of the last run");
    // Made by hand, open to all.
    fs::create_directories(AppDir() + "Fetched");
    // Fetched is opened to everyone, so the check below shows that start-up narrows its
    // permissions again.
    fs::permissions(AppDir() + "Fetched", fs::perms::all);
    WriteFile(AppDir() + "Fetched/7.abc.arc", "an archive fetched for a letter not stored yet");
    // The engine is made before options.ini exists. So a port of 4321 read back later can only
    // have come from InitGlobals.
    auto engine = NewEngine();
    // Options written after the engine was made count: start-up reads them.
    WriteFile(AppDir() + "options.ini", "[Network]\nServer Port=4321\n");
    engine->InitGlobals();

    EXPECT_TRUE(engine->Started());
    for (const std::string& folder :
         {engine->TransmitDir, engine->AttachDir, engine->TempDir, engine->FetchedDir})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // The last run's offer was removed, so no archive is offered twice.
    EXPECT_TRUE(fs::is_empty(engine->TransmitDir));
    // The user's own, and kept.
    EXPECT_EQ(fs::status(engine->FetchedDir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(ReadFile(AppDir() + "Fetched/7.abc.arc"), "an archive fetched for a letter not stored yet");
    EXPECT_FALSE(fs::exists(AppDir() + "Temp/deciphered.tmp"));
    // Only the plain file at the top of Temp went. A folder whose name is not that of a deciphered
    // copy stays, with its contents.
    EXPECT_TRUE(fs::exists(AppDir() + "Temp/kept-folder/inner"));  // only files go
    EXPECT_EQ(ReadFile(AppDir() + "Attachments/a.bin"), "attachment");
    EXPECT_EQ(engine->Options->NetworkSnapshot().ServerPort, "4321");
    // The offer server has a listening address within ten seconds of start-up.
    EXPECT_FALSE(engine->XMit->AwaitAddress(std::chrono::seconds(10)).Empty());  // serving offers
    // A second InitGlobals on a started engine throws EInOutError instead of starting again.
    EXPECT_THROW(engine->InitGlobals(), EInOutError);  // once per run
    engine->Shutdown(false);
    // After shutdown the offer server no longer has an address.
    EXPECT_TRUE(engine->XMit->Address().Empty());
}

// What a killed run leaves: the hidden temporary of a rewrite cut short (a
// whole enciphered copy of a data file), deciphered attachments in their
// folders under Temp, and the partial file of a fetch. Start-up and the end
// remove them, and nothing else: neither another program's temporaries, nor
// the user's files, nor a whole archive fetched for a letter not stored yet.
TEST_F(StartupTest, LeftoversOfAKilledRunGoAtStartAndAtTheEnd) {
    // The temporary a rewrite of File leaves when the process dies mid-write,
    // under the very name the writer gave it.
    auto leftoverOf = [](const std::string& file) {
        // The leftover's name is found by comparing the folder before and during the rewrite, so
        // the test uses the writer's own naming.
        const fs::path folder = fs::path(file).parent_path();
        fs::create_directories(folder);
        std::set<fs::path> before;
        for (const auto& e : fs::directory_iterator(folder))
            before.insert(e.path());
        fs::path temp;
        {
            // The rewrite is left without being committed, as if the process died while writing.
            plat::TAtomicFile rewrite(file, 0600);
            rewrite.Write("a whole enciphered copy", 23);
            // While the rewrite is open, the one new entry in the folder is its temporary.
            for (const auto& e : fs::directory_iterator(folder))
                if (!before.count(e.path())) temp = e.path();
        }
        // Writing the temporary again after the scope puts it back under that name, whatever the
        // writer did with it on destruction.
        WriteFile(temp.string(), "a whole enciphered copy");
        return temp.string();
    };
    // A plain file, its folders made.
    auto plant = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, "plain");
        return path;
    };
    // This file lies under root_, beside the program folder and not in it. Only a link can lead
    // cleanup to it.
    const std::string outside = root_ / "outside.txt";
    // plant makes the case and returns the path to check. gone says whether start-up or shutdown
    // must remove that path.
    struct Case {
        const char* name;
        std::function<std::string()> plant;  // the path to look at afterwards
        bool gone;
    };
    const std::string app = AppDir();
    // Each case returns the path to check. For "deciphered copy" that path is the folder
    // Temp/open1x2Y3z, not the file in it, so the whole folder must go. For the link case it is
    // the target outside, which must survive even though the folder holding the link goes.
    const Case cases[] = {
        {"identity", [&] { return leftoverOf(app + "identity.dat"); }, true},
        {"friends", [&] { return leftoverOf(app + "friends.dat"); }, true},
        {"index", [&] { return leftoverOf(app + "messages.idx"); }, true},
        {"options", [&] { return leftoverOf(app + "options.ini"); }, true},
        {"new copy", [&] { return leftoverOf(app + "friends.dat.new"); }, true},
        {"new index", [&] { return leftoverOf(app + "messages.idx.new"); }, true},
        {"backup", [&] { return leftoverOf(app + "Backups/messages.dat"); }, true},
        {"attachment copy", [&] { return leftoverOf(app + "Attachments/att0a1b2.dat"); }, true},
        {"deciphered copy",
         [&] { return fs::path(plant(app + "Temp/open1x2Y3z/report.pdf")).parent_path().string(); }, true},
        {"a fetched archive cut short", [&] { return plant(app + "Fetched/7.abc.arc.a1B2c3.tmp"); }, true},
        {"a fetched archive waiting for its letter", [&] { return plant(app + "Fetched/8.abc.arc"); }, false},
        {"another program's temporary", [&] { return leftoverOf(app + "notes.txt"); }, false},
        {"a user's hidden file", [&] { return plant(app + ".identity.dat.mine"); }, false},
        {"a user's file in Backups", [&] { return leftoverOf(app + "Backups/notes.txt"); }, false},
        {"a folder of Temp not of a copy", [&] { return plant(app + "Temp/opened-later/x"); }, false},
        {"a file a copy's folder links to",
         [&] {
             plant(outside);
             fs::create_directories(app + "Temp/openAbCdEf");
             fs::create_symlink(outside, app + "Temp/openAbCdEf/link");
             return outside;
         },
         false},
    };
    // Each round plants the same leftovers, once before InitGlobals and once between InitGlobals
    // and Shutdown.
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at start" : "at the end");
        auto engine = NewEngine();
        // Cleanup at the end needs a started engine. Only the second round starts the engine
        // before planting.
        if (!atStart) engine->InitGlobals();
        std::vector<std::string> planted;
        for (const Case& c : cases)
            planted.push_back(c.plant());
        if (atStart)
            engine->InitGlobals();
        else
            engine->Shutdown(false);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(fs::exists(fs::symlink_status(planted[i])), !cases[i].gone) << cases[i].name;
        // Dropping the engine frees the folder's lock. Without it, the next round's InitGlobals
        // would be refused as a second engine on the folder.
        engine.reset();
        // Whatever survived is removed, so the second round plants into the same state as the
        // first. remove_all also takes folders.
        for (const std::string& path : planted)
            fs::remove_all(path);
    }
}

// A plain file named Transmit keeps the folder from being made.
TEST_F(StartupTest, AFolderThatCannotBeMadeFailsStartUpAndFreesTheProgramFolder) {
    fs::create_directories(AppDir());
    WriteFile(AppDir() + "Transmit", "a file in the way");
    auto engine = NewEngine();
    try {
        engine->InitGlobals();
        FAIL();
    } catch (const EOSError& e) {
        // The message names the very folder that could not be made.
        EXPECT_NE(std::string(e.what()).find("Cannot create the folder \"" + engine->TransmitDir + "\""),
                  std::string::npos)
            << e.what();
    }
    // A failed start leaves the engine not started.
    EXPECT_FALSE(engine->Started());
    // The lock could be taken again, so the failed start released instance.lock.
    EXPECT_TRUE(plat::TFileLock::TryAcquire(AppDir() + "instance.lock"));
    // The file in the way is left as it was. Start-up does not remove it to make room.
    EXPECT_EQ(ReadFile(AppDir() + "Transmit"), "a file in the way");
}

// A second engine on a started folder throws EProgramFolderInUse. Neither its start nor its
// shutdown touches the first engine's Temp or Transmit.
TEST_F(StartupTest, ASecondEngineOnTheSameFolderIsRefusedAndTouchesNothing) {
    auto first = NewEngine();
    first->InitGlobals();
    // The first engine's files lie in the two folders that start-up and shutdown empty, so any
    // cleanup by the second engine would show here.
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
    // The refused engine is shut down and dropped before the checks, so any cleanup it did would
    // already have happened.
    second->Shutdown(false);
    second.reset();
    EXPECT_EQ(ReadFile(first->TempDir + "in-use.tmp"), "the first engine's");
    EXPECT_EQ(ReadFile(first->TransmitDir + "offer.arc"), "an offered archive");

    // Another folder is another matter.
    TClientEngine elsewhere(TEngineConfig{root_ / "other/", {}}, events_);
    EXPECT_NO_THROW(elsewhere.InitGlobals());

    // Once the first engine has shut down, a new engine on the same folder starts.
    first->Shutdown(false);
    auto third = NewEngine();
    EXPECT_NO_THROW(third->InitGlobals());
}

// A restarted program waits for the old one to let go of the folder.
TEST_F(StartupTest, StartUpWaitsForTheFolderWithinItsBound) {
    auto old = NewEngine();
    old->InitGlobals();
    TClientTimings timings;
    // Thirty seconds is far longer than the old engine takes to let go, so the test needs no close
    // timing.
    timings.InstanceLockWait = std::chrono::seconds(30);
    timings.InstanceLockPoll = std::chrono::milliseconds(5);
    auto restarted = NewEngine(timings);
    // The old engine is shut down from another thread after a short sleep. By then the restarted
    // engine is already waiting in InitGlobals.
    std::thread ending([&] {
        plat::Sleep(50);
        old->Shutdown(false);
    });
    EXPECT_NO_THROW(restarted->InitGlobals());
    // The thread is joined before the checks, so the old engine's shutdown has finished.
    ending.join();
    EXPECT_TRUE(restarted->Started());
}

// Only a saved public key is taken as the server's key. A missing file, another saved type, a
// saved nil and a file that is no saved file at all each throw and leave ServerInfo empty.
TEST_F(StartupTest, TheServerKeyMustBeAPublicKey) {
    auto engine = NewEngine();
    engine->InitGlobals();
    // No server.dat has been written yet.
    EXPECT_ANY_THROW(engine->LoadServerInfo());  // missing
    EXPECT_FALSE(engine->ServerInfo);

    // Writes the object as a saved file in the TWispStreamer format, under the name LoadServerInfo
    // reads.
    auto write = [&](const TObject* obj) {
        const auto image = SavedFileImage<TWispStreamer>(obj);
        WriteBufferToFile(AppDir() + "server.dat", image);
    };
    TUser user;
    // A saved user record is a well-formed saved file of the wrong type.
    write(&user);
    EXPECT_ANY_THROW(engine->LoadServerInfo());
    EXPECT_FALSE(engine->ServerInfo);
    // A saved file of nil is no key either.
    write(nullptr);
    EXPECT_ANY_THROW(engine->LoadServerInfo());
    EXPECT_FALSE(engine->ServerInfo);

    WriteFile(AppDir() + "server.dat", "not a saved file at all");
    try {
        engine->LoadServerInfo();
        FAIL();
    } catch (const EStreamError& e) {
        // Text that is no saved file is told apart from a saved file of the wrong type, by its own
        // exception and message.
        EXPECT_STREQ(e.what(), "Not a saved file");
    }

    const auto key = rt::ToyKey();
    // Only the public half of the key pair is written, as a server's key file would hold it.
    write(key->Public.get());
    engine->LoadServerInfo();
    ASSERT_TRUE(engine->ServerInfo);
    EXPECT_EQ(engine->ServerInfo->AsText(), key->Public->AsText());
}

// A wrong passphrase throws EWrongPassphrase naming identity.dat. It loads none of the three
// stores, leaves the folder as it was, and does not stop the same engine from loading with the
// right one.
TEST_F(StartupTest, AWrongPassphraseLoadsNothingWritesNothingAndTheNextTryWorks) {
    WriteUserData("right");
    auto engine = NewEngine();
    engine->InitGlobals();
    // The snapshot is taken after start-up, so the comparison sees only what LoadUserData did.
    const auto before = Snapshot(AppDir());

    SetKey(*engine, "wrong");
    try {
        engine->LoadUserData();
        FAIL();
    } catch (const EWrongPassphrase& e) {
        EXPECT_STREQ(e.what(), ("The passphrase does not open \"" + AppDir() + "identity.dat\"").c_str());
    }
    // Nothing is loaded by halves. The identity, the two stores and the user key all stay empty.
    EXPECT_FALSE(engine->Identity);
    EXPECT_FALSE(engine->Friends);
    EXPECT_FALSE(engine->Messages);
    EXPECT_FALSE(engine->UserKey());
    EXPECT_EQ(Snapshot(AppDir()), before);

    // The same engine, with only the key changed, now loads everything that WriteUserData saved.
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

// Only the identity judges the passphrase, and only when it is long enough to
// hold a cipher block: a file that the right one cannot read is named as
// damaged where it is, with the cause and where a copy is to be had, and
// nothing is written. The wrong passphrase stays a wrong passphrase.
TEST_F(StartupTest, ADamagedDataFileIsNamedAndNotTakenForAWrongPassphrase) {
    // A size of zero or more is the length to cut to, and a negative one is taken off the end. For
    // example, on a file of 100 bytes cutTo(-1) leaves 99 bytes and cutTo(40) leaves 40.
    const auto cutTo = [](int64_t size) {
        return [size](const std::string& file) {
            fs::resize_file(file, size < 0 ? fs::file_size(file) + size : size);
        };
    };
    // The marker's block left whole, every byte behind it changed.
    const auto garbledBody = [](const std::string& file) {
        // The first kCipherBlock bytes are kept and every later byte is XORed with a nonzero
        // constant, so the file keeps its length and start but its body no longer deciphers.
        std::string bytes = ReadFile(file);
        for (size_t i = kCipherBlock; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        WriteFile(file, bytes);
    };
    const auto garbled = [](const std::string& file) {
        // Every byte is replaced and the length is kept, so even the first block no longer
        // deciphers under any passphrase.
        WriteFile(file, std::string(fs::file_size(file), 'x'));
    };
    const std::string behindTheMarker = "\" is damaged: it is cut short or garbled (";
    const std::string tooShort = "\" is damaged: it holds ";
    const std::string mixedUp = "\" could not be read: it is damaged, or it was written under another";
    // Tells what a wrong passphrase hears of a damaged identity. Wrong means the identity still
    // judged the passphrase. Damaged means it was too short to judge and is reported as damaged.
    enum TUnderAWrongOne { Wrong, Damaged };  // what a wrong passphrase hears of a damaged identity
    const struct {
        const char* Damage;
        std::function<void(const std::string&)> Do;
        std::string Cause;  // in the text, after the file's name
        TUnderAWrongOne IdentityUnderAWrongOne;
        // The garbled-whole row is skipped for the identity. With its first block gone, the
        // identity cannot tell damage from a wrong passphrase.
        bool AnyFile = true;  // else not the identity: it judges the passphrase
    } damages[] = {
        {"emptied", cutTo(0), tooShort + "0 bytes, too few for a data file.\r\n", Damaged},
        {"below the marker", cutTo(3), tooShort + "3 bytes, too few for a data file.\r\n", Damaged},
        {"within the first block", cutTo(10), "\" is damaged: it is cut short to 10 bytes.\r\n", Damaged},
        {"after the first block", cutTo(16), behindTheMarker, Wrong},
        {"at 40 bytes", cutTo(40), behindTheMarker, Wrong},
        {"at 64 bytes", cutTo(64), behindTheMarker, Wrong},
        {"one byte short", cutTo(-1), behindTheMarker, Wrong},
        {"garbled behind the marker", garbledBody, behindTheMarker, Wrong},
        {"garbled whole", garbled, mixedUp, Wrong, false},
    };
    // The running row number, not the index within a file, picks whether a copy is kept. The
    // identity uses rows 1 to 8 (one damage skipped), friends.dat rows 9 to 17 and messages.idx
    // rows 18 to 26. So "emptied" has no copy for the first two files and has one for the index.
    int row = 0;
    for (const char* file : {"identity.dat", "friends.dat", "messages.idx"}) {
        for (const auto& damage : damages) {
            if (!damage.AnyFile && std::string(file) == "identity.dat") continue;
            const bool backup = ++row % 2 == 0;  // a passphrase change left a copy in Backups
            SCOPED_TRACE(std::string(file) + " " + damage.Damage + (backup ? ", a copy in Backups" : ""));
            // Each case starts from a fresh folder, so no earlier damage or copy carries over.
            fs::remove_all(AppDir());
            WriteUserData("right");
            // Each file must be longer than the largest fixed cut, 64 bytes, so that every row
            // really shortens it.
            ASSERT_GT(fs::file_size(AppDir() + file), 64u);
            if (backup) {
                fs::create_directories(AppDir() + "Backups");
                // The copy is made before the damage, as the copy of a passphrase change would
                // hold the intact file.
                fs::copy_file(AppDir() + file, AppDir() + "Backups/" + file);
            }
            damage.Do(AppDir() + file);
            auto engine = NewEngine();
            engine->InitGlobals();
            const auto before = Snapshot(AppDir());
            const std::string backups = AppDir() + "Backups/";
            // The advice at the end of the message depends on whether Backups holds a copy of the
            // file.
            const std::string remedy =
                backup
                    ? "\r\nThe copy made before the last passphrase change is in \"" + backups +
                          "\". To go back to the files as they were then, put the copies from there in place "
                          "of those in \"" +
                          AppDir() +
                          "\" and start with the passphrase of that time; what came after the change is "
                          "lost then."
                    : "\r\nThere is no copy of it in \"" + backups +
                          "\": put back a copy of the file that you kept, then start again.";
            // The text must begin with the quoted path of the damaged file and its cause, and end
            // with the advice. A load that succeeds, or throws anything else, fails the case.
            const auto expectDamaged = [&](const std::string& passphrase) {
                SetKey(*engine, passphrase);
                try {
                    engine->LoadUserData();
                    ADD_FAILURE() << "loaded";
                } catch (const EUserDataUnreadable& e) {
                    EXPECT_THAT(e.what(), ::testing::StartsWith("\"" + AppDir() + file + damage.Cause))
                        << e.what();
                    EXPECT_THAT(e.what(), ::testing::EndsWith(remedy));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            };
            // With an intact identity, a wrong passphrase is judged first and reported as wrong,
            // whichever other file is damaged. Only an identity too short to judge reports damage
            // under the wrong passphrase.
            if (std::string(file) == "identity.dat" && damage.IdentityUnderAWrongOne == Damaged)
                expectDamaged("wrong");
            else
                EXPECT_THROW(
                    {
                        SetKey(*engine, "wrong");
                        engine->LoadUserData();
                    },
                    EWrongPassphrase);
            // Under the right passphrase every damaged file, the identity included, is named as
            // damaged.
            expectDamaged("right");
            EXPECT_FALSE(engine->Identity || engine->Friends || engine->Messages);
            EXPECT_EQ(Snapshot(AppDir()), before);
        }
    }
}

// The stores without identity.dat, and an identity record without a key pair, both throw
// EIdentityMissing and load neither store.
TEST_F(StartupTest, StoresWithoutAnIdentityAreAnErrorNotACrash) {
    WriteUserData("right");
    // Only the identity is removed. The friends and message files stay, so the check is that they
    // are not loaded on their own.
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
    // IdentityExists looks at the file only. The keyless record counts as present here, yet the
    // load still refuses it.
    EXPECT_TRUE(engine->IdentityExists());
    EXPECT_THROW(engine->LoadUserData(), EIdentityMissing);
    EXPECT_FALSE(engine->Identity);
}

// Shutdown empties Temp and Transmit, keeps stored attachments, drops the loaded user data and
// frees the folder's lock. A second call does nothing, and dropping an engine without a shutdown
// cleans Temp too.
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
    // The loaded identity, both stores and the user key are all released by the shutdown.
    EXPECT_FALSE(engine->Identity || engine->Friends || engine->Messages || engine->UserKey());
    EXPECT_TRUE(plat::TFileLock::TryAcquire(AppDir() + "instance.lock"));
    EXPECT_NO_THROW(engine->Shutdown(false));  // again: nothing left to do

    // An engine dropped without a shutdown cleans up the same way.
    auto dropped = NewEngine();
    dropped->InitGlobals();
    WriteFile(dropped->TempDir + "open.doc", "plain");
    // The engine's destruction alone must empty Temp, as a shutdown would.
    dropped.reset();
    // The path is spelled out because the dropped engine is gone and its TempDir cannot be read.
    EXPECT_TRUE(fs::is_empty(AppDir() + "Temp/"));
}

}  // namespace

// ---- With the loopback server: the whole road, and every way start-up can fail.

namespace {

using clienttest::TTestClient;
using enginetest::ThreadCount;
using enginetest::ThreadCountSettlingAt;
using namespace std::chrono_literals;

// A page answered by its choice index, with no text.
TWizardValue Choose(int32_t choice) {
    return {{}, choice};
}
// A page answered by text, with the choice left at 0.
TWizardValue Type(const std::string& text) {
    return {text, 0};
}

// The framework's Next over the pages of a wizard: each page's entry (the
// preset when none is given) goes to Leave and is then saved.
template <class Wizard>
TWizardValues Walk(Wizard& wizard, const std::vector<TWizardPageData>& pages,
                   const std::map<std::string, TWizardValue>& entries) {
    // The values start as the pages' presets. So a page with no given entry is answered with its
    // preset, and Leave sees the earlier pages' answers in saved.
    TWizardValues saved = PresetValues(pages);
    enginetest::RecordingProgress progress;
    for (size_t i = 0; i < pages.size();) {
        const auto it = entries.find(pages[i].Name);
        // A page without a given entry takes its value from saved, which is its preset unless
        // Leave changed it on an earlier page.
        const TWizardValue entry = it == entries.end() ? saved[pages[i].Name] : it->second;
        // Leave runs before the entry is saved, so it sees this page's new value only through
        // entry.
        const std::string next = wizard.Leave(pages[i].Name, entry, saved, progress);
        saved[pages[i].Name] = entry;
        // An empty answer goes to the following page, and a name jumps to the page of that name. A
        // name that no page has gives pages.size(), which ends the walk.
        i = next.empty() ? i + 1
                         : static_cast<size_t>(std::find_if(pages.begin(), pages.end(),
                                                            [&](auto& p) { return p.Name == next; }) -
                                               pages.begin());
    }
    return saved;
}

// Each test gets a loopback server, started in the constructor, and a folder named "startup".
// Engines made by NewEngine post their events to events_, where the tests wait for them.
class StartupRoadTest : public ::testing::Test {
protected:
    StartupRoadTest() : server_(clienttest::FastServerConfig()), folder_("startup") { server_.Start(); }

    // Fast timings, with both pauses set to zero so that progress and the account's router add no
    // waits.
    static TClientTimings Timings() {
        TClientTimings t = clienttest::FastTimings();
        t.ProgressPause = {};
        t.AccountRouterPause = {};
        return t;
    }
    std::unique_ptr<TClientEngine> NewEngine() {
        return std::make_unique<TClientEngine>(TEngineConfig{folder_.Text(), Timings()}, events_);
    }
    static void SetKey(TClientEngine& engine, const std::string& passphrase) {
        engine.Options->Update([&](TOptions& o) { o.Passphrase = HashString(passphrase); });
    }
    // Points the engine's options at the loopback server, as the network set-up would.
    void UseServer(TClientEngine& engine, uint16_t port) {
        engine.Options->Update([&](TOptions& o) {
            o.Network.ServerAddress = "127.0.0.1";
            o.Network.ServerPort = std::to_string(port);
        });
        engine.Options->Save();
    }
    // An account made on the folder through the engine: "carol", passphrase "pass".
    void MakeAccount() {
        // Without server.dat in the folder, LoadServerInfo would throw.
        server_.WriteServerDat(folder_.Text());
        auto engine = NewEngine();
        engine->InitGlobals();
        engine->LoadServerInfo();
        UseServer(*engine, server_.Port());
        TNewAccountMgr account(*engine);
        // A fixed test key, so the account is made with a key known in advance.
        account.Account().Key = clienttest::CopyOfKey(*clienttest::TestKey(4));
        enginetest::RecordingProgress progress;
        account.CreateAccount("carol", "pass", "", "", progress);
        // The engine is shut down before the test makes its own, so the folder's lock is free.
        engine->Shutdown(false);
    }

    TLoopbackServer server_;
    clienttest::TTempFolder folder_;
    TEventQueue events_;
};

// The whole first run: network set-up, a refused and then an accepted account, login, a friend and
// a letter. The second run then refuses a wrong passphrase and finds both again.
TEST_F(StartupRoadTest, AFreshFolderSetsUpLogsInAndFindsItsFriendsAndLettersNextTime) {
    TTestClient bob("bob", server_, 2, Timings());
    bob.Connect();
    ASSERT_EQ(bob.CreateAccount(), 0);
    ASSERT_TRUE(bob.LogIn());
    // An account named "taken" is made first, so the wizard's first ID is refused by the server.
    TTestClient taken("taken", server_, 3, Timings());
    taken.Connect();
    ASSERT_EQ(taken.CreateAccount(), 0);
    server_.WriteServerDat(folder_.Text());

    auto engine = NewEngine();
    engine->InitGlobals();
    engine->LoadServerInfo();
    // A fresh folder has no identity, which is what sends the program to the account wizard.
    ASSERT_FALSE(engine->IdentityExists());

    // The network set-up, both checks made for real against the loopback server.
    const TNetworkWizard network(engine->Options->NetworkSnapshot(), false, Timings());
    const TWizardValues settings = Walk(network, network.Pages(),
                                        {{"ServerName", Type("127.0.0.1")},
                                         {"NameResolution", Choose(0)},
                                         {"Port", Type(std::to_string(server_.Port()))},
                                         {"ListenPort", Choose(0)},
                                         {"ProxyType", Choose(pcNone)},
                                         {"TestConnection", Choose(0)}});
    EXPECT_FALSE(network.Finish(settings, *engine->Options));
    // A fresh manager on options.ini reads the address back, so Finish wrote it to the file and
    // not just to memory.
    EXPECT_EQ(TOptionsMgr(folder_.Text() + "options.ini").NetworkSnapshot().ServerAddress, "127.0.0.1");

    // The account: a taken ID first, then a free one.
    TNewAccountMgr account(*engine);
    const auto& pages = TNewAccountMgr::Pages();
    TWizardValues values = PresetValues(pages);
    values["Password"].Text = "pass phrase";
    values["VQuestion"].Text = "First pet?";
    values["VAnswer"].Text = "Rex";
    enginetest::RecordingProgress progress;
    // The key size page is left first with choice 0, before the ID page.
    account.Leave("KeySize", Choose(0), values, progress);
    try {
        account.Leave("ID", Type("taken"), values, progress);
        FAIL();
    } catch (const EAccountNotMade& e) {
        // Status 1 is the server's answer for an ID already in use. The message quotes the refused
        // ID.
        EXPECT_EQ(e.Status, 1);
        EXPECT_STREQ(e.what(), "The user ID 'taken' is already taken. Please select another one.");
    }
    // A refused ID writes no identity, so the user can try again.
    EXPECT_FALSE(engine->IdentityExists());
    // An empty answer means the wizard goes on to its next page, and the identity is now on disk.
    EXPECT_EQ(account.Leave("ID", Type("newbie"), values, progress), "");
    EXPECT_TRUE(engine->IdentityExists());
    // The wizard finished.
    account.Install();
    // The key the server stored for "newbie" is the public half of the engine's user key.
    EXPECT_EQ(server_.State().KeyTextOf("newbie"), engine->UserKey()->Public->AsText());

    // The passphrase dialog, then the session.
    SetKey(*engine, "pass phrase");
    engine->LoadUserData();
    engine->StartRouter();
    engine->LoginUser();
    ASSERT_TRUE(events_.WaitFor<ev::LoggedIn>());
    ASSERT_TRUE(events_.WaitFor<ev::FriendStates>());

    // A friend and a letter, kept as the main window keeps them.
    engine->Router->RequestFriendship("bob", "Hello, it's the new one");
    ASSERT_TRUE(bob.WaitRequest(rtFriendshipRequest, "newbie"));
    bob.Router().ReplyFriendship("newbie", frAccept);
    auto accepted = events_.WaitFor<ev::LetterArrived>([](const ev::LetterArrived& e) {
        auto* r = dynamic_cast<const TRequest*>(e.Dispatch.get());
        return r && r->RequestType == rtFriendshipAccepted && r->Sender == "bob";
    });
    ASSERT_TRUE(accepted);
    // The acceptance carries Bob's public key as text in Data1, and the friend is saved with it.
    const auto bobsKey = TKeyPart::FromText(static_cast<TRequest&>(*accepted->Dispatch).Data1);
    engine->Friends->AddFriend(TFriend::CreateWith("bob", bobsKey.get(), "Bobby", "", "", ""));
    engine->Friends->Save();
    // MessageStored is called once the letter is kept, as the main window does after storing.
    engine->MessageStored(*accepted->MessageID);
    ASSERT_TRUE(bob.WaitRequest(rtFriendshipAccepted, "newbie"));
    bob.SendText("newbie", "Welcome aboard");
    auto letter = events_.WaitFor<ev::LetterArrived>(
        [](const ev::LetterArrived& e) { return dynamic_cast<const TLetter*>(e.Dispatch.get()) != nullptr; });
    ASSERT_TRUE(letter);
    engine->Messages->AddMessage(*TDispatchStore::CreateCopy(static_cast<TLetter&>(*letter->Dispatch)));
    engine->MessageStored(*letter->MessageID);

    // A shutdown that logs out. The server must see Logout from "newbie" within five seconds.
    engine->Shutdown(true);
    EXPECT_TRUE(server_.State().WaitFor(
        [](const std::vector<TServerEvent>& seen) {
            return std::any_of(seen.begin(), seen.end(), [](const TServerEvent& e) {
                return e.Code == cmd::Logout && e.User == "newbie";
            });
        },
        5s));
    engine.reset();
    // Events from the first run are dropped, so the second run's waits cannot be met by old
    // events.
    events_.Clear();

    // The next start: the passphrase wrong, then right.
    engine = NewEngine();
    engine->InitGlobals();
    engine->LoadServerInfo();
    ASSERT_TRUE(engine->IdentityExists());
    SetKey(*engine, "wrong phrase");
    // The wrong phrase is refused with ENotADataFile, and none of the three is loaded.
    EXPECT_THROW(engine->LoadUserData(), ENotADataFile);
    EXPECT_FALSE(engine->Friends || engine->Messages || engine->Identity);
    SetKey(*engine, "pass phrase");
    engine->LoadUserData();
    EXPECT_EQ(engine->Identity->UserID, "newbie");
    EXPECT_EQ(engine->Identity->VQuestion, "First pet?");
    ASSERT_TRUE(engine->Friends->FindFriend("bob"));
    ASSERT_EQ(engine->Messages->Entries().size(), 1u);
    EXPECT_EQ(engine->Messages->LoadMessage(*engine->Messages->Entries()[0])->Text, "Welcome aboard");
    engine->StartRouter();
    engine->LoginUser();
    ASSERT_TRUE(events_.WaitFor<ev::LoggedIn>());
    // The friend states list the one saved friend, Bob.
    auto states = events_.WaitFor<ev::FriendStates>();
    ASSERT_TRUE(states && states->States);
    ASSERT_EQ(states->States->Count(), 1);
    EXPECT_EQ(static_cast<TFriendState*>(states->States->GetFirst())->ID, "bob");
    engine->Shutdown(true);
}

// A socket that takes datagrams and never answers plays a server that cannot be reached. The
// account's first call then fails with status 22 only after CallTimeout, and the account's threads
// go with it.
TEST_F(StartupRoadTest, AnUnreachableServerIsErrorTwentyTwoAfterTheCallTimeOut) {
    plat::TUDPSocket silent;  // takes every datagram, answers none
    // Port 0 lets the system pick a free port, which LocalPort gives back.
    silent.Bind(0, "127.0.0.1");
    server_.WriteServerDat(folder_.Text());
    // A call time-out well within the re-sends' span, so the time-out is what ends the call.
    TClientTimings timings = Timings();
    timings.Messaging.CallTimeout = 500ms;
    auto engine = std::make_unique<TClientEngine>(TEngineConfig{folder_.Text(), timings}, events_);
    engine->InitGlobals();
    engine->LoadServerInfo();
    UseServer(*engine, silent.LocalPort());
    TNewAccountMgr account(*engine);
    account.Account().Key = clienttest::CopyOfKey(*clienttest::TestKey(4));
    // The baseline is counted after start-up, so only threads the account adds are measured
    // against it.
    const size_t baseline = ThreadCount();  // the engine's own threads run
    enginetest::RecordingProgress progress;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The ID page is left with only the password given. That is enough to start the call to
        // the server.
        account.Leave("ID", Type("lonely"), {{"Password", Type("pass")}}, progress);
        FAIL();
    } catch (const EAccountNotMade& e) {
        EXPECT_EQ(e.Status, 22);
        EXPECT_STREQ(e.what(), "I seem to be unable to connect to the server right now. Try again later.");
    }
    // The failure came no sooner than the call time-out, so it was the time-out that ended the
    // call.
    EXPECT_GE(std::chrono::steady_clock::now() - start, timings.Messaging.CallTimeout);
    EXPECT_FALSE(engine->IdentityExists());
    // The account's router is gone with its threads (a thread of the engine's
    // that was still ending at the baseline may be gone too).
    EXPECT_LE(ThreadCountSettlingAt(baseline), baseline);
}

// The connection comes up on its own thread, where the server's name is
// looked up: start-up and the login do not wait for it, and one that cannot
// come up is error 22 for the user.
TEST_F(StartupRoadTest, StartingAndLoggingInDoNotWaitForTheConnection) {
    MakeAccount();
    auto engine = NewEngine();
    engine->InitGlobals();
    engine->LoadServerInfo();
    SetKey(*engine, "pass");
    engine->LoadUserData();
    // A proxy that takes the connection and says nothing until released.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    TIdTCPServer silent;
    silent.OnExecute = [&](TIdTCPConnection&) {
        reached.set_value();
        released.wait();
    };
    silent.Start();
    // The router is pointed through SOCKS 5 at the silent proxy, so its connection hangs there.
    engine->Options->Update([&](TOptions& o) {
        o.Network.UseSocks = true;
        o.Network.SocksLevel = 5;
        o.Network.SocksServer = "127.0.0.1";
        o.Network.SocksPort = std::to_string(silent.Port());
    });
    engine->StartRouter();
    engine->LoginUser();
    // Start-up and the login returned before the proxy was even reached. The test waits up to ten
    // seconds for the router's connection to arrive.
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(engine->Router);
    EXPECT_TRUE(engine->Router->UseSocks);
    // While the proxy is silent, the router is not active and has neither an error nor a posted
    // message.
    EXPECT_FALSE(engine->Router->Active());
    EXPECT_EQ(engine->Router->ActivationError(), "");
    EXPECT_EQ(events_.Count<ev::ErrorPosted>(), 0u);

    // Releasing the proxy lets its handler return. The test then expects error 22's text to be
    // posted within ten seconds.
    release.set_value();
    auto error = events_.WaitFor<ev::ErrorPosted>({}, 10s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text, "I seem to be unable to connect to the server right now. Try again later.");
    // The login that waited for the connection went with it.
    EXPECT_EQ(events_.Count<ev::LoginFailed>(), 0u);
    engine->Shutdown(false);
    EXPECT_FALSE(engine->Router);
    // The server is stopped after the release, so its handler is no longer blocked.
    silent.Stop();
}

// A "Client Listen Port" that is taken, or that an older options file names
// as a service, costs the attachment offers only: the start goes on, the user
// is told which port, and an offer says the same.
TEST_F(StartupRoadTest, AListenPortThatCannotBeHadCostsOnlyTheOffers) {
    MakeAccount();
    // A server that already holds a port gives a listen port that cannot be bound.
    TIdTCPServer taken;
    taken.Start();
    // One row names a bound port and one a service name. Each expects its reason in the posted
    // text.
    const struct {
        std::string Port, Why;
    } rows[] = {
        {std::to_string(taken.Port()), "Address already in use"},
        {"ftp", "it is no port number"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Port);
        {
            // The options are written in their own scope, so this manager is gone before the
            // engine reads the file.
            TOptionsMgr options(folder_.Text() + "options.ini");
            options.Update([&](TOptions& o) { o.Network.ClientListenPort = row.Port; });
            options.Save();
        }
        events_.Clear();
        auto engine = NewEngine();
        // Start-up does not throw. The error arrives as a posted event within one second.
        ASSERT_NO_THROW(engine->InitGlobals());
        auto error = events_.WaitFor<ev::ErrorPosted>({}, 1s);
        ASSERT_TRUE(error);
        EXPECT_THAT(error->Text, ::testing::HasSubstr("\"Client Listen Port\" \"" + row.Port + "\""));
        EXPECT_THAT(error->Text, ::testing::HasSubstr(row.Why));
        // The offer server keeps the same text, so a later offer reports the same cause.
        EXPECT_EQ(engine->XMit->NotServing(), error->Text);
        EXPECT_TRUE(engine->XMit->Address().Empty());
        // The rest of the start is as ever.
        engine->LoadServerInfo();
        SetKey(*engine, "pass");
        engine->LoadUserData();
        engine->StartRouter();
        engine->LoginUser();
        EXPECT_TRUE(events_.WaitFor<ev::LoggedIn>());
        engine->Shutdown(true);
    }
}

// Whichever step fails, what start-up started is stopped: by Shutdown, or by
// the engine going away without one.
TEST_F(StartupRoadTest, AStartUpFailingAtAnyStepStopsEveryThreadItStarted) {
    // For each step that can fail, and with or without a shutdown, the thread count returns to its
    // baseline and the folder's lock is free again.
    MakeAccount();
    // Counted after MakeAccount's engine has shut down, so no engine's threads are included.
    const size_t baseline = ThreadCount();
    // Runs start-up up to the named step and makes that step fail by throwing an exception. A
    // logic_error means the failure never showed, and the test treats it as broken.
    auto startUpTo = [&](TClientEngine& engine, const std::string& step) {
        engine.InitGlobals();
        // The server key is moved away, so LoadServerInfo fails.
        if (step == "server key")
            std::filesystem::rename(folder_.Text() + "server.dat", folder_.Text() + "x");
        try {
            engine.LoadServerInfo();
        } catch (...) {
            // On failure server.dat is put back before rethrowing, so the rounds that follow still
            // have it.
            std::filesystem::rename(folder_.Text() + "x", folder_.Text() + "server.dat");
            throw;
        }
        SetKey(engine, step == "passphrase" ? "wrong" : "pass");
        engine.LoadUserData();
        if (step == "router")
            engine.Options->Update([&](TOptions& o) {
                o.Network.UseSocks = true;
                o.Network.SocksLevel = 5;
                o.Network.SocksServer = "127.0.0.1";
                // The router is pointed at a proxy on a port from FreePort. The test expects that
                // connection to fail and an error to be posted.
                o.Network.SocksPort = std::to_string(transfertest::FreePort());
            });
        engine.StartRouter();
        if (step == "router") {
            if (events_.WaitFor<ev::ErrorPosted>()) throw Exception("no connection");
            throw std::logic_error("no word of the connection that failed");
        }
        // A key pair the server does not know: the login is refused.
        if (step == "login") engine.ReplaceUserKey(clienttest::CopyOfKey(*clienttest::TestKey(5)));
        engine.LoginUser();
        if (step == "login") {
            if (events_.WaitFor<ev::LoginFailed>()) throw Exception("login refused");
            throw std::logic_error("no answer to the login");
        }
        if (!events_.WaitFor<ev::LoggedIn>()) throw std::logic_error("no answer to the login");
        // The ping thread is started only on the full road, the one case expected to add threads.
        engine.StartPingThread();
    };
    for (const char* step : {"server key", "passphrase", "router", "login", "online"}) {
        // Each step is tried twice. Once Shutdown cleans up, and once only the engine's
        // destruction does.
        for (const bool shutdown : {true, false}) {
            events_.Clear();
            auto engine = NewEngine();
            try {
                startUpTo(*engine, step);
                EXPECT_STREQ(step, "online");
                EXPECT_GT(ThreadCount(), baseline);
            } catch (const std::logic_error& e) {
                FAIL() << step << ": " << e.what();
            } catch (const std::exception&) {
                EXPECT_STRNE(step, "online");
            }
            if (shutdown) {
                engine->Shutdown(false);
                // Shutdown alone must stop every thread, before the engine goes away.
                EXPECT_EQ(ThreadCountSettlingAt(baseline), baseline) << step << " after the shutdown";
            }
            engine.reset();
            EXPECT_EQ(ThreadCountSettlingAt(baseline), baseline)
                << step << (shutdown ? " with" : " without") << " a shutdown";
            // The lock on instance.lock is free after every round, so the next engine can start.
            EXPECT_TRUE(plat::TFileLock::TryAcquire(folder_.Text() + "instance.lock")) << step;
        }
    }
}

// Shutdown sends Logout only when asked to after an accepted login. After shutdown the server sees
// nothing more from the engine.
TEST_F(StartupRoadTest, ShutdownLogsOutOnlyAfterAnAcceptedLoginAndSendsNothingAfterwards) {
    MakeAccount();
    for (const bool loggedIn : {false, true}) {
        auto engine = NewEngine();
        engine->InitGlobals();
        engine->LoadServerInfo();
        SetKey(*engine, "pass");
        engine->LoadUserData();
        engine->StartRouter();
        engine->LoginUser();
        ASSERT_TRUE(events_.WaitFor<ev::LoggedIn>());
        // What the login sets going is through, so anything later came after the shutdown.
        ASSERT_TRUE(server_.State().WaitFor(
            [](const std::vector<TServerEvent>& seen) {
                auto asked = [&](TCommandCode code) {
                    return std::count_if(seen.begin(), seen.end(), [&](auto& e) { return e.Code == code; });
                };
                return asked(cmd::GetFriends) == asked(cmd::Login) &&
                       asked(cmd::GetMOTDs) == asked(cmd::Login);
            },
            5s));
        // The first round shuts down without logging out, and the second logs out.
        engine->Shutdown(loggedIn);
        const auto logouts = [&] {
            const auto seen = server_.State().Events();
            // All Logouts the server has seen are counted across both rounds. The first round adds
            // none, so the second round's total is 1.
            return std::count_if(seen.begin(), seen.end(), [](auto& e) { return e.Code == cmd::Logout; });
        };
        if (loggedIn) {
            EXPECT_TRUE(server_.State().WaitUntil([&] { return logouts() == 1; }, 5s));
        }
        // For 200 ms after the shutdown, and after any Logout, the server must see no further
        // event.
        const auto before = server_.State().Events().size();
        EXPECT_FALSE(
            server_.State().WaitUntil([&] { return server_.State().Events().size() > before; }, 200ms));
        EXPECT_EQ(logouts(), loggedIn ? 1 : 0);
    }
}

}  // namespace
