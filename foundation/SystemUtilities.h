#pragma once
// System functions: byte comparison, the program's version numbers, the
// platform family and GUID creation.
#include <cstdint>
#include <string>

#include "platform/Guid.h"

// Compares Count bytes as unsigned values: 0 when equal, 1 when the first
// differing byte of A is greater, -1 when it is smaller. Count <= 0 gives 0.
int32_t CompareBytes(const void* A, const void* B, int32_t Count);

// The version numbers of the program file. Only the program itself carries
// version information here (compiled in), so FileName names the program
// whatever it holds.
void GetFileVersion(const std::string& FileName, uint16_t& Major, uint16_t& Minor, uint16_t& Release,
                    uint16_t& Build, bool& Debug, bool& PreRelease);

// The platform family tests of the original system: this is a current system
// of the "NT" family, never of the "9x" family.
bool IsWinNT();
bool IsWin9x();

// A new random GUID; raises EGUIDError "Unable to create GUID" when the
// system's random source fails.
void CreateGUID(TGUID& GUID);
