// node_encoding_test.cpp - stored forms of B-tree nodes (index, join, blob),
// hash buckets and blob chunks: exact compact bytes for small cases, round
// trips through both forms (NULL sort and key columns included), and the
// refusals of hostile input (counts beyond capacity, totals beyond the slot
// area, unknown column indexes, short input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "kivtest.h"
#include "schema_fixture.h"
#include "base/stored/node_encoding.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

using kivtest::Bytes;
using kivtest::hex;

// Fixture for B-tree nodes, and base of the bucket fixture. It builds small schemas and in-memory
// nodes; tests write entries at the offsets the finalized schema reports, pack them, read them
// back into a second record and compare the raw blocks.
class NodeEncoding : public kivtest::SchemaCodecTest {
  protected:
    // Keys here allow duplicates.
    SCH_KEY_INFO key(SCH_TBL_INFO t, const std::vector<KIV_COL_INDEX> &cols, KIV_KEY_METHOD method) {
        // This overload hides the base class's key(), so the base version has to be called by its
        // qualified name. The same holds for reference() below.
        return SchemaCodecTest::key(t, cols, method, KIV_KEY_TYPE_NONUNIQUE);
    }

    // Owner table o(id) and member m(oid, s1 INT8 nullable, s2 INT32) with a
    // reference m -> o sorted by the given member columns.
    SCH_REF_INFO reference(std::vector<KIV_COL_INDEX> sortCols) {
        // The owner gets its own key on id before the member table refers to it. Both tables are
        // finalized at the end, once the reference exists, and the offsets in sort_cols are read
        // by the tests only after that.
        SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}});
        key(owner, {0}, KIV_KEY_METHOD_BTREE);
        SCH_TBL_INFO t = table("m", {{"oid", KIV_INT32, true}, {"s1", KIV_INT8, false}, {"s2", KIV_INT32, true}});
        SCH_REF_INFO r = SchemaCodecTest::reference(t, owner, {0}, sortCols);
        EXPECT_EQ(sOKAY, sch_tbl_finalize(owner, KIV_TRUE));
        EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        return r;
    }

    // A node record with its block, as the core would hold it.
    KIV_NODE makeNode(KIV_NODE_TYPE type, void *ptr, size_t itemLen, uint16_t used) {
        KIV_NODE n{};
        n.tag = tag;
        n.type = type;
        n.ptr = ptr;
        n.slotItemLen = static_cast<uint16_t>(itemLen);
        n.used = used;
        // Space for 33 entries, the capacity of a node, is reserved even when used is smaller.
        // Zeroed memory matters: an entry whose has-value byte is not set counts as NULL, and
        // unused bytes compare equal after a round trip.
        n.slotData = static_cast<KIV_NODE_SLOT_DATA *>(
            PSP_GET_MEM(sizeof(KIV_NODE_SLOT_DATA) + 33 * itemLen, tag, PSP_MEM_ZERO, nullptr));
        return n;
    }
    // Entries lie back to back after the fixed part, slotItemLen bytes apart. The index is not
    // checked against used, so callers stay below 33.
    uint8_t *entry(const KIV_NODE &n, uint32_t i) { return n.slotData->node_data + size_t{i} * n.slotItemLen; }
};

// ---- index nodes --------------------------------------------------------------

