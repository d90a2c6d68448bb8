#include "client/MessageMgr.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

using storetest::ReadFile;
using storetest::TempFolder;
using storetest::WriteFile;

// A stored letter whose index text is Text; attachments are named by path only.
std::unique_ptr<TDispatchStore> Letter(const std::string& Text,
                                       const std::vector<std::string>& Attachments = {}) {
    const auto body = TRichMessage::CreateText(Text);
    auto store = std::make_unique<TDispatchStore>("sender", body.get(), TDispatch::OneRecipient("me").get());
    for (const std::string& path : Attachments)
        store->Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path, 0, "")));
    return store;
}

std::multiset<std::string> TextsOf(const TMessageMgr& store) {
    std::multiset<std::string> texts;
    for (const TDispatchIdx* entry : store.Entries())
        texts.insert(entry->Text);
    return texts;
}

int64_t SizeOf(const std::string& name) {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

class MessageMgrTest : public ::testing::Test {
protected:
    std::string Index() const { return dir_ / "messages.idx"; }
    std::string Data() const { return dir_ / "messages.dat"; }
    std::string Attach() const { return dir_ / "Attachments/"; }

    std::unique_ptr<TMessageMgr> Open(const std::string& key, TStoreHook hook = {}) const {
        return TMessageMgr::Open(Index(), Data(), key, Attach(), std::move(hook));
    }

    const std::string key_ = HashString("old passphrase");
    const std::string newKey_ = HashString("new passphrase");
    TempFolder dir_;
};

TEST_F(MessageMgrTest, AnEmptyIndexIsTheListAsItStreams) {
    auto store = Open(key_);
    EXPECT_EQ(store->Count(), 0);
    EXPECT_EQ(store->UnreadCount(), 0);
    store->Save();
    std::string image = ReadFile(Index());
    DecryptBuffer(image.data(), image.size(), key_);
    std::string expected = "\xF5\xCE\x0F\x1F";
    const uint32_t id = NameHash("TMessageMgr");
    for (int i = 0; i < 4; ++i)
        expected += static_cast<char>(id >> (8 * i));
    expected += std::string("\x0C\0\0\0", 4) + "TDispatchIdx" + "\x01" + std::string(4, '\0');
    EXPECT_EQ(image, expected);
    EXPECT_EQ(storetest::PermissionsOf(Index()), 0600u);
}

TEST_F(MessageMgrTest, MessagesAreAppendedAndReadBackThroughTheirEntries) {
    auto store = Open(key_);
    const TDispatchIdx* first = store->AddMessage(*Letter("first letter"));
    EXPECT_EQ(first->Offset, 0);
    EXPECT_EQ(first->Size, SizeOf(Data()));
    const TDispatchIdx* second = store->AddMessage(*Letter("second letter"));
    EXPECT_EQ(second->Offset, first->Size);
    EXPECT_EQ(SizeOf(Data()), int64_t(first->Size) + second->Size);
    EXPECT_EQ(storetest::PermissionsOf(Data()), 0600u);
    EXPECT_EQ(store->UnreadCount(), 2);

    // The saved index already lists both.
    auto reopened = Open(key_);
    ASSERT_EQ(reopened->Count(), 2);
    const auto entries = reopened->Entries();
    EXPECT_EQ(entries[0]->Text, "first letter");
    EXPECT_EQ(entries[1]->Offset, second->Offset);
    EXPECT_EQ(reopened->LoadMessage(*entries[1])->Text, "second letter");

    entries[0]->Read = true;
    reopened->Save();
    EXPECT_EQ(Open(key_)->UnreadCount(), 1);
    EXPECT_THROW(Open(HashString("wrong")), ENotADataFile);
}

TEST_F(MessageMgrTest, EntriesAreRemovedByIdentityAndOnlyWhileHeld) {
    auto store = Open(key_);
    std::vector<const TDispatchIdx*> added;
    for (const char* text : {"a", "b", "c", "d", "e"})
        added.push_back(store->AddMessage(*Letter(text)));
    // An entry equal to a held one by sender and time is still not held.
    const std::unique_ptr<TDispatchIdx> lookalike = CloneObjectAs<TDispatchIdx, TWispStreamer>(added[1]);

    // Given twice, with nil and an entry of no store: each held one goes once.
    EXPECT_EQ(store->RemoveEntries({added[3], nullptr, added[1], lookalike.get(), added[3]}), 2);
    EXPECT_EQ(TextsOf(*store), (std::multiset<std::string>{"a", "c", "e"}));
    EXPECT_EQ(store->Entries()[1], added[2]);
    EXPECT_EQ(store->RemoveEntries({}), 0);
    EXPECT_FALSE(store->RemoveEntry(lookalike.get()));
    EXPECT_TRUE(store->RemoveEntry(added[4]));
    EXPECT_EQ(TextsOf(*store), (std::multiset<std::string>{"a", "c"}));
}

TEST_F(MessageMgrTest, TakingBackCutsOnlyTheBytesOfEntriesTheStoreHolds) {
    auto store = Open(key_);
    const TDispatchIdx* kept = store->AddMessage(*Letter("kept"));
    const int64_t keptEnd = SizeOf(Data());
    // An entry of no store that names the held letter's bytes takes none of them.
    const std::unique_ptr<TDispatchIdx> lookalike = CloneObjectAs<TDispatchIdx, TWispStreamer>(kept);
    EXPECT_EQ(store->TakeBack({lookalike.get()}), 0);
    EXPECT_EQ(SizeOf(Data()), keptEnd);

    // One a window deleted before the index write failed is freed already.
    const TDispatchIdx* deleted = store->AppendMessage(*Letter("deleted meanwhile"));
    const TDispatchIdx* appended = store->AppendMessage(*Letter("appended"));
    const int64_t appendedAt = appended->Offset;
    ASSERT_TRUE(store->RemoveEntry(deleted));
    EXPECT_EQ(store->TakeBack({deleted, appended}), 1);
    EXPECT_EQ(SizeOf(Data()), appendedAt);
    ASSERT_EQ(store->Count(), 1);
    EXPECT_EQ(store->LoadMessage(*store->Entries()[0])->Text, "kept");
}

// A listed message that cannot be read names the body file as damaged,
// whether the entry lies outside it or its envelope is garbled; a re-key
// stops there and leaves the files as they were.
TEST_F(MessageMgrTest, AMessageThatCannotBeReadNamesTheBodyFileAsDamaged) {
    auto store = Open(key_);
    TDispatchIdx* entry = store->AddMessage(*Letter("only letter"));
    const int32_t size = entry->Size;
    EXPECT_EQ(store->LoadMessage(*entry)->Text, "only letter");
    const std::string body = ReadFile(Data());
    const std::string damaged = "\"" + Data() + "\" is damaged: the message at ";
    auto expectDamaged = [&](const std::function<void()>& Read, const std::string& Cause) {
        try {
            Read();
            ADD_FAILURE() << "read";
        } catch (const EDataFileDamaged& e) {
            EXPECT_EQ(std::string(e.what()).rfind(damaged + Cause, 0), 0u) << e.what();
        }
    };
    const struct {
        int32_t Offset, Size;
        std::string Body;   // messages.dat as the row leaves it
        std::string Cause;  // after "the message at "
    } rows[] = {
        {-1, size, body, "-1 ("},
        {0, 0, body, "0 (0 bytes) lies outside it ("},
        {0, -1, body, "0 (-1 bytes) lies outside it"},
        {0, size + 1, body,
         "0 (" + std::to_string(size + 1) + " bytes) lies outside it (" + std::to_string(size) + " bytes)"},
        {1, size, body, "1 ("},
        {size, 1, body, std::to_string(size) + " (1 bytes) lies outside it"},
        {INT32_MAX, INT32_MAX, body, std::to_string(INT32_MAX) + " ("},
        {0, size, body.substr(0, body.size() / 2), "0 (" + std::to_string(size) + " bytes) lies outside it"},
        {0, size, body.substr(0, 16) + std::string(body.size() - 16, 'x'),
         "0 (" + std::to_string(size) + " bytes) is cut short or garbled ("},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Cause);
        WriteFile(Data(), row.Body);
        entry->Offset = row.Offset;
        entry->Size = row.Size;
        expectDamaged([&] { store->LoadMessage(*entry); }, row.Cause);
        const std::string index = ReadFile(Index());
        expectDamaged([&] { TMessageMgr::ReKey(*store, newKey_); }, row.Cause);
        EXPECT_FALSE(store->Closed());
        EXPECT_EQ(ReadFile(Data()), row.Body);
        EXPECT_EQ(ReadFile(Index()), index);
    }
    // A body file that cannot be opened is no damage.
    fs::remove(Data());
    entry->Offset = 0;
    entry->Size = size;
    EXPECT_THROW(store->LoadMessage(*entry), EFOpenError);
}

