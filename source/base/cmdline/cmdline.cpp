// cmdline.cpp - the command-line walk of the engine's tools (cmdline.h):
// initialisation, which validates the whole command line once, and the walk
// that hands the tool one option or positional argument at a time.
//
// One step of the walk takes the next item: a further letter of a combined
// short-option argument ("-qv"), a long option ("--name", "--name=value" or
// "--name value"), a short option ("-n value"), or a positional argument.
// The options every tool shares are recognised first and consumed; the
// tool's own rows are matched after them, the last matching row counting.
// Positional rows are matched only by position. Every refusal prints one
// message (cmdline_output.cpp) and ends the step with eBASE_COMMAND.
#include <cstring>

#include "base/cmdline/cmdline_int.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/util/utils.h"

namespace kiv::cmdline {

int32_t rowCount(const KIV_CMDLINE_OPT_A *opts) {
    int32_t n = 0;
    if (opts != nullptr)
        while (opts[n].optShort != nullptr) ++n;
    return n;
}

} // namespace kiv::cmdline

namespace {

using namespace kiv::cmdline;

// Room for an option as written in a message; longer text is cut, as the
// message itself is.
constexpr size_t kShownSize = 360;

// The item a step found: the row and its argument or positional text.
struct Item {
    int32_t row = -1;
    const char *argument = nullptr;
};

// What a step of the shared or the tool's options came to.
enum class Step {
    item,     // an item for the tool
    consumed, // a shared option, taken; the walk goes on
    stop      // `rc` ends the step (usage, version or an error)
};

struct Outcome {
    Step step;
    KIV_RETCODE rc;
};

constexpr Outcome kItem{Step::item, sOKAY};
constexpr Outcome kConsumed{Step::consumed, sOKAY};
Outcome stopWith(KIV_RETCODE rc) { return {Step::stop, rc}; }

// An integer argument: an optional '-' and at least one digit, with a value
// that fits in 64 signed bits (so that the tool's conversion cannot fail).
bool isInteger(const char *value) {
    const char *p = value;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p == '\0') return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    return true;
}

// Whether a row of type `type` takes `value` as its argument.
bool argumentFits(char type, const char *value) {
    switch (type) {
        case 'i':
            return isInteger(value);
        case 's':
            return true;
        case 'c':
            return value[0] != '\0' && value[1] == '\0';
        default:
            return false;
    }
}

// "-x" or "--name" (name of `len` bytes), as an option is shown in messages.
const char *optionAsWritten(char (&buf)[kShownSize], const char *dashes, const char *name, size_t len) {
    const size_t d = strlen(dashes);
    KIV_ASSERT(d < kShownSize);
    const size_t n = len < kShownSize - 1 - d ? len : kShownSize - 1 - d;
    memcpy(buf, dashes, d);
    memcpy(buf + d, name, n);
    buf[d + n] = '\0';
    return buf;
}

bool hasNext(const KIV_CMDLINE_A *s) { return s->ii_next < s->argc; }

// The argument of a row that takes one: `inlineValue` (after "=") when given,
// else the next command-line argument.
Outcome takeArgument(KIV_CMDLINE_A *s, int32_t row, const char *inlineValue, const char *shown, Item *item) {
    const char *value = inlineValue;
    if (value == nullptr) {
        if (!hasNext(s)) return stopWith(printError(s, "option flag '%s' takes an argument", shown));
        value = s->argv[s->ii_next++];
    }
    KIV_ASSERT(row >= 0 && row < rowCount(s->opts) && s->opts[row].arg != nullptr);
    if (!argumentFits(argType(s->opts[row]), value))
        return stopWith(printError(s, "argument for option '%s' is of wrong type", shown));
    item->row = row;
    item->argument = value;
    return kItem;
}

// The quiet option: the status says so and the banner goes.
Outcome setQuiet(KIV_CMDLINE_A *s, KIV_CMDLINE_STATUS_A *status) {
    if (status != nullptr) status->quiet = KIV_TRUE;
    s->banner = nullptr;
    return kConsumed;
}

