// row_caches_test.cpp - the four row caches of the executor, driven
// through their own callbacks and through the cached B-tree:
//   - an entry written to its slot and loaded back is the entry it was, for
//     every type, NULL, no value, the empty text and every text length up
//     to what the slot holds, in "distinct", "groupby", "subq_nc" and
//     "subq_c" (there with two outer reference values);
//   - a value one byte too long for its slot is refused with eSQL_SYSTEM and
//     nothing is written past the slot; the group cache's column checks
//     raise their own texts;
//   - a slot whose lengths overrun it loads as eDBCORRUPTED;
//   - a group cache spilled to its file gives back every group in order,
//     finds each, and reading it again takes no more memory;
//   - GROUP BY queries with more groups than the cache holds in memory
//     give the groups they give with a large cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "exec_run.h"
#include "kivbcd.h"
#include "kivvalue.h"
#include "row_cache_state.h"
#include "sql/exec/row_caches.h"
#include "sql/values/value_ops.h"

namespace {

using kiv::exec::kSlotValueHead;
using kiv::exec::slotValueRoom;
using kivtest::exec::RowCacheState;

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint64_t kTextLen = 40; // the column length of the text cases

KIV_VALUE typed(KIV_TYPE type, VAL_STATUS status = vsOKAY) {
    KIV_VALUE v{};
    v.status = status;
    v.type = type;
    return v;
}

KIV_VALUE word(KIV_TYPE type, uint64_t bits, VAL_STATUS status = vsOKAY) {
    KIV_VALUE v = typed(type, status);
    v.vt.u64v = bits;
    return v;
}

// A value whose payload (len bytes of data) lives in the test's storage.
KIV_VALUE pointed(KIV_TYPE type, const void *data, size_t len, VAL_STATUS status = vsOKAY) {
    KIV_VALUE v = typed(type, status);
    v.vt.pv = data;
    v.len = len;
    return v;
}

// One value to write and read back: its payload bytes (0 for a value held
// in its word) and the column length its slot is sized for.
struct SlotCase {
    std::string name;
    KIV_VALUE value;
    size_t payload;
    uint64_t maxlen;
};

// Whether the word carries meaning (a pointer type without a payload has
// none: NULL, no value).
bool wordMatters(const SlotCase &c) {
    const uint32_t cls = static_cast<uint32_t>(c.value.type) & 0xFu;
    const bool lob = (static_cast<uint32_t>(c.value.type) & 0x1000u) != 0;
    const bool ptr = cls == 8 || cls == 6 || cls == 5 || cls == 9 || c.value.type == KIV_TIMESTAMPTZ;
    return c.payload == 0 && (lob || !ptr);
}

void expectSame(const SlotCase &c, const KIV_VALUE &got, const std::string &where) {
    SCOPED_TRACE(c.name + " in " + where);
    const KIV_VALUE &want = c.value;
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.status, got.status);
    EXPECT_EQ(0u, got.elts);
    EXPECT_EQ(want.len, got.len);
    if (c.payload > 0) {
        ASSERT_NE(nullptr, got.vt.pv);
        EXPECT_NE(want.vt.pv, got.vt.pv) << "a copy, not the written pointer";
        EXPECT_EQ(0, std::memcmp(want.vt.pv, got.vt.pv, c.payload));
    } else if (wordMatters(c)) {
        EXPECT_EQ(want.vt.u64v, got.vt.u64v);
    }
}

// Texts, bytes and other payloads the cases point at, kept for the test.
struct Payloads {
    std::string longest = std::string(slotValueRoom(kTextLen) - kSlotValueHead - 1, 'x');
    std::string utf8 = "\xc3\xa9t\xc3\xa9";
    std::vector<uint8_t> bytes{0, 1, 0, 255, 0};
    std::vector<uint8_t> longestBytes = std::vector<uint8_t>(slotValueRoom(kTextLen) - kSlotValueHead, 0);
    KIV_BCD_T bcd{};
    KIV_UUID_T uuid{};
    KIV_PACKED_TIMESTAMPTZ_T tstz{};
    uint8_t emptyBytes = 0;

