// item_recode.cpp - items re-encoded between an in-memory database and its
// twin on disk: the frame opened with the source store's key, the item
// decoded by its drawer's kind and encoded compact, framed again and
// enciphered with the target store's key; and the twin's private record.

#include <cstring>

#include "tfs/embed/save/save_internal.h"
#include "base/stored/encrypt_head.h"
#include "base/stored/item_zero.h"
#include "base/stored/node_encoding.h"
#include "base/stored/row.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// The drawer's key in the coder's map, NULL when it has none.
KIV_ENCRYPT drawerKey(const kiv::tfs::ItemCoder &c, KIV_DRAWER drawer, bool out) {
    if (c.drawerMap == nullptr) return nullptr;
    B_MAP_VALUE v = 0;
    if (b_uintmapFind(c.drawerMap, drawer, &v) != sOKAY) return nullptr;
    const auto *info = reinterpret_cast<const KIV_DRAWER_ENC_INFO *>(v);
    KIV_ASSERT(info->drawerId == drawer); // the map is keyed by drawer
    return out ? info->enc_out : info->enc_in;
}

// Decodes a record with unpack (in the frame's format) and encodes it
// compact with pack; release frees what the decoder made.
template <class Rec, class Unpack, class Pack, class Release>
KIV_RETCODE viaRecord(Unpack unpack, Pack pack, Release release) {
    Rec rec{};
    KIV_TRY(unpack(&rec)); // a failed decoder frees what it made
    const KIV_RETCODE rc = pack(&rec);
    release(&rec);
    return rc;
}

// Whether a blob drawer's item is a chunk: its first field is the chunk
// marker, where a blob-index node has its entry count (at most 33).
KIV_RETCODE isChunk(const kiv::tfs::ItemCoder &c, KIV_ITEM_FORMAT format, bool *chunk) {
    uint16_t first = 0;
    if (format == KIV_ITEM_FORMAT_COMPACT) {
        KIV_TRY(b_decoderSeek(c.decoder, 0));
        KIV_TRY(b_decoderDecodeUint16(c.decoder, &first));
    } else {
        if (c.decode_buffer.len < sizeof first) return eDBCORRUPTED;
        std::memcpy(&first, c.decode_buffer.data.u8, sizeof first);
    }
    *chunk = first > KIV_NODE_MAX_ENTRIES;
    return b_decoderSeek(c.decoder, 0);
}

// An expanded row encoded compact straight from its bytes in the decode
// buffer (the length, then the row buffer): copied once into the coder's
// scratch, which keeps the fields aligned, and packed from there. The
// decoder would copy them byte by byte into a zeroed row of their own,
// freed again after the pack.
KIV_RETCODE recompactExpandedRow(kiv::tfs::ItemCoder &c, SCH_TBL_INFO_C ti) {
    const KIV_BUFFER &in = c.decode_buffer;
    constexpr size_t kLenBytes = 8;
    if (in.len < kLenBytes) return eEOD; // as the decoder answers bytes that run out
    uint64_t n = 0;
    for (size_t i = kLenBytes; i-- > 0;) n = (n << 8) | in.data.u8[i];
    if (n == 0) return row_pack_compact_expanded_bytes(nullptr, 0, ti, c.encoder);
    if (n != ti->bufferInfo.row_buffer_size) return eDBCORRUPTED;
    if (in.len - kLenBytes < n) return eEOD;
    if (c.rowScratchBytes < n) {
        auto *words = kiv::tagNewArray<uint64_t>(c.tag, (n + 7) / 8, PSP_MEM_PLAIN);
        if (words == nullptr) return eNOMEMORY;
        if (c.rowScratch != nullptr) PSP_FREE_MEM(c.rowScratch, c.tag);
        c.rowScratch = words;
        c.rowScratchBytes = static_cast<size_t>(n);
    }
    std::memcpy(c.rowScratch, in.data.u8 + kLenBytes, static_cast<size_t>(n));
    return row_pack_compact_expanded_bytes(c.rowScratch, static_cast<size_t>(n), ti, c.encoder);
}

