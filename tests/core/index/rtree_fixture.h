// rtree_fixture.h - a fixture-opened database (the item cache's own callbacks,
// so commits really write) with an update running and the drawers of five
// R-tree keys set up: span (int32[2], one dimension), area (double[4], two),
// cube (int64[6], three), rect (float[4], two) and flat, a key over a
// scalar column that no box can come from. A brute-force model of a tree's
// entries gives what every search must answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "../trans/marks_fixture.h"
#include "core/index/index.h"

namespace kivtest {

// Gives the R-tree tests a catalog, a fixture that opens it and a plain scan to judge answers by.
// SetUp opens the database, starts an update and sets up the drawers, and TearDown aborts what is
// still running and closes it. In between, a test calls bind to fill curr_, the one currency that
// the insert, delete, search and check helpers work on, so bind has to come first. A search runs
// through found, which walks the tree and collects row slots. modelMatches and modelDistance work
// from the boxes alone and never read the tree, so an error in the tree cannot hide in them.
inline const char *const kRtreeCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":7,
    "encryption":"none",
    "maxdrawers":15,
    "nodrawers":15,
    "nextdrawer":15,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":6,
    "notabs":6,
    "nexttab":6,
    "drawers":[
      {"dwrid":5,"tabid":"1(span)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(span)","srcid":0,"type":"rtree"},
      {"dwrid":7,"tabid":"2(area)","srcid":2,"type":"table"},
      {"dwrid":8,"tabid":"2(area)","srcid":0,"type":"rtree"},
      {"dwrid":9,"tabid":"3(cube)","srcid":3,"type":"table"},
      {"dwrid":10,"tabid":"3(cube)","srcid":0,"type":"rtree"},
      {"dwrid":11,"tabid":"4(rect)","srcid":4,"type":"table"},
      {"dwrid":12,"tabid":"4(rect)","srcid":0,"type":"rtree"},
      {"dwrid":13,"tabid":"5(flat)","srcid":5,"type":"table"},
      {"dwrid":14,"tabid":"5(flat)","srcid":0,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"span","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"int32","noelts":2},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":6,"name":"span_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      },
      {"tabid":2,"dwrid":7,"name":"area","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"double","noelts":4},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":8,"name":"area_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      },
      {"tabid":3,"dwrid":9,"name":"cube","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"int64","noelts":6},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":10,"name":"cube_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      },
      {"tabid":4,"dwrid":11,"name":"rect","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"float","noelts":4},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":12,"name":"rect_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      },
      {"tabid":5,"dwrid":13,"name":"flat","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[{"colid":0,"name":"b","type":{"data_type":"int32"},"keyid":0,"usage":1}],
        "keys":[{"keyid":0,"dwrid":14,"name":"flat_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]}]
      }
    ]
  }
}
)JSON";

using Box = std::array<double, R_TREE_MAX_COORDS>;

struct RtEntry {
    // The lower corner takes the first dims numbers and the upper corner the next dims, so in two
    // dimensions {2, 2, 10, 5} runs from (2, 2) to (10, 5). The same numbers mean another box
    // under another dims.
    Box box;
    KIV_SLOT id;
};

class RtreeTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        // Chosen before openDb, so the database is opened with these callbacks in place.
        callbacks_ = rows::cacheCallbacks();
        ASSERT_EQ(sOKAY, openDb({"rt"}, {kRtreeCatalog}, &db_));
        ASSERT_EQ(sOKAY, rows::prepare(db_));
        db_->db_read_only = DB_READ_WRITE;
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        // The R-tree drawers of span, area, cube and rect. Drawer 14, that of flat, is left out
        // because its set-up is refused with eDDL_BADRTREELEN, which would fail every test here.
        for (KIV_DRAWER d : {6u, 8u, 10u, 12u})
            ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, d)));
    }
    void TearDown() override {
        // Both pointers are tested because a failed assertion in SetUp can leave no database or no
        // running update. The abort has to come before the close.
        if (db_ != nullptr && db_->trmark != nullptr) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        if (db_ != nullptr) {
            EXPECT_EQ(sOKAY, closeDb(db_));
        }
        db_ = nullptr;
        CoreDbTest::TearDown();
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi() const { return &db_->db_inst[0]; }
    // A name that is not in the schema is recorded as a failure, but the null still goes back to
    // the caller.
    SCH_KEY_INFO_C key(const char *name) const {
        SCH_KEY_INFO_C ki = sch_find_key_by_name(db_->db_inst[0].sch, name);
        EXPECT_NE(nullptr, ki) << name;
        return ki;
    }
    // The currency of the table's key (table by dimensions: 1 span, 2 area,
    // 3 cube).
    void bind(uint16_t dims) {
        // Indexed by dims, which must be 1 to 3: nothing checks the index, and 0 gives an empty
        // name. rect_b and flat_b are reached through key instead.
        static const char *const kKeys[] = {"", "span_b", "area_b", "cube_b"};
        ASSERT_EQ(sOKAY, rtree_curr_init(&curr_, key(kKeys[dims]), dbi(), err()));
        // The dimensions are half the column's element count, two corners to a box: area has 4
        // doubles, so bind(2) must find 2.
        ASSERT_EQ(dims, curr_.dims);
    }
    uint16_t dims() const { return curr_.dims; }
    KIV_DRAWER drawer() const { return sch_key_drawer_ndx(curr_.ki); }
    KIV_SLOT root() {
        // Read from item zero at each call, since an insertion or a deletion can move the root. A
        // caller that wants the earlier root keeps its own copy.
        KIV_SLOT r = 0;
        EXPECT_EQ(sOKAY, iz_getRtreeRoot(drawer(), &r, dbi()));
        return r;
    }

    // Gives the code back without asserting, so that tests can expect refusals too. The box goes
    // in as plain doubles, past the conversion from a KIV_VALUE that rtree_insert makes.
    KIV_RETCODE insert(const RtEntry &e) { return rtreeInsert(&curr_, e.box.data(), 0, e.id, err()); }
    KIV_RETCODE remove(const RtEntry &e) { return rtreeDelete(&curr_, e.box.data(), e.id, err()); }

    R_TREE_CHECK_INFO check() {
        R_TREE_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, rtree_check(&curr_, err(), &info));
        return info;
    }

    // A node's entry count and level (0xFFFF after a failure).
    std::pair<uint16_t, uint16_t> look(KIV_SLOT slot) {
        KIV_RTREE_NODE *n = nullptr;
        ITEMHNDL h = nullptr;
        // A failure here is an answer and not an error: tests use it to see that a node is gone.
        // 0xFFFF cannot be taken for a real count, as a node holds at most 32 entries.
        if (dbi_rtree_read_node(&curr_, slot, R_TREE_NO_PATH, PGHOLD_R, &n, &h, err()) != sOKAY)
            return {0xFFFF, 0xFFFF};
        // Copied out before the release, because n points into the held item.
        const std::pair<uint16_t, uint16_t> r{n->used, n->level};
        dio_release(h);
        return r;
    }

    // Row slots of every match, walked from locpos on in direction dir.
    std::vector<KIV_SLOT> found(const R_TREE_SEARCH &sv, KIV_DIRECTION dir = KIV_FORWARD) {
        std::vector<KIV_SLOT> out;
        KIV_RETCODE rc = rtree_locpos(&curr_, &sv, dir, err());
        while (rc == sOKAY) {
            out.push_back(curr_.current);
            // Ends a walk that goes round in circles. rc is still sOKAY then, so the expectation
            // after the loop fails and the runaway is reported.
            if (out.size() > 100000) break;
            rc = rtree_next(&curr_, &sv, dir, err());
        }
        // Running out of matches is the one good end; any other code, such as eDBCORRUPTED, fails
        // the test here.
        EXPECT_EQ(sNOTFOUND, rc);
        return out;
    }
    std::vector<KIV_SLOT> all() {
        R_TREE_SEARCH sv{};
        sv.type = KIV_RTREE_ALL;
        std::vector<KIV_SLOT> v = found(sv);
        // The walk follows the tree's layout, so slots are sorted to compare as a set.
        std::sort(v.begin(), v.end());
        return v;
    }

    // A random box: integral corners in [0, span) or any doubles there.
    Box randomBox(std::mt19937_64 &rng, bool integral, double span, double maxSide) {
        // A maxSide of 0 makes every side 0, which gives a point with equal corners.
        std::uniform_real_distribution<double> pos(0.0, span), side(0.0, maxSide);
        Box b{};
        for (uint16_t d = 0; d < dims(); ++d) {
            double lo = pos(rng), len = side(rng);
            // Both parts are floored, so their sum is integral too. Only the lower corner stays
            // below span: with span 30 and maxSide 10, the upper one can reach 29 + 9 = 38.
            if (integral) lo = std::floor(lo), len = std::floor(len);
            b[d] = lo;
            b[dims() + d] = lo + len;
        }
        return b;
    }

    KIV_DB db_ = nullptr;
    R_TREE_CURR curr_{};
};

