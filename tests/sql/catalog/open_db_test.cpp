// open_db_test.cpp - the table of open databases of a connection: the
// system catalog as entry 0, the growth of the table, names and tables
// resolved to entries, access paths, closing with compaction and the
// renumbering of prepared statements, and closing everything.
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "sql/catalog/open_db.h"
#include "psp/tag_new.h"
#include "sql/zsql_packets.h"

namespace {

using kivtest::SqlTest;

constexpr char kOpenDbDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, name CHAR(20));\n"
                              "CREATE TABLE sys_table (x INT32);\n"
                              "CREATE TABLE o (id INT32 PRIMARY KEY);\n"
                              "CREATE TABLE m (oid INT32 REFERENCES o, w INT32);\n";

class OpenDb : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kOpenDbDdl));
    }
    // The fixture's kiv_sqlFree closes every database left open.

    ZSQL_DBID open(const char *name) {
        ZSQL_DBID n = 0;
        EXPECT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n)) << name;
        return n;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < hdbc_->nodbs; ++i) {
            EXPECT_EQ(i, hdbc_->dbs[i].dbno);
            out.emplace_back(hdbc_->dbs[i].name != nullptr ? hdbc_->dbs[i].name : "?");
        }
        return out;
    }
    const ZSQL_TBL_INFO *info(const OPEN_DB &odp, const char *table) const {
        for (uint16_t i = 0; i < odp.tiCount; ++i) {
            if (strcasecmp(odp.tblInfo[i].name, table) == 0) return &odp.tblInfo[i];
        }
        return nullptr;
    }
};

TEST_F(OpenDb, TheFirstOpenMakesTheCatalogEntryZero) {
    EXPECT_EQ(1, open("d1"));
    EXPECT_EQ((std::vector<std::string>{"syscat", "d1"}), names());
    OPEN_DB *last = nullptr;
    ASSERT_EQ(sOKAY, catGetLastOpenDbEntry(hdbc_, &last));
    EXPECT_EQ(&hdbc_->dbs[1], last);
    // The user tables of the schema, without the system-files table; the
    // catalog's virtual tables are its own.
    EXPECT_EQ(4, hdbc_->dbs[1].tiCount);
    EXPECT_EQ(nullptr, info(hdbc_->dbs[1], "_sys_files"));
    EXPECT_EQ(16, hdbc_->dbs[0].tiCount);
}

TEST_F(OpenDb, TheLatestUserDatabaseIsNeverTheCatalog) {
    OPEN_DB *last = nullptr;
    EXPECT_EQ(eDBNOTOPEN, catGetLastOpenDbEntry(hdbc_, &last));
    open("d1");
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true));
    ASSERT_EQ(1, hdbc_->nodbs);
    EXPECT_EQ(eDBNOTOPEN, catGetLastOpenDbEntry(hdbc_, &last));
}

TEST_F(OpenDb, ReferencesGiveAPathEachWay) {
    open("d1");
    const OPEN_DB &odp = hdbc_->dbs[1];
    const ZSQL_TBL_INFO *o = info(odp, "o");
    const ZSQL_TBL_INFO *m = info(odp, "m");
    ASSERT_NE(nullptr, o);
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(1, o->nopaths);
    ASSERT_EQ(1, m->nopaths);
    EXPECT_EQ(xpNEXTMEM, o->paths[0].method);
    EXPECT_EQ(m->tblNdx, o->paths[0].acc_tblNdx);
    EXPECT_EQ(xpFINDOWN, m->paths[0].method);
    EXPECT_EQ(o->tblNdx, m->paths[0].acc_tblNdx);
    // Both name the reference by the member table that holds it.
    EXPECT_EQ(m->tblNdx, o->paths[0].r.tblNdx);
    EXPECT_EQ(m->tblNdx, m->paths[0].r.tblNdx);
    EXPECT_EQ(o->paths[0].r.refNdx, m->paths[0].r.refNdx);
    EXPECT_EQ(0, info(odp, "t")->nopaths);
    EXPECT_EQ(nullptr, info(odp, "t")->paths);
    EXPECT_EQ(-1, info(odp, "t")->stmttrigs);
}

