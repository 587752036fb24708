// vacuum_fuzz.cpp - libFuzzer target for the pack vacuum over a small
// database whose pack files were mutated.
//
// Once per process a database is made in a temporary directory through the
// database object: items of one drawer inserted, updated and deleted over
// three pack files (the first two finished, so the vacuum may take them;
// the third current), then closed. All its files are kept. Each input
// restores them, mutates one pack file, opens the database with recovery
// and, when the open succeeds, runs a vacuum request (looping, as the
// operation does) when the input asks for one, then vacuum passes over
// every finished pack (and over what the vacuum check chooses) until a pass
// answers sNOTFOUND, fails, or a bound is reached; then reads every slot.
// Input layout:
//   byte 0: bits 0-1 choose the pack file (modulo their number); bits 2-4
//   a vacuum request run first (none, the default, "best", "first",
//   "drawers" of the items' drawer and one that does not exist, "best"
//   with "new_pack", "first" with "new_pack"); bit 7 drops the ID-index
//   files, so that the open rebuilds the index from the packs;
//   byte 1: the vacuum's chunk sizes: read 1 + 8 x (low nibble) blocks,
//   write 1 + 4 x (high nibble) blocks (small chunks: many rounds);
//   bytes 2-3: how many bytes to cut off the file's end (big-endian);
//   then groups of three: a byte offset (big-endian 16 bits, taken modulo
//   the file's length) and a byte to xor in there.
// Everything must come back with a code (any), never crash, hang or read
// out of bounds. Unchanged files must open, vacuum every finished pack
// away and still read as written.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tfs/embed/db_rec.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"
#include "tfs/embed/vacuum/vacuum.h"
#include "fuzz_files.h"

namespace {

using namespace kivfuzz;

constexpr KIV_DRAWER kDrawer = 40;
constexpr KIV_SLOT kSlots = 48;
// Passes over one pack before the target gives up on it: far more than
// the unchanged database needs with the smallest chunks.
constexpr int kPassesPerPack = 400;
// The requests byte 0 selects (bits 2-4); nullptr: none.
constexpr const char *kRequests[8] = {
    nullptr, "", "best=true", "first=true", "drawers=40,41", "best=true;new_pack=true", "first=true;new_pack=true",
    nullptr};

// The database's record and its files as made.
struct Db {
    std::string dir, name = "vac";
    DB_REC rec{};
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::vector<size_t> packs;                              // indexes of the pack files in files
    std::map<KIV_SLOT, std::string> model;                  // what the drawer holds
};

// An open database object with a writing and a vacuuming instance.
struct Opened {
    DBO *dbo = nullptr;
    DBOI *user = nullptr;
    DBOI *vac = nullptr;
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);

