// cursor_api_lookup_test.cpp - lookups by a B-tree key whose nodes, and the
// rows they lead to, the reads keep at hand between calls (without a hold;
// rows trusted while the item cache has changed nothing, nodes while it
// has moved no current object): every change that can
// reach a node or a row kept so must show at the next lookup. Rows added,
// deleted, given another key and given another value by other cursors of
// the same update; a nested mark's changes rolled back after lookups
// through them; the cache evicting kept nodes and rows under a stream of
// lookups; another handle's committed changes at the next read. Each test
// compares every lookup (the row read whole into its struct) with a model
// of the rows, and first makes sure that the tree has inner levels and that
// a read kept its root and a row.
// Walks by an AVL key over rows of their own, which the walks keep at hand
// too, are compared with their model the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/index/index.h"
#include "cursor_api_fixture.h"

namespace {

// Enough rows for three levels of nodes of at most 32 entries.
constexpr int32_t kRows = 1500;

class KeyLookups : public kivtest::CursorApiTest {
  protected:
    KeyLookups() { ddl_ += "CREATE TABLE big (k INT32, v INT32, KEY (k));\n"; }
    void SetUp() override {
        CursorApiTest::SetUp(); // inside an update of every table
        if (HasFatalFailure()) return;
        // Room for every row and node: nothing leaves the cache unless a
        // test makes it.
        dbi()->cache->max_entries = 100000;
        for (int32_t i = 0; i < kRows; ++i) ASSERT_NO_FATAL_FAILURE(put(keyOf(i), i));
        ASSERT_EQ(sOKAY, commit());
    }

    // Distinct keys in no particular order.
    static int32_t keyOf(int32_t i) { return (i * 7919) % 100003; }

