// schema_load.cpp - the JSON catalog loader: sch_read_database_schema reads
// a database's catalog document (from a file or from memory) through the
// JSON pull reader and rebuilds the schema model with the schema builders.
//
// Each object of the document is read against a key table of rows {name,
// JSON type, handler}; a handler acts at once, in document order, so the
// counters and sizes come before the arrays that need them (the catalog
// generator writes them in that order). Links between tables (a reference's
// owner table and key, its columns, a column's key and reference) wait for a
// second pass over the loader's own small records, since a table may point
// at a table written after it.
//
// A catalog on disk is untrusted input. Every index is checked against the
// counters the document declared before it is used, the counters are checked
// against the records that really came, and every link is made through a
// builder that checks what it links to, so a broken, cut or reordered
// document gives a code and never a half-linked model. Inside the database
// object a failure is reported as eBADCAT, except the few codes that say
// something else than "bad catalog": a default of a type without default
// parsing (eNOTIMPLEMENTED), a locale other than the one set
// (eLOCALEMISMATCH) and running out of memory (eNOMEMORY).
//
// Types, drawers, domains and columns are read in schema_load_columns.cpp,
// keys and references in schema_load_keys.cpp.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_load_int.h"
#include "base/types/value.h"

namespace kiv::schload {

void freeRecords(void *p) {
    if (p != nullptr) psp_freeMem(p, PSP_TAG_THREAD, __FILE__, __LINE__);
}

void freeLoader(SCHLOAD *ld) {
    for (uint32_t t = 0; t < ld->max_tables; ++t) {
        SCHLOAD_TABLE &lt = ld->tables[t];
        for (uint32_t r = 0; r < lt.max_refs; ++r) freeRecords(lt.refs[r].cols);
        freeRecords(lt.refs);
        freeRecords(lt.cols);
    }
    freeRecords(ld->tables);
    ld->tables = nullptr;
    ld->max_tables = 0;
}

KIV_RETCODE schload_get_num(const char *text, uint32_t max, uint32_t *out) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return eRANGE;
    uint64_t n = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n > max) return eRANGE;
    }
    *out = static_cast<uint32_t>(n);
    return sOKAY;
}

KIV_RETCODE index16(const char *text, uint16_t *out) {
    uint32_t n = 0;
    KIV_TRY(schload_get_num(text, 0xFFFF, &n));
    *out = static_cast<uint16_t>(n);
    return sOKAY;
}

KIV_RETCODE objectCode(KIV_RETCODE rc) {
    if (rc == eNOTIMPLEMENTED || rc == eLOCALEMISMATCH || rc == eNOMEMORY) return rc;
    return eBADCAT;
}

KIV_RETCODE process_object(SCHLOAD *ld, KIV_JSON_OBJ json, const SCHLOAD_KEY *keys, uint32_t rows) {
    KIV_ASSERT(rows <= kMaxKeyRows);
    bool seen[kMaxKeyRows] = {};
    for (;;) {
        KIV_JSON_PAIR pair{};
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_RETCODE rc = b_jsonNextPair(json, &type, &pair);
        if (rc == sOKAY && type == jvEND) return sOKAY;
        if (rc == sOKAY) {
            // The same spelling first (repeatsAreExact), then any case.
            uint32_t row = 0;
            while (row < rows && (keys[row].name[0] != pair.name[0] || std::strcmp(keys[row].name, pair.name) != 0))
                ++row;
            if (row == rows) {
                // The first letter rules out most rows before the full compare.
                const int first = std::tolower(static_cast<unsigned char>(pair.name[0]));
                row = 0;
                while (row < rows && (std::tolower(static_cast<unsigned char>(keys[row].name[0])) != first ||
                                      strcasecmp(keys[row].name, pair.name) != 0))
                    ++row;
            }
            if (row == rows || keys[row].type != type || seen[row]) {
                rc = eBADCAT;
            } else {
                seen[row] = true;
                rc = keys[row].handler(ld, json, pair.value);
            }
        }
        b_jsonFreePair(json, &pair);
        if (rc < 0) return objectCode(rc);
    }
}

// ---- tables -------------------------------------------------------------------------------

KIV_RETCODE schload_table_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_TBL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    if (n >= ld->max_tables) return eRANGE;
    SCH_TBL_INFO t = nullptr;
    KIV_TRY(sch_tbl_create(ld->sch, n, &t));
    ld->table = &ld->tables[n];
    ld->table->table = t;
    ld->table->next_col = kNoCounter;
    ld->table->next_key = kNoCounter;
    return sOKAY;
}

