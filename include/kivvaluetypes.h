/*
 * kivvaluetypes.h - type codes and the typed value of the public interface.
 *
 * A type is one 32-bit code whose bits carry the class (bits 0-3), the
 * variant within the class (bits 8-10), variable length (0x0800), large
 * object (0x1000) and unsigned (0x8000). KIV_VALUE is the tagged value that
 * carries one datum of any type through the engine and its interfaces.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVVALUETYPES_H
#define KIVVALUETYPES_H

#include "kivbcdtypes.h"
#include "kivdatetypes.h"
#include "kivrowidtypes.h"
#include "kivtypes.h"
#include "kivuuidtypes.h"
#include "psptypes.h"

/* Type codes. The pseudo types (class 0xB) belong to the SQL engine. */
typedef enum KIV_TYPE_E {
    KIV_NOVAL = 0x0,
    KIV_BOOL = 0x8001,
    KIV_INT8 = 0x2,
    KIV_UINT8 = 0x8002,
    KIV_INT16 = 0x102,
    KIV_UINT16 = 0x8102,
    KIV_INT32 = 0x202,
    KIV_UINT32 = 0x8202,
    KIV_INT64 = 0x302,
    KIV_UINT64 = 0x8302,
    KIV_FLOAT = 0x203,
    KIV_DOUBLE = 0x303,
    KIV_BCD = 0x5,
    KIV_DATE = 0x104,
    KIV_TIME = 0x204,
    KIV_TIMETZ = 0x404,
    KIV_TIMESTAMP = 0x304,
    KIV_TIMESTAMPTZ = 0x504,
    KIV_ROWID = 0x7,
    KIV_UUID = 0x9,
    KIV_CHAR = 0x8,
    KIV_WCHAR = 0x108,
    KIV_WCHAR_UTF8 = 0x208,
    KIV_VARCHAR = 0x808,
    KIV_WVARCHAR = 0x908,
    KIV_WVARCHAR_UTF8 = 0xA08,
    KIV_BINARY = 0x6,
    KIV_VARBINARY = 0x806,
    KIV_BLOB = 0x1006,
    KIV_CLOB = 0x1008,
    KIV_WCLOB = 0x1108,
    KIV_WCLOB_UTF8 = 0x1208,
    KIV_SUBQUERY = 0x1B,
    KIV_OUTERREF = 0x2B,
    KIV_PARAMREF = 0x3B,
    KIV_KIVVALUE = 0x4B,
    KIV_AUTOGEN = 0x5B,
    KIV_PROCVAR = 0x6B,
    KIV_ZERODIV = 0x7B,
    KIV_RESULTCOL = 0x8B,
    KIV_COLREF = 0x9B,
    KIV_DEFAULT = 0xAB,
    KIV_DEFAULT_AUTO = 0x100B,
    KIV_DEFAULT_CURRENT = 0x200B,
    KIV_DEFAULT_CURRDATE = 0x300B,
    KIV_DEFAULT_CURRTIME = 0x400B,
    KIV_DEFAULT_CURRTIMESTAMP = 0x500B,
    KIV_GLOBALVAR = 0x600B
} KIV_TYPE;

/* Whether and how a value is present. */
typedef enum VAL_STATUS_E {
    vsNOVAL = 0, /* no value: the record is empty */
    vsOKAY = 1,  /* a value is present */
    vsNULL = 2,  /* SQL NULL */
    vsCURRENT = 3,
    vsAUTO = 4,
    vsEMPTY = 5,
    vsTRUNCATE = 6,
    vsDATALOSS = 7, /* a sign change did not fit */
    vsERROR = 8     /* the payload is a result code (err) */
} VAL_STATUS;

/* The 8-byte payload of a value. Scalars of up to 8 bytes are held inline;
 * text, binary data, large objects, decimals, UUIDs and timestamps with zone
 * are pointed to, and so is any array (elts > 0). The pseudo types of the
 * SQL engine keep a 16-bit number in u16v / i16v. */
typedef union KIV_COLUMN_U {
    /* inline scalars */
    KIV_RETCODE err;
    KIV_BOOL_T bv;
    int8_t i8v;
    uint8_t u8v;
    int16_t i16v;
    uint16_t u16v;
    int32_t i32v;
    uint32_t u32v;
    int64_t i64v;
    uint64_t u64v;
    KIV_ROWID_T ridv;
    float fv;
    double dv;
    KIV_PACKED_DATE_T dtv;
    KIV_PACKED_TIME_T tmv;
    KIV_PACKED_TIMESTAMP_T tsv;
    KIV_PACKED_TIMETZ_T tmzv;
    /* pointed-to payloads */
    const char *cv;  /* NUL-terminated UTF-8 text */
    const char *wcv; /* the wide character kinds, also held as UTF-8 */
    const void *pv;  /* binary bytes and large objects */
    const KIV_PACKED_TIMESTAMPTZ_T *tszv;
    const KIV_UUID_T *uuid;
    const KIV_BCD_T *bcd;
    /* arrays of elts elements */
    KIV_BOOL_T *ba;
    int8_t *i8a;
    uint8_t *u8a;
    int16_t *i16a;
    uint16_t *u16a;
    int32_t *i32a;
    uint32_t *u32a;
    int64_t *i64a;
    uint64_t *u64a;
    float *fa;
    double *da;
} KIV_COLUMN;

/* A typed value. len is the byte length of a variable payload: for text the
 * length including the terminator, for binary data and large objects the
 * number of bytes, for a decimal 37 (0 reads as 37), otherwise 0. tag is the
 * memory tag into which setters and copies put a pointed-to payload; with a
 * NULL tag setters keep the caller's pointer. A value never owns its payload
 * by itself: freeing the tag frees what was copied into it. */
typedef struct KIV_VALUE_S {
    VAL_STATUS status;
    KIV_TYPE type;
    uint32_t elts; /* array elements; 0 for a scalar */
    size_t len;
    KIV_COLUMN vt;
    PSP_MEMTAG tag;
} KIV_VALUE;

/* Values are passed between libraries and stored in arrays by applications:
 * the record keeps one size. */
#if defined(__cplusplus)
static_assert(sizeof(KIV_VALUE) == 40, "KIV_VALUE is 40 bytes");
static_assert(sizeof(KIV_COLUMN) == 8, "the payload union is 8 bytes");
#else
typedef char KIV_VALUE_SIZE_CHECK[(sizeof(KIV_VALUE) == 40 && sizeof(KIV_COLUMN) == 8) ? 1 : -1];
#endif

/* Public identifier of a column: the table index shifted left by 17 bits,
 * combined with the column index (bits 15 and 16 clear). */
typedef uint32_t KIV_COLUMN_ID;

/* Public identifiers of a key and of a reference: the table index shifted
 * left by 17 bits, combined with the key's (bit 15 set) or the
 * reference's (bits 15 and 16 set) index within its table. */
typedef uint32_t KIV_KEY_ID;
typedef uint32_t KIV_REF_ID;

/* A column identifier with a value: the element of the arrays with which
 * rows are read, inserted and updated by value. */
typedef struct S_KIV_COLUMN_VALUE {
    KIV_COLUMN_ID columnId;
    KIV_VALUE value;
} KIV_COLUMN_VALUE;

/* The same with a limit for large objects: at most maxExtrabytes bytes of
 * a BLOB or CLOB column are fetched into the value. */
typedef struct S_KIV_COLUMN_VALUE_EX {
    KIV_COLUMN_ID columnId;
    KIV_VALUE value;
    size_t maxExtrabytes;
} KIV_COLUMN_VALUE_EX;

#endif /* KIVVALUETYPES_H */
