// cat_header_test.cpp - the C header of a schema, compiled: a catalog of
// several tables (every column type with its own layout, arrays, large
// objects, keys of several columns with nullable parts, an R-tree key,
// references over two columns, names that are C or C++ keywords) goes
// through its JSON document and back, as a database reads it; its header
// is compiled with a C99 program that prints every id, every member's
// offset and length and every struct's size, and each is compared with the
// schema model's public ids and buffer layout, at 4 and at 1 byte a
// character. The header also compiles as C++, and a struct the compiler
// lays out otherwise stops the compile. Also: the arguments refused before
// anything is printed, and a print callback that fails at each call in
// turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "cat_capture.h"
#include "ddl/catalog/cat_generate.h"
#include "ddl/catalog/cat_header.h"
#include "ddl/entry/ddl_entry.h"
#include "file_test_util.h"
#include "kivtest.h"
#include "base/schema/schema.h"

namespace {

using kivtest::Capture;
using kivtest::capturePrint;
using kivtest::ErrorHandle;

constexpr const char *kScript =
    "CREATE TABLE kinds (\n"
    "    c_i8 INT8 NOT NULL, c_u8 UINT8, c_i16 INT16, c_u16 UINT16 NOT NULL, c_i32 INT32,\n"
    "    c_u32 UINT32, c_i64 INT64, c_u64 UINT64, c_f32 FLOAT32, c_f64 DOUBLE, c_flag BOOLEAN,\n"
    "    c_amount DECIMAL(12, 2), c_day DATE, c_time TIME, c_timetz TIMETZ, c_stamp TIMESTAMP,\n"
    "    c_stamptz TIMESTAMPTZ, c_rid ROWID NOT NULL, c_uid UUID, c_code CHAR(3), c_label VARCHAR(7),\n"
    "    c_wide WCHAR(5), c_wlabel WVARCHAR(9), c_raw BINARY(3), c_vraw VARBINARY(5),\n"
    "    c_dims INT16 ARRAY[3], c_box DOUBLE ARRAY[4] KEY USING R_TREE, c_note CLOB,\n"
    "    c_image LONG VARBINARY,\n"
    "    PRIMARY KEY (c_i8, c_u16),\n"
    "    CONSTRAINT by_code UNIQUE USING HASH (c_code, c_i32),\n"
    "    CONSTRAINT by_label KEY USING AVL_TREE (c_label DESC, c_i64)\n"
    ");\n"
    "CREATE TABLE parent (\n"
    "    id INT32 NOT NULL, code CHAR(2) NOT NULL, \"switch\" INT16, \"class\" VARBINARY(4),\n"
    "    PRIMARY KEY (id, code)\n"
    ");\n"
    "CREATE TABLE child (\n"
    "    pid INT32, pcode CHAR(2), seq UINT8 NOT NULL, kind INT8, kind2 UINT16,\n"
    "    note VARCHAR(11),\n"
    "    FOREIGN KEY (pid, pcode) REFERENCES parent ORDER BY (seq DESC),\n"
    "    FOREIGN KEY (kind, kind2) REFERENCES kinds,\n"
    "    KEY (note)\n"
    ");\n";

// The member names of the columns whose names are no C names as they stand.
const std::map<std::string, std::string> kMemberNames = {{"switch", "switch_"}, {"class", "class_"}};

std::string memberOf(SCH_COL_INFO_C col) {
    const auto it = kMemberNames.find(sch_col_name(col));
    return it != kMemberNames.end() ? it->second : sch_col_name(col);
}

// A name the schema model generates into a buffer.
template <typename Fn>
std::string nameOf(Fn fn) {
    char buf[256];
    EXPECT_EQ(sOKAY, fn(buf, sizeof buf));
    return buf;
}

// The length of a column's value when characters take mult bytes.
uint32_t valueLen(SCH_COL_INFO_C col, uint32_t mult) {
    uint32_t len = 0;
    (void)sch_col_offset_ex(col, 0, mult, &len);
    return len;
}

// The program that prints what the compiler made of the header, and the
// lines it must print by the schema model.
struct Probe {
    std::ostringstream program;
    std::ostringstream want;

