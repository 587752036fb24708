// exec_state_test.cpp - the execution state of queries: the executor
// table and its dispatcher, the SELECT executor's result columns and
// cursor, database binding on every execution, functions bound by name,
// the time LIMIT, lock requests, and what a failed execution leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec_run.h"
#include "sql/catalog/open_db.h"
#include "sql/eval/evaluator.h"
#include "sql/trans/sql_trans.h"

namespace {
namespace exec_state_test {

using kivtest::exec::ExecTest;
using kivtest::exec::QueryRows;
using kivtest::exec::showRows;

// The cast is unchecked, so it holds only for a statement prepared as a SELECT. The packet is the
// prepared one itself, not a copy: what a test changes through this pointer is what the next
// execution reads.
SELECT_STMT *packetOf(KIV_STMT s) { return static_cast<SELECT_STMT *>(s->stmtpkt); }
// Positions stored in a packet (subqpos, udfspos, tabpos) count from the start of this data area,
// not from the start of the packet, so add them to dataOf(q) and never to q.
uint8_t *dataOf(SELECT_STMT *q) { return reinterpret_cast<uint8_t *>(q) + offsetof(SELECT_STMT, data); }

// The k-th subquery packet of q.
SELECT_STMT *subqueryOf(SELECT_STMT *q, uint16_t k) {
    uint32_t off = 0;
    // The table at subqpos holds one 32-bit offset per subquery, so entry 1 lies 4 bytes after
    // entry 0. Copying the bytes makes no demand on the alignment of the table. k must be below
    // nosubqs; nothing here checks it.
    std::memcpy(&off, dataOf(q) + q->subqpos + sizeof(uint32_t) * k, sizeof off);
    // The offset counts from the outer query's data area. What it leads to is a complete
    // SELECT_STMT with a data area and name list of its own, so renameUdfs works on it as well.
    return reinterpret_cast<SELECT_STMT *>(dataOf(q) + off);
}

// Renames the packet's bound functions in place (names of the same
// length): what a packet compiled while another function set was
// registered looks like.
void renameUdfs(SELECT_STMT *q, const std::vector<std::string> &names);
// Forwards to the packet overload, which is why that one is declared ahead of its definition.
void renameUdfs(KIV_STMT s, const std::vector<std::string> &names) { renameUdfs(packetOf(s), names); }
void renameUdfs(SELECT_STMT *q, const std::vector<std::string> &names) {
    // A fatal assertion returns from this helper only. The calling test goes on with names partly
    // or not at all replaced.
    ASSERT_EQ(names.size(), q->noudfs);
    // The names lie back to back, each ended by a zero byte, in the order of the packet's function
    // references.
    char *p = reinterpret_cast<char *>(dataOf(q) + q->udfspos);
    for (const std::string &n : names) {
        // Lengths must match because only the characters are copied and the old terminator stays
        // in use. For "new_guid" replaced by "modfn_ok", 8 bytes are overwritten and the next name
        // starts 9 bytes further on; a longer name would run into its neighbour.
        ASSERT_EQ(std::strlen(p), n.size()) << p;
        std::memcpy(p, n.c_str(), n.size());
        p += n.size() + 1;
    }
}

// cxpSelect alone, in the statement's frame: its code.
KIV_RETCODE executeOnly(KIV_STMT s) {
    static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
    // The lambda itself gives sOKAY; a failure raised inside cxpSelect comes back as framedCall's
    // result. On success the execution state stays open for the test to inspect, with no row
    // fetched, and the test ends it with closeExec or leaves it to TearDown.
    return kiv::sql::framedCall(s, kExec, [](KIV_STMT h, KIV_SQL c) {
        errDiagReset(c);
        cxpSelect(h);
        return sOKAY;
    });
}

// Null while the statement has no execution state, as after a failed execution. Ask again after
// each execution instead of keeping the pointer across runs.
STMT_EXEC *stateOf(KIV_STMT s) { return static_cast<STMT_EXEC *>(s->execpkt); }

// ---- the executor table ------------------------------------------------------------------

TEST_F(ExecTest, TypesWithoutAnExecutorAreRefusedNotCalled) {
    // The table is indexed by the type minus 1, so type 0 has no slot at all and has to be refused
    // before the table is read.
    EXPECT_EQ(nullptr, xfcns[sqlDROPDB - 1]);
    EXPECT_EQ(nullptr, xfcns[sqlDECLAREROW - 1]);
    EXPECT_EQ(&cxpSelect, xfcns[sqlSELECT - 1]);
    EXPECT_EQ(&cxpOpen, xfcns[sqlOPEN - 1]);
    EXPECT_EQ(&cxpClose, xfcns[sqlCLOSE - 1]);
    // Empty slots for good, and types out of the table's range.
    for (const uint32_t type : {0u, 26u, 30u, 52u, 63u}) {
        // The buffer must not be empty: runPacket writes the type into the header at its start as
        // well as into the statement, so that both agree.
        std::vector<uint64_t> words(4, 0);
        EXPECT_EQ(eNOTIMPLEMENTED, runPacket(static_cast<STMT_TYPE>(type), words)) << type;
        EXPECT_NE(std::string::npos, lastInfo().find(std::to_string(type))) << lastInfo();
    }
}

TEST_F(ExecTest, DatabaseStatementsRunThroughTheTable) {
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "xdb", &n));
    EXPECT_EQ(sOKAY, dbStatement(sqlCLOSE, "xdb"));
    EXPECT_EQ(eDBNOTOPEN, catGetOpenDbNumber(hdbc_, "xdb", &n));
    EXPECT_EQ(sOKAY, dbStatement(sqlOPEN, "xdb"));
    EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "xdb", &n));
    // Opening a database that is already open is reported as an error, not quietly accepted.
    EXPECT_EQ(eDBOPEN, dbStatement(sqlOPEN, "xdb"));
}

