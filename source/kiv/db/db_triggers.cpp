// db_triggers.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE dbTriggersInit(KIV_DB db, KIV_RETCODE *prc_status) {
    (void)db;
    (void)prc_status;
    return eNOTIMPLEMENTED;
}
