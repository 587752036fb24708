// buffer.cpp - KIV_BUFFER, the growable byte buffer (see buffer.h).
//
// A buffer owns its allocation when size > 0; with size 0 and data set it
// refers to caller memory, which is never written or freed. All growth goes
// through one helper that either extends the owned block or, for a buffer
// that owns nothing, takes a block of its own and copies the referred bytes
// into it. The fields are only updated once an allocation has succeeded, so a
// failure (returned or unwound by the tag) leaves the buffer as it was.
//
// Invariants, asserted in assertion builds where an operation ends and where
// one relies on them: an owned allocation holds the data (len <= size), the
// read position is within the data (pos <= len), an owned allocation exists,
// and bytes are only ever written into one.
#include "base/containers/buffer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

inline void checkBuffer(const KIV_BUFFER *b) {
    KIV_ASSERT_MSG(b->size == 0 || b->len <= b->size, "buffer holds %zu bytes in %zu", b->len, b->size);
    KIV_ASSERT_MSG(b->pos <= b->len, "buffer read position %zu past its %zu bytes", b->pos, b->len);
    KIV_ASSERT_MSG(b->size == 0 || b->data.ptr != nullptr, "buffer of %zu bytes without memory", b->size);
}

// Bytes added when a single byte finds the allocation full.
constexpr size_t kByteGrowth = 16;

inline bool ownsMemory(const KIV_BUFFER *b) { return b->size != 0; }

