// item_commit_test.cpp - changed items leaving the cache: the write lists a
// precommit sends (order, counts, kinds), what reaches the pack files
// (forms, LZMA framing, enciphering), the statuses a commit leaves, the full
// callback, the marks, the re-enciphering of stored items, and failures of
// memory and of the file server that must leave empty lists behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/psp.h"
#include "base/stored/item_frame.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"
#include "test_cipher.h"
#include "tfs_forward.h"

namespace {

using kivtest::kReferenceCatalog;

constexpr KIV_DRAWER_TYPE kKinds[] = {KIV_DRAWER_BTREE, KIV_DRAWER_HASH,  KIV_DRAWER_REF,
                                      KIV_DRAWER_BLOB,  KIV_DRAWER_TABLE, KIV_DRAWER_RTREE};

// What one dbWriteItems call carried.
struct WriteCall {
    std::vector<KIV_DRAWER_UPDATES> drawers;
    std::vector<KIV_ITEM> inserted, updated, deleted;
};
std::vector<WriteCall> gWrites;
TX_DBWRITEITEMS_FCN gRealWrite = nullptr;

KIV_RETCODE captureWrite(TX_USER user, TX_DB db, uint32_t n, const KIV_DRAWER_UPDATES *du, KIV_ITEM *ins, KIV_ITEM *upd,
                         KIV_ITEM *del) {
    WriteCall c;
    c.drawers.assign(du, du + n);
    uint32_t ni = 0, nu = 0, nd = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ni += du[i].num_inserts;
        nu += du[i].num_updates;
        nd += du[i].num_deletes;
    }
    c.inserted.assign(ins, ins + ni);
    c.updated.assign(upd, upd + nu);
    c.deleted.assign(del, del + nd);
    gWrites.push_back(c);
    return gRealWrite(user, db, n, du, ins, upd, del);
}

// Puts a capturing function in the place of one of the handle's file server
// functions while it lives; *real keeps the one it replaced, for the capture
// to call on.
template <typename Fn>
class FcnHook {
  public:
    FcnHook(Fn *place, Fn *real, Fn capture) : place_(place), real_(real) {
        *real_ = *place_;
        *place_ = capture;
    }
    ~FcnHook() { *place_ = *real_; }
    FcnHook(const FcnHook &) = delete;
    FcnHook &operator=(const FcnHook &) = delete;

  private:
    Fn *place_;
    Fn *real_;
};

// Puts captureWrite in front of the handle's dbWriteItems while it lives.
class WriteCapture : FcnHook<TX_DBWRITEITEMS_FCN> {
  public:
    explicit WriteCapture(KIV_TFS t) : FcnHook(&t->fcns.dbWriteItems, &gRealWrite, captureWrite) { gWrites.clear(); }
};

// The option texts of dbVacuum calls while a VacuumCapture lives.
std::vector<std::string> gVacuumOpts;
TX_DBVACUUM_FCN gRealVacuum = nullptr;
KIV_RETCODE captureVacuum(TX_USER user, TX_DB db, const char *opts) {
    gVacuumOpts.emplace_back(opts != nullptr ? opts : "(null)");
    return gRealVacuum(user, db, opts);
}
class VacuumCapture : FcnHook<TX_DBVACUUM_FCN> {
  public:
    explicit VacuumCapture(KIV_TFS t) : FcnHook(&t->fcns.dbVacuum, &gRealVacuum, captureVacuum) { gVacuumOpts.clear(); }
};

// The operation codes of dbOperation calls while an OperationCapture lives.
std::vector<KIV_DB_OPERATION> gOps;
TX_DBOPERATION_FCN gRealOperation = nullptr;
KIV_RETCODE captureOperation(TX_USER user, TX_DB db, KIV_DB_OPERATION op) {
    gOps.push_back(op);
    return gRealOperation(user, db, op);
}
class OperationCapture : FcnHook<TX_DBOPERATION_FCN> {
  public:
    explicit OperationCapture(KIV_TFS t) : FcnHook(&t->fcns.dbOperation, &gRealOperation, captureOperation) {
        gOps.clear();
    }
};
using Ops = std::vector<KIV_DB_OPERATION>;

// A stored item as read back: its state, header format and object.
struct Stored {
    KIV_ITEM_STATE state = KIV_ITEM_DELETED;
    KIV_ITEM_FORMAT format{};
    std::string raw;     // the bytes as stored
    std::string payload; // a chunk's bytes, or an item zero's dbKey
    KIV_SLOT next = 0;   // an item zero's next slot
};

