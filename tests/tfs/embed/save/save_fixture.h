// save_fixture.h - an in-memory database object with a disk twin in a fresh
// directory: a one-table catalog (drawer 5, rows of an id and a text), rows
// encoded as the item cache stores them (expanded or compact, framed, and
// with a cipher enciphered with the drawer's key), item zeros carrying the
// pass code's check value and the drawer keys, and readers of what each
// store holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../dbo/dbo_fixture.h"
#include "test_cipher.h"
#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "kivtest.h"
#include "tfs/embed/save/save.h"
#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "base/stored/row.h"

namespace savetest {

inline const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,"dbver":1,"encryption":"none",
    "maxdrawers":6,"nodrawers":6,"nextdrawer":6,
    "nodoms":0,"maxdoms":0,"maxtabs":2,"notabs":2,"nexttab":2,
    "drawers":[{"dwrid":5,"tabid":"1(doc)","srcid":1,"type":"table"}],
    "domains":[],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"doc","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}},
          {"colid":1,"name":"body","type":{"data_type":"varchar","length":6000}}
        ]
      }
    ]
  }
}
)JSON";

constexpr KIV_DRAWER kDocs = 5;

// The pass code of the cipher tests: the database's key byte, and each
// drawer's own key byte (0x40 + drawer), as its item zero carries it.
constexpr uint8_t kDbKey = 0x5A;
inline uint8_t drawerKeyByte(KIV_DRAWER d) { return static_cast<uint8_t>(0x40 + d); }

// Objects made from drawer keys by the create slot.
inline KIV_RETCODE createFromKey(KIV_ENC_TYPE, const void *key, size_t keyLength, KIV_ENCRYPT *out);
inline void makeCipher(KIV_ENCRYPT_S &e, uint8_t key) {
    testcipher::makeCipher(e, key);
    e.head.encFcn = testcipher::xorCipher;
    e.head.creFcn = createFromKey;
}
inline KIV_RETCODE createFromKey(KIV_ENC_TYPE, const void *key, size_t keyLength, KIV_ENCRYPT *out) {
    if (keyLength != 16) return eINVARG;
    auto *e = new (std::nothrow) KIV_ENCRYPT_S{};
    if (e == nullptr) return eNOMEMORY;
    makeCipher(*e, static_cast<const uint8_t *>(key)[0]);
    e->head.delFcn = testcipher::deleteObject;
    *out = e;
    return sOKAY;
}

// The stored form of one row: an item of drawer 5.
struct Doc {
    int32_t id;
    std::string body;
    bool operator==(const Doc &o) const { return id == o.id && body == o.body; }
};
inline void PrintTo(const Doc &d, std::ostream *os) {
    *os << "{" << d.id << ", " << (d.body.size() > 40 ? d.body.substr(0, 40) + "..." : d.body) << "}";
}

// Encoders of rows and frames, on one schema.
// What f(encoder) writes, with an encoder of its own over a buffer of tag.
template <class F>
std::string packWith(PSP_MEMTAG tag, F f) {
    KIV_BUFFER buf{};
    b_buffInit(&buf, tag);
    B_ENCODER e = nullptr;
    EXPECT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, tag, &e));
    EXPECT_EQ(sOKAY, f(e));
    std::string out(buf.data.str, buf.len);
    b_encoderDestroy(e);
    b_buffTerm(&buf);
    return out;
}

// A frame as the item cache writes one (LZMA from 4,096 bytes).
inline std::string frameWith(LZMA lzma, PSP_MEMTAG tag, const std::string &encoded, KIV_ITEM_FORMAT format) {
    KIV_BUFFER src{}, dst{};
    b_buffInit(&src, tag);
    b_buffInit(&dst, tag);
    EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&src, encoded.data(), encoded.size()));
    EXPECT_EQ(sOKAY, obj_compress(lzma, KIV_COMPRESS_LZMA, SAVE_COMPRESS_MIN_SIZE, format, &src, &dst));
    std::string out(dst.data.str, dst.len);
    b_buffTerm(&src);
    b_buffTerm(&dst);
    return out;
}

