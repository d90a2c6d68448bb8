#pragma once
// An arbitrary-precision integer owned by value, over OpenSSL's BIGNUM.
//
// Besides every integer value a TBigInt may hold no value at all ("no digits"):
// key parts use that empty state for an absent value, and the RSA routines take an
// empty private exponent as the request to decrypt by the Chinese remainder theorem.
// The empty state is distinct from zero.
//
// Every BIGNUM a TBigInt frees is wiped first, since many of them hold key material.
#include <openssl/bn.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

TQ_EXCEPTION(EBigIntError, Exception);

struct BnCtxDeleter {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;

// A fresh scratch context for BIGNUM arithmetic (its pool is wiped when freed).
BnCtxPtr NewBnCtx();

// Raises EBigIntError with the message and OpenSSL's reason when ok is false.
void CheckBn(bool ok, const char* what);

class TBigInt {
public:
    // Base of the digits of the streamed form: 31 bits per digit.
    static constexpr int DigitBits = 31;

    TBigInt() = default;  // empty: no digits
    TBigInt(const TBigInt& other);
    TBigInt(TBigInt&& other) noexcept : bn_(other.bn_), mont_(other.mont_.exchange(nullptr)) {
        other.bn_ = nullptr;
    }
    TBigInt& operator=(const TBigInt& other);
    TBigInt& operator=(TBigInt&& other) noexcept;
    ~TBigInt();

    static TBigInt FromWord(uint64_t value);
    // Takes ownership of bn (which may be null for the empty value).
    static TBigInt Adopt(BIGNUM* bn);

    // Unsigned big-endian bytes, first byte most significant; no bytes give zero.
    static TBigInt FromBytes(std::string_view bytes);
    static TBigInt FromBytes(const void* data, size_t size);
    // Optional "-", then at least one decimal digit and nothing else.
    static TBigInt FromDecimal(std::string_view text);
    // The streamed digits, least significant first, each below 2^31; no digits give
    // the empty value.
    static TBigInt FromDigits(bool negative, std::span<const uint32_t> digits);

    bool IsEmpty() const { return bn_ == nullptr; }
    // Back to the empty value, wiping the old one.
    void Clear();

    // The magnitude as the shortest big-endian bytes (zero is one zero byte). Empty raises.
    std::string ToBytes() const;
    // Decimal text with "-" for a negative value; the empty value gives "".
    std::string ToDecimal() const;
    // Digits of the magnitude as FromDigits takes them: none for the empty value,
    // one zero digit for zero.
    std::vector<uint32_t> Digits() const;

    bool IsNegative() const { return bn_ != nullptr && BN_is_negative(bn_); }
    bool IsZero() const { return bn_ != nullptr && BN_is_zero(bn_); }
    bool IsOdd() const { return bn_ != nullptr && BN_is_odd(bn_); }
    // Bit length of the magnitude; 0 for zero and for the empty value.
    int NumBits() const { return bn_ != nullptr ? BN_num_bits(bn_) : 0; }

    // The BIGNUM itself; the empty value raises EBigIntError.
    const BIGNUM* Get() const;
    BIGNUM* Get();
    // The BIGNUM, created as zero when the value is empty: for results of arithmetic.
    BIGNUM* Make();

    // This value as an odd modulus in Montgomery form, built on first use and kept
    // until the value changes: a key's modulus is set up once, not per operation.
    // Safe to call from several threads on a value that none of them changes.
    // OpenSSL takes it non-const but only reads it once it is set.
    BN_MONT_CTX* Montgomery(BN_CTX* ctx) const;

    // The empty value equals only itself and sorts before every number.
    friend bool operator==(const TBigInt& a, const TBigInt& b) { return Compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const TBigInt& a, const TBigInt& b) {
        return Compare(a, b) <=> 0;
    }

private:
    explicit TBigInt(BIGNUM* bn) : bn_(bn) {}
    static int Compare(const TBigInt& a, const TBigInt& b);

    // Any access that may change the value drops the Montgomery form.
    void DropMontgomery() noexcept;

    BIGNUM* bn_ = nullptr;
    mutable std::atomic<BN_MONT_CTX*> mont_{nullptr};
};
