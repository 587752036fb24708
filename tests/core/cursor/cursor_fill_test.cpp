// cursor_fill_test.cpp - the fillers that hand cursors to the interface: a
// table scan (dbGetRows) and key cursors at a key struct, at key values and
// between two struct bounds, with the search-value builders they use. Each
// filler fills a new cursor or the caller's, and the cursor walks the rows
// it should; a refusal leaves the caller's handle as it was (NULL stays
// NULL, the caller's cursor stays the caller's) and nothing behind; a key
// cursor needs the read lock of its table; and every allocation of a
// filler failing in turn leaves no cursor and no memory behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cursor/row_cursors.h"
#include "cursor_key_fixture.h"
#include "base/errors/errorapi.h"
#include "fault_loop.h"
#include "psp/memory/allocator.h"
#include "core/trans/trans.h"

namespace {

using kivtest::i32;
using kivtest::text;

const std::string kFillDdl =
    std::string(kivtest::kKeyCursorDdl) + "CREATE TABLE kg (box FLOAT64 ARRAY[4], KEY USING R_TREE (box));\n";

using Filler = std::function<KIV_RETCODE(KIV_CURSOR *)>;

// kn holds, in row-id order, g:name (h): 1:apple (1), 1:banana (2),
// 2:apple (3), 2:cherry (4), 3:date (5), 4:fig (6); ko one row. A shared
// handle ends the update that made them.
class CursorFill : public kivtest::KeyCursorTest {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        if (shared_) openMode_ = KIV_OPEN_SHARED;
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kFillDdl.c_str()));
        const std::vector<std::pair<int32_t, const char *>> rows = {
            {1, "apple"}, {1, "banana"}, {2, "apple"}, {2, "cherry"}, {3, "date"}, {4, "fig"},
        };
        int32_t h = 0;
        for (const auto &[g, name] : rows) ASSERT_NE(0u, addKn(g, name, ++h));
        ASSERT_NE(0u, add("ko", {{"x", 7}}));
        if (shared_) {
            ASSERT_EQ(sOKAY, transEnd(db_->trmark));
        }
    }
    bool shared_ = false;

    KIV_KEY_ID keyId(const char *column, const char *tbl = "kn") const { return sch_key_constant(key(column, tbl)); }
    KIV_TABLE_ID tableId(const char *tbl) const { return sch_tbl_constant(table(tbl)); }

    // The key's struct holding values (one per key column), with the
    // handle's bytes per character.
    std::vector<unsigned char> structOf(SCH_KEY_INFO_C ki, std::vector<KIV_VALUE> values) {
        const uint32_t mult = db_->config.bytes_per_utf8_char;
        std::vector<unsigned char> buf(sch_key_byte_len_with_mult(ki, mult));
        KIV_SEARCH_VAL sv = valueOf(ki, std::move(values));
        EXPECT_EQ(sOKAY, sv_assign_to_user_struct(sv, buf.data(), buf.size(), nullptr, mult));
        sv_destroy(sv);
        return buf;
    }
    static KIV_SEARCH_KEY searchKey(const std::vector<unsigned char> &s, uint16_t numKeyCols = 0,
                                    uint16_t stringLen = 0, size_t bytesIn = 0) {
        return KIV_SEARCH_KEY{s.data(), bytesIn, numKeyCols, stringLen};
    }

    // A table scan of ko: the caller's own cursor, of another kind and
    // table than the fillers make.
    KIV_CURSOR callersCursor() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbGetRows(db_, tableId("ko"), &c));
        return c;
    }
    size_t listed() const {
        size_t n = 0;
        for (const B_LL_NODE *node = db_->llCursors->head; node != nullptr; node = node->next) ++n;
        return n;
    }
    // The code and info of the error record: "-12015 dbGetRows".
    std::string recorded() const {
        const std::string info = kivtest::errorInfo(err());
        return std::to_string(kivErrorStat(err())) + (info.empty() ? "" : " " + info);
    }
    void clearRecord() const { ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY)); }

    // Where c stands ("-" off a row), and the rows next gives from there.
    std::string here(const KIV_CURSOR_S *c) {
        return c->status == CURSOR_STATUS_AT_ROW ? label(c->curr_row, {"g", "name"}, "kn") : "-";
    }
    std::string onward(KIV_CURSOR c) {
        std::string out;
        KIV_RETCODE rc = sOKAY;
        for (int i = 0; i < 20 && (rc = c->fcns->next(c)) == sOKAY; ++i)
            out += (out.empty() ? "" : " ") + label(c->curr_row, {"g", "name"}, "kn");
        EXPECT_EQ(sENDOFCURSOR, rc);
        return out;
    }
    static const char *tableName(const KIV_CURSOR_FUNCTION_TABLE_S *fcns) {
        if (fcns == &standardCursorFcns) return "scan";
        if (fcns == &keyCursorFcns) return "key";
        if (fcns == &keyRangeCursorFcns) return "range";
        if (fcns == &invalidFcns) return "none";
        return "other";
    }
};

