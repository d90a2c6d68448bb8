// The loopback server: driven over the wire with datagrams built by the
// independent raw-wire helper (golden bytes), and its state driven directly
// with opened requests, for the rules the end-to-end tests do not reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "RawWire.h"
#include "TestClient.h"
#include "client/ClientClasses.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/IOUtilities.h"
#include "foundation/objList.h"
#include "foundation/objWrap.h"
#include "messaging/UDPMessage.h"
#include "platform/Sockets.h"

using namespace clienttest;
using rawwire::Bytes;
using rawwire::Writer;

namespace {

// ---- over the wire

class RawWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Start();
        // Port 0 lets the system pick a free local port, so tests can run side by side.
        socket.Bind(0, "127.0.0.1");
    }

    void SendRaw(const Bytes& datagram) {
        socket.SendTo(plat::TInetAddress::Loopback(server.Port()), datagram);
    }
    // 65536 bytes is enough for any UDP datagram; the buffer is trimmed to the length received. A
    // time-out gives nullopt.
    std::optional<Bytes> Receive(int timeoutMs = 5000) {
        Bytes buffer(65536);
        auto got = socket.ReceiveFrom(buffer, timeoutMs);
        if (!got) return std::nullopt;
        buffer.resize(got->Length);
        return buffer;
    }

    // Gives a fixed GUID for each seed, so each packet in a test can be told apart; seed 1 gives
    // bytes 1, 8, 15 and so on.
    static rawwire::Guid GuidOf(uint8_t seed) {
        rawwire::Guid g;
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = static_cast<uint8_t>(seed + 7 * i);
        return g;
    }

    TLoopbackServer server{FastServerConfig()};
    plat::TUDPSocket socket;
};

TEST_F(RawWireTest, DingInClearIsAnsweredWithTheGoldenDatagram) {
    const rawwire::Guid id = GuidOf(1);
    // Pins the helper's clear envelope byte for byte, so any change in framing shows here before
    // the server is involved.
    const Bytes ding = rawwire::ClearEnvelope(rawwire::Hex("20 00 01 00 00 00"));
    EXPECT_EQ(ding, rawwire::Hex("00 00 06 00 00 00 20 00 01 00 00 00"));
    // Split cuts the envelope into datagrams under one GUID; an envelope this short gives a single
    // datagram.
    for (const Bytes& d : rawwire::Split(id, ding))
        SendRaw(d);
    auto reply = Receive();
    ASSERT_TRUE(reply);
    const Bytes expected = rawwire::Concat({rawwire::Hex("1F 1F 01 00"), Bytes(id.begin(), id.end()),
                                            rawwire::Hex("0E 00 00 00 00 00 00 00 0E 00 00 00"),
                                            rawwire::Hex("00 00 08 00 00 00 20 00 01 00 00 00 00 00")});
    // The expected prefix is 4 + 16 + 12 + 14 = 46 bytes, so a 50-byte reply leaves exactly the
    // four-byte trailer.
    ASSERT_EQ(reply->size(), 50u);
    // The trailer's four bytes carry nothing a receiver reads.
    EXPECT_EQ(Bytes(reply->begin(), reply->end() - 4), expected);
    auto packet = rawwire::DecodePacket(*reply);
    ASSERT_TRUE(packet);
    EXPECT_EQ(rawwire::OpenClearEnvelope(packet->Data), rawwire::Hex("20 00 01 00 00 00 00 00"));
}

TEST_F(RawWireTest, MessageInSeveralDatagramsInAnyOrderIsReassembled) {
    // A Ding with bytes after its fields, large enough for three datagrams.
    Bytes body = rawwire::Hex("20 00 01 00 00 00");
    // The 6-byte Ding is padded with 0xAB to 1200 bytes, which Split must cut into three
    // datagrams, the first one full-sized.
    body.resize(1200, 0xAB);
    const auto parts = rawwire::Split(GuidOf(2), rawwire::ClearEnvelope(body));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), rawwire::HeaderSize + rawwire::PieceSize + rawwire::TrailerSize);
    // The datagrams are sent last to first, so reassembly cannot rely on arrival order.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        SendRaw(*it);
    SendRaw(parts[1]);  // a duplicate changes nothing
    auto reply = Receive();
    ASSERT_TRUE(reply);
    auto packet = rawwire::DecodePacket(*reply);
    ASSERT_TRUE(packet);
    // The reply carries the request's GUID, which shows the three pieces were joined as one
    // message.
    EXPECT_EQ(packet->Id, GuidOf(2));
    EXPECT_EQ(rawwire::OpenClearEnvelope(packet->Data), rawwire::Hex("20 00 01 00 00 00 00 00"));
}

