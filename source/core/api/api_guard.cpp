// api_guard.cpp - the entry guards and exit steps of the database, cursor,
// transaction and handle-less calls.
//
// The guards run on every public call, so the path of a call that is let
// through is a few compares and the reset of the error status; the lists
// of ids are switches, which the compiler turns into bit tests.
#include <cstdint>

#include "core/api/api_guard.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"

namespace {

// The calls a closed database handle accepts.
bool allowedBeforeOpen(int32_t api) {
    switch (api) {
        case KIV_DBFREE:
        case KIV_DBCALLERRORHANDLER:
        case KIV_DBEND:
        case KIV_DBOPEN:
        case KIV_DBGETTFS:
        case KIV_DBENDROLLBACK:
        case KIV_DBSETCATALOG:
        case KIV_DBGETTFSTYPE:
        case KIV_DBSETCATALOGFROMFILE:
        case KIV_DBSETENCRYPT:
        case KIV_DBIMPORTWITHFILE:
        case KIV_DBIMPORT:
        case KIV_DBSETOPTIONS:
        case KIV_DBGETENCRYPT:
        case KIV_DBGETOPTIONS:
        case KIV_DBSETOPTION:
        case KIV_DBREGISTERVIRTUALTABLES:
        case KIV_DBGETOPTION:
        case KIV_DBSTARTUPDATE:
        case KIV_DBSETERRORHANDLER:
        case KIV_DBTRIGGERSON:
        case KIV_DBTRIGGERSOFF:
            return true;
        default:
            return false;
    }
}

// The calls a database handle accepts while its update is precommitted:
// those that end the transaction, free the handle or only look.
bool allowedWhilePrecommitted(int32_t api) {
    switch (api) {
        case KIV_DBCLOSE:
        case KIV_DBEND:
        case KIV_DBENDROLLBACK:
        case KIV_DBFREE:
        case KIV_DBGETTRANSACTIONSTATUS:
        case KIV_DBSETERRORHANDLER:
            return true;
        default:
            return false;
    }
}

bool isClosing(int32_t api) { return api == KIV_CURSORCLOSE || api == KIV_CURSORFREE; }

// A refusal raised on the database's error handle; the code the handlers
// leave is the call's result.
KIV_RETCODE refuse(KIV_DB db, KIV_RETCODE code) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && code < 0);
    return KIV_RAISE(db->head.hErr, code, nullptr);
}

// A call let through starts with a clean error status.
KIV_RETCODE pass(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->head.hErr != nullptr);
    // Cannot fail: the handle's error record exists while the handle does.
    (void)kivErrorSetStatus(db->head.hErr, sOKAY);
    return sOKAY;
}

// The exit step of a failed call on a usable database: the name reported is
// the function's when api lies in [first, last]. A call that failed without
// raising anything (the status is still the clean one its guard left, or a
// warning) is recorded here, so the callback never reads a success or an
// older warning for a failure.
void report(KIV_DB db, int32_t api, int32_t first, int32_t last, KIV_RETCODE code) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && code < 0);
    if (kivErrorStat(db->head.hErr) >= 0) {
        // The exit step never changes the call's result, whatever the
        // error record's handlers make of the code.
        (void)KIV_RAISE(db->head.hErr, code, nullptr);
    }
    dbCallUserErrorHandler(db, api >= first && api <= last ? kivApiName(api) : nullptr);
}

bool usable(KIV_DB_C db) { return db != nullptr && db->magic == KIV_DB_MAGIC; }

} // namespace

// ---- database calls ----------------------------------------------------------

KIV_RETCODE db_enter(KIV_DB db, int32_t api) {
    if (db == nullptr) return eINVNULLARG;
    if (db->magic != KIV_DB_MAGIC) return eINVDBID;
    if (db->open) {
        if (api == KIV_DBSETCATALOG || api == KIV_DBSETCATALOGFROMFILE) return refuse(db, eDBOPEN);
    } else if (!allowedBeforeOpen(api)) {
        return refuse(db, eDBNOTOPEN);
    }
    if (db->tr_precommitted != 0 && !allowedWhilePrecommitted(api)) return refuse(db, ePRECOMMITTED);
    return pass(db);
}

KIV_RETCODE db_exit(KIV_DB db, int32_t api, KIV_RETCODE code) {
    if (code >= 0 || code == eINVDBID || !usable(db)) return code;
    report(db, api, KIV_DBALLOCCURSOR, KIV_XMLEXPINIT, code);
    return code;
}

// ---- cursor calls ------------------------------------------------------------

