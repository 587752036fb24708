// stmt_compile_test.cpp - the database, transaction, lock, SET, UNSET,
// statistics and encryption statements through kiv_stmtPrepare: the
// packets they compile into (every one checked with pktValidate), the
// checks made while compiling, with their codes and info texts, and the
// texts that are no statement of these forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/options/option_keys.h"
#include "base/options/sql_options.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivdate.h"
#include "psp/system/fault_inject.h"
#include "select_run.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {
namespace stmt_compile_test {

// Compiles statement texts against one or two small open databases and compares what the statement
// handle then holds with tables of expected values. Texts mostly go through prepare(), which
// checks the packet header against s_; the tests then read the packet body with pkt<R>() or
// start(), and the text of a refusal with errorInfo(). These helpers look at the shared s_ and
// hdbc_, so what they give belongs to the latest prepare and has to be read before the next one.
// The connection's options are shared too: some tests set them before a prepare because compiling
// reads them, and an accepted START TRANSACTION with an isolation level changes one.
constexpr char kDb1Ddl[] = "CREATE TABLE t (a INT32);\nCREATE TABLE u (b INT32);\n";
// The table name w does not occur in d1, nor t and u here, so whether a bare table name is found
// shows which database it was looked up in.
constexpr char kDb2Ddl[] = "CREATE TABLE w (c INT32);\n";

class StmtCompile : public kivtest::SelectBlockTest {
  protected:
    // The base fixture is set up first, since opening d1 uses its connection. Each test therefore
    // starts with d1 open and, until openSecond() runs, as the database that bare table names
    // refer to.
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kDb1Ddl, "d1");
    }
    // Opens a second database, d2, with its own table w.
    void openSecond() {
        // A failing ASSERT only returns from this helper, not from the test that called it.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that they do not go on without d2.
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDb2Ddl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d2", KIV_OPEN_SHARED, &n));
    }

    // Prepares text: its code; a packet it made must be well formed and
    // carry the statement's type and code.
    KIV_RETCODE prepare(const std::string &text) {
        // The code is handed back unjudged, so the same helper serves texts that must compile and
        // texts that must be refused. The packet checks are EXPECTs because an ASSERT cannot be
        // used in a function that returns a value.
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text.c_str());
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
            const auto *hdr = static_cast<const STMT_HDR *>(s_->stmtpkt);
            EXPECT_EQ(static_cast<uint32_t>(s_->stype), hdr->stype) << text;
            EXPECT_EQ(s_->scode, hdr->scode) << text;
            EXPECT_EQ(s_->stmtsz, hdr->pktsz) << text;
            // Packet sizes are whole multiples of 8, so a name or string of odd length is followed
            // by padding. Tests that derive a size from a text have to round up in the same way.
            EXPECT_EQ(0u, hdr->pktsz % 8) << text;
        }
        return rc;
    }
    // The info text of the error the connection holds.
    std::string errorInfo() const {
        // The pointer starts as null and becomes an empty string if no text was set, so the result
        // can be compared directly without a null check in the tests.
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    // The cast is unchecked: R has to be the packet struct that belongs to the statement just
    // compiled, and the prepare must have succeeded, since a refused one leaves stmtpkt null. The
    // reference points into the statement's current packet, so take it again after another
    // prepare.
    template <class R>
    const R &pkt() const {
        return *static_cast<const R *>(s_->stmtpkt);
    }
    // Turns the database name into its open number, then looks the table up in that database's
    // schema. The index has meaning only together with its database. Both names must exist,
    // because the found table is passed straight on to sch_tbl_index.
    KIV_TBL_INDEX tableOf(const char *db, const char *table) const {
        ZSQL_DBID n = 0;
        EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, db, &n));
        return sch_tbl_index(sch_find_table_by_name(hdbc_->dbs[n].hDb->sch, table, nullptr));
    }

    // The parts of a START packet.
    struct Start {
        std::string name, dbname;
        std::vector<uint32_t> modes;
        // counts[i] says how many entries of ids belong to modes[i]; ids is one flat list in the
        // order written. READ ONLY ON (t), READ WRITE ON (d1.u, t) gives counts {1, 2} and ids {t,
        // u, t}.
        std::vector<uint16_t> counts;
        std::vector<uint32_t> ids;
    };
    // Copies the variable part of the packet into plain containers, so the result stays usable
    // after the packet is gone. The positions in the packet are byte offsets from packetData(),
    // not from the packet's start.
    Start start() const {
        const auto &p = pkt<START_STMT>();
        const uint8_t *d = kiv::sql::packetData(&p);
        Start out;
        // The transaction name is optional and, when there is one, comes first in the data with
        // the database name behind it. A dbnmpos of 0 means the database name itself stands at the
        // start, so out.name has to stay empty.
        if (p.dbnmpos != 0) out.name = reinterpret_cast<const char *>(d);
        out.dbname = reinterpret_cast<const char *>(d + p.dbnmpos);
        for (uint16_t i = 0; i < p.noacts; ++i) {
            uint32_t m = 0;
            uint16_t c = 0;
            // The arrays are reached through byte offsets, so memcpy is used instead of a cast
            // that would assume alignment. Modes are 4 bytes wide and table counts 2: for i = 1
            // the reads are at modepos + 4 and notabspos + 2.
            std::memcpy(&m, d + p.modepos + 4 * i, 4);
            std::memcpy(&c, d + p.notabspos + 2 * i, 2);
            out.modes.push_back(m);
            out.counts.push_back(c);
        }
        // notabs is the total over all modes, not the count of one of them, so this loop stands
        // beside the one over noacts and not inside it.
        for (uint16_t i = 0; i < p.notabs; ++i) {
            uint32_t id = 0;
            std::memcpy(&id, d + p.tabidspos + 4 * i, 4);
            out.ids.push_back(id);
        }
        return out;
    }
};

