// schema_load_test.cpp - the JSON catalog loader: a document in the catalog
// generator's layout rebuilds the whole model; a table of edits to that
// document gives each error case its code; every prefix of the document and
// every reordering of the keys of its objects fails cleanly or (for orders
// that keep what the handlers need) loads the very same model; a document in
// a file is read from the file's offset; the fuzz target's seeds load or fail
// as their names say. After every load the loader's records are gone from the
// thread's tag, no tag is left, and a failed load leaves the out argument as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "psp/memory/allocator.h"
#include "catalog_fixture.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

using kivtest::editCatalog;
using kivtest::kReferenceCatalog;
using kivtest::schemaText;

// A value the loader must never store.
char sentinelByte;
// An address that belongs to no schema, so a result still equal to it shows the loader left the
// argument alone, where a null start could not be told from a stored null. It is only compared,
// never dereferenced.
SCH_INFO const kUntouched = reinterpret_cast<SCH_INFO>(&sentinelByte);

// The memory a load may leave behind: the thread tag's bytes and the number
// of tags.
struct Footprint {
    uint64_t threadBytes;
    uint32_t tags;
    // A failing query is recorded against the test, but the function goes on with the zeroed
    // struct, so both snapshots can still be taken and compared.
    static Footprint now() {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(PSP_TAG_THREAD, &mi));
        return {mi.used.current, psp_liveTagCount()};
    }
};

// One load of a text (or a file), with the checks every load must pass.
struct Load {
    KIV_RETCODE rc = sOKAY;
    // Set only by a successful load; after a failure it stays null, and that null is what the
    // destructor hands to sch_destroy.
    SCH_INFO sch = nullptr;

    // The loader gets a C string, so a zero byte inside the text ends the document there. The
    // string itself has to live only until run returns.
    Load(const std::string &text, KIV_BOOL_T unicode = KIV_TRUE) { run(nullptr, text.c_str(), unicode); }
    Load(PSP_FH file, KIV_BOOL_T unicode = KIV_TRUE) { run(file, nullptr, unicode); }
    ~Load() { sch_destroy(sch); }
    // Two copies would destroy the same schema twice, so a Load stays where it was built.
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

    // Tests assert this before they follow sch, as a failed load has nothing behind the pointer.
    bool ok() const { return rc == sOKAY && sch != nullptr; }

  private:
    // All the checks sit here and run within the constructor, so a temporary such as Load("").rc
    // is checked as fully as a named Load. The constructors pass either a file or a text and null
    // for the other.
    void run(PSP_FH file, const char *text, KIV_BOOL_T unicode) {
        // Taken right before the call, so it counts what is alive already, including schemas of
        // other Loads, and the comparisons below see only what this call changed.
        const Footprint before = Footprint::now();
        SCH_INFO out = kUntouched;
        rc = sch_read_database_schema(&out, file, text, unicode);
        if (rc == sOKAY) {
            EXPECT_NE(kUntouched, out);
            sch = out;
        } else {
            // Any code other than sOKAY lands in this branch, so a positive return is reported
            // here and not taken for a success.
            EXPECT_GT(0, rc) << "a failure is a negative code";
            EXPECT_EQ(kUntouched, out) << "a failed load stored its schema";
        }
        const Footprint after = Footprint::now();
        EXPECT_EQ(before.threadBytes, after.threadBytes) << "the loader's records stayed in the thread's tag";
        // A success must add exactly one tag and a failure none. With 3 tags before the call, 4
        // are expected after a load that succeeded and 3 after one that failed.
        EXPECT_EQ(before.tags + (rc == sOKAY ? 1u : 0u), after.tags) << "a tag was left behind";
    }
};

SCH_TBL_INFO_C table(SCH_INFO_C sch, const char *name) { return sch_find_table_by_name(sch, name, nullptr); }

// The table is looked up again on every call and its result passed straight on. The model test
// therefore asserts that both tables exist before it asks for their columns.
SCH_COL_INFO_C column(SCH_INFO_C sch, const char *tbl, const char *name) {
    return sch_find_col_by_name(table(sch, tbl), name);
}

