// The attachment transfer on 127.0.0.1: offers served by the direct listener
// and through a real SOCKS 5 proxy (dante, BIND), fetched directly and through
// it (CONNECT), and the ways a fetcher, a sender or a proxy can fail.
#include "client/XMitMgr.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "TransferTesting.h"

#include "foundation/IOUtilities.h"
#include "messaging/AttachmentArchive.h"
#include "platform/DanteServer.h"
#include "platform/FakeSocksProxy.h"
#include "platform/SmallDisk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::DanteServer;
using testsupport::Exchange;
using testsupport::FakeProxy;
using namespace transfertest;

namespace {

constexpr auto kWait = 5000ms;

// Every failing wait of these tests ends within kWait; back-offs are on a
// clock of the test's own where they matter.
TTransferTimings Timings() {
    TTransferTimings t;
    t.ConnectTimeout = t.LineTimeout = t.BlockTimeout = kWait;
    t.ClockPollSlice = 2ms;
    return t;
}

TTransferSettings Direct() {
    TTransferSettings s;
    s.ServerAddress = "127.0.0.1";
    return s;
}

TTransferSettings ThroughProxy(uint16_t port, bool withPassword = false, std::string host = "127.0.0.1") {
    TTransferSettings s = Direct();
    s.UseSocks = true;
    s.SocksServer = std::move(host);
    s.SocksPort = std::to_string(port);
    if (withPassword) {
        s.SocksAuthentication = true;
        s.SocksUsercode = DanteServer::kUser;
        s.SocksPassword = DanteServer::kPassword;
    }
    return s;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds within = kWait) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A plain TCP client: sends the text and gives back everything received until
// the other side closes, or until Expected bytes are in (a serving side waits
// for its fetcher to close first).
std::string Converse(const TServeAddress& at, const std::string& text, size_t Expected = SIZE_MAX) {
    TIdTCPClient client(at.Host, plat::ParsePort(at.Port));
    client.ConnectTimeout = client.ReadTimeout = static_cast<int>(kWait.count());
    client.Connect();
    std::string got;
    uint8_t block[4096];
    try {
        client.Write(text);
        while (got.size() < Expected)
            if (size_t n = client.ReadSome(std::span(block, std::min(sizeof block, Expected - got.size()))))
                got.append(reinterpret_cast<char*>(block), n);
            else
                break;
    } catch (const plat::EConnectionClosed&) {
        // Closed with our bytes unread: a reset.
    }
    return got;
}

using End = TIdTCPConnection::TPeerEnd;

// How a fetcher ended the connection, as a serving side that writes the rest
// of its answer sees it; a write the reset cut short counts as the reset.
End FetcherEnds(TIdTCPConnection& connection, const std::string& rest = "") {
    try {
        connection.Write(rest);
        return connection.AwaitPeerEnd(static_cast<int>(kWait.count()));
    } catch (const plat::EConnectionClosed&) {
        return End::Reset;
    }
}

// The serving side settles a fetch once its fetcher has closed, so the
// fetcher may see the count a moment before it changes.
bool PendingBecomes(const TFileXmitMgr& manager, int32_t count) {
    return Eventually([&] { return manager.PendingCount() == count; });
}

class XMitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterized test's name holds a "/": one folder all the same.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = fs::temp_directory_path() / ("tq_xmit_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(root_);
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "attachments");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Dir(const std::string& rel) const { return (root_ / rel).string() + "/"; }
    std::string Transmit(const std::string& who) const { return Dir(who + "/Transmit"); }
    std::string Temp(const std::string& who) const { return Dir(who + "/Temp"); }

    // A manager in a folder of its own, not yet started.
    std::unique_ptr<TFileXmitMgr> Manager(const std::string& who, TTransferSettings settings = Direct(),
                                          TTransferTimings timings = Timings()) {
        fs::create_directories(root_ / who / "Transmit");
        fs::create_directories(root_ / who / "Temp");
        return std::make_unique<TFileXmitMgr>(
            Transmit(who), Temp(who), [settings] { return settings; }, timings);
    }

    TTransferDesc Offer(TFileXmitMgr& manager, int32_t count, const Files& files) {
        return manager.AddFile(count, *AttachmentsOf(Dir("src"), files));
    }

    // Fetches into a new name in the recipient's Temp folder, as the engine
    // keeps an archive, and returns that name.
    std::string Fetch(TFileXmitMgr& manager, const std::string& id, const std::string& host,
                      const std::string& port, std::stop_token cancel = {}) {
        const std::string archive = Temp("recipient") + "fetched" + std::to_string(++fetches_) + ".arc";
        manager.FetchFile(id, host, port, archive, {}, cancel);
        return archive;
    }

    // The files of a fetched archive, by their names, in plain text.
    Files Unpacked(const std::string& archive, const std::string& key) {
        auto list = UnpackAttachments(archive, key, Dir("attachments"), Dir("attachments"));
        Files files = PlainFiles(*list, key, Dir("attachments"));
        EmptyDirectory(Dir("attachments"));
        return files;
    }

    fs::path root_;
    std::atomic<int> fetches_{0};
};