    Payloads() {
        EXPECT_EQ(sOKAY, kiv_bcdFromString("-12345.678", &bcd));
        auto *u = reinterpret_cast<uint8_t *>(&uuid);
        for (size_t i = 0; i < sizeof uuid; i++) u[i] = static_cast<uint8_t>(0xF0 - i);
        tstz.date = 738000;
        tstz.time = 123456789;
        tstz.tz = -330;
        for (size_t i = 0; i < longestBytes.size(); i++) longestBytes[i] = static_cast<uint8_t>(i * 37);
    }
};

std::vector<SlotCase> slotCases(const Payloads &p) {
    double negZero = -0.0;
    uint64_t nz = 0;
    std::memcpy(&nz, &negZero, sizeof nz);
    double nan = std::nan("");
    uint64_t nanBits = 0;
    std::memcpy(&nanBits, &nan, sizeof nanBits);
    float f = 1.5f;
    uint32_t fBits = 0;
    std::memcpy(&fBits, &f, sizeof fBits);
    const auto text = [](KIV_TYPE t, const std::string &s, VAL_STATUS st = vsOKAY) {
        return pointed(t, s.c_str(), s.size() + 1, st);
    };
    static const std::string empty;
    static const std::string abc = "abc";
    return {
        {"INT8", word(KIV_INT8, 0xFB), 0, 8},
        {"UINT8", word(KIV_UINT8, 250), 0, 8},
        {"INT16", word(KIV_INT16, 0x8001), 0, 8},
        {"UINT16", word(KIV_UINT16, 65535), 0, 8},
        {"INT32", word(KIV_INT32, 0x80000000u), 0, 8},
        {"UINT32", word(KIV_UINT32, 0xFFFFFFFFu), 0, 8},
        {"INT64", word(KIV_INT64, 0x8000000000000000u), 0, 8},
        {"UINT64", word(KIV_UINT64, ~uint64_t{0}), 0, 8},
        {"FLOAT", word(KIV_FLOAT, fBits), 0, 8},
        {"DOUBLE -0.0", word(KIV_DOUBLE, nz), 0, 8},
        {"DOUBLE NaN", word(KIV_DOUBLE, nanBits), 0, 8},
        {"BOOL", word(KIV_BOOL, 1), 0, 8},
        {"DATE", word(KIV_DATE, 738000), 0, 8},
        {"TIME", word(KIV_TIME, 863999999), 0, 8},
        {"TIMETZ", word(KIV_TIMETZ, 0x0000FEB600001234u), 0, 8},
        {"TIMESTAMP", word(KIV_TIMESTAMP, 0x0001234500abcdefu), 0, 8},
        {"ROWID", word(KIV_ROWID, 0x123456789abcu), 0, 8},
        {"INT32 with data loss", word(KIV_INT32, 7, vsDATALOSS), 0, 8},
        {"BLOB without a value keeps its row id", word(KIV_BLOB, 0xdeadbeef, vsNOVAL), 0, 8},
        {"DECIMAL", pointed(KIV_BCD, &p.bcd, sizeof p.bcd), sizeof p.bcd, 37},
        {"UUID", pointed(KIV_UUID, &p.uuid, sizeof p.uuid), sizeof p.uuid, 16},
        {"TIMESTAMPTZ", pointed(KIV_TIMESTAMPTZ, &p.tstz, 0), sizeof p.tstz, 12},
        {"CHAR empty", text(KIV_CHAR, empty), 1, kTextLen},
        {"CHAR longest", text(KIV_CHAR, p.longest), p.longest.size() + 1, kTextLen},
        {"VARCHAR", text(KIV_VARCHAR, abc), 4, kTextLen},
        {"VARCHAR truncated", text(KIV_VARCHAR, abc, vsTRUNCATE), 4, kTextLen},
        {"WCHAR_UTF8", text(KIV_WCHAR_UTF8, p.utf8), p.utf8.size() + 1, kTextLen},
        {"WVARCHAR_UTF8", text(KIV_WVARCHAR_UTF8, p.utf8), p.utf8.size() + 1, kTextLen},
        {"CLOB is its row id", word(KIV_CLOB, 0x5a5a000000001234u), 0, 8},
        {"BINARY with zero bytes", pointed(KIV_BINARY, p.bytes.data(), p.bytes.size()), p.bytes.size(), kTextLen},
        {"VARBINARY empty", pointed(KIV_VARBINARY, &p.emptyBytes, 0), 0, kTextLen},
        {"VARBINARY longest", pointed(KIV_VARBINARY, p.longestBytes.data(), p.longestBytes.size()),
         p.longestBytes.size(), kTextLen},
        {"BLOB is its row id", word(KIV_BLOB, 0x0000777700001234u), 0, 8},
        {"NULL INT32", typed(KIV_INT32, vsNULL), 0, 8},
        {"NULL CHAR", typed(KIV_CHAR, vsNULL), 0, kTextLen},
        {"NULL DECIMAL", typed(KIV_BCD, vsNULL), 0, 37},
        {"no value", typed(KIV_NOVAL, vsNOVAL), 0, 8},
    };
}

