// select_prepare_test.cpp - whole queries through kiv_stmtPrepare: what
// completing their blocks makes of them (the statement's column count
// without hidden columns, GROUP BY turned DISTINCT, DISTINCT dropped over
// one aggregate row, FOR UPDATE and grouping refusals, names bound to the
// first FROM table or refused with ansi_flag, correlated subqueries two
// levels deep). Every packet a prepare makes is checked with pktValidate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "../prepare_faults.h"
#include "select_run.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

constexpr char kPrepareDdl[] = "CREATE TABLE t (a INT32, b INT32, c CHAR(10), w WCHAR(5), bl BLOB);\n"
                               "CREATE TABLE u (a INT32, d INT32);\n"
                               "CREATE TABLE v (x INT32);\n";

class SelectPrepare : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kPrepareDdl, "prep");
    }
    // Prepares text: its code; a packet it made must be well formed.
    KIV_RETCODE prepare(const char *text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
        } else {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return rc;
    }
    const SELECT_STMT *pkt() const { return static_cast<const SELECT_STMT *>(s_->stmtpkt); }
    // The k-th subquery packet nested in q.
    static const SELECT_STMT *subquery(const SELECT_STMT *q, uint16_t k) {
        uint32_t off = 0;
        std::memcpy(&off, q->data + q->subqpos + sizeof off * k, sizeof off);
        return reinterpret_cast<const SELECT_STMT *>(q->data + off);
    }
};

TEST_F(SelectPrepare, QueriesCompleteIntoTheirPackets) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        uint16_t norcols; // in the packet
        uint16_t nocols;  // the statement's
        uint16_t quantifier;
        uint16_t nogroupcols;
        bool sorts;
    };
    const Case cases[] = {
        {"SELECT a + 1 FROM t", sOKAY, 1, 1, 0, 0, false},
        {"SELECT a FROM t ORDER BY b", sOKAY, 2, 1, 0, 0, true},
        {"SELECT a AS x FROM t ORDER BY x DESC", sOKAY, 1, 1, 0, 0, true},
        {"SELECT a + 1 FROM t GROUP BY a", eSQL_GROUPRESULT, 0, 0, 0, 0, false},
        {"SELECT COUNT(*), a FROM t", eSQL_GROUPRESULT, 0, 0, 0, 0, false},
        {"SELECT DISTINCT COUNT(*) FROM t", sOKAY, 1, 1, 0, 0, false},
        {"SELECT COUNT(*) FROM t GROUP BY a", sOKAY, 2, 1, 0, 1, false},
        {"SELECT a + ?, COUNT(*) FROM t GROUP BY a", eSQL_GROUPBYPARMS, 0, 0, 0, 0, false},
        {"SELECT a FROM t WHERE a IN (SELECT d FROM u) ORDER BY 1", sOKAY, 1, 1, 0, 0, true},
        {"SELECT a, b FROM t GROUP BY a, b", sOKAY, 2, 2, 1, 0, true},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", sOKAY, 2, 2, 0, 1, false},
        {"SELECT DISTINCT a, b FROM t", sOKAY, 2, 2, 1, 0, true},
        {"SELECT a FROM t ORDER BY a FOR UPDATE", eSQL_NOTUPDATEABLE, 0, 0, 0, 0, false},
        {"SELECT a FROM t GROUP BY a FOR UPDATE", eSQL_NOTUPDATEABLE, 0, 0, 0, 0, false},
        {"SELECT t.a FROM t, u FOR UPDATE", eSQL_NOTUPDATEABLE, 0, 0, 0, 0, false},
        {"SELECT HIDE a, b FROM t FOR UPDATE", eSQL_NOHIDDENCOLS, 0, 0, 0, 0, false},
        {"SELECT a FROM t FOR UPDATE OF z", eSQL_FORUPDCOL, 0, 0, 0, 0, false},
        {"SELECT a, b FROM t FOR UPDATE OF b", sOKAY, 2, 2, 0, 0, false},
        {"SELECT DISTINCT w FROM t", eNOTIMPLEMENTED, 0, 0, 0, 0, false},
        {"SELECT w FROM t", sOKAY, 1, 1, 0, 0, false},
        {"SELECT * FROM t, u", sOKAY, 7, 7, 0, 0, false},
        // Large objects are neither sorted nor grouped, nor filtered in a sorted query.
        {"SELECT bl FROM t ORDER BY bl", eSQL_NOBLOBSORT, 0, 0, 0, 0, false},
        {"SELECT bl, COUNT(*) FROM t GROUP BY bl", eSQL_NOBLOBGROUP, 0, 0, 0, 0, false},
        {"SELECT a FROM t WHERE bl IS NULL ORDER BY a", eSQL_NOWHEREBLOB, 0, 0, 0, 0, false},
        {"SELECT a, bl FROM t WHERE bl IS NULL", sOKAY, 2, 2, 0, 0, false},
        {"SELECT 1", sOKAY, 1, 1, 0, 0, false},
        // a correlated subquery without tables of its own
        {"SELECT a FROM t WHERE a IN (SELECT a)", sOKAY, 1, 1, 0, 0, false},
        {"SELECT a, (SELECT b + 1) FROM t", sOKAY, 2, 2, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.rc, prepare(c.text));
        if (c.rc != sOKAY) {
            EXPECT_EQ(nullptr, s_->stmtpkt);
            continue;
        }
        EXPECT_EQ(sqlSELECT, s_->stype);
        EXPECT_EQ(sql_diagSELECT, pkt()->scode);
        EXPECT_EQ(c.norcols, pkt()->norcols);
        EXPECT_EQ(c.nocols, s_->nocols);
        EXPECT_EQ(c.quantifier, pkt()->flags & ZSQL_SF_QUANTIFIER);
        EXPECT_EQ(c.nogroupcols, pkt()->nogroupcols);
        EXPECT_EQ(c.sorts, pkt()->sortpos != 0);
    }
}

