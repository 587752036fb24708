// cat_ddl.cpp - the DDL regenerator: a schema model written back out as the
// CREATE DOMAIN and CREATE TABLE statements that would build it, through the
// buffered text stream's psp_fprintf, psp_fputs and psp_fputc.
//
// The layout (blanks and line breaks included) is fixed: tools compare the
// text of two regenerations. Names compare without case throughout, as they
// do in the schema. Every write goes through one Writer, which stops writing
// at the first failure so that a short stream holds a prefix of the text and
// never a text with a piece missing; the failure is then reported.
#include <cstdarg>
#include <strings.h>

#include "ddl/catalog/cat_ddl.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "base/types/value.h"

namespace {

using kiv::isLob;
using kiv::kClassBinary;
using kiv::kClassChar;
using kiv::kClassDateTime;
using kiv::kClassDecimal;
using kiv::kClassUuid;
using kiv::typeClass;

// The stream and whether every write so far went through.
class Writer {
  public:
    explicit Writer(PSP_FILE_STREAM f) : f_(f), ok_(f != nullptr) {}

    void format(const char *fmt, ...) PSP_PRINTF_LIKE(2, 3) {
        if (!ok_) return;
        va_list args;
        va_start(args, fmt);
        ok_ = psp_vfprintf(f_, fmt, args) >= 0;
        va_end(args);
    }
    void text(const char *s) {
        if (ok_ && s != nullptr && *s != 0) ok_ = psp_fputs(s, f_) >= 0;
    }
    void put(char c) {
        if (ok_) ok_ = psp_fputc(static_cast<unsigned char>(c), f_) == 1;
    }
    // s between apostrophes as the DDL lexer reads it back: apostrophes
    // doubled, backslashes written as the escape of a backslash.
    void quoted(const char *s) {
        put('\'');
        for (const char *p = s != nullptr ? s : ""; *p != 0 && ok_; ++p) {
            if (*p == '\'' || *p == '\\') put(*p);
            put(*p);
        }
        put('\'');
    }
    // 0, or eFILEIO once a write failed.
    KIV_RETCODE result() const { return ok_ ? sOKAY : eFILEIO; }

