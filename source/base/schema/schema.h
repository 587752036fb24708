/*
 * schema.h - the schema model: the in-memory catalog of one database.
 *
 * A schema holds its tables (with their columns, keys and references), its
 * domains, its drawers and the triggers hung on its tables, all as plain
 * records allocated from the schema's own memory tag and linked by pointer;
 * destroying the schema frees the tag and with it everything at once. The
 * JSON catalog loader and the DDL compiler fill a schema; the core engine,
 * the SQL engine and the stored-object encoders read it.
 *
 * Records sit in slot arrays indexed by their index. Each array has up to
 * three counters: num_ (live entries), next_ (one past the highest index
 * ever handed out; iteration runs below it, and it never goes down, so an
 * index is never reused) and max_ (allocated slots). A dropped record leaves
 * its slot empty, except a dropped column, which stays with no name so that
 * stored rows holding its value can still be decoded.
 *
 * Table 0 is the system-files table "_sys_files" with its drawers 2, 3 and
 * 4: constant records shared by every schema, never allocated and never
 * changed. User tables are numbered from 1, user drawers from 5.
 *
 * This header also holds the public 32-bit identifiers of tables, columns,
 * keys and references, and the word tables that name the enumerations in
 * catalog documents and DDL.
 */
#ifndef KIV_BASE_SCHEMA_H
#define KIV_BASE_SCHEMA_H

#include <locale.h>
#include <stddef.h>

#include "base/codec/codec.h"
#include "kivcursortypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "base/containers/list.h"
#include "psp/psp_file.h"
#include "psptypes.h"
#include "txenums.h"
#include "base/types/typeinfo.h"

KIV_EXTERN_C_BEGIN

/* ---- positions ----------------------------------------------------------- */

typedef uint16_t KIV_INDEX;
typedef KIV_INDEX KIV_TBL_INDEX;
typedef KIV_INDEX KIV_COL_INDEX;
typedef KIV_INDEX KIV_KEY_INDEX;
typedef KIV_INDEX KIV_REF_INDEX;
typedef KIV_INDEX KIV_DOM_INDEX;
typedef KIV_INDEX KIV_TRC_INDEX;

/* KIV_DRAWER, KIV_TABLE_ID, the drawer kinds, the encryption algorithms and
 * the item formats are the file-server interface's (txenums.h). */

/* Offset of an item's has-value byte; 0 when it has none. */
typedef uint32_t KIV_HAS_VALUE_OFFSET;

/* "No index" for an optional 16-bit index, "no drawer" for a drawer number. */
#define KIV_NO_INDEX ((KIV_INDEX)0xFFFF)
#define KIV_NO_DRAWER ((KIV_DRAWER)0xFFFFFFFFu)

/* Drawers 0 and 1 are never used; 2, 3 and 4 belong to the system-files
 * table; user drawers are numbered from 5. */
#define SCH_SYSFILES_TABLE_DRAWER 2u
#define SCH_SYSFILES_KEY_DRAWER 3u
#define SCH_SYSFILES_BLOB_DRAWER 4u
#define SCH_FIRST_USER_DRAWER 5u

/* Table 0 is the system-files table; user tables are numbered from 1. */
#define SCH_SYSFILES_TABLE_INDEX 0u
#define SCH_SYSFILES_TABLE_NAME "_sys_files"

/* ---- public identifiers ---------------------------------------------------
 *
 * 32 bits: bits 15 and 16 give the kind, the low 15 bits the index of the
 * table (for a table identifier) or of the column, key or reference within
 * its table, whose index then stands in the bits from 17 up. */

/* KIV_COLUMN_ID, KIV_KEY_ID and KIV_REF_ID come with the column values
 * (kivvaluetypes.h). */

#define KIV_ID_INDEX_MASK 0x7FFFu
#define KIV_ID_KIND_MASK 0x18000u
#define KIV_ID_KIND_COLUMN 0x00000u
#define KIV_ID_KIND_KEY 0x08000u
#define KIV_ID_KIND_TABLE 0x10000u
#define KIV_ID_KIND_REF 0x18000u
#define KIV_ID_TABLE_SHIFT 17

/* The system-files table and its key "name". */
#define KIV_SYSFILES_TABLE_ID 0x10000u
#define KIV_SYSFILES_KEY_ID 0x8000u

static inline KIV_TABLE_ID sch_make_table_id(KIV_TBL_INDEX table) {
    return KIV_ID_KIND_TABLE | (table & KIV_ID_INDEX_MASK);
}
static inline KIV_COLUMN_ID sch_make_column_id(KIV_TBL_INDEX table, KIV_COL_INDEX col) {
    return ((uint32_t)table << KIV_ID_TABLE_SHIFT) | KIV_ID_KIND_COLUMN | (col & KIV_ID_INDEX_MASK);
}
static inline KIV_KEY_ID sch_make_key_id(KIV_TBL_INDEX table, KIV_KEY_INDEX key) {
    return ((uint32_t)table << KIV_ID_TABLE_SHIFT) | KIV_ID_KIND_KEY | (key & KIV_ID_INDEX_MASK);
}
static inline KIV_REF_ID sch_make_ref_id(KIV_TBL_INDEX table, KIV_REF_INDEX ref) {
    return ((uint32_t)table << KIV_ID_TABLE_SHIFT) | KIV_ID_KIND_REF | (ref & KIV_ID_INDEX_MASK);
}
/* One of the KIV_ID_KIND_ values. */
static inline uint32_t sch_id_kind(uint32_t id) { return id & KIV_ID_KIND_MASK; }
/* The table index of an identifier of any kind. */
static inline KIV_TBL_INDEX sch_id_tbl_ndx(uint32_t id) {
    return (KIV_TBL_INDEX)(sch_id_kind(id) == KIV_ID_KIND_TABLE ? (id & KIV_ID_INDEX_MASK)
                                                                : (id >> KIV_ID_TABLE_SHIFT));
}
/* The column, key or reference index within its table (for a table
 * identifier, the table index). */
