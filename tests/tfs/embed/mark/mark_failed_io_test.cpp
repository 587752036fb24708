// mark_failed_io_test.cpp - a database object after a failed write or a
// failed sync of its pack files. A write that fails leaves nothing of its
// mark behind: the next commit goes over the torn bytes, and it survives a
// close and an open (recovery walks the marks forward and would cut off a
// commit that lay after torn bytes). A sync that fails makes the object
// refuse every write and commit until it is closed; the commits
// acknowledged before it survive the next open, and reads go on meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "../dbo/dbo_fixture.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "file_table_wrap.h"
#include "psp/psp.h"

namespace {

constexpr KIV_DRAWER kDrawer = 12;
constexpr KIV_SLOT kBig = 29; // items of the transaction that fails

using Slots = std::map<KIV_SLOT, std::optional<std::string>>; // nullopt: delete

// One database object on disk with one user; closed and opened again on
// request.
class Store {
  public:
    Store(const std::string &dir, KIV_TRANS_DURABILITY durability, bool exclusive) : path_(dir) {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = durability;
        rec_.config.pack_write_chunk_size = 64 * 1024; // one partial mark per write call
        rec_.name = name_.data();
        rec_.path = path_.data();
        rec_.magic = DB_REC_MAGIC;
        rec_.mode = exclusive ? KIV_OPEN_EXCLUSIVE : KIV_OPEN_SHARED;
        EXPECT_EQ(sOKAY, B_UINTMAP_CREATE(&rec_.bmDrawerTimestamps, B_MAP_SYNC, 0, nullptr, nullptr, tag_));
        open();
    }
    ~Store() {
        close();
        b_uintmapDestroy(rec_.bmDrawerTimestamps);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    void open() {
        ASSERT_EQ(nullptr, dbo_);
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec_, KIV_TRUE, KIV_TRUE, nullptr, &dbo_));
        ASSERT_EQ(sOKAY, dboi_alloc(dbo_, &user_));
    }
    void close() {
        if (dbo_ == nullptr) return;
        dboi_free(user_);
        user_ = nullptr;
        EXPECT_EQ(sOKAY, dbo_close(dbo_, nullptr));
        dbo_ = nullptr;
    }
    void reopen() {
        close();
        open();
    }

    // One write call: inserts (slots not live) or updates, and deletes.
    KIV_RETCODE write(const Slots &slots) {
        kivtest::Tag tag;
        std::vector<KIV_BUFFER> bufs(slots.size());
        std::vector<KIV_ITEM> ins, upd, del;
        size_t i = 0;
        for (const auto &[slot, bytes] : slots) {
            KIV_ITEM it{};
            it.drawerId = kDrawer;
            it.slot = slot;
            it.state = bytes ? KIV_ITEM_EXIST : KIV_ITEM_DELETED;
            b_buffInit(&bufs[i], tag);
            if (bytes) {
                EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bufs[i], bytes->data(), bytes->size()));
            }
            it.buffer = &bufs[i++];
            if (!bytes)
                del.push_back(it);
            else if (read(slot))
                upd.push_back(it);
            else
                ins.push_back(it);
        }
        const KIV_DRAWER_UPDATES u{kDrawer, static_cast<uint32_t>(ins.size()), static_cast<uint32_t>(upd.size()),
                                   static_cast<uint32_t>(del.size())};
        const KIV_RETCODE rc = dbo_write_items(dbo_, user_, 1, &u, ins.data(), upd.data(), del.data());
        for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
        return rc;
    }
    // A write call and the commit; an abort when either fails.
    KIV_RETCODE commit(const Slots &slots) {
        KIV_RETCODE rc = write(slots);
        if (rc == sOKAY) rc = dbo_commit(dbo_, user_);
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, dbo_abort(dbo_, user_));
        }
        return rc;
    }
    // The committed bytes of a slot (whole blocks on disk), or nothing.
    std::optional<std::string> read(KIV_SLOT slot) {
        kivtest::Tag tag;
        KIV_BUFFER buf{};
        b_buffInit(&buf, tag);
        KIV_ITEMS items{};
        items.drawerId = kDrawer;
        items.count = 1;
        items.items[0].drawerId = kDrawer;
        items.items[0].slot = slot;
        items.items[0].buffer = &buf;
        EXPECT_EQ(sOKAY, dbo_read_items(dbo_, nullptr, &items));
        std::optional<std::string> out;
        if (items.items[0].state == KIV_ITEM_EXIST)
            out = std::string(buf.data.str == nullptr ? "" : buf.data.str, buf.len);
        b_buffTerm(&buf);
        return out;
    }
    // The live blocks the ID index counts in pack 0.
    uint32_t usage() const {
        uint32_t inUse = 0;
        EXPECT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo_->idindex, 0, nullptr,
                                                                                         &inUse, nullptr));
        return inUse;
    }
    KIV_RETCODE rebuild() {
        return dbo_rebuild_idindex_disk(dbo_, user_->data.d->pack_mark, user_->data.d->durability);
    }
    DBO *dbo() const { return dbo_; }
    DBOI *user() const { return user_; }
    std::string packFile(KIV_PACK_ID id) const {
        char name[32];
        snprintf(name, sizeof name, "/p%08X.pack", id);
        return path_ + name;
    }

  private:
    kivtest::Tag tag_;
    std::string name_ = "f";
    std::string path_;
    DB_REC rec_{};
    DBO *dbo_ = nullptr;
    DBOI *user_ = nullptr;
};

