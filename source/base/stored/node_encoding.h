/*
 * node_encoding.h - stored forms of B-tree nodes (index, join and blob-chunk
 * indexes), hash buckets and blob chunks.
 *
 * Each kind has a compact form (varints, only the values that are present)
 * and an expanded form (raw memory in bulk). The core engine chooses the form
 * per item, frames the bytes and calls the matching decoder when it reads the
 * item back. Decoders fill a caller's record, allocate its storage from the
 * tag given and free it again when they fail; node_free, bucket_free and
 * chunk_free release it afterwards.
 *
 * Node and bucket blocks are allocated once for their full capacity (33 node
 * entries, 31 bucket entries) so the core can insert without reallocating.
 */
#ifndef KIV_BASE_NODE_ENCODING_H
#define KIV_BASE_NODE_ENCODING_H

#include <stddef.h>
#include <stdint.h>

#include "base/codec/codec.h"
#include "kivtypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

#define KIV_NODE_MAX_ENTRIES 33
#define KIV_BUCKET_MAX_ENTRIES 31

/* Sequence number of a chunk within its blob value. */
typedef uint64_t KIV_CHUNK_SEQ;

typedef enum KIV_NODE_TYPE_E { KIV_INDEX_NODE = 0, KIV_JOIN_NODE = 1, KIV_BLOB_NODE = 2 } KIV_NODE_TYPE;

/* Entry of a blob node: the chunk's owner row and its sequence number. */
typedef struct KIV_BLOB_NODE_DATA {
    KIV_SLOT slot;
    KIV_CHUNK_SEQ seq;
} KIV_BLOB_NODE_DATA;

/* Allocated for 33 entries, zero-filled: node_data holds 33 entries of
 * slotItemLen bytes one after another. */
typedef struct KIV_NODE_SLOT_DATA {
    KIV_SLOT children[KIV_NODE_MAX_ENTRIES + 1]; /* used + 1 meaningful */
    KIV_SLOT ids[KIV_NODE_MAX_ENTRIES];          /* row of each entry */
    uint8_t node_data[];
} KIV_NODE_SLOT_DATA;

typedef struct KIV_NODE {
    PSP_MEMTAG tag;
    KIV_SLOT slot;
    uint16_t slotItemLen;
    void *ptr; /* SCH_KEY_INFO, SCH_REF_INFO or SCH_COL_INFO by type */
    KIV_NODE_SLOT_DATA *slotData;
    KIV_NODE_TYPE type;
    uint16_t used;
    /* Set by the core's B-tree once it has checked the node's shape for a
     * read, or after it added an entry in place to a node it checked when
     * reading it for writing; cleared whenever the node is taken for
     * writing, so that a node is checked once after it was decoded or
     * changed otherwise, not at every read. */
    uint8_t shapeChecked;
} KIV_NODE;

/* One bucket entry, 40 bytes in the bucket block. The expanded form stores
 * these records as they are in memory (pointers included, rebuilt on read). */
typedef struct KIV_BUCKET_ENTRY_S {
    void *data;    /* the entry's key buffer */
    KIV_SLOT *ids; /* the entry's row slots */
    uint32_t numIds;
    uint32_t maxIds; /* slots reserved for the entry */
    KIV_BOOL_T hashIsValid;
    uint64_t hashValue;
} KIV_BUCKET_ENTRY;

typedef struct KIV_BUCKET {
    PSP_MEMTAG tag;
    SCH_KEY_INFO_C ki;
    uint32_t depth;
    uint32_t numEntries; /* at most 31 */
    size_t bucket_data_len;
    void *bucket_data; /* entries, key buffers, slot area in one block */
    KIV_BUCKET_ENTRY *entries;
    uint8_t *key_data;
    KIV_SLOT *slots;
} KIV_BUCKET;

typedef struct KIV_CHUNK {
    PSP_MEMTAG tag;
    KIV_SLOT owner;
    KIV_CHUNK_SEQ seq;
    uint32_t len;
    KIV_BOOL_T unicode; /* not stored */
    uint8_t *bytes;
} KIV_CHUNK;

/* ---- encoders: sOKAY or the first error of the encoder ------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_pack_compact(const KIV_NODE *node, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_pack_expanded(const KIV_NODE *node, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE bucket_pack_compact(const KIV_BUCKET *bucket, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE bucket_pack_expanded(const KIV_BUCKET *bucket, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE chunk_pack_compact(const KIV_CHUNK *chunk, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE chunk_pack_expanded(const KIV_CHUNK *chunk, B_ENCODER encoder);

/* ---- decoders --------------------------------------------------------------
 * Each starts at position 0 of the decoder's buffer. eDBCORRUPTED for counts
 * beyond the capacity or the input, eRANGE for a column index that names no
 * element or sort column, eNOMEMORY, or the decoder's own error. */

typedef KIV_RETCODE (*KIV_NODE_ENTRY_DECODER)(KIV_NODE *node, B_DECODER decoder);

KIV_NODISCARD KIV_RETCODE node_unpack_compact(KIV_NODE *node, B_DECODER decoder, KIV_NODE_ENTRY_DECODER entries,
                                              PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE node_unpack_expanded(KIV_NODE *node, B_DECODER decoder, KIV_NODE_ENTRY_DECODER entries,
                                               PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_compact_index(KIV_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                               PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_expanded_index(KIV_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                                PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_compact_join(KIV_NODE *node, SCH_REF_INFO_C ref, B_DECODER decoder,
                                                              PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_expanded_join(KIV_NODE *node, SCH_REF_INFO_C ref, B_DECODER decoder,
                                                               PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_compact_blob(KIV_NODE *node, SCH_COL_INFO_C col, B_DECODER decoder,
                                                              PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE node_unpack_expanded_blob(KIV_NODE *node, SCH_COL_INFO_C col, B_DECODER decoder,
                                                               PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE node_unpack_compact_index_data(KIV_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE node_unpack_compact_join_data(KIV_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE node_unpack_compact_blob_data(KIV_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE node_unpack_expanded_index_data(KIV_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE node_unpack_expanded_join_data(KIV_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE node_unpack_expanded_blob_data(KIV_NODE *node, B_DECODER decoder);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE bucket_unpack_compact(KIV_BUCKET *bucket, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                           PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE bucket_unpack_expanded(KIV_BUCKET *bucket, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                            PSP_MEMTAG tag);
/* Rebuilds the entry, key-data and slot pointers of the bucket's block from
 * the key's bucket layout and the stored reservations. */
KIV_EXPORT void bucket_set_offsets(KIV_BUCKET *bucket);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE chunk_unpack_compact(KIV_CHUNK *chunk, B_DECODER decoder, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE chunk_unpack_expanded(KIV_CHUNK *chunk, B_DECODER decoder, PSP_MEMTAG tag);

/* Release what the record owns from its tag; bucket_free also clears the
 * whole record. */
KIV_EXPORT void node_free(KIV_NODE *node);
KIV_EXPORT void bucket_free(KIV_BUCKET *bucket);
KIV_EXPORT void chunk_free(KIV_CHUNK *chunk);

/* Raw runs as in memory: the bulk callback when there is one. Reading, a run
 * longer than the bytes left is eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE node_put_raw(B_ENCODER encoder, const void *data, size_t size);
KIV_NODISCARD KIV_RETCODE node_get_raw(B_DECODER decoder, void *data, size_t size);

KIV_EXTERN_C_END

#endif /* KIV_BASE_NODE_ENCODING_H */
