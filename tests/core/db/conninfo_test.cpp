// conninfo_test.cpp - the process-wide registry of file servers: the order
// of its keys, the first handle staying for a server, look-ups, threads
// adding one server at once, and failing allocations.
//
// The registry lives as long as the process, and several tests share a
// process: every test uses server UUIDs of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "fault_loop.h"
#include "psp/psp.h"
#include "transport/uri/conn_uri.h"

namespace {

// A UUID of this test file: its series, n, and the last byte. Each test
// takes a series of its own (newSeries), also when tests run repeatedly.
KIV_UUID_T uuidOf(uint32_t series, uint32_t n, uint8_t last = 0) {
    KIV_UUID_T u{};
    auto *b = reinterpret_cast<uint8_t *>(&u);
    b[0] = 0xC0;
    std::memcpy(b + 1, &series, sizeof series);
    std::memcpy(b + 5, &n, sizeof n);
    b[15] = last;
    return u;
}
uint32_t newSeries() {
    static std::atomic<uint32_t> next{1};
    return next.fetch_add(1);
}

// A parsed context, freed with the object.
class Ctx {
  public:
    explicit Ctx(const std::string &uri) { EXPECT_EQ(sOKAY, tl_parseConnectionUri(uri.c_str(), &ctx_, nullptr)); }
    ~Ctx() { tl_freeConnectionInfo(ctx_); }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
    const TX_CONN_CTX *get() const { return ctx_; }

  private:
    TX_CONN_CTX *ctx_ = nullptr;
};

CONN_INFO_GLOBAL *registryObject() {
    const TX_CONN_CTX *unused = nullptr;
    const KIV_UUID_T none = uuidOf(0, 0);
    EXPECT_EQ(sNOTFOUND, connFind(&none, &unused)); // makes the registry on first use
    void *g = nullptr;
    EXPECT_EQ(sOKAY, psp_globalGet("connInfo", sizeof(CONN_INFO_GLOBAL), nullptr, nullptr, &g));
    return static_cast<CONN_INFO_GLOBAL *>(g);
}

// Entries with this UUID (the tree refuses a second one; this counts them).
uint32_t entriesOf(const KIV_UUID_T &uuid) {
    struct Count {
        KIV_UUID_T uuid;
        uint32_t n;
    } c{uuid, 0};
    b_btVisit(
        registryObject()->tree,
        [](void *item, void *ctx) {
            auto *count = static_cast<Count *>(ctx);
            if (std::memcmp(item, &count->uuid, sizeof count->uuid) == 0) ++count->n;
        },
        &c);
    return c.n;
}

const CONN_INFO_ENTRY *entryOf(const KIV_UUID_T &uuid) {
    CONN_INFO_ENTRY probe{};
    probe.uuid = uuid;
    return static_cast<const CONN_INFO_ENTRY *>(b_btFind(registryObject()->tree, &probe));
}

TEST(ConnInfo, UuidsSortAsUnsignedBytesFromTheFirst) {
    struct Case {
        KIV_UUID_T a, b;
        KIV_COMPARE want;
    };
    const Case cases[] = {
        {uuidOf(1, 7), uuidOf(1, 7), KIV_EQ},
        {uuidOf(1, 7, 1), uuidOf(1, 7, 2), KIV_LT},
        {uuidOf(1, 7, 0xFF), uuidOf(1, 7, 0x00), KIV_GT},    // not signed bytes
        {uuidOf(0xFF, 0, 0), uuidOf(0x01, 0, 0xFF), KIV_GT}, // an earlier byte decides
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, connCompare(&c.a, &c.b, nullptr));
        EXPECT_EQ(static_cast<KIV_COMPARE>(-c.want), connCompare(&c.b, &c.a, nullptr));
    }
}

class ConnInfoHandles : public kivtest::CoreDbTest {};

