// blob_check.cpp - the whole-structure checker of a large-object column:
// the blob index as a B-tree, then every entry against its chunk and the
// chunks of each row against the layout (sequences from 0 without a gap,
// every chunk but the last full, none empty).
#include <cstring>

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

struct Entry {
    KIV_BLOB_NODE_DATA data;
    KIV_SLOT chunk;
    bool seen;
};

KIV_RETCODE takeEntry(void *ctx, const void *node_data, uint16_t, KIV_SLOT id) {
    auto *e = static_cast<Entry *>(ctx);
    std::memcpy(&e->data, node_data, sizeof e->data);
    e->chunk = id;
    e->seen = true;
    return sOKAY;
}

// The units of the chunk the entry names, after checking that it exists
// and records the entry's row and sequence.
KIV_RETCODE entryUnits(SCH_COL_INFO_C ci, const Entry &e, uint64_t *units, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "blob_check";
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_chunk(ci, e.chunk, PGHOLD_R, &chunk, h.out(), &st, hErr, dbi));
    KIV_RETCODE rc = sOKAY;
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || chunk == nullptr || chunk->owner != e.data.slot || chunk->seq != e.data.seq)
        rc = eDBCORRUPTED;
    if (rc == sOKAY) rc = blobchunk_units(ci, chunk, units);
    return rc == sOKAY ? sOKAY : KIV_RAISE(hErr, rc, kFn);
}

} // namespace

namespace {

// Walks the entries from (firstRow, 0) on, all of them or (onlyRow) those
// of firstRow, checking each against its chunk and the layout.
KIV_RETCODE walkEntries(SCH_COL_INFO_C ci, KIV_SLOT firstRow, bool onlyRow, BLOB_CHECK_INFO *seen, KIV_ERR hErr,
                        DB_INSTANCE *dbi) {
    static const char kFn[] = "blob_check";
    BLOB_INDEX_INFO bx{ci, dbi};
    B_TREE_CURR curr{};
    Entry e{};
    const KIV_BLOB_NODE_DATA first{firstRow, 0};
    KIV_RETCODE rc = btree_locpos(&blobindex_btree_fcns, &bx, &curr, KIV_FORWARD, &first, 0, hErr, takeEntry, &e);
    if (rc == sNOTFOUND)
        rc = btree_adjacent(&blobindex_btree_fcns, &bx, &curr, KIV_FORWARD, KIV_FALSE, hErr, takeEntry, &e);
    KIV_SLOT prevRow = 0;
    uint64_t prevSeq = 0, prevUnits = 0;
    while (rc == sOKAY && e.seen && (!onlyRow || e.data.slot == firstRow)) {
        uint64_t units = 0;
        KIV_TRY(entryUnits(ci, e, &units, hErr, dbi));
        if (e.data.slot == 0 || units == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
        if (e.data.slot == prevRow) {
            // The next chunk of the same row: the one before it is full.
            if (e.data.seq != prevSeq + 1 || prevUnits != BLOB_CHUNK_UNITS) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
        } else {
            if (e.data.seq != 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
            ++seen->blobs;
        }
        ++seen->entries;
        seen->units += units;
        prevRow = e.data.slot;
        prevSeq = e.data.seq;
        prevUnits = units;
        e.seen = false;
        rc = btree_adjacent(&blobindex_btree_fcns, &bx, &curr, KIV_FORWARD, KIV_TRUE, hErr, takeEntry, &e);
    }
    return rc == sNOTFOUND ? sOKAY : rc;
}

// sNOTFOUND (unraised) for a drawer never set up, which holds no blob.
KIV_RETCODE drawerThere(SCH_COL_INFO_C ci, KIV_ERR hErr, DB_INSTANCE *dbi) {
    kiv::ItemGuard zh;
    return dio_get_iz(sch_col_lob_drawer_ndx(ci), PGHOLD_R, nullptr, zh.out(), hErr, dbi);
}

} // namespace

KIV_RETCODE blob_check(SCH_COL_INFO_C ci, KIV_ERR hErr, DB_INSTANCE *dbi, BLOB_CHECK_INFO *info) {
    KIV_ASSERT(ci != nullptr && dbi != nullptr && sch_col_is_lob(ci));
    BLOB_CHECK_INFO seen{};
    if (info != nullptr) *info = seen;
    const KIV_RETCODE rc = drawerThere(ci, hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    BLOB_INDEX_INFO bx{ci, dbi};
    KIV_TRY(btree_check(&blobindex_btree_fcns, &bx, hErr, nullptr));
    KIV_TRY(walkEntries(ci, 0, false, &seen, hErr, dbi));
    if (info != nullptr) *info = seen;
    return sOKAY;
}

KIV_RETCODE blob_check_row(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, KIV_ERR hErr, DB_INSTANCE *dbi, BLOB_CHECK_INFO *info) {
    KIV_ASSERT(ci != nullptr && dbi != nullptr && sch_col_is_lob(ci) && rowSlot != 0);
    BLOB_CHECK_INFO seen{};
    if (info != nullptr) *info = seen;
    const KIV_RETCODE rc = drawerThere(ci, hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    KIV_TRY(walkEntries(ci, rowSlot, true, &seen, hErr, dbi));
    if (info != nullptr) *info = seen;
    return sOKAY;
}
