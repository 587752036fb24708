// option_get_test.cpp - a connection's options read back as text: one key
// (SQL keys from the values in effect, database keys from the texts kept
// for databases opened later), the SQL options as an option string that
// another connection reads back to the same values, short buffers and
// size queries, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include <initializer_list>
#include <string>

#include "../sql_fixture.h"
#include "kivdb.h"
#include "kivsql.h"

namespace {

using kivtest::SqlTest;

// One call of a getter: the key (or keys), the buffer's size (0: a size
// query without a buffer), and what it must give: the code, the buffer's
// text afterwards (NULL: no buffer) and *bytesOut.
struct GetCase {
    const char *key;
    size_t bytesIn;
    KIV_RETCODE rc;
    const char *text;
    size_t bytesOut;
};

using Getter = KIV_RETCODE (*)(KIV_SQL, const char *, char *, size_t, size_t *);

void expectCases(KIV_SQL h, Getter get, std::initializer_list<GetCase> cases) {
    for (const GetCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.bytesIn));
        char buf[64];
        memset(buf, 'x', sizeof buf);
        buf[0] = '\0';
        size_t out = 0;
        EXPECT_EQ(c.rc, get(h, c.key, c.bytesIn > 0 ? buf : nullptr, c.bytesIn, &out));
        EXPECT_EQ(c.bytesOut, out);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, buf);
        }
    }
}

class OptionGet : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "optthreshold", "12345"));
        ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "cache_size=777;timeout=7;wildall=*"));
    }

    static std::string allOptions(KIV_SQL h) {
        size_t need = 0;
        EXPECT_EQ(sTRUNCATE, kiv_sqlGetOptions(h, nullptr, nullptr, 0, &need));
        std::string text(need, '?');
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_sqlGetOptions(h, nullptr, text.data(), text.size(), &out));
        text.resize(strlen(text.c_str()));
        EXPECT_EQ(text.size() + 1, out);
        return text;
    }
};

TEST_F(OptionGet, OneKeyFromTheValueInEffectOrTheStoredSetting) {
    expectCases(hdbc_, kiv_sqlGetOption,
                {
                    {"optthreshold", 64, sOKAY, "12345", 6}, // set by kiv_sqlSetOption
                    {"OptThreshold", 64, sOKAY, "12345", 6}, // keys ignore case
                    {"cache_size", 64, sOKAY, "777", 4},     // a database handle's key
                    {"timeout", 64, sOKAY, "7", 2},          // a key of a database on its server
                    {"locale", 64, sOKAY, "", 1},            // a database key never set
                    {"wildall", 64, sOKAY, "'*'", 4},        // as an option string writes it
                    {"optthreshold", 3, sTRUNCATE, "12", 6}, // cut, with the whole size
                    {"optthreshold", 1, sTRUNCATE, "", 6},
                    {"optthreshold", 0, sTRUNCATE, nullptr, 6},
                    {"nosuchkey", 64, eINVOPTION, "", 0},
                    {"", 64, eINVNULLARG, "", 0},
                });
    char buf[8];
    size_t out = 0;
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOption(hdbc_, nullptr, buf, sizeof buf, &out));
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOption(hdbc_, "timeout", buf, 0, &out));
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOption(hdbc_, "timeout", nullptr, 0, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_sqlGetOption(nullptr, "timeout", buf, sizeof buf, &out));
}

TEST_F(OptionGet, ADatabaseKeyReadsWhatTheDatabasesOpenedLaterGet) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, "create table t (id integer primary key)"));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "timeout", "9"));
    char conn[16] = "", core[16] = "";
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_sqlGetOption(hdbc_, "timeout", conn, sizeof conn, &out));
    ASSERT_EQ(sOKAY, kiv_dbGetOption(hdbc_->dbs[1].hDb, "timeout", core, sizeof core, &out));
    EXPECT_STREQ("9", conn);
    EXPECT_STREQ(core, conn);
}

TEST_F(OptionGet, TheSqlOptionsReadBackToTheSameValues) {
    const std::string text = allOptions(hdbc_);
    EXPECT_NE(std::string::npos, text.find("optthreshold=12345")) << text;
    EXPECT_NE(std::string::npos, text.find("wildall='*'")) << text;
    EXPECT_EQ(std::string::npos, text.find("cache_size")) << "database keys are not SQL options: " << text;
    EXPECT_EQ(std::string::npos, text.find("timeout")) << text;

    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    EXPECT_NE(text, allOptions(other));
    EXPECT_EQ(sOKAY, kiv_sqlSetOptions(other, text.c_str()));
    EXPECT_EQ(text, allOptions(other));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
}

TEST_F(OptionGet, NamedKeysAndShortBuffers) {
    const std::string both = "optthreshold=12345;wildall='*'";
    expectCases(
        hdbc_, kiv_sqlGetOptions,
        {
            {"cache_size;optthreshold;wildall", 64, sOKAY, both.c_str(), both.size() + 1},
            {"wildall;optthreshold", 64, sOKAY, "wildall='*';optthreshold=12345", both.size() + 1},
            {"timeout", 64, sOKAY, "", 1},                                                           // no SQL key named
            {"optthreshold;wildall", both.size(), sTRUNCATE, "optthreshold=12345", both.size() + 1}, // whole pairs
            {"optthreshold;wildall", 10, sTRUNCATE, "", both.size() + 1},
            {"optthreshold;nosuchkey", 64, eINVOPTION, "", 0},
            {"optthreshold;1", 64, eSYNTAX, "", 0},
        });
    char buf[8];
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOptions(hdbc_, nullptr, buf, 0, nullptr));
}

} // namespace
