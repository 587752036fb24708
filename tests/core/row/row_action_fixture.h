// row_action_fixture.h - the insert fixture opened on a schema of tables
// linked by references, for the tests of the references' actions: every
// reference's join drawer set up, deletions through the row engine, and
// which rows a change wrote (the row items with a version under the
// innermost mark).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "row_insert_fixture.h"

namespace kivtest {

class ActionTest : public InsertTest {
  protected:
    // Opens the script's schema and sets up the join drawer of every
    // reference.
    void openActions(const char *ddl) {
        openKeys(1, ddl);
        ASSERT_FALSE(HasFatalFailure());
        for (KIV_TBL_INDEX i = 1; i <= sch_max_table(db_->sch); ++i) {
            SCH_TBL_INFO_C ti = sch_table(db_->sch, i);
            if (ti == nullptr) continue;
            for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
                 ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
                ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri))));
            }
        }
    }
    KIV_RETCODE del(const char *tbl, KIV_SLOT slot) {
        return delete_row(nullptr, table(tbl), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE, err(),
                          dbi());
    }

    // The slots of tbl's row items written under the innermost mark (a
    // version of the item belongs to it); item zero is left out.
    std::set<KIV_SLOT> writtenRows(const char *tbl) {
        std::set<KIV_SLOT> out;
        const VCACHE_MARK *m = dbi()->cache->curr_mark;
        EXPECT_TRUE(m != nullptr && m != &dbi()->cache->default_mark) << "no mark open";
        if (m == nullptr) return out;
        const KIV_DRAWER drawer = sch_tbl_drawer(table(tbl));
        for (const VCACHE_VERSION *v = m->versions; v != nullptr; v = v->next_in_mark) {
            const auto *head = static_cast<const KIV_DRAWER_HEAD *>(v->entry->subcache->userdata);
            // Item zero holds the drawer's counts, not a row.
            if (head != nullptr && head->drawerId == drawer && v->entry->id != 0) out.insert(v->entry->id);
        }
        return out;
    }
};

} // namespace kivtest