// Two handles opening the same server leave one entry, naming the first
// handle with the location it was reached by: the first open records the
// server, and a later handle's add leaves the entry as it is.
TEST_F(ConnInfoHandles, TheFirstHandleStaysForItsServer) {
    KIV_DB a = nullptr, b = nullptr;
    ASSERT_EQ(sOKAY, openDb({"a"}, {kivtest::kReferenceCatalog}, &a));
    ASSERT_EQ(sOKAY, openDb({"b"}, {kivtest::kReferenceCatalog}, &b));
    const KIV_UUID_T server = a->db_inst[0].tfs_conn->uuid;
    ASSERT_EQ(0, std::memcmp(&server, &b->db_inst[0].tfs_conn->uuid, sizeof server));
    EXPECT_EQ(1u, entriesOf(server));
    const CONN_INFO_ENTRY *opened = entryOf(server);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(a, opened->db);
    const TX_CONN_CTX *openedCtx = opened->connCtx;
    ASSERT_NE(nullptr, openedCtx);
    Ctx first("tfs-tcp://first.example:4001/a");
    Ctx second("tfs-tcp://second.example:4002/b");
    ASSERT_EQ(sOKAY, connAdd(b, &server, second.get()));
    EXPECT_EQ(1u, entriesOf(server));
    EXPECT_EQ(a, opened->db);
    EXPECT_EQ(openedCtx, opened->connCtx);

    // The same through adds alone, for a server nobody recorded yet.
    const KIV_UUID_T other = uuidOf(newSeries(), 1);
    const TX_CONN_CTX *found = nullptr;
    EXPECT_EQ(sNOTFOUND, connFind(&other, &found)) << "no handle recorded the server yet";
    ASSERT_EQ(sOKAY, connAdd(a, &other, first.get()));
    ASSERT_EQ(sOKAY, connAdd(b, &other, second.get()));
    EXPECT_EQ(1u, entriesOf(other));
    const CONN_INFO_ENTRY *e = entryOf(other);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(a, e->db);
    ASSERT_EQ(sOKAY, connFind(&other, &found));
    EXPECT_EQ(e->connCtx, found);
    EXPECT_NE(first.get(), found) << "the registry keeps a copy";
    ASSERT_EQ(1u, found->num);
    EXPECT_STREQ("first.example", found->info[0].info.tcp.hostname);
    EXPECT_EQ(4001, found->info[0].info.tcp.port);
}

TEST(ConnInfo, UuidsThatDifferInTheLastByteAreTwoServers) {
    const uint32_t series = newSeries();
    const KIV_UUID_T one = uuidOf(series, 1, 0x10), two = uuidOf(series, 1, 0x11);
    Ctx c1("tfs-tcp://one.example:1/x"), c2("tfs-tcp://two.example:2/x");
    const uint32_t before = b_btCount(registryObject()->tree);
    ASSERT_EQ(sOKAY, connAdd(nullptr, &one, c1.get()));
    ASSERT_EQ(sOKAY, connAdd(nullptr, &two, c2.get()));
    EXPECT_EQ(before + 2, b_btCount(registryObject()->tree));
    const TX_CONN_CTX *f1 = nullptr, *f2 = nullptr;
    ASSERT_EQ(sOKAY, connFind(&one, &f1));
    ASSERT_EQ(sOKAY, connFind(&two, &f2));
    EXPECT_STREQ("one.example", f1->info[0].info.tcp.hostname);
    EXPECT_STREQ("two.example", f2->info[0].info.tcp.hostname);
    b_btCheck(registryObject()->tree);
}