    void put(int32_t k, int32_t v, KIV_DB db = nullptr) {
        const std::vector<KIV_COLUMN_VALUE> cv{{colId("k", "big"), i32(k)}, {colId("v", "big"), i32(v)}};
        KIV_DB on = db != nullptr ? db : db_;
        ASSERT_EQ(sOKAY, dbInsertRowByValue(on, kivtest::rows::table(on, "big"), cv.data(), 2, 0, KIV_FALSE, nullptr));
        model_[k] = v;
    }
    KIV_CURSOR byK() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("k", "big"), &c));
        return keep(c);
    }
    // A column of big's row struct.
    int32_t field(const std::vector<uint8_t> &row, const char *column) const {
        int32_t v = 0;
        std::memcpy(&v, &row[sch_col_offset(col(column, "big"))], sizeof v);
        return v;
    }
    // The row c stands on read whole into its struct: "k=v" (or what went
    // wrong).
    std::string rowOf(KIV_CURSOR c) {
        std::vector<uint8_t> row(sch_tbl_byte_len_ex(table("big"), 4));
        const KIV_RETCODE rc = kiv_cursorReadRow(c, row.data(), row.size(), nullptr);
        if (rc != sOKAY) return "read rc" + std::to_string(rc);
        return std::to_string(field(row, "k")) + "=" + std::to_string(field(row, "v"));
    }
    // Moves c to the row of k: "none" when there is none, else its v (or
    // what went wrong).
    std::string lookup(KIV_CURSOR c, int32_t k) {
        const std::vector<uint8_t> key = keyStruct("k", {i32(k)}, "big");
        const KIV_RETCODE rc = kiv_cursorMoveToKey(c, keyId("k", "big"), key.data(), key.size());
        if (rc == sNOTFOUND || rc == eNOTINCURSOR) return "none";
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        const std::string row = rowOf(c);
        const std::string prefix = std::to_string(k) + "=";
        if (row.compare(0, prefix.size(), prefix) != 0) return "the row " + row;
        return row.substr(prefix.size());
    }
    // Gives the row of k (through c) the value v.
    void setV(KIV_CURSOR c, int32_t k, int32_t v) {
        ASSERT_NE("none", lookup(c, k));
        const KIV_VALUE to = i32(v);
        ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId("v", "big"), &to));
        model_[k] = v;
    }
    // Every key of the model and as many absent ones looked up through c in
    // a random order: the lookups that disagree with the model.
    std::string mismatches(KIV_CURSOR c) {
        std::vector<int32_t> keys;
        for (const auto &[k, v] : model_) keys.push_back(k);
        for (int32_t k = -1; keys.size() < 2 * model_.size(); k -= 3) keys.push_back(k);
        std::shuffle(keys.begin(), keys.end(), rng_);
        std::string out;
        for (int32_t k : keys) {
            const auto at = model_.find(k);
            const std::string want = at != model_.end() ? std::to_string(at->second) : "none";
            const std::string got = lookup(c, k);
            if (got != want) out += " " + std::to_string(k) + ": " + got + " for " + want;
        }
        return out;
    }
    // The keys a walk of c gives, in its order.
    std::vector<int32_t> walked(KIV_CURSOR c) {
        std::vector<int32_t> out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            // The struct read (a row kept at hand) agrees with the column's.
            const std::string k = nOf(c, "k", "big");
            EXPECT_EQ(k + "=" + nOf(c, "v", "big"), rowOf(c));
            out.push_back(std::stoi(k));
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        return out;
    }
    std::vector<int32_t> modelKeys() const {
        std::vector<int32_t> out;
        for (const auto &[k, v] : model_) out.push_back(k);
        return out;
    }

    KIV_DRAWER drawerOfK() const { return sch_key_drawer_ndx(keyOn("k", "big")); }
    bool rootAtHand() const { return dio_node_at_hand(dbi(), drawerOfK(), B_TREE_ROOT_SLOT) != nullptr; }
    // Whether the row of entry i (in slot i + 1) is kept at hand.
    bool rowAtHand(int32_t i) const {
        return dio_row_at_hand(dbi(), sch_tbl_drawer(table("big")), static_cast<KIV_SLOT>(i) + 1) != nullptr;
    }
    // The depth of big's key, following the first children down.
    int depth() {
        int levels = 0;
        for (KIV_SLOT slot = B_TREE_ROOT_SLOT; slot != 0; ++levels) {
            KIV_NODE *node = nullptr;
            ITEMHNDL h = nullptr;
            EXPECT_EQ(sOKAY, dio_get_index_node(keyOn("k", "big"), slot, PGHOLD_R, &node, &h, nullptr, err(), dbi()));
            if (node == nullptr) break;
            slot = node->slotData->children[0];
            dio_release(h);
        }
        return levels;
    }
    // Lookups through a new cursor of a read: the tree is deep enough and its
    // root is kept at hand by them.
    void readKeepsTheRoot() {
        ASSERT_EQ(sOKAY, read());
        ASSERT_GE(depth(), 3);
        EXPECT_EQ("", mismatches(byK()));
        ASSERT_TRUE(rootAtHand());
        ASSERT_TRUE(rowAtHand(0));
    }

    std::map<int32_t, int32_t> model_;
    std::mt19937 rng_{82};
};

TEST_F(KeyLookups, AReadKeepsTheInnerNodesAndFindsEveryRow) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    KIV_CURSOR c = byK();
    EXPECT_EQ("", mismatches(c));
    EXPECT_EQ(modelKeys(), walked(c));
    EXPECT_TRUE(rootAtHand());
}

// A node taken for writing changes in place from then on: it stays at
// hand, the very node taken, so that the next lookups see its changes; a
// take given back unwritten drops the changes with the cached node, which
// is then at hand no more.
TEST_F(KeyLookups, ANodeTakenForWritingStaysAtHandUntilItIsDropped) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    EXPECT_EQ("", mismatches(byK()));
    ASSERT_TRUE(rootAtHand());
    KIV_NODE *root = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY,
              dio_get_index_node(keyOn("k", "big"), B_TREE_ROOT_SLOT, PGHOLD_W, &root, &h, nullptr, err(), dbi()));
    const KIV_DB_OBJ *kept = dio_node_at_hand(dbi(), drawerOfK(), B_TREE_ROOT_SLOT);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(root, &kept->obj.node);
    dio_release(h);
    EXPECT_FALSE(rootAtHand());
    EXPECT_EQ("", mismatches(byK()));
}

