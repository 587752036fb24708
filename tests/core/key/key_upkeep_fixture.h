// key_upkeep_fixture.h - the key fixture with readers of a key's whole
// index for the upkeep tests: its entries as text in the index's own order
// (B-tree and AVL walks; the R-tree and hash entries by row slot), each
// index's whole-structure checker, and a row's entries made through the
// upkeep's own insertion (uniqueness tested).
//
// The default schema: table mt with a key of each method over its own
// column, the indexed ones unique: v (non-unique B-tree), b (unique
// B-tree), h (unique hash), a (unique AVL), r (unique R-tree over a FLOAT64
// ARRAY[4]) and n (non-unique AVL); table pt with a B-tree primary key.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "core/trans/trans.h"

namespace kivtest {

inline const char *const kUpkeepDdl =
    "CREATE TABLE mt (v INT32, b INT32, h INT32, a INT32, r FLOAT64 ARRAY[4], n INT32, name CHAR(10),\n"
    "  KEY (v), UNIQUE (b), UNIQUE USING HASH (h), UNIQUE USING AVL_TREE (a), UNIQUE USING R_TREE (r),\n"
    "  KEY USING AVL_TREE (n));\n"
    "CREATE TABLE pt (p INT32, q INT32, PRIMARY KEY (p));\n";

// A value as text: "null", an integer, a box "x0,y0,x1,y1".
inline std::string valueText(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "null";
    if (v.status != vsOKAY) return "status" + std::to_string(v.status);
    if (v.type == KIV_DOUBLE && v.elts > 0) {
        std::string s;
        for (uint32_t i = 0; i < v.elts; ++i) s += (i ? "," : "") + std::to_string(static_cast<int64_t>(v.vt.da[i]));
        return s;
    }
    return show(v);
}

// The box that stands for integer i: a unit square at (i, i).
inline std::array<double, 4> boxOf(int32_t i) {
    const double d = static_cast<double>(i);
    return {d, d, d + 1, d + 1};
}

class KeyUpkeepTest : public KeyTest {
  protected:
    // The key value of a row as text ("-" for a row that is not there).
    std::string rowKeyText(SCH_KEY_INFO_C ki, KIV_UNO uno, KIV_SLOT slot) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        std::string out = "-";
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        if (dio_get_row(sch_key_table(ki), slot, PGHOLD_R, &row, &h, &st, err(), dbi(uno)) == sOKAY) {
            if ((st & KIV_DB_OBJ_CONTENT) != 0 && sv_assign_from_row(sv, row) == sOKAY) out = valueText(sv->values[0]);
            dio_release(h);
        }
        sv_destroy(sv);
        return out;
    }