// Every filler, into a new cursor and into the caller's: the code, the
// kind, where the cursor stands and the rows it walks from there. The
// caller's cursor is refilled in place (its handle stays) and no cursor is
// added to the handle's list for it.
TEST_F(CursorFill, EachFillerMakesACursorOverTheRightRows) {
    SCH_KEY_INFO_C gName = key("g", "kn"), byName = key("name", "kn");
    const auto cherry = structOf(byName, {text("cherry")}), c = structOf(byName, {text("c")});
    const auto bxx = structOf(byName, {text("bxx")}), cxx = structOf(byName, {text("cxx")});
    const auto g1 = structOf(gName, {i32(1), text("zzz")}), g2 = structOf(gName, {i32(2), text("zzz")});
    const auto g3 = structOf(gName, {i32(3), text("a")});
    const KIV_VALUE banana[] = {i32(1), text("banana")}, four = i32(4);
    const KIV_SEARCH_KEY noValue{nullptr, 0, 0, 0};
    struct Case {
        const char *name;
        Filler fill;
        KIV_RETCODE rc;
        const char *kind;
        std::string at, onward;
    };
    const std::string all = "1:apple 1:banana 2:apple 2:cherry 3:date 4:fig";
    const Case cases[] = {
        {"a table scan", [&](KIV_CURSOR *p) { return dbGetRows(db_, tableId("kn"), p); }, sOKAY, "scan", "-", all},
        {"at a name",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY k = searchKey(cherry, 0, 0, cherry.size());
             return dbGetRowsByKeyAtKey(db_, keyId("name"), &k, p);
         },
         sOKAY, "key", "2:cherry", "3:date 4:fig"},
        {"at the leading column of two",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY k = searchKey(g2, 1);
             return dbGetRowsByKeyAtKey(db_, keyId("g"), &k, p);
         },
         sOKAY, "key", "2:apple", "2:cherry 3:date 4:fig"},
        {"at a prefix of a name",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY k = searchKey(bxx, 1, 1);
             return dbGetRowsByKeyAtKey(db_, keyId("name"), &k, p);
         },
         sOKAY, "key", "1:banana", "2:cherry 3:date 4:fig"},
        {"between keys at a name no row has",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY k = searchKey(c);
             return dbGetRowsByKeyAtKey(db_, keyId("name"), &k, p);
         },
         sNOTFOUND, "key", "-", "2:cherry 3:date 4:fig"},
        {"at values",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_VALUE v{banana, 2, 0};
             return dbGetRowsByKeyAtSearchValue(db_, keyId("g"), &v, p);
         },
         sOKAY, "key", "1:banana", "2:apple 2:cherry 3:date 4:fig"},
        {"at a value of a hash key",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_VALUE v{&four, 1, 0};
             return dbGetRowsByKeyAtSearchValue(db_, keyId("h"), &v, p);
         },
         sOKAY, "key", "2:cherry", ""},
        {"between two bounds",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY start = searchKey(g2, 1), end = searchKey(g3, 1);
             return dbGetRowsByKeyInSearchKeyRange(db_, keyId("g"), &start, &end, p);
         },
         sOKAY, "range", "-", "2:apple 2:cherry 3:date"},
        {"up to an end bound",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY end = searchKey(g1, 1);
             return dbGetRowsByKeyInSearchKeyRange(db_, keyId("g"), nullptr, &end, p);
         },
         sOKAY, "range", "-", "1:apple 1:banana"},
        {"up to a prefix",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY end = searchKey(cxx, 1, 1);
             return dbGetRowsByKeyInSearchKeyRange(db_, keyId("name"), nullptr, &end, p);
         },
         sOKAY, "range", "-", "1:apple 2:apple 1:banana 2:cherry"},
        {"from a start bound to the table's end",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY start = searchKey(cherry);
             return dbGetRowsByKeyInSearchKeyRange(db_, keyId("name"), &start, nullptr, p);
         },
         sOKAY, "range", "-", "2:cherry 3:date 4:fig"},
        {"an end bound without value is an open end",
         [&](KIV_CURSOR *p) {
             const KIV_SEARCH_KEY start = searchKey(cherry);
             return dbGetRowsByKeyInSearchKeyRange(db_, keyId("name"), &start, &noValue, p);
         },
         sOKAY, "range", "-", "2:cherry 3:date 4:fig"},
        {"no bound at all",
         [&](KIV_CURSOR *p) { return dbGetRowsByKeyInSearchKeyRange(db_, keyId("name"), nullptr, &noValue, p); }, sOKAY,
         "key", "-", "1:apple 2:apple 1:banana 2:cherry 3:date 4:fig"},
    };
    for (const Case &k : cases) {
        for (bool callers : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (callers ? ", the caller's cursor" : ", a new cursor"));
            KIV_CURSOR mine = callers ? callersCursor() : nullptr;
            const size_t before = listed();
            KIV_CURSOR p = mine;
            ASSERT_EQ(k.rc, k.fill(&p));
            ASSERT_NE(nullptr, p);
            if (callers) {
                EXPECT_EQ(mine, p);
            }
            EXPECT_EQ(before + (callers ? 0 : 1), listed());
            EXPECT_EQ(db_, p->db);
            EXPECT_EQ(table("kn"), p->ti);
            EXPECT_EQ(KIV_FORWARD, p->order);
            EXPECT_STREQ(k.kind, tableName(p->fcns));
            EXPECT_EQ(std::string(k.kind) == "scan" ? CURSOR_TYPE_REC_SCAN : CURSOR_TYPE_KEY_SCAN, p->type);
            if (p->type == CURSOR_TYPE_KEY_SCAN) {
                EXPECT_EQ("", fault(p));
            }
            EXPECT_EQ(k.at, here(p));
            if (!k.onward.empty()) {
                EXPECT_EQ(k.onward, onward(p));
            }
            EXPECT_EQ(sOKAY, cursorFree(p));
        }
    }
}

