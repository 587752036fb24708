// cmdline_usage_test.cpp - the usage screen that -h and --help print: the
// synopsis of the positional rows (wrapped under the program name), the
// shared options a tool keeps, and the tool's rows with their descriptions
// wrapped beside the option column.
#include <gtest/gtest.h>

#include <string>

#include "base/cmdline/cmdline.h"
#include "cmdline_fixture.h"

namespace {
namespace cmdline_usage_test {

using cmdlinetest::Argv;
using cmdlinetest::capture;
using cmdlinetest::Printed;

// Every kind of row: options with both names, one name or none of their own
// letter, a hidden row ("embed") and one without a description, an option
// text too wide for its column, and each kind of positional row.
const KIV_CMDLINE_OPT_A kTable[] = {
    {"v", "verbose", nullptr, "Print what is done"},
    {"n", "count", "i:N",
     "Number of rows to load; a long description that needs to wrap onto a second line and then onto a third one "
     "as well"},
    {"", "long-only", "s:TEXT", "Only a long name"},
    {"x", nullptr, "s:X", "Only a short letter"},
    {"e", "embed", nullptr, "Hidden from the screen"},
    {"s", nullptr, nullptr, nullptr},
    {"w", "a-very-long-option-name-indeed", "s:VALUE", "Too wide for the column"},
    {"f", "file", "#:FILE", "The input file"},
    {"o", "out", "?:OUT", "The output file"},
    {"p", "more", "?:MORE", "More"},
    {"r", "rest", "*:REST", "Everything else"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Runs the initialiser on kTable with one help option and hands back what was captured, so each
// test compares the whole screen with one expected string. The return code and the error stream
// are checked here, once for each call. Banner, description and defaults may be null, and the
// tests below rely on that.
Printed usage(const std::string &program, const char *banner, const char *description, const KIV_CMD_DEFAULTS *defaults,
              const char *option = "--help") {
    // A plain argument stands before the option, so help has to be recognised even when it is not
    // the first argument.
    Argv a({"in", option}, program);
    KIV_CMDLINE_A cl;
    KIV_CMDLINE_STATUS_A st;
    // Starts with a code other than the expected one, so the check below fails if the captured
    // call does not run.
    KIV_RETCODE rc = sOKAY;
    // The lambda captures by reference: rc has to be set in this function, because capture returns
    // the printed text and not the code.
    Printed p =
        capture([&] { rc = kiv_cmdlineInitEx(&cl, banner, a.argc(), a.argv(), description, kTable, defaults, &st); });
    // Help ends the parse with a code of its own rather than sOKAY. EXPECT is needed here because
    // the ASSERT macros can be used only in functions that return void.
    EXPECT_EQ(sCMD_USAGE, rc);
    // The usage screen was asked for, so it belongs on standard output and leaves the error stream
    // empty.
    EXPECT_EQ("", p.err);
    return p;
}

// Covers the layout when the synopsis fits on one line. The row "embed", though it has a
// description, and the row "s", which has none, must both be missing from the text. Optional
// positional rows nest their brackets, since MORE can be given only after OUT.
TEST(CmdlineUsage, EveryKindOfRow) {
    // Zero in both fields keeps --key and --docroot on the screen; LeftOutSharedOptions sets both
    // to 1 and loses them.
    const KIV_CMD_DEFAULTS defaults = {0, 0};
    // Descriptions start after 29 characters and continue after 31. The first line of --count
    // holds exactly 53 characters, up to "needs"; the second stops at 48, because " one" would
    // make it 52, which is too many for a continuation line. The option text of -w takes 42
    // characters, so its description moves to a line of its own, at 29 and not at 31. A long name
    // takes its value after "=", a lone letter after a blank.
    const std::string expected = "kivload 1.0\n"
                                 "Usage:\n"
                                 "\n"
                                 "  kivload [OPTION]... FILE [OUT [MORE [REST]...]]\n"
                                 "\n"
                                 "Loads rows into a database.\n"
                                 "\n"
                                 "Short options can be combined into one string starting with a single '-'.\n"
                                 "Mandatory arguments to long options are mandatory for short options too.\n"
                                 "Long option arguments can also be specified in a separate argument.\n"
                                 "\n"
                                 "  -h, --help                 Display this usage information\n"
                                 "      --version              Display the version information\n"
                                 "  -q, --quiet                Quiet mode. No information will be displayed.\n"
                                 "      --key=key              Specify the encryption key for the database\n"
                                 "                               ([algorithm:]passcode). The valid algorithms are\n"
                                 "                               xor, aes128, aes192 and aes256. The aes algorithms\n"
                                 "                               are only available for packages that have strong\n"
                                 "                               encryption support. If an algorithm is not\n"
                                 "                               specified, the default is aes128 for strong\n"
                                 "                               encryption packages and xor otherwise.\n"
                                 "      --docroot=path         Document root under which to place the database\n"
                                 "  -v, --verbose              Print what is done\n"
                                 "  -n, --count=N              Number of rows to load; a long description that needs\n"
                                 "                               to wrap onto a second line and then onto a third\n"
                                 "                               one as well\n"
                                 "      --long-only=TEXT       Only a long name\n"
                                 "  -x X                       Only a short letter\n"
                                 "  -w, --a-very-long-option-name-indeed=VALUE\n"
                                 "                             Too wide for the column\n"
                                 "  FILE                       The input file\n"
                                 "  OUT                        The output file\n"
                                 "  MORE                       More\n"
                                 "  REST                       Everything else\n"
                                 "\n";
    // The directory part of the program path must not show up in the synopsis. The banner is
    // printed with the newline it brings along, while the description gets its newline and a blank
    // line added.
    EXPECT_EQ(expected, usage("/usr/local/bin/kivload", "kivload 1.0\n", "Loads rows into a database.", &defaults).out);
    // A bare program name and the short option must give the very same text as the full path and
    // --help.
    EXPECT_EQ(expected, usage("kivload", "kivload 1.0\n", "Loads rows into a database.", &defaults, "-h").out);
}

// A long program name leaves little room: the synopsis wraps under the
// usage prefix and the piece that starts the new line loses its blank.
// Without a defaults record only help is listed.
TEST(CmdlineUsage, SynopsisWrapsWithoutDefaults) {
    // The synopsis prefix takes 2 + 50 + 1 = 53 characters, which is also the indent of the second
    // line. Up to "[OUT" the first line reaches 74; adding " [MORE" would bring it to 80, so that
    // piece moves down.
    const std::string program(50, 'p');
    // With a null banner and a null description the text starts right at "Usage:", and no empty
    // paragraph is left where the description would stand.
    const std::string expected = "Usage:\n"
                                 "\n"
                                 "  pppppppppppppppppppppppppppppppppppppppppppppppppp [OPTION]... FILE [OUT\n"
                                 "                                                     [MORE [REST]...]]\n"
                                 "\n"
                                 "Short options can be combined into one string starting with a single '-'.\n"
                                 "Mandatory arguments to long options are mandatory for short options too.\n"
                                 "Long option arguments can also be specified in a separate argument.\n"
                                 "\n"
                                 "  -h, --help                 Display this usage information\n"
                                 "  -v, --verbose              Print what is done\n"
                                 "  -n, --count=N              Number of rows to load; a long description that needs\n"
                                 "                               to wrap onto a second line and then onto a third\n"
                                 "                               one as well\n"
                                 "      --long-only=TEXT       Only a long name\n"
                                 "  -x X                       Only a short letter\n"
                                 "  -w, --a-very-long-option-name-indeed=VALUE\n"
                                 "                             Too wide for the column\n"
                                 "  FILE                       The input file\n"
                                 "  OUT                        The output file\n"
                                 "  MORE                       More\n"
                                 "  REST                       Everything else\n"
                                 "\n";
    // The "./" is dropped before the width is measured; counting it would shift the indent of the
    // second line by two.
    EXPECT_EQ(expected, usage("./" + program, nullptr, nullptr, nullptr).out);
}

// A tool that leaves out the key and the document root keeps version and
// quiet.
TEST(CmdlineUsage, LeftOutSharedOptions) {
    const std::string program(50, 'p');
    // Both fields are set together, so this test does not show which field belongs to which
    // option.
    const KIV_CMD_DEFAULTS defaults = {1, 1};
    // Differs from the text in SynopsisWrapsWithoutDefaults by the --version and --quiet lines
    // alone: passing a defaults record brings them in, whatever its two fields say.
    const std::string expected = "Usage:\n"
                                 "\n"
                                 "  pppppppppppppppppppppppppppppppppppppppppppppppppp [OPTION]... FILE [OUT\n"
                                 "                                                     [MORE [REST]...]]\n"
                                 "\n"
                                 "Short options can be combined into one string starting with a single '-'.\n"
                                 "Mandatory arguments to long options are mandatory for short options too.\n"
                                 "Long option arguments can also be specified in a separate argument.\n"
                                 "\n"
                                 "  -h, --help                 Display this usage information\n"
                                 "      --version              Display the version information\n"
                                 "  -q, --quiet                Quiet mode. No information will be displayed.\n"
                                 "  -v, --verbose              Print what is done\n"
                                 "  -n, --count=N              Number of rows to load; a long description that needs\n"
                                 "                               to wrap onto a second line and then onto a third\n"
                                 "                               one as well\n"
                                 "      --long-only=TEXT       Only a long name\n"
                                 "  -x X                       Only a short letter\n"
                                 "  -w, --a-very-long-option-name-indeed=VALUE\n"
                                 "                             Too wide for the column\n"
                                 "  FILE                       The input file\n"
                                 "  OUT                        The output file\n"
                                 "  MORE                       More\n"
                                 "  REST                       Everything else\n"
                                 "\n";
    EXPECT_EQ(expected, usage(program, nullptr, nullptr, &defaults).out);
}

// A description line holds fewer than 54 characters (52 on continuation
// lines): 53 fit, 54 wrap at the last blank.
TEST(CmdlineUsage, DescriptionWidth) {
    const std::string a(20, 'a'), b32(32, 'b'), b33(33, 'b'), c(30, 'c');
    // The lengths sit on the limit: 20 + 1 + 32 = 53 fits, 20 + 1 + 33 = 54 does not. In the third
    // string 33 + 1 + 30 and 30 + 1 + 30 both exceed a continuation line, so each word gets its
    // own line.
    const std::string fits = a + " " + b32, wraps = a + " " + b33, twice = a + " " + b33 + " " + c + " " + c;
    // The rows hold pointers into the strings above, which therefore must stay alive and unchanged
    // until the screen is printed. The table is passed without a count, so the null row has to
    // mark its end.
    const KIV_CMDLINE_OPT_A table[] = {
        {"a", nullptr, nullptr, fits.c_str()},
        {"b", nullptr, nullptr, wraps.c_str()},
        {"c", nullptr, nullptr, twice.c_str()},
        {nullptr, nullptr, nullptr, nullptr},
    };
    Argv args({"-h"});
    KIV_CMDLINE_A cl;
    // This shorter call takes no description, defaults or status record.
    const Printed p =
        capture([&] { EXPECT_EQ(sCMD_USAGE, kiv_cmdlineInit(&cl, args.argc(), args.argv(), nullptr, table)); });
    // With two blanks before it and three after, this gives the 31 blanks that open a continuation
    // line.
    const std::string column(26, ' ');
    // The blank at which a line breaks is dropped, so no line ends with one. The closing empty
    // line is part of the comparison, which shows that nothing follows the last row.
    const std::string expected = "  -a                         " + fits + "\n" + "  -b                         " + a +
                                 "\n" + "  " + column + "   " + b33 + "\n" + "  -c                         " + a +
                                 "\n" + "  " + column + "   " + b33 + "\n" + "  " + column + "   " + c + "\n" + "  " +
                                 column + "   " + c + "\n\n";
    // Skips the synopsis and the shared options, so that this test depends on the width rules of
    // the table's own rows and not on the program name.
    const size_t at = p.out.find("  -a ");
    // Has to stop the test here, since substr throws when given npos.
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(expected, p.out.substr(at));
}

} // namespace cmdline_usage_test
} // namespace
