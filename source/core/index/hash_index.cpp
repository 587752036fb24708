// hash_index.cpp - the hash index: addressing a bucket by the reversed hash
// code, the searches inside a bucket, insertion with bucket splits, and
// deletion (see index.h).
//
// A bucket's block holds 31 entry records, then 31 key buffers, then the
// row-slot area, in which entry i's slots follow the reservations (maxIds)
// of the entries before it. Every bucket is checked by its counts before
// anything indexes it (hash_check_bucket); moves inside the block keep the
// reservations of the entries in use packed from the start of the area.
#include <cstring>
#include <utility>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "psp/psp_strutil.h"
#include "core/values/values.h"

namespace {

// The low d bits.
uint64_t lowMask(uint32_t d) {
    KIV_ASSERT(d <= HASH_MAX_DEPTH);
    return (uint64_t{1} << d) - 1u;
}

const KIV_BUCKET_BUFFER_INFO &layout(const KIV_BUCKET *b) { return b->ki->bufferInfo; }

// Whether a bucket stamped with key a serves key b. Each union member reads
// its own copy of the schema and stamps the buckets it sets up with its copy
// of the key, while every member's index is reached with the handle's key:
// the same key (table and key index) with the same bucket layout is as good
// as the same record.
bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    const KIV_BUCKET_BUFFER_INFO &x = a->bufferInfo, &y = b->bufferInfo;
    return sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b) &&
           sch_key_method(a) == sch_key_method(b) && x.bucket_len == y.bucket_len && x.data_len == y.data_len &&
           x.id_len == y.id_len && x.key_byte_len == y.key_byte_len && x.buffer_len == y.buffer_len;
}

// Room of the row-slot area, in slots.
uint64_t slotRoom(const KIV_BUCKET *b) {
    const KIV_BUCKET_BUFFER_INFO &bi = layout(b);
    return (b->bucket_data_len - bi.bucket_len - bi.data_len) / sizeof(KIV_SLOT);
}

// The first slot of entry i's reservation.
size_t reservedBefore(const KIV_BUCKET *b, uint32_t i) {
    size_t r = 0;
    for (uint32_t j = 0; j < i; ++j) r += b->entries[j].maxIds;
    return r;
}

uint8_t *keyAt(const KIV_BUCKET *b, uint32_t i) { return b->key_data + size_t{i} * layout(b).key_byte_len; }

// Points every entry in use at its key buffer and slots; the records after
// them are left clean (one reserved slot each, as a new bucket has them).
void setOffsets(KIV_BUCKET *b) {
    size_t r = 0;
    for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i) {
        KIV_BUCKET_ENTRY &e = b->entries[i];
        if (i >= b->numEntries) e = KIV_BUCKET_ENTRY{nullptr, nullptr, 0, 1, KIV_FALSE, 0};
        e.data = keyAt(b, i);
        e.ids = b->slots + r;
        r += e.maxIds;
    }
}

// Opens entry p for a new key value: the key buffers, row slots and records
// from p on move up one place. The caller checked that one more slot fits.
void openEntry(KIV_BUCKET *b, uint32_t p, uint64_t code) {
    const uint32_t n = b->numEntries;
    KIV_ASSERT(n < KIV_BUCKET_MAX_ENTRIES && p <= n);
    const size_t kbl = layout(b).key_byte_len;
    const size_t rp = reservedBefore(b, p), rn = reservedBefore(b, n);
    KIV_ASSERT(rn + 1 <= slotRoom(b));
    std::memmove(keyAt(b, p + 1), keyAt(b, p), (n - p) * kbl);
    std::memset(keyAt(b, p), 0, kbl);
    std::memmove(b->slots + rp + 1, b->slots + rp, (rn - rp) * sizeof(KIV_SLOT));
    b->slots[rp] = 0;
    std::memmove(&b->entries[p + 1], &b->entries[p], (n - p) * sizeof(KIV_BUCKET_ENTRY));
    b->entries[p] = KIV_BUCKET_ENTRY{nullptr, nullptr, 0, 1, KIV_TRUE, code};
    b->numEntries = n + 1;
    setOffsets(b);
}

