// routine_registry_test.cpp - the routine and trigger registry of a
// connection on a real database: the look-up order and its hint, growth and
// reuse of slots, installing routines and triggers from packets (field by
// field, refusals, schema links and statement-trigger order), definitions
// held across removal and reload, loading from cache files or stored text
// (with a recompile step of the test's own standing in for the compiler),
// a second connection dropping or rewriting a routine, the trigger hooks,
// and routine names registered when a database opens.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../packet/packet_samples.h"
#include "../sql_fixture.h"
#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivsql.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/executor.h"

namespace routine_registry_test {
namespace {

using kivtest::SqlTest;
using pktsample::Bytes;
namespace fs = std::filesystem;

constexpr char kDdl[] = "CREATE TABLE t (c1 INT32, c2 INT32, c3 INT32);\n"
                        "CREATE TABLE u (id INT32);\n"
                        "CREATE TABLE w (id INT32);\n";

// A packet as the engine holds one: 8-aligned words.
struct Packet {
    explicit Packet(const Bytes &b) : words((b.size() + 7) / 8) { std::memcpy(words.data(), b.data(), b.size()); }
    CRPROC_STMT *get() { return reinterpret_cast<CRPROC_STMT *>(words.data()); }
    std::vector<uint64_t> words;
};

pktsample::Routine proc(const std::string &name) {
    pktsample::Routine r = pktsample::procedure();
    r.name = name;
    r.sql = "CREATE PROCEDURE " + name + "() BEGIN END";
    return r;
}

Bytes withTime(Bytes b, uint64_t t) {
    std::memcpy(b.data() + offsetof(CRPROC_STMT, psm_time), &t, sizeof t);
    return b;
}

// The packet as compiled against the schema of db now.
Bytes current(Bytes b, KIV_DB db) {
    const uint32_t v = sch_dbver(db->sch);
    std::memcpy(b.data() + offsetof(CRPROC_STMT, dbver), &v, sizeof v);
    return b;
}

// A row trigger on t: AFTER UPDATE OF c1, REFERENCING OLD.c2 and NEW.c3.
pktsample::Routine rowTrigger(const std::string &name) {
    pktsample::Routine t = pktsample::trigger();
    t.name = name;
    t.args = {"c1", "c2", "c3"};
    t.vars = {"c1"};
    t.oldcols = {1};
    t.newcols = {2};
    return t;
}

// The recompile step of these tests: it compiles nothing, it installs the
// packet the test prepared (with the version as its compile time), after
// looking the routine up from "inside its text".
struct StandIn {
    static inline std::vector<Bytes> packets;
    static inline std::vector<std::string> texts;
    static inline PROC_ENTRY *seenFromInside = nullptr;
    static inline int32_t seenType = 0;
    static inline KIV_STMT lookupStmt = nullptr;

    static KIV_RETCODE run(KIV_SQL hdbc, const char *text, uint64_t version, STMT_TYPE *stype) {
        texts.emplace_back(text);
        if (packets.empty()) return eSYNTAX;
        Packet p(withTime(packets.front(), version));
        packets.erase(packets.begin());
        if (lookupStmt != nullptr) {
            seenFromInside = catLoadProc(lookupStmt, nullptr, reinterpret_cast<const char *>(p.get()->data));
            seenType = seenFromInside != nullptr ? seenFromInside->pDefn->ptype : 0;
        }
        *stype = static_cast<STMT_TYPE>(p.get()->stype);
        PROC_ENTRY *pe = catInstallProc(hdbc, p.get());
        if (pe == nullptr) return eSQL_INVPROC;
        catCreateSSP(hdbc, pe);
        return sOKAY;
    }
};

class Registry : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "db1", KIV_OPEN_SHARED, &dbno_));
        dir_ = tmp_.path() + "/procs";
        fs::create_directory(dir_);
        StandIn::packets.clear();
        StandIn::texts.clear();
        StandIn::seenFromInside = nullptr;
        StandIn::lookupStmt = nullptr;
        former_ = catSetRecompileHook(StandIn::run);
    }
    void TearDown() override {
        (void)catSetRecompileHook(former_);
        if (hdbc_ != nullptr) hdbc_->db_settings.procs_dir = nullptr; // the fixture's string
        SqlTest::TearDown();
    }
    OPEN_DB *odp() const { return &hdbc_->dbs[dbno_]; }
    void useCacheDir() { hdbc_->db_settings.procs_dir = dir_.data(); }
    std::string cacheFile(const char *name, const char *table = nullptr) {
        char *n = catMakeSSPName(dir_.c_str(), "db1", name, table, hdbc_->contag);
        std::string out = n;
        PSP_FREE_MEM(n, hdbc_->contag);
        return out;
    }
    // Runs body inside an error frame of the connection: the code a raise
    // left, or body's result.
    template <class Body>
    KIV_RETCODE framed(Body body) {
        kiv::ErrorFrame frame(hdbc_->hErr);
        return frame.run("test", [&]() -> KIV_RETCODE { return body(); });
    }
    PROC_ENTRY *install(const Bytes &b) {
        Packet p(b);
        return catInstallProc(hdbc_, p.get());
    }
    void store(const std::string &row, uint64_t version, const std::string &text) {
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), row.c_str(), version, text.c_str()));
    }
    // A second connection, *b, with the catalog and db1 open as *bno.
    void openSecond(KIV_SQL *b, ZSQL_DBID *bno) {
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), b));
        ASSERT_EQ(sOKAY, catalogSet(*b, kDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(*b, "db1", KIV_OPEN_SHARED, bno));
    }
    // The entry of db1's routine name as a use from s loads it (inside
    // an error frame, which must end without a raise), or nullptr.
    PROC_ENTRY *loadInFrame(KIV_STMT s, const char *name) {
        PROC_ENTRY *pe = nullptr;
        EXPECT_EQ(sOKAY, framed([&] {
                      pe = catLoadProc(s, "db1", name);
                      return sOKAY;
                  }));
        return pe;
    }

    ZSQL_DBID dbno_ = 0;
    std::string dir_;
    ZSQL_RECOMPILE_FCN former_ = nullptr;
};

