// cat_generate_test.cpp - the catalog document of whole schemas, byte for
// byte: an empty schema, a table without keys, a reference to a key without
// a name, and a schema with domains, check texts, keys, references with sort
// columns, defaults of every type family and dropped slots; every document
// read through the JSON reader; a print callback failing at each call in
// turn; texts that must survive the reader unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cat_capture.h"
#include "ddl/catalog/cat_generate.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"

namespace {

using kivtest::Capture;
using kivtest::capturePrint;
using kivtest::Col;
using kivtest::generate;
using kivtest::readStrings;
using kivtest::stringsOf;

class CatGenerate : public kivtest::SchemaTest {
  protected:
    // Sets the live counts of tables and drawers the way a loaded schema
    // has them (the builder only hands out indexes).
    void countLive() {
        KIV_TBL_INDEX tables = 0;
        for (KIV_TBL_INDEX t = 0; t < sch->next_table; ++t)
            tables = static_cast<KIV_TBL_INDEX>(tables + (sch->tables[t] != nullptr));
        ASSERT_EQ(sOKAY, sch_set_num_tables(sch, tables));
        KIV_DRAWER drawers = SCH_FIRST_USER_DRAWER;
        for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < sch->next_drawer; ++d) drawers += sch->drawers[d] != nullptr;
        ASSERT_EQ(sOKAY, sch_set_num_drawers(sch, drawers));
    }

