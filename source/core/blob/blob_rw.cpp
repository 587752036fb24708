// blob_rw.cpp - reading, writing, truncating and deleting the blob a
// position is bound to. A write overwrites the chunks that exist from the
// position on and appends new ones for the rest; a truncation drops the
// chunks after the position and shortens the one it falls in. Every change
// keeps the position's size equal to the units stored, brings the other
// positions on the same blob in step, and (in assertion builds) checks the
// column's whole blob structure afterwards.
#include <algorithm>
#include <cstring>

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_utf8.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

KIV_DB dbOf(const BLOB_INFO *bi) { return bi->dbi->head.db; }

// In assertion builds, a change checks the row's blob before and after
// itself. Stored chunks are untrusted, so only a blob that was sound before
// must be sound after; a check that cannot read (an injected allocation
// failure) proves nothing either way, only a fault it finds counts.
struct ChangeCheck {
    bool soundBefore = false;

    explicit ChangeCheck([[maybe_unused]] const BLOB_INFO *bi) {
#if KIV_ASSERTIONS_ON
        soundBefore = blob_check_row(bi->ci, bi->slot, nullptr, bi->dbi, nullptr) == sOKAY;
#endif
    }
    void after([[maybe_unused]] const BLOB_INFO *bi) const {
#if KIV_ASSERTIONS_ON
        if (!soundBefore) return;
        BLOB_CHECK_INFO info{};
        const KIV_RETCODE rc = blob_check_row(bi->ci, bi->slot, nullptr, bi->dbi, &info);
        KIV_ASSERT(rc != eDBCORRUPTED);
        KIV_ASSERT(rc != sOKAY || info.units == bi->size);
#endif
    }
};

// The blob drawer is set up on first need through item zero, which drops
// the drawer's cached items and so unbinds the column's positions. Doing it
// before anything else, and binding bi again if it was unbound, keeps the
// operation's own position.
KIV_RETCODE prepare(BLOB_INFO *bi, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr && bi->slot != 0);
    KIV_ASSERT(bi->pos <= bi->size);
    DB_INSTANCE *dbi = bi->dbi;
    const KIV_SLOT slot = bi->slot;
    const uint64_t pos = bi->pos;
    kiv::ItemGuard zh;
    const KIV_RETCODE rc = dio_get_iz(sch_col_lob_drawer_ndx(bi->ci), PGHOLD_R, nullptr, zh.out(), hErr, dbi);
    if (zh) zh.release(); // before a set-up on the way, which no hold survives
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (bi->dbi == nullptr) {
        KIV_TRY(validateBlobInfo(bi, slot, hErr, dbi));
        bi->pos = std::min(pos, bi->size);
    }
    return sOKAY;
}

// Marks the row's column as holding a value of the position's size
// (vsOKAY, or vsNOVAL when empty).
KIV_RETCODE setBlobNullCol(BLOB_INFO *bi, KIV_ERR hErr) {
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_col_table(bi->ci), bi->slot, PGHOLD_W, &row, h.out(), &st, hErr, bi->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return KIV_RAISE(hErr, eDELETED, "setBlobNullCol");
    const KIV_RETCODE rc = row_set_blob_null_col_buffer(row, bi->ci, bi->size, 1);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, rc == eNOTIMPLEMENTED ? "row_set_blob_null_col" : "setBlobNullCol");
    KIV_TRY(h.write());
    bi->hasValue = 1;
    return sOKAY;
}

// A new chunk of sequence seq for the row, empty, with its index entry;
// then the data written into it. A chunk whose data or entry failed is
// deleted again (a failure of that is the mark's to undo).
KIV_RETCODE appendChunk(BLOB_INFO *bi, uint64_t seq, const uint8_t *data, size_t len, size_t *bytes, size_t *items,
                        KIV_ERR hErr) {
    SCH_COL_INFO_C ci = bi->ci;
    DB_INSTANCE *dbi = bi->dbi;
    const KIV_DRAWER drawer = sch_col_lob_drawer_ndx(ci);
    KIV_SLOT slot = 0;
    KIV_TRY(dio_allocNextSlot(drawer, &slot, hErr, dbi));
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_new_item(ci, drawer, slot, dio_create_chunk, &o, h.out(), hErr, dbi));
    KIV_CHUNK &chunk = o->obj.chunk;
    KIV_ASSERT(o->type == KIV_DB_CHUNK_OBJ && chunk.len == 0);
    chunk.owner = bi->slot;
    chunk.seq = seq;
    chunk.len = 0;
    KIV_TRY(h.write());
    KIV_RETCODE rc = blobchunk_write(ci, slot, data, len, 0, bytes, items, hErr, dbi);
    if (rc == sOKAY) rc = blobindex_insert(ci, bi->slot, seq, slot, hErr, dbi);
    if (rc != sOKAY) {
        (void)blobchunk_delete(ci, slot, hErr, dbi); // the failure reported is the first one
        return rc;
    }
    return sOKAY;
}

