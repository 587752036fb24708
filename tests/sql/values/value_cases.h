// value_cases.h - typed values for the tests of the value operations: one
// constructor per kind, decimals and texts kept alive in a tag, and the
// error contexts the operations take.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kivbcd.h"
#include "kivdate.h"
#include "kivtest.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/values/value_ops.h"

namespace value_cases {

// Makes KIV_VALUE operands by hand for tests. Most constructors start from typed, which sets an
// okay status and the kind, then fill the member of vt that belongs to that kind, so kind and
// payload agree. Dates and timestamps pack their calendar part through day. Decimals, texts and
// arrays hold only a pointer in the value, so they come from a Store and must not be used after
// that Store is gone.
inline KIV_VALUE typed(KIV_TYPE type) {
    KIV_VALUE v;
    kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
    return v;
}

inline KIV_VALUE i8(int8_t x) {
    KIV_VALUE v = typed(KIV_INT8);
    v.vt.i8v = x;
    return v;
}
inline KIV_VALUE u8(uint8_t x) {
    KIV_VALUE v = typed(KIV_UINT8);
    v.vt.u8v = x;
    return v;
}
inline KIV_VALUE i16(int16_t x) {
    KIV_VALUE v = typed(KIV_INT16);
    v.vt.i16v = x;
    return v;
}
inline KIV_VALUE u16(uint16_t x) {
    KIV_VALUE v = typed(KIV_UINT16);
    v.vt.u16v = x;
    return v;
}
inline KIV_VALUE i32(int32_t x) {
    KIV_VALUE v = typed(KIV_INT32);
    v.vt.i32v = x;
    return v;
}
inline KIV_VALUE u32(uint32_t x) {
    KIV_VALUE v = typed(KIV_UINT32);
    v.vt.u32v = x;
    return v;
}
inline KIV_VALUE i64(int64_t x) {
    KIV_VALUE v = typed(KIV_INT64);
    v.vt.i64v = x;
    return v;
}
inline KIV_VALUE u64(uint64_t x) {
    KIV_VALUE v = typed(KIV_UINT64);
    v.vt.u64v = x;
    return v;
}
inline KIV_VALUE flt(float x) {
    KIV_VALUE v = typed(KIV_FLOAT);
    v.vt.fv = x;
    return v;
}
inline KIV_VALUE dbl(double x) {
    KIV_VALUE v = typed(KIV_DOUBLE);
    v.vt.dv = x;
    return v;
}
inline KIV_VALUE boolean(bool x) {
    KIV_VALUE v = typed(KIV_BOOL);
    v.vt.bv = x ? 1 : 0;
    return v;
}
// The kind stays known while the status says NULL; no payload is stored here, so only status and
// type carry meaning.
inline KIV_VALUE nullOf(KIV_TYPE type) {
    KIV_VALUE v;
    kiv_valueInitWithStatusAndType(&v, vsNULL, type);
    return v;
}
inline KIV_VALUE untyped() {
    KIV_VALUE v;
    kiv_valueInit(&v);
    return v;
}
// Works on a copy, so the caller's value keeps its status; a pointer payload is still shared
// between the two.
inline KIV_VALUE withStatus(KIV_VALUE v, VAL_STATUS s) {
    v.status = s;
    return v;
}

inline KIV_PACKED_DATE_T day(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T date{y, m, d};
    KIV_PACKED_DATE_T packed = 0;
    // A date that does not pack records a failure but does not end the test, because EXPECT_EQ
    // lets the function still return a value.
    EXPECT_EQ(sOKAY, kiv_datePack(&date, &packed));
    return packed;
}
inline KIV_VALUE date(int32_t y, uint16_t m, uint16_t d) {
    KIV_VALUE v = typed(KIV_DATE);
    v.vt.dtv = day(y, m, d);
    return v;
}
// Time of day from seconds and ten-thousandths.
inline KIV_VALUE timeOfDay(uint32_t seconds, uint32_t ticks = 0) {
    KIV_VALUE v = typed(KIV_TIME);
    // One second is 10000 units: 3661 seconds and 25 ticks give 36610025. A full day, 864000000,
    // fits in 32 bits.
    v.vt.tmv = seconds * 10000 + ticks;
    return v;
}
inline KIV_VALUE timestamp(int32_t y, uint16_t m, uint16_t d, uint32_t seconds, uint32_t ticks = 0) {
    KIV_VALUE v = typed(KIV_TIMESTAMP);
    v.vt.tsv.date = day(y, m, d);
    // Date and time are stored apart and nothing carries over: 86400 seconds does not move the
    // date to the next day.
    v.vt.tsv.time = seconds * 10000 + ticks;
    return v;
}

// Values whose payload lives in a tag of the fixture.
class Store {
  public:
    KIV_VALUE dec(const char *text) {
        auto *b = kiv::tagNew<KIV_BCD_T>(tag_);
        EXPECT_EQ(sOKAY, kiv_bcdFromString(text, b)) << text;
        KIV_VALUE v = typed(KIV_BCD);
        v.vt.bcd = b;
        // The length is that of the decimal record, not of the text it was parsed from.
        v.len = sizeof(KIV_BCD_T);
        return v;
    }
    KIV_VALUE text(const char *s, KIV_TYPE type = KIV_CHAR) {
        KIV_VALUE v = typed(type);
        v.vt.cv = kiv::tagStrdup(tag_, s);
        // The length counts the terminating zero: "abc" gives 4 and "" gives 1.
        v.len = strlen(s) + 1;
        return v;
    }
    template <class T>
    KIV_VALUE array(KIV_TYPE type, std::initializer_list<T> elements) {
        // The elements are copied into the tag, since the initializer list's own storage ends with
        // the call. T has to be the element type that the kind expects; nothing here checks it.
        auto *a = kiv::tagNewArray<T>(tag_, elements.size());
        size_t i = 0;
        for (T e : elements) a[i++] = e;
        KIV_VALUE v = typed(type);
        // The element count goes into elts; len stays as typed left it.
        v.elts = static_cast<uint32_t>(elements.size());
        v.vt.pv = a;
        return v;
    }
    PSP_MEMTAG tag() const { return tag_; }

  private:
    kivtest::Tag tag_;
};

// A context that keeps failures (as constant folding uses it).
inline EEE_DATA quietContext(PSP_MEMTAG tag) { return EEE_DATA{sOKAY, nullptr, tag}; }

} // namespace value_cases
