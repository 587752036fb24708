// cursor_model_test.cpp - the life of many cursors over two handles against
// a model. Random allocations (on either handle or none), fillings (from
// NULL, into the caller's cursor, moving it to the other handle), closes,
// frees, clones, reversals and blob positions; after every step each
// handle's list holds exactly the model's cursors in the model's order,
// every cursor has the model's handle, table, direction and blob
// positions, the checkers pass and the live tags are two per cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/blob/blob_io.h"
#include "cursor_fixture.h"
#include "psp/memory/allocator.h"

namespace {
namespace cursor_model_test {

using kivtest::listed;
using kivtest::positionsOf;

class CursorModel : public kivtest::CursorTest {
  protected:
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors());
        other_ = openOther();
        ASSERT_NE(nullptr, other_);
    }
    KIV_DB other_ = nullptr;
};

struct ModelCursor {
    int db = -1;         // 0 db_, 1 other_, -1 none
    std::string table;   // "" without
    bool filled = false; // of the test kind (else allocated)
    KIV_DIRECTION order = KIV_FORWARD;
    std::vector<std::string> blobs; // columns with a position
};

TEST_F(CursorModel, RandomLivesMatchTheModel) {
    const KIV_DB dbs[2] = {db_, other_};
    std::map<KIV_CURSOR, ModelCursor> model;
    std::vector<KIV_CURSOR> order[2]; // each handle's list, in order
    const int64_t baseTags = psp_liveTagCount();
    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto anyCursor = [&]() -> KIV_CURSOR {
        if (model.empty()) return nullptr;
        auto it = model.begin();
        std::advance(it, pick(static_cast<int>(model.size())));
        return it->first;
    };
    auto unlist = [&](KIV_CURSOR c) {
        for (auto &list : order) list.erase(std::remove(list.begin(), list.end(), c), list.end());
    };
    auto link = [&](KIV_CURSOR c, int db) {
        ModelCursor &m = model[c];
        if (m.db == db) return;
        unlist(c);
        m.blobs.clear(); // left behind with the old handle
        m.db = db;
        order[db].push_back(c);
    };
    const char *tables[] = {"own", "mem"};
    const char *lobs[] = {"doc", "note"};
    int steps[10] = {};

    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int op = pick(10);
        KIV_CURSOR c = anyCursor();
        const int db = pick(2);
        const char *tname = tables[pick(2)];
        SCH_TBL_INFO_C ti = kivtest::rows::table(dbs[db], tname);
        switch (op) {
            case 0: { // allocate, on a handle or on none
                if (model.size() > 12) break;
                KIV_CURSOR n = nullptr;
                const bool none = pick(4) == 0;
                ASSERT_EQ(sOKAY, dbAllocCursor(none ? nullptr : dbs[db], &n));
                model[n] = ModelCursor{};
                if (!none) link(n, db);
                break;
            }
            case 1: { // a filler from NULL
                if (model.size() > 12) break;
                KIV_CURSOR n = nullptr;
                ASSERT_EQ(sOKAY, kivtest::testGetRows(dbs[db], ti, &n));
                model[n] = ModelCursor{};
                link(n, db);
                model[n].table = tname;
                model[n].filled = true;
                break;
            }
            case 2: { // a filler given the caller's cursor: refused on another handle
                if (c == nullptr) break;
                ModelCursor &m = model[c];
                const KIV_RETCODE rc = kivtest::testGetRows(dbs[db], ti, &c);
                if (m.db != -1 && m.db != db) {
                    ASSERT_EQ(eCURSORDB, rc);
                    break;
                }
                ASSERT_EQ(sOKAY, rc);
                link(c, db);
                if (m.table != tname) m.blobs.clear();
                m.table = tname;
                m.filled = true;
                m.order = KIV_FORWARD;
                break;
            }
            case 3: { // a kind's initialiser: moves the cursor to the table's handle
                if (c == nullptr) break;
                ModelCursor &m = model[c];
                const bool moved = m.db != db;
                ASSERT_EQ(sOKAY, kivtest::initializeTestKind(c, ti, dbs[db]));
                link(c, db);
                if (moved || m.table != tname) m.blobs.clear();
                m.table = tname;
                m.filled = true;
                m.order = KIV_FORWARD;
                break;
            }
            case 4: // close
                if (c == nullptr) break;
                ASSERT_EQ(sOKAY, cursorClose(c));
                if (model[c].db != -1) model[c].blobs.clear();
                break;
            case 5: // free
                if (c == nullptr) break;
                ASSERT_EQ(sOKAY, cursorFree(c));
                unlist(c);
                model.erase(c);
                break;
            case 6: { // clone into a new cursor on the source's handle
                if (c == nullptr || !model[c].filled || model[c].db == -1 || model.size() > 12) break;
                KIV_CURSOR n = nullptr;
                const bool reverse = pick(2) == 1;
                const KIV_RETCODE rc = cursorGetClone(c, reverse ? KIV_TRUE : KIV_FALSE, &n);
                ASSERT_GE(rc, sOKAY);
                ASSERT_NE(nullptr, n);
                const ModelCursor src = model[c];
                model[n] = ModelCursor{};
                link(n, src.db);
                model[n].table = src.table;
                model[n].filled = true;
                model[n].order = reverse ? (src.order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD) : src.order;
                break;
            }
            case 7: { // reverse in place
                if (c == nullptr) break;
                KIV_CURSOR same = c;
                const KIV_RETCODE rc = cursorGetClone(c, KIV_TRUE, &same);
                if (!model[c].filled) {
                    ASSERT_EQ(eINVCURSOROP, rc);
                    break;
                }
                ASSERT_EQ(sOKAY, rc);
                model[c].order = model[c].order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
                break;
            }
            default: { // a blob position of a cursor on own
                if (c == nullptr) break;
                ModelCursor &m = model[c];
                if (m.db == -1 || m.table != "own") break;
                const char *lob = lobs[pick(2)];
                KIV_DB h = dbs[m.db];
                BLOB_INFO *bi = nullptr;
                ASSERT_EQ(sOKAY,
                          blobGetInfo(h->btBlobInfo, c, sch_find_col_by_name(kivtest::rows::table(h, "own"), lob),
                                      &h->db_inst[0], h->head.mtag, &bi));
                if (std::find(m.blobs.begin(), m.blobs.end(), lob) == m.blobs.end()) m.blobs.push_back(lob);
                break;
            }
        }
        ++steps[op];

        size_t positions[2] = {0, 0};
        for (int d = 0; d < 2; ++d) {
            ASSERT_EQ(order[d], listed(dbs[d])) << "handle " << d;
            dbCheckCursors(dbs[d]);
        }
        for (const auto &[cur, m] : model) {
            ASSERT_EQ(KIV_CURSOR_MAGIC, cur->magic);
            cursorCheck(cur);
            ASSERT_EQ(m.db == -1 ? nullptr : dbs[m.db], cur->db);
            ASSERT_EQ(m.filled ? &kivtest::kTestKind : &invalidFcns, cur->fcns);
            ASSERT_EQ(m.order, cur->order);
            if (m.filled) {
                ASSERT_EQ(kivtest::rows::table(cur->db, m.table.c_str()), cur->ti);
            }
            if (m.db != -1) {
                ASSERT_EQ(static_cast<int>(m.blobs.size()), positionsOf(cur->db, cur));
                positions[m.db] += m.blobs.size();
            }
        }
        for (int d = 0; d < 2; ++d) ASSERT_EQ(positions[d], b_btCount(dbs[d]->btBlobInfo)) << "handle " << d;
        ASSERT_EQ(baseTags + 2 * static_cast<int64_t>(model.size()), psp_liveTagCount());
    }
    for (int op = 0; op < 10; ++op) EXPECT_GT(steps[op], 0) << "operation " << op << " never ran";
    for (const auto &[cur, m] : model) ASSERT_EQ(sOKAY, cursorFree(cur));
    EXPECT_EQ(baseTags, psp_liveTagCount());
}

} // namespace cursor_model_test
} // namespace
