// stats_run.cpp - UPDATE STATS: samples the rows of every user table of an
// open database into a fresh statistics model, makes it the entry's, and
// stores it as the "sysstats" document of the database.
//
// The calling handle read-locks every user table for the whole run and
// waits for its locks without a time-out (its "timeout" option is set to
// -1 and given back at the end, whatever the outcome). A database opened
// shared is sampled by worker threads, each on a core handle of its own,
// which take tables from a queue largest first; otherwise the calling
// handle samples the tables one after the other.
//
// Bounds the sampling walk keeps: the walk over row ids 1, 1 + s, 1 + 2s,
// ... (then 2, 2 + s, ...) ends once every id up to the last row's has
// been visited, so a table whose ids have gaps cannot keep it going; the
// estimate for a value outside a full histogram takes the smallest counts
// of at most as many entries as the histogram holds; a column whose sample
// held only NULLs gets finite estimates (0), so that the document stays
// valid JSON.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "base/threads/message_queue.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdate.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/psp_strutil.h"
#include "psp/psp_sysinfo.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"
#include "sql/values/value_ops.h"

namespace {

// Entries whose equal counts make the estimate for a value outside a full
// histogram.
constexpr uint16_t kSmallestEntries = 5;
// Room for a handle's "timeout" text.
constexpr size_t kTimeoutText = 32;

std::atomic<uint32_t> workerOpenFaults{0};

// One table of a threaded run, handed to the workers through the queue.
struct WorkItem {
    B_QUEMSG link; // first: the queue links items through it
    TABSTATS *ts;
    uint64_t rows;
    KIV_RETCODE rc;
    bool sampled;
};
static_assert(offsetof(WorkItem, link) == 0, "the queue's link opens the item");

// One worker thread and what it needs; the record outlives the thread.
struct Worker {
    PSP_THREAD_LAUNCH launch;
    uint16_t threadNo;
    KIV_SQL hdbc; // read only: the file server, settings and encryption objects
    OPEN_DB *odp;
    const ZSQL_SAMPLING *sampling;
    uint16_t histosize;
    KIV_BCD_ROUNDING_MODE mode;
    B_QUEUE *queue;
    PSP_MEMTAG tag;
    KIV_RETCODE rc;
    std::atomic<bool> done;
};

// The read transaction that locks the tables of one sampling: retried
// while the locks are not to be had (a writer queued ahead of the run's
// own read locks gives up in its own time-out).
// Inside the run's own read transaction (a run without workers) it is a
// nested mark, which *t ends alone.
KIV_RETCODE startSamplingRead(KIV_DB db, const KIV_TABLE_ID *ids, uint32_t count, KIV_TRANS *t) {
    for (;;) {
        const KIV_RETCODE rc = kiv_dbStartRead(db, ids, count, t);
        if (rc == sSCHEMACHANGE) return sOKAY;
        if (rc != eUNAVAIL) return rc;
        psp_sleep(1);
    }
}

// v placed into the column's histogram (rules in the opening comment of
// collectTableStats).
KIV_RETCODE placeValue(COLSTATS *col, uint16_t histosize, const KIV_VALUE *v, KIV_BCD_ROUNDING_MODE mode,
                       PSP_MEMTAG tag, EEE_DATA *eee) {
    const uint16_t k = col->sc.nodistinct;
    KIV_ASSERT(k <= histosize && histosize <= col->maxdistinct);
    uint16_t pos = k;
    for (uint16_t i = 0; i < k; ++i) {
        const int16_t c = eeeCompare(v, &col->histoval[i], mode, eee);
        if (eee->stat < 0) return eee->stat;
        if (c == 0) {
            ++col->histo_eq_tot[i];
            return sOKAY;
        }
        if (c < 0) {
            pos = i;
            break;
        }
    }
    if (k < histosize) {
        KIV_VALUE copy{};
        KIV_TRY(valCopy(&copy, v, tag));
        if (pos < k) {
            memmove(&col->histoval[pos + 1], &col->histoval[pos], (k - pos) * sizeof(KIV_VALUE));
            memmove(&col->histo_eq_tot[pos + 1], &col->histo_eq_tot[pos], (k - pos) * sizeof(uint32_t));
            memmove(&col->histo_ne_tot[pos + 1], &col->histo_ne_tot[pos], (k - pos) * sizeof(uint32_t));
        }
        col->histoval[pos] = copy;
        col->histo_eq_tot[pos] = 1;
        col->histo_ne_tot[pos] = 0;
        col->sc.nodistinct = static_cast<uint16_t>(k + 1);
        return sOKAY;
    }
    if (pos > 0) {
        ++col->histo_ne_tot[pos - 1];
        return sOKAY;
    }
    // Below the smallest entry of a full histogram: v takes its place and
    // the rows equal to the old entry now lie between v and entry 1.
    KIV_VALUE copy{};
    KIV_TRY(valCopy(&copy, v, tag));
    col->histoval[0] = copy;
    col->histo_ne_tot[0] += col->histo_eq_tot[0];
    col->histo_eq_tot[0] = 1;
    return sOKAY;
}

// The estimates of each column once the sample is read (n rows counted).
void finishColumns(TABSTATS *ts, uint16_t histosize) {
    const uint64_t n = ts->st.norows;
    KIV_ASSERT(n > 0);
    for (uint16_t c = 0; c < ts->st.nocols; ++c) {
        COLSTATS *col = &ts->cs_data[c];
        if (col->histoval == nullptr) {
            col->sc.emultAvg = col->sc.emultNv = 1.0 / static_cast<double>(n);
            continue;
        }
        const uint16_t k = col->sc.nodistinct;
        if (k == 0 || ts->st.nosampled == 0) {
            // No non-NULL value in the sample: no value is expected to match.
            col->sc.emultAvg = 0;
            col->sc.emultNv = 0;
            continue;
        }
        uint64_t eqSum = 0;
        for (uint16_t i = 0; i < k; ++i) eqSum += col->histo_eq_tot[i];
        col->sc.emultAvg = static_cast<double>(eqSum) / k / ts->st.nosampled;
        if (k < histosize) {
            col->sc.emultNv = col->sc.emultAvg;
            continue;
        }
        // The smallest equal counts of at most five entries: a histogram
        // may hold fewer than five.
        uint32_t smallest[kSmallestEntries];
        const uint16_t take = std::min<uint16_t>(kSmallestEntries, k);
        std::partial_sort_copy(col->histo_eq_tot, col->histo_eq_tot + k, smallest, smallest + take);
        uint64_t small = 0;
        for (uint16_t i = 0; i < take; ++i) small += smallest[i];
        col->sc.emultNv = static_cast<double>(small) / (static_cast<double>(take) * static_cast<double>(n));
    }
}

// The sampling walk over the open cursor c of n rows whose last row id is
// last: reads rows until m are sampled or every id has been visited.
KIV_RETCODE walkSample(KIV_CURSOR c, TABSTATS *ts, uint64_t m, uint64_t step, KIV_ROWID_T last,
                       KIV_COLUMN_VALUE_EX *vals, const uint16_t *colOf, uint32_t nvals, uint16_t histosize,
                       KIV_BCD_ROUNDING_MODE mode, PSP_MEMTAG tag, PSP_MEMTAG scratch) {
    EEE_DATA eee{sOKAY, nullptr, scratch};
    KIV_ROWID_T base = 1;
    KIV_ROWID_T r = 1;
    while (ts->st.nosampled < m) {
        if (r > last) {
            // Every id r with (r - 1) % step == base - 1 has been visited;
            // past the last base every id up to the last row's has been.
            ++base;
            if (base > step || base > last) break;
            r = base;
        }
        const KIV_RETCODE at = kiv_cursorMoveToRowId(c, r);
        if (at == sOKAY) {
            if (nvals > 0) KIV_TRY(kiv_cursorReadColumnsIntoValues(c, vals, nvals));
            ++ts->st.nosampled;
            for (uint32_t i = 0; i < nvals; ++i) {
                COLSTATS *col = &ts->cs_data[colOf[i]];
                if (vals[i].value.status == vsNULL) {
                    ++col->sc.nonulls;
                    continue;
                }
                // The read gives every column of a row whole.
                if (vals[i].value.status != vsOKAY) return eDBCORRUPTED;
                KIV_TRY(placeValue(col, histosize, &vals[i].value, mode, tag, &eee));
            }
        } else if (at != sNOTFOUND && at != sENDOFCURSOR && at != eNOTINCURSOR) {
            return at;
        }
        r = last - r < step ? last + 1 : r + step;
    }
    return sOKAY;
}

} // namespace

