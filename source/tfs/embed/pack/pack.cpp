/*
 * pack.cpp - the set of pack files of one database: making and freeing the
 * layer, opening, finding, creating, deleting and dropping files, and
 * choosing the file that receives the next mark.
 *
 * Files are kept in packFiles by id; their records come from a pool. A new
 * file is made durable in the directory (unless the database is unsafe)
 * before anything refers to it. Switching to a new file flushes the old one
 * first, with a sync even for consistent databases, and carries the mark
 * chain over, so the first mark of the new file points back into the old.
 */
#include <fcntl.h>
#include <string.h>

#include <cerrno>

#include "tfs/embed/db_rec.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/pack/pack_internal.h"
#include "psp/psp_lock.h"
#include "psp/psp_format.h"
#include "tfs/embed/tfs_file.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kTreeSlots = 32;
constexpr uint32_t kScanMapArray = 64;
constexpr const char *kPackPattern = "p########.pack";
// Open failures that mean another holder keeps the file: access denied,
// and 32, which the format has always treated the same way.
constexpr int kInUseErrno = 32;

bool inUse(int err) { return err == EACCES || err == kInUseErrno; }

// The id of a listed name that matched "p########.pack".
KIV_PACK_ID idOfName(const char *name) {
    KIV_PACK_ID id = 0;
    for (int i = 1; i <= 8; ++i) {
        const char c = name[i];
        const uint32_t digit =
            (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        id = (id << 4) | digit;
    }
    return id;
}

PACK_FILE *findFile(PACK *pack, KIV_PACK_ID id, bool orNext) {
    PACK_FILE probe{};
    probe.pack_id = id;
    return static_cast<PACK_FILE *>(orNext ? b_btFindOrNext(pack->packFiles, &probe)
                                           : b_btFind(pack->packFiles, &probe));
}

// Takes the record out of the set, closes its file and returns it to the pool.
void closeRecord(PACK *pack, PACK_FILE *f) {
    {
        // Not while a group sync runs on it; one to come finds no file.
        kiv::psp::SemLock lock(pack->sync_sem, kiv::psp::LockRank::TfsPackSync);
        if (__atomic_load_n(&pack->sync_fh, __ATOMIC_ACQUIRE) == f->fh)
            __atomic_store_n(&pack->sync_fh, nullptr, __ATOMIC_RELEASE);
    }
    (void)b_btDelete(pack->packFiles, f); // returns f
    KIV_ASSERT(pack->total_pack_size >= f->size);
    pack->total_pack_size -= f->size;
    kiv::tfs::forgetFile(pack, f);
    psp_fileClose(f->fh);
    psp_poolPut(pack->poolFreeBlocks, f);
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE packFileName(const PACK *pack, KIV_PACK_ID id, NameHolder &name) {
    char file[32];
    (void)psp_snprintf(file, sizeof file, "p%08X.pack", id); // always fits
    B_STR s = nullptr;
    const KIV_RETCODE rc = makeFullFilename(file, pack->path, &s);
    name.reset(s);
    return rc == sOKAY ? sOKAY : eNOMEMORY;
}

void forgetFile(PACK *pack, const PACK_FILE *file) {
    if (pack->current_pack_file == file) pack->current_pack_file = nullptr;
    if (pack->last_file_we_wrote_to == file) pack->last_file_we_wrote_to = nullptr;
    if (pack->buf_file == file) pack->buf_file = nullptr;
    if (pack->unsynced_file == file) pack->unsynced_file = nullptr;
    pack->readahead_blocks = 0; // a file of the same id may come back with other bytes
    dropCachedChunks(pack, file->pack_id, 0);
}

} // namespace kiv::tfs

extern "C" {

KIV_COMPARE cmp_pack_file(const void *a, const void *b, void *) {
    return kiv::tfs::threeWay(static_cast<const PACK_FILE *>(a)->pack_id, static_cast<const PACK_FILE *>(b)->pack_id);
}

KIV_RETCODE pack_alloc(const char *path, uint32_t pack_file_size, PACK **out) {
    if (path == nullptr || out == nullptr) return eINVNULLARG;
    *out = nullptr;
    PSP_MEMTAG tag = nullptr;
    PACK *p = nullptr;
    KIV_TRY(kiv::tfs::newOnOwnTag(&p, &tag));
    p->tag = tag;
    p->pack_file_size_max = pack_file_size < PACK_LOGICAL_BLOCKS ? pack_file_size : PACK_LOGICAL_BLOCKS;
    KIV_RETCODE rc = sOKAY;
    p->path = kiv::tagStrdup(tag, path);
    if (p->path == nullptr) rc = eNOMEMORY;
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &p->poolFreeBlocks);
    if (rc == sOKAY) rc = B_BT_CREATE("packFiles", cmp_pack_file, kTreeSlots, 0, nullptr, &p->packFiles);
    if (rc == sOKAY) rc = b_decoderCreate(pack_decode_inputByte, nullptr, p, tag, &p->decoder);
    if (rc == sOKAY) b_decoderSetView(p->decoder, pack_decode_view, pack_decode_skip);
    if (rc == sOKAY) rc = b_uintmapCreateEx(&p->commits, 0, kScanMapArray, nullptr, nullptr, tag, __FILE__, __LINE__);
    if (rc == sOKAY) rc = b_uintmapCreateEx(&p->partTrans, 0, kScanMapArray, nullptr, nullptr, tag, __FILE__, __LINE__);
    if (rc == sOKAY) {
        p->sync_sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (p->sync_sem == PSP_SEM_INVALID) rc = eNOMEMORY;
    }
    if (rc != sOKAY) {
        pack_free(p);
        return rc;
    }
    *out = p;
    return sOKAY;
}

KIV_RETCODE pack_open(PACK *pack) {
    if (pack == nullptr) return eINVNULLARG;
    errno = 0;
    PSP_DIR dir = psp_pathOpen(pack->path, kPackPattern);
    if (dir == nullptr) return errno == ENOMEM ? eNOMEMORY : eFILEOPEN;
    KIV_RETCODE rc = sOKAY;
    KIV_BOOL_T isdir = KIV_FALSE;
    while (rc == sOKAY) {
        const char *name = psp_pathNext(dir, &isdir);
        if (name == nullptr) {
            // A listing cut short must not pass for all the files there are:
            // a database would look empty, or shorter than it is.
            if (errno != 0) rc = errno == ENOMEM ? eNOMEMORY : eFILEIO;
            break;
        }
        if (isdir) continue;
        rc = pack_open_file(pack, idOfName(name), KIV_FALSE, KIV_TRANS_DURABLE);
    }
    psp_pathClose(dir);
    return rc;
}

KIV_RETCODE pack_open_file(PACK *pack, KIV_PACK_ID packId, KIV_BOOL_T create, KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr) return eINVNULLARG;
    if (findFile(pack, packId, false) != nullptr) return sOKAY;
    kiv::tfs::NameHolder nameHolder(nullptr, b_strDestroy);
    KIV_TRY(kiv::tfs::packFileName(pack, packId, nameHolder));
    const char *name = b_strString(nameHolder.get());

    errno = 0;
    PSP_FH fh = psp_fileOpen(name, O_RDWR, 0);
    bool created = false;
    if (fh == nullptr) {
        if (errno == ENOMEM) return eNOMEMORY;
        if (inUse(errno)) return eFILEINUSE;
        if (!create) return eFILEOPEN;
        fh = psp_fileOpen(name, O_RDWR | O_CREAT | O_TRUNC, 0);
        if (fh == nullptr) return errno == ENOMEM ? eNOMEMORY : (inUse(errno) ? eFILEINUSE : eFILEOPEN);
        created = true;
        if (durability != KIV_TRANS_UNSAFE) {
            const KIV_RETCODE rc = psp_dirSync(pack->path);
            if (rc != sOKAY) {
                // Not known to the directory yet: take it away again, so
                // that the next try creates it anew and syncs.
                psp_fileClose(fh);
                (void)psp_fileRemove(name); // best effort; the sync's code is the answer
                return rc;
            }
        }
    }
    uint64_t length = 0;
    if (!created) {
        const KIV_RETCODE rc = kiv::tfs::fileLength(fh, &length);
        if (rc != sOKAY || length > UINT32_MAX) {
            psp_fileClose(fh);
            return rc != sOKAY ? rc : eDBCORRUPTED;
        }
    }
    auto *f = kiv::poolNew<PACK_FILE>(pack->poolFreeBlocks);
    if (f == nullptr) {
        psp_fileClose(fh);
        return eNOMEMORY;
    }
    memset(f, 0, sizeof *f);
    f->pack_id = packId;
    f->fh = fh;
    f->size = static_cast<uint32_t>(length);
    f->allocated = f->size;
    const KIV_RETCODE rc = b_btAdd(pack->packFiles, f);
    if (rc != sOKAY) {
        psp_poolPut(pack->poolFreeBlocks, f);
        psp_fileClose(fh);
        return rc;
    }
    pack->total_pack_size += length;
    return sOKAY;
}

