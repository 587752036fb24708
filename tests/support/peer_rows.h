// peer_rows.h - the rows that the processes of the remote-server tests
// write and read through the core, and how they tell what they read.
//
// The database "mpdb" holds three alike tables t0, t1, t2 (k INT64 PRIMARY
// KEY, v VARCHAR(24)), so that processes writing at once each have a table of
// their own or share one on purpose. Row k holds the text rowText(k). A
// reader walks a table in key order and folds every row into a digest
// (count and an order-dependent hash of each key and its text), so equal
// digests mean equal rows in equal order. The commit loops of the kill
// tests write transaction n as the rows kPerCommit*n .. kPerCommit*n+2,
// which lets a reader tell whole transactions from partial ones.
//
// Plain code without GoogleTest: the helper processes use it as well as the
// tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/db.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "psp/psp_retcode.h"

namespace kivtest::rows {

inline const char *const kDdl = "CREATE TABLE t0 (k INT64 PRIMARY KEY, v VARCHAR(24));\n"
                                "CREATE TABLE t1 (k INT64 PRIMARY KEY, v VARCHAR(24));\n"
                                "CREATE TABLE t2 (k INT64 PRIMARY KEY, v VARCHAR(24));\n";
inline const char *const kDbName = "mpdb";
constexpr int64_t kPerCommit = 3;

inline std::string rowText(int64_t k) {
    return "r" + std::to_string(k) + "." + std::to_string((static_cast<uint64_t>(k) * 2654435761u) % 100003u);
}

// Count and hash of rows in the order they were folded in.
struct Digest {
    uint64_t count = 0;
    uint64_t hash = 1469598103934665603u;
    void add(int64_t k, const std::string &text) {
        const std::string row = std::to_string(k) + ":" + text + "\n";
        for (const char c : row) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
        ++count;
    }
    std::string line() const { return "DIGEST " + std::to_string(count) + " " + std::to_string(hash); }
};

// A table's identifiers from the open handle's schema (the interface has no
// lookup by name); ok() false when one is missing.
struct Table {
    KIV_TABLE_ID id = 0;
    KIV_COLUMN_ID k = 0, v = 0;
    KIV_KEY_ID key = 0;
    bool ok() const { return id != 0 && k != 0 && v != 0 && key != 0; }

    Table(KIV_DB db, const char *name) {
        SCH_TBL_INFO_C t = db->sch != nullptr ? sch_find_table_by_name(db->sch, name, nullptr) : nullptr;
        if (t == nullptr) return;
        SCH_COL_INFO_C kc = sch_find_col_by_name(t, "k");
        SCH_COL_INFO_C vc = sch_find_col_by_name(t, "v");
        if (kc == nullptr || vc == nullptr) return;
        for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(t, nullptr, KIV_FORWARD); ki != nullptr;
             ki = sch_iterate_keys_active(t, ki, KIV_FORWARD)) {
            if (sch_elem_col(sch_key_elem_c(ki, 0)) == kc) key = sch_key_constant(ki);
        }
        k = sch_col_constant(kc);
        v = sch_col_constant(vc);
        id = sch_tbl_constant(t);
    }
};

// Opens mpdb shared through a new handle on tfs, made with the catalog
// when missing; spec is the database's name or URI, options the handle's
// options. *out the open handle (NULL on failure, the handle freed).
inline KIV_RETCODE open(KIV_TFS tfs, const std::string &spec, const std::string &options, KIV_DB *out) {
    *out = nullptr;
    KIV_DB db = nullptr;
    KIV_TRY(kiv_tfsAllocDatabase(tfs, &db));
    KIV_RETCODE rc = kiv_dbSetCatalog(db, kDdl);
    if (rc == sOKAY) rc = kiv_dbSetOptions(db, options.c_str());
    if (rc == sOKAY) rc = kiv_dbOpen(db, spec.c_str(), KIV_OPEN_SHARED);
    if (rc != sOKAY) {
        (void)kiv_dbFree(db); // the open's failure is the one to report
        return rc;
    }
    *out = db;
    return sOKAY;
}

// Inserts rows first .. first+n-1 into t inside the running transaction.
inline KIV_RETCODE insert(KIV_DB db, const Table &t, int64_t first, int64_t n) {
    for (int64_t k = first; k < first + n; ++k) {
        const std::string text = rowText(k);
        KIV_COLUMN_VALUE row[2]{};
        row[0].columnId = t.k;
        row[0].value.status = vsOKAY;
        row[0].value.type = KIV_INT64;
        row[0].value.vt.i64v = k;
        row[1].columnId = t.v;
        row[1].value.status = vsOKAY;
        row[1].value.type = KIV_VARCHAR;
        row[1].value.len = text.size() + 1; // a text's length counts its terminator
        row[1].value.vt.cv = text.c_str();
        KIV_TRY(kiv_dbInsertRowByValue(db, t.id, row, 2, nullptr));
    }
    return sOKAY;
}

// One update transaction on t that inserts rows first .. first+n-1 and
// commits; rolled back on a failure before the commit.
inline KIV_RETCODE commitRows(KIV_DB db, const Table &t, int64_t first, int64_t n) {
    KIV_TRANS tr = nullptr;
    KIV_TRY(kiv_dbStartUpdate(db, &t.id, 1, KIV_LOCK_NONE, 0, &tr));
    const KIV_RETCODE rc = insert(db, t, first, n);
    if (rc != sOKAY) {
        (void)kiv_dbEndRollback(db); // the insert's failure is the one to report
        return rc;
    }
    return kiv_dbEnd(db);
}

// Walks t in key order in a read transaction, giving each row to seen(k,
// text).
template <class Fn>
KIV_RETCODE walk(KIV_DB db, const Table &t, Fn seen) {
    KIV_TRANS tr = nullptr;
    KIV_TRY(kiv_dbStartRead(db, &t.id, 1, &tr));
    KIV_CURSOR c = nullptr;
    KIV_RETCODE rc = kiv_dbGetRowsByKey(db, t.key, &c);
    if (rc == sOKAY) {
        for (rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE k{};
            char text[64];
            size_t len = 0;
            rc = kiv_cursorReadColumnIntoValue(c, t.k, 0, &k);
            if (rc == sOKAY) rc = kiv_cursorReadColumnIntoString(c, t.v, text, sizeof text, &len);
            if (rc != sOKAY) break;
            seen(k.vt.i64v, std::string(text));
        }
        if (rc == sENDOFCURSOR) rc = sOKAY;
        const KIV_RETCODE freed = kiv_cursorFree(c);
        if (rc == sOKAY) rc = freed;
    }
    const KIV_RETCODE end = kiv_dbEnd(db);
    return rc != sOKAY ? rc : end;
}

} // namespace kivtest::rows
