// heartbeat.cpp - the heartbeat layer: the transport that serves every TCP
// address, wrapping the plain TCP transport.
//
// A client announces its interval in an 8-byte handshake right after
// connecting. From then on each side sends a 4-byte acknowledgement whenever
// its sending side has been quiet for a fifth of the interval, strips the
// acknowledgements it receives, and takes a whole interval without an
// incoming byte as a lost connection. Acknowledgements stand only between
// messages, and only the reader knows where a message begins: a read strips
// those at the front of its chunk, unless the object is read through a
// connection of the library, which strips them where each message begins,
// whatever the read boundaries; there a read hands on every byte, as the
// front of a chunk may lie inside a message, whose bytes are data whatever
// they are. One process-wide thread, "heartbeat", sends every
// acknowledgement of the process; it is a named global of platform support,
// started on first use and ended when platform support ends. An accepted
// peer that does not open with the handshake (a plain HTTP client) is served
// as a plain stream: no time-out, no acknowledgements, nothing stripped.
//
// Locks: the list mutex guards the thread's list (head, links, ctx). The
// sending claim of a connection (`inuse`, an atomic flag) keeps an
// acknowledgement from being written into the middle of a message; the
// thread takes it under the list mutex and never holds the mutex while it
// sends. Lock order: list mutex, then a claim (claims are only tried, never
// waited for, under the mutex).
#include <cstring>
#include <new>

#include "transport/heartbeat/hb_internal.h"
#include "transport/tcp/tcp_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "psp/psp_lock.h"

struct HB_CTX {
    psp_thread_t thread;
    pid_t pid;                     // the process the thread runs in
    std::atomic<int32_t> started;  // the thread is running
    std::atomic<int32_t> thr_done; // the thread has ended
    PSP_SEM sem;                   // list mutex
    PSP_SEM doneSem;               // event that ends the thread
    HB_CONNECTION *connections;    // head of the list
};

struct HB_GLOBALS {
    const TX_FCNS *tcp_fcns;
    HB_CTX ctx;
};

