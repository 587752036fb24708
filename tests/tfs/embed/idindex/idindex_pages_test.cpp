// ID-index files and pages: which files an open finds and how many pages
// they hold, pages created one past the last, changed pages written back on
// eviction into files created in order, short reads, the cache's size, and
// deleting the files.
#include <sys/stat.h>

#include <vector>

#include "fault_loop.h"
#include "file_table_wrap.h"
#include "idindex_fixture.h"

namespace {

using filetest::exists;
using filetest::readFile;
using filetest::writeFile;
using idxtest::fileName;
using idxtest::pageOf;
using idxtest::zeroPage;

class IdIndexPages : public kivtest::TempDirTest {
  protected:
    bool has(uint32_t n) const { return exists(tmp_.file(fileName(n))); }
    idxtest::Db db_{tmp_.path()};
};

TEST_F(IdIndexPages, PagesComeIntoBeingOnePastTheLast) {
    idxtest::Index index(&db_.rec);
    ASSERT_EQ(sOKAY, index.open());
    ID_INDEX_DISK &d = index.ix.data.d;
    EXPECT_EQ(0u, d.num_files);
    EXPECT_EQ(0u, d.num_pages);

    BCACHE_HANDLE h = nullptr;
    uint8_t *p = nullptr;
    EXPECT_EQ(sNOTFOUND, idindex_access_page(&index.ix, 0, KIV_FALSE, &h, &p));
    EXPECT_EQ(eTFS_INVIDINDEX, idindex_access_page(&index.ix, 1, KIV_TRUE, &h, &p));
    d.extra_pages = 2;
    ASSERT_EQ(sOKAY, idindex_access_page(&index.ix, 0, KIV_TRUE, &h, &p));
    EXPECT_EQ(zeroPage(), std::string(reinterpret_cast<char *>(p), IDINDEX_PAGE_SIZE));
    EXPECT_EQ(1u, d.num_pages);
    EXPECT_EQ(1u, d.extra_pages) << "the page handed out ahead now exists";
    idindex_release_page(&index.ix, h, KIV_FALSE);
    ASSERT_EQ(sOKAY, index.write(1, "second page"));
    EXPECT_EQ(2u, d.num_pages);
    EXPECT_FALSE(has(0)) << "nothing is written before eviction or flush";

    // A new page is written back even when released unchanged.
    ASSERT_EQ(sOKAY, index.close(true));
    EXPECT_EQ(2u * IDINDEX_PAGE_SIZE, readFile(tmp_.file(fileName(0))).size());
    idxtest::Index again(&db_.rec);
    ASSERT_EQ(sOKAY, again.open());
    EXPECT_EQ(1u, again.ix.data.d.num_files);
    EXPECT_EQ(2u, again.ix.data.d.num_pages);
    EXPECT_EQ(zeroPage(), again.page(0));
    EXPECT_EQ("second page", again.page(1).substr(0, 11));
}

// A page in the second file, evicted from a cache of 16 pages, creates the
// files 0 and 1 in that order (each made durable in the directory unless
// the database is unsafe) and lands at offset 0 of file 1; the pages read
// on the way were not changed and are not written. Unsafe syncs nothing.
TEST_F(IdIndexPages, EvictionWritesChangedPagesIntoFilesCreatedInOrder) {
    for (const KIV_TRANS_DURABILITY d : {KIV_TRANS_DURABLE, KIV_TRANS_UNSAFE}) {
        SCOPED_TRACE("durability " + std::to_string(d));
        for (uint32_t n : {0u, 1u}) (void)std::remove(tmp_.file(fileName(n)).c_str());
        db_.rec.config.durability = d;
        db_.rec.config.idindex_cache_size = 10;
        kivtest::WrappedFileTable wrap;
        std::vector<std::vector<bool>> atSync;
        wrap.onDirSync = [&](const std::string &) { atSync.push_back({has(0), has(1)}); };
        {
            idxtest::Index index(&db_.rec);
            ASSERT_EQ(sOKAY, index.open());
            EXPECT_EQ(16u, index.ix.data.d.cache->maxentries);
            // As if every page of file 0 had been created: only the last
            // file's length counts the pages.
            index.ix.data.d.num_pages = IDINDEX_PAGES_PER_FILE;
            ASSERT_EQ(sOKAY, index.write(IDINDEX_PAGES_PER_FILE, pageOf('B')));
            for (uint64_t id = 0; id < 16; ++id) EXPECT_EQ(zeroPage(), index.page(id)) << id;
            ASSERT_EQ(1u, wrap.writeLog().size());
            EXPECT_EQ(fileName(1), wrap.writeLog()[0].name);
            EXPECT_EQ(0u, wrap.writeLog()[0].offset);
            ASSERT_EQ(sOKAY, index.close(true));
            EXPECT_EQ(1u, wrap.writeLog().size()) << "no page was changed since";
        }
        EXPECT_EQ("", readFile(tmp_.file(fileName(0))));
        EXPECT_EQ(pageOf('B'), readFile(tmp_.file(fileName(1))));
        if (d == KIV_TRANS_UNSAFE) {
            EXPECT_TRUE(atSync.empty());
        } else {
            EXPECT_EQ((std::vector<std::vector<bool>>{{true, false}, {true, true}}), atSync);
        }
        EXPECT_TRUE(wrap.fileSyncs().empty());

        idxtest::Index again(&db_.rec);
        ASSERT_EQ(sOKAY, again.open());
        EXPECT_EQ(IDINDEX_PAGES_PER_FILE + 1u, again.ix.data.d.num_pages);
        EXPECT_EQ(pageOf('B'), again.page(IDINDEX_PAGES_PER_FILE));
        EXPECT_EQ(zeroPage(), again.page(5)) << "a page file 0 does not hold reads as empty";
    }
}

// A page the files hold only in part reads as all zero, not as the part.
TEST_F(IdIndexPages, AShortReadGivesAZeroPage) {
    writeFile(tmp_.file(fileName(0)), pageOf('A') + std::string(100, 'C'));
    writeFile(tmp_.file(fileName(1)), pageOf('B'));
    idxtest::Index index(&db_.rec);
    ASSERT_EQ(sOKAY, index.open());
    EXPECT_EQ(2u, index.ix.data.d.num_files);
    EXPECT_EQ(IDINDEX_PAGES_PER_FILE + 1u, index.ix.data.d.num_pages);
    EXPECT_EQ(pageOf('A'), index.page(0));
    EXPECT_EQ(zeroPage(), index.page(1));
    EXPECT_EQ(pageOf('B'), index.page(IDINDEX_PAGES_PER_FILE));
}

// New pages take their bytes from the arena's mappings, charged to the
// process's memory use page by page. A page evicted and freed goes back to
// the arena holding what was written into it; the next new page reuses it
// and still reads as all zero. Freeing the cache unmaps the arena and gives
// every charge back.
TEST_F(IdIndexPages, NewPagesComeZeroFromTheArenaAndAreChargedWhileHeld) {
    db_.rec.config.idindex_cache_size = 10; // 16 pages
    uint64_t before = 0, now = 0;
    psp_getMemUsage(&before, nullptr);
    {
        idxtest::Index index(&db_.rec);
        ASSERT_EQ(sOKAY, index.open());
        const ID_INDEX_PAGE_ARENA &a = index.ix.data.d.arena;
        ASSERT_EQ(sOKAY, index.write(0, pageOf('A')));
        EXPECT_EQ(1u, a.num_maps);
        EXPECT_EQ(IDINDEX_ARENA_PAGES - 1, a.untouched);
        psp_getMemUsage(&now, nullptr);
        EXPECT_GE(now - before, uint64_t{IDINDEX_PAGE_SIZE}) << "the page is charged";

        for (uint64_t id = 1; id < 40; ++id) ASSERT_EQ(sOKAY, index.write(id, pageOf('X')));
        // 40 pages filled whole through a cache of 16: each eviction gives
        // its page back, written into, and the next new page takes it.
        EXPECT_EQ(IDINDEX_ARENA_PAGES - 16, a.untouched) << "only the pages held at once were mapped fresh";
        const uint32_t untouched = a.untouched;
        for (uint64_t id = 40; id < 44; ++id) EXPECT_EQ(zeroPage(), index.page(id, KIV_TRUE)) << id;
        EXPECT_EQ(untouched, a.untouched) << "pages given back are taken again";
        EXPECT_EQ(pageOf('X'), index.page(39));
        EXPECT_EQ(pageOf('A'), index.page(0)) << "written back and read again";
        ASSERT_EQ(sOKAY, index.close(false));
        EXPECT_EQ(0u, a.num_maps);
        EXPECT_EQ(nullptr, a.maps);
    }
    psp_getMemUsage(&now, nullptr);
    EXPECT_EQ(before, now) << "every page's charge is given back";
}

// Creating a page fails cleanly where its entry, its charge, the arena's
// mapping list or (without the arena) its bytes cannot be had.
TEST_F(IdIndexPages, NewPageUnderAllocationFaults) {
    kivtest::FaultCase c;
    c.name = "new page";
    c.make = [this](PSP_UNWIND_TARGET *) {
        auto index = std::make_shared<idxtest::Index>(&db_.rec);
        EXPECT_EQ(sOKAY, index->open());
        kivtest::FaultSubject s;
        s.op = [index] { return index->write(index->ix.data.d.num_pages, "new"); };
        s.dump = [index] { return std::to_string(index->ix.data.d.num_pages) + " pages"; };
        s.tags = {index->ix.tag};
        s.keep = index;
        return s;
    };
    kivtest::runFaultLoop(c);
}

// The cache holds idindex_cache_size / 65,536 pages; below one page's worth
// that would be none, so it keeps a small minimum. No open mode gives the
// cache a mutex: the index's guard serialises it.
TEST_F(IdIndexPages, CacheSizeFromTheOption) {
    struct Case {
        uint32_t bytes;
        uint32_t pages;
    } cases[] = {{65536000, 1000},
                 {20 * 65536 + 65535, 20},
                 {65536, IDINDEX_MIN_CACHE_PAGES},
                 {65535, IDINDEX_MIN_CACHE_PAGES},
                 {10, IDINDEX_MIN_CACHE_PAGES}};
    for (const Case &c : cases) EXPECT_EQ(c.pages, idindex_cache_pages(c.bytes)) << c.bytes;

    for (const KIV_OPEN_MODE mode : {KIV_OPEN_SHARED, KIV_OPEN_EXCLUSIVE, KIV_OPEN_READONLY}) {
        db_.rec.mode = mode;
        idxtest::Index index(&db_.rec);
        ASSERT_EQ(sOKAY, index.open());
        EXPECT_EQ(1000u, index.ix.data.d.cache->maxentries);
        EXPECT_EQ(PSP_SEM_INVALID, index.ix.data.d.cache->sem) << mode;
    }
}

TEST_F(IdIndexPages, InitializeDropsChangedPagesUnwritten) {
    kivtest::WrappedFileTable wrap;
    idxtest::Index index(&db_.rec);
    ASSERT_EQ(sOKAY, index.open());
    ASSERT_EQ(sOKAY, index.write(0, "changed"));
    ASSERT_EQ(sOKAY, idindex_pages_initialize(&index.ix));
    EXPECT_EQ(0u, index.ix.data.d.cache->numentries);
    ASSERT_EQ(sOKAY, index.close(true));
    EXPECT_TRUE(wrap.writeLog().empty());
    EXPECT_FALSE(has(0));
}

TEST_F(IdIndexPages, DeleteFilesRemovesOnlyIndexFiles) {
    writeFile(tmp_.file(fileName(0)), pageOf('A'));
    writeFile(tmp_.file(fileName(1)), pageOf('B'));
    writeFile(tmp_.file("i0000000a.idindex"), "lower-case hex");
    writeFile(tmp_.file("p00000000.pack"), "a pack file");
    idxtest::Index index(&db_.rec);
    ASSERT_EQ(sOKAY, index.open());
    EXPECT_EQ(2u, index.ix.data.d.num_files);
    ASSERT_EQ(0, ::mkdir(tmp_.file(fileName(2)).c_str(), 0700));
    ASSERT_EQ(sOKAY, idindex_delete_files(&index.ix));
    EXPECT_EQ(0u, index.ix.data.d.num_files);
    EXPECT_EQ(nullptr, db_.rec.files) << "every file record was given back";
    EXPECT_FALSE(has(0));
    EXPECT_FALSE(has(1));
    EXPECT_TRUE(filetest::isDir(tmp_.file(fileName(2))));
    EXPECT_TRUE(exists(tmp_.file("i0000000a.idindex")));
    EXPECT_TRUE(exists(tmp_.file("p00000000.pack")));
}

// Opening either finds every file or leaves none open, whatever allocation
// or file operation fails.
TEST_F(IdIndexPages, OpenUnderFaultsLeavesNoFileOpen) {
    writeFile(tmp_.file(fileName(0)), pageOf('A') + pageOf('B'));
    writeFile(tmp_.file(fileName(1)), pageOf('C'));
    writeFile(tmp_.file(fileName(2)), pageOf('D') + pageOf('E') + pageOf('F'));
    for (const kivtest::FaultKind kind : {kivtest::FaultKind::Alloc, kivtest::FaultKind::FileOp}) {
        kivtest::FaultCase c;
        c.name = "idindex_open_disk";
        c.kind = kind;
        c.codes = {eNOMEMORY, eFILEOPEN, eFILEIO};
        c.make = [this](PSP_UNWIND_TARGET *) {
            auto index = std::make_shared<idxtest::Index>(&db_.rec);
            EXPECT_EQ(sOKAY, idindex_pages_alloc(&index->ix));
            kivtest::FaultSubject s;
            s.op = [index] { return idindex_open_disk(&index->ix); };
            s.dump = [index, this] {
                std::string files;
                for (FILE_REC *f = db_.rec.files; f != nullptr; f = f->next)
                    files += std::string(f->name) + "/" + std::to_string(f->count) + " ";
                return files + std::to_string(index->ix.data.d.num_files) + " files, " +
                       std::to_string(index->ix.data.d.num_pages) + " pages";
            };
            s.tags = {index->ix.tag};
            s.keep = index;
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace
