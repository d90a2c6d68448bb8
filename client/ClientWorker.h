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
    // 61: what the server said to an acknowledgement; a refusal is shown.
    void HandleAckMessage(TCommand& Cmd);
    // Any other code: a non-zero status is shown.
    void HandleOther(TCommand& Cmd);

private:
    void Dispatch(TCommand& Cmd);
    void Post(TEngineEvent&& Event);
    // Every status the server answers with is shown here, with its
    // argument: one other than 0, when the error table has a text for it.
    // One that says someone is no friend has the friends list asked for
    // again.
    void ShowStatus(const TCommand& Cmd, int16_t Status, const std::string& Argument = {});
    void PostError(const std::string& Text);
    // Waits the fetch pacing on the engine's clock; false once told to end.
    bool PauseBetweenFetches();
};

// The file under which the attachments' archive of a letter (message
// MessageID) is kept in Folder: the message's number and a digest of the
// letter's sender, transfer ID and key. No peer text becomes a path, and a
// letter from anyone else naming the same transfer ID finds another file.
std::string KeptArchiveName(const std::string& Folder, int64_t MessageID, const TLetter& Letter);

// The letters whose attachments are being fetched. A fetch waits on another
// user's machine, so it runs here, on a few threads of its own, and never
// holds up a worker: an unreachable or slow sender delays only its own
// letter, by at most the transfer's time-outs. Each letter is handed to the
// user interface once its attachments are in (or could not be had from the
// sender); the user interface acknowledges it once it is stored.
//
// The sender serves each offer only so many times, so a fetched archive is
// the recipient's until the server has the acknowledgement of its stored
// letter: it is kept in the engine's Fetched folder, which outlives the run,
// and a letter that comes again (its attachments could not be written here,
// the user interface could not store it, the program ended before the
// server heard it was stored) is unpacked from it. Before the sender
// is asked, the folders must be able to take the archive; when they cannot,
// the sender is not asked (or, once it has told the size, the connection is
// reset, so its offer is not spent) and the letter stays on the server. So it
// is too while the archives kept take the room the engine allows them
// (MaxKeptArchiveBytes): none of them is dropped to make room.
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
    // The server has taken the acknowledgement of the stored letter: it will
    // not come again, and its archive goes. Any thread.
    void Acknowledged(int64_t MessageID);
    // The messages the server holds for this client, as a Ping's answer lists
    // them: an archive kept for a message that two answers in a row leave out
    // (its letter stored or dropped by the server) and that is not in hand
    // goes. A list long enough to have been cut short to fit its message
    // prunes nothing.
    void Waiting(const std::vector<int64_t>& MessageIDs);

    // Cancels the fetches under way and drops those waiting; none of them is
    // acknowledged, and each may be fetched again. The archives kept stay for
    // their letters. Idempotent.
    void Stop();

private:
    class TFetchThread;
    struct TJob {
        int64_t MessageID = 0;
        std::unique_ptr<TLetter> Letter;
    };

    void Run();
    // Hands the letter on; or, when it is to stay on the server, says why.
    std::optional<std::string> Complete(TJob& Job);
    // Unpacks the attachments into the Attachments folder from the archive
    // kept for the letter, fetched first when there is none, and lists them
    // in the letter. The archive stays until the server has the letter's
    // acknowledgement, and goes when it proves bad. Raises when they cannot be had: a failure of this
    // machine is EAttachmentWriteError. The copies stay claimed until the
    // claim goes.
    TAttachmentClaims::TClaim FetchAttachments(int64_t MessageID, TLetter& Letter);
    // Tells the user why the attachments of a letter could not be written,
    // once for each letter, however often it comes again.
    void TellNotWritten(int64_t MessageID, const TLetter& Letter, const std::string& Why);
    // Not acknowledged: the server offers it again, and it may be asked for again.
    void LeaveOnServer(int64_t MessageID, const std::string& Why);
    // Holds room among the kept archives for the one a fetch brings: Size
    // bytes, Held being what the fetch holds already (0 before the sender has
    // told the size). Raises EAttachmentWriteError when the bound leaves too
    // little; an archive that would be the only one kept is never refused.
    void HoldKeptRoom(uint64_t& Held, uint64_t Size);
    // Deletes a kept archive; the bytes that went, for the caller to count
    // out under the lock (none when another deleted it first).
    static uint64_t DeleteKept(const std::string& Archive);
    // Those bytes gone from the total; the caller holds mutex_.
    void CountOut(uint64_t Bytes);

    TClientRouter& router_;
    const size_t maxThreads_;
    const size_t maxWaiting_;
    const uint64_t maxKeptBytes_;
    std::stop_source cancel_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TJob> waiting_;
    // Messages waiting or being fetched.
    std::set<int64_t> inHand_;
    // The archives this runner unpacked, by message, to go once acknowledged.
    std::map<int64_t, std::string> kept_;
    // Messages with a kept archive that the last Ping answer did not list.
    std::set<int64_t> unlisted_;
    // Messages whose attachments could not be written, the user told so.
    std::set<int64_t> told_;
    // The bytes of the archives in the Fetched folder, counted there once
    // when the runner starts and kept up to date as archives come and go;
    // and those held for archives on their way.
    uint64_t keptBytes_ = 0;
    uint64_t comingBytes_ = 0;
    size_t running_ = 0;
    bool stopped_ = false;
    std::vector<plat::ThreadPtr<TFetchThread>> threads_;
};
