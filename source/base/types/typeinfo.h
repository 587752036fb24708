/*
 * typeinfo.h - what the engine knows about each storage type: the fixed type
 * table (name, precision, display size and byte length of every code) and
 * the per-type information record KIV_TYPE_INFO with the type's texts and its
 * twelve operations, and the type record of a column (SCH_TYPE_INFO) that
 * those operations receive.
 *
 * The schema model keeps a pointer to one of these records in the type of
 * every column and key element; row layout takes the alignment from it; the
 * row encodings and the value interface call its operations. All of it is
 * constant data shared by every thread and every database.
 */
#ifndef KIV_BASE_TYPEINFO_H
#define KIV_BASE_TYPEINFO_H

#include <locale.h>

#include "base/codec/codec.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "base/util/utils.h"

KIV_EXTERN_C_BEGIN

/* ---- the fixed type table ---------------------------------------------- */

/* One row: the code, its name, its digits of precision, the characters
 * needed to show a value and the byte length of one value (0 for the
 * variable types). */
typedef struct B_TYPE_INFO_S {
    KIV_TYPE type;
    const char *str;
    int16_t prec;
    uint16_t displaySize;
    size_t len;
} B_TYPE_INFO;

#define B_TYPE_INFO_COUNT 37

/* The rows are not sorted; lookups scan them in order. */
extern const B_TYPE_INFO typeInfo[B_TYPE_INFO_COUNT];

/* ---- the per-type information record ----------------------------------- */

/* The has-value byte of a row or key buffer field. */
typedef uint8_t KIV_HAS_VALUE_T;

/* The operations receive the column's or key element's type record of the
 * schema model first: SCH_TYPE_INFO_C, defined after the record below. */
struct _SCH_TYPE_INFO;

typedef KIV_RETCODE (*B_TYPE_TOSTRING_FCN)(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value, uint32_t elem,
                                           uint32_t flags, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);
typedef KIV_RETCODE (*B_TYPE_FROMSTRING_FCN)(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *value, uint32_t elem,
                                             uint32_t flags, PSP_MEMTAG tag, const char *input);
typedef KIV_COMPARE (*B_TYPE_CMP_FCN)(const struct _SCH_TYPE_INFO *pi, uint32_t limit, const KIV_VALUE *col1,
                                      const KIV_VALUE *col2);
typedef KIV_RETCODE (*B_TYPE_HASH_FCN)(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value, B_HASHCTX *hashctx);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_COPY_FCN)(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst, const KIV_VALUE *src,
                                              size_t maxExtraBytes, PSP_MEMTAG tag);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_COPY_TO_BUFF_FCN)(const struct _SCH_TYPE_INFO *pi, void *dst, size_t *size,
                                                      const KIV_VALUE *src);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_COPY_FROM_BUFF_FCN)(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst,
                                                        const void *buff, size_t size, PSP_MEMTAG tag);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_ASSIGN_FROM_BUFF_FCN)(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst,
                                                          const void *buff, size_t size);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_PACK_FCN)(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value,
                                              B_ENCODER encoder);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_UNPACK_FCN)(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *value, PSP_MEMTAG tag,
                                                B_DECODER decoder);
typedef KIV_RETCODE (*B_TYPE_SCHEMA_UNPACK_TO_BUFF_FCN)(const struct _SCH_TYPE_INFO *pi, void *colData,
                                                        KIV_HAS_VALUE_T *hasValue, B_DECODER decoder);
typedef void (*B_TYPE_SCHEMA_FREE_FCN)(KIV_VALUE *value, PSP_MEMTAG tag);

/* A storage type's texts and operations. An empty operation slot is NULL;
 * callers call only the slots a type fills. */
typedef struct KIV_TYPE_INFO_S {
    ALIGN_TYPE ext_align;                   /* alignment of a stored value in a row or key buffer */
    const char *enum_name;                  /* the code's name, for generated C source */
    const char *field_type_text;            /* C type of a field of this type */
    const char *ddl_type_text;              /* the type's DDL keyword */
    const char *sql_type_text;              /* the type's SQL name */
    const char *objc_field_type_text;       /* Objective-C type of a field */
    const char *objc_field_array_type_text; /* Objective-C type of an array field, or NULL */
    B_TYPE_TOSTRING_FCN tostring;
    B_TYPE_FROMSTRING_FCN fromstring;
    B_TYPE_CMP_FCN cmp;
    B_TYPE_HASH_FCN hashfcn;
    B_TYPE_SCHEMA_COPY_FCN copy_fcn;
    B_TYPE_SCHEMA_COPY_TO_BUFF_FCN copy_to_buff_fcn;
    B_TYPE_SCHEMA_COPY_FROM_BUFF_FCN copy_from_buff_fcn;
    B_TYPE_SCHEMA_ASSIGN_FROM_BUFF_FCN assign_from_buff_fcn;
    B_TYPE_SCHEMA_PACK_FCN pack_fcn;
    B_TYPE_SCHEMA_UNPACK_FCN unpack_fcn;
    B_TYPE_SCHEMA_UNPACK_TO_BUFF_FCN unpack_to_buff_fcn;
    B_TYPE_SCHEMA_FREE_FCN free_fcn;
} KIV_TYPE_INFO;

