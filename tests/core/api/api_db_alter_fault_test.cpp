// api_db_alter_fault_test.cpp - live DDL that runs out of memory. Every
// allocation of a kiv_dbAlterCatalog call fails in turn (a new table with a
// key, a column added, a table dropped, keys built over existing rows), and
// then every allocation of the commit that ends the DDL: each failure
// answers eNOMEMORY, and the rollback (or the failed commit itself) leaves
// the stored catalog, the schema model and every row and key entry as they
// were, in memory and after a reopen, and no memory behind.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/cursor/cursor_calls.h"
#include "core/db/db_catalog.h"
#include "db_api_fixture.h"
#include "ddl/entry/ddl_entry.h"
#include "kivcursor.h"
#include "kivtrans.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"

namespace {

// The statements each loop runs: a new table with a key, a column added to
// a table with rows, a dropped table, a B-tree key and an AVL key (whose
// links live in the rows, so the cached rows are re-laid) over those rows.
const char *const kStatements = "CREATE TABLE gadget (g INT32 PRIMARY KEY, label VARCHAR(8));\n"
                                "ALTER TABLE item ADD COLUMN extra INT32;\n"
                                "DROP TABLE part;\n"
                                "CREATE INDEX byname ON item (name);\n"
                                "CREATE INDEX byqty USING AVL_TREE ON item (qty);\n";

// What a reader of the database sees.
struct State {
    std::string stored; // the catalog row
    std::string model;  // the handle's schema model, as catalog text
    std::vector<std::string> rows;
    bool operator==(const State &) const = default;
};

std::ostream &operator<<(std::ostream &os, const State &s) {
    os << "stored " << s.stored.size() << " bytes, model " << s.model.size() << " bytes, rows:";
    for (const std::string &r : s.rows) os << "\n  " << r;
    return os;
}

struct Disarm {
    ~Disarm() { kiv::fault::reset(); }
};

class DbAlterFault : public apitest::DbApiTest {
  protected:
    // Rows in every table: items, tags and parts that reference items.
    void fill(KIV_DB db) {
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "one"}, {2, "two"}, {3, "three"}, {4, nullptr}}));
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t i = 1; i <= 3; ++i) {
            const KIV_COLUMN_VALUE t[] = {{colId(db, "tag", "t"), apitest::int32Value(10 * i)}};
            EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "tag"), t, 1, nullptr));
            const KIV_COLUMN_VALUE p[] = {{colId(db, "part", "p"), apitest::int32Value(100 + i)},
                                          {colId(db, "part", "item_id"), apitest::int32Value(i)}};
            EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "part"), p, 2, nullptr));
        }
        end(db);
    }

    static std::string model(KIV_DB db) {
        MEM_CAT_CTX m{nullptr, 0, 0, db->head.mtag, db->head.hErr};
        EXPECT_EQ(sOKAY, catGenerate(db->sch, memPrintFcn, &m));
        std::string s = m.buffer != nullptr ? m.buffer : "";
        if (m.buffer != nullptr) PSP_FREE_MEM(m.buffer, db->head.mtag);
        return s;
    }
    static std::string stored(KIV_DB db) {
        char *text = nullptr;
        EXPECT_EQ(sOKAY, dbiReadCatalog(&db->db_inst[0], &text, db->head.mtag));
        std::string s = text != nullptr ? text : "";
        if (text != nullptr) PSP_FREE_MEM(text, db->head.mtag);
        return s;
    }
    // Every row of every user table in table order, then in the order of
    // each of its keys: all columns of each.
    static std::vector<std::string> allRows(KIV_DB db) {
        std::vector<std::string> out;
        for (KIV_TBL_INDEX t = 1; t < sch_num_tables(db->sch); ++t) {
            SCH_TBL_INFO_C ti = sch_table(db->sch, t);
            if (ti == nullptr) continue;
            const std::string name = sch_tbl_name(ti);
            auto walk = [&](KIV_CURSOR c, const std::string &order) {
                for (KIV_RETCODE rc = cursorMoveToFirst(c); rc == sOKAY; rc = cursorMoveToNext(c)) {
                    std::string row = name + " by " + order + ":";
                    for (KIV_COL_INDEX i = 0; i < sch_tbl_num_cols(ti); ++i) {
                        SCH_COL_INFO_C ci = sch_get_col_by_index(ti, i);
                        KIV_VALUE v{};
                        const KIV_RETCODE read = cursorReadColumnIntoValue(c, sch_col_constant(ci), SIZE_MAX, &v);
                        row += " " + (read == sOKAY ? apitest::shown(v) : "-" + std::to_string(read));
                    }
                    out.push_back(row);
                }
                EXPECT_EQ(sOKAY, cursorFree(c));
            };
            KIV_CURSOR c = nullptr;
            EXPECT_EQ(sOKAY, dbGetRows(db, sch_tbl_constant(ti), &c)) << name;
            if (c != nullptr) walk(c, "rows");
            for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
                SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
                if (ki == nullptr) continue;
                c = nullptr;
                EXPECT_EQ(sOKAY, dbGetRowsByKey(db, sch_key_constant(ki), &c)) << name << " key " << k;
                if (c != nullptr) walk(c, "key " + std::to_string(k));
            }
        }
        return out;
    }
    // Read outside a transaction.
    static State state(KIV_DB db) { return State{stored(db), model(db), allRows(db)}; }

    // Memory a rolled-back call must give back: the handle's tag, the live
    // tags and the item cache's tag.
    static std::vector<int64_t> memory(KIV_DB db) {
        kivtest::settleErrorRecord(db->head.hErr);
        return {kivtest::tagUsed(db->head.mtag), psp_liveTagCount(), kivtest::tagUsed(db->db_inst[0].cache->tag)};
    }

    static KIV_RETCODE startUpdatePublic(KIV_DB db) {
        KIV_TRANS t = nullptr;
        return kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t);
    }

    // Fails each allocation of the statements in turn (see the file's
    // opening comment), then commits them and opens the database again;
    // the state committed at last goes to *committed.
    void statementFaultLoop(const char *name, const char *statements, bool fillsDefaults, State *committed) {
        Disarm disarm;
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        ASSERT_NO_FATAL_FAILURE(fill(db));
        db->ddlFillsDefaults = fillsDefaults ? KIV_TRUE : KIV_FALSE;
        const State before = state(db);

        // Reference: the statements without faults, rolled back.
        ASSERT_EQ(sOKAY, startUpdatePublic(db));
        const std::vector<int64_t> m0 = memory(db);
        kiv::fault::failAllocAt(0);
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, statements)) << recorded(db);
        const uint64_t allocations = kiv::fault::allocsSeen();
        kiv::fault::reset();
        const std::string altered = model(db);
        ASSERT_NE(before.model, altered);
        ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
        ASSERT_EQ(before, state(db)) << "a rolled-back run";
        const std::vector<int64_t> m1 = memory(db);
        std::vector<int64_t> refDelta;
        for (size_t i = 0; i < m0.size(); ++i) refDelta.push_back(std::max<int64_t>(m1[i] - m0[i], 0));

        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 20000u);
            ASSERT_EQ(sOKAY, startUpdatePublic(db));
            const std::vector<int64_t> start = memory(db);
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_dbAlterCatalog(db, statements);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!hit || rc == sOKAY) {
                // Through (absorbed or unfaulted): the same schema as the
                // reference run.
                ASSERT_EQ(sOKAY, rc) << recorded(db);
                EXPECT_EQ(altered, model(db));
                ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
                ASSERT_EQ(before, state(db));
                if (!hit) break;
                continue;
            }
            ++failures;
            ASSERT_EQ(eNOMEMORY, rc) << recorded(db);
            ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
            EXPECT_EQ(nullptr, db->head.ddl) << "the rollback leaves no DDL state";
            EXPECT_EQ(nullptr, db->cattag);
            EXPECT_EQ(nullptr, db->head.ddlptag);
            ASSERT_EQ(before, state(db)) << "the rollback restores catalog, model and rows";
            const std::vector<int64_t> now = memory(db);
            for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - start[i], refDelta[i]) << "memory kept, " << i;
        }
        std::cout << "[  fault   ] kiv_dbAlterCatalog: " << allocations << " allocations, " << failures
                  << " failures\n";
        EXPECT_GT(failures, 0u);

        // Committed at last, the change is stored whole.
        ASSERT_EQ(sOKAY, startUpdatePublic(db));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, statements)) << recorded(db);
        ASSERT_EQ(sOKAY, kiv_dbEnd(db)) << recorded(db);
        const State after = state(db);
        EXPECT_EQ(altered, after.model);
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, nullptr));
        ASSERT_EQ(sOKAY, kiv_dbOpen(db, name, KIV_OPEN_EXCLUSIVE));
        EXPECT_EQ(after, state(db));
        *committed = after;
    }
};

