// import_export_test.cpp - IMPORT and EXPORT through the public interface:
// text records (quoted fields and their escapes, NULL against no value,
// typed literals, comments, values across lines, characters after a
// closing quote), XML rows (attributes and child elements, empty elements,
// an inline schema, byte order marks, malformed documents), import errors
// raised or recorded, AUTOCOMMIT EVERY, failed reads and commits (what
// stays and what the failure says), and exports read back into an empty
// copy of their table for every type in both formats, large objects too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "psp/system/fault_inject.h"
#include "xml/kivxml.h"

namespace {
namespace import_export {

using kivtest::sqlapi::TextRows;

constexpr char kDdl[] =
    "create table t (id integer primary key, name varchar(40), qty integer default 7);\n"
    "create table t2 (id integer primary key, name varchar(40), qty integer default 7);\n"
    "create table imp (id integer, s varchar(60), n varchar(10), dflt integer default 7, d date);\n"
    "create table x (a integer, b integer default 9, c varchar(20), bin varbinary(16));\n"
    "create table ty (id integer primary key, s varchar(80), d date, tm time, ts timestamp, dn decimal(12,3),\n"
    "  f double, big bigint, sm smallint, bo boolean, bin varbinary(16), u uuid);\n"
    "create table ty2 (id integer primary key, s varchar(80), d date, tm time, ts timestamp, dn decimal(12,3),\n"
    "  f double, big bigint, sm smallint, bo boolean, bin varbinary(16), u uuid);\n"
    "create table lobs (id integer primary key, c clob, b blob);\n"
    "create table lobs2 (id integer primary key, c clob, b blob);\n";

struct Ran {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    uint64_t rows = 0;
};

// One execution with a file operation failing: its result, whether the
// failure was reached, the diagnostic and the table's rows after it.
struct FaultRun {
    KIV_RETCODE rc = sOKAY;
    bool hit = false;
    std::string info;
    TextRows got;
};

class ImportExport : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override { insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}}); }
    void SetUp() override {
        SqlApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    }

    std::string path(const std::string &name) const { return tmp_.path() + "/" + name; }
    void writeFile(const std::string &name, const std::string &bytes) {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }
    std::string readFile(const std::string &name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Ran run(const std::string &sql) {
        KIV_STMT s = stmt();
        Ran out;
        out.rc = kiv_stmtPrepare(s, sql.c_str());
        if (out.rc == sOKAY) out.rc = kiv_stmtExecute(s);
        if (out.rc != sOKAY) out.info = lastInfo();
        if (out.rc >= 0) {
            EXPECT_EQ(sOKAY, kiv_stmtGetRowCount(s, &out.rows));
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    // IMPORT of rows.txt (how "") or rows.xml (how "XML") into t2.
    std::string importOfRows(const std::string &how) const {
        return "IMPORT INTO t2 FROM " + how + " FILE '" + path(how.empty() ? "rows.txt" : "rows.xml") + "'";
    }
    Ran importFile(const std::string &table, const std::string &file, const std::string &how = "") {
        return run("IMPORT INTO " + table + " FROM " + how + " FILE '" + path(file) + "'");
    }
    TextRows rows(const std::string &sql) {
        const auto f = query(sql);
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        return f.rows;
    }
    // Executes s with its n-th file operation failing, then reads query;
    // whatever happened, no transaction is left open.
    void executeFailingFileOp(KIV_STMT s, uint64_t n, const std::string &query, FaultRun *out) {
        kiv::fault::failFileOpAt(n);
        out->rc = kiv_stmtExecute(s);
        out->hit = kiv::fault::fileOpFailed();
        kiv::fault::reset();
        out->info = out->rc < 0 ? lastInfo() : "";
        out->got = rows(query);
        ZSQL_TRANS_TYPE t = transTypeDefault;
        ASSERT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        ASSERT_EQ(transTypeNone, t);
    }
    std::string one(const std::string &sql) {
        const TextRows r = rows(sql);
        return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "<" + kivtest::sqlapi::rowsText(r) + ">";
    }
    // The server stopped and started again on the same document root and
    // the database opened anew: what recovery makes of its files.
    void reopen() {
        ASSERT_EQ(sOKAY, kiv_sqlFree(hdbc_));
        hdbc_ = nullptr;
        db_ = nullptr;
        server_.reset();
        server_ = std::make_unique<kivtest::CoreServer>(tmp_.path());
        ASSERT_TRUE(server_->ok()) << server_->rc();
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(server_->tfs(), &hdbc_));
        ASSERT_NO_FATAL_FAILURE(connectApiDb());
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    }

    // The rows of a table (id, c clob, b blob) with their objects read whole
    // in pieces: "id|c|b", "<NULL>" for NULL.
    std::vector<std::string> lobRows(KIV_STMT s, const std::string &table) {
        std::vector<std::string> out;
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, ("SELECT id, c, b FROM " + table + " ORDER BY id").c_str()));
        for (;;) {
            KIV_VALUE *vals = nullptr;
            uint16_t num = 0;
            const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &num);
            if (rc == sNODATA) break;
            EXPECT_EQ(sOKAY, rc) << lastInfo();
            if (rc != sOKAY) break;
            std::string row = std::to_string(vals[0].vt.i32v);
            for (uint16_t col = 2; col <= 3; ++col) {
                std::string obj;
                for (int guard = 0;; ++guard) {
                    EXPECT_LT(guard, 10000) << "endless object";
                    if (guard >= 10000) break;
                    KIV_VALUE v;
                    kiv_valueInit(&v);
                    const KIV_RETCODE g = kiv_stmtGetData(s, col, &v, 4096);
                    if (g == sNULLVAL) {
                        obj = "<NULL>";
                        break;
                    }
                    if (g == sNODATA) break;
                    EXPECT_EQ(sOKAY, g) << lastInfo();
                    if (g != sOKAY || v.vt.pv == nullptr || v.len == 0) break;
                    obj.append(static_cast<const char *>(v.vt.pv), v.type == KIV_BLOB ? v.len : v.len - 1);
                }
                row += "|" + obj;
            }
            out.push_back(row);
        }
        EXPECT_EQ(sOKAY, kiv_stmtClose(s));
        return out;
    }
};

