// kivddl - the DDL compiler as a command-line tool.
//
//   kivddl compile FILE.sdl [-o OUT.json] [--catalog DB.cat]
//                                           a DDL script into its JSON catalog
//   kivddl regen CATALOG.json [-o OUT.sdl] [--sql-types]
//                                           a JSON catalog back into DDL
//   kivddl header CATALOG.json [-o OUT.h]   the C header of a JSON catalog
//   kivddl help, kivddl --help, kivddl --version
//
// Exit codes: 0 done, 1 bad input (a script or catalog with errors, a file
// that cannot be read), 2 bad usage, 3 internal failure (memory, a file that
// cannot be written). Errors in a script name its file, line and column.
#include <cstring>

#include "ddl/catalog/cat_ddl.h"
#include "ddl/catalog/cat_generate.h"
#include "ddl/catalog/cat_header.h"
#include "base/cmdline/cmdline.h"
#include "ddl/entry/ddl_entry.h"
#include "base/errors/errorapi.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_format.h"
#include "psp/psp_log.h"
#include "tool_version.h"
#include "base/schema/schema.h"
#include "base/util/utils.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

const KIV_CMDLINE_OPT_A kOptions[] = {
    {"c", nullptr, "#:COMMAND", "compile (a DDL script into its JSON catalog) or regen (a JSON catalog into DDL)"},
    {"f", nullptr, "#:FILE", "The DDL script (compile) or the JSON catalog (regen)"},
    {"o", "output", "s:OUT", "Write the result to OUT instead of standard output"},
    {"C", "catalog", "s:CATALOG",
     "compile: statements naming the database of CATALOG's file name (NOTES for NOTES.cat) build on that JSON "
     "catalog; without it no catalog file is read"},
    {"s", "sql-types", nullptr, "regen: write columns with SQL type names"},
    {nullptr, nullptr, nullptr, nullptr}};

constexpr const char *kDescription = "Compiles a DDL script (CREATE DOMAIN, CREATE TABLE, ...) into the JSON\n"
                                     "catalog of its database, named after the script file, or writes a JSON\n"
                                     "catalog back out as DDL.\n"
                                     "\n"
                                     "  kivddl compile FILE.sdl [-o OUT.json] [--catalog DB.cat]\n"
                                     "  kivddl regen CATALOG.json [-o OUT.sdl] [--sql-types]\n"
                                     "  kivddl header CATALOG.json [-o OUT.h]\n"
                                     "  kivddl help\n"
                                     "\n"
                                     "A compile reads no catalog file unless --catalog names one: then the\n"
                                     "statements that name the database of that file's name (NOTES for\n"
                                     "NOTES.cat) build on it.\n"
                                     "Errors in a script are shown as FILE:LINE:COLUMN: error: ...\n"
                                     "Exit codes: 0 done, 1 bad input (errors in the script or catalog, an\n"
                                     "input file that cannot be read), 2 bad usage, 3 internal failure (out of\n"
                                     "memory, an output file that cannot be written).";

// The whole text of a file, in tag; NULL when it cannot be read.
char *readFile(const char *name, PSP_MEMTAG tag) {
    PSP_FILE_STREAM in = psp_fopen(name, "r", PSP_FILE_MODE_UNKNOWN);
    if (in == nullptr) return nullptr;
    size_t size = 4096, used = 0;
    char *buf = static_cast<char *>(PSP_GET_MEM(size, tag, PSP_MEM_PLAIN, nullptr));
    for (int32_t c = psp_fgetc(in); c >= 0 && buf != nullptr; c = psp_fgetc(in)) {
        if (used + 1 >= size) {
            size *= 2;
            buf = static_cast<char *>(PSP_EXTEND_MEM(buf, size, tag, PSP_MEM_PLAIN, 0, nullptr));
            if (buf == nullptr) break;
        }
        buf[used++] = static_cast<char>(c);
    }
    (void)psp_fclose(in); // read-only: nothing to write out
    if (buf != nullptr) buf[used] = '\0';
    return buf;
}

// The output stream: standard output, or the file named.
PSP_FILE_STREAM openOutput(const char *name) {
    return name != nullptr ? psp_fopen(name, "w", PSP_FILE_MODE_UTF8) : psp_fopenStd("stdout");
}

// Closes the output; false when what it held could not be written.
bool closeOutput(PSP_FILE_STREAM out) { return psp_fclose(out) >= 0; }