class Codec {
  public:
    Codec() {
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__));
        EXPECT_EQ(sOKAY, sch_read_database_schema(&sch_, nullptr, kCatalog, KIV_FALSE));
        EXPECT_EQ(sOKAY, b_lzmaCreate(&lzma_));
        tbl_ = sch_drawer(sch_, kDocs)->obj.tbl;
    }
    ~Codec() {
        b_lzmaDestroy(lzma_);
        sch_destroy(sch_);
        PSP_FREE_TAG(tag_);
    }
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;

    // The row's encoding (compact or expanded), unframed.
    std::string encode(const Doc &d, KIV_ITEM_FORMAT format) {
        KIV_ROW r = emptyRow();
        auto *cols = static_cast<uint8_t *>(r.data.buffer.col_data);
        SCH_COL_INFO_C id = r.ti->cols[0];
        SCH_COL_INFO_C body = r.ti->cols[1];
        std::memcpy(cols + id->ptr, &d.id, 4);
        if (id->has_value_off) cols[id->has_value_off] = 1;
        r.data.buffer.col_status[0] = vsOKAY;
        EXPECT_LT(d.body.size(), 6000u);
        std::memcpy(cols + body->ptr, d.body.c_str(), d.body.size() + 1);
        if (body->has_value_off) cols[body->has_value_off] = 1;
        r.data.buffer.col_status[1] = vsOKAY;
        std::string out = withEncoder([&](B_ENCODER e) {
            return format == KIV_ITEM_FORMAT_COMPACT ? row_pack_compact(&r, e) : row_pack_expanded(&r, e);
        });
        row_free(&r);
        return out;
    }
    // The compact encoding of an item zero of drawer d: check value and,
    // with a cipher, the drawer's key enciphered with the database's.
    std::string itemZero(const KIV_ENCRYPT_S *dbEnc) {
        KIV_ITEM_ZERO iz;
        iz_init(&iz, tag_);
        if (dbEnc != nullptr) {
            std::memset(iz.dbKey, static_cast<uint8_t>(~dbEnc->key), 16);
            std::memset(iz.drawerKey, drawerKeyByte(kDocs), 16);
            dbEnc->head.decFcn(dbEnc->head.data, iz.drawerKey, 16);
            iz.encType = KIV_ENC_DEFAULT;
        }
        std::string out = withEncoder([&](B_ENCODER e) { return iz_pack_compact(&iz, e); });
        iz_free(&iz);
        return out;
    }
    // A frame as the item cache writes one (LZMA from 4,096 bytes), then
    // enciphered with key when given.
    std::string frame(const std::string &encoded, KIV_ITEM_FORMAT format, const KIV_ENCRYPT_S *key) {
        std::string out = frameWith(lzma_, tag_, encoded, format);
        if (key != nullptr)
            key->head.decFcn(key->head.data, reinterpret_cast<uint8_t *>(out.data()),
                             static_cast<uint32_t>(out.size()));
        return out;
    }
    // The row as the item cache stores it: encoded, framed, and enciphered
    // with key when given.
    std::string row(const Doc &d, KIV_ITEM_FORMAT format, const KIV_ENCRYPT_S *key = nullptr) {
        return frame(encode(d, format), format, key);
    }
    // Opens a frame (deciphered with key) and decodes the row in it; the
    // frame's header byte into *header.
    Doc decode(const std::string &stored, const KIV_ENCRYPT_S *key, uint8_t *header) {
        std::string f = stored;
        if (key != nullptr)
            key->head.decFcn(key->head.data, reinterpret_cast<uint8_t *>(f.data()), static_cast<uint32_t>(f.size()));
        *header = f.empty() ? 0 : static_cast<uint8_t>(f[0]);
        KIV_BUFFER in{}, dec{};
        b_buffInit(&in, tag_);
        b_buffInit(&dec, tag_);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&in, f.data(), f.size()));
        KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
        Doc d{-1, "?"};
        if (obj_convert_in(&dec, &in, nullptr, &format, lzma_) == sOKAY) {
            B_DECODER decoder = nullptr;
            EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &dec, tag_, &decoder));
            KIV_ROW r;
            const KIV_RETCODE rc = format == KIV_ITEM_FORMAT_COMPACT
                                       ? row_unpack_compact(&r, decoder, 1, tbl_, tag_, nullptr, nullptr)
                                       : row_unpack_expanded(&r, decoder, 1, tbl_, tag_, nullptr, nullptr);
            if (rc == sOKAY) {
                const auto *cols = static_cast<const uint8_t *>(r.data.buffer.col_data);
                std::memcpy(&d.id, cols + r.ti->cols[0]->ptr, 4);
                d.body = reinterpret_cast<const char *>(cols + r.ti->cols[1]->ptr);
                row_free(&r);
            }
            b_decoderDestroy(decoder);
        }
        b_buffTerm(&in);
        b_buffTerm(&dec);
        return d;
    }
    // A body whose row encodes to exactly n bytes in the compact form.
    std::string bodyForCompactSize(size_t n, char fill) {
        const size_t overhead = encode(Doc{1, std::string(100, fill)}, KIV_ITEM_FORMAT_COMPACT).size() - 100;
        EXPECT_GT(n, overhead);
        std::string body(n - overhead, fill);
        // Longer lengths may take another byte to say.
        while (encode(Doc{1, body}, KIV_ITEM_FORMAT_COMPACT).size() > n) body.pop_back();
        EXPECT_EQ(n, encode(Doc{1, body}, KIV_ITEM_FORMAT_COMPACT).size());
        return body;
    }

  private:
    KIV_ROW emptyRow() {
        KIV_BUFFER empty;
        b_buffInit(&empty, tag_);
        static const uint8_t terminators[3] = {0, 0, 0};
        b_buffSetStatic(&empty, terminators, sizeof terminators);
        B_DECODER d = nullptr;
        EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, tag_, &d));
        KIV_ROW r;
        EXPECT_EQ(sOKAY, row_unpack_compact(&r, d, 1, tbl_, tag_, nullptr, nullptr));
        b_decoderDestroy(d);
        return r;
    }
    template <class F>
    std::string withEncoder(F f) {
        return packWith(tag_, f);
    }

    PSP_MEMTAG tag_ = nullptr;
    SCH_INFO sch_ = nullptr;
    SCH_TBL_INFO_C tbl_ = nullptr;
    LZMA lzma_ = nullptr;
};

} // namespace savetest

