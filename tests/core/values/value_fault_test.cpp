// value_fault_test.cpp - allocation failures while the value containers are
// made, filled and copied: each failure gives eNOMEMORY, and either leaves
// nothing behind (making) or a container that a second call fills exactly as
// a call without failure does, having lost no memory (filling and copying,
// which leave a container released or partly filled).
#include <gtest/gtest.h>

#include <memory>

#include "catalog_fixture.h"
#include "fault_loop.h"
#include "kivbcd.h"
#include "core/values/values.h"
#include "values_fixture.h"

namespace {

using kivtest::i16;
using kivtest::i32;
using kivtest::show;
using kivtest::text;

// One attempt's containers, all on one tag of its own.
struct Attempt {
    // Everything an attempt allocates goes on this one tag, so the destructor releases all of it
    // at once, whatever state a failed call left the containers in. The pointers start null so
    // that dump can tell which containers exist.
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_SEARCH_VAL sv = nullptr, src = nullptr;
    KIV_ROW_VALUE rv = nullptr;
    KIV_ROW_VALUE_ARRAY rva = nullptr;
    KIV_SORT_VALUE srt = nullptr;
    KIV_ROW row{};
    std::vector<uint8_t> keyStruct;
    ~Attempt() { PSP_FREE_TAG(tag); }

    // Only containers that are present are written. A making that failed and stored no pointer
    // therefore reads "none", while num and strlen are included so that counters left over from a
    // partial fill show up as a difference.
    std::string dump() const {
        std::string s;
        if (sv != nullptr) {
            s += "sv " + show(sv->values, sv->num_elems) + " num " + std::to_string(sv->num) + " strlen " +
                 std::to_string(sv->strlen) + ";";
        }
        if (rv != nullptr) {
            s += "rv";
            for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) {
                const KIV_VALUE &v = rv->values[i].value;
                // Generated values (UUIDs, clocks) differ between runs: their status counts.
                s += " " + (v.type == KIV_INT32 || v.type == KIV_VARCHAR || v.status != vsOKAY ? show(v)
                                                                                               : std::string("set"));
            }
            s += ";";
        }
        if (rva != nullptr) s += "rva " + std::to_string(rva->num) + ";";
        // The sort column is a decimal, which show writes as its type number. The dump thus tells
        // a set value from an empty or NULL one, but not its digits.
        if (srt != nullptr) s += "srt " + kivtest::show(srt->values[0]) + ";";
        return s.empty() ? "none" : s;
    }
};

class ValueFaultTest : public kivtest::ValuesTest {
  protected:
    // A case whose subject is a fresh Attempt prepared by prepare and
    // worked on by op.
    kivtest::FaultCase faultCase(const std::string &name, std::function<void(Attempt &)> prepare,
                                 std::function<KIV_RETCODE(Attempt &)> op, bool retryRecovers) {
        kivtest::FaultCase c;
        c.name = name;
        c.retryRecovers = retryRecovers;
        // Each call of make builds a new Attempt, so no run sees memory or containers of an
        // earlier one. The op, the dump and keep share its ownership, which holds the tag open as
        // long as the subject exists. prepare runs here, before the subject is returned, so op
        // covers only the calls under test.
        c.make = [prepare, op](PSP_UNWIND_TARGET *) {
            auto a = std::make_shared<Attempt>();
            prepare(*a);
            kivtest::FaultSubject s;
            s.op = [a, op] { return op(*a); };
            s.dump = [a] { return a->dump(); };
            s.tags = {a->tag};
            s.keep = a;
            return s;
        };
        return c;
    }

    // One value for each column of the key by_three, in key order and of the column's type: grp as
    // int32, name as text, code as int16.
    const std::vector<KIV_VALUE> keyValues_{i32(4), text("fault"), i16(2)};
};

TEST_F(ValueFaultTest, MakingLeavesNothingBehind) {
    const SCH_KEY_INFO_C k = key();
    const SCH_TBL_INFO_C t = item();
    const std::vector<KIV_VALUE> &kv = keyValues_;
    // No container exists before op here, so retryRecovers is false in all three cases. The first
    // two build in a local variable and store it in the attempt only on full success; the third
    // lets rva_create write the attempt's pointer itself.
    const kivtest::FaultCase cases[] = {
        faultCase(
            "search value made and filled", [](Attempt &) {},
            [k, &kv](Attempt &a) {
                KIV_SEARCH_VAL sv = nullptr;
                KIV_TRY(sv_create(&sv, k, a.tag));
                const KIV_SEARCH_VALUE arg{kv.data(), 3, 0};
                const KIV_RETCODE rc = sv_assign_from_search_value(sv, &arg);
                if (rc != sOKAY) {
                    // The search value exists although filling it failed, so it must be destroyed
                    // here for its memory to be given back.
                    sv_destroy(sv);
                    return rc;
                }
                a.sv = sv;
                return sOKAY;
            },
            false),
        faultCase(
            "row value made with defaults", [](Attempt &) {},
            [t](Attempt &a) {
                KIV_ROW_VALUE rv = nullptr;
                KIV_TRY(rv_create(&rv, t, a.tag));
                const KIV_DB_CONFIGURATION config{};
                // Defaults such as the UUID and the clock columns are generated at this point,
                // which is why dump shows them only as "set".
                const KIV_RETCODE rc = rv_set_defaults(rv, t, &config);
                if (rc != sOKAY) {
                    rv_destroy(rv);
                    return rc;
                }
                a.rv = rv;
                return sOKAY;
            },
            false),
        faultCase(
            "row value array made", [](Attempt &) {}, [t](Attempt &a) { return rva_create(&a.rva, t, 3, a.tag); },
            false),
    };
    for (const kivtest::FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::runFaultLoop(c);
    }
}

