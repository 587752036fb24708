/*
 * map.cpp - B_MAP, 64-bit keys to 64-bit values in a B_BT of B_MAP_ITEM
 * records.
 *
 * The tree is the map's index and has no mutex of its own: the map's mutex,
 * when it has one, covers every call. Released records go to a free list of
 * at most kMaxAvail records so that set and delete rarely allocate.
 */
#include "base/containers/map.h"

#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// With 1000 records already waiting, the next one released goes back to the tag, so a map that
// shrinks does not hold on to all its former memory.
constexpr uint32_t kMaxAvail = 1000;
constexpr uint32_t kMapSlots = 32;

// The tree passes the map as ctx, so one function serves maps with and without a cmpFcn. Only the
// key is read, which is why lookups can pass a stack probe with value 0. The default order
// compares instead of subtracting, since a 64-bit unsigned difference has no sign.
KIV_COMPARE compareItems(const void *a, const void *b, void *ctx) {
    const B_MAP map = static_cast<B_MAP>(ctx);
    const B_MAP_KEY ka = static_cast<const B_MAP_ITEM *>(a)->key;
    const B_MAP_KEY kb = static_cast<const B_MAP_ITEM *>(b)->key;
    if (map->cmpFcn != nullptr) return map->cmpFcn(ka, kb, map->ctx);
    return ka < kb ? KIV_LT : (ka > kb ? KIV_GT : KIV_EQ);
}

// The record must already be out of the tree and its fields read: next overwrites the start of the
// item, where the key was. availCount has to match the list length, because it alone enforces the
// cap.
void releaseItem(B_MAP map, B_MAP_ITEM *item) {
    if (map->availCount < kMaxAvail) {
        auto *l = reinterpret_cast<B_MAP_ITEM_LIST *>(item);
        l->next = map->avail;
        map->avail = l;
        ++map->availCount;
    } else {
        psp_freeMem(item, map->tag, __FILE__, __LINE__);
    }
}

// A recycled record still holds its link and old value, so the caller must set both fields. Null
// means the list was empty and the allocation failed.
B_MAP_ITEM *takeItem(B_MAP map) {
    if (map->avail != nullptr) {
        B_MAP_ITEM_LIST *l = map->avail;
        map->avail = l->next;
        --map->availCount;
        return reinterpret_cast<B_MAP_ITEM *>(l);
    }
    return kiv::tagNew<B_MAP_ITEM>(map->tag, PSP_MEM_PLAIN);
}

// Either output may be null. On a miss neither is written, so the caller's variables keep what
// they held.
KIV_RETCODE give(const B_MAP_ITEM *item, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (item == nullptr) return sNOTFOUND;
    if (key != nullptr) *key = item->key;
    if (value != nullptr) *value = item->value;
    return sOKAY;
}

void freeAvail(B_MAP map) {
    while (map->avail != nullptr) {
        B_MAP_ITEM_LIST *l = map->avail;
        // The link lives inside the record, so it is read before the record is freed.
        map->avail = l->next;
        psp_freeMem(l, map->tag, __FILE__, __LINE__);
    }
    map->availCount = 0;
}

} // namespace

static_assert(sizeof(B_MAP_ITEM_LIST) <= sizeof(B_MAP_ITEM), "a free record overlays an item");

