// db_triggers.cpp - the trigger state of a handle after an open or a schema
// reload.
//
// Whether the database defines triggers is read from its system-files
// table: the SQL engine keeps each trigger as a row whose name begins with
// "t-" (dbCheckForTriggers).
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

KIV_RETCODE dbTriggersInit(KIV_DB db, KIV_RETCODE *prc_status) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_BOOL_T found = KIV_FALSE;
    KIV_TRY(dbCheckForTriggers(db, &found));
    const bool hasTriggers = found != KIV_FALSE;
    KIV_RETCODE status = sOKAY;
    const bool readOnlyMode = (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_READONLY;
    if (db->trigStatus == KIV_TRIGGERS_UNDEFINED && !readOnlyMode) {
        // Triggers nobody can fire (the SQL engine has not said whether it
        // runs them) must not be bypassed by writes: the handle reads only.
        if (hasTriggers) {
            db->db_read_only = DB_READ_ONLY;
            status = sTRIGGERSREADONLY;
        } else {
            db->db_read_only = DB_READ_WRITE;
        }
    }
    if (db->trigStatus == KIV_TRIGGERS_ON && hasTriggers) db->trigCheck = KIV_TRUE;
    if (db->trigInitFcn != nullptr) KIV_TRY(db->trigInitFcn(db));
    if (prc_status != nullptr) *prc_status = status;
    return sOKAY;
}