TEST_F(OpenDb, NamesResolveBySpecificationThenByNameIgnoringCase) {
    open("d1");
    open("d2");
    ZSQL_DBID n = 99;
    EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "D2", &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "SysCat", &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(eDBNOTOPEN, catGetOpenDbNumber(hdbc_, "d3", nullptr));
    OPEN_DB *odp = nullptr;
    ASSERT_EQ(sOKAY, catGetOpenDbEntryByName(hdbc_, "", &odp));
    EXPECT_EQ(&hdbc_->dbs[2], odp);
    // A closed slot is reported and still handed out.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, false));
    EXPECT_EQ(eNODB, catGetOpenDbEntryByName(hdbc_, "d1", &odp));
    EXPECT_EQ(&hdbc_->dbs[1], odp);
    EXPECT_EQ(eNODB, closeDatabase(hdbc_, 1, nullptr, true));
    EXPECT_EQ(eNODB, closeDatabase(hdbc_, 9, nullptr, true));
    // Opened on demand when absent.
    ASSERT_EQ(sOKAY, catOpenAndGetDbNumber(hdbc_, "d3", &n));
    EXPECT_EQ(3, n);
    ASSERT_EQ(sOKAY, catOpenAndGetDbNumber(hdbc_, "d2", &n));
    EXPECT_EQ(2, n);
}

TEST_F(OpenDb, TablesResolveToTheLatestUserDatabaseBeforeTheCatalog) {
    ZSQL_DBID n = 99;
    KIV_TBL_INDEX t = 0;
    const QUAL_ID bare{"sys_table", nullptr};
    EXPECT_EQ(eDBNOTOPEN, catFindTable(nullptr, hdbc_, &bare, &n, &t));
    ASSERT_EQ(sOKAY, catOpenSyscatDb(hdbc_));
    ASSERT_EQ(sOKAY, catFindTable(nullptr, hdbc_, &bare, &n, &t));
    EXPECT_EQ(0, n);
    open("d1");
    open("d2");
    ASSERT_EQ(sOKAY, catFindTable(nullptr, hdbc_, &bare, &n, &t));
    EXPECT_EQ(2, n);
    const QUAL_ID qualified{"sys_table", "d1"};
    ASSERT_EQ(sOKAY, catFindTable(nullptr, hdbc_, &qualified, &n, &t));
    EXPECT_EQ(1, n);
    const QUAL_ID catalog{"sys_column", nullptr};
    ASSERT_EQ(sOKAY, catFindTable(nullptr, hdbc_, &catalog, &n, &t));
    EXPECT_EQ(0, n);
    const QUAL_ID missing{"nope", nullptr};
    EXPECT_EQ(eTABNOTFOUND, catFindTable(nullptr, hdbc_, &missing, &n, &t));
    const QUAL_ID wrongDb{"sys_column", "d1"};
    EXPECT_EQ(eTABNOTFOUND, catFindTable(nullptr, hdbc_, &wrongDb, &n, &t));
}

TEST_F(OpenDb, TableTextsResolveAndOverlongPartsAreRefused) {
    open("d1");
    ZSQL_DBID n = 99;
    KIV_TBL_INDEX t = 0;
    ASSERT_EQ(sOKAY, catGetTableInfo(nullptr, hdbc_, "syscat.sys_type", &n, &t));
    EXPECT_EQ(0, n);
    ASSERT_EQ(sOKAY, catGetTableInfo(nullptr, hdbc_, "t", &n, &t));
    EXPECT_EQ(1, n);
    // Unqualified: only the latest entry is searched.
    EXPECT_EQ(eTABNOTFOUND, catGetTableInfo(nullptr, hdbc_, "sys_type", &n, &t));
    struct Case {
        std::string text;
        KIV_RETCODE rc;
    };
    const std::string q511(511, 'q');
    const Case cases[] = {
        {std::string(600, 'q') + ".t", eINVDBNAMESPEC}, // a qualifier over 511: refused, not cut to an open name
        {q511 + ".t", eDBNOTOPEN},                      // 511 is read whole
        {"d1." + std::string(509, 't'), eTABNOTFOUND},
        {std::string(256, 't'), eTABNOTFOUND},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, catGetTableInfo(nullptr, hdbc_, c.text.c_str(), &n, &t)) << c.text.size();
    }
}

TEST_F(OpenDb, AUnionIsAllowedOnlyBeforeAUserDatabaseIsOpen) {
    ZSQL_DBID n = 0;
    const char *toOpen = nullptr;
    KIV_BOOL_T isUnion = KIV_FALSE;
    ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, "a|b", &toOpen, &isUnion));
    EXPECT_EQ(KIV_TRUE, isUnion);
    ASSERT_EQ(sOKAY, catOpenSyscatDb(hdbc_));
    ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, "a|b", &toOpen, &isUnion));
    open("d1");
    EXPECT_EQ(eSQL_UNIONOPEN, catOpenDatabase(hdbc_, "a|b", KIV_OPEN_SHARED, &n));
    EXPECT_EQ(2, hdbc_->nodbs);
    ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, "d2", &toOpen, &isUnion));
    EXPECT_EQ(KIV_FALSE, isUnion);
    EXPECT_STREQ("d2", toOpen);
}

