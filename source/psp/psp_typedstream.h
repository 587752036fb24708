/*
 * psp_typedstream.h - buffered typed streams over a caller's write or read
 * function, and in-place byte-order reversal.
 *
 * Messages between processes are sequences of typed fields: bytes, 16-, 32-
 * and 64-bit integers, 32- and 64-bit IEEE floats, and strings written as a
 * 32-bit length (0xFFFFFFFF for NULL) followed by the bytes. The output stream
 * gathers fields into one buffer (4,096 bytes growing by 1,024 up to 32,768)
 * so the transport gets large writes; the input stream reads ahead in blocks
 * of up to 4,096 bytes. With byteswap set every multi-byte field is reversed,
 * which on the little-endian hosts the engine runs on puts it big-endian on
 * the wire; the transport always sets it.
 *
 * A stream belongs to one connection and one thread at a time; no lock.
 */
#ifndef KIV_PSP_TYPEDSTREAM_H
#define KIV_PSP_TYPEDSTREAM_H

#include <stdint.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Takes all len bytes or fails. */
typedef KIV_RETCODE (*PSP_BUFFWRITEFCN)(void *dataCB, const void *data, uint32_t len);
/* Delivers between 1 and size bytes into buf and stores the count, or fails.
 * The last argument is a time-out, always 0 (block) from this layer. */
typedef KIV_RETCODE (*PSP_BUFFREADFCN)(void *dataCB, void *buf, uint32_t size, uint32_t *count, uint32_t timeout);

/* Length that marks a NULL string. */
#define PSP_BUFF_NULL_STRING 0xFFFFFFFFu

typedef struct OUTPUTBUFFEREDSTREAM {
    PSP_BUFFWRITEFCN writeFcn;
    void *dataCB;
    char *buf;     /* global tag */
    uint32_t max;  /* largest size the buffer may grow to */
    uint32_t size; /* current size of the buffer */
    uint32_t pos;  /* bytes waiting */
    int16_t byteswap;
} OUTPUTBUFFEREDSTREAM;
typedef OUTPUTBUFFEREDSTREAM *PSP_OUTPUTBUFF;

typedef struct INPUTBUFFEREDSTREAM {
    PSP_BUFFREADFCN readFcn;
    void *dataCB;
    char *buf;     /* global tag */
    uint32_t size; /* capacity */
    uint32_t len;  /* valid bytes */
    uint32_t pos;  /* read position within them */
    int16_t byteswap;
} INPUTBUFFEREDSTREAM;
typedef INPUTBUFFEREDSTREAM *PSP_INPUTBUFF;

/* ---- output ------------------------------------------------------------ */

/* 0 or eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffCreate(PSP_BUFFWRITEFCN writeFcn, void *dataCB, int16_t byteswap,
                                                          PSP_OUTPUTBUFF *outBuff);
/* Frees the stream; waiting bytes are dropped, not written. */
KIV_EXPORT void psp_outputBuffDestroy(PSP_OUTPUTBUFF outBuff);

/* Each appends one field and returns 0 or the write function's code from a
 * flush it caused. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutChar(PSP_OUTPUTBUFF outBuff, char chval);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt16(PSP_OUTPUTBUFF outBuff, int16_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt32(PSP_OUTPUTBUFF outBuff, int32_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutInt64(PSP_OUTPUTBUFF outBuff, int64_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutFloat32(PSP_OUTPUTBUFF outBuff, float val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutFloat64(PSP_OUTPUTBUFF outBuff, double val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutBytes(PSP_OUTPUTBUFF outBuff, const void *data, uint32_t size);
/* The string's bytes alone (NULL: none). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutString(PSP_OUTPUTBUFF outBuff, const char *str);
/* A 32-bit length (0xFFFFFFFF for NULL) and the bytes, no terminator; a
 * string of 0xFFFFFFFF bytes or more cannot be framed and gives eRANGE with
 * nothing appended. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffPutStringWithLength(PSP_OUTPUTBUFF outBuff, const char *str);

/* Sends the waiting bytes in one write; on failure they stay. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffFlush(PSP_OUTPUTBUFF outBuff);
/* Flushes, then hands data straight to the write function. Size 0: nothing. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputBuffSendDirect(PSP_OUTPUTBUFF outBuff, const void *data, uint32_t size);

/* ---- input ------------------------------------------------------------- */

/* 0 or eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffCreate(PSP_BUFFREADFCN readFcn, void *dataCB, int16_t byteswap,
                                                         PSP_INPUTBUFF *inBuff);
KIV_EXPORT void psp_inputBuffDestroy(PSP_INPUTBUFF inBuff);
/* Drops the bytes read ahead: the next read calls the read function. */
KIV_EXPORT void psp_inputBuffReset(PSP_INPUTBUFF inBuff);

/* Each reads one field; a NULL destination skips its bytes. They return 0 or
 * the read function's code; a read function that reports success with no
 * bytes ends the read with eEOD, one that claims more than it was asked for
 * with eBADREAD. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetChar(PSP_INPUTBUFF inBuff, char *chval);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt16(PSP_INPUTBUFF inBuff, int16_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt32(PSP_INPUTBUFF inBuff, int32_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetInt64(PSP_INPUTBUFF inBuff, int64_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetFloat32(PSP_INPUTBUFF inBuff, float *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetFloat64(PSP_INPUTBUFF inBuff, double *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetBytes(PSP_INPUTBUFF inBuff, void *data, uint32_t size);

/* Reads a string with length into str (size bytes, at least 1) and
 * terminates it; a NULL string gives "". A longer string is cut to size - 1
 * bytes, the rest is skipped and eTX_TRUNCATED returned, so the stream stands
 * at the next field. A NULL str skips the string; size 0 with a buffer is
 * eINVFCNARG and reads nothing. */
KIV_NODISCARD KIV_RETCODE psp_inputBuffGetStringWithLength(PSP_INPUTBUFF inBuff, char *str, uint32_t size);
/* Reads a string with length into a new string in tag (*str NULL for a NULL
 * string); a NULL str skips it. Memory grows with the bytes that arrive, not
 * with the announced length. eNOMEMORY: when the first block cannot be had
 * the string's bytes stay unread; when a later one cannot, the rest of the
 * string is skipped. On any failure *str is NULL. */
KIV_NODISCARD KIV_RETCODE psp_inputBuffGetString(PSP_INPUTBUFF inBuff, char **str, PSP_MEMTAG tag);
/* The len bytes of a string whose length was read already, into a new
 * terminated allocation in tag (skipped when str is NULL). The allocation
 * grows as the bytes arrive, so a length the peer does not back with bytes
 * costs no more memory than what came. Failures as psp_inputBuffGetString. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_inputBuffGetStringBytes(PSP_INPUTBUFF inBuff, uint32_t len, char **str,
                                                                 PSP_MEMTAG tag);

/* ---- byte order -------------------------------------------------------- */

void psp_swaporderUInt16(uint16_t *val);
void psp_swaporderInt16(int16_t *val);
void psp_swaporderUInt32(uint32_t *val);
void psp_swaporderInt32(int32_t *val);
void psp_swaporderUInt64(uint64_t *val);
void psp_swaporderInt64(int64_t *val);
void psp_swaporderFloat(float *val);
void psp_swaporderDouble(double *val);

KIV_EXTERN_C_END

#endif /* KIV_PSP_TYPEDSTREAM_H */