TEST_F(NodeEncoding, IndexLeafCompactBytesAndRoundTrip) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    SCH_KEY_INFO k = key(t, {0}, KIV_KEY_METHOD_BTREE);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    // A single NOT NULL INT32 needs no has-value byte, so an entry is just the 4 value bytes and
    // can be copied to offset 0.
    ASSERT_EQ(4u, k->byte_len);
    KIV_NODE n = makeNode(KIV_INDEX_NODE, k, k->byte_len, 2);
    n.slotData->ids[0] = 7;
    n.slotData->ids[1] = 9;
    // In zigzag form 5 becomes 10 (0x0A) and -3 becomes 5, the two values that end the expected
    // bytes.
    const int32_t v0 = 5, v1 = -3;
    memcpy(entry(n, 0), &v0, 4);
    memcpy(entry(n, 1), &v1, 4);
    ASSERT_EQ(sOKAY, node_pack_compact(&n, enc));
    // used, three children, two ids, then per entry: count 1, column 0, zigzag value.
    EXPECT_EQ("02 00 00 00 07 09 01 00 0A 01 00 05", hex(written()));

    KIV_NODE back{};
    ASSERT_EQ(sOKAY, node_unpack_compact_index(&back, k, dec, tag));
    EXPECT_EQ(2u, back.used);
    EXPECT_EQ(KIV_INDEX_NODE, back.type);
    EXPECT_EQ(4u, back.slotItemLen);
    EXPECT_EQ(9u, back.slotData->ids[1]);
    EXPECT_EQ(0, memcmp(n.slotData->node_data, back.slotData->node_data, 8));
    node_free(&back);

    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, node_pack_expanded(&n, enc));
    // A 2-byte count, used + 1 = 3 children, 2 ids and 2 raw entries of 4 bytes: 2 + 24 + 16 + 8 =
    // 50.
    EXPECT_EQ(2u + 3 * 8 + 2 * 8 + 2 * 4, buf.len);
    ASSERT_EQ(sOKAY, node_unpack_expanded_index(&back, k, dec, tag));
    // Covers the fixed part with ids and children plus both entries, so array places beyond used
    // must come back as zero too.
    EXPECT_EQ(0, memcmp(n.slotData, back.slotData, sizeof(KIV_NODE_SLOT_DATA) + 8));
    node_free(&back);
    node_free(&n);
}

TEST_F(NodeEncoding, EmptyNodeInBothForms) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    SCH_KEY_INFO k = key(t, {0}, KIV_KEY_METHOD_BTREE);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    KIV_NODE n = makeNode(KIV_INDEX_NODE, k, k->byte_len, 0);
    // A child in an empty node shows how the forms differ: the compact one stops after the count
    // of 0 and drops the child, while the expanded one still writes used + 1 = 1 child,
    // little-endian, as 22 11 and six zeros.
    n.slotData->children[0] = 0x1122;
    ASSERT_EQ(sOKAY, node_pack_compact(&n, enc));
    EXPECT_EQ("00", hex(written()));
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, node_pack_expanded(&n, enc));
    EXPECT_EQ("00 00 22 11 00 00 00 00 00 00", hex(written()));
    KIV_NODE back{};
    ASSERT_EQ(sOKAY, node_unpack_expanded_index(&back, k, dec, tag));
    EXPECT_EQ(0u, back.used);
    EXPECT_EQ(0x1122u, back.slotData->children[0]);
    node_free(&back);
    node_free(&n);
}

// A NULL element writes nothing; read back its has-value byte is 0 in the
// compact form and as stored in the expanded form.
TEST_F(NodeEncoding, IndexEntryWithNullElement) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT64, false}});
    SCH_KEY_INFO k = key(t, {1, 0}, KIV_KEY_METHOD_BTREE);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    // The key lists column 1 first, so elems[0] describes b and elems[1] describes a; elems
    // follows key order and not table order.
    const SCH_ELEM_INFO_C eb = &k->elems[0], ea = &k->elems[1];
    // Offset 0 means that an element has no has-value byte. Without this check the test would
    // write its flag over the first byte of the entry.
    ASSERT_NE(0u, eb->has_value_off);
    KIV_NODE n = makeNode(KIV_INDEX_NODE, k, k->byte_len, 2);
    const int32_t a0 = 11, a1 = 12;
    const int64_t b1 = -1234567890123;
    memcpy(entry(n, 0) + ea->ptr, &a0, 4); // b NULL
    memcpy(entry(n, 1) + ea->ptr, &a1, 4);
    memcpy(entry(n, 1) + eb->ptr, &b1, 8);
    // A value counts only once its has-value byte is set; copying b1 alone would leave the element
    // NULL.
    entry(n, 1)[eb->has_value_off] = 1;

    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? node_pack_compact(&n, enc) : node_pack_expanded(&n, enc));
        KIV_NODE back{};
        ASSERT_EQ(sOKAY, compact ? node_unpack_compact_index(&back, k, dec, tag)
                                 : node_unpack_expanded_index(&back, k, dec, tag));
        EXPECT_EQ(0, entry(back, 0)[eb->has_value_off]);
        EXPECT_EQ(1, entry(back, 1)[eb->has_value_off]);
        // Both entries are compared in full, which also requires the value bytes of the NULL
        // element to come back as zero.
        EXPECT_EQ(0, memcmp(entry(n, 0), entry(back, 0), 2u * k->byte_len));
        node_free(&back);
    }
    node_free(&n);
}

