// stmt_build_test.cpp - the plan of a query block, its lock entries and its
// packet, on blocks filled by hand the way the SELECT compiler fills them:
// tables of an open database with and without correlation names, result
// columns, column references, arrays, outer references, function names and
// nested subquery packets. Every packet built must pass the packet check;
// beyond that each case checks what it is about: the reserved plan step of
// a query without tables, the subquery offsets, the full-scan steps and
// their WHERE code, the lock entries (owner tables included, each once,
// nothing left marked), the headings, group columns and aggregates, the
// sort descriptors of each value type, and the module aggregate refused in
// an assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "expr_run.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"

namespace {
// Everything carries the file's name: test files share translation units.
namespace stmt_build_test {

using kivtest::colExpr;
using kivtest::i16Expr;
using kivtest::node;

constexpr char kDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, name CHAR(20));\n"
                        "CREATE TABLE o (id INT32 PRIMARY KEY);\n"
                        "CREATE TABLE m (oid INT32 REFERENCES o, w INT32);\n";

// A result column as the SELECT compiler lays it out.
struct Col {
    std::string name; // "" for none
    std::string hdg;
    uint32_t type = KIV_INT32;
    uint64_t maxlen = 4;
    int16_t tcolno = -1;
    bool hidden = false;
};

// Fills a query block in the parse tag and builds its packet.
class Block {
  public:
    Block(PARSE_STATE *psp, uint32_t stype) : psp_(psp) {
        sdp_ = kiv::tagNew<SELECT_DATA>(psp->parsetag);
        sdp_->psp = psp;
        sdp_->stype = stype;
        sdp_->xstackmax = sdp_->xstackcur = ZSQL_XSTACK_INITIAL;
        sdp_->tabdata = kiv::tagNewArray<TABLE_ACCESS>(psp->parsetag, 8);
        sdp_->maxtabs = 8;
        sdp_->tcols = kiv::tagNewArray<CREF_DATA>(psp->parsetag, 16);
        sdp_->maxtcols = 16;
        sdp_->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, 40);
        sdp_->maxrcols = 40;
    }
    SELECT_DATA *sdp() const { return sdp_; }

    void push() {
        auto *top = kiv::tagNew<SEL_STACK>(psp_->parsetag);
        top->sdp = sdp_;
        top->next = psp_->selstack;
        psp_->selstack = top;
    }
    void pop() {
        ASSERT_EQ(sdp_, psp_->selstack->sdp);
        psp_->selstack = psp_->selstack->next;
    }

    // A table of the FROM list (corr "" for none); its entry number.
    uint16_t table(const char *name, const char *corr = "") {
        QUAL_ID q{name, nullptr};
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX tblNdx = 0;
        EXPECT_EQ(sOKAY, catFindTable(psp_->hstmt, psp_->hdbc, &q, &dbno, &tblNdx)) << name;
        TABLE_ACCESS &t = sdp_->tabdata[sdp_->notabs];
        t.dbno = dbno;
        t.tblNdx = tblNdx;
        t.stepno = -1;
        if (corr[0] != 0) t.corrnm = kiv::tagStrdup(psp_->parsetag, corr);
        return sdp_->notabs++;
    }
    // A column reference to column colNdx of table entry tab.
    int16_t colRef(uint16_t tab, uint16_t colNdx, uint32_t type) {
        CREF_DATA &c = sdp_->tcols[sdp_->notcols];
        c.colname = kiv::tagStrdup(psp_->parsetag, "c");
        c.type = type;
        c.dbno = sdp_->tabdata[tab].dbno;
        c.tabdataNdx = static_cast<int16_t>(tab);
        c.tblNdx = sdp_->tabdata[tab].tblNdx;
        c.colNdx = colNdx;
        c.outerref = -1;
        c.rsltref = -1;
        TCOL_REF r{};
        r.dbno = c.dbno;
        r.tabdataNdx = tab;
        r.tblNdx = c.tblNdx;
        r.colNdx = colNdx;
        r.type = type;
        r.is_null = 1;
        r.key_offset = -1;
        r.len = 4;
        tcols_.push_back(r);
        return static_cast<int16_t>(sdp_->notcols++);
    }
    // A result column: its record, heading position and code (a constant
    // stored into the column).
    void col(const Col &c) {
        const auto i = sdp_->norcols;
        ASSERT_LT(i, sdp_->maxrcols);
        EXPR_DATA &e = sdp_->rcols[i];
        e.colno = i;
        e.tcolno = c.tcolno;
        e.name = c.name.empty() ? nullptr : kiv::tagStrdup(psp_->parsetag, c.name.c_str());
        e.hdg = kiv::tagStrdup(psp_->parsetag, c.hdg.c_str());
        e.hide_col = c.hidden;
        RCOL_DATA r{};
        r.type = c.type;
        r.maxlen = c.maxlen;
        r.tcolno = c.tcolno;
        r.xflags = c.hidden ? ZSQL_XF_HIDDEN : 0;
        r.xpos = sdp_->xbuflen;
        r.hpos = sdp_->hdgslen;
        sdp_->hdgslen = static_cast<uint16_t>(sdp_->hdgslen + (c.name.empty() ? c.hdg : c.name).size() + 1);
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt16(&v, static_cast<int16_t>(i));
        (void)sscSelEmit(OP_VALUE, &v, psp_);
        kiv_valueSetInt16(&v, static_cast<int16_t>(i));
        (void)sscSelEmit(OP_STORE, &v, psp_);
        rcols_.push_back(r);
        sdp_->norcols++;
    }
    void udf(const char *name, bool module, bool aggregate) {
        UDF_INFO u{};
        u.name = kiv::tagStrdup(psp_->parsetag, name);
        u.c_based = module ? 1 : 0;
        u.is_agg = aggregate ? 1 : 0;
        udfs_.push_back(u);
        sdp_->udfrefs = kiv::tagNewArray<UDF_INFO>(psp_->parsetag, udfs_.size());
        for (size_t i = 0; i < udfs_.size(); i++) sdp_->udfrefs[i] = udfs_[i];
        sdp_->noudfs = sdp_->maxudfs = static_cast<uint16_t>(udfs_.size());
    }
    // GROUP BY result columns (1-based) and the block's aggregates.
    void group(std::initializer_list<int16_t> cols, std::initializer_list<CALC_INFO> calcs) {
        sdp_->groupcols = kiv::tagNewArray<int16_t>(psp_->parsetag, cols.size());
        for (int16_t c : cols) sdp_->groupcols[sdp_->nogroupcols++] = c;
        sdp_->calcfcns = kiv::tagNewArray<CALC_INFO>(psp_->parsetag, calcs.size());
        for (const CALC_INFO &c : calcs) sdp_->calcfcns[sdp_->nocalcs++] = c;
        sdp_->maxcalcs = sdp_->nocalcs;
    }
    void subquery(SELECT_DATA *subq) {
        if (sdp_->subqs == nullptr) {
            sdp_->subqs = kiv::tagNewArray<SELECT_DATA *>(psp_->parsetag, 4);
            sdp_->maxsubqs = 4;
        }
        subq->outerq = sdp_;
        sdp_->subqs[sdp_->nosubqs++] = subq;
    }

