// ddl_session_test.cpp - the DDL session over the test grammar
// sessiontest.y: opening with options, statements that build or alter a
// schema, the schema handed out (or kept) when the session ends, forward
// references completed by a later CREATE TABLE or reported at the place
// they were written, errors ending a statement at its catch frame, the
// statement cleanup callback, the log, the callbacks of live DDL, and the
// completion of a touched table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psp/memory/allocator.h"
#include "catalog_fixture.h"
#include "ddl/entry/ddl_begin.h"
#include "ddl/session/ddl_session.h"
#include "schema_fixture.h"
#include "session_fixture.h"

namespace {

using kivtest::Raised;
using sessiontest::events;

using Events = std::vector<std::string>;

class DdlSession : public kivtest::SessionTest {
  protected:
    // The reference catalog's schema (tables OWNER and MEMBER), which a test
    // gives to the session and destroys itself.
    SCH_INFO loadReferenceSchema() {
        SCH_INFO sch = nullptr;
        EXPECT_EQ(sOKAY, sch_read_database_schema(&sch, nullptr, kivtest::kReferenceCatalog, KIV_TRUE));
        return sch;
    }
    // Puts something into the catalog tag, so that emptying it shows.
    void fillCatalogTag() { ASSERT_NE(nullptr, PSP_GET_MEM(64, cattag, PSP_MEM_PLAIN, nullptr)); }
    uint64_t catalogTagUsed() { return kivtest::tagInfo(cattag).used.current; }
    // Whether the handle still has a frame pushed: popping from an empty stack
    // is refused with eSYS_ERRCATCH.
    bool framePushed() { return kivErrorCatchPop(err.h) != eSYS_ERRCATCH; }
};

// ---- opening ----------------------------------------------------------------

TEST_F(DdlSession, BeginReadsItsOptions) {
    struct Case {
        const char *options;
        const char *nmspace, *locale;
        KIV_BOOL_T overwrite, unicode;
    };
    const Case cases[] = {
        {"overwrite=yes;unicode=1", nullptr, nullptr, KIV_TRUE, KIV_TRUE},
        {"overwrite=no;unicode=0", nullptr, nullptr, KIV_FALSE, KIV_FALSE},
        {"OVERWRITE=Y", nullptr, nullptr, KIV_TRUE, KIV_FALSE},
        {"overwrite=true;unicode=yes", nullptr, nullptr, KIV_FALSE, KIV_FALSE}, // first letters Y/y and 1 only
        {"namespace=ns_;locale=\"de_DE.UTF-8\"", "ns_", "de_DE.UTF-8", KIV_FALSE, KIV_FALSE},
        {"namespace=;locale=", nullptr, nullptr, KIV_FALSE, KIV_FALSE},
        {"", nullptr, nullptr, KIV_FALSE, KIV_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        open(c.options);
        auto same = [](const char *want, const char *got) {
            return want == nullptr ? got == nullptr : got != nullptr && std::string(want) == got;
        };
        EXPECT_TRUE(same(c.nmspace, ddl->nmspace));
        EXPECT_TRUE(same(c.locale, ddl->locale));
        EXPECT_EQ(c.overwrite, ddl->overwrite_ok);
        EXPECT_EQ(c.unicode, ddl->unicode_enabled);
        EXPECT_EQ(eBADCAT, end(nullptr)); // nothing was built
    }
}

TEST_F(DdlSession, BeginSetsTheDefaultsAndTheParserRecord) {
    const char name[] = "db";
    ASSERT_EQ(sOKAY, ddlBegin(name, nullptr, cattag, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
    ASSERT_NE(nullptr, ddl->dbname);
    EXPECT_NE(name, ddl->dbname); // a copy
    EXPECT_STREQ("db", ddl->dbname);
    EXPECT_EQ(KIV_TRUE, ddl->alter_db);
    EXPECT_EQ(2, ddl->dateFormat);
    EXPECT_EQ(ddlBENIGN, ddl->stype);
    EXPECT_EQ(nullptr, ddl->sch);
    EXPECT_EQ(err.h, ddl->hErr);
    EXPECT_EQ(cattag.get(), ddl->cattag);
    ASSERT_NE(nullptr, ddl->hLex); // a lexer of its own
    const B_YYPDATA *pd = ddl->yypdata;
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(sizeof(YYSTYPE), pd->yytoksize);
    EXPECT_EQ(ddl, pd->yyctx);
    EXPECT_EQ(&ddlLex, pd->yylex);
    EXPECT_EQ(&ddlSyntaxError, pd->yysyntaxerr);
    EXPECT_EQ(ddl->parsetag, pd->yytag);
    EXPECT_NE(ddl->ddltag, ddl->parsetag);
}

TEST(DdlSessionBegin, RefusesBadArgumentsAndLeavesNothingBehind) {
    kivtest::ErrorHandle err;
    const uint32_t tags = psp_liveTagCount();
    KIV_DDL ddl = reinterpret_cast<KIV_DDL>(&err);
    EXPECT_EQ(eINVFCNARG,
              ddlBegin(nullptr, nullptr, nullptr, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(eINVFCNARG,
              ddlBegin(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ddl));
    struct Case {
        const char *options;
        KIV_RETCODE code;
    };
    for (const Case &c :
         {Case{"=x", eINVKEYVALUE}, Case{"namespace=a,b", eVALUEISLIST}, Case{"unicode=1,1", eVALUEISLIST}}) {
        ddl = reinterpret_cast<KIV_DDL>(&err);
        EXPECT_EQ(c.code, ddlBegin("db", nullptr, nullptr, nullptr, nullptr, err.h, c.options, nullptr, nullptr, &ddl))
            << c.options;
        EXPECT_EQ(nullptr, ddl);
    }
    EXPECT_EQ(tags, psp_liveTagCount());
    EXPECT_TRUE(err.raised.empty()); // opening reports by code only
}

// ---- statements and the end of the session --------------------------------

TEST_F(DdlSession, StatementsBuildTheSchemaThatTheEndHandsOut) {
    const uint32_t tags = psp_liveTagCount();
    open();
    EXPECT_EQ(sOKAY, exec("CREATE TABLE a"));
    EXPECT_EQ(sOKAY, exec("create table b;")); // a trailing semicolon is optional
    EXPECT_EQ(sOKAY, exec("  -- nothing but a comment\n"));
    EXPECT_EQ((Events{"table A", "table B"}), events());
    ASSERT_NE(nullptr, ddl->sch);
    ASSERT_EQ(2u, ddl->nextTable);
    EXPECT_EQ(ddl->pTables[1], ddl->curTab);
    EXPECT_EQ(ddlBENIGN, ddl->stype);

    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    ASSERT_NE(nullptr, cat);
    ASSERT_EQ(3, cat->next_table);
    EXPECT_STREQ("A", cat->tables[1]->name);
    EXPECT_STREQ("B", cat->tables[2]->name);
    // Both tables were finalized: their rows have a layout.
    EXPECT_EQ(4u, sch_tbl_byte_len(cat->tables[1]));
    EXPECT_EQ(4u, sch_tbl_byte_len(cat->tables[2]));
    EXPECT_TRUE(err.raised.empty());
    sch_destroy(cat); // the caller's now
    EXPECT_EQ(tags, psp_liveTagCount());
}

TEST_F(DdlSession, ANullStatementIsRefusedWithoutTouchingTheSchema) {
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a"));
    const KIV_TBL_INDEX tables = ddl->sch->next_table;
    EXPECT_EQ(eINVFCNARG, exec(nullptr));
    EXPECT_EQ(tables, ddl->sch->next_table);
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eINVFCNARG, err.raised[0].code);
    EXPECT_EQ(eINVFCNARG, ddlExecDirectEx(nullptr, "CREATE TABLE a", 1));
}

TEST_F(DdlSession, WithoutAGrammarAStatementIsNotImplemented) {
    open();
    ddl->yypdata->yytab = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, exec("CREATE TABLE a"));
    EXPECT_EQ("DDL grammar", err.last().info);
    EXPECT_EQ(nullptr, ddl->sch);
}

TEST_F(DdlSession, EndWithoutASchemaIsABadCatalogAndEndsTheSession) {
    const uint32_t tags = psp_liveTagCount();
    open();
    SCH_INFO cat = reinterpret_cast<SCH_INFO>(&err);
    EXPECT_EQ(eBADCAT, end(&cat));
    EXPECT_EQ(reinterpret_cast<SCH_INFO>(&err), cat); // untouched
    EXPECT_EQ(tags, psp_liveTagCount());
    EXPECT_EQ(eINVFCNARG, ddlEndEx(nullptr, KIV_FALSE, nullptr));
}

TEST_F(DdlSession, KeepingTheSessionKeepsItsSchemaForLaterStatements) {
    SCH_INFO sch = loadReferenceSchema();
    ASSERT_NE(nullptr, sch);
    open(nullptr, sch);
    ASSERT_EQ(sOKAY, exec("ALTER TABLE owner"));
    EXPECT_EQ(ddlBENIGN, ddl->stype); // reset after the statement
    ddl->pActionList = static_cast<ALTER_ACTION *>(ddlGetMem(ddl, ddl->ddltag, sizeof(ALTER_ACTION)));

    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, ddlEndEx(ddl, KIV_TRUE, &cat));
    EXPECT_EQ(sch, cat);
    EXPECT_EQ(nullptr, ddl->curTab);
    EXPECT_EQ(nullptr, ddl->pActionList);
    EXPECT_EQ(1u, ddl->nextTable); // the tables touched stay listed

    // The same schema takes the next statements.
    ASSERT_EQ(sOKAY, exec("CREATE TABLE extra"));
    EXPECT_EQ(sch, ddl->sch);
    EXPECT_NE(nullptr, sessiontest::findTable(sch, "EXTRA"));
    cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    EXPECT_EQ(sch, cat);
    EXPECT_EQ(4u, sch_tbl_byte_len(sessiontest::findTable(sch, "EXTRA")));
    sch_destroy(sch);
}

// ---- forward references ------------------------------------------------------

TEST_F(DdlSession, AForwardReferenceIsCompletedWhenItsTableIsCreated) {
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES b", 3));
    EXPECT_NE(nullptr, ddlFindForwardRef(ddl, "b")); // names compare without case
    ASSERT_EQ(sOKAY, exec("CREATE TABLE b", 4));
    EXPECT_EQ((Events{"table A", "waits for B at 3:27", "table B", "completes B from 3:27"}), events());
    EXPECT_EQ(nullptr, ddl->pFwdRefs);
    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    ASSERT_NE(nullptr, cat);
    sch_destroy(cat);
}

TEST_F(DdlSession, AForwardReferenceNeverCompletedFailsAtItsPosition) {
    const uint32_t tags = psp_liveTagCount();
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES \"Ghost\"", 7));
    fillCatalogTag();
    SCH_INFO cat = nullptr;
    EXPECT_EQ(eDDL_NOREFDTABLE, end(&cat));
    EXPECT_EQ(nullptr, cat);             // the schema is not handed out,
    EXPECT_EQ(0u, catalogTagUsed());     // the catalog tag is emptied,
    EXPECT_EQ(tags, psp_liveTagCount()); // and the session's own schema went with it
    ASSERT_FALSE(err.raised.empty());
    const Raised &r = err.raised[0];
    EXPECT_EQ(eDDL_NOREFDTABLE, r.code);
    EXPECT_EQ("Ghost", r.info);
    EXPECT_EQ("", r.file);
    EXPECT_EQ(7, r.line);
    EXPECT_EQ(27, r.column);
    // The handle is left holding the reference's place.
    const Raised now = err.last();
    EXPECT_EQ(eDDL_NOREFDTABLE, now.code);
    EXPECT_EQ("Ghost", now.info);
    EXPECT_EQ(7, now.line);
    EXPECT_EQ(27, now.column);
}

TEST_F(DdlSession, EveryWaitingReferenceIsReportedAndTheLastRaisedAgain) {
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES x", 1));
    ASSERT_EQ(sOKAY, exec("CREATE TABLE b"));
    // A reference remembered with the place in a named script.
    YYTOKPOS pos{};
    strcpy(pos.file, "shop.sdl");
    pos.line = 12;
    pos.column = 5;
    auto *ref = static_cast<DDL_REF *>(ddlGetMem(ddl, ddl->ddltag, sizeof(DDL_REF)));
    AddForwardRef(ddl, "y", 0, nullptr, ref, &pos);
    EXPECT_EQ(eDDL_NOREFDTABLE, end(nullptr));
    // Newest first, then the last one reported again.
    ASSERT_EQ(3u, err.raised.size());
    auto same = [](const Raised &r, const char *info, const char *file, int32_t line, int32_t column) {
        return r.code == eDDL_NOREFDTABLE && r.info == info && r.file == file && r.line == line && r.column == column;
    };
    EXPECT_TRUE(same(err.raised[0], "y", "shop.sdl", 12, 5));
    EXPECT_TRUE(same(err.raised[1], "X", "", 1, 27));
    EXPECT_TRUE(same(err.raised[2], "X", "", 1, 27));
}

TEST_F(DdlSession, AReferenceWhoseTableFailedBeforeCompletingItStillFails) {
    // The table B is made, but its statement fails before the reference to
    // it is completed: the reference is unbound, so the schema must not be
    // handed out although a table of that name exists.
    static KIV_RETCODE (*const failOnB)(KIV_DB, SCH_TBL_INFO) = [](KIV_DB, SCH_TBL_INFO t) {
        return strcmp(t->name, "B") == 0 ? eDDL_INVCHGFORKEY : sOKAY;
    };
    DDL_DYNAMIC_FCNS dynamic{};
    dynamic.createTable = failOnB;
    open(nullptr, nullptr, nullptr, &dynamic);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES b", 2));
    EXPECT_EQ(eDDL_INVCHGFORKEY, exec("CREATE TABLE b", 3));
    EXPECT_NE(nullptr, sessiontest::findTable(ddl->sch, "B"));
    SCH_INFO cat = nullptr;
    EXPECT_EQ(eDDL_NOREFDTABLE, end(&cat));
    EXPECT_EQ(nullptr, cat);
    EXPECT_EQ(2, err.last().line);
    EXPECT_EQ(27, err.last().column);
}

TEST_F(DdlSession, AGivenSchemaOutlivesAFailedEnd) {
    SCH_INFO sch = loadReferenceSchema();
    open(nullptr, sch);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES nowhere"));
    SCH_INFO cat = nullptr;
    EXPECT_EQ(eDDL_NOREFDTABLE, end(&cat));
    EXPECT_EQ(nullptr, cat);
    // Still the caller's, still whole.
    EXPECT_NE(nullptr, sessiontest::findTable(sch, "A"));
    EXPECT_NE(nullptr, sessiontest::findTable(sch, "owner"));
    sch_destroy(sch);
}

TEST_F(DdlSession, AFailedEndThatKeepsTheSessionLeavesItUsable) {
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES b"));
    EXPECT_EQ(eDDL_NOREFDTABLE, ddlEndEx(ddl, KIV_TRUE, nullptr));
    EXPECT_EQ(1u, ddl->errcount);
    EXPECT_NE(nullptr, ddl->pFwdRefs);
    // Errors counted stay counted.
    ASSERT_EQ(sOKAY, exec("CREATE TABLE b"));
    EXPECT_EQ(eDDL_ERRORS, end(nullptr));
}

// ---- errors ----------------------------------------------------------------

TEST_F(DdlSession, ErrorsEndTheStatementAtItsFrame) {
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info;
        int32_t line, column;
    };
    const Case cases[] = {
        {"CHECK 14525", static_cast<KIV_RETCODE>(-14525), "raised by the statement", 1, 7},
        // A status ends the statement too, although kivErrorEx returns it
        // (and no handler sees it).
        {"SET 10000", sNOTFOUND, "raised by the statement", 1, 5},
        {"CREATE TABLE ;", eDDL_SYNTAX, ";", 0, 0},
        {"CREATE TABLE x'0'", eDDL_SYNTAX, "bad binary literal", 1, 14},
        {"CREATE TABLE\n select", eSQLRESERVED, "SELECT", 2, 2},
        {"ALTER TABLE nothere", eTABNOTFOUND, "NOTHERE", 1, 13},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        events().clear();
        err.raised.clear();
        EXPECT_EQ(c.code, exec(c.text));
        EXPECT_EQ(c.code < 0 ? 1u : 0u, err.raised.size());
        const Raised r = err.last();
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.info, r.info);
        EXPECT_EQ(c.line, r.line);
        EXPECT_EQ(c.column, r.column);
        EXPECT_TRUE(events().empty()) << "the action went on after the raise";
        EXPECT_EQ(ddlBENIGN, ddl->stype);
        EXPECT_EQ(0u, ddl->errcount); // the statement's frame took the error
        EXPECT_FALSE(framePushed());
    }
    // The session goes on.
    EXPECT_EQ(sOKAY, exec("CREATE TABLE a"));
}

