// stats_read.cpp - the reader of the "sysstats" document, over the JSON
// pull reader: one key table per kind of object (database, table, column,
// histogram entry), each key with the JSON type it takes and the setter
// that checks and stores its value; and the load of an entry's statistics
// when a database is installed on a connection.
//
// The reader never trusts a count: every array is sized by a count read
// before it, an object beyond that count or an array with fewer objects is
// refused, and a column's entries need its type first. Whatever comes in,
// the model it hands out holds exactly what its counts say.
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "base/errors/errorapi.h"
#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"
#include "sql/catalog/sys_text.h"

namespace {

// Where the reader stands: the model being filled and the JSON reader.
// The positions (curr_table, curr_col, curr_val) are in the model.
struct StatsReader {
    DBSTATS *stats;
    KIV_JSON_OBJ json;
};

// A setter: checks the value (seen says which keys of its object came
// before it, by index in the object's key table) and stores it.
using StatsSetter = KIV_RETCODE (*)(StatsReader &r, const KIV_JSON_VAL &v, uint32_t seen);

struct STATS_KEY {
    const char *key;
    KIV_JSON_VALTYPE type;
    StatsSetter set;
};

// Checks a finished object: the arrays it sized hold all their objects.
using StatsFinish = KIV_RETCODE (*)(StatsReader &r, uint32_t seen);

bool was(uint32_t seen, unsigned key) { return (seen & (1u << key)) != 0; }

TABSTATS &currTable(StatsReader &r) {
    KIV_ASSERT(r.stats->curr_table < r.stats->sd.notabs);
    return r.stats->ts_data[r.stats->curr_table];
}

COLSTATS &currColumn(StatsReader &r) {
    TABSTATS &t = currTable(r);
    KIV_ASSERT(t.curr_col < t.st.nocols);
    return t.cs_data[t.curr_col];
}

KIV_RETCODE inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi ? sOKAY : eRANGE; }

template <class T>
KIV_RETCODE setNumber(T *field, const KIV_JSON_VAL &v, int64_t hi) {
    KIV_TRY(inRange(v.v.num, 0, hi));
    *field = static_cast<T>(v.v.num);
    return sOKAY;
}

KIV_RETCODE setDouble(double *field, const KIV_JSON_VAL &v) {
    if (!std::isfinite(v.v.dbl)) return eRANGE;
    *field = v.v.dbl;
    return sOKAY;
}

// A name into its record's field; a longer one does not fit.
KIV_RETCODE setName(char *field, const KIV_JSON_VAL &v) {
    const size_t n = strlen(v.v.str);
    if (n > ZSQL_STATS_NAME_MAX) return eRANGE;
    memcpy(field, v.v.str, n + 1);
    return sOKAY;
}

[[nodiscard]] KIV_RETCODE process_object(StatsReader &r, const STATS_KEY *keys, uint16_t nkeys, StatsFinish finish);

// Reads the objects of an array with the inner key table. room() says
// whether one more object fits, next() moves past the object read.
template <class Room, class Next>
KIV_RETCODE process_object_array(StatsReader &r, const STATS_KEY *keys, uint16_t nkeys, StatsFinish finish, Room room,
                                 Next next) {
    for (;;) {
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_TRY(b_jsonNextValue(r.json, &type, nullptr));
        if (type == jvEND) return sOKAY;
        if (type != jvOBJECT || !room()) return eBADCAT;
        KIV_TRY(process_object(r, keys, nkeys, finish));
        next();
    }
}

// ---- histogram entries ---------------------------------------------------------------------

enum EntryKey : unsigned { kEqTotal, kNeTotal, kValue };

KIV_RETCODE dbstats_eqTotal(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    COLSTATS &c = currColumn(r);
    return setNumber(&c.histo_eq_tot[c.curr_val], v, UINT32_MAX);
}

KIV_RETCODE dbstats_neTotal(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    COLSTATS &c = currColumn(r);
    return setNumber(&c.histo_ne_tot[c.curr_val], v, UINT32_MAX);
}

