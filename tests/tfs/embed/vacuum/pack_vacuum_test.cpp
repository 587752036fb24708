// pack_vacuum_test.cpp - the pack vacuum on real databases: which pack a
// check chooses, passes that move only live items and keep their place in
// the pack across a close, and a vacuum of random work against a model
// whose result the ID index's own rebuild must confirm.

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "file_table_wrap.h"
#include "vacuum_fixture.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::packOf;
using vactest::Db;
using vactest::Key;
using vactest::Model;

class PackVacuum : public kivtest::TempDirTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(const std::string &n) const { return tmp_.path() + "/" + n; }
};

std::string bytes(char c, size_t n) { return std::string(n, c); }

// The pack files in a database directory: count and bytes.
std::pair<int, uint64_t> packFiles(const std::string &dir) {
    int n = 0;
    uint64_t total = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
            ++n;
            FILE *f = fopen((dir + "/" + name).c_str(), "rb");
            if (f != nullptr) {
                fseek(f, 0, SEEK_END);
                total += static_cast<uint64_t>(ftell(f));
                fclose(f);
            }
        }
        closedir(d);
    }
    return {n, total};
}

// The live blocks of every pack as the index holds them, then as a full
// rebuild of the index computes them: they must agree.
void expectUsageAsRebuilt(Db &db) {
    const auto held = db.liveBlocks();
    ASSERT_EQ(sOKAY, db.rebuild());
    EXPECT_EQ(held, db.liveBlocks()) << "the usage the vacuum left differs from a rebuild's";
}

// ---- choosing a pack ----------------------------------------------------------

struct Record {
    KIV_PACK_ID pack;
    uint32_t size, inUse;
};

// How the case sets db_size: the default (far above the database), or just
// below / exactly at the size rule's limit for the oldest pack,
// S + 2 x its usage.
enum class DbSize { Default, BelowOldestLimit, AtOldestLimit };

struct CheckCase {
    const char *name;
    std::vector<Record> records; // packs 0 and 1 are old, 2 is current
    DbSize dbSize;
    bool oldestBusy; // the oldest pack counts a running transaction
    bool due;
    KIV_PACK_ID pack;
};

const CheckCase kCheckCases[] = {
    {"a fifth live is due", {{0, 100, 100}, {1, 100000, 20000}}, DbSize::Default, false, true, 1},
    {"one block more is not", {{0, 100, 100}, {1, 100000, 20001}}, DbSize::Default, false, false, 0},
    {"the emptiest decides", {{0, 100000, 20000}, {1, 100000, 100}}, DbSize::Default, false, true, 1},
    {"never the current pack", {{0, 100, 100}, {1, 100000, 20000}, {2, 100000, 10}}, DbSize::Default, false, false, 0},
    {"size rule takes the oldest", {{0, 100, 90}, {1, 100000, 20001}}, DbSize::BelowOldestLimit, false, true, 0},
    {"size rule met: relative rule", {{0, 100, 90}, {1, 100000, 20000}}, DbSize::AtOldestLimit, false, true, 1},
    {"size rule met: nothing", {{0, 100, 90}, {1, 100000, 20001}}, DbSize::AtOldestLimit, false, false, 0},
    {"oldest busy: no vacuum at all", {{0, 100, 90}, {1, 100000, 20000}}, DbSize::BelowOldestLimit, true, false, 0},
    {"oldest with nothing to do: relative rule",
     {{0, 0, 0}, {1, 100000, 20000}},
     DbSize::BelowOldestLimit,
     false,
     true,
     1},
};