TEST_F(ValueFaultTest, FillingAndCopyingRecoverOnTheNextCall) {
    const SCH_KEY_INFO_C k = key();
    const SCH_TBL_INFO_C t = item();
    const std::vector<KIV_VALUE> &kv = keyValues_;
    const SCH_COL_INFO_C name = col("name");
    // An ASSERT returns only from the lambda it stands in, so a failure here is recorded but does
    // not stop the prepare function that called it.
    auto withSearchValue = [k](Attempt &a) { ASSERT_EQ(sOKAY, sv_create(&a.sv, k, a.tag)); };
    // These cases make the container in prepare and leave only the fill or copy to op. A repeated
    // op therefore meets the very container that the failed call left behind, which is what
    // retryRecovers set to true is about.
    const kivtest::FaultCase cases[] = {
        faultCase(
            "search value from a key struct",
            [withSearchValue, k, &kv](Attempt &a) {
                // The key struct lives in the attempt's vector and not on its tag, so it takes no
                // part in the tag's memory. It is built once and read again by each call of op.
                withSearchValue(a);
                // The stored key layout is the struct at 4 bytes per character.
                a.keyStruct.resize(sch_key_byte_len(k));
                ASSERT_EQ(sOKAY, sch_key_copy_to_buff_fcn(k, kv.data(), a.keyStruct.data(), a.keyStruct.size()));
            },
            [](Attempt &a) { return sv_assign_user_struct(a.sv, 2, 1, 4, a.keyStruct.data(), a.keyStruct.size()); },
            true),
        faultCase(
            "search value copied",
            [withSearchValue, k, &kv](Attempt &a) {
                withSearchValue(a);
                // The source is complete before op starts, so only the copy itself is exercised.
                ASSERT_EQ(sOKAY, sv_create(&a.src, k, a.tag));
                const KIV_SEARCH_VALUE arg{kv.data(), 3, 0};
                ASSERT_EQ(sOKAY, sv_assign_from_search_value(a.src, &arg));
            },
            [](Attempt &a) { return sv_copy(a.sv, a.src); }, true),
        faultCase(
            "row value updated from a row",
            [t, name](Attempt &a) {
                ASSERT_EQ(sOKAY, rv_create(&a.rv, t, a.tag));
                a.row = kivtest::handRow(t, a.tag);
                kivtest::setColumn(&a.row, name, text("stored"));
            },
            [name](Attempt &a) {
                // The row holds "stored" in the same column, so the update has both a row value
                // and a given value to take in. Both texts are literals and outlive the call.
                const KIV_COLUMN_VALUE given[] = {{sch_col_constant(name), text("given")}};
                return rv_update(a.rv, &a.row, given, 1);
            },
            true),
        faultCase(
            "search value from a row",
            [withSearchValue, t, name](Attempt &a) {
                withSearchValue(a);
                a.row = kivtest::handRow(t, a.tag);
                kivtest::setColumn(&a.row, name, text("row"));
            },
            [](Attempt &a) { return sv_assign_from_row(a.sv, &a.row); }, true),
    };
    for (const kivtest::FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::runFaultLoop(c);
    }
}

TEST_F(ValueFaultTest, SortValuesMadeAndFilled) {
    // The fixture's own catalog has no reference, so a second schema is read. The table, column
    // and reference pointers captured below lead into it, so it is destroyed only after the fault
    // loop has ended.
    SCH_INFO ref = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&ref, nullptr, kivtest::kReferenceCatalog, KIV_FALSE));
    SCH_TBL_INFO_C member = sch_find_table_by_name(ref, "member", nullptr);
    SCH_REF_INFO_C ri = sch_get_ref_by_index(member, 0);
    SCH_COL_INFO_C note = sch_find_col_by_name(member, "note");
    const kivtest::FaultCase c = faultCase(
        "sort value made and filled from a row value",
        [member, note](Attempt &a) {
            ASSERT_EQ(sOKAY, rv_create(&a.rv, member, a.tag));
            const KIV_VALUE n = text("x");
            ASSERT_EQ(sOKAY, sch_col_copy_fcn(note, &rv_find_col(a.rv, note)->value, &n, SIZE_MAX, a.tag));
            // The sort column (a decimal) holds 12.5.
            KIV_VALUE *amount = &rv_find_col(a.rv, sch_find_col_by_name(member, "amount"))->value;
            auto *bcd =
                static_cast<KIV_BCD_T *>(PSP_GET_MEM(sizeof(KIV_BCD_T), a.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
            ASSERT_EQ(sOKAY, kiv_bcdFromString("12.5", bcd));
            // The fields are set only once the decimal is parsed, so the row value never points to
            // a half-made number.
            amount->status = vsOKAY;
            amount->type = KIV_BCD;
            amount->len = sizeof(KIV_BCD_T);
            amount->vt.bcd = bcd;
        },
        [ri](Attempt &a) {
            // The sort value is stored in the attempt only when both calls succeed. The row value
            // comes from prepare, so after a failure the dump still shows "rv" and its values, but
            // no "srt" part.
            KIV_SORT_VALUE s = nullptr;
            KIV_TRY(srtv_create(&s, ri, a.tag));
            const KIV_RETCODE rc = srtv_assign_from_rv(s, a.rv);
            if (rc != sOKAY) {
                srtv_destroy(s);
                return rc;
            }
            a.srt = s;
            return sOKAY;
        },
        false);
    kivtest::runFaultLoop(c);
    sch_destroy(ref);
}

} // namespace