// What an import whose commit failed says of its records: "records 1 to K
// committed; the commit of records K+1 to L failed" (K 0: "the commit of
// records 1 to L failed"). {K, L}, or {-1, -1} for another text.
std::pair<long, long> commitReport(const std::string &info) {
    long k = 0;
    long from = 0;
    long to = 0;
    if (std::sscanf(info.c_str(), "apidb: records 1 to %ld committed; the commit of records %ld to %ld failed", &k,
                    &from, &to) == 3 &&
        from == k + 1)
        return {k, to};
    if (std::sscanf(info.c_str(), "apidb: the commit of records 1 to %ld failed", &to) == 1) return {0, to};
    return {-1, -1};
}

// ---- text import ---------------------------------------------------------------------

TEST_F(ImportExport, TextFieldsQuotesNullDefaultsAndTypedLiterals) {
    writeFile("in.txt", "# a comment line, then a blank one\n"
                        "\n"
                        "1,\"a \\\"quoted\\\", text\",null,,date '2024-01-31'\n"
                        "   # an indented comment\n"
                        "2,'single \\\\ quoted' , NULL , 5 , dATE \"2023-12-01\"\n"
                        "3,plain text  ,,\n"
                        "4\r\n");
    const Ran r = importFile("imp", "in.txt");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(4u, r.rows);
    EXPECT_EQ(rows("SELECT id, s, n, dflt FROM imp ORDER BY id"), (TextRows{{"1", "a \"quoted\", text", "NULL", "7"},
                                                                            {"2", "single \\ quoted", "NULL", "5"},
                                                                            {"3", "plain text", "NULL", "7"},
                                                                            {"4", "NULL", "NULL", "7"}}));
    EXPECT_EQ("1", one("SELECT id FROM imp WHERE d = DATE '2024-01-31'"));
    EXPECT_EQ("2", one("SELECT id FROM imp WHERE d = DATE '2023-12-01'"));
    EXPECT_EQ("2", one("SELECT COUNT(*) FROM imp WHERE d IS NULL"));
}

TEST_F(ImportExport, CapitalDateIsPlainTextAndALiteralWithoutQuoteFails) {
    // DATE with a capital D is plain text, cut at the next ','; dATE is a
    // typed literal whose quoted text is the value.
    writeFile("cap.txt", "1,DATE 'a,b'\n2,dATE 'a,b'\n");
    ASSERT_EQ(sOKAY, importFile("imp", "cap.txt").rc);
    EXPECT_EQ(rows("SELECT id, s, n FROM imp ORDER BY id"), (TextRows{{"1", "DATE 'a", "b'"}, {"2", "a,b", "NULL"}}));
    ASSERT_EQ(sOKAY, run("DELETE FROM imp").rc);
    writeFile("noquote.txt", "1,x,y,3,date 2024-01-31\n");
    const Ran r = importFile("imp", "noquote.txt");
    EXPECT_EQ(eINVLITERAL, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("date/time/timestamp")) << r.info;
    EXPECT_EQ("0", one("SELECT COUNT(*) FROM imp"));
}

