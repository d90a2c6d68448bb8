/*
 * Enciphers, deciphers, signs and verifies with raw RSA over arbitrary byte strings. Bits are
 * moved between big-endian buffers by weight through ExtractBits and DepositBits. TBlockCipher
 * checks the key once and then raises each block to the chosen exponent, either directly or
 * through the primes by the Chinese remainder theorem. The encrypt and decrypt loops walk the
 * blocks from most to least significant. Plain and deciphered bytes sit in WipedBytes so they are
 * cleansed on release.
 */
#include "crypto/BigRSA.h"

#include <openssl/crypto.h>

#include <vector>

namespace {

// Bytes that held plain text or private values; wiped before release.
struct WipedBytes {
    explicit WipedBytes(size_t n) : bytes(n, 0) {}
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    unsigned char* data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    std::vector<unsigned char> bytes;
};

// Results are written through Get(), which raises on an empty value, so every output starts as
// zero.
TBigInt NewZero() {
    TBigInt v;
    BN_zero(v.Make());
    return v;
}

// The bit strings of the blocking are handled as numbers in big-endian byte buffers,
// addressed by bit weight (weight 0 = least significant bit of the last byte).

uint8_t ByteAtWeight(const uint8_t* be, size_t len, size_t byteIndexFromEnd) {
    // Weights past the front of the buffer read as zero, so extraction may run above the number's
    // top.
    return byteIndexFromEnd < len ? be[len - 1 - byteIndexFromEnd] : 0;
}

// out (big-endian, outLen = (width + 7) / 8 bytes) := (src >> low) mod 2^width.
void ExtractBits(const uint8_t* src, size_t srcLen, size_t low, size_t width, uint8_t* out, size_t outLen) {
    // For low 12 and width 10, base is 1 and shift is 4. Each output byte joins the high nibble of
    // one source byte with the low nibble of the next, and the top output byte is masked to 2
    // bits.
    const size_t shift = low % 8;
    const size_t base = low / 8;
    for (size_t m = 0; m < outLen; ++m) {
        unsigned v = ByteAtWeight(src, srcLen, base + m) >> shift;
        if (shift != 0) v |= static_cast<unsigned>(ByteAtWeight(src, srcLen, base + m + 1)) << (8 - shift);
        out[outLen - 1 - m] = static_cast<uint8_t>(v);
    }
    if (width % 8 != 0) out[0] &= static_cast<uint8_t>((1u << (width % 8)) - 1);
}

// dst |= value << low, where the value's bits land inside dst and on zeros.
void DepositBits(uint8_t* dst, size_t dstLen, size_t low, const uint8_t* value, size_t valueLen) {
    // The value's bytes are ORed in, so the destination bits must be zero. Zero bytes are skipped
    // so that the padded high bytes of a value never index past dst.
    const size_t shift = low % 8;
    const size_t base = low / 8;
    for (size_t m = 0; m < valueLen; ++m) {
        const unsigned v = value[valueLen - 1 - m];
        if (v == 0) continue;
        const unsigned spread = v << shift;
        for (size_t part = 0; part < 2; ++part) {
            const auto bits = static_cast<uint8_t>(spread >> (8 * part));
            if (bits == 0) continue;
            const size_t index = base + m + part;
            if (index >= dstLen)
                throw ERSAError("RSA block does not fit");  // cannot happen for values < 2^width
            dst[dstLen - 1 - index] |= bits;
        }
    }
}

bool BitAtWeight(const uint8_t* be, size_t len, size_t weight) {
    return (ByteAtWeight(be, len, weight / 8) >> (weight % 8)) & 1;
}

// For bytes 00 05 the first nonzero byte gives 8 bits, and five clear top bits bring it down to 3;
// all zeros give 0.
size_t BitLength(const uint8_t* be, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (be[i] != 0) {
            size_t bits = (len - i) * 8;
            for (uint8_t top = 0x80; (be[i] & top) == 0; top >>= 1)
                --bits;
            return bits;
        }
    }
    return 0;
}

std::string_view StripLeadingZeros(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == '\0')
        ++i;
    return s.substr(i);
}

// The scan stops at the last byte, so an all-zero buffer keeps one zero byte; only an empty buffer
// reaches the explicit zero byte.
std::string ShortestBytes(const uint8_t* be, size_t len) {
    size_t i = 0;
    while (i + 1 < len && be[i] == 0)
        ++i;
    if (i >= len) return std::string(1, '\0');
    return std::string(reinterpret_cast<const char*>(be + i), len - i);
}