namespace savetest {

// What a store holds: (drawer, slot) -> the stored bytes.
using Items = std::map<std::pair<KIV_DRAWER, KIV_SLOT>, std::string>;

// The twin as an open of its own finds it (exclusively, with recovery):
// every item, and the last transaction id.
struct TwinView {
    KIV_RETCODE rc = sOKAY;
    Items items;
    TXID txid = 0;
};

inline TwinView readTwin(const DB_REC &mem) {
    TwinView v;
    DB_REC rec{};
    rec.name = mem.name;
    rec.path = mem.path;
    rec.config = mem.config;
    rec.config.storage_media = KIV_PRIVATE_STORE_ON_DISK;
    rec.mode = static_cast<KIV_OPEN_MODE>(DB_OPEN_MODE_EXCLUSIVE);
    rec.sem = PSP_SEM_INVALID;
    rec.magic = DB_REC_MAGIC;
    DBO *twin = nullptr;
    v.rc = dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec, KIV_FALSE, KIV_TRUE, nullptr, &twin);
    if (v.rc != sOKAY) return v;
    v.txid = idindex_get_last_txid(twin->idindex);
    struct Walk {
        DBO *dbo;
        KIV_DRAWER drawer;
        Items *items;
    } w{twin, 0, &v.items};
    B_MAP_KEY k = 0;
    B_MAP_VALUE val = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(twin->idindex->mapDrawers, &k, &val); rc == sOKAY && v.rc == sOKAY;
         rc = b_uintmapNext(twin->idindex->mapDrawers, &k, &val)) {
        auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(val);
        if (drawer->drawerID < 2) continue; // the ID index's own pages
        w.drawer = drawer->drawerID;
        v.rc = idindex_request_vacuum_range_disk(
            twin->idindex, drawer,
            [](void *ctx, KIV_SLOT slot, uint64_t at, uint32_t blocks, KIV_BOOL_T *) {
                auto *walk = static_cast<Walk *>(ctx);
                KIV_BUFFER b{};
                b_buffInit(&b, PSP_TAG_THREAD);
                const KIV_RETCODE read = dbo_read_item_data_disk(walk->dbo, &b, at, blocks);
                if (read == sOKAY) (*walk->items)[{walk->drawer, slot}] = std::string(b.data.str, b.len);
                b_buffTerm(&b);
                return read;
            },
            &w);
    }
    dbo_free(twin);
    return v;
}

// An in-memory database (persisting kind) whose twin lies in dir.
// The items of one write call on drawer d: inserts and updates (bytes as
// stored, in buffers over the given strings) and deletes.
class Batch {
  public:
    Batch(KIV_DRAWER d, const std::map<KIV_SLOT, std::string> &ins, const std::map<KIV_SLOT, std::string> &upd = {},
          const std::vector<KIV_SLOT> &del = {})
        : drawer_(d), bufs_(ins.size() + upd.size()) {
        size_t k = 0;
        for (const auto *part : {&ins, &upd}) {
            for (const auto &[slot, bytes] : *part) {
                b_buffInit(&bufs_[k], PSP_TAG_THREAD);
                b_buffSetStatic(&bufs_[k], bytes.data(), bytes.size());
                KIV_ITEM it{};
                it.drawerId = d;
                it.slot = slot;
                it.state = KIV_ITEM_EXIST;
                it.buffer = &bufs_[k++];
                (part == &ins ? ins_ : upd_).push_back(it);
            }
        }
        for (KIV_SLOT s : del) {
            KIV_ITEM it{};
            it.drawerId = d;
            it.slot = s;
            it.state = KIV_ITEM_DELETED;
            del_.push_back(it);
        }
    }
    Batch(const Batch &) = delete; // the items point into bufs_
    Batch &operator=(const Batch &) = delete;