// A key column of a domain has no type of its own, as the catalog loader
// builds it: its entries are read back with the domain's type.
TEST_F(NodeEncoding, IndexEntryOfADomainColumn) {
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO d = nullptr;
    // The domain, not the column, carries the type: VARCHAR of length 20. The column made below is
    // linked to it by the domain id 0.
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &d));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&d->type, KIV_VARCHAR, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_type_set_length(&d->type, 20));
    SCH_TBL_INFO t = table("t", {{"id", KIV_INT32, true}});
    // The table helper made one column, so the second is added by hand: raise the capacity, create
    // column 1, then move the column count and the next column id to 2. This keeps the helper from
    // giving mail a type of its own.
    ASSERT_EQ(sOKAY, sch_tbl_set_max_cols(t, 2));
    SCH_COL_INFO mail = nullptr;
    ASSERT_EQ(sOKAY, sch_col_create(t, 1, &mail));
    ASSERT_EQ(sOKAY, sch_col_set_name(mail, "mail"));
    ASSERT_EQ(sOKAY, sch_col_set_domain(mail, 0));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 2));
    ASSERT_EQ(sOKAY, sch_tbl_set_next_col(t, 2));
    ASSERT_EQ(nullptr, mail->type.type_info); // the domain's type stands in
    SCH_KEY_INFO k = key(t, {1, 0}, KIV_KEY_METHOD_BTREE);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    const SCH_ELEM_INFO_C em = &k->elems[0], ei = &k->elems[1];
    KIV_NODE n = makeNode(KIV_INDEX_NODE, k, k->byte_len, 2);
    const char *texts[] = {"ann@example.org", "b@c"};
    for (uint32_t i = 0; i < 2; ++i) {
        const int32_t id = static_cast<int32_t>(i + 1);
        memcpy(entry(n, i) + ei->ptr, &id, 4);
        // The terminating NUL is copied as well, since the text is read back as a C string below.
        memcpy(entry(n, i) + em->ptr, texts[i], strlen(texts[i]) + 1);
        // Writing at offset 0 would damage the entry, so the flag is set only when the element has
        // one.
        if (em->has_value_off != 0) entry(n, i)[em->has_value_off] = 1;
    }
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? node_pack_compact(&n, enc) : node_pack_expanded(&n, enc));
        KIV_NODE back{};
        ASSERT_EQ(sOKAY, compact ? node_unpack_compact_index(&back, k, dec, tag)
                                 : node_unpack_expanded_index(&back, k, dec, tag));
        ASSERT_EQ(2u, back.used);
        for (uint32_t i = 0; i < 2; ++i) {
            // Texts are compared as strings, so bytes after the terminator do not matter; the id
            // is compared byte for byte.
            EXPECT_STREQ(texts[i], reinterpret_cast<const char *>(entry(back, i) + em->ptr));
            EXPECT_EQ(0, memcmp(entry(n, i) + ei->ptr, entry(back, i) + ei->ptr, 4));
        }
        node_free(&back);
    }
    node_free(&n);
}

// ---- join and blob nodes ------------------------------------------------------------

