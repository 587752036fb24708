/*
 * lzma.h - the LZMA compressor of stored items: an LZ77 coder over a
 * 16,384-byte window with a binary adaptive range coder and the LZMA context
 * model (lc 3, lp 0, pb 2), without header or end marker.
 *
 * Item framing compresses an item's encoding with b_lzmaCompress once it
 * reaches the database's threshold and restores it with b_lzmaDecompress. The
 * stream is the system's own: a long repeat leads to state 9 and a short
 * repeat to state 8, and one length model serves matches and repeats, so no
 * outside LZMA decoder reads it. Stored databases hold these streams, so the
 * encoder's choices are fixed and the tests freeze their output.
 *
 * A compressed item is the prefix varint of the uncompressed length followed
 * by the range-coder bytes; the decoder stops after that many bytes, so
 * trailing bytes (framing pads to 16) are ignored.
 *
 * One LZMA context serves one operation at a time and is reused for every
 * item of its owner (a database handle). It keeps the match tables between
 * compressions, so small items do not pay for clearing them.
 */
#ifndef KIV_BASE_LZMA_H
#define KIV_BASE_LZMA_H

#include "base/containers/buffer.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Largest uncompressed item the coder accepts; a stream recording a longer
 * length is corrupt. */
#define LZMA_MAX_ITEM_SIZE (64u * 1024u * 1024u)
/* Window of the match finder: distances are below this. */
#define LZMA_DICT_SIZE 16384u
/* Longest match or repeat. */
#define LZMA_MATCH_LEN_MAX 273u
/* An empty hash or chain entry. */
#define LZMA_DICT_EMPTY 0xFFFFFFFFu

typedef uint16_t RANGE_PROB;

typedef struct _LZMA *LZMA;
typedef struct _LZMA *const LZMA_C;

typedef KIV_RETCODE (*RANGE_ENCODER_OUTPUT_FCN)(void *user_data, uint8_t byte);
typedef KIV_RETCODE (*RANGE_DECODER_INPUT_FCN)(void *user_data, uint8_t *byte);

typedef struct _RANGE_ENCODER {
    RANGE_ENCODER_OUTPUT_FCN output_fcn;
    void *user_data;
    PSP_UNWIND_TARGET *error_buf; /* where a failing output unwinds to */
    PSP_MEMTAG tag;
    uint64_t low;
    uint64_t cache_size;
    uint32_t range;
    uint8_t cache;
} _RANGE_ENCODER, *RANGE_ENCODER;

typedef struct _RANGE_DECODER {
    RANGE_DECODER_INPUT_FCN input_fcn;
    void *user_data;
    PSP_UNWIND_TARGET *error_buf;
    PSP_MEMTAG tag;
    uint32_t range;
    uint32_t code;
} _RANGE_DECODER, *RANGE_DECODER;

typedef enum LZMA_PACKET_TYPE {
    LZMA_LIT_PACKET = 0,
    LZMA_MATCH_PACKET = 1,
    LZMA_SHORTREP_PACKET = 2,
    LZMA_LONGREP_PACKET = 3
} LZMA_PACKET_TYPE;

/* One match: `pos` is the distance (0: the previous byte). */
typedef struct LZ77_SEQ {
    uint32_t pos;
    uint32_t len;
} LZ77_SEQ;

/* The matches of one position, in the order the chain walk found them. */
typedef struct LZMA_DICT_MATCHES {
    uint32_t num;
    uint32_t size; /* capacity of lz77 */
    uint32_t best_ndx;
    LZ77_SEQ *best;
    LZ77_SEQ *lz77;
} LZMA_DICT_MATCHES;

typedef struct _LZMA_MATCHES {
    struct _LZMA_MATCHES *next;
    LZMA_DICT_MATCHES matches;
} _LZMA_MATCHES, *LZMA_MATCHES;

