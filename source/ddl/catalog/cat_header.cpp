// cat_header.cpp - the C header of a schema (cat_header.h): the id names of
// each user table with its columns, keys and references, then its row
// struct and key structs, each followed by its layout check.
//
// A struct is written member by member in buffer order, each member with
// the C type of its value; the compiler places the members by its own
// alignment rules, which are the buffer layout's (each value at its type's
// natural alignment, the whole padded to the largest). The check after the
// struct compares every member's offset and length and the struct's length
// with the schema model's numbers, so where a compiler disagrees the
// application's build stops instead of reading values from the wrong place.
#include "ddl/catalog/cat_header.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace {

constexpr uint32_t kStoredMult = 4;

// One member of a struct: count > 0 makes it an array of count elements.
struct Member {
    const char *type;
    std::string name;
    uint32_t count;
    uint32_t offset; // where the buffer layout puts it
    uint32_t size;   // its length in the buffer
};

struct Struct {
    std::string name;
    std::vector<Member> members;
    uint32_t size = 0; // the buffer's length
};

// Words a member may not be named, in C99 and in C++, which includes the
// header too; each between blanks.
constexpr std::string_view kKeywords =
    " alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t char32_t "
    "char8_t class co_await co_return co_yield compl concept const const_cast consteval constexpr "
    "constinit continue decltype default delete do double dynamic_cast else enum explicit export extern "
    "false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr "
    "operator or or_eq private protected public register reinterpret_cast requires restrict return short "
    "signed sizeof static static_assert static_cast struct switch template this thread_local throw true "
    "try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq ";

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text as a C name: each other character made '_', a '_' in front of a
// leading digit.
std::string cName(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        if (!isNameChar(c)) c = '_';
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) s.insert(0, "_");
    return s;
}

// A member's name after its column, with a '_' after a keyword.
std::string memberName(SCH_COL_INFO_C col) {
    std::string s = cName(sch_col_name(col) != nullptr ? sch_col_name(col) : "");
    return kKeywords.find(" " + s + " ") != std::string_view::npos ? s + "_" : s;
}

// One of the schema model's generated names (fn writes it into a buffer of
// the size given), as a C name.
template <typename Fn>
KIV_RETCODE generatedName(Fn fn, std::string &out) {
    std::string buf(64, '\0');
    for (;;) {
        const KIV_RETCODE rc = fn(buf.data(), buf.size());
        if (rc == sOKAY) break;
        if (rc != sTRUNCATE || buf.size() >= 65536) return rc != sTRUNCATE ? rc : eBADCAT;
        buf.assign(buf.size() * 2, '\0');
    }
    out = cName(std::string_view(buf.c_str()));
    return sOKAY;
}

// The C type of a value of fixed length in a buffer: a number (one, or an
// array of the column's elements) or a record of the public headers.
struct FixedType {
    KIV_TYPE type;
    const char *cType;
    bool arrays;
};

constexpr FixedType kFixedTypes[] = {
    {KIV_INT8, "int8_t", true},
    {KIV_UINT8, "uint8_t", true},
    {KIV_INT16, "int16_t", true},
    {KIV_UINT16, "uint16_t", true},
    {KIV_INT32, "int32_t", true},
    {KIV_UINT32, "uint32_t", true},
    {KIV_INT64, "int64_t", true},
    {KIV_UINT64, "uint64_t", true},
    {KIV_FLOAT, "float", true},
    {KIV_DOUBLE, "double", true},
    {KIV_BOOL, "KIV_BOOL_T", true},
    {KIV_DATE, "KIV_PACKED_DATE_T", false},
    {KIV_TIME, "KIV_PACKED_TIME_T", false},
    {KIV_TIMETZ, "KIV_PACKED_TIMETZ_T", false},
    {KIV_TIMESTAMP, "KIV_PACKED_TIMESTAMP_T", false},
    {KIV_TIMESTAMPTZ, "KIV_PACKED_TIMESTAMPTZ_T", false},
    {KIV_BCD, "KIV_BCD_T", false},
    {KIV_UUID, "KIV_UUID_T", false},
    {KIV_ROWID, "KIV_ROWID_T", false},
};

// The members of one value of col at off, len bytes long.
KIV_RETCODE addValue(Struct &s, SCH_COL_INFO_C col, uint32_t off, uint32_t len) {
    const std::string name = memberName(col);
    const KIV_TYPE type = sch_col_data_type(col);
    for (const FixedType &f : kFixedTypes) {
        if (f.type != type) continue;
        const uint32_t elems = f.arrays ? sch_type_num_elems(sch_col_type_c(col)) : 0;
        s.members.push_back({f.cType, name, elems, off, len});
        return sOKAY;
    }
    switch (type) {
        // Text (UTF-8 in every kind) and bytes, with room for the length.
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
            if (len > 0) s.members.push_back({"char", name, len, off, len});
            return sOKAY;
        case KIV_BINARY:
            if (len > 0) s.members.push_back({"uint8_t", name, len, off, len});
            return sOKAY;
        case KIV_VARBINARY:
            if (len < 2) return eBADCAT;
            s.members.push_back({"uint16_t", name + "_len", 0, off, 2});
            if (len > 2) s.members.push_back({"uint8_t", name, len - 2, off + 2, len - 2});
            return sOKAY;
        default:
            return eBADCAT;
    }
}

