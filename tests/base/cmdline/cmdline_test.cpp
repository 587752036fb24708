// cmdline_test.cpp - the command-line walk: argv vectors against the parsed
// items, the shared options' status, or the exact error message and code.
//
// Each case runs kiv_cmdlineInitEx the way a tool does and, when it succeeds,
// walks the items with kiv_cmdlineNextLongOption. An item is shown as the
// row's long name (its short text when it has none), followed by "=" and the
// argument when it has one: "count=5|file=in".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cmdline/cmdline.h"
#include "cmdline_fixture.h"

namespace {
namespace cmdline_test {

using cmdlinetest::Argv;
using cmdlinetest::capture;
using cmdlinetest::Printed;

const KIV_CMDLINE_OPT_A kTable[] = {
    {"v", "verbose", nullptr, "Print more"},
    {"n", "count", "i:N", "Number of rows"},
    {"s", "name", "s:NAME", "A name"},
    {"c", "sep", "c:CHAR", "Separator"},
    {"x", nullptr, "s:X", "Short letter only"},
    {"", "long-only", nullptr, "Long name only"},
    {"z", "odd", "z:Z", "Of a type that refuses every argument"},
    {"f", "file", "#:FILE", "Input file"},
    {"o", "out", "?:OUT", "Output file"},
    {nullptr, nullptr, nullptr, nullptr},
};

struct Parsed {
    KIV_RETCODE rc = sOKAY;
    std::string items;  // the walk, when the initialisation succeeded
    std::string status; // "quiet", "key=..." and "docroot=..." as set
    Printed printed;
};

std::string showStatus(const KIV_CMDLINE_STATUS_A &st) {
    std::string s;
    auto add = [&](const std::string &part) { s += (s.empty() ? "" : " ") + part; };
    if (st.quiet) add("quiet");
    if (st.enc_key != nullptr) add(std::string("key=") + st.enc_key);
    if (st.docroot != nullptr) add(std::string("docroot=") + st.docroot);
    return s;
}

std::string walkLong(KIV_CMDLINE_A &cl) {
    std::string items;
    const char *arg = nullptr;
    while (const char *name = kiv_cmdlineNextLongOption(&cl, &arg)) {
        items += (items.empty() ? "" : "|") + std::string(name);
        if (arg != nullptr) items += "=" + std::string(arg);
    }
    EXPECT_EQ(nullptr, arg);
    return items;
}

Parsed parse(const KIV_CMDLINE_OPT_A *table, const std::vector<std::string> &args, const KIV_CMD_DEFAULTS *defaults,
             const char *banner = nullptr) {
    Argv a(args);
    Parsed p;
    KIV_CMDLINE_A cl;
    KIV_CMDLINE_STATUS_A st;
    p.printed = capture([&] {
        p.rc = kiv_cmdlineInitEx(&cl, banner, a.argc(), a.argv(), "A test tool.", table, defaults, &st);
        if (p.rc == sOKAY) p.items = walkLong(cl);
    });
    p.status = showStatus(st);
    return p;
}

std::string err(const std::string &message) { return "error: " + message + "\n"; }
std::string more(const std::string &message) { return message + " ('--help' for more information)"; }

struct Case {
    std::vector<std::string> args;
    KIV_RETCODE rc;
    std::string items;  // for sOKAY
    std::string status; // for sOKAY
    std::string error;  // what standard error receives
};

const KIV_CMD_DEFAULTS kAllDefaults = {0, 0};

const Case kCases[] = {
    // positional rows: one mandatory, one optional
    {{"in"}, sOKAY, "file=in", "", ""},
    {{"in", "out"}, sOKAY, "file=in|out=out", "", ""},
    {{}, eBASE_COMMAND, "", "", err(more("Missing argument 'FILE'"))},
    {{"in", "out", "extra"}, eBASE_COMMAND, "", "", err(more("Stray argument 'extra'"))},
    {{""}, sOKAY, "file=", "", ""},
    {{"*in"}, sOKAY, "file=*in", "", ""},
    // short options, alone and combined; an option's argument is the next argument
    {{"-v", "in"}, sOKAY, "verbose|file=in", "", ""},
    {{"-vn", "5", "in"}, sOKAY, "verbose|count=5|file=in", "", ""},
    {{"-nv", "5", "in"}, sOKAY, "count=5|verbose|file=in", "", ""},
    {{"-nn", "1", "2", "in"}, sOKAY, "count=1|count=2|file=in", "", ""},
    {{"-x", "-", "in"}, sOKAY, "x=-|file=in", "", ""},
    {{"-qv", "in"}, sOKAY, "verbose|file=in", "quiet", ""},
    {{"-vy", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '-y'"))},
    {{"in", "-n"}, eBASE_COMMAND, "", "", err("option flag '-n' takes an argument")},
    {{"in", "-vn"}, eBASE_COMMAND, "", "", err("option flag '-n' takes an argument")},
    {{"-n5", "7", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '-5'"))}, // no attached arguments
    {{"-n", "five", "in"}, eBASE_COMMAND, "", "", err("argument for option '-n' is of wrong type")},
    {{"-"}, eBASE_COMMAND, "", "", err(more("Unknown option '-'"))},
    {{"-f", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '-f'"))},
    // long options with "=" or a separate argument
    {{"--verbose", "in"}, sOKAY, "verbose|file=in", "", ""},
    {{"--count=12", "in"}, sOKAY, "count=12|file=in", "", ""},
    {{"--count", "-12", "in"}, sOKAY, "count=-12|file=in", "", ""},
    {{"--name=", "in"}, sOKAY, "name=|file=in", "", ""},
    {{"--name", "a=b", "in"}, sOKAY, "name=a=b|file=in", "", ""},
    {{"--name=a=b", "in"}, sOKAY, "name=a=b|file=in", "", ""},
    {{"--long-only", "in"}, sOKAY, "long-only|file=in", "", ""},
    {{"--count=abc", "in"}, eBASE_COMMAND, "", "", err("argument for option '--count' is of wrong type")},
    {{"in", "--count"}, eBASE_COMMAND, "", "", err("option flag '--count' takes an argument")},
    {{"--verbose=1", "in"}, eBASE_COMMAND, "", "", err("option flag '--verbose' does not take any arguments")},
    {{"--verbose=", "in"}, eBASE_COMMAND, "", "", err("option flag '--verbose' does not take any arguments")},
    {{"--nope", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--nope'"))},
    {{"--nope=3", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--nope=3'"))},
    {{"--verb", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--verb'"))},
    {{"--file", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--file'"))},
    {{"--"}, eBASE_COMMAND, "", "", err(more("Unknown option '--'"))},
    {{"--=x"}, eBASE_COMMAND, "", "", err(more("Unknown option '---x'"))},
    // typed arguments: integers within 64 bits, single characters, a refusing type
    {{"--count=0007", "in"}, sOKAY, "count=0007|file=in", "", ""},
    {{"--count=9223372036854775807", "in"}, sOKAY, "count=9223372036854775807|file=in", "", ""},
    {{"--count=-9223372036854775808", "in"}, sOKAY, "count=-9223372036854775808|file=in", "", ""},
    {{"--count=9223372036854775808", "in"},
     eBASE_COMMAND,
     "",
     "",
     err("argument for option '--count' is of wrong type")},
    {{"--count=-9223372036854775809", "in"},
     eBASE_COMMAND,
     "",
     "",
     err("argument for option '--count' is of wrong type")},
    {{"--count=99999999999999999999999", "in"},
     eBASE_COMMAND,
     "",
     "",
     err("argument for option '--count' is of wrong type")},
    {{"--count=", "in"}, eBASE_COMMAND, "", "", err("argument for option '--count' is of wrong type")},
    {{"--count=-", "in"}, eBASE_COMMAND, "", "", err("argument for option '--count' is of wrong type")},
    {{"--count=+5", "in"}, eBASE_COMMAND, "", "", err("argument for option '--count' is of wrong type")},
    {{"--count=5 ", "in"}, eBASE_COMMAND, "", "", err("argument for option '--count' is of wrong type")},
    {{"--sep=,", "in"}, sOKAY, "sep=,|file=in", "", ""},
    {{"-c", " ", "in"}, sOKAY, "sep= |file=in", "", ""},
    {{"--sep=ab", "in"}, eBASE_COMMAND, "", "", err("argument for option '--sep' is of wrong type")},
    {{"--sep=", "in"}, eBASE_COMMAND, "", "", err("argument for option '--sep' is of wrong type")},
    {{"--sep=\xC3\xA9", "in"}, eBASE_COMMAND, "", "", err("argument for option '--sep' is of wrong type")},
    {{"--odd=1", "in"}, eBASE_COMMAND, "", "", err("argument for option '--odd' is of wrong type")},
    {{"-z", "", "in"}, eBASE_COMMAND, "", "", err("argument for option '-z' is of wrong type")},
    // the shared options
    {{"--quiet", "in"}, sOKAY, "file=in", "quiet", ""},
    {{"--key=aes128:secret", "in"}, sOKAY, "file=in", "key=aes128:secret", ""},
    {{"--key", "secret", "in"}, sOKAY, "file=in", "key=secret", ""},
    {{"--key=", "in"}, sOKAY, "file=in", "key=", ""},
    {{"--docroot=/data", "in"}, sOKAY, "file=in", "docroot=/data", ""},
    {{"in", "--docroot", "/data", "--key=k", "-q"}, sOKAY, "file=in", "quiet key=k docroot=/data", ""},
    {{"in", "--key"}, eBASE_COMMAND, "", "", err("option flag '--key' takes an argument")},
    {{"in", "--docroot"}, eBASE_COMMAND, "", "", err("option flag '--docroot' takes an argument")},
    {{"--keys=1", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--keys=1'"))},
    {{"--help=1"}, eBASE_COMMAND, "", "", err(more("Unknown option '--help=1'"))},
    {{"--quiet=yes", "in"}, eBASE_COMMAND, "", "", err(more("Unknown option '--quiet=yes'"))},
    {{"-h"}, sCMD_USAGE, "", "", ""},
    {{"in", "--help"}, sCMD_USAGE, "", "", ""},
    {{"-vh"}, sCMD_USAGE, "", "", ""},
    {{"--version"}, sCMD_VERSION, "", "", ""},
    // the first refusal or request ends the pass
    {{"-y", "-h"}, eBASE_COMMAND, "", "", err(more("Unknown option '-y'"))},
    {{"-h", "-y"}, sCMD_USAGE, "", "", ""},
    // a leading '*', ':', '=' or '|' of the inserted text is shown as '-'
    {{"in", "out", "*x"}, eBASE_COMMAND, "", "", err(more("Stray argument '-x'"))},
    {{"in", "out", ":x"}, eBASE_COMMAND, "", "", err(more("Stray argument '-x'"))},
    {{"in", "out", "=x"}, eBASE_COMMAND, "", "", err(more("Stray argument '-x'"))},
    {{"in", "out", "|x"}, eBASE_COMMAND, "", "", err(more("Stray argument '-x'"))},
    {{"in", "out", "x*"}, eBASE_COMMAND, "", "", err(more("Stray argument 'x*'"))},
};

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += "[" + a + "]";
    return s;
}

TEST(Cmdline, ArgvVectors) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(kTable, c.args, &kAllDefaults);
        EXPECT_EQ(c.rc, p.rc);
        EXPECT_EQ(c.error, p.printed.err);
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.items, p.items);
            EXPECT_EQ(c.status, p.status);
            EXPECT_EQ("", p.printed.out);
        }
        if (c.rc == sCMD_USAGE) {
            EXPECT_NE(std::string::npos, p.printed.out.find("Usage:\n"));
        }
        if (c.rc == eBASE_COMMAND) {
            EXPECT_EQ("", p.printed.out);
        }
    }
}

// Without a defaults record only help is shared: -q, --version and --key are
// the tool's own (or unknown). With one, the tool may leave out the key and
// the document root, which are then unknown too.
TEST(Cmdline, DefaultsRecordDecidesTheSharedOptions) {
    const KIV_CMDLINE_OPT_A table[] = {
        {"q", "queue", nullptr, "The tool's own q"},
        {"f", "file", "?:FILE", "Input file"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    struct {
        std::vector<std::string> args;
        const KIV_CMD_DEFAULTS *defaults;
        KIV_RETCODE rc;
        std::string items;
        std::string status;
        std::string error;
    } cases[] = {
        {{"-q"}, nullptr, sOKAY, "queue", "", ""},
        {{"-q"}, &kAllDefaults, sOKAY, "", "quiet", ""},
        {{"--quiet"}, nullptr, eBASE_COMMAND, "", "", err(more("Unknown option '--quiet'"))},
        {{"--version"}, nullptr, eBASE_COMMAND, "", "", err(more("Unknown option '--version'"))},
        {{"--key=k"}, nullptr, eBASE_COMMAND, "", "", err(more("Unknown option '--key=k'"))},
        {{"--docroot=d"}, nullptr, eBASE_COMMAND, "", "", err(more("Unknown option '--docroot=d'"))},
        {{"-h"}, nullptr, sCMD_USAGE, "", "", ""},
    };
    const KIV_CMD_DEFAULTS noKey = {1, 0}, noDocroot = {0, 1};
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(table, c.args, c.defaults);
        EXPECT_EQ(c.rc, p.rc);
        EXPECT_EQ(c.error, p.printed.err);
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.items, p.items);
            EXPECT_EQ(c.status, p.status);
        }
    }
    Parsed p = parse(table, {"--key=k"}, &noKey);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ(err(more("Unknown option '--key=k'")), p.printed.err);
    p = parse(table, {"--docroot", "d"}, &noKey);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("docroot=d", p.status);
    p = parse(table, {"--docroot", "d"}, &noDocroot);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ(err(more("Unknown option '--docroot'")), p.printed.err);

    // kiv_cmdlineInit has no defaults record.
    Argv a({"-q", "in"});
    KIV_CMDLINE_A cl;
    std::string items;
    KIV_RETCODE rc = sOKAY;
    const Printed printed = capture([&] {
        rc = kiv_cmdlineInit(&cl, a.argc(), a.argv(), nullptr, table);
        if (rc == sOKAY) items = walkLong(cl);
    });
    EXPECT_EQ(sOKAY, rc);
    EXPECT_EQ("queue|file=in", items);
    EXPECT_EQ("", printed.out + printed.err);
}

// A '*' row takes every remaining positional argument; a mandatory row after
// the optional one still has to be given.
TEST(Cmdline, RepeatedPositionalRow) {
    const KIV_CMDLINE_OPT_A table[] = {
        {"m", "mode", "#:MODE", "What to do"},
        {"n", "count", "i:N", "Number of rows"},
        {"f", "files", "*:FILE", "Files"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    Parsed p = parse(table, {"load", "a", "-n", "3", "b", "c"}, nullptr);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("mode=load|files=a|count=3|files=b|files=c", p.items);
    p = parse(table, {"load"}, nullptr);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("mode=load", p.items);
    p = parse(table, {"-n", "3"}, nullptr);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ(err(more("Missing argument 'MODE'")), p.printed.err);
}

// When several rows match an option, the last one counts.
TEST(Cmdline, LastMatchingRowCounts) {
    const KIV_CMDLINE_OPT_A table[] = {
        {"v", "verbose", nullptr, nullptr}, {"v", "loud", nullptr, nullptr},      {"w", "same", nullptr, nullptr},
        {"W", "same", "s:TEXT", nullptr},   {nullptr, nullptr, nullptr, nullptr},
    };
    const Parsed p = parse(table, {"-v", "--verbose", "--same", "x"}, nullptr);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("loud|verbose|same=x", p.items);
}

// The short walk returns the rows' letters (for a positional argument, the
// first character of its row's optShort), the arguments, and '\0' at the end
// and after it; the walk starts again from the first argument after the
// initialisation consumed it all.
TEST(Cmdline, ShortWalk) {
    Argv a({"-qvn", "7", "--key", "k", "in", "--sep=;", "-x", "xx"});
    KIV_CMDLINE_A cl;
    KIV_CMDLINE_STATUS_A st;
    std::string items;
    const Printed printed = capture([&] {
        ASSERT_EQ(sOKAY, kiv_cmdlineInitEx(&cl, nullptr, a.argc(), a.argv(), nullptr, kTable, &kAllDefaults, &st));
        const char *arg = reinterpret_cast<const char *>(1);
        char c;
        while ((c = kiv_cmdlineNextShortOption(&cl, &arg)) != '\0') {
            items += c;
            if (arg != nullptr) items += "=" + std::string(arg);
            items += "|";
        }
        EXPECT_EQ(nullptr, arg);
        EXPECT_EQ('\0', kiv_cmdlineNextShortOption(&cl, &arg));
        EXPECT_EQ(nullptr, kiv_cmdlineNextLongOption(&cl, nullptr));
    });
    EXPECT_EQ("v|n=7|f=in|c=;|x=xx|", items);
    EXPECT_EQ("quiet key=k", showStatus(st));
    EXPECT_EQ("", printed.out + printed.err);
    // The texts handed out point into argv.
    EXPECT_EQ(a.argv()[4], st.enc_key);
}

// The banner comes before the walk, an error or the version, unless quiet
// mode removed it; the version names the system.
TEST(Cmdline, BannerAndVersion) {
    const char *banner = "kivtool 1.0\n";
    Parsed p = parse(kTable, {"in"}, &kAllDefaults, banner);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("kivtool 1.0\n", p.printed.out);
    p = parse(kTable, {"-q", "in"}, &kAllDefaults, banner);
    EXPECT_EQ(sOKAY, p.rc);
    EXPECT_EQ("", p.printed.out);
    p = parse(kTable, {"-y"}, &kAllDefaults, banner);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ("kivtool 1.0\n", p.printed.out);
    EXPECT_EQ(err(more("Unknown option '-y'")), p.printed.err);
    p = parse(kTable, {"--version"}, &kAllDefaults, banner);
    EXPECT_EQ(sCMD_VERSION, p.rc);
    EXPECT_EQ("kivtool 1.0\nOperating System: Linux\nArchitecture    : x86_64 (64-bit)\n", p.printed.out);
    EXPECT_EQ("", p.printed.err);
    p = parse(kTable, {"-q", "--version"}, &kAllDefaults, banner);
    EXPECT_EQ(sCMD_VERSION, p.rc);
    EXPECT_EQ("Operating System: Linux\nArchitecture    : x86_64 (64-bit)\n", p.printed.out);
}

// Messages wrap at the last blank before 72 characters under "error: "; a
// word longer than that stays whole; the message is cut to 359 bytes.
TEST(Cmdline, LongMessagesWrapAndAreCut) {
    const std::string name(80, 'a');
    Parsed p = parse(kTable, {"--" + name}, &kAllDefaults);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ("error: Unknown option\n       '--" + name + "'\n       ('--help' for more information)\n",
              p.printed.err);

    p = parse(kTable,
              {"in", "out",
               "this stray argument has blanks so that it wraps at the last blank before the "
               "width of the line"},
              &kAllDefaults);
    EXPECT_EQ("error: Stray argument 'this stray argument has blanks so that it wraps at the\n"
              "       last blank before the width of the line' ('--help' for more\n"
              "       information)\n",
              p.printed.err);

    p = parse(kTable, {"in", "out", std::string(500, 'x')}, &kAllDefaults);
    EXPECT_EQ("error: Stray argument\n       '" + std::string(343, 'x') + "\n", p.printed.err);
}

// A tool that names itself gets its name in front of every message, the
// continuation lines indented under the text; without a name (and after the
// name is taken back) the plain form stays.
TEST(Cmdline, ProgramNameLeadsMessages) {
    struct Unnamed {
        ~Unnamed() { kiv_cmdlineSetProgramName(nullptr); }
    } unnamed;
    kiv_cmdlineSetProgramName("kivtool");
    Parsed p = parse(kTable, {"--nope"}, &kAllDefaults);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ("kivtool: error: " + more("Unknown option '--nope'") + "\n", p.printed.err);
    const std::string name(80, 'a');
    p = parse(kTable, {"--" + name}, &kAllDefaults);
    EXPECT_EQ("kivtool: error: Unknown option\n"
              "                '--" +
                  name + "'\n                ('--help' for more information)\n",
              p.printed.err);
    kiv_cmdlineSetProgramName(nullptr);
    p = parse(kTable, {}, &kAllDefaults);
    EXPECT_EQ(err(more("Missing argument 'FILE'")), p.printed.err);
}

// Untrusted argv shapes: no arguments at all, a NULL entry before argc, a
// negative count, no table, no state.
TEST(Cmdline, OddArgvShapes) {
    const KIV_CMDLINE_OPT_A optional[] = {
        {"f", "file", "?:FILE", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    KIV_CMDLINE_A cl;
    KIV_CMDLINE_STATUS_A st;
    Printed printed = capture([&] {
        EXPECT_EQ(sOKAY, kiv_cmdlineInitEx(&cl, nullptr, 0, nullptr, nullptr, optional, &kAllDefaults, &st));
        EXPECT_EQ('\0', kiv_cmdlineNextShortOption(&cl, nullptr));
        EXPECT_EQ(sOKAY, kiv_cmdlineInitEx(&cl, nullptr, -3, nullptr, nullptr, optional, &kAllDefaults, &st));
        EXPECT_EQ(sOKAY, kiv_cmdlineInitEx(&cl, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr));
    });
    EXPECT_EQ("", printed.out + printed.err);

    // argc says 5, but argv ends after "a".
    char prog[] = "tool", a[] = "a";
    char *shortArgv[] = {prog, a, nullptr};
    std::string items;
    printed = capture([&] {
        ASSERT_EQ(sOKAY, kiv_cmdlineInitEx(&cl, nullptr, 5, shortArgv, nullptr, optional, nullptr, nullptr));
        items = walkLong(cl);
    });
    EXPECT_EQ("file=a", items);

    // No table: every positional argument is stray, every option unknown, help still works.
    Parsed p = parse(nullptr, {"x"}, nullptr);
    EXPECT_EQ(eBASE_COMMAND, p.rc);
    EXPECT_EQ(err(more("Stray argument 'x'")), p.printed.err);
    p = parse(nullptr, {"-h"}, nullptr);
    EXPECT_EQ(sCMD_USAGE, p.rc);

    EXPECT_EQ(eINVNULLARG, kiv_cmdlineInit(nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ('\0', kiv_cmdlineNextShortOption(nullptr, nullptr));
}

} // namespace cmdline_test
} // namespace
