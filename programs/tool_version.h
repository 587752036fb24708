// tool_version.h - the version banner the engine's tools print for
// --version, before the lines the command-line parser adds: the tool's
// name and the version and build of the library it runs on. Shared by the
// programs in this folder (header only: each tool links its own libraries).
#pragma once

#include <cstdint>
#include <cstring>

#include "psp/psp.h"
#include "psp/psp_format.h"

namespace kiv::tool {

struct VersionLine {
    char text[96];
};

// "NAME (kiv MAJOR.MINOR Build BUILD)\n".
inline VersionLine versionLine(const char *name) {
    uint16_t major = 0, minor = 0, build = 0;
    psp_version(&major, &minor, &build);
    VersionLine v{};
    (void)psp_snprintf(v.text, sizeof v.text, "%s (kiv %u.%u Build %u)\n", name, static_cast<unsigned>(major),
                       static_cast<unsigned>(minor), static_cast<unsigned>(build)); // a short name and three numbers
    return v;
}

// The banner goes to standard output before everything the parser prints,
// so it is given only when the version is asked for.
inline bool asksVersion(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) return true;
    return false;
}

} // namespace kiv::tool
