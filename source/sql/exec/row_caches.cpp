/*
 * row_caches.cpp - the row caches of the executor: the DISTINCT sets of
 * aggregates ("distinct"), the groups of the hashed grouping ("groupby")
 * and the result caches of subqueries ("subq_nc", the value set of a
 * non-correlated subquery; "subq_c", results by outer values of a
 * correlated one). Each is a node-cached B-tree with three callbacks here:
 * a compare of two in-memory entries, a zapper that writes an entry into
 * its fixed-size slot and frees it, and a loader that rebuilds it.
 *
 * Slot forms (integers in host order; see row_caches.h for a slot value):
 *   "distinct"  uint32 gid, 4 zero bytes, the value;
 *   "groupby"   per group column its value, per built-in aggregate its
 *               running values, each in the room its descriptor's length
 *               gives, then uint32 gid in the last 8 bytes;
 *   "subq_nc"   the value;
 *   "subq_c"    uint64 len (bytes used after it), n uint16 offsets (from
 *               the byte after len) padded to a multiple of 8, the result
 *               value, then each outer value at its offset.
 *
 * Values are written with their own type, status and length, so an entry
 * comes back equal to the one written, NULLs and texts of every length
 * included; a value that would overrun its slot is refused (eSQL_SYSTEM)
 * before anything is written. A zapper called without a slot (the cache
 * cleared, destroyed, or a node left memory unchanged) frees the entry all
 * the same, so that reading a spilled cache again and again takes no more
 * memory.
 */
#include "sql/exec/row_caches.h"

#include <cstring>

#include "base/paging/cbtree.h"
#include "base/types/value.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::exec::kSlotValueHead;
using kiv::exec::raise;
using kiv::exec::roundUp8;
using kiv::exec::separateData;
using kiv::exec::slotValueRoom;
using kiv::exec::slotValueSize;

constexpr uint16_t kSlotHasPayload = 1;
constexpr size_t kSlotWord = 8; // the value word
constexpr size_t kMinSlotValue = kSlotValueHead + kSlotWord;
constexpr size_t kDistinctHead = 8; // gid and its padding
constexpr size_t kGroupTail = 8;    // gid at the end of a group slot

// ---- slot values ----------------------------------------------------------------------

// Types whose value word is a pointer when they have a value: without
// separate data their word means nothing and is not written. A large
// object without a value keeps its row id in the word.
bool pointerWord(KIV_TYPE t) {
    const uint32_t cls = kiv::typeClass(t);
    if (kiv::isLob(t)) return false;
    return cls == kiv::kClassChar || cls == kiv::kClassBinary || cls == kiv::kClassDecimal || cls == kiv::kClassUuid ||
           t == KIV_TIMESTAMPTZ;
}

// The payload a slot value of type t and recorded length len carries.
size_t payloadBytes(KIV_TYPE t, uint64_t len) {
    switch (kiv::typeClass(t)) {
        case kiv::kClassDecimal:
            return sizeof(KIV_BCD_T);
        case kiv::kClassUuid:
            return sizeof(KIV_UUID_T);
        default:
            return t == KIV_TIMESTAMPTZ ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : static_cast<size_t>(len);
    }
}

void freePayload(KIV_VALUE *v, PSP_MEMTAG tag) {
    size_t n = 0;
    if (tag != nullptr && separateData(v, &n)) psp_freeMem(const_cast<void *>(v->vt.pv), tag, __FILE__, __LINE__);
}

void putU16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void putU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
void putU64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t getU16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t getU32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint64_t getU64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

KIV_COMPARE toCompare(int16_t c) { return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ); }

// eeeCompare with the connection's rounding mode; a failure raises on the
// statement.
int16_t compareValues(KIV_STMT hstmt, const KIV_VALUE *a, const KIV_VALUE *b) {
    EEE_DATA eee{sOKAY, hstmt->hErr, hstmt->rowtag};
    return eeeCompare(a, b, hstmt->hdbc->opts.roundingMode, &eee);
}