static inline KIV_INDEX sch_id_ndx(uint32_t id) { return (KIV_INDEX)(id & KIV_ID_INDEX_MASK); }

/* ---- enumerations -------------------------------------------------------- */

typedef enum KIV_TABLE_TYPE_E {
    KIV_TABLE_STANDARD = 0,
    KIV_TABLE_CIRCULAR = 1,
    KIV_TABLE_VIRTUAL = 2,
    KIV_TABLE_TEMPORARY = 3
} KIV_TABLE_TYPE;

typedef enum KIV_KEY_TYPE_E {
    KIV_KEY_TYPE_NOVAL = 0,
    KIV_KEY_TYPE_NONUNIQUE = 1,
    KIV_KEY_TYPE_UNIQUE = 2,
    KIV_KEY_TYPE_PRIMARY = 3
} KIV_KEY_TYPE;

typedef enum KIV_KEY_METHOD_E {
    KIV_KEY_METHOD_NOVAL = 0,
    KIV_KEY_METHOD_ROWID = 1,
    KIV_KEY_METHOD_BTREE = 2,
    KIV_KEY_METHOD_HASH = 3,
    KIV_KEY_METHOD_AVL = 4,
    KIV_KEY_METHOD_RTREE = 5,
    KIV_KEY_METHOD_MONO = 6,
    KIV_KEY_METHOD_VIRTUAL = 7
} KIV_KEY_METHOD;

typedef enum KIV_REF_ACTION_E {
    KIV_REF_ACTION_NOVAL = 0,
    KIV_REF_ACTION_RESTRICT = 1,
    KIV_REF_ACTION_CASCADE = 2,
    KIV_REF_ACTION_SET_NULL = 3
} KIV_REF_ACTION;

typedef enum KIV_TRIG_TIMING_E { KIV_TRIG_WHENEVER = 0, KIV_TRIG_BEFORE = 1, KIV_TRIG_AFTER = 2 } KIV_TRIG_TIMING;

typedef enum KIV_TRIG_EVENT_E { KIV_TRIG_INSERT = 0, KIV_TRIG_DELETE = 1, KIV_TRIG_UPDATE = 2 } KIV_TRIG_EVENT;

typedef enum KIV_TRIG_COL_REF_E { KIV_TRIG_OLDNEW = 0, KIV_TRIG_OLD = 1, KIV_TRIG_NEW = 2 } KIV_TRIG_COL_REF;

/* ---- buffer layout records ----------------------------------------------- */

/* Areas of a table's row buffer: AVL links, joins, column statuses, then the
 * column data. */
typedef struct KIV_ROW_BUFFER_INFO {
    size_t avl_offset;
    size_t ref_offset;
    size_t col_status_offset;
    size_t col_data_offset;
    size_t col_data_size;
    size_t row_buffer_size;
    uint16_t num_avls;
    uint16_t num_refs;
    uint16_t num_cols;
} KIV_ROW_BUFFER_INFO;

/* One active column in a caller's row struct at 1 to 3 bytes a character
 * (the struct a row read fills): its bytes in the stored column data (src,
 * srcLen) and in the struct (off, len; both 0 for a large object, which
 * has no place among the values), and its has-value bytes in each (0: the
 * column has none). */
typedef struct SCH_STRUCT_FIELD_S {
    uint32_t src;
    uint32_t srcLen;
    uint32_t srcHvo;
    uint32_t off;
    uint32_t len;
    uint32_t hvo;
} SCH_STRUCT_FIELD;

/* A table's row struct at one multiplier: its whole length, and a field for
 * each of the table's num_cols active columns, in column order. */
typedef struct SCH_STRUCT_LAYOUT_S {
    uint32_t length;
    SCH_STRUCT_FIELD *fields;
} SCH_STRUCT_LAYOUT;

/* Multipliers below the stored layout's 4 bytes a character, the ones a
 * table keeps a struct layout for. */
#define SCH_STRUCT_MULTS 3

/* A key element's place in a caller's key struct at 1 to 3 bytes a
 * character: its value (off, len) and its has-value byte (hvo, 0: none). */
typedef struct SCH_ELEM_PLACE_S {
    uint32_t off;
    uint32_t len;
    uint32_t hvo;
} SCH_ELEM_PLACE;

/* Areas of a hash key's bucket buffer. */
typedef struct KIV_BUCKET_BUFFER_INFO {
    size_t bucket_len;
    size_t data_len;
    size_t id_len;
    size_t key_byte_len;
    size_t buffer_len;
} KIV_BUCKET_BUFFER_INFO;

