#include "platform/ProgramVersion.h"

#include "Version.h"

namespace plat {

ProgramVersion GetProgramVersion() {
#ifdef NDEBUG
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    return ProgramVersion{TQ_VERSION_MAJOR,     TQ_VERSION_MINOR, TQ_VERSION_PATCH, TQ_VERSION_BUILD, debug,
                          TQ_VERSION_MAJOR == 0};
}

}  // namespace plat