    // Plans the block, plans its locks and builds its packet, with the
    // block on top of the stack.
    SELECT_STMT *build() {
        sscGenPlan(psp_);
        const uint16_t locks = assignLocksForSelect(psp_);
        return sscBuildSelectPacket(rcols_.data(), tcols_.data(), locks, psp_);
    }
    // The same for a modification block.
    MOD_STMT *buildMod() {
        sscGenPlan(psp_);
        const uint16_t locks = assignLocksForSelect(psp_);
        auto *pkt = static_cast<MOD_STMT *>(sscInitStmtPkt(0, locks, psp_));
        sscCopyStmtVarData(pkt, rcols_.data(), tcols_.data(), psp_);
        return pkt;
    }

    std::vector<RCOL_DATA> rcols_;
    std::vector<TCOL_REF> tcols_;
    std::vector<UDF_INFO> udfs_;

  private:
    PARSE_STATE *psp_;
    SELECT_DATA *sdp_;
};

// A copy of a packet's bytes, so that checks run after the frame.
using Bytes = std::vector<uint8_t>;
template <class R>
Bytes bytesOf(const R *r) {
    const auto *p = reinterpret_cast<const uint8_t *>(r);
    return Bytes(p, p + r->pktsz);
}
template <class T>
T at(const Bytes &b, size_t pos) {
    T v;
    std::memcpy(&v, b.data() + pos, sizeof v);
    return v;
}
constexpr size_t kSel = offsetof(SELECT_STMT, data);
constexpr size_t kMod = offsetof(MOD_STMT, data);

// Strings one after another from pos.
std::vector<std::string> stringsAt(const Bytes &b, size_t pos, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) {
        out.emplace_back(reinterpret_cast<const char *>(b.data() + pos));
        pos += out.back().size() + 1;
    }
    return out;
}

