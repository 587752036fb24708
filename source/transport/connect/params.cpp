// params.cpp - typed parameters on a connection's streams.
//
// Integers, floats, drawers, slots, transaction ids and result codes go
// through the streams' byte swapping and travel big-endian; login, database
// and file handles, UUIDs and decimals are copied as the bytes they are in
// memory. A string is a 32-bit length (0xFFFFFFFF for NULL) and its bytes.
//
// A length read from a peer is checked against the process-wide maximum
// before anything is allocated or skipped for it: a longer one is a broken
// or hostile peer, so the connection is closed and eTX_NETREAD returned.
// Below it, a new string grows as its bytes arrive, so a peer that announces
// much and sends little makes the receiver allocate only what it sent.
#include <atomic>
#include <cstring>

#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// The default is 268435456 bytes. Atomic because tl_setMaxParamLength may change it while other
// threads are reading parameters. readLength loads it afresh for each string, so a new limit
// applies from the next length read. It bounds string lengths only; the put calls and
// tl_getParamBytes do not consult it.
std::atomic<uint32_t> maxParamLength{256u * 1024u * 1024u};

// Reads a string's length; eTX_NETREAD (and the connection closed) when it
// is above the maximum. *isNull for the NULL marker.
KIV_RETCODE readLength(TX_CONN conn, uint32_t *len, bool *isNull) {
    int32_t raw = 0;
    KIV_TRY(psp_inputBuffGetInt32(conn->inBuff, &raw));
    // Back to unsigned, so the marker 0xFFFFFFFF, which arrives as -1, compares equal and no
    // length is negative. A word of 0x80000000 becomes 2147483648 and fails the limit below
    // instead of slipping under it.
    const auto n = static_cast<uint32_t>(raw);
    *isNull = n == PSP_BUFF_NULL_STRING;
    // NULL is exempt, as its marker would exceed the default limit. A length equal to the maximum
    // still passes.
    if (!*isNull && n > maxParamLength.load()) {
        // The string's bytes are still unread, so nothing after this point could be told apart
        // from them. Only the transport is closed: the record stays, and the caller still has to
        // release it with tl_discon.
        kiv::conn::closeOnce(conn);
        return eTX_NETREAD;
    }
    *len = *isNull ? 0 : n;
    return sOKAY;
}

// Sends the object's bytes in this machine's order and layout, so both ends must agree on the size
// and layout of T.
template <typename T>
KIV_RETCODE putRaw(TX_CONN conn, const T &v) {
    return psp_outputBuffPutBytes(conn->outBuff, &v, sizeof v);
}

// Reads into a local first, so *out keeps its old value when the read fails. A null out still
// consumes the value, which keeps the stream at the start of the next parameter; the typed getters
// below follow the same two rules.
template <typename T>
KIV_RETCODE getRaw(TX_CONN conn, T *out) {
    T v;
    const KIV_RETCODE rc = psp_inputBuffGetBytes(conn->inBuff, &v, sizeof v);
    if (rc == sOKAY && out != nullptr) *out = v;
    return rc;
}

// T is deduced from the caller's pointer, so one reader serves signed, unsigned and enum types.
// The cast restores what tl_putParamUInt32 sent: 4294967294 travels as -2 and comes back as
// 4294967294.
template <typename T>
KIV_RETCODE get32(TX_CONN conn, T *out) {
    static_assert(sizeof(T) == 4);
    int32_t v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetInt32(conn->inBuff, &v);
    if (rc == sOKAY && out != nullptr) *out = static_cast<T>(v);
    return rc;
}

// T has to be 64 bits wide; no assertion checks it here, and a narrower one would lose the upper
// half.
template <typename T>
KIV_RETCODE get64(TX_CONN conn, T *out) {
    int64_t v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetInt64(conn->inBuff, &v);
    if (rc == sOKAY && out != nullptr) *out = static_cast<T>(v);
    return rc;
}

template <typename T>
KIV_RETCODE get16(TX_CONN conn, T *out) {
    int16_t v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetInt16(conn->inBuff, &v);
    if (rc == sOKAY && out != nullptr) *out = static_cast<T>(v);
    return rc;
}

