// routine_cexport_test.cpp - the C source written for a compiled routine
// under SET GENERATE PROC SOURCE FILE ON: the files' text, the files
// compiled by the C compiler with -Wall -Wextra -Werror against the public headers
// and loaded, their data equal to the definition they came from and
// accepted by kiv_sqlRegisterProcedure; names that are no C identifiers
// refused, texts escaped into C; and the refusals of the registration.
// End to end: CREATE PROCEDURE writes the files, a C file of the test's
// compiled with them registers the routine on a fresh database, and CALL
// there gives the outputs, result rows and changes the SQL-made routine
// gave.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "../compiler/select_run.h"
#include "kivsql.h"
#include "sql/catalog/routine_registry.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_routine.h"

namespace {
namespace routine_cexport_test {

namespace fs = std::filesystem;

constexpr char kDdl[] = "CREATE TABLE t (a INT32, s CHAR(12));\n";

class RoutineSource : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(cwd_, sizeof cwd_));
        SelectBlockTest::SetUp();
        openDatabase(kDdl, "d1");
        dir_ = tmp_.path() + "/src";
        fs::create_directory(dir_);
        // The files are written to the current directory.
        ASSERT_EQ(0, chdir(dir_.c_str()));
    }
    void TearDown() override {
        for (void *h : libs_) dlclose(h);
        EXPECT_EQ(0, chdir(cwd_));
        SelectBlockTest::TearDown();
    }

    KIV_RETCODE exec(const char *text) {
        KIV_STMT s = newStmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, text);
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    // Compiles text and installs the routine as CREATE does: its definition.
    const PROC_DEFN *define(const char *text, const char *file = nullptr) {
        STMT_TYPE stype = sqlNOSTMT;
        uint16_t nopars = 0, nocols = 0;
        EXPECT_EQ(sOKAY, kiv_stmtPrepareEx(s_, text, 1, file, &stype, &nopars, &nocols)) << text;
        if (s_->stmtpkt == nullptr) return nullptr;
        PROC_ENTRY *pe = catInstallProc(hdbc_, static_cast<const CRPROC_STMT *>(s_->stmtpkt));
        EXPECT_NE(nullptr, pe) << text;
        return pe != nullptr ? pe->pDefn : nullptr;
    }
    // The export step, inside a statement call's frame; the files named
    // after cname, or after the definition's name.
    KIV_RETCODE generate(const PROC_DEFN *d, const char *cname = nullptr) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtExecute", stmtCleanupExecute, nullptr, nullptr};
        return kiv::sql::framedCall(s_, kCall,
                                    [d, cname](KIV_STMT s, KIV_SQL) { return cxpGenProcCFile(s, d, cname); });
    }
    std::string errorInfo() const {
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    static std::string read(const std::string &name) {
        std::ifstream in(name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the directory, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs the C compiler on the current directory's files; its messages
    // go to cc.log, shown on failure.
    ::testing::AssertionResult cc(const std::string &args) {
        const std::string cmd = std::string(KIV_C_COMPILER) +
                                " -std=c99 -Wall -Wextra -Werror -I" KIV_SOURCE_DIR "/include " + args +
                                " > cc.log 2>&1";
        if (std::system(cmd.c_str()) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << cmd << "\n" << read("cc.log");
    }
    // Compiles NAME_ssp.c into a shared object and loads NAME_defn from it.
    const PROC_DEFN *load(const std::string &name) {
        const std::string so = dir_ + "/lib" + name + ".so";
        EXPECT_TRUE(cc("-fPIC -shared " + name + "_ssp.c -o " + so));
        void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, h) << dlerror();
        if (h == nullptr) return nullptr;
        libs_.push_back(h);
        return static_cast<const PROC_DEFN *>(dlsym(h, (name + "_defn").c_str()));
    }

    char cwd_[4096] = {};
    std::string dir_;
    std::vector<void *> libs_;
};

// Two definitions hold the same routine: every field, array and byte.
void expectSameDefinition(const PROC_DEFN &want, const PROC_DEFN &got) {
    EXPECT_STREQ(want.ver, got.ver);
    EXPECT_STREQ(want.name, got.name);
    EXPECT_EQ(want.ptype, got.ptype);
    EXPECT_EQ(want.rtype, got.rtype);
    EXPECT_EQ(want.psm_time, got.psm_time);
    EXPECT_EQ(want.rprec, got.rprec);
    EXPECT_EQ(want.determ, got.determ);
    EXPECT_EQ(want.result_sets, got.result_sets);
    EXPECT_EQ(want.maxvars, got.maxvars);
    EXPECT_EQ(want.maxcurs, got.maxcurs);
    EXPECT_EQ(want.maxhdlrs, got.maxhdlrs);
    EXPECT_EQ(want.maxnest, got.maxnest);
    EXPECT_EQ(want.noRLocks + want.noWLocks, got.noRLocks + got.noWLocks);
    EXPECT_EQ(want.start_line, got.start_line);
    EXPECT_STREQ(want.dbname, got.dbname);
    if (want.filename == nullptr || got.filename == nullptr)
        EXPECT_EQ(want.filename == nullptr || want.filename[0] == 0, got.filename == nullptr || got.filename[0] == 0);
    else
        EXPECT_STREQ(want.filename, got.filename);
    ASSERT_EQ(want.noglobals, got.noglobals);
    for (uint16_t i = 0; i < want.noglobals; i++) EXPECT_STREQ(want.globals[i], got.globals[i]);
    ASSERT_EQ(want.noargs, got.noargs);
    for (uint16_t i = 0; i < want.noargs; i++) {
        SCOPED_TRACE("argument " + std::to_string(i));
        EXPECT_STREQ(want.args[i].name, got.args[i].name);
        EXPECT_EQ(want.args[i].vtype, got.args[i].vtype);
        EXPECT_EQ(want.args[i].type, got.args[i].type);
        EXPECT_EQ(want.args[i].dim, got.args[i].dim);
        EXPECT_EQ(want.args[i].prec, got.args[i].prec);
        EXPECT_EQ(want.args[i].scale, got.args[i].scale);
    }
    ASSERT_EQ(want.nostmts, got.nostmts);
    for (uint16_t i = 0; i < want.nostmts; i++) {
        EXPECT_EQ(want.stmts[i].stype, got.stmts[i].stype) << i;
        EXPECT_EQ(want.stmts[i].pktsz, got.stmts[i].pktsz) << i;
        EXPECT_EQ(want.stmts[i].pktpos, got.stmts[i].pktpos) << i;
    }
    ASSERT_EQ(want.stmtslen, got.stmtslen);
    EXPECT_EQ(0, std::memcmp(want.stmtpkts, got.stmtpkts, want.stmtslen));
}

TEST_F(RoutineSource, ProcedureSourceCompilesAndRegisters) {
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON"));
    EXPECT_NE(KIV_FALSE, hdbc_->opts.genProcCFile);
    const PROC_DEFN *d = define("CREATE PROCEDURE p(IN a INT, OUT b DECIMAL(9,2)) SET b = a * 2");
    ASSERT_NE(nullptr, d);
    // The compile kept the name as written for the files; the catalog's
    // name is upper case.
    ASSERT_STREQ("p", s_->routineNameWritten);
    ASSERT_STREQ("P", d->name);
    ASSERT_EQ(sOKAY, generate(d, s_->routineNameWritten)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"p_ssp.c", "p_ssp.h"}), files());

    // The source: its head, the statement bytes ten a line, the arguments,
    // the statement descriptions and the definition, named after the name
    // as written but holding the catalog's name.
    const std::string c = read("p_ssp.c");
    const std::regex head(R"(^/\* KIV-Created SQL Stored Procedure File: [^*]+ \*/\n\n#include "kivsqltypes.h"\n\n)");
    EXPECT_TRUE(std::regex_search(c, head)) << c;
    const std::string stmts = "static uint8_t p_stmts[" + std::to_string(d->stmtslen) + "] = { /*lint !e956 */\n    ";
    ASSERT_NE(std::string::npos, c.find(stmts)) << c;
    char first[64];
    std::snprintf(first, sizeof first, "0x%02x,  0x%02x", d->stmtpkts[0], d->stmtpkts[1]);
    EXPECT_EQ(c.find(stmts) + stmts.size(), c.find(first)) << c;
    const size_t lines = static_cast<size_t>(
        std::count(c.begin() + static_cast<long>(c.find(stmts)), c.begin() + static_cast<long>(c.find("\n};")), '\n'));
    EXPECT_EQ((d->stmtslen + 9) / 10, lines) << c;
    EXPECT_NE(std::string::npos,
              c.find("static VAR_DESCR p_args[2] = { /*lint !e956 */\n    {\"A\", 1, KIV_INT32, 0, "))
        << c;
    EXPECT_NE(std::string::npos, c.find(", {0, 0}, 0}, \n    {\"B\", 2, KIV_BCD, 0, 9, 2, {0, 0}, 0}\n};\n\n")) << c;
    EXPECT_EQ(std::string::npos, c.find("locktabs[")) << c;
    EXPECT_NE(std::string::npos, c.find("static STMT_DESCR p_descrs[1] = {\n    {sqlASSIGN, " +
                                        std::to_string(d->stmts[0].pktsz) + ", 0, {0, 0, 0, 0}, NULL}\n};\n\n"))
        << c;
    const std::string defn =
        "const PROC_DEFN p_defn = {\"PRC$V05\", \"P\", 0, KIV_NOVAL, 0, NULL_MEMTAG, 0, 0, 0, 2, 2, "
        "0, 0, 0, 0, 1, 0, 0, 0, " +
        std::to_string(d->stmtslen) +
        ", NULL, p_args, NULL, NULL, p_descrs, p_stmts, \"d1\", NULL, NULL, 1, NULL, 0, 0};\n\n";
    EXPECT_NE(std::string::npos, c.find(defn)) << c;
    EXPECT_EQ(c.size(), c.find(defn) + defn.size());

    const std::string h = read("p_ssp.h");
    const std::regex header(
        R"(^/\* KIV-Created SQL Stored Procedure header file: [^*]+ \*/\n\n#include "kivsqltypes.h"\n\n)"
        R"(extern const PROC_DEFN p_defn; /\*lint !e956 \*/\n\n$)");
    EXPECT_TRUE(std::regex_match(h, header)) << h;

    // A program that registers it compiles against the public headers.
    std::ofstream("use.c") << "#include \"p_ssp.h\"\n#include \"kivsql.h\"\n"
                              "KIV_RETCODE registerP(KIV_SQL h);\n"
                              "KIV_RETCODE registerP(KIV_SQL h) { return kiv_sqlRegisterProcedure(h, &p_defn); }\n";
    EXPECT_TRUE(cc("-c use.c -o use.o"));

    // Compiled, the data is the definition; registered, the connection runs
    // a copy of its own.
    const PROC_DEFN *gen = load("p");
    ASSERT_NE(nullptr, gen);
    expectSameDefinition(*d, *gen);
    EXPECT_EQ(nullptr, gen->ssptag);
    ASSERT_EQ(sOKAY, kiv_sqlRegisterProcedure(hdbc_, gen)) << errorInfo();
    PROC_ENTRY *pe = findProc(hdbc_, nullptr, "P");
    ASSERT_NE(nullptr, pe);
    ASSERT_NE(nullptr, pe->pDefn);
    EXPECT_NE(gen, pe->pDefn);
    EXPECT_NE(gen->stmtpkts, pe->pDefn->stmtpkts);
    expectSameDefinition(*gen, *pe->pDefn);
    catCheckRegistry(hdbc_);
}