// Decodes the item in the decode buffer by the drawer's kind and encodes it
// compact into the encode buffer.
KIV_RETCODE recompact(kiv::tfs::ItemCoder &c, SCH_DRAWER_INFO_C d, KIV_SLOT slot, KIV_ITEM_FORMAT format) {
    const bool compact = format == KIV_ITEM_FORMAT_COMPACT;
    B_DECODER dec = c.decoder;
    B_ENCODER enc = c.encoder;
    PSP_MEMTAG tag = c.tag;
    KIV_TRY(b_decoderSeek(dec, 0));
    if (slot == 0) {
        KIV_ITEM_ZERO iz;
        iz_init(&iz, tag);
        KIV_RETCODE rc = compact ? iz_unpack_compact(&iz, dec, tag) : iz_unpack_expanded(&iz, dec, tag);
        if (rc == sOKAY) rc = iz_pack_compact(&iz, enc);
        iz_free(&iz);
        return rc;
    }
    const auto packNode = [enc](KIV_NODE *n) { return node_pack_compact(n, enc); };
    switch (d->type) {
        case KIV_DRAWER_BTREE:
            return viaRecord<KIV_NODE>(
                [&](KIV_NODE *n) {
                    return compact ? node_unpack_compact_index(n, d->obj.key, dec, tag)
                                   : node_unpack_expanded_index(n, d->obj.key, dec, tag);
                },
                packNode, node_free);
        case KIV_DRAWER_HASH:
            return viaRecord<KIV_BUCKET>(
                [&](KIV_BUCKET *b) {
                    return compact ? bucket_unpack_compact(b, d->obj.key, dec, tag)
                                   : bucket_unpack_expanded(b, d->obj.key, dec, tag);
                },
                [enc](KIV_BUCKET *b) { return bucket_pack_compact(b, enc); }, bucket_free);
        case KIV_DRAWER_REF:
            return viaRecord<KIV_NODE>(
                [&](KIV_NODE *n) {
                    return compact ? node_unpack_compact_join(n, d->obj.ref, dec, tag)
                                   : node_unpack_expanded_join(n, d->obj.ref, dec, tag);
                },
                packNode, node_free);
        case KIV_DRAWER_BLOB: {
            bool chunk = false;
            KIV_TRY(isChunk(c, format, &chunk));
            if (chunk)
                return viaRecord<KIV_CHUNK>(
                    [&](KIV_CHUNK *k) {
                        return compact ? chunk_unpack_compact(k, dec, tag) : chunk_unpack_expanded(k, dec, tag);
                    },
                    [enc](KIV_CHUNK *k) { return chunk_pack_compact(k, enc); }, chunk_free);
            return viaRecord<KIV_NODE>(
                [&](KIV_NODE *n) {
                    return compact ? node_unpack_compact_blob(n, d->obj.col, dec, tag)
                                   : node_unpack_expanded_blob(n, d->obj.col, dec, tag);
                },
                packNode, node_free);
        }
        case KIV_DRAWER_TABLE:
            if (!compact) return recompactExpandedRow(c, d->obj.tbl);
            return viaRecord<KIV_ROW>(
                [&](KIV_ROW *r) {
                    // The row id is not stored: any value decodes the same bytes.
                    return row_unpack_compact(r, dec, slot, d->obj.tbl, tag, nullptr, nullptr);
                },
                [enc](KIV_ROW *r) { return row_pack_compact(r, enc); }, row_free);
        case KIV_DRAWER_RTREE:
            return viaRecord<KIV_RTREE_NODE>(
                [&](KIV_RTREE_NODE *n) {
                    return compact ? rtree_unpack_compact(n, d->obj.key, dec, tag)
                                   : rtree_unpack_expanded(n, d->obj.key, dec, tag);
                },
                [enc](KIV_RTREE_NODE *n) { return rtree_pack_compact(n, enc); }, rtree_free);
        default:
            return eNOTIMPLEMENTED;
    }
}

// Makes b a view of len bytes at bytes, as a buffer over its caller's
// bytes is (size 0: never written nor freed); the coder's frame view never
// owns memory of its own.
void viewBytes(KIV_BUFFER *b, const uint8_t *bytes, uint32_t len) {
    KIV_ASSERT(b->size == 0);
    b->data.ptr = const_cast<uint8_t *>(bytes);
    b->len = len;
    b->pos = 0;
}

// Whether a frame in clear is already what re-encoding it would give: a
// compact item stored uncompressed, too short for compression, of a kind
// that has an encoding. Both stores hold that frame alike, so its bytes
// pass as they are; their decoders check them when the item is read.
bool passesAsItIs(const kiv::tfs::ItemCoder &c, SCH_DRAWER_INFO_C d, KIV_SLOT slot, const uint8_t *bytes,
                  uint32_t len) {
    if (bytes[0] != OBJ_COMPACT_NONE || len - 1 >= c.objCompressMinSize || c.method != KIV_COMPRESS_LZMA) return false;
    if (len % KIV_ITEM_FRAME_ALIGN != 0) return false;
    // Every kind from B-tree to R-tree has an encoding (recompact).
    return slot == 0 || static_cast<uint32_t>(d->type) <= static_cast<uint32_t>(KIV_DRAWER_RTREE);
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE coderInit(ItemCoder &c, const char *catalogJSON) {
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &c.tag, __FILE__, __LINE__));
    b_buffInit(&c.encode_buffer, c.tag);
    b_buffInit(&c.decode_buffer, c.tag);
    b_buffInit(&c.compress_buffer, c.tag);
    b_buffInit(&c.out, c.tag);
    b_buffInit(&c.frame, c.tag);
    KIV_TRY(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &c.encode_buffer, c.tag, &c.encoder));
    KIV_TRY(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &c.decode_buffer, c.tag, &c.decoder));
    KIV_TRY(b_lzmaCreate(&c.lzma));
    // No database is unicode-enabled (the option is reserved, always off):
    // wide text columns have their UTF-8 layout, as the item cache wrote them.
    if (catalogJSON != nullptr) KIV_TRY(sch_read_database_schema(&c.sch, nullptr, catalogJSON, KIV_FALSE));
    return sOKAY;
}