// A slot buffer with guard bytes behind it.
struct SlotBuffer {
    explicit SlotBuffer(uint32_t size) : size_(size), bytes_(size + kGuard, kGuardByte) {}
    uint8_t *data() { return bytes_.data(); }
    bool guardIntact() const {
        for (size_t i = size_; i < bytes_.size(); i++)
            if (bytes_[i] != kGuardByte) return false;
        return true;
    }
    uint32_t size_;
    std::vector<uint8_t> bytes_;
};

class RowCaches : public RowCacheState {
  protected:
    using Check = std::function<void(const KIV_VALUE &)>;

    // Writes item with the cache's zapper and loads it back with its
    // loader, both inside the call frame: the loaded item, or nullptr when
    // the zapper raised (the code and text in rc_, info_).
    void *zapAndLoad(B_CBT t, void *item) {
        SlotBuffer slot(t->slotsize);
        rc_ = framed([&] { t->zapfcn(t->userctx, slot.data(), t->slotsize, item); });
        EXPECT_TRUE(slot.guardIntact()) << t->name << ": written past the slot";
        if (rc_ != sOKAY) return nullptr;
        void *back = nullptr;
        KIV_RETCODE loaded = sOKAY;
        EXPECT_EQ(sOKAY, framed([&] { loaded = t->loadfcn(t->userctx, slot.data(), t->slotsize, &back); }));
        EXPECT_EQ(sOKAY, loaded) << t->name;
        return back;
    }

    KIV_VALUE copyInto(const KIV_VALUE &v, PSP_MEMTAG tag) {
        KIV_VALUE c{};
        EXPECT_EQ(sOKAY, valCopy(&c, &v, tag));
        return c;
    }

    // ---- one round trip per cache ----

    void distinct(const KIV_VALUE &v, uint64_t maxlen, const Check &check) {
        DISTDATA dd{};
        dd.disttag = newTag();
        dd.type = v.type;
        dd.len = maxlen;
        CALC_EXEC calc{};
        calc.fcode = 1006;
        calc.hstmt = stmt_;
        calc.pDistinct = &dd;
        B_CBT t = own(cxpCreateDistinctCache(sxp_, &calc));
        ASSERT_NE(nullptr, t);
        auto *k = kiv::tagNew<DISTKEY>(dd.disttag);
        k->gid = 0xC0FFEE;
        k->val = copyInto(v, dd.disttag);
        auto *back = static_cast<DISTKEY *>(zapAndLoad(t, k));
        if (back != nullptr) {
            EXPECT_EQ(0xC0FFEEu, back->gid);
            check(back->val);
        }
        destroy(t);
    }

