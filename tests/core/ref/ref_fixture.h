// ref_fixture.h - a fixture-opened database (or union) whose member table mem
// refers to four owner tables, one per method of the referenced key: own
// (B-tree primary key), ha (unique hash), av (unique AVL) and ro (row id);
// the reference to own sorts its members by v ascending, then w
// descending. Rows are made through the item floor; owners are indexed in
// their keys, members are made unlinked. Readers give what a link is made
// of (every member's join slot and every owner's members through the join
// index) and check that the two halves agree. The key readers and
// checkers of the upkeep fixture come along, for keys over referencing
// columns; openRefs takes another schema with a member table mem too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "../key/key_upkeep_fixture.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"

namespace kivtest {

inline const char *const kRefDdl =
    "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10));\n"
    "CREATE TABLE ha (id INT32 NOT NULL, UNIQUE USING HASH (id));\n"
    "CREATE TABLE av (id INT32 NOT NULL, UNIQUE USING AVL_TREE (id));\n"
    "CREATE TABLE ro (rid ROWID PRIMARY KEY, v INT32);\n"
    "CREATE TABLE mem (v INT32, w INT32, oid INT32 REFERENCES own ORDER BY (v ASC, w DESC),\n"
    "  hid INT32 REFERENCES ha (id), aid INT32 REFERENCES av (id), rid ROWID REFERENCES ro);\n";

// Every member's owner (slots 1..members) and every owner's members in
// join order (owner slots 1..owners).
struct Links {
    std::vector<KIV_SLOT> owners;
    std::vector<std::vector<KIV_SLOT>> members;
    bool operator==(const Links &o) const { return owners == o.owners && members == o.members; }
    bool operator!=(const Links &o) const { return !(*this == o); }
    friend void PrintTo(const Links &l, std::ostream *os) {
        *os << "owners {";
        for (const KIV_SLOT o : l.owners) *os << ' ' << o;
        *os << " } members {";
        for (const auto &list : l.members) {
            *os << " [";
            for (const KIV_SLOT m : list) *os << ' ' << m;
            *os << " ]";
        }
        *os << " }";
    }
};

class RefTest : public KeyUpkeepTest {
  protected:
    // Opens the schema in members databases with every drawer set up,
    // the reference drawers of table mem included.
    void openRefs(KIV_UNO members = 1, const char *ddl = kRefDdl) {
        openKeys(members, ddl);
        ASSERT_FALSE(HasFatalFailure());
        for (KIV_UNO u = 0; u < members; ++u) {
            for (KIV_REF_INDEX r = 0; r < sch_tbl_num_refs(table("mem")); ++r) {
                SCH_REF_INFO_C ri = sch_get_ref_by_index(table("mem"), r);
                ASSERT_NE(nullptr, ri);
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(u), sch_drawer(db_->db_inst[u].sch, sch_ref_drawer_ndx(ri))));
            }
        }
    }

    // The reference through the member's referencing column.
    SCH_REF_INFO_C ref(const char *column = "oid") const { return sch_col_ref(col(column, "mem")); }
    static KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }

    // Owners of own with ids 10, 20, ... in slots 1..n of member uno.
    void owners(KIV_SLOT n, KIV_UNO uno = 0) {
        for (KIV_SLOT s = 1; s <= n; ++s) {
            ASSERT_EQ(sOKAY, addRow(uno, s, {{"id", i32(static_cast<int32_t>(10 * s))}}, "own"));
        }
        owners_ = n;
    }
    // Unlinked members with the given v (w = slot) in slots 1, 2, ...
    void members(const std::vector<int32_t> &vs, KIV_UNO uno = 0) {
        for (size_t i = 0; i < vs.size(); ++i) {
            const auto slot = static_cast<KIV_SLOT>(i + 1);
            ASSERT_EQ(sOKAY, makeRow(uno, slot, {{"v", i32(vs[i])}, {"w", i32(static_cast<int32_t>(slot))}}, "mem"));
        }
        members_ = static_cast<KIV_SLOT>(vs.size());
    }

    // The member's join slot; 99999 when it cannot be read.
    KIV_SLOT ownerOf(KIV_SLOT member, SCH_REF_INFO_C ri = nullptr, KIV_UNO uno = 0) {
        KIV_SLOT o = 99999;
        EXPECT_EQ(sOKAY, getOwnerOfSet(ri != nullptr ? ri : ref(), member, &o, err(), dbi(uno)));
        return o;
    }
    // The owner's members in join order (forward).
    std::vector<KIV_SLOT> memberList(KIV_SLOT owner, SCH_REF_INFO_C ri = nullptr, KIV_UNO uno = 0) {
        if (ri == nullptr) ri = ref();
        std::vector<KIV_SLOT> out;
        JOIN_CURR_INFO jc{};
        EXPECT_EQ(sOKAY, srtv_create(&jc.srtv, ri, db_->head.mtag));
        KIV_SLOT m = 0;
        KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, owner, &m, &jc, err(), dbi(uno));
        while (rc == sOKAY && out.size() < 1000) {
            out.push_back(m);
            rc = joinindex_adjacent(ri, KIV_FORWARD, owner, m, &m, &jc, err(), dbi(uno));
        }
        EXPECT_EQ(sNOTFOUND, rc);
        srtv_destroy(jc.srtv);
        return out;
    }
    Links links(SCH_REF_INFO_C ri = nullptr, KIV_UNO uno = 0) {
        Links l;
        for (KIV_SLOT m = 1; m <= members_; ++m) l.owners.push_back(ownerOf(m, ri, uno));
        for (KIV_SLOT o = 1; o <= owners_; ++o) l.members.push_back(memberList(o, ri, uno));
        return l;
    }
    // Both halves of every link agree: a member lies in its owner's list
    // exactly when its join slot names that owner.
    void expectAgree(SCH_REF_INFO_C ri = nullptr, KIV_UNO uno = 0) {
        const Links l = links(ri, uno);
        for (KIV_SLOT o = 1; o <= owners_; ++o) {
            for (KIV_SLOT m : l.members[o - 1]) {
                ASSERT_LE(m, members_);
                EXPECT_EQ(o, l.owners[m - 1]) << "member " << m << " listed under owner " << o;
            }
        }
        for (KIV_SLOT m = 1; m <= members_; ++m) {
            const KIV_SLOT o = l.owners[m - 1];
            if (o == 0) continue;
            ASSERT_LE(o, owners_);
            const auto &list = l.members[o - 1];
            EXPECT_EQ(1, std::count(list.begin(), list.end(), m)) << "member " << m << " of owner " << o;
        }
    }

    KIV_SLOT owners_ = 0;
    KIV_SLOT members_ = 0;
};

} // namespace kivtest