TEST_F(NodeEncoding, JoinNodeKeepsNullSortColumnsInBothForms) {
    SCH_REF_INFO r = reference({1, 2});
    const SCH_SORT_INFO_C s1 = &r->sort_cols[0], s2 = &r->sort_cols[1];
    ASSERT_NE(0u, s1->has_value_off);
    // A join entry is the 8-byte owner slot followed by the sort columns. The offsets in sort_cols
    // count from the end of the owner slot, hence the 8 added to each of them below.
    const size_t len = r->sort_byte_len + 8;
    KIV_NODE n = makeNode(KIV_JOIN_NODE, r, len, 2);
    n.slotData->ids[0] = 100;
    n.slotData->ids[1] = 101;
    const KIV_SLOT o0 = 42, o1 = 43;
    const int8_t v1 = -4;
    const int32_t w0 = 7, w1 = 8;
    memcpy(entry(n, 0), &o0, 8);
    // Neither the value nor the has-value byte of s1 is written for entry 0; the zeroed block
    // makes it NULL.
    memcpy(entry(n, 0) + 8 + s2->ptr, &w0, 4); // s1 NULL
    memcpy(entry(n, 1), &o1, 8);
    memcpy(entry(n, 1) + 8 + s1->ptr, &v1, 1);
    entry(n, 1)[8 + s1->has_value_off] = 1;
    memcpy(entry(n, 1) + 8 + s2->ptr, &w1, 4);

    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? node_pack_compact(&n, enc) : node_pack_expanded(&n, enc));
        KIV_NODE back{};
        // Stale has-value bytes must not survive a read.
        ASSERT_EQ(sOKAY, compact ? node_unpack_compact_join(&back, r, dec, tag)
                                 : node_unpack_expanded_join(&back, r, dec, tag));
        EXPECT_EQ(len, back.slotItemLen);
        EXPECT_EQ(0, memcmp(n.slotData->node_data, back.slotData->node_data, 2 * len));
        EXPECT_EQ(0, entry(back, 0)[8 + s1->has_value_off]);
        EXPECT_EQ(1, entry(back, 1)[8 + s1->has_value_off]);
        node_free(&back);
    }
    node_free(&n);
}

// With no sort columns an entry shrinks to the 8-byte owner slot, the smallest join entry there
// is.
TEST_F(NodeEncoding, JoinNodeWithoutSortColumnsWritesOwnerSlotsOnly) {
    SCH_REF_INFO r = reference({});
    ASSERT_EQ(0u, r->sort_byte_len);
    KIV_NODE n = makeNode(KIV_JOIN_NODE, r, 8, 1);
    const KIV_SLOT owner = 300;
    memcpy(entry(n, 0), &owner, 8);
    n.slotData->ids[0] = 5;
    ASSERT_EQ(sOKAY, node_pack_compact(&n, enc));
    // One entry, two empty children, id 5, then owner 300 as a two-byte varint. That form starts
    // at 128, so 300 - 128 = 172 = 0xAC follows the 0x80 prefix.
    EXPECT_EQ("01 00 00 05 80 AC", hex(written()));
    KIV_NODE back{};
    ASSERT_EQ(sOKAY, node_unpack_compact_join(&back, r, dec, tag));
    EXPECT_EQ(0, memcmp(entry(back, 0), &owner, 8));
    node_free(&back);
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, node_pack_expanded(&n, enc));
    // A count, two children and one id at fixed width give 26 bytes. The owner slot stays a varint
    // even in the expanded form, so the total is 28 and varies with the owner's value.
    EXPECT_EQ(2u + 16 + 8 + 2, buf.len); // owner 300 as a two-byte varint
    ASSERT_EQ(sOKAY, node_unpack_expanded_join(&back, r, dec, tag));
    EXPECT_EQ(0, memcmp(entry(back, 0), &owner, 8));
    node_free(&back);
    node_free(&n);
}

TEST_F(NodeEncoding, BlobNodeRoundTrips) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    SCH_COL_INFO col = t->cols[0];
    // A blob node hangs on a column instead of a key or reference, and its entries are plain
    // KIV_BLOB_NODE_DATA records. With 33 entries it is full.
    KIV_NODE n = makeNode(KIV_BLOB_NODE, col, sizeof(KIV_BLOB_NODE_DATA), 33);
    for (uint32_t i = 0; i < 33; ++i) {
        // The second number lies above 32 bits, so a reader that cut it short would fail the
        // comparison.
        const KIV_BLOB_NODE_DATA bd{1000u + i, (uint64_t{1} << 40) + i};
        memcpy(entry(n, i), &bd, sizeof bd);
        n.slotData->ids[i] = i * 3;
        n.slotData->children[i] = i + 50;
    }
    // A node has one child more than entries, so the last child, at index 33, falls outside the
    // loop.
    n.slotData->children[33] = 99;
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? node_pack_compact(&n, enc) : node_pack_expanded(&n, enc));
        KIV_NODE back{};
        ASSERT_EQ(sOKAY, compact ? node_unpack_compact_blob(&back, col, dec, tag)
                                 : node_unpack_expanded_blob(&back, col, dec, tag));
        EXPECT_EQ(33u, back.used);
        EXPECT_EQ(0, memcmp(n.slotData, back.slotData, sizeof(KIV_NODE_SLOT_DATA) + 33 * 16));
        node_free(&back);
    }
    node_free(&n);
}