    SCH_DOMAIN_INFO domain(const char *name, KIV_TYPE type, uint32_t len = 0) {
        const KIV_DOM_INDEX ndx = sch->next_domain;
        EXPECT_EQ(sOKAY, sch_set_next_domain(sch, static_cast<KIV_DOM_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_set_num_domains(sch, static_cast<KIV_DOM_INDEX>(sch->num_domains + 1)));
        SCH_DOMAIN_INFO dom = nullptr;
        EXPECT_EQ(sOKAY, sch_dom_create(sch, ndx, &dom));
        EXPECT_EQ(sOKAY, sch_string_input(sch->tag, &dom->name, name)); // no setter of its own
        EXPECT_EQ(sOKAY, sch_type_set_data_type(sch_dom_type(dom), type, KIV_TRUE));
        if (len != 0) {
            EXPECT_EQ(sOKAY, sch_type_set_length(sch_dom_type(dom), len));
        }
        return dom;
    }

    // A column declared with a domain, added after the table's own columns.
    SCH_COL_INFO domainColumn(SCH_TBL_INFO t, const char *name, SCH_DOMAIN_INFO dom) {
        const KIV_COL_INDEX ndx = t->next_col;
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(ndx + 1)));
        SCH_COL_INFO c = nullptr;
        EXPECT_EQ(sOKAY, sch_col_create(t, ndx, &c));
        EXPECT_EQ(sOKAY, sch_col_set_name(c, name));
        EXPECT_EQ(sOKAY, sch_col_set_domain(c, dom->ndx));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(t->num_cols + 1)));
        return c;
    }

    void setDefault(SCH_TBL_INFO t, KIV_COL_INDEX col, const char *text) {
        ASSERT_EQ(sOKAY, sch_col_set_default(t->cols[col], text)) << text;
    }

    // Links member column `col` to owner column `ownerCol` through reference
    // `ref`, as the loader does in its second pass.
    void linkColumn(SCH_TBL_INFO member, KIV_COL_INDEX col, SCH_REF_INFO ref, SCH_TBL_INFO owner,
                    KIV_COL_INDEX ownerCol) {
        SCH_COL_INFO c = member->cols[col];
        ASSERT_EQ(sOKAY, sch_col_set_ref(c, ref->ndx));
        ASSERT_EQ(sOKAY, sch_col_set_reftab(c, owner->ndx));
        ASSERT_EQ(sOKAY, sch_col_set_refcol(c, ownerCol));
    }

    // The schema of the rich document below.
    void buildRich() {
        ASSERT_EQ(sOKAY, sch_set_catver(sch, 3));
        ASSERT_EQ(sOKAY, sch_set_dbver(sch, 7));
        ASSERT_EQ(sOKAY, sch_set_encryption(sch, KIV_ENC_AES256));
        ASSERT_EQ(sOKAY, sch_set_locale(sch, "C"));

        // Domains: 0 with a check, a display format and a default; 1
        // dropped; 2 with a text default and a format but no width.
        SCH_DOMAIN_INFO money = domain("money", KIV_BCD, 12);
        ASSERT_EQ(sOKAY, sch_type_set_scale(sch_dom_type(money), 2));
        ASSERT_EQ(sOKAY, sch_type_set_check_str(sch_dom_type(money), "VALUE > 0 AND VALUE <> \"none\""));
        ASSERT_EQ(sOKAY, sch_type_set_check_name(sch_dom_type(money), "money_pos"));
        money->width = 12;
        ASSERT_EQ(sOKAY, sch_string_input(sch->tag, &money->format, "#,##0.00"));
        ASSERT_EQ(sOKAY, sch_dom_set_default(money, "-0.50"));
        SCH_DOMAIN_INFO gone = domain("gone", KIV_INT32);
        ASSERT_EQ(sOKAY, sch_dom_drop(gone));
        SCH_DOMAIN_INFO code = domain("code", KIV_CHAR, 4);
        ASSERT_EQ(sOKAY, sch_string_input(sch->tag, &code->format, "XXXX"));
        ASSERT_EQ(sOKAY, sch_dom_set_default(code, "it's \"x\""));

        // Table 1: a named primary key, a table check, a not-null column
        // with a constraint name, a dropped column.
        SCH_TBL_INFO customer = table("customer", {{"id", KIV_INT32, false},
                                                   {"name", KIV_VARCHAR, false, 40},
                                                   {"old", KIV_INT16, false},
                                                   {"region", KIV_UINT8, false, 0, 3}});
        ASSERT_EQ(sOKAY, sch_col_set_not_null(customer->cols[0], "nn_id"));
        ASSERT_EQ(sOKAY, sch_col_set_width(customer->cols[1], 20));
        ASSERT_EQ(sOKAY, sch_col_set_format(customer->cols[1], "A20"));
        ASSERT_EQ(sOKAY, sch_tbl_set_check_str(customer, "name <> \"\" OR id < 0"));
        ASSERT_EQ(sOKAY, sch_tbl_set_check_name(customer, "chk_name"));
        SCH_KEY_INFO pk = key(customer, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
        ASSERT_EQ(sOKAY, sch_key_set_name(pk, "pk_customer"));
        ASSERT_EQ(sOKAY, sch_key_set_restr(pk, KIV_TRUE));
        ASSERT_EQ(sOKAY, sch_key_set_refcount(pk, 1));
        ASSERT_EQ(sOKAY, sch_col_set_usage(customer->cols[0], SCH_COL_USAGE_KEY));
        ASSERT_EQ(sOKAY, sch_col_set_key(customer->cols[0], 0));
        ASSERT_EQ(sOKAY, sch_tbl_col_drop(customer->cols[2]));

        // Table 2: a circular table with a domain column, a blob, a hash key,
        // an AVL key over two columns (one descending), a dropped key, and a
        // reference to table 1 sorted on a descending column.
        SCH_TBL_INFO orders = table("orders", {{"ono", KIV_INT32, true},
                                               {"cust", KIV_INT32, false},
                                               {"placed", KIV_TIMESTAMP, false},
                                               {"memo", KIV_BLOB, false}});
        ASSERT_EQ(sOKAY, sch_tbl_set_type(orders, KIV_TABLE_CIRCULAR));
        ASSERT_EQ(sOKAY, sch_tbl_set_max_rows(orders, 1000));
        domainColumn(orders, "amount", money);
        domainColumn(orders, "kind", code);
        SCH_KEY_INFO byNo = key(orders, {0}, KIV_KEY_METHOD_HASH, KIV_KEY_TYPE_UNIQUE);
        ASSERT_EQ(sOKAY, sch_key_set_name(byNo, "orders_ono"));
        SCH_KEY_INFO byCust = key(orders, {1, 2}, KIV_KEY_METHOD_AVL, KIV_KEY_TYPE_NONUNIQUE);
        ASSERT_EQ(sOKAY, sch_key_set_name(byCust, "orders_cust"));
        ASSERT_EQ(sOKAY, sch_elem_set_order(sch_key_elem(byCust, 1), KIV_REVERSE));
        SCH_KEY_INFO dropped = key(orders, {2});
        sch_key_drop_fcn(dropped);
        SCH_REF_INFO ref = reference(orders, customer, {1}, {2});
        ASSERT_EQ(sOKAY, sch_ref_set_name(ref, "cust_orders"));
        ASSERT_EQ(sOKAY, sch_ref_set_refkey(ref, 0));
        ASSERT_EQ(sOKAY, sch_ref_set_on_delete(ref, KIV_REF_ACTION_CASCADE));
        ASSERT_EQ(sOKAY, sch_ref_set_on_update(ref, KIV_REF_ACTION_RESTRICT));
        ASSERT_EQ(sOKAY, sch_ref_set_sort_order(ref, 0, KIV_REVERSE));
        ASSERT_EQ(sOKAY, sch_col_set_usage(orders->cols[1], SCH_COL_USAGE_KEY | SCH_COL_USAGE_REF));
        ASSERT_EQ(sOKAY, sch_col_set_usage(orders->cols[2], SCH_COL_USAGE_KEY | SCH_COL_USAGE_SORTREF));
        linkColumn(orders, 1, ref, customer, 0);

        // Table 3, dropped with its drawers: its slots are skipped.
        SCH_TBL_INFO scratch = table("scratch", {{"x", KIV_INT8, false}});
        ASSERT_EQ(sOKAY, sch_tbl_drawers_drop(scratch));
        ASSERT_EQ(sOKAY, sch_tbl_drop(scratch));

        // Table 4: one column per default family.
        SCH_TBL_INFO defs = table("defaults", {{"i8", KIV_INT8, false},
                                               {"u16", KIV_UINT16, false},
                                               {"i32", KIV_INT32, false},
                                               {"u64", KIV_UINT64, false},
                                               {"f", KIV_FLOAT, false},
                                               {"d", KIV_DOUBLE, false},
                                               {"b", KIV_BOOL, false},
                                               {"dec", KIV_BCD, false, 10},
                                               {"dt", KIV_DATE, false},
                                               {"tm", KIV_TIMETZ, false},
                                               {"ts", KIV_TIMESTAMP, false},
                                               {"u", KIV_UUID, false},
                                               {"bin", KIV_VARBINARY, false, 8},
                                               {"txt", KIV_WVARCHAR_UTF8, false, 30},
                                               {"empty", KIV_CHAR, false, 5},
                                               {"now", KIV_TIMESTAMPTZ, false},
                                               {"rid", KIV_ROWID, false},
                                               {"nul", KIV_INT64, false},
                                               {"none", KIV_INT64, false}});
        setDefault(defs, 0, "-128");
        setDefault(defs, 1, "65535");
        setDefault(defs, 2, "-2147483648");
        setDefault(defs, 3, "18446744073709551615");
        setDefault(defs, 4, "0.1");
        setDefault(defs, 5, "0.1");
        setDefault(defs, 6, "TRUE");
        setDefault(defs, 7, "-12.345");
        setDefault(defs, 8, "2024-02-29");
        setDefault(defs, 9, "10:00:00 +02:00");
        setDefault(defs, 10, "1999-12-31 23:59:59.1234");
        setDefault(defs, 11, "01234567-89ab-cdef-0123-456789ABCDEF");
        setDefault(defs, 12, "00ff7E");
        setDefault(defs, 13, "a\"b'c\\d");
        setDefault(defs, 14, "");
        setDefault(defs, 15, "current_timestamp");
        setDefault(defs, 16, "auto");
        ASSERT_EQ(sOKAY, sch_col_set_default(defs->cols[17], nullptr));

        countLive();
    }
};

