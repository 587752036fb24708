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
#include <strings.h>

#include <cstring>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/types/value.h"

namespace {

constexpr uint16_t kUnread = 0xFFFF;     // a recorded index not read (yet)
constexpr uint32_t kNoCounter = 0x10000; // a next_ counter not read (yet)
// The largest drawer array a document may ask for (8 bytes a slot): drawer
// numbers are 32 bits, but an array that size would be 32 GiB made from a
// line of text.
constexpr uint32_t kMaxDrawerSlots = 1u << 24;
constexpr uint32_t kMaxKeyRows = 32; // rows of the largest key table

// ---- the loader's records ------------------------------------------------------

// A column slot of a table: the column and the indexes read for its links.
struct SCHLOAD_COL {
    SCH_COL_INFO col;
    uint16_t refid;   // its reference in its own table
    uint16_t r_tabid; // the owner table it refers to
    uint16_t r_colid; // the owner table's column it refers to
    uint16_t keyid;   // its own key
};

// A reference slot of a table: the reference, its owner table and key, and
// its referencing columns, as read.
struct SCHLOAD_REF {
    SCH_REF_INFO ref;
    uint16_t otabid;
    uint16_t pkeyid;
    uint16_t num_cols;
    uint16_t *cols;
};

// A table slot: the table and its column and reference slots, with the
// next-column and next-key counters when they came before the array size
// that bounds them.
struct SCHLOAD_TABLE {
    SCH_TBL_INFO table;
    uint16_t max_cols;
    SCHLOAD_COL *cols;
    uint16_t max_refs;
    SCHLOAD_REF *refs;
    bool maxcols_read;
    bool maxkeys_read;
    uint32_t keys_from;   // the lowest index the next key object may have
    uint32_t cols_loaded; // column objects read so far
    uint32_t next_col;    // kNoCounter, or a value waiting for "maxcols"
    uint32_t next_key;    // kNoCounter, or a value waiting for "maxkeys"
};

// The working record of one load.
struct SCHLOAD {
    uint32_t max_tables; // table slots, as "maxtabs" said
    SCHLOAD_TABLE *tables;
    SCHLOAD_TABLE *table; // current table, column and reference
    SCHLOAD_COL *column;
    SCHLOAD_REF *ref;
    KIV_TYPE col_type; // the type code known for the current column
    SCH_INFO sch;
    SCH_DRAWER_INFO drawer;
    SCH_DOMAIN_INFO domain;
    SCH_TYPE_INFO type;
    SCH_KEY_INFO key;
    SCH_ELEM_INFO elem;
    SCH_SORT_INFO sort;
    uint32_t index; // running position inside an array
    KIV_BOOL_T unicode;
    bool types_made; // a type took the schema's locale already
    uint32_t drawers_loaded;
    uint32_t domains_loaded;
    uint32_t tables_loaded;
};

using SCHLOAD_FCN = KIV_RETCODE (*)(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &val);

// One row of a key table.
struct SCHLOAD_KEY {
    const char *name;
    KIV_JSON_VALTYPE type;
    SCHLOAD_FCN handler;
};

template <size_t N>
constexpr uint32_t rowsOf(const SCHLOAD_KEY (&)[N]) {
    static_assert(N <= kMaxKeyRows);
    return N;
}

template <class T>
KIV_RETCODE newRecords(uint32_t n, T **out) {
    *out = nullptr;
    if (n == 0) return sOKAY;
    void *p = nullptr;
    KIV_TRY(
        psp_getMem_rc(sizeof(T) * n, PSP_TAG_THREAD, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &p, __FILE__, __LINE__));
    *out = static_cast<T *>(p);
    return sOKAY;
}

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

// ---- values ----------------------------------------------------------------------

// A number within [lo, hi], stored as T.
template <class T>
KIV_RETCODE number(const KIV_JSON_VAL &v, int64_t lo, int64_t hi, T *out) {
    if (v.v.num < lo || v.v.num > hi) return eRANGE;
    *out = static_cast<T>(v.v.num);
    return sOKAY;
}

// A name of a word table.
template <class T>
KIV_RETCODE word(const SCH_WORD_TABLE &words, const char *name, T *out) {
    int32_t value = 0;
    if (!sch_word_value(&words, name, &value)) return eRANGE;
    *out = static_cast<T>(value);
    return sOKAY;
}

// The leading decimal number of a text such as 12(orders): the text begins
// with a digit and its digits up to the first other character give a number
// of at most max.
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

// ---- objects and arrays ------------------------------------------------------------

// The code an object ends with: those that say something else than "bad
// catalog" pass, every other becomes eBADCAT.
KIV_RETCODE objectCode(KIV_RETCODE rc) {
    if (rc == eNOTIMPLEMENTED || rc == eLOCALEMISMATCH || rc == eNOMEMORY) return rc;
    return eBADCAT;
}

// Reads the pairs of one object against its key table. Each row may come
// once, with its own JSON type. A handler's status (a positive result, such
// as a default that had to be rounded) does not end the object: the pairs
// after it still belong to this object and are read here.
KIV_RETCODE process_object(SCHLOAD *ld, KIV_JSON_OBJ json, const SCHLOAD_KEY *keys, uint32_t rows) {
    KIV_ASSERT(rows <= kMaxKeyRows);
    bool seen[kMaxKeyRows] = {};
    for (;;) {
        KIV_JSON_PAIR pair{};
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_RETCODE rc = b_jsonNextPair(json, &type, &pair);
        if (rc == sOKAY && type == jvEND) return sOKAY;
        if (rc == sOKAY) {
            uint32_t row = 0;
            while (row < rows && strcasecmp(keys[row].name, pair.name) != 0) ++row;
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

// Reads an array of objects, each by the element handler; the loader's
// current item named by slot is cleared after each.
template <class T>
KIV_RETCODE process_object_array(SCHLOAD *ld, KIV_JSON_OBJ json, KIV_RETCODE (*handler)(SCHLOAD *, KIV_JSON_OBJ),
                                 T **slot) {
    for (;;) {
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_TRY(b_jsonNextValue(json, &type, nullptr));
        if (type == jvEND) return sOKAY;
        if (type != jvOBJECT) return eBADCAT;
        const KIV_RETCODE rc = handler(ld, json);
        *slot = nullptr;
        if (rc < 0) return rc;
    }
}

// ---- the current records ------------------------------------------------------------

SCH_TBL_INFO curTable(const SCHLOAD *ld) { return ld->table != nullptr ? ld->table->table : nullptr; }
SCH_COL_INFO curColumn(const SCHLOAD *ld) { return ld->column != nullptr ? ld->column->col : nullptr; }
SCH_REF_INFO curRef(const SCHLOAD *ld) { return ld->ref != nullptr ? ld->ref->ref : nullptr; }

#define SCHLOAD_NEED(record)                                                                                           \
    do {                                                                                                               \
        if ((record) == nullptr) return eBADCAT;                                                                       \
    } while (0)

// ---- type objects (of a column or a domain) ---------------------------------------------

KIV_RETCODE schload_type_data_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_TYPE code = KIV_NOVAL;
    KIV_TRY(word(sch_data_type_words, v.v.str, &code));
    KIV_TRY(sch_type_set_data_type(ld->type, code, ld->unicode));
    ld->types_made = true;
    SCH_COL_INFO col = curColumn(ld);
    if (col != nullptr && ld->type == &col->type) {
        // A "dwrid" read before the type made it a large object.
        if (ld->col_type == KIV_BLOB && !kiv::isLob(col->type.type)) return eBADCAT;
        ld->col_type = col->type.type;
    }
    return sOKAY;
}

KIV_RETCODE schload_type_noelts(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_type_set_elems(ld->type, n);
}

KIV_RETCODE schload_type_length(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    return sch_type_set_length(ld->type, n);
}

KIV_RETCODE schload_type_scale(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint8_t n = 0;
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

// The type of the current column (one without a domain) or domain.
KIV_RETCODE schload_type(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(ld->type);
    return process_object(ld, json, kTypeKeys, rowsOf(kTypeKeys));
}

// ---- drawers -------------------------------------------------------------------------

KIV_RETCODE schload_drawer_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DRAWER n = 0;
    // Drawers 0 to 4 are the system's: a document names user drawers only.
    KIV_TRY(number(v, SCH_FIRST_USER_DRAWER, 0xFFFFFFFEll, &n));
    return sch_drawer_create(ld->sch, n, &ld->drawer);
}

KIV_RETCODE schload_drawer_tabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->drawer);
    uint32_t n = 0;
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

KIV_RETCODE schload_drawer(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kDrawerKeys, rowsOf(kDrawerKeys)));
    SCHLOAD_NEED(ld->drawer);
    ld->drawers_loaded++;
    return sOKAY;
}

