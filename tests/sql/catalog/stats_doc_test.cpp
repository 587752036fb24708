// stats_doc_test.cpp - the optimizer statistics document: the exact text
// the writer makes of a small model, the round trip of a model that holds
// every kind of field (names that need escapes, values of integer, decimal,
// date and character columns, a LOB column, a column without a histogram),
// what the writer does with doubles the reader would refuse, the documents
// the reader refuses, and the reader under failing allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "fault_loop.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "sql/catalog/stats.h"
#include "stats_samples.h"

namespace {

using kivtest::buildSmallModel;
using kivtest::kSmallDocument;
using kivtest::StatsModel;
using kivtest::writeStats;

// The document walked whole by the system's JSON reader: every container
// closes and nothing fails before the outer object ends.
bool readsAsJson(const std::string &doc) {
    PSP_MEMTAG tag = nullptr;
    // These checks are EXPECT rather than ASSERT because the ASSERT macros return without a value,
    // which a function returning bool does not allow.
    EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    KIV_INPUT_OBJ input = nullptr;
    EXPECT_EQ(sOKAY, b_inputCreateFromMemory(&input, doc.data(), doc.size(), tag));
    KIV_JSON_OBJ json = nullptr;
    EXPECT_EQ(sOKAY, b_jsonOpen(&json, input));
    // Stack of the containers still open, innermost last. Its top decides which read comes next:
    // pairs inside an object, plain values inside an array or before the outer object.
    std::vector<KIV_JSON_VALTYPE> open;
    bool ok = true;
    do {
        KIV_JSON_VALTYPE t = jvNOVAL;
        KIV_RETCODE rc = sOKAY;
        if (!open.empty() && open.back() == jvOBJECT) {
            KIV_JSON_PAIR p{};
            rc = b_jsonNextPair(json, &t, &p);
            // Only the type in t is needed, so the pair is released at once instead of being kept
            // for the rest of the walk.
            if (rc == sOKAY) b_jsonFreePair(json, &p);
        } else {
            rc = b_jsonNextValue(json, &t, nullptr);
        }
        // With nothing open yet, only an object may come, so a document starting with an array or
        // a plain value fails here. This also protects the pop below: an end read while the stack
        // is empty leaves the loop first.
        if (rc != sOKAY || (open.empty() && t != jvOBJECT)) {
            ok = false;
            break;
        }
        // For {"a": [1]} the stack grows to object, then array. The 1 leaves it alone and the two
        // ends empty it, which stops the loop. Text after the outer object is not looked at.
        if (t == jvOBJECT || t == jvARRAY) open.push_back(t);
        if (t == jvEND) open.pop_back();
    } while (!open.empty());
    // Closed in the reverse order of creation: the JSON reader works on the input, and the input
    // was made with the tag.
    b_jsonClose(json);
    b_inputClose(input);
    PSP_FREE_TAG(tag);
    return ok;
}

// The length is passed without the string's closing zero. On success the caller owns *out and
// releases it with statsFree.
KIV_RETCODE readDoc(const std::string &doc, DBSTATS **out) { return statsReadDocument(doc.data(), doc.size(), out); }

// Expects b to hold exactly what a holds (doubles to the six decimals
// written).
void expectSameModel(const DBSTATS *a, const DBSTATS *b) {
    const SYSDBSTATS &x = a->sd, &y = b->sd;
    EXPECT_EQ(x.version, y.version);
    EXPECT_EQ(x.lastrun, y.lastrun);
    // Rounding to six decimals moves a number by at most half a unit of the last one, 0.0000005,
    // hence the tolerance here and for the multipliers below.
    EXPECT_NEAR(x.exectime, y.exectime, 5e-7);
    EXPECT_EQ(x.rowtot, y.rowtot);
    EXPECT_EQ(x.autopct, y.autopct);
    EXPECT_EQ(x.automin, y.automin);
    EXPECT_EQ(x.histosize, y.histosize);
    EXPECT_EQ(x.samplepct, y.samplepct);
    EXPECT_EQ(x.samplemin, y.samplemin);
    EXPECT_EQ(x.samplemax, y.samplemax);
    // A differing count has to stop the comparison, since the loops index b's arrays by a's
    // counts. ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(x.notabs, y.notabs);
    // curr_table has to end level with the declared count, showing that every announced table was
    // filled.
    EXPECT_EQ(y.notabs, b->curr_table);
    for (uint16_t t = 0; t < x.notabs; ++t) {
        const TABSTATS &ta = a->ts_data[t], &tb = b->ts_data[t];
        SCOPED_TRACE(ta.st.tabname);
        EXPECT_STREQ(ta.st.tabname, tb.st.tabname);
        EXPECT_EQ(ta.st.tabnum, tb.st.tabnum);
        EXPECT_EQ(ta.st.norows, tb.st.norows);
        EXPECT_EQ(ta.st.nosampled, tb.st.nosampled);
        ASSERT_EQ(ta.st.nocols, tb.st.nocols);
        for (uint16_t c = 0; c < ta.st.nocols; ++c) {
            const COLSTATS &ca = ta.cs_data[c], &cb = tb.cs_data[c];
            SCOPED_TRACE(ca.sc.colname);
            EXPECT_STREQ(ca.sc.colname, cb.sc.colname);
            EXPECT_EQ(ca.sc.colnum, cb.sc.colnum);
            EXPECT_EQ(ca.sc.kiv_type, cb.sc.kiv_type);
            EXPECT_EQ(ca.sc.prec, cb.sc.prec);
            EXPECT_NEAR(ca.sc.emultAvg, cb.sc.emultAvg, 5e-7);
            EXPECT_NEAR(ca.sc.emultNv, cb.sc.emultNv, 5e-7);
            EXPECT_EQ(ca.sc.nonulls, cb.sc.nonulls);
            ASSERT_EQ(ca.sc.nodistinct, cb.sc.nodistinct);
            // The model read back is expected to have room for exactly the entries its document
            // declares, with none to spare.
            EXPECT_EQ(cb.sc.nodistinct, cb.maxdistinct);
            for (uint16_t i = 0; i < ca.sc.nodistinct; ++i) {
                EXPECT_EQ(ca.histo_eq_tot[i], cb.histo_eq_tot[i]) << i;
                EXPECT_EQ(ca.histo_ne_tot[i], cb.histo_ne_tot[i]) << i;
                EXPECT_TRUE(kiv_valueEqual(&ca.histoval[i], &cb.histoval[i])) << "entry " << i;
            }
        }
    }
}

// The comparison is byte for byte, indentation included. Other tests edit kSmallDocument by
// searching for pieces of it, so a change of layout means updating that constant and their search
// strings as well.
TEST(StatsDocument, TheWriterWritesTheExactText) {
    StatsModel m;
    buildSmallModel(m);
    const std::string doc = writeStats(m.get());
    EXPECT_EQ(kSmallDocument, doc);
    EXPECT_TRUE(readsAsJson(doc));
}

// Several tables; names with a quote, a backslash, a control character and
// non-ASCII letters; integer, decimal, date, timestamp and character
// columns; a LOB column; a column that kept no histogram; a table without
// columns; a name of the longest length.
TEST(StatsDocument, AWrittenModelReadsBackIdentical) {
    StatsModel m;
    SYSDBSTATS &sd = m.sd();
    sd.version = 41;
    sd.lastrun = 739000;
    sd.exectime = 12.5;
    // More than 32 bits hold (4294967295 at most), so a count narrowed on the way would come back
    // different. The next two fields hold the largest 16-bit and 32-bit numbers.
    sd.rowtot = 123456789012ull;
    sd.autopct = 65535;
    sd.automin = 4294967295u;
    sd.histosize = 25;
    sd.samplepct = 10;
    sd.samplemin = 1000;
    sd.samplemax = 10000;
    m.tables(3);
    // The name mixes a quote, a backslash, a tab and the two UTF-8 bytes of an accented letter.
    // The final 6 matches the columns added below, indexes 0 to 5.
    TABSTATS &t0 = m.table(0, "we\"ird\\ta\tble caf\xc3\xa9", 1, 123456789000ull, 5000, 6);
    m.column(t0, 0, "id", KIV_INT32, 4, 0.123456, 0.000125, 7, {{"-5", 1, 2}, {"0", 3, 0}, {"2147483647", 1, 9}});
    // The two decimals have different numbers of fraction digits, two and three, so the scale has
    // to survive for each entry and not just for the column.
    m.column(t0, 1, "price", KIV_BCD, 37, 0.5, 0.25, 0, {{"-12.50", 2, 0}, {"100.255", 1, 1}});
    m.column(t0, 2, "born", KIV_DATE, 4, 0.3, 0.1, 0, {{"1999-12-31", 4, 4}, {"2024-02-29", 1, 0}});
    m.column(t0, 3, "name \"q\"", KIV_CHAR, 81, 0.2, 0.05, 3,
             {{"a\"b\\c", 1, 0}, {"caf\xc3\xa9", 2, 1}, {"line\nbreak", 1, 0}, {"z", 1, 0}});
    m.column(t0, 4, "doc", KIV_CLOB, 0, 0.0002, 0.0002, 0, {});
    m.column(t0, 5, "big", KIV_INT64, 8, 0.0002, 0.0002, 5000, {}); // sampled only NULLs
    m.table(1, "empty", 2, 0, 0, 0);
    // Exactly the longest name allowed. The refusal test uses one character more, so the two
    // together fix the limit from both sides.
    const std::string longName(ZSQL_STATS_NAME_MAX, 'n');
    TABSTATS &t2 = m.table(2, longName.c_str(), 3, 10, 10, 2);
    m.column(t2, 0, longName.c_str(), KIV_UINT16, 2, 0.1, 0.1, 0, {{"65535", 10, 0}});
    m.column(t2, 1, "at", KIV_TIMESTAMP, 8, 0.1, 0.1, 0, {{"2024-02-29 13:14:15.1234", 10, 0}});

    const std::string doc = writeStats(m.get());
    EXPECT_TRUE(readsAsJson(doc));
    // A column without a histogram has no entries and no comma after
    // its NULL count.
    EXPECT_NE(std::string::npos, doc.find("\"noNulls\": 5000\n"));
    EXPECT_NE(std::string::npos, doc.find("\"tabName\": \"we\\\"ird\\\\ta\\u0009ble caf\xc3\xa9\""));
    DBSTATS *back = nullptr;
    ASSERT_EQ(sOKAY, readDoc(doc, &back));
    expectSameModel(m.get(), back);
    // Written again, it is the same text.
    EXPECT_EQ(doc, writeStats(back));
    statsFree(back);
}

TEST(StatsDocument, ValueTextsAreCutAtTheirLongestLength) {
    StatsModel m;
    buildSmallModel(m);
    TABSTATS &t = m.get()->ts_data[0];
    std::string accents;
    // Each round adds one character of two bytes, making 200 characters in 400 bytes, so a cut
    // counted in bytes would differ from one counted in characters. The 200 must stay above
    // ZSQL_STATS_VALUE_TEXT_MAX, or nothing is cut.
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    m.column(t, 1, "text", KIV_VARCHAR, 801, 0.5, 0.5, 0, {{accents, 1, 0}, {std::string(200, 'x'), 1, 0}});
    const std::string doc = writeStats(m.get());
    // The expected text has twice the maximum in bytes, so the limit counts characters and does
    // not split one. The closing quote in the search string proves the value ends there; a longer
    // text would not match.
    EXPECT_NE(std::string::npos, doc.find("\"value\": \"" + accents.substr(0, 2 * ZSQL_STATS_VALUE_TEXT_MAX) + "\" "));
    EXPECT_NE(std::string::npos, doc.find("\"value\": \"" + std::string(ZSQL_STATS_VALUE_TEXT_MAX, 'x') + "\" "));
    DBSTATS *back = nullptr;
    ASSERT_EQ(sOKAY, readDoc(doc, &back));
    // The length of a character value includes its closing zero, hence the 1 added to the bytes
    // kept.
    EXPECT_EQ(2u * ZSQL_STATS_VALUE_TEXT_MAX + 1, back->ts_data[0].cs_data[1].histoval[0].len);
    statsFree(back);
}

// NaN (an empty histogram's 0/0), infinities, negative numbers and numbers
// with too many digits for the reader's doubles are written as numbers it
// takes.
TEST(StatsDocument, OnlyFiniteNumbersAreWritten) {
    StatsModel m;
    buildSmallModel(m);
    // Finite but too large for the reader, so it is expected to be capped at 999999999. The
    // infinities below are treated differently and come back as 0.
    m.sd().exectime = 1e12;
    COLSTATS &id = m.get()->ts_data[0].cs_data[0];
    id.sc.emultAvg = std::numeric_limits<double>::quiet_NaN();
    id.sc.emultNv = -std::numeric_limits<double>::infinity();
    COLSTATS &doc = m.get()->ts_data[0].cs_data[1];
    // Negative zero equals zero in a comparison, yet formatting would normally print its sign. The
    // search for a minus below catches that.
    doc.sc.emultAvg = -0.0;
    doc.sc.emultNv = std::numeric_limits<double>::infinity();
    const std::string text = writeStats(m.get());
    EXPECT_NE(std::string::npos, text.find("\"execTime\": 999999999.000000,\n"));
    EXPECT_EQ(std::string::npos, text.find("nan"));
    EXPECT_EQ(std::string::npos, text.find("inf"));
    // Searches the whole document, so it works only while the small model has no negative value
    // and no hyphen in a name or text.
    EXPECT_EQ(std::string::npos, text.find("-"));
    DBSTATS *back = nullptr;
    ASSERT_EQ(sOKAY, readDoc(text, &back));
    EXPECT_EQ(0.0, back->ts_data[0].cs_data[0].sc.emultAvg);
    EXPECT_EQ(0.0, back->ts_data[0].cs_data[0].sc.emultNv);
    EXPECT_EQ(0.0, back->ts_data[0].cs_data[1].sc.emultNv);
    EXPECT_EQ(999999999.0, back->sd.exectime);
    statsFree(back);
}

TEST(StatsDocument, KeysAreMatchedIgnoringCase) {
    std::string doc = kSmallDocument;
    // The quotes are part of each search string, so only a whole key matches and not a longer word
    // containing it. Only the first occurrence is changed.
    for (const char *k : {"\"version\"", "\"tabName\"", "\"columnValues\"", "\"eqTotal\"", "\"sysstats\""}) {
        std::string upper = k;
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the step through unsigned char.
        for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Upper-casing keeps the length, so the key is replaced in place. A key missing from the
        // document would make find return npos and replace throw std::out_of_range.
        doc.replace(doc.find(k), strlen(k), upper);
    }
    DBSTATS *back = nullptr;
    ASSERT_EQ(sOKAY, readDoc(doc, &back));
    StatsModel m;
    buildSmallModel(m);
    expectSameModel(m.get(), back);
    statsFree(back);
}

// One change of the small document: the first `from` becomes `to`.
struct BadDocument {
    const char *name;
    // Has to occur in kSmallDocument exactly as written, spaces and line breaks included, and be
    // long enough that its first occurrence is the intended place.
    std::string from;
    std::string to;
};

std::string changed(const BadDocument &c) {
    std::string doc = kSmallDocument;
    const size_t at = doc.find(c.from);
    // A search string that no longer matches is reported under the case's name. The document then
    // comes back unchanged, so the caller's expected refusal is not tested by accident on some
    // other text.
    EXPECT_NE(std::string::npos, at) << c.name;
    if (at != std::string::npos) doc.replace(at, c.from.size(), c.to);
    return doc;
}

// The whole line of one histogram entry, with indentation, comma and line break, so that a
// replacement leaves the entries around it intact.
const std::string kEntries = "                            { \"eqTotal\": 3, \"neTotal\": 5, \"value\": \"1\" },\n";
// Closes the first column's entry array and the column itself. The comma belongs to it because
// another column follows.
const std::string kIdColumnEnd = "                        ]\n                    },\n";
const std::string kTablesEnd = "        ]\n    }\n}\n";

TEST(StatsDocument, TheReaderRefusesWhatItCannotTrust) {
    // Each case starts from the valid small document and makes one replacement. Several sit right
    // at a limit: 65536 is one past 16 bits; noDistinct becomes 1 and 3 around the real 2; and
    // counting 0001-01-01 as day 1, 9999-12-31 is day 3652059, so 3652060 is the first day
    // refused.
    const std::vector<BadDocument> cases = {
        {"a second version", "\"lastRun\"", "\"version\": 4, \"lastRun\""},
        {"an integer execTime", "0.250000", "1"},
        {"a lastRun past 9999-12-31", "738000", "3652060"},
        {"a key not in the table", "\"noNulls\": 4", "\"noNulls\": 4, \"colour\": 1"},
        {"a count of the wrong type", "\"notabs\": 1", "\"notabs\": \"1\""},
        {"a negative count", "\"noRows\": 100", "\"noRows\": -1"},
        {"a count out of its range", "\"nocols\": 2", "\"nocols\": 65536"},
        {"a double that is not finite", "\"emultNv\": 0.010000", "\"emultNv\": 1e999"},
        {"a name longer than its record", "\"t\"", "\"" + std::string(ZSQL_STATS_NAME_MAX + 1, 't') + "\""},
        {"more tables than notabs", "            }\n        ]", "            },\n            { }\n        ]"},
        {"more columns than nocols", "\"nocols\": 2", "\"nocols\": 1"},
        {"more entries than noDistinct", "\"noDistinct\": 2", "\"noDistinct\": 1"},
        {"fewer entries than noDistinct", "\"noDistinct\": 2", "\"noDistinct\": 3"},
        {"fewer tables than notabs", "\"notabs\": 1", "\"notabs\": 2"},
        {"a count of 65535 without its array", "\"notabs\": 1,\n        \"tables\": [",
         "\"notabs\": 65535,\n        \"nothing\": ["},
        {"the tables before their count", "        \"notabs\": 1,\n", ""},
        {"entries before the column's type", "\"dataType\": 514,", ""},
        {"entries on a LOB column", "\"dataType\": 514", "\"dataType\": 4104"},
        {"entries on a column of no column type", "\"dataType\": 514", "\"dataType\": 27"},
        {"entries on a row-id column", "\"dataType\": 514", "\"dataType\": 7"},
        {"entries without sampled rows", "\"noSampled\": 100", "\"noSampled\": 0"},
        {"a value that is no value of the column's type", "\"value\": \"7\"", "\"value\": \"seven\""},
        {"an entry without its value", ", \"value\": \"7\"", ""},
        {"an array of numbers for objects", kEntries, "1,\n"},
        {"a first pair other than sysstats", "\"sysstats\"", "\"stats\""},
        {"a document that is not an object", "{\n    \"sysstats\"", "[{\n    \"sysstats\""},
        {"a document cut short", kIdColumnEnd, ""},
        {"a column object of the wrong JSON type", "\"columns\": [", "\"columns\": {"},
    };
    for (const BadDocument &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null marker that is never dereferenced, so the null check below proves
        // that the reader itself cleared the pointer on refusal.
        DBSTATS *out = reinterpret_cast<DBSTATS *>(1);
        EXPECT_EQ(eBADCAT, readDoc(changed(c), &out));
        EXPECT_EQ(nullptr, out);
    }
}

// The document's text kept by the test; what the reader made of it.
struct ReadSubject {
    std::string doc = kSmallDocument;
    DBSTATS *stats = nullptr;
    // Also runs when no read succeeded and stats is still null, so statsFree has to accept null.
    ~ReadSubject() { statsFree(stats); }
};

TEST(StatsDocument, AFailedAllocationLeavesNoModelAndNoTag) {
    kivtest::FaultCase c;
    c.name = "read the small document";
    c.make = [](PSP_UNWIND_TARGET *) {
        // The lambdas capture this pointer by value and keep holds another copy, so text and model
        // live as long as the subject does. The last copy to go frees the model.
        auto s = std::make_shared<ReadSubject>();
        kivtest::FaultSubject f;
        f.op = [s] { return readDoc(s->doc, &s->stats); };
        // Turns the state into text: "none" without a model, otherwise the document written from
        // it, so a model left behind by a failed read shows up.
        f.dump = [s] { return s->stats == nullptr ? std::string("none") : writeStats(s->stats); };
        f.keep = s;
        return f;
    };
    kivtest::runFaultLoop(c);
}

} // namespace