TEST_F(Registry, LookUpStartsAtTheHintAndRestartsAtSlotZero) {
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "p1", nullptr, "db1"));
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "p2", nullptr, "db1"));
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "anywhere", nullptr, nullptr));
    PROC_ENTRY *p2 = findProc(hdbc_, nullptr, "P2");
    ASSERT_NE(nullptr, p2);
    EXPECT_EQ(1, p2->pno);
    EXPECT_EQ(1, hdbc_->lastproc);
    // The hint (slot 1) does not match p1: the scan restarts at slot 0.
    PROC_ENTRY *p1 = findProc(hdbc_, nullptr, "p1");
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(0, p1->pno);
    EXPECT_EQ(0, hdbc_->lastproc);
    // The database rule: none asked, none named, or the same (case ignored).
    struct Case {
        const char *db, *name;
        int slot; // -1: none
    } cases[] = {
        {"DB1", "p2", 1},    {"db2", "p2", -1}, {"", "p2", 1},          {"db2", "anywhere", 2},
        {nullptr, "p3", -1}, {"db1", "P1", 0},  {nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.db != nullptr ? c.db : "-") + "." + (c.name != nullptr ? c.name : "-"));
        PROC_ENTRY *pe = findProc(hdbc_, c.db, c.name);
        EXPECT_EQ(c.slot, pe != nullptr ? pe->pno : -1);
    }
    // A removed slot matches nothing.
    catRemoveProcFromTable(hdbc_, 1);
    EXPECT_EQ(nullptr, findProc(hdbc_, nullptr, "p2"));
}

TEST_F(Registry, TheFifthRegistrationExtendsTheTableAndFreedSlotsAreReused) {
    const PROC_ENTRY *first = nullptr;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "p" + std::to_string(i);
        PROC_ENTRY *pe = catRegisterProc(hdbc_, name.c_str(), nullptr, "db1");
        ASSERT_NE(nullptr, pe);
        EXPECT_EQ(i, pe->pno);
        EXPECT_EQ(ptNOTLOADED, pe->pDefn->ptype);
        if (i == 0) first = hdbc_->proctable;
        // Slots 0 to 4 share the first allocation; the 6th needs another.
        EXPECT_EQ(first, hdbc_->proctable) << i;
    }
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "p5", nullptr, "db1"));
    EXPECT_NE(first, hdbc_->proctable);
    EXPECT_EQ(6, hdbc_->noprocs);
    // Names survived the move.
    EXPECT_STREQ("p4", findProc(hdbc_, nullptr, "p4")->pDefn->name);

    catRemoveProcFromTable(hdbc_, 2);
    catRemoveProcFromTable(hdbc_, 4);
    EXPECT_EQ(2, hdbc_->nodrprocs);
    PROC_ENTRY *pe = catRegisterProc(hdbc_, "q", nullptr, "db1");
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(2, pe->pno); // the first free slot
    EXPECT_EQ(1, hdbc_->nodrprocs);
    EXPECT_EQ(6, hdbc_->noprocs);
    // Registering a name again takes its own slot.
    EXPECT_EQ(pe, catRegisterProc(hdbc_, "Q", nullptr, "db1"));
    EXPECT_EQ(6, hdbc_->noprocs);
    catCheckRegistry(hdbc_);
}

