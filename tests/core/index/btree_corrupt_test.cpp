// btree_corrupt_test.cpp - nodes are untrusted input: a node of more than
// 32 entries, children neither all empty nor all present, a child cycle and
// a path deeper than 16 levels end searches, walks, changes and the checker
// with eDBCORRUPTED, never an access beyond a node's block or the path (the
// sanitizers watch). The bad nodes are made in the cache, under the update,
// or stored on the file server and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "btree_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/stored/item_frame.h"

namespace {

using kivtest::BtreeTest;
using Entry = kivtest::testkind::Entry;

class BtreeCorrupt : public BtreeTest {
  protected:
    // Changes the node in slot as stored content, bypassing the checks.
    void patch(KIV_SLOT slot, const std::function<void(KIV_NODE *)> &change) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY,
                  dio_get_item(kind_.ki, drawer(), slot, PGHOLD_W, dio_read_index_node, &o, &h, nullptr, err(), dbi()));
        change(&o->obj.node);
        ASSERT_EQ(sOKAY, dio_write(h));
    }
    // A new node in the drawer (content as made by the kind).
    KIV_SLOT newNode() {
        KIV_SLOT s = 0;
        KIV_NODE *n = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, kivtest::testkind::allocNode(ctx(), &s, &n, &h, err()));
        EXPECT_EQ(sOKAY, dio_write(h));
        return s;
    }
    // Nodes of one entry each, chained from the root through both children
    // to a leaf: a tree levels deep.
    void chain(int levels) {
        KIV_SLOT below = 0;
        for (int l = levels - 1; l >= 0; --l) {
            const KIV_SLOT s = l == 0 ? B_TREE_ROOT_SLOT : newNode();
            patch(s, [&](KIV_NODE *n) {
                const auto v = static_cast<uint32_t>(100 + l);
                std::memcpy(btree_entry(n, 0), &v, sizeof v);
                n->slotData->ids[0] = 1;
                n->slotData->children[0] = below;
                n->slotData->children[1] = below;
                n->used = 1;
            });
            below = s;
        }
    }

    // Every operation that passes the bad node on its way to (probe, 1)
    // answers eDBCORRUPTED.
    void expectCorrupted(uint32_t probe) {
        B_TREE_CURR c{};
        Entry e{};
        EXPECT_EQ(eDBCORRUPTED, locate(KIV_FORWARD, probe, 0, &c, &e));
        EXPECT_EQ(eDBCORRUPTED, locate(KIV_REVERSE, probe, 0, &c, &e));
        EXPECT_EQ(eDBCORRUPTED, insert(probe, 999));
        EXPECT_EQ(eDBCORRUPTED, remove(probe, 1));
        EXPECT_EQ(eDBCORRUPTED, btree_check(fcns(), ctx(), err(), nullptr));
        EXPECT_EQ(eDBCORRUPTED, kivErrorStat(err()));
    }
};