    KIV_RETCODE open(Db &db, bool create) {
        check(tag != nullptr);
        KIV_TRY(dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, &dbo));
        KIV_TRY(dboi_alloc(dbo, &user));
        return dboi_alloc(dbo, &vac);
    }
    KIV_RETCODE close() {
        dboi_free(user);
        dboi_free(vac);
        user = vac = nullptr;
        KIV_RETCODE rc = sOKAY;
        if (dbo != nullptr) rc = dbo_close(dbo, nullptr);
        dbo = nullptr;
        return rc;
    }
    ~Opened() {
        (void)close(); // a close after a failure may fail: only its crash would matter
        PSP_FREE_TAG(tag);
    }

    // One transaction of writes (an empty string deletes the slot).
    KIV_RETCODE commit(const std::vector<std::pair<KIV_SLOT, std::string>> &writes) {
        std::vector<KIV_ITEM> up, del;
        std::vector<KIV_BUFFER> bufs(writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            b_buffInit(&bufs[i], tag);
            KIV_ITEM it{};
            it.drawerId = kDrawer;
            it.slot = writes[i].first;
            if (writes[i].second.empty()) {
                it.state = KIV_ITEM_DELETED;
                del.push_back(it);
                continue;
            }
            check(b_buffEmitBytesBulk(&bufs[i], writes[i].second.data(), writes[i].second.size()) == sOKAY);
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs[i];
            up.push_back(it);
        }
        const KIV_DRAWER_UPDATES u{kDrawer, 0, static_cast<uint32_t>(up.size()), static_cast<uint32_t>(del.size())};
        KIV_RETCODE rc = dbo_write_items(dbo, user, 1, &u, nullptr, up.data(), del.data());
        if (rc == sOKAY) rc = dbo_commit(dbo, user);
        for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
        if (rc != sOKAY) (void)dbo_abort(dbo, user);
        return rc;
    }

    // One vacuum pass over pack p, under the object's semaphore as the
    // pack vacuum's callers hold it.
    KIV_RETCODE pass(KIV_PACK_ID p, uint32_t readBlocks, uint32_t writeBlocks) {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        KIV_TRY(lock.status());
        return pack_vacuum_pack(dbo->data.d->pack, vac->data.d, dbo->idindex, p, writeBlocks, readBlocks, writeBlocks,
                                dboi_allocate_change_disk, dboi_free_change_disk, vac, KIV_TRANS_UNSAFE);
    }
    KIV_RETCODE due(bool *isDue, KIV_PACK_ID *p) {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        KIV_TRY(lock.status());
        KIV_BOOL_T d = KIV_FALSE;
        KIV_TRY(pack_vacuum_check(dbo->data.d->pack, dbo->idindex, 100, UINT64_MAX, &d, p));
        *isDue = d != KIV_FALSE;
        return sOKAY;
    }
    KIV_RETCODE flush() { return dbo_flush_idindex_disk(dbo, user->data.d->pack_mark, KIV_TRANS_UNSAFE); }
    // The finished packs: every pack file but the current one.
    std::vector<KIV_PACK_ID> finishedPacks() {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        check(lock.status() == sOKAY);
        std::vector<KIV_PACK_ID> ids;
        PACK *pack = dbo->data.d->pack;
        for (auto *f = static_cast<const PACK_FILE *>(b_btFirst(pack->packFiles)); f != nullptr;
             f = static_cast<const PACK_FILE *>(b_btNext(pack->packFiles)))
            if (f != pack->current_pack_file) ids.push_back(f->pack_id);
        return ids;
    }

    // Every slot of the drawer as a reader sees it (slot -> bytes, the
    // block padding cut to the model's length); sOKAY or the read's code.
    KIV_RETCODE read(const std::map<KIV_SLOT, std::string> &model, std::map<KIV_SLOT, std::string> *out) {
        KIV_ITEMS items{};
        items.drawerId = kDrawer;
        items.count = kSlots;
        static_assert(kSlots <= KIV_ITEMS_MAX);
        KIV_BUFFER bufs[kSlots];
        for (uint32_t i = 0; i < kSlots; ++i) {
            b_buffInit(&bufs[i], tag);
            items.items[i].drawerId = kDrawer;
            items.items[i].slot = i;
            items.items[i].buffer = &bufs[i];
        }
        const KIV_RETCODE rc = dbo_read_items(dbo, nullptr, &items);
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (rc == sOKAY && items.items[i].state == KIV_ITEM_EXIST) {
                std::string s(bufs[i].data.str, bufs[i].len);
                const auto m = model.find(i);
                if (m != model.end() && s.size() >= m->second.size() &&
                    s.find_first_not_of('\0', m->second.size()) == std::string::npos)
                    s.resize(m->second.size());
                (*out)[i] = s;
            }
            b_buffTerm(&bufs[i]);
        }
        return rc;
    }
};

// Random-looking but fixed contents: slot, generation and length decide.
std::string itemBytes(KIV_SLOT slot, int gen, size_t len) {
    std::string s(len, '\0');
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>('a' + (slot * 7 + static_cast<size_t>(gen) * 13 + i) % 26);
    return s;
}

