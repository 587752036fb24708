/*
 * convert_binary.cpp - the converters of the conversion matrix that move raw
 * bytes between binary values and the fixed-width types: binary data into
 * numbers, booleans and UUIDs, and UUIDs into binary data.
 *
 * The bytes are copied without interpretation: a binary value read as a
 * number becomes that number's bytes in memory order. A binary source read as
 * UUIDs is consumed piecewise through the context's offset, like the binary
 * copy of convert_identity.cpp. Row ids have no converters here: they are
 * read as uint64 values and written by the numeric and text converters.
 */
#include "base/types/convert.h"

#include <cstring>

static_assert(sizeof(KIV_UUID_T) == 16, "a UUID is 16 bytes");

namespace {

constexpr size_t kUuidSize = sizeof(KIV_UUID_T);

/* Bytes of a piecewise source left to read from offset. */
size_t remaining(const CNVCB *cb) { return cb->offset < cb->tSrcLen ? cb->tSrcLen - cb->offset : 0; }

} // namespace

/* Binary data into an integer, float or double. The dispatch gives the
 * destination's width as tDstLen when the caller gave none, since this one
 * converter serves every width; called directly with tDstLen 0 it cannot
 * tell how much room there is, so a non-empty source is refused rather than
 * written past the end. */
KIV_RETCODE cnv_memcpy(CNVCB *cb) {
    if (cb->tSrcLen > cb->tDstLen) {
        cb->tSize = cb->tSrcLen;
        return eDATALOST;
    }
    cb->tSize = cb->tSrcLen;
    if (cb->tSrcLen == 0 || cb->pvDst == nullptr) return sOKAY;
    if (cb->pvSrc == nullptr) return eINVARG;
    /* Upper bytes the source does not reach read as 0. */
    memset(cb->pvDst, 0, cb->tDstLen);
    memcpy(cb->pvDst, cb->pvSrc, cb->tSrcLen);
    return sOKAY;
}

/* One byte of binary data into a boolean: 1 for any byte but 0. */
KIV_RETCODE cnv_binaryToBoolean(CNVCB *cb) {
    if (cb->tSrcLen != 1) return eDATALOST;
    cb->tSize = 1;
    if (cb->pvDst == nullptr) return sOKAY;
    if (cb->pvSrc == nullptr) return eINVARG;
    const uint8_t b = *static_cast<const uint8_t *>(cb->pvSrc);
    *static_cast<uint8_t *>(cb->pvDst) = b != 0 ? 1 : 0;
    return sOKAY;
}

/* The next 16 bytes of binary data as a UUID: sTRUNCATE while more bytes
 * follow, sNODATA once the source is used up, eRANGE for an empty source or
 * a shorter remainder. A destination that says it is smaller than a UUID is
 * not written. */
KIV_RETCODE cnv_binaryToUuid(CNVCB *cb) {
    const size_t r = remaining(cb);
    if (r == 0) return cb->offset != 0 ? sNODATA : eRANGE;
    if (r < kUuidSize) return eRANGE;
    const KIV_RETCODE rc = r == kUuidSize ? sOKAY : sTRUNCATE;
    cb->tSize = kUuidSize;
    if (cb->pvDst == nullptr) return rc;
    if (cb->tDstLen != 0 && cb->tDstLen < kUuidSize) return eDATALOST;
    if (cb->pvSrc == nullptr) return eINVARG;
    memcpy(cb->pvDst, static_cast<const uint8_t *>(cb->pvSrc) + cb->offset, kUuidSize);
    cb->offset += kUuidSize;
    return rc;
}

/* A UUID's 16 bytes as binary data. 16 bytes of room are enough: that is
 * what the value interface allocates for the result. */
KIV_RETCODE cnv_uuidToBinary(CNVCB *cb) {
    cb->tSize = kUuidSize;
    if (cb->pvDst == nullptr) return sOKAY;
    if (cb->tDstLen < kUuidSize) return eDATALOST;
    if (cb->pvSrc == nullptr) return eINVARG;
    memcpy(cb->pvDst, cb->pvSrc, kUuidSize);
    return sOKAY;
}