// ---- result columns and the cursor -------------------------------------------------------

TEST_F(ExecTest, QueryWithoutTablesGivesOneRow) {
    const QueryRows r = runQuery("SELECT 1 + 2, 'x'");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("3|x", showRows(r.rows));
}

TEST_F(ExecTest, AllColumnsHiddenEndsExecutedWithoutCursor) {
    KIV_STMT s = prepare("SELECT 1, 'a'");
    SELECT_STMT *q = packetOf(s);
    // Hidden columns are marked twice, once for the packet as a whole and once on each column. The
    // marks are set after the prepare, since the query text itself hides nothing.
    q->flags = static_cast<uint16_t>(q->flags | ZSQL_SF_HIDDENCOLS);
    // The result columns are the first thing in the data area, norcols of them, so no stored
    // position is needed.
    auto *rcols = reinterpret_cast<RCOL_DATA *>(dataOf(q));
    for (uint16_t i = 0; i < q->norcols; ++i) rcols[i].xflags = static_cast<int16_t>(rcols[i].xflags | ZSQL_XF_HIDDEN);
    ASSERT_EQ(sOKAY, executeOnly(s)) << lastInfo();
    EXPECT_EQ(SS_EXECUTED, s->state);
    EXPECT_EQ(0, s->nocols);
    // The execution state is there even though it has no cursor; only the fetching side is left
    // out.
    ASSERT_NE(nullptr, stateOf(s));
    EXPECT_EQ(nullptr, stateOf(s)->cursor);
    EXPECT_FALSE(stateOf(s)->cursorOpen);
    // The state of the first execution is still open here, so this also executes over an existing
    // state. With cursorOpen false the driver's fetch loop never starts, which gives sOKAY and no
    // rows.
    const QueryRows r = runQuery(s);
    EXPECT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_TRUE(r.rows.empty()) << showRows(r.rows);
}