// An unqualified name that two FROM tables have binds to the first of
// them; with ansi_flag on it is refused.
TEST_F(SelectPrepare, AnsiFlagRefusesANameOfTwoTables) {
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM u, t"));
    TCOL_REF ref{};
    std::memcpy(&ref, pkt()->data + pkt()->tcolpos, sizeof ref);
    EXPECT_EQ(0, ref.tabdataNdx); // u, the first
    hdbc_->ansi_flag = true;
    EXPECT_EQ(eSQL_AMBIGUOUSCOLREF, prepare("SELECT a FROM u, t"));
    EXPECT_EQ(sOKAY, prepare("SELECT t.a, d FROM u, t"));
    hdbc_->ansi_flag = false;
}

// A subquery two levels deep reading the outermost block's column: it and
// the subquery around it are correlated, the outermost query is not.
TEST_F(SelectPrepare, CorrelationTwoLevelsOut) {
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t WHERE EXISTS "
                             "(SELECT d FROM u WHERE EXISTS (SELECT x FROM v WHERE x = t.b))"));
    EXPECT_EQ(0, pkt()->flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, pkt()->nosubqs);
    const SELECT_STMT *middle = subquery(pkt(), 0);
    EXPECT_NE(0, middle->flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, middle->nosubqs);
    const SELECT_STMT *inner = subquery(middle, 0);
    EXPECT_NE(0, inner->flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, inner->noouterrefs);
    OUTER_REF oref{};
    std::memcpy(&oref, inner->data + inner->orefspos, sizeof oref);
    EXPECT_EQ(2, oref.nestref);

    // One level out only the inner block is correlated.
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t WHERE EXISTS "
                             "(SELECT d FROM u WHERE EXISTS (SELECT x FROM v WHERE x = u.d))"));
    EXPECT_EQ(0, pkt()->flags & ZSQL_SF_CORRELATED);
    middle = subquery(pkt(), 0);
    EXPECT_EQ(0, middle->flags & ZSQL_SF_CORRELATED);
    EXPECT_NE(0, subquery(middle, 0)->flags & ZSQL_SF_CORRELATED);
}

// A sorted or DISTINCT query over a column whose type has no sort field
// is refused naming the column.
TEST_F(SelectPrepare, AnUnsortableColumnIsNamed) {
    for (const char *text : {"SELECT DISTINCT a, w FROM t", "SELECT w, a FROM t ORDER BY a"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(eNOTIMPLEMENTED, kiv_stmtPrepare(s_, text));
        const auto conds = conditions();
        ASSERT_FALSE(conds.empty());
        EXPECT_EQ(eNOTIMPLEMENTED, conds[0].first);
        EXPECT_NE(std::string::npos, conds[0].second.find('W')) << conds[0].second;
        EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
    }
}

// The 1st, 2nd, ... allocation of a query's prepare fails until it
// succeeds: each failure gives eNOMEMORY, leaves no packet and no open
// block, and frees what the prepare took.
TEST_F(SelectPrepare, AllocationFailuresAtEveryStep) {
    const char *text = "SELECT a, COUNT(*) AS n FROM t WHERE EXISTS (SELECT d FROM u WHERE d = t.b) "
                       "GROUP BY a ORDER BY n DESC";
    const size_t failures = kivtest::prepareUnderFailingAllocations(s_, text, [&] {
        EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
        EXPECT_EQ(2, s_->nocols);
    });
    EXPECT_GE(failures, 10u);
}

} // namespace