// On a remote file server a bare name goes to the server of the system
// catalog: the one the connection was made to, or the default server when
// it named none. A name with a location stays as it is.
TEST_F(OpenDb, ABareNameOnARemoteServerGoesBesideTheSystemCatalog) {
    const TFS_TYPE type = hdbc_->tfsType;
    const std::string syscat = hdbc_->syscat_name;
    hdbc_->tfsType = TFS_TYPE_REMOTE;
    struct Case {
        const char *tfsloc; // nullptr: the connection named no server
        const char *spec;
        const char *toOpen;
    };
    const Case cases[] = {
        {"tfs-tcp://127.0.0.1:5000/", "d2", "tfs-tcp://127.0.0.1:5000/d2"},
        {"tfs-tcp://[::1]:99,30/", "d2", "tfs-tcp://[::1]:99,30/d2"},
        {"tfs-shm://srv/", "d2", "tfs-shm://srv/d2"},
        {"tfs:///", "d2", "tfs:///d2"},
        {nullptr, "d2", "tfs:///d2"},
        {"tfs-tcp://127.0.0.1:5000/", "tfs-tcp://other:7/d2", "tfs-tcp://other:7/d2"},
        {"tfs-tcp://127.0.0.1:5000/", "d2@other:7", "d2@other:7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tfsloc != nullptr ? c.tfsloc : "(none)") + " " + c.spec);
        ASSERT_EQ(sOKAY, catSetSyscatName(hdbc_, c.tfsloc));
        const char *toOpen = nullptr;
        KIV_BOOL_T isUnion = KIV_TRUE;
        ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, c.spec, &toOpen, &isUnion));
        EXPECT_EQ(KIV_FALSE, isUnion);
        EXPECT_STREQ(c.toOpen, toOpen);
    }
    // Before any connect the catalog is plain "syscat": the default server.
    PSP_FREE_MEM(hdbc_->syscat_name, hdbc_->contag);
    hdbc_->syscat_name = kiv::tagStrdup(hdbc_->contag, syscat.c_str());
    ASSERT_NE(nullptr, hdbc_->syscat_name);
    const char *toOpen = nullptr;
    KIV_BOOL_T isUnion = KIV_TRUE;
    ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, "d2", &toOpen, &isUnion));
    EXPECT_STREQ("tfs:///d2", toOpen);
    hdbc_->tfsType = type;
    // Elsewhere a bare name stays bare.
    ASSERT_EQ(sOKAY, getDatabaseInfo(hdbc_, "d2", &toOpen, &isUnion));
    EXPECT_STREQ("d2", toOpen);
}

TEST_F(OpenDb, TheTableGrowsAndClosingOneMovesTheLaterOnesDown) {
    std::vector<std::string> want{"syscat"};
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "g" + std::to_string(i);
        EXPECT_EQ(i, open(name.c_str()));
        want.push_back(name);
    }
    EXPECT_EQ(want, names());
    // Varying order: the middle, the last, the first user database.
    for (const ZSQL_DBID k : {ZSQL_DBID{5}, ZSQL_DBID{10}, ZSQL_DBID{1}, ZSQL_DBID{3}}) {
        ASSERT_EQ(sOKAY, closeDatabase(hdbc_, k, nullptr, true));
        want.erase(want.begin() + k);
        EXPECT_EQ(want, names());
        // The vacated slot holds nothing of its occupant.
        const OPEN_DB &gone = hdbc_->dbs[hdbc_->nodbs];
        EXPECT_EQ(nullptr, gone.hDb);
        EXPECT_EQ(nullptr, gone.name);
        EXPECT_EQ(nullptr, gone.tblInfo);
        EXPECT_EQ(nullptr, gone.pUdf);
    }
    // Each entry's handle is its own database still.
    for (uint16_t i = 1; i < hdbc_->nodbs; ++i) EXPECT_EQ(4, hdbc_->dbs[i].tiCount);
    EXPECT_EQ(8, open("again"));
    EXPECT_EQ(4, hdbc_->dbs[8].tiCount);
}

