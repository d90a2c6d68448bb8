#pragma once
// Attachment transfer. A letter's attachments do not travel through the server:
// the sender keeps them as one enciphered archive in its Transmit folder and
// serves it over TCP, and each recipient fetches it from the sender once the
// letter has arrived. The sender serves either on a listening port of its own
// or, behind a SOCKS 5 proxy, through one BIND request after another, each
// serving a single fetch.
//
// One connection carries one fetch: the fetcher sends the transfer ID as a line
// (CR LF), the serving side answers with the archive's size in decimal as a
// line and then the archive's bytes as they lie on disk, and closes. Nothing
// else frames or checks the bytes; the archive key travels inside the letter.
// An offer serves a set number of fetches, and the serving side counts one
// only when the fetcher ends the connection the orderly way: a fetcher that
// could not keep the archive resets it instead, and may come again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "client/OptionsMgr.h"
#include "foundation/objList.h"
#include "foundation/objMaps.h"
#include "platform/MonotonicClock.h"
#include "platform/Socks.h"

// A transfer that cannot go on: an unknown transfer ID, a bad size line, an
// archive cut short, a temporary file that cannot be made.
TQ_EXCEPTION(ETransferError, Exception);

// One offered archive.
class TTransferDesc : public TObject {
    TQ_CLASS(TTransferDesc, TObject)
public:
    TTransferDesc() = default;

    std::string File;   // the enciphered archive in the Transmit folder
    int32_t Count = 0;  // fetches still expected; the archive goes when none is left
    std::string ID;     // transfer ID: GUID text
    std::string Key;    // archive key: 16 random characters
};

// The network options the transfer reads, as the options store keeps them:
// "Client Listen Port" is the port served on, also the one asked of the proxy
// (empty takes any free port); "Use Socks" serves through BIND requests and
// fetches through CONNECT requests of a SOCKS 5 proxy, whatever "Socks Level"
// says; the listener announces the local address that reaches "Server Address".
using TTransferSettings = TNetworkOptions;

// Every timing and limit of the transfer; the defaults are the production values.
struct TTransferTimings {
    using ms = std::chrono::milliseconds;

    // Reaching a sender or the proxy.
    ms ConnectTimeout{20000};
    // Each line (the ID, the size) and each answer of the proxy.
    ms LineTimeout{30000};
    // Each block of the archive, either way.
    ms BlockTimeout{30000};
    // How long the serving side waits, from the fetcher's taking the last
    // byte of the archive, for the fetcher's end of the connection: a fetcher
    // closes once it has kept the archive, flushed to its disk, or resets when
    // it could not. One that does neither in time counts as served.
    ms FetcherEndWait{60000};
    // Pause after a proxy exchange failed, doubled after each further failure
    // up to the longest pause; a fetch served starts over with the first.
    ms BindRetryFirst{5000};
    ms BindRetryMax{60000};
    // Longest real wait between two looks at the clock during such a pause.
    ms ClockPollSlice{100};

    // The largest archive a fetch accepts (the size line is checked before
    // anything is written): more than the unpacker takes compresses to.
    int64_t MaxArchiveSize = int64_t(5) << 30;
    // Fetches the direct listener serves at once.
    size_t MaxConnections = 16;

    // The clock the pauses are measured on; the real one when none is given.
    plat::MonotonicClock* Clock = nullptr;

    plat::MonotonicClock& GetClock() const { return Clock ? *Clock : plat::RealClock(); }
};

// Where this client serves its offers, as letters carry it.
struct TServeAddress {
    std::string Host;
    std::string Port;

    bool Empty() const { return Host.empty() || Port.empty(); }
    bool operator==(const TServeAddress&) const = default;
};

// The offers of this client and the fetching of other clients' archives.
// AddFile and PendingCount are called from the user-interface thread,
// FetchFile from any thread; offers are served on threads of the manager.
class TFileXmitMgr {
public:
    // The settings are asked for when serving starts, at each BIND and at
    // each fetch, from any of those threads.
    using TSettingsSource = std::function<TTransferSettings()>;

    // The folders end with "/". Nothing runs until Start.
    TFileXmitMgr(std::string TransmitDir, std::string TempDir, TSettingsSource Settings,
                 TTransferTimings Timings = {});
    ~TFileXmitMgr();
    TFileXmitMgr(const TFileXmitMgr&) = delete;
    TFileXmitMgr& operator=(const TFileXmitMgr&) = delete;