const Files kTwoFiles = {{"report.bin", Noise(100000, 7)}, {"note.txt", "a short note\r\n"}};

// ---- the direct listener

TEST_F(XMitTest, CountTwoOfferServesTwoFetchesThenGoes) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    EXPECT_EQ(at.Host, "127.0.0.1");
    ASSERT_NE(at.Port, "");

    const TTransferDesc offer = Offer(*sender, 2, kTwoFiles);
    EXPECT_EQ(offer.ID.size(), 36u);
    EXPECT_EQ(offer.Key.size(), 16u);
    EXPECT_EQ(offer.File.rfind(Transmit("sender"), 0), 0u);
    const std::string archive = ReadText(offer.File);
    EXPECT_EQ(sender->PendingCount(), 2);

    for (int32_t left : {1, 0}) {
        const std::string fetched = Fetch(*recipient, offer.ID, at.Host, at.Port);
        // Kept under the name asked for, and nothing beside it.
        EXPECT_EQ(FilesIn(Temp("recipient")), 1u);
        EXPECT_EQ(ReadText(fetched), archive);
        EXPECT_EQ(Unpacked(fetched, offer.Key), kTwoFiles);
        fs::remove(fetched);
        EXPECT_TRUE(PendingBecomes(*sender, left));
        EXPECT_EQ(fs::exists(offer.File), left > 0);
    }
    // A third fetch finds no offer: the sender closes without a word.
    EXPECT_THROW(Fetch(*recipient, offer.ID, at.Host, at.Port), plat::EConnectionClosed);
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
}

TEST_F(XMitTest, AWithdrawnOfferIsGoneWithItsArchive) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    const TTransferDesc kept = Offer(*sender, 1, kTwoFiles);
    const TTransferDesc taken = Offer(*sender, 3, kTwoFiles);
    EXPECT_EQ(sender->PendingCount(), 4);
    EXPECT_TRUE(sender->Withdraw(taken.ID));
    EXPECT_FALSE(fs::exists(taken.File));
    EXPECT_EQ(sender->PendingCount(), 1);
    EXPECT_FALSE(sender->Withdraw(taken.ID));
    EXPECT_THROW(Fetch(*recipient, taken.ID, at.Host, at.Port), plat::EConnectionClosed);
    // The other offer is served as before.
    const std::string fetched = Fetch(*recipient, kept.ID, at.Host, at.Port);
    EXPECT_EQ(Unpacked(fetched, kept.Key), kTwoFiles);
    fs::remove(fetched);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
}

TEST_F(XMitTest, ZeroByteArchiveGivesSizeZeroAndAnEmptyFile) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    sender->Start();
    const TTransferDesc offer = Offer(*sender, 2, {{"x", "x"}});
    fs::resize_file(offer.File, 0);
    EXPECT_EQ(Converse(sender->AwaitAddress(kWait), offer.ID + "\r\n", 3), "0\r\n");
    const std::string fetched = Fetch(*recipient, offer.ID, sender->Address().Host, sender->Address().Port);
    EXPECT_EQ(fs::file_size(fetched), 0u);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
}

TEST_F(XMitTest, ServingSideRefusesBadRequestsAndGoesOn) {
    TTransferTimings timings = Timings();
    timings.LineTimeout = 100ms;
    auto sender = Manager("sender", Direct(), timings);
    sender->Start();
    const TTransferDesc offer = Offer(*sender, 1, {{"a.txt", "abc"}});
    const std::string archive = ReadText(offer.File);
    const TServeAddress at = sender->AwaitAddress(kWait);
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"unknown ID", "6B1F0C2E-0000-4000-8000-000000000000\r\n"},
        {"unknown ID of 100 characters", std::string(100, 'A') + "\r\n"},
        {"ID line over 100 characters", offer.ID + std::string(65, ' ') + "\r\n"},
        {"no line end within 100 characters", std::string(300, 'A')},
        {"a peer that says nothing", ""},
        {"a peer that stops mid-line", offer.ID.substr(0, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Converse(at, c.sent), "") << c.name;
    EXPECT_EQ(sender->PendingCount(), 1);
    // The offer is still whole and served.
    const std::string answer = std::to_string(archive.size()) + "\r\n" + archive;
    EXPECT_EQ(Converse(at, offer.ID + "\r\n", answer.size()), answer);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
}