void statsSetWorkerOpenFaults(uint32_t mask) { workerOpenFaults.store(mask); }

KIV_RETCODE createTableIdListToLock(SCH_TBL_INFO_C tbl, KIV_TABLE_ID **ids, uint32_t *count, uint32_t *room,
                                    PSP_MEMTAG tag) {
    KIV_ASSERT(tbl != nullptr && ids != nullptr && count != nullptr && room != nullptr && tag != nullptr);
    const KIV_TABLE_ID id = sch_tbl_constant(tbl);
    for (uint32_t i = 0; i < *count; ++i)
        if ((*ids)[i] == id) return sOKAY;
    if (*count == *room) {
        const uint32_t more = *room == 0 ? 8 : *room * 2;
        void *grown = nullptr;
        KIV_TRY(psp_extendMem_rc(*ids, more * sizeof(KIV_TABLE_ID), tag, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__,
                                 __LINE__));
        *ids = static_cast<KIV_TABLE_ID *>(grown);
        *room = more;
    }
    (*ids)[(*count)++] = id;
    for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_refs(tbl, r, KIV_FORWARD))
        KIV_TRY(createTableIdListToLock(sch_ref_owner(r), ids, count, room, tag));
    return sOKAY;
}

KIV_RETCODE collectTableStats(KIV_DB db, TABSTATS *ts, uint16_t histosize, const ZSQL_SAMPLING *sampling,
                              KIV_BCD_ROUNDING_MODE mode, PSP_MEMTAG tag) {
    KIV_ASSERT(db != nullptr && ts != nullptr && sampling != nullptr && tag != nullptr);
    SCH_TBL_INFO_C ti = sch_table(db->sch, static_cast<KIV_TBL_INDEX>(ts->st.tabnum));
    if (ti == nullptr) return eINVTABID;
    PSP_MEMTAG scratch = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &scratch, __FILE__, __LINE__));
    struct TagFree {
        PSP_MEMTAG t;
        ~TagFree() { PSP_FREE_TAG(t); }
    } freeScratch{scratch};

    // The columns with a histogram, read together at each sampled row.
    auto *vals = kiv::tagNewArray<KIV_COLUMN_VALUE_EX>(scratch, ts->st.nocols + 1u);
    auto *colOf = kiv::tagNewArray<uint16_t>(scratch, ts->st.nocols + 1u);
    if (vals == nullptr || colOf == nullptr) return eNOMEMORY;
    uint32_t nvals = 0;
    for (uint16_t c = 0; c < ts->st.nocols; ++c) {
        if (ts->cs_data[c].histoval == nullptr) continue;
        SCH_COL_INFO_C ci = sch_get_col_by_index(ti, static_cast<KIV_COL_INDEX>(ts->cs_data[c].sc.colnum));
        if (ci == nullptr) return eINVCOLID;
        kiv_valueInit(&vals[nvals].value);
        vals[nvals].value.tag = scratch;
        vals[nvals].columnId = sch_col_constant(ci);
        // Text of any length (the limit also bounds the copy of a
        // character column's value, not only of large objects).
        vals[nvals].maxExtrabytes = SIZE_MAX;
        colOf[nvals++] = c;
    }

    KIV_TABLE_ID *ids = nullptr;
    uint32_t nids = 0;
    uint32_t room = 0;
    KIV_TRY(createTableIdListToLock(ti, &ids, &nids, &room, scratch));
    KIV_TRANS trans = nullptr;
    KIV_TRY(startSamplingRead(db, ids, nids, &trans));

    KIV_CURSOR c = nullptr;
    uint64_t n = 0;
    KIV_RETCODE rc = kiv_dbGetRows(db, sch_tbl_constant(ti), &c);
    if (rc == sOKAY) rc = kiv_cursorGetCount(c, &n);
    // An empty table is done: its statistics stay zero.
    if (rc == sOKAY && n > 0) {
        ts->st.norows = n;
        KIV_ROWID_T last = 0;
        rc = kiv_cursorMoveToLast(c);
        if (rc == sOKAY) rc = kiv_cursorGetRowId(c, &last);
        if (rc == sOKAY) {
            const double t = static_cast<double>(n) * sampling->pctrows / 100.0;
            uint64_t m = t > sampling->maxrows   ? sampling->maxrows
                         : sampling->minrows > t ? sampling->minrows
                                                 : static_cast<uint64_t>(t);
            m = std::min<uint64_t>(m, n);
            const uint64_t step = n > histosize && histosize > 0 ? n / histosize : 1;
            rc = walkSample(c, ts, m, step, last, vals, colOf, nvals, histosize, mode, tag, scratch);
        }
    }
    if (c != nullptr) (void)kiv_cursorFree(c); // the sampling's own code is the answer
    const KIV_RETCODE ended = kiv_transEnd(trans);
    if (rc < 0) return rc;
    KIV_TRY(ended);
    if (ts->st.norows > 0) finishColumns(ts, histosize);
    return sOKAY;
}

