/*
 * sort.cpp - B_SORTCB: records stored in pages, a quicksort over a paged
 * index of record numbers, and reading back in order.
 *
 * Record n lies in record page n / perPage, and index entry n (a record
 * number) in index page n / 511. Storing writes both entries; sorting
 * rearranges only the index, by three-way partitioning around the record
 * that the middle index entry names, with a stack of ranges in place of
 * recursion. Reading follows the index.
 *
 * Paging out. A page that the sort changed says so in its own head
 * (SORT_PAGE.modified) and goes back to its cache as clean. The cache may
 * then evict it like any clean page, and the zapper, seeing the page's flag,
 * writes it to the temporary file first; the loader reads it back when it is
 * needed again. So each cache keeps about its given number of pages in
 * memory however many records the sort holds. (Released as modified, pages
 * would sit in the caches' modified lists, which are never evicted.)
 *
 * Starting a sort drops the pages of the one before: the record size, and
 * with it the page size, may change from one sort to the next, and nothing
 * of an earlier sort is read again.
 */
#include "paging/sort.h"

#include <fcntl.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "types/bcd.h"
#include "kiv_assert.h"
#include "psp.h"
#include "tag_new.h"

namespace {

constexpr uint32_t kPageUnit = 4096;
constexpr uint32_t kHeader = sizeof(SORT_PAGE);
constexpr uint32_t kIndexEntry = sizeof(SORT_INDEX);
constexpr uint32_t kIndexPage = 4096;
constexpr uint32_t kListStep = 20;
// Records larger than this are refused, so that page sizes stay far inside
// 32 bits.
constexpr uint64_t kMaxRecord = uint64_t{1} << 30;
constexpr const char *kCharCompare = "char compare";
constexpr const char *kPrefix = "kivsort";

static_assert(sizeof(SORT_PAGE) == 8 && offsetof(SORT_PAGE, modified) == 0, "page head: flag, filler, entries at 8");
static_assert((kIndexPage - 4) / kIndexEntry == 511, "an index page holds 511 record numbers");

// Counter for temporary names when the closing attribute has none: one per
// thread, so that names built from its address and value never collide.
thread_local uint32_t fallbackFileNo = 0;

// ---- the comparisons of the type table --------------------------------------

inline KIV_COMPARE order(int c) { return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ); }

// Numbers as the machine stores them. Unordered floating values (NaN)
// compare equal to everything.
template <typename T>
KIV_COMPARE cmpNumber(const void *a, const void *b, uint32_t) {
    T x;
    T y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? KIV_LT : (y < x ? KIV_GT : KIV_EQ);
}

// A u32 length, then that many bytes; only the bytes within the field count.
KIV_COMPARE cmpBytes(const void *a, const void *b, uint32_t length) {
    uint32_t la = 0;
    uint32_t lb = 0;
    memcpy(&la, a, sizeof la);
    memcpy(&lb, b, sizeof lb);
    const uint32_t room = length >= 4 ? length - 4 : 0;
    la = la < room ? la : room;
    lb = lb < room ? lb : room;
    const int c = memcmp(static_cast<const uint8_t *>(a) + 4, static_cast<const uint8_t *>(b) + 4, la < lb ? la : lb);
    if (c != 0) return order(c);
    return la < lb ? KIV_LT : (la > lb ? KIV_GT : KIV_EQ);
}

KIV_COMPARE cmpChar(const void *a, const void *b, uint32_t length) {
    return order(strncmp(static_cast<const char *>(a), static_cast<const char *>(b), length));
}

// The date word, then the time word.
KIV_COMPARE cmpTimestamp(const void *a, const void *b, uint32_t length) {
    const KIV_COMPARE c = cmpNumber<uint32_t>(a, b, length);
    if (c != KIV_EQ) return c;
    return cmpNumber<uint32_t>(static_cast<const uint8_t *>(a) + 4, static_cast<const uint8_t *>(b) + 4, length);
}

KIV_COMPARE cmpBcd(const void *a, const void *b, uint32_t) {
    KIV_BCD_T x;
    KIV_BCD_T y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return kiv_bcdCompare(&x, &y);
}

KIV_COMPARE cmpUnsignedBytes(const void *a, const void *b, uint32_t length) { return order(memcmp(a, b, length)); }

