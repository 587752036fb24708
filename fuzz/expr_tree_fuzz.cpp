// expr_tree_fuzz.cpp - random expression trees through the expression
// compiler's constructors and its constant folding, as the grammar's
// actions would build them during a prepare. The input is a program for a
// small stack machine: each instruction (a byte and its argument byte)
// pushes a column read or a constant, or combines the top of the stack
// with a constructor (operators, sign changes, negation, BETWEEN and IF,
// IN lists and arrays, aggregates, scalar and system functions,
// subqueries), or switches the query block's clause. Properties that must
// hold for any program: the framed call ends with sOKAY or an error code,
// never a crash; every tree a constructor hands back passes sscExprCheck;
// the block's counters stay within their arrays; the parse memory is
// empty after a failure. The trees left at the end are emitted as code,
// which the disassembler must accept, each tree with a longest value.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_sql_session.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsqlsys.h"

namespace {

using kivfuzz::check;

// The one session is built on the first call and then serves each later input, so whatever a run
// changes on the statement has to be undone before that run returns.
kivfuzz::SqlSession &session() {
    static kivfuzz::SqlSession s("kivfuzz-exprtree");
    return s;
}

// An index here is at once a column's number in the block, its type, and the choice of a
// subquery's result type. With 14 entries, argument 17 reads column 3, a KIV_CHAR. Reordering the
// table changes what saved inputs mean.
constexpr KIV_TYPE kTypes[] = {KIV_INT32,  KIV_DATE, KIV_TIMESTAMP, KIV_CHAR,   KIV_INT64, KIV_UINT32,  KIV_TIME,
                               KIV_DOUBLE, KIV_BCD,  KIV_BINARY,    KIV_UINT64, KIV_BOOL,  KIV_VARCHAR, KIV_UUID};
constexpr auto kNoTypes = static_cast<uint16_t>(std::size(kTypes));

constexpr OP_CODE kBinary[] = {OP_ADD, OP_SUB, OP_MULT, OP_DIV, OP_MODULO, OP_CAT, OP_EQ,
                               OP_NE,  OP_LT,  OP_LE,   OP_GT,  OP_GE,     OP_AND, OP_OR};
constexpr OP_CODE kTriple[] = {OP_BETWEEN, OP_NOTBETWEEN, OP_IF, OP_CONVERT_FMT};
constexpr OP_CODE kSubq[] = {OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_EXISTS, OP_NOTEXISTS, OP_SUBQUERY};
constexpr const char *kNames[] = {"query", "LAST_INSERT_ID", "last_insert_guid", "New_Guid", "nosuch"};
constexpr uint32_t kStates[] = {0, ZSQL_BLK_FROM_WHERE, ZSQL_BLK_FROM_WHERE | ZSQL_BLK_OJ_LEFT,
                                ZSQL_BLK_FROM_WHERE | ZSQL_BLK_OJ_RIGHT, ZSQL_BLK_HAVING};

/* A query block with one column of each type over two tables. */
SELECT_DATA *newBlock(PARSE_STATE *psp, KIV_TYPE first) {
    // Block and arrays all come from the parse tag, so releasing that tag frees them together and
    // nothing here is freed singly.
    auto *sdp = kiv::tagNew<SELECT_DATA>(psp->parsetag);
    check(sdp != nullptr);
    sdp->psp = psp;
    sdp->stype = sqlSELECT;
    sdp->xstackmax = sdp->xstackcur = ZSQL_XSTACK_INITIAL;
    sdp->tcols = kiv::tagNewArray<CREF_DATA>(psp->parsetag, kNoTypes);
    sdp->tabdata = kiv::tagNewArray<TABLE_ACCESS>(psp->parsetag, 2);
    sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, 1);
    check(sdp->tcols != nullptr && sdp->tabdata != nullptr && sdp->rcols != nullptr);
    for (uint16_t i = 0; i < kNoTypes; ++i) {
        sdp->tcols[i].type = kTypes[i];
        // Even columns belong to table 0 and odd ones to table 1, so an operator over two column
        // reads can span both tables.
        sdp->tcols[i].tabdataNdx = static_cast<int16_t>(i % 2);
    }
    sdp->notcols = sdp->maxtcols = kNoTypes;
    sdp->tabdata[1].stepno = 1;
    sdp->notabs = sdp->maxtabs = 2;
    sdp->rcols[0].expr.data_type = first;
    sdp->norcols = sdp->maxrcols = 1;
    return sdp;
}

// Holds after each constructor: no counter passes the capacity recorded beside it, and the
// distinct aggregates are counted among the aggregates.
void checkBlock(const SELECT_DATA *sdp) {
    check(sdp->xstackmax >= sdp->xstackcur);
    check(sdp->nocalcs <= sdp->maxcalcs && sdp->noudfs <= sdp->maxudfs && sdp->nosubqs <= sdp->maxsubqs);
    check(sdp->noexps >= 0 && sdp->nodistincts >= 0 && sdp->nodistincts <= sdp->nocalcs);
}