TEST_F(DdlSession, AHandlerThatIgnoresTheErrorMakesTheStatementSucceed) {
    open();
    err.replaceWith = sOKAY;
    EXPECT_EQ(sOKAY, exec("CHECK 10021"));
    EXPECT_EQ(eINVFCNARG, kivErrorStat(err.h)); // the handle still holds the error
    EXPECT_TRUE(events().empty());
}

TEST_F(DdlSession, OnlyARaiseWithoutAFrameRunsTheStatementCleanup) {
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a"));
    // After the statement its cleanup is gone from the handle.
    EXPECT_EQ(eNOTFOUND, kivErrorEx(err.h, eNOTFOUND, nullptr, nullptr, 0, 0, __FILE__, __LINE__));
    EXPECT_EQ(0u, ddl->errcount);

    // Installed, it runs for a raise without a frame: one error counted, the
    // statement kind reset, the parse tag emptied, and it removes itself.
    ASSERT_EQ(sOKAY, kivErrorSetCleanup(err.h, ddlCleanup, ddl));
    ddl->stype = ddlCRTABLE;
    ASSERT_NE(nullptr, PSP_GET_MEM(100, ddl->parsetag, PSP_MEM_PLAIN, nullptr));
    EXPECT_EQ(eNOTFOUND, kivErrorEx(err.h, eNOTFOUND, nullptr, nullptr, 0, 0, __FILE__, __LINE__));
    EXPECT_EQ(1u, ddl->errcount);
    EXPECT_EQ(ddlBENIGN, ddl->stype);
    EXPECT_EQ(0u, kivtest::tagInfo(ddl->parsetag).used.current);
    EXPECT_EQ(eNOTFOUND, kivErrorEx(err.h, eNOTFOUND, nullptr, nullptr, 0, 0, __FILE__, __LINE__));
    EXPECT_EQ(1u, ddl->errcount);

    // A session with errors counted hands out nothing.
    fillCatalogTag();
    err.raised.clear();
    SCH_INFO cat = nullptr;
    EXPECT_EQ(eDDL_ERRORS, end(&cat));
    EXPECT_EQ(nullptr, cat);
    EXPECT_EQ(0u, catalogTagUsed());
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eDDL_ERRORS, err.raised[0].code);
}

