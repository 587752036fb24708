// save_kinds_test.cpp - items of every drawer kind of a catalog with keys,
// a blob and a reference cross between the stores decoded by their drawer's
// kind: held expanded in memory, the twin and the loaded store hold the
// compact encoding of the same record (B-tree and reference nodes, a hash
// bucket, a blob chunk and a blob-index node, told apart by their leading
// field).

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "save_fixture.h"
#include "base/stored/node_encoding.h"

namespace {

using savetest::readTwin;
using savetest::Store;

// Each record is built by hand for one of these drawers, packed both ways, written expanded,
// saved, then checked in the twin and in a second store loaded from it. The ids have to agree with
// kReferenceCatalog, because the test takes the key, column or reference description from the
// drawer's object.
constexpr KIV_DRAWER kBtree = 6, kBlob = 7, kHash = 9, kRef = 10;

class SaveKinds : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, sch_read_database_schema(&sch_, nullptr, kivtest::kReferenceCatalog, KIV_FALSE));
        ASSERT_EQ(sOKAY, b_lzmaCreate(&lzma_));
    }
    // The blocks go back under the tag they were taken with. googletest also runs this after a
    // SetUp that failed, so either handle may still be null here.
    void TearDown() override {
        for (void *p : blocks_) PSP_FREE_MEM(p, tag_);
        b_lzmaDestroy(lzma_);
        sch_destroy(sch_);
    }
    // The fixture owns the block until TearDown, so nodes and buckets can be copied or dropped
    // freely. The memory is asked for zeroed, and the tests set only the fields they need.
    void *block(size_t n) {
        void *p = PSP_GET_MEM(n, tag_, PSP_MEM_ZERO, nullptr);
        blocks_.push_back(p);
        return p;
    }
    // ptr is borrowed, and copies of the node share one slotData. The slot area is 33 items on top
    // of the struct: 264 bytes for an itemLen of 8.
    KIV_NODE node(KIV_NODE_TYPE type, void *ptr, size_t itemLen, uint16_t used) {
        KIV_NODE n{};
        n.tag = tag_;
        n.type = type;
        n.ptr = ptr;
        n.slotItemLen = static_cast<uint16_t>(itemLen);
        n.used = used;
        n.slotData = static_cast<KIV_NODE_SLOT_DATA *>(block(sizeof(KIV_NODE_SLOT_DATA) + 33 * itemLen));
        return n;
    }
    template <class Pack>
    std::string encode(Pack pack) {
        return savetest::packWith(tag_, pack);
    }
    // format has to name the encoding the bytes were packed in.
    std::string frame(const std::string &encoded, KIV_ITEM_FORMAT format) {
        return savetest::frameWith(lzma_, tag_, encoded, format);
    }
    // The item a frame holds, and its format.
    std::string open(const std::string &stored, KIV_ITEM_FORMAT *format) {
        // The checks here are EXPECTs because an ASSERT cannot return from a function with a
        // result, and both buffers must still be released. The result is copied out by length,
        // since the item may hold zero bytes.
        KIV_BUFFER in{}, dec{};
        b_buffInit(&in, tag_);
        b_buffInit(&dec, tag_);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&in, stored.data(), stored.size()));
        EXPECT_EQ(sOKAY, obj_convert_in(&dec, &in, nullptr, format, lzma_));
        std::string out(dec.data.str, dec.len);
        b_buffTerm(&in);
        b_buffTerm(&dec);
        return out;
    }

    kivtest::Tag tag_;
    SCH_INFO sch_ = nullptr;
    LZMA lzma_ = nullptr;
    std::vector<void *> blocks_;
};

