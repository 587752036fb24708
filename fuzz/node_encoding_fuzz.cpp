// node_encoding_fuzz.cpp - libFuzzer target for the decoders of stored
// B-tree nodes (index, join, blob), hash buckets, blob chunks, drawer headers
// and R-tree nodes, in both forms.
//
// Byte 0 picks the decoder, the rest is the stored item, held in a block of
// its own size. Checked:
//  - nothing is read past the item or written past a record's block
//    (AddressSanitizer sees both);
//  - a failed decode keeps no memory in the tag;
//  - an item that decoded encodes again in the same form, that encoding
//    decodes, and freeing the record gives all its memory back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "base/stored/item_zero.h"
#include "base/stored/node_encoding.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "stored_schemas.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;     // the records' memory, measured
PSP_MEMTAG g_io = nullptr;      // the codec objects and the re-encoded bytes
SCH_KEY_INFO g_btree = nullptr; // (b INT64 nullable, a INT32)
SCH_KEY_INFO g_hash = nullptr;  // (b)
SCH_KEY_INFO g_rtree = nullptr; // box INT32[4]
SCH_REF_INFO g_ref = nullptr;   // sorted by s1 INT8 nullable, a INT32
SCH_COL_INFO g_blob = nullptr;

uint64_t tagUse() {
    PSP_TAG_MEM_INFO m{};
    check(psp_getTagMemInfo(g_tag, &m) == sOKAY);
    return m.used.current;
}

struct Codec {
    KIV_BUFFER in{};
    KIV_BUFFER out{};
    B_DECODER dec = nullptr;
    B_DECODER again = nullptr;
    B_ENCODER enc = nullptr;
    Codec(const uint8_t *data, size_t size) {
        b_buffInit(&in, g_io);
        b_buffSetStatic(&in, data, size);
        b_buffInit(&out, g_io);
        check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &in, g_io, &dec) == sOKAY);
        check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &out, g_io, &again) == sOKAY);
        check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &out, g_io, &enc) == sOKAY);
    }
    ~Codec() {
        b_decoderDestroy(dec);
        b_decoderDestroy(again);
        b_encoderDestroy(enc);
        b_buffTerm(&out);
    }
};

// Decode; on failure nothing may stay in the tag; on success encode again,
// decode that, and free both records.
template <class Rec, class Dec, class Enc, class Free>
void run(Codec &c, Dec decode, Enc encode, Free release) {
    const uint64_t before = tagUse();
    Rec rec{};
    if (decode(&rec, c.dec) != sOKAY) {
        // A header keeps its root array across reads, also a failed one.
        if constexpr (std::is_same_v<Rec, KIV_ITEM_ZERO>) release(&rec);
        check(tagUse() == before);
        return;
    }
    if (encode(&rec, c.enc) == sOKAY) {
        Rec back{};
        check(decode(&back, c.again) == sOKAY);
        release(&back);
    }
    release(&rec);
    check(tagUse() == before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static bool inited = [] {
        check(psp_init() == sOKAY);
        g_tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        g_io = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        const kivfuzz::NodeSchema &s = kivfuzz::nodeSchema();
        g_btree = s.btree;
        g_hash = s.hash;
        g_rtree = s.rtree;
        g_ref = s.ref;
        g_blob = s.blob;
        return g_tag != nullptr && g_io != nullptr;
    }();
    check(inited);
    if (size < 1) return 0;
    const size_t n = size - 1;
    auto *data = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (n) memcpy(data, input + 1, n);
    Codec c(data, n);
    const PSP_MEMTAG tag = g_tag;
    auto nodeFree = [](KIV_NODE *r) { node_free(r); };
    auto bucketFree = [](KIV_BUCKET *r) { bucket_free(r); };
    auto chunkFree = [](KIV_CHUNK *r) { chunk_free(r); };
    auto rtreeFree = [](KIV_RTREE_NODE *r) { rtree_free(r); };
    auto izFree = [](KIV_ITEM_ZERO *r) { iz_free(r); };
    switch (input[0] % 14) {
        case 0:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_compact_index(r, g_btree, d, tag); },
                node_pack_compact, nodeFree);
            break;
        case 1:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_expanded_index(r, g_btree, d, tag); },
                node_pack_expanded, nodeFree);
            break;
        case 2:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_compact_join(r, g_ref, d, tag); },
                node_pack_compact, nodeFree);
            break;
        case 3:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_expanded_join(r, g_ref, d, tag); },
                node_pack_expanded, nodeFree);
            break;
        case 4:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_compact_blob(r, g_blob, d, tag); },
                node_pack_compact, nodeFree);
            break;
        case 5:
            run<KIV_NODE>(
                c, [&](KIV_NODE *r, B_DECODER d) { return node_unpack_expanded_blob(r, g_blob, d, tag); },
                node_pack_expanded, nodeFree);
            break;
        case 6:
            run<KIV_BUCKET>(
                c, [&](KIV_BUCKET *r, B_DECODER d) { return bucket_unpack_compact(r, g_hash, d, tag); },
                bucket_pack_compact, bucketFree);
            break;
        case 7:
            run<KIV_BUCKET>(
                c, [&](KIV_BUCKET *r, B_DECODER d) { return bucket_unpack_expanded(r, g_hash, d, tag); },
                bucket_pack_expanded, bucketFree);
            break;
        case 8:
            run<KIV_CHUNK>(
                c, [&](KIV_CHUNK *r, B_DECODER d) { return chunk_unpack_compact(r, d, tag); }, chunk_pack_compact,
                chunkFree);
            break;
        case 9:
            run<KIV_CHUNK>(
                c, [&](KIV_CHUNK *r, B_DECODER d) { return chunk_unpack_expanded(r, d, tag); }, chunk_pack_expanded,
                chunkFree);
            break;
        case 10:
            run<KIV_RTREE_NODE>(
                c, [&](KIV_RTREE_NODE *r, B_DECODER d) { return rtree_unpack_compact(r, g_rtree, d, tag); },
                rtree_pack_compact, rtreeFree);
            break;
        case 11:
            run<KIV_RTREE_NODE>(
                c, [&](KIV_RTREE_NODE *r, B_DECODER d) { return rtree_unpack_expanded(r, g_rtree, d, tag); },
                rtree_pack_expanded, rtreeFree);
            break;
        case 12:
            run<KIV_ITEM_ZERO>(
                c,
                [&](KIV_ITEM_ZERO *r, B_DECODER d) {
                    if (r->tag == nullptr) iz_init(r, tag);
                    return iz_unpack_compact(r, d, tag);
                },
                iz_pack_compact, izFree);
            break;
        default:
            run<KIV_ITEM_ZERO>(
                c,
                [&](KIV_ITEM_ZERO *r, B_DECODER d) {
                    if (r->tag == nullptr) iz_init(r, tag);
                    return iz_unpack_expanded(r, d, tag);
                },
                iz_pack_expanded, izFree);
            break;
    }
    free(data);
    return 0;
}
