// Tests of encrypting, re-encrypting and decrypting a whole database: which
// items each case rewrites (counted per drawer on their way to the file
// server), the key material item zero keeps afterwards, rows read back under
// the key item zero names after a reopen, and failures at every write,
// commit and allocation leaving each drawer whole under its old or its new
// key.
#include <gtest/gtest.h>

#include <map>

#include "core/db/db.h"
#include "encrypt_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

// Counts the items each dbWriteItems call carries, per drawer, on top of a
// forwarding table (which can fail a call).
class WriteCounter {
  public:
    WriteCounter(KIV_TFS tfs, ForwardingFcns &) : tfs_(tfs) {
        counts_.clear();
        next_ = tfs->fcns.dbWriteItems;
        tfs->fcns.dbWriteItems = hook;
    }
    ~WriteCounter() { tfs_->fcns.dbWriteItems = next_; }
    static std::map<KIV_DRAWER, uint64_t> counts() { return counts_; }
    static void reset() { counts_.clear(); }
    // The nth call from now that writes drawer (first in its list) answers
    // code without reaching the server.
    static void failBatchOf(KIV_DRAWER drawer, uint32_t nth, KIV_RETCODE code) {
        failDrawer_ = drawer;
        failIn_ = nth;
        failCode_ = code;
    }
    static uint32_t failed() { return failed_; }

  private:
    static KIV_RETCODE hook(TX_USER u, TX_DB d, uint32_t n, const KIV_DRAWER_UPDATES *du, KIV_ITEM *ins, KIV_ITEM *upd,
                            KIV_ITEM *del) {
        if (n > 0 && failIn_ > 0 && du[0].drawerId == failDrawer_ && --failIn_ == 0) {
            ++failed_;
            return failCode_;
        }
        for (uint32_t i = 0; i < n; ++i)
            counts_[du[i].drawerId] += du[i].num_inserts + du[i].num_updates + du[i].num_deletes;
        return next_(u, d, n, du, ins, upd, del);
    }
    static inline KIV_DRAWER failDrawer_ = 0;
    static inline uint32_t failIn_ = 0;
    static inline KIV_RETCODE failCode_ = sOKAY;
    static inline uint32_t failed_ = 0;
    KIV_TFS tfs_;
    static inline std::map<KIV_DRAWER, uint64_t> counts_;
    static inline TX_DBWRITEITEMS_FCN next_ = nullptr;
};

class DbEncryptTest : public EncryptTest {
  protected:
    static constexpr uint8_t kKeyA = 0x5A;

    // Items written per drawer when every item is rewritten (item zero and
    // the items its total counts: the rows, an index's root, a hash key's
    // buckets), or only item zero.
    std::map<KIV_DRAWER, uint64_t> writes(bool rewritten) {
        std::map<KIV_DRAWER, uint64_t> m;
        for (KIV_DRAWER d : drawers()) {
            KIV_SLOT total = 0;
            if (rewritten) {
                EXPECT_EQ(sOKAY, iz_gettotal(d, &total, dbi(), err()));
            }
            m[d] = 1 + total;
        }
        return m;
    }

    // Reopens the database the way an open finds it: the file server gets
    // the object the system drawers name (one of candidates, or none), the
    // handle every candidate.
    void reopen(const std::vector<KIV_ENCRYPT> &candidates) {
        closeHandle();
        KIV_RETCODE rc = openHandle(nullptr, candidates, name_);
        for (size_t i = 0; rc == eINVENCRYPT && i < candidates.size(); ++i)
            rc = openHandle(candidates[i], candidates, name_);
        ASSERT_EQ(sOKAY, rc);
    }

    // After a reopen: every row reads back and is stored under the key its
    // drawer's item zero names, and the system drawers share one object.
    void expectWhole() {
        EXPECT_EQ(expectedRows(), readRows());
        expectStoredUnderItemZeroKeys();
        const uint8_t sys = dbKeyOf(material(SCH_SYSFILES_TABLE_DRAWER));
        for (KIV_DRAWER d = SCH_SYSFILES_TABLE_DRAWER; d <= SCH_SYSFILES_BLOB_DRAWER; ++d)
            EXPECT_EQ(sys, dbKeyOf(material(d))) << "drawer " << d;
    }
};

struct ReencryptCase {
    const char *name;
    bool fromEncrypted;    // the database starts under object A (XOR)
    KIV_ENC_TYPE destType; // KIV_ENC_NONE: decrypt
    bool full;
    bool rewritten; // every item is rewritten, not only item zero
};

class ReencryptTest : public DbEncryptTest, public ::testing::WithParamInterface<ReencryptCase> {};