namespace kiv::hb {

namespace {

std::atomic<uint32_t> clockScale{1};

constexpr uint32_t kTickMs = 1000;

uint32_t tickMs() {
    const uint32_t ms = kTickMs / clockScale.load();
    return ms != 0 ? ms : 1;
}

} // namespace

uint32_t setClockScale(uint32_t scale) { return clockScale.exchange(scale != 0 ? scale : 1); }

uint32_t intervalMs(uint32_t seconds) {
    const uint64_t ms = uint64_t{seconds} * 1000u / clockScale.load();
    if (ms == 0) return 1;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

} // namespace kiv::hb

namespace {

using kiv::hb::intervalMs;
using kiv::psp::LockRank;
using kiv::psp::SemLock;

// An interval below 5 seconds (0 included) means the default of 600.
uint32_t effectiveInterval(uint32_t seconds) { return seconds >= 5 ? seconds : 600; }

HB_CONNECTION *hbOf(TX_CONNECTION_C conn) { return static_cast<HB_CONNECTION *>(const_cast<void *>(conn)); }

const TX_FCNS *tcp() { return tl_getTcpFunctions(); }

bool tryClaim(HB_CONNECTION *c) {
    int32_t idle = 0;
    return c->inuse.compare_exchange_strong(idle, 1);
}

void claim(HB_CONNECTION *c) {
    while (!tryClaim(c)) psp_sleep(0); // the heartbeat thread holds it for one 4-byte write
}

void release(HB_CONNECTION *c) {
    KIV_ASSERT(c->inuse.load() == 1); // released by the claim's holder
    c->inuse.store(0);
}

void scheduleAck(HB_CONNECTION *c) { c->wakeup.store(psp_timeMilliSecs() + c->heartbeat.load() / 5); }

// ---- the thread ---------------------------------------------------------------

// Sends the acknowledgements that are due, one connection at a time, with
// the list mutex released while it sends.
void sendDueAcks(HB_GLOBALS *g) {
    for (;;) {
        const uint64_t now = psp_timeMilliSecs();
        HB_CONNECTION *due = nullptr;
        {
            SemLock lock(g->ctx.sem, LockRank::Heartbeat);
            for (HB_CONNECTION *c = g->ctx.connections; c != nullptr; c = c->next) {
                if (now >= c->wakeup.load() && c->valid.load() != 0 && tryClaim(c)) {
                    due = c;
                    break;
                }
            }
        }
        if (due == nullptr) return;
        const uint32_t ack = hb_ack;
        if (g->tcp_fcns->write_fcn(due->conn, &ack, sizeof ack) == sOKAY)
            scheduleAck(due);
        else
            due->valid.store(0);
        release(due);
    }
}

KIV_RETCODE hbThread(void *arg) {
    auto *g = static_cast<HB_GLOBALS *>(arg);
    g->ctx.started.store(1);
    for (;;) {
        if (psp_syncWait(g->ctx.doneSem, kiv::hb::tickMs()) != sTIMEOUT) break;
        sendDueAcks(g);
    }
    g->ctx.thr_done.store(1);
    return sOKAY;
}

int32_t hbInit(void *data) {
    auto *g = new (data) HB_GLOBALS{};
    g->tcp_fcns = tl_getTcpFunctions();
    if (g->tcp_fcns == nullptr) return ePSP_FAILURE;
    g->ctx.sem = psp_syncCreate(PSP_SYNC_MUTEX);
    g->ctx.doneSem = psp_syncCreate(PSP_SYNC_EVENT);
    KIV_RETCODE rc = sOKAY;
    if (g->ctx.sem == PSP_SEM_INVALID || g->ctx.doneSem == PSP_SEM_INVALID) {
        rc = eNOMEMORY;
    } else {
        psp_syncStart(g->ctx.doneSem);
        g->ctx.pid = psp_get_pid();
        rc = psp_threadBeginEx(hbThread, 0, g, &g->ctx.thread, 0, "heartbeat");
        // The layer is up once the thread runs: a thread still starting
        // when platform support ends would free its start record under the
        // termination.
        while (rc == sOKAY && g->ctx.started.load() == 0) psp_sleep(0);
    }
    if (rc != sOKAY) {
        if (g->ctx.sem != PSP_SEM_INVALID) psp_syncDelete(g->ctx.sem);
        if (g->ctx.doneSem != PSP_SEM_INVALID) psp_syncDelete(g->ctx.doneSem);
    }
    return rc;
}

void hbTerm(void *data) {
    auto *g = static_cast<HB_GLOBALS *>(data);
    // A child forked from the process that started the thread has no such
    // thread: a join there would wait for ever.
    if (g->ctx.pid == psp_get_pid()) {
        psp_syncResume(g->ctx.doneSem);
        (void)psp_threadJoin(&g->ctx.thread); // the thread's own result is always sOKAY
    }
    psp_syncDelete(g->ctx.doneSem);
    psp_syncDelete(g->ctx.sem);
}

HB_GLOBALS *globals() {
    void *p = nullptr;
    if (psp_globalGet("heartbeat", sizeof(HB_GLOBALS), hbInit, hbTerm, &p) != sOKAY) return nullptr;
    return static_cast<HB_GLOBALS *>(p);
}

void link(HB_GLOBALS *g, HB_CONNECTION *c) {
    SemLock lock(g->ctx.sem, LockRank::Heartbeat);
    KIV_ASSERT(c->ctx == nullptr); // on no list yet
    KIV_ASSERT(g->ctx.connections == nullptr || g->ctx.connections->prev == nullptr);
    c->prev = nullptr;
    c->next = g->ctx.connections;
    if (c->next != nullptr) c->next->prev = c;
    g->ctx.connections = c;
    c->ctx = &g->ctx;
}

void unlink(HB_GLOBALS *g, HB_CONNECTION *c) {
    SemLock lock(g->ctx.sem, LockRank::Heartbeat);
    if (c->ctx != nullptr) {
        KIV_ASSERT(c->ctx == &g->ctx && (c->prev != nullptr || g->ctx.connections == c));
        if (c->prev != nullptr)
            c->prev->next = c->next;
        else
            g->ctx.connections = c->next;
        if (c->next != nullptr) c->next->prev = c->prev;
        c->next = c->prev = nullptr;
        c->ctx = nullptr;
    }
}

HB_CONNECTION *newRecord() {
    void *p = PSP_GET_MEM(sizeof(HB_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    return p != nullptr ? new (p) HB_CONNECTION{} : nullptr;
}

// Starts the heartbeat of a connection whose interval is now known.
void startBeating(HB_GLOBALS *g, HB_CONNECTION *c, uint32_t seconds) {
    c->heartbeat.store(intervalMs(seconds));
    KIV_ASSERT(c->heartbeat.load() != 0); // a linked connection beats
    scheduleAck(c);
    link(g, c);
}

// Reads into buf until at least `want` bytes are there (have counts them);
// the caller's time-out rules: none before the heartbeat is known.
KIV_RETCODE readAtLeast(HB_CONNECTION *c, uint8_t *buf, uint32_t cap, uint32_t want, uint32_t *have) {
    while (*have < want) {
        uint32_t got = 0;
        const KIV_RETCODE rc = tcp()->read_fcn(c->conn, buf + *have, cap - *have, &got, 0);
        if (rc != sOKAY) return rc == sTIMEOUT ? eTX_NETREAD : rc;
        *have += got;
    }
    return sOKAY;
}

// The first data of an accepted connection: the handshake, or the start of
// a plain stream. At least 4 bytes are gathered (or the peer closes) before
// choosing, since a chunk may be shorter than the magic number.
KIV_RETCODE takeFirst(HB_GLOBALS *g, HB_CONNECTION *c) {
    uint8_t head[sizeof(HB_MESSAGE)];
    uint32_t have = 0;
    const KIV_RETCODE rc = readAtLeast(c, head, sizeof head, 4, &have);
    if (rc != sOKAY && have == 0) return rc;
    uint32_t magic = 0;
    if (have >= 4) std::memcpy(&magic, head, 4);
    if (rc == sOKAY && magic == hb_magic) {
        KIV_TRY(readAtLeast(c, head, sizeof head, sizeof head, &have));
        HB_MESSAGE m;
        std::memcpy(&m, head, sizeof m);
        startBeating(g, c, effectiveInterval(m.heartbeat));
        return sOKAY;
    }
    // A plain stream (or a peer that closed after fewer than 4 bytes: they
    // are its data, and the next read sees the close).
    std::memcpy(c->pending, head, have);
    c->pendingLen = have;
    c->pendingPos = 0;
    return sOKAY;
}

// ---- the slots ------------------------------------------------------------------

KIV_RETCODE hb_startup(const char *docroot, uint32_t diskless) { return tcp()->startup_fcn(docroot, diskless); }

void hb_cleanup(void) { tcp()->cleanup_fcn(); }

KIV_RETCODE hb_gethostname(char *name, int32_t namelen) { return tcp()->gethostname_fcn(name, namelen); }

KIV_RETCODE hb_listen(const TX_CONN_INFO *info, TX_CONNECTION *conn, const char **msg) {
    if (globals() == nullptr) return eNOMEMORY;
    if (conn == nullptr) return eINVNULLARG;
    HB_CONNECTION *c = newRecord();
    if (c == nullptr) return eNOMEMORY;
    if (const KIV_RETCODE rc = tcp()->listen_fcn(info, &c->conn, msg); rc != sOKAY) {
        PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
        return rc;
    }
    *conn = c;
    return sOKAY;
}

KIV_RETCODE hb_accept(TX_CONNECTION_C srv, TX_CONNECTION *conn) {
    if (globals() == nullptr) return eNOMEMORY;
    if (srv == nullptr || conn == nullptr) return eINVNULLARG;
    TX_CONNECTION t = nullptr;
    KIV_TRY(tcp()->accept_fcn(hbOf(srv)->conn, &t));
    HB_CONNECTION *c = newRecord();
    if (c == nullptr) {
        (void)tcp()->discon_fcn(t);
        tcp()->free_fcn(t);
        return eNOMEMORY;
    }
    c->conn = t;
    c->valid.store(1);
    c->first = 1;
    *conn = c;
    return sOKAY;
}

KIV_RETCODE hb_connect(const TX_CONN_INFO *info, TX_CONNECTION *conn, int32_t local_only) {
    HB_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    if (info == nullptr || conn == nullptr) return eINVNULLARG;
    HB_CONNECTION *c = newRecord();
    if (c == nullptr) return eNOMEMORY;
    if (const KIV_RETCODE rc = tcp()->connect_fcn(info, &c->conn, local_only); rc != sOKAY) {
        PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
        return rc;
    }
    const uint32_t hb = info->info.tcp.heartbeat;
    const HB_MESSAGE m{hb_magic, effectiveInterval(hb)};
    if (const KIV_RETCODE rc = tcp()->write_fcn(c->conn, &m, sizeof m); rc != sOKAY) {
        (void)tcp()->discon_fcn(c->conn);
        tcp()->free_fcn(c->conn);
        PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
        return rc;
    }
    c->valid.store(1);
    startBeating(g, c, m.heartbeat);
    *conn = c;
    return sOKAY;
}

KIV_RETCODE hb_discon(TX_CONNECTION_C conn) {
    HB_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    if (conn == nullptr) return eINVNULLARG;
    HB_CONNECTION *c = hbOf(conn);
    unlink(g, c);
    return tcp()->discon_fcn(c->conn);
}

KIV_RETCODE hb_read(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *actual, uint32_t /*timeout*/) {
    HB_GLOBALS *g = globals();
    if (g == nullptr) return eNOMEMORY;
    if (conn == nullptr || data == nullptr || actual == nullptr) return eINVNULLARG;
    HB_CONNECTION *c = hbOf(conn);
    auto *buf = static_cast<uint8_t *>(data);
    for (;;) {
        if (c->valid.load() == 0) return eTX_NETREAD;
        if (c->first != 0) {
            c->first = 0;
            KIV_TRY(takeFirst(g, c));
        }
        if (c->pendingPos < c->pendingLen) {
            uint32_t n = c->pendingLen - c->pendingPos;
            if (n > size) n = size;
            std::memcpy(buf, c->pending + c->pendingPos, n);
            c->pendingPos += n;
            *actual = n;
            return sOKAY;
        }
        uint32_t got = 0;
        const uint32_t hb = c->heartbeat.load();
        const KIV_RETCODE rc = tcp()->read_fcn(c->conn, buf, size, &got, hb);
        if (rc != sOKAY) return rc == sTIMEOUT ? eTX_NETREAD : rc;
        if (hb != 0 && c->framed == 0) {
            // Only a peer that runs the heartbeat sends acknowledgements; a
            // plain stream's bytes are all data, and so are a framed
            // object's (its reader strips them).
            uint32_t off = 0;
            while (got - off >= 4 && std::memcmp(buf + off, &hb_ack, 4) == 0) off += 4;
            if (off != 0) {
                std::memmove(buf, buf + off, got - off);
                got -= off;
            }
        }
        if (got != 0) {
            *actual = got;
            return sOKAY;
        }
    }
}

KIV_RETCODE hb_write(TX_CONNECTION conn, const void *data, uint32_t size) {
    if (globals() == nullptr) return eNOMEMORY;
    if (conn == nullptr) return eINVNULLARG;
    HB_CONNECTION *c = hbOf(conn);
    claim(c);
    const KIV_RETCODE rc = c->valid.load() == 0 ? eTX_NETWRITE : tcp()->write_fcn(c->conn, data, size);
    scheduleAck(c); // every write postpones the next acknowledgement
    release(c);
    return rc;
}

void hb_free(TX_CONNECTION conn) {
    if (conn == nullptr) return;
    HB_CONNECTION *c = hbOf(conn);
    if (HB_GLOBALS *g = globals(); g != nullptr) unlink(g, c);
    // Off the list, only an acknowledgement already under way may still use
    // the record: wait for it (closing the socket first if it is stuck in a
    // send), so the record is never freed under the heartbeat thread.
    if (!tryClaim(c)) {
        (void)tcp()->discon_fcn(c->conn);
        claim(c);
    }
    tcp()->free_fcn(c->conn);
    PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
}

KIV_RETCODE hb_disable(TX_CONNECTION conn) { return hb_discon(conn); }

KIV_RETCODE hb_enable(TX_CONNECTION conn) {
    if (globals() == nullptr) return eNOMEMORY;
    if (conn == nullptr) return eINVNULLARG;
    return tcp()->enable_fcn(hbOf(conn)->conn);
}

constexpr TX_FCNS hbFcns = {hb_startup, hb_cleanup, hb_listen,      hb_accept, hb_connect, hb_discon,
                            hb_read,    hb_write,   hb_gethostname, hb_free,   hb_disable, hb_enable};

} // namespace

extern "C" const TX_FCNS *tl_getHbFunctions(void) { return &hbFcns; }

namespace kiv::hb {

bool beating(TX_CONNECTION_C conn) { return static_cast<const HB_CONNECTION *>(conn)->heartbeat.load() != 0; }

void leaveAcksToReader(TX_CONNECTION conn) { static_cast<HB_CONNECTION *>(conn)->framed = 1; }

bool peerIsLoopback(TX_CONNECTION_C conn) {
    return kiv::tcp::peerIsLoopback(static_cast<const HB_CONNECTION *>(conn)->conn);
}

int32_t descriptor(TX_CONNECTION_C conn) {
    return kiv::tcp::descriptor(static_cast<const HB_CONNECTION *>(conn)->conn);
}

KIV_RETCODE peek(TX_CONNECTION conn, uint8_t *buf, uint32_t size, uint32_t *got, bool *beats) {
    KIV_ASSERT(size >= sizeof(HB_MESSAGE)); // room to see a whole handshake
    HB_CONNECTION *c = hbOf(conn);
    uint32_t have = 0;
    if (c->pendingPos < c->pendingLen) {
        have = c->pendingLen - c->pendingPos;
        if (have > size) have = size;
        std::memcpy(buf, c->pending + c->pendingPos, have);
    }
    uint32_t more = 0;
    const KIV_RETCODE rc = kiv::tcp::peek(c->conn, buf + have, size - have, &more);
    if (rc != sOKAY && have == 0) return rc;
    have += more;
    *beats = c->heartbeat.load() != 0;
    if (c->first != 0) {
        // As takeFirst will choose: the magic number opens a handshake.
        uint32_t magic = hb_magic;
        const uint32_t prefix = have < 4 ? have : 4;
        if (std::memcmp(buf, &magic, prefix) == 0) {
            if (have < sizeof(HB_MESSAGE)) {
                *got = 0; // not yet known, or only part of the handshake
                return sOKAY;
            }
            have -= static_cast<uint32_t>(sizeof(HB_MESSAGE));
            std::memmove(buf, buf + sizeof(HB_MESSAGE), have);
            *beats = true;
        }
    }
    *got = have;
    return sOKAY;
}

} // namespace kiv::hb