KIV_RETCODE tabStatsThread(void *arg) {
    auto *w = static_cast<Worker *>(arg);
    KIV_DB db = nullptr;
    KIV_RETCODE rc = (workerOpenFaults.load() & (1u << (w->threadNo - 1u))) != 0 ? eDBNOTOPEN : sOKAY;
    if (rc == sOKAY) rc = allocDatabaseEx(w->hdbc, false, &db);
    if (rc == sOKAY) rc = kiv_dbOpen(db, w->odp->dbnSpec, KIV_OPEN_SHARED);
    if (rc < 0) {
        psp_log("startup failure in tabStatsThread # %hu for db %s\n", w->threadNo, w->odp->name);
        if (db != nullptr) (void)kiv_dbFree(db); // the open's failure is the answer
        w->rc = rc;
        w->done.store(true);
        return rc;
    }
    for (;;) {
        B_QUEMSG *m = nullptr;
        if (b_queueRead(w->queue, &m, PSP_WAIT_FOREVER) != sOKAY) break; // closed and empty
        auto *item = reinterpret_cast<WorkItem *>(m);
        item->ts->threadNo = w->threadNo;
        item->rc = collectTableStats(db, item->ts, w->histosize, w->sampling, w->mode, w->tag);
        item->sampled = true;
    }
    (void)kiv_dbClose(db); // read-only use: nothing to lose
    (void)kiv_dbFree(db);
    w->rc = sOKAY;
    w->done.store(true);
    return sOKAY;
}