TEST_F(MessageMgrTest, ABodyFileThatCannotBeWrittenIsNeverReplaced) {
    auto store = Open(key_);
    store->AddMessage(*Letter("kept letter"));
    const std::string body = ReadFile(Data());
    const std::string index = ReadFile(Index());
    {
        // Another writer holds it.
        TFileStream other(Data(), fmOpenRead | fmShareExclusive);
        EXPECT_THROW(store->AddMessage(*Letter("refused")), EFOpenError);
    }
    EXPECT_EQ(ReadFile(Data()), body);
    EXPECT_EQ(ReadFile(Index()), index);
    EXPECT_EQ(store->Count(), 1);

    // Bytes no entry lists (an append that stopped short) stay; new ones follow them.
    WriteFile(Data(), body + "torn");
    const TDispatchIdx* added = store->AddMessage(*Letter("after the tail"));
    EXPECT_EQ(added->Offset, int64_t(body.size()) + 4);
    auto reopened = Open(key_);
    for (const TDispatchIdx* entry : reopened->Entries())
        EXPECT_NO_THROW(reopened->LoadMessage(*entry));

    // Something that is not a file is an error, and stays what it was.
    fs::remove(Data());
    fs::create_directory(Data());
    EXPECT_ANY_THROW(store->AddMessage(*Letter("refused")));
    EXPECT_TRUE(fs::is_directory(Data()));
    EXPECT_EQ(store->Count(), 2);
}

