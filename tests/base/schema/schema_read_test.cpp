// schema_read_test.cpp - reading the schema model: accessors, iterators in
// both directions over slot arrays with dropped entries, lookups by index,
// identifier and name, the lazily built structures (also from several
// threads at once), and the value operations, which are exercised through a
// small operation table of the test's own so that what reaches the type's
// operations is visible.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fault_loop.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/types/typeinfo.h"
#include "base/types/value.h"

namespace {

// ---- a test operation table: 8-byte integers --------------------------------

std::atomic<int> freeCalls{0}, packCalls{0}, hashCalls{0};

// Compares as signed 64-bit integers and looks at nothing but vt.i64v. It knows no NULL, so the
// ordering of NULLs that the comparison tests expect has to be settled by the caller before it
// gets here.
KIV_COMPARE fakeCmp(const _SCH_TYPE_INFO *, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    return a->vt.i64v < b->vt.i64v ? KIV_LT : (a->vt.i64v > b->vt.i64v ? KIV_GT : KIV_EQ);
}
// Copies the number and leaves dst's status and type alone, so a status a test finds in dst
// afterwards was set by the schema function around this call. The value -1 stands for a copy that
// runs out of memory; dst is untouched in that case.
KIV_RETCODE fakeCopy(const _SCH_TYPE_INFO *, KIV_VALUE *dst, const KIV_VALUE *src, size_t, PSP_MEMTAG) {
    if (src->vt.i64v == -1) return eNOMEMORY; // a copy that fails
    dst->vt.i64v = src->vt.i64v;
    return sOKAY;
}
// Here size goes in as the room in dst and comes back as the bytes written, so a caller that
// reuses the variable passes the last result as the next capacity. With less than 8 bytes of room
// neither dst nor size changes.
KIV_RETCODE fakeToBuff(const _SCH_TYPE_INFO *, void *dst, size_t *size, const KIV_VALUE *src) {
    if (*size < 8) return eRANGE;
    memcpy(dst, &src->vt.i64v, 8);
    *size = 8;
    return sOKAY;
}
// Reads with memcpy because the buffer need not be aligned for an int64_t: key and sort column
// offsets are arbitrary, and one test below places a value at offset 4. Bytes past the eighth are
// ignored.
KIV_RETCODE fakeAssign(const _SCH_TYPE_INFO *, KIV_VALUE *dst, const void *buff, size_t size) {
    if (size < 8) return eRANGE;
    memcpy(&dst->vt.i64v, buff, 8);
    return sOKAY;
}
// An integer owns no memory, so copying from a buffer and assigning from it come to the same thing
// and the memory tag goes unused.
KIV_RETCODE fakeFromBuff(const _SCH_TYPE_INFO *pi, KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG) {
    return fakeAssign(pi, dst, buff, size);
}
// Emits the value from the low byte up by shifting, so the byte sequence depends on the number and
// not on how the host stores it. The counter lets a test see how many key elements were really
// hashed, since a skipped NULL must not arrive here.
KIV_RETCODE fakeHash(const _SCH_TYPE_INFO *, const KIV_VALUE *v, B_HASHCTX *ctx) {
    hashCalls++;
    for (int i = 0; i < 8; i++) b_hashFcnEmit(ctx, static_cast<uint8_t>(v->vt.u64v >> (8 * i)));
    return sOKAY;
}
// Accepts 42 and refuses other values. An sOKAY from a pack call therefore proves that the value
// was decoded from the row buffer correctly, not merely that the operation was called. The encoder
// is not used, which is why a test may pass nullptr for it.
KIV_RETCODE fakePack(const _SCH_TYPE_INFO *, const KIV_VALUE *v, B_ENCODER) {
    packCalls++;
    return v->vt.i64v == 42 ? sOKAY : eINVARG;
}
// Counts and releases nothing. The counters are shared by the whole test program, so a test sets
// the one it needs to zero just before the calls it measures.
void fakeFree(KIV_VALUE *, PSP_MEMTAG) { freeCalls++; }
// Writes value, element and flags separated by slashes, so one string shows that all three
// arguments came through: value 12, element 0 and flags 3 give "12/0/3".
KIV_RETCODE fakeToString(const _SCH_TYPE_INFO *, const KIV_VALUE *v, uint32_t elem, uint32_t flags, KIV_OUTPUT_FCN fcn,
                         KIV_OUTPUT_CTX ctx) {
    std::string s = std::to_string(v->vt.i64v) + "/" + std::to_string(elem) + "/" + std::to_string(flags);
    return psp_outputString(fcn, ctx, s.c_str());
}

// The initializers are positional and must follow the member order of KIV_TYPE_INFO; a member
// added or moved there shifts these silently where the types happen to agree. The three null
// entries are operations the table leaves out. Several of the texts are expected literally below,
// "BIGINT" and "int64" among them.
const KIV_TYPE_INFO fakeOps = {ALN_INT64,    "KIV_INT64", "int64_t", "int64",  "BIGINT", "int64_t ", "int64_t *",
                               fakeToString, nullptr,     fakeCmp,   fakeHash, fakeCopy, fakeToBuff, fakeFromBuff,
                               fakeAssign,   fakePack,    nullptr,   nullptr,  fakeFree};

// The context must point to a std::string. Each output unit is narrowed to a char and appended,
// which is enough for the plain ASCII texts these tests produce.
KIV_RETCODE collect(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    static_cast<std::string *>(ctx)->push_back(static_cast<char>(unit));
    return sOKAY;
}

// ---- a schema filled by hand -------------------------------------------------

constexpr uint16_t kSlots = 16;

// Owns one schema and fills its arrays directly instead of going through the building functions,
// so a test can leave holes, nameless columns and odd counts at will. Records and names are
// allocated under the schema's tag, and the destructor passes the schema to sch_destroy; pointers
// returned by the helpers must not outlive the object.
class Schema {
  public:
    // Swaps in larger arrays so that the helpers can store by index without growing them. The
    // system table in slot 0 and the system drawers in slots 0 to 4 are carried over first;
    // without them the lookups of system objects would find empty slots. User tables then begin at
    // index 1 and user drawers at 5.
    Schema() {
        EXPECT_EQ(sOKAY, sch_create(&sch));
        auto **tables = alloc<SCH_TBL_INFO>(kSlots);
        tables[0] = sch->tables[0];
        sch->tables = tables;
        sch->max_table = kSlots;
        auto **drawers = alloc<SCH_DRAWER_INFO>(32);
        for (int i = 0; i < 5; i++) drawers[i] = sch->drawers[i];
        sch->drawers = drawers;
        sch->max_drawer = 32;
        sch->domains = alloc<SCH_DOMAIN_INFO>(kSlots);
    }
    ~Schema() { sch_destroy(sch); }