TEST_F(ExecTest, StaticCursorRowCacheHoldsEveryVisibleColumn) {
    // One INT32 column: the row head, one value head, 8 payload bytes.
    KIV_STMT one = stmt();
    // The cursor type is set before the statement is prepared. The driver's prepare() creates and
    // prepares in one step and leaves no room for that, hence stmt() and a direct kiv_stmtPrepare.
    one->cursorType = cursorTypeStatic;
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(one, "SELECT id FROM dept"));
    ASSERT_EQ(sOKAY, executeOnly(one)) << lastInfo();
    ASSERT_NE(nullptr, stateOf(one)->cursor);
    ASSERT_NE(nullptr, stateOf(one)->cursor->cbtRows);
    // 18 bytes of row head + 20 of value head + 8 of payload = 46.
    EXPECT_EQ(46u, stateOf(one)->cursor->cbtRows->slotsize);
    EXPECT_EQ(1, stateOf(one)->cursor->usColCount);
    EXPECT_TRUE(stateOf(one)->cursorOpen);
    EXPECT_EQ(sOKAY, closeExec(one));

    // Every visible column has its own value head.
    KIV_STMT two = stmt();
    two->cursorType = cursorTypeStatic;
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(two, "SELECT id, name FROM dept"));
    ASSERT_EQ(sOKAY, executeOnly(two)) << lastInfo();
    const STMT_EXEC *sxp = stateOf(two);
    ASSERT_NE(nullptr, sxp->cursor->cbtRows);
    // A column's payload takes its maximum length but at least 8 bytes. If maxlen were 24, the
    // slot would be 18 + 28 + 44 = 90 bytes. The length is read from the state, so the test does
    // not depend on how a VARCHAR(20) is sized.
    const uint64_t expect = 18 + (20 + 8) + (20 + std::max<uint64_t>(8, sxp->rcols[1].maxlen));
    EXPECT_EQ(expect, sxp->cursor->cbtRows->slotsize);

    // A forward-only cursor has no cache.
    KIV_STMT fwd = prepare("SELECT id FROM dept");
    ASSERT_EQ(sOKAY, executeOnly(fwd)) << lastInfo();
    // The cursor itself still exists; only its row cache is absent.
    EXPECT_EQ(nullptr, stateOf(fwd)->cursor->cbtRows);
    EXPECT_EQ(cursorTypeForwardOnly, stateOf(fwd)->cursor->type);
}

TEST_F(ExecTest, SubqueryStatesLinkToTheirOuterQuery) {
    // The EXISTS subquery refers to d.id of the outer query and is correlated; the IN subquery
    // stands on its own.
    KIV_STMT q = prepare("SELECT name FROM dept d WHERE EXISTS (SELECT e.id FROM emp e WHERE e.dept_id = d.id) "
                         "AND d.id IN (SELECT dept_id FROM emp)");
    ASSERT_EQ(2, packetOf(q)->nosubqs);
    ASSERT_EQ(sOKAY, executeOnly(q)) << lastInfo();
    STMT_EXEC *sxp = stateOf(q);
    // Only a subquery's state carries a SUBQ_INFO, so a null subqp marks the outermost query.
    EXPECT_EQ(nullptr, sxp->subqp);
    // The loop counts correlated subqueries instead of expecting one at a fixed index, so the
    // order in which the packet lists them does not matter.
    int correlated = 0;
    for (uint16_t k = 0; k < 2; ++k) {
        const STMT_EXEC *sub = sxp->subqs[k];
        ASSERT_NE(nullptr, sub);
        ASSERT_NE(nullptr, sub->subqp);
        const SUBQ_INFO &info = *sub->subqp;
        EXPECT_EQ(sqlSELECT, sub->stype);
        EXPECT_EQ(sxp, info.outerq);
        // These are the values right after the execution, before a row of the outer query has been
        // fetched: no predicate result and no cache yet.
        EXPECT_TRUE(info.execflag);
        EXPECT_EQ(-1, info.pred);
        EXPECT_EQ(nullptr, info.hCbt);
        EXPECT_NE(nullptr, info.mtag);
        EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), info.type);
        EXPECT_EQ(sub->rcols[0].maxlen, info.subqsize);
        const auto *head = static_cast<const SELECT_STMT *>(sub->ssp);
        EXPECT_EQ(head->noouterrefs, info.noouterrefs);
        if (info.noouterrefs > 0) {
            ++correlated;
            ASSERT_NE(nullptr, info.orefs);
            // The reference to d.id reaches one nesting level outwards, to the directly enclosing
            // query.
            EXPECT_EQ(1, info.orefs[0].nestref);
        }
    }
    EXPECT_EQ(1, correlated);
    EXPECT_EQ(sOKAY, closeExec(q));
    // Closing the outer query alone is enough: no transaction is left for its subqueries either.
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
}