TEST_F(BtreeCorrupt, ANodeOfMoreThanThirtyTwoEntries) {
    for (uint32_t v = 1; v <= 10; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    for (const uint16_t used : std::vector<uint16_t>{33, 40, 0xFFFF}) {
        SCOPED_TRACE(used);
        patch(1, [&](KIV_NODE *n) { n->used = used; });
        B_TREE_CURR c{};
        Entry e{};
        EXPECT_EQ(eDBCORRUPTED, locate(KIV_FORWARD, 5, 0, &c, &e));
        EXPECT_EQ(eDBCORRUPTED, insert(500, 9));
        EXPECT_EQ(eDBCORRUPTED, btree_check(fcns(), ctx(), err(), nullptr));
    }
}

TEST_F(BtreeCorrupt, ChildrenNeitherAllEmptyNorAllPresent) {
    for (uint32_t v = 1; v <= 40; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    patch(1, [](KIV_NODE *n) { n->slotData->children[1] = 0; });
    expectCorrupted(1);
}

TEST_F(BtreeCorrupt, AChildCycle) {
    for (uint32_t v = 1; v <= 40; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    const auto root = look(1);
    // A leaf turned into an inner node whose children are the root.
    patch(root.children[0], [](KIV_NODE *n) {
        for (uint32_t i = 0; i <= n->used; ++i) n->slotData->children[i] = B_TREE_ROOT_SLOT;
    });
    expectCorrupted(1);
    // Or itself.
    patch(root.children[0], [&](KIV_NODE *n) {
        for (uint32_t i = 0; i <= n->used; ++i) n->slotData->children[i] = root.children[0];
    });
    expectCorrupted(1);
}

// A parent naming one node twice: rebalancing would take it as its own
// sibling.
TEST_F(BtreeCorrupt, ANodeThatIsItsOwnSibling) {
    for (uint32_t v = 1; v <= 33; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    const auto root = look(1);
    patch(1, [&](KIV_NODE *n) { n->slotData->children[1] = root.children[0]; });
    EXPECT_EQ(eDBCORRUPTED, remove(1, 1));
}

// Sixteen levels are a tree still; seventeen are not.
TEST_F(BtreeCorrupt, DeeperThanSixteenLevels) {
    chain(16);
    B_TREE_CURR c{};
    Entry e{};
    EXPECT_EQ(sNOTFOUND, locate(KIV_FORWARD, 500, 0, &c, &e));
    EXPECT_EQ(15u, c.level);
    chain(17);
    expectCorrupted(100);
}

} // namespace

namespace {

// Stored nodes, as the file server gives them back: the root of a
// committed tree replaced on the server by a node of 33 entries (which the
// node decoder still takes: its block holds 33) or of 40 (which it does
// not); the cache dropped, so the next read decodes the stored bytes.
class BtreeStoredCorrupt : public BtreeCorrupt {
  protected:
    // The node's stored bytes; count, when not 0, replaces its entry count
    // (the first field, one byte for these counts).
    std::vector<uint8_t> frame(const KIV_NODE &node, uint8_t count = 0) {
        KIV_BUFFER enc{}, framed{};
        b_buffInit(&enc, db_->head.mtag);
        b_buffInit(&framed, db_->head.mtag);
        B_ENCODER e = nullptr;
        EXPECT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, db_->head.mtag, &e));
        EXPECT_EQ(sOKAY, node_pack_expanded(&node, e));
        if (count != 0) {
            EXPECT_EQ(node.used, enc.data.u8[0]);
            enc.data.u8[0] = count;
        }
        EXPECT_EQ(sOKAY, obj_compress(db_->lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, &enc, &framed));
        std::vector<uint8_t> bytes(framed.data.u8, framed.data.u8 + framed.len);
        b_encoderDestroy(e);
        b_buffTerm(&enc);
        b_buffTerm(&framed);
        return bytes;
    }
    void storeRoot(const std::vector<uint8_t> &bytes) {
        KIV_BUFFER buf{};
        b_buffInit(&buf, db_->head.mtag);
        ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf, bytes.data(), bytes.size()));
        KIV_ITEM it{};
        it.drawerType = KIV_DRAWER_BTREE;
        it.drawerId = drawer();
        it.slot = B_TREE_ROOT_SLOT;
        it.state = KIV_ITEM_EXIST;
        it.buffer = &buf;
        KIV_DRAWER_UPDATES upd{drawer(), 1, 0, 0};
        ASSERT_EQ(sOKAY, tx_dbWriteItems(dbi()->tfs_conn->userID, dbi()->dbID, 1, &upd, &it, nullptr, nullptr));
        ASSERT_EQ(sOKAY, tx_dbOperation(dbi()->tfs_conn->userID, dbi()->dbID, DB_OP_COMMIT));
        b_buffTerm(&buf);
    }
};

TEST_F(BtreeStoredCorrupt, ARootOfTooManyEntriesOnTheServer) {
    for (uint32_t v = 1; v <= 20; ++v) ASSERT_EQ(sOKAY, insert(v, v));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark)); // committed
    for (const uint16_t used : std::vector<uint16_t>{33, 40}) {
        SCOPED_TRACE(used);
        KIV_NODE node{};
        ASSERT_EQ(sOKAY, node_new(&node, size_t{KIV_NODE_MAX_ENTRIES} * sch_key_byte_len(kind_.ki), db_->head.mtag));
        node.type = KIV_INDEX_NODE;
        node.slot = B_TREE_ROOT_SLOT;
        node.slotItemLen = static_cast<uint16_t>(sch_key_byte_len(kind_.ki));
        node.ptr = const_cast<SCH_KEY_INFO>(kind_.ki);
        node.used = KIV_NODE_MAX_ENTRIES;
        for (uint16_t i = 0; i < KIV_NODE_MAX_ENTRIES; ++i) {
            const uint32_t v = 1000u + i;
            std::memcpy(btree_entry(&node, i), &v, sizeof v);
            node.slotData->ids[i] = i + 1u;
        }
        const std::vector<uint8_t> bytes = frame(node, static_cast<uint8_t>(used));
        node_free(&node);
        storeRoot(bytes);
        ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi(), drawer()));
        ASSERT_NE(nullptr, startUpdate());
        B_TREE_CURR c{};
        Entry e{};
        EXPECT_EQ(eDBCORRUPTED, locate(KIV_FORWARD, 1005, 0, &c, &e));
        EXPECT_EQ(eDBCORRUPTED, insert(5000, 1));
        EXPECT_EQ(eDBCORRUPTED, btree_check(fcns(), ctx(), err(), nullptr));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
    }
}

} // namespace
