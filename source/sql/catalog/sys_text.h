/*
 * sys_text.h - the SQL engine's named rows of a database's system-files
 * table: stored routine and trigger texts ("p-", "t-"), global variables
 * ("g-"), the trigger change counter ("triggers") and the optimizer
 * statistics document ("sysstats"); and the compiled-routine cache files
 * of a connection's procedures directory.
 *
 * Each reader and writer runs its own core transaction on the system-files
 * table. C++ only.
 */
#ifndef KIV_ZSQL_CATALOG_SYS_TEXT_H
#define KIV_ZSQL_CATALOG_SYS_TEXT_H

#include "sql/zsqlsys.h"

/* Reads the text of the row "sysstats" whole into a new zero-terminated
 * block of tag. sNOTFOUND when the row is absent or its text empty;
 * otherwise the core's cursor and transaction failures. */
[[nodiscard]] KIV_RETCODE catReadSysstats(OPEN_DB *odp, char **text, PSP_MEMTAG tag);

#endif
