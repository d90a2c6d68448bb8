/*
 * Keeps everything the loopback server knows: accounts, friendships, pending requests, stored
 * letters, forums, chats, messages of the day and sessions. Handle answers each decoded request
 * under one mutex. It checks the envelope kind, the test controls and the reply cache, then
 * dispatches on the command code to a handler. The handler reads the fields and fills a
 * TRequestCtx with a reply and notices, and Keep writes the state before anything goes out. The
 * kept parts go to state.dat through Image and come back through Restore, sealed by a hash;
 * sessions, presence, chats in progress and the reply cache live only in memory. Tests steer
 * answers with overrides, drops and silencing, and watch through the event log and the inspection
 * methods, which all take the same mutex.
 */
#include "ServerState.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "foundation/objList.h"
#include "foundation/objSet.h"
#include "foundation/objWrap.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "messaging/UDPMessage.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/SecureRandom.h"

namespace {

// Status codes the server answers with.
constexpr int16_t stOk = 0;
constexpr int16_t stTaken = 1;
constexpr int16_t stUserLimit = 2;
constexpr int16_t stBadResponse = 3;
constexpr int16_t stUnknown = 4;
constexpr int16_t stNoMessage = 6;
constexpr int16_t stNotFriend = 9;
constexpr int16_t stChatFull = 11;
constexpr int16_t stChatClosed = 15;
constexpr int16_t stBoxFull = 16;
constexpr int16_t stIgnored = 17;
constexpr int16_t stIDRules = 21;
constexpr int16_t stIllegalText = 25;
constexpr int16_t stTitleTaken = 26;
constexpr int16_t stTitleRules = 27;
constexpr int16_t stLoginUnknown = 28;

// Bytes a kind-2 envelope and reply 60 put around a stored dispatch.
constexpr size_t FetchReplyOverhead = 46 + 20;
// Ping lists at most this many mailbox IDs, taken from the front of the mailbox, which holds
// letters in the order they arrived.
constexpr size_t MaxPingIDs = 1000;
// SearchUsers and SearchForums stop adding rows at this count.
constexpr size_t MaxSearchRows = 100;
// UsableKey refuses a modulus shorter than this at sign-up, on a key update and when a kept state
// is read back.
constexpr int MinKeyBits = 256;
// A login whose session key is longer than this many bytes is dropped unanswered.
constexpr int MaxSessionKey = 32;

// Casting to unsigned char keeps bytes of 128 and above (for example UTF-8) out of the test; only
// bytes below 32 and DEL count.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    });
}

// 3 to 64 characters, no quotes, brackets, braces or control characters,
// not starting with a blank or "#".
bool ValidName(const std::string& s, size_t minLength) {
    // minLength lets chat-session names be one character long while IDs and forum titles need
    // three; the 64 limit counts bytes.
    if (s.size() < minLength || s.size() > 64 || HasControl(s)) return false;
    // s[0] exists here because every caller passes a minLength of at least 1.
    if (s[0] == ' ' || s[0] == '#') return false;
    return s.find_first_of("'\"`()[]{}<>") == std::string::npos;
}

// Only A to Z are folded, so matching ignores case for ASCII letters alone.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An empty key matches nothing, so a search with no text returns no rows.
bool StartsWith(const std::string& text, const std::string& key) {
    return !key.empty() && Lower(text).rfind(Lower(key), 0) == 0;
}

bool Contains(const std::string& text, const std::string& key) {
    return !key.empty() && Lower(text).find(Lower(key)) != std::string::npos;
}

// Strength is not compared, only modulus and exponent; a null on either side never counts as the
// same key.
bool SameKey(const TKeyPart* a, const TKeyPart* b) {
    return a && b && a->Modulus == b->Modulus && a->Exponent == b->Exponent;
}

// A public part only: a private part is never stored or handed on.
std::unique_ptr<TKeyPart> PublicCopy(const TKeyPart& key) {
    // The copy carries modulus, exponent and strength, so whatever else the source object holds is
    // left behind.
    auto copy = std::make_unique<TKeyPart>();
    copy->Modulus = key.Modulus;
    copy->Exponent = key.Exponent;
    copy->Strength = key.Strength;
    return copy;
}