// Texts become C string literals: quotes, backslashes, trigraphs, line
// ends and bytes beyond ASCII come back as they were; a function's result
// type.
TEST_F(RoutineSource, TextsAreEscapedIntoC) {
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON"));
    const char *file = "dir\\it's \"q\"?\?/\n\xC3\xA9*/.sql";
    const PROC_DEFN *d = define("CREATE FUNCTION f(x INT, y CHAR(4)) RETURNS INT RETURN x + 1", file);
    ASSERT_NE(nullptr, d);
    ASSERT_STREQ(file, d->filename);
    ASSERT_EQ(sOKAY, generate(d)) << errorInfo();
    const std::string c = read("F_ssp.c");
    EXPECT_NE(std::string::npos, c.find("\"dir\\\\it's \\\"q\\\"\\?\\?/\\012\\303\\251*/.sql\"")) << c;
    EXPECT_NE(std::string::npos, c.find("\"F\", 0, KIV_INT32, ")) << c;
    const PROC_DEFN *gen = load("F");
    ASSERT_NE(nullptr, gen);
    expectSameDefinition(*d, *gen);

    // Names of arguments (and of the connection's globals) that are no
    // plain words.
    PROC_DEFN copy = *d;
    std::vector<VAR_DESCR> args(d->args, d->args + d->noargs);
    char odd[] = "a\\b?\?/\"c\"\t\x7F";
    char *globals[] = {odd, args[1].name};
    args[0].name = odd;
    copy.args = args.data();
    copy.globals = globals;
    copy.noglobals = 2;
    copy.name = const_cast<char *>("G");
    ASSERT_EQ(sOKAY, generate(&copy)) << errorInfo();
    const PROC_DEFN *g = load("G");
    ASSERT_NE(nullptr, g);
    expectSameDefinition(copy, *g);
}