// Removes entry p: the later key buffers, row slots and records move down.
void closeEntry(KIV_BUCKET *b, uint32_t p) {
    const uint32_t n = b->numEntries;
    KIV_ASSERT(n > 0 && p < n);
    const size_t kbl = layout(b).key_byte_len;
    const size_t rp = reservedBefore(b, p), rq = reservedBefore(b, p + 1), rn = reservedBefore(b, n);
    std::memmove(keyAt(b, p), keyAt(b, p + 1), (n - p - 1) * kbl);
    std::memset(keyAt(b, n - 1), 0, kbl);
    std::memmove(b->slots + rp, b->slots + rq, (rn - rq) * sizeof(KIV_SLOT));
    std::memset(b->slots + rn - (rq - rp), 0, (rq - rp) * sizeof(KIV_SLOT));
    std::memmove(&b->entries[p], &b->entries[p + 1], (n - p - 1) * sizeof(KIV_BUCKET_ENTRY));
    b->numEntries = n - 1;
    setOffsets(b);
}

// Drops the entries from k on (their data zeroed), keeping the others.
void truncateEntries(KIV_BUCKET *b, uint32_t k) {
    const uint32_t n = b->numEntries;
    KIV_ASSERT(k <= n);
    const size_t rk = reservedBefore(b, k), rn = reservedBefore(b, n);
    std::memset(keyAt(b, k), 0, (n - k) * layout(b).key_byte_len);
    std::memset(b->slots + rk, 0, (rn - rk) * sizeof(KIV_SLOT));
    b->numEntries = k;
    setOffsets(b);
}

KIV_RETCODE entryCode(const HASH_INFO *hi, KIV_BUCKET_ENTRY *e, uint64_t *code) {
    if (!e->hashIsValid) KIV_TRY(hash_generateHash(hi, e));
    *code = e->hashValue;
    return sOKAY;
}

uint64_t reversed(uint64_t code) { return psp_bitReverse64(code); }

// Whether every entry's reversed code agrees with r in the 63 bits a depth
// can use: then no split can ever make room for r.
KIV_RETCODE neverSplits(const HASH_INFO *hi, KIV_BUCKET *b, uint64_t r, bool *out) {
    *out = true;
    for (uint32_t i = 0; i < b->numEntries && *out; ++i) {
        uint64_t c = 0;
        KIV_TRY(entryCode(hi, &b->entries[i], &c));
        *out = ((reversed(c) ^ r) & lowMask(HASH_MAX_DEPTH)) == 0;
    }
    return sOKAY;
}

// Splits the full bucket b (slot s, held for writing through h, which is
// taken over) at its depth d: the entries whose reversed code has bit d set
// go to the new bucket (2^d OR (s - 1)) + 1, both become depth d + 1, and the
// global depth rises when d + 1 is deeper than it.
KIV_RETCODE splitBucket(HASH_INFO *hi, KIV_BUCKET *b, kiv::ItemGuard h, KIV_SLOT s, KIV_ERR hErr) {
    static const char kFn[] = "hash_split";
    const uint32_t d = b->depth;
    KIV_ASSERT(d >= 1 && d < HASH_MAX_DEPTH && b->numEntries == KIV_BUCKET_MAX_ENTRIES);
    const KIV_DRAWER drawer = sch_key_drawer_ndx(hi->ki);
    const uint64_t prefix = s - 1;
    const uint64_t bit = uint64_t{1} << d;
    // The entries must belong here and be ordered so that the ones that
    // move are a tail; each must fit the one slot a new entry reserves.
    uint32_t k = b->numEntries;
    bool bad = false;
    for (uint32_t i = 0; i < b->numEntries && !bad; ++i) {
        uint64_t c = 0;
        if (const KIV_RETCODE rc = entryCode(hi, &b->entries[i], &c); rc != sOKAY) return rc;
        const uint64_t r = reversed(c);
        const bool moves = (r & bit) != 0;
        bad = (r & lowMask(d)) != prefix || (!moves && k < i);
        if (moves && k > i) k = i;
        if (moves && b->entries[i].numIds > 1) return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFn);
    }
    if (bad) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    KIV_SLOT D = 0;
    KIV_RETCODE rc = iz_getnext(drawer, &D, hErr, hi->dbi);
    if (rc == sOKAY && (D < d || D > HASH_MAX_DEPTH)) rc = KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    if (rc == sOKAY && D == d) rc = iz_setnext(drawer, d + 1, hErr, hi->dbi);
    if (rc != sOKAY) return rc;
    hi->depth = static_cast<uint32_t>(D == d ? d + 1 : D);

    KIV_BUCKET *nb = nullptr;
    kiv::ItemGuard nh;
    const KIV_SLOT ns = (bit | prefix) + 1;
    if (rc = dio_new_bucket(hi->ki, ns, &nb, nh.out(), hErr, hi->dbi); rc != sOKAY) return rc;
    // A new bucket has depth 0: one with content is a bucket the split
    // that made this slot should not have found.
    if (nb->depth != 0 || nb->numEntries != 0 || hash_check_bucket(hi, nb) != sOKAY)
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const size_t kbl = layout(b).key_byte_len;
    for (uint32_t i = k; i < b->numEntries; ++i) {
        const KIV_BUCKET_ENTRY &from = b->entries[i];
        const uint32_t j = i - k;
        nb->entries[j] = KIV_BUCKET_ENTRY{nullptr, nullptr, from.numIds, 1, KIV_TRUE, from.hashValue};
        std::memcpy(keyAt(nb, j), from.data, kbl);
    }
    nb->numEntries = b->numEntries - k;
    setOffsets(nb);
    for (uint32_t i = k; i < b->numEntries; ++i)
        if (b->entries[i].numIds == 1) nb->entries[i - k].ids[0] = b->entries[i].ids[0];
    truncateEntries(b, k);
    b->depth = d + 1;
    nb->depth = d + 1;
    if (rc = h.write(); rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    if (rc = nh.write(); rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    return sOKAY;
}

} // namespace