class ItemCommit : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_.full = cache_full;
        callbacks_.commit = cache_commit;
        ASSERT_EQ(sOKAY,
                  psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &payloadTag_, __FILE__, __LINE__));
    }
    void TearDown() override {
        CoreDbTest::TearDown(); // closeDb destroys each handle's compressor
        PSP_FREE_TAG(payloadTag_);
    }

    KIV_DB open(const char *name, KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_EXPANDED,
                const KIV_DB_SETTINGS *settings = nullptr) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db, settings));
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, b_lzmaCreate(&db->lzma));
        db->config.item_format = format;
        return db;
    }
    void close(KIV_DB db) { EXPECT_EQ(sOKAY, closeDb(db)); }

    static KIV_DRAWER_INFO *addDrawer(DB_INSTANCE &m, KIV_DRAWER id, KIV_DRAWER_TYPE type) {
        auto *di = kiv::tagNew<KIV_DRAWER_INFO>(m.head.db->head.mtag);
        di->head.drawerId = id;
        di->head.drawerType = static_cast<uint32_t>(type);
        EXPECT_EQ(sOKAY, b_vcacheAddSubcache(m.cache, di, &di->subcache));
        return di;
    }

    // Holds slot for writing, adding it when the cache has no entry for it.
    static KIV_DB_OBJ *hold(KIV_DRAWER_INFO *di, KIV_SLOT slot, BVCACHE_ITEM_HANDLE *h) {
        void *o = nullptr;
        if (b_vcacheFindOr(di->subcache, slot, KIV_FORWARD, KIV_TRUE, &o, h) == sOKAY) {
            if ((*h)->id == slot) return static_cast<KIV_DB_OBJ *>(o);
            b_vcacheRelease(*h);
        }
        EXPECT_EQ(sOKAY, b_vcacheAdd(di->subcache, slot, KIV_TRUE, &o, h));
        return static_cast<KIV_DB_OBJ *>(o);
    }

    // Writes a chunk holding bytes at slot with the given status.
    static void putChunk(DB_INSTANCE &m, KIV_DRAWER_INFO *di, KIV_SLOT slot, const std::string &bytes,
                         KIV_DB_OBJ_STATUS status, bool unicode = false) {
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_DB_OBJ *obj = hold(di, slot, &h);
        ASSERT_NE(nullptr, obj);
        (void)m;
        // The bytes live on a tag of their own, so that the handle's tag
        // shows only what the engine takes.
        const PSP_MEMTAG tag = payloadTag_;
        obj->type = KIV_DB_CHUNK_OBJ;
        obj->obj.chunk = KIV_CHUNK{tag,
                                   slot,
                                   1,
                                   static_cast<uint32_t>(bytes.size()),
                                   unicode ? KIV_TRUE : KIV_FALSE,
                                   kiv::tagNewArray<uint8_t>(tag, bytes.size() + 1)};
        std::memcpy(obj->obj.chunk.bytes, bytes.data(), bytes.size());
        obj->status = status;
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    }

    // Writes the drawer's item zero, its dbKey holding key (16 bytes).
    static void putItemZero(DB_INSTANCE &m, KIV_DRAWER_INFO *di, const char *key, KIV_SLOT next,
                            KIV_DB_OBJ_STATUS status) {
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_DB_OBJ *obj = hold(di, 0, &h);
        ASSERT_NE(nullptr, obj);
        iz_init(&obj->obj.iz, m.head.db->head.mtag);
        obj->type = KIV_DB_IZ_OBJ;
        obj->obj.iz.next = next;
        std::memcpy(obj->obj.iz.dbKey, key, 16);
        obj->status = status;
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    }

    static KIV_DB_OBJ_STATUS statusOf(KIV_DRAWER_INFO *di, KIV_SLOT slot) {
        void *o = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        if (b_vcacheFindOr(di->subcache, slot, KIV_FORWARD, KIV_FALSE, &o, &h) != sOKAY)
            return KIV_DB_OBJ_STATUS_UNKNOWN;
        const KIV_DB_OBJ_STATUS s = h->id == slot ? static_cast<KIV_DB_OBJ *>(o)->status : KIV_DB_OBJ_STATUS_UNKNOWN;
        b_vcacheRelease(h);
        return s;
    }

    // Reads one stored item through the file server and decodes it.
    static Stored readBack(DB_INSTANCE &m, KIV_DRAWER_TYPE type, KIV_DRAWER drawer, KIV_SLOT slot,
                           KIV_ENCRYPT enc_in = nullptr, bool decode = true) {
        const PSP_MEMTAG tag = m.head.db->head.mtag;
        Stored out;
        KIV_BUFFER raw, plain;
        b_buffInit(&raw, tag);
        b_buffInit(&plain, tag);
        auto *items = kiv::tagNew<KIV_ITEMS>(tag);
        items->drawerType = type;
        items->drawerId = drawer;
        items->count = 1;
        items->items[0] = KIV_ITEM{type, drawer, slot, 0, KIV_ITEM_EXIST, KIV_ITEM_FORMAT{}, &raw};
        EXPECT_EQ(sOKAY, tx_dbReadItems(m.tfs_conn->userID, m.dbID, items));
        out.state = items->items[0].state;
        PSP_FREE_MEM(items, tag);
        if (out.state == KIV_ITEM_EXIST) out.raw.assign(raw.data.str, raw.len);
        if (out.state == KIV_ITEM_EXIST && decode) {
            EXPECT_EQ(sOKAY, obj_convert_in(&plain, &raw, enc_in, &out.format, m.head.db->lzma));
            B_DECODER dec = nullptr;
            EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &plain, tag, &dec));
            const bool compact = out.format == KIV_ITEM_FORMAT_COMPACT;
            if (slot == 0) {
                KIV_ITEM_ZERO iz;
                iz_init(&iz, tag);
                EXPECT_EQ(sOKAY, compact ? iz_unpack_compact(&iz, dec, tag) : iz_unpack_expanded(&iz, dec, tag));
                out.payload.assign(reinterpret_cast<const char *>(iz.dbKey), 16);
                out.next = iz.next;
                iz_free(&iz);
            } else {
                KIV_CHUNK c{};
                EXPECT_EQ(sOKAY, compact ? chunk_unpack_compact(&c, dec, tag) : chunk_unpack_expanded(&c, dec, tag));
                if (c.bytes != nullptr) out.payload.assign(reinterpret_cast<const char *>(c.bytes), c.len);
                chunk_free(&c);
            }
            b_decoderDestroy(dec);
        }
        b_buffTerm(&plain);
        b_buffTerm(&raw);
        return out;
    }

    // A stored item's bytes out of their frame (no cipher), with a decoder
    // over them; all freed when it goes.
    struct Unframed {
        Unframed(const std::string &stored, LZMA lzma) {
            b_buffInit(&raw, payloadTag_);
            b_buffInit(&plain, payloadTag_);
            b_buffSetStatic(&raw, stored.data(), stored.size());
            convertRc = obj_convert_in(&plain, &raw, nullptr, &format, lzma);
            if (convertRc == sOKAY)
                decoderRc = b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &plain, payloadTag_, &dec);
        }
        ~Unframed() {
            if (dec != nullptr) b_decoderDestroy(dec);
            b_buffTerm(&plain);
            b_buffTerm(&raw);
        }
        Unframed(const Unframed &) = delete;
        Unframed &operator=(const Unframed &) = delete;

        KIV_BUFFER raw, plain;
        KIV_ITEM_FORMAT format{};
        KIV_RETCODE convertRc = eSYS_ERROR;
        KIV_RETCODE decoderRc = eSYS_ERROR;
        B_DECODER dec = nullptr;
    };

    // Every byte of the database's pack files.
    std::string packBytes(const char *name) const {
        std::string all;
        for (const auto &e : std::filesystem::recursive_directory_iterator(tmp_.path())) {
            if (e.path().extension() != ".pack") continue;
            if (e.path().parent_path().filename().string().find(name) == std::string::npos) continue;
            std::ifstream f(e.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), {});
        }
        return all;
    }

    static bool listsEmpty(const DB_INSTANCE &m) {
        return m.itemInsertList.num == 0 && m.itemUpdateList.num == 0 && m.itemDeleteList.num == 0 &&
               m.drawerUpdateList.num == 0;
    }

    static inline PSP_MEMTAG payloadTag_ = nullptr;
};

// Lets the free helpers below write chunks.
struct ItemCommitPeer : ItemCommit {
    static void put(DB_INSTANCE &m, KIV_DRAWER_INFO *di, KIV_SLOT s, const std::string &bytes, KIV_DB_OBJ_STATUS st) {
        putChunk(m, di, s, bytes, st);
    }
};

// Of one length whatever the numbers, so that a new round's items need no
// more room than the last round's.
std::string payloadOf(KIV_DRAWER d, KIV_SLOT s, int round) {
    char text[64];
    std::snprintf(text, sizeof text, "drawer %04u slot %06u round %06d", static_cast<unsigned>(d),
                  static_cast<unsigned>(s), round);
    return text;
}