// Walks the model from the counters through the domain, the tables, their columns, keys and
// reference to the drawers. Pointers are compared for identity, since a link must lead to the very
// record the table holds and not to an equal one. ASSERT guards a pointer or status that later
// lines depend on; plain values use EXPECT, so one wrong value doesn't hide the rest.
TEST(SchemaLoad, RebuildsTheModelFromTheGeneratorsLayout) {
    Load l(kReferenceCatalog);
    ASSERT_TRUE(l.ok()) << l.rc;
    SCH_INFO_C sch = l.sch;
    EXPECT_EQ(1u, sch->catver);
    EXPECT_EQ(7u, sch->dbver);
    EXPECT_EQ(KIV_ENC_NONE, sch->encryption);
    EXPECT_EQ(nullptr, sch->locale_text);
    // The numbers run from 0 to 10. Owner takes 5, 6 and 7 and member 8, 9 and 10; the five below
    // them are counted too, although neither table claims them.
    EXPECT_EQ(11u, sch->max_drawer);
    EXPECT_EQ(11u, sch->num_drawers);
    EXPECT_EQ(3u, sch->num_tables);
    EXPECT_EQ(1u, sch->num_refs);

    SCH_DOMAIN_INFO_C money = sch_domain(sch, 0);
    ASSERT_NE(nullptr, money);
    EXPECT_STREQ("money", money->name);
    EXPECT_EQ(KIV_BCD, money->type.type);
    EXPECT_EQ(10u, money->type.x.dec.prec);
    EXPECT_EQ(2u, money->type.x.dec.scale);
    EXPECT_EQ(12u, money->width);
    EXPECT_STREQ("%.2f", money->format);
    EXPECT_STREQ("0.00", money->defstr);
    // defstr is the declared text and def the value converted from it. The status tells whether
    // the conversion went through, so both have to be checked.
    EXPECT_EQ(vsOKAY, money->def.status);

    // Capitals on purpose: further down the same table is reached as "owner", and its columns must
    // link to the records found here, so the lookup has to ignore case.
    SCH_TBL_INFO_C owner = table(sch, "OWNER");
    SCH_TBL_INFO_C member = table(sch, "member");
    ASSERT_NE(nullptr, owner);
    ASSERT_NE(nullptr, member);
    EXPECT_EQ(1u, owner->offset);
    EXPECT_EQ(2u, member->offset);
    EXPECT_STREQ("label <> \"x\"", owner->check_str); // doubled quotes read as one
    EXPECT_STREQ("ck_label", owner->check_name);
    EXPECT_EQ(5u, owner->drawer->ndx);

    SCH_COL_INFO_C id = column(sch, "owner", "id");
    SCH_COL_INFO_C label = column(sch, "owner", "label");
    SCH_COL_INFO_C photo = column(sch, "owner", "photo");
    SCH_COL_INFO_C scores = column(sch, "owner", "scores");
    ASSERT_TRUE(id && label && photo && scores);
    EXPECT_TRUE(id->not_null);
    EXPECT_STREQ("nn_id", id->not_null_cname);
    EXPECT_EQ(0u, id->keyid);
    // The number alone is what the document gives; the pointer shows that the loader also resolved
    // it to the table's own key record.
    EXPECT_EQ(owner->keys[0], id->key);
    // The generator's backslash escapes are undone by the reader; the text
    // reaches the default as it was declared.
    EXPECT_STREQ("it's \"q\"", label->defstr);
    // The converted text may be read only if the status says there is a value, hence the ASSERT
    // ahead of the next line.
    ASSERT_EQ(vsOKAY, label->def.status);
    EXPECT_STREQ("it's \"q\"", label->def.vt.cv);
    EXPECT_EQ(KIV_BLOB, photo->type.type);
    ASSERT_NE(nullptr, photo->drawer);
    EXPECT_EQ(7u, photo->drawer->ndx);
    // The link runs both ways: the column knows its drawer, and the drawer leads back to the
    // column whose large objects it holds.
    EXPECT_EQ(photo, photo->drawer->obj.col);
    EXPECT_EQ(3u, scores->type.elems);
    // The length covers the whole array: three int16 elements of 2 bytes each make 6.
    EXPECT_EQ(6u, scores->type.byte_len);

    SCH_KEY_INFO_C pk = owner->keys[0];
    EXPECT_EQ(pk, owner->pkey);
    EXPECT_STREQ("id", pk->name); // named after its column
    EXPECT_TRUE(pk->inline_key);
    EXPECT_TRUE(pk->restr);
    // Member's single reference is the one user of this key.
    EXPECT_EQ(1u, pk->refcount);
    EXPECT_EQ(6u, pk->drawer->ndx);
    EXPECT_EQ(id, pk->elems[0].col);

    // The dropped column keeps its slot, without a name, and is no active
    // column.
    EXPECT_EQ(4u, member->num_cols);
    EXPECT_EQ(5u, member->next_col);
    ASSERT_NE(nullptr, member->cols[3]);
    EXPECT_EQ(nullptr, member->cols[3]->name);
    // The vector below is built from this pointer plus num_cols, so a null has to stop the test
    // first.
    ASSERT_NE(nullptr, member->active_ndx);
    EXPECT_EQ((std::vector<KIV_COL_INDEX>{0, 1, 2, 4}),
              std::vector<KIV_COL_INDEX>(member->active_ndx, member->active_ndx + member->num_cols));
    SCH_COL_INFO_C oid = column(sch, "member", "oid");
    SCH_COL_INFO_C amount = column(sch, "member", "amount");
    SCH_COL_INFO_C note = column(sch, "member", "note");
    ASSERT_TRUE(oid && amount && note);
    EXPECT_EQ(money, amount->domain);
    EXPECT_EQ(KIV_WVARCHAR, note->type.type);
    EXPECT_EQ(vsNULL, note->def.status);
    EXPECT_TRUE(member->drawer->compact); // a wide column

    SCH_KEY_INFO_C hashKey = member->keys[0];
    SCH_KEY_INFO_C avlKey = member->keys[1];
    EXPECT_STREQ("member_pk", hashKey->name);
    EXPECT_FALSE(hashKey->inline_key);
    EXPECT_EQ(member->pkey, hashKey);
    EXPECT_EQ(9u, hashKey->drawer->ndx);
    EXPECT_NE(0u, hashKey->bufferInfo.buffer_len);
    EXPECT_EQ(KIV_KEY_METHOD_AVL, avlKey->method);
    // The document gives this key "dwrid":-1. An AVL key has no drawer and is reached through the
    // table's avls array.
    EXPECT_EQ(nullptr, avlKey->drawer);
    // AVL keys are numbered apart from the other keys: this is key 1 of the table, but its first
    // AVL key, hence index 0.
    EXPECT_EQ(0u, avlKey->avl_ndx);
    EXPECT_EQ(avlKey, member->avls[0]);
    EXPECT_EQ(KIV_REVERSE, avlKey->elems[0].dir);

    SCH_REF_INFO_C ref = member->refs[0];
    ASSERT_NE(nullptr, ref);
    EXPECT_STREQ("member_oid", ref->name);
    // The document names the owner only by number, in "otabid" and "pkeyid". These two pointers
    // are set once both tables are loaded, so they show that the second pass ran.
    EXPECT_EQ(owner, ref->reftab);
    EXPECT_EQ(pk, ref->refkey);
    EXPECT_EQ(10u, ref->drawer->ndx);
    EXPECT_EQ(KIV_REF_ACTION_CASCADE, ref->on_update);
    EXPECT_EQ(KIV_REF_ACTION_RESTRICT, ref->on_delete);
    ASSERT_EQ(1u, ref->num_cols);
    EXPECT_EQ(oid, ref->cols[0]);
    // Table 2 is member and column 1 is oid, so the value is tied to the referencing column and
    // not to the owner's id.
    EXPECT_EQ(sch_make_column_id(2, 1), ref->ref_col_vals[0].columnId);
    ASSERT_EQ(1u, ref->num_sort_cols);
    EXPECT_EQ(amount, ref->sort_cols[0].col);
    EXPECT_EQ(KIV_REVERSE, ref->sort_cols[0].order);
    EXPECT_EQ(38u, ref->sort_byte_len); // a decimal and its has-value byte
    EXPECT_TRUE(ref->requires_write);   // cascading onto a key element
    // The reverse direction: the owner lists the references that point at it, and the entry is the
    // same record that member holds in refs.
    EXPECT_EQ(1u, owner->num_owns);
    EXPECT_EQ(ref, owner->owners[0]);

    // A column that belongs to a reference carries its own shortcuts to the reference, the owner
    // table and the owner's column. They must agree with what the reference itself says; an edge
    // case below makes them differ and is refused.
    EXPECT_EQ(ref, oid->ref);
    EXPECT_EQ(owner, oid->reftab);
    EXPECT_EQ(id, oid->refcol);
    EXPECT_EQ(3u, oid->usage);

    // Each table's drawers in the layout's order: its own, its keys', its
    // references', its large objects'.
    ASSERT_EQ(3u, owner->num_drawers);
    EXPECT_EQ(5u, owner->drawers[0]->ndx);
    EXPECT_EQ(6u, owner->drawers[1]->ndx);
    EXPECT_EQ(7u, owner->drawers[2]->ndx);
    // Three drawers although member has two keys: its own 8, the hash key's 9 and the reference's
    // 10. The AVL key adds none.
    ASSERT_EQ(3u, member->num_drawers);
    EXPECT_EQ(8u, member->drawers[0]->ndx);
    EXPECT_EQ(9u, member->drawers[1]->ndx);
    EXPECT_EQ(10u, member->drawers[2]->ndx);
}

