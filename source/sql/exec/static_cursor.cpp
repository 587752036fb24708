/*
 * static_cursor.cpp - the row cache of a static result cursor (see
 * static_cursor.h): its creation with the room of each visible column,
 * the length check of a row before it is cached, the cache's compare,
 * zapper and loader, and the lookup by position.
 *
 * The zapper never fails: every value of an entry was checked against its
 * column's room when the entry was added, so the entry always fits its
 * slot; a loader that meets a slot whose lengths do not add up reports
 * eDBCORRUPTED instead of reading past it.
 */
#include "sql/exec/static_cursor.h"

#include <algorithm>
#include <cstring>

#include "base/paging/cbtree.h"
#include "base/types/typeinfo.h"
#include "base/types/value.h"
#include "kivbcdtypes.h"
#include "kivdate.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kRowHead = 18;   // id, rowId, novals
constexpr uint32_t kValueHead = 20; // status, type, elts, len
constexpr uint32_t kTypeHead = 8;   // status, type
constexpr size_t kWord = 8;         // the value word
constexpr uint32_t kCachedNodes = 100;
constexpr uint32_t kSlotsPerNode = 4;

bool hasPayload(VAL_STATUS s) { return s != vsNOVAL && s != vsNULL; }

// The fixed payload of the pointed types of a fixed size; 0 for others.
size_t fixedPointed(KIV_TYPE t) {
    if (kiv::isLob(t)) return 0;
    switch (kiv::typeClass(t)) {
        case kiv::kClassDecimal:
            return sizeof(KIV_BCD_T);
        case kiv::kClassUuid:
            return sizeof(KIV_UUID_T);
        default:
            return t == KIV_TIMESTAMPTZ ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : 0;
    }
}

// Whether values of type t keep their payload apart from the value word.
bool pointedType(KIV_TYPE t) {
    if (kiv::isLob(t)) return false;
    const uint32_t cls = kiv::typeClass(t);
    return cls == kiv::kClassChar || cls == kiv::kClassBinary || fixedPointed(t) != 0;
}

// The payload bytes a value takes in its slot (its value word for the
// types that have no pointed data).
size_t payloadOf(const KIV_VALUE &v) {
    if (!pointedType(v.type)) return kWord;
    if (const size_t f = fixedPointed(v.type); f != 0) return f;
    if (v.vt.pv == nullptr) return 0;
    if (kiv::typeClass(v.type) == kiv::kClassChar) return std::strlen(v.vt.cv) + 1;
    return v.len;
}

// The room of a result column in a slot.
uint64_t columnRoom(const RCOL_DATA &c) {
    return std::max<uint64_t>({c.maxlen, kWord, fixedPointed(static_cast<KIV_TYPE>(c.type))});
}

void freeValues(PSP_MEMTAG tag, KIV_VALUE *vals, uint16_t n) {
    for (uint16_t i = 0; vals != nullptr && i < n; ++i) {
        KIV_VALUE &v = vals[i];
        if (hasPayload(v.status) && pointedType(v.type) && v.vt.pv != nullptr)
            PSP_FREE_MEM(const_cast<void *>(v.vt.pv), tag);
    }
    if (vals != nullptr) PSP_FREE_MEM(vals, tag);
}

void freeCachedRow(PSP_MEMTAG tag, CACHED_ROW *row) {
    freeValues(tag, row->pVals, row->novals);
    PSP_FREE_MEM(row, tag);
}

// A copy of v with its pointed payload copied into tag; the copy owns
// nothing else.
KIV_RETCODE copyValue(PSP_MEMTAG tag, const KIV_VALUE &v, KIV_VALUE *out) {
    *out = v;
    out->tag = nullptr;
    if (!hasPayload(v.status) || !pointedType(v.type) || v.vt.pv == nullptr) return sOKAY;
    out->vt.pv = nullptr;
    const size_t n = payloadOf(v);
    if (n == 0) return sOKAY;
    auto *data = kiv::tagNewArray<uint8_t>(tag, n);
    if (data == nullptr) return eNOMEMORY;
    std::memcpy(data, v.vt.pv, n);
    out->vt.pv = data;
    return sOKAY;
}

KIV_COMPARE curCompare(void *, const void *probe, const void *item) {
    const uint64_t a = static_cast<const CACHED_ROW *>(probe)->id;
    const uint64_t b = static_cast<const CACHED_ROW *>(item)->id;
    return a < b ? KIV_LT : a > b ? KIV_GT : KIV_EQ;
}

void putBytes(uint8_t *out, uint32_t *at, const void *p, size_t n) {
    std::memcpy(out + *at, p, n);
    *at += static_cast<uint32_t>(n);
}

