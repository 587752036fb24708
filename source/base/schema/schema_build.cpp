// schema_build.cpp - building the schema model: creating records in their
// slots, sizing the slot arrays, setting and linking fields, and finalising
// columns, keys and references.
//
// The JSON catalog loader and the DDL compiler both build a schema through
// these operations. Every failure is returned as a result code and leaves
// what was not yet changed as it was. All memory comes from the schema's
// tag. The system-files table and its drawers are shared constants, so
// nothing here may change them.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "psp/tag_new.h"

namespace {

// Zero-filled memory is what makes a fresh slot read as empty: the create functions test a slot
// against nullptr, and the setters treat a null pointer as not yet linked.
constexpr int32_t kZero = PSP_MEM_PLAIN | PSP_MEM_ZERO;
constexpr uint16_t kGrowStep = 5; // AVL and owner arrays grow by this many slots

// Reads through sch without a test, so callers first reject a null schema or, for a part of a
// table, pass the writable() check.
PSP_MEMTAG tagOf(SCH_INFO sch) { return sch->tag; }

// A user table: one that belongs to a schema (the system-files table does not).
bool writable(SCH_TBL_INFO tbl) { return tbl != nullptr && tbl->sch != nullptr; }

// Grows a slot array to n slots, new slots empty. Same size: nothing; smaller
// than cur: eRANGE.
template <class T>
KIV_RETCODE sch_new_size_input(PSP_MEMTAG tag, T **array, uint32_t cur, uint32_t n) {
    // Equal sizes return before the allocator is reached, so asking for 0 slots of a still empty
    // array succeeds and leaves the pointer null.
    if (n == cur) return sOKAY;
    if (n < cur) return eRANGE;
    // The fifth argument is the size of the added tail: going from 5 slots to 10 asks for 10
    // elements, of which the last 5 are new. The result goes through a local, so on failure *array
    // still points at the old block. The caller's counter is not touched here; each caller stores
    // n only after sOKAY.
    void *p = PSP_EXTEND_MEM(*array, sizeof(T) * n, tag, kZero, sizeof(T) * (n - cur), nullptr);
    if (p == nullptr) return eNOMEMORY;
    *array = static_cast<T *>(p);
    return sOKAY;
}

// Adds one item to an array whose count is also its allocated size, with no spare room kept. With
// a count of 2, the block is extended to 3 elements, the item lands at index 2 and the count
// becomes 3. On failure neither the array nor the count changes, so callers append before they set
// their own link.
template <class T>
KIV_RETCODE append(PSP_MEMTAG tag, T **array, uint16_t *count, T item) {
    // The count is 16 bits wide, so one more item at 65535 would wrap it to 0 and lose track of
    // the whole list.
    if (*count == UINT16_MAX) return eRANGE;
    void *p = PSP_EXTEND_MEM(*array, sizeof(T) * (*count + 1u), tag, kZero, sizeof(T), nullptr);
    if (p == nullptr) return eNOMEMORY;
    *array = static_cast<T *>(p);
    (*array)[(*count)++] = item;
    return sOKAY;
}

// Allocates a zeroed record and puts it in an empty slot. An occupied slot is refused, not
// replaced, because other records may already point at the one it holds. On any failure both *slot
// and *out keep their values, so *out means something only after sOKAY.
template <class T>
KIV_RETCODE newRecord(PSP_MEMTAG tag, T **slot, T **out) {
    if (*slot != nullptr) return eBADCAT;
    auto *rec = kiv::tagNew<T>(tag, kZero);
    if (rec == nullptr) return eNOMEMORY;
    *slot = rec;
    *out = rec;
    return sOKAY;
}

using kiv::kClassBinary;
using kiv::kClassBool;
using kiv::kClassChar;
using kiv::kClassDateTime;
using kiv::kClassDecimal;
using kiv::kClassFloat;
using kiv::kClassInt;
using kiv::typeClass;

// Turns a drawer index into a record that may be changed. An index past next_drawer, an empty slot
// and a drawer without a schema all give nullptr, so callers can write the obj back pointer
// through any result that is not null.
SCH_DRAWER_INFO findDrawer(SCH_INFO sch, KIV_DRAWER ndx) {
    if (ndx >= sch->next_drawer) return nullptr;
    SCH_DRAWER_INFO d = sch->drawers[ndx];
    return d != nullptr && d->sch != nullptr ? d : nullptr; // system drawers are constant
}

// A null text is valid and clears the field, so every setter built on this can also remove a name,
// format or check text.
KIV_RETCODE keepText(PSP_MEMTAG tag, char **field, const char *text) { return sch_string_input(tag, field, text); }

// The name of a key that has none: its columns' names joined by '_', in the
// schema's tag. *name stays NULL for a key that has a name or no elements.
KIV_RETCODE keyDefaultName(SCH_KEY_INFO key, char **name) {
    *name = nullptr;
    // Returning sOKAY with a null *name means there is nothing to assign; callers must test the
    // name as well as the result code.
    if (key->name != nullptr || key->num_elems == 0) return sOKAY;
    size_t len = 0;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_COL_INFO c = key->elems[i].col;
        // A dropped column has no name, so a default name cannot be built from it. This pass
        // checks every element before anything is allocated, which is why the copying pass below
        // reads the same pointers without tests.
        if (c == nullptr || c->name == nullptr) return eBADCAT;
        // The extra 1 per column pays for the separators and the final zero together. For columns
        // "id" and "name" the sum is 3 + 5 = 8, exactly "id_name" plus its terminator.
        len += strlen(c->name) + 1;
    }
    auto *text = kiv::tagNewArray<char>(tagOf(key->table->sch), len, PSP_MEM_PLAIN);
    if (text == nullptr) return eNOMEMORY;
    char *p = text;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        // The separator goes in front of every name but the first, so none trails at the end and
        // the length computed above is used up exactly.
        if (i != 0) *p++ = '_';
        const size_t n = strlen(key->elems[i].col->name);
        memcpy(p, key->elems[i].col->name, n);
        p += n;
    }
    *p = 0;
    *name = text;
    return sOKAY;
}

} // namespace

extern "C" {

// Replaces an owned string with a copy of text, or with null when text is null. The field must
// hold either null or a string allocated under the same tag, because the old value is freed with
// that tag.
KIV_RETCODE sch_string_input(PSP_MEMTAG tag, char **field, const char *text) {
    if (field == nullptr) return eINVNULLARG;
    char *copy = nullptr;
    if (text != nullptr) {
        copy = kiv::tagStrdup(tag, text);
        if (copy == nullptr) return eNOMEMORY;
    }
    // The old string is freed only after the copy exists. That keeps the old value when memory
    // runs out, and lets text point into the very string being replaced.
    if (*field != nullptr) PSP_FREE_MEM(*field, tag);
    *field = copy;
    return sOKAY;
}

// ---- creating records ------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_tbl_create(SCH_INFO sch, KIV_TBL_INDEX ndx, SCH_TBL_INFO *out) {
    if (sch == nullptr || out == nullptr) return eINVNULLARG;
    // The bound is next_table, not the array size, so sch_set_max_table and then
    // sch_set_next_table have to run before a table can be created in a slot.
    if (ndx >= sch->next_table) return eRANGE;
    KIV_TRY(newRecord(tagOf(sch), &sch->tables[ndx], out));
    // Lookup data kept for the schema was built for the earlier set of tables, so it is dropped as
    // soon as a slot is filled. Creating columns and keys and changing the live table count do the
    // same.
    kiv::schForgetLookups(sch);
    KIV_ASSERT(sch->tables[ndx] == *out);
    (*out)->ndx = ndx;
    (*out)->sch = sch;
    return sOKAY;
}

