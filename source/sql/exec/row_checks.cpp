/*
 * row_checks.cpp - the CHECK constraints of a table, enforced on every row
 * an INSERT or UPDATE writes through SQL.
 *
 * The constraints of the target table (its table check and each column's
 * check, a domain's included, where VALUE stands for the column) are
 * compiled once per compiled statement into one query over the table,
 * "SELECT IF(NOT (c1), 0, 1), ... FROM db.table", kept with the statement
 * (stmttag). Its code is run over the row just written: the row's columns
 * are read from the writer's cursor into the query's one plan step, and a
 * result of 0 (the condition FALSE) fails the statement with eCHECK naming
 * the constraint; TRUE and unknown pass, as SQL says. The statement's
 * rollback undoes the row.
 *
 * The query's execution state is built at the first row of an execution
 * and hangs on the writer's state (rowChecks), closed with it.
 */
#include <strings.h>

#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/handle/sql_handle.h"
#include "sql/sql_parse.h"

/* The constraints compiled for one statement packet and target table. */
struct ROW_CHECK_SET_S {
    const void *forPkt; /* the statement packet they were compiled for */
    KIV_DB hDb;
    uint16_t tblNdx;
    SELECT_STMT *pkt; /* NULL: the table has no constraint */
    char **labels;    /* per result column: the constraint's name for messages */
    uint16_t count;   /* labels made */
};

/* One execution's state of the constraints' query. */
struct ROW_CHECKS_S {
    const ROW_CHECK_SET *set;
    STMT_EXEC *state; /* NULL when the table has no constraint */
};

