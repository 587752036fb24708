// lob_rows.cpp - kivsql_lob_rows DOCROOT DATABASE CATALOG: the helper of the
// shell's test that makes rows with large objects, which SQL cannot insert
// yet. It creates DATABASE in the document root DOCROOT from the DDL
// script CATALOG (table lobs: id, bl BLOB, cl CLOB, wc WCLOB, n) through an
// SQL connection and writes through the core:
//   1  a 25-byte BLOB (bytes 0 to 24), "h\u00e9llo", "a\u00f1b\u20ac", 10
//   2  NULL objects, 20
//   3  a 5000-byte BLOB (byte i: i * 7 mod 256), 300 digits "0123456789..."
//      as the CLOB, "x", 30
//   4  empty objects, 40
// Exit status 0 when all is written, else 1 after a line on standard error.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kivvalue.h"

namespace {

struct LobRow {
    int32_t id;
    std::optional<std::string> bl, cl, wc; // none: NULL
    int32_t n;
};

std::vector<LobRow> lobRows() {
    std::string small, large, digits;
    for (int i = 0; i < 25; ++i) small += static_cast<char>(i);
    for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 7 % 256);
    for (int i = 0; i < 300; ++i) digits += static_cast<char>('0' + i % 10);
    return {{1, small, "h\xC3\xA9llo",
             "a\xC3\xB1"
             "b\xE2\x82\xAC",
             10},
            {2, std::nullopt, std::nullopt, std::nullopt, 20},
            {3, large, digits, "x", 30},
            {4, "", "", "", 40}};
}

int failed(const char *what, KIV_RETCODE rc) {
    const std::string line = std::string("kivsql_lob_rows: ") + what + ": error " + std::to_string(rc) + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

int writeRows(KIV_DB db) {
    SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "lobs", nullptr);
    if (ti == nullptr) return failed("no table lobs", eTABNOTFOUND);
    auto col = [&](const char *name) { return sch_col_constant(sch_find_col_by_name(ti, name)); };
    KIV_TRANS tr = nullptr;
    KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr);
    if (rc != sOKAY) return failed("start", rc);
    for (const LobRow &r : lobRows()) {
        KIV_COLUMN_VALUE cv[2];
        kiv_valueInit(&cv[0].value);
        kiv_valueInit(&cv[1].value);
        cv[0].columnId = col("id");
        kiv_valueSetInt32(&cv[0].value, r.id);
        cv[1].columnId = col("n");
        kiv_valueSetInt32(&cv[1].value, r.n);
        KIV_CURSOR c = nullptr;
        rc = kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), cv, 2, &c);
        if (rc != sOKAY) return failed("insert", rc);
        if (r.bl) rc = kiv_cursorUpdateBlob(c, col("bl"), 0, r.bl->data(), r.bl->size());
        if (rc == sOKAY && r.cl) rc = kiv_cursorUpdateClob(c, col("cl"), 0, r.cl->data(), r.cl->size());
        if (rc == sOKAY && r.wc) rc = kiv_cursorUpdateClob(c, col("wc"), 0, r.wc->data(), r.wc->size());
        const KIV_RETCODE freed = kiv_cursorFree(c);
        if (rc != sOKAY) return failed("large object", rc);
        if (freed != sOKAY) return failed("cursor", freed);
    }
    rc = kiv_transEnd(tr);
    return rc == sOKAY ? 0 : failed("commit", rc);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: kivsql_lob_rows DOCROOT DATABASE CATALOG\n", stderr);
        return 1;
    }
    const std::string options = std::string("tfstype=embed;docroot='") + argv[1] + "'";
    KIV_TFS tfs = nullptr;
    KIV_RETCODE rc = kiv_kivAllocTFS(options.c_str(), &tfs);
    if (rc != sOKAY) return failed("file server", rc);
    KIV_SQL hdbc = nullptr;
    rc = kiv_tfsAllocSqlEx(tfs, KIV_TRUE, nullptr, &hdbc);
    if (rc != sOKAY) {
        (void)kiv_tfsFree(tfs); // nothing was made on it
        return failed("connection", rc);
    }
    KIV_DB db = nullptr;
    rc = kiv_sqlSetCatalogFromFile(hdbc, argv[3]);
    if (rc == sOKAY) rc = kiv_sqlConnect(hdbc, nullptr, argv[2], KIV_OPEN_SHARED);
    if (rc == sOKAY) rc = kiv_sqlGetDatabase(hdbc, argv[2], &db);
    const int code = rc == sOKAY ? writeRows(db) : failed("database", rc);
    rc = kiv_sqlFree(hdbc); // frees the file server with it
    return code == 0 && rc != sOKAY ? failed("close", rc) : code;
}
