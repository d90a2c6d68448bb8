/*
 * Table-driven tests of the client's global helpers and of engine methods that need no network.
 * Covered are the program folder chosen from the executable's folder, its writability and the XDG
 * and home variables, status captions, version numbers, the voice-letter rule, display names, the
 * identity file, and each engine's own folders and options. EngineTest builds one engine in a
 * temporary folder with a toy key, a passphrase hash of "secret" shared by the options and the
 * friends store, and two friends, only one of them with a full name.
 */
#include "client/ClientGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTesting.h"
#include "StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "messaging/RecordsTesting.h"
#include "messaging/User.h"

namespace {

using enginetest::NoEvents;
using storetest::TempFolder;
using storetest::WriteFile;

TEST(ClientGlobals, TheProgramFolder) {
    // A writable executable folder is used with a slash added ("/opt/qb" gives "/opt/qb/").
    // Otherwise an absolute XDG folder is used, then home's .local/share, and then the executable
    // folder, each with the program's folder name appended except the last. An empty executable
    // path gives "./".
    const struct {
        const char* exe;
        bool writable;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/opt/qb/", true, "/x", "/home/u", "/opt/qb/"},
        {"/opt/qb", true, "", "", "/opt/qb/"},
        {"/usr/bin/", false, "/data/u", "/home/u", "/data/u/TavoQuietbird/"},
        {"/usr/bin/", false, "/data/u/", "/home/u", "/data/u/TavoQuietbird/"},
        {"/usr/bin/", false, "", "/home/u", "/home/u/.local/share/TavoQuietbird/"},
        {"/usr/bin/", false, "relative/data", "/home/u/", "/home/u/.local/share/TavoQuietbird/"},
        {"/usr/bin/", false, "", "", "/usr/bin/"},
        {"", false, "", "", "./"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseAppDir(c.exe, c.writable, c.xdg, c.home), c.expected) << c.exe << " " << c.xdg;
    // The real default depends on the machine, so only its shape is checked.
    const std::string dir = DefaultAppDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
}

TEST(ClientGlobals, StatusCaptionsCountOnlyTheLowSevenBits) {
    // Only the low seven bits count: 129 is 128+1, giving "Starting", and 133 is 128+5, giving
    // "Away". Values 6 to 127 have no caption, and 255 reduces to 127.
    const std::pair<int, const char*> cases[] = {
        {0, "Connecting..."},
        {1, "Starting"},
        {2, "Online"},
        {3, "Do Not Disturb"},
        {4, "Logging off..."},
        {5, "Away"},
        {129, "Starting"},
        {133, "Away"},
        {6, ""},
        {127, ""},
        {255, ""},
    };
    for (const auto& [state, caption] : cases)
        EXPECT_EQ(StatusCaption(static_cast<uint8_t>(state)), caption) << state;
}

TEST(ClientGlobals, VersionComesFromTheBuild) {
    // Preset to 99, so a number the call leaves unwritten shows up, and build must come back as 0.
    uint16_t major = 99, minor = 99, release = 99, build = 99;
    GetVersionNumbers(major, minor, release, build);
    // The project's "major.minor.patch", and no build number.
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release),
              TQ_PROJECT_VERSION);
    EXPECT_EQ(build, 0);
    EXPECT_FALSE(GetVersionString("LegalCopyright").empty());
    // Names are looked up regardless of case.
    EXPECT_EQ(GetVersionString("legalcopyright"), GetVersionString("LegalCopyright"));
    EXPECT_EQ(GetVersionString("FileVersion"), std::to_string(major) + "." + std::to_string(minor) + "." +
                                                   std::to_string(release) + "." + std::to_string(build));
    EXPECT_EQ(GetVersionString("NoSuchName"), "");
}

TEST(ClientGlobals, TheVoiceLetterRule) {
    // A voice letter has exactly one attachment whose name ends in ".wav" in any case (a bare
    // ".wav" counts). Its subject must be empty or a single space, so two spaces, any text, two
    // attachments or no list at all make it an ordinary letter.
    const struct {
        const char* subject;
        std::vector<std::string> names;
        bool voice;
    } cases[] = {
        {"", {"note.wav"}, true},
        {" ", {"NOTE.WAV"}, true},
        {" ", {"n.WaV"}, true},
        {"", {".wav"}, true},
        {" ", {"a.wav", "b.wav"}, false},
        {"", {}, false},
        {"hello", {"note.wav"}, false},
        {"  ", {"note.wav"}, false},
        {"", {"note.wave"}, false},
        {"", {"wav"}, false},
        {"", {""}, false},
    };
    for (const auto& c : cases) {
        TDispatchStore message;
        message.Text = c.subject;
        message.Attachments = NewAttachmentList();
        for (const std::string& name : c.names)
            message.Attachments->Add(
                std::unique_ptr<TObject>(std::make_unique<TAttachment>("/x/y", 0, name)));
        EXPECT_EQ(IsVoiceMessage(message), c.voice) << '"' << c.subject << "\" " << c.names.size();
    }
    TDispatchStore bare;  // no attachment list at all
    EXPECT_FALSE(IsVoiceMessage(bare));
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : engine_(TEngineConfig{dir_.Path(), {}}, events_) {
        engine_.ReplaceUserKey(rt::ToyKey());
        engine_.Identity->UserID = "me";
        engine_.Identity->FullName = "My Full Name";
        engine_.Options->Update([](TOptions& o) { o.Passphrase = HashString("secret"); });
        engine_.Friends = std::make_unique<TFriendMgr>(dir_ / "friends.dat", HashString("secret"));
        engine_.Friends->AddFriend(TFriend::CreateWith("ann", nullptr, "Annie", "Ann Other", "", ""));
        engine_.Friends->AddFriend(TFriend::CreateWith("bob", nullptr, "Bobby", "", "", ""));
    }
    void SetDisplayType(int32_t type) {
        engine_.Options->Update([type](TOptions& o) { o.DisplayType = type; });
    }

    TempFolder dir_;
    NoEvents events_;
    TClientEngine engine_;
};

