// open_names_test.cpp - the name list of an open: pieces split at
// a delimiter, databases and union members parsed into DB_OPEN_INFO, the
// refusals (a database named twice, a first member without a database, a
// URI that does not parse, too many members), and failing allocations that
// leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/db/open_database.h"
#include "base/errors/errorapi.h"
#include "fault_loop.h"
#include "psp/psp.h"
#include "transport/uri/conn_uri.h"

namespace {

// An error record of its own for each test, in a tag of its own (the
// parse's memory is counted in the thread's and the global tag).
class OpenNames : public ::testing::Test {
  protected:
    void SetUp() override {
        tag_ = PSP_CREATE_TAG(nullptr, 1, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
        ASSERT_EQ(sOKAY, kivErrorOpen(tag_, &err_));
    }
    void TearDown() override {
        ASSERT_EQ(sOKAY, kivErrorClose(err_));
        PSP_FREE_TAG(tag_);
    }
    std::string info() const {
        const char *text = nullptr;
        (void)kivErrorInfoEx(err_, nullptr, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
        return text != nullptr ? text : "";
    }
    PSP_MEMTAG tag_ = nullptr;
    KIV_ERR err_ = nullptr;
};

std::vector<std::string> split(const char *text, char delimiter) {
    uint32_t count = 0;
    char **names = splitNames(text, &count, delimiter);
    EXPECT_NE(nullptr, names);
    std::vector<std::string> out;
    if (names == nullptr) return out;
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(names[i]);
    freeNameList(names, count);
    return out;
}

TEST_F(OpenNames, SplitKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c"}), split("a;b;c", ';'));
    EXPECT_EQ((V{"", "a", "", ""}), split(";a;;", ';'));
    EXPECT_EQ((V{""}), split("", ';'));
    EXPECT_EQ((V{""}), split(nullptr, ';'));
    EXPECT_EQ((V{"a;b"}), split("a;b", '|')) << "only the delimiter splits";
}

// Every database's members: their database names and whether some member
// named a server location; "" names a member without database.
struct Parsed {
    std::vector<std::vector<std::string>> names;
    std::vector<bool> location;
    bool operator==(const Parsed &) const = default;
};

Parsed describe(const DB_OPEN_INFO *info, uint32_t n) {
    Parsed p;
    for (uint32_t d = 0; d < n; ++d) {
        std::vector<std::string> members;
        for (uint32_t m = 0; m < info[d].no_of_unions; ++m) {
            const DB_UNION &u = info[d].db_unions[m];
            EXPECT_EQ(nullptr, u.conn_info);
            const char *name = nullptr;
            members.emplace_back(tl_connDbName(u.connCtx, &name) == sOKAY ? name : "");
        }
        p.names.push_back(members);
        p.location.push_back(info[d].user_provided_location != KIV_FALSE);
    }
    // The array ends with a zero-filled entry.
    EXPECT_EQ(0, info[n].no_of_unions);
    EXPECT_EQ(nullptr, info[n].db_unions);
    return p;
}

TEST_F(OpenNames, DatabasesAndUnionMembers) {
    struct Case {
        const char *text;
        Parsed want;
    };
    const Case cases[] = {
        {"one", {{{"one"}}, {false}}},
        {"a|b|c", {{{"a", "b", "c"}}, {false}}},
        {"a;b|c", {{{"a"}, {"b", "c"}}, {false, false}}},
        // A location in any member marks its database; the other stays.
        {"a|b@127.0.0.1:4000;c", {{{"a", "b"}, {"c"}}, {true, false}}},
        {"tfs-tcp://127.0.0.1:4000/x", {{{"x"}}, {true}}},
        // The same name on different servers is two databases.
        {"x@127.0.0.1:4000|x@127.0.0.1:4001", {{{"x", "x"}}, {true}}},
        // Only the first member must name a database.
        {"a|tfs-tcp://127.0.0.1:4000/", {{{"a", ""}}, {true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DB_OPEN_INFO *info = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(sOKAY, parseDatabaseNames(c.text, &info, &n, err_));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.want, describe(info, n));
        cleanup_dbinfo(n, info);
    }
}

TEST_F(OpenNames, Refusals) {
    const std::string tooMany = [] {
        std::string s = "m0";
        for (int i = 1; i < 256; ++i) s += "|m" + std::to_string(i);
        return s;
    }();
    std::string most = "m0";
    for (int i = 1; i < 255; ++i) most += "|m" + std::to_string(i);
    struct Case {
        std::string text;
        KIV_RETCODE code;
        const char *info;
    };
    const Case cases[] = {
        {"a|b|a", eDBOPEN, "parseUnions"},
        {"a@127.0.0.1:4000|a@127.0.0.1:4000", eDBOPEN, "parseUnions"},
        {"ok;x|x", eDBOPEN, "parseUnions"},
        {"", eINVDBNAMESPEC, ""},
        {"|a", eINVDBNAMESPEC, ""},
        {"a;;b", eINVDBNAMESPEC, ""},
        {"tfs-tcp://127.0.0.1:4000/", eINVDBNAMESPEC, ""},
        {"a|tfs-bad://h/x", eINVTFSSPEC, "parseUnions"},
        {"a|x@127.0.0.1:99999", eINVTFSSPEC, "parseUnions"},
        {"tfs-uuid://not-a-uuid/x", ePSP_INVUUID, "parseUnions"},
        {tooMany, eINVDBNAMESPEC, "parseUnions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        DB_OPEN_INFO *out = reinterpret_cast<DB_OPEN_INFO *>(this); // must stay as it is
        uint32_t n = 7;
        const int64_t tags = psp_liveTagCount();
        EXPECT_EQ(c.code, parseDatabaseNames(c.text.c_str(), &out, &n, err_));
        EXPECT_EQ(c.code, kivErrorStat(err_));
        EXPECT_EQ(c.info, info());
        EXPECT_EQ(reinterpret_cast<DB_OPEN_INFO *>(this), out);
        EXPECT_EQ(7u, n);
        EXPECT_EQ(tags, psp_liveTagCount());
    }
    // 255 members are the most a union has.
    DB_OPEN_INFO *out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(sOKAY, parseDatabaseNames(most.c_str(), &out, &n, err_));
    EXPECT_EQ(255, out[0].no_of_unions);
    cleanup_dbinfo(n, out);
}

// Every allocation of a parse failing in turn: eNOMEMORY raised, nothing
// left in the thread's or the global tag, out untouched; the same parse
// then succeeds.
TEST_F(OpenNames, FailingAllocationsLeaveNothing) {
    for (const char *text : {"a|b@127.0.0.1:4000|tfs-shm://srv/c;d", "one"}) {
        SCOPED_TRACE(text);
        kivtest::FaultCase c;
        c.name = text;
        c.make = [this, text](PSP_UNWIND_TARGET *) {
            kivtest::settleErrorRecord(err_);
            auto result = std::make_shared<std::pair<DB_OPEN_INFO *, uint32_t>>(nullptr, 0);
            kivtest::FaultSubject s;
            s.op = [this, text, result] {
                DB_OPEN_INFO *info = nullptr;
                uint32_t n = 0;
                const KIV_RETCODE rc = parseDatabaseNames(text, &info, &n, err_);
                if (rc == sOKAY) {
                    EXPECT_NE(nullptr, info);
                    cleanup_dbinfo(result->second, result->first); // an earlier success
                    *result = {info, n};
                } else {
                    EXPECT_EQ(nullptr, info) << "out is set only on success";
                    EXPECT_EQ(rc, kivErrorStat(err_));
                    // The record's text is not the parse's memory.
                    kivtest::settleErrorRecord(err_);
                }
                return rc;
            };
            s.dump = [result] {
                return result->first == nullptr ? std::string("none") : std::to_string(result->second) + " databases";
            };
            s.tags = {PSP_TAG_GLOBAL};
            s.keep =
                std::shared_ptr<void>(nullptr, [result](void *) { cleanup_dbinfo(result->second, result->first); });
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace
