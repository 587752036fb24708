// hash_fixture.h - a fixture-opened database (the item cache's own callbacks,
// so commits really write) with an update running and the hash index of
// the reference catalog's member_pk key (member's int64 "mid"), with int64
// key values, forced hash codes and readers of single buckets.
//
// Forced codes: the index's code hook looks every real hash code up in
// forced_ (filled by force()) and passes other codes through, so a test
// decides which bucket each value falls into; a test may also put a weak
// function of its own in hi_.code_hook.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "../trans/marks_fixture.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/psp_strutil.h"
#include "core/values/values.h"

namespace kivtest {

class HashTest : public MarksTest {
  protected:
    void SetUp() override {
        MarksTest::SetUp();
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
        bind();
        ASSERT_NE(nullptr, startUpdate());
    }
    void TearDown() override {
        sv_destroy(sv_);
        sv_ = nullptr;
        PSP_FREE_TAG(tag_);
        MarksTest::TearDown();
    }

    void bind() {
        SCH_TBL_INFO_C member = rows::table(db_, "member");
        ASSERT_NE(nullptr, member);
        hi_ = HASH_INFO{};
        hi_.ki = sch_tbl_primary_key(member);
        hi_.dbi = dbi();
        hi_.code_hook = forcedCode;
        hi_.hook_ctx = &forced_;
        ASSERT_NE(nullptr, hi_.ki);
        ASSERT_EQ(KIV_KEY_METHOD_HASH, hi_.ki->method);
        sv_destroy(sv_);
        sv_ = nullptr;
        ASSERT_EQ(sOKAY, sv_create(&sv_, hi_.ki, tag_));
    }

    static uint64_t forcedCode(uint64_t code, void *ctx) {
        const auto &m = *static_cast<const std::unordered_map<uint64_t, uint64_t> *>(ctx);
        const auto it = m.find(code);
        return it != m.end() ? it->second : code;
    }

    KIV_DRAWER drawer() const { return sch_key_drawer_ndx(hi_.ki); }

    // sv_ holding v.
    KIV_SEARCH_VAL sv(int64_t v) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = KIV_INT64;
        x.vt.i64v = v;
        EXPECT_EQ(sOKAY, sv_update_col(sv_, sch_elem_col(&hi_.ki->elems[0]), &x));
        return sv_;
    }
    // The code v's key value really hashes to.
    uint64_t realCode(int64_t v) {
        uint64_t c = 0;
        EXPECT_EQ(sOKAY, sv_get_hash(sv(v), &c));
        return c;
    }
    // v's hash code becomes the one whose bit reversal is r.
    void forceReversed(int64_t v, uint64_t r) { forced_[realCode(v)] = psp_bitReverse64(r); }
    uint64_t codeOf(int64_t v) {
        uint64_t c = 0;
        EXPECT_EQ(sOKAY, hash_sv_code(&hi_, sv(v), &c));
        return c;
    }

    KIV_RETCODE insert(int64_t v, KIV_SLOT row) { return hash_insert(&hi_, sv(v), row, err()); }
    KIV_RETCODE remove(int64_t v, KIV_SLOT row) { return hash_delete(&hi_, sv(v), row, err()); }
    KIV_RETCODE find(int64_t v, KIV_SLOT row, HASH_CURR *c, KIV_DIRECTION dir = KIV_FORWARD) {
        return hash_locpos(&hi_, c, dir, sv(v), row, err());
    }
    // The bucket slot v is found in; 0 when it is not found.
    KIV_SLOT bucketOf(int64_t v) {
        HASH_CURR c{};
        return find(v, 0, &c) == sOKAY ? c.bucketSlot : 0;
    }

    HASH_CHECK_INFO check() {
        HASH_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, hash_check(&hi_, err(), &info));
        return info;
    }

    KIV_SLOT globalDepth() {
        KIV_SLOT d = 0;
        EXPECT_EQ(sOKAY, iz_getnext(drawer(), &d, err(), dbi()));
        return d;
    }
    KIV_SLOT total() {
        KIV_SLOT t = 0;
        EXPECT_EQ(sOKAY, iz_gettotal(drawer(), &t, dbi(), err()));
        return t;
    }

    // One bucket as read for a look; exists false for a slot without one.
    struct Look {
        bool exists = false;
        uint32_t depth = 0;
        std::vector<int64_t> values;
        std::vector<KIV_SLOT> rows;
        bool operator==(const Look &) const = default;
    };
    Look look(KIV_SLOT slot) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        Look l;
        EXPECT_EQ(sOKAY, dio_get_item(hi_.ki, drawer(), slot, PGHOLD_R, dio_read_bucket, &o, &h, &st, err(), dbi()));
        if (o == nullptr || (st & KIV_DB_OBJ_CONTENT) == 0) {
            dio_release(h);
            return l;
        }
        const KIV_BUCKET &b = o->obj.bucket;
        l.exists = true;
        l.depth = b.depth;
        const uint32_t off = sch_elem_offset(&hi_.ki->elems[0]);
        for (uint32_t i = 0; i < b.numEntries && i < KIV_BUCKET_MAX_ENTRIES; ++i) {
            int64_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t *>(b.entries[i].data) + off, sizeof v);
            l.values.push_back(v);
            for (uint32_t k = 0; k < b.entries[i].numIds && k < b.entries[i].maxIds; ++k)
                l.rows.push_back(b.entries[i].ids[k]);
        }
        dio_release(h);
        return l;
    }

    // Changes bucket slot in place (held for writing) under the current mark.
    template <class Fn>
    void damage(KIV_SLOT slot, Fn fn) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY,
                  dio_get_item(hi_.ki, drawer(), slot, PGHOLD_W, dio_read_bucket, &o, &h, nullptr, err(), dbi()));
        ASSERT_NE(nullptr, o);
        fn(&o->obj.bucket);
        ASSERT_EQ(sOKAY, dio_write(h));
    }

    HASH_INFO hi_{};
    KIV_SEARCH_VAL sv_ = nullptr;
    PSP_MEMTAG tag_ = nullptr;
    std::unordered_map<uint64_t, uint64_t> forced_;
};

} // namespace kivtest