// Drawers 2 to 4 belong to the system-files table and are not written, but
// they count, so the drawer array is there, empty.
TEST_F(CatGenerate, EmptySchemaWritesAnEmptyDrawerArray) {
    const std::string expected = R"doc({
  "database":{
    "catver":0,
    "dbver":0,
    "encryption":"none",
    "maxdrawers":5,
    "nodrawers":5,
    "nextdrawer":5,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":1,
    "notabs":1,
    "nexttab":1,
    "drawers":[
    ]
  }
}
)doc";
    const std::string doc = generate(sch);
    EXPECT_EQ(expected, doc);
    EXPECT_TRUE(readStrings(doc).size() == 1); // "encryption"
}

TEST_F(CatGenerate, TableWithoutKeysWritesOnlyItsColumns) {
    SCH_TBL_INFO t = table("plain", {{"a", KIV_INT32, true}, {"b", KIV_VARCHAR, false, 20}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    countLive();
    const std::string expected = R"doc({
  "database":{
    "catver":0,
    "dbver":0,
    "encryption":"none",
    "maxdrawers":6,
    "nodrawers":6,
    "nextdrawer":6,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(plain)","srcid":1,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"plain","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int32"},"not_null":""},
          {"colid":1,"name":"b","type":{"data_type":"varchar","length":20}}
        ]
      }
    ]
  }
}
)doc";
    const std::string doc = generate(sch);
    EXPECT_EQ(expected, doc);
    readStrings(doc);
}

