// row_read.cpp - the frame of every row read (read_data) and the readers
// that copy a row, a column or a key into the caller's struct or text, and
// a key's columns into values.
//
// A struct is the caller's memory of bytesIn bytes: every copy is bounded
// by it, and a room of 0 is never handed to a type's copy (which reads 0
// as "no limit").
#include "core/row/row_read.h"

#include <algorithm>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/values/struct_layout.h"
#include "core/values/values.h"

namespace {

constexpr char kReadData[] = "read_data";
constexpr char kRowFn[] = "read_row_into_structure";
constexpr char kColFn[] = "read_col_into_structure";
constexpr char kStringFn[] = "read_col_into_string";
constexpr char kKeyFn[] = "read_key_into_structure";
constexpr char kKeyValuesFn[] = "read_key_into_col_values";

bool validMult(uint32_t mult) { return mult >= 1 && mult <= 4; }

// A reader's result with the step it names.
KIV_RETCODE named(const char **info, const char *fn, KIV_RETCODE rc) {
    if (rc != sOKAY) *info = fn;
    return rc;
}

// The row in the buffer form: a compact row is converted in place; the
// value form is not read here.
KIV_RETCODE toBufferForm(KIV_ROW *row) {
    if (row->format == KIV_ROW_FORMAT_COMPACT) KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
    return row->format == KIV_ROW_FORMAT_BUFFER ? sOKAY : eNOTIMPLEMENTED;
}

// Whether a text field copied from the row ends inside the field; when it
// does not (its value has more bytes than the field takes at this many
// bytes a character), the field is cut after its last whole character and
// terminated there. True when it was cut.
bool cutText(uint8_t *field, uint32_t len) {
    KIV_ASSERT(len > 0);
    if (std::memchr(field, 0, len) != nullptr) return false;
    uint32_t end = len - 1;
    while (end > 0 && (field[end] & 0xC0u) == 0x80u) --end;
    std::memset(field + end, 0, len - end);
    return true;
}

// The row's referencing columns, refreshed from their owners so that the
// raw copy of the column data shows the owners' keys.
KIV_RETCODE refreshReferencingColumns(KIV_ROW *row) {
    SCH_TBL_INFO_C ti = row->ti;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
        for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) {
            SCH_COL_INFO_C ci = sch_ref_col(ri, i);
            if (ci != nullptr) KIV_TRY(row_update_foreign_column(row, ci, ri));
        }
    }
    return sOKAY;
}

// A row copied into a struct reads nothing else of the cache when its table
// references no owner: such a row, once read, is kept at hand, and a later
// copy takes it from there without a find or a hold.
bool copiesAlone(SCH_TBL_INFO_C ti) { return sch_iterate_refs(ti, nullptr, KIV_FORWARD) == nullptr; }

// The row's column data copied into the caller's struct by the table's
// struct layout (read_row_into_structure_buffer once the row is current).
KIV_RETCODE copyRowStruct(const void *colData, const ROW_READ_CTX *c, const char **info);

// read_data, keeping the row at hand after a reader that succeeded when
// keep is set.
KIV_RETCODE readData(SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, COL_READ_FCN reader, const void *ctx, KIV_ERR hErr,
                     KIV_DB db, bool keep) {
    KIV_ASSERT(ti != nullptr && reader != nullptr && db != nullptr);
    if (hErr == nullptr) hErr = db->head.hErr;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    if (uno >= db->no_of_unions || slot == 0) return KIV_RAISE(hErr, eINVROWIDVAL, kReadData);
    // A row a forward walk read past the cache: a reader that reads nothing
    // else of the cache cannot have it dropped while it reads.
    // The same for a row a key walk read ahead.
    KIV_ROW *passed = dio_scan_run_row(ti, slot, &db->db_inst[uno]);
    if (passed == nullptr) passed = dio_key_run_row(ti, slot, &db->db_inst[uno]);
    if (passed != nullptr && copiesAlone(ti)) {
        const char *info = nullptr;
        const KIV_RETCODE rc = reader(passed, ctx, &info);
        if (rc != sOKAY && info != nullptr) return KIV_RAISE(hErr, rc, info);
        return rc;
    }
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(ti, slot, PGHOLD_R, &row, h.out(), &st, hErr, &db->db_inst[uno]));
    const bool live = (st & KIV_DB_OBJ_CONTENT) != 0 && row != nullptr;
    const char *info = nullptr;
    const KIV_RETCODE rc = live ? reader(row, ctx, &info) : eDELETED;
    if (!live) return KIV_RAISE(hErr, eDELETED, kReadData);
    // A reader that raised its code itself leaves no info.
    if (rc != sOKAY && info != nullptr) return KIV_RAISE(hErr, rc, info);
    if (keep && rc == sOKAY) dio_keep_row_at_hand(&db->db_inst[uno], sch_tbl_drawer(ti), slot, h.get()->obj);
    return rc;
}

} // namespace