/* The 28 records. The wide kinds KIV_WCHAR, KIV_WVARCHAR and KIV_WCLOB have
 * none of their own: their text is UTF-8, served by the UTF-8 records. */
extern const KIV_TYPE_INFO bool_type_info;
extern const KIV_TYPE_INFO int8_type_info;
extern const KIV_TYPE_INFO uint8_type_info;
extern const KIV_TYPE_INFO int16_type_info;
extern const KIV_TYPE_INFO uint16_type_info;
extern const KIV_TYPE_INFO int32_type_info;
extern const KIV_TYPE_INFO uint32_type_info;
extern const KIV_TYPE_INFO int64_type_info;
extern const KIV_TYPE_INFO uint64_type_info;
extern const KIV_TYPE_INFO float_type_info;
extern const KIV_TYPE_INFO double_type_info;
extern const KIV_TYPE_INFO decimal_type_info;
extern const KIV_TYPE_INFO date_type_info;
extern const KIV_TYPE_INFO time_type_info;
extern const KIV_TYPE_INFO timetz_type_info;
extern const KIV_TYPE_INFO timestamp_type_info;
extern const KIV_TYPE_INFO timestamptz_type_info;
extern const KIV_TYPE_INFO rowid_type_info;
extern const KIV_TYPE_INFO uuid_type_info;
extern const KIV_TYPE_INFO binary_type_info;
extern const KIV_TYPE_INFO varbinary_type_info;
extern const KIV_TYPE_INFO blob_type_info;
extern const KIV_TYPE_INFO utf8_type_info;
extern const KIV_TYPE_INFO varutf8_type_info;
extern const KIV_TYPE_INFO wchar_utf8_type_info;
extern const KIV_TYPE_INFO varwchar_utf8_type_info;
extern const KIV_TYPE_INFO clob_type_info;
extern const KIV_TYPE_INFO wclob_utf8_type_info;

/* ---- lookups ----------------------------------------------------------- */

/* The record of a storage type; NULL for KIV_NOVAL, the pseudo types and
 * codes that are no type. The wide kinds always get the UTF-8 records,
 * whatever unicode_enabled says. */
const KIV_TYPE_INFO *b_typeGetInfoEx(KIV_TYPE type, KIV_BOOL_T unicode_enabled);
KIV_EXPORT const KIV_TYPE_INFO *b_typeGetInfo(KIV_TYPE type);

/* From the type table: the byte length of one value (0 when the type is not
 * in the table) and the code's name ("" when it is not). */
KIV_EXPORT size_t b_typeGetLength(KIV_TYPE type);
KIV_EXPORT const char *b_typeGetStr(KIV_TYPE type);

/* Characters needed to show a value, or an array of elts elements when elts
 * is not 0; 0 when the type is not in the table. */
KIV_EXPORT uint16_t b_typeDisplaySize(KIV_TYPE type, uint32_t elts);

/* Digits of precision; 0 when the type is not in the table. */
KIV_EXPORT int16_t b_typePrecision(KIV_TYPE type);

/* ---- the type of a column ----------------------------------------------- */

/* The schema model (schema.h) keeps this record in every column, domain and
 * key element; the type operations above receive it. It sits with the types
 * so that they need nothing else of the schema model. */
typedef struct _SCH_TYPE_INFO *SCH_TYPE_INFO;
typedef const struct _SCH_TYPE_INFO *SCH_TYPE_INFO_C;

/* The type of a column or a domain. */
struct _SCH_TYPE_INFO {
    KIV_TYPE type;
    uint16_t elems;    /* array size; 0 for a scalar */
    uint16_t byte_len; /* bytes the value takes in a buffer */
    char *check_str;
    char *check_name;
    const KIV_TYPE_INFO *type_info; /* the storage type's operations */
    struct _SCH_INFO *sch;          /* owner schema */
    union {
        struct {
            uint16_t len; /* declared length */
            KIV_BOOL_T use_locale;
            locale_t locale;
        } chr;
        struct {
            uint16_t len;
        } bin;
        struct {
            uint8_t prec;
            uint8_t scale;
        } dec;
        struct {
            uint8_t prec;
        } tim;
    } x;
};

/* The schema model's schema record (schema.h) starts with its locale text
 * (char *locale_text, asserted there), which tells whether the schema's text
 * is UTF-8: the type operations read it through the owner schema pointer (sch
 * above) without the rest of the model. */
static inline const char *b_typeSchemaLocaleText(const struct _SCH_INFO *sch) {
    return *(char *const *)(const void *)sch;
}

KIV_EXTERN_C_END

#endif /* KIV_BASE_TYPEINFO_H */