// ---- database binding ----------------------------------------------------------------------

TEST_F(ExecTest, PreparedQueryFollowsItsDatabaseAcrossCloseAndReopen) {
    KIV_STMT q = prepare("SELECT name FROM dept WHERE id = 2");
    ZSQL_DBID compiled = 0;
    ASSERT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "xdb", &compiled));
    QueryRows r = runQuery(q);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("research", showRows(r.rows));

    // Another database takes a number; then ours is closed.
    ZSQL_DBID other = 0;
    // ydb is opened while xdb still holds its number, so that closing and opening xdb again brings
    // it back under a different one.
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "ydb", KIV_OPEN_SHARED, &other));
    ASSERT_EQ(sOKAY, dbStatement(sqlCLOSE, "xdb"));
    r = runQuery(q);
    EXPECT_EQ(eDBNOTOPEN, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("xdb")) << r.info;
    // The failed execution also removed the state left from the successful run.
    EXPECT_EQ(nullptr, q->execpkt);

    // Open again, at another number: the same statement reads it there.
    ASSERT_EQ(sOKAY, dbStatement(sqlOPEN, "xdb"));
    ZSQL_DBID now = 0;
    ASSERT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "xdb", &now));
    // Guards the test itself: had xdb come back at its compiled number, the checks below would
    // pass without any rebinding.
    EXPECT_NE(compiled, now);
    r = runQuery(q);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("research", showRows(r.rows));
    // The packet keeps its compiled numbers; the binding is the state's.
    for (int run = 0; run < 2; ++run) {
        // Two runs, because a binding written into the packet would show only afterwards: the
        // second run would start from the changed number instead of the compiled one.
        ASSERT_EQ(sOKAY, executeOnly(q)) << lastInfo();
        EXPECT_EQ(now, stateOf(q)->tabdata[0].dbno);
        EXPECT_EQ(now, stateOf(q)->xplan[0].dbno);
        const auto *packetTabs = reinterpret_cast<const TABLE_ACCESS *>(dataOf(packetOf(q)) + packetOf(q)->tabpos);
        EXPECT_EQ(compiled, packetTabs[0].dbno);
        EXPECT_EQ(sOKAY, closeExec(q));
    }
}

TEST_F(ExecTest, DatabaseInfoNamesEveryDatabaseOfThePacket) {
    KIV_STMT q = prepare("SELECT name FROM dept");
    ZSQL_DBID other = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "ydb", KIV_OPEN_SHARED, &other));
    ASSERT_EQ(sOKAY, dbStatement(sqlCLOSE, "xdb"));
    static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
    std::vector<std::pair<std::string, ZSQL_DBID>> info;
    // cxpGetDbInfo is called inside a statement frame so that a raised error becomes a code. The
    // entries are copied out there too, so the test does not rely on how long the returned array
    // lives.
    ASSERT_EQ(sOKAY, kiv::sql::framedCall(q, kExec, [&](KIV_STMT h, KIV_SQL) {
                  SELECT_STMT *p = packetOf(h);
                  const PACKED_DBINFO *d = cxpGetDbInfo(h, dataOf(p), p);
                  for (uint16_t i = 0; i < p->nodbs; ++i) info.emplace_back(d[i].name, d[i].dbno);
                  return sOKAY;
              }));
    // Compiled with the system catalog and xdb open; ydb was not.
    ASSERT_EQ(2u, info.size());
    EXPECT_EQ(0, info[0].second);
    EXPECT_EQ("xdb", info[1].first);
    // A database of the packet that is not open now keeps its entry and gets -1 as its number. It
    // is not dropped, and the open ydb does not take its place.
    EXPECT_EQ(static_cast<ZSQL_DBID>(-1), info[1].second);
}