KIV_RETCODE read_data(SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, COL_READ_FCN reader, const void *ctx, KIV_ERR hErr,
                      KIV_DB db) {
    return readData(ti, rowId, reader, ctx, hErr, db, false);
}

// ---- rows and columns into buffers -------------------------------------------------

KIV_RETCODE dbReadRowIntoBuffer(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, void *data, size_t bytesIn,
                                size_t *bytesOut, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    const ROW_READ_CTX ctx{ti, nullptr, data, bytesIn, bytesOut, db->config.time_zone, db->config.bytes_per_utf8_char};
    if (!copiesAlone(ti)) return readData(ti, rowId, read_row_into_structure, &ctx, hErr, db, false);
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    if (uno < db->no_of_unions && slot != 0) {
        // The copy needs only the column data the table of rows at hand
        // names: the row's object is not read.
        if (const void *colData = dio_row_data_at_hand(&db->db_inst[uno], sch_tbl_drawer(ti), slot);
            colData != nullptr) {
            const char *info = nullptr;
            const KIV_RETCODE rc = copyRowStruct(colData, &ctx, &info);
            if (rc != sOKAY && info != nullptr) return KIV_RAISE(hErr != nullptr ? hErr : db->head.hErr, rc, info);
            return rc;
        }
    }
    return readData(ti, rowId, read_row_into_structure, &ctx, hErr, db, true);
}

KIV_RETCODE dbReadColumnIntoBuffer(KIV_DB db, SCH_COL_INFO_C ci, KIV_ROWID_T rowId, void *data, size_t bytesIn,
                                   size_t *bytesOut, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ci != nullptr);
    SCH_TBL_INFO_C ti = sch_col_table(ci);
    const ROW_READ_CTX ctx{ti, ci, data, bytesIn, bytesOut, db->config.time_zone, db->config.bytes_per_utf8_char};
    return read_data(ti, rowId, read_col_into_structure, &ctx, hErr, db);
}

KIV_RETCODE read_row_into_structure(KIV_ROW *row, const void *ctx, const char **info) {
    KIV_ASSERT(row != nullptr && ctx != nullptr && info != nullptr);
    if (toBufferForm(row) != sOKAY) return named(info, kRowFn, eNOTIMPLEMENTED);
    return read_row_into_structure_buffer(row, ctx, info);
}

KIV_RETCODE read_row_into_structure_buffer(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const ROW_READ_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr && c->ti != nullptr);
    KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
    KIV_ASSERT(sch_tbl_index(row->ti) == sch_tbl_index(c->ti) && sch_tbl_byte_len(row->ti) == sch_tbl_byte_len(c->ti));
    if (c->buffer == nullptr) return named(info, kRowFn, eINVNULLARG);
    if (!validMult(c->mult)) return named(info, kRowFn, eINVARG);
    KIV_TRY(named(info, "row_update_foreign_column", refreshReferencingColumns(row)));
    return copyRowStruct(row->data.buffer.col_data, c, info);
}

