// kivsql - the SQL shell: opens a database (in a document root, or on a
// file-server process named by its URI) and runs the statements typed at
// its prompt, read from standard input or from a file.
//
//   kivsql [--docroot DIR] [-d NAME [-c CATALOG.sdl]] [-s URI] [-f FILE]
//          [--key PASSCODE] [-e] [-l] [-p] [-q]
//
// With --key the databases the shell creates are encrypted under the pass
// code, and it opens encrypted ones with it.
//
// Statements end with ';' (outside strings, quoted names and comments)
// and may span lines; the last one of the input needs none. A query's
// rows are printed as aligned columns under their headings, NULL as NULL,
// a large object as its size ("<BLOB 25 bytes>") or, with --lobs, as its
// contents (text, or hex digits for a BLOB, cut when long); with --plan a
// query, UPDATE or DELETE first shows its access plan (the rows of
// sys_plan: the step, the table, the access method, the key or reference
// it uses, the step's cost and rows, the plan's cost); another
// statement as OK and its type, with the rows it changed for INSERT,
// UPDATE and DELETE ("OK (UPDATE, 3 rows)") and the rows it read or wrote
// for IMPORT and EXPORT ("OK (IMPORT, 15 rows)"); an error as
// SOURCE:LINE:COLUMN: error CODE [SQLSTATE]: MESSAGE on standard error,
// at the script's own line and column.
//
// Exit codes: 0 every statement ran, 1 a statement failed, 2 bad usage,
// 3 internal failure (the database cannot be opened, out of memory).
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/util/utils.h"
#include "column_headings.h"
#include "kivcmdline.h"
#include "kivenc.h"
#include "kiverrors.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "lob_text.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_log.h"
#include "tool_version.h"
#include "result_table.h"
#include "sql_splitter.h"

