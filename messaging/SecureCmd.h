#pragma once
// A command in a secure envelope. The envelope's bytes, little-endian:
//   kind 0 (clear):      Int16 0, then the command's bytes as a data block;
//   kind 1 (public key): Int16 1, the session key K RSA-enciphered with the
//                        peer's public key as a string, then the command's bytes
//                        enciphered under K as a data block (K is 16 fresh
//                        random characters for every envelope);
//   kind 2 (symmetric):  Int16 2, the key's ID in clear as a string, then the
//                        command's bytes enciphered under that key as a data block.
// There is no checksum, signature, sequence number or time stamp: a wrong key
// gives wrong bytes, not an error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/Command.h"
#include "messaging/EnvelopeKind.h"

class TKey;
class TKeyPart;

// An envelope that cannot be made or opened: an unknown kind, a missing key.
TQ_EXCEPTION(ESecureCmdError, ECommandError);

// The symmetric key named by a key ID; empty when there is none.
using TLookupKey = std::function<std::string(const std::string& KeyID)>;

class TSecureCmd : public TCommand {
    TQ_ABSTRACT_CLASS(TSecureCmd, TCommand)
public:
    TSecureCmd(TCommandCode Code, TEnvelopeKind Kind);
    ~TSecureCmd() override;

    // To the holder of PublicKey's private part. The key part must outlive the command.
    static std::unique_ptr<TSecureCmd> CreatePK(TCommandCode Code, const TKeyPart* PublicKey);
    static std::unique_ptr<TSecureCmd> CreateSymmetric(TCommandCode Code, const std::string& KeyID,
                                                       const std::string& SymKey);
    static std::unique_ptr<TSecureCmd> CreateClear(TCommandCode Code);
    // Replies to Cmd: its code, and its GUID and peer, in each kind of envelope.
    static std::unique_ptr<TSecureCmd> CreateSymmetricReply(const TCommand& Cmd, const std::string& KeyID,
                                                            const std::string& SymKey);
    static std::unique_ptr<TSecureCmd> CreatePKReply(const TCommand& Cmd, const TKeyPart* PublicKey);
    static std::unique_ptr<TSecureCmd> CreateClearReply(const TCommand& Cmd);

    // Opens the envelope that Msg carries. Kind 1 is opened with KeyHolder's
    // private part; kind 2 with the key that LookupKey gives for the envelope's
    // key ID (KeyID and SymKey are kept). An unknown kind, a truncated envelope, a
    // wrapped key that does not open, a missing key or a body shorter than a
    // command code raise, and nothing is allocated from an unchecked length.
    static std::unique_ptr<TSecureCmd> CreateFromMessage(const TUDPMessage& Msg, const TLookupKey& LookupKey,
                                                         const TKey* KeyHolder);

    // The key ID a symmetric envelope names in its clear head; empty for
    // another kind and for bytes that are no envelope. Opens nothing.
    static std::string KeyIDOf(const std::vector<uint8_t>& Envelope);

    // The whole envelope. The command's own bytes are never changed, so every
    // call gives a valid envelope (kind 1 under a fresh key each time).
    std::vector<uint8_t> GetBuffer() override;

    TEnvelopeKind Kind = TEnvelopeKind::ekClear;
    const TKeyPart* PublicKey = nullptr;  // kind 1: the recipient's key, not owned
    std::string KeyID;                    // kind 2: sent in clear
    std::string SymKey;                   // kind 2: the key text

private:
    TSecureCmd();
};