TEST_F(PackVacuum, ChoosesThePackByRelativeUsageAndByDatabaseSize) {
    int k = 0;
    for (const CheckCase &c : kCheckCases) {
        SCOPED_TRACE(c.name);
        Db db(dir("check" + std::to_string(k++)));
        ASSERT_EQ(sOKAY, db.open(true));
        // Packs 0 and 1 hold a commit each; 2 is current.
        ASSERT_EQ(sOKAY, db.commit({{{40, 1}, "x"}}));
        ASSERT_EQ(sOKAY, db.nextPack());
        ASSERT_EQ(sOKAY, db.commit({{{40, 2}, "y"}}));
        ASSERT_EQ(sOKAY, db.nextPack());
        ASSERT_EQ(2u, db.currentPack());
        uint32_t oldestUse = 0;
        {
            kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
            for (KIV_PACK_ID p = 0; p < 3; ++p)
                ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(db.ix(), p, 0, 0,
                                                                                                 IDINDEX_KEEP_U64));
            for (const Record &r : c.records) {
                ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
                                     db.ix(), r.pack, r.size, r.inUse, IDINDEX_KEEP_U64));
                if (r.pack == 0) oldestUse = r.inUse;
            }
        }
        // S: the index's pages at 64 KiB each and the pack files' bytes.
        const uint64_t s = 65536 * db.ix()->data.d.num_pages + db.pack()->total_pack_size;
        if (c.dbSize == DbSize::BelowOldestLimit) db.rec.config.db_size = s + 2 * uint64_t{oldestUse} - 1;
        if (c.dbSize == DbSize::AtOldestLimit) db.rec.config.db_size = s + 2 * uint64_t{oldestUse};
        PACK_FILE *oldest = pack_find_file(db.pack(), 0);
        ASSERT_NE(nullptr, oldest);
        if (c.oldestBusy) ++oldest->num_trans;
        const auto [due, p] = db.check();
        if (c.oldestBusy) --oldest->num_trans;
        EXPECT_EQ(c.due, due);
        if (c.due) {
            EXPECT_EQ(c.pack, p);
        }
    }
}

// The size rule never takes the pack being written, and a layer with no
// pack file has nothing to vacuum.
TEST_F(PackVacuum, NoPackIsDueWithoutAnOldPackFile) {
    Db db(dir("one"));
    ASSERT_EQ(sOKAY, db.open(true));
    ASSERT_EQ(sOKAY, db.commit({{{40, 1}, bytes('x', 4000)}}));
    db.rec.config.db_size = 1;
    EXPECT_FALSE(db.check().first) << "the only pack file is the current one";

    const std::string empty = dir("empty");
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    PACK *none = nullptr;
    ASSERT_EQ(sOKAY, pack_alloc(empty.c_str(), vactest::kSmallPackBlocks, &none));
    ASSERT_EQ(sOKAY, pack_open(none));
    KIV_BOOL_T due = KIV_TRUE;
    KIV_PACK_ID p = 0;
    {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        EXPECT_EQ(sOKAY, pack_vacuum_check(none, db.ix(), 100, 1, &due, &p));
    }
    EXPECT_FALSE(due);
    pack_free(none);
}

// ---- passes ------------------------------------------------------------------

