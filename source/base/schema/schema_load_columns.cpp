// schema_load_columns.cpp - the catalog loader's readers of type objects,
// drawers, domains and columns (schema_load_int.h): each checks its indexes
// against the counters read before it and builds through the schema
// builders.
#include <strings.h>

#include <cstring>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_load_int.h"
#include "base/types/value.h"

namespace kiv::schload {

// ---- type objects (of a column or a domain) ---------------------------------------------

KIV_RETCODE schload_type_data_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    // The word table turns the type's name into its code; a name it does not hold ends here with
    // eRANGE, before the type is touched.
    KIV_TYPE code = KIV_NOVAL;
    KIV_TRY(word(sch_data_type_words, v.v.str, &code));
    KIV_TRY(sch_type_set_data_type(ld->type, code, ld->unicode));
    // Set only once the builder has accepted the type, so a refused type does not count as made.
    ld->types_made = true;
    SCH_COL_INFO col = curColumn(ld);
    // This handler serves domains and columns alike. Comparing addresses tells whether the type
    // being filled is the current column's own; for a domain's type the column's state stays as it
    // is.
    if (col != nullptr && ld->type == &col->type) {
        // A "dwrid" read before the type made it a large object.
        if (ld->col_type == KIV_BLOB && !kiv::isLob(col->type.type)) return eBADCAT;
        // Replaces KIV_NOVAL, or the KIV_BLOB that an early "dwrid" assumed, with the real code,
        // which a later "dwrid" is then tested against.
        ld->col_type = col->type.type;
    }
    return sOKAY;
}

// The range is checked on the 64-bit number before it is narrowed: 65536 gives eRANGE instead of
// wrapping to 0. The type handlers do not test ld->type themselves, because schload_type does so
// before it reads the object.
KIV_RETCODE schload_type_noelts(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_type_set_elems(ld->type, n);
}

KIV_RETCODE schload_type_length(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    // The variable is 32 bits wide, but the accepted range still ends at 65535.
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_type_set_length(ld->type, n);
}

KIV_RETCODE schload_type_scale(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint8_t n = 0;
    // The bound matches the 8-bit variable: 255 passes, while 256 would become 0 if it were cast
    // unchecked.
    KIV_TRY(number(v, 0, 0xFF, &n));
    return sch_type_set_scale(ld->type, n);
}

KIV_RETCODE schload_type_check_str(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    return sch_type_set_check_str(ld->type, v.v.str);
}

KIV_RETCODE schload_type_check_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    return sch_type_set_check_name(ld->type, v.v.str);
}

constexpr SCHLOAD_KEY kTypeKeys[] = {
    {"data_type", jvSTRING, schload_type_data_type}, {"noelts", jvNUMBER, schload_type_noelts},
    {"length", jvNUMBER, schload_type_length},       {"scale", jvNUMBER, schload_type_scale},
    {"checkStr", jvSTRING, schload_type_check_str},  {"checkName", jvSTRING, schload_type_check_name},
};
// Adding a row "Length" beside "length" would stop the build here.
static_assert(repeatsAreExact(kTypeKeys));

// The type of the current column (one without a domain) or domain.
KIV_RETCODE schload_type(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    // Null until an id handler has pointed it at a new column's or domain's type, and null again
    // once the column has taken a domain; a type object is refused in both cases.
    SCHLOAD_NEED(ld->type);
    return process_object(ld, json, kTypeKeys, rowsOf(kTypeKeys));
}

// ---- drawers -------------------------------------------------------------------------

KIV_RETCODE schload_drawer_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DRAWER n = 0;
    // Drawers 0 to 4 are the system's: a document names user drawers only.
    KIV_TRY(number(v, SCH_FIRST_USER_DRAWER, 0xFFFFFFFEll, &n));
    // Fills the loader's current drawer, which the other drawer handlers require, so "dwrid" has
    // to come before them in the object.
    return sch_drawer_create(ld->sch, n, &ld->drawer);
}