KIV_RETCODE schload_drawers(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    return process_object_array(ld, json, schload_drawer, &ld->drawer);
}

// ---- domains ---------------------------------------------------------------------------

KIV_RETCODE schload_domain_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DOM_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    KIV_TRY(sch_dom_create(ld->sch, n, &ld->domain));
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
    return v.v.flag ? sch_dom_set_default(ld->domain, nullptr) : sOKAY;
}

constexpr SCHLOAD_KEY kDomainKeys[] = {
    {"domid", jvNUMBER, schload_domain_id},
    {"name", jvSTRING, schload_domain_name},
    {"type", jvOBJECT, schload_domain_type},
    {"width", jvNUMBER, schload_domain_width},
    {"format", jvSTRING, schload_domain_format},
    {"defValue", jvSTRING, schload_domain_default},
    {"defNull", jvBOOLEAN, schload_domain_default_null},
};

KIV_RETCODE schload_domain(SCHLOAD *ld, KIV_JSON_OBJ json) {
    const KIV_RETCODE rc = process_object(ld, json, kDomainKeys, rowsOf(kDomainKeys));
    ld->type = nullptr;
    KIV_TRY(rc);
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
    KIV_TRY(sch_col_create(t, n, &col));
    ld->column = &ld->table->cols[n];
    ld->column->col = col;
    ld->table->cols_loaded++;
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
    SCH_DOMAIN_INFO_C dom = sch_domain(ld->sch, n);
    if (dom == nullptr) return eBADCAT;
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
    if (n >= curTable(ld)->next_key) return eRANGE;
    ld->column->keyid = n;
    return sOKAY;
}

