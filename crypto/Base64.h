#pragma once
// The base64 form of hash strings (the passphrase keys of the data files).
#include <string>
#include <string_view>

// Base64 with one irregularity that stored passphrase hashes depend on: the 3-byte
// group buffer is reused, so a short last group keeps the previous group's bytes in
// its missing positions, and those bits reach the last character before the "="
// substitution (for "abcde": "YWJjZGV=", not "YWJjZGU="). The buffer starts as zeros.
// Its output therefore does not always decode back to the input; it is never decoded.
std::string B64Encode(std::string_view s);