KIV_RETCODE schload_table_drawer(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    int64_t n = 0;
    KIV_TRY(number(v, -1, 0xFFFFFFFFll, &n));
    return sch_tbl_set_drawer(curTable(ld), static_cast<KIV_DRAWER>(n));
}

KIV_RETCODE schload_table_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    KIV_TABLE_TYPE type = KIV_TABLE_STANDARD;
    KIV_TRY(word(sch_table_type_words, v.v.str, &type));
    return sch_tbl_set_type(curTable(ld), type);
}

KIV_RETCODE schload_table_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    return sch_tbl_set_name(curTable(ld), v.v.str);
}

KIV_RETCODE schload_table_check_str(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    return sch_tbl_set_check_str(curTable(ld), v.v.str);
}

KIV_RETCODE schload_table_check_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    return sch_tbl_set_check_name(curTable(ld), v.v.str);
}

KIV_RETCODE schload_table_maxrows(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    KIV_SLOT n = 0;
    KIV_TRY(number(v, 0, INT64_MAX, &n));
    return sch_tbl_set_max_rows(curTable(ld), n);
}

KIV_RETCODE schload_table_nocols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    KIV_COL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_tbl_set_num_cols(curTable(ld), n);
}

// A next-column or next-key counter may come before the array size that
// bounds it (the generator writes "nextcol" before "maxcols"): it then waits
// for that size.
KIV_RETCODE schload_table_nextcol(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_COL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    if (n <= t->max_col || ld->table->maxcols_read) return sch_tbl_set_next_col(t, n);
    ld->table->next_col = n;
    return sOKAY;
}

KIV_RETCODE schload_table_maxcols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_COL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    SCHLOAD_COL *cols = nullptr;
    KIV_TRY(newRecords(n, &cols));
    for (uint32_t i = 0; i < n; ++i) cols[i].refid = cols[i].r_tabid = cols[i].r_colid = cols[i].keyid = kUnread;
    if (const KIV_RETCODE rc = sch_tbl_set_max_cols(t, n); rc != sOKAY) {
        freeRecords(cols);
        return rc;
    }
    SCHLOAD_TABLE *lt = ld->table;
    lt->cols = cols;
    lt->max_cols = n;
    lt->maxcols_read = true;
    if (lt->next_col != kNoCounter) {
        KIV_TRY(sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(lt->next_col)));
        lt->next_col = kNoCounter;
    }
    return sOKAY;
}

KIV_RETCODE schload_table_nokeys(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    KIV_KEY_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_tbl_set_num_keys(curTable(ld), n);
}

KIV_RETCODE schload_table_nextkey(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_KEY_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    if (n <= t->max_keys || ld->table->maxkeys_read) return sch_tbl_set_next_key(t, n);
    ld->table->next_key = n;
    return sOKAY;
}

KIV_RETCODE schload_table_maxkeys(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_KEY_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    KIV_TRY(sch_tbl_set_max_keys(t, n));
    SCHLOAD_TABLE *lt = ld->table;
    lt->maxkeys_read = true;
    if (lt->next_key != kNoCounter) {
        KIV_TRY(sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(lt->next_key)));
        lt->next_key = kNoCounter;
    }
    return sOKAY;
}

KIV_RETCODE schload_table_norefs(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curTable(ld));
    KIV_REF_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_tbl_set_num_refs(curTable(ld), n);
}

KIV_RETCODE schload_table_maxrefs(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_REF_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    SCHLOAD_REF *refs = nullptr;
    KIV_TRY(newRecords(n, &refs));
    for (uint32_t i = 0; i < n; ++i) refs[i].otabid = refs[i].pkeyid = kUnread;
    if (const KIV_RETCODE rc = sch_tbl_set_next_ref(t, n); rc != sOKAY) {
        freeRecords(refs);
        return rc;
    }
    ld->table->refs = refs;
    ld->table->max_refs = n;
    return sOKAY;
}

KIV_RETCODE schload_table_columns(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curTable(ld));
    return process_object_array(ld, json, schload_column, &ld->column);
}

KIV_RETCODE schload_table_keys(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curTable(ld));
    return process_object_array(ld, json, schload_key, &ld->key);
}

KIV_RETCODE schload_table_refs(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curTable(ld));
    return process_object_array(ld, json, schload_ref, &ld->ref);
}