TEST_F(SaveKinds, EveryKindIsStoredCompactInBothStores) {
    // The records, each packed expanded (what memory holds) and compact
    // (what both stores must end up with).
    struct Case {
        const char *what;
        KIV_DRAWER drawer;
        std::string expanded, compact;
    };
    std::vector<Case> cases;
    {
        SCH_KEY_INFO_C k = sch_drawer(sch_, kBtree)->obj.key;
        KIV_NODE n = node(KIV_INDEX_NODE, const_cast<SCH_KEY_INFO>(k), k->byte_len, 1);
        // One key in use means two children, one on each side of it.
        n.slotData->children[0] = 11;
        n.slotData->children[1] = 12;
        n.slotData->ids[0] = 5;
        const int32_t v = 42;
        // Key fields lie at offsets the catalog gives, so the value is copied in bytewise. An
        // offset of 0 for the has-value byte is taken to mean that there is none.
        std::memcpy(n.slotData->node_data + k->elems[0].ptr, &v, sizeof v);
        if (k->elems[0].has_value_off != 0) n.slotData->node_data[k->elems[0].has_value_off] = 1;
        cases.push_back({"btree node", kBtree, encode([&](B_ENCODER e) { return node_pack_expanded(&n, e); }),
                         encode([&](B_ENCODER e) { return node_pack_compact(&n, e); })});
    }
    {
        SCH_KEY_INFO_C k = sch_drawer(sch_, kHash)->obj.key;
        const KIV_BUCKET_BUFFER_INFO &bi = k->bufferInfo;
        KIV_BUCKET b{};
        b.tag = tag_;
        b.ki = k;
        // The id area gets at least 31 * 8 = 248 bytes, eight for each of the 31 entries with room
        // for one id; a larger id_len wins.
        b.bucket_data_len = bi.bucket_len + bi.data_len + std::max<size_t>(31 * 8, bi.id_len);
        b.bucket_data = block(b.bucket_data_len);
        auto *entries = static_cast<KIV_BUCKET_ENTRY *>(b.bucket_data);
        // The entries are reached through bucket_data here because b.entries is usable only after
        // bucket_set_offsets, which has to find maxIds already set.
        for (uint32_t i = 0; i < 31; ++i) entries[i].maxIds = 1;
        bucket_set_offsets(&b);
        b.depth = 3;
        b.numEntries = 1;
        const int64_t v = 77;
        auto *d = static_cast<uint8_t *>(b.entries[0].data);
        std::memcpy(d + k->elems[0].ptr, &v, sizeof v);
        if (k->elems[0].has_value_off != 0) d[k->elems[0].has_value_off] = 1;
        b.entries[0].numIds = 1;
        b.entries[0].ids[0] = 9;
        cases.push_back({"hash bucket", kHash, encode([&](B_ENCODER e) { return bucket_pack_expanded(&b, e); }),
                         encode([&](B_ENCODER e) { return bucket_pack_compact(&b, e); })});
    }
    {
        uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o'};
        KIV_CHUNK c{tag_, 3, 1, sizeof bytes, KIV_FALSE, bytes};
        cases.push_back({"blob chunk", kBlob, encode([&](B_ENCODER e) { return chunk_pack_expanded(&c, e); }),
                         encode([&](B_ENCODER e) { return chunk_pack_compact(&c, e); })});
    }
    {
        SCH_COL_INFO_C col = sch_drawer(sch_, kBlob)->obj.col;
        // This shares drawer kBlob with the chunk above, so the drawer alone does not settle how
        // an item is decoded.
        KIV_NODE n = node(KIV_BLOB_NODE, const_cast<SCH_COL_INFO>(col), sizeof(KIV_BLOB_NODE_DATA), 1);
        n.slotData->ids[0] = 4;
        const KIV_BLOB_NODE_DATA bd{3, 1};
        std::memcpy(n.slotData->node_data, &bd, sizeof bd);
        cases.push_back({"blob index node", kBlob, encode([&](B_ENCODER e) { return node_pack_expanded(&n, e); }),
                         encode([&](B_ENCODER e) { return node_pack_compact(&n, e); })});
    }
    {
        SCH_REF_INFO_C r = sch_drawer(sch_, kRef)->obj.ref;
        // With no keys in use the node still has its one child.
        KIV_NODE n = node(KIV_JOIN_NODE, const_cast<SCH_REF_INFO>(r), 8, 0);
        n.slotData->children[0] = 21;
        cases.push_back({"empty reference node", kRef, encode([&](B_ENCODER e) { return node_pack_expanded(&n, e); }),
                         encode([&](B_ENCODER e) { return node_pack_compact(&n, e); })});
    }
    for (const Case &c : cases) ASSERT_NE(c.expanded, c.compact) << c.what; // the save has work to do

    // What a store holds must open as the compact record (with its frame's
    // padding).
    const auto expectCompact = [&](const std::string &stored, const Case &c) {
        // Starts as expanded, so an open that never sets the format fails the next check.
        KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_EXPANDED;
        const std::string item = open(stored, &format);
        EXPECT_EQ(KIV_ITEM_FORMAT_COMPACT, format) << c.what;
        // Guards the unsigned subtraction below. With a compact record of 13 bytes and an item of
        // 16, the first 13 must match and the last 3 be zero. A failed ASSERT leaves only this
        // lambda, so the remaining cases are still checked.
        ASSERT_GE(item.size(), c.compact.size()) << c.what;
        EXPECT_EQ(c.compact, item.substr(0, c.compact.size())) << c.what;
        EXPECT_EQ(std::string(item.size() - c.compact.size(), '\0'), item.substr(c.compact.size())) << c.what;
    };
    {
        Store s(tmp_.path());
        ASSERT_EQ(sOKAY, s.openRc);
        // Must be set before the save, which decodes each item by its drawer in this catalog.
        s.rec.catalogJSON = const_cast<char *>(kivtest::kReferenceCatalog);
        // Slots run on across drawers: B-tree 1, hash 2, chunk 3, blob index 4, reference 5. The
        // later loops find the items by walking cases in the same order from 1.
        KIV_SLOT slot = 1;
        for (const Case &c : cases)
            ASSERT_EQ(sOKAY, s.write(c.drawer, {{slot++, frame(c.expanded, KIV_ITEM_FORMAT_EXPANDED)}}, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
        const auto twin = readTwin(s.rec);
        ASSERT_EQ(sOKAY, twin.rc);
        slot = 1;
        for (const Case &c : cases) expectCompact(twin.items.at({c.drawer, slot++}), c);
    }
    // The first store's scope has ended, so these items can come only from the twin.
    Store back(tmp_.path(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, kivtest::kReferenceCatalog, nullptr, &back.rec));
    KIV_SLOT slot = 1;
    for (const Case &c : cases) expectCompact(back.bytes(c.drawer, slot++), c);
}

} // namespace