TEST_F(Registry, InstallCopiesThePacketFieldByField) {
    pktsample::Routine r = proc("p1");
    Bytes b = withTime(r.build(), 77);
    Packet p(b);
    PROC_ENTRY *pe = catInstallProc(hdbc_, p.get());
    ASSERT_NE(nullptr, pe);
    const PROC_DEFN *d = pe->pDefn;
    const CRPROC_STMT *k = p.get();
    EXPECT_STREQ("p1", d->name);
    EXPECT_STREQ("db1", d->dbname);
    EXPECT_EQ(nullptr, d->tabname);
    EXPECT_EQ(0, std::memcmp(d->ver, ZSQL_PROC_VERSION, 8));
    EXPECT_EQ(77u, d->psm_time);
    EXPECT_EQ(k->ptype, d->ptype);
    EXPECT_EQ(2, d->noargs);
    EXPECT_STREQ("a", d->args[0].name);
    EXPECT_STREQ("b", d->args[1].name);
    EXPECT_EQ(KIV_INT32, d->args[1].type);
    ASSERT_EQ(2, d->noglobals);
    EXPECT_STREQ("@g1", d->globals[0]);
    EXPECT_STREQ("@g2", d->globals[1]);
    ASSERT_EQ(1u, d->noRLocks);
    ASSERT_EQ(2u, d->noWLocks);
    EXPECT_EQ(0x10003u, d->rlocktabs[0]);
    EXPECT_EQ(0x10004u, d->wlocktabs[0]);
    EXPECT_EQ(0x10005u, d->wlocktabs[1]);
    ASSERT_EQ(4, d->nostmts);
    EXPECT_EQ(k->stmtslen, d->stmtslen);
    // The statement table and packets are the packet's own bytes.
    for (uint16_t i = 0; i < d->nostmts; ++i) {
        const auto *sd = reinterpret_cast<const STMT_DESCR *>(k->data + k->stmtspos) + i;
        EXPECT_EQ(sd->stype, d->stmts[i].stype);
        EXPECT_EQ(sd->pktpos, d->stmts[i].pktpos);
        EXPECT_EQ(0, std::memcmp(d->stmtpkts + sd->pktpos, k->data + k->stmtpktspos + sd->pktpos, sd->pktsz));
    }
    EXPECT_EQ(d->stmtpkts, pe->stmtpkts);
    // No procedures directory: no packet kept for a cache file.
    EXPECT_EQ(nullptr, d->pCRProc);
    // Installing again replaces the definition in the same slot.
    PROC_ENTRY *again = install(withTime(r.build(), 78));
    ASSERT_EQ(pe, again);
    EXPECT_EQ(78u, again->pDefn->psm_time);
    EXPECT_EQ(1, hdbc_->noprocs);
}