PACK_FILE *pack_find_file(PACK *pack, KIV_PACK_ID packId) {
    return pack == nullptr ? nullptr : findFile(pack, packId, false);
}

PACK_FILE *pack_find_file_or_next(PACK *pack, KIV_PACK_ID packId) {
    return pack == nullptr ? nullptr : findFile(pack, packId, true);
}

KIV_RETCODE pack_access_pack_file(PACK *pack, KIV_PACK_ID pack_id, uint64_t estimatedSize, MARK_TYPE markType,
                                  KIV_TRANS_DURABILITY durability, PACK_FILE **file, uint64_t *block_offset,
                                  uint64_t *prev_mark, uint64_t *prev_cf_chain, uint64_t *prev_commit) {
    if (pack == nullptr || file == nullptr) return eINVNULLARG;
    *file = nullptr;
    PACK_FILE *f = nullptr;
    if (pack_id != PACK_CURRENT_FILE) {
        f = findFile(pack, pack_id, false);
        if (f == nullptr) return eINVARG;
    } else if (markType == MARK_IGNORE) {
        f = pack->current_pack_file; // may be none: then the detail reads as zero
    } else if (pack->current_pack_file == nullptr) {
        KIV_TRY(pack_open_file(pack, 0, KIV_TRUE, durability));
        f = findFile(pack, 0, false);
        memset(&f->mark_detail, 0, sizeof f->mark_detail);
        pack->current_pack_file = f;
    } else {
        f = pack->current_pack_file;
        const uint64_t bo = f->mark_detail.block_offset;
        const uint64_t rel = kiv::tfs::relativeBlock(bo);
        // A position outside the file's own addresses, or at its start with
        // bytes already in it, is a chain that a drop closed before it
        // failed: a mark there would land at address 0 (over pack 0's first
        // marks) or over the drop mark, so the next mark starts the
        // following file as if this one were full.
        const bool closed = kiv::tfs::packOf(bo) != f->pack_id || (rel == 0 && f->size != 0);
        if (closed || (rel != 0 && rel + estimatedSize + PACK_RESERVE_BLOCKS > pack->pack_file_size_max)) {
            const KIV_TRANS_DURABILITY d = durability == KIV_TRANS_CONSISTENT ? KIV_TRANS_DURABLE : durability;
            // The zeros put ahead of its end go before the next file starts,
            // synced with it: only the newest file may have them.
            KIV_TRY(kiv::tfs::cutAhead(pack, f));
            KIV_TRY(pack_flush(pack, d));
            const uint64_t next = kiv::tfs::blockAddress(f->pack_id + 1, 0);
            KIV_TRY(pack_open_file(pack, kiv::tfs::packOf(next), KIV_TRUE, d));
            PACK_FILE *nf = findFile(pack, kiv::tfs::packOf(next), false);
            nf->num_trans = 0;
            nf->mark_detail = f->mark_detail;
            nf->mark_detail.block_offset = next;
            pack->current_pack_file = nf;
            pack->last_write_buf_offset = 0;
            f = nf;
        }
    }
    static const PACK_MARK_DETAIL kNone{};
    const PACK_MARK_DETAIL &md = f != nullptr ? f->mark_detail : kNone;
    *file = f;
    if (block_offset != nullptr) *block_offset = md.block_offset;
    if (prev_mark != nullptr) *prev_mark = md.prev_mark;
    if (prev_cf_chain != nullptr) *prev_cf_chain = md.prev_cf_chain;
    if (prev_commit != nullptr) *prev_commit = md.prev_commit;
    return sOKAY;
}

