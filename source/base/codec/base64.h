/*
 * base64.h - Base64 (the RFC 4648 alphabet with '=' padding) as a streaming
 * codec over the byte callbacks: binary values become text and back, a byte
 * or a character at a time.
 *
 * The text operations and conversions of the binary types use it; they give
 * the output callback of a byte buffer, or any other producer's callback.
 */
#ifndef KIV_BASE_BASE64_H
#define KIV_BASE_BASE64_H

#include "base/containers/buffer.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* State of one encoding or decoding run. */
typedef struct B_BASE64 {
    uint16_t bits;    /* bits not yet emitted, in the low `numbits` bits */
    uint32_t numbits; /* how many */
    KIV_BOOL_T done;  /* padding seen (decoding) */
    size_t pos;       /* characters consumed (decoding) */
    KIV_OUTPUT_FCN fcn;
    KIV_OUTPUT_CTX ctx;
} B_BASE64;

/* The 64 characters of the alphabet, and for every byte its value 0 to 63
 * or 128 for a byte outside the alphabet. */
extern const char base64_encode[65];
extern const uint8_t base64_decode[256];

/* Clear the state and set the output callback; sOKAY. */
KIV_NODISCARD KIV_RETCODE b_base64EncodeStart(B_BASE64 *b64, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);
KIV_NODISCARD KIV_RETCODE b_base64DecodeStart(B_BASE64 *b64, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx);

/* Adds a byte; writes a character for each complete 6 bits. */
KIV_NODISCARD KIV_RETCODE b_base64EncodeByte(B_BASE64 *b64, uint8_t byte);
/* Writes the last character and padding, then a zero byte (the terminator). */
KIV_NODISCARD KIV_RETCODE b_base64EncodeEnd(const B_BASE64 *b64);
/* Encodes size bytes and ends, appending text and terminator to buff. */
KIV_NODISCARD KIV_RETCODE b_base64EncodeToBuffer(const uint8_t *input, size_t size, KIV_BUFFER *buff);

/* Adds one character; writes a byte for each complete 8 bits. eRANGE for a
 * character outside the alphabet, for '=' in the first two places of a group
 * of four, and for anything but '=' after an '='. */
KIV_NODISCARD KIV_RETCODE b_base64DecodeChar(B_BASE64 *b64, char ch);
/* eRANGE unless the characters consumed make whole groups of four. */
KIV_NODISCARD KIV_RETCODE b_base64DecodeEnd(const B_BASE64 *b64);
/* Decodes the units of infcn up to a zero unit (or eEOD) into outfcn. */
KIV_NODISCARD KIV_RETCODE b_base64DecodeFcn(KIV_INPUT_FCN infcn, KIV_INPUT_CTX inctx, KIV_OUTPUT_FCN outfcn,
                                            KIV_OUTPUT_CTX outctx);

KIV_EXTERN_C_END

#endif /* KIV_BASE_BASE64_H */
