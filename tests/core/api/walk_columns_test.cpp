// walk_columns_test.cpp - table walks past a small item cache that read a
// few of each row's columns in different ways: into values, into their
// buffer form, as text, in lists, and now and then the whole row. The walk
// decodes its batches past the cache, each batch into the row buffers of the
// one before, so every read (a column read only now and then, a column
// first read by a later walk of the same transaction, NULLs, texts, rows the
// transaction changed) must give the row's value and nothing left from the
// row read there before. Each case runs with the fewest cache items allowed
// (100: the walk of 300 rows reads past it) and with the default cache
// (every row cached); both traces must be the model's, and the whole-row
// structs must be alike byte for byte.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivtrans.h"

namespace {

namespace walk_columns {

using apitest::int32Value;
using apitest::textValue;

const char *const kDdl = "CREATE TABLE r (k INT32 PRIMARY KEY, v INT32, s VARCHAR(24), n INT32, t VARCHAR(12),\n"
                         "                g INT64, f FLOAT64);\n"
                         "CREATE TABLE w (k INT32 PRIMARY KEY, i8 INT8, u8 UINT8, i16 INT16, u16 UINT16,\n"
                         "                u32 UINT32, u64 UINT64, f4 FLOAT32, b BOOLEAN);\n";
constexpr int32_t kRows = 300;

// A row's columns as text, "null" for NULL; as the model and the reads give
// them.
struct Row {
    std::string v, s, n, t, g, f;
};
using Model = std::map<int32_t, Row>;

std::string fText(double d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", d);
    return b;
}

Row loadedRow(int32_t k) {
    Row r;
    r.v = std::to_string(10 * k);
    r.s = "s" + std::to_string(k);
    r.n = k % 3 == 0 ? "null" : std::to_string(7 * k);
    r.t = k % 4 == 0 ? "null" : "t" + std::to_string(k);
    r.g = std::to_string(int64_t{k} * 1000000007LL);
    r.f = fText(k + 0.5);
    return r;
}

// How a column is read: into a value, into its buffer form, as text, or in
// one list with the others of its step.
enum class How { kValue, kBuffer, kString, kList };

struct Read {
    const char *col;
    How how;
};

// The rows that read more than the walk reads of every row: multiples of
// 41 past the first batch of 51 rows, so that they lie in batches decoded
// into the buffers of the batch before.
bool nowRow(int32_t k) { return k > 60 && k % 41 == 0; }

// One walk of the table: cols read on every row (after the key, read
// first), now on the rows of nowRow, and the whole row (as its struct) on
// multiples of 97.
struct Walk {
    std::vector<Read> every;
    std::vector<Read> now;
    bool whole = false;
};

struct Case {
    const char *name;
    std::vector<Walk> walks; // in one read transaction
};

class WalkColumns : public apitest::DbApiTest {
  protected:
    void SetUp() override {
        apitest::DbApiTest::SetUp();
        catalog_ = kivtest::catalogFromDdl(kDdl);
        ASSERT_FALSE(catalog_.empty());
    }