class StmtBuild : public kivtest::SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "qpkt1", KIV_OPEN_SHARED, &dbno_));
        s_ = newStmt();
    }
    // Runs body in a prepare frame with an empty block stack; the frame's
    // code (a failure's condition stays for the test to read).
    KIV_RETCODE run(const std::function<void(PARSE_STATE *)> &body) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
        auto frame = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            PARSE_STATE *psp = s->psp;
            sqlParseReset(psp, "");
            body(psp);
            psp->selstack = nullptr;
            return sOKAY;
        };
        return kiv::sql::framedCall(s_, kCall, frame);
    }
    // Builds one block's packet: fill(block) then build; a copy of its bytes.
    // finish: the packet's bytes from the filled block (default: build).
    Bytes select(
        uint32_t stype, const std::function<void(Block &)> &fill,
        const std::function<Bytes(Block &)> &finish = [](Block &b) { return bytesOf(b.build()); }) {
        Bytes out;
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *p) {
                      Block b(p, stype);
                      b.push();
                      fill(b);
                      out = finish(b);
                      b.pop();
                  }));
        return out;
    }
    KIV_TBL_INDEX tableIndex(const char *name) const {
        uint32_t pos = 0;
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[dbno_].hDb->sch, name, &pos);
        EXPECT_NE(nullptr, tbl) << name;
        return tbl != nullptr ? sch_tbl_index(tbl) : 0;
    }
    std::vector<std::string> dbNames() const {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < hdbc_->nodbs; i++) out.emplace_back(hdbc_->dbs[i].name);
        return out;
    }

    ZSQL_DBID dbno_ = 0;
    KIV_STMT s_ = nullptr;
};

// A query of constants: no tables, one reserved step of no table, no
// database names copied though their room is there, no estimates.
TEST_F(StmtBuild, AQueryWithoutTablesReservesOneStep) {
    const Bytes b = select(sqlSELECT, [](Block &q) {
        q.col({"", "1"});
        q.col({"two", "2", KIV_INT64, 8});
    });
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    EXPECT_EQ(0u, r.pktsz % 8);
    EXPECT_EQ(b.size(), r.pktsz);
    EXPECT_EQ(0, r.notabs);
    EXPECT_EQ(sizeof(XP_STEP), r.xpvalpos - r.xplanpos);
    EXPECT_EQ(xpNOTABLE, at<XP_STEP>(b, kSel + r.xplanpos).access);
    EXPECT_EQ(1, r.planrows);
    EXPECT_EQ(1.0, r.plancost);
    EXPECT_EQ(0u, r.noLEntries);
    EXPECT_EQ(hdbc_->nodbs, r.nodbs);
    ASSERT_GT(r.udfspos, r.dbspos);
    for (uint32_t i = r.dbspos; i < r.udfspos; i++) EXPECT_EQ(0, b[kSel + i]) << i;
    EXPECT_EQ(2, r.norcols);
    EXPECT_EQ(sqlSELECT, r.stype);
    EXPECT_EQ(sql_diagSELECT, r.scode);
    // The headings: the heading of a column without a name, else its name.
    EXPECT_EQ((std::vector<std::string>{"1", "two"}), stringsAt(b, kSel + r.hdgspos, 2));
    EXPECT_EQ("two", std::string(reinterpret_cast<const char *>(b.data()) + kSel + r.hdgspos +
                                 at<RCOL_DATA>(b, kSel + sizeof(RCOL_DATA)).hpos));
}

// The reference plan (every table a full scan in FROM order): one step per
// table entry bound to its entry; the whole WHERE condition behind
// OP_WHERE_BEGIN; correlation names of the entries that have one; the
// database names in table order.
TEST_F(StmtBuild, TablesAreScannedInFromOrderAndTheWhereCodeFollowsItsMarker) {
    struct ScanPlansOn {
        ScanPlansOn() { sscForceScanPlans(true); }
        ~ScanPlansOn() { sscForceScanPlans(false); }
    } scans;
    std::vector<uint8_t> code;
    Bytes b;
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *p) {
                  Block q(p, sqlSELECT);
                  q.push();
                  q.table("t", "x");
                  q.table("o");
                  q.table("m", "mm");
                  const int16_t id = q.colRef(0, 0, KIV_INT32);
                  q.colRef(2, 1, KIV_INT32);
                  q.col({"id", "id", KIV_INT32, 4, id});
                  q.sdp()->state = ZSQL_BLK_FROM_WHERE;
                  q.sdp()->whereexpr = node(p, OP_GT, colExpr(p, id), i16Expr(p, 3));
                  q.sdp()->state = 0;
                  const uint16_t before = q.sdp()->xbuflen;
                  SELECT_STMT *r = q.build();
                  EXPECT_EQ(before + 1u, q.sdp()->where_pos);
                  code.assign(q.sdp()->xbuf, q.sdp()->xbuf + q.sdp()->xbuflen);
                  b = bytesOf(r);
                  q.pop();
              }));
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    ASSERT_EQ(3, r.notabs);
    for (uint16_t i = 0; i < 3; i++) {
        const auto s = at<XP_STEP>(b, kSel + r.xplanpos + sizeof(XP_STEP) * i);
        const auto t = at<TABLE_ACCESS>(b, kSel + r.tabpos + sizeof(TABLE_ACCESS) * i);
        EXPECT_EQ(xpDBASCAN, s.access) << i;
        EXPECT_EQ(i, s.tabdataNdx);
        EXPECT_EQ(t.tblNdx, s.tblNdx);
        EXPECT_EQ(dbno_, s.dbno);
        EXPECT_EQ(-1, s.depstep);
        EXPECT_EQ(i, t.stepno);
        EXPECT_EQ(nullptr, t.owners);
        EXPECT_EQ(nullptr, s.owners);
    }
    EXPECT_EQ(tableIndex("T"), at<TABLE_ACCESS>(b, kSel + r.tabpos).tblNdx);
    EXPECT_EQ(tableIndex("M"), at<TABLE_ACCESS>(b, kSel + r.tabpos + 2 * sizeof(TABLE_ACCESS)).tblNdx);
    EXPECT_EQ((std::vector<std::string>{"x", "mm"}), stringsAt(b, kSel + r.corrnmspos, 2));
    EXPECT_EQ(dbNames(), stringsAt(b, kSel + r.dbspos, r.nodbs));

    // The code: the result column's, then the condition between its marker
    // and OP_END, exactly as the block holds it.
    ASSERT_GT(r.wherepos, 0u);
    ASSERT_LE(code.size(), r.pcodelen);
    EXPECT_EQ(0, std::memcmp(code.data(), b.data() + kSel + r.pcodepos, code.size()));
    EXPECT_EQ(OP_WHERE_BEGIN, b[kSel + r.pcodepos + r.wherepos - 1]);
    EXPECT_EQ(OP_END, code.back());
    EXPECT_EQ(2, at<TCOL_REF>(b, kSel + r.tcolpos + sizeof(TCOL_REF)).tabdataNdx);
}

