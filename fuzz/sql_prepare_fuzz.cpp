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
    (void)kivfuzz::prepareChecked(s, data, size); // the checks are the target
    check(kivfuzz::parseBytes(s.hstmt) == 0);
    return 0;
}