    static void fill(KIV_DB db) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t k = 1; k <= kRows; ++k) {
            const std::string s = "s" + std::to_string(k);
            const std::string t = "t" + std::to_string(k);
            KIV_VALUE g{};
            g.status = vsOKAY;
            g.type = KIV_INT64;
            g.vt.i64v = int64_t{k} * 1000000007LL;
            KIV_VALUE f{};
            f.status = vsOKAY;
            f.type = KIV_DOUBLE;
            f.vt.dv = k + 0.5;
            std::vector<KIV_COLUMN_VALUE> cv{{colId(db, "r", "k"), int32Value(k)},
                                             {colId(db, "r", "v"), int32Value(10 * k)},
                                             {colId(db, "r", "s"), textValue(s.c_str())},
                                             {colId(db, "r", "g"), g},
                                             {colId(db, "r", "f"), f}};
            if (k % 3 != 0) cv.push_back({colId(db, "r", "n"), int32Value(7 * k)});
            if (k % 4 != 0) cv.push_back({colId(db, "r", "t"), textValue(t.c_str())});
            ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "r"), cv.data(), static_cast<uint32_t>(cv.size()),
                                                    nullptr))
                << k;
        }
        end(db);
    }

    static std::string model(const Row &r, const char *col) {
        const std::string c = col;
        if (c == "v") return r.v;
        if (c == "s") return r.s;
        if (c == "n") return r.n;
        if (c == "t") return r.t;
        if (c == "g") return r.g;
        return r.f;
    }
    static std::string valueText(const KIV_VALUE &v) {
        if (v.status == vsNULL) return "null";
        if (v.status != vsOKAY) return "status" + std::to_string(v.status);
        switch (v.type) {
            case KIV_INT32:
                return std::to_string(v.vt.i32v);
            case KIV_INT64:
                return std::to_string(v.vt.i64v);
            case KIV_DOUBLE:
                return fText(v.vt.dv);
            case KIV_VARCHAR:
                return v.vt.cv != nullptr ? v.vt.cv : "?";
            default:
                return "type" + std::to_string(v.type);
        }
    }
    // The column in its buffer form, decoded by the column's type.
    static std::string bufferText(KIV_DB db, KIV_CURSOR c, const char *col) {
        uint8_t b[32] = {};
        const KIV_RETCODE rc = kiv_cursorReadColumn(c, colId(db, "r", col), b, sizeof b, nullptr);
        if (rc == sNULLVAL) return "null";
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        const std::string name = col;
        if (name == "s" || name == "t") return reinterpret_cast<const char *>(b);
        if (name == "g") {
            int64_t x = 0;
            std::memcpy(&x, b, sizeof x);
            return std::to_string(x);
        }
        if (name == "f") {
            double x = 0;
            std::memcpy(&x, b, sizeof x);
            return fText(x);
        }
        int32_t x = 0;
        std::memcpy(&x, b, sizeof x);
        return std::to_string(x);
    }
    static std::string stringText(KIV_DB db, KIV_CURSOR c, const char *col) {
        char b[48] = {};
        const KIV_RETCODE rc = kiv_cursorReadColumnIntoString(c, colId(db, "r", col), b, sizeof b, nullptr);
        if (rc == sNULLVAL) return "null";
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        // Numbers as the model writes them: the text of a FLOAT64 is
        // read back as a number.
        if (std::string(col) == "f") return fText(std::strtod(b, nullptr));
        return b;
    }

    // Appends "k.col=value" for each read of reads on the row c stands on
    // (a list read takes all its columns in one call).
    static void readInto(KIV_DB db, KIV_CURSOR c, int32_t k, const std::vector<Read> &reads,
                         std::vector<std::string> &trace) {
        std::vector<KIV_COLUMN_VALUE_EX> list;
        std::vector<const char *> listed;
        for (const Read &r : reads) {
            std::string got;
            switch (r.how) {
                case How::kValue: {
                    KIV_VALUE v{};
                    const KIV_RETCODE rc = kiv_cursorReadColumnIntoValue(c, colId(db, "r", r.col), SIZE_MAX, &v);
                    got = rc == sOKAY ? valueText(v) : "rc" + std::to_string(rc);
                    break;
                }
                case How::kBuffer:
                    got = bufferText(db, c, r.col);
                    break;
                case How::kString:
                    got = stringText(db, c, r.col);
                    break;
                case How::kList:
                    list.push_back(KIV_COLUMN_VALUE_EX{colId(db, "r", r.col), KIV_VALUE{}, SIZE_MAX});
                    listed.push_back(r.col);
                    continue;
            }
            trace.push_back(std::to_string(k) + "." + r.col + "=" + got);
        }
        if (list.empty()) return;
        const KIV_RETCODE rc = kiv_cursorReadColumnsIntoValues(c, list.data(), static_cast<uint32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            trace.push_back(std::to_string(k) + "." + listed[i] + "=" +
                            (rc == sOKAY ? valueText(list[i].value) : "rc" + std::to_string(rc)));
    }
    static void expectInto(int32_t k, const Row &row, const std::vector<Read> &reads, std::vector<std::string> &trace) {
        // List reads come after the others, as readInto gives them.
        for (bool listed : {false, true})
            for (const Read &r : reads)
                if ((r.how == How::kList) == listed)
                    trace.push_back(std::to_string(k) + "." + r.col + "=" + model(row, r.col));
    }

    static int32_t kOf(KIV_DB db, KIV_CURSOR c) {
        int32_t k = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId(db, "r", "k"), &k, sizeof k, nullptr));
        return k;
    }
    // One walk: the reads of w on each row. Whole-row structs go to structs
    // (as bytes), not to the trace.
    static void walk(KIV_DB db, const Walk &w, std::vector<std::string> &trace, std::vector<std::string> &structs) {
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "r"), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (int steps = 0; rc == sOKAY && steps <= 2 * kRows; rc = kiv_cursorMoveToNext(c), ++steps) {
            const int32_t k = kOf(db, c);
            readInto(db, c, k, w.every, trace);
            if (nowRow(k)) readInto(db, c, k, w.now, trace);
            if (w.whole && k % 97 == 0) {
                std::string bytes(1024, '\0');
                size_t out = 0;
                EXPECT_EQ(sOKAY, kiv_cursorReadRow(c, bytes.data(), bytes.size(), &out)) << k;
                bytes.resize(out);
                structs.push_back(bytes);
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
    static std::vector<std::string> expected(const Model &m, const Walk &w) {
        std::vector<std::string> out;
        for (const auto &[k, row] : m) {
            expectInto(k, row, w.every, out);
            if (nowRow(k)) expectInto(k, row, w.now, out);
        }
        return out;
    }
    static Model loaded() {
        Model m;
        for (int32_t k = 1; k <= kRows; ++k) m[k] = loadedRow(k);
        return m;
    }

    // Runs body on two databases made alike, with the smallest cache and
    // with the default one; the traces must be want and the structs alike.
    template <typename Body>
    void bothWays(const std::string &name, const std::vector<std::string> &want, Body body) {
        std::vector<std::string> structs[2];
        for (int small : {1, 0}) {
            SCOPED_TRACE(small != 0 ? "past a small cache" : "through a large cache");
            const std::string file = name + (small != 0 ? "_small" : "_large");
            KIV_DB db = openedShared(file, small != 0 ? "100" : nullptr);
            ASSERT_NE(nullptr, db);
            ASSERT_NO_FATAL_FAILURE(fill(db));
            std::vector<std::string> trace;
            ASSERT_NO_FATAL_FAILURE(body(db, trace, structs[small]));
            EXPECT_EQ(want, trace);
            EXPECT_EQ(small != 0, db->db_inst[0].scanRun != nullptr);
            EXPECT_EQ(sOKAY, kiv_dbClose(db));
        }
        EXPECT_EQ(structs[0], structs[1]);
    }
};

// Walks of one read transaction, each reading a few columns of every row
// and others now and then; a later walk reads columns the earlier ones did
// not.
TEST_F(WalkColumns, EveryColumnReadsItsValueWhicheverTheWalkReadBefore) {
    const std::vector<Read> rest = {{"s", How::kValue}, {"n", How::kBuffer}, {"t", How::kString},
                                    {"g", How::kValue}, {"f", How::kBuffer}, {"v", How::kString}};
    const std::vector<Case> cases = {
        {"one column, the others now and then", {{{{"v", How::kValue}}, rest, true}}},
        {"the walks read other columns in turn",
         {{{{"n", How::kValue}}, {{"s", How::kString}}, false},
          {{{"t", How::kString}, {"s", How::kValue}}, {{"g", How::kBuffer}, {"n", How::kValue}}, false},
          {{{"g", How::kBuffer}}, rest, true},
          {{{"f", How::kValue}}, {{"v", How::kBuffer}, {"t", How::kValue}}, false}}},
        {"lists of columns in one call",
         {{{{"v", How::kList}, {"n", How::kList}, {"t", How::kList}},
           {{"s", How::kList}, {"g", How::kList}, {"f", How::kList}},
           false},
          {{{"s", How::kList}, {"n", How::kList}}, {{"v", How::kList}, {"t", How::kList}}, true}}},
        {"NULLs and texts only", {{{{"n", How::kBuffer}, {"t", How::kValue}}, {{"s", How::kString}}, false}}},
        {"a walk that reads no column", {{{}, rest, true}, {{{"s", How::kValue}}, {}, false}}},
    };
    int i = 0;
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        const Model m = loaded();
        std::vector<std::string> want;
        for (const Walk &w : cs.walks) {
            const auto part = expected(m, w);
            want.insert(want.end(), part.begin(), part.end());
        }
        bothWays("cols" + std::to_string(i++), want,
                 [&](KIV_DB db, std::vector<std::string> &trace, std::vector<std::string> &structs) {
                     ASSERT_NO_FATAL_FAILURE(startRead(db));
                     for (const Walk &w : cs.walks) ASSERT_NO_FATAL_FAILURE(walk(db, w, trace, structs));
                     end(db);
                 });
    }
}