TEST_F(ImportExport, TextAfterAClosingQuoteIsAnImportError) {
    writeFile("bad.txt", "1,\"ok\",x\n2,\"abc\"junk,y\n3,\"fine\",z\n");
    const Ran r = importFile("imp", "bad.txt");
    EXPECT_EQ(eSQL_IEF, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("bad.txt - Line 2: characters after the closing quote of field 2"))
        << r.info;
    // The statement's rows are rolled back with it.
    EXPECT_EQ("0", one("SELECT COUNT(*) FROM imp"));

    ASSERT_EQ(sOKAY, run("SET IGNORE IMPORT ERROR ON").rc);
    const Ran skipped = importFile("imp", "bad.txt");
    EXPECT_EQ(sIMPROWERROR, skipped.rc) << skipped.info;
    EXPECT_EQ(rows("SELECT id, s FROM imp ORDER BY id"), (TextRows{{"1", "ok"}, {"3", "fine"}}));
}

TEST_F(ImportExport, ATextTooLongForItsColumnLeavesNoRowBehind) {
    writeFile("long.txt", "1,\"" + std::string(61, 'x') + "\"\n2,\"ok\"\n");
    EXPECT_EQ(eSTRTOOLONG, importFile("imp", "long.txt").rc);
    EXPECT_EQ("0", one("SELECT COUNT(*) FROM imp"));
    // Passed over, the refused record leaves no cut row in the table.
    ASSERT_EQ(sOKAY, run("SET IGNORE IMPORT ERROR ON").rc);
    EXPECT_EQ(sIMPROWERROR, importFile("imp", "long.txt").rc);
    EXPECT_EQ(rows("SELECT id, s FROM imp"), (TextRows{{"2", "ok"}}));
}

TEST_F(ImportExport, DuplicateRowsAreRaisedOrSkippedAndRecordedWithTheirNumber) {
    writeFile("dup.txt", "# header comment\n10,\"x\",1\n11,\"y\",2\n\n10,\"again\",3\n12,\"z\",4\n");
    const Ran raised = importFile("t", "dup.txt");
    EXPECT_EQ(eDUPLICATE, raised.rc);
    EXPECT_EQ("3", one("SELECT COUNT(*) FROM t"));

    ASSERT_EQ(sOKAY, run("SET IGNORE IMPORT ERROR ON").rc);
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, ("IMPORT INTO t FROM FILE '" + path("dup.txt") + "'").c_str()));
    EXPECT_EQ(sIMPROWERROR, kiv_stmtExecute(s));
    const auto conds = conditions();
    bool warned = false;
    bool recorded = false;
    for (const auto &[code, text] : conds) {
        warned |= code == sIMPROWERROR;
        // The third record (comment and blank lines are not counted).
        recorded |= code == eDUPLICATE && text.find("dup.txt - Line 3") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(recorded);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(rows("SELECT id, name FROM t WHERE id >= 10 ORDER BY id"),
              (TextRows{{"10", "x"}, {"11", "y"}, {"12", "z"}}));
}

TEST_F(ImportExport, AutocommitEvery) {
    KIV_STMT s = stmt();
    const std::string one = "IMPORT INTO t FROM FILE 'x.txt' AUTOCOMMIT EVERY 1 ROWS";
    EXPECT_EQ(eRANGE, kiv_stmtPrepare(s, one.c_str()));
    EXPECT_NE(std::string::npos, lastInfo().find("must be > 1")) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));

    // Batches of two: the record that fails undoes only its own batch.
    writeFile("batches.txt", "20,a\n21,b\n22,c\n23,d\n24,e\n2,dup\n26,f\n");
    const Ran every = run("IMPORT INTO t2 FROM FILE '" + path("batches.txt") + "' AUTOCOMMIT EVERY 2 ROWS");
    EXPECT_EQ(sOKAY, every.rc) << every.info;
    EXPECT_EQ("7", this->one("SELECT COUNT(*) FROM t2"));
    ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
    ASSERT_EQ(sOKAY, run("INSERT INTO t2 VALUES (2, 'taken', 0)").rc);
    const Ran failed = run("IMPORT INTO t2 FROM FILE '" + path("batches.txt") + "' AUTOCOMMIT EVERY 2 ROWS");
    EXPECT_EQ(eDUPLICATE, failed.rc);
    EXPECT_EQ(rows("SELECT id FROM t2 ORDER BY id"), (TextRows{{"2"}, {"20"}, {"21"}, {"22"}, {"23"}}));
    // The connection's autocommit is its own again.
    ASSERT_EQ(sOKAY, run("SET TRANSACTION AUTOCOMMIT OFF").rc);
    ASSERT_EQ(sOKAY, run("INSERT INTO t2 VALUES (99, 'open', 0)").rc);
    const Ran inside = run("IMPORT INTO t2 FROM FILE '" + path("batches.txt") + "' AUTOCOMMIT EVERY 2 ROWS");
    EXPECT_EQ(eTRACTIVE, inside.rc);
    ASSERT_EQ(sOKAY, run("ROLLBACK").rc);
    EXPECT_EQ("0", this->one("SELECT COUNT(*) FROM t2 WHERE id = 99"));
}