// Nothing is written for a trigger, with the option off, or for a name that
// is no C identifier (which would make other file names or no C); a file
// that cannot be opened is reported with its name.
TEST_F(RoutineSource, WhatIsNotWritten) {
    const PROC_DEFN *p = define("CREATE PROCEDURE p() SELECT 1");
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(sOKAY, generate(p));
    EXPECT_TRUE(files().empty());

    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON"));
    const PROC_DEFN *tr = define("CREATE TRIGGER tr AFTER INSERT ON t DELETE FROM t");
    ASSERT_NE(nullptr, tr);
    ASSERT_EQ(sOKAY, generate(tr));
    EXPECT_TRUE(files().empty());

    for (const char *name : {"a b", "../up", "x;y", "9lives", "na\xC3\xAFve", "p/q", "", "p*/"}) {
        PROC_DEFN named = *p;
        named.name = const_cast<char *>(name);
        EXPECT_EQ(eINVIDENTIFIER, generate(&named)) << name;
        EXPECT_EQ(name, errorInfo()) << name;
        EXPECT_TRUE(files().empty()) << name;
    }

    fs::create_directory("P_ssp.c");
    EXPECT_EQ(eSQL_GENFILE, generate(p));
    EXPECT_EQ("P_ssp.c", errorInfo());
    // Called outside a frame, the raise comes back as the code.
    EXPECT_EQ(eSQL_GENFILE, cxpGenProcCFile(s_, p, nullptr));
    PROC_DEFN spaced = *p;
    spaced.name = const_cast<char *>("a b");
    EXPECT_EQ(eINVIDENTIFIER, cxpGenProcCFile(s_, &spaced, nullptr));
    EXPECT_EQ((std::vector<std::string>{"P_ssp.c"}), files());
    fs::remove("P_ssp.c");
    // An existing file is overwritten.
    std::ofstream("P_ssp.h") << "old text that is longer than the header written in its place, and then some more\n";
    ASSERT_EQ(sOKAY, generate(p)) << errorInfo();
    EXPECT_EQ(0u, read("P_ssp.h").find("/* KIV-Created SQL Stored Procedure header file: "));
    EXPECT_EQ(std::string::npos, read("P_ssp.h").find("old text"));
}

