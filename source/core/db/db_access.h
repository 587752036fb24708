/*
 * db_access.h - small exported functions of the core that the engine's
 * other libraries and its tools call: readers of a database handle's
 * fields, raising an error on a handle, and the conversions of numbers and
 * option values into the core's argument types.
 *
 * The readers check nothing: the handle is the caller's and valid. The
 * conversions keep no state and may be called from any thread; they write
 * their output only on success. C++ only.
 */
#ifndef KIV_CORE_DB_ACCESS_H
#define KIV_CORE_DB_ACCESS_H

#include <cstddef>
#include <cstdint>

#include "core/db_structs.h"
#include "base/options/sql_options.h"

KIV_EXTERN_C_BEGIN

/* ---- readers of a handle ------------------------------------------------ */

KIV_OPEN_MODE dbGetOpenMode(KIV_DB_C db);
/* The database name of the first union member; NULL for a NULL handle or
 * one without members (closed). */
const char *dbGetName(KIV_DB_C db);
SCH_INFO dbGetCatalog(KIV_DB_C db);
/* Union member uno (its low 8 bits); the caller knows it exists. */
DB_INSTANCE *dbGetInstance(KIV_DB db, uint32_t uno);
KIV_ERR dbGetErrorHandle(KIV_DB_C db);
KIV_BOOL_T dbIsOpen(KIV_DB_C db);
/* The file-server login and the server's database handle of member uno. */
TX_USER dbGetUserId(KIV_DB_C db, uint32_t uno);
TX_DB dbGetDbId(KIV_DB_C db, uint32_t uno);
/* The row id of the handle's current row. */
KIV_ROWID_T dbGetCurrRowId(KIV_DB_C db);
/* The number of encryption objects registered with the handle. */
uint32_t dbGetEncryptCount(KIV_DB_C db);

/* Raises code on the handle's error record with the info text (kivErrorEx)
 * and returns what the raise gives back; dbErrorWithPos also records the
 * position (file, line, column) of a text being compiled. */
KIV_NODISCARD KIV_RETCODE dbError(KIV_DB db, KIV_RETCODE code, const char *info);
KIV_NODISCARD KIV_RETCODE dbErrorWithPos(KIV_DB db, KIV_RETCODE code, const char *info, const char *errfile,
                                         int32_t errline, int32_t errcolumn);

/* ---- conversions ----------------------------------------------------------- */

/* 34, 66 and 130 (root update, read, snapshot); anything else
 * eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE getTransTypeFromUInt32(uint32_t value, KIV_TRANS_TYPE *out);
/* 0, 1 and 2 (shared, exclusive, read-only); anything else
 * eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE getKivOpenModeFromUInt32(uint32_t value, KIV_OPEN_MODE *out);
/* eRANGE for a value the target type cannot hold. */
KIV_NODISCARD KIV_RETCODE getInt32IntoUInt32(int32_t value, uint32_t *out);
KIV_NODISCARD KIV_RETCODE getUInt32IntoInt32(uint32_t value, int32_t *out);
KIV_NODISCARD KIV_RETCODE getSizeIntoInt32(size_t value, int32_t *out);
KIV_NODISCARD KIV_RETCODE getSizeIntoUInt32(size_t value, uint32_t *out);
/* NULL or "" gives KIV_PRIVATE_STORE_UNSPECIFIED; otherwise the storage
 * word without regard to case ("ONDISK", "INMEMORY_VOLATILE",
 * "INMEMORY_LOAD", "INMEMORY_KEEP", "INMEMORY_PERSIST"), any other text
 * eINVOPTIONVALUE. out may be NULL (a check of the text). */
KIV_NODISCARD KIV_RETCODE getStorageMediaFromString(const char *text, KIV_PRIVATE_STORAGE_MEDIA *out);

KIV_EXTERN_C_END

#endif /* KIV_CORE_DB_ACCESS_H */
