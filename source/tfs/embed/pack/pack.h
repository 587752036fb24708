/*
 * pack.h - the pack layer of a database on disk: append-only pack files of
 * 16-byte blocks, addressed across files, with a 4 KiB write-behind buffer.
 *
 * A pack file is a sequence of 64 KiB pages. Block 0 of every page is a page
 * header (the mark chain positions current when the page began, big-endian),
 * blocks 1 to 4,095 hold data. Data blocks are counted without headers
 * (logical blocks); an address is the pack id shifted left by 27 bits, or'ed
 * with the logical block, so each file spans 2^27 logical blocks.
 *
 * Writes append: whole 4 KiB chunks of the file go out at once, the partial
 * chunk at the end waits in the write-behind buffer until a later write
 * completes it or pack_flush pushes it out (and, for durable databases,
 * syncs the file). Reads see the buffered tail. Files are never mapped: the
 * file table offers no mapping on this platform.
 *
 * A durable commit extends the current file ahead of its end with zeros,
 * PACK_EXTEND_STEP bytes at a time (pack_extend_ahead), so that the syncs
 * of the commits after it overwrite blocks already allocated and carry no
 * change of the file's length. The zeros are no part of the file: its size stays the
 * logical end, readers stop there, recovery cuts them off like a torn zero
 * tail, and the file is cut back to its size before the next file starts
 * and when the layer closes.
 *
 * A write that fails takes nothing of itself into the layer: the mark
 * writer gives the file back the size it had before the mark
 * (pack_undo_append), so that the next mark goes where the failed one
 * began, over its bytes, and the marks stay contiguous for recovery's
 * forward walk. A sync that fails is different: the system may have dropped
 * the dirty pages it could not write, and a later sync that succeeds would
 * not bring them back. From the first failed sync on (of a pack file, the
 * group sync's, or the bytes of a failed write that cannot be cut off
 * again), the layer refuses every write, sync and file deletion with
 * eFILEIO (pack_writes_allowed) until it is closed; the next open's
 * recovery decides what survived. Reads go on.
 *
 * The layer has no lock; its owner serialises every use, but for the wait
 * of pack_group_sync, which has a mutex of its own. Usable from C.
 */
#ifndef KIV_TFS_PACK_H
#define KIV_TFS_PACK_H

#include "base/containers/btree.h"
#include "base/codec/codec.h"
#include "base/options/db_tfs_config.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "base/containers/map.h"
#include "tfs/embed/pack/mark_types.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Number of a pack file; ids start at 0. */
typedef uint32_t KIV_PACK_ID;

#define PACK_BLOCK_SIZE 16u
#define PACK_PAGE_SIZE 65536u
#define PACK_BLOCKS_PER_PAGE 4096u
#define PACK_DATA_BLOCKS_PER_PAGE 4095u
#define PACK_ADDRESS_SHIFT 27u
#define PACK_LOGICAL_BLOCKS 0x8000000u /* logical blocks one pack file can address */
#define PACK_CHUNK_SIZE 4096u          /* the write-behind buffer */
#define PACK_MAX_READ_EXCESS 496u      /* bytes a read may reach past the end */
#define PACK_RESERVE_BLOCKS 0x10000u   /* always left free when choosing a file */
#define PACK_CURRENT_FILE 0xFFFFFFFFu  /* pack_access_pack_file: the current file */
#define PACK_READAHEAD_BLOCKS 4095u    /* the decoder's read-ahead: one page's data blocks */
#define PACK_STAGE_KEEP 0x80000u       /* the largest staging buffer kept between appends */
#define PACK_EXTEND_STEP 0x100000u     /* zeros a durable flush puts ahead of the current file's end */

/* The chunk cache of item reads (pack_read_cached): copies of whole 4 KiB
 * chunks of the pack files, in PACK_CACHE_SETS sets of PACK_CACHE_WAYS, the
 * least recently used of a set making room. A chunk is kept only where it
 * lies wholly below its file's size: those bytes are in the file (the
 * write-behind buffer holds only the partial chunk at the end) and appends
 * never change them. What could change them drops the file's chunks first:
 * a file closed or removed (a file of the same id may come back), its size
 * set, an append taken back. No cache is made while the process lives in a
 * memory area of the application's or under a memory limit below 64 MiB. */
#define PACK_CACHE_WAYS 4u
#define PACK_CACHE_SETS 256u     /* 1,024 chunks: 4 MiB */
#define PACK_CACHE_RUN_CHUNKS 4u /* a read that may touch more chunks than this goes past the cache */