// The registration refuses what is no routine definition it can run.
TEST_F(RoutineSource, RegistrationRefusals) {
    const PROC_DEFN *d = define("CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a * 2");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(eINVNULLARG, kiv_sqlRegisterProcedure(hdbc_, nullptr));
    struct Damage {
        const char *what;
        std::function<void(PROC_DEFN &, std::vector<uint8_t> &)> apply;
    };
    const Damage damages[] = {
        {"format tag", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.ver[6] = '4'; }},
        {"a trigger", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.ptype = ptPROC_TRIG; }},
        {"no name", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.name = nullptr; }},
        {"arguments missing", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.args = nullptr; }},
        {"no statements", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.nostmts = 0; }},
        {"statement bytes damaged",
         [](PROC_DEFN &, std::vector<uint8_t> &b) {
             const uint32_t bad = 9999;
             std::memcpy(b.data() + offsetof(STMT_HDR, pktsz), &bad, sizeof bad);
         }},
        {"statement type other than its packet's",
         [](PROC_DEFN &x, std::vector<uint8_t> &) { x.stmts[0].stype = sqlRETURN; }},
        {"statement bytes fewer than described", [](PROC_DEFN &x, std::vector<uint8_t> &) { x.stmtslen -= 8; }},
    };
    for (const Damage &dm : damages) {
        PROC_DEFN copy = *d;
        std::vector<uint8_t> bytes(d->stmtpkts, d->stmtpkts + d->stmtslen);
        std::vector<STMT_DESCR> stmts(d->stmts, d->stmts + d->nostmts);
        copy.stmtpkts = bytes.data();
        copy.stmts = stmts.data();
        dm.apply(copy, bytes);
        EXPECT_EQ(eSQL_INVPROC, kiv_sqlRegisterProcedure(hdbc_, &copy)) << dm.what;
    }
    // The routine installed by the compile is still the one in the table.
    PROC_ENTRY *pe = findProc(hdbc_, nullptr, "P");
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(d, pe->pDefn);
    catCheckRegistry(hdbc_);
}

