// recovery_fuzz.cpp - libFuzzer target for recovery over a small database
// whose pack file was mutated.
//
// Once per process a database is made in a temporary directory: an
// initialize mark, a few committed transactions (inserts, an update, a
// delete range), an ID-index flush, and more commits after it. Its pack
// file and its ID-index files (as of the flush) are kept. Each input then mutates a copy of that file and recovery
// runs over it with a fresh ID index:
//   bytes 0-1: how many bytes to cut off the end (big-endian);
//   then groups of three: a byte offset (big-endian 16 bits, taken modulo
//   the file's length) and a byte to xor in there.
// Recovery must come back with a code (any), never crash, hang or read out
// of bounds; a second recovery of what the first left must too.
#include <cstdint>
#include <string>
#include <vector>

#include "tfs/embed/db_rec.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/psp.h"
#include "fuzz_files.h"

namespace {

using namespace kivfuzz;

struct Db {
    std::string dir;
    DB_REC rec{};
    std::string name = "fuzz";
    std::string pack;                                       // the pristine pack file
    std::vector<std::pair<std::string, std::string>> index; // its ID-index files
};

std::string packPath(const Db &db) { return db.dir + "/p00000000.pack"; }

struct Opened {
    PACK *pack = nullptr;
    ID_INDEX *ix = nullptr;
    PACK_MARK *pm = nullptr;
    KIV_RETCODE open(Db &db) {
        KIV_RETCODE rc = pack_alloc(db.dir.c_str(), PACK_LOGICAL_BLOCKS, &pack);
        if (rc == sOKAY) rc = pack_open(pack);
        if (rc == sOKAY) {
            rc = idindex_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, &ix);
            if (rc == sDBNEEDSINIT) rc = sOKAY;
        }
        if (rc == sOKAY) rc = pack_mark_alloc(&pm);
        if (rc == sOKAY) {
            idindex_set_flush_options(ix);
            pack_mark_open(pm, pack, ix);
        }
        return rc;
    }
    ~Opened() {
        pack_mark_free(pm);
        idindex_free(ix);
        pack_free(pack);
    }
};

// One transaction of one partial mark.
void commit(Opened &o, std::vector<KIV_CHANGE_DISK> changes, uint32_t inserts, uint32_t updates, uint32_t deletes) {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr);
    B_ARRAY arr = nullptr;
    check(b_arrCreate(&arr, tag) == sOKAY);
    std::string data;
    for (KIV_CHANGE_DISK &c : changes) {
        check(b_arrAdd(arr, &c, nullptr) == sOKAY);
        if (kiv::tfs::actionHasNewLocation(c.action)) {
            c.ond.newLoc_block_offset = data.size() / PACK_BLOCK_SIZE;
            data.append(size_t{c.onu.newLoc_num_blocks} * PACK_BLOCK_SIZE, 'd');
        }
    }
    KIV_BUFFER buf{};
    b_buffSetStatic(&buf, data.data(), data.size());
    const KIV_DRAWER_UPDATES u{changes.front().drawerId, inserts, updates, deletes};
    check(pack_mark_parttrans(o.pm, &buf, arr, &u, 1, KIV_TRANS_UNSAFE) == sOKAY);
    auto cmp = [](const void *a, const void *b, void *) {
        const auto *x = static_cast<const KIV_CHANGE_DISK *>(a);
        const auto *y = static_cast<const KIV_CHANGE_DISK *>(b);
        return x->slot < y->slot ? KIV_LT : (x->slot > y->slot ? KIV_GT : KIV_EQ);
    };
    B_BT bt = nullptr;
    check(B_BT_CREATE("changes", cmp, 32, 0, nullptr, &bt) == sOKAY);
    for (KIV_CHANGE_DISK &c : changes) check(b_btAdd(bt, &c) == sOKAY);
    TXID txid = 0;
    check(pack_mark_commit(o.pm, bt, KIV_TRANS_UNSAFE, 0, PACK_COMMIT_NO_VACUUM, &txid) == sOKAY);
    b_btDestroy(bt);
    b_arrDestroy(arr);
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

KIV_CHANGE_DISK change(KIV_SLOT slot, KIV_CHANGE_ACTION action, uint16_t n) {
    KIV_CHANGE_DISK c{};
    c.drawerId = 2;
    c.slot = slot;
    c.action = static_cast<uint16_t>(action);
    if (action == KIV_DELETE_RANGE_ACTION)
        c.ond.num_deleted = n;
    else
        c.onu.newLoc_num_blocks = n;
    return c;
}

Db &theDb() {
    static Db *db = [] {
        check(psp_init() == sOKAY);
        auto *d = new Db;
        d->dir = scratchDir("kiv-recovery-fuzz");
        unsafeRecord(d->rec, d->dir, d->name);
        {
            Opened o;
            check(o.open(*d) == sOKAY);
            check(pack_mark_commit_initialize(o.pm, KIV_TRANS_UNSAFE) == sOKAY);
            commit(
                o,
                {change(1, KIV_INSERT_ACTION, 2), change(2, KIV_INSERT_ACTION, 3), change(9000, KIV_INSERT_ACTION, 1)},
                3, 0, 0);
            commit(o, {change(1, KIV_UPDATE_ACTION, 4)}, 0, 1, 0);
            check(pack_mark_idindex_flush(o.pm, KIV_TRANS_UNSAFE) == sOKAY);
            commit(o, {change(3, KIV_INSERT_ACTION, 1), change(9000, KIV_DELETE_RANGE_ACTION, 3)}, 1, 0, 1);
            commit(o, {change(4, KIV_INSERT_ACTION, 2)}, 1, 0, 0);
            check(pack_flush(o.pack, KIV_TRANS_UNSAFE) == sOKAY);
        }
        d->pack = readAll(packPath(*d));
        for (const std::string &n : filesOf(d->dir)) {
            if (endsWith(n, ".idindex")) d->index.emplace_back(n, readAll(d->dir + "/" + n));
        }
        check(!d->index.empty());
        return d;
    }();
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Db &db = theDb();
    if (size < 2) return 0;
    std::string bytes = db.pack;
    const bool changed = mutate(bytes, data, size, 0);
    clearDir(db.dir);
    writeAll(packPath(db), bytes);
    for (const auto &[name, content] : db.index) writeAll(db.dir + "/" + name, content);
    for (int round = 0; round < 2; ++round) {
        Opened o;
        if (o.open(db) != sOKAY) break;
        const KIV_RETCODE rc =
            pack_scan_from_last_pack_file_and_roll(o.pack, o.ix, o.pm, KIV_TRANS_UNSAFE, KIV_FALSE, KIV_FALSE);
        // The database as made recovers.
        if (!changed) check(rc == sOKAY);
    }
    return 0;
}