TEST_F(ImportExport, WideCharacterFilesAndMissingFilesAreRefused) {
    writeFile("w.txt", "1\n");
    EXPECT_EQ(eSQL_INVFILETYPE, importFile("t2", "w.txt", "UNICODE").rc);
    const Ran missing = importFile("t2", "nosuch.txt");
    EXPECT_EQ(eSQL_IEF, missing.rc);
    EXPECT_NE(std::string::npos, missing.info.find("Unable to open")) << missing.info;
    EXPECT_EQ(eSQL_INVFILETYPE, run("EXPORT INTO UNICODE FILE '" + path("w2.txt") + "' FROM SELECT id FROM t").rc);
}

// ---- XML import ----------------------------------------------------------------------

TEST_F(ImportExport, XmlAttributesChildrenAndEmptyElements) {
    writeFile("in.xml", "<?xml version=\"1.0\"?>\n<anything>\n"
                        "  <R a=\"1\"><b>2</b><c/></R>\n"
                        "  <R><A>3</A><c>text &amp; more</c><unknown>9</unknown></R>\n"
                        "  <ns:R xmlns:ns=\"urn:x\" ns:a=\"4\"><ns:c><![CDATA[]]></ns:c></ns:R>\n"
                        "</anything>\n");
    const Ran r = importFile("x", "in.xml", "XML");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // Row 2 leaves b out: its default, not row 1's value. An empty CDATA
    // section is empty text, an empty element NULL.
    EXPECT_EQ(rows("SELECT a, b, c FROM x ORDER BY a"),
              (TextRows{{"1", "2", "NULL"}, {"3", "9", "text & more"}, {"4", "9", ""}}));
}

TEST_F(ImportExport, XmlInlineSchemaIsSkippedOnce) {
    writeFile("schema.xml", "<T><Schema><R a=\"7\"/><a>8</a></Schema><R a=\"1\"/>"
                            "<SCHEMA a=\"2\"/></T>");
    ASSERT_EQ(sOKAY, importFile("x", "schema.xml", "XML").rc);
    EXPECT_EQ(rows("SELECT a FROM x ORDER BY a"), (TextRows{{"1"}, {"2"}}));
}

TEST_F(ImportExport, XmlByteOrderMarksAndEncodings) {
    const std::string body = "<T><R a=\"1\"><c>\xC3\xA9t\xC3\xA9</c></R></T>";
    writeFile("utf8.xml", "\xEF\xBB\xBF" + body);
    ASSERT_EQ(sOKAY, importFile("x", "utf8.xml", "XML").rc);
    // The same text as UTF-16LE (é is U+00E9) with its mark.
    std::string le = "\xFF\xFE";
    for (const char *p = "<T><R a=\"2\"><c>\xE9t\xE9</c></R></T>"; *p != '\0'; ++p) {
        le += *p;
        le += '\0';
    }
    writeFile("utf16.xml", le);
    const Ran r16 = importFile("x", "utf16.xml", "XML");
    ASSERT_EQ(sOKAY, r16.rc) << r16.info;
    EXPECT_EQ(rows("SELECT a, c FROM x ORDER BY a"),
              (TextRows{{"1", "\xC3\xA9t\xC3\xA9"}, {"2", "\xC3\xA9t\xC3\xA9"}}));
    writeFile("utf32.xml", std::string("\xFF\xFE\0\0", 4) + "<\0\0\0");
    const Ran r32 = importFile("x", "utf32.xml", "XML");
    EXPECT_EQ(eSQL_IEF, r32.rc);
    EXPECT_NE(std::string::npos, r32.info.find("UTF-32")) << r32.info;
}

TEST_F(ImportExport, MalformedXmlFailsBeforeAnyRow) {
    writeFile("bad.xml", "<T>\n<R a=\"1\"/>\n<R a=\"2\">\n</T>\n");
    const Ran r = importFile("x", "bad.xml", "XML");
    EXPECT_EQ(eSQL_IEF, r.rc);
    EXPECT_NE(std::string::npos, r.info.find("Parse error")) << r.info;
    EXPECT_NE(std::string::npos, r.info.find("at line 4")) << r.info;
    EXPECT_EQ("0", one("SELECT COUNT(*) FROM x"));
    // Content after the root element is not an error.
    writeFile("junk.xml", "<T><R a=\"5\"/></T>\n<tail/>");
    EXPECT_EQ(sOKAY, importFile("x", "junk.xml", "XML").rc);
    EXPECT_EQ("1", one("SELECT COUNT(*) FROM x"));
}

