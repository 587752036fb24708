// schema_triggers_test.cpp - triggers on a table: allocation with copied
// texts, the list in ascending creation time with ties kept in the order
// added, dropping by name, and the column arrays and setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"

namespace {

// Each case starts from a fresh two-column table t, made in SetUp on the schema of the base
// fixture. Triggers reach the table in two steps, allocation on the schema's tag and then creation
// on t, which add joins into one call. The cases then read the list back through names, so order,
// ties and drops all show in one string comparison. The column case works on a single trigger and
// checks its arrays through the setters and getters.
class SchemaTriggers : public kivtest::SchemaTest {
  protected:
    void SetUp() override { t = table("t", {{"a", KIV_INT32, false}, {"b", KIV_INT32, false}}); }
    // EXPECT is used because ASSERT can return only from void functions, so a failed allocation
    // does not stop the create call. The second argument is 7 for every trigger; only name and
    // time tell them apart.
    SCH_TRIG_INFO add(const char *name, uint64_t crtime) {
        SCH_TRIG_INFO trig = nullptr;
        EXPECT_EQ(sOKAY, sch_trig_allocate(name, 7, crtime, &trig, sch->tag));
        EXPECT_EQ(sOKAY, sch_trig_create(t, trig));
        return trig;
    }
    std::string names() {
        std::string s;
        // A null position starts the walk, and passing the last trigger back gives its successor.
        // Each name is followed by a space, so expected strings end in one.
        for (SCH_TRIG_INFO_C p = sch_iterate_all_triggers(t, nullptr, KIV_FORWARD); p != nullptr;
             p = sch_iterate_all_triggers(t, p, KIV_FORWARD))
            s += std::string(p->name) + " ";
        return s;
    }
    SCH_TBL_INFO t = nullptr;
};

TEST_F(SchemaTriggers, OrderedByTimeWithTiesInOrderAdded) {
    // The times arrive as 30, 10, 20, 20, 20, 5, which forces inserts at the head, in the middle
    // and behind equal times.
    add("late", 30);
    add("first", 10);
    add("tieA", 20);
    add("tieB", 20);
    add("tieC", 20);
    add("early", 5);
    EXPECT_EQ("early first tieA tieB tieC late ", names());
}

TEST_F(SchemaTriggers, AllocateCopiesName) {
    char name[] = "trg";
    SCH_TRIG_INFO trig = nullptr;
    ASSERT_EQ(sOKAY, sch_trig_allocate(name, 3, 99, &trig, sch->tag));
    // Had the trigger kept the caller's pointer, its name would now read xrg.
    name[0] = 'x';
    EXPECT_STREQ("trg", sch_trig_name(trig));
    EXPECT_EQ(3u, sch_trig_sqltrig(trig));
    EXPECT_EQ(99u, sch_trig_crtime(trig));
    EXPECT_EQ(nullptr, trig->next);
    EXPECT_EQ(0u, trig->num_colrefs);
}

TEST_F(SchemaTriggers, DropByNameIgnoringCase) {
    add("one", 1);
    SCH_TRIG_INFO two = add("two", 2);
    add("TWO", 3);
    add("three", 4);
    // The name matches both two and TWO, yet one call removes only the earlier of them; the second
    // drop below takes the other.
    ASSERT_EQ(sOKAY, sch_trig_drop(t, "Two"));
    EXPECT_EQ("one TWO three ", names());
    // The dropped trigger is read here, so the case relies on a drop unlinking it while its memory
    // stays in place.
    EXPECT_EQ(nullptr, two->next);
    ASSERT_EQ(sOKAY, sch_trig_drop(t, "two"));
    EXPECT_EQ("one three ", names());
    EXPECT_EQ(eNOTFOUND, sch_trig_drop(t, "two"));
    ASSERT_EQ(sOKAY, sch_trig_drop(t, "ONE"));
    ASSERT_EQ(sOKAY, sch_trig_drop(t, "three"));
    EXPECT_EQ(nullptr, t->triggers);
    EXPECT_EQ(eNOTFOUND, sch_trig_drop(t, "three"));
}

TEST_F(SchemaTriggers, ColumnsAndSetters) {
    SCH_TRIG_INFO trig = add("upd", 1);
    sch_trig_set_timing(trig, KIV_TRIG_AFTER);
    sch_trig_set_event(trig, KIV_TRIG_UPDATE);
    ASSERT_EQ(sOKAY, sch_trig_alloc_updcols(trig, 2, sch->tag));
    EXPECT_EQ(2u, sch_trig_num_updcols(trig));
    ASSERT_EQ(sOKAY, sch_trig_set_updcol(trig, 1, 1));
    EXPECT_EQ(eRANGE, sch_trig_set_updcol(trig, 2, 0));
    // Slot 0 was never set, so its 0 comes from the allocation.
    EXPECT_EQ(0u, sch_trig_updcol(trig, 0));
    EXPECT_EQ(1u, sch_trig_updcol(trig, 1));

    ASSERT_EQ(sOKAY, sch_trig_alloc_colrefs(trig, 2, sch->tag));
    SCH_TRIG_COL_INFO tc = &trig->colrefs[1];
    EXPECT_EQ(nullptr, tc->val);
    sch_trigcol_set_ndx(tc, 1);
    sch_trigcol_set_colid(tc, 1);
    sch_trigcol_set_varno(tc, 4);
    sch_trigcol_set_ref(tc, KIV_TRIG_NEW);
    ASSERT_EQ(sOKAY, sch_trigcol_alloc_val(tc, sch->tag));
    ASSERT_NE(nullptr, tc->val);
    EXPECT_EQ(vsNOVAL, tc->val->status);
    EXPECT_EQ(1u, sch_trigcol_colid(tc));
    EXPECT_EQ(4u, sch_trigcol_varno(tc));
    EXPECT_EQ(KIV_TRIG_NEW, sch_trigcol_ref(tc));
    EXPECT_EQ(KIV_TRIG_AFTER, sch_trig_timing(trig));
    EXPECT_EQ(KIV_TRIG_UPDATE, sch_trig_event(trig));
    // Only the new-value reference matches a walk for KIV_TRIG_NEW.
    EXPECT_EQ(tc, sch_iterate_trig_cols(trig, nullptr, KIV_TRIG_NEW));

    KIV_VALUE own{};
    sch_trigcol_set_val(tc, &own);
    EXPECT_EQ(&own, sch_trigcol_val(tc));
    sch_trig_set_num_colrefs(trig, 1);
    EXPECT_EQ(1u, sch_trig_num_colrefs(trig));
    sch_trig_set_num_updcols(trig, 1);
    // Index 1 was accepted while the count was 2; the range check follows the current count.
    EXPECT_EQ(eRANGE, sch_trig_set_updcol(trig, 1, 0));
}

} // namespace
