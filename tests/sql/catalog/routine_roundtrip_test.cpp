// routine_roundtrip_test.cpp - compiled routines travel through their cache
// files between processes: a corpus of routines with one-statement bodies is
// compiled from its stored text in one process (which writes the cache
// files), loaded from those files in a second one (a fresh server and
// connection, with compiling turned off so that only the files can serve),
// and each definition is compared field by field across the two. A file of
// another format or one that fails the packet check is compiled again from
// its text and never fails on its own entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "core_handle.h"
#include "kivsql.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"

namespace routine_roundtrip_test {
namespace {

namespace fs = std::filesystem;

constexpr char kDdl[] = "CREATE TABLE t (c1 INT32, c2 INT32, c3 INT32);\n"
                        "CREATE TABLE u (id INT32);\n";

struct Routine {
    const char *name;
    const char *table; // a trigger's, else nullptr
    const char *text;
};

// Routines of every kind the compiler takes: one-statement bodies and
// compound ones.
const Routine kCorpus[] = {
    {"Q_SEL", nullptr, "CREATE PROCEDURE q_sel(IN a INT) SELECT c1, c3 FROM t WHERE c2 = a"},
    {"Q_INS", nullptr, "CREATE PROCEDURE q_ins(IN a INT) MODIFIES SQL DATA INSERT INTO u VALUES (a)"},
    {"Q_UPD", nullptr, "CREATE PROCEDURE q_upd(IN a INT, IN b INT) MODIFIES SQL DATA UPDATE t SET c1 = a WHERE c2 = b"},
    {"Q_DEL", nullptr, "CREATE PROCEDURE q_del(a INT) MODIFIES SQL DATA DELETE FROM t WHERE c1 = a"},
    {"Q_SET", nullptr, "CREATE PROCEDURE q_set(IN a INT, OUT b INT) SET b = a * 2"},
    {"Q_CALL", nullptr, "CREATE PROCEDURE q_call(IN a INT) MODIFIES SQL DATA CALL q_ins(a)"},
    {"F_RET", nullptr, "CREATE FUNCTION f_ret(a INT) RETURNS INT RETURN a + 1"},
    {"TR_ON", "T",
     "CREATE TRIGGER tr_on AFTER UPDATE OF c1 ON t REFERENCING OLD AS o NEW AS n FOR EACH ROW "
     "INSERT INTO u VALUES (n.c1 + o.c2)"},
    // Compound bodies: blocks, declarations, handlers, loops, cursors.
    {"C_INC", nullptr, "CREATE PROCEDURE c_inc(INOUT x INT) BEGIN SET x = x + 1; END"},
    {"C_LOOP", nullptr,
     "CREATE PROCEDURE c_loop(IN n INT, OUT s INT) BEGIN DECLARE i INT DEFAULT 0; SET s = 0; "
     "L: WHILE i < n DO SET i = i + 1; IF i = 3 THEN ITERATE L; ELSEIF i > 8 THEN LEAVE L; END IF; "
     "SET s = s + i; END WHILE L; REPEAT SET i = i - 1; UNTIL i <= 0 END REPEAT; END"},
    {"C_CUR", nullptr,
     "CREATE PROCEDURE c_cur(OUT s INT) BEGIN DECLARE done INT DEFAULT 0; DECLARE v INT; "
     "DECLARE k CURSOR FOR SELECT c1 FROM t; DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; "
     "SET s = 0; OPEN k; M: LOOP FETCH k INTO v; IF done = 1 THEN LEAVE M; END IF; SET s = s + v; END LOOP M; CLOSE k; "
     "END"},
    {"C_FOR", nullptr,
     "CREATE PROCEDURE c_for(OUT s INT) BEGIN SET s = 0; FOR r AS SELECT c1, c2 FROM t DO SET s = s + r.c1; "
     "END FOR; CASE s WHEN = 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'empty'; ELSE OKAY END CASE; END"},
    {"TR_ATOMIC", "T",
     "CREATE TRIGGER tr_atomic AFTER INSERT ON t FOR EACH ROW BEGIN ATOMIC "
     "DECLARE UNDO HANDLER FOR SQLEXCEPTION RESIGNAL; INSERT INTO u VALUES (1); END"},
};

// A compile step that refuses: the second process must load every routine
// from its file.
KIV_RETCODE noCompile(KIV_SQL, const char *, uint64_t, STMT_TYPE *) { return eSQL_SYSTEM; }

// Everything a definition holds, as text (the packet bytes as a checksum
// and their length).
std::string describe(KIV_SQL hdbc, const PROC_ENTRY *pe) {
    std::ostringstream o;
    const PROC_DEFN *d = pe->pDefn;
    o << "name=" << d->name << " db=" << (d->dbname ? d->dbname : "-") << " tab=" << (d->tabname ? d->tabname : "-")
      << " ver=" << std::string(d->ver, 7) << " ptype=" << d->ptype << " rtype=" << d->rtype << " rprec=" << d->rprec
      << " determ=" << d->determ << " sets=" << d->result_sets << " vars=" << d->maxvars << " curs=" << d->maxcurs
      << " hdlrs=" << d->maxhdlrs << " nest=" << d->maxnest << " line=" << d->start_line << " time=" << d->psm_time
      << "\n";
    for (uint16_t i = 0; i < d->noargs; ++i) {
        const VAR_DESCR &a = d->args[i];
        o << " arg " << a.name << " vtype=" << a.vtype << " type=" << a.type << " dim=" << a.dim << " prec=" << a.prec
          << " scale=" << a.scale << "\n";
    }
    for (uint16_t i = 0; i < d->noglobals; ++i) o << " global " << d->globals[i] << "\n";
    for (uint32_t i = 0; i < d->noRLocks; ++i) o << " rlock " << d->rlocktabs[i] << "\n";
    for (uint32_t i = 0; i < d->noWLocks; ++i) o << " wlock " << d->wlocktabs[i] << "\n";
    uint64_t sum = 1469598103934665603ull;
    for (uint32_t i = 0; i < d->stmtslen; ++i) sum = (sum ^ d->stmtpkts[i]) * 1099511628211ull;
    o << " stmts=" << d->nostmts << " len=" << d->stmtslen << "/" << d->stmtszlen << " sum=" << sum << "\n";
    for (uint16_t i = 0; i < d->nostmts; ++i)
        o << " stmt " << d->stmts[i].stype << " " << d->stmts[i].pktsz << " @" << d->stmts[i].pktpos << "\n";
    if (pe->p.trig != nullptr && d->tabname != nullptr) {
        const TRIG_INFO *ti = pe->p.trig;
        o << " trig stmt=" << ti->is_stmt_trig;
        OPEN_DB *odp = nullptr;
        if (catGetOpenDbEntryByName(hdbc, d->dbname, &odp) == sOKAY) {
            SCH_TBL_INFO_C t = sch_find_table_by_name(odp->hDb->sch, d->tabname, nullptr);
            for (SCH_TRIG_INFO_C st = t ? sch_tbl_triggers(t) : nullptr; st != nullptr; st = st->next) {
                o << " timing=" << sch_trig_timing(st) << " event=" << sch_trig_event(st);
                for (uint16_t k = 0; k < sch_trig_num_updcols(st); ++k) o << " upd=" << sch_trig_updcol(st, k);
                for (uint16_t k = 0; k < sch_trig_num_colrefs(st); ++k)
                    o << " ref=" << sch_trigcol_ref(sch_trig_colref(st, k)) << ":"
                      << sch_trigcol_colid(sch_trig_colref(st, k));
            }
        }
        o << "\n";
    }
    return o.str();
}

std::string firstDiag(KIV_SQL hdbc) {
    KIV_RETCODE code = sOKAY;
    const char *text = nullptr;
    if (kiv_sqlGetDiagRec(hdbc, 1, &code, &text, nullptr, nullptr) != sOKAY) return "";
    return std::to_string(code) + " " + (text != nullptr ? text : "");
}

class RoundTrip : public kivtest::TempDirTest {
  protected:
    std::string root() const { return tmp_.path() + "/root"; }
    std::string procs() const { return tmp_.path() + "/procs"; }
    std::string out(const char *side) const { return tmp_.path() + "/" + side + ".txt"; }