// The bit length it returns becomes the cipher block width.
int CheckModulus(const TBigInt& n) {
    if (n.IsEmpty() || n.IsNegative()) throw ERSAError("RSA key has no valid modulus");
    const int bits = n.NumBits();
    if (bits < RSAMinModulusBits || bits > RSAMaxModulusBits)
        throw ERSAError("RSA modulus of " + std::to_string(bits) + " bits is not supported");
    if (!n.IsOdd()) throw ERSAError("RSA modulus is even");
    return bits;
}

// Exponents are positive and no longer than the modulus, which bounds the work a
// hostile key can ask for.
void CheckExponent(const TBigInt& x, int modbits, bool isPublic) {
    // Under the CRT the limit passed is the prime's bit length instead of the modulus's.
    if (x.IsEmpty() || x.IsNegative() || x.IsZero() || x.NumBits() > modbits)
        throw ERSAError("RSA key has no valid exponent");
    if (isPublic && BN_is_one(x.Get())) throw ERSAError("RSA public exponent 1 does not encipher");
}

// Raises every block (a number below n) to one exponent mod n: the public one, the
// private one, or by the Chinese remainder theorem.
class TBlockCipher {
public:
    // Keeps pointers to the key values, which must outlive the cipher; the Montgomery form is
    // cached on n itself, so later calls with the same key reuse it.
    TBlockCipher(const TBigInt& n, const TBigInt& exponent, bool isPublic)
        : ctx_(NewBnCtx()), n_(&n), exp_(&exponent), public_(isPublic) {
        modbits_ = CheckModulus(n);
        CheckExponent(exponent, modbits_, isPublic);
        montN_ = n.Montgomery(ctx_.get());
    }

    // A non-empty d takes the plain private path, and p, q, dP and dQ go unchecked. Otherwise the
    // primes must be odd, above 1, and multiply to n. Q^-1 mod P is computed once, and the scratch
    // values become zero so that Apply can use Get() on them.
    TBlockCipher(const TBigInt& n, const TBigInt& d, const TBigInt& p, const TBigInt& q, const TBigInt& dP,
                 const TBigInt& dQ)
        : ctx_(NewBnCtx()), n_(&n), exp_(&d), public_(false) {
        modbits_ = CheckModulus(n);
        if (!d.IsEmpty()) {
            CheckExponent(d, modbits_, false);
            montN_ = n.Montgomery(ctx_.get());
            return;
        }
        crt_ = true;
        for (const TBigInt* prime : {&p, &q}) {
            if (prime->IsEmpty() || prime->IsNegative() || !prime->IsOdd() || BN_is_one(prime->Get()))
                throw ERSAError("RSA key has no valid primes for decryption");
        }
        TBigInt product = NewZero();
        CheckBn(BN_mul(product.Get(), p.Get(), q.Get(), ctx_.get()) == 1, "P x Q");
        if (product != n) throw ERSAError("RSA key parts do not belong together");
        CheckExponent(dP, p.NumBits(), false);
        CheckExponent(dQ, q.NumBits(), false);
        p_ = &p, q_ = &q, dP_ = &dP, dQ_ = &dQ;
        qInv_ = NewZero();
        if (BN_mod_inverse(qInv_.Get(), q.Get(), p.Get(), ctx_.get()) == nullptr)
            CheckBn(false, "inverse of Q mod P");
        montP_ = p.Montgomery(ctx_.get());
        montQ_ = q.Montgomery(ctx_.get());
        mP_ = NewZero();
        mQ_ = NewZero();
        t_ = NewZero();
    }

    int ModBits() const { return modbits_; }