extern "C" {

KIV_EXPORT KIV_RETCODE b_mapCreateEx(B_MAP *out, uint32_t flags, B_MAP_KEY_COMPARE cmpFcn, void *ctx, PSP_MEMTAG tag,
                                     const char *file, int32_t line) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    KIV_BOOL_T ownTag = KIV_FALSE;
    if (tag == nullptr) {
        if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line) != sOKAY)
            return eNOMEMORY;
        ownTag = KIV_TRUE;
    }
    auto *map = static_cast<B_MAP>(
        psp_getMem(sizeof(struct b_map), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (map == nullptr) {
        // There is no map yet for b_mapDestroy to take apart, so a tag made above is freed here.
        if (ownTag) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    // Set before anything else can fail, as b_mapDestroy deletes any semaphore that differs from
    // PSP_SEM_INVALID.
    map->sem = PSP_SEM_INVALID;
    map->tag = tag;
    map->cmpFcn = cmpFcn;
    map->ctx = ctx;
    map->freeTag = ownTag;
    // Sharing needs a caller's tag: B_MAP_SHARED_TAG with a null tag still takes the second
    // branch, giving the tree its own tag. b_mapDestroy relies on this when it destroys the tree
    // apart from the map's tag.
    KIV_RETCODE rc = (flags & B_MAP_SHARED_TAG) != 0 && !ownTag
                         ? b_btCreateOnTag("map btree", compareItems, kMapSlots, 0, map, tag, &map->bt)
                         : b_btCreateEx("map btree", compareItems, kMapSlots, 0, map, &map->bt, file, line);
    if (rc == sOKAY && (flags & B_MAP_SYNC) != 0) {
        map->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (map->sem == PSP_SEM_INVALID) rc = eNOMEMORY;
    }
    if (rc != sOKAY) {
        b_mapDestroy(map);
        return rc;
    }
    *out = map;
    return sOKAY;
}

KIV_EXPORT void b_mapDestroy(B_MAP map) {
    if (map == nullptr) return;
    if (map->sem != PSP_SEM_INVALID) psp_syncDelete(map->sem);
    const PSP_MEMTAG tag = map->tag;
    // Records, free list and the map itself are all on the map's own tag, so freeing it releases
    // them at once and map must not be touched afterwards.
    if (map->freeTag) {
        b_btDestroy(map->bt);
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return;
    }
    if (map->bt != nullptr) {
        // The records of entries still present go back to the tag too.
        for (void *p = b_btFirst(map->bt); p != nullptr; p = b_btNext(map->bt)) psp_freeMem(p, tag, __FILE__, __LINE__);
        b_btDestroy(map->bt);
    }
    // The list head is in the map record, so the list is emptied before the record is freed.
    freeAvail(map);
    psp_freeMem(map, tag, __FILE__, __LINE__);
}

// An existing entry is updated in place, leaving the tree unchanged and needing no memory. With a
// cmpFcn that calls two different keys equal, the key stored first stays.
KIV_EXPORT KIV_RETCODE b_mapSet(B_MAP map, B_MAP_KEY key, B_MAP_VALUE value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    B_MAP_ITEM probe{key, 0};
    auto *found = static_cast<B_MAP_ITEM *>(b_btFind(map->bt, &probe));
    if (found != nullptr) {
        found->value = value;
        return sOKAY;
    }
    B_MAP_ITEM *item = takeItem(map);
    if (item == nullptr) return eNOMEMORY;
    item->key = key;
    item->value = value;
    const KIV_RETCODE rc = b_btAdd(map->bt, item);
    // The tree did not take the record, so it is recycled rather than lost.
    if (rc != sOKAY) releaseItem(map, item);
    return rc;
}

KIV_EXPORT KIV_RETCODE b_mapFind(B_MAP map, B_MAP_KEY key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    B_MAP_ITEM probe{key, 0};
    return give(static_cast<const B_MAP_ITEM *>(b_btFind(map->bt, &probe)), nullptr, value);
}

// With keys 10 and 20, asking for 15 writes back 20. Asking for 25 returns sNOTFOUND and leaves
// *key at 25.
KIV_EXPORT KIV_RETCODE b_mapFindOrNext(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr || key == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    B_MAP_ITEM probe{*key, 0};
    return give(static_cast<const B_MAP_ITEM *>(b_btFindOrNext(map->bt, &probe)), key, value);
}

// With keys 10 and 20, asking for 15 writes back 10, and asking for 5 finds nothing.
KIV_EXPORT KIV_RETCODE b_mapFindOrPrev(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr || key == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    B_MAP_ITEM probe{*key, 0};
    return give(static_cast<const B_MAP_ITEM *>(b_btFindOrPrev(map->bt, &probe)), key, value);
}

KIV_EXPORT KIV_RETCODE b_mapDelete(B_MAP map, B_MAP_KEY key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    B_MAP_ITEM probe{key, 0};
    auto *item = static_cast<B_MAP_ITEM *>(b_btDelete(map->bt, &probe));
    // The value is copied out before releaseItem, which may free the record or relink it for
    // reuse.
    const KIV_RETCODE rc = give(item, nullptr, value);
    if (item != nullptr) releaseItem(map, item);
    return rc;
}

KIV_EXPORT KIV_RETCODE b_mapDeleteFirst(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    auto *item = static_cast<B_MAP_ITEM *>(b_btDeleteFirst(map->bt));
    const KIV_RETCODE rc = give(item, key, value);
    if (item != nullptr) releaseItem(map, item);
    return rc;
}

// Starting with an empty free list, clearing 1500 entries keeps 1000 records for later sets and
// frees 500. The map stays usable.
KIV_EXPORT KIV_RETCODE b_mapDeleteAll(B_MAP map) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    while (void *p = b_btDeleteFirst(map->bt)) releaseItem(map, static_cast<B_MAP_ITEM *>(p));
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_mapFirst(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    return give(static_cast<const B_MAP_ITEM *>(b_btFirst(map->bt)), key, value);
}

KIV_EXPORT KIV_RETCODE b_mapNext(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    return give(static_cast<const B_MAP_ITEM *>(b_btNext(map->bt)), key, value);
}

KIV_RETCODE b_mapPrev(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (map == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    return give(static_cast<const B_MAP_ITEM *>(b_btPrev(map->bt)), key, value);
}

KIV_EXPORT KIV_RETCODE b_mapCount(B_MAP map, uint32_t *count) {
    if (map == nullptr || count == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    *count = b_btCount(map->bt);
    return sOKAY;
}

// The walk uses the tree's one cursor, so fcn must not step the same map. item stays in the tree
// while fcn runs.
KIV_RETCODE b_mapIterate(B_MAP map, B_MAP_ITERATE fcn) {
    if (map == nullptr || fcn == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(map->sem, kiv::psp::LockRank::Container);
    for (auto *item = static_cast<const B_MAP_ITEM *>(b_btFirst(map->bt)); item != nullptr;
         item = static_cast<const B_MAP_ITEM *>(b_btNext(map->bt)))
        KIV_TRY(fcn(map->ctx, item->key, item->value));
    return sOKAY;
}

} // extern "C"
