// item_cache_cb.cpp - the callbacks through which a member's versioned cache
// builds, copies, frees and converts the KIV_DB_OBJ of its entries.
//
// A copy-on-write version is a deep copy: every version owns its content, so
// that freeing one (a delete, a rollback, an eviction) never touches another.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

// Supplies the callbacks that manage the KIV_DB_OBJ held by each cache entry version. cache_cstr
// builds a version, either empty or as a deep copy of an older one; it goes through copyContent,
// which picks the copy by object type and hands rows to copyRow. Releasing goes through cache_dstr
// to dbobj_dstr, and the two helpers after it release content in place and then notify the cache.
// Each copy allocates its blocks under the memory tag its source carries, and the copied object
// keeps that tag.
bool hasContent(const KIV_DB_OBJ *o) { return (o->status & KIV_DB_OBJ_CONTENT) != 0; }

// Callers read a null result as out of memory, so they test for a null source block before
// calling.
void *copyBytes(const void *src, size_t n, PSP_MEMTAG tag) {
    void *p = PSP_GET_MEM(n, tag, PSP_MEM_PLAIN, nullptr);
    if (p != nullptr && n != 0) std::memcpy(p, src, n);
    return p;
}

// Copies the scalar fields first and takes memory afterwards, storing a pointer in d only once its
// block is filled. A failure therefore leaves d without anything to free.
KIV_RETCODE copyRow(KIV_ROW *d, const KIV_ROW *s) {
    *d = KIV_ROW{};
    d->format = s->format;
    d->rowid = s->rowid;
    d->tag = s->tag;
    d->ti = s->ti;
    d->hErr = s->hErr;
    d->dbi = s->dbi;
    if (s->format == KIV_ROW_FORMAT_COMPACT) {
        const KIV_BUFFER *src = s->data.compact.buffer;
        if (src == nullptr) return sOKAY;
        KIV_BUFFER *buf = nullptr;
        if (s->dbi != nullptr) {
            // A row with a dbi takes its buffer from that database's pool, a row without one from
            // tagged memory. The failure path below gives it back by the same test.
            buf = kiv::poolNew<KIV_BUFFER>(s->dbi->head.db->head.db.bufferPool, PSP_MEM_PLAIN);
            // A pooled buffer may come back already initialised, which its tag shows, so only one
            // without a tag is initialised here.
            if (buf != nullptr && buf->tag == nullptr) b_buffInit(buf, s->tag);
        } else {
            buf = kiv::tagNew<KIV_BUFFER>(s->tag);
            if (buf != nullptr) b_buffInit(buf, s->tag);
        }
        if (buf == nullptr) return eNOMEMORY;
        // A recycled buffer can still hold the length of its previous use; the bytes emitted next
        // must start at the beginning.
        b_buffReset(buf);
        // An empty source buffer still gives the copy a buffer of its own, unlike a null one,
        // which stays null.
        const KIV_RETCODE rc = src->len != 0 ? b_buffEmitBytesBulk(buf, src->data.ptr, src->len) : sOKAY;
        if (rc != sOKAY) {
            b_buffTerm(buf);
            if (s->dbi != nullptr)
                psp_poolPut(s->dbi->head.db->head.db.bufferPool, buf);
            else
                PSP_FREE_MEM(buf, s->tag);
            return rc;
        }
        d->data.compact.buffer = buf;
        return sOKAY;
    }
    if (s->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(s->hErr, eNOTIMPLEMENTED, "row_copy");
    // A row without a data block is valid: the copy keeps a null row_data and a data_len of 0.
    if (s->row_data == nullptr) return sOKAY;
    auto *base = static_cast<uint8_t *>(copyBytes(s->row_data, s->data_len, s->tag));
    if (base == nullptr) return eNOMEMORY;
    d->row_data = base;
    d->data_len = s->data_len;
    // The areas stand at the same offsets in the copy as in the source.
    const auto *sb = static_cast<const uint8_t *>(s->row_data);
    // Rebases a pointer from the source block to the copy. With the source block at 1000 and an
    // area at 1040, the offset is 40 and the result is base + 40. Null stays null, and an offset
    // equal to data_len is accepted, as for an empty area at the very end.
    auto at = [&](const void *p) -> void * {
        if (p == nullptr) return nullptr;
        const auto off = static_cast<size_t>(static_cast<const uint8_t *>(p) - sb);
        KIV_ASSERT(off <= s->data_len);
        return base + off;
    };
    d->avls = static_cast<KIV_AVL *>(at(s->avls));
    d->joins = static_cast<KIV_JOIN *>(at(s->joins));
    d->data.buffer.col_data = at(s->data.buffer.col_data);
    d->data.buffer.col_status = static_cast<VAL_STATUS *>(at(s->data.buffer.col_status));
    return sOKAY;
}

// Sized for KIV_NODE_MAX_ENTRIES whatever the node holds now, so the copy has the same room to
// grow as its source. The size_t factor keeps the product from being computed in a narrower type.
size_t nodeSlotDataSize(const KIV_NODE *n) {
    return sizeof(KIV_NODE_SLOT_DATA) + size_t{KIV_NODE_MAX_ENTRIES} * n->slotItemLen;
}

// Each possible entry takes 2 * dim boundaries: with dim 2 that is 4 per entry, times
// KIV_RTREE_MAX_ENTRIES.
size_t rtreeSlotDataSize(const KIV_RTREE_NODE *n) {
    return sizeof(KIV_RTREE_SLOT_DATA) + sizeof(KIV_RTREE_BOUNDARY) * 2u * n->dim * KIV_RTREE_MAX_ENTRIES;
}

// Deep copy of s's content into d (zeroed); on failure d owns nothing.
KIV_RETCODE copyContent(KIV_DB_OBJ *d, const KIV_DB_OBJ *s) {
    // Apart from rows, each case assigns the whole struct and then clears the pointers it brought
    // along. Without that, a failed allocation would leave d pointing at memory the source owns.
    switch (s->type) {
        case KIV_DB_ROW_OBJ:
            return copyRow(&d->obj.row, &s->obj.row);
        case KIV_DB_NODE_OBJ: {
            d->obj.node = s->obj.node;
            d->obj.node.slotData = nullptr;
            if (s->obj.node.slotData == nullptr) return sOKAY;
            d->obj.node.slotData = static_cast<KIV_NODE_SLOT_DATA *>(
                copyBytes(s->obj.node.slotData, nodeSlotDataSize(&s->obj.node), s->obj.node.tag));
            return d->obj.node.slotData != nullptr ? sOKAY : eNOMEMORY;
        }
        case KIV_DB_BUCKET_OBJ: {
            d->obj.bucket = s->obj.bucket;
            d->obj.bucket.bucket_data = nullptr;
            d->obj.bucket.entries = nullptr;
            d->obj.bucket.key_data = nullptr;
            d->obj.bucket.slots = nullptr;
            if (s->obj.bucket.bucket_data == nullptr) return sOKAY;
            d->obj.bucket.bucket_data =
                copyBytes(s->obj.bucket.bucket_data, s->obj.bucket.bucket_data_len, s->obj.bucket.tag);
            if (d->obj.bucket.bucket_data == nullptr) return eNOMEMORY;
            // The areas inside the block are set only now, because they depend on the copy's own
            // bucket_data.
            bucket_set_offsets(&d->obj.bucket);
            return sOKAY;
        }
        case KIV_DB_CHUNK_OBJ: {
            d->obj.chunk = s->obj.chunk;
            d->obj.chunk.bytes = nullptr;
            if (s->obj.chunk.bytes == nullptr) return sOKAY;
            d->obj.chunk.bytes =
                static_cast<uint8_t *>(copyBytes(s->obj.chunk.bytes, s->obj.chunk.len, s->obj.chunk.tag));
            return d->obj.chunk.bytes != nullptr ? sOKAY : eNOMEMORY;
        }
        case KIV_DB_IZ_OBJ: {
            d->obj.iz = s->obj.iz;
            d->obj.iz.avlRoots = nullptr;
            if (s->obj.iz.avlRoots == nullptr || s->obj.iz.numAvls == 0) {
                // Keeps the count in step with the null array, even if the source had a count
                // without roots.
                d->obj.iz.numAvls = 0;
                return sOKAY;
            }
            d->obj.iz.avlRoots = static_cast<KIV_SLOT *>(
                copyBytes(s->obj.iz.avlRoots, sizeof(KIV_SLOT) * s->obj.iz.numAvls, s->obj.iz.tag));
            return d->obj.iz.avlRoots != nullptr ? sOKAY : eNOMEMORY;
        }
        case KIV_DB_RTREE_OBJ: {
            d->obj.rtree = s->obj.rtree;
            d->obj.rtree.slotData = nullptr;
            if (s->obj.rtree.slotData == nullptr) return sOKAY;
            d->obj.rtree.slotData = static_cast<KIV_RTREE_SLOT_DATA *>(
                copyBytes(s->obj.rtree.slotData, rtreeSlotDataSize(&s->obj.rtree), s->obj.rtree.tag));
            return d->obj.rtree.slotData != nullptr ? sOKAY : eNOMEMORY;
        }
        case KIV_DB_UNKNOWN_OBJ:
            break;
    }
    // Reached for content whose type is unknown or not listed above.
    return eSYS_ERROR;
}

} // namespace

