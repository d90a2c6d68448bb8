#pragma once
// GUID creation and the GUID text forms.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "platform/GuidType.h"

TQ_EXCEPTION(EGUIDError, Exception);

namespace plat {

// A source of random bytes; it raises when it cannot deliver.
using RandomSource = std::function<void(void* buffer, size_t count)>;

// A random (version 4, RFC 4122 variant) GUID from the operating system's
// cryptographic source. Raises EGUIDError "Unable to create GUID" on failure.
TGUID NewGuid();
// The same from the given source (tests inject a failing one).
TGUID NewGuidFrom(const RandomSource& source);

// {00112233-4455-6677-8899-AABBCCDDEEFF}: 38 characters, upper-case.
std::string GuidToString(const TGUID& guid);
// The same without the braces: 36 characters.
std::string GuidToPlainString(const TGUID& guid);
// Accepts either form, hexadecimal digits of any case; raises EConvertError
// for anything else.
TGUID StringToGuid(std::string_view text);

}  // namespace plat
