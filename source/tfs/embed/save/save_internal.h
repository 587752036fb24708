/*
 * save_internal.h - what saving and loading share: the re-encoder of items
 * between the in-memory store and its twin on disk, and the private record
 * the twin is opened on.
 *
 * C++ only.
 */
#ifndef KIV_TFS_SAVE_INTERNAL_H
#define KIV_TFS_SAVE_INTERNAL_H

#include "tfs/embed/save/save.h"
#include "base/stored/item_frame.h"

namespace kiv::tfs {

// The state of one save or load: encoders, buffers, the schema and the
// per-drawer keys, on the operation's own tag.
struct ItemCoder {
    PSP_MEMTAG tag = nullptr;
    B_ENCODER encoder = nullptr;
    KIV_BUFFER encode_buffer{};
    B_DECODER decoder = nullptr;
    KIV_BUFFER decode_buffer{};
    KIV_BUFFER compress_buffer{};
    KIV_BUFFER out{};   // the re-encoded item
    KIV_BUFFER frame{}; // a view of the frame being re-encoded, when in clear
    // An expanded row's bytes, copied out of its frame (where they lie at an
    // odd offset) to be read in place as a row buffer.
    uint64_t *rowScratch = nullptr;
    size_t rowScratchBytes = 0;
    LZMA lzma = nullptr;
    SCH_INFO sch = nullptr;
    B_UINTMAP drawerMap = nullptr; // drawer -> KIV_DRAWER_ENC_INFO
    uint32_t objCompressMinSize = SAVE_COMPRESS_MIN_SIZE;
    KIV_COMPRESS_METHOD method = KIV_COMPRESS_LZMA;
    // The drawer of the last item re-encoded, its schema record and keys: a
    // save or load takes a drawer's items one after the other.
    bool lastKnown = false;
    KIV_DRAWER lastDrawer = 0;
    SCH_DRAWER_INFO_C lastInfo = nullptr;
    KIV_ENCRYPT lastIn = nullptr;
    KIV_ENCRYPT lastOut = nullptr;
};

// Makes the coder's tag, buffers, encoder, decoder and LZMA context, and
// reads the schema from catalogJSON (NULL: none). eNOMEMORY, the catalog
// loader's codes; on failure the caller still calls coderFree.
[[nodiscard]] KIV_RETCODE coderInit(ItemCoder &c, const char *catalogJSON);
void coderFree(ItemCoder &c);

// Re-encodes one stored item (a frame, enciphered unless it is an item zero)
// of drawer at slot: deciphered with the source store's key, decoded by the
// drawer's kind in the format its frame names, encoded compact, framed
// (LZMA from objCompressMinSize on) and enciphered with the target's key.
// The result is in c.out (empty for an empty item). eSYS_ERROR for a drawer
// the schema does not know, eNOTIMPLEMENTED for a kind without encoding,
// eINVARG for a key without an encryption slot; the decoders' codes.
[[nodiscard]] KIV_RETCODE recodeItem(ItemCoder &c, KIV_DRAWER drawer, KIV_SLOT slot, const uint8_t *bytes,
                                     uint32_t len);

// The twin's database record: a copy of the in-memory database's record
// (name, directory, options) opened exclusively, without drop, lock
// manager, stamps or file list of its own.
DB_REC twinRecord(const DB_REC *db);

// Opens the twin (created when create is set) with recovery.
[[nodiscard]] KIV_RETCODE twinOpen(DB_REC *twin, KIV_BOOL_T create, DBO **dbo_d);

} // namespace kiv::tfs

#endif /* KIV_TFS_SAVE_INTERNAL_H */
