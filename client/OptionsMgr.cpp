/*
 * Reads and writes TOptions in an INI file through a single table, EachOption, which runs in
 * either a reading or a writing mode. Load parses the file outside the lock and fills values_
 * under it. Save takes a copy under the lock, then merges it into the file's current text outside
 * the lock and replaces the file atomically with mode 0600. Every read or change of values_ goes
 * through lock_.
 */
#include "client/OptionsMgr.h"

#include <filesystem>

#include "crypto/CryptUtils.h"
#include "crypto/MimeEncoder.h"
#include "foundation/IOUtilities.h"
#include "platform/IniFiles.h"

namespace {

// The remembered key is hidden under this fixed key; every client reads it so.
// It hides the key from a glance, nothing more.
constexpr const char* kRememberKey = "Kp7#wQz!Lm2$Vt9&";

// The section names are shared by both modes, so a key's section cannot differ between Load and
// Save.
constexpr const char* kAlerts = "Alerts";
constexpr const char* kDisplay = "Display";
constexpr const char* kMessages = "Messages";
constexpr const char* kNetwork = "Network";
constexpr const char* kSecurity = "Security";

// Every stored option once, section by section in file order; Load and Save both
// walk it, so the two never disagree on a name.
template <bool writing, class Ini>
void EachOption(Ini& ini, TOptions& o) {
    // When reading, the field's current value is the default passed in, so a missing key leaves
    // the field unchanged.
    auto flag = [&](const char* section, const char* key, auto& field) {
        if constexpr (writing)
            ini.WriteBool(section, key, field);
        else
            field = ini.ReadBool(section, key, field);
    };
    auto number = [&](const char* section, const char* key, auto& field) {
        if constexpr (writing)
            ini.WriteInteger(section, key, field);
        else
            field = ini.ReadInteger(section, key, field);
    };
    auto text = [&](const char* section, const char* key, auto& field) {
        if constexpr (writing)
            ini.WriteString(section, key, field);
        else
            field = ini.ReadString(section, key, field);
    };
    flag(kAlerts, "Use Sound", o.UseSound);
    flag(kAlerts, "Use Popups", o.UsePopups);
    flag(kAlerts, "Use Info Popups", o.UseInfoPopups);
    flag(kAlerts, "Speak Message", o.SpeakMessage);
    number(kAlerts, "Voice", o.Voice);

    flag(kDisplay, "Stay On Top", o.StayOnTop);
    number(kDisplay, "Friends List BG Color", o.FriendsListBGColor);
    flag(kDisplay, "Start Iconified", o.StartIconified);
    number(kDisplay, "Sort Type", o.SortType);
    number(kDisplay, "Display Type", o.DisplayType);
    flag(kDisplay, "Show Tips", o.ShowTips);
    number(kDisplay, "Last Tip", o.LastTip);
    flag(kDisplay, "Show Friend Tips", o.ShowFriendTips);
    flag(kDisplay, "Warn On File Send", o.WarnOnFileSend);

    text(kMessages, "Message Font", o.MessageFont);
    number(kMessages, "Message Color", o.MessageColor);
    number(kMessages, "Message BG Color", o.MessageBGColor);
    number(kMessages, "Message Font Size", o.MessageFontSize);
    // The style goes through an int in both modes. Writing stores it unchanged; for example, bold
    // with underline is 1|4 = 5, and reading 5 gives those two styles back.
    int32_t style = FontStyleToInt(o.MessageFontStyle);
    number(kMessages, "Message Font Style", style);
    o.MessageFontStyle = IntToFontStyle(style);
    flag(kMessages, "Include Reply", o.IncludeReply);
    flag(kMessages, "Sign Messages", o.SignMessages);

    TNetworkOptions& n = o.Network;
    text(kNetwork, "Server Port", n.ServerPort);
    text(kNetwork, "Server Address", n.ServerAddress);
    text(kNetwork, "Client Listen Port", n.ClientListenPort);
    flag(kNetwork, "Use Socks", n.UseSocks);
    flag(kNetwork, "Socks Authentication", n.SocksAuthentication);
    number(kNetwork, "Socks Level", n.SocksLevel);
    // This runs after the level has been read or written. When reading, a stored level such as 3
    // becomes 4. When writing, the number is already in the file, and only Save's copy is changed.
    if (n.SocksLevel != 4 && n.SocksLevel != 5) n.SocksLevel = 4;
    text(kNetwork, "Socks Password", n.SocksPassword);
    text(kNetwork, "Socks Port", n.SocksPort);
    text(kNetwork, "Socks Server", n.SocksServer);
    text(kNetwork, "Socks Usercode", n.SocksUsercode);

    flag(kSecurity, "Save Passphrase", o.SavePassphrase);
    // If saving the passphrase is off, an empty value is written, which replaces any value stored
    // earlier.
    if constexpr (writing) {
        ini.WriteString(kSecurity, "Passphrase",
                        o.SavePassphrase ? MimeEncodeString(EncryptString(o.Passphrase, kRememberKey)) : "");
    } else {
        // A damaged value gives a wrong key, which start-up refuses like a wrong passphrase.
        if (o.SavePassphrase && ini.ValueExists(kSecurity, "Passphrase"))
            o.Passphrase =
                DecryptString(MimeDecodeString(ini.ReadString(kSecurity, "Passphrase", "")), kRememberKey);
    }
}

}  // namespace

