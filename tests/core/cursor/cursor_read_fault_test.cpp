// cursor_read_fault_test.cpp - every allocation of a value read through a
// cursor failing in turn: the row into values, a blob's first bytes,
// chosen columns (text, a character object and a blob after one another)
// and a key's columns. Each failure answers eNOMEMORY, gives back every
// byte it took (the handle's tag, the cursor's row tag, the item cache and
// the live tags measure as before) and leaves no value half read: each is
// untouched or without value. The read then succeeds with the values of a
// read that met no failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cursor_read_fixture.h"
#include "fault_loop.h"
#include "psp/system/fault_inject.h"

namespace kivtest {
namespace {

// The values one read fills: an array of column values, of columns with
// limits, or a single value.
struct Target {
    std::vector<KIV_COLUMN_VALUE> cols;
    std::vector<KIV_COLUMN_VALUE_EX> ex;
    KIV_VALUE one = unreadValue();

    std::vector<KIV_VALUE *> all() {
        std::vector<KIV_VALUE *> out;
        for (KIV_COLUMN_VALUE &c : cols) out.push_back(&c.value);
        for (KIV_COLUMN_VALUE_EX &e : ex) out.push_back(&e.value);
        if (cols.empty() && ex.empty()) out.push_back(&one);
        return out;
    }
    void mark() {
        for (KIV_VALUE *v : all()) *v = unreadValue();
    }
    std::string dump() {
        std::string s;
        for (KIV_VALUE *v : all()) s += (s.empty() ? "" : " ") + valueOf(*v);
        return s;
    }
};

struct ReadCase {
    const char *name;
    KIV_SLOT slot; // the row of own the cursor stands on
    std::function<void(Target &)> prepare;
    std::function<KIV_RETCODE(KIV_CURSOR, Target &)> read;
    KIV_RETCODE done = sOKAY; // what a read without failure answers
};

class CursorReadFaults : public CursorReadTest {
  protected:
    std::vector<int64_t> memory(KIV_CURSOR c) {
        settleErrorRecord(err());
        return {tagUsed(db_->head.mtag), psp_liveTagCount(), tagUsed(c->rowtag), tagUsed(dbi()->cache->tag)};
    }

    void run(const ReadCase &rc) {
        SCOPED_TRACE(rc.name);
        KIV_CURSOR c = scan("own", rc.slot);
        ASSERT_NE(nullptr, c);
        Target t;
        rc.prepare(t);
        // A read without faults: its values, and the blob positions and
        // cached rows that later reads find made.
        t.mark();
        ASSERT_EQ(rc.done, rc.read(c, t));
        const std::string reference = t.dump();
        faultloop::Disarm disarm;
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 200u);
            t.mark();
            const std::vector<int64_t> before = memory(c);
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE code = rc.read(c, t);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (code == rc.done) {
                EXPECT_EQ(reference, t.dump());
                if (!hit) break;
                continue;
            }
            ++failures;
            EXPECT_EQ(eNOMEMORY, code);
            EXPECT_EQ(before, memory(c)) << "a failed read kept memory";
            for (KIV_VALUE *v : t.all()) {
                const bool untouched = unread(*v);
                const bool empty = v->status == vsNOVAL && v->len == 0 && v->vt.pv == nullptr;
                EXPECT_TRUE(untouched || empty) << "a value left " << valueOf(*v);
            }
        }
        EXPECT_GT(failures, 0u) << "no allocation was failed";
        std::cout << "[  fault   ] " << rc.name << ": " << failures << " failures\n";
    }
};

TEST_F(CursorReadFaults, EveryAllocationOfAValueReadFailing) {
    const auto columns = [this](std::vector<std::pair<const char *, size_t>> list) {
        return [this, list](Target &t) {
            for (const auto &[name, limit] : list) t.ex.push_back(entry(colId(name), limit));
        };
    };
    const std::vector<ReadCase> cases = {
        {"the row into values", 1, [](Target &t) { t.cols.resize(5); },
         [](KIV_CURSOR c, Target &t) { return c->fcns->readRowValue(c, t.cols.data(), 5); }},
        {"a blob's first bytes", 1, [](Target &) {},
         [this](KIV_CURSOR c, Target &t) { return cursorReadColumnIntoValue(c, colId("doc"), 50, &t.one); }, sTRUNCATE},
        {"chosen columns", 1, columns({{"name", SIZE_MAX}, {"note", SIZE_MAX}, {"code", 1}, {"doc", SIZE_MAX}}),
         [](KIV_CURSOR c, Target &t) {
             return c->fcns->readColsValue(c, t.ex.data(), static_cast<uint32_t>(t.ex.size()));
         }},
        {"a key's columns", 3, [](Target &t) { t.cols.resize(2); },
         [this](KIV_CURSOR c, Target &t) { return c->fcns->readKeyValue(c, nameKey(), t.cols.data(), 2); }},
    };
    for (const ReadCase &rc : cases) ASSERT_NO_FATAL_FAILURE(run(rc));
}

} // namespace
} // namespace kivtest