    // The index's entries as "slot=value": B-tree (the value stored in the
    // entry) and AVL in key order, R-tree and hash by slot (the R-tree's
    // values from the rows, the hash's rows those whose value finds them).
    std::vector<std::string> entries(SCH_KEY_INFO_C ki, KIV_UNO uno = 0) {
        std::vector<std::string> out;
        KEY_INST_CURR *kic = inst(ki, uno);
        switch (sch_key_method(ki)) {
            case KIV_KEY_METHOD_BTREE: {
                struct Ctx {
                    SCH_KEY_INFO_C ki;
                    std::vector<std::string> *out;
                } ctx{ki, &out};
                auto found = [](void *c, const void *data, uint16_t, KIV_SLOT id) -> KIV_RETCODE {
                    auto *x = static_cast<Ctx *>(c);
                    KIV_VALUE v{};
                    KIV_TRY(sv_key_elem_from_buff(x->ki, 0, data, &v));
                    x->out->push_back(std::to_string(id) + "=" + valueText(v));
                    return sOKAY;
                };
                B_TREE_CURR c{};
                c.node_path[0].addr = B_TREE_ROOT_SLOT;
                KIV_RETCODE rc = btree_adjacent(&index_btree_fcns, kic, &c, KIV_FORWARD, KIV_FALSE, err(), found, &ctx);
                while (rc == sOKAY && out.size() < 100000)
                    rc = btree_adjacent(&index_btree_fcns, kic, &c, KIV_FORWARD, KIV_TRUE, err(), found, &ctx);
                EXPECT_EQ(sNOTFOUND, rc);
                break;
            }
            case KIV_KEY_METHOD_AVL: {
                KIV_SLOT at = 0;
                EXPECT_EQ(sOKAY, avl_getRoot(ki, &at, err(), dbi(uno)));
                auto links = [&](KIV_SLOT s) {
                    AVL_NODE n{};
                    EXPECT_EQ(sOKAY, avl_nodeRead(ki, s, PGHOLD_R, &n, err(), dbi(uno)));
                    AVL_NODE copy = n;
                    if (n.handle != nullptr) avl_nodeRelease(&n);
                    return copy;
                };
                if (at == 0) break;
                AVL_NODE n = links(at);
                while (n.has_left) n = links(n.left);
                for (;;) {
                    out.push_back(std::to_string(n.addr) + "=" + rowKeyText(ki, uno, n.addr));
                    if (out.size() > 100000) break;
                    if (n.has_right) {
                        n = links(n.right);
                        while (n.has_left) n = links(n.left);
                    } else if (n.right != 0) {
                        n = links(n.right);
                    } else {
                        break;
                    }
                }
                break;
            }
            case KIV_KEY_METHOD_RTREE: {
                R_TREE_SEARCH all{};
                all.type = KIV_RTREE_ALL;
                std::vector<KIV_SLOT> slots;
                KIV_RETCODE rc = rtree_locpos(&kic->curr.rt, &all, KIV_FORWARD, err());
                while (rc == sOKAY && slots.size() < 100000) {
                    slots.push_back(kic->curr.rt.current);
                    rc = rtree_next(&kic->curr.rt, &all, KIV_FORWARD, err());
                }
                EXPECT_EQ(sNOTFOUND, rc);
                std::sort(slots.begin(), slots.end());
                for (KIV_SLOT s : slots) out.push_back(std::to_string(s) + "=" + rowKeyText(ki, uno, s));
                break;
            }
            case KIV_KEY_METHOD_HASH: {
                KIV_SLOT next = 0;
                EXPECT_EQ(sOKAY, iz_getnext(sch_tbl_drawer(sch_key_table(ki)), &next, err(), dbi(uno)));
                KIV_SEARCH_VAL sv = nullptr;
                EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
                for (KIV_SLOT s = 1; s < next; ++s) {
                    KIV_ROW *row = nullptr;
                    ITEMHNDL h = nullptr;
                    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
                    if (dio_get_row(sch_key_table(ki), s, PGHOLD_R, &row, &h, &st, err(), dbi(uno)) != sOKAY) continue;
                    const bool live = (st & KIV_DB_OBJ_CONTENT) != 0 && sv_assign_from_row(sv, row) == sOKAY;
                    dio_release(h);
                    if (!live) continue;
                    HASH_INFO hi{ki, dbi(uno), 0, nullptr, nullptr};
                    HASH_CURR c{};
                    if (hash_locpos(&hi, &c, KIV_FORWARD, sv, s, err()) == sOKAY)
                        out.push_back(std::to_string(s) + "=" + valueText(sv->values[0]));
                }
                sv_destroy(sv);
                break;
            }
            default:
                ADD_FAILURE() << "no index to read";
        }
        return out;
    }

    // The index's whole-structure checker; the number of entries it saw.
    uint64_t checkIndex(SCH_KEY_INFO_C ki, KIV_UNO uno = 0) {
        KEY_INST_CURR *kic = inst(ki, uno);
        switch (sch_key_method(ki)) {
            case KIV_KEY_METHOD_BTREE: {
                B_TREE_CHECK_INFO info{};
                EXPECT_EQ(sOKAY, btree_check(&index_btree_fcns, kic, err(), &info));
                return info.entries;
            }
            case KIV_KEY_METHOD_HASH: {
                HASH_INFO hi{ki, dbi(uno), 0, nullptr, nullptr};
                HASH_CHECK_INFO info{};
                EXPECT_EQ(sOKAY, hash_check(&hi, err(), &info));
                return info.entries;
            }
            case KIV_KEY_METHOD_AVL: {
                AVL_CHECK_INFO info{};
                EXPECT_EQ(sOKAY, avl_check(ki, err(), dbi(uno), &info));
                return info.rows;
            }
            case KIV_KEY_METHOD_RTREE: {
                R_TREE_CHECK_INFO info{};
                EXPECT_EQ(sOKAY, rtree_check(&kic->curr.rt, err(), &info));
                return info.entries;
            }
            default:
                ADD_FAILURE() << "no index to check";
                return 0;
        }
    }

