// tfs_remote.cpp - calls on a file-server handle that reach a server by
// name: dropping a database, pinging a server, and listing or ending a
// server's remote connections through a login made for the call; and the
// handle's first encryption object.
#include <cstring>

#include "base/containers/list.h"
#include "core/db/db.h"
#include "core/db/tfs_calls.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "transport/uri/conn_uri.h"

namespace {

// The login of the connection listing: the server tells it apart from the
// logins of database handles.
constexpr const char *kIterateUser = "KIV.Iterate.Users";

// Logs in to the server at uri as userId (NULL: one the server makes up),
// runs call with the login and logs out again. The parsed location goes
// right after the login, whatever it gave.
template <class Call>
KIV_RETCODE withLogin(KIV_TFS tfs, const char *uri, const char *userId, Call call) {
    TX_CONN_CTX *ctx = nullptr;
    KIV_TRY(tl_parseConnectionUri(uri, &ctx, nullptr));
    TX_USER login = TX_USER_NONE;
    const KIV_RETCODE logged = tx_login(tfs, ctx, userId, &login, nullptr);
    tl_freeConnectionInfo(ctx);
    KIV_TRY(logged);
    const KIV_RETCODE rc = call(login);
    // The call's answer stands; a login that will not end is the server's
    // to clean up.
    (void)tx_logout(login);
    return rc;
}

} // namespace

KIV_RETCODE tfsDropDatabase(KIV_TFS tfs, const char *name) {
    KIV_ASSERT(tfs != nullptr);
    if (name == nullptr) return eINVNULLARG;
    if (*name == '\0') return eINVDBNAMESPEC;
    return kivDropDatabase(tfs, name, tfs->hErr);
}

KIV_RETCODE tfsGetEncrypt(KIV_TFS tfs, KIV_ENCRYPT *out) {
    KIV_ASSERT(tfs != nullptr);
    if (out == nullptr) return eINVNULLARG;
    // A registration's first word is its object.
    const void *first = tfs->encList != nullptr ? b_llFirst(tfs->encList) : nullptr;
    *out = first != nullptr ? *static_cast<const KIV_ENCRYPT *>(first) : nullptr;
    return sOKAY;
}

KIV_RETCODE tfsPing(KIV_TFS tfs, const char *uri) {
    KIV_ASSERT(tfs != nullptr);
    TX_CONN_CTX *ctx = nullptr;
    KIV_TRY(tl_parseConnectionUri(uri, &ctx, nullptr));
    const KIV_RETCODE rc = tx_tfsPing(tfs, ctx);
    tl_freeConnectionInfo(ctx);
    return rc;
}

KIV_RETCODE tfsGetConnections(KIV_TFS tfs, const char *uri, const char ***userIds, uint32_t *count) {
    KIV_ASSERT(tfs != nullptr);
    if (userIds == nullptr || count == nullptr) return eINVNULLARG;
    return withLogin(tfs, uri, kIterateUser,
                     [&](TX_USER login) { return tx_tfsGetConnections(login, userIds, count); });
}

KIV_RETCODE tfsKillAllRemoteConnections(KIV_TFS tfs, const char *uri) {
    KIV_ASSERT(tfs != nullptr);
    return withLogin(tfs, uri, nullptr, [](TX_USER login) { return tx_tfsKillAllRemoteConnections(login); });
}

KIV_RETCODE tfsKillRemoteConnection(KIV_TFS tfs, const char *uri, const char *userId) {
    KIV_ASSERT(tfs != nullptr);
    if (userId == nullptr) return eINVNULLARG;
    return withLogin(tfs, uri, nullptr, [userId](TX_USER login) { return tx_tfsKillRemoteConnection(login, userId); });
}