TEST_P(ReencryptTest, RewritesWhatTheCaseNeedsAndReadsBack) {
    const ReencryptCase &c = GetParam();
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, kKeyA);
    KIV_ENCRYPT dest = c.destType != KIV_ENC_NONE ? cipher(c.destType, 0x3C) : nullptr;
    ASSERT_EQ(sOKAY, openHandle(c.fromEncrypted ? a : nullptr, {}));
    populate(c.fromEncrypted ? a : nullptr);
    if (c.fromEncrypted) {
        ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, a));
    }
    std::map<KIV_DRAWER, uint8_t> keysBefore;
    for (KIV_DRAWER d : drawers()) keysBefore[d] = drawerKeyOf(material(d));

    {
        ForwardingFcns fwd(tfs());
        WriteCounter counter(tfs(), fwd);
        ASSERT_EQ(sOKAY, dbDoEncrypt(db_, dest, c.full ? KIV_TRUE : KIV_FALSE));
        EXPECT_EQ(writes(c.rewritten), WriteCounter::counts());
    }
    for (KIV_DRAWER d : drawers()) {
        const KeyMaterial k = material(d);
        KIV_DRAWER_INFO *di = info(d);
        ASSERT_NE(nullptr, di);
        EXPECT_EQ(di->enc_in, di->enc_out) << "drawer " << d;
        if (dest == nullptr) {
            EXPECT_EQ(KIV_ENC_NONE, k.encType) << "drawer " << d;
            EXPECT_TRUE(allZero(k.dbKey)) << "drawer " << d;
            EXPECT_TRUE(allZero(k.drawerKey)) << "drawer " << d;
            EXPECT_EQ(nullptr, di->enc_in) << "drawer " << d;
            continue;
        }
        EXPECT_EQ(c.destType, k.encType) << "drawer " << d;
        EXPECT_EQ(0x3C, dbKeyOf(k)) << "drawer " << d;
        EXPECT_EQ(dest, di->enc_db) << "drawer " << d;
        ASSERT_NE(nullptr, di->enc_in) << "drawer " << d;
        EXPECT_EQ(drawerKeyOf(k), di->enc_in->key) << "drawer " << d;
        // A key kept is the same key, re-wrapped; a rewrite makes a new one.
        if (!c.rewritten) {
            EXPECT_EQ(keysBefore[d], drawerKeyOf(k)) << "drawer " << d;
        }
    }
    // The handle reads its rows from the file server with the new keys.
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_TRUE));
    EXPECT_EQ(expectedRows(), readRows());

    ASSERT_NO_FATAL_FAILURE(reopen(dest != nullptr ? std::vector<KIV_ENCRYPT>{dest} : std::vector<KIV_ENCRYPT>{}));
    expectWhole();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReencryptTest,
                         ::testing::Values(ReencryptCase{"SameTypeKeepsDrawerKeys", true, KIV_ENC_XOR, false, false},
                                           ReencryptCase{"SameTypeFull", true, KIV_ENC_XOR, true, true},
                                           ReencryptCase{"OtherType", true, KIV_ENC_AES128, false, true},
                                           ReencryptCase{"Decrypt", true, KIV_ENC_NONE, false, true},
                                           ReencryptCase{"EncryptPlain", false, KIV_ENC_AES256, false, true},
                                           ReencryptCase{"DecryptPlain", false, KIV_ENC_NONE, false, false}),
                         [](const ::testing::TestParamInfo<ReencryptCase> &i) { return std::string(i.param.name); });

