#pragma once
// The program's version numbers, compiled in from the build in place of a
// version resource.
#include <cstdint>

namespace plat {

struct ProgramVersion {
    uint16_t Major;
    uint16_t Minor;
    uint16_t Release;
    uint16_t Build;
    bool Debug;       // a build that keeps its assertions (no NDEBUG)
    bool PreRelease;  // a 0.x version
};

ProgramVersion GetProgramVersion();

}  // namespace plat