// Every refusal, into a new cursor and into the caller's: the code and the
// info recorded; the caller's handle is as it was (NULL, or its own cursor,
// still valid and listed), and no cursor, no tag and nothing in the
// handle's tag (where bounds are made) is left behind.
TEST_F(CursorFill, ARefusalLeavesTheCallersHandleAndNothingBehind) {
    SCH_KEY_INFO_C gName = key("g", "kn"), byName = key("name", "kn");
    const auto g2 = structOf(gName, {i32(2), text("a")}), fig = structOf(byName, {text("fig")});
    const KIV_VALUE two = i32(2), word = text("fig");
    const KIV_VALUE pair[] = {i32(2), text("a")};
    const KIV_SEARCH_VALUE three{pair, 3, 0};
    const KIV_TABLE_ID noTable = sch_make_table_id(200);
    const KIV_KEY_ID noKey = sch_make_key_id(sch_tbl_index(table("kn")), 9);
    const KIV_KEY_ID rtree = sch_key_constant(key("box", "kg"));
    const std::string keySpec = std::to_string(eINVKEYSPEC) + " validateSearchKey";
    auto atKey = [&](KIV_KEY_ID id, KIV_SEARCH_KEY k) -> Filler {
        return [this, id, k](KIV_CURSOR *p) { return dbGetRowsByKeyAtKey(db_, id, &k, p); };
    };
    auto atValue = [&](KIV_KEY_ID id, KIV_SEARCH_VALUE v) -> Filler {
        return [this, id, v](KIV_CURSOR *p) { return dbGetRowsByKeyAtSearchValue(db_, id, &v, p); };
    };
    auto inRange = [&](KIV_KEY_ID id, KIV_SEARCH_KEY start, KIV_SEARCH_KEY end) -> Filler {
        return
            [this, id, start, end](KIV_CURSOR *p) { return dbGetRowsByKeyInSearchKeyRange(db_, id, &start, &end, p); };
    };
    const KIV_SEARCH_KEY goodG = searchKey(g2, 1);
    struct Case {
        const char *name;
        Filler fill;
        std::string result; // code and info recorded
    };
    const Case cases[] = {
        {"a table id of no table", [&](KIV_CURSOR *p) { return dbGetRows(db_, noTable, p); },
         std::to_string(eINVTABID) + " dbGetRows"},
        {"a key id of no key at a struct", atKey(noKey, goodG), std::to_string(eINVKEYID) + " dbGetRowsByKeyAtKey"},
        {"a key id of no key at values", atValue(noKey, {&two, 1, 0}),
         std::to_string(eINVKEYID) + " dbGetRowsByKeyAtSearchValue"},
        {"a key id of no key in a range", inRange(noKey, goodG, goodG),
         std::to_string(eINVKEYID) + " dbGetRowsByKeyInSearchKeyRange"},
        {"an R-tree key", atKey(rtree, goodG), std::to_string(eISRTREE) + " dbGetRowsByKeyAtKey"},
        {"no struct", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtKey(db_, keyId("g"), nullptr, p); },
         std::to_string(eINVNULLARG) + " dbGetRowsByKeyAtKey"},
        {"a struct without value", atKey(keyId("g"), KIV_SEARCH_KEY{nullptr, 0, 1, 0}),
         std::to_string(eINVNULLARG) + " dbGetRowsByKeyAtKey"},
        {"a struct one byte short", atKey(keyId("g"), searchKey(g2, 1, 0, g2.size() - 1)),
         std::to_string(eBADDATALEN) + " dbGetRowsByKeyAtKey"},
        {"more columns than the key has", atKey(keyId("g"), searchKey(g2, 3)), keySpec},
        {"a prefix of an integer", atKey(keyId("g"), searchKey(g2, 1, 1)), keySpec},
        {"no values", atValue(keyId("g"), {nullptr, 1, 0}),
         std::to_string(eINVNULLARG) + " dbGetRowsByKeyAtSearchValue"},
        {"values counting no column", atValue(keyId("g"), {pair, 0, 0}),
         std::to_string(eKEYCOLCOUNTMISMATCH) + " dbGetRowsByKeyAtSearchValue"},
        {"more values than the key has", atValue(keyId("g"), three),
         std::to_string(eKEYCOLCOUNTMISMATCH) + " dbGetRowsByKeyAtSearchValue"},
        {"a text for an integer", atValue(keyId("g"), {&word, 1, 0}),
         std::to_string(eTYPEMISMATCH) + " validateSearchValue"},
        {"a prefix of an integer value", atValue(keyId("g"), {&two, 1, 1}),
         std::to_string(eINVKEYSPEC) + " validateSearchValue"},
        {"a start bound one byte short", inRange(keyId("name"), searchKey(fig, 0, 0, fig.size() - 1), searchKey(fig)),
         std::to_string(eBADDATALEN) + " dbGetRowsByKeyInSearchKeyRange"},
        {"an end bound one byte short", inRange(keyId("name"), searchKey(fig), searchKey(fig, 0, 0, 1)),
         std::to_string(eBADDATALEN) + " dbGetRowsByKeyeInSearchKeyRange"},
        {"an end bound with a prefix of an integer and its length given",
         inRange(keyId("g"), goodG, searchKey(g2, 1, 1, g2.size())), keySpec},
        {"a start bound with more columns than the key has", inRange(keyId("g"), searchKey(g2, 3), goodG), keySpec},
    };
    for (const Case &k : cases) {
        for (bool callers : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (callers ? ", the caller's cursor" : ", a new cursor"));
            KIV_CURSOR mine = callers ? callersCursor() : nullptr;
            const size_t before = listed();
            const uint32_t tags = psp_liveTagCount();
            kivtest::settleErrorRecord(err());
            const int64_t used = kivtest::tagUsed(db_->head.mtag);
            KIV_CURSOR p = mine;
            const KIV_RETCODE rc = k.fill(&p);
            EXPECT_GT(0, rc);
            EXPECT_EQ(k.result, recorded());
            EXPECT_EQ(mine, p);
            EXPECT_EQ(before, listed());
            EXPECT_EQ(tags, psp_liveTagCount());
            kivtest::settleErrorRecord(err());
            EXPECT_EQ(used, kivtest::tagUsed(db_->head.mtag)) << "a bound or search value left in the handle's tag";
            if (callers) {
                EXPECT_EQ(sOKAY, dbValidateCursor(db_, mine)) << "the caller's cursor is still a cursor";
                EXPECT_EQ(sOKAY, cursorFree(mine));
            }
        }
    }
}

