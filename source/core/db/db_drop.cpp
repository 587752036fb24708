// db_drop.cpp - dropping a database by name on a file server: the server
// drops a database opened with the option "drop=true" when that open is
// closed, so the drop is an exclusive open and its close, through a login
// of its own.
#include <cstring>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "transport/uri/conn_uri.h"

namespace {

constexpr char kFn[] = "kivDropDatabase";

// The exclusive open that marks the database for dropping, closed at once.
// eDBOPENED while another user has it open (in memory with other storage
// options too); sOKAY when there is nothing to drop.
KIV_RETCODE openAndClose(TX_USER user, const char *name) {
    TX_DB dbID = 0;
    KIV_RETCODE rc = tx_dbOpen(user, name, KIV_OPEN_EXCLUSIVE, "drop=true", KIV_ENC_NONE, 0, nullptr, &dbID);
    // Kept in memory under other storage options: it is dropped as kept.
    if (rc == eINMEMMISMATCH)
        rc = tx_dbOpen(user, name, KIV_OPEN_EXCLUSIVE, "storage=inmemory_keep;drop=true", KIV_ENC_NONE, 0, nullptr,
                       &dbID);
    if (rc == eUNAVAIL || rc == eINMEMMISMATCH) return eDBOPENED;
    // Nothing to drop: the server finds no database, or not even its
    // directory.
    if (rc == sDBNOTFOUND || rc == eNODB) return sOKAY;
    KIV_TRY(rc);
    KIV_ASSERT(dbID != 0);
    return tx_dbClose(user, dbID, KIV_ENC_NONE, 0, nullptr);
}

} // namespace

KIV_RETCODE kivDropDatabase(KIV_TFS hTFS, const char *dbNameSpec, KIV_ERR hErr) {
    KIV_ASSERT(hTFS != nullptr);
    const char *spec = dbNameSpec != nullptr ? dbNameSpec : "";
    if (std::strchr(spec, '|') != nullptr) return KIV_RAISE(hErr, eINVFORUNION, kFn);
    if (std::strchr(spec, ';') != nullptr) return KIV_RAISE(hErr, eINVDBNAMESPEC, kFn);
    TX_CONN_CTX *ctx = nullptr;
    KIV_RETCODE rc = tl_parseConnectionUri(spec, &ctx, nullptr);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    KIV_ASSERT(ctx != nullptr);
    // A text naming no database names nothing to drop (the server would take
    // the empty name for its document root).
    if (ctx->dbname == nullptr || ctx->dbname[0] == '\0') {
        tl_freeConnectionInfo(ctx);
        return KIV_RAISE(hErr, eINVDBNAMESPEC, kFn);
    }
    TX_USER user = TX_USER_NONE;
    KIV_UUID_T uuid{};
    rc = tx_login(hTFS, ctx, nullptr, &user, &uuid);
    if (rc == sOKAY) {
        rc = openAndClose(user, ctx->dbname);
        // The drop's own result is the answer; a login that cannot be ended
        // is the server's to clean up.
        (void)tx_logout(user);
    }
    tl_freeConnectionInfo(ctx);
    return rc == sOKAY ? sOKAY : KIV_RAISE(hErr, rc, kFn);
}