TEST_F(ExecTest, QueryForSnapshotRunsInASnapshotOfItsOwn) {
    setOption("snapshotmode", "auto");
    KIV_STMT q = prepare("SELECT name FROM dept WHERE id = 3 FOR SNAPSHOT");
    ASSERT_EQ(sOKAY, executeOnly(q)) << lastInfo();
    // Checked while the execution is open, since the snapshot lasts only until closeExec, as the
    // next two lines show.
    EXPECT_EQ(transTypeSnapshot, hdbc_->transType);
    EXPECT_EQ(sOKAY, closeExec(q));
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    const QueryRows r = runQuery(q);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("admin", showRows(r.rows));
    EXPECT_EQ(transTypeNone, hdbc_->transType);
}

// ---- functions bound by name -----------------------------------------------------------------

// What the module functions' callbacks saw.
struct UdfLog {
    int inits = 0;
    int terms = 0;
    void *ctx = nullptr;
    void *regCtx = nullptr;
    bool ctxZeroed = false;
    int16_t nestSeen = 0;
};
UdfLog g_udfLog;
// Only its address matters: it is registered as the module's context and must arrive unchanged in
// the init callback.
int g_regCtx = 0;

KIV_RETCODE udfInitOk(KIV_STMT hstmt, void *regCtx, void *fcnCtx) {
    g_udfLog.inits++;
    g_udfLog.ctx = fcnCtx;
    g_udfLog.regCtx = regCtx;
    g_udfLog.nestSeen = hstmt->hdbc->udfNest;
    const auto *b = static_cast<const uint8_t *>(fcnCtx);
    // Looks at the first and the last of the 16 context bytes that SetUp registers. A smaller
    // registered size would make b[15] read past the context.
    g_udfLog.ctxZeroed = b != nullptr && b[0] == 0 && b[15] == 0;
    return sOKAY;
}
// Leaves the log alone, so inits counts successful initialisations only.
KIV_RETCODE udfInitFails(KIV_STMT, void *, void *) { return eRANGE; }
void udfTerm(KIV_STMT, void *, void *fcnCtx) {
    g_udfLog.terms++;
    // The log remembers just the latest context, so this check suits tests with one successfully
    // initialised module function at a time.
    EXPECT_EQ(g_udfLog.ctx, fcnCtx);
}
KIV_RETCODE udfCall(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *, KIV_VALUE *result) {
    kiv_valueSetInt32(result, 7);
    return sOKAY;
}

UDFLOADTABLE udfRow(const char *name, UDF_INITFCN init) {
    // The row starts zeroed and strncpy stops one byte short of the field, so the name stays
    // terminated whatever its length.
    UDFLOADTABLE row{};
    std::strncpy(row.udfName, name, sizeof row.udfName - 1);
    row.udfType = KIV_INT32;
    row.udfInit = init;
    row.udfTerm = udfTerm;
    row.udfScalarCall = udfCall;
    return row;
}

class UdfBindTest : public ExecTest {
  protected:
    void SetUp() override {
        ExecTest::SetUp();
        g_udfLog = UdfLog{};
        // Each of these names has 8 characters, like new_guid, because renameUdfs can only swap
        // names of equal length.
        rows_[0] = udfRow("modfn_ok", udfInitOk);
        rows_[1] = udfRow("modfn_no", udfInitFails);
        // Deliberately the name of a system function, to see which of the two is bound.
        rows_[2] = udfRow("new_guid", udfInitOk);
        ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 3, rows_, &g_regCtx, 16));
    }
    // A member, not a local of SetUp: a bound function points straight at its row here (pUdfEntry
    // is &rows_[0] in a test below), so the rows must outlive the registration call.
    UDFLOADTABLE rows_[3];
};