    // Takes a number of elements, not bytes. The zero fill matters: an unfilled slot reads as a
    // null pointer, which is how the arrays mark a dropped or never used entry, and fields a
    // helper does not set start at zero.
    template <class T>
    T *alloc(size_t n) {
        return static_cast<T *>(PSP_GET_MEM(n * sizeof(T), sch->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    }
    // The size is given as 0 because the duplicating mode works from the source string itself. The
    // copy lives under the schema's tag like the records do.
    char *str(const char *s) { return static_cast<char *>(PSP_GET_MEM(0, sch->tag, PSP_MEM_STRDUP, s)); }

    // Stores the table in slot ndx, which must be below kSlots since nothing checks it. next_table
    // is one past the highest index used while num_tables counts the filled slots: adding 1 and
    // then 3 leaves slot 2 null and next_table at 4. Each table also gets a drawer of its own, so
    // creating tables uses up drawer numbers in order of creation.
    SCH_TBL_INFO table(KIV_TBL_INDEX ndx, const char *name) {
        auto *t = alloc<_SCH_TBL_INFO>(1);
        t->ndx = ndx;
        t->sch = sch;
        t->name = str(name);
        t->cols = alloc<SCH_COL_INFO>(kSlots);
        t->keys = alloc<SCH_KEY_INFO>(kSlots);
        t->refs = alloc<SCH_REF_INFO>(kSlots);
        t->owners = alloc<SCH_REF_INFO>(kSlots);
        t->drawers = alloc<SCH_DRAWER_INFO>(kSlots);
        t->max_col = t->max_keys = t->max_owns = kSlots;
        sch->tables[ndx] = t;
        if (ndx >= sch->next_table) sch->next_table = ndx + 1;
        sch->num_tables++;
        // Taken as the table's first drawer, so it holds position 0 in t->drawers. The drawer's
        // object is the table itself.
        t->drawer = drawer(KIV_DRAWER_TABLE, t, t);
        return t;
    }
    // A null name makes the column look dropped: its slot stays filled but it has no name.
    // num_cols goes up for such a column too, and again when an index is reused, so a test that
    // depends on the count corrects it. The operations are those of fakeOps whatever type is asked
    // for.
    SCH_COL_INFO col(SCH_TBL_INFO t, KIV_COL_INDEX ndx, const char *name, KIV_TYPE type = KIV_INT64) {
        auto *c = alloc<_SCH_COL_INFO>(1);
        c->ndx = ndx;
        c->table = t;
        c->name = name ? str(name) : nullptr;
        c->type.type = type;
        c->type.byte_len = 8;
        c->type.type_info = &fakeOps;
        // Set explicitly because the zero left by the allocation would read as index 0, which is a
        // valid index.
        c->keyid = KIV_NO_INDEX;
        t->cols[ndx] = c;
        if (ndx >= t->next_col) t->next_col = ndx + 1;
        t->num_cols++;
        return c;
    }
    // Builds a unique btree key whose elements all run forward and whose values lie 8 bytes apart,
    // so a key of two columns has offsets 0 and 8. A null name stands for a dropped key. The
    // has-value offsets are left at 0; a test that wants such bytes sets them itself.
    SCH_KEY_INFO key(SCH_TBL_INFO t, KIV_KEY_INDEX ndx, const char *name, std::vector<SCH_COL_INFO> cols) {
        auto *k = alloc<_SCH_KEY_INFO>(1);
        k->ndx = ndx;
        k->table = t;
        k->name = name ? str(name) : nullptr;
        k->type = KIV_KEY_TYPE_UNIQUE;
        k->method = KIV_KEY_METHOD_BTREE;
        k->num_elems = static_cast<uint16_t>(cols.size());
        // One element more than needed, so that a key without columns still gets a real array and
        // not a request for zero bytes.
        k->elems = alloc<_SCH_ELEM_INFO>(cols.size() + 1);
        for (size_t i = 0; i < cols.size(); i++) {
            k->elems[i] = {static_cast<uint16_t>(i),     k, cols[i],   KIV_FORWARD,
                           static_cast<uint32_t>(8 * i), 0, KIV_NOVAL, {}};
        }
        t->keys[ndx] = k;
        if (ndx >= t->next_key) t->next_key = ndx + 1;
        t->num_keys++;
        return k;
    }
    // Enters the same record in two arrays, under ndx in the member table and under ownerNdx in
    // the owner. The two indexes are independent, and a test may clear one entry without the
    // other. Member and owner may be the same table.
    SCH_REF_INFO ref(SCH_TBL_INFO member, KIV_REF_INDEX ndx, const char *name, SCH_TBL_INFO owner,
                     KIV_REF_INDEX ownerNdx) {
        auto *r = alloc<_SCH_REF_INFO>(1);
        r->ndx = ndx;
        r->owner_ndx = ownerNdx;
        r->table = member;
        r->name = str(name);
        r->reftab = owner;
        member->refs[ndx] = r;
        if (ndx >= member->next_ref) member->next_ref = ndx + 1;
        member->num_refs++;
        owner->owners[ownerNdx] = r;
        if (ownerNdx >= owner->next_own) owner->next_own = ownerNdx + 1;
        owner->num_owns++;
        return r;
    }
    // Numbers the drawer from the schema's running counter and appends it to the table's own list,
    // with its position there in tbl_ndx. What obj points to must agree with type, because the
    // drawer accessors choose the kind of object by type alone. A null obj will do where only the
    // numbering matters.
    SCH_DRAWER_INFO drawer(KIV_DRAWER_TYPE type, SCH_TBL_INFO t, void *obj) {
        auto *d = alloc<_SCH_DRAWER_INFO>(1);
        d->ndx = sch->next_drawer++;
        d->sch = sch;
        d->type = type;
        d->obj.ptr = obj;
        d->tbl_ndx = t->num_drawers;
        t->drawers[t->num_drawers++] = d;
        sch->drawers[d->ndx] = d;
        sch->num_drawers++;
        return d;
    }
    // Follows the same slot rule as tables, except that domains start at index 0 because there is
    // no system domain to step over.
    SCH_DOMAIN_INFO domain(KIV_DOM_INDEX ndx, const char *name, KIV_TYPE type) {
        auto *d = alloc<_SCH_DOMAIN_INFO>(1);
        d->ndx = ndx;
        d->sch = sch;
        d->name = str(name);
        d->type.type = type;
        d->type.type_info = &fakeOps;
        sch->domains[ndx] = d;
        if (ndx >= sch->next_domain) sch->next_domain = ndx + 1;
        sch->num_domains++;
        return d;
    }

    // Public so that tests can clear slots, change counts and reach the arrays directly.
    SCH_INFO sch = nullptr;
};

// Collects an iteration as a string of indexes, such as "0 2 3".
template <class T, class Next, class Ndx>
std::string walk(Next next, Ndx ndx) {
    std::string out;
    // Passing null asks for the first item and a null result ends the walk, so the end is judged
    // by the pointer and an item with index 0 is still collected. An empty iteration gives an
    // empty string.
    for (T item = next(nullptr); item; item = next(item)) out += (out.empty() ? "" : " ") + std::to_string(ndx(item));
    return out;
}

// ---- accessors ---------------------------------------------------------------

TEST(SchemaRead, ColumnReadsDomainTypeAndDefaults) {
    Schema s;
    SCH_TBL_INFO t = s.table(1, "t");
    SCH_DOMAIN_INFO dom = s.domain(0, "money", KIV_BCD);
    dom->type.x.dec.prec = 12;
    dom->type.x.dec.scale = 2;
    dom->width = 14;
    dom->format = s.str("%.2f");
    dom->defstr = s.str("0");
    kiv_valueSetInt64(&dom->def, 7);
    // The column itself says KIV_INT32, yet the checks below expect KIV_BCD: once a domain is
    // attached, its type replaces the column's. The length of 12 is the decimal precision.
    SCH_COL_INFO c = s.col(t, 0, "amount", KIV_INT32);
    c->domain = dom;

    EXPECT_EQ(KIV_BCD, sch_col_data_type(c));
    EXPECT_EQ(12, sch_col_prec(c));
    EXPECT_EQ(2, sch_col_scale(c));
    EXPECT_EQ(12, sch_col_length(c));
    EXPECT_EQ(&dom->type, sch_col_type_c(c));
    EXPECT_STREQ("money", sch_col_data_type_text(c));
    EXPECT_EQ(14, sch_col_width(c));
    EXPECT_STREQ("%.2f", sch_col_format(c));
    EXPECT_STREQ("0", sch_col_defstr(c));
    EXPECT_EQ(&dom->def, sch_col_def(c));

    // The column's own settings win where it has them.
    kiv_valueSetInt64(&c->def, 9);
    c->width = 3;
    c->format = s.str("x");
    c->defstr = s.str("9");
    EXPECT_EQ(&c->def, sch_col_def(c));
    EXPECT_EQ(3, sch_col_width(c));
    EXPECT_STREQ("x", sch_col_format(c));
    EXPECT_STREQ("9", sch_col_defstr(c));

    // A column with neither domain nor settings of its own: no default, width 0, and a type text
    // that comes from the operation table, not from a domain name.
    SCH_COL_INFO plain = s.col(t, 1, "n");
    EXPECT_EQ(nullptr, sch_col_def(plain));
    EXPECT_EQ(0, sch_col_width(plain));
    EXPECT_STREQ("int64_t", sch_col_data_type_text(plain));
    EXPECT_EQ(KIV_NO_DRAWER, sch_col_lob_drawer_ndx(plain));
    EXPECT_EQ(0x20001u, sch_col_constant(plain));
}

// Nothing in column a changes between the checks. It stops being nullable when a key containing it
// becomes the table's pkey, so the answer has to be worked out from pkey as well as from not_null.
TEST(SchemaRead, NullabilityFollowsNotNullAndPrimaryKey) {
    Schema s;
    SCH_TBL_INFO t = s.table(2, "t");
    SCH_COL_INFO a = s.col(t, 0, "a"), b = s.col(t, 1, "b"), c = s.col(t, 2, "c");
    b->not_null = KIV_TRUE;
    EXPECT_FALSE(sch_col_is_pkey_elem(a));
    EXPECT_TRUE(sch_col_nullable(a));
    t->pkey = s.key(t, 0, "pk", {a});
    EXPECT_TRUE(sch_col_is_pkey_elem(a));
    EXPECT_FALSE(sch_col_nullable(a));
    EXPECT_FALSE(sch_col_nullable(b));
    EXPECT_TRUE(sch_col_nullable(c));

    // A column of another table with the same index is not an element.
    SCH_TBL_INFO u = s.table(3, "u");
    SCH_COL_INFO other = s.col(u, 0, "a");
    EXPECT_FALSE(sch_key_contains_col(t->pkey, other));
    EXPECT_EQ(0x48000u, sch_key_constant(t->pkey));
    EXPECT_EQ(2, sch_key_tbl_ndx(t->pkey));
    EXPECT_EQ(KIV_NO_DRAWER, sch_key_drawer_ndx(t->pkey));
}

TEST(SchemaRead, TypeLengthAndCompatibility) {
    const struct {
        KIV_TYPE type;
        uint16_t expect;
    } cases[] = {{KIV_CHAR, 30}, {KIV_VARCHAR, 30}, {KIV_BINARY, 30}, {KIV_BCD, 30},
                 {KIV_CLOB, 0},  {KIV_BLOB, 0},     {KIV_INT32, 0},   {KIV_DATE, 0}};
    // The low four bits of the type code decide which part of x receives the 30: 8 selects the
    // character length and 6 the binary length. The large object types must report 0 whether or
    // not their code matches one of these.
    for (const auto &c : cases) {
        _SCH_TYPE_INFO t{};
        t.type = c.type;
        if ((c.type & 0xF) == 8) t.x.chr.len = 30;
        if ((c.type & 0xF) == 6) t.x.bin.len = 30;
        if (c.type == KIV_BCD) t.x.dec.prec = 30;
        EXPECT_EQ(c.expect, sch_type_length(&t)) << std::hex << c.type;
    }
    // Character types of different encodings count as compatible, character and binary do not. No
    // operation table is attached to a or b, so these answers cannot come from fakeOps.
    _SCH_TYPE_INFO a{}, b{};
    a.type = KIV_CHAR;
    b.type = KIV_WVARCHAR_UTF8;
    EXPECT_TRUE(sch_types_compatible(&a, &b));
    b.type = KIV_BINARY;
    EXPECT_FALSE(sch_types_compatible(&a, &b));
    a.type = KIV_BINARY;
    EXPECT_TRUE(sch_types_compatible(&a, &b));
    EXPECT_STREQ("binary", sch_type_catalog_text(&a));
}

// The system table counts as a table but not as a user table, hence 1 and 0 for a new schema. A
// null schema gives 0 for both.
TEST(SchemaRead, DrawerObjectsByKindAndCounts) {
    Schema s;
    EXPECT_EQ(1, sch_num_tables(s.sch));
    EXPECT_EQ(0, sch_num_user_tables(s.sch));
    EXPECT_EQ(0u, sch_num_user_drawers(s.sch));
    EXPECT_EQ(0, sch_num_tables(nullptr));
    EXPECT_EQ(0, sch_num_user_tables(nullptr));

    SCH_TBL_INFO t = s.table(1, "t");
    SCH_COL_INFO blob = s.col(t, 0, "b", KIV_BLOB);
    // The table took drawer 5 when it was created, so this one is 6 and has position 1 in the
    // table's list. The checks below rely on both numbers.
    SCH_DRAWER_INFO bd = s.drawer(KIV_DRAWER_BLOB, t, blob);
    blob->drawer = bd;
    EXPECT_EQ(2u, sch_num_user_drawers(s.sch));
    EXPECT_EQ(t, sch_drawer_table(t->drawer));
    // An accessor for the wrong kind must answer null. The object pointer is shared between the
    // kinds, so returning it unchecked would hand out a table as a key.
    EXPECT_EQ(nullptr, sch_drawer_key(t->drawer));
    EXPECT_EQ(blob, sch_drawer_blob_col(bd));
    EXPECT_EQ(nullptr, sch_drawer_table(bd));
    EXPECT_EQ(nullptr, sch_drawer_ref(bd));
    EXPECT_EQ(6u, sch_col_lob_drawer_ndx(blob));
    EXPECT_EQ(5u, sch_tbl_drawer(t));
    EXPECT_EQ(bd, sch_tbl_related_drawer(t, 1));
    EXPECT_EQ(nullptr, sch_tbl_related_drawer(t, 2));
    EXPECT_TRUE(sch_col_is_lob(blob));
    EXPECT_STREQ("blob", sch_drawer_type_text(bd));

    // The system drawers come from the system-files table.
    SCH_DRAWER_INFO_C keyDrawer = sch_drawer(s.sch, 3);
    ASSERT_NE(nullptr, keyDrawer);
    EXPECT_EQ(sch_get_sysfiles_table()->pkey, sch_drawer_key(keyDrawer));
    // The same record comes back with and without a schema, which shows that system drawers do not
    // depend on the schema given. Drawer 1 has no record and 7 lies past the last one handed out;
    // both give null.
    EXPECT_EQ(keyDrawer, sch_drawer(nullptr, 3));
    EXPECT_EQ(nullptr, sch_drawer(s.sch, 1));
    EXPECT_EQ(nullptr, sch_drawer(s.sch, 7));
    EXPECT_EQ(bd, sch_drawer(s.sch, 6));
}

// ---- iterators -----------------------------------------------------------------

TEST(SchemaRead, SlotIteratorsSkipEmptySlotsBothWays) {
    Schema s;
    SCH_TBL_INFO t1 = s.table(1, "a");
    s.table(3, "c"); // slot 2 empty
    SCH_TBL_INFO t4 = s.table(4, "d");
    // The last item returned is handed back to find the next, so the iterator has to resume from
    // that record's own index and step over null slots in the direction asked.
    auto tables = [&](KIV_DIRECTION dir, bool all) {
        return walk<SCH_TBL_INFO_C>(
            [&](SCH_TBL_INFO_C p) {
                return all ? sch_iterate_all_tables(s.sch, p, dir) : sch_iterate_tables(s.sch, p, dir);
            },
            [](SCH_TBL_INFO_C t) { return t->ndx; });
    };
    EXPECT_EQ("1 3 4", tables(KIV_FORWARD, false));
    EXPECT_EQ("4 3 1", tables(KIV_REVERSE, false));
    EXPECT_EQ("0 1 3 4", tables(KIV_FORWARD, true));
    EXPECT_EQ("4 3 1 0", tables(KIV_REVERSE, true));

    // Drawers 5, 6, 8 (7 dropped): user drawers backward end at 5.
    SCH_DRAWER_INFO d7 = s.drawer(KIV_DRAWER_HASH, t1, nullptr);
    s.drawer(KIV_DRAWER_HASH, t4, nullptr);
    // Tables 1, 3 and 4 took drawers 5, 6 and 7, so the drawer cleared here has index 8 and the
    // one made after it has 9. The user drawers that remain are 5, 6, 7 and 9.
    s.sch->drawers[d7->ndx] = nullptr;
    auto drawers = [&](KIV_DIRECTION dir, int which) {
        return walk<SCH_DRAWER_INFO_C>(
            [&](SCH_DRAWER_INFO_C p) {
                return which == 0   ? sch_iterate_user_drawers(s.sch, p, dir)
                       : which == 1 ? sch_iterate_all_drawers(s.sch, p, dir)
                                    : sch_iterate_system_drawers(s.sch, p, dir);
            },
            [](SCH_DRAWER_INFO_C d) { return d->ndx; });
    };
    EXPECT_EQ("9 7 6 5", drawers(KIV_REVERSE, 0));
    EXPECT_EQ("5 6 7 9", drawers(KIV_FORWARD, 0));
    // The walk over all drawers starts at 2 and not 0. The system drawers are 2, 3 and 4, and user
    // drawers follow from 5.
    EXPECT_EQ("2 3 4 5 6 7 9", drawers(KIV_FORWARD, 1));
    EXPECT_EQ("9 7 6 5 4 3 2", drawers(KIV_REVERSE, 1));
    EXPECT_EQ("4 3 2", drawers(KIV_REVERSE, 2));
    EXPECT_EQ("2 3 4", drawers(KIV_FORWARD, 2));

    // Domains 0 to 2 with 1 dropped.
    s.domain(0, "d0", KIV_INT32);
    s.domain(1, "d1", KIV_INT32);
    s.domain(2, "d2", KIV_INT32);
    s.sch->domains[1] = nullptr;
    auto domains = [&](KIV_DIRECTION dir) {
        return walk<SCH_DOMAIN_INFO_C>([&](SCH_DOMAIN_INFO_C p) { return sch_iterate_domains(s.sch, p, dir); },
                                       [](SCH_DOMAIN_INFO_C d) { return d->ndx; });
    };
    EXPECT_EQ("0 2", domains(KIV_FORWARD));
    EXPECT_EQ("2 0", domains(KIV_REVERSE));
    EXPECT_EQ(nullptr, sch_domain(s.sch, 1));
    EXPECT_EQ(nullptr, sch_domain(s.sch, 3));

    // References 0 to 3 with 3 dropped, walked backward.
    for (KIV_REF_INDEX r = 0; r < 4; r++) s.ref(t4, r, ("r" + std::to_string(r)).c_str(), t1, r);
    // One reference is removed from the member's side and a different one from the owner's side.
    // The results "2 1 0" and "0 2 3" show that each iterator reads its own array and does not
    // consult the other.
    t4->refs[3] = nullptr;
    t1->owners[1] = nullptr;
    // The backward walk starts below next_ref, which is still 4, and therefore meets the empty
    // slot 3 first and has to pass over it.
    EXPECT_EQ("2 1 0", walk<SCH_REF_INFO_C>([&](SCH_REF_INFO_C p) { return sch_iterate_refs(t4, p, KIV_REVERSE); },
                                            [](SCH_REF_INFO_C r) { return r->ndx; }));
    EXPECT_EQ("0 2 3",
              walk<SCH_REF_INFO_C>([&](SCH_REF_INFO_C p) { return sch_iterate_ref_owners(t1, p, KIV_FORWARD); },
                                   [](SCH_REF_INFO_C r) { return r->owner_ndx; }));
    EXPECT_EQ(nullptr, sch_get_ref_by_index(t4, 3));
    EXPECT_EQ(nullptr, sch_get_ref_by_index(t4, 4));

    // Without a schema: the system-files table, the system drawers.
    EXPECT_EQ(nullptr, sch_iterate_tables(nullptr, nullptr, KIV_FORWARD));
    SCH_TBL_INFO_C sys = sch_iterate_all_tables(nullptr, nullptr, KIV_FORWARD);
    EXPECT_EQ(sch_get_sysfiles_table(), sys);
    EXPECT_EQ(nullptr, sch_iterate_all_tables(nullptr, sys, KIV_FORWARD));
    EXPECT_EQ("2 3 4", walk<SCH_DRAWER_INFO_C>(
                           [&](SCH_DRAWER_INFO_C p) { return sch_iterate_all_drawers(nullptr, p, KIV_FORWARD); },
                           [](SCH_DRAWER_INFO_C d) { return d->ndx; }));
    EXPECT_EQ(nullptr, sch_iterate_user_drawers(nullptr, nullptr, KIV_FORWARD));
}

TEST(SchemaRead, ColumnAndKeyIteratorsFilter) {
    Schema s;
    SCH_TBL_INFO t = s.table(1, "t");
    SCH_COL_INFO c0 = s.col(t, 0, "a");
    s.col(t, 1, nullptr); // dropped: stays, nameless
    SCH_COL_INFO c2 = s.col(t, 2, "doc", KIV_CLOB);
    SCH_COL_INFO c3 = s.col(t, 3, "d");
    // The helper counted the nameless column as well; the table is meant to have three live ones.
    t->num_cols = 3;
    // Maps a position among the live columns to a column index. Column 2 is at position 1, while
    // the dropped column 1 does not appear and so has no active position.
    KIV_COL_INDEX active[] = {0, 2, 3};
    t->active_ndx = active;
    auto cols = [&](auto fn, KIV_DIRECTION dir) {
        return walk<SCH_COL_INFO_C>([&](SCH_COL_INFO_C p) { return fn(t, p, dir); },
                                    [](SCH_COL_INFO_C c) { return c->ndx; });
    };
    EXPECT_EQ("0 1 2 3", cols(sch_iterate_cols, KIV_FORWARD));
    EXPECT_EQ("3 2 0", cols(sch_iterate_cols_active, KIV_REVERSE));
    EXPECT_EQ("2", cols(sch_iterate_lob_cols, KIV_FORWARD));
    // The nameless column 1 is in this result. Only the active iterator leaves dropped columns
    // out; the split by large object looks at the type.
    EXPECT_EQ("3 1 0", cols(sch_iterate_non_lob_cols, KIV_REVERSE));

    EXPECT_EQ(1, sch_find_col_active_ndx(t, 2));
    EXPECT_EQ(KIV_NO_INDEX, sch_find_col_active_ndx(t, 1));
    EXPECT_EQ(c2, sch_find_col_by_name(t, "DOC"));
    EXPECT_EQ(nullptr, sch_find_col_by_name(t, "missing"));
    EXPECT_EQ(nullptr, sch_find_col_by_ndx(s.sch, 1, 1)); // dropped
    EXPECT_EQ(c3, sch_find_col_by_ndx(s.sch, 1, 3));
    EXPECT_EQ(nullptr, sch_find_col_by_ndx(s.sch, 1, 4));
    EXPECT_EQ(nullptr, sch_find_col_by_ndx(s.sch, 2, 0));
    // Reading by index returns whatever the slot holds, dropped column included, whereas
    // sch_find_col_by_ndx above answers null for the same column.
    EXPECT_NE(nullptr, sch_get_col_by_index(t, 1));
    // Without the map the column index is returned as it is: column 3 gives 3, where the map would
    // have given position 2.
    t->active_ndx = nullptr;
    EXPECT_EQ(3, sch_find_col_active_ndx(t, 3));

    SCH_KEY_INFO k0 = s.key(t, 0, "k0", {c0, c3});
    s.key(t, 1, nullptr, {c3});
    SCH_KEY_INFO k2 = s.key(t, 2, "k2", {c3});
    k0->elems[1].dir = KIV_REVERSE;
    auto keys = [&](auto fn, KIV_DIRECTION dir) {
        return walk<SCH_KEY_INFO_C>([&](SCH_KEY_INFO_C p) { return fn(t, p, dir); },
                                    [](SCH_KEY_INFO_C k) { return k->ndx; });
    };
    EXPECT_EQ("2 1 0", keys(sch_iterate_keys, KIV_REVERSE));
    EXPECT_EQ("0 2", keys(sch_iterate_keys_active, KIV_FORWARD));
    EXPECT_EQ("1 0", walk<SCH_ELEM_INFO_C>([&](SCH_ELEM_INFO_C p) { return sch_iterate_key_elems(k0, p, KIV_REVERSE); },
                                           [](SCH_ELEM_INFO_C e) { return e->ndx; }));
    EXPECT_STREQ("desc", sch_elem_dir_text(sch_key_elem_c(k0, 1)));
    EXPECT_STREQ("asc", sch_elem_dir_text(sch_key_elem_c(k0, 0)));
    EXPECT_EQ(nullptr, sch_key_elem_c(k0, 2));
    EXPECT_STREQ("unique", sch_key_type_text(k0));
    EXPECT_STREQ("btree", sch_key_method_text(k0));

    // The column's own lists: neighbours of the previous item, none when it
    // is not in the list.
    SCH_KEY_INFO colKeys[] = {k0, k2};
    c3->keys = colKeys;
    c3->num_keys = 2;
    EXPECT_EQ(k2, sch_iterate_col_keys(c3, k0, KIV_FORWARD));
    EXPECT_EQ(nullptr, sch_iterate_col_keys(c3, k2, KIV_FORWARD));
    EXPECT_EQ(k0, sch_iterate_col_keys(c3, k2, KIV_REVERSE));
    EXPECT_EQ(k2, sch_iterate_col_keys(c3, nullptr, KIV_REVERSE));
    // Key 1 does contain column c3, but it is missing from the column's own list, and it is the
    // list that decides.
    EXPECT_EQ(nullptr, sch_iterate_col_keys(c3, t->keys[1], KIV_FORWARD));
    EXPECT_EQ(nullptr, sch_iterate_col_refs(c3, nullptr, KIV_FORWARD));

    // The table's drawer list, with an empty position.
    s.drawer(KIV_DRAWER_BTREE, t, k0);
    s.drawer(KIV_DRAWER_BTREE, t, k2);
    t->drawers[1] = nullptr;
    EXPECT_EQ("7 5",
              walk<SCH_DRAWER_INFO_C>([&](SCH_DRAWER_INFO_C p) { return sch_iterate_table_drawers(t, p, KIV_REVERSE); },
                                      [](SCH_DRAWER_INFO_C d) { return d->ndx; }));
}

TEST(SchemaRead, TriggerIteratorsMatchTimingEventAndKind) {
    Schema s;
    SCH_TBL_INFO t = s.table(1, "t");
    _SCH_TRIG_INFO trig[4] = {};
    const KIV_TRIG_TIMING timing[] = {KIV_TRIG_BEFORE, KIV_TRIG_AFTER, KIV_TRIG_BEFORE, KIV_TRIG_AFTER};
    const KIV_TRIG_EVENT event[] = {KIV_TRIG_INSERT, KIV_TRIG_INSERT, KIV_TRIG_UPDATE, KIV_TRIG_INSERT};
    for (int i = 0; i < 4; i++) {
        trig[i].next = i < 3 ? &trig[i + 1] : nullptr;
        // The creation time is set to the position in the list and serves as the printed number,
        // so "1 3" names the second and fourth trigger.
        trig[i].crtime = static_cast<uint64_t>(i);
        trig[i].timing = timing[i];
        trig[i].event = event[i];
    }
    t->triggers = &trig[0];
    auto matching = [&](KIV_TRIG_TIMING tm, KIV_TRIG_EVENT ev) {
        return walk<SCH_TRIG_INFO_C>([&](SCH_TRIG_INFO_C p) { return sch_iterate_triggers(t, p, tm, ev); },
                                     [](SCH_TRIG_INFO_C x) { return x->crtime; });
    };
    // KIV_TRIG_WHENEVER matches either timing, but the event must still agree: trigger 2 is left
    // out because it fires on update.
    EXPECT_EQ("0 1 3", matching(KIV_TRIG_WHENEVER, KIV_TRIG_INSERT));
    EXPECT_EQ("1 3", matching(KIV_TRIG_AFTER, KIV_TRIG_INSERT));
    EXPECT_EQ("2", matching(KIV_TRIG_BEFORE, KIV_TRIG_UPDATE));
    EXPECT_EQ("", matching(KIV_TRIG_AFTER, KIV_TRIG_DELETE));
    // Asking for KIV_REVERSE makes no difference here; the triggers come in the order of their
    // links.
    EXPECT_EQ("0 1 2 3",
              walk<SCH_TRIG_INFO_C>([&](SCH_TRIG_INFO_C p) { return sch_iterate_all_triggers(t, p, KIV_REVERSE); },
                                    [](SCH_TRIG_INFO_C x) { return x->crtime; }));

    _SCH_TRIG_COL_INFO refs[3] = {};
    const KIV_TRIG_COL_REF kinds[] = {KIV_TRIG_OLD, KIV_TRIG_NEW, KIV_TRIG_OLD};
    // Column identifiers are 10, 11 and 12 with kinds old, new and old. KIV_TRIG_OLDNEW matches
    // both kinds, so it returns all three in order.
    for (uint16_t i = 0; i < 3; i++) refs[i] = {i, static_cast<KIV_COL_INDEX>(10 + i), 0, kinds[i], nullptr};
    trig[0].colrefs = refs;
    trig[0].num_colrefs = 3;
    auto trigCols = [&](KIV_TRIG_COL_REF kind) {
        return walk<SCH_TRIG_COL_INFO_C>(
            [&](SCH_TRIG_COL_INFO_C p) { return sch_iterate_trig_cols(&trig[0], p, kind); },
            [](SCH_TRIG_COL_INFO_C c) { return c->colid; });
    };
    EXPECT_EQ("10 12", trigCols(KIV_TRIG_OLD));
    EXPECT_EQ("11", trigCols(KIV_TRIG_NEW));
    EXPECT_EQ("10 11 12", trigCols(KIV_TRIG_OLDNEW));
    // This trigger has no column references at all, which must read as an empty list.
    EXPECT_EQ(nullptr, sch_iterate_trig_cols(&trig[1], nullptr, KIV_TRIG_OLDNEW));
    KIV_COL_INDEX upd[] = {4, 6};
    trig[2].updcols = upd;
    trig[2].num_updcols = 2;
    EXPECT_EQ(6, sch_trig_updcol(&trig[2], 1));
    EXPECT_EQ(KIV_NO_INDEX, sch_trig_updcol(&trig[2], 2));
    EXPECT_EQ(&refs[2], sch_trig_colref(&trig[0], 2));
    EXPECT_EQ(nullptr, sch_trig_colref(&trig[0], 3));
}

// ---- lookups --------------------------------------------------------------------

TEST(SchemaRead, FindTableByConstant) {
    Schema s;
    s.table(1, "a");
    s.table(3, "c");
    s.sch->next_table = 6; // slots 4 and 5 never filled
    // An arbitrary starting value that no lookup would return, so a call that fails to write its
    // result is noticed.
    KIV_TBL_INDEX ndx = 77;
    EXPECT_EQ(sch_get_sysfiles_table(), sch_find_table_by_constant(s.sch, 0x10000, &ndx));
    EXPECT_EQ(0, ndx);
    EXPECT_EQ(s.sch->tables[3], sch_find_table_by_constant(s.sch, sch_make_table_id(3), &ndx));
    EXPECT_EQ(3, ndx);
    // Slot 2 is a hole. The lookup finds nothing but still reports an index, and slots 4 and 5 do
    // not count although next_table has been moved past them. With an identifier that is not a
    // table's, the index becomes KIV_NO_INDEX instead.
    EXPECT_EQ(nullptr, sch_find_table_by_constant(s.sch, sch_make_table_id(2), &ndx));
    EXPECT_EQ(3, ndx); // the highest index that holds a table
    EXPECT_EQ(nullptr, sch_find_table_by_constant(s.sch, sch_make_table_id(900), &ndx));
    EXPECT_EQ(3, ndx);
    EXPECT_EQ(nullptr, sch_find_table_by_constant(s.sch, sch_make_column_id(3, 0), &ndx));
    EXPECT_EQ(KIV_NO_INDEX, ndx);

    // This lookup takes a drawer number, not a table index. Table 1 has drawer 5 and table 3 has
    // drawer 6.
    EXPECT_EQ(s.sch->tables[3], sch_find_table(s.sch, 6));
    EXPECT_EQ(sch_get_sysfiles_table(), sch_find_table(s.sch, 2));
    EXPECT_EQ(nullptr, sch_find_table(s.sch, 3)); // a key drawer
    EXPECT_EQ(sch_get_sysfiles_table(), sch_find_table_by_ndx(s.sch, 0));
    EXPECT_EQ(nullptr, sch_find_table_by_ndx(s.sch, 6));

    // Keys and columns by identifier, the system-files key included.
    EXPECT_EQ(sch_get_sysfiles_table()->pkey, sch_find_key_by_constant(s.sch, KIV_SYSFILES_KEY_ID));
    // Each lookup accepts identifiers of its own kind and answers null for the others, even where
    // the table and index inside them exist.
    EXPECT_EQ(nullptr, sch_find_key_by_constant(s.sch, sch_make_column_id(0, 0)));
    EXPECT_EQ(sch_get_sysfiles_version_col(), sch_find_col_by_constant(s.sch, sch_make_column_id(0, 3)));
    EXPECT_EQ(nullptr, sch_find_col_by_constant(s.sch, sch_make_key_id(0, 3)));
    EXPECT_EQ(nullptr, sch_find_ref_by_constant(s.sch, sch_make_ref_id(1, 0)));
}

// The position is that of the name in the case-blind order, or the place where a missing name
// would go. With Customers, items and orders at 0, 1 and 2, "dogs" gives 1 and "zebra" gives 3,
// one past the end.
TEST(SchemaRead, FindTableByNameIgnoresCaseAndGivesInsertPosition) {
    Schema s;
    EXPECT_EQ(nullptr, sch_find_table_by_name(s.sch, "x", nullptr)); // no user table
    s.table(1, "orders");
    s.table(2, "Customers");
    s.table(4, "items");
    uint32_t pos = 99;
    EXPECT_EQ(s.sch->tables[2], sch_find_table_by_name(s.sch, "CUSTOMERS", &pos));
    EXPECT_EQ(0u, pos);
    EXPECT_EQ(s.sch->tables[1], sch_find_table_by_name(s.sch, "Orders", &pos));
    EXPECT_EQ(2u, pos);
    EXPECT_EQ(nullptr, sch_find_table_by_name(s.sch, "dogs", &pos)); // between customers and items
    EXPECT_EQ(1u, pos);
    EXPECT_EQ(nullptr, sch_find_table_by_name(s.sch, "zebra", &pos));
    EXPECT_EQ(3u, pos);
    // Each table also carries its place in the sorted array; a lookup fills it in, and items comes
    // second.
    EXPECT_EQ(1u, s.sch->tables[4]->nameNdx);

    // A table added later is found: the array follows the table count.
    s.table(5, "a_first");
    // The new name sorts first and moves the others up by one, so orders goes from position 2 to
    // 3. An array kept from the earlier lookups would give the old place.
    EXPECT_EQ(s.sch->tables[5], sch_find_table_by_name(s.sch, "A_FIRST", &pos));
    EXPECT_EQ(0u, pos);
    EXPECT_EQ(s.sch->tables[1], sch_find_table_by_name(s.sch, "orders", &pos));
    EXPECT_EQ(3u, pos);
}

// Without memory for its sorted array a lookup still finds the table (and
// gives the same position), rather than reading as "no such table".
TEST(SchemaRead, FindTableByNameWithoutMemoryForItsArray) {
    Schema s;
    s.table(1, "orders");
    s.table(2, "Customers");
    s.table(4, "items");
    // Taken before the loop and compared after it, so that a failed build which leaves a memory
    // tag behind is detected.
    const uint32_t tags = psp_liveTagCount();
    for (uint64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        uint32_t pos = 99;
        // The failure is set for the n-th allocation from here on, so the rounds break the build
        // at three different points. The check that it was reached keeps a round from passing
        // merely because fewer allocations were made.
        kiv::fault::failAllocAt(n);
        SCH_TBL_INFO_C hit = sch_find_table_by_name(s.sch, "ITEMS", &pos);
        SCH_TBL_INFO_C miss = sch_find_table_by_name(s.sch, "dogs", nullptr);
        // Read before the reset, and the reset comes before the checks, so that neither the
        // recorded result is lost nor the test's own allocations are affected.
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_TRUE(failed);
        EXPECT_EQ(s.sch->tables[4], hit);
        EXPECT_EQ(1u, pos);
        EXPECT_EQ(nullptr, miss);
        s.sch->tablesByName = nullptr; // built by the second lookup: build it again
    }
    EXPECT_EQ(tags, psp_liveTagCount());
}

TEST(SchemaRead, DatabaseWideKeyAndLargeObjectLists) {
    Schema s;
    SCH_TBL_INFO a = s.table(1, "a");
    SCH_TBL_INFO b = s.table(2, "b");
    SCH_COL_INFO ac = s.col(a, 0, "x");
    SCH_COL_INFO alob = s.col(a, 1, "doc", KIV_CLOB);
    s.col(a, 2, nullptr, KIV_BLOB); // dropped large object: not listed
    SCH_COL_INFO bc = s.col(b, 0, "y");
    SCH_COL_INFO blob = s.col(b, 1, "img", KIV_BLOB);
    s.key(a, 0, "ka", {ac});
    s.key(a, 1, nullptr, {ac});
    s.key(b, 0, "kb", {bc});

    auto keys = [&](KIV_DIRECTION dir) {
        std::string out;
        for (SCH_KEY_INFO_C k = sch_iterate_all_keys(s.sch, nullptr, dir); k; k = sch_iterate_all_keys(s.sch, k, dir))
            out += std::to_string(k->table->ndx) + "." + std::to_string(k->ndx) + " ";
        return out;
    };
    // The order is by table first and by key within the table, and reversing it reverses both. The
    // nameless key 1.1 is listed, unlike in the active iterator of a single table.
    EXPECT_EQ("1.0 1.1 2.0 ", keys(KIV_FORWARD));
    EXPECT_EQ("2.0 1.1 1.0 ", keys(KIV_REVERSE));
    EXPECT_EQ(s.sch->tables[2]->keys[0], sch_find_key_by_name(s.sch, "KB"));
    EXPECT_EQ(nullptr, sch_find_key_by_name(s.sch, "nope"));

    std::vector<SCH_COL_INFO_C> lobs;
    for (SCH_COL_INFO_C c = sch_iterate_all_lob_cols(s.sch, nullptr, KIV_FORWARD); c;
         c = sch_iterate_all_lob_cols(s.sch, c, KIV_FORWARD))
        lobs.push_back(c);
    // The system table's large object column comes first, ahead of the user tables. It is also the
    // whole list when no schema is given.
    EXPECT_EQ((std::vector<SCH_COL_INFO_C>{sch_get_sysfiles_blob_col(), alob, blob}), lobs);
    EXPECT_EQ(sch_get_sysfiles_blob_col(), sch_iterate_all_lob_cols(nullptr, nullptr, KIV_FORWARD));
    EXPECT_EQ(nullptr, sch_iterate_all_lob_cols(nullptr, sch_get_sysfiles_blob_col(), KIV_FORWARD));
}

// The lists and the by-name array are built on first use and hold the
// records themselves: a key or table dropped afterwards must leave them
// (its record is freed), and one added afterwards must join them.
TEST(SchemaRead, LookupsFollowKeysAndTablesDroppedAndAddedAfterTheirFirstUse) {
    Schema s;
    SCH_TBL_INFO a = s.table(1, "a");
    SCH_TBL_INFO b = s.table(2, "b");
    SCH_COL_INFO ac = s.col(a, 0, "x");
    SCH_COL_INFO bc = s.col(b, 0, "y");
    SCH_COL_INFO blob = s.col(b, 1, "img", KIV_BLOB);
    SCH_KEY_INFO ka = s.key(a, 0, "ka", {ac});
    s.key(a, 1, "ka2", {ac});
    s.key(b, 0, "kb", {bc});
    auto keyNames = [&] {
        std::string out;
        for (SCH_KEY_INFO_C k = sch_iterate_all_keys(s.sch, nullptr, KIV_FORWARD); k;
             k = sch_iterate_all_keys(s.sch, k, KIV_FORWARD))
            out += std::string(k->name != nullptr ? k->name : "?") + " ";
        return out;
    };
    auto lobCount = [&] {
        size_t n = 0;
        for (SCH_COL_INFO_C c = sch_iterate_all_lob_cols(s.sch, nullptr, KIV_FORWARD); c;
             c = sch_iterate_all_lob_cols(s.sch, c, KIV_FORWARD))
            n++;
        return n;
    };
    // First uses build the lists and the array.
    ASSERT_EQ("ka ka2 kb ", keyNames());
    ASSERT_EQ(2u, lobCount()); // the system table's and img
    ASSERT_EQ(b, sch_find_table_by_name(s.sch, "B", nullptr));
    ASSERT_EQ(ka, sch_find_key_by_name(s.sch, "KA"));

    // Frees the record behind ka, so the pointer must not be used after this line.
    sch_key_drop_fcn(ka);
    EXPECT_EQ(nullptr, sch_find_key_by_name(s.sch, "ka"));
    EXPECT_NE(nullptr, sch_find_key_by_name(s.sch, "kb"));
    EXPECT_EQ("ka2 kb ", keyNames());

    SCH_KEY_INFO made = nullptr;
    ASSERT_EQ(sOKAY, sch_key_create(a, 2, &made));
    ASSERT_EQ(sOKAY, sch_key_set_name(made, "kc"));
    // The counters are advanced by hand, as this test has to do after creating a key itself.
    // next_key must be past index 2 for the new slot to lie within the range in use.
    a->next_key = 3;
    a->num_keys++;
    EXPECT_EQ(made, sch_find_key_by_name(s.sch, "KC"));
    // The new key appears before kb although it was added last, because the list follows table and
    // key index and not the time of creation.
    EXPECT_EQ("ka2 kc kb ", keyNames());

    ASSERT_EQ(blob, sch_get_col_by_index(b, 1));
    // Dropping the table has to take its key and its large object column out of the lists too. One
    // large object column remains, that of the system table.
    ASSERT_EQ(sOKAY, sch_tbl_drop(b));
    EXPECT_EQ(nullptr, sch_find_key_by_name(s.sch, "kb"));
    EXPECT_EQ("ka2 kc ", keyNames());
    EXPECT_EQ(1u, lobCount());
    EXPECT_EQ(nullptr, sch_find_table_by_name(s.sch, "b", nullptr));
    EXPECT_EQ(a, sch_find_table_by_name(s.sch, "a", nullptr));
}

TEST(SchemaRead, UserDrawerList) {
    Schema s;
    uint32_t count = 9;
    // Both results start with values that cannot be right, so an empty schema has to overwrite
    // them with 0 and null. The pointer is never read through.
    KIV_DRAWER *list = reinterpret_cast<KIV_DRAWER *>(1);
    EXPECT_EQ(sOKAY, sch_get_user_drawer_list(s.sch, &count, &list, s.sch->tag));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, list);
    // The table's own drawer counts: it is 5, and the two made next are 6 and 7, giving a list of
    // three.
    SCH_TBL_INFO t = s.table(1, "t");
    s.drawer(KIV_DRAWER_BTREE, t, nullptr);
    s.drawer(KIV_DRAWER_BTREE, t, nullptr);
    EXPECT_EQ(sOKAY, sch_get_user_drawer_list(s.sch, &count, &list, s.sch->tag));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(5u, list[0]);
    EXPECT_EQ(7u, list[2]);
}

// Several threads make the first lookups of one schema at once: the lazily
// built array and key list are built once and every thread sees them whole.
TEST(SchemaRead, LazyStructuresAreSafeFromSeveralThreads) {
    // The structures are built on the first lookup, so one schema offers a single chance for the
    // threads to collide. Each round starts with a new schema to give another.
    for (int round = 0; round < 5; round++) {
        Schema s;
        constexpr int kTables = 15;
        for (int i = 1; i <= kTables; i++) {
            // The names run from T99 for table 1 down to T85 for table 15. All have two digits, so
            // they sort in the opposite order to the indexes and table i belongs at position 15 -
            // i.
            SCH_TBL_INFO t = s.table(static_cast<KIV_TBL_INDEX>(i), ("T" + std::to_string(100 - i)).c_str());
            SCH_COL_INFO c = s.col(t, 0, "c");
            s.key(t, 0, ("key" + std::to_string(i)).c_str(), {c});
        }
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int th = 0; th < 6; th++) {
            // The thread number is captured by value because the loop variable goes on changing
            // while the threads run.
            threads.emplace_back([&, th] {
                for (int j = 0; j < kTables; j++) {
                    // Each thread begins at a different table and wraps round, so all 15 are
                    // looked up once: thread 2 starts at table 3 and at j = 14 reaches (14 + 2) %
                    // 15 + 1 = 2.
                    int i = 1 + (j + th) % kTables;
                    uint32_t pos = 0;
                    SCH_TBL_INFO_C t = sch_find_table_by_name(s.sch, ("t" + std::to_string(100 - i)).c_str(), &pos);
                    if (!t || t->ndx != i || pos != static_cast<uint32_t>(kTables - i)) failures++;
                    SCH_KEY_INFO_C k = sch_find_key_by_name(s.sch, ("KEY" + std::to_string(i)).c_str());
                    if (!k || k->table->ndx != i) failures++;
                }
            });
        }
        // The threads must be joined before the count is read, and before the schema they all use
        // is destroyed at the end of the round.
        for (auto &th : threads) th.join();
        EXPECT_EQ(0, failures.load());
    }
}

// ---- texts ------------------------------------------------------------------------

TEST(SchemaRead, GeneratedNames) {
    Schema s;
    SCH_TBL_INFO t = s.table(1, "sales");
    SCH_COL_INFO c = s.col(t, 0, "Amount");
    SCH_KEY_INFO k = s.key(t, 0, "by_amount", {c});
    SCH_REF_INFO r = s.ref(t, 0, "sales_owner", t, 0);
    char buf[64];
    EXPECT_EQ(sOKAY, sch_tbl_enum_text(t, buf, sizeof buf));
    EXPECT_STREQ("TABLE_SALES", buf);
    EXPECT_EQ(sOKAY, sch_col_enum_text(c, buf, sizeof buf));
    EXPECT_STREQ("COL_SALES_AMOUNT", buf);
    EXPECT_EQ(sOKAY, sch_key_enum_text(k, buf, sizeof buf));
    EXPECT_STREQ("KEY_SALES_BY_AMOUNT", buf);
    EXPECT_EQ(sOKAY, sch_ref_enum_text(r, buf, sizeof buf));
    // The table name is not added for a reference: the SALES here comes from the reference's own
    // name, whereas columns and keys are prefixed with their table.
    EXPECT_STREQ("REF_SALES_OWNER", buf);
    EXPECT_EQ(sOKAY, sch_key_data_type_text(k, buf, sizeof buf, KIV_FALSE));
    EXPECT_STREQ("sales_by_amount_KEY", buf);
    EXPECT_EQ(sOKAY, sch_key_data_type_text(k, buf, sizeof buf, KIV_TRUE));
    EXPECT_STREQ("SALES_BY_AMOUNT_KEY", buf);
    // "TABLE_SALES" needs 12 bytes: a cut name stays as cut, not in capitals.
    EXPECT_EQ(10012, sch_tbl_enum_text(t, buf, 5));
    EXPECT_STREQ("TABL", buf);
    EXPECT_EQ(sTRUNCATE, sch_tbl_enum_text(t, buf, 11));
    EXPECT_EQ(sOKAY, sch_tbl_enum_text(t, buf, 12));
    t->name = s.str("abcdefgh");
    // The 12 bytes hold 11 characters and the terminator: the prefix "COL_" and seven of the eight
    // letters. The letters stay small because the text was cut.
    EXPECT_EQ(sTRUNCATE, sch_col_enum_text(c, buf, 12));
    EXPECT_STREQ("COL_abcdefg", buf);

    EXPECT_STREQ("standard", sch_tbl_type_text(t));
    t->type = KIV_TABLE_CIRCULAR;
    EXPECT_STREQ("circular", sch_tbl_type_text(t));
    EXPECT_TRUE(sch_tbl_circular(t));
    t->drawer->type = static_cast<KIV_DRAWER_TYPE>(6); // no drawer type of that value
    EXPECT_EQ(nullptr, sch_drawer_type_text(t->drawer));
    r->on_delete = KIV_REF_ACTION_SET_NULL;
    EXPECT_STREQ("set null", sch_ref_on_delete_text(r));
    EXPECT_STREQ("BIGINT", sch_type_sql_text(&c->type));
    EXPECT_STREQ("int64", sch_type_ddl_text(&c->type));
}

// ---- value operations ---------------------------------------------------------------

KIV_VALUE intValue(int64_t v) {
    KIV_VALUE x;
    // The value is a local with undefined contents, so it is initialized before anything is stored
    // in it.
    kiv_valueInit(&x);
    kiv_valueSetInt64(&x, v);
    return x;
}
KIV_VALUE nullValue() {
    KIV_VALUE x;
    kiv_valueInitAndSetNull(&x);
    // Gives the NULL the type of the test columns, so that tests using it differ from the ordinary
    // case in status alone.
    x.type = KIV_INT64;
    return x;
}

// NULL equals NULL and sorts before any number. These answers cannot come from fakeCmp, which
// would compare the number fields of the NULLs as if they held data.
TEST(SchemaReadValues, CompareHandlesNullsBeforeTheType) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "n");
    KIV_VALUE n1 = nullValue(), n2 = nullValue(), five = intValue(5), six = intValue(6);
    EXPECT_EQ(KIV_EQ, sch_col_cmp_fcn(c, 0, &n1, &n2));
    EXPECT_EQ(KIV_LT, sch_col_cmp_fcn(c, 0, &n1, &five));
    EXPECT_EQ(KIV_GT, sch_col_cmp_fcn(c, 0, &five, &n1));
    EXPECT_EQ(KIV_LT, sch_col_cmp_fcn(c, 0, &five, &six));

    int64_t raw = 6;
    // In the buffer form a NULL is a null pointer with size 0, and the ordering is the same as
    // between two values.
    EXPECT_EQ(KIV_EQ, sch_col_cmp_buff_fcn(c, 0, &n1, nullptr, 0));
    EXPECT_EQ(KIV_LT, sch_col_cmp_buff_fcn(c, 0, &n1, &raw, 8));
    EXPECT_EQ(KIV_GT, sch_col_cmp_buff_fcn(c, 0, &five, nullptr, 0));
    EXPECT_EQ(KIV_LT, sch_col_cmp_buff_fcn(c, 0, &five, &raw, 8));
    EXPECT_EQ(KIV_EQ, sch_col_cmp_buff_fcn(c, 0, &six, &raw, 8));
}

