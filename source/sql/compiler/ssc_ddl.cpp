// ssc_ddl.cpp - sscDDL, the packet of a DDL statement, and the text of a
// name as the statement writes it (sql_compiler.h).
#include <strings.h>

#include <cstring>

#include "sql/compiler/sql_compiler.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kDdlHeadSize = 24; // DDL_STMT without its text

bool isDatabaseKind(ZSQL_DDLTYPE kind) { return kind == zddlCREATEDB || kind == zddlALTERDB || kind == zddlDROPDB; }

} // namespace

static_assert(offsetof(DDL_STMT, stmtstr) + 2 == kDdlHeadSize, "the text follows the fixed part");

void sscDDL(ZSQL_DDLTYPE kind, const char *dbname, PARSE_STATE *psp) {
    KIV_ASSERT(psp != nullptr && psp->currstmt != nullptr && kind <= zddlMAXTYPE);
    KIV_ASSERT(isDatabaseKind(kind) == (dbname != nullptr));
    const char *text = isDatabaseKind(kind) ? dbname : psp->currstmt;
    const size_t len = strlen(text);
    // The text and its terminator fit: 22 + len + 1 <= 24 + len rounded up.
    const size_t size = kDdlHeadSize + sscRound8(len);
    KIV_ASSERT(offsetof(DDL_STMT, stmtstr) + len + 1 <= size);
    auto *pkt = sscNewPacket<DDL_STMT>(psp, size);
    pkt->dtype = static_cast<uint32_t>(kind);
    pkt->if_exists = psp->if_exists != 0 ? 1 : 0;
    memcpy(pkt->stmtstr, text, len + 1);
    sscInstallPacket(psp, pkt, sqlDDL, sql_diagDDL);
}

namespace {

// A copy (parse tag) of the text at pos when it is lexed in some case; NULL
// when it is not (a quoted name starts with its quote).
char *writtenCopy(PARSE_STATE *psp, const char *lexed, const YYTOKPOS *pos) {
    KIV_ASSERT(psp != nullptr && lexed != nullptr && pos != nullptr);
    const size_t len = strlen(lexed);
    // Find the name's first byte in the text: its line (counted from the
    // number the lexer gave the first line), then its column (the lexer
    // counts the bytes of a line from 1).
    const char *p = psp->currstmt;
    const uint32_t first = psp->hstmt->lineNum != 0 ? psp->hstmt->lineNum : 1;
    for (int64_t line = first; line < pos->line && *p != 0; ++p)
        if (*p == '\n') ++line;
    for (int32_t column = 1; column < pos->column && *p != 0; ++column) ++p;
    // A quoted name starts with its quote and keeps its case already; so
    // does any text that is not the name the lexer read.
    if (strnlen(p, len) != len || strncasecmp(p, lexed, len) != 0) return nullptr;
    auto *copy = static_cast<char *>(psp_getMem(len + 1, psp->parsetag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    memcpy(copy, p, len);
    copy[len] = 0;
    return copy;
}

} // namespace

const char *sqlTextAsWritten(PARSE_STATE *psp, const char *lexed, const YYTOKPOS *pos) {
    const char *copy = writtenCopy(psp, lexed, pos);
    return copy != nullptr ? copy : lexed;
}

char *sqlNameAsWritten(PARSE_STATE *psp, const YYSTYPE *name) {
    KIV_ASSERT(psp != nullptr && name != nullptr && name->tok.tid != nullptr);
    char *copy = writtenCopy(psp, name->tok.tid, &name->pos);
    return copy != nullptr ? copy : name->tok.tid;
}