KIV_RETCODE schload_column_refid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return number(v, 0, 0xFFFF, &ld->column->refid);
}

KIV_RETCODE schload_column_r_tabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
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
    if (ld->col_type == KIV_NOVAL)
        ld->col_type = KIV_BLOB;
    else if (!kiv::isLob(ld->col_type))
        return eBADCAT;
    // A blob drawer holds the values of one column only.
    SCH_DRAWER_INFO_C d = sch_drawer(ld->sch, n);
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
    return v.v.flag ? sch_col_set_default(curColumn(ld), nullptr) : sOKAY;
}

KIV_RETCODE schload_column_type(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curColumn(ld));
    return schload_type(ld, json, v); // fails once a domain took the type's place
}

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

KIV_RETCODE schload_column(SCHLOAD *ld, KIV_JSON_OBJ json) {
    const KIV_RETCODE rc = process_object(ld, json, kColumnKeys, rowsOf(kColumnKeys));
    ld->type = nullptr;
    KIV_TRY(rc);
    SCHLOAD_NEED(curColumn(ld));
    return sch_col_finalize(curColumn(ld));
}

// ---- keys and their elements ---------------------------------------------------------------

KIV_RETCODE schload_key_col_colid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(index16(v.v.str, &n));
    return sch_elem_set_col(ld->elem, n);
}

KIV_RETCODE schload_key_col_order(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DIRECTION dir = KIV_FORWARD;
    KIV_TRY(word(sch_direction_words, v.v.str, &dir));
    return sch_elem_set_order(ld->elem, dir);
}

constexpr SCHLOAD_KEY kElemKeys[] = {
    {"colid", jvSTRING, schload_key_col_colid},
    {"order", jvSTRING, schload_key_col_order},
};

// The next element of the current key; more than its "nocols" is an error.
KIV_RETCODE schload_key_col(SCHLOAD *ld, KIV_JSON_OBJ json) {
    if (ld->index >= ld->key->num_elems) return eBADCAT;
    ld->elem = sch_key_elem(ld->key, static_cast<uint16_t>(ld->index++));
    SCHLOAD_NEED(ld->elem);
    return process_object(ld, json, kElemKeys, rowsOf(kElemKeys));
}

KIV_RETCODE schload_key_id(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_KEY_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    // Readers walk the keys below next_key: one beyond would be lost.
    if (n >= t->next_key) return eRANGE;
    // AVL keys take their AVL index in the order they are finalised, which
    // must be the order of their key indexes, as the generator writes them.
    if (n < ld->table->keys_from) return eBADCAT;
    KIV_TRY(sch_key_create(t, n, &ld->key));
    ld->table->keys_from = n + 1u;
    return sOKAY;
}

KIV_RETCODE schload_key_dwrid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    int64_t n = 0;
    KIV_TRY(number(v, -1, 0xFFFFFFFFll, &n));
    return sch_key_set_drawer(ld->key, static_cast<KIV_DRAWER>(n));
}

KIV_RETCODE schload_key_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    return sch_key_set_name(ld->key, v.v.str);
}

