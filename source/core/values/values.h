/*
 * values.h - the value floor of the core: the containers that carry the
 * values of a key (search value), of a row (row value, and arrays of them for
 * bulk inserts) and of a reference's sort columns (sort value) between the
 * public interface, the indexes, the cursors and the row engine; and the
 * column access of a row object that fills them and that the row engine
 * writes through: reads and writes of one column, and the referencing
 * columns kept as copies of their owners' referenced columns.
 *
 * Memory. A container lives in the tag it was made on: the record, its value
 * array and every payload its values point to. Every assignment first
 * releases the payloads it replaces (through the column type's free), so a
 * container refilled many times does not grow; destroy releases and frees
 * the record; freeing the tag frees everything at once.
 *
 * Invariants. A search value has one value per key element (values[i] is
 * element i's); num and strlen never count more elements than the key has
 * once an assignment succeeded. hashCode is the hash of the values whenever
 * hashCodeIsValid is set, and every operation that may change a value clears
 * it. A row value has one entry per active column of its table, in column
 * order, each with its column set. A sort value has one value per sort
 * column of its reference.
 *
 * Failures. Allocation failures give eNOMEMORY. A failed assignment leaves
 * the container released or partly filled, never with a payload it does not
 * own: the caller refills or destroys it. Only the column access of rows
 * raises, on the row's error handle: eNOTIMPLEMENTED for a row form it
 * cannot work on, eBADDATALEN for a value too long, and the failures of
 * reading an owner.
 *
 * Comparisons. Comparing with values in memory cannot fail
 * (sv_compare_to_key). Comparing with a stored key buffer or a row reads
 * values first, and a read can fail: sv_compare_to_key_buff and
 * sv_compare_to_row answer a result code and give the order through an out
 * argument that is written only on success. A B-tree's compare callback
 * passes that code up to the index operation instead of ordering by a value
 * that could not be read.
 *
 * Callers hold the database handle (one thread at a time) and, for the
 * column access, a hold on the row (dio_get_row; a write hold to change
 * it) and the table's read lock (write lock to change it); reading a
 * referencing column also checks the owner table's read lock. No locks are
 * taken here. C++ only.
 */
#ifndef KIV_CORE_VALUES_H
#define KIV_CORE_VALUES_H

#include <cstring>

#include "base/containers/map.h"
#include "kivsearchtypes.h"
#include "base/options/db_config.h"
#include "base/stored/row.h"
#include "core/value_structs.h"
#include "psp/kiv_assert.h"

/* ---- row columns ---------------------------------------------------------- */

/* Each operation works on the buffer form: a compact row is converted to it
 * first; a row in the value form, or of an unknown form, is refused with
 * eNOTIMPLEMENTED raised on the row's error handle with the operation's
 * name. A column given from another member's schema of the same shape
 * stands for the row's own column of that index.
 *
 * Referencing columns. The row keeps its owner's slot per reference (its
 * join); a referencing column is a copy of the owner's referenced column.
 * A read uses the copy as it is only when its status is neither vsNULL nor
 * vsNOVAL and both actions of the column's reference are NOVAL or RESTRICT
 * (the owner's key can neither change nor vanish under the link); else the
 * copy is refreshed from the owner first. Refreshing needs a read lock of
 * the owner's table and reads the owner through the row's union member; an
 * owner whose referenced column is itself such a copy, not yet filled or of
 * an ON UPDATE CASCADE reference, is refreshed first (in the owner row, from
 * its own owner). A refresh changes only the cached row's copy: referencing
 * columns are never stored. */

/* The column's value in the row, read in place: a payload points into the
 * row's buffer and stays valid while the row is held and unchanged. The
 * has-value byte decides NULL. eINVNULLARG without row, column or value;
 * eINVCOLID for a column of another table; eNOTIMPLEMENTED ("row_get_column");
 * row_convert's codes; the refresh's codes (below); the type's codes. */
