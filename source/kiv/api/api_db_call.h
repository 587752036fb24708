/*
 * api_db_call.h - the frame of every public database-handle call: the entry
 * guard with the call's id, the one internal step when the guard lets the
 * call through, and the exit step, which hands a failure to the
 * application's error callback. Nothing thrown inside reaches the
 * application: it becomes eSYS_ERROR (the engine's own frames catch what
 * is aimed at them long before).
 *
 *     return kiv::dbCall(db, KIV_DBFLUSHIDINDEX, [&] { return dbFlushIdIndex(db); });
 *
 * Arguments the public call checks itself are refused through nullArg,
 * which raises eINVNULLARG on the handle (the handle is valid once the
 * guard passed). C++ only.
 */
#ifndef KIV_CORE_API_DB_CALL_H
#define KIV_CORE_API_DB_CALL_H

#include "api/api_guard.h"
#include "errors/errorapi.h"
#include "unwind.h"

namespace kiv {

template <class Work>
KIV_RETCODE dbCall(KIV_DB db, int32_t api, Work &&work) noexcept {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, api);
    if (rc == sOKAY) rc = work();
    return db_exit(db, api, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

/* eINVNULLARG raised on the handle with the info text. */
inline KIV_RETCODE nullArg(KIV_DB db, const char *info) { return KIV_RAISE(db->head.hErr, eINVNULLARG, info); }

} // namespace kiv

#endif /* KIV_CORE_API_DB_CALL_H */
