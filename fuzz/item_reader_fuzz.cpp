// item_reader_fuzz.cpp - libFuzzer target for the item floor's readers of
// each kind (item zero, row, index, join and blob node, R-tree node, hash
// bucket, blob chunk) over arbitrary stored bytes.
//
// An embedded file server is started once for its login; its dbReadItems
// slot is then replaced by one that answers every read with the input's
// stored bytes. Byte 0 picks the reader (bits 0-2) and how the answer comes:
// bit 6 copies the bytes into the read buffer instead of lending them, bit 7
// answers that the item is deleted. Bit 5 reads through the item cache as
// well (dio_get_item, and for rows also a batch of three by dio_read_rows).
// The rest is the stored item (a frame: header, encoded item or LZMA
// stream, padding), held in a block of its own size while lent. Checked:
//  - the reader returns a code and touches nothing outside its buffers
//    (AddressSanitizer);
//  - a success leaves the object CLEAN with content or NOTFOUND_CLEAN (a
//    deleted answer always the latter), its type the reader's kind;
//  - the object, whatever the outcome, is freed by the cache's destructor;
//  - through the cache, the get and the batch give the reader's code, and a
//    failed entry is left empty (its next get reads it again);
//  - the input's bytes are never changed, and every read buffer is back in
//    the handle's pool.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db_structs.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "stored_schemas.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The answer the fake dbReadItems gives.
const uint8_t *g_bytes = nullptr;
size_t g_size = 0;
bool g_copy = false;
bool g_deleted = false;
uint32_t g_reads = 0;

KIV_RETCODE answerRead(TX_USER, TX_DB, KIV_ITEMS *items) {
    ++g_reads;
    for (uint32_t i = 0; i < items->count; ++i) {
        KIV_ITEM &it = items->items[i];
        it.state = g_deleted ? KIV_ITEM_DELETED : KIV_ITEM_EXIST;
        if (g_deleted) continue;
        KIV_BUFFER *b = it.buffer;
        if (!g_copy && b->size == 0) {
            b_buffSetStatic(b, g_bytes, g_size);
        } else {
            b_buffReset(b);
            if (g_size != 0) check(b_buffEmitBytesBulk(b, g_bytes, g_size) == sOKAY);
            b->pos = 0;
        }
    }
    return sOKAY;
}

void newBuffer(void *tag, void *object) { b_buffInit(static_cast<KIV_BUFFER *>(object), static_cast<PSP_MEMTAG>(tag)); }
void dropBuffer(void *, void *object) { b_buffTerm(static_cast<KIV_BUFFER *>(object)); }