// Random inserts, updates and deletes over drawers of all six kinds: each
// drawer's items are contiguous in every list, in the order of the drawer
// update list (kind from the largest, then drawer, then ascending slot),
// the counts match, and a fresh handle reads back what was written.
TEST_F(ItemCommit, WriteListsFollowTheDrawerOrderAndReadBackEqual) {
    KIV_DB db = open("lists");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    std::map<KIV_DRAWER, KIV_DRAWER_INFO *> drawers;
    KIV_DRAWER id = 20;
    for (KIV_DRAWER_TYPE k : kKinds)
        for (int j = 0; j < 2; ++j, ++id) drawers[id] = addDrawer(m, id, k);
    std::mt19937 rng(7);
    std::map<std::pair<KIV_DRAWER, KIV_SLOT>, std::string> model; // live items
    {
        WriteCapture cap(tfs());
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            std::map<std::pair<KIV_DRAWER, KIV_SLOT>, char> done; // what the round did to each item
            for (int n = 0; n < 60; ++n) {
                const KIV_DRAWER d = 20 + static_cast<KIV_DRAWER>(rng() % 12);
                const KIV_SLOT s = 1 + rng() % 8;
                const auto key = std::make_pair(d, s);
                if (done.count(key) != 0) continue;
                if (model.count(key) == 0) {
                    model[key] = payloadOf(d, s, round);
                    putChunk(m, drawers[d], s, model[key], KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
                    done[key] = 'i';
                } else if (rng() % 3 == 0) {
                    model.erase(key);
                    putChunk(m, drawers[d], s, "", KIV_DB_OBJ_STATUS_DELETED_DIRTY);
                    done[key] = 'd';
                } else {
                    model[key] = payloadOf(d, s, round);
                    putChunk(m, drawers[d], s, model[key], KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
                    done[key] = 'u';
                }
            }
            gWrites.clear();
            ASSERT_EQ(sOKAY, dio_flush(db));
            ASSERT_EQ(1u, gWrites.size());
            const WriteCall &w = gWrites[0];
            EXPECT_TRUE(listsEmpty(m));
            // The drawers in order: kind descending, then drawer ascending, each once.
            for (size_t i = 1; i < w.drawers.size(); ++i) {
                const auto prevKind = drawers[w.drawers[i - 1].drawerId]->head.drawerType;
                const auto kind = drawers[w.drawers[i].drawerId]->head.drawerType;
                EXPECT_TRUE(prevKind > kind || (prevKind == kind && w.drawers[i - 1].drawerId < w.drawers[i].drawerId))
                    << "drawer " << w.drawers[i].drawerId << " after " << w.drawers[i - 1].drawerId;
            }
            // Each list: the drawers' runs in the same order, slots ascending, counts as recorded.
            size_t at[3] = {0, 0, 0};
            const std::vector<KIV_ITEM> *lists[3] = {&w.inserted, &w.updated, &w.deleted};
            const char kinds[3] = {'i', 'u', 'd'};
            std::map<std::pair<KIV_DRAWER, KIV_SLOT>, char> seen;
            for (const KIV_DRAWER_UPDATES &du : w.drawers) {
                const uint32_t counts[3] = {du.num_inserts, du.num_updates, du.num_deletes};
                EXPECT_GT(counts[0] + counts[1] + counts[2], 0u);
                for (int l = 0; l < 3; ++l) {
                    for (uint32_t c = 0; c < counts[l]; ++c, ++at[l]) {
                        ASSERT_LT(at[l], lists[l]->size());
                        const KIV_ITEM &it = (*lists[l])[at[l]];
                        EXPECT_EQ(du.drawerId, it.drawerId);
                        EXPECT_EQ(drawers[du.drawerId]->head.drawerType, static_cast<uint32_t>(it.drawerType));
                        EXPECT_EQ(l == 2 ? KIV_ITEM_DELETED : KIV_ITEM_EXIST, it.state);
                        if (c > 0) {
                            EXPECT_LT((*lists[l])[at[l] - 1].slot, it.slot);
                        }
                        seen[{it.drawerId, it.slot}] = kinds[l];
                    }
                }
            }
            for (int l = 0; l < 3; ++l) EXPECT_EQ(lists[l]->size(), at[l]);
            EXPECT_EQ(done, seen) << "every change written once, in its own list";
            for (const auto &[key, what] : done) {
                const KIV_DB_OBJ_STATUS st = statusOf(drawers[key.first], key.second);
                if (st != KIV_DB_OBJ_STATUS_UNKNOWN) {
                    EXPECT_EQ(what == 'd' ? KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN : KIV_DB_OBJ_STATUS_CLEAN, st);
                }
            }
            EXPECT_EQ(0u, b_vcacheGetModifiedCount(m.cache));
        }
    }
    std::map<KIV_DRAWER, KIV_DRAWER_TYPE> kindOf;
    for (const auto &[d, di] : drawers) kindOf[d] = static_cast<KIV_DRAWER_TYPE>(di->head.drawerType);
    close(db);
    db = open("lists");
    ASSERT_NE(nullptr, db);
    for (const auto &[d, kind] : kindOf) {
        for (KIV_SLOT s = 1; s <= 8; ++s) {
            const auto it = model.find({d, s});
            const Stored got = readBack(db->db_inst[0], kind, d, s);
            if (it == model.end()) {
                EXPECT_NE(KIV_ITEM_EXIST, got.state) << d << "/" << s;
            } else {
                EXPECT_EQ(KIV_ITEM_EXIST, got.state) << d << "/" << s;
                EXPECT_EQ(it->second, got.payload) << d << "/" << s;
            }
        }
    }
}

// Three updates and one delete in a drawer give one entry {0, 3, 1}; an item
// made and deleted in the same transaction gives nothing at all.
TEST_F(ItemCommit, OneDrawerEntryCountsItsChanges) {
    KIV_DB db = open("counts");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    KIV_DRAWER_INFO *di = addDrawer(m, 9, KIV_DRAWER_TABLE);
    for (KIV_SLOT s = 1; s <= 4; ++s) putChunk(m, di, s, "first", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    WriteCapture cap(tfs());
    for (KIV_SLOT s = 1; s <= 3; ++s) putChunk(m, di, s, "second", KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    putChunk(m, di, 4, "", KIV_DB_OBJ_STATUS_DELETED_DIRTY);
    putChunk(m, di, 5, "gone", KIV_DB_OBJ_STATUS_INSERTED_DELETED);
    ASSERT_EQ(sOKAY, dio_flush(db));
    ASSERT_EQ(1u, gWrites.size());
    const WriteCall &w = gWrites[0];
    ASSERT_EQ(1u, w.drawers.size());
    EXPECT_EQ(9u, w.drawers[0].drawerId);
    EXPECT_EQ(0u, w.drawers[0].num_inserts);
    EXPECT_EQ(3u, w.drawers[0].num_updates);
    EXPECT_EQ(1u, w.drawers[0].num_deletes);
    EXPECT_EQ(4u, w.deleted.at(0).slot);
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(di, 1));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(di, 4));
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m, KIV_DRAWER_TABLE, 9, 4).state);
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m, KIV_DRAWER_TABLE, 9, 5).state);
    EXPECT_EQ("second", readBack(m, KIV_DRAWER_TABLE, 9, 2).payload);
    // Nothing changed: no write at all.
    gWrites.clear();
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_TRUE(gWrites.empty());
}

