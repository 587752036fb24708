// sys_text_test.cpp - the SQL engine's rows of the system-files table on a
// real database: texts inline and in the large-object column, the name
// limit, the trigger counter moving with trigger rows, listing by prefix,
// and the stored global variables loaded into the connection (at open, on
// reload, and under failing allocations and bad values).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "core/db/db_catalog.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kiverrorhandle.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_text.h"

namespace {

using kivtest::SqlTest;

// One small table is all the schema needed, because these tests work on rows of the system-files
// table, not on rows of t.
constexpr char kSysTextDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY);\n";

// The fixture keeps one open database, d1. The row names used here carry their kind in front: "p-"
// for procedures, "t-table-name" for triggers, "g-" for global variables. Texts that a read
// returns are allocated from tag_ and belong to the caller.
class SysText : public SqlTest {
  protected:
    // The catalog has to be set before the open that uses it, and hdbc_ comes from the base SetUp.
    // The open writes dbno_, the index of d1 in the connection's array of open databases.
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kSysTextDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED, &dbno_));
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag_);
    }
    // Fault injection is switched off first, so a test that stopped with a failure still armed
    // cannot disturb the cleanup below. The tag may be null when SetUp stopped early.
    void TearDown() override {
        kiv::fault::reset();
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
        SqlTest::TearDown();
    }
    // Looked up afresh on each call, because tests that close and reopen the database get dbno_
    // written again and must not keep an old pointer.
    OPEN_DB *odp() const { return &hdbc_->dbs[dbno_]; }

    // The row's text, or the code that reading it gave.
    std::string read(const char *name, uint64_t *version = nullptr, KIV_RETCODE want = sOKAY) {
        // Starts as null so that a read which gives no text comes back as "". A caller cannot tell
        // that from a stored empty text by the result alone, which is why the expected code is
        // checked too.
        char *text = nullptr;
        EXPECT_EQ(want, catGetSysText(odp(), name, version, &text, tag_)) << name;
        std::string out = text != nullptr ? text : "";
        if (text != nullptr) PSP_FREE_MEM(text, tag_);
        return out;
    }
    // Asks for the version only, so neither a text pointer nor a tag is passed. If the counter row
    // does not exist the expectation fails and 0 is returned, so call this only after a first
    // trigger row was stored.
    uint64_t trigVersion() {
        uint64_t v = 0;
        EXPECT_EQ(sOKAY, catGetSysText(odp(), ZSQL_TRIGGERS_ROW, &v, nullptr, nullptr));
        return v;
    }
    // Whether the row keeps its text inline (column data not NULL).
    bool storedInline(const char *name) {
        KIV_DB db = odp()->hDb;
        KIV_TRANS t = nullptr;
        const KIV_TABLE_ID sys = KIV_SYSFILES_TABLE_ID;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &sys, 1, &t));
        // The key is the name padded with zeros to the full column length. The strcpy needs a name
        // shorter than SYS_FILES_NAME_LEN to leave room for its terminator.
        std::vector<char> key(SYS_FILES_NAME_LEN, 0);
        std::strcpy(key.data(), name);
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, key.data(), key.size(), &c));
        std::vector<char> data(SYS_FILES_DATA_LEN);
        // The code is kept rather than returned at once, so the cursor and then the transaction
        // are released first. Any code but sOKAY counts as not inline.
        const KIV_RETCODE rc = kiv_cursorReadColumn(c, 1, data.data(), data.size(), nullptr);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return rc == sOKAY;
    }
    std::vector<std::string> list(const char *prefix, uint32_t *maxlen = nullptr,
                                  std::vector<uint64_t> *versions = nullptr) {
        KIV_DB db = odp()->hDb;
        KIV_TRANS t = nullptr;
        const KIV_TABLE_ID sys = KIV_SYSFILES_TABLE_ID;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &sys, 1, &t));
        uint32_t n = 0;
        char **names = nullptr;
        uint64_t *v = nullptr;
        // Versions are requested only when the caller wants them. With a null argument v stays
        // null and the free further down is skipped.
        EXPECT_EQ(sOKAY, getSysFilePSMNames(hdbc_, db, prefix, &n, &names, maxlen, versions != nullptr ? &v : nullptr));
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; ++i) {
            out.emplace_back(names[i]);
            if (versions != nullptr) versions->push_back(v[i]);
        }
        // The names were copied into out, so the array can go. It is freed with its count, while
        // the versions are a separate block from the connection's tag.
        freeSysFilePSMNames(hdbc_, n, names);
        if (v != nullptr) PSP_FREE_MEM(v, hdbc_->contag);
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return out;
    }
    // Removes any row by name.
    void remove(const char *name) {
        // Takes the whole row name, prefix included, and so also reaches "g-" rows.
        // catRemoveProcFile in contrast is given the bare name and the table.
        std::vector<char> key(SYS_FILES_NAME_LEN, 0);
        std::strcpy(key.data(), name);
        const KIV_SEARCH_KEY k{key.data(), key.size(), 0, 0};
        EXPECT_EQ(sOKAY, dbRemoveSysText(odp()->hDb, &k)) << name;
    }
    const VAR_DATA *global(const char *name) const {
        // Only the first noglobals slots are searched, since maxglobals can be larger. The result
        // points into the connection's table, so do not hold it across a load or a catFreeGlobals.
        const auto *g = static_cast<const VAR_DATA *>(hdbc_->globals);
        for (uint16_t i = 0; i < hdbc_->noglobals; ++i)
            if (std::strcmp(g[i].desc.name, name) == 0) return &g[i];
        return nullptr;
    }
    // Builds type:0:0:0:flag:value. The value begins after the fifth colon and may hold colons
    // itself: "a:b:c" with flag 1 ends in ":1:a:b:c". Flag 0 makes the variable load as NULL
    // whatever value follows.
    static std::string globalText(KIV_TYPE type, int flag, const std::string &value) {
        return std::to_string(static_cast<int>(type)) + ":0:0:0:" + std::to_string(flag) + ":" + value;
    }
    void storeGlobal(const std::string &name, KIV_TYPE type, int flag, const std::string &value) {
        // A failed assertion here leaves only this helper, and the calling test runs on.
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), ("g-" + name).c_str(), 0, globalText(type, flag, value).c_str()));
    }
    // The global's value as text.
    std::string globalValue(const char *name) {
        // Missing and NULL variables get marker texts, so a test can tell them from each other and
        // from a real value. NULL is handled before the conversion to text.
        const VAR_DATA *g = global(name);
        if (g == nullptr) return "<missing>";
        if (g->pVal.status == vsNULL) return "<null>";
        KIV_VALUE s{};
        EXPECT_EQ(sOKAY, kiv_valueConvert(&s, &g->pVal, KIV_CHAR, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, tag_));
        return s.vt.cv != nullptr ? s.vt.cv : "";
    }

    ZSQL_DBID dbno_ = 0;
    PSP_MEMTAG tag_ = nullptr;
};

