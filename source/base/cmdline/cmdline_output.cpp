// cmdline_output.cpp - what the command-line parser prints: the usage screen
// generated from the tool's table, the version lines, and error messages.
//
// The usage screen and the version go through the log of platform support
// (standard output and the log file); errors go to the error log, prefixed
// "error: " (after the tool's name when it gave one) and wrapped so that
// continuation lines line up under the text.
// The usage screen is assembled on the calling thread's tag and printed in
// one piece, so that its lines stay together in a shared log.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "base/cmdline/cmdline_int.h"
#include "psp/psp.h"

namespace {

using namespace kiv::cmdline;

// Width of the option column of the usage screen, and the widths at which
// descriptions wrap (first line, continuation lines).
constexpr int kOptionColumn = 26;
constexpr size_t kDescWidth = 54;
constexpr size_t kDescNextWidth = 52;
// The synopsis keeps its lines within this column.
constexpr int64_t kSynopsisColumn = 78;
// Error messages: their longest text in bytes and their wrapping width.
constexpr size_t kMessageSize = 360;
constexpr size_t kErrorWidth = 72;
// "error: " before a message, and ": " after a program's name before it.
constexpr int kErrorLead = 7;
constexpr size_t kProgramSeparator = 2;

// The name a tool gave its messages (kiv_cmdlineSetProgramName), or NULL.
std::atomic<const char *> gProgramName{nullptr};

// Text assembled on the calling thread's tag; after a failed allocation it
// stays as it was and takes no more.
class Text {
  public:
    Text() = default;
    ~Text() {
        if (text_ != nullptr) PSP_FREE_MEM(text_, PSP_TAG_THREAD);
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;

    void add(const char *format, ...) PSP_PRINTF_LIKE(2, 3) {
        if (failed_) return;
        va_list args;
        va_start(args, format);
        char *grown = psp_appendStrV(__FILE__, __LINE__, PSP_TAG_THREAD, text_, format, args);
        va_end(args);
        if (grown == nullptr)
            failed_ = true;
        else
            text_ = grown;
    }
    const char *get() const { return text_ != nullptr ? text_ : ""; }
    bool failed() const { return failed_; }

  private:
    char *text_ = nullptr;
    bool failed_ = false;
};

// Starts platform support for the length of the usage screen.
class PlatformForUsage {
  public:
    PlatformForUsage() : rc_(psp_init()) {}
    ~PlatformForUsage() {
        if (rc_ == sOKAY) psp_term();
    }
    PlatformForUsage(const PlatformForUsage &) = delete;
    PlatformForUsage &operator=(const PlatformForUsage &) = delete;
    bool started() const { return rc_ == sOKAY; }

