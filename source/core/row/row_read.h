/*
 * row_read.h - the row readers of the row floor. One frame, read_data,
 * fetches a row of a table by row id from its union member's item cache
 * under a read hold and hands it to a reader, which copies the whole row,
 * one column, the columns of a key or a list of columns into the caller's
 * struct, text or values. The cursor floor reads a cursor's current row
 * through them, the catalog reader the rows of the system-files table.
 *
 * Structs. A row struct and a key struct follow the table's or key's
 * layout for the handle's bytes per UTF-8 character (values/struct_layout.h,
 * sch_key_byte_len_with_mult); the stored row keeps 4. Values. A value read
 * gets its payload (text, bytes, a large object's content) in the reader's
 * tag; the caller's earlier payloads are never freed here: a value read
 * through a cursor stays valid until the cursor is closed, whatever is read
 * into the same value after it.
 *
 * Invariants. A reader never writes a byte at or beyond bytesIn of the
 * caller's buffer (a room of 0 takes nothing) and never changes the stored
 * row: a referencing column read for a struct is refreshed from its owner
 * in the cached row only (such columns are never stored). A value reader
 * that fails leaves every value of its list without value (vsNOVAL, no
 * payload) and gives back to its tag every payload it took.
 *
 * Callers hold the database handle (one thread at a time) and a
 * transaction that may read the table (dbValidateTableRead: nothing here
 * checks locks; a referencing column's refresh checks the owner table).
 * Results: a reader's code other than sOKAY (statuses such as sTRUNCATE
 * and sNULLVAL included) is raised on the error handle given (the
 * handle's when NULL), with the name of the reader's step that gave it as
 * info, and returned. A raise may itself fail (its record cannot be made)
 * and turn a status into a failure: a value reader then gives its values
 * back as for any failure. C++ only.
 */
#ifndef KIV_CORE_ROW_READ_H
#define KIV_CORE_ROW_READ_H

#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "kivtypes.h"

/* A reader: works on the held row with its context (read only). A result
 * other than sOKAY is returned with *info naming the step that gave it,
 * which read_data raises; a reader that raised its result itself (a value
 * reader raises its statuses, so that a raise that fails can still give
 * the values back) leaves *info NULL. */
typedef KIV_RETCODE (*COL_READ_FCN)(KIV_ROW *row, const void *ctx, const char **info);

/* Fetches row rowId of ti (member number and slot of the row id) with a
 * read hold, calls reader(row, ctx) and releases the hold on every path.
 * eINVROWIDVAL ("read_data") for a member number beyond the union or slot
 * 0; eDELETED ("read_data") for a row that does not exist in this view;
 * the item floor's codes (raised by it); the reader's code, raised. */
KIV_NODISCARD KIV_RETCODE read_data(SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, COL_READ_FCN reader, const void *ctx,
                                    KIV_ERR hErr, KIV_DB db);

/* ---- whole rows and single columns into buffers ---------------------------- */

/* Context of the struct and column readers. */
typedef struct ROW_READ_CTX_S {
    SCH_TBL_INFO_C ti; /* the table (row readers) */
    SCH_COL_INFO_C ci; /* the column (column readers) */
    void *buffer;      /* the caller's buffer */
    size_t bytesIn;    /* its size */
    size_t *bytesOut;  /* may be NULL: the bytes written */
    int16_t timeZone;  /* the handle's time_zone (text of dates and times) */
    uint32_t mult;     /* the handle's bytes_per_utf8_char, 1 to 4 */
} ROW_READ_CTX;

/* The row as the table's row struct (the handle's bytes per UTF-8
 * character): read_data with read_row_into_structure. */
KIV_NODISCARD KIV_RETCODE dbReadRowIntoBuffer(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, void *data,
                                              size_t bytesIn, size_t *bytesOut, KIV_ERR hErr);
/* One column of the row in its buffer form: read_data on the column's
 * table with read_col_into_structure. */
KIV_NODISCARD KIV_RETCODE dbReadColumnIntoBuffer(KIV_DB db, SCH_COL_INFO_C ci, KIV_ROWID_T rowId, void *data,
                                                 size_t bytesIn, size_t *bytesOut, KIV_ERR hErr);

/* A compact row is converted to the buffer form first; a row in the value
 * form (or of an unknown form) is eNOTIMPLEMENTED
 * ("read_row_into_structure"). Then read_row_into_structure_buffer. */