// The document is the same as in the test above and only the flag differs. There, the wide column
// note made member's drawer compact; here note is no longer wide, so the drawer must lose that
// mark as well.
TEST(SchemaLoad, WithoutUnicodeWideTypesBecomeUtf8AndNoDrawerIsCompact) {
    Load l(kReferenceCatalog, KIV_FALSE);
    ASSERT_TRUE(l.ok()) << l.rc;
    EXPECT_EQ(KIV_WVARCHAR_UTF8, column(l.sch, "member", "note")->type.type);
    EXPECT_FALSE(table(l.sch, "member")->drawer->compact);
}

// ---- a table of edits to the reference document ----------------------------------

struct Edit {
    // Both are matched against the document's exact text, spaces and line breaks included, so a
    // change to the reference document's layout can call for changes here.
    std::string from, to;
};

struct EdgeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores only, as GoogleTest requires.
    const char *name;
    std::vector<Edit> edits;
    KIV_RETCODE code;
    // Looks into the loaded model when the code alone would prove too little. Only rows that
    // expect sOKAY carry one.
    std::function<void(SCH_INFO_C)> check = nullptr;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the output
// would be a dump of the struct's bytes.
std::ostream &operator<<(std::ostream &os, const EdgeCase &c) { return os << c.name; }

// The closing lines of the reference document: the last array, the database object, the outer
// object. Replacing them puts a key either at the very end of the database object or behind it.
const std::string kDocEnd = "\n    ]\n  }\n}\n";
// The raw strings use ~ as delimiter because the text itself contains a parenthesis followed by a
// quote, as in "0(mid)", which would end a plain raw string. The two keys have names because one
// row swaps them and has to match both in full.
const std::string kHashKey =
    R"~({"keyid":0,"dwrid":9,"name":"member_pk","type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(mid)","order":"asc"}]})~";
const std::string kAvlKey =
    R"~({"keyid":1,"dwrid":-1,"name":"by_owner","type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"1(oid)","order":"desc"}]})~";