TEST_F(DdlSession, EndingRaisesAsCodesEvenUnderTheCallersFrame) {
    // A caller that has a frame of its own on the handle (an SQL statement
    // running DDL) gets the end's failure back as a code: the end is not cut
    // short by an unwind.
    open();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES b"));
    kiv::ErrorFrame outer(err.h);
    KIV_RETCODE ended = sOKAY;
    const KIV_RETCODE rc = outer.run("caller", [&] {
        KIV_DDL d = ddl;
        ddl = nullptr;
        ended = ddlEndEx(d, KIV_FALSE, nullptr);
        return sOKAY;
    });
    EXPECT_EQ(sOKAY, rc);
    EXPECT_EQ(eDDL_NOREFDTABLE, ended);
}

// ---- the log ------------------------------------------------------------------

TEST_F(DdlSession, TheLogReceivesEveryStatementAndTheCommitActionMark) {
    kivtest::TempDir dir;
    const std::string path = dir.file("ddl.log");
    PSP_FILE_STREAM log = psp_fopen(path.c_str(), "w", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, log);
    open(nullptr, nullptr, log);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE a"));
    ASSERT_EQ(eDDL_SYNTAX, exec("CREATE oops"));
    ASSERT_EQ(sOKAY, exec("ALTER TABLE a"));
    ddl->pActionList = static_cast<ALTER_ACTION *>(ddlGetMem(ddl, ddl->ddltag, sizeof(ALTER_ACTION)));
    ddl->pActionList->type = actENCRYPT;
    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    sch_destroy(cat);
    ASSERT_EQ(0, psp_fclose(log));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("CREATE TABLE a;\nCREATE oops;\nALTER TABLE a;\n"
              "\n/* commit-time DDL action list:\nend of commit-time action list */\n",
              text.str());
}