KIV_RETCODE schload_key_type(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    KIV_KEY_TYPE type = KIV_KEY_TYPE_NOVAL;
    KIV_TRY(word(sch_key_type_words, v.v.str, &type));
    return sch_key_set_type(ld->key, type);
}

KIV_RETCODE schload_key_method(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    KIV_KEY_METHOD method = KIV_KEY_METHOD_NOVAL;
    KIV_TRY(word(sch_key_method_words, v.v.str, &method));
    return sch_key_set_method(ld->key, method);
}

KIV_RETCODE schload_key_restr(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    return sch_key_set_restr(ld->key, v.v.flag ? KIV_TRUE : KIV_FALSE);
}

KIV_RETCODE schload_key_refcount(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    uint32_t n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_key_set_refcount(ld->key, n);
}

// A key, a reference and a reference's sort order each name distinct columns
// of their table, so none has more than the table's columns read before it;
// the bound also keeps a short document from asking for arrays of 65535
// elements.
KIV_RETCODE columnCount(const SCHLOAD *ld, const KIV_JSON_VAL &v, uint16_t *n) {
    return number(v, 0, ld->table->cols_loaded, n);
}

KIV_RETCODE schload_key_nocols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(ld->key);
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    return sch_key_set_num_elems(ld->key, n);
}

KIV_RETCODE schload_key_cols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(ld->key);
    ld->index = 0;
    return process_object_array(ld, json, schload_key_col, &ld->elem);
}

constexpr SCHLOAD_KEY kKeyKeys[] = {
    {"keyid", jvNUMBER, schload_key_id},          {"dwrid", jvNUMBER, schload_key_dwrid},
    {"name", jvSTRING, schload_key_name},         {"type", jvSTRING, schload_key_type},
    {"method", jvSTRING, schload_key_method},     {"restrict", jvBOOLEAN, schload_key_restr},
    {"refcount", jvNUMBER, schload_key_refcount}, {"nocols", jvNUMBER, schload_key_nocols},
    {"cols", jvARRAY, schload_key_cols},
};

// A key without elements is the record a dropped AVL key leaves behind (it
// keeps the AVL indexes of the later keys); it keeps its type, but the drop
// took it from the table's primary key, and so does the loader.
KIV_RETCODE schload_key(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kKeyKeys, rowsOf(kKeyKeys)));
    SCH_KEY_INFO key = ld->key;
    SCHLOAD_NEED(key);
    if (key->num_elems == 0 && key->table->pkey == key) key->table->pkey = nullptr;
    return sch_key_finalize(key);
}

// ---- references and their sort columns --------------------------------------------------------

KIV_RETCODE schload_ref_sortcol_colid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    uint16_t n = 0;
    KIV_TRY(index16(v.v.str, &n));
    return sch_ref_set_sort_col(curRef(ld), ld->sort->ndx, n);
}

KIV_RETCODE schload_ref_sortcol_order(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    KIV_DIRECTION dir = KIV_FORWARD;
    KIV_TRY(word(sch_direction_words, v.v.str, &dir));
    return sch_ref_set_sort_order(curRef(ld), ld->sort->ndx, dir);
}

constexpr SCHLOAD_KEY kSortKeys[] = {
    {"colid", jvSTRING, schload_ref_sortcol_colid},
    {"order", jvSTRING, schload_ref_sortcol_order},
};

// The next sort column of the current reference.
KIV_RETCODE schload_ref_sortcol(SCHLOAD *ld, KIV_JSON_OBJ json) {
    SCH_REF_INFO ref = curRef(ld);
    if (ld->index >= ref->num_sort_cols) return eBADCAT;
    ld->sort = &ref->sort_cols[ld->index++];
    return process_object(ld, json, kSortKeys, rowsOf(kSortKeys));
}

// Referencing column number index, recorded for the second pass.
KIV_RETCODE schload_ref_col(SCHLOAD *ld, const char *text) {
    if (ld->index >= ld->ref->num_cols) return eBADCAT;
    return index16(text, &ld->ref->cols[ld->index++]);
}

KIV_RETCODE schload_ref_refid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCH_TBL_INFO t = curTable(ld);
    SCHLOAD_NEED(t);
    KIV_REF_INDEX n = 0;
    KIV_TRY(number(v, 0, 0xFFFF, &n));
    if (n >= ld->table->max_refs) return eRANGE;
    SCH_REF_INFO ref = nullptr;
    KIV_TRY(sch_ref_create(t, n, &ref));
    ld->ref = &ld->table->refs[n];
    ld->ref->ref = ref;
    return sOKAY;
}