KIV_RETCODE hash_sv_code(const HASH_INFO *hi, KIV_SEARCH_VAL sv, uint64_t *code) {
    KIV_ASSERT(hi != nullptr && sv != nullptr && sv->ki == hi->ki);
    uint64_t c = 0;
    KIV_TRY(sv_get_hash(sv, &c));
    *code = hi->code_hook != nullptr ? hi->code_hook(c, hi->hook_ctx) : c;
    return sOKAY;
}

KIV_RETCODE hash_generateHash(const HASH_INFO *hi, KIV_BUCKET_ENTRY *entry) {
    KIV_ASSERT(hi != nullptr && entry != nullptr && entry->data != nullptr);
    B_HASHCTX ctx;
    b_hashFcnStart(&ctx);
    const KIV_RETCODE rc = sch_key_hash_from_buff_fcn(hi->ki, entry->data, sch_key_byte_len(hi->ki), &ctx);
    if (rc < 0) return rc;
    const uint64_t c = b_hashFcnFinish(&ctx);
    entry->hashValue = hi->code_hook != nullptr ? hi->code_hook(c, hi->hook_ctx) : c;
    entry->hashIsValid = KIV_TRUE;
    return sOKAY;
}

KIV_RETCODE hash_check_bucket(const HASH_INFO *hi, const KIV_BUCKET *b) {
    if (b == nullptr || b->bucket_data == nullptr || !sameKey(b->ki, hi->ki)) return eDBCORRUPTED;
    const KIV_BUCKET_BUFFER_INFO &bi = layout(b);
    if (b->bucket_data_len < bi.bucket_len + bi.data_len || b->numEntries > KIV_BUCKET_MAX_ENTRIES ||
        b->depth > HASH_MAX_DEPTH)
        return eDBCORRUPTED;
    if (b->entries != static_cast<KIV_BUCKET_ENTRY *>(b->bucket_data) ||
        b->key_data != static_cast<uint8_t *>(b->bucket_data) + bi.bucket_len ||
        b->slots != reinterpret_cast<KIV_SLOT *>(b->key_data + bi.data_len))
        return eDBCORRUPTED;
    const uint64_t room = slotRoom(b);
    uint64_t r = 0;
    for (uint32_t i = 0; i < b->numEntries; ++i) {
        const KIV_BUCKET_ENTRY &e = b->entries[i];
        if (e.maxIds == 0 || e.numIds == 0 || e.numIds > e.maxIds || e.maxIds > room - r) return eDBCORRUPTED;
        if (e.data != keyAt(b, i) || e.ids != b->slots + r) return eDBCORRUPTED;
        r += e.maxIds;
    }
    return sOKAY;
}

KIV_RETCODE hash_getBucket(HASH_INFO *hi, uint64_t hashCode, KIV_HOLD hold, KIV_SLOT *pslot, KIV_BUCKET **pbucket,
                           ITEMHNDL *phandle, KIV_ERR hErr) {
    static const char kFn[] = "hash_getBucket";
    KIV_ASSERT(hi != nullptr && hold != NOPGHOLD && pslot != nullptr && pbucket != nullptr && phandle != nullptr);
    const KIV_DRAWER drawer = sch_key_drawer_ndx(hi->ki);
    const uint64_t r = reversed(hashCode);
    // A depth cached before another split (or before a rollback) is read
    // again once; a bucket that still does not fit is corrupt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (hi->depth == 0 || attempt > 0) {
            KIV_SLOT D = 0;
            KIV_TRY(iz_getnext(drawer, &D, hErr, hi->dbi));
            if (D == 0 || D > HASH_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
            hi->depth = static_cast<uint32_t>(D);
        }
        KIV_SLOT slot = (r & lowMask(hi->depth)) + 1;
        KIV_BUCKET *b = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(dio_get_first_bucket(hi->ki, &slot, hold, &b, h.out(), hErr, hi->dbi));
        if (hash_check_bucket(hi, b) != sOKAY) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
        if (b->depth >= 1 && b->depth <= hi->depth && (r & lowMask(b->depth)) + 1 == slot) {
            *pslot = slot;
            *pbucket = b;
            *phandle = h.handOff();
            return sOKAY;
        }
    }
    return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
}

