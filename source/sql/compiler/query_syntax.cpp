// query_syntax.cpp - what the grammar's query rules do: opening query
// blocks and their headings, the result columns of the select list, the
// tables of the FROM list matched to the prescan's entries, joins and
// their conditions, the clause bits of WHERE and HAVING, GROUP BY and
// ORDER BY items, LIMIT, the FOR clauses and the ends of queries and
// subqueries (sql_compiler.h). The query compiler (select_compile.h) does
// the resolving and the compiling; this file holds the order in which the
// grammar calls it and the checks made while parsing.
#include <strings.h>

#include <cstring>

#include "base/parse/lexer.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kiverrors.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/util/sql_values.h"
#include "sql/zsqlsys.h"

using kiv::expr::currentBlock;
using kiv::expr::isEmpty;

namespace {

constexpr uint16_t kQuantifierFirst = 2;
constexpr int16_t kNoStep = -1;

SELECT_DATA *block(PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr);
    return sdp;
}

char *copyText(PARSE_STATE *psp, const char *text) {
    char *copy = kiv::tagStrdup(psp->parsetag, text);
    if (copy == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return copy;
}

ZSQL_LIST *append(PARSE_STATE *psp, ZSQL_LIST *list, const void *obj, uint32_t len) {
    ZSQL_LIST *node = listAddObj(list, obj, len, psp->parsetag);
    if (node == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return list != nullptr ? list : node;
}

bool sameName(const char *a, const char *b) { return a == nullptr || b == nullptr ? a == b : strcasecmp(a, b) == 0; }

void setPosition(SELECT_DATA *sdp, const YYTOKPOS *pos) {
    const size_t n = strnlen(pos->file, sizeof sdp->file - 1);
    memcpy(sdp->file, pos->file, n);
    sdp->file[n] = 0;
    sdp->line = pos->line;
    sdp->column = pos->column;
}

// ---- headings ---------------------------------------------------------------

bool startsWithWord(const char *text, const char *word) {
    const size_t n = strlen(word);
    return strncasecmp(text, word, n) == 0 && text[n] == ' ';
}

// The heading of the select-list expression just reduced: the text saved
// since SELECT or the comma, without the look-ahead token that the parser
// read to see the expression end (an alias, AS, a clause word) and without
// the FIRST or HIDE in front of it.
char *takeHeading(PARSE_STATE *psp, const SELECT_DATA *sdp, bool hidden) {
    const char *last = b_lexGetTokString(psp->hLex);
    const char *look = copyText(psp, last != nullptr ? last : "");
    char *text = b_lexExprGet(psp->hLex);
    if (text == nullptr) return nullptr;
    if ((sdp->flags & ZSQL_SF_QUANTIFIER) == kQuantifierFirst && startsWithWord(text, "FIRST")) text += 6;
    if (hidden && startsWithWord(text, "HIDE")) text += 5;
    size_t len = strlen(text);
    const size_t m = strlen(look);
    if (m > 0 && m < len) {
        // The saved text keeps names as written, the token's text is folded.
        if (strcasecmp(text + len - m, look) == 0) {
            len -= m;
        } else if (m + 2 < len && text[len - 1] == '"' && text[len - m - 2] == '"' &&
                   strncmp(text + len - m - 1, look, m) == 0) {
            len -= m + 2; // a quoted alias
        }
    }
    while (len > 0 && text[len - 1] == ' ') --len;
    text[len] = 0;
    return len > 0 ? text : nullptr;
}

// ---- tables -------------------------------------------------------------------

// The table entry numbered step, or -1.
int32_t entryOfStep(const SELECT_DATA *sdp, int16_t step) {
    for (uint16_t i = 0; i < sdp->notabs; ++i)
        if (sdp->tabdata[i].stepno == step) return i;
    return -1;
}

// The active column of a table with that name, or NULL.
SCH_COL_INFO_C findColumn(SCH_TBL_INFO_C tbl, const char *name) {
    return tbl != nullptr ? sch_find_col_by_name(tbl, name) : nullptr;
}

// A read of column name of table entry e.
void columnLeaf(PARSE_STATE *psp, SELECT_DATA *sdp, int32_t e, const char *name, EXPR_PTR *out) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    sscSelTabColRef(sscEntryName(psp, sdp->tabdata[e]), name, sdp, &v);
    if (v.type != KIV_COLREF) sscExprRaise(psp, eSQL_NOCOLUMN, name);
    sscExprLeaf(OP_READ, &v, nullptr, out, psp);
}

void andInto(PARSE_STATE *psp, EXPR_PTR *into, EXPR_PTR *cond) {
    if (isEmpty(into)) {
        *into = *cond;
        return;
    }
    EXPR_PTR left = *into;
    sscExprNode(OP_AND, &left, cond, into, psp);
}

// left.col = right.col of a join (an outer-join equality with the
// preserved side first), and-ed into conj.
void joinEquality(PARSE_STATE *psp, SELECT_DATA *sdp, int16_t ojbits, int32_t le, int32_t re, const char *lname,
                  const char *rname, EXPR_PTR *conj) {
    EXPR_PTR l = kiv::expr::emptyHandle();
    EXPR_PTR r = kiv::expr::emptyHandle();
    columnLeaf(psp, sdp, le, lname, &l);
    columnLeaf(psp, sdp, re, rname, &r);
    EXPR_PTR eq = kiv::expr::emptyHandle();
    if (ojbits == ZSQL_BLK_OJ_LEFT)
        sscExprOuterJoin(&l, &r, &eq, psp);
    else if (ojbits == ZSQL_BLK_OJ_RIGHT)
        sscExprOuterJoin(&r, &l, &eq, psp);
    else
        sscExprNode(OP_EQ, &l, &r, &eq, psp);
    andInto(psp, conj, &eq);
}

} // namespace