  private:
    PSP_FILE_STREAM f_;
    bool ok_;
};

// A text that may be missing, for a "%s".
const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// The text compiles back to the same schema: a name the lexer would not
// read back as it is (one with lower-case letters) is written between
// double quotes, defaults of date, time and UUID types are typed literals,
// and time precisions and DEFAULT NULL are kept.
//
// A name as the DDL lexer reads it back: bare when it is what the lexer
// makes of a plain identifier (upper-case letters, digits and underscores,
// not starting with a digit), else between double quotes, which keep its
// case.
bool plainName(const char *s) {
    if (s == nullptr || *s == 0 || (*s >= '0' && *s <= '9')) return false;
    for (const char *p = s; *p != 0; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    return true;
}

void name(Writer &w, const char *s) {
    if (plainName(s)) {
        w.text(s);
        return;
    }
    w.put('"');
    w.text(s);
    w.put('"');
}

// prefix and a constraint's name.
void constraint(Writer &w, const char *prefix, const char *n) {
    w.text(prefix);
    name(w, n != nullptr ? n : "");
}

// Both present and equal without case; a missing text equals nothing.
bool sameName(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

void keySpec(Writer &w, SCH_KEY_INFO_C key) {
    switch (sch_key_type(key)) {
        case KIV_KEY_TYPE_UNIQUE:
            w.format(" %s", "UNIQUE");
            break;
        case KIV_KEY_TYPE_PRIMARY:
            w.format(" %s", "PRIMARY");
            break;
        default:
            break;
    }
    switch (sch_key_method(key)) {
        case KIV_KEY_METHOD_ROWID:
        case KIV_KEY_METHOD_BTREE:
            w.text(" KEY");
            break;
        case KIV_KEY_METHOD_HASH:
            w.text(" KEY USING HASH");
            break;
        case KIV_KEY_METHOD_AVL:
            w.text(" KEY USING AVL_TREE");
            break;
        case KIV_KEY_METHOD_RTREE:
            w.text(" KEY USING R_TREE");
            break;
        case KIV_KEY_METHOD_MONO:
            w.text(" MONOTONIC KEY");
            break;
        // The primary key of a virtual table is written on its column as it is
        // declared: PRIMARY KEY.
        case KIV_KEY_METHOD_VIRTUAL:
            w.text(" KEY");
            break;
        default:
            break;
    }
}

void refsSpec(Writer &w, SCH_REF_INFO_C ref) {
    w.text("REFERENCES ");
    name(w, sch_tbl_name(sch_ref_owner(ref)));
    // The referenced key's columns, also for a unique key that is not the
    // primary key: without them the reference would bind to the primary key.
    SCH_KEY_INFO_C pk = sch_ref_key(ref);
    // A bound reference pairs each referencing column with an element of
    // its key, so the two column lists written read back as one reference.
    KIV_ASSERT(pk == nullptr || sch_key_num_elems(pk) == sch_ref_num_cols(ref));
    if (pk != nullptr) {
        w.put('(');
        const char *sep = "";
        for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(pk, nullptr, KIV_FORWARD); e != nullptr;
             e = sch_iterate_key_elems(pk, e, KIV_FORWARD)) {
            w.text(sep);
            name(w, sch_col_name(sch_elem_col(e)));
            sep = ", ";
        }
        w.put(')');
    }
    if (sch_ref_num_sort_cols(ref) > 0) {
        w.text("\n        ORDER BY(");
        const char *sep = "";
        for (SCH_SORT_INFO_C s = sch_iterate_sort_cols(ref, nullptr, KIV_FORWARD); s != nullptr;
             s = sch_iterate_sort_cols(ref, s, KIV_FORWARD)) {
            w.text(sep);
            name(w, sch_col_name(sch_sort_col(s)));
            w.format(" %s", orEmpty(sch_sort_dir_text(s)));
            sep = ", ";
        }
        w.put(')');
    }
    const bool upd = sch_ref_on_update(ref) != KIV_REF_ACTION_NOVAL;
    const bool del = sch_ref_on_delete(ref) != KIV_REF_ACTION_NOVAL;
    if (upd && del)
        w.format("\n        ON UPDATE %s ON DELETE %s", orEmpty(sch_ref_on_update_text(ref)),
                 orEmpty(sch_ref_on_delete_text(ref)));
    else if (del)
        w.format("\n        ON DELETE %s", orEmpty(sch_ref_on_delete_text(ref)));
    else if (upd)
        w.format("\n        ON UPDATE %s", orEmpty(sch_ref_on_update_text(ref)));
}

// A declared type: its text with its length, scale and element count, so
// that the text declares the type again. A character length is written as
// the characters it holds: a column's stored length keeps 4 bytes a
// character and the terminator, a domain's (ofDomain) the terminator only.
void typeText(Writer &w, SCH_TYPE_INFO_C type, bool sqlType, bool ofDomain = false) {
    const KIV_TYPE code = sch_type_data_type(type);
    // The SQL word of an unsigned 8-bit integer (BIT) reads back as a
    // boolean: the SQL form that reads back as itself is written instead.
    if (sqlType && code == KIV_UINT8)
        w.text("UNSIGNED TINYINT");
    else
        w.format("%s", orEmpty(sqlType ? sch_type_sql_text(type) : sch_type_ddl_text(type)));
    const unsigned len = sch_type_length(type);
    if (typeClass(code) == kClassDateTime) {
        // The fraction digits of a time or timestamp.
        if (const unsigned prec = sch_type_prec(type); code != KIV_DATE && prec != 0) w.format("(%u)", prec);
    } else if (typeClass(code) == kClassDecimal && sch_type_scale(type) != 0) {
        w.format("(%u,%d)", len, static_cast<int>(sch_type_scale(type)));
    } else if (len != 0) {
        const bool text = typeClass(code) == kClassChar && !isLob(code);
        // A stored text length counts the terminator (and 4 bytes a
        // character in a column): never below 1, so the count below holds.
        KIV_ASSERT(!text || len >= 1);
        w.format("(%u)", !text ? len : ofDomain ? len - 1 : (len - 1) / 4);
    }
    if (const uint16_t elems = sch_type_num_elems(type); elems != 0) w.format(" array[%u]", unsigned{elems});
}

// The keyword of the typed literal a date, time or UUID default is written
// with (a plain text would not suit every such type), or NULL.
const char *literalWord(KIV_TYPE code) {
    switch (code) {
        case KIV_DATE:
            return "DATE";
        case KIV_TIME:
            return "TIME";
        case KIV_TIMETZ:
            return "TIMETZ";
        case KIV_TIMESTAMP:
            return "TIMESTAMP";
        case KIV_TIMESTAMPTZ:
            return "TIMESTAMPTZ";
        case KIV_UUID:
            return "UUID";
        default:
            return nullptr;
    }
}

// " DEFAULT " and a default's text as the DDL reads it back: characters
// quoted, binary bytes as x'..', dates, times and UUIDs as typed literals
// unless the text is a marker (current_date, auto, ...), everything else
// as it is.
void defaultClause(Writer &w, KIV_TYPE code, const char *def) {
    const uint32_t cls = typeClass(code);
    w.text(" DEFAULT ");
    const bool marker = strncasecmp(def, "current_", 8) == 0 || strcasecmp(def, "auto") == 0;
    if (cls == kClassChar) {
        w.quoted(def);
    } else if ((cls == kClassDateTime || cls == kClassUuid) && !marker) {
        if (const char *word = literalWord(code); word != nullptr) w.format("%s ", word);
        w.quoted(def);
    } else if (cls == kClassBinary) {
        w.format("x'%s'", def);
    } else {
        w.text(def);
    }
}

// Whether a default value is an explicit NULL (DEFAULT NULL), which has no
// text.
bool nullDefault(const KIV_VALUE *v) { return v != nullptr && v->status == vsNULL; }

void domain(Writer &w, SCH_DOMAIN_INFO_C dom) {
    KIV_ASSERT(sch_dom_name(dom) != nullptr); // a dropped domain is iterated over by no one
    SCH_TYPE_INFO_C type = sch_dom_type_c(dom);
    w.text("CREATE DOMAIN ");
    name(w, sch_dom_name(dom));
    w.text(" AS ");
    typeText(w, type, false, true);
    w.text("\n    ");
    if (const char *def = sch_dom_defstr(dom); def != nullptr)
        defaultClause(w, sch_type_data_type(type), def);
    else if (nullDefault(sch_dom_def(dom)))
        w.text(" DEFAULT NULL");
    if (const char *check = sch_dom_check_str(dom); check != nullptr) w.format(" %s", check);
    if (const char *format = sch_dom_format(dom); format != nullptr) {
        w.format(" DISPLAY(%d, ", static_cast<int>(sch_dom_width(dom)));
        w.quoted(format);
        w.put(')');
    }
    w.text(";\n\n");
}

// The column's type: its domain's name, or the declared type.
void columnType(Writer &w, SCH_COL_INFO_C col, bool sqlType) {
    if (SCH_DOMAIN_INFO_C dom = sch_col_domain(col); dom != nullptr) {
        name(w, sch_dom_name(dom));
        return;
    }
    typeText(w, sch_col_type_c(col), sqlType);
}

void columnDefault(Writer &w, SCH_COL_INFO_C col) {
    const char *def = sch_col_defstr(col);
    SCH_DOMAIN_INFO_C dom = sch_col_domain(col);
    if (def == nullptr) {
        // DEFAULT NULL of the column's own (not its domain's).
        const KIV_VALUE *v = sch_col_def(col);
        if (nullDefault(v) && (dom == nullptr || v != sch_dom_def(dom))) w.text(" DEFAULT NULL");
        return;
    }
    if (dom != nullptr && sameName(sch_dom_defstr(dom), def)) return;
    defaultClause(w, sch_col_data_type(col), def);
}

void column(Writer &w, SCH_COL_INFO_C col, bool sqlType) {
    const char *colName = sch_col_name(col);
    SCH_DOMAIN_INFO_C dom = sch_col_domain(col);
    KIV_ASSERT(colName != nullptr); // only active columns are written
    name(w, colName);
    w.put(' ');
    columnType(w, col, sqlType);
    columnDefault(w, col);
    if (dom == nullptr) {
        if (const char *check = sch_col_check_str(col); check != nullptr) {
            const char *cname = sch_col_check_name(col);
            if (cname != nullptr && !sameName(cname, colName)) constraint(w, "\n        CONSTRAINT ", cname);
            w.format(" %s", check);
        }
    }
    if (sch_col_not_null(col)) {
        const char *cname = sch_col_not_null_cname(col);
        if (cname != nullptr && strcasecmp(cname, "(null)") != 0 && !sameName(cname, colName))
            constraint(w, "\n        CONSTRAINT ", cname);
        w.text(" NOT NULL");
    }
    if (SCH_KEY_INFO_C key = sch_col_key(col); key != nullptr) {
        KIV_ASSERT(key->table == col->table); // a column's key is one of its own table
        if (!sch_key_inline(key) && !sameName(sch_key_name(key), colName))
            constraint(w, "\n        CONSTRAINT ", sch_key_name(key));
        keySpec(w, key);
    }
    if (SCH_REF_INFO_C ref = sch_col_ref(col); ref != nullptr && sch_ref_num_cols(ref) == 1) {
        w.put(' ');
        if (!sch_ref_name_default(ref)) constraint(w, "\n        CONSTRAINT ", sch_ref_name(ref));
        w.put(' ');
        refsSpec(w, ref);
    }
    if (const char *format = sch_col_format(col); format != nullptr) {
        if (dom == nullptr || !sameName(sch_dom_format(dom), format)) {
            w.format("\n        display(%d, ", static_cast<int>(sch_col_width(col)));
            w.quoted(format);
            w.put(')');
        }
    }
}

void table(Writer &w, SCH_TBL_INFO_C tbl, bool sqlType) {
    KIV_ASSERT(sch_tbl_name(tbl) != nullptr);
    w.text("CREATE ");
    if (sch_tbl_type(tbl) != KIV_TABLE_STANDARD) w.format("%s ", orEmpty(sch_tbl_type_text(tbl)));
    w.text("TABLE ");
    name(w, sch_tbl_name(tbl));
    if (const KIV_SLOT maxRows = sch_tbl_max_rows(tbl); maxRows != 0)
        w.format(" maxrows %lu", static_cast<unsigned long>(maxRows));
    w.text("\n(");

    const char *sep = "\n    ";
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
        w.text(sep);
        sep = ",\n    ";
        column(w, col, sqlType);
    }

    for (SCH_KEY_INFO_C key = sch_iterate_keys_active(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys_active(tbl, key, KIV_FORWARD)) {
        SCH_ELEM_INFO_C first = sch_key_elem_c(key, 0);
        SCH_COL_INFO_C firstCol = first != nullptr ? sch_elem_col(first) : nullptr;
        // A key written with its column's definition is not written again.
        if (firstCol != nullptr && sch_col_key(firstCol) == key) continue;
        w.text(",\n    ");
        if (!sch_key_inline(key) &&
            !sameName(sch_key_name(key), firstCol != nullptr ? sch_col_name(firstCol) : nullptr)) {
            constraint(w, "CONSTRAINT ", sch_key_name(key));
            w.put(' ');
        }
        keySpec(w, key);
        w.put('(');
        // Hash and R-tree keys have no order, and the grammar takes none.
        const KIV_KEY_METHOD method = sch_key_method(key);
        const bool ordered = method != KIV_KEY_METHOD_HASH && method != KIV_KEY_METHOD_RTREE;
        const char *esep = "";
        for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(key, nullptr, KIV_FORWARD); e != nullptr;
             e = sch_iterate_key_elems(key, e, KIV_FORWARD)) {
            // A key is made of columns of its own table.
            KIV_ASSERT(sch_elem_col(e) != nullptr && sch_elem_col(e)->table == tbl);
            w.text(esep);
            name(w, sch_col_name(sch_elem_col(e)));
            if (ordered) w.format(" %s", orEmpty(sch_elem_dir_text(e)));
            esep = ", ";
        }
        w.put(')');
    }

    for (SCH_REF_INFO_C ref = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); ref != nullptr;
         ref = sch_iterate_refs(tbl, ref, KIV_FORWARD)) {
        if (sch_ref_num_cols(ref) <= 1) continue;
        w.text(",\n    ");
        if (const char *rname = sch_ref_name(ref); rname != nullptr) {
            constraint(w, "CONSTRAINT ", rname);
            w.put(' ');
        }
        w.text("FOREIGN KEY(");
        const char *csep = "";
        for (SCH_COL_INFO_C c = sch_iterate_ref_cols(ref, nullptr, KIV_FORWARD); c != nullptr;
             c = sch_iterate_ref_cols(ref, c, KIV_FORWARD)) {
            KIV_ASSERT(c->table == tbl); // the referencing columns are the member table's
            w.text(csep);
            name(w, sch_col_name(c));
            csep = ", ";
        }
        w.text(") ");
        refsSpec(w, ref);
    }