TEST_F(UdfBindTest, NameFoundNowhereIsRefusedWithItsName) {
    KIV_STMT s = prepare("SELECT new_guid()");
    renameUdfs(s, {"nosuchfn"});
    const QueryRows r = runQuery(s);
    EXPECT_EQ(eSQL_NOPROC, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("nosuchfn")) << r.info;
    EXPECT_EQ(nullptr, s->execpkt);
}

TEST_F(UdfBindTest, SystemFunctionWinsOverAModuleOfTheSameName) {
    KIV_STMT s = prepare("SELECT new_guid()");
    ASSERT_EQ(sOKAY, executeOnly(s)) << lastInfo();
    const UDF_EXEC &u = stateOf(s)->udfrefs[0];
    EXPECT_STREQ("new_guid", u.name);
    EXPECT_TRUE(u.c_based);
    // Tied to the position of new_guid in the system table; reordering that table means changing
    // this index.
    EXPECT_EQ(&SysUDFTable[3], u.i.c_udf.pUdfEntry);
    // The system entry's own context size, unlike the 16 bytes registered for the module, so the
    // size confirms which function was bound.
    EXPECT_EQ(32u, u.i.c_udf.szCtx);
    EXPECT_NE(nullptr, u.i.c_udf.ctx);
    EXPECT_EQ(0, g_udfLog.inits);
    EXPECT_EQ(sOKAY, closeExec(s));
    EXPECT_EQ(0, g_udfLog.terms);
}

TEST_F(UdfBindTest, ModuleFunctionInitAndTermOncePerExecution) {
    KIV_STMT s = prepare("SELECT new_guid()");
    // The module registered the name in lower case; the upper-case spelling shows that the lookup
    // ignores case.
    renameUdfs(s, {"MODFN_OK"});
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(sOKAY, executeOnly(s)) << lastInfo();
        const UDF_EXEC &u = stateOf(s)->udfrefs[0];
        EXPECT_EQ(&rows_[0], u.i.c_udf.pUdfEntry);
        EXPECT_EQ(16u, u.i.c_udf.szCtx);
        EXPECT_EQ(run, g_udfLog.inits);
        // Termination belongs to closeExec, not to the end of the execution call: while run 2 is
        // open there have been 2 inits but 1 term.
        EXPECT_EQ(run - 1, g_udfLog.terms);
        EXPECT_EQ(&g_regCtx, g_udfLog.regCtx);
        EXPECT_TRUE(g_udfLog.ctxZeroed);
        // The connection's nesting count is raised during the callback and must be back at 0 once
        // the call returns.
        EXPECT_EQ(1, g_udfLog.nestSeen);
        EXPECT_EQ(0, hdbc_->udfNest);
        EXPECT_EQ(sOKAY, closeExec(s));
        EXPECT_EQ(run, g_udfLog.terms);
    }
}

TEST_F(UdfBindTest, FailedInitTerminatesTheFunctionsBoundBefore) {
    // Each call has its own entry in the packet, even for the same function, so two names can be
    // put in.
    KIV_STMT s = prepare("SELECT new_guid(), new_guid()");
    renameUdfs(s, {"modfn_ok", "modfn_no"});
    const QueryRows r = runQuery(s);
    EXPECT_EQ(eRANGE, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("modfn_no")) << r.info;
    EXPECT_EQ(1, g_udfLog.inits);
    // One term for the one successful init. The function whose init failed has the same udfTerm in
    // its row, so terminating it too would make this 2.
    EXPECT_EQ(1, g_udfLog.terms);
    EXPECT_EQ(0, hdbc_->udfNest);
    EXPECT_EQ(nullptr, s->execpkt);
}