// ---- blocks and the select list ------------------------------------------------

void sscQueryOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    SELECT_DATA *sdp = sscSelectInit(sqlSELECT, psp);
    KIV_ASSERT(sdp == currentBlock(psp) && (sdp->state & ZSQL_BLK_SELECT_LIST) != 0);
    setPosition(sdp, pos);
    // Saving starts with the token read last, SELECT, which it leaves out;
    // the prescan has put the lexer back as it found it.
    b_lexExprSaveBegin(psp->hLex);
}

void sscSubqueryOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    const SELECT_DATA *outer = currentBlock(psp);
    SELECT_DATA *sdp = sscSelectInit(sqlSELECT, psp);
    KIV_ASSERT(sdp == currentBlock(psp) && sdp != outer);
    sdp->state |= ZSQL_BLK_SUBQUERY;
    setPosition(sdp, pos);
}

void sscSetQuantifier(PARSE_STATE *psp, uint16_t quantifier) {
    KIV_ASSERT(quantifier <= kQuantifierFirst);
    SELECT_DATA *sdp = block(psp);
    sdp->flags = static_cast<uint16_t>((sdp->flags & ~ZSQL_SF_QUANTIFIER) | quantifier);
}

void sscHeadingRestart(PARSE_STATE *psp) {
    KIV_ASSERT((block(psp)->state & ZSQL_BLK_SUBQUERY) == 0);
    // The comma is the token read last; the lexer does not save it.
    b_lexExprSaveBegin(psp->hLex);
}

void sscSelectStar(PARSE_STATE *psp, const YYSTYPE *qualifier) {
    sscSelColStar(qualifier != nullptr ? qualifier->tok.tid : nullptr, psp);
}

void sscSelectExpr(PARSE_STATE *psp, EXPR_PTR *expr, bool hidden) {
    SELECT_DATA *sdp = block(psp);
    char *hdg = (sdp->state & ZSQL_BLK_SUBQUERY) == 0 ? takeHeading(psp, sdp, hidden) : nullptr;
    const int16_t tcolno = kiv::expr::isLeaf(*expr, OP_READ) ? expr->p.leaf->val.vt.i16v : static_cast<int16_t>(-1);
    const uint16_t before = sdp->norcols;
    addResultCol(tcolno, nullptr, hdg, expr, hidden, sdp);
    KIV_ASSERT(sdp->norcols == before + 1);
    (void)before;
}

void sscResultAlias(PARSE_STATE *psp, const YYSTYPE *name) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT(sdp->norcols > 0);
    sdp->rcols[sdp->norcols - 1].name = copyText(psp, name->tok.tid);
}

// ---- FROM -----------------------------------------------------------------------

