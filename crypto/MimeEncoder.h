#pragma once
// Standard base64 (RFC 2045 alphabet, "=" padding, no line breaks) for texts that
// carry bytes: key parts and the remembered passphrase.
#include <cstdint>
#include <string>
#include <string_view>

// Characters of the encoding of n bytes: (n + 2) div 3 x 4.
int64_t MimeEncodedSize(int64_t n);

std::string MimeEncodeString(std::string_view s);

// Lenient on purpose: every byte outside the alphabet ("=", line breaks, blanks and
// anything else) is skipped, so pasted text with line breaks decodes. Of a last group
// of 3, 2 or 1 characters, 2, 1 or no bytes are kept.
std::string MimeDecodeString(std::string_view s);