KIV_NODISCARD KIV_RETCODE read_row_into_structure(KIV_ROW *row, const void *ctx, const char **info);
/* The row of ctx->ti as its struct: every referencing column refreshed from
 * its owner first (the first failure ends the read); then, for the stored
 * layout, min(struct length, bytesIn) bytes of the row's column data;
 * otherwise each active column copied from the row to its struct offset
 * (a column that fits only in part is left out: a cut value would read as
 * another value) and each has-value byte inside bytesIn. sTRUNCATE when
 * bytesIn is below the struct length, or when a character value of the row
 * does not fit its field at this many bytes a character (the field then
 * ends with a terminator after the whole characters that fit); else sOKAY.
 * *bytesOut (when given) = min(struct length, bytesIn). */
KIV_NODISCARD KIV_RETCODE read_row_into_structure_buffer(KIV_ROW *row, const void *ctx, const char **info);
/* The value of ctx->ci in its buffer form (the type's copy to a buffer,
 * room bytesIn, no has-value byte). sNULLVAL for a NULL value, nothing
 * written; sTRUNCATE when it did not fit (the room is filled); a large
 * object writes nothing here. *bytesOut (when given) = the bytes written.
 * row_get_column's and the type's codes. */
KIV_NODISCARD KIV_RETCODE read_col_into_structure(KIV_ROW *row, const void *ctx, const char **info);
/* The same written as text (the type's text, dates and times in the time
 * zone): sNULLVAL for NULL; sTRUNCATE for text cut to the room. */
KIV_NODISCARD KIV_RETCODE read_col_into_string(KIV_ROW *row, const void *ctx, const char **info);

/* ---- keys ------------------------------------------------------------------ */

/* Context of read_key_into_structure. */
typedef struct KEY_READ_CTX_S {
    SCH_KEY_INFO_C ki;
    void *buffer;
    size_t bytesIn;
    size_t *bytesOut; /* may be NULL */
    int16_t timeZone;
    uint32_t mult; /* 1 to 4 */
} KEY_READ_CTX;

/* The row's value of the key as the key's struct: element by element,
 * each at its struct offset with the room left (never past its field); a
 * has-value byte only when it lies inside bytesIn. An element at or beyond
 * bytesIn, or a copy cut short, ends the walk with sTRUNCATE; so does a
 * bytesIn below the struct length. *bytesOut (when given) is 0 until the
 * end, then min(bytesIn, struct length). row_get_column's and the type's
 * codes. */
KIV_NODISCARD KIV_RETCODE read_key_into_structure(KIV_ROW *row, const void *ctx, const char **info);

/* Context of read_key_into_col_values. */
typedef struct KEY_VALUES_CTX_S {
    SCH_KEY_INFO_C ki;
    KIV_COLUMN_VALUE *values;
    uint32_t count; /* values to fill, at most the key's elements */
    PSP_MEMTAG tag; /* payloads */
} KEY_VALUES_CTX;

/* The first count elements of the key, each copied whole into its entry
 * (payload in tag) with the entry's columnId set to the column's public
 * id. eNOMEMORY and row_get_column's codes: then every entry's value is
 * left without value and the payloads this call took are freed. */
KIV_NODISCARD KIV_RETCODE read_key_into_col_values(KIV_ROW *row, const void *ctx, const char **info);

/* ---- lists of columns into values ------------------------------------------- */

/* Context of read_cols_into_value: count entries of list (the column, the
 * value to fill, the blob position bound to the row for a large object,
 * the most bytes of variable data to attach), payloads in tag; the blob
 * reads and the reader's statuses are raised on hErr. */
typedef struct COLS_READ_CTX_S {
    uint32_t count;
    const S_KIV_COL_VALUEP *list;
    PSP_MEMTAG tag;
    KIV_ERR hErr;
} COLS_READ_CTX;

/* Each listed column in order. A large object gets its type and elts 1:
 * vsNULL (length 0) when the blob position says it has no value; vsNOVAL
 * without payload for maxExtraBytes 0 or an empty object; else its first
 * bytes read from the blob (at most maxExtraBytes when that is below
 * 4 GiB): vsOKAY with the bytes read as length; when that is not the whole
 * object, sTRUNCATE (raised on ctx->hErr, "read_blob_column_into_value")
 * at once, the later columns unread. A character object's bytes are whole characters; a
 * character blob's byte count is not known ahead, so the room it is read
 * into is enough for four bytes a character. Any other column: its value
 * copied with maxExtraBytes as the copy's limit; sTRUNCATE is noted, the
 * walk goes on and it is raised at the end ("read_cols_into_value"). A failure (eNOMEMORY, the blob's and
 * row_get_column's codes) leaves every listed value without value and frees the payloads this call took. count 0:
 * sOKAY. */
KIV_NODISCARD KIV_RETCODE read_cols_into_value(KIV_ROW *row, const void *ctx, const char **info);

#endif /* KIV_CORE_ROW_READ_H */