KIV_RETCODE schload_drawer_tabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    // The current drawer is cleared after each array element, so a "tabid" ahead of its "dwrid"
    // fails here instead of changing the drawer read before.
    SCHLOAD_NEED(ld->drawer);
    uint32_t n = 0;
    // The table comes as text with a leading number: 12(orders) gives 12. The limit refuses 65535,
    // the value kUnread uses for an index not read.
    KIV_TRY(schload_get_num(v.v.str, 65534, &n));
    return sch_drawer_set_source_table(ld->drawer, static_cast<KIV_TBL_INDEX>(n));
}

KIV_RETCODE schload_drawer_srcid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->drawer);
    KIV_INDEX n = 0;
    KIV_TRY(number(v, 0, 65534, &n));
    return sch_drawer_set_source_item(ld->drawer, n);
}

KIV_RETCODE schload_drawer_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->drawer);
    // The starting value is no default: an unknown word returns eRANGE before the builder is
    // called, and a known one overwrites it.
    KIV_DRAWER_TYPE type = KIV_DRAWER_BTREE;
    KIV_TRY(word(sch_drawer_type_words, v.v.str, &type));
    return sch_drawer_set_type(ld->drawer, type);
}

constexpr SCHLOAD_KEY kDrawerKeys[] = {
    {"dwrid", jvNUMBER, schload_drawer_id},
    {"tabid", jvSTRING, schload_drawer_tabid},
    {"srcid", jvNUMBER, schload_drawer_srcid},
    {"type", jvSTRING, schload_drawer_type},
};
static_assert(repeatsAreExact(kDrawerKeys));

KIV_RETCODE schload_drawer(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kDrawerKeys, rowsOf(kDrawerKeys)));
    // An empty object has no pair that could fail, so the lack of a drawer is caught here. The
    // count below therefore grows only for drawers that were really created.
    SCHLOAD_NEED(ld->drawer);
    ld->drawers_loaded++;
    return sOKAY;
}

KIV_RETCODE schload_drawers(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    // Passing the address of the current drawer lets the array reader clear it after each element,
    // whether the handler succeeded or failed.
    return process_object_array(ld, json, schload_drawer, &ld->drawer);
}

// ---- domains ---------------------------------------------------------------------------

KIV_RETCODE schload_domain_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DOM_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    KIV_TRY(sch_dom_create(ld->sch, n, &ld->domain));
    // From here on the shared type handlers write into this domain's type, until schload_domain
    // clears the pointer.
    ld->type = &ld->domain->type;
    return sOKAY;
}

KIV_RETCODE schload_domain_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    return sch_dom_set_name(ld->domain, v.v.str);
}

KIV_RETCODE schload_domain_type(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    return schload_type(ld, json, v);
}

KIV_RETCODE schload_domain_width(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    uint16_t n = 0;
    // The limit is 255 although the variable could hold more: 256 is refused with eRANGE.
    KIV_TRY(number(v, 0, 255, &n));
    return sch_dom_set_width(ld->domain, n);
}

KIV_RETCODE schload_domain_format(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    return sch_dom_set_format(ld->domain, v.v.str);
}

// The text arrives as the JSON reader gives it, escapes already undone.
KIV_RETCODE schload_domain_default(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    return sch_dom_set_default(ld->domain, v.v.str);
}

KIV_RETCODE schload_domain_default_null(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->domain);
    // A null pointer sets a null default, which differs from the empty text that "defValue" may
    // pass. A false flag changes nothing, so a default already set stays.
    return v.v.flag ? sch_dom_set_default(ld->domain, nullptr) : sOKAY;
}

// "domid" must be the first pair, since every other handler needs the domain it creates: an object
// that starts with "name" ends with eBADCAT. The order of the rows here does not matter for that.
constexpr SCHLOAD_KEY kDomainKeys[] = {
    {"domid", jvNUMBER, schload_domain_id},
    {"name", jvSTRING, schload_domain_name},
    {"type", jvOBJECT, schload_domain_type},
    {"width", jvNUMBER, schload_domain_width},
    {"format", jvSTRING, schload_domain_format},
    {"defValue", jvSTRING, schload_domain_default},
    {"defNull", jvBOOLEAN, schload_domain_default_null},
};
static_assert(repeatsAreExact(kDomainKeys));

