#pragma once
// RSA over big integers with the system's own blocking: byte strings of any length,
// raw signatures without hashing or padding.
//
// Byte strings stand for unsigned big-endian numbers; numbers come out as their
// shortest big-endian bytes (zero as one zero byte).
//
// Encryption puts the marker bits 111 in front of the plain bits, pads the front with
// zero bits to a multiple of k = modbits - 1 and enciphers every k-bit block into a
// modbits-bit block; the cipher is the concatenation without leading zero bytes.
// Decryption reverses it; the marker tells where the plain bits begin, which also
// restores leading zero bytes.
//
// An empty private exponent d selects decryption (and signing) by the Chinese
// remainder theorem with P, Q, dP and dQ; otherwise those are ignored.
#include <string>
#include <string_view>

#include "crypto/BigInt.h"

TQ_EXCEPTION(ERSAError, Exception);

// Key sizes accepted: small enough moduli are useless, huge ones cost minutes per
// operation and arrive only from hostile peers.
constexpr int RSAMinModulusBits = 16;
constexpr int RSAMaxModulusBits = 16384;

std::string RSAEncrypt(std::string_view plain, const TBigInt& e, const TBigInt& n);

// Raises ERSAError when the cipher is not one that RSAEncrypt makes under this key's
// public half: a block not below n, a deciphered block too long, no marker.
std::string RSADecrypt(std::string_view cipher, const TBigInt& d, const TBigInt& n, const TBigInt& p,
                       const TBigInt& q, const TBigInt& dP, const TBigInt& dQ);

// M^d mod n of the message as one number (not reduced first).
std::string RSASign(std::string_view message, const TBigInt& d, const TBigInt& n, const TBigInt& p,
                    const TBigInt& q, const TBigInt& dP, const TBigInt& dQ);

// True exactly when S^e mod n equals M mod n; false for anything malformed (a bad key,
// an empty signature, one with leading zero bytes or not below n). Never raises.
bool RSAVerify(std::string_view message, std::string_view signature, const TBigInt& e, const TBigInt& n);
