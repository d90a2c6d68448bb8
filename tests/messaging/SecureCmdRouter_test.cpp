/*
 * Drives a listener router and a client router over loopback UDP to check secure envelopes end to
 * end: clear calls, a public-key login that hands over a session key, symmetric calls and posts
 * under that key, sends answered by a public-key notice, time-outs, refusals and malformed input.
 * TServerRouter and TClientRouter supply keys through GetKeyHolder and LookupKey. Their workers
 * put every decoded command into an inbox that the tests wait on. The server worker answers
 * according to the command code, while the client worker only records what it receives. The
 * SecureLoopback fixture gives each test fresh routers, and its teardown searches every logged
 * line for the login's session key and the foreign reply's key.
 */
#include "messaging/SecureCmdRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CommandInbox.h"
#include "RouterTesting.h"
#include "UdpTesting.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/Errors.h"

using routertest::TestClock;
using routertest::TestTimings;
using routertest::TimedOut;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The little protocol the listener speaks in these tests.
constexpr TCommandCode DingCode = 1;       // clear; answered in clear
constexpr TCommandCode ForeignCode = 2;    // clear; answered under a key the client lacks
constexpr TCommandCode LoginCode = 10;     // public key; carries the session key, answered under it
constexpr TCommandCode PingCode = 30;      // symmetric; answered with its argument plus one
constexpr TCommandCode LetterCode = 50;    // symmetric, posted; answered, which confirms it
constexpr TCommandCode NotifyMeCode = 77;  // symmetric, sent; the listener sends a public-key notice back
constexpr TCommandCode NoticeCode = 171;   // public key, from the listener
constexpr TCommandCode SilentCode = 99;    // never answered

// Created once, on first use, as a function-local static, so every test and both routers share the
// same listener key pair. The client encrypts its logins to the public half of this pair.
const TKey& ServerKey() {
    static const TKey key(512);
    return key;
}

// The client's key pair. The listener's NotifyMe branch encrypts its notice to the public half, so
// only the client can open that notice.
const TKey& ClientKey() {
    static const TKey key(512);
    return key;
}

// A share of a key that lives for the whole process.
std::shared_ptr<const TKey> Unowned(const TKey& key) {
    // Uses the aliasing constructor with an empty owner: the pointer refers to the static key, but
    // no control block owns it, so no copy ever deletes it. This depends on the key outliving
    // every share, which is true of the function-local statics above.
    return std::shared_ptr<const TKey>(std::shared_ptr<const TKey>(), &key);
}

// The listener side: its own key pair, and session keys by the IDs that logins gave.
class TServerRouter : public TSecureRouter {
public:
    // Port "0" and an empty host leave the listener on a port the system chooses. SetUp reads that
    // port back through LocalPort to aim the client at it.
    TServerRouter() : TSecureRouter(1, 0, "0", "", TestTimings()) {}
    // Stop is called here, in the derived destructor, so worker threads that call this object's
    // overrides and Inbox have finished before those members are destroyed.
    ~TServerRouter() override { Stop(); }

    std::shared_ptr<const TKey> GetKeyHolder() override { return Unowned(ServerKey()); }
    // An unknown ID gives an empty string; the SecureCmd tests show that an empty key makes
    // decoding raise ESecureCmdError. The lock is needed because several workers look keys up
    // while a login worker may be adding a session.
    std::string LookupKey(const std::string& KeyID) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = sessions_.find(KeyID);
        return it == sessions_.end() ? std::string() : it->second;
    }
    // Called by the login branch. A second login with the same ID overwrites the earlier key.
    void AddSession(const std::string& id, const std::string& key) {
        std::lock_guard<std::mutex> hold(lock_);
        sessions_[id] = key;
    }

    // Every command any listener worker receives is put here before it is handled, so the tests
    // can also see requests that get no answer.
    TInbox Inbox;

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;

private:
    std::mutex lock_;
    // Maps each session key ID to its key; guarded by lock_.
    std::map<std::string, std::string> sessions_;
};