    if (const char *check = sch_tbl_check_str(tbl); check != nullptr) {
        w.text(",\n    ");
        if (const char *cname = sch_tbl_check_name(tbl); cname != nullptr) {
            constraint(w, "CONSTRAINT ", cname);
            w.put(' ');
        }
        w.format("%s ", check);
    }
    w.text("\n);\n\n");
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE catGenerateDDLFromFile(SCH_INFO_C sch, KIV_BOOL_T sqlType, PSP_FILE_STREAM ddlf) {
    if (sch == nullptr || ddlf == nullptr) return eINVNULLARG;
    Writer w(ddlf);
    for (SCH_DOMAIN_INFO_C dom = sch_iterate_domains(sch, nullptr, KIV_FORWARD); dom != nullptr;
         dom = sch_iterate_domains(sch, dom, KIV_FORWARD))
        domain(w, dom);
    for (SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD); tbl != nullptr;
         tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD))
        table(w, tbl, sqlType != KIV_FALSE);
    return w.result();
}

KIV_RETCODE GenKeySpec(PSP_FILE_STREAM ddlf, SCH_KEY_INFO_C key) {
    if (key == nullptr || ddlf == nullptr) return eINVNULLARG;
    Writer w(ddlf);
    keySpec(w, key);
    return w.result();
}

KIV_RETCODE GenRefsSpec(PSP_FILE_STREAM ddlf, SCH_REF_INFO_C ref) {
    if (ref == nullptr || ddlf == nullptr) return eINVNULLARG;
    Writer w(ddlf);
    refsSpec(w, ref);
    return w.result();
}

} // extern "C"