bool isText(KIV_TYPE type) { return (static_cast<uint32_t>(type) & 0x100Fu) == 8u; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Texts of plain numbers no longer than this can neither overflow an
// integer's 64 bits (eighteen digits) nor a double's range.
constexpr size_t kPlainIntegerDigits = 18;
constexpr size_t kPlainDoubleBytes = 40;

// The value of a plain number's text made directly, the same record the
// conversion makes of it: for an INT16, INT32 or INT64 column an optional
// minus and digits within the type's range, for a DOUBLE column also a
// point and digits. False leaves every other text and type (signs, blanks,
// exponents, values out of range) to the conversion.
bool plainValue(const char *s, size_t n, KIV_TYPE type, KIV_VALUE *out) {
    const size_t from = n > 0 && s[0] == '-' ? 1 : 0;
    size_t i = from;
    uint64_t magnitude = 0;
    while (i < n && i - from < kPlainIntegerDigits && isDigit(s[i]))
        magnitude = magnitude * 10 + static_cast<uint64_t>(s[i++] - '0');
    if (i == from) return false;
    if (type == KIV_DOUBLE) {
        if (n > kPlainDoubleBytes) return false;
        while (i < n && isDigit(s[i])) ++i;
        if (i < n && s[i] == '.') {
            const size_t point = i++;
            while (i < n && isDigit(s[i])) ++i;
            if (i == point + 1) return false;
        }
        double d = 0;
        const std::from_chars_result r = std::from_chars(s, s + n, d);
        if (i != n || r.ec != std::errc{} || r.ptr != s + n) return false;
        kiv_valueInitWithStatusAndType(out, vsOKAY, KIV_DOUBLE);
        out->vt.dv = d;
        return true;
    }
    if (i != n) return false;
    const int64_t v = from == 1 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    kiv_valueInitWithStatusAndType(out, vsOKAY, type);
    switch (type) {
        case KIV_INT16:
            if (v < INT16_MIN || v > INT16_MAX) return false;
            out->vt.i16v = static_cast<int16_t>(v);
            return true;
        case KIV_INT32:
            if (v < INT32_MIN || v > INT32_MAX) return false;
            out->vt.i32v = static_cast<int32_t>(v);
            return true;
        case KIV_INT64:
            out->vt.i64v = v;
            return true;
        default:
            return false;
    }
}

// The text converted to the column's type in the statistics' tag, with the
// formats the writer used. Every kind of text (narrow, wide, varying) holds
// UTF-8: a value of a text column is the text itself, cut to the column's
// length, under the column's type.
KIV_RETCODE dbstats_value(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    COLSTATS &c = currColumn(r);
    KIV_VALUE plain;
    if (plainValue(v.v.str, strlen(v.v.str), c.sc.kiv_type, &plain)) {
        c.histoval[c.curr_val] = plain;
        return sOKAY;
    }
    KIV_VALUE text{};
    text.status = vsOKAY;
    text.type = KIV_CHAR;
    text.vt.cv = v.v.str;
    text.len = strlen(v.v.str) + 1;
    KIV_VALUE out{};
    const bool toText = isText(c.sc.kiv_type);
    const KIV_RETCODE rc = kiv_valueConvert(&out, &text, toText ? KIV_CHAR : c.sc.kiv_type, toText ? c.sc.prec : 0,
                                            KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, r.stats->mtag);
    if (rc == eNOMEMORY) return rc;
    // Any other failure (a text that is no value of the type, a type that
    // has no conversion) refuses the document.
    if (rc < 0 || out.status != vsOKAY) return eRANGE;
    if (toText) out.type = c.sc.kiv_type;
    c.histoval[c.curr_val] = out;
    return sOKAY;
}

constexpr STATS_KEY kEntryKeys[] = {
    {"eqTotal", jvNUMBER, dbstats_eqTotal},
    {"neTotal", jvNUMBER, dbstats_neTotal},
    {"value", jvSTRING, dbstats_value},
};

KIV_RETCODE finishEntry(StatsReader &, uint32_t seen) { return was(seen, kValue) ? sOKAY : eBADCAT; }

// ---- columns -------------------------------------------------------------------------------

enum ColumnKey : unsigned {
    kColName,
    kColNumber,
    kDataType,
    kPrec,
    kEmultAvg,
    kEmultNv,
    kNoDistinct,
    kNoNulls,
    kColumnValues
};

KIV_RETCODE dbstats_colName(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setName(currColumn(r).sc.colname, v);
}
KIV_RETCODE dbstats_colNumber(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currColumn(r).sc.colnum, v, UINT32_MAX);
}
KIV_RETCODE dbstats_dataType(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    KIV_TRY(inRange(v.v.num, 0, UINT16_MAX)); // every type code fits 16 bits
    currColumn(r).sc.kiv_type = static_cast<KIV_TYPE>(v.v.num);
    return sOKAY;
}
KIV_RETCODE dbstats_prec(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currColumn(r).sc.prec, v, UINT16_MAX);
}
KIV_RETCODE dbstats_emultAvg(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setDouble(&currColumn(r).sc.emultAvg, v);
}
KIV_RETCODE dbstats_emultNv(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setDouble(&currColumn(r).sc.emultNv, v);
}
KIV_RETCODE dbstats_noDistinct(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    KIV_TRY(inRange(v.v.num, 0, UINT16_MAX));
    COLSTATS &c = currColumn(r);
    const auto n = static_cast<uint16_t>(v.v.num);
    KIV_TRY(statsAllocDistincts(&c, n, r.stats->mtag));
    c.sc.nodistinct = n;
    return sOKAY;
}
KIV_RETCODE dbstats_noNulls(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currColumn(r).sc.nonulls, v, UINT32_MAX);
}