// Rows the walking transaction changed before the walk (through a cursor
// of their own) and during it (through the walk's cursor): a walk that
// reads one column reads the changed columns of those rows, and of the rows
// around them, as the transaction left them; so does a second walk of the
// same transaction, and a walk after the commit.
TEST_F(WalkColumns, RowsTheTransactionChangedReadAsChanged) {
    Model m = loaded();
    const std::vector<Read> changed = {{"s", How::kValue}, {"n", How::kBuffer}, {"t", How::kString}};
    const Walk first{{{"v", How::kValue}}, changed, false};
    const Walk second{{{"t", How::kString}}, {{"s", How::kBuffer}, {"n", How::kValue}}, true};
    // Before the walk: s and n of rows 82 and 123 (rows that read more), n
    // of row 164 set to NULL and t of row 204 (a NULL before) set.
    auto before = [](Model &x) {
        x[82].s = "changed82";
        x[82].n = "-82";
        x[123].s = "changed123";
        x[123].n = "-123";
        x[164].n = "null";
        x[204].t = "new204";
    };
    before(m);
    std::vector<std::string> want;
    // The first walk, which sets t and n of row 246 through its own cursor
    // after reading it.
    for (const auto &[k, row] : m) {
        expectInto(k, row, first.every, want);
        if (nowRow(k)) expectInto(k, row, first.now, want);
    }
    m[246].t = "walk246";
    m[246].n = "null";
    for (const Walk *w : {&second, &second}) {
        const auto part = expected(m, *w);
        want.insert(want.end(), part.begin(), part.end());
    }

    auto set = [](KIV_DB db, int32_t k, const char *col, const KIV_VALUE &to) {
        const KIV_VALUE kv = int32Value(k);
        SCH_TBL_INFO_C ti = table(db, "r");
        SCH_KEY_INFO_C ki = ti != nullptr ? sch_iterate_keys_active(ti, nullptr, KIV_FORWARD) : nullptr;
        ASSERT_NE(nullptr, ki);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyAtValue(db, sch_key_constant(ki), &kv, 1, &c)) << k;
        EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "r", col), &to)) << k << col;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    };
    KIV_VALUE null{};
    null.status = vsNULL;
    null.type = KIV_INT32;
    bothWays("changed", want, [&](KIV_DB db, std::vector<std::string> &trace, std::vector<std::string> &structs) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        set(db, 82, "s", textValue("changed82"));
        set(db, 82, "n", int32Value(-82));
        set(db, 123, "s", textValue("changed123"));
        set(db, 123, "n", int32Value(-123));
        set(db, 164, "n", null);
        set(db, 204, "t", textValue("new204"));
        // The first walk, by hand: row 246 changes under it.
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "r"), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (int steps = 0; rc == sOKAY && steps <= 2 * kRows; rc = kiv_cursorMoveToNext(c), ++steps) {
            const int32_t k = kOf(db, c);
            readInto(db, c, k, first.every, trace);
            if (nowRow(k)) readInto(db, c, k, first.now, trace);
            if (k == 246) {
                const KIV_VALUE t = textValue("walk246");
                EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "r", "t"), &t));
                EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "r", "n"), &null));
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        ASSERT_NO_FATAL_FAILURE(walk(db, second, trace, structs));
        end(db);
        ASSERT_NO_FATAL_FAILURE(startRead(db));
        ASSERT_NO_FATAL_FAILURE(walk(db, second, trace, structs));
        end(db);
    });
}