KIV_RETCODE hash_binsearch(const HASH_INFO *hi, KIV_BUCKET *bucket, KIV_SEARCH_VAL sv, uint32_t *pindex) {
    KIV_ASSERT(bucket->numEntries <= KIV_BUCKET_MAX_ENTRIES);
    uint64_t code = 0;
    KIV_TRY(hash_sv_code(hi, sv, &code));
    uint32_t lo = 0, hiIdx = bucket->numEntries;
    while (lo < hiIdx) {
        const uint32_t mid = lo + (hiIdx - lo) / 2;
        uint64_t c = 0;
        KIV_TRY(entryCode(hi, &bucket->entries[mid], &c));
        KIV_COMPARE cmp = code < c ? KIV_LT : (code > c ? KIV_GT : KIV_EQ);
        if (cmp == KIV_EQ) {
            const KIV_RETCODE rc = sv_compare_to_key_buff(sv, bucket->entries[mid].data, &cmp);
            if (rc != sOKAY) return rc == eDBCORRUPTED ? rc : eDBCORRUPTED;
        }
        if (cmp == KIV_EQ) {
            *pindex = mid;
            return sOKAY;
        }
        if (cmp == KIV_LT)
            hiIdx = mid;
        else
            lo = mid + 1;
    }
    *pindex = lo;
    return sNOTFOUND;
}

