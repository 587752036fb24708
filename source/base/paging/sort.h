/*
 * sort.h - B_SORTCB, the paged record sort behind GROUP BY and ORDER BY.
 *
 * The sort takes fixed-size records one by one, orders them on several key
 * fields and hands them back in order. Records gather in memory until a run
 * is full (as much memory as cachesize pages of records and cachesize pages
 * of record numbers would take); a full run is sorted and written to the
 * sort's temporary files (prefix "kivsort"), and the runs are merged as they
 * are read back, in passes when there are more runs than their buffers can
 * share. A sort whose records fit in one run writes no file. So a sort can
 * hold far more records than it keeps in memory. The sort is not stable:
 * records with equal keys come back in no particular order.
 *
 * Calling order: b_sortOpen, b_sortStart, b_sortStore..., b_sortComplete,
 * b_sortRead..., and b_sortStart again for another sort on the same object,
 * then b_sortClose. Not synchronised. Usable from C.
 */
#ifndef KIV_BASE_SORT_H
#define KIV_BASE_SORT_H

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "base/paging/page_cache.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef enum SORT_STATE_E { SORT_COMPLETED = 0, SORT_STARTED = 1, SORT_ERROR = 2 } SORT_STATE;

/* A record number. */
typedef uint64_t SORT_INDEX;

/* Field types, each with its comparison in sortTypeTable (SORT_TYPE_WCHAR
 * has none, so fields of that type are refused). Fixed-width types take
 * their bytes as the machine stores them; SORT_TYPE_BCD fields hold a
 * KIV_BCD_T. */
typedef enum SORTCOL_TYPE_E {
    SORT_TYPE_NOVAL = 0,
    SORT_TYPE_INT8 = 2,
    SORT_TYPE_BCD = 5,
    SORT_TYPE_ROWID = 7,
    SORT_TYPE_CHAR = 8,
    SORT_TYPE_UUID = 9,
    SORT_TYPE_INT16 = 258,
    SORT_TYPE_DATE = 260,
    SORT_TYPE_WCHAR = 264,
    SORT_TYPE_INT32 = 514,
    SORT_TYPE_FLOAT = 515,
    SORT_TYPE_TIME = 516,
    SORT_TYPE_INT64 = 770,
    SORT_TYPE_DOUBLE = 771,
    SORT_TYPE_TIMESTAMP = 772,
    SORT_TYPE_TIMETZ = 1028,
    SORT_TYPE_TIMESTAMPTZ = 1284,
    SORT_TYPE_UINT8 = 32770,
    SORT_TYPE_UINT16 = 33026,
    SORT_TYPE_UINT32 = 33282,
    SORT_TYPE_UINT64 = 33538,
    SORT_TYPE_BYTES = 65535
} SORTCOL_TYPE;

/* A caller's comparison of two key fields, given with their lengths. */
typedef KIV_COMPARE (*CMPFUNCTION)(const void *a, uint32_t lena, const void *b, uint32_t lenb);
/* A caller's comparison with a context. A field that has a context carries
 * its GCMPFUNCTION in pCmpFcn, cast to CMPFUNCTION; the sort casts it back. */
typedef KIV_COMPARE (*GCMPFUNCTION)(const void *a, const void *b, void *ctxt);
/* A text comparison of at most length bytes. */
typedef KIV_COMPARE (*STRCMPFUNCTION)(const char *a, const char *b, uint32_t length);

/* One field of the record, as the caller describes it. */
typedef struct SORTDESCR_S {
    CMPFUNCTION pCmpFcn; /* optional; a GCMPFUNCTION when ctxt is set */
    void *ctxt;          /* optional */
    uint32_t keyno;      /* 1 for the first key, 2 for the second...; 0: only carried */
    uint32_t len;
    uint32_t offset; /* within the record */
    char desc;       /* non-zero: this key sorts descending */
    SORTCOL_TYPE type;
} SORTDESCR;

/* One key, by key number. */
typedef struct SORT_KEY_DESCR_S {
    CMPFUNCTION pCmpFcn;
    GCMPFUNCTION pGCmpFcn;
    void *ctxt;
    uint32_t len;
    uint32_t offset;
    KIV_BOOL_T desc;
    uint32_t index; /* the type's row in sortTypeTable */
} SORT_KEY_DESCR;

/* An option of the sort. A list ends with an entry whose attrName is NULL;
 * that entry's puFileNo is the counter used in temporary file names (NULL:
 * a counter of the calling thread). The name "char compare" sets the
 * comparison of SORT_TYPE_CHAR keys; any other name sets the wide-text
 * comparison pWStrncmp, which is kept but applies to no key: wide-text
 * fields are refused, and SORT_TYPE_INT8 keys (beside the text row in the
 * table) always compare as numbers. */
typedef struct B_SORTATTR_S {
    const char *attrName;
    STRCMPFUNCTION attrValue;
    uint32_t *puFileNo;
} B_SORTATTR;

typedef struct SORT_TYPE_DESCR_S {
    SORTCOL_TYPE type;
    KIV_COMPARE (*cmpFcn)(const void *a, const void *b, uint32_t length);
} SORT_TYPE_DESCR;

#define SORT_TYPE_ROWS 21
/* The comparison of each field type, 21 rows. */
extern const SORT_TYPE_DESCR sortTypeTable[SORT_TYPE_ROWS];

/* A page geometry of the sort: the record pages, whose size is the unit of
 * the merge buffers and of the temporary files, and the index pages, whose
 * count with the record pages' sets the memory of a run. The sort keeps no
 * page cache of its own; cache stays null. */
typedef struct CACHE_INFO_S {
    BCACHE cache;
    uint32_t perPage; /* entries per page */
    uint32_t size;    /* bytes per entry */
} CACHE_INFO;

/* The head of a page of the geometry above; the entries follow from byte 8,
 * entry n in page n / perPage at byte 8 + (n % perPage) * size. The runs in
 * the temporary files are records packed without heads. */
typedef struct SORT_PAGE_S {
    KIV_BOOL_T modified; /* differs from the file */
    uint32_t filler;
} SORT_PAGE;

/* A temporary file of the sort: runs of records, written one after another. */
typedef struct SORT_TEMP_FILE_S {
    PSP_FH fh; /* opened when the first run is written */
    char *name;
    uint32_t len;         /* page size in bytes */
    BCACHE_ID maxid;      /* pages of len bytes the runs written reach */
    PSP_MEMTAG tag;       /* the sort's tag */
    SORT_PAGE *freePages; /* unused */
    KIV_BOOL_T discard;   /* unused */
} SORT_TEMP_FILE;

typedef struct SORT_LIST_S {
    SORT_INDEX lo;
    SORT_INDEX hi;
} SORT_LIST;

typedef struct SORTCB_S {
    SORT_STATE state;
    uint16_t numkeyfields;
    SORT_INDEX nextSlot;   /* records stored */
    SORT_INDEX nextToRead; /* records read back */
    uint32_t recSize;
    SORT_KEY_DESCR *keyinfo; /* numkeyfields entries, by key number */
    CACHE_INFO icache;       /* index page geometry */
    CACHE_INFO rcache;       /* record page geometry */
    PSP_MEMTAG tag;
    KIV_BOOL_T tag_created;
    SORT_TEMP_FILE recFile;
    SORT_TEMP_FILE indFile;
    STRCMPFUNCTION pStrncmp;
    STRCMPFUNCTION pWStrncmp;
    SORT_LIST *list; /* runs in the temporary file: records [lo, hi) */
    uint32_t list_len;
    uint32_t list_next;
    uint32_t cacheSize;       /* pages per cache, as given to b_sortOpen */
    struct SORT_RUNS_S *runs; /* the records in memory and the merge of runs */
} SORTCB;

typedef SORTCB SORT;
typedef SORTCB *B_SORTCB;
typedef const SORTCB *B_SORTCB_C;

/* attributes and out are required (eINVNULLARG). cachesize is the number of
 * pages each of the two caches keeps. A null tag: the sort makes its own
 * and frees it at close. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_sortOpen(const B_SORTATTR *attributes, uint32_t cachesize, PSP_MEMTAG tag,
                                                B_SORTCB *out);
/* Describes the record and its keys; drops the records of an earlier sort.
 * eINVFCNSEQ while a sort is started; eINVFCNARG (and SORT_ERROR) for
 * fields that do not describe a record. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_sortStart(B_SORTCB sort, uint32_t count, const SORTDESCR *fields);
/* Copies recSize bytes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_sortStore(const void *record, B_SORTCB sort);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_sortComplete(B_SORTCB sort);
/* Copies up to count records of recSize bytes into buffer, in order; the
 * number copied goes to *nread when given. sNODATA when none was copied. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_sortRead(uint32_t count, void *buffer, uint32_t *nread, B_SORTCB sort);
/* Frees everything and removes the temporary files. Null is ignored. */
KIV_EXPORT void b_sortClose(B_SORTCB sort);

KIV_EXTERN_C_END

#endif /* KIV_BASE_SORT_H */
