// drawer_keys.cpp - placeholder bodies; the real ones are being written.
#include "item/item.h"

// Reports eNOTIMPLEMENTED for both ways of changing a drawer's keys. Neither writes through
// drawerInfo or drawerKey, so the drawer's enc_in and enc_out stay as they were.
KIV_RETCODE drawerSetEncOut(KIV_DRAWER_INFO *drawerInfo, KIV_ENCRYPT_C dest, uint8_t *drawerKey, PSP_RAND prand) {
    (void)drawerInfo;
    (void)dest;
    (void)drawerKey;
    (void)prand;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE drawerSetEncItemZero(KIV_DRAWER_INFO *drawerInfo, const uint8_t *drawerKey, KIV_ENCRYPT_C dest,
                                 DB_INSTANCE *dbi) {
    (void)drawerInfo;
    (void)drawerKey;
    (void)dest;
    (void)dbi;
    return eNOTIMPLEMENTED;
}