TEST_F(ImportExport, XmlBinaryTextThatIsNotHexIsAnImportErrorOfItsRow) {
    writeFile("bin.xml", "<T><R a=\"1\"><bin>00ff 10</bin></R><R a=\"2\"><bin>abc</bin></R>"
                         "<R a=\"3\"><bin>zz</bin></R></T>");
    const Ran raised = importFile("x", "bin.xml", "XML");
    EXPECT_EQ(eSQL_IEF, raised.rc);
    // The row (the second element) and its column.
    EXPECT_NE(std::string::npos, raised.info.find("bin.xml - Line 2: column BIN")) << raised.info;
    EXPECT_EQ("0", one("SELECT COUNT(*) FROM x"));
    ASSERT_EQ(sOKAY, run("SET IGNORE IMPORT ERROR ON").rc);
    EXPECT_EQ(sIMPROWERROR, importFile("x", "bin.xml", "XML").rc);
    EXPECT_EQ("1", one("SELECT a FROM x WHERE bin = X'00FF10'"));
    EXPECT_EQ("1", one("SELECT COUNT(*) FROM x"));
}

// An import that runs out of memory anywhere fails with eNOMEMORY and
// leaves the table as it was and no transaction open.
TEST_F(ImportExport, AllocationFailuresLeaveTheTableAsItWas) {
    writeFile("rows.txt", "# rows\n1,\"a\",10\n2,'b',\n3,null,30\n");
    writeFile("rows.xml", "<T><R id=\"1\" name=\"a\"/><R><id>2</id><name>b</name><qty/></R></T>");
    for (const char *how : {"", "XML"}) {
        SCOPED_TRACE(how);
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, importOfRows(how).c_str()));
        size_t failures = 0;
        ASSERT_NO_FATAL_FAILURE(failEachAllocation(s, &failures, [&] {
            ASSERT_EQ("0", one("SELECT COUNT(*) FROM t2"));
            ZSQL_TRANS_TYPE t = transTypeDefault;
            ASSERT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
            ASSERT_EQ(transTypeNone, t);
        }));
        EXPECT_GT(failures, 0u);
        EXPECT_NE("0", one("SELECT COUNT(*) FROM t2"));
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
    }
}

// An export that runs out of memory anywhere (the query, the line, a
// large object's pieces) fails with eNOMEMORY, leaves the statement
// reusable, and a later run writes the whole file.
TEST_F(ImportExport, ExportAllocationFailuresFailCleanly) {
    ASSERT_NO_FATAL_FAILURE(insertRows("lobs", {"id"}, {{1}, {2}}));
    ASSERT_NO_FATAL_FAILURE(writeLobs("lobs", {{{"c", "clob, \"one\""}, {"b", "\x01\x02"}}, {{"c", "two"}}}));
    for (const char *how : {"", "XML"}) {
        SCOPED_TRACE(how);
        const std::string file = path(*how ? "fail.xml" : "fail.txt");
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, ("EXPORT INTO " + std::string(how) + " FILE '" + file +
                                             "' FROM SELECT l.id, l.c, l.b, t.name FROM lobs l, t WHERE l.id = t.id")
                                                .c_str()));
        size_t failures = 0;
        ASSERT_NO_FATAL_FAILURE(failEachAllocation(s, &failures, [] {}));
        EXPECT_GT(failures, 0u);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        const std::string whole = readFile(*how ? "fail.xml" : "fail.txt");
        EXPECT_NE(std::string::npos, whole.find(*how ? "<C>two</C>" : "2,\"two\",,\"b\"")) << whole;
    }
}