// Raised by a zapper for an entry whose value would overrun its slot.
[[noreturn]] void refuseSlot(KIV_STMT hstmt, const char *what) { raise(hstmt, eSQL_SYSTEM, what); }

KIV_SQL_OPTIONS &options(const STMT_EXEC *sxp) { return sxp->hstmt->hdbc->opts; }

// An entry size as the cached B-tree takes it; 0 (no cache) past 32 bits.
uint32_t entrySize(size_t n) { return n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0; }

// ---- "distinct" ---------------------------------------------------------------------------

size_t distinctRoom(const DISTDATA *dd) { return slotValueRoom(dd->len); }

KIV_COMPARE distCmp(void *ctx, const void *probe, const void *item) {
    const auto *calc = static_cast<const CALC_EXEC *>(ctx);
    const auto *a = static_cast<const DISTKEY *>(probe);
    const auto *b = static_cast<const DISTKEY *>(item);
    if (a->gid != b->gid) return a->gid < b->gid ? KIV_LT : KIV_GT;
    return toCompare(compareValues(calc->hstmt, &a->val, &b->val));
}

KIV_RETCODE distkeyLoad(void *ctx, const void *bytes, uint32_t size, void **item) {
    const auto *calc = static_cast<const CALC_EXEC *>(ctx);
    PSP_MEMTAG tag = calc->pDistinct->disttag;
    if (size < kDistinctHead + kMinSlotValue) return eDBCORRUPTED;
    auto *k = kiv::tagNew<DISTKEY>(tag);
    if (k == nullptr) return eNOMEMORY;
    const auto *p = static_cast<const uint8_t *>(bytes);
    k->gid = getU32(p);
    const KIV_RETCODE rc = slotToVal(p + kDistinctHead, size - kDistinctHead, &k->val, tag);
    if (rc != sOKAY) {
        psp_freeMem(k, tag, __FILE__, __LINE__);
        return rc;
    }
    *item = k;
    return sOKAY;
}

void distkeyZap(void *ctx, void *bytes, uint32_t size, void *item) {
    const auto *calc = static_cast<const CALC_EXEC *>(ctx);
    PSP_MEMTAG tag = calc->pDistinct->disttag;
    auto *k = static_cast<DISTKEY *>(item);
    if (bytes != nullptr && size != 0) {
        auto *p = static_cast<uint8_t *>(bytes);
        std::memset(p, 0, size);
        putU32(p, k->gid);
        if (size < kDistinctHead || valToSlot(&k->val, p + kDistinctHead, size - kDistinctHead, tag) == 0)
            refuseSlot(calc->hstmt, "DISTINCT value does not fit its cache slot");
    } else {
        freePayload(&k->val, tag);
    }
    psp_freeMem(k, tag, __FILE__, __LINE__);
}

// ---- "groupby" ----------------------------------------------------------------------------

// The slot room of a module aggregate's context: its bytes as they are
// (0 for a built-in aggregate, whose running values are values).
size_t contextRoom(const CALC_EXEC &c) { return c.fcode >= 2000 ? roundUp8(c.ctxlen) : 0; }

size_t groupSlotSize(const GB_DESCR *gbd) {
    size_t n = kGroupTail;
    for (uint16_t i = 0; i < gbd->nocols; i++) n += slotValueRoom(gbd->grcols[i].len);
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        const CALC_EXEC &c = gbd->grcalcs[j];
        n += contextRoom(c);
        for (uint16_t k = 0; k < c.novals; k++) n += slotValueRoom(c.vals[k].len);
    }
    return n;
}

KIV_COMPARE groupCmp(void *ctx, const void *probe, const void *item) {
    const auto *gbd = static_cast<const GB_DESCR *>(ctx);
    const auto *a = static_cast<const GROUPBY_REC *>(probe);
    const auto *b = static_cast<const GROUPBY_REC *>(item);
    for (uint16_t i = 0; i < gbd->nocols; i++) {
        const int16_t c = compareValues(gbd->hstmt, &a->grcolvals[i], &b->grcolvals[i]);
        if (c != 0) return toCompare(c);
    }
    return KIV_EQ;
}