// ---- live DDL ------------------------------------------------------------------

// The calls the core engine's callbacks received, per thread.
std::vector<std::string> &calls() {
    thread_local std::vector<std::string> list;
    return list;
}
KIV_RETCODE convertResult = sOKAY;

std::string onDb(KIV_DB db) { return db != nullptr ? std::string(" on ") + db->name : " without a database"; }

KIV_RETCODE recordCreateTable(KIV_DB db, SCH_TBL_INFO t) {
    calls().push_back(std::string("createTable ") + t->name + onDb(db));
    return sOKAY;
}
KIV_RETCODE recordConvertCache(KIV_DB db, SCH_TBL_INFO t) {
    calls().push_back(std::string("convertCache ") + t->name + onDb(db));
    return convertResult;
}
KIV_RETCODE recordCheckForNulls(KIV_DB db, SCH_COL_INFO col, KIV_BOOL_T *hasNull) {
    calls().push_back(std::string("checkForNulls ") + col->name + onDb(db));
    *hasNull = KIV_TRUE;
    return convertResult;
}

class DdlLiveSession : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        calls().clear();
        convertResult = sOKAY;
        dynamic.createTable = recordCreateTable;
        dynamic.convertCache = recordConvertCache;
        validate.checkForNulls = recordCheckForNulls;
        db.head.db.unicode_enabled = KIV_TRUE;
        sch = loadReferenceSchema();
        open(nullptr, sch, nullptr, &dynamic, &validate);
        ddl->db = &db;
    }
    void TearDown() override {
        DdlSession::TearDown();
        sch_destroy(sch);
    }

    DDL_DYNAMIC_FCNS dynamic{};
    DDL_VALIDATE_FCNS validate{};
    KIV_DB_S db{{}, "shop"}; // unicode flag set in SetUp
    SCH_INFO sch = nullptr;
};

