// key_maint_test.cpp - the upkeep of key entries for the row engine, per
// method from one table of keys: insertion with the uniqueness rule (equal
// values of a non-unique key in slot order, a second equal value of a
// unique or primary key refused, NULL R-tree values neither indexed nor
// tested), an update moving a row's entry, a deletion removing a row's
// entries from every key, each checked against the index's whole-structure
// checker and its contents, and the currencies over a changed key voided.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "key_upkeep_fixture.h"

namespace {

using kivtest::boxOf;
using kivtest::i32;

using kivtest::errorInfo;

// One indexed key of the upkeep schema.
struct KeyCase {
    const char *column;
    const char *table;
    KIV_KEY_METHOD method;
    bool unique;
};
const KeyCase kKeys[] = {
    {"v", "mt", KIV_KEY_METHOD_BTREE, false}, {"b", "mt", KIV_KEY_METHOD_BTREE, true},
    {"h", "mt", KIV_KEY_METHOD_HASH, true},   {"a", "mt", KIV_KEY_METHOD_AVL, true},
    {"r", "mt", KIV_KEY_METHOD_RTREE, true},  {"n", "mt", KIV_KEY_METHOD_AVL, false},
    {"p", "pt", KIV_KEY_METHOD_BTREE, true},
};

std::string caseName(const KeyCase &c) { return std::string(c.table) + "." + c.column; }

class KeyMaint : public kivtest::KeyUpkeepTest {
  protected:
    void SetUp() override {
        KeyUpkeepTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    }
    SCH_KEY_INFO_C keyOf(const KeyCase &c) {
        SCH_KEY_INFO_C ki = keyOn(c.column, c.table);
        EXPECT_EQ(c.method, sch_key_method(ki));
        return ki;
    }
    bool isRtree(const KeyCase &c) const { return c.method == KIV_KEY_METHOD_RTREE; }
    // Row slot of the case's table holding i (a box at (i, i) for the
    // R-tree) in the case's column, the other columns NULL.
    KIV_RETCODE putRow(const KeyCase &c, KIV_SLOT slot, int32_t i) {
        const std::array<double, 4> box = boxOf(i);
        return putRowAt(0, slot, {{c.column, isRtree(c) ? kivtest::boxValue(box) : i32(i)}}, c.table);
    }
    KIV_RETCODE putNullRow(KIV_SLOT slot, const char *tbl) { return putRowAt(0, slot, {}, tbl); }
    std::string text(const KeyCase &c, int32_t i) const {
        if (!isRtree(c)) return std::to_string(i);
        const std::array<double, 4> b = boxOf(i);
        return kivtest::valueText(kivtest::boxValue(b));
    }
    // "slot=value" of every live row, by slot: what an index of every row
    // holds, read from the rows themselves.
    std::vector<std::string> rowEntries(SCH_KEY_INFO_C ki, std::initializer_list<KIV_SLOT> skip = {}) {
        std::vector<std::string> out;
        KIV_SLOT next = 0;
        EXPECT_EQ(sOKAY, iz_getnext(sch_tbl_drawer(sch_key_table(ki)), &next, err(), dbi()));
        for (KIV_SLOT s = 1; s < next; ++s) {
            if (std::find(skip.begin(), skip.end(), s) != skip.end()) continue;
            const std::string v = rowKeyText(ki, 0, s);
            if (v != "-") out.push_back(std::to_string(s) + "=" + v);
        }
        return out;
    }
    static std::vector<std::string> bySlot(std::vector<std::string> v) {
        std::sort(v.begin(), v.end(),
                  [](const std::string &a, const std::string &b) { return std::stoull(a) < std::stoull(b); });
        return v;
    }
};

TEST_F(KeyMaint, EqualValuesOfANonUniqueKeyComeInSlotOrder) {
    for (const KeyCase &c : kKeys) {
        if (c.unique) continue;
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        // Slots 3, 1 and 2 share a value and go in out of slot order.
        const std::pair<KIV_SLOT, int32_t> rows[] = {{3, 7}, {5, 9}, {1, 7}, {4, 5}, {2, 7}};
        for (auto [slot, v] : rows) {
            ASSERT_EQ(sOKAY, putRow(c, slot, v));
            ASSERT_EQ(sOKAY, insertKey(ki, slot));
        }
        EXPECT_EQ((std::vector<std::string>{"4=5", "1=7", "2=7", "3=7", "5=9"}), entries(ki));
        EXPECT_EQ(5u, checkIndex(ki));
        closeKeys();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    }
}

// A second equal value is refused before anything is added; NULL is a value
// like any other, except to an R-tree key, which neither indexes nor tests
// it.
TEST_F(KeyMaint, ASecondEqualValueOfAUniqueKeyIsADuplicateOfEveryMethod) {
    for (const KeyCase &c : kKeys) {
        if (!c.unique) continue;
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        EXPECT_TRUE(sch_key_type(ki) == KIV_KEY_TYPE_UNIQUE || sch_key_type(ki) == KIV_KEY_TYPE_PRIMARY);
        ASSERT_EQ(sOKAY, putRow(c, 1, 10));
        ASSERT_EQ(sOKAY, putRow(c, 2, 20));
        ASSERT_EQ(sOKAY, putRow(c, 3, 10));
        ASSERT_EQ(sOKAY, insertKey(ki, 1));
        ASSERT_EQ(sOKAY, insertKey(ki, 2));
        EXPECT_EQ(eDUPLICATE, insertKey(ki, 3));
        const std::vector<std::string> two{"1=" + text(c, 10), "2=" + text(c, 20)};
        EXPECT_EQ(two, entries(ki));
        EXPECT_EQ(2u, checkIndex(ki));

        ASSERT_EQ(sOKAY, putNullRow(4, c.table));
        ASSERT_EQ(sOKAY, putNullRow(5, c.table));
        ASSERT_EQ(sOKAY, insertKey(ki, 4));
        if (isRtree(c)) {
            EXPECT_EQ(sOKAY, insertKey(ki, 5)) << "all-null R-tree values are never duplicates";
            EXPECT_EQ(2u, checkIndex(ki)) << "nor are they indexed";
            EXPECT_EQ(two, entries(ki));
        } else {
            EXPECT_EQ(eDUPLICATE, insertKey(ki, 5));
            EXPECT_EQ(3u, checkIndex(ki));
        }
        closeKeys();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    }
}

// Enough rows that every tree has split: an update moves one row's entry
// (and leaves it when the value is unchanged), a changed value that another
// row holds is refused for a unique key before anything moves.
TEST_F(KeyMaint, AnUpdateMovesTheRowsEntryOfEveryMethod) {
    constexpr KIV_SLOT kRows = 60;
    for (KIV_SLOT s = 1; s <= kRows; ++s) ASSERT_EQ(sOKAY, addMtRow(s, static_cast<int32_t>((s * 37) % 61)));
    for (const KeyCase &c : kKeys) {
        if (std::string(c.table) != "mt") continue;
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        KEY_INST_CURR *kic = inst(ki);
        EXPECT_EQ(kRows, checkIndex(ki));
        const KIV_SLOT slot = 17;
        auto setNew = [&](int32_t i) {
            const std::array<double, 4> box = boxOf(i);
            const KIV_VALUE nv = isRtree(c) ? kivtest::boxValue(box) : i32(i);
            EXPECT_EQ(sOKAY, valueOfRow(ki, slot, kic->tmpsv1));
            EXPECT_EQ(sOKAY, sv_copy(kic->tmpsv2, kic->tmpsv1));
            EXPECT_EQ(sOKAY, sv_update_col(kic->tmpsv2, col(c.column, "mt"), &nv));
        };

        // Unchanged: nothing to do.
        setNew(std::stoi(rowKeyText(ki, 0, slot)));
        ASSERT_EQ(sOKAY, compareUpdatedIndex(ki, c.method, kic, err()));
        EXPECT_EQ(KIV_EQ, kic->cmp);

        // Another row's value.
        const std::string other = rowKeyText(ki, 0, 30);
        setNew(std::stoi(other));
        EXPECT_EQ(c.unique ? eDUPLICATE : sOKAY, compareUpdatedIndex(ki, c.method, kic, err()));
        EXPECT_NE(KIV_EQ, kic->cmp);
        EXPECT_EQ(bySlot(rowEntries(ki)), bySlot(entries(ki))) << "nothing moved yet";

        // A new value: the entry moves, as the row engine does it (the
        // index first, then the row).
        const int32_t fresh = 1000;
        setNew(fresh);
        ASSERT_EQ(sOKAY, compareUpdatedIndex(ki, c.method, kic, err()));
        ASSERT_EQ(sOKAY, applyUpdateIndex(ki, slot, nullptr, db_->btKeyInfo, db_));
        const std::array<double, 4> box = boxOf(fresh);
        ASSERT_EQ(sOKAY, setRowColumn(slot, c.column, isRtree(c) ? kivtest::boxValue(box) : i32(fresh)));
        EXPECT_EQ(kRows, checkIndex(ki));
        const std::vector<std::string> now = entries(ki);
        EXPECT_EQ(bySlot(rowEntries(ki)), bySlot(now));
        EXPECT_NE(now.end(), std::find(now.begin(), now.end(), "17=" + text(c, fresh)));
        if (c.method == KIV_KEY_METHOD_BTREE || c.method == KIV_KEY_METHOD_AVL) {
            EXPECT_EQ("17=" + text(c, fresh), now.back()) << "the largest value is last";
        }
    }
}

// Rows through the row engine's delete step: each key loses exactly the
// row's entry; a row of NULLs has no R-tree entry to lose.
TEST_F(KeyMaint, ADeletionRemovesTheRowsEntryFromEveryKey) {
    constexpr KIV_SLOT kRows = 50;
    for (KIV_SLOT s = 1; s <= kRows; ++s) ASSERT_EQ(sOKAY, addMtRow(s, static_cast<int32_t>((s * 19) % 53)));
    ASSERT_EQ(sOKAY, putNullRow(kRows + 1, "mt"));
    ASSERT_EQ(sOKAY, insertKeys(kRows + 1));
    for (KIV_SLOT gone : {KIV_SLOT{kRows + 1}, KIV_SLOT{23}, KIV_SLOT{1}}) {
        SCOPED_TRACE("row " + std::to_string(gone));
        ASSERT_NO_FATAL_FAILURE(deleteRow(gone));
    }
    for (const KeyCase &c : kKeys) {
        if (std::string(c.table) != "mt") continue;
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        EXPECT_EQ(kRows - 2, checkIndex(ki));
        EXPECT_EQ(bySlot(rowEntries(ki)), bySlot(entries(ki)));
    }
}

// Removing an entry that is not there means the index and the table
// disagree.
TEST_F(KeyMaint, RemovingAMissingEntryIsCorruption) {
    for (const KeyCase &c : kKeys) {
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        ASSERT_EQ(sOKAY, putRow(c, 1, 5));
        ASSERT_EQ(sOKAY, putRow(c, 2, 6));
        ASSERT_EQ(sOKAY, insertKey(ki, 1));
        KEY_INST_CURR *kic = inst(ki);
        ASSERT_EQ(sOKAY, valueOfRow(ki, 2, kic->tmpsv1));
        EXPECT_EQ(eDBCORRUPTED, keyRemoveEntry(kic, kic->tmpsv1, 2, err()));
        EXPECT_EQ(1u, checkIndex(ki));
        closeKeys();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    }
}

// A change of a key's index voids the positions over it, whatever the
// method: a locate or an insertion may have moved them.
TEST_F(KeyMaint, EveryChangeOfAKeyVoidsThePositionsOverIt) {
    for (const KeyCase &c : kKeys) {
        SCOPED_TRACE(caseName(c));
        SCH_KEY_INFO_C ki = keyOf(c);
        KEY_CURR *kc = handleCurr(ki);
        ASSERT_EQ(sOKAY, putRow(c, 1, 5));
        kc->lstat = KEYFOUND;
        ASSERT_EQ(sOKAY, insertKey(ki, 1));
        EXPECT_EQ(KEYREPOS, kc->lstat) << "after an insertion";
        EXPECT_EQ(0u, kc->key_inst_curr[0].depth) << "a hash key's depth is read again";
        kc->lstat = KEYNOTFOUND;
        KEY_INST_CURR *kic = inst(ki);
        ASSERT_EQ(sOKAY, valueOfRow(ki, 1, kic->tmpsv1));
        ASSERT_EQ(sOKAY, keyRemoveEntry(kic, kic->tmpsv1, 1, err()));
        EXPECT_EQ(KEYREPOS, kc->lstat) << "after a removal";
        EXPECT_EQ(0u, checkIndex(ki));
        closeKeys();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    }
}

// A key whose method keeps no index (the method forged on a B-tree key): the
// row-id method needs no entry, NOVAL, MONO and VIRTUAL are refused, and an
// update of such a key is no update of an index.
TEST_F(KeyMaint, KeysWithoutAnIndexNeedNothingOrAreRefused) {
    SCH_KEY_INFO_C ki = keyOn("v", "mt");
    KEY_INST_CURR *kic = inst(ki);
    ASSERT_EQ(sOKAY, putRow(kKeys[0], 1, 5));
    ASSERT_EQ(sOKAY, valueOfRow(ki, 1, kic->tmpsv1));
    ASSERT_EQ(sOKAY, sv_copy(kic->tmpsv2, kic->tmpsv1));
    const KIV_VALUE six = i32(6);
    ASSERT_EQ(sOKAY, sv_update_col(kic->tmpsv2, col("v", "mt"), &six));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("mt"), 1, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
    ROW_MOD_INFO mod{};
    mod.ti = table("mt");
    mod.slot = 1;
    mod.row = row;
    mod.btKeyInfo = db_->btKeyInfo;
    mod.hErr = err();
    mod.dbi = dbi();
    struct Case {
        KIV_KEY_METHOD method;
        KIV_RETCODE entry;  // keyInsertEntry, keyRemoveEntry, rowApplyDeleteIndex
        KIV_RETCODE update; // compareUpdatedIndex of a changed value
        KIV_RETCODE apply;  // applyUpdateIndex of a changed value
    };
    const Case cases[] = {
        {KIV_KEY_METHOD_ROWID, sOKAY, eSYS_ERROR, eNOTIMPLEMENTED},
        {KIV_KEY_METHOD_NOVAL, eNOTIMPLEMENTED, eSYS_ERROR, eNOTIMPLEMENTED},
        {KIV_KEY_METHOD_MONO, eNOTIMPLEMENTED, eSYS_ERROR, eNOTIMPLEMENTED},
        {KIV_KEY_METHOD_VIRTUAL, eNOTIMPLEMENTED, eSYS_ERROR, eNOTIMPLEMENTED},
    };
    auto *forged = const_cast<SCH_KEY_INFO>(ki);
    const KIV_KEY_METHOD real = forged->method;
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        forged->method = c.method;
        EXPECT_EQ(c.entry, keyInsertEntry(kic, kic->tmpsv1, 1, err()));
        EXPECT_EQ(c.entry, keyRemoveEntry(kic, kic->tmpsv1, 1, err()));
        EXPECT_EQ(c.entry, rowApplyDeleteIndex(ki, &mod));
        if (c.entry != sOKAY) {
            EXPECT_EQ("rowApplyDeleteIndex", errorInfo(err()));
        }
        EXPECT_EQ(c.update, compareUpdatedIndex(ki, c.method, kic, err()));
        EXPECT_EQ("compareUpdatedIndex", errorInfo(err()));
        EXPECT_EQ(c.apply, applyUpdateIndex(ki, 1, nullptr, db_->btKeyInfo, db_));
        EXPECT_EQ("applyUpdateIndex", errorInfo(err()));
    }
    forged->method = real;
    dio_release(h);
    EXPECT_EQ(0u, checkIndex(ki)) << "nothing reached the B-tree";
}