namespace {

using kiv::shell::ScriptStatement;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

const KIV_CMDLINE_OPT_A kOptions[] = {
    {"d", "database", "s:NAME", "Open the database NAME (in the document root, or on the server of --server)"},
    {"c", "catalog", "s:CATALOG",
     "Create the database from CATALOG when it does not exist: a DDL script (.sdl) or a JSON catalog (.cat)"},
    {"s", "server", "s:URI",
     "Use the file-server process at URI (tfs-tcp://HOST:PORT/, tfs-shm://NAME/, tfs://...) instead of an "
     "embedded file server in the document root"},
    {"f", "file", "s:FILE", "Run the statements of FILE (by default those of standard input)"},
    {"e", "stop-on-error", nullptr, "Stop at the first statement that fails (by default the others still run)"},
    {"l", "lobs", nullptr,
     "Show the contents of large objects (by default their size): text, or 0x and hex digits for a BLOB"},
    {"p", "plan", nullptr,
     "Show the access plan of each query, UPDATE and DELETE (the rows of sys_plan) before running it"},
    {nullptr, nullptr, nullptr, nullptr}};

constexpr const char *kDescription = "Runs SQL statements on a database: typed at its prompt when standard\n"
                                     "input is a terminal, else read from standard input or from --file.\n"
                                     "Without --server it runs an embedded file server on the document root\n"
                                     "(--docroot, by default the current folder). Without --database no\n"
                                     "user database is open until a statement opens one: CREATE DATABASE\n"
                                     "creates one and opens it, OPEN DATABASE opens one.\n"
                                     "\n"
                                     "  kivsql [--docroot DIR] [-d NAME [-c CATALOG.sdl]] [-f FILE] [-e] [-l] [-q]\n"
                                     "  kivsql -d NAME --plan ...\n"
                                     "  kivsql --key AES256:SECRET -d NAME ...\n"
                                     "  kivsql -s tfs-tcp://HOST:PORT/ -d NAME ...\n"
                                     "  printf 'SELECT 1 + 2;' | kivsql\n"
                                     "\n"
                                     "Statements end with ';' and may span lines. A query prints its column\n"
                                     "headings and its rows as aligned columns (NULL as NULL) and a row count;\n"
                                     "INSERT, UPDATE and DELETE print OK with the rows they changed, as\n"
                                     "OK (INSERT, 1 row) or OK (DELETE, 12 rows), IMPORT and EXPORT with\n"
                                     "the rows of their file; other statements print\n"
                                     "OK and their type, as OK (COMMIT). Each change is committed as its\n"
                                     "statement ends; after SET TRANSACTION AUTOCOMMIT OFF changes wait\n"
                                     "for COMMIT, which keeps them, or ROLLBACK, which undoes them, and\n"
                                     "those still waiting at the end are undone. A large object shows its\n"
                                     "size, as <BLOB 25 bytes> or <CLOB 5 characters> (WCLOB alike);\n"
                                     "with --lobs its contents: the text of a CLOB or WCLOB, 0x and two\n"
                                     "hex digits a byte of a BLOB, cut after 64 bytes or 200 characters as\n"
                                     "0x0001...(5000 bytes) or text...(300 characters).\n"
                                     "--key PASSCODE encrypts the databases the shell creates (CREATE\n"
                                     "DATABASE, or --database with --catalog) and opens encrypted ones; the\n"
                                     "pass code is AES128:, AES192:, AES256: or XOR: and the secret (no\n"
                                     "prefix: AES-128). A wrong pass code is refused with error -12053.\n"
                                     "The encryption is weak (a single unsalted digest of the pass code as\n"
                                     "the key, AES blocks without chaining): it keeps the files from being\n"
                                     "read as plain text, no more.\n"
                                     "--plan shows the access plan of each query, UPDATE and DELETE before\n"
                                     "its result, as the rows of sys_plan: the step, its table, the access\n"
                                     "method with the key or reference it uses, the estimated cost and rows\n"
                                     "of the step and the plan's cost (UPDATE STATISTICS ON NAME gathers\n"
                                     "the statistics the estimates use).\n"
                                     "--quiet leaves out the counts, the OKs and the prompts. An error\n"
                                     "is printed on standard error as\n"
                                     "  SOURCE:LINE:COLUMN: error CODE [SQLSTATE]: MESSAGE\n"
                                     "(SOURCE is the file, or stdin; no COLUMN where the engine records\n"
                                     "none; HY000 for a code without a SQLSTATE of its own), and the\n"
                                     "next statements still run unless --stop-on-error is given.\n"
                                     "Exit codes: 0 every statement ran, 1 a statement failed, 2 bad usage,\n"
                                     "3 internal failure (the database cannot be opened, out of memory).";

constexpr const char *kPrompt = "kivsql> ";
constexpr const char *kContinuation = "   ...> ";

struct Options {
    const char *docroot = nullptr;
    const char *database = nullptr;
    const char *catalog = nullptr;
    const char *server = nullptr;
    const char *file = nullptr;
    const char *passcode = nullptr;
    bool quiet = false;
    bool stopOnError = false;
    bool lobs = false;
    bool plan = false;
};

// Standard output and standard error; what goes to one is written out
// before anything goes to the other, so that both keep their order on a
// terminal.
struct Streams {
    PSP_FILE_STREAM out = nullptr;
    PSP_FILE_STREAM err = nullptr;
    void write(const std::string &text) const {
        (void)psp_fputs(text.c_str(), out); // a closed standard output is not the shell's failure
        (void)psp_fflush(out);
    }
    void error(const std::string &text) const {
        (void)psp_fflush(out);
        (void)psp_fputs(text.c_str(), err);
        (void)psp_fflush(err);
    }
};

std::string format(const char *fmt, ...) PSP_PRINTF_LIKE(1, 2);
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    (void)psp_vsnprintf(buf, sizeof buf, fmt, args); // a message longer than that is cut
    va_end(args);
    return buf;
}

// The file readable as a file (not a folder, not missing).
bool readableFile(const char *name) {
    KIV_BOOL_T dir = KIV_FALSE;
    if (psp_fileValidateEx(name, 0, &dir) == KIV_FALSE || dir != KIV_FALSE) return false;
    PSP_FILE_STREAM in = psp_fopen(name, "r", PSP_FILE_MODE_UNKNOWN);
    if (in == nullptr) return false;
    (void)psp_fclose(in); // read-only: nothing to write out
    return true;
}