// The second "dwrid" row is never reached: the first row of a name wins, and
// a name that comes again fails as a repeated key.
constexpr SCHLOAD_KEY kTableKeys[] = {
    {"tabid", jvNUMBER, schload_table_id},
    {"dwrid", jvNUMBER, schload_table_drawer},
    {"dwrid", jvNUMBER, schload_table_drawer},
    {"type", jvSTRING, schload_table_type},
    {"name", jvSTRING, schload_table_name},
    {"checkStr", jvSTRING, schload_table_check_str},
    {"checkName", jvSTRING, schload_table_check_name},
    {"maxrows", jvNUMBER, schload_table_maxrows},
    {"nocols", jvNUMBER, schload_table_nocols},
    {"nextcol", jvNUMBER, schload_table_nextcol},
    {"maxcols", jvNUMBER, schload_table_maxcols},
    {"nokeys", jvNUMBER, schload_table_nokeys},
    {"nextkey", jvNUMBER, schload_table_nextkey},
    {"maxkeys", jvNUMBER, schload_table_maxkeys},
    {"norefs", jvNUMBER, schload_table_norefs},
    {"maxrefs", jvNUMBER, schload_table_maxrefs},
    {"columns", jvARRAY, schload_table_columns},
    {"keys", jvARRAY, schload_table_keys},
    {"refs", jvARRAY, schload_table_refs},
};
static_assert(repeatsAreExact(kTableKeys));

// The table's counters against the records that came: readers size row
// buffers and walk the active columns by num_cols, and size the join area by
// num_refs.
KIV_RETCODE checkTableCounts(const SCHLOAD_TABLE &lt) {
    SCH_TBL_INFO_C t = lt.table;
    if (lt.next_col != kNoCounter || lt.next_key != kNoCounter) return eRANGE; // never bounded
    uint32_t cols = 0, keys = 0, refs = 0;
    for (KIV_COL_INDEX i = 0; i < t->next_col; ++i)
        if (t->cols[i] != nullptr && t->cols[i]->name != nullptr) ++cols; // unnamed: dropped
    for (KIV_KEY_INDEX i = 0; i < t->next_key; ++i)
        if (t->keys[i] != nullptr) ++keys;
    for (KIV_REF_INDEX i = 0; i < t->next_ref; ++i)
        if (t->refs[i] != nullptr) ++refs;
    if (cols != t->num_cols || keys != t->num_keys || refs != t->num_refs) return eBADCAT;
    return sOKAY;
}

KIV_RETCODE schload_table(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kTableKeys, rowsOf(kTableKeys)));
    SCHLOAD_NEED(curTable(ld));
    KIV_TRY(checkTableCounts(*ld->table));
    KIV_TRY(sch_tbl_finalize(curTable(ld), ld->unicode));
    ld->tables_loaded++;
    return sOKAY;
}

KIV_RETCODE schload_tables(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    return process_object_array(ld, json, schload_table, &ld->table);
}

// ---- the database object -------------------------------------------------------------------

KIV_RETCODE schload_catver(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_set_catver(ld->sch, n);
}

KIV_RETCODE schload_dbver(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_set_dbver(ld->sch, n);
}

KIV_RETCODE schload_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) { return sch_set_name(ld->sch, v.v.str); }

// Character types take the schema's locale when their type is set, so a
// locale that came after them would leave them collating without it.
KIV_RETCODE schload_locale(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    if (ld->types_made) return eBADCAT;
    return sch_set_locale(ld->sch, v.v.str);
}

// The five names of the encryption table, and "default" (5), which the
// generator writes for a schema that has it.
KIV_RETCODE schload_encryption(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_ENC_TYPE enc = KIV_ENC_NONE;
    if (strcasecmp(v.v.str, "default") == 0)
        enc = KIV_ENC_DEFAULT;
    else
        KIV_TRY(word(sch_encryption_words, v.v.str, &enc));
    return sch_set_encryption(ld->sch, enc);
}

KIV_RETCODE schload_maxdrawers(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, 0, kMaxDrawerSlots, &n));
    return sch_set_max_drawer(ld->sch, n);
}

KIV_RETCODE schload_nodrawers(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_set_num_drawers(ld->sch, n);
}

// Below 5 the system drawers would drop out of the schema's drawer walks.
KIV_RETCODE schload_nextdrawer(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, SCH_FIRST_USER_DRAWER, 0xFFFFFFFFll, &n));
    return sch_set_next_drawer(ld->sch, n);
}

KIV_RETCODE schload_nodoms(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DOM_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_set_num_domains(ld->sch, n);
}

KIV_RETCODE schload_maxdoms(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DOM_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_set_next_domain(ld->sch, n);
}