TEST(SchemaReadValues, BufferCopiesFollowTheHasValueByte) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "n");
    // An offset other than 0 means that the column has a has-value byte. The end of this test sets
    // it back to 0 to show the other case.
    c->has_value_off = 8;
    uint8_t buf[8] = {};
    size_t size = sizeof buf;
    KIV_HAS_VALUE_T hv = 7;
    // All eight bytes differ, so a copy that is short or out of order cannot pass the comparison.
    KIV_VALUE v = intValue(0x0102030405060708), n = nullValue();
    EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(c, buf, &size, &hv, &v));
    EXPECT_EQ(1, hv);
    int64_t back;
    memcpy(&back, buf, 8);
    EXPECT_EQ(v.vt.i64v, back);
    EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(c, buf, &size, &hv, &n));
    EXPECT_EQ(0, hv);

    // Starts with a real value so that the change to NULL can be seen. The byte hv is still 0 from
    // the previous call, and that alone makes the result NULL although buf holds eight good bytes.
    KIV_VALUE out = intValue(1);
    EXPECT_EQ(sOKAY, sch_col_copy_from_buff_fcn(c, &out, buf, 8, &hv, nullptr));
    EXPECT_EQ(vsNULL, out.status);
    hv = 1;
    EXPECT_EQ(sOKAY, sch_col_assign_from_buff_fcn(c, &out, buf, 8, &hv));
    EXPECT_EQ(vsOKAY, out.status);
    EXPECT_EQ(KIV_INT64, out.type);
    EXPECT_EQ(v.vt.i64v, out.vt.i64v);
    // Without a has-value byte of its own the column's buffer always holds a
    // value.
    c->has_value_off = 0;
    // With no has-value byte the argument is neither read nor written: a 0 does not make the value
    // NULL here, and the 5 set below survives the copy of a NULL.
    hv = 0;
    EXPECT_EQ(sOKAY, sch_col_copy_from_buff_fcn(c, &out, buf, 8, &hv, nullptr));
    EXPECT_EQ(vsOKAY, out.status);
    hv = 5;
    EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(c, buf, &size, &hv, &n));
    EXPECT_EQ(5, hv);

    // A large object is never written into the row.
    SCH_COL_INFO lob = s.col(s.sch->tables[1], 1, "doc", KIV_CLOB);
    // The fill pattern has to survive the call. The large object column gets sOKAY all the same,
    // and no has-value pointer is needed.
    memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(lob, buf, &size, nullptr, &v));
    EXPECT_EQ(0xAB, buf[0]);

    int64_t packed = 42;
    packCalls = 0;
    EXPECT_EQ(sOKAY, sch_col_pack_buffer_fcn(c, &packed, nullptr));
    EXPECT_EQ(1, packCalls.load());
}