KIV_RETCODE dbstats_columnValues(StatsReader &r, const KIV_JSON_VAL &, uint32_t seen) {
    if (!was(seen, kNoDistinct) || !was(seen, kDataType) || !was(seen, kPrec)) return eBADCAT;
    COLSTATS &c = currColumn(r);
    if (c.sc.nodistinct > 0 && !statsTypeHasHistogram(c.sc.kiv_type)) return eBADCAT;
    return process_object_array(
        r, kEntryKeys, std::size(kEntryKeys), finishEntry, [&] { return c.curr_val < c.sc.nodistinct; },
        [&] { ++c.curr_val; });
}

constexpr STATS_KEY kColumnKeys[] = {
    {"colName", jvSTRING, dbstats_colName},          {"colNumber", jvNUMBER, dbstats_colNumber},
    {"dataType", jvNUMBER, dbstats_dataType},        {"prec", jvNUMBER, dbstats_prec},
    {"emultAvg", jvDOUBLE, dbstats_emultAvg},        {"emultNv", jvDOUBLE, dbstats_emultNv},
    {"noDistinct", jvNUMBER, dbstats_noDistinct},    {"noNulls", jvNUMBER, dbstats_noNulls},
    {"columnValues", jvARRAY, dbstats_columnValues},
};

KIV_RETCODE finishColumn(StatsReader &r, uint32_t) {
    const COLSTATS &c = currColumn(r);
    return c.curr_val == c.sc.nodistinct ? sOKAY : eBADCAT;
}

// ---- tables --------------------------------------------------------------------------------

enum TableKey : unsigned { kTabName, kTabNumber, kNoRows, kNoSampled, kNocols, kColumns };

KIV_RETCODE dbstats_tabName(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setName(currTable(r).st.tabname, v);
}
KIV_RETCODE dbstats_tabNumber(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currTable(r).st.tabnum, v, UINT32_MAX);
}
KIV_RETCODE dbstats_noRows(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currTable(r).st.norows, v, INT64_MAX);
}
KIV_RETCODE dbstats_noSampled(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&currTable(r).st.nosampled, v, UINT32_MAX);
}
KIV_RETCODE dbstats_nocols(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    KIV_TRY(inRange(v.v.num, 0, UINT16_MAX));
    TABSTATS &t = currTable(r);
    const auto n = static_cast<uint16_t>(v.v.num);
    if (n > 0) {
        t.cs_data = kiv::tagNewArray<COLSTATS>(r.stats->mtag, n);
        if (t.cs_data == nullptr) return eNOMEMORY;
    }
    t.st.nocols = n;
    return sOKAY;
}

KIV_RETCODE dbstats_columns(StatsReader &r, const KIV_JSON_VAL &, uint32_t seen) {
    if (!was(seen, kNocols)) return eBADCAT;
    TABSTATS &t = currTable(r);
    return process_object_array(
        r, kColumnKeys, std::size(kColumnKeys), finishColumn, [&] { return t.curr_col < t.st.nocols; },
        [&] { ++t.curr_col; });
}

constexpr STATS_KEY kTableKeys[] = {
    {"tabName", jvSTRING, dbstats_tabName}, {"tabNumber", jvNUMBER, dbstats_tabNumber},
    {"noRows", jvNUMBER, dbstats_noRows},   {"noSampled", jvNUMBER, dbstats_noSampled},
    {"nocols", jvNUMBER, dbstats_nocols},   {"columns", jvARRAY, dbstats_columns},
};

