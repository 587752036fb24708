// db_handle_close.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE dbClose(KIV_DB db, KIV_BOOL_T destroy, KIV_BOOL_T canAbort) {
    (void)db;
    (void)destroy;
    (void)canAbort;
    return eNOTIMPLEMENTED;
}