// Bytes as a pack file gives them back: padded with zeros to whole blocks.
std::string stored(const std::string &b) {
    return b + std::string((PACK_BLOCK_SIZE - b.size() % PACK_BLOCK_SIZE) % PACK_BLOCK_SIZE, '\0');
}

// The transaction that fails: kBig items of 200 bytes, a partial mark of
// more than a 4 KiB chunk (a write of its own).
Slots bigTransaction() {
    Slots s;
    for (KIV_SLOT k = 1; k <= kBig; ++k) s[k] = std::string(200, static_cast<char>('a' + k % 26));
    return s;
}

// How many slots of the big transaction a reader finds.
int bigSlotsLive(Store &st) {
    int n = 0;
    for (KIV_SLOT k = 1; k <= kBig; ++k) n += st.read(k) ? 1 : 0;
    return n;
}

class MarkFailedIo : public kivtest::TempDirTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(const std::string &what, uint64_t n) const { return tmp_.path() + "/" + what + std::to_string(n); }
};

class MarkFailedWrite : public MarkFailedIo, public ::testing::WithParamInterface<KIV_TRANS_DURABILITY> {};

// The k-th write of the big transaction fails, for k = 1, 2, ... until it
// gets through. After each failure the later, acknowledged commit of slot
// 0 is there at once and after a close and an open; the failed transaction
// is gone then too (its commit mark never reached the file whole: taken
// back, it does not come back with a later flush), and the pack usage that
// recovery redid is the one a rebuild computes.
TEST_P(MarkFailedWrite, ACommitAfterAFailedWriteSurvivesTheNextOpen) {
    uint64_t failures = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        kivtest::WrappedFileTable wrap; // before the pack files open
        Store st(dir("w", k), GetParam(), true);
        ASSERT_EQ(sOKAY, st.commit({{0, "first"}}));
        wrap.failWriteAt(k);
        const KIV_RETCODE rc = st.commit(bigTransaction());
        if (!wrap.writeFailed()) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        ++failures;
        wrap.failWriteAt(0);
        ASSERT_EQ(eFILEIO, rc);
        EXPECT_EQ(stored("first"), st.read(0));
        EXPECT_EQ(0, bigSlotsLive(st));

        ASSERT_EQ(sOKAY, st.commit({{0, "second"}}));
        EXPECT_EQ(stored("second"), st.read(0));
        st.reopen();
        EXPECT_EQ(stored("second"), st.read(0)) << "the acknowledged commit was cut off with the torn mark";
        EXPECT_EQ(0, bigSlotsLive(st)) << "the transaction that failed came back";
        const uint32_t redone = st.usage();
        ASSERT_EQ(sOKAY, st.rebuild());
        EXPECT_EQ(st.usage(), redone) << "recovery's pack usage is not the rebuild's";
        // And the database goes on.
        ASSERT_EQ(sOKAY, st.commit({{0, "third"}}));
        st.reopen();
        EXPECT_EQ(stored("third"), st.read(0));
    }
    EXPECT_GE(failures, 2u);
}

