// blob_chunk_fuzz.cpp - libFuzzer target for blob reads, sizes and changes
// over damaged chunk items of a BLOB and a CLOB column.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of one table t (id INT32, b BLOB, c CLOB) with
// three rows and committed blobs: b of 10,000, 4,000 and 5 bytes; c of
// 4,005 and 8,001 characters of one to four UTF-8 bytes, and NULL.
//
// Input: byte 0 picks the read buffer (bits 0-1: 1, 3, 7 or 4,096 bytes)
// and bit 2 adds a write and a truncation to each row. Then groups of five
// bytes each change one chunk as the item cache holds it: the chunk (byte %
// the chunks of both columns), the field (byte % 6: the length cut to value
// % (length + 1); the length grown by value % 300 + 1 bytes of value's low
// byte; a byte at index * 8 + value's high byte xored with value's low
// byte; the sequence xored with value; the owner set to value % 5; the
// chunk deleted, its index entry left), the field's index and a 16-bit
// value. The changes are written under an update transaction, which is
// rolled back at the end.
//
// Checked:
//  - every call answers sOKAY, sNOTFOUND or an error code, never a crash,
//    a read outside a chunk's bytes or the caller's buffer
//    (AddressSanitizer) or a hang (reads stop when they make no progress),
//    and no hold is left in the item cache;
//  - a bound position never stands beyond its size, and a read never
//    reports more bytes than the buffer holds;
//  - when the column's checker passes, every row binds, its reads return
//    exactly its size in units and end with sNOTFOUND, and a write and a
//    truncation succeed and leave a column that passes the checker;
//  - an input without changes reads exactly the blobs as written;
//  - the rollback restores both columns (the checker passes with their
//    units as written).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/blob/blob_io.h"
#include "core/db/db.h"
#include "core/db_structs.h"
#include "base/errors/errorapi.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"
#include "core/trans/trans.h"

namespace {

using kivfuzz::check;

const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":8,
    "nodrawers":8,
    "nextdrawer":8,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(t)","srcid":1,"type":"blob"},
      {"dwrid":7,"tabid":"1(t)","srcid":2,"type":"blob"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":3,"nextcol":3,"maxcols":3,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}},
          {"colid":1,"name":"b","type":{"data_type":"blob"},"dwrid":6},
          {"colid":2,"name":"c","type":{"data_type":"clob"},"dwrid":7}
        ]
      }
    ]
  }
}
)JSON";

constexpr KIV_SLOT kRows = 3;

std::string bytesOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) % 256);
    return s;
}

std::string mixedText(size_t chars) {
    static const char *const kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"};
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += kChars[(i * 3) % 5];
    return s;
}