// Lock entries: the tables the steps read and the owner tables a step may
// reach through the reference columns it reads, each once, in ascending order per database;
// read for a query, write with FOR UPDATE and for a modification. No table
// record keeps a mark.
TEST_F(StmtBuild, LocksCoverEveryTableReadOnceAndLeaveNoMarks) {
    struct Case {
        const char *what;
        uint32_t stype;
        uint16_t flags;
        std::vector<const char *> tables;
        std::vector<const char *> locked;
        uint32_t type;
        bool readsReference = false; // reads m's reference column
    };
    const std::vector<Case> cases = {
        {"one table", sqlSELECT, 0, {"t"}, {"T"}, lockREAD},
        {"a member read without its reference", sqlSELECT, 0, {"m"}, {"M"}, lockREAD},
        {"a member's reference reaches its owner", sqlSELECT, 0, {"m"}, {"O", "M"}, lockREAD, true},
        {"owner read and reached", sqlSELECT, 0, {"m", "o", "t"}, {"T", "O", "M"}, lockREAD, true},
        {"one table twice", sqlSELECT, 0, {"t", "t"}, {"T"}, lockREAD},
        {"for update", sqlSELECT, ZSQL_SF_FORUPDATE, {"t"}, {"T"}, lockWRITE},
        {"no table", sqlSELECT, 0, {}, {}, lockREAD},
    };
    for (const Case &c : cases) {
        std::vector<KIV_TBL_INDEX> want;
        for (const char *n : c.locked) want.push_back(tableIndex(n));
        std::sort(want.begin(), want.end());
        const Bytes b = select(c.stype, [&](Block &q) {
            for (const char *t : c.tables) q.table(t);
            q.sdp()->flags = c.flags;
            if (c.readsReference) q.colRef(0, 0, KIV_INT32); // m.oid
            q.col({"", "1"});
        });
        ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size())) << c.what;
        const auto r = at<SELECT_STMT>(b, 0);
        ASSERT_EQ(want.size(), r.noLEntries) << c.what;
        for (uint32_t i = 0; i < r.noLEntries; i++) {
            const auto l = at<LOCK_ENTRY>(b, kSel + r.lrpktpos + sizeof(LOCK_ENTRY) * i);
            EXPECT_EQ(dbno_, l.dbno) << c.what;
            EXPECT_EQ(want[i], l.tblNdx) << c.what << " " << i;
            EXPECT_EQ(c.type, l.type) << c.what;
        }
        for (uint16_t d = 0; d < hdbc_->nodbs; d++)
            for (uint16_t i = 0; i < hdbc_->dbs[d].tiCount; i++)
                EXPECT_EQ(0, hdbc_->dbs[d].tblInfo[i].locked) << c.what;
    }
}

