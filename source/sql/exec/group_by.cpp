/*
 * group_by.cpp - grouping and the aggregates' running values: the
 * aggregate executors, DISTINCT sets and group descriptor made at execution
 * start, the hashed grouping pass that folds every joined row into its
 * group of the "groupby" cache, and the state of the result-row producer
 * that grouping keeps between result rows.
 *
 * A group of the cache is changed in place while rows are folded into it;
 * the cache is told so (b_cbtItemChanged), or a group whose node had been
 * read back from the cache's file would lose what it took when its node
 * left memory again.
 *
 * Most groupings have few groups, all in memory, and their rows come in no
 * order of the groups. An open hash of the groups whose values are
 * integers or NULL (linear probing, at most half full, at most
 * kHashMaxSlots slots) finds a row's group without the cache's search: a
 * hit is the group the search would have found, its values compared with
 * the row's as the cache compares them, and a miss asks the cache. The
 * hash points at the cache's own records, so it serves only while no node
 * of the cache has been written out (each record the zapper takes is
 * freed); a node never written is still marked changed, so a hit needs no
 * b_cbtItemChanged.
 */
#include <cstring>

#include "base/paging/cbtree.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/row_caches.h"
#include "sql/exec/result_state.h"
#include "sql/sql_expr.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kiv::exec {

namespace {

constexpr uint32_t kFirstUdfAggregate = 2000;
constexpr uint32_t kHashFirstSlots = 16;
constexpr uint32_t kHashMaxSlots = 4096;

template <class T>
T *execNew(STMT_EXEC *sxp, size_t n) {
    T *p = kiv::tagNewArray<T>(sxp->hstmt->exectag, n > 0 ? n : 1);
    if (p == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    return p;
}

CALC_INFO calcInfo(SELECT_STMT *ssp, uint16_t i) {
    CALC_INFO ci;
    std::memcpy(&ci, packetData(ssp) + ssp->calcspos + sizeof(CALC_INFO) * i, sizeof ci);
    return ci;
}

// The context size of a user-defined aggregate call.
uint32_t udfContextSize(STMT_EXEC *sxp, uint32_t fcode) {
    const auto *ssp = static_cast<const SELECT_STMT *>(sxp->ssp);
    const uint32_t n = fcode - kFirstUdfAggregate;
    if (sxp->udfrefs == nullptr || n >= ssp->noudfs || !sxp->udfrefs[n].c_based)
        raise(sxp->hstmt, eNOTIMPLEMENTED, "aggregate function");
    return sxp->udfrefs[n].i.c_udf.szCtx;
}

// Fresh running values of aggregate call i (zeroed: nothing accumulated).
void *newRunningValues(STMT_EXEC *sxp, const CALC_EXEC &calc) {
    if (calc.fcode < kFirstUdfAggregate) return execNew<KIV_VALUE>(sxp, calc.novals);
    return execNew<uint8_t>(sxp, udfContextSize(sxp, calc.fcode));
}

// ---- the groups' hash ----------------------------------------------------------------

// The number of an integer value, widened to 64 bits (a negative number
// and a large unsigned one may share it: the hash only has to give equal
// values one number); false for a value of another type.
bool integerBits(const KIV_VALUE &v, uint64_t *out) {
    if (v.elts != 0) return false;
    switch (v.type) {
        case KIV_INT8:
            *out = static_cast<uint64_t>(static_cast<int64_t>(v.vt.i8v));
            return true;
        case KIV_UINT8:
            *out = v.vt.u8v;
            return true;
        case KIV_INT16:
            *out = static_cast<uint64_t>(static_cast<int64_t>(v.vt.i16v));
            return true;
        case KIV_UINT16:
            *out = v.vt.u16v;
            return true;
        case KIV_INT32:
            *out = static_cast<uint64_t>(static_cast<int64_t>(v.vt.i32v));
            return true;
        case KIV_UINT32:
            *out = v.vt.u32v;
            return true;
        case KIV_INT64:
            *out = static_cast<uint64_t>(v.vt.i64v);
            return true;
        case KIV_UINT64:
            *out = v.vt.u64v;
            return true;
        default:
            return false;
    }
}

bool isNullValue(const KIV_VALUE &v) { return v.status == vsNULL || v.status == vsNOVAL; }

uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The hash of a row's group values; false when one of them is neither
// NULL nor an integer (the cache alone finds such a group).
bool groupHash(const GB_DESCR *gbd, const KIV_VALUE *key, uint64_t *hash) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint16_t i = 0; i < gbd->nocols; i++) {
        uint64_t x = 0;
        if (isNullValue(key[i])) {
            x = 0x5A5A5A5A5A5A5A5Aull; // every NULL one group value
        } else if (key[i].status != vsOKAY || !integerBits(key[i], &x)) {
            return false;
        }
        h = mix64(h ^ mix64(x + i));
    }
    *hash = h;
    return true;
}

