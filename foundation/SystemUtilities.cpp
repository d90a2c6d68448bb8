/*
 * Implements the system helpers through the platform layer: memcmp with its sign reduced to -1, 0
 * or 1, version numbers compiled into the program, fixed platform-family answers and GUIDs from
 * plat::NewGuid.
 */
#include "foundation/SystemUtilities.h"

#include <cstring>

#include "platform/ProgramVersion.h"

int32_t CompareBytes(const void* A, const void* B, int32_t Count) {
    if (Count <= 0) return 0;
    const int r = std::memcmp(A, B, static_cast<size_t>(Count));
    return r == 0 ? 0 : (r > 0 ? 1 : -1);
}

void GetFileVersion(const std::string& /*FileName*/, uint16_t& Major, uint16_t& Minor, uint16_t& Release,
                    uint16_t& Build, bool& Debug, bool& PreRelease) {
    const plat::ProgramVersion v = plat::GetProgramVersion();
    Major = v.Major;
    Minor = v.Minor;
    Release = v.Release;
    Build = v.Build;
    Debug = v.Debug;
    PreRelease = v.PreRelease;
}

bool IsWinNT() {
    return true;
}

bool IsWin9x() {
    return false;
}

void CreateGUID(TGUID& GUID) {
    GUID = plat::NewGuid();
}