/* ---- records ------------------------------------------------------------- */

typedef struct _SCH_INFO *SCH_INFO;
typedef const struct _SCH_INFO *SCH_INFO_C;
typedef struct _SCH_TBL_INFO *SCH_TBL_INFO;
/* SCH_TBL_INFO_C is public (kivcursortypes.h): kiv_cursorGetTable hands it out. */
typedef struct _SCH_COL_INFO *SCH_COL_INFO;
typedef const struct _SCH_COL_INFO *SCH_COL_INFO_C;
typedef struct _SCH_KEY_INFO *SCH_KEY_INFO;
typedef const struct _SCH_KEY_INFO *SCH_KEY_INFO_C;
typedef struct _SCH_ELEM_INFO *SCH_ELEM_INFO;
typedef const struct _SCH_ELEM_INFO *SCH_ELEM_INFO_C;
typedef struct _SCH_REF_INFO *SCH_REF_INFO;
typedef const struct _SCH_REF_INFO *SCH_REF_INFO_C;
typedef struct _SCH_SORT_INFO *SCH_SORT_INFO;
typedef const struct _SCH_SORT_INFO *SCH_SORT_INFO_C;
typedef struct _SCH_DOMAIN_INFO *SCH_DOMAIN_INFO;
typedef const struct _SCH_DOMAIN_INFO *SCH_DOMAIN_INFO_C;
typedef struct _SCH_DRAWER_INFO *SCH_DRAWER_INFO;
typedef const struct _SCH_DRAWER_INFO *SCH_DRAWER_INFO_C;
typedef struct _SCH_TRIG_INFO *SCH_TRIG_INFO;
typedef const struct _SCH_TRIG_INFO *SCH_TRIG_INFO_C;
typedef struct _SCH_TRIG_COL_INFO *SCH_TRIG_COL_INFO;
typedef const struct _SCH_TRIG_COL_INFO *SCH_TRIG_COL_INFO_C;

struct _SCH_INFO {
    char *locale_text; /* first: the type operations read it (typeinfo.h) */
    char *name;
    KIV_BOOL_T use_locale;
    locale_t locale; /* collation locale made from locale_text */
    uint32_t catver;
    uint32_t dbver;
    KIV_ENC_TYPE encryption;
    KIV_DRAWER max_drawer;
    KIV_DRAWER num_drawers;
    KIV_DRAWER next_drawer;
    KIV_DOM_INDEX num_domains;
    KIV_DOM_INDEX next_domain;
    KIV_TBL_INDEX max_table;
    KIV_TBL_INDEX num_tables;
    KIV_TBL_INDEX next_table;
    uint32_t num_columns; /* all tables together */
    uint32_t num_refs;    /* all tables together */
    SCH_DRAWER_INFO *drawers;
    SCH_DOMAIN_INFO *domains;
    SCH_TBL_INFO *tables;
    SCH_TBL_INFO *tablesByName; /* user tables by name, built on first lookup */
    B_LL llBlobCols;            /* built on first use */
    B_LL llKeys;                /* built on first use */
    PSP_MEMTAG tag;
};
#ifdef __cplusplus
static_assert(offsetof(struct _SCH_INFO, locale_text) == 0,
              "the type operations read the locale text through the schema pointer");
#endif

struct _SCH_TBL_INFO {
    KIV_TBL_INDEX ndx;
    SCH_INFO sch;
    char *name;
    char *check_str;
    char *check_name;
    KIV_TABLE_TYPE type;
    KIV_SLOT max_rows; /* capacity of a circular table */
    SCH_DRAWER_INFO drawer;
    KIV_COL_INDEX num_cols;
    KIV_COL_INDEX next_col;
    KIV_COL_INDEX max_col;
    SCH_COL_INFO *cols;
    KIV_COL_INDEX *active_ndx; /* num_cols active columns in order, only once one was dropped */
    KIV_KEY_INDEX max_keys;
    KIV_KEY_INDEX num_keys;
    KIV_KEY_INDEX next_key;
    SCH_KEY_INFO *keys;
    SCH_KEY_INFO pkey;
    KIV_REF_INDEX num_refs;
    KIV_REF_INDEX next_ref;
    SCH_REF_INFO *refs; /* references in which this table is the member */
    KIV_KEY_INDEX num_avls;
    KIV_KEY_INDEX max_avls;
    KIV_KEY_INDEX next_avl;
    SCH_KEY_INFO *avls; /* AVL keys by their AVL index */
    uint32_t num_drawers;
    SCH_DRAWER_INFO *drawers; /* table, keys, references, large objects */
    KIV_REF_INDEX num_owns;
    KIV_REF_INDEX max_owns;
    KIV_REF_INDEX next_own;
    SCH_REF_INFO *owners; /* references in which this table is the owner */
    uint32_t has_value_off;
    uint32_t byte_len; /* column data length */
    KIV_ROW_BUFFER_INFO bufferInfo;
    /* The row struct at 1, 2 and 3 bytes a character, made with the
     * layout by sch_tbl_finalize: a row read copies by it instead of
     * walking the columns. NULL before the table is finalized. */
    SCH_STRUCT_LAYOUT *struct_layouts;
    uint32_t nameNdx; /* position in tablesByName */
    uint32_t offset;  /* ordinal among the tables of a loaded catalog, from 1 */
    SCH_TRIG_INFO triggers;
};