// Each row should break one rule only, so that the code it expects can come from nothing else.
// DrawerNobodyClaims, for instance, raises maxdrawers, nodrawers and nextdrawer from 11 to 12
// along with adding drawer 11, leaving the unclaimed drawer as the sole fault. Most refusals are
// eBADCAT. eSYNTAX appears where the text breaks before the database object opens, eRANGE where a
// link names a table or reference number that was never loaded, and eNOTIMPLEMENTED for a default
// that precedes its type.
std::vector<EdgeCase> edgeCases() {
    return {
        // The outer object and the database object.
        {"DatabaseKeyInCapitals", {{R"~("database":{)~", R"~("DATABASE":{)~"}}, sOKAY},
        {"OtherFirstKey", {{R"~("database":{)~", R"~("catalog":{)~"}}, eBADCAT},
        {"DatabaseNotAnObject", {{R"~("database":{)~", R"~("database":1,"x":{)~"}}, eBADCAT},
        {"SyntaxErrorBeforeTheDatabaseObject", {{R"~("database":{)~", R"~("database" {)~"}}, eSYNTAX},
        {"KeyAfterTheDatabaseObject", {{kDocEnd, "\n    ]\n  },\n  \"extra\":1\n}\n"}}, eBADCAT},
        // Keys: repeated, unknown, of the wrong JSON type.
        {"RepeatedTableDrawer", {{R"~({"tabid":1,"dwrid":5,)~", R"~({"tabid":1,"dwrid":5,"dwrid":5,)~"}}, eBADCAT},
        {"RepeatedKeyInAnotherCase", {{R"~("dbver":7,)~", R"~("dbver":7,"DBVER":7,)~"}}, eBADCAT},
        {"NumberGivenAsText", {{R"~("catver":1,)~", R"~("catver":"1",)~"}}, eBADCAT},
        {"FractionForANumber", {{R"~("catver":1,)~", R"~("catver":1.5,)~"}}, eBADCAT},
        {"NegativeVersion", {{R"~("catver":1,)~", R"~("catver":-1,)~"}}, eBADCAT},
        {"UnknownKey", {{R"~("dbver":7,)~", R"~("dbver":7,"colour":"red",)~"}}, eBADCAT},
        {"ArrayOfNumbersForObjects", {{R"~("domains":[)~", R"~("domains":[1,)~"}}, eBADCAT},
        {"WidthOutOfRange", {{R"~("width":12)~", R"~("width":256)~"}}, eBADCAT},
        // The reader's tolerance: bare words, comments.
        {"BareWordsAndComments",
         {{R"~({"dwrid":8,"tabid":"2(member)","srcid":2,"type":"table"})~",
           R"~({"dwrid":8,"tabid":"2(member)","srcid":2,"type":table /* a bare word */})~"},
          {R"~("2(amount)","order":"desc")~", R"~("2(amount)","order":DESC)~"}},
         sOKAY,
         [](SCH_INFO_C sch) { EXPECT_EQ(KIV_DRAWER_TABLE, sch->drawers[8]->type); }},
        // Encryption.
        {"EncryptionDefault",
         {{R"~("encryption":"none")~", R"~("encryption":"default")~"}},
         sOKAY,
         [](SCH_INFO_C sch) { EXPECT_EQ(KIV_ENC_DEFAULT, sch->encryption); }},
        {"EncryptionInCapitals",
         {{R"~("encryption":"none")~", R"~("encryption":"AES256")~"}},
         sOKAY,
         [](SCH_INFO_C sch) { EXPECT_EQ(KIV_ENC_AES256, sch->encryption); }},
        {"UnknownEncryption", {{R"~("encryption":"none")~", R"~("encryption":"rot13")~"}}, eBADCAT},
        // Locale.
        {"LocaleBeforeTheTypes",
         {{R"~("encryption":"none",)~", R"~("encryption":"none","locale":"C",)~"}},
         sOKAY,
         [](SCH_INFO_C sch) {
             EXPECT_STREQ("C", sch->locale_text);
             // Text types take up the locale while they are read. That is why the locale must come
             // before them, and why the next row, which moves it behind the tables, is refused.
             EXPECT_TRUE(
                 sch_find_col_by_name(sch_find_table_by_name(sch, "owner", nullptr), "label")->type.x.chr.use_locale);
         }},
        {"LocaleAfterTheTypes", {{kDocEnd, "\n    ],\n    \"locale\":\"C\"\n  }\n}\n"}}, eBADCAT},
        {"UnknownLocale",
         {{R"~("encryption":"none",)~", R"~("encryption":"none","locale":"no_such.locale",)~"}},
         eBADCAT},
        // Columns.
        {"BlobDrawerOnAColumnWithANonBlobDomain",
         {{R"~("domid":"0(money)","usage":4)~", R"~("domid":"0(money)","dwrid":7,"usage":4)~"}},
         eBADCAT},
        {"TypeAfterADomain",
         {{R"~("domid":"0(money)","usage":4)~", R"~("domid":"0(money)","type":{"data_type":"int8"},"usage":4)~"}},
         eBADCAT},
        {"BlobDrawerBeforeANonBlobType",
         {{R"~({"colid":3,"name":"scores","type":{"data_type":"int16","noelts":3}})~",
           R"~({"colid":3,"name":"scores","dwrid":7,"type":{"data_type":"int16"}})~"}},
         eBADCAT},
        {"BlobDrawerOfTwoColumns",
         {{R"~({"colid":3,"name":"scores","type":{"data_type":"int16","noelts":3}})~",
           R"~({"colid":3,"name":"scores","type":{"data_type":"clob"},"dwrid":7})~"}},
         eBADCAT},
        {"DefaultBeforeTheType",
         {{R"~({"colid":1,"name":"label","type":{"data_type":"varchar","length":20},"defValue":"it\'s \"q\""})~",
           R"~({"colid":1,"name":"label","defValue":"x","type":{"data_type":"varchar","length":20}})~"}},
         eNOTIMPLEMENTED},
        // A default kept with a status (digits beyond a decimal's 32) is no
        // failure, and the keys after it still belong to its object.
        {"RoundedDecimalDefaultKeepsTheObjectGoing",
         {{R"~("format":"%.2f","defValue":"0.00"})~",
           R"~("defValue":"0.123456789012345678901234567890123456789","format":"%.2f"})~"}},
         sOKAY,
         [](SCH_INFO_C sch) {
             // The text is kept in full, all 39 decimals, even though the value made from it can't
             // hold them. The edit also moves "format" behind the default, so finding the format
             // on the next line shows that reading went on.
             EXPECT_STREQ("0.123456789012345678901234567890123456789", sch_domain(sch, 0)->defstr);
             EXPECT_STREQ("%.2f", sch_domain(sch, 0)->format);
         }},
        // The generator writes a NOT NULL constraint without a name with an
        // empty one: it reads back as no name.
        {"NotNullWithoutAName",
         {{R"~("not_null":"nn_id")~", R"~("not_null":"")~"}},
         sOKAY,
         [](SCH_INFO_C sch) {
             SCH_COL_INFO_C id = sch_find_col_by_name(sch_find_table_by_name(sch, "owner", nullptr), "id");
             // The key's presence sets the flag and its text only gives the name, so an empty text
             // must not switch the constraint off.
             EXPECT_TRUE(id->not_null);
             EXPECT_EQ(nullptr, id->not_null_cname);
         }},
        // A dropped large object has given up its drawer: no "dwrid".
        {"DroppedLargeObjectWithoutDrawer",
         {{R"~({"colid":3,"type":{"data_type":"int8"}})~", R"~({"colid":3,"type":{"data_type":"wclob"}})~"}},
         sOKAY,
         [](SCH_INFO_C sch) {
             SCH_COL_INFO_C dropped = sch_find_table_by_name(sch, "member", nullptr)->cols[3];
             // The missing name is what marks the column as dropped and excuses the missing
             // drawer. The next row gives such a column a name, raises nocols to 5 so the count
             // still fits, and is refused for the drawer alone.
             EXPECT_EQ(nullptr, dropped->name);
             EXPECT_EQ(nullptr, dropped->drawer);
         }},
        {"ActiveLargeObjectWithoutDrawer",
         {{R"~({"colid":3,"type":{"data_type":"int8"}})~", R"~({"colid":3,"name":"x","type":{"data_type":"clob"}})~"},
          {R"~("nocols":4,"nextcol":5)~", R"~("nocols":5,"nextcol":5)~"}},
         eBADCAT},
        // A key without elements is what a dropped AVL key leaves; it keeps
        // its type, but a primary one is no longer the table's primary key.
        {"DroppedPrimaryAvlKey",
         {{R"~("name":"member_pk","type":"primary")~", R"~("name":"member_pk","type":"unique")~"},
          {kAvlKey, R"~({"keyid":1,"dwrid":-1,"type":"primary","method":"avl","nocols":0,"cols":[]})~"}},
         sOKAY,
         [](SCH_INFO_C sch) {
             SCH_TBL_INFO_C member = sch_find_table_by_name(sch, "member", nullptr);
             // The first edit turned member_pk into a unique key, so the empty key is the only
             // primary one left, and it must not be taken for the table's primary key.
             EXPECT_EQ(nullptr, member->pkey);
             ASSERT_NE(nullptr, member->keys[1]);
             EXPECT_EQ(KIV_KEY_TYPE_PRIMARY, member->keys[1]->type);
             EXPECT_EQ(0u, member->keys[1]->num_elems);
             EXPECT_EQ(0u, member->num_avls);
             // The same split as for columns: num_avls counts the AVL keys in use, next_avl the
             // slots handed out. The dropped key still occupies slot 0, so the next free one is 1.
             EXPECT_EQ(1u, member->next_avl);
         }},
        {"ColumnObjectWithoutColid", {{R"~({"colid":0,"name":"mid",)~", R"~({"name":"mid","colid":0,)~"}}, eBADCAT},
        // Indexes against the counters the document declared.
        {"TableBeyondMaxtabs", {{R"~({"tabid":2,"dwrid":8,)~", R"~({"tabid":3,"dwrid":8,)~"}}, eBADCAT},
        {"ColumnBeyondMaxcols", {{R"~({"colid":3,"name":"scores")~", R"~({"colid":4,"name":"scores")~"}}, eBADCAT},
        {"ColumnBeyondNextcol",
         {{R"~("nocols":4,"nextcol":4,"maxcols":4)~", R"~("nocols":4,"nextcol":3,"maxcols":4)~"}},
         eBADCAT},
        {"NextcolBeyondMaxcols",
         {{R"~("nocols":4,"nextcol":4,"maxcols":4)~", R"~("nocols":4,"nextcol":6,"maxcols":4)~"}},
         eBADCAT},
        {"ElementBeyondTheKeysNocols",
         {{R"~("cols":[{"colid":"0(id)","order":"asc"}])~",
           R"~("cols":[{"colid":"0(id)","order":"asc"},{"colid":"1(label)","order":"asc"}])~"}},
         eBADCAT},
        {"ElementOfAMissingColumn",
         {{R"~({"colid":"0(mid)","order":"asc"})~", R"~({"colid":"9(mid)","order":"asc"})~"}},
         eBADCAT},
        {"ReferenceColumnBeyondNocols", {{R"~("cols":["1(oid)"])~", R"~("cols":["1(oid)","0(mid)"])~"}}, eBADCAT},
        {"ReferenceColumnWithoutANumber", {{R"~("cols":["1(oid)"])~", R"~("cols":["oid"])~"}}, eBADCAT},
        {"KeyBeyondNextkey",
         {{R"~("nokeys":2,"nextkey":2,"maxkeys":2)~", R"~("nokeys":2,"nextkey":1,"maxkeys":2)~"}},
         eBADCAT},
        {"ColumnKeyBeyondNextkey", {{R"~("keyid":0,"usage":1)~", R"~("keyid":1,"usage":1)~"}}, eBADCAT},
        {"KeysOutOfIndexOrder",
         {{kHashKey + ",\n          " + kAvlKey, kAvlKey + ",\n          " + kHashKey}},
         eBADCAT},
        {"DrawerBeyondNextdrawer", {{R"~({"dwrid":10,"tabid")~", R"~({"dwrid":11,"tabid")~"}}, eBADCAT},
        {"SystemDrawerNumber", {{R"~({"dwrid":10,"tabid")~", R"~({"dwrid":1,"tabid")~"}}, eBADCAT},
        {"DrawerArrayOfFourBillionSlots", {{R"~("maxdrawers":11)~", R"~("maxdrawers":4294967295)~"}}, eBADCAT},
        {"NexttabZero", {{R"~("nexttab":3)~", R"~("nexttab":0)~"}}, eBADCAT},
        // Counters against the records that came.
        {"ActiveColumnsMoreThanCounted", {{R"~("nocols":4,"nextcol":5)~", R"~("nocols":5,"nextcol":5)~"}}, eBADCAT},
        {"ReferencesFewerThanCounted", {{R"~("norefs":1)~", R"~("norefs":2)~"}}, eBADCAT},
        {"KeysFewerThanCounted", {{R"~("nokeys":1)~", R"~("nokeys":2)~"}}, eBADCAT},
        {"TablesFewerThanCounted", {{R"~("notabs":3)~", R"~("notabs":4)~"}}, eBADCAT},
        {"DrawersMoreThanCounted", {{R"~("nodrawers":11)~", R"~("nodrawers":10)~"}}, eBADCAT},
        {"DomainsMoreThanCounted", {{R"~("nodoms":1)~", R"~("nodoms":0)~"}}, eBADCAT},
        {"DrawerNobodyClaims",
         {{R"~("maxdrawers":11,)~", R"~("maxdrawers":12,)~"},
          {R"~("nodrawers":11,)~", R"~("nodrawers":12,)~"},
          {R"~("nextdrawer":11,)~", R"~("nextdrawer":12,)~"},
          {R"~({"dwrid":10,)~", R"~({"dwrid":11,"tabid":"2(member)","srcid":5,"type":"blob"},{"dwrid":10,)~"}},
         eBADCAT},
        // Keys and references.
        {"SecondPrimaryKey",
         {{R"~("type":"nonunique","method":"avl")~", R"~("type":"primary","method":"avl")~"}},
         eBADCAT},
        {"KeyObjectWithoutKeyidFirst",
         {{R"~({"keyid":0,"dwrid":9,"name":"member_pk",)~", R"~({"name":"member_pk","keyid":0,"dwrid":9,)~"}},
         eBADCAT},
        {"EmptyTableObject", {{R"~("tables":[)~", R"~("tables":[{},)~"}}, eBADCAT},
        {"ReferenceWithoutName", {{R"~("name":"member_oid",)~", ""}}, eBADCAT},
        {"KeyWithMoreElementsThanColumns", {{R"~("refcount":1,"nocols":1)~", R"~("refcount":1,"nocols":5)~"}}, eBADCAT},
        {"MoreSortColumnsThanColumns", {{R"~("nosortcols":1)~", R"~("nosortcols":6)~"}}, eBADCAT},
        {"ReferenceWithOneOfTwoColumns",
         {{R"~("nocols":1,"nosortcols":1)~", R"~("nocols":2,"nosortcols":1)~"}},
         eBADCAT},
        {"ReferenceToAKeyOfOtherLength",
         {{R"~("nocols":1,"nosortcols":1,"cols":["1(oid)"])~",
           R"~("nocols":2,"nosortcols":1,"cols":["1(oid)","0(mid)"])~"}},
         eBADCAT},
        // The second pass: links to what was never loaded.
        {"ColumnReferenceWithoutOwnerColumn", {{R"~(,"r_colid":"0(id)")~", ""}}, eBADCAT},
        {"OwnerTableNeverLoaded", {{R"~("otabid":"1(owner)")~", R"~("otabid":"9(owner)")~"}}, eRANGE},
        {"OwnerKeyNeverLoaded", {{R"~("pkeyid":"0(id)")~", R"~("pkeyid":"1(id)")~"}}, eBADCAT},
        {"ColumnRefersToAnotherTableThanItsReference",
         {{R"~("r_tabid":"1(owner)")~", R"~("r_tabid":"2(member)")~"}},
         eBADCAT},
        {"ColumnReferenceNeverLoaded", {{R"~("refid":0,"r_tabid")~", R"~("refid":3,"r_tabid")~"}}, eRANGE},
    };
}