TEST_F(NodeEncoding, HostileNodesAreRefused) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    SCH_KEY_INFO k = key(t, {0}, KIV_KEY_METHOD_BTREE);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    struct Case {
        const char *what;
        bool compact;
        Bytes bytes;
        // The expected code differs by case: a column index that the table does not have gives
        // eRANGE, while bad counts and short input give eDBCORRUPTED.
        KIV_RETCODE rc;
    };
    // All 35 children, 34 ids and 34 entries are present, so only the count of 34 can be the
    // reason for the refusal.
    Bytes expanded34 = {34, 0};
    expanded34.resize(2 + 35 * 8 + 34 * 8 + 34 * 4);
    // Compact cases read as count, children, id, then the entry as number of elements followed by
    // column index and value. The unknown column is index 5 in a one-column table. The expanded
    // entry cut short has 26 bytes before it and then 2 of its 4 bytes.
    const Case cases[] = {
        {"compact count above 33", true, {34}, eDBCORRUPTED},
        {"expanded count above 33", false, expanded34, eDBCORRUPTED},
        {"unknown column index", true, {1, 0, 0, 7, 1, 5, 0x0A}, eRANGE},
        {"more elements than the key has", true, {1, 0, 0, 7, 2, 0, 0x0A, 0, 0x0A}, eDBCORRUPTED},
        {"expanded entries cut short", false,
         Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 2}, eDBCORRUPTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        KIV_NODE back{};
        EXPECT_EQ(c.rc, c.compact ? node_unpack_compact_index(&back, k, dec, tag)
                                  : node_unpack_expanded_index(&back, k, dec, tag));
        // A failed read must not leave a block in the record, so nothing is freed here.
        EXPECT_EQ(nullptr, back.slotData);
    }
    // Every cut of a valid compact node fails and keeps nothing.
    const Bytes good = {2, 0, 0, 0, 7, 9, 1, 0, 0x0A, 1, 0, 5};
    // Starts at 0, which covers empty input, and stops one byte short of the whole node. Only
    // failure is required, not one particular code.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        load(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        KIV_NODE back{};
        EXPECT_NE(sOKAY, node_unpack_compact_index(&back, k, dec, tag)) << cut;
        EXPECT_EQ(nullptr, back.slotData);
    }
}

// ---- buckets ------------------------------------------------------------------------

class BucketEncoding : public NodeEncoding {
  protected:
    // The base SetUp has to run first, since the table helper relies on what it prepares. A failed
    // ASSERT in SetUp keeps the test body from running with a half-built key.
    void SetUp() override {
        NodeEncoding::SetUp();
        SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT64, false}});
        k = key(t, {1}, KIV_KEY_METHOD_HASH);
        ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        // 31 entries of 40 bytes each. The expanded-form tests rely on this number for the place
        // where key data begins.
        ASSERT_EQ(1240u, k->bufferInfo.bucket_len);
        ASSERT_NE(0u, k->elems[0].has_value_off);
    }

    // A bucket whose entries reserve the given slots (the rest one each).
    KIV_BUCKET makeBucket(std::vector<uint32_t> maxIds) {
        const KIV_BUCKET_BUFFER_INFO &bi = k->bufferInfo;
        // Sums the reservations of all 31 entries, in use or not. For {3, 1, 2} that is 6 + 28 =
        // 34 slots, or 272 bytes.
        size_t slots = 0;
        for (uint32_t i = 0; i < 31; ++i) slots += i < maxIds.size() ? maxIds[i] : 1;
        KIV_BUCKET b{};
        b.tag = tag;
        b.ki = k;
        // The block has three areas in a row: the entry records, the key data and the id slots.
        // The slot area never gets smaller than id_len, the size the key's buffer info gives it.
        b.bucket_data_len = bi.bucket_len + bi.data_len + std::max(slots * 8, bi.id_len);
        b.bucket_data = PSP_GET_MEM(b.bucket_data_len, tag, PSP_MEM_ZERO, nullptr);
        auto *entries = static_cast<KIV_BUCKET_ENTRY *>(b.bucket_data);
        // The reservations go in through the raw block, before bucket_set_offsets, because the
        // start of each entry's ids depends on the maxIds of the entries ahead of it.
        for (uint32_t i = 0; i < 31; ++i) entries[i].maxIds = i < maxIds.size() ? maxIds[i] : 1;
        bucket_set_offsets(&b);
        return b;
    }
    // Stores a key value and marks it present. An entry that is never passed here keeps a NULL
    // key, as the block starts out zeroed.
    void setValue(KIV_BUCKET &b, uint32_t i, int64_t v) {
        auto *d = static_cast<uint8_t *>(b.entries[i].data);
        memcpy(d + k->elems[0].ptr, &v, 8);
        d[k->elems[0].has_value_off] = 1;
    }

    SCH_KEY_INFO k = nullptr;
};