// Here the bound is the array size max_col, not next_col, so a column can be created as soon as
// the array is large enough, whatever next_col says at that moment.
KIV_EXPORT KIV_RETCODE sch_col_create(SCH_TBL_INFO tbl, KIV_COL_INDEX ndx, SCH_COL_INFO *out) {
    if (tbl == nullptr || out == nullptr) return eINVNULLARG;
    // Besides refusing the shared system table, this guarantees that tbl->sch is not null for the
    // tag lookup below.
    if (!writable(tbl)) return eBADCAT;
    if (ndx >= tbl->max_col) return eRANGE;
    KIV_TRY(newRecord(tagOf(tbl->sch), &tbl->cols[ndx], out));
    kiv::schForgetLookups(tbl->sch);
    SCH_COL_INFO col = *out;
    KIV_ASSERT(tbl->cols[ndx] == col);
    col->ndx = ndx;
    col->table = tbl;
    // The type carries its own schema pointer because the type setters receive only the type, and
    // need the schema for its memory tag and its locale.
    col->type.sch = tbl->sch;
    col->def.status = vsNOVAL;
    // The zero left by the allocation would be a valid key index, so the absence of a key has to
    // be written explicitly.
    col->keyid = KIV_NO_INDEX;
    return sOKAY;
}

// As with columns, the bound is the array size. The key starts without elements;
// sch_key_set_num_elems gives it some and sch_elem_set_col then binds each one to a column.
KIV_EXPORT KIV_RETCODE sch_key_create(SCH_TBL_INFO tbl, KIV_KEY_INDEX ndx, SCH_KEY_INFO *out) {
    if (tbl == nullptr || out == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    if (ndx >= tbl->max_keys) return eRANGE;
    KIV_TRY(newRecord(tagOf(tbl->sch), &tbl->keys[ndx], out));
    kiv::schForgetLookups(tbl->sch);
    (*out)->ndx = ndx;
    (*out)->table = tbl;
    return sOKAY;
}

// References have no separate maximum: sch_tbl_set_next_ref grows the array and the counter
// together, so next_ref is both the array size and the limit for indexes.
KIV_EXPORT KIV_RETCODE sch_ref_create(SCH_TBL_INFO tbl, KIV_REF_INDEX ndx, SCH_REF_INFO *out) {
    if (tbl == nullptr || out == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    if (ndx >= tbl->next_ref) return eRANGE;
    KIV_TRY(newRecord(tagOf(tbl->sch), &tbl->refs[ndx], out));
    (*out)->ndx = ndx;
    (*out)->table = tbl;
    return sOKAY;
}

// next_domain is likewise both array size and limit, set by sch_set_next_domain. The embedded type
// gets the schema pointer too, so the type setters work on a domain's type just as on a column's.
KIV_EXPORT KIV_RETCODE sch_dom_create(SCH_INFO sch, KIV_DOM_INDEX ndx, SCH_DOMAIN_INFO *out) {
    if (sch == nullptr || out == nullptr) return eINVNULLARG;
    if (ndx >= sch->next_domain) return eRANGE;
    KIV_TRY(newRecord(tagOf(sch), &sch->domains[ndx], out));
    (*out)->ndx = ndx;
    (*out)->sch = sch;
    (*out)->type.sch = sch;
    (*out)->def.status = vsNOVAL;
    return sOKAY;
}

// The new drawer has no owner yet. Its type and source indexes must be set before a table, key or
// reference can be linked to it, because those links compare them.
KIV_EXPORT KIV_RETCODE sch_drawer_create(SCH_INFO sch, KIV_DRAWER ndx, SCH_DRAWER_INFO *out) {
    if (sch == nullptr || out == nullptr) return eINVNULLARG;
    if (ndx >= sch->next_drawer) return eRANGE;
    KIV_TRY(newRecord(tagOf(sch), &sch->drawers[ndx], out));
    (*out)->ndx = ndx;
    (*out)->sch = sch;
    return sOKAY;
}

// ---- sizing the arrays -------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_set_max_table(SCH_INFO sch, KIV_TBL_INDEX n) {
    if (sch == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sch_new_size_input(tagOf(sch), &sch->tables, sch->max_table, n);
    // The counter follows the array only on success, so max_table never claims more slots than
    // were allocated.
    if (rc == sOKAY) sch->max_table = n;
    return rc;
}

KIV_EXPORT KIV_RETCODE sch_set_max_drawer(SCH_INFO sch, KIV_DRAWER n) {
    if (sch == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sch_new_size_input(tagOf(sch), &sch->drawers, sch->max_drawer, n);
    if (rc == sOKAY) sch->max_drawer = n;
    return rc;
}

// One call both enlarges the array and opens the new slots to sch_dom_create. A smaller n is
// refused with eRANGE, so existing domains cannot fall outside the array.
KIV_EXPORT KIV_RETCODE sch_set_next_domain(SCH_INFO sch, KIV_DOM_INDEX n) {
    if (sch == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sch_new_size_input(tagOf(sch), &sch->domains, sch->next_domain, n);
    if (rc == sOKAY) sch->next_domain = n;
    return rc;
}

// Generates the resizers for a table's arrays. The counter argument must be the field that records
// the allocated size, since it serves as the old size when the tail to be zeroed is worked out.
// These arrays only grow; a smaller n returns eRANGE.
#define KIV_TBL_RESIZER(fn, array, counter, T)                                                                         \
    KIV_RETCODE fn(SCH_TBL_INFO tbl, T n) {                                                                            \
        if (tbl == nullptr) return eINVNULLARG;                                                                        \
        if (!writable(tbl)) return eBADCAT;                                                                            \
        KIV_RETCODE rc = sch_new_size_input(tagOf(tbl->sch), &tbl->array, tbl->counter, n);                            \
        if (rc == sOKAY) tbl->counter = n;                                                                             \
        return rc;                                                                                                     \
    }

// The refs array is sized by next_ref, the other four by their max_ fields. The avls and owners
// arrays are also enlarged on demand, by sch_key_finalize and sch_ref_set_reftab, while cols, keys
// and refs must be sized by the caller before records are created.
KIV_TBL_RESIZER(sch_tbl_set_max_cols, cols, max_col, KIV_COL_INDEX)
KIV_TBL_RESIZER(sch_tbl_set_max_keys, keys, max_keys, KIV_KEY_INDEX)
KIV_TBL_RESIZER(sch_tbl_set_max_avls, avls, max_avls, KIV_KEY_INDEX)
KIV_TBL_RESIZER(sch_tbl_set_max_owners, owners, max_owns, KIV_REF_INDEX)
KIV_TBL_RESIZER(sch_tbl_set_next_ref, refs, next_ref, KIV_REF_INDEX)
#undef KIV_TBL_RESIZER

// ---- counters ---------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_set_next_drawer(SCH_INFO sch, KIV_DRAWER n) {
    if (sch == nullptr) return eINVNULLARG;
    // n may equal max_drawer, as it is one past the last usable index. Lowering the counter frees
    // nothing, but findDrawer no longer returns the drawers beyond it.
    if (n > sch->max_drawer) return eRANGE;
    sch->next_drawer = n;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_set_next_table(SCH_INFO sch, KIV_TBL_INDEX n) {
    if (sch == nullptr) return eINVNULLARG;
    // Raising next_table fills no slots: those without a record stay null, so loops up to
    // next_table have to test each slot, as sch_calc_num_refs does.
    if (n > sch->max_table) return eRANGE;
    sch->next_table = n;
    return sOKAY;
}

// This is the live count, stored as given and not compared with next_table, because unused slots
// can make the two differ.
KIV_EXPORT KIV_RETCODE sch_set_num_tables(SCH_INFO sch, KIV_TBL_INDEX n) {
    if (sch == nullptr) return eINVNULLARG;
    sch->num_tables = n;
    kiv::schForgetLookups(sch);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_set_num_drawers(SCH_INFO sch, KIV_DRAWER n) {
    if (sch == nullptr) return eINVNULLARG;
    sch->num_drawers = n;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_set_num_domains(SCH_INFO sch, KIV_DOM_INDEX n) {
    if (sch == nullptr) return eINVNULLARG;
    sch->num_domains = n;
    return sOKAY;
}

// A live count is stored as given; a next_ counter bounds iteration over its
// array and so may not pass the array's size.
#define KIV_TBL_COUNTER(fn, counter, T, bound)                                                                         \
    KIV_RETCODE fn(SCH_TBL_INFO tbl, T n) {                                                                            \
        if (tbl == nullptr) return eINVNULLARG;                                                                        \
        if (!writable(tbl)) return eBADCAT;                                                                            \
        if (n > (bound)) return eRANGE;                                                                                \
        tbl->counter = n;                                                                                              \
        return sOKAY;                                                                                                  \
    }

// Live counts pass UINT16_MAX as the bound, so the array size is not consulted. Each next_ counter
// passes its max_ field, so the array has to be sized first: with max_col at 4, a next_col of 4 is
// accepted and 5 returns eRANGE.
KIV_TBL_COUNTER(sch_tbl_set_num_cols, num_cols, KIV_COL_INDEX, UINT16_MAX)
KIV_TBL_COUNTER(sch_tbl_set_next_col, next_col, KIV_COL_INDEX, tbl->max_col)
KIV_TBL_COUNTER(sch_tbl_set_num_keys, num_keys, KIV_KEY_INDEX, UINT16_MAX)
KIV_TBL_COUNTER(sch_tbl_set_next_key, next_key, KIV_KEY_INDEX, tbl->max_keys)
KIV_TBL_COUNTER(sch_tbl_set_num_refs, num_refs, KIV_REF_INDEX, UINT16_MAX)
KIV_TBL_COUNTER(sch_tbl_set_num_avls, num_avls, KIV_KEY_INDEX, UINT16_MAX)
KIV_TBL_COUNTER(sch_tbl_set_next_avl, next_avl, KIV_KEY_INDEX, tbl->max_avls)
KIV_TBL_COUNTER(sch_tbl_set_num_owners, num_owns, KIV_REF_INDEX, UINT16_MAX)
KIV_TBL_COUNTER(sch_tbl_set_next_owner, next_own, KIV_REF_INDEX, tbl->max_owns)
#undef KIV_TBL_COUNTER

// ---- schema fields ------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_set_name(SCH_INFO sch, const char *name) {
    if (sch == nullptr) return eINVNULLARG;
    return keepText(tagOf(sch), &sch->name, name);
}

KIV_EXPORT KIV_RETCODE sch_set_catver(SCH_INFO sch, uint32_t catver) {
    if (sch == nullptr) return eINVNULLARG;
    sch->catver = catver;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_set_dbver(SCH_INFO sch, uint32_t dbver) {
    if (sch == nullptr) return eINVNULLARG;
    sch->dbver = dbver;
    return sOKAY;
}

KIV_RETCODE sch_set_encryption(SCH_INFO sch, KIV_ENC_TYPE encryption) {
    if (sch == nullptr) return eINVNULLARG;
    sch->encryption = encryption;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_set_locale(SCH_INFO sch, const char *name) {
    if (sch == nullptr || name == nullptr) return eINVNULLARG;
    if (sch->locale_text != nullptr) {
        // Once a locale name is recorded, a different one is refused, because character types copy
        // the locale handle and would otherwise disagree with the schema. The comparison is exact,
        // so a difference in letter case counts as another locale.
        if (strcmp(sch->locale_text, name) != 0) return eLOCALEMISMATCH;
        // Same locale again: keep the object already made.
        if (sch->locale != static_cast<locale_t>(0)) {
            sch->use_locale = KIV_TRUE;
            return sOKAY;
        }
    }
    // The object is made before the name is stored, so an unknown locale name leaves the schema
    // unchanged. Until it is assigned to sch->locale this function owns it, which is why a failed
    // copy of the name has to free it.
    locale_t loc = psp_createlocale(LC_COLLATE_MASK, name);
    if (loc == static_cast<locale_t>(0)) return eINVLOCALE;
    KIV_RETCODE rc = keepText(tagOf(sch), &sch->locale_text, name);
    if (rc != sOKAY) {
        psp_freelocale(loc);
        return rc;
    }
    // Character types copy these two fields when sch_type_set_data_type runs, so a type set before
    // this point does not pick up the new locale by itself. Set the schema's locale before the
    // types.
    sch->locale = loc;
    sch->use_locale = KIV_TRUE;
    return sOKAY;
}

// ---- table fields -------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_tbl_set_name(SCH_TBL_INFO tbl, const char *name) {
    if (tbl == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    return keepText(tagOf(tbl->sch), &tbl->name, name);
}

KIV_EXPORT KIV_RETCODE sch_tbl_set_check_str(SCH_TBL_INFO tbl, const char *text) {
    if (tbl == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    return keepText(tagOf(tbl->sch), &tbl->check_str, text);
}

KIV_EXPORT KIV_RETCODE sch_tbl_set_check_name(SCH_TBL_INFO tbl, const char *name) {
    if (tbl == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    return keepText(tagOf(tbl->sch), &tbl->check_name, name);
}

KIV_EXPORT KIV_RETCODE sch_tbl_set_type(SCH_TBL_INFO tbl, KIV_TABLE_TYPE type) {
    if (tbl == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    tbl->type = type;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_tbl_set_max_rows(SCH_TBL_INFO tbl, KIV_SLOT max_rows) {
    if (tbl == nullptr) return eINVNULLARG;
    if (!writable(tbl)) return eBADCAT;
    tbl->max_rows = max_rows;
    return sOKAY;
}

// There is no result code here: a null table or the system table is silently ignored.
void sch_tbl_set_offset(SCH_TBL_INFO tbl, uint32_t offset) {
    if (writable(tbl)) tbl->offset = offset;
}

KIV_EXPORT KIV_RETCODE sch_tbl_set_drawer(SCH_TBL_INFO tbl, KIV_DRAWER drawer) {
    if (tbl == nullptr) return eINVNULLARG;
    // Both of these values are accepted as a request to do nothing, even for a read-only table. A
    // drawer linked earlier stays linked.
    if (drawer == KIV_NO_DRAWER || drawer == KIV_NO_DRAWER - 1) return sOKAY;
    if (!writable(tbl)) return eBADCAT;
    SCH_DRAWER_INFO d = findDrawer(tbl->sch, drawer);
    // The drawer must already describe this table: its type and both source indexes are compared,
    // and for a table drawer both are the table's own index. Table 7, for example, needs src_tblid
    // 7 and src_id 7. The drawer setters therefore have to run before this call.
    if (d == nullptr || d->type != KIV_DRAWER_TABLE || d->src_tblid != tbl->ndx || d->src_id != tbl->ndx)
        return eBADCAT;
    // The link is kept in both directions, and both sides are written only after every check has
    // passed.
    tbl->drawer = d;
    d->obj.tbl = tbl;
    return sOKAY;
}

// ---- column fields ------------------------------------------------------------------

#define KIV_COL_GUARD(col)                                                                                             \
    do {                                                                                                               \
        if ((col) == nullptr) return eINVNULLARG;                                                                      \
        if (!writable((col)->table)) return eBADCAT;                                                                   \
    } while (0)

KIV_EXPORT KIV_RETCODE sch_col_set_name(SCH_COL_INFO col, const char *name) {
    KIV_COL_GUARD(col);
    return keepText(tagOf(col->table->sch), &col->name, name);
}

KIV_EXPORT KIV_RETCODE sch_col_set_format(SCH_COL_INFO col, const char *format) {
    KIV_COL_GUARD(col);
    return keepText(tagOf(col->table->sch), &col->format, format);
}

KIV_EXPORT KIV_RETCODE sch_col_set_width(SCH_COL_INFO col, uint16_t width) {
    KIV_COL_GUARD(col);
    col->width = width;
    return sOKAY;
}

// The value is a set of bits and replaces the previous set as a whole. sch_ref_finalize_locking
// later reads SCH_COL_USAGE_KEY from it.
KIV_EXPORT KIV_RETCODE sch_col_set_usage(SCH_COL_INFO col, uint16_t usage) {
    KIV_COL_GUARD(col);
    col->usage = usage;
    return sOKAY;
}

// The constraint name is optional: a null cname clears it and still marks the column as not null.
// The flag is set only after the name is stored, so a failed copy leaves both as they were.
KIV_EXPORT KIV_RETCODE sch_col_set_not_null(SCH_COL_INFO col, const char *cname) {
    KIV_COL_GUARD(col);
    KIV_RETCODE rc = keepText(tagOf(col->table->sch), &col->not_null_cname, cname);
    if (rc == sOKAY) col->not_null = KIV_TRUE;
    return rc;
}

KIV_EXPORT KIV_RETCODE sch_col_set_domain(SCH_COL_INFO col, KIV_DOM_INDEX dom) {
    KIV_COL_GUARD(col);
    // A column has either its own type or a domain's, and the domain comes first.
    if (kiv::schColType(col)->type != KIV_NOVAL) return eBADCAT;
    SCH_INFO sch = col->table->sch;
    // The domain has to exist in its slot already, so domains are created before the columns that
    // use them.
    if (dom >= sch->next_domain || sch->domains[dom] == nullptr) return eBADCAT;
    col->domain = sch->domains[dom];
    KIV_ASSERT(col->domain->sch == sch && col->domain->ndx == dom);
    kiv::schSetDomainColumnType(col->domain);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_col_set_key(SCH_COL_INFO col, KIV_KEY_INDEX key) {
    KIV_COL_GUARD(col);
    // keyid and key describe the same link and are always changed together; KIV_NO_INDEX clears
    // both.
    if (key == KIV_NO_INDEX) {
        col->keyid = KIV_NO_INDEX;
        col->key = nullptr;
        return sOKAY;
    }
    // The limit is next_key, not max_keys as in sch_key_create. A key can thus be created and
    // still be out of reach here until next_key is raised past its index.
    if (key >= col->table->next_key) return eRANGE;
    if (col->table->keys[key] == nullptr) return eBADCAT;
    col->keyid = key;
    col->key = col->table->keys[key];
    KIV_ASSERT(col->key->table == col->table && col->key->ndx == key);
    return sOKAY;
}

// A column holds a single ref pointer, so a later call replaces the earlier one. The full list of
// references using a column is c->refs, which sch_ref_set_col fills. sch_ref_finalize calls this
// function for each of its columns.
KIV_EXPORT KIV_RETCODE sch_col_set_ref(SCH_COL_INFO col, KIV_REF_INDEX ref) {
    KIV_COL_GUARD(col);
    if (ref >= col->table->next_ref) return eRANGE;
    if (col->table->refs[ref] == nullptr) return eBADCAT;
    col->ref = col->table->refs[ref];
    KIV_ASSERT(col->ref->table == col->table);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_col_set_reftab(SCH_COL_INFO col, KIV_TBL_INDEX tbl) {
    KIV_COL_GUARD(col);
    SCH_INFO sch = col->table->sch;
    if (tbl >= sch->next_table) return eRANGE;
    if (sch->tables[tbl] == nullptr) return eBADCAT;
    col->reftab = sch->tables[tbl];
    KIV_ASSERT(col->reftab->ndx == tbl);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_col_set_refcol(SCH_COL_INFO col, KIV_COL_INDEX refcol) {
    KIV_COL_GUARD(col);
    // The column index is looked up in the table chosen by sch_col_set_reftab, so that call must
    // come first; without it the result is eBADCAT.
    SCH_TBL_INFO owner = col->reftab;
    if (owner == nullptr) return eBADCAT;
    if (refcol >= owner->max_col) return eRANGE;
    if (owner->cols[refcol] == nullptr) return eBADCAT;
    col->refcol = owner->cols[refcol];
    KIV_ASSERT(col->refcol->table == owner && col->refcol->ndx == refcol);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_col_set_blob_drawer(SCH_COL_INFO col, KIV_DRAWER drawer) {
    KIV_COL_GUARD(col);
    // Tested separately because findDrawer returns nullptr for every kind of miss. This way an
    // index out of range gives eRANGE, while an empty slot or a drawer of the wrong type gives
    // eBADCAT.
    if (drawer >= col->table->sch->next_drawer) return eRANGE;
    SCH_DRAWER_INFO d = findDrawer(col->table->sch, drawer);
    if (d == nullptr || d->type != KIV_DRAWER_BLOB) return eBADCAT;
    col->drawer = d;
    d->obj.col = col;
    return sOKAY;
}

// ---- type fields ---------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_type_set_data_type(SCH_TYPE_INFO type, KIV_TYPE code, KIV_BOOL_T unicode_enabled) {
    if (type == nullptr) return eINVNULLARG;
    KIV_TYPE stored = code;
    // With Unicode disabled, the two wide character codes are stored as their UTF-8 counterparts:
    // KIV_WCHAR becomes KIV_WCHAR_UTF8. The type information is still looked up with the caller's
    // original code together with the flag, so later code must test type->type for the UTF-8
    // codes.
    if (!unicode_enabled) {
        if (code == KIV_WCHAR) stored = KIV_WCHAR_UTF8;
        if (code == KIV_WVARCHAR) stored = KIV_WVARCHAR_UTF8;
    }
    type->type = stored;
    type->type_info = b_typeGetInfoEx(code, unicode_enabled);
    // A character type takes the schema's current locale settings by value. A type that belongs to
    // no schema skips this step and is still accepted.
    if (typeClass(stored) == kClassChar && type->sch != nullptr) {
        type->x.chr.locale = type->sch->locale;
        type->x.chr.use_locale = type->sch->use_locale;
    }
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_type_set_elems(SCH_TYPE_INFO type, uint16_t elems) {
    if (type == nullptr) return eINVNULLARG;
    // The data type must be set before the element count, since the class decides whether a count
    // is allowed at all: only boolean, integer and floating-point types take one.
    const uint32_t c = typeClass(type->type);
    if (c != kClassBool && c != kClassInt && c != kClassFloat) return eBADCAT;
    type->elems = elems;
    return sOKAY;
}

// Stores the one number that the type's class calls for: a length for character and binary types,
// a precision for decimals and for times. The data type therefore has to be set first, and classes
// with neither return eBADCAT.
KIV_EXPORT KIV_RETCODE sch_type_set_length(SCH_TYPE_INFO type, uint32_t len) {
    if (type == nullptr) return eINVNULLARG;
    const uint32_t c = typeClass(type->type);
    // Large objects share these classes but take no length, so they fall through to eBADCAT at the
    // end.
    if ((c == kClassChar || c == kClassBinary) && !kiv::isLob(type->type)) {
        // The field is 16 bits wide: 65535 fits, while 65536 would be cut to 0 by the cast.
        if (len > UINT16_MAX) return eRANGE;
        if (c == kClassChar)
            type->x.chr.len = static_cast<uint16_t>(len);
        else
            type->x.bin.len = static_cast<uint16_t>(len);
        return sOKAY;
    }
    // KIV_DATE belongs to the date-time class but has no precision, so it is refused. The
    // precision fields hold 8 bits, hence the limit of 255; 256 would be stored as 0.
    if (c == kClassDecimal || (c == kClassDateTime && type->type != KIV_DATE)) {
        if (len > 255) return eRANGE;
        if (c == kClassDecimal)
            type->x.dec.prec = static_cast<uint8_t>(len);
        else
            type->x.tim.prec = static_cast<uint8_t>(len);
        return sOKAY;
    }
    return eBADCAT;
}

KIV_EXPORT KIV_RETCODE sch_type_set_scale(SCH_TYPE_INFO type, uint8_t scale) {
    if (type == nullptr) return eINVNULLARG;
    if (type->type != KIV_BCD) return eBADCAT;
    type->x.dec.scale = scale;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_type_set_check_str(SCH_TYPE_INFO type, const char *text) {
    if (type == nullptr) return eINVNULLARG;
    // A type without a schema has no memory tag to allocate the text under, so it is refused
    // before anything is copied.
    if (type->sch == nullptr) return eBADCAT;
    return keepText(tagOf(type->sch), &type->check_str, text);
}

KIV_EXPORT KIV_RETCODE sch_type_set_check_name(SCH_TYPE_INFO type, const char *name) {
    if (type == nullptr) return eINVNULLARG;
    if (type->sch == nullptr) return eBADCAT;
    return keepText(tagOf(type->sch), &type->check_name, name);
}

KIV_RETCODE sch_type_set_locale(SCH_TYPE_INFO type, locale_t locale) {
    if (type == nullptr) return eINVNULLARG;
    if (type->sch == nullptr) return eBADCAT;
    type->x.chr.locale = locale;
    return sOKAY;
}

KIV_RETCODE sch_type_set_use_locale(SCH_TYPE_INFO type, KIV_BOOL_T use_locale) {
    if (type == nullptr) return eINVNULLARG;
    if (type->sch == nullptr) return eBADCAT;
    type->x.chr.use_locale = use_locale;
    return sOKAY;
}

// ---- key fields ----------------------------------------------------------------------

// Keys and references: refuse a missing record or one of a read-only table.
#define KIV_TABLE_PART_GUARD(part)                                                                                     \
    do {                                                                                                               \
        if ((part) == nullptr) return eINVNULLARG;                                                                     \
        if (!writable((part)->table)) return eBADCAT;                                                                  \
    } while (0)

KIV_EXPORT KIV_RETCODE sch_key_set_name(SCH_KEY_INFO key, const char *name) {
    KIV_TABLE_PART_GUARD(key);
    return keepText(tagOf(key->table->sch), &key->name, name);
}

KIV_EXPORT KIV_RETCODE sch_key_set_type(SCH_KEY_INFO key, KIV_KEY_TYPE type) {
    KIV_TABLE_PART_GUARD(key);
    SCH_TBL_INFO tbl = key->table;
    if (type == KIV_KEY_TYPE_PRIMARY) {
        // A table has at most one primary key. Giving the same key this type again is accepted,
        // but a second key is refused until the first has been given another type, which clears
        // tbl->pkey below.
        if (tbl->pkey != nullptr && tbl->pkey != key) return eBADCAT;
        tbl->pkey = key;
    } else if (tbl->pkey == key) {
        tbl->pkey = nullptr;
    }
    key->type = type;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_key_set_method(SCH_KEY_INFO key, KIV_KEY_METHOD method) {
    KIV_TABLE_PART_GUARD(key);
    key->method = method;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_key_set_restr(SCH_KEY_INFO key, KIV_BOOL_T restr) {
    KIV_TABLE_PART_GUARD(key);
    key->restr = restr;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_key_set_refcount(SCH_KEY_INFO key, uint32_t refcount) {
    KIV_TABLE_PART_GUARD(key);
    key->refcount = refcount;
    return sOKAY;
}

// Elements can be added but not removed, and existing ones keep their columns. Growing may move
// the array, so element pointers obtained before this call must not be used after it.
KIV_EXPORT KIV_RETCODE sch_key_set_num_elems(SCH_KEY_INFO key, uint16_t n) {
    KIV_TABLE_PART_GUARD(key);
    KIV_TRY(sch_new_size_input(tagOf(key->table->sch), &key->elems, key->num_elems, n));
    // Only the new elements are set up: going from 2 to 4 touches indexes 2 and 3. The back
    // pointer to the key is what lets sch_elem_set_col and sch_elem_set_order work from the
    // element alone.
    for (uint16_t i = key->num_elems; i < n; ++i) {
        key->elems[i].ndx = i;
        key->elems[i].key = key;
        key->elems[i].dir = KIV_FORWARD;
    }
    key->num_elems = n;
    // Anything precomputed from the element list no longer matches, so it is cleared here, as it
    // is when an element's column changes.
    sch_key_clear_shortcuts(key);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_key_set_drawer(SCH_KEY_INFO key, KIV_DRAWER drawer) {
    KIV_TABLE_PART_GUARD(key);
    if (drawer == KIV_NO_DRAWER) {
        // The drawer's back pointer is cleared only if it still names this key, so a drawer that
        // has since been linked to another key keeps that link.
        if (key->drawer != nullptr && key->drawer->obj.key == key) key->drawer->obj.key = nullptr;
        key->drawer = nullptr;
        return sOKAY;
    }
    SCH_DRAWER_INFO d = findDrawer(key->table->sch, drawer);
    if (d == nullptr) return eBADCAT;
    if (d->type != KIV_DRAWER_BTREE && d->type != KIV_DRAWER_HASH && d->type != KIV_DRAWER_RTREE) return eBADCAT;
    // The drawer must name both this table and this key's index within it; the key's own index
    // alone would also match keys of other tables.
    if (d->src_tblid != key->table->ndx || d->src_id != key->ndx) return eBADCAT;
    key->drawer = d;
    d->obj.key = key;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_elem_set_col(SCH_ELEM_INFO elem, KIV_COL_INDEX col) {
    if (elem == nullptr || elem->key == nullptr) return eINVNULLARG;
    SCH_KEY_INFO key = elem->key;
    SCH_TBL_INFO tbl = key->table;
    if (!writable(tbl)) return eBADCAT;
    if (col >= tbl->max_col || tbl->cols[col] == nullptr) return eBADCAT;
    SCH_COL_INFO c = tbl->cols[col];
    // Setting the same column again must stop here, or the column's list would gain the key a
    // second time.
    if (elem->col == c) return sOKAY;
    // The append is the only step that can still fail, so it comes before the element is changed.
    // From here on the column lists the key and the element points at the column.
    KIV_TRY(append(tagOf(tbl->sch), &c->keys, &c->num_keys, key));
    elem->col = c;
    sch_key_clear_shortcuts(key);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_elem_set_order(SCH_ELEM_INFO elem, KIV_DIRECTION dir) {
    if (elem == nullptr || elem->key == nullptr) return eINVNULLARG;
    if (!writable(elem->key->table)) return eBADCAT;
    elem->dir = dir;
    return sOKAY;
}

// ---- reference fields ----------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_ref_set_name(SCH_REF_INFO ref, const char *name) {
    KIV_TABLE_PART_GUARD(ref);
    return keepText(tagOf(ref->table->sch), &ref->name, name);
}

KIV_EXPORT KIV_RETCODE sch_ref_set_on_update(SCH_REF_INFO ref, KIV_REF_ACTION action) {
    KIV_TABLE_PART_GUARD(ref);
    ref->on_update = action;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_on_delete(SCH_REF_INFO ref, KIV_REF_ACTION action) {
    KIV_TABLE_PART_GUARD(ref);
    ref->on_delete = action;
    return sOKAY;
}

// Replaces both per-column arrays with empty ones of n entries. Unlike sch_key_set_num_elems it
// keeps nothing of the old contents, even when n is unchanged, so sch_ref_set_col must run
// afterwards for each position. With n at 0 both arrays become null.
KIV_EXPORT KIV_RETCODE sch_ref_set_num_cols(SCH_REF_INFO ref, uint16_t n) {
    KIV_TABLE_PART_GUARD(ref);
    PSP_MEMTAG tag = tagOf(ref->table->sch);
    SCH_COL_INFO *cols = nullptr;
    KIV_COLUMN_VALUE *vals = nullptr;
    if (n != 0) {
        cols = kiv::tagNewArray<SCH_COL_INFO>(tag, n, kZero);
        vals = kiv::tagNewArray<KIV_COLUMN_VALUE>(tag, n, kZero);
        // The two arrays must stay the same length, so if either allocation fails the other is
        // given back and the reference keeps its old pair.
        if (cols == nullptr || vals == nullptr) {
            if (cols != nullptr) PSP_FREE_MEM(cols, tag);
            if (vals != nullptr) PSP_FREE_MEM(vals, tag);
            return eNOMEMORY;
        }
    }
    if (ref->cols != nullptr) PSP_FREE_MEM(ref->cols, tag);
    if (ref->ref_col_vals != nullptr) PSP_FREE_MEM(ref->ref_col_vals, tag);
    ref->cols = cols;
    ref->ref_col_vals = vals;
    ref->num_cols = n;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_num_sort_cols(SCH_REF_INFO ref, uint16_t n) {
    KIV_TABLE_PART_GUARD(ref);
    PSP_MEMTAG tag = tagOf(ref->table->sch);
    _SCH_SORT_INFO *sorts = nullptr;
    if (n != 0) {
        sorts = kiv::tagNewArray<_SCH_SORT_INFO>(tag, n, kZero);
        if (sorts == nullptr) return eNOMEMORY;
        // Each new entry gets its position, its owner and a forward order. Its column stays null
        // until sch_ref_set_sort_col sets it, which sch_ref_finalize checks for the last entry.
        for (uint16_t i = 0; i < n; ++i) {
            sorts[i].ndx = i;
            sorts[i].ref = ref;
            sorts[i].order = KIV_FORWARD;
        }
    }
    if (ref->sort_cols != nullptr) PSP_FREE_MEM(ref->sort_cols, tag);
    ref->sort_cols = sorts;
    ref->num_sort_cols = n;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_reftab(SCH_REF_INFO ref, KIV_TBL_INDEX tbl) {
    KIV_TABLE_PART_GUARD(ref);
    SCH_INFO sch = ref->table->sch;
    if (tbl >= sch->next_table) return eRANGE;
    SCH_TBL_INFO owner = sch->tables[tbl];
    // The system-files table is constant and cannot own references.
    if (owner == nullptr || !writable(owner)) return eBADCAT;
    // Naming the same owner again changes nothing; going on would enter the reference in the
    // owner's list twice.
    if (ref->reftab == owner) return sOKAY;
    // The owners array grows when it is full, before any field changes. An owner with no slots
    // goes from 0 to 5, and one with all 5 in use goes to 10. Growth is possible up to a size of
    // 65530, since 65530 + 5 is the largest 16-bit value.
    if (owner->next_own >= owner->max_owns) {
        if (owner->max_owns > UINT16_MAX - kGrowStep) return eRANGE;
        KIV_TRY(sch_tbl_set_max_owners(owner, static_cast<KIV_REF_INDEX>(owner->max_owns + kGrowStep)));
    }
    // owner_ndx records the reference's position in the owner's array. It has to be read from
    // next_own before that counter moves on.
    ref->owner_ndx = owner->next_own;
    owner->owners[owner->next_own] = ref;
    owner->next_own = static_cast<KIV_REF_INDEX>(owner->next_own + 1);
    owner->num_owns = static_cast<KIV_REF_INDEX>(owner->num_owns + 1);
    ref->reftab = owner;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_refkey(SCH_REF_INFO ref, KIV_KEY_INDEX key) {
    KIV_TABLE_PART_GUARD(ref);
    SCH_TBL_INFO owner = ref->reftab;
    // Keys are looked up in the referenced table, so sch_ref_set_reftab must run first and the
    // owner's next_key must already cover the key.
    if (owner == nullptr || key >= owner->next_key || owner->keys[key] == nullptr) return eBADCAT;
    ref->refkey = owner->keys[key];
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_col(SCH_REF_INFO ref, uint16_t pos, KIV_COL_INDEX col) {
    KIV_TABLE_PART_GUARD(ref);
    if (pos >= ref->num_cols || ref->reftab == nullptr) return eBADCAT;
    SCH_TBL_INFO tbl = ref->table;
    if (col >= tbl->max_col || tbl->cols[col] == nullptr) return eBADCAT;
    SCH_COL_INFO c = tbl->cols[col];
    // The column's list gains the reference only when the position really changes. The append
    // comes first because it can fail, and the position then still holds its old column.
    if (ref->cols[pos] != c) {
        KIV_TRY(append(tagOf(tbl->sch), &c->refs, &c->num_refs, ref));
    }
    ref->cols[pos] = c;
    // The id combines the referencing table's own index with the column index, not those of the
    // referenced table. The value beside it is reset to no value on every call, even when the
    // column is unchanged.
    ref->ref_col_vals[pos].columnId = sch_make_column_id(tbl->ndx, col);
    ref->ref_col_vals[pos].value.status = vsNOVAL;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_sort_col(SCH_REF_INFO ref, uint16_t pos, KIV_COL_INDEX col) {
    KIV_TABLE_PART_GUARD(ref);
    if (pos >= ref->num_sort_cols) return eBADCAT;
    SCH_TBL_INFO tbl = ref->table;
    // Checked against the array size, as every column index is: with dropped
    // columns, live indexes reach past the live count.
    if (col >= tbl->max_col || tbl->cols[col] == nullptr) return eBADCAT;
    SCH_COL_INFO c = tbl->cols[col];
    SCH_SORT_INFO s = &ref->sort_cols[pos];
    // As in sch_ref_set_col, an unchanged position is not listed again, and the append precedes
    // the assignment. The list used is sortrefs, apart from the references that the column is
    // itself a part of.
    if (s->col != c) {
        KIV_TRY(append(tagOf(tbl->sch), &c->sortrefs, &c->num_sortrefs, ref));
    }
    s->col = c;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_sort_order(SCH_REF_INFO ref, uint16_t pos, KIV_DIRECTION order) {
    KIV_TABLE_PART_GUARD(ref);
    if (pos >= ref->num_sort_cols) return eBADCAT;
    ref->sort_cols[pos].order = order;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_set_drawer(SCH_REF_INFO ref, KIV_DRAWER drawer) {
    KIV_TABLE_PART_GUARD(ref);
    SCH_DRAWER_INFO d = findDrawer(ref->table->sch, drawer);
    // The source item of a reference drawer is the reference's index within its table, so table
    // and index are both compared before the two records are linked to each other.
    if (d == nullptr || d->type != KIV_DRAWER_REF || d->src_tblid != ref->table->ndx || d->src_id != ref->ndx)
        return eBADCAT;
    ref->drawer = d;
    d->obj.ref = ref;
    return sOKAY;
}

// ---- domain fields -------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_dom_set_name(SCH_DOMAIN_INFO dom, const char *name) {
    if (dom == nullptr) return eINVNULLARG;
    if (dom->sch == nullptr) return eBADCAT;
    return keepText(tagOf(dom->sch), &dom->name, name);
}

KIV_EXPORT KIV_RETCODE sch_dom_set_width(SCH_DOMAIN_INFO dom, uint16_t width) {
    if (dom == nullptr) return eINVNULLARG;
    if (dom->sch == nullptr) return eBADCAT;
    dom->width = width;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_dom_set_format(SCH_DOMAIN_INFO dom, const char *format) {
    if (dom == nullptr) return eINVNULLARG;
    if (dom->sch == nullptr) return eBADCAT;
    return keepText(tagOf(dom->sch), &dom->format, format);
}

// ---- drawer fields -------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_drawer_set_type(SCH_DRAWER_INFO drawer, KIV_DRAWER_TYPE type) {
    if (drawer == nullptr) return eINVNULLARG;
    if (drawer->sch == nullptr) return eBADCAT;
    drawer->type = type;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_drawer_set_source_table(SCH_DRAWER_INFO drawer, KIV_TBL_INDEX tbl) {
    if (drawer == nullptr) return eINVNULLARG;
    if (drawer->sch == nullptr) return eBADCAT;
    // The index is stored unchecked, so the table need not exist yet. It is compared with the real
    // table when a table, key or reference is linked to the drawer.
    drawer->src_tblid = tbl;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_drawer_set_source_item(SCH_DRAWER_INFO drawer, KIV_INDEX item) {
    if (drawer == nullptr) return eINVNULLARG;
    if (drawer->sch == nullptr) return eBADCAT;
    // What the item index counts depends on the drawer's type: the table itself for a table
    // drawer, a key for a B-tree, hash or R-tree drawer, and a reference for a reference drawer.
    drawer->src_id = item;
    return sOKAY;
}

// ---- finalising ----------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE sch_col_finalize(SCH_COL_INFO col) {
    if (col == nullptr) return eINVNULLARG;
    if (col->table == nullptr) return eBADCAT;
    if (col->domain == nullptr && col->type.type == KIV_NOVAL) return eBADCAT;
    // A large object keeps its values in a drawer of its own, which a
    // dropped column (no name) has given up with its values.
    const bool lob = kiv::schColIsLob(col);
    if (col->drawer != nullptr && !lob) return eBADCAT;
    if (col->drawer == nullptr && lob && col->name != nullptr) return eBADCAT;
    return sOKAY;
}

KIV_RETCODE sch_key_finalize_name(SCH_KEY_INFO key) {
    KIV_TABLE_PART_GUARD(key);
    char *name = nullptr;
    const KIV_RETCODE rc = keyDefaultName(key, &name);
    // A null name with sOKAY means the key already has a name or has no elements; nothing is
    // assigned then and inline_key keeps its value.
    if (rc != sOKAY || name == nullptr) return rc;
    key->name = name;
    // Marks the name as one made up from the columns, not one supplied through sch_key_set_name.
    key->inline_key = KIV_TRUE;
    return sOKAY;
}

// The allocations (the default name, a larger AVL array) come before the
// first change to the key or its table, so that running out of memory leaves
// both as they were; the AVL index is handed out only after the layout has
// succeeded too, so that finalising again after any failure gives the key
// one index, not two.
KIV_EXPORT KIV_RETCODE sch_key_finalize(SCH_KEY_INFO key) {
    KIV_TABLE_PART_GUARD(key);
    if (key->num_elems != 0 && key->elems[key->num_elems - 1].col == nullptr) return eBADCAT;
    SCH_TBL_INFO tbl = key->table;
    PSP_MEMTAG tag = tagOf(tbl->sch);
    char *name = nullptr;
    // The name stays in a local until the layout has succeeded, so each early return from here on
    // has to free it.
    KIV_TRY(keyDefaultName(key, &name));
    const bool avl = key->method == KIV_KEY_METHOD_AVL;
    // Makes room for one more AVL key before the index is needed. If a later step fails, the
    // larger array stays, and the next attempt finds a free slot and does not grow it again.
    if (avl && tbl->max_avls == tbl->next_avl) {
        const KIV_RETCODE rc = tbl->max_avls > UINT16_MAX - kGrowStep
                                   ? eRANGE
                                   : sch_tbl_set_max_avls(tbl, static_cast<KIV_KEY_INDEX>(tbl->max_avls + kGrowStep));
        if (rc != sOKAY) {
            if (name != nullptr) PSP_FREE_MEM(name, tag);
            return rc;
        }
    }
    if (const KIV_RETCODE rc = sch_key_finalize_offsets(key); rc != sOKAY) {
        if (name != nullptr) PSP_FREE_MEM(name, tag);
        return rc;
    }
    if (avl) {
        // A key without elements still takes an index, but its slot stays empty and it is not
        // counted. With next_avl at 3, such a key gets avl_ndx 3 and next_avl becomes 4, while
        // num_avls is unchanged. Loops over avls must therefore expect null slots.
        key->avl_ndx = tbl->next_avl;
        if (key->num_elems != 0) {
            tbl->avls[tbl->next_avl] = key;
            tbl->num_avls = static_cast<KIV_KEY_INDEX>(tbl->num_avls + 1);
        }
        tbl->next_avl = static_cast<KIV_KEY_INDEX>(tbl->next_avl + 1);
    }
    if (key->drawer != nullptr && key->drawer->sch != nullptr) {
        for (uint16_t i = 0; i < key->num_elems; ++i) {
            // One wide column is enough to mark the key's drawer as compact, so the search ends at
            // the first one found.
            if (kiv::schColIsWide(key->elems[i].col)) {
                key->drawer->compact = KIV_TRUE;
                break;
            }
        }
    }
    // Ownership of the text passes to the key here, after the last step that would have had to
    // free it.
    if (name != nullptr) {
        key->name = name;
        key->inline_key = KIV_TRUE;
    }
    // Runs last, on the completed layout, and its result becomes the result of the call. If it
    // fails the default name is already in place, and a repeated call keeps it because
    // keyDefaultName skips keys that have a name.
    if (key->method == KIV_KEY_METHOD_HASH) return sch_bucket_generate_buffer_info(key);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_ref_finalize_name(SCH_REF_INFO ref) {
    KIV_TABLE_PART_GUARD(ref);
    // A name already given is kept, which also makes a second call harmless. Otherwise the name is
    // the table's and the first column's joined by '_': table "orders" with first column "cust"
    // gives "orders_cust", however many columns follow.
    if (ref->name != nullptr) return sOKAY;
    if (ref->num_cols == 0 || ref->cols[0] == nullptr || ref->cols[0]->name == nullptr || ref->table->name == nullptr)
        return eBADCAT;
    char *name =
        psp_makeStrVA(__FILE__, __LINE__, tagOf(ref->table->sch), "%s_%s", ref->table->name, ref->cols[0]->name);
    if (name == nullptr) return eNOMEMORY;
    ref->name = name;
    return sOKAY;
}

// Tells whether the name equals the one sch_ref_finalize_name would make, ignoring letter case and
// without building the string. Anything that prevents such a name from being formed gives
// KIV_FALSE.
KIV_EXPORT KIV_BOOL_T sch_ref_name_default(SCH_REF_INFO_C ref) {
    if (ref == nullptr || ref->name == nullptr || ref->table == nullptr || ref->table->name == nullptr ||
        ref->num_cols == 0 || ref->cols[0] == nullptr || ref->cols[0]->name == nullptr)
        return KIV_FALSE;
    // With table "orders" the length is 6: the first 6 characters must match, character 6 must be
    // '_' and the rest, from 7, must be the column name. The order matters, since a matching
    // prefix proves that the name is long enough for character 6 to be read.
    const size_t tl = strlen(ref->table->name);
    return strncasecmp(ref->name, ref->table->name, tl) == 0 && ref->name[tl] == '_' &&
                   strcasecmp(ref->name + tl + 1, ref->cols[0]->name) == 0
               ? KIV_TRUE
               : KIV_FALSE;
}

KIV_EXPORT KIV_RETCODE sch_ref_finalize(SCH_REF_INFO ref) {
    KIV_TABLE_PART_GUARD(ref);
    if (ref->num_sort_cols != 0 && ref->sort_cols[ref->num_sort_cols - 1].col == nullptr) return eBADCAT;
    // Naming needs only the first column, so it can succeed even if the loop below stops at a
    // later position that is not set. The name then stays, and a repeated call keeps it.
    KIV_TRY(sch_ref_finalize_name(ref));
    // Every referencing column learns its reference; the first failure is the
    // result, so that a later success cannot hide it.
    for (uint16_t i = 0; i < ref->num_cols; ++i) {
        if (ref->cols[i] == nullptr) return eBADCAT;
        KIV_TRY(sch_col_set_ref(ref->cols[i], ref->ndx));
    }
    return sOKAY;
}

// Derives requires_write from the update action alone; on_delete plays no part. For a cascading
// update it reads the columns' usage bits and the reference's sort columns, so both must be set
// before this runs.
KIV_EXPORT void sch_ref_finalize_locking(SCH_REF_INFO ref) {
    if (ref == nullptr || !writable(ref->table)) return;
    switch (ref->on_update) {
        case KIV_REF_ACTION_NOVAL:
        case KIV_REF_ACTION_RESTRICT:
            ref->requires_write = KIV_FALSE;
            break;
        case KIV_REF_ACTION_SET_NULL:
            ref->requires_write = KIV_TRUE;
            break;
        case KIV_REF_ACTION_CASCADE:
            // A value that is already true is kept, so for a cascading reference this function can
            // raise the flag but not clear it.
            if (ref->requires_write) break;
            for (uint16_t i = 0; i < ref->num_cols && !ref->requires_write; ++i) {
                SCH_COL_INFO c = ref->cols[i];
                if (c == nullptr) continue;
                // For a cascading update, one referencing column that is part of a key or is also
                // a sort column of this reference is enough. A reference on a plain column that is
                // in neither group leaves the flag false.
                if ((c->usage & SCH_COL_USAGE_KEY) != 0) ref->requires_write = KIV_TRUE;
                for (uint16_t s = 0; s < ref->num_sort_cols && !ref->requires_write; ++s)
                    if (ref->sort_cols[s].col == c) ref->requires_write = KIV_TRUE;
            }
            break;
        default:
            break;
    }
}

KIV_RETCODE sch_create_key_list(SCH_INFO sch) {
    if (sch == nullptr) return eINVNULLARG;
    B_LL list = nullptr;
    // The new list is built completely before the schema is touched, so a failure leaves the old
    // list in use.
    KIV_TRY(kiv::schBuildKeyList(sch, &list));
    B_LL old = sch->llKeys;
    // Published as the lazy readers expect; rebuilding while other threads
    // read the schema is not supported, like every other building step.
    std::atomic_ref<B_LL>(sch->llKeys).store(list, std::memory_order_release);
    // The old list is destroyed only after the new one has been stored, so sch->llKeys never
    // points at a destroyed list.
    if (old != nullptr) b_llDestroy(old);
    return sOKAY;
}

// Recomputes the schema's total from the tables' own counts, so it has to run again after any of
// them changes. Empty slots are skipped: counts of 2 and 3 with an empty slot between them give 5.
KIV_EXPORT KIV_RETCODE sch_calc_num_refs(SCH_INFO sch) {
    if (sch == nullptr) return eINVNULLARG;
    uint32_t n = 0;
    for (KIV_TBL_INDEX t = 0; t < sch->next_table; ++t)
        if (sch->tables[t] != nullptr) n += sch->tables[t]->num_refs;
    sch->num_refs = n;
    return sOKAY;
}

} // extern "C"
