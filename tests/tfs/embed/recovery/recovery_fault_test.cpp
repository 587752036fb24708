// Allocation failures in a commit and in the recovery of an open: for every
// N, the N-th allocation of the call fails until the call gets through.
// After each failure a code came back, the store gives back every byte and
// tag once it is closed, and opening the directory again recovers a state
// the store really had: for a commit the state before it or after it, for a
// recovery the state a recovery without faults finds.
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "file_test_util.h"
#include "store_fixture.h"

namespace {

using rectest::Model;
using rectest::Options;
using rectest::Store;
using rectest::Txn;

// Bytes and tags the process holds (every tag request is a malloc of its
// own in the asan preset, so the bytes are exact there).
std::pair<uint64_t, uint32_t> held() {
    uint64_t bytes = 0;
    if (psp_tagMallocDefault.load()) psp_getMemUsage(&bytes, nullptr);
    return {bytes, psp_liveTagCount()};
}

// What a reader of the index sees for the slots of `keys`: each slot's
// location and size, the used count of each of their pages, and the usage
// of packs 0 and 1.
std::string dump(ID_INDEX *ix, const std::set<rectest::Key> &keys) {
    std::ostringstream os;
    for (const auto &[drawer, slot] : keys) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        (void)idindex_find_drawer(ix, drawer, &d); // a missing drawer reads as deleted
        KIV_BOOL_T deleted = KIV_TRUE;
        uint64_t at = 0;
        uint32_t n = 0, used = 0;
        const KIV_RETCODE rc = idindex_lookup_disk(ix, d, slot, 0, &deleted, &at, &n, nullptr, nullptr);
        if (d != nullptr)
            (void)idindex_get_num_used(ix, d, slot / IDINDEX_PAGE_ENTRIES, &used, nullptr, nullptr, nullptr);
        os << drawer << '/' << slot << ':' << rc << ',' << (n != 0 ? at : 0) << ',' << n << ',' << used << ' ';
    }
    for (KIV_PACK_ID p = 0; p <= 1; ++p) {
        uint32_t inUse = 0;
        (void)idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, p, nullptr, &inUse, nullptr);
        os << "pack" << p << ':' << inUse << ' ';
    }
    return os.str();
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = filetest::readFile(e.path().string());
    return files;
}

void restore(const std::map<std::string, std::string> &files, const kivtest::TempDir &dir) {
    for (const auto &[name, bytes] : files) filetest::writeFile(dir.file(name), bytes);
}

struct Disarm {
    ~Disarm() { kiv::fault::reset(); }
};

class RecoveryFault : public ::testing::Test {
  protected:
    Options o_;
    rectest::Workload w_{5, 8, false, 2, 3};
    Model model_;
};

// A store with a few committed transactions, then one commit of inserts,
// updates, a delete and a delete range over two drawers (pages created and
// freed) that fails at every allocation in turn.
TEST_F(RecoveryFault, ACommitThatRunsOutOfMemoryReopensBeforeOrAfterIt) {
    std::set<rectest::Key> keys;
    auto build = [&](Store &s, Txn &t) {
        ASSERT_EQ(sOKAY, s.open(true));
        Model m;
        w_ = rectest::Workload{5, 8, false, 2, 3};
        w_.run(s, 4, m);
        t.insert(2, 1, 3);
        t.insert(6, 2 * IDINDEX_PAGE_ENTRIES, 2);
        t.update(3, 4, 5);
        t.remove(2, 5);
        t.range(3, IDINDEX_PAGE_ENTRIES, 4);
        ASSERT_EQ(sOKAY, t.partial(s.pm, o_.durability));
        keys = w_.keys();
        for (rectest::Key k : {rectest::Key{2, 1}, {6, 2 * IDINDEX_PAGE_ENTRIES}, {3, 4}, {2, 5}}) keys.insert(k);
        for (KIV_SLOT i = 0; i < 4; ++i) keys.insert({3, IDINDEX_PAGE_ENTRIES + i});
    };
    auto reopened = [&](const kivtest::TempDir &dir) {
        Store r(dir.path(), o_);
        EXPECT_EQ(sOKAY, r.open(false));
        return r.ix != nullptr ? dump(r.ix, keys) : std::string("no index");
    };

    // Without faults: the states before and after the commit, as reopened.
    std::string before, after;
    {
        kivtest::TempDir dir;
        {
            Store s(dir.path(), o_);
            Txn t;
            build(s, t);
        }
        before = reopened(dir);
    }
    {
        kivtest::TempDir dir;
        {
            Store s(dir.path(), o_);
            Txn t;
            build(s, t);
            ASSERT_EQ(sOKAY, t.commit(s.pm, o_.durability, nullptr));
        }
        after = reopened(dir);
    }
    ASSERT_NE(before, after);

    Disarm disarm;
    uint64_t failures = 0, afterMark = 0, absorbed = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        kivtest::TempDir dir;
        const auto m0 = held();
        KIV_RETCODE rc = sOKAY;
        bool hit = false;
        {
            Store s(dir.path(), o_);
            Txn t;
            build(s, t);
            ASSERT_FALSE(HasFatalFailure());
            rc = t.commit(s.pm, o_.durability, nullptr, nullptr, [n] { kiv::fault::failAllocAt(n); });
            hit = kiv::fault::allocFailed();
            kiv::fault::reset();
        }
        ASSERT_EQ(m0, held()) << "the closed store kept memory or a tag (bytes, tags)";
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(after, reopened(dir));
            break;
        }
        const std::string state = reopened(dir);
        if (rc == sOKAY) {
            ASSERT_EQ(after, state) << "a failure the commit absorbed changed its result";
            ++absorbed;
            continue;
        }
        ++failures;
        if (state == after) ++afterMark;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_TRUE(state == before || state == after) << "reopened as neither before nor after the commit";
    }
    std::cout << "[  fault   ] commit: " << failures << " failures, " << afterMark << " of them after the mark, "
              << absorbed << " absorbed\n";
    EXPECT_GT(failures, 10u);
}

