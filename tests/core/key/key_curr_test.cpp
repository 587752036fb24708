// key_curr_test.cpp - key currencies on a fixture-opened union: one per key in
// the handle's registry with one instance per member, a drop of the key
// taking the key-scan cursors over it out of service, and index changes
// voiding the positions of exactly the currencies over the changed key;
// every allocation of a currency failing in turn leaves nothing behind.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "fault_loop.h"
#include "key_fixture.h"
#include "psp/system/fault_inject.h"
#include "core/trans/trans.h"

namespace {

class KeyCurr : public kivtest::KeyTest {};

TEST_F(KeyCurr, TheHandleKeepsOneCurrencyPerKeyWithAnInstancePerMember) {
    openKeys(2);
    SCH_KEY_INFO_C v = keyOn("v"), box = keyOn("box");
    KEY_CURR *kv = handleCurr(v);
    ASSERT_NE(nullptr, kv);
    EXPECT_EQ(kv, handleCurr(v)) << "a second look finds the same currency";
    EXPECT_NE(kv, handleCurr(box));
    EXPECT_EQ(2u, b_btCount(db_->btKeyInfo));
    ASSERT_EQ(2u, kv->num_inst);
    for (KIV_UNO u = 0; u < 2; ++u) {
        const KEY_INST_CURR &k = kv->key_inst_curr[u];
        EXPECT_EQ(dbi(u), k.dbi);
        EXPECT_EQ(kv, k.kc);
        EXPECT_EQ(KEYINSTINIT, k.lstat);
        EXPECT_NE(nullptr, k.pos.sv);
    }
    EXPECT_EQ(KEYINIT, kv->lstat);
    EXPECT_EQ(KIV_FORWARD, kv->keydir);
    EXPECT_EQ(2u, handleCurr(box)->key_inst_curr[1].curr.rt.dims) << "an R-tree instance is ready for its boxes";

    ASSERT_EQ(sOKAY, removeKeyCurr(db_->btKeyInfo, v));
    EXPECT_EQ(1u, b_btCount(db_->btKeyInfo));
}

// A cursor head over a key currency of its own, as a key-scan cursor has.
struct FakeKeyScan {
    CURSOR_HEAD head{};
    DB_KEY_CURSOR_CTX ctx{};
};

TEST_F(KeyCurr, DroppingAKeyTakesItsScansOutOfServiceAndResetsVoidOnlyItsCurrencies) {
    openKeys(1);
    SCH_KEY_INFO_C v = keyOn("v"), a = keyOn("a");
    FakeKeyScan onV, onA;
    for (auto [scan, ki] : {std::pair{&onV, v}, std::pair{&onA, a}}) {
        scan->head = CURSOR_HEAD{};
        scan->head.type = CURSOR_TYPE_KEY_SCAN;
        scan->head.ctx = &scan->ctx;
        scan->head.tag = db_->head.mtag;
        scan->ctx.ki = ki;
        ASSERT_EQ(sOKAY, initKeyCurr(ki, db_, db_->head.mtag, &scan->ctx.kc));
        scan->ctx.kc.lstat = KEYFOUND;
        ASSERT_EQ(sOKAY, b_llAddTail(db_->llCursors, &scan->head));
    }
    handleCurr(v)->lstat = KEYNOTFOUND;
    handleCurr(a)->lstat = KEYFOUND;

    key_reset(v, db_);
    EXPECT_EQ(KEYREPOS, handleCurr(v)->lstat);
    EXPECT_EQ(KEYREPOS, onV.ctx.kc.lstat);
    EXPECT_EQ(KEYFOUND, handleCurr(a)->lstat) << "another key's currency keeps its place";
    EXPECT_EQ(KEYFOUND, onA.ctx.kc.lstat);

    ASSERT_EQ(sOKAY, dbRemoveKey(db_, v));
    EXPECT_EQ(static_cast<uint32_t>(CURSOR_STATUS_DROPPED), onV.head.status);
    EXPECT_EQ(nullptr, onV.ctx.ki);
    EXPECT_EQ(nullptr, onV.ctx.kc.key_inst_curr) << "the scan's currency is freed";
    EXPECT_EQ(0u, onA.head.status);
    EXPECT_NE(nullptr, onA.ctx.kc.key_inst_curr);
    EXPECT_EQ(1u, b_btCount(db_->btKeyInfo)) << "only a's currency is left";

    cleanupKeyCurr(&onA.ctx.kc);
    while (b_llDeleteHead(db_->llCursors) != nullptr) {
    }
}

// Entries put through the key B-tree's operation table keep the whole-tree
// order: value, then row slot.
TEST_F(KeyCurr, TheKeyBtreeOrdersEntriesByValueThenSlot) {
    openKeys(1);
    SCH_KEY_INFO_C v = keyOn("v");
    for (KIV_SLOT s = 1; s <= 200; ++s) {
        ASSERT_EQ(sOKAY, makeRow(0, s, {{"v", kivtest::i32(static_cast<int32_t>((s * 37) % 50))}}));
        ASSERT_EQ(sOKAY, indexRowIn(v, 0, s));
    }
    B_TREE_CHECK_INFO info{};
    ASSERT_EQ(sOKAY, btree_check(&index_btree_fcns, inst(v), err(), &info));
    EXPECT_EQ(200u, info.entries);
    EXPECT_GT(info.depth, 1u);
}

// Every allocation of an R-tree key's currency on a union of two failing
// in turn, made alone and through the handle's registry: a code comes
// back, nothing is left in the tag or the registry, and the next try
// succeeds.
TEST_F(KeyCurr, EveryAllocationOfAnRtreeCurrencyOnAUnionFailingLeavesNothing) {
    openKeys(2);
    SCH_KEY_INFO_C box = keyOn("box");
    ASSERT_EQ(KIV_KEY_METHOD_RTREE, sch_key_method(box));
    B_BT bt = db_->btKeyInfo;
    // The registry's own nodes, made once.
    ASSERT_NE(nullptr, handleCurr(box));
    ASSERT_EQ(sOKAY, removeKeyCurr(bt, box));
    const uint32_t count0 = b_btCount(bt);
    kivtest::faultloop::Disarm disarm;
    for (const bool registry : {false, true}) {
        SCOPED_TRACE(registry ? "getKeyCurr" : "allocKeyCurr");
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 1000u);
            const int64_t used0 = kivtest::tagUsed(db_->head.mtag), tags0 = psp_liveTagCount();
            KEY_CURR *kc = nullptr;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc =
                registry ? getKeyCurr(bt, box, db_, db_->head.mtag, &kc) : allocKeyCurr(box, db_, db_->head.mtag, &kc);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_NE(nullptr, kc);
                ASSERT_EQ(2u, kc->num_inst);
                for (KIV_UNO u = 0; u < 2; ++u) {
                    EXPECT_EQ(dbi(u), kc->key_inst_curr[u].dbi);
                    EXPECT_EQ(2u, kc->key_inst_curr[u].curr.rt.dims);
                    EXPECT_NE(nullptr, kc->key_inst_curr[u].tmpsv2);
                }
                if (registry) {
                    EXPECT_EQ(count0 + 1, b_btCount(bt));
                    ASSERT_EQ(sOKAY, removeKeyCurr(bt, box));
                } else {
                    freeKeyCurr(kc);
                }
                EXPECT_EQ(used0, kivtest::tagUsed(db_->head.mtag));
                if (!hit) break;
                continue; // absorbed
            }
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(nullptr, kc);
            EXPECT_EQ(count0, b_btCount(bt));
            EXPECT_EQ(used0, kivtest::tagUsed(db_->head.mtag)) << "memory kept";
            EXPECT_EQ(tags0, psp_liveTagCount());
        }
        std::cout << "[  fault   ] " << (registry ? "getKeyCurr" : "allocKeyCurr") << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
    }
}

} // namespace