namespace {

KIV_RETCODE copyRowStruct(const void *colData, const ROW_READ_CTX *c, const char **info) {
    if (c->buffer == nullptr) return named(info, kRowFn, eINVNULLARG);
    if (!validMult(c->mult)) return named(info, kRowFn, eINVARG);
    const auto *from = static_cast<const uint8_t *>(colData);
    auto *to = static_cast<uint8_t *>(c->buffer);
    kiv::RowStructLayout layout(c->ti, c->mult);
    const size_t whole = layout.length();
    const size_t room = c->bytesIn;
    bool cut = false;
    if (layout.stored()) {
        // The struct is the row's column data itself.
        std::memcpy(to, from, std::min(whole, room));
    } else {
        for (const SCH_STRUCT_FIELD &f : layout.fields()) {
            // A column that only partly fits is left out: its first bytes
            // alone would read as another value (a shorter number, a cut
            // text without terminator).
            if (f.len != 0 && f.off + f.len <= room) {
                KIV_ASSERT(f.len <= f.srcLen);
                // Numbers' lengths copied inline, without a call.
                switch (f.len) {
                    case 8:
                        std::memcpy(to + f.off, from + f.src, 8);
                        break;
                    case 4:
                        std::memcpy(to + f.off, from + f.src, 4);
                        break;
                    default:
                        std::memcpy(to + f.off, from + f.src, f.len);
                        break;
                }
                if (f.len != f.srcLen && cutText(to + f.off, f.len)) cut = true;
            }
            if (f.hvo != 0 && f.hvo < room) to[f.hvo] = from[f.srcHvo];
        }
    }
    if (c->bytesOut != nullptr) *c->bytesOut = std::min(whole, room);
    return named(info, kRowFn, room < whole || cut ? sTRUNCATE : sOKAY);
}

} // namespace

KIV_RETCODE read_col_into_structure(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const ROW_READ_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr && c->ci != nullptr);
    if (c->bytesOut != nullptr) *c->bytesOut = 0;
    if (c->buffer == nullptr) return named(info, kColFn, eINVNULLARG);
    KIV_VALUE v{};
    KIV_TRY(named(info, kColFn, row_get_column(row, c->ci, &v)));
    if (v.status == vsNULL) return named(info, kColFn, sNULLVAL);
    // A large object lives outside the row: nothing of it goes to a buffer.
    if (v.status != vsOKAY || sch_col_is_lob(c->ci)) return sOKAY;
    if (c->bytesIn == 0) return named(info, kColFn, sTRUNCATE);
    size_t size = c->bytesIn;
    const KIV_RETCODE rc = sch_col_copy_to_buff_fcn(c->ci, c->buffer, &size, nullptr, &v);
    if (rc < 0) return named(info, kColFn, rc);
    KIV_ASSERT(size <= c->bytesIn);
    if (c->bytesOut != nullptr) *c->bytesOut = size;
    return named(info, kColFn, rc);
}

KIV_RETCODE read_col_into_string(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const ROW_READ_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr && c->ci != nullptr);
    if (c->bytesOut != nullptr) *c->bytesOut = 0;
    if (c->buffer == nullptr) return named(info, kStringFn, eINVNULLARG);
    KIV_VALUE v{};
    KIV_TRY(named(info, kStringFn, row_get_column(row, c->ci, &v)));
    if (v.status == vsNULL) return named(info, kStringFn, sNULLVAL);
    if (v.status != vsOKAY || sch_col_is_lob(c->ci)) return sOKAY;
    if (c->bytesIn == 0) return named(info, kStringFn, sTRUNCATE);
    size_t size = c->bytesIn;
    const KIV_RETCODE rc =
        sch_col_copy_to_str_fcn(c->ci, c->timeZone, static_cast<char *>(c->buffer), &size, nullptr, &v);
    if (rc < 0) return named(info, kStringFn, rc);
    KIV_ASSERT(size <= c->bytesIn);
    if (c->bytesOut != nullptr) *c->bytesOut = size;
    return named(info, kStringFn, rc);
}

// ---- keys ------------------------------------------------------------------------

