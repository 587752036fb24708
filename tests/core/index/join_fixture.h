// join_fixture.h - a fixture-opened database (the item cache's own callbacks)
// whose reference "member_oid" from member to owner sorts by two nullable
// int32 columns, a ascending and b descending, with an update running; and
// helpers that connect and disconnect members (entries of the join index)
// and walk an owner's members through the join queries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../trans/marks_fixture.h"
#include "core/index/index.h"
#include "core/values/values.h"

namespace kivtest {

// The reference catalog with the member table's sort columns made two
// nullable int32 columns: a ascending, then b descending.
inline std::string joinCatalog() {
    std::string c = kReferenceCatalog;
    auto swap = [&c](const std::string &from, const std::string &to) {
        const size_t at = c.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        if (at != std::string::npos) c.replace(at, from.size(), to);
    };
    swap(R"J({"colid":2,"name":"amount","domid":"0(money)","usage":4},)J",
         R"J({"colid":2,"name":"a","type":{"data_type":"int32"},"usage":4},)J");
    swap(R"J({"colid":4,"name":"note","type":{"data_type":"wvarchar","length":10},"defNull":true})J",
         R"J({"colid":4,"name":"b","type":{"data_type":"int32"},"usage":4,"defNull":true})J");
    swap(R"J("nosortcols":1,)J", R"J("nosortcols":2,)J");
    swap(R"J([{"colid":"2(amount)","order":"desc"}])J",
         R"J([{"colid":"2(a)","order":"asc"},{"colid":"4(b)","order":"desc"}])J");
    return c;
}

// A member's sort values: nullopt is NULL.
struct Sort {
    std::optional<int32_t> a, b;
};

class JoinTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = rows::cacheCallbacks();
        catalog_ = joinCatalog();
        ASSERT_EQ(sOKAY, openDb({"join"}, {catalog_.c_str()}, &db_));
        ASSERT_EQ(sOKAY, rows::prepare(db_));
        dbi_ = &db_->db_inst[0];
        SCH_TBL_INFO_C member = rows::table(db_, "member");
        ASSERT_NE(nullptr, member);
        ri_ = sch_get_ref_by_index(member, 0);
        ASSERT_NE(nullptr, ri_);
        ASSERT_EQ(2u, sch_ref_num_sort_cols(ri_));
        info_ = JOIN_INFO{ri_, dbi_};
        ASSERT_EQ(sOKAY, srtv_create(&sv_, ri_, db_->head.mtag));
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    }
    void TearDown() override {
        srtv_destroy(sv_);
        if (db_->trmark != nullptr) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        EXPECT_EQ(sOKAY, closeDb(db_));
        CoreDbTest::TearDown();
    }

    KIV_ERR err() const { return db_->head.hErr; }

    void setSort(KIV_SORT_VALUE sv, const Sort &s) const {
        const std::optional<int32_t> *v[] = {&s.a, &s.b};
        for (uint16_t i = 0; i < 2; ++i) {
            sch_col_free_fcn(sch_ref_sort_col(ri_, i), &sv->values[i], sv->tag);
            sv->values[i] = KIV_VALUE{};
            sv->values[i].type = KIV_INT32;
            sv->values[i].status = v[i]->has_value() ? vsOKAY : vsNULL;
            sv->values[i].vt.i32v = v[i]->value_or(0);
        }
    }
    static Sort sortOf(KIV_SORT_VALUE sv) {
        Sort s;
        if (sv->values[0].status == vsOKAY) s.a = sv->values[0].vt.i32v;
        if (sv->values[1].status == vsOKAY) s.b = sv->values[1].vt.i32v;
        return s;
    }

    KIV_RETCODE connect(KIV_SLOT owner, KIV_SLOT member, const Sort &s) {
        setSort(sv_, s);
        JOIN_DATA jd{owner, 0, sv_};
        return btree_insert(&join_btree_fcns, &info_, nullptr, &jd, member, err());
    }
    KIV_RETCODE disconnect(KIV_SLOT owner, KIV_SLOT member, const Sort &s) {
        setSort(sv_, s);
        JOIN_DATA jd{owner, 0, sv_};
        B_TREE_CURR c{};
        return btree_delete(&join_btree_fcns, &info_, &c, &jd, member, err());
    }

    // An owner's members through boundary and adjacent, in direction dir,
    // each with the sort values the queries copied out.
    std::vector<std::pair<KIV_SLOT, Sort>> members(KIV_SLOT owner, KIV_DIRECTION dir) {
        std::vector<std::pair<KIV_SLOT, Sort>> out;
        JOIN_CURR_INFO jc{};
        EXPECT_EQ(sOKAY, srtv_create(&jc.srtv, ri_, db_->head.mtag));
        KIV_SLOT m = 0;
        KIV_RETCODE rc = joinindex_boundary(ri_, dir, owner, &m, &jc, err(), dbi_);
        while (rc == sOKAY) {
            out.emplace_back(m, sortOf(jc.srtv));
            EXPECT_LT(out.size(), 100000u);
            rc = joinindex_adjacent(ri_, dir, owner, m, &m, &jc, err(), dbi_);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        srtv_destroy(jc.srtv);
        return out;
    }
    uint64_t count(KIV_SLOT owner) {
        uint64_t n = 99;
        EXPECT_EQ(sOKAY, joinindex_count(ri_, owner, &n, err(), dbi_));
        return n;
    }
    B_TREE_CHECK_INFO check() {
        B_TREE_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, btree_check(&join_btree_fcns, &info_, err(), &info));
        return info;
    }

    std::string catalog_;
    KIV_DB db_ = nullptr;
    DB_INSTANCE *dbi_ = nullptr;
    SCH_REF_INFO_C ri_ = nullptr;
    JOIN_INFO info_{};
    KIV_SORT_VALUE sv_ = nullptr;
};

inline bool operator==(const Sort &x, const Sort &y) { return x.a == y.a && x.b == y.b; }

} // namespace kivtest
