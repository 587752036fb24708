// userlist.cpp - the server's login list: user names tied to the encryption
// objects their logins use, with the time each entry was last used. The list
// owns the objects and deletes them through their delete slot.
#include <string.h>

#include "base/stored/encrypt_head.h"
#include "http/http_internal.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// Walks the list from its newest entry and compares names exactly, case included. The caller must
// hold g->sem, which guards the list and its entries.
ZHS_USERLIST *findUser(const ZHS_GLOBAL_CTX *g, const char *username) {
    for (ZHS_USERLIST *u = g->accessList; u != nullptr; u = u->next)
        if (strcmp(u->username, username) == 0) return u;
    return nullptr;
}

// The entry must be off the list already. The object is deleted through the slot in its head, so
// this code needs only the head's layout. Both callers hold g->sem, so whatever the delete slot
// calls runs under that lock too.
void deleteEntry(ZHS_USERLIST *u) {
    if (u->enc != nullptr) {
        const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(u->enc);
        if (head->delFcn != nullptr) head->delFcn(u->enc);
    }
    PSP_FREE_MEM(u->username, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(u, PSP_TAG_GLOBAL);
}

} // namespace

namespace kiv::http {

void freeLoginList(ZHS_GLOBAL_CTX *g) {
    SemLock lock(g->sem, LockRank::HttpServer);
    while (ZHS_USERLIST *u = g->accessList) {
        g->accessList = u->next;
        deleteEntry(u);
    }
}

} // namespace kiv::http

extern "C" {

KIV_RETCODE http_setUserLogin(ZHS_HANDLE_INT hZHS, const char *username, KIV_ENCRYPT enc) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (username == nullptr || enc == nullptr) return eINVNULLARG;
    const time64_t now = psp_timeSecs();
    SemLock lock(g->sem, LockRank::HttpServer);
    // A known name is updated in place, which keeps names unique in the list.
    if (ZHS_USERLIST *u = findUser(g, username); u != nullptr) {
        u->enc = enc;
        u->last_access = now;
        return sOKAY;
    }
    auto *u = kiv::tagNew<ZHS_USERLIST>(PSP_TAG_GLOBAL);
    if (u == nullptr) return eNOMEMORY;
    u->username = kiv::http::copyText(username, strlen(username));
    if (u->username == nullptr) {
        PSP_FREE_MEM(u, PSP_TAG_GLOBAL);
        return eNOMEMORY;
    }
    u->enc = enc;
    u->last_access = now;
    // The entry is linked only when complete, so a failed allocation above leaves the list
    // untouched.
    u->next = g->accessList;
    g->accessList = u;
    return sOKAY;
}

KIV_RETCODE http_getUserLogin(ZHS_HANDLE_INT hZHS, const char *username, uint32_t timeout, KIV_ENCRYPT *enc) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (username == nullptr || enc == nullptr) return eINVNULLARG;
    const time64_t now = psp_timeSecs();
    SemLock lock(g->sem, LockRank::HttpServer);
    ZHS_USERLIST *u = findUser(g, username);
    if (u == nullptr) return sNOTFOUND;
    // With last_access 1000 and timeout 60, a call at 1060 still succeeds and one at 1061 finds
    // the login expired. Expiry gives sOKAY with a NULL object, unlike sNOTFOUND for an unknown
    // name, and the entry stays listed. Timeout 0 means no expiry.
    if (timeout != 0 && u->last_access + static_cast<time64_t>(timeout) < now) {
        *enc = nullptr;
        return sOKAY;
    }
    // Each successful lookup restarts the timeout. The object handed out still belongs to the
    // list.
    u->last_access = now;
    *enc = u->enc;
    return sOKAY;
}

KIV_RETCODE http_removeUserLogin(ZHS_HANDLE_INT hZHS, const char *username) {
    ZHS_GLOBAL_CTX *g = kiv::http::serverOf(hZHS);
    if (g == nullptr) return eHTTP_INVHANDLE;
    if (username == nullptr) return eINVNULLARG;
    SemLock lock(g->sem, LockRank::HttpServer);
    // pp points at the link that leads to the entry, so removing the first entry needs no special
    // case.
    for (ZHS_USERLIST **pp = &g->accessList; *pp != nullptr; pp = &(*pp)->next) {
        if (strcmp((*pp)->username, username) == 0) {
            ZHS_USERLIST *u = *pp;
            *pp = u->next;
            deleteEntry(u);
            return sOKAY;
        }
    }
    return sNOTFOUND;
}

} // extern "C"
