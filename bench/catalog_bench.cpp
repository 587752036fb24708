// catalog_bench.cpp - the JSON catalog of a 200-table schema, generated into memory
// (catGenerate through a print callback of this program's own) and loaded
// from its text (sch_read_database_schema), in bytes of document per second;
// beside the loader, a plain walk of the same document by the JSON reader
// alone (b_jsonOpen and its pulls), which shows what the loader adds to
// reading. Compare by ratio.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "bench_check.h"
#include "ddl/catalog/cat_generate.h"
#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

// Table numbers run from 1 to 200, so the limit given to the schema is kTables + 1.
constexpr KIV_TBL_INDEX kTables = 200;

// The print callback: appends what the engine's printf makes of each piece.
struct MemOut {
    // The document so far, without a terminator of its own. BM_CatalogGenerate empties it between
    // passes and keeps its storage.
    std::string text;
};

// The attribute names the format as argument 2 and the first variadic argument as 3, so the
// compiler can check calls made through this declaration.
KIV_RETCODE memOutPrint(void *catf, const char *format, ...) PSP_PRINTF_LIKE(2, 3);
// Formats into a stack buffer first, which is enough for short pieces, and formats a second time
// straight into the string when the piece turns out longer. A formatting failure appends nothing
// and returns eINVARG.
KIV_RETCODE memOutPrint(void *catf, const char *format, ...) {
    auto *out = static_cast<MemOut *>(catf);
    char piece[256];
    va_list args;
    va_start(args, format);
    // A va_list can't be read again once a v-function has consumed it, so the second pass needs
    // this copy, taken before the first call.
    va_list again;
    va_copy(again, args);
    const int n = psp_vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    KIV_RETCODE rc = sOKAY;
    if (n < 0) {
        rc = eINVARG;
    } else if (static_cast<size_t>(n) < sizeof piece) {
        // n leaves out the terminator, so a piece of 255 characters still fits the 256-byte
        // buffer, while one of 256 would be cut and takes the other branch.
        out->text.append(piece, static_cast<size_t>(n));
    } else {
        // With 1000 characters held and n = 300, the string grows to 1301, the text goes to
        // 1000..1299 and the terminator to 1300, and the last resize back to 1300 drops that
        // terminator.
        const size_t at = out->text.size();
        out->text.resize(at + static_cast<size_t>(n) + 1);
        (void)psp_vsnprintf(&out->text[at], static_cast<size_t>(n) + 1, format, again); // sized just above
        out->text.resize(at + static_cast<size_t>(n));
    }
    // Both branches and the failure path meet here, so the copy is ended exactly once whether or
    // not it was read.
    va_end(again);
    return rc;
}

// A schema of 200 tables as a DDL compile leaves it: three domains; per
// table ten columns (an integer id, text with a default, a domain column, a
// timestamp defaulting to the current one, a double, a boolean array, a
// UUID, a decimal, a varbinary and every fifth table a large object), a
// primary B-tree key, a hash or AVL key, and a reference to the table before
// it with a sort column.
class Catalog {
  public:
    // Builds in dependency order: limits first, then the domains that columns point to, then the
    // tables in rising order because each refers to the one before. References are counted once
    // all tables exist, and the text is generated last from the finished schema.
    Catalog() {
        benchCheck(psp_init(), "psp_init");
        benchCheck(sch_create(&sch), "sch_create");
        benchCheck(sch_set_catver(sch, 1), "sch_set_catver");
        benchCheck(sch_set_max_table(sch, kTables + 1), "sch_set_max_table");
        // A table takes at most five drawers: its own, a large object, a B-tree, a hash and a
        // reference. Table 10 takes all five, so six per table leaves room. A new kind of drawer
        // in table() has to be counted here.
        benchCheck(sch_set_max_drawer(sch, SCH_FIRST_USER_DRAWER + 6u * kTables), "sch_set_max_drawer");
        domains();
        for (KIV_TBL_INDEX t = 1; t <= kTables; ++t) table(t);
        benchCheck(sch_calc_num_refs(sch), "sch_calc_num_refs");
        MemOut out;
        benchCheck(catGenerate(sch, memOutPrint, &out), "catGenerate");
        // This text is the input of the load and read benchmarks and the expected output of the
        // generate benchmark.
        doc = out.text;
    }
    ~Catalog() { sch_destroy(sch); }
    // The object owns sch and destroys it, so a copy would destroy the same schema twice.
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    SCH_INFO sch = nullptr;
    std::string doc;

