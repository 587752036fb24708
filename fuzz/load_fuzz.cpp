// load_fuzz.cpp - libFuzzer target for loading an in-memory database from a
// disk twin whose files were mutated.
//
// Once per process an in-memory database is made in a temporary directory:
// a two-table JSON catalog (drawers 5 and 6), a few hundred rows stored as
// the compact frames the stores hold (some long enough to be compressed),
// saved to its twin, then an update and a delete saved again. The twin's
// files (pack files and ID-index files, in name order) are kept. Each input
// then mutates a copy of one of them:
//   byte 0: which file (modulo their number);
//   bytes 1-2: how many bytes to cut off its end (big-endian);
//   then groups of four: a byte offset (big-endian 24 bits, taken modulo
//   the file's length) and a byte to xor in there.
// A fresh in-memory database then loads the twin (system drawers, then the
// user drawers): a code (any), never a crash, hang or read out of bounds.
// Unchanged files load and read back the rows as saved. With
// KIV_LOAD_FUZZ_DUMP set to a directory the pristine files are copied there;
// with KIV_LOAD_FUZZ_TRACE set each load's code and item count is printed.
//
// The files, in name order: 0 db.kiv/i00000000.idindex (four 64 KiB pages
// written: page headers at 0, 65536, 131072 and 196608, the docs' entries
// from 131075 and the tags' from 196611), 1 db.kiv/p00000000.pack (about
// 24 KiB: the page header in bytes 0-15, the marks from 16 on, rows' text
// from about 850, the updated row and the last commit mark at the end). The
// seeds in corpus/load/ are named after what they hit there.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tfs/embed/db_rec.h"
#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/psp.h"
#include "tfs/embed/save/save.h"
#include "base/stored/item_frame.h"
#include "base/stored/row.h"
#include "fuzz_files.h"

namespace {

using kivfuzz::check;
using kivfuzz::readAll;

const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,"dbver":1,"encryption":"none",
    "maxdrawers":7,"nodrawers":7,"nextdrawer":7,
    "nodoms":0,"maxdoms":0,"maxtabs":3,"notabs":3,"nexttab":3,
    "drawers":[{"dwrid":5,"tabid":"1(doc)","srcid":1,"type":"table"},
               {"dwrid":6,"tabid":"2(tag)","srcid":2,"type":"table"}],
    "domains":[],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"doc","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}},
          {"colid":1,"name":"body","type":{"data_type":"varchar","length":6000}}
        ]
      },
      {"tabid":2,"dwrid":6,"name":"tag","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}},
          {"colid":1,"name":"name","type":{"data_type":"varchar","length":200}}
        ]
      }
    ]
  }
}
)JSON";

constexpr KIV_DRAWER kDocs = 5, kTags = 6;

// What a store holds: (drawer, slot) -> the stored bytes.
using Items = std::map<std::pair<KIV_DRAWER, KIV_SLOT>, std::string>;

// Encodes rows (an int32 id and a text) compact and frames them as the
// stores hold them.
class RowCoder {
  public:
    RowCoder() {
        check(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__) == sOKAY);
        check(sch_read_database_schema(&sch_, nullptr, kCatalog, KIV_FALSE) == sOKAY);
        check(b_lzmaCreate(&lzma_) == sOKAY);
    }
    ~RowCoder() {
        b_lzmaDestroy(lzma_);
        sch_destroy(sch_);
        PSP_FREE_TAG(tag_);
    }
    RowCoder(const RowCoder &) = delete;
    RowCoder &operator=(const RowCoder &) = delete;

    std::string frame(KIV_DRAWER drawer, int32_t id, const std::string &text) {
        SCH_TBL_INFO_C tbl = sch_drawer(sch_, drawer)->obj.tbl;
        KIV_BUFFER empty;
        b_buffInit(&empty, tag_);
        static const uint8_t terminators[3] = {0, 0, 0};
        b_buffSetStatic(&empty, terminators, sizeof terminators);
        B_DECODER d = nullptr;
        check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, tag_, &d) == sOKAY);
        KIV_ROW r;
        check(row_unpack_compact(&r, d, 1, tbl, tag_, nullptr, nullptr) == sOKAY);
        b_decoderDestroy(d);
        auto *cols = static_cast<uint8_t *>(r.data.buffer.col_data);
        SCH_COL_INFO_C idCol = r.ti->cols[0];
        SCH_COL_INFO_C textCol = r.ti->cols[1];
        std::memcpy(cols + idCol->ptr, &id, 4);
        if (idCol->has_value_off) cols[idCol->has_value_off] = 1;
        r.data.buffer.col_status[0] = vsOKAY;
        std::memcpy(cols + textCol->ptr, text.c_str(), text.size() + 1);
        if (textCol->has_value_off) cols[textCol->has_value_off] = 1;
        r.data.buffer.col_status[1] = vsOKAY;
        KIV_BUFFER enc{}, framed{};
        b_buffInit(&enc, tag_);
        b_buffInit(&framed, tag_);
        B_ENCODER e = nullptr;
        check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, tag_, &e) == sOKAY);
        check(row_pack_compact(&r, e) == sOKAY);
        b_encoderDestroy(e);
        row_free(&r);
        check(obj_compress(lzma_, KIV_COMPRESS_LZMA, SAVE_COMPRESS_MIN_SIZE, KIV_ITEM_FORMAT_COMPACT, &enc, &framed) ==
              sOKAY);
        std::string out(framed.data.str, framed.len);
        b_buffTerm(&enc);
        b_buffTerm(&framed);
        return out;
    }

  private:
    PSP_MEMTAG tag_ = nullptr;
    SCH_INFO sch_ = nullptr;
    LZMA lzma_ = nullptr;
};