// An AVL key over a referencing column reads the owner table: its changes
// need the owner readable in the transaction.
class KeyMaintRefs : public kivtest::KeyUpkeepTest {};

TEST_F(KeyMaintRefs, AnAvlKeyOverAReferencingColumnNeedsItsOwnerReadable) {
    openMode_ = KIV_OPEN_SHARED;
    ASSERT_NO_FATAL_FAILURE(openKeys(1, "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(10));\n"
                                        "CREATE TABLE m (oid INT32 REFERENCES o, w INT32,\n"
                                        "  KEY USING AVL_TREE (w, oid), KEY USING AVL_TREE (w));\n"));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark));
    SCH_TBL_INFO_C m = table("m");
    SCH_KEY_INFO_C withRef = sch_get_key_by_index(m, 0), plain = sch_get_key_by_index(m, 1);
    ASSERT_EQ(2u, sch_key_num_elems(withRef));
    ASSERT_NE(nullptr, sch_col_ref(col("oid", "m")));
    const KIV_TABLE_ID mt = sch_tbl_constant(m), ot = sch_tbl_constant(table("o"));
    for (const bool ownerRead : {false, true}) {
        SCOPED_TRACE(ownerRead ? "owner read-locked" : "owner not locked");
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, &mt, 1, ownerRead ? &ot : KIV_LOCK_NONE, ownerRead ? 1 : 0, &t));
        const KIV_RETCODE want = ownerRead ? sOKAY : eNOTLOCKED;
        EXPECT_EQ(want, dbCheckReferencedIndex(db_, withRef, err()));
        EXPECT_EQ(sOKAY, dbCheckReferencedIndex(db_, plain, err()));
        // An update that changes the key's value runs the same check.
        KEY_INST_CURR *kic = inst(withRef);
        const KIV_VALUE owner = i32(5), w1 = i32(1), w2 = i32(2);
        for (KIV_SEARCH_VAL sv : {kic->tmpsv1, kic->tmpsv2})
            ASSERT_EQ(sOKAY, sv_update_col(sv, col("oid", "m"), &owner));
        ASSERT_EQ(sOKAY, sv_update_col(kic->tmpsv1, col("w", "m"), &w1));
        ASSERT_EQ(sOKAY, sv_update_col(kic->tmpsv2, col("w", "m"), &w1));
        EXPECT_EQ(sOKAY, compareUpdatedIndex(withRef, KIV_KEY_METHOD_AVL, kic, err())) << "unchanged";
        ASSERT_EQ(sOKAY, sv_update_col(kic->tmpsv2, col("w", "m"), &w2));
        EXPECT_EQ(want, compareUpdatedIndex(withRef, KIV_KEY_METHOD_AVL, kic, err()));
        EXPECT_EQ(KIV_LT, kic->cmp);
        ASSERT_EQ(sOKAY, transEnd(t));
    }
}

} // namespace