// A row taken for writing may change from then on, in place: it is no
// longer at hand from the moment it is taken, written or not, and a value
// written through another cursor shows at the next read.
TEST_F(KeyLookups, ARowTakenForWritingIsNoLongerAtHand) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    KIV_CURSOR mine = byK();
    EXPECT_EQ("0", lookup(mine, keyOf(0)));
    ASSERT_TRUE(rowAtHand(0));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("big"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    EXPECT_FALSE(rowAtHand(0));
    dio_release(h);
    EXPECT_EQ("0", lookup(mine, keyOf(0)));
    ASSERT_TRUE(rowAtHand(0));
    KIV_CURSOR other = byK();
    ASSERT_NO_FATAL_FAILURE(setV(other, keyOf(0), -5));
    EXPECT_EQ("-5", lookup(mine, keyOf(0)));
    EXPECT_EQ("", mismatches(mine));
}

// Another cursor (or the handle) adds rows enough to split inner nodes,
// deletes rows and gives rows other keys between the lookups of a cursor
// that has kept the nodes they change.
TEST_F(KeyLookups, ChangesByAnotherCursorShowAtTheNextLookup) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    KIV_CURSOR mine = byK();
    EXPECT_EQ("", mismatches(mine));
    ASSERT_TRUE(rootAtHand());
    for (int32_t i = kRows; i < 2 * kRows; ++i) ASSERT_NO_FATAL_FAILURE(put(keyOf(i), i));
    // Split in place, the root may still be at hand: then as the cache
    // holds it now.
    if (const KIV_DB_OBJ *kept = dio_node_at_hand(dbi(), drawerOfK(), B_TREE_ROOT_SLOT); kept != nullptr) {
        EXPECT_EQ(kept, dio_look_node(dbi(), drawerOfK(), B_TREE_ROOT_SLOT));
        EXPECT_GT(kept->obj.node.used, 0);
    }
    EXPECT_EQ("", mismatches(mine));
    KIV_CURSOR other = byK();
    for (int32_t i = 0; i < 2 * kRows; i += 5) {
        const int32_t k = keyOf(i);
        ASSERT_EQ(std::to_string(i), lookup(other, k));
        if (i % 3 == 0) {
            // The row keeps its key and takes another value: its entry and
            // nodes stay as they are.
            ASSERT_NO_FATAL_FAILURE(setV(other, k, -i - 1));
            continue;
        }
        if (i % 2 == 0) {
            ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(other));
        } else {
            const KIV_VALUE moved = i32(-k - 1000000);
            ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(other, colId("k", "big"), &moved));
            model_[-k - 1000000] = i;
        }
        model_.erase(k);
        if (i % 100 == 0) {
            ASSERT_EQ("", mismatches(mine)) << "after row " << i;
        }
    }
    EXPECT_EQ("", mismatches(mine));
    EXPECT_EQ(modelKeys(), walked(mine));
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ("", mismatches(mine));
}

// A walk reading whole rows at one byte a character (each field copied by
// the struct layout, the has-value bytes after the values) while another
// cursor changes and deletes rows ahead of it: the rows the walk loaded
// ahead, kept at hand, show their new values, and the deleted ones are not
// met.
TEST_F(KeyLookups, AWalkSeesRowsChangedAheadOfIt) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    db_->config.bytes_per_utf8_char = 1;
    const SCH_STRUCT_LAYOUT *layout = sch_tbl_struct_layout(table("big"), 1);
    ASSERT_NE(nullptr, layout);
    ASSERT_NE(nullptr, layout->fields);
    const auto at = [&](const std::vector<uint8_t> &row, uint32_t column) {
        int32_t v = 0;
        std::memcpy(&v, &row[layout->fields[column].off], sizeof v);
        return v;
    };
    const std::vector<int32_t> keys = modelKeys();
    KIV_CURSOR mine = byK();
    KIV_CURSOR other = byK();
    std::vector<std::string> seen;
    KIV_RETCODE rc = kiv_cursorMoveToFirst(mine);
    for (size_t n = 0; rc == sOKAY; ++n, rc = kiv_cursorMoveToNext(mine)) {
        std::vector<uint8_t> row(layout->length);
        ASSERT_EQ(sOKAY, kiv_cursorReadRow(mine, row.data(), row.size(), nullptr));
        seen.push_back(std::to_string(at(row, 0)) + "=" + std::to_string(at(row, 1)));
        if (n != keys.size() / 3) continue;
        for (size_t j = n + 1; j < keys.size(); ++j) {
            if (j % 7 == 0) {
                ASSERT_NO_FATAL_FAILURE(setV(other, keys[j], -static_cast<int32_t>(j)));
            } else if (j % 11 == 0) {
                ASSERT_NE("none", lookup(other, keys[j]));
                ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(other));
                model_.erase(keys[j]);
            }
        }
    }
    EXPECT_EQ(sENDOFCURSOR, rc);
    std::vector<std::string> want;
    for (const auto &[k, v] : model_) want.push_back(std::to_string(k) + "=" + std::to_string(v));
    EXPECT_EQ(want, seen);
}

