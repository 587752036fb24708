// routine_flow_compile_test.cpp - compound routine bodies through
// kiv_stmtPrepare: the flattened record list (types, codes, statement
// numbers and jump targets) of blocks, loops, IF, CASE, FOR, handlers and
// LEAVE / ITERATE, the records of declarations, cursors, SIGNAL, GET
// DIAGNOSTICS and dynamic SQL, variable scopes, and the refusals made while
// compiling, with their codes and texts. Every routine packet made is
// checked with pktValidate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "select_run.h"
#include "sql/catalog/sys_text.h"
#include "sql/compiler/expr_code.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"

namespace {
namespace routine_flow_compile_test {

constexpr char kDdl[] = "CREATE TABLE t (a INT32, c INT32, s CHAR(12));\n"
                        "CREATE TABLE u (b INT32);\n";

class RoutineFlow : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kDdl, "d1");
    }
    KIV_RETCODE prepare(const std::string &text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text.c_str());
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
        }
        return rc;
    }
    std::string errorInfo() const {
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    const CRPROC_STMT *pkt() const { return static_cast<const CRPROC_STMT *>(s_->stmtpkt); }
    STMT_DESCR descr(uint32_t i) const {
        STMT_DESCR d;
        std::memcpy(&d, pkt()->data + pkt()->stmtspos + sizeof(STMT_DESCR) * i, sizeof d);
        return d;
    }
    template <class R>
    const R *record(uint32_t i) const {
        return reinterpret_cast<const R *>(pkt()->data + pkt()->stmtpktspos + descr(i).pktpos);
    }
    // The listing of an expression-carrying record's code.
    std::string listing(const CALL_STMT *r) {
        char *text = nullptr;
        EXPECT_EQ(sOKAY, sscCodeListing(r->data + r->pcodepos, r->pcodelen, 0, hdbc_->temptag, &text));
        return text != nullptr ? text : "";
    }
    // One word per record: its kind, its code where it tells the shape,
    // and the statement numbers it names.
    std::string shape() {
        std::string out;
        for (uint32_t i = 0; i < pkt()->nostmts; i++) {
            if (!out.empty()) out += ' ';
            const auto *h = record<STMT_HDR>(i);
            EXPECT_EQ(static_cast<uint32_t>(descr(i).stype), h->stype);
            switch (h->stype) {
                case sqlBEGIN: {
                    const auto *b = record<BEGIN_STMT>(i);
                    out += "B" + std::to_string(static_cast<int>(b->scode)) + ">" + std::to_string(b->endstmt);
                    if (b->handler != hdlrNONE) out += "h" + std::to_string(b->handler);
                    break;
                }
                case sqlEND: {
                    const auto *e = record<END_STMT>(i);
                    out += "E<" + std::to_string(e->beginstmt);
                    if (e->handler != hdlrNONE) out += "h" + std::to_string(e->handler);
                    break;
                }
                case sqlIF: {
                    const auto *f = record<IF_STMT>(i);
                    out += "IF" + std::to_string(static_cast<int>(f->scode)) + ">" + std::to_string(f->gotostmt);
                    break;
                }
                case sqlGOTO: {
                    const auto *g = record<GOTO_STMT>(i);
                    out += "G" + std::to_string(static_cast<int>(g->scode)) + ">" + std::to_string(g->gotostmt);
                    break;
                }
                case sqlDECLAREHLR: {
                    const auto *r = record<HANDLER_STMT>(i);
                    out += "H" + std::to_string(r->type) + ">" + std::to_string(r->nextstmt);
                    break;
                }
                case sqlASSIGN:
                    out += "SET";
                    break;
                case sqlDECLAREVAR:
                    out += "DV";
                    break;
                case sqlDECLARECOND:
                    out += "DC";
                    break;
                case sqlDECLARECUR:
                    out += "DK";
                    break;
                case sqlCUROPEN:
                    out += "OPEN";
                    break;
                case sqlCURCLOSE:
                    out += "CLOSE";
                    break;
                case sqlCURFETCH:
                    out += "FETCH";
                    break;
                case sqlSIGNAL:
                    out += "SIG";
                    break;
                case sqlRESIGNAL:
                    out += "RESIG";
                    break;
                case sqlINSERT:
                    out += "INS";
                    break;
                case sqlSELECT:
                    out += "SEL";
                    break;
                default:
                    out += "T" + std::to_string(h->stype);
                    break;
            }
        }
        return out;
    }
};