// The handles no filler may fill: a sentinel (constant), a cursor of
// another database, and no place for the handle at all.
TEST_F(CursorFill, HandlesAFillerRefuses) {
    const auto g2 = structOf(key("g", "kn"), {i32(2), text("a")});
    const KIV_SEARCH_KEY k = searchKey(g2, 1);
    const KIV_VALUE two = i32(2);
    const KIV_SEARCH_VALUE v{&two, 1, 0};
    const std::pair<const char *, Filler> fillers[] = {
        {"dbGetRows", [&](KIV_CURSOR *p) { return dbGetRows(db_, tableId("kn"), p); }},
        {"dbGetRowsByKeyAtKey", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtKey(db_, keyId("g"), &k, p); }},
        {"dbGetRowsByKeyAtSearchValue",
         [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtSearchValue(db_, keyId("g"), &v, p); }},
        {"dbGetRowsByKeyInSearchKeyRange",
         [&](KIV_CURSOR *p) { return dbGetRowsByKeyInSearchKeyRange(db_, keyId("g"), &k, nullptr, p); }},
    };
    KIV_DB other = nullptr;
    ASSERT_EQ(sOKAY, openDb({"k9"}, {catalog_.c_str()}, &other));
    KIV_CURSOR foreign = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(other, &foreign));
    for (const auto &[name, fill] : fillers) {
        SCOPED_TRACE(name);
        for (KIV_CURSOR s : {cursorBeforeFirst(), cursorAfterLast()}) {
            KIV_CURSOR p = s;
            clearRecord();
            EXPECT_EQ(eINVCURSOROP, fill(&p));
            EXPECT_EQ(std::to_string(eINVCURSOROP) + " dbAllocOrValidateCursor", recorded());
            EXPECT_EQ(s, p);
            EXPECT_EQ(nullptr, s->db);
            EXPECT_EQ(&invalidFcns, s->fcns);
        }
        KIV_CURSOR p = foreign;
        clearRecord();
        EXPECT_EQ(eCURSORDB, fill(&p));
        EXPECT_EQ(std::to_string(eCURSORDB) + " dbValidateCursor", recorded());
        EXPECT_EQ(foreign, p);
        EXPECT_EQ(other, foreign->db) << "it stays with its database";
        EXPECT_EQ(CURSOR_TYPE_ALLOCATED, foreign->type);
        clearRecord();
        EXPECT_EQ(eINVNULLARG, fill(nullptr));
        EXPECT_EQ(std::to_string(eINVNULLARG) + " " + name, recorded());
    }
    EXPECT_EQ(sOKAY, closeDb(other)) << "frees its cursor";
}