// Whether group rec holds the row's values key: two integers of one type
// compared directly, anything else by the cache's own comparison.
bool sameGroup(const GB_DESCR *gbd, const KIV_VALUE *key, const GROUPBY_REC *rec) {
    for (uint16_t i = 0; i < gbd->nocols; i++) {
        const KIV_VALUE &a = key[i];
        const KIV_VALUE &b = rec->grcolvals[i];
        uint64_t x = 0;
        uint64_t y = 0;
        if (a.type != b.type || a.status != vsOKAY || b.status != vsOKAY || !integerBits(a, &x) ||
            !integerBits(b, &y)) {
            GROUPBY_REC probe{const_cast<KIV_VALUE *>(key), nullptr, 0};
            return gbd->grbt->cmpfcn(gbd->grbt->userctx, &probe, rec) == KIV_EQ;
        }
        if (x != y) return false;
    }
    return true;
}

uint32_t slotOf(const GB_DESCR *gbd, uint64_t hash) { return static_cast<uint32_t>(hash) & (gbd->hcap - 1); }

// The group of the row's values key with hash h, or NULL when the hash
// does not hold it.
GROUPBY_REC *hashedGroup(const GB_DESCR *gbd, const KIV_VALUE *key, uint64_t hash) {
    if (gbd->hcount == 0) return nullptr;
    KIV_ASSERT(gbd->hslots != nullptr && gbd->hstale == 0);
    for (uint32_t i = slotOf(gbd, hash);; i = (i + 1) & (gbd->hcap - 1)) {
        const GB_HASH_SLOT &s = gbd->hslots[i];
        if (s.rec == nullptr) return nullptr; // a free slot ends the probe: the hash is never full
        if (s.hash == hash && sameGroup(gbd, key, s.rec)) return s.rec;
    }
}

void placeSlot(GB_DESCR *gbd, uint64_t hash, GROUPBY_REC *rec) {
    uint32_t i = slotOf(gbd, hash);
    while (gbd->hslots[i].rec != nullptr) i = (i + 1) & (gbd->hcap - 1);
    gbd->hslots[i] = GB_HASH_SLOT{hash, rec};
}

// The hash's invariants: at most half full, every used slot's hash that of
// its group's values, and every group reachable from its home slot.
void checkGroupHash(const GB_DESCR *gbd) {
    if (!KIV_ASSERTIONS_ON || gbd->hslots == nullptr) return;
    KIV_ASSERT(gbd->hcap >= kHashFirstSlots && gbd->hcap <= kHashMaxSlots && (gbd->hcap & (gbd->hcap - 1)) == 0);
    KIV_ASSERT(gbd->hcount * 2 <= gbd->hcap);
    uint32_t used = 0;
    for (uint32_t i = 0; i < gbd->hcap; i++) {
        const GB_HASH_SLOT &s = gbd->hslots[i];
        if (s.rec == nullptr) continue;
        used++;
        uint64_t h = 0;
        KIV_ASSERT(groupHash(gbd, s.rec->grcolvals, &h) && h == s.hash);
        KIV_ASSERT(hashedGroup(gbd, s.rec->grcolvals, s.hash) == s.rec);
    }
    KIV_ASSERT(used == gbd->hcount);
}