namespace {

// A value of every type that keeps a histogram comes back equal.
TEST(StatsDocument, AValueOfEveryHistogramTypeReadsBack) {
    struct Sample {
        KIV_TYPE type;
        uint16_t prec;
        const char *text;
    };
    // Many of the numbers are the extremes of their type, such as -32768 for 16 bits and
    // 18446744073709551615 for unsigned 64 bits. The 200 would turn negative if read as a signed
    // byte.
    const Sample samples[] = {
        {KIV_BOOL, 4, "1"},
        {KIV_INT8, 1, "-7"},
        {KIV_UINT8, 1, "200"},
        {KIV_INT16, 2, "-32768"},
        {KIV_UINT16, 2, "65535"},
        {KIV_INT32, 4, "-2147483648"},
        {KIV_UINT32, 4, "4294967295"},
        {KIV_INT64, 8, "-9223372036854775808"},
        {KIV_UINT64, 8, "18446744073709551615"},
        {KIV_FLOAT, 4, "1.5"},
        {KIV_DOUBLE, 8, "0.1"},
        {KIV_BCD, 37, "-123.456"},
        {KIV_DATE, 4, "2024-02-29"},
        {KIV_TIME, 4, "13:14:15.1234"},
        {KIV_TIMESTAMP, 8, "2024-02-29 13:14:15.1234"},
        {KIV_UUID, 16, "123e4567-e89b-12d3-a456-426614174000"},
        {KIV_CHAR, 41, "text"},
        {KIV_WCHAR, 41, "wide"},
        {KIV_WCHAR_UTF8, 41, "wide utf8"},
        {KIV_VARCHAR, 43, "varying"},
        {KIV_WVARCHAR, 43, "wide varying"},
        {KIV_WVARCHAR_UTF8, 43, "wide varying utf8"},
        {KIV_BINARY, 4, "abcd"},
        {KIV_VARBINARY, 6, "abcd"},
    };
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.text);
        StatsModel m;
        buildSmallModel(m);
        TABSTATS &t = m.get()->ts_data[0];
        m.column(t, 1, "c", s.type, s.prec, 0.5, 0.5, 0, {{s.text, 1, 0}});
        const std::string doc = writeStats(m.get());
        DBSTATS *back = nullptr;
        // On failure the message shows the document from the tested column onwards, which is where
        // the refused value stands.
        ASSERT_EQ(sOKAY, readDoc(doc, &back)) << doc.substr(doc.find("\"colName\": \"c\""));
        // Compared with the value in the model and not with the sample text, so a type whose
        // written form differs from the sample can still pass.
        EXPECT_TRUE(kiv_valueEqual(&t.cs_data[1].histoval[0], &back->ts_data[0].cs_data[1].histoval[0]))
            << doc.substr(doc.find("\"colName\": \"c\""));
        statsFree(back);
    }
}

} // namespace

