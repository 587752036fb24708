/*
 * zsql_stats.h - the optimizer statistics of an open database: per table
 * the rows counted and sampled, per column a short ascending histogram of
 * sampled values with the number of sampled rows equal to each value and
 * strictly between it and the next.
 *
 * UPDATE STATS fills them and writes them as the JSON text of the
 * database's system-files row "sysstats"; every connection reads that text
 * back when it opens the database (OPEN_DB_S::pStats). The stored part of
 * each record (SYS*STATS_S) comes first and is what the document holds;
 * the rest is the reader's position and the arrays.
 *
 * Ownership: every block (the records, the arrays, the histogram values)
 * lives in the statistics' own tag mtag; freeing the tag frees them all.
 *
 * Invariants: notabs records in ts_data; nocols records in each cs_data;
 * nodistinct entries used in the three histogram arrays, which have room
 * for at least that many; histoval ascending. Columns of a LOB type or of
 * KIV_ROWID have no histogram (nodistinct 0).
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_ZSQL_STATS_H
#define KIV_ZSQL_ZSQL_STATS_H

#include <cstdint>

#include "kivvaluetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Longest table or column name a record holds, without the terminator. */
#define ZSQL_STATS_NAME_MAX 128

/* Longest text of a histogram value in the document. */
#define ZSQL_STATS_VALUE_TEXT_MAX 128

typedef struct SYSCOLSTATS_S {
    char colname[ZSQL_STATS_NAME_MAX + 1];
    uint32_t colnum; /* column index */
    KIV_TYPE kiv_type;
    uint16_t prec;       /* the column's byte length */
    double emultAvg;     /* average fraction of the sample one histogram value covers */
    double emultNv;      /* fraction assumed for a value outside the histogram */
    uint16_t nodistinct; /* histogram entries in use */
    uint32_t nonulls;    /* NULLs met in the sample */
} SYSCOLSTATS;

typedef struct COLSTATS_S {
    SYSCOLSTATS sc;
    KIV_VALUE *histoval;    /* ascending */
    uint32_t *histo_eq_tot; /* sampled rows equal to entry i */
    uint32_t *histo_ne_tot; /* sampled rows between entry i and i + 1 (above the last for the last) */
    uint16_t maxdistinct;   /* room in the three arrays */
    uint16_t curr_val;      /* reader position */
} COLSTATS;

typedef struct SYSTABSTATS_S {
    char tabname[ZSQL_STATS_NAME_MAX + 1];
    uint32_t tabnum;    /* table index */
    uint64_t norows;    /* rows counted */
    uint32_t nosampled; /* rows read in the sample */
    uint16_t nocols;
} SYSTABSTATS;

typedef struct TABSTATS_S {
    SYSTABSTATS st;
    COLSTATS *cs_data; /* nocols records */
    uint16_t curr_col; /* reader position */
    uint16_t threadNo;
} TABSTATS;

typedef struct SYSDBSTATS_S {
    int64_t version;  /* number of the statistics run */
    uint32_t lastrun; /* day number of the run's date */
    double exectime;  /* seconds the run took */
    uint64_t rowtot;  /* sum of norows of all tables */
    uint16_t autopct; /* automatic refresh settings at the run */
    uint32_t automin;
    uint16_t histosize; /* histogram entries per column at most */
    uint16_t samplepct; /* sampling settings of the run */
    uint32_t samplemin;
    uint32_t samplemax;
    uint16_t notabs;
} SYSDBSTATS;

typedef struct DBSTATS_S {
    SYSDBSTATS sd;
    TABSTATS *ts_data;   /* notabs records, schema order */
    uint32_t curr_table; /* reader position */
    PSP_MEMTAG mtag;     /* owns every block of these statistics */
} DBSTATS;

KIV_EXTERN_C_END

#endif