namespace {

// The statistics model of the entry's tables, unsampled.
KIV_RETCODE buildModel(KIV_SQL hdbc, OPEN_DB *odp, bool shared, DBSTATS **out) {
    DBSTATS *stats = nullptr;
    KIV_TRY(statsCreateEx(&stats, shared));
    SCH_INFO_C sch = odp->hDb->sch;
    SYSDBSTATS &sd = stats->sd;
    sd.version = ++odp->statsver;
    KIV_PACKED_DATE_T today = 0;
    if (kiv_dateToday(hdbc->time_zone, &today) == sOKAY) sd.lastrun = today;
    sd.autopct = hdbc->autorun.pctrows;
    sd.automin = hdbc->autorun.minrows;
    sd.histosize = hdbc->histosize;
    sd.samplepct = hdbc->sampling.pctrows;
    sd.samplemin = hdbc->sampling.minrows;
    sd.samplemax = hdbc->sampling.maxrows;
    const KIV_TBL_INDEX ntabs = sch_num_user_tables(sch);
    KIV_RETCODE rc = sOKAY;
    if (ntabs > 0) {
        stats->ts_data = kiv::tagNewArray<TABSTATS>(stats->mtag, ntabs);
        if (stats->ts_data == nullptr) rc = eNOMEMORY;
    }
    uint16_t t = 0;
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(sch, nullptr, KIV_FORWARD); rc == sOKAY && ti != nullptr;
         ti = sch_iterate_tables(sch, ti, KIV_FORWARD), ++t) {
        KIV_ASSERT(t < ntabs);
        TABSTATS *ts = &stats->ts_data[t];
        psp_strncpyZ(ts->st.tabname, sch_tbl_name(ti), sizeof ts->st.tabname);
        ts->st.tabnum = sch_tbl_index(ti);
        uint16_t ncols = 0;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD))
            ++ncols;
        ts->st.nocols = ncols;
        if (ncols == 0) continue;
        ts->cs_data = kiv::tagNewArray<COLSTATS>(stats->mtag, ncols);
        if (ts->cs_data == nullptr) {
            rc = eNOMEMORY;
            break;
        }
        uint16_t c = 0;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); rc == sOKAY && ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD), ++c) {
            COLSTATS *col = &ts->cs_data[c];
            psp_strncpyZ(col->sc.colname, sch_col_name(ci), sizeof col->sc.colname);
            col->sc.colnum = sch_col_ndx(ci);
            col->sc.kiv_type = sch_col_data_type(ci);
            if (!statsTypeHasHistogram(col->sc.kiv_type)) continue;
            col->sc.prec = sch_col_length(ci);
            rc = statsAllocDistincts(col, sd.histosize, stats->mtag);
        }
    }
    sd.notabs = t;
    if (rc != sOKAY) {
        statsFree(stats);
        return rc;
    }
    *out = stats;
    return sOKAY;
}