class SchemaLoadEdgeCase : public testing::TestWithParam<EdgeCase> {};

TEST_P(SchemaLoadEdgeCase, GivesItsCode) {
    const EdgeCase &c = GetParam();
    std::string doc = kReferenceCatalog;
    // Edits build on one another: each is looked for in the text the previous one produced, so a
    // later edit must not rely on text an earlier one has replaced.
    for (const Edit &e : c.edits) doc = editCatalog(doc, e.from, e.to);
    Load l(doc);
    EXPECT_EQ(c.code, l.rc);
    // If a case that should load fails, the comparison above has already reported it, and the
    // check is skipped as there is no model to look at.
    if (l.ok() && c.check) c.check(l.sch);
}

// Names the tests after their cases; GoogleTest would otherwise number them, and inserting a row
// would shift the numbers of those behind it.
INSTANTIATE_TEST_SUITE_P(Cases, SchemaLoadEdgeCase, testing::ValuesIn(edgeCases()),
                         [](const testing::TestParamInfo<EdgeCase> &p) { return p.param.name; });

TEST(SchemaLoad, DocumentsThatAreNoCatalog) {
    // Text without any value is the reader's error, while a complete value of the wrong shape,
    // like the array and the empty object below, is the catalog's. The temporary, and any schema
    // it holds, is gone at the end of each statement.
    EXPECT_EQ(eSYNTAX, Load("").rc);
    EXPECT_EQ(eSYNTAX, Load("   /* only a comment */").rc);
    EXPECT_EQ(eBADCAT, Load("[]").rc);
    EXPECT_EQ(eBADCAT, Load("{}").rc);
    SCH_INFO out = kUntouched;
    // Called directly because Load always supplies a place for the result and one source. With
    // neither file nor text given, the call must fail and still leave out alone.
    EXPECT_EQ(eINVNULLARG, sch_read_database_schema(nullptr, nullptr, "{}", KIV_TRUE));
    EXPECT_EQ(eINVNULLARG, sch_read_database_schema(&out, nullptr, nullptr, KIV_TRUE));
    EXPECT_EQ(kUntouched, out);
}

