/*
 * cat_header.h - the C header of a schema: the names an application uses
 * for the public ids of its tables, columns, keys and references, and the
 * structs that lay out its row and key buffers.
 *
 * For each user table, in table order: TABLE_<table>, COL_<table>_<column>
 * for each active column, KEY_<table>_<key> for each key and REF_<reference>
 * for each reference in which the table is the member (the schema model's
 * generated names, sch_*_enum_text), each defined to its public id; then
 * the row struct <TABLE>_ROW and one struct per key, <TABLE>_<KEY>_KEY
 * (sch_key_data_type_text). A struct holds each value at the offset the
 * schema's buffer layout gives it, then one has-value byte per nullable
 * value (<name>_has_value, in the order of the values); a large object
 * has only its has-value byte. A variable binary value is its 16-bit
 * length <name>_len followed by the bytes <name>. Members are named after
 * their columns, with each character that cannot stand in a C name made
 * '_' and a trailing '_' after a C or C++ keyword. After each struct a
 * typedef of an array whose size is -1 unless every member sits at its
 * offset with its length and the struct has the buffer's length stops a
 * compiler that lays the struct out otherwise (C99 has no static
 * assertion). A table or key whose buffer is empty gets no struct.
 *
 * The header is C99, includes only public headers, and is guarded by the
 * database's name. Output goes through a CAT_PRINT_FCN (cat_generate.h):
 * its first non-zero result ends the walk and is returned.
 */
#ifndef KIV_DDL_CAT_HEADER_H
#define KIV_DDL_CAT_HEADER_H

#include <stdint.h>

#include "ddl/catalog/cat_generate.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* Writes the header of sch. source names what it was made from in the
 * header's opening comment (NULL: nothing named); mult is the number of
 * bytes a UTF-8 character takes in the structs' character columns (the
 * handle's bytes_per_utf8_char, 1 to 4; 4 is the stored layout and the
 * handle's default). 0; the first non-zero result of printFcn;
 * eINVNULLARG for a missing schema or callback and eINVARG for mult out of
 * range, both before anything is printed; eBADCAT for a column of a type
 * without a buffer form; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE catGenerateHeader(SCH_INFO_C sch, const char *source, uint32_t mult,
                                                       CAT_PRINT_FCN printFcn, void *catf);

KIV_EXTERN_C_END

#endif /* KIV_DDL_CAT_HEADER_H */
