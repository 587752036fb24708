// ddl_roundtrip_test.cpp - the DDL compiler end to end, over the shipped
// example and a few hundred generated scripts:
//   - DDL -> schema -> JSON catalog -> schema -> JSON catalog gives the very
//     same document;
//   - DDL -> schema -> regenerated DDL -> schema gives an equal schema.
// Equal means the same database, domains, tables and columns in the same
// order with every property the DDL can set, and the same keys and
// references with theirs; the numbering of references and drawers is the
// compiler's own (a reference written with its column is numbered before
// one written as a table constraint) and is left out.
//
// The scripts come from fixed seeds and use every declared type (arrays,
// decimals with scale, dates and times with their precision, unsigned
// integers, large objects, columns of a domain), defaults of each type
// family (typed date, time and UUID literals, DEFAULT NULL), CHECK and
// DISPLAY clauses, keys of every method (B-tree, hash, AVL, R-tree, ROWID),
// named and unnamed constraints, references to primary keys and to other
// unique keys, over one or two columns, with ORDER BY and every delete and
// update action, circular tables with MAXROWS, virtual tables with their
// primary key, and quoted names in mixed case. Every other script is
// regenerated with the SQL type names.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ddl/catalog/cat_ddl.h"
#include "ddl/catalog/cat_generate.h"
#include "ddl/entry/ddl_entry.h"
#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {
namespace ddl_roundtrip {

// ---- the schema as text ---------------------------------------------------------------

std::string orNone(const char *s) { return s != nullptr ? s : "-"; }

std::string typeOf(SCH_TYPE_INFO_C t) {
    return std::string(orNone(sch_type_catalog_text(t))) + "(" + std::to_string(sch_type_length(t)) + "," +
           std::to_string(sch_type_prec(t)) + "," + std::to_string(sch_type_scale(t)) + ")[" +
           std::to_string(sch_type_num_elems(t)) + "]";
}

std::string defaultOf(const char *text, const KIV_VALUE *v) {
    if (text != nullptr) return text;
    return v != nullptr && v->status == vsNULL ? "NULL" : "-";
}

std::string keyOf(SCH_KEY_INFO_C k) {
    std::string s = std::string("key ") + orNone(sch_key_name(k)) + " " + orNone(sch_key_type_text(k)) + " " +
                    orNone(sch_key_method_text(k)) + " (";
    for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(k, nullptr, KIV_FORWARD); e != nullptr;
         e = sch_iterate_key_elems(k, e, KIV_FORWARD))
        s += std::string(orNone(sch_col_name(sch_elem_col(e)))) + " " + orNone(sch_elem_dir_text(e)) + ",";
    return s + ")";
}

