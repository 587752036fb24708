/*
 * schema_read_int.h - helpers shared by the files that read the schema model
 * (schema_read*.cpp), build it and lay it out; not part of the model's
 * interface.
 */
#ifndef KIV_BASE_SCHEMA_READ_INT_H
#define KIV_BASE_SCHEMA_READ_INT_H

#include "base/schema/schema.h"
#include "base/types/value.h"

namespace kiv {

/* The effective type of a column: its domain's when it has one (for a text
 * domain, the column type the domain gives its columns). */
inline SCH_TYPE_INFO schDomainColumnType(SCH_DOMAIN_INFO dom) {
    return dom->coltype.type != KIV_NOVAL ? &dom->coltype : &dom->type;
}
inline SCH_TYPE_INFO_C schColType(SCH_COL_INFO_C col) {
    return col->domain ? schDomainColumnType(col->domain) : &col->type;
}
inline SCH_TYPE_INFO schColType(SCH_COL_INFO col) {
    return col->domain ? schDomainColumnType(col->domain) : &col->type;
}

/* Sets the type the columns declared with dom take from its declared type:
 * a domain keeps a text length as declared (characters and the
 * terminator), a column holds 4 bytes a character and the terminator, so
 * that a column of the domain holds as many characters as one declared with
 * the same type. */
inline void schSetDomainColumnType(SCH_DOMAIN_INFO dom) {
    dom->coltype = _SCH_TYPE_INFO{};
    const uint32_t len = dom->type.x.chr.len;
    if (typeClass(dom->type.type) == kClassChar && !isLob(dom->type.type) && len >= 1) {
        dom->coltype = dom->type;
        const uint32_t wide = (len - 1u) * 4u + 1u;
        dom->coltype.x.chr.len = static_cast<uint16_t>(wide > UINT16_MAX ? UINT16_MAX : wide);
    }
}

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

/* Lets go of what lookups build from the schema on first use (the tables by
 * name, the lists of keys and of large-object columns), to be built again
 * on the next use. Every step that adds or removes a table, a column or a
 * key calls it: the lists hold pointers to the records, so a removed one
 * would be read after it was freed and an added one would not be found.
 * Like every building step, it must not run while other threads read the
 * schema. */
void schForgetLookups(SCH_INFO sch);

} // namespace kiv

#endif /* KIV_BASE_SCHEMA_READ_INT_H */