bool endsWith(const char *text, const char *ending) {
    const size_t n = strlen(text), e = strlen(ending);
    return n > e && strcmp(text + n - e, ending) == 0;
}

// A failure that is not the statement's: memory, files, the system.
bool internalFault(KIV_RETCODE rc) {
    if (rc == eNOMEMORY || rc == eFILEIO || rc == eBADWRITE || rc == eNOSPACE) return true;
    KIV_RETCODE first = sOKAY, last = sOKAY;
    return kivErrorGroupRange("system", &first, &last) == sOKAY && rc <= first && rc >= last;
}

// A text as the value of an option string: quoted, with its quotes and
// backslashes escaped.
std::string quotedOption(const char *text) {
    std::string q = "'";
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\'' || *p == '\\') q += '\\';
        q += *p;
    }
    return q + "'";
}

// The SQLSTATE and the message of a code from the error table; a code
// without a SQLSTATE of its own reports the general error's, HY000.
void errorInfo(KIV_RETCODE rc, const char **state, const char **message) {
    *state = "HY000";
    *message = "unknown error";
    const char *s = nullptr, *m = nullptr;
    if (kiv_getErrorMsg(rc, &s, &m) != sOKAY) return;
    if (s != nullptr && s[0] != '\0') *state = s;
    if (m != nullptr) *message = m;
}

// Runs statements on a connection and prints what they give.
class Shell {
  public:
    Shell(KIV_SQL hdbc, const Streams &io, const char *source, bool quiet, bool lobs, bool plan)
        : hdbc_(hdbc), io_(io), source_(source), quiet_(quiet), lobs_(lobs), plan_(plan) {
        KIV_DATE_FORMAT df{};
        char ds = '-';
        KIV_TIME_FORMAT tf{};
        int16_t tz = 0;
        if (kiv_sqlGetDateTimeFormat(hdbc, &df, &ds, &tf, &tz) == sOKAY) formats_ = {df, ds, tf, tz};
    }

    enum class Outcome { kOk, kFailed, kInternal };

    Outcome run(const ScriptStatement &s) {
        KIV_STMT h = nullptr;
        KIV_RETCODE rc = kiv_sqlAllocStmt(hdbc_, &h);
        if (rc < 0) return fail(rc, s);
        const Outcome o = runOn(h, s);
        // A result left open by a failed fetch is closed first; neither
        // call can fail on a live statement outside a callback.
        (void)kiv_stmtClose(h);
        (void)kiv_stmtFree(h);
        return o;
    }

  private:
    Outcome runOn(KIV_STMT h, const ScriptStatement &s) {
        STMT_TYPE stype = sqlNOSTMT;
        uint16_t nocols = 0, nopars = 0;
        KIV_RETCODE rc = kiv_stmtPrepareEx(h, s.text.c_str(), s.line, source_, &stype, &nopars, &nocols);
        if (rc < 0) return fail(rc, s, h);
        // The shell has no way to give parameter markers values: such a
        // statement is refused rather than run with values missing.
        if (nopars > 0)
            return fail(eSQL_NUMPAR, s, nullptr,
                        format("the statement has %u parameter marker%s, and the shell has no values to give",
                               static_cast<unsigned>(nopars), nopars == 1 ? "" : "s"));
        if (plan_ && (stype == sqlSELECT || stype == sqlUPDATE || stype == sqlDELETE)) {
            const Outcome shown = showPlan(h, s);
            if (shown != Outcome::kOk) return shown;
        }
        rc = kiv_stmtExecuteEx(h, &nocols, nullptr, nullptr, nullptr);
        if (rc < 0) return fail(rc, s, h);
        if (rc > 0) warn(rc, s);
        if (stype == sqlSELECT || nocols > 0) return printRows(h, nocols, s);
        if (!quiet_) {
            const char *name = kiv_getStmtTypeStr(stype);
            if (strncmp(name, "sql", 3) == 0) name += 3;
            uint64_t changed = 0;
            const bool counts = stype == sqlINSERT || stype == sqlUPDATE || stype == sqlDELETE || stype == sqlIMPORT ||
                                stype == sqlEXPORT;
            if (counts && kiv_stmtGetRowCount(h, &changed) == sOKAY)
                io_.write(format("OK (%s, %llu %s)\n", name, static_cast<unsigned long long>(changed),
                                 changed == 1 ? "row" : "rows"));
            else
                io_.write(format("OK (%s)\n", name));
        }
        return Outcome::kOk;
    }

