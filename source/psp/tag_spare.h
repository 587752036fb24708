/*
 * tag_spare.h - the flag of psp_createTagEx for tags made and freed over and
 * over at one place (a cursor once an execution). Such a tag, when it is of
 * the block allocator and freed, may wait emptied on a short list of spares,
 * its small chunks kept as a recycle keeps them, for the next tag made with
 * the flag (at the same place first). A new tag made with the flag may thus
 * hold free blocks already. A spare is no live tag; the last psp_term frees
 * the spares. C++ only.
 */
#ifndef KIV_PSP_TAG_SPARE_H
#define KIV_PSP_TAG_SPARE_H

/* The flags value: no mutex (flags 1 makes one), may be a spare. */
#define PSP_TAG_SPARE 2

#endif