TEST_F(Registry, PacketsOfAnotherFormatOrDamagedAreRefused) {
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"format tag", offsetof(CRPROC_STMT, ver), {'P', 'R', 'C', '$', 'V', '0', '4', 0}},
        {"argument names past the end", offsetof(CRPROC_STMT, argnmspos), {0xFF, 0xFF, 0, 0}},
        {"statement table past the end", offsetof(CRPROC_STMT, nostmts), {0xFF, 0, 0, 0}},
        {"routine kind", offsetof(CRPROC_STMT, ptype), {9, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = proc("p1").build();
        std::memcpy(b.data() + c.at, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(eSQL_INVPROC, framed([&] {
                      Packet p(b);
                      return catInstallProc(hdbc_, p.get()) != nullptr ? sOKAY : eSQL_SYSTEM;
                  }));
        EXPECT_EQ(0, hdbc_->noprocs);
    }
    // A trigger column naming no argument of the trigger.
    pktsample::Routine t = rowTrigger("tr");
    t.newcols = {7};
    EXPECT_EQ(eSQL_INVPROC, framed([&] { return install(t.build()) != nullptr ? sOKAY : eSQL_SYSTEM; }));
    // A definition of another format registered directly.
    PROC_DEFN d{};
    std::memcpy(d.ver, "PRC$V04", 8);
    d.name = const_cast<char *>("old");
    EXPECT_EQ(eSQL_INVPROC,
              framed([&] { return catRegisterProc(hdbc_, nullptr, &d, nullptr) != nullptr ? sOKAY : eSQL_SYSTEM; }));
    EXPECT_EQ(0, hdbc_->noprocs);
    EXPECT_EQ(0, hdbc_->maxtrigs);
}

TEST_F(Registry, RowTriggerIsLinkedIntoTheSchemaWithItsColumns) {
    PROC_ENTRY *pe = install(withTime(rowTrigger("tr1").build(), 5));
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(1, hdbc_->notrigs);
    EXPECT_EQ(pe, catFindTrig(hdbc_, "db1", "TR1"));
    KIV_DB db = odp()->hDb;
    SCH_TBL_INFO_C t = sch_find_table_by_name(db->sch, "t", nullptr);
    SCH_TRIG_INFO_C st = sch_tbl_triggers(t);
    ASSERT_NE(nullptr, st);
    EXPECT_STREQ("tr1", sch_trig_name(st));
    EXPECT_EQ(pe->pno, sch_trig_sqltrig(st));
    EXPECT_EQ(5u, sch_trig_crtime(st));
    EXPECT_EQ(KIV_TRIG_AFTER, sch_trig_timing(st));
    EXPECT_EQ(KIV_TRIG_UPDATE, sch_trig_event(st));
    ASSERT_EQ(1, sch_trig_num_updcols(st));
    EXPECT_EQ(sch_col_ndx(sch_find_col_by_name(t, "c1")), sch_trig_updcol(st, 0));
    ASSERT_EQ(2, sch_trig_num_colrefs(st));
    EXPECT_EQ(KIV_TRIG_OLD, sch_trigcol_ref(sch_trig_colref(st, 0)));
    EXPECT_EQ(sch_col_ndx(sch_find_col_by_name(t, "c2")), sch_trigcol_colid(sch_trig_colref(st, 0)));
    EXPECT_EQ(KIV_TRIG_NEW, sch_trigcol_ref(sch_trig_colref(st, 1)));
    EXPECT_EQ(sch_col_ndx(sch_find_col_by_name(t, "c3")), sch_trigcol_colid(sch_trig_colref(st, 1)));
    // The hooks are on, the executor's firing function among them.
    EXPECT_EQ(KIV_TRIGGERS_ON, db->trigStatus);
    EXPECT_EQ(static_cast<void *>(hdbc_), db->trigSQL);
    EXPECT_NE(nullptr, db->trigDrop);
    EXPECT_NE(nullptr, db->trigRefresh);
    EXPECT_NE(nullptr, db->trigOnFcn);
    EXPECT_EQ(&cxpFireTrig, db->trigFcn);
    // The same trigger installed again is the one there.
    EXPECT_EQ(pe, install(rowTrigger("tr1").build()));
    EXPECT_EQ(1, hdbc_->notrigs);
    // Removing it unlinks it.
    catRemoveTrigFromTable(hdbc_, pe->pno);
    EXPECT_EQ(nullptr, sch_tbl_triggers(t));
    EXPECT_EQ(0, hdbc_->notrigs);
    // Its slot is taken by the next trigger.
    PROC_ENTRY *next = install(rowTrigger("tr2").build());
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(0, next->pno);
    catCheckRegistry(hdbc_);
}

TEST_F(Registry, ARowChangedWithADisabledTriggerLinkedIsStored) {
    // A trigger disabled (as a DROP in an open transaction leaves it) is
    // still linked in the schema: the core calls the firing function,
    // which runs nothing, and the change itself is made.
    PROC_ENTRY *pe = install(rowTrigger("tr1").build());
    ASSERT_NE(nullptr, pe);
    pe->disabled = KIV_TRUE;
    KIV_STMT s = newStmt();
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "INSERT INTO t VALUES (1, 2, 3)"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "UPDATE t SET c1 = 5"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT c1 FROM t"));
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    ASSERT_EQ(1, n);
    EXPECT_EQ(5, vals[0].vt.i32v);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    pe->disabled = KIV_FALSE;
}

TEST_F(Registry, StatementTriggersRunInCompileOrderThenInstallOrder) {
    struct T {
        const char *name;
        uint64_t time;
    } ts[] = {{"s_late", 20}, {"s_a", 10}, {"s_b", 10}, {"s_first", 1}};
    for (const T &t : ts) {
        pktsample::Routine r = rowTrigger(t.name);
        r.oldcols.clear();
        r.newcols.clear();
        Bytes b = withTime(r.build(), t.time);
        const uint16_t one = 1;
        std::memcpy(b.data() + offsetof(CRPROC_STMT, foreachstmt), &one, sizeof one);
        ASSERT_NE(nullptr, install(b)) << t.name;
    }
    // No row trigger: the schema table has none linked.
    EXPECT_EQ(nullptr, sch_tbl_triggers(sch_find_table_by_name(odp()->hDb->sch, "t", nullptr)));
    std::vector<std::string> order;
    const ZSQL_TBL_INFO *ti = nullptr;
    for (uint16_t i = 0; i < odp()->tiCount; ++i)
        if (std::strcmp(odp()->tblInfo[i].name, "t") == 0 || std::strcmp(odp()->tblInfo[i].name, "T") == 0)
            ti = &odp()->tblInfo[i];
    ASSERT_NE(nullptr, ti);
    for (int16_t s = ti->stmttrigs; s >= 0; s = hdbc_->trigtable[s].p.trig->next)
        order.emplace_back(hdbc_->trigtable[s].pDefn->name);
    EXPECT_EQ((std::vector<std::string>{"s_first", "s_a", "s_b", "s_late"}), order);
    // Unlinking one from the middle keeps the rest in order.
    catRemoveTrigFromTable(hdbc_, catFindTrig(hdbc_, nullptr, "s_a")->pno);
    order.clear();
    for (int16_t s = ti->stmttrigs; s >= 0; s = hdbc_->trigtable[s].p.trig->next)
        order.emplace_back(hdbc_->trigtable[s].pDefn->name);
    EXPECT_EQ((std::vector<std::string>{"s_first", "s_b", "s_late"}), order);
}

TEST_F(Registry, AHeldDefinitionOutlivesItsEntry) {
    PROC_ENTRY *pe = install(withTime(proc("p1").build(), 3));
    ASSERT_NE(nullptr, pe);
    PROC_DEFN *held = catHoldProc(pe->pDefn);
    // Removed: the slot lets go, the definition stays whole (ASan would see
    // a read of freed memory below).
    catRemoveProcFromTable(hdbc_, pe->pno);
    EXPECT_EQ(nullptr, findProc(hdbc_, nullptr, "p1"));
    EXPECT_STREQ("p1", held->name);
    EXPECT_STREQ("b", held->args[1].name);
    EXPECT_EQ(3u, held->psm_time);
    catReleaseProc(hdbc_, held); // the last holder frees it

    // Replaced by a new definition of the same name: the same.
    pe = install(withTime(proc("p2").build(), 4));
    held = catHoldProc(pe->pDefn);
    PROC_ENTRY *again = install(withTime(proc("p2").build(), 5));
    ASSERT_EQ(pe, again);
    EXPECT_EQ(5u, again->pDefn->psm_time);
    EXPECT_EQ(4u, held->psm_time);
    EXPECT_EQ(4, held->nostmts);
    EXPECT_EQ(0, std::memcmp(held->stmtpkts, again->pDefn->stmtpkts, held->stmtslen));
    catReleaseProc(hdbc_, held);
    catCheckRegistry(hdbc_);
}

TEST_F(Registry, LoadTakesACurrentCacheFileAndCompilesTheTextOtherwise) {
    useCacheDir();
    store("p-p1", 40, "CREATE PROCEDURE p1() BEGIN END");
    // A current file (same compile time as the row): installed from it,
    // nothing compiled.
    ASSERT_EQ(sOKAY, catWriteSSP(cacheFile("p1").c_str(),
                                 Packet(current(withTime(proc("p1").build(), 40), odp()->hDb)).get()));
    PROC_ENTRY *pe = nullptr;
    ASSERT_EQ(sOKAY, loadCompiledMod(hdbc_, "db1", nullptr, "p1", &pe));
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(40u, pe->pDefn->psm_time);
    EXPECT_TRUE(StandIn::texts.empty());

    // Files that cannot be used: the text is compiled, the file goes and
    // the compile writes a new one.
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
        uint64_t time;
    } cases[] = {
        {"stale compile time", 0, {}, 39},
        {"another format tag", offsetof(CRPROC_STMT, ver), {'P', 'R', 'C', '$', 'V', '0', '6', 0}, 40},
        {"fails the packet check", offsetof(CRPROC_STMT, stmtspos), {0xF0, 0xFF, 0, 0}, 40},
        {"older schema", offsetof(CRPROC_STMT, dbver), {0xEE, 0, 0, 0}, 40},
        {"another routine's packet", 0, {}, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StandIn::texts.clear();
        Bytes b = withTime(proc(std::strcmp(c.what, "another routine's packet") == 0 ? "p9" : "p1").build(), c.time);
        uint32_t dbver = sch_dbver(odp()->hDb->sch);
        std::memcpy(b.data() + offsetof(CRPROC_STMT, dbver), &dbver, sizeof dbver);
        if (!c.bytes.empty()) std::memcpy(b.data() + c.at, c.bytes.data(), c.bytes.size());
        {
            const auto len = static_cast<uint32_t>(b.size());
            std::ofstream f(cacheFile("p1"), std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char *>(&len), 4);
            f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        StandIn::packets = {proc("p1").build()};
        pe = nullptr;
        ASSERT_EQ(sOKAY, loadCompiledMod(hdbc_, "db1", nullptr, "p1", &pe));
        ASSERT_NE(nullptr, pe);
        EXPECT_EQ(40u, pe->pDefn->psm_time);
        ASSERT_EQ(1u, StandIn::texts.size());
        EXPECT_EQ("CREATE PROCEDURE p1() BEGIN END", StandIn::texts[0]);
        // The new file is the compiled packet, current now.
        CRPROC_STMT *back = nullptr;
        ASSERT_EQ(sOKAY, catReadSSP(cacheFile("p1").c_str(), "p1", nullptr, hdbc_->contag, &back));
        EXPECT_EQ(40u, back->psm_time);
        PSP_FREE_MEM(back, back->tag);
    }
    // A failing compile is the load's failure; the unusable file is gone.
    std::ofstream(cacheFile("p1"), std::ios::binary | std::ios::trunc) << "xyz";
    StandIn::packets.clear();
    EXPECT_EQ(eSYNTAX, loadCompiledMod(hdbc_, "db1", nullptr, "p1", &pe));
    EXPECT_FALSE(fs::exists(cacheFile("p1")));
    // No row: sNOTFOUND, and a file left for it goes.
    ASSERT_EQ(sOKAY, catWriteSSP(cacheFile("gone").c_str(), Packet(proc("gone").build()).get()));
    EXPECT_EQ(sNOTFOUND, loadCompiledMod(hdbc_, "db1", nullptr, "gone", &pe));
    EXPECT_EQ(nullptr, pe);
    EXPECT_FALSE(fs::exists(cacheFile("gone")));
}

TEST_F(Registry, ARoutineLookingItselfUpWhileCompilingFindsTheEntryBeingCompiled) {
    store("p-rec", 9, "CREATE PROCEDURE rec() CALL rec()");
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "rec", nullptr, "db1"));
    StandIn::packets = {proc("rec").build()};
    KIV_STMT s = newStmt();
    StandIn::lookupStmt = s;
    PROC_ENTRY *pe = nullptr;
    ASSERT_EQ(sOKAY, framed([&] {
                  pe = catLoadProc(s, nullptr, "rec");
                  return sOKAY;
              }));
    ASSERT_NE(nullptr, pe);
    // From inside: the same slot, marked as being compiled; one compile only.
    EXPECT_EQ(pe->pno, StandIn::seenFromInside != nullptr ? StandIn::seenFromInside->pno : 0xFFFF);
    EXPECT_EQ(ptLOADING, StandIn::seenType);
    EXPECT_EQ(1u, StandIn::texts.size());
    EXPECT_EQ(9u, pe->pDefn->psm_time);
    EXPECT_EQ(ptPROC_MOD, pe->pDefn->ptype);
    // Loaded now: the next use compiles nothing.
    StandIn::lookupStmt = nullptr;
    EXPECT_EQ(pe, catLoadProc(s, nullptr, "rec"));
    EXPECT_EQ(1u, StandIn::texts.size());
    // A failing compile puts the placeholder back to "not loaded".
    store("p-bad", 9, "CREATE PROCEDURE bad() garbage");
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "bad", nullptr, "db1"));
    EXPECT_EQ(eSYNTAX, framed([&] { return catLoadProc(s, nullptr, "bad") != nullptr ? sOKAY : eSQL_SYSTEM; }));
    EXPECT_EQ(ptNOTLOADED, findProc(hdbc_, nullptr, "bad")->pDefn->ptype);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