TEST_F(DdlLiveSession, StatementsCallTheFilledSlotsWithTheOpenDatabase) {
    ASSERT_EQ(sOKAY, exec("ALTER TABLE owner"));
    ASSERT_EQ(sOKAY, exec("CREATE TABLE c"));
    EXPECT_EQ((std::vector<std::string>{"convertCache owner on shop", "createTable C on shop"}), calls());
    EXPECT_EQ((Events{"alter OWNER", "told convertCache", "table C", "told createTable"}), events());

    // An empty slot is skipped.
    dynamic.convertCache = nullptr;
    events().clear();
    ASSERT_EQ(sOKAY, exec("ALTER TABLE owner"));
    EXPECT_EQ((Events{"alter OWNER"}), events());
    // So is a session without a table.
    ddl->dynamicFcns = nullptr;
    events().clear();
    ASSERT_EQ(sOKAY, exec("CREATE TABLE d"));
    EXPECT_EQ((Events{"table D"}), events());
    EXPECT_EQ(2u, calls().size());
}

TEST_F(DdlLiveSession, ACallbackFailureEndsTheStatementAtItsPosition) {
    convertResult = eDDL_INVCHGFORKEY;
    EXPECT_EQ(eDDL_INVCHGFORKEY, exec("ALTER TABLE\n   owner", 5));
    EXPECT_EQ((Events{"alter OWNER"}), events());
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eDDL_INVCHGFORKEY, err.raised[0].code);
    EXPECT_EQ("OWNER", err.raised[0].info);
    EXPECT_EQ(6, err.raised[0].line);
    EXPECT_EQ(4, err.raised[0].column);
}