KIV_VALUE *runningValues(const GROUPBY_REC *r, uint16_t j) { return static_cast<KIV_VALUE *>(r->calcvals[j]); }

// Frees a group's payloads and the group (one block, see cxpNewGroupRec).
void freeGroup(const GB_DESCR *gbd, GROUPBY_REC *r) {
    PSP_MEMTAG tag = gbd->hstmt->exectag;
    for (uint16_t i = 0; i < gbd->nocols; i++) freePayload(&r->grcolvals[i], tag);
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        KIV_VALUE *vals = runningValues(r, j);
        for (uint16_t k = 0; k < gbd->grcalcs[j].novals; k++) freePayload(&vals[k], tag);
    }
    psp_freeMem(r, tag, __FILE__, __LINE__);
}

KIV_RETCODE grkeyLoad(void *ctx, const void *bytes, uint32_t size, void **item) {
    auto *gbd = static_cast<GB_DESCR *>(ctx);
    if (size != gbd->slotlen || size < kGroupTail) return eDBCORRUPTED;
    PSP_MEMTAG tag = gbd->hstmt->exectag;
    GROUPBY_REC *r = cxpNewGroupRec(gbd);
    const auto *p = static_cast<const uint8_t *>(bytes);
    size_t off = 0;
    KIV_RETCODE rc = sOKAY;
    for (uint16_t i = 0; i < gbd->nocols && rc == sOKAY; i++) {
        const size_t room = slotValueRoom(gbd->grcols[i].len);
        rc = slotToVal(p + off, room, &r->grcolvals[i], tag);
        off += room;
    }
    for (uint16_t j = 0; j < gbd->nocalcs && rc == sOKAY; j++) {
        const CALC_EXEC &c = gbd->grcalcs[j];
        if (const size_t room = contextRoom(c); room > 0) {
            std::memcpy(r->calcvals[j], p + off, c.ctxlen);
            off += room;
        }
        for (uint16_t k = 0; k < c.novals && rc == sOKAY; k++) {
            const size_t room = slotValueRoom(c.vals[k].len);
            rc = slotToVal(p + off, room, &runningValues(r, j)[k], tag);
            off += room;
        }
    }
    if (rc != sOKAY) {
        freeGroup(gbd, r); // values not loaded are zeroed and have no payload
        return rc;
    }
    KIV_ASSERT(off + kGroupTail == size);
    r->gid = getU32(p + size - kGroupTail);
    *item = r;
    return sOKAY;
}

void grkeyZap(void *ctx, void *bytes, uint32_t size, void *item) {
    auto *gbd = static_cast<GB_DESCR *>(ctx);
    auto *r = static_cast<GROUPBY_REC *>(item);
    cxpGroupLeftMemory(gbd); // the record is freed below: the hash may point at it
    if (bytes == nullptr || size == 0) {
        freeGroup(gbd, r);
        return;
    }
    KIV_ASSERT(size == gbd->slotlen);
    // Everything is checked before anything is written or freed (callers
    // check before they add, so this finds nothing).
    cxpCheckGroup(gbd, r);
    auto *p = static_cast<uint8_t *>(bytes);
    std::memset(p, 0, size);
    PSP_MEMTAG tag = gbd->hstmt->exectag;
    size_t off = 0;
    for (uint16_t i = 0; i < gbd->nocols; i++) {
        const size_t room = slotValueRoom(gbd->grcols[i].len);
        (void)valToSlot(&r->grcolvals[i], p + off, room, tag); // fits: checked above
        off += room;
    }
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        const CALC_EXEC &c = gbd->grcalcs[j];
        if (const size_t room = contextRoom(c); room > 0) {
            std::memcpy(p + off, r->calcvals[j], c.ctxlen);
            off += room;
        }
        for (uint16_t k = 0; k < c.novals; k++) {
            const size_t room = slotValueRoom(c.vals[k].len);
            (void)valToSlot(&runningValues(r, j)[k], p + off, room, tag);
            off += room;
        }
    }
    KIV_ASSERT(off + kGroupTail == size);
    putU32(p + size - kGroupTail, r->gid);
    psp_freeMem(r, tag, __FILE__, __LINE__);
}