TEST_F(EngineTest, DisplayNamesFollowTheDisplayType) {
    // Type 0 shows nicknames, but the user's own full name. Type 1, and an unknown type such as 7,
    // shows IDs. Type 2 shows full names and falls back to the ID when a friend has none, as for
    // bob. An ID that is no friend is always shown as itself.
    const struct {
        int32_t type;
        const char* own;
        const char* ann;
        const char* bob;  // no full name
    } cases[] = {
        {0, "My Full Name", "Annie", "Bobby"},
        {1, "me", "ann", "bob"},
        {2, "My Full Name", "Ann Other", "bob"},
        {7, "me", "ann", "bob"},
    };
    for (const auto& c : cases) {
        SetDisplayType(c.type);
        EXPECT_EQ(engine_.DisplayNameOf("me"), c.own) << c.type;
        EXPECT_EQ(engine_.DisplayNameOf("ann"), c.ann) << c.type;
        EXPECT_EQ(engine_.DisplayNameOf("bob"), c.bob) << c.type;
        EXPECT_EQ(engine_.DisplayNameOf("stranger"), "stranger") << c.type;
    }
    SetDisplayType(0);
    engine_.Identity->FullName.clear();  // as the account wizard leaves it
    // With no full name of its own, the user is shown by ID even under type 0.
    EXPECT_EQ(engine_.DisplayNameOf("me"), "me");

    const std::string names = engine_.DisplayNamesOf({"ann", "stranger", "bob"}, ", ");
    EXPECT_EQ(names, "Annie, stranger, Bobby");
    // Separators go only between names: three names, two commas.
    EXPECT_EQ(std::count(names.begin(), names.end(), ','), 2);
    EXPECT_EQ(engine_.DisplayNamesOf({}, ", "), "");
    EXPECT_EQ(engine_.DisplayNamesOf({"ann"}, ", "), "Annie");
}

// The file must open under the same passphrase hash, carry the same public key and be readable by
// its owner alone. With no identity to write, saving throws.
TEST_F(EngineTest, SaveIdentityWritesUnderThePassphraseKey) {
    engine_.SaveIdentity();
    auto loaded = TWispStreamer::LoadDataFile<TUser>(dir_ / "identity.dat", HashString("secret"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->UserID, "me");
    EXPECT_EQ(loaded->Key->Public->AsText(), rt::ToyKey()->Public->AsText());
    EXPECT_EQ(storetest::PermissionsOf(dir_ / "identity.dat"), 0600u);
    engine_.Identity.reset();
    EXPECT_THROW(engine_.SaveIdentity(), EInOutError);
}

TEST_F(EngineTest, AVoiceLetterIsKnownByItsEntry) {
    engine_.Messages = TMessageMgr::Open(dir_ / "messages.idx", dir_ / "messages.dat", HashString("secret"),
                                         engine_.AttachDir);
    TDispatchStore voice;
    voice.Text = " ";
    voice.Attachments = NewAttachmentList();
    voice.Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>("/x/rec.wav", 0, "")));
    TDispatchIdx* entry = engine_.Messages->AddMessage(voice);
    EXPECT_TRUE(engine_.IsVoiceMessageEntry(entry));
    // An entry whose data no longer loads is not taken for a voice letter, and neither is a null
    // entry.
    entry->Offset += 1;  // no longer loads
    EXPECT_FALSE(engine_.IsVoiceMessageEntry(entry));
    EXPECT_FALSE(engine_.IsVoiceMessageEntry(nullptr));
}

TEST(Engine, EachEngineHasItsOwnFoldersAndOptions) {
    // Only the first folder has an options.ini, so its port comes from the file and the second
    // engine's comes from the defaults. Every folder is a subfolder of the engine's own path.
    TempFolder one, two;
    WriteFile(one / "options.ini", "[Network]\nServer Port=5000\n");
    NoEvents events;
    TClientEngine first(TEngineConfig{one.Path(), {}}, events);
    TClientEngine second(TEngineConfig{two.Path(), {}}, events);
    EXPECT_EQ(first.Options->NetworkSnapshot().ServerPort, "5000");
    EXPECT_EQ(second.Options->NetworkSnapshot().ServerPort, "4100");
    EXPECT_EQ(first.AttachDir, one.Path() + "Attachments/");
    EXPECT_EQ(second.TempDir, two.Path() + "Temp/");
    EXPECT_EQ(second.BackupsDir, two.Path() + "Backups/");
    EXPECT_EQ(first.TransmitDir, one.Path() + "Transmit/");
}

}  // namespace
