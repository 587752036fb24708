// query_packet_test.cpp - the packets of whole queries prepared through
// kiv_stmtPrepare: every shape passes the packet check; a query without
// tables reserves one plan step; the tables are scanned in FROM order with
// the WHERE code behind its marker; nested subqueries lie back to back; the
// lock entries name each table read (owners included) once; the sort
// descriptors of ORDER BY and DISTINCT; group columns by result number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../compiler/select_run.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_expr.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"

namespace {
// Everything carries the file's name: test files share translation units.
namespace query_packet_test {

constexpr char kDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, name CHAR(20), price DOUBLE);\n"
                        "CREATE TABLE o (id INT32 PRIMARY KEY, label VARCHAR(12));\n"
                        "CREATE TABLE m (oid INT32 REFERENCES o, w INT32);\n";

template <class T>
T at(const void *base, size_t pos) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + pos, sizeof v);
    return v;
}

class QueryPacket : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kDdl, "qpkt2");
    }
    // Prepares a query that must compile; its packet, checked.
    const SELECT_STMT *prepare(const char *text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        EXPECT_EQ(sOKAY, rc) << text;
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
            return nullptr;
        }
        const auto *r = static_cast<const SELECT_STMT *>(s_->stmtpkt);
        EXPECT_EQ(sOKAY, pktValidate(r, s_->stmtsz)) << text;
        EXPECT_EQ(s_->stmtsz, r->pktsz) << text;
        EXPECT_EQ(0u, r->pktsz % 8) << text;
        return r;
    }
    template <class T>
    static T element(const SELECT_STMT *r, uint32_t pos, size_t i) {
        return at<T>(r->data, pos + sizeof(T) * i);
    }
    KIV_TBL_INDEX tableIndex(const char *name) const {
        uint32_t pos = 0;
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[hdbc_->nodbs - 1].hDb->sch, name, &pos);
        EXPECT_NE(nullptr, tbl) << name;
        return tbl != nullptr ? sch_tbl_index(tbl) : 0;
    }
};

// Queries of every shape the compiler makes pass the packet check.
TEST_F(QueryPacket, EveryShapePassesTheCheck) {
    const char *const texts[] = {
        "SELECT 1",
        "SELECT 1 + 2, 'a' AS x",
        "SELECT * FROM t",
        "SELECT x.id, x.name FROM t x WHERE x.price > 2.5",
        "SELECT t.name, o.label FROM t, o WHERE t.id = o.id AND o.label LIKE 'a%'",
        "SELECT name FROM t ORDER BY price DESC, id",
        "SELECT DISTINCT name, price FROM t",
        "SELECT COUNT(*), name FROM t GROUP BY name",
        "SELECT name, SUM(price), COUNT(DISTINCT id) FROM t GROUP BY name HAVING SUM(price) > 10",
        "SELECT id FROM t WHERE id IN (1, 2, 3)",
        "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM o WHERE o.id = t.id)",
        "SELECT id FROM t WHERE id = (SELECT MAX(oid) FROM m) OR price > (SELECT MIN(w) FROM m)",
        "SELECT w FROM m FOR UPDATE",
        "SELECT name FROM t LIMIT 5",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const SELECT_STMT *r = prepare(text);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1, r->planrows);
        EXPECT_EQ(1.0, r->plancost);
    }
}

// SELECT of constants: no table, one reserved step of no table, no locks.
TEST_F(QueryPacket, ConstantsReserveOneStepAndNoTables) {
    const SELECT_STMT *r = prepare("SELECT 1 + 2, 'a' AS x");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->notabs);
    EXPECT_EQ(sizeof(XP_STEP), r->xpvalpos - r->xplanpos);
    EXPECT_EQ(xpNOTABLE, element<XP_STEP>(r, r->xplanpos, 0).access);
    EXPECT_EQ(0u, r->noLEntries);
    EXPECT_EQ(0u, r->wherepos);
    EXPECT_EQ(hdbc_->nodbs, r->nodbs);
}

// The reference plan: tables in FROM order, each read by a full scan; the
// WHERE condition at the last step, behind OP_WHERE_BEGIN; correlation
// names kept.
TEST_F(QueryPacket, TablesInFromOrderAndTheWhereCode) {
    struct ScanPlansOn {
        ScanPlansOn() { sscForceScanPlans(true); }
        ~ScanPlansOn() { sscForceScanPlans(false); }
    } scans;
    const SELECT_STMT *r = prepare("SELECT a.name, b.label FROM t a, o b WHERE a.id = b.id AND a.price > 1");
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(2, r->notabs);
    const char *names[] = {"T", "O"};
    for (uint16_t i = 0; i < 2; i++) {
        const auto s = element<XP_STEP>(r, r->xplanpos, i);
        const auto tab = element<TABLE_ACCESS>(r, r->tabpos, i);
        EXPECT_EQ(xpDBASCAN, s.access);
        EXPECT_EQ(i, s.tabdataNdx);
        EXPECT_EQ(i, tab.stepno);
        EXPECT_EQ(tableIndex(names[i]), tab.tblNdx);
        EXPECT_EQ(tab.tblNdx, s.tblNdx);
    }
    const char *corr = reinterpret_cast<const char *>(r->data + r->corrnmspos);
    EXPECT_STREQ("A", corr); // names as the lexer gives them
    EXPECT_STREQ("B", corr + 2);
    ASSERT_GT(r->wherepos, 0u);
    EXPECT_EQ(OP_WHERE_BEGIN, r->data[r->pcodepos + r->wherepos - 1]);
    // The names of the open databases, in their table's order.
    const char *db = reinterpret_cast<const char *>(r->data + r->dbspos);
    for (uint16_t i = 0; i < hdbc_->nodbs; i++) {
        EXPECT_STREQ(hdbc_->dbs[i].name, db);
        db += std::strlen(db) + 1;
    }
}

