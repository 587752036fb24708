// snapshot.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Refuses each snapshot call with eNOTIMPLEMENTED and leaves the mark, the handle and the table
// lists as they were. An empty list, count 0, fails the same way.
KIV_RETCODE transProcessSnapshot(KIV_TRANS trans, KIV_TABLE_ID table) { (void)trans; (void)table; return eNOTIMPLEMENTED; }

KIV_RETCODE transProcessSnapshots(KIV_TRANS trans, uint32_t count, const KIV_TABLE_ID *tables) { (void)trans; (void)count; (void)tables; return eNOTIMPLEMENTED; }

KIV_RETCODE dbSnapshotTables(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables, KIV_ERR hErr) { (void)db; (void)count; (void)tables; (void)hErr; return eNOTIMPLEMENTED; }

// Ending fails even when no snapshot is open, as the handle is not examined.
KIV_RETCODE dbSnapshotEnd(KIV_DB db) { (void)db; return eNOTIMPLEMENTED; }

KIV_RETCODE dbFreeTableSnapshots(KIV_DB db, uint32_t count, const KIV_TABLE_ID *tables) { (void)db; (void)count; (void)tables; return eNOTIMPLEMENTED; }