// The listener's per-worker handler. It forwards key questions to the router, so all workers share
// one session table.
class TServerWorker : public TSecureWorker {
public:
    explicit TServerWorker(TServerRouter& router) : TSecureWorker(router), server_(router) {}

    std::shared_ptr<const TKey> GetKeyHolder() override { return server_.GetKeyHolder(); }
    std::string LookupKey(const std::string& KeyID) override { return server_.LookupKey(KeyID); }

    // Records the command first. It then reads the leading integer that every test request carries
    // (1 or 2 here) and echoes it as the reply's first field, followed by a small int 0 in most
    // branches. Replies keep the request's GUID so the client can match each one to its waiting
    // call.
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override {
        server_.Inbox.Put(TReceived::Of(*Cmd));
        // This is a reference cast, so a command of another type throws std::bad_cast instead of
        // giving null.
        auto& cmd = dynamic_cast<TSecureCmd&>(*Cmd);
        const int32_t version = cmd.ReadInteger();
        switch (cmd.Code) {
            case DingCode: {
                // Built by hand rather than through CreateSymmetricReply, so the GUID and the peer
                // address must be copied explicitly. The client matches the reply to its call by
                // that GUID, and the reply is sent to the request's peer.
                auto reply = TSecureCmd::CreateClear(cmd.Code);
                reply->GUID = cmd.GUID;
                reply->PeerHost = cmd.PeerHost;
                reply->PeerPort = cmd.PeerPort;
                reply->WriteInteger(version);
                reply->WriteSmallInt(0);
                SendCommand(*reply);
                break;
            }
            case ForeignCode: {
                // Enciphered under "elsewhere" with a key the client never holds. The only test
                // that sends this runs before any login, so the client's lookup gives an empty key
                // and opening the reply raises to the caller. The fixture also checks that this
                // key text never appears in the log.
                auto reply = TSecureCmd::CreateSymmetricReply(cmd, "elsewhere", "a key the client lacks");
                reply->WriteInteger(version);
                SendCommand(*reply);
                break;
            }
            case LoginCode: {
                // Reads the ID and then the key, in the order LogIn writes them. The session is
                // stored before the reply is sent, so any request under that ID that arrives after
                // the reply can already be opened.
                const std::string id = cmd.ReadString();
                const std::string key = cmd.ReadString();
                server_.AddSession(id, key);
                auto reply = TSecureCmd::CreateSymmetricReply(cmd, id, key);
                reply->WriteInteger(version);
                reply->WriteSmallInt(0);
                reply->WriteString("welcome");
                SendCommand(*reply);
                break;
            }
            case PingCode:
            case LetterCode: {
                // A request in a public-key envelope is answered under the login's session.
                const std::string id = cmd.Kind == TEnvelopeKind::ekPublicKey ? "S-1" : cmd.KeyID;
                // The literal "S-1" assumes the default ID used by LogIn. A public-key ping that
                // arrives before any login finds no session and gets an empty key.
                auto reply = TSecureCmd::CreateSymmetricReply(cmd, id, LookupKey(id));
                reply->WriteInteger(version);
                reply->WriteSmallInt(0);
                // The argument comes after the version, so the reply reads version, 0, then
                // argument plus one; for example, 41 gives 42 and -1 gives 0.
                reply->WriteInteger(cmd.ReadInteger() + 1);
                SendCommand(*reply);
                break;
            }
            case NotifyMeCode: {
                // This is a new command, not a reply: it gets its own GUID, which the test checks
                // differs from the request's, and it is addressed by copying the request's peer.
                auto notice = TSecureCmd::CreatePK(NoticeCode, ClientKey().Public.get());
                notice->PeerHost = cmd.PeerHost;
                notice->PeerPort = cmd.PeerPort;
                notice->WriteInteger(1);
                notice->WriteString("a new key");
                SendCommand(*notice);
                break;
            }
            // SilentCode and any other unknown code are only recorded and never answered.
            default:
                break;
        }
    }

private:
    // The router that created this worker in CreateWorker; the worker reads its inbox and its
    // sessions through this reference.
    TServerRouter& server_;
};