TEST(SchemaReadValues, CopyAndFree) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "n");
    KIV_VALUE src = intValue(77), dst;
    kiv_valueInit(&dst);
    EXPECT_EQ(sOKAY, sch_col_copy_fcn(c, &dst, &src, 0, nullptr));
    EXPECT_EQ(77, dst.vt.i64v);
    // fakeCopy stores just the number, so this status was set by the column function, as was the
    // NULL status below.
    EXPECT_EQ(vsOKAY, dst.status);
    KIV_VALUE n = nullValue();
    EXPECT_EQ(sOKAY, sch_col_copy_fcn(c, &dst, &n, 0, nullptr));
    EXPECT_EQ(vsNULL, dst.status);

    freeCalls = 0;
    // The value is reset to vsNOVAL in both cases, but the type's free operation runs only for the
    // one that was not NULL.
    sch_col_free_fcn(c, &dst, nullptr); // NULL: nothing to release
    EXPECT_EQ(0, freeCalls.load());
    EXPECT_EQ(vsNOVAL, dst.status);
    KIV_VALUE p = intValue(1);
    sch_col_free_fcn(c, &p, nullptr);
    EXPECT_EQ(1, freeCalls.load());
    EXPECT_EQ(vsNOVAL, p.status);
}

TEST(SchemaReadValues, ToStringAndFormat) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "n");
    std::string out;
    KIV_VALUE n = nullValue(), v = intValue(12), none;
    kiv_valueInit(&none);
    EXPECT_EQ(sOKAY, sch_col_tostring_fcn(c, &n, 0, 0, collect, &out));
    EXPECT_EQ("<KIV NULL>", out);
    out.clear();
    EXPECT_EQ(sOKAY, sch_col_tostring_fcn(c, &v, 0, 3, collect, &out));
    EXPECT_EQ("12/0/3", out);
    EXPECT_EQ(eINVARG, sch_col_tostring_fcn(c, &none, 0, 0, collect, &out));
    // The element count is 0 here, which is treated as a single element: 0 is valid and 1 is out
    // of range. With a count of 4 the valid elements are 0 to 3.
    EXPECT_EQ(eRANGE, sch_col_tostring_fcn(c, &v, 1, 0, collect, &out));
    c->type.elems = 4;
    out.clear();
    EXPECT_EQ(sOKAY, sch_col_tostring_fcn(c, &v, 3, 0, collect, &out));
    EXPECT_EQ("12/3/0", out);
    EXPECT_EQ(eRANGE, sch_col_tostring_fcn(c, &v, 4, 0, collect, &out));

    const struct {
        KIV_TYPE type;
        const char *text;
        SCH_FORMAT expect;
    } cases[] = {{KIV_CHAR, "plain", SCH_NATIVE_FORMAT},
                 {KIV_CHAR, "tab\there", SCH_UTF8_BINARY_FORMAT},
                 {KIV_VARCHAR, "x\xff", SCH_UTF8_BINARY_FORMAT},
                 {KIV_CLOB, "a\nb", SCH_UTF8_BINARY_FORMAT},
                 {KIV_CLOB, "ab", SCH_NATIVE_FORMAT},
                 {KIV_WCHAR_UTF8, "a\nb", SCH_NATIVE_FORMAT},
                 {KIV_BINARY, "ab", SCH_BINARY_FORMAT},
                 {KIV_BLOB, "ab", SCH_BINARY_FORMAT}};
    for (const auto &k : cases) {
        // Reuses slot 1 in each round, replacing the column of the round before.
        SCH_COL_INFO tc = s.col(s.sch->tables[1], 1, "x", k.type);
        KIV_VALUE tv;
        kiv_valueInitWithStatusAndType(&tv, vsOKAY, k.type);
        // Points at the string literal without copying it, so the value must not be freed, and its
        // length has to be set by hand.
        tv.vt.cv = k.text;
        tv.len = strlen(k.text);
        // A starting value different from the expected ones, so that a call which leaves the
        // format alone is detected. After the loop the same value shows that a NULL does leave it
        // alone.
        SCH_FORMAT f = static_cast<SCH_FORMAT>(3);
        EXPECT_EQ(sOKAY, sch_col_tostring_type_fcn(tc, &tv, 0, &f));
        EXPECT_EQ(k.expect, f) << k.text;
    }
    SCH_FORMAT f = static_cast<SCH_FORMAT>(3);
    EXPECT_EQ(sOKAY, sch_col_tostring_type_fcn(c, &n, 0, &f));
    EXPECT_EQ(3, f); // NULL: left as it was
    EXPECT_EQ(eINVNULLARG, sch_col_tostring_type_fcn(c, &n, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, sch_col_tostring_type_fcn(nullptr, &n, 0, &f));
    EXPECT_EQ(eINVARG, sch_col_tostring_type_fcn(c, &none, 0, &f));
}

