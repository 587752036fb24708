/*
 * api_call.h - the frame of every public call on a handle: the entry guard
 * with the call's id, the one internal step when the guard lets the call
 * through, and the exit step, which hands a failure to the application's
 * error callback (a file-server handle has none: its exit returns the code
 * bare). Nothing thrown inside reaches the application: it becomes
 * eSYS_ERROR (the engine's own frames catch what is aimed at them long
 * before). The one exception passed on is an unwind aimed at a frame of
 * the engine code that made the call: the SQL engine's handler on its
 * databases (errCoreHandler), run by the exit step, raises the core's
 * failure on the connection and unwinds to the statement's frame, so the
 * failure ends the statement instead of turning into eSYS_ERROR here.
 *
 *     return kiv::dbCall(db, KIV_DBFLUSHIDINDEX, [&] { return dbFlushIdIndex(db); });
 *
 * Arguments the public call checks itself are refused through nullArg,
 * which raises eINVNULLARG on the handle (the handle is valid once the
 * guard passed). C++ only.
 */
#ifndef KIV_CORE_API_CALL_H
#define KIV_CORE_API_CALL_H

#include "core/api/api_guard.h"
#include "base/errors/errorapi.h"
#include "tx/guard/tfs_guard.h"
#include "psp/unwind.h"

/* The catch of the frames whose exit step runs the handle's callback: an
 * unwind passes to the frame it is aimed at, which belongs to the engine
 * code that made the call (unwinds are thrown only to engine frames, and
 * only while their owner waits up the stack; applications push jump-buffer
 * frames); anything else becomes `code`. The frame must not be noexcept. */
#define KIV_CORE_CALL_CATCH(code)                                                                                      \
    }                                                                                                                  \
    catch (const kiv::Unwind &) {                                                                                      \
        throw;                                                                                                         \
    }                                                                                                                  \
    catch (...) {                                                                                                      \
        return (code);                                                                                                 \
    }

namespace kiv {

template <class Work>
KIV_RETCODE dbCall(KIV_DB db, int32_t api, Work &&work) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, api);
    if (rc == sOKAY) rc = work();
    return db_exit(db, api, rc);
    KIV_CORE_CALL_CATCH(eSYS_ERROR)
}

template <class Work>
KIV_RETCODE cursorCall(KIV_CURSOR cursor, int32_t api, Work &&work) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, api);
    if (rc == sOKAY) rc = work();
    return cursor_exit(cursor, api, rc);
    KIV_CORE_CALL_CATCH(eSYS_ERROR)
}

template <class Work>
KIV_RETCODE transCall(KIV_TRANS trans, int32_t api, Work &&work) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, api);
    if (rc == sOKAY) rc = work();
    return trans_exit(trans, api, rc);
    KIV_CORE_CALL_CATCH(eSYS_ERROR)
}

template <class Work>
KIV_RETCODE tfsCall(KIV_TFS tfs, KIV_TFS_API api, Work &&work) noexcept {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, api);
    if (rc == sOKAY) rc = work();
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

/* The handle-less calls (kiv_kiv*). */
template <class Work>
KIV_RETCODE kivCall(int32_t api, Work &&work) noexcept {
    KIV_API_TRY
    KIV_RETCODE rc = kiv_enter(api);
    if (rc == sOKAY) rc = work();
    return kiv_exit(rc);
    KIV_API_CATCH(eSYS_ERROR)
}

/* eINVNULLARG raised on the handle with the info text. */
inline KIV_RETCODE nullArg(KIV_DB db, const char *info) { return KIV_RAISE(db->head.hErr, eINVNULLARG, info); }

} // namespace kiv

#endif /* KIV_CORE_API_CALL_H */