// An in-memory database (persisting kind) whose twin lies in dir.
struct Store {
    explicit Store(const std::string &dir, KIV_BOOL_T create) : path(dir + "/db.kiv") {
        kivfuzz::unsafeRecord(rec, path, name);
        rec.config.storage_media = KIV_PRIVATE_STORE_IN_MEM_PERSIST;
        rec.sem = PSP_SEM_INVALID;
        rec.catalogJSON = const_cast<char *>(kCatalog);
        check(dbo_open(KIV_PRIVATE_STORE_IN_MEM_PERSIST, &rec, create, KIV_TRUE, nullptr, &dbo) == sOKAY);
        check(dboi_alloc(dbo, &dboi) == sOKAY);
    }
    ~Store() {
        dboi_free(dboi);
        check(dbo_close(dbo, nullptr) == sOKAY);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // One committed transaction of drawer d: inserts (or updates) of the
    // given bytes and deletes.
    void write(KIV_DRAWER d, const std::map<KIV_SLOT, std::string> &rows, bool update,
               const std::vector<KIV_SLOT> &del) {
        std::vector<KIV_BUFFER> bufs(rows.size());
        std::vector<KIV_ITEM> w, x;
        size_t k = 0;
        for (const auto &[slot, bytes] : rows) {
            b_buffInit(&bufs[k], PSP_TAG_THREAD);
            b_buffSetStatic(&bufs[k], bytes.data(), bytes.size());
            KIV_ITEM it{};
            it.drawerId = d;
            it.slot = slot;
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs[k++];
            w.push_back(it);
        }
        for (KIV_SLOT s : del) {
            KIV_ITEM it{};
            it.drawerId = d;
            it.slot = s;
            it.state = KIV_ITEM_DELETED;
            x.push_back(it);
        }
        const auto n = static_cast<uint32_t>(w.size());
        const KIV_DRAWER_UPDATES up{d, update ? 0 : n, update ? n : 0, static_cast<uint32_t>(x.size())};
        check(dbo_write_items(dbo, dboi, 1, &up, update ? nullptr : w.data(), update ? w.data() : nullptr, x.data()) ==
              sOKAY);
        check(dbo_commit(dbo, dboi) == sOKAY);
    }

    // The live entries of the in-memory index.
    Items items() const {
        Items out;
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(dbo->idindex->mapDrawers, &k, &v); rc == sOKAY;
             rc = b_uintmapNext(dbo->idindex->mapDrawers, &k, &v)) {
            auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(v);
            B_MAP_KEY s = 0;
            B_MAP_VALUE e = 0;
            for (KIV_RETCODE r = b_mapFirst(drawer->map, &s, &e); r == sOKAY; r = b_mapNext(drawer->map, &s, &e)) {
                const auto *m = reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(e);
                if (m->status == INMEM_STATUS_DELETED) continue;
                out[{m->drawerId, m->slot}] = std::string(reinterpret_cast<const char *>(m->data), m->data_len);
            }
        }
        return out;
    }

