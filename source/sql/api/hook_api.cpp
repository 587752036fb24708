/*
 * hook_api.cpp - the SQL engine's hooks in a core database handle, for
 * applications that use the core interface without SQL: kiv_dbTriggersOn
 * turns the handle's triggers on and installs the trigger hooks (trigOnFcn,
 * trigInitFcn, trigTermFcn); kiv_dbProcVerify installs the routine check
 * (procVerify).
 *
 * The core calls trigOnFcn before a row change only when the database
 * holds trigger texts (trigCheck), so a database without triggers changes
 * rows with triggers on exactly as with them off. Running a trigger, and
 * checking a routine, needs the handle's internal SQL connection (trigSQL)
 * with the trigger registry and the routine compiler behind it, which this
 * engine does not have yet: the internal connection is made when a trigger
 * first has to run, and a hook that would have to run one answers
 * eNOTIMPLEMENTED. A change that would fire triggers is thus refused, never
 * made without them. The hooks are the core's callbacks: they raise
 * nothing and report codes.
 *
 * On a handle an SQL connection opened (kiv_sqlGetDatabase), turned off
 * with kiv_dbTriggersOff, kiv_dbTriggersOn turns triggers on again: the
 * connection's next statement that changes rows puts its own hooks back
 * (catTriggersOn) and its row and statement triggers fire again.
 */
#include "core/db_structs.h"
#include "kivsql.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

// trigOnFcn: before a change of a row of table, on a handle whose database
// holds trigger texts.
KIV_RETCODE dbTriggersOn(KIV_DB db, SCH_TBL_INFO_C table) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && table != nullptr);
    // Called with checking off only by mistake: nothing to run then.
    if (db->trigCheck == KIV_FALSE) return sOKAY;
    return eNOTIMPLEMENTED;
}

// trigInitFcn: at the end of an open and after a schema reload. The
// internal connection waits for the first trigger that has to run.
KIV_RETCODE dbInitTriggers(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->trigSQL == nullptr);
    return sOKAY;
}

// trigTermFcn: first thing of a close. No internal connection is ever made
// yet, so there is none to free.
void dbTermTriggers(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->trigSQL == nullptr);
    db->trigSQL = nullptr;
}

// procVerify: recompiles the routine procName (text procStr) for the
// database's schema.
KIV_RETCODE dbProcVerify(KIV_DB db, const char *procName, const char *procStr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (procName == nullptr || procStr == nullptr) return eINVNULLARG;
    return eNOTIMPLEMENTED;
}

// The codes of the core's own entry check for a handle that is none.
KIV_RETCODE checkHandle(KIV_DB_C db) {
    if (db == nullptr) return eINVNULLARG;
    return db->magic == KIV_DB_MAGIC ? sOKAY : eINVDBID;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_dbTriggersOn(KIV_DB db) {
    KIV_TRY(checkHandle(db));
    db->trigStatus = KIV_TRIGGERS_ON;
    db->trigOnFcn = dbTriggersOn;
    db->trigInitFcn = dbInitTriggers;
    db->trigTermFcn = dbTermTriggers;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_dbProcVerify(KIV_DB db) {
    KIV_TRY(checkHandle(db));
    db->procVerify = dbProcVerify;
    return sOKAY;
}
