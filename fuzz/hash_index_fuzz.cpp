// hash_index_fuzz.cpp - libFuzzer target for the core's hash index over
// damaged buckets: searches, insertions, deletions and the whole-index
// checker, on an index whose buckets and global depth the input changes.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of one table whose int64 column has a hash key;
// 400 values (row slot = value) go into the key's drawer and are committed.
// A weak code hook keeps 97 codes only (the code modulo 97, bit-reversed,
// so that the low bits that address a bucket vary), so about four values
// share each code and the buckets (17) split to depth 5.
//
// Input: byte 0 bit 0 adds insertions and deletions, bit 1 drops the cached
// global depth before the changes. Then groups of five bytes each change one
// field as the item cache holds it: the bucket (byte % the buckets there
// are), the field (byte % 8: the entry count, set to value % 33 or, with
// value's high bit, to value; an entry's cached code, value xored in at the
// bit position (index / 31) % 49; an entry's row-slot count, value % 4; an
// entry's reservation, value % 4 or, with value's high bit, value; the
// depth, value % 66; the global depth in item zero, value % 66; a key byte,
// the one at index * 8 + value's high byte modulo the key area, value's low
// byte xored in, the entry's cached code dropped; an entry's first row
// slot, set to value), the field's index (an entry: index % 31) and a
// 16-bit value. The changes are written under an update transaction, which
// is rolled back at the end.
//
// Checked:
//  - every call answers sOKAY, sNOTFOUND, sDUPLICATE or an error code
//    (eDBCORRUPTED for a bucket that cannot be indexed by its counts or that
//    holds codes that did not lead to it, ...), never a crash or an access
//    outside a bucket's block (AddressSanitizer), and leaves no hold;
//  - an input without changes finds every value with its row, refuses a
//    value for another row, and takes a new value and gives it back;
//  - when the checker passes the damaged index, a new value goes in, is
//    found and comes out again, and the checker passes with its count;
//  - the rollback restores the index as built: the checker passes with the
//    built counts, and every value is found with its row.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db_structs.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "index_damage.h"
#include "core/hash_structs.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "psp/psp_strutil.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

using kivfuzz::check;

// One table t of one int64 column with a hash key of its own (drawer 6).
const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":7,
    "nodrawers":7,
    "nextdrawer":7,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(t)","srcid":0,"type":"hash"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int64"},"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"t_pk","type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(a)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

constexpr int64_t kValues = 400;
constexpr uint64_t kCodes = 97;

uint64_t weakCode(uint64_t code, void *) { return psp_bitReverse64(code % kCodes); }

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    KIV_TABLE_ID table = 0;
    HASH_INFO hi{};
    KIV_SEARCH_VAL sv = nullptr;
    HASH_CHECK_INFO built{};
    std::vector<KIV_SLOT> buckets; // the slots that hold a bucket

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-hash");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(dbi()->sch, "t", nullptr);
        check(ti != nullptr);
        table = sch_tbl_constant(ti);
        hi.ki = sch_tbl_primary_key(ti);
        check(hi.ki != nullptr && hi.ki->method == KIV_KEY_METHOD_HASH);
        hi.dbi = dbi();
        hi.code_hook = weakCode;
        check(sv_create(&sv, hi.ki, db->head.mtag) == sOKAY);
        KIV_TRANS tr = startUpdate();
        for (int64_t v = 1; v <= kValues; ++v) check(hash_insert(&hi, value(v), KIV_SLOT(v), err()) == sOKAY);
        check(transEnd(tr) == sOKAY);
        check(hash_check(&hi, err(), &built) == sOKAY);
        check(built.entries == kValues && built.globalDepth >= 4);
        for (KIV_SLOT s = 1; s <= built.highest; ++s) {
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL hd = nullptr;
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            check(dio_get_item(hi.ki, drawer(), s, PGHOLD_R, dio_read_bucket, &o, &hd, &st, err(), dbi()) == sOKAY);
            if ((st & KIV_DB_OBJ_CONTENT) != 0) buckets.push_back(s);
            dio_release(hd);
        }
        check(buckets.size() == built.buckets);
    }
    // The handle stays for the whole run; at exit it is closed and the
    // server stopped, their codes of no use any more (the directory goes
    // with the scratch directories).
    ~Handle() {
        sv_destroy(sv);
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    KIV_TFS tfs() const { return &server->db_tfs; }
    DB_INSTANCE *dbi() const { return &db->db_inst[0]; }
    KIV_ERR err() const { return db->head.hErr; }
    KIV_DRAWER drawer() const { return sch_key_drawer_ndx(hi.ki); }

    // The search value holding v.
    KIV_SEARCH_VAL value(int64_t v) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = KIV_INT64;
        x.vt.i64v = v;
        check(sv_update_col(sv, sch_elem_col(&hi.ki->elems[0]), &x) == sOKAY);
        return sv;
    }

    KIV_TRANS startUpdate() {
        KIV_TRANS tr = nullptr;
        check(dbStartUpdate(db, &table, 1, KIV_LOCK_NONE, 0, &tr) == sOKAY);
        return tr;
    }

    void open() { db = kivfuzz::openCoreHandle(tfs(), "hash", kCatalog); }
};

Handle &handle() {
    static Handle h;
    return h;
}