// A key the client itself would take (the check every key given as text
// passes) and of a size the server asks for: one stored or handed on that no
// RSA operation could use would fail each friend it reaches.
bool UsableKey(const TKeyPart* key) {
    // A key whose text form FromText would refuse is also refused here, through the round trip
    // below.
    if (!key || key->Modulus.NumBits() < MinKeyBits) return false;
    try {
        TKeyPart::FromText(PublicCopy(*key)->AsText());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Orders the pair so that (A, B) and (B, A) find the same friendship; ("bob", "amy") gives ("amy",
// "bob").
std::pair<std::string, std::string> LinkKey(const std::string& a, const std::string& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Takes the command's buffer together with its peer address and GUID; the mode decides how the
// sender puts it on the wire.
TWire WireOf(TSecureCmd& cmd, TSendMode mode) {
    return TWire{cmd.GetBuffer(), cmd.PeerHost, cmd.PeerPort, cmd.GUID, mode};
}

}  // namespace

// Mailbox holds the IDs of this user's letters in messages_, in arrival order. CurrentKeyID names
// the session that replies and notices use. Presence only matters while that session is live, as
// Online shows.
struct TServerState::TUserRec {
    std::unique_ptr<TKeyPart> Pub;
    std::unique_ptr<TKeyPart> PreviousPub;  // accepted until a login with Pub
    std::string FullName, Email, Persona, Question, Answer;
    bool PublishID = false;
    bool ValidateFriends = true;
    std::set<std::string> Ignoring;
    int16_t Presence = psOffline;
    std::string CurrentKeyID;
    int32_t MotdAcked = 0;
    std::deque<int64_t> Mailbox;
};

// Keyed in sessions_ by the key ID given at login. Logout, expiry and a newer login only clear
// Live, and the entry stays, so a late request under that key still maps to its user.
struct TServerState::TSession {
    std::string User;
    std::string Key;
    std::string Host, Port;
    TClock::time_point LastSeen;
    bool Live = false;
};

// A friendship, and for each side whether it has taken its letter, after
// which the friends list given at login shows it.
struct TServerState::TLink {
    // Each flag tells whether that side has acknowledged the letter that lists the friendship;
    // ListedFriends and presence notices follow these flags.
    bool ListedForFirst = false;
    bool ListedForSecond = false;
};

// Recipient must name a known user; the ID under which it is filed in messages_ comes from
// nextId_.
struct TServerState::TStored {
    std::string Recipient;
    std::vector<uint8_t> Data;
    // A letter telling of a new friendship: its acknowledgement lists the
    // friendship for the recipient.
    std::optional<std::pair<std::string, std::string>> ListsLink;
};

// Kind is 'C' for a chat session or 'F' for a forum. Only forums are kept in state.dat, by title
// and description.
struct TServerState::TChat {
    char Kind = 'C';
    std::string Moderator;  // chat sessions only
    std::string Description;
    std::set<std::string> Members;
};

// Number equals the position in motds_ plus one; Restore checks this so that MotdAcked can serve
// as an index.
struct TServerState::TMotd {
    int32_t Number = 0;
    std::string Sender;
    double Sent = 0;
    std::string RTF;
};

// Handlers read from Cmd and leave at most one Reply, any Notices for other users, and the Status
// and Detail that Handle copies into the event.
struct TServerState::TRequestCtx {
    TRequestCtx(TSecureCmd& cmd, TClock::time_point now) : Cmd(cmd), Now(now) {}
    TSecureCmd& Cmd;
    TClock::time_point Now;
    int32_t Version = 0;
    std::string User;
    std::optional<TWire> Reply;
    std::vector<TWire> Notices;
    int16_t Status = 0;
    std::string Detail;
};

// With a folder, locks it, then restores state.dat if it exists or writes a fresh empty one. It
// throws EServerFolderInUse, EServerStateDamaged or EWriteError rather than run on a state it
// cannot keep.
TServerState::TServerState(const TLoopbackServerConfig& Config, std::shared_ptr<const TKey> Key)
    : config_(Config), key_(std::move(Key)), clock_(config_.Timings.GetClock()) {
    // Message IDs never come back, not even after a restart on a new state:
    // clients keep the IDs they have fetched for their whole run.
    uint64_t seed = 0;
    plat::SecureRandomBytes(&seed, sizeof seed);
    // Masking to 48 bits and adding one gives a positive start with plenty of room below the Int64
    // limit; Restore later replaces it with the kept value.
    nextId_ = static_cast<int64_t>(seed & 0xFFFFFFFFFFFFull) + 1;
    stateId_ = NewGUIDString();
    // With no folder, the state lives in memory only, and Keep always reports success without
    // writing.
    if (config_.Folder.empty()) return;

    std::filesystem::create_directories(config_.Folder);
    // The lock is held for the object's lifetime, so a second state opened on the same folder
    // fails here.
    folderLock_ = plat::TFileLock::TryAcquire((std::filesystem::path(config_.Folder) / "server.lock").string());
    if (!folderLock_)
        throw EServerFolderInUse("Another loopback server keeps its state in \"" + config_.Folder + "\"");
    const std::string file = StateFile(config_.Folder);
    // Whatever is under the name is read: a file that cannot be is never
    // taken for a missing one and overwritten with an empty state.
    if (plat::FileStatus(file, false).Exists) {
        try {
            const std::vector<uint8_t> image = ReadFileToBuffer(file);
            Restore(image);
            // kept_ holds the exact bytes read, so a Keep with nothing changed writes nothing.
            kept_ = image;
        } catch (const std::exception& e) {
            throw EServerStateDamaged("The loopback server's state \"" + file + "\" cannot be read (" +
                                      e.what() +
                                      "). It is left as it is; move it away to start with no accounts.");
        }
        return;
    }
    // A new folder gets its empty state written at once, so a folder that cannot be written fails
    // at start rather than at the first request.
    if (!Keep()) throw EWriteError("The loopback server's state \"" + file + "\" cannot be written");
}

std::string TServerState::StateID() const {
    std::lock_guard lock(mutex_);
    return stateId_;
}

std::string TServerState::StateFile(const std::string& Folder) {
    return (std::filesystem::path(Folder) / "state.dat").string();
}

TServerState::~TServerState() = default;

// Returns an empty string for an unknown key ID; the key of a session that is no longer live is
// still returned.
std::string TServerState::LookupKey(const std::string& KeyID) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(KeyID);
    return it == sessions_.end() ? std::string() : it->second->Key;
}

// ---- the kept state
//
// "state.dat": the object stream's values in this order, then the SHA-1 hash
// (HashString text) of every byte before it, so that a file cut short or
// changed is refused as a whole. Every count and length is checked against
// the bytes left before anything is made of it.
//   String "Tavo Quietbird loopback server state", Int32 version 1,
//   String state ID, Int64 next message ID,
//   users:     Int32 n, n x (String ID, String key as text, String previous
//              key or "", Strings full name, e-mail, persona, question,
//              answer, Booleans publish ID, validate friends, Int32 messages
//              of the day taken, Int32 m, m x String ignored ID)
//   links:     Int32 n, n x (String first, String second, Booleans listed
//              for the first, for the second)
//   requests:  Int32 n, n x (String asker, String target)
//   letters:   Int32 n, n x (Int64 ID, String recipient, Data, Boolean lists
//              a link, then String first, String second when it does)
//   forums:    Int32 n, n x (String title, String description)
//   messages of the day: Int32 n, n x (Int32 number, String sender, Double
//              sent, String RTF)
// Sessions, presence and chats in progress end with the server; a forum
// comes back without members.

namespace {

constexpr std::string_view kStateTitle = "Tavo Quietbird loopback server state";
constexpr int32_t kStateVersion = 1;

// The hash of the bytes, as it ends the file.
std::vector<uint8_t> Seal(const std::vector<uint8_t>& body) {
    // Restore takes the size of the seal of an empty body as the size of every seal, which holds
    // as long as the hash text is always the same length.
    auto s = TStreamer::CreateInMemory();
    s->WriteString(HashBuffer(body.data(), body.size()));
    return s->Memory().TakeBytes();
}

// One byte per entry is the lower bound: a count of 1,000,000 with 50 bytes left is refused before
// any entry is read.
size_t ReadCount(TStreamer& s) {
    const int32_t n = s.ReadInteger();
    // Every entry takes at least one byte.
    if (n < 0 || n > s.Remaining()) throw EReadError("A count of " + std::to_string(n) + " entries is impossible");
    return static_cast<size_t>(n);
}

std::unique_ptr<TKeyPart> ReadKey(TStreamer& s) {
    const std::string text = s.ReadString();
    // An empty text stands for no key, as written for a user with no previous key.
    if (text.empty()) return nullptr;
    std::unique_ptr<TKeyPart> key = TKeyPart::FromText(text);
    // A private part is refused, and only the public copy is stored.
    if (!UsableKey(key.get()) || key->InheritsFrom(TPrivateKeyPart::StaticClass()))
        throw EReadError("A user's key is not a usable public key");
    return PublicCopy(*key);
}

void Require(bool Condition, const std::string& What) {
    if (!Condition) throw EReadError(What);
}

}  // namespace

// Callers hold the mutex. Every user has a Pub, because AddUser and Restore both require one, so
// Pub is dereferenced without a check.
std::vector<uint8_t> TServerState::Image() const {
    auto s = TStreamer::CreateInMemory();
    s->WriteString(kStateTitle);
    s->WriteInteger(kStateVersion);
    s->WriteString(stateId_);
    s->WriteInt64(nextId_);
    s->WriteInteger(static_cast<int32_t>(users_.size()));
    for (const auto& [id, u] : users_) {
        s->WriteString(id);
        s->WriteString(u->Pub->AsText());
        s->WriteString(u->PreviousPub ? u->PreviousPub->AsText() : std::string());
        for (const std::string* text : {&u->FullName, &u->Email, &u->Persona, &u->Question, &u->Answer})
            s->WriteString(*text);
        s->WriteBoolean(u->PublishID);
        s->WriteBoolean(u->ValidateFriends);
        s->WriteInteger(u->MotdAcked);
        s->WriteInteger(static_cast<int32_t>(u->Ignoring.size()));
        for (const std::string& other : u->Ignoring)
            s->WriteString(other);
    }
    s->WriteInteger(static_cast<int32_t>(links_.size()));
    for (const auto& [key, link] : links_) {
        s->WriteString(key.first);
        s->WriteString(key.second);
        s->WriteBoolean(link->ListedForFirst);
        s->WriteBoolean(link->ListedForSecond);
    }
    s->WriteInteger(static_cast<int32_t>(pending_.size()));
    for (const auto& [asker, target] : pending_) {
        s->WriteString(asker);
        s->WriteString(target);
    }
    s->WriteInteger(static_cast<int32_t>(messages_.size()));
    for (const auto& [id, m] : messages_) {
        s->WriteInt64(id);
        s->WriteString(m->Recipient);
        s->WriteData(m->Data);
        s->WriteBoolean(m->ListsLink.has_value());
        if (m->ListsLink) {
            s->WriteString(m->ListsLink->first);
            s->WriteString(m->ListsLink->second);
        }
    }
    // Forums are counted first because the count must come before the entries, and chat sessions
    // are left out.
    int32_t forums = 0;
    for (const auto& [title, chat] : chats_)
        forums += chat->Kind == 'F';
    s->WriteInteger(forums);
    for (const auto& [title, chat] : chats_) {
        if (chat->Kind != 'F') continue;
        s->WriteString(title);
        s->WriteString(chat->Description);
    }
    s->WriteInteger(static_cast<int32_t>(motds_.size()));
    for (const auto& motd : motds_) {
        s->WriteInteger(motd->Number);
        s->WriteString(motd->Sender);
        s->WriteDouble(motd->Sent);
        s->WriteString(motd->RTF);
    }
    std::vector<uint8_t> image = s->Memory().TakeBytes();
    const std::vector<uint8_t> seal = Seal(image);
    // The seal covers every byte before it and is appended last.
    image.insert(image.end(), seal.begin(), seal.end());
    return image;
}

// Called only from the constructor, on empty containers. Every failed check throws EReadError,
// which the constructor turns into EServerStateDamaged, leaving the file as it is.
void TServerState::Restore(const std::vector<uint8_t>& Image) {
    const size_t sealSize = Seal({}).size();
    Require(Image.size() > sealSize, "it is too short");
    const std::vector<uint8_t> body(Image.begin(), Image.end() - static_cast<ptrdiff_t>(sealSize));
    // The trailing bytes must equal the hash computed again over the body.
    Require(std::equal(Image.end() - static_cast<ptrdiff_t>(sealSize), Image.end(), Seal(body).begin()),
            "its hash does not match its content");
    auto s = TStreamer::CreateFromBuffer(body.data(), body.size());
    Require(s->ReadString() == kStateTitle, "it is no loopback server state");
    Require(s->ReadInteger() == kStateVersion, "it is of an unknown version");
    stateId_ = s->ReadString();
    Require(!stateId_.empty(), "it has no state ID");
    nextId_ = s->ReadInt64();
    Require(nextId_ > 0, "its next letter ID is impossible");

    const auto known = [this](const std::string& id) { return users_.count(id) != 0; };
    for (size_t n = ReadCount(*s); n > 0; --n) {
        const std::string id = s->ReadString();
        // Three characters is the same minimum that AddUser enforces; a repeated ID is refused,
        // not merged.
        Require(ValidName(id, 3) && !known(id), "a user ID is invalid or twice");
        auto u = std::make_unique<TUserRec>();
        u->Pub = ReadKey(*s);
        Require(u->Pub != nullptr, "a user has no key");
        u->PreviousPub = ReadKey(*s);
        for (std::string* text : {&u->FullName, &u->Email, &u->Persona, &u->Question, &u->Answer})
            *text = s->ReadString();
        u->PublishID = s->ReadBoolean();
        u->ValidateFriends = s->ReadBoolean();
        u->MotdAcked = s->ReadInteger();
        for (size_t m = ReadCount(*s); m > 0; --m)
            u->Ignoring.insert(s->ReadString());
        users_[id] = std::move(u);
    }
    // Checked only after all users are read, because an ignored user may come later in the file.
    for (const auto& [id, u] : users_)
        for (const std::string& other : u->Ignoring)
            Require(known(other), "an ignored user is unknown");
    const auto readPair = [&](const char* what) {
        std::string first = s->ReadString();
        std::string second = s->ReadString();
        // Both ends must be known users and different from each other.
        Require(known(first) && known(second) && first != second, std::string(what) + " names an unknown user");
        return std::make_pair(std::move(first), std::move(second));
    };
    for (size_t n = ReadCount(*s); n > 0; --n) {
        const auto key = readPair("a friendship");
        // first < second matches LinkKey's order, without which FindLink would never find the
        // friendship.
        Require(key.first < key.second && !links_.count(key), "a friendship is out of order or twice");
        auto link = std::make_unique<TLink>();
        link->ListedForFirst = s->ReadBoolean();
        link->ListedForSecond = s->ReadBoolean();
        links_[key] = std::move(link);
    }
    for (size_t n = ReadCount(*s); n > 0; --n)
        Require(pending_.insert(readPair("a friendship request")).second, "a friendship request is there twice");
    for (size_t n = ReadCount(*s); n > 0; --n) {
        const int64_t id = s->ReadInt64();
        // IDs below nextId_ guarantee that letters stored later never reuse a kept ID.
        Require(id > 0 && id < nextId_ && !messages_.count(id), "a letter's ID is impossible or twice");
        auto m = std::make_unique<TStored>();
        m->Recipient = s->ReadString();
        Require(known(m->Recipient), "a letter's recipient is unknown");
        m->Data = s->ReadData();
        if (s->ReadBoolean()) {
            m->ListsLink = readPair("a letter of friendship");
            Require(m->ListsLink->first < m->ListsLink->second, "a letter's friendship is out of order");
        }
        messages_[id] = std::move(m);
    }
    // IDs only grow, so the mailboxes are in the order the letters came.
    for (const auto& [id, m] : messages_)
        users_.at(m->Recipient)->Mailbox.push_back(id);
    for (size_t n = ReadCount(*s); n > 0; --n) {
        const std::string title = s->ReadString();
        // Forums come back with no members; RemoveFromChat only erases a chat when its last member
        // leaves, so an empty restored forum stays.
        Require(ValidName(title, 3) && !chats_.count(title), "a forum title is invalid or twice");
        auto forum = std::make_unique<TChat>();
        forum->Kind = 'F';
        forum->Description = s->ReadString();
        chats_[title] = std::move(forum);
    }
    for (size_t n = ReadCount(*s); n > 0; --n) {
        auto motd = std::make_unique<TMotd>();
        motd->Number = s->ReadInteger();
        // Numbers must run 1, 2, 3 in order, matching what AddMotd assigns.
        Require(motd->Number == static_cast<int32_t>(motds_.size()) + 1, "the messages of the day are out of order");
        motd->Sender = s->ReadString();
        motd->Sent = s->ReadDouble();
        motd->RTF = s->ReadString();
        motds_.push_back(std::move(motd));
    }
    // MotdAcked ranges from 0 to the count; GetMOTDs starts reading at that index.
    for (const auto& [id, u] : users_)
        Require(u->MotdAcked >= 0 && u->MotdAcked <= static_cast<int32_t>(motds_.size()),
                "a user has taken messages of the day that are not there");
    // Bytes left after the last section mean the layout is not this version's.
    Require(s->Remaining() == 0, "bytes follow its content");
}

// Compares with the last bytes written and skips the write if nothing changed. On failure it logs
// and returns false with kept_ unchanged, so the next call tries again.
bool TServerState::Keep() {
    if (config_.Folder.empty()) return true;
    try {
        std::vector<uint8_t> image = Image();
        if (image == kept_) return true;
        plat::WriteFileAtomic(StateFile(config_.Folder), image.data(), image.size(), 0600);
        kept_ = std::move(image);
        return true;
    } catch (const std::exception& e) {
        LogFmt("Loopback server: the state was not written: %s", e.what());
        return false;
    }
}

// ---- the request loop

std::vector<TWire> TServerState::Handle(TSecureCmd& Cmd) {
    // One lock covers the whole request, so handlers and the inspection methods never see a
    // half-done change.
    std::lock_guard lock(mutex_);
    const auto now = clock_.Now();
    // Pruning first means a GUID whose cached answer has aged out is handled as a new request.
    Prune(now);
    TServerEvent event;
    event.Code = Cmd.Code;
    event.Kind = Cmd.Kind;
    event.KeyID = Cmd.KeyID;
    event.GUID = Cmd.GUID;

    TSession* session = nullptr;
    // Only symmetric envelopes name a session. A session is found even when it is no longer live,
    // so event.User names the user who sent it.
    if (Cmd.Kind == TEnvelopeKind::ekSymmetric) {
        auto it = sessions_.find(Cmd.KeyID);
        if (it != sessions_.end()) session = it->second.get();
    }
    if (session) event.User = session->User;

    // A re-send of a request already handled gets the same answer, and
    // nothing is done twice.
    if (auto it = replyCache_.find(Cmd.GUID); it != replyCache_.end()) {
        // Even a repeat re-checks Keep, so an answer held back by an earlier failed write goes out
        // once the state is on disk.
        event.Duplicate = true;
        // An answer goes out only once what it tells of is kept.
        if (!Keep()) event.Refused = true;
        Record(event);
        // A request whose handler left no reply (logout, status change, code 80) gets nothing
        // again.
        if (!it->second.Reply || event.Refused) return {};
        TWire again = *it->second.Reply;
        // The cached reply goes to where the re-send came from.
        again.Host = Cmd.PeerHost;
        again.Port = Cmd.PeerPort;
        return {again};
    }
    // Login (10) and AddUser (20) must arrive under a public-key envelope and Ding (32) in the
    // clear; every other code needs a known session.
    const bool publicKey = Cmd.Code == 10 || Cmd.Code == 20;
    const bool clear = Cmd.Code == 32;
    const bool envelopeOk = publicKey ? Cmd.Kind == TEnvelopeKind::ekPublicKey
                            : clear   ? Cmd.Kind == TEnvelopeKind::ekClear
                                      : session != nullptr;
    // Code 0 in silenced_ silences every code. A refused request is not cached, so a re-send after
    // ResumeAnswering is handled afresh.
    if (!envelopeOk || silenced_.count(0) || silenced_.count(Cmd.Code)) {
        event.Refused = true;
        Record(event);
        return {};
    }
    if (session) {
        // Whatever key the client used, its newest session is the one it is
        // reached at.
        TUserRec& user = *users_.at(session->User);
        // Only the newest session is refreshed, and only while live, so a request under an older
        // key keeps the newest one from expiring.
        auto current = sessions_.find(user.CurrentKeyID);
        if (current != sessions_.end() && current->second->Live) {
            current->second->LastSeen = now;
            current->second->Host = Cmd.PeerHost;
            current->second->Port = Cmd.PeerPort;
        }
    }

    TRequestCtx r(Cmd, now);
    r.User = event.User;
    try {
        // The version is read before anything else; only Login checks it.
        r.Version = Cmd.ReadVersion();
        auto over = overrides_.find(Cmd.Code);
        if (over == overrides_.end()) over = overrides_.find(0);
        // An override for the exact code wins over the catch-all code 0. It applies only to
        // symmetric requests, because ReplyCmd needs a session. OverrideStatus(50, stBoxFull, 2)
        // answers the next two code-50 requests with 16 without running SendMessage, and they are
        // still cached and kept.
        if (over != overrides_.end() && over->second.Times > 0 && Cmd.Kind == TEnvelopeKind::ekSymmetric) {
            const int16_t status = over->second.Status;
            if (--over->second.Times == 0) overrides_.erase(over);
            auto reply = ReplyCmd(r, status);
            r.Reply = WireOf(*reply, TSendMode::smSend);
        } else {
            switch (Cmd.Code) {
                case 10:
                    Login(r);
                    break;
                case 20:
                    AddUser(r);
                    break;
                case 30:
                    Ping(r);
                    break;
                case 32:
                    Ding(r);
                    break;
                case 40:
                    RequestFriendship(r);
                    break;
                case 45:
                    ReplyFriendship(r);
                    break;
                case 50:
                    SendMessage(r);
                    break;
                case 60:
                    FetchMessage(r);
                    break;
                case 61:
                    AckMessage(r);
                    break;
                case 62:
                    AckMOTDs(r);
                    break;
                case 63:
                    GetMOTDs(r);
                    break;
                case 80:
                    break;  // a client's answer to a notice: it has done its work as a confirmation
                case 90:
                    DeleteFriend(r);
                    break;
                case 100:
                    Ignore(r, true);
                    break;
                case 101:
                    Ignore(r, false);
                    break;
                case 102:
                    GetFriendDetails(r);
                    break;
                case 110:
                    UpdateUserDetails(r);
                    break;
                case 120:
                    GetFriends(r);
                    break;
                case 130:
                    Logout(r);
                    break;
                case 140:
                    CreateChat(r);
                    break;
                case 141:
                    JoinChat(r);
                    break;
                case 142:
                    SendChatMessage(r);
                    break;
                case 144:
                    LeaveChat(r);
                    break;
                case 146:
                    CloseChat(r);
                    break;
                case 150:
                    SearchUsers(r);
                    break;
                case 151:
                    SearchForums(r);
                    break;
                case 160:
                    GetIgnoreList(r);
                    break;
                case 170:
                    UpdateKey(r);
                    break;
                case 180:
                    SetStatus(r);
                    break;
                default:
                    // Any other code gets stBadResponse; it can only arrive with a session, so
                    // ReplyCmd has a key to answer under.
                    Ack(r, stBadResponse);
                    break;
            }
        }
    } catch (const std::exception& e) {
        // An unreadable request is dropped without an answer.
        event.Refused = true;
        event.Detail = e.what();
        // Keep runs anyway because a handler may have changed the state before it threw. The
        // request is not cached, so a re-send is read again.
        Keep();
        Record(event);
        return {};
    }
    event.User = r.User;
    event.Status = r.Status;
    event.Detail = r.Detail;
    // Cached even when there is no reply, so a repeat is not run twice; the GUID is queued for
    // Prune in arrival order.
    replyCache_[Cmd.GUID] = TCached{r.Reply, now};
    cacheOrder_.push_back(Cmd.GUID);

    // Nothing is answered that a restart would lose; the client's re-send is
    // answered from the cache once the state could be written.
    if (!Keep()) {
        event.Refused = true;
        event.Detail = "the state could not be written";
        Record(std::move(event));
        return {};
    }

    std::vector<TWire> out;
    bool dropReply = false;
    // The exact code is looked at before the catch-all 0, and at most one counter is used up. The
    // reply is dropped only after it was cached and kept, so the client's re-send gets it, and
    // notices go out regardless.
    for (TCommandCode code : {Cmd.Code, TCommandCode(0)}) {
        auto drop = drops_.find(code);
        if (r.Reply && drop != drops_.end() && drop->second > 0) {
            --drop->second;
            dropReply = true;
            break;
        }
    }
    if (r.Reply && !dropReply) out.push_back(std::move(*r.Reply));
    for (auto& w : r.Notices)
        out.push_back(std::move(w));
    Record(std::move(event));
    return out;
}

void TServerState::Prune(TClock::time_point Now) {
    // cacheOrder_ is in arrival order, so the first fresh entry ends the loop; a GUID whose entry
    // is already gone is simply taken off the queue.
    while (!cacheOrder_.empty()) {
        auto it = replyCache_.find(cacheOrder_.front());
        if (it != replyCache_.end() && Now - it->second.At < config_.ReplyCacheAge) break;
        if (it != replyCache_.end()) replyCache_.erase(it);
        cacheOrder_.pop_front();
    }
}

// Callers hold the mutex; the notification wakes WaitFor and WaitUntil.
void TServerState::Record(TServerEvent Event) {
    log_.push_back(std::move(Event));
    changed_.notify_all();
}

// ---- building blocks

std::unique_ptr<TSecureCmd> TServerState::ReplyCmd(TRequestCtx& r, int16_t Status, int32_t Version) {
    // Under the user's newest key, which is the one the client opens with.
    const TUserRec& user = *users_.at(r.User);
    // at() throws when the user or its current session is missing, and Handle then drops the
    // request unanswered.
    const TSession& session = *sessions_.at(user.CurrentKeyID);
    auto reply = TSecureCmd::CreateSymmetricReply(r.Cmd, user.CurrentKeyID, session.Key);
    reply->WriteVersion(Version);
    reply->WriteSmallInt(Status);
    // Status is recorded here, so every reply built this way shows up in the event log.
    r.Status = Status;
    return reply;
}

void TServerState::Ack(TRequestCtx& r, int16_t Status) {
    auto reply = ReplyCmd(r, Status);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

// Nothing is sent to a user who is not live, so chat and presence notices are lost for them. A
// stored letter still waits in the mailbox for Ping to list it.
void TServerState::Notice(std::vector<TWire>& Out, const std::string& User, TCommandCode Code,
                          const std::function<void(TSecureCmd&)>& Fields, TSendMode Mode) {
    if (!Live(User)) return;
    const TUserRec& user = *users_.at(User);
    const TSession& session = *sessions_.at(user.CurrentKeyID);
    auto notice = TSecureCmd::CreateSymmetric(Code, user.CurrentKeyID, session.Key);
    // The notice goes to the address last seen on the user's current session, which Handle updates
    // on each request.
    notice->PeerHost = session.Host;
    notice->PeerPort = session.Port;
    notice->WriteVersion(1);
    Fields(*notice);
    Out.push_back(WireOf(*notice, Mode));
}

void TServerState::StoreForUser(std::vector<TWire>& Out, const std::string& Recipient,
                                std::vector<uint8_t> Data,
                                std::optional<std::pair<std::string, std::string>> ListsLink) {
    // The letter is filed before the notice, so a fetch prompted by the notice finds it.
    const int64_t id = nextId_++;
    auto stored = std::make_unique<TStored>();
    stored->Recipient = Recipient;
    stored->Data = std::move(Data);
    stored->ListsLink = std::move(ListsLink);
    messages_[id] = std::move(stored);
    users_.at(Recipient)->Mailbox.push_back(id);
    // Code 31 carries only the new letter's ID; a recipient who is not live learns of it at the
    // next Ping.
    Notice(Out, Recipient, 31, [id](TSecureCmd& c) { c.WriteInt64(id); });
}

void TServerState::StoreRequest(std::vector<TWire>& Out, const std::string& Recipient,
                                const std::string& Sender, int16_t Type, const std::string& Data1,
                                const std::string& Data2,
                                std::optional<std::pair<std::string, std::string>> ListsLink) {
    const TUserRec& sender = *users_.at(Sender);
    TRequest request(Sender, Recipient, Type, Data1, Data2, std::string(), sender.Presence);
    // The request is sealed with the recipient's public key through PackPK, and the sender's
    // presence goes into it.
    StoreForUser(Out, Recipient, request.PackPK(*users_.at(Recipient)->Pub), std::move(ListsLink));
}

bool TServerState::Live(const std::string& User) const {
    auto u = users_.find(User);
    if (u == users_.end()) return false;
    auto s = sessions_.find(u->second->CurrentKeyID);
    // Only the session named by CurrentKeyID counts, so an older live-looking session never makes
    // a user live.
    return s != sessions_.end() && s->second->Live;
}

bool TServerState::Online(const std::string& User) const {
    // Away or busy users count as online; psOffline while live, which Login never leaves, does
    // not.
    return Live(User) && users_.at(User)->Presence != psOffline;
}

TServerState::TLink* TServerState::FindLink(const std::string& A, const std::string& B) {
    auto it = links_.find(LinkKey(A, B));
    return it == links_.end() ? nullptr : it->second.get();
}

const TServerState::TLink* TServerState::FindLink(const std::string& A, const std::string& B) const {
    auto it = links_.find(LinkKey(A, B));
    return it == links_.end() ? nullptr : it->second.get();
}

// A friendship whose letter this side has not yet acknowledged is left out.
std::vector<std::string> TServerState::ListedFriends(const std::string& User) const {
    std::vector<std::string> friends;
    for (const auto& [key, link] : links_) {
        if (key.first == User && link->ListedForFirst) friends.push_back(key.second);
        if (key.second == User && link->ListedForSecond) friends.push_back(key.first);
    }
    return friends;
}

void TServerState::TellFriendsPresence(std::vector<TWire>& Out, const std::string& User) {
    const int16_t presence = users_.at(User)->Presence;
    for (const auto& [key, link] : links_) {
        if (key.first != User && key.second != User) continue;
        // Only a friend whose list shows the user hears of them.
        const bool first = key.first != User;
        const std::string& other = first ? key.first : key.second;
        if (!(first ? link->ListedForFirst : link->ListedForSecond) || !Online(other)) continue;
        // Sent as confirmed; the friend's answer arrives as code 80, which Handle accepts without
        // doing anything.
        Notice(
            Out, other, 80,
            [&](TSecureCmd& c) {
                c.WriteSmallInt(stOk);
                c.WriteString(User);
                c.WriteSmallInt(presence);
            },
            TSendMode::smConfirmed);
    }
}

// Every session of the user stops being live, not only the current one. Friends hear only if
// presence was not already offline. Chats are always left.
void TServerState::EndPresence(std::vector<TWire>& Out, const std::string& User) {
    TUserRec& user = *users_.at(User);
    for (auto& [id, s] : sessions_)
        if (s->User == User) s->Live = false;
    if (user.Presence != psOffline) {
        user.Presence = psOffline;
        TellFriendsPresence(Out, User);
    }
    LeaveAllChats(Out, User);
}

void TServerState::LeaveAllChats(std::vector<TWire>& Out, const std::string& User) {
    // IDs are collected first because RemoveFromChat may erase from chats_ while the loop would
    // still be walking it.
    std::vector<std::string> chats;
    for (const auto& [id, chat] : chats_)
        if (chat->Members.count(User)) chats.push_back(id);
    for (const std::string& id : chats)
        RemoveFromChat(Out, id, User);
}

void TServerState::RemoveFromChat(std::vector<TWire>& Out, const std::string& ChatID,
                                  const std::string& User) {
    TChat& chat = *chats_.at(ChatID);
    // The moderator is erased before the loop, so only the others get the closing notice 147;
    // forums have no moderator and take the other path.
    if (chat.Kind == 'C' && chat.Moderator == User) {
        // The moderator's going ends a chat session for everyone.
        chat.Members.erase(User);
        for (const std::string& m : chat.Members)
            Notice(Out, m, 147, [&](TSecureCmd& c) {
                c.WriteSmallInt(stOk);
                c.WriteString(ChatID);
            });
        chats_.erase(ChatID);
        return;
    }
    // The others get 145 naming who left. An emptied chat is erased, so a forum whose last member
    // leaves also drops out of state.dat at the next Keep.
    chat.Members.erase(User);
    for (const std::string& m : chat.Members)
        Notice(Out, m, 145, [&](TSecureCmd& c) {
            c.WriteSmallInt(stOk);
            c.WriteString(ChatID);
            c.WriteString(User);
        });
    if (chat.Members.empty()) chats_.erase(ChatID);
}

// ---- sessions

std::vector<TWire> TServerState::ExpireSessions() {
    // A live session idle longer than SessionTimeout stops being live; presence ends only for a
    // user left with no live current session.
    std::lock_guard lock(mutex_);
    const auto now = clock_.Now();
    std::vector<TWire> out;
    std::set<std::string> ended;
    for (auto& [id, s] : sessions_)
        if (s->Live && now - s->LastSeen > config_.SessionTimeout) {
            s->Live = false;
            ended.insert(s->User);
        }
    for (const std::string& user : ended)
        if (!Live(user)) EndPresence(out, user);
    if (!ended.empty()) {
        // Keep runs only when some session ended, since that is the only way this call can change
        // the kept state.
        Keep();  // a forum its last member left is gone
        changed_.notify_all();
    }
    return out;
}

// Drops every session, chat (forums included), cached reply and presence in memory, while
// accounts, friendships and letters stay. Nothing is written here.
void TServerState::ForgetSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    chats_.clear();
    replyCache_.clear();
    cacheOrder_.clear();
    for (auto& [id, user] : users_) {
        user->Presence = psOffline;
        user->CurrentKeyID.clear();
    }
    changed_.notify_all();
}

// Ends one user's presence at once, whatever the timeout; an unknown user leaves nothing to do but
// Keep and the wake-up.
std::vector<TWire> TServerState::ExpireSession(const std::string& User) {
    std::lock_guard lock(mutex_);
    std::vector<TWire> out;
    if (users_.count(User)) EndPresence(out, User);
    Keep();
    changed_.notify_all();
    return out;
}

// ---- handlers

void TServerState::Login(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    const std::string keyID = r.Cmd.ReadString();
    const std::string sessionKey = r.Cmd.ReadString();
    const std::unique_ptr<TKeyPart> carried = r.Cmd.ReadObjectAs<TKeyPart>();
    const std::string signature = r.Cmd.ReadString();
    // Two small integers follow the signature; they are read to keep the stream in step and are
    // not used.
    r.Cmd.ReadSmallInt();
    r.Cmd.ReadSmallInt();
    // EStreamError sends the request to Handle's catch, which drops it unanswered.
    if (keyID.empty() || sessionKey.empty() || sessionKey.size() > MaxSessionKey)
        throw EStreamError("A login without a usable session key");
    r.User = id;
    r.Detail = keyID;

    // The reply uses the key ID and session key the login itself carries, so even a refused login
    // gets an answer the client can open.
    auto reply = TSecureCmd::CreateSymmetricReply(r.Cmd, keyID, sessionKey);
    reply->WriteVersion(1);
    auto answer = [&](int16_t status) {
        reply->WriteSmallInt(status);
        r.Status = status;
        r.Reply = WireOf(*reply, TSendMode::smSend);
    };
    auto u = users_.find(id);
    // Anything but version 2 answers stUnknown, as an unknown ID does.
    if (r.Version != 2 || u == users_.end()) return answer(stUnknown);
    TUserRec& user = *u->second;
    const bool current = SameKey(carried.get(), user.Pub.get());
    const bool previous = !current && SameKey(carried.get(), user.PreviousPub.get());
    // The carried key must be the user's current or previous public key, and it must verify the
    // signature over the ID.
    if ((!current && !previous) || !RSAVerifyString(id, signature, *carried)) return answer(stUnknown);
    // A login with the new key retires the old one.
    if (current) user.PreviousPub.reset();

    auto existing = sessions_.find(keyID);
    // The same key ID again is a repeated login with a new GUID, which the reply cache cannot
    // catch; it changes nothing. The same key ID claimed by another user is refused.
    if (existing != sessions_.end()) {
        // The same login sent again: nothing changes.
        if (existing->second->User != id) return answer(stUnknown);
        return answer(stOk);
    }
    // Measured before the older sessions are marked not live, since Online would be false
    // afterwards.
    const bool wasOnline = Online(id);
    for (auto& [k, s] : sessions_)
        if (s->User == id) s->Live = false;
    auto session = std::make_unique<TSession>();
    session->User = id;
    session->Key = sessionKey;
    session->Host = r.Cmd.PeerHost;
    session->Port = r.Cmd.PeerPort;
    session->LastSeen = r.Now;
    session->Live = true;
    sessions_[keyID] = std::move(session);
    user.CurrentKeyID = keyID;
    answer(stOk);
    // A login starts the user online, whatever an earlier run of the client
    // left (away, busy): a client that is away or busy says so itself once
    // it has its friends list.
    if (!wasOnline || user.Presence != psOnline) {
        user.Presence = psOnline;
        TellFriendsPresence(r.Notices, id);
    }
}

void TServerState::AddUser(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    r.Cmd.ReadString();
    const std::string question = r.Cmd.ReadString();
    const std::string answerText = r.Cmd.ReadString();
    const std::unique_ptr<TKeyPart> pub = r.Cmd.ReadObjectAs<TKeyPart>();
    r.Cmd.ReadBoolean();
    r.User = id;

    const bool usableKey = UsableKey(pub.get());
    // Under the key the request carries, so the answer reaches only its owner.
    std::unique_ptr<TSecureCmd> reply =
        usableKey ? TSecureCmd::CreatePKReply(r.Cmd, pub.get()) : TSecureCmd::CreateClearReply(r.Cmd);
    auto answer = [&](int16_t status) {
        reply->WriteVersion(1);
        reply->WriteSmallInt(status);
        r.Status = status;
        r.Reply = WireOf(*reply, TSendMode::smSend);
    };
    // Checks run in this order: the ID rules, then text, then the key. "ab" gets stIDRules even
    // with a bad key, and with an unusable key the answer goes in the clear.
    if (!ValidName(id, 3)) return answer(stIDRules);
    if (HasControl(question) || HasControl(answerText)) return answer(stIllegalText);
    if (!usableKey) return answer(stBadResponse);
    if (auto u = users_.find(id); u != users_.end())
        // The same account asked for again (its first answer was lost) is no error.
        return answer(SameKey(u->second->Pub.get(), pub.get()) ? stOk : stTaken);
    // MaxUsers counts every account, whether or not it has ever logged in.
    if (users_.size() >= config_.MaxUsers) return answer(stUserLimit);
    auto user = std::make_unique<TUserRec>();
    // Only the public part is kept, even if the client sent more.
    user->Pub = PublicCopy(*pub);
    user->Question = question;
    user->Answer = answerText;
    users_[id] = std::move(user);
    answer(stOk);
}

void TServerState::Ding(TRequestCtx& r) {
    // Needs no session and touches no state: it only shows the server answers.
    auto reply = TSecureCmd::CreateClearReply(r.Cmd);
    reply->WriteVersion(1);
    reply->WriteSmallInt(stOk);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::Ping(TRequestCtx& r) {
    // A request under a session that is not the user's live current one gets stLoginUnknown
    // instead of a list.
    if (!Live(r.User)) return Ack(r, stLoginUnknown);
    auto reply = ReplyCmd(r, stOk);
    TLinkedList ids(&TWrapInt64::StaticClass(), coOwner);
    for (int64_t id : users_.at(r.User)->Mailbox) {
        if (static_cast<size_t>(ids.Count()) >= MaxPingIDs) break;
        ids.Add(std::make_unique<TWrapInt64>(id));
    }
    reply->WriteObject(&ids);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::RequestFriendship(TRequestCtx& r) {
    const std::string target = r.Cmd.ReadString();
    const std::string text = r.Cmd.ReadString();
    auto t = users_.find(target);
    // An unknown target or the asker itself gets stUnknown.
    if (t == users_.end() || target == r.User) return Ack(r, stUnknown);
    if (t->second->Ignoring.count(r.User)) return Ack(r, stIgnored);
    Ack(r, stOk);
    // pending_ is a set, so asking twice leaves one entry, while a new letter is stored each time.
    pending_.insert({r.User, target});
    // Delivered even to an existing friend: accepting again repairs a side
    // that lost its record.
    StoreRequest(r.Notices, target, r.User, rtFriendshipRequest, text, users_.at(r.User)->Pub->AsText());
}

void TServerState::ReplyFriendship(TRequestCtx& r) {
    const std::string asker = r.Cmd.ReadString();
    const int32_t answer = r.Cmd.ReadInteger();
    // Always stOk, even with no matching request; the outcome reaches the asker only by letter.
    Ack(r, stOk);
    // Answering consumes the pending request, and a request from a since-unknown asker ends here.
    if (!pending_.erase({asker, r.User}) || !users_.count(asker)) return;
    // 0 accepts; 2 refuses and ignores the asker; any other value refuses.
    if (answer == 0) {
        const auto key = LinkKey(asker, r.User);
        if (!links_.count(key)) {
            // The friend limit applies only to a new friendship. Over the limit, the request is
            // consumed and neither side gets a letter.
            if (ListedFriends(asker).size() >= config_.MaxFriends ||
                ListedFriends(r.User).size() >= config_.MaxFriends)
                return;
            links_[key] = std::make_unique<TLink>();
        }
        // Each side learns of the friendship by its letter, and the friends
        // list shows it to that side only once the letter is taken: a list
        // given at login before the letter is fetched must not show a friend
        // the client does not know yet, or it would delete the friendship.
        StoreRequest(r.Notices, asker, r.User, rtFriendshipAccepted, users_.at(r.User)->Pub->AsText(), "",
                     key);
        StoreRequest(r.Notices, r.User, asker, rtFriendshipAccepted, users_.at(asker)->Pub->AsText(), "",
                     key);
        return;
    }
    StoreRequest(r.Notices, asker, r.User, rtFriendshipRefused, "", "");
    // Ignoring the asker makes later requests and letters from them answer stIgnored.
    if (answer == 2) users_.at(r.User)->Ignoring.insert(asker);
}

void TServerState::SendMessage(TRequestCtx& r) {
    const std::string recipient = r.Cmd.ReadString();
    std::vector<uint8_t> data = r.Cmd.ReadData();
    r.Detail = recipient;
    auto answer = [&](int16_t status) {
        // Replies to letters carry version 2, and a failure names the recipient after the status.
        auto reply = ReplyCmd(r, status, 2);
        if (status != stOk) reply->WriteString(recipient);
        r.Reply = WireOf(*reply, TSendMode::smSend);
    };
    auto t = users_.find(recipient);
    if (t == users_.end()) return answer(stUnknown);
    // A friendship in links_ is enough, whether or not it is listed yet on either side.
    if (!FindLink(r.User, recipient)) return answer(stNotFriend);
    if (t->second->Ignoring.count(r.User)) return answer(stIgnored);
    if (t->second->Mailbox.size() >= config_.MailboxLimit) return answer(stBoxFull);
    // The recipient's fetch must be able to carry it.
    if (data.size() + FetchReplyOverhead > static_cast<size_t>(udp::MaxMessageSize)) return answer(stBoxFull);
    // The data must be at least two bytes long and begin with 01 00.
    if (data.size() < 2 || data[0] != 1 || data[1] != 0) return answer(stBadResponse);
    answer(stOk);
    StoreForUser(r.Notices, recipient, std::move(data));
}

void TServerState::FetchMessage(TRequestCtx& r) {
    const int64_t id = r.Cmd.ReadInt64();
    r.Detail = std::to_string(id);
    auto m = messages_.find(id);
    // Another user's letter gets the same answer as a missing one.
    if (m == messages_.end() || m->second->Recipient != r.User) return Ack(r, stNoMessage);
    auto reply = ReplyCmd(r, stOk);
    reply->WriteInt64(id);
    reply->WriteData(m->second->Data.data(), static_cast<int32_t>(m->second->Data.size()));
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::AckMessage(TRequestCtx& r) {
    const int64_t id = r.Cmd.ReadInt64();
    r.Detail = std::to_string(id);
    auto m = messages_.find(id);
    // Acknowledging an unknown or foreign ID still answers stOk, so a repeated acknowledgement is
    // harmless.
    if (m != messages_.end() && m->second->Recipient == r.User) {
        if (m->second->ListsLink) {
            if (auto link = links_.find(*m->second->ListsLink); link != links_.end())
                (r.User == link->first.first ? link->second->ListedForFirst : link->second->ListedForSecond) =
                    true;
        }
        messages_.erase(m);
        auto& box = users_.at(r.User)->Mailbox;
        // The ID is removed wherever it sits, so acknowledging out of order keeps the rest of the
        // mailbox in order.
        box.erase(std::remove(box.begin(), box.end(), id), box.end());
    }
    Ack(r, stOk);
}

void TServerState::AckMOTDs(TRequestCtx& r) {
    const int32_t count = r.Cmd.ReadInteger();
    TUserRec& user = *users_.at(r.User);
    // The count may be negative; the result is clamped to 0 through the number held. With 2 taken
    // and 5 held, a count of 10 gives 5 and a count of -7 gives 0.
    user.MotdAcked = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t(user.MotdAcked) + count, 0, static_cast<int64_t>(motds_.size())));
    Ack(r, stOk);
}

void TServerState::GetMOTDs(TRequestCtx& r) {
    const TUserRec& user = *users_.at(r.User);
    auto reply = ReplyCmd(r, stOk);
    TLinkedList list(&TMOTD::StaticClass(), coOwner);
    // Lists only those not yet taken, starting at index MotdAcked.
    for (size_t i = static_cast<size_t>(user.MotdAcked); i < motds_.size(); ++i) {
        auto motd = std::make_unique<TMOTD>();
        motd->Number = motds_[i]->Number;
        motd->Sender = motds_[i]->Sender;
        motd->Sent = motds_[i]->Sent;
        motd->Body = TRichMessage::CreateText(motds_[i]->RTF);
        list.Add(std::move(motd));
    }
    // The count is written before the list itself.
    reply->WriteInteger(list.Count());
    reply->WriteObject(&list);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::DeleteFriend(TRequestCtx& r) {
    const std::string other = r.Cmd.ReadString();
    r.Detail = other;
    // Either side may delete, and the other side is not told. The answer is stOk even when there
    // was no friendship, and pending requests are left alone.
    links_.erase(LinkKey(r.User, other));
    Ack(r, stOk);
}

void TServerState::Ignore(TRequestCtx& r, bool Add) {
    const std::string other = r.Cmd.ReadString();
    r.Detail = other;
    TUserRec& user = *users_.at(r.User);
    // Removing an unknown ID succeeds, but adding one gets stUnknown.
    if (!Add) {
        user.Ignoring.erase(other);
        return Ack(r, stOk);
    }
    if (!users_.count(other)) return Ack(r, stUnknown);
    user.Ignoring.insert(other);
    Ack(r, stOk);
}

void TServerState::GetIgnoreList(TRequestCtx& r) {
    auto reply = ReplyCmd(r, stOk);
    TWordList words;
    for (const std::string& id : users_.at(r.User)->Ignoring)
        words.Add(id);
    reply->WriteObject(&words);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::GetFriendDetails(TRequestCtx& r) {
    const std::string other = r.Cmd.ReadString();
    auto u = users_.find(other);
    // An unknown user and a user who is not a friend get the same answer, with the ID echoed after
    // the status.
    if (u == users_.end() || !FindLink(r.User, other)) {
        auto reply = ReplyCmd(r, stUnknown);
        reply->WriteString(other);
        r.Reply = WireOf(*reply, TSendMode::smSend);
        return;
    }
    const TUserRec& f = *u->second;
    auto reply = ReplyCmd(r, stOk);
    reply->WriteString(other);
    const TFriendDetails details(other, f.Email, f.FullName, f.Persona,
                                 Online(other) ? f.Presence : psOffline);
    reply->WriteObject(&details);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::UpdateUserDetails(TRequestCtx& r) {
    TUserRec& user = *users_.at(r.User);
    // Every field is read before any is assigned, so a request cut short throws and leaves the
    // user unchanged.
    std::string fullName = r.Cmd.ReadString();
    const bool publish = r.Cmd.ReadBoolean();
    const bool validate = r.Cmd.ReadBoolean();
    std::string email = r.Cmd.ReadString();
    std::string persona = r.Cmd.ReadString();
    std::string question = r.Cmd.ReadString();
    std::string answer = r.Cmd.ReadString();
    user.FullName = std::move(fullName);
    user.PublishID = publish;
    user.ValidateFriends = validate;
    user.Email = std::move(email);
    user.Persona = std::move(persona);
    user.Question = std::move(question);
    user.Answer = std::move(answer);
    Ack(r, stOk);
}

void TServerState::GetFriends(TRequestCtx& r) {
    const TUserRec& user = *users_.at(r.User);
    auto reply = ReplyCmd(r, stOk);
    reply->WriteBoolean(user.PublishID);
    reply->WriteBoolean(user.ValidateFriends);
    TLinkedList list(&TFriendDetails::StaticClass(), coOwner);
    // Only listed friendships appear, so a friend whose letter is not yet acknowledged stays
    // hidden.
    for (const std::string& id : ListedFriends(r.User)) {
        const TUserRec& f = *users_.at(id);
        list.Add(std::make_unique<TFriendDetails>(id, f.Email, f.FullName, f.Persona,
                                                  Online(id) ? f.Presence : psOffline));
    }
    reply->WriteObject(&list);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::Logout(TRequestCtx& r) {
    // No reply is set, so logout is answered with nothing, and a re-send gets nothing from the
    // cache either.
    EndPresence(r.Notices, r.User);
}

void TServerState::CreateChat(TRequestCtx& r) {
    const char kind = r.Cmd.ReadChar();
    const std::string description = r.Cmd.ReadString();
    const std::string name = r.Cmd.ReadString();
    r.Detail = name;
    int16_t status = stOk;
    // Chat-session names may be one character long, forum titles need three, and an unknown kind
    // gets stTitleRules.
    if ((kind != 'C' && kind != 'F') || !ValidName(name, kind == 'F' ? 3 : 1))
        status = stTitleRules;
    else if (chats_.count(name))
        status = stTitleTaken;
    Ack(r, status);
    if (status != stOk) {
        // The window the creator opened closes with the reason.
        Notice(r.Notices, r.User, 141, [&](TSecureCmd& c) {
            c.WriteSmallInt(status);
            c.WriteString(name);
        });
        return;
    }
    auto chat = std::make_unique<TChat>();
    chat->Kind = kind;
    chat->Description = description;
    // The creator is the only member, and nobody else is told; only a chat session gets a
    // moderator.
    if (kind == 'C') chat->Moderator = r.User;
    chat->Members.insert(r.User);
    chats_[name] = std::move(chat);
}

void TServerState::JoinChat(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    r.Detail = id;
    auto c = chats_.find(id);
    int16_t status = stOk;
    if (c == chats_.end())
        status = stChatClosed;
    else if (!c->second->Members.count(r.User) && c->second->Members.size() >= config_.MaxChatMembers)
        status = stChatFull;
    auto reply = ReplyCmd(r, status);
    reply->WriteString(id);
    if (status != stOk) {
        r.Reply = WireOf(*reply, TSendMode::smSend);
        return;
    }
    // The reply carries the chat ID after the status, and on success the member list including the
    // joiner.
    TChat& chat = *c->second;
    chat.Members.insert(r.User);
    TWordList members;
    for (const std::string& m : chat.Members)
        members.Add(m);
    reply->WriteObject(&members);
    r.Reply = WireOf(*reply, TSendMode::smSend);
    // The other members get notice 141 with the full new member list.
    for (const std::string& m : chat.Members) {
        if (m == r.User) continue;
        Notice(r.Notices, m, 141, [&](TSecureCmd& n) {
            n.WriteSmallInt(stOk);
            n.WriteString(id);
            n.WriteObject(&members);
        });
    }
}

void TServerState::SendChatMessage(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    const std::string text = r.Cmd.ReadString();
    r.Detail = text;
    auto c = chats_.find(id);
    // A non-member gets stChatClosed, as a missing chat does.
    if (c == chats_.end() || !c->second->Members.count(r.User)) return Ack(r, stChatClosed);
    Ack(r, stOk);
    // Not to the sender, who shows its own line.
    for (const std::string& m : c->second->Members) {
        if (m == r.User) continue;
        Notice(r.Notices, m, 143, [&](TSecureCmd& n) {
            n.WriteSmallInt(stOk);
            n.WriteString(id);
            n.WriteString(r.User);
            n.WriteString(text);
        });
    }
}

void TServerState::LeaveChat(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    const std::string who = r.Cmd.ReadString();
    r.Detail = who;
    auto c = chats_.find(id);
    if (c == chats_.end()) return Ack(r, stChatClosed);
    TChat& chat = *c->second;
    // In a chat session the moderator may remove anyone; in a forum each member may remove only
    // itself.
    const bool allowed = who == r.User || (chat.Kind == 'C' && chat.Moderator == r.User);
    if (!allowed) return Ack(r, stChatClosed);
    Ack(r, stOk);
    // stOk is answered even when the named user is not a member; then nothing else happens.
    if (!chat.Members.count(who)) return;
    if (chat.Kind == 'C' && chat.Moderator == who) {
        // The moderator leaving ends the chat session.
        for (const std::string& m : chat.Members)
            Notice(r.Notices, m, 145, [&](TSecureCmd& n) {
                n.WriteSmallInt(stOk);
                n.WriteString(id);
                n.WriteString(who);
            });
        chats_.erase(c);
        return;
    }
    // The one removed hears of it too.
    for (const std::string& m : chat.Members)
        Notice(r.Notices, m, 145, [&](TSecureCmd& n) {
            n.WriteSmallInt(stOk);
            n.WriteString(id);
            n.WriteString(who);
        });
    // Erased only after the notices, so the one removed is among those told.
    chat.Members.erase(who);
    if (chat.Members.empty()) chats_.erase(c);
}

void TServerState::CloseChat(TRequestCtx& r) {
    const std::string id = r.Cmd.ReadString();
    r.Detail = id;
    auto c = chats_.find(id);
    // Only the moderator of a chat session may close it, so a forum can never be closed.
    if (c == chats_.end() || c->second->Kind != 'C' || c->second->Moderator != r.User)
        return Ack(r, stChatClosed);
    Ack(r, stOk);
    for (const std::string& m : c->second->Members) {
        if (m == r.User) continue;
        Notice(r.Notices, m, 147, [&](TSecureCmd& n) {
            n.WriteSmallInt(stOk);
            n.WriteString(id);
        });
    }
    chats_.erase(c);
}

void TServerState::SearchUsers(TRequestCtx& r) {
    const int32_t flags = r.Cmd.ReadInteger();
    const std::string key = r.Cmd.ReadString();
    r.Detail = key;
    auto reply = ReplyCmd(r, stOk);
    TLinkedList rows(&TFriendSearch::StaticClass(), coOwner);
    for (const auto& [id, user] : users_) {
        // The asker never finds itself; with SearchRequiresPublish, users who do not publish their
        // ID are hidden.
        if (id == r.User || (config_.SearchRequiresPublish && !user->PublishID)) continue;
        // Checked before matching, so at most MaxSearchRows rows go out.
        if (static_cast<size_t>(rows.Count()) >= MaxSearchRows) break;
        // Flag bit 1 matches the full name, 2 the ID and 4 the e-mail, each by a prefix that
        // ignores case.
        const bool found = ((flags & 1) && StartsWith(user->FullName, key)) ||
                           ((flags & 2) && StartsWith(id, key)) ||
                           ((flags & 4) && StartsWith(user->Email, key));
        if (found) rows.Add(std::make_unique<TFriendSearch>(id, user->FullName, user->Email));
    }
    reply->WriteObject(&rows);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::SearchForums(TRequestCtx& r) {
    const bool inTitle = r.Cmd.ReadBoolean();
    const bool inDescription = r.Cmd.ReadBoolean();
    const std::string key = r.Cmd.ReadString();
    r.Detail = key;
    auto reply = ReplyCmd(r, stOk);
    TLinkedList rows(&TForumsSearch::StaticClass(), coOwner);
    for (const auto& [title, chat] : chats_) {
        if (chat->Kind != 'F') continue;
        if (static_cast<size_t>(rows.Count()) >= MaxSearchRows) break;
        // Forums match on a substring, unlike users, which match on a prefix.
        if ((inTitle && Contains(title, key)) || (inDescription && Contains(chat->Description, key)))
            rows.Add(std::make_unique<TForumsSearch>(title, chat->Description,
                                                     static_cast<int32_t>(chat->Members.size())));
    }
    reply->WriteObject(&rows);
    r.Reply = WireOf(*reply, TSendMode::smSend);
}

void TServerState::UpdateKey(TRequestCtx& r) {
    std::unique_ptr<TKeyPart> key;
    try {
        // A key that cannot be decoded gets stBadResponse, not the silent drop that other
        // unreadable requests get.
        key = r.Cmd.ReadObjectAs<TKeyPart>();
    } catch (const EStreamError&) {
        return Ack(r, stBadResponse);
    }
    // Only a usable public part is taken.
    if (!key || key->InheritsFrom(TPrivateKeyPart::StaticClass()) || !UsableKey(key.get()))
        return Ack(r, stBadResponse);
    TUserRec& user = *users_.at(r.User);
    // The old key becomes the previous one, so a login signed with it still works until the first
    // login with the new key.
    user.PreviousPub = std::move(user.Pub);
    user.Pub = PublicCopy(*key);
    Ack(r, stOk);
    const std::string text = user.Pub->AsText();
    // Each listed friend gets the new key by letter, sealed under that friend's own key.
    for (const std::string& f : ListedFriends(r.User))
        StoreRequest(r.Notices, f, r.User, rtNewKey, text, "");
}

void TServerState::SetStatus(TRequestCtx& r) {
    const int16_t presence = r.Cmd.ReadSmallInt();
    // A value outside psOnline to psAway is ignored; SetStatus never sets a reply, so the client
    // gets no answer either way.
    if (presence < psOnline || presence > psAway) return;
    users_.at(r.User)->Presence = presence;
    TellFriendsPresence(r.Notices, r.User);
}

// ---- administration and inspection

void TServerState::OverrideStatus(TCommandCode Code, int16_t Status, int Times) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier override for this code; code 0 applies to every code without its own
    // override.
    overrides_[Code] = TOverride{Status, Times};
}

void TServerState::DropReplies(TCommandCode Code, int Times) {
    std::lock_guard lock(mutex_);
    // Replies are dropped only after they are cached and kept, so each dropped request is answered
    // on its re-send.
    drops_[Code] = Times;
}

void TServerState::StopAnswering(TCommandCode Code) {
    std::lock_guard lock(mutex_);
    // Code 0 silences every code; silenced requests are recorded as refused and not cached.
    silenced_.insert(Code);
}

void TServerState::ResumeAnswering() {
    std::lock_guard lock(mutex_);
    silenced_.clear();
}

void TServerState::AddMotd(const std::string& Sender, const std::string& RTF) {
    std::lock_guard lock(mutex_);
    auto motd = std::make_unique<TMotd>();
    // Numbers run from 1 in order, as Restore requires.
    motd->Number = static_cast<int32_t>(motds_.size()) + 1;
    motd->Sender = Sender;
    motd->Sent = udp::LocalNow();
    motd->RTF = RTF;
    motds_.push_back(std::move(motd));
    Keep();
}

std::vector<TServerEvent> TServerState::Events() const {
    std::lock_guard lock(mutex_);
    // A copy, so callers can read it without holding the lock.
    return log_;
}

bool TServerState::WaitFor(const std::function<bool(const std::vector<TServerEvent>&)>& Done,
                           std::chrono::milliseconds Timeout) const {
    std::unique_lock lock(mutex_);
    // Done is checked under the mutex at each wake-up and must not call methods that lock it; the
    // result is false on timeout.
    return changed_.wait_for(lock, Timeout, [&] { return Done(log_); });
}

bool TServerState::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        // Done runs without the mutex, so it may call the inspection methods, which lock it
        // themselves.
        if (Done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // A change between the look and the wait is caught at the next slice.
        std::unique_lock lock(mutex_);
        // Waking at least every 20 ms catches a change made between Done and the wait, which would
        // send no fresh notification.
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

int16_t TServerState::PresenceOf(const std::string& User) const {
    std::lock_guard lock(mutex_);
    // Reports offline unless the user is online, whatever presence value is stored.
    return Online(User) ? users_.at(User)->Presence : psOffline;
}

size_t TServerState::MailboxSize(const std::string& User) const {
    std::lock_guard lock(mutex_);
    auto u = users_.find(User);
    return u == users_.end() ? 0 : u->second->Mailbox.size();
}

std::set<std::string> TServerState::FriendsOf(const std::string& User) const {
    std::lock_guard lock(mutex_);
    const auto friends = ListedFriends(User);
    return std::set<std::string>(friends.begin(), friends.end());
}

std::set<std::string> TServerState::IgnoredBy(const std::string& User) const {
    std::lock_guard lock(mutex_);
    auto u = users_.find(User);
    return u == users_.end() ? std::set<std::string>() : u->second->Ignoring;
}

bool TServerState::HasUser(const std::string& User) const {
    std::lock_guard lock(mutex_);
    return users_.count(User) != 0;
}

bool TServerState::HasChat(const std::string& ChatID) const {
    std::lock_guard lock(mutex_);
    return chats_.count(ChatID) != 0;
}

std::set<std::string> TServerState::MembersOf(const std::string& ChatID) const {
    std::lock_guard lock(mutex_);
    auto c = chats_.find(ChatID);
    return c == chats_.end() ? std::set<std::string>() : c->second->Members;
}

std::string TServerState::KeyTextOf(const std::string& User) const {
    std::lock_guard lock(mutex_);
    auto u = users_.find(User);
    // An empty string for an unknown user.
    return u == users_.end() ? std::string() : u->second->Pub->AsText();
}

size_t TServerState::StoredMessages() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}
