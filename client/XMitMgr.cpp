#include "client/XMitMgr.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/AttachmentArchive.h"
#include "platform/HostName.h"
#include "platform/Streams.h"

namespace {

// The serving side reads at most this many characters of ID.
constexpr size_t kMaxIDLine = 100;
// A size line holds at most this many characters: a decimal Int64 fits well.
constexpr size_t kMaxSizeLine = 32;
// The fetcher writes the archive in blocks of at most this many bytes.
constexpr size_t kFetchBlock = size_t(256) << 10;
// The serving side reads the archive from disk in blocks of this many bytes.
constexpr size_t kServeBlock = size_t(256) << 10;

int Milliseconds(std::chrono::milliseconds value) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 0, INT32_MAX));
}

// A port option: empty is 0 (any port); anything else must be a number.
uint16_t OptionPort(const std::string& text, const char* option) {
    if (text.empty()) return 0;
    try {
        return plat::ParsePort(text);
    } catch (const plat::ESocketError&) {
        throw ETransferError(std::string("The option \"") + option + "\" is no port number: \"" + text +
                             "\"");
    }
}

// The size line: decimal digits only, within the archive limit.
int64_t ParseArchiveSize(const std::string& line, int64_t limit) {
    int64_t size = -1;
    const char* end = line.data() + line.size();
    const bool digits =
        !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto parsed = std::from_chars(line.data(), end, size);
    if (!digits || parsed.ec != std::errc() || parsed.ptr != end)
        throw ETransferError("The sender gave no valid size for the attachments: \"" + line + "\"");
    if (size > limit)
        throw ETransferError("The attachment archive is too large: " + std::to_string(size) + " bytes");
    return size;
}

// Why offers cannot be served on the listen port the options name.
std::string ListenPortFailure(const std::string& port, const std::string& reason) {
    const std::string which = port.empty() ? "no free port" : "the \"Client Listen Port\" \"" + port + "\"";
    return "Attachments cannot be offered: " + which + " cannot be used (" + reason +
           "). Another port can be chosen in the network set-up.";
}

}  // namespace

// ---- the BIND loop's thread

class TFileXmitMgr::TBindThread : public TThread {
public:
    explicit TBindThread(TFileXmitMgr& owner) : owner_(owner) {}

    using TThread::SleepUntil;

protected:
    void Execute() override { owner_.BindLoop(*this); }
    void TerminatedSet() override {
        std::lock_guard lock(owner_.bindMutex_);
        if (owner_.bindClient_) owner_.bindClient_->Interrupt();
    }

private:
    TFileXmitMgr& owner_;
};

// ---- the thread that finds the address to serve on

// Finding the local address may ask the resolver for the server's name, which
// can take long without a network; nothing that starts the transfer waits
// for it.
class TFileXmitMgr::THostThread : public TThread {
public:
    THostThread(TFileXmitMgr& owner, TTransferSettings settings, std::string port)
        : owner_(owner), settings_(std::move(settings)), port_(std::move(port)) {}

protected:
    void Execute() override {
        std::string host = owner_.LocalHost(settings_);
        if (!Terminated()) owner_.SetAddress({std::move(host), port_});
    }

private:
    TFileXmitMgr& owner_;
    const TTransferSettings settings_;
    const std::string port_;
};

// ---- TFileXmitMgr

TFileXmitMgr::TFileXmitMgr(std::string TransmitDir, std::string TempDir, TSettingsSource Settings,
                           TTransferTimings Timings)
    : transmitDir_(std::move(TransmitDir)),
      tempDir_(std::move(TempDir)),
      settings_(std::move(Settings)),
      timings_(Timings),
      offers_(std::make_unique<TDictionary>(&TTransferDesc::StaticClass(), coOwner | coThreadSafe)) {}

TFileXmitMgr::~TFileXmitMgr() {
    Stop();
}

