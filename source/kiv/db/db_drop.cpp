// db_drop.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE kivDropDatabase(KIV_TFS hTFS, const char *dbNameSpec, KIV_ERR hErr) {
    (void)hTFS;
    (void)dbNameSpec;
    (void)hErr;
    return eNOTIMPLEMENTED;
}