// Two nested subqueries: each packet whole behind the other, their offsets
// ascending and the second the first plus the first's size; with arrays,
// outer references and function names the parts of every kind are there.
TEST_F(StmtBuild, SubqueriesNestWholeAndInOrder) {
    Bytes b, sub1, sub2;
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *p) {
                  Block outer(p, sqlSELECT);
                  outer.push();
                  outer.table("t");
                  const int16_t id = outer.colRef(0, 0, KIV_INT32);
                  outer.col({"id", "id", KIV_INT32, 4, id});
                  SELECT_DATA *subs[2];
                  for (int k = 0; k < 2; k++) {
                      Block sub(p, sqlSELECT);
                      sub.push();
                      sub.table(k == 0 ? "o" : "m", k == 0 ? "" : "mm");
                      sub.col({"", k == 0 ? "1" : "22"});
                      if (k == 1) {
                          // A correlated subquery with an outer reference and
                          // an array.
                          sub.sdp()->orefs = kiv::tagNewArray<OUTER_REF>(p->parsetag, 1);
                          sub.sdp()->orefs[0] = OUTER_REF{4, 1, id};
                          sub.sdp()->noouterrefs = sub.sdp()->maxorefs = 1;
                          sub.sdp()->arrays = kiv::tagNewArray<ARRAY_DATA>(p->parsetag, 1);
                          sub.sdp()->arrays[0] = ARRAY_DATA{KIV_INT32, 3};
                          sub.sdp()->noarrays = 1;
                          sub.udf("query", false, false);
                          sub.sdp()->flags |= ZSQL_SF_CORRELATED;
                      }
                      SELECT_STMT *pkt = sub.build();
                      sub.sdp()->subqpkt = pkt;
                      (k == 0 ? sub1 : sub2) = bytesOf(pkt);
                      sub.pop();
                      subs[k] = sub.sdp();
                  }
                  for (SELECT_DATA *sq : subs) outer.subquery(sq);
                  outer.udf("new_guid", false, false);
                  outer.udf("last_insert_id", false, false);
                  b = bytesOf(outer.build());
                  outer.pop();
              }));
    ASSERT_EQ(sOKAY, pktValidate(sub1.data(), sub1.size()));
    ASSERT_EQ(sOKAY, pktValidate(sub2.data(), sub2.size()));
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    ASSERT_EQ(2, r.nosubqs);
    const auto off0 = at<uint32_t>(b, kSel + r.subqpos);
    const auto off1 = at<uint32_t>(b, kSel + r.subqpos + 4);
    EXPECT_EQ(r.subqcodepos, off0);
    EXPECT_EQ(off0 + sub1.size(), off1);
    EXPECT_EQ((sub1.size() + sub2.size() + 7) / 8 * 8, r.subqcodelen);
    EXPECT_EQ(0, std::memcmp(sub1.data(), b.data() + kSel + off0, sub1.size()));
    EXPECT_EQ(0, std::memcmp(sub2.data(), b.data() + kSel + off1, sub2.size()));
    EXPECT_EQ((std::vector<std::string>{"new_guid", "last_insert_id"}), stringsAt(b, kSel + r.udfspos, 2));

    const auto s2 = at<SELECT_STMT>(sub2, 0);
    EXPECT_EQ(ZSQL_SF_CORRELATED, s2.flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, s2.noouterrefs);
    EXPECT_EQ(1, at<OUTER_REF>(sub2, kSel + s2.orefspos).nestref);
    ASSERT_EQ(1, s2.noarrays);
    EXPECT_EQ(3u, at<ARRAY_DATA>(sub2, kSel + s2.arraypos).noelts);
    EXPECT_EQ((std::vector<std::string>{"query"}), stringsAt(sub2, kSel + s2.udfspos, 1));
    EXPECT_EQ((std::vector<std::string>{"mm"}), stringsAt(sub2, kSel + s2.corrnmspos, 1));
}

// Group columns and aggregates follow the headings, each part 4-aligned,
// and set the aggregate flags; limit and unit come from the block.
TEST_F(StmtBuild, GroupColumnsAggregatesAndLimit) {
    const Bytes b = select(sqlSELECT, [](Block &q) {
        q.table("t");
        const int16_t name = q.colRef(0, 1, KIV_CHAR);
        q.col({"name", "name", KIV_CHAR, 21, name});
        q.col({"", "count(*)", KIV_INT64, 8});
        q.col({"", "sum(distinct id)", KIV_INT64, 8});
        q.group({1}, {CALC_INFO{FN_COUNT, 0, 0, {}, KIV_NOVAL, 8}, CALC_INFO{FN_SUM, 3, 1, {}, KIV_INT32, 8}});
        q.sdp()->nodistincts = 1;
        q.sdp()->limits = ROW_LIMITS{10, uROWS};
    });
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    EXPECT_EQ(ZSQL_SF_AGGREGATES | ZSQL_SF_AGGDISTINCT, r.flags & (ZSQL_SF_AGGREGATES | ZSQL_SF_AGGDISTINCT));
    EXPECT_EQ(10u, r.limit);
    EXPECT_EQ(uint32_t{uROWS}, r.unit);
    EXPECT_EQ((std::vector<std::string>{"name", "count(*)", "sum(distinct id)"}), stringsAt(b, kSel + r.hdgspos, 3));
    ASSERT_EQ(1, r.nogroupcols);
    EXPECT_EQ(0u, r.groupcolspos % 4);
    EXPECT_GE(r.groupcolspos,
              r.hdgspos + std::strlen("name") + std::strlen("count(*)") + std::strlen("sum(distinct id)") + 3);
    EXPECT_EQ(1, at<int16_t>(b, kSel + r.groupcolspos));
    ASSERT_EQ(2, r.nocalcs);
    EXPECT_EQ(0u, r.calcspos % 4);
    EXPECT_GE(r.calcspos, r.groupcolspos + 2);
    const auto sum = at<CALC_INFO>(b, kSel + r.calcspos + sizeof(CALC_INFO));
    EXPECT_EQ(uint32_t{FN_SUM}, sum.fcode);
    EXPECT_EQ(1, sum.distinct);
    EXPECT_EQ(0u, r.sortpos);
}