void TFileXmitMgr::Start() {
    if (listener_ || bindThread_) throw ETransferError("Attachment transfer is already running");
    EmptyDirectory(transmitDir_);
    const TTransferSettings settings = settings_();
    {
        std::lock_guard lock(fetchesMutex_);
        stopped_ = false;
    }
    {
        std::lock_guard lock(addressMutex_);
        notServing_.clear();
    }
    if (settings.UseSocks) {
        auto thread = plat::MakeThread<TBindThread>(*this);
        thread->Start();
        bindThread_ = std::move(thread);
        return;
    }
    auto listener = std::make_unique<TIdTCPServer>();
    try {
        listener->DefaultPort = OptionPort(settings.ClientListenPort, "Client Listen Port");
    } catch (const ETransferError&) {
        Refuse(ListenPortFailure(settings.ClientListenPort, "it is no port number"));
    }
    listener->MaxConnections = timings_.MaxConnections;
    listener->ReadTimeout = Milliseconds(timings_.LineTimeout);
    listener->WriteTimeout = Milliseconds(timings_.BlockTimeout);
    listener->OnExecute = [this](TIdTCPConnection& connection) {
        try {
            ServeRequest(connection);
        } catch (const std::exception& e) {
            // Ends this connection only.
            LogFmt("Serving attachments failed: %s", e.what());
        }
    };
    try {
        listener->Start();
    } catch (const std::exception& e) {
        Refuse(ListenPortFailure(settings.ClientListenPort, e.what()));
    }
    const std::string port = std::to_string(listener->Port());
    listener_ = std::move(listener);
    auto host = plat::MakeThread<THostThread>(*this, settings, port);
    host->Start();
    hostThread_ = std::move(host);
}

void TFileXmitMgr::Refuse(const std::string& Why) {
    {
        std::lock_guard lock(addressMutex_);
        notServing_ = Why;
    }
    throw ETransferError(Why);
}

std::string TFileXmitMgr::NotServing() const {
    std::lock_guard lock(addressMutex_);
    return notServing_;
}

void TFileXmitMgr::Stop() {
    {
        std::lock_guard lock(fetchesMutex_);
        stopped_ = true;
        // Quietly: each fetch resets its connection, so no sender counts it.
        for (TIdTCPConnection* connection : fetches_)
            connection->InterruptQuietly();
    }
    bindThread_.reset();  // interrupts a BIND wait and joins the loop
    hostThread_.reset();  // a look-up under way is waited for
    if (listener_) listener_->Stop();
    listener_.reset();
    SetAddress({});
    // A fetch ends soon once interrupted; nothing of it may outlive the manager.
    std::unique_lock lock(fetchesMutex_);
    fetchesLeft_.wait(lock, [this] { return fetches_.empty(); });
}

std::string TFileXmitMgr::LocalHost(const TTransferSettings& Settings) const {
    // The address of the interface that reaches the server is the one peers
    // can most likely reach too.
    try {
        return plat::LocalAddressTowards(plat::ResolveHost(Settings.ServerAddress, 0)).HostText();
    } catch (const plat::ESocketError&) {
    }
    try {
        return plat::ResolveHost(plat::LocalHostName(), 0).HostText();
    } catch (const plat::ESocketError&) {
    }
    return "127.0.0.1";
}

TServeAddress TFileXmitMgr::Address() const {
    std::lock_guard lock(addressMutex_);
    return address_;
}

TServeAddress TFileXmitMgr::AwaitAddress(std::chrono::milliseconds Timeout) const {
    std::unique_lock lock(addressMutex_);
    addressChanged_.wait_for(lock, Timeout, [this] { return !address_.Empty(); });
    return address_;
}

void TFileXmitMgr::SetAddress(TServeAddress Value) {
    {
        std::lock_guard lock(addressMutex_);
        address_ = std::move(Value);
    }
    addressChanged_.notify_all();
}

// ---- offers

TTransferDesc TFileXmitMgr::AddFile(int32_t Count, const TLinkedList& Attachments, std::stop_token Cancel) {
    if (Count < 1) throw ETransferError("An attachment offer needs at least one recipient");
    auto desc = std::make_unique<TTransferDesc>();
    desc->Key = RandomString(16);
    desc->ID = NewGUIDString();
    desc->File = PackAttachments(Attachments, transmitDir_, desc->Key, tempDir_, [&Cancel] {
        if (Cancel.stop_requested()) throw ETransferError("Packing the attachments was stopped");
    });
    desc->Count = Count;
    // The key stays out of the log: it opens the archive.
    LogFmt("Added file for transfer. count=%d id=%s, transfile=%s", desc->Count, desc->ID, desc->File);
    TTransferDesc offer = *desc;
    TContainer::WriteLock lock(*offers_);
    offers_->Add(offer.ID, std::unique_ptr<TObject>(std::move(desc)));
    return offer;
}

bool TFileXmitMgr::Withdraw(const std::string& TransferID) {
    TContainer::WriteLock lock(*offers_);
    auto* desc = static_cast<TTransferDesc*>(offers_->Get(TransferID));
    if (!desc) return false;
    LogFmt("Withdrew file for transfer. id=%s", TransferID);
    // A fetch being served has the archive open already; it reads on.
    TTempFiles::Remove(desc->File);
    offers_->Remove(TransferID);
    return true;
}

