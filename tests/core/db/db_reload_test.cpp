// db_reload_test.cpp - the schema reload: another handle rewrites the
// catalog (a column added, a table and a key dropped), and this handle's
// next transaction start reloads its model and answers sSCHEMACHANGE. Its
// cursors on what was dropped report dropped; every other cursor, key
// currency and blob position works on in the new model. An allocation
// failure anywhere in the reload leaves a handle that works or says why.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog_row_fixture.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/set_cursor.h"
#include "ddl_catalog.h"
#include "core/key/key.h"
#include "kivrowid.h"
#include "psp/memory/allocator.h"
#include "core/row/row_engine.h"
#include "psp/system/fault_inject.h"
#include "core/values/values.h"

namespace kivtest {
namespace {

const char *const kV1Ddl = "CREATE TABLE keep (id INT32 PRIMARY KEY, v INT32, doc BLOB);\n"
                           "CREATE TABLE a (x INT32 PRIMARY KEY, y INT32);\n"
                           "CREATE INDEX ia ON a (y);\n"
                           "CREATE TABLE gone (g INT32 PRIMARY KEY);\n"
                           "CREATE TABLE m (mid INT32 PRIMARY KEY, kid INT32 REFERENCES keep);\n";
// The same database after live DDL: a column added, a key and a table
// dropped; everything else keeps its ids and drawers.
const char *const kV2Alter = "ALTER TABLE a ADD COLUMN z INT32;\n"
                             "DROP INDEX a.ia;\n"
                             "DROP TABLE gone;\n";

class Reload : public CatalogRowTest {
  protected:
    void SetUp() override {
        CatalogRowTest::SetUp();
        v1_ = catalogFromDdl(kV1Ddl);
        v2_ = catalogFromDdl((std::string(kV1Ddl) + kV2Alter).c_str());
        ASSERT_FALSE(v1_.empty());
        ASSERT_FALSE(v2_.empty());
    }

    SCH_TBL_INFO_C table(KIV_DB db, const char *name) { return sch_find_table_by_name(db->sch, name, nullptr); }
    SCH_COL_INFO_C col(KIV_DB db, const char *tbl, const char *name) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        return ti != nullptr ? sch_find_col_by_name(ti, name) : nullptr;
    }
    SCH_KEY_INFO_C firstKey(KIV_DB db, const char *tbl) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        return ti != nullptr ? sch_get_key_by_index(ti, 0) : nullptr;
    }

