// expr_subquery.cpp - subquery predicates and values (sscExprSubQuery) and
// the subquery code of their leaves: which nested block, which test, and
// whether the block is correlated, in one int16.
#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"

using namespace kiv::expr;

namespace {

/* The test part r of a subquery code (sql_expr.h). */
int16_t testOf(OP_CODE op, int16_t quant) {
    if (op == OP_EXISTS) return ZSQL_SUBQ_R_EXISTS;
    if (op == OP_NOTEXISTS) return ZSQL_SUBQ_R_NOTEXISTS;
    if (op < OP_EQ || op > OP_GE) return ZSQL_SUBQ_R_VALUE;
    // Comparison codes sit two apart, so halving the distance gives 0 to 5 and each quantifier
    // takes its own group of six. Distance 4 with quantifier 1 gives 2 + 6 = 8, which
    // eeeSubQDecode splits back with / 6 and % 6.
    return static_cast<int16_t>((op - OP_EQ) / 2 + 6 * quant);
}

} // namespace

int16_t sscSubQEncode(OP_CODE op, int16_t quant, uint16_t qno, bool correlated) {
    KIV_ASSERT(quant >= Q_NONE && quant <= Q_SOME);
    // The lowest bit is the correlation, the rest is block number times 21 plus test. Block 2,
    // OP_EQ with quantifier 0, correlated: (42 + 0) * 2 + 1 = 85.
    const int32_t code = (static_cast<int32_t>(qno) * 21 + testOf(op, quant)) * 2 + (correlated ? 1 : 0);
    KIV_ASSERT(code <= INT16_MAX);
    return static_cast<int16_t>(code);
}

void eeeSubQDecode(int16_t code, OP_CODE *op, int16_t *quant, uint16_t *qno, bool *correlated) {
    const auto u = static_cast<uint16_t>(code);
    const int32_t h = u / 2;
    const int32_t r = h % 21;
    // These defaults stand for the plain value test, which none of the branches below matches.
    OP_CODE o = OP_SUBQUERY;
    int16_t q = Q_NONE;
    if (r == ZSQL_SUBQ_R_EXISTS) {
        o = OP_EXISTS;
    } else if (r == ZSQL_SUBQ_R_NOTEXISTS) {
        o = OP_NOTEXISTS;
    } else if (r < ZSQL_SUBQ_R_EXISTS) {
        q = static_cast<int16_t>(r / 6);
        o = static_cast<OP_CODE>(OP_EQ + 2 * (r % 6));
    }
    // Callers pass null for the parts they don't need.
    if (op != nullptr) *op = o;
    if (quant != nullptr) *quant = q;
    if (qno != nullptr) *qno = static_cast<uint16_t>(h / 21);
    if (correlated != nullptr) *correlated = (u & 1) != 0;
}

void sscExprSubQuery(OP_CODE op, int16_t quant, SELECT_DATA *subq, EXPR_PTR *compared, EXPR_PTR *result,
                     PARSE_STATE *psp) {
    KIV_ASSERT(subq != nullptr && result != nullptr && psp != nullptr);
    KIV_ASSERT(quant >= Q_NONE && quant <= Q_SOME);
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != subq);
    const bool exists = op == OP_EXISTS || op == OP_NOTEXISTS;
    if (subq->selstar != 0 && !exists) sscExprRaise(psp, eSYNTAX, "select * invalid in this subquery");
    // Type 0 means unknown: it skips the comparison check below and leaves the result untyped.
    const uint32_t first = subq->norcols > 0 && subq->rcols != nullptr ? subq->rcols[0].expr.data_type : 0;
    const bool compares = op >= OP_EQ && op <= OP_GE;
    if (compares && !isEmpty(compared) && compared->data_type != 0 && first != 0 &&
        commonType(compared->data_type, first) == 0)
        sscExprRaise(psp, eTYPEMISMATCH, nullptr);

    // Without an enclosing block the number stays 0 and the subquery is entered in no list.
    uint16_t qno = 0;
    if (sdp != nullptr) {
        growFor(psp, sdp->subqs, sdp->maxsubqs, sdp->nosubqs, 4);
        // Each subquery code holds its block's number in 15 bits with room
        // for 21 tests and the correlation bit.
        if (sdp->nosubqs >= INT16_MAX / 42) sscExprRaise(psp, eRANGE, nullptr);
        // The number is the index in the enclosing block's subqs. The limit above makes 779 the
        // highest, whose largest code is 779 * 42 + 41 = 32759, still within int16.
        qno = sdp->nosubqs;
        sdp->subqs[sdp->nosubqs++] = subq;
    }
    subq->outerq = sdp;

    KIV_VALUE code;
    kiv_valueInit(&code);
    // The correlated flag is copied into the code here, so it must be final before this call.
    kiv_valueSetInt16(&code, sscSubQEncode(exists || compares ? op : OP_SUBQUERY, compares ? quant : Q_NONE, qno,
                                           (subq->flags & ZSQL_SF_CORRELATED) != 0));
    EXPR_PTR r = emptyHandle();
    sscExprLeaf(OP_SUBQUERY, &code, compares ? compared : nullptr, &r, psp);
    r.data_type = first;
    *result = r;
}
