// cat_generate.cpp - the walk that prints a schema model as the JSON catalog
// document: the database object with its counters, the user drawers, the
// domains and the tables with their columns, keys and references.
//
// The layout (blanks and line breaks included) is part of the document's
// format and is written exactly as below. Keys come in the order the loader
// needs them: counters and sizes before the arrays they size, drawers before
// the tables that name them, columns before the keys and references that
// name them. Dropped slots are skipped by the schema's iterators, except
// dropped columns, whose records stay so that stored rows can be read.
#include "ddl/catalog/cat_generate.h"

#include <cstdint>

#include "psp/psp_retcode.h"
#include "base/types/value.h"

namespace {

using kiv::cat::putEscaped;

// A word from the schema's word tables; they hold nothing to escape.
const char *word(const char *w) { return w != nullptr ? w : ""; }

// The name in an "index(name)" reference: the loader reads only the index,
// the name is there for the reader of the document.
const char *refName(const char *name) { return name != nullptr ? name : "null"; }

// A table's row limit as the document can carry it: the JSON reader gives
// numbers as signed 64-bit values, so a limit above 2^63-1 could be written
// but never read back. Such a schema is refused (eRANGE) before anything is
// printed, rather than stored as a catalog the database cannot open.
bool rowLimitFits(SCH_TBL_INFO_C ti) { return sch_tbl_max_rows(ti) <= static_cast<KIV_SLOT>(INT64_MAX); }

// Drawer numbers and "no drawer" (all ones) are written as signed numbers,
// so that no drawer reads -1.
int drawerNumber(KIV_DRAWER d) { return static_cast<int>(d); }

// ,"key":"text" with the text escaped.
KIV_RETCODE putTextKey(CAT_PRINT_FCN printFcn, void *catf, const char *key, const char *text) {
    KIV_TRY(printFcn(catf, ",\"%s\":\"", key));
    KIV_TRY(putEscaped(printFcn, catf, text));
    return printFcn(catf, "\"");
}

// ,"checkStr":"..." when there is a check text, ,"checkName":"..." when the
// check has a name.
KIV_RETCODE putCheck(CAT_PRINT_FCN printFcn, void *catf, const char *str, const char *name) {
    if (str != nullptr) {
        KIV_TRY(printFcn(catf, ",\"checkStr\":"));
        KIV_TRY(catPutString(printFcn, str, '"', nullptr, catf));
    }
    if (name != nullptr) KIV_TRY(putTextKey(printFcn, catf, "checkName", name));
    return sOKAY;
}

// ,"width":%d,"format":"..." when there is a display format and a width.
KIV_RETCODE putDisplay(CAT_PRINT_FCN printFcn, void *catf, uint16_t width, const char *format) {
    if (format == nullptr || width == 0) return sOKAY;
    KIV_TRY(printFcn(catf, ",\"width\":%d", static_cast<int>(width)));
    return putTextKey(printFcn, catf, "format", format);
}

KIV_RETCODE putDrawer(CAT_PRINT_FCN printFcn, void *catf, SCH_INFO_C sch, SCH_DRAWER_INFO_C dwr) {
    const KIV_TBL_INDEX tblNdx = sch_drawer_src_table_id(dwr);
    const SCH_TBL_INFO_C tbl = sch_table(sch, tblNdx);
    KIV_TRY(printFcn(catf, "\n      {\"dwrid\":%d,\"tabid\":\"%d(", drawerNumber(sch_drawer_id(dwr)),
                     static_cast<int>(tblNdx)));
    KIV_TRY(putEscaped(printFcn, catf, refName(tbl != nullptr ? sch_tbl_name(tbl) : nullptr)));
    KIV_TRY(printFcn(catf, ")\","));
    if (sch_drawer_src_ndx(dwr) < KIV_NO_INDEX)
        KIV_TRY(printFcn(catf, "\"srcid\":%d,", static_cast<int>(sch_drawer_src_ndx(dwr))));
    return printFcn(catf, "\"type\":\"%s\"}", word(sch_drawer_type_text(dwr)));
}

KIV_RETCODE putDomain(CAT_PRINT_FCN printFcn, void *catf, SCH_DOMAIN_INFO_C dom) {
    KIV_TRY(printFcn(catf, "\n      {\"domid\":%d,\"name\":\"", static_cast<int>(sch_dom_ndx(dom))));
    KIV_TRY(putEscaped(printFcn, catf, sch_dom_name(dom)));
    KIV_TRY(printFcn(catf, "\",\"type\":"));
    KIV_TRY(catPrintType(printFcn, catf, sch_dom_type_c(dom)));
    KIV_TRY(putDisplay(printFcn, catf, sch_dom_width(dom), sch_dom_format(dom)));
    KIV_TRY(catPrintDefault(printFcn, catf, sch_dom_def(dom)));
    return printFcn(catf, "}");
}

// "index(name)" of a table, column or key, within the document's quotes.
KIV_RETCODE putRef(CAT_PRINT_FCN printFcn, void *catf, int ndx, const char *name) {
    KIV_TRY(printFcn(catf, "\"%d(", ndx));
    KIV_TRY(putEscaped(printFcn, catf, refName(name)));
    return printFcn(catf, ")\"");
}

KIV_RETCODE putColRef(CAT_PRINT_FCN printFcn, void *catf, SCH_COL_INFO_C col) {
    if (col == nullptr) return putRef(printFcn, catf, KIV_NO_INDEX, nullptr);
    return putRef(printFcn, catf, sch_col_ndx(col), sch_col_name(col));
}

KIV_RETCODE putColumn(CAT_PRINT_FCN printFcn, void *catf, SCH_COL_INFO_C col) {
    KIV_TRY(printFcn(catf, "\n          {\"colid\":%d", static_cast<int>(sch_col_ndx(col))));
    if (sch_col_name(col) != nullptr) KIV_TRY(putTextKey(printFcn, catf, "name", sch_col_name(col)));
    if (const SCH_DOMAIN_INFO_C dom = sch_col_domain(col); dom != nullptr) {
        KIV_TRY(printFcn(catf, ",\"domid\":"));
        KIV_TRY(putRef(printFcn, catf, sch_dom_ndx(dom), sch_dom_name(dom)));
    } else {
        KIV_TRY(printFcn(catf, ",\"type\":"));
        KIV_TRY(catPrintType(printFcn, catf, sch_col_type_c(col)));
    }
    if (sch_col_key_ndx(col) != KIV_NO_INDEX)
        KIV_TRY(printFcn(catf, ",\"keyid\":%d", static_cast<int>(sch_col_key_ndx(col))));
    if (const SCH_REF_INFO_C ref = sch_col_ref(col); ref != nullptr)
        KIV_TRY(printFcn(catf, ",\"refid\":%d", static_cast<int>(sch_ref_ndx(ref))));
    if (sch_col_lob_drawer_ndx(col) != KIV_NO_DRAWER)
        KIV_TRY(printFcn(catf, ",\"dwrid\":%d", drawerNumber(sch_col_lob_drawer_ndx(col))));
    if (const SCH_TBL_INFO_C reftab = sch_col_reftab(col); reftab != nullptr) {
        KIV_TRY(printFcn(catf, ",\"r_tabid\":"));
        KIV_TRY(putRef(printFcn, catf, sch_tbl_index(reftab), sch_tbl_name(reftab)));
    }
    if (const SCH_COL_INFO_C refcol = sch_col_refcol(col); refcol != nullptr) {
        KIV_TRY(printFcn(catf, ",\"r_colid\":"));
        KIV_TRY(putColRef(printFcn, catf, refcol));
    }
    if (sch_col_usage(col) != 0) KIV_TRY(printFcn(catf, ",\"usage\":%d", static_cast<int>(sch_col_usage(col))));
    // A constraint without a name is written with an empty one.
    if (sch_col_not_null(col)) KIV_TRY(putTextKey(printFcn, catf, "not_null", sch_col_not_null_cname(col)));
    // The column's own display format and default: sch_col_format,
    // sch_col_width and sch_col_def fall back on the domain's, which the
    // domain object carries; copying them here would give the column its own
    // copies when the document is loaded.
    KIV_TRY(putDisplay(printFcn, catf, col->width, col->format));
    KIV_TRY(catPrintDefault(printFcn, catf, &col->def));
    return printFcn(catf, "}");
}

KIV_RETCODE putKey(CAT_PRINT_FCN printFcn, void *catf, SCH_KEY_INFO_C key) {
    KIV_TRY(printFcn(catf, "\n          {\"keyid\":%d,\"dwrid\":%d", static_cast<int>(sch_key_ndx(key)),
                     drawerNumber(sch_key_drawer_ndx(key))));
    if (!sch_key_inline(key) && sch_key_name(key) != nullptr)
        KIV_TRY(putTextKey(printFcn, catf, "name", sch_key_name(key)));
    KIV_TRY(printFcn(catf, ",\"type\":\"%s\",\"method\":\"%s\"", word(sch_key_type_text(key)),
                     word(sch_key_method_text(key))));
    if (sch_key_restr(key)) KIV_TRY(printFcn(catf, ",\"restrict\":true"));
    if (sch_key_refcount(key) != 0) KIV_TRY(printFcn(catf, ",\"refcount\":%u", sch_key_refcount(key)));
    const uint16_t n = sch_key_num_elems(key);
    KIV_TRY(printFcn(catf, ",\"nocols\":%u,\"cols\":[", static_cast<unsigned>(n)));
    for (uint16_t i = 0; i < n; ++i) {
        const SCH_ELEM_INFO_C elem = sch_key_elem_c(key, i);
        KIV_TRY(printFcn(catf, "%s{\"colid\":", i == 0 ? "" : ","));
        KIV_TRY(putColRef(printFcn, catf, elem != nullptr ? sch_elem_col(elem) : nullptr));
        KIV_TRY(printFcn(catf, ",\"order\":\"%s\"}", word(elem != nullptr ? sch_elem_dir_text(elem) : nullptr)));
    }
    return printFcn(catf, "]}");
}

KIV_RETCODE putReference(CAT_PRINT_FCN printFcn, void *catf, SCH_REF_INFO_C ref) {
    KIV_TRY(printFcn(catf, "\n          {\"refid\":%d,\"dwrid\":%d", static_cast<int>(sch_ref_ndx(ref)),
                     drawerNumber(sch_ref_drawer_ndx(ref))));
    if (sch_ref_name(ref) != nullptr) KIV_TRY(putTextKey(printFcn, catf, "name", sch_ref_name(ref)));
    const SCH_TBL_INFO_C owner = sch_ref_owner(ref);
    KIV_TRY(printFcn(catf, ",\"otabid\":"));
    KIV_TRY(putRef(printFcn, catf, sch_ref_owner_tbl_ndx(ref), owner != nullptr ? sch_tbl_name(owner) : nullptr));
    const SCH_KEY_INFO_C key = sch_ref_key(ref);
    KIV_TRY(printFcn(catf, ",\"pkeyid\":"));
    KIV_TRY(putRef(printFcn, catf, sch_ref_key_index(ref), key != nullptr ? sch_key_name(key) : nullptr));
    if (sch_ref_on_update(ref) != KIV_REF_ACTION_NOVAL)
        KIV_TRY(printFcn(catf, ",\"on_upd\":\"%s\"", word(sch_ref_on_update_text(ref))));
    if (sch_ref_on_delete(ref) != KIV_REF_ACTION_NOVAL)
        KIV_TRY(printFcn(catf, ",\"on_del\":\"%s\"", word(sch_ref_on_delete_text(ref))));
    const uint16_t nCols = sch_ref_num_cols(ref);
    const uint16_t nSort = sch_ref_num_sort_cols(ref);
    KIV_TRY(printFcn(catf, ",\"nocols\":%u,\"nosortcols\":%u,\"cols\":[", static_cast<unsigned>(nCols),
                     static_cast<unsigned>(nSort)));
    for (uint16_t i = 0; i < nCols; ++i) {
        if (i != 0) KIV_TRY(printFcn(catf, ","));
        KIV_TRY(putColRef(printFcn, catf, sch_ref_col(ref, i)));
    }
    KIV_TRY(printFcn(catf, "]"));
    if (nSort != 0) {
        KIV_TRY(printFcn(catf, ",\"sortcols\":["));
        for (uint16_t i = 0; i < nSort; ++i) {
            const SCH_SORT_INFO_C sort = sch_ref_sort(ref, i);
            KIV_TRY(printFcn(catf, "%s{\"colid\":", i == 0 ? "" : ","));
            KIV_TRY(putColRef(printFcn, catf, sort != nullptr ? sch_sort_col(sort) : nullptr));
            KIV_TRY(printFcn(catf, ",\"order\":\"%s\"}", word(sort != nullptr ? sch_sort_dir_text(sort) : nullptr)));
        }
        KIV_TRY(printFcn(catf, "]"));
    }
    return printFcn(catf, "}");
}

} // namespace

extern "C" {

KIV_RETCODE catPrintType(CAT_PRINT_FCN printFcn, void *catf, SCH_TYPE_INFO_C pi) {
    if (printFcn == nullptr || pi == nullptr) return eINVNULLARG;
    const KIV_TYPE type = sch_type_data_type(pi);
    KIV_TRY(printFcn(catf, "{\"data_type\":\"%s\"", word(sch_type_catalog_text(pi))));
    const uint32_t cls = kiv::typeClass(type);
    const bool arrays = cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat;
    if (arrays && sch_type_num_elems(pi) != 0)
        KIV_TRY(printFcn(catf, ",\"noelts\":%u", static_cast<unsigned>(sch_type_num_elems(pi))));
    // "length" is what sch_type_set_length takes back: the declared length
    // of a character or binary type, the precision of a decimal, and the
    // precision of a time or timestamp (with or without zone), which
    // sch_type_length does not report.
    const bool timed = cls == kiv::kClassDateTime && type != KIV_DATE;
    const unsigned length = timed ? sch_type_prec(pi) : sch_type_length(pi);
    if (length != 0) KIV_TRY(printFcn(catf, ",\"length\":%u", length));
    if (type == KIV_BCD && sch_type_scale(pi) != 0)
        KIV_TRY(printFcn(catf, ",\"scale\":%d", static_cast<int>(sch_type_scale(pi))));
    KIV_TRY(putCheck(printFcn, catf, sch_type_check_str(pi), sch_type_check_name(pi)));
    return printFcn(catf, "}");
}

KIV_RETCODE catPrintTable(SCH_TBL_INFO_C ti, CAT_PRINT_FCN printFcn, void *catf) {
    if (printFcn == nullptr || ti == nullptr) return eINVNULLARG;
    if (!rowLimitFits(ti)) return eRANGE;
    KIV_TRY(printFcn(catf, "\n      {\"tabid\":%d,\"dwrid\":%d,\"name\":\"", static_cast<int>(sch_tbl_index(ti)),
                     drawerNumber(sch_tbl_drawer(ti))));
    KIV_TRY(putEscaped(printFcn, catf, sch_tbl_name(ti)));
    KIV_TRY(printFcn(catf, "\""));
    KIV_TRY(putCheck(printFcn, catf, sch_tbl_check_str(ti), sch_tbl_check_name(ti)));
    KIV_TRY(printFcn(catf, ",\"type\":\"%s\"", word(sch_tbl_type_text(ti))));
    if (sch_tbl_max_rows(ti) != 0)
        KIV_TRY(printFcn(catf, ",\"maxrows\":%lu", static_cast<unsigned long>(sch_tbl_max_rows(ti))));
    KIV_TRY(printFcn(catf, ",\"nocols\":%u,\"nextcol\":%u,\"maxcols\":%u", static_cast<unsigned>(sch_tbl_num_cols(ti)),
                     static_cast<unsigned>(sch_tbl_next_col(ti)), static_cast<unsigned>(sch_tbl_max_cols(ti))));
    // Key and reference counters, each only when not zero; "maxrefs" carries
    // the next reference index, the size of the slot array the loader makes.
    const struct {
        const char *key;
        unsigned value;
    } counters[] = {{"nokeys", sch_tbl_num_keys(ti)},
                    {"nextkey", sch_tbl_next_key(ti)},
                    {"maxkeys", sch_tbl_max_keys(ti)},
                    {"norefs", sch_tbl_num_refs(ti)},
                    {"maxrefs", sch_tbl_next_ref(ti)}};
    for (const auto &c : counters)
        if (c.value != 0) KIV_TRY(printFcn(catf, ",\"%s\":%u", c.key, c.value));

    KIV_TRY(printFcn(catf, ",\n        \"columns\":["));
    const char *sep = "";
    for (SCH_COL_INFO_C col = sch_iterate_cols(ti, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols(ti, col, KIV_FORWARD)) {
        if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
        KIV_TRY(putColumn(printFcn, catf, col));
        sep = ",";
    }
    KIV_TRY(printFcn(catf, "\n        ]"));

    if (SCH_KEY_INFO_C key = sch_iterate_keys(ti, nullptr, KIV_FORWARD); key != nullptr) {
        KIV_TRY(printFcn(catf, ",\n        \"keys\":["));
        for (sep = ""; key != nullptr; key = sch_iterate_keys(ti, key, KIV_FORWARD), sep = ",") {
            if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
            KIV_TRY(putKey(printFcn, catf, key));
        }
        KIV_TRY(printFcn(catf, "\n        ]"));
    }
    if (SCH_REF_INFO_C ref = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ref != nullptr) {
        KIV_TRY(printFcn(catf, ",\n        \"refs\":["));
        for (sep = ""; ref != nullptr; ref = sch_iterate_refs(ti, ref, KIV_FORWARD), sep = ",") {
            if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
            KIV_TRY(putReference(printFcn, catf, ref));
        }
        KIV_TRY(printFcn(catf, "\n        ]"));
    }
    return printFcn(catf, "\n      }");
}

KIV_EXPORT KIV_RETCODE catGenerate(SCH_INFO_C sch, CAT_PRINT_FCN printFcn, void *catf) {
    if (sch == nullptr || printFcn == nullptr) return eINVNULLARG;
    for (SCH_TBL_INFO_C ti = sch_iterate_tables(sch, nullptr, KIV_FORWARD); ti != nullptr;
         ti = sch_iterate_tables(sch, ti, KIV_FORWARD))
        if (!rowLimitFits(ti)) return eRANGE;
    KIV_TRY(printFcn(catf, "{\n  \"database\":{\n"));
    KIV_TRY(printFcn(catf, "    \"catver\":%u,\n", sch_catver(sch)));
    KIV_TRY(printFcn(catf, "    \"dbver\":%u,\n", sch_dbver(sch)));
    KIV_TRY(printFcn(catf, "    \"encryption\":\"%s\",\n", word(sch_encryption_text(sch))));
    if (sch_locale_text(sch) != nullptr) {
        KIV_TRY(printFcn(catf, "    \"locale\":\""));
        KIV_TRY(putEscaped(printFcn, catf, sch_locale_text(sch)));
        KIV_TRY(printFcn(catf, "\",\n"));
    }
    KIV_TRY(printFcn(catf, "    \"maxdrawers\":%u,\n", sch_max_drawer(sch)));
    KIV_TRY(printFcn(catf, "    \"nodrawers\":%u,\n", sch_num_drawers(sch)));
    KIV_TRY(printFcn(catf, "    \"nextdrawer\":%u,\n", sch_next_drawer(sch)));
    KIV_TRY(printFcn(catf, "    \"nodoms\":%u,\n", static_cast<unsigned>(sch_num_domains(sch))));
    KIV_TRY(printFcn(catf, "    \"maxdoms\":%u,\n", static_cast<unsigned>(sch_next_domain(sch))));
    KIV_TRY(printFcn(catf, "    \"maxtabs\":%u,\n", static_cast<unsigned>(sch_max_table(sch))));
    KIV_TRY(printFcn(catf, "    \"notabs\":%u,\n", static_cast<unsigned>(sch_num_tables(sch))));
    KIV_TRY(printFcn(catf, "    \"nexttab\":%u", static_cast<unsigned>(sch_next_table(sch))));

    // The arrays follow one another, each after ",\n"; the drawer count
    // takes in the system drawers, so the drawer array is always there.
    const bool drawers = sch_num_drawers(sch) != 0;
    SCH_DOMAIN_INFO_C dom = sch_iterate_domains(sch, nullptr, KIV_FORWARD);
    SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD);
    KIV_TRY(printFcn(catf, drawers || dom != nullptr || tbl != nullptr ? ",\n" : "\n"));
    const char *arraySep = "";
    if (drawers) {
        KIV_TRY(printFcn(catf, "    \"drawers\":["));
        const char *sep = "";
        for (SCH_DRAWER_INFO_C dwr = sch_iterate_user_drawers(sch, nullptr, KIV_FORWARD); dwr != nullptr;
             dwr = sch_iterate_user_drawers(sch, dwr, KIV_FORWARD), sep = ",") {
            if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
            KIV_TRY(putDrawer(printFcn, catf, sch, dwr));
        }
        KIV_TRY(printFcn(catf, "\n    ]"));
        arraySep = ",\n";
    }
    if (dom != nullptr) {
        KIV_TRY(printFcn(catf, "%s    \"domains\":[", arraySep));
        for (const char *sep = ""; dom != nullptr; dom = sch_iterate_domains(sch, dom, KIV_FORWARD), sep = ",") {
            if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
            KIV_TRY(putDomain(printFcn, catf, dom));
        }
        KIV_TRY(printFcn(catf, "\n    ]"));
        arraySep = ",\n";
    }
    if (tbl != nullptr) {
        KIV_TRY(printFcn(catf, "%s    \"tables\":[", arraySep));
        for (const char *sep = ""; tbl != nullptr; tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD), sep = ",") {
            if (*sep != 0) KIV_TRY(printFcn(catf, "%s", sep));
            KIV_TRY(catPrintTable(tbl, printFcn, catf));
        }
        KIV_TRY(printFcn(catf, "\n    ]"));
    }
    return printFcn(catf, "\n  }\n}\n");
}

} // extern "C"