// A failure that is not the input's fault: memory, a file that cannot be
// written, a failure of the system. Every other failure of a compile or a
// load (a statement in error, a missing table or column, a reserved word,
// a bad literal or date, a catalog that does not load) is the input's.
bool internalFault(KIV_RETCODE rc) {
    if (rc == eNOMEMORY || rc == eFILEIO || rc == eBADWRITE || rc == eNOSPACE) return true;
    KIV_RETCODE first = sOKAY, last = sOKAY;
    return kivErrorGroupRange("system", &first, &last) == sOKAY && rc <= first && rc >= last;
}

int exitFor(KIV_RETCODE rc) { return internalFault(rc) ? kExitInternal : kExitBadInput; }

// A folder named where a file is wanted is the input's fault, said as such
// before any attempt to read it.
bool isDirectory(const char *name) {
    KIV_BOOL_T dir = KIV_FALSE;
    if (psp_fileValidateEx(name, 0, &dir) == KIV_FALSE || dir == KIV_FALSE) return false;
    DisplayErrorNow(0, 0, "kivddl: %s: is a directory\n", name);
    return true;
}

int compileScript(const char *file, const char *output, const char *catalog) {
    KIV_ERR hErr = nullptr;
    if (kivErrorOpen(nullptr, &hErr) != sOKAY) return kExitInternal;
    SCH_INFO sch = nullptr;
    // The tool writes no catalog file, so one left beside the script must
    // not stop the compile (force), and it reads only the catalog the user
    // names: a statement naming a database never picks up a file that
    // happens to lie in the current folder.
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    if (tag == nullptr) {
        (void)kivErrorClose(hErr);
        return kExitInternal;
    }
    const char *options =
        psp_makeStrVA(__FILE__, __LINE__, tag, "force=1;catalog=\"%s\"", catalog != nullptr ? catalog : "");
    if (options == nullptr) {
        PSP_FREE_TAG(tag);
        (void)kivErrorClose(hErr);
        return kExitInternal;
    }
    if (isDirectory(file) || (catalog != nullptr && isDirectory(catalog))) {
        PSP_FREE_TAG(tag);
        (void)kivErrorClose(hErr);
        return kExitBadInput;
    }
    if (catalog != nullptr) {
        PSP_FH probe = psp_fileOpen(catalog, 0, 0);
        if (probe == nullptr) {
            DisplayErrorNow(0, 0, "kivddl: %s: cannot read the catalog\n", catalog);
            PSP_FREE_TAG(tag);
            (void)kivErrorClose(hErr);
            return kExitBadInput;
        }
        psp_fileClose(probe);
        const char *slash = strrchr(catalog, '/');
        const char *base = slash != nullptr ? slash + 1 : catalog;
        const char *dot = strchr(base, '.');
        const int len = static_cast<int>(dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base));
        DisplayErrorNow(0, 0, "kivddl: %s: statements naming the database %.*s build on this catalog\n", catalog, len,
                        base);
    }
    const KIV_RETCODE rc = ddlCompileCatalog(file, KIV_TRUE, options, nullptr, nullptr, &sch, nullptr, hErr);
    // A failure raised on this handle (the file, the set-up) is not shown
    // yet; the statements' own errors were shown by the compile, each once
    // at its place, and are not repeated here unless they are internal.
    const bool shown = rc != sOKAY && kivErrorStat(hErr) != rc && !internalFault(rc);
    PSP_FREE_TAG(tag);
    (void)kivErrorClose(hErr); // no raise is in progress
    if (rc != sOKAY || sch == nullptr) {
        if (rc == eFILEOPEN)
            DisplayErrorNow(0, 0, "kivddl: %s: cannot open the file\n", file);
        else if (!shown)
            DisplayErrorNow(0, 0, "kivddl: %s: %s\n", file, kivErrorString(rc != sOKAY ? rc : eBADCAT));
        if (sch != nullptr) sch_destroy(sch);
        return rc == sOKAY ? kExitInternal : exitFor(rc);
    }
    PSP_FILE_STREAM out = openOutput(output);
    if (out == nullptr) {
        DisplayErrorNow(0, 0, "kivddl: %s: cannot write the file\n", output);
        sch_destroy(sch);
        return kExitInternal;
    }
    KIV_RETCODE gen = catGenerate(sch, ddlFilePrintFcn, out);
    if (gen == sOKAY && psp_fputs("\n", out) < 0) gen = eFILEIO;
    const bool closed = closeOutput(out);
    sch_destroy(sch);
    if (gen != sOKAY || !closed) {
        DisplayErrorNow(0, 0, "kivddl: %s: %s\n", output != nullptr ? output : "standard output",
                        kivErrorString(gen != sOKAY ? gen : eFILEIO));
        return kExitInternal;
    }
    return kExitOk;
}

