/*
 * Builds the version numbers and named version texts from compile-time constants and the build
 * mode.
 */
#include "platform/ProgramVersion.h"

#include <utility>

#include "Version.h"
#include "platform/AsciiCase.h"

namespace plat {

ProgramVersion GetProgramVersion() {
#ifdef NDEBUG
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    // PreRelease depends only on the major number: 0.9.x is pre-release and 1.0.x is not.
    return ProgramVersion{TQ_VERSION_MAJOR,     TQ_VERSION_MINOR, TQ_VERSION_PATCH, TQ_VERSION_BUILD, debug,
                          TQ_VERSION_MAJOR == 0};
}

std::string GetProgramVersionText(std::string_view Name) {
    const ProgramVersion v = GetProgramVersion();
    const std::string version = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                                std::to_string(v.Release) + "." + std::to_string(v.Build);
    const std::pair<std::string_view, std::string> texts[] = {
        {"CompanyName", "The Tavo Quietbird developers"},
        {"FileDescription", "Tavo Quietbird"},
        {"FileVersion", version},
        {"InternalName", "quietbird"},
        {"LegalCopyright", "Copyright (C) The Tavo Quietbird developers"},
        {"OriginalFilename", "quietbird"},
        {"ProductName", "Tavo Quietbird"},
        {"ProductVersion", version},
    };
    // The names are compared with SameTextAscii, so "fileversion" also finds the file version.
    for (const auto& [name, text] : texts)
        if (SameTextAscii(name, Name)) return text;
    return {};
}

}  // namespace plat
