// stats_write.cpp - the writer of the "sysstats" document: the model as
// JSON text, one line per field at fixed indentation, handed piece by piece
// to the caller's sink (the store appends each piece to the row's text).
//
// Whatever the model holds, the text is a document the reader takes back:
// names and value texts are escaped JSON strings, and doubles are written
// only as finite, non-negative numbers of at most fifteen significant
// digits (the JSON reader takes a longer fraction as a decimal, which no
// field accepts).
#include <cmath>
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "sql/catalog/stats.h"

namespace {

// Room for the longest line: indentation, a key, and a name or value text
// whose every byte needs the six-byte escape.
constexpr size_t kLineRoom = 64 + 6 * 4 * (ZSQL_STATS_VALUE_TEXT_MAX + 1);

constexpr char kIndent8[] = "        ";
constexpr char kIndent16[] = "                ";
constexpr char kIndent24[] = "                        ";
constexpr char kIndent28[] = "                            ";

// The largest double written as it is: %lf of anything below it has at most
// nine integer digits.
constexpr double kDoubleCeiling = 999999999.0;

double writable(double v) {
    if (!std::isfinite(v) || v <= 0.0) return 0.0; // also -0.0, which would print a sign
    return v < kDoubleCeiling ? v : kDoubleCeiling;
}

// Bytes of at most maxChars UTF-8 characters at the start of s (n bytes).
size_t cutToChars(const char *s, size_t n, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((static_cast<uint8_t>(s[i]) & 0xC0u) != 0x80u) {
            if (chars == maxChars) return i;
            ++chars;
        }
    }
    return n;
}

// s (n bytes) as the inside of a JSON string: quote and backslash escaped,
// control characters as \u00XX. Returns the bytes written (out has room for
// 6 * n + 1).
size_t escapeJson(const char *s, size_t n, char *out) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = static_cast<char>(c);
        } else if (c < 0x20u) {
            memcpy(out + o, "\\u00", 4);
            out[o + 4] = kHex[c >> 4];
            out[o + 5] = kHex[c & 15u];
            o += 6;
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = 0;
    return o;
}

class Writer {
  public:
    Writer(STATS_SINK sink, void *ctx) : sink_(sink), ctx_(ctx) {}

    [[nodiscard]] KIV_RETCODE text(const char *s) { return sink_(ctx_, s, strlen(s)); }
    // The line formatted into line_ by the caller (n its length).
    [[nodiscard]] KIV_RETCODE line(int n) {
        KIV_ASSERT(n >= 0 && static_cast<size_t>(n) < sizeof line_);
        return sink_(ctx_, line_, static_cast<size_t>(n));
    }
    char *buf() { return line_; }
    static constexpr size_t room() { return sizeof line_; }

  private:
    STATS_SINK sink_;
    void *ctx_;
    char line_[kLineRoom];
};

// The escaped name of a record's fixed field.
void escapedName(const char *field, char *out) {
    const size_t n = strnlen(field, ZSQL_STATS_NAME_MAX);
    (void)escapeJson(field, n, out);
}

bool isText(KIV_TYPE type) { return (static_cast<uint32_t>(type) & 0x100Fu) == 8u; }

// The histogram value as escaped text, cut at ZSQL_STATS_VALUE_TEXT_MAX
// characters. Every kind of text (narrow, wide, varying) holds UTF-8 and is
// written as it is; other values are made text in scratch.
KIV_RETCODE escapedValue(const KIV_VALUE *v, PSP_MEMTAG scratch, char *out) {
    KIV_VALUE txt{};
    if (isText(v->type)) {
        txt = *v;
    } else {
        const KIV_RETCODE rc = kiv_valueConvert(&txt, v, KIV_CHAR, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, scratch);
        if (rc < 0) return rc;
    }
    if (txt.status != vsOKAY || txt.vt.cv == nullptr) return eINVARG; // a histogram holds no NULL
    const size_t n = txt.len > 0 ? strnlen(txt.vt.cv, txt.len) : strlen(txt.vt.cv);
    (void)escapeJson(txt.vt.cv, cutToChars(txt.vt.cv, n, ZSQL_STATS_VALUE_TEXT_MAX), out);
    return sOKAY;
}

KIV_RETCODE writeEntries(Writer &w, const COLSTATS &cs, PSP_MEMTAG scratch) {
    KIV_TRY(w.text("                        \"columnValues\": [\n"));
    char value[6 * 4 * ZSQL_STATS_VALUE_TEXT_MAX + 1];
    for (uint16_t i = 0; i < cs.sc.nodistinct; ++i) {
        KIV_TRY(escapedValue(&cs.histoval[i], scratch, value));
        KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s{ \"eqTotal\": %u, \"neTotal\": %u, \"value\": \"%s\"",
                                    kIndent28, cs.histo_eq_tot[i], cs.histo_ne_tot[i], value)));
        KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), " %s\n", i + 1 < cs.sc.nodistinct ? "}," : "}")));
    }
    return w.text("                        ]\n");
}

