// api_db_options.cpp - the public calls that set and read a database
// handle's options and ask the file server about the handle's database.
// The option tables and their texts are the handle floor's
// (db/db_set_options.cpp, db/db_get_options.cpp).
#include "core/api/api_call.h"
#include "core/db/db.h"
#include "kivdb.h"

using kiv::dbCall;
using kiv::nullArg;

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_dbSetOptions(KIV_DB db, const char *optString) {
    return dbCall(db, KIV_DBSETOPTIONS,
                  [&] { return optString == nullptr ? nullArg(db, "kiv_dbSetOptions") : dbSetOptions(db, optString); });
}

KIV_EXPORT KIV_RETCODE kiv_dbSetOption(KIV_DB db, const char *keyword, const char *value) {
    return dbCall(db, KIV_DBSETOPTION, [&] {
        if (keyword == nullptr || value == nullptr) return nullArg(db, "kiv_dbSetOption");
        return dbSetOption(db, keyword, value);
    });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetOption(KIV_DB db, const char *keyword, char *buffer, size_t bytesIn, size_t *bytesOut) {
    return dbCall(db, KIV_DBGETOPTION, [&] { return dbGetOption(db, keyword, buffer, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetOptions(KIV_DB db, char *buffer, size_t bytesIn, size_t *bytesOut) {
    return dbCall(db, KIV_DBGETOPTIONS, [&] { return dbGetOptions(db, buffer, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetInfo(KIV_DB db, const char *keys, char *buffer, size_t bytesIn, size_t *bytesOut) {
    return dbCall(db, KIV_DBGETINFO, [&] { return dbGetInfo(db, keys, buffer, bytesIn, bytesOut); });
}

} // extern "C"