// The stored form: with COMPACT every item is compact, item zero included;
// with EXPANDED item zero is expanded and a chunk follows its unicode flag.
// Items of 4,096 encoded bytes and more are LZMA-framed.
TEST_F(ItemCommit, FormatsAndCompression) {
    struct Case {
        KIV_ITEM_FORMAT option;
        bool unicode;
        KIV_ITEM_FORMAT zero, chunk;
    } cases[] = {
        {KIV_ITEM_FORMAT_COMPACT, false, KIV_ITEM_FORMAT_COMPACT, KIV_ITEM_FORMAT_COMPACT},
        {KIV_ITEM_FORMAT_EXPANDED, false, KIV_ITEM_FORMAT_EXPANDED, KIV_ITEM_FORMAT_EXPANDED},
        {KIV_ITEM_FORMAT_EXPANDED, true, KIV_ITEM_FORMAT_EXPANDED, KIV_ITEM_FORMAT_COMPACT},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "forms" + std::to_string(n++);
        KIV_DB db = open(name.c_str(), c.option);
        ASSERT_NE(nullptr, db);
        DB_INSTANCE &m = db->db_inst[0];
        KIV_DRAWER_INFO *di = addDrawer(m, 7, KIV_DRAWER_BLOB);
        putItemZero(m, di, "0123456789abcdef", 4, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
        putChunk(m, di, 1, "short", KIV_DB_OBJ_STATUS_INSERTED_DIRTY, c.unicode);
        putChunk(m, di, 2, std::string(4200, 'z'), KIV_DB_OBJ_STATUS_INSERTED_DIRTY, c.unicode);
        putChunk(m, di, 3, std::string(3000, 'y'), KIV_DB_OBJ_STATUS_INSERTED_DIRTY, c.unicode);
        ASSERT_EQ(sOKAY, dio_flush(db));
        const Stored zero = readBack(m, KIV_DRAWER_BLOB, 7, 0);
        EXPECT_EQ(c.zero, zero.format);
        EXPECT_EQ("0123456789abcdef", zero.payload);
        EXPECT_EQ(4u, zero.next);
        const Stored small = readBack(m, KIV_DRAWER_BLOB, 7, 1);
        EXPECT_EQ(c.chunk, small.format);
        EXPECT_EQ("short", small.payload);
        const Stored big = readBack(m, KIV_DRAWER_BLOB, 7, 2);
        EXPECT_EQ(std::string(4200, 'z'), big.payload);
        ASSERT_FALSE(big.raw.empty());
        EXPECT_EQ(KIV_COMPRESS_LZMA, big.raw[0] & 0x0F) << "an item past the minimum is LZMA-framed";
        EXPECT_LT(big.raw.size(), 1000u);
        const Stored mid = readBack(m, KIV_DRAWER_BLOB, 7, 3);
        ASSERT_FALSE(mid.raw.empty());
        EXPECT_EQ(KIV_COMPRESS_NONE, mid.raw[0] & 0x0F) << "an item below the minimum is stored plain";
        EXPECT_EQ(0u, mid.raw.size() % KIV_ITEM_FRAME_ALIGN);
    }
}

// Rows, nodes and buckets take the form of the schema drawer they belong to
// (its compact flag), unless the database stores every item compact.
TEST_F(ItemCommit, TheDrawerDecidesTheFormOfRowsNodesAndBuckets) {
    for (KIV_ITEM_FORMAT option : {KIV_ITEM_FORMAT_EXPANDED, KIV_ITEM_FORMAT_COMPACT}) {
        SCOPED_TRACE(option);
        const std::string name = option == KIV_ITEM_FORMAT_COMPACT ? "nodes_c" : "nodes_e";
        KIV_DB db = open(name.c_str(), option);
        ASSERT_NE(nullptr, db);
        DB_INSTANCE &m = db->db_inst[0];
        const SCH_INFO sch = m.sch;
        // The B-tree key's and the hash key's drawers store compact, the
        // reference's and the large object's do not.
        const_cast<SCH_DRAWER_INFO>(sch_drawer(sch, 6))->compact = KIV_TRUE;
        const_cast<SCH_DRAWER_INFO>(sch_drawer(sch, 9))->compact = KIV_TRUE;
        SCH_KEY_INFO_C btreeKey = sch_drawer_key(sch_drawer(sch, 6));
        SCH_KEY_INFO_C hashKey = sch_drawer_key(sch_drawer(sch, 9));
        SCH_REF_INFO_C ref = sch_drawer_ref(sch_drawer(sch, 10));
        SCH_COL_INFO_C blobCol = sch_drawer_blob_col(sch_drawer(sch, 7));
        ASSERT_TRUE(btreeKey != nullptr && hashKey != nullptr && ref != nullptr && blobCol != nullptr);
        struct NodeCase {
            KIV_DRAWER drawer;
            KIV_DRAWER_TYPE kind;
            KIV_NODE_TYPE type;
            const void *ptr;
            bool compact;
        } nodes[] = {{6, KIV_DRAWER_BTREE, KIV_INDEX_NODE, btreeKey, true},
                     {10, KIV_DRAWER_REF, KIV_JOIN_NODE, ref, false},
                     {7, KIV_DRAWER_BLOB, KIV_BLOB_NODE, blobCol, false}};
        for (const NodeCase &c : nodes) {
            KIV_DRAWER_INFO *di = addDrawer(m, c.drawer, c.kind);
            BVCACHE_ITEM_HANDLE h = nullptr;
            KIV_DB_OBJ *obj = hold(di, 1, &h);
            ASSERT_NE(nullptr, obj);
            obj->type = KIV_DB_NODE_OBJ;
            obj->obj.node = KIV_NODE{};
            obj->obj.node.tag = payloadTag_;
            obj->obj.node.slot = 1;
            obj->obj.node.type = c.type;
            obj->obj.node.ptr = const_cast<void *>(c.ptr);
            obj->obj.node.slotData = static_cast<KIV_NODE_SLOT_DATA *>(PSP_GET_MEM(
                sizeof(KIV_NODE_SLOT_DATA) + KIV_NODE_MAX_ENTRIES * 64, payloadTag_, PSP_MEM_ZERO, nullptr));
            obj->obj.node.slotData->children[0] = 77 + c.drawer;
            obj->status = KIV_DB_OBJ_STATUS_INSERTED_DIRTY;
            ASSERT_EQ(sOKAY, b_vcacheWrite(h));
        }
        const_cast<SCH_DRAWER_INFO>(sch_drawer(sch, 5))->compact = KIV_TRUE;
        for (KIV_DRAWER d : {KIV_DRAWER(5), KIV_DRAWER(8)}) {
            // An empty row of the drawer's table, its first column set.
            SCH_TBL_INFO_C t = sch_drawer_table(sch_drawer(sch, d));
            ASSERT_NE(nullptr, t);
            KIV_BUFFER empty;
            b_buffInit(&empty, payloadTag_);
            uint8_t terminators[3] = {0, 0, 0};
            b_buffSetStatic(&empty, terminators, sizeof terminators);
            B_DECODER dec = nullptr;
            ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, payloadTag_, &dec));
            KIV_DRAWER_INFO *rd = addDrawer(m, d, KIV_DRAWER_TABLE);
            BVCACHE_ITEM_HANDLE rh = nullptr;
            KIV_DB_OBJ *row = hold(rd, 3, &rh);
            ASSERT_NE(nullptr, row);
            row->type = KIV_DB_ROW_OBJ;
            ASSERT_EQ(sOKAY, row_unpack_compact(&row->obj.row, dec, 3, t, payloadTag_, nullptr, nullptr));
            b_decoderDestroy(dec);
            SCH_COL_INFO_C c0 = t->cols[0];
            const int32_t v = static_cast<int32_t>(40 + d);
            std::memcpy(static_cast<uint8_t *>(row->obj.row.data.buffer.col_data) + c0->ptr, &v, 4);
            if (c0->has_value_off) static_cast<uint8_t *>(row->obj.row.data.buffer.col_data)[c0->has_value_off] = 1;
            row->obj.row.data.buffer.col_status[0] = vsOKAY;
            row->status = KIV_DB_OBJ_STATUS_INSERTED_DIRTY;
            ASSERT_EQ(sOKAY, b_vcacheWrite(rh));
        }
        KIV_DRAWER_INFO *hd = addDrawer(m, 9, KIV_DRAWER_HASH);
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_DB_OBJ *obj = hold(hd, 1, &h);
        ASSERT_NE(nullptr, obj);
        obj->type = KIV_DB_BUCKET_OBJ;
        obj->obj.bucket = KIV_BUCKET{};
        obj->obj.bucket.tag = payloadTag_;
        obj->obj.bucket.ki = hashKey;
        obj->obj.bucket.depth = 5;
        obj->status = KIV_DB_OBJ_STATUS_INSERTED_DIRTY;
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
        ASSERT_EQ(sOKAY, dio_flush(db));

        for (const NodeCase &c : nodes) {
            SCOPED_TRACE(c.drawer);
            const Stored got = readBack(m, c.kind, c.drawer, 1, nullptr, false);
            ASSERT_EQ(KIV_ITEM_EXIST, got.state);
            const bool compact = option == KIV_ITEM_FORMAT_COMPACT || c.compact;
            const Unframed u(got.raw, db->lzma);
            ASSERT_EQ(sOKAY, u.convertRc);
            EXPECT_EQ(compact ? KIV_ITEM_FORMAT_COMPACT : KIV_ITEM_FORMAT_EXPANDED, u.format);
            ASSERT_EQ(sOKAY, u.decoderRc);
            B_DECODER dec = u.dec;
            KIV_NODE n{};
            KIV_RETCODE rc = eSYS_ERROR;
            if (c.type == KIV_INDEX_NODE)
                rc = compact ? node_unpack_compact_index(&n, btreeKey, dec, payloadTag_)
                             : node_unpack_expanded_index(&n, btreeKey, dec, payloadTag_);
            else if (c.type == KIV_JOIN_NODE)
                rc = compact ? node_unpack_compact_join(&n, ref, dec, payloadTag_)
                             : node_unpack_expanded_join(&n, ref, dec, payloadTag_);
            else
                rc = compact ? node_unpack_compact_blob(&n, blobCol, dec, payloadTag_)
                             : node_unpack_expanded_blob(&n, blobCol, dec, payloadTag_);
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(0u, n.used);
            if (!compact) { // the compact form of an empty node keeps only its count
                EXPECT_EQ(77u + c.drawer, n.slotData->children[0]);
            }
            node_free(&n);
        }
        // Rows: the owner table's drawer stores compact, the member table's not.
        for (KIV_DRAWER d : {KIV_DRAWER(5), KIV_DRAWER(8)}) {
            SCOPED_TRACE(d);
            const bool compact = option == KIV_ITEM_FORMAT_COMPACT || d == 5;
            const Stored got = readBack(m, KIV_DRAWER_TABLE, d, 3, nullptr, false);
            ASSERT_EQ(KIV_ITEM_EXIST, got.state);
            const Unframed u(got.raw, db->lzma);
            ASSERT_EQ(sOKAY, u.convertRc);
            EXPECT_EQ(compact ? KIV_ITEM_FORMAT_COMPACT : KIV_ITEM_FORMAT_EXPANDED, u.format);
            ASSERT_EQ(sOKAY, u.decoderRc);
            B_DECODER dec = u.dec;
            KIV_ROW back{};
            SCH_TBL_INFO_C t = sch_drawer_table(sch_drawer(sch, d));
            ASSERT_EQ(sOKAY, compact ? row_unpack_compact(&back, dec, 3, t, payloadTag_, nullptr, nullptr)
                                     : row_unpack_expanded(&back, dec, 3, t, payloadTag_, nullptr, nullptr));
            ASSERT_EQ(KIV_ROW_FORMAT_BUFFER, back.format);
            int32_t first = 0;
            std::memcpy(&first, static_cast<uint8_t *>(back.data.buffer.col_data) + t->cols[0]->ptr, 4);
            EXPECT_EQ(static_cast<int32_t>(40 + d), first);
            EXPECT_EQ(vsOKAY, back.data.buffer.col_status[0]);
            row_free(&back);
        }
        const Stored bucket = readBack(m, KIV_DRAWER_HASH, 9, 1, nullptr, false);
        ASSERT_EQ(KIV_ITEM_EXIST, bucket.state);
        ASSERT_FALSE(bucket.raw.empty());
        EXPECT_EQ(static_cast<int>(KIV_ITEM_FORMAT_COMPACT), bucket.raw[0] & 0xF0) << "the hash drawer stores compact";
        close(db);
    }
}