  private:
    KIV_RETCODE rc_;
};

// One option of the usage screen: the option text in its column, the
// description wrapped beside it. An option text too wide for the column
// stands alone on a line above its description.
void optionLine(Text &out, const char *option, const char *desc) {
    if (strlen(option) > static_cast<size_t>(kOptionColumn)) {
        out.add("  %s\n", option);
        option = "";
    }
    wrapText(desc, kDescWidth, kDescNextWidth, [&](const char *p, size_t n, bool first) {
        out.add("  %-*s %s%.*s\n", kOptionColumn, first ? option : "", first ? "" : "  ", static_cast<int>(n), p);
    });
}

// The option text of one of the tool's rows.
void rowLine(Text &out, const KIV_CMDLINE_OPT_A &row) {
    Text option;
    if (isPositional(row)) {
        option.add("%s", displayName(row.arg));
    } else {
        const bool longName = hasLongName(row);
        if (row.optShort[0] != '\0')
            option.add("-%c%s", row.optShort[0], longName ? ", " : "");
        else
            option.add("    ");
        if (longName) option.add("--%s", row.optLong);
        if (row.arg != nullptr) option.add("%s%s", longName ? "=" : " ", displayName(row.arg));
    }
    if (option.failed()) return;
    optionLine(out, option.get(), row.desc);
}

// The synopsis after the usage prefix: "[OPTION]..." and the positional rows,
// in pieces that wrap under the prefix.
void synopsis(Text &out, const KIV_CMDLINE_A *s, int64_t prefixWidth) {
    const int64_t room = kSynopsisColumn - prefixWidth;
    int64_t column = 0;
    auto piece = [&](const char *lead, const char *name, const char *tail) {
        auto width = static_cast<int64_t>(strlen(lead) + strlen(name) + strlen(tail));
        if (column > 0 && column + width > room) {
            out.add("\n%*s", static_cast<int>(prefixWidth), "");
            column = 0;
            if (lead[0] == ' ') {
                ++lead;
                --width;
            }
        }
        out.add("%s%s%s", lead, name, tail);
        column += width;
    };
    piece("[OPTION]...", "", "");
    int32_t optional = 0;
    const int32_t rows = rowCount(s->opts);
    for (int32_t r = 0; r < rows; ++r) {
        const KIV_CMDLINE_OPT_A &row = s->opts[r];
        const char *name = displayName(row.arg);
        switch (argType(row)) {
            case '*':
                piece(" [", name, "]...");
                break;
            case '#':
                piece(" ", name, "");
                break;
            case '?':
                piece(" [", name, "");
                ++optional;
                break;
            default:
                break;
        }
    }
    if (optional > 0) {
        Text closing;
        for (int32_t i = 0; i < optional; ++i) closing.add("]");
        if (!closing.failed()) piece("", closing.get(), "");
    }
}

// The program name: argv[0] after its last '/'.
const char *programName(const KIV_CMDLINE_A *s) {
    if (s->argc < 1 || s->argv[0] == nullptr) return "";
    const char *slash = strrchr(s->argv[0], '/');
    return slash != nullptr ? slash + 1 : s->argv[0];
}

} // namespace

namespace kiv::cmdline {

KIV_RETCODE printUsage(const KIV_CMDLINE_A *s) {
    PlatformForUsage platform;
    if (!platform.started()) return sCMD_USAGE;
    Text out;
    if (s->banner != nullptr) out.add("%s", s->banner);
    const char *program = programName(s);
    out.add("Usage:\n\n  %s ", program);
    synopsis(out, s, static_cast<int64_t>(strlen(program)) + 3);
    out.add("\n\n");
    if (s->description != nullptr) out.add("%s\n\n", s->description);
    out.add("Short options can be combined into one string starting with a single '-'.\n"
            "Mandatory arguments to long options are mandatory for short options too.\n"
            "Long option arguments can also be specified in a separate argument.\n\n");
    optionLine(out, "-h, --help", "Display this usage information");
    if (const KIV_CMD_DEFAULTS *d = s->defaults; d != nullptr) {
        optionLine(out, "    --version", "Display the version information");
        optionLine(out, "-q, --quiet", "Quiet mode. No information will be displayed.");
        if (d->no_encryption == 0)
            optionLine(out, "    --key=key",
                       "Specify the encryption key for the database ([algorithm:]passcode). The valid algorithms "
                       "are xor, aes128, aes192 and aes256. The aes algorithms are only available for packages "
                       "that have strong encryption support. If an algorithm is not specified, the default is "
                       "aes128 for strong encryption packages and xor otherwise.");
        if (d->no_docroot == 0)
            optionLine(out, "    --docroot=path", "Document root under which to place the database");
    }
    const int32_t rows = rowCount(s->opts);
    for (int32_t r = 0; r < rows; ++r) {
        const KIV_CMDLINE_OPT_A &row = s->opts[r];
        if (row.desc == nullptr || (row.optLong != nullptr && strcmp(row.optLong, "embed") == 0)) continue;
        rowLine(out, row);
    }
    out.add("\n");
    (void)psp_log("%s", out.get()); // console output; its count is of no use
    return sCMD_USAGE;
}

KIV_RETCODE printVersion(const KIV_CMDLINE_A *s) {
    if (s->banner != nullptr) (void)psp_log("%s", s->banner);
    (void)psp_log("Operating System: %s\n", "Linux");
    (void)psp_log("Architecture    : %s (%d-bit)\n", "x86_64", 64);
    return sCMD_VERSION;
}

KIV_RETCODE printError(const KIV_CMDLINE_A *s, const char *format, const char *text) {
    if (s->banner != nullptr) (void)psp_log("%s", s->banner);
    // The inserted text, cut as the message will be, with a leading
    // '*', ':', '=' or '|' shown as '-'.
    char shown[kMessageSize];
    size_t n = 0;
    while (n < kMessageSize - 1 && text[n] != '\0') ++n;
    memcpy(shown, text, n);
    shown[n] = '\0';
    if (n > 0 && strchr("*:=|", shown[0]) != nullptr) shown[0] = '-';
    char message[kMessageSize];
    (void)psp_snprintf(message, sizeof message, format, shown); // cut to the buffer on purpose
    const char *program = gProgramName.load(std::memory_order_relaxed);
    const int indent = static_cast<int>(program != nullptr ? strlen(program) + kProgramSeparator : 0) + kErrorLead;
    wrapText(message, kErrorWidth, kErrorWidth, [&](const char *p, size_t len, bool first) {
        if (first && program != nullptr)
            (void)psp_log_err("%s: error: %.*s\n", program, static_cast<int>(len), p);
        else if (first)
            (void)psp_log_err("error: %.*s\n", static_cast<int>(len), p);
        else
            (void)psp_log_err("%*s%.*s\n", indent, "", static_cast<int>(len), p);
    });
    return eBASE_COMMAND;
}

} // namespace kiv::cmdline

extern "C" KIV_EXPORT void kiv_cmdlineSetProgramName(const char *name) {
    gProgramName.store(name, std::memory_order_relaxed);
}