    // Deletes every file in the Transmit folder (offers live only in memory)
    // and starts serving. The direct listener is bound before this returns
    // and raises when it cannot be (a port in use, a "Client Listen Port" that
    // is no number), with a text for the user that names the port, which
    // NotServing gives from then on; the address it announces is found on a
    // thread of its own, as that may ask the resolver. Through a proxy the
    // BIND loop starts and retries by itself.
    void Start();
    // Why the last Start could not serve offers; empty when it could.
    std::string NotServing() const;
    // Ends serving (the listener and its connections, a BIND wait) and every
    // fetch under way, and waits for their threads. Idempotent.
    void Stop();

    // Packs the attachments into a new archive in the Transmit folder under a
    // new key and offers it for Count fetches (the number of recipients, at
    // least 1). Returns a copy of the offer; the letter carries its ID and
    // Key and the Address() of the manager. Cancel asked to stop ends the
    // packing within a block of its input and raises: nothing is offered,
    // and no file of it is left.
    TTransferDesc AddFile(int32_t Count, const TLinkedList& Attachments, std::stop_token Cancel = {});
    // Takes back an offer that no letter carries after all (the letter was
    // not sent): its archive goes at once, and a fetch already under way
    // still ends. False when there is no such offer (any more).
    bool Withdraw(const std::string& TransferID);
    // Fetches still expected over every offer.
    int32_t PendingCount() const;

    // Fetches another client's archive and keeps it as the file Archive. The
    // bytes go to a partial file beside it (Archive's name, a dot, six
    // characters and ".tmp"), made before the sender is asked; once whole it
    // is flushed to the disk and renamed to Archive, and only then is the
    // connection closed, so the sender counts the fetch. RoomFor(size), once
    // the sender has told the archive's size, raises when this machine cannot
    // take it; without it Archive's folder must have room for the archive.
    // A failure before the archive is kept (the sender's, a socket's or the
    // proxy's, this machine's, Cancel asked to stop, which ends whatever wait
    // the fetch is in, or Stop) resets the connection, so the sender does not
    // count the fetch, and raises, leaving no file behind. A file that cannot
    // be written here raises EAttachmentWriteError: before the sender is asked
    // when the partial file cannot even be made.
    void FetchFile(const std::string& TransferID, const std::string& Host, const std::string& Port,
                   const std::string& Archive, const std::function<void(int64_t Size)>& RoomFor = {},
                   std::stop_token Cancel = {});

    // Where offers are served now; empty while there is no such place (not
    // started, stopped, or between one BIND and the next).
    TServeAddress Address() const;
    // Waits up to the time for an address to serve on; empty when none came.
    TServeAddress AwaitAddress(std::chrono::milliseconds Timeout) const;

private:
    class TBindThread;
    friend class TBindThread;
    class THostThread;
    friend class THostThread;

    // Notes why serving failed, and raises it.
    [[noreturn]] void Refuse(const std::string& Why);

    // The serving side of one fetch on a connected stream.
    void ServeRequest(TIdTCPConnection& Connection);
    // One fetch of the archive kept by its fetcher: its count goes down, and
    // the last one deletes the file and the offer, in one step under the
    // table's lock.
    void Settle(const std::string& TransferID);
    void BindLoop(TBindThread& Thread);
    void SetAddress(TServeAddress Value);
    plat::TSocksSettings SocksSettings(const TTransferSettings& Settings) const;
    std::string LocalHost(const TTransferSettings& Settings) const;

    // Connections of the fetches under way, so that Stop can end them.
    bool EnterFetch(TIdTCPConnection& Connection);
    void LeaveFetch(TIdTCPConnection& Connection);

    const std::string transmitDir_;
    const std::string tempDir_;
    const TSettingsSource settings_;
    const TTransferTimings timings_;

    // The offers by ID; owner of its entries, with its own lock.
    std::unique_ptr<TDictionary> offers_;

    mutable std::mutex addressMutex_;
    mutable std::condition_variable addressChanged_;
    TServeAddress address_;
    std::string notServing_;

    std::mutex fetchesMutex_;
    std::set<TIdTCPConnection*> fetches_;
    std::condition_variable fetchesLeft_;
    bool stopped_ = false;

    // The BIND loop's current control connection, for Stop to interrupt.
    std::mutex bindMutex_;
    plat::TSocks5Client* bindClient_ = nullptr;

    // Last: stopped before anything they read goes.
    std::unique_ptr<TIdTCPServer> listener_;
    plat::ThreadPtr<TBindThread> bindThread_;
    plat::ThreadPtr<THostThread> hostThread_;
};