TEST_F(RawWireTest, MalformedDatagramsAreIgnored) {
    const Bytes ding = rawwire::ClearEnvelope(rawwire::Hex("20 00 01 00 00 00"));
    Bytes badMagic = rawwire::Split(GuidOf(3), ding)[0];
    // The first magic byte is changed.
    badMagic[0] = 0x1E;
    Bytes shortHeader = rawwire::Split(GuidOf(5), ding)[0];
    // Cut to 20 bytes, shorter than any header this helper writes.
    shortHeader.resize(20);
    Bytes sizeLies = rawwire::Split(GuidOf(6), ding)[0];
    sizeLies[28] = 0x40;  // more data than the datagram holds
    // A declared total of 20481 bytes, which the server must drop unanswered.
    rawwire::Packet tooLarge{GuidOf(7), 20481, 0, ding};
    // A piece starting at offset -4.
    rawwire::Packet negativeStart{GuidOf(8), static_cast<int32_t>(ding.size()), -4, ding};
    // A declared total of 8 with a piece at offset 4 that carries the whole Ding, so the piece
    // runs past the end.
    rawwire::Packet pastTheEnd{GuidOf(9), 8, 4, ding};
    // An envelope whose first field is 7, a kind the server must not open.
    const Bytes unknownEnvelope = rawwire::Split(GuidOf(10), Writer().Int16(7).Data(ding).Out())[0];
    // A single byte, too short to be an envelope.
    const Bytes notAnEnvelope = rawwire::Split(GuidOf(11), rawwire::Hex("00"))[0];
    for (const Bytes& d : {badMagic, shortHeader, sizeLies, rawwire::EncodePacket(tooLarge),
                           rawwire::EncodePacket(negativeStart), rawwire::EncodePacket(pastTheEnd),
                           unknownEnvelope, notAnEnvelope, Bytes{}})
        SendRaw(d);
    // Still there, and only the good one answered; its version field and
    // trailer are not read.
    Bytes good = rawwire::Split(GuidOf(12), ding)[0];
    // The version byte and the trailer are changed on the good datagram, to show the server reads
    // neither.
    good[2] = 7;
    std::fill(good.end() - 4, good.end(), 0xFF);
    SendRaw(good);
    auto reply = Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(rawwire::DecodePacket(*reply)->Id, GuidOf(12));
    // Nothing else arrives within 100 ms, so none of the malformed datagrams drew an answer.
    EXPECT_FALSE(Receive(100));
}

TEST_F(RawWireTest, ServerDatHoldsThePublicPartOnly) {
    TTempFolder folder("serverdat");
    // The file goes into a fresh folder, so the file checked below can only be the one written
    // here.
    server.WriteServerDat(folder.Path.string());
    const std::vector<uint8_t> file = ReadFileToBuffer((folder.Path / "server.dat").string());
    ASSERT_GT(file.size(), 8u);
    // The saved-file marker, then the class of a public part.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), rawwire::Hex("F5 CE 0F 1F 50 26 07 2E"));
    auto key = LoadObjectFromFile<TKeyPart, TWispStreamer>((folder.Path / "server.dat").string());
    ASSERT_TRUE(key);
    // The loaded object is a plain key part, not a private one, so the private half was never
    // written.
    EXPECT_FALSE(key->InheritsFrom(TPrivateKeyPart::StaticClass()));
    EXPECT_EQ(key->Modulus, server.Key()->Public->Modulus);
    EXPECT_EQ(key->Exponent, server.Key()->Public->Exponent);
}

// The program keeps its pair between runs; a kept file it cannot start on is
// refused at start rather than leave every login unanswered.
TEST(ServerKeyFile, IsMadeOnceAndRefusedWhenItHoldsNoWorkingPair) {
    TTempFolder folder("serverkey");
    const std::string file = (folder.Path / "server.key").string();
    // The first call makes a 512-bit pair and saves it, readable and writable by the owner only.
    const auto made = LoadOrMakeServerKey(file, 512);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The second call loads the saved pair instead of making one, so both halves match.
    const auto again = LoadOrMakeServerKey(file, 512);
    EXPECT_EQ(again->Public->Modulus, made->Public->Modulus);
    EXPECT_EQ(again->Private->Exponent, made->Private->Exponent);

    // A pair built from the public half of one test key and the private half of another, each
    // cloned through the streamer.
    TKey mixed;
    mixed.Strength = TestKey(1)->Strength;
    mixed.Public = CloneObjectAs<TKeyPart, TWispStreamer>(TestKey(1)->Public.get());
    mixed.Private = CloneObjectAs<TPrivateKeyPart, TWispStreamer>(TestKey(2)->Private.get());
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    for (const Case& c : {Case{"no object", SavedFileImage<TWispStreamer>(nullptr)},
                          Case{"halves of two pairs", SavedFileImage<TWispStreamer>(&mixed)},
                          Case{"the public part only", SavedFileImage<TWispStreamer>(TestKey(1)->Public.get())},
                          Case{"not a saved file", rawwire::Ascii("server key")}}) {
        // Each case overwrites the key file, and every one of them must make loading throw.
        WriteBufferToFile(file, c.image);
        EXPECT_ANY_THROW(LoadOrMakeServerKey(file, 512)) << c.name;
    }
}

// ---- the state, request by request

class ServerStateTest : public ::testing::Test {
protected:
    // Registers the client classes so that objects read back from streams, such as keys and lists,
    // can be created by their class.
    ServerStateTest() { RegisterClientClasses(); }

    // A manual clock lets the session tests pass time-outs with Advance instead of waiting in real
    // time.
    static TLoopbackServerConfig On(plat::ManualClock& clock) {
        TLoopbackServerConfig c = FastServerConfig();
        c.Timings.Clock = &clock;
        return c;
    }

    // An account as the tests see it: the user ID, the index of its test key pair, and the session
    // key ID and key set by each LogIn.
    struct TAccount {
        std::string ID;
        int KeyIndex;
        std::string KeyID, Key;
    };