// ---- "subq_nc" ----------------------------------------------------------------------------

size_t ncRoom(const STMT_EXEC *sxp) { return slotValueRoom(sxp->rcols[0].maxlen); }

KIV_COMPARE sqNcCmp(void *ctx, const void *probe, const void *item) {
    const auto *sxp = static_cast<const STMT_EXEC *>(ctx);
    return toCompare(
        compareValues(sxp->hstmt, static_cast<const KIV_VALUE *>(probe), static_cast<const KIV_VALUE *>(item)));
}

KIV_RETCODE sqNcKeyload(void *ctx, const void *bytes, uint32_t size, void **item) {
    const auto *sxp = static_cast<const STMT_EXEC *>(ctx);
    PSP_MEMTAG tag = sxp->subqp->mtag;
    auto *v = kiv::tagNew<KIV_VALUE>(tag);
    if (v == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = slotToVal(static_cast<const uint8_t *>(bytes), size, v, tag);
    if (rc != sOKAY) {
        psp_freeMem(v, tag, __FILE__, __LINE__);
        return rc;
    }
    *item = v;
    return sOKAY;
}

void sqNcKeyzap(void *ctx, void *bytes, uint32_t size, void *item) {
    const auto *sxp = static_cast<const STMT_EXEC *>(ctx);
    PSP_MEMTAG tag = sxp->subqp->mtag;
    auto *v = static_cast<KIV_VALUE *>(item);
    if (bytes != nullptr && size != 0) {
        std::memset(bytes, 0, size);
        if (valToSlot(v, static_cast<uint8_t *>(bytes), size, tag) == 0)
            refuseSlot(sxp->hstmt, "subquery value does not fit its cache slot");
    } else {
        freePayload(v, tag);
    }
    psp_freeMem(v, tag, __FILE__, __LINE__);
}

// ---- "subq_c" -----------------------------------------------------------------------------

constexpr size_t kCLen = 8; // the leading uint64 len

size_t offsetTable(uint16_t n) { return roundUp8(size_t{2} * n); }

size_t correlatedSlotSize(const STMT_EXEC *sxp) {
    const SUBQ_INFO *q = sxp->subqp;
    size_t n = kCLen + offsetTable(q->noouterrefs) + slotValueRoom(q->subqsize > 8 ? q->subqsize : 8);
    for (uint16_t i = 0; i < q->noouterrefs; i++) n += slotValueRoom(q->orefs[i].maxlen);
    return n;
}

void freeCorrelated(const STMT_EXEC *sxp, SQ_C_DATA *e) {
    PSP_MEMTAG tag = sxp->hstmt->exectag;
    for (uint16_t i = 0; i < sxp->subqp->noouterrefs; i++) freePayload(&e->pOVals[i], tag);
    freePayload(&e->result, tag);
    psp_freeMem(e, tag, __FILE__, __LINE__);
}

KIV_COMPARE sqCCmp(void *ctx, const void *probe, const void *item) {
    const auto *sxp = static_cast<const STMT_EXEC *>(ctx);
    const auto *a = static_cast<const SQ_C_DATA *>(probe);
    const auto *b = static_cast<const SQ_C_DATA *>(item);
    for (uint16_t i = 0; i < sxp->subqp->noouterrefs; i++) {
        const int16_t c = compareValues(sxp->hstmt, &a->pOVals[i], &b->pOVals[i]);
        if (c != 0) return toCompare(c);
    }
    return KIV_EQ;
}

KIV_RETCODE sqCKeyload(void *ctx, const void *bytes, uint32_t size, void **item) {
    auto *sxp = static_cast<STMT_EXEC *>(ctx);
    const uint16_t n = sxp->subqp->noouterrefs;
    const auto *p = static_cast<const uint8_t *>(bytes);
    const size_t table = offsetTable(n);
    if (size < kCLen + table + kMinSlotValue) return eDBCORRUPTED;
    const uint64_t used = getU64(p);
    if (used > size - kCLen || used < table + kMinSlotValue) return eDBCORRUPTED;
    const uint8_t *body = p + kCLen; // offsets count from here
    PSP_MEMTAG tag = sxp->hstmt->exectag;
    SQ_C_DATA *e = cxpNewCorrelatedEntry(sxp);
    KIV_RETCODE rc = slotToVal(body + table, used - table, &e->result, tag);
    for (uint16_t i = 0; i < n && rc == sOKAY; i++) {
        const uint16_t off = getU16(body + size_t{2} * i);
        rc = off < table || off > used ? eDBCORRUPTED : slotToVal(body + off, used - off, &e->pOVals[i], tag);
    }
    if (rc != sOKAY) {
        freeCorrelated(sxp, e);
        return rc;
    }
    *item = e;
    return sOKAY;
}

void sqCKeyzap(void *ctx, void *bytes, uint32_t size, void *item) {
    const auto *sxp = static_cast<const STMT_EXEC *>(ctx);
    auto *e = static_cast<SQ_C_DATA *>(item);
    if (bytes == nullptr || size == 0) {
        freeCorrelated(sxp, e);
        return;
    }
    const uint16_t n = sxp->subqp->noouterrefs;
    const size_t table = offsetTable(n);
    // The whole entry is measured before anything is written or freed; the
    // offsets are 16 bits wide.
    size_t need = kCLen + table + slotValueSize(&e->result);
    bool fits = slotValueSize(&e->result) != 0;
    for (uint16_t i = 0; i < n; i++) {
        const size_t s = slotValueSize(&e->pOVals[i]);
        fits = fits && s != 0;
        need += s;
    }
    if (!fits || need > size || need - kCLen > UINT16_MAX)
        refuseSlot(sxp->hstmt, "correlated subquery entry does not fit its cache slot");
    auto *p = static_cast<uint8_t *>(bytes);
    std::memset(p, 0, size);
    uint8_t *body = p + kCLen;
    PSP_MEMTAG tag = sxp->hstmt->exectag;
    size_t off = table;
    off += valToSlot(&e->result, body + off, size - kCLen - off, tag);
    for (uint16_t i = 0; i < n; i++) {
        putU16(body + size_t{2} * i, static_cast<uint16_t>(off));
        off += valToSlot(&e->pOVals[i], body + off, size - kCLen - off, tag);
    }
    KIV_ASSERT(kCLen + off == need);
    putU64(p, off);
    psp_freeMem(e, tag, __FILE__, __LINE__);
}

} // namespace

