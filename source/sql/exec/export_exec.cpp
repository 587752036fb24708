/*
 * export_exec.cpp - EXPORT: a query's rows written to a text or an XML
 * file. The query runs as a SELECT would (its plan, locks, sort and
 * grouping), forward only, and its state is closed when the export ends,
 * so the statement leaves no result to fetch.
 *
 * Text: a line a row, fields separated by ',', NULL as an empty field,
 * texts and dates and times double-quoted with '\' before every '\' and
 * '"' inside (a line break inside a text stays: the importer reads a
 * quoted value across lines), other values as their text. XML: the
 * declaration, the root element TAVRIN-SQL, an element ROW a row holding
 * an element per column named after its heading (made a valid XML name:
 * other characters become '_', and a name that cannot begin one gets a
 * '_' in front), "<c />" for NULL, an empty CDATA section for an empty
 * text, binary values as hexadecimal digits, and '&', '<', '>' and
 * carriage returns written as references. Values are written whole.
 * Large objects are read from their rows piece by piece into the line:
 * character objects as texts, binary ones as hexadecimal digits (as
 * BINARY values are in both formats), NULL ones as NULL.
 */
#include <charconv>
#include <cstring>

#include "kivvalue.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/ief.h"
#include "sql/exec/static_cursor.h"
#include "sql/values/value_ops.h"

namespace {
namespace export_exec {

using kiv::exec::raise;
using kiv::exec::raiseFmt;

constexpr char kRootName[] = "TAVRIN-SQL";
constexpr char kRowName[] = "ROW";

// The line being built, in the context's buffer.
struct Line {
    KIV_STMT hstmt;
    IEF_CTX *ctx;
    size_t len = 0;

    void reserve(size_t more) {
        if (len + more + 1 <= ctx->uLen) return;
        const size_t cap = (len + more + 1) * 2 + 100;
        auto *grown = static_cast<char *>(PSP_EXTEND_MEM(ctx->pszBuf, cap, ctx->mTag, PSP_MEM_PLAIN, 0, nullptr));
        if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        ctx->pszBuf = grown;
        ctx->uLen = cap;
    }
    void putChar(char c) {
        reserve(1);
        KIV_ASSERT(len + 1 < ctx->uLen);
        ctx->pszBuf[len++] = c;
    }
    void put(const char *s, size_t n) {
        reserve(n);
        std::memcpy(ctx->pszBuf + len, s, n);
        len += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Writes the line out; a failure is the export's.
    void flush() {
        reserve(0);
        ctx->pszBuf[len] = '\0';
        if (len > 0 && psp_fputs(ctx->pszBuf, ctx->pfs) < 0) raise(hstmt, eSQL_IEF, "Unable to write to file");
        len = 0;
    }
};

uint32_t baseType(KIV_TYPE t) { return static_cast<uint32_t>(t) & 0xFFu; }
bool textType(KIV_TYPE t) { return baseType(t) == 0x08; }
bool dateTimeType(KIV_TYPE t) { return baseType(t) == 0x04; }
bool binaryType(KIV_TYPE t) { return t == KIV_BINARY || t == KIV_VARBINARY; }

// Bytes read per piece of a large object.
constexpr size_t kLobPiece = 64 * 1024;

// The stored large objects of the query's rows, read into the line.
class Lobs {
  public:
    Lobs(KIV_STMT hstmt, const STMT_EXEC *sxp) : hstmt_(hstmt), reader_(hstmt, sxp) {}
    Lobs(const Lobs &) = delete;
    Lobs &operator=(const Lobs &) = delete;
    // Stands on the object v of the column d: false for a NULL one.
    bool open(const RCOL_DESCR &d, const KIV_VALUE &v) {
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hstmt_->hErr); // raised below with the column's name
            rc = reader_.open(static_cast<uint16_t>(d.tcolno), v, &size_);
        }
        if (rc == sNULLVAL) return false;
        if (rc < 0) raiseFmt(hstmt_, rc, "column %s", d.name);
        return true;
    }
    bool binary() const { return reader_.type() == KIV_BLOB; }
    bool empty() const { return size_ == 0; }
    // Calls put(bytes, n) for each piece of the object open stands on.
    template <typename Put>
    void forPieces(const RCOL_DESCR &d, Put &&put) {
        if (buf_ == nullptr) {
            buf_ = kiv::tagNewArray<char>(hstmt_->exectag, kLobPiece, PSP_MEM_PLAIN);
            if (buf_ == nullptr) raise(hstmt_, eNOMEMORY, nullptr);
        }
        for (BLOBSIZE_T at = 0; at < size_;) {
            size_t bytes = 0;
            size_t units = 0;
            KIV_RETCODE rc = sOKAY;
            {
                kiv::CatchSuspended aside(hstmt_->hErr);
                rc = reader_.read(at, buf_, kLobPiece, &bytes, &units);
            }
            if (rc < 0) raiseFmt(hstmt_, rc, "column %s", d.name);
            put(buf_, bytes);
            at += units;
        }
    }

  private:
    KIV_STMT hstmt_;
    kiv::exec::StoredLobReader reader_;
    BLOBSIZE_T size_ = 0;
    char *buf_ = nullptr;
};

// Room for an integer's text.
using NumberText = char[24];

template <typename T>
const char *integerText(T n, NumberText &buf, size_t *len) {
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
    KIV_ASSERT(r.ec == std::errc());
    *len = static_cast<size_t>(r.ptr - buf);
    return buf;
}

// The text of a value that is not NULL (in the row tag or buf), or NULL for
// NULL. Integers and narrow texts, the commonest columns, are written
// without a conversion.
const char *valueText(KIV_STMT hstmt, const KIV_VALUE &v, const RCOL_DESCR &d, NumberText &buf, size_t *len) {
    KIV_ASSERT(!kiv::exec::storedLobValue(v));
    if (v.status == vsNULL || v.status == vsNOVAL || v.type == KIV_NOVAL) return nullptr;
    if (v.status == vsOKAY) {
        switch (v.type) {
            case KIV_INT8:
                return integerText(v.vt.i8v, buf, len);
            case KIV_UINT8:
                return integerText(v.vt.u8v, buf, len);
            case KIV_INT16:
                return integerText(v.vt.i16v, buf, len);
            case KIV_UINT16:
                return integerText(v.vt.u16v, buf, len);
            case KIV_INT32:
                return integerText(v.vt.i32v, buf, len);
            case KIV_UINT32:
                return integerText(v.vt.u32v, buf, len);
            case KIV_INT64:
                return integerText(v.vt.i64v, buf, len);
            case KIV_UINT64:
                return integerText(v.vt.u64v, buf, len);
            case KIV_CHAR:
            case KIV_VARCHAR:
                if (v.vt.pv == nullptr) break;
                *len = v.len > 0 ? strnlen(static_cast<const char *>(v.vt.pv), v.len)
                                 : std::strlen(static_cast<const char *>(v.vt.pv));
                return static_cast<const char *>(v.vt.pv);
            default:
                break;
        }
    }
    KIV_VALUE t;
    kiv_valueInit(&t);
    const KIV_RETCODE rc = valConvert(&t, &v, KIV_CHAR, 0, hstmt->rowtag, hstmt);
    if (rc < 0) raise(hstmt, rc, d.name);
    if (t.status != vsOKAY || t.vt.pv == nullptr) {
        *len = 0;
        return "";
    }
    const auto *s = static_cast<const char *>(t.vt.pv);
    *len = t.len > 0 ? strnlen(s, t.len) : std::strlen(s);
    return s;
}

void putHex(Line &line, const void *bytes, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto *b = static_cast<const unsigned char *>(bytes);
    line.reserve(2 * n);
    for (size_t i = 0; b != nullptr && i < n; ++i) {
        line.putChar(kDigits[b[i] >> 4]);
        line.putChar(kDigits[b[i] & 0xF]);
    }
}

// Text inside a quoted field: '\' before every '\' and '"'.
void putQuotedText(Line &line, const char *s, size_t n) {
    line.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' || s[i] == '"') line.putChar('\\');
        line.putChar(s[i]);
    }
}

