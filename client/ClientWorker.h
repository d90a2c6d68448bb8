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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "client/AttachmentClaims.h"
#include "client/ClientRouter.h"
#include "platform/Thread.h"

class TLetter;

class TClientWorker : public TSecureWorker {
public:
    explicit TClientWorker(TClientRouter& Router);

    // Acts on each message from the server once (TClientRouter::Arrived),
    // by code, inside one guard: whatever a handler or the decoding raises is
    // logged and the command dropped.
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
    void HandleRequestFriendship(TCommand& Cmd);  // 40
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
};

// The letters whose attachments are being fetched. A fetch waits on another
// user's machine, so it runs here, on a few threads of its own, and never
// holds up a worker: an unreachable or slow sender delays only its own
// letter, by at most the transfer's time-outs. Each letter is handed to the
// user interface once its attachments are in (or could not be had from the
// sender); the user interface acknowledges it once it is stored. One whose
// attachments cannot be written here, or that the user interface could not
// store, stays on the server and comes again: its archive is kept until the
// letter is stored, since the sender serves each offer only so many times.
class TFetchRunner {
public:
    // At most Threads fetches at once and MaxWaiting more waiting their turn.
    TFetchRunner(TClientRouter& Router, size_t Threads, size_t MaxWaiting);
    ~TFetchRunner();
    TFetchRunner(const TFetchRunner&) = delete;
    TFetchRunner& operator=(const TFetchRunner&) = delete;

    enum class TTake {
        Taken,      // it will be fetched and posted
        InHand,     // the same message is being fetched already
        Delivered,  // the same message reached the user interface already
        Refused,    // stopped, or too many waiting: left on the server for a later Ping
    };
    // Takes Letter (message MessageID, with a transfer ID) when the answer is
    // Taken; otherwise Letter stays with the caller, and nothing is sent.
    TTake Take(int64_t MessageID, std::unique_ptr<TLetter>& Letter);
    // The user interface has stored the letter: its archive goes. Any thread.
    void Stored(int64_t MessageID);

    // Cancels the fetches under way and drops those waiting; none of them is
    // acknowledged, and each may be fetched again in this run. The archives
    // kept for letters that have not come again are deleted. Idempotent.
    void Stop();

private:
    class TFetchThread;
    struct TJob {
        int64_t MessageID = 0;
        std::unique_ptr<TLetter> Letter;
    };

    // An archive fetched for a letter not yet stored, for the letter that
    // carries its transfer ID: the sender's offer of it may be spent.
    struct TKept {
        std::string TransferID;
        std::string Archive;
    };

    void Run();
    // Hands the letter on; or, when it is to stay on the server, says why.
    std::optional<std::string> Complete(TJob& Job);
    // Fetches the attachments into the Attachments folder (from the archive
    // kept for the message, if any) and lists them in the letter. The archive
    // is kept for the letter to come again until it is stored, and deleted
    // when it proves bad. Raises when they cannot be had. The copies stay
    // claimed until the claim goes.
    TAttachmentClaims::TClaim FetchAttachments(int64_t MessageID, TLetter& Letter);
    // The archive kept for the message and transfer, taken out; empty when none.
    std::string TakeKept(int64_t MessageID, const std::string& TransferID);
    // Tells the user why the attachments of a letter could not be written,
    // once for each letter, however often it comes again.
    void TellNotWritten(int64_t MessageID, const TLetter& Letter, const std::string& Why);
    // Not acknowledged: the server offers it again, and it may be asked for again.
    void LeaveOnServer(int64_t MessageID, const std::string& Why);

    TClientRouter& router_;
    const size_t maxThreads_;
    const size_t maxWaiting_;
    std::stop_source cancel_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TJob> waiting_;
    // Messages waiting or being fetched.
    std::set<int64_t> inHand_;
    // By message ID; the archives lie in the Temp folder until stored or stopped.
    std::map<int64_t, TKept> kept_;
    // Messages whose attachments could not be written, the user told so.
    std::set<int64_t> told_;
    size_t running_ = 0;
    bool stopped_ = false;
    std::vector<plat::ThreadPtr<TFetchThread>> threads_;
};