// ---- slot values ------------------------------------------------------------------------

// The bytes of v's separate data (when it has any) through n. A large
// object is its row id in the value word, as the executor's rows hold it
// (its data is read apart).
bool kiv::exec::separateData(const KIV_VALUE *v, size_t *n) {
    if (v->elts != 0 || v->vt.pv == nullptr || kiv::isLob(v->type)) return false;
    if (v->status == vsNOVAL || v->status == vsNULL || v->status == vsERROR) return false;
    switch (kiv::typeClass(v->type)) {
        case kiv::kClassChar:
            *n = strlen(v->vt.cv) + 1;
            return true;
        case kiv::kClassBinary:
            *n = v->len;
            return true;
        case kiv::kClassDecimal:
            *n = sizeof(KIV_BCD_T);
            return true;
        case kiv::kClassUuid:
            *n = sizeof(KIV_UUID_T);
            return true;
        default:
            if (v->type != KIV_TIMESTAMPTZ) return false;
            *n = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
            return true;
    }
}

size_t kiv::exec::slotValueSize(const KIV_VALUE *v) {
    if (v->elts != 0) return 0;
    size_t n = 0;
    if (!separateData(v, &n)) return kMinSlotValue;
    if (n > SIZE_MAX - 2 * kSlotValueHead) return 0;
    return kSlotValueHead + roundUp8(n > kSlotWord ? n : kSlotWord);
}

extern "C" size_t valToSlot(KIV_VALUE *pVal, uint8_t *pSlot, size_t room, PSP_MEMTAG tag) {
    KIV_ASSERT(pVal != nullptr && pSlot != nullptr);
    const size_t size = slotValueSize(pVal);
    if (size == 0 || size > room) return 0;
    std::memset(pSlot, 0, size);
    size_t n = 0;
    const bool separate = separateData(pVal, &n);
    const bool text = kiv::typeClass(pVal->type) == kiv::kClassChar;
    putU32(pSlot, static_cast<uint32_t>(pVal->type));
    putU16(pSlot + 4, static_cast<uint16_t>(pVal->status));
    putU16(pSlot + 6, separate ? kSlotHasPayload : 0);
    // A text's length is that of the text and its terminator, whatever len
    // said: that many bytes come back.
    putU64(pSlot + 8, separate && text ? n : pVal->len);
    if (separate) {
        if (n > 0) std::memcpy(pSlot + kSlotValueHead, pVal->vt.pv, n);
        freePayload(pVal, tag);
    } else if (!pointerWord(pVal->type)) {
        std::memcpy(pSlot + kSlotValueHead, &pVal->vt, kSlotWord);
    }
    return size;
}

extern "C" KIV_RETCODE slotToVal(const uint8_t *pSlot, size_t room, KIV_VALUE *pVal, PSP_MEMTAG tag) {
    KIV_ASSERT(pSlot != nullptr && pVal != nullptr && tag != nullptr);
    if (room < kMinSlotValue) return eDBCORRUPTED;
    const auto type = static_cast<KIV_TYPE>(getU32(pSlot));
    const uint16_t status = getU16(pSlot + 4);
    const uint16_t flags = getU16(pSlot + 6);
    const uint64_t len = getU64(pSlot + 8);
    if (status > vsERROR || (flags & ~kSlotHasPayload) != 0) return eDBCORRUPTED;
    KIV_VALUE v{};
    v.status = static_cast<VAL_STATUS>(status);
    v.type = type;
    v.len = static_cast<size_t>(len);
    if ((flags & kSlotHasPayload) != 0) {
        const size_t n = payloadBytes(type, len);
        if (n > room - kSlotValueHead) return eDBCORRUPTED;
        const uint8_t *data = pSlot + kSlotValueHead;
        if (kiv::typeClass(type) == kiv::kClassChar && (n == 0 || data[n - 1] != '\0')) return eDBCORRUPTED;
        if (n > 0) {
            void *copy = psp_getMem(n, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, data, __FILE__, __LINE__);
            if (copy == nullptr) return eNOMEMORY;
            v.vt.pv = copy;
        }
        v.tag = tag;
    } else {
        std::memcpy(&v.vt, pSlot + kSlotValueHead, kSlotWord);
    }
    *pVal = v;
    return sOKAY;
}

// ---- entries ------------------------------------------------------------------------------

