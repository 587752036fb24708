// routine_text_fuzz.cpp - routine and trigger texts through kiv_stmtPrepare
// on a connection to an embedded file server with one small database open
// (tables for trigger targets and for the statements of routine bodies).
// Properties that must hold for any text (cut at its first NUL byte): the
// prepare gives sOKAY with a prepared statement whose packet passes the
// packet check (a routine packet with every statement packet inside it),
// or an error code leaving the statement without a packet; a routine
// packet's statements are the statement types a body may hold; never a
// crash, and the parse memory is empty after either.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_sql_session.h"
#include "kivsql.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_parse.h"
#include "sql/zsql_routine.h"

namespace {

using kivfuzz::check;

constexpr char kRoutineTextDdl[] = "CREATE TABLE t (a INT32, c INT32, s CHAR(12), n DECIMAL(10,2), KEY (a));\n"
                                   "CREATE TABLE u (b INT32, d DATE);\n";

struct RoutineSession : kivfuzz::SqlSession {
    RoutineSession() : SqlSession("kivfuzz-routinetext") {
        check(kiv_sqlSetCatalog(hdbc, kRoutineTextDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fz", KIV_OPEN_SHARED) == sOKAY);
    }
};

// The statement types a routine body compiles to.
bool bodyType(int32_t stype) { return stype > sqlNOSTMT && stype != sqlCRPROC && stype != sqlCRTRIG; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static RoutineSession s;
    const STMT_HDR *hdr = kivfuzz::prepareChecked(s, data, size);
    if (hdr != nullptr && (hdr->stype == sqlCRPROC || hdr->stype == sqlCRTRIG)) {
        const auto *p = static_cast<const CRPROC_STMT *>(s.hstmt->stmtpkt);
        check(p->nostmts > 0 && p->noargs <= p->maxvars);
        for (uint32_t i = 0; i < p->nostmts; i++) {
            STMT_DESCR d;
            std::memcpy(&d, p->data + p->stmtspos + sizeof d * i, sizeof d);
            check(bodyType(d.stype));
        }
    }
    check(kivfuzz::parseBytes(s.hstmt) == 0);
    return 0;
}
