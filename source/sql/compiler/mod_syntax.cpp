// mod_syntax.cpp - what the rules of INSERT, UPDATE, DELETE and IMPORT do
// while they read: the target table, the items of VALUES, the UPDATE
// assignments (checked against the target's columns as they come),
// WHERE CURRENT OF and the commit interval of IMPORT.
#include <cstring>

#include "base/schema/schema_read.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/util/sql_values.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

using kiv::expr::currentBlock;

namespace {

// Gives the current block, which must name exactly one table: the rules below take tabdata[0] as
// the target without testing. sscModInit has to come first.
SELECT_DATA *modBlock(PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && sdp->notabs == 1);
    return sdp;
}

// Copies token text onto parsetag. A failed allocation raises here, so callers use the result
// untested.
char *modCopy(PARSE_STATE *psp, const char *text) {
    char *copy = kiv::tagStrdup(psp->parsetag, text);
    if (copy == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return copy;
}

// The type a value brings to a column: none (0) for a parameter marker and
// an expression of no known type, which are not checked.
uint32_t valueTypeForCheck(const EXPR_PTR &value) {
    const uint32_t type = value.data_type;
    if (type == KIV_PARAMREF) return 0;
    return type;
}

} // namespace

// Errors point at the database qualifier when one is written, otherwise at the table name. For
// INSERT it also clears what sscDefaultValues and sscValueItem build on, after sscModInit because
// modBlock needs the block.
void sscModTarget(PARSE_STATE *psp, uint32_t stype, const YYSTYPE *db, const YYSTYPE *table, const char *corr) {
    KIV_ASSERT(table != nullptr);
    const QUAL_ID qid{table->tok.tid, db != nullptr ? db->tok.tid : nullptr};
    sscModInit(stype, &qid, corr, psp, db != nullptr ? &db->pos : &table->pos);
    if (stype == sqlINSERT) {
        psp->phase |= ZSQL_PH_TARGET;
        psp->insert_def = 0;
        modBlock(psp)->valseqno = 0;
    }
}

// Must run before sscValueItem, which accepts an empty item only once this flag is set.
void sscDefaultValues(PARSE_STATE *psp) { psp->insert_def = 1; }

void sscValueItem(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos, EXPR_PTR *item) {
    SELECT_DATA *sdp = modBlock(psp);
    // The two tests pair up: after DEFAULT VALUES only the empty item passes, and without it the
    // empty item is refused.
    if (kind != ZSQL_ITEM_EMPTY && psp->insert_def != 0) sqlRaiseAt(psp, eSQL_DEFINSERTVALS, nullptr, pos);
    if (kind == ZSQL_ITEM_EMPTY && psp->insert_def == 0) sqlRaiseAt(psp, eSQL_NOINSERTVALS, nullptr, pos);
    // Tested before the increment so the 16-bit count cannot overflow: item 32767 is accepted, the
    // next one raises eRANGE.
    if (sdp->valseqno == INT16_MAX) sqlRaiseAt(psp, eRANGE, nullptr, pos);
    ++sdp->valseqno;
    if (kind == ZSQL_ITEM_EXPRESSION) return;
    // The column's default: a value that has none.
    KIV_VALUE v;
    kiv_valueInit(&v);
    sscExprLeaf(OP_VALUE, &v, nullptr, item, psp);
}

// Appends one assignment and returns the head of the list.
ZSQL_LIST *sscSetItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name, EXPR_PTR *value) {
    SELECT_DATA *sdp = modBlock(psp);
    const TABLE_ACCESS &target = sdp->tabdata[0];
    SCH_TBL_INFO_C tbl = sscEntryTable(psp, target);
    KIV_ASSERT(tbl != nullptr);
    SCH_COL_INFO_C col = sch_find_col_by_name(tbl, name->tok.tid);
    // A column found by name but without an active index is reported as if it did not exist.
    if (col == nullptr || sch_find_col_active_ndx(tbl, sch_col_ndx(col)) == KIV_NO_INDEX)
        sqlRaiseAt(psp, eSQL_NOCOLUMN, name->tok.tid, &name->pos);
    const auto coltype = static_cast<KIV_TYPE>(sch_col_data_type(col));

    int16_t paramno = -1;
    if (kiv::expr::isParamMarker(*value, &paramno)) {
        sscDescribeMarker(psp, value, col);
    } else if (const uint32_t vtype = valueTypeForCheck(*value); vtype != 0) {
        // Only KIV_NOVAL refuses the assignment; any other answer lets it through.
        if (valTypeCheck(static_cast<KIV_TYPE>(vtype), coltype) == KIV_NOVAL)
            sqlRaiseAt(psp, eTYPEMISMATCH, name->tok.tid, &name->pos);
    }

    auto *item = kiv::expr::parseNew<UPDATE_ITEM>(psp);
    item->colNdx = sch_col_ndx(col);
    item->name = modCopy(psp, name->tok.tid);
    item->value = *value;
    KIV_VALUE ref;
    kiv_valueInit(&ref);
    // The block's own number for the column is kept as tcolno, beside the schema's colNdx.
    sscSelTabColRef(sscEntryName(psp, target), sch_col_name(col), sdp, &ref);
    KIV_ASSERT(ref.type == KIV_COLREF);
    item->tcolno = ref.vt.i16v;

    ZSQL_LIST *node = listAddObj(list, item, 0, psp->parsetag);
    if (node == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    // With "a = 1, b = 2" the first call returns its new node, the second the list it was given.
    return list != nullptr ? list : node;
}

void sscCurrentOf(PARSE_STATE *psp, const YYSTYPE *cursor) {
    SELECT_DATA *sdp = modBlock(psp);
    // Drops the FROM/WHERE bits and leaves the other state bits alone.
    sdp->state = (sdp->state & ~ZSQL_BLK_FROM_WHERE) | ZSQL_BLK_CURRENT_OF;
    sdp->cursorName = modCopy(psp, cursor->tok.tid);
}

// The smallest interval accepted is 2; 1, 0 and negative numbers raise eRANGE.
int32_t sscCommitEvery(PARSE_STATE *psp, int32_t n, const YYTOKPOS *pos) {
    if (n < 2) sqlRaiseAt(psp, eRANGE, "must be > 1", pos);
    return n;
}