/* Values of a column's usage flags. */
#define SCH_COL_USAGE_KEY 1u     /* element of a key */
#define SCH_COL_USAGE_REF 2u     /* referencing column of a reference */
#define SCH_COL_USAGE_SORTREF 4u /* sort column of a reference */

struct _SCH_COL_INFO {
    KIV_COL_INDEX ndx;
    SCH_TBL_INFO table;
    char *name; /* NULL for a dropped column */
    KIV_BOOL_T not_null;
    char *not_null_cname;
    struct _SCH_TYPE_INFO type;
    SCH_DOMAIN_INFO domain; /* stands in for the column's own type, default, width, format */
    KIV_VALUE def;
    char *defstr;
    uint16_t width;
    char *format;
    KIV_KEY_INDEX keyid;
    SCH_KEY_INFO key;
    uint16_t usage;
    SCH_DRAWER_INFO drawer; /* a large object's drawer */
    SCH_REF_INFO ref;
    SCH_TBL_INFO reftab;
    SCH_COL_INFO refcol;
    uint16_t num_keys;
    SCH_KEY_INFO *keys;
    uint16_t num_refs;
    SCH_REF_INFO *refs;
    uint16_t num_sortrefs;
    SCH_REF_INFO *sortrefs;
    uint32_t ptr; /* offset of the value in the column data */
    KIV_HAS_VALUE_OFFSET has_value_off;
    uint32_t nameNdx;
};

struct _SCH_ELEM_INFO {
    uint16_t ndx;
    SCH_KEY_INFO key;
    SCH_COL_INFO col;
    KIV_DIRECTION dir;
    uint32_t ptr; /* offset in the key buffer */
    KIV_HAS_VALUE_OFFSET has_value_off;
    /* Made with the offsets by sch_key_finalize_offsets, and cleared when
     * the element's column or the key's elements change: the column's type
     * when it is a scalar integer of 16, 32 or 64 bits, which comparisons
     * read in place from a stored key (KIV_NOVAL: any other type, or not
     * made); the element's place in the key struct at 1, 2 and 3 bytes a
     * character (valid while the key's struct_lens[0] is not 0). */
    KIV_TYPE stored_int;
    SCH_ELEM_PLACE places[SCH_STRUCT_MULTS];
};

struct _SCH_KEY_INFO {
    KIV_KEY_INDEX ndx;
    SCH_TBL_INFO table;
    char *name;
    KIV_KEY_TYPE type;
    KIV_KEY_METHOD method;
    KIV_BOOL_T restr;
    SCH_DRAWER_INFO drawer; /* none for AVL keys, which live in the rows */
    uint16_t num_elems;
    struct _SCH_ELEM_INFO *elems;
    uint32_t refcount; /* references whose owner key this is */
    uint32_t byte_len; /* key buffer length */
    uint32_t has_value_off;
    KIV_BUCKET_BUFFER_INFO bufferInfo; /* hash keys */
    KIV_BOOL_T inline_key;             /* named after its columns */
    char *type_text;
    KIV_KEY_INDEX avl_ndx;
    /* The key struct's length at 1, 2 and 3 bytes a character, made with
     * the elements' places (0: not made, each place is walked anew). */
    uint32_t struct_lens[SCH_STRUCT_MULTS];
};

struct _SCH_SORT_INFO {
    uint16_t ndx;
    SCH_REF_INFO ref;
    SCH_COL_INFO col;
    KIV_DIRECTION order;
    uint32_t ptr; /* offset in the sort area */
    KIV_HAS_VALUE_OFFSET has_value_off;
};

struct _SCH_REF_INFO {
    KIV_REF_INDEX ndx;       /* in the member table's refs */
    KIV_REF_INDEX owner_ndx; /* in the owner table's owners */
    SCH_TBL_INFO table;      /* member */
    char *name;
    SCH_TBL_INFO reftab; /* owner */
    SCH_KEY_INFO refkey; /* owner key matched by the referencing columns */
    SCH_DRAWER_INFO drawer;
    KIV_REF_ACTION on_update;
    KIV_REF_ACTION on_delete;
    uint16_t num_cols;
    SCH_COL_INFO *cols; /* in the order of the owner key's elements */
    uint16_t num_sort_cols;
    struct _SCH_SORT_INFO *sort_cols;
    uint32_t sort_byte_len;
    KIV_BOOL_T requires_write;
    KIV_COLUMN_VALUE *ref_col_vals; /* one per referencing column */
};

struct _SCH_DOMAIN_INFO {
    KIV_DOM_INDEX ndx;
    SCH_INFO sch;
    char *name;
    KIV_VALUE def;
    char *defstr;
    uint16_t width;
    char *format;
    struct _SCH_TYPE_INFO type;    /* as declared: a text length counts characters and the terminator */
    struct _SCH_TYPE_INFO coltype; /* for a text domain (else its type is KIV_NOVAL), the type of a
                                      column declared with the domain: the same, with a length as a
                                      column of that type declares it (4 bytes a character and the
                                      terminator); its texts are the domain's */
};