// The tables sampled by workers, largest first; the first failure of a
// table, or of the workers when a table was left unsampled.
KIV_RETCODE runWorkers(KIV_SQL hdbc, OPEN_DB *odp, DBSTATS *stats, uint32_t nthreads) {
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    struct TagFree {
        PSP_MEMTAG t;
        ~TagFree() { PSP_FREE_TAG(t); }
    } freeTag{tag};
    const uint16_t ntabs = stats->sd.notabs;
    auto *items = kiv::tagNewArray<WorkItem>(tag, ntabs);
    auto *order = kiv::tagNewArray<WorkItem *>(tag, ntabs);
    auto *workers = kiv::tagNewArray<Worker>(tag, nthreads);
    auto *queue = kiv::tagNew<B_QUEUE>(tag);
    if (items == nullptr || order == nullptr || workers == nullptr || queue == nullptr) return eNOMEMORY;

    // Row counts, and the items in descending order of them; a table goes
    // before the earlier tables of the same count.
    uint16_t placed = 0;
    for (uint16_t t = 0; t < ntabs; ++t) {
        WorkItem *it = &items[t];
        it->ts = &stats->ts_data[t];
        KIV_CURSOR c = nullptr;
        KIV_RETCODE rc = kiv_dbGetRows(odp->hDb, 0x10000u | it->ts->st.tabnum, &c);
        if (rc == sOKAY) rc = kiv_cursorGetCount(c, &it->rows);
        if (c != nullptr) (void)kiv_cursorFree(c); // the count's code is the answer
        KIV_TRY(rc);
        uint16_t at = placed;
        while (at > 0 && order[at - 1]->rows <= it->rows) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = it;
        ++placed;
    }

    new (queue) B_QUEUE{};
    KIV_TRY(b_queueInit(queue));
    for (uint16_t i = 0; i < ntabs; ++i) {
        const KIV_RETCODE rc = b_queueWrite(queue, &order[i]->link);
        KIV_ASSERT(rc == sOKAY); // an initialised queue takes every message
        (void)rc;
    }
    b_queueClose(queue);

    uint32_t started = 0;
    KIV_RETCODE startRc = sOKAY;
    for (uint32_t i = 0; i < nthreads; ++i) {
        Worker *w = new (&workers[i]) Worker{};
        w->threadNo = static_cast<uint16_t>(i + 1);
        w->hdbc = hdbc;
        w->odp = odp;
        w->sampling = &hdbc->sampling;
        w->histosize = stats->sd.histosize;
        w->mode = hdbc->opts.roundingMode;
        w->queue = queue;
        w->tag = stats->mtag;
        w->launch.fcn = tabStatsThread;
        w->launch.arg = w;
        startRc = psp_threadLaunch(&w->launch, 0, "kivstats");
        if (startRc != sOKAY) {
            psp_log("unable to start table stats thread # %d\n", static_cast<int>(i + 1));
            break;
        }
        ++started;
    }
    KIV_RETCODE workersRc = sOKAY;
    for (uint32_t i = 0; i < started; ++i) {
        (void)psp_threadJoin(&workers[i].launch.thread); // the worker's record tells its outcome
        KIV_ASSERT(workers[i].done.load());
        if (workersRc == sOKAY && workers[i].rc < 0) workersRc = workers[i].rc;
    }
    b_queueTerm(queue);
    if (startRc != sOKAY) return startRc;
    for (uint16_t i = 0; i < ntabs; ++i) {
        if (order[i]->rc < 0) return order[i]->rc;
        // Every worker failed to open the database: nobody sampled it.
        if (!order[i]->sampled) return workersRc < 0 ? workersRc : eSQL_SYSTEM;
    }
    return sOKAY;
}

