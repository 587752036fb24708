// connection.cpp - connections and listeners over any transport table:
// choosing the table for an address, connecting over a context's addresses
// in order, listening (after probing that nobody serves the address yet),
// accepting, closing once, the request/reply exchange, and the strip of the
// heartbeat's acknowledgements where a message begins.
#include <cstdint>
#include <cstring>
#include <new>

#include "kiverrors.h"
#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "transport/heartbeat/hb_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"

namespace {

// The table that serves an address kind, or nullptr.
const TX_FCNS *tableFor(TX_CONN_TYPE_INT kind) {
    switch (kind) {
        case TX_TCP_INT:
            return tl_getHbFunctions();
        case TX_SHM_INT:
            return tl_getShmFunctions();
        default:
            return nullptr;
    }
}

KIV_RETCODE readThrough(void *cb, void *buf, uint32_t size, uint32_t *count, uint32_t timeout) {
    auto *c = static_cast<TX_CONN>(cb);
    c->readSince.store(psp_timeMilliSecs());
    const KIV_RETCODE rc = c->fcns->read_fcn(c->connection, buf, size, count, timeout);
    c->readSince.store(0);
    return rc;
}

KIV_RETCODE writeThrough(void *cb, const void *data, uint32_t len) {
    auto *c = static_cast<TX_CONN>(cb);
    return c->fcns->write_fcn(c->connection, data, len);
}

// ---- message boundaries ----------------------------------------------------
//
// A peer that runs the heartbeat sends a 4-byte acknowledgement whenever it
// has been quiet for a while: between its messages, never inside one. It may
// come in the same read as the last bytes of the previous message, or split
// over two reads, and a read may as well begin inside a message with bytes
// that look like one; so the heartbeat layer hands a connection every byte
// (wrapTransport) and the reader, who knows where a message begins, strips
// them there: whole ones standing at the front of the unread input, and when
// all that is unread is the first 1 to 3 bytes of one, it reads on (it is
// about to wait for the message anyway) until the bytes show what they are.
// No message begins with the 4 bytes (a request begins with its method's
// letters, a reply with its result code, and 0x72F9A909 is none), and the
// bytes inside a message are never looked at, so data is never altered and
// a message is never held back for what follows it.

const uint8_t *ackBytes() { return reinterpret_cast<const uint8_t *>(&hb_ack); }

// How many unread bytes at the front match the acknowledgement (0 to 4).
uint32_t ackMatch(PSP_INPUTBUFF ib) {
    const uint8_t *ack = ackBytes();
    uint32_t n = 0;
    while (n < sizeof hb_ack && ib->pos + n < ib->len && static_cast<uint8_t>(ib->buf[ib->pos + n]) == ack[n]) ++n;
    return n;
}

// How many unread bytes at the end are the first 1 to 3 bytes of an
// acknowledgement (0 when none); at most one such tail exists, as the first
// byte does not come again within the first three.
uint32_t ackStartAtEnd(PSP_INPUTBUFF ib) {
    const uint32_t unread = ib->len - ib->pos;
    for (uint32_t k = sizeof hb_ack - 1; k > 0; --k) {
        if (k <= unread && std::memcmp(ib->buf + ib->len - k, ackBytes(), k) == 0) return k;
    }
    return 0;
}

// Reads more behind the unread bytes, which move to the front of the buffer
// first; blocks as the stream's own reads do.
KIV_RETCODE readMore(PSP_INPUTBUFF ib) {
    const uint32_t unread = ib->len - ib->pos;
    KIV_ASSERT(unread < sizeof hb_ack && ib->size > unread);
    std::memmove(ib->buf, ib->buf + ib->pos, unread);
    ib->pos = 0;
    ib->len = unread;
    uint32_t count = 0;
    KIV_TRY(ib->readFcn(ib->dataCB, ib->buf + unread, ib->size - unread, &count, 0));
    // As the stream's own refill: a reader must deliver, and no more than asked.
    if (count == 0) return eEOD;
    if (count > ib->size - unread) return eBADREAD;
    ib->len += count;
    return sOKAY;
}

// Readies the input for the next message (see above). With dropUnread the
// unread bytes, which came before the message was asked for, are not part of
// it and are dropped, save a trailing start of an acknowledgement whose rest
// may still be on its way: it is dropped with that rest, or alone when the
// next bytes show it was something else.
KIV_RETCODE beginMessage(TX_CONN c, bool dropUnread) {
    PSP_INPUTBUFF ib = c->inBuff;
    const bool heartbeat = c->fcns == tl_getHbFunctions();
    uint32_t stale = 0;
    if (dropUnread) {
        stale = heartbeat && kiv::hb::beating(c->connection) ? ackStartAtEnd(ib) : 0;
        if (stale == 0)
            psp_inputBuffReset(ib);
        else
            ib->pos = ib->len - stale;
    }
    if (!heartbeat) return sOKAY;
    // An accepted connection learns from its first read whether its peer
    // runs the heartbeat.
    if (ib->pos == ib->len) KIV_TRY(readMore(ib));
    if (!kiv::hb::beating(c->connection)) return sOKAY;
    for (;;) {
        const uint32_t match = ackMatch(ib);
        if (match == sizeof hb_ack) {
            ib->pos += sizeof hb_ack;
            stale = 0;
        } else if (match == ib->len - ib->pos) {
            KIV_TRY(readMore(ib)); // nothing unread, or only the start of one
        } else if (stale != 0) {
            ib->pos += stale; // they were what was left of an earlier message
            stale = 0;
        } else {
            return sOKAY;
        }
    }
}

void freeRecord(TX_CONN c) {
    if (c->inBuff != nullptr) psp_inputBuffDestroy(c->inBuff);
    if (c->outBuff != nullptr) psp_outputBuffDestroy(c->outBuff);
    PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
}

// A peer's reply word as a result code. Only a code of the table is one:
// any other number is no answer this side can act on (a positive one would
// pass for a status, or for success), so it is refused. Every code, and
// every value the result type can hold, lies in 16 bits; a number beyond
// them is not even converted.
KIV_RETCODE replyCode(int32_t word) {
    if (word < INT16_MIN || word > INT16_MAX) return eSYS_BADERRCODE;
    const auto code = static_cast<KIV_RETCODE>(word);
    if (kivErrorCodeDef(code, nullptr, nullptr) != sOKAY) return eSYS_BADERRCODE;
    KIV_ASSERT(static_cast<int32_t>(code) == word);
    return code;
}

} // namespace