    KIV_DRAWER_UPDATES updates() const {
        return {drawer_, static_cast<uint32_t>(ins_.size()), static_cast<uint32_t>(upd_.size()),
                static_cast<uint32_t>(del_.size())};
    }
    KIV_ITEM *ins() { return ins_.data(); }
    KIV_ITEM *upd() { return upd_.data(); }
    KIV_ITEM *del() { return del_.data(); }

  private:
    KIV_DRAWER drawer_;
    std::vector<KIV_BUFFER> bufs_;
    std::vector<KIV_ITEM> ins_, upd_, del_;
};

class Store {
  public:
    explicit Store(const std::string &dir, KIV_BOOL_T create = KIV_TRUE) : path_(dir + "/db.kiv") {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.config.storage_media = KIV_PRIVATE_STORE_IN_MEM_PERSIST;
        rec.name = name_.data();
        rec.path = path_.data();
        rec.magic = DB_REC_MAGIC;
        rec.sem = PSP_SEM_INVALID;
        rec.catalogJSON = const_cast<char *>(kCatalog);
        openRc = dbo_open(KIV_PRIVATE_STORE_IN_MEM_PERSIST, &rec, create, KIV_TRUE, nullptr, &dbo);
        if (openRc == sOKAY) openRc = dboi_alloc(dbo, &dboi);
    }
    ~Store() {
        dboi_free(dboi);
        if (dbo != nullptr) {
            EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
        }
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // One transaction: inserts, updates and deletes of drawer d (bytes as
    // stored), committed.
    KIV_RETCODE write(KIV_DRAWER d, const std::map<KIV_SLOT, std::string> &ins,
                      const std::map<KIV_SLOT, std::string> &upd, const std::vector<KIV_SLOT> &del) {
        Batch b(d, ins, upd, del);
        KIV_DRAWER_UPDATES up = b.updates();
        KIV_RETCODE rc = dbo_write_items(dbo, dboi, 1, &up, b.ins(), b.upd(), b.del());
        if (rc == sOKAY) return dbo_commit(dbo, dboi);
        (void)dbo_abort(dbo, dboi);
        return rc;
    }

    // Every entry of the in-memory index as "drawer/slot:status:bytes", and
    // whether the next save rewrites the twin whole.
    std::string dump() const { return items() + (dbo->idindex->data.m.initialized ? "initialized\n" : ""); }
    // The entries alone.
    std::string items() const {
        std::string out;
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(dbo->idindex->mapDrawers, &k, &v); rc == sOKAY;
             rc = b_uintmapNext(dbo->idindex->mapDrawers, &k, &v)) {
            auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(v);
            B_MAP_KEY s = 0;
            B_MAP_VALUE e = 0;
            for (KIV_RETCODE r = b_mapFirst(drawer->map, &s, &e); r == sOKAY; r = b_mapNext(drawer->map, &s, &e)) {
                const auto *m = reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(e);
                out += std::to_string(m->drawerId) + "/" + std::to_string(m->slot) + ":" + std::to_string(m->status) +
                       ":" + std::string(reinterpret_cast<const char *>(m->data), m->data_len) + "\n";
            }
        }
        return out;
    }
    // The committed bytes of (d, slot) in memory; "-" when there are none.
    std::string bytes(KIV_DRAWER d, KIV_SLOT slot) const {
        kivtest::ObjectLock lock(dbo);
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (idindex_find_drawer(dbo->idindex, d, &drawer) != sOKAY || drawer == nullptr) return "-";
        B_MAP_VALUE e = 0;
        if (b_mapFind(drawer->map, slot, &e) != sOKAY) return "-";
        const auto *m = reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(e);
        if (m->status == INMEM_STATUS_DELETED) return "-";
        return std::string(reinterpret_cast<const char *>(m->data), m->data_len);
    }
    std::vector<KIV_SLOT> slots(KIV_DRAWER d) const {
        std::vector<KIV_SLOT> out;
        kivtest::ObjectLock lock(dbo);
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (idindex_find_drawer(dbo->idindex, d, &drawer) != sOKAY || drawer == nullptr) return out;
        B_MAP_KEY s = 0;
        B_MAP_VALUE e = 0;
        for (KIV_RETCODE r = b_mapFirst(drawer->map, &s, &e); r == sOKAY; r = b_mapNext(drawer->map, &s, &e))
            if (reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(e)->status != INMEM_STATUS_DELETED)
                out.push_back(s);
        return out;
    }

    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *dboi = nullptr;
    KIV_RETCODE openRc = sOKAY;

  private:
    std::string name_ = "db";
    std::string path_;
};

} // namespace savetest