void sscFromOpen(PARSE_STATE *psp) {
    SELECT_DATA *sdp = block(psp);
    sdp->state = (sdp->state & ~ZSQL_BLK_SELECT_LIST) | ZSQL_BLK_FROM_WHERE;
}

void sscFromEnd(PARSE_STATE *psp) {
    SELECT_DATA *sdp = block(psp);
    for (uint16_t i = 0; i < sdp->notabs; ++i) {
        SCH_TBL_INFO_C tbl = sscEntryTable(psp, sdp->tabdata[i]);
        sdp->tabdata[i].vt_flag = tbl != nullptr && sch_tbl_type(tbl) == KIV_TABLE_VIRTUAL ? 1 : 0;
    }
    sdp->state &= ~ZSQL_BLK_FROM_WHERE;
}

int16_t sscTableRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const char *corr) {
    SELECT_DATA *sdp = block(psp);
    const char *name = table->tok.tid;
    const YYTOKPOS *pos = db != nullptr ? &db->pos : &table->pos;
    QUAL_ID qid{name, db != nullptr ? db->tok.tid : nullptr};
    ZSQL_DBID dbno = 0;
    KIV_TBL_INDEX tblNdx = 0;
    const KIV_RETCODE rc = catFindTable(psp->hstmt, psp->hdbc, &qid, &dbno, &tblNdx);
    if (rc != sOKAY) sqlRaiseAt(psp, rc, name, pos);
    for (uint16_t i = 0; i < sdp->notabs; ++i) {
        TABLE_ACCESS &ta = sdp->tabdata[i];
        if (ta.dbno != dbno || ta.tblNdx != tblNdx || !sameName(ta.corrnm, corr)) continue;
        if (ta.stepno != kNoStep) break; // named twice: the prescan would have refused it
        ta.stepno = sdp->tabseqno++;
        return ta.stepno;
    }
    // The prescan could not read this FROM list: its tables are unknown.
    sqlRaiseAt(psp, eSYNTAX, name, pos);
}

int16_t sscJoinType(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos) {
    SELECT_DATA *sdp = block(psp);
    switch (kind) {
        case ZSQL_JOIN_INNER:
            sdp->lastoj = 0;
            return 0;
        case ZSQL_JOIN_LEFT:
            sdp->lastoj = ZSQL_BLK_OJ_LEFT;
            ++sdp->ojcount;
            return ZSQL_BLK_OJ_LEFT;
        case ZSQL_JOIN_RIGHT:
            sdp->lastoj = ZSQL_BLK_OJ_RIGHT;
            ++sdp->ojcount;
            // Every table to the left must itself be an outer join's.
            if (sdp->ojcount != sdp->tabseqno) sqlRaiseAt(psp, eSQL_OUTERJOIN, nullptr, pos);
            return ZSQL_BLK_OJ_RIGHT;
        default:
            KIV_ASSERT(kind == ZSQL_JOIN_FULL);
            sqlRaiseAt(psp, eSYNTAX, "full outer joins not supported", pos);
    }
}

int16_t sscJoinMark(PARSE_STATE *psp) { return block(psp)->tabseqno; }

int16_t sscNestOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    const SELECT_DATA *sdp = block(psp);
    if (sdp->ojcount > 0 && sdp->lastoj == ZSQL_BLK_OJ_LEFT) sqlRaiseAt(psp, eSQL_OUTERJOIN, nullptr, pos);
    return sdp->lastoj;
}

void sscNestClose(PARSE_STATE *psp, int16_t lastoj) { block(psp)->lastoj = lastoj; }

void sscFromSubquery(PARSE_STATE *psp, const YYTOKPOS *pos) {
    sqlRaiseAt(psp, eSQL_TBD, "SELECT in FROM clause not supported", pos);
}

void sscOnOpen(PARSE_STATE *psp) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT(sdp->lastoj == 0 || sdp->lastoj == ZSQL_BLK_OJ_LEFT || sdp->lastoj == ZSQL_BLK_OJ_RIGHT);
    sdp->state |= static_cast<uint32_t>(sdp->lastoj) | ZSQL_BLK_ON;
}