// A pass reads the pack's marks from its resume position and moves only the
// items the index still points at there. With every chunk size below one
// block, each pass reads one mark: the vacuum still ends. An item updated
// while the scan has not reached its old copy keeps its new copy, and one
// deleted meanwhile stays deleted.
TEST_F(PackVacuum, MovesOnlyWhatTheIndexStillPointsAt) {
    Db db(dir("live"));
    db.rec.config.vacuum_read_chunk_size = 0;
    db.rec.config.vacuum_write_chunk_size = 15;
    db.rec.config.pack_write_chunk_size = 0;
    ASSERT_EQ(sOKAY, db.open(true));
    Model model;
    for (KIV_SLOT s = 0; s < 8; ++s) {
        model[{40, s}] = bytes(static_cast<char>('a' + s), 300 + 10 * s);
        ASSERT_EQ(sOKAY, db.commit({{{40, s}, model[{40, s}]}}));
    }
    model[{40, 8}] = "";
    ASSERT_EQ(sOKAY, db.commit({{{40, 8}, ""}}));
    ASSERT_EQ(sOKAY, db.nextPack());
    ASSERT_EQ(1u, db.currentPack());
    ASSERT_EQ(sOKAY, db.commit({{{40, 1}, bytes('B', 100)}})); // slot 1's copy in pack 0 is dead from the start
    model[{40, 1}] = bytes('B', 100);
    const uint64_t slot1 = db.where(40, 1);
    ASSERT_EQ(0u, packOf(db.where(40, 6)));

    // Two passes: the first marks only (the initialize mark, slot 0's).
    ASSERT_EQ(sOKAY, db.pass(0));
    ASSERT_EQ(sOKAY, db.pass(0));
    EXPECT_GT(db.resume(0), blockAddress(0, 0));
    ASSERT_EQ(0u, packOf(db.where(40, 6))) << "the scan has not reached slot 6 yet";
    model[{40, 6}] = bytes('U', 50);
    ASSERT_EQ(sOKAY, db.commit({{{40, 6}, model[{40, 6}]}}, {{40, 7}}));
    model.erase({40, 7});
    const uint64_t slot6 = db.where(40, 6);

    const int passes = db.vacuumPack(0);
    EXPECT_GT(passes, 4) << "one mark per pass";
    EXPECT_EQ(model, db.read(model));
    EXPECT_EQ(slot1, db.where(40, 1)) << "an item whose copy in the pack was dead was moved";
    EXPECT_EQ(slot6, db.where(40, 6)) << "an item updated before the scan reached it was moved";
    EXPECT_EQ(IDINDEX_DELETED_OFFSET, db.where(40, 7)) << "a deleted item came back";
    for (KIV_SLOT s = 0; s <= 8; ++s)
        if (s != 7) {
            EXPECT_NE(0u, packOf(db.where(40, s))) << "slot " << s << " left in the vacuumed pack";
        }
    EXPECT_EQ(0u, db.usage().count(0)) << "the vacuumed pack still has a usage record";
    // With the pack deleted, a rebuild from the packs must find every item,
    // the one of 0 bytes too.
    ASSERT_EQ(sOKAY, db.flush());
    EXPECT_EQ(nullptr, pack_find_file(db.pack(), 0));
    expectUsageAsRebuilt(db);
    EXPECT_EQ(model, db.read(model));
}

// A pack without live blocks but with a final size is made deletable
// without writing anything; one without either has nothing to do.
TEST_F(PackVacuum, AnEmptyPackIsDeletedWithoutMoves) {
    Db db(dir("empty"));
    ASSERT_EQ(sOKAY, db.open(true));
    ASSERT_EQ(sOKAY, db.nextPack()); // pack 0 holds only the initialize mark
    ASSERT_EQ(sOKAY, db.commit({{{40, 1}, bytes('x', 100)}}));
    ASSERT_EQ(1u, db.currentPack());
    EXPECT_EQ(sNOTFOUND, db.pass(0)) << "no usage and no size";
    {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(db.ix(), 0, 100, 0,
                                                                                         IDINDEX_KEEP_U64));
    }
    ASSERT_EQ(sOKAY, db.flush());
    ASSERT_NE(nullptr, pack_find_file(db.pack(), 0)) << "a pack with a size is kept";
    const uint64_t end = db.end();
    EXPECT_EQ(sOKAY, db.pass(0));
    EXPECT_EQ(end, db.end()) << "a mark was written";
    EXPECT_EQ(nullptr, pack_find_file(db.pack(), 0));
    EXPECT_EQ(0u, db.usage().count(0));
    EXPECT_EQ(sNOTFOUND, db.pass(0));
    EXPECT_EQ(1, packFiles(db.path).first);
}

