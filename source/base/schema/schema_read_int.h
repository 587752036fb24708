/*
 * schema_read_int.h - helpers shared by the files that read the schema model
 * (schema_read*.cpp), build it and lay it out; not part of the model's
 * interface.
 */
#ifndef KIV_BASE_SCHEMA_READ_INT_H
#define KIV_BASE_SCHEMA_READ_INT_H

#include "schema.h"
#include "value.h"

namespace kiv {

/* The effective type of a column: its domain's when it has one. */
inline SCH_TYPE_INFO_C schColType(SCH_COL_INFO_C col) { return col->domain ? &col->domain->type : &col->type; }
inline SCH_TYPE_INFO schColType(SCH_COL_INFO col) { return col->domain ? &col->domain->type : &col->type; }

inline bool schColIsLob(SCH_COL_INFO_C col) { return isLob(schColType(col)->type); }

/* A column of UTF-16 text (false for no column). */
inline bool schColIsWide(SCH_COL_INFO_C col) {
    if (col == nullptr) return false;
    const KIV_TYPE t = schColType(col)->type;
    return t == KIV_WCHAR || t == KIV_WVARCHAR;
}

/* A new list of every key of every user table, in table and key order, made
 * in the schema's tag. Both the eager build and the lazy first read use it. */
KIV_NODISCARD KIV_RETCODE schBuildKeyList(SCH_INFO sch, B_LL *out);

}  // namespace kiv

#endif /* KIV_BASE_SCHEMA_READ_INT_H */
