/*
 * Builds and opens secure command envelopes. Each factory sets the envelope kind and its key
 * fields. GetBuffer streams a small head and then appends the command's bytes, enciphered under a
 * fresh RSA-wrapped session key or under a named symmetric key. CreateFromMessage reads the head
 * back, finds the key and deciphers the body before the command parses it. Key text held in locals
 * is wiped when each method leaves, and SymKey is wiped when the command is destroyed.
 */
#include "messaging/SecureCmd.h"

#include <cstring>
#include <limits>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/UDPMessage.h"
#include "platform/Wipe.h"

namespace {

// Length passed to RandomString for a public-key envelope's session key; a new key is drawn on
// every GetBuffer call.
constexpr int SessionKeyLength = 16;

// The body length goes into the head as a signed 32-bit integer. For example, 3,000,000,000 bytes
// exceeds 2,147,483,647, so it raises before anything is written.
void CheckBodySize(size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw ESecureCmdError("A command of " + std::to_string(size) + " bytes is too large for an envelope");
}

}  // namespace

// Used only by CreateFromMessage, which fills the code and fields from the opened body through
// AssignFromData.
TSecureCmd::TSecureCmd() : TCommand(TEmpty{}) {}

TSecureCmd::TSecureCmd(TCommandCode code, TEnvelopeKind kind) : TCommand(code), Kind(kind) {}

// Clears the symmetric key text through WipeContents when the command is destroyed.
TSecureCmd::~TSecureCmd() {
    plat::WipeContents(SymKey);
}

