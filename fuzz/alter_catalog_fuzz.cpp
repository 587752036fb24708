// alter_catalog_fuzz.cpp - libFuzzer target for live DDL on an open
// database: statements run through kiv_dbAlterCatalog inside an update,
// then committed or rolled back.
//
// Once per run an embedded file server is started on a scratch directory.
// Each input makes a database of four tables (item with a primary key, tag
// with a unique key, part referencing item, note with an AVL key and a
// large object), stores a few rows in each, runs the DDL and ends the
// transaction, closes the handle, opens the database again and drops it.
//
// Input: byte 0 the flags (bit 0: roll back instead of committing; bit 1:
// no transaction of the caller's, so that each call is an update of its
// own; bit 2: after the DDL, insert a row into every table of the new
// model that the text names), the rest the DDL text. A zero byte ends one
// call's text: what follows is the next call's (at most three calls). The
// seeds use the digits '0' to '7' as byte 0.
//
// Checked:
//  - every call answers a code, never a crash or a sanitizer report;
//  - a call that fails in an update of its own leaves the stored catalog
//    as it was; in the caller's update a failed call makes the commit fail;
//  - after a rollback or a failed commit the stored catalog text and its
//    version are those from before, the handle's model generates that text
//    again, no DDL state is left, and every table holds the rows it held;
//  - after a commit the stored catalog equals what the handle's model
//    generates, and tables the text never names keep their rows;
//  - whatever happened, the database opens again with its stored catalog
//    (which is the text read before the close), and every row of every
//    table reads with a code.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ddl/catalog/cat_generate.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "ddl/entry/ddl_entry.h"
#include "fuzz_files.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"

namespace {

using kivfuzz::check;

const char *const kDdl = "CREATE TABLE item (id INT32 PRIMARY KEY, name VARCHAR(20), qty INT32 DEFAULT 3);\n"
                         "CREATE TABLE tag (t INT32, UNIQUE (t));\n"
                         "CREATE TABLE part (p INT32, item_id INT32 REFERENCES item ON DELETE RESTRICT);\n"
                         "CREATE TABLE note (n INT32, body LONG VARCHAR, KEY USING AVL_TREE (n));\n";

// The rows of each table by its name: each row's columns as "name=text"
// (or "name#code" when the read fails), in table order, and last the code
// that ended the walk.
using Tables = std::map<std::string, std::vector<std::string>>;

struct Server {
    std::string root;
    DB_TFST *server = nullptr;
    std::string catalog; // JSON of kDdl
    unsigned next = 0;   // numbers the databases

    Server() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-alter");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        SCH_INFO sch = nullptr;
        check(ddlCompileCatalog(kDdl, KIV_FALSE, "quiet=1", nullptr, nullptr, &sch, nullptr, nullptr) == sOKAY);
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        MEM_CAT_CTX ctx{};
        ctx.mtag = tag;
        check(catGenerate(sch, memPrintFcn, &ctx) == sOKAY && ctx.buffer != nullptr);
        catalog.assign(ctx.buffer, ctx.bufferOffset);
        PSP_FREE_TAG(tag);
        sch_destroy(sch);
    }
    ~Server() { (void)tfst_term(server); }

    KIV_TFS tfs() { return &server->db_tfs; }
};

Server &server() {
    static Server s;
    return s;
}

KIV_VALUE int32Value(int32_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT32;
    x.vt.i32v = v;
    return x;
}

// s must outlive the value.
KIV_VALUE textValue(const char *s) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_VARCHAR;
    x.len = std::strlen(s) + 1;
    x.vt.cv = s;
    return x;
}

SCH_TBL_INFO_C table(KIV_DB db, const char *name) {
    return db->sch != nullptr ? sch_find_table_by_name(db->sch, name, nullptr) : nullptr;
}

KIV_COLUMN_ID colId(KIV_DB db, const char *tbl, const char *col) {
    SCH_TBL_INFO_C ti = table(db, tbl);
    check(ti != nullptr);
    SCH_COL_INFO_C ci = sch_find_col_by_name(ti, col);
    check(ci != nullptr);
    return sch_col_constant(ci);
}

void insert(KIV_DB db, const char *tbl, std::vector<KIV_COLUMN_VALUE> values) {
    SCH_TBL_INFO_C ti = table(db, tbl);
    check(ti != nullptr);
    check(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), values.data(), static_cast<uint32_t>(values.size()),
                                 nullptr) == sOKAY);
}

