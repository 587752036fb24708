// query_prepare_fuzz.cpp - arbitrary statement text through kiv_stmtPrepare
// on a connection to an embedded file server with one small database open:
// tables with columns of several types, a table named like a non-reserved
// keyword, and an owner-member reference, so that queries over them (joins,
// subqueries, grouping, ordering) compile. Properties that must hold for
// any text (cut at its first NUL byte): the prepare gives sOKAY with a
// prepared statement whose packet passes the packet check and says the
// statement's size and type, or an error code leaving the statement in
// SS_LIMBO without a packet; never a crash, and the parse memory is empty
// after either. A query's plan (the optimizer's) names in each step a table
// of the query, each once, through a key or reference its table has.
#include <cstdint>
#include <string>

#include "../tests/sql/optimizer/plan_paths.h"
#include "fuzz_sql_session.h"
#include "kivsql.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_parse.h"

namespace {

using kivfuzz::check;

constexpr char kQueryPrepareDdl[] = "CREATE TABLE t (a INT32, b INT64, s CHAR(20), v VARCHAR(40), d DATE, "
                                    "KEY (b), KEY (s DESC));\n"
                                    "CREATE TABLE u (a INT32 PRIMARY KEY, f DOUBLE, n DECIMAL(12,2), tm TIME);\n"
                                    "CREATE TABLE w (a INT32 REFERENCES u, ts TIMESTAMP, bin BINARY(8));\n"
                                    "CREATE TABLE last (k INT16, arr INT32 ARRAY[4]);\n";

struct QuerySession : kivfuzz::SqlSession {
    QuerySession() : SqlSession("kivfuzz-queryprep") {
        check(kiv_sqlSetCatalog(hdbc, kQueryPrepareDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fz", KIV_OPEN_SHARED) == sOKAY);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QuerySession s;
    const STMT_HDR *hdr = kivfuzz::prepareChecked(s, data, size);
    if (hdr != nullptr && hdr->stype == sqlSELECT)
        check(kivplan::planProblem(static_cast<const SELECT_STMT *>(s.hstmt->stmtpkt), s.hdbc).empty());
    check(kivfuzz::parseBytes(s.hstmt) == 0);
    return 0;
}