Db &theDb() {
    static Db *db = [] {
        check(psp_init() == sOKAY);
        auto *d = new Db;
        d->dir = scratchDir("kiv-vacuum-fuzz");
        unsafeRecord(d->rec, d->dir, d->name);
        {
            Opened o;
            check(o.open(*d, true) == sOKAY);
            auto apply = [&](const std::vector<std::pair<KIV_SLOT, std::string>> &w) {
                check(o.commit(w) == sOKAY);
                for (const auto &[slot, bytes] : w) {
                    if (bytes.empty())
                        d->model.erase(slot);
                    else
                        d->model[slot] = bytes;
                }
            };
            // Pack 0: inserts of 20 to 300 bytes, updates of some, deletes.
            for (KIV_SLOT first = 0; first < kSlots; first += 8) {
                std::vector<std::pair<KIV_SLOT, std::string>> w;
                for (KIV_SLOT s = first; s < first + 8; ++s) w.emplace_back(s, itemBytes(s, 0, 20 + (s * 37) % 281));
                apply(w);
            }
            apply({{1, itemBytes(1, 1, 90)}, {5, itemBytes(5, 1, 400)}, {9, ""}, {30, ""}});
            check(dbo_request_next_pack_disk(o.dbo, o.user->data.d->pack_mark, KIV_TRANS_UNSAFE) == sOKAY);
            // Pack 1: most of pack 0's items overwritten, one deleted.
            for (KIV_SLOT first = 0; first < kSlots; first += 12) {
                std::vector<std::pair<KIV_SLOT, std::string>> w;
                for (KIV_SLOT s = first; s < first + 12; s += 2)
                    w.emplace_back(s, itemBytes(s, 2, 30 + (s * 53) % 200));
                apply(w);
            }
            apply({{3, ""}, {9, itemBytes(9, 3, 64)}});
            check(o.flush() == sOKAY);
            check(dbo_request_next_pack_disk(o.dbo, o.user->data.d->pack_mark, KIV_TRANS_UNSAFE) == sOKAY);
            // Pack 2, the current one: a few more.
            apply({{7, itemBytes(7, 4, 150)}, {11, itemBytes(11, 4, 16)}});
            apply({{13, ""}});
            check(o.close() == sOKAY);
        }
        for (const std::string &n : filesOf(d->dir)) {
            if (endsWith(n, ".pack")) d->packs.push_back(d->files.size());
            d->files.emplace_back(n, readAll(d->dir + "/" + n));
        }
        check(d->packs.size() == 3);
        return d;
    }();
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Db &db = theDb();
    if (size < 4) return 0;
    const size_t which = db.packs[(data[0] & 0x03u) % db.packs.size()];
    const char *request = kRequests[(data[0] >> 2) & 0x07u];
    const bool dropIndex = (data[0] & 0x80u) != 0;
    const uint32_t readBlocks = 1 + 8u * (data[1] & 0x0fu);
    const uint32_t writeBlocks = 1 + 4u * (data[1] >> 4);
    std::string bytes = db.files[which].second;
    const bool changed = mutate(bytes, data, size, 2);
    clearDir(db.dir);
    for (size_t f = 0; f < db.files.size(); ++f) {
        const auto &[name, content] = db.files[f];
        if (dropIndex && endsWith(name, ".idindex")) continue;
        writeAll(db.dir + "/" + name, f == which ? bytes : content);
    }
    const bool pristine = !changed;

    Opened o;
    const KIV_RETCODE opened = o.open(db, false);
    if (pristine) check(opened == sOKAY);
    if (opened != sOKAY) return 0;
    if (request != nullptr) {
        const KIV_RETCODE rc = dboi_vacuum(o.vac, request, KIV_TRUE, nullptr);
        if (pristine) check(rc == sOKAY);
    }
    // Every finished pack until it has nothing left to do.
    for (const KIV_PACK_ID p : o.finishedPacks()) {
        KIV_RETCODE rc = sOKAY;
        int n = 0;
        while (n < kPassesPerPack && (rc = o.pass(p, readBlocks, writeBlocks)) == sOKAY) ++n;
        if (pristine) check(rc == sNOTFOUND);
    }
    // Then whatever the check still finds due.
    for (int n = 0; n < kPassesPerPack; ++n) {
        bool isDue = false;
        KIV_PACK_ID p = 0;
        if (o.due(&isDue, &p) != sOKAY || !isDue) break;
        if (o.pass(p, readBlocks, writeBlocks) != sOKAY) break;
    }
    std::map<KIV_SLOT, std::string> seen;
    const KIV_RETCODE read = o.read(db.model, &seen);
    // Packs without live items go once an ID-index flush lies beyond them.
    const KIV_RETCODE flushed = o.flush();
    if (pristine) {
        check(read == sOKAY && seen == db.model);
        check(flushed == sOKAY && o.finishedPacks().empty());
    }
    return 0;
}
