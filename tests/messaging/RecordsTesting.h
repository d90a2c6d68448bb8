#pragma once
// Helpers of the record tests: a toy key pair and hand-built streams.
#include <functional>
#include <memory>
#include <string>

#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/MessagingClasses.h"

namespace rt {

// A toy pair: n = 65537 * 65539, e = 17; enough for streaming, not for signing.
inline std::unique_ptr<TKey> ToyKey() {
    auto key = std::make_unique<TKey>();
    key->Strength = 33;
    key->Public = std::make_unique<TKeyPart>();
    key->Public->Strength = 33;
    key->Public->Modulus = TBigInt::FromDecimal("4295229443");
    key->Public->Exponent = TBigInt::FromWord(17);
    key->Private = std::make_unique<TPrivateKeyPart>();
    auto& p = *key->Private;
    p.Strength = 33;
    p.Modulus = TBigInt::FromDecimal("4295229443");
    p.Exponent = TBigInt::FromDecimal("2779181297");
    p.P = TBigInt::FromWord(65537);
    p.Q = TBigInt::FromWord(65539);
    p.dP = TBigInt::FromWord(61681);
    p.dQ = TBigInt::FromWord(42407);
    return key;
}

// The bytes a writer function puts on a TWispStreamer.
inline std::string Build(const std::function<void(TWispStreamer&)>& write) {
    auto s = TStreamer::CreateInMemory<TWispStreamer>();
    write(*s);
    const auto& b = s->Memory().Bytes();
    return std::string(b.begin(), b.end());
}

// Bytes written as hexadecimal pairs; blanks between them are ignored.
inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ') continue;
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        ++i;
    }
    return out;
}

inline std::string Streamed(const TObject* obj) {
    return Build([&](TWispStreamer& s) { s.WriteObject(obj); });
}

// Reads one object of class T; the whole stream must be consumed.
template <class T>
std::unique_ptr<T> ReadBack(const std::string& bytes) {
    auto s = TStreamer::CreateFromBuffer<TWispStreamer>(bytes.data(), bytes.size());
    auto obj = s->ReadObjectAs<T>();
    if (s->Remaining() != 0) throw EStreamError("bytes left after the object");
    return obj;
}

}  // namespace rt