// Only the pointer is stored; GetBuffer dereferences it later and raises if it is null.
std::unique_ptr<TSecureCmd> TSecureCmd::CreatePK(TCommandCode Code, const TKeyPart* PublicKey) {
    auto cmd = std::make_unique<TSecureCmd>(Code, TEnvelopeKind::ekPublicKey);
    cmd->PublicKey = PublicKey;
    return cmd;
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreateSymmetric(TCommandCode Code, const std::string& KeyID,
                                                        const std::string& SymKey) {
    auto cmd = std::make_unique<TSecureCmd>(Code, TEnvelopeKind::ekSymmetric);
    cmd->KeyID = KeyID;
    cmd->SymKey = SymKey;
    return cmd;
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreateClear(TCommandCode Code) {
    return std::make_unique<TSecureCmd>(Code, TEnvelopeKind::ekClear);
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreateSymmetricReply(const TCommand& Cmd, const std::string& KeyID,
                                                             const std::string& SymKey) {
    auto cmd = CreateSymmetric(Cmd.Code, KeyID, SymKey);
    // AssignTo runs after the factory has set kind and keys, and copies from Cmd what ties this
    // reply to the request.
    cmd->AnswerTo(Cmd);
    return cmd;
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreatePKReply(const TCommand& Cmd, const TKeyPart* PublicKey) {
    auto cmd = CreatePK(Cmd.Code, PublicKey);
    cmd->AnswerTo(Cmd);
    return cmd;
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreateClearReply(const TCommand& Cmd) {
    auto cmd = CreateClear(Cmd.Code);
    cmd->AnswerTo(Cmd);
    return cmd;
}

std::vector<uint8_t> TSecureCmd::GetBuffer() {
    // StreamSize is the length of the command's own serialized bytes, which become the envelope's
    // body.
    const size_t size = StreamSize();
    CheckBodySize(size);
    // The head (kind, wrapped key or key ID, body length) is streamed; the body
    // is copied once behind it and enciphered there, so the command's own bytes
    // stay plain and it can be sent again.
    auto head = TWispStreamer::CreateInMemory<TWispStreamer>();
    head->WriteSmallInt(static_cast<int16_t>(Kind));
    // Holds the cipher key for the body; WipeOnExit clears it on every exit, including the throws
    // below.
    std::string key;
    const plat::WipeOnExit wipeKey(key);
    switch (Kind) {
        case TEnvelopeKind::ekClear:
            LogFmt("Unencrypted message. data size=%d", static_cast<int>(size));
            break;
        case TEnvelopeKind::ekPublicKey:
            if (!PublicKey) throw ESecureCmdError("A public-key envelope needs the recipient's public key");
            LogFmt("PK Encrypting a message. data size=%d", static_cast<int>(size));
            // A new session key per call, so two GetBuffer calls on the same command give
            // different bodies; only its RSA-wrapped form goes into the head.
            key = RandomString(SessionKeyLength);
            head->WriteString(RSAEncryptString(key, *PublicKey));
            break;
        case TEnvelopeKind::ekSymmetric:
            // An empty key counts as no key, the same rule an empty LookupKey result follows when
            // opening.
            if (SymKey.empty())
                throw ESecureCmdError("There is no session key yet for a symmetric envelope (key ID \"" +
                                      KeyID + "\")");
            LogFmt("Symm Encrypting a message. data size=%d, ID=%s", static_cast<int>(size), KeyID);
            key = SymKey;
            head->WriteString(KeyID);
            break;
        default:
            throw ESecureCmdError("Unknown envelope kind " + std::to_string(static_cast<int>(Kind)));
    }
    // Order on the wire is kind, then the kind's key field, then the body length, matching what
    // CreateFromMessage reads.
    head->WriteInteger(static_cast<int32_t>(size));
    // TakeBytes moves the head's bytes out, and the body then grows in place behind them.
    std::vector<uint8_t> envelope = head->Memory().TakeBytes();
    const size_t bodyStart = envelope.size();
    envelope.resize(bodyStart + size);
    // A command of 0 bytes leaves an envelope of only the head.
    if (size) std::memcpy(envelope.data() + bodyStart, StreamData(), size);
    // Enciphered in place in the copy, never in the command's stream; EncryptBuffer works on a
    // pointer and length, so the length already written stays true.
    if (Kind != TEnvelopeKind::ekClear) EncryptBuffer(envelope.data() + bodyStart, size, key);
    return envelope;
}

// Reads only the kind and the first string; any read failure from short or foreign bytes is
// swallowed into an empty ID.
std::string TSecureCmd::KeyIDOf(const std::vector<uint8_t>& Envelope) {
    try {
        auto reader = TWispStreamer::CreateFromBuffer<TWispStreamer>(Envelope.data(), Envelope.size());
        // Both sides are compared as unsigned 16-bit values, as CreateFromMessage matches kinds.
        if (static_cast<uint16_t>(reader->ReadSmallInt()) !=
            static_cast<uint16_t>(TEnvelopeKind::ekSymmetric))
            return {};
        return reader->ReadString();
    } catch (const std::exception&) {
        return {};
    }
}

std::unique_ptr<TSecureCmd> TSecureCmd::CreateFromMessage(const TUDPMessage& Msg, const TLookupKey& LookupKey,
                                                          const TKey* KeyHolder) {
    // Plain new because make_unique cannot reach the private constructor.
    std::unique_ptr<TSecureCmd> cmd(new TSecureCmd());
    // The reader's bounds checks refuse any length beyond the message's bytes.
    auto reader = TWispStreamer::CreateFromBuffer<TWispStreamer>(Msg.Data.data(), Msg.Data.size());
    const auto kind = static_cast<uint16_t>(reader->ReadSmallInt());
    // The plain body is wiped when the method leaves, by return or by throw.
    std::vector<uint8_t> body;
    const plat::WipeOnExit wipeBody(body);
    switch (kind) {
        case static_cast<uint16_t>(TEnvelopeKind::ekClear): {
            body = reader->ReadData();
            LogFmt("Clear message. data size=%d", static_cast<int>(body.size()));
            break;
        }
        case static_cast<uint16_t>(TEnvelopeKind::ekPublicKey): {
            // The whole envelope is read before the private key is spent on it.
            const std::string wrapped = reader->ReadString();
            body = reader->ReadData();
            if (!KeyHolder || !KeyHolder->Private) throw ESecureCmdError("PKE Message, but no key");
            // The session key is a local, wiped on leaving this case.
            std::string key = RSADecryptString(wrapped, *KeyHolder->Private);
            const plat::WipeOnExit wipeKey(key);
            // An empty session key is refused rather than used to decipher.
            if (key.empty()) throw ESecureCmdError("The wrapped key of a public-key envelope is empty");
            LogFmt("PKE Decrypting a message. data size=%d", static_cast<int>(body.size()));
            DecryptBuffer(body.data(), body.size(), key);
            break;
        }
        case static_cast<uint16_t>(TEnvelopeKind::ekSymmetric): {
            cmd->KeyID = reader->ReadString();
            body = reader->ReadData();
            // A missing lookup hook counts as no key. KeyID and SymKey stay on the returned
            // command.
            cmd->SymKey = LookupKey ? LookupKey(cmd->KeyID) : std::string();
            if (cmd->SymKey.empty())
                throw ESecureCmdError("No session key for the symmetric envelope with key ID \"" +
                                      cmd->KeyID + "\"");
            LogFmt("Symmetric Decrypting a message. data size=%d, ID=%s", static_cast<int>(body.size()),
                   cmd->KeyID);
            DecryptBuffer(body.data(), body.size(), cmd->SymKey);
            break;
        }
        default:
            throw ESecureCmdError("Unknown envelope kind " + std::to_string(kind));
    }
    // Kind is set only after the body opened; on a throw the unique_ptr frees the half-made
    // command.
    cmd->Kind = static_cast<TEnvelopeKind>(kind);
    // AssignFromData parses the deciphered bytes together with the message's own fields; a body
    // too short for a command code raises from here.
    cmd->AssignFromData(Msg, body.data(), body.size());
    return cmd;
}
