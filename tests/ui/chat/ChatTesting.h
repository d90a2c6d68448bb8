#pragma once
// What the tests of the chat windows, the chat dialogs and the search windows
// share: a client engine with real stores in a folder of its own, and a chat
// host that records what the windows ask of the server and of the main
// window instead of (or besides) doing it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/EventQueue.h"
#include "client/TestClient.h"
#include "ui/chat/ChatHost.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/Sounds.h"
#include "ui/common/UiTesting.h"

// An engine whose user is OwnID with a full name, with a friends store and a
// message store under a test key in a folder of its own; no router unless a
// test starts one.
class TChatEngine {
public:
    explicit TChatEngine(const std::string& OwnID, const std::string& FullName = "");
    ~TChatEngine();

    // A friend with a display name (the ID when empty), a presence and,
    // optionally, a public key.
    void AddFriend(const std::string& ID, const std::string& Alias, int16_t State = 1,
                   const TKeyPart* PublicKey = nullptr);
    // Every entry of the message store, read back.
    std::vector<std::unique_ptr<TDispatchStore>> StoredMessages() const;

    clienttest::TTempFolder Folder;
    TEventQueue Events;
    TClientEngine Engine;
};

// Records the requests as "code arguments..." lines, the transcripts, what
// is spoken and the windows asked for. With Forward the requests also go to
// the engine's router and the transcripts to its message store.
class TTestChatHost : public TChatHost {
public:
    explicit TTestChatHost(TClientEngine& Engine, bool Forward = false);

    void CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description) override;
    void JoinChat(const std::string& ChatID) override;
    void SendChatMessage(const std::string& Text, const std::string& ChatID,
                         const std::string& ChatKey) override;
    void LeaveChat(const std::string& ChatID, const std::string& LoginID) override;
    void CloseChat(const std::string& ChatID) override;
    bool InviteToChat(const std::string& LoginID, const std::string& Text, const std::string& ChatID,
                      const std::string& ChatKey) override;
    void SearchUsers(int32_t Flags, const std::string& Key) override;
    void SearchForums(bool InTitle, bool InDescription, const std::string& Key) override;

    TClientState State() const override { return ClientState; }
    void Speak(const std::string& Text) override { Spoken.push_back(Text); }
    void StoreTranscript(std::unique_ptr<TDispatchStore> Transcript) override;
    IUiPause& Pause() override { return NoPause; }
    void ShowHelpTopic(const std::string& Topic) override { Opened.push_back("help " + Topic); }
    void OpenFriendshipRequest(QWidget* Owner, const std::string& LoginID) override;
    void OpenAddIgnore(QWidget* Owner, const std::string& LoginID) override;
    void OpenMessage(QWidget* Owner, const std::vector<std::string>& LoginIDs,
                     const std::vector<std::string>& Files) override;
    void OpenVoiceRecorder(QWidget* Owner, const std::vector<std::string>& LoginIDs) override;
    bool SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs) override;

    // The requests of one code, or all.
    std::vector<std::string> RequestsOf(int Code) const;

    const bool Forward;
    std::vector<std::string> Requests;
    std::vector<std::unique_ptr<TDispatchStore>> Transcripts;
    std::vector<std::string> Spoken;
    std::vector<std::string> Opened;
    TClientState ClientState = csOnline;
    TNoPause NoPause;
    // What the friend picker answers: nothing (cancelled) or these IDs.
    std::optional<std::vector<std::string>> Picked;
    // Requests that raise instead of going out, by code.
    std::vector<int> Failing;

private:
    void Record(int Code, const std::string& Line);
};

// The texts of the queued messages of the message service, as
// "caption: text".
std::vector<std::string> ShownMessages();
