// key_rebuild_test.cpp - rebuilding whole indexes from their tables' rows:
// a rebuilt index of each method holds what the one built row by row held,
// in every member of a union; a duplicate in a unique key stops the rebuild
// at its second row; a table without a write lock is refused before any
// index is emptied; the progress report comes at the asked frequency, once
// per key however often the key is named; and every allocation failing in
// turn gives a code, leaks nothing, and the caller's rollback restores
// every index.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "key_upkeep_fixture.h"

namespace {

using kivtest::i32;

using kivtest::errorInfo;

// What the report callback heard: per key, the slots and next slots.
struct Heard {
    std::string table;
    std::map<std::string, std::vector<uint64_t>> slots;
    uint64_t next = 0;
};
Heard *gHeard = nullptr;

KIV_RETCODE hear(const char *table, const char *key, uint64_t slot, uint64_t next) {
    if (gHeard == nullptr) return sOKAY;
    gHeard->table = table;
    gHeard->slots[key].push_back(slot);
    gHeard->next = next;
    return eSYS_ERROR; // not inspected
}

struct Listen {
    Heard heard;
    Listen() { gHeard = &heard; }
    ~Listen() { gHeard = nullptr; }
};

class KeyRebuild : public kivtest::KeyUpkeepTest {
  protected:
    // The keys of a table, in key order (the AVL, B-tree, hash and R-tree
    // ones of mt).
    std::vector<SCH_KEY_INFO_C> keysOf(const char *tbl = "mt") {
        std::vector<SCH_KEY_INFO_C> out;
        SCH_TBL_INFO_C ti = table(tbl);
        for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(ti, nullptr, KIV_FORWARD); ki != nullptr;
             ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD))
            out.push_back(ki);
        return out;
    }
    static std::vector<KIV_KEY_ID> idsOf(const std::vector<SCH_KEY_INFO_C> &keys) {
        std::vector<KIV_KEY_ID> ids;
        for (SCH_KEY_INFO_C ki : keys) ids.push_back(sch_key_constant(ki));
        return ids;
    }
    KIV_RETCODE rebuild(const std::vector<KIV_KEY_ID> &ids, KIV_BOOL_T checkLocks = KIV_TRUE, uint64_t freq = 0) {
        return dbRebuildKeys(db_, static_cast<uint32_t>(ids.size()), ids.data(), checkLocks, freq,
                             freq != 0 ? hear : nullptr);
    }
    // Every index of the keys in every member: its checker's count and its
    // entries.
    std::string state(const std::vector<SCH_KEY_INFO_C> &keys) {
        std::string s;
        for (KIV_UNO u = 0; u < db_->no_of_unions; ++u) {
            for (SCH_KEY_INFO_C ki : keys) {
                s += std::string(sch_key_name(ki)) + "@" + std::to_string(u) + " " + std::to_string(checkIndex(ki, u)) +
                     ":";
                for (const std::string &e : entries(ki, u)) s += " " + e;
                s += "\n";
            }
        }
        return s;
    }
    // Rows 1..n of mt, indexed row by row, then every seventh deleted the
    // way the row engine deletes.
    void fillMt(KIV_SLOT n) {
        for (KIV_SLOT s = 1; s <= n; ++s) ASSERT_EQ(sOKAY, addMtRow(s, static_cast<int32_t>((s * 37) % 101)));
        for (KIV_SLOT s = 7; s <= n; s += 7) ASSERT_NO_FATAL_FAILURE(deleteRow(s));
    }
};

