/*
 * struct_layout.h - where the columns of a table lie in a caller's row
 * struct. A row struct holds every active column at its offset, then one
 * has-value byte per nullable column; character columns take mult bytes a
 * character (the handle's bytes_per_utf8_char, 1 to 4). At 4 bytes a
 * character, and always for the system-files table, the struct is the
 * stored row layout (each column's own offset and has-value byte);
 * otherwise the columns are packed again for mult, each at its type's
 * alignment, with the has-value bytes in one block after the last value. A
 * large object has no place among the values, only its has-value byte.
 *
 * The walk is incremental (one pass over the columns in order), so a row
 * struct costs one pass however many columns the table has. Internal to
 * the core; C++ only.
 */
#ifndef KIV_CORE_STRUCT_LAYOUT_H
#define KIV_CORE_STRUCT_LAYOUT_H

#include <cstdint>

#include "psp/kiv_assert.h"
#include "base/schema/schema.h"

namespace kiv {

/* One column's place in the struct: its bytes at off (len bytes; 0 for a
 * large object) and its has-value byte at hvo (0: the column has none). */
struct StructField {
    uint32_t off;
    uint32_t len;
    uint32_t hvo;
};

class RowStructLayout {
  public:
    RowStructLayout(SCH_TBL_INFO_C ti, uint32_t mult)
        : mult_(mult), stored_(mult == 4 || sch_tbl_index(ti) == SCH_SYSFILES_TABLE_INDEX) {
        KIV_ASSERT(ti != nullptr && mult >= 1 && mult <= 4);
        sch_tbl_struct_lens_with_mult(ti, mult, &length_, &hvBlock_);
        KIV_ASSERT(length_ == sch_tbl_byte_len_ex(ti, mult) &&
                   hvBlock_ == sch_tbl_has_value_offset_with_mult(ti, mult));
    }

    /* The struct's whole length. */
    uint32_t length() const { return length_; }
    /* Whether the struct is the stored row layout. */
    bool stored() const { return stored_; }

    /* The place of the next active column; columns are asked for in column
     * order, each once. */
    StructField next(SCH_COL_INFO_C col) {
        const bool nullable = sch_col_has_value_offset(col) != 0;
        const bool lob = sch_col_is_lob(col);
        StructField f{0, 0, 0};
        if (stored_) {
            f.off = lob ? 0 : sch_col_offset(col);
            f.len = lob ? 0 : sch_col_byte_len(col);
            f.hvo = sch_col_has_value_offset(col);
            return f;
        }
        if (!lob) {
            f.off = sch_col_offset_ex(col, end_, mult_, &f.len);
            end_ = f.off + f.len;
#if KIV_ASSERTIONS_ON
            uint32_t len = 0;
            KIV_ASSERT(f.off == sch_col_offset_with_mult(col, mult_, &len) && f.len == len);
#endif
        }
        if (nullable) f.hvo = hvBlock_ + hvNext_++;
        KIV_ASSERT(f.off + f.len <= hvBlock_ && (f.hvo == 0 || f.hvo < length_));
        return f;
    }

  private:
    uint32_t mult_;
    bool stored_;
    uint32_t length_ = 0;
    uint32_t hvBlock_ = 0;
    uint32_t end_ = 0;    // the end of the last value placed
    uint32_t hvNext_ = 0; // nullable columns placed
};

} // namespace kiv

#endif /* KIV_CORE_STRUCT_LAYOUT_H */