typedef struct PACK_CACHE_S {
    uint64_t key[PACK_CACHE_SETS * PACK_CACHE_WAYS];  /* 0: empty; else (pack id + 1) << 32 | chunk number */
    uint64_t used[PACK_CACHE_SETS * PACK_CACHE_WAYS]; /* the clock at the slot's last use; 0 when empty */
    uint64_t clock;
    uint64_t hits;   /* chunks served from the cache */
    uint64_t misses; /* chunks read into it */
    uint8_t *chunks; /* PACK_CHUNK_SIZE bytes a slot */
    /* Where a read over several chunks lands before its whole chunks are
     * kept: the chunks of the largest read the cache serves. */
    uint8_t stage[PACK_CACHE_RUN_CHUNKS * PACK_CHUNK_SIZE];
} PACK_CACHE;

/* Where the mark chain stands in one file; all addresses. */
typedef struct PACK_MARK_DETAIL_S {
    uint64_t block_offset;  /* where the next mark of this file goes */
    uint64_t prev_mark;     /* the last mark completely written */
    uint64_t prev_cf_chain; /* the last commit, commit-more, initialize, drop or flush mark */
    uint64_t prev_commit;   /* the last commit mark */
} PACK_MARK_DETAIL;

/* One open pack file. */
typedef struct PACK_FILE_S {
    KIV_PACK_ID pack_id;
    PSP_FH fh;
    PACK_MARK_DETAIL mark_detail;
    uint32_t num_trans; /* unfinished transactions with marks here: never deleted while above 0 */
    uint32_t size;      /* bytes, those still in the write-behind buffer included */
    uint32_t allocated; /* bytes of the file on disk: at least those written, zeros past size */
    uint8_t *mmap;      /* never mapped here: NULL */
    uint32_t mapSize;   /* 0 */
} PACK_FILE;

/* How a write treats bytes already in the file. */
typedef enum PACK_WRITE_E {
    PACK_REWRITE_FOR_RECOVERY = 0, /* write only the part beyond the file's end */
    PACK_APPEND_FILE = 1           /* write the whole range, which starts at the end */
} PACK_WRITE;

typedef struct _PACK {
    const char *path;                        /* the database directory */
    uint8_t last_write_buf[PACK_CHUNK_SIZE]; /* the current 4 KiB chunk of the file last written */
    uint32_t last_write_buf_offset;          /* bytes of that chunk already in the file */
    PSP_MEMTAG tag;                          /* owns everything of the layer */
    PACK_FILE *current_pack_file;            /* receives new marks */
    PACK_FILE *last_file_we_wrote_to;        /* whose tail is in the buffer; NULL when nothing is pending */
    uint64_t last_trans_id;
    uint64_t total_pack_size; /* bytes of all open files */
    B_BT packFiles;           /* "packFiles": PACK_FILE by pack id (cmp_pack_file) */
    PSP_POOL poolFreeBlocks;  /* PACK_FILE records */
    B_DECODER decoder;        /* reads marks through pack_decode_inputByte */
    uint64_t decoderByteOffset;
    uint64_t decoderEndByteOffset;
    /* The decoder's read-ahead: readahead_blocks logical blocks from the
     * address readahead_first, all inside one file's whole blocks. Any write,
     * size change or removal of a file empties it (readahead_blocks 0), so
     * it never serves bytes the files no longer hold. */
    uint8_t *readahead_buf; /* PACK_READAHEAD_BLOCKS blocks, allocated at first use */
    uint64_t readahead_first;
    uint32_t readahead_blocks;
    /* The block after the last single item read from the files: a read that
     * starts there or a little after goes forward through the file, and is
     * served through the read-ahead (dbo_read_items). */
    uint64_t item_read_end;
    /* The chunk cache of scattered item reads, allocated at the first; NULL
     * until then and while none could be had (the reads then go to the
     * files). */
    PACK_CACHE *cache;
    /* Where a long append is laid out with its page headers, kept from one
     * append to the next up to PACK_STAGE_KEEP bytes (stage_size of them),
     * so that the marks of a long transaction do not each take fresh
     * memory. */
    uint8_t *stage_buf;
    uint32_t stage_size;
    B_UINTMAP commits;   /* commit marks met while scanning */
    B_UINTMAP partTrans; /* partial-transaction marks met while scanning */
    KIV_PACK_ID flush_packId_plus_one;
    /* Set before recovery by an open that only reads: the scan then leaves
     * the newest file's sync (a durable open's, before it scans) pending,
     * noting the file, and the layer's next write does it first, so that
     * nothing is written on top of bytes that were read unsynced. */
    KIV_BOOL_T open_read_only;
    KIV_BOOL_T open_sync_pending;
    KIV_PACK_ID open_sync_pack;
    uint32_t pack_file_size_max; /* blocks */
    /* The group sync: durable commits whose syncs are left to
     * pack_group_sync get tickets in order; one sync covers every ticket
     * handed out before it began. Its leader first waits, briefly, for the
     * committers on their way to a ticket (see pack_group_sync). */
    PSP_SEM sync_sem;          /* held while a group sync runs (keeps its file open) */
    uint32_t sync_leading;     /* atomic: 1 while a caller leads a group sync */
    uint32_t sync_ended;       /* atomic: group syncs ended so far (wraps); waited on */
    uint32_t sync_arriving;    /* atomic: durable committers between pack_sync_arrive and pack_sync_arrived */
    uint64_t sync_ns;          /* the leader's: how long a group sync takes (averaged), in ns */
    uint64_t sync_last_group;  /* the leader's: how many tickets the last one covered */
    uint64_t sync_written;     /* atomic: the last ticket handed out */
    uint64_t sync_done;        /* atomic: tickets up to this one had their sync */
    uint64_t sync_failed_from; /* atomic: the tickets of every sync that failed, first to last */
    uint64_t sync_failed_to;
    PSP_FH sync_fh;     /* atomic: the file of the last ticket; NULL once that file closed */
    uint32_t io_failed; /* atomic: 1 from a failed sync on (see above): no more writes until closed */
    /* The layer's own bookkeeping. buf_file and buf_chunk name the chunk
     * whose leading bytes (up to the file's size) the buffer holds, so that
     * after a failed write the whole chunk can be written again from it.
     * unsynced_file was written and flushed without a sync since. */
    const PACK_FILE *buf_file;
    uint64_t buf_chunk;
    PACK_FILE *unsynced_file;
} PACK;