    // Two group columns (the value's type, and an INT32) and two aggregates
    // (a COUNT, and one whose running value is the value itself).
    void groupby(const KIV_VALUE &v, uint64_t maxlen, const Check &check) {
        VAL_DESCR cols[2] = {{v.type, 0, maxlen}, {KIV_INT32, 0, 4}};
        VAL_DESCR countVals[1] = {{KIV_INT64, 0, 8}};
        VAL_DESCR minVals[1] = {{v.type, 0, maxlen}};
        CALC_EXEC calcs[2]{};
        calcs[0] = CALC_EXEC{1006, stmt_, 0, nullptr, countVals, 1, 0};
        calcs[1] = CALC_EXEC{1001, stmt_, 0, nullptr, minVals, 1, 0};
        GB_DESCR gbd{};
        gbd.nocols = 2;
        gbd.nocalcs = 2;
        gbd.grcols = cols;
        gbd.grcalcs = calcs;
        gbd.hstmt = stmt_;
        B_CBT t = own(cxpCreateGroupCache(sxp_, &gbd));
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(gbd.slotlen, t->slotsize);
        GROUPBY_REC *r = nullptr;
        ASSERT_EQ(sOKAY, framed([&] { r = cxpNewGroupRec(&gbd); }));
        r->gid = 4242;
        r->grcolvals[0] = copyInto(v, stmt_->exectag);
        r->grcolvals[1] = word(KIV_INT32, 0xFFFFFF85u);
        static_cast<KIV_VALUE *>(r->calcvals[0])[0] = word(KIV_INT64, 99);
        static_cast<KIV_VALUE *>(r->calcvals[1])[0] = copyInto(v, stmt_->exectag);
        auto *back = static_cast<GROUPBY_REC *>(zapAndLoad(t, r));
        if (back != nullptr) {
            EXPECT_EQ(4242u, back->gid);
            check(back->grcolvals[0]);
            EXPECT_EQ(KIV_INT32, back->grcolvals[1].type);
            EXPECT_EQ(-123, back->grcolvals[1].vt.i32v);
            EXPECT_EQ(99, static_cast<KIV_VALUE *>(back->calcvals[0])[0].vt.i64v);
            check(static_cast<KIV_VALUE *>(back->calcvals[1])[0]);
        }
        destroy(t);
    }

    void subqNc(const KIV_VALUE &v, uint64_t maxlen, const Check &check) {
        SUBQ_INFO q{};
        q.mtag = newTag();
        sxp_->subqp = &q;
        rcols_[0].maxlen = maxlen;
        B_CBT t = own(cxpCreateSubqueryCache(sxp_, SQ_NON_CORRELATED_BTREE));
        ASSERT_NE(nullptr, t);
        auto *item = kiv::tagNew<KIV_VALUE>(q.mtag);
        *item = copyInto(v, q.mtag);
        auto *back = static_cast<KIV_VALUE *>(zapAndLoad(t, item));
        if (back != nullptr) check(*back);
        destroy(t);
        sxp_->subqp = nullptr;
    }

    // Two outer reference values: the value and an INT32; the result is
    // the value too.
    void subqC(const KIV_VALUE &v, uint64_t maxlen, const Check &check) {
        OUTER_REF orefs[2] = {{static_cast<uint32_t>(maxlen), 1, 0}, {4, 1, 1}};
        SUBQ_INFO q{};
        q.mtag = newTag();
        q.noouterrefs = 2;
        q.orefs = orefs;
        q.subqsize = static_cast<uint16_t>(maxlen);
        sxp_->subqp = &q;
        B_CBT t = own(cxpCreateSubqueryCache(sxp_, SQ_CORRELATED_BTREE));
        ASSERT_NE(nullptr, t);
        SQ_C_DATA *e = nullptr;
        ASSERT_EQ(sOKAY, framed([&] { e = cxpNewCorrelatedEntry(sxp_); }));
        e->pOVals[0] = copyInto(v, stmt_->exectag);
        e->pOVals[1] = word(KIV_INT32, 0xFFFFFFF7u);
        e->result = copyInto(v, stmt_->exectag);
        auto *back = static_cast<SQ_C_DATA *>(zapAndLoad(t, e));
        if (back != nullptr) {
            check(back->pOVals[0]);
            EXPECT_EQ(KIV_INT32, back->pOVals[1].type);
            EXPECT_EQ(-9, back->pOVals[1].vt.i32v);
            check(back->result);
        }
        destroy(t);
        sxp_->subqp = nullptr;
    }

