// expr_eval_fuzz.cpp - arbitrary statement text prepared over a fixed table
// and, when it is a query, its phases evaluated over fixed column values:
// the execution state built by initStmtExecPacket inside the statement's
// call frame, every column reference bound to its column's value, and
// WHERE, the result columns, the grouping columns, the aggregate results
// and HAVING run in turn, each inside the frame. Properties that must hold
// for any text (cut at its first NUL byte): nothing crashes or reads
// outside its memory (the sanitizers watch the stack, which is allocated
// with exactly the packet's size); a phase ends clean or with a negative
// code; a phase that gives back the top of the stack gives an element of
// the stack.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_sql_session.h"
#include "kivbcd.h"
#include "kivdate.h"
#include "kivvalue.h"
#include "sql/eval/evaluator.h"
#include "sql/frame/sql_frame.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"

namespace {

using kivfuzz::check;

constexpr char kEvalDdl[] = "CREATE TABLE t (a INT32, b INT64, s CHAR(20), v VARCHAR(40), f DOUBLE, "
                            "n DECIMAL(12,2), d DATE, tm TIME, ts TIMESTAMP, bo BOOLEAN, sm INT16, "
                            "arr INT32 ARRAY[4], z INT32);\n";

constexpr ZSQL_STMT_CALL kEvalCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};

struct EvalSession : kivfuzz::SqlSession {
    KIV_BCD_T bcd{};
    int32_t arr[4] = {1, -2, 3, 2147483647};
    KIV_VALUE values[13];

    EvalSession() : SqlSession("kivfuzz-expreval") {
        check(kiv_sqlSetCatalog(hdbc, kEvalDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fz", KIV_OPEN_SHARED) == sOKAY);
        check(kiv_bcdFromString("1234.56", &bcd) == sOKAY);
        for (KIV_VALUE &v : values) kiv_valueInit(&v);
        kiv_valueSetInt32(&values[0], 7);
        kiv_valueSetInt64(&values[1], INT64_MAX);
        check(kiv_valueSetString(&values[2], "abc%_x") == sOKAY);
        check(kiv_valueSetString(&values[3], "2024-01-31") == sOKAY);
        kiv_valueSetDouble(&values[4], -2.5);
        kiv_valueInitWithStatusAndType(&values[5], vsOKAY, KIV_BCD);
        values[5].vt.bcd = &bcd;
        values[5].len = sizeof bcd;
        KIV_PACKED_DATE_T day = 0;
        const KIV_DATE_T date{2024, 1, 31};
        check(kiv_datePack(&date, &day) == sOKAY);
        kiv_valueSetDate(&values[6], day);
        kiv_valueSetTime(&values[7], 36000u * 10000u);
        KIV_PACKED_TIMESTAMP_T ts{};
        ts.date = day;
        ts.time = 1;
        kiv_valueSetTimestamp(&values[8], ts);
        kiv_valueSetBoolean(&values[9], KIV_TRUE);
        kiv_valueSetInt16(&values[10], 0);
        kiv_valueInitWithStatusAndType(&values[11], vsOKAY, KIV_INT32);
        values[11].elts = 4;
        values[11].vt.pv = arr;
        kiv_valueInitAndSetNull(&values[12]);
    }
};

// Runs body inside the statement's call frame; its code.
template <class Body>
KIV_RETCODE framed(KIV_STMT hstmt, Body &&body) {
    const KIV_RETCODE rc = kiv::sql::framedCall(hstmt, kEvalCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        body(s);
        return sOKAY;
    });
    if (rc != sOKAY) (void)kiv_stmtFreeDiagInfo(hstmt);
    return rc;
}

void evaluate(EvalSession &s) {
    KIV_STMT hstmt = s.hstmt;
    auto *pkt = static_cast<SELECT_STMT *>(hstmt->stmtpkt);
    STMT_EXEC *sxp = nullptr;
    if (framed(hstmt, [&](KIV_STMT h) { sxp = initStmtExecPacket(h, h->stype, h->stmtpkt); }) != sOKAY) return;
    check(sxp != nullptr);
    hstmt->execpkt = sxp; // as the executor keeps it: constant LIKE patterns are kept there
    for (uint16_t i = 0; i < pkt->notcols; i++) {
        TCOL_REF &t = sxp->tcols[i];
        t.pVal = t.tabdataNdx == 0 && t.colNdx < 13 ? &s.values[t.colNdx] : nullptr;
    }
    const uint32_t slots = pkt->xstacksz > 0 ? pkt->xstacksz : 1;
    for (const EVAL_TYPE phase : {EVAL_WHERE, EVAL_COLUMNS, EVAL_GROUP, EVAL_AGGRESULTS, EVAL_HAVING, EVAL_WHERE}) {
        psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
        for (uint16_t i = 0; i < pkt->norcols; i++) kiv_valueInit(&sxp->row[i]);
        KIV_VALUE *top = nullptr;
        const KIV_RETCODE rc = framed(hstmt, [&](KIV_STMT) { top = eeeEvaluate(phase, sxp); });
        check(rc <= 0);
        if (rc == sOKAY && phase != EVAL_COLUMNS) check(top >= sxp->xstack && top < sxp->xstack + slots);
    }
    hstmt->execpkt = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static EvalSession s;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (kiv_stmtPrepare(s.hstmt, text.c_str()) == sOKAY) {
        const auto *hdr = static_cast<const STMT_HDR *>(s.hstmt->stmtpkt);
        if (hdr->stype == sqlSELECT) evaluate(s);
    }
    psp_freeTagMem(s.hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(s.hstmt->exectag, KIV_FALSE, __FILE__, __LINE__);
    return 0;
}