// ---- end to end: CREATE writes the files, a fresh database runs them --------------------

constexpr char kShopDdl[] = "create table t (id integer primary key, name varchar(20));\n"
                            "create table audit (k integer, note varchar(20));\n";

// What one CALL p(lo, n, x) gave: its code, the bound variables of the
// OUT and INOUT arguments once its results are read, the rows of each
// result set and the rows of the table audit after it.
struct CallSeen {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    int32_t n = 0;
    int32_t x = 0;
    std::vector<kivtest::sqlapi::TextRows> results;
    kivtest::sqlapi::TextRows audit;
    bool operator==(const CallSeen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const CallSeen &c) {
    os << "rc " << c.rc << " " << c.info << "; n " << c.n << " x " << c.x << "; results:\n";
    for (const auto &r : c.results) os << kivtest::sqlapi::rowsText(r) << "--\n";
    return os << "audit:\n" << kivtest::sqlapi::rowsText(c.audit);
}

class GeneratedRoutineCall : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kShopDdl; }
    void loadRows() override { insertRows("t", {"id", "name"}, {{1, "one"}, {2, "two"}, {3, "three"}}); }
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(cwd_, sizeof cwd_));
        SqlApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
        src_ = tmp_.path() + "/src";
        fs::create_directory(src_);
        // The files are written to the current directory.
        ASSERT_EQ(0, chdir(src_.c_str()));
    }
    void TearDown() override {
        EXPECT_EQ(0, chdir(cwd_));
        SqlApiTest::TearDown();
        for (void *h : libs_) dlclose(h);
    }

    KIV_RETCODE exec(const std::string &sql) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        info_ = rc != sOKAY ? lastInfo() : "";
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }

    // CALL p(?, ?, ?) with lo as IN, n as OUT and x as INOUT.
    CallSeen call(int32_t lo, int32_t x) {
        CallSeen seen;
        KIV_STMT s = stmt();
        int64_t lens[3] = {sizeof lo, sizeof seen.n, sizeof x};
        seen.x = x;
        seen.rc = kiv_stmtPrepare(s, "CALL p(?, ?, ?)");
        if (seen.rc == sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &lo, sizeof lo, &lens[0]));
            EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 2, parOUTPUT, KIV_INT32, &seen.n, sizeof seen.n, &lens[1]));
            EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 3, parINOUT, KIV_INT32, &seen.x, sizeof seen.x, &lens[2]));
            seen.rc = kiv_stmtExecute(s);
            for (KIV_RETCODE more = seen.rc; more == sOKAY; more = kiv_stmtMoreResults(s)) {
                const auto f = fetchAll(s);
                EXPECT_EQ(sOKAY, f.rc) << f.failure();
                seen.results.push_back(f.rows);
            }
        }
        if (seen.rc != sOKAY) seen.info = lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        const auto log = query("SELECT k, note FROM audit ORDER BY k");
        EXPECT_EQ(sOKAY, log.rc) << log.failure();
        seen.audit = log.rows;
        return seen;
    }

    // The connection and its server given up; a new server on a document
    // root of its own, its database made from the same catalog with the
    // same rows: no routine was ever stored there.
    void freshDatabase() {
        ASSERT_EQ(sOKAY, kiv_sqlFree(hdbc_));
        hdbc_ = nullptr;
        db_ = nullptr;
        server_.reset();
        const std::string root = tmp_.path() + "/fresh";
        fs::create_directory(root);
        server_ = std::make_unique<kivtest::CoreServer>(root);
        ASSERT_TRUE(server_->ok()) << server_->rc();
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(server_->tfs(), &hdbc_));
        ASSERT_NO_FATAL_FAILURE(connectApiDb());
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
        ASSERT_NO_FATAL_FAILURE(loadRows());
    }

    // Compiles the C files named (in the current directory) with -Wall
    // -Wextra -Werror into a shared object and loads it; its messages in cc.log.
    void *compile(const std::string &files, const std::string &so) {
        const std::string cmd = std::string(KIV_C_COMPILER) +
                                " -std=c99 -Wall -Wextra -Werror -I" KIV_SOURCE_DIR "/include -fPIC -shared " + files +
                                " -o " + so + " > cc.log 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            std::ifstream in("cc.log");
            std::stringstream log;
            log << in.rdbuf();
            ADD_FAILURE() << cmd << "\n" << log.str();
            return nullptr;
        }
        void *h = dlopen((src_ + "/" + so).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, h) << dlerror();
        if (h != nullptr) libs_.push_back(h);
        return h;
    }

    std::vector<std::string> sortedFiles() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(src_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    char cwd_[4096] = {};
    std::string src_;
    std::string info_;
    std::vector<void *> libs_;
};

