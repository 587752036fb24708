/*
 * pack_cache.cpp - the chunk cache of item reads (pack.h, PACK_CACHE).
 *
 * Rows and nodes read one by one from all over the files (a key walk's
 * rows, a lookup by key) each cost a call into the file, though the
 * operating system holds its pages: a run of a few hundred bytes a call.
 * Items written together lie together, so reads of neighbouring items meet
 * the same 4 KiB chunk again and again; the cache keeps the chunks read
 * last and serves those reads with a copy. Its memory is fixed (PACK_CACHE
 * plus its chunks), taken from the layer's tag at the first read where the
 * process can spare it (cacheAffordable).
 *
 * Validity rests on the pack files being appended only: the bytes of a
 * whole chunk below a file's size never change while the file stays open
 * at that size. The three ways they can (a file closed, removed or set
 * aside; its size set by recovery; an append taken back after a failed
 * write) drop the file's chunks (dropCachedChunks). Like the rest of the
 * layer the cache has no lock: its owner serialises every read and write.
 */
#include <string.h>

#include <algorithm>

#include "psp/kiv_assert.h"
#include "psp/psp_sysinfo.h"
#include "tfs/embed/pack/pack_internal.h"

namespace {

using kiv::tfs::readableBlocks;
using kiv::tfs::walkFiles;
using kiv::tfs::walkPages;

constexpr uint32_t kSlots = PACK_CACHE_SETS * PACK_CACHE_WAYS;
static_assert((PACK_CACHE_SETS & (PACK_CACHE_SETS - 1)) == 0, "sets are picked by a mask");
static_assert(PACK_CHUNK_SIZE % PACK_BLOCK_SIZE == 0, "a chunk holds whole blocks");

constexpr uint64_t keyOf(KIV_PACK_ID id, uint64_t chunk) { return (uint64_t{id} + 1) << 32 | chunk; }
constexpr KIV_PACK_ID packOfKey(uint64_t key) { return static_cast<KIV_PACK_ID>((key >> 32) - 1); }

// The first slot of the key's set: the key's bits mixed, so that the chunks
// of neighbouring files and of every stride spread over the sets.
uint32_t setOf(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (PACK_CACHE_SETS - 1);
}

// Whether the process can spare the cache's memory: not while the engine
// lives in a memory area of the application's, nor under a memory limit
// below sixteen times the cache, where the chunks would crowd out what the
// limit was set for.
bool cacheAffordable() {
    if (psp_memFromSystem() == KIV_FALSE) return false;
    const uint64_t limit = psp_getMemLimit();
    return limit == 0 || limit / 16 >= uint64_t{kSlots} * PACK_CHUNK_SIZE;
}

// The cache, made at the first use; nullptr when its memory cannot be had
// or spared (tried again at the next read).
PACK_CACHE *cacheOf(PACK *pack) {
    if (pack->cache != nullptr) return pack->cache;
    if (!cacheAffordable()) return nullptr;
    void *rec = nullptr;
    if (psp_getMem_rc(sizeof(PACK_CACHE), pack->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &rec, __FILE__, __LINE__) !=
        sOKAY)
        return nullptr;
    void *chunks = nullptr;
    if (psp_getMem_rc(size_t{kSlots} * PACK_CHUNK_SIZE, pack->tag, PSP_MEM_PLAIN, nullptr, &chunks, __FILE__,
                      __LINE__) != sOKAY) {
        PSP_FREE_MEM(rec, pack->tag);
        return nullptr;
    }
    pack->cache = static_cast<PACK_CACHE *>(rec);
    pack->cache->chunks = static_cast<uint8_t *>(chunks);
    return pack->cache;
}

// The whole-structure check: every used slot holds a key in its own set
// and a clock no later than the cache's, no key twice, empty slots unused.
void checkCache(const PACK_CACHE *c) {
    for (uint32_t s = 0; s < kSlots; ++s) {
        if (c->key[s] == 0) {
            KIV_ASSERT(c->used[s] == 0);
            continue;
        }
        KIV_ASSERT(setOf(c->key[s]) == s / PACK_CACHE_WAYS);
        KIV_ASSERT(c->used[s] != 0 && c->used[s] <= c->clock);
        for (uint32_t t = s + 1; t < (s / PACK_CACHE_WAYS + 1) * PACK_CACHE_WAYS; ++t)
            KIV_ASSERT(c->key[t] != c->key[s]);
    }
}

// The slot holding chunk number chunk of f, its use noted; -1 when the
// cache lacks it.
int32_t findChunk(PACK_CACHE *c, KIV_PACK_ID id, uint64_t chunk) {
    const uint64_t key = keyOf(id, chunk);
    const uint32_t first = setOf(key) * PACK_CACHE_WAYS;
    for (uint32_t s = first; s < first + PACK_CACHE_WAYS; ++s) {
        if (c->key[s] != key) continue;
        c->used[s] = ++c->clock;
        ++c->hits;
        return static_cast<int32_t>(s);
    }
    return -1;
}

// The slot chunk number chunk of f goes to, emptied: the set's least
// recently used. The caller fills it and then names it (nameSlot).
uint32_t victimFor(PACK_CACHE *c, KIV_PACK_ID id, uint64_t chunk) {
    const uint32_t first = setOf(keyOf(id, chunk)) * PACK_CACHE_WAYS;
    uint32_t victim = first;
    for (uint32_t s = first + 1; s < first + PACK_CACHE_WAYS; ++s)
        if (c->used[s] < c->used[victim]) victim = s;
    c->key[victim] = 0;
    c->used[victim] = 0;
    return victim;
}

void nameSlot(PACK_CACHE *c, uint32_t slot, KIV_PACK_ID id, uint64_t chunk) {
    c->key[slot] = keyOf(id, chunk);
    c->used[slot] = ++c->clock;
    ++c->misses;
}

uint8_t *slotBytes(PACK_CACHE *c, uint32_t slot) { return c->chunks + size_t{slot} * PACK_CHUNK_SIZE; }

// count physical blocks of f from block into out, with one read of the
// file at most: a piece within one whole chunk (below the file's size)
// through that chunk, read into the cache when it lacks it; a piece over
// several chunks that the cache holds all of from the cache; any other
// piece with one read of its chunks (the file's partial last chunk, the
// write-behind buffer's bytes as pack_read_blocks gives them), whose whole
// chunks the cache then keeps.
KIV_RETCODE readPiece(PACK *pack, PACK_CACHE *c, const PACK_FILE *f, uint64_t block, uint64_t count, uint8_t *out) {
    const uint64_t off = block * PACK_BLOCK_SIZE;
    const uint64_t end = off + count * PACK_BLOCK_SIZE;
    const uint64_t whole = f->size - f->size % PACK_CHUNK_SIZE; // chunks wholly in the file end here
    const uint64_t first = off / PACK_CHUNK_SIZE;
    const uint64_t last = (end - 1) / PACK_CHUNK_SIZE;
    KIV_ASSERT(count > 0 && end <= f->size && (last - first + 1) * PACK_CHUNK_SIZE <= sizeof c->stage);
    if (end <= whole) {
        int32_t at[PACK_CACHE_RUN_CHUNKS + 1];
        bool all = true;
        for (uint64_t k = first; k <= last && all; ++k) all = (at[k - first] = findChunk(c, f->pack_id, k)) >= 0;
        if (!all && first == last) {
            // One chunk: read straight into its slot.
            const uint32_t slot = victimFor(c, f->pack_id, first);
            if (psp_fileSeekRead(f->fh, first * PACK_CHUNK_SIZE, slotBytes(c, slot), PACK_CHUNK_SIZE) !=
                PACK_CHUNK_SIZE)
                return eFILEIO;
            nameSlot(c, slot, f->pack_id, first);
            at[0] = static_cast<int32_t>(slot);
            all = true;
        }
        if (all) {
            for (uint64_t k = first, from = off; k <= last; ++k) {
                const uint64_t n = std::min(end, (k + 1) * PACK_CHUNK_SIZE) - from;
                memcpy(out, slotBytes(c, static_cast<uint32_t>(at[k - first])) + from % PACK_CHUNK_SIZE, n);
                out += n;
                from += n;
            }
            return sOKAY;
        }
    }
    // The piece's chunks from the first one's start to the piece's end, or
    // to the end of its last whole chunk, in one read.
    const uint64_t from = first * PACK_CHUNK_SIZE;
    const uint64_t to = std::max(end, std::min((last + 1) * PACK_CHUNK_SIZE, whole));
    KIV_TRY(pack_read_blocks(pack, f->pack_id, from / PACK_BLOCK_SIZE,
                             static_cast<uint32_t>((to - from) / PACK_BLOCK_SIZE), c->stage));
    for (uint64_t k = first; (k + 1) * PACK_CHUNK_SIZE <= std::min(to, whole); ++k) {
        if (findChunk(c, f->pack_id, k) >= 0) continue;
        const uint32_t slot = victimFor(c, f->pack_id, k);
        memcpy(slotBytes(c, slot), c->stage + (k - first) * PACK_CHUNK_SIZE, PACK_CHUNK_SIZE);
        nameSlot(c, slot, f->pack_id, k);
    }
    memcpy(out, c->stage + (off - from), end - off);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

void dropCachedChunks(PACK *pack, KIV_PACK_ID id, uint64_t from) {
    PACK_CACHE *c = pack->cache;
    if (c == nullptr) return;
    for (uint32_t s = 0; s < kSlots; ++s) {
        const uint64_t key = c->key[s];
        if (key == 0 || packOfKey(key) != id) continue;
        const uint64_t chunkEnd = ((key & 0xFFFFFFFFu) + 1) * PACK_CHUNK_SIZE;
        if (chunkEnd <= from) continue;
        c->key[s] = 0;
        c->used[s] = 0;
    }
    KIV_CHECK(checkCache(c));
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE pack_read_cached(PACK *pack, void *buf, uint64_t start_block, uint32_t num_blocks) {
    if (pack == nullptr || (buf == nullptr && num_blocks != 0)) return eINVNULLARG;
    // More chunks than a small run touches: past the cache.
    if (uint64_t{num_blocks} * PACK_BLOCK_SIZE > uint64_t{PACK_CACHE_RUN_CHUNKS - 1} * PACK_CHUNK_SIZE)
        return pack_read_data(pack, buf, start_block, num_blocks);
    PACK_CACHE *c = cacheOf(pack);
    if (c == nullptr) return pack_read_data(pack, buf, start_block, num_blocks);
    auto *p = static_cast<uint8_t *>(buf);
    const KIV_RETCODE rc =
        walkFiles(pack, start_block, num_blocks, [&](const PACK_FILE *f, uint64_t l, uint64_t n, uint64_t done) {
            KIV_TRY(readableBlocks(f, l, &n));
            return walkPages(l, n, [&](uint64_t page, uint64_t pos, uint64_t count, uint64_t before) {
                return readPiece(pack, c, f, page * PACK_BLOCKS_PER_PAGE + pos + 1, count,
                                 p + (done + before) * PACK_BLOCK_SIZE);
            });
        });
    KIV_CHECK(checkCache(c));
    return rc;
}

} // extern "C"