TEST_F(XMitTest, FetcherRefusesBadAnswersAndLeavesNoFile) {
    TTransferTimings timings = Timings();
    timings.BlockTimeout = 100ms;
    timings.LineTimeout = 100ms;
    timings.MaxArchiveSize = 1000;
    auto recipient = Manager("recipient", Direct(), timings);
    struct Case {
        const char* name;
        std::string answer;
        bool thenSilent;
    };
    const Case cases[] = {
        {"size not a number", "abc\r\n", false},
        {"negative size", "-5\r\n", false},
        {"signed size", "+5\r\n", false},
        {"empty size line", "\r\n", false},
        {"size line too long", std::string(40, '1') + "\r\n", false},
        {"size beyond any Int64", "99999999999999999999\r\n", false},
        {"size over the archive limit", "1001\r\n", false},
        {"no size line", "", true},
        {"closed before the size line", "12", false},
        {"closed mid-file", "10\r\nabcd", false},
        {"silent mid-file", "10\r\nabcd", true},
    };
    for (const Case& c : cases) {
        FakeSender sender(c.answer, c.thenSilent);
        try {
            Fetch(*recipient, "ID", "127.0.0.1", sender.Port());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const plat::ESocketError&) {
        } catch (const ETransferError&) {
        }
        EXPECT_EQ(FilesIn(Temp("recipient")), 0u) << c.name;
    }
    // At the limit, and with a bare LF ending the line.
    FakeSender atLimit("1000\n" + std::string(1000, 'z'), false);
    const std::string fetched = Fetch(*recipient, "ID", "127.0.0.1", atLimit.Port());
    EXPECT_EQ(ReadText(fetched), std::string(1000, 'z'));
}

TEST_F(XMitTest, ShortReadsNameWhatArrived) {
    auto recipient = Manager("recipient");
    FakeSender sender("100000\r\n" + std::string(5000, 'q'), false);
    try {
        Fetch(*recipient, "ID", "127.0.0.1", sender.Port());
        FAIL() << "no error";
    } catch (const ETransferError& e) {
        EXPECT_STREQ(e.what(),
                     "The sender closed the connection after 5000 of 100000 bytes of the attachments");
    }
}

TEST_F(XMitTest, UnreachableSenderAndBadPorts) {
    auto recipient = Manager("recipient");
    const uint16_t closed = FreePort();
    EXPECT_THROW(Fetch(*recipient, "ID", "127.0.0.1", std::to_string(closed)), plat::ESocketError);
    for (const char* port : {"", "abc", "70000", "-1"})
        EXPECT_THROW(Fetch(*recipient, "ID", "127.0.0.1", port), ETransferError) << port;
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
}

// A Temp folder that cannot take the archive is this machine's fault, told
// apart by its type; the sender is not asked, so its offer is not spent.
TEST_F(XMitTest, ATempFolderThatCannotBeWrittenFailsBeforeTheSenderIsAsked) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    const TTransferDesc offer = Offer(*sender, 1, kTwoFiles);
    const fs::path temp = root_ / "recipient/Temp";
    fs::remove_all(temp);
    std::ofstream(temp) << "in the way";
    try {
        Fetch(*recipient, offer.ID, at.Host, at.Port);
        ADD_FAILURE() << "no error";
    } catch (const EAttachmentWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write \"" + Temp("recipient") + "\". Not a directory");
    }
    fs::remove(temp);
    fs::create_directories(temp);
    // The offer's one fetch is still there.
    const std::string fetched = Fetch(*recipient, offer.ID, at.Host, at.Port);
    EXPECT_EQ(Unpacked(fetched, offer.Key), kTwoFiles);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
}

TEST_F(XMitTest, ATempFolderWithoutRoomForTheArchiveIsALocalFailure) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    testsupport::SmallDisk disk(Temp("recipient"), 64 << 10);
    TQ_REQUIRE_SMALL_DISK(disk);
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    // Noise: the archive is larger than the whole disk.
    const TTransferDesc offer = Offer(*sender, 1, kTwoFiles);
    const std::string archive = ReadText(offer.File);
    try {
        Fetch(*recipient, offer.ID, at.Host, at.Port);
        ADD_FAILURE() << "no error";
    } catch (const EAttachmentWriteError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(
            text.starts_with("Cannot write \"" + Temp("recipient") + "\". Not enough room (needed: ") &&
            text.find(" KB, free: ") != std::string::npos && text.ends_with(" KB)"))
            << text;
    }
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
    // The size came, but the fetch was reset: the offer's one fetch is still there.
    const std::string elsewhere = Dir("attachments") + "kept.arc";
    recipient->FetchFile(offer.ID, at.Host, at.Port, elsewhere);
    EXPECT_EQ(ReadText(elsewhere), archive);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
}