// ---- the operations ------------------------------------------------------------

// A code of an operation: success, not found, a duplicate, or an error; and
// no hold left behind.
KIV_RETCODE expectCode(KIV_RETCODE rc) {
    check(rc == sOKAY || rc == sNOTFOUND || rc == sDUPLICATE || rc < 0);
    check(handle().dbi()->cache->num_held == 0);
    return rc;
}

KIV_RETCODE find(int64_t v, KIV_SLOT row, KIV_DIRECTION dir, HASH_CURR *c) {
    Handle &h = handle();
    const KIV_RETCODE rc = expectCode(hash_locpos(&h.hi, c, dir, h.value(v), row, h.err()));
    if (rc == sOKAY) check(c->bucketSlot >= 1 && (row == 0 || c->slot == row));
    return rc;
}
KIV_RETCODE insert(int64_t v, KIV_SLOT row) {
    Handle &h = handle();
    return expectCode(hash_insert(&h.hi, h.value(v), row, h.err()));
}
KIV_RETCODE remove(int64_t v, KIV_SLOT row) {
    Handle &h = handle();
    return expectCode(hash_delete(&h.hi, h.value(v), row, h.err()));
}
KIV_RETCODE checkIndex(HASH_CHECK_INFO *info) {
    Handle &h = handle();
    const KIV_RETCODE rc = expectCode(hash_check(&h.hi, h.err(), info));
    check(rc != sNOTFOUND && rc != sDUPLICATE);
    return rc;
}

// Every stored value is found with its row both ways, and not for another.
void expectWhole() {
    for (int64_t v = 1; v <= kValues; ++v) {
        HASH_CURR c{};
        check(find(v, 0, KIV_FORWARD, &c) == sOKAY && c.slot == KIV_SLOT(v));
        check(find(v, KIV_SLOT(v), KIV_REVERSE, &c) == sOKAY);
        check(find(v, KIV_SLOT(v) + 1, KIV_FORWARD, &c) == sNOTFOUND);
    }
    HASH_CURR c{};
    check(find(0, 0, KIV_FORWARD, &c) == sNOTFOUND && find(kValues + 1, 0, KIV_FORWARD, &c) == sNOTFOUND);
}

// Applies one change to the index as the item cache holds it.
void damage(const uint8_t *g) {
    Handle &h = handle();
    const kivfuzz::ItemChange c{g[0], g[1], g[2], kivfuzz::changeValue(g + 3)};
    kivfuzz::damageHashBucket(&h.hi, h.buckets, c, c.value, h.err());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    const bool change = (data[0] & 1) != 0;
    if ((data[0] & 2) != 0) h.hi.depth = 0;

    (void)h.startUpdate(); // ended by the rollback below
    constexpr size_t kGroup = 5;
    std::vector<int64_t> probes{0, 1, kValues / 2, kValues, kValues + 1, INT64_MIN, INT64_MAX};
    size_t groups = 0;
    for (size_t at = 1; at + kGroup <= size && groups < 64; at += kGroup, ++groups) {
        damage(data + at);
        probes.push_back(1 + static_cast<int64_t>((data[at + 3] << 8) | data[at + 4]) % (kValues + 8));
    }
    if (groups == 0) expectWhole();

    for (int64_t v : probes)
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
            for (KIV_SLOT row : {KIV_SLOT{0}, KIV_SLOT(v), KIV_SLOT{7}}) {
                HASH_CURR c{};
                (void)find(v, row, dir, &c);
            }

    HASH_CHECK_INFO info{};
    const bool sound = checkIndex(&info) == sOKAY;
    if (groups == 0) check(sound && info.entries == h.built.entries && info.buckets == h.built.buckets);
    if (change || sound) {
        // A new value goes in, is found, and comes out again; a probed value
        // is offered for its own row and another, then deleted.
        const int64_t fresh = 100000 + static_cast<int64_t>(groups);
        const KIV_RETCODE ins = insert(fresh, 9);
        if (sound) check(ins == sOKAY);
        if (ins == sOKAY) {
            HASH_CURR c{};
            const KIV_RETCODE got = find(fresh, 9, KIV_FORWARD, &c);
            const KIV_RETCODE del = remove(fresh, 9);
            if (sound) {
                check(got == sOKAY && del == sOKAY);
                HASH_CHECK_INFO again{};
                check(checkIndex(&again) == sOKAY && again.entries == info.entries);
            }
        }
        if (change) {
            const int64_t v = groups == 0 ? kValues / 2 : probes.back();
            const KIV_RETCODE same = insert(v, KIV_SLOT(v));
            const KIV_RETCODE other = insert(v, KIV_SLOT(v) + 1);
            if (groups == 0) check(same == sDUPLICATE && other == eNOTIMPLEMENTED);
            const KIV_RETCODE del = remove(v, KIV_SLOT(v));
            if (groups == 0) check(del == sOKAY && remove(v, KIV_SLOT(v)) == sNOTFOUND);
            (void)checkIndex(&info);
        }
    }

    // The rollback brings the index back as built.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    check(checkIndex(&info) == sOKAY);
    check(info.entries == h.built.entries && info.buckets == h.built.buckets &&
          info.globalDepth == h.built.globalDepth && info.highest == h.built.highest);
    expectWhole();
    return 0;
}
