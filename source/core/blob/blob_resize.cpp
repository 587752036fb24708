// blob_resize.cpp - setting a blob's size (cut, or grown with zero units)
// and replacing a blob's whole content, on top of the position's seek,
// write and truncate.
//
// A replacement writes the new content over the old from position 0 and
// cuts what lies beyond it. Setting the size to the new length first and
// then writing would fill every new chunk with zeros only to overwrite it
// at once, and for a character column the length in bytes is not the
// length in characters: a multi-byte value would end in zero characters.
#include <algorithm>

#include "core/blob/blob_io.h"
#include "psp/kiv_assert.h"

namespace {

// Zero units appended by one write: a whole chunk, so a long growth asks
// for one chunk write per chunk.
constexpr uint8_t kZeros[BLOB_CHUNK_UNITS] = {};

} // namespace

KIV_RETCODE expand_blob(BLOB_INFO *bi, KIV_ERR hErr, uint64_t size) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr && bi->slot != 0);
    KIV_TRY(blobseek(0, B_END, bi, hErr));
    while (bi->size < size) {
        // One zero byte is one unit in every large-object type.
        const uint64_t piece = std::min<uint64_t>(size - bi->size, sizeof kZeros);
        const uint64_t before = bi->size;
        KIV_TRY(blobwrite(bi, hErr, kZeros, static_cast<size_t>(piece)));
        KIV_ASSERT(bi->size == before + piece && bi->pos == bi->size);
    }
    return sOKAY;
}

KIV_RETCODE dbiSetBlobSize(BLOB_INFO *bi, uint64_t size, KIV_ERR hErr) {
    KIV_ASSERT(bi != nullptr && bi->ci != nullptr && bi->dbi != nullptr && bi->slot != 0);
    if (size == bi->size) return sOKAY;
    if (size > bi->size) return expand_blob(bi, hErr, size);
    KIV_TRY(blobseek(static_cast<int64_t>(size), B_START, bi, hErr));
    KIV_TRY(blobtruncate(bi, hErr));
    KIV_ASSERT(bi->size == size);
    bi->hasValue = 1;
    return sOKAY;
}

KIV_RETCODE dbiReplaceBlob(DB_INSTANCE *dbi, BLOB_INFO *bi, KIV_SLOT slot, const void *value, size_t bytesIn,
                           KIV_ERR hErr) {
    KIV_ASSERT(dbi != nullptr && bi != nullptr && slot != 0);
    KIV_ASSERT(value != nullptr || bytesIn == 0);
    KIV_TRY(validateBlobInfo(bi, slot, hErr, dbi));
    KIV_TRY(blobseek(0, B_START, bi, hErr));
    KIV_TRY(blobwrite(bi, hErr, value, bytesIn));
    // The position stands after the new content: the old one's tail goes.
    if (bi->pos < bi->size) KIV_TRY(blobtruncate(bi, hErr));
    KIV_ASSERT(bi->pos == bi->size && bi->hasValue == 1);
    return sOKAY;
}
