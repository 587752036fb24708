// A crash right after a drop mark reached the pack files, before anything was
// removed: the next open finishes the drop, whichever pack file the mark
// started (a new one after committed data, pack 0 when no pack file was
// open, the file after one a failed drop left), and the database is then
// not found or, when the open may create, made afresh. The crash is a
// forked child killed at the drop's crash point.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "../dbo/dbo_fixture.h"
#include "tfs/embed/dbo/dbo.h"
#include "psp/system/fault_inject.h"
#include "file_table_wrap.h"
#include "store_fixture.h"

namespace {

using rectest::Model;
using rectest::Options;
using rectest::Store;

enum class Before {
    Commits,    // a database with committed data
    NoPackFile, // nothing committed, no pack file: the mark starts pack 0
    FailedDrop, // a drop whose flush failed, then the drop again
};

struct DropCase {
    const char *name;
    Before before;
};

const DropCase kCases[] = {
    {"AfterCommits", Before::Commits},
    {"AtAddressZero", Before::NoPackFile},
    {"RetriedAfterAFailedDrop", Before::FailedDrop},
};

class RecoveryDrop : public kivtest::TempDirTest {
  protected:
    // The pack and ID-index files of the directory.
    std::vector<std::string> storeFiles() const {
        std::vector<std::string> out;
        if (DIR *d = ::opendir(tmp_.path().c_str())) {
            while (const dirent *e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n.find(".pack") != std::string::npos || n.find(".idindex") != std::string::npos) out.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Builds the case's database and crashes a child right after its drop
    // mark is flushed.
    void crashAfterDropMark(const DropCase &c) {
        for (const std::string &f : storeFiles()) ASSERT_EQ(0, ::unlink(tmp_.file(f).c_str())); // the case before
        model_.clear();
        if (c.before != Before::NoPackFile) {
            Store s(tmp_.path(), o_);
            ASSERT_EQ(sOKAY, s.open(true));
            w_.run(s, 6, model_);
        }
        const int status = kivtest::runInChild([&] {
            kivtest::WrappedFileTable wrap; // before the files are opened
            Store s(tmp_.path(), o_);
            ASSERT_EQ(c.before == Before::NoPackFile ? sDBNOTFOUND : sOKAY, s.open(false));
            if (c.before == Before::FailedDrop) {
                wrap.failWriteAt(1); // the drop mark's flush
                EXPECT_NE(sOKAY, pack_mark_drop(s.pm, o_.durability));
                ASSERT_TRUE(wrap.writeFailed());
            }
            kiv::fault::armCrashPoint(kiv::fault::kCrashAfterDropMark);
            const KIV_RETCODE rc = pack_mark_drop(s.pm, o_.durability);
            ADD_FAILURE() << "the drop ended with " << rc << " before its crash point";
        });
        ASSERT_EQ(128 + SIGKILL, status) << "the child was not killed at the crash point";
        ASSERT_FALSE(storeFiles().empty()) << "the crash left the drop mark in the files";
    }
    // Opens the directory as the file server does.
    KIV_RETCODE openDbo(bool create, DBO **dbo) {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = o_.durability;
        rec_.name = name_.data();
        rec_.path = path_.data();
        rec_.magic = DB_REC_MAGIC;
        return dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec_, create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, dbo);
    }

    Options o_;
    rectest::Workload w_{9, 8, false, 2, 2};
    Model model_;
    std::string name_ = "db", path_ = tmp_.path();
    DB_REC rec_{};
};

TEST_F(RecoveryDrop, CrashAfterTheDropMarkWithoutCreateIsNotFound) {
    for (const DropCase &c : kCases) {
        SCOPED_TRACE(c.name);
        crashAfterDropMark(c);
        if (HasFatalFailure()) return;
        DBO *dbo = nullptr;
        EXPECT_EQ(sDBNOTFOUND, openDbo(false, &dbo));
        EXPECT_EQ(nullptr, dbo);
        EXPECT_EQ(std::vector<std::string>{}, storeFiles()) << "the drop is finished";
        Store again(tmp_.path(), o_);
        EXPECT_EQ(sDBNOTFOUND, again.open(false));
    }
}

TEST_F(RecoveryDrop, CrashAfterTheDropMarkWithCreateMakesTheDatabaseAfresh) {
    for (const DropCase &c : kCases) {
        SCOPED_TRACE(c.name);
        crashAfterDropMark(c);
        if (HasFatalFailure()) return;
        DBO *dbo = nullptr;
        ASSERT_EQ(sOKAY, openDbo(true, &dbo));
        EXPECT_EQ(0u, pack_get_last_txid(dbo->data.d->pack)) << "no commit of the dropped database is left";
        for (const auto &[key, item] : model_) {
            kivtest::ObjectLock lock(dbo);
            ID_INDEX_DRAWER_INFO *d = nullptr;
            EXPECT_EQ(sNOTFOUND, idindex_find_drawer(dbo->idindex, key.first, &d)) << "drawer " << key.first;
        }
        EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, storeFiles());
        EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
    }
}

} // namespace