// The user tables' ids, for the run's read lock.
KIV_RETCODE userTableIds(SCH_INFO_C sch, KIV_TABLE_ID **ids, uint32_t *count, PSP_MEMTAG tag) {
    const KIV_TBL_INDEX n = sch_num_user_tables(sch);
    *count = 0;
    *ids = kiv::tagNewArray<KIV_TABLE_ID>(tag, n + 1u);
    if (*ids == nullptr) return eNOMEMORY;
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_tables(sch, ti, KIV_FORWARD))
        (*ids)[(*count)++] = sch_tbl_constant(ti);
    return sOKAY;
}

} // namespace

KIV_RETCODE catUpdateStats(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && odp->hDb != nullptr);
    // Core failures on the entry's handle come back here as codes: the
    // run must end its transaction and give the time-out back.
    kiv::CatchSuspended aside(hdbc->hErr);
    KIV_DB db = odp->hDb;
    const KIV_TBL_INDEX ntabs = sch_num_user_tables(db->sch);
    uint32_t nthreads = (odp->kivOpenMode & 3) == 0 ? hdbc->nothreads : 1u;
    if (nthreads == 0) nthreads = static_cast<uint32_t>(std::max(1, psp_getcpucount()));
    nthreads = std::min<uint32_t>(nthreads, std::max<uint32_t>(ntabs, 1u));

    const uint64_t startNs = psp_timeNanoSecs();
    statsFree(odp->pStats);
    odp->pStats = nullptr;
    DBSTATS *stats = nullptr;
    KIV_RETCODE rc = buildModel(hdbc, odp, nthreads > 1, &stats);
    if (rc != sOKAY) {
        if (rc == eNOMEMORY) psp_log("insufficent memory for sql stats for db %s\n", odp->name);
        return rc;
    }

    // Step aside from the time-out: the run waits for its locks.
    char timeout[kTimeoutText] = {};
    const bool hadTimeout = kiv_dbGetOption(db, "timeout", timeout, sizeof timeout, nullptr) == sOKAY;
    rc = kiv_dbSetOptions(db, "timeout=-1");
    KIV_TABLE_ID *ids = nullptr;
    uint32_t nids = 0;
    if (rc == sOKAY) rc = userTableIds(db->sch, &ids, &nids, stats->mtag);
    if (rc == sOKAY) {
        rc = kiv_dbStartRead(db, ids, nids, nullptr);
        if (rc == sSCHEMACHANGE) rc = sOKAY;
    }
    if (rc == sOKAY) {
        if (nthreads <= 1) {
            for (uint16_t t = 0; rc == sOKAY && t < stats->sd.notabs; ++t)
                rc = collectTableStats(db, &stats->ts_data[t], stats->sd.histosize, &hdbc->sampling,
                                       hdbc->opts.roundingMode, stats->mtag);
        } else {
            rc = runWorkers(hdbc, odp, stats, nthreads);
        }
    }
    if (rc == sOKAY) {
        stats->sd.exectime = static_cast<double>(psp_timeNanoSecs() - startNs) / 1e9;
        uint64_t total = 0;
        for (uint16_t t = 0; t < stats->sd.notabs; ++t) total += stats->ts_data[t].st.norows;
        stats->sd.rowtot = total;
        KIV_CHECK(statsCheck(stats));
        odp->pStats = stats;
        rc = catStoreStats(odp, stats); // a failed store keeps the statistics in memory
    } else {
        statsFree(stats);
    }

    // Always: the run's read transaction ends and the time-out comes back.
    const KIV_RETCODE ended = kiv_dbEnd(db);
    KIV_RETCODE restored = sOKAY;
    if (!hadTimeout || strcmp(timeout, "-1") != 0) {
        char option[kTimeoutText + 16];
        psp_snprintf(option, sizeof option, "timeout=%s", hadTimeout ? timeout : "");
        restored = kiv_dbSetOptions(db, option);
    }
    if (rc == eNOMEMORY) psp_log("insufficent memory for sql stats for db %s\n", odp->name);
    if (rc < 0) return rc;
    KIV_TRY(ended);
    return restored < 0 ? restored : sOKAY;
}
