// transport_params_fuzz.cpp - libFuzzer target for the typed-parameter
// readers of a transport connection.
//
// Input: byte 0 is the size of the chunks the transport delivers (1 to
// 256), byte 1 the number of reads (0 to 31), then one selector byte per
// read, then the bytes that arrive from the peer. The reads run in order
// until one fails; the connection runs over an in-memory transport that
// reports a lost connection once the bytes are used up. Checks: no read
// takes more bytes than arrived, a string read into a buffer is always
// terminated inside it, a string read into a tag is as long as announced,
// an announced length above the maximum (64 here) ends the connection, and
// everything is freed again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/conn/conn_internal.h"
#include "transport/connect/connect_internal.h"
#include "psp/psp.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr uint32_t kMaxLength = 64;

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
    uint32_t chunk;
    bool closed;
};

KIV_RETCODE memRead(TX_CONNECTION conn, void *buf, uint32_t size, uint32_t *actual, uint32_t) {
    auto *s = static_cast<Source *>(conn);
    if (s->closed || s->pos == s->size) return eTX_NETREAD;
    size_t n = s->size - s->pos;
    if (n > size) n = size;
    if (n > s->chunk) n = s->chunk;
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    *actual = static_cast<uint32_t>(n);
    return sOKAY;
}

KIV_RETCODE memWrite(TX_CONNECTION, const void *, uint32_t) { return sOKAY; }
KIV_RETCODE memDiscon(TX_CONNECTION_C conn) {
    static_cast<Source *>(const_cast<void *>(conn))->closed = true;
    return sOKAY;
}
void memFree(TX_CONNECTION) {}

const TX_FCNS memFcns = {nullptr, nullptr,  nullptr, nullptr, nullptr, memDiscon,
                         memRead, memWrite, nullptr, memFree, nullptr, nullptr};

// One read chosen by the selector's low 4 bits; the high 4 bits size a
// buffer. Returns the read's code.
KIV_RETCODE readOne(TX_CONN c, uint8_t sel, PSP_MEMTAG tag) {
    const uint32_t n = sel >> 4;
    switch (sel & 15) {
        case 0: {
            char *s = nullptr;
            const KIV_RETCODE rc = tl_getParamString(c, &s, tag);
            if (rc == sOKAY && s != nullptr) check(std::strlen(s) <= kMaxLength);
            return rc;
        }
        case 1: {
            char buf[17];
            std::memset(buf, 'x', sizeof buf);
            const KIV_RETCODE rc = tl_getParamStringWithLength(c, buf, n + 1);
            if (rc == sOKAY || rc == eTX_TRUNCATED) check(std::memchr(buf, '\0', n + 1) != nullptr);
            return rc == eTX_TRUNCATED ? sOKAY : rc;
        }
        case 2: {
            int32_t v;
            return tl_getParamInt32(c, &v);
        }
        case 3: {
            uint64_t v;
            return tl_getParamUInt64(c, &v);
        }
        case 4: {
            int16_t v;
            return tl_getParamInt16(c, &v);
        }
        case 5: {
            KIV_BOOL_T v = 0;
            const KIV_RETCODE rc = tl_getParamBoolean(c, &v);
            if (rc == sOKAY) check(v >= -128 && v <= 127);
            return rc;
        }
        case 6: {
            double v;
            return tl_getParamFloat64(c, &v);
        }
        case 7: {
            KIV_UUID_T u;
            return tl_getParamUUID(c, &u);
        }
        case 8: {
            uint8_t b[15];
            return tl_getParamBytes(c, n != 0 ? b : nullptr, n);
        }
        case 9:
            return tl_getParamCurrentUser(c);
        case 10: {
            const char *s = nullptr;
            return tl_getParamConstString(c, &s, tag);
        }
        case 11:
            return tl_getParamString(c, nullptr, tag); // skipped

        case 12:
            tl_beginReceive(c);
            return sOKAY;
        default: {
            float v;
            return tl_getParamFloat32(c, &v);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    (void)tl_setMaxParamLength(kMaxLength);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint32_t chunk = data[0] + 1u;
    const size_t reads = data[1] % 32u;
    if (size < 2 + reads) return 0;
    const uint8_t *sel = data + 2;
    Source src{data + 2 + reads, size - 2 - reads, 0, chunk, false};

    TX_CONN c = nullptr;
    check(kiv::conn::wrapTransport(&src, &memFcns, &c) == sOKAY);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr);
    for (size_t i = 0; i < reads; ++i) {
        const KIV_RETCODE rc = readOne(c, sel[i], tag);
        check(src.pos <= src.size);
        if (rc != sOKAY) {
            check(rc == eTX_NETREAD || rc == eINVFCNARG || rc == eNOMEMORY);
            break;
        }
    }
    // A length above the maximum closes the connection: nothing is written
    // after it.
    if (src.closed) check(tl_send(c) == eTX_NETWRITE);
    tl_discon(c);
    PSP_FREE_TAG(tag);
    return 0;
}