  private:
    // Hands out drawer numbers in sequence and records who uses each. What src means depends on
    // the type: the column index for a large object, the key index for a key, the reference index
    // for a reference, and the table's own number for a table drawer.
    KIV_DRAWER drawer(KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
        // The number is read before the counter moves on, so this drawer gets the old value and
        // the following call gets d + 1.
        const KIV_DRAWER d = sch->next_drawer;
        SCH_DRAWER_INFO di = nullptr;
        benchCheck(sch_set_next_drawer(sch, d + 1), "sch_set_next_drawer");
        benchCheck(sch_drawer_create(sch, d, &di), "sch_drawer_create");
        benchCheck(sch_drawer_set_type(di, type), "sch_drawer_set_type");
        benchCheck(sch_drawer_set_source_table(di, tbl), "sch_drawer_set_source_table");
        benchCheck(sch_drawer_set_source_item(di, src), "sch_drawer_set_source_item");
        benchCheck(sch_set_num_drawers(sch, sch->num_drawers + 1), "sch_set_num_drawers");
        return d;
    }

    // Domain 0 is a decimal with scale 2, domain 1 a character type of length 9 and domain 2 a
    // boolean. A len of 0 in the list means that no length is set.
    void domains() {
        struct {
            const char *name;
            KIV_TYPE type;
            uint32_t len;
            const char *def;
        } const doms[] = {
            {"money", KIV_BCD, 12, "0.00"}, {"code", KIV_CHAR, 9, "none"}, {"flag", KIV_BOOL, 0, "false"}};
        // These counts and the loop bound below repeat the length of the list, so adding a domain
        // means changing all of them, and the modulus in column() as well.
        benchCheck(sch_set_next_domain(sch, 3), "sch_set_next_domain");
        benchCheck(sch_set_num_domains(sch, 3), "sch_set_num_domains");
        for (KIV_DOM_INDEX i = 0; i < 3; ++i) {
            SCH_DOMAIN_INFO d = nullptr;
            benchCheck(sch_dom_create(sch, i, &d), "sch_dom_create");
            benchCheck(sch_dom_set_name(d, doms[i].name), "sch_dom_set_name");
            benchCheck(sch_type_set_data_type(&d->type, doms[i].type, KIV_TRUE), "sch_type_set_data_type");
            if (doms[i].len != 0) benchCheck(sch_type_set_length(&d->type, doms[i].len), "sch_type_set_length");
            if (doms[i].type == KIV_BCD) benchCheck(sch_type_set_scale(&d->type, 2), "sch_type_set_scale");
            benchCheck(sch_type_set_check_str(&d->type, "VALUE IS NOT NULL AND VALUE <> \"x\""), "check");
            benchCheck(sch_dom_set_default(d, doms[i].def), "sch_dom_set_default");
        }
    }

