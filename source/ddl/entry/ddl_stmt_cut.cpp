// ddl_stmt_cut.cpp - cutting a DDL script into statements, and the
// database name a script file's name gives.
//
// The cut follows the DDL lexer's own reading of quotes and comments, so
// that a ';' inside a string, a quoted name or a comment never ends a
// statement: '...' strings end at an apostrophe that is not doubled, and a
// backslash inside one escapes the character after it; "..." names end at
// the next double quote; -- runs to the end of the line; a slash-star comment
// to its star-slash.
#include <cctype>
#include <cstring>

#include "ddl/entry/ddl_entry.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

// Grows the statement buffer to hold size bytes; false when memory runs out
// (the buffer stays as it was).
bool ensureRoom(STMT_DATA *s, size_t size) {
    KIV_ASSERT(s->mtag != nullptr);
    if (size <= s->szStmtbuf && s->stmtbuf != nullptr) return true;
    void *mem = nullptr;
    const KIV_RETCODE rc =
        s->stmtbuf == nullptr
            ? psp_getMem_rc(size, s->mtag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__)
            : psp_extendMem_rc(s->stmtbuf, size, s->mtag, PSP_MEM_PLAIN, 0, nullptr, &mem, __FILE__, __LINE__);
    if (rc != sOKAY) return false;
    s->stmtbuf = static_cast<char *>(mem);
    s->szStmtbuf = size;
    return true;
}

// The state of the scan over one statement.
enum class Scan { kCode, kString, kName, kLineComment, kBlockComment };

} // namespace

extern "C" {

KIV_BOOL_T getStatementFromBuffer(STMT_DATA *s) {
    const char *text = s->inputBuffer;
    const size_t len = s->inputBufferLen;
    // The cut stands within its text, at a line that began before it.
    KIV_ASSERT(s->inputBufferOffset <= len || text == nullptr);
    KIV_ASSERT(s->linestart <= s->inputBufferOffset);
    while (!s->end_of_file) {
        size_t i = s->inputBufferOffset;
        if (text == nullptr || i >= len) {
            s->end_of_file = KIV_TRUE;
            break;
        }
        const size_t start = i;
        s->startline = s->currline;
        s->startcolumn = static_cast<uint32_t>(start - s->linestart);
        size_t first = len; // the first character outside blanks and comments
        Scan state = Scan::kCode;
        bool cut = false;
        while (i < len && !cut) {
            const char c = text[i];
            const char next = i + 1 < len ? text[i + 1] : '\0';
            switch (state) {
                case Scan::kCode:
                    if (c == '-' && next == '-') {
                        state = Scan::kLineComment;
                        ++i;
                    } else if (c == '/' && next == '*') {
                        state = Scan::kBlockComment;
                        ++i;
                    } else if (c == ';') {
                        cut = true;
                    } else if (static_cast<unsigned char>(c) > ' ') {
                        if (first == len) first = i;
                        if (c == '\'') state = Scan::kString;
                        if (c == '"') state = Scan::kName;
                    }
                    break;
                case Scan::kString:
                    if (c == '\\' && next != '\0') {
                        ++i; // the escaped character, a quote included
                        if (next == '\n') {
                            s->currline++;
                            s->linestart = i + 1;
                        }
                    } else if (c == '\'') {
                        if (next == '\'')
                            ++i;
                        else
                            state = Scan::kCode;
                    }
                    break;
                case Scan::kName:
                    if (c == '"') state = Scan::kCode;
                    break;
                case Scan::kLineComment:
                    if (c == '\n') state = Scan::kCode;
                    break;
                case Scan::kBlockComment:
                    if (c == '*' && next == '/') {
                        state = Scan::kCode;
                        ++i;
                    }
                    break;
            }
            if (c == '\n') {
                s->currline++;
                s->linestart = i + 1;
            }
            ++i;
        }
        // At most one past the text (a two-character mark that ends it),
        // the statement's first character within it.
        KIV_ASSERT(i > start && i <= len + 1 && (first == len || (first >= start && first < i)));
        KIV_ASSERT(s->linestart <= i && s->currline >= s->startline);
        s->inputBufferOffset = i;
        if (i >= len) s->end_of_file = KIV_TRUE;
        if (first == len) continue; // blanks and comments only: no statement

        // The statement, its first line padded to the column it starts at,
        // so that the lexer's columns are the script's.
        const size_t pad = s->startcolumn;
        const size_t n = i - start;
        if (!ensureRoom(s, pad + n + 2)) {
            s->outOfMemory = KIV_TRUE;
            s->end_of_file = KIV_TRUE;
            return KIV_FALSE;
        }
        memset(s->stmtbuf, ' ', pad);
        memcpy(s->stmtbuf + pad, text + start, n);
        s->stmtbuf[pad + n] = '\0';
        s->stmtword = s->stmtbuf + pad + (first - start);
        KIV_ASSERT(pad + n + 2 <= s->szStmtbuf && s->stmtword < s->stmtbuf + pad + n);
        return KIV_TRUE;
    }
    return KIV_FALSE;
}

char *ddlDbNameOfFile(const char *basename, PSP_MEMTAG tag) {
    const char *b = basename != nullptr ? basename : "";
    const char *dot = strchr(b, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - b) : strlen(b);
    const bool digit = n > 0 && isdigit(static_cast<unsigned char>(b[0])) != 0;
    void *mem = nullptr;
    if (psp_getMem_rc(n + (digit ? 2 : 1), tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__) != sOKAY)
        return nullptr;
    char *out = static_cast<char *>(mem);
    size_t o = 0;
    if (digit) out[o++] = '_';
    for (size_t k = 0; k < n; ++k) {
        const auto ch = static_cast<unsigned char>(b[k]);
        out[o++] = ch < 0x80 && isalnum(ch) != 0 ? static_cast<char>(ch) : '_';
    }
    KIV_ASSERT(o == n + (digit ? 1 : 0)); // the room taken above, but the terminator
    out[o] = '\0';
    return out;
}

} // extern "C"
