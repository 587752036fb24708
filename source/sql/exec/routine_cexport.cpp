// routine_cexport.cpp - the C source of a compiled stored procedure or
// function, written when the connection's genProcCFile option is set (SET
// GENERATE PROC SOURCE FILE ON) as the last step of creating it: NAME_ssp.c
// defines the routine's definition (NAME_defn, a PROC_DEFN of kivsqltypes.h)
// and its arrays as static data, NAME_ssp.h declares it. NAME is the
// routine's name as CREATE wrote it (CREATE PROCEDURE p gives p_ssp.c and
// p_defn, though the catalog knows the routine as P); the definition holds
// the catalog's name, under which CALL finds it. An application compiles
// them in and registers the definition with kiv_sqlRegisterProcedure.
//
// Names become file names and C text: a routine whose name is not a C
// identifier (which is also a safe file-name component) gets no files, and
// every text written into a C string literal is escaped. Every member of
// every record is initialized, so that the files compile cleanly with
// -Wall -Wextra. A file that cannot be opened or written is reported; the
// routine stays created.
#include <cstdarg>
#include <cstring>

#include "kivdate.h"
#include "kivsql.h"
#include "base/types/typeinfo.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/psp_log.h"
#include "psp/psp_retcode.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/zsql_routine.h"

namespace {
namespace routine_cexport {

constexpr size_t kDateSize = 100;

bool isCIdentifier(const char *s) {
    if (s == nullptr || s[0] == '\0') return false;
    for (size_t i = 0; s[i] != '\0'; i++) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!alpha && (i == 0 || c < '0' || c > '9')) return false;
    }
    return true;
}

// One output file: every write is checked, a failure is raised (with the
// file's name) when the file is closed, or at once when it cannot be
// opened; outside a call frame the raise returns and the writes that
// follow do nothing.
class Out {
  public:
    Out(KIV_STMT hstmt, const char *name) : hstmt_(hstmt), name_(name) {
        f_ = psp_fopen(name, "w", PSP_FILE_MODE_UTF8);
        if (f_ == nullptr) fail();
    }
    ~Out() {
        if (f_ != nullptr) (void)psp_fclose(f_); // only on an unwind: close() reports
    }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    void print(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (f_ == nullptr) return;
        va_list args;
        va_start(args, format);
        const int32_t n = psp_vfprintf(f_, format, args);
        va_end(args);
        if (n < 0) ok_ = false;
    }
    // text as a C string literal: quotes, backslashes, question marks (no
    // trigraph can form) and every byte outside printable ASCII escaped,
    // the latter as three octal digits so that no following digit joins.
    void literal(const char *text) {
        print("\"");
        for (const char *p = text; *p != '\0'; p++) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c == '?')
                print("\\%c", c);
            else if (c < 0x20 || c > 0x7E)
                print("\\%03o", static_cast<unsigned>(c));
            else
                print("%c", c);
        }
        print("\"");
    }
    void literalOrNull(const char *text) {
        if (text != nullptr)
            literal(text);
        else
            print("NULL");
    }
    // The file's result: sOKAY, or the code raised.
    KIV_RETCODE close() {
        if (f_ == nullptr) return rc_;
        const int32_t rc = psp_fclose(f_);
        f_ = nullptr;
        if (rc != 0 || !ok_) fail();
        return rc_;
    }

  private:
    void fail() {
        ok_ = false;
        rc_ = errStmtExec(hstmt_, eSQL_GENFILE, name_); // unwinds inside a frame
    }

    KIV_STMT hstmt_;
    const char *name_;
    PSP_FILE_STREAM f_ = nullptr;
    bool ok_ = true;
    KIV_RETCODE rc_ = sOKAY;
};

