// typed_stream.cpp - buffered typed output and input streams over a caller's
// write or read function, and the in-place byte-order reversals.
//
// Output gathers fields in a buffer that starts at 4,096 bytes and grows by
// 1,024 up to 32,768; reaching that size flushes at once, and from then on the
// buffer is flushed whenever it fills. Input reads ahead up to 4,096 bytes per
// call of the read function; a field of that size or more is read directly
// into its destination instead, and only up to the field's end. Bytes from the read function come from another
// process: every count it reports is checked, and a string length taken from
// the stream is never trusted for more memory than the bytes that arrived.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "psp/psp.h"

// The streams reverse multi-byte fields when byteswap is set; the transport
// relies on that meaning big-endian on the wire, which holds on the
// little-endian hosts the engine is built for.
static_assert(std::endian::native == std::endian::little, "byteswap streams assume a little-endian host");

namespace {

constexpr uint32_t kOutputInitialSize = 4096;
constexpr uint32_t kOutputGrowStep = 1024;
constexpr uint32_t kOutputMaxSize = 32768;
constexpr uint32_t kInputSize = 4096;
// A string read into a new allocation gets at most this much memory before
// its bytes have arrived; it grows as they do.
constexpr uint32_t kStringChunk = 65536;

template <class T>
void reverseBytes(T *val) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, val, sizeof(T));
    std::reverse(b, b + sizeof(T));
    std::memcpy(val, b, sizeof(T));
}

// Makes room in a full output buffer: grows it while it is below its
// maximum, and flushes when it reached the maximum or could not grow.
KIV_RETCODE makeRoom(PSP_OUTPUTBUFF ob) {
    if (ob->size < ob->max) {
        uint32_t newSize = std::min(ob->size + kOutputGrowStep, ob->max);
        void *grown = nullptr;
        if (psp_extendMem_rc(ob->buf, newSize, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__) ==
                sOKAY &&
            grown != nullptr) {
            ob->buf = static_cast<char *>(grown);
            ob->size = newSize;
            if (newSize < ob->max) return sOKAY;
        } else {
            ob->max = ob->size; // no further growth is tried
        }
    }
    return psp_outputBuffFlush(ob);
}

KIV_RETCODE append(PSP_OUTPUTBUFF ob, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        if (ob->pos == ob->size) {
            KIV_TRY(makeRoom(ob));
        }
        size_t take = std::min<size_t>(n, ob->size - ob->pos);
        std::memcpy(ob->buf + ob->pos, p, take);
        ob->pos += static_cast<uint32_t>(take);
        p += take;
        n -= take;
    }
    return sOKAY;
}

template <class T>
KIV_RETCODE putNumber(PSP_OUTPUTBUFF ob, T val) {
    if (ob->byteswap) reverseBytes(&val);
    return append(ob, &val, sizeof(T));
}

KIV_RETCODE refill(PSP_INPUTBUFF ib) {
    uint32_t count = 0;
    KIV_TRY(ib->readFcn(ib->dataCB, ib->buf, ib->size, &count, 0));
    // A reader that succeeds without delivering would be asked forever.
    if (count == 0) return eEOD;
    if (count > ib->size) return eBADREAD;
    ib->len = count;
    ib->pos = 0;
    return sOKAY;
}

// Reads n bytes into dest, or skips them when dest is NULL. *done (when
// given) gets the count taken, also when a read fails part way. What is
// buffered is copied first; a remainder of a buffer's size or more is read
// straight into dest, so a large field costs a few large reads instead of a
// refill per buffer.
KIV_RETCODE take(PSP_INPUTBUFF ib, void *dest, uint64_t n, uint64_t *done = nullptr) {
    char *d = static_cast<char *>(dest);
    if (done != nullptr) *done = 0;
    while (n > 0) {
        if (ib->pos == ib->len && d != nullptr && n >= ib->size) {
            // Nothing buffered and at least a buffer's worth wanted: the read
            // function fills the destination itself, never past the field's
            // end, so the bytes after it stay for the next read.
            const uint32_t want = n < UINT32_MAX ? static_cast<uint32_t>(n) : UINT32_MAX;
            uint32_t count = 0;
            KIV_TRY(ib->readFcn(ib->dataCB, d, want, &count, 0));
            if (count == 0) return eEOD;
            if (count > want) return eBADREAD;
            d += count;
            n -= count;
            if (done != nullptr) *done += count;
            continue;
        }
        if (ib->pos == ib->len) {
            KIV_TRY(refill(ib));
        }
        uint32_t avail = ib->len - ib->pos;
        uint32_t step = n < avail ? static_cast<uint32_t>(n) : avail;
        if (d != nullptr) {
            std::memcpy(d, ib->buf + ib->pos, step);
            d += step;
        }
        ib->pos += step;
        n -= step;
        if (done != nullptr) *done += step;
    }
    return sOKAY;
}

template <class T>
KIV_RETCODE getNumber(PSP_INPUTBUFF ib, T *val) {
    if (val == nullptr) return take(ib, nullptr, sizeof(T));
    T v;
    KIV_TRY(take(ib, &v, sizeof(T)));
    if (ib->byteswap) reverseBytes(&v);
    *val = v;
    return sOKAY;
}

