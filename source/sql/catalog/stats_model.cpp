// stats_model.cpp - the optimizer statistics' records in a tag of their
// own: making and freeing a model, the histogram arrays of a column, and
// the check of the model's invariants.
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"

// Ties the lifetime of the statistics records to one memory tag. The model's record is allocated
// inside the tag it then names in mtag, so freeing that tag releases everything allocated from it
// in one step. The document reader creates a model, gives a column its arrays when it meets the
// distinct count, and runs the check before handing the model out.
KIV_RETCODE statsCreate(DBSTATS **out) { return statsCreateEx(out, false); }

KIV_RETCODE statsCreateEx(DBSTATS **out, bool shared) {
    KIV_ASSERT(out != nullptr);
    *out = nullptr;
    PSP_MEMTAG tag = nullptr;
    // Flags 1: the tag takes its own mutex around every request.
    if (psp_createTagEx_rc(nullptr, shared ? 1 : 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) !=
        sOKAY)
        return eNOMEMORY;
    auto *stats = kiv::tagNew<DBSTATS>(tag);
    // No record holds the tag yet, so statsFree could not reach it and it is freed here.
    if (stats == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    stats->mtag = tag;
    *out = stats;
    return sOKAY;
}

void statsFree(DBSTATS *stats) {
    if (stats == nullptr) return;
    KIV_ASSERT(stats->mtag != nullptr);
    PSP_FREE_TAG(stats->mtag); // the record itself lives in the tag
}

KIV_RETCODE statsAllocDistincts(COLSTATS *col, uint16_t entries, PSP_MEMTAG tag) {
    KIV_ASSERT(col != nullptr && tag != nullptr);
    // One call per column: a second would overwrite the pointers and strand the first arrays until
    // the tag goes.
    KIV_ASSERT(col->histoval == nullptr && col->histo_eq_tot == nullptr && col->histo_ne_tot == nullptr);
    col->sc.nodistinct = 0;
    col->maxdistinct = 0;
    if (entries == 0) return sOKAY;
    auto *values = kiv::tagNewArray<KIV_VALUE>(tag, entries);
    // Each allocation runs only if the one before succeeded, so a null ne covers a failure of any
    // of the three.
    auto *eq = values != nullptr ? kiv::tagNewArray<uint32_t>(tag, entries) : nullptr;
    auto *ne = eq != nullptr ? kiv::tagNewArray<uint32_t>(tag, entries) : nullptr;
    if (ne == nullptr) {
        if (eq != nullptr) PSP_FREE_MEM(eq, tag);
        if (values != nullptr) PSP_FREE_MEM(values, tag);
        return eNOMEMORY;
    }
    col->histoval = values;
    col->histo_eq_tot = eq;
    col->histo_ne_tot = ne;
    // Only the room is set: after a call with 10 entries maxdistinct is 10 and nodistinct still 0,
    // and the caller raises it.
    col->maxdistinct = entries;
    return sOKAY;
}

// A type not listed here has its histogram entries refused by the document reader.
bool statsTypeHasHistogram(KIV_TYPE type) {
    switch (type) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
        case KIV_BCD:
        case KIV_DATE:
        case KIV_TIME:
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
        case KIV_TIMESTAMPTZ:
        case KIV_UUID:
        case KIV_CHAR:
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_VARCHAR:
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
        case KIV_BINARY:
        case KIV_VARBINARY:
            return true;
        default: // large objects, row ids, the SQL engine's pseudo types
            return false;
    }
}

void statsCheck(const DBSTATS *stats) {
    KIV_ASSERT(stats != nullptr && stats->mtag != nullptr);
    KIV_ASSERT(stats->sd.notabs == 0 || stats->ts_data != nullptr);
    // Equality is allowed because the reader steps past the last object: three tables read leave
    // curr_table at 3.
    KIV_ASSERT(stats->curr_table <= stats->sd.notabs);
    for (uint16_t t = 0; t < stats->sd.notabs; ++t) {
        const TABSTATS &ts = stats->ts_data[t];
        KIV_ASSERT(memchr(ts.st.tabname, 0, sizeof ts.st.tabname) != nullptr);
        KIV_ASSERT(ts.st.nocols == 0 || ts.cs_data != nullptr);
        KIV_ASSERT(ts.curr_col <= ts.st.nocols);
        for (uint16_t c = 0; c < ts.st.nocols; ++c) {
            const COLSTATS &cs = ts.cs_data[c];
            KIV_ASSERT(memchr(cs.sc.colname, 0, sizeof cs.sc.colname) != nullptr);
            KIV_ASSERT(cs.sc.nodistinct <= cs.maxdistinct);
            KIV_ASSERT(cs.curr_val <= cs.maxdistinct);
            KIV_ASSERT(cs.maxdistinct == 0 ||
                       (cs.histoval != nullptr && cs.histo_eq_tot != nullptr && cs.histo_ne_tot != nullptr));
            // Tests the values in use, not the room, so empty arrays on such a column pass.
            KIV_ASSERT(cs.sc.nodistinct == 0 || statsTypeHasHistogram(cs.sc.kiv_type));
        }
    }
}