// The lengths sit on both sides of the inline limit: SYS_FILES_DATA_LEN - 1 characters stay in the
// row, one more moves the text to the large-object column.
TEST_F(SysText, TextsAtTheInlineLimitAndBeyondReadBackWhole) {
    struct Case {
        const char *name;
        size_t len;
        bool inlined;
    } cases[] = {{"p-empty", 0, true},
                 {"p-short", 10, true},
                 {"p-inline", SYS_FILES_DATA_LEN - 1, true},
                 {"p-blob", SYS_FILES_DATA_LEN, false},
                 {"p-big", 3 * SYS_FILES_DATA_LEN + 5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.len, 'x');
        // Every 97th character becomes a letter that depends on its position: 'a' at 0, 't' at 97
        // (97 % 26 = 19), 'm' at 194. Pieces read back in the wrong order or twice would therefore
        // show.
        for (size_t i = 0; i < c.len; i += 97) text[i] = static_cast<char>('a' + i % 26);
        // The version differs with each length, 1000 for the empty text and 1010 for the short
        // one, so a version taken from another row is noticed.
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), c.name, 1000 + c.len, text.c_str()));
        uint64_t version = 0;
        EXPECT_EQ(text, read(c.name, &version));
        EXPECT_EQ(1000 + c.len, version);
        EXPECT_EQ(c.inlined, storedInline(c.name));
    }
    // The version alone, also of a row stored without a text.
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "x-none", 7, nullptr));
    uint64_t v = 0;
    EXPECT_EQ(sOKAY, catGetSysText(odp(), "x-none", &v, nullptr, nullptr));
    EXPECT_EQ(7u, v);
}