constexpr char kCreateP[] = "CREATE PROCEDURE p(IN lo INT, OUT n INT, INOUT x INT) MODIFIES SQL DATA BEGIN "
                            "DECLARE c CURSOR FOR SELECT COUNT(*) FROM t WHERE id >= lo; "
                            "INSERT INTO audit VALUES (lo, 'called'); "
                            "OPEN c; FETCH c INTO n; CLOSE c; "
                            "SET x = x * 10 + n; "
                            "SELECT id, name FROM t WHERE id >= lo ORDER BY id; "
                            "END";

TEST_F(GeneratedRoutineCall, RegisteredSourceBehavesAsTheCreatedRoutine) {
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON")) << info_;
    ASSERT_EQ(sOKAY, exec(kCreateP)) << info_;
    // Named after p as written, not the catalog's P.
    ASSERT_EQ((std::vector<std::string>{"p_ssp.c", "p_ssp.h"}), sortedFiles());

    // The routine as SQL made it, called twice: the values it must give.
    const CallSeen sql1 = call(2, 5);
    const CallSeen sql2 = call(1, -1);
    const CallSeen want1{sOKAY, "", 2, 52, {{{"2", "two"}, {"3", "three"}}}, {{"2", "called"}}};
    EXPECT_EQ(want1, sql1);
    EXPECT_EQ(3, sql2.n);
    EXPECT_EQ(-7, sql2.x);
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"1", "called"}, {"2", "called"}}), sql2.audit);

    // A program's own C file registers the generated definition; both
    // compile with -Wall -Wextra -Werror.
    std::ofstream("use.c") << "#include \"p_ssp.h\"\n#include \"kivsql.h\"\n"
                              "KIV_RETCODE registerP(KIV_SQL h);\n"
                              "KIV_RETCODE registerP(KIV_SQL h) { return kiv_sqlRegisterProcedure(h, &p_defn); }\n";
    void *lib = compile("use.c p_ssp.c", "libuse.so");
    ASSERT_NE(nullptr, lib);
    using RegisterFn = KIV_RETCODE (*)(KIV_SQL);
    auto registerP = reinterpret_cast<RegisterFn>(dlsym(lib, "registerP"));
    ASSERT_NE(nullptr, registerP) << dlerror();

    ASSERT_NO_FATAL_FAILURE(freshDatabase());
    EXPECT_EQ(eSQL_NOPROC, call(2, 5).rc);
    ASSERT_EQ(sOKAY, registerP(hdbc_)) << lastInfo();
    EXPECT_EQ(sql1, call(2, 5));
    EXPECT_EQ(sql2, call(1, -1));
}

