/*
 * buffer.h - KIV_BUFFER, the growable byte buffer that carries encoded items,
 * wire messages and text through the engine.
 *
 * A buffer either owns an allocation from its tag (size > 0) or refers to
 * memory its caller owns (size 0, data set: a "static" buffer, read and never
 * written or freed). The byte callbacks below have the shapes of the output
 * and input functions, so a buffer can be handed as the context of the
 * formatted-output engine, the encoders and the decoders.
 *
 * Growth rules, which callers rely on for predictable allocation sizes:
 * single bytes grow the allocation by 16 bytes at a time; bulk writes and
 * b_buffAllocateBuffer make it exactly the length needed. A static buffer
 * that has to grow takes an allocation of its own and copies the bytes it
 * referred to, so what was readable stays readable.
 *
 * Allocation failures return eNOMEMORY, unless the buffer's tag has an
 * unwind target, in which case the tag unwinds there.
 */
#ifndef KIV_BASE_BUFFER_H
#define KIV_BASE_BUFFER_H

#include <wchar.h>

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The same bytes seen as bytes, characters, wide characters or untyped. */
typedef union KIV_BUFFER_DATA {
    uint8_t *u8;
    char *str;
    wchar_t *wstr;
    void *ptr;
} KIV_BUFFER_DATA;

typedef struct KIV_BUFFER {
    KIV_BUFFER_DATA data;
    size_t size;    /* bytes allocated by the buffer; 0 when it owns nothing */
    size_t len;     /* bytes of data */
    size_t pos;     /* read position */
    PSP_MEMTAG tag; /* where allocations come from */
} KIV_BUFFER;

/* Clears every field and sets the tag (frees nothing). */
KIV_EXPORT void b_buffInit(KIV_BUFFER *buffer, PSP_MEMTAG tag);
/* Frees an owned allocation and clears everything but the tag. */
KIV_EXPORT void b_buffTerm(KIV_BUFFER *buffer);
/* Length and read position 0; the allocation is kept. */
KIV_EXPORT void b_buffReset(KIV_BUFFER *buffer);
/* Frees an owned allocation and makes the buffer refer to `len` bytes of
 * caller memory at `data`, read position 0. */
void b_buffSetStatic(KIV_BUFFER *buffer, const void *data, size_t len);
size_t b_buffLength(const KIV_BUFFER *buffer);

/* Grows the allocation to `size` bytes when it is smaller; the data is kept. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffIncreaseSize(KIV_BUFFER *buffer, size_t size);
/* Appends `size` bytes of room (contents undefined) and gives their address
 * in *ptr; the length grows by `size`. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffAllocateBuffer(KIV_BUFFER *buffer, size_t size, void **ptr);

/* Append the low 8 bits of `byte` / `ch`; ctx is a KIV_BUFFER*. Shaped as
 * KIV_OUTPUT_FCN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffEmitByte(KIV_OUTPUT_CTX ctx, uint32_t byte);
KIV_NODISCARD KIV_RETCODE b_buffEmitChar(KIV_OUTPUT_CTX ctx, uint32_t ch);
/* Appends `size` bytes; ctx is a KIV_BUFFER*. Shaped as the bulk output
 * function (ctx, data, size). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffEmitBytesBulk(KIV_OUTPUT_CTX ctx, const void *bytes, size_t size);
/* Appends the text without its terminator. */
KIV_NODISCARD KIV_RETCODE b_buffEmitString(KIV_BUFFER *buffer, const char *text);

/* The byte at the read position, which advances; eEOD at the end. ctx is a
 * KIV_BUFFER*. Shaped as KIV_INPUT_FCN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffInputByte(KIV_INPUT_CTX ctx, uint32_t *byte);
/* Copies min(requested, len - pos) bytes from the read position to `data`
 * and advances; *bytesRead (optional) gets the count. eEOD when fewer than
 * requested were there (the partial bytes are still copied). Shaped as the
 * bulk input function (ctx, requested, data, bytesRead). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffInputBytesBulk(KIV_INPUT_CTX ctx, size_t requested, void *data,
                                                          size_t *bytesRead);
/* Moves the read position; eEOD when newPos is past the length. */
KIV_NODISCARD KIV_RETCODE b_buffSeek(KIV_BUFFER *buffer, size_t newPos);

/* Append src's unread bytes (from its read position; at most `amount` for
 * the partial form) to dst; src is not changed. When src refers to caller
 * memory and dst holds nothing, dst is made to refer to the same bytes
 * instead of copying them. */
KIV_NODISCARD KIV_RETCODE b_buffCopy(KIV_BUFFER *dst, const KIV_BUFFER *src);
KIV_NODISCARD KIV_RETCODE b_buffCopyPartial(KIV_BUFFER *dst, const KIV_BUFFER *src, size_t amount);

/* Raises the length to the next multiple of pad_size with zero bytes; a
 * pad_size of 0 changes nothing. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_buffPad(KIV_BUFFER *buffer, size_t pad_size);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv {

/* The unread bytes: from the read position to the length, 0 when the
 * position is at or past it. */
inline size_t buffUnread(const KIV_BUFFER *buffer) { return buffer->len > buffer->pos ? buffer->len - buffer->pos : 0; }

} // namespace kiv
#endif

#endif /* KIV_BASE_BUFFER_H */