TEST_F(DbAlterFault, EveryAllocationOfTheStatementsFailingRollsBackToTheStoredCatalog) {
    State after;
    ASSERT_NO_FATAL_FAILURE(statementFaultLoop("alterfault", kStatements, false, &after));
    EXPECT_EQ(std::string::npos, after.model.find("part"));
}

// Columns with a default added to a table with rows, when the handle writes
// the default into them (as for the SQL engine): a failure takes back the
// values written so far with the columns.
TEST_F(DbAlterFault, EveryAllocationOfFillingDefaultsFailingRollsBack) {
    const char *const filled = "ALTER TABLE item ADD COLUMN extra INT32 DEFAULT 5;\n"
                               "ALTER TABLE item ADD COLUMN note VARCHAR(8) DEFAULT 'n';\n"
                               "CREATE INDEX byextra ON item (extra);\n";
    State after;
    ASSERT_NO_FATAL_FAILURE(statementFaultLoop("fillfault", filled, true, &after));
    int items = 0;
    for (const std::string &r : after.rows) {
        if (r.rfind("item by", 0) != 0 && r.rfind("ITEM by", 0) != 0) continue;
        ++items;
        EXPECT_EQ(" 5 'n'", r.substr(r.size() - 6)) << r;
    }
    EXPECT_EQ(12, items) << "four rows, by the table, its key and the new key\n" << after;
}