// The files and C names follow the routine's name as CREATE writes it: an
// unquoted name in the case typed (the catalog holds it in upper case), a
// quoted one exactly, a qualified one without its database; the definition
// inside keeps the catalog's name, under which CALL finds it.
TEST_F(GeneratedRoutineCall, FilesAreNamedAsTheNameIsWritten) {
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON")) << info_;
    struct Case {
        const char *create;
        const char *base;    // of the files and of the C names
        const char *catalog; // the definition's name
    };
    const Case cases[] = {
        {"CREATE PROCEDURE MyProc() SELECT 1", "MyProc", "MYPROC"},
        {"CREATE PROCEDURE \"Quoted_x\"() SELECT 2", "Quoted_x", "Quoted_x"},
        {"CREATE PROCEDURE \"UP\"() SELECT 3", "UP", "UP"},
        {"CREATE FUNCTION apidb.fn(x INT) RETURNS INT RETURN x + 1", "fn", "FN"},
        {"CREATE\n  PROCEDURE\n      lineThree(OUT r INT) SET r = 3", "lineThree", "LINETHREE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.create);
        ASSERT_EQ(sOKAY, exec(c.create)) << info_;
        const std::string base = c.base;
        ASSERT_EQ((std::vector<std::string>{base + "_ssp.c", base + "_ssp.h"}), sortedFiles());
        std::ifstream in(base + "_ssp.h");
        std::stringstream h;
        h << in.rdbuf();
        EXPECT_NE(std::string::npos, h.str().find("extern const PROC_DEFN " + base + "_defn;")) << h.str();
        void *lib = compile(base + "_ssp.c", "lib" + base + ".so");
        ASSERT_NE(nullptr, lib);
        const auto *d = static_cast<const PROC_DEFN *>(dlsym(lib, (base + "_defn").c_str()));
        ASSERT_NE(nullptr, d) << dlerror();
        EXPECT_STREQ(c.catalog, d->name);
        for (const auto &f : fs::directory_iterator(src_)) fs::remove(f.path());
    }
}

// Under the option, CREATE refuses a name that cannot become a C
// identifier and a file name before it stores anything; a trigger writes
// no file; a file that cannot be written is reported with its name while
// the routine stays created.
TEST_F(GeneratedRoutineCall, CreateRefusesNamesAndReportsFiles) {
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE ON")) << info_;
    // $ is a letter of SQL names but none of C identifiers.
    for (const char *name : {"p$x", "P$"}) {
        EXPECT_EQ(eINVIDENTIFIER, exec(std::string("CREATE PROCEDURE ") + name + "() SELECT 1")) << name;
        EXPECT_NE(nullptr, strcasestr(info_.c_str(), name)) << info_;
        EXPECT_EQ(eSQL_NOPROC, exec(std::string("CALL ") + name + "()")) << name << ": " << info_;
    }
    ASSERT_EQ(sOKAY, exec("CREATE TRIGGER tr AFTER INSERT ON t INSERT INTO audit VALUES (0, 'fired')")) << info_;
    EXPECT_TRUE(fs::is_empty(src_));

    fs::create_directory("q_ssp.c");
    EXPECT_EQ(eSQL_GENFILE, exec("CREATE PROCEDURE q(OUT r INT) SET r = 4"));
    EXPECT_NE(std::string::npos, info_.find("q_ssp.c")) << info_;
    EXPECT_EQ(sOKAY, exec("DROP PROCEDURE q")) << info_;
    // Off again, CREATE writes nothing.
    ASSERT_EQ(sOKAY, exec("SET GENERATE PROC SOURCE FILE OFF")) << info_;
    fs::remove("q_ssp.c");
    ASSERT_EQ(sOKAY, exec("CREATE PROCEDURE q(OUT r INT) SET r = 4")) << info_;
    EXPECT_TRUE(fs::is_empty(src_));
}

} // namespace routine_cexport_test
} // namespace