struct _SCH_DRAWER_INFO {
    KIV_DRAWER ndx;
    uint32_t tbl_ndx; /* position in the table's drawer list */
    SCH_INFO sch;
    KIV_DRAWER_TYPE type;
    union {
        SCH_TBL_INFO tbl; /* table drawer */
        SCH_KEY_INFO key; /* B-tree, hash and R-tree drawers */
        SCH_REF_INFO ref; /* join drawer */
        SCH_COL_INFO col; /* blob drawer */
        void *ptr;
    } obj;
    KIV_BOOL_T compact; /* items always stored compact */
    KIV_TBL_INDEX src_tblid;
    KIV_INDEX src_id; /* table, key, reference or column index in the source table */
};

struct _SCH_TRIG_COL_INFO {
    uint16_t ndx;
    KIV_COL_INDEX colid;
    uint16_t varno;
    KIV_TRIG_COL_REF ref;
    KIV_VALUE *val; /* allocated on demand */
};

struct _SCH_TRIG_INFO {
    SCH_TRIG_INFO next;
    char *name;
    uint16_t sqltrig;
    uint64_t crtime; /* a table's list runs in ascending crtime */
    KIV_TRIG_TIMING timing;
    KIV_TRIG_EVENT event;
    uint16_t num_updcols;
    KIV_COL_INDEX *updcols;
    uint16_t num_colrefs;
    struct _SCH_TRIG_COL_INFO *colrefs;
};

/* ---- word tables ----------------------------------------------------------
 *
 * Names of enumeration values in catalog documents and DDL. A lookup by name
 * ignores case and takes the first row that matches; a lookup by value takes
 * the first row with that value. */

typedef struct SCH_WORD {
    const char *name;
    int32_t value;
} SCH_WORD;

typedef struct SCH_WORD_TABLE {
    const SCH_WORD *rows;
    uint32_t count;
} SCH_WORD_TABLE;

extern const SCH_WORD_TABLE sch_table_type_words;
extern const SCH_WORD_TABLE sch_key_type_words;
extern const SCH_WORD_TABLE sch_key_method_words;
extern const SCH_WORD_TABLE sch_direction_words;
extern const SCH_WORD_TABLE sch_ref_action_words;
extern const SCH_WORD_TABLE sch_drawer_type_words;
extern const SCH_WORD_TABLE sch_item_format_words;
extern const SCH_WORD_TABLE sch_encryption_words; /* "none" to "aes256": what names are read from */
extern const SCH_WORD_TABLE sch_data_type_words;

/* The value of a name; KIV_FALSE (value untouched) when no row has it. */
KIV_BOOL_T sch_word_value(const SCH_WORD_TABLE *words, const char *name, int32_t *value);
/* The name of a value, or NULL when no row has it. */
const char *sch_word_name(const SCH_WORD_TABLE *words, int32_t value);

/* ---- the schema ----------------------------------------------------------- */

/* A new schema in a memory tag of its own, holding only the system-files
 * table and its drawers. eNOMEMORY when the tag or a record cannot be had. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_create(SCH_INFO *sch);
/* Frees the locale object and the schema's tag; NULL is ignored. */
KIV_EXPORT void sch_destroy(SCH_INFO sch);

/* Names from the word tables; NULL for a value that has none. */
const char *sch_get_drawer_type_string(KIV_DRAWER_TYPE type);
const char *sch_get_item_format_string(KIV_ITEM_FORMAT format);
/* "none", "xor", "aes128", "aes192", "aes256" or "default"; NULL otherwise. */
KIV_EXPORT const char *sch_encryption_text(SCH_INFO_C sch);

/* The system-files table, its column "version" and its column "data_blob". */
KIV_EXPORT SCH_TBL_INFO_C sch_get_sysfiles_table(void);
SCH_COL_INFO_C sch_get_sysfiles_version_col(void);
KIV_EXPORT SCH_COL_INFO_C sch_get_sysfiles_blob_col(void);

/* ---- buffer layout ---------------------------------------------------------
 *
 * Row, key and sort-area buffers are flat: each value at its type's
 * alignment, then one has-value byte per nullable value. The layouts are
 * fixed when a table or key is finalised. The _with_mult and _ex variants
 * recompute them for a database whose UTF-8 character columns keep mult
 * bytes per character instead of 4; for mult 4 and for the system-files
 * table they return the stored layout. */

KIV_NODISCARD KIV_RETCODE sch_key_finalize_offsets(SCH_KEY_INFO key);
/* Drops what sch_key_finalize_offsets worked out ahead for the key's
 * readers (stored integer types, struct places) after its elements changed:
 * they are worked out on each call until the key is finalized again. */
void sch_key_clear_shortcuts(SCH_KEY_INFO key);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_generate_buffer_info(SCH_TBL_INFO tbl);
KIV_NODISCARD KIV_RETCODE sch_bucket_generate_buffer_info(SCH_KEY_INFO key);
KIV_NODISCARD KIV_RETCODE sch_tbl_get_buffer_info(SCH_TBL_INFO_C tbl, KIV_ROW_BUFFER_INFO *info);
KIV_NODISCARD KIV_RETCODE sch_bucket_get_buffer_info(SCH_KEY_INFO_C key, KIV_BUCKET_BUFFER_INFO *info);