/* Orders PACK_FILE records by unsigned pack id. */
KIV_COMPARE cmp_pack_file(const void *a, const void *b, void *ctx);

/* Makes the layer on a new memory tag for the directory path (copied), with
 * the size limit min(pack_file_size, 2^27) in blocks. eNOMEMORY; nothing is
 * left behind on failure. */
KIV_NODISCARD KIV_RETCODE pack_alloc(const char *path, uint32_t pack_file_size, PACK **out);
/* Opens every "p########.pack" of the directory; the first failure ends it. */
KIV_NODISCARD KIV_RETCODE pack_open(PACK *pack);
/* Opens (or, with create, creates and, unless unsafe, syncs the directory
 * for) one pack file and adds it to the set. eFILEINUSE when access is
 * denied, eFILEOPEN for another failure, eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE pack_open_file(PACK *pack, KIV_PACK_ID packId, KIV_BOOL_T create,
                                         KIV_TRANS_DURABILITY durability);
PACK_FILE *pack_find_file(PACK *pack, KIV_PACK_ID packId);
/* The open file with the smallest id at or above packId, or NULL. */
PACK_FILE *pack_find_file_or_next(PACK *pack, KIV_PACK_ID packId);
/* Chooses the file and the address of the next mark, starting a new pack
 * file when the estimate (blocks) and the reserve no longer fit, and returns
 * that file's mark detail. pack_id PACK_CURRENT_FILE means the current file;
 * another id must name an open file (eINVARG). Every out pointer but file
 * may be NULL. */
KIV_NODISCARD KIV_RETCODE pack_access_pack_file(PACK *pack, KIV_PACK_ID pack_id, uint64_t estimatedSize,
                                                MARK_TYPE markType, KIV_TRANS_DURABILITY durability, PACK_FILE **file,
                                                uint64_t *block_offset, uint64_t *prev_mark, uint64_t *prev_cf_chain,
                                                uint64_t *prev_commit);
/* eFILEIO once a sync failed (the layer then refuses writes, syncs and file
 * deletions until it is closed), sOKAY otherwise. */
KIV_NODISCARD KIV_RETCODE pack_writes_allowed(const PACK *pack);
/* Makes the layer refuse writes: for a failed sync of another file of the
 * database (the ID index's), which a later mark must not claim durable. */
void pack_refuse_writes(PACK *pack);
/* Takes back what appends put at the end of file after size bytes (those
 * of a mark that failed half way): the file's size and the total, the
 * write-behind buffer and the read-ahead forget them, and the file is cut
 * back to size, so that the next append goes over them. Where the cut
 * fails, torn bytes could stay past the end: the layer then refuses writes
 * as after a failed sync. */