    // Inserts a row of tbl with the integer columns given (the others NULL)
    // and doc's bytes in the column doc when given.
    KIV_RETCODE insert(KIV_DB db, const char *tbl, std::vector<std::pair<const char *, int32_t>> cols,
                       const std::string *doc = nullptr) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        if (ti == nullptr) return eINVTABID;
        KIV_ROW_VALUE rv = nullptr;
        KIV_TRY(rv_create(&rv, ti, db->head.mtag));
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c) {
            rv->values[c].value = KIV_VALUE{};
            rv->values[c].value.status = vsNULL;
            rv->values[c].value.type = sch_col_data_type(rv->values[c].ci);
        }
        for (const auto &[name, v] : cols) {
            KIV_COL_VALUE *cv = rv_find_col(rv, col(db, tbl, name));
            if (cv == nullptr) return eINVCOLID;
            cv->value.status = vsOKAY;
            cv->value.vt.i32v = v;
        }
        if (doc != nullptr) {
            KIV_COL_VALUE *cv = rv_find_col(rv, col(db, tbl, "doc"));
            cv->value.status = vsOKAY;
            cv->value.vt.pv = doc->data();
            cv->value.len = doc->size();
        }
        KIV_SLOT slot = 0;
        const KIV_RETCODE rc = create_row(ti, rv, 0, &slot, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                                          db->head.hErr, &db->db_inst[0]);
        if (doc != nullptr) rv_find_col(rv, col(db, tbl, "doc"))->value = KIV_VALUE{};
        rv_destroy(rv);
        return rc;
    }

    // The database "rl" written at catalog v1 by a shared handle, with rows
    // in every table; the handle stays open (returned).
    KIV_DB seeded() {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openWith("rl", {.text = v1_.c_str(), .mode = KIV_OPEN_SHARED, .lockTimeout = 2}, &db));
        if (db == nullptr || db->sch == nullptr) return nullptr;
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        for (int32_t i = 1; i <= 3; ++i) {
            const std::string doc = "document " + std::to_string(i);
            EXPECT_EQ(sOKAY, insert(db, "keep", {{"id", i}, {"v", 10 * i}}, &doc));
            EXPECT_EQ(sOKAY, insert(db, "a", {{"x", i}, {"y", 4 - i}}));
            EXPECT_EQ(sOKAY, insert(db, "gone", {{"g", i}}));
            EXPECT_EQ(sOKAY, insert(db, "m", {{"mid", i}, {"kid", 1}}));
        }
        EXPECT_EQ(sOKAY, transEnd(t));
        return db;
    }

    // Another handle on "rl", which only rewrites the catalog.
    KIV_DB writer() {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openWith("rl", {.mode = KIV_OPEN_SHARED, .lockTimeout = 2}, &db));
        return db;
    }

    // A read of every table (the first start after the catalog changed
    // reloads and answers sSCHEMACHANGE; its mark is gone then).
    static KIV_RETCODE startRead(KIV_DB db, KIV_TRANS *t) {
        *t = nullptr;
        return dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, t);
    }

    // Column `name` of the cursor's row as an integer ("null", or the code).
    std::string intAt(KIV_CURSOR c, const char *name) {
        KIV_DB db = c->db;
        uint8_t uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(c->curr_row, &uno);
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_RETCODE rc = dio_get_row(c->ti, slot, PGHOLD_R, &row, &h, nullptr, db->head.hErr, &db->db_inst[uno]);
        KIV_VALUE v{};
        if (rc == sOKAY) rc = row_get_column(row, sch_find_col_by_name(c->ti, name), &v);
        dio_release(h);
        if (rc != sOKAY) return "code " + std::to_string(rc);
        return v.status == vsNULL ? "null" : std::to_string(v.vt.i32v);
    }

    // The cursor's blob of doc, read through its own blob position.
    std::string docAt(KIV_CURSOR c) {
        KIV_DB db = c->db;
        uint8_t uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(c->curr_row, &uno);
        BLOB_INFO *bi = nullptr;
        SCH_COL_INFO_C ci = sch_find_col_by_name(c->ti, "doc");
        KIV_RETCODE rc = blobGetInfo(db->btBlobInfo, c, ci, &db->db_inst[uno], db->head.mtag, &bi);
        if (rc == sOKAY) rc = validateBlobInfo(bi, slot, db->head.hErr, &db->db_inst[uno]);
        if (rc == sOKAY) rc = blobseek(0, B_START, bi, db->head.hErr);
        char buf[64] = {};
        size_t bytes = 0, units = 0;
        if (rc == sOKAY) rc = blobread(buf, sizeof buf - 1, &bytes, &units, bi, db->head.hErr);
        if (rc != sOKAY) return "code " + std::to_string(rc);
        EXPECT_EQ(ci, bi->ci) << "the position names the new model's column";
        return std::string(buf, bytes);
    }

    std::string v1_, v2_;
};

// The handle's cursors over each kind of thing the new catalog keeps,
// changes or drops.
struct Cursors {
    KIV_CURSOR scan = nullptr;   // table scan of keep, on id 2
    KIV_CURSOR key = nullptr;    // key walk of keep's primary key, on id 1
    KIV_CURSOR grown = nullptr;  // table scan of a, which gains a column
    KIV_CURSOR byIa = nullptr;   // key walk of a.ia, which is dropped
    KIV_CURSOR onGone = nullptr; // table scan of gone, which is dropped
    KIV_CURSOR set = nullptr;    // members of keep's row 1 in m
};