// The flattened shape of each form: BEGIN (B<scode>><END number>), END
// (E<<BEGIN number>), IF (IF<scode>><false target>), GOTO
// (G<scode>><target>), handler (H<type>><next statement>).
TEST_F(RoutineFlow, ShapesOfBlocksLoopsAndBranches) {
    struct Case {
        const char *body;
        const char *shape;
    };
    const Case cases[] = {
        {"BEGIN SET x = x + 1; END", "B12>2 SET E<0"},
        {"BEGIN END", "B12>1 E<0"},
        {"L1: BEGIN BEGIN SET x = 1; END; SET x = 2; END L1", "B12>5 B12>3 SET E<1 SET E<0"},
        // WHILE: the test's false target is the END; the back jump follows it.
        {"WHILE x < 3 DO SET x = x + 1; END WHILE", "B97>3 IF97>3 SET E<0 G97>0"},
        // REPEAT: the test after the END goes back to the BEGIN.
        {"REPEAT SET x = x + 1; UNTIL x > 3 END REPEAT", "B95>2 SET E<0 IF95>0"},
        {"LOOP SET x = x + 1; END LOOP", "B90>2 SET E<0 G90>0"},
        // LEAVE and ITERATE aim at the labelled block's END.
        {"L: LOOP IF x > 3 THEN LEAVE L; END IF; SET x = x + 1; ITERATE L; END LOOP L",
         "B90>5 IF88>3 G89>5 SET G102>5 E<0 G90>0"},
        {"B: BEGIN LEAVE B; SET x = 1; END B", "B12>3 G89>3 SET E<0"},
        // IF chains: each branch but the last jumps past the whole IF.
        {"IF x = 1 THEN SET x = 2; END IF", "IF88>2 SET"},
        {"IF x = 1 THEN SET x = 2; ELSE SET x = 3; END IF", "IF88>3 SET G88>4 SET"},
        {"IF x = 1 THEN SET x = 2; ELSEIF x = 2 THEN SET x = 3; ELSE SET x = 4; END IF",
         "IF88>3 SET G88>7 IF88>6 SET G88>7 SET"},
        {"IF x = 1 THEN SET x = 2; ELSEIF x = 2 THEN SET x = 3; END IF", "IF88>3 SET G88>5 IF88>5 SET"},
        // Searched CASE: the first test has scode 86; no ELSE signals.
        {"CASE WHEN x = 1 THEN SET x = 2; WHEN x = 2 THEN SET x = 3; ELSE SET x = 4; END CASE",
         "IF86>3 SET G88>7 IF88>6 SET G88>7 SET"},
        {"CASE WHEN x = 1 THEN SET x = 2; ELSE OKAY END CASE", "IF86>2 SET"},
        {"CASE WHEN x = 1 THEN SET x = 2; END CASE", "IF86>3 SET G88>4 SIG"},
        // Simple CASE: a block with the hidden operand variable.
        {"CASE x WHEN = 1 THEN SET x = 2; WHEN 2 THEN SET x = 3; END CASE",
         "B12>10 DV SET IF86>6 SET G88>10 IF88>9 SET G88>10 SIG E<0"},
        // A handler: its body wrapped in a block whose BEGIN and END carry
        // its type; the record names the statement after the body.
        {"BEGIN DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET x = 0; SET x = 1; END",
         "B12>6 H1>5 B12>4h1 SET E<2h1 SET E<0"},
        {"BEGIN ATOMIC DECLARE UNDO HANDLER FOR SQLSTATE '22012' BEGIN SET x = 0; SET x = 2; END; END",
         "B12>8 H2>8 B12>7h2 B12>6 SET SET E<3 E<2h2 E<0"},
        // FOR: the block of the loop's variables, the cursor, the loop whose
        // test (scode 46, FOR) reads the FETCH's end of data, the close.
        {"FOR r AS SELECT a, c FROM t DO SET x = r.a; END FOR",
         "B12>13 DV DV DK OPEN B90>10 FETCH IF46>9 G89>10 SET E<5 G90>5 CLOSE E<0"},
        {"BEGIN DECLARE k CURSOR FOR SELECT a FROM t; OPEN k; FETCH k INTO x; CLOSE k; END",
         "B12>5 DK OPEN FETCH CLOSE E<0"},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("CREATE PROCEDURE p(INOUT x INT) ") + c.body;
        ASSERT_EQ(sOKAY, prepare(text)) << text << ": " << errorInfo();
        EXPECT_EQ(c.shape, shape()) << text;
    }
}