    // The plan of the prepared statement h, as the rows of sys_plan.
    Outcome showPlan(KIV_STMT h, const ScriptStatement &s) {
        KIV_STMT p = nullptr;
        KIV_RETCODE rc = kiv_sqlAllocStmt(hdbc_, &p);
        if (rc < 0) return fail(rc, s);
        rc = kiv_stmtShowPlan(p, h);
        uint16_t cols = 0;
        if (rc >= 0) rc = kiv_stmtGetNumResultCols(p, &cols);
        const Outcome o = rc < 0 ? fail(rc, s, p) : printRows(p, cols, s);
        (void)kiv_stmtClose(p); // a live statement outside a callback
        (void)kiv_stmtFree(p);
        return o;
    }

    Outcome printRows(KIV_STMT h, uint16_t nocols, const ScriptStatement &s) {
        kiv::shell::ResultTable table(kiv::shell::columnHeadings(h, nocols));
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        if (tag == nullptr) return fail(eNOMEMORY, s);
        KIV_RETCODE rc = sOKAY;
        for (;;) {
            KIV_VALUE *values = nullptr;
            uint16_t num = 0;
            rc = kiv_stmtFetch(h, &values, &num);
            if (rc == sNODATA || rc < 0) break;
            std::vector<std::string> cells(nocols);
            std::vector<bool> numbers(nocols);
            for (uint16_t c = 0; c < nocols && c < num; ++c) {
                if (kiv::shell::isLobType(values[c].type) && values[c].status != vsNULL) {
                    // Not in the fetched row: read through the statement. A
                    // failure ends the query after this row, with its code.
                    const KIV_RETCODE lob =
                        kiv::shell::lobText(h, static_cast<uint16_t>(c + 1), values[c].type, lobs_, &cells[c]);
                    if (lob < 0) rc = lob;
                    continue;
                }
                // A value without a text shows its type; only memory ends
                // the query.
                if (kiv::shell::valueText(values[c], formats_, tag, &cells[c]) == eNOMEMORY) rc = eNOMEMORY;
                numbers[c] = values[c].status == vsOKAY && kiv::shell::isNumberType(values[c].type);
            }
            psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__); // the texts are copied out
            table.addRow(std::move(cells), numbers);
            if (rc < 0) break;
        }
        PSP_FREE_TAG(tag);
        // The rows fetched before a failure are shown, then the failure.
        std::string text = table.render();
        if (!quiet_ && rc >= 0) text += format("(%zu %s)\n", table.rows(), table.rows() == 1 ? "row" : "rows");
        io_.write(text);
        return rc < 0 ? fail(rc, s, h) : Outcome::kOk;
    }

    // Where the statement failed: the line and column the engine recorded
    // with the error (a compile error's token; the statement's line for a
    // failure while it runs), else the statement's first line outside the
    // comments that lead it.
    std::string where(KIV_RETCODE rc, const ScriptStatement &s, KIV_STMT h) const {
        int32_t line = 0, col = 0;
        ERR_STAT *es = nullptr;
        if (h != nullptr && kiv_stmtGetErrorStat(h, &es) == sOKAY && es != nullptr && es->code == rc) {
            // The record keeps the input's position as row and column.
            line = es->rowno > INT32_MAX ? 0 : static_cast<int32_t>(es->rowno);
            col = es->colno;
        }
        // A statement led by comments holds no token on its first line: a
        // position there is the statement's, reported at its own line.
        if (line <= 0 || (static_cast<uint32_t>(line) == s.line && s.codeLine != s.line))
            return format("%s:%u", source_, s.codeLine);
        // The compiler counts the columns of the statement's first line
        // from its start, which may lie inside the script's line.
        if (static_cast<uint32_t>(line) == s.line && col > 0) col += static_cast<int32_t>(s.column) - 1;
        return col > 0 ? format("%s:%d:%d", source_, line, col) : format("%s:%d", source_, line);
    }

    // The message of the connection's last error, else the table's.
    std::string message(KIV_RETCODE rc) const {
        char buf[1024] = "";
        KIV_RETCODE last = sOKAY;
        const KIV_RETCODE got = kiv_sqlGetLastError(hdbc_, &last, buf, sizeof buf);
        if ((got == sOKAY || got == sTRUNCATE) && last == rc && buf[0] != '\0') return buf;
        const char *state = nullptr, *text = nullptr;
        errorInfo(rc, &state, &text);
        return text;
    }

    // Reports a failure of code rc (of the statement h when given, for its
    // position), with the shell's own detail after the code's message when
    // one is given.
    Outcome fail(KIV_RETCODE rc, const ScriptStatement &s, KIV_STMT h = nullptr, const std::string &detail = {}) {
        const char *state = nullptr, *text = nullptr;
        errorInfo(rc, &state, &text);
        const std::string why = detail.empty() ? message(rc) : std::string(text) + ": " + detail;
        io_.error(format("%s: error %d [%s]: %s\n", where(rc, s, h).c_str(), static_cast<int>(rc), state, why.c_str()));
        return internalFault(rc) ? Outcome::kInternal : Outcome::kFailed;
    }

    void warn(KIV_RETCODE rc, const ScriptStatement &s) {
        const char *state = nullptr, *text = nullptr;
        errorInfo(rc, &state, &text);
        io_.error(format("%s:%u: warning %d [%s]: %s\n", source_, s.codeLine, static_cast<int>(rc), state, text));
    }

    KIV_SQL hdbc_;
    const Streams &io_;
    const char *source_;
    bool quiet_;
    bool lobs_;
    bool plan_;
    kiv::shell::TextFormats formats_;
};