// Damaged files can leave a pack's usage below the live blocks the ID index
// finds in it: a pass or a drawer vacuum that would take more off the pack
// than its usage records refuses with eDBCORRUPTED before writing anything
// (committing would take the usage below empty), and with the usage right
// again the same call moves the items.
TEST_F(PackVacuum, MovesBeyondAPacksUsageAreRefused) {
    struct Case {
        const char *name;
        KIV_RETCODE (*run)(Db &);
    };
    const Case cases[] = {
        {"pack pass", [](Db &db) { return db.pass(0); }},
        {"drawer vacuum",
         [](Db &db) {
             VACUUM_DRAWER_CTX vx{db.dbo, db.vac->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.vac};
             return vacuumDrawerFcn(40, &vx);
         }},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Db db(dir("beyond" + std::to_string(k++)));
        ASSERT_EQ(sOKAY, db.open(true));
        Model model;
        std::vector<std::pair<Key, std::string>> writes;
        for (KIV_SLOT s = 0; s < 6; ++s) writes.emplace_back(Key{40, s}, bytes(static_cast<char>('a' + s), 1000));
        ASSERT_EQ(sOKAY, db.commit(writes));
        for (const auto &[key, v] : writes) model[key] = v;
        ASSERT_EQ(sOKAY, db.nextPack());
        ASSERT_EQ(sOKAY, db.commit({{{41, 0}, "newer"}}));
        model[{41, 0}] = "newer";
        const uint32_t live = db.liveBlocks()[0];
        ASSERT_EQ(6u * 63u, live);
        ASSERT_EQ(sOKAY, db.setInUse(0, 63));
        const uint64_t end = db.end();
        EXPECT_EQ(eDBCORRUPTED, c.run(db));
        EXPECT_EQ(end, db.end()) << "a mark was written";
        EXPECT_EQ(0u, b_btCount(db.vac->data.d->btChanges));
        for (KIV_SLOT s = 0; s < 6; ++s) EXPECT_EQ(0u, packOf(db.where(40, s))) << "slot " << s << " moved";
        EXPECT_EQ(63u, db.liveBlocks()[0]);

        ASSERT_EQ(sOKAY, db.setInUse(0, live));
        EXPECT_EQ(sOKAY, c.run(db));
        for (KIV_SLOT s = 0; s < 6; ++s) EXPECT_EQ(1u, packOf(db.where(40, s))) << "slot " << s << " left";
        EXPECT_EQ(model, db.read(model));
    }
}

// Each round commits its resume position: a pass stopped by its read chunk
// leaves it inside the pack, and a close and open (with the index flushed
// at close, or redone from the commits) keeps it, so the next pass goes on
// from there.
TEST_F(PackVacuum, TheResumePositionSurvivesAClose) {
    for (const uint32_t flushOnClose : {0u, UINT32_MAX}) { // flushed, or left to redo
        SCOPED_TRACE("flush threshold on close " + std::to_string(flushOnClose));
        Db db(dir("resume" + std::to_string(flushOnClose)));
        db.rec.config.idindex_flush_threshold_on_close = flushOnClose;
        db.rec.config.vacuum_read_chunk_size = 16 * 1024;
        ASSERT_EQ(sOKAY, db.open(true));
        Model model;
        std::mt19937 rng(7);
        vactest::churn(db, model, rng, 150, 60, 1500);
        ASSERT_EQ(sOKAY, db.nextPack());
        const KIV_PACK_ID p = 0;
        ASSERT_NE(0u, db.liveBlocks().count(p));
        ASSERT_EQ(sOKAY, db.pass(p));
        const uint64_t r1 = db.resume(p);
        EXPECT_GT(r1, blockAddress(p, 0));
        ASSERT_NE(0u, db.liveBlocks().count(p)) << "one pass did the whole pack: make the read chunk smaller";
        ASSERT_EQ(sOKAY, db.close());
        ASSERT_EQ(sOKAY, db.open(false));
        EXPECT_EQ(r1, db.resume(p));
        EXPECT_EQ(model, db.read(model));
        ASSERT_EQ(sOKAY, db.pass(p));
        if (db.liveBlocks().count(p) != 0) {
            EXPECT_GT(db.resume(p), r1);
        }
        EXPECT_GT(db.vacuumPack(p), 0);
        EXPECT_EQ(0u, db.liveBlocks().count(p));
        EXPECT_EQ(model, db.read(model));
        expectUsageAsRebuilt(db);
    }
}