void pack_undo_append(PACK *pack, PACK_FILE *file, uint32_t size);
/* Writes num_blocks blocks at the address, page headers added where a page
 * begins. The files must be open (eFILEIO otherwise); eFILEIO once the
 * layer refuses writes. */
KIV_NODISCARD KIV_RETCODE pack_write_data(PACK *pack, const void *buf, uint64_t start_block, uint32_t num_blocks,
                                          PACK_WRITE rewrite);
/* Reads num_blocks blocks at the address, skipping page headers. A read
 * that ends at most 31 blocks past a file's last block succeeds and leaves
 * that tail of buf as it was; one reaching further gives eFILEIO. */
KIV_NODISCARD KIV_RETCODE pack_read_data(PACK *pack, void *buf, uint64_t start_block, uint32_t num_blocks);
/* The same through the chunk cache: each 4 KiB chunk of a file that the
 * blocks touch is copied from the cache, or read whole into it, where it
 * lies wholly below its file's size; the rest (a file's last, partial
 * chunk, the write-behind buffer's bytes) is read as pack_read_data reads
 * it, and so is a read over more than PACK_CACHE_RUN_CHUNKS chunks, which
 * would push out more than it is likely to find again. For the scattered
 * small reads of items (a row, a node), many of which fall into a chunk
 * read before. The same codes as pack_read_data. */
KIV_NODISCARD KIV_RETCODE pack_read_cached(PACK *pack, void *buf, uint64_t start_block, uint32_t num_blocks);
/* The blocks from the address as the decoder's read-ahead holds them,
 * filling it for the address's page when the address lies outside: *view
 * points at them and *got (1 or more, at most num_blocks) counts them. They
 * stay valid until the next read-ahead fill or any write. eNOTFOUND when the
 * address is past its file's last whole block or no read-ahead is to be
 * had: the caller reads with pack_read_data. Spares a read per call where
 * scans visit neighbouring marks. */
KIV_NODISCARD KIV_RETCODE pack_read_view(PACK *pack, uint64_t start_block, uint64_t num_blocks, const uint8_t **view,
                                         uint32_t *got);
/* CRC-32C of n bytes, carried on from crc (0 to begin, the result of the
 * bytes before to go on): the check a commit keeps of its transaction's
 * marks (pack_commit.h). */
uint32_t pack_crc32c(uint32_t crc, const void *bytes, size_t n);
/* The same at physical blocks of one file, page headers not treated apart.
 * Appends must start at the file's end (eINVARG otherwise). A failed write
 * gives eFILEIO, leaves size as it was and last_write_buf_offset 0: the
 * buffered tail is written again, whole, by the next flush or write. */
KIV_NODISCARD KIV_RETCODE pack_write_blocks(PACK *pack, KIV_PACK_ID packId, uint64_t start_block, uint32_t num_blocks,
                                            const void *buf, PACK_WRITE rewrite);
/* A read reaching at most 496 bytes past the end succeeds, that tail of buf
 * untouched; further gives eFILEIO, as does a short read. */
KIV_NODISCARD KIV_RETCODE pack_read_blocks(PACK *pack, KIV_PACK_ID packId, uint64_t start_block, uint32_t num_blocks,
                                           void *buf);
/* Writes the buffered tail; durable also syncs the file last written, even
 * when an earlier flush already wrote its bytes without a sync. eFILEIO
 * once the layer refuses writes; a failed sync makes it refuse them. */
KIV_NODISCARD KIV_RETCODE pack_flush(PACK *pack, KIV_TRANS_DURABILITY durability);
/* Under the owner's serialisation, after a flush without a sync of a commit
 * mark in the current file: the ticket that pack_group_sync takes. */
uint64_t pack_defer_sync(PACK *pack);
/* Without the owner's serialisation: returns once a sync of the file that
 * covers ticket has ended. The first caller to find none leads: it waits
 * while committers are on their way to a ticket (pack_sync_arrive) or
 * fewer tickets than the last sync covered have come since that sync, at
 * most half as long as a sync takes, then syncs the file of the newest
 * ticket for every ticket handed out so far. A lone committer thus syncs
 * at once (the first after a larger group waits that bound once). Callers
 * that arrive meanwhile wait for it and, covered, return without a sync of
 * their own. A file closed before its sync was synced when the next file
 * started (or went with a drop). eFILEIO when the sync that covered ticket
 * failed, and for every ticket after it (the layer refuses writes from then
 * on). */