// The builders of a search value from the interface's structs: a struct
// without value is an open end (NULL, sOKAY); a value keeps its column
// count and prefix length; a refusal is raised with the builder's name and
// leaves *psv alone.
TEST_F(CursorFill, SearchValuesFromAStructOrValues) {
    SCH_KEY_INFO_C gName = key("g", "kn");
    const auto g2 = structOf(gName, {i32(2), text("apple")});
    const KIV_VALUE pair[] = {i32(2), text("apple")};
    auto const untouched = reinterpret_cast<KIV_SEARCH_VAL>(uintptr_t{1});
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_SEARCH_VAL *)> build;
        std::string result; // "open", "g/name num strlen", or code and info
    };
    const KIV_SEARCH_KEY noStruct{nullptr, 0, 2, 0}, whole = searchKey(g2), prefix = searchKey(g2, 2, 3);
    const KIV_SEARCH_KEY tooShort = searchKey(g2, 2, 0, 3), tooMany = searchKey(g2, 3);
    const KIV_SEARCH_VALUE noValues{nullptr, 2, 0}, noCount{pair, 0, 0}, values{pair, 2, 3}, threeValues{pair, 3, 0};
    auto fromKey = [&](const KIV_SEARCH_KEY *k) {
        return [this, gName, k](KIV_SEARCH_VAL *sv) { return createSearchValFromSearchKey(db_, gName, k, sv); };
    };
    auto fromValue = [&](const KIV_SEARCH_VALUE *v) {
        return [this, gName, v](KIV_SEARCH_VAL *sv) { return createSearchValFromSearchValue(db_, gName, v, sv); };
    };
    const Case cases[] = {
        {"no struct", fromKey(nullptr), "open"},
        {"a struct without value", fromKey(&noStruct), "open"},
        {"the whole struct", fromKey(&whole), "2/apple 0 0"},
        {"a prefix", fromKey(&prefix), "2/apple 2 3"},
        {"a struct too short for its columns", fromKey(&tooShort),
         std::to_string(eBADDATALEN) + " createSearchValFromSearchKey"},
        {"more columns than the key has", fromKey(&tooMany),
         std::to_string(eKEYCOLCOUNTMISMATCH) + " createSearchValFromSearchKey"},
        {"no values", fromValue(&noValues), "open"},
        {"values counting no column", fromValue(&noCount), "open"},
        {"values", fromValue(&values), "2/apple 2 3"},
        {"more values than the key has", fromValue(&threeValues),
         std::to_string(eKEYCOLCOUNTMISMATCH) + " createSearchValFromSearchValue"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clearRecord();
        KIV_SEARCH_VAL sv = untouched;
        const KIV_RETCODE rc = k.build(&sv);
        if (rc != sOKAY) {
            EXPECT_EQ(k.result, recorded());
            EXPECT_EQ(untouched, sv);
            continue;
        }
        if (sv == nullptr) {
            EXPECT_EQ(k.result, "open");
            continue;
        }
        EXPECT_EQ(gName, sv->ki);
        EXPECT_EQ(k.result, kivtest::valueText(sv->values[0]) + "/" + sv->values[1].vt.cv + " " +
                                std::to_string(sv->num) + " " + std::to_string(sv->strlen));
        sv_destroy(sv);
    }
}

