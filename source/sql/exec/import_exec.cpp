/*
 * import_exec.cpp - IMPORT: the records of a text or XML file inserted
 * into a table through the INSERT executor's row insert, record by record,
 * inside the statement's part of the SQL transaction or, with AUTOCOMMIT
 * EVERY n, in transactions of n records each.
 *
 * A record fills the insert's row values (one per column of the table):
 * text as KIV_CHAR (converted to the column's type by the insert), NULL, or
 * no value (the column's default). Text records are read line by line; a
 * quoted field that runs past the end of its line goes on on the next one,
 * so a text value holding line breaks, as EXPORT writes it, reads back
 * whole. XML is read by a second parser pass after iefInit's validating
 * one, in the encoding the file's byte order mark names; the parser is
 * suspended at the end of each row element while that row is inserted.
 * Each XML row starts from no value in every column: a column a row
 * element leaves out gets its default, never the previous row's value.
 * The text of a binary column (BINARY, VARBINARY, BLOB) is hexadecimal
 * digits, as EXPORT writes it.
 *
 * A commit that fails is raised with what is known of it: the records of
 * the batches committed before, and those of the batch whose commit
 * failed (rolled back, unless the failure came once the commit was
 * written).
 *
 * A record that cannot be read (characters after a closing quote,
 * hexadecimal text that is not) is an import error like a row the insert
 * refuses: raised, or with the connection's ignoreImpError skipped and
 * recorded with its record number. A read of the file that fails is
 * never taken for its end: it fails the import with eSQL_IEF ("Unable to
 * read input file"), ignored import errors or not.
 */
#include <strings.h>

#include <cstring>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/ief.h"
#include "sql/exec/plan_steps.h"
#include "sql/trans/sql_trans.h"
#include "sql/values/value_ops.h"

namespace {
namespace import_exec {

using kiv::exec::raise;

// ---- the transaction of the records --------------------------------------------------

// AUTOCOMMIT EVERY n runs each batch as an autocommitted statement; the
// connection's setting (and the copy the transaction layer restores it
// from) come back however the import ends.
class AutocommitOverride {
  public:
    AutocommitOverride(KIV_SQL hdbc, bool active)
        : hdbc_(hdbc), active_(active), autocommit_(hdbc->opts.autocommit), saved_(hdbc->svAutocommit) {
        if (active_) hdbc_->opts.autocommit = KIV_TRUE;
    }
    ~AutocommitOverride() {
        if (!active_) return;
        hdbc_->opts.autocommit = autocommit_;
        hdbc_->svAutocommit = saved_;
    }
    AutocommitOverride(const AutocommitOverride &) = delete;
    AutocommitOverride &operator=(const AutocommitOverride &) = delete;

