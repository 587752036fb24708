// spill_memory_test.cpp - a query whose groups, DISTINCT sets and sort far
// outgrow the caches of GROUP BY, DISTINCT and ORDER BY: it writes them to
// temporary files, removes the files when its execution closes, keeps its
// memory within a budget made from the cache sizes, and gives the rows the
// data make. With caches large enough to hold everything the same query
// needs more than that budget, so the budget is one that the caches keep.
//
// Each case runs in a forked child: the process's memory limit and the
// directory of temporary files (KIV_TMPDIR) are process-wide. The child
// loads the rows, sets the caches to their floor (100 nodes of 5 slots,
// 100 sort pages), runs the query once unlimited (the item cache and the
// statement's own memory reach their steady size), and then again with the
// process's memory limit at what it uses now plus the budget, watching the
// temporary directory (inotify) for the files made and removed meanwhile.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_handle.h"
#include "kivsql.h"
#include "kivtest.h"
#include "kivvalue.h"
#include "psp/psp.h"

namespace {

namespace spill_memory {

constexpr int kRows = 30000;
constexpr int kGroups = kRows / 2; // two rows a group
// The memory the query may add to what the process holds before it: the
// ORDER BY sort's run at 100 pages of records and 100 of record numbers
// (800 KiB), the GROUP BY and DISTINCT caches' 100 nodes each, and room for
// the statement's own buffers, the sort's merge and growing run. The cases
// need 2 - 3 MiB so; with caches that hold everything, 6 - 12 MiB.
constexpr uint64_t kBudget = 4u << 20;

constexpr char kDdl[] = "CREATE TABLE big (id INT32 PRIMARY KEY, g INT32, d INT32, s VARCHAR(12));\n";

// Row id: g puts two rows in each group, spread over the table; d has four
// values in runs of seven ids; s about kRows / 2 texts of fixed width.
int groupOf(int id) { return static_cast<int>((static_cast<int64_t>(id) * 7919) % kGroups); }
int dOf(int id) { return (id / 7) % 4; }
std::string sOf(int id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "v%06d", static_cast<int>((static_cast<int64_t>(id) * 31) % (kRows / 2)));
    return buf;
}

using Rows = std::vector<std::vector<std::string>>;

// SELECT g, COUNT(DISTINCT d), SUM(id), MAX(s) FROM big GROUP BY g
// ORDER BY 3 DESC, g
Rows expectGroups() {
    struct Group {
        std::set<int> d;
        int64_t sum = 0;
        std::string max;
    };
    std::map<int, Group> groups;
    for (int id = 1; id <= kRows; ++id) {
        Group &g = groups[groupOf(id)];
        g.d.insert(dOf(id));
        g.sum += id;
        g.max = std::max(g.max, sOf(id));
    }
    std::vector<std::pair<int64_t, int>> order;
    for (const auto &[g, v] : groups) order.emplace_back(-v.sum, g);
    std::sort(order.begin(), order.end());
    Rows out;
    for (const auto &[negSum, g] : order) {
        const Group &v = groups[g];
        out.push_back({std::to_string(g), std::to_string(v.d.size()), std::to_string(v.sum), v.max});
    }
    return out;
}

// SELECT DISTINCT s, d FROM big ORDER BY s DESC, d
Rows expectDistinct() {
    std::set<std::pair<std::string, int>> seen;
    for (int id = 1; id <= kRows; ++id) seen.emplace(sOf(id), dOf(id));
    std::vector<std::pair<std::string, int>> v(seen.begin(), seen.end());
    std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    Rows out;
    for (const auto &[s, d] : v) out.push_back({s, std::to_string(d)});
    return out;
}

struct Case {
    const char *sql;
    Rows (*expect)();
    // Prefixes of the temporary files the query must make.
    std::vector<std::string> files;
};

const Case kCases[] = {
    {"SELECT g, COUNT(DISTINCT d), SUM(id), MAX(s) FROM big GROUP BY g ORDER BY 3 DESC, g",
     expectGroups,
     {"cbtree", "kivsort"}},
    {"SELECT DISTINCT s, d FROM big ORDER BY s DESC, d", expectDistinct, {"kivsort"}},
};

// A value as text: integers and texts.
std::string render(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "NULL";
    int64_t n = 0;
    if ((static_cast<uint32_t>(v.type) & 0xFu) == 0x2u && kiv_valueGetInt64(&v, &n) == sOKAY) return std::to_string(n);
    if ((v.type == KIV_VARCHAR || v.type == KIV_CHAR) && v.vt.cv != nullptr) return v.vt.cv;
    return "<type " + std::to_string(static_cast<uint32_t>(v.type)) + ">";
}

// The temporary files made and removed in a directory, from inotify.
class DirWatch {
  public:
    explicit DirWatch(const std::string &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        if (fd_ >= 0) {
            EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE), 0);
        }
    }
    ~DirWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirWatch(const DirWatch &) = delete;
    DirWatch &operator=(const DirWatch &) = delete;

    // Reads the events that arrived since the last call.
    void drain() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                EXPECT_EQ(0u, e->mask & IN_Q_OVERFLOW) << "the watch lost events";
                if (e->len > 0 && (e->mask & IN_CREATE) != 0) created.insert(e->name);
                if (e->len > 0 && (e->mask & IN_DELETE) != 0) removed.insert(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    std::set<std::string> created, removed;

  private:
    int fd_;
};

// What one execution gave.
struct Outcome {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    Rows rows;
};

