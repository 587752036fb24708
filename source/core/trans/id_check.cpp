// id_check.cpp - the translation of public table, column, reference and key
// ids into the handle's schema, and the checks that a row id or row address
// names a row.
//
// Ids are looked up in db->sch, the first member's model (the members of a
// union share one catalog). Before a schema is loaded the system-files table
// (index 0) is the only table, so its ids are still answered: a catalog is
// read through it.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/trans/trans.h"

namespace {

// The id checks report on the handle's own error handle, without info text.
KIV_RETCODE refuse(KIV_DB_C db, KIV_RETCODE code) { return KIV_RAISE(db->head.hErr, code, nullptr); }

// The first key of ci's table, in key order, whose only element is ci.
SCH_KEY_INFO_C singleColumnKey(SCH_COL_INFO_C ci) {
    KIV_ASSERT(ci != nullptr && ci->table != nullptr);
    for (SCH_KEY_INFO_C k = sch_iterate_keys(ci->table, nullptr, KIV_FORWARD); k != nullptr;
         k = sch_iterate_keys(ci->table, k, KIV_FORWARD)) {
        KIV_ASSERT(k->table == ci->table);
        if (k->num_elems == 1 && k->elems[0].col == ci) return k;
    }
    return nullptr;
}

constexpr char kRowIdFn[] = "dbCheckRowId";

} // namespace

KIV_RETCODE ntable_check(KIV_TABLE_ID id, SCH_TBL_INFO_C *ti, KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    SCH_TBL_INFO_C found = nullptr;
    if (db->sch != nullptr)
        found = sch_find_table_by_constant(db->sch, id, nullptr);
    else if (id == KIV_SYSFILES_TABLE_ID)
        found = sch_get_sysfiles_table();
    // The model finds a table by the index bits alone; the id must be
    // exactly the table's (no stray bits above the index).
    if (found == nullptr || sch_make_table_id(found->ndx) != id) return refuse(db, eINVTABID);
    if (ti != nullptr) *ti = found;
    return sOKAY;
}

KIV_RETCODE ncol_check(KIV_COLUMN_ID id, SCH_COL_INFO_C *ci, KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    // Dropped columns keep their slot without a name; the lookup skips them.
    SCH_COL_INFO_C found = sch_find_col_by_constant(db->sch, id);
    if (found == nullptr) return refuse(db, eINVCOLID);
    KIV_ASSERT(found->name != nullptr);
    if (ci != nullptr) *ci = found;
    return sOKAY;
}

KIV_RETCODE nref_check(KIV_REF_ID id, SCH_REF_INFO_C *ri, KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    SCH_REF_INFO_C found = sch_find_ref_by_constant(db->sch, id);
    if (found == nullptr) return refuse(db, eINVREFID);
    if (ri != nullptr) *ri = found;
    return sOKAY;
}

KIV_RETCODE key_check(KIV_KEY_ID id, SCH_KEY_INFO_C *ki, KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    SCH_KEY_INFO_C found = sch_find_key_by_constant(db->sch, id);
    if (found == nullptr && sch_id_kind(id) == KIV_ID_KIND_COLUMN) {
        // A column id stands for the key made of that column alone.
        if (SCH_COL_INFO_C ci = sch_find_col_by_constant(db->sch, id); ci != nullptr) found = singleColumnKey(ci);
    }
    if (found == nullptr) return refuse(db, eINVKEYID);
    if (ki != nullptr) *ki = found;
    return sOKAY;
}

KIV_RETCODE nkey_check(KIV_KEY_ID id, KIV_BOOL_T allow_rtree, SCH_KEY_INFO_C *ki, KIV_DB_C db) {
    SCH_KEY_INFO_C found = nullptr;
    KIV_TRY(key_check(id, &found, db));
    KIV_ASSERT(found != nullptr);
    if (!allow_rtree && found->method == KIV_KEY_METHOD_RTREE) return refuse(db, eISRTREE);
    if (ki != nullptr) *ki = found;
    return sOKAY;
}

KIV_RETCODE dbCheckRowId(KIV_DB db, KIV_ROWID_T rowId, SCH_TBL_INFO_C ti, KIV_ROWID_T *next, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && ti != nullptr);
    if (next != nullptr) *next = 0;
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    if (uno >= db->no_of_unions || slot == 0) return KIV_RAISE(hErr, eINVROWIDVAL, kRowIdFn);
    KIV_ASSERT(db->db_inst != nullptr);
    DB_INSTANCE *dbi = &db->db_inst[uno];
    // Slots are handed out in order: one at or beyond the next free slot was
    // never a row. A drawer without item zero has handed out none.
    KIV_SLOT free = 1;
    if (const KIV_RETCODE rc = iz_getnext(sch_tbl_drawer(ti), &free, hErr, dbi); rc != sOKAY && rc != sNOTFOUND)
        return rc;
    KIV_ASSERT(free >= 1);
    if (slot >= free) {
        if (next != nullptr) *next = kiv_rowidEncode(uno, free);
        return KIV_RAISE(hErr, eINVROWIDVAL, kRowIdFn);
    }
    KIV_DB_OBJ_STATUS status = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(ti, slot, NOPGHOLD, nullptr, nullptr, &status, hErr, dbi));
    if ((status & KIV_DB_OBJ_CONTENT) == 0) return KIV_RAISE(hErr, eDELETED, kRowIdFn);
    return sOKAY;
}

KIV_RETCODE check_rowAddr(const DB_ROWADDR *addr, KIV_DB_C db) {
    KIV_ASSERT(addr != nullptr && db != nullptr);
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(addr->rowId, &uno);
    if (addr->ti == nullptr || slot == 0 || uno >= db->no_of_unions)
        return KIV_RAISE(db->head.hErr, eINVROWIDVAL, "check_rowAddr");
    return sOKAY;
}