// DDL from a catalog, or with header its C header (ids and structs).
int regenerate(const char *file, const char *output, bool sqlTypes, bool header = false) {
    if (isDirectory(file)) return kExitBadInput;
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    if (tag == nullptr) return kExitInternal;
    const char *text = readFile(file, tag);
    if (text == nullptr) {
        DisplayErrorNow(0, 0, "kivddl: %s: cannot read the file\n", file);
        PSP_FREE_TAG(tag);
        return kExitBadInput;
    }
    SCH_INFO sch = nullptr;
    const KIV_RETCODE rc = sch_read_database_schema(&sch, nullptr, text, KIV_FALSE);
    PSP_FREE_TAG(tag);
    if (rc != sOKAY) {
        DisplayErrorNow(0, 0, "kivddl: %s: not a valid catalog: %s\n", file, kivErrorString(rc));
        return exitFor(rc);
    }
    PSP_FILE_STREAM out = openOutput(output);
    if (out == nullptr) {
        DisplayErrorNow(0, 0, "kivddl: %s: cannot write the file\n", output);
        sch_destroy(sch);
        return kExitInternal;
    }
    // A cut-short text is reported by the regenerator; closing may still succeed.
    const char *slash = strrchr(file, '/');
    const KIV_RETCODE gen = header
                                ? catGenerateHeader(sch, slash != nullptr ? slash + 1 : file, 4, ddlFilePrintFcn, out)
                                : catGenerateDDLFromFile(sch, sqlTypes ? KIV_TRUE : KIV_FALSE, out);
    sch_destroy(sch);
    if (!closeOutput(out) || gen != sOKAY) {
        DisplayErrorNow(0, 0, "kivddl: %s: cannot write the file\n", output != nullptr ? output : "standard output");
        return kExitInternal;
    }
    return kExitOk;
}

int run(int argc, char **argv) {
    KIV_CMDLINE_A cl;
    const KIV_CMD_DEFAULTS defaults = {1, 1};
    KIV_CMDLINE_STATUS_A status;
    kiv_cmdlineSetProgramName("kivddl");
    // "kivddl help" is --help.
    char helpOption[] = "--help";
    char *helpArgv[] = {argv[0], helpOption, nullptr};
    const bool help = argc >= 2 && strcmp(argv[1], "help") == 0;
    const kiv::tool::VersionLine version = kiv::tool::versionLine("kivddl");
    const char *banner = kiv::tool::asksVersion(argc, argv) ? version.text : nullptr;
    const KIV_RETCODE rc = kiv_cmdlineInitEx(&cl, banner, help ? 2 : argc, help ? helpArgv : argv, kDescription,
                                             kOptions, &defaults, &status);
    if (rc == sCMD_USAGE || rc == sCMD_VERSION) return kExitOk;
    if (rc != sOKAY) return kExitUsage;
    const char *command = nullptr, *file = nullptr, *output = nullptr, *catalog = nullptr;
    bool sqlTypes = false;
    const char *arg = nullptr;
    for (char c = kiv_cmdlineNextShortOption(&cl, &arg); c != '\0'; c = kiv_cmdlineNextShortOption(&cl, &arg)) {
        switch (c) {
            case 'c':
                command = arg;
                break;
            case 'f':
                file = arg;
                break;
            case 'o':
                output = arg;
                break;
            case 'C':
                catalog = arg;
                break;
            case 's':
                sqlTypes = true;
                break;
            default:
                return kExitUsage;
        }
    }
    if (command == nullptr || file == nullptr) return kExitUsage;
    if (strcmp(command, "compile") == 0) {
        if (sqlTypes) {
            DisplayErrorNow(0, 0, "kivddl: --sql-types goes with regen only\n");
            return kExitUsage;
        }
        return compileScript(file, output, catalog);
    }
    if (catalog != nullptr) {
        DisplayErrorNow(0, 0, "kivddl: --catalog goes with compile only\n");
        return kExitUsage;
    }
    if (strcmp(command, "regen") == 0) return regenerate(file, output, sqlTypes);
    if (strcmp(command, "header") == 0) {
        if (!sqlTypes) return regenerate(file, output, false, true);
        DisplayErrorNow(0, 0, "kivddl: --sql-types goes with regen only\n");
        return kExitUsage;
    }
    DisplayErrorNow(0, 0, "kivddl: unknown command '%s' (compile, regen or header; --help tells more)\n", command);
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv) {
    if (psp_init() != sOKAY) return kExitInternal;
    int code = kExitInternal;
    try {
        code = run(argc, argv);
    } catch (...) {
        DisplayErrorNow(0, 0, "kivddl: internal failure\n");
        code = kExitInternal;
    }
    psp_term();
    return code;
}