  private:
    KIV_SQL hdbc_;
    bool active_;
    KIV_BOOL_T autocommit_;
    bool saved_;
};

struct Import {
    KIV_STMT hstmt;
    STMT_EXEC *sxp;
    IEF_CTX *ctx;
    kiv::exec::ModRollback *rollback;
    const char *dbName;
    int32_t every;      // records a transaction, 0 for one for the whole import
    uint32_t inBatch;   // records since the batch began
    uint64_t recno;     // records read (blank and comment lines not counted)
    uint64_t committed; // records read when the last batch committed
    bool open;          // the statement's part of the transaction is open
    TRANS_DATA *locks;  // the statement's lock requests, taken again by each batch
    uint32_t noLocks;
};

void beginBatch(Import &im) {
    STMT_EXEC *sxp = im.sxp;
    // Ending a batch dropped the requests (their table lists stay in the
    // execution's memory): each batch asks for the same locks.
    if (sxp->noTrans == 0 && im.noLocks > 0) {
        sxp->pTrans = kiv::tagNewArray<TRANS_DATA>(im.hstmt->exectag, im.noLocks);
        if (sxp->pTrans == nullptr) raise(im.hstmt, eNOMEMORY, nullptr);
        std::memcpy(sxp->pTrans, im.locks, sizeof(TRANS_DATA) * im.noLocks);
        sxp->noTrans = static_cast<uint16_t>(im.noLocks);
    }
    if (sxp->noTrans == 0) return;
    const KIV_RETCODE rc = cxp_transStartByStmt(im.sxp);
    if (rc < 0) raise(im.hstmt, rc, im.dbName);
    im.rollback->arm();
    im.open = true;
    im.inBatch = 0;
}

// A batch whose commit failed: the transaction has ended, rolled back,
// unless the failure came once the commit was written (its sync, a step
// after it), when the commit stands and the database takes no more changes
// until it is opened again. The import cannot tell which, so it says what
// it knows: the batches committed before and the records of this one.
[[noreturn]] void commitFailed(const Import &im, KIV_RETCODE rc) {
    const auto first = static_cast<unsigned long long>(im.committed + 1);
    const auto last = static_cast<unsigned long long>(im.recno);
    constexpr const char *kStands =
        "(a commit that fails once written stands, and its database takes no changes until opened again)";
    if (im.committed == 0)
        kiv::exec::raiseFmt(im.hstmt, rc, "%s: the commit of records 1 to %llu failed %s", im.dbName, last, kStands);
    kiv::exec::raiseFmt(im.hstmt, rc, "%s: records 1 to %llu committed; the commit of records %llu to %llu failed %s",
                        im.dbName, first - 1, first, last, kStands);
}

void endBatch(Import &im) {
    if (!im.open) return;
    KIV_ASSERT(im.sxp->noTrans > 0);
    const KIV_RETCODE rc = cxp_transEndByStmt(im.sxp);
    // Under autocommit the end is the commit; inside the application's
    // transaction it only lets the statement's locks go.
    if (rc < 0 && im.hstmt->hdbc->opts.autocommit) commitFailed(im, rc);
    if (rc < 0) raise(im.hstmt, rc, im.dbName);
    im.rollback->disarm();
    im.open = false;
    im.committed = im.recno;
}

// Inserts the row values the record filled, or reports the record's own
// error (readError). A failure is raised, or with ignoreImpError recorded
// and passed over.
void insertRecord(Import &im, const char *readError) {
    KIV_STMT hstmt = im.hstmt;
    KIV_ASSERT(im.every == 0 || im.inBatch < static_cast<uint32_t>(im.every));
    KIV_ASSERT(im.sxp->noTrans == 0 || im.open);
    ++im.recno;
    const KIV_RETCODE rc =
        readError != nullptr ? setStmtLastError(hstmt, eSQL_IEF, readError) : cxpInsertRowFromValues(im.sxp);
    psp_recycleTagMem(hstmt->rowtag);
    if (rc < 0) {
        // The record is named whether its error is raised or recorded.
        char info[600];
        (void)psp_snprintf(info, sizeof info, "File %s - Line %llu%s%s", im.ctx->fpath,
                           static_cast<unsigned long long>(im.recno), hstmt->lastError != nullptr ? ": " : "",
                           hstmt->lastError != nullptr ? hstmt->lastError : "");
        if (!hstmt->hdbc->opts.ignoreImpError) raise(hstmt, rc, info);
        KIV_RETCODE d = sOKAY;
        if ((hstmt->op_flags & ZSQL_OPF_IMPORTERRORS) == 0) {
            hstmt->op_flags |= ZSQL_OPF_IMPORTERRORS;
            d = errDiagPushCondInfo(hstmt, sIMPROWERROR, nullptr, nullptr);
        }
        if (d >= 0) d = errDiagPushCondInfo(hstmt, rc, info, nullptr);
        if (d < 0) raise(hstmt, d, nullptr);
    }
    if (im.every > 0 && ++im.inBatch >= static_cast<uint32_t>(im.every)) {
        endBatch(im);
        beginBatch(im);
    }
}

// ---- text records --------------------------------------------------------------------

// One record of a text file in the context's buffer, grown as lines are
// added; positions, not pointers, while it may still move.
struct TextRecord {
    IEF_CTX *ctx;
    size_t len = 0; // bytes of the record, its terminator not counted
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void reserve(KIV_STMT hstmt, IEF_CTX *ctx, size_t need) {
    if (need <= ctx->uLen) return;
    const size_t cap = need + need / 2 + 256;
    auto *grown = static_cast<char *>(PSP_EXTEND_MEM(ctx->pszBuf, cap, ctx->mTag, PSP_MEM_PLAIN, 0, nullptr));
    if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    ctx->pszBuf = grown;
    ctx->uLen = cap;
}

// Appends the next line of the file (without its line end) to the record,
// after a line feed when it continues a value (the line feed the value
// held). false at the end of the file. The stream gives UTF-8 whatever the
// file's byte order mark said. A carriage return before the line feed
// stays: field reading passes it over as a blank, and inside a quoted
// value it is the value's own.
// Whether the stream stopped short of its file's end: the stream answers a
// read failure as it answers the end of the file, and a failed read taken
// for the end would insert the records before it (or half a line) and
// report success.
bool stoppedShort(const IEF_CTX *ctx) {
    const PSP_FILE_CACHE_CTX *c = ctx->pfs->fh;
    return c != nullptr && c->positional != 0 && c->off < c->size;
}

bool appendLine(KIV_STMT hstmt, TextRecord &r, bool continuation) {
    IEF_CTX *ctx = r.ctx;
    int32_t ch = psp_fgetc(ctx->pfs);
    if (ch < 0 && stoppedShort(ctx)) raise(hstmt, eSQL_IEF, "Unable to read input file");
    if (ch < 0) return false;
    reserve(hstmt, ctx, r.len + 2);
    if (continuation) ctx->pszBuf[r.len++] = '\n';
    while (ch >= 0 && ch != '\n') {
        if (r.len + 2 > ctx->uLen) reserve(hstmt, ctx, r.len + 2);
        // A zero byte would end the text early: it stands as a blank.
        ctx->pszBuf[r.len++] = ch == 0 ? ' ' : static_cast<char>(ch);
        ch = psp_fgetc(ctx->pfs);
    }
    if (ch < 0 && stoppedShort(ctx)) raise(hstmt, eSQL_IEF, "Unable to read input file");
    ctx->pszBuf[r.len] = '\0';
    return true;
}

enum class FieldKind : uint8_t { kNone, kNull, kText };
struct Field {
    FieldKind kind;
    size_t at;
};

// Reads the fields of the record into fields[0..n). Returns NULL, or the
// text of an error of the record. A typed literal without a quote raises
// eINVLITERAL.
const char *parseFields(KIV_STMT hstmt, TextRecord &r, Field *fields, uint16_t n, char *err, size_t errSize) {
    size_t i = 0;
    auto c = [&r](size_t at) { return r.ctx->pszBuf[at]; };
    for (uint16_t k = 0; k < n; ++k) fields[k] = Field{FieldKind::kNone, 0};
    for (uint16_t k = 0; k < n; ++k) {
        while (blank(c(i))) ++i;
        if (c(i) == '\0') break;
        if (c(i) == r.ctx->cDelim) {
            ++i;
            continue;
        }
        // date '...', time '...', timestamp '...': the literal's text.
        if ((c(i) == 'd' && strncasecmp(r.ctx->pszBuf + i + 1, "ate", 3) == 0) ||
            (c(i) == 't' && strncasecmp(r.ctx->pszBuf + i + 1, "ime", 3) == 0)) {
            const size_t q = std::strcspn(r.ctx->pszBuf + i, "\"'");
            if (c(i + q) == '\0') raise(hstmt, eINVLITERAL, "date/time/timestamp");
            i += q;
        }
        const char quote = c(i);
        if (quote == '"' || quote == '\'') {
            ++i;
            const size_t start = i;
            size_t out = i;
            bool closed = false;
            for (;;) {
                char ch = c(i);
                if (ch == '\0') {
                    // The value goes on on the next line.
                    if (!appendLine(hstmt, r, true)) break;
                    continue;
                }
                if (ch == quote) {
                    ++i;
                    closed = true;
                    break;
                }
                if (ch == '\\') {
                    if (c(i + 1) == '\0' && !appendLine(hstmt, r, true)) {
                        ++i;
                        break;
                    }
                    ++i;
                    ch = c(i);
                }
                KIV_ASSERT(out <= i && i < r.len);
                r.ctx->pszBuf[out++] = ch;
                ++i;
            }
            r.ctx->pszBuf[out] = '\0';
            fields[k] = Field{FieldKind::kText, start};
            if (!closed) break;
            while (blank(c(i))) ++i;
            if (c(i) == r.ctx->cDelim) {
                ++i;
            } else if (c(i) != '\0') {
                (void)psp_snprintf(err, errSize, "characters after the closing quote of field %u",
                                   static_cast<unsigned>(k + 1));
                return err;
            }
            continue;
        }
        const size_t start = i;
        while (c(i) != '\0' && c(i) != r.ctx->cDelim) ++i;
        size_t end = i;
        if (c(i) == r.ctx->cDelim) ++i;
        while (end > start && blank(c(end - 1))) --end;
        r.ctx->pszBuf[end] = '\0';
        const bool isNull = end - start == 4 && strncasecmp(r.ctx->pszBuf + start, "null", 4) == 0;
        fields[k] = Field{isNull ? FieldKind::kNull : FieldKind::kText, start};
    }
    return nullptr;
}

void importText(Import &im) {
    KIV_STMT hstmt = im.hstmt;
    IEF_CTX *ctx = im.ctx;
    const uint16_t n = ctx->usValCount;
    auto *fields = kiv::tagNewArray<Field>(ctx->mTag, n > 0 ? n : 1);
    if (fields == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    TextRecord r{ctx};
    char err[128];
    for (;;) {
        r.len = 0;
        if (!appendLine(hstmt, r, false)) break;
        const char *p = ctx->pszBuf;
        while (blank(*p)) ++p;
        if (*p == '\0' || *p == ctx->cComment) continue;
        const char *readError = parseFields(hstmt, r, fields, n, err, sizeof err);
        for (uint16_t k = 0; k < n; ++k) {
            KIV_VALUE &v = ctx->pVals[k];
            switch (fields[k].kind) {
                case FieldKind::kNone:
                    kiv_valueInit(&v);
                    break;
                case FieldKind::kNull:
                    kiv_valueInitAndSetNull(&v);
                    break;
                case FieldKind::kText:
                    kiv_valueInit(&v);
                    valAssign(&v, KIV_CHAR, ctx->pszBuf + fields[k].at, 0);
                    break;
            }
        }
        insertRecord(im, readError);
    }
}

// ---- XML records ---------------------------------------------------------------------

// The importer's state while the parser runs. The handlers are called
// from inside the parser and never raise: a failure is kept in failRc and
// the parser suspended, and raised once the parser has returned.
struct XmlImport {
    Import *im;
    KIVXML_PARSER parser = nullptr;
    PSP_MEMTAG valsTag = nullptr; // the row's collected text, emptied per row
    bool *notDone = nullptr;      // per column: not filled in this row
    int depth = 0;
    bool lookForSchema = true;
    bool inSchema = false;
    bool skipCols = true;
    bool rowReady = false;
    int cur = -1; // the column collecting data, or -1
    bool hasData = false;
    char *data = nullptr;
    size_t dlen = 0;
    size_t dcap = 0;
    const char *rowError = nullptr;
    char rowErrorText[200] = {};
    KIV_RETCODE failRc = sOKAY;
};

const char *localName(const char *name) {
    const char *colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

void xmlFail(XmlImport &x, KIV_RETCODE rc) {
    if (x.failRc == sOKAY) x.failRc = rc;
    kivxml_suspend(x.parser);
}

void startColumn(XmlImport &x, const char *name) {
    IEF_CTX *ctx = x.im->ctx;
    x.cur = -1;
    for (uint16_t k = 0; k < ctx->usValCount; ++k) {
        if (!x.notDone[k] || strcasecmp(ctx->rdp[k].name, name) != 0) continue;
        x.notDone[k] = false;
        x.cur = k;
        break;
    }
    x.dlen = 0;
    x.hasData = false;
}

void addData(XmlImport &x, const char *s, size_t len) {
    if (x.cur < 0 || x.failRc != sOKAY) return;
    if (x.dlen + len + 1 > x.dcap) {
        const size_t cap = (x.dlen + len + 1) * 2;
        auto *grown = static_cast<char *>(PSP_EXTEND_MEM(x.data, cap, x.valsTag, PSP_MEM_PLAIN, 0, nullptr));
        if (grown == nullptr) return xmlFail(x, eNOMEMORY);
        x.data = grown;
        x.dcap = cap;
    }
    KIV_ASSERT(x.data != nullptr && x.dlen + len < x.dcap);
    std::memcpy(x.data + x.dlen, s, len);
    x.dlen += len;
    x.data[x.dlen] = '\0';
    x.hasData = true;
}

void endColumn(XmlImport &x) {
    if (x.cur < 0 || x.failRc != sOKAY) return;
    IEF_CTX *ctx = x.im->ctx;
    const int k = x.cur;
    KIV_ASSERT(k < ctx->usValCount && !x.notDone[k]);
    x.cur = -1;
    KIV_VALUE &v = ctx->pVals[k];
    if (!x.hasData) {
        kiv_valueInitAndSetNull(&v);
        return;
    }
    auto *copy = kiv::tagNewArray<char>(x.valsTag, x.dlen + 1, PSP_MEM_PLAIN);
    if (copy == nullptr) return xmlFail(x, eNOMEMORY);
    std::memcpy(copy, x.data != nullptr ? x.data : "", x.dlen);
    copy[x.dlen] = '\0';
    kiv_valueInit(&v);
    const KIV_TYPE t = ctx->rdp[k].type;
    if (t == KIV_BINARY || t == KIV_VARBINARY || t == KIV_BLOB) {
        const int64_t bytes = xml_decode(copy, x.dlen, copy, x.dlen);
        if (bytes < 0) {
            (void)psp_snprintf(x.rowErrorText, sizeof x.rowErrorText,
                               "column %s: binary data must be hexadecimal digits in pairs", ctx->rdp[k].name);
            x.rowError = x.rowErrorText;
            return;
        }
        valAssign(&v, KIV_BINARY, copy, static_cast<size_t>(bytes));
        return;
    }
    valAssign(&v, KIV_CHAR, copy, 0);
}

void onStart(void *user, const char *name, const char **attrs) {
    auto &x = *static_cast<XmlImport *>(user);
    if (x.failRc != sOKAY) return;
    ++x.depth;
    const char *local = localName(name);
    if (x.depth == 2) {
        if (x.lookForSchema && strcasecmp(local, "SCHEMA") == 0) {
            // An inline schema: nothing inside it is a row.
            x.inSchema = true;
            x.skipCols = true;
            return;
        }
        // A row: every column starts without a value.
        IEF_CTX *ctx = x.im->ctx;
        x.skipCols = false;
        x.rowError = nullptr;
        psp_freeTagMem(x.valsTag, KIV_FALSE, __FILE__, __LINE__);
        x.data = nullptr;
        x.dcap = x.dlen = 0;
        for (uint16_t k = 0; k < ctx->usValCount; ++k) {
            x.notDone[k] = true;
            kiv_valueInit(&ctx->pVals[k]);
        }
        for (int a = 0; attrs[a] != nullptr; a += 2) {
            startColumn(x, localName(attrs[a]));
            addData(x, attrs[a + 1], std::strlen(attrs[a + 1]));
            endColumn(x);
        }
    } else if (x.depth == 3 && !x.skipCols) {
        startColumn(x, local);
    }
}

void onEnd(void *user, const char *) {
    auto &x = *static_cast<XmlImport *>(user);
    if (x.failRc != sOKAY) return;
    if (x.depth == 2) {
        if (x.inSchema) {
            x.lookForSchema = false;
            x.inSchema = false;
            x.skipCols = false;
        } else {
            // The row is complete: inserted before the parser reads on.
            KIV_ASSERT(!x.rowReady && x.cur < 0);
            x.rowReady = true;
            kivxml_suspend(x.parser);
        }
    } else if (x.depth == 3 && !x.skipCols) {
        endColumn(x);
    }
    --x.depth;
}

void onChars(void *user, const char *data, int len) {
    auto &x = *static_cast<XmlImport *>(user);
    if (len > 0) addData(x, data, static_cast<size_t>(len));
}

// An empty CDATA section is an empty text, not NULL.
void onCdataStart(void *user) {
    auto &x = *static_cast<XmlImport *>(user);
    if (x.cur >= 0) x.hasData = true;
}

class XmlPass {
  public:
    explicit XmlPass(XmlImport &x) : x_(x) {}
    ~XmlPass() {
        kivxml_parserFree(x_.parser);
        if (x_.valsTag != nullptr) PSP_FREE_TAG(x_.valsTag);
    }
    XmlPass(const XmlPass &) = delete;
    XmlPass &operator=(const XmlPass &) = delete;

  private:
    XmlImport &x_;
};

// Inserts each row the parser completes; false when the parse ended the
// import (content after the root element).
bool drive(XmlImport &x, int r) {
    KIV_STMT hstmt = x.im->hstmt;
    for (;;) {
        if (x.failRc != sOKAY) raise(hstmt, x.failRc, nullptr);
        if (r == KIVXML_SUSPENDED) {
            if (x.rowReady) {
                x.rowReady = false;
                insertRecord(*x.im, x.rowError);
            }
            r = kivxml_resume(x.parser);
            continue;
        }
        if (r == KIVXML_OK) return true;
        const int code = kivxml_errorCode(x.parser);
        if (code == KIVXML_ERROR_JUNK_AFTER_DOC_ELEMENT) return false;
        char text[300];
        (void)psp_snprintf(text, sizeof text, "Parse error %d at line %u: %s", code,
                           static_cast<unsigned>(kivxml_currentLine(x.parser)), kivxml_errorString(code));
        raise(hstmt, eSQL_IEF, text);
    }
}

void importXml(Import &im) {
    KIV_STMT hstmt = im.hstmt;
    IEF_CTX *ctx = im.ctx;
    XmlImport x{&im};
    XmlPass pass(x);
    x.valsTag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    x.notDone = kiv::tagNewArray<bool>(ctx->mTag, ctx->usValCount > 0 ? ctx->usValCount : 1);
    if (x.valsTag == nullptr || x.notDone == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    // The encoding the byte order mark named, as the validating pass read it.
    x.parser = kivxml_parserCreate(ctx->encoding);
    if (x.parser == nullptr) raise(hstmt, eNOMEMORY, "unable to create parser instance");
    kivxml_setUserData(x.parser, &x);
    kivxml_setElementHandler(x.parser, onStart, onEnd);
    kivxml_setCharacterDataHandler(x.parser, onChars);
    kivxml_setCdataSectionHandler(x.parser, onCdataStart, nullptr);
    for (;;) {
        const size_t got = psp_fileRead(ctx->fh, ctx->pszBuf, ctx->uLen);
        const int r = kivxml_parse(x.parser, ctx->pszBuf, got, got == 0 ? 1 : 0);
        if (!drive(x, r) || got == 0) break;
    }
}

// The name and type of the table column behind each insert column.
void describeColumns(const STMT_EXEC *sxp, IEF_CTX *ctx, SCH_INFO_C sch, uint16_t tblNdx) {
    for (uint16_t k = 0; k < ctx->usValCount; ++k) {
        RCOL_DESCR &d = ctx->rdp[k];
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(tblNdx, sxp->rcols[k].colNdx));
        d.tcolno = static_cast<int16_t>(k);
        d.name = col != nullptr ? sch_col_name(col) : "";
        d.type = col != nullptr ? sch_col_data_type(col) : KIV_NOVAL;
        d.width = 0;
    }
}

} // namespace import_exec
} // namespace

extern "C" void cxpImport(KIV_STMT hstmt) {
    using namespace import_exec;
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    hstmt->lastError = nullptr;
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *pkt = static_cast<const MOD_STMT *>(hstmt->stmtpkt);
    if (pkt->commit_every > 0 && hdbc->transType != transTypeNone)
        raise(hstmt, eTRACTIVE, "IMPORT...AUTOCOMMIT EVERY specified");
    STMT_EXEC *sxp = cxpInitInsert(hstmt);
    hstmt->execpkt = sxp;
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    OPEN_DB &odb = hdbc->dbs[sxp->tabdata[0].dbno];
    const uint16_t tblNdx = sxp->tabdata[0].tblNdx;
    SCH_TBL_INFO_C tbl = sch_table(odb.hDb->sch, tblNdx);

    FLT_INFO info{};
    info.fltType = static_cast<FLT_TYPE>(m->fltType);
    info.fpath = m->fpath;
    info.tabname = tbl != nullptr ? sch_tbl_name(tbl) : "";
    info.pVals = sxp->row;
    info.usValCount = m->norcols;
    info.import = true;
    IEF_CTX *ctx = iefInit(hstmt, &info);
    kiv::exec::IefFile file(hstmt, ctx);
    describeColumns(sxp, ctx, odb.hDb->sch, tblNdx);

    AutocommitOverride autocommit(hdbc, m->commit_every > 0);
    kiv::exec::ModRollback rollback(hstmt);
    Import im{hstmt, sxp, ctx, &rollback, odb.name, m->commit_every > 0 ? m->commit_every : 0,
              0,     0,   0,   false,     nullptr,  sxp->noTrans};
    if (im.noLocks > 0) {
        im.locks = kiv::tagNewArray<TRANS_DATA>(ctx->mTag, im.noLocks);
        if (im.locks == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        std::memcpy(im.locks, sxp->pTrans, sizeof(TRANS_DATA) * im.noLocks);
    }
    hstmt->state = SS_EXECREADY;
    sxp->totrows = 0;
    beginBatch(im);
    if (ctx->fltType == FLT_XML) {
        importXml(im);
    } else {
        importText(im);
    }
    endBatch(im);
    file.close();
    cxpCleanupUDF(sxp);
}
