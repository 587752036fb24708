// drops_fixture.h - schemas for the tests of drops and column alterations:
// an owner table with a primary key that a member table refers to, keys and
// references made the way the grammar makes them (on a column or for the
// table), domains and columns declared with them, and a session whose
// live-DDL callbacks are the recording fake. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions_fixture.h"
#include "live_fake.h"

namespace kivtest {

class DropsTest : public ActionsTest {
  protected:
    // Opens the session again with every live-DDL slot filled by the fake,
    // on an existing database.
    void goLive() {
        ASSERT_EQ(sOKAY, end(nullptr));
        open(nullptr, b.sch, nullptr, &live.dyn, &live.val);
        ddl->alter_db = KIV_TRUE;
        ddl->stype = ddlALTTABLE;
    }

    // A UNIQUE (or PRIMARY) key written on column c of t, named name.
    SCH_KEY_INFO columnKey(SCH_TBL_INFO t, KIV_COL_INDEX c, const char *name, KIV_KEY_TYPE type = KIV_KEY_TYPE_UNIQUE) {
        enter(t, c);
        const CONSTR_TYPE ct = type == KIV_KEY_TYPE_PRIMARY ? ctPRIMARY : ctUNIQUE;
        EXPECT_EQ(sOKAY, stmt([&] {
                      ddlSetColumnConstraint(ddl, constraint(ct, name, keyData(type, KIV_KEY_METHOD_BTREE)), &pos);
                  }));
        return t->cols[c]->key;
    }
    // A key of t on the named columns.
    SCH_KEY_INFO tableKey(SCH_TBL_INFO t, const char *name, const std::vector<std::string> &cols,
                          KIV_KEY_METHOD method = KIV_KEY_METHOD_BTREE) {
        enter(t);
        std::vector<SORT_COL> sc;
        for (const std::string &c : cols) sc.push_back(asc(c.c_str()));
        SCH_KEY_INFO key = nullptr;
        EXPECT_EQ(sOKAY, stmt([&] { key = AddKey(ddl, text(name), keyData(KIV_KEY_TYPE_UNIQUE, method, sc), &pos); }));
        return key;
    }
    // A REFERENCES written on column c of t to pktab's primary key.
    SCH_REF_INFO columnRef(SCH_TBL_INFO t, KIV_COL_INDEX c, const char *name, const char *pktab,
                           const std::vector<SORT_COL> &sort = {}, KIV_REF_ACTION onUpd = KIV_REF_ACTION_NOVAL) {
        enter(t, c);
        EXPECT_EQ(sOKAY, stmt([&] {
                      ddlSetColumnConstraint(
                          ddl, constraint(ctFOREIGN, name, nullptr, refData(pktab, {}, {}, sort, onUpd)), &pos);
                  }));
        return t->cols[c]->ref;
    }
    // A FOREIGN KEY of t on the named columns to pktab's key of pk (none: its
    // primary key).
    SCH_REF_INFO tableRef(SCH_TBL_INFO t, const char *name, const char *pktab, const std::vector<std::string> &fk,
                          const std::vector<std::string> &pkcols = {}, const std::vector<SORT_COL> &sort = {}) {
        enter(t);
        KIV_REF_INDEX ndx = 0xFFFF;
        EXPECT_EQ(sOKAY, stmt([&] { ndx = AddRef(ddl, text(name), refData(pktab, fk, pkcols, sort), &pos); }));
        return ndx != 0xFFFF ? t->refs[ndx] : nullptr;
    }

    // A domain of the schema named name, of type type, with a CHECK named
    // checkName when given.
    SCH_DOMAIN_INFO domain(const char *name, KIV_TYPE type, const char *checkName = nullptr) {
        SCH_INFO sch = b.sch;
        const KIV_DOM_INDEX d = sch->next_domain;
        EXPECT_EQ(sOKAY, sch_set_next_domain(sch, static_cast<KIV_DOM_INDEX>(d + 1)));
        SCH_DOMAIN_INFO dom = nullptr;
        EXPECT_EQ(sOKAY, sch_dom_create(sch, d, &dom));
        EXPECT_EQ(sOKAY, sch_dom_set_name(dom, name));
        EXPECT_EQ(sOKAY, sch_type_set_data_type(&dom->type, type, KIV_TRUE));
        if (checkName != nullptr) {
            EXPECT_EQ(sOKAY, sch_type_set_check_str(&dom->type, "VALUE > 0"));
            EXPECT_EQ(sOKAY, sch_type_set_check_name(&dom->type, checkName));
        }
        EXPECT_EQ(sOKAY, sch_set_num_domains(sch, static_cast<KIV_DOM_INDEX>(sch->num_domains + 1)));
        return dom;
    }
    // A new last column of t named name, declared with dom.
    SCH_COL_INFO domainColumn(SCH_TBL_INFO t, const char *name, SCH_DOMAIN_INFO dom) {
        const KIV_COL_INDEX c = t->next_col;
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(c + 1)));
        SCH_COL_INFO col = nullptr;
        EXPECT_EQ(sOKAY, sch_col_create(t, c, &col));
        EXPECT_EQ(sOKAY, sch_col_set_name(col, name));
        EXPECT_EQ(sOKAY, sch_col_set_domain(col, dom->ndx));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(t->num_cols + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(c + 1)));
        return col;
    }

    // owner(id INT32 NOT NULL PRIMARY KEY "owner_pk", code INT32);
    // member(a INT32, b INT32, c INT32, d INT32, e INT32). Both built before
    // any key, so that drawer numbers stay in order.
    void ownerAndMember() {
        owner = b.table("owner", {{"id", KIV_INT32, true}, {"code", KIV_INT32, false}});
        member = b.table("member", {{"a", KIV_INT32, false},
                                    {"b", KIV_INT32, false},
                                    {"c", KIV_INT32, false},
                                    {"d", KIV_INT32, false},
                                    {"e", KIV_INT32, false}});
        EXPECT_EQ(sOKAY, sch_set_num_tables(b.sch, static_cast<KIV_TBL_INDEX>(b.sch->num_tables + 2)));
        pk = columnKey(owner, 0, "owner_pk", KIV_KEY_TYPE_PRIMARY);
    }

    SCH_TBL_INFO owner = nullptr;
    SCH_TBL_INFO member = nullptr;
    SCH_KEY_INFO pk = nullptr;
    LiveFake live;
};

} // namespace kivtest
