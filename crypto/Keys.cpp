/*
 * Streams RSA key parts and key pairs through the object stream, and turns key parts into and out
 * of base64 text. A key part writes a version, its strength, modulus and exponent; a private part
 * appends a second version and P, Q, dP and dQ after its base's fields, so loading must read in
 * that same order. FromText decodes text into a memory stream, reads one object and rejects
 * anything that is not a usable key part. TKey's constructor fills both parts from one generated
 * key, and its LoadGuts refuses a pair with a missing part or value.
 */
#include "crypto/Keys.h"

#include "crypto/BigPrimes.h"
#include "crypto/BigRSA.h"
#include "crypto/CryptUtils.h"
#include "crypto/MimeEncoder.h"
#include "platform/Wipe.h"

namespace {

constexpr int32_t kVersion = 1;
const char* const kCrLf = "\r\n";

std::string Labelled(const char* label, const TBigInt& value) {
    return std::string(label) + kCrLf + value.ToDecimal() + kCrLf;
}

// Pasted or received text is checked on the way in, so that a key no operation
// could use is never stored: an odd modulus of a size the RSA routines take and
// an exponent in 1 .. n - 1.
bool UsableValues(const TKeyPart& part) {
    const TBigInt& n = part.Modulus;
    const TBigInt& x = part.Exponent;
    // Each test rejects a value that the RSA routines could not use; the bit bounds come from
    // RSAMinModulusBits and RSAMaxModulusBits.
    if (n.IsEmpty() || n.IsNegative() || !n.IsOdd() || n.NumBits() < RSAMinModulusBits ||
        n.NumBits() > RSAMaxModulusBits)
        return false;
    return !x.IsEmpty() && !x.IsNegative() && !x.IsZero() && x < n;
}

}  // namespace

// ---- TKeyPart

std::string TKeyPart::Dump() const {
    return "STRENGTH: " + std::to_string(Strength) + " bits" + kCrLf + Labelled("MODULUS: ", Modulus) +
           Labelled("EXPONENT: ", Exponent);
}

std::string TKeyPart::AsText() const {
    // A Wiped stream is used because WriteObject calls the virtual SaveGuts, so for a private part
    // the image holds P, Q, dP and dQ.
    TMemoryStream image(TMemoryStream::Wiped);
    TWispStreamer streamer(image);
    streamer.WriteObject(this);
    return MimeEncodeString(
        std::string_view(reinterpret_cast<const char*>(image.Memory()), static_cast<size_t>(image.Size())));
}

std::unique_ptr<TKeyPart> TKeyPart::FromText(std::string_view text) {
    TMemoryStream image(TMemoryStream::Wiped);
    {
        std::string bytes = MimeDecodeString(text);
        image.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // The decoded bytes may hold private values, so this temporary copy is wiped before it
        // goes out of scope.
        plat::Wipe(bytes.data(), bytes.size());
    }
    // The read must start from the first byte written, where the class id is.
    image.SetPosition(0);
    TWispStreamer streamer(image);
    std::unique_ptr<TObject> obj;
    // Only a class mismatch becomes ENotAKey; any other streamer error passes through unchanged.
    try {
        obj = streamer.ReadObjectOf(TKeyPart::StaticClass());
    } catch (const EClassMismatch&) {
        throw ENotAKey("Not a key");
    }
    auto* part = dynamic_cast<TKeyPart*>(obj.get());
    if (!part || !UsableValues(*part)) throw ENotAKey("Not a key");
    // A private part without its CRT values could not decipher, because decryption by a private
    // part uses them.
    if (auto* priv = dynamic_cast<TPrivateKeyPart*>(part); priv && !priv->HasCrtValues())
        throw ENotAKey("Not a key");
    // Release comes only after every check, so a rejected object is still owned by obj and freed
    // on the throw.
    obj.release();
    return std::unique_ptr<TKeyPart>(part);
}

