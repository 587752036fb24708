package com.tavrin.kiv.sql;

import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.UUID;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Drives the JNI bridge from Java: java -Xcheck:jni com.tavrin.kiv.sql.BridgeTest DOCROOT.
 * Each scenario runs in turn on one shared file server and connection; the
 * program prints one line per failed check and "N passed, N failed", and
 * exits with 1 when a scenario failed.
 */
public final class BridgeTest {
    static final int OK = 0, NEEDDATA = 10008, NODATA = 10009;
    static final int REMOTEERROR = -15045, FCNSEQ = -13004, TFS_INVHANDLE = -13000, INVHANDLE = -10086,
                     NOTFOUND = -10047;
    static final int INT8 = 0x2, BOOL = 0x8001, INT16 = 0x102, UINT16 = 0x8102, INT32 = 0x202, INT64 = 0x302,
                     FLOAT = 0x203, DOUBLE = 0x303, BCD = 0x5, DATE = 0x104, TIME = 0x204, TIMESTAMP = 0x304,
                     UUIDT = 0x9, CHAR = 0x8, VARCHAR = 0x808, BINARY = 0x6, VARBINARY = 0x806, BLOB = 0x1006,
                     CLOB = 0x1008, ROWID = 0x7;
    static final int FETCH_NEXT = 0;

    static String docroot;
    static String options;
    static final ZSQLJNI first = new ZSQLJNI(), second = new ZSQLJNI();
    static long conn, stmt;

    interface Scenario { void run() throws Exception; }

    static final class Failure extends RuntimeException {
        private static final long serialVersionUID = 1L;
        Failure(String m) { super(m); }
    }

    static void check(boolean ok, String what) { if (!ok) throw new Failure(what); }
    static void eq(Object want, Object got, String what) {
        boolean same = want instanceof byte[] && got instanceof byte[] ? Arrays.equals((byte[]) want, (byte[]) got)
                       : want instanceof int[] && got instanceof int[] ? Arrays.equals((int[]) want, (int[]) got)
                       : want == null ? got == null : want.equals(got);
        if (!same) throw new Failure(what + ": want " + show(want) + ", got " + show(got));
    }
    static String show(Object o) {
        if (o instanceof char[]) {
            StringBuilder b = new StringBuilder();
            for (char c : (char[]) o) b.append(String.format("\\u%04x", (int) c));
            return b.toString();
        }
        if (o instanceof byte[]) return Arrays.toString((byte[]) o);
        if (o instanceof int[]) return Arrays.toString((int[]) o);
        return String.valueOf(o);
    }
    /** Runs r, which must end in the IllegalStateException a test setter throws. */
    static void throwsFromSetter(Scenario r, String what) throws Exception {
        try {
            r.run();
        } catch (IllegalStateException e) {
            check(e.getMessage().startsWith("thrown by "), what + ": " + e.getMessage());
            return;
        }
        throw new Failure(what + ": the setter's exception did not reach Java");
    }

