#pragma once
// RSA key objects: a public key part, a private part with the values for
// decryption by the Chinese remainder theorem, and a key pair. They are records
// of the object stream (big integers need a TWispStreamer) and travel as base64
// text of their streamed form.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/BigInt.h"
#include "crypto/WispStreamer.h"
#include "foundation/objStream.h"

// Text or data that does not hold the key expected.
TQ_EXCEPTION(ENotAKey, EStreamError);

class TKeyPart : public TObject {
    TQ_CLASS(TKeyPart, TObject)
public:
    TKeyPart() = default;

    TBigInt Modulus;       // n
    TBigInt Exponent;      // e for a public part; d for a private part
    int32_t Strength = 0;  // the key size in bits asked for at generation

    // "STRENGTH: n bits", then each value under its label, lines ending in CR LF.
    virtual std::string Dump() const;
    // Standard base64 of the object as WriteObject streams it (class id first).
    std::string AsText() const;
    // The key part (public or private) that AsText made. Text holding another
    // class, or a key part no RSA operation could use (a missing, even or
    // out-of-range modulus, an exponent not in 1 .. n - 1, a private part without
    // its CRT values), raises ENotAKey; text that is not a streamed object raises
    // the streamer's error.
    static std::unique_ptr<TKeyPart> FromText(std::string_view text);

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TPrivateKeyPart : public TKeyPart {
    TQ_CLASS(TPrivateKeyPart, TKeyPart)
public:
    TPrivateKeyPart() = default;

    TBigInt P;
    TBigInt Q;
    TBigInt dP;  // e^-1 mod (P - 1)
    TBigInt dQ;  // e^-1 mod (Q - 1)

    // True when P, Q, dP and dQ are all present.
    bool HasCrtValues() const { return !P.IsEmpty() && !Q.IsEmpty() && !dP.IsEmpty() && !dQ.IsEmpty(); }

    std::string Dump() const override;
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TKey : public TObject {
    TQ_CLASS(TKey, TObject)
public:
    TKey() = default;
    // A new key pair of about Bits bits.
    explicit TKey(int32_t Bits);

    std::unique_ptr<TKeyPart> Public;
    std::unique_ptr<TPrivateKeyPart> Private;
    int32_t Strength = 0;

    // A loaded key must have both parts, the private one with its CRT values:
    // anything else is a damaged identity and raises ENotAKey.
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};