    // In a child: a server on the root, a connection with the procedures
    // directory on db1, each corpus routine loaded and described into the
    // side's file. firstRun stores the rows.
    void side(const char *which, bool firstRun) {
        kivtest::CoreServer server(root());
        ASSERT_TRUE(server.ok()) << server.rc();
        KIV_SQL hdbc = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(server.tfs(), &hdbc));
        ASSERT_EQ(sOKAY, catalogSet(hdbc, kDdl));
        ZSQL_DBID dbno = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc, "db1", KIV_OPEN_SHARED, &dbno));
        std::string dir = procs();
        hdbc->db_settings.procs_dir = dir.data();
        uint64_t version = 1000;
        if (firstRun) {
            for (const Routine &r : kCorpus) {
                const std::string row =
                    r.table ? std::string("t-") + r.table + "-" + r.name : std::string("p-") + r.name;
                ASSERT_EQ(sOKAY, catStoreSysText(&hdbc->dbs[dbno], row.c_str(), ++version, r.text));
            }
        } else {
            (void)catSetRecompileHook(noCompile);
        }
        std::ofstream f(out(which));
        for (const Routine &r : kCorpus) {
            SCOPED_TRACE(r.name);
            PROC_ENTRY *pe = nullptr;
            const KIV_RETCODE rc = loadCompiledMod(hdbc, "db1", r.table, r.name, &pe);
            ASSERT_EQ(sOKAY, rc) << firstDiag(hdbc);
            ASSERT_NE(nullptr, pe);
            f << describe(hdbc, pe);
        }
        f.close();
        hdbc->db_settings.procs_dir = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc));
    }
};