int32_t TFileXmitMgr::PendingCount() const {
    TContainer::ReadLock lock(*offers_);
    int32_t pending = 0;
    auto it = offers_->NewIterator();
    while (it->Next())
        pending += static_cast<const TTransferDesc*>(it->Current())->Count;
    return pending;
}

void TFileXmitMgr::ServeRequest(TIdTCPConnection& Connection) {
    Connection.ReadTimeout = Milliseconds(timings_.LineTimeout);
    Connection.WriteTimeout = Milliseconds(timings_.BlockTimeout);
    const std::string id = Connection.ReadLn(kMaxIDLine);
    std::unique_ptr<TFileStream> file;
    std::string fileName;
    {
        TContainer::ReadLock lock(*offers_);
        const auto* desc = static_cast<const TTransferDesc*>(offers_->Get(id));
        if (!desc) throw ETransferError("Request with unknown ID: " + id);
        // Opened under the lock: the last fetch of another connection cannot
        // delete it in between, and once open its deletion does not disturb us.
        file = std::make_unique<TFileStream>(desc->File, fmOpenRead);
        fileName = desc->File;
    }
    LogFmt("Request for transfer. About to send. ID=%s, file=%s", id, fileName);
    int64_t left = file->Size();
    Connection.WriteLn(std::to_string(left));
    std::vector<uint8_t> block(kServeBlock);
    while (left > 0) {
        const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
        const int64_t got = file->Read(block.data(), want);
        if (got <= 0) throw ETransferError("The attachment archive " + fileName + " ended early");
        Connection.WriteBuffer(std::span(block.data(), static_cast<size_t>(got)));
        left -= got;
    }
    file.reset();
    // Counted only once the fetcher has kept it: a reset says it could not.
    if (Connection.AwaitPeerEnd(Milliseconds(timings_.FetcherEndWait)) == TIdTCPConnection::TPeerEnd::Reset) {
        LogFmt("The fetcher of transfer %s could not keep it; not counted", id);
        return;
    }
    Settle(id);
}

void TFileXmitMgr::Settle(const std::string& TransferID) {
    TContainer::WriteLock lock(*offers_);
    auto* desc = static_cast<TTransferDesc*>(offers_->Get(TransferID));
    // Another fetch of the same archive may have taken the last count already.
    if (!desc) return;
    if (--desc->Count < 1) {
        TTempFiles::Remove(desc->File);
        offers_->Remove(TransferID);
    }
}

// ---- fetching

bool TFileXmitMgr::EnterFetch(TIdTCPConnection& Connection) {
    std::lock_guard lock(fetchesMutex_);
    if (stopped_) return false;
    fetches_.insert(&Connection);
    return true;
}

void TFileXmitMgr::LeaveFetch(TIdTCPConnection& Connection) {
    std::lock_guard lock(fetchesMutex_);
    fetches_.erase(&Connection);
    // Under the lock: once Stop sees no fetch left, the manager may go.
    fetchesLeft_.notify_all();
}

plat::TSocksSettings TFileXmitMgr::SocksSettings(const TTransferSettings& Settings) const {
    plat::TSocksSettings socks;
    socks.Host = Settings.SocksServer;
    socks.Port = OptionPort(Settings.SocksPort, "Socks Port");
    socks.Authentication = Settings.SocksAuthentication;
    socks.User = Settings.SocksUsercode;
    socks.Password = Settings.SocksPassword;
    socks.ConnectTimeout = Milliseconds(timings_.ConnectTimeout);
    socks.ReplyTimeout = Milliseconds(timings_.LineTimeout);
    return socks;
}

