/*
 * typeops.h - the per-type operations that fill the slots of the
 * KIV_TYPE_INFO records: storage (copy, buffer form, compact form, free),
 * text, comparison and hashing. typeinfo.cpp places them in the records; the
 * schema model's column and key wrappers reach them only through the records.
 */
#ifndef KIV_BASE_TYPEOPS_H
#define KIV_BASE_TYPEOPS_H

#include "base/types/typeinfo.h"

KIV_EXTERN_C_BEGIN

/* Input over a NUL-terminated text: the context's byte at its position, which
 * advances; eEOD at the terminator (the position stays). */
typedef struct B_STRING_INPUT_CTX {
    const char *text;
    size_t pos;
} B_STRING_INPUT_CTX;
KIV_NODISCARD KIV_RETCODE stringInputFcn(KIV_INPUT_CTX ctx, uint32_t *pch);

/* A zero-filled block of len bytes from tag holding len bytes of buff, or
 * only buffsize of them (then sTRUNCATE) when buffsize is not 0 and smaller. */
KIV_NODISCARD KIV_RETCODE copyMemory(const void *buff, size_t buffsize, const void **pptr, size_t len, PSP_MEMTAG tag);

#define B_TYPE_DECL_TEXT(w)                                                                                            \
    KIV_RETCODE b_type_tostring_##w(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value, uint32_t elem,            \
                                    uint32_t flags, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);                           \
    KIV_RETCODE b_type_fromstring_##w(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *value, uint32_t elem,                \
                                      uint32_t flags, PSP_MEMTAG tag, const char *input);                              \
    KIV_COMPARE b_type_cmp_##w(const struct _SCH_TYPE_INFO *pi, uint32_t limit, const KIV_VALUE *col1,                 \
                               const KIV_VALUE *col2);

#define B_TYPE_DECL_HASH(w)                                                                                            \
    KIV_RETCODE b_type_hash_##w(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value, B_HASHCTX *hashctx);

#define B_TYPE_DECL_COPY(w)                                                                                            \
    KIV_RETCODE b_type_schema_copy_##w(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst, const KIV_VALUE *src,          \
                                       size_t maxExtraBytes, PSP_MEMTAG tag);                                          \
    KIV_RETCODE b_type_schema_copy_from_buff_##w(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst, const void *buff,    \
                                                 size_t size, PSP_MEMTAG tag);                                         \
    KIV_RETCODE b_type_schema_assign_from_buff_##w(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *dst, const void *buff,  \
                                                   size_t size);

#define B_TYPE_DECL_STORE(w)                                                                                           \
    B_TYPE_DECL_COPY(w)                                                                                                \
    KIV_RETCODE b_type_schema_copy_to_buff_##w(const struct _SCH_TYPE_INFO *pi, void *dst, size_t *size,               \
                                               const KIV_VALUE *src);                                                  \
    KIV_RETCODE b_type_schema_pack_##w(const struct _SCH_TYPE_INFO *pi, const KIV_VALUE *value, B_ENCODER encoder);    \
    KIV_RETCODE b_type_schema_unpack_##w(const struct _SCH_TYPE_INFO *pi, KIV_VALUE *value, PSP_MEMTAG tag,            \
                                         B_DECODER decoder);                                                           \
    KIV_RETCODE b_type_schema_unpack_to_buff_##w(const struct _SCH_TYPE_INFO *pi, void *colData,                       \
                                                 KIV_HAS_VALUE_T *hasValue, B_DECODER decoder);

#define B_TYPE_DECL_FREE(w) void b_type_schema_free_##w(KIV_VALUE *value, PSP_MEMTAG tag);

#define B_TYPE_DECL_ALL(w) B_TYPE_DECL_TEXT(w) B_TYPE_DECL_HASH(w) B_TYPE_DECL_STORE(w) B_TYPE_DECL_FREE(w)

// The macros end their declarations themselves: one line a type.
// clang-format off
B_TYPE_DECL_ALL(bool)
B_TYPE_DECL_ALL(int8)
B_TYPE_DECL_ALL(uint8)
B_TYPE_DECL_ALL(int16)
B_TYPE_DECL_ALL(uint16)
B_TYPE_DECL_ALL(int32)
B_TYPE_DECL_ALL(uint32)
B_TYPE_DECL_ALL(int64)
B_TYPE_DECL_ALL(uint64)
B_TYPE_DECL_ALL(float)
B_TYPE_DECL_ALL(double)
B_TYPE_DECL_ALL(bcd)
B_TYPE_DECL_ALL(uuid)
B_TYPE_DECL_ALL(binary)
B_TYPE_DECL_ALL(varbinary)
B_TYPE_DECL_ALL(utf8)
/* Dates and times: no free operation but for the pointed-to timestamp with
 * zone; date and time hash as uint32. */
B_TYPE_DECL_TEXT(date) B_TYPE_DECL_STORE(date)
B_TYPE_DECL_TEXT(time) B_TYPE_DECL_STORE(time)
B_TYPE_DECL_TEXT(timetz) B_TYPE_DECL_HASH(timetz) B_TYPE_DECL_STORE(timetz)
B_TYPE_DECL_TEXT(timestamp) B_TYPE_DECL_HASH(timestamp) B_TYPE_DECL_STORE(timestamp)
B_TYPE_DECL_TEXT(timestamptz) B_TYPE_DECL_HASH(timestamptz) B_TYPE_DECL_STORE(timestamptz) B_TYPE_DECL_FREE(timestamptz)
/* Large objects: copies and free only. */
B_TYPE_DECL_COPY(blob) B_TYPE_DECL_FREE(blob)
B_TYPE_DECL_COPY(clob) B_TYPE_DECL_FREE(clob)
KIV_EXTERN_C_END
// clang-format on

#endif /* KIV_BASE_TYPEOPS_H */