namespace {

// Plain numbers of integer and double columns are made by the reader
// directly: each comes out as the very record the conversion makes of its
// text, and a text the conversion refuses still refuses the document.
TEST(StatsDocument, NumberValuesReadAsTheConversionMakesThem) {
    struct Sample {
        KIV_TYPE type;
        uint16_t prec;
        const char *text;
    };
    // The samples surround the limits and the odd spellings: 32767 and 32768 for 16 bits, 18
    // digits (which always fit 64 bits) against 19 (which may not), leading zeros that make a
    // small number long, and 1e999 beyond a double. No expected result is listed, because the
    // conversion is asked for each one.
    const Sample samples[] = {
        {KIV_INT16, 2, "0"},
        {KIV_INT16, 2, "-0"},
        {KIV_INT16, 2, "007"},
        {KIV_INT16, 2, "32767"},
        {KIV_INT16, 2, "-32768"},
        {KIV_INT16, 2, "32768"},
        {KIV_INT16, 2, "-32769"},
        {KIV_INT16, 2, "12.5"},
        {KIV_INT16, 2, "+5"},
        {KIV_INT16, 2, " 5"},
        {KIV_INT16, 2, "1e3"},
        {KIV_INT16, 2, "-"},
        {KIV_INT16, 2, "5x"},
        {KIV_INT32, 4, "2147483647"},
        {KIV_INT32, 4, "-2147483648"},
        {KIV_INT32, 4, "2147483648"},
        {KIV_INT32, 4, "123456789012345678"},
        {KIV_INT64, 8, "999999999999999999"},
        {KIV_INT64, 8, "-999999999999999999"},
        {KIV_INT64, 8, "9223372036854775807"},
        {KIV_INT64, 8, "-9223372036854775808"},
        {KIV_INT64, 8, "9223372036854775808"},
        {KIV_INT64, 8, "00000000000000000000000000042"},
        {KIV_DOUBLE, 8, "7.25"},
        {KIV_DOUBLE, 8, "0.1"},
        {KIV_DOUBLE, 8, "-1.5"},
        {KIV_DOUBLE, 8, "-0"},
        {KIV_DOUBLE, 8, "-0.0"},
        {KIV_DOUBLE, 8, "5."},
        {KIV_DOUBLE, 8, ".5"},
        {KIV_DOUBLE, 8, "0.30000000000000004"},
        {KIV_DOUBLE, 8, "123456789012345678901234567890.5"},
        {KIV_DOUBLE, 8, "1234567890123456789012345678901234567890.5"},
        {KIV_DOUBLE, 8, "1e300"},
        {KIV_DOUBLE, 8, "1e999"},
        {KIV_DOUBLE, 8, "1.2.3"},
    };
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.text);
        StatsModel m;
        buildSmallModel(m);
        TABSTATS &t = m.get()->ts_data[0];
        // The column is first written with "1", which every type here accepts. The sample is put
        // into the finished text afterwards, so even "5x" reaches the reader exactly as spelled.
        m.column(t, 1, "c", s.type, s.prec, 0.5, 0.5, 0, {{"1", 1, 0}});
        std::string doc = writeStats(m.get());
        const std::string placeholder = "\"value\": \"1\"";
        // The search starts at the tested column because the id column before it also has an entry
        // with the value "1", which would match first.
        const size_t at = doc.find(placeholder, doc.find("\"colName\": \"c\""));
        ASSERT_NE(std::string::npos, at);
        // The samples contain no quote, backslash or control character, so they can go into the
        // JSON text without escaping.
        doc.replace(at, placeholder.size(), "\"value\": \"" + std::string(s.text) + "\"");