// A nested mark adds and deletes rows after the cursor kept the nodes at
// hand, the cursor looks up through the changed tree, and the mark is
// rolled back: its versions of the nodes are gone, and the lookups find
// the tree as it was.
TEST_F(KeyLookups, ANestedMarkRolledBackLeavesNothingOfItsChanges) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    KIV_CURSOR c = byK();
    EXPECT_EQ("", mismatches(c));
    std::map<int32_t, int32_t> before = model_;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the mark's first changes" : "a mark over changes of the update");
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "lookups", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        for (int32_t i = 2 * kRows; i < 3 * kRows; ++i) ASSERT_NO_FATAL_FAILURE(put(keyOf(i), i));
        KIV_CURSOR other = byK();
        for (int32_t i = 0; i < kRows; i += 3) {
            ASSERT_EQ(std::to_string(model_[keyOf(i)]), lookup(other, keyOf(i)));
            ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(other));
            model_.erase(keyOf(i));
        }
        // Rows read (and kept at hand) before the mark take other values
        // under it.
        for (int32_t i = 1; i < kRows; i += 3) ASSERT_NO_FATAL_FAILURE(setV(other, keyOf(i), -i - 7 * round));
        EXPECT_EQ("", mismatches(c));
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        model_ = before;
        EXPECT_EQ("", mismatches(c));
        EXPECT_EQ(modelKeys(), walked(c));
        // The second round's mark changes nodes the update has changed
        // already: copies of them, dropped by the rollback.
        for (int32_t i = 3 * kRows; i < 3 * kRows + 200; ++i) ASSERT_NO_FATAL_FAILURE(put(keyOf(i), i));
        EXPECT_EQ("", mismatches(c));
        model_ = before;
        for (int32_t i = 3 * kRows; i < 3 * kRows + 200; ++i) model_[keyOf(i)] = i;
        before = model_;
    }
    ASSERT_EQ(sOKAY, dbEndRollback(db_));
    for (int32_t i = 3 * kRows; i < 3 * kRows + 200; ++i) model_.erase(keyOf(i));
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ("", mismatches(c));
}

// An item cache far smaller than the tree evicts the nodes a lookup kept at
// hand while later lookups read others.
TEST_F(KeyLookups, ASmallCacheEvictsNodesKeptAtHand) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    // The rows read again one by one, each added to a cache that holds 24
    // entries: the adds evict.
    dbi()->cache->max_entries = 24;
    ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi(), sch_tbl_drawer(table("big"))));
    KIV_CURSOR c = byK();
    EXPECT_EQ("", mismatches(c));
    EXPECT_EQ("", mismatches(c));
    EXPECT_EQ(modelKeys(), walked(c));
}

// Another handle on the database adds and deletes rows and commits between
// two reads of this one, whose cursor kept the nodes at hand.
TEST_F(KeyLookups, AnotherHandlesCommitShowsAtTheNextRead) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    KIV_CURSOR mine = byK();
    EXPECT_EQ("", mismatches(mine));
    ASSERT_EQ(sOKAY, commit());

    KIV_DB other = otherHandle();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(sOKAY, update(other));
    for (int32_t i = kRows; i < 2 * kRows; ++i) ASSERT_NO_FATAL_FAILURE(put(keyOf(i), i, other));
    KIV_CURSOR theirs = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(other, keyId("k", "big"), &theirs));
    for (int32_t i = 0; i < kRows; i += 4) {
        ASSERT_EQ(std::to_string(i), lookup(theirs, keyOf(i)));
        ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(theirs));
        model_.erase(keyOf(i));
    }
    for (int32_t i = 1; i < kRows; i += 4) ASSERT_NO_FATAL_FAILURE(setV(theirs, keyOf(i), -i));
    ASSERT_EQ(sOKAY, kiv_cursorFree(theirs));
    ASSERT_EQ(sOKAY, commit(other));
    ASSERT_EQ(sOKAY, closeDb(other));

    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ("", mismatches(mine));
    EXPECT_EQ(modelKeys(), walked(mine));
}

