/*
 * schema_load_int.h - what the parts of the JSON catalog loader share
 * (schema_load.cpp: the records, values, objects, tables, the database
 * object and the second pass; schema_load_columns.cpp: types, drawers,
 * domains and columns; schema_load_keys.cpp: keys and references): the
 * loader's own records, the readers of values and objects, and the handlers
 * one part's key table names from another.
 *
 * Internal to the schema model: nothing here is usable from C.
 */
#ifndef KIV_BASE_SCHEMA_SCHEMA_LOAD_INT_H
#define KIV_BASE_SCHEMA_SCHEMA_LOAD_INT_H

#include "base/parse/json_reader.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace kiv::schload {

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

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool sameIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && asciiLower(*a) == asciiLower(*b); ++a, ++b) {
    }
    return asciiLower(*a) == asciiLower(*b);
}

constexpr bool sameExactly(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// process_object looks for the row spelled exactly as the document's key
// first (documents spell keys as the tables do), then for one that differs
// only in case. The first exact match is the first match ignoring case when
// a table repeats a name only in the same spelling; each table is checked
// for it.
template <size_t N>
constexpr bool repeatsAreExact(const SCHLOAD_KEY (&keys)[N]) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < i; ++j)
            if (sameIgnoringCase(keys[j].name, keys[i].name) && !sameExactly(keys[j].name, keys[i].name)) return false;
    return true;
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

void freeRecords(void *p);

void freeLoader(SCHLOAD *ld);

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
KIV_RETCODE schload_get_num(const char *text, uint32_t max, uint32_t *out);

KIV_RETCODE index16(const char *text, uint16_t *out);

// ---- objects and arrays ------------------------------------------------------------

// The code an object ends with: those that say something else than "bad
// catalog" pass, every other becomes eBADCAT.
KIV_RETCODE objectCode(KIV_RETCODE rc);

// Reads the pairs of one object against its key table. Each row may come
// once, with its own JSON type. A handler's status (a positive result, such
// as a default that had to be rounded) does not end the object: the pairs
// after it still belong to this object and are read here.
KIV_RETCODE process_object(SCHLOAD *ld, KIV_JSON_OBJ json, const SCHLOAD_KEY *keys, uint32_t rows);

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

inline SCH_TBL_INFO curTable(const SCHLOAD *ld) { return ld->table != nullptr ? ld->table->table : nullptr; }
inline SCH_COL_INFO curColumn(const SCHLOAD *ld) { return ld->column != nullptr ? ld->column->col : nullptr; }
inline SCH_REF_INFO curRef(const SCHLOAD *ld) { return ld->ref != nullptr ? ld->ref->ref : nullptr; }

#define SCHLOAD_NEED(record)                                                                                           \
    do {                                                                                                               \
        if ((record) == nullptr) return eBADCAT;                                                                       \
    } while (0)

// ---- handlers named across the parts ---------------------------------------------------

// schema_load_columns.cpp
KIV_RETCODE schload_drawers(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &);
KIV_RETCODE schload_domains(SCHLOAD *ld, KIV_JSON_OBJ json, const KIV_JSON_VAL &);
KIV_RETCODE schload_column(SCHLOAD *ld, KIV_JSON_OBJ json);
// schema_load_keys.cpp
KIV_RETCODE schload_key(SCHLOAD *ld, KIV_JSON_OBJ json);
KIV_RETCODE schload_ref(SCHLOAD *ld, KIV_JSON_OBJ json);

} // namespace kiv::schload

#endif /* KIV_BASE_SCHEMA_SCHEMA_LOAD_INT_H */