// What a search must answer, by a linear scan of the entries.
inline bool modelMatches(uint16_t dims, const Box &e, const R_TREE_SEARCH &sv) {
    const double *q = sv.box;
    bool all = true;
    for (uint16_t d = 0; d < dims; ++d) {
        const double lo = e[d], hi = e[dims + d], qlo = q[d], qhi = q[dims + d];
        switch (sv.type) {
            case KIV_RTREE_ALL:
                break;
            case KIV_RTREE_EXACT:
                all = all && lo == qlo && hi == qhi;
                break;
            case KIV_RTREE_OVERLAP:
                // Closed intervals, so touching counts: the side 0 to 10 overlaps a query from 10
                // to 10, as 0 <= 10 and 10 <= 10.
                all = all && lo <= qhi && qlo <= hi;
                break;
            case KIV_RTREE_CONTAINS:
                // The query contains the entry, not the other way round, and shared edges are
                // allowed.
                all = all && qlo <= lo && hi <= qhi;
                break;
            default:
                // An unknown type matches nothing. sv.slot is not looked at, so the scan cannot
                // judge a search narrowed to one row.
                all = false;
        }
    }
    return all;
}

// The squared distance from p to the nearest point of the box, with no root taken. For the box {0,
// 0, 10, 10} and the point (13, 14) the gaps are 3 and 4, giving 25; a point inside or on an edge
// gives 0.
inline double modelDistance(uint16_t dims, const Box &e, const double *p) {
    double s = 0;
    for (uint16_t d = 0; d < dims; ++d) {
        double g = p[d] < e[d] ? e[d] - p[d] : (p[d] > e[dims + d] ? p[d] - e[dims + d] : 0.0);
        s += g * g;
    }
    return s;
}

} // namespace kivtest