KIV_RETCODE schload_ref_dwrid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_DRAWER n = 0;
    KIV_TRY(number(v, 0, 0xFFFFFFFFll, &n));
    return sch_ref_set_drawer(curRef(ld), n);
}

KIV_RETCODE schload_ref_name(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return sch_ref_set_name(curRef(ld), v.v.str);
}

KIV_RETCODE schload_ref_otabid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return index16(v.v.str, &ld->ref->otabid);
}

KIV_RETCODE schload_ref_pkeyid(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    return index16(v.v.str, &ld->ref->pkeyid);
}

KIV_RETCODE schload_ref_on_upd(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_REF_ACTION action = KIV_REF_ACTION_NOVAL;
    KIV_TRY(word(sch_ref_action_words, v.v.str, &action));
    return sch_ref_set_on_update(curRef(ld), action);
}

KIV_RETCODE schload_ref_on_del(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    KIV_REF_ACTION action = KIV_REF_ACTION_NOVAL;
    KIV_TRY(word(sch_ref_action_words, v.v.str, &action));
    return sch_ref_set_on_delete(curRef(ld), action);
}

KIV_RETCODE schload_ref_nocols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    uint16_t *cols = nullptr;
    KIV_TRY(newRecords(n, &cols));
    for (uint16_t i = 0; i < n; ++i) cols[i] = kUnread;
    if (const KIV_RETCODE rc = sch_ref_set_num_cols(curRef(ld), n); rc != sOKAY) {
        freeRecords(cols);
        return rc;
    }
    ld->ref->cols = cols;
    ld->ref->num_cols = n;
    return sOKAY;
}

KIV_RETCODE schload_ref_nosortcols(SCHLOAD *ld, KIV_JSON_OBJ, const KIV_JSON_VAL &v) {
    SCHLOAD_NEED(curRef(ld));
    uint16_t n = 0;
    KIV_TRY(columnCount(ld, v, &n));
    return sch_ref_set_num_sort_cols(curRef(ld), n);
}

// An array of texts, each naming a referencing column.
KIV_RETCODE schload_ref_cols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curRef(ld));
    ld->index = 0;
    for (;;) {
        KIV_JSON_PAIR item{}; // a value in a pair, so that b_jsonFreePair frees its text
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_RETCODE rc = b_jsonNextValue(json, &type, &item.value);
        if (rc == sOKAY && type == jvEND) return sOKAY;
        if (rc == sOKAY) rc = type == jvSTRING ? schload_ref_col(ld, item.value.v.str) : eBADCAT;
        b_jsonFreePair(json, &item);
        if (rc < 0) return rc;
    }
}

KIV_RETCODE schload_ref_sortcols(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &) {
    SCHLOAD_NEED(curRef(ld));
    ld->index = 0;
    return process_object_array(ld, json, schload_ref_sortcol, &ld->sort);
}

constexpr SCHLOAD_KEY kRefKeys[] = {
    {"refid", jvNUMBER, schload_ref_refid},
    {"dwrid", jvNUMBER, schload_ref_dwrid},
    {"name", jvSTRING, schload_ref_name},
    {"otabid", jvSTRING, schload_ref_otabid},
    {"pkeyid", jvSTRING, schload_ref_pkeyid},
    {"on_upd", jvSTRING, schload_ref_on_upd},
    {"on_del", jvSTRING, schload_ref_on_del},
    {"nocols", jvNUMBER, schload_ref_nocols},
    {"nosortcols", jvNUMBER, schload_ref_nosortcols},
    {"cols", jvARRAY, schload_ref_cols},
    {"sortcols", jvARRAY, schload_ref_sortcols},
};

// The reference's columns are linked in the second pass, once every table is
// there; here it is only tested: its name must be in the document (a default
// name needs the columns) and every referencing column must have been read.
KIV_RETCODE schload_ref(SCHLOAD *ld, KIV_JSON_OBJ json) {
    KIV_TRY(process_object(ld, json, kRefKeys, rowsOf(kRefKeys)));
    SCH_REF_INFO ref = curRef(ld);
    SCHLOAD_NEED(ref);
    if (ref->name == nullptr) return eBADCAT;
    for (uint16_t i = 0; i < ld->ref->num_cols; ++i)
        if (ld->ref->cols[i] == kUnread) return eBADCAT;
    return sOKAY;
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

} // namespace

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
    *out = st.ld.sch;
    st.ld.sch = nullptr; // the caller's now
    return sOKAY;
}