// With a cipher on the drawer only item zero is stored as plaintext: the
// pack files hold its key bytes but no chunk's text, and the chunks read
// back through the drawer's decryption.
TEST_F(ItemCommit, OnlyItemZeroIsStoredInPlaintext) {
    KIV_DB db = open("secret");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    KIV_ENCRYPT_S cipher{};
    testcipher::makeCipher(cipher, 0x5A);
    cipher.head.encFcn = testcipher::xorCipher;
    KIV_DRAWER_INFO *di = addDrawer(m, 6, KIV_DRAWER_TABLE);
    di->enc_in = &cipher;
    di->enc_out = &cipher;
    putItemZero(m, di, "ITEMZERO-PLAINTX", 3, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    putChunk(m, di, 1, "SECRET-PAYLOAD-ONE", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    putChunk(m, di, 2, "SECRET-PAYLOAD-TWO" + std::string(5000, 'q'), KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    const std::string packs = packBytes("secret");
    ASSERT_FALSE(packs.empty());
    EXPECT_NE(std::string::npos, packs.find("ITEMZERO-PLAINTX"));
    EXPECT_EQ(std::string::npos, packs.find("SECRET-PAYLOAD"));
    EXPECT_EQ(std::string::npos, packs.find(std::string(64, 'q')));
    EXPECT_EQ("SECRET-PAYLOAD-ONE", readBack(m, KIV_DRAWER_TABLE, 6, 1, &cipher).payload);
    EXPECT_EQ("SECRET-PAYLOAD-TWO" + std::string(5000, 'q'), readBack(m, KIV_DRAWER_TABLE, 6, 2, &cipher).payload);
    EXPECT_EQ("ITEMZERO-PLAINTX", readBack(m, KIV_DRAWER_TABLE, 6, 0).payload);

    // Re-enciphering with a new key: item zero is copied unchanged, a chunk
    // comes out under the new key, a missing slot adds nothing.
    KIV_ENCRYPT_S next{};
    testcipher::makeCipher(next, 0x33);
    next.head.encFcn = testcipher::xorCipher;
    di->enc_out = &next;
    KIV_ITEM_LIST list{};
    ASSERT_EQ(sOKAY, dio_encrypt_item(&m, di, 0, &list));
    ASSERT_EQ(sOKAY, dio_encrypt_item(&m, di, 1, &list));
    ASSERT_EQ(sOKAY, dio_encrypt_item(&m, di, 40, &list));
    ASSERT_EQ(2u, list.num);
    const Stored zero = readBack(m, KIV_DRAWER_TABLE, 6, 0);
    EXPECT_EQ(zero.raw, std::string(list.array[0].buffer->data.str, list.array[0].buffer->len));
    std::string one(list.array[1].buffer->data.str, list.array[1].buffer->len);
    const std::string stored = readBack(m, KIV_DRAWER_TABLE, 6, 1, nullptr, false).raw;
    ASSERT_EQ(stored.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(stored[i] ^ 0x5A ^ 0x33, one[i]);
    for (uint32_t i = 0; i < list.num; ++i) psp_poolPut(db->head.db.bufferPool, list.array[i].buffer);
    PSP_FREE_MEM(list.array, list.tag);
}

// A full cache flushes only when no transaction is active.
TEST_F(ItemCommit, FullCacheFlushesOutsideATransactionOnly) {
    KIV_DB db = open("full");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    KIV_DRAWER_INFO *di = addDrawer(m, 8, KIV_DRAWER_HASH);
    kivtest::ForwardingFcns fwd(tfs());
    const size_t write = KIV_TFS_SLOT(dbWriteItems), op = KIV_TFS_SLOT(dbOperation);
    int markRecord = 0;
    db->trmark = reinterpret_cast<KIV_TRANS>(&markRecord);
    putChunk(m, di, 1, "held back", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    EXPECT_EQ(sOKAY, cache_full(b_vcacheGetModifiedCount(m.cache), &m));
    EXPECT_EQ(0u, fwd.calls(write));
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(m.cache));
    db->excl_mark = db->trmark; // the exclusive placeholder counts as no transaction
    EXPECT_EQ(sOKAY, cache_full(b_vcacheGetModifiedCount(m.cache), &m));
    EXPECT_EQ(1u, fwd.calls(write));
    EXPECT_EQ(1u, fwd.calls(op));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(m.cache));
    db->trmark = nullptr;
    db->excl_mark = nullptr;
    EXPECT_EQ(sOKAY, cache_full(0, &m)) << "nothing changed: nothing to flush";
    EXPECT_EQ(1u, fwd.calls(op));
}

// The drawer record a member's cache holds for a drawer.
KIV_DRAWER_INFO *drawerOf(DB_INSTANCE &m, KIV_DRAWER id) {
    for (VSUBCACHE *sc = m.cache->subcaches; sc != nullptr; sc = sc->next) {
        auto *di = static_cast<KIV_DRAWER_INFO *>(sc->userdata);
        if (di != nullptr && di->head.drawerId == id) return di;
    }
    return nullptr;
}

uint64_t tagUsed(PSP_MEMTAG tag) {
    PSP_TAG_MEM_INFO info{};
    EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &info));
    return info.used.current;
}

// Two drawers with 150 and 1 changed chunks (the item list grows past its
// first 100 entries); round names the payloads.
void changeAll(DB_INSTANCE &m, KIV_DRAWER_INFO *a, KIV_DRAWER_INFO *b, int round, KIV_DB_OBJ_STATUS status) {
    for (KIV_SLOT s = 1; s <= 150; ++s) ItemCommitPeer::put(m, a, s, payloadOf(11, s, round), status);
    ItemCommitPeer::put(m, b, 1, payloadOf(12, 1, round), status);
}

// A small cache that fills with changed items calls its full callback from
// the add: outside a transaction the changes leave for the file server and
// the cache stays within its size; inside one they stay.
TEST_F(ItemCommit, AFillingCacheFlushesThroughTheFullCallback) {
    KIV_DB_SETTINGS settings = tfs()->db_settings;
    char size[] = "100"; // the smallest cache allowed
    settings.cache_size = size;
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        KIV_DB db = nullptr;
        const char *name = inTransaction ? "small_in" : "small_out";
        ASSERT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db, &settings));
        ASSERT_EQ(sOKAY, b_lzmaCreate(&db->lzma));
        DB_INSTANCE &m = db->db_inst[0];
        ASSERT_EQ(100u, m.cache->max_entries);
        int markRecord = 0;
        if (inTransaction) db->trmark = reinterpret_cast<KIV_TRANS>(&markRecord);
        KIV_DRAWER_INFO *di = addDrawer(m, 6, KIV_DRAWER_TABLE);
        kivtest::ForwardingFcns fwd(tfs());
        for (KIV_SLOT s = 1; s <= 200; ++s) putChunk(m, di, s, payloadOf(6, s, 0), KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
        if (inTransaction) {
            EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
            EXPECT_EQ(200u, b_vcacheGetModifiedCount(m.cache));
            db->trmark = nullptr;
            ASSERT_EQ(sOKAY, dio_flush(db));
        } else {
            EXPECT_GT(fwd.calls(KIV_TFS_SLOT(dbWriteItems)), 0u);
            EXPECT_LE(m.cache->num_entries, 100u);
            EXPECT_LT(b_vcacheGetModifiedCount(m.cache), 100u);
            ASSERT_EQ(sOKAY, dio_flush(db)); // the changes since the last full call
        }
        EXPECT_EQ(payloadOf(6, 1, 0), readBack(m, KIV_DRAWER_TABLE, 6, 1).payload);
        EXPECT_EQ(payloadOf(6, 200, 0), readBack(m, KIV_DRAWER_TABLE, 6, 200).payload);
        close(db);
    }
}