// Room that runs out while the archive arrives is this machine's fault too.
TEST_F(XMitTest, ADiskThatFillsWhileTheArchiveArrivesIsALocalFailure) {
    auto recipient = Manager("recipient");
    testsupport::SmallDisk disk(Temp("recipient"), 64 << 10);
    TQ_REQUIRE_SMALL_DISK(disk);
    const auto written = [&](uintmax_t size) {
        for (const auto& entry : fs::directory_iterator(Temp("recipient")))
            if (entry.file_size() == size) return true;
        return false;
    };
    const std::string half(4096, 'h');
    TIdTCPServer sender;
    sender.BindHost = "127.0.0.1";
    sender.ReadTimeout = static_cast<int>(kWait.count());
    sender.OnExecute = [&](TIdTCPConnection& connection) {
        connection.ReadLn(100);
        connection.Write("8192\r\n" + half);
        // The first half is in: the fetcher found room for the whole archive.
        EXPECT_TRUE(Eventually([&] { return written(half.size()); }));
        disk.Fill();
        // Not kept: not to be counted.
        EXPECT_EQ(FetcherEnds(connection, half), End::Reset);
    };
    sender.Start();
    try {
        Fetch(*recipient, "ID", "127.0.0.1", std::to_string(sender.Port()));
        ADD_FAILURE() << "no error";
    } catch (const EAttachmentWriteError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("Cannot write \"" + Temp("recipient") + "fetched")) << text;
        EXPECT_TRUE(text.ends_with(".tmp\". No space left on device")) << text;
    }
    disk.Free();
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
}