// Reads the statements of in, runs each as it is complete, and tells the
// exit code. With a prompt the input is a terminal: a prompt is shown
// before each line.
int runInput(Shell &shell, PSP_FILE_STREAM in, const Streams &io, bool prompt, bool stopOnError) {
    kiv::shell::StatementSplitter splitter;
    std::vector<ScriptStatement> ready;
    std::string line;
    int code = kExitOk;
    auto runReady = [&]() -> bool {
        for (const ScriptStatement &s : ready) {
            const Shell::Outcome o = shell.run(s);
            if (o == Shell::Outcome::kInternal) {
                code = kExitInternal;
                return false;
            }
            if (o == Shell::Outcome::kFailed) {
                code = kExitFailed;
                if (stopOnError) return false;
            }
        }
        ready.clear();
        return true;
    };
    for (bool more = true; more;) {
        if (prompt) {
            (void)psp_fputs(splitter.pending() ? kContinuation : kPrompt, io.out);
            (void)psp_fflush(io.out);
        }
        line.clear();
        int32_t c = 0;
        while ((c = psp_fgetc(in)) >= 0) {
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        more = c >= 0;
        splitter.feed(line.data(), line.size(), ready);
        if (!runReady()) return code;
    }
    if (prompt) io.write("\n");
    ScriptStatement last;
    if (splitter.finish(&last)) {
        ready.push_back(std::move(last));
        (void)runReady(); // the end either way
    }
    return code;
}

// The file server and the connection, connected to the database asked
// for; kExitOk, or the exit code after saying why not.
int connect(const Options &o, const Streams &io, KIV_SQL *out, KIV_ENCRYPT *enc) {
    std::string serverUri;
    std::string tfsOptions;
    if (o.server != nullptr) {
        serverUri = o.server;
        if (serverUri.back() != '/') serverUri += '/';
        tfsOptions = "tfstype=remote";
    } else {
        tfsOptions = "tfstype=embed;docroot=" + quotedOption(o.docroot != nullptr ? o.docroot : ".");
    }
    KIV_TFS tfs = nullptr;
    KIV_RETCODE rc = kiv_kivAllocTFS(tfsOptions.c_str(), &tfs);
    const char *state = nullptr, *text = nullptr;
    if (rc != sOKAY) {
        errorInfo(rc, &state, &text);
        if (o.server != nullptr)
            io.error(format("kivsql: %s: cannot reach file servers by URI: error %d [%s]: %s\n", o.server,
                            static_cast<int>(rc), state, text));
        else
            io.error(format("kivsql: %s: cannot start the file server: error %d [%s]: %s\n",
                            o.docroot != nullptr ? o.docroot : ".", static_cast<int>(rc), state, text));
        return kExitInternal;
    }
    KIV_SQL hdbc = nullptr;
    rc = kiv_tfsAllocSqlEx(tfs, KIV_TRUE, nullptr, &hdbc);
    if (rc != sOKAY) {
        (void)kiv_tfsFree(tfs); // nothing was made on it
        errorInfo(rc, &state, &text);
        io.error(format("kivsql: cannot make a connection: error %d [%s]: %s\n", static_cast<int>(rc), state, text));
        return kExitInternal;
    }
    // Each statement commits its changes when it ends, unless a script
    // turns autocommit off and ends its transactions itself: changes left
    // pending at the exit are lost.
    rc = kiv_sqlSetOption(hdbc, "autocommit", "true");
    // The pass code's object goes with the connection: each database it
    // creates is encrypted under it, each it opens is checked against it.
    if (rc == sOKAY && o.passcode != nullptr) {
        rc = kiv_allocEncrypt(o.passcode, enc);
        if (rc == sOKAY) rc = kiv_sqlSetEncrypt(hdbc, *enc);
    }
    if (rc == sOKAY && o.catalog != nullptr) rc = kiv_sqlSetCatalogFromFile(hdbc, o.catalog);
    std::string database;
    if (o.database != nullptr) database = serverUri + o.database;
    if (rc == sOKAY)
        rc = kiv_sqlConnect(hdbc, o.server != nullptr ? serverUri.c_str() : nullptr,
                            o.database != nullptr ? database.c_str() : nullptr, KIV_OPEN_SHARED);
    if (rc < 0) {
        char buf[512] = "";
        KIV_RETCODE last = sOKAY;
        const KIV_RETCODE got = kiv_sqlGetLastError(hdbc, &last, buf, sizeof buf);
        errorInfo(rc, &state, &text);
        const std::string why = (got == sOKAY || got == sTRUNCATE) && last == rc && buf[0] != '\0' ? buf : text;
        const std::string what = o.database != nullptr ? "the database " + database : "the system catalog";
        io.error(format("kivsql: cannot open %s: error %d [%s]: %s\n", what.c_str(), static_cast<int>(rc), state,
                        why.c_str()));
        (void)kiv_sqlFree(hdbc);                          // frees the file server with it
        if (*enc != nullptr) (void)kiv_encryptFree(*enc); // nothing uses it any more
        *enc = nullptr;
        return kExitInternal;
    }
    *out = hdbc;
    return kExitOk;
}

// The command line into o; kExitOk to go on, or the exit code (usage and
// version shown: 0; bad usage: 2).
int parseCommandLine(int argc, char **argv, Options *o, const Streams &io, bool *stop) {
    *stop = true;
    KIV_CMDLINE_A cl;
    const KIV_CMD_DEFAULTS defaults = {0, 0}; // --docroot and --key
    KIV_CMDLINE_STATUS_A status;
    kiv_cmdlineSetProgramName("kivsql");
    const kiv::tool::VersionLine version = kiv::tool::versionLine("kivsql");
    const char *banner = kiv::tool::asksVersion(argc, argv) ? version.text : nullptr;
    const KIV_RETCODE rc = kiv_cmdlineInitEx(&cl, banner, argc, argv, kDescription, kOptions, &defaults, &status);
    if (rc == sCMD_USAGE || rc == sCMD_VERSION) return kExitOk;
    if (rc != sOKAY) return kExitUsage;
    const char *arg = nullptr;
    for (char c = kiv_cmdlineNextShortOption(&cl, &arg); c != '\0'; c = kiv_cmdlineNextShortOption(&cl, &arg)) {
        switch (c) {
            case 'd':
                o->database = arg;
                break;
            case 'c':
                o->catalog = arg;
                break;
            case 's':
                o->server = arg;
                break;
            case 'f':
                o->file = arg;
                break;
            case 'e':
                o->stopOnError = true;
                break;
            case 'l':
                o->lobs = true;
                break;
            case 'p':
                o->plan = true;
                break;
            default:
                return kExitUsage;
        }
    }
    o->quiet = status.quiet != KIV_FALSE;
    o->docroot = status.docroot;
    o->passcode = status.enc_key;
    auto usage = [&io](const std::string &text) {
        io.error("kivsql: error: " + text + " ('--help' for more information)\n");
        return kExitUsage;
    };
    if (o->server != nullptr && o->docroot != nullptr)
        return usage("--docroot and --server name two file servers: give one");
    if (o->server != nullptr && o->server[0] == '\0') return usage("--server needs a URI");
    if (o->database != nullptr && o->database[0] == '\0') return usage("--database needs a name");
    if (o->passcode != nullptr && o->passcode[0] == '\0') return usage("--key needs a pass code");
    if (o->catalog != nullptr && o->database == nullptr) return usage("--catalog goes with --database");
    if (o->catalog != nullptr && !endsWith(o->catalog, ".sdl") && !endsWith(o->catalog, ".cat"))
        return usage(std::string(o->catalog) + ": a catalog is a DDL script (.sdl) or a JSON catalog (.cat)");
    if (o->catalog != nullptr && !readableFile(o->catalog))
        return usage(std::string(o->catalog) + ": cannot read the catalog");
    if (o->file != nullptr && !readableFile(o->file)) return usage(std::string(o->file) + ": cannot read the file");
    *stop = false;
    return kExitOk;
}

int run(int argc, char **argv, const Streams &io) {
    Options o;
    bool stop = true;
    const int parsed = parseCommandLine(argc, argv, &o, io, &stop);
    if (stop) return parsed;
    KIV_SQL hdbc = nullptr;
    KIV_ENCRYPT enc = nullptr;
    const int connected = connect(o, io, &hdbc, &enc);
    if (connected != kExitOk) return connected;
    PSP_FILE_STREAM in = o.file != nullptr ? psp_fopen(o.file, "r", PSP_FILE_MODE_UNKNOWN) : psp_fopenStd("stdin");
    int code = kExitInternal;
    if (in == nullptr) {
        io.error(format("kivsql: %s: cannot read the file\n", o.file != nullptr ? o.file : "standard input"));
    } else {
        const bool prompt = o.file == nullptr && isatty(STDIN_FILENO) == 1;
        if (prompt && !o.quiet) {
            const kiv::tool::VersionLine v = kiv::tool::versionLine("kivsql");
            io.write(std::string(v.text) + "Statements end with ';'; Ctrl-D ends the session.\n");
        }
        Shell shell(hdbc, io, o.file != nullptr ? o.file : "stdin", o.quiet, o.lobs, o.plan);
        code = runInput(shell, in, io, prompt && !o.quiet, o.stopOnError);
        (void)psp_fclose(in); // read-only
    }
    const KIV_RETCODE rc = kiv_sqlFree(hdbc);       // disconnects, and frees the file server it owns
    if (enc != nullptr) (void)kiv_encryptFree(enc); // cannot fail for an object
    if (rc < 0) {
        const char *state = nullptr, *text = nullptr;
        errorInfo(rc, &state, &text);
        io.error(format("kivsql: closing the databases: error %d [%s]: %s\n", static_cast<int>(rc), state, text));
        return kExitInternal;
    }
    return code;
}

} // namespace

int main(int argc, char **argv) {
    if (psp_init() != sOKAY) return kExitInternal;
    Streams io;
    io.out = psp_fopenStd("stdout");
    io.err = psp_fopenStd("stderr");
    int code = kExitInternal;
    if (io.out != nullptr && io.err != nullptr) {
        try {
            code = run(argc, argv, io);
        } catch (const std::bad_alloc &) {
            io.error("kivsql: out of memory\n");
            code = kExitInternal;
        } catch (...) {
            io.error("kivsql: internal failure\n");
            code = kExitInternal;
        }
    }
    if (io.out != nullptr) (void)psp_fclose(io.out); // standard output: its failure changes nothing now
    if (io.err != nullptr) (void)psp_fclose(io.err);
    psp_term();
    return code;
}