struct ChunkRef {
    size_t column;
    KIV_SLOT slot;
};

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    SCH_TBL_INFO_C ti = nullptr;
    SCH_COL_INFO_C cols[2] = {};
    std::string content[2][kRows + 1]; // as written, by column and row
    uint64_t units[2] = {};            // units of each column as written
    std::vector<ChunkRef> chunks;
    BLOB_INFO *bi[2] = {};

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-blob");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        db = kivfuzz::openCoreHandle(&server->db_tfs, "blob", kCatalog);
        ti = sch_find_table_by_name(dbi()->sch, "t", nullptr);
        check(ti != nullptr);
        cols[0] = sch_find_col_by_name(ti, "b");
        cols[1] = sch_find_col_by_name(ti, "c");
        check(cols[0] != nullptr && cols[1] != nullptr);
        content[0][1] = bytesOf(10000);
        content[0][2] = bytesOf(4000);
        content[0][3] = bytesOf(5);
        content[1][1] = mixedText(4005);
        content[1][2] = mixedText(8001);
        units[0] = 10000 + 4000 + 5;
        units[1] = 4005 + 8001;
        KIV_TRANS tr = startUpdate();
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            check(dio_new_item(ti, sch_tbl_drawer(ti), s, dio_create_row, &o, &h, err(), dbi()) == sOKAY);
            check(dio_write(h) == sOKAY);
        }
        for (size_t c = 0; c < 2; ++c) {
            check(blobGetInfo(db->btBlobInfo, nullptr, cols[c], dbi(), db->head.mtag, &bi[c]) == sOKAY);
            for (KIV_SLOT s = 1; s <= kRows; ++s) {
                if (content[c][s].empty()) continue;
                check(validateBlobInfo(bi[c], s, err(), dbi()) == sOKAY);
                check(blobwrite(bi[c], err(), content[c][s].data(), content[c][s].size()) == sOKAY);
            }
        }
        check(transEnd(tr) == sOKAY);
        for (size_t c = 0; c < 2; ++c) {
            BLOB_CHECK_INFO info{};
            check(blob_check(cols[c], err(), dbi(), &info) == sOKAY && info.units == units[c]);
            for (KIV_SLOT s = 1; s <= kRows; ++s)
                for (uint64_t seq = 0;; ++seq) {
                    KIV_SLOT cs = 0;
                    const KIV_RETCODE rc = blobindex_find(cols[c], s, seq, &cs, err(), dbi());
                    if (rc == sNOTFOUND) break;
                    check(rc == sOKAY);
                    chunks.push_back({c, cs});
                }
        }
        check(chunks.size() == 3 + 1 + 1 + 2 + 3);
    }
    ~Handle() {
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    DB_INSTANCE *dbi() const { return &db->db_inst[0]; }
    KIV_ERR err() const { return db->head.hErr; }
    KIV_TRANS startUpdate() {
        KIV_TRANS tr = nullptr;
        check(dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr) == sOKAY);
        return tr;
    }
};

Handle &handle() {
    static Handle h;
    return h;
}

void expectCode(KIV_RETCODE rc) {
    check(rc == sOKAY || rc == sNOTFOUND || rc < 0);
    check(handle().dbi()->cache->num_held == 0);
}

// Applies one change to a chunk as the item cache holds it.
void damage(const uint8_t *g) {
    Handle &h = handle();
    const ChunkRef &ref = h.chunks[g[0] % h.chunks.size()];
    const uint16_t value = static_cast<uint16_t>((g[3] << 8) | g[4]);
    KIV_CHUNK *c = nullptr;
    ITEMHNDL hd = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    check(dio_get_chunk(h.cols[ref.column], ref.slot, PGHOLD_W, &c, &hd, &st, h.err(), h.dbi()) == sOKAY);
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || c == nullptr) {
        dio_release(hd); // deleted by an earlier change
        return;
    }
    switch (g[1] % 6) {
        case 0:
            c->len = value % (c->len + 1u);
            break;
        case 1: {
            // More bytes, as a stored chunk of that length would decode.
            const uint32_t len = c->len + value % 300u + 1u;
            auto *more = static_cast<uint8_t *>(PSP_GET_MEM(len, c->tag, PSP_MEM_PLAIN, nullptr));
            check(more != nullptr);
            if (c->len > 0) std::memcpy(more, c->bytes, c->len);
            std::memset(more + c->len, value & 0xFF, len - c->len);
            if (c->bytes != nullptr) PSP_FREE_MEM(c->bytes, c->tag);
            c->bytes = more;
            c->len = len;
            break;
        }
        case 2:
            if (c->len > 0) c->bytes[(size_t{g[2]} * 8 + (value >> 8)) % c->len] ^= static_cast<uint8_t>(value);
            break;
        case 3:
            c->seq ^= value;
            break;
        case 4:
            c->owner = value % 5u;
            break;
        default:
            check(dio_delete(hd, h.err()) == sOKAY);
            return;
    }
    check(dio_write(hd) == sOKAY);
}