    // r := c^exponent mod n, for 0 <= c.
    void Apply(const BIGNUM* c, BIGNUM* r) {
        BN_CTX* ctx = ctx_.get();
        // Zero maps to zero under every exponent.
        if (BN_is_zero(c)) {
            BN_zero(r);
            return;
        }
        if (public_) {
            CheckBn(BN_mod_exp_mont(r, c, exp_->Get(), n_->Get(), ctx, montN_) == 1,
                    "RSA exponentiation");
            return;
        }
        if (!crt_) {
            // The private path reduces c first because RSASign passes an unreduced message. t_ is
            // still empty on this path, hence Make().
            CheckBn(BN_nnmod(t_.Make(), c, n_->Get(), ctx) == 1, "RSA reduction");
            CheckBn(BN_mod_exp_mont_consttime(r, t_.Get(), exp_->Get(), n_->Get(), ctx, montN_) == 1,
                    "RSA exponentiation");
            return;
        }
        // m = mQ + Q x ((mP - mQ) x (Q^-1 mod P) mod P), the same residue as the sum of
        // both weighted halves mod n.
        CheckBn(BN_nnmod(t_.Get(), c, p_->Get(), ctx) == 1, "RSA reduction");
        CheckBn(BN_mod_exp_mont_consttime(mP_.Get(), t_.Get(), dP_->Get(), p_->Get(), ctx, montP_) == 1,
                "RSA exponentiation mod P");
        CheckBn(BN_nnmod(t_.Get(), c, q_->Get(), ctx) == 1, "RSA reduction");
        CheckBn(BN_mod_exp_mont_consttime(mQ_.Get(), t_.Get(), dQ_->Get(), q_->Get(), ctx, montQ_) == 1,
                "RSA exponentiation mod Q");
        CheckBn(BN_mod_sub(t_.Get(), mP_.Get(), mQ_.Get(), p_->Get(), ctx) == 1, "CRT difference");
        CheckBn(BN_mod_mul(t_.Get(), t_.Get(), qInv_.Get(), p_->Get(), ctx) == 1, "CRT product");
        CheckBn(BN_mul(t_.Get(), t_.Get(), q_->Get(), ctx) == 1, "CRT product");
        // The result is below n: t is at most P - 1 after BN_mod_mul, so Q t + mQ is at most Q(P -
        // 1) + Q - 1 = n - 1.
        CheckBn(BN_add(r, t_.Get(), mQ_.Get()) == 1, "CRT sum");
    }

private:
    BnCtxPtr ctx_;
    const TBigInt* n_;
    const TBigInt* exp_;
    bool public_;
    bool crt_ = false;
    int modbits_ = 0;
    BN_MONT_CTX *montN_ = nullptr, *montP_ = nullptr, *montQ_ = nullptr;
    const TBigInt *p_ = nullptr, *q_ = nullptr, *dP_ = nullptr, *dQ_ = nullptr;
    TBigInt qInv_, mP_, mQ_, t_;
};

}  // namespace

std::string RSAEncrypt(std::string_view plain, const TBigInt& e, const TBigInt& n) {
    TBlockCipher cipher(n, e, true);
    const size_t modbits = static_cast<size_t>(cipher.ModBits());
    // Blocks are one bit narrower than the modulus, so each is below 2^(modbits-1), which is at
    // most n.
    const size_t k = modbits - 1;
    // The bound keeps every bit count below, up to blocks * modbits, within size_t.
    if (plain.size() > (SIZE_MAX / 8) / modbits) throw ERSAError("Plain text too long for RSA");

    // The marker 111 in front of the plain bits: 7 followed by the plain bytes.
    WipedBytes x(plain.size() + 1);
    // 7 is binary 00000111, so the marker 111 sits directly above the plain bits.
    x.bytes[0] = 7;
    std::copy(plain.begin(), plain.end(), x.bytes.begin() + 1);

    // For modbits 16 (k 15) and 2 plain bytes, the 19 bits need 2 blocks, and the cipher buffer
    // holds 32 bits.
    const size_t blocks = (3 + 8 * plain.size() + k - 1) / k;
    std::vector<uint8_t> out((blocks * modbits + 7) / 8, 0);
    WipedBytes blockBytes((k + 7) / 8);
    std::vector<uint8_t> cipherBytes((modbits + 7) / 8);
    TBigInt m = NewZero(), c = NewZero();
    for (size_t i = 0; i < blocks; ++i) {
        // Block 0 is the most significant; fromEnd counts from the low end and scales to bit
        // offsets, by k for input and by modbits for output.
        const size_t fromEnd = blocks - 1 - i;
        ExtractBits(x.data(), x.size(), fromEnd * k, k, blockBytes.data(), blockBytes.size());
        CheckBn(BN_bin2bn(blockBytes.data(), static_cast<int>(blockBytes.size()), m.Get()) != nullptr,
                "RSA block");
        cipher.Apply(m.Get(), c.Get());
        CheckBn(BN_bn2binpad(c.Get(), cipherBytes.data(), static_cast<int>(cipherBytes.size())) >= 0,
                "RSA block");
        DepositBits(out.data(), out.size(), fromEnd * modbits, cipherBytes.data(), cipherBytes.size());
    }
    // m held the last plain block, so it is wiped; the cipher value c needs no wiping.
    BN_clear(m.Get());
    // Leading zero bytes are dropped, so decryption recovers the block count from the cipher's bit
    // length.
    return ShortestBytes(out.data(), out.size());
}