// An AVL key over the same rows: a walk by it reads each row's links and
// key ahead, from the rows kept at hand when they are there and keeping
// the others at hand, so the next walk takes the rows without a find. Rows
// given other keys, deleted and added by another cursor between walks, in
// the same update and after a commit, show at the next walk.
class AvlWalks : public KeyLookups {
  protected:
    AvlWalks() { ddl_ += "CREATE TABLE av (k INT32, v INT32, KEY USING AVL_TREE (k));\n"; }
    void SetUp() override {
        KeyLookups::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, update());
        for (int32_t i = 0; i < kRows; ++i) ASSERT_NO_FATAL_FAILURE(putAv(keyOf(i), i));
        ASSERT_EQ(sOKAY, commit());
    }
    void putAv(int32_t k, int32_t v) {
        ASSERT_EQ(sOKAY, insert("av", {{"k", i32(k)}, {"v", i32(v)}}));
        av_[k] = v;
    }
    KIV_CURSOR byAvK() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("k", "av"), &c));
        return keep(c);
    }
    int32_t column(KIV_CURSOR c, const char *name) {
        int32_t v = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId(name, "av"), &v, sizeof v, nullptr));
        return v;
    }
    // "k=v" of every row a walk by k comes to; the rows read only when
    // asked (a walk that reads none leaves only the walk's own rows at
    // hand).
    std::vector<std::string> walkAv(bool readRows) {
        std::vector<std::string> out;
        std::vector<KIV_ROWID_T> ids;
        KIV_CURSOR c = byAvK();
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_ROWID_T id = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetRowId(c, &id));
            ids.push_back(id);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        if (!readRows) {
            for (KIV_ROWID_T id : ids) out.push_back(std::to_string(id));
            return out;
        }
        for (rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c))
            out.push_back(std::to_string(column(c, "k")) + "=" + std::to_string(column(c, "v")));
        EXPECT_EQ(sENDOFCURSOR, rc);
        return out;
    }
    std::vector<std::string> avModel() const {
        std::vector<std::string> out;
        for (const auto &[k, v] : av_) out.push_back(std::to_string(k) + "=" + std::to_string(v));
        return out;
    }
    // How many of av's rows are kept at hand.
    size_t avAtHand() const {
        size_t n = 0;
        for (KIV_SLOT s = 1; s <= 3 * kRows; ++s)
            if (dio_row_at_hand(dbi(), sch_tbl_drawer(table("av")), s) != nullptr) ++n;
        return n;
    }

    std::map<int32_t, int32_t> av_;
};

TEST_F(AvlWalks, AWalkTakesRowsKeptAtHandAndSeesEveryChange) {
    ASSERT_EQ(sOKAY, read());
    const std::vector<std::string> ids = walkAv(false);
    ASSERT_EQ(av_.size(), ids.size());
    EXPECT_GT(avAtHand(), av_.size() / 2) << "the walk kept the rows it read ahead";
    EXPECT_EQ(ids, walkAv(false)) << "the same walk from the rows at hand";
    EXPECT_EQ(avModel(), walkAv(true));
    ASSERT_EQ(sOKAY, commit());

    ASSERT_EQ(sOKAY, update());
    EXPECT_EQ(avModel(), walkAv(true));
    KIV_CURSOR other = byAvK();
    for (int32_t i = 0; i < kRows; i += 3) {
        const int32_t k = keyOf(i);
        const std::vector<uint8_t> key = keyStruct("k", {i32(k)}, "av");
        ASSERT_EQ(sOKAY, kiv_cursorMoveToKey(other, keyId("k", "av"), key.data(), key.size())) << k;
        if (i % 2 == 0) {
            ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(other));
        } else {
            const KIV_VALUE moved = i32(-k - 1);
            ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(other, colId("k", "av"), &moved));
            av_[-k - 1] = av_[k];
        }
        av_.erase(k);
        if (i % 300 == 0) {
            ASSERT_EQ(avModel(), walkAv(true)) << "after row " << i;
        }
    }
    for (int32_t i = kRows; i < kRows + 200; ++i) ASSERT_NO_FATAL_FAILURE(putAv(keyOf(i), i));
    EXPECT_EQ(avModel(), walkAv(true));
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ(av_.size(), walkAv(false).size());
    EXPECT_EQ(avModel(), walkAv(true));
}

} // namespace