void textRow(Line &line, const STMT_EXEC *sxp, Lobs &lobs) {
    KIV_STMT hstmt = line.hstmt;
    IEF_CTX *ctx = line.ctx;
    for (uint16_t j = 0; j < ctx->usValCount; ++j) {
        const RCOL_DESCR &d = ctx->rdp[j];
        KIV_ASSERT(d.tcolno >= 0 && d.tcolno < static_cast<const SELECT_STMT *>(sxp->ssp)->norcols);
        const KIV_VALUE &v = sxp->row[d.tcolno];
        if (j > 0) line.putChar(ctx->cDelim);
        if (kiv::exec::storedLobValue(v)) {
            if (!lobs.open(d, v)) continue;
            if (lobs.binary()) {
                // Quotes tell an empty object from NULL, an empty field.
                if (lobs.empty()) line.put("\"\"");
                lobs.forPieces(d, [&](const char *b, size_t n) { putHex(line, b, n); });
            } else {
                line.putChar('"');
                lobs.forPieces(d, [&](const char *b, size_t n) { putQuotedText(line, b, n); });
                line.putChar('"');
            }
            continue;
        }
        size_t n = 0;
        NumberText buf;
        const char *s = valueText(hstmt, v, d, buf, &n);
        if (s == nullptr) continue;
        if (textType(v.type) || dateTimeType(v.type)) {
            line.putChar('"');
            putQuotedText(line, s, n);
            line.putChar('"');
        } else {
            line.put(s, n);
        }
    }
    line.putChar('\n');
    line.flush();
}

bool nameStart(unsigned char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool nameChar(unsigned char c) { return nameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// A valid element name made from a heading (in the context's tag).
const char *elementName(KIV_STMT hstmt, IEF_CTX *ctx, const char *heading) {
    const size_t n = std::strlen(heading);
    auto *out = kiv::tagNewArray<char>(ctx->mTag, n + 2, PSP_MEM_PLAIN);
    if (out == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    size_t o = 0;
    if (n == 0 || !nameStart(static_cast<unsigned char>(heading[0]))) out[o++] = '_';
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(heading[i]);
        out[o++] = nameChar(c) ? static_cast<char>(c) : '_';
    }
    KIV_ASSERT(o <= n + 1);
    out[o] = '\0';
    return out;
}

// Text as element content: markup and carriage returns as references;
// other control characters have no place in XML 1.0.
void putXmlText(Line &line, const RCOL_DESCR &d, const char *s, size_t n) {
    line.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '&':
                line.put("&amp;");
                break;
            case '<':
                line.put("&lt;");
                break;
            case '>':
                line.put("&gt;");
                break;
            case '\r':
                line.put("&#13;");
                break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n')
                    raiseFmt(line.hstmt, eSQL_IEF, "column %s: control character 0x%02X cannot be written to XML",
                             d.name, c);
                line.putChar(static_cast<char>(c));
        }
    }
}

void xmlRow(Line &line, const STMT_EXEC *sxp, Lobs &lobs) {
    KIV_STMT hstmt = line.hstmt;
    IEF_CTX *ctx = line.ctx;
    line.put("    <");
    line.put(kRowName);
    line.put(">\n");
    // An empty value is told from NULL by an empty CDATA section.
    constexpr char kEmpty[] = "<![CDATA[]]>";
    for (uint16_t j = 0; j < ctx->usValCount; ++j) {
        const RCOL_DESCR &d = ctx->rdp[j];
        const KIV_VALUE &v = sxp->row[d.tcolno];
        const bool lob = kiv::exec::storedLobValue(v);
        const bool value = lob ? lobs.open(d, v) : v.status != vsNULL && v.status != vsNOVAL && v.type != KIV_NOVAL;
        line.put("        <");
        line.put(d.name);
        if (!value) {
            line.put(" />");
            continue;
        }
        line.putChar('>');
        if (lob) {
            if (lobs.empty()) line.put(kEmpty);
            if (lobs.binary()) {
                lobs.forPieces(d, [&](const char *b, size_t n) { putHex(line, b, n); });
            } else {
                lobs.forPieces(d, [&](const char *b, size_t n) { putXmlText(line, d, b, n); });
            }
        } else if (binaryType(v.type)) {
            if (v.len == 0) line.put(kEmpty);
            putHex(line, v.vt.pv, v.len);
        } else {
            size_t n = 0;
            NumberText buf;
            const char *s = valueText(hstmt, v, d, buf, &n);
            if (n == 0) line.put(kEmpty);
            putXmlText(line, d, s, n);
        }
        line.put("</");
        line.put(d.name);
        line.put(">\n");
    }
    line.put("    </");
    line.put(kRowName);
    line.put(">\n");
    line.flush();
}

