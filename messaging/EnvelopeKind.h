#pragma once
// The kind word both envelope families start with, little-endian on the wire: a
// secure command's envelope and a dispatch's envelope.
#include <cstdint>

enum class TEnvelopeKind : uint16_t { ekClear = 0, ekPublicKey = 1, ekSymmetric = 2 };
