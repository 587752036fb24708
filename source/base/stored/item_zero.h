/*
 * item_zero.h - stored forms of a drawer's header (item zero) and of R-tree
 * nodes.
 *
 * Slot 0 of every drawer holds the header: the next slot to hand out, the
 * number of live items, the drawer's encryption type and keys, and the roots
 * of the AVL trees kept in a table drawer's rows. R-tree keys keep their nodes
 * as items of their own drawer. Both have a compact form (varints) and an
 * expanded form (raw memory), framed and stored by the core engine.
 */
#ifndef KIV_BASE_ITEM_ZERO_H
#define KIV_BASE_ITEM_ZERO_H

#include <stdint.h>

#include "base/codec/codec.h"
#include "kivtypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

#define KIV_RTREE_MAX_ENTRIES 32
/* Largest value of an R-tree key's column, in bytes. */
#define KIV_RTREE_MAX_VALUE_LEN 64

typedef struct KIV_ITEM_ZERO {
    PSP_MEMTAG tag;      /* avlRoots comes from here */
    KIV_BOOL_T modified; /* the header needs writing; not stored */
    KIV_SLOT next;       /* next slot to hand out */
    KIV_SLOT total;      /* live items */
    KIV_ENC_TYPE encType;
    uint8_t dbKey[16];
    uint8_t drawerKey[16];
    KIV_KEY_INDEX numAvls;
    KIV_SLOT *avlRoots; /* root row of each AVL tree, by AVL index */
} KIV_ITEM_ZERO;

typedef double KIV_RTREE_BOUNDARY;

/* Allocated for 32 entries, zero-filled: boundary holds 32 entries of
 * 2 x dim coordinates, one after another. */
typedef struct KIV_RTREE_SLOT_DATA {
    KIV_SLOT ids[KIV_RTREE_MAX_ENTRIES]; /* child nodes, or rows in a leaf */
    KIV_RTREE_BOUNDARY boundary[];
} KIV_RTREE_SLOT_DATA;

typedef struct KIV_RTREE_NODE {
    uint16_t used;  /* at most 32 */
    uint16_t level; /* 0 for a leaf */
    uint16_t dim;
    KIV_SLOT slot;
    PSP_MEMTAG tag;
    SCH_KEY_INFO_C ki;
    KIV_RTREE_SLOT_DATA *slotData;
} KIV_RTREE_NODE;

/* A fresh header: next 1, everything else zero, no AVL roots. */
KIV_EXPORT void iz_init(KIV_ITEM_ZERO *iz, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE iz_pack_compact(const KIV_ITEM_ZERO *iz, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE iz_pack_expanded(const KIV_ITEM_ZERO *iz, B_ENCODER encoder);
/* Read into a record that iz_init or an earlier read prepared; the root
 * array is grown when the stored count is larger, never shrunk. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE iz_unpack_compact(KIV_ITEM_ZERO *iz, B_DECODER decoder, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE iz_unpack_expanded(KIV_ITEM_ZERO *iz, B_DECODER decoder, PSP_MEMTAG tag);
KIV_EXPORT void iz_free(KIV_ITEM_ZERO *iz);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE rtree_pack_compact(const KIV_RTREE_NODE *node, B_ENCODER encoder);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE rtree_pack_expanded(const KIV_RTREE_NODE *node, B_ENCODER encoder);
/* eRANGE for a key that is not an R-tree key of at most 64 bytes;
 * eDBCORRUPTED for more than 32 entries or a short input. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE rtree_unpack_compact(KIV_RTREE_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                          PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE rtree_unpack_expanded(KIV_RTREE_NODE *node, SCH_KEY_INFO_C key, B_DECODER decoder,
                                                           PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE rtree_unpack_compact_boundary_data(KIV_RTREE_NODE *node, B_DECODER decoder);
KIV_NODISCARD KIV_RETCODE rtree_unpack_expanded_boundary_data(KIV_RTREE_NODE *node, B_DECODER decoder);
KIV_EXPORT void rtree_free(KIV_RTREE_NODE *node);

KIV_EXTERN_C_END

#endif /* KIV_BASE_ITEM_ZERO_H */