// Removes a chunk's index entry and the chunk. The entry was just found:
// a deletion that misses it meets a damaged tree.
KIV_RETCODE removeChunk(const BLOB_INFO *bi, uint64_t seq, KIV_SLOT chunkSlot, KIV_ERR hErr) {
    const KIV_RETCODE rc = blobindex_delete(bi->ci, bi->slot, seq, chunkSlot, hErr, bi->dbi);
    if (rc == sNOTFOUND) return KIV_RAISE(hErr, eDBCORRUPTED, "blobindex_delete");
    KIV_TRY(rc);
    return blobchunk_delete(bi->ci, chunkSlot, hErr, bi->dbi);
}

KIV_RETCODE deleteAllChunks(BLOB_INFO *bi, KIV_ERR hErr) {
    for (;;) {
        uint64_t seq = 0;
        KIV_SLOT chunkSlot = 0;
        const KIV_RETCODE rc = blobindex_last(bi->ci, bi->slot, &seq, &chunkSlot, hErr, bi->dbi);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        KIV_TRY(removeChunk(bi, seq, chunkSlot, hErr));
    }
}

} // namespace

KIV_RETCODE blobread(void *buf, size_t len, size_t *bytesRead, size_t *itemsRead, BLOB_INFO *bi, KIV_ERR hErr) {
    static const char kFn[] = "blobchunk_read";
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bytesRead != nullptr && itemsRead != nullptr);
    KIV_ASSERT(buf != nullptr || len == 0);
    *bytesRead = *itemsRead = 0;
    if (bi->pos == bi->size) return sNOTFOUND;
    if (len == 0 || bi->pos > bi->size) return sOKAY;
    KIV_ASSERT(bi->dbi != nullptr && bi->slot != 0);
    SCH_COL_INFO_C ci = bi->ci;
    const bool isChar = blobIsCharType(ci);
    if (!isChar && sch_col_data_type(ci) != KIV_BLOB) return KIV_RAISE(hErr, eINVCOLID, kFn);
    auto *out = static_cast<uint8_t *>(buf);
    size_t room = len;
    while (room > 0 && bi->pos < bi->size) {
        KIV_SLOT chunkSlot = 0;
        KIV_RETCODE rc = blobindex_find(ci, bi->slot, bi->pos / BLOB_CHUNK_UNITS, &chunkSlot, hErr, bi->dbi);
        if (rc == sNOTFOUND) return KIV_RAISE(hErr, eDELETED, kFn);
        KIV_TRY(rc);
        KIV_CHUNK *chunk = nullptr;
        kiv::ItemGuard h;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(dio_get_chunk(ci, chunkSlot, PGHOLD_R, &chunk, h.out(), &st, hErr, bi->dbi));
        if ((st & KIV_DB_OBJ_CONTENT) == 0 || chunk == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
        uint64_t units = 0;
        rc = blobchunk_units(ci, chunk, &units);
        const uint64_t offset = bi->pos % BLOB_CHUNK_UNITS;
        // The chunk must hold the unit the size promises.
        if (rc == sOKAY && offset >= units) rc = eDBCORRUPTED;
        if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
        const size_t start = findByteOffset(ci, chunk, offset);
        KIV_ASSERT(start < chunk->len);
        const size_t avail = chunk->len - start;
        size_t n = 0, u = 0;
        if (!isChar) {
            n = u = std::min(avail, room);
            std::memcpy(out, chunk->bytes + start, n);
        } else {
            n = psp_copyUTF8Chars(reinterpret_cast<char *>(out), room,
                                  reinterpret_cast<const char *>(chunk->bytes) + start, avail, &u,
                                  PSP_UTF8_ERROR_BREAK);
            if (n == SIZE_MAX) return KIV_RAISE(hErr, eINVUTF, kFn);
        }
        KIV_ASSERT(n <= room && u <= units - offset);
        if (u == 0) break; // the next character does not fit
        out += n;
        room -= n;
        *bytesRead += n;
        *itemsRead += u;
        bi->pos += u;
    }
    KIV_ASSERT(bi->pos <= bi->size);
    return sOKAY;
}