KIV_RETCODE read_key_into_structure(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const KEY_READ_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr && c->ki != nullptr);
    if (c->bytesOut != nullptr) *c->bytesOut = 0;
    if (c->buffer == nullptr) return named(info, kKeyFn, eINVNULLARG);
    if (!validMult(c->mult)) return named(info, kKeyFn, eINVARG);
    auto *to = static_cast<uint8_t *>(c->buffer);
    const size_t room = c->bytesIn;
    const size_t whole = sch_key_byte_len_with_mult(c->ki, c->mult);
    KIV_RETCODE result = sOKAY;
    for (uint16_t i = 0; i < sch_key_num_elems(c->ki); ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(c->ki, i);
        SCH_COL_INFO_C col = sch_elem_col(e);
        uint32_t len = sch_col_byte_len(col); // the stored layout's; replaced for another mult
        const uint32_t off = sch_elem_offset_with_mult(e, c->mult, &len);
        const uint32_t hvo = sch_elem_has_value_offset_with_mult(e, c->mult);
        KIV_VALUE v{};
        KIV_TRY(named(info, kKeyFn, row_get_column(row, col, &v)));
        if (off >= room) {
            result = sTRUNCATE;
            break;
        }
        KIV_HAS_VALUE_T *hv = hvo != 0 && hvo < room ? to + hvo : nullptr;
        if (v.status != vsOKAY) {
            // NULL: only the has-value byte says so.
            if (hv != nullptr) *hv = 0;
            continue;
        }
        // The room left, and never past the element's own field: a value
        // longer than the field at this many bytes a character would
        // otherwise run over the next element.
        KIV_ASSERT(len != 0);
        size_t size = std::min<size_t>(len, room - off);
        const KIV_RETCODE rc = sch_col_copy_to_buff_fcn(col, to + off, &size, hv, &v);
        if (rc == sTRUNCATE) {
            result = sTRUNCATE;
            break;
        }
        if (rc != sOKAY) return named(info, kKeyFn, rc);
    }
    if (result == sOKAY && room < whole) result = sTRUNCATE;
    if (c->bytesOut != nullptr) *c->bytesOut = std::min(room, whole);
    return named(info, kKeyFn, result);
}

KIV_RETCODE read_key_into_col_values(KIV_ROW *row, const void *ctx, const char **info) {
    const auto *c = static_cast<const KEY_VALUES_CTX *>(ctx);
    KIV_ASSERT(row != nullptr && c != nullptr && info != nullptr && c->ki != nullptr);
    const uint32_t n = std::min<uint32_t>(c->count, sch_key_num_elems(c->ki));
    if (n != 0 && c->values == nullptr) return named(info, kKeyValuesFn, eINVNULLARG);
    // Every entry starts without value, so that a failure half-way leaves
    // none holding a payload it does not own.
    for (uint32_t i = 0; i < n; ++i) c->values[i].value = KIV_VALUE{};
    KIV_RETCODE rc = sOKAY;
    uint32_t filled = 0;
    for (; filled < n; ++filled) {
        SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(c->ki, static_cast<uint16_t>(filled)));
        KIV_COLUMN_VALUE *entry = &c->values[filled];
        entry->columnId = sch_col_constant(col);
        KIV_VALUE v{};
        rc = row_get_column(row, col, &v);
        if (rc == sOKAY) rc = sch_col_copy_fcn(col, &entry->value, &v, SIZE_MAX, c->tag);
        if (rc < 0) {
            // The type's copy sets the status before the payload: a failed
            // copy owns nothing.
            entry->value = KIV_VALUE{};
            break;
        }
        KIV_ASSERT(rc == sOKAY);
    }
    if (rc >= 0) return sOKAY;
    for (uint32_t i = 0; i < filled; ++i) {
        SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(c->ki, static_cast<uint16_t>(i)));
        sch_col_free_fcn(col, &c->values[i].value, c->tag);
        c->values[i].value = KIV_VALUE{};
    }
    return named(info, kKeyValuesFn, rc);
}
