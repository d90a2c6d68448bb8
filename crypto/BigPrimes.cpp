/*
 * Makes RSA keys from probable primes, each found by counting upward in steps of two from a random
 * decimal start. GenerateRSAKey then derives the modulus, the public exponent and the private
 * exponents from the two primes, doing all arithmetic on one OpenSSL scratch context.
 */
#include "crypto/BigPrimes.h"

#include <cmath>

#include "crypto/BigRSA.h"
#include "foundation/MathUtilities.h"
#include "platform/Wipe.h"

namespace {

TBigInt RandomPrime(int digits) {
    std::string text = RandomDigits(digits);
    TBigInt x = TBigInt::FromDecimal(text);
    // The digit text would reveal where the prime search began, so it is wiped as soon as it has
    // been parsed.
    plat::Wipe(text.data(), text.size());
    PrimeSearch(x);
    return x;
}

}  // namespace

void PrimeSearch(TBigInt& x) {
    BIGNUM* v = x.Get();
    BnCtxPtr ctx = NewBnCtx();
    // From an odd start every step of 2 stays odd, so only odd candidates are ever tested.
    if (!BN_is_odd(v)) CheckBn(BN_add_word(v, 1) == 1, "prime search");
    for (;;) {
        CheckBn(BN_add_word(v, 2) == 1, "prime search");
        // OpenSSL's test: trial division, then at least 64 Miller-Rabin rounds.
        const int prime = BN_check_prime(v, ctx.get(), nullptr);
        // BN_check_prime gives 1 for a probable prime, 0 for a composite and -1 on error.
        CheckBn(prime >= 0, "primality test");
        if (prime == 1) return;
    }
}

int RSAPrimeDigits(int bits) {
    // Round half to even, like the runtime's Round; 256 -> 39, 2048 -> 308.
    return static_cast<int>(std::nearbyint(bits / (2.0 * std::log2(10.0))));
}

TRSAKeyValues GenerateRSAKey(int bits) {
    if (bits < 64 || bits > RSAMaxModulusBits)
        throw ERSAError("RSA key size of " + std::to_string(bits) + " bits is not supported");
    // For 2048 bits each prime starts from 308 digits, about 1023 bits, so the product has about
    // 2046 bits.
    const int digits = RSAPrimeDigits(bits);
    BnCtxPtr ctx = NewBnCtx();
    BN_CTX* c = ctx.get();

    TRSAKeyValues k;
    k.P = RandomPrime(digits);
    do {
        k.Q = RandomPrime(digits);
    } while (k.Q == k.P);

    k.Modulus = TBigInt::FromWord(0);
    CheckBn(BN_mul(k.Modulus.Get(), k.P.Get(), k.Q.Get(), c) == 1, "P x Q");
    // p1 and q1 are copies, so subtracting 1 from them leaves P and Q intact.
    TBigInt p1 = k.P, q1 = k.Q, phi = TBigInt::FromWord(0), g = TBigInt::FromWord(0);
    CheckBn(BN_sub_word(p1.Get(), 1) == 1 && BN_sub_word(q1.Get(), 1) == 1, "P - 1, Q - 1");
    CheckBn(BN_mul(phi.Get(), p1.Get(), q1.Get(), c) == 1, "phi");

    k.PublicExponent = TBigInt::FromWord(65537);
    // e stays odd while stepping by 2 from 65537 and ends at the first such value coprime to phi,
    // which guarantees the inverses below exist.
    for (;;) {
        CheckBn(BN_gcd(g.Get(), phi.Get(), k.PublicExponent.Get(), c) == 1, "gcd");
        if (BN_is_one(g.Get())) break;
        CheckBn(BN_add_word(k.PublicExponent.Get(), 2) == 1, "e + 2");
    }
    const auto inverse = [&](TBigInt& out, const TBigInt& modulus) {
        // out is reset to zero first so that Get() does not raise on the still-empty members of k.
        out = TBigInt::FromWord(0);
        if (BN_mod_inverse(out.Get(), k.PublicExponent.Get(), modulus.Get(), c) == nullptr)
            CheckBn(false, "modular inverse");
    };
    inverse(k.PrivateExponent, phi);
    inverse(k.dP, p1);
    inverse(k.dQ, q1);
    return k;
}
