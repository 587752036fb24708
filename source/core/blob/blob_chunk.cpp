// blob_chunk.cpp - the chunk items of a large-object column: how many units
// a chunk holds, where a unit starts in its bytes, and the three changes of
// one chunk (write into it, shorten it, delete it).
//
// A chunk's bytes are read as untrusted: a character chunk that is not
// UTF-8 or a chunk of more than 4000 units is eDBCORRUPTED before any byte
// of it is used.
#include <algorithm>
#include <cstring>

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_utf8.h"

namespace {

const char *chars(const uint8_t *p) { return reinterpret_cast<const char *>(p); }

// Takes the chunk in slot with the hold; a slot without content is eDELETED
// raised with fn.
KIV_RETCODE getChunk(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_HOLD hold, KIV_CHUNK **pchunk, ITEMHNDL *ph, KIV_ERR hErr,
                     DB_INSTANCE *dbi, const char *fn) {
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_get_chunk(ci, slot, hold, &chunk, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || chunk == nullptr) return KIV_RAISE(hErr, eDELETED, fn);
    KIV_ASSERT(chunk->len == 0 || chunk->bytes != nullptr);
    *pchunk = chunk;
    *ph = h.handOff();
    return sOKAY;
}

// Copies at most room units of data into dst (which has room for them):
// bytes as they are, or whole UTF-8 characters. data was validated by the
// caller; an invalid character is eINVUTF all the same.
KIV_RETCODE writeBlobData(SCH_COL_INFO_C ci, uint8_t *dst, const uint8_t *data, size_t len, uint64_t room,
                          size_t *bytes, size_t *items) {
    KIV_ASSERT(room > 0 && room <= BLOB_CHUNK_UNITS);
    if (!blobIsCharType(ci)) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(room, len));
        std::memcpy(dst, data, n);
        *bytes = *items = n;
        return sOKAY;
    }
    const size_t n = psp_countUTF8bytes(chars(data), len, static_cast<size_t>(room), PSP_UTF8_ERROR_BREAK);
    if (n == SIZE_MAX || n > len) return eINVUTF;
    const size_t units = n == 0 ? 0 : psp_countUTF8chars(chars(data), n, PSP_UTF8_ERROR_BREAK);
    KIV_ASSERT(units <= room && (units > 0 || n == 0));
    std::memcpy(dst, data, n);
    *bytes = n;
    *items = units;
    return sOKAY;
}

} // namespace

bool blobIsCharType(SCH_COL_INFO_C ci) {
    const auto t = sch_col_data_type(ci);
    return t == KIV_CLOB || t == KIV_WCLOB || t == KIV_WCLOB_UTF8;
}

size_t findByteOffset(SCH_COL_INFO_C ci, const KIV_CHUNK *chunk, uint64_t offset) {
    KIV_ASSERT(ci != nullptr && chunk != nullptr);
    if (sch_col_data_type(ci) == KIV_BLOB) return static_cast<size_t>(std::min<uint64_t>(offset, chunk->len));
    if (!blobIsCharType(ci) || offset == 0 || chunk->len == 0) return 0;
    return psp_countUTF8bytes(chars(chunk->bytes), chunk->len, static_cast<size_t>(offset), PSP_UTF8_ERROR_BREAK);
}

KIV_RETCODE blobchunk_units(SCH_COL_INFO_C ci, const KIV_CHUNK *chunk, uint64_t *units) {
    KIV_ASSERT(ci != nullptr && chunk != nullptr && units != nullptr);
    *units = 0;
    uint64_t n = chunk->len;
    if (blobIsCharType(ci) && chunk->len != 0) {
        n = psp_countUTF8chars(chars(chunk->bytes), chunk->len, PSP_UTF8_ERROR_BREAK);
        if (n == 0) return eDBCORRUPTED; // bytes that are no UTF-8
    }
    if (n > BLOB_CHUNK_UNITS) return eDBCORRUPTED;
    *units = n;
    return sOKAY;
}