    // The request as the server's worker gets it: enveloped, then opened.
    std::vector<TWire> Handle(TSecureCmd& cmd, const TGUID* guid = nullptr) {
        // Passing the same GUID twice makes a request look re-sent.
        if (guid) cmd.GUID = *guid;
        const std::vector<uint8_t> bytes = cmd.GetBuffer();
        auto msg = TUDPMessage::CreateWithData("127.0.0.1", "40000", cmd.GUID, bytes.data(),
                                               static_cast<int32_t>(bytes.size()));
        // The message is opened with the server's private key, TestKey(0), and with session keys
        // from LookupKey, as the worker opens one.
        auto opened = TSecureCmd::CreateFromMessage(
            *msg, [&](const std::string& id) { return state->LookupKey(id); }, TestKey(0).get());
        return state->Handle(*opened);
    }
    // A request sealed under the account's current session key, version 1 first; callers then add
    // its fields.
    std::unique_ptr<TSecureCmd> Request(const TAccount& u, TCommandCode code) {
        auto cmd = TSecureCmd::CreateSymmetric(code, u.KeyID, u.Key);
        cmd->WriteVersion(1);
        return cmd;
    }
    // The body of a message the server sends to u.
    static Bytes Body(const TWire& w, const std::string& key) {
        auto msg = TUDPMessage::CreateWithData("127.0.0.1", "1", w.GUID, w.Bytes.data(),
                                               static_cast<int32_t>(w.Bytes.size()));
        auto cmd = TSecureCmd::CreateFromMessage(
            *msg, [&](const std::string&) { return key; }, nullptr);
        // The qualified call reaches TCommand's GetBuffer rather than the TSecureCmd override that
        // Handle uses for the sealed bytes.
        return cmd->TCommand::GetBuffer();
    }

    TAccount Join(const std::string& id, int keyIndex) {
        // Creates the account under the server's public key: version 1, the ID twice, two strings,
        // the user's public key and a false flag. It then logs in so that the account has a
        // session.
        auto add = TSecureCmd::CreatePK(20, TestKey(0)->Public.get());
        add->WriteVersion(1);
        add->WriteString(id);
        add->WriteString(id);
        add->WriteString("Q");
        add->WriteString("A");
        add->WriteObject(TestKey(keyIndex)->Public.get());
        add->WriteBoolean(false);
        Handle(*add);
        TAccount u{id, keyIndex, {}, {}};
        LogIn(u);
        return u;
    }
    // A login under a new pair, carrying the key KeyIndex, signed by Signer.
    std::vector<TWire> LogIn(TAccount& u, int signer = -1) {
        // Each login makes a fresh key ID and a 16-character key, so an older copy of the TAccount
        // keeps the previous session's pair.
        u.KeyID = NewGUIDString();
        u.Key = RandomString(16);
        auto login = TSecureCmd::CreatePK(10, TestKey(0)->Public.get());
        login->WriteVersion(2);
        login->WriteString(u.ID);
        login->WriteString(u.KeyID);
        login->WriteString(u.Key);
        login->WriteObject(TestKey(u.KeyIndex)->Public.get());
        // The signature is over the user ID, made by the account's own private key unless a signer
        // index is given.
        login->WriteString(RSASignString(u.ID, *TestKey(signer < 0 ? u.KeyIndex : signer)->Private));
        login->WriteSmallInt(1);
        login->WriteSmallInt(0);
        return Handle(*login);
    }
    // The fields of the reply to u after its status.
    std::unique_ptr<TStreamer> Fields(const std::vector<TWire>& out, const TAccount& u) {
        const Bytes body = Body(out.at(0), u.Key);
        // The first 8 bytes end with the status, so the fields start at offset 8.
        return TStreamer::CreateFromBuffer(body.data() + 8, body.size() - 8);
    }
    int16_t StatusOf(const std::vector<TWire>& out, const TAccount& u, size_t i = 0) {
        const Bytes body = Body(out.at(i), u.Key);
        // The status is bytes 6 and 7 read little-endian; for example, bytes 1C and 00 give 28.
        return static_cast<int16_t>(body.at(6) | (body.at(7) << 8));
    }

    plat::ManualClock clock;
    TLoopbackServerConfig config = On(clock);
    // The server's own pair is TestKey(0), the key that Join and LogIn seal their requests to.
    std::unique_ptr<TServerState> state = std::make_unique<TServerState>(config, TestKey(0));
};

