// key_fixture.h - a fixture-opened database of one or more union members (the
// item cache's own callbacks, so commits really write) whose schema is a
// DDL script, with an update running over every table and every table and
// key drawer set up in every member; rows made through the item floor from
// column values, and their entries put straight into each key's index (no
// uniqueness test), so that positioning and scans can be tested apart from
// the row engine's upkeep.
//
// The default schema: table kt with one key of each method over its own
// column: v (non-unique B-tree), u (unique B-tree), h (unique hash), a
// (non-unique AVL), box (non-unique R-tree over a FLOAT64 ARRAY[4]), and
// name CHAR(10) without key. A NULL is a value like any other to a unique
// key, so rows that addRow indexes in every key need distinct u and h.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../trans/marks_fixture.h"
#include "../values/values_fixture.h"
#include "core_fixture.h"
#include "ddl_catalog.h"
#include "core/key/key.h"

namespace kivtest {

inline const char *const kKeyDdl =
    "CREATE TABLE kt (v INT32, u INT32, h INT32, a INT32, name CHAR(10), box FLOAT64 ARRAY[4],\n"
    "  KEY (v), UNIQUE (u), UNIQUE USING HASH (h), KEY USING AVL_TREE (a), KEY USING R_TREE (box));\n";

// A box value over the four doubles (lower x, lower y, upper x, upper y);
// the array must outlive the value.
inline KIV_VALUE boxValue(const std::array<double, 4> &b) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_DOUBLE;
    x.elts = 4;
    x.len = sizeof(double) * 4;
    x.vt.da = const_cast<double *>(b.data());
    return x;
}

class KeyTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = rows::cacheCallbacks();
    }
    void TearDown() override {
        closeKeys();
        CoreDbTest::TearDown();
    }

    // Opens members databases k0, k1, ... (dbName_ and the member's number;
    // a union when more than one) with
    // the script's schema, starts an update over every table and sets up
    // every table and key drawer of every member.
    void openKeys(KIV_UNO members = 1, const char *ddl = kKeyDdl) {
        catalog_ = catalogFromDdl(ddl);
        ASSERT_FALSE(catalog_.empty());
        std::vector<std::string> names;
        for (KIV_UNO u = 0; u < members; ++u) names.push_back(dbName_ + std::to_string(u));
        std::vector<const char *> catalogs(members, catalog_.c_str());
        ASSERT_EQ(sOKAY, openDb(names, catalogs, &db_));
        ASSERT_EQ(sOKAY, rows::prepare(db_));
        db_->db_read_only = DB_READ_WRITE; // a union opens read-only; these tests write to every member
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        for (KIV_UNO u = 0; u < members; ++u) {
            for (KIV_TBL_INDEX i = 0; i <= sch_max_table(db_->sch); ++i) {
                SCH_TBL_INFO_C ti = sch_table(db_->sch, i);
                if (ti == nullptr || i == 0) continue; // the system-files table is the server's
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(u), sch_drawer(db_->db_inst[u].sch, sch_tbl_drawer(ti))));
                for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
                    SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
                    const KIV_KEY_METHOD m = sch_key_method(ki);
                    if (m == KIV_KEY_METHOD_BTREE || m == KIV_KEY_METHOD_HASH || m == KIV_KEY_METHOD_RTREE) {
                        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(u), sch_key_drawer(ki)));
                    }
                }
            }
        }
    }
    void closeKeys() {
        if (db_ == nullptr) return;
        if (db_->trmark != nullptr) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        EXPECT_EQ(sOKAY, closeDb(db_));
        db_ = nullptr;
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi(KIV_UNO uno = 0) const { return &db_->db_inst[uno]; }
    SCH_TBL_INFO_C table(const char *name = "kt") const { return rows::table(db_, name); }
    SCH_COL_INFO_C col(const char *name, const char *tbl = "kt") const {
        return sch_find_col_by_name(table(tbl), name);
    }
    // The first key of the table made of the column.
    SCH_KEY_INFO_C keyOn(const char *column, const char *tbl = "kt") const {
        SCH_TBL_INFO_C ti = table(tbl);
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
            if (ki != nullptr && sch_elem_col(sch_key_elem_c(ki, 0)) == col(column, tbl)) return ki;
        }
        ADD_FAILURE() << "no key on " << column;
        return nullptr;
    }
    // The handle's currency of the key, and its instance of member uno.
    KEY_CURR *handleCurr(SCH_KEY_INFO_C ki) {
        KEY_CURR *kc = nullptr;
        EXPECT_EQ(sOKAY, getKeyCurr(db_->btKeyInfo, ki, db_, db_->head.mtag, &kc));
        return kc;
    }
    KEY_INST_CURR *inst(SCH_KEY_INFO_C ki, KIV_UNO uno = 0) { return keyInstance(handleCurr(ki), uno); }

    using Cols = std::initializer_list<std::pair<const char *, KIV_VALUE>>;

    // Makes row slot of member uno with the given columns (the others NULL).
    KIV_RETCODE makeRow(KIV_UNO uno, KIV_SLOT slot, Cols cols, const char *tbl = "kt") {
        SCH_TBL_INFO_C ti = table(tbl);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_new_item(ti, sch_tbl_drawer(ti), slot, dio_create_row, &o, &h, err(), dbi(uno)));
        KIV_ROW *row = &o->obj.row;
        for (KIV_COL_INDEX c = 0; c < sch_tbl_num_cols(ti); ++c) {
            SCH_COL_INFO_C ci = sch_get_col_by_index(ti, c);
            if (ci != nullptr && sch_col_data_type(ci) != KIV_ROWID) setColumn(row, ci, null(sch_col_data_type(ci)));
        }
        for (const auto &[name, value] : cols) setColumn(row, col(name, tbl), value);
        return dio_write(h);
    }

    // Puts the row's entries into every indexed key of its table straight
    // through the index operations (no uniqueness test).
    KIV_RETCODE indexRow(KIV_UNO uno, KIV_SLOT slot, const char *tbl = "kt") {
        SCH_TBL_INFO_C ti = table(tbl);
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k)
            if (SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k); ki != nullptr) KIV_TRY(indexRowIn(ki, uno, slot));
        return sOKAY;
    }
    KIV_RETCODE indexRowIn(SCH_KEY_INFO_C ki, KIV_UNO uno, KIV_SLOT slot) {
        KEY_INST_CURR *kic = inst(ki, uno);
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_get_row(sch_key_table(ki), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi(uno)));
        KIV_RETCODE rc = sv_assign_from_row(kic->tmpsv1, row);
        dio_release(h);
        KIV_TRY(rc);
        KIV_SEARCH_VAL sv = kic->tmpsv1;
        switch (sch_key_method(ki)) {
            case KIV_KEY_METHOD_BTREE:
                return btree_insert(&index_btree_fcns, kic, nullptr, sv, slot, err());
            case KIV_KEY_METHOD_HASH: {
                HASH_INFO hi{ki, dbi(uno), 0, nullptr, nullptr};
                return hash_insert(&hi, sv, slot, err());
            }
            case KIV_KEY_METHOD_AVL:
                return avl_insert(ki, sv, slot, err(), dbi(uno));
            case KIV_KEY_METHOD_RTREE: {
                KIV_BOOL_T allNull = KIV_FALSE;
                KIV_TRY(sv_is_all_null(sv, &allNull));
                return allNull ? sOKAY : rtree_insert(&kic->curr.rt, &sv->values[0], slot, err());
            }
            default:
                return sOKAY;
        }
    }
    // makeRow and indexRow.
    KIV_RETCODE addRow(KIV_UNO uno, KIV_SLOT slot, Cols cols, const char *tbl = "kt") {
        KIV_TRY(makeRow(uno, slot, cols, tbl));
        return indexRow(uno, slot, tbl);
    }

    KIV_DB db_ = nullptr;
    std::string catalog_;
    // The start of the members' database names: a database keeps the
    // catalog it was made with, so another schema needs other names.
    std::string dbName_ = "k";
};

} // namespace kivtest