TEST_F(Registry, AnotherConnectionDroppingOrRewritingARoutineIsSeenOnNextUse) {
    useCacheDir();
    store("p-p1", 100, "CREATE PROCEDURE p1() BEGIN END");
    StandIn::packets = {proc("p1").build()};
    KIV_STMT s = newStmt();
    PROC_ENTRY *pe = loadInFrame(s, "p1");
    ASSERT_NE(nullptr, pe);
    ASSERT_TRUE(fs::exists(cacheFile("p1")));
    PROC_DEFN *held = catHoldProc(pe->pDefn);

    // Connection B on the same database rewrites p1's row (a new compile
    // time) and writes its cache file.
    KIV_SQL b = nullptr;
    ZSQL_DBID bno = 0;
    ASSERT_NO_FATAL_FAILURE(openSecond(&b, &bno));
    ASSERT_EQ(sOKAY, catRemoveProcFile(b, &b->dbs[bno], "p1", nullptr));
    ASSERT_EQ(sOKAY, catStoreSysText(&b->dbs[bno], "p-p1", 200, "CREATE PROCEDURE p1() BEGIN END"));
    ASSERT_EQ(sOKAY, catWriteSSP(cacheFile("p1").c_str(),
                                 Packet(current(withTime(proc("p1").build(), 200), odp()->hDb)).get()));

    // A's next use loads it again (from B's file: nothing compiled), and
    // the definition A still holds stays whole.
    StandIn::texts.clear();
    PROC_ENTRY *now = loadInFrame(s, "p1");
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(200u, now->pDefn->psm_time);
    EXPECT_TRUE(StandIn::texts.empty());
    EXPECT_EQ(100u, held->psm_time);
    EXPECT_STREQ("a", held->args[0].name);
    catReleaseProc(hdbc_, held);

    // B drops it: A's next use removes the entry and the cache file.
    held = catHoldProc(now->pDefn);
    ASSERT_EQ(sOKAY, catRemoveProcFile(b, &b->dbs[bno], "p1", nullptr));
    now = loadInFrame(s, "p1");
    EXPECT_EQ(nullptr, now);
    EXPECT_EQ(nullptr, findProc(hdbc_, nullptr, "p1"));
    EXPECT_FALSE(fs::exists(cacheFile("p1")));
    EXPECT_EQ(200u, held->psm_time);
    EXPECT_STREQ("p1", held->name);
    catReleaseProc(hdbc_, held);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(sOKAY, kiv_sqlFree(b));
}