class CursorFillShared : public CursorFill {
  protected:
    CursorFillShared() { shared_ = true; }
};

// A handle that shares its database: the key fillers need the read lock of
// the key's table (outside a transaction and in one that holds another
// table only they refuse, and the new cursor is gone); a table scan is
// handed out without it, and its first move asks for it.
TEST_F(CursorFillShared, AKeyCursorNeedsTheReadLockOfItsTable) {
    ASSERT_FALSE(is_trans_active(db_));
    const auto g1 = structOf(key("g", "kn"), {i32(1), text("x")});
    const KIV_SEARCH_KEY k = searchKey(g1, 1);
    const KIV_VALUE one = i32(1);
    const KIV_SEARCH_VALUE v{&one, 1, 0};
    struct Case {
        const char *name;
        Filler fill;
        std::string walk; // where the cursor stands | the rows from there
    };
    const std::string fromFirst = "1:banana 2:apple 2:cherry 3:date 4:fig";
    const Case cases[] = {
        {"at a struct", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtKey(db_, keyId("g"), &k, p); },
         "1:apple | " + fromFirst},
        {"at values", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtSearchValue(db_, keyId("g"), &v, p); },
         "1:apple | " + fromFirst},
        {"in a range", [&](KIV_CURSOR *p) { return dbGetRowsByKeyInSearchKeyRange(db_, keyId("g"), &k, nullptr, p); },
         "- | 1:apple " + fromFirst},
    };
    const KIV_TABLE_ID ko = tableId("ko"), kn = tableId("kn");
    KIV_TRANS t = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t tags = psp_liveTagCount();
        KIV_CURSOR p = nullptr;
        clearRecord();
        EXPECT_EQ(eNOSTARTREAD, c.fill(&p));
        EXPECT_EQ(std::to_string(eNOSTARTREAD) + " " + sch_tbl_name(table("kn")), recorded());
        EXPECT_EQ(nullptr, p);
        ASSERT_EQ(sOKAY, dbStartRead(db_, &ko, 1, KIV_FALSE, &t));
        EXPECT_EQ(eNOTLOCKED, c.fill(&p));
        EXPECT_EQ(std::to_string(eNOTLOCKED) + " " + sch_tbl_name(table("kn")), recorded());
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(tags, psp_liveTagCount());
        ASSERT_EQ(sOKAY, transEnd(t));

        ASSERT_EQ(sOKAY, dbStartRead(db_, &kn, 1, KIV_FALSE, &t));
        ASSERT_EQ(sOKAY, c.fill(&p));
        ASSERT_NE(nullptr, p);
        const std::string at = here(p);
        EXPECT_EQ(c.walk, at + " | " + onward(p));
        EXPECT_EQ(sOKAY, cursorFree(p));
        ASSERT_EQ(sOKAY, transEnd(t));
    }
    KIV_CURSOR scan = nullptr;
    ASSERT_EQ(sOKAY, dbGetRows(db_, kn, &scan));
    EXPECT_EQ(eNOSTARTREAD, cursorMoveToFirst(scan));
    ASSERT_EQ(sOKAY, dbStartRead(db_, &kn, 1, KIV_FALSE, &t));
    EXPECT_EQ("1:apple 1:banana 2:apple 2:cherry 3:date 4:fig", onward(scan));
    ASSERT_EQ(sOKAY, transEnd(t));
    EXPECT_EQ(sOKAY, cursorFree(scan));
}