std::string RSADecrypt(std::string_view cipherText, const TBigInt& d, const TBigInt& n, const TBigInt& p,
                       const TBigInt& q, const TBigInt& dP, const TBigInt& dQ) {
    TBlockCipher cipher(n, d, p, q, dP, dQ);
    const size_t modbits = static_cast<size_t>(cipher.ModBits());
    const size_t k = modbits - 1;

    const std::string_view c = StripLeadingZeros(cipherText);
    const auto* cb = reinterpret_cast<const uint8_t*>(c.data());
    // For 30 cipher bits and modbits 16 this gives 2 blocks.
    const size_t cipherBits = BitLength(cb, c.size());
    if (cipherBits == 0) throw ERSAError("RSA cipher is empty");
    const size_t blocks = (cipherBits + modbits - 1) / modbits;

    const size_t plainBits = blocks * k;
    WipedBytes r((plainBits + 7) / 8);
    std::vector<uint8_t> blockBytes((modbits + 7) / 8);
    WipedBytes plainBlock((k + 7) / 8);
    TBigInt block = NewZero(), m = NewZero();
    for (size_t i = 0; i < blocks; ++i) {
        const size_t fromEnd = blocks - 1 - i;
        ExtractBits(cb, c.size(), fromEnd * modbits, modbits, blockBytes.data(), blockBytes.size());
        CheckBn(BN_bin2bn(blockBytes.data(), static_cast<int>(blockBytes.size()), block.Get()) != nullptr,
                "RSA block");
        // Encryption only emits blocks below n, so a larger block cannot come from RSAEncrypt
        // under this key.
        if (BN_cmp(block.Get(), n.Get()) >= 0) throw ERSAError("RSA cipher block out of range for the key");
        cipher.Apply(block.Get(), m.Get());
        // A genuine block deciphers back to at most k bits.
        if (static_cast<size_t>(BN_num_bits(m.Get())) > k)
            throw ERSAError("RSA cipher does not decrypt under this key");
        CheckBn(BN_bn2binpad(m.Get(), plainBlock.data(), static_cast<int>(plainBlock.size())) >= 0,
                "RSA block");
        DepositBits(r.data(), r.size(), fromEnd * k, plainBlock.data(), plainBlock.size());
    }
    BN_clear(m.Get());

    // The first set bit must open the marker 111, inside the first block, and a whole
    // number of bytes must follow it.
    const size_t bits = BitLength(r.data(), r.size());
    // The top set bit is at weight bits - 1, so weights bits - 2 and bits - 3 must also be set for
    // the marker 111. plainBits - bits < k puts the top bit inside the first block. For 2 plain
    // bytes, bits is 19 and 16 bits remain.
    if (bits < 3 || plainBits - bits >= k || !BitAtWeight(r.data(), r.size(), bits - 2) ||
        !BitAtWeight(r.data(), r.size(), bits - 3) || (bits - 3) % 8 != 0)
        throw ERSAError("RSA cipher does not decrypt under this key");
    const size_t length = (bits - 3) / 8;
    // The plain bytes are the last length bytes of r, leading zero bytes included.
    return std::string(reinterpret_cast<const char*>(r.data() + r.size() - length), length);
}

std::string RSASign(std::string_view message, const TBigInt& d, const TBigInt& n, const TBigInt& p,
                    const TBigInt& q, const TBigInt& dP, const TBigInt& dQ) {
    TBlockCipher cipher(n, d, p, q, dP, dQ);
    // The message becomes one number; the private path of Apply reduces it mod n.
    TBigInt m = TBigInt::FromBytes(message);
    TBigInt s = NewZero();
    cipher.Apply(m.Get(), s.Get());
    return s.ToBytes();
}

bool RSAVerify(std::string_view message, std::string_view signature, const TBigInt& e, const TBigInt& n) {
    try {
        TBlockCipher cipher(n, e, true);
        // A single zero byte is the only form with a leading zero that ToBytes produces, so every
        // signature has exactly one accepted encoding.
        if (signature.empty() || (signature.size() > 1 && signature[0] == '\0')) return false;
        const TBigInt s = TBigInt::FromBytes(signature);
        if (s >= n) return false;
        TBigInt v = NewZero();
        cipher.Apply(s.Get(), v.Get());
        TBigInt m = TBigInt::FromBytes(message);
        BnCtxPtr ctx = NewBnCtx();
        CheckBn(BN_nnmod(m.Get(), m.Get(), n.Get(), ctx.get()) == 1, "reduction");
        return v == m;
    } catch (...) {
        return false;
    }
}