TEST_F(SysText, RowNamesOverTheLimitAreRefusedByEveryCall) {
    // One character over the limit: 2 for "p-" and ZSQL_SYSTEXT_NAME_MAX - 1 for the rest make
    // 1024, with the limit at 1023.
    const std::string over = "p-" + std::string(ZSQL_SYSTEXT_NAME_MAX - 1, 'n');
    ASSERT_EQ(1024u, over.size());
    char *text = nullptr;
    EXPECT_EQ(eSTRTOOLONG, catStoreSysText(odp(), over.c_str(), 1, "x"));
    EXPECT_EQ(eSTRTOOLONG, catGetSysText(odp(), over.c_str(), nullptr, &text, tag_));
    EXPECT_EQ(nullptr, text);
    // The prefix is skipped because the call adds its own. The remaining 1022 characters are
    // within the limit, and only the complete row name is too long.
    EXPECT_EQ(eSTRTOOLONG, catRemoveProcFile(hdbc_, odp(), over.c_str() + 2, nullptr));
    // A trigger's row name counts its table and both separators.
    const std::string trig(ZSQL_SYSTEXT_NAME_MAX - 4, 'g');
    // The name has 1019 characters. With "t-", "tb" and "-" the row name comes to 2 + 2 + 1 + 1019
    // = 1024, again one too many.
    EXPECT_EQ(eSTRTOOLONG, catRemoveProcFile(hdbc_, odp(), trig.c_str(), "tb"));
    // A long name below the limit is a name like any other.
    const std::string longName = "p-" + std::string(200, 'n');
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), longName.c_str(), 1, "body"));
    EXPECT_EQ("body", read(longName.c_str()));
    // No open database is passed here, only the connection, and the row in d1 is still found and
    // removed, as the next read confirms.
    EXPECT_EQ(sOKAY, catRemoveProcFile(hdbc_, nullptr, longName.c_str() + 2, nullptr));
    read(longName.c_str(), nullptr, sNOTFOUND);
}

TEST_F(SysText, StoringTwiceAndRemovingNothingAreRefused) {
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "p-a", 1, "one"));
    // The refused store must leave the first row whole, both its text "one" and its version 1.
    EXPECT_EQ(eDUPLICATE, catStoreSysText(odp(), "p-a", 2, "two"));
    uint64_t v = 0;
    EXPECT_EQ("one", read("p-a", &v));
    EXPECT_EQ(1u, v);
    EXPECT_EQ(sNOTFOUND, catRemoveProcFile(hdbc_, odp(), "zz", nullptr));
    EXPECT_EQ(sNOTFOUND, catGetSysText(odp(), "p-zz", &v, nullptr, nullptr));
    read("p-zz", nullptr, sNOTFOUND);
}