template <typename T>
KIV_RETCODE get8(TX_CONN conn, T *out) {
    char v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetChar(conn->inBuff, &v);
    // Through int8_t so that the sign does not depend on whether the platform's plain char is
    // signed: byte 0xFF is -1 everywhere before it becomes a T.
    if (rc == sOKAY && out != nullptr) *out = static_cast<T>(static_cast<int8_t>(v));
    return rc;
}

} // namespace

extern "C" {

// Returns the previous limit, swapped in one step, so a caller can put it back later.
uint32_t tl_setMaxParamLength(uint32_t maxLength) { return maxParamLength.exchange(maxLength); }
KIV_EXPORT uint32_t tl_getMaxParamLength(void) { return maxParamLength.load(); }

// ---- text ---------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE tl_putParamFcnID(TX_CONN conn, const char *text) {
    // As in the calls below, conn must not be null: its buffers are used without a check. Puts go
    // to the output buffer, which tl_send flushes.
    return psp_outputBuffPutString(conn->outBuff, text);
}

KIV_EXPORT KIV_RETCODE tl_putParamString(TX_CONN conn, const char *text) {
    return psp_outputBuffPutString(conn->outBuff, text);
}

// The writer that pairs with the two string readers below, as both begin by reading a 32-bit
// length.
KIV_EXPORT KIV_RETCODE tl_putParamStringWithLength(TX_CONN conn, const char *text) {
    return psp_outputBuffPutStringWithLength(conn->outBuff, text);
}

// A NULL string gives a null *str with sOKAY, so it stays distinct from an empty one. With a null
// str the string is read past and dropped. Otherwise the result is allocated under tag and is the
// caller's to free.
KIV_EXPORT KIV_RETCODE tl_getParamString(TX_CONN conn, char **str, PSP_MEMTAG tag) {
    uint32_t len = 0;
    bool isNull = false;
    KIV_TRY(readLength(conn, &len, &isNull));
    if (isNull) {
        if (str != nullptr) *str = nullptr;
        return sOKAY;
    }
    // Memory grows with the bytes that arrive, not with the announced length.
    char *s = nullptr;
    KIV_TRY(psp_inputBuffGetStringBytes(conn->inBuff, len, str != nullptr ? &s : nullptr, tag));
    if (str != nullptr) *str = s;
    return sOKAY;
}

KIV_RETCODE tl_getParamConstString(TX_CONN conn, const char **str, PSP_MEMTAG tag) {
    char *s = nullptr;
    // The local is needed because a char ** does not convert to const char **. The const is in the
    // type alone: the caller owns this string as it does one from tl_getParamString.
    const KIV_RETCODE rc = tl_getParamString(conn, str != nullptr ? &s : nullptr, tag);
    if (rc == sOKAY && str != nullptr) *str = s;
    return rc;
}

KIV_EXPORT KIV_RETCODE tl_getParamStringWithLength(TX_CONN conn, char *buf, uint32_t size) {
    // Refused before anything is read, so the stream has not moved; further down, size - 1 would
    // wrap around for a size of 0.
    if (buf != nullptr && size == 0) return eINVFCNARG;
    uint32_t len = 0;
    bool isNull = false;
    KIV_TRY(readLength(conn, &len, &isNull));
    // Without a buffer the string is skipped whole, whatever size says.
    if (buf == nullptr) return psp_inputBuffGetBytes(conn->inBuff, nullptr, len);
    // With size 8, a length of 7 is kept whole and the terminator goes to buf[7]; a length of 8
    // keeps 7 bytes and reports truncation. NULL has length 0 here, so it reads as an empty
    // string.
    const uint32_t keep = len < size ? len : size - 1;
    KIV_ASSERT(keep < size && keep <= len); // room for the terminator
    KIV_TRY(psp_inputBuffGetBytes(conn->inBuff, buf, keep));
    buf[keep] = '\0';
    if (keep == len) return sOKAY;
    // The rest is consumed so that the next parameter starts in the right place. After
    // eTX_TRUNCATED the connection remains usable and buf holds a terminated prefix.
    KIV_TRY(psp_inputBuffGetBytes(conn->inBuff, nullptr, len - keep));
    return eTX_TRUNCATED;
}