    // Two arguments have special values: a type of KIV_NOVAL makes a domain column, which takes
    // its type from the domain and ignores len, and a null def leaves the column without a
    // default.
    void column(SCH_TBL_INFO t, KIV_COL_INDEX i, const char *name, KIV_TYPE type, uint32_t len, const char *def) {
        SCH_COL_INFO c = nullptr;
        benchCheck(sch_col_create(t, i, &c), "sch_col_create");
        benchCheck(sch_col_set_name(c, name), "sch_col_set_name");
        if (type == KIV_NOVAL) {
            // Spreads the domains over the tables: table 1 uses domain 1, table 2 domain 2 and
            // table 3 domain 0.
            benchCheck(sch_col_set_domain(c, static_cast<KIV_DOM_INDEX>(t->ndx % 3)), "sch_col_set_domain");
        } else {
            benchCheck(sch_type_set_data_type(&c->type, type, KIV_TRUE), "sch_type_set_data_type");
            // For a boolean, a non-zero len is just a switch that makes the column an array. The
            // element count is the fixed 4, whatever len holds.
            if (len != 0 && type == KIV_BOOL)
                benchCheck(sch_type_set_elems(&c->type, 4), "sch_type_set_elems");
            else if (len != 0)
                benchCheck(sch_type_set_length(&c->type, len), "sch_type_set_length");
        }
        if (def != nullptr) benchCheck(sch_col_set_default(c, def), "sch_col_set_default");
        // Asked after the type or domain has been set, since the answer depends on it. A large
        // object column gets a drawer of its own, recorded under this table and column.
        if (sch_col_is_lob(c)) benchCheck(sch_col_set_blob_drawer(c, drawer(KIV_DRAWER_BLOB, t->ndx, i)), "blob");
    }

    // Adds a key over a single column, which must already exist because its usage is marked
    // through t->cols. Inside the body the name key is the new handle and hides the method. The
    // handle is returned so that the caller can name the key.
    SCH_KEY_INFO key(SCH_TBL_INFO t, KIV_KEY_INDEX k, KIV_KEY_METHOD method, KIV_KEY_TYPE type, KIV_COL_INDEX col) {
        SCH_KEY_INFO key = nullptr;
        benchCheck(sch_key_create(t, k, &key), "sch_key_create");
        benchCheck(sch_key_set_method(key, method), "sch_key_set_method");
        benchCheck(sch_key_set_type(key, type), "sch_key_set_type");
        benchCheck(sch_key_set_num_elems(key, 1), "sch_key_set_num_elems");
        benchCheck(sch_elem_set_col(&key->elems[0], col), "sch_elem_set_col");
        benchCheck(sch_col_set_usage(t->cols[col], SCH_COL_USAGE_KEY), "sch_col_set_usage");
        // AVL keys get no drawer, so the second key of an odd-numbered table uses up no drawer
        // number.
        if (method != KIV_KEY_METHOD_AVL)
            benchCheck(sch_key_set_drawer(
                           key, drawer(method == KIV_KEY_METHOD_HASH ? KIV_DRAWER_HASH : KIV_DRAWER_BTREE, t->ndx, k)),
                       "sch_key_set_drawer");
        // Comes after the method, type, element and drawer have been set, so that finalizing sees
        // the complete key.
        benchCheck(sch_key_finalize(key), "sch_key_finalize");
        return key;
    }