typedef uint16_t (*LZMA_DICT_HASH_FCN)(uint32_t position, struct _LZMA *ctx);
typedef void (*LZMA_DICT_DECODE_FCN)(struct _LZMA *ctx, uint32_t pos1, uint32_t pos2, LZ77_SEQ *seq);

/* The match finder. Its tables hold positions offset by `base`, which moves
 * past every compressed item by more than the window, so entries of earlier
 * items lie out of reach and count as empty without being cleared. */
typedef struct _LZMA_DICT {
    struct _LZMA *ctx;
    uint32_t dict_size;
    uint32_t *hash;  /* 65,536 entries: last position of each two-byte key */
    uint32_t *chain; /* dict_size entries: previous position with the same key */
    PSP_UNWIND_TARGET *error_buf;
    LZMA_DICT_HASH_FCN hash_fcn;
    LZMA_DICT_DECODE_FCN decode_fcn;
    PSP_MEMTAG tag;
    uint32_t base; /* table position of input position 0 of this item */
    uint32_t end;  /* table position past this item's last byte */
} _LZMA_DICT, *LZMA_DICT;

typedef struct LZMA_PROBS {
    RANGE_PROB *lit; /* lit_len probabilities, 768 per literal context */
    RANGE_PROB is_match[12][16];
    RANGE_PROB rep[12];
    RANGE_PROB rep0[12];
    RANGE_PROB rep0_long[12][16];
    RANGE_PROB rep1[12];
    RANGE_PROB rep2[12];
    RANGE_PROB dist_slot[4][64];
    RANGE_PROB dist_special[114];
    RANGE_PROB dist_align[16];
    RANGE_PROB choice;
    RANGE_PROB choice2;
    RANGE_PROB low[16][8];
    RANGE_PROB mid[16][8];
    RANGE_PROB high[256];
} LZMA_PROBS;

typedef struct LZMA_PROPERTIES {
    uint16_t lc;
    uint16_t lp;
    uint16_t pb;
} LZMA_PROPERTIES;

typedef struct _LZMA {
    PSP_MEMTAG tag;
    RANGE_ENCODER encoder;
    RANGE_DECODER decoder;
    KIV_BUFFER *output;
    uint32_t output_pos;
    const KIV_BUFFER *input;
    uint32_t input_pos;
    size_t result_size;
    PSP_UNWIND_TARGET *error_buf;
    LZMA_DICT dict; /* created by the first compression, kept until destroy */
    LZMA_MATCHES avail;
    LZMA_MATCHES curr_byte;
    LZMA_MATCHES next_byte;
    uint32_t lit_len;
    uint32_t lp_mask;
    uint32_t pb_mask;
    uint32_t state;
    LZMA_PROBS probs;
    LZMA_PROPERTIES props;
    uint32_t reps[4];
    uint32_t lit_dirty; /* literal contexts (a bit each) changed since the last reset */
} _LZMA;

/* Creates a context in a memory tag of its own. eINVNULLARG for a null
 * plzma; eNOMEMORY when the tag or an allocation fails. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_lzmaCreate(LZMA *plzma);
/* Frees the context and everything in it; null does nothing. */
KIV_EXPORT void b_lzmaDestroy(LZMA_C lzma);
/* Appends the compressed form of src's bytes to dst. On failure dst's length
 * is left as it was, also when dst's tag unwinds to its target (the unwind
 * passes on to that frame). eRANGE for an input above LZMA_MAX_ITEM_SIZE. */
KIV_NODISCARD KIV_RETCODE b_lzmaCompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst);
/* Replaces dst's bytes with the decompression of the stream at src's read
 * position (src is not changed). sNOTFOUND for an empty src; eDBCORRUPTED for
 * a stream that ends early, a bad length, a copy from before the start of the
 * output or past its end. On failure dst's length is left as it was, as for
 * b_lzmaCompress. */
KIV_NODISCARD KIV_RETCODE b_lzmaDecompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst);

KIV_EXTERN_C_END

#endif /* KIV_BASE_LZMA_H */