void sscOnClose(PARSE_STATE *psp, int16_t first, int16_t mark, EXPR_PTR *cond) {
    SELECT_DATA *sdp = block(psp);
    const uint32_t ojbits = sdp->state & (ZSQL_BLK_OJ_LEFT | ZSQL_BLK_OJ_RIGHT);
    sdp->state &= ~(ZSQL_BLK_OJ_LEFT | ZSQL_BLK_OJ_RIGHT | ZSQL_BLK_ON);
    // An outer join's condition decides which inner rows match, not which
    // preserved rows remain: it is tested at the inner table's step.
    if (ojbits != 0) {
        sscOuterJoinOn(psp, first, mark, ojbits, cond);
        return;
    }
    andInto(psp, &sdp->whereexpr, cond);
}

void sscNaturalJoin(PARSE_STATE *psp, int16_t first, int16_t mark, int16_t ojbits) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT(first < mark && mark < sdp->tabseqno);
    EXPR_PTR conj = kiv::expr::emptyHandle();
    for (int16_t ls = first; ls < mark; ++ls) {
        const int32_t le = entryOfStep(sdp, ls);
        KIV_ASSERT(le >= 0);
        SCH_TBL_INFO_C ltbl = sscEntryTable(psp, sdp->tabdata[le]);
        for (KIV_COL_INDEX c = 0; ltbl != nullptr && c < sch_tbl_next_col(ltbl); ++c) {
            SCH_COL_INFO_C col = sch_get_col_by_index(ltbl, c);
            if (col == nullptr || sch_find_col_active_ndx(ltbl, c) == KIV_NO_INDEX) continue;
            const char *name = sch_col_name(col);
            bool matched = false;
            for (int16_t rs = mark; rs < sdp->tabseqno; ++rs) {
                const int32_t re = entryOfStep(sdp, rs);
                KIV_ASSERT(re >= 0);
                SCH_COL_INFO_C rcol = findColumn(sscEntryTable(psp, sdp->tabdata[re]), name);
                if (rcol == nullptr) continue;
                if (matched) sscExprRaise(psp, eSQL_DUPJOINCOL, name);
                matched = true;
                joinEquality(psp, sdp, ojbits, le, re, name, sch_col_name(rcol), &conj);
            }
        }
    }
    if (isEmpty(&conj)) sscExprRaise(psp, eSQL_NOJOINCOLMATCH, nullptr);
    if (ojbits != 0) {
        sscOuterJoinOn(psp, first, mark, static_cast<uint32_t>(ojbits), &conj);
        return;
    }
    andInto(psp, &sdp->whereexpr, &conj);
}

void sscUsingJoin(PARSE_STATE *psp, int16_t first, int16_t mark, int16_t ojbits, ZSQL_LIST *names) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT(first < mark && mark < sdp->tabseqno && names != nullptr);
    EXPR_PTR conj = kiv::expr::emptyHandle();
    for (ZSQL_LIST *n = names->first; n != nullptr; n = n->next) {
        const auto *name = static_cast<const char *>(n->obj);
        // The first table of each side that has the column.
        int32_t side[2] = {-1, -1};
        const char *found[2] = {nullptr, nullptr};
        const int16_t from[2] = {first, mark};
        const int16_t to[2] = {mark, sdp->tabseqno};
        for (int s = 0; s < 2; ++s)
            for (int16_t step = from[s]; step < to[s] && side[s] < 0; ++step) {
                const int32_t e = entryOfStep(sdp, step);
                KIV_ASSERT(e >= 0);
                if (SCH_COL_INFO_C col = findColumn(sscEntryTable(psp, sdp->tabdata[e]), name); col != nullptr) {
                    side[s] = e;
                    found[s] = sch_col_name(col);
                }
            }
        if (side[0] < 0 || side[1] < 0) sscExprRaise(psp, eSQL_NOJOINCOLMATCH, name);
        joinEquality(psp, sdp, ojbits, side[0], side[1], found[0], found[1], &conj);
    }
    if (ojbits != 0) {
        sscOuterJoinOn(psp, first, mark, static_cast<uint32_t>(ojbits), &conj);
        return;
    }
    andInto(psp, &sdp->whereexpr, &conj);
}

ZSQL_LIST *sscNameList(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name) {
    return append(psp, list, name->tok.tid, 0); // the lexer's copy lives as long as the parse
}

// ---- WHERE, GROUP BY, HAVING, ORDER BY ---------------------------------------------