TEST_F(BucketEncoding, EmptyCompactBucketIsDepthAndZero) {
    KIV_BUCKET b = makeBucket({});
    b.depth = 5;
    ASSERT_EQ(sOKAY, bucket_pack_compact(&b, enc));
    EXPECT_EQ("05 00", hex(written()));
    KIV_BUCKET back{};
    ASSERT_EQ(sOKAY, bucket_unpack_compact(&back, k, dec, tag));
    EXPECT_EQ(5u, back.depth);
    EXPECT_EQ(0u, back.numEntries);
    // Even the last unused entry of a bucket read from two bytes gets a reservation of one slot,
    // so a first id can be added to it.
    EXPECT_EQ(1u, back.entries[30].maxIds);
    bucket_free(&back);
    EXPECT_EQ(nullptr, back.bucket_data);
    bucket_free(&b);
}

TEST_F(BucketEncoding, RoundTripsInBothForms) {
    KIV_BUCKET b = makeBucket({3, 1, 2});
    b.depth = 2;
    b.numEntries = 3;
    setValue(b, 0, 77);
    // entry 1: NULL key, no ids
    setValue(b, 2, -9);
    b.entries[0].numIds = 3;
    for (uint32_t i = 0; i < 3; ++i) b.entries[0].ids[i] = 10 + i;
    b.entries[2].numIds = 1;
    b.entries[2].ids[0] = 500;
    b.entries[2].hashIsValid = KIV_TRUE;
    // The hash is set on one entry to show that the forms differ: compact drops it and reads back
    // as not valid, expanded returns value and flag.
    b.entries[2].hashValue = 0xDEADBEEFCAFEull;

    ASSERT_EQ(sOKAY, bucket_pack_compact(&b, enc));
    KIV_BUCKET back{};
    ASSERT_EQ(sOKAY, bucket_unpack_compact(&back, k, dec, tag));
    ASSERT_EQ(3u, back.numEntries);
    EXPECT_EQ(3u, back.entries[0].maxIds);
    // Entry 1 was stored with no ids, yet it comes back with one slot reserved.
    EXPECT_EQ(1u, back.entries[1].maxIds);
    EXPECT_EQ(0u, back.entries[1].numIds);
    EXPECT_EQ(12u, back.entries[0].ids[2]);
    EXPECT_EQ(500u, back.entries[2].ids[0]);
    // Entry 2 starts after the 3 slots of entry 0 and the 1 of entry 1, which holds no id but
    // still takes up its place.
    EXPECT_EQ(back.slots + 4, back.entries[2].ids);
    EXPECT_EQ(1, static_cast<uint8_t *>(back.entries[0].data)[k->elems[0].has_value_off]);
    EXPECT_EQ(0, static_cast<uint8_t *>(back.entries[1].data)[k->elems[0].has_value_off]);
    EXPECT_EQ(0, memcmp(b.entries[2].data, back.entries[2].data, k->byte_len));
    EXPECT_FALSE(back.entries[2].hashIsValid);
    bucket_free(&back);

    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, bucket_pack_expanded(&b, enc));
    // A 16-byte header and then the whole block as it stands in memory, unused reservations
    // included.
    EXPECT_EQ(16 + b.bucket_data_len, buf.len);
    ASSERT_EQ(sOKAY, bucket_unpack_expanded(&back, k, dec, tag));
    ASSERT_EQ(b.bucket_data_len, back.bucket_data_len);
    // Pointers cannot be taken over from storage, so the checks below measure them against the new
    // block: entries at its start, key data from byte 1240 on, one key_byte_len per entry.
    auto *base = static_cast<uint8_t *>(back.bucket_data);
    EXPECT_EQ(reinterpret_cast<KIV_BUCKET_ENTRY *>(base), back.entries);
    for (uint32_t i = 0; i < 31; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.entries[i].numIds, back.entries[i].numIds);
        EXPECT_EQ(b.entries[i].maxIds, back.entries[i].maxIds);
        EXPECT_EQ(b.entries[i].hashValue, back.entries[i].hashValue);
        EXPECT_EQ(base + 1240 + i * k->bufferInfo.key_byte_len, back.entries[i].data);
    }
    EXPECT_EQ(back.slots + 4, back.entries[2].ids);
    EXPECT_EQ(500u, back.entries[2].ids[0]);
    EXPECT_TRUE(back.entries[2].hashIsValid);
    bucket_free(&back);
    bucket_free(&b);
}