// B creates p1 again without writing a cache file: A's file is stale, so
// A's next use deletes it, compiles the new text and writes a current one,
// while the definition A holds stays whole.
TEST_F(Registry, AStaleCacheFileLeftByAnotherConnectionsRewriteIsReplaced) {
    useCacheDir();
    store("p-p1", 100, "CREATE PROCEDURE p1() BEGIN END");
    StandIn::packets = {proc("p1").build()};
    KIV_STMT s = newStmt();
    PROC_ENTRY *pe = loadInFrame(s, "p1");
    ASSERT_NE(nullptr, pe);
    PROC_DEFN *held = catHoldProc(pe->pDefn);

    KIV_SQL b = nullptr;
    ZSQL_DBID bno = 0;
    ASSERT_NO_FATAL_FAILURE(openSecond(&b, &bno));
    ASSERT_EQ(sOKAY, catRemoveProcFile(b, &b->dbs[bno], "p1", nullptr));
    ASSERT_EQ(sOKAY, catStoreSysText(&b->dbs[bno], "p-p1", 300, "CREATE PROCEDURE p1() SELECT 1"));

    StandIn::texts.clear();
    StandIn::packets = {proc("p1").build()};
    PROC_ENTRY *now = loadInFrame(s, "p1");
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(300u, now->pDefn->psm_time);
    ASSERT_EQ(1u, StandIn::texts.size());
    EXPECT_EQ("CREATE PROCEDURE p1() SELECT 1", StandIn::texts[0]);
    CRPROC_STMT *back = nullptr;
    ASSERT_EQ(sOKAY, catReadSSP(cacheFile("p1").c_str(), "p1", nullptr, hdbc_->contag, &back));
    EXPECT_EQ(300u, back->psm_time);
    PSP_FREE_MEM(back, back->tag);
    EXPECT_EQ(100u, held->psm_time);
    EXPECT_STREQ("b", held->args[1].name);
    catReleaseProc(hdbc_, held);
    catCheckRegistry(hdbc_);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(sOKAY, kiv_sqlFree(b));
}

