// jdbc_fetch_bench.cpp - fetching 10^5 rows in rowsets of 100 through the
// JNI bridge from Java, beside the same fetch through the C interface, in
// one process.
//
// The data: table big (n INT32, s VARCHAR(12)) with rows n = 0 .. 99,999
// and s = "row<n>", in a database on an embedded file server in a scratch
// directory. The program starts a Java virtual machine of its own (the
// JDK's libjvm) with the test tree's driver classes and FetchDriver
// (bench/jdbc/), which loads libkivjdbcjni; the virtual machine and this
// program share one copy of the engine's shared libraries.
//
// Each pass executes SELECT n, s FROM big and fetches every row with
// kiv_stmtFetchScroll (Next, 100 rows): in C reading each value from the
// rowset, from Java through ZSQLJNIRowArray.kivStmtFetchScroll, which
// pushes every value into a new row array per rowset through its setters
// (the test tree's row array, with its log of the setter calls switched
// off and rows of known width, so that Java keeps each value as a driver
// would). Rounds alternate the two (bench_rounds.h); the counter java/C is
// the median ratio of the times per pass (above 1 the bridge is slower).
//
// Measured (release build, 8 cores shared with other builds, load average
// about 18): java/C 1.66 - 1.93 over ten runs; C 1.3 - 2.5 us a row, Java
// 2.2 - 4.6 us a row. With the row array logging every setter call, as the
// Java test needs, it was 2.2 - 2.5. The bridge's share is the Java calls:
// one setter call and, for text, one Java string per value, and a new row
// array per rowset.
#include <cstdio>

#if KIV_HAVE_JNI
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench_check.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "kivsql.h"
#include "kivtfs.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int32_t kRows = 100000;
constexpr uint32_t kRowset = 100;

struct Setup {
    ScratchDir dir;
    KIV_TFS tfs = nullptr;
    KIV_SQL conn = nullptr;
    KIV_STMT stmt = nullptr;
    JavaVM *jvm = nullptr;
    JNIEnv *env = nullptr;
    jclass driver = nullptr;
    jmethodID fetchAll = nullptr;
};

Setup *setup = nullptr;

void load(Setup *s) {
    const std::string options = "tfstype=embed;docroot='" + s->dir.path() + "'";
    benchCheck(kiv_kivAllocTFS(options.c_str(), &s->tfs), "kiv_kivAllocTFS");
    benchCheck(kiv_tfsAllocSql(s->tfs, &s->conn), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlConnect(s->conn, nullptr, nullptr, KIV_OPEN_SHARED), "kiv_sqlConnect");
    benchCheck(kiv_sqlAllocStmt(s->conn, &s->stmt), "kiv_sqlAllocStmt");
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "CREATE DATABASE fb"), "CREATE DATABASE");
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "CREATE TABLE big (n INT32, s VARCHAR(12))"), "CREATE TABLE");
    // The connection keeps the DDL transaction open until it commits.
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "COMMIT"), "COMMIT of the DDL");
    KIV_STMT ins = nullptr;
    benchCheck(kiv_sqlAllocStmt(s->conn, &ins), "kiv_sqlAllocStmt");
    benchCheck(kiv_stmtPrepare(ins, "INSERT INTO big VALUES (?, ?)"), "prepare INSERT");
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "START TRANSACTION"), "START TRANSACTION");
    char text[16];
    for (int32_t n = 0; n < kRows; ++n) {
        std::snprintf(text, sizeof text, "row%d", static_cast<int>(n));
        benchCheck(kiv_stmtAssignInt32Param(ins, nullptr, 1, n), "assign n");
        benchCheck(kiv_stmtAssignStringParam(ins, nullptr, 2, text), "assign s");
        benchCheck(kiv_stmtExecute(ins), "INSERT");
    }
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "COMMIT"), "COMMIT");
    benchCheck(kiv_stmtFree(ins), "kiv_stmtFree");
}

void startJava(Setup *s) {
    std::string classPath = std::string("-Djava.class.path=") + KIV_JDBC_BENCH_CLASSES;
    std::string libPath = std::string("-Djava.library.path=") + KIV_JDBC_LIBDIR;
    JavaVMOption opts[2] = {{classPath.data(), nullptr}, {libPath.data(), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = opts;
    args.ignoreUnrecognized = JNI_FALSE;
    benchCheck(JNI_CreateJavaVM(&s->jvm, reinterpret_cast<void **>(&s->env), &args) == JNI_OK ? sOKAY : eSYS_ERROR,
               "JNI_CreateJavaVM");
    s->driver = s->env->FindClass("com/tavrin/kiv/sql/FetchDriver");
    if (s->driver != nullptr) s->fetchAll = s->env->GetStaticMethodID(s->driver, "fetchAll", "(JI)J");
    if (s->fetchAll == nullptr) s->env->ExceptionDescribe();
    benchCheck(s->fetchAll != nullptr ? sOKAY : eSYS_ERROR, "FetchDriver.fetchAll");
}

// The previous pass's result closed, the query executed again.
void execute(Setup *s) {
    benchCheck(kiv_stmtClose(s->stmt), "kiv_stmtClose");
    benchCheck(kiv_stmtExecuteDirect(s->stmt, "SELECT n, s FROM big"), "SELECT");
}

// Every row through the C interface, each value read.
void fetchC(Setup *s) {
    int64_t rows = 0, sum = 0;
    for (;;) {
        ZSQL_ROW *set = nullptr;
        uint32_t count = 0;
        const KIV_RETCODE rc = kiv_stmtFetchScroll(s->stmt, fetchTypeNext, 0, kRowset, nullptr, &set, &count);
        if (rc == sNODATA) break;
        benchCheck(rc, "kiv_stmtFetchScroll");
        for (uint32_t r = 0; r < count; ++r) {
            sum += set[r].pVals[0].vt.i32v;
            benchCheck(std::strlen(set[r].pVals[1].vt.cv) > 0 ? sOKAY : eSYS_ERROR, "text");
        }
        rows += count;
    }
    benchCheck(rows == kRows && sum == int64_t{kRows} * (kRows - 1) / 2 ? sOKAY : eSYS_ERROR, "C rows");
}

// Every row through the bridge from Java.
void fetchJava(Setup *s) {
    const jlong rows = s->env->CallStaticLongMethod(
        s->driver, s->fetchAll, static_cast<jlong>(reinterpret_cast<uintptr_t>(s->stmt)), static_cast<jint>(kRowset));
    if (s->env->ExceptionCheck()) s->env->ExceptionDescribe();
    benchCheck(rows == kRows ? sOKAY : eSYS_ERROR, "Java rows");
}

void BM_FetchRowsets(benchmark::State &state) {
    Setup *s = setup;
    const std::vector<Pass> passes = {
        {"java", [s](int) { execute(s); }, [s](int) { fetchJava(s); }},
        {"C", [s](int) { execute(s); }, [s](int) { fetchC(s); }},
    };
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, kRows, kRounds, "us/row", 1e6);
}
BENCHMARK(BM_FetchRowsets)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup = new Setup;
    load(setup);
    startJava(setup);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchCheck(kiv_sqlFree(setup->conn), "kiv_sqlFree");
    benchCheck(kiv_tfsFree(setup->tfs), "kiv_tfsFree");
    // The virtual machine stays: destroying it waits for its threads, and
    // the process ends here.
    return 0;
}

#else

int main() {
    std::puts("jdbc_fetch: built without a JDK; nothing to measure");
    return 0;
}

#endif