KIV_RETCODE schload_domain(SCHLOAD *ld, KIV_JSON_OBJ json) {
    // The result is held back so that the type pointer is cleared on failure too; otherwise it
    // would go on pointing into this domain after its object has ended.
    const KIV_RETCODE rc = process_object(ld, json, kDomainKeys, rowsOf(kDomainKeys));
    ld->type = nullptr;
    KIV_TRY(rc);
    // Catches an object without any pair, which would otherwise be counted as a loaded domain.
    SCHLOAD_NEED(ld->domain);
    ld->domains_loaded++;
    return sOKAY;
}

KIV_RETCODE schload_domains(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    return process_object_array(ld, json, schload_domain, &ld->domain);
}

// ---- columns ----------------------------------------------------------------------------

KIV_RETCODE schload_column_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_COL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    // Iteration and layout run below next_col: a column beyond it would be
    // lost to every reader.
    if (n >= ld->table->max_cols || n >= t->next_col) return eRANGE;
    SCH_COL_INFO col = nullptr;
    // Created through a local pointer, so the loader's slot and the current column change only
    // when the builder succeeds.
    KIV_TRY(sch_col_create(t, n, &col));
    // The index was checked against max_cols above, so the slot lies inside the array. Later
    // handlers leave the column's link indexes in this slot.
    ld->column = &ld->table->cols[n];
    ld->column->col = col;
    ld->table->cols_loaded++;
    // The column starts with its own type as the target and with no known type code. Without the
    // reset, a "dwrid" would be judged by the type of the column read before.
    ld->type = &col->type;
    ld->col_type = KIV_NOVAL;
    return sOKAY;
}

KIV_RETCODE schload_column_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return sch_col_set_name(curColumn(ld), v.v.str);
}

KIV_RETCODE schload_column_domain(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_COL_INFO col = curColumn(ld);
    SCHLOAD_NEED(col);
    uint16_t n = 0;
    KIV_TRY(index16(v.v.str, &n));
    // The domain must already be in the schema when a column names it, so a document has to give
    // its domains before the tables that use them.
    SCH_DOMAIN_INFO_C dom = sch_domain(ld->sch, n);
    if (dom == nullptr) return eBADCAT;
    // A "dwrid" read earlier has set KIV_BLOB as an assumption; a domain whose type is not a large
    // object contradicts it.
    if (ld->col_type == KIV_BLOB && !kiv::isLob(dom->type.type)) return eBADCAT;
    ld->col_type = dom->type.type;
    KIV_TRY(sch_col_set_domain(col, n));
    ld->type = nullptr; // the domain's type stands in for the column's own
    return sOKAY;
}

KIV_RETCODE schload_column_keyid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    uint16_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    // The bound is the table's key counter, not a key already created: with next_key at 3, the
    // indexes 0 to 2 pass.
    if (n >= curTable(ld)->next_key) return eRANGE;
    ld->column->keyid = n;
    return sOKAY;
}

KIV_RETCODE schload_column_refid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    // Written straight into the column's slot; a number out of range leaves the slot as it was.
    return number(v, 0, 0xFFFF, &ld->column->refid);
}

KIV_RETCODE schload_column_r_tabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    // Only recorded here, without looking the owner table up, since that table may come later in
    // the document.
    return index16(v.v.str, &ld->column->r_tabid);
}

KIV_RETCODE schload_column_r_colid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return index16(v.v.str, &ld->column->r_colid);
}