// The owner key has no name of its own: "pkeyid" gives its index and the
// word null.
TEST_F(CatGenerate, ReferenceToUnnamedKeyWritesNull) {
    SCH_TBL_INFO owner = table("owner", {{"id", KIV_INT64, true}});
    key(owner, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    SCH_TBL_INFO member = table("member", {{"oid", KIV_INT64, false}});
    SCH_REF_INFO ref = reference(member, owner, {0}, {});
    ASSERT_EQ(sOKAY, sch_ref_set_refkey(ref, 0));
    countLive();
    ASSERT_EQ(nullptr, sch_key_name(sch_ref_key(ref)));
    const std::string expected = R"doc({
  "database":{
    "catver":0,
    "dbver":0,
    "encryption":"none",
    "maxdrawers":9,
    "nodrawers":9,
    "nextdrawer":9,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":3,
    "notabs":3,
    "nexttab":3,
    "drawers":[
      {"dwrid":5,"tabid":"1(owner)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(owner)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"2(member)","srcid":2,"type":"table"},
      {"dwrid":8,"tabid":"2(member)","srcid":0,"type":"ref"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"owner","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int64"},"not_null":""}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"primary","method":"btree","nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":7,"name":"member","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"maxkeys":4,"norefs":1,"maxrefs":1,
        "columns":[
          {"colid":0,"name":"oid","type":{"data_type":"int64"}}
        ],
        "refs":[
          {"refid":0,"dwrid":8,"otabid":"1(owner)","pkeyid":"0(null)","nocols":1,"nosortcols":0,"cols":["0(oid)"]}
        ]
      }
    ]
  }
}
)doc";
    const std::string doc = generate(sch);
    EXPECT_EQ(expected, doc);
    EXPECT_EQ(std::vector<std::string>{"0(null)"}, stringsOf(readStrings(doc), "pkeyid"));
}