// Every column read; a histogram needs sampled rows to be a fraction of
// (the selectivity divides by noSampled).
KIV_RETCODE finishTable(StatsReader &r, uint32_t) {
    const TABSTATS &t = currTable(r);
    if (t.curr_col != t.st.nocols) return eBADCAT;
    for (uint16_t c = 0; c < t.st.nocols; ++c) {
        if (t.cs_data[c].sc.nodistinct > 0 && t.st.nosampled == 0) return eBADCAT;
    }
    return sOKAY;
}

// ---- the database --------------------------------------------------------------------------

enum DatabaseKey : unsigned {
    kVersion,
    kLastRun,
    kExecTime,
    kRowTotal,
    kAutoPercent,
    kAutoMin,
    kHistoSize,
    kSamplePercent,
    kSampleMin,
    kSampleMax,
    kNotabs,
    kTables
};

KIV_RETCODE dbstats_version(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.version, v, INT64_MAX);
}
KIV_RETCODE dbstats_lastRun(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.lastrun, v, ZSQL_STATS_LASTRUN_MAX);
}
KIV_RETCODE dbstats_execTime(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setDouble(&r.stats->sd.exectime, v);
}
KIV_RETCODE dbstats_rowTotal(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.rowtot, v, INT64_MAX);
}
KIV_RETCODE dbstats_autoPercent(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.autopct, v, UINT16_MAX);
}
KIV_RETCODE dbstats_autoMin(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.automin, v, UINT32_MAX);
}
KIV_RETCODE dbstats_histoSize(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.histosize, v, UINT16_MAX);
}
KIV_RETCODE dbstats_samplePercent(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.samplepct, v, UINT16_MAX);
}
KIV_RETCODE dbstats_sampleMin(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.samplemin, v, UINT32_MAX);
}
KIV_RETCODE dbstats_sampleMax(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    return setNumber(&r.stats->sd.samplemax, v, UINT32_MAX);
}
KIV_RETCODE dbstats_notabs(StatsReader &r, const KIV_JSON_VAL &v, uint32_t) {
    KIV_TRY(inRange(v.v.num, 0, UINT16_MAX));
    const auto n = static_cast<uint16_t>(v.v.num);
    if (n > 0) {
        r.stats->ts_data = kiv::tagNewArray<TABSTATS>(r.stats->mtag, n);
        if (r.stats->ts_data == nullptr) return eNOMEMORY;
    }
    r.stats->sd.notabs = n;
    return sOKAY;
}

KIV_RETCODE dbstats_tables(StatsReader &r, const KIV_JSON_VAL &, uint32_t seen) {
    if (!was(seen, kNotabs)) return eBADCAT;
    DBSTATS *s = r.stats;
    return process_object_array(
        r, kTableKeys, std::size(kTableKeys), finishTable, [&] { return s->curr_table < s->sd.notabs; },
        [&] { ++s->curr_table; });
}

constexpr STATS_KEY kDatabaseKeys[] = {
    {"version", jvNUMBER, dbstats_version},         {"lastRun", jvNUMBER, dbstats_lastRun},
    {"execTime", jvDOUBLE, dbstats_execTime},       {"rowTotal", jvNUMBER, dbstats_rowTotal},
    {"autoPercent", jvNUMBER, dbstats_autoPercent}, {"autoMin", jvNUMBER, dbstats_autoMin},
    {"histoSize", jvNUMBER, dbstats_histoSize},     {"samplePercent", jvNUMBER, dbstats_samplePercent},
    {"sampleMin", jvNUMBER, dbstats_sampleMin},     {"sampleMax", jvNUMBER, dbstats_sampleMax},
    {"notabs", jvNUMBER, dbstats_notabs},           {"tables", jvARRAY, dbstats_tables},
};

KIV_RETCODE finishDatabase(StatsReader &r, uint32_t) {
    return r.stats->curr_table == r.stats->sd.notabs ? sOKAY : eBADCAT;
}

// The tables' key indices are bits of a 32-bit mask.
static_assert(std::size(kDatabaseKeys) <= 32 && std::size(kColumnKeys) <= 32);