// The fetcher closes the connection only once the archive is whole under its
// name and on the disk; a fetch that fails before, for whatever reason, resets
// it, so that its sender does not count it.
TEST_F(XMitTest, AFetchClosesOnlyOnceTheArchiveIsKeptAndResetsOtherwise) {
    struct Case {
        const char* name;
        std::string answer;
        // What ends the fetch once the partial file holds this many bytes (-1: nothing).
        int64_t at;
        std::function<void(TFileXmitMgr&, std::jthread&)> end;
        End seen;
    };
    const auto cancel = [](TFileXmitMgr&, std::jthread& fetcher) { fetcher.request_stop(); };
    const auto stop = [](TFileXmitMgr& manager, std::jthread&) { manager.Stop(); };
    const Case cases[] = {
        {"kept", "5\r\nabcde", -1, {}, End::Closed},
        {"a zero-byte archive", "0\r\n", -1, {}, End::Closed},
        {"no room for its size", "2000000\r\n", -1, {}, End::Reset},
        {"a size line that is no size", "abc\r\n", -1, {}, End::Reset},
        {"cancelled mid-file", "10\r\nabcd", 4, cancel, End::Reset},
        {"stopped mid-file", "10\r\nabcd", 4, stop, End::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recipient = Manager("recipient");
        const std::string archive = Temp("recipient") + "kept.arc";
        std::promise<std::pair<End, bool>> seen;
        TIdTCPServer sender;
        sender.BindHost = "127.0.0.1";
        sender.ReadTimeout = static_cast<int>(kWait.count());
        sender.OnExecute = [&](TIdTCPConnection& connection) {
            connection.ReadLn(100);
            const End end = FetcherEnds(connection, c.answer);
            seen.set_value({end, fs::exists(archive)});
        };
        sender.Start();
        const auto roomFor = [](int64_t size) {
            if (size > 1000000) throw EAttachmentWriteError("no room for " + std::to_string(size));
        };
        std::jthread fetcher([&](std::stop_token token) {
            try {
                recipient->FetchFile("ID", "127.0.0.1", std::to_string(sender.Port()), archive, roomFor,
                                     token);
            } catch (const std::exception&) {
            }
        });
        if (c.end) {
            ASSERT_TRUE(Eventually([&] {
                for (const auto& entry : fs::directory_iterator(Temp("recipient")))
                    if (static_cast<int64_t>(entry.file_size()) == c.at) return true;
                return false;
            }));
            c.end(*recipient, fetcher);
        }
        fetcher.join();
        const auto [end, kept] = seen.get_future().get();
        EXPECT_EQ(end, c.seen);
        // Whole under its name before the sender heard the end, or not there at all.
        EXPECT_EQ(kept, c.seen == End::Closed);
        EXPECT_EQ(FilesIn(Temp("recipient")), c.seen == End::Closed ? 1u : 0u);
        if (c.seen == End::Closed) {
            EXPECT_EQ(ReadText(archive), c.answer.substr(c.answer.find('\n') + 1));
        }
        fs::remove(archive);
    }
}

// An offer is counted only when its fetcher closed the connection, or said
// nothing within the wait, as every fetcher did before; a fetcher that reset
// the connection could not keep the archive, and may fetch it again.
TEST_F(XMitTest, AFetchThatEndedInAResetIsNotCounted) {
    TTransferTimings timings = Timings();
    timings.FetcherEndWait = 100ms;
    auto sender = Manager("sender", Direct(), timings);
    auto recipient = Manager("recipient");
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    struct Case {
        const char* name;
        std::function<void(TIdTCPClient&)> end;
        bool counted;
    };
    const Case cases[] = {
        {"closed", [](TIdTCPClient& c) { c.Disconnect(); }, true},
        {"silent beyond the wait",
         [&](TIdTCPClient& c) {
             EXPECT_TRUE(PendingBecomes(*sender, 0));
             c.Disconnect();
         },
         true},
        {"reset", [](TIdTCPClient& c) { c.Abort(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TTransferDesc offer = Offer(*sender, 1, kTwoFiles);
        const std::string answer = std::to_string(fs::file_size(offer.File)) + "\r\n" + ReadText(offer.File);
        TIdTCPClient fetcher(at.Host, plat::ParsePort(at.Port));
        fetcher.ReadTimeout = static_cast<int>(kWait.count());
        fetcher.Connect();
        fetcher.WriteLn(offer.ID);
        std::string got(answer.size(), '\0');
        fetcher.ReadBuffer(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()));
        EXPECT_EQ(got, answer);
        c.end(fetcher);
        if (!c.counted) {
            // The offer's one fetch is still there.
            EXPECT_EQ(Unpacked(Fetch(*recipient, offer.ID, at.Host, at.Port), offer.Key), kTwoFiles);
        }
        EXPECT_TRUE(PendingBecomes(*sender, 0));
        EXPECT_FALSE(fs::exists(offer.File));
    }
}

// The same through a proxy's BIND, whose peer (as the proxy relays it) reads
// the whole archive and then closes or resets.
TEST_F(XMitTest, AFetchThroughTheProxyThatEndedInAResetIsNotCounted) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        // Nobody listens until the proxy is there; the loop tries again and again.
        std::mutex mutex;
        TTransferSettings settings = ThroughProxy(FreePort());
        TTransferTimings timings = Timings();
        timings.BindRetryFirst = timings.BindRetryMax = 10ms;
        TFileXmitMgr sender(
            Transmit("sender"), Temp("sender"),
            [&] {
                std::lock_guard lock(mutex);
                return settings;
            },
            timings);
        fs::create_directories(Transmit("sender"));
        fs::create_directories(Temp("sender"));
        sender.Start();
        const TTransferDesc offer = Offer(sender, 1, {{"a.txt", "abc"}});
        const std::string archive = ReadText(offer.File);
        const std::string sizeLine = std::to_string(archive.size()) + "\r\n";
        std::vector<uint8_t> peer = {5, 0, 0, 1, 127, 0, 0, 1, 0x99, 0x99};
        for (char ch : offer.ID + "\r\n")
            peer.push_back(static_cast<uint8_t>(ch));
        FakeProxy proxy({{3, {5, 0}},
                         {10, {5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34}},
                         {0, peer},
                         {sizeLine.size() + archive.size(), {}, !reset, reset}});
        {
            std::lock_guard lock(mutex);
            settings.SocksPort = std::to_string(proxy.Settings().Port);
        }
        if (reset) {
            // Served and reset: the loop goes on with the next BIND, the offer as it was.
            ASSERT_TRUE(Eventually([&] { return proxy.Connections() >= 2; }));
            EXPECT_EQ(sender.PendingCount(), 1);
        } else {
            EXPECT_TRUE(PendingBecomes(sender, 0));
        }
        sender.Stop();
        // The whole archive went out either way.
        const std::vector<uint8_t> received = proxy.Received();
        EXPECT_NE(std::string(received.begin(), received.end()).find(sizeLine + archive), std::string::npos);
    }
}

TEST_F(XMitTest, ListenPortOption) {
    const uint16_t free = FreePort();
    TTransferSettings fixed = Direct();
    fixed.ClientListenPort = std::to_string(free);
    auto sender = Manager("sender", fixed);
    sender->Start();
    EXPECT_EQ(sender->AwaitAddress(kWait).Port, std::to_string(free));

    // The same port again is taken; a name is no number. Either way the
    // user learns which port, and so does every offer after.
    const struct {
        std::string Port, Why;
    } refused[] = {{std::to_string(free), "Address already in use"}, {"ftp", "it is no port number"}};
    for (const auto& r : refused) {
        fixed.ClientListenPort = r.Port;
        auto other = Manager("other", fixed);
        try {
            other->Start();
            ADD_FAILURE() << r.Port;
        } catch (const ETransferError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("\"Client Listen Port\" \"" + r.Port + "\""));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(r.Why));
            EXPECT_EQ(other->NotServing(), e.what());
        }
        EXPECT_TRUE(other->Address().Empty());
    }
    EXPECT_EQ(sender->NotServing(), "");
}