TEST_F(MessageMgrTest, ABodyFileAt2GiBTakesNoMore) {
    auto store = Open(key_);
    store->AddMessage(*Letter("first"));
    const std::string index = ReadFile(Index());
    fs::resize_file(Data(), TMessageMgr::MaxBodySize - 8);  // sparse: no disk space is used
    EXPECT_THROW(store->AddMessage(*Letter("one too many")), EWriteError);
    EXPECT_EQ(SizeOf(Data()), TMessageMgr::MaxBodySize - 8);
    EXPECT_EQ(ReadFile(Index()), index);
    EXPECT_EQ(store->Count(), 1);
}

// ---- re-keying

// A store as a user has it: listed letters with copies in Attachments and
// elsewhere, a letter deleted from the index, and a copy no letter names.
class ReKeyTest : public MessageMgrTest {
protected:
    void SetUp() override {
        fs::create_directory(Attach());
        WriteFile(Attach() + "att00001.dat", "listed copy");
        WriteFile(Attach() + "att00002.dat", "copy of the deleted letter");
        WriteFile(Attach() + "att00003.dat", "orphan");
        WriteFile(dir_ / "elsewhere.txt", "sent from here");
        auto store = Open(key_);
        store->AddMessage(*Letter("first letter"));
        store->AddMessage(*Letter("second letter", {Attach() + "att00001.dat"}));
        const TDispatchIdx* deleted =
            store->AddMessage(*Letter("deleted letter", {Attach() + "att00002.dat"}));
        deleted_ = deleted->Size;
        store->AddMessage(*Letter("third letter", {dir_ / "elsewhere.txt"}))->Read = true;
        store->RemoveEntry(deleted);
        store->Save();
        bodySize_ = SizeOf(Data());
    }

    // What any run, however it ended, must leave: opened as start-up would (the
    // new key first, then the old), the three listed letters, each once, each
    // loading, the third still read, and every copy a listed letter names.
    void ExpectSound(const std::string& context) {
        std::unique_ptr<TMessageMgr> store;
        try {
            store = Open(newKey_);
        } catch (const ENotADataFile&) {
            ASSERT_NO_THROW(store = Open(key_)) << context;
        }
        EXPECT_EQ(TextsOf(*store),
                  (std::multiset<std::string>{"first letter", "second letter", "third letter"}))
            << context;
        for (const TDispatchIdx* entry : store->Entries()) {
            std::unique_ptr<TDispatchStore> message;
            ASSERT_NO_THROW(message = store->LoadMessage(*entry)) << context << ": " << entry->Text;
            EXPECT_EQ(message->Text, entry->Text) << context;
            EXPECT_EQ(entry->Read, entry->Text == "third letter") << context;
        }
        EXPECT_EQ(ReadFile(Attach() + "att00001.dat"), "listed copy") << context;
        EXPECT_EQ(ReadFile(dir_ / "elsewhere.txt"), "sent from here") << context;
        EXPECT_FALSE(fs::exists(Index() + ".new")) << context;
        EXPECT_FALSE(fs::exists(Data() + ".new")) << context;

        // And the next re-key starts from a clean slate: nothing doubles.
        TMessageMgr::TReKeyResult again;
        ASSERT_NO_THROW(again = TMessageMgr::ReKey(*store, newKey_)) << context;
        EXPECT_EQ(TextsOf(*again.Store), TextsOf(*store)) << context;
        EXPECT_FALSE(fs::exists(Attach() + "att00003.dat")) << context;
    }