namespace kiv::conn {

KIV_RETCODE wrapTransport(TX_CONNECTION object, const TX_FCNS *fcns, TX_CONN *out) {
    KIV_ASSERT(object != nullptr && fcns != nullptr); // a transport object its table made
    void *p = PSP_GET_MEM(sizeof(CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    if (p == nullptr) return eNOMEMORY;
    auto *c = new (p) CONNECTION{};
    c->connection = object;
    c->fcns = fcns;
    // The acknowledgements of the heartbeat are stripped where messages
    // begin (beginMessage), never from inside one.
    if (fcns == tl_getHbFunctions()) kiv::hb::leaveAcksToReader(object);
    KIV_RETCODE rc = psp_inputBuffCreate(readThrough, c, 1, &c->inBuff);
    if (rc == sOKAY) rc = psp_outputBuffCreate(writeThrough, c, 1, &c->outBuff);
    if (rc != sOKAY) {
        freeRecord(c);
        return rc;
    }
    *out = c;
    return sOKAY;
}

void closeOnce(TX_CONN conn) {
    if (!conn->disconnected.exchange(KIV_TRUE))
        (void)conn->fcns->discon_fcn(conn->connection); // a close error leaves nothing to undo
}

} // namespace kiv::conn

extern "C" {

const TX_FCNS *tl_getNmpFunctions(void) { return nullptr; }
const TX_FCNS *tl_getUdFunctions(void) { return nullptr; }

KIV_EXPORT KIV_RETCODE tl_connect(const TX_CONN_CTX *connCtx, TX_CONN *pconn) {
    if (connCtx == nullptr || pconn == nullptr) return eINVNULLARG;
    if (connCtx->num == 0) return eTFS_CONNECT;
    KIV_RETCODE last = eTFS_CONNECT;
    for (uint32_t i = 0; i < connCtx->num; ++i) {
        const TX_CONN_INFO &a = connCtx->info[i];
        const TX_FCNS *fcns = tableFor(a.connType);
        if (fcns == nullptr) {
            last = eTX_GENERROR;
            continue;
        }
        if ((last = fcns->startup_fcn(nullptr, 0)) != sOKAY) continue;
        TX_CONNECTION object = nullptr;
        if ((last = fcns->connect_fcn(&a, &object, 0)) != sOKAY) {
            fcns->cleanup_fcn();
            continue;
        }
        if ((last = kiv::conn::wrapTransport(object, fcns, pconn)) != sOKAY) {
            (void)fcns->discon_fcn(object); // the connection is given up either way
            fcns->free_fcn(object);
            fcns->cleanup_fcn();
            continue;
        }
        KIV_ASSERT((*pconn)->fcns == fcns && !(*pconn)->disconnected.load());
        return sOKAY;
    }
    return last;
}

KIV_EXPORT KIV_RETCODE tl_listen(const TX_CONN_INFO *connInfo, TX_LIST *plist) {
    if (connInfo == nullptr || plist == nullptr) return eINVNULLARG;
    const TX_FCNS *fcns = tableFor(connInfo->connType);
    if (fcns == nullptr) return eTX_GENERROR;
    KIV_TRY(fcns->startup_fcn(nullptr, 0));

    // Something that answers a local probe already serves the address.
    TX_CONNECTION probe = nullptr;
    if (fcns->connect_fcn(connInfo, &probe, 1) == sOKAY) {
        (void)fcns->discon_fcn(probe); // the probe is dropped either way
        fcns->free_fcn(probe);
        fcns->cleanup_fcn();
        return sDUPLICATE;
    }

    TX_CONNECTION object = nullptr;
    const char *msg = nullptr;
    if (const KIV_RETCODE rc = fcns->listen_fcn(connInfo, &object, &msg); rc != sOKAY) {
        fcns->cleanup_fcn();
        return rc;
    }
    KIV_ASSERT(object != nullptr);
    auto *l = kiv::tagNew<LISTEN>(PSP_TAG_GLOBAL);
    if (l == nullptr) {
        PSP_FREE_MEM(const_cast<char *>(msg), PSP_TAG_GLOBAL);
        (void)fcns->discon_fcn(object); // nothing may stay listening
        fcns->free_fcn(object);
        fcns->cleanup_fcn();
        return eNOMEMORY;
    }
    l->list = object;
    l->fcns = fcns;
    l->msg = msg;
    *plist = l;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tl_accept(TX_LIST_C list, TX_CONN *pconn) {
    if (list == nullptr || pconn == nullptr) return eINVNULLARG;
    TX_CONNECTION object = nullptr;
    KIV_TRY(list->fcns->accept_fcn(list->list, &object));
    if (const KIV_RETCODE rc = kiv::conn::wrapTransport(object, list->fcns, pconn); rc != sOKAY) {
        (void)list->fcns->discon_fcn(object); // the client is dropped either way
        list->fcns->free_fcn(object);
        return rc;
    }
    if (list->fcns == tl_getShmFunctions())
        (*pconn)->peer = TX_PEER_SHM;
    else if (list->fcns == tl_getHbFunctions())
        (*pconn)->peer = kiv::hb::peerIsLoopback(object) ? TX_PEER_LOOPBACK : TX_PEER_REMOTE;
    return sOKAY;
}

KIV_EXPORT TX_PEER_KIND tl_connPeer(TX_CONN_C_INT conn) { return conn != nullptr ? conn->peer : TX_PEER_UNKNOWN; }

KIV_EXPORT void tl_abort(TX_CONN conn) {
    if (conn != nullptr) kiv::conn::closeOnce(conn);
}

KIV_EXPORT void tl_discon(TX_CONN conn) {
    if (conn == nullptr) return;
    kiv::conn::closeOnce(conn);
    KIV_ASSERT(conn->disconnected.load()); // closed before its object goes
    conn->fcns->free_fcn(conn->connection);
    freeRecord(conn);
}

void tl_free(TX_CONN conn) {
    if (conn != nullptr) freeRecord(conn);
}

KIV_EXPORT void tl_stoplisten(TX_LIST_C list) {
    if (list == nullptr) return;
    (void)list->fcns->discon_fcn(list->list); // a close error leaves nothing to undo
    list->fcns->cleanup_fcn();
}

KIV_EXPORT void tl_freelisten(TX_LIST list) {
    if (list == nullptr) return;
    list->fcns->free_fcn(const_cast<void *>(list->list));
    PSP_FREE_MEM(const_cast<char *>(list->msg), PSP_TAG_GLOBAL);
    list->list = nullptr;
    list->msg = nullptr;
}

KIV_EXPORT void tl_disable(TX_LIST_C list) {
    if (list != nullptr) (void)list->fcns->disable_fcn(const_cast<void *>(list->list)); // stays bound or closed
}

KIV_EXPORT KIV_RETCODE tl_enable(TX_LIST_C list) {
    if (list == nullptr) return eINVNULLARG;
    return list->fcns->enable_fcn(const_cast<void *>(list->list));
}

KIV_EXPORT const char *tl_listenMessage(TX_LIST_C list) { return list != nullptr ? list->msg : nullptr; }

KIV_RETCODE tl_gethostname(TX_CONN_C_INT conn, char *name, int32_t namelen) {
    if (name == nullptr || conn == nullptr) return eINVNULLARG;
    return conn->fcns->gethostname_fcn(name, namelen);
}

TX_USER tl_connGetUser(TX_CONN_C_INT conn) { return conn != nullptr ? conn->user : 0; }

KIV_EXPORT uint64_t tl_readWaitingSince(TX_CONN_C_INT conn) { return conn != nullptr ? conn->readSince.load() : 0; }

KIV_EXPORT int32_t tl_pollDescriptor(TX_CONN_C_INT conn) {
    if (conn == nullptr || conn->disconnected.load() || conn->fcns != tl_getHbFunctions()) return -1;
    return kiv::hb::descriptor(conn->connection);
}

KIV_EXPORT KIV_RETCODE tl_peekInput(TX_CONN conn, void *buf, uint32_t size, uint32_t *got) {
    if (conn == nullptr || buf == nullptr || got == nullptr) return eINVNULLARG;
    if (conn->fcns != tl_getHbFunctions()) return eTX_GENERROR;
    if (conn->disconnected.load()) return eTX_NETREAD;
    KIV_ASSERT(size >= 8); // room for a handshake
    auto *out = static_cast<uint8_t *>(buf);
    PSP_INPUTBUFF ib = conn->inBuff;
    uint32_t have = ib->len - ib->pos;
    if (have > size) have = size;
    std::memcpy(out, ib->buf + ib->pos, have);
    uint32_t more = 0;
    bool beats = kiv::hb::beating(conn->connection);
    if (size - have >= 8) {
        const KIV_RETCODE rc = kiv::hb::peek(conn->connection, out + have, size - have, &more, &beats);
        if (rc != sOKAY && have == 0) return rc;
    }
    have += more;
    // Whole acknowledgements ahead of the message are dropped, as
    // beginMessage drops them; the start of one alone says nothing yet.
    uint32_t skip = 0;
    while (beats && have - skip >= sizeof hb_ack && std::memcmp(out + skip, ackBytes(), sizeof hb_ack) == 0)
        skip += sizeof hb_ack;
    if (beats && have - skip < sizeof hb_ack && std::memcmp(out + skip, ackBytes(), have - skip) == 0) skip = have;
    std::memmove(out, out + skip, have - skip);
    *got = have - skip;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tl_send(TX_CONN conn) {
    if (conn == nullptr) return eINVNULLARG;
    if (conn->disconnected.load()) return eTX_NETWRITE;
    return psp_outputBuffFlush(conn->outBuff);
}

KIV_EXPORT KIV_RETCODE tl_sendAndReceive(TX_CONN conn) {
    KIV_TRY(tl_send(conn));
    KIV_TRY(beginMessage(conn, true));
    int32_t result = 0;
    KIV_TRY(psp_inputBuffGetInt32(conn->inBuff, &result));
    return replyCode(result);
}

KIV_EXPORT KIV_RETCODE tl_beginMessage(TX_CONN conn) {
    if (conn == nullptr) return eINVNULLARG;
    return beginMessage(conn, false);
}

void tl_beginReceive(TX_CONN conn) {
    if (conn != nullptr) psp_inputBuffReset(conn->inBuff);
}

KIV_RETCODE tl_putDirect(TX_CONN conn, const void *data, uint32_t size) {
    if (conn == nullptr) return eINVNULLARG;
    return psp_outputBuffSendDirect(conn->outBuff, data, size);
}

} // extern "C"