// Writes the entry into its slot (size bytes) and frees it; without a
// slot the entry is only freed.
void cachedRowZap(void *ctx, void *bytes, uint32_t size, void *item) {
    auto *cur = static_cast<ZSQL_CURSOR *>(ctx);
    auto *row = static_cast<CACHED_ROW *>(item);
    if (bytes != nullptr && size >= kRowHead) {
        auto *out = static_cast<uint8_t *>(bytes);
        std::memset(out, 0, size);
        uint32_t at = 0;
        putBytes(out, &at, &row->id, 8);
        putBytes(out, &at, &row->rowId, 8);
        putBytes(out, &at, &row->novals, 2);
        for (uint16_t i = 0; i < row->novals; ++i) {
            const KIV_VALUE &v = row->pVals[i];
            const auto status = static_cast<uint32_t>(v.status);
            const auto type = static_cast<uint32_t>(v.type);
            const size_t payload = hasPayload(v.status) ? payloadOf(v) : 0;
            // Checked when the entry was added (curCacheRow).
            KIV_ASSERT(at + kTypeHead + (hasPayload(v.status) ? 12 + payload : 0) <= size);
            putBytes(out, &at, &status, 4);
            putBytes(out, &at, &type, 4);
            if (!hasPayload(v.status)) continue;
            const uint64_t len = pointedType(v.type) && fixedPointed(v.type) == 0 ? payload : v.len;
            putBytes(out, &at, &v.elts, 4);
            putBytes(out, &at, &len, 8);
            if (!pointedType(v.type))
                putBytes(out, &at, &v.vt, kWord);
            else if (v.vt.pv != nullptr)
                putBytes(out, &at, v.vt.pv, payload);
            else
                at += static_cast<uint32_t>(payload);
        }
    }
    freeCachedRow(cur->cbtTag, row);
}

KIV_RETCODE cachedRowLoad(void *ctx, const void *bytes, uint32_t size, void **item) {
    auto *cur = static_cast<ZSQL_CURSOR *>(ctx);
    const auto *in = static_cast<const uint8_t *>(bytes);
    if (size < kRowHead) return eDBCORRUPTED;
    uint16_t novals = 0;
    std::memcpy(&novals, in + 16, 2);
    if (novals != cur->usColCount) return eDBCORRUPTED;
    CACHED_ROW *row = nullptr;
    KIV_TRY(curAllocCachedRow(cur, &row));
    std::memcpy(&row->id, in, 8);
    std::memcpy(&row->rowId, in + 8, 8);
    uint32_t at = kRowHead;
    KIV_RETCODE rc = sOKAY;
    for (uint16_t i = 0; rc == sOKAY && i < novals; ++i) {
        KIV_VALUE &v = row->pVals[i];
        uint32_t status = 0, type = 0;
        if (size - at < kTypeHead) {
            rc = eDBCORRUPTED;
            break;
        }
        std::memcpy(&status, in + at, 4);
        std::memcpy(&type, in + at + 4, 4);
        at += kTypeHead;
        v.status = static_cast<VAL_STATUS>(status);
        v.type = static_cast<KIV_TYPE>(type);
        if (!hasPayload(v.status)) continue;
        uint64_t len = 0;
        if (size - at < 12) {
            rc = eDBCORRUPTED;
            break;
        }
        std::memcpy(&v.elts, in + at, 4);
        std::memcpy(&len, in + at + 4, 8);
        at += 12;
        v.len = static_cast<size_t>(len);
        if (!pointedType(v.type)) {
            if (size - at < kWord) {
                rc = eDBCORRUPTED;
                break;
            }
            std::memcpy(&v.vt, in + at, kWord);
            at += kWord;
            continue;
        }
        const size_t fixed = fixedPointed(v.type);
        const uint64_t payload = fixed != 0 ? fixed : len;
        if (payload > size - at) {
            rc = eDBCORRUPTED;
            break;
        }
        if (payload == 0) continue;
        auto *data = kiv::tagNewArray<uint8_t>(cur->cbtTag, static_cast<size_t>(payload));
        if (data == nullptr) {
            rc = eNOMEMORY;
            break;
        }
        std::memcpy(data, in + at, static_cast<size_t>(payload));
        v.vt.pv = data;
        at += static_cast<uint32_t>(payload);
        // A text's payload ends with its terminator.
        if (kiv::typeClass(v.type) == kiv::kClassChar && data[payload - 1] != 0) rc = eDBCORRUPTED;
    }
    if (rc != sOKAY) {
        freeCachedRow(cur->cbtTag, row);
        return rc;
    }
    *item = row;
    return sOKAY;
}

} // namespace