// Built row by row (with deleted rows between), then emptied and rebuilt:
// every index of every method is what it was.
TEST_F(KeyRebuild, ARebuiltIndexOfEachMethodHoldsWhatTheOneBuiltRowByRowHeld) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    ASSERT_NO_FATAL_FAILURE(fillMt(80));
    const std::vector<SCH_KEY_INFO_C> keys = keysOf();
    ASSERT_EQ(6u, keys.size());
    const std::string before = state(keys);
    ASSERT_NE(std::string::npos, before.find(" 69:")) << "80 rows, 11 deleted:\n" << before;
    KEY_CURR *kc = handleCurr(keys[0]);
    kc->lstat = KEYFOUND;
    ASSERT_EQ(sOKAY, rebuild(idsOf(keys)));
    EXPECT_EQ(before, state(keys));
    EXPECT_EQ(KEYREPOS, kc->lstat) << "the handle's positions over a rebuilt key are void";

    // An index that lost entries behind the table's back is whole again.
    KEY_INST_CURR *kic = inst(keys[1]);
    ASSERT_EQ(sOKAY, valueOfRow(keys[1], 5, kic->tmpsv1));
    ASSERT_EQ(sOKAY, keyRemoveEntry(kic, kic->tmpsv1, 5, err()));
    ASSERT_NE(before, state(keys));
    ASSERT_EQ(sOKAY, rebuild({sch_key_constant(keys[1])}));
    EXPECT_EQ(before, state(keys));
}

// A non-unique B-tree key over enough rows for three levels, and a
// non-unique AVL key over as many, with NULLs and long runs of equal
// values: the rebuilt index is the one built row by row, entry for entry,
// and stays whole as entries come and go after it.
TEST_F(KeyRebuild, AManyLevelNonUniqueKeyWithNullsIsRebuiltAsItWasBuilt) {
    struct Case {
        const char *column;
        KIV_KEY_METHOD method;
    };
    for (const Case &c : {Case{"v", KIV_KEY_METHOD_BTREE}, Case{"n", KIV_KEY_METHOD_AVL}}) {
        SCOPED_TRACE(c.column);
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
        SCH_KEY_INFO_C v = keyOn(c.column, "mt");
        ASSERT_EQ(c.method, sch_key_method(v));
        constexpr KIV_SLOT kRows = 1500;
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            if (s % 5 == 0)
                ASSERT_EQ(sOKAY, putRowAt(0, s, {{"b", i32(static_cast<int32_t>(s))}})); // the key's column NULL
            else
                ASSERT_EQ(sOKAY, putRowAt(0, s, {{c.column, i32(static_cast<int32_t>((s * 37) % 50))}}));
            ASSERT_EQ(sOKAY, insertKey(v, s));
        }
        const std::string before = state({v});
        ASSERT_NE(std::string::npos, before.find(" 1500:")) << before.substr(0, 200);
        ASSERT_NE(std::string::npos, before.find("=null"));
        ASSERT_EQ(sOKAY, rebuild({sch_key_constant(v)}));
        EXPECT_EQ(before, state({v}));

        // Rows removed from the index and new ones added; a second rebuild
        // finds the same index.
        KEY_INST_CURR *kic = inst(v);
        for (KIV_SLOT s = 3; s <= kRows; s += 4) {
            ASSERT_EQ(sOKAY, valueOfRow(v, s, kic->tmpsv1));
            ASSERT_EQ(sOKAY, keyRemoveEntry(kic, kic->tmpsv1, s, err()));
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(table("mt"), s, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
            ASSERT_EQ(sOKAY, dio_delete(h, err()));
        }
        for (KIV_SLOT s = kRows + 1; s <= kRows + 300; ++s) {
            ASSERT_EQ(sOKAY, putRowAt(0, s, {{c.column, i32(static_cast<int32_t>(s % 7))}}));
            ASSERT_EQ(sOKAY, insertKey(v, s));
        }
        const std::string changed = state({v});
        ASSERT_NE(before, changed);
        ASSERT_EQ(sOKAY, rebuild({sch_key_constant(v)}));
        EXPECT_EQ(changed, state({v}));
        closeKeys();
    }
}

// An AVL key over rows far apart in their table (the slots of a table many
// of whose rows were deleted): the rebuilt tree holds the entries it held,
// soundly.
TEST_F(KeyRebuild, AnAvlKeyOverSparseSlotsIsRebuiltAsItWasBuilt) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    SCH_KEY_INFO_C n = keyOn("n", "mt");
    ASSERT_EQ(KIV_KEY_METHOD_AVL, sch_key_method(n));
    for (KIV_SLOT i = 1; i <= 120; ++i) {
        const KIV_SLOT s = i * 997;
        ASSERT_EQ(sOKAY, putRowAt(0, s, {{"n", i32(static_cast<int32_t>((i * 37) % 20))}}));
        ASSERT_EQ(sOKAY, insertKey(n, s));
    }
    const std::string before = state({n});
    ASSERT_NE(std::string::npos, before.find("119640")) << before.substr(0, 300);
    ASSERT_EQ(sOKAY, rebuild({sch_key_constant(n)}));
    EXPECT_EQ(before, state({n}));
    AVL_CHECK_INFO info{};
    ASSERT_EQ(sOKAY, avl_check(n, err(), dbi(), &info));
    EXPECT_EQ(120u, info.rows);
}

// Signed values of every size across zero, NULLs and runs of equal values,
// in ascending and descending B-tree and AVL keys: the rebuilt indexes hold
// the entries in the order the row-by-row build gave them.
TEST_F(KeyRebuild, SignedValuesNullsAndDescendingKeysKeepTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(
        openKeys(1, "CREATE TABLE st (w INT64, x INT64, d INT32, e INT16,\n"
                    "  KEY (w), KEY USING AVL_TREE (x), KEY (d DESC), KEY USING AVL_TREE (e DESC));\n"));
    const auto i64 = [](int64_t v) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = KIV_INT64;
        x.vt.i64v = v;
        return x;
    };
    const int64_t wide[] = {INT64_MIN, -5000000000, -1, 0, 1, 7, 5000000000, INT64_MAX};
    constexpr KIV_SLOT kRows = 400;
    for (KIV_SLOT s = 1; s <= kRows; ++s) {
        const int64_t w = wide[(s * 5) % 8];
        const auto narrow = static_cast<int32_t>(s * 7919 % 201) - 100;
        if (s % 9 == 0)
            ASSERT_EQ(sOKAY, putRowAt(0, s, {{"x", i64(w)}}, "st")); // w, d and e NULL
        else
            ASSERT_EQ(sOKAY, putRowAt(0, s,
                                      {{"w", i64(w)},
                                       {"x", i64(-w / 3)},
                                       {"d", i32(narrow * 1000003)},
                                       {"e", kivtest::i16(static_cast<int16_t>(narrow * 300))}},
                                      "st"));
        ASSERT_EQ(sOKAY, insertKeys(s, "st"));
    }
    const std::vector<SCH_KEY_INFO_C> keys = keysOf("st");
    ASSERT_EQ(4u, keys.size());
    const std::string before = state(keys);
    // The 64-bit values show as their type; their rows' order is what counts.
    for (const char *shown : {"=null", "=-30000", "=30000", "=-100000300", "=100000300"})
        ASSERT_NE(std::string::npos, before.find(shown)) << shown;
    ASSERT_EQ(sOKAY, rebuild(idsOf(keys)));
    EXPECT_EQ(before, state(keys));
}

// Committed rows that the cache no longer holds, beside rows the running
// transaction inserted, deleted or read: the rebuild reads the ones it lacks
// from the file (in batches) and takes the transaction's own changes from
// the cache, so every index is what the row-by-row upkeep made it: the
// B-tree and AVL ones built from sorted entries, and the hash and R-tree
// ones (filled row by row) beside them, the hash index over its committed
// buckets. Rows read for a B-tree build alone stay out of the cache.
TEST_F(KeyRebuild, RowsOutOfTheCacheAreReadAndTheTransactionsOwnChangesWin) {
    enum Keys { kBtree, kBtreeAndAvl, kAll };
    for (const Keys which : {kBtree, kBtreeAndAvl, kAll}) {
        const bool btreeOnly = which == kBtree;
        SCOPED_TRACE(which == kBtree         ? "the B-tree keys"
                     : which == kBtreeAndAvl ? "the B-tree and AVL keys"
                                             : "all six keys");
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
        ASSERT_NO_FATAL_FAILURE(fillMt(100)); // every seventh deleted
        ASSERT_EQ(sOKAY, transEnd(db_->trmark));
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
        SCH_TBL_INFO_C mt = table("mt");
        std::vector<SCH_KEY_INFO_C> keys{keyOn("v", "mt"), keyOn("b", "mt")};
        if (which == kBtreeAndAvl) keys.insert(keys.end(), {keyOn("a", "mt"), keyOn("n", "mt")});
        if (which == kAll) keys = keysOf();
        ASSERT_EQ(6u, keysOf().size());

        // Nothing cached: every row comes from the file.
        const std::string committed = state(keys); // reads rows into the cache
        ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi(), sch_tbl_drawer(mt)));
        ASSERT_EQ(sNOTFOUND, dio_row_cached(mt, 30, dbi()));
        ASSERT_EQ(sOKAY, rebuild(idsOf(keys)));
        if (btreeOnly) {
            EXPECT_EQ(sNOTFOUND, dio_row_cached(mt, 30, dbi()));
            EXPECT_EQ(sNOTFOUND, dio_row_cached(mt, 99, dbi()));
        }
        EXPECT_EQ(committed, state(keys));

        // Cached by the transaction: deletes of committed rows (one of them
        // at the start of a batch of the walk), new rows past the end and in
        // a committed row's deleted slot, and clean rows read back; the
        // rest out of the cache again.
        ASSERT_EQ(sOKAY, transEnd(db_->trmark));
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
        ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi(), sch_tbl_drawer(mt)));
        for (const KIV_SLOT s : {KIV_SLOT{1}, KIV_SLOT{62}, KIV_SLOT{64}, KIV_SLOT{90}})
            ASSERT_NO_FATAL_FAILURE(deleteRow(s));
        for (KIV_SLOT s = 101; s <= 140; ++s) ASSERT_EQ(sOKAY, addMtRow(s, static_cast<int32_t>(s + 1000)));
        ASSERT_EQ(sOKAY, addMtRow(98, 2000));
        KEY_INST_CURR *probe = inst(keyOn("v", "mt"));
        for (KIV_SLOT s = 50; s <= 60; ++s) {
            if (s % 7 != 0) {
                ASSERT_EQ(sOKAY, valueOfRow(keyOn("v", "mt"), s, probe->tmpsv1));
            }
        }
        ASSERT_EQ(sOKAY, dio_row_cached(mt, 50, dbi()));
        ASSERT_EQ(eDELETED, dio_row_cached(mt, 64, dbi()));
        // The AVL upkeep read some of the others on its paths; not all.
        int uncached = 0;
        for (KIV_SLOT s = 2; s < 98; ++s) uncached += dio_row_cached(mt, s, dbi()) == sNOTFOUND ? 1 : 0;
        ASSERT_GT(uncached, 10);
        const std::string before = state(keys);
        ASSERT_NE(std::string::npos, before.find(" 123:")) << "100 + 41 rows, 14 + 4 deleted:\n"
                                                           << before.substr(0, 200);
        ASSERT_EQ(sOKAY, rebuild(idsOf(keys)));
        EXPECT_EQ(before, state(keys));

        // Committed, the indexes read back from the file alone are the same
        // (last: the next round would find these rows in the database).
        if (which == kAll) {
            ASSERT_EQ(sOKAY, transEnd(db_->trmark));
            ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
            ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
            EXPECT_EQ(before, state(keys));
        }
        closeKeys();
    }
}

// Each member's indexes are rebuilt from its own rows. A union handle may
// not change rows, so with the locks checked it is refused.
TEST_F(KeyRebuild, EveryMemberOfAUnionIsRebuiltFromItsOwnRows) {
    ASSERT_NO_FATAL_FAILURE(openKeys(2));
    for (KIV_UNO u = 0; u < 2; ++u) {
        for (KIV_SLOT s = 1; s <= 40; ++s) {
            const int32_t i = static_cast<int32_t>(s * (u + 2));
            const std::array<double, 4> box = kivtest::boxOf(i);
            ASSERT_EQ(sOKAY, makeRow(u, s,
                                     {{"v", i32(i % 5)},
                                      {"u", i32(i)},
                                      {"h", i32(i)},
                                      {"a", i32(i % 7)},
                                      {"box", kivtest::boxValue(box)}},
                                     "kt"));
            ASSERT_EQ(sOKAY, coverSlot(s, "kt", u));
            ASSERT_EQ(sOKAY, indexRow(u, s, "kt"));
        }
    }
    const std::vector<SCH_KEY_INFO_C> keys = keysOf("kt");
    ASSERT_EQ(5u, keys.size());
    const std::string before = state(keys);
    EXPECT_EQ(eINVFORUNION, rebuild(idsOf(keys)));
    EXPECT_EQ(before, state(keys));
    ASSERT_EQ(sOKAY, rebuild(idsOf(keys), KIV_FALSE));
    EXPECT_EQ(before, state(keys));
}

// Rows that hold a value twice: the rebuild of a unique key stops at the
// second of them, after reporting the rows before it.
TEST_F(KeyRebuild, ADuplicateInAUniqueKeyStopsTheRebuildAtItsSecondRow) {
    struct Case {
        const char *column;
        const char *table;
    };
    for (const Case &c : {Case{"b", "mt"}, Case{"h", "mt"}, Case{"a", "mt"}, Case{"r", "mt"}, Case{"p", "pt"}}) {
        SCOPED_TRACE(c.column);
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
        const bool rtree = std::string(c.column) == "r";
        const int32_t values[] = {1, 2, 3, 4, 2, 6, 2};
        for (KIV_SLOT s = 1; s <= 7; ++s) {
            const std::array<double, 4> box = kivtest::boxOf(values[s - 1]);
            ASSERT_EQ(sOKAY,
                      putRowAt(0, s, {{c.column, rtree ? kivtest::boxValue(box) : i32(values[s - 1])}}, c.table));
        }
        SCH_KEY_INFO_C ki = keyOn(c.column, c.table);
        Listen listen;
        EXPECT_EQ(eDUPLICATE, rebuild({sch_key_constant(ki)}, KIV_TRUE, 1));
        EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), listen.heard.slots[sch_key_name(ki)])
            << "the fifth row holds the second 2";
        EXPECT_STREQ(sch_tbl_name(table(c.table)), listen.heard.table.c_str());
        EXPECT_EQ(8u, listen.heard.next);
        EXPECT_EQ(4u, checkIndex(ki)) << "the index as far as the rebuild got";
        closeKeys();
    }
}