std::unique_ptr<TMsgWorker> TServerRouter::CreateWorker() {
    return std::make_unique<TServerWorker>(*this);
}

// The client side: its own key pair and one session key, whatever the ID.
class TClientRouter : public TSecureRouter {
public:
    // Aims at the listener's port on 127.0.0.1. That port is known only once the listener has
    // started, which is why SetUp builds the client second.
    explicit TClientRouter(uint16_t serverPort)
        : TSecureRouter(2, 1, std::to_string(serverPort), "127.0.0.1", TestTimings()) {}
    ~TClientRouter() override { Stop(); }

    std::shared_ptr<const TKey> GetKeyHolder() override { return Unowned(ClientKey()); }
    // Ignores the ID: whatever key ID an incoming envelope names, the current session key is
    // tried. Before SetSession is called, that key is empty.
    std::string LookupKey(const std::string&) override {
        std::lock_guard<std::mutex> hold(lock_);
        return session_;
    }
    // The ID and the key change together under one lock, so Symmetric never pairs a new ID with an
    // old key.
    void SetSession(const std::string& id, const std::string& key) {
        std::lock_guard<std::mutex> hold(lock_);
        sessionId_ = id;
        session_ = key;
    }
    // Reads the pair under the lock. Before SetSession both are empty, and sending the command
    // then raises ESecureCmdError, which RequestsBeforeTheSessionKeyFailClearly relies on.
    std::unique_ptr<TSecureCmd> Symmetric(TCommandCode code) {
        std::lock_guard<std::mutex> hold(lock_);
        return TSecureCmd::CreateSymmetric(code, sessionId_, session_);
    }

    // Commands that reach a client worker, such as replies to posts and notices. Replies taken by
    // a waiting CallCommand do not land here, as the malformed-envelope test checks.
    TInbox Inbox;

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;

private:
    std::mutex lock_;
    std::string sessionId_;
    std::string session_;
};

class TClientWorker : public TSecureWorker {
public:
    explicit TClientWorker(TClientRouter& router) : TSecureWorker(router), client_(router) {}
    std::shared_ptr<const TKey> GetKeyHolder() override { return client_.GetKeyHolder(); }
    std::string LookupKey(const std::string& KeyID) override { return client_.LookupKey(KeyID); }
    // Only records the command; the client never answers what it receives.
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override { client_.Inbox.Put(TReceived::Of(*Cmd)); }

private:
    TClientRouter& client_;
};

std::unique_ptr<TMsgWorker> TClientRouter::CreateWorker() {
    return std::make_unique<TClientWorker>(*this);
}

// Calls return the base TCommand. The reference cast throws std::bad_cast if the reply is not a
// secure command.
TSecureCmd& Secure(std::unique_ptr<TCommand>& cmd) {
    return dynamic_cast<TSecureCmd&>(*cmd);
}

class SecureLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Every line either side logs is kept, to be searched for key material.
        SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(logLock_);
            logLines_.push_back(line);
        });
        // If the port cannot be bound, the ASSERT ends SetUp and prints the activation error text.
        server_ = std::make_unique<TServerRouter>();
        server_->Start(true);
        ASSERT_TRUE(server_->Active()) << server_->ActivationError();
        client_ = std::make_unique<TClientRouter>(server_->LocalPort());
        client_->Start(true);
        ASSERT_TRUE(client_->Active()) << client_->ActivationError();
    }
    // The routers are destroyed first, so no worker thread is still logging when the sink is
    // removed and the lines are read. The log must not be empty, so a test cannot pass this check
    // by logging nothing. Every line is then searched for the default session key and for the
    // foreign reply's key.
    void TearDown() override {
        client_.reset();
        server_.reset();
        SetLogSink(nullptr);
        std::lock_guard<std::mutex> hold(logLock_);
        EXPECT_FALSE(logLines_.empty());
        for (const auto& line : logLines_)
            for (const char* secret : {"0123456789abcdef", "a key the client lacks"})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    // The login: the session key travels to the listener in a public-key envelope.
    void LogIn(const std::string& id = "S-1", const std::string& key = "0123456789abcdef") {
        auto login = TSecureCmd::CreatePK(LoginCode, ServerKey().Public.get());
        // 2 is the version field that the listener echoes back; the reply checks below expect to
        // read it first.
        login->WriteInteger(2);
        login->WriteString(id);
        login->WriteString(key);
        // The reply comes under the new key, so it is in place before the call.
        client_->SetSession(id, key);
        // Blocks until the reply with the login's GUID arrives, or until the call gives up and
        // raises.
        auto reply = client_->CallCommand(*login);
        auto& r = Secure(reply);
        ASSERT_EQ(r.Kind, TEnvelopeKind::ekSymmetric);
        ASSERT_EQ(r.KeyID, id);
        ASSERT_EQ(r.GUID, login->GUID);
        ASSERT_EQ(r.Code, LoginCode);
        ASSERT_EQ(r.ReadInteger(), 2);
        ASSERT_EQ(r.ReadSmallInt(), 0);
        ASSERT_EQ(r.ReadString(), "welcome");
    }

    std::mutex logLock_;
    std::vector<std::string> logLines_;
    std::unique_ptr<TServerRouter> server_;
    std::unique_ptr<TClientRouter> client_;
};

// A clear request and a clear reply. The inbox check confirms that the listener decoded a clear
// envelope, not only that some bytes came back.
TEST_F(SecureLoopback, ClearCall) {
    auto ding = TSecureCmd::CreateClear(DingCode);
    ding->WriteInteger(1);
    auto reply = client_->CallCommand(*ding);
    auto& r = Secure(reply);
    EXPECT_EQ(r.Kind, TEnvelopeKind::ekClear);
    EXPECT_EQ(r.Code, DingCode);
    EXPECT_EQ(r.GUID, ding->GUID);
    EXPECT_EQ(r.ReadInteger(), 1);
    EXPECT_EQ(r.ReadSmallInt(), 0);
    // The listener puts the record in its inbox before it sends the reply, so the record is
    // already there when CallCommand returns.
    auto got = server_->Inbox.WaitForCode(DingCode);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Kind, TEnvelopeKind::ekClear);
}

// The login must arrive in a public-key envelope, and the later pings use the session it sets up.
// The values 41, -1 and 1000 expect 42, 0 and 1001 back.
TEST_F(SecureLoopback, PublicKeyLoginThenSymmetricCalls) {
    LogIn();
    auto got = server_->Inbox.WaitForCode(LoginCode);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Kind, TEnvelopeKind::ekPublicKey);

    for (int32_t n : {41, -1, 1000}) {
        auto ping = client_->Symmetric(PingCode);
        ping->WriteInteger(1);
        ping->WriteInteger(n);
        auto reply = client_->CallCommand(*ping);
        auto& r = Secure(reply);
        EXPECT_EQ(r.Kind, TEnvelopeKind::ekSymmetric);
        EXPECT_EQ(r.GUID, ping->GUID);
        EXPECT_EQ(r.ReadInteger(), 1);
        EXPECT_EQ(r.ReadSmallInt(), 0);
        EXPECT_EQ(r.ReadInteger(), n + 1);
    }
}