extern "C" GROUPBY_REC *cxpNewGroupRec(GB_DESCR *gbd) {
    KIV_ASSERT(gbd != nullptr && gbd->hstmt != nullptr);
    size_t nvals = 0;
    size_t ctxBytes = 0;
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        nvals += gbd->grcalcs[j].novals;
        ctxBytes += contextRoom(gbd->grcalcs[j]);
    }
    static_assert(sizeof(GROUPBY_REC) % 8 == 0 && sizeof(KIV_VALUE) % 8 == 0, "the parts of a group stay aligned");
    // The group, its values, the running-value pointers, then the
    // (zeroed) contexts of its module aggregates.
    const size_t bytes =
        sizeof(GROUPBY_REC) + sizeof(KIV_VALUE) * (gbd->nocols + nvals) + sizeof(void *) * gbd->nocalcs + ctxBytes;
    auto *block = static_cast<uint8_t *>(
        psp_getMem(bytes, gbd->hstmt->exectag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (block == nullptr) raise(gbd->hstmt, eNOMEMORY, "for a GROUP BY group");
    auto *r = reinterpret_cast<GROUPBY_REC *>(block);
    auto *values = reinterpret_cast<KIV_VALUE *>(block + sizeof(GROUPBY_REC));
    r->grcolvals = values;
    values += gbd->nocols;
    r->calcvals = reinterpret_cast<void **>(values + nvals);
    uint8_t *ctx = reinterpret_cast<uint8_t *>(r->calcvals + gbd->nocalcs);
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        if (const size_t room = contextRoom(gbd->grcalcs[j]); room > 0) {
            r->calcvals[j] = ctx;
            ctx += room;
            continue;
        }
        r->calcvals[j] = values;
        values += gbd->grcalcs[j].novals;
    }
    KIV_ASSERT(ctx == block + bytes);
    return r;
}

extern "C" void cxpCheckGroup(GB_DESCR *gbd, const GROUPBY_REC *rec) {
    KIV_ASSERT(gbd != nullptr && rec != nullptr);
    for (uint16_t i = 0; i < gbd->nocols; i++) {
        const KIV_VALUE &v = rec->grcolvals[i];
        // A value keeps its own type in its slot: one the column's type
        // goes with (an integer in a DOUBLE column of a CASE) is stored as
        // it is; one it does not go with is no value of that column.
        const bool valued = v.status != vsNULL && v.status != vsNOVAL;
        if (valued && v.type != gbd->grcols[i].type &&
            valTypeCheck(v.type, static_cast<KIV_TYPE>(gbd->grcols[i].type)) == KIV_NOVAL)
            raise(gbd->hstmt, eSQL_SYSTEM, "group by column type mismatch");
        const size_t need = slotValueSize(&v);
        if (need == 0 || need > slotValueRoom(gbd->grcols[i].len))
            raise(gbd->hstmt, eSQL_SYSTEM, "group by column size mismatch");
    }
    for (uint16_t j = 0; j < gbd->nocalcs; j++) {
        const CALC_EXEC &c = gbd->grcalcs[j];
        for (uint16_t k = 0; k < c.novals; k++) {
            const size_t need = slotValueSize(&runningValues(rec, j)[k]);
            if (need == 0 || need > slotValueRoom(c.vals[k].len))
                raise(gbd->hstmt, eSQL_SYSTEM, "aggregate value does not fit its group slot");
        }
    }
}