// One list array read row after row through the same cursor, naming other
// columns at its places on each row (a rotation of the columns, of a length
// that changes too), with a single column read between now and then, and
// the table changed by live DDL in the middle of the walk (the schema
// reloaded under the open cursor): every read gives the row's own values.
TEST_F(WalkColumns, ListsNamingOtherColumnsEachRowReadTheirOwnValues) {
    const char *const cols[] = {"v", "s", "n", "t", "g", "f"};
    constexpr int32_t kAlterAt = 150;
    // A list naming a column of another table after the good reads.
    constexpr int32_t kForeignAt = 200;
    // The columns of row k's list: the rotation by k, k % 6 + 1 of them.
    auto listOf = [&](int32_t k) {
        std::vector<const char *> out;
        for (int32_t i = 0; i <= k % 6; ++i) out.push_back(cols[(k + i) % 6]);
        return out;
    };
    std::vector<std::string> want;
    const Model m = loaded();
    for (const auto &[k, row] : m) {
        if (k == kForeignAt) want.push_back(std::to_string(k) + ".foreign=rc" + std::to_string(eINVCURSORCOL));
        if (k % 5 == 0) want.push_back(std::to_string(k) + ".single." + cols[k % 6] + "=" + model(row, cols[k % 6]));
        for (const char *c : listOf(k)) want.push_back(std::to_string(k) + "." + c + "=" + model(row, c));
    }
    bothWays("rotated", want, [&](KIV_DB db, std::vector<std::string> &trace, std::vector<std::string> &) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "r"), &c));
        std::vector<KIV_COLUMN_VALUE_EX> list(6);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (int steps = 0; rc == sOKAY && steps <= 2 * kRows; rc = kiv_cursorMoveToNext(c), ++steps) {
            const int32_t k = kOf(db, c);
            if (k == kAlterAt) {
                ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE r ADD COLUMN extra INT32;")) << recorded(db);
            }
            if (k == kForeignAt) {
                list[0] = KIV_COLUMN_VALUE_EX{colId(db, "r", "s"), KIV_VALUE{}, SIZE_MAX};
                list[1] = KIV_COLUMN_VALUE_EX{colId(db, "w", "b"), KIV_VALUE{}, SIZE_MAX};
                trace.push_back(std::to_string(k) + ".foreign=rc" +
                                std::to_string(kiv_cursorReadColumnsIntoValues(c, list.data(), 2)));
            }
            if (k % 5 == 0) {
                KIV_VALUE v{};
                const KIV_RETCODE r = kiv_cursorReadColumnIntoValue(c, colId(db, "r", cols[k % 6]), SIZE_MAX, &v);
                trace.push_back(std::to_string(k) + ".single." + cols[k % 6] + "=" +
                                (r == sOKAY ? valueText(v) : "rc" + std::to_string(r)));
            }
            const std::vector<const char *> names = listOf(k);
            for (size_t i = 0; i < names.size(); ++i)
                list[i] = KIV_COLUMN_VALUE_EX{colId(db, "r", names[i]), KIV_VALUE{}, SIZE_MAX};
            const KIV_RETCODE r = kiv_cursorReadColumnsIntoValues(c, list.data(), static_cast<uint32_t>(names.size()));
            for (size_t i = 0; i < names.size(); ++i)
                trace.push_back(std::to_string(k) + "." + names[i] + "=" +
                                (r == sOKAY ? valueText(list[i].value) : "rc" + std::to_string(r)));
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        end(db);
    });
}