KIV_RETCODE writeColumn(Writer &w, const COLSTATS &cs, bool last, PSP_MEMTAG scratch) {
    const SYSCOLSTATS &sc = cs.sc;
    KIV_ASSERT(sc.nodistinct <= cs.maxdistinct && (sc.nodistinct == 0 || statsTypeHasHistogram(sc.kiv_type)));
    char name[6 * ZSQL_STATS_NAME_MAX + 1];
    escapedName(sc.colname, name);
    KIV_TRY(w.text("                    {\n"));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"colName\": \"%s\",\n", kIndent24, name)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"colNumber\": %u,\n", kIndent24, sc.colnum)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"dataType\": %d,\n", kIndent24, static_cast<int>(sc.kiv_type))));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"prec\": %hu,\n", kIndent24, sc.prec)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"emultAvg\": %lf,\n", kIndent24, writable(sc.emultAvg))));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"emultNv\": %lf,\n", kIndent24, writable(sc.emultNv))));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"noDistinct\": %hu,\n", kIndent24, sc.nodistinct)));
    KIV_TRY(w.line(
        psp_snprintf(w.buf(), w.room(), "%s\"noNulls\": %u%s\n", kIndent24, sc.nonulls, sc.nodistinct > 0 ? "," : "")));
    if (sc.nodistinct > 0) KIV_TRY(writeEntries(w, cs, scratch));
    return w.line(psp_snprintf(w.buf(), w.room(), "                    %s\n", last ? "}" : "},"));
}

KIV_RETCODE writeTable(Writer &w, const TABSTATS &ts, bool last, PSP_MEMTAG scratch) {
    const SYSTABSTATS &st = ts.st;
    char name[6 * ZSQL_STATS_NAME_MAX + 1];
    escapedName(st.tabname, name);
    KIV_TRY(w.text("            {\n"));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"tabName\": \"%s\",\n", kIndent16, name)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"tabNumber\": %u,\n", kIndent16, st.tabnum)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"noRows\": %lu,\n", kIndent16, st.norows)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"noSampled\": %u,\n", kIndent16, st.nosampled)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"nocols\": %hu,\n", kIndent16, st.nocols)));
    KIV_TRY(w.text("                \"columns\": [\n"));
    for (uint16_t c = 0; c < st.nocols; ++c) KIV_TRY(writeColumn(w, ts.cs_data[c], c + 1 == st.nocols, scratch));
    KIV_TRY(w.text("                ]\n"));
    return w.line(psp_snprintf(w.buf(), w.room(), "            %s\n", last ? "}" : "},"));
}

KIV_RETCODE writeDocument(Writer &w, const DBSTATS *stats, PSP_MEMTAG scratch) {
    const SYSDBSTATS &sd = stats->sd;
    // The reader refuses these; the model never holds them.
    KIV_ASSERT(sd.version >= 0 && sd.lastrun <= ZSQL_STATS_LASTRUN_MAX);
    KIV_TRY(w.text("{\n    \"sysstats\":{\n"));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"version\": %ld,\n", kIndent8, sd.version)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"lastRun\": %d,\n", kIndent8, static_cast<int>(sd.lastrun))));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"execTime\": %lf,\n", kIndent8, writable(sd.exectime))));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"rowTotal\": %lu,\n", kIndent8, sd.rowtot)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"autoPercent\": %hu,\n", kIndent8, sd.autopct)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"autoMin\": %u,\n", kIndent8, sd.automin)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"histoSize\": %hu,\n", kIndent8, sd.histosize)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"samplePercent\": %hu,\n", kIndent8, sd.samplepct)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"sampleMin\": %u,\n", kIndent8, sd.samplemin)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"sampleMax\": %u,\n", kIndent8, sd.samplemax)));
    KIV_TRY(w.line(psp_snprintf(w.buf(), w.room(), "%s\"notabs\": %hu,\n", kIndent8, sd.notabs)));
    KIV_TRY(w.text("        \"tables\": [\n"));
    for (uint16_t t = 0; t < sd.notabs; ++t) KIV_TRY(writeTable(w, stats->ts_data[t], t + 1 == sd.notabs, scratch));
    KIV_TRY(w.text("        ]\n"));
    return w.text("    }\n}\n");
}

} // namespace

KIV_RETCODE statsWriteDocument(const DBSTATS *stats, STATS_SINK sink, void *ctx) {
    KIV_ASSERT(stats != nullptr && sink != nullptr);
    KIV_CHECK(statsCheck(stats));
    // Histogram values are made text in a scratch tag of the writer's own.
    PSP_MEMTAG scratch = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &scratch, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    Writer w(sink, ctx);
    const KIV_RETCODE rc = writeDocument(w, stats, scratch);
    PSP_FREE_TAG(scratch);
    return rc;
}
