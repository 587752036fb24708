// catalog_read_fuzz.cpp - libFuzzer target for reading the catalog row of
// a database from a damaged system-files row.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database whose catalog row is committed (inline). Each
// input rewrites that row as the item cache holds it, under an update
// transaction that is rolled back at the end, then reads the catalog.
//
// Input: byte 0 the flags (bit 0: the inline field has a value; bit 1: the
// large-object column has a value; bit 2: a large object of the given
// length is written first; bit 3: the inline text ends with a terminator,
// else the whole field is text without one); bytes 1-2 the inline text's
// length (% 63,481), bytes 3-10 the stored data_len and bytes 11-18 the
// stored version (little-endian), bytes 19-20 the large object's length (%
// 20,000); the rest is the pattern both texts repeat (a zero byte in it
// ends the inline text early).
//
// Checked:
//  - the read answers sOKAY or an error code, never a crash, a read beyond
//    a field or a large object (AddressSanitizer) or a hold left in the
//    item cache;
//  - a read that succeeds gives the inline text when the field has a value
//    (its stored length equal to the text's), else the large object whole,
//    NUL-terminated, and the stored version;
//  - the rollback restores the row: the catalog then reads as committed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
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
    "maxdrawers":6,
    "nodrawers":6,
    "nextdrawer":6,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}}
        ]
      }
    ]
  }
}
)JSON";

constexpr size_t kDataOff = offsetof(_SYS_FILES, data);
constexpr size_t kDataLenOff = offsetof(_SYS_FILES, data_len);
constexpr size_t kVersionOff = offsetof(_SYS_FILES, version);
constexpr size_t kDataHasValueOff = offsetof(_SYS_FILES, _data_has_value);
constexpr size_t kBlobHasValueOff = offsetof(_SYS_FILES, _blob_data_has_value);
constexpr size_t kHeader = 21;

uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    KIV_SLOT slot = 0; // the catalog row

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-catalog");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        db = kivfuzz::openCoreHandle(&server->db_tfs, "catalog", kCatalog);
        check(dbiUpdateCatalog(dbi(), kCatalog) == sOKAY);
        check(dbi()->schemaVersion == 1);
        KIV_TRANS t = nullptr;
        check(kiv::catalog::startSysRead(db, &t) == sOKAY);
        KIV_CURSOR c = nullptr;
        check(kiv::catalog::openNameCursor(db, SYS_FILES_CATALOG_NAME, 0, &c) == sOKAY);
        slot = c->curr_row; // member 0: the row id is the slot
        check(cursorFree(c) == sOKAY);
        check(kiv::catalog::endSysRead(t, sOKAY) == sOKAY);
        check(slot != 0);
    }
    ~Handle() {
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    DB_INSTANCE *dbi() const { return &db->db_inst[0]; }
    KIV_ERR err() const { return db->head.hErr; }
};

Handle &handle() {
    static Handle h;
    return h;
}

std::string repeat(const uint8_t *pattern, size_t n, size_t len) {
    std::string s(len, 'a');
    if (n != 0)
        for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(pattern[i % n]);
    return s;
}

// The stored row's column data as the input says.
void damage(const uint8_t *in, const uint8_t *pattern, size_t n) {
    Handle &h = handle();
    KIV_ROW *row = nullptr;
    ITEMHNDL hd = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    check(dio_get_row(sch_get_sysfiles_table(), h.slot, PGHOLD_W, &row, &hd, &st, h.err(), h.dbi()) == sOKAY);
    check((st & KIV_DB_OBJ_CONTENT) != 0 && row != nullptr);
    if (row->format != KIV_ROW_FORMAT_BUFFER) check(row_convert(row, KIV_ROW_FORMAT_BUFFER) == sOKAY);
    auto *cols = static_cast<uint8_t *>(row->data.buffer.col_data);
    const size_t len = ((size_t{in[2]} << 8) | in[1]) % (SYS_FILES_DATA_LEN + 1);
    const bool terminated = (in[0] & 8) != 0;
    // Without a terminator the whole field is text.
    const std::string text = repeat(pattern, n, terminated ? len : SYS_FILES_DATA_LEN);
    std::memcpy(cols + kDataOff, text.data(), text.size());
    if (terminated && len < SYS_FILES_DATA_LEN) cols[kDataOff + len] = 0;
    std::memcpy(cols + kDataLenOff, in + 3, 8);
    std::memcpy(cols + kVersionOff, in + 11, 8);
    cols[kDataHasValueOff] = (in[0] & 1) != 0 ? 1 : 0;
    cols[kBlobHasValueOff] = (in[0] & 2) != 0 ? 1 : 0;
    check(dio_write(hd) == sOKAY);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeader) return 0;
    Handle &h = handle();
    const uint8_t *pattern = data + kHeader;
    const size_t n = size - kHeader;
    const size_t blobLen = ((size_t{data[20]} << 8) | data[19]) % 20000;
    const std::string blob = repeat(pattern, n, blobLen);

    KIV_TRANS t = nullptr;
    check(dbStartUpdate(h.db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t) == sOKAY); // rolled back below
    if ((data[0] & 4) != 0) {
        BLOB_INFO *bi = nullptr;
        check(blobGetInfo(h.db->btBlobInfo, nullptr, sch_get_sysfiles_blob_col(), h.dbi(), h.db->head.mtag, &bi) ==
              sOKAY);
        check(dbiReplaceBlob(h.dbi(), bi, h.slot, blob.data(), blob.size(), h.err()) == sOKAY);
    }
    damage(data, pattern, n);

    char *text = nullptr;
    h.dbi()->schemaVersion = 0;
    const KIV_RETCODE rc = dbiReadCatalog(h.dbi(), &text, h.db->head.mtag);
    check(rc == sOKAY || rc < 0);
    check(h.dbi()->cache->num_held == 0);
    if (rc == sOKAY) {
        check(text != nullptr);
        check(h.dbi()->schemaVersion == le64(data + 11));
        const size_t got = std::strlen(text);
        if ((data[0] & 1) != 0) {
            check(got < SYS_FILES_DATA_LEN && got == le64(data + 3));
            const std::string field = repeat(pattern, n, got);
            check(std::memcmp(text, field.data(), got) == 0);
        } else {
            // The large object whole: the written one, or none (empty).
            const std::string expect = (data[0] & 4) != 0 ? blob : std::string();
            check(std::memcmp(text, expect.data(), std::min(got, expect.size())) == 0);
            check(got == expect.size() || std::memchr(expect.data(), 0, expect.size()) != nullptr);
        }
        PSP_FREE_MEM(text, h.db->head.mtag);
    } else {
        check(text == nullptr);
    }

    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    text = nullptr;
    check(dbiReadCatalog(h.dbi(), &text, h.db->head.mtag) == sOKAY);
    check(text != nullptr && std::strcmp(text, kCatalog) == 0 && h.dbi()->schemaVersion == 1);
    PSP_FREE_MEM(text, h.db->head.mtag);
    return 0;
}
