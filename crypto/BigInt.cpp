/*
 * Keeps one BIGNUM per value and converts it to and from big-endian bytes, decimal text and lists
 * of 31-bit digits. OpenSSL failures become EBigIntError through CheckBn, and allocation failures
 * become EOutOfResources. A value's Montgomery set-up is cached in mont_ beside the BIGNUM. Every
 * path that can change or free the BIGNUM (non-const Get, Make, Clear, assignment, destruction)
 * first calls DropMontgomery, so a cached form never outlives the modulus it was built for.
 */
#include "crypto/BigInt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <utility>

#include "platform/Wipe.h"

namespace {

// Allocation failure is reported as EOutOfResources, kept apart from the arithmetic errors that go
// through CheckBn.
BIGNUM* NewBn() {
    BIGNUM* bn = BN_new();
    if (bn == nullptr) throw EOutOfResources("Out of memory for a big integer");
    return bn;
}

}  // namespace

// An empty buffer is skipped because its data() need not point at any storage.
TWipedBytes::~TWipedBytes() {
    if (!bytes.empty()) plat::Wipe(bytes.data(), bytes.size());
}

BnCtxPtr NewBnCtx() {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) throw EOutOfResources("Out of memory for big integer arithmetic");
    return ctx;
}

// Only the oldest queued OpenSSL error is read, then the whole queue is cleared so that a stale
// entry cannot be attached to a later, unrelated failure; with no queued code the message carries
// only what.
void CheckBn(bool ok, const char* what) {
    if (ok) return;
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = std::string("Big integer arithmetic failed: ") + what;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += " (";
        message += reason;
        message += ")";
    }
    throw EBigIntError(message);
}

// A copy of the empty value stays empty; the Montgomery cache is not copied, so the copy builds
// its own on first use.
TBigInt::TBigInt(const TBigInt& other) {
    if (other.bn_ != nullptr) {
        bn_ = BN_dup(other.bn_);
        if (bn_ == nullptr) throw EOutOfResources("Out of memory for a big integer");
    }
}