// Entries in use with no ids still reserve a slot each; the block read back
// must hold those reservations as well as the ids (AddressSanitizer checks).
TEST_F(BucketEncoding, CompactSlotAreaHoldsEmptyReservations) {
    // 30 entries keep one empty slot each and the last one reserves 60, so 90 slots are needed
    // although only 60 ids are stored. A block sized by the ids alone would end 30 slots too
    // early.
    std::vector<uint32_t> reserve(31, 1);
    reserve[30] = 60;
    KIV_BUCKET b = makeBucket(reserve);
    b.numEntries = 31;
    for (uint32_t i = 0; i < 31; ++i) setValue(b, i, i);
    b.entries[30].numIds = 60;
    for (uint32_t i = 0; i < 60; ++i) b.entries[30].ids[i] = 1000 + i;
    ASSERT_EQ(sOKAY, bucket_pack_compact(&b, enc));
    KIV_BUCKET back{};
    ASSERT_EQ(sOKAY, bucket_unpack_compact(&back, k, dec, tag));
    EXPECT_EQ(1059u, back.entries[30].ids[59]);
    const auto *end = static_cast<uint8_t *>(back.bucket_data) + back.bucket_data_len;
    // The ids of entry 30 start at slot 30 and run up to slot 90; that end must still lie inside
    // the block.
    EXPECT_LE(reinterpret_cast<const uint8_t *>(back.entries[30].ids + 60), end);
    bucket_free(&back);
    bucket_free(&b);
}

