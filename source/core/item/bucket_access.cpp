// bucket_access.cpp - the look-up of a hash bucket through its candidate
// chain. A bucket slot that was never made (its split has not happened)
// answers through its nearest existing ancestor, so the look-up tries the
// slot and its ancestors in order: what the cache holds first, then one
// read of the file server for the candidates the cache does not know.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"

namespace {

using kiv::raised;

constexpr char kFn[] = "dio_get_first_item";
// One candidate per bit of slot - 1, which is below 2^63.
constexpr uint32_t kMaxCandidates = 63;

// Moves a bucket the file server gave (ctx: a KIV_DB_OBJ) into the cache's
// empty object; the source no longer owns it.
KIV_RETCODE moveIn(const void *ctx, KIV_SLOT, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *) {
    auto *from = static_cast<KIV_DB_OBJ *>(const_cast<void *>(ctx));
    KIV_ASSERT(from->type == KIV_DB_BUCKET_OBJ && from->status == KIV_DB_OBJ_STATUS_CLEAN);
    *db_obj = *from;
    std::memset(from, 0, sizeof *from);
    return sOKAY;
}

// What the cache knows of a candidate.
enum class Cached { No, Empty, Bucket };

KIV_RETCODE lookCached(const KIV_DRAWER_INFO *di, KIV_SLOT slot, Cached *out) {
    *out = Cached::No;
    if (di->subcache == nullptr) return sOKAY;
    void *o = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    const KIV_RETCODE rc = b_vcacheFindVersion(di->subcache, slot, KIV_FALSE, 0, nullptr, &o, &h);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    const KIV_DB_OBJ_STATUS st = static_cast<const KIV_DB_OBJ *>(o)->status;
    b_vcacheRelease(h);
    // An object whose fill failed is still unknown: the server is asked.
    if (st == KIV_DB_OBJ_STATUS_UNKNOWN) return sOKAY;
    *out = (st & KIV_DB_OBJ_CONTENT) != 0 ? Cached::Bucket : Cached::Empty;
    return sOKAY;
}

} // namespace

uint32_t dio_bucket_candidates(KIV_SLOT slot, KIV_SLOT *out) {
    KIV_ASSERT(slot != 0 && ((slot - 1) >> 63) == 0);
    uint32_t n = 0;
    KIV_SLOT c = slot - 1;
    out[n++] = c + 1;
    while (c > 1) {
        c &= ~(KIV_SLOT{1} << (63 - __builtin_clzll(c)));
        out[n++] = c + 1;
    }
    KIV_ASSERT(n <= kMaxCandidates);
    return n;
}

KIV_RETCODE dio_get_first_bucket(SCH_KEY_INFO_C ki, KIV_SLOT *slot, KIV_HOLD hold, KIV_BUCKET **pbucket,
                                 ITEMHNDL *phandle, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && slot != nullptr && dbi != nullptr);
    KIV_ASSERT(hold == NOPGHOLD || phandle != nullptr);
    // A slot beyond depth 63 has no chain.
    if (*slot == 0 || ((*slot - 1) >> 63) != 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const KIV_DRAWER drawer = sch_key_drawer_ndx(ki);
    KIV_DRAWER_INFO *di = nullptr;
    KIV_TRY(raised(hErr, get_drawer_info(drawer, dbi, &di), kFn));

    KIV_SLOT cands[kMaxCandidates];
    const uint32_t n = dio_bucket_candidates(*slot, cands);
    // The candidates before the first cached bucket that the cache does
    // not know; those it knows to be empty are passed over.
    KIV_SLOT ask[kMaxCandidates];
    uint32_t asked = 0;
    KIV_SLOT found = 0;
    for (uint32_t i = 0; i < n && found == 0; ++i) {
        Cached c = Cached::No;
        KIV_TRY(raised(hErr, lookCached(di, cands[i], &c), kFn));
        if (c == Cached::Bucket) found = cands[i];
        if (c == Cached::No) ask[asked++] = cands[i];
    }
    DIO_READ_FCN fill = dio_read_bucket;
    const void *ctx = ki;
    KIV_DB_OBJ got{};
    if (asked > 0) {
        uint32_t which = 0;
        const KIV_RETCODE rc = dio_read_first_bucket(ki, ask, asked, &which, &got, dbi);
        if (rc == sOKAY) {
            KIV_ASSERT(which < asked);
            found = ask[which];
            fill = moveIn;
            ctx = &got;
        } else if (rc != sNOTFOUND) {
            return KIV_RAISE(hErr, rc, kFn);
        }
    }
    if (found == 0) return KIV_RAISE(hErr, eDELETED, kFn);

    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    const KIV_RETCODE rc = dio_get_item(ctx, drawer, found, hold, fill, &o, h.out(), &st, hErr, dbi);
    // A bucket read but not taken into the cache (a failed get) is freed.
    if (got.obj.bucket.bucket_data != nullptr) bucket_free(&got.obj.bucket);
    if (rc != sOKAY) return raised(hErr, rc, kFn);
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || (o != nullptr && o->type != KIV_DB_BUCKET_OBJ)) {
        return KIV_RAISE(hErr, (st & KIV_DB_OBJ_CONTENT) == 0 ? eDELETED : eDBCORRUPTED, kFn);
    }
    *slot = found;
    if (hold == NOPGHOLD) return sOKAY;
    *phandle = h.handOff();
    if (pbucket != nullptr) *pbucket = &o->obj.bucket;
    return sOKAY;
}
