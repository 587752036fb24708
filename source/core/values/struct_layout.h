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
 * The packed layouts are made once, when the table is finalized
 * (sch_tbl_struct_layout), so a row read costs no walk of the columns.
 * Internal to the core; C++ only.
 */
#ifndef KIV_CORE_STRUCT_LAYOUT_H
#define KIV_CORE_STRUCT_LAYOUT_H

#include <cstdint>
#include <span>

#include "psp/kiv_assert.h"
#include "base/schema/schema.h"

namespace kiv {

class RowStructLayout {
  public:
    RowStructLayout(SCH_TBL_INFO_C ti, uint32_t mult)
        : packed_(sch_tbl_struct_layout(ti, mult)),
          length_(packed_ != nullptr ? packed_->length : sch_tbl_byte_len_ex(ti, mult)),
          count_(packed_ != nullptr ? sch_tbl_num_cols(ti) : 0u) {
        KIV_ASSERT(ti != nullptr && mult >= 1 && mult <= 4);
        // Only the stored layout goes without a packed one.
        KIV_ASSERT((packed_ == nullptr) == (mult == 4 || sch_tbl_index(ti) == SCH_SYSFILES_TABLE_INDEX));
    }

    /* The struct's whole length. */
    uint32_t length() const { return length_; }
    /* Whether the struct is the stored row layout. */
    bool stored() const { return packed_ == nullptr; }
    /* The places of the active columns in column order, each in the row's
     * column data and in the struct; empty at the stored layout. */
    std::span<const SCH_STRUCT_FIELD> fields() const {
        return packed_ != nullptr ? std::span<const SCH_STRUCT_FIELD>(packed_->fields, count_)
                                  : std::span<const SCH_STRUCT_FIELD>();
    }

  private:
    const SCH_STRUCT_LAYOUT *packed_;
    uint32_t length_;
    uint32_t count_;
};

} // namespace kiv

#endif /* KIV_CORE_STRUCT_LAYOUT_H */