// No counter is given at all, so each of them has a default that passes the loader's final
// comparison of counts and records. The user counts are checked because the totals may include
// entries the schema keeps for itself.
TEST(SchemaLoad, SmallestDatabase) {
    Load l(R"~({"database":{}})~");
    ASSERT_TRUE(l.ok()) << l.rc;
    EXPECT_EQ(0u, sch_num_user_tables(l.sch));
    EXPECT_EQ(0u, sch_num_user_drawers(l.sch));
}

// ---- cut documents -----------------------------------------------------------------

// Every prefix shorter than the whole outer object fails: with the reader's
// eSYNTAX while the database object has not begun, with eBADCAT inside it.
// From the outer object's closing brace on, the prefix loads.
TEST(SchemaLoad, EveryCutOfTheDocumentFailsCleanly) {
    const std::string doc = kReferenceCatalog;
    // One past the brace, so that comparing a prefix length with it tells whether the prefix
    // contains the brace. If the brace is at index 20, a cut at 20 lacks it and gives eSYNTAX,
    // while a cut at 21 has it and gives eBADCAT.
    const size_t databaseOpens = doc.find('{', doc.find("database")) + 1;
    // One past the last closing brace; what follows it is not needed for the document to load.
    const size_t whole = doc.rfind('}') + 1;
    std::string expected;
    {
        Load full(doc);
        ASSERT_TRUE(full.ok());
        expected = schemaText(full.sch);
    }
    // Both ends are included: length 0 is the empty text and doc.size() the uncut document.
    for (size_t len = 0; len <= doc.size(); ++len) {
        // Shows the last 20 characters before the cut. The test on len keeps the unsigned
        // subtraction from wrapping around for shorter prefixes.
        SCOPED_TRACE("cut at " + std::to_string(len) + ": ..." +
                     doc.substr(len > 20 ? len - 20 : 0, std::min<size_t>(len, 20)));
        Load l(doc.substr(0, len));
        if (len >= whole) {
            ASSERT_TRUE(l.ok()) << l.rc;
            ASSERT_EQ(expected, schemaText(l.sch));
        } else {
            // ASSERT and not EXPECT, as one mistake would otherwise be reported again for very
            // many of the following lengths.
            ASSERT_EQ(len < databaseOpens ? eSYNTAX : eBADCAT, l.rc);
        }
    }
}