KIV_NODISCARD KIV_RETCODE pack_group_sync(PACK *pack, uint64_t ticket);
/* Without the owner's serialisation: a durable committer that may take a
 * ticket announces itself before it waits for the serialisation, and says
 * it arrived once it has its ticket or knows it takes none. */
void pack_sync_arrive(PACK *pack);
void pack_sync_arrived(PACK *pack);
/* Writes zeros past the current file's end up to the step boundary after
 * the next one where less than half a step of them is left (no sync: the
 * durable flush that follows syncs them). */
KIV_NODISCARD KIV_RETCODE pack_extend_ahead(PACK *pack);
/* Truncates or extends the file (its buffered tail written first), syncs
 * it, and adds newSize - oldSize to its size and the total. Zeros put ahead
 * of its end go too: the file's length is newSize after it. */
KIV_NODISCARD KIV_RETCODE pack_set_file_size(PACK *pack, PACK_FILE *file, uint32_t oldSize, uint32_t newSize);
/* Closes and removes one pack file (a missing file is no error). */
KIV_NODISCARD KIV_RETCODE pack_delete_file(PACK *pack, KIV_PACK_ID packId);
/* Closes one pack file and keeps its bytes under the name of the file with
 * PACK_SET_ASIDE_SUFFIX added (replacing an older one), out of the
 * database's files: recovery's answer to a newest file whose first mark
 * does not decode, which a power loss leaves but so does damage to a file
 * that held commits. */
#define PACK_SET_ASIDE_SUFFIX ".torn"
KIV_NODISCARD KIV_RETCODE pack_set_aside_file(PACK *pack, KIV_PACK_ID packId);
/* Deletes every file below drop_pack_id, syncs the directory unless
 * unsafe, then deletes drop_pack_id itself, so that a crash in between
 * leaves the drop file for recovery. Files above it stay. */
KIV_NODISCARD KIV_RETCODE pack_drop(PACK *pack, KIV_PACK_ID drop_pack_id, KIV_TRANS_DURABILITY durability);
/* Writes the buffered tail (no sync) and closes every file. The first
 * failure is returned; every file is closed anyway. */
KIV_NODISCARD KIV_RETCODE pack_close(PACK *pack);
/* Closes what is still open and frees the layer. NULL is ignored. */
void pack_free(PACK *pack);
/* The decoder's input: the byte at decoderByteOffset (a logical byte
 * offset, the address times 16), eEOD at decoderEndByteOffset. Bytes come
 * from a read-ahead of the data blocks of the offset's page, read at once;
 * a block past the file's last whole block is read alone, as zeros where
 * the file ends (also when the read-ahead cannot be allocated). */
KIV_NODISCARD KIV_RETCODE pack_decode_inputByte(KIV_INPUT_CTX pack, uint32_t *byte);
/* The same bytes lent in place (B_DECODER_VIEW_FCN): the rest of the
 * read-ahead from decoderByteOffset, up to decoderEndByteOffset; none when
 * the offset is outside the read-ahead (the byte callback then fills it). */
const uint8_t *pack_decode_view(KIV_INPUT_CTX pack, size_t *avail);
void pack_decode_skip(KIV_INPUT_CTX pack, size_t n);
uint64_t pack_get_last_txid(const PACK *pack);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv::tfs {

/* Physical block of logical block l within its file. */
constexpr uint64_t physicalBlock(uint64_t l) {
    return (l / PACK_DATA_BLOCKS_PER_PAGE) * PACK_BLOCKS_PER_PAGE + l % PACK_DATA_BLOCKS_PER_PAGE + 1;
}
/* Logical blocks held by a file of n bytes: 4,095 per whole page, and the
 * whole blocks after the header of a last, partial page. */
constexpr uint64_t logicalBlocks(uint64_t n) {
    const uint64_t rest = n % PACK_PAGE_SIZE;
    return n / PACK_PAGE_SIZE * PACK_DATA_BLOCKS_PER_PAGE +
           (rest > PACK_BLOCK_SIZE ? (rest - PACK_BLOCK_SIZE) / PACK_BLOCK_SIZE : 0);
}
constexpr uint64_t blockAddress(KIV_PACK_ID pack, uint64_t l) { return (uint64_t{pack} << PACK_ADDRESS_SHIFT) | l; }
constexpr KIV_PACK_ID packOf(uint64_t address) { return static_cast<KIV_PACK_ID>(address >> PACK_ADDRESS_SHIFT); }
constexpr uint64_t relativeBlock(uint64_t address) { return address & (PACK_LOGICAL_BLOCKS - 1); }

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_PACK_H */
