// db_setup.cpp - the configuration of a database handle and the copies of
// it that the handle's head carries for row encoding and the DDL compiler.
#include "core/db/db.h"

#include "psp/kiv_assert.h"

void dbHeadFollowConfig(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    db->head.db.row_format = static_cast<int32_t>(db->config.row_format);
    db->head.db.unicode_enabled = db->config.unicode_enabled;
}

KIV_RETCODE dbConfigure(KIV_DB db, const KIV_DB_SETTINGS *settings) {
    KIV_ASSERT(db != nullptr && db->head.mtag != nullptr);
    const KIV_RETCODE rc = b_optionInitializeDbHandle(&db->config, settings, db->head.mtag);
    // Also on a failure: config then holds the defaults, and so does the head.
    dbHeadFollowConfig(db);
    KIV_ASSERT(db->head.db.row_format == static_cast<int32_t>(db->config.row_format));
    return rc;
}