/* The column's offset when placed at offset, and its length (through len). */
KIV_EXPORT uint32_t sch_col_offset_ex(SCH_COL_INFO_C col, uint32_t offset, uint32_t mult, uint32_t *len);
KIV_EXPORT uint32_t sch_tbl_byte_len_ex(SCH_TBL_INFO_C tbl, uint32_t mult);
KIV_EXPORT uint32_t sch_tbl_has_value_offset_with_mult(SCH_TBL_INFO_C tbl, uint32_t mult);
KIV_EXPORT uint32_t sch_col_offset_with_mult(SCH_COL_INFO_C col, uint32_t mult, uint32_t *len);
/* The row struct at mult bytes a character, or NULL where the struct is
 * the stored layout (mult 4, the system-files table) or the table is not
 * finalized. */
KIV_EXPORT const SCH_STRUCT_LAYOUT *sch_tbl_struct_layout(SCH_TBL_INFO_C tbl, uint32_t mult);
KIV_EXPORT uint32_t sch_elem_offset_with_mult(SCH_ELEM_INFO_C elem, uint32_t mult, uint32_t *len);
KIV_EXPORT uint32_t sch_elem_has_value_offset_with_mult(SCH_ELEM_INFO_C elem, uint32_t mult);
KIV_EXPORT uint32_t sch_key_byte_len_with_mult(SCH_KEY_INFO_C key, uint32_t mult);

/* ---- building and finalising -----------------------------------------------
 *
 * The loader and the DDL compiler build a schema with these: create a record
 * in its slot, set its fields, link records, then finalise columns, keys and
 * references and finally the table. Failures are returned, never raised. The
 * system-files table and its drawers are constant: every operation that
 * would change them fails with eBADCAT. */