TEST_F(DdlLiveSession, TheValidationSlotOutsideAStatementReturnsItsFailure) {
    SCH_COL_INFO col = sessiontest::findTable(sch, "owner")->cols[0];
    KIV_BOOL_T hasNull = KIV_FALSE;
    EXPECT_TRUE(DDL_CALL_VALIDATE(ddl, checkForNulls, "ID", nullptr, col, &hasNull));
    EXPECT_EQ(KIV_TRUE, hasNull);
    convertResult = eCOLNOTFOUND;
    EXPECT_TRUE(DDL_CALL_VALIDATE(ddl, checkForNulls, "ID", nullptr, col, &hasNull));
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ(eCOLNOTFOUND, err.raised[0].code);
    EXPECT_EQ("ID", err.raised[0].info);
    ddl->validateFcns = nullptr;
    EXPECT_FALSE(DDL_CALL_VALIDATE(ddl, checkForNulls, "ID", nullptr, col, &hasNull));
    EXPECT_EQ(2u, calls().size());
}

TEST_F(DdlLiveSession, TheOpenDatabasesUnicodeFlagIsTheOneInForce) {
    ddl->unicode_enabled = KIV_FALSE;
    EXPECT_EQ(KIV_TRUE, ddlUnicode(ddl));
    db.head.db.unicode_enabled = KIV_FALSE;
    ddl->unicode_enabled = KIV_TRUE;
    EXPECT_EQ(KIV_FALSE, ddlUnicode(ddl));
    ddl->db = nullptr;
    EXPECT_EQ(KIV_TRUE, ddlUnicode(ddl));
}

