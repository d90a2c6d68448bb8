/*
 * Builds the shared fixtures for the chat UI tests. TChatEngine sets up a client engine in a
 * temporary folder and gives it test key 1 and the given identity. It then opens the friends and
 * message stores under one fixed store key, and its destructor stops the router. TTestChatHost
 * turns each server request into a "code arguments" line through Record and passes it on to
 * TChatHost only when Forward is set. Window-opening calls are logged in Opened instead of opening
 * anything, and ShownMessages flattens the message service queue into "caption: text" lines.
 */
#include "ui/chat/ChatTesting.h"

#include <algorithm>

#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"
#include "ui/common/MessageService.h"

// ---- TChatEngine

namespace {
// The friends store and the message store of every TChatEngine are both opened with this one key.
const char* const kStoreKey = "chat test store key";
}

// Folder is declared before Events and Engine, so Folder.Text() exists when the engine config is
// built, and Events exists before Engine receives it.
TChatEngine::TChatEngine(const std::string& OwnID, const std::string& FullName)
    : Folder("chat_" + OwnID), Engine(TEngineConfig{Folder.Text(), clienttest::FastTimings()}, Events) {
    // Every TChatEngine gets its own copy of the same test key, so all test users share one user
    // key.
    Engine.ReplaceUserKey(clienttest::CopyOfKey(*clienttest::TestKey(1)));
    Engine.Identity->UserID = OwnID;
    Engine.Identity->FullName = FullName;
    // The store paths are built by appending the file name straight onto Folder.Text(); no
    // separator is added here.
    Engine.Friends = std::make_unique<TFriendMgr>(Folder.Text() + "friends.dat", kStoreKey);
    Engine.Messages =
        TMessageMgr::Open(Folder.Text() + "messages.idx", Folder.Text() + "messages.dat", kStoreKey);
}

TChatEngine::~TChatEngine() {
    // Stops the router before the members are destroyed in reverse order: Engine first, then
    // Events, then Folder.
    Engine.StopRouter();
}

void TChatEngine::AddFriend(const std::string& ID, const std::string& Alias, int16_t State,
                            const TKeyPart* PublicKey) {
    auto buddy = TFriend::CreateWith(ID, PublicKey, Alias, ID + " Fullname", ID + "@example.org", "");
    buddy->State = State;
    Engine.Friends->AddFriend(std::move(buddy));
}

// Each entry is loaded from the store anew, in the order Entries() gives.
std::vector<std::unique_ptr<TDispatchStore>> TChatEngine::StoredMessages() const {
    std::vector<std::unique_ptr<TDispatchStore>> messages;
    for (const TDispatchIdx* entry : Engine.Messages->Entries())
        messages.push_back(Engine.Messages->LoadMessage(*entry));
    return messages;
}

// ---- TTestChatHost

TTestChatHost::TTestChatHost(TClientEngine& Engine, bool Forward) : TChatHost(Engine), Forward(Forward) {}

// The throw comes before the push, so a failing code is not recorded, and the caller's Forward
// branch is never reached.
void TTestChatHost::Record(int Code, const std::string& Line) {
    if (std::find(Failing.begin(), Failing.end(), Code) != Failing.end())
        throw EClientRouter("Request " + std::to_string(Code) + " failed");
    // An empty Line records the bare code, so JoinChat("") logs "141".
    Requests.push_back(std::to_string(Code) + (Line.empty() ? "" : " " + Line));
}

std::vector<std::string> TTestChatHost::RequestsOf(int Code) const {
    std::vector<std::string> lines;
    const std::string prefix = std::to_string(Code);
    for (const std::string& line : Requests)
        if (line == prefix || line.rfind(prefix + " ", 0) == 0) lines.push_back(line);
    return lines;
}

void TTestChatHost::CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description) {
    // Kind is written as one character, and the description is added after " / " only when it is
    // not empty.
    Record(140, std::string(1, static_cast<char>(Kind)) + " " + Name +
                    (Description.empty() ? "" : " / " + Description));
    if (Forward) TChatHost::CreateChat(Name, Kind, Description);
}

