/*
 * Signs and checks the body of a dispatch store, and packs a dispatch into a byte envelope or
 * unpacks one. Pack streams the object, compresses it, and then encrypts it with RSA, encrypts it
 * in place with a symmetric key, or leaves it clear. A two-byte little-endian kind tag goes in
 * front of the result. Unpack reads that tag and deciphers the payload into its own stream. It
 * then decompresses under a size cap and reads a TDispatch back. Sign and VerifySignature both
 * work on PlainTextOf the body, so both sides must render that text the same way.
 */
#include "messaging/Letter.h"

#include <cstring>

#include "crypto/CryptUtils.h"
#include "foundation/LZRW1.h"
#include "messaging/Friends.h"
#include "platform/LittleEndian.h"
#include "platform/Streams.h"
#include "platform/Wipe.h"

// ---- signature

void TDispatchStore::Sign(const TKeyPart& PrivateKey) {
    // Only the body's plain text is signed, so any change to how PlainTextOf renders a body makes
    // stored signatures fail.
    Signature = RSASignString(PlainTextOf(Body.get()), PrivateKey);
}

bool TDispatchStore::VerifySignature(const TKeyPart* PublicKey) const {
    if (!PublicKey || Signature.empty()) return false;
    try {
        // Any exception during verification becomes false, so callers always get a verdict rather
        // than a throw.
        return RSAVerifyString(PlainTextOf(Body.get()), Signature, *PublicKey);
    } catch (...) {
        return false;
    }
}

TSignatureState TDispatchStore::CheckSignature(const TFriend* Sender) {
    // A friend with no public key but with a signature ends up as ssBadSignature, because
    // VerifySignature returns false on a null key.
    if (!Sender)
        SignatureState = TSignatureState::ssNotAFriend;
    else if (!Signature.empty())
        SignatureState = VerifySignature(Sender->PublicKey.get()) ? TSignatureState::ssVerified
                                                                  : TSignatureState::ssBadSignature;
    else
        SignatureState = TSignatureState::ssNoSignature;
    return SignatureState;
}

// ---- envelope

std::vector<uint8_t> TDispatch::PackPK(const TKeyPart& PublicKey) const {
    return Pack(&PublicKey, std::string());
}

std::vector<uint8_t> TDispatch::PackSymmetric(const std::string& Key) const {
    return Pack(nullptr, Key);
}

std::vector<uint8_t> TDispatch::PackClear() const {
    return Pack(nullptr, std::string());
}

// Envelope layout: the kind at bytes 0..1, then the payload. For example, a clear pack of 100
// compressed bytes gives 102 bytes.
std::vector<uint8_t> TDispatch::Pack(const TKeyPart* PublicKey, const std::string& Key) const {
    TMemoryStream plain(TMemoryStream::Wiped);
    {
        // The streamer lives only in this block, so it is done with plain before the stream is
        // rewound and read.
        TWispStreamer streamer(plain);
        streamer.WriteObject(this);
    }
    plain.SetPosition(0);
    TMemoryStream compressed(TMemoryStream::Wiped);
    // Compression comes before any encryption.
    CompressStream(plain, compressed, TCompressMode::Good);
    const uint8_t* bytes = compressed.Memory();
    const size_t size = static_cast<size_t>(compressed.Size());

    std::vector<uint8_t> envelope;
    TEnvelopeKind kind = TEnvelopeKind::ekClear;
    if (PublicKey) {
        // The public key wins when both keys are given.
        kind = TEnvelopeKind::ekPublicKey;
        const std::vector<uint8_t> cipher = RSAEncryptBuffer(bytes, size, *PublicKey);
        envelope.resize(2 + cipher.size());
        if (!cipher.empty()) std::memcpy(envelope.data() + 2, cipher.data(), cipher.size());
    } else {
        envelope.resize(2 + size);
        if (size) std::memcpy(envelope.data() + 2, bytes, size);
        // With no public key and an empty Key the result is a clear envelope, even when it came
        // from PackSymmetric.
        if (!Key.empty()) {
            kind = TEnvelopeKind::ekSymmetric;
            // Encrypts in place over the copied bytes, so the payload length stays equal to the
            // compressed size.
            EncryptBuffer(envelope.data() + 2, size, Key);
        }
    }
    // The tag goes in last, over the two bytes reserved by the resize.
    plat::PutLE(envelope.data(), static_cast<uint16_t>(kind));
    return envelope;
}

std::unique_ptr<TDispatch> TDispatch::Unpack(const void* Data, size_t Size, const std::string& Key,
                                             const TKeyPart* PrivateKey, int64_t MaxUnpackedSize) {
    if (!Data || Size < 2) throw EDispatchError("Envelope too short: " + std::to_string(Size) + " bytes");
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // Any tag other than the two encrypted kinds is read as a clear payload.
    const auto kind = static_cast<TEnvelopeKind>(plat::GetLE<uint16_t>(bytes));
    const uint8_t* payload = bytes + 2;
    const size_t payloadSize = Size - 2;

    // The payload is deciphered into a copy of our own: the caller's bytes stay as they are.
    TMemoryStream compressed(TMemoryStream::Wiped);
    if (kind == TEnvelopeKind::ekPublicKey) {
        if (!PrivateKey) throw EDispatchError("PKE Message, but no key");
        std::vector<uint8_t> plain = RSADecryptBuffer(payload, payloadSize, *PrivateKey);
        // The decrypted bytes are wiped when this branch ends, on a throw as well.
        const plat::WipeOnExit wipe(plain);
        compressed.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    } else if (kind == TEnvelopeKind::ekSymmetric) {
        if (Key.empty()) throw EDispatchError("Symmetric Message, but no key");
        compressed.WriteBuffer(payload, static_cast<int64_t>(payloadSize));
        // Decrypts in place in our copy, which stays the same size.
        DecryptBuffer(compressed.Memory(), payloadSize, Key);
    } else {
        compressed.WriteBuffer(payload, static_cast<int64_t>(payloadSize));
    }
    compressed.SetPosition(0);

    TMemoryStream plain(TMemoryStream::Wiped);
    // MaxUnpackedSize bounds what a small envelope may expand to.
    DecompressStream(compressed, plain, MaxUnpackedSize);
    plain.SetPosition(0);
    TWispStreamer streamer(plain);
    auto dispatch = streamer.ReadObjectAs<TDispatch>();
    // A missing object, or one that does not read as a TDispatch, is turned into an error here.
    if (!dispatch) throw EDispatchError("The envelope holds no dispatch");
    return dispatch;
}
