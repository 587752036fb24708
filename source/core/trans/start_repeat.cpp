// start_repeat.cpp - the transaction starts as the application asks for
// them: a start that met another handle's catalog change has reloaded the
// schema and is made again, so that the caller gets its transaction on the
// schema as it now is, told so by sSCHEMACHANGE.
//
// The repeats are bounded. A start meets a change whenever another handle
// changed the catalog since this handle last read it, so a handle that
// changes the catalog without pause could keep a start repeating for as
// long as it goes on; after KIV_START_REPEATS_MAX repeats the start gives
// up with eSCHEMACHANGE, as it does when a repeat fails for another reason.
#include "base/errors/errorapi.h"
#include "core/trans/trans_chain.h"

namespace {

// S(out) is the start. The mark it hands out, when the caller asked for
// one, is the application's.
template <class Start>
KIV_RETCODE startRepeating(KIV_DB db, const char *callName, KIV_TRANS *out, Start start) {
    KIV_ASSERT(db != nullptr && callName != nullptr);
    KIV_TRANS mark = nullptr;
    KIV_TRANS *want = out != nullptr ? &mark : nullptr;
    KIV_RETCODE rc = start(want);
    bool repeated = false;
    for (uint32_t n = 0; rc == sSCHEMACHANGE; ++n) {
        // A start that answers sSCHEMACHANGE keeps no mark.
        KIV_ASSERT(mark == nullptr);
        if (n == KIV_START_REPEATS_MAX) return KIV_RAISE(db->head.hErr, eSCHEMACHANGE, callName);
        rc = start(want);
        repeated = true;
    }
    if (rc < 0) return repeated ? KIV_RAISE(db->head.hErr, eSCHEMACHANGE, callName) : rc;
    if (mark != nullptr) {
        KIV_ASSERT(mark->magic == KIV_TRANS_MAGIC && mark->db == db && mark->hasReference);
        mark->heldByCaller = KIV_TRUE;
        *out = mark;
    }
    // The caller hears of the reload, with its transaction running.
    if (repeated) return KIV_RAISE(db->head.hErr, sSCHEMACHANGE, callName);
    return rc;
}

} // namespace

KIV_RETCODE dbStartReadForCaller(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    return startRepeating(db, "kiv_dbStartRead", out,
                          [&](KIV_TRANS *m) { return dbStartRead(db, tables, count, KIV_FALSE, m); });
}

KIV_RETCODE dbStartUpdateForCaller(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                   const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out) {
    return startRepeating(db, "kiv_dbStartUpdate", out, [&](KIV_TRANS *m) {
        return dbStartUpdate(db, writeTables, writeCount, readTables, readCount, m);
    });
}

KIV_RETCODE dbStartSnapshotForCaller(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    return startRepeating(db, "kiv_dbStartSnapshot", out,
                          [&](KIV_TRANS *m) { return dbStartSnapshot(db, tables, count, KIV_FALSE, m); });
}