// Group columns are 1-based result column numbers: the last result column
// can be one (SELECT COUNT(*), name FROM t GROUP BY name).
TEST_F(StmtBuild, TheLastResultColumnCanBeAGroupColumn) {
    const Bytes b = select(sqlSELECT, [](Block &q) {
        q.table("t");
        q.col({"", "count(*)", KIV_INT64, 8});
        const int16_t name = q.colRef(0, 1, KIV_CHAR);
        q.col({"name", "name", KIV_CHAR, 21, name});
        q.group({2}, {CALC_INFO{FN_COUNT, 0, 0, {}, KIV_NOVAL, 8}});
    });
    EXPECT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    EXPECT_EQ(2, at<int16_t>(b, kSel + r.groupcolspos));
}

// The sort field of each value type: its kind and length (a column's own
// length where the kind has none; binary table columns 4 more), offsets
// rounded up to 4, and the null-flag bytes last.
TEST_F(StmtBuild, SortDescriptorsOfEveryType) {
    struct Case {
        uint32_t type;
        uint64_t maxlen;
        int16_t tcolno; // 0: a table column
        uint32_t sortType;
        uint32_t len;
    };
    const std::vector<Case> cases = {
        {KIV_CHAR, 21, -1, SORT_TYPE_CHAR, 21},
        {KIV_VARCHAR, 7, 0, SORT_TYPE_CHAR, 7},
        {KIV_WCHAR, 9, -1, SORT_TYPE_WCHAR, 9},
        {KIV_WVARCHAR, 5, -1, SORT_TYPE_WCHAR, 5},
        {KIV_BINARY, 6, -1, SORT_TYPE_BYTES, 6},
        {KIV_BINARY, 6, 0, SORT_TYPE_BYTES, 10},
        {KIV_VARBINARY, 3, 0, SORT_TYPE_BYTES, 7},
        {KIV_BOOL, 1, -1, SORT_TYPE_UINT8, 1},
        {KIV_UINT8, 1, -1, SORT_TYPE_UINT8, 1},
        {KIV_INT8, 1, -1, SORT_TYPE_INT8, 1},
        {KIV_INT16, 2, -1, SORT_TYPE_INT16, 2},
        {KIV_UINT16, 2, -1, SORT_TYPE_UINT16, 2},
        {KIV_INT32, 4, -1, SORT_TYPE_INT32, 4},
        {KIV_UINT32, 4, -1, SORT_TYPE_UINT32, 4},
        {KIV_INT64, 8, -1, SORT_TYPE_INT64, 8},
        {KIV_UINT64, 8, -1, SORT_TYPE_UINT64, 8},
        {KIV_FLOAT, 4, -1, SORT_TYPE_FLOAT, 4},
        {KIV_DOUBLE, 8, -1, SORT_TYPE_DOUBLE, 8},
        {KIV_BCD, 8, -1, SORT_TYPE_BCD, 37},
        {KIV_DATE, 4, -1, SORT_TYPE_DATE, 4},
        {KIV_TIME, 4, -1, SORT_TYPE_TIME, 4},
        {KIV_TIMETZ, 8, -1, SORT_TYPE_TIMETZ, 8},
        {KIV_TIMESTAMP, 8, -1, SORT_TYPE_TIMESTAMP, 8},
        {KIV_TIMESTAMPTZ, 8, -1, SORT_TYPE_TIMESTAMPTZ, 12},
        {KIV_UUID, 16, -1, SORT_TYPE_UUID, 16},
        {KIV_ROWID, 8, -1, SORT_TYPE_ROWID, 8},
        {KIV_CLOB, 100, 0, SORT_TYPE_ROWID, 8},
        {KIV_WCLOB, 100, 0, SORT_TYPE_ROWID, 8},
        {KIV_BLOB, 100, 0, SORT_TYPE_ROWID, 8},
    };
    const Bytes b = select(sqlSELECT, [&](Block &q) {
        q.table("t");
        const int16_t ref = q.colRef(0, 1, KIV_CHAR);
        for (const Case &c : cases) q.col({"", "c", c.type, c.maxlen, c.tcolno == 0 ? ref : int16_t{-1}});
        SELECT_DATA *sdp = q.sdp();
        sdp->sortcols = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, 2);
        sdp->sortcols[0] = 3;
        sdp->sortcols[1] = -1;
        sdp->nosortcols = 2;
    });
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    ASSERT_EQ(cases.size(), r.norcols);
    ASSERT_NE(0u, r.sortpos);
    uint32_t offset = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const auto d = at<SORTDESCR>(b, kSel + r.sortpos + sizeof(SORTDESCR) * i);
        EXPECT_EQ(cases[i].sortType, d.type) << i;
        EXPECT_EQ(cases[i].len, d.len) << i;
        EXPECT_EQ(offset, d.offset) << i;
        EXPECT_EQ(0u, d.offset % 4) << i;
        offset += (cases[i].len + 3) / 4 * 4;
        // ORDER BY column 3, then column 1 descending; nothing else is a key.
        EXPECT_EQ(i == 2 ? 1u : i == 0 ? 2u : 0u, d.keyno) << i;
        EXPECT_EQ(i == 0 ? 1 : 0, d.desc) << i;
    }
    const auto nulls = at<SORTDESCR>(b, kSel + r.sortpos + sizeof(SORTDESCR) * cases.size());
    EXPECT_EQ(uint32_t{SORT_TYPE_INT8}, nulls.type);
    EXPECT_EQ(offset, nulls.offset);
    EXPECT_EQ((cases.size() - 1) / 8 + 1, nulls.len);
    EXPECT_EQ(0u, nulls.keyno);
    EXPECT_EQ(offset + nulls.len, r.sortreclen);
}