TEST_F(SysText, TheTriggerCounterFollowsEveryTriggerRow) {
    // The counter row does not exist until the first trigger row is stored. Storing a procedure
    // does not create it either.
    EXPECT_EQ(sNOTFOUND, catGetSysText(odp(), ZSQL_TRIGGERS_ROW, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "p-notatrigger", 1, "x"));
    EXPECT_EQ(sNOTFOUND, catGetSysText(odp(), ZSQL_TRIGGERS_ROW, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-t-tr1", 1, "CREATE TRIGGER tr1 ..."));
    EXPECT_EQ(1u, trigVersion());
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-t-tr2", 1, "CREATE TRIGGER tr2 ..."));
    EXPECT_EQ(2u, trigVersion());
    // Removing a trigger raises the counter as storing one does. It counts changes, not rows: two
    // stores and one removal give 3 with a single trigger left.
    ASSERT_EQ(sOKAY, catRemoveProcFile(hdbc_, odp(), "tr1", "t"));
    EXPECT_EQ(3u, trigVersion());
    // A refused store or removal leaves the counter alone.
    EXPECT_EQ(eDUPLICATE, catStoreSysText(odp(), "t-t-tr2", 1, "again"));
    EXPECT_EQ(sNOTFOUND, catRemoveProcFile(hdbc_, odp(), "tr1", "t"));
    EXPECT_EQ(3u, trigVersion());
    // Moves the counter without touching any trigger row.
    updateTrigVersion(odp());
    EXPECT_EQ(4u, trigVersion());
    read("t-t-tr1", nullptr, sNOTFOUND);
    EXPECT_EQ("CREATE TRIGGER tr2 ...", read("t-t-tr2"));
}

TEST_F(SysText, NamesAreListedByTheirWholePrefix) {
    // Each version is the length of its name. "pz" and "t-xy-2" are near misses that a comparison
    // shorter than the whole prefix would let through for "p-" and "t-x-".
    for (const char *n : {"p-b", "p-a", "t-x-1", "t-xy-2", "t-x-3", "g-v", "pz"})
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), n, std::strlen(n), "text"));
    uint32_t maxlen = 0;
    std::vector<uint64_t> versions;
    EXPECT_EQ((std::vector<std::string>{"p-a", "p-b"}), list("p-", &maxlen, &versions));
    // The length includes the terminator: "p-a" has 3 characters, so 4 is reported.
    EXPECT_EQ(4u, maxlen);
    EXPECT_EQ((std::vector<uint64_t>{3, 3}), versions);
    EXPECT_EQ((std::vector<std::string>{"t-x-1", "t-x-3"}), list("t-x-"));
    EXPECT_EQ(3u, list("t-").size());
    // A prefix without matches sets the length to 0 instead of leaving the 4 from the earlier
    // call.
    EXPECT_EQ(std::vector<std::string>{}, list("q-", &maxlen));
    EXPECT_EQ(0u, maxlen);
    // More names than one growth step of the array.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(sOKAY, catStoreSysText(odp(), ("g-m" + std::to_string(i)).c_str(), 0, ""));
    // The twelve new names and "g-v" from above.
    EXPECT_EQ(13u, list("g-").size());
}

TEST_F(SysText, StoringUnderFailingAllocationsIsWholeOrNothing) {
    // Longer than the inline limit, so the store also goes through the large-object column.
    const std::string big(SYS_FILES_DATA_LEN + 100, 'b');
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-t-first", 1, "x"));
    // Once written, a large object's structures stay with the handle.
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-t-warm", 1, big.c_str()));
    ASSERT_EQ(sOKAY, catRemoveProcFile(hdbc_, odp(), "warm", "t"));
    size_t failures = 0;
    // Each round lets the nth allocation of one store fail. The loop ends when a store succeeds
    // without reaching the nth allocation, which means that every allocation before it has had its
    // turn.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const uint64_t counter = trigVersion();
        const auto tags = psp_liveTagCount();
        // Armed directly before the call and reset directly after it, so the checks around it
        // allocate normally. The hit flag must be read before the reset.
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = catStoreSysText(odp(), "t-t-big", 9, big.c_str());
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(tags, psp_liveTagCount());
        if (rc == sOKAY) {
            EXPECT_EQ(counter + 1, trigVersion());
            EXPECT_EQ(big, read("t-t-big"));
            // Success despite a hit means the failed allocation was not needed for the result. The
            // row is then removed so that the next round can store it again, and that removal
            // moves the counter, which is why it is read anew each round.
            if (!hit) break;
            ASSERT_EQ(sOKAY, catRemoveProcFile(hdbc_, odp(), "big", "t"));
            continue;
        }
        ++failures;
        EXPECT_TRUE(hit) << rc;
        // Neither the row nor the counter moved.
        read("t-t-big", nullptr, sNOTFOUND);
        EXPECT_EQ(counter, trigVersion());
        if (HasFatalFailure()) return;
    }
    // Without this the test would pass even if no allocation ever failed, since the loop would end
    // in its first round.
    EXPECT_GT(failures, 0u);
}