KIV_RETCODE getLength(PSP_INPUTBUFF ib, uint32_t *len) { return getNumber(ib, len); }

} // namespace

extern "C" {

// ---- output -----------------------------------------------------------------

KIV_EXPORT KIV_RETCODE psp_outputBuffCreate(PSP_BUFFWRITEFCN writeFcn, void *dataCB, int16_t byteswap,
                                            PSP_OUTPUTBUFF *outBuff) {
    void *rec = nullptr;
    if (psp_getMem_rc(sizeof(OUTPUTBUFFEREDSTREAM), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &rec,
                      __FILE__, __LINE__) != sOKAY ||
        rec == nullptr)
        return eNOMEMORY;
    auto *ob = static_cast<PSP_OUTPUTBUFF>(rec);
    void *buf = nullptr;
    if (psp_getMem_rc(kOutputInitialSize, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, &buf, __FILE__, __LINE__) != sOKAY ||
        buf == nullptr) {
        psp_freeMem(rec, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    ob->writeFcn = writeFcn;
    ob->dataCB = dataCB;
    ob->buf = static_cast<char *>(buf);
    ob->max = kOutputMaxSize;
    ob->size = kOutputInitialSize;
    ob->pos = 0;
    ob->byteswap = byteswap;
    *outBuff = ob;
    return sOKAY;
}

KIV_EXPORT void psp_outputBuffDestroy(PSP_OUTPUTBUFF outBuff) {
    if (outBuff == nullptr) return;
    psp_freeMem(outBuff->buf, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(outBuff, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

KIV_EXPORT KIV_RETCODE psp_outputBuffPutChar(PSP_OUTPUTBUFF outBuff, char chval) { return append(outBuff, &chval, 1); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt16(PSP_OUTPUTBUFF outBuff, int16_t val) { return putNumber(outBuff, val); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt32(PSP_OUTPUTBUFF outBuff, int32_t val) { return putNumber(outBuff, val); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt64(PSP_OUTPUTBUFF outBuff, int64_t val) { return putNumber(outBuff, val); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutFloat32(PSP_OUTPUTBUFF outBuff, float val) { return putNumber(outBuff, val); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutFloat64(PSP_OUTPUTBUFF outBuff, double val) { return putNumber(outBuff, val); }
KIV_EXPORT KIV_RETCODE psp_outputBuffPutBytes(PSP_OUTPUTBUFF outBuff, const void *data, uint32_t size) {
    return append(outBuff, data, size);
}

KIV_EXPORT KIV_RETCODE psp_outputBuffPutString(PSP_OUTPUTBUFF outBuff, const char *str) {
    if (str == nullptr) return sOKAY;
    return append(outBuff, str, std::strlen(str));
}

KIV_EXPORT KIV_RETCODE psp_outputBuffPutStringWithLength(PSP_OUTPUTBUFF outBuff, const char *str) {
    if (str == nullptr) return putNumber(outBuff, PSP_BUFF_NULL_STRING);
    size_t len = std::strlen(str);
    // Such a length would read back as the NULL marker or be cut to 32 bits,
    // and the peer would lose its place in the stream.
    if (len >= PSP_BUFF_NULL_STRING) return eRANGE;
    KIV_TRY(putNumber(outBuff, static_cast<uint32_t>(len)));
    return append(outBuff, str, len);
}

KIV_EXPORT KIV_RETCODE psp_outputBuffFlush(PSP_OUTPUTBUFF outBuff) {
    if (outBuff->pos == 0) return sOKAY;
    KIV_RETCODE rc = outBuff->writeFcn(outBuff->dataCB, outBuff->buf, outBuff->pos);
    if (rc == sOKAY) outBuff->pos = 0;
    return rc;
}

KIV_EXPORT KIV_RETCODE psp_outputBuffSendDirect(PSP_OUTPUTBUFF outBuff, const void *data, uint32_t size) {
    if (size == 0) return sOKAY;
    KIV_TRY(psp_outputBuffFlush(outBuff));
    return outBuff->writeFcn(outBuff->dataCB, data, size);
}

// ---- input ------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE psp_inputBuffCreate(PSP_BUFFREADFCN readFcn, void *dataCB, int16_t byteswap,
                                           PSP_INPUTBUFF *inBuff) {
    void *rec = nullptr;
    if (psp_getMem_rc(sizeof(INPUTBUFFEREDSTREAM), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &rec,
                      __FILE__, __LINE__) != sOKAY ||
        rec == nullptr)
        return eNOMEMORY;
    auto *ib = static_cast<PSP_INPUTBUFF>(rec);
    void *buf = nullptr;
    if (psp_getMem_rc(kInputSize, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, &buf, __FILE__, __LINE__) != sOKAY ||
        buf == nullptr) {
        psp_freeMem(rec, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    ib->readFcn = readFcn;
    ib->dataCB = dataCB;
    ib->buf = static_cast<char *>(buf);
    ib->size = kInputSize;
    ib->len = 0;
    ib->pos = 0;
    ib->byteswap = byteswap;
    *inBuff = ib;
    return sOKAY;
}

KIV_EXPORT void psp_inputBuffDestroy(PSP_INPUTBUFF inBuff) {
    if (inBuff == nullptr) return;
    psp_freeMem(inBuff->buf, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(inBuff, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

KIV_EXPORT void psp_inputBuffReset(PSP_INPUTBUFF inBuff) {
    inBuff->len = 0;
    inBuff->pos = 0;
}

KIV_EXPORT KIV_RETCODE psp_inputBuffGetChar(PSP_INPUTBUFF inBuff, char *chval) { return take(inBuff, chval, 1); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt16(PSP_INPUTBUFF inBuff, int16_t *val) { return getNumber(inBuff, val); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt32(PSP_INPUTBUFF inBuff, int32_t *val) { return getNumber(inBuff, val); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt64(PSP_INPUTBUFF inBuff, int64_t *val) { return getNumber(inBuff, val); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetFloat32(PSP_INPUTBUFF inBuff, float *val) { return getNumber(inBuff, val); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetFloat64(PSP_INPUTBUFF inBuff, double *val) { return getNumber(inBuff, val); }
KIV_EXPORT KIV_RETCODE psp_inputBuffGetBytes(PSP_INPUTBUFF inBuff, void *data, uint32_t size) {
    return take(inBuff, data, size);
}

KIV_RETCODE psp_inputBuffGetStringWithLength(PSP_INPUTBUFF inBuff, char *str, uint32_t size) {
    if (str != nullptr && size == 0) return eINVFCNARG; // no room even for the terminator
    uint32_t len = 0;
    KIV_TRY(getLength(inBuff, &len));
    if (len == PSP_BUFF_NULL_STRING) {
        if (str != nullptr) str[0] = '\0';
        return sOKAY;
    }
    if (str == nullptr) return take(inBuff, nullptr, len);
    uint32_t keep = std::min(size - 1, len);
    uint64_t copied = 0;
    KIV_RETCODE rc = take(inBuff, str, keep, &copied);
    // Terminate what arrived, also when the read failed part way.
    str[copied] = '\0';
    if (rc != sOKAY) return rc;
    if (keep < len) {
        KIV_TRY(take(inBuff, nullptr, len - keep));
        return eTX_TRUNCATED;
    }
    return sOKAY;
}

KIV_RETCODE psp_inputBuffGetString(PSP_INPUTBUFF inBuff, char **str, PSP_MEMTAG tag) {
    if (str != nullptr) *str = nullptr;
    uint32_t len = 0;
    KIV_TRY(getLength(inBuff, &len));
    if (len == PSP_BUFF_NULL_STRING) return sOKAY;
    return psp_inputBuffGetStringBytes(inBuff, len, str, tag);
}

KIV_EXPORT KIV_RETCODE psp_inputBuffGetStringBytes(PSP_INPUTBUFF inBuff, uint32_t len, char **str, PSP_MEMTAG tag) {
    if (str == nullptr) return take(inBuff, nullptr, len);
    *str = nullptr;

    // The length comes from the peer: allocate for what has arrived, not for
    // what it announces, so a bogus length costs no more than the bytes sent.
    uint64_t cap = std::min(len, kStringChunk);
    void *mem = nullptr;
    if (psp_getMem_rc(cap + 1, tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__) != sOKAY || mem == nullptr)
        return eNOMEMORY;
    char *s = static_cast<char *>(mem);
    uint64_t got = 0;
    KIV_RETCODE rc = sOKAY;
    while (rc == sOKAY && got < len) {
        if (got == cap) {
            uint64_t newCap = std::min<uint64_t>(cap * 2, len);
            void *grown = nullptr;
            if (psp_extendMem_rc(s, newCap + 1, tag, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__) != sOKAY ||
                grown == nullptr) {
                // Keep the stream at the next field.
                rc = take(inBuff, nullptr, len - got);
                if (rc == sOKAY) rc = eNOMEMORY;
                break;
            }
            s = static_cast<char *>(grown);
            cap = newCap;
        }
        rc = take(inBuff, s + got, cap - got);
        if (rc == sOKAY) got = cap;
    }
    if (rc != sOKAY) {
        psp_freeMem(s, tag, __FILE__, __LINE__);
        return rc;
    }
    s[len] = '\0';
    *str = s;
    return sOKAY;
}

// ---- byte order ---------------------------------------------------------------

void psp_swaporderUInt16(uint16_t *val) { reverseBytes(val); }
void psp_swaporderInt16(int16_t *val) { reverseBytes(val); }
void psp_swaporderUInt32(uint32_t *val) { reverseBytes(val); }
void psp_swaporderInt32(int32_t *val) { reverseBytes(val); }
void psp_swaporderUInt64(uint64_t *val) { reverseBytes(val); }
void psp_swaporderInt64(int64_t *val) { reverseBytes(val); }
void psp_swaporderFloat(float *val) { reverseBytes(val); }
void psp_swaporderDouble(double *val) { reverseBytes(val); }

} // extern "C"