// Threads adding one new server at once: the look-up and the add are two
// steps, so several may find it missing; the tree takes one entry, the
// others are refused and freed, and every thread succeeds.
TEST(ConnInfo, ThreadsAddingOneServerLeaveOneEntry) {
    constexpr size_t kThreads = 8;
    constexpr uint32_t kRounds = 20;
    std::vector<std::unique_ptr<Ctx>> ctx;
    for (size_t i = 0; i < kThreads; ++i)
        ctx.push_back(std::make_unique<Ctx>("tfs-tcp://host" + std::to_string(i) + ".example:5000/x"));
    KIV_DB handles[kThreads];
    for (size_t i = 0; i < kThreads; ++i) handles[i] = reinterpret_cast<KIV_DB>(&ctx[i]); // only compared
    const uint32_t before = b_btCount(registryObject()->tree);
    const uint32_t series = newSeries();
    for (uint32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const KIV_UUID_T server = uuidOf(series, round);
        std::barrier start(kThreads);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                if (connAdd(handles[i], &server, ctx[i]->get()) != sOKAY) failures.fetch_add(1);
                const TX_CONN_CTX *found = nullptr;
                if (connFind(&server, &found) != sOKAY || found == nullptr) failures.fetch_add(1);
            });
        }
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(1u, entriesOf(server));
        // The entry is one thread's, whole: its handle with its location.
        const CONN_INFO_ENTRY *e = entryOf(server);
        ASSERT_NE(nullptr, e);
        size_t who = kThreads;
        for (size_t i = 0; i < kThreads; ++i)
            if (e->db == handles[i]) who = i;
        ASSERT_LT(who, kThreads);
        EXPECT_STREQ(("host" + std::to_string(who) + ".example").c_str(), e->connCtx->info[0].info.tcp.hostname);
    }
    EXPECT_EQ(before + kRounds, b_btCount(registryObject()->tree));
    b_btCheck(registryObject()->tree);
}

// An empty registry in place of the process's for as long as the object
// lives. Entries are never removed, so the process's tree grows with every
// add of every test before, and an add that happens to split one of its
// nodes takes memory that the add before did not: a fault loop compares
// adds to an empty tree instead.
class EmptyRegistry {
  public:
    EmptyRegistry() : r_(registryObject()), saved_(*r_) { EXPECT_EQ(sOKAY, connInit(r_)); }
    ~EmptyRegistry() {
        connTerm(r_);
        *r_ = saved_;
    }
    EmptyRegistry(const EmptyRegistry &) = delete;
    EmptyRegistry &operator=(const EmptyRegistry &) = delete;
    PSP_MEMTAG tag() const { return r_->tag; }

  private:
    CONN_INFO_GLOBAL *r_;
    CONN_INFO_GLOBAL saved_;
};

// A failed add leaves the registry as it was: no entry, no memory of it,
// wherever the add lands: in an empty tree, or among earlier entries where
// it may split a node (a node holds 32).
TEST(ConnInfo, AllocationFailuresOfAnAddLeaveNoEntry) {
    const Ctx ctx("tfs-tcp://faults.example:7/x");
    for (const uint32_t held : {0u, 31u, 32u, 33u, 100u}) {
        SCOPED_TRACE(std::to_string(held) + " entries before");
        const uint32_t series = newSeries();
        const KIV_UUID_T uuid = uuidOf(series, 1); // between the first two earlier ones
        kivtest::FaultCase c;
        c.name = "connAdd";
        c.make = [held, series, &uuid, &ctx](PSP_UNWIND_TARGET *) {
            const auto registry = std::make_shared<EmptyRegistry>();
            for (uint32_t i = 0; i < held; ++i) {
                const KIV_UUID_T u = uuidOf(series, 2 * i);
                EXPECT_EQ(sOKAY, connAdd(nullptr, &u, ctx.get()));
            }
            kivtest::FaultSubject s;
            s.op = [&uuid, &ctx] { return connAdd(nullptr, &uuid, ctx.get()); };
            s.dump = [&uuid] {
                const TX_CONN_CTX *found = nullptr;
                const KIV_RETCODE rc = connFind(&uuid, &found);
                return rc == sOKAY ? std::string("found ") + found->info[0].info.tcp.hostname : std::to_string(rc);
            };
            s.tags = {registry->tag()};
            s.keep = registry;
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace
