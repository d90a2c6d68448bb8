#pragma once
// The program's version numbers, compiled in from the build in place of a
// version resource.
#include <cstdint>
#include <string>
#include <string_view>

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

// A named text of the version information: "CompanyName", "FileDescription",
// "FileVersion", "InternalName", "LegalCopyright", "OriginalFilename",
// "ProductName" or "ProductVersion" (letter case aside); empty for any other name.
std::string GetProgramVersionText(std::string_view Name);

}  // namespace plat