// The query's state closed however the export ends; the statement shows
// no result.
class QueryClose {
  public:
    explicit QueryClose(KIV_STMT hstmt) : hstmt_(hstmt) {}
    ~QueryClose() {
        if (hstmt_ == nullptr) return;
        try {
            (void)cxpCloseStmtExec(hstmt_); // the failure on its way is the one reported
        } catch (...) {
            hstmt_->execpkt = nullptr;
        }
        hstmt_->nocols = 0;
    }
    QueryClose(const QueryClose &) = delete;
    QueryClose &operator=(const QueryClose &) = delete;
    void close() {
        KIV_STMT hstmt = hstmt_;
        hstmt_ = nullptr;
        const KIV_RETCODE rc = cxpCloseStmtExec(hstmt);
        hstmt->nocols = 0;
        if (rc < 0) raise(hstmt, rc, nullptr);
    }

  private:
    KIV_STMT hstmt_;
};

// The query runs forward only: no row cache is built for rows read once.
class ForwardOnly {
  public:
    explicit ForwardOnly(KIV_STMT hstmt) : hstmt_(hstmt), type_(hstmt->cursorType) {
        hstmt->cursorType = cursorTypeForwardOnly;
    }
    ~ForwardOnly() { hstmt_->cursorType = type_; }
    ForwardOnly(const ForwardOnly &) = delete;
    ForwardOnly &operator=(const ForwardOnly &) = delete;

  private:
    KIV_STMT hstmt_;
    ZSQL_CURSOR_TYPE type_;
};

} // namespace export_exec
} // namespace

extern "C" void cxpExport(KIV_STMT hstmt) {
    using namespace export_exec;
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    const auto *q = static_cast<const SELECT_STMT *>(hstmt->stmtpkt);
    const auto type = static_cast<FLT_TYPE>(q->fltType);
    if (type != FLT_ASCII && type != FLT_XML) raise(hstmt, eSQL_INVFILETYPE, "Invalid import/export file type");
    {
        ForwardOnly forward(hstmt);
        cxpSelect(hstmt);
    }
    QueryClose query(hstmt);
    auto *sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
    KIV_ASSERT(sxp != nullptr);
    uint16_t visible = 0;
    cxpForVisibleColumns(sxp, [&](uint16_t, uint16_t, const RCOL_DATA &) { ++visible; });

    FLT_INFO info{};
    info.fltType = type;
    info.fpath = q->fpath;
    info.tabname = "";
    info.pVals = sxp->row;
    info.usValCount = visible;
    info.import = false;
    IEF_CTX *ctx = iefInit(hstmt, &info);
    kiv::exec::IefFile file(hstmt, ctx);
    const char *headings = reinterpret_cast<const char *>(kiv::exec::packetData(q) + q->hdgspos);
    cxpForVisibleColumns(sxp, [&](uint16_t j, uint16_t i, const RCOL_DATA &rc) {
        RCOL_DESCR &d = ctx->rdp[j];
        d.tcolno = static_cast<int16_t>(i);
        d.type = static_cast<KIV_TYPE>(rc.type);
        d.width = rc.width;
        d.name = type == FLT_XML ? elementName(hstmt, ctx, headings + rc.hpos) : headings + rc.hpos;
    });

    Line line{hstmt, ctx};
    Lobs lobs(hstmt, sxp);
    if (type == FLT_XML) {
        line.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<");
        line.put(kRootName);
        line.put(">\n");
        line.flush();
    }
    uint64_t rows = 0;
    for (;;) {
        const KIV_RETCODE rc = cxpFetchRow(sxp);
        if (rc == sNODATA) break;
        if (rc != sOKAY) raise(hstmt, rc, nullptr);
        if (type == FLT_XML) {
            xmlRow(line, sxp, lobs);
        } else {
            textRow(line, sxp, lobs);
        }
        psp_recycleTagMem(hstmt->rowtag);
        ++rows;
    }
    if (type == FLT_XML) {
        line.put("</");
        line.put(kRootName);
        line.put(">\n");
        line.flush();
    }
    file.close();
    query.close();
    hstmt->totrows = rows;
}