TEST_F(OpenDb, ClosingAnEntryRenumbersPreparedStatements) {
    open("d1");
    open("d2");
    open("d3");
    // A prepared SELECT whose table list reads entries 1, 2 and 3, and a
    // prepared DELETE reading entry 3; a SELECT in limbo is left alone.
    struct Packet {
        SELECT_STMT head;
        TABLE_ACCESS tabs[3];
    };
    struct ModPacket {
        MOD_STMT head;
        TABLE_ACCESS tabs[1];
    };
    Packet sel{};
    ModPacket del{};
    Packet limbo{};
    for (Packet *p : {&sel, &limbo}) {
        p->head.notabs = 3;
        p->head.tabpos = static_cast<uint32_t>(offsetof(Packet, tabs) - offsetof(SELECT_STMT, data));
        for (uint16_t i = 0; i < 3; ++i) p->tabs[i].dbno = static_cast<ZSQL_DBID>(i + 1);
    }
    del.head.notabs = 1;
    del.head.tabpos = static_cast<uint32_t>(offsetof(ModPacket, tabs) - offsetof(MOD_STMT, data));
    del.tabs[0].dbno = 3;
    KIV_STMT s1 = newStmt(), s2 = newStmt(), s3 = newStmt();
    s1->stype = sqlSELECT;
    s1->state = SS_PREPARED;
    s1->stmtpkt = &sel;
    s2->stype = sqlDELETE;
    s2->state = SS_PREPARED;
    s2->stmtpkt = &del;
    s3->stype = sqlSELECT;
    s3->state = SS_LIMBO;
    s3->stmtpkt = &limbo;

    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    EXPECT_EQ((std::vector<std::string>{"syscat", "d1", "d3"}), names());
    EXPECT_EQ(1, sel.tabs[0].dbno);
    EXPECT_EQ(2, sel.tabs[1].dbno); // the closed entry's number is not ours to change
    EXPECT_EQ(2, sel.tabs[2].dbno);
    EXPECT_EQ(2, del.tabs[0].dbno);
    EXPECT_EQ(3, limbo.tabs[2].dbno);
    for (KIV_STMT s : {s1, s2, s3}) s->stmtpkt = nullptr;
}

TEST_F(OpenDb, ClosingEverythingClosesTheCatalogAndStartsAgain) {
    open("d1");
    open("d2");
    ASSERT_EQ(sOKAY, catCloseAllDatabases(hdbc_, nullptr));
    EXPECT_EQ(0, hdbc_->nodbs);
    EXPECT_EQ(nullptr, hdbc_->dbs);
    EXPECT_EQ(1, open("d2"));
    EXPECT_EQ((std::vector<std::string>{"syscat", "d2"}), names());
}

TEST_F(OpenDb, AFailedOpenLeavesNoEntry) {
    ASSERT_EQ(sOKAY, catalogSet(hdbc_, nullptr));
    ZSQL_DBID n = 0;
    EXPECT_EQ(eNODB, catOpenDatabase(hdbc_, "missing", KIV_OPEN_SHARED, &n));
    EXPECT_EQ((std::vector<std::string>{"syscat"}), names());
    EXPECT_EQ(nullptr, hdbc_->dbs[1].name);
}

TEST_F(OpenDb, DroppingAndEmptyingDatabases) {
    open("d1");
    // Empty a database with a row in it.
    KIV_TRANS trans = nullptr;
    KIV_DB db = hdbc_->dbs[1].hDb;
    ASSERT_GE(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, nullptr, 0, &trans), 0);
    uint32_t pos = 0;
    const KIV_TABLE_ID tid = sch_tbl_constant(sch_find_table_by_name(db->sch, "sys_table", &pos));
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tid, nullptr, 0, nullptr));
    ASSERT_EQ(sOKAY, transEndOrRollback(trans, sOKAY));
    auto rows = [&] {
        KIV_TRANS read = nullptr;
        EXPECT_GE(kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &read), 0);
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tid, &c));
        uint64_t n = 99;
        EXPECT_EQ(sOKAY, kiv_cursorGetCount(c, &n));
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, kiv_transEnd(read));
        return n;
    };
    ASSERT_EQ(1u, rows());
    ASSERT_EQ(sOKAY, catInitDatabase(hdbc_, "d1"));
    EXPECT_EQ(0u, rows());

    ASSERT_EQ(sOKAY, catDropDatabase(hdbc_, "d1", false));
    EXPECT_EQ(1, hdbc_->nodbs);
    // Gone from the server: without a catalog it cannot be opened again.
    ASSERT_EQ(sOKAY, catalogSet(hdbc_, nullptr));
    ZSQL_DBID n = 0;
    EXPECT_EQ(eNODB, catOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED, &n));
    EXPECT_EQ(sOKAY, catDropDatabase(hdbc_, "d1", true));
}

} // namespace
