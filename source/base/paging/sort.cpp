/*
 * sort.cpp - B_SORTCB: runs sorted in memory, written to temporary files and
 * merged while they are read back.
 *
 * Each stored record is copied into the run buffer beside an entry: a word
 * made from the first key that orders as that key does, and the record's
 * slot. A full run is sorted by its entries (the word decides alone when it
 * holds the whole key; otherwise the full comparison breaks ties), gathered
 * in order and appended to the source file as one run. Completing sorts
 * what is in memory; when nothing was written the records are read from
 * memory, else the last run is written too and the runs are merged through
 * a heap of their head records, each run with a share of the run buffer.
 * More runs than shares of at least a page each are first merged in passes
 * into runs of the other file, the two files taking turns.
 *
 * std::sort is used only when the comparison is a total order; a caller's
 * comparison, floating values and decimals take a heap sort, which stays
 * inside its array whatever the comparison answers.
 */
#include "base/paging/sort.h"

#include <fcntl.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "base/types/bcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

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

// ---- comparing ---------------------------------------------------------------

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

// ---- runs in memory ----------------------------------------------------------

// A record in memory as the run sort sees it: a word made from the first
// key that orders as the key does, and the record's slot in the run buffer.
struct SortEntry {
    uint64_t prefix;
    uint64_t slot;
};

// A run being merged: its buffer of records read from the source file.
struct RunCursor {
    uint64_t next; // record number in the file of the next load
    uint64_t end;  // one past the run's last record
    uint8_t *buf;
    uint32_t room; // records the buffer holds
    uint32_t pos;
    uint32_t filled;
};

struct HeapNode {
    uint64_t prefix;
    uint64_t cursor;
};

// How the first key becomes the prefix word.
enum class Prefix : uint8_t { None, Unsigned, Signed, Timestamp, Bytes, Text };

// Pieces of writes gathered into one, so that a run goes to its file in few
// calls.
constexpr size_t kStageBytes = 65536;

} // namespace

struct SORT_RUNS_S {
    uint8_t *recs;    // records of the run being gathered
    SortEntry *ents;  // their prefixes and slots
    uint8_t *stage;   // records on their way to a file
    uint64_t recArea; // bytes of recs
    uint32_t cap;     // records recs holds now
    uint32_t capMax;  // records of a full run
    uint32_t stageRecs;
    uint32_t held;    // records in memory
    uint32_t readPos; // next entry to read when nothing was spilled
    Prefix kind;
    KIV_BOOL_T desc;
    KIV_BOOL_T exact; // equal prefixes mean equal records
    KIV_BOOL_T total; // the comparison is a total order
    KIV_BOOL_T merging;
    uint32_t width;
    uint32_t offset;
    uint32_t bufRecSize; // record size the buffers were made for
    SORT_TEMP_FILE *src; // holds the runs of s->list
    SORT_TEMP_FILE *dst; // receives the runs of a merge pass
    uint64_t srcEnd;     // records written to src
    RunCursor *cursors;
    HeapNode *heap;
    uint32_t heapLen;
};