extern "C" SQ_C_DATA *cxpNewCorrelatedEntry(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->subqp != nullptr);
    const uint16_t n = sxp->subqp->noouterrefs;
    static_assert(sizeof(SQ_C_DATA) % 8 == 0, "the outer values follow aligned");
    const size_t bytes = sizeof(SQ_C_DATA) + sizeof(KIV_VALUE) * n;
    auto *block = static_cast<uint8_t *>(
        psp_getMem(bytes, sxp->hstmt->exectag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (block == nullptr) raise(sxp->hstmt, eNOMEMORY, "for a subquery result");
    auto *e = reinterpret_cast<SQ_C_DATA *>(block);
    e->pOVals = reinterpret_cast<KIV_VALUE *>(block + sizeof(SQ_C_DATA));
    return e;
}

extern "C" bool cxpDistinctAdd(STMT_EXEC *sxp, CALC_EXEC *calc, const KIV_VALUE *arg) {
    DISTDATA *dd = calc->pDistinct;
    KIV_ASSERT(dd != nullptr && dd->hCbt != nullptr && dd->disttag != nullptr);
    const size_t need = slotValueSize(arg);
    if (need == 0 || need > distinctRoom(dd))
        raise(sxp->hstmt, eSQL_SYSTEM, "DISTINCT value does not fit its cache slot");
    // A value already in the set costs no copy: most rows of a DISTINCT
    // aggregate repeat a value.
    DISTKEY probe{sxp->gid, *arg};
    if (b_cbtFind(dd->hCbt, &probe) != nullptr) return false;
    auto *k = kiv::tagNew<DISTKEY>(dd->disttag);
    if (k == nullptr) raise(sxp->hstmt, eNOMEMORY, "for a DISTINCT value");
    k->gid = sxp->gid;
    KIV_RETCODE rc = sOKAY;
    if (kiv::isLob(arg->type)) {
        k->val = *arg; // the row id
    } else {
        rc = valCopy(&k->val, arg, dd->disttag);
    }
    if (rc == sOKAY) {
        rc = b_cbtAdd(dd->hCbt, k);
        if (rc == sOKAY) return true;
        freePayload(&k->val, dd->disttag);
    }
    psp_freeMem(k, dd->disttag, __FILE__, __LINE__);
    if (rc == eDUPLICATE) return false;
    raise(sxp->hstmt, rc, "DISTINCT set insertion");
}

extern "C" bool cxpIsValueSet(B_CBT cache) { return cache != nullptr && cache->zapfcn == sqNcKeyzap; }

// ---- the caches ---------------------------------------------------------------------------

extern "C" B_CBT cxpCreateDistinctCache(STMT_EXEC *sxp, CALC_EXEC *calc) {
    KIV_ASSERT(sxp != nullptr && calc != nullptr && calc->pDistinct != nullptr);
    const uint32_t size = entrySize(kDistinctHead + distinctRoom(calc->pDistinct));
    if (size == 0) return nullptr;
    const KIV_SQL_OPTIONS &o = options(sxp);
    return B_CBT_CREATE("distinct", calc, distCmp, distkeyLoad, distkeyZap, o.distinctCacheSize, o.cacheSlots, size);
}

extern "C" B_CBT cxpCreateGroupCache(STMT_EXEC *sxp, GB_DESCR *gbd) {
    KIV_ASSERT(sxp != nullptr && gbd != nullptr);
    // The slot length is the cache's own: every value needs its head.
    const uint32_t size = entrySize(groupSlotSize(gbd));
    if (size == 0) return nullptr;
    gbd->slotlen = size;
    const KIV_SQL_OPTIONS &o = options(sxp);
    return B_CBT_CREATE("groupby", gbd, groupCmp, grkeyLoad, grkeyZap, o.groupByCacheSize, o.cacheSlots, size);
}

extern "C" B_CBT cxpCreateSubqueryCache(STMT_EXEC *sxp, SQ_BTREE_FLAG btree) {
    KIV_ASSERT(sxp != nullptr && sxp->subqp != nullptr);
    const KIV_SQL_OPTIONS &o = options(sxp);
    if (btree == SQ_NON_CORRELATED_BTREE) {
        const uint32_t size = entrySize(ncRoom(sxp));
        if (size == 0) return nullptr;
        return B_CBT_CREATE("subq_nc", sxp, sqNcCmp, sqNcKeyload, sqNcKeyzap, o.groupByCacheSize, o.cacheSlots, size);
    }
    if (btree == SQ_CORRELATED_BTREE) {
        const uint32_t size = entrySize(correlatedSlotSize(sxp));
        if (size == 0) return nullptr;
        return B_CBT_CREATE("subq_c", sxp, sqCCmp, sqCKeyload, sqCKeyzap, o.groupByCacheSize, o.cacheSlots, size);
    }
    return nullptr;
}
