// key_scan_fixture.h - scans of one key through a currency of their own
// (as a key-scan cursor has), over rows whose entries are put into and
// taken out of the key's index with the raw index operations, the way the
// row engine changes them; each change voids the scan's position
// (keycurr_reset). A step's answer is the member, the row slot and the
// 32-bit value of the entry handed out.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

#include "key_fixture.h"
#include "kivrowid.h"
#include "core/trans/trans.h"

namespace kivtest {

struct Hit {
    int32_t value = 0;
    KIV_UNO uno = 0;
    KIV_SLOT slot = 0;
    auto key() const { return std::tuple(value, uno, slot); }
    bool operator==(const Hit &o) const { return key() == o.key(); }
    bool operator<(const Hit &o) const { return key() < o.key(); }
};
inline std::ostream &operator<<(std::ostream &os, const Hit &h) {
    return os << "(" << h.value << " m" << int{h.uno} << " s" << h.slot << ")";
}

class KeyScanTest : public KeyTest {
  protected:
    void TearDown() override {
        for (KIV_SEARCH_VAL sv : values_) sv_destroy(sv);
        values_.clear();
        freeKeyCurr(kc_);
        kc_ = nullptr;
        KeyTest::TearDown();
    }

    // The scanning currency over ki (made once).
    KEY_CURR *scan(SCH_KEY_INFO_C ki) {
        if (kc_ == nullptr) {
            EXPECT_EQ(sOKAY, allocKeyCurr(ki, db_, db_->head.mtag, &kc_));
        }
        return kc_;
    }
    // A search value of ki whose first element is v (lives until the test
    // ends).
    KIV_SEARCH_VAL valueOf(SCH_KEY_INFO_C ki, KIV_VALUE v) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
        EXPECT_EQ(sOKAY, sv_update_col(sv, sch_elem_col(sch_key_elem_c(ki, 0)), &v));
        values_.push_back(sv);
        return sv;
    }
    KIV_SEARCH_VAL i32Of(SCH_KEY_INFO_C ki, int32_t v) { return valueOf(ki, i32(v)); }

    // The entry the currency handed out as result.
    Hit hitOf(KIV_ROWID_T rid) const {
        Hit h;
        uint8_t uno = 0;
        h.slot = kiv_rowidDecode(rid, &uno);
        h.uno = uno;
        EXPECT_NE(nullptr, kc_->curr);
        if (kc_->curr != nullptr) {
            EXPECT_EQ(h.uno, kc_->curr->dbi->uno);
            EXPECT_EQ(h.slot, kc_->curr->pos.slot);
            h.value = kc_->curr->pos.sv->values[0].vt.i32v;
        }
        return h;
    }
    // One move; *h is the entry on sOKAY.
    KIV_RETCODE step(KIV_DIRECTION d, Hit *h, KIV_SEARCH_VAL limit = nullptr) {
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_nextprev(kc_, d, limit, &rid, err(), db_);
        if (rc == sOKAY) *h = hitOf(rid);
        return rc;
    }
    KIV_RETCODE edge(KIV_DIRECTION d, Hit *h) {
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_firstlast(kc_, d, nullptr, &rid, err(), db_);
        if (rc == sOKAY) *h = hitOf(rid);
        return rc;
    }
    KIV_RETCODE find(KIV_DIRECTION d, KIV_SEARCH_VAL sv, Hit *h) {
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_find(kc_, d, sv, &rid, err(), db_);
        if (rc == sOKAY) *h = hitOf(rid);
        return rc;
    }
    // Steps until sNOTFOUND (first move: the edge), at most `most` entries.
    std::vector<Hit> walk(KIV_DIRECTION d, size_t most = 10000) {
        std::vector<Hit> out;
        Hit h;
        KIV_RETCODE rc = edge(d, &h);
        while (rc == sOKAY && out.size() < most) {
            out.push_back(h);
            rc = step(d, &h);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        return out;
    }

    // Row slot of member uno holding column `column` = v, entered in ki only.
    void putRow(SCH_KEY_INFO_C ki, const char *column, KIV_UNO uno, KIV_SLOT slot, int32_t v) {
        ASSERT_EQ(sOKAY, makeRow(uno, slot, {{column, i32(v)}}));
        ASSERT_EQ(sOKAY, indexRowIn(ki, uno, slot));
    }

    // The row engine's changes, made with the raw index operations: the
    // entry of the row's current value is taken out, the row changed or
    // deleted, the new entry put in; the scan's position is void after.
    KIV_RETCODE rowValue(SCH_KEY_INFO_C ki, KIV_UNO uno, KIV_SLOT slot, KIV_SEARCH_VAL out) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_get_row(sch_key_table(ki), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi(uno)));
        const KIV_RETCODE rc = sv_assign_from_row(out, row);
        dio_release(h);
        return rc;
    }
    KIV_RETCODE unindex(SCH_KEY_INFO_C ki, KIV_UNO uno, KIV_SLOT slot) {
        KEY_INST_CURR *kic = inst(ki, uno);
        KIV_TRY(rowValue(ki, uno, slot, kic->tmpsv1));
        switch (sch_key_method(ki)) {
            case KIV_KEY_METHOD_BTREE: {
                B_TREE_CURR c{};
                return btree_delete(&index_btree_fcns, kic, &c, kic->tmpsv1, slot, err());
            }
            case KIV_KEY_METHOD_AVL:
                return avl_delete(ki, kic->tmpsv1, slot, err(), dbi(uno));
            case KIV_KEY_METHOD_RTREE:
                return rtree_delete(&kic->curr.rt, &kic->tmpsv1->values[0], slot, err());
            default:
                return eNOTIMPLEMENTED;
        }
    }
    void deleteRow(SCH_KEY_INFO_C ki, KIV_UNO uno, KIV_SLOT slot) {
        ASSERT_EQ(sOKAY, unindex(ki, uno, slot));
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(sch_key_table(ki), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi(uno)));
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
        keycurr_reset(kc_, db_);
    }
    void updateRow(SCH_KEY_INFO_C ki, const char *column, KIV_UNO uno, KIV_SLOT slot, int32_t v) {
        ASSERT_EQ(sOKAY, unindex(ki, uno, slot));
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(sch_key_table(ki), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi(uno)));
        setColumn(row, col(column), i32(v));
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, indexRowIn(ki, uno, slot));
        keycurr_reset(kc_, db_);
    }
    void insertRow(SCH_KEY_INFO_C ki, const char *column, KIV_UNO uno, KIV_SLOT slot, int32_t v) {
        putRow(ki, column, uno, slot, v);
        keycurr_reset(kc_, db_);
    }

    KEY_CURR *kc_ = nullptr;
    std::vector<KIV_SEARCH_VAL> values_;
};

} // namespace kivtest
