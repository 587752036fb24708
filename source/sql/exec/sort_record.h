/*
 * sort_record.h - the record a result row becomes in the ORDER BY and
 * DISTINCT sort, and the state of a query's sort (exec-internal).
 *
 * A record has two regions. The key region holds the sort keys in key
 * order, each as a flag byte (0 NULL, 1 a value) followed by the value in a
 * form whose unsigned byte order is the value order: integers big-endian
 * with the sign bit flipped, floating values with their bits arranged so
 * (-0.0 written as 0.0, every NaN as one NaN after +infinity), texts at the
 * column's full width with zeros after the terminator, byte strings padded
 * with zeros and followed by their length, decimals by sign, exponent and
 * significant digits. A descending key has all its bytes inverted. So one
 * memcmp over the key region orders two rows, NULLs first for every type,
 * and two rows are one DISTINCT value exactly when their key regions are
 * equal byte for byte. The payload region carries each column's value
 * status (an overflowed number keeps its data-loss status through the
 * sort), then the columns that are not keys and the keys whose key form
 * does not give the value back (a decimal's digits as written, the zone of
 * a time), as a flag byte and the value's own bytes.
 *
 * Encoding refuses a value that is longer than its column's width
 * (eSQL_SYSTEM) instead of cutting it: a cut text would merge distinct
 * rows. A value of another type than its column is converted by the caller
 * first (sortEncodeRow returns eTYPEMISMATCH for it).
 *
 * C++ only; used by exec/sort_rows.cpp and exec/result_rows.cpp.
 */
#ifndef KIV_ZSQL_EXEC_SORT_RECORD_H
#define KIV_ZSQL_EXEC_SORT_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "kivvaluetypes.h"
#include "psptypes.h"
#include "sql/zsql_exec.h"

namespace kiv::exec {

/* How a column is written. */
enum class SortKind : uint8_t {
    None,        /* no type: only NULL */
    Signed,      /* INT8 .. INT64 */
    Unsigned,    /* UINT8 .. UINT64, BOOL, DATE, TIME, ROWID */
    Float,       /* FLOAT */
    Double,      /* DOUBLE */
    Timestamp,   /* date word, time word */
    TimeTz,      /* key: the time word; payload: the 8 bytes */
    TimestampTz, /* key: date and time words; payload: the 12 bytes */
    Bcd,         /* key: the normalised decimal; payload: the 37 bytes */
    Uuid,        /* the 16 bytes */
    Text,        /* NUL-terminated text at full width */
    Binary,      /* bytes padded to full width, then the length */
    Lob          /* the row id of a large object */
};

constexpr uint32_t kSortNoPlace = UINT32_MAX;

/* One result column in the record. */
struct SortField {
    uint32_t type; /* KIV_TYPE of the result column */
    SortKind kind;
    uint8_t desc;       /* a descending key */
    uint32_t width;     /* value bytes: fixed types their size; text and bytes their longest */
    uint32_t keyWidth;  /* bytes of the key form after the flag */
    uint32_t dataWidth; /* bytes of the payload form after the flag */
    uint32_t keyAt;     /* flag byte of the key form, or kSortNoPlace */
    uint32_t dataAt;    /* flag byte of the payload form, or kSortNoPlace */
    uint32_t dataValue; /* its value bytes, aligned for the kinds read in place */
};

/* The record layout and the sort's run state of one query. */
struct SortLayout {
    uint16_t nofields; /* the result columns */
    SortField *fields;
    uint32_t keylen;   /* the key region: bytes [0, keylen) */
    uint32_t statusAt; /* the payload's status byte of each column (a number's data loss, a large object's no value) */
    uint32_t reclen;
    bool distinct;     /* pass over rows equal to the one before */
    uint64_t rowLimit; /* rows delivered after the sort; UINT64_MAX none */
    /* A bounded sort (ORDER BY with a row limit): the best rowLimit records
     * so far, as a max-heap of slots by key. */
    bool bounded;
    uint8_t *heapRecs;
    uint32_t *heap; /* slot numbers, the worst key on top */
    uint64_t heapCount;
    bool haveDist; /* distrec holds the last row delivered */
    bool loaded;   /* the sort pass ran: the sort holds the rows */
};

/* The layout of norcols result columns: descriptors give each column's key
 * number (0: not a key) and direction; with distinct every column becomes
 * a key (those without a number after the numbered ones). Returns nullptr
 * when tag memory fails; eSQL_SYSTEM in *rc when the record would exceed
 * the sort's limit. */
SortLayout *sortLayoutBuild(const RCOL_DATA *rcols, const SORTDESCR *descr, uint16_t norcols, bool distinct,
                            PSP_MEMTAG tag, KIV_RETCODE *rc);

/* Writes the row's values into rec (reclen bytes; every byte is written).
 * sOKAY; eTYPEMISMATCH with *column set for a value whose type is not its
 * column's; eSQL_SYSTEM with *column set for a value longer than its
 * column's width. */
KIV_RETCODE sortEncodeRow(const SortLayout *lay, const KIV_VALUE *row, uint8_t *rec, uint16_t *column);

/* The row's values from rec: NULL for a NULL; otherwise the status it had
 * and the column's type, pointing into rec for texts, bytes, decimals, UUIDs and
 * timestamps with zone (valid while rec is), the value word for the rest;
 * a large object has no value and its row id in the value word. */
void sortDecodeRow(const SortLayout *lay, uint8_t *rec, KIV_VALUE *row);

/* Key order of two records: <0, 0, >0. */
int sortKeyCompare(const SortLayout *lay, const uint8_t *a, const uint8_t *b);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_SORT_RECORD_H */