// The length of col's value when characters take mult bytes.
uint32_t valueLen(SCH_COL_INFO_C col, uint32_t mult) {
    uint32_t len = 0;
    (void)sch_col_offset_ex(col, 0, mult, &len); // only the length is wanted
    return len;
}

// The row struct of tbl: its active columns' values in column order, then
// a has-value byte per nullable column (a large object has only that).
KIV_RETCODE rowStruct(SCH_TBL_INFO_C tbl, uint32_t mult, Struct &s) {
    const bool stored = mult == kStoredMult;
    std::vector<SCH_COL_INFO_C> nullables;
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
        if (sch_col_nullable(col)) nullables.push_back(col);
        if (sch_col_is_lob(col)) continue;
        KIV_TRY(addValue(s, col, sch_col_offset_with_mult(col, mult, nullptr), valueLen(col, mult)));
    }
    // Packed again for mult, the has-value bytes follow the last value in
    // one block.
    uint32_t next = sch_tbl_has_value_offset_with_mult(tbl, mult);
    for (SCH_COL_INFO_C col : nullables) {
        const uint32_t at = stored ? sch_col_has_value_offset(col) : next++;
        s.members.push_back({"uint8_t", memberName(col) + "_has_value", 0, at, 1});
    }
    s.size = sch_tbl_byte_len_ex(tbl, mult);
    return sOKAY;
}

// The struct of key: its elements' values in key order, then a has-value
// byte per nullable element.
KIV_RETCODE keyStruct(SCH_KEY_INFO_C key, uint32_t mult, Struct &s) {
    for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(key, nullptr, KIV_FORWARD); e != nullptr;
         e = sch_iterate_key_elems(key, e, KIV_FORWARD)) {
        SCH_COL_INFO_C col = sch_elem_col(e);
        KIV_TRY(addValue(s, col, sch_elem_offset_with_mult(e, mult, nullptr), valueLen(col, mult)));
    }
    for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(key, nullptr, KIV_FORWARD); e != nullptr;
         e = sch_iterate_key_elems(key, e, KIV_FORWARD)) {
        SCH_COL_INFO_C col = sch_elem_col(e);
        if (!sch_col_nullable(col)) continue;
        s.members.push_back(
            {"uint8_t", memberName(col) + "_has_value", 0, sch_elem_has_value_offset_with_mult(e, mult), 1});
    }
    s.size = sch_key_byte_len_with_mult(key, mult);
    return sOKAY;
}

// The struct and its layout check; a comment in place of a struct whose
// buffer is empty.
KIV_RETCODE printStruct(const Struct &s, CAT_PRINT_FCN printFcn, void *catf) {
    if (s.members.empty()) {
        KIV_ASSERT(s.size == 0);
        return printFcn(catf, "/* %s: none, the buffer is empty. */\n\n", s.name.c_str());
    }
    const char *n = s.name.c_str();
    KIV_TRY(printFcn(catf, "typedef struct %s_S {\n", n));
    uint32_t end = 0;
    for (const Member &m : s.members) {
        KIV_ASSERT_MSG(m.offset >= end && m.offset + m.size <= s.size, "%s.%s at %u+%u", n, m.name.c_str(), m.offset,
                       m.size);
        end = m.offset + m.size;
        if (m.count > 0)
            KIV_TRY(printFcn(catf, "    %s %s[%u];\n", m.type, m.name.c_str(), m.count));
        else
            KIV_TRY(printFcn(catf, "    %s %s;\n", m.type, m.name.c_str()));
    }
    KIV_TRY(printFcn(catf, "} %s;\n", n));
    KIV_TRY(printFcn(catf, "typedef char %s_LAYOUT_CHECK[\n    (", n));
    for (const Member &m : s.members) {
        const char *mn = m.name.c_str();
        KIV_TRY(printFcn(catf, "offsetof(%s, %s) == %u && sizeof(((%s *)0)->%s) == %u &&\n     ", n, mn, m.offset, n,
                         mn, m.size));
    }
    return printFcn(catf, "sizeof(%s) == %u) ? 1 : -1];\n\n", n, s.size);
}

KIV_RETCODE printId(CAT_PRINT_FCN printFcn, void *catf, const std::string &name, const char *type, uint32_t id) {
    return printFcn(catf, "#define %s ((%s)0x%08Xu)\n", name.c_str(), type, static_cast<unsigned>(id));
}