KIV_COMPARE cmpNone(const void *, const void *, uint32_t) { return KIV_EQ; }

// Bytes a field of each row must have for the row's comparison (0: any).
constexpr uint32_t kRowWidth[SORT_TYPE_ROWS] = {4, 0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 4, 4, 4, 8, 8, sizeof(KIV_BCD_T),
                                                0, 0};
constexpr uint32_t kRowChar = 1;
constexpr uint32_t kNoRow = UINT32_MAX;

uint32_t rowOf(SORTCOL_TYPE type) {
    for (uint32_t i = 0; i < SORT_TYPE_ROWS; ++i)
        if (sortTypeTable[i].type == type) return i;
    return kNoRow;
}

// ---- pages -------------------------------------------------------------------

// A page out of the cache waits on its file's free list, linked through
// its first bytes, until a load takes it again. Pages come straight from
// the sort's tag at their own size: a header in front of them (an object
// pool's) would push a 4096-byte page into the allocator's next size class
// and double the memory of every cache. The list also keeps memory bounded
// with allocators that do not reuse what is freed.
SORT_PAGE *takePage(SORT_TEMP_FILE *f) {
    if (f->freePages != nullptr) {
        SORT_PAGE *page = f->freePages;
        memcpy(&f->freePages, page, sizeof f->freePages);
        return page;
    }
    return static_cast<SORT_PAGE *>(psp_getMem(f->len, f->tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
}

void putPage(SORT_TEMP_FILE *f, SORT_PAGE *page) {
    static_assert(sizeof(SORT_PAGE *) <= kHeader, "the link fits in the page head");
    memcpy(page, &f->freePages, sizeof f->freePages);
    f->freePages = page;
}

void freePages(SORT_TEMP_FILE *f) {
    while (f->freePages != nullptr) {
        SORT_PAGE *page = f->freePages;
        memcpy(&f->freePages, page, sizeof f->freePages);
        psp_freeMem(page, f->tag, __FILE__, __LINE__);
    }
}

KIV_RETCODE loadPage(BCACHE_ID id, void **data, void *ctx) {
    auto *f = static_cast<SORT_TEMP_FILE *>(ctx);
    SORT_PAGE *page = takePage(f);
    if (page == nullptr) return eNOMEMORY;
    if (id < f->maxid) {
        // A page below maxid was written, or is a hole that reads as zeros.
        if (f->fh == nullptr || psp_fileSeekRead(f->fh, id * f->len, page, f->len) != f->len) {
            putPage(f, page);
            return eFILEIO;
        }
        page->modified = KIV_FALSE;
    } else {
        memset(page, 0, f->len);
    }
    *data = page;
    return sOKAY;
}

KIV_RETCODE zapPage(BCACHE_ID id, void *data, KIV_BOOL_T free, void *ctx) {
    auto *f = static_cast<SORT_TEMP_FILE *>(ctx);
    auto *page = static_cast<SORT_PAGE *>(data);
    if (page->modified && !f->discard) {
        if (f->fh == nullptr) {
            f->fh = psp_fileOpen(f->name, O_RDWR | O_CREAT | O_TRUNC, 0);
            if (f->fh == nullptr) return eFILEIO;
        }
        if (psp_fileSeekWrite(f->fh, id * f->len, page, f->len) != f->len) return eFILEIO;
        page->modified = KIV_FALSE;
        if (id >= f->maxid) f->maxid = id + 1;
    }
    if (free) putPage(f, page);
    return sOKAY;
}

// Drops a cache and its pages without writing them.
void dropCache(CACHE_INFO *ci, SORT_TEMP_FILE *f) {
    if (ci->cache != nullptr) {
        f->discard = KIV_TRUE;
        b_cacheDestroy(KIV_TRUE, ci->cache);
        f->discard = KIV_FALSE;
        ci->cache = nullptr;
    }
    freePages(f);
}

KIV_RETCODE makeCache(SORTCB *s, CACHE_INFO *ci, SORT_TEMP_FILE *f) {
    KIV_ASSERT(ci->cache == nullptr && f->freePages == nullptr);
    f->maxid = 0;
    return b_cacheCreate(s->cacheSize, loadPage, zapPage, s->tag, KIV_TRUE, f, &ci->cache);
}

// The entries of one cache through one held page at a time: stepping to an
// entry of the same page keeps the hold. Pages go back to the cache as
// clean; a changed page carries the change in its own flag (see above).
class Entries {
  public:
    explicit Entries(const CACHE_INFO &ci) : ci_(ci) {}
    ~Entries() { release(); }
    Entries(const Entries &) = delete;
    Entries &operator=(const Entries &) = delete;

    KIV_RETCODE at(SORT_INDEX n, uint8_t **entry) {
        const BCACHE_ID id = n / ci_.perPage;
        if (handle_ == nullptr || id != id_) {
            release();
            void *data = nullptr;
            KIV_TRY(b_cacheGetEntry(id, &data, &handle_, ci_.cache));
            page_ = static_cast<SORT_PAGE *>(data);
            id_ = id;
        }
        *entry = reinterpret_cast<uint8_t *>(page_) + kHeader + (n % ci_.perPage) * ci_.size;
        return sOKAY;
    }
    void changed() { page_->modified = KIV_TRUE; }
    void release() {
        if (handle_ != nullptr) b_cacheReleaseEntry(handle_, KIV_FALSE, ci_.cache);
        handle_ = nullptr;
    }

  private:
    const CACHE_INFO &ci_;
    BCACHE_ID id_ = 0;
    SORT_PAGE *page_ = nullptr;
    BCACHE_HANDLE handle_ = nullptr;
};

inline SORT_INDEX getIndex(const uint8_t *p) {
    SORT_INDEX v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void putIndex(uint8_t *p, SORT_INDEX v) { memcpy(p, &v, sizeof v); }

// Puts the sort into SORT_ERROR unless the call gets through, also when a
// tag's allocation unwinds out of it.
class ErrorOnExit {
  public:
    explicit ErrorOnExit(SORTCB *s) : s_(s) {}
    ~ErrorOnExit() {
        if (s_ != nullptr) s_->state = SORT_ERROR;
    }
    ErrorOnExit(const ErrorOnExit &) = delete;
    ErrorOnExit &operator=(const ErrorOnExit &) = delete;
    KIV_RETCODE done(KIV_RETCODE rc) {
        if (rc >= 0) s_ = nullptr;
        return rc;
    }

  private:
    SORTCB *s_;
};

// ---- start -------------------------------------------------------------------

bool fieldsValid(uint32_t count, const SORTDESCR *fields, uint64_t *recSize, uint32_t *keys) {
    uint64_t size = 0;
    uint32_t keyed = 0;
    uint32_t maxKey = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const SORTDESCR &f = fields[i];
        const uint64_t end = uint64_t{f.offset} + f.len;
        if (end > size) size = end;
        if (f.keyno > count) return false;
        const uint32_t row = rowOf(f.type);
        if (row == kNoRow) return false;
        if (f.keyno != 0) {
            ++keyed;
            if (f.keyno > maxKey) maxKey = f.keyno;
            // The row's comparison reads this many bytes of the field.
            if (f.pCmpFcn == nullptr && f.len < kRowWidth[row]) return false;
        }
        for (uint32_t j = i + 1; j < count; ++j) {
            const SORTDESCR &g = fields[j];
            if (f.keyno != 0 && g.keyno == f.keyno) return false;
            // Neither field may start inside the other.
            if (f.len > 0 && g.offset >= f.offset && g.offset - f.offset < f.len) return false;
            if (g.len > 0 && f.offset >= g.offset && f.offset - g.offset < g.len) return false;
        }
    }
    // Key numbers run from 1 without gaps.
    if (maxKey > keyed || keyed > UINT16_MAX) return false;
    if (size == 0 || size > kMaxRecord) return false;
    *recSize = size;
    *keys = keyed;
    return true;
}

KIV_RETCODE startSort(SORTCB *s, uint32_t count, const SORTDESCR *fields) {
    uint64_t recSize = 0;
    uint32_t keys = 0;
    if (!fieldsValid(count, fields, &recSize, &keys)) return eINVFCNARG;

    auto *info = static_cast<SORT_KEY_DESCR *>(psp_getMem(size_t{keys} * sizeof(SORT_KEY_DESCR), s->tag,
                                                          PSP_MEM_PLAIN | PSP_MEM_ZERO | PSP_MEM_ZEROOK, nullptr,
                                                          __FILE__, __LINE__));
    if (info == nullptr && keys > 0) return eNOMEMORY;
    for (uint32_t i = 0; i < count; ++i) {
        const SORTDESCR &f = fields[i];
        if (f.keyno == 0) continue;
        SORT_KEY_DESCR &k = info[f.keyno - 1];
        if (f.ctxt != nullptr)
            k.pGCmpFcn = reinterpret_cast<GCMPFUNCTION>(reinterpret_cast<void (*)(void)>(f.pCmpFcn));
        else
            k.pCmpFcn = f.pCmpFcn;
        k.ctxt = f.ctxt;
        k.len = f.len;
        k.offset = f.offset;
        k.desc = f.desc != 0 ? KIV_TRUE : KIV_FALSE;
        k.index = rowOf(f.type);
    }
    if (s->keyinfo != nullptr) psp_freeMem(s->keyinfo, s->tag, __FILE__, __LINE__);
    s->keyinfo = info;
    s->numkeyfields = static_cast<uint16_t>(keys);
    s->recSize = static_cast<uint32_t>(recSize);

    // Geometry: record entries rounded up to 8 bytes, in the smallest
    // multiple of 4096 whose length less 4 holds one.
    const uint32_t entry = static_cast<uint32_t>((recSize + 7) & ~uint64_t{7});
    const uint32_t pageLen = static_cast<uint32_t>((uint64_t{entry} + 4 + kPageUnit - 1) / kPageUnit * kPageUnit);
    s->rcache.size = entry;
    s->rcache.perPage = (pageLen - 4) / entry;
    s->recFile.len = pageLen;
    s->icache.size = kIndexEntry;
    s->icache.perPage = (kIndexPage - 4) / kIndexEntry;
    s->indFile.len = kIndexPage;
    KIV_ASSERT(kHeader + s->rcache.perPage * entry <= pageLen && s->rcache.perPage >= 1);

    dropCache(&s->icache, &s->indFile);
    dropCache(&s->rcache, &s->recFile);
    KIV_TRY(makeCache(s, &s->icache, &s->indFile));
    KIV_TRY(makeCache(s, &s->rcache, &s->recFile));
    s->list_next = 0;
    s->nextSlot = 0;
    s->nextToRead = 0;
    return sOKAY;
}

// ---- comparing and partitioning ------------------------------------------------

int compareRecords(const SORTCB *s, const uint8_t *a, const uint8_t *b) {
    for (uint32_t i = 0; i < s->numkeyfields; ++i) {
        const SORT_KEY_DESCR &k = s->keyinfo[i];
        const uint8_t *x = a + k.offset;
        const uint8_t *y = b + k.offset;
        KIV_COMPARE c;
        if (k.pCmpFcn != nullptr)
            c = k.pCmpFcn(x, k.len, y, k.len);
        else if (k.pGCmpFcn != nullptr)
            c = k.pGCmpFcn(x, y, k.ctxt);
        else if (k.index == kRowChar && s->pStrncmp != nullptr)
            c = s->pStrncmp(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y), k.len);
        else
            c = sortTypeTable[k.index].cmpFcn(x, y, k.len);
        // Only -1 and 1 order; any other result counts as equal.
        const int r = c == KIV_LT ? -1 : (c == KIV_GT ? 1 : 0);
        if (r != 0) return k.desc ? -r : r;
    }
    return 0;
}

// The cursors of one complete: index entries at i, lt and gt, the record
// looked at, and the pivot record (held for a whole partition).
struct Cursors {
    Entries i;
    Entries lt;
    Entries gt;
    Entries rec;
    Entries pivot;
    explicit Cursors(const SORTCB *s) : i(s->icache), lt(s->icache), gt(s->icache), rec(s->rcache), pivot(s->rcache) {}
};

KIV_RETCODE swapEntries(uint8_t *a, Entries &ea, Entries &eb, SORT_INDEX b) {
    uint8_t *pb = nullptr;
    KIV_TRY(eb.at(b, &pb));
    uint8_t tmp[kIndexEntry];
    memcpy(tmp, a, kIndexEntry);
    memcpy(a, pb, kIndexEntry);
    memcpy(pb, tmp, kIndexEntry);
    ea.changed();
    eb.changed();
    return sOKAY;
}

// Three-way partition of index entries [lo, hi]: on return [lo, lt) name
// records below the pivot, [lt, end) records equal to it, [end, hi] above.
KIV_RETCODE partition(SORTCB *s, Cursors &c, SORT_INDEX lo, SORT_INDEX hi, SORT_INDEX *ltOut, SORT_INDEX *endOut) {
    uint8_t *p = nullptr;
    KIV_TRY(c.i.at(lo + (hi - lo) / 2, &p));
    const SORT_INDEX pivotRec = getIndex(p);
    KIV_ASSERT(pivotRec < s->nextSlot);
    const uint8_t *pivot = nullptr;
    {
        uint8_t *pp = nullptr;
        KIV_TRY(c.pivot.at(pivotRec, &pp));
        pivot = pp;
    }
    SORT_INDEX lt = lo;
    SORT_INDEX i = lo;
    SORT_INDEX end = hi + 1;
    while (i < end) {
        uint8_t *e = nullptr;
        KIV_TRY(c.i.at(i, &e));
        const SORT_INDEX rn = getIndex(e);
        KIV_ASSERT_MSG(rn < s->nextSlot, "sort: index entry %llu names record %llu of %llu",
                       static_cast<unsigned long long>(i), static_cast<unsigned long long>(rn),
                       static_cast<unsigned long long>(s->nextSlot));
        int cmp = 0;
        if (rn != pivotRec) {
            uint8_t *r = nullptr;
            KIV_TRY(c.rec.at(rn, &r));
            cmp = compareRecords(s, r, pivot);
        }
        if (cmp > 0) {
            --end;
            if (i != end) KIV_TRY(swapEntries(e, c.i, c.gt, end));
        } else if (cmp < 0) {
            if (i != lt) KIV_TRY(swapEntries(e, c.i, c.lt, lt));
            ++lt;
            ++i;
        } else {
            ++i;
        }
    }
    KIV_ASSERT(lo <= lt && lt < end && end <= hi + 1);
    c.pivot.release();
    *ltOut = lt;
    *endOut = end;
    return sOKAY;
}

KIV_RETCODE pushRange(SORTCB *s, SORT_INDEX lo, SORT_INDEX hi) {
    if (s->list_next == s->list_len) {
        const uint32_t len = s->list_len + kListStep;
        auto *l = static_cast<SORT_LIST *>(psp_extendMem(s->list, size_t{len} * sizeof(SORT_LIST), s->tag,
                                                         PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
        if (l == nullptr) return eNOMEMORY;
        s->list = l;
        s->list_len = len;
    }
    s->list[s->list_next++] = SORT_LIST{lo, hi};
    return sOKAY;
}

KIV_RETCODE completeSort(SORTCB *s) {
    s->list_next = 0;
    KIV_TRY(pushRange(s, 0, s->nextSlot - 1));
    Cursors c(s);
    while (s->list_next > 0) {
        const SORT_LIST r = s->list[--s->list_next];
        KIV_ASSERT(r.lo < r.hi && r.hi < s->nextSlot);
        SORT_INDEX lt = 0;
        SORT_INDEX end = 0;
        KIV_TRY(partition(s, c, r.lo, r.hi, &lt, &end));
        // Both sides of the equal run that hold two entries or more; the
        // larger goes first, so that the smaller is sorted first and the
        // stack stays shallow. The order of the ranges does not change the
        // result.
        const SORT_INDEX below = lt - r.lo;
        const SORT_INDEX above = r.hi + 1 - end;
        const bool belowFirst = below >= above;
        for (int side = 0; side < 2; ++side) {
            const bool isBelow = (side == 0) == belowFirst;
            if (isBelow && below >= 2) KIV_TRY(pushRange(s, r.lo, lt - 1));
            if (!isBelow && above >= 2) KIV_TRY(pushRange(s, end, r.hi));
        }
    }
    return sOKAY;
}

KIV_RETCODE readSorted(SORTCB *s, uint32_t count, uint8_t *buffer, uint32_t *copied) {
    Entries ind(s->icache);
    Entries rec(s->rcache);
    while (*copied < count && s->nextToRead < s->nextSlot) {
        uint8_t *p = nullptr;
        KIV_TRY(ind.at(s->nextToRead, &p));
        const SORT_INDEX rn = getIndex(p);
        KIV_ASSERT(rn < s->nextSlot);
        uint8_t *r = nullptr;
        KIV_TRY(rec.at(rn, &r));
        memcpy(buffer + size_t{*copied} * s->recSize, r, s->recSize);
        ++*copied;
        ++s->nextToRead;
    }
    return sOKAY;
}

void closeFile(SORTCB *s, SORT_TEMP_FILE *f) {
    if (f->fh != nullptr) psp_fileClose(f->fh);
    f->fh = nullptr;
    // There is no file when no page was ever written.
    if (f->name != nullptr) (void)psp_fileRemove(f->name);
    if (!s->tag_created && f->name != nullptr) psp_freeMem(f->name, s->tag, __FILE__, __LINE__);
    f->name = nullptr;
}

void freeSort(SORTCB *s) {
    dropCache(&s->icache, &s->indFile);
    dropCache(&s->rcache, &s->recFile);
    closeFile(s, &s->recFile);
    closeFile(s, &s->indFile);
    const PSP_MEMTAG tag = s->tag;
    if (s->tag_created) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return;
    }
    if (s->keyinfo != nullptr) psp_freeMem(s->keyinfo, tag, __FILE__, __LINE__);
    if (s->list != nullptr) psp_freeMem(s->list, tag, __FILE__, __LINE__);
    psp_freeMem(s, tag, __FILE__, __LINE__);
}

// Undoes a b_sortOpen that does not get through, also when an allocation
// from the caller's tag unwinds out of it.
class OpenGuard {
  public:
    OpenGuard(PSP_MEMTAG tag, bool tagMade) : tag_(tag), tagMade_(tagMade) {}
    ~OpenGuard() {
        if (s_ != nullptr)
            freeSort(s_);
        else if (tagMade_)
            psp_freeTagMem(tag_, KIV_TRUE, __FILE__, __LINE__);
    }
    OpenGuard(const OpenGuard &) = delete;
    OpenGuard &operator=(const OpenGuard &) = delete;
    void own(SORTCB *s) { s_ = s; }
    SORTCB *commit() {
        SORTCB *s = s_;
        s_ = nullptr;
        tagMade_ = false;
        return s;
    }

  private:
    PSP_MEMTAG tag_;
    bool tagMade_;
    SORTCB *s_ = nullptr;
};

} // namespace

extern "C" {

const SORT_TYPE_DESCR sortTypeTable[SORT_TYPE_ROWS] = {
    {SORT_TYPE_BYTES, cmpBytes},
    {SORT_TYPE_CHAR, cmpChar},
    {SORT_TYPE_INT8, cmpNumber<int8_t>},
    {SORT_TYPE_UINT8, cmpNumber<uint8_t>},
    {SORT_TYPE_INT16, cmpNumber<int16_t>},
    {SORT_TYPE_UINT16, cmpNumber<uint16_t>},
    {SORT_TYPE_INT32, cmpNumber<int32_t>},
    {SORT_TYPE_UINT32, cmpNumber<uint32_t>},
    {SORT_TYPE_INT64, cmpNumber<int64_t>},
    {SORT_TYPE_UINT64, cmpNumber<uint64_t>},
    {SORT_TYPE_FLOAT, cmpNumber<float>},
    {SORT_TYPE_DOUBLE, cmpNumber<double>},
    {SORT_TYPE_ROWID, cmpNumber<uint64_t>},
    {SORT_TYPE_DATE, cmpNumber<uint32_t>},
    {SORT_TYPE_TIME, cmpNumber<uint32_t>},
    {SORT_TYPE_TIMETZ, cmpNumber<uint32_t>}, // the time word only
    {SORT_TYPE_TIMESTAMP, cmpTimestamp},
    {SORT_TYPE_TIMESTAMPTZ, cmpTimestamp},
    {SORT_TYPE_BCD, cmpBcd},
    {SORT_TYPE_UUID, cmpUnsignedBytes},
    {SORT_TYPE_NOVAL, cmpNone},
};

KIV_EXPORT KIV_RETCODE b_sortOpen(const B_SORTATTR *attributes, uint32_t cachesize, PSP_MEMTAG tag, B_SORTCB *out) {
    if (attributes == nullptr || out == nullptr) return eINVNULLARG;
    *out = nullptr;
    const bool tagMade = tag == nullptr;
    if (tagMade && psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    OpenGuard guard(tag, tagMade);
    auto *s = kiv::tagNew<SORTCB>(tag);
    if (s == nullptr) return eNOMEMORY;
    s->tag = tag;
    s->tag_created = tagMade ? KIV_TRUE : KIV_FALSE;
    s->state = SORT_COMPLETED;
    s->cacheSize = cachesize;
    guard.own(s);
    const B_SORTATTR *a = attributes;
    for (; a->attrName != nullptr; ++a) {
        if (strcmp(a->attrName, kCharCompare) == 0)
            s->pStrncmp = a->attrValue;
        else
            s->pWStrncmp = a->attrValue;
    }
    uint32_t *fileNo = a->puFileNo != nullptr ? a->puFileNo : &fallbackFileNo;
    for (SORT_TEMP_FILE *f : {&s->recFile, &s->indFile}) {
        f->tag = tag;
        f->name = psp_fileCreateTmpName(fileNo, kPrefix, nullptr, 0, tag);
        if (f->name == nullptr) return eNOMEMORY;
        // A leftover of another process of the same number.
        (void)psp_fileRemove(f->name);
    }
    KIV_TRY(makeCache(s, &s->icache, &s->indFile));
    KIV_TRY(makeCache(s, &s->rcache, &s->recFile));
    *out = guard.commit();
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_sortStart(B_SORTCB sort, uint32_t count, const SORTDESCR *fields) {
    if (sort == nullptr) return eINVNULLARG;
    if (sort->state == SORT_STARTED) return eINVFCNSEQ;
    if (count > 0 && fields == nullptr) return eINVNULLARG;
    ErrorOnExit error(sort);
    const KIV_RETCODE rc = error.done(startSort(sort, count, fields));
    if (rc == sOKAY) sort->state = SORT_STARTED;
    return rc;
}

KIV_EXPORT KIV_RETCODE b_sortStore(const void *record, B_SORTCB sort) {
    if (sort == nullptr || record == nullptr) return eINVNULLARG;
    if (sort->state != SORT_STARTED) return eINVFCNSEQ;
    ErrorOnExit error(sort);
    const SORT_INDEX n = sort->nextSlot;
    {
        Entries rec(sort->rcache);
        uint8_t *r = nullptr;
        KIV_TRY(rec.at(n, &r));
        memcpy(r, record, sort->recSize);
        rec.changed();
    }
    Entries ind(sort->icache);
    uint8_t *p = nullptr;
    KIV_TRY(ind.at(n, &p));
    putIndex(p, n);
    ind.changed();
    ++sort->nextSlot;
    return error.done(sOKAY);
}

KIV_EXPORT KIV_RETCODE b_sortComplete(B_SORTCB sort) {
    if (sort == nullptr) return eINVNULLARG;
    if (sort->state != SORT_STARTED) return eINVFCNSEQ;
    if (sort->nextSlot < 2) {
        sort->state = SORT_COMPLETED;
        return sOKAY;
    }
    ErrorOnExit error(sort);
    const KIV_RETCODE rc = error.done(completeSort(sort));
    if (rc == sOKAY) sort->state = SORT_COMPLETED;
    return rc;
}

KIV_EXPORT KIV_RETCODE b_sortRead(uint32_t count, void *buffer, uint32_t *nread, B_SORTCB sort) {
    if (nread != nullptr) *nread = 0;
    if (sort == nullptr || (count > 0 && buffer == nullptr)) return eINVNULLARG;
    if (sort->state != SORT_COMPLETED) return eINVFCNSEQ;
    uint32_t copied = 0;
    KIV_RETCODE rc = sOKAY;
    {
        ErrorOnExit error(sort);
        rc = error.done(readSorted(sort, count, static_cast<uint8_t *>(buffer), &copied));
    }
    if (nread != nullptr) *nread = copied;
    if (rc != sOKAY) return rc;
    return copied > 0 ? sOKAY : sNODATA;
}

KIV_EXPORT void b_sortClose(B_SORTCB sort) {
    if (sort == nullptr) return;
    freeSort(sort);
}

} // extern "C"