    void id(const std::string &name, uint32_t value) {
        program << "    SHOW_ID(" << name << ");\n";
        want << name << " " << value << "\n";
    }
    // One member: its offset and length.
    void member(const std::string &type, const std::string &name, uint32_t off, uint32_t len) {
        program << "    SHOW_MEMBER(" << type << ", " << name << ");\n";
        want << type << "." << name << " " << off << " " << len << "\n";
    }
    // The members of one value: a variable binary value is its length and
    // its bytes.
    void value(const std::string &type, SCH_COL_INFO_C col, uint32_t off, uint32_t mult) {
        const uint32_t len = valueLen(col, mult);
        if (sch_col_data_type(col) == KIV_VARBINARY) {
            member(type, memberOf(col) + "_len", off, 2);
            member(type, memberOf(col), off + 2, len - 2);
        } else {
            member(type, memberOf(col), off, len);
        }
    }
    void size(const std::string &type, uint32_t len) {
        program << "    SHOW_SIZE(" << type << ");\n";
        want << type << " " << len << "\n";
    }
};

void probeTable(Probe &p, SCH_TBL_INFO_C tbl, uint32_t mult) {
    const std::string tableName = nameOf([tbl](char *b, size_t n) { return sch_tbl_enum_text(tbl, b, n); });
    p.id(tableName, sch_tbl_constant(tbl));
    const std::string row = tableName.substr(6) + "_ROW";
    std::vector<SCH_COL_INFO_C> nullables;
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
        p.id(nameOf([col](char *b, size_t n) { return sch_col_enum_text(col, b, n); }), sch_col_constant(col));
        if (sch_col_nullable(col)) nullables.push_back(col);
        if (!sch_col_is_lob(col)) p.value(row, col, sch_col_offset_with_mult(col, mult, nullptr), mult);
    }
    // The has-value bytes: where the stored row has them, or in one block
    // after the values packed again for fewer bytes a character.
    uint32_t next = sch_tbl_has_value_offset_with_mult(tbl, mult);
    for (SCH_COL_INFO_C col : nullables)
        p.member(row, memberOf(col) + "_has_value", mult == 4 ? sch_col_has_value_offset(col) : next++, 1);
    p.size(row, sch_tbl_byte_len_ex(tbl, mult));

    for (SCH_KEY_INFO_C key = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys(tbl, key, KIV_FORWARD)) {
        p.id(nameOf([key](char *b, size_t n) { return sch_key_enum_text(key, b, n); }), sch_key_constant(key));
        const std::string type =
            nameOf([key](char *b, size_t n) { return sch_key_data_type_text(key, b, n, KIV_TRUE); });
        for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(key, nullptr, KIV_FORWARD); e != nullptr;
             e = sch_iterate_key_elems(key, e, KIV_FORWARD))
            p.value(type, sch_elem_col(e), sch_elem_offset_with_mult(e, mult, nullptr), mult);
        for (SCH_ELEM_INFO_C e = sch_iterate_key_elems(key, nullptr, KIV_FORWARD); e != nullptr;
             e = sch_iterate_key_elems(key, e, KIV_FORWARD))
            if (sch_col_nullable(sch_elem_col(e)))
                p.member(type, memberOf(sch_elem_col(e)) + "_has_value", sch_elem_has_value_offset_with_mult(e, mult),
                         1);
        p.size(type, sch_key_byte_len_with_mult(key, mult));
    }
    for (SCH_REF_INFO_C ref = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); ref != nullptr;
         ref = sch_iterate_refs(tbl, ref, KIV_FORWARD))
        p.id(nameOf([ref](char *b, size_t n) { return sch_ref_enum_text(ref, b, n); }), sch_ref_constant(ref));
}

// Runs a command line through the shell; its exit status.
int run(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CatHeader : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        SCH_INFO compiled = nullptr;
        ASSERT_EQ(sOKAY, ddlCompileCatalog(kScript, KIV_FALSE, "quiet=1", nullptr, nullptr, &compiled, nullptr, err.h));
        const std::string document = kivtest::generate(compiled);
        sch_destroy(compiled);
        // The model as a database reads it: from its JSON document.
        ASSERT_EQ(sOKAY, sch_read_database_schema(&sch, nullptr, document.c_str(), KIV_FALSE));
    }
    void TearDown() override { sch_destroy(sch); }

    // The header of sch at mult bytes a character, written into the
    // temporary folder as name.
    std::string header(uint32_t mult, const std::string &name) {
        Capture c;
        EXPECT_EQ(sOKAY, catGenerateHeader(sch, "probe.cat", mult, capturePrint, &c));
        filetest::writeFile(tmp_.file(name), c.text);
        return c.text;
    }

    ErrorHandle err;
    SCH_INFO sch = nullptr;
};