    using RoundTrip = void (RowCaches::*)(const KIV_VALUE &, uint64_t, const Check &);
    struct Cache {
        const char *name;
        RoundTrip run;
    };
    static constexpr Cache kCaches[] = {{"distinct", &RowCaches::distinct},
                                        {"groupby", &RowCaches::groupby},
                                        {"subq_nc", &RowCaches::subqNc},
                                        {"subq_c", &RowCaches::subqC}};

    KIV_RETCODE rc_ = sOKAY;
};

TEST_F(RowCaches, EveryTypeComesBackFromItsSlotInEveryCache) {
    const Payloads p;
    for (const Cache &cache : kCaches) {
        for (const SlotCase &c : slotCases(p)) {
            SCOPED_TRACE(std::string(cache.name) + ": " + c.name);
            (this->*cache.run)(c.value, c.maxlen, [&](const KIV_VALUE &got) { expectSame(c, got, cache.name); });
            EXPECT_EQ(sOKAY, rc_) << info_;
        }
    }
}

TEST_F(RowCaches, TextsOfEveryLengthUpToTheSlotComeBack) {
    const size_t most = slotValueRoom(kTextLen) - kSlotValueHead - 1;
    for (const Cache &cache : kCaches) {
        for (size_t n = 0; n <= most; n++) {
            const std::string s(n, static_cast<char>('a' + n % 26));
            const SlotCase c{"text of " + std::to_string(n), pointed(KIV_VARCHAR, s.c_str(), n + 1), n + 1, kTextLen};
            (this->*cache.run)(c.value, kTextLen, [&](const KIV_VALUE &got) { expectSame(c, got, cache.name); });
            ASSERT_EQ(sOKAY, rc_) << cache.name << " length " << n << ": " << info_;
        }
    }
}

TEST_F(RowCaches, AValueTooLongForItsSlotIsRefused) {
    const size_t most = slotValueRoom(kTextLen) - kSlotValueHead - 1;
    const std::string text(most + 1, 'y');
    const std::vector<uint8_t> bytes(most + 2, 7);
    uint32_t elements[3] = {1, 2, 3};
    KIV_VALUE array = pointed(KIV_INT32, elements, 0);
    array.elts = 3;
    const SlotCase cases[] = {
        {"text one byte too long", pointed(KIV_CHAR, text.c_str(), text.size() + 1), 0, kTextLen},
        {"bytes one byte too long", pointed(KIV_VARBINARY, bytes.data(), bytes.size()), 0, kTextLen},
        {"an array", array, 0, kTextLen},
    };
    const char *texts[] = {"DISTINCT value does not fit its cache slot", "group by column size mismatch",
                           "subquery value does not fit its cache slot",
                           "correlated subquery entry does not fit its cache slot"};
    for (size_t i = 0; i < std::size(kCaches); i++) {
        for (const SlotCase &c : cases) {
            SCOPED_TRACE(std::string(kCaches[i].name) + ": " + c.name);
            bool loaded = false;
            (this->*kCaches[i].run)(c.value, c.maxlen, [&](const KIV_VALUE &) { loaded = true; });
            EXPECT_FALSE(loaded);
            EXPECT_EQ(eSQL_SYSTEM, rc_);
            EXPECT_EQ(texts[i], info_);
        }
    }
}