// A short mark going over a longer torn one leaves the torn one's tail past
// its end. The object cuts it off the file; where that cut never reached the
// disk (a crash right after), recovery must cut the tail like any torn
// tail and keep the short mark's commit. Here the tail is put back before
// the open, from the bytes the failed write left.
TEST_F(MarkFailedIo, TheTornTailPastAShorterMarkIsCutByRecovery) {
    kivtest::WrappedFileTable wrap;
    const std::string path = dir("tail", 0);
    Store st(path, KIV_TRANS_UNSAFE, true);
    ASSERT_EQ(sOKAY, st.commit({{0, "first"}}));
    const size_t logged = wrap.writeLog().size();
    wrap.failWriteAt(1); // the big partial mark: half of it lands
    ASSERT_EQ(eFILEIO, st.commit(bigTransaction()));
    ASSERT_TRUE(wrap.writeFailed());
    ASSERT_GT(wrap.writeLog().size(), logged);
    const kivtest::WrappedFileTable::Write torn = wrap.writeLog()[logged];
    ASSERT_EQ("p00000000.pack", torn.name);
    ASSERT_EQ(sOKAY, st.commit({{0, "second"}}));
    st.close();

    const std::string file = st.packFile(0);
    const uint64_t length = std::filesystem::file_size(file);
    EXPECT_LE(length, torn.offset + torn.bytes.size());
    ASSERT_GT(torn.offset + torn.bytes.size(), length + 2 * PACK_BLOCK_SIZE) << "no tail past the shorter marks";
    {
        const size_t from = static_cast<size_t>(length - torn.offset);
        FILE *f = fopen(file.c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(0, fseek(f, static_cast<long>(length), SEEK_SET));
        ASSERT_EQ(torn.bytes.size() - from, fwrite(torn.bytes.data() + from, 1, torn.bytes.size() - from, f));
        ASSERT_EQ(0, fclose(f));
    }
    st.open();
    EXPECT_EQ(length, std::filesystem::file_size(file)) << "the tail was not cut off";
    EXPECT_EQ(stored("second"), st.read(0));
    EXPECT_EQ(0, bigSlotsLive(st));
    ASSERT_EQ(sOKAY, st.commit({{0, "third"}}));
    st.reopen();
    EXPECT_EQ(stored("third"), st.read(0));
}

// Shared (the commit's sync is a group sync after the object's semaphore)
// and exclusive (the commit syncs itself).
class MarkFailedSync : public MarkFailedIo, public ::testing::WithParamInterface<bool> {};

// A durable sync fails (a commit's, or the ID index's in a flush): the
// operation hears of it, and from then on every write call, commit, flush
// and new-file request is refused with eFILEIO while reads go on. After a
// close and an open the commits acknowledged before the failure are there,
// the failed commit is or is not, nothing refused is, and writes work again.
TEST_P(MarkFailedSync, AFailedSyncRefusesWritesUntilTheNextOpen) {
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(Store &)> fail; // the operation whose first sync fails
        bool mayLeaveMid;                         // slot 0 may read "mid" after the open
    };
    const Case cases[] = {
        {"a commit's sync",
         [](Store &st) {
             return st.commit({{0, "mid"}});
         },
         true},
        {"the ID index's sync in a flush",
         [](Store &st) { return dbo_flush_idindex_disk(st.dbo(), st.user()->data.d->pack_mark, KIV_TRANS_DURABLE); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::WrappedFileTable wrap;
        Store st(dir("s", static_cast<uint64_t>(&c - cases)), KIV_TRANS_DURABLE, GetParam());
        ASSERT_EQ(sOKAY, st.commit({{0, "first"}, {2, "kept"}}));
        wrap.failSyncAt(1);
        EXPECT_EQ(eFILEIO, c.fail(st));
        ASSERT_TRUE(wrap.syncFailed());
        wrap.failSyncAt(0);

        EXPECT_EQ(eFILEIO, st.write({{1, "later"}}));
        EXPECT_EQ(sOKAY, dbo_abort(st.dbo(), st.user()));
        EXPECT_EQ(eFILEIO, dbo_commit(st.dbo(), st.user()));
        PACK_MARK *pm = st.user()->data.d->pack_mark;
        EXPECT_EQ(eFILEIO, dbo_flush_idindex_disk(st.dbo(), pm, KIV_TRANS_DURABLE));
        EXPECT_EQ(eFILEIO, dbo_request_next_pack_disk(st.dbo(), pm, KIV_TRANS_DURABLE));
        EXPECT_EQ(stored("kept"), st.read(2)) << "reads go on";
        EXPECT_EQ(std::nullopt, st.read(1));

        st.reopen();
        EXPECT_EQ(stored("kept"), st.read(2));
        EXPECT_EQ(std::nullopt, st.read(1));
        const auto zero = st.read(0);
        EXPECT_TRUE(zero == stored("first") || (c.mayLeaveMid && zero == stored("mid")));
        ASSERT_EQ(sOKAY, st.commit({{1, "later"}}));
        st.reopen();
        EXPECT_EQ(stored("later"), st.read(1));
        EXPECT_EQ(stored("kept"), st.read(2));
    }
}

INSTANTIATE_TEST_SUITE_P(Durabilities, MarkFailedWrite,
                         ::testing::Values(KIV_TRANS_UNSAFE, KIV_TRANS_CONSISTENT, KIV_TRANS_DURABLE),
                         [](const auto &p) {
                             return p.param == KIV_TRANS_DURABLE      ? std::string("Durable")
                                    : p.param == KIV_TRANS_CONSISTENT ? std::string("Consistent")
                                                                      : std::string("Unsafe");
                         });
INSTANTIATE_TEST_SUITE_P(Modes, MarkFailedSync, ::testing::Bool(),
                         [](const auto &p) { return p.param ? std::string("Exclusive") : std::string("Shared"); });

} // namespace