KIV_RETCODE cache_cstr(void *destination, const void *source, void *ctx) {
    (void)ctx;
    auto *d = static_cast<KIV_DB_OBJ *>(destination);
    const auto *s = static_cast<const KIV_DB_OBJ *>(source);
    // Built in a local and assigned at the end, so a failed copy returns with the destination
    // untouched.
    KIV_DB_OBJ made{};
    made.type = KIV_DB_UNKNOWN_OBJ;
    made.status = KIV_DB_OBJ_STATUS_UNKNOWN;
    if (s != nullptr) {
        made.type = s->type;
        made.status = s->status;
        // An object without content passes on its type and status alone. Calling copyContent for
        // it would fail with eSYS_ERROR when its type is unknown.
        if (hasContent(s)) KIV_TRY(copyContent(&made, s));
    }
    *d = made;
    return sOKAY;
}

// The cache's destructor is the object release of drawer_setup.cpp.
void cache_dstr(void *object, void *ctx) {
    (void)ctx;
    dbobj_dstr(static_cast<KIV_DB_OBJ *>(object));
}

// For an object changed in place while its entry stays in the cache. A caller that needs a new
// status works it out from the old one first and sets it afterwards, as emptyUnderRunningMark
// does.
void cache_drop_content(KIV_DB_OBJ *obj, DB_INSTANCE *dbi) {
    cache_dstr(obj, dbi);
    b_vcacheObjectsReplaced(dbi->cache);
}

// The content must be released before the wipe, which erases the pointers to it.
void cache_empty_object(KIV_DB_OBJ *obj, DB_INSTANCE *dbi) {
    cache_drop_content(obj, dbi);
    std::memset(obj, 0, sizeof *obj);
    obj->type = KIV_DB_UNKNOWN_OBJ;
}

// Only rows with content are converted, to the compact format; anything else is left as it is and
// reported as success. This is why copyRow has to handle compact rows as well.
KIV_RETCODE cache_convert(void *object, void *unused) {
    (void)unused;
    auto *o = static_cast<KIV_DB_OBJ *>(object);
    if (o->type != KIV_DB_ROW_OBJ || !hasContent(o)) return sOKAY;
    return row_convert(&o->obj.row, KIV_ROW_FORMAT_COMPACT);
}