// Refusals while compiling, with their codes and texts.
TEST_F(RoutineFlow, Refusals) {
    struct Case {
        const char *body; // after CREATE PROCEDURE p(INOUT x INT); a full text when it starts with CREATE
        KIV_RETCODE code;
        const char *info; // nullptr: not checked
    };
    const Case cases[] = {
        {"L1: BEGIN SET x = 1; END L2", eSQL_LABELMISMATCH, "L2"},
        {"BEGIN SET x = 1; END L1", eSQL_LABELMISMATCH, "L1"},
        {"L: LOOP SET x = 1; END LOOP M", eSQL_LABELMISMATCH, "M"},
        {"L1: BEGIN L1: BEGIN SET x = 1; END; END", eSQL_DUPLICATELABEL, "L1"},
        {"L1: BEGIN L1: WHILE x < 1 DO SET x = 1; END WHILE; END", eSQL_DUPLICATELABEL, "L1"},
        {"BEGIN DECLARE UNDO HANDLER FOR SQLEXCEPTION SET x = 1; SET x = 2; END", eSQL_UNDONOTATOMIC, nullptr},
        {"FOR SELECT a FROM t DO COMMIT; END FOR", eSQL_NOTINFORLOOP, nullptr},
        {"FOR SELECT a FROM t DO IF x = 1 THEN ROLLBACK; END IF; END FOR", eSQL_NOTINFORLOOP, nullptr},
        {"BEGIN DECLARE a INT ARRAY[70000]; END", eSYNTAX, "exceeds max array dimension"},
        {"BEGIN DECLARE s CHAR(5) ARRAY; END", eSYNTAX, "data type cannot be an ARRAY"},
        {"BEGIN DECLARE a FOO; END", eSYNTAX, "data type"},
        {"FOR SELECT a + 1 FROM t DO SET x = 1; END FOR", eSQL_ALIASEDCOLSREQD, nullptr},
        {"BEGIN DECLARE k CURSOR FOR SELECT a, c FROM t; OPEN k; FETCH k INTO x; END", eSQL_FETCHVARS, "K"},
        {"BEGIN DECLARE d DATE; DECLARE k CURSOR FOR SELECT a FROM t; FETCH k INTO d; END", eSQL_FETCHVARDATATYPE, "D"},
        {"BEGIN OPEN k; END", eSQL_CURNOTDECLARED, "K"},
        {"FOR k CURSOR FOR SELECT a FROM t DO CLOSE k; END FOR", eSQL_FORCURSOR, "K"},
        {"BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '22012' SET x = 1; "
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '22000' SET x = 2; END",
         eSQL_DUPCONDITION, "for sqlstate class"},
        {"BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '22012', SQLSTATE '22012' SET x = 1; END", eSQL_DUPCONDITION,
         nullptr},
        {"BEGIN DECLARE CONTINUE HANDLER FOR SQLEXCEPTION, SQLSTATE '22012' SET x = 1; END", eSQL_GENEXCEPTION,
         nullptr},
        {"BEGIN DECLARE c1 CONDITION FOR SQLCODE -15100; DECLARE EXIT HANDLER FOR c1 SET x = 1; "
         "DECLARE EXIT HANDLER FOR SQLCODE -15100 SET x = 2; END",
         eSQL_DUPCONDITION, nullptr},
        {"BEGIN DECLARE c1 CONDITION FOR SQLSTATE '123456'; END", eSQL_NOOERRCODE, "123456"},
        {"BEGIN DECLARE EXIT HANDLER FOR SQLCODE eNOSUCHNAME SET x = 1; END", eSQL_NOOERRCODE, "ENOSUCHNAME"},
        {"BEGIN DECLARE EXIT HANDLER FOR nosuch SET x = 1; END", eSQL_NOTCONDITION, "NOSUCH"},
        {"BEGIN DECLARE s CHAR(10); GET DIAGNOSTICS s = ROW_COUNT; END", eTYPEMISMATCH, "S"},
        {"BEGIN GET DIAGNOSTICS x = NOSUCH; END", eSQL_INVDIAGITEM, "NOSUCH"},
        {"BEGIN GET DIAGNOSTICS x = RETURNED_SQLCODE; END", eSQL_INVDIAGITEM, "RETURNED_SQLCODE"},
        {"BEGIN LEAVE nosuch; END", eSQL_LABELNOTFOUND, "NOSUCH"},
        {"BEGIN LEAVE; END", eSYNTAX, "LEAVE/ITERATE must specify a label"},
        {"L: BEGIN ITERATE L; END L", eSQL_LABELNOTFOUND, "L"},
        {"L: BEGIN DECLARE CONTINUE HANDLER FOR SQLEXCEPTION LEAVE L; SET x = 1; END L", eSQL_LEAVEHANDLER, "L"},
        {"BEGIN SIGNAL SQLSTATE '45000' SET message = 'bad'; END", eSQL_MSGTEXT, "MESSAGE"},
        {"BEGIN DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SELECT a FROM t; END", eSQL_RESULTSET, nullptr},
        {"BEGIN DECLARE k CURSOR WITH RETURN FOR SELECT a FROM t; END", eSQL_NORESULTSETS, nullptr},
        {"BEGIN BEGIN TRANSACTION SET x = 1; END; END", eSQL_BEGINTRANS, nullptr},
        {"CREATE PROCEDURE p(OUT v VARCHAR(40)) BEGIN PREPARE s FROM v; END", eSQL_PREPVAROUT, "V"},
        {"BEGIN PREPARE s FROM x; END", eSQL_PREPVARTYPE, "X"},
        {"BEGIN TRANSACTION BEGIN PREPARE s FROM 'SELECT a FROM t'; END; END", eSQL_ATOMIC, "prepare"},
        {"CREATE PROCEDURE p(IN v INT) BEGIN PREPARE s FROM 'SELECT a FROM t'; EXECUTE s INTO v; END",
         eSQL_BADINTOVARTYPE, "V"},
        {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1); END", eSQL_BEGINATOMIC, nullptr},
    };
    for (const Case &c : cases) {
        const std::string text = std::strncmp(c.body, "CREATE", 6) == 0
                                     ? std::string(c.body)
                                     : std::string("CREATE PROCEDURE p(INOUT x INT) ") + c.body;
        EXPECT_EQ(c.code, prepare(text)) << text;
        if (c.info != nullptr) {
            EXPECT_EQ(c.info, errorInfo()) << text;
        }
        EXPECT_EQ(sqlNOSTMT, s_->stype) << text;
    }
}