// The check a group passes before it is added (and again when it is
// written): a value of a type its column's type goes with keeps its own
// type in the slot; one of a type that does not go with it, or too long
// for its column, is refused with the check's own text.
TEST_F(RowCaches, TheGroupCacheChecksEachColumnAgainstItsDescriptor) {
    VAL_DESCR cols[1] = {{KIV_INT32, 0, 4}};
    GB_DESCR gbd{};
    gbd.nocols = 1;
    gbd.grcols = cols;
    gbd.hstmt = stmt_;
    const std::string longText(64, 'z');
    KIV_VALUE dbl = word(KIV_DOUBLE, 0);
    dbl.vt.dv = 2.5;
    struct {
        KIV_VALUE value;
        KIV_TYPE columnType;
        uint64_t columnLen;
        KIV_RETCODE rc;
        const char *info;
    } cases[] = {
        {pointed(KIV_CHAR, "abc", 4), KIV_INT32, 4, eSQL_SYSTEM, "group by column type mismatch"},
        {word(KIV_DATE, 738000), KIV_DOUBLE, 8, eSQL_SYSTEM, "group by column type mismatch"},
        {pointed(KIV_CHAR, longText.c_str(), longText.size() + 1), KIV_CHAR, 10, eSQL_SYSTEM,
         "group by column size mismatch"},
        {pointed(KIV_VARBINARY, longText.c_str(), 17), KIV_VARBINARY, 10, eSQL_SYSTEM, "group by column size mismatch"},
        {word(KIV_INT64, 5), KIV_INT32, 4, sOKAY, ""}, // a wider integer of the column's expression
        {dbl, KIV_INT32, 4, sOKAY, ""},
        {pointed(KIV_VARCHAR, "abc", 4), KIV_CHAR, 10, sOKAY, ""},
        {typed(KIV_NOVAL, vsNULL), KIV_INT32, 4, sOKAY, ""}, // a NULL has no type to check
        {word(KIV_INT32, 5), KIV_INT32, 4, sOKAY, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        cols[0] = VAL_DESCR{c.columnType, 0, c.columnLen};
        B_CBT t = own(cxpCreateGroupCache(sxp_, &gbd));
        ASSERT_NE(nullptr, t);
        GROUPBY_REC *r = nullptr;
        ASSERT_EQ(sOKAY, framed([&] { r = cxpNewGroupRec(&gbd); }));
        r->grcolvals[0] = copyInto(c.value, stmt_->exectag);
        EXPECT_EQ(c.rc, framed([&] { cxpCheckGroup(&gbd, r); }));
        EXPECT_EQ(c.info, info_);
        // The cache's writer refuses the same groups, or writes the value
        // with its own type.
        auto *back = static_cast<GROUPBY_REC *>(zapAndLoad(t, r));
        EXPECT_EQ(c.rc, rc_);
        EXPECT_EQ(c.info, info_);
        if (back != nullptr) {
            EXPECT_EQ(c.value.type, back->grcolvals[0].type);
            EXPECT_EQ(c.value.status, back->grcolvals[0].status);
            if (c.value.status == vsOKAY && c.value.type != KIV_VARCHAR) {
                EXPECT_EQ(c.value.vt.u64v, back->grcolvals[0].vt.u64v);
            }
        }
        destroy(t); // before the descriptor goes
    }
}

TEST_F(RowCaches, ASlotWhoseLengthsOverrunItIsCorrupt) {
    PSP_MEMTAG tag = newTag();
    uint8_t slot[32] = {};
    const auto put = [&](uint32_t type, uint16_t status, uint16_t flags, uint64_t len) {
        std::memset(slot, 0, sizeof slot);
        std::memcpy(slot, &type, 4);
        std::memcpy(slot + 4, &status, 2);
        std::memcpy(slot + 6, &flags, 2);
        std::memcpy(slot + 8, &len, 8);
    };
    KIV_VALUE v = word(KIV_INT32, 1);
    const KIV_VALUE before = v;
    put(KIV_VARBINARY, vsOKAY, 1, 17); // 17 bytes of payload in a room of 32
    EXPECT_EQ(eDBCORRUPTED, slotToVal(slot, sizeof slot, &v, tag));
    put(KIV_CHAR, vsOKAY, 1, 4); // text without its terminator
    std::memcpy(slot + 16, "abcd", 4);
    EXPECT_EQ(eDBCORRUPTED, slotToVal(slot, sizeof slot, &v, tag));
    put(KIV_INT32, 99, 0, 0); // no such status
    EXPECT_EQ(eDBCORRUPTED, slotToVal(slot, sizeof slot, &v, tag));
    put(KIV_INT32, vsOKAY, 0, 0);
    EXPECT_EQ(eDBCORRUPTED, slotToVal(slot, 16, &v, tag)); // no room for the word
    EXPECT_EQ(0, std::memcmp(&before, &v, sizeof v)) << "a refused slot leaves the value alone";
    put(KIV_VARBINARY, vsOKAY, 1, 16); // exactly fills the room
    EXPECT_EQ(sOKAY, slotToVal(slot, sizeof slot, &v, tag));
    EXPECT_EQ(16u, v.len);
}

TEST_F(RowCaches, AGroupCacheSpilledToItsFileGivesEveryGroupBackInOrder) {
    VAL_DESCR cols[2] = {{KIV_INT32, 0, 4}, {KIV_VARCHAR, 0, 12}};
    VAL_DESCR countVals[1] = {{KIV_INT64, 0, 8}};
    CALC_EXEC calcs[1] = {{1006, stmt_, 0, nullptr, countVals, 1, 0}};
    GB_DESCR gbd{};
    gbd.nocols = 2;
    gbd.nocalcs = 1;
    gbd.grcols = cols;
    gbd.grcalcs = calcs;
    gbd.hstmt = stmt_;
    B_CBT t = own(cxpCreateGroupCache(sxp_, &gbd));
    ASSERT_NE(nullptr, t);
    constexpr int32_t kGroups = 400;
    const auto key = [](int32_t i) { return (i * 7919) % kGroups; }; // every key once, out of order
    std::vector<std::string> texts(kGroups);
    ASSERT_EQ(sOKAY, framed([&] {
                  for (int32_t i = 0; i < kGroups; i++) {
                      GROUPBY_REC *r = cxpNewGroupRec(&gbd);
                      r->gid = static_cast<uint32_t>(i + 1);
                      r->grcolvals[0] = word(KIV_INT32, static_cast<uint32_t>(key(i)));
                      std::string &text = texts[static_cast<size_t>(i)];
                      text = "k" + std::to_string(key(i));
                      r->grcolvals[1] = copyInto(pointed(KIV_VARCHAR, text.c_str(), text.size() + 1), stmt_->exectag);
                      static_cast<KIV_VALUE *>(r->calcvals[0])[0] = word(KIV_INT64, static_cast<uint64_t>(key(i)) * 3);
                      ASSERT_EQ(sOKAY, b_cbtAdd(t, r));
                  }
              }));
    EXPECT_EQ(static_cast<uint64_t>(kGroups), b_cbtCount(t));
    EXPECT_NE(nullptr, t->fh) << "the groups did not leave memory";
    EXPECT_EQ(sOKAY, b_cbtCheck(t));

    const auto walk = [&] {
        int32_t expect = 0;
        ASSERT_EQ(sOKAY, framed([&] {
                      for (auto *r = static_cast<GROUPBY_REC *>(b_cbtFirst(t)); r != nullptr;
                           r = static_cast<GROUPBY_REC *>(b_cbtNext(t))) {
                          ASSERT_EQ(expect, r->grcolvals[0].vt.i32v);
                          EXPECT_EQ("k" + std::to_string(expect), r->grcolvals[1].vt.cv);
                          EXPECT_EQ(expect * 3, static_cast<KIV_VALUE *>(r->calcvals[0])[0].vt.i64v);
                          EXPECT_EQ(key(static_cast<int32_t>(r->gid - 1)), expect);
                          ++expect;
                      }
                  }));
        EXPECT_EQ(kGroups, expect);
    };
    walk();
    const int64_t afterFirst = kivtest::tagUsed(stmt_->exectag);
    walk();
    walk();
    EXPECT_EQ(afterFirst, kivtest::tagUsed(stmt_->exectag)) << "reading the cache again took memory";

    // Each group is found by its columns.
    GROUPBY_REC probe{};
    KIV_VALUE probeVals[2];
    probe.grcolvals = probeVals;
    ASSERT_EQ(sOKAY, framed([&] {
                  for (int32_t k = 0; k < kGroups; k += 7) {
                      const std::string s = "k" + std::to_string(k);
                      probeVals[0] = word(KIV_INT32, static_cast<uint32_t>(k));
                      probeVals[1] = pointed(KIV_VARCHAR, s.c_str(), s.size() + 1);
                      auto *r = static_cast<GROUPBY_REC *>(b_cbtFind(t, &probe));
                      ASSERT_NE(nullptr, r) << k;
                      EXPECT_EQ(k, key(static_cast<int32_t>(r->gid - 1)));
                  }
                  probeVals[0] = word(KIV_INT32, kGroups);
                  EXPECT_EQ(nullptr, b_cbtFind(t, &probe));
              }));
    destroy(t); // before the descriptor goes
}

} // namespace