// One short option letter: the shared ones first, then the tool's rows.
Outcome shortOption(KIV_CMDLINE_A *s, KIV_CMDLINE_STATUS_A *status, char letter, Item *item) {
    if (letter == 'h') return stopWith(printUsage(s));
    if (letter == 'q' && s->defaults != nullptr) return setQuiet(s, status);
    const int32_t rows = rowCount(s->opts);
    int32_t found = -1;
    for (int32_t r = 0; r < rows; ++r)
        if (!isPositional(s->opts[r]) && s->opts[r].optShort[0] == letter) found = r;
    const char letterText[2] = {letter, '\0'};
    if (found < 0) return stopWith(printError(s, "Unknown option '-%s' ('--help' for more information)", letterText));
    if (s->opts[found].arg == nullptr) {
        item->row = found;
        item->argument = nullptr;
        return kItem;
    }
    char shown[kShownSize];
    return takeArgument(s, found, nullptr, optionAsWritten(shown, "-", letterText, 1), item);
}

// A shared option that takes a text: "--name" with the next argument or
// "--name=" with the rest. Consumed into *out when it matches.
bool sharedWithText(KIV_CMDLINE_A *s, const char *arg, const char *option, const char **out, Outcome *outcome) {
    const size_t n = strlen(option);
    if (strncmp(arg, option, n) != 0) return false;
    const char *value;
    if (arg[n] == '=') {
        value = arg + n + 1;
    } else if (arg[n] == '\0') {
        if (!hasNext(s)) {
            *outcome = stopWith(printError(s, "option flag '%s' takes an argument", option));
            return true;
        }
        value = s->argv[s->ii_next++];
    } else {
        return false;
    }
    if (out != nullptr) *out = value;
    *outcome = kConsumed;
    return true;
}

// An argument starting with "--".
Outcome longOption(KIV_CMDLINE_A *s, KIV_CMDLINE_STATUS_A *status, const char *arg, Item *item) {
    if (strcmp(arg, "--help") == 0) return stopWith(printUsage(s));
    if (const KIV_CMD_DEFAULTS *d = s->defaults; d != nullptr) {
        if (strcmp(arg, "--version") == 0) return stopWith(printVersion(s));
        if (strcmp(arg, "--quiet") == 0) return setQuiet(s, status);
        Outcome outcome = kConsumed;
        if (d->no_encryption == 0 && sharedWithText(s, arg, "--key", status ? &status->enc_key : nullptr, &outcome))
            return outcome;
        if (d->no_docroot == 0 && sharedWithText(s, arg, "--docroot", status ? &status->docroot : nullptr, &outcome))
            return outcome;
    }
    const char *name = arg + 2;
    const char *eq = strchr(name, '=');
    const size_t len = eq != nullptr ? static_cast<size_t>(eq - name) : strlen(name);
    const int32_t rows = rowCount(s->opts);
    int32_t found = -1;
    for (int32_t r = 0; r < rows; ++r) {
        const KIV_CMDLINE_OPT_A &row = s->opts[r];
        if (!isPositional(row) && hasLongName(row) && strlen(row.optLong) == len && memcmp(row.optLong, name, len) == 0)
            found = r;
    }
    if (found < 0) return stopWith(printError(s, "Unknown option '--%s' ('--help' for more information)", name));
    char shown[kShownSize];
    optionAsWritten(shown, "--", name, len);
    if (s->opts[found].arg != nullptr) return takeArgument(s, found, eq != nullptr ? eq + 1 : nullptr, shown, item);
    if (eq != nullptr) return stopWith(printError(s, "option flag '%s' does not take any arguments", shown));
    item->row = found;
    item->argument = nullptr;
    return kItem;
}

// An argument not starting with '-': the next positional row from
// argument_ind_next on takes it; a '*' row keeps taking them.
KIV_RETCODE positional(KIV_CMDLINE_A *s, const char *arg, Item *item) {
    const int32_t rows = rowCount(s->opts);
    KIV_ASSERT(s->argument_ind_next >= 0);
    for (int32_t r = s->argument_ind_next; r < rows; ++r) {
        if (!isPositional(s->opts[r])) continue;
        s->argument_ind_next = argType(s->opts[r]) == '*' ? r : r + 1;
        KIV_ASSERT(s->argument_ind_next <= rows);
        item->row = r;
        item->argument = arg;
        return sOKAY;
    }
    return printError(s, "Stray argument '%s' ('--help' for more information)", arg);
}