// An inner variable hides an outer one of its name; label.name reaches the
// outer one; a later block takes the slots of an ended one again.
TEST_F(RoutineFlow, VariableScopes) {
    const char *text = "CREATE PROCEDURE p(OUT r INT) L1: BEGIN DECLARE v INT DEFAULT 1; "
                       "L2: BEGIN DECLARE v INT DEFAULT 2; SET r = v; SET r = L1.v; SET r = L2.v; END L2; "
                       "SET r = v; BEGIN DECLARE w INT; SET r = w; END; END L1";
    ASSERT_EQ(sOKAY, prepare(text)) << errorInfo();
    // r is 0, the outer v 1, the inner v 2, then w takes slot 2 again.
    const char *want[] = {"PROCVAR 2", "PROCVAR 1", "PROCVAR 2", "PROCVAR 1", "PROCVAR 2"};
    std::vector<std::string> got;
    for (uint32_t i = 0; i < pkt()->nostmts; i++)
        if (descr(i).stype == sqlASSIGN) got.push_back(listing(record<CALL_STMT>(i)));
    ASSERT_EQ(std::size(want), got.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NE(std::string::npos, got[i].find(want[i])) << i << ": " << got[i];
    EXPECT_EQ(3u, pkt()->maxvars);
    EXPECT_EQ(2u, pkt()->maxnest);
    // L1.zz names no variable of L1.
    EXPECT_EQ(eSQL_NOTBLOCKVAR, prepare("CREATE PROCEDURE p(OUT r INT) L1: BEGIN DECLARE v INT; SET r = L1.zz; END"));
}

// The records of declarations and of the statements that use them.
TEST_F(RoutineFlow, DeclarationRecords) {
    const char *text = "CREATE PROCEDURE p(INOUT x INT) BEGIN DECLARE a, b INT DEFAULT -5; DECLARE e INT ARRAY[10]; "
                       "DECLARE c1 CONDITION FOR SQLSTATE '45001'; DECLARE c2 CONDITION FOR SQLCODE -15100; "
                       "DECLARE k CURSOR FOR SELECT a, c FROM t; "
                       "DECLARE EXIT HANDLER FOR c1, SQLCODE 100 SET x = 0; "
                       "FETCH k INTO a, b; SIGNAL c2 SET MESSAGE_TEXT = 'bad'; RESIGNAL; "
                       "GET DIAGNOSTICS x = NUMBER; GET STACKED DIAGNOSTICS CONDITION 1 x = RETURNED_SQLCODE; "
                       "CASE x WHEN = 1 THEN SET x = 2; END CASE; END";
    ASSERT_EQ(sOKAY, prepare(text)) << errorInfo();
    std::vector<uint32_t> at(sqlMAXSTMT, UINT32_MAX);
    for (uint32_t i = pkt()->nostmts; i-- > 0;) at[static_cast<uint32_t>(descr(i).stype)] = i;

    const auto *dv = record<DECLARE_VAR_STMT>(at[sqlDECLAREVAR]);
    EXPECT_EQ(KIV_INT32, dv->data_type);
    EXPECT_EQ(2u, dv->novars);
    EXPECT_STREQ("A", reinterpret_cast<const char *>(dv->data));
    EXPECT_STREQ("B", reinterpret_cast<const char *>(dv->data) + 2);
    ASSERT_NE(0u, dv->defltpos);
    KIV_VALUE d;
    std::memcpy(&d, dv->data + dv->defltpos, sizeof d);
    EXPECT_EQ(KIV_INT16, d.type);
    EXPECT_EQ(-5, d.vt.i16v);
    const auto *arr = record<DECLARE_VAR_STMT>(at[sqlDECLAREVAR] + 1);
    EXPECT_EQ(10u, arr->dim);
    EXPECT_EQ(0u, arr->defltpos);

    const auto *c1 = record<DECLARE_COND_STMT>(at[sqlDECLARECOND]);
    EXPECT_EQ(varCONDSTATE, c1->vtype);
    EXPECT_STREQ("45001", c1->sqlstate);
    const auto *c2 = record<DECLARE_COND_STMT>(at[sqlDECLARECOND] + 1);
    EXPECT_EQ(varCONDCODE, c2->vtype);
    EXPECT_EQ(-15100, c2->sqlcode);
    EXPECT_STREQ("C2", c2->name);

    const auto *h = record<HANDLER_STMT>(at[sqlDECLAREHLR]);
    EXPECT_EQ(hdlrEXIT, h->type);
    EXPECT_EQ(at[sqlDECLAREHLR], h->currstmt);
    ASSERT_EQ(2u, h->noconds);
    EXPECT_EQ(condNAMED, h->conds[0].type);
    EXPECT_EQ(4u, h->conds[0].v.varno); // x, a, b, e, then c1
    EXPECT_EQ(condSQLCODE, h->conds[1].type);
    EXPECT_EQ(100, h->conds[1].sqlcode);
    EXPECT_EQ(6u, h->novars); // c2 too
    EXPECT_EQ(1u, h->nocurs);
    EXPECT_EQ(sqlEND, static_cast<uint32_t>(descr(h->nextstmt - 1u).stype));

    const auto *k = record<DECLARE_CUR_STMT>(at[sqlDECLARECUR]);
    EXPECT_STREQ("K", reinterpret_cast<const char *>(k->data));
    EXPECT_EQ(0xFFFFu, k->rowvno);
    const auto *q = reinterpret_cast<const SELECT_STMT *>(k->data + k->selpos);
    EXPECT_EQ(sqlSELECT, q->stype);
    EXPECT_EQ(2u, q->norcols);

    const auto *f = record<FETCH_STMT>(at[sqlCURFETCH]);
    ASSERT_EQ(2u, f->novars);
    VAR_REF refs[2];
    std::memcpy(refs, f->data + f->varspos, sizeof refs);
    EXPECT_EQ(KIV_PROCVAR, refs[0].type);
    EXPECT_EQ(1u, refs[0].varno);
    EXPECT_EQ(2u, refs[1].varno);

    const auto *sig = record<SIGNAL_STMT>(at[sqlSIGNAL]);
    EXPECT_EQ(condNAMED, sig->cond.type);
    EXPECT_EQ(5u, sig->cond.v.varno);
    EXPECT_STREQ("bad", sig->msg);
    EXPECT_EQ(condUNSPECD, record<SIGNAL_STMT>(at[sqlRESIGNAL])->cond.type);
    EXPECT_EQ(sql_diagRESIGNAL, record<SIGNAL_STMT>(at[sqlRESIGNAL])->scode);

    const auto *g1 = record<GET_DIAGS_STMT>(at[sqlGETDIAGS]);
    EXPECT_EQ(1, g1->current);
    ASSERT_EQ(1u, g1->noasgts);
    EXPECT_EQ(diNUMBER, g1->asgts[0].code);
    EXPECT_EQ(0, g1->asgts[0].global);
    const auto *g2 = record<GET_DIAGS_STMT>(at[sqlGETDIAGS] + 1);
    EXPECT_EQ(0, g2->current);
    EXPECT_EQ(1u, g2->condno);
    EXPECT_EQ(diSQLCODE, g2->asgts[0].code);

    // The CASE without ELSE: its last SIGNAL raises eSQL_CASENOTFOUND at
    // the CASE's line in the routine.
    uint32_t last = UINT32_MAX;
    for (uint32_t i = 0; i < pkt()->nostmts; i++)
        if (descr(i).stype == sqlSIGNAL) last = i;
    const auto *cs = record<SIGNAL_STMT>(last);
    EXPECT_EQ(condSQLCODE, cs->cond.type);
    EXPECT_EQ(eSQL_CASENOTFOUND, cs->cond.sqlcode);
    EXPECT_STREQ("at line 1 in P", cs->msg);
    EXPECT_EQ(1u, pkt()->maxcurs);
    EXPECT_EQ(1u, pkt()->maxhdlrs);
}

// A compound routine whose records are damaged is refused by the packet
// check: each case changes one field of the first record of a type.
TEST_F(RoutineFlow, DamagedRecordsAreRefused) {
    const char *text =
        "CREATE PROCEDURE p(INOUT x INT) BEGIN DECLARE a INT DEFAULT 1; DECLARE c1 CONDITION FOR SQLSTATE '45001'; "
        "DECLARE k CURSOR FOR SELECT a FROM t; DECLARE EXIT HANDLER FOR c1 SET x = 0; "
        "L: LOOP FETCH k INTO a; IF a > 1 THEN LEAVE L; END IF; END LOOP; "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bad'; GET DIAGNOSTICS x = NUMBER; "
        "PREPARE s FROM 'SELECT a FROM t'; EXECUTE s INTO x; DEALLOCATE PREPARE s; END";
    ASSERT_EQ(sOKAY, prepare(text)) << errorInfo();
    const std::vector<uint8_t> good(static_cast<const uint8_t *>(s_->stmtpkt),
                                    static_cast<const uint8_t *>(s_->stmtpkt) + s_->stmtsz);
    struct Case {
        uint32_t stype;
        size_t offset; // in the record
        uint32_t value;
        size_t width; // bytes written
    };
    const Case cases[] = {
        {sqlBEGIN, offsetof(BEGIN_STMT, endstmt), 999, 2},       // END beyond the routine
        {sqlBEGIN, offsetof(BEGIN_STMT, endstmt), 1, 2},         // names a record that is no END
        {sqlBEGIN, offsetof(BEGIN_STMT, type), 7, 4},            // no block kind
        {sqlEND, offsetof(END_STMT, beginstmt), 999, 2},         // BEGIN after it
        {sqlGOTO, offsetof(GOTO_STMT, gotostmt), 999, 2},        // jump beyond the end
        {sqlDECLAREHLR, offsetof(HANDLER_STMT, nextstmt), 0, 2}, // body before the handler
        {sqlDECLAREHLR, offsetof(HANDLER_STMT, noconds), 500, 2},
        {sqlDECLAREHLR, offsetof(HANDLER_STMT, type), 9, 4},
        {sqlDECLAREVAR, offsetof(DECLARE_VAR_STMT, defltpos), 4000, 4},
        {sqlDECLAREVAR, offsetof(DECLARE_VAR_STMT, novars), 200, 2},
        {sqlDECLARECOND, offsetof(DECLARE_COND_STMT, vtype), 1, 4},
        {sqlDECLARECUR, offsetof(DECLARE_CUR_STMT, selpos), 4000, 4},
        {sqlDECLARECUR, offsetof(DECLARE_CUR_STMT, novars), 300, 2},
        {sqlCURFETCH, offsetof(FETCH_STMT, novars), 300, 2},
        {sqlCURFETCH, offsetof(FETCH_STMT, varspos), 0, 4}, // references over the name
        {sqlSIGNAL, offsetof(SIGNAL_STMT, cond), 9, 4},
        {sqlSIGNAL, offsetof(SIGNAL_STMT, cond), condUNSPECD, 4}, // only RESIGNAL names no condition
        {sqlGETDIAGS, offsetof(GET_DIAGS_STMT, asgts) + offsetof(DIAG_ASGT, code), 99, 4},
        {sqlGETDIAGS, offsetof(GET_DIAGS_STMT, noasgts), 200, 2},
        {sqlPREPARE, offsetof(PREPARE_STMT, vtype), 5, 4},
        {sqlEXECUTE, offsetof(EXECUTE_STMT, novars), 200, 2},
    };
    for (const Case &c : cases) {
        uint32_t n = 0;
        while (n < pkt()->nostmts && static_cast<uint32_t>(descr(n).stype) != c.stype) n++;
        ASSERT_LT(n, pkt()->nostmts) << c.stype;
        std::vector<uint8_t> bad = good;
        const size_t at = offsetof(CRPROC_STMT, data) + pkt()->stmtpktspos + descr(n).pktpos + c.offset;
        std::memcpy(bad.data() + at, &c.value, c.width);
        EXPECT_EQ(eDBCORRUPTED, pktValidate(bad.data(), bad.size())) << c.stype << " at " << c.offset;
    }
    // A label without its terminator.
    uint32_t b = 0;
    while (static_cast<uint32_t>(descr(b).stype) != sqlBEGIN || record<BEGIN_STMT>(b)->label[0] == 0) b++;
    std::vector<uint8_t> bad = good;
    const size_t at = offsetof(CRPROC_STMT, data) + pkt()->stmtpktspos + descr(b).pktpos;
    std::memset(bad.data() + at + offsetof(BEGIN_STMT, label), 'x', descr(b).pktsz - offsetof(BEGIN_STMT, label));
    EXPECT_EQ(eDBCORRUPTED, pktValidate(bad.data(), bad.size()));
    EXPECT_EQ(sOKAY, pktValidate(good.data(), good.size()));
}

// DECLARE outside a routine declares global variables: its record names
// each with its qualifier ("@" for the connection's own), and a name that
// a global of the database already has is refused, or skipped under IF NOT
// EXISTS.
TEST_F(RoutineFlow, GlobalDeclarations) {
    const std::string stored = std::to_string(static_cast<int>(KIV_INT32)) + ":0:0:0:1:5";
    ASSERT_EQ(sOKAY, catStoreSysText(&hdbc_->dbs[1], "g-g1", 0, stored.c_str()));
    ASSERT_EQ(sOKAY, loadGlobalVars(hdbc_, &hdbc_->dbs[1]));

    ASSERT_EQ(sOKAY, prepare("DECLARE @x, y, d1.z BIGINT DEFAULT -7")) << errorInfo();
    ASSERT_EQ(sqlDECLAREVAR, s_->stype);
    const auto *r = static_cast<const DECLARE_VAR_STMT *>(s_->stmtpkt);
    EXPECT_EQ(KIV_INT64, r->data_type);
    ASSERT_EQ(3u, r->novars);
    const auto *names = reinterpret_cast<const char *>(r->data);
    EXPECT_STREQ("@.X", names);
    EXPECT_STREQ("Y", names + 4);
    EXPECT_STREQ("d1.Z", names + 6);
    KIV_VALUE d;
    std::memcpy(&d, r->data + r->defltpos, sizeof d);
    EXPECT_EQ(-7, d.vt.i16v);

    EXPECT_EQ(eSQL_DUPVARREF, prepare("DECLARE g1 INT"));
    EXPECT_EQ("G1", errorInfo());
    ASSERT_EQ(sOKAY, prepare("DECLARE IF NOT EXISTS g1, g3 INT ARRAY[5]")) << errorInfo();
    r = static_cast<const DECLARE_VAR_STMT *>(s_->stmtpkt);
    ASSERT_EQ(1u, r->novars);
    EXPECT_STREQ("G3", reinterpret_cast<const char *>(r->data));
    EXPECT_EQ(5u, r->dim);
    // Every name skipped: a record of none.
    ASSERT_EQ(sOKAY, prepare("DECLARE IF NOT EXISTS g1 INT")) << errorInfo();
    EXPECT_EQ(0u, static_cast<const DECLARE_VAR_STMT *>(s_->stmtpkt)->novars);
    EXPECT_EQ(eSYNTAX, prepare("DECLARE @a INT ARRAY[70000]"));
    EXPECT_EQ("exceeds max array dimension", errorInfo());
}

// A transaction routine's packet lists the tables its statements use, read
// ones first: a table written after it was read is listed once, written;
// a routine of plain blocks lists none.
TEST_F(RoutineFlow, TransactionRoutinesListTheirTables) {
    struct Case {
        const char *body;
        uint32_t reads;
        uint32_t writes;
    };
    const Case cases[] = {
        {"BEGIN TRANSACTION SELECT a FROM t; INSERT INTO u VALUES (1); END", 1, 1},
        {"BEGIN TRANSACTION SELECT a FROM t; UPDATE t SET a = 1; INSERT INTO u VALUES (1); END", 0, 2},
        {"BEGIN TRANSACTION SELECT a FROM t; SELECT c FROM t; END", 1, 0},
        {"BEGIN TRANSACTION DELETE FROM u; SELECT b FROM u; END", 0, 1},
        {"BEGIN SELECT a FROM t; INSERT INTO u VALUES (1); END", 0, 0},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("CREATE PROCEDURE tp() MODIFIES SQL DATA ") + c.body;
        ASSERT_EQ(sOKAY, prepare(text)) << text << ": " << errorInfo();
        EXPECT_EQ(c.reads, pkt()->noRLocks) << text;
        EXPECT_EQ(c.writes, pkt()->noWLocks) << text;
        std::vector<uint16_t> tabs(c.reads + c.writes);
        if (!tabs.empty()) std::memcpy(tabs.data(), pkt()->data + pkt()->lktabspos, sizeof(uint16_t) * tabs.size());
        // No table is listed twice.
        for (size_t i = 0; i < tabs.size(); i++)
            for (size_t j = i + 1; j < tabs.size(); j++) EXPECT_NE(tabs[i], tabs[j]) << text;
        EXPECT_EQ(0u, pkt()->lktabspos % 2) << text;
        EXPECT_LE(uint64_t{pkt()->lktabspos} + sizeof(uint16_t) * tabs.size(), pkt()->stmtspos) << text;
    }
    // The first case's read table is t and its written one u: the INSERT's
    // own packet names u.
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE tp() MODIFIES SQL DATA BEGIN TRANSACTION SELECT a FROM t; "
                             "INSERT INTO u VALUES (1); END"));
    uint16_t listed[2];
    std::memcpy(listed, pkt()->data + pkt()->lktabspos, sizeof listed);
    for (uint32_t i = 0; i < pkt()->nostmts; i++) {
        if (descr(i).stype != sqlINSERT) continue;
        const auto *m = record<MOD_STMT>(i);
        LOCK_ENTRY e;
        std::memcpy(&e, kiv::sql::packetData(m) + m->lrpktpos, sizeof e);
        EXPECT_EQ(listed[1], e.tblNdx);
        EXPECT_NE(listed[0], e.tblNdx);
    }
}

} // namespace routine_flow_compile_test
} // namespace