// A handle of two members made by hand: member 0 has the row decoders'
// table, member 1 the node decoders' keys. Only what the readers use is made.
struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    RT_CONN_INFO login{};

    Handle() {
        check(psp_init() == sOKAY);
        const char *base = std::getenv("TMPDIR");
        root = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kivfuzz-XXXXXX";
        check(mkdtemp(root.data()) != nullptr);
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        KIV_TFS tfs = &server->db_tfs;
        check(tx_login(tfs, nullptr, "fuzz", &login.userID, &login.uuid) == sOKAY);
        tfs->fcns.dbReadItems = answerRead;

        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        check(tag != nullptr);
        db = kiv::tagNew<KIV_DB_S>(tag);
        check(db != nullptr);
        db->head.mtag = tag;
        db->hTFS = tfs;
        db->magic = KIV_DB_MAGIC;
        login.db = db;
        check(kivErrorOpen(tag, &db->head.hErr) == sOKAY);
        check(dbConfigure(db, nullptr) == sOKAY);
        check(b_lzmaCreate(&db->lzma) == sOKAY);
        check(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, tag,
                               &db->head.db.bufferPool) == sOKAY);
        db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, 2);
        check(db->db_inst != nullptr);
        db->no_of_unions = 2;
        const SCH_INFO schemas[2] = {kivfuzz::rowSchema().sch, kivfuzz::nodeSchema().sch};
        for (KIV_UNO i = 0; i < 2; ++i) {
            DB_INSTANCE &m = db->db_inst[i];
            m.head.db = db;
            m.uno = i;
            m.tfs_conn = &login;
            m.dbID = 1;
            m.sch = schemas[i];
            b_buffInit(&m.decode_buffer, tag);
            check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder) == sOKAY);
            check(b_vcacheCreate(db->config.cache_size, sizeof(KIV_DB_OBJ), cache_cstr, cache_dstr, cache_convert,
                                 cache_full, cache_commit, &m, &m.cache) == sOKAY);
        }
        db->sch = db->db_inst[0].sch;
    }
    // The handle stays for the whole run; at exit the server stops and its
    // directory goes.
    ~Handle() {
        (void)tfst_term(server);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Handle &handle() {
    static Handle h;
    return h;
}

// The reader, its context, its member, the slot and drawer read and the
// object type it makes.
struct Reader {
    DIO_READ_FCN fcn;
    const void *ctx;
    KIV_UNO member;
    KIV_SLOT slot;
    KIV_DRAWER drawer;
    KIV_DB_OBJ_TYPE type;
};

Reader readerOf(uint8_t which) {
    static const KIV_DRAWER izDrawer = sch_tbl_drawer(kivfuzz::rowSchema().tbl);
    const kivfuzz::NodeSchema &n = kivfuzz::nodeSchema();
    switch (which & 7) {
        case 0:
            return {dio_read_iz, &izDrawer, 0, 0, izDrawer, KIV_DB_IZ_OBJ};
        case 1:
            return {dio_read_row, kivfuzz::rowSchema().tbl, 0, 5, izDrawer, KIV_DB_ROW_OBJ};
        case 2:
            return {dio_read_index_node, n.btree, 1, 5, sch_key_drawer_ndx(n.btree), KIV_DB_NODE_OBJ};
        case 3:
            return {dio_read_join_node, n.ref, 1, 5, sch_ref_drawer_ndx(n.ref), KIV_DB_NODE_OBJ};
        case 4:
            return {dio_read_blob_node, n.blob, 1, 5, sch_col_lob_drawer_ndx(n.blob), KIV_DB_NODE_OBJ};
        case 5:
            return {dio_read_rtree_node, n.rtree, 1, 5, sch_key_drawer_ndx(n.rtree), KIV_DB_RTREE_OBJ};
        case 6:
            return {dio_read_bucket, n.hash, 1, 5, sch_key_drawer_ndx(n.hash), KIV_DB_BUCKET_OBJ};
        default:
            return {dio_read_chunk, n.blob, 1, 5, sch_col_lob_drawer_ndx(n.blob), KIV_DB_CHUNK_OBJ};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    const Reader r = readerOf(data[0]);
    g_copy = (data[0] & 0x40) != 0;
    g_deleted = (data[0] & 0x80) != 0;
    g_bytes = data + 1;
    g_size = size - 1;
    g_reads = 0;
    const std::vector<uint8_t> before(g_bytes, g_bytes + g_size);
    DB_INSTANCE *dbi = &h.db->db_inst[r.member];

    KIV_DB_OBJ obj{};
    const KIV_RETCODE rc = r.fcn(r.ctx, r.slot, &obj, h.db->head.hErr, dbi);
    check(g_reads == 1);
    if (rc == sOKAY) {
        check(obj.type == r.type);
        if (g_deleted)
            check(obj.status == KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN);
        else
            check(obj.status == KIV_DB_OBJ_STATUS_CLEAN);
    } else {
        check(rc < 0);
    }
    cache_dstr(&obj, dbi);

    if ((data[0] & 0x20) != 0) {
        // Through the cache: the same code; a failed entry stays empty, so
        // the next get reads it again.
        const KIV_ERR hErr = h.db->head.hErr;
        for (int pass = 0; pass < 2; ++pass) {
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            g_reads = 0;
            const KIV_RETCODE got =
                dio_get_item(r.ctx, r.drawer, r.slot, NOPGHOLD, r.fcn, nullptr, nullptr, &st, hErr, dbi);
            check(got == rc);
            check(g_reads == (rc == sOKAY && pass == 1 ? 0u : 1u));
            if (got == sOKAY) check(st == obj.status);
        }
        if (r.fcn == dio_read_row) {
            KIV_DB_OBJ objs[3] = {};
            READ_ITEM_INFO ri[3] = {{5, KIV_FALSE, &objs[0], nullptr},
                                    {6, KIV_FALSE, &objs[1], nullptr},
                                    {9, KIV_FALSE, &objs[2], nullptr}};
            g_reads = 0;
            const KIV_RETCODE got = dio_read_rows(kivfuzz::rowSchema().tbl, ri, 3, hErr, dbi);
            check(got == rc && g_reads == 1);
            for (KIV_DB_OBJ &o : objs) {
                if (got != sOKAY) check(o.status == KIV_DB_OBJ_STATUS_UNKNOWN);
                if (got == sOKAY) check(o.type == KIV_DB_ROW_OBJ && o.status == obj.status);
                cache_dstr(&o, dbi);
            }
        }
        check(dbiClearDrawerCache(dbi, r.drawer) == sOKAY);
    }
    check(g_size == 0 || std::memcmp(before.data(), g_bytes, g_size) == 0);
    // The read buffer is back in the pool: taking one gives the same block
    // again, which owns nothing that the input lent.
    auto *b = kiv::poolNew<KIV_BUFFER>(h.db->head.db.bufferPool, PSP_MEM_PLAIN);
    check(b != nullptr);
    check(b->size != 0 || b->data.ptr == nullptr);
    psp_poolPut(h.db->head.db.bufferPool, b);
    return 0;
}