// The rows every test starts from, in a committed update.
void fill(KIV_DB db) {
    static const std::string body(3000, 'b'); // beyond a row's inline room
    KIV_TRANS t = nullptr;
    check(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t) == sOKAY);
    insert(db, "item", {{colId(db, "item", "id"), int32Value(1)}, {colId(db, "item", "name"), textValue("one")}});
    insert(db, "item", {{colId(db, "item", "id"), int32Value(2)}, {colId(db, "item", "name"), textValue("two")}});
    insert(db, "tag", {{colId(db, "tag", "t"), int32Value(5)}});
    insert(db, "tag", {{colId(db, "tag", "t"), int32Value(7)}});
    insert(db, "part", {{colId(db, "part", "p"), int32Value(10)}, {colId(db, "part", "item_id"), int32Value(1)}});
    insert(db, "part", {{colId(db, "part", "p"), int32Value(11)}});
    insert(db, "note", {{colId(db, "note", "n"), int32Value(3)}, {colId(db, "note", "body"), textValue(body.c_str())}});
    insert(db, "note", {{colId(db, "note", "n"), int32Value(1)}});
    check(kiv_dbEnd(db) == sOKAY);
}

// "=text" of a column of the cursor's row, "#code" when the read fails; a
// large object as its status, its length and its first bytes.
std::string columnText(KIV_CURSOR c, SCH_COL_INFO_C ci) {
    if (sch_col_is_lob(ci)) {
        KIV_VALUE v{};
        const KIV_RETCODE read = kiv_cursorReadColumnIntoValue(c, sch_col_constant(ci), 16, &v);
        if (read < 0) return "#" + std::to_string(read);
        std::string shown = "=" + std::to_string(v.status) + "/" + std::to_string(v.len);
        if (v.status == vsOKAY && v.vt.cv != nullptr) shown += "/" + std::string(v.vt.cv, std::min<size_t>(v.len, 16));
        return shown;
    }
    char text[64] = {};
    size_t len = 0;
    const KIV_RETCODE read = kiv_cursorReadColumnIntoString(c, sch_col_constant(ci), text, sizeof text, &len);
    return read == sOKAY ? "=" + std::string(text) : "#" + std::to_string(read);
}

// Every row of a table, its active columns read as text. A table whose
// scan cannot start gives one line with the code.
std::vector<std::string> rowsOf(KIV_DB db, SCH_TBL_INFO_C ti) {
    std::vector<std::string> out;
    KIV_CURSOR c = nullptr;
    const KIV_RETCODE open = kiv_dbGetRows(db, sch_tbl_constant(ti), &c);
    if (open != sOKAY) {
        check(open < 0);
        out.push_back("open#" + std::to_string(open));
        return out;
    }
    KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
    for (unsigned n = 0; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
        check(++n <= 100); // the tables hold a handful of rows
        std::string row;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD)) {
            row += std::string(sch_col_name(ci)) + columnText(c, ci) + ' ';
        }
        out.push_back(row);
    }
    out.push_back("end#" + std::to_string(rc));
    check(kiv_cursorFree(c) == sOKAY);
    return out;
}

// Every user table of the handle's model by name.
Tables tablesOf(KIV_DB db) {
    Tables out;
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_tables(db->sch, ti, KIV_FORWARD))
        out[sch_tbl_name(ti)] = rowsOf(db, ti);
    return out;
}

struct Stored {
    std::string text;
    uint64_t version = 0;
    bool operator==(const Stored &) const = default;
};

// The catalog row as stored; the member's schemaVersion must already be the
// row's version.
Stored stored(KIV_DB db) {
    DB_INSTANCE *dbi = &db->db_inst[0];
    const uint64_t held = dbi->schemaVersion;
    char *text = nullptr;
    check(dbiReadCatalog(dbi, &text, db->head.mtag) == sOKAY && text != nullptr);
    Stored s{text, dbi->schemaVersion};
    PSP_FREE_MEM(text, db->head.mtag);
    check(s.version == held);
    return s;
}

// The catalog the handle's model generates.
std::string generated(KIV_DB db) {
    MEM_CAT_CTX m{nullptr, 0, 0, db->head.mtag, db->head.hErr};
    check(catGenerate(db->sch, memPrintFcn, &m) == sOKAY && m.buffer != nullptr);
    std::string text(m.buffer);
    PSP_FREE_MEM(m.buffer, db->head.mtag);
    return text;
}

