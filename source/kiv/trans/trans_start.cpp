// trans_start.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Turns down requests to start a read, update or snapshot transaction: each returns
// eNOTIMPLEMENTED without looking at the table lists or their counts.
KIV_RETCODE dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_BOOL_T keepWithSchemaChange, KIV_TRANS *out) { (void)db; (void)tables; (void)count; (void)keepWithSchemaChange; (void)out; return eNOTIMPLEMENTED; }

// *out is not set, not even to null, so a caller must not use it after this code.
KIV_RETCODE dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount, const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out) { (void)db; (void)writeTables; (void)writeCount; (void)readTables; (void)readCount; (void)out; return eNOTIMPLEMENTED; }

KIV_RETCODE dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_BOOL_T keepWithSchemaChange, KIV_TRANS *out) { (void)db; (void)tables; (void)count; (void)keepWithSchemaChange; (void)out; return eNOTIMPLEMENTED; }
