/*
 * schema_read_int.h - helpers shared by the files that read the schema model
 * (schema_read*.cpp) and building it; not part of the model's interface.
 */
#ifndef KIV_BASE_SCHEMA_READ_INT_H
#define KIV_BASE_SCHEMA_READ_INT_H

#include "schema.h"

namespace kiv {

/* The effective type of a column: its domain's when it has one. */
inline SCH_TYPE_INFO_C schColType(SCH_COL_INFO_C col) { return col->domain ? &col->domain->type : &col->type; }

inline bool schColIsLob(SCH_COL_INFO_C col) { return (static_cast<uint32_t>(schColType(col)->type) & 0x1000u) != 0; }

/* A new list of every key of every user table, in table and key order, made
 * in the schema's tag. Both the eager build and the lazy first read use it. */
KIV_RETCODE schBuildKeyList(SCH_INFO sch, B_LL *out);

}  // namespace kiv

#endif /* KIV_BASE_SCHEMA_READ_INT_H */