TEST_F(XMitTest, StartEmptiesTransmitAndOffersNeedARecipient) {
    auto sender = Manager("sender");
    std::ofstream(Transmit("sender") + "tmpLEFTOVER.tmp") << "earlier run";
    sender->Start();
    EXPECT_EQ(FilesIn(Transmit("sender")), 0u);
    EXPECT_THROW(Offer(*sender, 0, {{"a", "a"}}), ETransferError);
    auto missing = NewAttachmentList();
    missing->Add(
        std::unique_ptr<TObject>(std::make_unique<TAttachment>((root_ / "nowhere").string(), 0, "n")));
    EXPECT_ANY_THROW(sender->AddFile(1, *missing));
    EXPECT_EQ(sender->PendingCount(), 0);
    EXPECT_EQ(FilesIn(Transmit("sender")), 0u);
}

// An offer asked to stop before its packing is done is given up: nothing is
// offered, and no file of it stays in Temp or Transmit.
TEST_F(XMitTest, AnOfferAskedToStopIsGivenUpLeavingNoFile) {
    auto sender = Manager("sender");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        sender->AddFile(1, *AttachmentsOf(Dir("src"), {{"big.bin", Noise(400000, 3)}}), stop.get_token()),
        ETransferError);
    EXPECT_EQ(sender->PendingCount(), 0);
    EXPECT_EQ(FilesIn(Transmit("sender")) + FilesIn(Temp("sender")), 0u);
}

TEST_F(XMitTest, ConcurrentFetchesOfOneArchive) {
    auto sender = Manager("sender");
    auto recipient = Manager("recipient");
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    const Files files = {{"big.bin", Noise(400000, 3)}};

    // As many fetches as the count: each gets the whole archive, then it goes.
    const TTransferDesc shared = Offer(*sender, 6, files);
    const std::string archive = ReadText(shared.File);
    std::vector<std::string> fetched(6);
    {
        std::vector<std::jthread> fetchers;
        for (auto& name : fetched)
            fetchers.emplace_back([&] { name = Fetch(*recipient, shared.ID, at.Host, at.Port); });
    }
    for (const auto& name : fetched)
        EXPECT_EQ(ReadText(name), archive);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
    EXPECT_FALSE(fs::exists(shared.File));

    // Two fetches of a count-1 offer: one or both are served, the offer goes
    // once, and nothing is left behind.
    const TTransferDesc single = Offer(*sender, 1, files);
    const std::string singleArchive = ReadText(single.File);
    std::atomic<int> served{0};
    {
        std::vector<std::jthread> fetchers;
        for (int i = 0; i < 2; ++i)
            fetchers.emplace_back([&] {
                try {
                    EXPECT_EQ(ReadText(Fetch(*recipient, single.ID, at.Host, at.Port)), singleArchive);
                    ++served;
                } catch (const plat::ESocketError&) {
                }
            });
    }
    EXPECT_GE(served.load(), 1);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
    EXPECT_EQ(FilesIn(Transmit("sender")), 0u);
}

TEST_F(XMitTest, StopEndsTheListenerAndFetchesUnderWay) {
    TTransferTimings patient = Timings();
    patient.LineTimeout = patient.BlockTimeout = 600000ms;
    auto sender = Manager("sender", Direct(), patient);
    auto recipient = Manager("recipient", Direct(), patient);
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);

    // A peer that connects and says nothing holds a listener thread.
    TIdTCPClient idle(at.Host, plat::ParsePort(at.Port));
    idle.ReadTimeout = static_cast<int>(kWait.count());
    idle.Connect();
    // A fetch from a sender that went silent mid-file.
    FakeSender silent("100000\r\nabc", true);
    std::atomic<bool> fetchEnded{false};
    // The token only ends the fetch when the test gives up early; the stop
    // under test is the manager's.
    std::jthread fetcher([&](std::stop_token giveUp) {
        EXPECT_ANY_THROW(Fetch(*recipient, "ID", "127.0.0.1", silent.Port(), giveUp));
        fetchEnded = true;
    });
    ASSERT_TRUE(Eventually([&] { return silent.Connections() == 1 && FilesIn(Temp("recipient")) == 1; }));

    sender->Stop();
    EXPECT_TRUE(sender->Address().Empty());
    // Closed, or reset when the listener went before it accepted the peer.
    uint8_t byte;
    try {
        EXPECT_EQ(idle.ReadSome(std::span(&byte, 1)), 0u);
    } catch (const plat::EConnectionClosed& e) {
        EXPECT_STREQ(e.what(), "Connection reset by the peer");
    }
    EXPECT_THROW(Converse(at, "x\r\n"), plat::ESocketError);

    recipient->Stop();
    fetcher.join();
    EXPECT_TRUE(fetchEnded);
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
    EXPECT_THROW(Fetch(*recipient, "ID", "127.0.0.1", silent.Port()), ETransferError);
}