// ---- 32 bits --------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE tl_putParamInt32(TX_CONN conn, int32_t val) {
    return psp_outputBuffPutInt32(conn->outBuff, val);
}
KIV_EXPORT KIV_RETCODE tl_putParamUInt32(TX_CONN conn, uint32_t val) {
    return psp_outputBuffPutInt32(conn->outBuff, static_cast<int32_t>(val));
}
KIV_EXPORT KIV_RETCODE tl_putParamDrawer(TX_CONN conn, KIV_DRAWER val) { return tl_putParamUInt32(conn, val); }
// Widened to 32 bits, the size of the result word tl_sendAndReceive reads at the start of a reply.
KIV_EXPORT KIV_RETCODE tl_putParamFcnRet(TX_CONN conn, KIV_RETCODE val) { return tl_putParamInt32(conn, val); }
KIV_RETCODE tl_putParamRdzType(TX_CONN conn, KIV_TYPE val) { return tl_putParamInt32(conn, static_cast<int32_t>(val)); }
KIV_EXPORT KIV_RETCODE tl_getParamInt32(TX_CONN conn, int32_t *val) { return get32(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamUInt32(TX_CONN conn, uint32_t *val) { return get32(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamDrawer(TX_CONN conn, KIV_DRAWER *val) { return get32(conn, val); }
KIV_RETCODE tl_getParamRdzType(TX_CONN conn, KIV_TYPE *val) { return get32(conn, val); }

// ---- 64 bits --------------------------------------------------------------------

KIV_RETCODE tl_putParamInt64(TX_CONN conn, int64_t val) { return psp_outputBuffPutInt64(conn->outBuff, val); }
KIV_EXPORT KIV_RETCODE tl_putParamUInt64(TX_CONN conn, uint64_t val) {
    return psp_outputBuffPutInt64(conn->outBuff, static_cast<int64_t>(val));
}
KIV_EXPORT KIV_RETCODE tl_putParamSlot(TX_CONN conn, KIV_SLOT val) { return tl_putParamUInt64(conn, val); }
KIV_EXPORT KIV_RETCODE tl_putParamTxID(TX_CONN conn, TXID val) { return tl_putParamUInt64(conn, val); }
KIV_RETCODE tl_getParamInt64(TX_CONN conn, int64_t *val) { return get64(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamUInt64(TX_CONN conn, uint64_t *val) { return get64(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamSlot(TX_CONN conn, KIV_SLOT *val) { return get64(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamTxID(TX_CONN conn, TXID *val) { return get64(conn, val); }

// ---- 16 and 8 bits --------------------------------------------------------------

KIV_RETCODE tl_putParamInt16(TX_CONN conn, int16_t val) { return psp_outputBuffPutInt16(conn->outBuff, val); }
KIV_EXPORT KIV_RETCODE tl_putParamUInt16(TX_CONN conn, uint16_t val) {
    // The bit pattern is kept: 65535 travels as -1, and get16 turns it back for a uint16_t.
    return psp_outputBuffPutInt16(conn->outBuff, static_cast<int16_t>(val));
}
KIV_RETCODE tl_getParamInt16(TX_CONN conn, int16_t *val) { return get16(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamUInt16(TX_CONN conn, uint16_t *val) { return get16(conn, val); }

KIV_RETCODE tl_putParamUInt8(TX_CONN conn, uint8_t val) {
    return psp_outputBuffPutChar(conn->outBuff, static_cast<char>(val));
}
KIV_RETCODE tl_putParamChar(TX_CONN conn, char val) { return psp_outputBuffPutChar(conn->outBuff, val); }
KIV_RETCODE tl_putParamBoolean(TX_CONN conn, KIV_BOOL_T val) {
    return psp_outputBuffPutChar(conn->outBuff, static_cast<char>(val & 0xFF));
}
KIV_RETCODE tl_getParamUInt8(TX_CONN conn, uint8_t *val) {
    char v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetChar(conn->inBuff, &v);
    if (rc == sOKAY && val != nullptr) *val = static_cast<uint8_t>(v);
    return rc;
}
KIV_RETCODE tl_getParamInt8(TX_CONN conn, int8_t *val) { return get8(conn, val); }
KIV_EXPORT KIV_RETCODE tl_getParamChar(TX_CONN conn, char *val) { return get8(conn, val); }
KIV_RETCODE tl_getParamBoolean(TX_CONN conn, KIV_BOOL_T *val) { return get8(conn, val); }

// ---- floats ---------------------------------------------------------------------

KIV_RETCODE tl_putParamFloat32(TX_CONN conn, float val) { return psp_outputBuffPutFloat32(conn->outBuff, val); }
KIV_RETCODE tl_putParamFloat64(TX_CONN conn, double val) { return psp_outputBuffPutFloat64(conn->outBuff, val); }
// get32 would compile for a float but convert the integer's value instead of taking its bits:
// 0x3F800000, the pattern of 1.0f, would become 1065353216.0. Hence separate readers for the
// floats.
KIV_RETCODE tl_getParamFloat32(TX_CONN conn, float *val) {
    float v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetFloat32(conn->inBuff, &v);
    if (rc == sOKAY && val != nullptr) *val = v;
    return rc;
}
KIV_RETCODE tl_getParamFloat64(TX_CONN conn, double *val) {
    double v = 0;
    const KIV_RETCODE rc = psp_inputBuffGetFloat64(conn->inBuff, &v);
    if (rc == sOKAY && val != nullptr) *val = v;
    return rc;
}

// ---- handles, UUIDs, decimals, bytes ----------------------------------------------

KIV_EXPORT KIV_RETCODE tl_putParamUser(TX_CONN conn, TX_USER user) {
    // A user of 0 stands for the connection's own, so an actual handle of 0 cannot be sent
    // explicitly while conn->user is something else.
    return putRaw(conn, user != 0 ? user : conn->user);
}
KIV_EXPORT KIV_RETCODE tl_putParamCurrentUser(TX_CONN conn) { return putRaw(conn, conn->user); }
KIV_EXPORT KIV_RETCODE tl_getParamUser(TX_CONN conn, TX_USER *userID) {
    // Unlike the other getters, a null pointer does not discard the value: it becomes the
    // connection's user, which tl_putParamCurrentUser and a tl_putParamUser of 0 then send. A
    // failed read leaves the former user in place.
    return getRaw(conn, userID != nullptr ? userID : &conn->user);
}
KIV_RETCODE tl_getParamCurrentUser(TX_CONN conn) { return getRaw(conn, &conn->user); }

KIV_EXPORT KIV_RETCODE tl_putParamDb(TX_CONN conn, TX_DB db) { return putRaw(conn, db); }
KIV_RETCODE tl_putParamFile(TX_CONN conn, TX_FILE file) { return putRaw(conn, file); }
KIV_EXPORT KIV_RETCODE tl_getParamDb(TX_CONN conn, TX_DB *db) { return getRaw(conn, db); }
KIV_RETCODE tl_getParamFile(TX_CONN conn, TX_FILE *file) { return getRaw(conn, file); }

KIV_EXPORT KIV_RETCODE tl_putParamUUID(TX_CONN conn, const KIV_UUID_T *uuid) {
    static_assert(sizeof(KIV_UUID_T) == 16);
    // Checked before the put, so a refused call adds nothing to the output.
    if (uuid == nullptr) return eINVNULLARG;
    return putRaw(conn, *uuid);
}
KIV_EXPORT KIV_RETCODE tl_getParamUUID(TX_CONN conn, KIV_UUID_T *uuid) { return getRaw(conn, uuid); }

KIV_RETCODE tl_putParamBCD(TX_CONN conn, const KIV_BCD_T *bcd) {
    // putRaw sends sizeof bytes, so padding added to the struct would change what travels; the
    // assertion turns that into a build error.
    static_assert(sizeof(KIV_BCD_T) == 37);
    if (bcd == nullptr) return eINVNULLARG;
    return putRaw(conn, *bcd);
}

// No length goes ahead of the bytes, so the receiver must know size from elsewhere, such as an
// earlier parameter.
KIV_EXPORT KIV_RETCODE tl_putParamBytes(TX_CONN conn, const void *data, uint32_t size) {
    return psp_outputBuffPutBytes(conn->outBuff, data, size);
}
// size is not held against maxParamLength, so a size that came from the peer has to be bounded by
// the caller first.
KIV_EXPORT KIV_RETCODE tl_getParamBytes(TX_CONN conn, void *data, uint32_t size) {
    return psp_inputBuffGetBytes(conn->inBuff, data, size);
}

} // extern "C"