TEST_F(SysText, ReadingUnderFailingAllocationsReturnsACodeAndKeepsNothing) {
    const std::string big(2 * SYS_FILES_DATA_LEN, 'r');
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "p-big", 5, big.c_str()));
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        char *text = nullptr;
        uint64_t v = 0;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = catGetSysText(odp(), "p-big", &v, &text, tag_);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(tags, psp_liveTagCount());
        PSP_TAG_MEM_INFO mi{};
        if (rc == sOKAY) {
            EXPECT_EQ(big, text);
            // Freed in each successful round, because the check below for a failed read expects
            // the whole tag to be empty.
            PSP_FREE_MEM(text, tag_);
            if (!hit) break;
            continue;
        }
        ++failures;
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag_, &mi));
        // Nothing of a partly read text may stay in the tag. This holds only while the test keeps
        // no other allocation in tag_.
        EXPECT_EQ(0u, mi.used.current);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(failures, 0u);
}

// ---- global variables -----------------------------------------------------------------------

TEST_F(SysText, GlobalsLoadWholeValuesAndNullsOfTheirType) {
    storeGlobal("ts", KIV_TIMESTAMP, 1, "2024-01-02 10:11:12");
    // The same value text is stored with flag 0 and flag 1, so only the flag decides between NULL
    // and 42. The last variable has flag 1 but an empty value, and loads as NULL too.
    storeGlobal("n", KIV_INT32, 0, "42");
    storeGlobal("i", KIV_INT32, 1, "42");
    storeGlobal("s", KIV_CHAR, 1, "a:b:c");
    storeGlobal("e", KIV_CHAR, 1, "");
    ASSERT_EQ(sOKAY, loadGlobalVars(hdbc_, odp()));
    ASSERT_EQ(5, hdbc_->noglobals);
    // The value is all of the text after the fifth ':'.
    KIV_VALUE src{};
    src.status = vsOKAY;
    src.type = KIV_CHAR;
    src.vt.cv = "2024-01-02 10:11:12";
    // The length counts the terminator, 19 characters and 1.
    src.len = std::strlen(src.vt.cv) + 1;
    KIV_VALUE want{};
    ASSERT_EQ(sOKAY, kiv_valueConvert(&want, &src, KIV_TIMESTAMP, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, tag_));
    const VAR_DATA *ts = global("ts");
    ASSERT_NE(nullptr, ts);
    EXPECT_EQ(KIV_TRUE, kiv_valueEqual(&want, &ts->pVal));
    EXPECT_NE(std::string::npos, globalValue("ts").find("10:11:12")) << globalValue("ts");
    EXPECT_EQ(varSCALAR, ts->desc.vtype);
    EXPECT_EQ(dbno_, ts->dbno);
    EXPECT_EQ("<null>", globalValue("n"));
    EXPECT_EQ(KIV_INT32, global("n")->pVal.type);
    EXPECT_EQ("42", globalValue("i"));
    EXPECT_EQ("a:b:c", globalValue("s"));
    EXPECT_EQ("<null>", globalValue("e"));
    // A second load adds nothing: every variable is there already.
    ASSERT_EQ(sOKAY, loadGlobalVars(hdbc_, odp()));
    EXPECT_EQ(5, hdbc_->noglobals);
}

TEST_F(SysText, NineGlobalsGrowTheTableToTenSlotsAtOpen) {
    // The table grows five slots at a time, so nine variables need a second step and leave one
    // slot free.
    for (int i = 0; i < 9; ++i) storeGlobal("v" + std::to_string(i), KIV_INT32, 1, std::to_string(i));
    // The variables were stored while the database was open. Closing and opening it again makes
    // the open itself load them.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, dbno_, nullptr, true));
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED, &dbno_));
    EXPECT_EQ(9, hdbc_->noglobals);
    EXPECT_EQ(10, hdbc_->maxglobals);
    EXPECT_EQ("8", globalValue("v8"));
    // The reload after a schema change finds them all loaded.
    ASSERT_EQ(sOKAY, catReloadDatabase(hdbc_, odp()));
    EXPECT_EQ(9, hdbc_->noglobals);
}