// A failed write: the code comes back, the lists are empty, every buffer is
// back in the pool (a second failure takes no more memory), the server is
// told to discard what it took and holds what it held, and the walked
// drawers' items are no longer cached as if stored.
TEST_F(ItemCommit, AFailedWriteEmptiesTheListsAndGivesTheBuffersBack) {
    KIV_DB db = open("failwrite");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    KIV_DRAWER_INFO *a = addDrawer(m, 11, KIV_DRAWER_TABLE);
    KIV_DRAWER_INFO *b = addDrawer(m, 12, KIV_DRAWER_BTREE);
    changeAll(m, a, b, 0, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    OperationCapture ops(tfs());
    kivtest::ForwardingFcns fwd(tfs());
    const size_t write = KIV_TFS_SLOT(dbWriteItems);
    uint64_t used = 0;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        changeAll(m, a, b, attempt, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
        fwd.failCall(write, 1, eBADWRITE);
        gOps.clear();
        EXPECT_EQ(eBADWRITE, dio_flush(db));
        EXPECT_EQ(Ops{DB_OP_ABORT}, gOps) << "no commit after a failed write, and nothing left on the server";
        EXPECT_TRUE(listsEmpty(m));
        EXPECT_EQ(0, db->tr_precommitted);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(a, 5)) << "not cached as stored";
        EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(b, 1));
        if (attempt == 1)
            used = tagUsed(db->head.mtag);
        else
            EXPECT_EQ(used, tagUsed(db->head.mtag)) << "the first failure's buffers were taken again";
    }
    EXPECT_EQ(payloadOf(11, 5, 0), readBack(m, KIV_DRAWER_TABLE, 11, 5).payload);
    changeAll(m, a, b, 3, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_EQ(payloadOf(11, 150, 3), readBack(m, KIV_DRAWER_TABLE, 11, 150).payload);
    EXPECT_EQ(payloadOf(12, 1, 3), readBack(m, KIV_DRAWER_BTREE, 12, 1).payload);
}

// A large commit goes to the file server in several writes as its walk
// proceeds: together they carry every change once, each drawer's items in
// one run of ascending slots that goes on across writes, no write more than
// the buffer pool keeps. A write that fails after others went out leaves
// nothing of the transaction on the server and no walked drawer's items
// cached as stored, also those of a drawer that went out whole before it.
TEST_F(ItemCommit, ALargeCommitWritesInBatches) {
    KIV_DB_SETTINGS settings = tfs()->db_settings;
    char size[] = "4000";
    settings.cache_size = size;
    KIV_DB db = open("batches", KIV_ITEM_FORMAT_EXPANDED, &settings);
    ASSERT_NE(nullptr, db);
    constexpr KIV_SLOT kMany = 1500, kFew = 20;
    struct Drawers {
        KIV_DRAWER_INFO *many, *few;
    };
    auto addBoth = [](DB_INSTANCE &m) {
        // The few items' drawer is of the larger kind: the walk takes it first.
        return Drawers{addDrawer(m, 11, KIV_DRAWER_BTREE), addDrawer(m, 12, KIV_DRAWER_TABLE)};
    };
    auto changeAll = [](DB_INSTANCE &m, Drawers d, int round, KIV_DB_OBJ_STATUS status) {
        for (KIV_SLOT s = 1; s <= kMany; ++s) putChunk(m, d.many, s, payloadOf(11, s, round), status);
        for (KIV_SLOT s = 1; s <= kFew; ++s) putChunk(m, d.few, s, payloadOf(12, s, round), status);
    };
    Drawers d = addBoth(db->db_inst[0]);
    changeAll(db->db_inst[0], d, 0, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    {
        WriteCapture cap(tfs());
        ASSERT_EQ(sOKAY, dio_flush(db));
        EXPECT_GT(gWrites.size(), 1u);
        std::vector<KIV_DRAWER> runs;
        std::map<KIV_DRAWER, std::vector<KIV_SLOT>> slots;
        for (const WriteCall &w : gWrites) {
            EXPECT_LE(w.inserted.size(), 1000u) << "a write's buffers fit in the pool";
            EXPECT_TRUE(w.updated.empty() && w.deleted.empty());
            size_t at = 0;
            for (const KIV_DRAWER_UPDATES &du : w.drawers) {
                EXPECT_GT(du.num_inserts, 0u);
                if (runs.empty() || runs.back() != du.drawerId) runs.push_back(du.drawerId);
                for (uint32_t c = 0; c < du.num_inserts; ++c, ++at) {
                    ASSERT_LT(at, w.inserted.size());
                    EXPECT_EQ(du.drawerId, w.inserted[at].drawerId);
                    slots[du.drawerId].push_back(w.inserted[at].slot);
                }
            }
            EXPECT_EQ(w.inserted.size(), at);
        }
        EXPECT_EQ(2u, runs.size()) << "each drawer in one run across the writes";
        std::vector<KIV_SLOT> many(kMany), few(kFew);
        std::iota(many.begin(), many.end(), KIV_SLOT{1});
        std::iota(few.begin(), few.end(), KIV_SLOT{1});
        EXPECT_EQ(many, slots[11]);
        EXPECT_EQ(few, slots[12]);
    }
    EXPECT_TRUE(listsEmpty(db->db_inst[0]));
    close(db);
    db = open("batches", KIV_ITEM_FORMAT_EXPANDED, &settings);
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    for (KIV_SLOT s : {KIV_SLOT{1}, KIV_SLOT{600}, kMany})
        EXPECT_EQ(payloadOf(11, s, 0), readBack(m, KIV_DRAWER_BTREE, 11, s).payload) << s;
    EXPECT_EQ(payloadOf(12, kFew, 0), readBack(m, KIV_DRAWER_TABLE, 12, kFew).payload);

    d = addBoth(m);
    changeAll(m, d, 1, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    {
        OperationCapture ops(tfs());
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbWriteItems), 2, eBADWRITE);
        EXPECT_EQ(eBADWRITE, dio_flush(db));
        EXPECT_EQ(Ops{DB_OP_ABORT}, gOps);
    }
    EXPECT_TRUE(listsEmpty(m));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(m.cache));
    for (KIV_SLOT s : {KIV_SLOT{1}, kMany}) {
        EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(d.many, s)) << s;
        EXPECT_EQ(payloadOf(11, s, 0), readBack(m, KIV_DRAWER_BTREE, 11, s).payload) << s;
    }
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(d.few, 1));
    EXPECT_EQ(payloadOf(12, 1, 0), readBack(m, KIV_DRAWER_TABLE, 12, 1).payload);

    changeAll(m, d, 2, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_EQ(payloadOf(11, kMany, 2), readBack(m, KIV_DRAWER_BTREE, 11, kMany).payload);
    EXPECT_EQ(payloadOf(12, kFew, 2), readBack(m, KIV_DRAWER_TABLE, 12, kFew).payload);
}

// A commit that fails on the server: the code comes back, no vacuum runs,
// tr_precommitted is cleared.
TEST_F(ItemCommit, AFailedCommitRunsNoVacuum) {
    KIV_DB db = open("failcommit");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    putChunk(m, addDrawer(m, 6, KIV_DRAWER_TABLE), 1, "x", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    m.vacuum = KIV_TRUE;
    ASSERT_EQ(sOKAY, dio_precommit(db));
    db->tr_precommitted = 1;
    kivtest::ForwardingFcns fwd(tfs());
    fwd.failCall(KIV_TFS_SLOT(dbOperation), 1, eBADWRITE);
    EXPECT_EQ(eBADWRITE, dio_flush(db));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbWriteItems))) << "already precommitted";
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbVacuum)));
    EXPECT_EQ(0, db->tr_precommitted);
    EXPECT_EQ(KIV_TRUE, m.vacuum) << "the vacuum stays due";
}