// ---- completing a table ------------------------------------------------------

TEST_F(DdlSession, FinalizingATableCompletesTheReferencesMadeForIt) {
    kivtest::SchemaBuilder b;
    SCH_TBL_INFO owner = b.table("owner", {{"id", KIV_INT32, true}});
    SCH_TBL_INFO member = b.table("member", {{"id", KIV_INT32, true}, {"owner_id", KIV_INT32, false}});
    SCH_KEY_INFO pk = b.key(owner, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    ASSERT_EQ(sOKAY, sch_ref_set_refkey(b.reference(member, owner, {1}, {}), pk->ndx));
    open(nullptr, b.sch);
    DDL_TABLE *entry = ddlAddTable(ddl, member, KIV_TRUE);
    ASSERT_EQ(entry, ddl->curTab);
    DDL_REF ref{member->refs[0], 1, nullptr};
    ddlAddTableRef(ddl, entry, &ref);
    ASSERT_EQ(1u, b_llGetNodeCount(entry->llRefs));

    EXPECT_EQ(0u, sch_tbl_byte_len(member));
    ASSERT_EQ(sOKAY, ddlFinalizeTable(ddl, entry));
    EXPECT_EQ(0u, b_llGetNodeCount(entry->llRefs));
    EXPECT_STREQ("member_owner_id", member->refs[0]->name); // named by default
    EXPECT_EQ(member->refs[0], member->cols[1]->ref);       // the column knows its reference
    EXPECT_LT(0u, sch_tbl_byte_len(member));                // the table has its layout

    // A reference that cannot be finalized stays on the list, and the
    // failure is raised (here outside a statement: returned).
    ASSERT_EQ(sOKAY, sch_ref_set_num_cols(member->refs[0], 2));
    ddlAddTableRef(ddl, entry, &ref);
    EXPECT_EQ(eBADCAT, ddlFinalizeTable(ddl, entry));
    EXPECT_EQ(1u, b_llGetNodeCount(entry->llRefs));
    ASSERT_EQ(1u, err.raised.size());
    EXPECT_EQ("member", err.raised[0].info);
    EXPECT_EQ(0, err.raised[0].line);
    ddl->nextTable = 0; // the session does not end on the broken table
    ddl->curTab = nullptr;
    // The reference pairs its columns with its key's elements again: a
    // session ends on a whole model.
    ASSERT_EQ(sOKAY, sch_ref_set_num_cols(member->refs[0], 1));
    EXPECT_EQ(sOKAY, end(nullptr)); // before the builder's schema goes
}

TEST_F(DdlSession, AnEntryWithoutATableIsLeftAlone) {
    open();
    DDL_TABLE dropped{};
    EXPECT_EQ(sOKAY, ddlFinalizeTable(ddl, &dropped));
    EXPECT_EQ(eINVFCNARG, ddlFinalizeTable(ddl, nullptr));
}

} // namespace
