// item_encrypt.cpp - placeholder bodies; the real ones are being written.
#include "item/item.h"

// Answers the calls that attach, set up and remove encryption on a handle, its members and their
// drawers. The setup calls return eNOTIMPLEMENTED and keep no reference to the object passed in,
// so ownership of enc does not move; the void calls change nothing.
KIV_RETCODE dbSetEncryptionContext(KIV_DB db, KIV_ENCRYPT enc) {
    (void)db;
    (void)enc;
    return eNOTIMPLEMENTED;
}

void dbRemoveAllEnc(KIV_DB db) { (void)db; }

void encRemoveFromDb(KIV_ENCRYPT enc, void *db) {
    (void)enc;
    (void)db;
}

KIV_ENCRYPT_C dbGetEncryptObject(KIV_DB_C db) {
    (void)db;
    // Null for every handle, so callers must check before dereferencing.
    return nullptr;
}

KIV_RETCODE dbiSaveEncDigest(DB_INSTANCE *dbi, KIV_ENCRYPT_C enc) {
    (void)dbi;
    (void)enc;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE dbiDrawerEncInit(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENC_TYPE encType) {
    (void)dbi;
    (void)drawer;
    (void)encType;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE dbiEncInitSystemDrawers(DB_INSTANCE *dbi) {
    (void)dbi;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE dbEncInit(KIV_DB db) {
    (void)db;
    return eNOTIMPLEMENTED;
}

void enc_close(KIV_DB db) { (void)db; }

void freeItemList(DB_INSTANCE *dbi, KIV_ITEM_LIST *list) {
    (void)dbi;
    (void)list;
}