TEST_F(XMitTest, CancelledFetchEndsItsWaitAndLeavesNoFile) {
    TTransferTimings patient = Timings();
    patient.LineTimeout = patient.BlockTimeout = 600000ms;
    auto recipient = Manager("recipient", Direct(), patient);
    FakeSender silent("100000\r\nabc", true);
    // Its own token: a test that gives up early still ends the fetch.
    std::jthread fetcher([&](std::stop_token cancel) {
        EXPECT_ANY_THROW(Fetch(*recipient, "ID", "127.0.0.1", silent.Port(), cancel));
    });
    // Its file is made before the sender is reached.
    ASSERT_TRUE(Eventually([&] { return silent.Connections() == 1 && FilesIn(Temp("recipient")) == 1; }));
    fetcher.request_stop();
    fetcher.join();
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);

    // Cancelled before it begins: the sender is not even reached.
    EXPECT_THROW(Fetch(*recipient, "ID", "127.0.0.1", silent.Port(), fetcher.get_stop_token()),
                 plat::EConnectionClosed);
    EXPECT_EQ(silent.Connections(), 1);
    // Other fetches of the manager go on.
    FakeSender sender("3\r\nabc", false);
    EXPECT_EQ(ReadText(Fetch(*recipient, "ID", "127.0.0.1", sender.Port())), "abc");
}

// ---- through a SOCKS 5 proxy

TEST_F(XMitTest, ProxyRefusingEveryMethod) {
    FakeProxy proxy({{3, {5, 0xFF}, true}});
    auto recipient = Manager("recipient", ThroughProxy(proxy.Settings().Port));
    try {
        Fetch(*recipient, "ID", "127.0.0.1", "4100");
        FAIL() << "no error";
    } catch (const plat::ESocksError& e) {
        EXPECT_STREQ(e.what(), "Invalid socks authentication method.");
    }
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
}

TEST_F(XMitTest, BindLoopBacksOffAfterProxyFailures) {
    FakeProxy proxy({{3, {5, 0xFF}, true}});
    plat::ManualClock clock;
    TTransferTimings timings = Timings();
    timings.Clock = &clock;
    timings.BindRetryFirst = 5s;
    timings.BindRetryMax = 10s;
    auto sender = Manager("sender", ThroughProxy(proxy.Settings().Port), timings);
    sender->Start();
    ASSERT_TRUE(Eventually([&] { return proxy.Connections() == 1; }));
    // Moves the clock in small steps until the next attempt; how far it had to go.
    auto untilNextAttempt = [&] {
        const int before = proxy.Connections();
        auto moved = 0ms;
        while (moved < 60s) {
            clock.Advance(500ms);
            moved += 500ms;
            if (Eventually([&] { return proxy.Connections() > before; }, 20ms)) break;
        }
        return moved;
    };
    EXPECT_GE(untilNextAttempt(), 5s);
    EXPECT_GE(untilNextAttempt(), 10s);
    EXPECT_GE(untilNextAttempt(), 10s);  // no longer than the longest pause
    EXPECT_LT(untilNextAttempt(), 20s);
    EXPECT_TRUE(sender->Address().Empty());
    sender->Stop();
}

TEST_F(XMitTest, BindAddressAndRequest) {
    // The BIND names "Socks Server" and "Client Listen Port"; a bound 0.0.0.0
    // means the proxy's own host, which letters then carry as the option says.
    struct Case {
        std::vector<uint8_t> bound;
        std::string host;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0, 0x12, 0x34}, "localhost"},
        {{1, 10, 1, 2, 3, 0x12, 0x34}, "10.1.2.3"},
    };
    std::vector<uint8_t> request = {5, 2, 0, 3, 9};
    for (char c : std::string("localhost"))
        request.push_back(static_cast<uint8_t>(c));
    request.insert(request.end(), {0x10, 0x92});
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = {5, 0, 0};
        reply.insert(reply.end(), c.bound.begin(), c.bound.end());
        FakeProxy proxy({{3, {5, 0}}, {request.size(), reply}});
        TTransferSettings settings = ThroughProxy(proxy.Settings().Port, false, "localhost");
        settings.ClientListenPort = "4242";
        auto sender = Manager("sender", settings);
        sender->Start();
        EXPECT_EQ(sender->AwaitAddress(kWait), (TServeAddress{c.host, "4660"}));
        std::vector<uint8_t> sent = {5, 1, 0};
        sent.insert(sent.end(), request.begin(), request.end());
        EXPECT_EQ(proxy.Received(), sent);
        // Stopping ends the wait for the peer.
        sender->Stop();
        EXPECT_TRUE(sender->Address().Empty());
    }
}

