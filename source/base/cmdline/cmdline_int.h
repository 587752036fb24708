// cmdline_int.h - what the command-line walk (cmdline.cpp) and the printed
// output of the parser (cmdline_output.cpp) share: reading a row of the
// tool's table, and printing the usage screen, the version and errors.
#pragma once

#include <cstddef>

#include "base/cmdline/cmdline.h"

namespace kiv::cmdline {

// Rows of the table before its end row (0 for a NULL table).
int32_t rowCount(const KIV_CMDLINE_OPT_A *opts);

// The type character of a row's argument; '\0' for a row without one.
inline char argType(const KIV_CMDLINE_OPT_A &row) { return row.arg != nullptr ? row.arg[0] : '\0'; }

inline bool isPositional(const KIV_CMDLINE_OPT_A &row) {
    const char t = argType(row);
    return t == '#' || t == '?' || t == '*';
}

// The display name of an argument: the text from its third character on.
inline const char *displayName(const char *arg) {
    if (arg == nullptr || arg[0] == '\0' || arg[1] == '\0') return "";
    return arg + 2;
}

// A long name that counts as one (NULL and "" do not).
inline bool hasLongName(const KIV_CMDLINE_OPT_A &row) { return row.optLong != nullptr && row.optLong[0] != '\0'; }

// Cuts text into lines of fewer than `firstWidth` characters (the first line)
// and `nextWidth` (the others) at the last blank before that width; a word
// longer than the width stays whole. The blanks at a cut are dropped. Calls
// emit(start, length, isFirst) for each line; empty text is one empty line.
template <class Emit>
void wrapText(const char *text, size_t firstWidth, size_t nextWidth, Emit &&emit) {
    const char *p = text;
    bool first = true;
    for (;;) {
        const size_t width = first ? firstWidth : nextWidth;
        size_t len = 0;
        while (p[len] != '\0') ++len;
        if (len < width) {
            emit(p, len, first);
            return;
        }
        size_t cut = width - 1;
        while (cut > 0 && p[cut] != ' ') --cut;
        if (cut == 0) { // no blank inside the width: the word goes whole
            cut = width;
            while (p[cut] != '\0' && p[cut] != ' ') ++cut;
        }
        emit(p, cut, first);
        p += cut;
        while (*p == ' ') ++p;
        if (*p == '\0') return;
        first = false;
    }
}

// Prints the usage screen (starting platform support for it) and returns
// sCMD_USAGE.
KIV_RETCODE printUsage(const KIV_CMDLINE_A *state);
// Prints the banner and the version lines and returns sCMD_VERSION.
KIV_RETCODE printVersion(const KIV_CMDLINE_A *state);
// Prints the banner and the error: `format` holds one "%s", which receives
// `text` with a leading '*', ':', '=' or '|' shown as '-'. Returns
// eBASE_COMMAND.
KIV_RETCODE printError(const KIV_CMDLINE_A *state, const char *format, const char *text);

} // namespace kiv::cmdline