// The status call takes an error_code, so it does not throw. Only not_found gives empty text; any
// other status goes on to the read.
std::string ReadIniText(const std::string& fileName) {
    std::error_code ec;
    if (std::filesystem::status(fileName, ec).type() == std::filesystem::file_type::not_found) return {};
    const std::vector<uint8_t> bytes = ReadFileToBuffer(fileName);
    return std::string(bytes.begin(), bytes.end());
}

// Each style sets its own bit: bold 1, italic 2, underline 4, strike-out 8, so all four together
// give 15.
int32_t FontStyleToInt(const TFontStyles& Style) {
    return (Style.Bold ? 1 : 0) | (Style.Italic ? 2 : 0) | (Style.Underline ? 4 : 0) |
           (Style.StrikeOut ? 8 : 0);
}

TFontStyles IntToFontStyle(int32_t Value) {
    return TFontStyles{(Value & 1) != 0, (Value & 2) != 0, (Value & 4) != 0, (Value & 8) != 0};
}

// The defaults come from the member initialisers of TOptions, and Load then overlays whatever the
// file holds.
TOptionsMgr::TOptionsMgr(std::string FileName) : fileName_(std::move(FileName)) {
    Load();
}

// The file is read and parsed before the lock is taken, so file input never holds the lock.
void TOptionsMgr::Load() {
    const TIniFile ini(ReadIniText(fileName_));
    std::lock_guard guard(lock_);
    EachOption<false>(ini, values_);
}

// Values() takes its copy under the lock. A change made after that copy reaches the file only with
// the next Save.
void TOptionsMgr::Save() {
    TIniFile ini(ReadIniText(fileName_));
    TOptions values = Values();
    EachOption<true>(ini, values);
    plat::WriteFileAtomic(fileName_, ini.Text(), 0600);
}

TOptions TOptionsMgr::Values() const {
    std::lock_guard guard(lock_);
    return values_;
}

TNetworkOptions TOptionsMgr::NetworkSnapshot() const {
    std::lock_guard guard(lock_);
    return values_.Network;
}

std::string TOptionsMgr::PassphraseKey() const {
    std::lock_guard guard(lock_);
    return values_.Passphrase;
}

// The lock is a plain std::mutex, so a Change that calls back into this object deadlocks.
void TOptionsMgr::Update(const std::function<void(TOptions&)>& Change) {
    std::lock_guard guard(lock_);
    Change(values_);
}