TEST_F(StmtCompile, DatabaseStatementsCarryNameAndMode) {
    // Set before the first prepare because the default is read while compiling. The first case
    // gives no mode and expects this one; the others with a mode show that an explicit mode
    // overrides it.
    hdbc_->opts.defaultOpenMode = KIV_OPEN_EXCLUSIVE; // what OPEN without a mode takes
    struct Case {
        const char *text;
        STMT_TYPE type;
        SQL_SCODE scode;
        int32_t mode;
        const char *name;
    };
    // Database names keep the case they were written in, as MixedCase shows. A quoted name may
    // hold characters that a plain identifier cannot, such as the colon and slashes of a file
    // system prefix.
    const std::vector<Case> cases = {
        {"OPEN DATABASE d", sqlOPEN, sql_diagOPENDB, KIV_OPEN_EXCLUSIVE, "d"},
        {"OPEN DATABASE d IN READ ONLY MODE", sqlOPEN, sql_diagOPENDB, KIV_OPEN_READONLY, "d"},
        {"OPEN DATABASE d IN SHARE", sqlOPEN, sql_diagOPENDB, KIV_OPEN_SHARED, "d"},
        {"USE d EXCLUSIVE", sqlOPEN, sql_diagOPENDB, KIV_OPEN_EXCLUSIVE, "d"},
        {"use database MixedCase share", sqlOPEN, sql_diagOPENDB, KIV_OPEN_SHARED, "MixedCase"},
        {"OPEN DATABASE 'tfs:///x' READ ONLY", sqlOPEN, sql_diagOPENDB, KIV_OPEN_READONLY, "tfs:///x"},
        {"CLOSE DATABASE d;", sqlCLOSE, sql_diagNA, 0, "d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(c.type, s_->stype);
        EXPECT_EQ(c.scode, s_->scode);
        // OPEN and CLOSE share the DB_STMT layout. CLOSE has no mode to carry, and its field is
        // expected to be 0.
        EXPECT_EQ(c.mode, pkt<DB_STMT>().mode);
        EXPECT_STREQ(c.name, pkt<DB_STMT>().name);
    }
    ASSERT_EQ(sOKAY, prepare("INITIALIZE DATABASE d"));
    EXPECT_EQ(sqlINITDB, s_->stype);
    EXPECT_EQ(sql_diagINITDB, s_->scode);
    // INITIALIZE has a packet struct of its own, without a mode to check. The word DATABASE may be
    // left out, which the second form below shows.
    EXPECT_STREQ("d", pkt<INITDB_STMT>().name);
    ASSERT_EQ(sOKAY, prepare("INITIALIZE d"));
    EXPECT_STREQ("d", pkt<INITDB_STMT>().name);

    // MODE is taken only after IN.
    EXPECT_EQ(eSYNTAX, prepare("OPEN DATABASE d SHARE MODE"));
    // A name given as a string holds at most 255 characters.
    EXPECT_EQ(sOKAY, prepare("OPEN DATABASE '" + std::string(255, 'n') + "'"));
    // The limit of 256 in the message counts the terminator: 255 characters plus one make 256 and
    // pass, while 256 characters would need 257. Too long a name is refused and not cut short.
    EXPECT_EQ(eSTRTOOLONG, prepare("OPEN DATABASE '" + std::string(256, 'n') + "'"));
    EXPECT_EQ("max size of db name spec is 256", errorInfo());
    EXPECT_EQ(eSTRTOOLONG, prepare("CLOSE DATABASE '" + std::string(300, 'n') + "'"));
}

TEST_F(StmtCompile, UnionOfDatabasesJoinsItsMembersUnderTheName) {
    // The three members cover the three ways of joining. 'a/' ends in a slash, so the name is
    // appended as it is; '@b' gets the name in front; 'c' has neither, so a slash is put between.
    // The results are separated by a bar.
    ASSERT_EQ(sOKAY, prepare("OPEN DATABASE d AS UNION OF 'a/', '@b', 'c'")) << errorInfo();
    EXPECT_EQ(sqlDBUNION, s_->stype);
    EXPECT_EQ(sql_diagOPENUNION, s_->scode);
    const auto &p = pkt<DBUNION_STMT>();
    const uint8_t *d = kiv::sql::packetData(&p);
    EXPECT_STREQ("d", reinterpret_cast<const char *>(d));
    // The name d and its terminator take 2 bytes, and the joined spec starts at the next multiple
    // of 8, so its position is 8 and not 2.
    EXPECT_EQ(8u, p.specpos);
    EXPECT_STREQ("a/d|d@b|c/d", reinterpret_cast<const char *>(d + p.specpos));

    // A union of a single member is accepted and gives a spec without a bar.
    ASSERT_EQ(sOKAY, prepare("USE u AS UNION OF 'x'"));
    EXPECT_STREQ("x/u", reinterpret_cast<const char *>(kiv::sql::packetData(&pkt<DBUNION_STMT>()) +
                                                       pkt<DBUNION_STMT>().specpos));
    // One bad member refuses the whole statement, even after a good one. The info text names that
    // member as written, before the database name is joined to it.
    EXPECT_EQ(eINVTFSSPEC, prepare("OPEN DATABASE d AS UNION OF 'a', 'nosuch://h/'"));
    EXPECT_EQ("nosuch://h/", errorInfo());
}

TEST_F(StmtCompile, TransactionStatementsCarryTheirNames) {
    struct Case {
        const char *text;
        STMT_TYPE type;
        const char *id;
    };
    // The expected names are compared without regard to case further down, so the capitals here do
    // not fix how an unquoted name is stored. A name directly after ROLLBACK WORK is taken as a
    // savepoint even without TO SAVEPOINT.
    const std::vector<Case> cases = {
        {"COMMIT", sqlCOMMIT, ""},
        {"commit work", sqlCOMMIT, ""},
        {"PRECOMMIT WORK", sqlPRECOMMIT, ""},
        {"SAVEPOINT sp1", sqlSAVEPOINT, "SP1"},
        {"SAVEPOINT \"Mixed\"", sqlSAVEPOINT, "Mixed"},
        {"RELEASE SAVEPOINT sp1", sqlRELEASE, "SP1"},
        {"ROLLBACK", sqlROLLBACK, ""},
        {"ROLLBACK WORK", sqlROLLBACK, ""},
        {"ROLLBACK TO SAVEPOINT a_rather_long_savepoint_name", sqlROLLBACK, "A_RATHER_LONG_SAVEPOINT_NAME"},
        {"ROLLBACK WORK sp2", sqlROLLBACK, "SP2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(c.type, s_->stype);
        EXPECT_EQ(sql_diagNULL, s_->scode);
        EXPECT_STRCASEEQ(c.id, pkt<TRANS_STMT>().id);
        // The packet has to reach past the whole name and its terminator: the long name has 28
        // characters and needs 29 bytes from the offset of id. The check is not for equality
        // because rounding to 8 may add padding.
        EXPECT_GE(s_->stmtsz, offsetof(TRANS_STMT, id) + std::strlen(c.id) + 1);
    }
    // Each of these misses the form by one word: SAVEPOINT needs a name, RELEASE needs the word
    // SAVEPOINT before the name, and COMMIT takes no name at all.
    EXPECT_EQ(eSYNTAX, prepare("SAVEPOINT"));
    EXPECT_EQ(eSYNTAX, prepare("RELEASE sp1"));
    EXPECT_EQ(eSYNTAX, prepare("COMMIT sp1"));

    // None of them stands in a trigger's body.
    EXPECT_EQ(eSQL_NOTINTRIGGER, run([](PARSE_STATE *psp) {
                  // The compile function is called directly with the trigger bit set by hand,
                  // which tests its own check without needing the text of a whole trigger.
                  psp->phase |= ZSQL_PH_TRIGGER;
                  sscTransact(sqlCOMMIT, nullptr, psp);
              }));
    EXPECT_EQ(eSQL_NOTINTRIGGER, run([](PARSE_STATE *psp) {
                  psp->phase |= ZSQL_PH_TRIGGER;
                  sscStart(psp, nullptr, nullptr);
              }));
    // Inside a FOR loop COMMIT and ROLLBACK are refused, a savepoint is not.
    for (const uint32_t stype : {sqlCOMMIT, sqlROLLBACK, sqlSAVEPOINT}) {
        // for_count is set to 1 to put the parser state inside one open loop. The lambda captures
        // stype so that the same call can be made for the three statements.
        const KIV_RETCODE rc = run([stype](PARSE_STATE *psp) {
            psp->for_count = 1;
            // The name is passed for COMMIT as well, although the grammar refuses COMMIT sp1. A
            // direct call does not go through the grammar, so the only thing that differs between
            // the three runs is stype.
            sscTransact(stype, "sp", psp);
        });
        EXPECT_EQ(stype == sqlSAVEPOINT ? sOKAY : eSQL_NOTINFORLOOP, rc) << stype;
    }
}

TEST_F(StmtCompile, StartTransactionModesNamesAndTables) {
    // The ids in the packet are made from the table index by sch_make_table_id, so the plain
    // result of tableOf() cannot be compared with them.
    const uint32_t t = sch_make_table_id(tableOf("d1", "t"));
    const uint32_t u = sch_make_table_id(tableOf("d1", "u"));
    struct Case {
        const char *text;
        // The type of the whole transaction, as opposed to the mode of each part in modes. One
        // READ WRITE part makes the whole an update wherever it stands in the list; READ ONLY
        // alone gives a read transaction.
        uint32_t type;
        const char *name;
        std::vector<uint32_t> modes;
        std::vector<uint16_t> counts;
        std::vector<uint32_t> ids;
    };
    // In the mode lists 2 is READ WRITE, 3 is READ ONLY and 4 is SNAPSHOT. A start without any
    // clause still gets one mode entry with 0 tables, whereas a start with only an isolation level
    // has no entries and takes just its type from the default. A table named under two modes is
    // listed twice.
    const std::vector<Case> cases = {
        // The connection's default transaction is an update.
        {"START TRANSACTION", ZSQL_START_UPDATE, "", {ZSQL_START_UPDATE}, {0}, {}},
        {"START TRANS tx1 READ ONLY", ZSQL_START_READ, "TX1", {ZSQL_START_READ}, {0}, {}},
        {"START TRANSACTION READ WRITE, READ ONLY", ZSQL_START_UPDATE, "", {2, 3}, {0, 0}, {}},
        {"START TRANSACTION SNAPSHOT", ZSQL_START_SNAPSHOT, "", {4}, {0}, {}},
        {"START TRANSACTION READ ONLY ON (t), READ WRITE ON (d1.u, t)",
         ZSQL_START_UPDATE,
         "",
         {3, 2},
         {1, 2},
         {t, u, t}},
        // An isolation level is no mode: the default mode stands.
        {"START TRANSACTION ISOLATION LEVEL READ COMMITTED", ZSQL_START_UPDATE, "", {}, {}, {}},
        {"START TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ ONLY", ZSQL_START_READ, "", {3}, {0}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(sqlSTART, s_->stype);
        EXPECT_EQ(sql_diagSTART, s_->scode);
        EXPECT_EQ(c.type, pkt<START_STMT>().type);
        const Start got = start();
        EXPECT_STRCASEEQ(c.name, got.name.c_str());
        // Ties the presence of a transaction name to dbnmpos: 0 exactly when the case has no name.
        // start() depends on this rule when it decides whether to read one.
        EXPECT_EQ(c.name[0] == '\0', pkt<START_STMT>().dbnmpos == 0);
        EXPECT_STRCASEEQ("d1", got.dbname.c_str());
        EXPECT_EQ(c.modes, got.modes);
        EXPECT_EQ(c.counts, got.counts);
        EXPECT_EQ(c.ids, got.ids);
    }
    // The default transaction of the connection decides a start without
    // a mode; a nested kind stands for no mode.
    hdbc_->opts.transDefault = KIV_TRANS_ROOT_READ;
    ASSERT_EQ(sOKAY, prepare("START TRANSACTION"));
    EXPECT_EQ(uint32_t{ZSQL_START_READ}, pkt<START_STMT>().type);
    hdbc_->opts.transDefault = KIV_TRANS_NESTED_UPDATE;
    // The form with only an isolation level is used because it adds no mode entry. With a nested
    // default there is then nothing to take a type from, and the packet carries 0.
    ASSERT_EQ(sOKAY, prepare("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
    EXPECT_EQ(0u, pkt<START_STMT>().type);
}

TEST_F(StmtCompile, StartTransactionRefusals) {
    // Opening d2 makes it the latest database, so in the cases below a bare w is found and a bare
    // t is not, although d1 is still open.
    ASSERT_NO_FATAL_FAILURE(openSecond());
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info;
    };
    // The check for repeated modes covers the whole list: the two SNAPSHOTs are refused with a
    // READ WRITE between them. For tables of two databases the info names the one that departs
    // from the first: w before d1.t reports d1, d1.t before d2.w reports d2.
    const std::vector<Case> cases = {
        {"START TRANSACTION READ ONLY, READ ONLY", eSQL_TRMODE, nullptr},
        {"START TRANSACTION SNAPSHOT, READ WRITE, SNAPSHOT ON (w)", eSQL_TRMODE, nullptr},
        // w is in d2, the latest database; t of d1 is not.
        {"START TRANSACTION READ ONLY ON (w), READ WRITE ON (d1.t)", eSQL_MULTIDBTRANS, "d1"},
        {"START TRANSACTION READ ONLY ON (d1.t, d2.w)", eSQL_MULTIDBTRANS, "d2"},
        {"START TRANSACTION READ ONLY ON (t)", eTABNOTFOUND, nullptr},
        {"START TRANSACTION READ ONLY ON (nosuch.t)", eDBNOTOPEN, "nosuch"},
        {"START TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", eNOTIMPLEMENTED, nullptr},
        {"START TRANSACTION ISOLATION LEVEL REPEATABLE READ", eNOTIMPLEMENTED, nullptr},
        {"START TRANSACTION ISOLATION LEVEL SNAPSHOT", eNOTIMPLEMENTED, nullptr},
        {"START TRANSACTION READ", eSYNTAX, nullptr},
        {"START TRANSACTION ON (t)", eSYNTAX, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rc, prepare(c.text));
        if (c.info != nullptr) {
            EXPECT_STRCASEEQ(c.info, errorInfo().c_str());
        }
        // A refused start leaves the isolation level as it was.
        EXPECT_EQ(transLevelSerializable, hdbc_->opts.transIsoLevel);
    }
    // An accepted level is the connection's at once.
    ASSERT_EQ(sOKAY, prepare("START TRANSACTION ISOLATION LEVEL READ COMMITTED"));
    EXPECT_EQ(transLevelReadCommitted, hdbc_->opts.transIsoLevel);
}

TEST_F(StmtCompile, LockAndUnlockTable) {
    ASSERT_NO_FATAL_FAILURE(openSecond());
    // The database after IN applies to the whole list: both t and u are found in d1 although d2 is
    // the latest. Each table has its own mode, and u, written without one, gets lockDEFAULT
    // instead of the READ before it.
    ASSERT_EQ(sOKAY, prepare("LOCK TABLE IN d1 t READ, u")) << errorInfo();
    EXPECT_EQ(sqlLOCK, s_->stype);
    EXPECT_EQ(sql_diagLOCK, s_->scode);
    {
        const auto &p = pkt<LOCK_STMT>();
        const uint8_t *d = kiv::sql::packetData(&p);
        EXPECT_STREQ("d1", reinterpret_cast<const char *>(d));
        // This has to be an ASSERT, because the copy below reads two records and would run past
        // the lock list if the packet held fewer.
        ASSERT_EQ(2, p.nolocks);
        TAB_LOCK l[2];
        std::memcpy(l, d + p.tablockpos, sizeof l);
        EXPECT_EQ(tableOf("d1", "t"), l[0].tblNdx);
        EXPECT_EQ(lockREAD, l[0].type);
        EXPECT_EQ(tableOf("d1", "u"), l[1].tblNdx);
        EXPECT_EQ(lockDEFAULT, l[1].type);
    }
    struct Mode {
        const char *word;
        ZSQL_LOCK_TYPE type;
    };
    // SHARE is another word for READ, and EXCLUSIVE for WRITE, so four words lead to three lock
    // types. DEFAULT gives the same type as leaving the mode out.
    for (const Mode m : {Mode{"SHARE", lockREAD}, Mode{"WRITE", lockWRITE}, Mode{"EXCLUSIVE", lockWRITE},
                         Mode{"DEFAULT", lockDEFAULT}}) {
        // Without IN the latest database is meant.
        ASSERT_EQ(sOKAY, prepare(std::string("LOCK TABLE w ") + m.word)) << m.word;
        TAB_LOCK l{};
        std::memcpy(&l, kiv::sql::packetData(&pkt<LOCK_STMT>()) + pkt<LOCK_STMT>().tablockpos, sizeof l);
        EXPECT_EQ(m.type, l.type) << m.word;
        EXPECT_STREQ("d2", reinterpret_cast<const char *>(kiv::sql::packetData(&pkt<LOCK_STMT>())));
    }
    EXPECT_EQ(eSYNTAX, prepare("LOCK TABLE w sometimes"));
    EXPECT_EQ("valid lock modes are: 'read','write', or 'default'", errorInfo());
    // t exists only in d1. A bare name is looked up in the latest database alone, with no search
    // through the other open ones.
    EXPECT_EQ(eTABNOTFOUND, prepare("LOCK TABLE t"));
    EXPECT_STRCASEEQ("t", errorInfo().c_str());
    EXPECT_EQ(eDBNOTOPEN, prepare("LOCK TABLE IN nosuch t"));

    ASSERT_EQ(sOKAY, prepare("UNLOCK TABLE ALL"));
    EXPECT_EQ(sqlUNLOCK, s_->stype);
    EXPECT_EQ(sql_diagUNLOCK, s_->scode);
    // ALL is carried as the index 65535, the largest 16-bit value, together with an empty database
    // name. Code that reads this packet must test for it before using tblNdx as a table index.
    EXPECT_EQ(65535, pkt<UNLOCK_STMT>().tblNdx);
    EXPECT_STREQ("", pkt<UNLOCK_STMT>().dbname);
    ASSERT_EQ(sOKAY, prepare("UNLOCK TABLE d1.u"));
    EXPECT_EQ(tableOf("d1", "u"), pkt<UNLOCK_STMT>().tblNdx);
    EXPECT_STREQ("d1", pkt<UNLOCK_STMT>().dbname);
    ASSERT_EQ(sOKAY, prepare("UNLOCK TABLE w"));
    EXPECT_EQ(tableOf("d2", "w"), pkt<UNLOCK_STMT>().tblNdx);
    EXPECT_STREQ("d2", pkt<UNLOCK_STMT>().dbname);
    // Three different causes: a table that the latest database lacks, a database that is not open,
    // and a table that exists but not in the database named.
    for (const char *text : {"UNLOCK TABLE t", "UNLOCK TABLE nosuch.t", "UNLOCK TABLE d2.u"}) {
        // Error codes lie below sOKAY, so this accepts whichever one comes back. The info text is
        // the same for the three causes and names the statement, not the table.
        EXPECT_GT(sOKAY, prepare(text)) << text;
        EXPECT_EQ("UNLOCK TABLE", errorInfo()) << text;
    }
}

// The fields a SET packet carries, as the executor reads them.
struct SetCase {
    const char *text;
    uint32_t option;
    // Signed 64 bits hold the expected value for every field. An unsigned value above INT64_MAX is
    // written as the negative number with the same bits: 9223372036854775808 appears as INT64_MIN
    // and is cast back before the comparison.
    int64_t value; // checked in the field named by field
    char field;    // 's' sv, 'l' lv, 'u' u64v, 'c' cv, 'd' dv (value / 1000), 't' str
    const char *str;
};

TEST_F(StmtCompile, SetFormsHandOverTheirValues) {
    // SET OPEN MODE without a mode gives 0xFFFF; it is checked through lv, since in the signed
    // 16-bit sv the same bits would read as -1. Time zones are carried in minutes: 14 hours times
    // 60 is 840, with the sign kept. FLUSH ON CLOSE with and without THRESHOLD sets the same
    // option, while THRESHOLD alone sets another.
    const std::vector<SetCase> cases = {
        {"SET DEFAULT OPEN MODE EXCLUSIVE", KIV_OPT_DEFAULTOPENMODE, 1, 's', nullptr},
        {"SET OPEN MODE READ ONLY", KIV_OPT_DEFAULTOPENMODE, 2, 's', nullptr},
        {"SET OPEN MODE", KIV_OPT_DEFAULTOPENMODE, 0xFFFF, 'l', nullptr},
        {"SET TRANSACTION READ ONLY", KIV_OPT_TRANSDEFAULT, KIV_TRANS_ROOT_READ, 'l', nullptr},
        {"SET TRANS READ WRITE", KIV_OPT_TRANSDEFAULT, KIV_TRANS_ROOT_UPDATE, 'l', nullptr},
        {"SET TRANS SNAPSHOT AUTO", KIV_OPT_SNAPSHOT, 1, 's', nullptr},
        {"SET TRANS SNAPSHOT MANUAL", KIV_OPT_SNAPSHOT, 0, 's', nullptr},
        {"SET TRANS AUTOCOMMIT ON", KIV_OPT_AUTOCOMMIT, 1, 's', nullptr},
        {"SET TRANS AUTOCOMMIT OFF", KIV_OPT_AUTOCOMMIT, 0, 's', nullptr},
        {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", KIV_OPT_TRANSISOLEVEL, 1, 's', nullptr},
        {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", KIV_OPT_TRANSISOLEVEL, 0, 's', nullptr},
        {"SET TIMEOUT 32767", KIV_OPT_TIMEOUT, 32767, 's', nullptr},
        {"SET TIMEOUT -1", KIV_OPT_TIMEOUT, -1, 's', nullptr},
        {"SET DATE FORMAT 'mm/dd/yyyy'", KIV_OPT_DATEFMT, '/', 'c', nullptr},
        {"SET WILD ALL '*'", KIV_OPT_WILDALL, '*', 'c', nullptr},
        {"SET WILD ALL '%'", KIV_OPT_WILDALL, '%', 'c', nullptr},
        {"SET WILD ONE '?'", KIV_OPT_WILDONE, '?', 'c', nullptr},
        {"SET WILD ONE '.'", KIV_OPT_WILDONE, '.', 'c', nullptr},
        {"SET DISTINCT CACHE SIZE 100", KIV_OPT_DCACHESZ, 100, 'l', nullptr},
        {"SET ORDER BY CACHE SIZE 40000", KIV_OPT_OCACHESZ, 40000, 'l', nullptr},
        {"SET GROUP BY CACHE SIZE 2147483647", KIV_OPT_GCACHESZ, 2147483647, 'l', nullptr},
        {"SET SORT COST FACTOR 0.5", KIV_OPT_SORTCOST, 500, 'd', nullptr},
        // A decimal literal (more digits than a double holds) is taken as
        // its nearest double.
        {"SET SORT COST FACTOR 0.12345678901234567", KIV_OPT_SORTCOST, 123, 'd', nullptr},
        {"SET DEBUG 4", KIV_OPT_DEBUG, 4, 's', nullptr},
        {"SET DEBUG 0", KIV_OPT_DEBUG, 0, 's', nullptr},
        {"SET B_TREE USE ON", KIV_OPT_BTREEUSE, 1, 's', nullptr},
        {"SET IGNORE IMPORT ERROR ON", KIV_OPT_IGNOREIMPERROR, 1, 's', nullptr},
        {"SET GENERATE PROC SOURCE FILE OFF", KIV_OPT_GENPROCCFILE, 0, 's', nullptr},
        {"SET OPTIMIZE PARAMETERS OFF", KIV_OPT_OPTIMIZEPARAMS, 0, 's', nullptr},
        {"SET STORAGE MEDIA ondisk", KIV_OPT_STORAGE, 0x10000, 'l', nullptr},
        {"SET STORAGE MEDIA INMEMORY_KEEP", KIV_OPT_STORAGE, 0x120000, 'l', nullptr},
        {"SET STORAGE MEDIA INMEMORY_PERSIST", KIV_OPT_STORAGE, 0xE0000, 'l', nullptr},
        {"SET TIME ZONE '+14:00'", KIV_OPT_TIMEZONE, 840, 's', nullptr},
        {"SET TIME ZONE '-14:00'", KIV_OPT_TIMEZONE, -840, 's', nullptr},
        {"SET PROCS DIRECTORY '/tmp/procs'", KIV_OPT_PROCS_DIR, 0, 't', "/tmp/procs"},
        {"SET PROCS PATH ''", KIV_OPT_PROCS_DIR, 0, 't', ""},
        {"SET ROUNDING MODE 'up'", KIV_OPT_ROUNDINGMODE, 0, 't', "up"},
        {"SET PACK WRITE CHUNK SIZE 70000", KIV_OPT_PACK_WRITE_CHUNK_SIZE, 70000, 'u', nullptr},
        {"SET PACK FILE SIZE 5000000000", KIV_OPT_PACK_FILE_SIZE, 5000000000LL, 'u', nullptr},
        {"SET DATABASE SIZE 9223372036854775808", KIV_OPT_DB_SIZE, INT64_MIN, 'u', nullptr},
        {"SET VACUUM PERCENTAGE 4294967295", KIV_OPT_VACUUM_PERCENTAGE, 4294967295LL, 'u', nullptr},
        {"SET VACUUM READ CHUNK SIZE 7", KIV_OPT_VACUUM_READ_CHUNK_SIZE, 7, 'u', nullptr},
        {"SET VACUUM WRITE CHUNK SIZE 8", KIV_OPT_VACUUM_WRITE_CHUNK_SIZE, 8, 'u', nullptr},
        {"SET IDINDEX FLUSH ON CLOSE 9", KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE, 9, 'u', nullptr},
        {"SET IDINDEX FLUSH THRESHOLD ON CLOSE 10", KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE, 10, 'u', nullptr},
        {"SET IDINDEX FLUSH THRESHOLD 11", KIV_OPT_IDINDEX_FLUSH_THRESHOLD, 11, 'u', nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(sqlSET, s_->stype);
        EXPECT_EQ(sql_diagSET, s_->scode);
        const auto &p = pkt<SET_STMT>();
        EXPECT_EQ(c.option, p.option);
        switch (c.field) {
            case 's':
                EXPECT_EQ(c.value, p.sv);
                EXPECT_EQ(static_cast<int32_t>(c.value), p.lv); // widened with its sign
                break;
            case 'l':
                EXPECT_EQ(c.value, p.lv);
                // lv and u32v are expected to hold the same 32 bits, so a reader may use either
                // for these options.
                EXPECT_EQ(static_cast<uint32_t>(c.value), p.u32v);
                break;
            case 'u':
                EXPECT_EQ(static_cast<uint64_t>(c.value), p.u64v);
                // u32v carries the low 32 bits of the value. For 5000000000 that is 5000000000 -
                // 4294967296 = 705032704, so options that can exceed 32 bits have to be read
                // through u64v.
                EXPECT_EQ(static_cast<uint32_t>(c.value), p.u32v);
                break;
            case 'c':
                // Only the character is compared here. SET DATE FORMAT also fills sv, which is
                // checked separately after the loop.
                EXPECT_EQ(static_cast<char>(c.value), p.cv);
                break;
            case 'd':
                // The cast cuts off the fraction: 0.5 gives 500, and 0.12345678901234567 gives
                // 123.45 and so 123. The expected values in the table are thousandths for this
                // reason.
                EXPECT_EQ(c.value, static_cast<int64_t>(p.dv * 1000));
                break;
            default:
                EXPECT_STREQ(c.str, p.str);
                // The part beyond 64 bytes is the string's length without its terminator, rounded
                // up to 8: an empty string gives 64, "up" gives 64 + 8 = 72 and the 10 characters
                // of /tmp/procs give 64 + 16 = 80.
                EXPECT_EQ(64u + (std::strlen(c.str) + 7) / 8 * 8, p.pktsz);
                break;
        }
        if (c.field != 't') {
            // Options without a text still have a readable empty string in str.
            EXPECT_STREQ("", p.str);
        }
    }
    // The date format and its separator travel side by side.
    ASSERT_EQ(sOKAY, prepare("SET DATE FORMAT 'dd.mm.yyyy'")) << errorInfo();
    KIV_DATE_FORMAT df{};
    char sep = 0;
    // The expected format and separator come from the library's own parser, so this checks that
    // the packet agrees with it and does not fix the numbers themselves.
    ASSERT_EQ(sOKAY, kiv_dateParseFormatString("dd.mm.yyyy", &df, &sep));
    EXPECT_EQ(static_cast<int16_t>(df), pkt<SET_STMT>().sv);
    EXPECT_EQ(sep, pkt<SET_STMT>().cv);
    ASSERT_EQ(sOKAY, prepare("SET TIME FORMAT 'HH:MM'")) << errorInfo();
    KIV_TIME_FORMAT tf{};
    ASSERT_EQ(sOKAY, kiv_timeParseFormatString("HH:MM", &tf));
    EXPECT_EQ(static_cast<int16_t>(tf), pkt<SET_STMT>().sv);
}

TEST_F(StmtCompile, SetChecksItsValues) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info; // nullptr: not checked
    };
    // Many cases lie one step outside a limit that SetFormsHandOverTheirValues accepts: cache size
    // 99 against 100, +14:01 (841 minutes) against 840, debug 5 against 4, and 4294967296 against
    // 4294967295. The sort cost must lie strictly between 0 and 1; 1.0000000000000000001 has 1.0
    // as its nearest double and fails too, while a plain 1 is no decimal literal and already fails
    // as syntax.
    const std::vector<Case> cases = {
        {"SET DISTINCT CACHE SIZE 99", eSQL_CACHESIZE, nullptr},
        {"SET GROUP BY CACHE SIZE 0", eSQL_CACHESIZE, nullptr},
        {"SET WILD ALL 'x'", eBADWILDALL, nullptr},
        {"SET WILD ALL ''", eBADWILDALL, nullptr},
        {"SET WILD ONE '%'", eBADWILDONE, nullptr},
        {"SET SORT COST FACTOR 1.0", eSQL_SORTCOST, nullptr},
        {"SET SORT COST FACTOR 0.0", eSQL_SORTCOST, nullptr},
        {"SET SORT COST FACTOR 1.0000000000000000001", eSQL_SORTCOST, nullptr},
        {"SET SORT COST FACTOR 1", eSYNTAX, "invalid SET statement"},
        {"SET TIME ZONE '+14:01'", eRANGE, nullptr},
        {"SET TIME ZONE '-14:01'", eRANGE, nullptr},
        {"SET TIME ZONE 'noon'", eRANGE, "Invalid timezone specification"},
        {"SET DEBUG 5", eSQL_DEBUGMODE, nullptr},
        {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", eNOTIMPLEMENTED, nullptr},
        {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", eNOTIMPLEMENTED, nullptr},
        {"SET TRANSACTION ISOLATION LEVEL SNAPSHOT", eNOTIMPLEMENTED, nullptr},
        {"SET VACUUM PERCENTAGE 4294967296", eRANGE, nullptr},
        {"SET IDINDEX FLUSH THRESHOLD 9223372036854775807", eRANGE, nullptr},
        {"SET DATE FORMAT 'yyyy'", eINVDATEFMT,
         "must be MMxDDxYYYY, DDxMMxYYYY, or YYYYxMMxDD; where x = - or / or _ or | or :"},
        {"SET TIME FORMAT 'MM:HH'", eINVTIMEFMT, "must be HH[:MM[:SS[.F[F[F[F]]]]]]"},
        // 40000 is no 16-bit literal.
        {"SET TIMEOUT 40000", eSYNTAX, "invalid SET statement"},
        {"SET DEBUG 70000", eSYNTAX, "invalid SET statement"},
        {"SET NOTHING AT ALL", eSYNTAX, "invalid SET statement"},
        {"SET", eSYNTAX, "invalid SET statement"},
        {"SET STORAGE MEDIA floppy", eSYNTAX, "Invalid storage option"},
        {"UNSET", eSYNTAX, "invalid UNSET statement"},
        {"UNSET TIMEOUT 5", eSYNTAX, nullptr},
        {"UNSET OPTIMIZE PARAMETERS", eSYNTAX, "invalid UNSET statement"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rc, prepare(c.text));
        if (c.info != nullptr) {
            EXPECT_EQ(c.info, errorInfo());
        }
        // A refused statement holds no packet, so pkt() must not be used after one.
        EXPECT_EQ(nullptr, s_->stmtpkt);
    }
    // The first character of the wildcard strings counts.
    ASSERT_EQ(sOKAY, prepare("SET WILD ONE '_x'"));
    EXPECT_EQ('_', pkt<SET_STMT>().cv);
}

TEST_F(StmtCompile, UnsetFormsNameTheirOption) {
    // The options are the ones the SET forms use. The cache forms may stop early, as UNSET
    // DISTINCT and UNSET ORDER BY do, or be written out in full as with GROUP BY CACHE SIZE.
    const std::vector<std::pair<const char *, uint32_t>> cases = {
        {"UNSET STORAGE MEDIA", KIV_OPT_STORAGE},
        {"UNSET TIME ZONE", KIV_OPT_TIMEZONE},
        {"UNSET PROCS DIR", KIV_OPT_PROCS_DIR},
        {"UNSET ROUNDING MODE", KIV_OPT_ROUNDINGMODE},
        {"UNSET TIMEOUT", KIV_OPT_TIMEOUT},
        {"UNSET TRANSACTION", KIV_OPT_TRANSDEFAULT},
        {"UNSET TRANS SNAPSHOT", KIV_OPT_SNAPSHOT},
        {"UNSET TRANS AUTOCOMMIT", KIV_OPT_AUTOCOMMIT},
        {"UNSET DEFAULT OPEN MODE", KIV_OPT_DEFAULTOPENMODE},
        {"UNSET OPEN MODE", KIV_OPT_DEFAULTOPENMODE},
        {"UNSET DATE FORMAT", KIV_OPT_DATEFMT},
        {"UNSET TIME FORMAT", KIV_OPT_TIMEFMT},
        {"UNSET WILD ALL", KIV_OPT_WILDALL},
        {"UNSET WILD ONE", KIV_OPT_WILDONE},
        {"UNSET DISTINCT", KIV_OPT_DCACHESZ},
        {"UNSET ORDER BY", KIV_OPT_OCACHESZ},
        {"UNSET GROUP BY CACHE SIZE", KIV_OPT_GCACHESZ},
        {"UNSET SORT COST FACTOR", KIV_OPT_SORTCOST},
        {"UNSET DEBUG", KIV_OPT_DEBUG},
        {"UNSET B_TREE USE", KIV_OPT_BTREEUSE},
        {"UNSET IGNORE IMPORT ERROR", KIV_OPT_IGNOREIMPERROR},
        {"UNSET GENERATE PROC SOURCE FILE", KIV_OPT_GENPROCCFILE},
    };
    for (const auto &[text, option] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(sOKAY, prepare(text)) << errorInfo();
        EXPECT_EQ(sqlUNSET, s_->stype);
        EXPECT_EQ(sql_diagUNSET, s_->scode);
        EXPECT_EQ(option, pkt<UNSET_STMT>().option);
        // The packet names an option and carries no value, so its size is the same for each form,
        // unlike a SET packet with a text.
        EXPECT_EQ(24u, pkt<UNSET_STMT>().pktsz);
    }
    // The Ex call is used for its third argument, the line at which the text starts. The text has
    // no line break, so the 5 given here is expected unchanged in the packet.
    ASSERT_EQ(sOKAY, kiv_stmtPrepareEx(s_, "UNSET STATISTICS", 5, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(sqlUNSETSTATS, s_->stype);
    EXPECT_EQ(sql_diagUNSETSTATS, s_->scode);
    EXPECT_EQ(16u, pkt<UNSETSTATS_STMT>().pktsz);
    EXPECT_EQ(5, pkt<UNSETSTATS_STMT>().lineno); // the line of UNSET
}

TEST_F(StmtCompile, SetStatisticsRanges) {
    struct Case {
        const char *text;
        const char *error; // nullptr: accepted
        uint16_t histosize;
        SETSTATS_SAMPLING sampling;
        SETSTATS_AUTORUN autorun;
        // 0xFFFF in the packet means that THREADS was not given, which keeps it apart from an
        // explicit THREADS 0.
        uint16_t threads;
    };
    // Zero has a meaning of its own and escapes the ranges: HISTOSIZE 0 is accepted though the
    // range starts at 10, and SAMPLING (10, 0, 0) passes without limits. AUTORUN (0, 50) likewise
    // gets past the percent check and fails only on its minimum. Of the two refused sampling
    // minimums, 50 is below 100 and 200 is above its maximum of 100.
    const std::vector<Case> cases = {
        {"SET STATISTICS HISTOSIZE 5", "histosize must be between 10 and 100", 0, {}, {}, 0},
        {"SET STATISTICS HISTOSIZE 9", "histosize must be between 10 and 100", 0, {}, {}, 0},
        {"SET STATISTICS HISTOSIZE 101", "histosize must be between 10 and 100", 0, {}, {}, 0},
        {"SET STATISTICS SAMPLING (101, 0, 0)", "sampling percent must be > 0 <= 100", 0, {}, {}, 0},
        {"SET STATISTICS SAMPLING (10, 50, 1000)",
         "sampling minimum must be between 100 and the maximum",
         0,
         {},
         {},
         0},
        {"SET STATISTICS SAMPLING (10, 200, 100)",
         "sampling minimum must be between 100 and the maximum",
         0,
         {},
         {},
         0},
        {"SET STATISTICS AUTORUN (4, 0)", "autorun percent must be >= 5 and <= 100", 0, {}, {}, 0},
        {"SET STATISTICS AUTORUN (101, 0)", "autorun percent must be >= 5 and <= 100", 0, {}, {}, 0},
        {"SET STATISTICS AUTORUN (0, 50)", "autorun minimum must be >= 100", 0, {}, {}, 0},
        // The first failing check is the one reported.
        {"SET STATISTICS HISTOSIZE 1 AUTORUN (1, 1)", "histosize must be between 10 and 100", 0, {}, {}, 0},
        {"SET STATISTICS HISTOSIZE 0", nullptr, 0, {}, {}, 0xFFFF},
        {"SET STATISTICS HISTOSIZE 10 THREADS 4", nullptr, 10, {}, {}, 4},
        {"SET STATISTICS SAMPLING (10, 0, 0)", nullptr, 0, {10, 0, 0}, {}, 0xFFFF},
        {"SET STATS SAMPLING (10, 100, 100000)", nullptr, 0, {10, 100, 100000}, {}, 0xFFFF},
        {"SET STATISTICS HISTOSIZE 100 SAMPLING (100, 100, 2000000000) AUTORUN (5, 100) THREADS 0",
         nullptr,
         100,
         {100, 100, 2000000000},
         {5, 100},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error != nullptr) {
            EXPECT_EQ(eRANGE, prepare(c.text));
            EXPECT_EQ(c.error, errorInfo());
            // A refused statement has no packet, so the field checks below must be skipped.
            continue;
        }
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(sqlSETSTATS, s_->stype);
        EXPECT_EQ(sql_diagSETSTATS, s_->scode);
        const auto &p = pkt<SETSTATS_STMT>();
        EXPECT_EQ(48u, p.pktsz);
        EXPECT_EQ(c.histosize, p.histosize);
        EXPECT_EQ(c.sampling.pctrows, p.sampling.pctrows);
        EXPECT_EQ(c.sampling.minrows, p.sampling.minrows);
        EXPECT_EQ(c.sampling.maxrows, p.sampling.maxrows);
        EXPECT_EQ(c.autorun.pctrows, p.autorun.pctrows);
        EXPECT_EQ(c.autorun.minrows, p.autorun.minrows);
        EXPECT_EQ(c.threads, p.nothreads);
    }
    // 50000 does not fit a signed 16-bit literal, so it fails in the grammar before the range
    // check, with the general SET message instead of the one about histosize.
    EXPECT_EQ(eSYNTAX, prepare("SET STATISTICS HISTOSIZE 50000"));
    EXPECT_EQ("invalid SET statement", errorInfo());
}

TEST_F(StmtCompile, UpdateStatisticsAndEncryption) {
    ASSERT_EQ(sOKAY, prepare("UPDATE STATISTICS ON d1")) << errorInfo();
    EXPECT_EQ(sqlUPDSTATS, s_->stype);
    EXPECT_EQ(sql_diagUPDSTATS, s_->scode);
    EXPECT_STREQ("d1", pkt<UPD_STATS_STMT>().name);
    ASSERT_EQ(sOKAY, prepare("update stats on 'd1'"));
    // The database must be open when the statement is compiled. Its name may be an identifier or,
    // as in the line above, a string.
    EXPECT_EQ(eDBNOTOPEN, prepare("UPDATE STATISTICS ON nosuch"));
    EXPECT_EQ("nosuch", errorInfo());
    EXPECT_EQ(eSYNTAX, prepare("UPDATE STATISTICS ON"));
    EXPECT_EQ("invalid UPDATE STATS statement", errorInfo());
    // A text with another word in the place of STATISTICS is refused with the message of this
    // statement, because ON in that position belongs to no other form of UPDATE.
    EXPECT_EQ(eSYNTAX, prepare("UPDATE t ON d1"));
    EXPECT_EQ("invalid UPDATE STATS statement", errorInfo());
    // An UPDATE of the table t is still an UPDATE.
    ASSERT_EQ(sOKAY, prepare("UPDATE t SET a = 1")) << errorInfo();
    EXPECT_EQ(sqlUPDATE, s_->stype);

    struct Case {
        const char *text;
        int16_t on, full;
        const char *db;
    };
    // d9 is not open and still compiles: unlike UPDATE STATISTICS, the encryption statement only
    // carries the name. The two flags are independent, so OFF can also be combined with a full
    // reencryption.
    for (const Case c : {Case{"SET DATABASE d1 ENCRYPTION ON", 1, 0, "d1"},
                         Case{"SET DATABASE d9 ENCRYPTION OFF WITH FULL REENCRYPTION", 0, 1, "d9"},
                         Case{"SET DATABASE 'tfs:///q' ENCRYPTION ON WITH FULL REENCRYPTION", 1, 1, "tfs:///q"}}) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text)) << errorInfo();
        EXPECT_EQ(sqlSETDBENC, s_->stype);
        EXPECT_EQ(sql_diagSETDBENC, s_->scode);
        EXPECT_EQ(c.on, pkt<SETENC_STMT>().sOn);
        EXPECT_EQ(c.full, pkt<SETENC_STMT>().sFullReencrypt);
        EXPECT_STREQ(c.db, pkt<SETENC_STMT>().dbname);
    }
}

TEST_F(StmtCompile, AssignmentNeedsADeclaredVariable) {
    struct Case {
        const char *text;
        const char *info;
    };
    // The info gives the bare variable: without the subscript for total[2], the first one of a
    // list for (a, b), and with its @ for @g. Case is ignored in the comparison.
    for (const Case c : {Case{"SET x = 1", "X"}, Case{"SET total[2] = 1", "TOTAL"}, Case{"SET (a, b) = (1, 2)", "A"},
                         Case{"SET @g = 1", "@G"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eSQL_UNDECLAREDVARREF, prepare(c.text));
        EXPECT_STRCASEEQ(c.info, errorInfo().c_str());
        EXPECT_EQ(nullptr, s_->stmtpkt);
    }
}

TEST_F(StmtCompile, AllocationFailuresLeaveNoPacket) {
    ASSERT_NO_FATAL_FAILURE(openSecond());
    // The last text is refused even without a failed allocation, so the loop also covers running
    // out of memory while an error is being reported.
    const std::vector<const char *> texts = {
        "START TRANSACTION tx READ ONLY ON (d1.t, d1.u), READ WRITE ON (d1.t), ISOLATION LEVEL READ COMMITTED",
        "LOCK TABLE IN d1 t READ, u WRITE",
        "UNLOCK TABLE d1.u",
        "OPEN DATABASE d AS UNION OF 'a/', '@b'",
        "SET PROCS DIR '/some/where'",
        "SET STATISTICS SAMPLING (10, 100, 1000) AUTORUN (5, 100)",
        "SAVEPOINT sp",
        "SET x = 1",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // The packet compiled without failures.
        hdbc_->opts.transIsoLevel = transLevelSerializable;
        // A run without failures gives the expected code and packet. The bytes are copied out
        // because s_ is used again for each attempt; the explicit length keeps zero bytes inside
        // the packet.
        const KIV_RETCODE want = kiv_stmtPrepare(s_, text);
        const std::string packet =
            want == sOKAY ? std::string(static_cast<const char *>(s_->stmtpkt), s_->stmtsz) : std::string();
        size_t failures = 0;
        // Fails the first allocation, then the second, and so on, until a run finishes without
        // reaching number n. A statement that makes 3 allocations is refused or absorbs the
        // failure for n = 1 to 3, and the run with n = 4 ends the loop.
        for (uint64_t n = 1;; ++n) {
            // Set back before each attempt, because a START that compiled despite a failed
            // allocation has already changed the level, and the check at the end of the loop would
            // then fail for the next one.
            hdbc_->opts.transIsoLevel = transLevelSerializable;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
            // Whether the failure took place is read before reset() clears the state. The reset
            // comes before the checks so that their own allocations cannot be made to fail.
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!hit) {
                EXPECT_EQ(want, rc);
                break;
            }
            // Only a successful result counts as absorbed. For SET x = 1 the expected code is
            // itself an error, so an attempt that was hit and still returned that error goes on to
            // the check below, which demands eNOMEMORY.
            if (rc == want && rc == sOKAY) {
                // A failure absorbed on the way leaves the same packet.
                EXPECT_EQ(packet, std::string(static_cast<const char *>(s_->stmtpkt), s_->stmtsz)) << n;
                continue;
            }
            ++failures;
            ASSERT_EQ(eNOMEMORY, rc) << "allocation " << n;
            EXPECT_EQ(nullptr, s_->stmtpkt);
            EXPECT_EQ(sqlNOSTMT, s_->stype);
            // The isolation level is taken only by a start that compiled.
            EXPECT_EQ(transLevelSerializable, hdbc_->opts.transIsoLevel);
        }
        // Guards against a loop that proves nothing: if no allocation was ever made to fail, the
        // checks above would not have run at all.
        EXPECT_GT(failures, 0u);
    }
}

} // namespace stmt_compile_test
} // namespace