    std::string name = "fuzz";
    std::string path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *dboi = nullptr;
};

struct Twin {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> files; // name -> pristine bytes
    Items saved;                                            // what the last save left
};

// Removes everything under dir (not dir itself), sub-folders too.
void clearTree(const std::string &dir) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
}

// Writes a file, making its folders first (the twin's files lie in
// sub-folders).
void writeAll(const std::string &path, const std::string &bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    kivfuzz::writeAll(path, bytes);
}

// A text of n characters from a seed; repetitive texts compress.
std::string text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

Twin &theTwin() {
    static Twin *twin = [] {
        check(psp_init() == sOKAY);
        auto *t = new Twin;
        char tmpl[] = "/tmp/kiv-load-fuzz-XXXXXX";
        check(mkdtemp(tmpl) != nullptr);
        t->dir = tmpl;
        {
            RowCoder coder;
            Store s(t->dir, KIV_TRUE);
            std::map<KIV_SLOT, std::string> docs, tags;
            for (KIV_SLOT i = 1; i <= 200; ++i) {
                // Every 50th row is long and repetitive: stored compressed.
                const std::string body = i % 50 == 0 ? std::string(5000, static_cast<char>('A' + i % 26))
                                                     : text(20 + (i * 37) % 140, static_cast<uint32_t>(i));
                docs[i] = coder.frame(kDocs, static_cast<int32_t>(i), body);
            }
            for (KIV_SLOT i = 1; i <= 120; ++i)
                tags[i * 3] = coder.frame(kTags, -static_cast<int32_t>(i), text(8, static_cast<uint32_t>(i)));
            s.write(kDocs, docs, false, {});
            s.write(kTags, tags, false, {});
            check(dbo_save(s.dbo, nullptr, &s.rec) == sOKAY);
            // A second save of an update and deletes.
            s.write(kDocs, {{7, coder.frame(kDocs, 7, "seven again")}}, true, {8, 9});
            s.write(kTags, {}, false, {3, 6});
            check(dbo_save(s.dbo, nullptr, &s.rec) == sOKAY);
            t->saved = s.items();
            check(t->saved.size() == 200 - 2 + 120 - 2);
            check(t->saved.at({kDocs, 7}) == coder.frame(kDocs, 7, "seven again"));
        }
        for (const auto &e : std::filesystem::recursive_directory_iterator(t->dir))
            if (e.is_regular_file())
                t->files.emplace_back(e.path().lexically_relative(t->dir).string(), readAll(e.path().string()));
        std::sort(t->files.begin(), t->files.end());
        check(t->files.size() >= 2);
        // KIV_LOAD_FUZZ_DUMP=dir: copies of the pristine files there, for
        // writing seeds that aim at their structures.
        if (const char *dump = std::getenv("KIV_LOAD_FUZZ_DUMP"))
            for (const auto &[name, bytes] : t->files) writeAll(std::string(dump) + "/" + name, bytes);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(theTwin().dir, ec);
        });
        return t;
    }();
    return *twin;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Twin &twin = theTwin();
    if (size < 3) return 0;
    const size_t which = data[0] % twin.files.size();
    std::string bytes = twin.files[which].second;
    const size_t cut = (size_t{data[1]} << 8) | data[2];
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    for (size_t i = 3; i + 4 <= size && !bytes.empty(); i += 4) {
        const size_t at = ((size_t{data[i]} << 16) | (size_t{data[i + 1]} << 8) | data[i + 2]) % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ data[i + 3]);
    }
    const bool unchanged = bytes == twin.files[which].second;
    clearTree(twin.dir);
    for (size_t f = 0; f < twin.files.size(); ++f)
        writeAll(twin.dir + "/" + twin.files[f].first, f == which ? bytes : twin.files[f].second);
    Store s(twin.dir, KIV_FALSE);
    KIV_RETCODE rc = dbo_load(s.dbo, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &s.rec);
    if (rc == sOKAY) rc = dbo_load(s.dbo, KIV_FALSE, KIV_FALSE, kCatalog, nullptr, &s.rec);
    if (unchanged) check(rc == sOKAY && s.items() == twin.saved);
    if (std::getenv("KIV_LOAD_FUZZ_TRACE") != nullptr)
        std::fprintf(stderr, "load: %d, %zu items\n", static_cast<int>(rc), s.items().size());
    return 0;
}