namespace {
namespace row_checks {

using kiv::exec::raise;

// Text pieces appended into one buffer of known room.
class TextBuf {
  public:
    TextBuf(char *buf, size_t room) : buf_(buf), room_(room) {}
    void put(const char *s, size_t n) {
        KIV_ASSERT(len_ + n < room_);
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // A name as a quoted identifier (an inner quote doubled).
    void quoted(const char *name) {
        put("\"", 1);
        for (const char *p = name; *p != '\0'; ++p) {
            if (*p == '"') put("\"", 1);
            put(p, 1);
        }
        put("\"", 1);
    }
    size_t length() const { return len_; }

  private:
    char *buf_;
    size_t room_;
    size_t len_ = 0;
};

// The room a name takes quoted.
size_t quotedSize(const char *name) {
    size_t n = 2;
    for (const char *p = name; *p != '\0'; ++p) n += *p == '"' ? 2 : 1;
    return n;
}

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#'; }

// The condition of a stored check text "CHECK (condition)": from its
// opening parenthesis on.
const char *conditionOf(const char *check) {
    const char *p = check;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (strncasecmp(p, "CHECK", 5) == 0) p += 5;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

// Appends the condition cond, each bare word VALUE (outside literals,
// quoted names and comments, not after a '.') replaced by the column
// named column (when given). With out NULL only measures: the bytes it
// would append.
size_t putCondition(TextBuf *out, const char *cond, const char *column) {
    size_t n = 0;
    auto emit = [&](const char *s, size_t len) {
        if (out != nullptr) out->put(s, len);
        n += len;
    };
    const char *p = cond;
    while (*p != '\0') {
        const char *start = p;
        if (*p == '\'' || *p == '"') {
            const char q = *p++;
            while (*p != '\0') {
                if (*p == q && p[1] == q) {
                    p += 2;
                } else if (*p++ == q) {
                    break;
                }
            }
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p != '\0' && !(p[0] == '*' && p[1] == '/')) ++p;
            if (*p != '\0') p += 2;
        } else if (identStart(*p)) {
            while (identChar(*p)) ++p;
            const bool afterDot = start > cond && start[-1] == '.';
            if (column != nullptr && !afterDot && p - start == 5 && strncasecmp(start, "VALUE", 5) == 0) {
                if (out != nullptr) out->quoted(column);
                n += quotedSize(column);
                continue;
            }
        } else {
            ++p;
        }
        emit(start, static_cast<size_t>(p - start));
    }
    return n;
}

// One constraint of the table: its text, the column VALUE stands for
// (NULL for the table's check) and its name for messages.
struct Check {
    const char *text;
    const char *column;
    const char *label;
};

// The table's constraints into out (room for every active column and the
// table's check); their count.
uint16_t gatherChecks(SCH_TBL_INFO_C tbl, Check *out) {
    uint16_t n = 0;
    if (const char *text = sch_tbl_check_str(tbl); text != nullptr) {
        const char *name = sch_tbl_check_name(tbl);
        out[n++] = Check{text, nullptr, name};
    }
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD)) {
        const char *text = sch_col_check_str(c);
        if (text == nullptr) continue;
        const char *cname = sch_col_name(c);
        out[n++] = Check{text, cname, sch_col_check_name(c)};
    }
    return n;
}

// The name a failed constraint is reported by, kept with the statement
// (the catalog may be reloaded meanwhile): its own, else "TABLE" for the
// table's check and "TABLE.COLUMN" for a column's.
char *labelOf(KIV_STMT hstmt, const Check &check, const char *tname) {
    const char *name = check.label;
    const size_t len = name != nullptr           ? std::strlen(name) + 1
                       : check.column != nullptr ? std::strlen(tname) + std::strlen(check.column) + 2
                                                 : std::strlen(tname) + 1;
    auto *l = kiv::tagNewArray<char>(hstmt->stmttag, len, PSP_MEM_PLAIN);
    if (l == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    if (name != nullptr) {
        std::memcpy(l, name, len);
    } else if (check.column != nullptr) {
        (void)psp_snprintf(l, len, "%s.%s", tname, check.column);
    } else {
        std::memcpy(l, tname, len);
    }
    return l;
}

// The statement's compiled fields, put back however the compilation of
// the constraints' query ends.
class CompileAside {
  public:
    explicit CompileAside(KIV_STMT hstmt)
        : hstmt_(hstmt), stmtpkt_(hstmt->stmtpkt), stmtsz_(hstmt->stmtsz), stype_(hstmt->stype), scode_(hstmt->scode),
          nocols_(hstmt->nocols), nopars_(hstmt->nopars), state_(hstmt->state), opFlags_(hstmt->op_flags) {}
    ~CompileAside() {
        freeParserMemory(hstmt_);
        hstmt_->stmtpkt = stmtpkt_;
        hstmt_->stmtsz = stmtsz_;
        hstmt_->stype = stype_;
        hstmt_->scode = scode_;
        hstmt_->nocols = nocols_;
        hstmt_->nopars = nopars_;
        hstmt_->state = state_;
        hstmt_->op_flags = opFlags_;
    }
    CompileAside(const CompileAside &) = delete;
    CompileAside &operator=(const CompileAside &) = delete;

  private:
    KIV_STMT hstmt_;
    void *stmtpkt_;
    uint32_t stmtsz_;
    STMT_TYPE stype_;
    SQL_SCODE scode_;
    uint16_t nocols_;
    uint16_t nopars_;
    ZSQL_STMT_STATE state_;
    uint32_t opFlags_;
};

// Compiles the constraints of table tblNdx of odb into set (stmttag).
void compile(KIV_STMT hstmt, const OPEN_DB &odb, uint16_t tblNdx, ROW_CHECK_SET *set) {
    SCH_TBL_INFO_C tbl = sch_table(odb.hDb->sch, tblNdx);
    if (tbl == nullptr) raise(hstmt, eTABNOTFOUND, odb.name);
    uint32_t ncols = 0;
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD))
        ++ncols;
    auto *checks = kiv::tagNewArray<Check>(hstmt->exectag, ncols + 1);
    if (checks == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    const uint16_t count = gatherChecks(tbl, checks);
    if (count == 0) {
        PSP_FREE_MEM(checks, hstmt->exectag);
        return;
    }

    static constexpr const char *kHead = "SELECT ";
    static constexpr const char *kOpen = "IF(NOT ";
    static constexpr const char *kClose = ", 0, 1)";
    const char *dbName = odb.name != nullptr ? odb.name : "";
    size_t room =
        std::strlen(kHead) + std::strlen(" FROM ") + quotedSize(dbName) + 1 + quotedSize(sch_tbl_name(tbl)) + 1;
    for (uint16_t i = 0; i < count; ++i)
        room += std::strlen(kOpen) + putCondition(nullptr, conditionOf(checks[i].text), checks[i].column) +
                std::strlen(kClose) + 2;
    auto *text = kiv::tagNewArray<char>(hstmt->exectag, room, PSP_MEM_PLAIN);
    if (text == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    TextBuf out(text, room);
    out.put(kHead);
    for (uint16_t i = 0; i < count; ++i) {
        if (i > 0) out.put(", ");
        out.put(kOpen);
        (void)putCondition(&out, conditionOf(checks[i].text), checks[i].column);
        out.put(kClose);
    }
    out.put(" FROM ");
    out.quoted(dbName);
    out.put(".");
    out.quoted(sch_tbl_name(tbl));

    SELECT_STMT *pkt = nullptr;
    {
        const uint16_t markers = hstmt->nopars;
        CompileAside aside(hstmt);
        hstmt->state = SS_COMPILING;
        sqlParseReset(hstmt->psp, text);
        (void)sqlParse(hstmt->psp, nullptr, 1); // raises unless it compiled
        pkt = static_cast<SELECT_STMT *>(hstmt->stmtpkt);
        if (hstmt->stype != sqlSELECT || pkt == nullptr || hstmt->nopars != markers)
            raise(hstmt, eSQL_SYSTEM, "CHECK constraint query");
    }
    // A constraint reads the row being written, nothing else: no subquery,
    // no aggregate; and it takes no lock of its own (the writer holds the
    // table's).
    if (pkt->nosubqs > 0 || (pkt->flags & ZSQL_SF_AGGREGATES) != 0 || pkt->norcols != count || pkt->notabs != 1) {
        PSP_FREE_MEM(pkt, hstmt->stmttag);
        raise(hstmt, eNOTIMPLEMENTED, "a CHECK constraint with a subquery or an aggregate");
    }
    pkt->noLEntries = 0;
    set->labels = kiv::tagNewArray<char *>(hstmt->stmttag, count);
    if (set->labels == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    for (uint16_t i = 0; i < count; ++i) {
        set->labels[i] = labelOf(hstmt, checks[i], sch_tbl_name(tbl));
        set->count = static_cast<uint16_t>(i + 1);
    }
    set->pkt = pkt;
    PSP_FREE_MEM(text, hstmt->exectag);
    PSP_FREE_MEM(checks, hstmt->exectag);
}

// The statement's constraints of the target (compiled when the statement
// packet or the target differ from the last ones).
const ROW_CHECK_SET *setFor(KIV_STMT hstmt, const OPEN_DB &odb, uint16_t tblNdx) {
    ROW_CHECK_SET *set = hstmt->rowCheckSet;
    if (set != nullptr && set->forPkt == hstmt->stmtpkt && set->hDb == odb.hDb && set->tblNdx == tblNdx) return set;
    cxpDropRowChecks(hstmt);
    // Without its key until compiled: a failed compilation is tried again.
    set = kiv::tagNew<ROW_CHECK_SET>(hstmt->stmttag);
    if (set == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    hstmt->rowCheckSet = set;
    compile(hstmt, odb, tblNdx, set);
    set->forPkt = hstmt->stmtpkt;
    set->hDb = odb.hDb;
    set->tblNdx = tblNdx;
    return set;
}

// The constraints' execution state of the writer's state sxp.
ROW_CHECKS *checksOf(STMT_EXEC *sxp) {
    if (sxp->rowChecks != nullptr) return sxp->rowChecks;
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const TABLE_ACCESS &target = sxp->tabdata[0];
    KIV_ASSERT(target.dbno < hdbc->nodbs && hdbc->dbs[target.dbno].hDb != nullptr);
    const ROW_CHECK_SET *set = setFor(hstmt, hdbc->dbs[target.dbno], target.tblNdx);
    auto *rc = kiv::tagNew<ROW_CHECKS>(hstmt->exectag);
    if (rc == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    rc->set = set;
    if (set->pkt != nullptr) {
        rc->state = cxpInitStmtExec(hstmt, sqlSELECT, set->pkt);
        KIV_ASSERT(rc->state->xplan != nullptr && rc->state->xplan[0].cursor == nullptr);
    }
    sxp->rowChecks = rc;
    return rc;
}

// The writer's cursor lent to the constraints' plan step while it reads
// the row; never closed by it.
class LentCursor {
  public:
    LentCursor(XP_STEP &xp, KIV_CURSOR cursor) : xp_(xp) { xp_.cursor = cursor; }
    ~LentCursor() { xp_.cursor = nullptr; }
    LentCursor(const LentCursor &) = delete;
    LentCursor &operator=(const LentCursor &) = delete;

  private:
    XP_STEP &xp_;
};

} // namespace row_checks
} // namespace

using kiv::exec::raise;

extern "C" void cxpVerifyRowChecks(STMT_EXEC *sxp, KIV_CURSOR cursor) {
    KIV_ASSERT(sxp != nullptr && sxp->tabdata != nullptr && cursor != nullptr);
    ROW_CHECKS *rc = row_checks::checksOf(sxp);
    STMT_EXEC *cs = rc->state;
    if (cs == nullptr) return;
    KIV_STMT hstmt = sxp->hstmt;
    XP_STEP &xp = cs->xplan[0];
    if (xp.numCols > 0) {
        const KIV_RETCODE r = kiv_cursorReadColumnsIntoValues(cursor, xp.pColValues, xp.numCols);
        if (r < 0) raise(hstmt, r, "error reading the record");
    }
    const auto *pkt = static_cast<const SELECT_STMT *>(cs->ssp);
    {
        row_checks::LentCursor lent(xp, cursor);
        cs->stepno = 0;
        cxpReadColData(cs);
        for (uint16_t k = 0; k < pkt->norcols; ++k) kiv_valueInit(&cs->row[k]);
        (void)eeeEvaluate(EVAL_COLUMNS, cs);
    }
    for (uint16_t k = 0; k < pkt->norcols; ++k) {
        const KIV_VALUE &v = cs->row[k];
        int16_t sign = 1;
        // 0: the condition is FALSE; TRUE (1) and unknown (NULL) pass.
        if (v.status == vsOKAY && kiv_valueGetSign(&v, &sign) == sOKAY && sign == 0)
            raise(hstmt, eCHECK, rc->set->labels[k]);
    }
}

extern "C" bool cxpHasRowChecks(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->tabdata != nullptr);
    return row_checks::checksOf(sxp)->state != nullptr;
}

extern "C" KIV_RETCODE cxpCloseRowChecks(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr);
    ROW_CHECKS *rc = sxp->rowChecks;
    sxp->rowChecks = nullptr;
    if (rc == nullptr || rc->state == nullptr) return sOKAY;
    KIV_ASSERT(rc->state->xplan == nullptr || rc->state->xplan[0].cursor == nullptr);
    return cxpCloseState(rc->state);
}

extern "C" void cxpDropRowChecks(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    ROW_CHECK_SET *set = hstmt->rowCheckSet;
    hstmt->rowCheckSet = nullptr;
    if (set == nullptr) return;
    for (uint16_t i = 0; set->labels != nullptr && i < set->count; ++i) PSP_FREE_MEM(set->labels[i], hstmt->stmttag);
    if (set->labels != nullptr) PSP_FREE_MEM(set->labels, hstmt->stmttag);
    if (set->pkt != nullptr) PSP_FREE_MEM(set->pkt, hstmt->stmttag);
    PSP_FREE_MEM(set, hstmt->stmttag);
}
