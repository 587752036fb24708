// vacuum_request_fault_test.cpp - a vacuum request whose N-th allocation or file
// operation fails, for N = 1, 2, ... until one gets through: every failure
// comes back as a code, leaves the requester's instance with no transaction
// (no moves held, its writer counted in no file), and readers see the items
// as they were; the rounds committed before it stay, and after the last
// attempt, and a reopen, the pack is empty and the items are the model's.

#include <gtest/gtest.h>

#include "fault_loop.h"

#include "psp/system/fault_inject.h"
#include "vacuum_server_fixture.h"

namespace {
namespace vacuum_request_fault_test {

using kivtest::FaultKind;
using vacreq::Model;

class VacuumRequestFault : public vacreq::VacuumServer, public ::testing::WithParamInterface<FaultKind> {
  protected:
    void arm(uint64_t n) {
        if (GetParam() == FaultKind::Alloc)
            kiv::fault::failAllocAt(n);
        else
            kiv::fault::failFileOpAt(n);
    }
    bool failed() const {
        return GetParam() == FaultKind::Alloc ? kiv::fault::allocFailed() : kiv::fault::fileOpFailed();
    }
    // No transaction of the instance is left running, in no file.
    void expectIdle() {
        const DBOI_DISK *dd = dboi()->data.d;
        EXPECT_EQ(0u, b_btCount(dd->btChanges));
        EXPECT_EQ(0u, b_arrCount(dd->arrChanges));
        EXPECT_EQ(PACK_MARK_NO_PARTTRANS, dd->pack_mark->localPrevPartTrans);
        for (const auto &[id, p] : packs()) EXPECT_EQ(0u, p.trans) << "pack " << id;
    }
};

TEST_P(VacuumRequestFault, AFailedRequestLeavesNoTransactionAndTheItems) {
    constexpr const char *kOpts = "vacuum_read_chunk_size=2048;vacuum_write_chunk_size=1024;pack_write_chunk_size=512";
    ASSERT_EQ(sOKAY, open(kOpts));
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 20000u) << "no attempt got through";
        arm(n);
        const KIV_RETCODE rc = vacuum("best=true");
        const bool hit = failed();
        kiv::fault::reset();
        if (!hit) {
            EXPECT_EQ(sOKAY, rc);
            break;
        }
        SCOPED_TRACE(n);
        if (rc != sOKAY) ++failures;
        expectIdle();
        EXPECT_EQ(model, read(model));
        if (HasFailure()) return;
    }
    EXPECT_LT(0, failures);
    EXPECT_EQ(0u, inUse(first));
    EXPECT_EQ(model, read(model));
    close();
    ASSERT_EQ(sOKAY, open(kOpts));
    EXPECT_EQ(model, read(model));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VacuumRequestFault, ::testing::Values(FaultKind::Alloc, FaultKind::FileOp),
                         [](const ::testing::TestParamInfo<FaultKind> &p) {
                             return p.param == FaultKind::Alloc ? std::string("Alloc") : std::string("FileOp");
                         });

} // namespace vacuum_request_fault_test
} // namespace