KIV_RETCODE schload_maxtabs(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_TBL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    SCHLOAD_TABLE *tables = nullptr;
    KIV_TRY(newRecords(n, &tables));
    if (const KIV_RETCODE rc = sch_set_max_table(ld->sch, n); rc != sOKAY) {
        freeRecords(tables);
        return rc;
    }
    ld->tables = tables;
    ld->max_tables = n;
    return sOKAY;
}

KIV_RETCODE schload_notabs(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_TBL_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_set_num_tables(ld->sch, n);
}

// Table 0 is the system-files table: the next index is at least 1.
KIV_RETCODE schload_nexttab(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_TBL_INDEX n = 0;
    KIV_TRY(number(v, 1, 0xFFFF, &n));
    return sch_set_next_table(ld->sch, n);
}

constexpr SCHLOAD_KEY kDatabaseKeys[] = {
    {"catver", jvNUMBER, schload_catver},
    {"dbver", jvNUMBER, schload_dbver},
    {"name", jvSTRING, schload_name},
    {"locale", jvSTRING, schload_locale},
    {"encryption", jvSTRING, schload_encryption},
    {"maxdrawers", jvNUMBER, schload_maxdrawers},
    {"nodrawers", jvNUMBER, schload_nodrawers},
    {"nextdrawer", jvNUMBER, schload_nextdrawer},
    {"nodoms", jvNUMBER, schload_nodoms},
    {"maxdoms", jvNUMBER, schload_maxdoms},
    {"maxtabs", jvNUMBER, schload_maxtabs},
    {"notabs", jvNUMBER, schload_notabs},
    {"nexttab", jvNUMBER, schload_nexttab},
    {"drawers", jvARRAY, schload_drawers},
    {"domains", jvARRAY, schload_domains},
    {"tables", jvARRAY, schload_tables},
};
static_assert(repeatsAreExact(kDatabaseKeys));

// ---- the document and the second pass --------------------------------------------------------

// The outer object, whose first pair is the database object. Reading errors
// before the database object are returned as they are.
KIV_RETCODE readDocument(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_JSON_VALTYPE type = jvNOVAL;
    KIV_TRY(b_jsonNextValue(json, &type, nullptr));
    if (type != jvOBJECT) return eBADCAT;
    KIV_JSON_PAIR pair{};
    KIV_RETCODE rc = b_jsonNextPair(json, &type, &pair);
    if (rc == sOKAY && (type != jvOBJECT || strcasecmp(pair.name, "database") != 0)) rc = eBADCAT;
    b_jsonFreePair(json, &pair);
    KIV_TRY(rc);
    KIV_TRY(process_object(ld, json, kDatabaseKeys, rowsOf(kDatabaseKeys)));
    // The outer object must end after it: a document cut after the database
    // object is not whole, and no other key belongs there.
    rc = b_jsonNextPair(json, &type, nullptr);
    if (rc != sOKAY || type != jvEND) return objectCode(rc != sOKAY ? rc : eBADCAT);
    return sOKAY;
}

// The schema's counters against the records that came.
KIV_RETCODE checkSchemaCounts(const SCHLOAD *ld) {
    const SCH_INFO_C sch = ld->sch;
    if (sch->num_drawers != SCH_FIRST_USER_DRAWER + ld->drawers_loaded) return eBADCAT;
    if (sch->num_domains != ld->domains_loaded) return eBADCAT;
    if (sch->num_tables != 1u + ld->tables_loaded) return eBADCAT;
    return sOKAY;
}

// A reference's links: owner table, owner key (matched column by column by
// the referencing columns, when there are any), the columns, its name and
// requires_write.
KIV_RETCODE linkReference(const SCHLOAD_REF &lr) {
    SCH_REF_INFO ref = lr.ref;
    KIV_TRY(sch_ref_set_reftab(ref, lr.otabid));
    KIV_TRY(sch_ref_set_refkey(ref, lr.pkeyid));
    if (lr.num_cols != 0 && lr.num_cols != ref->refkey->num_elems) return eBADCAT;
    for (uint16_t p = 0; p < lr.num_cols; ++p) KIV_TRY(sch_ref_set_col(ref, p, lr.cols[p]));
    KIV_TRY(sch_ref_finalize(ref)); // tells each referencing column its reference
    KIV_TRY(sch_ref_finalize_name(ref));
    sch_ref_finalize_locking(ref);
    return sOKAY;
}

