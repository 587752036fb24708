// libFuzzer target for the reader of the optimizer statistics document.
//
// Any bytes are read as a "sysstats" document. A document the reader
// refuses gives eBADCAT and no model (memory does not run out here). A
// document it takes must give a model that holds exactly what its counts
// say, every number in its field's range and every double finite; written
// out again, that model must give a document the reader takes back, and
// from then on writing and reading must agree text for text. AddressSanitizer
// sees any write past the arrays the counts sized.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kivvalue.h"
#include "psp/psp.h"
#include "sql/catalog/stats.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("stats_read_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

bool terminated(const char *field) { return memchr(field, 0, ZSQL_STATS_NAME_MAX + 1) != nullptr; }

void checkModel(const DBSTATS *s) {
    check(std::isfinite(s->sd.exectime), "execTime finite");
    check(s->sd.version >= 0 && s->sd.lastrun <= ZSQL_STATS_LASTRUN_MAX, "version and lastRun in range");
    check(s->curr_table == s->sd.notabs, "every table read");
    check(s->sd.notabs == 0 || s->ts_data != nullptr, "tables allocated");
    for (uint16_t t = 0; t < s->sd.notabs; ++t) {
        const TABSTATS &ts = s->ts_data[t];
        check(terminated(ts.st.tabname), "table name terminated");
        check(ts.curr_col == ts.st.nocols, "every column read");
        check(ts.st.nocols == 0 || ts.cs_data != nullptr, "columns allocated");
        for (uint16_t c = 0; c < ts.st.nocols; ++c) {
            const COLSTATS &cs = ts.cs_data[c];
            check(terminated(cs.sc.colname), "column name terminated");
            check(std::isfinite(cs.sc.emultAvg) && std::isfinite(cs.sc.emultNv), "doubles finite");
            check(cs.curr_val == cs.sc.nodistinct && cs.sc.nodistinct <= cs.maxdistinct, "every entry read");
            check(cs.sc.nodistinct == 0 || (ts.st.nosampled > 0 && statsTypeHasHistogram(cs.sc.kiv_type)),
                  "histograms only where they mean something");
            for (uint16_t i = 0; i < cs.sc.nodistinct; ++i) check(cs.histoval[i].status == vsOKAY, "entry values");
        }
    }
}

KIV_RETCODE toString(void *ctx, const char *piece, size_t len) {
    static_cast<std::string *>(ctx)->append(piece, len);
    return sOKAY;
}

std::string write(const DBSTATS *s) {
    std::string doc;
    check(statsWriteDocument(s, toString, &doc) == sOKAY, "a model read is written");
    return doc;
}

// The document read, checked and freed; "" when refused.
std::string readAndWrite(const char *bytes, size_t size, bool mustTake) {
    DBSTATS *s = nullptr;
    const KIV_RETCODE rc = statsReadDocument(bytes, size, &s);
    if (rc != sOKAY) {
        check(rc == eBADCAT && s == nullptr, "a refusal is eBADCAT with no model");
        check(!mustTake, "a written document is taken back");
        return std::string();
    }
    check(s != nullptr, "a model when taken");
    checkModel(s);
    std::string doc = write(s);
    statsFree(s);
    return doc;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
    if (size != 0) memcpy(bytes.get(), data, size);
    const std::string first = readAndWrite(bytes.get(), size, false);
    if (first.empty()) return 0;
    // A written document is taken back; after one pass that settles the
    // values' texts (cut, normalised), writing and reading agree.
    const std::string second = readAndWrite(first.data(), first.size(), true);
    const std::string third = readAndWrite(second.data(), second.size(), true);
    check(second == third, "writing and reading agree");
    return 0;
}