void TTestChatHost::JoinChat(const std::string& ChatID) {
    Record(141, ChatID);
    if (Forward) TChatHost::JoinChat(ChatID);
}

void TTestChatHost::SendChatMessage(const std::string& Text, const std::string& ChatID,
                                    const std::string& ChatKey) {
    Record(142, ChatID + " " + Text);
    if (Forward) TChatHost::SendChatMessage(Text, ChatID, ChatKey);
}

void TTestChatHost::LeaveChat(const std::string& ChatID, const std::string& LoginID) {
    Record(144, ChatID + " " + LoginID);
    if (Forward) TChatHost::LeaveChat(ChatID, LoginID);
}

void TTestChatHost::CloseChat(const std::string& ChatID) {
    Record(146, ChatID);
    if (Forward) TChatHost::CloseChat(ChatID);
}

bool TTestChatHost::InviteToChat(const std::string& LoginID, const std::string& Text,
                                 const std::string& ChatID, const std::string& ChatKey) {
    Record(50, LoginID + " " + Text);
    if (Forward) return TChatHost::InviteToChat(LoginID, Text, ChatID, ChatKey);
    // Without forwarding, the answer is simply whether LoginID is a friend.
    return IsFriend(LoginID);
}

void TTestChatHost::SearchUsers(int32_t Flags, const std::string& Key) {
    // Flags are written in decimal, so sfEmailAddress alone yields "150 4 abc".
    Record(150, std::to_string(Flags) + " " + Key);
    if (Forward) TChatHost::SearchUsers(Flags, Key);
}

void TTestChatHost::SearchForums(bool InTitle, bool InDescription, const std::string& Key) {
    // Title only gives "T-", description only gives "-D", and both give "TD".
    Record(151, std::string(InTitle ? "T" : "-") + (InDescription ? "D" : "-") + " " + Key);
    if (Forward) TChatHost::SearchForums(InTitle, InDescription, Key);
}

// Transcripts are not logged in Requests; each one goes either to the base store or into
// Transcripts, never both.
void TTestChatHost::StoreTranscript(std::unique_ptr<TDispatchStore> Transcript) {
    if (Forward)
        TChatHost::StoreTranscript(std::move(Transcript));
    else
        Transcripts.push_back(std::move(Transcript));
}

void TTestChatHost::OpenFriendshipRequest(QWidget*, const std::string& LoginID) {
    Opened.push_back("friendship " + LoginID);
}

void TTestChatHost::OpenAddIgnore(QWidget*, const std::string& LoginID) {
    Opened.push_back("ignore " + LoginID);
}

// File names get a "+" prefix, so IDs {a, b} and file {f} give "message a b +f".
void TTestChatHost::OpenMessage(QWidget*, const std::vector<std::string>& LoginIDs,
                                const std::vector<std::string>& Files) {
    std::string line = "message";
    for (const std::string& id : LoginIDs)
        line += " " + id;
    for (const std::string& file : Files)
        line += " +" + file;
    Opened.push_back(line);
}

void TTestChatHost::OpenVoiceRecorder(QWidget*, const std::vector<std::string>& LoginIDs) {
    std::string line = "voice";
    for (const std::string& id : LoginIDs)
        line += " " + id;
    Opened.push_back(line);
}

// The prompt is logged even when the picker cancels; with Picked unset, IDs is left untouched and
// false is returned.
bool TTestChatHost::SelectFriends(QWidget*, const std::string& Prompt, std::vector<std::string>& IDs) {
    Opened.push_back("select " + Prompt);
    if (!Picked) return false;
    IDs = *Picked;
    return true;
}

std::vector<std::string> ShownMessages() {
    std::vector<std::string> texts;
    for (const TErrorDescriptor& m : MessageService().Queue().Items())
        texts.push_back(m.Caption + ": " + m.Text);
    return texts;
}