TEST_F(DbEncryptTest, ALiveRowAboveTheTotalIsRewrittenToo) {
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, kKeyA);
    KIV_ENCRYPT b = cipher(KIV_ENC_AES128, 0x3C);
    ASSERT_EQ(sOKAY, openHandle(a, {a}));
    populate(a);
    // Deleting a row in the middle leaves the last row's slot above the
    // drawer's total.
    ASSERT_EQ(sOKAY, dbTransBegin(db_, "delete", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table(5), 3, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(sOKAY, dio_delete(h, err()));
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    KIV_SLOT total = 0;
    ASSERT_EQ(sOKAY, iz_gettotal(5, &total, dbi(), err()));
    ASSERT_LT(total, kRows);

    ASSERT_EQ(sOKAY, dbDoEncrypt(db_, b, KIV_FALSE));
    ASSERT_NO_FATAL_FAILURE(reopen({b}));
    auto want = expectedRows();
    want[5][2] = 0;
    EXPECT_EQ(want, readRows());
    EXPECT_TRUE(storedRowReadable(5, kRows, drawerKeyOf(material(5))));
}

TEST_F(DbEncryptTest, RefusalsWriteNothing) {
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, kKeyA);
    KIV_ENCRYPT b = cipher(KIV_ENC_AES128, 0x3C);
    ASSERT_EQ(sOKAY, openHandle(a, {a}));
    populate(a);
    ForwardingFcns fwd(tfs());
    WriteCounter counter(tfs(), fwd);

    // An object without the slots a rewrite needs.
    KIV_ENCRYPT broken = cipher(KIV_ENC_AES128, 0x44);
    broken->head.setFcn = nullptr;
    EXPECT_EQ(eINVARG, dbDoEncrypt(db_, broken, KIV_FALSE));
    // An update transaction is running.
    ASSERT_EQ(sOKAY, dbTransBegin(db_, "busy", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
    EXPECT_EQ(eTRACTIVE, dbDoEncrypt(db_, b, KIV_FALSE));
    ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
    // The drawers' keys are gone and no registered object opens them.
    dbRemoveAllEnc(db_);
    enc_close(db_);
    EXPECT_EQ(eINVENCRYPT, dbDoEncrypt(db_, b, KIV_TRUE));
    EXPECT_TRUE(WriteCounter::counts().empty());

    ASSERT_NO_FATAL_FAILURE(reopen({a}));
    expectWhole();
    EXPECT_EQ(kKeyA, dbKeyOf(material(5)));
}

TEST_F(DbEncryptTest, AFailedLaterBatchGivesTheEarlierOnesUp) {
    // More rows than one write carries: the second write of the drawer
    // fails after the first reached the file server.
    constexpr KIV_SLOT kMany = 1100;
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, kKeyA);
    KIV_ENCRYPT c = cipher(KIV_ENC_AES128, 0x3C);
    ASSERT_EQ(sOKAY, openHandle(a, {a}));
    populate(a);
    ASSERT_EQ(sOKAY, dbTransBegin(db_, "many", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
    for (KIV_SLOT s = kRows + 1; s <= kMany; ++s) putRow(5, s);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    {
        ForwardingFcns fwd(tfs());
        WriteCounter counter(tfs(), fwd);
        // Drawer 5's second batch, after the system drawers committed.
        const uint32_t before = WriteCounter::failed();
        WriteCounter::failBatchOf(5, 2, eSYS_ERROR);
        EXPECT_EQ(eSYS_ERROR, dbDoEncrypt(db_, c, KIV_FALSE));
        EXPECT_EQ(before + 1, WriteCounter::failed());
    }
    // A later commit of the handle must not make the given-up write durable.
    ASSERT_EQ(sOKAY, dbTransBegin(db_, "after", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
    putRow(8, kRows + 1);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    ASSERT_NO_FATAL_FAILURE(reopen({c, a}));
    EXPECT_EQ(0x3C, dbKeyOf(material(2))) << "the system drawers went first";
    const KeyMaterial k = material(5);
    EXPECT_EQ(kKeyA, dbKeyOf(k));
    const uint8_t key = drawerKeyOf(k);
    for (KIV_SLOT s = 1; s <= kMany; ++s) ASSERT_TRUE(storedRowReadable(5, s, key)) << "slot " << s;
}

// Where the n-th event of a re-encryption fails.
enum class FailAt { Write, Commit, Alloc };

class ReencryptFaultTest : public DbEncryptTest, public ::testing::WithParamInterface<FailAt> {};

TEST_P(ReencryptFaultTest, EveryDrawerStaysWholeUnderOneKey) {
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, kKeyA);
    KIV_ENCRYPT c = cipher(KIV_ENC_AES128, 0x3C);
    bool done = false;
    for (uint64_t n = 1; !done && n < 100000; ++n) {
        SCOPED_TRACE("failure at " + std::to_string(n));
        ASSERT_EQ(sOKAY, openHandle(a, {a}, "f" + std::to_string(n)));
        populate(a);
        KIV_RETCODE rc = sOKAY;
        {
            ForwardingFcns fwd(tfs());
            switch (GetParam()) {
                case FailAt::Write:
                    fwd.failCall(KIV_TFS_SLOT(dbWriteItems), n, eSYS_ERROR);
                    break;
                case FailAt::Commit:
                    fwd.failCall(KIV_TFS_SLOT(dbOperation), n, eSYS_ERROR);
                    break;
                case FailAt::Alloc:
                    kiv::fault::failAllocAt(n);
                    break;
            }
            rc = dbDoEncrypt(db_, c, KIV_FALSE);
            const bool injected = GetParam() == FailAt::Alloc ? kiv::fault::allocFailed() : fwd.injected() > 0;
            kiv::fault::reset();
            done = !injected;
            if (injected) {
                // An allocation the rewrite needs no longer may be absorbed.
                if (GetParam() != FailAt::Alloc) {
                    EXPECT_NE(sOKAY, rc);
                }
            } else {
                EXPECT_EQ(sOKAY, rc);
            }
        }
        // The handle goes on reading with the keys its drawers' items are
        // stored under, and its next commit carries nothing of the failed
        // drawer with it.
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_TRUE));
        EXPECT_EQ(expectedRows(), readRows());
        ASSERT_EQ(sOKAY, dbTransBegin(db_, "after", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
        putRow(8, kRows + 1);
        ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
        ASSERT_NO_FATAL_FAILURE(reopen({c, a}));
        expectWhole();
        for (KIV_DRAWER d : drawers()) {
            const uint8_t k = dbKeyOf(material(d));
            EXPECT_TRUE(k == kKeyA || k == 0x3C) << "drawer " << d;
            if (done) {
                EXPECT_EQ(0x3C, k) << "drawer " << d;
            }
        }
        closeHandle();
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReencryptFaultTest, ::testing::Values(FailAt::Write, FailAt::Commit, FailAt::Alloc),
                         [](const ::testing::TestParamInfo<FailAt> &i) {
                             return std::string(i.param == FailAt::Write    ? "Write"
                                                : i.param == FailAt::Commit ? "Commit"
                                                                            : "Alloc");
                         });

} // namespace
} // namespace kivtest
