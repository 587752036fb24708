// db_subsystems.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE dbInitializeSubsystems(KIV_DB db) {
    (void)db;
    return eNOTIMPLEMENTED;
}

void dbCleanupSubsystems(KIV_DB db) { (void)db; }

void termfree(KIV_DB db) { (void)db; }