// Vacuum commits never sync on their own: on a durable database they are
// consistent, while a user's commit there syncs its pack file.
TEST_F(PackVacuum, VacuumCommitsOfADurableDatabaseDoNotSync) {
    kivtest::WrappedFileTable files;
    Db db(dir("durable"));
    db.rec.config.durability = KIV_TRANS_DURABLE;
    db.rec.config.vacuum_write_chunk_size = 1024; // several rounds
    db.rec.config.pack_write_chunk_size = 256;
    ASSERT_EQ(sOKAY, db.open(true));
    Model model;
    std::mt19937 rng(11);
    vactest::churn(db, model, rng, 30, 20, 400);
    ASSERT_EQ(sOKAY, db.nextPack());
    auto packSyncs = [&] {
        int n = 0;
        for (const std::string &f : files.fileSyncs())
            if (f.size() > 5 && f.compare(f.size() - 5, 5, ".pack") == 0) ++n;
        return n;
    };
    files.clearLog();
    const uint64_t end = db.end();
    ASSERT_EQ(sOKAY, db.pass(0));
    VACUUM_DRAWER_CTX vx{db.dbo, db.vac->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.vac};
    ASSERT_EQ(sOKAY, vacuumDrawerFcn(40, &vx));
    EXPECT_GT(db.end(), end) << "nothing was moved";
    EXPECT_EQ(0, packSyncs());
    ASSERT_EQ(sOKAY, db.commit({{{40, 0}, "durable"}}));
    EXPECT_GT(packSyncs(), 0) << "a durable user commit should sync";
    model[{40, 0}] = "durable";
    EXPECT_EQ(model, db.read(model));
}

// Random inserts, overwrites and deletes over several small pack files,
// then vacuum while one is due: the items are the model's, no old pack is
// left that the check would choose, and the usage is what a rebuild
// computes. Then every old pack is vacuumed whole and the index flushed:
// the live items are all that the files hold.
TEST_F(PackVacuum, ReclaimsTheSpaceOfRandomWorkAgainstAModel) {
    Db db(dir("model"));
    db.rec.config.pack_write_chunk_size = 8 * 1024;
    db.rec.config.vacuum_write_chunk_size = 32 * 1024;
    db.rec.config.vacuum_read_chunk_size = 128 * 1024;
    ASSERT_EQ(sOKAY, db.open(true));
    Model model;
    std::mt19937 rng(20261212);
    vactest::churn(db, model, rng, 700, 120, 3000);
    ASSERT_GE(db.currentPack(), 3u) << "the work should fill several pack files";
    EXPECT_EQ(model, db.read(model));

    db.vacuumWhileDue();
    EXPECT_EQ(model, db.read(model));
    for (const auto &[p, su] : db.usage())
        if (su.first != 0 && p != db.currentPack()) {
            EXPECT_GT(100 * uint64_t{su.second}, uint64_t{db.rec.config.vacuum_percentage} * su.first)
                << "pack " << p << " is still due";
        }
    expectUsageAsRebuilt(db);

    // Everything live into a new pack; the old files go with the flush.
    ASSERT_EQ(sOKAY, db.nextPack());
    const KIV_PACK_ID last = db.currentPack();
    for (KIV_PACK_ID p = 0; p < last; ++p)
        if (pack_find_file(db.pack(), p) != nullptr) {
            EXPECT_GT(db.vacuumPack(p), 0);
        }
    ASSERT_EQ(sOKAY, db.flush());
    EXPECT_EQ(model, db.read(model));
    uint64_t live = 0;
    for (const auto &[k, v] : model) live += (v.size() + 15) / 16 * 16;
    const auto [files, total] = packFiles(db.path);
    EXPECT_EQ(1, files);
    EXPECT_GE(total, live);
    EXPECT_LE(total, live + live / 4 + 64 * 1024) << "live bytes " << live;
    expectUsageAsRebuilt(db);

    ASSERT_EQ(sOKAY, db.close());
    ASSERT_EQ(sOKAY, db.open(false));
    EXPECT_EQ(model, db.read(model));
}

} // namespace
