// drawer_setup.cpp - placeholder bodies; the real ones are being written.
#include "item/item.h"

// Refuses to set up or drop a drawer with eNOTIMPLEMENTED, writing no item and leaving the member
// unchanged. The one call without a code, dbobj_dstr, leaves its object untouched.
KIV_RETCODE initialize_drawer(SCH_DRAWER_INFO_C drawer, KIV_ENCRYPT_C dest, PSP_RAND prand, DB_INSTANCE *dbi) {
    (void)drawer;
    (void)dest;
    (void)prand;
    (void)dbi;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE dbiInitializeDrawer(DB_INSTANCE *dbi, SCH_DRAWER_INFO_C drawer) {
    (void)dbi;
    (void)drawer;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE dbiDropDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawerID) {
    (void)dbi;
    (void)drawerID;
    return eNOTIMPLEMENTED;
}

void dbobj_dstr(KIV_DB_OBJ *obj) { (void)obj; }
