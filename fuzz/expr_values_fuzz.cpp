// expr_values_fuzz.cpp - libFuzzer target for the value operations of SQL
// expressions over random typed pairs.
//
// The input is a run of 18-byte records: a kind byte and 8 payload bytes
// for each side. The kind chooses the type (every integer class, BOOL,
// FLOAT, DOUBLE, a decimal made from the payload's integer, DATE, TIME,
// TIMESTAMP, a short text, NULL, or an untyped value). Every operator runs
// on every pair with a context that keeps failures, the result written
// over a copy of the left operand as the evaluator does; none may crash.
// Where both sides are numbers, the comparison's sign must equal an exact
// reference (long double holds every operand here exactly), and for every
// pair a < b must agree with b > a.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kivbcd.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "sql/values/value_ops.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr size_t kSide = 9;
constexpr size_t kRecord = 2 * kSide;
constexpr KIV_BCD_ROUNDING_MODE kMode = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;

struct Side {
    KIV_VALUE v;
    bool number = false;
    long double exact = 0;
    KIV_BCD_T bcd;
    char text[9];
};

void make(const uint8_t *p, Side *s) {
    uint64_t bits = 0;
    std::memcpy(&bits, p + 1, sizeof bits);
    int64_t sbits = 0;
    std::memcpy(&sbits, &bits, sizeof sbits);
    kiv_valueInit(&s->v);
    s->number = true;
    switch (p[0] % 18) {
        case 0:
            kiv_valueSetInt8(&s->v, static_cast<int8_t>(bits));
            s->exact = s->v.vt.i8v;
            break;
        case 1:
            kiv_valueSetUInt8(&s->v, static_cast<uint8_t>(bits));
            s->exact = s->v.vt.u8v;
            break;
        case 2:
            kiv_valueSetInt16(&s->v, static_cast<int16_t>(bits));
            s->exact = s->v.vt.i16v;
            break;
        case 3:
            kiv_valueSetUInt16(&s->v, static_cast<uint16_t>(bits));
            s->exact = s->v.vt.u16v;
            break;
        case 4:
            kiv_valueSetInt32(&s->v, static_cast<int32_t>(bits));
            s->exact = s->v.vt.i32v;
            break;
        case 5:
            kiv_valueSetUInt32(&s->v, static_cast<uint32_t>(bits));
            s->exact = s->v.vt.u32v;
            break;
        case 6:
            kiv_valueSetInt64(&s->v, sbits);
            s->exact = static_cast<long double>(sbits);
            break;
        case 7:
            kiv_valueSetUInt64(&s->v, bits);
            s->exact = static_cast<long double>(bits);
            break;
        case 8:
            kiv_valueSetBoolean(&s->v, (bits & 1) != 0 ? 1 : 0);
            s->exact = static_cast<long double>(bits & 1);
            break;
        case 9: {
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            kiv_valueSetFloat(&s->v, f);
            s->exact = f;
            break;
        }
        case 10: {
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            kiv_valueSetDouble(&s->v, d);
            s->exact = d;
            break;
        }
        case 11:
            check(kiv_bcdFromInt64(sbits, &s->bcd) == sOKAY);
            kiv_valueInitWithStatusAndType(&s->v, vsOKAY, KIV_BCD);
            s->v.vt.bcd = &s->bcd;
            s->v.len = sizeof s->bcd;
            s->exact = static_cast<long double>(sbits);
            break;
        case 12:
            s->number = false;
            kiv_valueSetDate(&s->v, static_cast<KIV_PACKED_DATE_T>(bits % (KIV_MAX_PACKED_DATE + 2)));
            break;
        case 13:
            s->number = false;
            kiv_valueSetTime(&s->v, static_cast<KIV_PACKED_TIME_T>(bits % KIV_TIME_TICKS_PER_DAY));
            break;
        case 14:
            s->number = false;
            kiv_valueSetTimestamp(&s->v, KIV_PACKED_TIMESTAMP_T{static_cast<uint32_t>(bits >> 32) % 3652060,
                                                                static_cast<uint32_t>(bits) % 864000000});
            break;
        case 15:
            s->number = false;
            std::memcpy(s->text, p + 1, 8);
            s->text[8] = '\0';
            kiv_valueInitWithStatusAndType(&s->v, vsOKAY, (p[0] & 0x80) != 0 ? KIV_WVARCHAR : KIV_VARCHAR);
            s->v.vt.cv = s->text;
            s->v.len = std::strlen(s->text) + 1;
            break;
        case 16:
            s->number = false;
            kiv_valueInitWithStatusAndType(&s->v, vsNULL, KIV_INT32);
            break;
        default:
            s->number = false;
            break;
    }
}

int16_t reference(long double a, long double b) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb) return static_cast<int16_t>(na - nb);
    return static_cast<int16_t>((a > b) - (a < b));
}

PSP_MEMTAG g_tag = nullptr;

void runPair(const Side &l, const Side &r) {
    EEE_DATA cx{sOKAY, nullptr, g_tag};
    const int16_t lr = eeeCompare(&l.v, &r.v, kMode, &cx);
    const KIV_RETCODE lrStat = cx.stat;
    cx.stat = sOKAY;
    const int16_t rl = eeeCompare(&r.v, &l.v, kMode, &cx);
    check(lr >= -1 && lr <= 1);
    if (lrStat == sOKAY && cx.stat == sOKAY) check(lr == -rl);
    if (l.number && r.number) check(lr == reference(l.exact, r.exact));

    using Arith = KIV_VALUE *(*)(const KIV_VALUE *, const KIV_VALUE *, KIV_BCD_ROUNDING_MODE, KIV_VALUE *, EEE_DATA *);
    for (Arith f : {eeeAddVal, eeeSubVal, eeeMultVal, eeeDivVal}) {
        KIV_VALUE res = l.v;
        cx.stat = sOKAY;
        KIV_VALUE *out = f(&res, &r.v, kMode, &res, &cx);
        check((out == nullptr) == (cx.stat != sOKAY));
    }
    KIV_VALUE res = l.v;
    cx.stat = sOKAY;
    check((eeeModVal(&res, &r.v, &res, &cx) == nullptr) == (cx.stat != sOKAY));
    res = l.v;
    cx.stat = sOKAY;
    check((eeeCatVal(&res, &r.v, &res, &cx) == nullptr) == (cx.stat != sOKAY));
    for (int32_t op : {EEE_REL_EQ, EEE_REL_NE, EEE_REL_LT, EEE_REL_LE, EEE_REL_GT, EEE_REL_GE}) {
        cx.stat = sOKAY;
        KIV_VALUE truth;
        if (eeeRelCompare(op, &l.v, &r.v, kMode, &truth, &cx) != nullptr)
            check(truth.type == KIV_INT16 && truth.vt.i16v >= -1 && truth.vt.i16v <= 1);
    }
    (void)valTypeCheck(l.v.type, r.v.type);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(g_tag != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        Side l;
        Side r;
        make(data + at, &l);
        make(data + at + kSide, &r);
        runPair(l, r);
    }
    psp_freeTagMem(g_tag, KIV_FALSE, __FILE__, __LINE__); // the results, the tag kept
    return 0;
}