KIV_RETCODE blobchunk_write(SCH_COL_INFO_C ci, KIV_SLOT slot, const uint8_t *data, size_t len, uint64_t offset,
                            size_t *bytes, size_t *items, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "blobchunk_write";
    KIV_ASSERT(ci != nullptr && data != nullptr && len > 0 && offset < BLOB_CHUNK_UNITS);
    *bytes = *items = 0;
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(getChunk(ci, slot, PGHOLD_W, &chunk, h.out(), hErr, dbi, kFn));
    uint64_t oldUnits = 0;
    KIV_RETCODE rc = blobchunk_units(ci, chunk, &oldUnits);
    // A position beyond the chunk's units means the index and the chunks
    // disagree with the size that led here.
    if (rc == sOKAY && offset > oldUnits) rc = eDBCORRUPTED;
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    const size_t start = findByteOffset(ci, chunk, offset);
    KIV_ASSERT(start <= chunk->len);
    const uint64_t room = BLOB_CHUNK_UNITS - offset;
    // The new bytes: the old ones before the offset, the data written, and
    // the old units after the overwritten ones. A character chunk holds at
    // most four bytes per unit.
    const size_t maxData = blobIsCharType(ci) ? static_cast<size_t>(room) * 4 : static_cast<size_t>(room);
    const size_t cap = chunk->len + std::min(len, maxData);
    auto *buf = static_cast<uint8_t *>(PSP_GET_MEM(cap, chunk->tag, PSP_MEM_PLAIN, nullptr));
    if (buf == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFn);
    if (start > 0) std::memcpy(buf, chunk->bytes, start);
    size_t wb = 0, wu = 0;
    rc = writeBlobData(ci, buf + start, data, len, room, &wb, &wu);
    size_t end = start + wb;
    if (rc == sOKAY && offset + wu < oldUnits) {
        const size_t tail = findByteOffset(ci, chunk, offset + wu);
        KIV_ASSERT(tail != SIZE_MAX && tail <= chunk->len);
        std::memcpy(buf + end, chunk->bytes + tail, chunk->len - tail);
        end += chunk->len - tail;
    }
    if (rc != sOKAY) {
        PSP_FREE_MEM(buf, chunk->tag);
        return KIV_RAISE(hErr, rc, kFn);
    }
    KIV_ASSERT(end <= cap && wu > 0 && wu <= room);
    if (chunk->bytes != nullptr) PSP_FREE_MEM(chunk->bytes, chunk->tag);
    chunk->bytes = buf;
    chunk->len = static_cast<uint32_t>(end);
    KIV_TRY(h.write());
    *bytes = wb;
    *items = wu;
    return sOKAY;
}

KIV_RETCODE blobchunk_truncate(SCH_COL_INFO_C ci, KIV_SLOT slot, uint64_t units, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "blobchunk_truncate";
    KIV_ASSERT(ci != nullptr && units > 0 && units < BLOB_CHUNK_UNITS);
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(getChunk(ci, slot, PGHOLD_W, &chunk, h.out(), hErr, dbi, kFn));
    uint64_t have = 0;
    KIV_RETCODE rc = blobchunk_units(ci, chunk, &have);
    if (rc == sOKAY && units > have) rc = eDBCORRUPTED;
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    const size_t cut = findByteOffset(ci, chunk, units);
    KIV_ASSERT(cut != SIZE_MAX && cut <= chunk->len && cut > 0);
    chunk->len = static_cast<uint32_t>(cut);
    return h.write();
}

KIV_RETCODE blobchunk_delete(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "blobchunk_delete";
    KIV_ASSERT(ci != nullptr && dbi != nullptr);
    KIV_CHUNK *chunk = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(getChunk(ci, slot, PGHOLD_W, &chunk, h.out(), hErr, dbi, kFn));
    return h.remove(hErr);
}