// Four threads make twenty calls each, alternating public-key pings (even i) and symmetric pings
// (odd i), so both envelope kinds are built at the same time. A caller that receives another
// thread's reply shows up as a wrong GUID or a wrong n + 1.
TEST_F(SecureLoopback, CallsFromSeveralThreadsEachGetTheirOwnReply) {
    LogIn();
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int32_t i = 0; i < 20; ++i) {
                // Unique for every call across threads: thread 2, call 7 sends 2007 and must get
                // 2008 back.
                const int32_t n = t * 1000 + i;
                // Public-key and symmetric envelopes made at once draw keys side by side.
                auto ping = i % 2 ? client_->Symmetric(PingCode)
                                  : TSecureCmd::CreatePK(PingCode, ServerKey().Public.get());
                ping->WriteInteger(1);
                ping->WriteInteger(n);
                // Every exception is counted rather than let escape, because an exception leaving
                // a std::thread function calls std::terminate.
                try {
                    auto reply = client_->CallCommand(*ping);
                    auto& r = Secure(reply);
                    if (r.GUID != ping->GUID || r.ReadInteger() != 1 || r.ReadSmallInt() != 0 ||
                        r.ReadInteger() != n + 1)
                        ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Posts five letters without waiting, then finds each reply in the client inbox by its GUID, so
// the order in which replies arrive does not matter.
TEST_F(SecureLoopback, ConfirmedPostIsAnsweredUnderTheSameGuid) {
    LogIn();
    std::vector<TGUID> posted;
    for (int32_t i = 0; i < 5; ++i) {
        auto letter = client_->Symmetric(LetterCode);
        letter->WriteInteger(1);
        // The arguments are 0, 10, 20, 30 and 40, so the replies must carry 1, 11, 21, 31 and 41.
        letter->WriteInteger(i * 10);
        client_->PostCommand(*letter);
        posted.push_back(letter->GUID);
    }
    for (int32_t i = 0; i < 5; ++i) {
        const TGUID guid = posted[static_cast<size_t>(i)];
        auto reply = client_->Inbox.WaitFor([&](const TReceived& r) { return r.GUID == guid; });
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->Code, LetterCode);
        EXPECT_EQ(reply->Kind, TEnvelopeKind::ekSymmetric);
        EXPECT_EQ(reply->KeyID, "S-1");
        // The inbox keeps only the body bytes. They are wrapped in a message with empty peer
        // fields so that CreateFromMessage can read them back as a command.
        auto cmd = TCommand::CreateFromMessage(*TUDPMessage::CreateWithData(
            "", "", guid, reply->Body.data(), static_cast<int32_t>(reply->Body.size())));
        EXPECT_EQ(cmd->ReadInteger(), 1);
        EXPECT_EQ(cmd->ReadSmallInt(), 0);
        EXPECT_EQ(cmd->ReadInteger(), i * 10 + 1);
    }
    // Every reply confirmed its post.
    EXPECT_EQ(client_->WaitingCount(), 0);
}

// Sent without waiting for an answer. The listener must see the original GUID and session ID, and
// its notice must come back as a separate public-key command.
TEST_F(SecureLoopback, SendAndAPublicKeyNoticeBack) {
    LogIn();
    auto cmd = client_->Symmetric(NotifyMeCode);
    cmd->WriteInteger(1);
    client_->SendCommand(*cmd);
    auto sent = server_->Inbox.WaitForCode(NotifyMeCode);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->GUID, cmd->GUID);
    EXPECT_EQ(sent->KeyID, "S-1");

    auto notice = client_->Inbox.WaitForCode(NoticeCode);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->Kind, TEnvelopeKind::ekPublicKey);
    EXPECT_NE(notice->GUID, cmd->GUID);
}

// The call runs on another thread because it blocks. TimedOut is expected to make it finish, and
// the exception it brings back must carry code 8 and that code's text.
TEST_F(SecureLoopback, CallWithoutReplyRaisesErrorEight) {
    auto silent = TSecureCmd::CreateClear(SilentCode);
    silent->WriteInteger(1);
    auto pending = std::async(std::launch::async, [&] { return client_->CallCommand(*silent); });
    try {
        TimedOut(*client_, pending);
        FAIL() << "a call without reply returned";
    } catch (const TWispException& e) {
        EXPECT_EQ(e.Code, 8);
        EXPECT_EQ(FormatError(e.Code), "There was no response.");
    }
}

// Before LogIn the client's session is empty. Both the call and the post must throw before
// anything is held as waiting, so WaitingCount stays 0.
TEST_F(SecureLoopback, RequestsBeforeTheSessionKeyFailClearly) {
    auto ping = client_->Symmetric(PingCode);
    ping->WriteInteger(1);
    EXPECT_THROW(client_->CallCommand(*ping), ESecureCmdError);
    EXPECT_THROW(client_->PostCommand(*ping), ESecureCmdError);
    EXPECT_EQ(client_->WaitingCount(), 0);
    // A reply under a key this side does not have raises to the caller.
    auto foreign = TSecureCmd::CreateClear(ForeignCode);
    foreign->WriteInteger(1);
    EXPECT_THROW(client_->CallCommand(*foreign), ESecureCmdError);
}