    // Makes the folder To hold what From holds, and nothing else.
    static void CopyFolder(const std::string& From, const std::string& To) {
        for (const auto& entry : fs::directory_iterator(To))
            fs::remove_all(entry.path());
        fs::copy(From, To, fs::copy_options::recursive);
    }

    int32_t deleted_ = 0;
    int64_t bodySize_ = 0;
};

TEST_F(ReKeyTest, WithTheSameKeyTheBodyLosesExactlyTheDeletedEnvelopes) {
    auto store = Open(key_);
    const auto result = TMessageMgr::ReKey(*store, key_);
    EXPECT_FALSE(result.LostAttachments);
    EXPECT_EQ(SizeOf(Data()), bodySize_ - deleted_);
    int64_t offset = 0;
    for (const TDispatchIdx* entry : result.Store->Entries()) {
        EXPECT_EQ(entry->Offset, offset);
        offset += entry->Size;
    }
    EXPECT_EQ(offset, SizeOf(Data()));
    EXPECT_TRUE(store->Closed());
    EXPECT_THROW(store->LoadMessage(*store->Entries()[0]), EInOutError);
}

TEST_F(ReKeyTest, UnderANewKeyEveryLetterAndListedCopyRemains) {
    fs::create_directory(Attach() + "sub");
    auto store = Open(key_);
    const auto result = TMessageMgr::ReKey(*store, newKey_);
    EXPECT_FALSE(result.LostAttachments);
    EXPECT_THROW(Open(key_), ENotADataFile);
    EXPECT_EQ(result.Store->Key(), newKey_);
    EXPECT_EQ(TextsOf(*result.Store),
              (std::multiset<std::string>{"first letter", "second letter", "third letter"}));
    const auto entries = result.Store->Entries();
    for (const TDispatchIdx* entry : entries)
        EXPECT_EQ(result.Store->LoadMessage(*entry)->Text, entry->Text);
    EXPECT_TRUE(entries[2]->Read);  // the index's mark, not the stored copy's
    // Copies keep their own bytes (and so their own key); orphans go, folders stay.
    EXPECT_EQ(ReadFile(Attach() + "att00001.dat"), "listed copy");
    EXPECT_FALSE(fs::exists(Attach() + "att00002.dat"));
    EXPECT_FALSE(fs::exists(Attach() + "att00003.dat"));
    EXPECT_TRUE(fs::is_directory(Attach() + "sub"));
    EXPECT_EQ(ReadFile(dir_ / "elsewhere.txt"), "sent from here");
}

TEST_F(ReKeyTest, AListedCopyThatIsMissingIsReported) {
    fs::remove(Attach() + "att00001.dat");
    auto store = Open(key_);
    const auto result = TMessageMgr::ReKey(*store, newKey_);
    EXPECT_TRUE(result.LostAttachments);
    EXPECT_EQ(result.Store->Count(), 3);
}

TEST_F(ReKeyTest, ALeftOverPairIsDiscardedSoNothingIsStoredTwice) {
    // As an interrupted run of the past left it: a pair that a blind append
    // would have added every letter to a second time.
    fs::copy_file(Index(), Index() + ".new");
    fs::copy_file(Data(), Data() + ".new");
    auto store = Open(key_);
    EXPECT_FALSE(fs::exists(Index() + ".new"));
    EXPECT_FALSE(fs::exists(Data() + ".new"));
    const auto result = TMessageMgr::ReKey(*store, newKey_);
    EXPECT_EQ(result.Store->Count(), 3);
    EXPECT_EQ(SizeOf(Data()), [&] {
        int64_t total = 0;
        for (const TDispatchIdx* entry : result.Store->Entries())
            total += entry->Size;
        return total;
    }());
}

