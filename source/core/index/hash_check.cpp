// hash_check.cpp - the whole-index checker of the hash index: walks the
// buckets from slots 1 and 2 down the splits each one's depth says it went
// through, and checks addressing, order and counts (see index.h). Tests run
// it after every change; it also serves as a consistency check of a stored
// index, so every fault is a code, not an assertion.
#include <vector>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "psp/psp_strutil.h"
#include "core/values/values.h"

namespace {

struct Visit {
    KIV_SLOT slot;
    uint32_t made; // the depth of the split that made the slot (1 for slots 1 and 2)
};

struct Checker {
    HASH_INFO *hi = nullptr;
    KIV_ERR hErr = nullptr;
    KIV_SEARCH_VAL prev = nullptr; // the entry before, as a search value
    HASH_CHECK_INFO info{};

    KIV_RETCODE fault() const { return KIV_RAISE(hErr, eDBCORRUPTED, "hash_check"); }

    // prev takes the key values of a stored key buffer (unraised codes).
    KIV_RETCODE load(const uint8_t *bytes) {
        sv_release_value_memory(prev);
        SCH_KEY_INFO_C ki = hi->ki;
        for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
            SCH_ELEM_INFO_C e = &ki->elems[i];
            SCH_COL_INFO_C col = sch_elem_col(e);
            KIV_VALUE &v = prev->values[i];
            const KIV_HAS_VALUE_OFFSET hvo = sch_elem_has_value_offset(e);
            if (hvo != 0 && bytes[hvo] != 1) {
                v.status = vsNULL;
                v.type = sch_col_data_type(col);
                continue;
            }
            const KIV_RETCODE rc = sch_col_copy_from_buff_fcn(col, &v, bytes + sch_elem_offset(e),
                                                              sch_col_byte_len(col), nullptr, prev->tag);
            if (rc == eNOMEMORY) return rc;
            if (rc != sOKAY) return eDBCORRUPTED;
        }
        prev->hashCodeIsValid = KIV_FALSE;
        return sOKAY;
    }

    KIV_RETCODE bucket(const Visit &v, std::vector<Visit> *todo) {
        KIV_DB_OBJ *o = nullptr;
        kiv::ItemGuard h;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(dio_get_item(hi->ki, sch_key_drawer_ndx(hi->ki), v.slot, PGHOLD_R, dio_read_bucket, &o, h.out(), &st,
                             hErr, hi->dbi));
        KIV_RETCODE rc = (st & KIV_DB_OBJ_CONTENT) != 0 && o->type == KIV_DB_BUCKET_OBJ ? sOKAY : eDBCORRUPTED;
        KIV_BUCKET *b = rc == sOKAY ? &o->obj.bucket : nullptr;
        if (rc == sOKAY) rc = hash_check_bucket(hi, b);
        if (rc == sOKAY && (b->depth < v.made || b->depth > info.globalDepth)) rc = eDBCORRUPTED;
        uint64_t lastCode = 0;
        for (uint32_t i = 0; rc == sOKAY && i < b->numEntries; ++i) {
            KIV_BUCKET_ENTRY &e = b->entries[i];
            const uint64_t cached = e.hashValue;
            const bool wasValid = e.hashIsValid != KIV_FALSE;
            rc = hash_generateHash(hi, &e);
            if (rc != sOKAY) break;
            const uint64_t code = e.hashValue;
            if (wasValid && cached != code) rc = eDBCORRUPTED;
            const uint64_t r = psp_bitReverse64(code);
            if (((r & ((uint64_t{1} << b->depth) - 1u)) + 1) != v.slot) rc = eDBCORRUPTED;
            for (uint32_t k = 1; k < e.numIds; ++k)
                if (e.ids[k - 1] >= e.ids[k]) rc = eDBCORRUPTED;
            if (rc == sOKAY && i > 0) {
                if (code < lastCode) rc = eDBCORRUPTED;
                KIV_COMPARE cmp = KIV_LT;
                if (rc == sOKAY && code == lastCode) {
                    rc = sv_compare_to_key_buff(prev, e.data, &cmp);
                    if (rc == sOKAY && cmp != KIV_LT) rc = eDBCORRUPTED;
                }
            }
            if (rc == sOKAY) rc = load(static_cast<const uint8_t *>(e.data));
            lastCode = code;
        }
        const uint32_t depth = b != nullptr ? b->depth : 0;
        const uint32_t entries = b != nullptr ? b->numEntries : 0;
        h.release();
        if (rc == eNOMEMORY) return rc;
        if (rc != sOKAY) return fault();
        ++info.buckets;
        info.entries += entries;
        if (depth > info.deepest) info.deepest = depth;
        if (v.slot > info.highest) info.highest = v.slot;
        try {
            for (uint32_t k = v.made; k < depth; ++k)
                todo->push_back(Visit{((uint64_t{1} << k) | (v.slot - 1)) + 1, k + 1});
        } catch (const std::bad_alloc &) {
            return eNOMEMORY;
        }
        return sOKAY;
    }

    KIV_RETCODE run() {
        const KIV_DRAWER drawer = sch_key_drawer_ndx(hi->ki);
        KIV_SLOT D = 0, total = 0;
        KIV_TRY(iz_getnext(drawer, &D, hErr, hi->dbi));
        KIV_TRY(iz_gettotal(drawer, &total, hi->dbi, hErr));
        if (D == 0 || D > HASH_MAX_DEPTH) return fault();
        info.globalDepth = static_cast<uint32_t>(D);
        std::vector<Visit> todo;
        try {
            todo = {Visit{HASH_SECOND_BUCKET, 1}, Visit{HASH_FIRST_BUCKET, 1}};
        } catch (const std::bad_alloc &) {
            return eNOMEMORY;
        }
        // Every slot is reached once: a split's new slot is above the slot
        // it came from, and two paths never make the same slot.
        while (!todo.empty()) {
            const Visit v = todo.back();
            todo.pop_back();
            KIV_TRY(bucket(v, &todo));
        }
        if (info.deepest != info.globalDepth || info.highest != total) return fault();
        return sOKAY;
    }
};

} // namespace

KIV_RETCODE hash_check(HASH_INFO *hi, KIV_ERR hErr, HASH_CHECK_INFO *info) {
    KIV_ASSERT(hi != nullptr && hi->ki != nullptr && hi->dbi != nullptr);
    Checker c;
    c.hi = hi;
    c.hErr = hErr;
    KIV_TRY(sv_create(&c.prev, hi->ki, hi->dbi->head.db->head.mtag));
    const KIV_RETCODE rc = c.run();
    sv_destroy(c.prev);
    if (rc == sOKAY && info != nullptr) *info = c.info;
    return rc;
}