// ---- reordered keys ----------------------------------------------------------------

// A JSON value as the test reads it: enough to reorder the keys of objects.
// Strings keep their raw text (quotes, escapes, doubled quotes included).
struct Json {
    enum Kind { Scalar, Object, Array } kind = Scalar;
    std::string text;                                  // a scalar
    // A vector of pairs, since the order of the keys is the very thing under test and a map would
    // sort it away. The names are raw text too, with their quotes.
    std::vector<std::pair<std::string, Json>> members; // an object
    std::vector<Json> items;                           // an array
};

// A small recursive reader with one cursor, p_. It does no error handling: the text must be well
// formed, since the loops inside objects, arrays and strings stop only at their closing character.
class JsonText {
  public:
    // Keeps a reference and no copy, so the text must outlive the reader. A temporary string lasts
    // until the end of the full expression, which is enough for a call to value() in the same
    // statement.
    explicit JsonText(const std::string &s) : s_(s) {}
    // Reads one value of any kind from the cursor and leaves the cursor just behind it, which lets
    // it call itself for members and items. Whitespace is dropped on the way, scalars are kept
    // unchanged.
    Json value() {
        skip();
        Json v;
        if (s_[p_] == '{') {
            v.kind = Json::Object;
            ++p_;
            for (skip(); s_[p_] != '}'; skip()) {
                // Commas are skipped like whitespace; the order of the vector is all that is
                // needed to put them back.
                if (s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                std::string name = scalar();
                skip();
                ++p_; // ':'
                v.members.emplace_back(name, value());
            }
            ++p_;
        } else if (s_[p_] == '[') {
            v.kind = Json::Array;
            ++p_;
            for (skip(); s_[p_] != ']'; skip()) {
                if (s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                v.items.push_back(value());
            }
            ++p_;
        } else {
            v.text = scalar();
        }
        return v;
    }

  private:
    void skip() {
        while (p_ < s_.size() && isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    // Returns the token exactly as written. A quoted string ends at a quote that is neither behind
    // a backslash nor doubled; a number or bare word ends at punctuation, a space or a line break.
    std::string scalar() {
        const size_t start = p_;
        if (s_[p_] == '"') {
            for (++p_;; ++p_) {
                // Steps over the escaped character too, so the quote in \" can't be taken for the
                // end of the string.
                if (s_[p_] == '\\') {
                    ++p_;
                } else if (s_[p_] == '"') {
                    // For "a""b" the second quote is followed by another, so both are passed over
                    // and the string ends at the last one, giving all six characters. At the very
                    // end of the text the index p_ + 1 still reads a null character, which
                    // std::string permits.
                    if (s_[p_ + 1] != '"') break;
                    ++p_; // a doubled quote
                }
            }
            ++p_;
        } else {
            while (p_ < s_.size() && std::string(",:]} \n").find(s_[p_]) == std::string::npos) ++p_;
        }
        return s_.substr(start, p_ - start);
    }
    const std::string &s_;
    size_t p_ = 0;
};

// The inverse of JsonText::value() apart from whitespace. As names and scalars go out as the raw
// text they came in, only the order of keys can differ from the source document.
std::string write(const Json &v) {
    if (v.kind == Json::Scalar) return v.text;
    std::string out(1, v.kind == Json::Object ? '{' : '[');
    if (v.kind == Json::Object)
        for (size_t i = 0; i < v.members.size(); ++i)
            out += (i ? "," : "") + v.members[i].first + ":" + write(v.members[i].second);
    else
        for (size_t i = 0; i < v.items.size(); ++i) out += (i ? "," : "") + write(v.items[i]);
    return out + (v.kind == Json::Object ? '}' : ']');
}

// Collects a parent before its members, so equal trees give equal lists and position o means the
// same object in every copy. The pointers lead into v itself: each round must collect them from
// its own copy, and they hold only while that copy stays alive and its vectors do not grow.
void objectsOf(Json &v, std::vector<Json *> &out) {
    if (v.kind == Json::Object) out.push_back(&v);
    for (auto &m : v.members) objectsOf(m.second, out);
    for (auto &i : v.items) objectsOf(i, out);
}

// The keys of one object at a time, and then of all objects at once, in
// random orders. A reordered document either fails with one of the codes of
// a catalog whose order the handlers cannot follow, or loads exactly the
// model of the reference: no order leaves a link unset.
TEST(SchemaLoad, ShuffledKeysFailOrLoadTheSameModel) {
    const Json reference = JsonText(kReferenceCatalog).value();
    std::string expected;
    {
        // Loads the rewritten but unshuffled document first. If the small reader or the writer
        // damaged the text, it shows here and is not blamed on an order of keys.
        Load l(write(reference));
        ASSERT_TRUE(l.ok()) << l.rc;
        expected = schemaText(l.sch);
    }
    // A throwaway copy, used only to count the objects.
    Json probe = reference;
    std::vector<Json *> objects;
    objectsOf(probe, objects);
    const size_t count = objects.size();
    int loaded = 0, failed = 0;
    auto check = [&](const Json &doc, const std::string &what) {
        SCOPED_TRACE(what);
        Load l(write(doc));
        if (l.ok()) {
            ++loaded;
            EXPECT_EQ(expected, schemaText(l.sch)) << write(doc);
        } else {
            ++failed;
            // eSYNTAX is not accepted: reordering keys leaves the JSON well formed, so the reader
            // has nothing to object to and only the catalog's handlers may refuse it.
            EXPECT_TRUE(l.rc == eBADCAT || l.rc == eRANGE || l.rc == eNOTIMPLEMENTED) << l.rc << " " << write(doc);
        }
    };
    for (size_t o = 0; o < count; ++o) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            // A fresh copy for each round, so orders don't pile up and a failure can be traced to
            // one object and one seed.
            Json doc = reference;
            std::vector<Json *> objs;
            objectsOf(doc, objs);
            // Every pair of seed and object gets its own generator as long as there are fewer than
            // 1000 objects: seed 3 on object 7 gives 3007. Fixed seeds make a failing order
            // repeatable with the same standard library.
            std::mt19937 rng(seed * 1000 + static_cast<uint32_t>(o));
            std::shuffle(objs[o]->members.begin(), objs[o]->members.end(), rng);
            check(doc, "object " + std::to_string(o) + " seed " + std::to_string(seed));
        }
    }
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Json doc = reference;
        std::vector<Json *> objs;
        objectsOf(doc, objs);
        std::mt19937 rng(seed);
        for (Json *obj : objs) std::shuffle(obj->members.begin(), obj->members.end(), rng);
        check(doc, "all objects, seed " + std::to_string(seed));
    }
    // Both outcomes have to occur. If all orders failed, the comparison of models would never have
    // run; if all loaded, the check of the error codes would not have.
    EXPECT_LT(0, loaded);
    EXPECT_LT(0, failed);
    std::cout << "[  shuffle ] " << count << " objects: " << loaded << " orders loaded, " << failed << " failed\n";
}

// ---- files ----------------------------------------------------------------------

class SchemaLoadFile : public kivtest::TempDirTest {
  protected:
    // A file of `lead` bytes of other text, then the reference document.
    PSP_FH file(size_t lead) {
        const std::string path = tmp_.file("catalog.cat");
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before it is opened for reading. Binary mode keeps byte offsets equal to
        // positions in the text.
        std::ofstream(path, std::ios::binary) << std::string(lead, 'x') << kReferenceCatalog;
        fh_ = psp_fileOpen(path.c_str(), O_RDONLY, 0);
        EXPECT_NE(nullptr, fh_);
        return fh_;
    }
    // Positions are absolute. A load moves the file's offset, so a test seeks before each further
    // load from the same handle.
    void seek(PSP_FILE_OFFSET at) {
        PSP_FILE_OFFSET now = 0;
        ASSERT_EQ(sOKAY, psp_fileSeek(fh_, at, SEEK_SET, &now));
    }
    void TearDown() override {
        // The loader leaves the handle open, as one test loads from it three times, so closing it
        // falls to the fixture. It is null if the file could not be opened or a test never made
        // one.
        if (fh_ != nullptr) psp_fileClose(fh_);
    }
    PSP_FH fh_ = nullptr;
};

TEST_F(SchemaLoadFile, ReadsFromTheFilesOffsetToItsEnd) {
    std::string expected;
    {
        Load l(kReferenceCatalog);
        ASSERT_TRUE(l.ok());
        expected = schemaText(l.sch);
    }
    // 2048 is two blocks of 1024 bytes, so the document starts on a block boundary.
    file(2048);
    seek(2048);
    {
        Load l(fh_);
        ASSERT_TRUE(l.ok()) << l.rc;
        EXPECT_EQ(expected, schemaText(l.sch));
    }
    // From the start the other text comes first: a bare word is no object.
    seek(0);
    EXPECT_EQ(eBADCAT, Load(fh_).rc);
    // A file source reads whole 1024-byte blocks.
    seek(100);
    // 100 is no multiple of 1024. The text there is the same filler as at offset 0, which gave
    // eBADCAT, so the different code shows that the offset itself is refused.
    EXPECT_EQ(eINVALID, Load(fh_).rc);
}

TEST_F(SchemaLoadFile, TextIsIgnoredWhenAFileIsGiven) {
    file(0);
    SCH_INFO out = nullptr;
    // Load passes only one source, so this call is made by hand to give both. The text would fail
    // if it were read; success means that the file won. The schema then has to be destroyed by the
    // test itself.
    ASSERT_EQ(sOKAY, sch_read_database_schema(&out, fh_, "not a catalog", KIV_TRUE));
    EXPECT_NE(nullptr, sch_find_table_by_name(out, "member", nullptr));
    sch_destroy(out);
}

// ---- the fuzz target's seeds ----------------------------------------------------------

// The seeds are named after what they hold: "valid_" ones load, "broken_"
// ones fail.
TEST(SchemaLoad, FuzzSeedsLoadOrFailAsNamed) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KIV_SOURCE_DIR) / "fuzz" / "corpus" / "schema_load";
    int valid = 0, broken = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(name);
        // The seed is loaded before its name is judged, so Load's checks for leftover memory and
        // an untouched result apply to every seed.
        Load l(text);
        // With a start position of 0, rfind can match only at the beginning, so this asks whether
        // the name starts with the prefix.
        if (name.rfind("valid_", 0) == 0) {
            ++valid;
            EXPECT_TRUE(l.ok()) << l.rc;
        } else {
            ASSERT_EQ(0u, name.rfind("broken_", 0)) << "a seed is named valid_ or broken_";
            ++broken;
            EXPECT_GT(0, l.rc);
        }
    }
    // Without these two counts an empty directory, or one with seeds of a single kind, would pass
    // unnoticed.
    EXPECT_LT(0, valid);
    EXPECT_LT(0, broken);
}

} // namespace