// One step of the walk: sOKAY with an item, sNOTFOUND at the end, or the
// code of usage, version or an error.
KIV_RETCODE takeItem(KIV_CMDLINE_A *s, KIV_CMDLINE_STATUS_A *status, Item *item) {
    for (;;) {
        Outcome o;
        // The cursor never passes the arguments: ii is the one being read,
        // ii_next the one after it.
        KIV_ASSERT(s->ii < s->ii_next && (s->ii_next <= s->argc || s->ii_next == 1));
        if (s->kk != 0) {
            const char letter = s->argv[s->ii][s->kk];
            if (letter == '\0') {
                s->kk = 0;
                continue;
            }
            ++s->kk;
            o = shortOption(s, status, letter, item);
        } else {
            if (!hasNext(s)) return sNOTFOUND;
            s->ii = s->ii_next++;
            const char *arg = s->argv[s->ii];
            if (arg[0] != '-') return positional(s, arg, item);
            if (arg[1] == '\0') return printError(s, "Unknown option '%s' ('--help' for more information)", "-");
            if (arg[1] != '-') {
                s->kk = 1; // the letters are taken one by one above
                continue;
            }
            o = longOption(s, status, arg, item);
        }
        if (o.step == Step::item) {
            KIV_ASSERT(item->row >= 0 && item->row < rowCount(s->opts));
            return sOKAY;
        }
        if (o.step == Step::stop) return o.rc;
    }
}

void resetCursor(KIV_CMDLINE_A *s) {
    s->ii = 0;
    s->ii_next = 1;
    s->kk = 0;
    s->argument_ind_next = 0;
}

// The walk as the tool sees it: items only, nothing at the end or on error.
bool nextItem(KIV_CMDLINE_A *s, const char **argument, Item *item) {
    if (argument != nullptr) *argument = nullptr;
    if (s == nullptr || s->argv == nullptr) return false;
    if (takeItem(s, nullptr, item) != sOKAY) return false;
    if (argument != nullptr) *argument = item->argument;
    return true;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_cmdlineInitEx(KIV_CMDLINE_A *state, const char *banner, int32_t argc, char *const *argv,
                                         const char *description, const KIV_CMDLINE_OPT_A *options,
                                         const KIV_CMD_DEFAULTS *defaults, KIV_CMDLINE_STATUS_A *status) {
    if (state == nullptr) return eINVNULLARG;
    kiv_gdb(argv != nullptr && argc > 0 ? argv[0] : nullptr);
    // A NULL entry ends argv, whatever argc says.
    int32_t count = 0;
    if (argv != nullptr)
        while (count < argc && argv[count] != nullptr) ++count;
    static char *const kNoArguments[] = {nullptr};
    state->banner = banner;
    state->argc = count;
    state->argv = argv != nullptr ? argv : kNoArguments;
    state->description = description;
    state->opts = options;
    state->defaults = defaults;
    resetCursor(state);
    if (status != nullptr) *status = KIV_CMDLINE_STATUS_A{KIV_FALSE, nullptr, nullptr};

    Item item;
    KIV_RETCODE rc;
    while ((rc = takeItem(state, status, &item)) == sOKAY) {
    }
    if (rc != sNOTFOUND) return rc;
    const int32_t rows = rowCount(options);
    for (int32_t r = state->argument_ind_next; r < rows; ++r) {
        if (argType(options[r]) == '#')
            return printError(state, "Missing argument '%s' ('--help' for more information)",
                              displayName(options[r].arg));
    }
    resetCursor(state);
    if (state->banner != nullptr) (void)psp_log("%s", state->banner); // console output; its count is of no use
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_cmdlineInit(KIV_CMDLINE_A *state, int32_t argc, char *const *argv, const char *description,
                                       const KIV_CMDLINE_OPT_A *options) {
    return kiv_cmdlineInitEx(state, nullptr, argc, argv, description, options, nullptr, nullptr);
}

KIV_EXPORT char kiv_cmdlineNextShortOption(KIV_CMDLINE_A *state, const char **argument) {
    Item item;
    if (!nextItem(state, argument, &item)) return '\0';
    return state->opts[item.row].optShort[0];
}

KIV_EXPORT const char *kiv_cmdlineNextLongOption(KIV_CMDLINE_A *state, const char **argument) {
    Item item;
    if (!nextItem(state, argument, &item)) return nullptr;
    const KIV_CMDLINE_OPT_A &row = state->opts[item.row];
    return hasLongName(row) ? row.optLong : row.optShort;
}

} // extern "C"
