// ddl_action_util.h - the small steps every file of the semantic actions
// shares: raising a failed schema setter, comparing names the DDL way
// (without case), finding a table's column by name, reading a date or
// time text.
#pragma once

#include <strings.h>

#include "ddl/session/ddl_session.h"
#include "base/schema/schema.h"

namespace kiv::ddl {

// Raises rc with info at pos when it is a failure; true when it was one
// (inside a statement the raise unwinds and this never returns true).
inline bool failed(KIV_DDL ddl, KIV_RETCODE rc, const char *info, const YYTOKPOS *pos) {
    if (rc == sOKAY) return false;
    (void)DDL_RAISE(ddl, rc, info, pos); // unwinds inside a statement
    return true;
}

// Names compare without case; a missing name equals nothing.
inline bool sameName(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// The active column of tbl named name (without case), or NULL.
inline SCH_COL_INFO findColumn(SCH_TBL_INFO tbl, const char *name) {
    return const_cast<SCH_COL_INFO>(sch_find_col_by_name(tbl, name));
}

// Parses text as a value of the date or time type t (DATE and TIMESTAMP in
// the session's date format); v takes the parsed value (a TIMESTAMPTZ in
// the parse tag). The parser's failure, eDDL_INVDEF for another type, else
// sOKAY.
KIV_RETCODE parseDateTime(KIV_DDL ddl, KIV_TYPE t, const char *text, KIV_VALUE *v);

} // namespace kiv::ddl