TEST_F(UdfBindTest, FailedBuildClosesTheSubqueriesBuiltBefore) {
    // The subquery's state is built (its function initialised) before the
    // outer query's function is found missing.
    KIV_STMT s =
        prepare("SELECT new_guid() FROM dept WHERE id IN (SELECT dept_id FROM emp WHERE new_guid() IS NOT NULL)");
    ASSERT_EQ(1, packetOf(s)->nosubqs);
    // Outer query and subquery keep separate name lists, so each packet is renamed on its own.
    renameUdfs(subqueryOf(packetOf(s), 0), {"modfn_ok"});
    renameUdfs(s, {"nosuchfn"});
    EXPECT_EQ(eSQL_NOPROC, executeOnly(s));
    EXPECT_EQ(nullptr, s->execpkt);
    EXPECT_EQ(1, g_udfLog.inits);
    EXPECT_EQ(1, g_udfLog.terms);
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
    EXPECT_EQ(sOKAY, dbStatement(sqlCLOSE, "xdb")) << lastInfo();
}

// ---- the time LIMIT --------------------------------------------------------------------------

TEST_F(ExecTest, TimeLimitInMillisecondsEveryExecution) {
    struct Case {
        const char *sql;
        uint64_t limit;
        LIMIT_UNIT unit;
        uint64_t ms;
    };
    // The last column is the limit in milliseconds: 2 minutes are 2 * 60 * 1000 = 120000. A limit
    // in rows is no time limit and gives 0.
    const Case cases[] = {
        {"SELECT 1 LIMIT 2 MINS", 2, uMINS, 120000},
        {"SELECT 1 LIMIT 3 SECS", 3, uSECS, 3000},
        {"SELECT 1 LIMIT 40 MSECS", 40, uMSECS, 40},
        {"SELECT 1 LIMIT 5 ROWS", 5, uROWS, 0},
    };
    for (const Case &c : cases) {
        KIV_STMT s = prepare(c.sql);
        // The second run catches a conversion stored in the packet: 3 seconds would turn into 3000
        // and then into 3000000. For the same reason limit and unit are compared with their
        // compiled values below.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(sOKAY, executeOnly(s)) << c.sql << ": " << lastInfo();
            EXPECT_EQ(c.ms, stateOf(s)->limitms) << c.sql << " run " << run;
            EXPECT_EQ(c.limit, packetOf(s)->limit) << c.sql;
            EXPECT_EQ(static_cast<uint32_t>(c.unit), packetOf(s)->unit) << c.sql;
        }
        EXPECT_EQ(sOKAY, closeExec(s));
    }
}

TEST_F(ExecTest, TimeLimitInSecondsRunsTwice) {
    KIV_STMT s = prepare("SELECT id FROM emp LIMIT 30 SECS");
    for (int run = 0; run < 2; ++run) {
        const QueryRows r = runQuery(s);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        // All 7 rows of emp, on both runs.
        EXPECT_EQ(7u, r.rows.size()) << "run " << run;
    }
}

// ---- lock requests ----------------------------------------------------------------------------

TEST_F(ExecTest, LockEntriesBecomeOneRequestPerDatabase) {
    KIV_STMT s = prepare("SELECT e.name FROM emp e, dept d WHERE e.dept_id = d.id");
    const KIV_TBL_INDEX dept = sch_tbl_index(sch_find_table_by_name(db()->sch, "dept", nullptr));
    const KIV_TBL_INDEX emp = sch_tbl_index(sch_find_table_by_name(db()->sch, "emp", nullptr));
    // Repeats and mixed modes on purpose: dept is read twice, emp is written twice and read once.
    const LOCK_ENTRY entries[] = {
        {dbno_, dept, lockREAD}, {dbno_, dept, lockREAD}, {dbno_, emp, lockWRITE},
        {dbno_, emp, lockREAD},  {dbno_, emp, lockWRITE},
    };
    static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
    STMT_EXEC *sxp = nullptr;
    // Builds the state by hand instead of running cxpSelect, so that the requests come from these
    // entries and not from the query's own tables.
    ASSERT_EQ(sOKAY, kiv::sql::framedCall(s, kExec, [&](KIV_STMT h, KIV_SQL) {
                  sxp = initStmtExecPacket(h, sqlSELECT, h->stmtpkt);
                  cxpAssignLockEntries(sxp, entries, 5);
                  return sOKAY;
              }));
    ASSERT_EQ(1, sxp->noTrans);
    const TRANS_DATA &td = sxp->pTrans[0];
    EXPECT_EQ(db(), td.hDb);
    // The five entries shrink to two reads and one write. Repeats are merged within a mode, but
    // emp's write does not swallow its read: it is in both lists.
    ASSERT_EQ(2u, td.noRLkTabs);
    // The lists hold the table index combined with 0x10000, so index 3 would appear as 0x10003.
    EXPECT_EQ(0x10000u | dept, td.pRLkTabs[0]);
    EXPECT_EQ(0x10000u | emp, td.pRLkTabs[1]);
    ASSERT_EQ(1u, td.noWLkTabs);
    EXPECT_EQ(0x10000u | emp, td.pWLkTabs[0]);
}