        PSP_MEMTAG tag = nullptr;
        ASSERT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
        KIV_VALUE text{};
        text.status = vsOKAY;
        text.type = KIV_CHAR;
        text.vt.cv = s.text;
        // Counts the closing zero, as the length of a character value does.
        text.len = strlen(s.text) + 1;
        KIV_VALUE want{};
        const KIV_RETCODE converted =
            kiv_valueConvert(&want, &text, s.type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, tag);
        DBSTATS *back = nullptr;
        // Negative codes are failures. A conversion that returns zero or more but leaves a status
        // other than vsOKAY also counts as a refusal, and the reader must then refuse the
        // document.
        if (converted < 0 || want.status != vsOKAY) {
            EXPECT_EQ(eBADCAT, readDoc(doc, &back));
        } else {
            ASSERT_EQ(sOKAY, readDoc(doc, &back));
            // Checked field by field and not with kiv_valueEqual, since two records can stand for
            // the same number and still differ in length, elements or tag.
            const KIV_VALUE &got = back->ts_data[0].cs_data[1].histoval[0];
            EXPECT_EQ(want.status, got.status);
            EXPECT_EQ(want.type, got.type);
            EXPECT_EQ(want.elts, got.elts);
            EXPECT_EQ(want.len, got.len);
            // Compares the stored bits, not the number: as doubles -0.0 and 0.0 are equal, but
            // their sign bits differ, so a lost sign is noticed here.
            EXPECT_EQ(want.vt.u64v, got.vt.u64v);
            // The reader knows nothing of this test's tag, so the two can agree only if neither
            // record carries the tag it was made under.
            EXPECT_EQ(want.tag, got.tag);
        }
        // After a refusal back is still null, so this relies on statsFree accepting null.
        statsFree(back);
        PSP_FREE_TAG(tag);
    }
}

} // namespace