// A precommitted transaction is not written again by its commit, except on
// a simple file server, whose precommit is never done ahead.
TEST_F(ItemCommit, ACommitPrecommitsUnlessDoneAheadOrSimple) {
    struct Case {
        TFS_TYPE type;
        uint64_t writes;
    } cases[] = {{TFS_TYPE_EMBED, 1}, {TFS_TYPE_SIMPLE, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string name = "ahead" + std::to_string(c.type);
        KIV_DB db = open(name.c_str());
        ASSERT_NE(nullptr, db);
        DB_INSTANCE &m = db->db_inst[0];
        KIV_DRAWER_INFO *di = addDrawer(m, 6, KIV_DRAWER_TABLE);
        kivtest::ForwardingFcns fwd(tfs());
        const TFS_TYPE real = tfs()->type;
        tfs()->type = c.type;
        putChunk(m, di, 1, "one", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
        ASSERT_EQ(sOKAY, dio_precommit(db));
        db->tr_precommitted = 1;
        putChunk(m, di, 2, "two", KIV_DB_OBJ_STATUS_INSERTED_DIRTY); // only a simple server's commit writes it
        const KIV_RETCODE rc = dio_flush(db);
        tfs()->type = real;
        ASSERT_EQ(sOKAY, rc);
        EXPECT_EQ(0, db->tr_precommitted);
        EXPECT_EQ(c.writes, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
        EXPECT_EQ("one", readBack(m, KIV_DRAWER_TABLE, 6, 1).payload);
        EXPECT_EQ(c.writes == 2, readBack(m, KIV_DRAWER_TABLE, 6, 2).state == KIV_ITEM_EXIST);
        if (c.writes == 1) { // written by the next commit
            ASSERT_EQ(sOKAY, dio_flush(db));
            EXPECT_EQ("two", readBack(m, KIV_DRAWER_TABLE, 6, 2).payload);
        }
        close(db);
    }
}

// In a union every member is written and committed in order. A write that
// fails on the second member gives the precommit up on both; a commit that
// fails on the second member leaves the first committed and the second's
// written items discarded, so that no later commit makes them durable.
TEST_F(ItemCommit, UnionMembersInOrder) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"u_one", "u_two"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    ASSERT_EQ(sOKAY, b_lzmaCreate(&db->lzma));
    DB_INSTANCE &m1 = db->db_inst[0];
    DB_INSTANCE &m2 = db->db_inst[1];
    KIV_DRAWER_INFO *d1 = addDrawer(m1, 6, KIV_DRAWER_TABLE);
    KIV_DRAWER_INFO *d2 = addDrawer(m2, 6, KIV_DRAWER_TABLE);
    OperationCapture ops(tfs());
    kivtest::ForwardingFcns fwd(tfs());
    const size_t write = KIV_TFS_SLOT(dbWriteItems), op = KIV_TFS_SLOT(dbOperation);

    putChunk(m1, d1, 1, "first a", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    putChunk(m2, d2, 1, "second a", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    fwd.failCall(write, 2, eBADWRITE);
    EXPECT_EQ(eBADWRITE, dio_flush(db));
    EXPECT_EQ(2u, fwd.calls(write));
    EXPECT_EQ((Ops{DB_OP_ABORT, DB_OP_ABORT}), gOps) << "both members reached are told to discard";
    EXPECT_TRUE(listsEmpty(m1) && listsEmpty(m2));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(d1, 1)) << "not cached as stored";
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m1, KIV_DRAWER_TABLE, 6, 1).state);
    // The next commit does not carry the given-up item along.
    putChunk(m2, d2, 2, "other", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m1, KIV_DRAWER_TABLE, 6, 1).state);
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m2, KIV_DRAWER_TABLE, 6, 1).state);
    EXPECT_EQ("other", readBack(m2, KIV_DRAWER_TABLE, 6, 2).payload);

    putChunk(m1, d1, 1, "first b", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    putChunk(m2, d2, 1, "second b", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    fwd.resetCounts();
    gOps.clear();
    fwd.failCall(op, 2, eBADWRITE);
    EXPECT_EQ(eBADWRITE, dio_flush(db));
    EXPECT_EQ(2u, fwd.calls(write));
    // The failed call never reached the server; the member is then told to
    // discard what it took.
    EXPECT_EQ((Ops{DB_OP_COMMIT, DB_OP_ABORT}), gOps);
    EXPECT_EQ("first b", readBack(m1, KIV_DRAWER_TABLE, 6, 1).payload) << "the first member committed";
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(d1, 1));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, statusOf(d2, 1)) << "not cached as stored";
    putChunk(m1, d1, 2, "later", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m2, KIV_DRAWER_TABLE, 6, 1).state) << "the next commit does not carry it along";
}

// A transaction that re-initialised the user drawers drops them on the
// server and starts a new pack before writing; its commit vacuums the
// system drawers and flushes the ID index.
TEST_F(ItemCommit, AReinitialisingCommitDropsVacuumsAndFlushes) {
    KIV_DB db = open("reinit");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    ASSERT_GT(sch_num_user_drawers(m.sch), 0u);
    KIV_DRAWER_INFO *di = addDrawer(m, 5, KIV_DRAWER_TABLE);
    putChunk(m, di, 1, "old", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    putChunk(m, di, 2, "old two", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    VacuumCapture vac(tfs());
    kivtest::ForwardingFcns fwd(tfs());
    m.initialized = KIV_TRUE;
    putChunk(m, di, 1, "new", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbDropDrawers)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbVacuum)));
    EXPECT_EQ(std::vector<std::string>{"drawers=2,3,4"}, gVacuumOpts) << "the system drawers";
    EXPECT_EQ(3u, fwd.calls(KIV_TFS_SLOT(dbOperation))) << "new pack, commit, ID-index flush";
    EXPECT_FALSE(m.initialized);
    EXPECT_FALSE(m.vacuum);
    EXPECT_EQ("new", readBack(m, KIV_DRAWER_TABLE, 5, 1).payload);
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m, KIV_DRAWER_TABLE, 5, 2).state) << "the old drawer was dropped";
    // The next commit runs no vacuum.
    putChunk(m, di, 3, "later", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbVacuum)));
}

// Marks: a rollback takes back what was changed under the mark and keeps
// the mark open; a precommit without changes releases the newest
// transaction's mark.
TEST_F(ItemCommit, MarksRollBackAndAreReleased) {
    KIV_DB db = open("marks");
    ASSERT_NE(nullptr, db);
    DB_INSTANCE &m = db->db_inst[0];
    KIV_DRAWER_INFO *di = addDrawer(m, 6, KIV_DRAWER_TABLE);
    putChunk(m, di, 1, "kept", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    ASSERT_EQ(sOKAY, dio_flush(db));
    int markRecord = 0;
    const auto mark = reinterpret_cast<KIV_TRANS>(&markRecord);
    ASSERT_EQ(sOKAY, dio_set_mark(db, mark));
    EXPECT_EQ(mark, m.cache->curr_mark->markCtx);
    putChunk(m, di, 1, "undone", KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    putChunk(m, di, 2, "never", KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
    EXPECT_EQ(2u, b_vcacheGetModifiedCount(m.cache));
    ASSERT_EQ(sOKAY, dio_rollback(db, mark));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(m.cache));
    EXPECT_NE(KIV_DB_OBJ_STATUS_UPDATED_DIRTY, statusOf(di, 1));
    EXPECT_EQ(mark, m.cache->curr_mark->markCtx) << "the rolled-back mark stays open";
    kivtest::ForwardingFcns fwd(tfs());
    db->trmark = mark;
    ASSERT_EQ(sOKAY, dio_flush(db));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbWriteItems))) << "nothing left to write";
    EXPECT_EQ(nullptr, m.cache->curr_mark->markCtx) << "the empty transaction's mark was released";
    db->trmark = nullptr;
    EXPECT_EQ("kept", readBack(m, KIV_DRAWER_TABLE, 6, 1).payload);
    EXPECT_NE(KIV_ITEM_EXIST, readBack(m, KIV_DRAWER_TABLE, 6, 2).state);
    // A nested mark's changes merge into the enclosing one when it ends.
    int outerRecord = 0;
    const auto outer = reinterpret_cast<KIV_TRANS>(&outerRecord);
    ASSERT_EQ(sOKAY, dio_set_mark(db, outer));
    ASSERT_EQ(sOKAY, dio_set_mark(db, mark));
    putChunk(m, di, 1, "merged", KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    ASSERT_EQ(sOKAY, dio_cleanup_mark(db, mark));
    EXPECT_EQ(outer, m.cache->curr_mark->markCtx);
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(m.cache));
    db->trmark = outer;
    ASSERT_EQ(sOKAY, dio_flush(db));
    db->trmark = nullptr;
    EXPECT_EQ("merged", readBack(m, KIV_DRAWER_TABLE, 6, 1).payload);
}

