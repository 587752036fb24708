/*
 * pack_io.cpp - reading and writing pack files: by address across pages and
 * files, by physical block within one file, through the 4 KiB write-behind
 * buffer; flushing with or without a sync; setting a file's length; the mark
 * decoder's byte input, through a read-ahead of one page.
 *
 * The buffer. When last_file_we_wrote_to is set, last_write_buf holds the
 * bytes of that file's last, partial 4 KiB chunk from the chunk's start up
 * to the file's size; the first last_write_buf_offset of them are already in
 * the file, the rest wait. An append that stays inside the chunk only copies;
 * one that reaches the next chunk boundary writes the waiting bytes and the
 * whole chunks straight out and keeps the new partial chunk. Since the
 * buffer always holds its chunk from the start (it is read back from the
 * file when a write picks up a file whose chunk it does not hold), a failed
 * write can simply mark the whole chunk as waiting again: the next flush or
 * write puts every byte of it out, and none that is not the file's.
 */
#include <string.h>

#include <algorithm>
#include <atomic>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp_time.h"
#include "tfs/embed/pack/pack_internal.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::packOf;
using kiv::tfs::relativeBlock;

constexpr uint64_t chunkStart(uint64_t off) { return off & ~uint64_t{PACK_CHUNK_SIZE - 1}; }
constexpr uint32_t chunkOffset(uint64_t off) { return static_cast<uint32_t>(off & (PACK_CHUNK_SIZE - 1)); }

PACK_FILE *findFile(PACK *pack, KIV_PACK_ID id) { return pack_find_file(pack, id); }

// From a failed sync on, the layer writes nothing more (see pack.h).
void refuseWrites(PACK *pack) { __atomic_store_n(&pack->io_failed, 1u, __ATOMIC_RELEASE); }

KIV_RETCODE syncFile(PACK *pack, PACK_FILE *f) {
    if (psp_fileSync(f->fh) == sOKAY) return sOKAY;
    refuseWrites(pack);
    return eFILEIO;
}