// The row of a key: the row after the previous key's first (the writer's
// order), then any row ignoring case (no two rows differ in case only).
uint16_t findKey(const STATS_KEY *keys, uint16_t nkeys, uint16_t expect, const char *name) {
    if (expect < nkeys && strcmp(keys[expect].key, name) == 0) return expect;
    uint16_t k = 0;
    while (k < nkeys && strcasecmp(keys[k].key, name) != 0) ++k;
    return k;
}

// Reads the pairs of the object just opened until its end: each key
// looked up ignoring case, once at most, with the value type its table
// gives; then checks the finished object. A pair's texts are the JSON
// reader's until its next call, so a setter takes what it keeps.
KIV_RETCODE process_object(StatsReader &r, const STATS_KEY *keys, uint16_t nkeys, StatsFinish finish) {
    uint32_t seen = 0;
    uint16_t expect = 0;
    for (;;) {
        KIV_JSON_PAIR pair{};
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_TRY(b_jsonNextPair(r.json, &type, &pair));
        if (type == jvEND) break;
        const uint16_t k = findKey(keys, nkeys, expect, pair.name);
        if (k == nkeys || was(seen, k) || keys[k].type != type) return eBADCAT;
        const KIV_RETCODE rc = keys[k].set(r, pair.value, seen);
        if (rc < 0) return rc == eNOMEMORY || rc == eNOTIMPLEMENTED ? rc : eBADCAT;
        seen |= 1u << k;
        expect = static_cast<uint16_t>(k + 1);
    }
    return finish(r, seen);
}

// The document into r.stats: an object whose first pair is the object
// "sysstats"; what follows that object is not read.
KIV_RETCODE readDocument(StatsReader &r) {
    KIV_JSON_VALTYPE type = jvNOVAL;
    KIV_TRY(b_jsonNextValue(r.json, &type, nullptr));
    if (type != jvOBJECT) return eBADCAT;
    KIV_JSON_PAIR pair{};
    KIV_TRY(b_jsonNextPair(r.json, &type, &pair));
    if (type != jvOBJECT || strcasecmp(pair.name, ZSQL_SYSSTATS_ROW) != 0) return eBADCAT;
    return process_object(r, kDatabaseKeys, std::size(kDatabaseKeys), finishDatabase);
}

} // namespace

KIV_RETCODE statsReadDocument(const char *text, size_t len, DBSTATS **out) {
    KIV_ASSERT(text != nullptr && out != nullptr);
    *out = nullptr;
    DBSTATS *stats = nullptr;
    KIV_TRY(statsCreate(&stats));
    KIV_INPUT_OBJ input = nullptr;
    KIV_RETCODE rc = b_inputCreateFromMemory(&input, text, len, stats->mtag);
    KIV_JSON_OBJ json = nullptr;
    if (rc == sOKAY) rc = b_jsonOpen(&json, input);
    if (rc == sOKAY) {
        StatsReader r{stats, json};
        rc = readDocument(r);
        // A malformed text is a document the reader does not take.
        if (rc < 0 && rc != eNOMEMORY) rc = eBADCAT;
    }
    b_jsonClose(json);
    b_inputClose(input);
    if (rc < 0) {
        statsFree(stats);
        return rc == eNOMEMORY || rc == eNOTIMPLEMENTED ? rc : eBADCAT;
    }
    KIV_CHECK(statsCheck(stats));
    *out = stats;
    return sOKAY;
}

KIV_RETCODE catLoadStats(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && odp->hDb != nullptr);
    // The install goes on whatever happens here: failures come back as
    // codes (a core failure raised on the connection's handle included).
    kiv::CatchSuspended aside(hdbc->hErr);
    statsFree(odp->pStats);
    odp->pStats = nullptr;
    PSP_MEMTAG scratch = nullptr;
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &scratch, __FILE__, __LINE__);
    if (rc != sOKAY) rc = eNOMEMORY;
    char *text = nullptr;
    if (rc == sOKAY) rc = catReadSysstats(odp, &text, scratch);
    DBSTATS *stats = nullptr;
    if (rc == sOKAY) rc = statsReadDocument(text, strlen(text), &stats);
    if (scratch != nullptr) PSP_FREE_TAG(scratch);
    if (rc == sNOTFOUND) return sOKAY; // no statistics stored
    if (rc < 0) {
        (void)KIV_RAISE(hdbc->hErr, rc, "in catLoadStats"); // logged; the entry goes on without statistics
        return rc;
    }
    odp->pStats = stats;
    odp->statsver = stats->sd.version;
    return sOKAY;
}