std::string refOf(SCH_REF_INFO_C r) {
    std::string s = std::string("ref ") + orNone(sch_ref_name(r)) + " -> " + orNone(sch_tbl_name(sch_ref_owner(r))) +
                    "." + (sch_ref_key(r) != nullptr ? orNone(sch_key_name(sch_ref_key(r))) : "-") + " (";
    for (SCH_COL_INFO_C c = sch_iterate_ref_cols(r, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_ref_cols(r, c, KIV_FORWARD))
        s += std::string(orNone(sch_col_name(c))) + ",";
    s += ") order (";
    for (SCH_SORT_INFO_C o = sch_iterate_sort_cols(r, nullptr, KIV_FORWARD); o != nullptr;
         o = sch_iterate_sort_cols(r, o, KIV_FORWARD))
        s += std::string(orNone(sch_col_name(sch_sort_col(o)))) + " " + orNone(sch_sort_dir_text(o)) + ",";
    return s + ") upd " + orNone(sch_ref_on_update_text(r)) + " del " + orNone(sch_ref_on_delete_text(r));
}

std::string describe(SCH_INFO_C sch) {
    std::string out = std::string("database ") + orNone(sch->name) + "\n";
    for (SCH_DOMAIN_INFO_C d = sch_iterate_domains(sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_domains(sch, d, KIV_FORWARD))
        out += std::string("domain ") + orNone(sch_dom_name(d)) + " " + typeOf(sch_dom_type_c(d)) + " def " +
               defaultOf(sch_dom_defstr(d), sch_dom_def(d)) + " " + orNone(sch_dom_check_str(d)) + " display " +
               std::to_string(sch_dom_width(d)) + " " + orNone(sch_dom_format(d)) + "\n";
    for (SCH_TBL_INFO_C t = sch_iterate_tables(sch, nullptr, KIV_FORWARD); t != nullptr;
         t = sch_iterate_tables(sch, t, KIV_FORWARD)) {
        out += std::string("table ") + orNone(sch_tbl_name(t)) + " " + orNone(sch_tbl_type_text(t)) + " max " +
               std::to_string(sch_tbl_max_rows(t)) + " check " + orNone(sch_tbl_check_name(t)) + " " +
               orNone(sch_tbl_check_str(t)) + "\n";
        for (SCH_COL_INFO_C c = sch_iterate_cols_active(t, nullptr, KIV_FORWARD); c != nullptr;
             c = sch_iterate_cols_active(t, c, KIV_FORWARD)) {
            SCH_DOMAIN_INFO_C dom = sch_col_domain(c);
            out += std::string("  col ") + orNone(sch_col_name(c)) + " " + typeOf(sch_col_type_c(c)) + " dom " +
                   (dom != nullptr ? orNone(sch_dom_name(dom)) : "-") + " def " +
                   defaultOf(sch_col_defstr(c), sch_col_def(c)) + " check " + orNone(sch_col_check_name(c)) + " " +
                   orNone(sch_col_check_str(c)) + " notnull " + std::to_string(sch_col_not_null(c)) + " display " +
                   std::to_string(sch_col_width(c)) + " " + orNone(sch_col_format(c)) + " lob " +
                   std::to_string(sch_col_is_lob(c)) + "\n";
        }
        std::vector<std::string> items;
        for (SCH_KEY_INFO_C k = sch_iterate_keys_active(t, nullptr, KIV_FORWARD); k != nullptr;
             k = sch_iterate_keys_active(t, k, KIV_FORWARD))
            items.push_back(keyOf(k));
        for (SCH_REF_INFO_C r = sch_iterate_refs(t, nullptr, KIV_FORWARD); r != nullptr;
             r = sch_iterate_refs(t, r, KIV_FORWARD))
            items.push_back(refOf(r));
        std::sort(items.begin(), items.end());
        for (const std::string &i : items) out += "  " + i + "\n";
    }
    return out;
}

std::string jsonOf(SCH_INFO_C sch) {
    kivtest::Tag tag;
    MEM_CAT_CTX m{nullptr, 0, 0, tag, nullptr};
    EXPECT_EQ(sOKAY, catGenerate(sch, memPrintFcn, &m));
    return m.buffer != nullptr ? std::string(m.buffer, m.bufferOffset) : std::string();
}

// ---- generated scripts -----------------------------------------------------------------

class Rng {
  public:
    explicit Rng(uint32_t seed) : g_(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(g_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <class T, size_t N>
    const T &pick(const T (&items)[N]) {
        return items[below(N)];
    }

  private:
    std::mt19937 g_;
};

// A declared type with the defaults, check and display that suit it.
struct TypeKind {
    const char *decl;        // the type as declared
    const char *defaults[3]; // default literals (NULL: fewer)
    const char *format;      // a display format, or NULL
    bool numeric;            // takes CHECK (c > 0)
    bool keyable;            // may be a key column
};

const TypeKind kTypes[] = {
    {"INT16", {"200", "-5", nullptr}, "%d", true, true},
    {"INTEGER", {"7", "-2147483648", "0"}, "%5d", true, true},
    {"INT64", {"9223372036854775807", "-1", nullptr}, "%ld", true, true},
    {"DOUBLE", {"2.5", "-1.5E3", "0.125"}, "%.2f", true, true},
    {"DECIMAL(10,2)", {"-0.5", "12345678.99", "0"}, "%.2f", true, true},
    {"DECIMAL(20)", {"1", "-99999999999999999999", nullptr}, nullptr, true, true},
    {"CHAR(3)", {"'abc'", "'it''s'", "'a;b'"}, "%s", false, true},
    {"VARCHAR(40)", {"'x\\\\y'", "'--no comment'", "'/* no */ ;'"}, "it''s %s", false, true},
    {"DATE", {"'2024-02-29'", "DATE '2024-01-31'", "CURRENT"}, "%Y-%m-%d", false, true},
    {"TIMESTAMP", {"CURRENT", nullptr, nullptr}, nullptr, false, true},
    {"TIME", {"CURRENT", nullptr, nullptr}, nullptr, false, true},
    {"BOOLEAN", {"TRUE", "FALSE", nullptr}, nullptr, false, false},
    {"UUID", {"AUTO", "UUID '12345678-1234-1234-1234-123456789abc'", nullptr}, nullptr, false, true},
    {"TIMESTAMPTZ", {"TIMESTAMPTZ '2024-01-02 03:04:05+02:00'", "CURRENT", nullptr}, nullptr, false, true},
    {"TIME(3)", {"TIME '01:02:03'", "CURRENT", nullptr}, nullptr, false, true},
    {"TIMESTAMP(6)", {"TIMESTAMP '2024-01-02 03:04:05'", "CURRENT_TIMESTAMP", nullptr}, nullptr, false, true},
    {"TIMETZ", {"TIMETZ '10:11:12+01:00'", nullptr, nullptr}, nullptr, false, true},
    {"UINT8", {"200", "0", nullptr}, "%u", true, true},
    {"UINT16", {"65535", "7", nullptr}, nullptr, true, true},
    {"VARBINARY(8)", {"x'0A1B'", "x'ff'", nullptr}, nullptr, false, true},
    {"INT32 ARRAY[3]", {nullptr, nullptr, nullptr}, nullptr, false, false},
    {"CLOB", {nullptr, nullptr, nullptr}, nullptr, false, false},
    {"LONG VARBINARY", {nullptr, nullptr, nullptr}, nullptr, false, false},
};

const char *const kActions[] = {"CASCADE", "RESTRICT", "SET NULL"};
const char *const kMethods[] = {"", " USING B_TREE", " USING AVL_TREE"};

const char *pickDefault(Rng &r, const TypeKind &t) {
    size_t n = 0;
    while (n < 3 && t.defaults[n] != nullptr) ++n;
    return n == 0 ? nullptr : t.defaults[r.below(static_cast<uint32_t>(n))];
}

// A name without the double quotes it may be written with, to build other
// names of.
std::string bare(const std::string &name) {
    std::string out;
    for (char c : name)
        if (c != '"') out += c;
    return out;
}

// A key that a later table may reference: its table, its columns' names
// and types, and whether it is the primary key.
struct Target {
    std::string table;
    std::vector<std::pair<std::string, std::string>> cols;
    bool primary;
};

std::string makeScript(uint32_t seed) {
    Rng r(seed);
    std::string s = "-- generated from seed " + std::to_string(seed) + "\n";
    // Domains.
    struct Domain {
        std::string name;
        const TypeKind *type;
        bool nullDefault; // DEFAULT NULL, which a NOT NULL column cannot take
    };
    std::vector<Domain> domains;
    for (uint32_t d = 0, n = r.below(3); d < n; ++d) {
        const TypeKind &t = kTypes[r.below(8)];
        Domain dom{"dom" + std::to_string(d), &t, false};
        s += "CREATE DOMAIN " + dom.name + " AS " + t.decl;
        if (const char *def = pickDefault(r, t); def != nullptr && r.chance(50))
            s += std::string(" DEFAULT ") + def;
        else if (r.chance(20)) {
            s += " DEFAULT NULL";
            dom.nullDefault = true;
        }
        if (t.numeric && r.chance(40)) s += " CHECK (VALUE > 0)";
        if (t.format != nullptr && r.chance(40)) s += std::string(" DISPLAY(12, '") + t.format + "')";
        s += ";\n";
        domains.push_back(dom);
    }

    std::vector<Target> targets;
    for (uint32_t ti = 0, nt = 2 + r.below(4); ti < nt; ++ti) {
        const std::string tname = r.chance(15) ? "\"Tab" + std::to_string(ti) + "\"" : "t" + std::to_string(ti);
        const bool circular = r.chance(10);
        s += circular ? "CREATE CIRCULAR TABLE " + tname + " MAXROWS " + std::to_string(10 + r.below(1000)) + " (\n"
                      : "CREATE TABLE " + tname + (r.chance(10) ? " MAXROWS 500" : "") + " (\n";
        std::vector<std::string> parts;
        std::vector<std::pair<std::string, const TypeKind *>> cols;
        std::vector<std::string> keyable;  // key columns of scalar types, not null
        std::vector<std::string> sortable; // columns of scalar types
        bool hasPrimary = false;
        // A primary key of one or two columns, or a ROWID key, or none.
        const uint32_t pkKind = r.below(4);
        if (pkKind == 0) {
            parts.push_back("id ROWID PRIMARY KEY");
            hasPrimary = true;
            targets.push_back(Target{tname, {{"id", "ROWID"}}, true});
        } else if (pkKind == 1) {
            parts.push_back("id INT32 PRIMARY KEY" + std::string(r.chance(30) ? " USING HASH" : ""));
            hasPrimary = true;
            targets.push_back(Target{tname, {{"id", "INT32"}}, true});
        } else if (pkKind == 2) {
            parts.push_back("k1 INT64 NOT NULL");
            parts.push_back("k2 CHAR(4) NOT NULL");
            hasPrimary = true;
            targets.push_back(Target{tname, {{"k1", "INT64"}, {"k2", "CHAR(4)"}}, true});
        }
        // Plain columns.
        for (uint32_t c = 0, nc = 1 + r.below(6); c < nc; ++c) {
            // Some names keep their case between double quotes.
            const std::string cname = r.chance(15) ? "\"Col" + std::to_string(c) + "\"" : "c" + std::to_string(c);
            std::string col;
            const TypeKind *type;
            bool ofDomain = false;
            bool notNull = r.chance(30);
            if (!domains.empty() && r.chance(20)) {
                const Domain &d = domains[r.below(static_cast<uint32_t>(domains.size()))];
                notNull = notNull && !d.nullDefault;
                col = cname + " " + d.name;
                type = d.type;
                ofDomain = true;
            } else {
                type = &kTypes[r.below(static_cast<uint32_t>(std::size(kTypes)))];
                col = cname + " " + type->decl;
                if (const char *def = pickDefault(r, *type); def != nullptr && r.chance(40))
                    col += std::string(" DEFAULT ") + def;
                else if (!notNull && r.chance(10))
                    col += " DEFAULT NULL";
                if (type->numeric && r.chance(25))
                    col += r.chance(50) ? " CHECK (" + cname + " > 0)"
                                        : " CONSTRAINT ck_" + bare(tname) + bare(cname) + " CHECK (" + cname + " <> 3)";
            }
            if (notNull) col += " NOT NULL";
            if (type->keyable && r.chance(15)) {
                col += r.chance(50) ? " UNIQUE" : " KEY";
                col += r.pick(kMethods);
            }
            if (!ofDomain && type->format != nullptr && r.chance(20))
                col += std::string(" DISPLAY(9, '") + type->format + "')";
            if (type->keyable && std::string(type->decl).find("ARRAY") == std::string::npos) {
                sortable.push_back(cname);
                if (notNull) keyable.push_back(cname);
            }
            parts.push_back(col);
            cols.emplace_back(cname, type);
        }
        // An R-tree key over a coordinate array.
        if (r.chance(25))
            parts.push_back(std::string("box ") + (r.chance(50) ? "DOUBLE ARRAY[4]" : "INT32 ARRAY[6]") +
                            " KEY USING R_TREE");
        // References to earlier tables' keys.
        const size_t knownTargets = targets.size() - (hasPrimary ? 1 : 0);
        for (uint32_t f = 0, nf = knownTargets == 0 ? 0 : r.below(3); f < nf; ++f) {
            const Target &tg = targets[r.below(static_cast<uint32_t>(knownTargets))];
            if (tg.table == tname) continue;
            std::string clause = " REFERENCES " + tg.table;
            if (!tg.primary || r.chance(30)) {
                clause += "(";
                for (size_t i = 0; i < tg.cols.size(); ++i) clause += (i ? ", " : "") + tg.cols[i].first;
                clause += ")";
            }
            const std::string fk = "f" + std::to_string(f) + "_";
            if (!sortable.empty() && r.chance(25))
                clause += " ORDER BY (" + sortable[r.below(static_cast<uint32_t>(sortable.size()))] +
                          (r.chance(50) ? " DESC)" : " ASC)");
            if (r.chance(60)) clause += std::string(" ON DELETE ") + r.pick(kActions);
            if (r.chance(60)) clause += std::string(" ON UPDATE ") + r.pick(kActions);
            for (size_t i = 0; i < tg.cols.size(); ++i)
                parts.push_back(fk + std::to_string(i) + " " + tg.cols[i].second + (tg.cols.size() == 1 ? clause : ""));
            if (tg.cols.size() > 1) {
                std::string cons = r.chance(40) ? "CONSTRAINT " + bare(tname) + fk + "ref " : "";
                cons += "FOREIGN KEY (";
                for (size_t i = 0; i < tg.cols.size(); ++i) cons += (i ? ", " : "") + fk + std::to_string(i);
                parts.push_back(cons + ")" + clause);
            }
        }
        // Table constraints: the two-column primary key, other keys, a check.
        if (pkKind == 2)
            parts.push_back(std::string(r.chance(50) ? "CONSTRAINT pk_" + bare(tname) + " " : "") +
                            "PRIMARY KEY (k1, k2 DESC)");
        if (keyable.size() >= 1 && r.chance(50)) {
            const std::string kc = keyable[r.below(static_cast<uint32_t>(keyable.size()))];
            const bool hash = r.chance(30);
            parts.push_back(std::string(r.chance(50) ? "CONSTRAINT u_" + bare(tname) + " " : "") + "UNIQUE" +
                            (hash ? " USING HASH" : r.pick(kMethods)) + " (" + kc + (hash ? "" : " DESC") + ")");
            for (const auto &c : cols)
                if (c.first == kc && std::string(c.second->decl).find("DECIMAL(20)") == std::string::npos)
                    targets.push_back(Target{tname, {{kc, c.second->decl}}, false});
        }
        if (keyable.size() >= 2 && r.chance(30))
            parts.push_back("KEY" + std::string(r.pick(kMethods)) + " (" + keyable[0] + ", " + keyable[1] + " DESC)");
        if (r.chance(20))
            parts.push_back(std::string(r.chance(50) ? "CONSTRAINT tck_" + bare(tname) + " " : "") + "CHECK (" +
                            cols[0].first + " IS NOT NULL OR " + cols[0].first + " IS NULL)");
        for (size_t i = 0; i < parts.size(); ++i) s += "    " + parts[i] + (i + 1 < parts.size() ? ",\n" : "\n");
        s += r.chance(50) ? ");\n" : "); ";
    }
    // A virtual table, with or without its primary key.
    if (r.chance(30))
        s += std::string("CREATE VIRTUAL TABLE \"Virt\" (") + (r.chance(50) ? "id INT32 PRIMARY KEY" : "id INT64") +
             ", x DOUBLE, t TIME(3), \"Stamp\" TIMESTAMP(6));\n";
    return s;
}

// ---- the properties ------------------------------------------------------------------

class DdlRoundTrip : public kivtest::TempDirTest {
  protected:
    SCH_INFO compile(const std::string &script, const char *what) {
        SCH_INFO sch = nullptr;
        testing::internal::CaptureStderr();
        const KIV_RETCODE rc =
            ddlCompileCatalog(script.c_str(), KIV_FALSE, nullptr, nullptr, nullptr, &sch, nullptr, nullptr);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sOKAY, rc) << what << ":\n" << script << "\n" << printed;
        EXPECT_NE(nullptr, sch) << what;
        return sch;
    }
    std::string regenerate(SCH_INFO_C sch, bool sqlTypes = false) {
        const std::string path = tmp_.file("regen.sdl");
        PSP_FILE_STREAM f = psp_fopen(path.c_str(), "w", PSP_FILE_MODE_UTF8);
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return "";
        EXPECT_EQ(sOKAY, catGenerateDDLFromFile(sch, sqlTypes ? KIV_TRUE : KIV_FALSE, f));
        EXPECT_EQ(0, psp_fclose(f));
        return filetest::readFile(path);
    }

    // Both properties for one script.
    void check(const std::string &script, bool sqlTypes = false) {
        SCH_INFO first = compile(script, "the script");
        if (first == nullptr) return;
        const std::string json = jsonOf(first);
        SCH_INFO loaded = nullptr;
        EXPECT_EQ(sOKAY, sch_read_database_schema(&loaded, nullptr, json.c_str(), KIV_FALSE)) << json;
        if (loaded != nullptr) {
            EXPECT_EQ(json, jsonOf(loaded)) << script;
            sch_destroy(loaded);
        }
        const std::string ddl = regenerate(first, sqlTypes);
        SCH_INFO second = compile(ddl, "the regenerated DDL");
        if (second != nullptr) {
            EXPECT_EQ(describe(first), describe(second)) << script << "\n---- regenerated:\n" << ddl;
            sch_destroy(second);
        }
        sch_destroy(first);
    }
};

TEST_F(DdlRoundTrip, TheShippedExample) {
    const std::string script = filetest::readFile(std::string(KIV_SOURCE_DIR) + "/examples/shop.sdl");
    ASSERT_FALSE(script.empty());
    check(script);
}

TEST_F(DdlRoundTrip, GeneratedScripts) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check(makeScript(seed), seed % 2 == 0);
        if (HasFailure()) break; // one seed's report is enough to work on
    }
}

} // namespace ddl_roundtrip
} // namespace
