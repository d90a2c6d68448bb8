#pragma once
// The user's options and network settings with their defaults, kept in
// "options.ini", and the passphrase key for the run. The user-interface thread
// reads and changes them; the attachment transfer and start-up read the network
// settings from other threads, so every access goes through one lock and readers
// get a consistent copy.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The server's host name when the file names none.
inline constexpr const char* kDefaultServerAddress = "server.quietbird.net";

// The font styles of new letters; stored as bits 1 bold, 2 italic, 4 underline,
// 8 strike-out.
struct TFontStyles {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontStyles&) const = default;
};
int32_t FontStyleToInt(const TFontStyles& Style);
// Bits other than the four are ignored.
TFontStyles IntToFontStyle(int32_t Value);

// How to reach the server and serve attachments; a copy taken under the lock.
struct TNetworkOptions {
    std::string ServerAddress = kDefaultServerAddress;
    std::string ServerPort = "4100";
    std::string ClientListenPort;  // empty: any free port
    bool UseSocks = false;
    std::string SocksServer;
    std::string SocksPort;
    int32_t SocksLevel = 4;  // 4 or 5
    bool SocksAuthentication = false;
    std::string SocksUsercode;
    std::string SocksPassword;
    bool operator==(const TNetworkOptions&) const = default;
};

// Every option, each at the default it has when the file does not name it.
struct TOptions {
    // Alerts
    bool UseSound = true;
    bool UsePopups = true;
    bool UseInfoPopups = false;
    bool SpeakMessage = false;
    int32_t Voice = 0;
    // Display
    bool StayOnTop = false;
    int32_t FriendsListBGColor = 0xC6FFFF;  // 0x00BBGGRR
    bool StartIconified = false;
    int32_t SortType = 0;
    int32_t DisplayType = 0;  // 0 display name, 1 login ID, 2 full name
    bool ShowTips = true;
    int32_t LastTip = 0;
    bool ShowFriendTips = true;
    bool WarnOnFileSend = true;
    // Network
    TNetworkOptions Network;
    // Messages
    std::string MessageFont = "Arial";
    int32_t MessageColor = 0;
    int32_t MessageBGColor = 0xC6FFFF;
    int32_t MessageFontSize = 12;
    TFontStyles MessageFontStyle;
    bool IncludeReply = false;
    bool SignMessages = true;
    // Security
    bool SavePassphrase = false;
    std::string Passphrase;  // the passphrase key (a hash string), not the passphrase
    // Presence flags of the main window; never stored.
    bool DoNotDisturb = false;
    bool Away = false;
};

// The text of an INI file, empty when there is no file; a file that exists but
// cannot be read raises, so that it is never rewritten as if it were empty.
std::string ReadIniText(const std::string& fileName);

class TOptionsMgr {
public:
    // The defaults, then Load.
    explicit TOptionsMgr(std::string FileName);
    TOptionsMgr(const TOptionsMgr&) = delete;
    TOptionsMgr& operator=(const TOptionsMgr&) = delete;

    // Reads every stored option, a missing one keeping its current value. A file
    // or section that does not exist keeps them all; a file that exists but cannot
    // be read raises, so that a later Save never replaces it with defaults.
    void Load();
    // Writes every stored option into the file as it is now on disk, keeping its
    // other sections and keys, through a new file that replaces the old one; the
    // file is readable by the user only.
    void Save();

    // A consistent copy of every option.
    TOptions Values() const;
    TNetworkOptions NetworkSnapshot() const;
    std::string PassphraseKey() const;
    // Changes options in place under the lock; Change must not call back into
    // this object.
    void Update(const std::function<void(TOptions&)>& Change);

    const std::string& FileName() const { return fileName_; }

private:
    const std::string fileName_;
    mutable std::mutex lock_;
    TOptions values_;
};