extern "C" uint32_t cxpCachedRowSize(const STMT_EXEC *sxp, const SELECT_STMT *q) {
    KIV_ASSERT(sxp != nullptr && q != nullptr && sxp->ssp == q);
    uint64_t n = kRowHead;
    cxpForVisibleColumns(sxp, [&](uint16_t, uint16_t, const RCOL_DATA &c) { n += kValueHead + columnRoom(c); });
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

extern "C" KIV_RETCODE cxpCreateRowCache(ZSQL_CURSOR *cur, const STMT_EXEC *sxp, const SELECT_STMT *q) {
    KIV_ASSERT(cur != nullptr && cur->cbtRows == nullptr && cur->cbtTag == nullptr && cur->sxp == sxp);
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &cur->cbtTag, __FILE__, __LINE__));
    cur->cbtRows = b_cbtCreateEx("staticCursor", cur, curCompare, cachedRowLoad, cachedRowZap, kCachedNodes,
                                 kSlotsPerNode, cxpCachedRowSize(sxp, q), __FILE__, __LINE__);
    if (cur->cbtRows == nullptr) {
        PSP_FREE_TAG(cur->cbtTag);
        cur->cbtTag = nullptr;
        return eNOMEMORY;
    }
    return sOKAY;
}

extern "C" void cxpDestroyRowCache(ZSQL_CURSOR *cur) {
    KIV_ASSERT(cur != nullptr);
    // The entries go first: the zapper frees them from cbtTag.
    if (cur->cbtRows != nullptr) b_cbtDestroy(cur->cbtRows);
    cur->cbtRows = nullptr;
    if (cur->cbtTag != nullptr) PSP_FREE_TAG(cur->cbtTag);
    cur->cbtTag = nullptr;
}

extern "C" KIV_RETCODE curAllocCachedRow(ZSQL_CURSOR *cur, CACHED_ROW **pCachedRow) {
    KIV_ASSERT(cur != nullptr && cur->cbtTag != nullptr && pCachedRow != nullptr);
    *pCachedRow = nullptr;
    auto *row = kiv::tagNew<CACHED_ROW>(cur->cbtTag);
    if (row == nullptr) return eNOMEMORY;
    row->pVals = kiv::tagNewArray<KIV_VALUE>(cur->cbtTag, std::max<size_t>(cur->usColCount, 1));
    if (row->pVals == nullptr) {
        PSP_FREE_MEM(row, cur->cbtTag);
        return eNOMEMORY;
    }
    row->novals = cur->usColCount;
    *pCachedRow = row;
    return sOKAY;
}

extern "C" KIV_RETCODE curCacheRow(ZSQL_CURSOR *cur, uint64_t id, KIV_ROWID_T rowId, const KIV_VALUE *vals,
                                   uint16_t *pBadCol) {
    KIV_ASSERT(cur != nullptr && cur->cbtRows != nullptr && cur->sxp != nullptr && vals != nullptr);
    if (pBadCol != nullptr) *pBadCol = 0;
    CACHED_ROW probe{id, 0, nullptr, 0};
    if (b_cbtFind(cur->cbtRows, &probe) != nullptr) return sOKAY;
    if (cur->cbtRows->lost != sOKAY) return cur->cbtRows->lost;

    // Every value must fit its column's room, so that the entry fits its
    // slot whenever it leaves memory.
    KIV_RETCODE rc = sOKAY;
    cxpForVisibleColumns(cur->sxp, [&](uint16_t k, uint16_t, const RCOL_DATA &c) {
        if (rc != sOKAY || k >= cur->usColCount) return;
        const KIV_VALUE &v = vals[k];
        if (!hasPayload(v.status)) return;
        if (v.elts != 0) {
            rc = eSQL_SYSTEM;
        } else if (payloadOf(v) > columnRoom(c)) {
            rc = eSTRTOOLONG;
        }
        if (rc != sOKAY && pBadCol != nullptr) *pBadCol = static_cast<uint16_t>(k + 1);
    });
    KIV_TRY(rc);

    CACHED_ROW *row = nullptr;
    KIV_TRY(curAllocCachedRow(cur, &row));
    row->id = id;
    row->rowId = rowId;
    for (uint16_t i = 0; rc == sOKAY && i < row->novals; ++i) rc = copyValue(cur->cbtTag, vals[i], &row->pVals[i]);
    if (rc == sOKAY) rc = b_cbtAdd(cur->cbtRows, row);
    if (rc != sOKAY) {
        freeCachedRow(cur->cbtTag, row);
        return rc;
    }
    return sOKAY;
}

extern "C" const CACHED_ROW *curFindCachedRow(ZSQL_CURSOR *cur, uint64_t id) {
    KIV_ASSERT(cur != nullptr);
    if (cur->cbtRows == nullptr) return nullptr;
    CACHED_ROW probe{id, 0, nullptr, 0};
    return static_cast<const CACHED_ROW *>(b_cbtFind(cur->cbtRows, &probe));
}