TEST_F(Reload, AnotherHandlesCatalogChangeIsReloadedAtTheNextStart) {
    KIV_DB db = seeded();
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID keepId = sch_tbl_constant(table(db, "keep"));
    const KIV_TABLE_ID aId = sch_tbl_constant(table(db, "a"));
    const KIV_KEY_ID keepPk = sch_key_constant(firstKey(db, "keep"));
    SCH_KEY_INFO_C ia = sch_find_key_by_name(db->sch, "ia");
    ASSERT_NE(nullptr, ia);
    const KIV_COLUMN_ID docId = sch_col_constant(col(db, "keep", "doc"));

    Cursors c;
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, startRead(db, &t));
    ASSERT_EQ(sOKAY, dbGetRows(db, keepId, &c.scan));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.scan));
    ASSERT_EQ(sOKAY, cursorMoveToNext(c.scan));
    ASSERT_EQ(sOKAY, dbGetRowsByKeyInSearchKeyRange(db, keepPk, nullptr, nullptr, &c.key));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.key));
    ASSERT_EQ(sOKAY, dbGetRows(db, aId, &c.grown));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.grown));
    ASSERT_EQ(sOKAY, dbGetRowsByKeyInSearchKeyRange(db, sch_key_constant(ia), nullptr, nullptr, &c.byIa));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.byIa));
    ASSERT_EQ(sOKAY, dbGetRows(db, sch_tbl_constant(table(db, "gone")), &c.onGone));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.onGone));
    ASSERT_EQ(sOKAY, dbAllocCursor(db, &c.set));
    ASSERT_EQ(sOKAY, initializeSetCursor(db, sch_iterate_refs(table(db, "m"), nullptr, KIV_FORWARD), c.key->curr_row, 0,
                                         c.set));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c.set));
    EXPECT_EQ("document 2", docAt(c.scan)) << "a blob position of the scan";
    KEY_CURR *kc = nullptr;
    ASSERT_EQ(sOKAY, getKeyCurr(db->btKeyInfo, firstKey(db, "keep"), db, db->head.mtag, &kc));
    ASSERT_EQ(sOKAY, transEnd(t));

    KIV_DB other = writer();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(sOKAY, dbiUpdateCatalog(&other->db_inst[0], v2_.c_str()));
    ASSERT_EQ(2u, other->db_inst[0].schemaVersion);

    EXPECT_EQ(sSCHEMACHANGE, startRead(db, &t));
    EXPECT_EQ(nullptr, t);
    EXPECT_EQ(2u, db->db_inst[0].schemaVersion);
    EXPECT_EQ(v2_, stored(db));
    ASSERT_NE(nullptr, table(db, "a"));
    EXPECT_NE(nullptr, col(db, "a", "z"));
    EXPECT_EQ(nullptr, table(db, "gone"));
    EXPECT_EQ(nullptr, sch_find_key_by_name(db->sch, "ia"));
    dbCheckCursors(db);

    // What was dropped reports dropped; the rest is in the new model.
    EXPECT_EQ(CURSOR_DROPPED, cursorPublicStatus(c.byIa));
    EXPECT_EQ(CURSOR_DROPPED, cursorPublicStatus(c.onGone));
    EXPECT_EQ(nullptr, c.onGone->ti);
    for (KIV_CURSOR k : {c.scan, c.key, c.grown, c.set}) {
        EXPECT_EQ(CURSOR_AT_ROW, cursorPublicStatus(k));
        ASSERT_NE(nullptr, k->ti);
        EXPECT_EQ(k->ti, sch_find_table_by_constant(db->sch, sch_tbl_constant(k->ti), nullptr));
    }
    EXPECT_EQ(table(db, "a"), c.grown->ti);
    const auto *kctx = static_cast<const DB_KEY_CURSOR_CTX *>(c.key->ctx);
    EXPECT_EQ(firstKey(db, "keep"), kctx->ki);
    EXPECT_EQ(firstKey(db, "keep"), kctx->kc.ki);
    const auto *jc = static_cast<const JOIN_CURR *>(c.set->ctx);
    EXPECT_EQ(sch_iterate_refs(table(db, "m"), nullptr, KIV_FORWARD), jc->ri);
    for (void *e = b_btFirst(db->btKeyInfo); e != nullptr; e = b_btNext(db->btKeyInfo)) {
        const auto *k = static_cast<const KEY_CURR *>(e);
        EXPECT_EQ(k->ki, sch_find_key_by_constant(db->sch, sch_key_constant(k->ki)));
    }
    for (void *e = b_btFirst(db->btBlobInfo); e != nullptr; e = b_btNext(db->btBlobInfo)) {
        const auto *bi = static_cast<const BLOB_INFO *>(e);
        EXPECT_EQ(bi->ci, sch_find_col_by_constant(db->sch, sch_col_constant(bi->ci)));
    }

    // The next start reads on where the cursors stood.
    ASSERT_EQ(sOKAY, startRead(db, &t));
    ASSERT_EQ(sOKAY, cursorMoveToNext(c.scan));
    EXPECT_EQ("3", intAt(c.scan, "id"));
    EXPECT_EQ("document 3", docAt(c.scan));
    ASSERT_EQ(sOKAY, cursorMoveToNext(c.key));
    EXPECT_EQ("20", intAt(c.key, "v"));
    ASSERT_EQ(sOKAY, cursorMoveToNext(c.set));
    EXPECT_EQ("2", intAt(c.set, "mid"));
    EXPECT_EQ("1", intAt(c.grown, "x"));
    EXPECT_EQ("null", intAt(c.grown, "z")) << "the added column of a stored row";
    EXPECT_EQ(docId, sch_col_constant(sch_find_col_by_name(c.scan->ti, "doc")));
    KEY_CURR *again = nullptr;
    ASSERT_EQ(sOKAY, getKeyCurr(db->btKeyInfo, firstKey(db, "keep"), db, db->head.mtag, &again));
    EXPECT_EQ(firstKey(db, "keep"), again->ki);
    ASSERT_EQ(sOKAY, transEnd(t));

    // The writer's own next start finds its catalog unchanged.
    ASSERT_EQ(sOKAY, startRead(other, &t));
    ASSERT_EQ(sOKAY, transEnd(t));
    for (KIV_CURSOR k : {c.scan, c.key, c.grown, c.byIa, c.onGone, c.set}) EXPECT_EQ(sOKAY, cursorFree(k));
}