// Records group rec, of hash h, in the hash; a full hash (kHashMaxSlots)
// takes no more groups, which the cache still finds.
void rememberGroup(STMT_EXEC *sxp, GB_DESCR *gbd, uint64_t hash, GROUPBY_REC *rec) {
    if (gbd->hstale != 0) return; // the cache wrote a node out while it found or added rec
    if ((gbd->hcount + 1) * 2 > gbd->hcap) {
        if (gbd->hcap >= kHashMaxSlots) return;
        const uint32_t cap = gbd->hcap == 0 ? kHashFirstSlots : 2 * gbd->hcap;
        GB_HASH_SLOT *old = gbd->hslots;
        const uint32_t oldCap = gbd->hcap;
        gbd->hslots = execNew<GB_HASH_SLOT>(sxp, cap); // zeroed: every slot free
        gbd->hcap = cap;
        for (uint32_t i = 0; i < oldCap; i++)
            if (old[i].rec != nullptr) placeSlot(gbd, old[i].hash, old[i].rec);
        if (old != nullptr) psp_freeMem(old, sxp->hstmt->exectag, __FILE__, __LINE__);
    }
    placeSlot(gbd, hash, rec);
    gbd->hcount++;
    checkGroupHash(gbd);
}

} // namespace
} // namespace kiv::exec

extern "C" void cxpResetGroupHash(GB_DESCR *gbd) {
    KIV_ASSERT(gbd != nullptr);
    if (gbd->hslots != nullptr) std::memset(gbd->hslots, 0, sizeof(GB_HASH_SLOT) * gbd->hcap);
    gbd->hcount = 0;
    gbd->hstale = 0;
}

extern "C" void cxpGroupLeftMemory(GB_DESCR *gbd) {
    KIV_ASSERT(gbd != nullptr);
    gbd->hstale = 1;
    gbd->hcount = 0;
}

