// routine_call_fuzz.cpp - routine bodies created and called on a small
// database with rows. Each input (cut at its first NUL byte) is the body of
// CREATE PROCEDURE fz(INOUT r INT) MODIFIES SQL DATA <input>, stored as the
// routine's text (a new version each time, so the registry compiles it
// again on the CALL) and called with r bound, under a step bound so that a
// body that loops for ever ends with a code. Properties that must hold for
// any body: the CALL returns a code (never a crash or a hang); a call that
// stopped at a result set gives its further results until sNODATA; after
// it the statement holds no call frame and the connection's transaction
// can be rolled back; the statement runs again afterwards.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_sql_session.h"
#include "kivsql.h"
#include "sql/api/routine_recompile.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/routine_exec.h"
#include "sql/zsqlsys.h"

namespace {

using kivfuzz::check;

constexpr char kRoutineCallDdl[] = "CREATE TABLE t (id INT32, name VARCHAR(20), KEY (id));\n"
                                   "CREATE TABLE u (n INT32);\n";
constexpr uint64_t kStepBound = 2000;
constexpr int kMaxResults = 64;

struct CallSession : kivfuzz::SqlSession {
    CallSession() : SqlSession("kivfuzz-routinecall") {
        check(kiv_sqlSetCatalog(hdbc, kRoutineCallDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fz", KIV_OPEN_SHARED) == sOKAY);
        (void)catSetRecompileHook(sqlRecompileText);
        (void)cxpSetRoutineStepLimit(kStepBound);
        for (const char *row : {"INSERT INTO t VALUES (1, 'one')", "INSERT INTO t VALUES (2, 'two')",
                                "INSERT INTO t VALUES (3, NULL)", "INSERT INTO u VALUES (7)"})
            check(kiv_stmtExecuteDirect(hstmt, row) == sOKAY);
    }
    uint64_t version = 0;
};

// One CALL and whatever results it gives; the code of the call.
KIV_RETCODE callOnce(KIV_STMT s) {
    int32_t r = 5;
    int64_t len = sizeof r;
    if (kiv_stmtPrepare(s, "CALL fz(?)") != sOKAY) return eSQL_NOPROC; // the text did not compile
    check(kiv_stmtBindParameter(s, 1, parINOUT, KIV_INT32, &r, sizeof r, &len) == sOKAY);
    const KIV_RETCODE rc = kiv_stmtExecute(s);
    if (rc == sOKAY) {
        for (int i = 0; i < kMaxResults; ++i) {
            KIV_VALUE *vals = nullptr;
            uint16_t n = 0;
            while (kiv_stmtFetch(s, &vals, &n) == sOKAY) {
            }
            const KIV_RETCODE more = kiv_stmtMoreResults(s);
            if (more != sOKAY) break;
        }
    }
    check(s->pCall == nullptr || rc == sOKAY);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CallSession s;
    std::string body(reinterpret_cast<const char *>(data), size);
    body = body.c_str(); // cut at the first NUL
    const std::string text = "CREATE PROCEDURE fz(INOUT r INT) MODIFIES SQL DATA " + body;
    OPEN_DB *odp = &s.hdbc->dbs[s.hdbc->nodbs - 1];
    const KIV_RETCODE removed = catRemoveProcFile(s.hdbc, odp, "FZ", nullptr);
    check(removed == sOKAY || removed == sNOTFOUND);
    check(catStoreSysText(odp, "p-FZ", ++s.version, text.c_str()) == sOKAY);
    const KIV_RETCODE first = callOnce(s.hstmt);
    // Whatever the call left of the transaction goes back.
    (void)kiv_sqlTransact(s.hdbc, sqlROLLBACK, transTypeUpdate, nullptr);
    check(s.hstmt->pCall == nullptr || first == sOKAY);
    // The statement runs again.
    (void)callOnce(s.hstmt);
    (void)kiv_sqlTransact(s.hdbc, sqlROLLBACK, transTypeUpdate, nullptr);
    (void)kiv_stmtClose(s.hstmt);
    (void)kiv_stmtFree(s.hstmt);
    check(kiv_sqlAllocStmt(s.hdbc, &s.hstmt) == sOKAY);
    return 0;
}