KIV_NODISCARD KIV_RETCODE row_get_column(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *value);
/* row_get_column of a buffer-form row and a column of its table. */
KIV_NODISCARD KIV_RETCODE row_get_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *value);
/* Resolves how a list read takes e->ci's value from a buffer-form row of
 * e->ci's own table (the direct, off, len and hvo of cursor_structs.h): a
 * large object and a referencing column stay COL_DIRECT_NONE (their values
 * do not lie in the column data as they are read); any other column's
 * value is its field and has-value byte, read as row_get_column_buffer
 * reads them. */
struct S_KIV_COL_VALUEP;
void row_column_resolve_direct(struct S_KIV_COL_VALUEP *e);

/* Writes value into the column with the type's copy to the buffer, which
 * sets the has-value byte; the status becomes vsNULL when that byte is 0,
 * else vsOKAY. A KIV_ROWID column that is not a referencing column holds the
 * row's id and is not written (sOKAY). eBADDATALEN, raised
 * "row_update_column", for a value longer than the column: more bytes than
 * its field, or for a text column more characters than it declares (the
 * field keeps four bytes a character, so bytes alone would let a value of
 * one-byte characters run past the declared length) (the column's
 * bytes then hold what fitted, its status and has-value byte are unchanged:
 * the caller's mark rollback restores the row). eINVNULLARG; eINVCOLID; eNOTIMPLEMENTED
 * ("row_update_column"); the type's codes. */
KIV_NODISCARD KIV_RETCODE row_update_column(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE *value);
/* row_update_column of a buffer-form row and a column of its table. */
KIV_NODISCARD KIV_RETCODE row_update_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE *value);

/* Refreshes the referencing column ci of reference ri from the owner: with
 * no owner the column becomes NULL (has-value byte 0, status vsNULL); with
 * one the owner's referenced column is copied (status vsOKAY, has-value byte
 * 1; vsNULL and 0 when the owner's value is NULL). eINVNULLARG; eINVCOLID
 * for a column that is not a referencing column of ri in the row's table;
 * eNOTIMPLEMENTED ("row_update_foreign_column"); the owner table's read
 * check (dbValidateTableRead); the item floor's codes; eDELETED raised
 * "row_update_foreign_column_buffer" when the owner's slot holds no row;
 * eDBCORRUPTED (same name) for a chain of owners that loops. A row may own
 * itself: its column is then copied from its own referenced column (a
 * column that references itself in such a row is a loop). */
KIV_NODISCARD KIV_RETCODE row_update_foreign_column(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri);
/* row_update_foreign_column of a buffer-form row. */
KIV_NODISCARD KIV_RETCODE row_update_foreign_column_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, SCH_REF_INFO_C ri);

/* A large-object column's state after its blob changed: with hasValue 1 the
 * status becomes vsOKAY for a blob of size bytes above 0 and vsNOVAL for an
 * empty one; otherwise vsNULL. The has-value byte (when the column has one)
 * becomes hasValue. eINVNULLARG; eINVCOLID; eNOTIMPLEMENTED
 * ("row_set_blob_null_col_buffer") for a row in the value form. */
KIV_NODISCARD KIV_RETCODE row_set_blob_null_col_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, uint64_t size,
                                                       KIV_HAS_VALUE_T hasValue);

/* The column's value copied out of a buffer-form row into dst, payload in
 * tag. A column that is not one of the row's table's columns leaves dst
 * alone with sOKAY. A referencing column is copied as the row holds it.
 * eINVNULLARG without row or dst; eNOTIMPLEMENTED (raised
 * "row_copy_one_col") for a row not in the buffer form; the type's codes
 * (eNOMEMORY). */
KIV_NODISCARD KIV_RETCODE row_copy_one_col_buffer(KIV_ROW *row, SCH_COL_INFO_C ci, KIV_VALUE *dst, PSP_MEMTAG tag);