namespace kiv::exec {

RESULT_STATE_S *resultState(STMT_EXEC *sxp) {
    if (sxp->resstate == nullptr) sxp->resstate = execNew<RESULT_STATE_S>(sxp, 1);
    return sxp->resstate;
}

void keepValue(STMT_EXEC *sxp, KIV_VALUE *dst, const KIV_VALUE *src, RESULT_KEYBUF_S *buf) {
    if (src->elts != 0) {
        // An array key: a deep copy (rare enough not to keep a buffer).
        const KIV_RETCODE rc = valCopy(dst, src, sxp->hstmt->exectag);
        if (rc != sOKAY) raise(sxp->hstmt, rc, nullptr);
        return;
    }
    *dst = *src;
    size_t n = 0;
    if (!separateData(src, &n) || n == 0) return;
    if (buf->cap < n) {
        PSP_MEMTAG tag = sxp->hstmt->exectag;
        const size_t cap = n > 2 * buf->cap ? n : 2 * buf->cap;
        auto *data = kiv::tagNewArray<uint8_t>(tag, cap, PSP_MEM_PLAIN);
        if (data == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
        if (buf->data != nullptr) psp_freeMem(buf->data, tag, __FILE__, __LINE__);
        buf->data = data;
        buf->cap = cap;
    }
    KIV_ASSERT(buf->cap >= n && src->vt.pv != nullptr);
    std::memcpy(buf->data, src->vt.pv, n);
    dst->vt.pv = buf->data;
    dst->tag = nullptr;
}

} // namespace kiv::exec

using kiv::exec::execNew;
using kiv::exec::raise;

extern "C" void initCalcExec(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    KIV_ASSERT(sxp != nullptr && ssp != nullptr);
    if (ssp->nogroupcols > 0)
        sxp->groupcols = reinterpret_cast<int16_t *>(kiv::exec::packetData(ssp) + ssp->groupcolspos);
    const bool hashed = ssp->nogrsort == 0 && ssp->nogroupcols > 0;
    sxp->calcfcns = execNew<CALC_EXEC>(sxp, ssp->nocalcs);
    if (sxp->calcvals == nullptr) sxp->calcvals = execNew<void *>(sxp, ssp->nocalcs);
    for (uint16_t i = 0; i < ssp->nocalcs; i++) {
        const CALC_INFO ci = kiv::exec::calcInfo(ssp, i);
        CALC_EXEC &c = sxp->calcfcns[i];
        c.fcode = ci.fcode;
        c.hstmt = sxp->hstmt;
        c.argxpos = ci.argxpos;
        if (ci.fcode >= kiv::exec::kFirstUdfAggregate) c.ctxlen = kiv::exec::udfContextSize(sxp, ci.fcode);
        if (ci.fcode < kiv::exec::kFirstUdfAggregate) {
            // Built in: its row of the aggregates' table says how many
            // running values it keeps and of which types.
            if (ci.fcode <= 1000 || ci.fcode - 1000 >= sizeof aggr_fcn_defn / sizeof aggr_fcn_defn[0])
                raise(sxp->hstmt, eSQL_SYSTEM, "aggregate function code");
            const AGG_DEFN &d = aggr_fcn_defn[ci.fcode - 1000];
            c.novals = d.novals;
            c.vals = execNew<VAL_DESCR>(sxp, d.novals);
            for (uint16_t j = 0; j < d.novals; j++) {
                c.vals[j].type = d.calctypes[j] != 0 ? d.calctypes[j] : ci.type;
                c.vals[j].len = d.calctypes[j] != 0 ? 8 : ci.len;
            }
        }
        // Without hashed grouping one set of running values serves every
        // group in turn; hashed groups carry their own.
        if (!hashed) sxp->calcvals[i] = kiv::exec::newRunningValues(sxp, c);
    }
}

extern "C" void initDistinctData(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    KIV_ASSERT(sxp->calcfcns != nullptr || ssp->nocalcs == 0);
    for (uint16_t i = 0; i < ssp->nocalcs; i++) {
        const CALC_INFO ci = kiv::exec::calcInfo(ssp, i);
        if (ci.distinct == 0) continue;
        CALC_EXEC &c = sxp->calcfcns[i];
        DISTDATA *dd = execNew<DISTDATA>(sxp, 1);
        dd->type = ci.type;
        dd->len = ci.len;
        const KIV_RETCODE rc = psp_createTagEx_rc(sxp->hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR, nullptr, nullptr,
                                                  &dd->disttag, __FILE__, __LINE__);
        if (rc != sOKAY) raise(sxp->hstmt, eNOMEMORY, "for DISTINCT b-tree");
        c.pDistinct = dd;
        dd->hCbt = cxpCreateDistinctCache(sxp, &c);
        if (dd->hCbt == nullptr) raise(sxp->hstmt, eNOMEMORY, "for DISTINCT b-tree");
    }
}

extern "C" void initGroupByDescr(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    if (ssp->nogroupcols > 0) {
        sxp->grkey = execNew<KIV_VALUE>(sxp, ssp->nogroupcols);
        sxp->grkeytemp = execNew<KIV_VALUE>(sxp, ssp->nogroupcols);
        RESULT_STATE_S *rs = kiv::exec::resultState(sxp);
        rs->keybufs = execNew<RESULT_KEYBUF_S>(sxp, ssp->nogroupcols);
        rs->tempbufs = execNew<RESULT_KEYBUF_S>(sxp, ssp->nogroupcols);
    }
    if (ssp->nogrsort != 0 || ssp->nogroupcols == 0) return;
    GB_DESCR *gbd = execNew<GB_DESCR>(sxp, 1);
    gbd->nocols = ssp->nogroupcols;
    gbd->nocalcs = ssp->nocalcs;
    gbd->grcalcs = sxp->calcfcns;
    gbd->hstmt = sxp->hstmt;
    gbd->grcols = execNew<VAL_DESCR>(sxp, ssp->nogroupcols);
    uint64_t slotlen = 4; // the group id
    for (uint16_t i = 0; i < ssp->nogroupcols; i++) {
        const int16_t g = sxp->groupcols[i];
        if (g < 1 || g > ssp->norcols) raise(sxp->hstmt, eSQL_SYSTEM, "group by column number");
        gbd->grcols[i].type = sxp->rcols[g - 1].type;
        gbd->grcols[i].len = sxp->rcols[g - 1].maxlen;
        slotlen += gbd->grcols[i].len;
    }
    for (uint16_t i = 0; i < ssp->nocalcs; i++) {
        const CALC_EXEC &c = sxp->calcfcns[i];
        if (c.fcode >= kiv::exec::kFirstUdfAggregate) {
            slotlen += kiv::exec::udfContextSize(sxp, c.fcode);
            continue;
        }
        for (uint16_t j = 0; j < c.novals; j++) slotlen += c.vals[j].len;
    }
    if (slotlen > UINT32_MAX / 2) raise(sxp->hstmt, eNOMEMORY, "for GROUPBY b-tree");
    gbd->slotlen = static_cast<uint32_t>(slotlen);
    gbd->grbt = cxpCreateGroupCache(sxp, gbd);
    if (gbd->grbt == nullptr) raise(sxp->hstmt, eNOMEMORY, "for GROUPBY b-tree");
    sxp->grdescr = gbd;
}

extern "C" void updateGroupRow(STMT_EXEC *sxp) {
    GB_DESCR *gbd = sxp->grdescr;
    KIV_ASSERT(gbd != nullptr && sxp->grkey != nullptr && gbd->grbt != nullptr);
    // The probe points at the row's own values: nothing is copied unless
    // the group is new.
    for (uint16_t i = 0; i < gbd->nocols; i++) sxp->grkey[i] = sxp->row[sxp->groupcols[i] - 1];
    uint64_t hash = 0;
    const bool hashable = gbd->hstale == 0 && kiv::exec::groupHash(gbd, sxp->grkey, &hash);
    GROUPBY_REC *rec = hashable ? kiv::exec::hashedGroup(gbd, sxp->grkey, hash) : nullptr;
    if (rec != nullptr) {
        KIV_ASSERT(rec->gid >= 1 && rec->gid <= sxp->nogroups);
        sxp->calcvals = rec->calcvals;
        sxp->gid = rec->gid;
        (void)eeeEvaluate(EVAL_AGGREGATES, sxp);
        return;
    }
    GROUPBY_REC probe{sxp->grkey, nullptr, 0};
    rec = static_cast<GROUPBY_REC *>(b_cbtFind(gbd->grbt, &probe));
    if (rec != nullptr) {
        KIV_ASSERT(rec->gid >= 1 && rec->gid <= sxp->nogroups);
        b_cbtItemChanged(gbd->grbt); // its running values change below
    } else {
        PSP_MEMTAG tag = sxp->hstmt->exectag;
        rec = cxpNewGroupRec(gbd);
        for (uint16_t i = 0; i < gbd->nocols; i++) {
            const KIV_RETCODE rc = valCopy(&rec->grcolvals[i], &sxp->grkey[i], tag);
            if (rc != sOKAY) raise(sxp->hstmt, rc, nullptr);
        }
        rec->gid = ++sxp->nogroups;
        // Checked before it enters the cache: a group refused from inside
        // the cache would leave the cache's nodes pinned.
        cxpCheckGroup(gbd, rec);
        const KIV_RETCODE rc = b_cbtAdd(gbd->grbt, rec);
        if (rc != sOKAY) raise(sxp->hstmt, rc, "group by cache");
    }
    if (hashable) kiv::exec::rememberGroup(sxp, gbd, hash, rec);
    sxp->calcvals = rec->calcvals;
    sxp->gid = rec->gid;
    (void)eeeEvaluate(EVAL_AGGREGATES, sxp);
}

extern "C" void cxpGroupPass(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp->grdescr != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    for (;;) {
        kiv::exec::checkCancel(sxp);
        // The row's values are needed only until they are folded in; a
        // subquery's row memory is its outer query's and stays.
        if (sxp->subqp == nullptr) psp_recycleTagMem(hstmt->rowtag);
        if (fetchDbRow(sxp) == sNODATA) break;
        (void)eeeEvaluate(EVAL_COLUMNS, sxp);
        updateGroupRow(sxp);
    }
    sxp->grstat = grINITIAL;
}