TEST(SchemaReadValues, CopyToStringConvertsAndSetsHasValue) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "s", KIV_CHAR);
    c->has_value_off = 40;
    KIV_VALUE v;
    kiv_valueInit(&v);
    ASSERT_EQ(sOKAY, kiv_valueSetString(&v, "hello"));
    char text[16];
    size_t size = sizeof text;
    KIV_HAS_VALUE_T hv = 9;
    EXPECT_EQ(sOKAY, sch_col_copy_to_str_fcn(c, 0, text, &size, &hv, &v));
    EXPECT_STREQ("hello", text);
    // The length includes the terminator: five letters and one byte. On the way in, size was the
    // capacity of 16.
    EXPECT_EQ(6u, size);
    EXPECT_EQ(1, hv);
    KIV_VALUE n = nullValue();
    EXPECT_EQ(sOKAY, sch_col_copy_to_str_fcn(c, 0, text, &size, &hv, &n));
    EXPECT_EQ(0, hv);
    EXPECT_EQ(0u, size);
}

TEST(SchemaReadValues, KeyOperationsWorkElementByElement) {
    Schema s;
    SCH_TBL_INFO t = s.table(1, "t");
    SCH_COL_INFO a = s.col(t, 0, "a"), b = s.col(t, 1, "b");
    SCH_KEY_INFO k = s.key(t, 0, "k", {a, b});

    KIV_VALUE x[2] = {intValue(1), intValue(2)}, y[2] = {intValue(1), intValue(3)};
    // The first elements tie at 1, so the second decides: 2 is less than 3.
    EXPECT_EQ(KIV_LT, sch_key_cmp_fcn(k, x, y));
    EXPECT_EQ(KIV_EQ, sch_key_cmp_fcn(k, x, x));
    y[0] = nullValue();
    // Now the first element decides, since a value sorts after NULL, although the second element
    // alone would give the opposite answer.
    EXPECT_EQ(KIV_GT, sch_key_cmp_fcn(k, x, y));
    SCH_KEY_INFO empty = s.key(t, 1, "e", {});
    EXPECT_EQ(KIV_EQ, sch_key_cmp_fcn(empty, x, y));

    // A failing element frees the ones already copied and is returned.
    KIV_VALUE src[2] = {intValue(5), intValue(-1)}, dst[2];
    kiv_valueInit(&dst[0]);
    kiv_valueInit(&dst[1]);
    freeCalls = 0;
    // The -1 makes fakeCopy fail on the second element, when the first has already been copied.
    // The one counted free is for that first element, which must end up without a value.
    EXPECT_EQ(eNOMEMORY, sch_key_copy_fcn(k, dst, src, 0, nullptr));
    EXPECT_EQ(1, freeCalls.load());
    EXPECT_EQ(vsNOVAL, dst[0].status);
    src[1] = intValue(6);
    EXPECT_EQ(sOKAY, sch_key_copy_fcn(k, dst, src, 0, nullptr));
    EXPECT_EQ(6, dst[1].vt.i64v);
    freeCalls = 0;
    sch_key_free_fcn(k, dst, nullptr);
    EXPECT_EQ(2, freeCalls.load());

    // Key buffer: values at 0 and 8, has-value bytes at 16 and 17.
    k->elems[0].has_value_off = 16;
    k->elems[1].has_value_off = 17;
    // Two values of 8 bytes and two has-value bytes make 18. The fill with 0xEE makes it visible
    // that the first value's bytes are cleared even though it is NULL.
    uint8_t buf[18];
    memset(buf, 0xEE, sizeof buf);
    KIV_VALUE vals[2] = {nullValue(), intValue(9)};
    EXPECT_EQ(sOKAY, sch_key_copy_to_buff_fcn(k, vals, buf, sizeof buf));
    EXPECT_EQ(0, buf[16]);
    EXPECT_EQ(1, buf[17]);
    EXPECT_EQ(0, buf[3]); // a NULL's bytes are cleared
    int64_t second;
    memcpy(&second, buf + 8, 8);
    EXPECT_EQ(9, second);
    // Twelve bytes cut through the second value, which occupies 8 to 15, so the copy must be
    // refused.
    EXPECT_EQ(eRANGE, sch_key_copy_to_buff_fcn(k, vals, buf, 12));

    // Hashing from values and from the buffer skips the NULL alike.
    B_HASHCTX h1, h2, h3;
    b_hashFcnStart(&h1);
    b_hashFcnStart(&h2);
    b_hashFcnStart(&h3);
    hashCalls = 0;
    EXPECT_EQ(sOKAY, sch_key_hash_fcn(k, vals, &h1));
    EXPECT_EQ(1, hashCalls.load());
    EXPECT_EQ(sOKAY, sch_key_hash_from_buff_fcn(k, buf, sizeof buf, &h2));
    // The count runs on from the call above: one operation for the values and one for the buffer,
    // since the NULL element reaches fakeHash in neither case.
    EXPECT_EQ(2, hashCalls.load());
    EXPECT_EQ(b_hashFcnFinish(&h1), b_hashFcnFinish(&h2));
    KIV_VALUE both[2] = {intValue(4), intValue(9)};
    EXPECT_EQ(sOKAY, sch_key_hash_fcn(k, both, &h3));
    EXPECT_NE(b_hashFcnFinish(&h1), b_hashFcnFinish(&h3));

    // Sort columns of a reference take the same path.
    SCH_REF_INFO r = s.ref(t, 0, "r", t, 0);
    // The value goes to offset 4, so the area needs 4 + 8 = 12 bytes. That offset is not aligned
    // for an int64_t, which is why the result is read back with memcpy.
    _SCH_SORT_INFO sorts[1] = {{0, r, b, KIV_REVERSE, 4, 0}};
    r->sort_cols = sorts;
    r->num_sort_cols = 1;
    uint8_t area[12] = {};
    KIV_VALUE sv[1] = {intValue(3)};
    EXPECT_EQ(sOKAY, sch_ref_copy_sort_cols_to_buff_fcn(r, sv, area, sizeof area));
    int64_t got;
    memcpy(&got, area + 4, 8);
    EXPECT_EQ(3, got);
    EXPECT_EQ(b, sch_ref_sort_col(r, 0));
    EXPECT_STREQ("desc", sch_sort_dir_text(sch_ref_sort(r, 0)));
    EXPECT_EQ(nullptr, sch_ref_sort(r, 1));
}

