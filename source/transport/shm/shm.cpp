// shm.cpp - the shared-memory transport (shmFcns): listening, logging in,
// accepting, reading and writing over shared segments (smem.h).
//
// A listening server makes the listen segment "<tmp>/KIV_<name>". A client
// opens it, takes the login claim word (one client at a time), sends the
// name of a connection segment "<tmp>/<pid>_<seq>" and waits for the
// answer; the server makes that segment and answers 1. A client that died
// holding the claim is found out after about a second and its claim broken.
// A client gives up logging in after the login wait (kLoginWaitMs): a
// server that lives but does not accept, or a live client that never lets
// go of the claim, cannot hold it for ever.
//
// Within a process each object has an access claim word: one reading or
// writing thread at a time holds it, and closing waits until it is free and
// then marks it closed for good. Closed records wait 30 seconds before they
// are reused.
//
// Locks: the global mutex (SHM_GLOBALS::sem) and a segment's direction
// mutexes are never held together; claim words are atomics, not locks.
#include <cstring>
#include <new>

#include "psp/kiv_assert.h"
#include "psp/psp_time.h"
#include "transport/shm/shm_internal.h"
#include "psp/psp_lock.h"
#include "psp/tag_new.h"

namespace kiv::shm {

namespace {

constexpr uint32_t kAcceptWaitMs = 10;
constexpr uint32_t kLoginSliceMs = 100;
constexpr uint32_t kReadSliceMs = 1000;
constexpr uint32_t kClaimTries = 1000;      // 1 ms apart before the holder is looked at
constexpr uint32_t kLoginRestWaitMs = 1000; // for the rest of a login record once it began

std::atomic<uint32_t> loginWaitMs{kLoginWaitMs};

// Whether the login wait that began at `start` (ms clock) is over.
bool loginWaitOver(uint64_t start) { return psp_timeMilliSecs() - start >= loginWaitMs.load(); }

int32_t shmInit(void *data) {
    auto *g = static_cast<SHM_GLOBALS *>(data);
    g->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (g->sem == PSP_SEM_INVALID) return eNOMEMORY;
    g->tmp = psp_tmpdir(PSP_TAG_GLOBAL);
    if (g->tmp == nullptr) g->tmp = kiv::tagStrdup(PSP_TAG_GLOBAL, "/tmp");
    if (g->tmp == nullptr) {
        psp_syncDelete(g->sem);
        return eNOMEMORY;
    }
    return sOKAY;
}

void freeList(SHM_CONNECTION *c) {
    while (c != nullptr) {
        SHM_CONNECTION *next = c->next;
        PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
        c = next;
    }
}

void shmTerm(void *data) {
    auto *g = static_cast<SHM_GLOBALS *>(data);
    freeList(g->avail);
    freeList(g->closed_root);
    PSP_FREE_MEM(g->tmp, PSP_TAG_GLOBAL);
    psp_syncDelete(g->sem);
}

SHM_GLOBALS *globals() {
    void *g = nullptr;
    if (psp_globalGet("shm", sizeof(SHM_GLOBALS), shmInit, shmTerm, &g) != sOKAY) return nullptr;
    return static_cast<SHM_GLOBALS *>(g);
}

SHM_CONNECTION *shmOf(TX_CONNECTION_C c) { return static_cast<SHM_CONNECTION *>(const_cast<void *>(c)); }

// A free record (reset) or a new one; closed records whose time is up
// become free first.
SHM_CONNECTION *takeRecord(SHM_GLOBALS *g) {
    kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
    KIV_ASSERT((g->closed_root == nullptr) == (g->closed_tail == nullptr));
    const time64_t now = psp_timeSecs();
    while (g->closed_root != nullptr && g->closed_root->expire_time <= now) {
        SHM_CONNECTION *c = g->closed_root;
        g->closed_root = c->next;
        if (g->closed_root == nullptr) g->closed_tail = nullptr;
        c->next = g->avail;
        g->avail = c;
    }
    void *p = g->avail;
    if (p != nullptr)
        g->avail = g->avail->next;
    else
        p = PSP_GET_MEM(sizeof(SHM_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr);
    if (p == nullptr) return nullptr;
    std::memset(p, 0, sizeof(SHM_CONNECTION));
    return new (p) SHM_CONNECTION{};
}

// A record that never held a segment goes straight back.
void returnRecord(SHM_GLOBALS *g, SHM_CONNECTION *c) {
    KIV_ASSERT(c->smem == nullptr && c->in_use.load() == 0);
    kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
    c->next = g->avail;
    g->avail = c;
}

void retireRecord(SHM_GLOBALS *g, SHM_CONNECTION *c) {
    KIV_ASSERT(c->smem == nullptr && c->in_use.load() == kClaimClosed); // closed for good first
    kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
    c->expire_time = psp_timeSecs() + kRecycleSecs;
    c->next = nullptr;
    if (g->closed_tail != nullptr)
        g->closed_tail->next = c;
    else
        g->closed_root = c;
    g->closed_tail = c;
}

// This process's access claim on an object.
bool getAccess(SHM_CONNECTION *c) {
    for (uint32_t tries = 0;; ++tries) {
        uint32_t expected = 0;
        if (c->in_use.compare_exchange_weak(expected, 1)) return true;
        if (expected == kClaimClosed) return false;
        psp_sleep(tries < 100 ? 0 : 1);
    }
}

void releaseAccess(SHM_CONNECTION *c) {
    const uint32_t before = c->in_use.fetch_sub(1);
    KIV_ASSERT(before == 1); // released by the claim's holder
}

// "<tmp>/KIV_<name>" in the global tag; eTX_CONNECT for a name that would
// leave the directory.
KIV_RETCODE listenFileName(SHM_GLOBALS *g, const TX_CONN_INFO *info, char **out) {
    const char *name = info->info.shm.name;
    if (name == nullptr || name[0] == '\0') name = TL_DEFAULT_SHM_NAME;
    if (std::strchr(name, '/') != nullptr) return eTX_CONNECT;
    kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
    *out = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL, "%s/%s%s", g->tmp, kListenPrefix, name);
    return *out != nullptr ? sOKAY : eNOMEMORY;
}

// Takes the login claim of a listen segment. A holder that has gone is
// found after kClaimTries failures and its claim broken; a live one is
// waited for until the login wait that began at `start` is over.
KIV_RETCODE takeLoginClaim(SMEM l, uint32_t self, uint64_t start) {
    SMEM_DATA_CTX *h = l->mem;
    uint32_t fails = 0;
    for (;;) {
        uint32_t expected = 0;
        if (h->in_use.compare_exchange_strong(expected, 1)) return sOKAY;
        if (loginWaitOver(start)) return eTX_CONNECT;
        psp_sleep(1);
        if (++fails < kClaimTries) continue;
        fails = 0;
        const uint32_t server = h->pid[0].load();
        if (server == kClosedPid || !processAlive(server)) return eTX_CONNECT;
        uint32_t holder = h->in_use_pid.load();
        if (holder != 0 && processAlive(holder)) continue;
        if (h->in_use_pid.compare_exchange_strong(holder, self)) h->in_use.fetch_sub(1);
    }
}

// The server's 4-byte answer, polled in slices while the server lives and
// the login wait that began at `start` lasts.
KIV_RETCODE awaitLoginResponse(SMEM l, LOGIN_RESPONSE *resp, uint64_t start) {
    auto *out = reinterpret_cast<uint8_t *>(resp);
    uint32_t got = 0;
    while (got < sizeof *resp) {
        if (loginWaitOver(start)) return eTX_CONNECT;
        uint32_t len = static_cast<uint32_t>(sizeof *resp) - got;
        const KIV_RETCODE rc = smemWait(l, out + got, &len, kLoginSliceMs, true);
        if (rc == sOKAY) {
            got += len;
            continue;
        }
        if (rc != sTIMEOUT) return rc;
        const uint32_t server = l->mem->pid[0].load();
        if (server == kClosedPid || !processAlive(server)) return eTX_CONNECT;
    }
    return sOKAY;
}

KIV_RETCODE shm_startup(const char * /*docroot*/, uint32_t /*diskless*/) {
    return globals() != nullptr ? sOKAY : eNOMEMORY;
}

void shm_cleanup(void) {}

KIV_RETCODE shm_listen(const TX_CONN_INFO *info, TX_CONNECTION *conn, const char **msg) {
    if (info == nullptr || conn == nullptr || msg == nullptr) return eINVNULLARG;
    SHM_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    char *file = nullptr;
    KIV_TRY(listenFileName(g, info, &file));
    SMEM s = nullptr;
    KIV_RETCODE rc = smemCreate(file, kListenDataSize, &s);
    if (rc != sOKAY) {
        PSP_FREE_MEM(file, PSP_TAG_GLOBAL);
        return rc;
    }
    const char *last = std::strrchr(file, '/') + 1;
    char *text = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL, "Shared memory: Name = %s", last + 4);
    PSP_FREE_MEM(file, PSP_TAG_GLOBAL);
    SHM_CONNECTION *c = text != nullptr ? takeRecord(g) : nullptr;
    if (c == nullptr) {
        PSP_FREE_MEM(text, PSP_TAG_GLOBAL);
        smemClose(s);
        return eNOMEMORY;
    }
    c->owner = 1;
    c->smem = s;
    *conn = c;
    *msg = text;
    return sOKAY;
}

KIV_RETCODE shm_accept(TX_CONNECTION_C srv, TX_CONNECTION *conn) {
    if (srv == nullptr || conn == nullptr) return eINVNULLARG;
    SHM_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    SHM_CONNECTION *l = shmOf(srv);
    if (!getAccess(l)) return eTX_ACCEPT;
    SMEM ls = l->smem;

    LOGIN_SEND login{};
    uint32_t got = sizeof login;
    KIV_RETCODE rc = smemWait(ls, &login, &got, kAcceptWaitMs);
    // The rest of a record follows at once; a client that stopped half-way
    // (or died inside the mutex) leaves nothing to answer.
    while (rc == sOKAY && got < sizeof login) {
        uint32_t len = static_cast<uint32_t>(sizeof login) - got;
        rc = smemWait(ls, reinterpret_cast<char *>(&login) + got, &len, kLoginRestWaitMs);
        got += rc == sOKAY ? len : 0;
    }
    if (rc != sOKAY) {
        if (rc != sTIMEOUT || got != sizeof login) smemDrain(ls);
        releaseAccess(l);
        return sTIMEOUT;
    }

    char *tmp;
    {
        kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
        tmp = kiv::tagStrdup(PSP_TAG_GLOBAL, g->tmp);
    }
    SMEM s = nullptr;
    if (tmp == nullptr)
        rc = eNOMEMORY;
    else if (!loginNameAcceptable(tmp, login.name, sizeof login.name))
        rc = eTX_CONNECT;
    else
        rc = smemCreate(login.name, kConnDataSize, &s);
    PSP_FREE_MEM(tmp, PSP_TAG_GLOBAL);
    SHM_CONNECTION *c = nullptr;
    if (rc == sOKAY && (c = takeRecord(g)) == nullptr) {
        smemClose(s);
        rc = eNOMEMORY;
    }

    const LOGIN_RESPONSE resp{rc == sOKAY ? 1 : 0};
    const KIV_RETCODE sent = smemSend(ls, &resp, sizeof resp);
    releaseAccess(l);
    if (sent != sOKAY) {
        if (c != nullptr) {
            smemClose(s);
            returnRecord(g, c);
        }
        return sent;
    }
    // A refused client is that client's failure, answered above; for the
    // listener it is a try that brought no client, and an accept loop goes
    // on as after any such try.
    if (rc == eTX_CONNECT) return sTIMEOUT;
    if (rc != sOKAY) return rc;
    c->owner = 0;
    c->smem = s;
    *conn = c;
    return sOKAY;
}

KIV_RETCODE shm_connect(const TX_CONN_INFO *info, TX_CONNECTION *conn, int32_t /*local_only*/) {
    if (info == nullptr || conn == nullptr) return eINVNULLARG;
    SHM_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    char *file = nullptr;
    KIV_TRY(listenFileName(g, info, &file));
    SMEM ls = nullptr;
    KIV_RETCODE rc = smemOpen(file, kListenDataSize, true, &ls);
    PSP_FREE_MEM(file, PSP_TAG_GLOBAL);
    if (rc != sOKAY) return rc;

    const auto self = static_cast<uint32_t>(psp_get_pid());
    LOGIN_SEND login{};
    {
        kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
        const uint32_t seq = g->seq++;
        const int32_t n = psp_snprintf(login.name, sizeof login.name, "%s/%u_%u", g->tmp, self, seq);
        if (n < 0 || static_cast<size_t>(n) >= sizeof login.name) rc = eTX_CONNECT; // directory name too long
    }
    LOGIN_RESPONSE resp{};
    const uint64_t start = psp_timeMilliSecs();
    if (rc == sOKAY) rc = takeLoginClaim(ls, self, start);
    if (rc == sOKAY) {
        ls->mem->in_use_pid.store(self);
        smemDrain(ls); // an answer meant for a client that died before reading it
        rc = smemSend(ls, &login, sizeof login);
        if (rc == sOKAY) {
            rc = awaitLoginResponse(ls, &resp, start);
            // Given up: a login the server has not begun to read is taken
            // back, so the next client is not answered in its place.
            if (rc != sOKAY) (void)smemUnsend(ls, sizeof login);
        }
        ls->mem->in_use.fetch_sub(1);
    }
    SMEM s = nullptr;
    if (rc == sOKAY && resp.connected == 0) rc = eTX_CONNECT;
    if (rc == sOKAY) rc = smemOpen(login.name, kConnDataSize, false, &s);
    SHM_CONNECTION *c = nullptr;
    if (rc == sOKAY && (c = takeRecord(g)) == nullptr) {
        smemClose(s);
        rc = eNOMEMORY;
    }
    smemClose(ls);
    if (rc != sOKAY) return rc;
    c->owner = 1;
    c->smem = s;
    *conn = c;
    return sOKAY;
}

KIV_RETCODE shm_discon(TX_CONNECTION_C conn) {
    if (conn == nullptr) return eINVNULLARG;
    SHM_CONNECTION *c = shmOf(conn);
    for (;;) {
        uint32_t expected = 0;
        if (c->in_use.compare_exchange_weak(expected, kClaimClosed)) break;
        if (expected == kClaimClosed) return sOKAY; // closed before
        psp_sleep(1);                               // a reader lets go within one read slice
    }
    KIV_ASSERT(c->smem != nullptr); // an open record has its segment, closed once
    smemClose(c->smem);
    c->smem = nullptr;
    if (SHM_GLOBALS *g = globals(); g != nullptr) retireRecord(g, c);
    return sOKAY;
}

KIV_RETCODE shm_read(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *actual, uint32_t timeout) {
    if (conn == nullptr || data == nullptr || actual == nullptr) return eINVNULLARG;
    SHM_CONNECTION *c = shmOf(conn);
    if (!getAccess(c)) return eTX_NETREAD;
    SMEM s = c->smem;
    const bool peerClosed = s->otherPid->load() == kClosedPid && !smemPending(s);
    releaseAccess(c);
    if (peerClosed) return eTX_NETREAD;

    uint32_t left = timeout;
    for (;;) {
        const uint32_t slice = timeout == 0 || left > kReadSliceMs ? kReadSliceMs : left;
        if (!getAccess(c)) return eTX_NETREAD;
        uint32_t len = size;
        const KIV_RETCODE rc = smemWait(c->smem, data, &len, slice);
        const uint32_t peer = c->smem->otherPid->load();
        releaseAccess(c);
        if (rc == sOKAY) {
            KIV_ASSERT(len <= size);
            *actual = len;
            return sOKAY;
        }
        if (rc != sTIMEOUT) return rc;
        if (peer == kClosedPid || !processAlive(peer)) return eTX_CONNECT;
        if (timeout != 0) {
            left -= slice;
            if (left == 0) return sTIMEOUT;
        }
    }
}

KIV_RETCODE shm_write(TX_CONNECTION conn, const void *data, uint32_t size) {
    if (conn == nullptr || data == nullptr) return eINVNULLARG;
    SHM_CONNECTION *c = shmOf(conn);
    if (!getAccess(c)) return eTX_NETWRITE;
    const KIV_RETCODE rc = smemSend(c->smem, data, size);
    releaseAccess(c);
    return rc;
}

KIV_RETCODE shm_gethostname(char *name, int32_t namelen) {
    if (name == nullptr) return eINVNULLARG;
    if (namelen > 0) (void)psp_strncpyZ(name, TL_LOOPBACK_HOST, static_cast<size_t>(namelen));
    return sOKAY;
}

void shm_free(TX_CONNECTION /*conn*/) {}

KIV_RETCODE setDisabled(TX_CONNECTION conn, bool disabled) {
    if (conn == nullptr) return eINVNULLARG;
    SHM_CONNECTION *c = shmOf(conn);
    if (!getAccess(c)) return eTX_LISTEN;
    const KIV_RETCODE rc = smemSetDisabled(c->smem, disabled);
    releaseAccess(c);
    return rc;
}

KIV_RETCODE shm_disable(TX_CONNECTION conn) { return setDisabled(conn, true); }
KIV_RETCODE shm_enable(TX_CONNECTION conn) { return setDisabled(conn, false); }

constexpr TX_FCNS shmFcns = {shm_startup, shm_cleanup, shm_listen,      shm_accept, shm_connect, shm_discon,
                             shm_read,    shm_write,   shm_gethostname, shm_free,   shm_disable, shm_enable};

} // namespace

uint32_t setLoginWaitMs(uint32_t ms) { return loginWaitMs.exchange(ms); }

KIV_RETCODE refreshTmpDir() {
    SHM_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    char *tmp = psp_tmpdir(PSP_TAG_GLOBAL);
    if (tmp == nullptr) return eNOMEMORY;
    kiv::psp::SemLock lock(g->sem, kiv::psp::LockRank::ShmGlobal);
    PSP_FREE_MEM(g->tmp, PSP_TAG_GLOBAL);
    g->tmp = tmp;
    return sOKAY;
}

} // namespace kiv::shm

extern "C" const TX_FCNS *tl_getShmFunctions(void) { return &kiv::shm::shmFcns; }
