// open_login.cpp - the logins of an open: every union member reaches its
// file server through a login (RT_CONN_INFO) on the file-server handle's
// connList, shared by the members of one handle on one server.
//
// Sharing rests on the user id: the first login of a handle without one
// takes the id the server assigned, and later members send it, so the
// server answers eTFS_DUPUSER and the member takes the handle's login with
// that server instead. A member named by a server's UUID alone
// ("tfs-uuid") shares a login of the handle with that server, or is given
// the server's location from the process-wide registry, where every new
// login records its server.
#include <cstring>

#include "core/db/db.h"
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "transport/uri/conn_uri.h"

namespace {

// This handle's login with the server uuid, or NULL.
RT_CONN_INFO *findLogin(KIV_DB db, const KIV_UUID_T &uuid) {
    FIND_CONN_CTX find{db, uuid, nullptr};
    const KIV_RETCODE rc = b_llIterate(db->hTFS->connList, findConnFcn, &find);
    KIV_ASSERT(rc == sOKAY || (rc == sOKAYWITHINFO && find.found != nullptr));
    (void)rc; // the walk's only answer besides sOKAY is the match
    return find.found;
}

// A login left by a failed open of the handle is held by no member
// (count 0) until a member shares it again.
void share(RT_CONN_INFO *login, DB_UNION &member) {
    ++login->count;
    member.conn_info = login;
}

// Logs the login out and frees it (it is on no list).
void dropLogin(RT_CONN_INFO *login, KIV_TFS hTFS) {
    // The failure that made the login go is the one to report; a login the
    // server cannot end is ended by the server with its connection.
    (void)tx_logout(login->userID);
    PSP_FREE_MEM(login, hTFS->tag);
}

// The user id the server assigned to the login, into the handle's
// configuration.
KIV_RETCODE takeUserIdFromServer(KIV_DB db, TX_USER user) {
    constexpr const char *kFn = "getUseridFromServer";
    uint32_t length = 0;
    KIV_RETCODE rc = tx_getDbUserId(user, nullptr, 0, &length);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    // One byte more than asked for keeps the id terminated whatever the
    // server counts.
    auto *id = kiv::tagNewArray<char>(db->head.mtag, static_cast<size_t>(length) + 1);
    if (id == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kFn);
    rc = tx_getDbUserId(user, id, length, nullptr);
    if (rc != sOKAY) {
        PSP_FREE_MEM(id, db->head.mtag);
        return KIV_RAISE(db->head.hErr, rc, kFn);
    }
    KIV_ASSERT(db->config.db_user_id == nullptr);
    db->config.db_user_id = id;
    return sOKAY;
}

// Logs one member in with its connection context (see connectToTFS).
KIV_RETCODE connect(KIV_DB db, DB_UNION &member) {
    constexpr const char *kFn = "connect";
    const KIV_TFS hTFS = db->hTFS;
    auto *login = kiv::tagNew<RT_CONN_INFO>(hTFS->tag);
    if (login == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kFn);
    KIV_UUID_T uuid{};
    KIV_RETCODE rc = tx_login(hTFS, member.connCtx, db->config.db_user_id, &login->userID, &uuid);
    if (rc == eTFS_DUPUSER) {
        // The server has a login of this user id: an earlier member of this
        // handle made it, or the id is somebody else's.
        PSP_FREE_MEM(login, hTFS->tag);
        RT_CONN_INFO *mine = findLogin(db, uuid);
        if (mine == nullptr) return KIV_RAISE(db->head.hErr, eDUPUSERID, nullptr);
        share(mine, member);
        return sOKAY;
    }
    if (rc != sOKAY) {
        PSP_FREE_MEM(login, hTFS->tag);
        return KIV_RAISE(db->head.hErr, rc, kFn);
    }
    login->count = 1;
    login->db = db;
    login->uuid = uuid;
    // Later members send this id, so that a member on the same server
    // shares this login.
    if (db->config.db_user_id == nullptr) rc = takeUserIdFromServer(db, login->userID);
    if (rc == sOKAY) {
        rc = b_llAddHead(hTFS->connList, login);
        if (rc != sOKAY) rc = KIV_RAISE(db->head.hErr, rc, kFn);
    }
    if (rc != sOKAY) {
        dropLogin(login, hTFS);
        return rc;
    }
    member.conn_info = login;
    // The registry only helps later opens by UUID: this open goes on
    // without it.
    (void)connAdd(db, &uuid, member.connCtx);
    return sOKAY;
}

// A member named by a server's UUID alone gets the server's registered
// location in place of its context; its database name stays its own.
KIV_RETCODE lookup_uuid_connection(KIV_DB db, DB_UNION &member, const KIV_UUID_T &uuid) {
    const TX_CONN_CTX *registered = nullptr;
    if (connFind(&uuid, &registered) != sOKAY) return KIV_RAISE(db->head.hErr, eINVDBNAMESPEC, "connectToTFS");
    TX_CONN_CTX *copy = tl_copyConnectionInfo(registered, PSP_TAG_GLOBAL);
    if (copy == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "lookup_uuid_connection");
    // The registered context names the database its first opener opened;
    // the member opens the one it names.
    if (copy->dbname != nullptr) PSP_FREE_MEM(const_cast<char *>(copy->dbname), PSP_TAG_GLOBAL);
    copy->dbname = member.connCtx->dbname;
    member.connCtx->dbname = nullptr;
    tl_freeConnectionInfo(member.connCtx);
    member.connCtx = copy;
    return sOKAY;
}

} // namespace

KIV_RETCODE findConnFcn(void *item, void *context) {
    KIV_ASSERT(item != nullptr && context != nullptr);
    const auto *login = static_cast<RT_CONN_INFO *>(item);
    auto *find = static_cast<FIND_CONN_CTX *>(context);
    if (login->db != find->db || std::memcmp(&login->uuid, &find->uuid, sizeof(KIV_UUID_T)) != 0) return sOKAY;
    find->found = static_cast<RT_CONN_INFO *>(item);
    return sOKAYWITHINFO;
}

KIV_RETCODE connectToTFS(KIV_DB db, DB_OPEN_INFO *dbinfo) {
    KIV_ASSERT(db != nullptr && db->hTFS != nullptr && dbinfo != nullptr);
    const TFS_TYPE type = db->hTFS->type;
    // An embedded file server serves its own document root only.
    if (type != TFS_TYPE_HYBRID && dbinfo->user_provided_location && type != TFS_TYPE_REMOTE)
        return KIV_RAISE(db->head.hErr, eNOTIMPLEMENTED, "connectToTFS");
    for (KIV_UNO i = 0; i < dbinfo->no_of_unions; ++i) {
        DB_UNION &member = dbinfo->db_unions[i];
        KIV_ASSERT(member.connCtx != nullptr && member.conn_info == nullptr);
        KIV_UUID_T uuid{};
        if (tl_isUuidConnection(member.connCtx, &uuid) == sOKAY) {
            if (RT_CONN_INFO *mine = findLogin(db, uuid)) {
                share(mine, member);
                continue;
            }
            KIV_TRY(lookup_uuid_connection(db, member, uuid));
        }
        KIV_TRY(connect(db, member));
    }
    return sOKAY;
}
