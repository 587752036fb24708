// sql_prepare_fuzz.cpp - arbitrary SQL text through kiv_stmtPrepare on one
// statement of a connection to an embedded file server. Properties that
// must hold for any text (cut at its first NUL byte): the prepare gives
// sOKAY with a compiled statement whose packet passes the packet check and
// says the statement's size, or an error (a syntax error; for a query, also
// what compiling it finds: no database is open here) leaving the statement
// in SS_LIMBO without a packet; the parse memory is empty after either.
#include <cstdint>
#include <string>

#include "fuzz_sql_session.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_parse.h"

namespace {

using kivfuzz::check;

kivfuzz::SqlSession &session() {
    static kivfuzz::SqlSession s("kivfuzz-sqlprep");
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kivfuzz::SqlSession &s = session();
    const std::string text(reinterpret_cast<const char *>(data), size);
    const KIV_RETCODE rc = kiv_stmtPrepare(s.hstmt, text.c_str());
    if (rc == sOKAY) {
        check(s.hstmt->state == SS_PREPARED && s.hstmt->stype != sqlNOSTMT && s.hstmt->stmtpkt != nullptr);
        check(pktValidate(s.hstmt->stmtpkt, s.hstmt->stmtsz) == sOKAY);
        check(static_cast<const STMT_HDR *>(s.hstmt->stmtpkt)->pktsz == s.hstmt->stmtsz);
        check(static_cast<const STMT_HDR *>(s.hstmt->stmtpkt)->stype == static_cast<uint32_t>(s.hstmt->stype));
    } else {
        check(rc < 0);
        check(s.hstmt->state == SS_LIMBO && s.hstmt->stype == sqlNOSTMT && s.hstmt->stmtpkt == nullptr);
    }
    check(kivfuzz::parseBytes(s.hstmt) == 0);
    return 0;
}