// Makes the allocation exactly `newSize` bytes (newSize > b->size and
// newSize >= b->len), keeping the first len bytes.
KIV_RETCODE growTo(KIV_BUFFER *b, size_t newSize) {
    void *p;
    if (ownsMemory(b)) {
        p = psp_extendMem(b->data.ptr, newSize, b->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
        if (p == nullptr) return eNOMEMORY;
    } else {
        p = psp_getMem(newSize, b->tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        if (p == nullptr) return eNOMEMORY;
        if (b->len != 0 && b->data.ptr != nullptr) memcpy(p, b->data.ptr, b->len);
    }
    b->data.ptr = p;
    b->size = newSize;
    checkBuffer(b);
    return sOKAY;
}

// Room for `extra` more bytes after len; grows to exactly len + extra.
KIV_RETCODE ensureRoom(KIV_BUFFER *b, size_t extra) {
    if (extra > SIZE_MAX - b->len) return eNOMEMORY;
    const size_t need = b->len + extra;
    if (ownsMemory(b) && need <= b->size) return sOKAY;
    if (!ownsMemory(b) && extra == 0) return sOKAY;
    return growTo(b, need);
}

KIV_RETCODE emitOne(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *b = static_cast<KIV_BUFFER *>(ctx);
    if (b == nullptr) return eINVNULLARG;
    if (b->len >= b->size) {
        if (b->len > SIZE_MAX - kByteGrowth) return eNOMEMORY;
        KIV_TRY(growTo(b, b->len + kByteGrowth));
    }
    KIV_ASSERT(ownsMemory(b)); // caller memory is never written
    b->data.u8[b->len++] = static_cast<uint8_t>(unit);
    checkBuffer(b);
    return sOKAY;
}

} // namespace

// Encoders and decoders take these as their callbacks.
static_assert(std::is_same_v<decltype(&b_buffEmitByte), KIV_OUTPUT_FCN>);
static_assert(std::is_same_v<decltype(&b_buffEmitChar), KIV_OUTPUT_FCN>);
static_assert(std::is_same_v<decltype(&b_buffEmitBytesBulk), KIV_BULK_OUTPUT_FCN>);
static_assert(std::is_same_v<decltype(&b_buffInputByte), KIV_INPUT_FCN>);
static_assert(std::is_same_v<decltype(&b_buffInputBytesBulk), KIV_BULK_INPUT_FCN>);

extern "C" {

KIV_EXPORT void b_buffInit(KIV_BUFFER *buffer, PSP_MEMTAG tag) {
    if (buffer == nullptr) return;
    memset(buffer, 0, sizeof(*buffer));
    buffer->tag = tag;
}

KIV_EXPORT void b_buffTerm(KIV_BUFFER *buffer) {
    if (buffer == nullptr) return;
    if (ownsMemory(buffer)) psp_freeMem(buffer->data.ptr, buffer->tag, __FILE__, __LINE__);
    const PSP_MEMTAG tag = buffer->tag;
    memset(buffer, 0, sizeof(*buffer));
    buffer->tag = tag;
}

KIV_EXPORT void b_buffReset(KIV_BUFFER *buffer) {
    if (buffer == nullptr) return;
    buffer->len = 0;
    buffer->pos = 0;
}

void b_buffSetStatic(KIV_BUFFER *buffer, const void *data, size_t len) {
    if (buffer == nullptr) return;
    if (ownsMemory(buffer)) psp_freeMem(buffer->data.ptr, buffer->tag, __FILE__, __LINE__);
    // The bytes stay the caller's: size 0 marks them as never to be written
    // or freed.
    buffer->data.ptr = const_cast<void *>(data);
    buffer->size = 0;
    buffer->len = len;
    buffer->pos = 0;
    checkBuffer(buffer);
}

size_t b_buffLength(const KIV_BUFFER *buffer) { return buffer != nullptr ? buffer->len : 0; }

KIV_EXPORT KIV_RETCODE b_buffIncreaseSize(KIV_BUFFER *buffer, size_t size) {
    if (buffer == nullptr) return eINVNULLARG;
    if (size <= buffer->size) return sOKAY;
    // A buffer over caller memory may hold more than `size` bytes already.
    return growTo(buffer, std::max(size, buffer->len));
}

KIV_EXPORT KIV_RETCODE b_buffAllocateBuffer(KIV_BUFFER *buffer, size_t size, void **ptr) {
    if (buffer == nullptr || ptr == nullptr) return eINVNULLARG;
    KIV_TRY(ensureRoom(buffer, size));
    *ptr = buffer->data.u8 != nullptr ? buffer->data.u8 + buffer->len : nullptr;
    buffer->len += size;
    checkBuffer(buffer);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_buffEmitByte(KIV_OUTPUT_CTX ctx, uint32_t byte) { return emitOne(ctx, byte); }

KIV_RETCODE b_buffEmitChar(KIV_OUTPUT_CTX ctx, uint32_t ch) { return emitOne(ctx, ch); }

KIV_EXPORT KIV_RETCODE b_buffEmitBytesBulk(KIV_OUTPUT_CTX ctx, const void *bytes, size_t size) {
    auto *b = static_cast<KIV_BUFFER *>(ctx);
    if (b == nullptr || (bytes == nullptr && size != 0)) return eINVNULLARG;
    if (size == 0) return sOKAY;
    KIV_TRY(ensureRoom(b, size));
    KIV_ASSERT(ownsMemory(b));
    memcpy(b->data.u8 + b->len, bytes, size);
    b->len += size;
    checkBuffer(b);
    return sOKAY;
}

KIV_RETCODE b_buffEmitString(KIV_BUFFER *buffer, const char *text) {
    if (text == nullptr) return buffer != nullptr ? sOKAY : eINVNULLARG;
    return b_buffEmitBytesBulk(buffer, text, strlen(text));
}

KIV_EXPORT KIV_RETCODE b_buffInputByte(KIV_INPUT_CTX ctx, uint32_t *byte) {
    auto *b = static_cast<KIV_BUFFER *>(ctx);
    if (b == nullptr || byte == nullptr) return eINVNULLARG;
    checkBuffer(b);
    if (b->pos >= b->len) return eEOD;
    *byte = b->data.u8[b->pos++];
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_buffInputBytesBulk(KIV_INPUT_CTX ctx, size_t requested, void *data, size_t *bytesRead) {
    auto *b = static_cast<KIV_BUFFER *>(ctx);
    if (b == nullptr || (data == nullptr && requested != 0)) return eINVNULLARG;
    checkBuffer(b);
    const size_t n = std::min(requested, kiv::buffUnread(b));
    if (n != 0) memcpy(data, b->data.u8 + b->pos, n);
    b->pos += n;
    if (bytesRead != nullptr) *bytesRead = n;
    return n < requested ? eEOD : sOKAY;
}

KIV_RETCODE b_buffSeek(KIV_BUFFER *buffer, size_t newPos) {
    if (buffer == nullptr) return eINVNULLARG;
    if (newPos > buffer->len) return eEOD;
    buffer->pos = newPos;
    checkBuffer(buffer);
    return sOKAY;
}

KIV_RETCODE b_buffCopyPartial(KIV_BUFFER *dst, const KIV_BUFFER *src, size_t amount) {
    if (dst == nullptr || src == nullptr) return eINVNULLARG;
    checkBuffer(src);
    const size_t n = std::min(amount, kiv::buffUnread(src));
    if (n == 0) return sOKAY;
    if (!ownsMemory(src) && dst->len == 0 && dst != src) {
        // Caller memory is shared, not copied. Only an empty dst takes the
        // reference: one that holds data keeps it and gets the bytes
        // appended below.
        b_buffSetStatic(dst, src->data.u8 + src->pos, n);
        return sOKAY;
    }
    const size_t from = src->pos; // src may be dst, whose block can move
    KIV_TRY(ensureRoom(dst, n));
    KIV_ASSERT(ownsMemory(dst));
    memmove(dst->data.u8 + dst->len, src->data.u8 + from, n);
    dst->len += n;
    checkBuffer(dst);
    return sOKAY;
}

KIV_RETCODE b_buffCopy(KIV_BUFFER *dst, const KIV_BUFFER *src) { return b_buffCopyPartial(dst, src, SIZE_MAX); }

KIV_EXPORT KIV_RETCODE b_buffPad(KIV_BUFFER *buffer, size_t pad_size) {
    if (buffer == nullptr) return eINVNULLARG;
    if (pad_size == 0) return sOKAY;
    const size_t rem = buffer->len % pad_size;
    if (rem == 0) return sOKAY;
    const size_t fill = pad_size - rem;
    KIV_TRY(ensureRoom(buffer, fill));
    KIV_ASSERT(ownsMemory(buffer));
    memset(buffer->data.u8 + buffer->len, 0, fill);
    buffer->len += fill;
    checkBuffer(buffer);
    return sOKAY;
}

} // extern "C"