KIV_DB openDb(const std::string &name, const char *catalog) {
    KIV_DB db = nullptr;
    check(kiv_tfsAllocDatabase(server().tfs(), &db) == sOKAY);
    check(kiv_dbSetOptions(db, "storage=ONDISK;durability=UNSAFE") == sOKAY);
    if (catalog != nullptr) check(kiv_dbSetCatalog(db, catalog) == sOKAY);
    check(kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE) == sOKAY);
    return db;
}

std::string lower(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// After the DDL, one row into every table of the model that the text names
// (the others must keep their rows): a code each.
void insertEverywhere(KIV_DB db, const std::string &mentioned) {
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(db->sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_tables(db->sch, ti, KIV_FORWARD)) {
        if (mentioned.find(lower(sch_tbl_name(ti))) == std::string::npos) continue;
        std::vector<KIV_COLUMN_VALUE> v;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD))
            if (sch_col_data_type(ci) == KIV_INT32) v.push_back({sch_col_constant(ci), int32Value(99)});
        const KIV_RETCODE rc = kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v.empty() ? nullptr : v.data(),
                                                      static_cast<uint32_t>(v.size()), nullptr);
        (void)rc; // refusals (not null, a missing parent, ...) are answers too
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Server &srv = server();
    const bool rollback = (data[0] & 1) != 0;
    const bool ownUpdates = (data[0] & 2) != 0;
    const bool insertAfter = (data[0] & 4) != 0;
    std::vector<std::string> calls;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    for (size_t at = 0; calls.size() < 3;) {
        const size_t nul = rest.find('\0', at);
        calls.push_back(rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    const std::string mentioned = lower(rest);

    const std::string name = "alter" + std::to_string(srv.next++);
    KIV_DB db = openDb(name, srv.catalog.c_str());
    fill(db);
    const Stored before = stored(db);
    const Tables rowsBefore = tablesOf(db);
    check(rowsBefore.size() == 4);

    bool committed = false; // some change may have been stored
    if (ownUpdates) {
        for (const std::string &text : calls) {
            const Stored was = stored(db);
            const KIV_RETCODE rc = kiv_dbAlterCatalog(db, text.c_str());
            check(db->head.ddl == nullptr);
            if (rc < 0) {
                check(stored(db) == was);
            } else {
                committed = true;
                check(stored(db).text == generated(db));
            }
            if (insertAfter) {
                KIV_TRANS t = nullptr;
                if (kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t) == sOKAY) {
                    insertEverywhere(db, mentioned);
                    check(kiv_dbEndRollback(db) == sOKAY);
                }
            }
        }
    } else {
        KIV_TRANS t = nullptr;
        check(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t) == sOKAY);
        bool failed = false;
        for (const std::string &text : calls) {
            const KIV_RETCODE rc = kiv_dbAlterCatalog(db, text.c_str());
            if (rc < 0) failed = true;
        }
        if (insertAfter) insertEverywhere(db, mentioned);
        if (rollback) {
            check(kiv_dbEndRollback(db) == sOKAY);
        } else {
            const KIV_RETCODE rc = kiv_dbEnd(db);
            if (failed) check(rc < 0);
            if (rc < 0) {
                check(kiv_dbEndRollback(db) == sOKAY); // ends what a failed commit left
            } else {
                committed = true;
            }
        }
        check(db->head.ddl == nullptr);
    }

    const Stored after = stored(db);
    if (!committed) {
        check(after == before);
        check(generated(db) == before.text);
        check(tablesOf(db) == rowsBefore);
    } else {
        check(after.text == generated(db));
    }
    check(kiv_dbClose(db) == sOKAY);
    check(kiv_dbFree(db) == sOKAY);

    db = openDb(name, nullptr);
    check(stored(db) == after);
    const Tables rowsAfter = tablesOf(db);
    if (!committed) check(rowsAfter == rowsBefore);
    for (const auto &[tbl, rows] : rowsBefore) {
        if (mentioned.find(lower(tbl)) != std::string::npos) continue;
        const auto it = rowsAfter.find(tbl);
        check(it != rowsAfter.end() && it->second == rows);
    }
    check(kiv_dbDrop(db) == sOKAY);
    check(kiv_dbFree(db) == sOKAY);
    return 0;
}
