// expr_code_test.cpp - the byte layout of expression code: every kind of
// value record is written, read back and shown as the listing shows it, with
// its exact length; and one table of damaged segments, each refused by the
// disassembler. Every decode runs over a buffer of exactly the bytes given,
// so AddressSanitizer sees a read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kivbcd.h"
#include "kivtest.h"
#include "kivuuid.h"
#include "kivvalue.h"
#include "sql/compiler/expr_code.h"
#include "sql/sql_expr.h"

namespace {
// Everything carries the file's name: test files share translation units.
namespace expr_code_test {

using Bytes = std::vector<uint8_t>;

// Storage that the values of the table point to.
const char kWide[] = "gr\xC3\xBC\xC3\x9F"
                     "e";
const uint8_t kBin[] = {0x01, 0x02, 0xFF};
const int16_t kShorts[] = {1, -2, 3};
const double kDoubles[] = {0.5, -1.0};
const KIV_PACKED_TIMESTAMPTZ_T kTstz = {20260101, 3600, -60};

KIV_VALUE scalar(KIV_TYPE type, uint64_t bits, VAL_STATUS status = vsOKAY) {
    KIV_VALUE v{};
    v.status = status;
    v.type = type;
    v.vt.u64v = bits;
    return v;
}

KIV_VALUE text(KIV_TYPE type, const char *s) {
    KIV_VALUE v = scalar(type, 0);
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}

KIV_VALUE bytes(KIV_TYPE type, const void *p, size_t n, uint32_t elts = 0) {
    KIV_VALUE v = scalar(type, 0);
    v.vt.pv = p;
    v.len = elts == 0 ? n : 0;
    v.elts = elts;
    return v;
}

KIV_VALUE decimal() {
    static KIV_BCD_T bcd;
    EXPECT_EQ(sOKAY, kiv_bcdFromString("-12.5", &bcd));
    KIV_VALUE v = scalar(KIV_BCD, 0);
    v.vt.bcd = &bcd;
    v.len = sizeof bcd;
    return v;
}

KIV_VALUE uuid() {
    static KIV_UUID_T u;
    EXPECT_EQ(sOKAY, kiv_uuidFromString("01234567-89ab-cdef-0123-456789abcdef", &u));
    return bytes(KIV_UUID, &u, sizeof u);
}

KIV_VALUE dbl(double d) {
    KIV_VALUE v = scalar(KIV_DOUBLE, 0);
    v.vt.dv = d;
    return v;
}

KIV_VALUE flt(float f) {
    KIV_VALUE v = scalar(KIV_FLOAT, 0);
    v.vt.fv = f;
    return v;
}

KIV_VALUE i64(KIV_TYPE type, int64_t x) {
    KIV_VALUE v = scalar(type, 0);
    v.vt.i64v = x;
    return v;
}

struct RecordCase {
    const char *name;
    KIV_VALUE value;
    size_t reclen; // bytes of the whole record
    const char *text;
};

std::vector<RecordCase> recordCases() {
    return {
        {"char", text(KIV_CHAR, "ab"), 9 + 3, "CHAR 'ab'"},
        {"empty_varchar", text(KIV_VARCHAR, ""), 9 + 1, "VARCHAR ''"},
        {"wchar", text(KIV_WCHAR, kWide), 9 + 8,
         "WCHAR 'gr\xC3\xBC\xC3\x9F"
         "e'"},
        {"wvarchar", text(KIV_WVARCHAR, kWide), 9 + 8,
         "WVARCHAR 'gr\xC3\xBC\xC3\x9F"
         "e'"},
        {"wchar_utf8", text(KIV_WCHAR_UTF8, "x"), 9 + 2, "WCHAR_UTF8 'x'"},
        {"wvarchar_utf8", text(KIV_WVARCHAR_UTF8, "yz"), 9 + 3, "WVARCHAR_UTF8 'yz'"},
        {"binary", bytes(KIV_BINARY, kBin, sizeof kBin), 9 + 2 + 3, "BINARY X'0102FF'"},
        {"empty_varbinary", bytes(KIV_VARBINARY, kBin, 0), 9 + 2, "VARBINARY X''"},
        {"decimal", decimal(), 9 + 37, "BCD -12.5"},
        {"uuid", uuid(), 9 + 16, "UUID 01234567-89ab-cdef-0123-456789abcdef"},
        {"timestamptz", bytes(KIV_TIMESTAMPTZ, &kTstz, sizeof kTstz), 9 + 12, "TIMESTAMPTZ 20260101:3600-60"},
        {"int16_array", bytes(KIV_INT16, kShorts, 0, 3), 9 + 6, "INT16[3] {1, -2, 3}"},
        {"double_array", bytes(KIV_DOUBLE, kDoubles, 0, 2), 9 + 16, "DOUBLE[2] {0.5, -1}"},
        {"bool", scalar(KIV_BOOL, 1), 9 + 4, "BOOL 1"},
        {"int8", scalar(KIV_INT8, 0xF8), 9 + 1, "INT8 -8"},
        {"uint8", scalar(KIV_UINT8, 200), 9 + 1, "UINT8 200"},
        {"int16", scalar(KIV_INT16, 0xFED4), 9 + 2, "INT16 -300"},
        {"uint16", scalar(KIV_UINT16, 60000), 9 + 2, "UINT16 60000"},
        {"int32", scalar(KIV_INT32, 0xFFFFFFFB), 9 + 4, "INT32 -5"},
        {"uint32", scalar(KIV_UINT32, 4000000000u), 9 + 4, "UINT32 4000000000"},
        {"int64", i64(KIV_INT64, -9000000000000000000), 9 + 8, "INT64 -9000000000000000000"},
        {"uint64", scalar(KIV_UINT64, UINT64_MAX), 9 + 8, "UINT64 18446744073709551615"},
        {"float", flt(1.5f), 9 + 4, "FLOAT 1.5"},
        {"double", dbl(0.1), 9 + 8, "DOUBLE 0.10000000000000001"},
        {"date", scalar(KIV_DATE, 20260315), 9 + 4, "DATE 20260315"},
        {"time", scalar(KIV_TIME, 45000), 9 + 4, "TIME 45000"},
        {"timestamp", scalar(KIV_TIMESTAMP, 123456789012), 9 + 8, "TIMESTAMP 123456789012"},
        {"rowid", scalar(KIV_ROWID, 77), 9 + 8, "ROWID 77"},
        {"paramref", scalar(KIV_PARAMREF, 3), 9 + 2, "PARAMREF 3"},
        {"procvar", scalar(KIV_PROCVAR, 2), 9 + 2, "PROCVAR 2"},
        {"globalvar", scalar(KIV_GLOBALVAR, 1), 9 + 2, "GLOBALVAR 1"},
        {"outerref", scalar(KIV_OUTERREF, 4), 9 + 2, "OUTERREF 4"},
        {"subquery", scalar(KIV_SUBQUERY, 85), 9 + 2, "SUBQUERY 85"},
        {"noval", scalar(KIV_NOVAL, 0, vsNOVAL), 9, "NOVAL noval"},
        {"typed_null", scalar(KIV_INT32, 0, vsNULL), 9, "INT32 null"},
        {"null_text", scalar(KIV_CHAR, 0, vsNULL), 9, "CHAR null"},
        {"zerodiv", scalar(KIV_ZERODIV, 0, vsERROR), 9, "ZERODIV error"},
        {"default_current", scalar(KIV_DEFAULT_CURRENT, 0), 9, "DEFAULT_CURRENT"},
    };
}

// The payload bytes a value stands for, for comparison.
std::string payload(const KIV_VALUE &v) {
    size_t fixed = 0;
    switch (sscValueRecordShape(v.status, v.type, v.elts, &fixed)) {
        case exprPayloadText:
            return v.vt.cv;
        case exprPayloadBinary:
            return std::string(static_cast<const char *>(v.vt.pv), v.len);
        case exprPayloadFixed:
            return std::string(reinterpret_cast<const char *>(&v.vt), fixed);
        case exprPayloadPointed:
            return std::string(static_cast<const char *>(v.vt.pv), fixed);
        default:
            return "";
    }
}

Bytes record(const KIV_VALUE &v) {
    Bytes b(sscValueRecordSize(&v));
    size_t written = 0;
    EXPECT_EQ(sOKAY, sscValueRecordWrite(&v, b.data(), b.size(), &written));
    EXPECT_EQ(b.size(), written);
    return b;
}

TEST(ExprValueRecord, EveryKindRoundTripsWithItsLengthAndText) {
    for (const RecordCase &c : recordCases()) {
        SCOPED_TRACE(c.name);
        const Bytes b = record(c.value);
        ASSERT_EQ(c.reclen, b.size());
        EXPECT_EQ(c.value.status, b[0]);
        // Read from a buffer of exactly the record: a read past it is seen.
        Bytes exact(b);
        exact.shrink_to_fit();
        EXPR_VALREC rec;
        ASSERT_EQ(sOKAY, sscValueRecordRead(exact.data(), exact.size(), &rec));
        EXPECT_EQ(c.reclen, rec.reclen);
        KIV_VALUE back;
        sscValueRecordValue(&rec, &back);
        EXPECT_EQ(c.value.status, back.status);
        EXPECT_EQ(c.value.type, back.type);
        EXPECT_EQ(c.value.elts, back.elts);
        EXPECT_EQ(payload(c.value), payload(back));
        char shown[200];
        sscValueRecordText(&rec, shown, sizeof shown);
        EXPECT_STREQ(c.text, shown);
        // Every shorter prefix is refused.
        for (size_t n = 0; n < exact.size(); n++) {
            Bytes cut(exact.begin(), exact.begin() + static_cast<ptrdiff_t>(n));
            cut.shrink_to_fit();
            EXPECT_EQ(eDBCORRUPTED, sscValueRecordRead(cut.data(), cut.size(), &rec)) << n;
        }
    }
}

TEST(ExprValueRecord, ValuesNoRecordCanCarryAreRefused) {
    static const char big[70000] = {};
    const KIV_VALUE refused[] = {
        bytes(KIV_BINARY, big, sizeof big), // a binary length is a uint16
        bytes(KIV_CHAR, kBin, 0, 3),        // an array of a type without a fixed size
        scalar(KIV_KIVVALUE, 0),            // no code carries a pointer
        scalar(static_cast<KIV_TYPE>(0x77), 0),
    };
    for (const KIV_VALUE &v : refused) {
        EXPECT_EQ(0u, sscValueRecordSize(&v)) << v.type;
        uint8_t buf[64];
        size_t written = 0;
        EXPECT_EQ(eSTRTOOLONG, sscValueRecordWrite(&v, buf, sizeof buf, &written)) << v.type;
    }
    // Room short of the record.
    const KIV_VALUE v = text(KIV_CHAR, "abc");
    uint8_t buf[12];
    size_t written = 0;
    EXPECT_EQ(eSTRTOOLONG, sscValueRecordWrite(&v, buf, sizeof buf, &written));
}

// Builds code by hand.
struct Code {
    Bytes b;
    Code &op(uint8_t o) {
        b.push_back(o);
        return *this;
    }
    Code &i16(uint8_t o, int16_t x) {
        b.push_back(o);
        b.push_back(static_cast<uint8_t>(x & 0xFF));
        b.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
        return *this;
    }
    Code &value(uint8_t o, const KIV_VALUE &v) {
        b.push_back(o);
        const Bytes r = record(v);
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    Code &raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
};

KIV_RETCODE check(const Bytes &b, size_t *count = nullptr) {
    Bytes exact(b);
    exact.shrink_to_fit();
    return sscCodeCheck(exact.data(), exact.size(), count);
}

std::string listing(const Bytes &b, uint32_t flags) {
    kivtest::Tag tag;
    Bytes exact(b);
    exact.shrink_to_fit();
    char *text = nullptr;
    EXPECT_EQ(sOKAY, sscCodeListing(exact.data(), exact.size(), flags, tag, &text));
    return text != nullptr ? text : "";
}

TEST(ExprDisassembler, WideTextKeepsTheCodeAligned) {
    // A wide constant carries its bytes like narrow text, so what follows
    // it is read at its own start.
    const Bytes b = Code{}.value(OP_VALUE, text(KIV_WVARCHAR, kWide)).i16(OP_READ, 2).op(OP_CAT).op(OP_END).b;
    size_t count = 0;
    ASSERT_EQ(sOKAY, check(b, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ("#0 value WVARCHAR 'gr\xC3\xBC\xC3\x9F"
              "e'\n#1 read 2\n#2 cat\n#3 end\n",
              listing(b, 0));
}

TEST(ExprDisassembler, ListsOffsetsOperandsAndJumpTargets) {
    // read 0; skipif 0 over (value, gt); ... the shape of x AND y.
    const Bytes b = Code{}
                        .op(OP_WHERE_BEGIN)
                        .i16(OP_READ, 0)
                        .i16(OP_SKIPIF_0, 17)
                        .i16(OP_READ, 1)
                        .value(OP_VALUE, scalar(KIV_INT16, 7))
                        .op(OP_GT)
                        .op(OP_AND)
                        .op(OP_END)
                        .b;
    EXPECT_EQ("    0  where\n"
              "    1  read 0\n"
              "    4  skipif 0 -> 24\n"
              "    7  read 1\n"
              "   10  value INT16 7\n"
              "   22  gt\n"
              "   23  and\n"
              "   24  end\n",
              listing(b, EXPR_LIST_OFFSETS));
    EXPECT_EQ("#0 where\n#1 read 0\n#2 skipif 0 -> #7\n#3 read 1\n#4 value INT16 7\n#5 gt\n#6 and\n#7 end\n",
              listing(b, 0));
}

// An expression as the emitter leaves it may jump to its very end, where
// the code that follows begins; a whole segment may not.
TEST(ExprDisassembler, OnlyAnOpenExpressionMayJumpToItsEnd) {
    const Bytes b = Code{}.i16(OP_READ, 0).i16(OP_SKIPIF_1, 4).i16(OP_READ, 1).op(OP_OR).b;
    Bytes exact(b);
    exact.shrink_to_fit();
    EXPECT_EQ(sOKAY, sscCodeCheckExpr(exact.data(), exact.size()));
    EXPECT_EQ(eDBCORRUPTED, sscCodeCheck(exact.data(), exact.size(), nullptr));
    exact.push_back(OP_END);
    EXPECT_EQ(sOKAY, sscCodeCheck(exact.data(), exact.size(), nullptr));
    const Bytes past = Code{}.i16(OP_READ, 0).i16(OP_SKIPIF_1, 5).i16(OP_READ, 1).op(OP_OR).b;
    EXPECT_EQ(eDBCORRUPTED, sscCodeCheckExpr(past.data(), past.size()));
}

TEST(ExprDisassembler, EveryOpcodeTheCompilerWritesHasItsName) {
    // The names of the debug listing, and refusal of everything else.
    const std::pair<uint8_t, const char *> names[] = {
        {OP_ADD, "add"},
        {OP_MODULO, "mod"},
        {OP_CHGSIGN, "chg sign"},
        {OP_CAT, "cat"},
        {OP_STAREQ, "star eq"},
        {OP_IS, "is null"},
        {OP_NOTIS, "is not null"},
        {OP_OREAD, "outer ref read"},
        {OP_VALUE, "value"},
        {OP_END, "end"},
        {OP_AGGDIST, "aggregate distinct"},
        {OP_CONVERT_FMT, "convert formatted"},
        {OP_DONECASE, "done case"},
        {OP_ENDCASE, "end case"},
        {OP_ARRAYREF, "array reference"},
    };
    for (const auto &[op, name] : names) EXPECT_STREQ(name, sscCodeOpName(op)) << int{op};
    const uint8_t never[] = {1,       3,       OP_CONVERT_WFMT, OP_RELOPS, OP_EXISTS, OP_NOTEXISTS, OP_COND, OP_NOT,
                             OP_COPY, OP_CASE, OP_NEXTCASE,     OP_WHEN,   OP_ELSE,   145,          255};
    for (uint8_t op : never) EXPECT_EQ(nullptr, sscCodeOpName(op)) << int{op};
}

struct BadCase {
    const char *name;
    Bytes code;
};

std::vector<BadCase> badCases() {
    KIV_VALUE wrongOuter = scalar(KIV_INT16, 4);
    Bytes noTerminator = Code{}.value(OP_VALUE, text(KIV_CHAR, "abc")).b;
    noTerminator.back() = 'd';
    Bytes longBinary = Code{}.value(OP_VALUE, bytes(KIV_BINARY, kBin, sizeof kBin)).b;
    longBinary[10] = 4; // says 4 bytes, 3 follow
    Bytes badStatus = Code{}.value(OP_VALUE, scalar(KIV_INT32, 1)).b;
    badStatus[1] = 9;
    Bytes badType = Code{}.value(OP_VALUE, scalar(KIV_INT32, 1)).b;
    badType[6] = 0x77;
    Bytes typeBeyondCodes = Code{}.value(OP_VALUE, scalar(KIV_INT32, 1)).b;
    std::memset(typeBeyondCodes.data() + 6, 0xFF, 4); // no code of the type enumeration
    Bytes hugeArray = Code{}.value(OP_VALUE, bytes(KIV_INT64, kDoubles, 0, 2)).b;
    hugeArray[2] = hugeArray[3] = hugeArray[4] = hugeArray[5] = 0xFF;
    return {
        {"unknown_opcode", Code{}.op(OP_NOT).op(OP_END).b},
        {"convert_unicode_formatted", Code{}.op(OP_CONVERT_WFMT).b},
        {"next_case", Code{}.i16(OP_NEXTCASE, 0).op(OP_END).b},
        {"byte_255", Code{}.op(255).b},
        {"operand_cut", Code{}.op(OP_READ).raw({1}).b},
        {"operand_missing", Code{}.op(OP_SCALAR).b},
        {"record_head_cut", Code{}.op(OP_VALUE).raw({1, 0, 0, 0, 0, 2}).b},
        {"text_without_terminator", noTerminator},
        {"binary_longer_than_code", longBinary},
        {"fixed_payload_cut",
         [] {
             Bytes b = Code{}.value(OP_VALUE, scalar(KIV_INT64, 1)).b;
             b.pop_back();
             return b;
         }()},
        {"array_longer_than_code", hugeArray},
        {"array_of_text", Code{}.op(OP_VALUE).raw({1, 2, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0}).b},
        {"unknown_status", badStatus},
        {"unknown_type", badType},
        {"type_beyond_every_code", typeBeyondCodes},
        {"outer_read_of_a_number", Code{}.value(OP_OREAD, wrongOuter).b},
        {"outer_read_null", Code{}.value(OP_OREAD, scalar(KIV_OUTERREF, 0, vsNULL)).b},
        {"negative_jump", Code{}.i16(OP_READ, 0).i16(OP_SKIPIF_0, -3).op(OP_END).b},
        {"jump_into_an_operand", Code{}.i16(OP_SKIPIF_1, 1).i16(OP_READ, 0).op(OP_OR).op(OP_END).b},
        {"jump_past_the_end", Code{}.i16(OP_DONECASE, 5).op(OP_END).b},
        {"jump_to_the_end", Code{}.i16(OP_DONECASE, 1).op(OP_END).b},
        {"jump_over_a_bad_opcode", Code{}.i16(OP_SKIPIF_0, 1).op(OP_COPY).op(OP_END).b},
    };
}

TEST(ExprDisassembler, DamagedCodeIsRefused) {
    for (const BadCase &c : badCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eDBCORRUPTED, check(c.code));
        kivtest::Tag tag;
        char *text = nullptr;
        Bytes exact(c.code);
        exact.shrink_to_fit();
        EXPECT_EQ(eDBCORRUPTED, sscCodeListing(exact.data(), exact.size(), 0, tag, &text));
    }
}

TEST(ExprDisassembler, EveryPrefixOfGoodCodeDecodesOrIsRefused) {
    // Cutting good code anywhere never makes the decoder read past the cut;
    // a cut inside an instruction or a skipped stretch is refused.
    const Bytes b = Code{}
                        .op(OP_IF)
                        .i16(OP_READ, 0)
                        .i16(OP_SKIPIF_0, 18)
                        .value(OP_VALUE, text(KIV_CHAR, "then"))
                        .i16(OP_DONECASE, 16)
                        .value(OP_VALUE, text(KIV_CHAR, "else"))
                        .op(OP_ENDCASE)
                        .op(OP_END)
                        .b;
    ASSERT_EQ(sOKAY, check(b));
    const size_t boundaries[] = {0, 1, 4}; // prefixes of whole instructions without an open jump
    for (size_t n = 0; n < b.size(); n++) {
        const Bytes cut(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
        const bool whole = std::find(std::begin(boundaries), std::end(boundaries), n) != std::end(boundaries);
        EXPECT_EQ(whole ? sOKAY : eDBCORRUPTED, check(cut)) << n;
    }
}

} // namespace expr_code_test
} // namespace