KIV_RETCODE schload_column_dwrid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_COL_INFO col = curColumn(ld);
    SCHLOAD_NEED(col);
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFEll, &n));
    // The pairs may come in either order. With no type known yet, the column is taken for a blob,
    // and the "type" or "domid" that follows must prove to be a large object. With a type known,
    // it is tested at once.
    if (ld->col_type == KIV_NOVAL)
        ld->col_type = KIV_BLOB;
    else if (!kiv::isLob(ld->col_type))
        return eBADCAT;
    // A blob drawer holds the values of one column only.
    SCH_DRAWER_INFO_C d = sch_drawer(ld->sch, n);
    // A drawer that is not in the schema yet, or that has no object, passes. If drawer 7 already
    // belongs to column A, naming it again for A passes, while column B gets eBADCAT.
    if (d != nullptr && d->obj.ptr != nullptr && d->obj.col != col) return eBADCAT;
    return sch_col_set_blob_drawer(col, n);
}

KIV_RETCODE schload_column_usage(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    uint16_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_col_set_usage(curColumn(ld), n);
}

// The generator writes a constraint without a name with an empty one.
KIV_RETCODE schload_column_not_null(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    // An empty text becomes a null name, so the column is still marked not null but its constraint
    // has no name; a text such as "nn_id" is passed on as it stands.
    return sch_col_set_not_null(curColumn(ld), v.v.str[0] != 0 ? v.v.str : nullptr);
}

KIV_RETCODE schload_column_width(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    uint16_t n = 0;
    KIV_TRY(number(v, 0, 255, &n));
    return sch_col_set_width(curColumn(ld), n);
}

KIV_RETCODE schload_column_format(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return sch_col_set_format(curColumn(ld), v.v.str);
}

// The text arrives as the JSON reader gives it, escapes already undone.
KIV_RETCODE schload_column_default(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return sch_col_set_default(curColumn(ld), v.v.str);
}

KIV_RETCODE schload_column_default_null(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    // As for a domain, only a true flag acts; false leaves any default from "defValue" in place.
    return v.v.flag ? sch_col_set_default(curColumn(ld), nullptr) : sOKAY;
}

KIV_RETCODE schload_column_type(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return schload_type(ld, json, v); // fails once a domain took the type's place
}

// "colid" has to lead, because each other handler needs the current column. Indexes into other
// objects are mostly strings, as they may carry a name after the number, while "keyid", "refid"
// and "dwrid" are plain numbers.
constexpr SCHLOAD_KEY kColumnKeys[] = {
    {"colid", jvNUMBER, schload_column_id},         {"name", jvSTRING, schload_column_name},
    {"domid", jvSTRING, schload_column_domain},     {"keyid", jvNUMBER, schload_column_keyid},
    {"refid", jvNUMBER, schload_column_refid},      {"r_tabid", jvSTRING, schload_column_r_tabid},
    {"r_colid", jvSTRING, schload_column_r_colid},  {"dwrid", jvNUMBER, schload_column_dwrid},
    {"usage", jvNUMBER, schload_column_usage},      {"not_null", jvSTRING, schload_column_not_null},
    {"width", jvNUMBER, schload_column_width},      {"format", jvSTRING, schload_column_format},
    {"defValue", jvSTRING, schload_column_default}, {"defNull", jvBOOLEAN, schload_column_default_null},
    {"type", jvOBJECT, schload_column_type},
};
static_assert(repeatsAreExact(kColumnKeys));

KIV_RETCODE schload_column(SCHLOAD *ld, KIV_JSON_OBJ json) {
    const KIV_RETCODE rc = process_object(ld, json, kColumnKeys, rowsOf(kColumnKeys));
    // Cleared before the result is looked at, so neither a finished nor a failed column leaves its
    // type open to later type handlers.
    ld->type = nullptr;
    KIV_TRY(rc);
    // An object without "colid" created no column, so there is nothing to finalize.
    SCHLOAD_NEED(curColumn(ld));
    // Runs last because name, type, domain, drawer and defaults may follow "colid" in any order
    // that the handlers accept; only here have all the pairs been read.
    return sch_col_finalize(curColumn(ld));
}

} // namespace kiv::schload