void sscWhereOpen(PARSE_STATE *psp) {
    SELECT_DATA *sdp = block(psp);
    sdp->state = (sdp->state & ~ZSQL_BLK_SELECT_LIST) | ZSQL_BLK_FROM_WHERE;
}

void sscWhereClose(PARSE_STATE *psp, EXPR_PTR *cond) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT((sdp->state & ZSQL_BLK_FROM_WHERE) != 0);
    andInto(psp, &sdp->whereexpr, cond);
    sdp->state &= ~ZSQL_BLK_FROM_WHERE;
}

void sscHavingOpen(PARSE_STATE *psp) {
    SELECT_DATA *sdp = block(psp);
    sdp->state = (sdp->state & ~ZSQL_BLK_SELECT_LIST) | ZSQL_BLK_HAVING;
}

void sscHavingClose(PARSE_STATE *psp, EXPR_PTR *cond) {
    SELECT_DATA *sdp = block(psp);
    sdp->having = *cond;
    sdp->state &= ~ZSQL_BLK_HAVING;
}

void sscClauseOpen(PARSE_STATE *psp) { block(psp)->state &= ~ZSQL_BLK_SELECT_LIST; }

ZSQL_LIST *sscSortNumber(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *number, char order) {
    const SELECT_DATA *sdp = block(psp);
    const int16_t n = number->tok.ti16;
    if (n < 1 || n > sdp->norcols) sqlRaiseAt(psp, eSQL_SORTCOLREF, nullptr, &number->pos);
    const SORT_COL sc{n, order};
    return append(psp, list, &sc, sizeof sc);
}

ZSQL_LIST *sscSortName(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *qualifier, const YYSTYPE *name, char order) {
    SORT_COL sc{};
    sscSelSortCol(qualifier != nullptr ? qualifier->tok.tid : nullptr, name->tok.tid, order, &sc, psp);
    KIV_ASSERT(sc.rcolno >= 1 && sc.rcolno <= block(psp)->norcols);
    return append(psp, list, &sc, sizeof sc);
}

void sscGroupBy(PARSE_STATE *psp, ZSQL_LIST *list) { block(psp)->grouplist = list; }

void sscUsingKey(PARSE_STATE *psp, uint16_t bit) {
    KIV_ASSERT(bit == ZSQL_UK_GROUPBY || bit == ZSQL_UK_ORDERBY);
    block(psp)->usingkey |= bit;
}

void sscLimit(PARSE_STATE *psp, uint64_t amount, LIMIT_UNIT unit) {
    KIV_ASSERT(unit >= uROWS && unit <= uMSECS);
    block(psp)->limits = ROW_LIMITS{amount, unit};
}

void sscForClause(PARSE_STATE *psp, uint16_t flag, ZSQL_LIST *cols) {
    KIV_ASSERT(flag == ZSQL_SF_SNAPSHOT || flag == ZSQL_SF_FORUPDATE);
    SELECT_DATA *sdp = block(psp);
    sdp->flags |= flag;
    if (cols != nullptr) sdp->forupdcols = cols;
}

ZSQL_LIST *sscForUpdateCol(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name) {
    const FORUPD_COL col{copyText(psp, name->tok.tid), -1, -1};
    return append(psp, list, &col, sizeof col);
}

// ---- the ends of queries -------------------------------------------------------------

void sscQueryEnd(PARSE_STATE *psp, ZSQL_LIST *orderlist) {
    KIV_ASSERT((block(psp)->state & ZSQL_BLK_SUBQUERY) == 0);
    sscSelect(false, orderlist, psp);
}

SELECT_DATA *sscSubqueryEnd(PARSE_STATE *psp, const YYTOKPOS *open) {
    SELECT_DATA *sdp = block(psp);
    KIV_ASSERT((sdp->state & ZSQL_BLK_SUBQUERY) != 0);
    setPosition(sdp, open);
    const ROW_LIMITS &lim = sdp->limits;
    if (lim.unit != uNONE && (lim.amount != 1 || lim.unit != uROWS))
        sscExprRaise(psp, eSYNTAX, "only LIMIT(1) is allowed in a subquery");
    sscSelect(true, nullptr, psp);
    sdp->state &= ~ZSQL_BLK_SUBQUERY;
    return sdp;
}