/* ---- search values --------------------------------------------------------- */

/* A search value of key ki on tag: every value vsNOVAL, num and strlen 0,
 * an open bound. eINVNULLARG without out or key; eNOMEMORY (nothing left
 * behind). *out is set only on success. */
KIV_NODISCARD KIV_RETCODE sv_create(KIV_SEARCH_VAL *out, SCH_KEY_INFO_C ki, PSP_MEMTAG tag);
/* sv_create into a record and a values array of the caller's (at least
 * the key's element count): only payloads are taken from tag. Released by
 * sv_release_value_memory, never by sv_destroy. */
void sv_init(KIV_SEARCH_VAL sv, KIV_VALUE *values, SCH_KEY_INFO_C ki, PSP_MEMTAG tag);
/* Releases and frees; NULL does nothing. */
void sv_destroy(KIV_SEARCH_VAL sv);
/* Every value back to vsNOVAL, payloads freed; the hash becomes invalid. */
void sv_release_value_memory(KIV_SEARCH_VAL sv);

namespace kiv {

/* A search value destroyed when it goes out of scope (also when a raise
 * unwinds through it), unless it was handed over. */
class ScopedValue {
  public:
    ScopedValue() = default;
    ~ScopedValue() { sv_destroy(sv_); }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;
    KIV_SEARCH_VAL *out() { return &sv_; }
    KIV_SEARCH_VAL get() const { return sv_; }
    /* Hands the value over to the caller. */
    KIV_SEARCH_VAL release() {
        KIV_SEARCH_VAL sv = sv_;
        sv_ = nullptr;
        return sv;
    }

  private:
    KIV_SEARCH_VAL sv_ = nullptr;
};

/* The order of a scalar integer of type (16, 32 or 64 bits, signed or
 * not; bits: the value's payload, as KIV_VALUE's vt holds it) against one
 * of the same type in a stored key's bytes: the order the type's compare
 * gives the two. */
template <class T>
KIV_COMPARE integerOrderOf(uint64_t bits, const uint8_t *stored) {
    T x, y;
    std::memcpy(&x, &bits, sizeof x); // a scalar lies at the start of the payload
    std::memcpy(&y, stored, sizeof y);
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}
inline KIV_COMPARE storedIntegerOrder(KIV_TYPE type, uint64_t bits, const uint8_t *stored) {
    switch (type) {
        case KIV_INT64:
            return integerOrderOf<int64_t>(bits, stored);
        case KIV_UINT64:
            return integerOrderOf<uint64_t>(bits, stored);
        case KIV_INT32:
            return integerOrderOf<int32_t>(bits, stored);
        case KIV_UINT32:
            return integerOrderOf<uint32_t>(bits, stored);
        case KIV_INT16:
            return integerOrderOf<int16_t>(bits, stored);
        default:
            KIV_ASSERT(type == KIV_UINT16);
            return integerOrderOf<uint16_t>(bits, stored);
    }
}

/* A search value for the length of one call: on the stack for a key of up
 * to kLocalElems elements (a lookup then allocates nothing but payloads),
 * in tag for a longer one. Its payloads are given back when it goes out of
 * scope; it is never handed over. */
class LocalValue {
  public:
    LocalValue() = default;
    ~LocalValue() {
        if (sv_ == &local_)
            sv_release_value_memory(sv_);
        else
            sv_destroy(sv_);
    }
    LocalValue(const LocalValue &) = delete;
    LocalValue &operator=(const LocalValue &) = delete;
    /* An empty value of key ki (sv_create's codes). Made once. */
    KIV_NODISCARD KIV_RETCODE make(SCH_KEY_INFO_C ki, PSP_MEMTAG tag) {
        KIV_ASSERT(sv_ == nullptr && ki != nullptr);
        if (sch_key_num_elems(ki) > kLocalElems) return sv_create(&sv_, ki, tag);
        sv_init(&local_, values_, ki, tag);
        sv_ = &local_;
        return sOKAY;
    }
    KIV_SEARCH_VAL get() const { return sv_; }

