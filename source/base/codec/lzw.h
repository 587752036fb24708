/*
 * lzw.h - the LZW byte-stream coder: the stored form of embedded files.
 *
 * A streaming LZW coder with codes of 9 to 15 bits and a 35,023-slot hashed
 * dictionary. Codes 0 to 255 are single bytes, 256 widens the code by one bit,
 * 257 resets the dictionary and 258 upward name dictionary strings. Codes are
 * packed most significant bit first into consecutive bytes; the last byte is
 * padded with zero bits. Because widening and resetting are explicit codes,
 * coder and decoder switch at the same place in the stream.
 *
 * The stream is the system's own and files embedded in programs hold it, so
 * the coder's choices are fixed and the tests freeze its output.
 *
 * A context is started for one direction, fed any number of chunks (a code
 * may span chunk boundaries) and finished; every output byte goes to the
 * caller's callback, between one LZBEGIN and one LZEND. b_lzCompress and
 * b_lzDecompress do the same for a whole memory block. The decoder checks
 * what it reads: a code beyond the next free code, a widening past 15 bits,
 * a dictionary overflow, a plain byte that is not one, or a stream that ends
 * inside a code give eDBCORRUPTED, never a read or write outside its tables.
 *
 * Contexts live in the global memory tag; one caller uses a context at a
 * time. Usable from C.
 */
#ifndef KIV_BASE_LZW_H
#define KIV_BASE_LZW_H

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Slots of the dictionary: a prime, so that double hashing reaches every
 * slot. */
#define LZ_DICT_SIZE 35023u
/* Codes with a meaning of their own. */
#define LZ_WIDEN_CODE 256u
#define LZ_RESET_CODE 257u
#define LZ_FIRST_CODE 258u
/* Widths of a code; a dictionary that reaches LZ_CODE_LIMIT codes is reset. */
#define LZ_MIN_BITS 9u
#define LZ_MAX_BITS 15u
#define LZ_CODE_LIMIT 32768u
/* A free dictionary slot of the compressor. */
#define LZ_EMPTY_SLOT 0xFFFFu

typedef enum LZOPERATION {
    LZBEGIN = 0, /* sent once, by b_lzStart */
    LZBYTE = 1,  /* one output byte */
    LZEND = 2    /* sent once, by b_lzFinish */
} LZOPERATION;

typedef enum LZTYPE { LZCOMPRESSION = 0, LZDECOMPRESSION = 1 } LZTYPE;

/* Receives the output; a result other than sOKAY stops the coder, which
 * returns it. userData is the pointer given to b_lzStart. */
typedef KIV_RETCODE(LZOUTPUTFUNCTION)(void *userData, LZOPERATION op, uint8_t byte);

/* value: the code stored in the slot (LZ_EMPTY_SLOT when free; the
 * decompressor indexes by code and leaves it unused); parent: the code of the
 * string without its last byte; byte_val: that last byte. */
typedef struct DICT_ENTRY {
    uint16_t value;
    uint16_t parent;
    uint8_t byte_val;
} DICT_ENTRY;

typedef struct LZDATA {
    LZOUTPUTFUNCTION *outputFcn;
    void *userData;
    uint8_t *stack; /* reverses decoded strings; global tag, grows 256 bytes */
    DICT_ENTRY dict[LZ_DICT_SIZE];
    LZTYPE type;
    uint32_t stack_size;
    uint32_t stack_offset;
    uint16_t next_code;      /* next code to assign */
    uint16_t next_bump_code; /* largest code of the current width */
    uint16_t string_code;    /* code of the current string */
    uint16_t temp;           /* code being assembled from input bits */
    int16_t started;         /* the first chunk has been seen */
    int16_t initialized;     /* decompression: the next code is a plain byte */
    uint8_t rack;            /* bits collected for output, or the input byte */
    uint8_t bitsleft;        /* free bits in rack, or input bits not consumed */
    uint8_t count;           /* bits still needed for the code being read */
    uint8_t current_code_bits;
    uint8_t byte_val;
    uint8_t prev_byte;  /* first byte of the last decoded string */
    KIV_RETCODE status; /* the first failure; later chunks return it */
} LZDATA;

typedef LZDATA *LZCTX;

/* Allocates a context in the global tag and sends LZBEGIN. eINVNULLARG for a
 * null outputFcn or lzCtx; eNOMEMORY; or the code of the LZBEGIN call (the
 * context is then freed and *lzCtx left null). */
KIV_NODISCARD KIV_RETCODE b_lzStart(const void *userData, LZOUTPUTFUNCTION *outputFcn, LZCTX *lzCtx);
/* Feeds bytes to the compressor. eINVFCNSEQ on a decompressing context;
 * eINVNULLARG for a null context or null data with a size. */
KIV_NODISCARD KIV_RETCODE b_lzCompressChunk(LZCTX lzCtx, const void *data, uint32_t size);
/* Feeds compressed bytes to the decompressor. eINVFCNSEQ on a compressing
 * context; eDBCORRUPTED for a stream that is not one (see the file comment);
 * eNOMEMORY when the string stack cannot grow. */
KIV_NODISCARD KIV_RETCODE b_lzDecompressChunk(LZCTX lzCtx, const void *data, uint32_t size);
/* Writes the compressor's pending code and last byte, sends LZEND and frees
 * the context (also when something failed). Returns the first failure of the
 * context's life, else the LZEND call's code. A decompression that stopped
 * inside a code (more than the zero padding of the last byte is missing)
 * gives eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE b_lzFinish(LZCTX lzCtx);

/* Whole-block forms: the output goes to a block allocated from tag, returned
 * in *dst_buffer with its length in *dst_size (NULL and 0 for no output). On
 * failure nothing is left allocated and *dst_buffer is NULL. */
KIV_NODISCARD KIV_RETCODE b_lzCompress(const void *src_buffer, uint32_t src_size, void **dst_buffer, uint32_t *dst_size,
                                       PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_lzDecompress(const void *src_buffer, uint32_t src_size, void **dst_buffer,
                                         uint32_t *dst_size, PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_LZW_H */