KIV_RETCODE blobwrite(BLOB_INFO *bi, KIV_ERR hErr, const void *data, size_t len) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr);
    KIV_ASSERT(data != nullptr || len == 0);
    SCH_COL_INFO_C ci = bi->ci;
    KIV_TRY(dbValidateTableWrite(dbOf(bi), sch_col_table(ci), hErr));
    const auto *p = static_cast<const uint8_t *>(data);
    if (blobIsCharType(ci) && len > 0 &&
        psp_countUTF8bytes(reinterpret_cast<const char *>(p), len, 0, PSP_UTF8_ERROR_BREAK) != len)
        return KIV_RAISE(hErr, eINVUTF, "blobwrite");
    KIV_TRY(prepare(bi, hErr));
    const ChangeCheck changeCheck(bi);
    size_t left = len;
    // Over the chunks that exist from the position on.
    while (left > 0) {
        KIV_SLOT chunkSlot = 0;
        const KIV_RETCODE rc = blobindex_find(ci, bi->slot, bi->pos / BLOB_CHUNK_UNITS, &chunkSlot, hErr, bi->dbi);
        if (rc == sNOTFOUND) break;
        KIV_TRY(rc);
        size_t b = 0, u = 0;
        KIV_TRY(blobchunk_write(ci, chunkSlot, p, left, bi->pos % BLOB_CHUNK_UNITS, &b, &u, hErr, bi->dbi));
        KIV_ASSERT(b > 0 && b <= left && u > 0);
        p += b;
        left -= b;
        bi->pos += u;
        if (bi->pos > bi->size) bi->size = bi->pos;
    }
    // The rest in new chunks, each starting a sequence at the blob's end.
    while (left > 0) {
        // Only the end of a blob whose chunks are all full can miss its
        // chunk; anywhere else the sequences have a gap.
        if (bi->pos != bi->size || bi->pos % BLOB_CHUNK_UNITS != 0) {
            blobAdjustPositions(bi);
            return KIV_RAISE(hErr, eDBCORRUPTED, "blobwrite");
        }
        size_t b = 0, u = 0;
        const KIV_RETCODE rc = appendChunk(bi, bi->pos / BLOB_CHUNK_UNITS, p, left, &b, &u, hErr);
        if (rc != sOKAY) {
            blobAdjustPositions(bi);
            return rc;
        }
        KIV_ASSERT(b > 0 && b <= left && u > 0);
        p += b;
        left -= b;
        bi->pos += u;
        bi->size = bi->pos;
    }
    const KIV_RETCODE rc = setBlobNullCol(bi, hErr);
    blobAdjustPositions(bi);
    if (rc == sOKAY) changeCheck.after(bi);
    return rc;
}

KIV_RETCODE blobDeleteExtraChunks(BLOB_INFO *bi, uint64_t seq, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->dbi != nullptr && bi->slot != 0);
    for (uint64_t s = seq;; ++s) {
        KIV_SLOT chunkSlot = 0;
        const KIV_RETCODE rc = blobindex_find(bi->ci, bi->slot, s, &chunkSlot, hErr, bi->dbi);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        KIV_TRY(removeChunk(bi, s, chunkSlot, hErr));
    }
}

KIV_RETCODE blobtruncate(BLOB_INFO *bi, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr);
    KIV_TRY(dbValidateTableWrite(dbOf(bi), sch_col_table(bi->ci), hErr));
    KIV_TRY(prepare(bi, hErr));
    const ChangeCheck changeCheck(bi);
    const uint64_t pos = bi->pos;
    if (pos == bi->size) return sOKAY;
    KIV_ASSERT(pos < bi->size);
    const uint64_t seq = pos / BLOB_CHUNK_UNITS;
    const uint64_t offset = pos % BLOB_CHUNK_UNITS;
    KIV_RETCODE rc = sOKAY;
    if (pos == 0) {
        // An empty value, not a NULL one: the row says so too.
        rc = deleteAllChunks(bi, hErr);
        if (rc == sOKAY) {
            bi->size = 0;
            rc = setBlobNullCol(bi, hErr);
        }
    } else if (offset == 0) {
        rc = blobDeleteExtraChunks(bi, seq, hErr);
    } else {
        rc = blobDeleteExtraChunks(bi, seq + 1, hErr);
        KIV_SLOT chunkSlot = 0;
        if (rc == sOKAY) rc = blobindex_find(bi->ci, bi->slot, seq, &chunkSlot, hErr, bi->dbi);
        if (rc == sNOTFOUND) rc = KIV_RAISE(hErr, eDELETED, "blobchunk_truncate");
        if (rc == sOKAY) rc = blobchunk_truncate(bi->ci, chunkSlot, offset, hErr, bi->dbi);
    }
    if (rc != sOKAY) return rc;
    bi->size = pos;
    blobAdjustPositions(bi);
    changeCheck.after(bi);
    return sOKAY;
}

KIV_RETCODE doBlobDelete(BLOB_INFO *bi, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr && bi->slot != 0);
    const ChangeCheck changeCheck(bi);
    KIV_TRY(deleteAllChunks(bi, hErr));
    bi->size = 0;
    bi->pos = 0;
    bi->hasValue = 0;
    blobAdjustPositions(bi);
    changeCheck.after(bi);
    return sOKAY;
}