TEST_F(Registry, RoutineNamesAreRegisteredWhenADatabaseOpens) {
    store("p-alpha", 1, "CREATE PROCEDURE alpha() BEGIN END");
    store("p-beta", 2, "CREATE PROCEDURE beta() BEGIN END");
    store("t-t-tr", 3, "CREATE TRIGGER tr ...");
    KIV_SQL b = nullptr;
    ZSQL_DBID bno = 0;
    ASSERT_NO_FATAL_FAILURE(openSecond(&b, &bno));
    ASSERT_EQ(2, b->noprocs);
    for (const char *name : {"alpha", "beta"}) {
        PROC_ENTRY *pe = findProc(b, "db1", name);
        ASSERT_NE(nullptr, pe) << name;
        EXPECT_EQ(ptNOTLOADED, pe->pDefn->ptype);
        EXPECT_STREQ("db1", pe->pDefn->dbname);
    }
    EXPECT_EQ(0, b->maxtrigs); // triggers load when their table is first changed
    EXPECT_EQ(sOKAY, kiv_sqlFree(b));
}

TEST_F(Registry, TriggersLoadOnDemandAndFollowChangesOfOtherConnections) {
    store("t-t-tr1", 11, "CREATE TRIGGER tr1 ...");
    KIV_DB db = odp()->hDb;
    SCH_TBL_INFO_C t = sch_find_table_by_name(db->sch, "t", nullptr);
    StandIn::packets = {rowTrigger("tr1").build()};
    ASSERT_EQ(sOKAY, catTriggersOn(hdbc_, db, t));
    ASSERT_NE(nullptr, sch_tbl_triggers(t));
    PROC_ENTRY *pe = catFindTrig(hdbc_, "db1", "tr1");
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(11u, pe->pDefn->psm_time);
    EXPECT_EQ(1u, odp()->trigsver); // the counter the store made
    // Linked already: nothing is loaded again.
    ASSERT_EQ(sOKAY, catTriggersOn(hdbc_, db, t));
    EXPECT_EQ(1u, StandIn::texts.size());

    // Nothing changed: the refresh keeps it.
    db->trigCheck = KIV_FALSE;
    ASSERT_EQ(sOKAY, catTriggersRefresh(hdbc_, db));
    EXPECT_EQ(pe, catFindTrig(hdbc_, "db1", "tr1"));
    // Another connection stores a new trigger and rewrites tr1: tr1 goes,
    // and the core is asked to load triggers again.
    store("t-u-tr2", 12, "CREATE TRIGGER tr2 ...");
    ASSERT_EQ(sOKAY, catRemoveProcFile(hdbc_, odp(), "tr1", "t"));
    store("t-t-tr1", 13, "CREATE TRIGGER tr1 ...");
    ASSERT_EQ(sOKAY, catTriggersRefresh(hdbc_, db));
    EXPECT_EQ(nullptr, catFindTrig(hdbc_, "db1", "tr1"));
    EXPECT_EQ(nullptr, sch_tbl_triggers(t));
    EXPECT_EQ(KIV_TRUE, db->trigCheck);
    StandIn::packets = {rowTrigger("tr1").build()};
    ASSERT_EQ(sOKAY, catTriggersOn(hdbc_, db, t));
    ASSERT_NE(nullptr, catFindTrig(hdbc_, "db1", "tr1"));
    EXPECT_EQ(13u, catFindTrig(hdbc_, "db1", "tr1")->pDefn->psm_time);

    // The hooks refuse a handle this connection has not opened.
    KIV_DB other = nullptr;
    EXPECT_EQ(eNODB, catTriggersRefresh(hdbc_, other));
    EXPECT_EQ(eNODB, catTriggersDrop(hdbc_, other, t));
    EXPECT_EQ(eNODB, checkTriggersOn(hdbc_, reinterpret_cast<KIV_DB>(hdbc_), t));
}