// Binds column c's position to row s and reads to the end in reads of room
// bytes. *out the bytes read; the result: the binding's or the read's code.
KIV_RETCODE readRow(size_t c, KIV_SLOT s, size_t room, std::string *out, uint64_t *units) {
    Handle &h = handle();
    BLOB_INFO *bi = h.bi[c];
    out->clear();
    *units = 0;
    blob_reset_all(h.db);
    KIV_RETCODE rc = validateBlobInfo(bi, s, h.err(), h.dbi());
    expectCode(rc);
    if (rc != sOKAY) return rc;
    check(bi->pos == 0 && bi->dbi != nullptr);
    std::vector<char> buf(room);
    for (;;) {
        size_t bytes = 0, items = 0;
        rc = blobread(buf.data(), room, &bytes, &items, bi, h.err());
        expectCode(rc);
        check(bytes <= room && bi->pos <= bi->size);
        if (rc != sOKAY) break;
        if (items == 0) break; // the next character does not fit
        out->append(buf.data(), bytes);
        *units += items;
    }
    return rc;
}

// A write over a chunk boundary (or at the end) and a truncation, each
// answering a code; with sound, both must succeed.
void change(size_t c, KIV_SLOT s, bool sound) {
    Handle &h = handle();
    BLOB_INFO *bi = h.bi[c];
    blob_reset_all(h.db);
    KIV_RETCODE rc = validateBlobInfo(bi, s, h.err(), h.dbi());
    expectCode(rc);
    if (sound) check(rc == sOKAY);
    if (rc != sOKAY) return;
    const uint64_t size = bi->size;
    rc = blobseek(static_cast<int64_t>(size < 3998 ? size : 3998), B_START, bi, h.err());
    check(rc == sOKAY);
    static const char kData[] = "xy\xC3\xA9\xE2\x82\xAC";
    rc = blobwrite(bi, h.err(), kData, sizeof kData - 1);
    expectCode(rc);
    if (sound) check(rc == sOKAY);
    if (rc != sOKAY) return;
    check(bi->pos <= bi->size);
    rc = blobseek(static_cast<int64_t>(bi->size / 2), B_START, bi, h.err());
    check(rc == sOKAY);
    rc = blobtruncate(bi, h.err());
    expectCode(rc);
    if (sound) check(rc == sOKAY && bi->size == bi->pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    static const size_t kRooms[4] = {1, 3, 7, 4096};
    const size_t room = kRooms[data[0] & 3];
    const bool changes = (data[0] & 4) != 0;

    (void)h.startUpdate(); // ended by the rollback below
    constexpr size_t kGroup = 5;
    size_t groups = 0;
    for (size_t at = 1; at + kGroup <= size && groups < 32; at += kGroup, ++groups) damage(data + at);

    for (size_t c = 0; c < 2; ++c) {
        BLOB_CHECK_INFO info{};
        const KIV_RETCODE checked = blob_check(h.cols[c], h.err(), h.dbi(), &info);
        expectCode(checked);
        const bool sound = checked == sOKAY;
        if (groups == 0) check(sound && info.units == h.units[c]);
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            std::string got;
            uint64_t units = 0;
            const KIV_RETCODE rc = readRow(c, s, room, &got, &units);
            if (sound) {
                // A one-byte buffer cannot take a longer character.
                const bool whole = c == 0 || room >= 4;
                check(rc == sNOTFOUND || (!whole && rc == sOKAY));
                if (whole) check(units == h.bi[c]->size);
            }
            if (groups == 0 && (c == 0 || room >= 4)) check(got == h.content[c][s]);
        }
        if (changes)
            for (KIV_SLOT s = 1; s <= kRows; ++s) change(c, s, sound);
        if (changes && sound) {
            const KIV_RETCODE after = blob_check(h.cols[c], h.err(), h.dbi(), nullptr);
            check(after == sOKAY);
        }
    }

    // The rollback brings both columns back as written.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    for (size_t c = 0; c < 2; ++c) {
        BLOB_CHECK_INFO info{};
        check(blob_check(h.cols[c], h.err(), h.dbi(), &info) == sOKAY && info.units == h.units[c]);
    }
    return 0;
}
