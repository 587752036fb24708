/*
 * row.h - row objects and their stored encodings.
 *
 * A row of a table is held in memory in one of three forms (the raw row
 * buffer, an array of values, or the compact bytes it was read as) and is
 * stored as one drawer item in one of two encodings: compact (prefix varints
 * and the column types' pack operations, only the columns that carry a value)
 * or expanded (the raw row buffer behind its length). The core engine's item
 * cache calls the encoders at commit and the decoders on every row it reads.
 */
#ifndef KIV_BASE_ROW_H
#define KIV_BASE_ROW_H

#include <stddef.h>
#include <stdint.h>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "base/errors/errorapi.h"
#include "kivrowidtypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The database option row_format: the form rows take when read. */
typedef enum KIV_ROW_FORMAT_E {
    KIV_ROW_FORMAT_BUFFER = 1,
    KIV_ROW_FORMAT_VALUE = 2,
    KIV_ROW_FORMAT_COMPACT = 3
} KIV_ROW_FORMAT;

/* The database handle and its union members are the core engine's records
 * (struct KIV_DB_S, struct DB_INSTANCE_S). Row code (and the DDL compiler,
 * for the unicode flag of a database it alters) reads them only through these
 * heads, which the core embeds as the first member of each record, with a
 * static_assert that the offset is 0. */

/* The head of the database handle. */
typedef struct KIV_DB_HEAD_S {
    PSP_POOL bufferPool;        /* KIV_BUFFER records lent to compact rows */
    int32_t row_format;         /* the option row_format, a KIV_ROW_FORMAT */
    KIV_BOOL_T unicode_enabled; /* wide character types stay wide */
} KIV_DB_HEAD;

struct KIV_DB_S;

/* The head of a union member. */
typedef struct DB_INSTANCE_HEAD_S {
    struct KIV_DB_S *db; /* the owning handle, which starts with a KIV_DB_HEAD */
} DB_INSTANCE_HEAD;

struct DB_INSTANCE_S;

/* An AVL tree link kept inside a row. */
typedef struct KIV_AVL {
    uint16_t flags;
    KIV_SLOT left;
    KIV_SLOT right;
} KIV_AVL;

/* The owner of a row in one reference; 0 = no owner. */
typedef struct KIV_JOIN {
    KIV_SLOT owner;
} KIV_JOIN;

typedef struct KIV_ROW_DATA_BUFFER {
    void *col_data;
    VAL_STATUS *col_status; /* one per active column, in active order */
} KIV_ROW_DATA_BUFFER;

typedef struct KIV_ROW_DATA_VALUE {
    KIV_VALUE *col_values;
} KIV_ROW_DATA_VALUE;

typedef struct KIV_ROW_DATA_COMPACT {
    KIV_BUFFER *buffer; /* the compact encoding, a pooled record */
} KIV_ROW_DATA_COMPACT;

typedef struct KIV_ROW {
    KIV_ROW_FORMAT format;
    KIV_ROWID_T rowid;
    PSP_MEMTAG tag;
    SCH_TBL_INFO_C ti;
    KIV_AVL *avls;   /* one per live AVL key, NULL without any */
    KIV_JOIN *joins; /* one per live reference, NULL without any */
    union {
        KIV_ROW_DATA_BUFFER buffer;
        KIV_ROW_DATA_VALUE value;
        KIV_ROW_DATA_COMPACT compact;
    } data;
    void *row_data;
    size_t data_len;
    KIV_ERR hErr;
    struct DB_INSTANCE_S *dbi;
} KIV_ROW;

/* Whether the column at active position ci is written by the compact encoder. */
KIV_BOOL_T calc_storable_buffer(uint32_t ci, const KIV_ROW *row);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_pack_compact(KIV_ROW *row, B_ENCODER encoder);
/* One run: count, first column index, then the grp_size columns from active
 * position grp_first on. */
KIV_NODISCARD KIV_RETCODE row_pack_compact_column_group_buffer(uint32_t grp_first, uint32_t grp_size,
                                                               const KIV_ROW *row, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_unpack_compact(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid,
                                                        SCH_TBL_INFO_C ti, PSP_MEMTAG tag, KIV_ERR hErr,
                                                        struct DB_INSTANCE_S *dbi);
KIV_NODISCARD KIV_RETCODE row_unpack_compact_buffer(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid,
                                                    SCH_TBL_INFO_C ti, PSP_MEMTAG tag, KIV_ERR hErr,
                                                    struct DB_INSTANCE_S *dbi);
/* row_unpack_compact_buffer into mem, a block of the table's
 * row_buffer_size bytes from tag that a row of the table held before
 * (NULL: a new block): the row owns it from the call on, also when the
 * decode fails (row_free then gives it back to tag). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_unpack_compact_into(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid,
                                                             SCH_TBL_INFO_C ti, PSP_MEMTAG tag, KIV_ERR hErr,
                                                             struct DB_INSTANCE_S *dbi, void *mem);
/* The compact encoding of a row given as the bytes of its expanded encoding
 * after the length (len bytes of ti's row buffer layout at rowData; len 0
 * and rowData NULL for a row without data), without a row made of them:
 * what row_unpack_expanded followed by row_pack_compact writes. rowData is
 * only read, and must be aligned as a row buffer that row code allocates.
 * eDBCORRUPTED for a len other than 0 and the layout's size. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_pack_compact_expanded_bytes(const void *rowData, size_t len, SCH_TBL_INFO_C ti,
                                                                     B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_pack_expanded(KIV_ROW *row, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_unpack_expanded(KIV_ROW *row, B_DECODER decoder, KIV_ROWID_T rowid,
                                                         SCH_TBL_INFO_C ti, PSP_MEMTAG tag, KIV_ERR hErr,
                                                         struct DB_INSTANCE_S *dbi);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE row_convert(KIV_ROW *row, KIV_ROW_FORMAT format);
KIV_EXPORT void row_free(KIV_ROW *row);
KIV_EXPORT void row_set_rowid_column(void *colData, KIV_ROWID_T rowid);

/* The row's AVL entry / join for an AVL or reference index; NULL when the
 * table has no live one of that index. */
KIV_EXPORT KIV_AVL *row_avl_entry(const KIV_ROW *row, uint32_t avlNdx);
KIV_EXPORT KIV_JOIN *row_join_entry(const KIV_ROW *row, uint32_t refNdx);

KIV_EXTERN_C_END

#endif /* KIV_BASE_ROW_H */