// A connection to database "big" on a server of its own in root.
class Db {
  public:
    explicit Db(const std::string &root) : server_(root) {
        EXPECT_TRUE(server_.ok());
        EXPECT_EQ(sOKAY, kiv_tfsAllocSql(server_.tfs(), &h_));
        EXPECT_EQ(sOKAY, kiv_sqlSetCatalog(h_, kDdl));
        EXPECT_EQ(sOKAY, kiv_sqlConnect(h_, nullptr, "big", KIV_OPEN_SHARED));
    }
    ~Db() { EXPECT_EQ(sOKAY, kiv_sqlFree(h_)); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    void load() {
        KIV_STMT s = prepare("INSERT INTO big VALUES (?, ?, ?, ?)");
        int32_t v[3] = {0, 0, 0};
        char text[16] = "";
        int64_t textLen = KIV_PARAM_NTS;
        for (uint16_t p = 0; p < 3; ++p)
            ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, static_cast<uint16_t>(p + 1), parINPUT, KIV_INT32, &v[p],
                                                   sizeof v[p], nullptr));
        ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 4, parINPUT, KIV_VARCHAR, text, sizeof text, &textLen));
        ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(h_, nullptr, nullptr, nullptr));
        for (int id = 1; id <= kRows; ++id) {
            v[0] = id;
            v[1] = groupOf(id);
            v[2] = dOf(id);
            std::snprintf(text, sizeof text, "%s", sOf(id).c_str());
            ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << id << ": " << lastError();
        }
        ASSERT_EQ(sOKAY, kiv_sqlEnd(h_));
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
    void option(const char *key, const char *value) {
        EXPECT_EQ(sOKAY, kiv_sqlSetOption(h_, key, value)) << key << "=" << value;
    }
    void caches(const char *nodes, const char *slots) {
        option("distinctcachesize", nodes);
        option("groupbycachesize", nodes);
        option("orderbycachesize", nodes);
        option("slotspercachenode", slots);
    }
    KIV_STMT prepare(const char *sql) {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(h_, &s));
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql)) << sql << ": " << lastError();
        return s;
    }
    // Executes s, fetches every row and closes the results.
    Outcome run(KIV_STMT s) {
        Outcome out;
        out.rc = kiv_stmtExecute(s);
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        while (out.rc == sOKAY) {
            const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &n);
            if (rc == sNODATA) break;
            if (rc != sOKAY) {
                out.rc = rc;
                break;
            }
            std::vector<std::string> row;
            for (uint16_t c = 0; c < n; ++c) row.push_back(render(vals[c]));
            out.rows.push_back(std::move(row));
        }
        if (out.rc != sOKAY) out.info = lastError();
        EXPECT_EQ(sOKAY, kiv_stmtClose(s));
        return out;
    }
    std::string lastError() {
        char msg[512] = "";
        KIV_RETCODE code = sOKAY;
        (void)kiv_sqlGetLastError(h_, &code, msg, sizeof msg);
        return msg;
    }

  private:
    kivtest::CoreServer server_;
    KIV_SQL h_ = nullptr;
};

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

bool anyStartsWith(const std::set<std::string> &names, const std::string &prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
}

uint64_t memoryInUse() {
    uint64_t now = 0;
    psp_getMemUsage(&now, nullptr);
    return now;
}

} // namespace spill_memory

using namespace spill_memory;

class SpillMemorySlow : public ::testing::TestWithParam<size_t> {};

TEST_P(SpillMemorySlow, TheQuerySpillsToTemporaryFilesAndStaysWithinItsCaches) {
    const Case &c = kCases[GetParam()];
    SCOPED_TRACE(c.sql);
    kivtest::TempDir root;
    kivtest::TempDir tmp;
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, setenv("KIV_TMPDIR", tmp.path().c_str(), 1));
        Db db(root.path());
        ASSERT_NO_FATAL_FAILURE(db.load());
        const Rows want = c.expect();
        db.caches("100", "5");
        KIV_STMT s = db.prepare(c.sql);
        const Outcome warm = db.run(s);
        ASSERT_EQ(sOKAY, warm.rc) << warm.info;
        ASSERT_EQ(want, warm.rows);

        DirWatch watch(tmp.path());
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, memoryInUse() + kBudget));
        const Outcome limited = db.run(s);
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 0));
        EXPECT_EQ(sOKAY, limited.rc) << limited.info;
        EXPECT_EQ(want, limited.rows);
        watch.drain();
        for (const std::string &prefix : c.files)
            EXPECT_TRUE(anyStartsWith(watch.created, prefix)) << "no temporary file " << prefix << "*";
        // The files the query made are gone with its results.
        EXPECT_EQ(watch.created, watch.removed);
        EXPECT_TRUE(filesIn(tmp.path()).empty());

        // Caches that hold everything need more than the budget: the
        // execution fails for memory and leaves nothing behind.
        db.caches("1000000", "64");
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, memoryInUse() + kBudget));
        const Outcome whole = db.run(s);
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 0));
        EXPECT_EQ(eNOMEMORY, whole.rc) << whole.info;
        EXPECT_TRUE(filesIn(tmp.path()).empty());
        // Without the limit it gives the same rows.
        const Outcome unlimited = db.run(s);
        EXPECT_EQ(sOKAY, unlimited.rc) << unlimited.info;
        EXPECT_EQ(want, unlimited.rows);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    });
}

INSTANTIATE_TEST_SUITE_P(Queries, SpillMemorySlow, ::testing::Range<size_t>(0, std::size(kCases)));

} // namespace