// The commit that ends the DDL fails at each allocation in turn: it answers
// eNOMEMORY and the database is as before the transaction, in the handle
// (once the caller has rolled back what a failure after the DDL's end left
// open) and on disk. A commit that gets through (a failure it absorbed, or none)
// starts the loop on a fresh database.
TEST_F(DbAlterFault, EveryAllocationOfTheCommitFailingLeavesTheDatabaseAsBefore) {
    Disarm disarm;
    int made = 0;
    KIV_DB db = nullptr;
    std::string name;
    auto fresh = [&] {
        if (db != nullptr) {
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
        }
        name = "commitfault" + std::to_string(++made);
        db = opened(name);
        ASSERT_NE(nullptr, db);
        ASSERT_NO_FATAL_FAILURE(fill(db));
    };
    ASSERT_NO_FATAL_FAILURE(fresh());
    const State before = state(db);

    // Reference: the commit without faults.
    ASSERT_EQ(sOKAY, startUpdatePublic(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, kStatements)) << recorded(db);
    const int64_t tags = psp_liveTagCount();
    kiv::fault::failAllocAt(0);
    ASSERT_EQ(sOKAY, kiv_dbEnd(db)) << recorded(db);
    const uint64_t allocations = kiv::fault::allocsSeen();
    kiv::fault::reset();
    const State committed = state(db);
    ASSERT_NE(before.stored, committed.stored);
    // The DDL state's tags went with the commit.
    const int64_t tagsAfterCommit = psp_liveTagCount();
    EXPECT_LT(tagsAfterCommit, tags);
    ASSERT_NO_FATAL_FAILURE(fresh());

    uint64_t failures = 0, absorbed = 0, kept = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 20000u);
        ASSERT_EQ(sOKAY, startUpdatePublic(db));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, kStatements)) << recorded(db);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_dbEnd(db);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit || rc == sOKAY) {
            ASSERT_EQ(sOKAY, rc) << recorded(db);
            ASSERT_EQ(committed, state(db));
            if (!hit) break;
            ++absorbed;
            ASSERT_NO_FATAL_FAILURE(fresh());
            continue;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc) << recorded(db);
        // A commit that failed while the DDL ended aborted the transaction;
        // one that failed later keeps its marks for the caller to roll back.
        EXPECT_EQ(nullptr, db->head.ddl);
        EXPECT_EQ(nullptr, db->cattag);
        if (is_trans_active(db)) {
            ++kept;
            ASSERT_EQ(sOKAY, kiv_dbEndRollback(db)) << recorded(db);
        }
        ASSERT_EQ(before, state(db)) << "the handle after the failed commit";
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        ASSERT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE));
        const State reopened = state(db);
        EXPECT_EQ(before.stored, reopened.stored) << "the database after the failed commit";
        EXPECT_EQ(before.rows, reopened.rows) << "the database after the failed commit";
        if (reopened != before) {
            ASSERT_NO_FATAL_FAILURE(fresh());
        }
    }
    std::cout << "[  fault   ] commit of live DDL: " << allocations << " allocations, " << failures << " failures, "
              << absorbed << " absorbed, " << kept << " with the transaction kept\n";
    EXPECT_GT(failures, 0u);
}

} // namespace