TEST_F(SecureLoopback, AnEnvelopeOverTheMessageLimitIsRefusedBeforeSending) {
    LogIn();
    // The body alone fits in a message; with the envelope's head it does not.
    auto letter = client_->Symmetric(LetterCode);
    // 20480 - 2 bytes of payload, which is 2 short of the 20480-byte message limit. The symmetric
    // head adds the kind, the key ID and the body length, which pushes the envelope over the
    // limit, so PostCommand throws EUDPConnection and nothing is left waiting.
    letter->WriteBuffer(std::string(20480 - 2, 'x').data(), 20480 - 2);
    EXPECT_THROW(client_->PostCommand(*letter), EUDPConnection);
    EXPECT_EQ(client_->WaitingCount(), 0);
}

// Sends raw datagrams straight from the client's socket to the listener, without building
// envelopes. It then checks that the listener handled only the login and the later ping, and that
// both routers keep serving.
TEST_F(SecureLoopback, MalformedEnvelopesAreDroppedAndTheRoutersGoOn) {
    LogIn();
    const Bytes garbageKey(64, 0xFF);
    Bytes badPk{0x01, 0x00, 0x40, 0x00, 0x00, 0x00};
    badPk.insert(badPk.end(), garbageKey.begin(), garbageKey.end());
    badPk.insert(badPk.end(), {0x02, 0x00, 0x00, 0x00, 0x1E, 0x00});
    const std::vector<Bytes> malformed = {
        {0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1E, 0x00},              // unknown kind
        {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x1E, 0x00},              // body beyond the message
        {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F},                          // huge body length
        {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x3F, 0x3F, 0x02, 0x00},  // unknown key ID, cut short
        {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x02, 0x00, 0x00, 0x00, 0x1E, 0x00},  // unknown key ID
        {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E},                                      // no room for a code
        badPk,                                                                           // key does not open
        {0x01},
    };
    // Each malformed datagram goes out as one plain send, bypassing TSecureCmd entirely.
    for (const Bytes& m : malformed)
        client_->Send(m.data(), static_cast<int32_t>(m.size()), TSendMode::smSend);
    // And the other way: the listener sends the client an envelope it cannot open.
    auto anyClientMessage = server_->Inbox.WaitForCode(LoginCode);
    ASSERT_TRUE(anyClientMessage);
    server_->SendTo(anyClientMessage->PeerHost, anyClientMessage->PeerPort, badPk.data(),
                    static_cast<int32_t>(badPk.size()), TSendMode::smSend);

    // The one listener worker takes messages in order: the ping comes after every bad envelope.
    auto ping = client_->Symmetric(PingCode);
    ping->WriteInteger(1);
    ping->WriteInteger(5);
    auto reply = client_->CallCommand(*ping);
    // All three reads advance through the same reply, so these expectations must stay in this
    // order.
    EXPECT_EQ(Secure(reply).ReadInteger(), 1);
    EXPECT_EQ(Secure(reply).ReadSmallInt(), 0);
    EXPECT_EQ(Secure(reply).ReadInteger(), 6);

    std::vector<TCommandCode> handled;
    for (const auto& r : server_->Inbox.Items())
        handled.push_back(r.Code);
    // Only the login and this ping reached HandleCommand; none of the malformed envelopes did.
    EXPECT_EQ(handled, (std::vector<TCommandCode>{LoginCode, PingCode}));

    // The client's workers go on as well.
    auto notify = client_->Symmetric(NotifyMeCode);
    notify->WriteInteger(1);
    client_->SendCommand(*notify);
    EXPECT_TRUE(client_->Inbox.WaitForCode(NoticeCode));
    for (const auto& r : client_->Inbox.Items())
        EXPECT_EQ(r.Code, NoticeCode);
}

}  // namespace
