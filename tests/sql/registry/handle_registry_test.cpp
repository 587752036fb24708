// handle_registry_test.cpp - the registry of live SQL handles against a
// model (std::unordered_map), its growth under allocation failures, and
// its use from several threads at once.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kivtest.h"
#include "sql/registry/handle_registry.h"
#include "psp/system/fault_inject.h"

namespace {

// Distinct fake handles: 8-byte aligned addresses inside one block, never
// read through.
struct FakeHandles {
    explicit FakeHandles(size_t n) : cells(n) {}
    const void *at(size_t i) const { return &cells[i]; }
    std::vector<uint64_t> cells;
};

struct RegistryScope {
    // Takes out whatever the test left, so tests do not see each other's.
    explicit RegistryScope(const FakeHandles &h) : handles(h) {}
    ~RegistryScope() {
        for (size_t i = 0; i < handles.cells.size(); ++i) sqlRegistryRemove(handles.at(i));
    }
    const FakeHandles &handles;
};

TEST(SqlHandleRegistry, AgreesWithModelThroughRandomAddsAndRemoves) {
    constexpr size_t kHandles = 700; // beyond several doublings of the table
    FakeHandles h(kHandles);
    RegistryScope scope(h);
    const uint32_t base = sqlRegistryCount();
    std::unordered_map<const void *, HANDLE_TYPE> model;
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; ++step) {
        const void *p = h.at(rng() % kHandles);
        const HANDLE_TYPE kind = (rng() & 1) != 0 ? HTYPE_HDBC : HTYPE_HSTMT;
        if ((rng() % 3) != 0) {
            const KIV_RETCODE rc = sqlRegistryAdd(p, kind);
            if (model.count(p) != 0) {
                ASSERT_EQ(eDUPLICATE, rc);
            } else {
                ASSERT_EQ(sOKAY, rc);
                model[p] = kind;
            }
        } else {
            sqlRegistryRemove(p);
            model.erase(p);
        }
        if (step % 997 == 0 || step == 19999) {
            ASSERT_EQ(base + model.size(), sqlRegistryCount());
            for (size_t i = 0; i < kHandles; ++i) {
                const auto it = model.find(h.at(i));
                const bool conn = it != model.end() && it->second == HTYPE_HDBC;
                const bool stmt = it != model.end() && it->second == HTYPE_HSTMT;
                ASSERT_EQ(conn, sqlRegistryHas(h.at(i), HTYPE_HDBC)) << i;
                ASSERT_EQ(stmt, sqlRegistryHas(h.at(i), HTYPE_HSTMT)) << i;
            }
        }
    }
    EXPECT_FALSE(sqlRegistryHas(nullptr, HTYPE_HDBC));
}

// An add that must grow the table fails with eNOMEMORY when the growth's
// allocation fails, and leaves every registered handle as it was.
TEST(SqlHandleRegistry, FailedGrowthLeavesRegistryUnchanged) {
    // Enough handles for two growths whatever size earlier tests left the
    // table at; the loop stops after the second.
    constexpr size_t kHandles = 40000;
    FakeHandles h(kHandles);
    RegistryScope scope(h);
    const uint32_t base = sqlRegistryCount();
    size_t failures = 0;
    size_t added = 0;
    for (size_t i = 0; i < kHandles && failures < 2; ++i, ++added) {
        kiv::fault::failAllocAt(1);
        const KIV_RETCODE rc = sqlRegistryAdd(h.at(i), HTYPE_HSTMT);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (failed) {
            ++failures;
            ASSERT_EQ(eNOMEMORY, rc);
            ASSERT_FALSE(sqlRegistryHas(h.at(i), HTYPE_HSTMT));
            ASSERT_EQ(base + i, sqlRegistryCount());
            for (size_t j = 0; j < i; j += 7) ASSERT_TRUE(sqlRegistryHas(h.at(j), HTYPE_HSTMT)) << j;
            ASSERT_EQ(sOKAY, sqlRegistryAdd(h.at(i), HTYPE_HSTMT));
        } else {
            ASSERT_EQ(sOKAY, rc);
        }
    }
    EXPECT_EQ(2u, failures) << "the table did not grow twice";
    EXPECT_EQ(base + added, sqlRegistryCount());
    for (size_t j = 0; j < added; ++j) ASSERT_TRUE(sqlRegistryHas(h.at(j), HTYPE_HSTMT)) << j;
}

TEST(SqlHandleRegistry, ThreadsAddCheckAndRemoveTheirOwnHandles) {
    constexpr size_t kThreads = 4;
    constexpr size_t kPerThread = 300;
    FakeHandles h(kThreads * kPerThread);
    RegistryScope scope(h);
    std::vector<std::thread> threads;
    std::vector<int> bad(kThreads, 0);
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < kPerThread; ++i) {
                    const void *p = h.at(t * kPerThread + i);
                    if (sqlRegistryAdd(p, HTYPE_HDBC) != sOKAY) ++bad[t];
                }
                for (size_t i = 0; i < kPerThread; ++i) {
                    const void *p = h.at(t * kPerThread + i);
                    if (!sqlRegistryHas(p, HTYPE_HDBC)) ++bad[t];
                    sqlRegistryRemove(p);
                    if (sqlRegistryHas(p, HTYPE_HDBC)) ++bad[t];
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
}

} // namespace
