// cursor_api_get_rows_test.cpp - the public calls that hand out cursors:
// from the database handle (a row id, a key, key ranges in each of their
// forms, R-tree searches) and from another cursor's position (clones, the
// row alone, its owner, its members and siblings, walks at its row), and
// the reuse of a cursor the caller passes in.
//
// Rows of item hold n = 7 - slot: a walk in n order visits the rows in the
// reverse of row-id order, so the two walks are told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cursor_api_fixture.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using kivtest::null;

class CursorApiGetRows : public CursorApiTest {
  protected:
    KIV_RETCODE deleteRow(KIV_SLOT slot) {
        KIV_CURSOR c = at(slot);
        return kiv_cursorDeleteRow(c);
    }
    KIV_CURSOR_TYPE typeOf(KIV_CURSOR c) {
        KIV_CURSOR_TYPE t = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetType(c, &t));
        return t;
    }
};

// A row id names a live row, a place between rows, or nothing the handle
// has. A place between rows is a scan standing there, answering sNOTFOUND
// (recorded, no callback); the walk goes on to the rows after it.
TEST_F(CursorApiGetRows, ARowIdGivesAScanOnItsRowOrBetweenRows) {
    ASSERT_EQ(sOKAY, deleteRow(3));
    struct Case {
        const char *name;
        KIV_ROWID_T rowId;
        KIV_RETCODE code;
        KIV_CURSOR_STATUS status;
        const char *rest; // n of the rows a walk on from there visits
    };
    const Case cases[] = {
        {"a live row", rid(2), sOKAY, CURSOR_AT_ROW, "3 2 1"},
        {"a deleted row", rid(3), sNOTFOUND, CURSOR_BETWEEN, "3 2 1"},
        {"slot 0", rid(0), sNOTFOUND, CURSOR_BETWEEN, "6 5 3 2 1"},
        {"the next free slot", rid(7), sNOTFOUND, CURSOR_BETWEEN, ""},
        {"far beyond the slots", rid(1000), sNOTFOUND, CURSOR_BETWEEN, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        KIV_CURSOR cursor = nullptr;
        EXPECT_EQ(c.code, kiv_dbGetRowsAtRowId(db_, tableId("item"), c.rowId, &cursor));
        ASSERT_NE(nullptr, cursor);
        keep(cursor);
        EXPECT_EQ(c.code, recordedCode());
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(CURSOR_TYPE_REC_SCAN, typeOf(cursor));
        EXPECT_EQ(c.status, status(cursor));
        KIV_ROWID_T row = 0;
        EXPECT_EQ(c.code == sOKAY ? sOKAY : eNOCURRENTROW, kiv_cursorGetRowId(cursor, &row));
        if (c.code == sOKAY) {
            EXPECT_EQ(c.rowId, row);
        }
        EXPECT_EQ(c.rest, rest(cursor));
    }
    // A union member the handle does not have.
    for (KIV_SLOT slot : {KIV_SLOT{2}, KIV_SLOT{0}}) {
        SCOPED_TRACE(slot);
        calls_.clear();
        KIV_CURSOR cursor = nullptr;
        EXPECT_EQ(eINVROWIDVAL, kiv_dbGetRowsAtRowId(db_, tableId("item"), rid(slot, 1), &cursor));
        EXPECT_EQ(nullptr, cursor);
        ASSERT_EQ(1u, calls_.size());
        EXPECT_EQ(eINVROWIDVAL, calls_[0].code);
        EXPECT_EQ("getRowsAtRowId", recordedInfo());
    }
}

// Each walk needs its index: an R-tree key has no key order, a B-tree key
// no boxes.
TEST_F(CursorApiGetRows, KeyWalksAndRtreeSearchesRefuseEachOthersKeys) {
    KIV_CURSOR c = nullptr;
    calls_.clear();
    EXPECT_EQ(eISRTREE, kiv_dbGetRowsByKey(db_, keyId("box"), &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(-12089, eISRTREE);
    EXPECT_EQ("dbGetRowsByKey", recordedInfo());
    const std::vector<uint8_t> box = keyStruct("box", {kivtest::boxValue(boxes_[0])});
    const KIV_RTREE_KEY search{box.data(), box.size(), KIV_RTREE_OVERLAP, 0};
    EXPECT_EQ(eNOTRTREE, kiv_dbGetRowsByKeyInRtreeKeyRange(db_, keyId("n"), &search, &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(-12088, eNOTRTREE);
    EXPECT_EQ("dbGetRowsByKeyInRtreeKeyRange", recordedInfo());
    ASSERT_EQ(2u, calls_.size());
    EXPECT_EQ(eISRTREE, calls_[0].code);
    EXPECT_EQ(eNOTRTREE, calls_[1].code);
}

// An R-tree search walks the rows the relation finds; its arguments are
// checked before any cursor is filled.
TEST_F(CursorApiGetRows, RtreeSearchesFindTheirRowsAndRefuseBadArguments) {
    const std::array<double, 4> window = {2.5, 2.5, 3.5, 3.5}; // overlaps rows 2 and 3
    const std::array<double, 4> origin = {0, 0, 0, 0};
    const std::vector<uint8_t> windowKey = keyStruct("box", {kivtest::boxValue(window)});
    const std::vector<uint8_t> originKey = keyStruct("box", {kivtest::boxValue(origin)});
    const std::vector<uint8_t> nullKey = keyStruct("box", {null(KIV_DOUBLE)});
    // A search whose type holds a number that names no relation, as an
    // application may store it (written as bytes: no enum value holds it).
    KIV_RTREE_KEY noRelation{windowKey.data(), windowKey.size(), KIV_RTREE_OVERLAP, 0};
    const int32_t nine = 9;
    std::memcpy(&noRelation.type, &nine, sizeof nine);
    const KIV_RTREE_KEY window_{windowKey.data(), windowKey.size(), KIV_RTREE_OVERLAP, 0};
    const KIV_RTREE_KEY nearest{originKey.data(), originKey.size(), KIV_RTREE_NEAREST, 2};
    const KIV_RTREE_KEY every{nullptr, 0, KIV_RTREE_ALL, 0};
    const KIV_RTREE_KEY nullBox{nullKey.data(), nullKey.size(), KIV_RTREE_OVERLAP, 0};
    const KIV_RTREE_KEY tooShort{windowKey.data(), windowKey.size() - 1, KIV_RTREE_OVERLAP, 0};
    struct Case {
        const char *name;
        const KIV_RTREE_KEY *search;
        bool inWalkOrder; // a nearest search's order is its own; a window's is the tree's
        KIV_RETCODE code;
        const char *rows; // n of the rows found, in the walk's order (sorted for a window)
    };
    const Case cases[] = {
        {"a window", &window_, false, sOKAY, "4 5"},
        {"the nearest two", &nearest, true, sOKAY, "6 5"},
        {"every box", &every, false, sOKAY, "1 2 3 4 5 6"},
        {"a NULL box", &nullBox, false, eNOTNULL, ""},
        {"a struct too short", &tooShort, false, eBADDATALEN, ""},
        {"no relation", &noRelation, false, eINVARG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        KIV_CURSOR cursor = nullptr;
        EXPECT_EQ(c.code, kiv_dbGetRowsByKeyInRtreeKeyRange(db_, keyId("box"), c.search, &cursor));
        if (c.code != sOKAY) {
            EXPECT_EQ(nullptr, cursor);
            ASSERT_EQ(1u, calls_.size());
            EXPECT_EQ("dbGetRowsByKeyInRtreeKeyRange", recordedInfo());
            continue;
        }
        keep(cursor);
        EXPECT_EQ(CURSOR_TYPE_RTREE_SCAN, typeOf(cursor));
        std::string found = walk(cursor);
        if (!c.inWalkOrder) {
            // A window's order is the tree's: compare the set.
            std::vector<std::string> parts;
            for (size_t at = 0; at < found.size();) {
                const size_t sp = found.find(' ', at);
                parts.push_back(found.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
                at = sp == std::string::npos ? found.size() : sp + 1;
            }
            std::sort(parts.begin(), parts.end());
            found.clear();
            for (const std::string &p : parts) found += (found.empty() ? "" : " ") + p;
        }
        EXPECT_EQ(c.rows, found);
    }
}

// The bounds of a key range in each of their forms; a missing start bound
// walks from the key's first row, a missing end bound to its last.
TEST_F(CursorApiGetRows, KeyRangesInEveryFormWalkBetweenTheirBounds) {
    const KIV_VALUE v2 = i32(2), v4 = i32(4);
    const std::vector<uint8_t> k2 = keyStruct("n", {v2}), k4 = keyStruct("n", {v4});
    const KIV_SEARCH_KEY sk2{k2.data(), k2.size(), 0, 0}, sk4{k4.data(), k4.size(), 0, 0};
    const KIV_RANGE_KEY rk2{k2.data(), k2.size(), 0, KIV_RANGE_CLOSED}, rk4{k4.data(), k4.size(), 0, KIV_RANGE_CLOSED};
    const KIV_RANGE_VALUE rv2{&v2, 1, KIV_RANGE_CLOSED}, rv4{&v4, 1, KIV_RANGE_CLOSED};
    const KIV_SEARCH_VALUE sv2{&v2, 1, 0}, sv4{&v4, 1, 0};
    enum Bounds { kEndOnly, kStartOnly, kBoth };
    struct Form {
        const char *name;
        std::function<KIV_RETCODE(Bounds, KIV_CURSOR *)> call;
    };
    const KIV_KEY_ID key = keyId("n");
    const std::vector<Form> forms = {
        {"key structs",
         [&](Bounds b, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyInKeyRange(db_, key, b == kEndOnly ? nullptr : k2.data(), k2.size(),
                                                 b == kStartOnly ? nullptr : k4.data(), k4.size(), out);
         }},
        {"search keys",
         [&](Bounds b, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyInSearchKeyRange(db_, key, b == kEndOnly ? nullptr : &sk2,
                                                       b == kStartOnly ? nullptr : &sk4, out);
         }},
        {"range keys",
         [&](Bounds b, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyInRangeKeyRange(db_, key, b == kEndOnly ? nullptr : &rk2,
                                                      b == kStartOnly ? nullptr : &rk4, out);
         }},
        {"range values",
         [&](Bounds b, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyInRangeValueRange(db_, key, b == kEndOnly ? nullptr : &rv2,
                                                        b == kStartOnly ? nullptr : &rv4, out);
         }},
        {"search values",
         [&](Bounds b, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyInSearchValueRange(db_, key, b == kEndOnly ? nullptr : &sv2,
                                                         b == kStartOnly ? nullptr : &sv4, out);
         }},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        for (const auto &[bounds, rows] :
             {std::pair{kEndOnly, "1 2 3 4"}, std::pair{kStartOnly, "2 3 4 5 6"}, std::pair{kBoth, "2 3 4"}}) {
            KIV_CURSOR c = nullptr;
            EXPECT_EQ(sOKAY, f.call(bounds, &c));
            keep(c);
            EXPECT_EQ(CURSOR_TYPE_KEY_SCAN, typeOf(c));
            EXPECT_EQ(rows, walk(c)) << "bounds " << bounds;
        }
    }
    // A struct bound shorter than the key's struct, at either end.
    const KIV_RANGE_KEY shortKey{k2.data(), k2.size() - 1, 0, KIV_RANGE_CLOSED};
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(eBADDATALEN, kiv_dbGetRowsByKeyInRangeKeyRange(db_, key, &shortKey, &rk4, &c));
    EXPECT_EQ("dbGetRowsByKeyInRangeKeyRange", recordedInfo());
    EXPECT_EQ(eBADDATALEN, kiv_dbGetRowsByKeyInRangeKeyRange(db_, key, &rk2, &shortKey, &c));
    EXPECT_EQ("dbGetRowsByKeyeInRangeKeyRange", recordedInfo());
    EXPECT_EQ(nullptr, c);
}

// The row alone: only from a cursor standing on a row of a table.
TEST_F(CursorApiGetRows, SelfIsTheCurrentRowAlone) {
    KIV_CURSOR on = at(2);
    KIV_CURSOR self = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSelf(on, &self));
    keep(self);
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, typeOf(self));
    EXPECT_EQ(CURSOR_AT_ROW, status(self));
    EXPECT_EQ("5", walk(self));

    KIV_CURSOR between = nullptr;
    ASSERT_EQ(sNOTFOUND, kiv_dbGetRowsAtRowId(db_, tableId("item"), rid(0), &between));
    keep(between);
    struct Case {
        const char *name;
        KIV_CURSOR source;
        KIV_RETCODE code;
        const char *info;
    };
    const Case cases[] = {
        {"between rows", between, eNOCURRENTROW, "getSelf"},
        {"before the first row", scan(), eNOCURRENTROW, "getSelf"},
        {"a status cursor", statusCursor(), eINVCURSOROP, "cursorGetSelf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        KIV_CURSOR out = nullptr;
        EXPECT_EQ(c.code, kiv_cursorGetSelf(c.source, &out));
        EXPECT_EQ(nullptr, out);
        ASSERT_EQ(1u, calls_.size());
        EXPECT_EQ(c.info, recordedInfo());
    }
}

// The owner through a reference, or the owner a set cursor walks.
TEST_F(CursorApiGetRows, TheOwnerRowOfAMemberOrOfASet) {
    struct Case {
        const char *name;
        KIV_CURSOR source;
        KIV_REF_ID ref;
        KIV_RETCODE code;
        const char *owner; // the owner's id, or the info of the refusal
    };
    ASSERT_EQ(-12028, eNOTLINKED);
    const Case cases[] = {
        {"a member", at(2), refId(), sOKAY, "10"},
        {"a set cursor's owner", membersOf(2), 0, sOKAY, "20"},
        {"an unowned member", at(5), refId(), eNOTLINKED, "getOwnerRow"},
        {"reference 0 on a scan", at(2), 0, eINVREFID, "cursorGetOwnerRow"},
        {"a row of the owner table", at(1, "own"), refId(), eNOTMEMBER, "getOwnerRow"},
        {"no current row", scan(), refId(), eNOCURRENTROW, "getOwnerRow"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        KIV_CURSOR out = nullptr;
        EXPECT_EQ(c.code, kiv_cursorGetOwnerRow(c.source, c.ref, &out));
        if (c.code != sOKAY) {
            EXPECT_EQ(nullptr, out);
            ASSERT_EQ(1u, calls_.size());
            EXPECT_EQ(c.owner, recordedInfo());
            continue;
        }
        keep(out);
        EXPECT_EQ(CURSOR_TYPE_SINGLETON, typeOf(out));
        EXPECT_EQ(c.owner, nOf(out, "id", "own"));
        EXPECT_EQ(tableId("own"), [&] {
            KIV_TABLE_ID t = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetTableId(out, &t));
            return t;
        }());
    }
}

// The members of a row and of its owner, walked in the reference's order
// (n ascending), or standing on the row.
TEST_F(CursorApiGetRows, MembersAndSiblingsWalkTheOwnersSet) {
    KIV_CURSOR members = membersOf(1); // owner 10: rows 1 to 3
    EXPECT_EQ(CURSOR_TYPE_SET_SCAN, typeOf(members));
    EXPECT_EQ("4 5 6", walk(members));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetCount(members, &count));
    EXPECT_EQ(3u, count);

    KIV_CURSOR siblings = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSiblingRows(at(2), refId(), &siblings));
    keep(siblings);
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(siblings));
    EXPECT_EQ("4 5 6", walk(siblings));
    KIV_CURSOR placed = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSiblingRowsAtPosition(at(2), refId(), &placed));
    keep(placed);
    EXPECT_EQ("5", nOf(placed));
    EXPECT_EQ("6", rest(placed));

    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_CURSOR *)> call;
        KIV_RETCODE code;
        const char *info;
    };
    const Case cases[] = {
        {"members of a member row", [&](KIV_CURSOR *o) { return kiv_cursorGetMemberRows(at(2), refId(), o); },
         eNOTOWNER, "getMemberRows"},
        {"members off a row", [&](KIV_CURSOR *o) { return kiv_cursorGetMemberRows(scan(), refId(), o); }, eNOCURRENTROW,
         "getMemberRows"},
        {"siblings of an unowned row", [&](KIV_CURSOR *o) { return kiv_cursorGetSiblingRows(at(6), refId(), o); },
         eNOTLINKED, "getSiblings"},
        {"siblings of an owner row",
         [&](KIV_CURSOR *o) { return kiv_cursorGetSiblingRowsAtPosition(at(1, "own"), refId(), o); }, eNOTMEMBER,
         "cursorGetMemberRows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        KIV_CURSOR out = nullptr;
        EXPECT_EQ(c.code, c.call(&out));
        EXPECT_EQ(nullptr, out);
        ASSERT_EQ(1u, calls_.size());
        EXPECT_EQ(c.info, recordedInfo());
    }
}

// A clone stands where its source stands; the reverse order starts before
// its first row, which is no end of a walk (sOKAY, nothing reported).
TEST_F(CursorApiGetRows, ClonesAndTheReverseOrder) {
    KIV_CURSOR source = at(3);
    KIV_CURSOR clone = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetClone(source, &clone));
    keep(clone);
    EXPECT_NE(source, clone);
    EXPECT_EQ("4", nOf(clone));
    EXPECT_EQ("3 2 1", rest(clone));
    EXPECT_EQ("4", nOf(source)) << "the source stays";

    calls_.clear();
    KIV_CURSOR reverse = nullptr;
    EXPECT_EQ(sOKAY, kiv_cursorGetRowsInReverseOrder(source, &reverse));
    keep(reverse);
    EXPECT_EQ(sOKAY, recordedCode()) << "the end the clone stands at is no failure";
    EXPECT_TRUE(calls_.empty());
    KIV_BOOL_T first = KIV_FALSE;
    EXPECT_EQ(sOKAY, kiv_cursorIsBeforeFirst(reverse, &first));
    EXPECT_EQ(KIV_TRUE, first);
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(reverse));
    EXPECT_EQ("1 2 3 4 5 6", walk(reverse));

    // A key walk turned round in place.
    KIV_CURSOR keyWalk = byN();
    KIV_CURSOR same = keyWalk;
    EXPECT_EQ(sOKAY, kiv_cursorGetRowsInReverseOrder(keyWalk, &same));
    EXPECT_EQ(keyWalk, same);
    EXPECT_EQ("6 5 4 3 2 1", walk(keyWalk));
}