  private:
    static constexpr uint16_t kLocalElems = 4;
    _KIV_SEARCH_VAL local_{};
    KIV_VALUE values_[kLocalElems];
    KIV_SEARCH_VAL sv_ = nullptr;
};

} // namespace kiv

/* Each element from its column of the row (the whole key: num and strlen
 * become 0). row_get_column's codes and eNOMEMORY; the first failure ends. */
KIV_NODISCARD KIV_RETCODE sv_assign_from_row(KIV_SEARCH_VAL sv, KIV_ROW *row);
/* Each element from its column's entry of the row value (num and strlen
 * 0). eINVNULLARG for a NULL row value; sNOTFOUND for an element whose
 * column the row value lacks (or an empty row value); eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE sv_assign_from_rv(KIV_SEARCH_VAL sv, KIV_ROW_VALUE rv);
/* The first numKeyCols values of the struct (0: none are given, num 0
 * means the whole key), num = numKeyCols, strlen = stringLen. Each value is
 * of its column's type (the caller checked it). eINVNULLARG without the
 * struct or, with values to copy, without colValues; eKEYCOLCOUNTMISMATCH
 * for more columns than the key has; eINVKEYSPEC for a value that is neither
 * present nor NULL; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE sv_assign_from_search_value(KIV_SEARCH_VAL sv, const KIV_SEARCH_VALUE *value);

/* The first num elements (0: all) read from a struct laid out as the key
 * with mult (1 to 4) bytes per UTF-8 character; size is the struct's length
 * (0: the key's struct length for mult). Then num and strlen = len. Every
 * element read must lie inside size bytes, with its has-value byte:
 * eBADDATALEN otherwise, before anything is read past the struct.
 * eINVNULLARG without buff; eINVARG for mult outside 1 to 4;
 * eKEYCOLCOUNTMISMATCH for num above the key's element count; the type's
 * codes (eBADDATALEN for a text without terminator in its field,
 * eNOMEMORY). */
KIV_NODISCARD KIV_RETCODE sv_assign_user_struct(KIV_SEARCH_VAL sv, uint16_t num, uint16_t len, uint32_t mult,
                                                const void *buff, size_t size);
/* Writes the values into a struct laid out as the key with mult bytes per
 * UTF-8 character, size bytes long; a NULL value writes its has-value byte 0
 * and leaves its field. sTRUNCATE when the struct is shorter than the key's
 * struct length or a value did not fit its field (the walk ends there);
 * *bytesOut (when given) = min(key struct length, size). eINVNULLARG
 * without buff; eINVARG for mult outside 1 to 4; the type's codes. */
KIV_NODISCARD KIV_RETCODE sv_assign_to_user_struct(KIV_SEARCH_VAL sv, void *buff, size_t size, size_t *bytesOut,
                                                   uint32_t mult);
/* dst's values become copies of src's (the keys have the same elements);
 * num, strlen, type, hashCode and hashCodeIsValid follow; range, closed_cmp
 * and maxNeighbors stay. eINVNULLARG without either; eNOMEMORY (dst is left
 * released up to the failing element, its hash invalid). */
KIV_NODISCARD KIV_RETCODE sv_copy(KIV_SEARCH_VAL dst, KIV_SEARCH_VAL src);
/* The element of column ci gets a copy of value. eINVCOLID (not raised) when
 * no element is of ci; eINVNULLARG; eNOMEMORY (the element is left vsNOVAL). */