namespace {

using Runs = SORT_RUNS_S;

template <typename T>
inline T load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint64_t prefixOf(const Runs &r, const uint8_t *rec) {
    const uint8_t *p = rec + r.offset;
    uint64_t v = 0;
    switch (r.kind) {
        case Prefix::None:
            return 0;
        case Prefix::Unsigned:
            switch (r.width) {
                case 1:
                    v = p[0];
                    break;
                case 2:
                    v = load<uint16_t>(p);
                    break;
                case 4:
                    v = load<uint32_t>(p);
                    break;
                default:
                    v = load<uint64_t>(p);
                    break;
            }
            break;
        case Prefix::Signed: {
            int64_t x = 0;
            switch (r.width) {
                case 1:
                    x = static_cast<int8_t>(p[0]);
                    break;
                case 2:
                    x = load<int16_t>(p);
                    break;
                case 4:
                    x = load<int32_t>(p);
                    break;
                default:
                    x = load<int64_t>(p);
                    break;
            }
            v = static_cast<uint64_t>(x) ^ (uint64_t{1} << 63);
            break;
        }
        case Prefix::Timestamp:
            v = uint64_t{load<uint32_t>(p)} << 32 | load<uint32_t>(p + 4);
            break;
        case Prefix::Bytes:
        case Prefix::Text:
            // The first bytes, most significant first; text ends at its first
            // zero byte, as strncmp sees it.
            for (uint32_t i = 0; i < 8; ++i) {
                v <<= 8;
                if (i < r.width) {
                    if (r.kind == Prefix::Text && p[i] == 0) {
                        v <<= 8 * (7 - i);
                        break;
                    }
                    v |= p[i];
                }
            }
            break;
    }
    return r.desc ? ~v : v;
}

// Sets how records are ordered in memory: the prefix of the first key, and
// whether the comparison is a total order (then std::sort may be used; a
// caller's comparison or floating values may not be one, and a heap sort
// stays inside its array whatever the comparison answers).
void describeKeys(const SORTCB *s, Runs &r) {
    r.kind = Prefix::None;
    r.desc = KIV_FALSE;
    r.width = 0;
    r.offset = 0;
    r.total = KIV_TRUE;
    bool firstExact = true;
    for (uint32_t i = 0; i < s->numkeyfields; ++i) {
        const SORT_KEY_DESCR &k = s->keyinfo[i];
        Prefix kind = Prefix::None;
        uint32_t width = 0;
        bool exact = false;
        bool total = true;
        if (k.pCmpFcn != nullptr || k.pGCmpFcn != nullptr) {
            total = false;
        } else {
            switch (sortTypeTable[k.index].type) {
                case SORT_TYPE_INT8:
                case SORT_TYPE_INT16:
                case SORT_TYPE_INT32:
                case SORT_TYPE_INT64:
                    kind = Prefix::Signed;
                    width = kRowWidth[k.index];
                    exact = true;
                    break;
                case SORT_TYPE_UINT8:
                case SORT_TYPE_UINT16:
                case SORT_TYPE_UINT32:
                case SORT_TYPE_UINT64:
                case SORT_TYPE_ROWID:
                case SORT_TYPE_DATE:
                case SORT_TYPE_TIME:
                case SORT_TYPE_TIMETZ:
                    kind = Prefix::Unsigned;
                    width = kRowWidth[k.index];
                    exact = true;
                    break;
                case SORT_TYPE_TIMESTAMP:
                case SORT_TYPE_TIMESTAMPTZ:
                    kind = Prefix::Timestamp;
                    exact = true;
                    break;
                case SORT_TYPE_UUID:
                    kind = Prefix::Bytes;
                    width = k.len < 8 ? k.len : 8;
                    exact = k.len <= 8;
                    break;
                case SORT_TYPE_CHAR:
                    if (s->pStrncmp != nullptr) {
                        total = false;
                    } else {
                        kind = Prefix::Text;
                        width = k.len < 8 ? k.len : 8;
                    }
                    break;
                case SORT_TYPE_NOVAL:
                    exact = true;
                    break;
                case SORT_TYPE_BYTES:
                    break;
                default: // floating values and decimals
                    total = false;
                    break;
            }
        }
        if (!total) r.total = KIV_FALSE;
        if (i == 0) {
            r.kind = kind;
            r.width = width;
            r.offset = k.offset;
            r.desc = k.desc;
            firstExact = exact;
        }
    }
    r.exact = (s->numkeyfields == 0 || (s->numkeyfields == 1 && firstExact)) ? KIV_TRUE : KIV_FALSE;
}

// Orders records in memory by their entries.
struct EntryLess {
    const SORTCB *s;
    const uint8_t *recs;
    size_t size;
    bool operator()(const SortEntry &a, const SortEntry &b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return compareRecords(s, recs + a.slot * size, recs + b.slot * size) < 0;
    }
};

// Runs this long and longer are put in prefix order by a radix sort first.
constexpr uint32_t kRadixMin = 512;
// Buckets this short are ordered by comparing prefixes.
constexpr uint32_t kRadixSmall = 32;

// Puts the entries in prefix order in place: a radix sort from the highest
// byte down (each byte's buckets filled by cycles of swaps, then each
// bucket sorted on the next byte), passing over a byte every entry of a
// bucket shares. Needs no memory beyond its array and compares nothing but
// prefixes, so it stays inside the array whatever the records hold. Equal
// prefixes end up in no particular order.
void radixByPrefix(SortEntry *ents, uint32_t n, int shift) {
    for (;;) {
        if (n < kRadixSmall || shift < 0) {
            if (n > 1)
                std::sort(ents, ents + n, [](const SortEntry &x, const SortEntry &y) { return x.prefix < y.prefix; });
            return;
        }
        const auto digit = [shift](const SortEntry &e) { return static_cast<uint32_t>((e.prefix >> shift) & 0xFF); };
        uint32_t count[256] = {};
        for (uint32_t i = 0; i < n; ++i) ++count[digit(ents[i])];
        if (count[digit(ents[0])] == n) { // one bucket: on to the next byte
            shift -= 8;
            continue;
        }
        uint32_t head[256], end[256];
        uint32_t at = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            head[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (uint32_t b = 0; b < 256; ++b) {
            while (head[b] < end[b]) {
                SortEntry v = ents[head[b]];
                for (uint32_t d = digit(v); d != b; d = digit(v)) {
                    KIV_ASSERT(head[d] < end[d]);
                    std::swap(v, ents[head[d]++]);
                }
                ents[head[b]++] = v;
            }
        }
        for (uint32_t b = 0, from = 0; b < 256; from += count[b], ++b)
            if (count[b] > 1) radixByPrefix(ents + from, count[b], shift - 8);
        return;
    }
}

void sortHeld(SORTCB *s) {
    Runs &r = *s->runs;
    SortEntry *first = r.ents;
    SortEntry *last = r.ents + r.held;
    if (r.held >= kRadixMin) {
        radixByPrefix(first, r.held, 56);
        if (r.exact) return;
        // Entries of one prefix, next to each other, are ordered by their records.
        const EntryLess less{s, r.recs, s->recSize};
        for (SortEntry *run = first; run != last;) {
            SortEntry *end = run + 1;
            while (end != last && end->prefix == run->prefix) ++end;
            if (end - run > 1) {
                if (r.total) {
                    std::sort(run, end, less);
                } else {
                    std::make_heap(run, end, less);
                    std::sort_heap(run, end, less);
                }
            }
            run = end;
        }
        return;
    }
    if (r.exact) {
        std::sort(first, last, [](const SortEntry &a, const SortEntry &b) { return a.prefix < b.prefix; });
        return;
    }
    const EntryLess less{s, r.recs, s->recSize};
    if (r.total) {
        std::sort(first, last, less);
    } else {
        std::make_heap(first, last, less);
        std::sort_heap(first, last, less);
    }
}

void freeMem(SORTCB *s, void *p) {
    if (p != nullptr) psp_freeMem(p, s->tag, __FILE__, __LINE__);
}

void *getMem(SORTCB *s, size_t size) { return psp_getMem(size, s->tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__); }

void endMerge(SORTCB *s) {
    Runs &r = *s->runs;
    freeMem(s, r.cursors);
    r.cursors = nullptr;
    r.heap = nullptr;
    r.heapLen = 0;
    r.merging = KIV_FALSE;
}

// Drops the records of a sort, and its buffers unless the next sort can use
// them as they are (same record size, same run size).
void resetRuns(SORTCB *s, bool keepBuffers) {
    Runs &r = *s->runs;
    endMerge(s);
    if (!keepBuffers) {
        freeMem(s, r.recs);
        freeMem(s, r.ents);
        freeMem(s, r.stage);
        r.recs = nullptr;
        r.ents = nullptr;
        r.stage = nullptr;
        r.recArea = 0;
        r.cap = 0;
    }
    r.held = 0;
    r.readPos = 0;
    r.src = &s->recFile;
    r.dst = &s->indFile;
    r.srcEnd = 0;
    s->recFile.maxid = 0;
    s->indFile.maxid = 0;
}

// Makes room for the records of a run: first for a few, then twice as many
// each time up to a full run, so that a sort takes the memory its records
// need and no more than its cache size allows (a cache size far above the
// records would otherwise ask for all of it at once, and fail where the
// records alone would fit).
KIV_RETCODE growRun(SORTCB *s) {
    Runs &r = *s->runs;
    const size_t size = s->recSize;
    uint32_t cap = r.cap < r.capMax / 2 ? r.cap * 2 : r.capMax;
    if (r.cap == 0) {
        r.bufRecSize = s->recSize;
        const uint64_t few = kStageBytes / (size + sizeof(SortEntry));
        cap = static_cast<uint32_t>(few < 1 ? 1 : (few < r.capMax ? few : r.capMax));
        const uint64_t stage =
            kStageBytes < uint64_t{r.capMax} * size / 16 ? kStageBytes : uint64_t{r.capMax} * size / 16;
        r.stageRecs = static_cast<uint32_t>(stage / size);
        // Left by a sort whose first run could not be made.
        freeMem(s, r.stage);
        r.stage = nullptr;
        if (r.stageRecs > 1) {
            r.stage = static_cast<uint8_t *>(getMem(s, size_t{r.stageRecs} * size));
            if (r.stage == nullptr) return eNOMEMORY;
        }
    }
    auto *recs = static_cast<uint8_t *>(getMem(s, size_t{cap} * size));
    if (recs == nullptr) return eNOMEMORY;
    if (r.held > 0) memcpy(recs, r.recs, size_t{r.held} * size);
    freeMem(s, r.recs);
    r.recs = recs;
    r.recArea = uint64_t{cap} * size;
    auto *ents = static_cast<SortEntry *>(getMem(s, size_t{cap} * sizeof(SortEntry)));
    if (ents == nullptr) return eNOMEMORY;
    if (r.held > 0) memcpy(ents, r.ents, size_t{r.held} * sizeof(SortEntry));
    freeMem(s, r.ents);
    r.ents = ents;
    r.cap = cap;
    return sOKAY;
}

// ---- the temporary files -------------------------------------------------------

KIV_RETCODE writeAt(SORT_TEMP_FILE *f, uint64_t offset, const void *data, size_t len) {
    if (f->fh == nullptr) {
        f->fh = psp_fileOpen(f->name, O_RDWR | O_CREAT | O_TRUNC, 0);
        if (f->fh == nullptr) return eFILEIO;
    }
    if (psp_fileSeekWrite(f->fh, offset, data, len) != len) return eFILEIO;
    const BCACHE_ID pages = (offset + len + f->len - 1) / f->len;
    if (pages > f->maxid) f->maxid = pages;
    return sOKAY;
}

KIV_RETCODE readAt(SORT_TEMP_FILE *f, uint64_t offset, void *data, size_t len) {
    if (f->fh == nullptr || psp_fileSeekRead(f->fh, offset, data, len) != len) return eFILEIO;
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

// Sorts the records in memory and appends them to the source file as a run.
KIV_RETCODE spillRun(SORTCB *s) {
    Runs &r = *s->runs;
    sortHeld(s);
    const size_t size = s->recSize;
    const uint64_t lo = r.srcEnd;
    uint64_t at = lo * size;
    if (r.stage == nullptr) {
        for (uint32_t i = 0; i < r.held; ++i, at += size)
            KIV_TRY(writeAt(r.src, at, r.recs + r.ents[i].slot * size, size));
    } else {
        uint32_t i = 0;
        while (i < r.held) {
            const uint32_t n = r.held - i < r.stageRecs ? r.held - i : r.stageRecs;
            for (uint32_t j = 0; j < n; ++j) memcpy(r.stage + j * size, r.recs + r.ents[i + j].slot * size, size);
            KIV_TRY(writeAt(r.src, at, r.stage, n * size));
            at += n * size;
            i += n;
        }
    }
    KIV_TRY(pushRange(s, lo, lo + r.held));
    r.srcEnd = lo + r.held;
    r.held = 0;
    return sOKAY;
}

KIV_RETCODE storeRecord(SORTCB *s, const void *record) {
    Runs &r = *s->runs;
    if (r.held == r.cap) {
        if (r.cap < r.capMax)
            KIV_TRY(growRun(s));
        else
            KIV_TRY(spillRun(s));
    }
    const size_t size = s->recSize;
    uint8_t *slot = r.recs + size_t{r.held} * size;
    memcpy(slot, record, size);
    r.ents[r.held] = SortEntry{prefixOf(r, slot), r.held};
    ++r.held;
    ++s->nextSlot;
    return sOKAY;
}

// ---- merging runs ----------------------------------------------------------------

inline const uint8_t *headOf(const Runs &r, const HeapNode &n, size_t size) {
    const RunCursor &c = r.cursors[n.cursor];
    return c.buf + size_t{c.pos} * size;
}

inline bool nodeLess(const SORTCB *s, const HeapNode &a, const HeapNode &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const Runs &r = *s->runs;
    if (r.exact) return false;
    return compareRecords(s, headOf(r, a, s->recSize), headOf(r, b, s->recSize)) < 0;
}

// Restores the heap below node i; stays within the heap whatever the
// comparison answers.
void siftDown(const SORTCB *s, uint32_t i) {
    Runs &r = *s->runs;
    HeapNode *h = r.heap;
    const HeapNode x = h[i];
    for (;;) {
        uint32_t c = 2 * i + 1;
        if (c >= r.heapLen) break;
        if (c + 1 < r.heapLen && nodeLess(s, h[c + 1], h[c])) ++c;
        if (!nodeLess(s, h[c], x)) break;
        h[i] = h[c];
        i = c;
    }
    h[i] = x;
}

KIV_RETCODE loadCursor(SORTCB *s, RunCursor &c) {
    const Runs &r = *s->runs;
    const uint64_t left = c.end - c.next;
    const uint32_t n = left < c.room ? static_cast<uint32_t>(left) : c.room;
    KIV_TRY(readAt(r.src, c.next * s->recSize, c.buf, size_t{n} * s->recSize));
    c.next += n;
    c.pos = 0;
    c.filled = n;
    return sOKAY;
}

// Sets up the merge of the runs list[first, first + k); the record buffer is
// split among them, and one more share is left for the output of a pass.
KIV_RETCODE beginMerge(SORTCB *s, uint32_t first, uint32_t k) {
    Runs &r = *s->runs;
    const size_t size = s->recSize;
    if (r.recArea < uint64_t{k + 1} * size) {
        // Very large records in a small cache: one record per run.
        freeMem(s, r.recs);
        r.recs = static_cast<uint8_t *>(getMem(s, size_t{k + 1} * size));
        r.recArea = r.recs == nullptr ? 0 : uint64_t{k + 1} * size;
        if (r.recs == nullptr) return eNOMEMORY;
    }
    const uint32_t room = static_cast<uint32_t>(r.recArea / (k + 1) / size);
    r.cursors = static_cast<RunCursor *>(getMem(s, size_t{k} * (sizeof(RunCursor) + sizeof(HeapNode))));
    if (r.cursors == nullptr) return eNOMEMORY;
    r.heap = reinterpret_cast<HeapNode *>(r.cursors + k);
    r.heapLen = 0;
    for (uint32_t i = 0; i < k; ++i) {
        RunCursor &c = r.cursors[i];
        c = RunCursor{s->list[first + i].lo, s->list[first + i].hi, r.recs + size_t{i} * room * size, room, 0, 0};
        KIV_TRY(loadCursor(s, c));
        r.heap[r.heapLen++] = HeapNode{prefixOf(r, c.buf), i};
    }
    for (uint32_t i = r.heapLen / 2; i-- > 0;) siftDown(s, i);
    return sOKAY;
}

// Copies the smallest head record to out and steps past it.
KIV_RETCODE takeMerged(SORTCB *s, uint8_t *out) {
    Runs &r = *s->runs;
    KIV_ASSERT(r.heapLen > 0);
    HeapNode &top = r.heap[0];
    RunCursor &c = r.cursors[top.cursor];
    const size_t size = s->recSize;
    memcpy(out, c.buf + size_t{c.pos} * size, size);
    if (++c.pos == c.filled) {
        if (c.next == c.end) {
            top = r.heap[--r.heapLen];
            if (r.heapLen > 0) siftDown(s, 0);
            return sOKAY;
        }
        KIV_TRY(loadCursor(s, c));
    }
    top.prefix = prefixOf(r, c.buf + size_t{c.pos} * size);
    siftDown(s, 0);
    return sOKAY;
}

// Merges the runs in groups of fanIn into runs of the other file, until
// fanIn or fewer are left.
KIV_RETCODE mergePass(SORTCB *s, uint32_t fanIn) {
    Runs &r = *s->runs;
    const size_t size = s->recSize;
    uint64_t outEnd = 0;
    uint32_t made = 0;
    for (uint32_t first = 0; first < s->list_next; first += fanIn) {
        const uint32_t k = s->list_next - first < fanIn ? s->list_next - first : fanIn;
        KIV_TRY(beginMerge(s, first, k));
        const uint32_t room = r.cursors[0].room;
        uint8_t *out = r.recs + size_t{k} * room * size;
        const uint64_t lo = outEnd;
        uint32_t n = 0;
        while (r.heapLen > 0) {
            KIV_TRY(takeMerged(s, out + size_t{n} * size));
            if (++n == room) {
                KIV_TRY(writeAt(r.dst, outEnd * size, out, size_t{n} * size));
                outEnd += n;
                n = 0;
            }
        }
        if (n > 0) KIV_TRY(writeAt(r.dst, outEnd * size, out, size_t{n} * size));
        outEnd += n;
        endMerge(s);
        // Run first / fanIn of the pass; the entries from first on are read.
        s->list[made++] = SORT_LIST{lo, outEnd};
    }
    s->list_next = made;
    SORT_TEMP_FILE *t = r.src;
    r.src = r.dst;
    r.dst = t;
    r.srcEnd = outEnd;
    return sOKAY;
}

KIV_RETCODE completeSort(SORTCB *s) {
    Runs &r = *s->runs;
    endMerge(s);
    if (s->list_next == 0) {
        // Every record is in memory.
        sortHeld(s);
        r.readPos = 0;
        return sOKAY;
    }
    if (r.held > 0) KIV_TRY(spillRun(s));
    // Each run of a merge gets at least a page of the record file's size
    // in its buffer.
    const uint64_t byPages = r.recArea / s->recFile.len;
    const uint32_t fanIn =
        byPages > 3 ? static_cast<uint32_t>(byPages - 1 < UINT32_MAX / 2 ? byPages - 1 : UINT32_MAX / 2) : 2;
    while (s->list_next > fanIn) KIV_TRY(mergePass(s, fanIn));
    KIV_TRY(beginMerge(s, 0, s->list_next));
    r.merging = KIV_TRUE;
    return sOKAY;
}

KIV_RETCODE readSorted(SORTCB *s, uint32_t count, uint8_t *buffer, uint32_t *copied) {
    Runs &r = *s->runs;
    const size_t size = s->recSize;
    while (*copied < count && s->nextToRead < s->nextSlot) {
        uint8_t *out = buffer + size_t{*copied} * size;
        if (r.merging) {
            KIV_TRY(takeMerged(s, out));
        } else {
            memcpy(out, r.recs + r.ents[r.readPos].slot * size, size);
            ++r.readPos;
        }
        ++*copied;
        ++s->nextToRead;
    }
    return sOKAY;
}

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

    // A full run takes the memory that the record and index pages of the
    // caches would: cacheSize pages of each.
    const uint64_t pages = s->cacheSize > 0 ? s->cacheSize : 1;
    const uint64_t fit = pages * (uint64_t{pageLen} + kIndexPage) / (uint64_t{s->recSize} + sizeof(SortEntry));
    const uint64_t limit = UINT32_MAX / 2;
    const auto capMax = static_cast<uint32_t>(fit < 1 ? 1 : (fit < limit ? fit : limit));
    Runs &r = *s->runs;
    resetRuns(s, r.recs != nullptr && r.bufRecSize == s->recSize && r.capMax == capMax);
    r.capMax = capMax;
    describeKeys(s, r);
    s->list_next = 0;
    s->nextSlot = 0;
    s->nextToRead = 0;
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
    if (s->runs != nullptr) {
        resetRuns(s, false);
        freeMem(s, s->runs);
        s->runs = nullptr;
    }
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

KIV_RETCODE b_sortOpen(const B_SORTATTR *attributes, uint32_t cachesize, PSP_MEMTAG tag, B_SORTCB *out) {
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
    s->runs =
        static_cast<Runs *>(psp_getMem(sizeof(Runs), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (s->runs == nullptr) return eNOMEMORY;
    resetRuns(s, false);
    *out = guard.commit();
    return sOKAY;
}

KIV_RETCODE b_sortStart(B_SORTCB sort, uint32_t count, const SORTDESCR *fields) {
    if (sort == nullptr) return eINVNULLARG;
    if (sort->state == SORT_STARTED) return eINVFCNSEQ;
    if (count > 0 && fields == nullptr) return eINVNULLARG;
    ErrorOnExit error(sort);
    const KIV_RETCODE rc = error.done(startSort(sort, count, fields));
    if (rc == sOKAY) sort->state = SORT_STARTED;
    return rc;
}

KIV_RETCODE b_sortStore(const void *record, B_SORTCB sort) {
    if (sort == nullptr || record == nullptr) return eINVNULLARG;
    if (sort->state != SORT_STARTED) return eINVFCNSEQ;
    ErrorOnExit error(sort);
    KIV_TRY(storeRecord(sort, record));
    return error.done(sOKAY);
}

KIV_RETCODE b_sortComplete(B_SORTCB sort) {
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

KIV_RETCODE b_sortRead(uint32_t count, void *buffer, uint32_t *nread, B_SORTCB sort) {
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

void b_sortClose(B_SORTCB sort) {
    if (sort == nullptr) return;
    freeSort(sort);
}

} // extern "C"