    // Rows made at a slot of their own leave the drawer's next slot behind:
    // it goes beyond slot, so that walks over the table reach the row.
    KIV_RETCODE coverSlot(KIV_SLOT slot, const char *tbl = "mt", KIV_UNO uno = 0) {
        const KIV_DRAWER drawer = sch_tbl_drawer(table(tbl));
        KIV_SLOT next = 0;
        KIV_TRY(iz_getnext(drawer, &next, err(), dbi(uno)));
        return next > slot ? sOKAY : iz_setnext(drawer, slot + 1, err(), dbi(uno));
    }
    // makeRow at a covered slot.
    KIV_RETCODE putRowAt(KIV_UNO uno, KIV_SLOT slot, Cols cols, const char *tbl = "mt") {
        KIV_TRY(makeRow(uno, slot, cols, tbl));
        return coverSlot(slot, tbl, uno);
    }

    // The row's key value into sv.
    KIV_RETCODE valueOfRow(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_SEARCH_VAL sv, KIV_UNO uno = 0) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_get_row(sch_key_table(ki), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi(uno)));
        const KIV_RETCODE rc = sv_assign_from_row(sv, row);
        dio_release(h);
        return rc;
    }
    // The row's entry in ki through the upkeep's insertion (a unique key
    // tested first).
    KIV_RETCODE insertKey(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_UNO uno = 0) {
        KEY_INST_CURR *kic = inst(ki, uno);
        KIV_TRY(valueOfRow(ki, slot, kic->tmpsv1, uno));
        return keyInsertEntry(kic, kic->tmpsv1, slot, err());
    }
    // The row's entries in every active key of its table.
    KIV_RETCODE insertKeys(KIV_SLOT slot, const char *tbl = "mt", KIV_UNO uno = 0) {
        SCH_TBL_INFO_C ti = table(tbl);
        for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(ti, nullptr, KIV_FORWARD); ki != nullptr;
             ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD))
            KIV_TRY(insertKey(ki, slot, uno));
        return sOKAY;
    }
    // Changes one column of a stored row in place (its AVL links kept).
    KIV_RETCODE setRowColumn(KIV_SLOT slot, const char *column, const KIV_VALUE &v, const char *tbl = "mt",
                             KIV_UNO uno = 0) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_get_row(table(tbl), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi(uno)));
        setColumn(row, col(column, tbl), v);
        return dio_write(h);
    }
    // Row slot of mt with every keyed column derived from i (v = i / 2 so
    // that v repeats, a box at (i, i)), made and indexed in every key.
    KIV_RETCODE addMtRow(KIV_SLOT slot, int32_t i) {
        const std::array<double, 4> box = boxOf(i);
        KIV_TRY(putRowAt(
            0, slot,
            {{"v", i32(i / 2)}, {"b", i32(i)}, {"h", i32(i)}, {"a", i32(i)}, {"r", boxValue(box)}, {"n", i32(i % 3)}},
            "mt"));
        return insertKeys(slot);
    }
    // Deletes a row the way the row engine does: its entries leave every
    // key (rowApplyDeleteIndexes), then the row goes.
    void deleteRow(KIV_SLOT slot, const char *tbl = "mt") {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(table(tbl), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
        ROW_MOD_INFO mod{};
        mod.ti = table(tbl);
        mod.slot = slot;
        mod.row = row;
        mod.btKeyInfo = db_->btKeyInfo;
        mod.hErr = err();
        mod.dbi = dbi();
        const KIV_RETCODE rc = rowApplyDeleteIndexes(&mod);
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
        ASSERT_EQ(sOKAY, rc);
    }
};

} // namespace kivtest