/* Runs the program; returns when it ends or a constructor raises. */
void runProgram(PARSE_STATE *psp, SELECT_DATA *sdp, const uint8_t *data, size_t size) {
    std::vector<EXPR_PTR> stack;
    // The stack must not be empty, since back() on an empty vector is undefined; each instruction
    // tests the depth before it pops.
    auto pop = [&]() {
        EXPR_PTR e = stack.back();
        stack.pop_back();
        return e;
    };
    // The checks come before the depth limit, so a tree that finds 64 entries already there is
    // still verified and only then dropped.
    auto push = [&](const EXPR_PTR &e) {
        check(sscExprCheck(&e));
        checkBlock(sdp);
        if (stack.size() < 64) stack.push_back(e);
    };
    // Takes the top n trees in the order they were pushed: from a, b, c with n = 2 it lists b, c
    // and leaves a. The first item goes in with no earlier list, which starts a new one. The stack
    // must hold at least n.
    auto listOf = [&](size_t n) {
        EXPR_PTR list{};
        std::vector<EXPR_PTR> items(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
        stack.resize(stack.size() - n);
        for (size_t i = 0; i < n; ++i) sscExprList(&items[i], i == 0 ? nullptr : &list, &list, psp);
        return list;
    };
    // A lone last byte is ignored: 5 bytes run two instructions. Adding to the index instead of
    // subtracting from size keeps an empty input from wrapping round.
    for (size_t at = 0; at + 1 < size; at += 2) {
        const uint8_t op = data[at] % 16;
        const uint8_t arg = data[at + 1];
        EXPR_PTR r{};
        KIV_VALUE v;
        kiv_valueInit(&v);
        switch (op) {
            case 0:
                kiv_valueSetColRef(&v, static_cast<int16_t>(arg % kNoTypes));
                sscExprLeaf(OP_READ, &v, nullptr, &r, psp);
                break;
            case 1:
                kiv_valueSetInt16(&v, static_cast<int16_t>(arg - 128));
                sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
                break;
            case 2: {
                const char *texts[] = {"", "a", "2024-02-29", "12:30:00", "abc", "1.5"};
                check(kiv_valueSetString(&v, texts[arg % std::size(texts)]) == sOKAY);
                sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
                break;
            }
            case 3:
                // Gives -42.67 to 42.33, mostly fractions with no exact binary form; 128 gives 0.
                kiv_valueSetDouble(&v, (arg - 128) / 3.0);
                sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
                break;
            case 4: {
                // Values at the edges of the 64-bit range make folded sums, products and sign
                // changes overflow. With the top bit set the constant is unsigned instead, from
                // UINT64_MAX - 128 down to UINT64_MAX - 255.
                const int64_t extremes[] = {INT64_MAX, INT64_MIN, INT64_MAX / 2, -1, 0, 1};
                if (arg & 0x80)
                    kiv_valueSetUInt64(&v, UINT64_MAX - arg);
                else
                    kiv_valueSetInt64(&v, extremes[arg % std::size(extremes)]);
                sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
                break;
            }
            case 5: {
                if (stack.size() < 2) continue;
                // The right operand was pushed last and so comes off first; pushing x, then y,
                // then OP_SUB builds x - y.
                EXPR_PTR b = pop(), a = pop();
                sscExprNode(kBinary[arg % std::size(kBinary)], &a, &b, &r, psp);
                break;
            }
            case 6: {
                if (stack.empty()) continue;
                EXPR_PTR a = pop();
                sscExprNode(OP_CHGSIGN, &a, nullptr, &r, psp);
                break;
            }
            case 7:
                if (stack.empty()) continue;
                // Negation rewrites the top tree in place. There is no new result, so this case
                // does its own check and skips the push, which would add an empty tree.
                sscExprNegate(&stack.back(), psp);
                check(sscExprCheck(&stack.back()));
                continue;
            case 8: {
                if (stack.size() < 3) continue;
                EXPR_PTR c = pop(), b = pop(), a = pop();
                sscExprTriple(kTriple[arg % std::size(kTriple)], &a, &b, &c, &r, psp);
                break;
            }
            case 9:
            case 10: {
                const size_t n = 1 + arg % 4u;
                const bool array = op == 10;
                // IN needs one tree more than its list, the tested value. Argument 0x83 means NOT
                // IN with four items, so five trees must be there.
                if (stack.size() < n + (array ? 0 : 1)) continue;
                EXPR_PTR list = listOf(n);
                if (array) {
                    sscExprInOrArray(OP_ARRAY, nullptr, &list, &r, psp);
                } else {
                    // The tested value lies beneath the items and can be popped only after listOf
                    // has removed them.
                    EXPR_PTR tested = pop();
                    sscExprInOrArray((arg & 0x80) ? OP_NOTIN : OP_IN, &tested, &list, &r, psp);
                }
                break;
            }
            case 11: {
                const auto f = static_cast<FCN_CODE>(FN_MIN + arg % 12);
                // An empty stack forces the form without an argument, so this instruction is never
                // skipped.
                const bool star = (arg & 0x20) != 0 || stack.empty();
                EXPR_PTR a{};
                if (!star) a = pop();
                sscExprAggregate(f, (arg & 0x10) ? 1 : 0, star ? nullptr : &a, &r, psp);
                break;
            }
            case 12: {
                const auto f = static_cast<FCN_CODE>(FN_ABS + arg % FN_CARDINALITY);
                const SQL_FCN_DEFN *fd = sscFcnFind(f);
                // Each code the line above can pick needs an entry in the function table; a gap in
                // that range stops the run here.
                check(fd != nullptr);
                // Now and then a count the function does not take.
                const uint16_t n = (arg & 0x80) ? static_cast<uint16_t>(arg % 3) : fd->noargs;
                if (stack.size() < n) continue;
                EXPR_PTR list = n > 0 ? listOf(n) : EXPR_PTR{};
                // The token carries the table's argument count even when the list holds another
                // number, which lets the constructor meet a mismatch.
                FCN_TOK tok{const_cast<char *>(fd->name), fd->noargs, f};
                sscExprScalar(&tok, n > 0 ? &list : nullptr, &r, psp);
                break;
            }
            case 13: {
                // A short stack shortens the list instead of skipping the call. As 3 and 5 share
                // no factor, the argument byte reaches every pairing of count and name: 7 gives
                // one argument and "last_insert_guid".
                const size_t n = std::min<size_t>(arg % 3u, stack.size());
                EXPR_PTR list = n > 0 ? listOf(n) : EXPR_PTR{};
                sscExprUDF(nullptr, kNames[arg % std::size(kNames)], (arg & 0x80) ? 1 : 0, n > 0 ? &list : nullptr, &r,
                           psp);
                break;
            }
            case 14:
                // Clause and phase stay in force for the instructions that follow, until another
                // of this kind changes them.
                sdp->state = kStates[arg % std::size(kStates)];
                psp->phase = (arg & 0x80) ? ZSQL_PH_CASE : 0;
                continue;
            default: {
                const OP_CODE sop = kSubq[arg % std::size(kSubq)];
                // Relies on the six comparison codes being contiguous from OP_EQ to OP_GE. The
                // other operators take no left operand and so work on an empty stack.
                const bool compares = sop >= OP_EQ && sop <= OP_GE;
                if (compares && stack.empty()) continue;
                // The choices share one byte. Argument 0x48 (72) gives OP_EQ, a KIV_TIMESTAMP
                // result column and selstar set, without the correlated flag.
                SELECT_DATA *q = newBlock(psp, kTypes[arg % kNoTypes]);
                q->selstar = (arg & 0x40) ? 1 : 0;
                q->flags = (arg & 0x20) ? ZSQL_SF_CORRELATED : 0;
                EXPR_PTR a{};
                if (compares) a = pop();
                sscExprSubQuery(sop, static_cast<int16_t>((arg >> 3) % 3), q, compares ? &a : nullptr, &r, psp);
                break;
            }
        }
        push(r);
    }
    for (EXPR_PTR &e : stack) {
        check(sscExprMaxLen(&e, psp) > 0);
        // Trees are appended to one buffer, each closed by its own OP_END, so the check starts at
        // this tree's offset and judges its code alone.
        const uint16_t start = sdp->xbuflen;
        sscExprEmit(&e, psp);
        sscSelEmit(OP_END, nullptr, psp);
        check(sscCodeCheck(sdp->xbuf + start, size_t{sdp->xbuflen} - start, nullptr) == sOKAY);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    kivfuzz::SqlSession &s = session();
    const KIV_RETCODE rc = kiv::sql::framedCall(s.hstmt, kCall, [&](KIV_STMT h, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = h->psp;
        sqlParseReset(psp, "");
        SELECT_DATA *sdp = newBlock(psp, KIV_INT32);
        auto *top = kiv::tagNew<SEL_STACK>(psp->parsetag);
        check(top != nullptr);
        top->sdp = sdp;
        // The emit calls receive only the parse state, so the block has to be on its select stack
        // before the program runs.
        psp->selstack = top;
        runProgram(psp, sdp, data, size);
        checkBlock(sdp);
        // The stack entry lives in parse memory that is released below; clearing the pointer keeps
        // it from dangling into the next input.
        psp->selstack = nullptr;
        return sOKAY;
    });
    check(rc <= sOKAY);
    if (rc != sOKAY) {
        // Must come before the release of the parse tag below, which would empty the memory anyway
        // and make this test meaningless.
        check(kivfuzz::parseBytes(s.hstmt) == 0);
        check(kiv_stmtFreeDiagInfo(s.hstmt) == sOKAY);
    }
    psp_freeTagMem(s.hstmt->psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
    // The program may have left ZSQL_PH_CASE set, and the next input uses the same parse state.
    s.hstmt->psp->phase = 0;
    return 0;
}
