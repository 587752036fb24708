/*
 * codec.h - encoder and decoder objects: the compact byte form of every
 * stored item (rows, index nodes, hash buckets, blob chunks, drawer headers,
 * R-tree nodes, pack-file marks, saved in-memory databases).
 *
 * An encoder turns typed values into bytes through the caller's output
 * callbacks, a decoder reads them back through input callbacks; neither holds
 * a buffer of its own. By convention the context is a KIV_BUFFER with the
 * buffer's own callbacks, which is what b_encoderReset and b_decoderSeek
 * assume, and what lets the decoder check lengths and counts against the bytes
 * that really remain.
 *
 * Wire forms (nothing aligned):
 *   unsigned integer   one prefix varint (psp_varint.h)
 *   signed integer     zigzag, then one prefix varint
 *   double, float      the IEEE 754 bytes, most significant first
 *   string             varint length (no terminator), then the bytes
 *   raw bytes          the bytes alone
 *   array              varint group count; per group varint count c, varint
 *                      gap g, then c elements; a group fills c slots from the
 *                      current position, then skips g. The encoder writes one
 *                      group {n, 0}.
 *
 * Every decoder is bounded: a value too wide for its type, a string longer
 * than its destination or than the input left, and array groups that reach
 * past the array give eDBCORRUPTED before anything is written out of bounds.
 */
#ifndef KIV_BASE_CODEC_H
#define KIV_BASE_CODEC_H

#include <stdint.h>

#include "kivtypes.h"
#include "psptypes.h"
#include "txenums.h" /* KIV_SLOT */

KIV_EXTERN_C_BEGIN

typedef struct _B_ENCODER {
    KIV_OUTPUT_FCN fcn;           /* writes one byte */
    KIV_BULK_OUTPUT_FCN bulk_fcn; /* writes a run of bytes; may be NULL */
    KIV_OUTPUT_CTX ctx;           /* the caller's sink, handed to both */
    PSP_MEMTAG tag;               /* the object's own allocation */
} _B_ENCODER;
typedef const _B_ENCODER *B_ENCODER;

/* An input whose bytes lie in memory may lend them to the decoder, which
 * then reads varints and byte runs in place instead of a byte per callback.
 * The view gives the unread bytes at the input's position that can be read
 * at once (*avail of them; NULL or 0 when none can, and the decoder falls
 * back on the byte callback, which may bring more into view); skip moves
 * the position past n of them. Both must agree with the byte callback: the
 * bytes viewed are the ones it would return next. */
typedef const uint8_t *(*B_DECODER_VIEW_FCN)(KIV_INPUT_CTX ctx, size_t *avail);
typedef void (*B_DECODER_SKIP_FCN)(KIV_INPUT_CTX ctx, size_t n);

typedef struct _B_DECODER {
    KIV_INPUT_FCN fcn;           /* reads one byte */
    KIV_BULK_INPUT_FCN bulk_fcn; /* reads a run of bytes; may be NULL */
    KIV_INPUT_CTX ctx;
    PSP_MEMTAG tag;
    B_DECODER_VIEW_FCN view_fcn; /* NULL: bytes only through fcn */
    B_DECODER_SKIP_FCN skip_fcn;
} _B_DECODER;
typedef const _B_DECODER *B_DECODER;

/* ---- construction ------------------------------------------------------- */

/* eINVNULLARG when pencoder or fcn is NULL; eNOMEMORY when the object cannot
 * be allocated from tag. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_encoderCreate(KIV_OUTPUT_FCN fcn, KIV_BULK_OUTPUT_FCN bulk_fcn,
                                                     KIV_OUTPUT_CTX ctx, PSP_MEMTAG tag, B_ENCODER *pencoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderCreate(KIV_INPUT_FCN fcn, KIV_BULK_INPUT_FCN bulk_fcn, KIV_INPUT_CTX ctx,
                                                     PSP_MEMTAG tag, B_DECODER *pdecoder);
/* Lends the decoder its input's bytes in place (see B_DECODER_VIEW_FCN);
 * both NULL takes the loan back. A decoder over a byte buffer with the
 * buffer's own callback has the buffer's view from its creation. */