// Everything the document holds, in one schema: the locale, a domain with a
// check text whose quotes are doubled, a display format and a default, a
// dropped domain, a table check, constraint names, a dropped column, array
// columns, a circular table, a blob drawer, named keys of several methods
// with a descending element, a dropped key, a reference with actions and a
// descending sort column, a dropped table with its drawers, and a default of
// every type family (escaped text, empty text, markers, row-id "auto", NULL,
// none).
const char kRichDocument[] = R"doc({
  "database":{
    "catver":3,
    "dbver":7,
    "encryption":"aes256",
    "locale":"C",
    "maxdrawers":14,
    "nodrawers":12,
    "nextdrawer":14,
    "nodoms":2,
    "maxdoms":3,
    "maxtabs":5,
    "notabs":4,
    "nexttab":5,
    "drawers":[
      {"dwrid":5,"tabid":"1(customer)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(customer)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"2(orders)","srcid":2,"type":"table"},
      {"dwrid":8,"tabid":"2(orders)","srcid":3,"type":"blob"},
      {"dwrid":9,"tabid":"2(orders)","srcid":0,"type":"hash"},
      {"dwrid":11,"tabid":"2(orders)","srcid":0,"type":"ref"},
      {"dwrid":13,"tabid":"4(defaults)","srcid":4,"type":"table"}
    ],
    "domains":[
      {"domid":0,"name":"money","type":{"data_type":"decimal","length":12,"scale":2,"checkStr":"VALUE > 0 AND VALUE <> ""none""","checkName":"money_pos"},"width":12,"format":"#,##0.00","defValue":"-0.5"},
      {"domid":2,"name":"code","type":{"data_type":"char","length":4},"defValue":"it\'s \"x\""}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"customer","checkStr":"name <> """" OR id < 0","checkName":"chk_name","type":"standard","nocols":3,"nextcol":4,"maxcols":4,"nokeys":1,"nextkey":1,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1,"not_null":"nn_id"},
          {"colid":1,"name":"name","type":{"data_type":"varchar","length":40},"width":20,"format":"A20"},
          {"colid":2,"type":{"data_type":"int16"}},
          {"colid":3,"name":"region","type":{"data_type":"uint8","noelts":3}}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"pk_customer","type":"primary","method":"btree","restrict":true,"refcount":1,"nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":7,"name":"orders","type":"circular","maxrows":1000,"nocols":6,"nextcol":6,"maxcols":6,"nokeys":2,"nextkey":3,"maxkeys":4,"norefs":1,"maxrefs":1,
        "columns":[
          {"colid":0,"name":"ono","type":{"data_type":"int32"},"not_null":""},
          {"colid":1,"name":"cust","type":{"data_type":"int32"},"refid":0,"r_tabid":"1(customer)","r_colid":"0(id)","usage":3},
          {"colid":2,"name":"placed","type":{"data_type":"timestamp"},"usage":5},
          {"colid":3,"name":"memo","type":{"data_type":"blob"},"dwrid":8},
          {"colid":4,"name":"amount","domid":"0(money)"},
          {"colid":5,"name":"kind","domid":"2(code)"}
        ],
        "keys":[
          {"keyid":0,"dwrid":9,"name":"orders_ono","type":"unique","method":"hash","nocols":1,"cols":[{"colid":"0(ono)","order":"asc"}]},
          {"keyid":1,"dwrid":-1,"name":"orders_cust","type":"nonunique","method":"avl","nocols":2,"cols":[{"colid":"1(cust)","order":"asc"},{"colid":"2(placed)","order":"desc"}]}
        ],
        "refs":[
          {"refid":0,"dwrid":11,"name":"cust_orders","otabid":"1(customer)","pkeyid":"0(pk_customer)","on_upd":"restrict","on_del":"cascade","nocols":1,"nosortcols":1,"cols":["1(cust)"],"sortcols":[{"colid":"2(placed)","order":"desc"}]}
        ]
      },
      {"tabid":4,"dwrid":13,"name":"defaults","type":"standard","nocols":19,"nextcol":19,"maxcols":19,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"i8","type":{"data_type":"int8"},"defValue":"-128"},
          {"colid":1,"name":"u16","type":{"data_type":"uint16"},"defValue":"65535"},
          {"colid":2,"name":"i32","type":{"data_type":"int32"},"defValue":"-2147483648"},
          {"colid":3,"name":"u64","type":{"data_type":"uint64"},"defValue":"18446744073709551615"},
          {"colid":4,"name":"f","type":{"data_type":"float"},"defValue":"0.100000001"},
          {"colid":5,"name":"d","type":{"data_type":"double"},"defValue":"0.10000000000000001"},
          {"colid":6,"name":"b","type":{"data_type":"bool"},"defValue":"true"},
          {"colid":7,"name":"dec","type":{"data_type":"decimal","length":10},"defValue":"-12.345"},
          {"colid":8,"name":"dt","type":{"data_type":"date"},"defValue":"2024-02-29"},
          {"colid":9,"name":"tm","type":{"data_type":"timetz"},"defValue":"10:00:00.0000 +02:00"},
          {"colid":10,"name":"ts","type":{"data_type":"timestamp"},"defValue":"1999-12-31 23:59:59.1234"},
          {"colid":11,"name":"u","type":{"data_type":"uuid"},"defValue":"01234567-89ab-cdef-0123-456789abcdef"},
          {"colid":12,"name":"bin","type":{"data_type":"varbinary","length":8},"defValue":"00FF7E"},
          {"colid":13,"name":"txt","type":{"data_type":"wvarchar","length":30},"defValue":"a\"b\'c\\d"},
          {"colid":14,"name":"empty","type":{"data_type":"char","length":5},"defValue":""},
          {"colid":15,"name":"now","type":{"data_type":"timestamptz"},"defValue":"current_timestamp"},
          {"colid":16,"name":"rid","type":{"data_type":"rowid"},"defValue":"auto"},
          {"colid":17,"name":"nul","type":{"data_type":"int64"},"defNull":true},
          {"colid":18,"name":"none","type":{"data_type":"int64"}}
        ]
      }
    ]
  }
}
)doc";

TEST_F(CatGenerate, RichSchema) {
    buildRich();
    const std::string doc = generate(sch);
    EXPECT_EQ(kRichDocument, doc);
    const auto strings = readStrings(doc);
    EXPECT_EQ((std::vector<std::string>{"VALUE > 0 AND VALUE <> \"none\"", "name <> \"\" OR id < 0"}),
              stringsOf(strings, "checkStr"));
    EXPECT_EQ((std::vector<std::string>{"nn_id", ""}), stringsOf(strings, "not_null"));
}

// The first non-zero result of the callback, an error or a status, ends the
// walk at once and comes back unchanged; what was printed before stays.
TEST_F(CatGenerate, PrintFailureAtEachCallIsReturned) {
    buildRich();
    const std::string full = generate(sch);
    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100000) << "the walk never ends";
        Capture c;
        c.failAt = n;
        c.failCode = n % 2 != 0 ? eFILEIO : sTRUNCATE;
        const KIV_RETCODE rc = catGenerate(sch, capturePrint, &c);
        if (rc == sOKAY) {
            EXPECT_EQ(full, c.text);
            EXPECT_EQ(n - 1, c.calls);
            break;
        }
        ASSERT_EQ(c.failCode, rc) << "call " << n;
        ASSERT_EQ(n, c.calls) << "printing went on after failing call " << n;
        ASSERT_EQ(full.substr(0, c.text.size()), c.text) << "call " << n;
    }
    EXPECT_GT(n, 200); // every piece of the rich document was failed once
}

// Texts holding the characters that the reader's string rules give a
// meaning (double quotes, apostrophes, backslashes, a backslash before a
// letter or digit) come back from the JSON reader as they were.
TEST_F(CatGenerate, TextsComeBackThroughTheReader) {
    const char *tableName = "t\\1\"x'";
    const char *colName = "c\\n";
    const char *format = "say \"hi\" \\ 'x' \\t";
    const char *notNull = "nn\\\"";
    const char *check = "a <> \"\\\" AND b LIKE 'x\\_%'\nOR c = \"\"";
    const char *checkName = "chk\\0";
    SCH_TBL_INFO t = table(tableName, {{colName, KIV_VARCHAR, false, 10}});
    ASSERT_EQ(sOKAY, sch_col_set_format(t->cols[0], format));
    ASSERT_EQ(sOKAY, sch_col_set_width(t->cols[0], 9));
    ASSERT_EQ(sOKAY, sch_col_set_not_null(t->cols[0], notNull));
    ASSERT_EQ(sOKAY, sch_type_set_check_str(sch_col_type(t->cols[0]), check));
    ASSERT_EQ(sOKAY, sch_tbl_set_check_str(t, check));
    ASSERT_EQ(sOKAY, sch_tbl_set_check_name(t, checkName));
    countLive();
    const auto strings = readStrings(generate(sch));
    EXPECT_EQ((std::vector<std::string>{tableName, colName}), stringsOf(strings, "name"));
    EXPECT_EQ(std::vector<std::string>{std::string("1(") + tableName + ")"}, stringsOf(strings, "tabid"));
    EXPECT_EQ(std::vector<std::string>{format}, stringsOf(strings, "format"));
    EXPECT_EQ(std::vector<std::string>{notNull}, stringsOf(strings, "not_null"));
    EXPECT_EQ((std::vector<std::string>{check, check}), stringsOf(strings, "checkStr"));
    EXPECT_EQ(std::vector<std::string>{checkName}, stringsOf(strings, "checkName"));
}

// TIME(p), TIMESTAMP(p) and their zoned forms keep their precision under
// "length", which the loader gives back to the type as its precision; a
// date has none.
TEST_F(CatGenerate, TimePrecisionIsWrittenAsLength) {
    SCH_TBL_INFO t = table("times", {{"t", KIV_TIME, false, 4},
                                     {"tz", KIV_TIMETZ, false, 2},
                                     {"ts", KIV_TIMESTAMP, false, 9},
                                     {"tstz", KIV_TIMESTAMPTZ, false, 6},
                                     {"plain", KIV_TIMESTAMP, false},
                                     {"d", KIV_DATE, false}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    countLive();
    const std::string doc = generate(sch);
    for (const char *type :
         {R"("type":{"data_type":"time","length":4})", R"("type":{"data_type":"timetz","length":2})",
          R"("type":{"data_type":"timestamp","length":9})", R"("type":{"data_type":"timestamptz","length":6})",
          R"("type":{"data_type":"timestamp"})", R"("type":{"data_type":"date"})"})
        EXPECT_NE(std::string::npos, doc.find(type)) << type << " in\n" << doc;

    SCH_INFO loaded = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&loaded, nullptr, doc.c_str(), KIV_TRUE));
    SCH_TBL_INFO_C back = sch_table(loaded, 1);
    for (KIV_COL_INDEX c = 0; c < 6; ++c)
        EXPECT_EQ(sch_type_prec(&t->cols[c]->type), sch_type_prec(&back->cols[c]->type)) << t->cols[c]->name;
    EXPECT_EQ(doc, generate(loaded));
    sch_destroy(loaded);
}

// The loader reads numbers as signed 64-bit values, so the largest row limit
// a catalog can carry is 2^63-1: that one is written and reads back; a larger
// one is refused before anything is printed, instead of giving a document
// that the loader refuses.
TEST_F(CatGenerate, RowLimitsTheLoaderCannotReadAreRefused) {
    SCH_TBL_INFO t = table("ring", {{"a", KIV_INT32, true}});
    ASSERT_EQ(sOKAY, sch_tbl_set_type(t, KIV_TABLE_CIRCULAR));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    countLive();

    const KIV_SLOT largest = static_cast<KIV_SLOT>(INT64_MAX);
    ASSERT_EQ(sOKAY, sch_tbl_set_max_rows(t, largest));
    const std::string doc = generate(sch);
    ASSERT_NE(std::string::npos, doc.find(R"("maxrows":9223372036854775807,)")) << doc;
    SCH_INFO loaded = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&loaded, nullptr, doc.c_str(), KIV_TRUE));
    EXPECT_EQ(largest, sch_tbl_max_rows(sch_table(loaded, 1)));
    EXPECT_EQ(doc, generate(loaded));
    sch_destroy(loaded);

    // The same document with one more row is what the loader refuses.
    std::string over = doc;
    over.replace(over.find("9223372036854775807"), 19, "9223372036854775808");
    loaded = nullptr;
    EXPECT_EQ(eBADCAT, sch_read_database_schema(&loaded, nullptr, over.c_str(), KIV_TRUE));
    EXPECT_EQ(nullptr, loaded);

    for (KIV_SLOT limit : {largest + 1, ~KIV_SLOT{0}}) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(sOKAY, sch_tbl_set_max_rows(t, limit));
        Capture c;
        EXPECT_EQ(eRANGE, catGenerate(sch, capturePrint, &c));
        EXPECT_EQ(0, c.calls);
        EXPECT_EQ(eRANGE, catPrintTable(t, capturePrint, &c));
        EXPECT_EQ(0, c.calls);
    }
}

TEST_F(CatGenerate, MissingSchemaOrCallback) {
    Capture c;
    EXPECT_EQ(eINVNULLARG, catGenerate(nullptr, capturePrint, &c));
    EXPECT_EQ(eINVNULLARG, catGenerate(sch, nullptr, &c));
    EXPECT_EQ(0, c.calls);
}

} // namespace