KIV_RETCODE pack_delete_file(PACK *pack, KIV_PACK_ID packId) {
    if (pack == nullptr) return eINVNULLARG;
    kiv::tfs::NameHolder name(nullptr, b_strDestroy);
    KIV_TRY(kiv::tfs::packFileName(pack, packId, name));
    if (PACK_FILE *f = findFile(pack, packId, false)) closeRecord(pack, f);
    return psp_fileRemove(b_strString(name.get()));
}

KIV_RETCODE pack_set_aside_file(PACK *pack, KIV_PACK_ID packId) {
    if (pack == nullptr) return eINVNULLARG;
    kiv::tfs::NameHolder name(nullptr, b_strDestroy);
    KIV_TRY(kiv::tfs::packFileName(pack, packId, name));
    std::string aside;
    try {
        aside = std::string(b_strString(name.get())) + PACK_SET_ASIDE_SUFFIX;
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
    if (PACK_FILE *f = findFile(pack, packId, false)) closeRecord(pack, f);
    return psp_fileRename(b_strString(name.get()), aside.c_str()) == sOKAY ? sOKAY : eFILEIO;
}

KIV_RETCODE pack_drop(PACK *pack, KIV_PACK_ID drop_pack_id, KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr) return eINVNULLARG;
    for (;;) {
        auto *f = static_cast<PACK_FILE *>(b_btFirst(pack->packFiles));
        if (f == nullptr || f->pack_id >= drop_pack_id) break;
        KIV_TRY(pack_delete_file(pack, f->pack_id));
    }
    if (durability != KIV_TRANS_UNSAFE) KIV_TRY(psp_dirSync(pack->path));
    // Only the drop file itself: files after it are none of the drop's.
    KIV_TRY(pack_delete_file(pack, drop_pack_id));
    pack->current_pack_file = nullptr;
    return sOKAY;
}