TEST_F(CatHeader, CompiledHeaderGivesTheIdsAndLayoutsOfTheModel) {
    const std::string include = std::string(KIV_SOURCE_DIR) + "/include";
    for (const uint32_t mult : {4u, 1u}) {
        SCOPED_TRACE(mult);
        const std::string text = header(mult, "probe.h");
        Probe p;
        int tables = 0;
        for (SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD); tbl != nullptr;
             tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD), ++tables)
            probeTable(p, tbl, mult);
        ASSERT_EQ(3, tables);
        filetest::writeFile(tmp_.file("probe.c"),
                            "#include <stdio.h>\n"
                            "#include \"probe.h\"\n"
                            "#define SHOW_ID(n) printf(\"%s %lu\\n\", #n, (unsigned long)(n))\n"
                            "#define SHOW_MEMBER(s, m) printf(\"%s.%s %lu %lu\\n\", #s, #m, "
                            "(unsigned long)offsetof(s, m), (unsigned long)sizeof(((s *)0)->m))\n"
                            "#define SHOW_SIZE(s) printf(\"%s %lu\\n\", #s, (unsigned long)sizeof(s))\n"
                            "int main(void) {\n" +
                                p.program.str() + "    return 0;\n}\n");
        const std::string dir = tmp_.path();
        ASSERT_EQ(0, run("gcc -std=c99 -pedantic -Wall -Wextra -Werror -I" + include + " -o " + dir + "/probe " + dir +
                         "/probe.c 2>" + dir + "/errors"))
            << filetest::readFile(dir + "/errors") << text;
        ASSERT_EQ(0, run(dir + "/probe >" + dir + "/out"));
        EXPECT_EQ(p.want.str(), filetest::readFile(dir + "/out"));
        // The same header from C++ (the members named after C++ keywords).
        EXPECT_EQ(0, run("g++ -std=c++17 -pedantic -Wall -Wextra -Werror -fsyntax-only -x c++ -I" + include + " " +
                         dir + "/probe.h 2>" + dir + "/errors"))
            << filetest::readFile(dir + "/errors");
    }
}

// A layout the compiler does not share stops the compile: the header with
// one length changed no longer builds.
TEST_F(CatHeader, LayoutCheckStopsACompilerThatDisagrees) {
    std::string text = header(4, "probe.h");
    const std::string member = "    char C_CODE[13];\n";
    const size_t at = text.find(member);
    ASSERT_NE(std::string::npos, at) << text;
    text.replace(at, member.size(), "    char C_CODE[14];\n");
    filetest::writeFile(tmp_.file("probe.h"), text);
    const std::string dir = tmp_.path();
    EXPECT_NE(0, run("gcc -std=c99 -pedantic -Wall -Werror -fsyntax-only -x c -I" + std::string(KIV_SOURCE_DIR) +
                     "/include " + dir + "/probe.h 2>/dev/null"));
}

TEST_F(CatHeader, RefusesMissingArgumentsAndBadMultipliersBeforePrinting) {
    struct Case {
        SCH_INFO_C sch;
        uint32_t mult;
        CAT_PRINT_FCN fcn;
        KIV_RETCODE want;
    } const cases[] = {{nullptr, 4, capturePrint, eINVNULLARG},
                       {sch, 4, nullptr, eINVNULLARG},
                       {sch, 0, capturePrint, eINVARG},
                       {sch, 5, capturePrint, eINVARG}};
    for (const Case &c : cases) {
        Capture out;
        EXPECT_EQ(c.want, catGenerateHeader(c.sch, nullptr, c.mult, c.fcn, &out)) << c.mult;
        EXPECT_EQ(0, out.calls);
    }
}

// The callback's first failure ends the walk and is the result, whichever
// call it is.
TEST_F(CatHeader, CallbackFailureAtEachCallIsReturned) {
    Capture whole;
    ASSERT_EQ(sOKAY, catGenerateHeader(sch, "probe.cat", 4, capturePrint, &whole));
    ASSERT_GT(whole.calls, 10);
    for (int n = 1; n <= whole.calls; ++n) {
        Capture c;
        c.failAt = n;
        c.failCode = eBADWRITE;
        EXPECT_EQ(eBADWRITE, catGenerateHeader(sch, "probe.cat", 4, capturePrint, &c)) << n;
        EXPECT_EQ(n, c.calls);
    }
}

} // namespace
