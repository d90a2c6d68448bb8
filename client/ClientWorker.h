#pragma once
// The worker threads of the client router: each reply or notice of the server
// is decoded by the handler of its code, the follow-up requests the protocol
// needs are sent (acknowledgements, fetches, the friends list after login),
// and every result goes to the engine's event sink. No handler touches the
// user interface or waits for it.
//
// Everything read from the server is checked as it is read: each object must
// be of the class its slot names, lists hold only items of their kind, and
// any failure drops the command.
#include <memory>
#include <string>

#include "client/ClientRouter.h"

class TLetter;

class TClientWorker : public TSecureWorker {
public:
    explicit TClientWorker(TClientRouter& Router);

    // Dispatches by code inside one guard: whatever a handler or the decoding
    // raises is logged and the command dropped.
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override;

    std::shared_ptr<const TKey> GetKeyHolder() override;
    std::string LookupKey(const std::string& KeyID) override;

    TClientRouter& Router;

protected:
    // The seventeen handlers, by the code they serve.
    void HandleLogin(TCommand& Cmd);             // 10
    void HandlePing(TCommand& Cmd);              // 30
    void HandleSendMessage(TCommand& Cmd);       // 50
    void HandleFetchMessage(TCommand& Cmd);      // 60
    void HandleMOTDs(TCommand& Cmd);             // 63
    void HandleGetFriends(TCommand& Cmd);        // 120
    void HandleFriendState(TCommand& Cmd);       // 80
    void HandleNewMessage(TCommand& Cmd);        // 31
    void HandleChatJoin(TCommand& Cmd);          // 141
    void HandleChatMessage(TCommand& Cmd);       // 143
    void HandleChatLeave(TCommand& Cmd);         // 145
    void HandleChatClosed(TCommand& Cmd);        // 147
    void HandleSearchUsers(TCommand& Cmd);       // 150
    void HandleSearchForums(TCommand& Cmd);      // 151
    void HandleGetIgnoreList(TCommand& Cmd);     // 160
    void HandleGetFriendDetails(TCommand& Cmd);  // 102
    void HandleUpdateKey(TCommand& Cmd);         // 170
    // Any other code: a non-zero status is shown.
    void HandleOther(TCommand& Cmd);

private:
    void Dispatch(TCommand& Cmd);
    void Post(TEngineEvent&& Event);
    void PostError(const std::string& Text);
    // Waits the fetch pacing on the engine's clock; false once told to end.
    bool PauseBetweenFetches();
    // Fetches and unpacks the attachments of a letter that carries a transfer
    // ID; raises when they cannot be had.
    void FetchAttachments(TLetter& Letter);
};