TEST_F(ServerStateTest, RepliesHaveTheGoldenBytes) {
    TAccount alice = Join("alice", 1);
    TAccount bob = Join("bob", 2);

    // A Ping carries no fields after the version.
    auto ping = Request(alice, 30);
    auto out = Handle(*ping);
    ASSERT_EQ(out.size(), 1u);
    // The reply reuses the request's GUID, which is how a client matches an answer to its request.
    EXPECT_EQ(out[0].GUID, ping->GUID);
    EXPECT_EQ(
        Body(out[0], alice.Key),
        rawwire::Hex(
            "1E 00 01 00 00 00 00 00 4C 93 3B 2D 0A 00 00 00 54 57 72 61 70 49 6E 74 36 34 01 00 00 00 00"));

    auto ask = Request(alice, 40);
    ask->WriteString("bob");
    ask->WriteString("Hi");
    out = Handle(*ask);
    ASSERT_GE(out.size(), 2u);  // the acknowledgement, and notice 31 to bob
    ASSERT_EQ(out[0].Bytes.size(), 54u);
    EXPECT_EQ(Bytes(out[0].Bytes.begin(), out[0].Bytes.begin() + 6), rawwire::Hex("02 00 24 00 00 00"));
    // Bytes 6 to 41 are alice's 36-character key ID as text, so the reply names the session key it
    // is sealed with.
    EXPECT_EQ(std::string(out[0].Bytes.begin() + 6, out[0].Bytes.begin() + 42), alice.KeyID);
    EXPECT_EQ(Bytes(out[0].Bytes.begin() + 42, out[0].Bytes.begin() + 46), rawwire::Hex("08 00 00 00"));
    EXPECT_EQ(Body(out[0], alice.Key), rawwire::Hex("28 00 01 00 00 00 00 00"));
    // The notice is opened with bob's key, so it was sealed for bob and not for alice.
    const Bytes notice = Body(out[1], bob.Key);
    EXPECT_EQ(Bytes(notice.begin(), notice.begin() + 6), rawwire::Hex("1F 00 01 00 00 00"));
    EXPECT_EQ(notice.size(), 14u);
}

TEST_F(ServerStateTest, ARequestSentAgainIsAnsweredAgainButHandledOnce) {
    TAccount alice = Join("alice", 1);
    TAccount bob = Join("bob", 2);
    auto ask = Request(alice, 40);
    ask->WriteString("bob");
    ask->WriteString("Hi");
    // The GUID is fixed, so the second Handle is the same request sent again.
    const TGUID guid = ask->GUID;
    auto first = Handle(*ask, &guid);
    auto again = Handle(*ask, &guid);
    ASSERT_EQ(again.size(), 1u);  // the answer only, no second letter
    // The stored answer is returned unchanged, byte for byte.
    EXPECT_EQ(again[0].Bytes, first[0].Bytes);
    // The one letter in bob's mailbox shows that the request was acted on once.
    EXPECT_EQ(state->MailboxSize("bob"), 1u);
    EXPECT_TRUE(state->Events().back().Duplicate);
}

TEST_F(ServerStateTest, LoginRules) {
    TAccount alice = Join("alice", 1);
    struct Case {
        const char* name;
        std::string id;
        int keyIndex;
        int signer;
        int16_t status;
    };
    for (const Case& c : {Case{"unknown user", "zed", 1, 1, 4}, Case{"another key", "alice", 2, 2, 4},
                          Case{"signed by another key", "alice", 1, 2, 4}, Case{"good", "alice", 1, 1, 0}}) {
        // A fresh TAccount for each case, so every login makes its own session pair.
        TAccount u{c.id, c.keyIndex, {}, {}};
        auto out = LogIn(u, c.signer);
        ASSERT_EQ(out.size(), 1u) << c.name;
        // Under the key the login carried.
        EXPECT_EQ(StatusOf(out, u), c.status) << c.name;
    }
}

// A client killed while away logs in again as a new run: online, as the
// client shows itself until it says otherwise.
TEST_F(ServerStateTest, ALoginStartsTheUserOnline) {
    TAccount alice = Join("alice", 1);
    // Sets alice's presence to away before she logs in again.
    auto away = Request(alice, 180);
    away->WriteSmallInt(psAway);
    Handle(*away);
    ASSERT_EQ(state->PresenceOf("alice"), psAway);
    LogIn(alice);
    EXPECT_EQ(state->PresenceOf("alice"), psOnline);
}

// A key no RSA operation could use is neither stored with a new account nor
// taken in place of the user's key: every friend it reached would fail on it.
TEST_F(ServerStateTest, UnusableKeysAreRefused) {
    TAccount alice = Join("alice", 1);
    const TKeyPart& good = *TestKey(2)->Public;
    // The modulus is odd, so its last decimal digit is 1, 3, 5, 7 or 9. Lowering that digit by one
    // makes the number even with no borrow; a modulus ending in 7 becomes one ending in 6.
    std::string even = good.Modulus.ToDecimal();
    even.back() = static_cast<char>(even.back() - 1);
    struct Case {
        const char* name;
        TBigInt modulus, exponent;
    };
    // Each case keeps the good key's strength and changes only the modulus or the exponent.
    for (const Case& c : {Case{"even modulus", TBigInt::FromDecimal(even), good.Exponent},
                          Case{"exponent zero", good.Modulus, TBigInt::FromWord(0)},
                          Case{"exponent not below the modulus", good.Modulus, good.Modulus}}) {
        TKeyPart bad;
        bad.Modulus = c.modulus;
        bad.Exponent = c.exponent;
        bad.Strength = good.Strength;

        // mallory is refused every time, so the same ID can be used again in each case.
        TAccount mallory{"mallory", 2, {}, {}};
        auto add = TSecureCmd::CreatePK(20, TestKey(0)->Public.get());
        add->WriteVersion(1);
        add->WriteString(mallory.ID);
        add->WriteString(mallory.ID);
        add->WriteString("Q");
        add->WriteString("A");
        add->WriteObject(&bad);
        add->WriteBoolean(false);
        auto out = Handle(*add);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(StatusOf(out, mallory), 3) << c.name;
        EXPECT_FALSE(state->HasUser(mallory.ID)) << c.name;

        // A key update for alice with the unusable key. It must be refused with status 3, and her
        // stored key must stay TestKey(1)'s.
        auto update = Request(alice, 170);
        update->WriteObject(&bad);
        out = Handle(*update);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(StatusOf(out, alice), 3) << c.name;
        EXPECT_EQ(state->KeyTextOf(alice.ID), TestKey(1)->Public->AsText()) << c.name;
    }
}

