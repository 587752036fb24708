/*
 * item_frame.h - the frame of a stored item: one header byte (compression
 * method | item format), the encoded item either as it is or as the length
 * followed by its LZMA stream, then zero bytes up to a multiple of 16 so
 * that a block cipher can encipher the whole frame.
 *
 * The item cache frames every encoded row, node, bucket, chunk and item zero
 * with obj_compress before enciphering it, and undoes both with
 * obj_convert_in when it reads the item back; the header's format bits tell
 * the caller which decoder (compact or expanded) to use.
 */
#ifndef KIV_BASE_ITEM_FRAME_H
#define KIV_BASE_ITEM_FRAME_H

#include "base/containers/buffer.h"
#include "base/stored/encrypt_head.h"
#include "kivtypes.h"
#include "base/codec/lzma.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* How an item is compressed. LZMA and ZERO write and read the same stream;
 * they differ only in the header bits. */
typedef enum KIV_COMPRESS_METHOD_E {
    KIV_COMPRESS_NONE = 1,
    KIV_COMPRESS_LZMA = 2,
    KIV_COMPRESS_ZERO = 4
} KIV_COMPRESS_METHOD;

/* The legal header values: format + method. */
typedef enum _KIV_OBJ_FORMAT {
    OBJ_COMPACT_NONE = 17,
    OBJ_COMPACT_LZMA = 18,
    OBJ_COMPACT_ZERO = 20,
    OBJ_EXPANDED_NONE = 33,
    OBJ_EXPANDED_LZMA = 34,
    OBJ_EXPANDED_ZERO = 36
} _KIV_OBJ_FORMAT;

/* Frames are padded to a multiple of this many bytes. */
#define KIV_ITEM_FRAME_ALIGN 16u

/* Appends the frame of src's encoded item to dst (which the caller resets).
 * An item shorter than rowCompressMinSize is stored uncompressed; one of
 * exactly that length is compressed. eSYS_ERROR for a method other than
 * NONE, LZMA and ZERO; eNOMEMORY when dst cannot grow. On failure dst's
 * length is left as it was, also when dst's tag unwinds to its target (the
 * unwind passes on to that frame). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE obj_compress(LZMA compressInfo, KIV_COMPRESS_METHOD method,
                                                  uint32_t rowCompressMinSize, KIV_ITEM_FORMAT itemFormat,
                                                  const KIV_BUFFER *src, KIV_BUFFER *dst);

/* Turns one frame read from storage back into the encoded item in dst (read
 * position 0) and writes the header's format through item_format. With
 * enc_in the frame is first deciphered in place; a buffer that refers to
 * someone else's bytes is first given a copy of its own, so those bytes are
 * never changed. An uncompressed item comes back followed by its padding
 * zeros, and dst may refer to buffer's bytes instead of copying them.
 * An empty buffer gives sOKAY, an empty dst and no format. eSYS_ERROR for a
 * header that is not one of the six legal values; eDBCORRUPTED for a damaged
 * header or compressed stream. On failure dst is empty and nothing is written
 * through item_format, also when dst's tag unwinds to its target. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE obj_convert_in(KIV_BUFFER *dst, KIV_BUFFER *buffer, KIV_ENCRYPT enc_in,
                                                    KIV_ITEM_FORMAT *item_format, LZMA compress_info);

KIV_EXTERN_C_END

#endif /* KIV_BASE_ITEM_FRAME_H */