// The ids, the row struct and the key structs of one table.
KIV_RETCODE printTable(SCH_TBL_INFO_C tbl, uint32_t mult, CAT_PRINT_FCN printFcn, void *catf) {
    std::string name;
    KIV_TRY(generatedName([tbl](char *b, size_t n) { return sch_tbl_enum_text(tbl, b, n); }, name));
    KIV_TRY(printFcn(catf, "/* ---- %s */\n\n", sch_tbl_name(tbl)));
    KIV_TRY(printId(printFcn, catf, name, "KIV_TABLE_ID", sch_tbl_constant(tbl)));
    // The row struct is named after the table as the id names spell it:
    // TABLE_<TABLE> gives <TABLE>_ROW.
    constexpr size_t kTablePrefix = sizeof "TABLE_" - 1;
    Struct row;
    row.name = cName(std::string_view(name).substr(kTablePrefix)) + "_ROW";
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
        KIV_TRY(generatedName([col](char *b, size_t n) { return sch_col_enum_text(col, b, n); }, name));
        KIV_TRY(printId(printFcn, catf, name, "KIV_COLUMN_ID", sch_col_constant(col)));
    }
    for (SCH_KEY_INFO_C key = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys(tbl, key, KIV_FORWARD)) {
        KIV_TRY(generatedName([key](char *b, size_t n) { return sch_key_enum_text(key, b, n); }, name));
        KIV_TRY(printId(printFcn, catf, name, "KIV_KEY_ID", sch_key_constant(key)));
    }
    for (SCH_REF_INFO_C ref = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); ref != nullptr;
         ref = sch_iterate_refs(tbl, ref, KIV_FORWARD)) {
        KIV_TRY(generatedName([ref](char *b, size_t n) { return sch_ref_enum_text(ref, b, n); }, name));
        KIV_TRY(printId(printFcn, catf, name, "KIV_REF_ID", sch_ref_constant(ref)));
    }
    KIV_TRY(printFcn(catf, "\n"));
    KIV_TRY(rowStruct(tbl, mult, row));
    KIV_TRY(printStruct(row, printFcn, catf));
    for (SCH_KEY_INFO_C key = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys(tbl, key, KIV_FORWARD)) {
        Struct ks;
        KIV_TRY(
            generatedName([key](char *b, size_t n) { return sch_key_data_type_text(key, b, n, KIV_TRUE); }, ks.name));
        KIV_TRY(keyStruct(key, mult, ks));
        KIV_TRY(printStruct(ks, printFcn, catf));
    }
    return sOKAY;
}

// The source's name as it may stand inside a comment.
std::string commentText(const char *text) {
    std::string s(text);
    for (size_t at = s.find("*/"); at != std::string::npos; at = s.find("*/", at)) s.insert(at + 1, " ");
    return s;
}

// The database's name: the schema's, else the source's file name up to
// its first '.' (a catalog is named after its database).
std::string databaseName(SCH_INFO_C sch, const char *source) {
    if (sch_name(sch) != nullptr && sch_name(sch)[0] != '\0') return sch_name(sch);
    if (source == nullptr) return "";
    const char *slash = strrchr(source, '/');
    const std::string_view base = slash != nullptr ? slash + 1 : source;
    return std::string(base.substr(0, base.find('.')));
}

KIV_RETCODE generate(SCH_INFO_C sch, const char *source, uint32_t mult, CAT_PRINT_FCN printFcn, void *catf) {
    const std::string db = databaseName(sch, source);
    std::string guard = db.empty() ? "CATALOG" : cName(db);
    for (char &c : guard)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    guard = "KIV_IDS_" + guard + "_H";

    KIV_TRY(printFcn(catf, "/*\n * The ids and the row and key structs of the database %s,\n",
                     commentText(db.c_str()).c_str()));
    if (source != nullptr) KIV_TRY(printFcn(catf, " * generated from its catalog %s.\n", commentText(source).c_str()));
    KIV_TRY(printFcn(catf,
                     " * Generate it again when the catalog changes; do not edit it.\n"
                     " *\n"
                     " * TABLE_, COL_, KEY_ and REF_ names are the public ids. <TABLE>_ROW is a\n"
                     " * table's row struct and <TABLE>_<KEY>_KEY a key's struct, as the calls\n"
                     " * that take a row or a key value as a struct read and write them: each\n"
                     " * value at its offset, then one has-value byte (1: a value, 0: NULL) per\n"
                     " * nullable value; a large object has only its has-value byte. Character\n"
                     " * columns take %u bytes a character (the handle's bytes_per_utf8_char).\n"
                     " * The array typedef after each struct stops the compile where a compiler\n"
                     " * lays the struct out otherwise.\n"
                     " */\n",
                     static_cast<unsigned>(mult)));
    KIV_TRY(printFcn(catf,
                     "#ifndef %s\n#define %s\n\n#include <stddef.h>\n#include <stdint.h>\n\n"
                     "#include \"kivvaluetypes.h\"\n#include \"txenums.h\"\n\n",
                     guard.c_str(), guard.c_str()));
    for (SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD); tbl != nullptr;
         tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD))
        KIV_TRY(printTable(tbl, mult, printFcn, catf));
    return printFcn(catf, "#endif /* %s */\n", guard.c_str());
}

} // namespace

extern "C" KIV_RETCODE catGenerateHeader(SCH_INFO_C sch, const char *source, uint32_t mult, CAT_PRINT_FCN printFcn,
                                         void *catf) {
    if (sch == nullptr || printFcn == nullptr) return eINVNULLARG;
    if (mult < 1 || mult > kStoredMult) return eINVARG;
    try {
        return generate(sch, source, mult, printFcn, catf);
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}