// The scalar numbers of every width, signed and unsigned, FLOAT32 and
// BOOLEAN read into values, alone and in one list, each column NULL in
// every fifth row (a different one per column) and at its extremes in
// others, among rows the transaction changed before the walk.
namespace numbers {

constexpr int kCols = 8;
const char *const kNames[kCols] = {"i8", "u8", "i16", "u16", "u32", "u64", "f4", "b"};

// Column j of row k: NULL when (k + j) % 5 == 0, the type's least or
// greatest value when k % 7 == 0 or k % 7 == 1, else a value made from k;
// the rows changed by the test read their changed value.
KIV_VALUE valueOf(int32_t k, int j, bool changed) {
    KIV_VALUE v{};
    const KIV_TYPE types[kCols] = {KIV_INT8,   KIV_UINT8,  KIV_INT16, KIV_UINT16,
                                   KIV_UINT32, KIV_UINT64, KIV_FLOAT, KIV_BOOL};
    v.type = types[j];
    if (!changed && (k + j) % 5 == 0) {
        v.status = vsNULL;
        return v;
    }
    v.status = vsOKAY;
    const bool least = k % 7 == 0, most = k % 7 == 1;
    const int64_t x = changed ? -k : k;
    switch (j) {
        case 0:
            v.vt.i8v = least ? INT8_MIN : most ? INT8_MAX : static_cast<int8_t>(x % 100);
            break;
        case 1:
            v.vt.u8v = static_cast<uint8_t>(least ? 0 : most ? UINT8_MAX : k % 200);
            break;
        case 2:
            v.vt.i16v = least ? INT16_MIN : most ? INT16_MAX : static_cast<int16_t>(-x * 97);
            break;
        case 3:
            v.vt.u16v = least ? 0 : most ? UINT16_MAX : static_cast<uint16_t>(k * 211);
            break;
        case 4:
            v.vt.u32v = least ? 0 : most ? UINT32_MAX : static_cast<uint32_t>(k) * 14000001u;
            break;
        case 5:
            v.vt.u64v = least ? 0 : most ? UINT64_MAX : static_cast<uint64_t>(k) << (k % 57);
            break;
        case 6:
            v.vt.fv = static_cast<float>(x) / 8.0f;
            break;
        default:
            v.vt.bv = ((k / 3) % 2 == 0) != changed ? KIV_TRUE : KIV_FALSE;
            break;
    }
    return v;
}

std::string text(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "null";
    if (v.status != vsOKAY) return "status" + std::to_string(v.status);
    switch (v.type) {
        case KIV_INT8:
            return "i8:" + std::to_string(v.vt.i8v);
        case KIV_UINT8:
            return "u8:" + std::to_string(v.vt.u8v);
        case KIV_INT16:
            return "i16:" + std::to_string(v.vt.i16v);
        case KIV_UINT16:
            return "u16:" + std::to_string(v.vt.u16v);
        case KIV_UINT32:
            return "u32:" + std::to_string(v.vt.u32v);
        case KIV_UINT64:
            return "u64:" + std::to_string(v.vt.u64v);
        case KIV_FLOAT:
            return "f4:" + fText(v.vt.fv);
        case KIV_BOOL:
            return std::string("b:") + (v.vt.bv != 0 ? "true" : "false");
        default:
            return "type" + std::to_string(v.type);
    }
}

bool changedRow(int32_t k) { return k == 64 || k == 150 || k == 151; }

} // namespace numbers