    // Drawer numbers follow the order of the calls here: table, large object, primary key, hash
    // key, reference. Reordering the steps changes the numbers and with them the generated
    // document.
    void table(KIV_TBL_INDEX ndx) {
        char name[32];
        psp_snprintf(name, sizeof name, "table_%03u", static_cast<unsigned>(ndx));
        benchCheck(sch_set_next_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 1)), "sch_set_next_table");
        benchCheck(sch_set_num_tables(sch, static_cast<KIV_TBL_INDEX>(sch->num_tables + 1)), "sch_set_num_tables");
        SCH_TBL_INFO t = nullptr;
        benchCheck(sch_tbl_create(sch, ndx, &t), "sch_tbl_create");
        benchCheck(sch_tbl_set_name(t, name), "sch_tbl_set_name");
        benchCheck(sch_tbl_set_drawer(t, drawer(KIV_DRAWER_TABLE, ndx, ndx)), "sch_tbl_set_drawer");
        if (ndx % 4 == 0) benchCheck(sch_tbl_set_check_str(t, "amount >= 0 AND note <> \"\""), "check");
        // Tables 5, 10, 15 and so on get the tenth column, which makes 40 of the 200 tables.
        const KIV_COL_INDEX cols = ndx % 5 == 0 ? 10 : 9;
        benchCheck(sch_tbl_set_max_cols(t, cols), "sch_tbl_set_max_cols");
        // The keys and the reference below address columns by these positions: 0 for the primary
        // key, 3 for the second key and the sort column, 8 for the reference. Moving a column
        // means changing those numbers too.
        column(t, 0, "id", KIV_INT32, 0, nullptr);
        column(t, 1, "note", KIV_VARCHAR, 41, "it's \"new\"");
        column(t, 2, "amount", KIV_NOVAL, 0, nullptr);
        column(t, 3, "created", KIV_TIMESTAMP, 0, "current_timestamp");
        column(t, 4, "ratio", KIV_DOUBLE, 0, "0.1");
        column(t, 5, "flags", KIV_BOOL, 4, nullptr);
        column(t, 6, "guid", KIV_UUID, 0, "auto");
        column(t, 7, "price", KIV_BCD, 10, "19.99");
        column(t, 8, "parent", KIV_INT32, 0, nullptr);
        if (cols == 10) column(t, 9, "body", KIV_CLOB, 0, nullptr);
        benchCheck(sch_col_set_not_null(t->cols[0], nullptr), "sch_col_set_not_null");
        benchCheck(sch_tbl_set_num_cols(t, cols), "sch_tbl_set_num_cols");
        benchCheck(sch_tbl_set_next_col(t, cols), "sch_tbl_set_next_col");

        benchCheck(sch_tbl_set_max_keys(t, 2), "sch_tbl_set_max_keys");
        benchCheck(sch_tbl_set_next_key(t, 2), "sch_tbl_set_next_key");
        benchCheck(sch_tbl_set_num_keys(t, 2), "sch_tbl_set_num_keys");
        key(t, 0, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY, 0);
        // Even-numbered tables get the hash key and odd-numbered ones the AVL key, both over
        // column 3.
        SCH_KEY_INFO second =
            key(t, 1, ndx % 2 == 0 ? KIV_KEY_METHOD_HASH : KIV_KEY_METHOD_AVL, KIV_KEY_TYPE_NONUNIQUE, 3);
        benchCheck(sch_key_set_name(second, "by_created"), "sch_key_set_name");

        // Table 1 has no predecessor and so no reference, which leaves 199 references in the
        // schema. The owner is complete by now because tables are built in rising order.
        if (ndx > 1) {
            SCH_TBL_INFO owner = sch->tables[ndx - 1];
            benchCheck(sch_tbl_set_next_ref(t, 1), "sch_tbl_set_next_ref");
            benchCheck(sch_tbl_set_num_refs(t, 1), "sch_tbl_set_num_refs");
            SCH_REF_INFO r = nullptr;
            benchCheck(sch_ref_create(t, 0, &r), "sch_ref_create");
            benchCheck(sch_ref_set_drawer(r, drawer(KIV_DRAWER_REF, ndx, 0)), "sch_ref_set_drawer");
            benchCheck(sch_ref_set_reftab(r, owner->ndx), "sch_ref_set_reftab");
            // Key 0 of the owner is its primary key over column 0, and the referring column set
            // below is column 8. Both are 32-bit integers.
            benchCheck(sch_ref_set_refkey(r, 0), "sch_ref_set_refkey");
            benchCheck(sch_ref_set_num_cols(r, 1), "sch_ref_set_num_cols");
            benchCheck(sch_ref_set_col(r, 0, 8), "sch_ref_set_col");
            benchCheck(sch_ref_set_num_sort_cols(r, 1), "sch_ref_set_num_sort_cols");
            benchCheck(sch_ref_set_sort_col(r, 0, 3), "sch_ref_set_sort_col");
            benchCheck(sch_ref_set_on_delete(r, KIV_REF_ACTION_CASCADE), "sch_ref_set_on_delete");
            benchCheck(sch_ref_finalize(r), "sch_ref_finalize");
            // The same link is recorded on the column as well, naming the owner's column 0.
            benchCheck(sch_col_set_reftab(t->cols[8], owner->ndx), "sch_col_set_reftab");
            benchCheck(sch_col_set_refcol(t->cols[8], 0), "sch_col_set_refcol");
            benchCheck(sch_col_set_usage(t->cols[8], SCH_COL_USAGE_REF), "sch_col_set_usage");
            sch_ref_finalize_locking(r);
            // This changes the previous table, not the one being built. Just one table refers to
            // each owner, so the count is 1.
            benchCheck(sch_key_set_refcount(owner->keys[0], 1), "sch_key_set_refcount");
        }
        benchCheck(sch_tbl_finalize(t, KIV_TRUE), "sch_tbl_finalize");
    }
};

