// catalog_row_fixture.h - handles whose schema comes from the catalog row
// of their database, for the tests of the catalog floor. A handle is opened
// through the core's open on the embedded server (CoreDbTest::openDb, with
// the item cache's own callbacks so that the catalog row and its commits
// are really stored), its schema is dropped (termtab) and inittab then
// reads the stored catalog, writing the handle's catalog text first when
// the row is missing, as the open does at its catalog step.
//
// The open reads (or writes) the catalog row itself. A database without
// the row (new, or one whose catalog an inittab refused to write) is opened
// with the reference catalog and the row the open wrote is removed again,
// so that inittab meets the database as the test left it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/blob/blob_io.h"
#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/cursor/cursor.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "tx/dispatch/tx_dispatch.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace kivtest {

// How openWith sets up the handle before inittab.
struct CatalogOpen {
    const char *text = nullptr;   // the handle's catalog text (NULL: none)
    bool readOnly = false;        // the handle reads only
    const char *locale = nullptr; // the handle's locale option
    KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE;
    // The lock time-out of the database for this handle's login, in
    // seconds (-1: the server's).
    int lockTimeout = -1;
};

class CatalogRowTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = coreCacheCallbacks();
    }

    // A handle on name opened through the core's open and set up as o
    // says, its schema dropped and its catalog not read yet; a database
    // without the catalog row is left without it. nullptr (and a test
    // failure) when that fails.
    KIV_DB openBare(const std::string &name, const CatalogOpen &o = {}) {
        openMode_ = o.mode;
        KIV_DB db = nullptr;
        // An open without text finds the row or answers eNODB.
        KIV_RETCODE rc = openDb({name}, {nullptr}, &db);
        const bool rowless = rc == eNODB;
        if (rowless) rc = openDb({name}, {kReferenceCatalog}, &db);
        EXPECT_EQ(sOKAY, rc);
        if (db == nullptr) return nullptr;
        if (rowless) {
            char key[SYS_FILES_NAME_LEN] = {};
            std::strncpy(key, SYS_FILES_CATALOG_NAME, sizeof key - 1);
            const KIV_SEARCH_KEY k{key, sizeof key, 0, 0};
            EXPECT_EQ(sOKAY, dbRemoveSysText(db, &k)) << "the row the open wrote";
        }
        EXPECT_EQ(sOKAY, b_lzmaCreate(&db->lzma)); // commits compress their frames
        // As before the open's catalog step: no model, no version, and no
        // reload for a start to reach.
        termtab(db, nullptr);
        db->db_inst[0].schemaVersion = 0;
        db->schemaChangeFcn = nullptr;
        if (o.text != nullptr) {
            db->head.catalog = kiv::tagStrdup(db->head.mtag, o.text);
            db->head.catalogAllocated = KIV_TRUE;
        }
        if (o.readOnly) {
            db->mode = KIV_OPEN_READONLY;
            db->db_read_only = DB_READ_ONLY;
        }
        if (o.locale != nullptr) db->config.locale = kiv::tagStrdup(db->head.mtag, o.locale);
        if (o.lockTimeout >= 0) {
            const std::string opt = "timeout=" + std::to_string(o.lockTimeout);
            EXPECT_EQ(sOKAY, tx_dbSetOptions(db->db_inst[0].tfs_conn->userID, db->db_inst[0].dbID, opt.c_str()));
        }
        return db;
    }

    // openBare, then inittab: its code; *out the handle (left open on a
    // failure too, for the test to look at; TearDown closes it). With
    // catalogOut the text inittab hands back is copied there.
    KIV_RETCODE openWith(const std::string &name, const CatalogOpen &o, KIV_DB *out,
                         std::string *catalogOut = nullptr) {
        KIV_DB db = openBare(name, o);
        *out = db;
        if (db == nullptr) return eSYS_ERROR;
        const char *text = nullptr;
        // The open reads the catalogs before it counts the handle as open.
        db->open = KIV_FALSE;
        const KIV_RETCODE rc = inittab(db, catalogOut != nullptr ? &text : nullptr);
        db->open = KIV_TRUE;
        if (catalogOut != nullptr) {
            *catalogOut = text != nullptr ? text : "";
            if (text != nullptr) PSP_FREE_MEM(const_cast<char *>(text), db->head.mtag);
        }
        return rc;
    }

    // The member's stored catalog text ("" and a failure when it cannot
    // be read), and its version through schemaVersion.
    static std::string stored(KIV_DB db, KIV_UNO uno = 0) {
        char *text = nullptr;
        EXPECT_EQ(sOKAY, dbiReadCatalog(&db->db_inst[uno], &text, db->head.mtag));
        std::string s = text != nullptr ? text : "";
        if (text != nullptr) PSP_FREE_MEM(text, db->head.mtag);
        return s;
    }

    // Bytes the member's system-files table holds in large objects.
    static uint64_t blobBytes(KIV_DB db, KIV_UNO uno = 0) {
        BLOB_CHECK_INFO info{};
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartRead(db, kSys, 1, KIV_FALSE, &t));
        EXPECT_EQ(sOKAY, blob_check(sch_get_sysfiles_blob_col(), db->head.hErr, &db->db_inst[uno], &info));
        EXPECT_EQ(sOKAY, transEnd(t));
        return info.units;
    }

    static std::string info(KIV_DB db) { return errorInfo(db->head.hErr); }

    static constexpr KIV_TABLE_ID kSys[1] = {KIV_SYSFILES_TABLE_ID};
};

// A text of exactly n bytes: ASCII, or two-byte characters (with one
// ASCII byte to make up an odd count).
inline std::string textOfBytes(size_t n, bool multiByte) {
    std::string s;
    s.reserve(n);
    if (!multiByte) {
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }
    while (s.size() + 2 <= n) s += "\xC3\xA9"; // U+00E9
    if (s.size() < n) s.push_back('x');
    return s;
}

} // namespace kivtest