// The sync an open that only read left pending (pack.h), due before
// anything is written on top of what it read.
KIV_RETCODE syncPendingOpen(PACK *pack) {
    if (!pack->open_sync_pending) return sOKAY;
    PACK_FILE *f = findFile(pack, pack->open_sync_pack);
    if (f != nullptr) KIV_TRY(syncFile(pack, f));
    pack->open_sync_pending = KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE writeFile(PACK_FILE *f, uint64_t off, const uint8_t *p, uint64_t n) {
    if (n == 0) return sOKAY;
    if (psp_fileSeekWrite(f->fh, off, p, n) != n) return eFILEIO;
    if (off + n > f->allocated) f->allocated = static_cast<uint32_t>(off + n);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE cutAhead(PACK *pack, PACK_FILE *f) {
    if (f->allocated <= f->size) return sOKAY;
    KIV_TRY(psp_fileSetSize(f->fh, f->size));
    f->allocated = f->size;
    // The sync of the flush that follows carries the new length.
    if (pack->last_file_we_wrote_to == f) return sOKAY;
    if (pack->last_file_we_wrote_to == nullptr && (pack->unsynced_file == nullptr || pack->unsynced_file == f)) {
        pack->unsynced_file = f;
        return sOKAY;
    }
    return syncFile(pack, f);
}

} // namespace kiv::tfs

namespace {

// Writes zeros past the end of f up to the step boundary after the next
// one. The bytes between the size and what is allocated are zeros already,
// or get them here: nothing else is ever written there.
KIV_RETCODE extendAhead(PACK_FILE *f) {
    if (f->allocated >= uint64_t{f->size} + PACK_EXTEND_STEP / 2) return sOKAY;
    static const uint8_t zeros[PACK_PAGE_SIZE] = {};
    const uint64_t target = std::min(uint64_t{f->size} / PACK_EXTEND_STEP * PACK_EXTEND_STEP + 2 * PACK_EXTEND_STEP,
                                     uint64_t{UINT32_MAX} / PACK_EXTEND_STEP * PACK_EXTEND_STEP);
    for (uint64_t at = std::max(f->allocated, f->size); at < target;) {
        const uint64_t n = std::min(uint64_t{sizeof zeros}, target - at);
        KIV_TRY(writeFile(f, at, zeros, n));
        at += n;
    }
    return sOKAY;
}

// The wait of a group sync's leader before it takes its target. A sync
// costs far more than a commit, and the committers the last one woke come
// back with their next commits a little later: the leader waits while
// committers are on their way to a ticket, or fewer tickets than the last
// sync covered have come since it, but at most half as long as a sync
// takes, so that those commits share this sync instead of waiting for the
// next one. A lone committer has nobody on the way and its last sync
// covered one: it syncs at once. Only the leader reads and writes the
// figures of the syncs before it.
void gatherTickets(PACK *pack, uint64_t before) {
    KIV_ASSERT(__atomic_load_n(&pack->sync_leading, __ATOMIC_ACQUIRE) == 1);
    const uint64_t group = pack->sync_last_group;
    auto awaited = [&] {
        return __atomic_load_n(&pack->sync_arriving, __ATOMIC_ACQUIRE) != 0 ||
               __atomic_load_n(&pack->sync_written, __ATOMIC_ACQUIRE) - before < group;
    };
    if (!awaited()) return;
    const uint64_t start = psp_timeNanoSecs();
    const uint64_t bound = pack->sync_ns / 2;
    // (A clock that steps back ends the wait: the difference wraps.)
    while (awaited() && psp_timeNanoSecs() - start < bound) psp_sleep(0); // yields
}

// After a group sync of group tickets from start to end: the figures the
// next leader's wait goes by. The duration is averaged (a new one weighs a
// quarter), so that one slow sync does not make the next leader wait long.
void noteSync(PACK *pack, uint64_t start, uint64_t end, uint64_t group) {
    KIV_ASSERT(group > 0 && __atomic_load_n(&pack->sync_leading, __ATOMIC_ACQUIRE) == 1);
    pack->sync_last_group = group;
    if (end < start) return; // the clock stepped back
    const uint64_t took = end - start;
    pack->sync_ns = pack->sync_ns == 0 ? took : pack->sync_ns - pack->sync_ns / 4 + took / 4;
}

// Makes f the file whose tail the buffer holds.
KIV_RETCODE takeBuffer(PACK *pack, PACK_FILE *f) {
    if (pack->last_file_we_wrote_to == f) return sOKAY;
    if (PACK_FILE *other = pack->last_file_we_wrote_to) {
        // Callers flush before they write to another file; should one not,
        // the other file's tail still reaches its file.
        KIV_TRY(kiv::tfs::writePending(pack));
        pack->unsynced_file = other;
        pack->last_file_we_wrote_to = nullptr;
    }
    const uint64_t size = f->size;
    const uint32_t held = chunkOffset(size);
    if (held != 0 && !(pack->buf_file == f && pack->buf_chunk == size / PACK_CHUNK_SIZE)) {
        if (psp_fileSeekRead(f->fh, chunkStart(size), pack->last_write_buf, held) != held) return eFILEIO;
    }
    pack->buf_file = f;
    pack->buf_chunk = size / PACK_CHUNK_SIZE;
    pack->last_file_we_wrote_to = f;
    pack->last_write_buf_offset = held;
    return sOKAY;
}

// Appends n bytes at the end of f. front, when given, is PACK_CHUNK_SIZE
// writable bytes right before p: the chunk's waiting bytes are put there, and
// everything from them to the end goes out in one write, the new partial
// chunk too (a large append then costs one call and leaves nothing waiting).
KIV_RETCODE append(PACK *pack, PACK_FILE *f, const uint8_t *p, uint64_t n, uint8_t *front = nullptr) {
    if (n == 0) return sOKAY;
    if (uint64_t{f->size} + n > UINT32_MAX) return eFILEIO; // beyond what a pack file can hold
    pack->readahead_blocks = 0;
    KIV_TRY(takeBuffer(pack, f));
    uint8_t *buf = pack->last_write_buf;
    const uint64_t start = f->size;
    const uint64_t end = start + n;
    const uint64_t base = chunkStart(start);
    const uint32_t held = chunkOffset(start);
    if (end < base + PACK_CHUNK_SIZE) {
        memcpy(buf + held, p, n);
    } else {
        const uint64_t boundary = chunkStart(end);
        const uint32_t done = pack->last_write_buf_offset;
        KIV_RETCODE rc;
        if (front != nullptr) {
            KIV_ASSERT(front + PACK_CHUNK_SIZE == p);
            uint8_t *from = front + PACK_CHUNK_SIZE - (held - done);
            memcpy(from, buf + done, held - done);
            rc = writeFile(f, base + done, from, end - base - done);
            if (rc == sOKAY) {
                memcpy(buf, p + (boundary - start), end - boundary);
                pack->last_write_buf_offset = chunkOffset(end);
                pack->buf_chunk = boundary / PACK_CHUNK_SIZE;
                f->size = static_cast<uint32_t>(end);
                pack->total_pack_size += n;
                return sOKAY;
            }
        } else if (done == held) {
            rc = writeFile(f, start, p, boundary - start);
        } else {
            const uint32_t fill = PACK_CHUNK_SIZE - held;
            memcpy(buf + held, p, fill);
            rc = writeFile(f, base + done, buf + done, PACK_CHUNK_SIZE - done);
            if (rc == sOKAY) rc = writeFile(f, base + PACK_CHUNK_SIZE, p + fill, boundary - base - PACK_CHUNK_SIZE);
        }
        if (rc != sOKAY) {
            // The buffer still holds the chunk up to the old size.
            pack->last_write_buf_offset = 0;
            return eFILEIO;
        }
        memcpy(buf, p + (boundary - start), end - boundary);
        pack->last_write_buf_offset = 0;
        pack->buf_chunk = boundary / PACK_CHUNK_SIZE;
    }
    f->size = static_cast<uint32_t>(end);
    pack->total_pack_size += n;
    return sOKAY;
}

using kiv::tfs::walkFiles;
using kiv::tfs::walkPages;

// Reads the data blocks of address's page, cut to the whole blocks of its
// file, into the read-ahead: one read for the page.
// eNOTFOUND, the read-ahead left empty, when address is past the file's
// last whole block or the buffer cannot be had: the caller reads that block
// alone, as before there was a read-ahead.
KIV_RETCODE fillReadahead(PACK *pack, uint64_t address) {
    pack->readahead_blocks = 0;
    const PACK_FILE *f = findFile(pack, packOf(address));
    if (f == nullptr) return eFILEIO;
    const uint64_t have = kiv::tfs::logicalBlocks(f->size);
    const uint64_t l = relativeBlock(address);
    if (l >= have) return eNOTFOUND;
    if (pack->readahead_buf == nullptr) {
        void *mem = nullptr;
        if (psp_getMem_rc(uint64_t{PACK_READAHEAD_BLOCKS} * PACK_BLOCK_SIZE, pack->tag, PSP_MEM_PLAIN, nullptr, &mem,
                          __FILE__, __LINE__) != sOKAY)
            return eNOTFOUND;
        pack->readahead_buf = static_cast<uint8_t *>(mem);
    }
    const uint64_t first = l - l % PACK_READAHEAD_BLOCKS;
    const auto n = static_cast<uint32_t>(std::min(uint64_t{PACK_READAHEAD_BLOCKS}, have - first));
    const uint64_t start = blockAddress(f->pack_id, first);
    KIV_TRY(pack_read_data(pack, pack->readahead_buf, start, n));
    pack->readahead_first = start;
    pack->readahead_blocks = n;
    return sOKAY;
}

// Physical bytes that n logical blocks from l take, page headers included.
uint64_t physicalBytes(uint64_t l, uint64_t n) {
    uint64_t blocks = n;
    (void)walkPages(l, n, [&](uint64_t, uint64_t pos, uint64_t, uint64_t) {
        if (pos == 0) ++blocks;
        return sOKAY;
    });
    return blocks * PACK_BLOCK_SIZE;
}

// Staging memory of size bytes: the kept buffer (grown to size while that
// stays within PACK_STAGE_KEEP), or memory of its own that the caller frees;
// NULL when none is to be had.
uint8_t *stagingFor(PACK *pack, uint64_t size) {
    if (size <= pack->stage_size) return pack->stage_buf;
    void *mem = nullptr;
    if (psp_getMem_rc(size, pack->tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__) != sOKAY) return nullptr;
    if (size > PACK_STAGE_KEEP) return static_cast<uint8_t *>(mem);
    if (pack->stage_buf != nullptr) PSP_FREE_MEM(pack->stage_buf, pack->tag);
    pack->stage_buf = static_cast<uint8_t *>(mem);
    pack->stage_size = static_cast<uint32_t>(size);
    return pack->stage_buf;
}

// An append of more than a chunk that stays in one file: its page headers
// and data are laid out in one staging buffer and written with one call.
// *done stays false where the range is not such an append or no staging
// memory is to be had; the caller then writes it piece by piece.
KIV_RETCODE appendAssembled(PACK *pack, const uint8_t *p, uint64_t start, uint32_t num_blocks, bool *done) {
    const KIV_PACK_ID id = packOf(start);
    const uint64_t l = relativeBlock(start);
    if (l + num_blocks > PACK_LOGICAL_BLOCKS) return sOKAY;
    const uint64_t len = physicalBytes(l, num_blocks);
    if (len <= PACK_CHUNK_SIZE) return sOKAY;
    PACK_FILE *f = findFile(pack, id);
    if (f == nullptr) return eFILEIO;
    const uint64_t pos = l % PACK_DATA_BLOCKS_PER_PAGE;
    const uint64_t off =
        ((l / PACK_DATA_BLOCKS_PER_PAGE) * PACK_BLOCKS_PER_PAGE + pos + (pos == 0 ? 0 : 1)) * PACK_BLOCK_SIZE;
    if (off != f->size) return eINVARG;
    uint8_t *front = stagingFor(pack, PACK_CHUNK_SIZE + len);
    if (front == nullptr) return sOKAY;
    uint8_t *out = front + PACK_CHUNK_SIZE;
    (void)walkPages(l, num_blocks, [&](uint64_t, uint64_t at, uint64_t count, uint64_t before) {
        if (at == 0) {
            kiv::tfs::putBE64(out, f->mark_detail.prev_mark);
            kiv::tfs::putBE64(out + 8, f->mark_detail.prev_cf_chain);
            out += PACK_BLOCK_SIZE;
        }
        memcpy(out, p + before * PACK_BLOCK_SIZE, count * PACK_BLOCK_SIZE);
        out += count * PACK_BLOCK_SIZE;
        return sOKAY;
    });
    KIV_ASSERT(out == front + PACK_CHUNK_SIZE + len);
    const KIV_RETCODE rc = append(pack, f, front + PACK_CHUNK_SIZE, len, front);
    if (front != pack->stage_buf) PSP_FREE_MEM(front, pack->tag);
    *done = true;
    return rc;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE writePending(PACK *pack) {
    PACK_FILE *f = pack->last_file_we_wrote_to;
    const uint32_t held = chunkOffset(f->size);
    const uint32_t done = pack->last_write_buf_offset;
    KIV_ASSERT_MSG(done <= held, "pack %08X: %u bytes of the chunk written, %u held", f->pack_id, done, held);
    if (held > done) KIV_TRY(writeFile(f, chunkStart(f->size) + done, pack->last_write_buf + done, held - done));
    pack->last_write_buf_offset = held;
    return sOKAY;
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE pack_write_blocks(PACK *pack, KIV_PACK_ID packId, uint64_t start_block, uint32_t num_blocks,
                              const void *buf, PACK_WRITE rewrite) {
    if (pack == nullptr || (buf == nullptr && num_blocks != 0)) return eINVNULLARG;
    PACK_FILE *f = findFile(pack, packId);
    if (f == nullptr) return eFILEIO;
    KIV_TRY(syncPendingOpen(pack));
    const uint64_t off = start_block * PACK_BLOCK_SIZE;
    const uint64_t len = uint64_t{num_blocks} * PACK_BLOCK_SIZE;
    const auto *p = static_cast<const uint8_t *>(buf);
    switch (rewrite) {
        case PACK_REWRITE_FOR_RECOVERY:
            // Only the part of a range that runs past the end, and only when the
            // range begins inside the file: bytes already there stay untouched.
            if (off < f->size && off + len > f->size) return append(pack, f, p + (f->size - off), off + len - f->size);
            return sOKAY;
        case PACK_APPEND_FILE:
            if (off != f->size) return eINVARG;
            return append(pack, f, p, len);
    }
    return sOKAY;
}

KIV_RETCODE pack_read_blocks(PACK *pack, KIV_PACK_ID packId, uint64_t start_block, uint32_t num_blocks, void *buf) {
    if (pack == nullptr || (buf == nullptr && num_blocks != 0)) return eINVNULLARG;
    const PACK_FILE *f = findFile(pack, packId);
    if (f == nullptr) return eFILEIO;
    const uint64_t off = start_block * PACK_BLOCK_SIZE;
    uint64_t end = off + uint64_t{num_blocks} * PACK_BLOCK_SIZE;
    if (end > f->size) {
        if (end - f->size > PACK_MAX_READ_EXCESS) return eFILEIO;
        end = f->size; // the tail of buf stays as it was
    }
    if (off >= end) return sOKAY;
    auto *p = static_cast<uint8_t *>(buf);
    uint64_t fileEnd = end;
    if (f == pack->last_file_we_wrote_to) {
        const uint64_t base = chunkStart(f->size);
        const uint64_t written = base + pack->last_write_buf_offset;
        if (end > written) {
            const uint64_t from = std::max(off, written);
            memcpy(p + (from - off), pack->last_write_buf + (from - base), end - from);
            fileEnd = from;
        }
    }
    if (fileEnd > off && psp_fileSeekRead(f->fh, off, p, fileEnd - off) != fileEnd - off) return eFILEIO;
    return sOKAY;
}

KIV_RETCODE pack_write_data(PACK *pack, const void *buf, uint64_t start_block, uint32_t num_blocks,
                            PACK_WRITE rewrite) {
    if (pack == nullptr || (buf == nullptr && num_blocks != 0)) return eINVNULLARG;
    KIV_TRY(pack_writes_allowed(pack));
    KIV_TRY(syncPendingOpen(pack));
    const auto *p = static_cast<const uint8_t *>(buf);
    if (rewrite == PACK_APPEND_FILE) {
        bool done = false;
        KIV_TRY(appendAssembled(pack, p, start_block, num_blocks, &done));
        if (done) return sOKAY;
    }
    return walkFiles(pack, start_block, num_blocks, [&](const PACK_FILE *f, uint64_t l, uint64_t n, uint64_t done) {
        return walkPages(l, n, [&](uint64_t page, uint64_t pos, uint64_t count, uint64_t before) {
            if (pos == 0) {
                uint8_t header[PACK_BLOCK_SIZE];
                kiv::tfs::putBE64(header, f->mark_detail.prev_mark);
                kiv::tfs::putBE64(header + 8, f->mark_detail.prev_cf_chain);
                KIV_TRY(pack_write_blocks(pack, f->pack_id, page * PACK_BLOCKS_PER_PAGE, 1, header, rewrite));
            }
            return pack_write_blocks(pack, f->pack_id, page * PACK_BLOCKS_PER_PAGE + pos + 1,
                                     static_cast<uint32_t>(count), p + (done + before) * PACK_BLOCK_SIZE, rewrite);
        });
    });
}

KIV_RETCODE pack_read_data(PACK *pack, void *buf, uint64_t start_block, uint32_t num_blocks) {
    if (pack == nullptr || (buf == nullptr && num_blocks != 0)) return eINVNULLARG;
    auto *p = static_cast<uint8_t *>(buf);
    return walkFiles(pack, start_block, num_blocks, [&](const PACK_FILE *f, uint64_t l, uint64_t n, uint64_t done) {
        // The same tolerance as by physical block, counted in data blocks,
        // so that a page header in between does not count against it.
        KIV_TRY(kiv::tfs::readableBlocks(f, l, &n));
        return walkPages(l, n, [&](uint64_t page, uint64_t pos, uint64_t count, uint64_t before) {
            return pack_read_blocks(pack, f->pack_id, page * PACK_BLOCKS_PER_PAGE + pos + 1,
                                    static_cast<uint32_t>(count), p + (done + before) * PACK_BLOCK_SIZE);
        });
    });
}

KIV_RETCODE pack_read_view(PACK *pack, uint64_t start_block, uint64_t num_blocks, const uint8_t **view, uint32_t *got) {
    if (pack == nullptr || view == nullptr || got == nullptr) return eINVNULLARG;
    if (num_blocks == 0) return eINVARG;
    if (start_block - pack->readahead_first >= pack->readahead_blocks) KIV_TRY(fillReadahead(pack, start_block));
    const uint64_t skip = start_block - pack->readahead_first;
    KIV_ASSERT(skip < pack->readahead_blocks);
    *view = pack->readahead_buf + skip * PACK_BLOCK_SIZE;
    *got = static_cast<uint32_t>(std::min<uint64_t>(num_blocks, pack->readahead_blocks - skip));
    return sOKAY;
}

KIV_RETCODE pack_writes_allowed(const PACK *pack) {
    if (pack == nullptr) return eINVNULLARG;
    return __atomic_load_n(&pack->io_failed, __ATOMIC_ACQUIRE) != 0 ? eFILEIO : sOKAY;
}

void pack_refuse_writes(PACK *pack) {
    if (pack != nullptr) refuseWrites(pack);
}

void pack_undo_append(PACK *pack, PACK_FILE *file, uint32_t size) {
    KIV_ASSERT(pack != nullptr && file != nullptr && size <= file->size);
    pack->readahead_blocks = 0;
    kiv::tfs::dropCachedChunks(pack, file->pack_id, size); // the next append goes over those bytes
    if (pack->last_file_we_wrote_to == file && chunkStart(size) != chunkStart(file->size)) {
        // The appends went past the end of size's chunk, so that chunk went
        // out whole: nothing of the file waits any more. The buffer holds a
        // later chunk; the next append reads size's chunk back.
        pack->last_file_we_wrote_to = nullptr;
        if (pack->unsynced_file != nullptr && pack->unsynced_file != file) (void)syncFile(pack, pack->unsynced_file);
        pack->unsynced_file = file;
    } else if (pack->last_file_we_wrote_to == file) {
        // The same chunk: the buffer holds it from its start up to size.
        pack->last_write_buf_offset = std::min(pack->last_write_buf_offset, chunkOffset(size));
    }
    if (pack->buf_file == file && pack->last_file_we_wrote_to != file) pack->buf_file = nullptr;
    KIV_ASSERT(pack->total_pack_size >= file->size - size);
    pack->total_pack_size -= file->size - size;
    file->size = size;
    // Bytes of the failed write may have reached the file past the size (a
    // short write tells not how many): cut them off, so that nothing of
    // the torn mark outlives the mark that goes over it. The flush that
    // syncs the next mark syncs the new length with it.
    if (psp_fileSetSize(file->fh, size) != sOKAY) {
        refuseWrites(pack);
        return;
    }
    file->allocated = size;
    if (pack->last_file_we_wrote_to != file) {
        if (pack->unsynced_file != nullptr && pack->unsynced_file != file) (void)syncFile(pack, pack->unsynced_file);
        pack->unsynced_file = file;
    }
}

KIV_RETCODE pack_flush(PACK *pack, KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr) return eINVNULLARG;
    KIV_TRY(pack_writes_allowed(pack));
    if (PACK_FILE *f = pack->last_file_we_wrote_to) {
        KIV_TRY(kiv::tfs::writePending(pack));
        pack->last_file_we_wrote_to = nullptr;
        pack->unsynced_file = f;
    }
    // A durable flush also syncs what an earlier, consistent flush wrote.
    if (durability == KIV_TRANS_DURABLE && pack->unsynced_file != nullptr) {
        KIV_TRY(syncFile(pack, pack->unsynced_file));
        pack->unsynced_file = nullptr;
    }
    return sOKAY;
}

uint64_t pack_defer_sync(PACK *pack) {
    KIV_ASSERT(pack != nullptr && pack->current_pack_file != nullptr);
    // Only the owner hands out tickets: the file first, so that a sync that
    // reads the ticket finds its file or a newer one (whose start synced the
    // older one).
    __atomic_store_n(&pack->sync_fh, pack->current_pack_file->fh, __ATOMIC_RELEASE);
    const uint64_t ticket = __atomic_load_n(&pack->sync_written, __ATOMIC_RELAXED) + 1;
    __atomic_store_n(&pack->sync_written, ticket, __ATOMIC_RELEASE);
    return ticket;
}

KIV_RETCODE pack_group_sync(PACK *pack, uint64_t ticket) {
    if (pack == nullptr) return eINVNULLARG;
    std::atomic_ref<uint64_t> done(pack->sync_done);
    std::atomic_ref<uint32_t> leading(pack->sync_leading);
    std::atomic_ref<uint32_t> ended(pack->sync_ended);
    for (;;) {
        // Read first: a sync that ends after this moves the count, so the
        // wait below returns for it however late it begins. (Waiting on the
        // leader flag instead misses a sync whose successor took the flag
        // before the waiter looked again: it slept on through that sync.)
        const uint32_t seen = ended.load(std::memory_order_acquire);
        // Covered: by a sync that ended, whatever runs now.
        const uint64_t d = done.load(std::memory_order_acquire);
        if (d >= ticket) {
            const uint64_t from = __atomic_load_n(&pack->sync_failed_from, __ATOMIC_ACQUIRE);
            const uint64_t to = __atomic_load_n(&pack->sync_failed_to, __ATOMIC_ACQUIRE);
            return ticket >= from && ticket <= to ? eFILEIO : sOKAY;
        }
        uint32_t idle = 0;
        if (!leading.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
            ended.wait(seen, std::memory_order_acquire); // until the running sync ends
            continue;
        }
        // The leader: one sync for every ticket handed out so far.
        const uint64_t before = done.load(std::memory_order_acquire); // none but a leader moves it
        if (before < ticket) {
            gatherTickets(pack, before);
            kiv::psp::SemLock lock(pack->sync_sem, kiv::psp::LockRank::TfsPackSync);
            const KIV_RETCODE locked = lock.status();
            const uint64_t target = __atomic_load_n(&pack->sync_written, __ATOMIC_ACQUIRE);
            PSP_FH fh = __atomic_load_n(&pack->sync_fh, __ATOMIC_ACQUIRE);
            KIV_ASSERT(target >= ticket);
            const uint64_t start = psp_timeNanoSecs();
            // After a failed sync no later one makes the commits durable.
            if (locked != sOKAY || pack_writes_allowed(pack) != sOKAY || (fh != nullptr && psp_fileSync(fh) != sOKAY)) {
                refuseWrites(pack);
                // The failed tickets run from the first failed sync's to this
                // one's: a commit that looks only after a later sync failed
                // too must still hear of its own (a later success may make
                // tickets in between look failed, never a failed one good).
                if (__atomic_load_n(&pack->sync_failed_to, __ATOMIC_ACQUIRE) == 0)
                    __atomic_store_n(&pack->sync_failed_from, before + 1, __ATOMIC_RELEASE);
                __atomic_store_n(&pack->sync_failed_to, target, __ATOMIC_RELEASE);
            }
            noteSync(pack, start, psp_timeNanoSecs(), target - before);
            done.store(target, std::memory_order_release);
        }
        leading.store(0, std::memory_order_release);
        ended.fetch_add(1, std::memory_order_release);
        ended.notify_all();
    }
}

void pack_sync_arrive(PACK *pack) {
    KIV_ASSERT(pack != nullptr);
    __atomic_add_fetch(&pack->sync_arriving, 1, __ATOMIC_ACQ_REL);
}

void pack_sync_arrived(PACK *pack) {
    KIV_ASSERT(pack != nullptr && __atomic_load_n(&pack->sync_arriving, __ATOMIC_RELAXED) > 0);
    __atomic_sub_fetch(&pack->sync_arriving, 1, __ATOMIC_ACQ_REL);
}

KIV_RETCODE pack_extend_ahead(PACK *pack) {
    if (pack == nullptr) return eINVNULLARG;
    return pack->current_pack_file != nullptr ? extendAhead(pack->current_pack_file) : sOKAY;
}

KIV_RETCODE pack_set_file_size(PACK *pack, PACK_FILE *file, uint32_t oldSize, uint32_t newSize) {
    if (pack == nullptr || file == nullptr) return eINVNULLARG;
    if (pack->last_file_we_wrote_to == file) {
        KIV_TRY(kiv::tfs::writePending(pack));
        pack->last_file_we_wrote_to = nullptr;
    }
    if (pack->buf_file == file) pack->buf_file = nullptr; // the chunk may change under the buffer
    pack->readahead_blocks = 0;
    kiv::tfs::dropCachedChunks(pack, file->pack_id, 0);
    KIV_TRY(psp_fileSetSize(file->fh, newSize));
    KIV_TRY(syncFile(pack, file));
    if (pack->unsynced_file == file) pack->unsynced_file = nullptr;
    file->size += newSize - oldSize;
    file->allocated = newSize;
    pack->total_pack_size += newSize;
    pack->total_pack_size -= oldSize;
    return sOKAY;
}

KIV_RETCODE pack_decode_inputByte(KIV_INPUT_CTX ctx, uint32_t *byte) {
    auto *pack = static_cast<PACK *>(ctx);
    if (pack == nullptr || byte == nullptr) return eINVNULLARG;
    if (pack->decoderByteOffset >= pack->decoderEndByteOffset) return eEOD;
    const uint64_t address = pack->decoderByteOffset / PACK_BLOCK_SIZE;
    const uint32_t at = static_cast<uint32_t>(pack->decoderByteOffset % PACK_BLOCK_SIZE);
    if (address - pack->readahead_first >= pack->readahead_blocks) {
        KIV_RETCODE rc = fillReadahead(pack, address);
        if (rc == eNOTFOUND) {
            uint8_t block[PACK_BLOCK_SIZE] = {}; // a block just past the end reads as zero
            KIV_TRY(pack_read_data(pack, block, address, 1));
            *byte = block[at];
            ++pack->decoderByteOffset;
            return sOKAY;
        }
        KIV_TRY(rc);
    }
    *byte = pack->readahead_buf[(address - pack->readahead_first) * PACK_BLOCK_SIZE + at];
    ++pack->decoderByteOffset;
    return sOKAY;
}

const uint8_t *pack_decode_view(KIV_INPUT_CTX ctx, size_t *avail) {
    auto *pack = static_cast<PACK *>(ctx);
    *avail = 0;
    if (pack->decoderByteOffset >= pack->decoderEndByteOffset) return nullptr;
    const uint64_t block = pack->decoderByteOffset / PACK_BLOCK_SIZE - pack->readahead_first;
    if (block >= pack->readahead_blocks) return nullptr;
    const uint64_t from = block * PACK_BLOCK_SIZE + pack->decoderByteOffset % PACK_BLOCK_SIZE;
    const uint64_t held = uint64_t{pack->readahead_blocks} * PACK_BLOCK_SIZE - from;
    *avail = static_cast<size_t>(std::min(held, pack->decoderEndByteOffset - pack->decoderByteOffset));
    return pack->readahead_buf + from;
}

void pack_decode_skip(KIV_INPUT_CTX ctx, size_t n) {
    auto *pack = static_cast<PACK *>(ctx);
    KIV_ASSERT(n <= pack->decoderEndByteOffset - pack->decoderByteOffset); // only what the view lent
    pack->decoderByteOffset += n;
}

} // extern "C"