/* Replaces *field with a copy of text in tag (NULL clears it). */
KIV_NODISCARD KIV_RETCODE sch_string_input(PSP_MEMTAG tag, char **field, const char *text);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_create(SCH_INFO sch, KIV_TBL_INDEX ndx, SCH_TBL_INFO *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_create(SCH_TBL_INFO tbl, KIV_COL_INDEX ndx, SCH_COL_INFO *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_create(SCH_TBL_INFO tbl, KIV_KEY_INDEX ndx, SCH_KEY_INFO *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_create(SCH_TBL_INFO tbl, KIV_REF_INDEX ndx, SCH_REF_INFO *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_create(SCH_INFO sch, KIV_DOM_INDEX ndx, SCH_DOMAIN_INFO *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_drawer_create(SCH_INFO sch, KIV_DRAWER ndx, SCH_DRAWER_INFO *out);

/* Array sizes: equal does nothing, smaller is eRANGE, larger grows. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_max_table(SCH_INFO sch, KIV_TBL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_max_drawer(SCH_INFO sch, KIV_DRAWER n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_next_domain(SCH_INFO sch, KIV_DOM_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_max_cols(SCH_TBL_INFO tbl, KIV_COL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_max_keys(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_max_avls(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_max_owners(SCH_TBL_INFO tbl, KIV_REF_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_next_ref(SCH_TBL_INFO tbl, KIV_REF_INDEX n);

/* Counters. A next_ counter may not pass the size of its array (eRANGE). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_next_drawer(SCH_INFO sch, KIV_DRAWER n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_next_table(SCH_INFO sch, KIV_TBL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_num_tables(SCH_INFO sch, KIV_TBL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_num_drawers(SCH_INFO sch, KIV_DRAWER n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_num_domains(SCH_INFO sch, KIV_DOM_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_num_cols(SCH_TBL_INFO tbl, KIV_COL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_next_col(SCH_TBL_INFO tbl, KIV_COL_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_num_keys(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_next_key(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_num_refs(SCH_TBL_INFO tbl, KIV_REF_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_num_avls(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_next_avl(SCH_TBL_INFO tbl, KIV_KEY_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_num_owners(SCH_TBL_INFO tbl, KIV_REF_INDEX n);
KIV_NODISCARD KIV_RETCODE sch_tbl_set_next_owner(SCH_TBL_INFO tbl, KIV_REF_INDEX n);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_name(SCH_INFO sch, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_catver(SCH_INFO sch, uint32_t catver);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_dbver(SCH_INFO sch, uint32_t dbver);
KIV_NODISCARD KIV_RETCODE sch_set_encryption(SCH_INFO sch, KIV_ENC_TYPE encryption);
/* eLOCALEMISMATCH when another locale is already set, eINVLOCALE when the
 * name gives no locale. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_set_locale(SCH_INFO sch, const char *name);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_name(SCH_TBL_INFO tbl, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_check_str(SCH_TBL_INFO tbl, const char *text);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_check_name(SCH_TBL_INFO tbl, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_type(SCH_TBL_INFO tbl, KIV_TABLE_TYPE type);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_max_rows(SCH_TBL_INFO tbl, KIV_SLOT max_rows);
void sch_tbl_set_offset(SCH_TBL_INFO tbl, uint32_t offset);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_set_drawer(SCH_TBL_INFO tbl, KIV_DRAWER drawer);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_name(SCH_COL_INFO col, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_format(SCH_COL_INFO col, const char *format);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_width(SCH_COL_INFO col, uint16_t width);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_usage(SCH_COL_INFO col, uint16_t usage);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_not_null(SCH_COL_INFO col, const char *cname);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_domain(SCH_COL_INFO col, KIV_DOM_INDEX dom);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_key(SCH_COL_INFO col, KIV_KEY_INDEX key);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_ref(SCH_COL_INFO col, KIV_REF_INDEX ref);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_reftab(SCH_COL_INFO col, KIV_TBL_INDEX tbl);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_refcol(SCH_COL_INFO col, KIV_COL_INDEX refcol);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_blob_drawer(SCH_COL_INFO col, KIV_DRAWER drawer);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_data_type(SCH_TYPE_INFO type, KIV_TYPE code,
                                                            KIV_BOOL_T unicode_enabled);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_elems(SCH_TYPE_INFO type, uint16_t elems);
/* Length of a character or binary type; precision of a decimal or a time. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_length(SCH_TYPE_INFO type, uint32_t len);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_scale(SCH_TYPE_INFO type, uint8_t scale);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_check_str(SCH_TYPE_INFO type, const char *text);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_type_set_check_name(SCH_TYPE_INFO type, const char *name);
KIV_NODISCARD KIV_RETCODE sch_type_set_locale(SCH_TYPE_INFO type, locale_t locale);
KIV_NODISCARD KIV_RETCODE sch_type_set_use_locale(SCH_TYPE_INFO type, KIV_BOOL_T use_locale);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_name(SCH_KEY_INFO key, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_type(SCH_KEY_INFO key, KIV_KEY_TYPE type);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_method(SCH_KEY_INFO key, KIV_KEY_METHOD method);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_restr(SCH_KEY_INFO key, KIV_BOOL_T restr);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_refcount(SCH_KEY_INFO key, uint32_t refcount);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_num_elems(SCH_KEY_INFO key, uint16_t n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_set_drawer(SCH_KEY_INFO key, KIV_DRAWER drawer);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_elem_set_col(SCH_ELEM_INFO elem, KIV_COL_INDEX col);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_elem_set_order(SCH_ELEM_INFO elem, KIV_DIRECTION dir);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_name(SCH_REF_INFO ref, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_on_update(SCH_REF_INFO ref, KIV_REF_ACTION action);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_on_delete(SCH_REF_INFO ref, KIV_REF_ACTION action);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_num_cols(SCH_REF_INFO ref, uint16_t n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_num_sort_cols(SCH_REF_INFO ref, uint16_t n);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_reftab(SCH_REF_INFO ref, KIV_TBL_INDEX tbl);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_refkey(SCH_REF_INFO ref, KIV_KEY_INDEX key);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_col(SCH_REF_INFO ref, uint16_t pos, KIV_COL_INDEX col);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_sort_col(SCH_REF_INFO ref, uint16_t pos, KIV_COL_INDEX col);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_sort_order(SCH_REF_INFO ref, uint16_t pos, KIV_DIRECTION order);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_set_drawer(SCH_REF_INFO ref, KIV_DRAWER drawer);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_set_name(SCH_DOMAIN_INFO dom, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_set_width(SCH_DOMAIN_INFO dom, uint16_t width);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_set_format(SCH_DOMAIN_INFO dom, const char *format);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_drawer_set_type(SCH_DRAWER_INFO drawer, KIV_DRAWER_TYPE type);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_drawer_set_source_table(SCH_DRAWER_INFO drawer, KIV_TBL_INDEX tbl);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_drawer_set_source_item(SCH_DRAWER_INFO drawer, KIV_INDEX item);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_finalize(SCH_COL_INFO col);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_key_finalize(SCH_KEY_INFO key);
KIV_NODISCARD KIV_RETCODE sch_key_finalize_name(SCH_KEY_INFO key);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_finalize(SCH_REF_INFO ref);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_finalize_name(SCH_REF_INFO ref);
KIV_EXPORT void sch_ref_finalize_locking(SCH_REF_INFO ref);
/* Whether the reference's name is the one it would be given by default. */
KIV_EXPORT KIV_BOOL_T sch_ref_name_default(SCH_REF_INFO_C ref);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_finalize(SCH_TBL_INFO tbl, KIV_BOOL_T unicode_enabled);
KIV_NODISCARD KIV_RETCODE sch_create_key_list(SCH_INFO sch);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_calc_num_refs(SCH_INFO sch);

/* ---- drops ---------------------------------------------------------------
 *
 * Drops empty the record's slot and lower the live count; the next-index
 * counter stays. A dropped column keeps its record without a name and with
 * its effective type (a domain's type is copied in when the column had
 * none). The table is finalised again after dropping columns, keys or
 * references. Once started, a drop does not fail. */

/* Removes a table with its references and keys; eRANGE for an index at or
 * above next_table. Its drawers go first, with sch_tbl_drawers_drop. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_drop(SCH_TBL_INFO tbl);
/* Removes the table's own drawer (eRANGE when its number is at or above
 * next_drawer, and the rest goes on) and the other drawers of its list. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_drawers_drop(SCH_TBL_INFO tbl);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_tbl_col_drop(SCH_COL_INFO col);
/* An AVL key keeps its record in the key array, without name or elements. */
KIV_EXPORT void sch_key_drop_fcn(SCH_KEY_INFO key);
/* eRANGE at or above next_ref; an empty slot is no error. A referencing
 * column linked to the dropped reference is linked to the latest other one it
 * takes part in (with that one's owner table and column), or to none. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_ref_drop(SCH_TBL_INFO tbl, KIV_REF_INDEX ndx);
/* A domain still used by a column (dropped ones too) stays; sOKAY either way. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_drop(SCH_DOMAIN_INFO dom);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_drop_not_null(SCH_COL_INFO col);
/* Unlinks the first trigger of that name (case ignored); eNOTFOUND when none.
 * The record stays in the tag it came from. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_drop(SCH_TBL_INFO tbl, const char *name);

/* ---- default values --------------------------------------------------------
 *
 * Keep a copy of the text and parse it by the column's (or domain's) type; no
 * text makes the default NULL. Texts that do not suit the type: eBADCAT (for
 * INT64 and UINT64 the parser's own eRANGE or eINVSTRING); a type without
 * defaults: eNOTIMPLEMENTED. A failure leaves the text and value as they
 * were. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_col_set_default(SCH_COL_INFO col, const char *text);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_dom_set_default(SCH_DOMAIN_INFO dom, const char *text);

/* ---- triggers ---------------------------------------------------------------
 *
 * Records and arrays come from the caller's tag. A table's list runs in
 * ascending crtime; triggers of equal time keep the order they were added. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_allocate(const char *name, uint16_t sqltrig, uint64_t crtime,
                                                       SCH_TRIG_INFO *out, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_create(SCH_TBL_INFO tbl, SCH_TRIG_INFO trig);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_alloc_updcols(SCH_TRIG_INFO trig, uint16_t count, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_alloc_colrefs(SCH_TRIG_INFO trig, uint16_t count, PSP_MEMTAG tag);
/* eRANGE for a position at or above num_updcols. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_trig_set_updcol(SCH_TRIG_INFO trig, uint16_t pos, KIV_COL_INDEX col);
KIV_EXPORT void sch_trig_set_timing(SCH_TRIG_INFO trig, KIV_TRIG_TIMING timing);
KIV_EXPORT void sch_trig_set_event(SCH_TRIG_INFO trig, KIV_TRIG_EVENT event);
void sch_trig_set_num_updcols(SCH_TRIG_INFO trig, uint16_t n);
void sch_trig_set_num_colrefs(SCH_TRIG_INFO trig, uint16_t n);
KIV_EXPORT void sch_trigcol_set_ndx(SCH_TRIG_COL_INFO tc, uint16_t ndx);
KIV_EXPORT void sch_trigcol_set_colid(SCH_TRIG_COL_INFO tc, KIV_COL_INDEX colid);
KIV_EXPORT void sch_trigcol_set_varno(SCH_TRIG_COL_INFO tc, uint16_t varno);
KIV_EXPORT void sch_trigcol_set_ref(SCH_TRIG_COL_INFO tc, KIV_TRIG_COL_REF ref);
KIV_EXPORT void sch_trigcol_set_val(SCH_TRIG_COL_INFO tc, KIV_VALUE *val);
/* A zero-filled value for the column reference. */
KIV_NODISCARD KIV_RETCODE sch_trigcol_alloc_val(SCH_TRIG_COL_INFO tc, PSP_MEMTAG tag);

/* ---- the JSON catalog loader -------------------------------------------------
 *
 * Builds a new schema from a catalog document: read from the file's current
 * offset (a multiple of 1024, else eINVALID) to its end when a file is
 * given, else from the text. The unicode flag is that of the database
 * (without it, wide character types become their UTF-8 forms). On success
 * *out receives the schema (freed with sch_destroy); on failure nothing is
 * stored. Codes: eINVNULLARG without out or a source; reading errors before
 * the database object as they are (eSYNTAX); inside it eBADCAT for anything
 * the document gets wrong, eNOTIMPLEMENTED for a default of a type without
 * default parsing, eNOMEMORY; the links made after reading (a reference's
 * owner table and key, a column's key and reference) with the linking
 * operation's own code (eRANGE, eBADCAT). The loader's working records come
 * from the calling thread's tag and are freed before it returns. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_read_database_schema(SCH_INFO *out, PSP_FH file, const char *text,
                                                              KIV_BOOL_T unicode_enabled);

/* The readers of the model (accessors, iterators, lookups, value operations)
 * are declared in schema_read.h, included at the end of this header. */

/* ---- union compatibility ---------------------------------------------------
 *
 * The members of a union of databases are read through one schema, so their
 * catalogs must agree on everything that shapes tables, rows, keys and
 * references. Both return sOKAY or eUNIONCATMISMATCH at the first
 * difference. Texts compare without case; a check text, a key's or
 * reference's name, a not-null constraint name, a default text and a format
 * are compared only when the first model has them. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE sch_union_compatible(SCH_INFO_C sch1, SCH_INFO_C sch2);
KIV_NODISCARD KIV_RETCODE sch_col_union_compatible(SCH_COL_INFO_C col1, SCH_COL_INFO_C col2);

KIV_EXTERN_C_END

#include "base/schema/schema_read.h"

#endif /* KIV_BASE_SCHEMA_H */
