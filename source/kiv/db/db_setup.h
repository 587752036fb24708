/*
 * db_setup.h - the configuration of a database handle.
 *
 * A handle's typed options live in config; row encoding and the DDL
 * compiler read the row format and the unicode flag from the handle's head
 * instead, so every change of config goes through these functions, which
 * keep the head's copies equal to config's.
 *
 * The caller owns the handle (one thread at a time); nothing else is held.
 * C++ only.
 */
#ifndef KIV_CORE_DB_SETUP_H
#define KIV_CORE_DB_SETUP_H

#include "db_structs.h"

/* Fills db->config from the text settings (a file-server handle's
 * database-handle defaults; NULL gives the defaults), its texts in the
 * handle's tag, and makes the head follow it. Codes: those of
 * b_optionInitializeDbHandle (eINVOPTIONVALUE, eINVSTRING, eNOMEMORY); on
 * a failure config holds the defaults and no texts, and the head follows
 * those. */
KIV_NODISCARD KIV_RETCODE dbConfigure(KIV_DB db, const KIV_DB_SETTINGS *settings);

/* Copies config's row_format and unicode_enabled into the head. Call it
 * after changing either in config. */
void dbHeadFollowConfig(KIV_DB db);

#endif /* KIV_CORE_DB_SETUP_H */
