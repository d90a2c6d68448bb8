#pragma once
// Prime search and RSA key generation.
#include "crypto/BigInt.h"

// x := the first probable prime above x made odd (an even x becomes x + 1 first; the
// odd start itself is never tested, so the result is at least that start + 2).
void PrimeSearch(TBigInt& x);

// The values of one RSA key, bound by name.
struct TRSAKeyValues {
    TBigInt Modulus;          // n = P x Q
    TBigInt PublicExponent;   // e
    TBigInt PrivateExponent;  // d = e^-1 mod (P - 1)(Q - 1)
    TBigInt P, Q;
    TBigInt dP, dQ;  // e^-1 mod (P - 1), e^-1 mod (Q - 1)
};

// Decimal digits of each prime candidate for a modulus of about bits bits.
int RSAPrimeDigits(int bits);

// A new key whose modulus has about bits bits: P and Q search upward from random
// numbers of RSAPrimeDigits(bits) decimal digits drawn from the operating system's
// cryptographic source, and are never equal; e starts at 65537.
TRSAKeyValues GenerateRSAKey(int bits);