// DISTINCT sorts on the ORDER BY keys first, then on every other column
// in order; the null flags take one byte per eight columns.
TEST_F(StmtBuild, DistinctMakesEveryOtherColumnAKey) {
    for (const uint16_t n : std::vector<uint16_t>{1, 8, 9}) {
        const Bytes b = select(sqlSELECT, [&](Block &q) {
            for (uint16_t i = 0; i < n; i++) q.col({"", "c", KIV_INT16, 2});
            SELECT_DATA *sdp = q.sdp();
            sdp->flags = 1; // DISTINCT
            sdp->sortcols = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, 1);
            sdp->sortcols[0] = static_cast<int16_t>(-n);
            sdp->nosortcols = 1;
        });
        ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size())) << n;
        const auto r = at<SELECT_STMT>(b, 0);
        for (uint16_t i = 0; i < n; i++) {
            const auto d = at<SORTDESCR>(b, kSel + r.sortpos + sizeof(SORTDESCR) * i);
            EXPECT_EQ(i + 1u == n ? 1u : i + 2u, d.keyno) << n << " " << i;
            EXPECT_EQ(i + 1u == n ? 1 : 0, d.desc) << n << " " << i;
        }
        const uint32_t nullBytes = n <= 8 ? 1 : 2;
        EXPECT_EQ(nullBytes, at<SORTDESCR>(b, kSel + r.sortpos + sizeof(SORTDESCR) * n).len) << n;
        EXPECT_EQ(4u * n + nullBytes, r.sortreclen) << n;
    }
}

// An aggregate of a function module has no rows to run over in a routine's
// assignment, IF, CALL or RETURN: -15094 with the function's name. Other
// functions there, and module aggregates in a query, are named as usual.
TEST_F(StmtBuild, ModuleAggregateInAnAssignmentIsRefused) {
    struct Case {
        uint32_t stype;
        bool module, aggregate;
        KIV_RETCODE rc;
    };
    for (const Case &c : std::vector<Case>{{sqlASSIGN, true, true, eSQL_NOAGGINASGT},
                                           {sqlIF, true, true, eSQL_NOAGGINASGT},
                                           {sqlCALL, true, true, eSQL_NOAGGINASGT},
                                           {sqlRETURN, true, true, eSQL_NOAGGINASGT},
                                           {sqlASSIGN, true, false, sOKAY},
                                           {sqlASSIGN, false, true, sOKAY},
                                           {sqlSELECT, true, true, sOKAY}}) {
        uint32_t size = 0;
        std::string names;
        const KIV_RETCODE rc = run([&](PARSE_STATE *p) {
            Block q(p, c.stype);
            q.push();
            q.udf("f1", false, false);
            q.udf("myagg", c.module, c.aggregate);
            size = sscSizeUDFData(p);
            std::vector<char> dest(size);
            sscCopyUDFData(dest.data(), p);
            names.assign(dest.begin(), dest.end());
            q.pop();
        });
        EXPECT_EQ(c.rc, rc) << c.stype;
        if (rc == sOKAY) {
            EXPECT_EQ(std::string("f1\0myagg\0", 9), names);
            EXPECT_EQ(9u, size);
        } else {
            const auto conds = conditions();
            ASSERT_FALSE(conds.empty());
            EXPECT_EQ(c.rc, conds[0].first);
            EXPECT_NE(std::string::npos, conds[0].second.find("myagg")) << conds[0].second;
        }
    }
}