// Walks from another cursor's row: in row-id order or in a key's order.
TEST_F(CursorApiGetRows, WalksAtAnotherCursorsRow) {
    KIV_CURSOR keyWalk = byN();
    const std::vector<uint8_t> k4 = keyStruct("n", {i32(4)});
    ASSERT_EQ(sOKAY, kiv_cursorMoveToKey(keyWalk, keyId("n"), k4.data(), k4.size())); // row 3
    KIV_CURSOR scanAt = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetRowsAtPosition(keyWalk, &scanAt));
    keep(scanAt);
    EXPECT_EQ(CURSOR_TYPE_REC_SCAN, typeOf(scanAt));
    EXPECT_EQ("4", nOf(scanAt));
    EXPECT_EQ("3 2 1", rest(scanAt));

    KIV_CURSOR keyAt = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetRowsByKeyAtPosition(at(3), keyId("n"), &keyAt));
    keep(keyAt);
    EXPECT_EQ(CURSOR_TYPE_KEY_SCAN, typeOf(keyAt));
    EXPECT_EQ("4", nOf(keyAt));
    EXPECT_EQ("5 6", rest(keyAt));

    calls_.clear();
    KIV_CURSOR out = nullptr;
    EXPECT_EQ(eNOTRELATED, kiv_cursorGetRowsByKeyAtPosition(at(3), keyId("id", "own"), &out));
    EXPECT_EQ("cursorGetRowsByKeyAtPosition", recordedInfo());
    EXPECT_EQ(eNOCURRENTROW, kiv_cursorGetRowsAtPosition(scan(), &out));
    EXPECT_EQ("cursorGetRowsAtPosition", recordedInfo());
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(2u, calls_.size());
}

// A cursor the caller passes in is filled again as the new kind and stays
// the caller's handle: an allocated cursor, then a key walk, become scans.
TEST_F(CursorApiGetRows, ACursorPassedInIsFilledAgain) {
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbAllocCursor(db_, &c));
    keep(c);
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, typeOf(c));
    calls_.clear();
    EXPECT_EQ(eINVCURSOROP, kiv_cursorMoveToFirst(c)) << "no rows yet";
    EXPECT_EQ(1u, calls_.size());

    KIV_CURSOR same = c;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("n"), &same));
    EXPECT_EQ(c, same);
    EXPECT_EQ(CURSOR_TYPE_KEY_SCAN, typeOf(c));
    EXPECT_EQ("1 2 3 4 5 6", walk(c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));

    ASSERT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("item"), &same));
    EXPECT_EQ(c, same);
    EXPECT_EQ(CURSOR_TYPE_REC_SCAN, typeOf(c));
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(c));
    EXPECT_EQ("6 5 4 3 2 1", walk(c)) << "row-id order";
}

} // namespace
