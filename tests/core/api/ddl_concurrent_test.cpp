// ddl_concurrent_test.cpp - shared handles of one database changing its
// catalog by live DDL from threads of their own at once: every change that
// was answered 0 is in the stored catalog afterwards.
#include <string>
#include <thread>
#include <vector>

#include "db_api_fixture.h"
#include "kivtrans.h"

namespace {
namespace ddl_concurrent_test {

class ConcurrentDdl : public apitest::DbApiTest {};

// Every handle's start, live DDL and commit answer 0, and the catalog
// stored last holds every handle's table. A handle whose release answered
// the stamps of another handle's commit made just after the release took
// them for its own state: its next start met no change, or its reload read
// the catalog from its cache, and the catalog it stored lacked the other
// handle's table. Through the SQL request server the same showed as a
// client's table missing and its row in another client's table.
TEST_F(ConcurrentDdl, EveryHandlesNewTableIsKept) {
    constexpr int kHandles = 8;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "ddl" + std::to_string(round);
        make({name});
        std::vector<KIV_DB> dbs;
        for (int n = 0; n < kHandles; ++n) {
            dbs.push_back(handle());
            ASSERT_EQ(sOKAY, kiv_dbOpen(dbs.back(), name.c_str(), KIV_OPEN_SHARED));
        }
        std::vector<KIV_RETCODE> rcs(kHandles, eSYS_ERROR);
        std::vector<std::thread> threads;
        for (int n = 0; n < kHandles; ++n) {
            threads.emplace_back([&dbs, &rcs, n] {
                KIV_DB db = dbs[static_cast<size_t>(n)];
                KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, nullptr);
                if (rc >= 0) {
                    const std::string ddl = "CREATE TABLE c" + std::to_string(n) + " (k INT32);";
                    rc = kiv_dbAlterCatalog(db, ddl.c_str());
                    if (rc >= 0)
                        rc = kiv_dbEnd(db);
                    else
                        (void)kiv_dbEndRollback(db); // the change's failure is the answer
                }
                rcs[static_cast<size_t>(n)] = rc;
            });
        }
        for (auto &t : threads) t.join();
        for (int n = 0; n < kHandles; ++n) EXPECT_LE(0, rcs[static_cast<size_t>(n)]) << "handle " << n;
        for (KIV_DB db : dbs) ASSERT_EQ(sOKAY, kiv_dbClose(db));
        KIV_DB check = reopened(name);
        ASSERT_NE(nullptr, check);
        for (int n = 0; n < kHandles; ++n) (void)table(check, ("c" + std::to_string(n)).c_str()); // expects it
        ASSERT_EQ(sOKAY, kiv_dbClose(check));
    }
}

} // namespace ddl_concurrent_test
} // namespace
