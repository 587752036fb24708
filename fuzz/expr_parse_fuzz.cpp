// expr_parse_fuzz.cpp - arbitrary text through the parse of one expression
// or condition (sqlParseExpression), the expression compiler it calls and
// the emission of the tree as code, inside a statement's framed call on a
// connection to an embedded file server. The first byte chooses: bit 0 a condition instead of an
// expression, bit 1 the WHERE clause bits on the block, bit 2 a stored
// procedure being compiled; the rest (cut at its first NUL byte) is the
// text. Properties that must hold for any input: the call gives sOKAY with
// a tree whose code decodes whole, or an error code with the statement
// left in SS_LIMBO; never a crash, and the parse memory is empty after
// either.
#include <cstdint>
#include <string>

#include "fuzz_sql_session.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/frame/sql_frame.h"
#include "sql/sql_tokens.h"

namespace {

using kivfuzz::check;

// Columns of two tables, one an array, of the kinds the operators take.
constexpr REF_COLUMN kColumns[] = {
    {nullptr, "A", KIV_INT32, 0}, {nullptr, "B", KIV_INT64, 0},  {nullptr, "S", KIV_CHAR, 0},
    {nullptr, "D", KIV_DATE, 0},  {nullptr, "F", KIV_DOUBLE, 0}, {nullptr, "ARR", KIV_INT16, 4},
    {"T1", "X", KIV_INT32, 0},    {"T2", "Y", KIV_INT32, 0},     {"T2", "A", KIV_VARCHAR, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static kivfuzz::SqlSession s("kivfuzz-exprparse");
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    bool parsed = false;
    auto body = [&](KIV_STMT st, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = st->psp;
        st->nopars = 0;
        const uint16_t state = (mode & 2) != 0 ? ZSQL_BLK_FROM_WHERE : 0;
        sqlParseReset(psp, text.c_str());
        // A stored procedure's compile allows FOUND and refuses markers.
        if ((mode & 4) != 0) psp->phase = ZSQL_PH_PROCEDURE;
        const EXPR_PTR tree = sqlParseExpression(psp, (mode & 1) != 0 ? START_CONDITION : START_EXPRESSION, state,
                                                 kColumns, sizeof kColumns / sizeof kColumns[0], nullptr);
        parsed = tree.type != X_NULL;
        // The tree compiles into code that decodes whole.
        EXPR_PTR e = tree;
        SELECT_DATA *sdp = psp->selstack->sdp;
        check(sscExprMaxLen(&e, psp) > 0);
        sscExprEmit(&e, psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
        check(sscCodeCheck(sdp->xbuf, sdp->xbuflen, nullptr) == sOKAY);
        psp_freeTagMem(psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
        psp->selstack = nullptr;
        return sOKAY;
    };
    const KIV_RETCODE rc = kiv::sql::framedCall(s.hstmt, kCall, body);
    if (rc == sOKAY) {
        check(parsed);
    } else {
        check(rc < 0);
        check(s.hstmt->state == SS_LIMBO && s.hstmt->stmtpkt == nullptr);
    }
    check(kivfuzz::parseBytes(s.hstmt) == 0 && s.hstmt->psp->selstack == nullptr);
    return 0;
}