void TKeyPart::SaveGuts(TStreamer& streamer) const {
    TWispStreamer& s = AsWispStreamer(streamer);
    s.WriteVersion(kVersion);
    s.WriteInteger(Strength);
    s.WriteHugeInt(Modulus);
    s.WriteHugeInt(Exponent);
}

void TKeyPart::LoadGuts(TStreamer& streamer) {
    TWispStreamer& s = AsWispStreamer(streamer);
    // A version below 1 reads nothing further and leaves the fields as they were; SaveGuts writes
    // the fields in this same order.
    if (s.ReadVersion() < 1) return;
    Strength = s.ReadInteger();
    Modulus = s.ReadHugeInt();
    Exponent = s.ReadHugeInt();
}

// ---- TPrivateKeyPart

std::string TPrivateKeyPart::Dump() const {
    return TKeyPart::Dump() + Labelled("P: ", P) + Labelled("Q: ", Q) + Labelled("dP: ", dP) +
           Labelled("dQ: ", dQ);
}

void TPrivateKeyPart::SaveGuts(TStreamer& streamer) const {
    // The base fields come first, then the private part's own version and values; LoadGuts reads
    // back in exactly this order.
    TKeyPart::SaveGuts(streamer);
    TWispStreamer& s = AsWispStreamer(streamer);
    s.WriteVersion(kVersion);
    s.WriteHugeInt(P);
    s.WriteHugeInt(Q);
    s.WriteHugeInt(dP);
    s.WriteHugeInt(dQ);
}

void TPrivateKeyPart::LoadGuts(TStreamer& streamer) {
    TKeyPart::LoadGuts(streamer);
    TWispStreamer& s = AsWispStreamer(streamer);
    if (s.ReadVersion() < 1) return;
    P = s.ReadHugeInt();
    Q = s.ReadHugeInt();
    dP = s.ReadHugeInt();
    dQ = s.ReadHugeInt();
}

// ---- TKey

TKey::TKey(int32_t Bits)
    : Public(std::make_unique<TKeyPart>()), Private(std::make_unique<TPrivateKeyPart>()), Strength(Bits) {
    Public->Strength = Bits;
    Private->Strength = Bits;
    TRSAKeyValues key = GenerateRSAKey(Bits);
    // The modulus is copied here and moved into Private only on the last line, after this copy has
    // been made, so both parts hold it.
    Public->Modulus = key.Modulus;
    Public->Exponent = std::move(key.PublicExponent);
    Private->Exponent = std::move(key.PrivateExponent);
    Private->P = std::move(key.P);
    Private->Q = std::move(key.Q);
    Private->dP = std::move(key.dP);
    Private->dQ = std::move(key.dQ);
    Private->Modulus = std::move(key.Modulus);
}

void TKey::SaveGuts(TStreamer& streamer) const {
    streamer.WriteVersion(kVersion);
    streamer.WriteInteger(Strength);
    // Each part is streamed as a whole object, so its class id travels with it and LoadGuts can
    // check the class.
    streamer.WriteObject(Public.get());
    streamer.WriteObject(Private.get());
}

void TKey::LoadGuts(TStreamer& streamer) {
    // A version below 1 reads nothing, and the checks below then apply to whatever parts the
    // object already holds.
    if (streamer.ReadVersion() >= 1) {
        Strength = streamer.ReadInteger();
        try {
            Public = streamer.ReadObjectAs<TKeyPart>();
            Private = streamer.ReadObjectAs<TPrivateKeyPart>();
        } catch (const EClassMismatch&) {
            throw ENotAKey("The key pair is damaged: a part is of the wrong class");
        }
    }
    // A pair without both parts cannot sign or decrypt: refuse it here rather
    // than fail at first use.
    if (!Public || !Private || Public->Modulus.IsEmpty() || Public->Exponent.IsEmpty() ||
        Private->Modulus.IsEmpty() || Private->Exponent.IsEmpty() || !Private->HasCrtValues())
        throw ENotAKey("The key pair is damaged: a part or a value is missing");
}