TEST_F(SysText, AGlobalThatDoesNotLoadAddsNoneOfItsLoad) {
    storeGlobal("a1", KIV_INT32, 1, "1");
    ASSERT_EQ(sOKAY, loadGlobalVars(hdbc_, odp()));
    ASSERT_EQ(1, hdbc_->noglobals);
    // Kept to show that a failed load leaves the very same table in place, not an equal copy.
    const void *table = hdbc_->globals;
    struct Bad {
        const char *row;
        const char *text;
    } bad[] = {{"g-b1", nullptr}, {"g-b2", "12:0:0"}, {"g-b3", "x:0:0:0:1:1"}, {"g-b4", "514:0:0:99999:1:5"}};
    const std::string notANumber = globalText(KIV_INT32, 1, "forty-two");
    // The array only points at this text, so notANumber must live as long as the loop does.
    bad[0].text = notANumber.c_str();
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        // Good variables beside the bad one, before and after it in key order.
        for (const char *g : {"g-a2", "g-c1", "g-c2", "g-c3", "g-c4", "g-c5"})
            ASSERT_EQ(sOKAY, catStoreSysText(odp(), g, 0, globalText(KIV_INT32, 1, "7").c_str()));
        // With the one loaded variable, the six good ones and this one there would be eight, more
        // than the five slots. The failing load therefore has a reason to grow the table, and
        // still must leave it at five.
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), b.row, 0, b.text));
        const auto tags = psp_liveTagCount();
        EXPECT_NE(sOKAY, loadGlobalVars(hdbc_, odp()));
        EXPECT_EQ(tags, psp_liveTagCount());
        EXPECT_EQ(1, hdbc_->noglobals);
        EXPECT_EQ(5, hdbc_->maxglobals);
        EXPECT_EQ(table, hdbc_->globals);
        EXPECT_EQ("1", globalValue("a1"));
        EXPECT_EQ(nullptr, global("a2"));
        // A reload reports the failure too.
        EXPECT_NE(sOKAY, catReloadDatabase(hdbc_, odp()));
        // Every row of the round goes, so the next bad text is tested alone. "g-a1" stays, as the
        // variable already loaded.
        for (const char *g : {b.row, "g-a2", "g-c1", "g-c2", "g-c3", "g-c4", "g-c5"}) remove(g);
    }
}

TEST_F(SysText, AnOpenReportsGlobalsThatDoNotLoadAndGoesOn) {
    // "good" comes before "zbad" in key order, yet it is not kept: the load adds all of its
    // variables or none.
    storeGlobal("good", KIV_INT32, 1, "1");
    storeGlobal("zbad", KIV_INT32, 1, "not a number");
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, dbno_, nullptr, true));
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED, &dbno_));
    EXPECT_EQ(0, hdbc_->noglobals);
    // The open returned sOKAY, so the failure can be seen only in the connection's error handle.
    EXPECT_NE(sOKAY, kivErrorStat(hdbc_->hErr));
    const char *info = nullptr;
    (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, info);
    EXPECT_NE(nullptr, std::strstr(info, "in catLoadStats")) << info;
}

TEST_F(SysText, LoadingGlobalsUnderFailingAllocationsAddsAllOrNone) {
    // Seven variables exceed the first five slots, so the failures also fall on the growth of the
    // table. Text values add content that must be given back.
    for (int i = 0; i < 7; ++i) storeGlobal("v" + std::to_string(i), KIV_CHAR, 1, "value " + std::to_string(i));
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        PSP_TAG_MEM_INFO before{};
        // Taken before arming, as the level of memory in the connection's tag that a failed load
        // has to return to.
        ASSERT_EQ(sOKAY, psp_getTagMemInfo(hdbc_->contag, &before));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = loadGlobalVars(hdbc_, odp());
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            EXPECT_EQ(7, hdbc_->noglobals);
            EXPECT_EQ("value 6", globalValue("v6"));
            if (!hit) break;
            // Drops the loaded variables so that the next round starts from an empty table.
            // Otherwise the load would find them all present and add nothing.
            catFreeGlobals(hdbc_);
            continue;
        }
        ++failures;
        EXPECT_TRUE(hit) << rc;
        EXPECT_EQ(tags, psp_liveTagCount());
        PSP_TAG_MEM_INFO after{};
        ASSERT_EQ(sOKAY, psp_getTagMemInfo(hdbc_->contag, &after));
        EXPECT_EQ(before.used.current, after.used.current);
        EXPECT_EQ(0, hdbc_->noglobals);
        EXPECT_EQ(0, hdbc_->maxglobals);
        // Even the table itself is given back, not just its entries, as none existed before the
        // load.
        EXPECT_EQ(nullptr, hdbc_->globals);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(failures, 0u);
}

} // namespace