KIV_NODISCARD KIV_RETCODE sv_update_col(KIV_SEARCH_VAL sv, SCH_COL_INFO_C ci, const KIV_VALUE *value);
/* *out (when given) = every element is vsNULL. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE sv_is_all_null(KIV_SEARCH_VAL sv, KIV_BOOL_T *out);

/* Called for each element in key order; non-zero stops the walk. */
typedef KIV_RETCODE (*SV_ELEM_FCN)(SCH_COL_INFO_C ci, const KIV_VALUE *value, void *ctx);
/* The first non-zero result of fcn, or sOKAY after the last element. */
KIV_NODISCARD KIV_RETCODE sv_iterate_elems(KIV_SEARCH_VAL sv, SV_ELEM_FCN fcn, void *ctx);

/* The hash of the present values (the cached one while valid). The key
 * hash's code (eINVARGTYPE) leaves *out unwritten and the cache invalid. */
KIV_NODISCARD KIV_RETCODE sv_get_hash(KIV_SEARCH_VAL sv, uint64_t *out);

/* Comparisons of the search value with one key value. The counted elements
 * are the first num (all when 0); the last counted one compares only strlen
 * characters when strlen is not 0. An element's order is turned by a
 * descending element. When every counted element is equal the answer is
 * closed_cmp for a closed bound, else KIV_EQ. */

/* With one value per element (values[i] for element i). Cannot fail. */
KIV_COMPARE sv_compare_to_key(KIV_SEARCH_VAL sv, const KIV_VALUE *values);
/* Element i of a key buffer in the stored layout (the key's byte length),
 * read in place: a payload points into the buffer. A field whose has-value
 * byte is not 1 is NULL. eINVNULLARG; eDBCORRUPTED for a field that does not
 * read as a value of its type. */
KIV_NODISCARD KIV_RETCODE sv_key_elem_from_buff(SCH_KEY_INFO_C ki, uint16_t i, const void *buff, KIV_VALUE *out);
/* Every element copied out of such a key buffer (num and strlen become 0).
 * sv_key_elem_from_buff's codes, eNOMEMORY; the first failure ends. */
KIV_NODISCARD KIV_RETCODE sv_assign_from_key_buff(KIV_SEARCH_VAL sv, const void *buff);
/* With a key buffer in the stored layout (the key's byte length): a field
 * whose has-value byte is not 1 is NULL. eINVNULLARG; eDBCORRUPTED for a
 * field that does not read as a value of its type. *cmp only on sOKAY. */
KIV_NODISCARD KIV_RETCODE sv_compare_to_key_buff(KIV_SEARCH_VAL sv, const void *buff, KIV_COMPARE *cmp);
/* With the key's columns of a row (row_get_column). eINVNULLARG;
 * row_get_column's codes. *cmp only on sOKAY. */
KIV_NODISCARD KIV_RETCODE sv_compare_to_row(KIV_SEARCH_VAL sv, KIV_ROW *row, KIV_COMPARE *cmp);

/* ---- row values ------------------------------------------------------------ */

/* A row value of table ti on tag: one entry per active column in order, each
 * vsNOVAL. eINVNULLARG without out or table; eNOMEMORY (nothing left
 * behind). *out is set only on success. */
KIV_NODISCARD KIV_RETCODE rv_create(KIV_ROW_VALUE *out, SCH_TBL_INFO_C ti, PSP_MEMTAG tag);
/* Every entry back to vsNOVAL, payloads freed; NULL does nothing. */
void rv_release(KIV_ROW_VALUE rv);
/* Releases and frees; NULL does nothing. */
void rv_destroy(KIV_ROW_VALUE rv);
/* The row's values with the given ones (each of its column's type, as the
 * caller checked) in place of theirs: a given column
 * id the table does not have is skipped, and of two values for one column
 * the later counts. A large-object column not given keeps no value unless
 * its entry carries a type. eINVNULLARG without row value, or without row
 * while a column is not given; the map's eNOMEMORY; row_get_column's and the
 * copies' codes (the first failure ends the walk). */