// Unique B-tree, AVL and primary keys are built from their sorted entries.
// Over rows whose values are distinct, NULL in every ninth row (the second
// NULL is a duplicate), or held twice (the second rows at 1200, 1300, 1350
// and 1400), the rebuild ends as filling the index by insertions ended:
// the same code and error text,
// the same entries (those of the rows before the first second row), and
// reports for exactly those rows. A built index then refuses a value it
// holds and takes new ones.
TEST_F(KeyRebuild, AUniqueKeyRebuildEndsAsItsInsertionsEnded) {
    struct Case {
        const char *column;
        const char *table;
        KIV_KEY_METHOD method;
    };
    enum Values { kDistinct, kNulls, kTwice };
    constexpr KIV_SLOT kRows = 1500;
    const auto valueOf = [](Values pattern, KIV_SLOT s) {
        const KIV_SLOT twin[][2] = {{1200, 300}, {1400, 10}, {1300, 5}, {1350, 5}};
        for (const auto &t : twin)
            if (pattern == kTwice && s == t[0]) s = t[1];
        return static_cast<int32_t>(s * 37 % 1511); // distinct below 1511
    };
    for (const Case &c : {Case{"b", "mt", KIV_KEY_METHOD_BTREE}, Case{"a", "mt", KIV_KEY_METHOD_AVL},
                          Case{"p", "pt", KIV_KEY_METHOD_BTREE}}) {
        for (const Values pattern : {kDistinct, kNulls, kTwice}) {
            SCOPED_TRACE(std::string(c.column) + " pattern " + std::to_string(pattern));
            ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
            SCH_KEY_INFO_C ki = keyOn(c.column, c.table);
            ASSERT_EQ(c.method, sch_key_method(ki));
            for (KIV_SLOT s = 1; s <= kRows; ++s) {
                if (pattern == kNulls && s % 9 == 0)
                    ASSERT_EQ(sOKAY, putRowAt(0, s, {}, c.table));
                else
                    ASSERT_EQ(sOKAY, putRowAt(0, s, {{c.column, i32(valueOf(pattern, s))}}, c.table));
            }
            // The index filled by insertions, as far as they get.
            KIV_SLOT stop = 0;
            std::string insertError;
            for (KIV_SLOT s = 1; s <= kRows && stop == 0; ++s) {
                const KIV_RETCODE rc = insertKey(ki, s);
                if (rc == sOKAY) continue;
                ASSERT_EQ(eDUPLICATE, rc) << s;
                stop = s;
                insertError = errorInfo(err());
            }
            const KIV_SLOT expectStop[] = {0, 18, 1200}; // a second NULL is a duplicate too
            ASSERT_EQ(expectStop[pattern], stop);
            const std::string inserted = state({ki});

            Listen listen;
            const KIV_RETCODE rc = rebuild({sch_key_constant(ki)}, KIV_TRUE, 1);
            EXPECT_EQ(stop != 0 ? eDUPLICATE : sOKAY, rc);
            if (stop != 0) {
                EXPECT_EQ(insertError, errorInfo(err()));
            }
            EXPECT_EQ(inserted, state({ki}));
            std::vector<uint64_t> reported;
            for (KIV_SLOT s = 1; s <= (stop != 0 ? stop - 1 : kRows); ++s) reported.push_back(s);
            EXPECT_EQ(reported, listen.heard.slots[sch_key_name(ki)]);

            if (stop == 0) {
                KEY_INST_CURR *kic = inst(ki);
                for (KIV_SLOT s = 3; s <= kRows; s += 4) {
                    ASSERT_EQ(sOKAY, valueOfRow(ki, s, kic->tmpsv1));
                    ASSERT_EQ(sOKAY, keyRemoveEntry(kic, kic->tmpsv1, s, err()));
                }
                ASSERT_EQ(sOKAY, putRowAt(0, kRows + 1, {{c.column, i32(valueOf(pattern, 2))}}, c.table));
                EXPECT_EQ(eDUPLICATE, insertKey(ki, kRows + 1)) << "row 2's value is there";
                ASSERT_EQ(sOKAY, putRowAt(0, kRows + 1, {{c.column, i32(valueOf(pattern, 3))}}, c.table));
                EXPECT_EQ(sOKAY, insertKey(ki, kRows + 1)) << "row 3's value went with its entry";
                EXPECT_EQ(kRows - kRows / 4 + 1, checkIndex(ki)) << "a quarter removed, one added";
            }
            closeKeys();
        }
    }
}

