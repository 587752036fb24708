// db_handle.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

// Answers the calls that create, query and free a handle without reading or changing one. Those
// with a result code return eNOTIMPLEMENTED and leave their out parameters unwritten, so a caller
// must test the code before using *pDb or *out.
KIV_RETCODE tfsAllocDatabase(KIV_TFS tfs, KIV_DB *pDb) {
    (void)tfs;
    (void)pDb;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE tfsAllocDatabaseWithDefaultTFS(KIV_TFS tfs, KIV_DB *pDb) {
    (void)tfs;
    (void)pDb;
    return eNOTIMPLEMENTED;
}

void remove_connection(RT_CONN_INFO *login, KIV_TFS hTFS) {
    (void)login;
    (void)hTFS;
}

KIV_RETCODE dbGetTFS(KIV_DB_C db, KIV_TFS *out) {
    (void)db;
    (void)out;
    return eNOTIMPLEMENTED;
}

TFS_TYPE dbGetTFSType(KIV_DB_C db) {
    (void)db;
    // The handle is not consulted, so a null db gets this same answer.
    return TFS_TYPE_DEFAULT;
}

KIV_RETCODE dbGetTFSUuid(KIV_DB_C db, KIV_UUID_T *out) {
    (void)db;
    (void)out;
    return eNOTIMPLEMENTED;
}

void buffer_constructor(void *userData, void *object) {
    (void)userData;
    (void)object;
}

void buffer_destructor(void *userData, void *object) {
    (void)userData;
    (void)object;
}

KIV_RETCODE dbFree(KIV_DB db) {
    (void)db;
    // Nothing is released on this path; the handle and its tag stay as they were.
    return eNOTIMPLEMENTED;
}
