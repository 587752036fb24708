// ID-index files that are gone although a flush mark says their pages were
// written: the index is derived from the pack files again at the next open,
// which then holds exactly the committed items, and the open after that
// finds the rebuilt files. Cases: every file gone after a flush, with and
// without commits after it, and a file after a missing one (the list of
// files has a gap, so what is left is not trusted: here the first file is
// also one a later flush overwrote, which only a rebuild gets past).
#include <sys/stat.h>
#include <unistd.h>

#include "store_fixture.h"

namespace {
namespace recovery_lost_index_test {

using rectest::Model;
using rectest::Options;
using rectest::Store;

enum class Loss { AllFiles, FileAfterAGap };

struct LostCase {
    const char *name;
    int commitsAfterFlush;
    Loss loss;
};

const LostCase kCases[] = {
    {"EveryFileGoneNothingAfterTheFlush", 0, Loss::AllFiles},
    {"EveryFileGoneCommitsAfterTheFlush", 12, Loss::AllFiles},
    {"AFileAfterAMissingOne", 12, Loss::FileAfterAGap},
};

class RecoveryLostIndex : public kivtest::TempDirTest {};

TEST_F(RecoveryLostIndex, MissingIndexFilesAreRebuiltFromThePacks) {
    for (const LostCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_.file(c.name);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        const std::string index0 = dir + "/" + idxtest::fileName(0);
        Options o;
        Model model;
        rectest::Workload w(17, 40, true, 3, 3);
        KIV_PACK_ID newest = 0;
        std::string flushed; // the first file as the first flush left it
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            w.run(s, 30, model);
            ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o.durability));
            flushed = filetest::readFile(index0);
            w.run(s, c.commitsAfterFlush, model);
            if (c.loss == Loss::FileAfterAGap) {
                ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o.durability));
                w.run(s, 3, model);
            }
            newest = rectest::newestPack(s.pack);
        }
        ASSERT_TRUE(filetest::exists(index0)) << "the flush wrote the index";
        const std::string stray = dir + "/" + idxtest::fileName(2);
        if (c.loss == Loss::AllFiles) {
            ASSERT_EQ(0, ::unlink(index0.c_str()));
        } else {
            filetest::writeFile(index0, flushed); // older than the last flush
            filetest::writeFile(stray, flushed);  // file 1 is missing
        }
        {
            Store r(dir, o);
            ASSERT_EQ(sOKAY, r.open(false));
            SCOPED_TRACE("rebuilt at the open");
            rectest::expectIndexEquals(r.ix, model, w.keys(), newest);
        }
        EXPECT_TRUE(filetest::exists(index0)) << "the rebuild ends with a flush";
        EXPECT_FALSE(filetest::exists(stray));
        {
            Store again(dir, o);
            ASSERT_EQ(sOKAY, again.open(false));
            SCOPED_TRACE("opened again");
            rectest::expectIndexEquals(again.ix, model, w.keys(), newest);
        }
        if (HasFatalFailure()) return;
    }
}

} // namespace recovery_lost_index_test
} // namespace