// The report comes after each row whose slot is a multiple of the
// frequency, for each key once even when the key is named twice (once by
// its column).
TEST_F(KeyRebuild, TheReportComesAtTheAskedFrequencyForEachKeyOnce) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    ASSERT_NO_FATAL_FAILURE(fillMt(23)); // rows 7, 14 and 21 deleted
    SCH_KEY_INFO_C b = keyOn("b", "mt"), r = keyOn("r", "mt");
    const std::string before = state({b, r});
    {
        Listen listen;
        // b named by its id and by its column's.
        const KIV_KEY_ID bByColumn = static_cast<KIV_KEY_ID>(sch_col_constant(col("b", "mt")));
        ASSERT_EQ(sOKAY, rebuild({sch_key_constant(b), sch_key_constant(r), bByColumn}, KIV_TRUE, 5));
        const std::vector<uint64_t> due{5, 10, 15, 20};
        EXPECT_EQ(due, listen.heard.slots[sch_key_name(b)]);
        EXPECT_EQ(due, listen.heard.slots[sch_key_name(r)]);
        EXPECT_EQ(2u, listen.heard.slots.size());
        EXPECT_EQ(24u, listen.heard.next);
    }
    {
        Listen listen;
        ASSERT_EQ(sOKAY, rebuild({sch_key_constant(b)}, KIV_TRUE, 7));
        EXPECT_EQ(0u, listen.heard.slots.size()) << "the rows at multiples of 7 are gone";
    }
    {
        Listen listen;
        ASSERT_EQ(sOKAY, dbRebuildKeys(db_, 1, std::vector<KIV_KEY_ID>{sch_key_constant(b)}.data(), KIV_TRUE, 0, hear));
        EXPECT_EQ(0u, listen.heard.slots.size()) << "frequency 0: no reports";
    }
    EXPECT_EQ(before, state({b, r}));
}

// The key ids are checked, and a row-id key needs no index, before
// anything is emptied.
TEST_F(KeyRebuild, KeyIdsAreCheckedFirstAndARowIdKeyNeedsNothing) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, "CREATE TABLE rt (id ROWID PRIMARY KEY, x INT32, KEY (x));\n"
                                        "CREATE TABLE mt (b INT32, UNIQUE (b));\n"));
    SCH_KEY_INFO_C id = nullptr, x = nullptr, b = keyOn("b", "mt");
    for (SCH_KEY_INFO_C ki : keysOf("rt")) (sch_key_method(ki) == KIV_KEY_METHOD_ROWID ? id : x) = ki;
    ASSERT_NE(nullptr, id);
    ASSERT_NE(nullptr, x);
    for (KIV_SLOT s = 1; s <= 10; ++s) {
        ASSERT_EQ(sOKAY, putRowAt(0, s, {{"x", i32(static_cast<int32_t>(s % 4))}}, "rt"));
        ASSERT_EQ(sOKAY, insertKey(x, s));
        ASSERT_EQ(sOKAY, putRowAt(0, s, {{"b", i32(static_cast<int32_t>(s))}}, "mt"));
        ASSERT_EQ(sOKAY, insertKey(b, s));
    }
    const std::string before = state({x, b});
    EXPECT_EQ(eINVKEYID, rebuild({sch_key_constant(b), static_cast<KIV_KEY_ID>(sch_tbl_constant(table("mt")))}))
        << "a table's id names no key";
    EXPECT_EQ(before, state({x, b}));
    ASSERT_EQ(sOKAY, rebuild({sch_key_constant(id), sch_key_constant(x), sch_key_constant(b)}));
    EXPECT_EQ(before, state({x, b}));
}

// Keys that cannot be emptied (the method forged on a B-tree key) are
// refused before any index of the rebuild is touched.
TEST_F(KeyRebuild, AKeyThatCannotBeEmptiedIsRefusedBeforeAnythingChanges) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    ASSERT_NO_FATAL_FAILURE(fillMt(20));
    const std::vector<SCH_KEY_INFO_C> keys = keysOf();
    const std::string before = state(keys);
    auto *forged = const_cast<SCH_KEY_INFO>(keys.back());
    const KIV_KEY_METHOD real = forged->method;
    for (const KIV_KEY_METHOD method : {KIV_KEY_METHOD_NOVAL, KIV_KEY_METHOD_MONO}) {
        SCOPED_TRACE(static_cast<int>(method));
        forged->method = method;
        EXPECT_EQ(eNOTIMPLEMENTED, rebuild(idsOf(keys)));
        EXPECT_EQ("removing existing keys", errorInfo(err()));
        forged->method = real;
        EXPECT_EQ(before, state(keys));
    }
}