TEST_F(RoundTrip, EveryRoutineLoadedFromItsCacheFileInAnotherProcessEqualsTheCompiledOne) {
    fs::create_directory(root());
    fs::create_directory(procs());
    KIV_EXPECT_CHILD_OK([&] { side("a", true); });
    // Every routine left a file whose packet passes the packet check.
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(procs())) {
        std::ifstream f(e.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(sOKAY, catCheckSSP(bytes.data(), bytes.size(), nullptr, nullptr)) << e.path();
        ++files;
    }
    EXPECT_EQ(std::size(kCorpus), files);
    KIV_EXPECT_CHILD_OK([&] { side("b", false); });
    std::ifstream a(out("a")), b(out("b"));
    const std::string ta((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string tb((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, ta.find("name=Q_CALL"));
    EXPECT_NE(std::string::npos, ta.find("trig stmt=0 timing=2 event=2 upd="));
    EXPECT_EQ(ta, tb);
}

TEST_F(RoundTrip, AnUnusableCacheFileIsCompiledAgainWithoutFailingOnItsOwnEntry) {
    fs::create_directory(root());
    fs::create_directory(procs());
    KIV_EXPECT_CHILD_OK([&] { side("a", true); });
    // Damage each file another way: a format tag of another version, or a
    // position the packet check refuses. The length still matches.
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(procs())) {
        std::fstream f(e.path(), std::ios::binary | std::ios::in | std::ios::out);
        if (n++ % 2 == 0) {
            f.seekp(4 + offsetof(CRPROC_STMT, ver) + 6);
            f.put('9');
        } else {
            f.seekp(4 + offsetof(CRPROC_STMT, stmtspos));
            const uint32_t bad = 0xFFFFFF00u;
            f.write(reinterpret_cast<const char *>(&bad), sizeof bad);
        }
    }
    // The second process compiles every routine again (with the compiler
    // this time) and loads the same definitions; the files are new.
    KIV_EXPECT_CHILD_OK([&] {
        kivtest::CoreServer server(root());
        ASSERT_TRUE(server.ok());
        KIV_SQL hdbc = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(server.tfs(), &hdbc));
        ASSERT_EQ(sOKAY, catalogSet(hdbc, kDdl));
        ZSQL_DBID dbno = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc, "db1", KIV_OPEN_SHARED, &dbno));
        std::string dir = procs();
        hdbc->db_settings.procs_dir = dir.data();
        std::ofstream f(out("b"));
        for (const Routine &r : kCorpus) {
            PROC_ENTRY *pe = nullptr;
            ASSERT_EQ(sOKAY, loadCompiledMod(hdbc, "db1", r.table, r.name, &pe)) << r.name << " " << firstDiag(hdbc);
            f << describe(hdbc, pe);
        }
        f.close();
        hdbc->db_settings.procs_dir = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc));
    });
    std::ifstream a(out("a")), b(out("b"));
    const std::string ta((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string tb((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ta, tb);
    for (const auto &e : fs::directory_iterator(procs())) {
        std::ifstream f(e.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(sOKAY, catCheckSSP(bytes.data(), bytes.size(), nullptr, nullptr)) << e.path();
    }
}

} // namespace
} // namespace routine_roundtrip_test