TEST_F(ExecTest, ExplicitlyLockedTransactionLimitsTheTablesAQueryReads) {
    SQL_TRANS *t = nullptr;
    // The transaction names dept alone. A query inside it does not add locks for other tables, so
    // reading emp fails with eNOTLOCKED.
    ASSERT_EQ(sOKAY, transStartRead(hdbc_, "tx", "dept", &t));
    QueryRows r = runQuery("SELECT name FROM dept WHERE id = 1");
    EXPECT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("sales", showRows(r.rows));
    r = runQuery("SELECT name FROM emp WHERE id = 1");
    EXPECT_EQ(eNOTLOCKED, r.rc) << r.info;
    EXPECT_EQ(sOKAY, transCommit(hdbc_, "tx"));
}

// A sorted query reads its tables only during its sort pass: its read
// locks go with the pass, while an unsorted one keeps them for its fetches.
TEST_F(ExecTest, SortPassReleasesTheReadLocks) {
    KIV_STMT plain = prepare("SELECT name FROM dept");
    ASSERT_EQ(sOKAY, executeOnly(plain)) << lastInfo();
    // Nothing has been fetched yet, so the locks were taken by the execution itself.
    EXPECT_NE(nullptr, sqlTransTop(hdbc_));
    EXPECT_EQ(sOKAY, closeExec(plain));
    KIV_STMT sorted = prepare("SELECT name FROM dept ORDER BY name DESC");
    ASSERT_EQ(sOKAY, executeOnly(sorted)) << lastInfo();
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
    EXPECT_EQ(sOKAY, closeExec(sorted));
    // Run once more with fetching, as executeOnly reads no rows: the order must come out right
    // although the locks are gone before the first fetch.
    const QueryRows r = runQuery("SELECT name FROM dept ORDER BY name DESC");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // Without at least two rows the loop below would compare nothing and still pass.
    ASSERT_GE(r.rows.size(), 2u);
    for (size_t i = 1; i < r.rows.size(); i++) EXPECT_GE(r.rows[i - 1][0], r.rows[i][0]);
}

// ---- what a failed execution leaves ----------------------------------------------------------

TEST_F(ExecTest, FailedExecutionReleasesItsReadLocks) {
    // The grouping pass fails on its first row, after the query took its
    // locks: the execution fails and leaves neither a state nor a lock.
    KIV_STMT q = prepare("SELECT n, COUNT(n / (m - m)) FROM nums GROUP BY n");
    // The first row of nums is (1, 1), so the argument becomes 1 / (1 - 1). The error comes from
    // the execution and not from a fetch, because grouping reads its input while the statement
    // executes.
    EXPECT_EQ(eDIVBY0, executeOnly(q));
    EXPECT_EQ(nullptr, q->execpkt);
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
    // Nothing holds the database: it closes.
    EXPECT_EQ(sOKAY, dbStatement(sqlCLOSE, "xdb")) << lastInfo();
}

} // namespace exec_state_test
} // namespace