// Every allocation of each filler failing in turn, into a new cursor and
// into the caller's: a failure gives eNOMEMORY, leaves the caller's handle
// as it was (a new cursor is freed, nothing is listed), takes no memory
// for good, and the call made again fills the cursor as a call without
// failure does.
TEST_F(CursorFill, EveryAllocationOfAFillerFailingLeavesNothingBehind) {
    SCH_KEY_INFO_C byName = key("name", "kn");
    const auto cherry = structOf(byName, {text("cherry")}), fig = structOf(byName, {text("fig")});
    const KIV_SEARCH_KEY start = searchKey(cherry), end = searchKey(fig);
    const KIV_VALUE date = text("date");
    const KIV_SEARCH_VALUE v{&date, 1, 0};
    const std::pair<const char *, Filler> fillers[] = {
        {"a table scan", [&](KIV_CURSOR *p) { return dbGetRows(db_, tableId("kn"), p); }},
        {"at a struct", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtKey(db_, keyId("name"), &start, p); }},
        {"at values", [&](KIV_CURSOR *p) { return dbGetRowsByKeyAtSearchValue(db_, keyId("name"), &v, p); }},
        {"in a range",
         [&](KIV_CURSOR *p) { return dbGetRowsByKeyInSearchKeyRange(db_, keyId("name"), &start, &end, p); }},
    };
    // The caller's handle as a reader sees it: the same or a new cursor,
    // its kind and place, and the cursors listed.
    struct Handle {
        KIV_CURSOR given = nullptr, p = nullptr;
        ~Handle() {
            if (p != nullptr) (void)cursorFree(p);
            if (given != nullptr && given != p) (void)cursorFree(given);
        }
    };
    for (const auto &[name, fill] : fillers) {
        for (bool callers : {false, true}) {
            kivtest::FaultCase fc;
            fc.name = std::string(name) + (callers ? ", the caller's cursor" : ", a new cursor");
            SCOPED_TRACE(fc.name);
            // A failure may leave the caller's cursor without kind: only the
            // retry is compared then.
            fc.retryRecovers = callers;
            fc.make = [this, callers, fill = fill](PSP_UNWIND_TARGET *) {
                auto h = std::make_shared<Handle>();
                if (callers) h->given = h->p = callersCursor();
                kivtest::settleErrorRecord(err());
                kivtest::FaultSubject s;
                s.op = [this, h, fill]() -> KIV_RETCODE {
                    const KIV_RETCODE rc = fill(&h->p);
                    kivtest::settleErrorRecord(err());
                    if (rc < 0 && h->p != h->given) return eSYS_ERROR; // the caller's handle changed
                    return rc < 0 ? rc : sOKAY;
                };
                s.dump = [this, h] {
                    std::string out = std::to_string(listed()) + " listed; ";
                    if (h->p == nullptr) return out + "none";
                    out += h->p == h->given ? "the caller's " : "a new ";
                    return out + tableName(h->p->fcns) + " " + std::to_string(h->p->status) + " " +
                           std::to_string(h->p->curr_row);
                };
                s.tags = {db_->head.mtag};
                s.keep = h;
                return s;
            };
            ASSERT_NO_FATAL_FAILURE(kivtest::runFaultLoop(fc));
        }
    }
}

} // namespace