TEST_F(XMitTest, StopEndsAWaitOnASilentProxy) {
    FakeProxy proxy(std::vector<Exchange>{Exchange{3, {}}}, 600000);
    TTransferTimings patient = Timings();
    patient.LineTimeout = 600000ms;
    auto sender = Manager("sender", ThroughProxy(proxy.Settings().Port), patient);
    sender->Start();
    ASSERT_TRUE(Eventually([&] { return proxy.Received().size() == 3; }));
    sender->Stop();
    EXPECT_EQ(proxy.Connections(), 1);
}

class XMitDanteTest : public XMitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XMitDanteTest, ServesThroughBind) {
    DanteServer dante(GetParam());
    TQ_REQUIRE_DANTE(dante);
    auto sender = Manager("sender", ThroughProxy(dante.Port(), GetParam()));
    auto recipient = Manager("recipient");
    sender->Start();
    const TTransferDesc offer = Offer(*sender, 2, kTwoFiles);
    const std::string archive = ReadText(offer.File);
    EXPECT_EQ(sender->PendingCount(), 2);
    // Each BIND serves one fetch; the next one gives the address to fetch from.
    for (int32_t left : {1, 0}) {
        const TServeAddress at = sender->AwaitAddress(kWait);
        ASSERT_FALSE(at.Empty()) << dante.Log();
        EXPECT_EQ(at.Host, "127.0.0.1");
        const std::string fetched = Fetch(*recipient, offer.ID, at.Host, at.Port);
        EXPECT_EQ(ReadText(fetched), archive);
        EXPECT_EQ(Unpacked(fetched, offer.Key), kTwoFiles);
        EXPECT_TRUE(PendingBecomes(*sender, left));
    }
    EXPECT_FALSE(fs::exists(offer.File));
    // Stopping ends the wait of the next BIND.
    ASSERT_FALSE(sender->AwaitAddress(kWait).Empty());
    sender->Stop();
}

TEST_P(XMitDanteTest, BindLoopGoesOnAfterBadRequests) {
    DanteServer dante(GetParam());
    TQ_REQUIRE_DANTE(dante);
    auto sender = Manager("sender", ThroughProxy(dante.Port(), GetParam()));
    auto recipient = Manager("recipient");
    sender->Start();
    const TTransferDesc offer = Offer(*sender, 1, {{"a.txt", "abc"}});
    for (const std::string& bad : {std::string("unknown\r\n"), std::string(200, 'A') + "\r\n"})
        EXPECT_EQ(Converse(sender->AwaitAddress(kWait), bad), "");
    // A peer that hangs up at once; the loop goes on with the next BIND.
    const TServeAddress first = sender->AwaitAddress(kWait);
    TIdTCPClient(first.Host, plat::ParsePort(first.Port)).Connect();
    ASSERT_TRUE(Eventually([&] { return sender->Address() != first; }));
    const TServeAddress at = sender->AwaitAddress(kWait);
    EXPECT_EQ(Unpacked(Fetch(*recipient, offer.ID, at.Host, at.Port), offer.Key), (Files{{"a.txt", "abc"}}));
}

TEST_P(XMitDanteTest, FetchesThroughConnect) {
    DanteServer dante(GetParam());
    TQ_REQUIRE_DANTE(dante);
    auto sender = Manager("sender");
    auto recipient = Manager("recipient", ThroughProxy(dante.Port(), GetParam()));
    sender->Start();
    const TServeAddress at = sender->AwaitAddress(kWait);
    ASSERT_FALSE(at.Empty());
    const TTransferDesc offer = Offer(*sender, 1, kTwoFiles);
    const std::string fetched = Fetch(*recipient, offer.ID, at.Host, at.Port);
    EXPECT_EQ(Unpacked(fetched, offer.Key), kTwoFiles);
    fs::remove(fetched);
    EXPECT_TRUE(PendingBecomes(*sender, 0));
    // A sender the proxy cannot reach: the proxy's own words.
    const uint16_t closed = FreePort();
    try {
        Fetch(*recipient, offer.ID, "127.0.0.1", std::to_string(closed));
        FAIL() << "no error";
    } catch (const plat::ESocksError& e) {
        EXPECT_STREQ(e.what(), "Connection refused.");
    }
    EXPECT_EQ(FilesIn(Temp("recipient")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Dante, XMitDanteTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithPassword" : "WithoutAuthentication";
});

}  // namespace
