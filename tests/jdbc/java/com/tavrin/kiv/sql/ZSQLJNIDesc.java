package com.tavrin.kiv.sql;

/** Result-column description natives; setters record. */
public class ZSQLJNIDesc {
    final Calls calls = new Calls();
    String dbName, name, tableName;
    short nullable, prec, scale;
    int type, width;

    native int kivStmtGetColDescr(long handle, short colno);
    native int kivStmtGetTableName(long handle, short colno);

    void setDbName(String s) { dbName = s; calls.record("setDbName"); }
    void setName(String s) { name = s; calls.record("setName"); }
    void setNullable(short n) { nullable = n; calls.record("setNullable"); }
    void setPrec(short p) { prec = p; calls.record("setPrec"); }
    void setScale(short s) { scale = s; calls.record("setScale"); }
    void setTableName(String s) { tableName = s; calls.record("setTableName"); }
    void setType(int t) { type = t; calls.record("setType"); }
    void setWidth(int w) { width = w; calls.record("setWidth"); }
}