// Two subqueries: their packets back to back in order, the second's offset
// the first's plus its size; each nested packet is a query of its own.
TEST_F(QueryPacket, TwoSubqueriesLieBackToBack) {
    const SELECT_STMT *r =
        prepare("SELECT id FROM t WHERE id = (SELECT MAX(oid) FROM m) OR price > (SELECT MIN(w) FROM m)");
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(2, r->nosubqs);
    const auto first = element<uint32_t>(r, r->subqpos, 0);
    const auto second = element<uint32_t>(r, r->subqpos, 1);
    EXPECT_EQ(r->subqcodepos, first);
    const auto firstSize = at<STMT_HDR>(r->data, first).pktsz;
    EXPECT_EQ(first + firstSize, second);
    EXPECT_LT(second, r->subqcodepos + r->subqcodelen);
    for (uint32_t off : {first, second}) {
        const auto sub = at<STMT_HDR>(r->data, off);
        EXPECT_EQ(sqlSELECT, sub.stype);
        EXPECT_EQ(sOKAY, pktValidate(r->data + off, sub.pktsz));
    }
}

// Locks: each table the query reads, and the owner a member table's
// reference column reaches, once; read for a query, write for FOR UPDATE.
TEST_F(QueryPacket, LockEntriesNameEachTableOnce) {
    struct Case {
        const char *text;
        std::vector<const char *> tables;
        uint32_t type;
    };
    const Case cases[] = {
        {"SELECT id FROM t", {"T"}, lockREAD},
        {"SELECT w FROM m", {"M"}, lockREAD},
        {"SELECT oid FROM m", {"O", "M"}, lockREAD},
        {"SELECT w FROM m WHERE oid = 3", {"O", "M"}, lockREAD},
        {"SELECT t.id FROM t, o, m, t t2", {"T", "O", "M"}, lockREAD},
        {"SELECT w, oid FROM m FOR UPDATE", {"O", "M"}, lockWRITE},
        {"SELECT 1", {}, lockREAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<KIV_TBL_INDEX> want;
        for (const char *n : c.tables) want.push_back(tableIndex(n));
        std::sort(want.begin(), want.end());
        const SELECT_STMT *r = prepare(c.text);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(want.size(), r->noLEntries);
        for (size_t i = 0; i < want.size(); i++) {
            const auto l = element<LOCK_ENTRY>(r, r->lrpktpos, i);
            EXPECT_EQ(want[i], l.tblNdx) << i;
            EXPECT_EQ(hdbc_->nodbs - 1, l.dbno);
            EXPECT_EQ(c.type, l.type);
        }
        for (uint16_t d = 0; d < hdbc_->nodbs; d++)
            for (uint16_t i = 0; i < hdbc_->dbs[d].tiCount; i++) EXPECT_EQ(0, hdbc_->dbs[d].tblInfo[i].locked);
    }
}

// ORDER BY keys first (descending marked), then under DISTINCT every other
// column; fields 4-aligned; the null flags last.
TEST_F(QueryPacket, SortDescriptorsOfOrderByAndDistinct) {
    const SELECT_STMT *r = prepare("SELECT DISTINCT name, id, price FROM t ORDER BY price DESC");
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(3, r->norcols);
    ASSERT_NE(0u, r->sortpos);
    struct Want {
        uint32_t keyno;
        char desc;
        uint32_t type;
    };
    const Want want[] = {{2, 0, SORT_TYPE_CHAR}, {3, 0, SORT_TYPE_INT32}, {1, 1, SORT_TYPE_DOUBLE}};
    uint32_t offset = 0;
    for (size_t i = 0; i < 3; i++) {
        const auto d = element<SORTDESCR>(r, r->sortpos, i);
        EXPECT_EQ(want[i].keyno, d.keyno) << i;
        EXPECT_EQ(want[i].desc, d.desc) << i;
        EXPECT_EQ(want[i].type, d.type) << i;
        EXPECT_EQ(offset, d.offset) << i;
        offset += (d.len + 3) / 4 * 4;
    }
    EXPECT_EQ(8u, element<SORTDESCR>(r, r->sortpos, 2).len);
    const auto nulls = element<SORTDESCR>(r, r->sortpos, 3);
    EXPECT_EQ(uint32_t{SORT_TYPE_INT8}, nulls.type);
    EXPECT_EQ(offset, nulls.offset);
    EXPECT_EQ(1u, nulls.len);
    EXPECT_EQ(offset + 1, r->sortreclen);
}

// Group columns are result column numbers from 1: the last column too.
TEST_F(QueryPacket, GroupColumnsByResultNumber) {
    const SELECT_STMT *r = prepare("SELECT COUNT(*), name FROM t GROUP BY name");
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(1, r->nogroupcols);
    EXPECT_EQ(2, element<int16_t>(r, r->groupcolspos, 0));
    EXPECT_EQ(ZSQL_SF_AGGREGATES, r->flags & ZSQL_SF_AGGREGATES);
    ASSERT_EQ(1, r->nocalcs);
    EXPECT_EQ(0u, r->calcspos % 4);
}

} // namespace query_packet_test
} // namespace
