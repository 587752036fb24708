// stats_samples.h - optimizer statistics models built by hand for the
// statistics tests: a model in its own tag (freed with the holder), tables
// and columns added to it, histogram values made from text the way the
// document reader makes them, the document written into a string, and the
// small model whose exact document the tests know.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"

namespace kivtest {

// One histogram entry: the value as text, its equal and between counts.
struct StatsEntry {
    std::string text;
    uint32_t eq;
    uint32_t ne;
};

class StatsModel {
  public:
    StatsModel() { EXPECT_EQ(sOKAY, statsCreate(&s_)); }
    ~StatsModel() { statsFree(s_); }
    StatsModel(const StatsModel &) = delete;
    StatsModel &operator=(const StatsModel &) = delete;

    DBSTATS *get() const { return s_; }
    SYSDBSTATS &sd() const { return s_->sd; }

    void tables(uint16_t n) {
        s_->sd.notabs = n;
        s_->ts_data = kiv::tagNewArray<TABSTATS>(s_->mtag, n);
    }
    TABSTATS &table(uint16_t t, const char *name, uint32_t tabnum, uint64_t norows, uint32_t nosampled,
                    uint16_t nocols) {
        TABSTATS &ts = s_->ts_data[t];
        strncpy(ts.st.tabname, name, ZSQL_STATS_NAME_MAX);
        ts.st.tabnum = tabnum;
        ts.st.norows = norows;
        ts.st.nosampled = nosampled;
        ts.st.nocols = nocols;
        ts.cs_data = kiv::tagNewArray<COLSTATS>(s_->mtag, nocols);
        return ts;
    }
    // A column with its histogram, values converted from their texts to
    // the column's type.
    COLSTATS &column(TABSTATS &ts, uint16_t c, const char *name, KIV_TYPE type, uint16_t prec, double avg, double nv,
                     uint32_t nonulls, const std::vector<StatsEntry> &entries) {
        COLSTATS &cs = ts.cs_data[c];
        strncpy(cs.sc.colname, name, ZSQL_STATS_NAME_MAX);
        cs.sc.colnum = c;
        cs.sc.kiv_type = type;
        cs.sc.prec = prec;
        cs.sc.emultAvg = avg;
        cs.sc.emultNv = nv;
        cs.sc.nonulls = nonulls;
        EXPECT_EQ(sOKAY, statsAllocDistincts(&cs, static_cast<uint16_t>(entries.size()), s_->mtag));
        for (const StatsEntry &e : entries) {
            KIV_VALUE text{};
            text.status = vsOKAY;
            text.type = KIV_CHAR;
            text.vt.cv = e.text.c_str();
            text.len = e.text.size() + 1;
            // Every kind of text holds UTF-8, as the core hands it out.
            const bool isText = (static_cast<uint32_t>(type) & 0x100Fu) == 8u;
            KIV_VALUE &v = cs.histoval[cs.sc.nodistinct];
            EXPECT_LE(0, kiv_valueConvert(&v, &text, isText ? KIV_CHAR : type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0,
                                          s_->mtag))
                << e.text;
            if (isText) v.type = type;
            cs.histo_eq_tot[cs.sc.nodistinct] = e.eq;
            cs.histo_ne_tot[cs.sc.nodistinct] = e.ne;
            ++cs.sc.nodistinct;
        }
        return cs;
    }

  private:
    DBSTATS *s_ = nullptr;
};

inline KIV_RETCODE appendToString(void *ctx, const char *piece, size_t len) {
    static_cast<std::string *>(ctx)->append(piece, len);
    return sOKAY;
}

inline std::string writeStats(const DBSTATS *s) {
    std::string doc;
    EXPECT_EQ(sOKAY, statsWriteDocument(s, appendToString, &doc));
    return doc;
}

// The small model of the golden document: one table, an INT32 column with
// two entries, a CLOB column without a histogram.
inline void buildSmallModel(StatsModel &m) {
    SYSDBSTATS &sd = m.sd();
    sd.version = 3;
    sd.lastrun = 738000;
    sd.exectime = 0.25;
    sd.rowtot = 100;
    sd.autopct = 10;
    sd.automin = 1000;
    sd.histosize = 25;
    sd.samplepct = 10;
    sd.samplemin = 1000;
    sd.samplemax = 10000;
    m.tables(1);
    TABSTATS &t = m.table(0, "t", 1, 100, 100, 2);
    m.column(t, 0, "id", KIV_INT32, 4, 0.01, 0.01, 0, {{"1", 3, 5}, {"7", 2, 0}});
    m.column(t, 1, "doc", KIV_CLOB, 0, 0.01, 0.01, 4, {});
}

inline constexpr char kSmallDocument[] = R"({
    "sysstats":{
        "version": 3,
        "lastRun": 738000,
        "execTime": 0.250000,
        "rowTotal": 100,
        "autoPercent": 10,
        "autoMin": 1000,
        "histoSize": 25,
        "samplePercent": 10,
        "sampleMin": 1000,
        "sampleMax": 10000,
        "notabs": 1,
        "tables": [
            {
                "tabName": "t",
                "tabNumber": 1,
                "noRows": 100,
                "noSampled": 100,
                "nocols": 2,
                "columns": [
                    {
                        "colName": "id",
                        "colNumber": 0,
                        "dataType": 514,
                        "prec": 4,
                        "emultAvg": 0.010000,
                        "emultNv": 0.010000,
                        "noDistinct": 2,
                        "noNulls": 0,
                        "columnValues": [
                            { "eqTotal": 3, "neTotal": 5, "value": "1" },
                            { "eqTotal": 2, "neTotal": 0, "value": "7" }
                        ]
                    },
                    {
                        "colName": "doc",
                        "colNumber": 1,
                        "dataType": 4104,
                        "prec": 0,
                        "emultAvg": 0.010000,
                        "emultNv": 0.010000,
                        "noDistinct": 0,
                        "noNulls": 4
                    }
                ]
            }
        ]
    }
}
)";

} // namespace kivtest
