// db_access.cpp - readers of a database handle's fields for the engine's
// other libraries, raising an error on a handle, and the conversions of
// numbers and option words into the core's argument types.
#include <cstdint>

#include "base/containers/list.h"
#include "core/db/db_access.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "base/options/db_tfs_config.h"
#include "psp/psp_retcode.h"

extern "C" {

// ---- readers of a handle ---------------------------------------------------------

KIV_OPEN_MODE dbGetOpenMode(KIV_DB_C db) { return db->mode; }

const char *dbGetName(KIV_DB_C db) {
    // The handle is tested first so that a null one is never dereferenced, and the member count
    // and array before element 0 is read.
    if (db == nullptr || db->no_of_unions == 0 || db->db_inst == nullptr) return nullptr;
    return db->db_inst[0].db_name;
}

SCH_INFO dbGetCatalog(KIV_DB_C db) { return db->sch; }

DB_INSTANCE *dbGetInstance(KIV_DB db, uint32_t uno) {
    // The mask comes before the check, so the assert sees the reduced number: 0x102 selects member
    // 2.
    const auto member = static_cast<KIV_UNO>(uno & 0xFFu);
    KIV_ASSERT(member < db->no_of_unions);
    return &db->db_inst[member];
}

KIV_ERR dbGetErrorHandle(KIV_DB_C db) { return db->head.hErr; }

KIV_BOOL_T dbIsOpen(KIV_DB_C db) { return db->open; }

TX_USER dbGetUserId(KIV_DB_C db, uint32_t uno) {
    // The cast only satisfies dbGetInstance, which takes a non-const handle; nothing is written
    // through it here.
    const DB_INSTANCE *dbi = dbGetInstance(const_cast<KIV_DB>(db), uno);
    // A member with no file-server connection has no login to read and answers TX_USER_NONE.
    return dbi->tfs_conn != nullptr ? dbi->tfs_conn->userID : TX_USER_NONE;
}

TX_DB dbGetDbId(KIV_DB_C db, uint32_t uno) { return dbGetInstance(const_cast<KIV_DB>(db), uno)->dbID; }

KIV_ROWID_T dbGetCurrRowId(KIV_DB_C db) { return db->curr.rowId; }

uint32_t dbGetEncryptCount(KIV_DB_C db) { return db->encList != nullptr ? b_llGetNodeCount(db->encList) : 0; }

KIV_RETCODE dbError(KIV_DB db, KIV_RETCODE code, const char *info) { return KIV_RAISE(db->head.hErr, code, info); }

KIV_RETCODE dbErrorWithPos(KIV_DB db, KIV_RETCODE code, const char *info, const char *errfile, int32_t errline,
                           int32_t errcolumn) {
    // __FILE__ and __LINE__ expand here, so they name this call whoever the caller is; errfile,
    // errline and errcolumn carry the position in the compiled text.
    return kivErrorEx(db->head.hErr, code, info, errfile, errline, errcolumn, __FILE__, __LINE__);
}

// ---- conversions ----------------------------------------------------------------------

KIV_RETCODE getTransTypeFromUInt32(uint32_t value, KIV_TRANS_TYPE *out) {
    // The accepted values are not contiguous, so each is matched by name: 35 lies between two of
    // them and is still refused.
    switch (value) {
        case KIV_TRANS_ROOT_UPDATE:
        case KIV_TRANS_ROOT_READ:
        case KIV_TRANS_ROOT_SNAPSHOT:
            *out = static_cast<KIV_TRANS_TYPE>(value);
            return sOKAY;
        default:
            return eINVOPTIONVALUE;
    }
}

KIV_RETCODE getKivOpenModeFromUInt32(uint32_t value, KIV_OPEN_MODE *out) {
    // The type is unsigned, so the upper bound is enough: 2 passes, 3 is refused.
    if (value > KIV_OPEN_READONLY) return eINVOPTIONVALUE;
    *out = static_cast<KIV_OPEN_MODE>(value);
    return sOKAY;
}

KIV_RETCODE getInt32IntoUInt32(int32_t value, uint32_t *out) {
    // Only the sign can fail; unchecked, -1 would turn into 4294967295.
    if (value < 0) return eRANGE;
    *out = static_cast<uint32_t>(value);
    return sOKAY;
}

KIV_RETCODE getUInt32IntoInt32(uint32_t value, int32_t *out) {
    if (value > INT32_MAX) return eRANGE;
    *out = static_cast<int32_t>(value);
    return sOKAY;
}

KIV_RETCODE getSizeIntoInt32(size_t value, int32_t *out) {
    // The test must precede the cast, which could drop high bits: a 64-bit 4294967297 would come
    // out as 1.
    if (value > INT32_MAX) return eRANGE;
    *out = static_cast<int32_t>(value);
    return sOKAY;
}

KIV_RETCODE getSizeIntoUInt32(size_t value, uint32_t *out) {
    // This can only fail where size_t is wider than 32 bits; there 4294967296 would be cut to 0.
    if (value > UINT32_MAX) return eRANGE;
    *out = static_cast<uint32_t>(value);
    return sOKAY;
}

KIV_RETCODE getStorageMediaFromString(const char *text, KIV_PRIVATE_STORAGE_MEDIA *out) {
    // The word is parsed into a local, so a refused text returns before *out is touched.
    KIV_PRIVATE_STORAGE_MEDIA medium = KIV_PRIVATE_STORE_UNSPECIFIED;
    if (text != nullptr && *text != '\0') KIV_TRY(b_storageMediaFromString(text, &medium));
    if (out != nullptr) *out = medium;
    return sOKAY;
}

} // extern "C"