// A type without operations must be answered with eINVARGTYPE; calling through its null entries
// would crash instead.
TEST(SchemaReadValues, MissingTypeOperationsAreRefused) {
    Schema s;
    SCH_COL_INFO c = s.col(s.table(1, "t"), 0, "n");
    // Static because the column keeps its address: an ordinary local declared after s would be
    // gone before s is destroyed.
    static const KIV_TYPE_INFO noOps = {ALN_INT64, "KIV_INT64", "int64_t", "int64", "BIGINT", "int64_t ", "int64_t *",
                                        nullptr,   nullptr,     nullptr,   nullptr, nullptr,  nullptr,    nullptr,
                                        nullptr,   nullptr,     nullptr,   nullptr, nullptr};
    c->type.type_info = &noOps;
    KIV_VALUE v = intValue(1), dst;
    kiv_valueInit(&dst);
    std::string out;
    EXPECT_EQ(eINVARGTYPE, sch_col_copy_fcn(c, &dst, &v, 0, nullptr));
    EXPECT_EQ(eINVARGTYPE, sch_col_tostring_fcn(c, &v, 0, 0, collect, &out));
    uint8_t buf[8];
    size_t size = 8;
    EXPECT_EQ(eINVARGTYPE, sch_col_copy_to_buff_fcn(c, buf, &size, nullptr, &v));
}

} // namespace