KIV_RETCODE hash_idsearch(const KIV_BUCKET_ENTRY *entry, KIV_SLOT id, uint32_t *pindex) {
    KIV_ASSERT(entry->numIds <= entry->maxIds);
    uint32_t lo = 0, hi = entry->numIds;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (entry->ids[mid] == id) {
            *pindex = mid;
            return sOKAY;
        }
        if (id < entry->ids[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    *pindex = lo;
    return sNOTFOUND;
}

KIV_RETCODE hash_addDuplicate(KIV_BUCKET_ENTRY *entry, KIV_SLOT id) {
    uint32_t at = 0;
    if (hash_idsearch(entry, id, &at) == sOKAY) return sDUPLICATE;
    if (entry->numIds >= entry->maxIds) return eNOTIMPLEMENTED;
    std::memmove(&entry->ids[at + 1], &entry->ids[at], (entry->numIds - at) * sizeof(KIV_SLOT));
    entry->ids[at] = id;
    ++entry->numIds;
    return sOKAY;
}

KIV_RETCODE hash_locpos(HASH_INFO *hi, HASH_CURR *curr, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT slot,
                        KIV_ERR hErr) {
    KIV_ASSERT(curr != nullptr);
    uint64_t code = 0;
    KIV_TRY(hash_sv_code(hi, sv, &code));
    KIV_SLOT bslot = 0;
    KIV_BUCKET *b = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(hash_getBucket(hi, code, PGHOLD_R, &bslot, &b, h.out(), hErr));
    uint32_t at = 0, idAt = 0;
    KIV_RETCODE rc = hash_binsearch(hi, b, sv, &at);
    if (rc == sOKAY) {
        const KIV_BUCKET_ENTRY &e = b->entries[at];
        if (slot != 0)
            rc = hash_idsearch(&e, slot, &idAt);
        else
            idAt = dir == KIV_REVERSE ? e.numIds - 1 : 0;
        if (rc == sOKAY) *curr = HASH_CURR{e.ids[idAt], bslot, at, idAt};
    }
    if (rc == eDBCORRUPTED) return KIV_RAISE(hErr, rc, "hash_locpos");
    return rc;
}

KIV_RETCODE hash_insert(HASH_INFO *hi, KIV_SEARCH_VAL sv, KIV_SLOT rowSlot, KIV_ERR hErr) {
    static const char kFn[] = "hash_insert";
    KIV_ASSERT(rowSlot != 0);
    uint64_t code = 0;
    KIV_TRY(hash_sv_code(hi, sv, &code));
    const uint64_t r = reversed(code);
    // Each split deepens the value's bucket by one, so this ends by depth 63.
    for (uint32_t round = 0; round <= HASH_MAX_DEPTH; ++round) {
        KIV_SLOT slot = 0;
        KIV_BUCKET *b = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(hash_getBucket(hi, code, PGHOLD_W, &slot, &b, h.out(), hErr));
        uint32_t at = 0;
        KIV_RETCODE rc = hash_binsearch(hi, b, sv, &at);
        if (rc == sOKAY) {
            // The value is there: nothing splits for it.
            rc = hash_addDuplicate(&b->entries[at], rowSlot);
            if (rc == sOKAY) return h.write();
            return rc == sDUPLICATE ? rc : KIV_RAISE(hErr, rc, kFn);
        }
        if (rc != sNOTFOUND) return KIV_RAISE(hErr, rc, kFn);
        if (b->numEntries < KIV_BUCKET_MAX_ENTRIES) {
            if (reservedBefore(b, b->numEntries) + 1 > slotRoom(b)) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
            openEntry(b, at, code);
            KIV_BUCKET_ENTRY &e = b->entries[at];
            if (rc = sch_key_copy_to_buff_fcn(hi->ki, sv->values, e.data, sch_key_byte_len(hi->ki)); rc != sOKAY) {
                closeEntry(b, at); // as it was
                return KIV_RAISE(hErr, rc, kFn);
            }
            e.ids[0] = rowSlot;
            e.numIds = 1;
            KIV_ASSERT(hash_check_bucket(hi, b) == sOKAY);
            return h.write();
        }
        bool stuck = b->depth >= HASH_MAX_DEPTH;
        if (!stuck && (rc = neverSplits(hi, b, r, &stuck)) != sOKAY) return KIV_RAISE(hErr, rc, kFn);
        if (stuck) {
            // Full for good: refused before the bucket is touched.
            return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFn);
        }
        KIV_TRY(splitBucket(hi, b, std::move(h), slot, hErr));
    }
    return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
}

KIV_RETCODE hash_empty(HASH_INFO *hi, KIV_ERR hErr) {
    static const char kFn[] = "hash_empty";
    KIV_ASSERT(hi != nullptr && hi->ki != nullptr && hi->dbi != nullptr);
    KIV_SLOT total = 0;
    KIV_TRY(iz_gettotal(sch_key_drawer_ndx(hi->ki), &total, hi->dbi, hErr));
    for (KIV_SLOT s = 1; s <= total; ++s) {
        KIV_SLOT slot = s;
        KIV_BUCKET *b = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(dio_get_first_bucket(hi->ki, &slot, PGHOLD_R, &b, h.out(), hErr, hi->dbi));
        // Only the bucket in slot s itself: a lower one answers for a slot
        // that was never split off. An empty one is left as it is.
        if (slot != s || b->numEntries == 0) continue;
        h.release();
        KIV_TRY(dio_get_first_bucket(hi->ki, &slot, PGHOLD_W, &b, h.out(), hErr, hi->dbi));
        KIV_ASSERT(slot == s);
        if (hash_check_bucket(hi, b) != sOKAY) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
        truncateEntries(b, 0);
        KIV_ASSERT(hash_check_bucket(hi, b) == sOKAY && b->numEntries == 0);
        KIV_TRY(h.write());
    }
    return sOKAY;
}

KIV_RETCODE hash_delete(HASH_INFO *hi, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr) {
    uint64_t code = 0;
    KIV_TRY(hash_sv_code(hi, sv, &code));
    KIV_SLOT bslot = 0;
    KIV_BUCKET *b = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(hash_getBucket(hi, code, PGHOLD_W, &bslot, &b, h.out(), hErr));
    uint32_t at = 0, idAt = 0;
    KIV_RETCODE rc = hash_binsearch(hi, b, sv, &at);
    if (rc == sOKAY) rc = hash_idsearch(&b->entries[at], slot, &idAt);
    if (rc != sOKAY) return rc == sNOTFOUND ? rc : KIV_RAISE(hErr, rc, "hash_delete");
    KIV_BUCKET_ENTRY &e = b->entries[at];
    std::memmove(&e.ids[idAt], &e.ids[idAt + 1], (e.numIds - idAt - 1) * sizeof(KIV_SLOT));
    e.ids[--e.numIds] = 0;
    if (e.numIds == 0) closeEntry(b, at);
    KIV_ASSERT(hash_check_bucket(hi, b) == sOKAY);
    return h.write();
}