KIV_RETCODE pack_close(PACK *pack) {
    if (pack == nullptr) return eINVNULLARG;
    // The buffered tail is part of the file's size: losing it here would
    // leave a file shorter than every record of it says.
    KIV_RETCODE rc = pack->last_file_we_wrote_to != nullptr ? kiv::tfs::writePending(pack) : sOKAY;
    // The zeros put ahead of the current file's end go: a closed file ends
    // where its bytes do. Left behind by a crash, recovery cuts them off.
    if (PACK_FILE *f = pack->current_pack_file; rc == sOKAY && f != nullptr && f->allocated > f->size) {
        rc = psp_fileSetSize(f->fh, f->size);
        if (rc == sOKAY) f->allocated = f->size;
    }
    while (auto *f = static_cast<PACK_FILE *>(b_btFirst(pack->packFiles))) closeRecord(pack, f);
    pack->current_pack_file = nullptr;
    pack->last_file_we_wrote_to = nullptr;
    return rc;
}

void pack_free(PACK *pack) {
    if (pack == nullptr) return;
    if (pack->packFiles != nullptr) (void)pack_close(pack); // nobody is left to hear of a failed write
    b_uintmapDestroy(pack->partTrans);
    b_uintmapDestroy(pack->commits);
    b_decoderDestroy(pack->decoder);
    b_btDestroy(pack->packFiles);
    psp_poolDestroy(pack->poolFreeBlocks);
    if (pack->sync_sem != PSP_SEM_INVALID && pack->sync_sem != nullptr) psp_syncDelete(pack->sync_sem);
    psp_freeTagMem(pack->tag, KIV_TRUE, __FILE__, __LINE__);
}

uint64_t pack_get_last_txid(const PACK *pack) { return pack == nullptr ? 0 : pack->last_trans_id; }

} // extern "C"
