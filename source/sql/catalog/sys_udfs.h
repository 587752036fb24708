/*
 * sys_udfs.h - what the system functions' callbacks share: the tests of an
 * argument's kind and the refusal results (a text or a SMALLINT code that
 * the caller raises, see exec/udf_call.cpp); and the hook through which
 * the table's query() row reaches its implementation on the interface's
 * floor (api/udf_query.cpp). C++ only.
 */
#ifndef KIV_ZSQL_CATALOG_SYS_UDFS_H
#define KIV_ZSQL_CATALOG_SYS_UDFS_H

#include "kivsqltypes.h"
#include "kivvalue.h"

/* Installs the callbacks query() runs (row: static, never freed). */
void catSetQueryUdf(const UDFLOADTABLE *row);

namespace kiv::sysudf {

// A value that carries a type (a constant or a computed argument).
inline bool typed(const KIV_VALUE &v) { return v.type != KIV_NOVAL && v.type != 0; }

inline bool isText(const KIV_VALUE &v) { return v.type == KIV_CHAR || v.type == KIV_VARCHAR; }

// A text result of a refusal, raised by the caller as "NAME() TEXT".
inline KIV_RETCODE refuseWithText(KIV_VALUE *result, KIV_RETCODE rc, const char *text) {
    kiv_valueInit(result);
    (void)kiv_valueSetString(result, text); // no tag: the text is static
    return rc;
}

// A code result: the caller raises that code.
inline KIV_RETCODE refuseWithCode(KIV_VALUE *result, KIV_RETCODE rc) {
    kiv_valueInit(result);
    kiv_valueSetInt16(result, static_cast<int16_t>(rc));
    return rc;
}

} // namespace kiv::sysudf

#endif
