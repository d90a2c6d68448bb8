#pragma once
// The one door to cryptography: AES-CBC under string keys for strings, buffers
// and files, hash strings, random key strings, GUID strings and the RSA wrappers
// for key objects.
//
// String keys: only the first 32 characters count; 1-16 characters make an
// AES-128 key, 17-24 AES-192 and 25-32 AES-256, zero-filled. The chain starts
// from the encryption of sixteen 0xFF bytes (never stored); a last partial block
// is XORed with the encryption of the current chaining value in both directions,
// so the output is exactly as long as the input. There is no padding and no MAC:
// successful decryption says nothing about authenticity.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/BigInt.h"
#include "crypto/BigPrimes.h"
#include "platform/Exception.h"

class TKeyPart;

TQ_EXCEPTION(ECryptError, Exception);
// The output file of a file operation could not be made.
class ECryptWriteError : public ECryptError, public TWriteFailure {
public:
    ECryptWriteError(const std::string& Message, std::string Cause)
        : ECryptError(Message), TWriteFailure(std::move(Cause)) {}
};

// Encipher/decipher a byte string under a string key; the result has the same length.
std::string EncryptString(const std::string& Data, const std::string& Key);
std::string DecryptString(const std::string& Data, const std::string& Key);

// The AES block. A buffer cut below one block no longer deciphers at its start,
// under any key: its first bytes are then taken as a last partial block.
inline constexpr size_t kCipherBlock = 16;

// In place, Length bytes at Buffer.
void EncryptBuffer(void* Buffer, size_t Length, const std::string& Key);
void DecryptBuffer(void* Buffer, size_t Length, const std::string& Key);

// OutFile = InFile enciphered/deciphered; byte for byte what the buffer operations
// give on the whole file. OutFile is replaced only once it is complete, so InFile
// and OutFile may name the same file. OnProgress, when given, is called after each
// 16 KiB enciphered; what it raises abandons the file, OutFile left as it was.
void EncryptFile(const std::string& InFile, const std::string& OutFile, const std::string& Key,
                 const std::function<void()>& OnProgress = {});
void DecryptFile(const std::string& InFile, const std::string& OutFile, const std::string& Key);

// Hash string: the 20-byte SHA-1 digest of the bytes through B64Encode; always
// 28 characters ending in "=". The passphrase key of the data files is one.
std::string HashString(const std::string& S);
std::string HashBuffer(const void* Buffer, size_t Length);

// The 90 characters of random key strings, index 0 first: no double quote,
// apostrophe, grave accent or braces.
extern const char RandomStringAlphabet[91];

// N characters of the alphabet, each at index ValRange(90) of the one global ISAAC
// generator (seeded from the operating system), drawn under its lock.
std::string RandomString(int N);

// A new GUID in its registry text form without the braces: 36 characters,
// upper-case hexadecimal groups of 8, 4, 4, 4 and 12 joined by hyphens.
std::string NewGUIDString();

// ---- RSA for key objects

// A new key of about Bits bits, its values given back in this order.
void GenerateRSAKey(int Bits, TBigInt& Modulus, TBigInt& PublicExponent, TBigInt& dQ, TBigInt& dP, TBigInt& Q,
                    TBigInt& P, TBigInt& PrivateExponent);

// Encryption with the key part's Exponent and Modulus.
std::string RSAEncryptString(const std::string& Plain, const TKeyPart& KeyPart);
std::vector<uint8_t> RSAEncryptBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart);

// A TPrivateKeyPart deciphers by the Chinese remainder theorem with its P, Q, dP,
// dQ and Modulus; any other key part with its Exponent and Modulus. A cipher
// that this key's public half cannot have made raises.
std::string RSADecryptString(const std::string& Cipher, const TKeyPart& KeyPart);
std::vector<uint8_t> RSADecryptBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart);

// The raw signature with the key part's Exponent and Modulus (never by CRT).
std::string RSASignString(const std::string& Message, const TKeyPart& KeyPart);
std::string RSASignBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart);

// False for a wrong signature and for anything malformed; never raises.
bool RSAVerifyString(const std::string& Message, const std::string& Signature, const TKeyPart& KeyPart);
bool RSAVerifyBuffer(const void* Buffer, size_t Length, const std::string& Signature,
                     const TKeyPart& KeyPart);
