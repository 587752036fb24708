// cursor_adjust_bench.cpp - the walk over a handle's open cursors after one
// row deletion (adjustCursorsForDelete), with 1, 100 and 10,000 cursors
// open, beside a plain loop that applies the same rule to the same records
// held in a std::vector (the floor of what visiting every cursor once
// costs: no list nodes, no callback).
//
// The cursors are records of the row-based kinds (table scan, set, single
// row, row range) on one table of a core handle, each on a row of its own;
// the first stands on the deleted row and is put back on it after every
// walk, so that each walk does the same work: one cursor changed, the rest
// passed by. Reported: ns per walk of each side and their ratio
// "walk/loop" (above 1: the walk is slower), the medians of rounds in which
// the two sides alternate.
//
// Measured (release build, on the 8-core machine shared with other builds,
// load about 7; medians of 15 rounds; a second run at a busier moment gave
// ratios between 2.0 and 3.1 and times up to 1.5 times longer):
//   cursors      walk ns    loop ns    walk/loop
//   1                7.1        2.7        2.5
//   100              194         73        2.7
//   10,000        25,271     10,055        2.6
// About 2.5 ns a cursor: the list's node chase and the callback's indirect
// call cost the walk two to three times the vector loop, at every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/cursor/cursor_adjust.h"

namespace {

constexpr KIV_ROWID_T kDeleted = 1;

class Cursors {
  public:
    explicit Cursors(size_t n) : db_(dir_.path(), kivbench::kKvCatalog, "") {
        db_.open();
        ti_ = sch_find_table_by_name(db_.db()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eINVTABID, "table kv");
        static const KIV_CURSOR_TYPE kKinds[] = {CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_SET_SCAN, CURSOR_TYPE_SINGLETON,
                                                 CURSOR_TYPE_REC_RANGE};
        records_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            KIV_CURSOR_S &c = records_[i];
            c.type = kKinds[i % 4];
            c.order = KIV_FORWARD;
            c.ti = ti_;
            c.status = CURSOR_STATUS_AT_ROW;
            c.curr_row = kDeleted + i;
            benchCheck(b_llAddTail(db_.db()->llCursors, &c), "b_llAddTail");
            pointers_.push_back(&c);
        }
    }
    ~Cursors() {
        while (b_llDeleteHead(db_.db()->llCursors) != nullptr) {
        }
    }
    Cursors(const Cursors &) = delete;
    Cursors &operator=(const Cursors &) = delete;

    void walk() {
        benchCheck(adjustCursorsForDelete(db_.db(), ti_, kDeleted, &records_[0]), "adjustCursorsForDelete");
        first();
    }
    // The same rule for the row-based kinds, in a loop over the vector.
    void loop() {
        for (KIV_CURSOR_S *c : pointers_) {
            if (c->status == CURSOR_STATUS_DROPPED || c->ti == nullptr || c->curr_row != kDeleted) continue;
            if (sch_tbl_index(c->ti) != sch_tbl_index(ti_)) continue;
            if (c->type == CURSOR_TYPE_SINGLETON) {
                c->curr_row = 0;
                c->status = CURSOR_STATUS_ROW_GONE;
            } else {
                c->status = CURSOR_STATUS_DELETED;
            }
        }
        first();
    }

  private:
    // The first cursor back on the deleted row, checked to have been moved.
    void first() {
        KIV_CURSOR_S &c = records_[0];
        benchCheck(c.status == CURSOR_STATUS_DELETED ? sOKAY : eSYS_ERROR, "first cursor deleted");
        c.status = CURSOR_STATUS_AT_ROW;
    }

    ScratchDir dir_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    std::vector<KIV_CURSOR_S> records_;
    std::vector<KIV_CURSOR_S *> pointers_;
};

void BM_AdjustAfterDelete(benchmark::State &state) {
    const auto n = static_cast<size_t>(state.range(0));
    Cursors cursors(n);
    // About two million cursor visits per pass.
    const size_t walks = std::max<size_t>(200, 2'000'000 / n);
    const std::vector<kivbench::Pass> passes = {
        {"walk", nullptr,
         [&](int) {
             for (size_t i = 0; i < walks; ++i) cursors.walk();
         }},
        {"loop", nullptr,
         [&](int) {
             for (size_t i = 0; i < walks; ++i) cursors.loop();
         }},
    };
    kivbench::rounds(state, passes, static_cast<double>(walks), 15, "ns", 1e9);
}
BENCHMARK(BM_AdjustAfterDelete)->Arg(1)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN()