// A handle that shares the database: without the table's write lock the
// rebuild is refused before any index is emptied.
TEST_F(KeyRebuild, WithoutTheWriteLockNothingIsEmptied) {
    openMode_ = KIV_OPEN_SHARED;
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
    ASSERT_NO_FATAL_FAILURE(fillMt(30));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark));
    const std::vector<SCH_KEY_INFO_C> keys = keysOf();
    KIV_TRANS t = nullptr;

    ASSERT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    const std::string before = state(keys);
    ASSERT_NE(std::string::npos, before.find(" 26:")) << before;
    EXPECT_EQ(eNOSTARTUPDATE, rebuild(idsOf(keys)));
    EXPECT_EQ(before, state(keys)) << "a read transaction";
    ASSERT_EQ(sOKAY, transEnd(t));

    // An update that writes the other table only.
    const KIV_TABLE_ID pt = sch_tbl_constant(table("pt")), mt = sch_tbl_constant(table("mt"));
    ASSERT_EQ(sOKAY, dbStartUpdate(db_, &pt, 1, &mt, 1, &t));
    EXPECT_EQ(eNOTLOCKED, rebuild(idsOf(keys)));
    EXPECT_EQ("checkWritePermission", errorInfo(err()));
    EXPECT_EQ(before, state(keys)) << "an update without mt's write lock";
    ASSERT_EQ(sOKAY, rebuild({sch_key_constant(keyOn("p", "pt"))})) << "pt is writable";
    ASSERT_EQ(sOKAY, transEnd(t));
}

// Every allocation of a rebuild failing in turn, inside a nested mark that
// the caller rolls back: once over rows and entries the enclosing
// transaction made (the key drawers are then emptied entry by entry, so
// that the rollback can restore them), once over committed ones (the
// drawers are set up afresh). The rebuild takes all six keys (the unique
// B-tree and AVL keys then fill row by row beside the unique hash and
// R-tree keys), or the unique B-tree and AVL keys alone (built from their
// sorted entries).
TEST_F(KeyRebuild, EveryAllocationFailingLeavesACodeNoLeakAndARollbackRestoresEveryIndex) {
    for (const bool committed : {false, true}) {
        for (const bool sortedOnly : {false, true}) {
            SCOPED_TRACE(committed ? "committed rows" : "rows of the enclosing transaction");
            SCOPED_TRACE(sortedOnly ? "the unique B-tree and AVL keys" : "all six keys");
            ASSERT_NO_FATAL_FAILURE(openKeys(1, kivtest::kUpkeepDdl));
            ASSERT_NO_FATAL_FAILURE(fillMt(40));
            const std::vector<SCH_KEY_INFO_C> keys =
                sortedOnly ? std::vector<SCH_KEY_INFO_C>{keyOn("b", "mt"), keyOn("a", "mt")} : keysOf();
            const std::vector<KIV_KEY_ID> ids = idsOf(keys);
            // Row 5's entry of b goes behind the table's back: a rebuild brings
            // it back, so the rolled-back indexes differ from the rebuilt ones.
            SCH_KEY_INFO_C b = keyOn("b", "mt");
            KEY_INST_CURR *kic = inst(b);
            ASSERT_EQ(sOKAY, valueOfRow(b, 5, kic->tmpsv1));
            ASSERT_EQ(sOKAY, keyRemoveEntry(kic, kic->tmpsv1, 5, err()));
            if (committed) {
                ASSERT_EQ(sOKAY, transEnd(db_->trmark));
                ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
            }
            kivtest::MarkFaultLoop<std::string> loop;
            loop.name = std::string("rebuild of ") + (sortedOnly ? "two unique keys" : "six keys") + " over " +
                        (committed ? "committed rows" : "the enclosing rows");
            loop.db = db_;
            loop.dbi = dbi();
            loop.op = [&] { return rebuild(ids); };
            loop.state = [&] { return state(keys); };
            loop.memory = [&] { return kivtest::markFaultMemory(db_, dbi()); };
            loop.maxAllocations = 20000;
            loop.retry = false;
            ASSERT_NO_FATAL_FAILURE(kivtest::runMarkFaultLoop(loop));
            closeKeys();
        }
    }
}

} // namespace
