#pragma once
// Host-name functions.
#include <cstdint>
#include <string>
#include <string_view>

// The local host name as the sockets layer reports it.
std::string GetLocalHostName();

// 1 when Host contains a letter a..z or A..Z (a domain name); else 2 when it
// is longer than 15 characters (taken as an IPv6 address); else 0 (a dotted
// IPv4 address). Only a classification: callers that pack the address check
// that it parses as that kind.
int32_t GetHostAddressType(std::string_view Host);