void TFileXmitMgr::FetchFile(const std::string& TransferID, const std::string& Host, const std::string& Port,
                             const std::string& Archive, const std::function<void(int64_t Size)>& RoomFor,
                             std::stop_token Cancel) {
    const TTransferSettings settings = settings_();
    uint16_t port;
    try {
        port = plat::ParsePort(Port);
    } catch (const plat::ESocketError&) {
        throw ETransferError("The sender's port is no port number: \"" + Port + "\"");
    }
    const size_t slash = Archive.rfind('/');
    const std::string folder = Archive.substr(0, slash + 1);

    // The partial file is there before the sender is asked: an offer serves a
    // set number of fetches, and one that could not keep the archive here
    // must not spend one.
    TTempFiles temps;
    std::string partial;
    std::unique_ptr<TFileStream> file;
    WriteLocally(folder, [&] {
        partial = temps.Add(MakeTempFileName(folder, Archive.substr(slash + 1) + "."));
        file = std::make_unique<TFileStream>(partial, fmOpenWrite);
    });

    std::unique_ptr<plat::TSocks5Client> socks;
    TIdTCPClient direct(Host, port);
    TIdTCPConnection* connection = &direct;
    if (settings.UseSocks) {
        socks = std::make_unique<plat::TSocks5Client>(SocksSettings(settings));
        connection = &socks->Connection();
    }
    if (!EnterFetch(*connection)) throw ETransferError("Attachment transfer has stopped");
    struct TLeave {
        TFileXmitMgr& owner;
        TIdTCPConnection& connection;
        ~TLeave() { owner.LeaveFetch(connection); }
    } leave{*this, *connection};
    // Called at once when the fetch was cancelled before it began. Quietly:
    // the connection is reset below, so the sender does not count the fetch.
    const std::stop_callback cancel(Cancel, [connection] { connection->InterruptQuietly(); });

    try {
        if (socks) {
            socks->Connect();
            socks->RequestConnect(Host, port);
        } else {
            direct.ConnectTimeout = Milliseconds(timings_.ConnectTimeout);
            direct.Connect();
        }
        connection->ReadTimeout = Milliseconds(timings_.LineTimeout);
        connection->WriteTimeout = Milliseconds(timings_.LineTimeout);
        LogFmt("Fetching attachments. sending id=%s", TransferID);
        connection->WriteLn(TransferID);
        int64_t left = ParseArchiveSize(connection->ReadLn(kMaxSizeLine), timings_.MaxArchiveSize);
        LogFmt("Fetching Attachments. Got filesize=%d", left);
        if (RoomFor) {
            RoomFor(left);
        } else {
            if (const auto shortage = FolderWithoutRoom({{folder, static_cast<uint64_t>(left)}}))
                throw EAttachmentWriteError(*shortage);
        }

        connection->ReadTimeout = Milliseconds(timings_.BlockTimeout);
        std::vector<uint8_t> block(kFetchBlock);
        const int64_t size = left;
        while (left > 0) {
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
            const size_t got = connection->ReadSome(std::span(block.data(), want));
            if (got == 0)
                throw ETransferError("The sender closed the connection after " + std::to_string(size - left) +
                                     " of " + std::to_string(size) + " bytes of the attachments");
            WriteLocally(partial, [&] { file->WriteBuffer(block.data(), static_cast<int64_t>(got)); });
            left -= static_cast<int64_t>(got);
        }
        // On the disk before the sender may let go of its offer.
        WriteLocally(partial, [&] {
            file->Flush();
            file.reset();
        });
        WriteLocally(Archive, [&] { plat::RenameOver(partial, Archive); });
    } catch (...) {
        // Not kept: a reset tells the sender, whose offer stays for another try.
        connection->Abort();
        throw;
    }
    temps.Release();
    try {
        plat::SyncFolder(folder);
    } catch (const std::exception&) {
        // The archive is whole under its name; only the name's durability is left to the system.
    }
    Log("All done. Closing");
    connection->Disconnect();
}

// ---- serving through the proxy

void TFileXmitMgr::BindLoop(TBindThread& Thread) {
    auto pause = timings_.BindRetryFirst;
    while (!Thread.Terminated()) {
        bool served = false;
        try {
            const TTransferSettings settings = settings_();
            plat::TSocks5Client socks(SocksSettings(settings));
            {
                std::lock_guard lock(bindMutex_);
                if (Thread.Terminated()) break;
                bindClient_ = &socks;
            }
            struct TForget {
                TFileXmitMgr& owner;
                ~TForget() {
                    std::lock_guard lock(owner.bindMutex_);
                    owner.bindClient_ = nullptr;
                }
            } forget{*this};

            const uint16_t listenPort = OptionPort(settings.ClientListenPort, "Client Listen Port");
            socks.Connect();
            const plat::TSocksAddress bound = socks.RequestBind(settings.SocksServer, listenPort);
            // 0.0.0.0: the proxy means its own address.
            SetAddress({bound.IsAny() ? settings.SocksServer : bound.Host, std::to_string(bound.Port)});
            socks.AwaitBindPeer(plat::kInfinite);
            // The proxy listens no more: letters written from now on need the next BIND.
            SetAddress({});
            served = true;
            ServeRequest(socks.Connection());
        } catch (const std::exception& e) {
            SetAddress({});
            if (Thread.Terminated()) break;
            // One bad request (or a proxy that failed us) must not end the serving.
            LogFmt("Serving attachments through the socks server failed: %s", e.what());
        }
        if (served) {
            pause = timings_.BindRetryFirst;
            continue;
        }
        if (!Thread.SleepUntil(timings_.GetClock(), timings_.GetClock().Now() + pause, timings_.ClockPollSlice))
            break;
        pause = std::min(pause * 2, timings_.BindRetryMax);
    }
}