// A file operation of the import that fails (the open, a read of either
// XML pass, a seek back) fails the statement and leaves the table as it
// was: a read failure is never taken for the end of the file (or of a
// line), which would insert the rows before it, or a line cut in two, and
// report success.
TEST_F(ImportExport, FileFailuresNeverPassForSuccess) {
    std::string text = "# rows\n";
    std::string xml = "<T>\n";
    constexpr int kRows = 300;
    TextRows want;
    for (int i = 1; i <= kRows; ++i) {
        const std::string name(30, static_cast<char>('a' + i % 26));
        want.push_back({std::to_string(i), name, std::to_string(i * 2)});
        text += std::to_string(i) + ",\"" + name + "\"," + std::to_string(i * 2) + "\n";
        xml += "  <R id=\"" + std::to_string(i) + "\"><name>" + name + "</name><qty>" + std::to_string(i * 2) +
               "</qty></R>\n";
    }
    writeFile("rows.txt", text);
    writeFile("rows.xml", xml + "</T>\n");
    for (const char *how : {"", "XML"}) {
        SCOPED_TRACE(how);
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, importOfRows(how).c_str()));
        size_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("file operation " + std::to_string(n));
            FaultRun r;
            ASSERT_NO_FATAL_FAILURE(executeFailingFileOp(s, n, "SELECT id, name, qty FROM t2 ORDER BY id", &r));
            const auto &[rc, hit, info, got] = r;
            if (!hit) {
                ASSERT_EQ(sOKAY, rc) << info;
                ASSERT_EQ(want, got);
                break;
            }
            // A failed commit says so. It is rolled back, unless it failed
            // once written (its sync): then it stands, as recovery keeps
            // it, and the database takes no changes until opened again.
            const auto [committed, failed] = commitReport(info);
            if (rc < 0 && failed >= 0) {
                ++failures;
                ASSERT_EQ(0, committed) << info;
                ASSERT_EQ(kRows, failed) << info;
                if (got.empty()) continue;
                ASSERT_EQ(want, got) << info;
                EXPECT_EQ(eFILEIO, run("DELETE FROM t2").rc);
                EXPECT_EQ(sOKAY, kiv_stmtFree(s));
                ASSERT_NO_FATAL_FAILURE(reopen());
                ASSERT_EQ(want, rows("SELECT id, name, qty FROM t2 ORDER BY id"));
                ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
                s = stmt();
                ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, importOfRows(how).c_str()));
                continue;
            }
            if (rc < 0) {
                ++failures;
                ASSERT_TRUE(got.empty()) << rc << " " << info;
            } else {
                // A failure that cost nothing (closing the file read).
                ASSERT_EQ(want, got) << rc;
                ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
            }
        }
        EXPECT_GT(failures, 0u);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
    }
}

// With AUTOCOMMIT EVERY n, a file operation that fails anywhere (reading
// the file, writing or syncing a batch's commit) leaves the batches
// committed before it and none of the failing one, and the failure says
// which records were committed; a commit that failed once written stands
// whole (recovery keeps it) and the database takes no changes until it is
// opened again.
TEST_F(ImportExport, FailuresUnderAutocommitEveryKeepWholeBatches) {
    constexpr int kRows = 300;
    constexpr int kBatch = 100;
    std::string text;
    TextRows want;
    for (int i = 1; i <= kRows; ++i) {
        want.push_back({std::to_string(i), "n" + std::to_string(i)});
        text += std::to_string(i) + ",\"n" + std::to_string(i) + "\"\n";
    }
    writeFile("rows.txt", text);
    const std::string sql = "IMPORT INTO t2 FROM FILE '" + path("rows.txt") + "' AUTOCOMMIT EVERY 100 ROWS";
    const auto prefix = [&want](size_t n) { return TextRows(want.begin(), want.begin() + static_cast<long>(n)); };
    size_t commitFailures = 0;
    size_t standing = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n));
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str()));
        FaultRun r;
        ASSERT_NO_FATAL_FAILURE(executeFailingFileOp(s, n, "SELECT id, name FROM t2 ORDER BY id", &r));
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        const auto &[rc, hit, info, got] = r;
        if (!hit) {
            ASSERT_EQ(sOKAY, rc) << info;
            ASSERT_EQ(want, got);
            break;
        }
        if (rc >= 0) {
            ASSERT_EQ(want, got) << rc;
        } else if (const auto [committed, failed] = commitReport(info); failed >= 0) {
            ++commitFailures;
            ASSERT_EQ(0, committed % kBatch) << info;
            ASSERT_EQ(std::min<long>(committed + kBatch, kRows), failed) << info;
            if (got.size() == static_cast<size_t>(committed)) {
                ASSERT_EQ(prefix(got.size()), got) << info;
            } else {
                // Failed once written: the batch stands, after a reopen too.
                ++standing;
                ASSERT_EQ(prefix(static_cast<size_t>(failed)), got) << info;
                EXPECT_EQ(eFILEIO, run("DELETE FROM t2").rc);
                ASSERT_NO_FATAL_FAILURE(reopen());
                ASSERT_EQ(prefix(static_cast<size_t>(failed)), rows("SELECT id, name FROM t2 ORDER BY id"));
            }
        } else {
            // A failed read: the batches before it stay, none of its own.
            ASSERT_EQ(0u, got.size() % kBatch) << rc << " " << info;
            ASSERT_EQ(prefix(got.size()), got) << rc << " " << info;
        }
        ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
    }
    EXPECT_GT(commitFailures, 0u);
    // The last batch's sync fails once its commit is written.
    EXPECT_GT(standing, 0u);
}