// ---- the group cache through queries ----------------------------------------------

namespace group_cache_sql {

using kivtest::exec::ExecTest;
using kivtest::exec::QueryRows;

// 1500 groups of two rows: more than the group cache holds in memory with
// the smallest caches (100 nodes of 5 groups).
class GroupCacheSql : public ExecTest {
  protected:
    static constexpr int kGroups = 1500;
    const char *ddl() const override {
        return "CREATE TABLE big (k INT32, g INT32, s VARCHAR(30), c CHAR(12), d DOUBLE, b BIGINT);\n";
    }
    void loadRows() override {
        std::vector<kivtest::exec::Row> rows;
        for (int i = 0; i < 2 * kGroups; i++) {
            const int g = (i * 7) % kGroups;
            rows.push_back({i % 3, g, "name " + std::to_string(g), "c" + std::to_string(g % 700), g * 0.5,
                            int64_t{g} * 1000000007});
        }
        insertRows("big", {"k", "g", "s", "c", "d", "b"}, rows);
    }
};

TEST_F(GroupCacheSql, SpillingChangesNoGroup) {
    const char *queries[] = {
        "SELECT g, s, COUNT(*), COUNT(DISTINCT k) FROM big GROUP BY g, s",
        "SELECT c, d, b, COUNT(*) FROM big GROUP BY c, d, b",
        "SELECT g + 1, COUNT(*) FROM big GROUP BY 1",                    // a wider integer than the column
        "SELECT g * 0.5, COUNT(*) FROM big GROUP BY 1",                  // an expression's number
        "SELECT s || 'x' AS sx, COUNT(DISTINCT b) FROM big GROUP BY sx", // text made per row
    };
    std::vector<QueryRows> large;
    for (const char *q : queries) {
        large.push_back(runQuery(q));
        EXPECT_EQ(sOKAY, large.back().rc) << q << ": " << large.back().info;
        EXPECT_EQ(static_cast<size_t>(kGroups), large.back().rows.size()) << q;
    }
    smallCaches();
    for (size_t i = 0; i < std::size(queries); i++) {
        const QueryRows small = runQuery(queries[i]);
        EXPECT_EQ(sOKAY, small.rc) << queries[i] << ": " << small.info;
        EXPECT_EQ(large[i].rows, small.rows) << queries[i];
    }
    // Every group holds its two rows.
    for (const auto &row : large[0].rows) {
        EXPECT_EQ("2", row[2]) << row[0];
        EXPECT_EQ("1", row[3]) << row[0];
    }
}

} // namespace group_cache_sql