TEST_F(ReKeyTest, ALeftOverPairWaitsForTheKeyThatOpensIt) {
    // A complete pair under the new key beside the old pair, as a run stopped
    // just before its renames leaves them.
    fs::copy_file(Index(), dir_ / "old.idx");
    fs::copy_file(Data(), dir_ / "old.dat");
    TMessageMgr::ReKey(*Open(key_), newKey_);
    fs::rename(Index(), Index() + ".new");
    fs::rename(Data(), Data() + ".new");
    fs::rename(dir_ / "old.idx", Index());
    fs::rename(dir_ / "old.dat", Data());

    // A mistyped passphrase opens neither, and must not decide between them.
    EXPECT_THROW(Open(HashString("typo")), ENotADataFile);
    EXPECT_TRUE(fs::exists(Index() + ".new"));
    EXPECT_TRUE(fs::exists(Data() + ".new"));

    // The new key opens only the new pair, so that is the store now.
    auto store = Open(newKey_);
    EXPECT_EQ(TextsOf(*store), (std::multiset<std::string>{"first letter", "second letter", "third letter"}));
    for (const TDispatchIdx* entry : store->Entries())
        EXPECT_NO_THROW(store->LoadMessage(*entry));
    EXPECT_FALSE(fs::exists(Index() + ".new"));
    EXPECT_FALSE(fs::exists(Data() + ".new"));
}

TEST_F(ReKeyTest, ANewBodyThatIsTheOnlyBodyIsKept) {
    // As a run that deleted the body before renaming the new one leaves it.
    fs::rename(Data(), Data() + ".new");
    auto store = Open(key_);
    EXPECT_EQ(SizeOf(Data()), bodySize_);
    for (const TDispatchIdx* entry : store->Entries())
        EXPECT_NO_THROW(store->LoadMessage(*entry));
}

TEST_F(ReKeyTest, CopiesLeftInTheNewFolderGoBackWithoutReplacingAny) {
    // An interrupted run of the past moved the listed copy into "Attachments-new".
    const std::string leftOver = dir_ / "Attachments-new/";
    fs::create_directory(leftOver);
    fs::rename(Attach() + "att00001.dat", leftOver + "att00001.dat");
    WriteFile(leftOver + "att00003.dat", "another file of the same name");

    // A move that fails leaves the copy where it is, for the next open.
    auto failing = Open(key_, [](TStoreStep step, const std::string&) {
        if (step == TStoreStep::MoveAttachment) throw EOSError(EIO, "move");
    });
    EXPECT_TRUE(fs::exists(leftOver + "att00001.dat"));

    auto store = Open(key_);
    EXPECT_EQ(ReadFile(Attach() + "att00001.dat"), "listed copy");
    EXPECT_EQ(ReadFile(Attach() + "att00003.dat"), "orphan");
    EXPECT_EQ(ReadFile(leftOver + "att00003.dat"), "another file of the same name");
    EXPECT_FALSE(TMessageMgr::ReKey(*store, newKey_).LostAttachments);

    fs::remove(leftOver + "att00003.dat");
    Open(newKey_);
    EXPECT_FALSE(fs::exists(leftOver));
}

// ---- failures and crashes at every step

// Fails the step'th step the hook sees; counts them all.
struct FailAt {
    int step;
    std::shared_ptr<int> seen = std::make_shared<int>(0);
    void operator()(TStoreStep, const std::string& path) const {
        if (++*seen == step) throw EOSError(EIO, "Injected failure at " + path);
    }
};

enum class Ending { Stopped, Finished, Failed };

// Runs Operation in a child process that is stopped dead (no clean-up of any
// kind) at the step'th step, as a crash or a kill would stop it.
Ending StoppedAt(int step, const std::function<void(TStoreHook)>& Operation) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        int seen = 0;
        try {
            Operation([&](TStoreStep, const std::string&) {
                if (++seen == step) ::_exit(10);
            });
        } catch (...) {
            ::_exit(11);
        }
        ::_exit(12);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Ending::Failed;
    switch (WEXITSTATUS(status)) {
        case 10:
            return Ending::Stopped;
        case 12:
            return Ending::Finished;
        default:
            return Ending::Failed;
    }
}