// ---- export --------------------------------------------------------------------------

TEST_F(ImportExport, TextExportWritesQuotedFieldsAndReadsBack) {
    const Ran r = run("EXPORT INTO FILE '" + path("out.txt") + "' FROM SELECT id, name, qty FROM t ORDER BY id");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ("1,\"a\",10\n2,\"b\",20\n3,\"c\",30\n", readFile("out.txt"));
    ASSERT_EQ(sOKAY, importFile("t2", "out.txt").rc);
    EXPECT_EQ(rows("SELECT id, name, qty FROM t2 ORDER BY id"), rows("SELECT id, name, qty FROM t ORDER BY id"));
    // An empty result writes an empty file.
    ASSERT_EQ(sOKAY, run("EXPORT INTO FILE '" + path("none.txt") + "' FROM SELECT id FROM t WHERE id < 0").rc);
    EXPECT_EQ("", readFile("none.txt"));
}

TEST_F(ImportExport, XmlExportEscapesNamesAndWritesValuesWhole) {
    ASSERT_EQ(sOKAY, run("INSERT INTO t2 VALUES (1, 'a<b>&c', 5)").rc);
    ASSERT_EQ(sOKAY, run("UPDATE t2 SET name = NULL WHERE id = 1").rc);
    ASSERT_EQ(sOKAY, run("INSERT INTO t2 VALUES (2, 'x<y & \"z\">', 6)").rc);
    const Ran r =
        run("EXPORT INTO XML FILE '" + path("out.xml") + "' FROM SELECT id, name, qty + 1 FROM t2 ORDER BY id");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    const std::string doc = readFile("out.xml");
    EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVRIN-SQL>\n    <ROW>\n"));
    EXPECT_NE(std::string::npos, doc.find("x&lt;y &amp; \"z\"&gt;")) << doc;
    EXPECT_NE(std::string::npos, doc.find("<NAME />")) << doc;
    // The heading "qty + 1" made a valid element name.
    EXPECT_NE(std::string::npos, doc.find("<qty___1>7</qty___1>")) << doc;
    // A well-formed document: the same reader that IMPORT uses reads it.
    KIVXML_PARSER p = kivxml_parserCreate(nullptr);
    EXPECT_EQ(KIVXML_OK, kivxml_parse(p, doc.data(), doc.size(), 1)) << doc;
    kivxml_parserFree(p);

    ASSERT_EQ(sOKAY, run("DELETE FROM t2").rc);
    ASSERT_EQ(sOKAY, run("INSERT INTO imp (id, s) VALUES (1, '" + std::string(60, 'w') + "')").rc);
    ASSERT_EQ(sOKAY, run("EXPORT INTO XML FILE '" + path("long.xml") +
                         "' FROM SELECT id, s || s || s || s || s || s || s || s || s || s || s || s || s || s || s || "
                         "s || s || s || s || s || s || s || s || s || s || s AS big FROM imp")
                         .rc);
    const std::string big = readFile("long.xml");
    EXPECT_NE(std::string::npos, big.find(">" + std::string(1560, 'w') + "</")) << big.size();
}

TEST_F(ImportExport, WriteFailuresAreReported) {
    for (const char *how : {"", "XML"}) {
        const Ran r = run(std::string("EXPORT INTO ") + how + " FILE '/dev/full' FROM SELECT id, name FROM t");
        EXPECT_EQ(eSQL_IEF, r.rc) << how;
        EXPECT_NE(std::string::npos, r.info.find("Unable to write")) << how << ": " << r.info;
    }
}