// The date of the files' head comment.
[[nodiscard]] KIV_RETCODE today(KIV_STMT hstmt, const char *file, char (&date)[kDateSize]) {
    if (kiv_dateNowAsString(hstmt->hdbc->time_zone, date, sizeof date) != sOKAY)
        return errStmtExec(hstmt, eSQL_GENFILE, file);
    return sOKAY;
}

// A type's enumerator name; its number where the type has no record.
void typeName(Out &out, uint32_t type) {
    const KIV_TYPE_INFO *info = type != KIV_NOVAL ? b_typeGetInfo(static_cast<KIV_TYPE>(type)) : nullptr;
    if (type == KIV_NOVAL)
        out.print("KIV_NOVAL");
    else if (info != nullptr && info->enum_name != nullptr)
        out.print("%s", info->enum_name);
    else
        out.print("%u", type);
}

void lockTable(Out &out, const char *name, const char *kind, const KIV_TABLE_ID *ids, uint32_t n) {
    if (n == 0) return;
    out.print("static KIV_TABLE_ID %s_%s[%u] = {", name, kind, n);
    for (uint32_t i = 0; i < n; i++) out.print("%s%s0x%08x", i > 0 ? ", " : "", i % 6 == 0 ? "\n    " : "", ids[i]);
    out.print("\n};\n");
}

// name: the base of the C identifiers, the routine's name as written.
[[nodiscard]] KIV_RETCODE writeSource(KIV_STMT hstmt, const PROC_DEFN *d, const char *name, const char *file) {
    char date[kDateSize] = "";
    Out out(hstmt, file);
    KIV_TRY(today(hstmt, file, date));
    out.print("/* KIV-Created SQL Stored Procedure File: %s */\n\n", date);
    out.print("#include \"kivsqltypes.h\"\n\n");

    if (d->noglobals > 0) {
        out.print("static char *%s_globals[%u] = { /*lint !e956 */", name, static_cast<unsigned>(d->noglobals));
        for (uint16_t i = 0; i < d->noglobals; i++) {
            out.print("%s%s", i > 0 ? ",  " : "", i % 6 == 0 ? "\n    " : "");
            out.literal(d->globals[i]);
        }
        out.print("\n};\n\n");
    }

    out.print("static uint8_t %s_stmts[%u] = { /*lint !e956 */", name, d->stmtslen);
    for (uint32_t i = 0; i < d->stmtslen; i++)
        out.print("%s%s0x%02x", i > 0 ? ",  " : "", i % 10 == 0 ? "\n    " : "", static_cast<unsigned>(d->stmtpkts[i]));
    out.print("\n};\n\n");

    if (d->noargs > 0) {
        out.print("static VAR_DESCR %s_args[%d] = { /*lint !e956 */", name, static_cast<int>(d->noargs));
        for (uint16_t i = 0; i < d->noargs; i++) {
            const VAR_DESCR &a = d->args[i];
            out.print("%s\n    {", i > 0 ? ", " : "");
            out.literal(a.name != nullptr ? a.name : "");
            out.print(", %d, ", static_cast<int>(a.vtype));
            typeName(out, a.type);
            out.print(", %u, %u, %u, {0, 0}, 0}", static_cast<unsigned>(a.dim), static_cast<unsigned>(a.prec),
                      static_cast<unsigned>(a.scale));
        }
        out.print("\n};\n\n");
    }

    lockTable(out, name, "rlocktabs", d->rlocktabs, d->noRLocks);
    lockTable(out, name, "wlocktabs", d->wlocktabs, d->noWLocks);

    out.print("static STMT_DESCR %s_descrs[%d] = {\n", name, static_cast<int>(d->nostmts));
    for (uint16_t i = 0; i < d->nostmts; i++) {
        const STMT_DESCR &s = d->stmts[i];
        const char *type = kiv_getStmtTypeStr(s.stype);
        out.print("%s    {", i > 0 ? ",\n" : "");
        if (type[0] != '\0')
            out.print("%s", type);
        else
            out.print("%d", static_cast<int>(s.stype));
        out.print(", %u, %u, {0, 0, 0, 0}, NULL}", s.pktsz, s.pktpos);
    }
    out.print("\n};\n\n");

    out.print("const PROC_DEFN %s_defn = {", name);
    out.literal(ZSQL_PROC_VERSION);
    out.print(", ");
    out.literal(d->name); // the catalog's name, which CALL finds
    out.print(", %d, ", static_cast<int>(d->ptype));
    typeName(out, d->rtype);
    out.print(", %llu, NULL_MEMTAG", static_cast<unsigned long long>(d->psm_time));
    out.print(", %u, %d, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u", static_cast<unsigned>(d->rprec),
              static_cast<int>(d->determ), static_cast<unsigned>(d->result_sets), static_cast<unsigned>(d->noargs),
              static_cast<unsigned>(d->maxvars), static_cast<unsigned>(d->maxcurs), static_cast<unsigned>(d->maxhdlrs),
              static_cast<unsigned>(d->maxnest), static_cast<unsigned>(d->noglobals), static_cast<unsigned>(d->nostmts),
              d->noRLocks, d->noWLocks, d->stmtszlen, d->stmtslen);
    const auto array = [&out, name](bool present, const char *kind) {
        if (present)
            out.print(", %s_%s", name, kind);
        else
            out.print(", NULL");
    };
    array(d->noglobals > 0, "globals");
    array(d->noargs > 0, "args");
    array(d->noRLocks > 0, "rlocktabs");
    array(d->noWLocks > 0, "wlocktabs");
    out.print(", %s_descrs, %s_stmts, ", name, name);
    out.literalOrNull(d->dbname != nullptr && d->dbname[0] != '\0' ? d->dbname : nullptr);
    out.print(", NULL, ");
    out.literalOrNull(d->filename != nullptr && d->filename[0] != '\0' ? d->filename : nullptr);
    out.print(", %u, NULL, 0, 0};\n\n", d->start_line);
    return out.close();
}