TEST_F(ServerStateTest, ExpiredSessionIsAnsweredWith28UnderTheNewestKey) {
    TAccount alice = Join("alice", 1);
    // One second past the session time-out, then ExpireSessions ends the session and makes alice
    // offline.
    clock.Advance(config.SessionTimeout + std::chrono::seconds(1));
    state->ExpireSessions();
    EXPECT_EQ(state->PresenceOf("alice"), psOffline);
    auto out = Handle(*Request(alice, 30));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(StatusOf(out, alice), 28);
    // Logged in again: a re-sent old Ping is answered under the new key.
    const TAccount old = alice;
    LogIn(alice);
    // A Ping under the old pair is read with alice's new key and shows status 0: the server
    // answers under the newest key it holds.
    out = Handle(*Request(old, 30));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(StatusOf(out, alice), 0);
}

TEST_F(ServerStateTest, LetterRules) {
    TAccount alice = Join("alice", 1);
    TAccount bob = Join("bob", 2);
    TAccount carol = Join("carol", 3);
    // Bob and alice are friends; carol is ignored by alice.
    auto ask = Request(alice, 40);
    ask->WriteString("bob");
    ask->WriteString("Hi");
    Handle(*ask);
    auto yes = Request(bob, 45);
    yes->WriteString("alice");
    yes->WriteInteger(0);
    Handle(*yes);
    auto ignore = Request(alice, 100);
    ignore->WriteString("carol");
    Handle(*ignore);
    auto askCarol = Request(carol, 40);
    askCarol->WriteString("alice");
    askCarol->WriteString("Hi");
    EXPECT_EQ(StatusOf(Handle(*askCarol), carol), 17);

    // The letter is sealed to alice's public key, TestKey(1).
    const Bytes letter = TLetter::CreateText("x", "", "Hi", "y")->PackPK(*TestKey(1)->Public);
    struct Case {
        const char* name;
        TAccount* from;
        std::string to;
        Bytes data;
        int16_t status;
    };
    // 20480 - 66 + 1 = 20415 bytes, with first byte 1; for this case the expected status is 16.
    Bytes huge(20480 - 66 + 1, 0);
    huge[0] = 1;
    // The same letter with its first byte set to 0, which must be refused with status 3.
    Bytes clear = letter;
    clear[0] = 0;
    for (const Case& c :
         {Case{"unknown", &bob, "zed", letter, 4}, Case{"not a friend", &carol, "bob", letter, 9},
          Case{"its reply could not be delivered", &bob, "alice", huge, 16},
          Case{"not a public-key envelope", &bob, "alice", clear, 3},
          Case{"good", &bob, "alice", letter, 0}}) {
        auto send = Request(*c.from, 50);
        send->WriteString(c.to);
        send->WriteData(c.data.data(), static_cast<int32_t>(c.data.size()));
        auto out = Handle(*send);
        EXPECT_EQ(StatusOf(out, *c.from), c.status) << c.name;
        const Bytes body = Body(out[0], c.from->Key);
        EXPECT_EQ(body[2], 2) << c.name;  // version 2 carries the argument of an error
        if (c.status != 0) {
            // An error body is the 8-byte head and then the recipient: 4 bytes plus its
            // characters, so for "zed" that is 8 + 4 + 3 = 15 bytes.
            EXPECT_EQ(body.size(), 8u + 4u + c.to.size()) << c.name;
        }
    }
}

// ---- the state kept in a folder

class KeptStateTest : public ServerStateTest {
protected:
    KeptStateTest() {
        // The base constructor has already made a state with no folder; setting the folder and
        // restarting replaces it with one kept on disk.
        config.Folder = folder.Text();
        Restart();
    }
    // The server ends and starts again on its folder; sessions end with it.
    void Restart() {
        // The old state is destroyed first so that it lets go of the folder. A second state on the
        // same folder throws EServerFolderInUse.
        state.reset();
        state = std::make_unique<TServerState>(config, TestKey(0));
    }
    std::string File() const { return TServerState::StateFile(folder.Text()); }

    // Requests, each from an account that is logged in.
    std::vector<TWire> Send(const TAccount& u, TCommandCode code,
                            const std::function<void(TSecureCmd&)>& fields = {}) {
        auto cmd = Request(u, code);
        if (fields) fields(*cmd);
        return Handle(*cmd);
    }
    std::vector<TWire> Ask(const TAccount& from, const std::string& to) {
        return Send(from, 40, [&](TSecureCmd& c) {
            c.WriteString(to);
            c.WriteString("Hi");
        });
    }
    void Answer(const TAccount& from, const std::string& asker, int32_t answer) {
        Send(from, 45, [&](TSecureCmd& c) {
            c.WriteString(asker);
            c.WriteInteger(answer);
        });
    }
    std::vector<int64_t> Waiting(const TAccount& u) {
        // A Ping's reply fields are a list of the waiting letters' IDs, each wrapped as a
        // TWrapInt64.
        auto list = Fields(Send(u, 30), u)->ReadObjectAs<TLinkedList>();
        std::vector<int64_t> ids;
        TLinkedListIterator it(*list);
        while (it.Next(1))
            ids.push_back(static_cast<TWrapInt64*>(it.Current())->Value);
        return ids;
    }
    Bytes Fetch(const TAccount& u, int64_t id) {
        // The fetch reply repeats the letter ID before the data, and the ID is checked first.
        auto fields = Fields(Send(u, 60, [&](TSecureCmd& c) { c.WriteInt64(id); }), u);
        EXPECT_EQ(fields->ReadInt64(), id);
        return fields->ReadData();
    }
    // Takes every letter waiting for u.
    void TakeAll(const TAccount& u) {
        // Each waiting ID is sent with code 61 to take that letter.
        for (int64_t id : Waiting(u))
            Send(u, 61, [&](TSecureCmd& c) { c.WriteInt64(id); });
    }
    int32_t Rows(const std::vector<TWire>& out, const TAccount& u) {
        // The number of rows in the list that a search reply carries.
        return Fields(out, u)->ReadObjectAs<TLinkedList>()->Count();
    }

