/*
 * Tests TOptionsMgr, which reads options.ini into TOptions and falls back to defaults for missing
 * or malformed values. Changes go in through Update's callback, and Save writes them back. Save
 * keeps sections and keys the manager does not read, and keeps the key spelling found in the file.
 * NetworkSnapshot hands another thread a consistent copy of the network options. The remembered
 * passphrase key is stored encrypted and MIME-encoded and read back through PassphraseKey.
 */
#include "client/OptionsMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "StoreTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/MimeEncoder.h"
#include "foundation/IOUtilities.h"
#include "platform/IniFiles.h"

namespace {

using storetest::ReadFile;
using storetest::TempFolder;
using storetest::WriteFile;

class OptionsMgrTest : public ::testing::Test {
protected:
    // The folder path joined with the file name, then converted to std::string.
    std::string File() const { return dir_ / "options.ini"; }
    TempFolder dir_;
};

TEST_F(OptionsMgrTest, AMissingFileGivesTheDefaultsAndSavingCreatesIt) {
    TOptionsMgr options(File());
    const TOptions o = options.Values();
    EXPECT_TRUE(o.UseSound && o.UsePopups && !o.UseInfoPopups && !o.SpeakMessage);
    EXPECT_EQ(o.FriendsListBGColor, 0xC6FFFF);
    EXPECT_TRUE(o.ShowTips && o.ShowFriendTips && o.WarnOnFileSend && o.SignMessages);
    EXPECT_EQ(o.MessageFont, "Arial");
    EXPECT_EQ(o.MessageFontSize, 12);
    EXPECT_EQ(o.MessageColor, 0);
    EXPECT_EQ(o.MessageBGColor, 0xC6FFFF);
    EXPECT_EQ(o.MessageFontStyle, TFontStyles{});
    EXPECT_EQ(o.Network, TNetworkOptions{});
    EXPECT_EQ(o.Network.ServerPort, "4100");
    EXPECT_EQ(o.Network.SocksLevel, 4);
    EXPECT_TRUE(o.Passphrase.empty());
    // Loading from a missing file does not create it; only Save does.
    EXPECT_FALSE(std::filesystem::exists(File()));

    options.Save();
    EXPECT_EQ(storetest::PermissionsOf(File()), 0600u);
    const TIniFile ini(ReadFile(File()));
    EXPECT_EQ(ini.ReadString("Network", "Server Port", ""), "4100");
    EXPECT_EQ(ini.ReadString("Display", "Friends List BG Color", ""), std::to_string(0xC6FFFF));
    EXPECT_EQ(ini.ReadString("Alerts", "Use Sound", ""), "1");
    // The "x" default tells a present but empty key apart from a missing one.
    EXPECT_EQ(ini.ReadString("Security", "Passphrase", "x"), "");
}

TEST_F(OptionsMgrTest, AHandWrittenFileIsReadAsWrittenAndKeptWhereItIsNotOurs) {
    // These two sections are not options the manager reads; they must come back word for word
    // after Save.
    const std::string window = "[Window]\nfrmMain.Left=10\nfrmMain.Top=-4\n";
    const std::string unknown = "; kept\n[Plugins]\nName=Something\n";
    // Section and key names are spelled in mixed case, so the reads below show that lookups ignore
    // case.
    WriteFile(File(),
              "[alerts]\n"
              "use sound=0\n"
              "VOICE=2\n"
              "\n" +
                  window + "\n" +
                  "[DISPLAY]\n"
                  "display type=2\n"
                  "Sort Type=abc\n"
                  "Some Future Key=7\n"
                  "\n" +
                  unknown + "\n" +
                  "[network]\n"
                  "socks level=7\n"
                  "Server Address=relay.example\n"
                  "Use Socks=true\n");
    TOptionsMgr options(File());
    TOptions o = options.Values();
    EXPECT_FALSE(o.UseSound);
    EXPECT_EQ(o.Voice, 2);
    EXPECT_EQ(o.DisplayType, 2);
    // A value that does not parse as a number falls back to the default.
    EXPECT_EQ(o.SortType, 0);            // not a number: the default
    // 7 is not an accepted level, so the default 4 is used.
    EXPECT_EQ(o.Network.SocksLevel, 4);  // neither 4 nor 5
    EXPECT_FALSE(o.Network.UseSocks);    // "true" is no number either
    EXPECT_EQ(o.Network.ServerAddress, "relay.example");
    EXPECT_EQ(o.MessageFont, "Arial");  // no Messages section at all
    EXPECT_EQ(o.MessageFontSize, 12);

    options.Update([](TOptions& v) {
        v.UseSound = true;
        v.Network.SocksServer = "proxy.example";
    });
    options.Save();
    const std::string saved = ReadFile(File());
    EXPECT_NE(saved.find(window), std::string::npos) << saved;
    EXPECT_NE(saved.find(unknown), std::string::npos) << saved;
    EXPECT_NE(saved.find("Some Future Key=7\n"), std::string::npos);
    // Keys keep the file's spelling, and none is written twice.
    EXPECT_NE(saved.find("[alerts]\nuse sound=1\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Use Sound"), std::string::npos) << saved;
    // Corrected values are written back, so the file's 7 becomes 4 and "abc" becomes 0.
    EXPECT_NE(saved.find("socks level=4\n"), std::string::npos);
    EXPECT_NE(saved.find("Sort Type=0\n"), std::string::npos);

    TOptionsMgr again(File());
    o = again.Values();
    EXPECT_TRUE(o.UseSound);
    EXPECT_EQ(o.Network.SocksServer, "proxy.example");
    EXPECT_EQ(o.Network.ServerAddress, "relay.example");
    EXPECT_EQ(o.DisplayType, 2);
}

// A lone CR in the file, as an editor may leave it, does not stop the options
// from being saved.
TEST_F(OptionsMgrTest, AFileWithALoneCarriageReturnLoadsAndSaves) {
    // A lone CR ends a line: "Ari\ral" yields the font "Ari", and "[Network]\r" still opens the
    // section that holds Server Address.
    WriteFile(File(), "[Messages]\nMessage Font=Ari\ral\n[Network]\rServer Address=example.org\r\n");
    TOptionsMgr options(File());
    EXPECT_EQ(options.Values().MessageFont, "Ari");
    EXPECT_EQ(options.NetworkSnapshot().ServerAddress, "example.org");
    ASSERT_NO_THROW(options.Save());
    TOptionsMgr again(File());
    EXPECT_EQ(again.Values().MessageFont, "Ari");
    EXPECT_EQ(again.NetworkSnapshot().ServerAddress, "example.org");
}

TEST_F(OptionsMgrTest, SocksLevelIsFourOrFive) {
    // Only 5 is kept; every other value, including non-numbers, becomes 4.
    for (const auto& [text, level] :
         {std::pair<const char*, int>{"7", 4}, {"5", 5}, {"4", 4}, {"0", 4}, {"-5", 4}, {"x", 4}}) {
        WriteFile(File(), std::string("[Network]\nSocks Level=") + text + "\n");
        EXPECT_EQ(TOptionsMgr(File()).NetworkSnapshot().SocksLevel, level) << text;
    }
}

TEST_F(OptionsMgrTest, FontStyleBits) {
    // One bit per field, in field order from bit 0: {true,false,true,false} is 1 + 4 = 5.
    EXPECT_EQ(FontStyleToInt({true, false, true, false}), 5);
    EXPECT_EQ(FontStyleToInt({false, true, false, true}), 10);
    EXPECT_EQ(IntToFontStyle(5), (TFontStyles{true, false, true, false}));
    // 24 is 16 + 8: bit 4 is dropped and bit 3 sets the fourth field.
    EXPECT_EQ(IntToFontStyle(16 + 8), (TFontStyles{false, false, false, true}));  // other bits ignored

    TOptionsMgr options(File());
    options.Update([](TOptions& v) { v.MessageFontStyle = {true, false, true, false}; });
    options.Save();
    EXPECT_EQ(TIniFile(ReadFile(File())).ReadInteger("Messages", "Message Font Style", -1), 5);
    EXPECT_EQ(TOptionsMgr(File()).Values().MessageFontStyle, (TFontStyles{true, false, true, false}));
}

TEST_F(OptionsMgrTest, TheRememberedKeyIsSavedHiddenForgottenAndMayBeDamaged) {
    const std::string key = HashString("correct horse");
    {
        TOptionsMgr options(File());
        options.Update([&](TOptions& v) {
            v.SavePassphrase = true;
            v.Passphrase = key;
        });
        options.Save();
    }
    const std::string stored = TIniFile(ReadFile(File())).ReadString("Security", "Passphrase", "");
    // The stored text never contains the key itself; it is the key encrypted with the fixed string
    // below and then MIME-encoded, and PassphraseKey reverses both steps.
    EXPECT_EQ(stored.find(key), std::string::npos);
    EXPECT_EQ(DecryptString(MimeDecodeString(stored), "Kp7#wQz!Lm2$Vt9&"), key);
    EXPECT_EQ(TOptionsMgr(File()).PassphraseKey(), key);

    // Forgotten: the file no longer holds it, and a new run starts without it.
    {
        TOptionsMgr options(File());
        // Turning SavePassphrase off and saving clears the stored value.
        options.Update([](TOptions& v) { v.SavePassphrase = false; });
        options.Save();
    }
    EXPECT_EQ(TIniFile(ReadFile(File())).ReadString("Security", "Passphrase", "x"), "");
    EXPECT_EQ(TOptionsMgr(File()).PassphraseKey(), "");

    // A remembered value with "Save Passphrase" off is not used.
    WriteFile(File(), "[Security]\nSave Passphrase=0\nPassphrase=" + stored + "\n");
    // With Save Passphrase at 0, a stored value is ignored and PassphraseKey returns empty.
    EXPECT_EQ(TOptionsMgr(File()).PassphraseKey(), "");

    // Damaged values give some other key (start-up refuses it), never a failure.
    for (const std::string& damaged :
         {std::string("!!!!"), std::string("QUJD"), stored.substr(1), std::string()}) {
        WriteFile(File(), "[Security]\nSave Passphrase=1\nPassphrase=" + damaged + "\n");
        std::string loaded;
        ASSERT_NO_THROW(loaded = TOptionsMgr(File()).PassphraseKey()) << damaged;
        EXPECT_NE(loaded, key) << damaged;
    }
}

TEST_F(OptionsMgrTest, AFileThatCannotBeReadIsNeverReplaced) {
    // A file that exists but cannot be read makes the constructor throw instead of falling back to
    // defaults, so no later Save can overwrite it.
    std::filesystem::create_directory(File());  // exists, but no file can be read there
    EXPECT_THROW(TOptionsMgr{File()}, EFOpenError);
    std::filesystem::remove(File());

    WriteFile(File(), "[Window]\nLeft=1\n");
    TOptionsMgr options(File());
    // A value holding a line break cannot be written as one ini line: Save throws EConvertError
    // and leaves the old file as it was.
    options.Update([](TOptions& v) { v.Network.SocksPassword = "two\nlines"; });
    EXPECT_THROW(options.Save(), EConvertError);
    EXPECT_EQ(ReadFile(File()), "[Window]\nLeft=1\n");
}

TEST_F(OptionsMgrTest, ANetworkSnapshotIsNeverHalfOfOneChangeAndHalfOfAnother) {
    TOptionsMgr options(File());
    std::atomic<bool> done{false};
    // Each Update sets server and port together, so every consistent snapshot pairs
    // "proxy-N.example" with port N.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            options.Update([i](TOptions& v) {
                v.Network.SocksServer = "proxy-" + std::to_string(i) + ".example";
                v.Network.SocksPort = std::to_string(i);
            });
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const TNetworkOptions n = options.NetworkSnapshot();
        // The port is empty before the first Update lands; once it is set, the server must carry
        // the same number.
        if (!n.SocksPort.empty() && n.SocksServer != "proxy-" + n.SocksPort + ".example") ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