// A start that meets a table id its model lacks checks the catalog too:
// with the catalog unchanged the code stands.
TEST_F(Reload, AnUnknownTableWithAnUnchangedCatalogStaysUnknown) {
    KIV_DB db = seeded();
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID unknown = 0x10000u | 40u;
    KIV_TRANS t = nullptr;
    EXPECT_EQ(eINVTABID, dbStartRead(db, &unknown, 1, KIV_FALSE, &t));
    EXPECT_EQ(1u, db->db_inst[0].schemaVersion);
    EXPECT_EQ(nullptr, db->trmark);
}

// Allocation failures at every point of the check and reload that a start
// runs when it meets a changed catalog: it answers sSCHEMACHANGE with the
// new model, or a code. A handle that reported a code reloads when asked
// again (meanwhile it keeps the model it had, and its cursors with it), or
// has nothing left to work with and is closed; closing it leaves nothing
// behind. The catalog goes back and
// forth between the two versions, so that every reload adds and drops.
TEST_F(Reload, AnAllocationFailureInAReloadLeavesAWorkingHandleOrACode) {
    KIV_DB seed = seeded();
    ASSERT_NE(nullptr, seed);
    ASSERT_EQ(sOKAY, closeDb(seed));
    KIV_DB other = writer();
    ASSERT_NE(nullptr, other);
    KIV_DB db = nullptr;
    uint64_t failures = 0, closed = 0, dropped = 0;
    // Tags live after a close, once the server has settled (its first
    // commits make tags of its own).
    uint32_t tagsAfterClose = 0;
    bool done = false;
    for (uint64_t n = 1; n < 5000 && !done; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (db == nullptr) {
            ASSERT_EQ(sOKAY, openWith("rl", {.mode = KIV_OPEN_SHARED, .lockTimeout = 2}, &db));
        }
        // Cursors that the reload must take over.
        KIV_TRANS t = nullptr;
        KIV_CURSOR scan = nullptr, onA = nullptr;
        ASSERT_EQ(sOKAY, startRead(db, &t));
        ASSERT_EQ(sOKAY, dbGetRows(db, sch_tbl_constant(table(db, "keep")), &scan));
        ASSERT_EQ(sOKAY, cursorMoveToFirst(scan));
        ASSERT_EQ(sOKAY, dbGetRows(db, sch_tbl_constant(table(db, "a")), &onA));
        ASSERT_EQ(sOKAY, transEnd(t));
        const bool toV2 = col(db, "a", "z") == nullptr;
        ASSERT_EQ(sOKAY, dbiUpdateCatalog(&other->db_inst[0], toV2 ? v2_.c_str() : v1_.c_str()));
        const uint64_t version = other->db_inst[0].schemaVersion;

        kiv::fault::failAllocAt(n);
        KIV_RETCODE rc = checkForSchemaChange(db, KIV_FALSE, sSCHEMACHANGE);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        dbCheckCursors(db);
        EXPECT_EQ(static_cast<SCHEMA_CHANGE_FCN>(checkForSchemaChange), db->schemaChangeFcn);
        if (rc != sSCHEMACHANGE) {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            // Asked again without faults, it reloads now (or finds the
            // model current when only the trigger state failed).
            rc = checkForSchemaChange(db, KIV_FALSE, sSCHEMACHANGE);
            dbCheckCursors(db);
        }
        if (rc == sSCHEMACHANGE && db->open != KIV_FALSE) {
            EXPECT_EQ(version, db->db_inst[0].schemaVersion) << "the model is the stored catalog's";
            EXPECT_EQ(toV2, col(db, "a", "z") != nullptr);
            EXPECT_EQ(toV2, table(db, "gone") == nullptr);
            if (cursorPublicStatus(scan) == CURSOR_DROPPED) {
                ++dropped;
                EXPECT_EQ(nullptr, scan->ti);
                EXPECT_EQ(sOKAY, cursorFree(scan));
                scan = nullptr;
            } else {
                EXPECT_EQ(CURSOR_AT_ROW, cursorPublicStatus(scan));
            }
            ASSERT_EQ(sOKAY, startRead(db, &t));
            if (scan == nullptr) {
                ASSERT_EQ(sOKAY, dbGetRows(db, sch_tbl_constant(table(db, "keep")), &scan));
                ASSERT_EQ(sOKAY, cursorMoveToFirst(scan));
            }
            EXPECT_EQ(sOKAY, cursorMoveToNext(scan));
            EXPECT_EQ("2", intAt(scan, "id"));
            EXPECT_EQ("document 2", docAt(scan));
            if (onA->ti != nullptr && toV2) {
                EXPECT_EQ(sOKAY, cursorMoveToFirst(onA));
                EXPECT_EQ("null", intAt(onA, "z")) << "the added column of a stored row";
            }
            EXPECT_EQ(sOKAY, transEnd(t));
            EXPECT_EQ(sOKAY, cursorFree(scan));
            EXPECT_EQ(sOKAY, cursorFree(onA));
        } else {
            // Without caches the handle can only be closed (asked again,
            // it has no catalog to check).
            ++closed;
            EXPECT_EQ(KIV_FALSE, db->open);
            EXPECT_EQ(sOKAY, cursorFree(scan));
            EXPECT_EQ(sOKAY, cursorFree(onA));
            EXPECT_EQ(sOKAY, closeDb(db));
            db = nullptr;
            if (tagsAfterClose == 0) tagsAfterClose = psp_liveTagCount();
            EXPECT_EQ(tagsAfterClose, psp_liveTagCount()) << "the closed handle left a tag behind";
        }
        if (!hit) done = true;
    }
    EXPECT_TRUE(done) << "the reload never ran without a failure";
    EXPECT_GT(failures, 10u);
    EXPECT_EQ(0u, dropped) << "a failed load keeps the model the cursors name";
    EXPECT_GT(failures, closed) << "most failures leave a handle that reloads";
    if (db != nullptr) {
        ASSERT_EQ(sOKAY, closeDb(db));
    }
    if (tagsAfterClose != 0) {
        EXPECT_EQ(tagsAfterClose, psp_liveTagCount()) << "a tag was left behind";
    }
}

} // namespace
} // namespace kivtest