    TTempFolder folder{"kept_state"};
};

TEST_F(KeptStateTest, EveryKindOfRecordSurvivesARestart) {
    const Bytes letter = TLetter::CreateText("alice", "", "Kept", "bob")->PackPK(*TestKey(2)->Public);
    struct Case {
        const char* name;
        std::function<void(TAccount& alice, TAccount& bob, TAccount& carol)> before, after;
    };
    // Each case runs its before step on three logged-in accounts, then the server restarts,
    // everyone logs in again and the after step checks what was kept.
    const std::vector<Case> cases = {
        {"users and their keys, the one replaced still taken",
         [&](TAccount&, TAccount&, TAccount& carol) {
             // carol's key is replaced with TestKey(4) before the restart.
             Send(carol, 170, [&](TSecureCmd& c) { c.WriteObject(TestKey(4)->Public.get()); });
         },
         [&](TAccount& alice, TAccount&, TAccount& carol) {
             EXPECT_TRUE(state->HasUser("alice"));
             EXPECT_EQ(state->KeyTextOf("carol"), TestKey(4)->Public->AsText());
             EXPECT_EQ(StatusOf(LogIn(alice), alice), 0);
             EXPECT_EQ(StatusOf(LogIn(carol), carol), 0);  // under the previous key
             TAccount zed{"zed", 5, {}, {}};
             // zed never joined, so its login gets status 4 after the restart as it would before.
             EXPECT_EQ(StatusOf(LogIn(zed), zed), 4);
         }},
        {"account details",
         [&](TAccount& alice, TAccount&, TAccount&) {
             Send(alice, 110, [](TSecureCmd& c) {
                 c.WriteString("Alice Liddell");
                 c.WriteBoolean(true);
                 c.WriteBoolean(false);
                 c.WriteString("alice@example.org");
                 c.WriteString("");
                 c.WriteString("Q2");
                 c.WriteString("A2");
             });
         },
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             // The two flags written with the details are read back in the same order.
             auto friends = Fields(Send(alice, 120), alice);
             EXPECT_TRUE(friends->ReadBoolean());
             EXPECT_FALSE(friends->ReadBoolean());
             // Two searches by bob, each a flags value with a text, must each find alice's row
             // from the details kept.
             for (auto [flags, key] : {std::pair{1, "Alice L"}, std::pair{4, "alice@"}}) {
                 auto out = Send(bob, 150, [&](TSecureCmd& c) {
                     c.WriteInteger(flags);
                     c.WriteString(key);
                 });
                 EXPECT_EQ(Rows(out, bob), 1) << key;
             }
         }},
        {"friendships",
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             Ask(alice, "bob");
             Answer(bob, "alice", 0);
             TakeAll(alice);
             TakeAll(bob);
         },
         [&](TAccount&, TAccount&, TAccount&) {
             // The friendship is held on both sides after the restart.
             EXPECT_EQ(state->FriendsOf("alice"), std::set<std::string>{"bob"});
             EXPECT_EQ(state->FriendsOf("bob"), std::set<std::string>{"alice"});
         }},
        {"a friendship whose letters are not taken yet",
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             Ask(alice, "bob");
             Answer(bob, "alice", 0);
         },
         [&](TAccount& alice, TAccount&, TAccount&) {
             // Until alice takes her letters the friendship is not held for her. Taking them
             // completes her side only, and bob's stays empty because he took none.
             EXPECT_TRUE(state->FriendsOf("alice").empty());
             TakeAll(alice);
             EXPECT_EQ(state->FriendsOf("alice"), std::set<std::string>{"bob"});
             EXPECT_TRUE(state->FriendsOf("bob").empty());
         }},
        {"a friendship request waiting for its answer",
         [&](TAccount& alice, TAccount&, TAccount&) { Ask(alice, "bob"); },
         [&](TAccount&, TAccount& bob, TAccount&) {
             // The pending request survives: alice has nothing waiting until bob answers, and then
             // she has the letter of the new friendship.
             EXPECT_EQ(state->MailboxSize("alice"), 0u);
             Answer(bob, "alice", 0);
             EXPECT_EQ(state->MailboxSize("alice"), 1u);  // the letter of the new friendship
         }},
        {"letters waiting, and IDs that never come back",
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             Ask(alice, "bob");
             Answer(bob, "alice", 0);
             TakeAll(bob);
             Send(alice, 50, [&](TSecureCmd& c) {
                 c.WriteString("bob");
                 c.WriteData(letter.data(), static_cast<int32_t>(letter.size()));
             });
         },
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             // The letter waiting at the restart is still there, with the same bytes.
             const std::vector<int64_t> before = Waiting(bob);
             ASSERT_EQ(before.size(), 1u);
             EXPECT_EQ(Fetch(bob, before[0]), letter);
             Send(alice, 50, [&](TSecureCmd& c) {
                 c.WriteString("bob");
                 c.WriteData(letter.data(), static_cast<int32_t>(letter.size()));
             });
             const std::vector<int64_t> after = Waiting(bob);
             ASSERT_EQ(after.size(), 2u);
             EXPECT_EQ(after[0], before[0]);
             // A letter sent after the restart gets an ID above the old one, so IDs are not given
             // out again.
             EXPECT_GT(after[1], after[0]);
         }},
        {"ignore lists",
         [&](TAccount& alice, TAccount&, TAccount&) {
             Send(alice, 100, [](TSecureCmd& c) { c.WriteString("carol"); });
         },
         [&](TAccount&, TAccount&, TAccount& carol) {
             EXPECT_EQ(state->IgnoredBy("alice"), std::set<std::string>{"carol"});
             // carol is still ignored, so her request to alice still gets 17.
             EXPECT_EQ(StatusOf(Ask(carol, "alice"), carol), 17);
         }},
        {"forums, without the members whose sessions ended; chat sessions end",
         [&](TAccount& alice, TAccount&, TAccount&) {
             // Creates a forum, kind 'F', and a chat session, kind 'C', under the same topic.
             for (auto [kind, name] : {std::pair{'F', "Gardening"}, std::pair{'C', "a chat session"}})
                 Send(alice, 140, [&](TSecureCmd& c) {
                     c.WriteChar(kind);
                     c.WriteString("Roses and more");
                     c.WriteString(name);
                 });
             ASSERT_TRUE(state->HasChat("a chat session"));
         },
         [&](TAccount&, TAccount& bob, TAccount&) {
             EXPECT_TRUE(state->HasChat("Gardening"));
             // The forum is kept but none of its members, since their sessions ended with the
             // server.
             EXPECT_TRUE(state->MembersOf("Gardening").empty());
             EXPECT_FALSE(state->HasChat("a chat session"));
             auto out = Send(bob, 151, [](TSecureCmd& c) {
                 c.WriteBoolean(false);
                 c.WriteBoolean(true);
                 c.WriteString("roses");
             });
             // A search by bob on "roses" finds exactly one row, which fits the forum being kept
             // and the chat session being gone.
             EXPECT_EQ(Rows(out, bob), 1);
         }},
        {"messages of the day and how many each user took",
         [&](TAccount& alice, TAccount&, TAccount&) {
             // Two messages of the day are added directly; alice then sends 62 with 1 before the
             // restart.
             state->AddMotd("admin", "{\\rtf1 One}");
             state->AddMotd("admin", "{\\rtf1 Two}");
             Send(alice, 62, [](TSecureCmd& c) { c.WriteInteger(1); });
         },
         [&](TAccount& alice, TAccount& bob, TAccount&) {
             // After the restart code 63 answers 1 for alice and 2 for bob, so alice's count
             // survived.
             EXPECT_EQ(Fields(Send(alice, 63), alice)->ReadInteger(), 1);
             EXPECT_EQ(Fields(Send(bob, 63), bob)->ReadInteger(), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is reset before the file is removed, so each case starts from no file and a
        // folder that no state holds.
        state.reset();
        std::filesystem::remove(File());
        state = std::make_unique<TServerState>(config, TestKey(0));
        TAccount alice = Join("alice", 1), bob = Join("bob", 2), carol = Join("carol", 3);
        c.before(alice, bob, carol);
        // A copy of alice's session from before the restart, for the key ID check below.
        const TAccount old = alice;
        Restart();
        // Sessions ended with the server: a request under one cannot be opened.
        EXPECT_TRUE(state->LookupKey(old.KeyID).empty());
        // Every account logs in again because all sessions ended with the restart.
        for (TAccount* u : {&alice, &bob, &carol})
            LogIn(*u);
        c.after(alice, bob, carol);
    }
}

// A state file that cannot be read stops the server, and is left as it was
// for the user to look at: never taken for an empty state and overwritten.
TEST_F(KeptStateTest, ADamagedStateIsRefusedAndLeftAsItIs) {
    Join("alice", 1);
    // Resetting the state releases the folder, so the state file can be read and overwritten here.
    state.reset();
    const std::vector<uint8_t> good = ReadFileToBuffer(File());
    // A sealed image of what the bytes say, so that the content checks are reached.
    const auto sealed = [](const std::function<void(TStreamer&)>& body) {
        auto s = TStreamer::CreateInMemory();
        s->WriteString("Tavo Quietbird loopback server state");
        body(*s);
        std::vector<uint8_t> image = s->Memory().TakeBytes();
        auto seal = TStreamer::CreateInMemory();
        seal->WriteString(HashBuffer(image.data(), image.size()));
        const std::vector<uint8_t> tail = seal->Memory().TakeBytes();
        image.insert(image.end(), tail.begin(), tail.end());
        return image;
    };
    // The head is a version, a string and the 64-bit value 1.
    const auto head = [](TStreamer& s, int32_t version) {
        s.WriteInteger(version);
        s.WriteString("state");
        s.WriteInt64(1);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> flipped = good, cut = good, longer = good;
    // One bit of the middle byte is flipped, so the seal no longer matches.
    flipped[flipped.size() / 2] ^= 0x20;
    cut.resize(cut.size() - 1);
    longer.push_back(0);
    // The cases follow the reading order: the seal first (changed, cut, lengthened or empty), then
    // the version, a count, the link between records, and trailing bytes.
    for (const Case& c : {
             Case{"a byte changed", flipped},
             Case{"cut short", cut},
             Case{"a byte more", longer},
             Case{"empty", {}},
             Case{"another version", sealed([&](TStreamer& s) { head(s, 2); })},
             Case{"a count larger than the file",
                  sealed([&](TStreamer& s) {
                      head(s, 1);
                      // A count of 0x7FFFFFFF items, far more than the file holds.
                      s.WriteInteger(0x7FFFFFFF);
                  })},
             Case{"a friendship of an unknown user",
                  sealed([&](TStreamer& s) {
                      head(s, 1);
                      // No users but one link naming ann and bob, so the link refers to users that
                      // do not exist.
                      s.WriteInteger(0);  // users
                      s.WriteInteger(1);  // links
                      s.WriteString("ann");
                      s.WriteString("bob");
                      s.WriteBoolean(true);
                      s.WriteBoolean(true);
                      for (int i = 0; i < 4; ++i)
                          s.WriteInteger(0);
                  })},
             Case{"bytes after the content",
                  sealed([&](TStreamer& s) {
                      head(s, 1);
                      // Six zero counts end the content, and the extra boolean after them must be
                      // refused.
                      for (int i = 0; i < 6; ++i)
                          s.WriteInteger(0);
                      s.WriteBoolean(true);
                  })},
         }) {
        SCOPED_TRACE(c.name);
        WriteBufferToFile(File(), c.image);
        try {
            TServerState refused(config, TestKey(0));
            ADD_FAILURE() << "the state was taken";
        } catch (const EServerStateDamaged& e) {
            // The message must name the file and say that it is left as it is.
            EXPECT_NE(std::string(e.what()).find(File()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("left as it is"), std::string::npos) << e.what();
        }
        // The refused file still holds exactly the bytes written for its case.
        EXPECT_EQ(ReadFileToBuffer(File()), c.image);
    }
    // Something under the name that is no file is no missing state either.
    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    EXPECT_THROW(TServerState(config, TestKey(0)), EServerStateDamaged);
    // The directory is still there after the refusal, not replaced by a new state file.
    EXPECT_TRUE(std::filesystem::is_directory(File()));
    std::filesystem::remove(File());

    // The good state still serves.
    WriteBufferToFile(File(), good);
    // The refusals left the folder usable: the good bytes load again and alice is back.
    EXPECT_NO_THROW(Restart());
    EXPECT_TRUE(state->HasUser("alice"));
}

// Two servers on one folder would overwrite each other's changes.
TEST_F(KeptStateTest, OneServerAtATimeKeepsItsStateInAFolder) {
    // The fixture's state holds the folder, so a second state on it must throw.
    EXPECT_THROW(TServerState(config, TestKey(0)), EServerFolderInUse);
    const std::string id = state->StateID();
    Restart();
    // The state ID is kept across the restart, so it is read from the folder rather than made anew
    // on each start.
    EXPECT_EQ(state->StateID(), id);
}

// Two clients through a restart of their server: a letter the server took
// before it is delivered after it, and the friendship still carries letters
// both ways.
TEST(KeptServer, ALetterSentBeforeARestartIsDeliveredAfterIt) {
    TTempFolder folder("kept_server");
    TLoopbackServerConfig config = FastServerConfig();
    config.Folder = folder.Text();
    auto server = std::make_unique<TLoopbackServer>(config);
    server->Start();
    const uint16_t port = server->Port();
    TTestClient alice("alice", *TestKey(0)->Public, port, 1);
    TTestClient bob("bob", *TestKey(0)->Public, port, 2);
    for (TTestClient* c : {&alice, &bob}) {
        c->Connect();
        ASSERT_EQ(c->CreateAccount(), 0);
        ASSERT_TRUE(c->LogIn());
    }
    ASSERT_TRUE(MakeFriends(*server, alice, bob));
    // bob logs out and stops his router, so alice's letter has to wait in bob's mailbox at the
    // server.
    bob.Router().Logout();
    bob.Engine.StopRouter();
    alice.SendText("bob", "Sent before the restart");
    // Waits up to ten seconds for the letter to reach bob's mailbox before the server goes down.
    ASSERT_TRUE(server->State().WaitUntil([&] { return server->State().MailboxSize("bob") == 1; }, 10s));

    server.reset();
    // The new server is given the old port, so that the clients, built with that port, reach it
    // again.
    config.Port = std::to_string(port);
    server = std::make_unique<TLoopbackServer>(config);
    server->Start();

    bob.Connect();
    ASSERT_TRUE(bob.LogIn());
    auto letter = bob.WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "Sent before the restart");

    // Alice's session ended with the server; she logs in again.
    alice.Engine.StopRouter();
    alice.Connect();
    ASSERT_TRUE(alice.LogIn());
    bob.SendText("alice", "Received after it");
    auto reply = alice.WaitLetterFrom("bob");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body->RTF, "Received after it");
}

}  // namespace