[[nodiscard]] KIV_RETCODE writeHeader(KIV_STMT hstmt, const char *name, const char *file) {
    char date[kDateSize] = "";
    Out out(hstmt, file);
    KIV_TRY(today(hstmt, file, date));
    out.print("/* KIV-Created SQL Stored Procedure header file: %s */\n\n", date);
    out.print("#include \"kivsqltypes.h\"\n\n");
    out.print("extern const PROC_DEFN %s_defn; /*lint !e956 */\n\n", name);
    return out.close();
}

} // namespace routine_cexport
} // namespace

bool cxpProcCFileNameRefused(KIV_SQL hdbc, STMT_TYPE pkt_type, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->opts.genProcCFile == KIV_FALSE || pkt_type == sqlCRTRIG) return false;
    return !routine_cexport::isCIdentifier(name);
}

KIV_RETCODE cxpGenProcCFile(KIV_STMT hstmt, const PROC_DEFN *defn, const char *cname) {
    KIV_ASSERT(hstmt != nullptr && defn != nullptr);
    if (hstmt->hdbc->opts.genProcCFile == KIV_FALSE || defn->ptype == ptPROC_TRIG) return sOKAY;
    KIV_ASSERT(defn->nostmts > 0 && defn->stmts != nullptr && defn->stmtpkts != nullptr);
    const char *name = cname != nullptr ? cname : defn->name;
    char file[300];
    if (!routine_cexport::isCIdentifier(name) || std::strlen(name) + sizeof "_ssp.c" > sizeof file)
        return errStmtExec(hstmt, eINVIDENTIFIER, name != nullptr ? name : "");
    (void)psp_snprintf(file, sizeof file, "%s_ssp.c", name);
    KIV_TRY(routine_cexport::writeSource(hstmt, defn, name, file));
    (void)psp_snprintf(file, sizeof file, "%s_ssp.h", name);
    return routine_cexport::writeHeader(hstmt, name, file);
}