KIV_EXPORT void b_decoderSetView(B_DECODER decoder, B_DECODER_VIEW_FCN view_fcn, B_DECODER_SKIP_FCN skip_fcn);
/* Free only the object; a NULL handle is ignored. */
KIV_EXPORT void b_encoderDestroy(B_ENCODER encoder);
KIV_EXPORT void b_decoderDestroy(B_DECODER decoder);

/* Empty the context's byte buffer so that the next record starts at 0. */
KIV_EXPORT void b_encoderReset(B_ENCODER encoder);
/* Set the context buffer's read position; eEOD beyond its length. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderSeek(B_DECODER decoder, size_t newPos);
KIV_OUTPUT_CTX b_encoderGetCtx(B_ENCODER encoder);
KIV_INPUT_CTX b_decoderGetCtx(B_DECODER decoder);

/* ---- encoding: sOKAY or the first nonzero result of a callback ---------- */

KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint8(B_ENCODER encoder, uint8_t val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint16(B_ENCODER encoder, uint16_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_encoderEncodeUint32(B_ENCODER encoder, uint32_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_encoderEncodeUint64(B_ENCODER encoder, uint64_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_encoderEncodeSlot(B_ENCODER encoder, KIV_SLOT val);
KIV_NODISCARD KIV_RETCODE encoderEncodeUintmax(B_ENCODER encoder, uintmax_t val);

KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt8(B_ENCODER encoder, int8_t val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt16(B_ENCODER encoder, int16_t val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt32(B_ENCODER encoder, int32_t val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt64(B_ENCODER encoder, int64_t val);
KIV_NODISCARD KIV_RETCODE encoderEncodeIntmax(B_ENCODER encoder, intmax_t val);

KIV_NODISCARD KIV_RETCODE b_encoderEncodeFloat(B_ENCODER encoder, float val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeDouble(B_ENCODER encoder, double val);

/* Varint of strlen(str), then the characters without the terminator (in
 * one call of the bulk callback where the encoder has one). */
KIV_NODISCARD KIV_RETCODE b_encoderEncodeString(B_ENCODER encoder, const char *str);
/* The bytes through the one-byte callback, in order. */
KIV_NODISCARD KIV_RETCODE b_encoderEncodeBytes(B_ENCODER encoder, const void *data, size_t size);
/* The whole run through the bulk callback; eNOTIMPLEMENTED without one. */
KIV_NODISCARD KIV_RETCODE b_encoderEncodeBytesBulk(B_ENCODER encoder, const void *data, size_t size);

/* One group {size, 0} of dense elements, stopping at the first error. */
KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint8Array(B_ENCODER encoder, uint32_t size, const uint8_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint16Array(B_ENCODER encoder, uint32_t size, const uint16_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint32Array(B_ENCODER encoder, uint32_t size, const uint32_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeUint64Array(B_ENCODER encoder, uint32_t size, const uint64_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt8Array(B_ENCODER encoder, uint32_t size, const int8_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt16Array(B_ENCODER encoder, uint32_t size, const int16_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt32Array(B_ENCODER encoder, uint32_t size, const int32_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeInt64Array(B_ENCODER encoder, uint32_t size, const int64_t *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeFloatArray(B_ENCODER encoder, uint32_t size, const float *val);
KIV_NODISCARD KIV_RETCODE b_encoderEncodeDoubleArray(B_ENCODER encoder, uint32_t size, const double *val);

/* ---- decoding ------------------------------------------------------------
 * sOKAY, the first nonzero result of a callback, eINVVARINT for a malformed
 * varint, or eDBCORRUPTED for a value that does not fit its destination. A
 * scalar output is written only on success. */

KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint8(B_DECODER decoder, uint8_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderDecodeUint16(B_DECODER decoder, uint16_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderDecodeUint32(B_DECODER decoder, uint32_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderDecodeUint64(B_DECODER decoder, uint64_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_decoderDecodeSlot(B_DECODER decoder, KIV_SLOT *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeSize_t(B_DECODER decoder, size_t *val);
KIV_NODISCARD KIV_RETCODE decoderDecodeUintmax(B_DECODER decoder, uintmax_t *val);

KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt8(B_DECODER decoder, int8_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt16(B_DECODER decoder, int16_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt32(B_DECODER decoder, int32_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt64(B_DECODER decoder, int64_t *val);
KIV_NODISCARD KIV_RETCODE decoderDecodeIntmax(B_DECODER decoder, intmax_t *val);

KIV_NODISCARD KIV_RETCODE b_decoderDecodeFloat(B_DECODER decoder, float *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeDouble(B_DECODER decoder, double *val);

/* size bytes through the one-byte callback; bytes read before a failure stay
 * in data. */
KIV_NODISCARD KIV_RETCODE b_decoderDecodeBytes(B_DECODER decoder, void *data, size_t size);
/* One request to the bulk callback, which reports what it delivered in
 * *bytesRead; eNOTIMPLEMENTED without one. */
KIV_NODISCARD KIV_RETCODE b_decoderDecodeBytesBulk(B_DECODER decoder, size_t bytesRequested, void *data,
                                                   size_t *bytesRead);

/* A string into a block of length + 1 bytes from tag, zero-terminated; the
 * length without the terminator goes to *plen. A length beyond 32 bits or
 * beyond the input left is eDBCORRUPTED; when the input's end is not known, a
 * long string is gathered as its bytes really arrive before its block is
 * taken, so a false length costs no more memory than the input it comes with.
 * On failure nothing is kept. */
KIV_NODISCARD KIV_RETCODE b_decoderDecodeString(B_DECODER decoder, char **pstr, uint32_t *plen, PSP_MEMTAG tag);
/* The same into the caller's buffer of size bytes: a string that needs more
 * than size bytes with its terminator is eDBCORRUPTED and nothing is read
 * after its length. There is deliberately no form without the room. */
KIV_NODISCARD KIV_RETCODE b_decoderDecodeStringToBuffN(B_DECODER decoder, char *str, uint32_t size, uint32_t *plen);

/* Arrays in the group form. The fresh forms allocate size zero-filled
 * elements from tag and free them again on any error; the Buffer forms fill
 * the caller's array of size elements and leave the slots that groups skip
 * untouched. eDBCORRUPTED, before the group's elements are stored, for a
 * count or gap that reaches past size elements, for more groups than slots
 * (an empty array has its one empty group), and over a byte buffer for
 * groups or elements that the bytes left cannot hold. */
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint8Array(B_DECODER decoder, uint32_t size, uint8_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint16Array(B_DECODER decoder, uint32_t size, uint16_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint32Array(B_DECODER decoder, uint32_t size, uint32_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint64Array(B_DECODER decoder, uint32_t size, uint64_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt8Array(B_DECODER decoder, uint32_t size, int8_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt16Array(B_DECODER decoder, uint32_t size, int16_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt32Array(B_DECODER decoder, uint32_t size, int32_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt64Array(B_DECODER decoder, uint32_t size, int64_t **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeFloatArray(B_DECODER decoder, uint32_t size, float **pval, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeDoubleArray(B_DECODER decoder, uint32_t size, double **pval, PSP_MEMTAG tag);

KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint8ArrayBuffer(B_DECODER decoder, uint32_t size, uint8_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint16ArrayBuffer(B_DECODER decoder, uint32_t size, uint16_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint32ArrayBuffer(B_DECODER decoder, uint32_t size, uint32_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeUint64ArrayBuffer(B_DECODER decoder, uint32_t size, uint64_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt8ArrayBuffer(B_DECODER decoder, uint32_t size, int8_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt16ArrayBuffer(B_DECODER decoder, uint32_t size, int16_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt32ArrayBuffer(B_DECODER decoder, uint32_t size, int32_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeInt64ArrayBuffer(B_DECODER decoder, uint32_t size, int64_t *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeFloatArrayBuffer(B_DECODER decoder, uint32_t size, float *val);
KIV_NODISCARD KIV_RETCODE b_decoderDecodeDoubleArrayBuffer(B_DECODER decoder, uint32_t size, double *val);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv {

/* What decoderInputLeft gives for an input that is not a byte buffer. */
constexpr size_t kInputUnknown = SIZE_MAX;

/* The bytes still unread when the decoder reads a byte buffer through the
 * buffer's own callback, else kInputUnknown: lets decoders refuse a stored
 * count or length before allocating for it. */
size_t decoderInputLeft(B_DECODER decoder);

} // namespace kiv
#endif

#endif /* KIV_BASE_CODEC_H */