TEST_F(WalkColumns, ScalarNumbersOfEveryTypeReadIntoValues) {
    using numbers::kCols;
    using numbers::kNames;
    std::vector<std::string> want;
    for (int32_t k = 1; k <= kRows; ++k) {
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 0; j < kCols; ++j)
                want.push_back(std::to_string(k) + "." + kNames[j] + "=" +
                               numbers::text(numbers::valueOf(k, j, numbers::changedRow(k))));
    }
    bothWays("numbers", want, [&](KIV_DB db, std::vector<std::string> &trace, std::vector<std::string> &) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t k = 1; k <= kRows; ++k) {
            std::vector<KIV_COLUMN_VALUE> cv{{colId(db, "w", "k"), int32Value(k)}};
            for (int j = 0; j < kCols; ++j) cv.push_back({colId(db, "w", kNames[j]), numbers::valueOf(k, j, false)});
            ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "w"), cv.data(), static_cast<uint32_t>(cv.size()),
                                                    nullptr))
                << k;
        }
        end(db);
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        // Rows changed in the walking transaction: every column set.
        SCH_TBL_INFO_C ti = table(db, "w");
        SCH_KEY_INFO_C ki = ti != nullptr ? sch_iterate_keys_active(ti, nullptr, KIV_FORWARD) : nullptr;
        ASSERT_NE(nullptr, ki);
        for (int32_t k : {64, 150, 151}) {
            const KIV_VALUE kv = int32Value(k);
            KIV_CURSOR c = nullptr;
            ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyAtValue(db, sch_key_constant(ki), &kv, 1, &c)) << k;
            for (int j = 0; j < kCols; ++j) {
                const KIV_VALUE to = numbers::valueOf(k, j, true);
                EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "w", kNames[j]), &to)) << k << kNames[j];
            }
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (int steps = 0; rc == sOKAY && steps <= 2 * kRows; rc = kiv_cursorMoveToNext(c), ++steps) {
            int32_t k = 0;
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId(db, "w", "k"), &k, sizeof k, nullptr));
            // Each column alone, then all in one list.
            for (int j = 0; j < kCols; ++j) {
                KIV_VALUE v{};
                const KIV_RETCODE r = kiv_cursorReadColumnIntoValue(c, colId(db, "w", kNames[j]), SIZE_MAX, &v);
                trace.push_back(std::to_string(k) + "." + kNames[j] + "=" +
                                (r == sOKAY ? numbers::text(v) : "rc" + std::to_string(r)));
            }
            std::vector<KIV_COLUMN_VALUE_EX> list;
            for (int j = 0; j < kCols; ++j)
                list.push_back(KIV_COLUMN_VALUE_EX{colId(db, "w", kNames[j]), KIV_VALUE{}, j % 2 == 0 ? SIZE_MAX : 0});
            const KIV_RETCODE r = kiv_cursorReadColumnsIntoValues(c, list.data(), kCols);
            for (int j = 0; j < kCols; ++j)
                trace.push_back(
                    std::to_string(k) + "." + kNames[j] + "=" +
                    (r == sOKAY ? numbers::text(list[static_cast<size_t>(j)].value) : "rc" + std::to_string(r)));
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        end(db);
    });
}

} // namespace walk_columns

} // namespace