    static ZSQLJNIStatement newStmt() {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, s.kivSqlAllocStmt(conn, false, false), "kivSqlAllocStmt");
        return s;
    }
    /** Prepares sql on the shared statement, closing what it was fetching. */
    static int prep(ZSQLJNIStatement s, String sql) {
        s.kivStmtClose(stmt);
        return s.kivStmtPrepare(stmt, sql);
    }
    static void exec(String sql) {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        s.kivStmtClose(stmt);
        int rc = s.kivStmtExecDirect(stmt, sql, (short) 0);
        if (rc != OK) {
            s.kivStmtGetLastError(stmt);
            throw new Failure(sql + ": " + rc + " " + s.errorInfoMsg);
        }
        // The connection keeps the DDL transaction of a CREATE open until it commits.
        if (sql.startsWith("CREATE")) exec("COMMIT");
    }
    static ZSQLJNIRowArray fetch(long h, int maxRows) {
        ZSQLJNIRowArray rows = new ZSQLJNIRowArray();
        eq(OK, rows.kivStmtFetchScroll(h, FETCH_NEXT, 0, maxRows, 100), "kivStmtFetchScroll");
        return rows;
    }

    // ---- scenarios -------------------------------------------------------------------

    /** Two users share one server; another handle is not taken for it. */
    static void sharedServer() {
        eq(OK, first.kivAllocTFS(options), "first kivAllocTFS");
        eq(OK, second.kivAllocTFS(options), "second kivAllocTFS");
        check(first.tfsHandle != 0, "a server handle");
        eq(first.tfsHandle, second.tfsHandle, "one server for both");
        eq(TFS_INVHANDLE, first.tfsFree(first.tfsHandle + 16), "tfsFree of another handle");
        eq(TFS_INVHANDLE, first.tfsFree(0), "tfsFree of 0");
        first.tfsForConn = first.tfsHandle;
        eq(OK, first.tfsAllocSql(), "tfsAllocSql");
        conn = first.connHandle;
        eq(OK, first.kivSqlConnect(conn, null), "kivSqlConnect");
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, s.kivSqlAllocStmt(conn, true, false), "kivSqlAllocStmt");
        stmt = s.stmtHandle;
        exec("CREATE DATABASE jt");
        // A connection is only made on the shared server.
        ZSQLJNI other = new ZSQLJNI();
        other.tfsForConn = first.tfsHandle + 16;
        eq(TFS_INVHANDLE, other.tfsAllocSql(), "tfsAllocSql on another handle");
        eq(0L, other.connHandle, "no connection handed out");
    }

    /** CREATE, INSERT and SELECT through kivStmtExecDirect, and a rowset of 3 rows of 2 columns. */
    static void rowset() {
        exec("CREATE TABLE t2 (id INT32, name VARCHAR(20))");
        exec("INSERT INTO t2 VALUES (1, 'one')");
        exec("INSERT INTO t2 VALUES (2, 'two')");
        exec("INSERT INTO t2 VALUES (3, NULL)");
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, s.kivStmtExecDirect(stmt, "SELECT id, name FROM t2 ORDER BY id", (short) 0), "select");
        eq(Arrays.asList("setType", "setNumParms", "setNumCols"), s.calls.log, "statement details in order");
        eq((short) 4, s.type, "sqlSELECT");
        eq((short) 2, s.numCols, "two columns");
        ZSQLJNIRowArray rows = fetch(stmt, 10);
        eq(3, rows.fetchedRows, "setFetchedRows count");
        eq("setFetchedRows", rows.calls.log.get(0), "setFetchedRows first");
        eq(Arrays.asList("setInt(0,0)", "setString(0,1)", "setInt(1,0)", "setString(1,1)", "setInt(2,0)",
                         "setNull(2,1)"),
           rows.cells, "six setters, row by row");
        eq(1, rows.at(0, 0), "row 0 id");
        eq("one", rows.at(0, 1), "row 0 name");
        eq("two", rows.at(1, 1), "row 1 name");
        eq(100, rows.maxFieldSize, "maxFieldSize passed on");
        ZSQLJNIRowArray end = new ZSQLJNIRowArray();
        eq(NODATA, end.kivStmtFetchScroll(stmt, FETCH_NEXT, 0, 10, 100), "fetch at the end");
        eq(0, end.calls.log.size(), "no setter at the end");

        // Generated keys go to setGeneratedKeys only when asked for.
        exec("CREATE TABLE k (rid ROWID PRIMARY KEY, v INT32)");
        ZSQLJNIStatement keyed = new ZSQLJNIStatement();
        eq(OK, keyed.kivStmtExecDirect(stmt, "INSERT INTO k (v) VALUES (5)", (short) 1), "insert with keys");
        eq(1, keyed.calls.count("setGeneratedKeys"), "generated keys reported");
        eq(1, keyed.keyColumnId, "key column id");
        eq("RID", keyed.keyColumnName, "key column name");
        eq(1, keyed.keys.length, "one row id");
        exec("SELECT rid FROM k");
        eq(keyed.keys[0], fetch(stmt, 1).at(0, 0), "the row id of the row");
        // A statement without markers executes with no parameter array, and reports its key too.
        ZSQLJNIStatement bare = new ZSQLJNIStatement();
        eq(OK, prep(bare, "INSERT INTO k (v) VALUES (7)"), "prepare insert without markers");
        bare.calls.log.clear();
        eq(OK, bare.kivStmtExecute(stmt, null, (short) 1), "execute without parameters");
        eq(Arrays.asList("setGeneratedKeys"), bare.calls.log, "only the key reported");
        eq(1, bare.keys.length, "one row id");
        check(bare.keys[0] != keyed.keys[0], "a new row id");
        // A row id goes in through getLong.
        ZSQLJNIStatement byId = new ZSQLJNIStatement();
        eq(OK, prep(byId, "SELECT v FROM k WHERE rid = ?"), "prepare row id query");
        ZSQLParam rid = par(ROWID);
        rid.longValue = keyed.keys[0];
        eq(OK, byId.kivStmtExecute(stmt, new ZSQLParam[] {rid}, (short) 0), "execute row id query");
        eq(1, rid.calls.count("getLong"), "row id read with getLong");
        eq(5, fetch(stmt, 10).at(0, 0), "the row of that id");
        ZSQLJNIStatement unasked = new ZSQLJNIStatement();
        s_close();
        eq(OK, unasked.kivStmtExecDirect(stmt, "INSERT INTO k (v) VALUES (6)", (short) 0), "insert without keys");
        eq(0, unasked.calls.count("setGeneratedKeys"), "no keys unasked");
    }

    /** Descriptions of result columns and parameters. */
    static void describe() {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "SELECT id, name, id + 1 FROM t2 WHERE id = ?"), "prepare");
        eq((short) 1, s.numParms, "one marker");
        eq((short) 3, s.numCols, "three columns");
        ZSQLJNIDesc d = new ZSQLJNIDesc();
        eq(OK, d.kivStmtGetColDescr(stmt, (short) 2), "kivStmtGetColDescr");
        eq("NAME", d.name, "column name");
        eq(VARCHAR, d.type, "column type");
        eq(Arrays.asList("setName", "setType", "setWidth", "setPrec", "setScale", "setNullable"), d.calls.log,
           "description setters in order");
        eq(OK, d.kivStmtGetTableName(stmt, (short) 1), "kivStmtGetTableName");
        eq("T2", d.tableName, "table name");
        eq("jt", d.dbName, "database name");
        ZSQLJNIDesc computed = new ZSQLJNIDesc();
        eq(OK, computed.kivStmtGetTableName(stmt, (short) 3), "kivStmtGetTableName of a computed column");
        eq("", computed.tableName, "no table");
        eq("", computed.dbName, "no database");
        eq(OK, s.kivStmtParamDesc(stmt, (short) 1), "kivStmtParamDesc");
        eq(INT32, s.paramType, "marker type");
        ZSQLJNIStatement all = new ZSQLJNIStatement();
        eq(OK, all.kivStmtGetParamDescr(stmt, (short) 1), "kivStmtGetParamDescr");
        eq(Arrays.asList("setParamMode", "setParamType", "setParamLen", "setParamNullable"), all.calls.log,
           "all four setters");
        check(s.kivStmtParamDesc(stmt, (short) 2) < 0, "a marker that does not exist");
    }

    static ZSQLParam par(int type) { return new ZSQLParam(type); }

    /** Parameters of every supported type in, the same values out through a rowset. */
    static void valuesRoundTrip() {
        exec("CREATE TABLE v (i8 INT8, b BOOLEAN, i16 SMALLINT, i32 INT32, i64 INT64, f REAL, d DOUBLE, "
             + "d32 DECIMAL(32,0), d4 DECIMAL(20,4), dt DATE, tm TIME, ts TIMESTAMP, g UUID, c CHAR(8), "
             + "vc VARCHAR(40), bn BINARY(4), vb VARBINARY(10))");
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "INSERT INTO v VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), "prepare insert");
        UUID uuid = UUID.fromString("00112233-4455-6677-8899-aabbccddeeff");
        String text = "gr\u00fc\u00dfe \ud83d\ude00";
        ZSQLParam[] ps = new ZSQLParam[17];
        ps[0] = par(INT8); ps[0].byteValue = -7;
        ps[1] = par(BOOL); ps[1].booleanValue = true;
        ps[2] = par(INT16); ps[2].shortValue = -32768;
        ps[3] = par(INT32); ps[3].intValue = 2147483647;
        ps[4] = par(INT64); ps[4].longValue = -9007199254740993L;
        ps[5] = par(FLOAT); ps[5].floatValue = 1.5f;
        ps[6] = par(DOUBLE); ps[6].doubleValue = 0.1;
        ps[7] = par(BCD); ps[7].decimal = new BigDecimal("12345678901234567890123456789012");
        ps[8] = par(BCD); ps[8].decimal = new BigDecimal("-1234.5678");
        ps[9] = par(DATE); ps[9].dateValue = 738000;
        ps[10] = par(TIME); ps[10].timeValue = 450000000;
        ps[11] = par(TIMESTAMP); ps[11].timestamp = new int[] {738001, 123456789};
        ps[12] = par(UUIDT); ps[12].guid = uuid;
        ps[13] = par(CHAR); ps[13].string = "abc";
        ps[14] = par(VARCHAR); ps[14].string = text;
        ps[15] = par(BINARY); ps[15].bytes = new byte[] {1, -2, 3, -4};
        ps[16] = par(VARBINARY); ps[16].bytes = new byte[] {0, 9, -128};
        eq(OK, s.kivStmtExecute(stmt, ps, (short) 0), "execute with every type");
        ZSQLParam[] nulls = new ZSQLParam[17];
        for (int i = 0; i < nulls.length; ++i) { nulls[i] = par(INT32); nulls[i].isNull = true; }
        eq(OK, s.kivStmtExecute(stmt, nulls, (short) 0), "execute with NULLs");
        // A negative scale: 1.5E+10 is 15000000000.
        ps[7].decimal = new BigDecimal(new java.math.BigInteger("15"), -9);
        eq(OK, s.kivStmtExecute(stmt, ps, (short) 0), "execute with a negative scale");

        s_close();
        eq(OK, s.kivStmtExecDirect(stmt, "SELECT * FROM v", (short) 0), "select");
        ZSQLJNIRowArray rows = fetch(stmt, 10);
        eq(3, rows.fetchedRows, "three rows");
        eq((byte) -7, rows.at(0, 0), "INT8");
        eq(true, rows.at(0, 1), "BOOLEAN");
        eq((short) -32768, rows.at(0, 2), "SMALLINT");
        eq(2147483647, rows.at(0, 3), "INT32");
        eq(-9007199254740993L, rows.at(0, 4), "INT64");
        eq(1.5f, rows.at(0, 5), "REAL");
        eq(0.1, rows.at(0, 6), "DOUBLE");
        eq(0, new BigDecimal((String) rows.at(0, 7)).compareTo(new BigDecimal("12345678901234567890123456789012")),
           "32-digit decimal: " + rows.at(0, 7));
        eq(0, new BigDecimal((String) rows.at(0, 8)).compareTo(new BigDecimal("-1234.5678")),
           "decimal with fraction: " + rows.at(0, 8));
        eq(0, new BigDecimal((String) rows.at(2, 7)).compareTo(new BigDecimal("15000000000")),
           "decimal of negative scale: " + rows.at(2, 7));
        eq(738000, rows.at(0, 9), "DATE");
        eq(450000000, rows.at(0, 10), "TIME");
        eq(new int[] {738001, 123456789}, rows.at(0, 11), "TIMESTAMP");
        eq(uuid.toString(), rows.at(0, 12), "UUID text equals UUID.toString()");
        check(((String) rows.at(0, 13)).startsWith("abc"), "CHAR: " + rows.at(0, 13));
        eq(text, rows.at(0, 14), "VARCHAR beyond the BMP");
        eq(new byte[] {1, -2, 3, -4}, rows.at(0, 15), "BINARY");
        eq(new byte[] {0, 9, -128}, rows.at(0, 16), "VARBINARY");
        for (int c = 0; c < 17; ++c) eq("NULL", rows.at(1, c), "NULL through setNull, column " + c);

        // A UUID read back as a parameter finds its row.
        ZSQLJNIStatement q = new ZSQLJNIStatement();
        eq(OK, prep(q, "SELECT i32 FROM v WHERE g = ?"), "prepare uuid query");
        ZSQLParam g = par(UUIDT);
        g.guid = uuid;
        eq(OK, q.kivStmtExecute(stmt, new ZSQLParam[] {g}, (short) 0), "execute uuid query");
        eq(2, fetch(stmt, 10).fetchedRows, "both rows with the UUID");

        // Unsigned 16 bits arrive with their bits as a Java short.
        exec("CREATE TABLE u (u16 UINT16)");
        exec("INSERT INTO u VALUES (65535)");
        exec("SELECT u16 FROM u");
        eq((short) -1, fetch(stmt, 10).at(0, 0), "UINT16 65535 as the short -1");

        // A zone-carrying timestamp has no setter: the fetch refuses it, NULL or not.
        exec("CREATE TABLE z (t TIMESTAMPTZ)");
        exec("INSERT INTO z VALUES (NULL)");
        exec("SELECT t FROM z");
        ZSQLJNIRowArray tz = new ZSQLJNIRowArray();
        eq(REMOTEERROR, tz.kivStmtFetchScroll(stmt, FETCH_NEXT, 0, 10, 100), "TIMESTAMPTZ column");
        eq(0, tz.cells.size(), "no value pushed");
    }

    static byte[] nativeBytes(int size, java.util.function.Consumer<java.nio.ByteBuffer> put) {
        java.nio.ByteBuffer b = java.nio.ByteBuffer.allocate(size).order(java.nio.ByteOrder.nativeOrder());
        put.accept(b);
        return b.array();
    }

    /** kivStmtGetData of a value that is no large object: a scalar's own bytes in the processor's
     *  order, a pointed-to value's bytes (never the pointer), each bounded by the Java array. */
    static void getDataValues() {
        exec("SELECT * FROM v");
        ZSQLJNIRowArray rows = fetch(stmt, 1); // one row: the rowset stays current for the read
        eq((byte) -7, rows.at(0, 0), "the row of the values");
        UUID uuid = UUID.fromString("00112233-4455-6677-8899-aabbccddeeff");
        Object[][] cases = {
            {1, new byte[] {-7}},
            {2, new byte[] {1}},
            {3, nativeBytes(2, b -> b.putShort((short) -32768))},
            {4, nativeBytes(4, b -> b.putInt(2147483647))},
            {5, nativeBytes(8, b -> b.putLong(-9007199254740993L))},
            {6, nativeBytes(4, b -> b.putFloat(1.5f))},
            {7, nativeBytes(8, b -> b.putDouble(0.1))},
            {10, nativeBytes(4, b -> b.putInt(738000))},
            {11, nativeBytes(4, b -> b.putInt(450000000))},
            {12, nativeBytes(8, b -> b.putInt(738001).putInt(123456789))},
            // The UUID record holds its fields most significant byte first: the bytes in text order.
            {13, java.nio.ByteBuffer.allocate(16).putLong(uuid.getMostSignificantBits())
                     .putLong(uuid.getLeastSignificantBits()).array()},
            {15, "gr\u00fc\u00dfe \ud83d\ude00\0".getBytes(StandardCharsets.UTF_8)},
            {16, new byte[] {1, -2, 3, -4}},
        };
        ZSQLJNIRowSet reader = new ZSQLJNIRowSet();
        for (Object[] c : cases) {
            int col = (Integer) c[0];
            byte[] want = (byte[]) c[1];
            byte[] room = new byte[64];
            int n = reader.kivStmtGetData(stmt, col, rows.firstRowId, room);
            eq(want.length, n, "GetData length of column " + col + " " + Arrays.toString(room));
            eq(want, Arrays.copyOf(room, Math.max(n, 0)), "GetData bytes of column " + col);
            if (want.length < 2) continue;
            byte[] shortArray = new byte[want.length - 1];
            eq(want.length - 1, reader.kivStmtGetData(stmt, col, rows.firstRowId, shortArray),
               "GetData of column " + col + " into a short array");
            eq(Arrays.copyOf(want, want.length - 1), shortArray, "GetData bytes of column " + col + " cut");
        }
        // A decimal gives its 37-byte record: digits, exponent and sign.
        byte[] bcd = new byte[64];
        eq(37, reader.kivStmtGetData(stmt, 9, rows.firstRowId, bcd), "GetData length of a decimal");
        eq(8, (int) bcd[0], "decimal digits of -1234.5678");
        eq(4, (int) bcd[1], "decimal exponent");
        eq(-1, (int) bcd[3], "decimal sign");
        eq(new byte[] {1, 2, 3, 4, 5, 6, 7, 8}, Arrays.copyOfRange(bcd, 5, 13), "decimal digits");
        s_close();
    }

    /** Bad values from Java are refused, not read past. */
    static void badParameters() {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "SELECT id FROM t2 WHERE name = ?"), "prepare text query");
        ZSQLParam p = par(VARCHAR);
        eq(REMOTEERROR, s.kivStmtExecute(stmt, new ZSQLParam[] {p}, (short) 0), "a null getString");
        // A Java string that has no UTF-8 text is refused, not stored in the JNI's modified form.
        final int INVUTF = -10060;
        for (String bad : new String[] {"a\u0000b", "a\ud800b", "a\udc00", "\ud83d"}) {
            p.string = bad;
            eq(INVUTF, s.kivStmtExecute(stmt, new ZSQLParam[] {p}, (short) 0), "the text " + show(bad.toCharArray()));
        }
        eq(INVUTF, new ZSQLJNIStatement().kivStmtExecDirect(stmt, "SELECT id FROM t2\u0000", (short) 0),
           "an SQL text with U+0000");
        eq(OK, prep(s, "SELECT i32 FROM v WHERE ts = ?"), "prepare timestamp query");
        ZSQLParam t = par(TIMESTAMP);
        t.timestamp = new int[] {738001};
        eq(REMOTEERROR, s.kivStmtExecute(stmt, new ZSQLParam[] {t}, (short) 0), "a timestamp of one element");
        t.timestamp = null;
        eq(REMOTEERROR, s.kivStmtExecute(stmt, new ZSQLParam[] {t}, (short) 0), "a null timestamp");
        eq(OK, prep(s, "SELECT i32 FROM v WHERE g = ?"), "prepare uuid query");
        eq(REMOTEERROR, s.kivStmtExecute(stmt, new ZSQLParam[] {par(UUIDT)}, (short) 0), "a null UUID");
        eq(OK, prep(s, "SELECT i32 FROM v WHERE d4 = ?"), "prepare decimal query");
        eq(REMOTEERROR, s.kivStmtExecute(stmt, new ZSQLParam[] {par(BCD)}, (short) 0), "a null decimal");
        // A parameter the statement types by nothing takes the Java side's type.
        eq(OK, prep(s, "SELECT ? FROM t2"), "prepare untyped marker");
        ZSQLParam any = par(INT32);
        any.intValue = 41;
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {any}, (short) 0), "untyped marker executes");
        eq(1, any.calls.count("getType"), "getType asked");
        eq(41, fetch(stmt, 1).at(0, 0), "its value");
        s.kivStmtClose(stmt);
    }

    /** An INT32 parameter in mode 3 is bound for output, without a value; a query reads none. */
    static void outputParameter() {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "SELECT name FROM t2 WHERE id = ?"), "prepare");
        ZSQLParam p = par(INT32);
        p.modes = new short[] {3};
        eq(-15009, s.kivStmtExecute(stmt, new ZSQLParam[] {p}, (short) 0), "a query reads no output-only marker");
        eq(0, p.calls.count("getInt"), "no value read for output");
        eq(0, p.calls.count("setInt"), "no output delivered");
        eq(OK, s.kivStmtGetParamDescr(stmt, (short) 1), "kivStmtGetParamDescr");
        eq(3, s.paramMode, "bound as an output marker");
        s.kivStmtClose(stmt);
    }

    /** Output values of a CALL come back through the setters of the parameters in mode 2 or 3, each to its own. */
    static void callOutputs() {
        exec("CREATE PROCEDURE inc(INOUT x INT) BEGIN SET x = x + 1; END");
        exec("CREATE PROCEDURE mix(INOUT x INT, IN a INT, OUT y INT) BEGIN SET y = x * 100; SET x = x + a; END");
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "CALL mix(?, ?, ?)"), "prepare CALL mix");
        ZSQLParam x = par(INT32), a = par(INT32), y = par(INT32);
        x.modes = new short[] {2};
        x.intValue = 5;
        a.intValue = 10;
        y.modes = new short[] {3};
        y.intValue = -1; // not read: mode 3 binds for output only
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {x, a, y}, (short) 0), "CALL mix(5, 10, ?)");
        eq(0, y.calls.count("getInt"), "no value read for output");
        eq("setInt", y.outSetter, "OUT y through setInt");
        eq(500, y.out, "y = 5 * 100");
        eq("setInt", x.outSetter, "INOUT x through setInt");
        eq(15, x.out, "x = 5 + 10");
        eq(null, a.outSetter, "an input gets no output");
        // Again, with x now an input only: y's value still reaches y.
        x.modes = new short[] {1};
        x.outSetter = null;
        x.intValue = 7;
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {x, a, y}, (short) 0), "CALL mix(7, 10, ?)");
        eq(null, x.outSetter, "an input-only x gets no output");
        eq(700, y.out, "y = 7 * 100");
        // A NULL input-output value goes in and comes back through setNull.
        x.modes = new short[] {2};
        x.isNull = true;
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {x, a, y}, (short) 0), "CALL mix(NULL, 10, ?)");
        eq("setNull", x.outSetter, "NULL + 10");
        eq("setNull", y.outSetter, "NULL * 100");

        eq(OK, prep(s, "CALL inc(?)"), "prepare CALL inc");
        ZSQLParam io = par(INT32);
        io.modes = new short[] {2};
        io.intValue = 41;
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {io}, (short) 0), "CALL inc(41)");
        eq("setInt", io.outSetter, "INOUT value through setInt");
        eq(42, io.out, "41 + 1");
        // Mode 3 sends no value in, so the routine adds 1 to NULL.
        eq(OK, prep(s, "CALL inc(?)"), "prepare CALL inc again");
        ZSQLParam out = par(INT32);
        out.modes = new short[] {3};
        eq(OK, s.kivStmtExecute(stmt, new ZSQLParam[] {out}, (short) 0), "CALL inc with an output-only marker");
        eq(0, out.calls.count("getInt"), "no value read for output");
        eq("setNull", out.outSetter, "NULL + 1 comes out as NULL: " + out.out);
        s.kivStmtClose(stmt);
    }

    /** One type an output parameter hands back: the routine's SQL type, the marker's type, the value
     *  the Java side gives, and the setter and value it comes back through. */
    static final class OutCase {
        final String sql;
        final int type;
        final java.util.function.Consumer<ZSQLParam> give;
        final String setter;
        final Object want;
        OutCase(String sql, int type, java.util.function.Consumer<ZSQLParam> give, String setter, Object want) {
            this.sql = sql;
            this.type = type;
            this.give = give;
            this.setter = setter;
            this.want = want;
        }
        void check(ZSQLParam p, String what) {
            eq(setter, p.outSetter, what + " " + sql + " setter");
            if (want instanceof BigDecimal)
                eq(0, new BigDecimal((String) p.out).compareTo((BigDecimal) want), what + " " + sql + ": " + p.out);
            else
                eq(want, p.out, what + " " + sql);
        }
    }

    static final UUID OUT_UUID = UUID.fromString("00112233-4455-6677-8899-aabbccddeeff");
    static final OutCase[] OUT_CASES = {
        new OutCase("TINYINT", INT8, p -> p.byteValue = -7, "setByte", (byte) -7),
        new OutCase("BOOLEAN", BOOL, p -> p.booleanValue = true, "setBool", true),
        new OutCase("SMALLINT", INT16, p -> p.shortValue = -32768, "setShort", (short) -32768),
        new OutCase("INT", INT32, p -> p.intValue = 2147483647, "setInt", 2147483647),
        new OutCase("BIGINT", INT64, p -> p.longValue = -9007199254740993L, "setLong", -9007199254740993L),
        new OutCase("REAL", FLOAT, p -> p.floatValue = 1.5f, "setFloat", 1.5f),
        new OutCase("DOUBLE", DOUBLE, p -> p.doubleValue = 0.1, "setDouble", 0.1),
        new OutCase("DECIMAL(32,0)", BCD, p -> p.decimal = new BigDecimal("12345678901234567890123456789012"),
                    "setDecimal", new BigDecimal("12345678901234567890123456789012")),
        new OutCase("DECIMAL(20,4)", BCD, p -> p.decimal = new BigDecimal("-1234.5678"), "setDecimal",
                    new BigDecimal("-1234.5678")),
        new OutCase("DATE", DATE, p -> p.dateValue = 738000, "setDate", 738000),
        new OutCase("TIME", TIME, p -> p.timeValue = 450000000, "setTime", 450000000),
        new OutCase("TIMESTAMP", TIMESTAMP, p -> p.timestamp = new int[] {738001, 123456789}, "setTimestamp",
                    new int[] {738001, 123456789}),
        new OutCase("UUID", UUIDT, p -> p.guid = OUT_UUID, "setGuid", OUT_UUID.toString()),
        new OutCase("VARCHAR(20)", VARCHAR, p -> p.string = "gr\u00fc\u00dfe", "setString", "gr\u00fc\u00dfe"),
        new OutCase("VARBINARY(8)", VARBINARY, p -> p.bytes = new byte[] {0, 9, -128}, "setBinary",
                    new byte[] {0, 9, -128}),
    };

    /** Output values of every type come back through the setter of their type, from an input-output
     *  parameter (mode 2) that the routine leaves as it came, and from an output parameter (mode 3)
     *  that the routine sets from an input of the same type. */
    static void outputTypes() {
        final int n = OUT_CASES.length;
        StringBuilder inout = new StringBuilder("CREATE PROCEDURE echo(");
        StringBuilder copy = new StringBuilder("CREATE PROCEDURE copyout(");
        StringBuilder body = new StringBuilder();
        StringBuilder marks = new StringBuilder();
        for (int i = 0; i < n; ++i) {
            String sep = i == 0 ? "" : ", ";
            inout.append(sep).append("INOUT p").append(i).append(' ').append(OUT_CASES[i].sql);
            copy.append(sep).append("IN a").append(i).append(' ').append(OUT_CASES[i].sql);
            body.append("SET b").append(i).append(" = a").append(i).append("; ");
            marks.append(sep).append('?');
        }
        for (int i = 0; i < n; ++i) copy.append(", OUT b").append(i).append(' ').append(OUT_CASES[i].sql);
        exec(inout.append(") BEGIN END").toString());
        exec(copy.append(") BEGIN ").append(body).append("END").toString());

        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "CALL echo(" + marks + ")"), "prepare CALL echo");
        ZSQLParam[] ps = new ZSQLParam[n];
        for (int i = 0; i < n; ++i) {
            ps[i] = par(OUT_CASES[i].type);
            ps[i].modes = new short[] {2};
            OUT_CASES[i].give.accept(ps[i]);
        }
        eq(OK, s.kivStmtExecute(stmt, ps, (short) 0), "CALL echo");
        for (int i = 0; i < n; ++i) OUT_CASES[i].check(ps[i], "INOUT");

        eq(OK, prep(s, "CALL copyout(" + marks + ", " + marks + ")"), "prepare CALL copyout");
        ZSQLParam[] all = new ZSQLParam[2 * n];
        for (int i = 0; i < n; ++i) {
            all[i] = par(OUT_CASES[i].type);
            OUT_CASES[i].give.accept(all[i]);
            all[n + i] = par(OUT_CASES[i].type);
            all[n + i].modes = new short[] {3};
        }
        eq(OK, s.kivStmtExecute(stmt, all, (short) 0), "CALL copyout");
        for (int i = 0; i < n; ++i) {
            eq(null, all[i].outSetter, "an input " + OUT_CASES[i].sql + " gets no output");
            OUT_CASES[i].check(all[n + i], "OUT");
            for (String call : all[n + i].calls.log)
                check(!call.startsWith("get") || call.equals("getMode") || call.equals("getType"),
                      "OUT " + OUT_CASES[i].sql + ": no value read, but " + call);
        }
        s.kivStmtClose(stmt);
    }

    /** A BLOB parameter of an INSERT comes at execution; objects are read back in pieces. */
    static void largeObjects() throws Exception {
        exec("CREATE TABLE docs (id INT32, body BLOB, note CLOB)");
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "INSERT INTO docs VALUES (?, ?, ?)"), "prepare");
        ZSQLParam id = par(INT32);
        id.intValue = 1;
        byte[] body = new byte[1000];
        for (int i = 0; i < body.length; ++i) body[i] = (byte) (i * 7);
        String note = "large text object, read back in pieces of four bytes";
        eq(NEEDDATA, s.kivStmtExecute(stmt, new ZSQLParam[] {id, par(BLOB), par(CLOB)}, (short) 0), "needs data");
        eq(NEEDDATA, s.kivStmtParamData(stmt), "first ParamData");
        eq((short) 2, s.nextParam, "the BLOB first");
        eq(OK, s.kivStmtPutData(stmt, (short) 0, Arrays.copyOfRange(body, 0, 600)), "piece 1");
        eq(OK, s.kivStmtPutData(stmt, (short) 0, Arrays.copyOfRange(body, 600, 1000)), "piece 2");
        eq(NEEDDATA, s.kivStmtParamData(stmt), "second ParamData");
        eq((short) 3, s.nextParam, "the CLOB next");
        eq(OK, s.kivStmtPutData(stmt, (short) 0, note.getBytes(StandardCharsets.UTF_8)), "clob piece");
        eq(OK, s.kivStmtParamData(stmt), "executed");

        // The same marker type in a query is no data at execution: its bytes go at once.
        ZSQLJNIStatement q = new ZSQLJNIStatement();
        eq(OK, prep(q, "SELECT id FROM docs WHERE ? IS NOT NULL"), "prepare query with a marker");
        ZSQLParam b = par(BLOB);
        b.bytes = new byte[] {1, 2, 3};
        eq(OK, q.kivStmtExecute(stmt, new ZSQLParam[] {b}, (short) 0), "a BLOB marker of a query");
        eq(1, b.calls.count("getType"), "the untyped marker took the Java side's BLOB type");
        eq(1, b.calls.count("getBytes"), "its bytes read at once");
        eq(1, fetch(stmt, 10).at(0, 0), "the row");
        s_close();

        ZSQLJNIRowSet reader = new ZSQLJNIRowSet();
        eq(-1, reader.kivStmtGetData(stmt, 2, 1, new byte[8]), "GetData on a statement that is not fetching");
        exec("SELECT id, body, note FROM docs");
        // One row asked, not more: a rowset that runs into the end of the result is no longer
        // current for the SQL interface's piecewise read (it answers eSQL_ROWVALUE then).
        ZSQLJNIRowArray rows = fetch(stmt, 1);
        eq(Arrays.asList("setInt(0,0)", "setBlob(0,1)", "setClob(0,2)"), rows.cells, "object setters");
        long rowId = rows.firstRowId;
        eq("blob@" + rowId, rows.at(0, 1), "setBlob's row id locates the row");
        byte[] piece = new byte[64];
        java.io.ByteArrayOutputStream got = new java.io.ByteArrayOutputStream();
        for (int n; (n = reader.kivStmtGetData(stmt, 2, rowId, piece)) > 0;) got.write(piece, 0, n);
        eq(body, got.toByteArray(), "BLOB in pieces");
        // A CLOB piece with its terminator never runs past the array.
        byte[] small = new byte[5];
        StringBuilder sb = new StringBuilder();
        for (int n; (n = reader.kivStmtGetData(stmt, 3, rowId, small)) > 0;) {
            check(n <= small.length, "piece of " + n + " bytes in 5");
            check(small[n - 1] == 0, "piece ends in its terminator");
            sb.append(new String(small, 0, n - 1, StandardCharsets.UTF_8));
        }
        eq(note, sb.toString(), "CLOB in pieces");
        eq(-1, reader.kivStmtGetData(stmt, 3, rowId, new byte[1]), "a CLOB array without room for a character");

        // A value behind a pointer is copied from what it points to, bounded by the array.
        exec("SELECT id, name FROM t2 WHERE id = 1");
        ZSQLJNIRowArray one = fetch(stmt, 1);
        byte[] three = new byte[3];
        eq(3, reader.kivStmtGetData(stmt, 2, one.firstRowId, three), "text cut to the array");
        eq("one", new String(three, StandardCharsets.UTF_8), "the text's bytes");
        s.kivStmtClose(stmt);
    }

    /** A setter that throws: -15045 inside, the exception reaches Java, nothing is left behind. */
    static void throwingSetters() throws Exception {
        ZSQLJNIStatement lost = new ZSQLJNIStatement();
        lost.calls.throwOn = "setStmtHandle";
        throwsFromSetter(() -> lost.kivSqlAllocStmt(conn, false, false), "kivSqlAllocStmt");
        check(lost.stmtHandle != 0, "the handle was offered");
        eq(INVHANDLE, new ZSQLJNIStatement().kivStmtPrepare(lost.stmtHandle, "SELECT id FROM t2"),
           "the statement was freed again");

        ZSQLJNIStatement d = new ZSQLJNIStatement();
        eq(OK, prep(d, "SELECT id FROM t2 WHERE id = ?"), "prepare");
        d.calls.log.clear();
        d.calls.throwOn = "setParamMode";
        throwsFromSetter(() -> d.kivStmtGetParamDescr(stmt, (short) 1), "kivStmtGetParamDescr");
        eq(Arrays.asList("setParamMode"), d.calls.log, "no Java call after the exception");

        exec("SELECT id, name FROM t2 ORDER BY id");
        ZSQLJNIStatement c = new ZSQLJNIStatement();
        c.calls.throwOn = "setCursorStatus";
        throwsFromSetter(() -> c.kivStmtGetCursorStatus(stmt), "kivStmtGetCursorStatus");
        ZSQLJNIRowArray rows = new ZSQLJNIRowArray();
        rows.calls.throwOn = "setString";
        throwsFromSetter(() -> rows.kivStmtFetchScroll(stmt, FETCH_NEXT, 0, 10, 100), "kivStmtFetchScroll");
        eq(Arrays.asList("setInt(0,0)", "setString(0,1)"), rows.cells, "values before the throw delivered");
        s_close();

        ZSQLJNIStatement e = new ZSQLJNIStatement();
        eq(OK, prep(e, "INSERT INTO t2 VALUES (?, ?)"), "prepare insert");
        ZSQLParam id = par(INT32);
        id.intValue = 99;
        ZSQLParam name = par(VARCHAR);
        name.calls.throwOn = "getString";
        throwsFromSetter(() -> e.kivStmtExecute(stmt, new ZSQLParam[] {id, name}, (short) 0), "a throwing getter");
        exec("SELECT id FROM t2 WHERE id = 99");
        ZSQLJNIRowArray none = new ZSQLJNIRowArray();
        eq(NODATA, none.kivStmtFetchScroll(stmt, FETCH_NEXT, 0, 10, 100), "not executed");
    }

    static void s_close() { new ZSQLJNIStatement().kivStmtClose(stmt); }

    /** Handles from Java are checked before anything reads through them. */
    static void handlesChecked() {
        ZSQLJNIStatement s = newStmt();
        long freed = s.stmtHandle;
        s.kivStmtFree(freed);
        ZSQLJNIStatement t = new ZSQLJNIStatement();
        long[] bad = {0, freed, conn, 1, 0x7fffffffffffL};
        for (long h : bad) {
            eq(INVHANDLE, t.kivStmtPrepare(h, "SELECT id FROM t2"), "kivStmtPrepare " + h);
            eq(INVHANDLE, t.kivStmtExecute(h, null, (short) 0), "kivStmtExecute " + h);
            eq(INVHANDLE, t.kivStmtGetRowCount(h), "kivStmtGetRowCount " + h);
            eq(INVHANDLE, new ZSQLJNIRowArray().kivStmtFetchScroll(h, FETCH_NEXT, 0, 10, 10), "fetch " + h);
            eq(-1, new ZSQLJNIRowSet().kivStmtGetData(h, 1, 1, new byte[4]), "GetData " + h);
            t.kivStmtFree(h);
            t.kivStmtClose(h);
        }
        eq(0, t.calls.log.size(), "no setter called");
        ZSQLJNI c = new ZSQLJNI();
        for (long h : new long[] {0, stmt, freed}) {
            eq(INVHANDLE, c.kivSqlTransStatus(h), "kivSqlTransStatus " + h);
            eq(INVHANDLE, c.kivSqlConnect(h, null), "kivSqlConnect " + h);
            eq(INVHANDLE, new ZSQLJNIStatement().kivSqlAllocStmt(h, false, false), "kivSqlAllocStmt " + h);
        }
    }

    /** Errors: the last error, the texts of a code, and a code without any. */
    static void errors() {
        ZSQLJNIStatement s = new ZSQLJNIStatement();
        s_close();
        check(s.kivStmtExecDirect(stmt, "SELECT nosuch FROM t2", (short) 0) < 0, "a failing query");
        eq(0, s.calls.log.size(), "no details of a failure");
        eq(OK, s.kivStmtGetLastError(stmt), "kivStmtGetLastError");
        check(s.errorCode < 0, "its code " + s.errorCode);
        check(s.errorInfoMsg.toUpperCase().contains("NOSUCH"), "its text: " + s.errorInfoMsg);
        ZSQLJNI c = new ZSQLJNI();
        eq(OK, c.kivSqlGetLastError(conn), "kivSqlGetLastError");
        eq(s.errorCode, c.errorCode, "the connection's last error");
        eq(OK, c.kivGetErrorMsg(s.errorCode), "kivGetErrorMsg");
        check(c.sqlState != null && c.sqlState.length() == 5, "an SQLSTATE: " + c.sqlState);
        check(c.errMsg != null && !c.errMsg.isEmpty(), "a message");
        // A text longer than the bridge's buffer reaches Java as its first 1,023 bytes.
        StringBuilder name = new StringBuilder("c");
        for (int i = 0; i < 1100; ++i) name.append('x');
        check(s.kivStmtExecDirect(stmt, "SELECT " + name + " FROM t2", (short) 0) < 0, "a query naming a long column");
        eq(OK, s.kivStmtGetLastError(stmt), "kivStmtGetLastError of a long text");
        eq(1023, s.errorInfoMsg.length(), "text cut to 1,023 bytes");
        ZSQLJNI none = new ZSQLJNI();
        eq(NOTFOUND, none.kivGetErrorMsg(123456), "a code without an entry");
        eq(0, none.calls.log.size(), "no setter for it");
        exec("COMMIT");
        eq(OK, c.kivSqlTransStatus(conn), "kivSqlTransStatus");
        eq((short) 0, c.transStatus, "no transaction");
        exec("START TRANSACTION");
        eq(OK, c.kivSqlTransStatus(conn), "kivSqlTransStatus in a transaction");
        eq((short) 2, c.transStatus, "an update transaction");
        eq(OK, c.kivSqlEndRollback(conn), "kivSqlEndRollback");
    }

    /** Savepoints, commit, options, the temporary directory, parameter names and further results
     *  through their natives. */
    static void connectionNatives() {
        exec("CREATE TABLE sp (n INT32)");
        ZSQLJNI c = new ZSQLJNI();
        exec("START TRANSACTION");
        exec("INSERT INTO sp VALUES (1)");
        eq(OK, c.kivSqlSavepoint(conn, "a"), "kivSqlSavepoint");
        exec("INSERT INTO sp VALUES (2)");
        eq(OK, c.kivSqlRollbackToSavepoint(conn, "a"), "kivSqlRollbackToSavepoint");
        eq(OK, c.kivSqlSavepoint(conn, "b"), "a second savepoint");
        exec("INSERT INTO sp VALUES (3)");
        eq(OK, c.kivSqlRelease(conn, "b"), "kivSqlRelease");
        check(c.kivSqlRelease(conn, "b") < 0, "a released savepoint is gone");
        eq(OK, c.kivSqlEnd(conn), "kivSqlEnd");
        eq(OK, c.kivSqlTransStatus(conn), "kivSqlTransStatus");
        eq((short) 0, c.transStatus, "no transaction after kivSqlEnd");
        exec("START TRANSACTION");
        exec("INSERT INTO sp VALUES (4)");
        eq(OK, c.kivSqlEndRollback(conn), "kivSqlEndRollback");
        exec("SELECT n FROM sp ORDER BY n");
        ZSQLJNIRowArray rows = fetch(stmt, 10);
        eq(2, rows.fetchedRows, "the rows committed, without those rolled back");
        eq(1, rows.at(0, 0), "row before the savepoint");
        eq(3, rows.at(1, 0), "row after the rollback to it");
        ZSQLJNIStatement more = new ZSQLJNIStatement();
        eq(NODATA, more.kivStmtMoreResults(stmt), "a query has no further results");
        s_close();

        final int INVOPTION = -10061;
        eq(OK, c.kivSqlSetOption(conn, "timeout", "7"), "kivSqlSetOption");
        eq(INVOPTION, c.kivSqlSetOption(conn, "nosuchkey", "1"), "kivSqlSetOption of an unknown key");
        eq(OK, c.kivSqlSetOptions(conn, "timeout=9;debugmode=0"), "kivSqlSetOptions");
        eq(INVOPTION, c.kivSqlSetOptions(conn, "nosuchkey=1"), "kivSqlSetOptions of an unknown key");
        eq(OK, c.setTmpPath(System.getProperty("java.io.tmpdir")), "setTmpPath");

        ZSQLJNIStatement s = new ZSQLJNIStatement();
        eq(OK, prep(s, "SELECT n FROM sp WHERE n = :Who OR n = :who2"), "prepare named markers");
        eq(OK, s.kivStmtGetParamName(stmt, (short) 2), "kivStmtGetParamName");
        check("who2".equalsIgnoreCase(s.paramName), "the marker's name: " + s.paramName);
        check(s.kivStmtGetParamName(stmt, (short) 3) < 0, "a marker that does not exist");
        eq(OK, prep(s, "SELECT n FROM sp WHERE n = ?"), "prepare a marker without a name");
        eq(OK, s.kivStmtGetParamName(stmt, (short) 1), "kivStmtGetParamName of an unnamed marker");
        eq("", s.paramName, "no name");
        s.kivStmtClose(stmt);
    }

    /** 10,000 rows in one rowset: -Xcheck:jni reports local references that pile up. */
    static void bigRowset() {
        exec("CREATE TABLE big (n INT32, s VARCHAR(12), b VARBINARY(4))");
        exec("START TRANSACTION");
        ZSQLJNIStatement s = newStmt();
        eq(OK, s.kivStmtPrepare(s.stmtHandle, "INSERT INTO big VALUES (?, ?, ?)"), "prepare");
        for (int i = 0; i < 10000; ++i) {
            ZSQLParam n = par(INT32);
            n.intValue = i;
            ZSQLParam t = par(VARCHAR);
            t.string = "r" + i;
            ZSQLParam b = par(VARBINARY);
            b.bytes = new byte[] {(byte) i, (byte) (i >> 8)};
            eq(OK, s.kivStmtExecute(s.stmtHandle, new ZSQLParam[] {n, t, b}, (short) 0), "insert " + i);
        }
        s.kivStmtFree(s.stmtHandle);
        exec("COMMIT");
        exec("SELECT n, s, b FROM big ORDER BY n");
        ZSQLJNIRowArray rows = new ZSQLJNIRowArray();
        rows.logCells = false;
        eq(OK, rows.kivStmtFetchScroll(stmt, FETCH_NEXT, 0, 10000, 0), "one rowset of 10,000");
        eq(10000, rows.fetchedRows, "rows");
        eq(30001, rows.calls.log.size(), "one setter a value");
        eq(9999, rows.at(9999, 0), "last row");
        eq("r9999", rows.at(9999, 1), "last text");
        eq(new byte[] {(byte) 9999, (byte) (9999 >> 8)}, rows.at(9999, 2), "last bytes");
    }

    /** A connection with a file server of its own. */
    static void ownServer() {
        ZSQLJNI c = new ZSQLJNI();
        eq(OK, c.kivAllocConn(), "kivAllocConn");
        check(c.connHandle != 0, "a connection");
        eq(OK, c.kivSqlConnect(c.connHandle, null), "connect");
        eq(OK, c.kivSqlDisconnect(c.connHandle), "kivSqlDisconnect");
        eq(OK, c.kivSqlConnect(c.connHandle, null), "connect again after the disconnect");
        eq(OK, c.kivSqlFree(c.connHandle), "free");
        eq(INVHANDLE, c.kivSqlFree(c.connHandle), "freed once");
    }

    /** The last users go; a third free finds none. */
    static void freeAll() {
        new ZSQLJNIStatement().kivStmtFree(stmt);
        eq(OK, first.kivSqlFree(conn), "kivSqlFree");
        eq(OK, first.tfsFree(first.tfsHandle), "first tfsFree");
        eq(OK, second.tfsFree(second.tfsHandle), "second tfsFree frees the server");
        eq(FCNSEQ, second.tfsFree(second.tfsHandle), "a third tfsFree");
    }

    /** Eight threads allocate and free the shared server at once. */
    static void threads() throws Exception {
        final int perThread = 20;
        AtomicInteger bad = new AtomicInteger();
        List<String> faults = java.util.Collections.synchronizedList(new ArrayList<>());
        Thread[] ts = new Thread[8];
        for (int i = 0; i < ts.length; ++i) {
            ts[i] = new Thread(() -> {
                ZSQLJNI z = new ZSQLJNI();
                for (int k = 0; k < perThread; ++k) {
                    int rc = z.kivAllocTFS(options);
                    if (rc != OK || z.tfsHandle == 0) { bad.incrementAndGet(); faults.add("alloc " + rc); continue; }
                    z.tfsForConn = z.tfsHandle;
                    if ((rc = z.tfsAllocSql()) != OK) { bad.incrementAndGet(); faults.add("conn " + rc); }
                    else if ((rc = z.kivSqlFree(z.connHandle)) != OK) { bad.incrementAndGet(); faults.add("free " + rc); }
                    if ((rc = z.tfsFree(z.tfsHandle)) != OK) { bad.incrementAndGet(); faults.add("tfsFree " + rc); }
                }
            });
        }
        for (Thread t : ts) t.start();
        for (Thread t : ts) t.join();
        eq(0, bad.get(), "thread faults " + faults);
        eq(FCNSEQ, new ZSQLJNI().tfsFree(1), "no user left");
    }

    public static void main(String[] args) throws Exception {
        docroot = args[0];
        options = "tfstype=embed;docroot='" + docroot + "'";
        System.loadLibrary("kivjdbcjni");
        Object[][] scenarios = {
            {"sharedServer", (Scenario) BridgeTest::sharedServer},
            {"rowset", (Scenario) BridgeTest::rowset},
            {"describe", (Scenario) BridgeTest::describe},
            {"valuesRoundTrip", (Scenario) BridgeTest::valuesRoundTrip},
            {"getDataValues", (Scenario) BridgeTest::getDataValues},
            {"badParameters", (Scenario) BridgeTest::badParameters},
            {"outputParameter", (Scenario) BridgeTest::outputParameter},
            {"callOutputs", (Scenario) BridgeTest::callOutputs},
            {"outputTypes", (Scenario) BridgeTest::outputTypes},
            {"largeObjects", (Scenario) BridgeTest::largeObjects},
            {"throwingSetters", (Scenario) BridgeTest::throwingSetters},
            {"handlesChecked", (Scenario) BridgeTest::handlesChecked},
            {"errors", (Scenario) BridgeTest::errors},
            {"connectionNatives", (Scenario) BridgeTest::connectionNatives},
            {"bigRowset", (Scenario) BridgeTest::bigRowset},
            {"ownServer", (Scenario) BridgeTest::ownServer},
            {"freeAll", (Scenario) BridgeTest::freeAll},
            {"threads", (Scenario) BridgeTest::threads},
        };
        int passed = 0, failed = 0;
        for (Object[] s : scenarios) {
            try {
                ((Scenario) s[1]).run();
                ++passed;
                System.out.println("ok   " + s[0]);
            } catch (Throwable t) {
                ++failed;
                System.out.println("FAIL " + s[0] + ": " + t);
                if (!(t instanceof Failure)) t.printStackTrace(System.out);
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