TEST_F(MessageMgrTest, AddingSurvivesAFailureAtEveryStep) {
    Open(key_)->AddMessage(*Letter("first letter"));
    for (int step = 1;; ++step) {
        const std::string context = "step " + std::to_string(step);
        const int64_t before = SizeOf(Data());
        FailAt hook{step};
        auto store = Open(key_, hook);
        const TDispatchIdx* added = nullptr;
        try {
            added = store->AddMessage(*Letter("second letter"));
        } catch (const EOSError&) {
        }
        if (added) {
            EXPECT_EQ(*hook.seen, step - 1) << "every step was failed once";
            break;
        }
        EXPECT_EQ(store->Count(), 1) << context;
        EXPECT_EQ(SizeOf(Data()), before) << context;  // no envelope left unlisted
        auto reopened = Open(key_);
        EXPECT_EQ(TextsOf(*reopened), std::multiset<std::string>{"first letter"}) << context;
        EXPECT_NO_THROW(reopened->LoadMessage(*reopened->Entries()[0])) << context;
    }
    EXPECT_EQ(TextsOf(*Open(key_)), (std::multiset<std::string>{"first letter", "second letter"}));
}

TEST_F(MessageMgrTest, AddingSurvivesAKillAtEveryStep) {
    Open(key_)->AddMessage(*Letter("first letter"));
    for (int step = 1;; ++step) {
        const std::string context = "step " + std::to_string(step);
        const Ending ending = StoppedAt(step, [&](TStoreHook hook) {
            Open(key_, std::move(hook))->AddMessage(*Letter("second letter"));
        });
        ASSERT_NE(ending, Ending::Failed) << context;
        auto store = Open(key_);
        const auto texts = TextsOf(*store);
        EXPECT_TRUE(texts == std::multiset<std::string>{"first letter"} ||
                    texts == (std::multiset<std::string>{"first letter", "second letter"}))
            << context;
        for (const TDispatchIdx* entry : store->Entries())
            EXPECT_NO_THROW(store->LoadMessage(*entry)) << context;
        // Whatever the kill left, the store goes on.
        store->AddMessage(*Letter("later letter"));
        auto later = Open(key_);
        EXPECT_EQ(later->LoadMessage(*later->Entries().back())->Text, "later letter") << context;
        for (const TDispatchIdx* entry : store->Entries())
            if (entry->Text != "first letter") store->RemoveEntry(entry);
        store->Save();
        if (ending == Ending::Finished) break;
    }
}

TEST_F(ReKeyTest, AFailureAtEveryStepLeavesASoundStore) {
    TempFolder pristine;
    CopyFolder(dir_.Path(), pristine.Path());
    for (int step = 1;; ++step) {
        const std::string context = "step " + std::to_string(step);
        FailAt hook{step};
        auto store = Open(key_, hook);
        bool failed = false;
        try {
            TMessageMgr::ReKey(*store, newKey_);
        } catch (const EOSError&) {
            failed = true;
        }
        if (failed && !store->Closed()) {
            // Nothing changed, and the old store still serves.
            EXPECT_EQ(store->Count(), 3) << context;
            for (const TDispatchIdx* entry : store->Entries())
                EXPECT_NO_THROW(store->LoadMessage(*entry)) << context;
        }
        ExpectSound(context);
        if (*hook.seen < step) break;  // this run met no failure: every step was tried
        CopyFolder(pristine.Path(), dir_.Path());
    }
}

TEST_F(ReKeyTest, AKillAtEveryStepLeavesASoundStore) {
    TempFolder pristine, killed;
    CopyFolder(dir_.Path(), pristine.Path());
    for (int step = 1;; ++step) {
        const Ending ending = StoppedAt(step, [&](TStoreHook hook) {
            auto store = Open(key_, std::move(hook));
            TMessageMgr::ReKey(*store, newKey_);
        });
        ASSERT_NE(ending, Ending::Failed) << "step " << step;
        CopyFolder(dir_.Path(), killed.Path());
        // Start-up opens with either key; its recovery may be killed too, again
        // and again, each time one step further.
        for (const std::string& key : {key_, newKey_}) {
            const std::string context =
                "step " + std::to_string(step) + (key == key_ ? ", old key" : ", new key");
            CopyFolder(killed.Path(), dir_.Path());
            for (int inner = 1;; ++inner) {
                if (StoppedAt(inner, [&](TStoreHook hook) { Open(key, std::move(hook)); }) != Ending::Stopped)
                    break;
            }
            ExpectSound(context);
        }
        if (ending == Ending::Finished) break;
        CopyFolder(pristine.Path(), dir_.Path());
    }
}

}  // namespace