// A modification block gets the modification record with write locks.
TEST_F(StmtBuild, ModificationPacketsLockForWriting) {
    const Bytes b = select(
        sqlDELETE,
        [](Block &q) {
            PARSE_STATE *p = q.sdp()->psp;
            q.table("m");
            // The reference column read: the owner is locked too.
            const int16_t oid = q.colRef(0, 0, KIV_INT32);
            q.sdp()->state = ZSQL_BLK_FROM_WHERE;
            q.sdp()->whereexpr = node(p, OP_EQ, colExpr(p, oid), i16Expr(p, 1));
            q.sdp()->state = 0;
        },
        [](Block &q) { return bytesOf(q.buildMod()); });
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<MOD_STMT>(b, 0);
    EXPECT_EQ(sqlDELETE, r.stype);
    EXPECT_EQ(sql_diagDELETE_WHERE, r.scode);
    EXPECT_EQ(0u, r.pktsz % 8);
    EXPECT_GT(r.wherepos, 0u);
    ASSERT_EQ(2u, r.noLEntries);
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(uint32_t{lockWRITE}, at<LOCK_ENTRY>(b, kMod + r.lrpktpos + sizeof(LOCK_ENTRY) * i).type);
}

// A plan the optimizer would make: the value bytes of its steps follow one
// another in step order, the arrays of a list before the bytes of its
// values; a step through a reference locks the owner it reaches.
TEST_F(StmtBuild, PlanValuesFollowTheStepsInOrder) {
    Bytes b;
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *p) {
                  Block q(p, sqlSELECT);
                  q.push();
                  q.table("m");
                  q.table("t");
                  q.table("m", "m2");
                  q.col({"", "1"});
                  SELECT_DATA *sdp = q.sdp();
                  auto *steps = kiv::tagNewArray<XP_STEP>(p->parsetag, 3);
                  for (uint16_t i = 0; i < 3; i++) {
                      steps[i].tabdataNdx = i;
                      steps[i].dbno = sdp->tabdata[i].dbno;
                      steps[i].tblNdx = sdp->tabdata[i].tblNdx;
                      steps[i].depstep = -1;
                      sdp->tabdata[i].stepno = static_cast<int16_t>(i);
                  }
                  KIV_VALUE lo;
                  kiv_valueInit(&lo);
                  ASSERT_EQ(sOKAY, kiv_valueSetString(&lo, "m"));
                  steps[0].access = xpKEYSCAN;
                  steps[0].data.keyscan.lo_op = OP_GT;
                  steps[0].data.keyscan.chkvals[0] = lo;
                  auto *list = kiv::tagNewArray<INLIST_VALUE>(p->parsetag, 2);
                  for (int k = 0; k < 2; k++) {
                      list[k].next = -1;
                      kiv_valueInit(&list[k].value);
                      ASSERT_EQ(sOKAY, kiv_valueSetString(&list[k].value, k == 0 ? "a" : "bb"));
                  }
                  steps[1].access = xpKEYLIST;
                  steps[1].data.keylist.inlist = LIST_VALUE{2, -1, -1, {}, list};
                  steps[2].access = xpDBATHRU;
                  steps[2].data.dbafind.ownTblNdx = tableIndex("O");
                  sdp->xplan = steps;
                  sdp->nosteps = 3;
                  sdp->xplanvlen = 2 + 2 * sizeof(INLIST_VALUE) + 2 + 3;
                  const uint16_t locks = assignLocksForSelect(p);
                  b = bytesOf(sscBuildSelectPacket(q.rcols_.data(), q.tcols_.data(), locks, p));
                  q.pop();
              }));
    ASSERT_EQ(sOKAY, pktValidate(b.data(), b.size()));
    const auto r = at<SELECT_STMT>(b, 0);
    EXPECT_EQ((2 + 2 * sizeof(INLIST_VALUE) + 2 + 3 + 7) / 8 * 8, r.dbspos - r.xpvalpos);
    const size_t v = kSel + r.xpvalpos;
    EXPECT_EQ(0, std::memcmp("m", b.data() + v, 2));
    const auto e0 = at<INLIST_VALUE>(b, v + 2);
    const auto e1 = at<INLIST_VALUE>(b, v + 2 + sizeof(INLIST_VALUE));
    EXPECT_EQ(2u, e0.value.len);
    EXPECT_EQ(3u, e1.value.len);
    EXPECT_EQ(0, std::memcmp("a\0bb", b.data() + v + 2 + 2 * sizeof(INLIST_VALUE), 5));
    // The two steps of M and T, and O reached through the reference (the
    // hand-made steps carry no owner lists); M once.
    std::vector<KIV_TBL_INDEX> want{tableIndex("M"), tableIndex("T"), tableIndex("O")};
    std::sort(want.begin(), want.end());
    ASSERT_EQ(3u, r.noLEntries);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(want[i], at<LOCK_ENTRY>(b, kSel + r.lrpktpos + sizeof(LOCK_ENTRY) * i).tblNdx) << i;
}

} // namespace stmt_build_test
} // namespace