// want and got alike, or where they first differ (the rows are too long
// to print whole).
::testing::AssertionResult sameLobRows(const std::vector<std::string> &want, const std::vector<std::string> &got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << want.size() << " rows wanted, " << got.size() << " read";
    for (size_t r = 0; r < want.size(); ++r) {
        const std::string &a = want[r];
        const std::string &b = got[r];
        if (a == b) continue;
        const size_t at = static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
        return ::testing::AssertionFailure()
               << "row " << r << " (" << a.size() << " bytes wanted, " << b.size() << " read) differs at byte " << at
               << ": wanted \"" << a.substr(at > 20 ? at - 20 : 0, 60) << "\", read \""
               << b.substr(at > 20 ? at - 20 : 0, 60) << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Large objects are written whole (character objects as quoted texts,
// binary ones as hexadecimal digits) and read back, in both formats: one
// far larger than a read piece holding every character the formats escape,
// empty ones, NULL ones.
TEST_F(ImportExport, LargeObjectsReadBackWhole) {
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i) + ", \"q\" \\ <&> \xC3\xA9\r\n";
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
    ASSERT_NO_FATAL_FAILURE(insertRows("lobs", {"id"}, {{1}, {2}, {3}, {4}}));
    ASSERT_NO_FATAL_FAILURE(writeLobs("lobs", {{{"c", "small, \"clob\""}, {"b", std::string("\0\xFF\x10", 3)}},
                                               {{"c", ""}, {"b", ""}},
                                               {},
                                               {{"c", big}, {"b", bytes}}}));
    KIV_STMT s = stmt();
    const std::vector<std::string> want = lobRows(s, "lobs");
    ASSERT_EQ(4u, want.size());
    ASSERT_EQ("3|<NULL>|<NULL>", want[2]);
    ASSERT_EQ(big.size() + bytes.size() + 3, want[3].size());
    for (const std::string how : {"", "XML"}) {
        SCOPED_TRACE(how);
        const std::string file = path(how.empty() ? "lobs.txt" : "lobs.xml");
        const Ran ex =
            run("EXPORT INTO " + how + " FILE '" + file + "' FROM SELECT id, c, b FROM lobs ORDER BY id DESC");
        ASSERT_EQ(sOKAY, ex.rc) << ex.info;
        EXPECT_EQ(4u, ex.rows);
        const Ran im = run("IMPORT INTO lobs2 FROM " + how + " FILE '" + file + "'");
        ASSERT_EQ(sOKAY, im.rc) << im.info;
        EXPECT_EQ(4u, im.rows);
        EXPECT_TRUE(sameLobRows(want, lobRows(s, "lobs2")));
        ASSERT_EQ(sOKAY, run("DELETE FROM lobs2").rc);
    }
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// Every type, in both formats, read back into an empty copy of its table:
// texts with quotes, backslashes, commas, line breaks and markup, NULL
// against empty text, binary data, and a date format of the connection's.
class TypeRoundTrip : public ImportExport, public ::testing::WithParamInterface<const char *> {};

TEST_P(TypeRoundTrip, EveryTypeReadsBackTheSame) {
    const std::string how = GetParam();
    const char *inserts[] = {
        "INSERT INTO ty VALUES (1, 'quote \" back \\ comma , end', DATE '2024-01-31', TIME '23:59:58', "
        "TIMESTAMP '2024-02-29 12:34:56', 12345.678, 0.1, 9223372036854775807, -32768, TRUE, X'00FF7F80', "
        "'0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0')",
        "INSERT INTO ty VALUES (2, '', DATE '1999-12-31', TIME '00:00:00', TIMESTAMP '2000-01-01 00:00:00', -0.5, "
        "-1e300, -9223372036854775807, 0, FALSE, X'', NULL)",
        "INSERT INTO ty (id) VALUES (3)",
        "INSERT INTO ty (id, s) VALUES (4, 'line one\nline two\r\n<tag> & ''single''')",
    };
    for (const char *sql : inserts) ASSERT_EQ(sOKAY, run(sql).rc) << sql << ": " << lastInfo();
    // Dates written and read in a format of the connection's.
    ASSERT_EQ(sOKAY, run("SET DATE FORMAT 'DD.MM.YYYY'").rc);
    const std::string file = path(how.empty() ? "ty.txt" : "ty.xml");
    const Ran ex = run("EXPORT INTO " + how + " FILE '" + file + "' FROM SELECT * FROM ty ORDER BY id");
    ASSERT_EQ(sOKAY, ex.rc) << ex.info;
    const Ran im = run("IMPORT INTO ty2 FROM " + how + " FILE '" + file + "'");
    ASSERT_EQ(sOKAY, im.rc) << im.info << "\n" << readFile(how.empty() ? "ty.txt" : "ty.xml");
    EXPECT_EQ(4u, im.rows);
    const char *cols[] = {"s", "d", "tm", "ts", "dn", "f", "big", "sm", "bo", "bin", "u"};
    for (const char *c : cols) {
        const std::string col = c;
        const std::string same = "SELECT COUNT(*) FROM ty a, ty2 b WHERE a.id = b.id AND (a." + col + " = b." + col +
                                 " OR (a." + col + " IS NULL AND b." + col + " IS NULL))";
        EXPECT_EQ("4", one(same)) << col << "\n" << readFile(how.empty() ? "ty.txt" : "ty.xml");
    }
    EXPECT_EQ("2", one("SELECT id FROM ty2 WHERE s = ''"));
    EXPECT_EQ("3", one("SELECT id FROM ty2 WHERE s IS NULL"));
}

INSTANTIATE_TEST_SUITE_P(Formats, TypeRoundTrip, ::testing::Values("", "XML"),
                         [](const auto &p) { return std::string(*p.param ? "Xml" : "Text"); });

} // namespace import_export
} // namespace
