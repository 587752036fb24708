/*
 * psp_varint.h - prefix varints: unsigned 64-bit integers in one to nine
 * bytes whose first byte alone gives the length, with biased ranges so that
 * every value has exactly one encoding; signed values go through zigzag.
 *
 * Integers inside stored items and several wire messages use this form. The
 * encoder writes and the decoder reads one byte per callback, so the same
 * code serves buffers, streams and sockets.
 *
 *   first byte    length  payload bits  values from
 *   00..7F        1       7             0
 *   80..BF        2       6 + 8         128
 *   C0..DF        3       5 + 16        16,512
 *   E0..E7        4       3 + 24        2,113,664
 *   E8..EF        5       3 + 32        136,331,392
 *   F0..F7        6       3 + 40        34,496,069,760
 *   F8            7       48            8,830,589,091,968
 *   F9            8       56            290,305,565,802,624
 *   FA            9       64            72,347,899,603,730,560
 *   FB..FF        invalid
 *
 * The payload (value minus the first value of its range) is big-endian over
 * the whole encoding, its top bits under the marker of the first byte.
 */
#ifndef KIV_PSP_VARINT_H
#define KIV_PSP_VARINT_H

#include <stdint.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Longest encoding in bytes. */
#define PSP_VINT_MAX_SIZE 9

/* One row of the encoder table: the encoding of one length. decode_fcn gets
 * the first byte, already read, and reads the rest. */
typedef KIV_RETCODE (*PSP_VINT_ENCODE_FCN)(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, uint64_t val);
typedef KIV_RETCODE (*PSP_VINT_DECODE_FCN)(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint32_t first, uint64_t *val);

typedef struct PSP_ENCODE_INFO {
    uint32_t size; /* length of the encoding in bytes */
    PSP_VINT_ENCODE_FCN encode_fcn;
    PSP_VINT_DECODE_FCN decode_fcn;
} PSP_ENCODE_INFO;

/* The nine encodings, in order of length 1 to 9. */
extern const PSP_ENCODE_INFO psp_encoder_fcns[PSP_VINT_MAX_SIZE];

/* Writes the encoding of val through fcn; 0 or the callback's first nonzero
 * result (no further byte is sent after it). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vintEncodeUIntmax(uintmax_t val, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);

/* Reads one encoding through fcn and stores its value. eINVVARINT for a first
 * byte FB to FF (nothing more is read), for a unit that is no byte, and for a
 * nine-byte payload whose value would pass 2^64 - 1; a nonzero result of the
 * callback is returned as it is. *val is stored only on success. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vintDecodeUIntmax(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uintmax_t *val);
/* Reads one encoding from the n bytes at p: its value into *val and its
 * length into *used. eEOD when the encoding runs past n (n 0 included),
 * eINVVARINT as psp_vintDecodeUIntmax; on failure nothing is stored. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vintDecodeBytes(const uint8_t *p, size_t n, uint64_t *val, size_t *used);
/* The same into narrower types: eRANGE when the value does not fit. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vintDecodeUInt32(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint32_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vintDecodeSize_t(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, size_t *val);

/* Zigzag: 0, -1, 1, -2, 2 ... map to 0, 1, 2, 3, 4 ... and back. */
KIV_EXPORT uint64_t psp_vintConvertToUnsigned(int64_t val);
KIV_EXPORT int64_t psp_vintConvertToSigned(uint64_t val);

KIV_EXTERN_C_END

#endif /* KIV_PSP_VARINT_H */
