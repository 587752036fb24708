// libFuzzer target for the command-line parser of the tools
// (kiv_cmdlineInitEx and the walk).
//
// A command line is whatever the user typed, so any argv may arrive. Input
// layout: one byte of flags, then the arguments separated by NUL bytes (the
// program name is fixed). Flags: 1 a defaults record, 2 it leaves out the
// key, 4 it leaves out the document root, 8 a banner, 16 the table with a
// repeated positional row instead of the one with a mandatory and an
// optional row. Every row has a letter of its own, so that the walk by
// letters ends only at the end. Properties that must hold for any argv:
//   - the result is sOKAY, sCMD_USAGE, sCMD_VERSION or eBASE_COMMAND;
//   - every text the status and the walk hand out is NULL or points into
//     one of the arguments;
//   - after sOKAY the walk ends within one item per argument byte, every item
//     belongs to a row of the table (its letter and its long name), and it
//     keeps ending once ended; the walk by long names after a second
//     initialisation gives the same items.
// What the parser prints is sent to /dev/null while it runs; sanitizer
// reports keep going to the real standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cmdline/cmdline.h"
#include "psp/psp.h"

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

int g_realStderr = -1;
int g_devNull = -1;

void check(bool ok, const char *what) {
    if (!ok) {
        const int fd = g_realStderr >= 0 ? g_realStderr : STDERR_FILENO;
        const std::string line = std::string("cmdline_fuzz: property violated: ") + what + "\n";
        (void)!write(fd, line.data(), line.size());
        abort();
    }
}

const KIV_CMDLINE_OPT_A kFixedRows[] = {
    {"v", "verbose", nullptr, "Print more"},
    {"n", "count", "i:N", "Number of rows"},
    {"s", "name", "s:NAME", "A name"},
    {"c", "sep", "c:CHAR", "Separator"},
    {"x", nullptr, "s:X", "Short letter only"},
    {"z", "odd", "z:Z", "Refuses every argument"},
    {"v", "loud", nullptr, "Same letter, later row"},
    {"f", "file", "#:FILE", "Input file"},
    {"o", "out", "?:OUT", "Output file"},
    {nullptr, nullptr, nullptr, nullptr},
};

const KIV_CMDLINE_OPT_A kRepeatedRows[] = {
    {"m", "mode", "#:MODE", "What to do"},       {"n", "count", "i:N", "Number of rows"},
    {"q", "queue", nullptr, "The tool's own q"}, {"e", "embed", "s:FILE", "Hidden"},
    {"f", "files", "*:FILE", "Files"},           {nullptr, nullptr, nullptr, nullptr},
};

// Points standard output and error at /dev/null for the length of a call.
class Silence {
  public:
    Silence() {
        fflush(stdout);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        (void)dup2(g_devNull, STDOUT_FILENO);
        (void)dup2(g_devNull, STDERR_FILENO);
    }
    ~Silence() {
        psp_flush();
        psp_flushErr();
        (void)dup2(savedOut_, STDOUT_FILENO);
        (void)dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
    }
    Silence(const Silence &) = delete;
    Silence &operator=(const Silence &) = delete;

  private:
    int savedOut_;
    int savedErr_;
};

struct Args {
    std::vector<std::string> strings;
    std::vector<char *> argv;

    bool inside(const char *p) const {
        if (p == nullptr) return true;
        for (const std::string &s : strings)
            if (p >= s.data() && p <= s.data() + s.size()) return true;
        return false;
    }
};

struct Item {
    const KIV_CMDLINE_OPT_A *row;
    const char *argument;
};

const KIV_CMDLINE_OPT_A *rowOf(const KIV_CMDLINE_OPT_A *table, char letter, const char *name) {
    const KIV_CMDLINE_OPT_A *found = nullptr;
    for (const KIV_CMDLINE_OPT_A *r = table; r->optShort != nullptr; ++r) {
        if (name != nullptr) {
            const char *n = r->optLong != nullptr && r->optLong[0] != '\0' ? r->optLong : r->optShort;
            if (strcmp(n, name) == 0) found = r;
        } else if (r->optShort[0] == letter) {
            found = r;
        }
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_realStderr = dup(STDERR_FILENO);
    g_devNull = open("/dev/null", O_WRONLY);
    check(g_realStderr >= 0 && g_devNull >= 0, "descriptors");
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(g_realStderr)));
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_devNull < 0) (void)LLVMFuzzerInitialize(nullptr, nullptr);
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    Args args;
    args.strings.emplace_back("fuzz");
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.strings.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 1) args.strings.push_back(current);
    for (std::string &s : args.strings) args.argv.push_back(s.data());
    args.argv.push_back(nullptr);
    const auto argc = static_cast<int32_t>(args.strings.size());

    const KIV_CMD_DEFAULTS defaults = {static_cast<uint8_t>((flags & 2) != 0), static_cast<uint8_t>((flags & 4) != 0)};
    const KIV_CMD_DEFAULTS *defs = (flags & 1) != 0 ? &defaults : nullptr;
    const char *banner = (flags & 8) != 0 ? "fuzz 1.0\n" : nullptr;
    const KIV_CMDLINE_OPT_A *table = (flags & 16) != 0 ? kRepeatedRows : kFixedRows;

    KIV_CMDLINE_A cl;
    KIV_CMDLINE_STATUS_A st;
    std::vector<Item> items;
    KIV_RETCODE rc;
    bool ended = true;
    {
        Silence quiet;
        rc = kiv_cmdlineInitEx(&cl, banner, argc, args.argv.data(), "Fuzzed.", table, defs, &st);
        if (rc == sOKAY) {
            const char *arg = nullptr;
            char c;
            while ((c = kiv_cmdlineNextShortOption(&cl, &arg)) != '\0') {
                check(items.size() <= size, "walk ends");
                items.push_back({rowOf(table, c, nullptr), arg});
            }
            ended = arg == nullptr && kiv_cmdlineNextShortOption(&cl, &arg) == '\0' && arg == nullptr;
        }
    }
    check(rc == sOKAY || rc == sCMD_USAGE || rc == sCMD_VERSION || rc == eBASE_COMMAND, "result code");
    check(args.inside(st.enc_key) && args.inside(st.docroot), "status texts point into argv");
    if (rc != sOKAY) return 0;
    check(ended, "walk keeps ending");
    for (const Item &it : items) {
        check(it.row != nullptr, "item letter belongs to a row");
        check(args.inside(it.argument), "argument points into argv");
    }

    // The same line walked by long names: a letter shared by two rows goes to
    // the last of them, so only the arguments and the count must agree.
    std::vector<const char *> again;
    {
        Silence quiet;
        check(kiv_cmdlineInitEx(&cl, banner, argc, args.argv.data(), "Fuzzed.", table, defs, &st) == sOKAY,
              "second initialisation");
        const char *arg = nullptr;
        while (const char *name = kiv_cmdlineNextLongOption(&cl, &arg)) {
            check(rowOf(table, '\0', name) != nullptr, "item name belongs to a row");
            again.push_back(arg);
            if (again.size() > items.size()) break;
        }
    }
    check(again.size() == items.size(), "same number of items");
    for (size_t i = 0; i < again.size(); ++i) check(again[i] == items[i].argument, "same arguments");
    return 0;
}