// Copying first and then moving means a failing BN_dup leaves this value unchanged.
TBigInt& TBigInt::operator=(const TBigInt& other) {
    if (this != &other) {
        TBigInt copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The old value and its cache are freed before taking over, and the source is left empty with no
// cache.
TBigInt& TBigInt::operator=(TBigInt&& other) noexcept {
    if (this != &other) {
        DropMontgomery();
        BN_clear_free(bn_);
        bn_ = std::exchange(other.bn_, nullptr);
        mont_.store(other.mont_.exchange(nullptr));
    }
    return *this;
}

TBigInt::~TBigInt() {
    DropMontgomery();
    BN_clear_free(bn_);
}

void TBigInt::DropMontgomery() noexcept {
    if (BN_MONT_CTX* m = mont_.exchange(nullptr)) BN_MONT_CTX_free(m);
}

// The acquire load pairs with the acq_rel exchange below, so a thread that finds the pointer also
// sees the context fully set up; an empty value raises through Get.
BN_MONT_CTX* TBigInt::Montgomery(BN_CTX* ctx) const {
    if (BN_MONT_CTX* m = mont_.load(std::memory_order_acquire)) return m;
    BN_MONT_CTX* fresh = BN_MONT_CTX_new();
    if (fresh == nullptr) throw EOutOfResources("Out of memory for a big integer");
    if (BN_MONT_CTX_set(fresh, Get(), ctx) != 1) {
        BN_MONT_CTX_free(fresh);
        throw EBigIntError("Montgomery set-up failed");
    }
    // Two threads may build it at once: the first stored wins, the other is freed.
    BN_MONT_CTX* expected = nullptr;
    if (mont_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    BN_MONT_CTX_free(fresh);
    // After a failed exchange, expected holds the context another thread stored first.
    return expected;
}

void TBigInt::Clear() {
    DropMontgomery();
    BN_clear_free(bn_);
    bn_ = nullptr;
}

// Writes the word big-endian, so 65537 becomes 00 00 00 00 00 01 00 01, and BN_bin2bn drops the
// leading zeros.
TBigInt TBigInt::FromWord(uint64_t value) {
    TBigInt r(NewBn());
    unsigned char be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    CheckBn(BN_bin2bn(be, 8, r.bn_) != nullptr, "conversion from a word");
    return r;
}

TBigInt TBigInt::FromBytes(std::string_view bytes) {
    return FromBytes(bytes.data(), bytes.size());
}

TBigInt TBigInt::FromBytes(const void* data, size_t size) {
    // BN_bin2bn takes an int length, so longer input is refused before the cast.
    if (size > static_cast<size_t>(INT32_MAX)) throw EBigIntError("Byte string too long for a big integer");
    TBigInt r(NewBn());
    CheckBn(BN_bin2bn(static_cast<const unsigned char*>(data), static_cast<int>(size), r.bn_) != nullptr,
            "conversion from bytes");
    return r;
}

TBigInt TBigInt::FromDecimal(std::string_view text) {
    // BN_dec2bn stops quietly at the first non-digit; a number text must be all digits.
    size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
    // Empty text and a lone "-" have no digits and are rejected here.
    if (text.size() == start) throw EConvertError("'" + std::string(text) + "' is not a valid integer");
    if (text.size() > 100000) throw EConvertError("Integer text too long");
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw EConvertError("'" + std::string(text) + "' is not a valid integer");
    }
    // A zero-terminated copy for OpenSSL, wiped afterwards: the text may be a secret.
    std::string copy(text);
    BIGNUM* bn = nullptr;
    const int used = BN_dec2bn(&bn, copy.c_str());
    plat::Wipe(copy.data(), copy.size());
    // BN_dec2bn returns the number of characters it consumed, sign included, or 0 on failure.
    // Every character was already checked, so a shorter count means the conversion itself failed,
    // and any partial result is wiped and freed.
    if (used != static_cast<int>(copy.size())) {
        BN_clear_free(bn);
        CheckBn(false, "conversion from decimal text");
    }
    return TBigInt(bn);
}

TBigInt TBigInt::FromDigits(bool negative, std::span<const uint32_t> digits) {
    if (digits.empty()) return TBigInt();
    // The bound keeps the byte count passed to BN_lebin2bn within int.
    if (digits.size() > (static_cast<size_t>(INT32_MAX) / DigitBits))
        throw EBigIntError("Too many digits for a big integer");
    const size_t bits = digits.size() * DigitBits;
    TWipedBytes le((bits + 7) / 8);
    for (size_t i = 0; i < digits.size(); ++i) {
        const uint32_t d = digits[i];
        if (d >> DigitBits) throw EBigIntError("Big integer digit out of range");
        // Spread the 31 bits starting at bit i*31 over the little-endian bytes.
        size_t bit = i * DigitBits;
        // Digit 1 starts at bit 31, that is in byte 3 shifted by 7, so its bits fill bytes 3 to 7;
        // OR is needed because neighbouring digits share a byte.
        uint64_t v = static_cast<uint64_t>(d) << (bit % 8);
        for (size_t b = bit / 8; v != 0; ++b, v >>= 8)
            le.bytes[b] |= static_cast<unsigned char>(v);
    }
    TBigInt r(NewBn());
    CheckBn(BN_lebin2bn(le.bytes.data(), static_cast<int>(le.bytes.size()), r.bn_) != nullptr,
            "conversion from digits");
    if (negative) BN_set_negative(r.bn_, 1);
    return r;
}

std::string TBigInt::ToBytes() const {
    const BIGNUM* bn = Get();
    const int n = BN_num_bytes(bn);
    // BN_num_bytes gives 0 for zero, which still needs one byte; the sign is never written.
    if (n == 0) return std::string(1, '\0');
    std::string out(static_cast<size_t>(n), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string TBigInt::ToDecimal() const {
    if (bn_ == nullptr) return std::string();
    char* text = BN_bn2dec(bn_);
    CheckBn(text != nullptr, "conversion to decimal text");
    std::string out(text);
    // The text is wiped together with its terminator, since it may spell key material.
    OPENSSL_clear_free(text, out.size() + 1);
    return out;
}

std::vector<uint32_t> TBigInt::Digits() const {
    if (bn_ == nullptr) return {};
    const int bits = BN_num_bits(bn_);
    if (bits == 0) return {0};
    // A 32-bit value gives count 2: digit 0 holds the low 31 bits and digit 1 holds bit 31.
    const size_t count = (static_cast<size_t>(bits) + DigitBits - 1) / DigitBits;
    TWipedBytes le((count * DigitBits + 7) / 8 + 8);  // slack so every digit reads 8 bytes
    CheckBn(BN_bn2lebinpad(bn_, le.bytes.data(), static_cast<int>(le.bytes.size())) >= 0,
            "conversion to digits");
    std::vector<uint32_t> digits(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = i * DigitBits;
        uint64_t v = 0;
        // Eight little-endian bytes from byte bit/8 cover the 31 digit bits plus a shift of up to
        // 7.
        for (int b = 7; b >= 0; --b)
            v = (v << 8) | le.bytes[bit / 8 + static_cast<size_t>(b)];
        digits[i] = static_cast<uint32_t>(v >> (bit % 8)) & ((1u << DigitBits) - 1);
    }
    return digits;
}

const BIGNUM* TBigInt::Get() const {
    if (bn_ == nullptr) throw EBigIntError("Big integer has no value");
    return bn_;
}

BIGNUM* TBigInt::Get() {
    if (bn_ == nullptr) throw EBigIntError("Big integer has no value");
    // The caller may change the value through this pointer, so the cached Montgomery form is
    // dropped first.
    DropMontgomery();
    return bn_;
}

// The cache is dropped here too; an existing value is kept as it is, not reset to zero.
BIGNUM* TBigInt::Make() {
    DropMontgomery();
    if (bn_ == nullptr) {
        bn_ = NewBn();
    }
    return bn_;
}

int TBigInt::Compare(const TBigInt& a, const TBigInt& b) {
    // With either side empty: two empty values give 0, empty against a number gives -1, and a
    // number against empty gives 1.
    if (a.bn_ == nullptr || b.bn_ == nullptr) return (a.bn_ != nullptr) - (b.bn_ != nullptr);
    return BN_cmp(a.bn_, b.bn_);
}