void coderFree(ItemCoder &c) {
    dboFreeEncInfo(c.drawerMap, c.tag);
    if (c.sch != nullptr) sch_destroy(c.sch);
    if (c.lzma != nullptr) b_lzmaDestroy(c.lzma);
    if (c.decoder != nullptr) b_decoderDestroy(c.decoder);
    if (c.encoder != nullptr) b_encoderDestroy(c.encoder);
    if (c.tag != nullptr) {
        b_buffTerm(&c.encode_buffer);
        b_buffTerm(&c.decode_buffer);
        b_buffTerm(&c.compress_buffer);
        b_buffTerm(&c.out);
        b_buffTerm(&c.frame);
        if (c.rowScratch != nullptr) PSP_FREE_MEM(c.rowScratch, c.tag);
        PSP_FREE_TAG(c.tag);
    }
    c = ItemCoder{};
}

KIV_RETCODE recodeItem(ItemCoder &c, KIV_DRAWER drawer, KIV_SLOT slot, const uint8_t *bytes, uint32_t len) {
    if (!c.lastKnown || c.lastDrawer != drawer) {
        SCH_DRAWER_INFO_C info = sch_drawer(c.sch, drawer);
        if (info == nullptr) return eSYS_ERROR;
        c.lastInfo = info;
        c.lastIn = drawerKey(c, drawer, false);
        c.lastOut = drawerKey(c, drawer, true);
        c.lastDrawer = drawer;
        c.lastKnown = true;
    }
    SCH_DRAWER_INFO_C d = c.lastInfo;
    b_buffReset(&c.out);
    if (len == 0) return sOKAY;
    KIV_ASSERT(bytes != nullptr);
    // Item zero is stored in clear; the frame is deciphered in a copy of
    // its own, so the source store's bytes stay as they are.
    KIV_ENCRYPT in = slot == 0 ? nullptr : c.lastIn;
    KIV_ENCRYPT out = slot == 0 ? nullptr : c.lastOut;
    const auto *outHead = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(out);
    if (outHead != nullptr && outHead->encFcn == nullptr) return eINVARG; // never write a clear item instead
    if (in == nullptr && out == nullptr && passesAsItIs(c, d, slot, bytes, len))
        return b_buffEmitBytesBulk(&c.out, bytes, len);
    KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
    if (in == nullptr && (bytes[0] == OBJ_EXPANDED_NONE || bytes[0] == OBJ_COMPACT_NONE)) {
        // An uncompressed frame in clear (its header one byte): the item is
        // the bytes after the header, padding zeros included, as
        // obj_convert_in would lend them.
        if (c.decode_buffer.size != 0) b_buffTerm(&c.decode_buffer); // a view from here on
        viewBytes(&c.decode_buffer, bytes + 1, len - 1);
        format = static_cast<KIV_ITEM_FORMAT>(bytes[0] & 0xF0);
    } else {
        // A frame in clear is read where it lies; one to decipher is copied
        // first, deciphered in the copy.
        KIV_BUFFER *frame = &c.frame;
        if (in == nullptr) {
            viewBytes(frame, bytes, len);
        } else {
            frame = &c.compress_buffer;
            b_buffReset(frame);
            KIV_TRY(b_buffEmitBytesBulk(frame, bytes, len));
        }
        b_buffReset(&c.decode_buffer);
        KIV_TRY(obj_convert_in(&c.decode_buffer, frame, in, &format, c.lzma));
    }
    b_buffReset(&c.encode_buffer);
    b_encoderReset(c.encoder);
    KIV_TRY(recompact(c, d, slot, format));
    KIV_TRY(obj_compress(c.lzma, c.method, c.objCompressMinSize, KIV_ITEM_FORMAT_COMPACT, &c.encode_buffer, &c.out));
    KIV_ASSERT(c.out.len % KIV_ITEM_FRAME_ALIGN == 0); // whole cipher blocks
    if (outHead != nullptr) outHead->encFcn(outHead->data, c.out.data.u8, static_cast<uint32_t>(c.out.len));
    return sOKAY;
}

DB_REC twinRecord(const DB_REC *db) {
    DB_REC twin{};
    twin.name = db->name;
    twin.path = db->path;
    twin.mode = static_cast<KIV_OPEN_MODE>(DB_OPEN_MODE_EXCLUSIVE);
    twin.sem = PSP_SEM_INVALID;
    twin.lmData.lmSem = PSP_SEM_INVALID;
    twin.config = db->config;
    twin.config.storage_media = KIV_PRIVATE_STORE_ON_DISK;
    twin.config.drop = KIV_FALSE;
    twin.magic = DB_REC_MAGIC;
    twin.open = KIV_TRUE;
    twin.tag = db->tag;
    return twin;
}

KIV_RETCODE twinOpen(DB_REC *twin, KIV_BOOL_T create, DBO **dbo_d) {
    return dbo_open(KIV_PRIVATE_STORE_ON_DISK, twin, create, KIV_TRUE, nullptr, dbo_d);
}

} // namespace kiv::tfs
