#pragma once
// What the windows ask of the running client engine beyond its stores: the
// requests they send to the server, and for the main window the steps of
// start-up and shutdown, the keep-alive and the counts it shows. The program's
// port drives the engine itself; tests put a fake in its place that records
// what was asked, over an engine whose stores are real files.
#include <cstdint>
#include <string>
#include <vector>

#include "client/ClientRouter.h"

class TClientEngine;

// The requests the dialogs send. Each is posted and not waited for; a
// failure to send raises.
class IClientRequests {
public:
    virtual ~IClientRequests() = default;
    // The GUID the request went out under: its answer comes under it.
    virtual TGUID RequestFriendship(const std::string& ID, const std::string& Text) = 0;  // 40
    virtual void ReplyFriendship(const std::string& ID, TFriendshipReply Answer) = 0;    // 45
    virtual void DeleteFriend(const std::string& ID) = 0;                                // 90
    virtual void AddIgnore(const std::string& ID) = 0;                                   // 100
    virtual void RemoveIgnore(const std::string& ID) = 0;                                // 101
    virtual void GetFriendDetails(const std::string& ID) = 0;                            // 102
    virtual void GetIgnoreList() = 0;                                                    // 160
    virtual void SetStatus(int16_t Status) = 0;                                          // 180
};

class IEnginePort : public IClientRequests {
public:
    // The stores, the options, the identity and the folders.
    virtual TClientEngine& Engine() = 0;

    // ---- Start-up, in this order; each raises its failure.
    virtual void InitGlobals() = 0;
    virtual void LoadServerInfo() = 0;
    virtual bool IdentityExists() = 0;
    // Under the passphrase key the options hold.
    virtual void LoadUserData() = 0;
    // Does not wait for the connection: one that cannot be activated is
    // shown to the user, and the program goes on without a link.
    virtual void StartRouter() = 0;
    virtual void LoginUser() = 0;  // 10

    // ---- Shutdown: the logout request (130), then the rest in order: the
    // keep-alive, the router, the attachment transfer, the globals (Temp and
    // Transmit emptied). Shutdown is idempotent and stops only what ran.
    virtual void Logout() = 0;
    // The keep-alive, the router and the attachment transfer: no event is
    // posted after it, while the stores stay open.
    virtual void StopNetwork() = 0;
    virtual void Shutdown() = 0;

    // ---- Letters from the server, once the store has written them (or holds
    // them already), or once storing failed: the server lets go of the
    // first, and offers the second again at a later Ping.
    virtual void MessageStored(int64_t MessageID) = 0;     // 61
    virtual void MessageNotStored(int64_t MessageID) = 0;
    // The first Count of a list of messages of the day (ev::Motds).
    virtual void MotdsStored(const TLinkedList& Motds, int32_t Count) = 0;  // 62

    // ---- While online
    virtual void StartPingThread() = 0;
    virtual void StopPingThread() = 0;
    // Messages waiting for the server's confirmation, and attachment fetches
    // still expected.
    virtual int32_t WaitingCount() = 0;
    virtual int32_t PendingCount() = 0;
    // The letters sent in this run that the server has not confirmed yet.
    virtual std::vector<TUnconfirmedLetter> UnconfirmedLetters() = 0;
};

// The running client engine itself.
class TEnginePort final : public IEnginePort {
public:
    explicit TEnginePort(TClientEngine& Engine) : engine_(Engine) {}

    TClientEngine& Engine() override { return engine_; }
    void InitGlobals() override;
    void LoadServerInfo() override;
    bool IdentityExists() override;
    void LoadUserData() override;
    void StartRouter() override;
    void LoginUser() override;
    void Logout() override;
    void StopNetwork() override;
    void Shutdown() override;
    void MessageStored(int64_t MessageID) override;
    void MessageNotStored(int64_t MessageID) override;
    void MotdsStored(const TLinkedList& Motds, int32_t Count) override;
    void StartPingThread() override;
    void StopPingThread() override;
    int32_t WaitingCount() override;
    int32_t PendingCount() override;
    std::vector<TUnconfirmedLetter> UnconfirmedLetters() override;

    TGUID RequestFriendship(const std::string& ID, const std::string& Text) override;
    void ReplyFriendship(const std::string& ID, TFriendshipReply Answer) override;
    void DeleteFriend(const std::string& ID) override;
    void AddIgnore(const std::string& ID) override;
    void RemoveIgnore(const std::string& ID) override;
    void GetFriendDetails(const std::string& ID) override;
    void GetIgnoreList() override;
    void SetStatus(int16_t Status) override;

private:
    // Raises when there is no link to the server.
    TClientRouter& Router();

    TClientEngine& engine_;
};