TEST_F(Registry, DroppingATableTakesItsTriggersAndIsRefusedWhileAnotherTriggerUsesIt) {
    KIV_DB db = odp()->hDb;
    SCH_TBL_INFO_C t = sch_find_table_by_name(db->sch, "t", nullptr);
    SCH_TBL_INFO_C u = sch_find_table_by_name(db->sch, "u", nullptr);
    SCH_TBL_INFO_C w = sch_find_table_by_name(db->sch, "w", nullptr);
    // tr_t on t inserts into u.
    pktsample::Routine r = rowTrigger("tr_t");
    Bytes ins = pktsample::insert(false);
    const uint16_t undx = sch_tbl_index(u);
    std::memcpy(ins.data() + offsetof(MOD_STMT, data) + 3 * sizeof(RCOL_DATA) + offsetof(TABLE_ACCESS, tblNdx), &undx,
                sizeof undx);
    r.stmts = {ins};
    store("t-t-tr_t", 1, "CREATE TRIGGER tr_t ...");
    ASSERT_NE(nullptr, install(withTime(r.build(), 1)));
    // tr_w on w (its own table only), and a stored trigger of w never loaded.
    pktsample::Routine rw = rowTrigger("tr_w");
    rw.table = "w";
    rw.args = {"id"};
    rw.vars = {"id"};
    rw.oldcols = {0};
    rw.newcols = {};
    store("t-w-tr_w", 2, "CREATE TRIGGER tr_w ...");
    store("t-w-tr_cold", 3, "CREATE TRIGGER tr_cold ...");
    ASSERT_NE(nullptr, install(withTime(rw.build(), 2)));
    useCacheDir();
    ASSERT_EQ(sOKAY, catWriteSSP(cacheFile("tr_w", "w").c_str(), Packet(withTime(rw.build(), 2)).get()));

    EXPECT_EQ(eDDL_TABREFFEDINPL, catTriggersDrop(hdbc_, db, u));
    EXPECT_NE(nullptr, catFindTrig(hdbc_, nullptr, "tr_t")); // nothing removed by the refusal
    uint64_t before = 0, after = 0;
    ASSERT_EQ(sOKAY, catGetSysText(odp(), ZSQL_TRIGGERS_ROW, &before, nullptr, nullptr));
    ASSERT_EQ(sOKAY, catTriggersDrop(hdbc_, db, w));
    EXPECT_EQ(nullptr, catFindTrig(hdbc_, nullptr, "tr_w"));
    EXPECT_EQ(nullptr, sch_tbl_triggers(w));
    EXPECT_FALSE(fs::exists(cacheFile("tr_w", "w")));
    uint64_t v = 0;
    EXPECT_EQ(sNOTFOUND, catGetSysText(odp(), "t-w-tr_w", &v, nullptr, nullptr));
    EXPECT_EQ(sNOTFOUND, catGetSysText(odp(), "t-w-tr_cold", &v, nullptr, nullptr));
    ASSERT_EQ(sOKAY, catGetSysText(odp(), ZSQL_TRIGGERS_ROW, &after, nullptr, nullptr));
    EXPECT_EQ(before + 2, after);
    // t's trigger and row are untouched.
    EXPECT_NE(nullptr, catFindTrig(hdbc_, nullptr, "tr_t"));
    EXPECT_EQ(sOKAY, catGetSysText(odp(), "t-t-tr_t", &v, nullptr, nullptr));
    EXPECT_NE(nullptr, sch_tbl_triggers(t));
}

TEST_F(Registry, AnInstallThatRunsOutOfMemoryLeavesTheRegistryAndSchemaAsTheyWere) {
    // Every allocation of installing a routine and a row trigger fails in
    // turn: each failure is eNOMEMORY, raised, with no slot taken, nothing
    // linked into the schema and no tag left behind.
    SCH_TBL_INFO_C t = sch_find_table_by_name(odp()->hDb->sch, "t", nullptr);
    const PSP_MEMTAG schTag = sch_tag(odp()->hDb->sch);
    for (const bool trigger : {false, true}) {
        SCOPED_TRACE(trigger ? "trigger" : "routine");
        const Bytes b = trigger ? rowTrigger("tr1").build() : proc("p1").build();
        size_t failures = 0;
        std::set<std::string> texts; // the failures' texts
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const auto tags = psp_liveTagCount();
            PSP_TAG_MEM_INFO before{};
            ASSERT_EQ(sOKAY, psp_getTagMemInfo(schTag, &before));
            PROC_ENTRY *pe = nullptr;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = framed([&] {
                pe = install(b);
                return pe != nullptr ? sOKAY : eSQL_SYSTEM;
            });
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_NE(nullptr, pe);
                if (trigger)
                    catRemoveTrigFromTable(hdbc_, pe->pno);
                else
                    catRemoveProcFromTable(hdbc_, pe->pno);
                if (!hit) break;
                continue;
            }
            ++failures;
            EXPECT_TRUE(hit) << rc;
            EXPECT_EQ(eNOMEMORY, rc);
            const char *info = nullptr;
            (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (info != nullptr) texts.insert(info);
            EXPECT_EQ(0, hdbc_->notrigs);
            EXPECT_EQ(hdbc_->noprocs, hdbc_->nodrprocs);
            EXPECT_EQ(nullptr, sch_tbl_triggers(t));
            EXPECT_EQ(tags, psp_liveTagCount());
            PSP_TAG_MEM_INFO after{};
            ASSERT_EQ(sOKAY, psp_getTagMemInfo(schTag, &after));
            EXPECT_EQ(before.used.current, after.used.current);
            catCheckRegistry(hdbc_);
        }
        EXPECT_GT(failures, 3u);
        // The schema trigger's parts name the step that failed.
        for (const char *text : {"*** from sch_trig_allocate call", "*** from sch_trig_alloc_num_updcols call"})
            EXPECT_EQ(trigger ? 1u : 0u, texts.count(text)) << text;
    }
}

} // namespace
} // namespace routine_registry_test