// Every allocation of a flush failing in turn on a handle that made its
// lists and buffers before (a warmed precommit allocates nothing, so the
// failures hit the file server's write and commit): a code, empty lists,
// no memory kept, and the retry stores every change.
TEST_F(ItemCommit, AllocationFailuresLeaveEmptyLists) {
    struct Case {
        const char *name;
        bool flush; // else precommit, then commit without faults
    } cases[] = {{"warm_flush", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_DB db = open(c.name);
        ASSERT_NE(nullptr, db);
        DB_INSTANCE &m = db->db_inst[0];
        KIV_DRAWER_INFO *a = addDrawer(m, 11, KIV_DRAWER_TABLE);
        KIV_DRAWER_INFO *b = addDrawer(m, 12, KIV_DRAWER_BTREE);
        changeAll(m, a, b, 0, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
        // Lists, pool and scratch buffers at full size, and the error record's
        // text made once, so that a failure has nothing left to allocate for keeps.
        ASSERT_EQ(sOKAY, dio_flush(db));
        changeAll(m, a, b, 0, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
        ASSERT_EQ(sOKAY, dio_flush(db));
        {
            kivtest::ForwardingFcns fwd(tfs());
            fwd.failCall(KIV_TFS_SLOT(dbWriteItems), 1, eBADWRITE);
            changeAll(m, a, b, 0, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
            ASSERT_EQ(eBADWRITE, dio_flush(db));
        }
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            const int round = static_cast<int>(n);
            changeAll(m, a, b, round, KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
            const uint64_t used = tagUsed(db->head.mtag);
            kiv::fault::failAllocAt(n);
            KIV_RETCODE rc = c.flush ? dio_flush(db) : dio_precommit(db);
            const bool failed = kiv::fault::allocFailed();
            kiv::fault::reset();
            EXPECT_TRUE(listsEmpty(m));
            if (rc == sOKAY && !c.flush) {
                db->tr_precommitted = 1;
                rc = dio_flush(db);
            }
            if (!failed) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_EQ(payloadOf(11, 150, round), readBack(m, KIV_DRAWER_TABLE, 11, 150).payload);
                EXPECT_EQ(payloadOf(12, 1, round), readBack(m, KIV_DRAWER_BTREE, 12, 1).payload);
                break;
            }
            if (rc == sOKAY) continue; // absorbed on a path that needed no memory
            ++failures;
            EXPECT_LE(tagUsed(db->head.mtag), used) << "a failed call keeps nothing; rc " << rc;
            ASSERT_LT(n, 5000u);
        }
        EXPECT_GT(failures, 0u);
        close(db);
    }
}

// Every allocation of a first precommit failing in turn, on a fresh handle
// each time (lists, buffers and scratch space still to be made): a code,
// empty lists, and a retry that succeeds ends with exactly the memory a
// precommit without failures takes.
TEST_F(ItemCommit, AllocationFailuresOfAFirstPrecommit) {
    // The handles' tags hold their user id: one of them all, so that each
    // holds as much (the server would number them).
    KIV_DB_SETTINGS settings{};
    settings.db_user_id = const_cast<char *>("cold");
    // The database is made first, so that the opens below only read its
    // catalog and the handle's precommit is its first.
    KIV_DB made = open("cold", KIV_ITEM_FORMAT_EXPANDED, &settings);
    ASSERT_NE(nullptr, made);
    close(made);
    // A handle with the changes made; its error record already holds a text.
    auto prepare = [&]() -> KIV_DB {
        KIV_DB db = open("cold", KIV_ITEM_FORMAT_EXPANDED, &settings);
        if (db == nullptr) return nullptr;
        DB_INSTANCE &m = db->db_inst[0];
        (void)KIV_RAISE(db->head.hErr, eBADWRITE, "dio_precommit");
        changeAll(m, addDrawer(m, 11, KIV_DRAWER_TABLE), addDrawer(m, 12, KIV_DRAWER_BTREE), 0,
                  KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
        return db;
    };
    KIV_DB ref = prepare();
    ASSERT_NE(nullptr, ref);
    ASSERT_EQ(sOKAY, dio_precommit(ref));
    // The error record keeps the texts of the last raise: the same one in
    // every handle before it is measured.
    (void)KIV_RAISE(ref->head.hErr, eBADWRITE, "dio_precommit");
    const uint64_t refUsed = tagUsed(ref->head.mtag);
    close(ref);
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        KIV_DB db = prepare();
        ASSERT_NE(nullptr, db);
        DB_INSTANCE &m = db->db_inst[0];
        kiv::fault::failAllocAt(n);
        KIV_RETCODE rc = dio_precommit(db);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_TRUE(listsEmpty(m));
        if (!failed) {
            ASSERT_EQ(sOKAY, rc);
            close(db);
            break;
        }
        if (rc != sOKAY) {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            // The walked drawers were dropped from the cache: make the changes
            // again and precommit them without faults.
            changeAll(m, drawerOf(m, 11), drawerOf(m, 12), 0, KIV_DB_OBJ_STATUS_INSERTED_DIRTY);
            ASSERT_EQ(sOKAY, dio_precommit(db));
        }
        (void)KIV_RAISE(db->head.hErr, eBADWRITE, "dio_precommit");
        EXPECT_EQ(refUsed, tagUsed(db->head.mtag)) << "the failed attempt lost or kept memory; rc " << rc;
        close(db);
        ASSERT_LT(n, 5000u);
    }
    EXPECT_GT(failures, 0u);
}

} // namespace

// The list appends across many growths: every entry kept in order, a
// growth that cannot get memory returns the code with the list as it was
// (same array, count, room and entries), after which appending goes on, and
// the lists grow geometrically (a fixed step makes a long transaction's
// appends quadratic).
TEST(ItemListAppend, GrowthKeepsEntriesAndAFailedGrowthChangesNothing) {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    ASSERT_NE(nullptr, tag);
    const auto itemOf = [](uint32_t i) {
        return KIV_ITEM{KIV_DRAWER_TABLE, static_cast<KIV_DRAWER>(i % 7), i + 1, 0, KIV_ITEM_EXIST, KIV_ITEM_FORMAT{},
                        nullptr};
    };
    const auto intact = [&](const KIV_ITEM_LIST &l) {
        for (uint32_t i = 0; i < l.num; ++i)
            if (l.array[i].slot != i + 1 || l.array[i].drawerId != i % 7) return false;
        return true;
    };
    KIV_ITEM_LIST items{};
    items.tag = tag;
    KIV_DRAWER_UPDATE_LIST drawers{};
    drawers.tag = tag;
    constexpr uint32_t kItems = 25000;
    int growths = 0;
    for (uint32_t i = 0; i < kItems; ++i) {
        if (items.num == items.size) {
            ++growths;
            // Each growth first refused once.
            const KIV_ITEM_LIST before = items;
            kiv::fault::failAllocAt(1);
            const KIV_ITEM it = itemOf(i);
            const KIV_RETCODE rc = dio_add_item_to_list(&it, &items);
            const bool failed = kiv::fault::allocFailed();
            kiv::fault::reset();
            ASSERT_TRUE(failed);
            ASSERT_EQ(eNOMEMORY, rc);
            ASSERT_EQ(before.array, items.array);
            ASSERT_EQ(before.num, items.num);
            ASSERT_EQ(before.size, items.size);
            ASSERT_TRUE(intact(items));
        }
        const KIV_ITEM it = itemOf(i);
        ASSERT_EQ(sOKAY, dio_add_item_to_list(&it, &items));
        ASSERT_LE(items.num, items.size);
    }
    EXPECT_EQ(kItems, items.num);
    EXPECT_TRUE(intact(items));
    EXPECT_LE(growths, 10); // 100, 200, 400, ... 25,600 entries
    EXPECT_LT(items.size, 2 * kItems);
    for (KIV_DRAWER d = 0; d < 95; ++d) {
        KIV_DRAWER_UPDATES *u = nullptr;
        if (drawers.num == drawers.size) {
            kiv::fault::failAllocAt(1);
            const KIV_RETCODE rc = dio_add_drawer_to_list(d, &drawers, &u);
            kiv::fault::reset();
            ASSERT_EQ(eNOMEMORY, rc);
            ASSERT_EQ(d, drawers.num);
        }
        ASSERT_EQ(sOKAY, dio_add_drawer_to_list(d, &drawers, &u));
        ASSERT_EQ(&drawers.array[d], u);
        u->num_inserts = d * 3; // counts land in the entry handed out
    }
    for (uint32_t d = 0; d < drawers.num; ++d) {
        EXPECT_EQ(d, drawers.array[d].drawerId);
        EXPECT_EQ(d * 3, drawers.array[d].num_inserts);
        EXPECT_EQ(0u, drawers.array[d].num_updates + drawers.array[d].num_deletes);
    }
    PSP_FREE_TAG(tag);
}