// The static is built on the first call and shared by the three benchmarks. They call this before
// their timing loops, so building the schema is not measured.
const Catalog &catalog() {
    static const Catalog c;
    return c;
}

void BM_CatalogGenerate(benchmark::State &state) {
    const Catalog &c = catalog();
    MemOut out;
    // Reserves the known size up front and then clears without releasing, so that growing the
    // string from empty isn't part of the measured time.
    out.text.reserve(c.doc.size());
    for (auto _ : state) {
        out.text.clear();
        if (catGenerate(c.sch, memOutPrint, &out) != sOKAY) state.SkipWithError("catGenerate failed");
        benchmark::DoNotOptimize(out.text.data());
    }
    // Compares the output of the last pass with the text made at construction. It stands outside
    // the loop so that the comparison isn't timed.
    if (out.text != c.doc) state.SkipWithError("the document changed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.doc.size()));
}

void BM_CatalogLoad(benchmark::State &state) {
    const Catalog &c = catalog();
    for (auto _ : state) {
        SCH_INFO sch = nullptr;
        if (sch_read_database_schema(&sch, nullptr, c.doc.c_str(), KIV_TRUE) != sOKAY)
            state.SkipWithError("sch_read_database_schema failed");
        benchmark::DoNotOptimize(sch);
        // Destroying the loaded schema is inside the loop, so the measured time covers loading and
        // freeing together.
        sch_destroy(sch);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.doc.size()));
}

// The peer: every value of the document pulled by the JSON reader, as the
// loader pulls them, and nothing built from them.
void BM_CatalogJsonReadOnly(benchmark::State &state) {
    const Catalog &c = catalog();
    int64_t values = 0;
    for (auto _ : state) {
        KIV_INPUT_OBJ input = nullptr;
        KIV_JSON_OBJ json = nullptr;
        // The size includes the string's terminating zero, hence the + 1.
        benchCheck(b_inputCreateFromMemory(&input, c.doc.c_str(), c.doc.size() + 1, PSP_TAG_THREAD), "input");
        benchCheck(b_jsonOpen(&json, input), "b_jsonOpen");
        // The containers entered: true for an object, whose members come in
        // pairs.
        std::string open;
        // Reset per pass, so the counter reports the values of one document and not the sum over
        // all iterations.
        values = 0;
        do {
            KIV_JSON_PAIR pair{};
            KIV_JSON_VALTYPE type = jvNOVAL;
            // Members of an object are pulled as pairs. Array elements and the top-level value,
            // for which open is still empty, are pulled as plain values. The emptiness test has to
            // come first because back() on an empty string is undefined.
            const KIV_RETCODE rc = !open.empty() && open.back() == 'o' ? b_jsonNextPair(json, &type, &pair)
                                                                       : b_jsonNextValue(json, &type, &pair.value);
            if (rc != sOKAY) {
                state.SkipWithError("the JSON reader failed");
                break;
            }
            // For {"a":[1]} the pulls are object, array, 1, end, end: open goes from "o" to "oa",
            // back to "o" and then empty, which ends the loop with values at 5. Ends are counted
            // too. A bare scalar would finish after one pull.
            if (type == jvEND) open.pop_back();
            if (type == jvOBJECT) open.push_back('o');
            if (type == jvARRAY) open.push_back('a');
            ++values;
            // Plain values are read into pair.value, so this one call releases what either kind of
            // pull returned.
            b_jsonFreePair(json, &pair);
        } while (!open.empty());
        // The reader was opened on the input, so it is closed before the input is.
        b_jsonClose(json);
        b_inputClose(input);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.doc.size()));
    state.counters["values"] = static_cast<double>(values);
    state.counters["doc_bytes"] = static_cast<double>(c.doc.size());
}

BENCHMARK(BM_CatalogGenerate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogJsonReadOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
