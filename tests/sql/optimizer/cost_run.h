// cost_run.h - the optimizer tests' fixture: a connection with one
// database opened from DDL, statistics models built by hand in a tag of
// their own (never through the document reader) and installed on the
// database's entry, and table entries of the FROM list with the row count
// the caller sets.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "../compiler/select_run.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/optimizer/cost_model.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace kivtest {

// One histogram entry: a value with the sampled rows equal to it and
// between it and the next.
struct HistoEntry {
    KIV_VALUE value;
    uint32_t eq;
    uint32_t ne;
};

inline KIV_VALUE intValue(int32_t v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetInt32(&out, v);
    return out;
}

// A text value pointing at a string that outlives it (a literal).
inline KIV_VALUE textValue(const char *s) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    EXPECT_EQ(sOKAY, kiv_valueSetString(&out, s));
    return out;
}

// Statistics of one database built by hand: up to kMaxTables tables, each
// with the columns it is given. Everything lives in the model's tag.
class HistogramModel {
  public:
    static constexpr uint16_t kMaxTables = 4;

    HistogramModel() {
        tag_ = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        db_ = kiv::tagNew<DBSTATS>(tag_);
        db_->mtag = tag_;
        db_->sd.version = 1;
        db_->ts_data = kiv::tagNewArray<TABSTATS>(tag_, kMaxTables);
    }
    ~HistogramModel() { PSP_FREE_TAG(tag_); }
    HistogramModel(const HistogramModel &) = delete;
    HistogramModel &operator=(const HistogramModel &) = delete;

    DBSTATS *db() const { return db_; }

    TABSTATS *table(uint32_t tabnum, uint64_t norows, uint32_t sampled, uint16_t nocols) {
        EXPECT_LT(db_->sd.notabs, kMaxTables);
        TABSTATS *ts = &db_->ts_data[db_->sd.notabs++];
        ts->st.tabnum = tabnum;
        ts->st.norows = norows;
        ts->st.nosampled = sampled;
        ts->cs_data = kiv::tagNewArray<COLSTATS>(tag_, nocols);
        ts->st.nocols = 0;
        room_[db_->sd.notabs - 1] = nocols;
        return ts;
    }

    // Adds a column to ts with its histogram (values copied into the tag).
    COLSTATS *column(TABSTATS *ts, uint32_t colnum, KIV_TYPE type, double emultAvg, double emultNv,
                     std::initializer_list<HistoEntry> entries) {
        const auto t = static_cast<size_t>(ts - db_->ts_data);
        EXPECT_LT(ts->st.nocols, room_[t]);
        COLSTATS *cs = &ts->cs_data[ts->st.nocols++];
        cs->sc.colnum = colnum;
        cs->sc.kiv_type = type;
        cs->sc.emultAvg = emultAvg;
        cs->sc.emultNv = emultNv;
        const auto n = static_cast<uint16_t>(entries.size());
        cs->sc.nodistinct = n;
        cs->maxdistinct = n;
        if (n == 0) return cs;
        cs->histoval = kiv::tagNewArray<KIV_VALUE>(tag_, n);
        cs->histo_eq_tot = kiv::tagNewArray<uint32_t>(tag_, n);
        cs->histo_ne_tot = kiv::tagNewArray<uint32_t>(tag_, n);
        uint16_t i = 0;
        for (const HistoEntry &e : entries) {
            kiv_valueInit(&cs->histoval[i]);
            EXPECT_EQ(sOKAY, kiv_valueCopyEx(&cs->histoval[i], &e.value, 0, tag_));
            cs->histo_eq_tot[i] = e.eq;
            cs->histo_ne_tot[i] = e.ne;
            ++i;
        }
        return cs;
    }

  private:
    PSP_MEMTAG tag_ = nullptr;
    DBSTATS *db_ = nullptr;
    uint16_t room_[kMaxTables] = {};
};

class CostTest : public SelectBlockTest {
  protected:
    void TearDown() override {
        // The entry must not keep the model: it goes with the test.
        if (hdbc_ != nullptr && dbno_ < hdbc_->nodbs) hdbc_->dbs[dbno_].pStats = nullptr;
        SelectBlockTest::TearDown();
    }

    void open(const char *ddl, const char *name) {
        openDatabase(ddl, name);
        ASSERT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, name, &dbno_));
    }

    void install(const HistogramModel &m) { hdbc_->dbs[dbno_].pStats = m.db(); }
    void uninstall() { hdbc_->dbs[dbno_].pStats = nullptr; }

    // A FROM-list entry of the named table with norows rows.
    TABLE_ACCESS entry(const char *table, uint64_t norows) {
        TABLE_ACCESS ta{};
        const QUAL_ID qid{table, nullptr};
        KIV_TBL_INDEX tbl = 0;
        EXPECT_EQ(sOKAY, catFindTable(nullptr, hdbc_, &qid, &ta.dbno, &tbl)) << table;
        ta.tblNdx = tbl;
        ta.norows = norows;
        ta.stepno = -1;
        return ta;
    }

    // The index of column name of table.
    uint16_t col(const char *table, const char *name) {
        const TABLE_ACCESS ta = entry(table, 1);
        SCH_TBL_INFO_C tbl = sch_table(hdbc_->dbs[ta.dbno].hDb->sch, ta.tblNdx);
        SCH_COL_INFO_C c = tbl != nullptr ? sch_find_col_by_name(tbl, name) : nullptr;
        EXPECT_NE(nullptr, c) << table << "." << name;
        return c != nullptr ? static_cast<uint16_t>(sch_col_ndx(c)) : uint16_t{0};
    }

    ZSQL_DBID dbno_ = 0;
};

// Every selectivity is a number in [0, 1].
inline void expectUnit(double sel) {
    EXPECT_TRUE(std::isfinite(sel)) << sel;
    EXPECT_GE(sel, 0.0);
    EXPECT_LE(sel, 1.0);
}

} // namespace kivtest