KIV_NODISCARD KIV_RETCODE rv_update(KIV_ROW_VALUE rv, KIV_ROW *row, const KIV_COLUMN_VALUE *values, uint32_t count);
/* Every entry read from a row struct of the table with mult bytes per UTF-8
 * character: the stored layout for mult 4 and for the system-files table,
 * else each column at its offset for mult with the has-value bytes in one
 * block. data holds sch_tbl_byte_len_ex(ti, mult) bytes. eINVNULLARG;
 * eINVARG for mult outside 1 to 4; the type's codes (the first ends). */
KIV_NODISCARD KIV_RETCODE rv_assign_user_struct(KIV_ROW_VALUE rv, const void *data, uint32_t mult);
/* Fills every entry the caller left vsNOVAL from its column's default, the
 * current date and times taken in config->time_zone (see row_value.cpp for
 * the table). eINVNULLARG; eNOTIMPLEMENTED for a current date or time
 * default on a column of another type; eNOMEMORY; the clock's codes. */
KIV_NODISCARD KIV_RETCODE rv_set_defaults(KIV_ROW_VALUE rv, SCH_TBL_INFO_C ti, const KIV_DB_CONFIGURATION *config);
/* The value an insert gives column col when its caller gives none, by the
 * table of rv_set_defaults, in v (vsNOVAL when the column has none, as a
 * row id whose insert gives it); payloads on tag, freed with
 * sch_col_free_fcn. eINVNULLARG; rv_set_defaults' codes. */
KIV_NODISCARD KIV_RETCODE rv_column_default(SCH_COL_INFO_C col, KIV_VALUE *v, PSP_MEMTAG tag, int16_t tz);
/* The entry of column ci, or NULL when the row value has none. */
KIV_COL_VALUE *rv_find_col(KIV_ROW_VALUE rv, SCH_COL_INFO_C ci);
/* Deletes every entry of map and destroys it; NULL does nothing. */
void rv_cleanup_map(B_MAP map);

/* num row values of table ti on tag. eINVNULLARG without out or table, or
 * for num 0; eNOMEMORY (nothing left behind). */
KIV_NODISCARD KIV_RETCODE rva_create(KIV_ROW_VALUE_ARRAY *out, SCH_TBL_INFO_C ti, uint32_t num, PSP_MEMTAG tag);
/* Destroys each row value and frees the array; NULL does nothing. */
void rva_destroy(KIV_ROW_VALUE_ARRAY rva);

/* ---- sort values ----------------------------------------------------------- */

/* A sort value of reference ri on tag: one vsNOVAL value per sort column,
 * typed as its column. eINVNULLARG without out or reference; eNOMEMORY
 * (nothing left behind). *out is set only on success. */
KIV_NODISCARD KIV_RETCODE srtv_create(KIV_SORT_VALUE *out, SCH_REF_INFO_C ri, PSP_MEMTAG tag);
/* Every value back to vsNOVAL, payloads freed; NULL does nothing. */
void srtv_release(KIV_SORT_VALUE sv);
/* Releases and frees; NULL does nothing. */
void srtv_destroy(KIV_SORT_VALUE sv);
/* Each sort column copied out of the member row (a compact row is converted
 * first). eINVNULLARG; eNOTIMPLEMENTED (raised "row_copy_one_col") for a
 * row in another form; row_convert's codes; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE srtv_assign_from_row(KIV_SORT_VALUE sv, KIV_ROW *row);
/* Each sort column from its entry of the row value. eINVNULLARG for a NULL
 * row value; sNOTFOUND for a sort column the row value lacks (or an empty
 * row value); eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE srtv_assign_from_rv(KIV_SORT_VALUE sv, KIV_ROW_VALUE rv);
/* The sort column ci gets a copy of value. eINVCOLID when ci is no sort
 * column of a reference that has some; sOKAY (nothing done) for a
 * reference without sort columns; eINVNULLARG; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE srtv_update_col(KIV_SORT_VALUE sv, SCH_COL_INFO_C ci, const KIV_VALUE *value);

#endif /* KIV_CORE_VALUES_H */