// A store whose index lags its marks (roll-forward), with a transaction
// torn off at the tail (cut), opened with each allocation of the open
// failing in turn; any later open finds the one recovered state.
TEST_F(RecoveryFault, ARecoveryThatRunsOutOfMemoryLeavesTheStoreToTheNextOpen) {
    std::map<std::string, std::string> files;
    std::set<rectest::Key> keys;
    {
        kivtest::TempDir dir;
        {
            Store s(dir.path(), o_);
            ASSERT_EQ(sOKAY, s.open(true));
            w_.run(s, 3, model_);
            ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o_.durability));
            w_.run(s, 5, model_); // committed after the index's last flush: rolled forward
            Txn torn;
            torn.insert(7, 3, 4);
            ASSERT_EQ(sOKAY, torn.partial(s.pm, o_.durability));
            s.crash(true);
        }
        const std::string pack0 = dir.file(packtest::packName(0));
        const std::string full = filetest::readFile(pack0);
        filetest::writeFile(pack0, full.substr(0, full.size() - 5)); // the torn transaction's mark loses its end
        files = snapshot(dir.path());
        keys = w_.keys();
        keys.insert({7, 3});
    }
    auto open = [&](const kivtest::TempDir &dir, KIV_RETCODE *rc) {
        Store r(dir.path(), o_);
        *rc = r.open(false);
        return *rc == sOKAY ? dump(r.ix, keys) : std::string();
    };

    std::string want;
    {
        kivtest::TempDir dir;
        restore(files, dir);
        KIV_RETCODE rc = sOKAY;
        want = open(dir, &rc);
        ASSERT_EQ(sOKAY, rc);
        ASSERT_EQ(want, open(dir, &rc)) << "a second recovery changes nothing";
        Store r(dir.path(), o_);
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model_, w_.keys(), 0);
    }

    Disarm disarm;
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        kivtest::TempDir dir;
        restore(files, dir);
        const auto m0 = held();
        KIV_RETCODE rc = sOKAY;
        bool hit = false;
        {
            Store r(dir.path(), o_);
            kiv::fault::failAllocAt(n);
            rc = r.open(false);
            hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_EQ(want, dump(r.ix, keys)) << (hit ? "a failure the open absorbed changed its result" : "");
            }
        }
        ASSERT_EQ(m0, held()) << "the failed open kept memory or a tag (bytes, tags)";
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        if (rc == sOKAY) continue;
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        KIV_RETCODE again = sOKAY;
        ASSERT_EQ(want, open(dir, &again)) << "the open after the failure recovers another state";
        ASSERT_EQ(sOKAY, again);
    }
    std::cout << "[  fault   ] recovery: " << failures << " failures\n";
    EXPECT_GT(failures, 10u);
}

} // namespace