// A column's links: its reference with the owner table and column it refers
// to (all three or none), and its own key.
KIV_RETCODE linkColumn(const SCHLOAD_COL &lc) {
    SCH_COL_INFO col = lc.col;
    if (lc.refid != kUnread) {
        if (lc.r_tabid == kUnread || lc.r_colid == kUnread) return eBADCAT;
        KIV_TRY(sch_col_set_ref(col, lc.refid));
        KIV_TRY(sch_col_set_reftab(col, lc.r_tabid));
        // The table a column refers to is its reference's owner.
        if (col->ref->reftab != col->reftab) return eBADCAT;
        KIV_TRY(sch_col_set_refcol(col, lc.r_colid));
    }
    if (lc.keyid != kUnread) KIV_TRY(sch_col_set_key(col, lc.keyid));
    return sOKAY;
}

// Every user drawer belongs to a table, key, reference or column: a drawer
// nobody claims is one whose owner the document did not load.
KIV_RETCODE checkDrawersClaimed(SCH_INFO_C sch) {
    for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_user_drawers(sch, d, KIV_FORWARD))
        if (d->obj.ptr == nullptr) return eBADCAT;
    return sOKAY;
}

// Second pass, over the table slots in index order.
KIV_RETCODE linkTables(SCHLOAD *ld) {
    uint32_t ordinal = 0;
    for (uint32_t t = 0; t < ld->max_tables; ++t) {
        const SCHLOAD_TABLE &lt = ld->tables[t];
        if (lt.table == nullptr) continue;
        sch_tbl_set_offset(lt.table, ++ordinal);
        for (uint32_t r = 0; r < lt.max_refs; ++r)
            if (lt.refs[r].ref != nullptr) KIV_TRY(linkReference(lt.refs[r]));
        for (uint32_t c = 0; c < lt.max_cols; ++c)
            if (lt.cols[c].col != nullptr) KIV_TRY(linkColumn(lt.cols[c]));
    }
    return sOKAY;
}

// What a loaded schema holds once every check above passed: counters
// within their arrays, every user table at its own index, owned by the
// schema and numbered in index order, and its references its own.
void checkLoadedSchema(SCH_INFO_C sch) {
    KIV_ASSERT(sch->next_table <= sch->max_table && sch->next_drawer <= sch->max_drawer);
    KIV_ASSERT(sch->num_domains <= sch->next_domain);
    uint32_t live = 0;
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
        SCH_TBL_INFO_C tbl = sch->tables[t];
        if (tbl == nullptr) continue;
        ++live;
        KIV_ASSERT_MSG(tbl->ndx == t && tbl->sch == sch, "table %u", t);
        KIV_ASSERT_MSG(tbl->offset == live, "table %u numbered %u", t, tbl->offset);
        for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r)
            KIV_ASSERT(tbl->refs[r] == nullptr || (tbl->refs[r]->table == tbl && tbl->refs[r]->ndx == r));
    }
    KIV_ASSERT_MSG(live + 1u == sch->num_tables, "%u user tables, %u counted", live, sch->num_tables);
}

// What one load holds; released whichever way the load ends, an unwind
// through it included.
struct LoadState {
    KIV_INPUT_OBJ input = nullptr;
    KIV_JSON_OBJ json = nullptr;
    SCHLOAD ld{};
    LoadState() = default;
    LoadState(const LoadState &) = delete;
    LoadState &operator=(const LoadState &) = delete;
    ~LoadState() {
        freeLoader(&ld);
        b_jsonClose(json);
        b_inputClose(input);
        sch_destroy(ld.sch);
    }
};

} // namespace kiv::schload

using namespace kiv::schload;

extern "C" KIV_EXPORT KIV_RETCODE sch_read_database_schema(SCH_INFO *out, PSP_FH file, const char *text,
                                                           KIV_BOOL_T unicode_enabled) {
    if (out == nullptr || (file == nullptr && text == nullptr)) return eINVNULLARG;
    LoadState st;
    KIV_TRY(file != nullptr ? b_inputCreateFromFile(&st.input, file, PSP_TAG_THREAD)
                            : b_inputCreateFromMemory(&st.input, text, strlen(text) + 1, PSP_TAG_THREAD));
    KIV_TRY(sch_create(&st.ld.sch));
    KIV_TRY(b_jsonOpen(&st.json, st.input));
    st.ld.unicode = unicode_enabled;
    KIV_TRY(readDocument(&st.ld, st.json));
    KIV_TRY(checkSchemaCounts(&st.ld));
    KIV_TRY(linkTables(&st.ld));
    KIV_TRY(checkDrawersClaimed(st.ld.sch));
    KIV_TRY(sch_calc_num_refs(st.ld.sch));
    KIV_CHECK(checkLoadedSchema(st.ld.sch));
    *out = st.ld.sch;
    st.ld.sch = nullptr; // the caller's now
    return sOKAY;
}