TEST_F(BucketEncoding, HostileBucketsAreRefused) {
    // Builds an expanded bucket by hand: depth at byte 0, numEntries at 4, block length at 8, then
    // the block. For entry i the pair is written as numIds at offset 16 and maxIds at offset 20 of
    // its 40-byte record. Entries without a pair stay zero, and len must be large enough for the
    // pairs given.
    auto expanded = [&](uint32_t numEntries, uint64_t len, std::vector<std::pair<uint32_t, uint32_t>> ids) {
        Bytes out(16 + len, 0);
        memcpy(out.data() + 4, &numEntries, 4);
        memcpy(out.data() + 8, &len, 8);
        for (size_t i = 0; i < ids.size(); ++i) {
            memcpy(out.data() + 16 + 40 * i + 16, &ids[i].first, 4);
            memcpy(out.data() + 16 + 40 * i + 20, &ids[i].second, 4);
        }
        return out;
    };
    const size_t full = k->bufferInfo.buffer_len;
    struct Case {
        const char *what;
        bool compact;
        Bytes bytes;
    };
    // A compact bucket is depth, entry count and total of ids, then for each entry its key
    // elements and its id list. The total has to agree with the lists: 3 is refused when a single
    // entry holds two ids, and so is 1. In the expanded case with {1, 1} and {31, 31} each entry
    // is valid alone, but 32 reserved slots exceed the area of a standard block.
    const Case cases[] = {
        {"compact: 32 entries", true, {0, 32, 0}},
        {"compact: total above the ids", true, {0, 1, 3, 0, 2, 5, 6}},
        {"compact: ids beyond the total", true, {0, 2, 1, 0, 2, 5, 6, 0, 0}},
        {"compact: total below the ids", true, {0, 1, 2, 0, 1, 5, 0}},
        {"compact: total beyond the input", true, {0, 1, 0xC0, 0xFF, 0xFF}},
        {"expanded: 32 entries", false, expanded(32, full, {})},
        {"expanded: block shorter than its entries", false, expanded(0, 1240, {})},
        {"expanded: numIds above maxIds", false, expanded(1, full, {{2, 1}})},
        {"expanded: reservations beyond the slot area", false, expanded(2, full, {{1, 1}, {31, 31}})},
        {"expanded: no block for entries in use", false, expanded(1, 0, {})},
        {"expanded: block beyond the input", false,
         [&] {
             Bytes b = expanded(0, full, {});
             // The header still gives the full length while the input is one byte shorter.
             b.pop_back();
             return b;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        KIV_BUCKET back{};
        // A stale value, to prove that a refused read also clears the rest of the record and not
        // just the block pointer.
        back.depth = 99;
        EXPECT_EQ(eDBCORRUPTED,
                  c.compact ? bucket_unpack_compact(&back, k, dec, tag) : bucket_unpack_expanded(&back, k, dec, tag));
        EXPECT_EQ(nullptr, back.bucket_data);
        EXPECT_EQ(0u, back.depth);
    }
    // An empty bucket stored with no block reads as a fresh empty bucket.
    load(expanded(0, 0, {}));
    KIV_BUCKET back{};
    ASSERT_EQ(sOKAY, bucket_unpack_expanded(&back, k, dec, tag));
    // With no entries in use a missing block is accepted, and the reader allocates one of the
    // standard length with one slot per entry, so entry 30 finds its ids at slot 30. The same
    // input with one entry in use is refused above.
    EXPECT_EQ(full, back.bucket_data_len);
    EXPECT_EQ(back.slots + 30, back.entries[30].ids);
    bucket_free(&back);
}

// ---- chunks -----------------------------------------------------------------------------

TEST_F(NodeEncoding, ChunksInBothForms) {
    KIV_CHUNK c{};
    c.owner = 5;
    c.seq = 2;
    ASSERT_EQ(sOKAY, chunk_pack_compact(&c, enc));
    // After the leading 7F come owner, sequence number and length, one byte each for values this
    // small.
    EXPECT_EQ("7F 05 02 00", hex(written()));
    KIV_CHUNK back{};
    ASSERT_EQ(sOKAY, chunk_unpack_compact(&back, dec, tag));
    // A chunk of length 0 reads back with no buffer at all, so this record needs no chunk_free
    // before it is used again.
    EXPECT_EQ(nullptr, back.bytes);
    EXPECT_EQ(5u, back.owner);

    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, chunk_pack_expanded(&c, enc));
    // The same fields at fixed width: 2 bytes for the leading number, 8 for the owner, 8 for the
    // sequence number and 4 for the length, 22 bytes with no data after them.
    EXPECT_EQ("7F 00 05 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00", hex(written()));

    Bytes data(3000);
    // Multiplying by 7 steps through all 256 byte values before repeating, so data shifted by a
    // few bytes would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The chunk only points into the vector, so c is never passed to chunk_free; back owns its own
    // copy and is.
    c.bytes = data.data();
    c.len = static_cast<uint32_t>(data.size());
    c.owner = 1u << 20;
    c.seq = 77;
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? chunk_pack_compact(&c, enc) : chunk_pack_expanded(&c, enc));
        // The stored bytes are copied before they are read, because load() further down replaces
        // the input with a shortened version of them.
        const Bytes stored = written();
        ASSERT_EQ(sOKAY, compact ? chunk_unpack_compact(&back, dec, tag) : chunk_unpack_expanded(&back, dec, tag));
        EXPECT_EQ(c.owner, back.owner);
        EXPECT_EQ(c.seq, back.seq);
        ASSERT_EQ(c.len, back.len);
        EXPECT_EQ(0, memcmp(data.data(), back.bytes, data.size()));
        chunk_free(&back);
        // One byte short: refused, nothing kept.
        load(Bytes(stored.begin(), stored.end() - 1));
        EXPECT_EQ(eDBCORRUPTED,
                  compact ? chunk_unpack_compact(&back, dec, tag) : chunk_unpack_expanded(&back, dec, tag));
        EXPECT_EQ(nullptr, back.bytes);
    }
}

} // namespace