KIV_RETCODE cursor_enter(KIV_CURSOR cursor, int32_t api) {
    if (cursor == nullptr) return eINVNULLARG;
    if (cursor->magic != KIV_CURSOR_MAGIC) return eINVCURSORID;
    // The common call first: a cursor of a working kind on its database,
    // on no row that is gone, outside a precommitted update: let through
    // whatever the call (the checks below all end so for it).
    if (KIV_DB db = cursor->db; db != nullptr && db->tr_precommitted == 0) {
        const KIV_CURSOR_TYPE t = cursor->type;
        const KIV_PRIVATE_CURSOR_STATUS st = cursor->status;
        if (t != CURSOR_TYPE_BEFORE_FIRST && t != CURSOR_TYPE_AFTER_LAST && t != CURSOR_TYPE_ALLOCATED &&
            st != CURSOR_STATUS_ROW_GONE && st != CURSOR_STATUS_SET_GONE && st != CURSOR_STATUS_DROPPED)
            return pass(db);
    }
    const bool sentinel = cursor->type == CURSOR_TYPE_BEFORE_FIRST || cursor->type == CURSOR_TYPE_AFTER_LAST;
    if (sentinel && (api == KIV_CURSORGETSTATUS || api == KIV_CURSORFREE || api == KIV_CURSORGETTYPE)) return sOKAY;

    KIV_DB db = cursor->db;
    const bool closing = isClosing(api);
    if (db == nullptr) {
        // A sentinel, or a cursor cut from its database: nothing to record
        // an error on.
        if (!closing) return eINVCURSOROP;
    } else {
        KIV_ASSERT(db->magic == KIV_DB_MAGIC); // a cursor is unlinked before its handle goes
        if (db->tr_precommitted != 0 && !closing && api != KIV_CURSORGETDATABASE && api != KIV_CURSORGETTYPE)
            return refuse(db, ePRECOMMITTED);
    }

    if (cursor->type == CURSOR_TYPE_ALLOCATED) {
        if (api == KIV_CURSORGETTYPE || api == KIV_CURSORGETDATABASE) return sOKAY;
        KIV_ASSERT(db != nullptr || closing);
        if (!closing) return refuse(db, eINVCURSOROP);
    }

    if (!closing) {
        // A cursor of the sentinels' or any other kind without a database
        // returned above, so db is set from here on.
        KIV_ASSERT(db != nullptr);
        switch (cursor->status) {
            case CURSOR_STATUS_ROW_GONE:
                return refuse(db, cursor->type == CURSOR_TYPE_SINGLETON ? eSINGLETONDELETED : eDELETED);
            case CURSOR_STATUS_SET_GONE:
                return refuse(db, eOWNERDELETED);
            case CURSOR_STATUS_DROPPED:
                return refuse(db, eDROPPED);
            default:
                break;
        }
    }

    if (db == nullptr) return sOKAY;
    // Together with the check above: while the update is precommitted a
    // cursor may only be freed.
    if (db->tr_precommitted != 0 && api != KIV_CURSORFREE) return refuse(db, ePRECOMMITTED);
    return pass(db);
}

KIV_RETCODE cursor_exit(KIV_CURSOR cursor, int32_t api, KIV_RETCODE code) {
    if (code >= 0 || code == eINVCURSORID || cursor == nullptr || !usable(cursor->db)) return code;
    report(cursor->db, api, KIV_CURSORADDMEMBER, KIV_CURSORUPDATEROW, code);
    return code;
}

// ---- transaction calls -------------------------------------------------------

KIV_RETCODE trans_enter(KIV_TRANS trans, int32_t api) {
    (void)api; // every call on a live mark is allowed here; the work checks its state
    if (trans == nullptr) return eINVNULLARG;
    if (trans->magic != KIV_TRANS_MAGIC || trans->freed != KIV_FALSE) return eINVTRANSID;
    // Like the other guards, a call let through starts with a clean status,
    // so that its exit step never reports an older call's code.
    if (usable(trans->db)) return pass(trans->db);
    return sOKAY;
}

KIV_RETCODE trans_exit(KIV_TRANS trans, int32_t api, KIV_RETCODE code) {
    // A mark that its call ended is still readable here: the records of
    // the application's marks are retired on the handle's tag, not freed
    // (trans/trans_mark.cpp).
    if (code >= 0 || code == eINVTRANSID || trans == nullptr || !usable(trans->db)) return code;
    report(trans->db, api, KIV_TRANSEND, KIV_TRANSROLLBACK, code);
    return code;
}

// ---- handle-less calls -------------------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_enter(int32_t api) {
    (void)api; // nothing to check without a handle
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_exit(KIV_RETCODE code) { return code; }
