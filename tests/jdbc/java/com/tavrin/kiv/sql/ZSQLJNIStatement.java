package com.tavrin.kiv.sql;

/** Statement natives; setters record what the bridge hands back. */
public class ZSQLJNIStatement {
    final Calls calls = new Calls();
    long stmtHandle, numRows;
    short cursorStatus, nextParam, numCols, numParms, type;
    int errorCode, paramLen, paramMode, paramType;
    String errorInfoMsg, paramName;
    boolean paramNullable;
    int keyColumnId;
    String keyColumnName;
    long[] keys;

    native int kivSqlAllocStmt(long handle, boolean cursorScrollable, boolean cursorUpdateable);
    native void kivStmtFree(long handle);
    native void kivStmtClose(long handle);
    native int kivStmtPrepare(long handle, String str);
    native int kivStmtExecDirect(long handle, String str, short needKeys);
    native int kivStmtMoreResults(long handle);
    native int kivStmtGetRowCount(long handle);
    native int kivStmtGetCursorStatus(long handle);
    native int kivStmtGetLastError(long handle);
    native int kivStmtParamDesc(long handle, short parno);
    native int kivStmtGetParamDescr(long handle, short param);
    native int kivStmtGetParamName(long handle, short param);
    native int kivStmtExecute(long handle, ZSQLParam[] params, short needKeys);
    native int kivStmtParamData(long handle);
    native int kivStmtPutData(long handle, short type, byte[] data);

    void setCursorStatus(short s) { cursorStatus = s; calls.record("setCursorStatus"); }
    void setErrorCode(int c) { errorCode = c; calls.record("setErrorCode"); }
    void setErrorInfoMsg(String s) { errorInfoMsg = s; calls.record("setErrorInfoMsg"); }
    void setNextParam(short p) { nextParam = p; calls.record("setNextParam"); }
    void setNumCols(short n) { numCols = n; calls.record("setNumCols"); }
    void setNumParms(short n) { numParms = n; calls.record("setNumParms"); }
    void setNumRows(long n) { numRows = n; calls.record("setNumRows"); }
    void setParamLen(int n) { paramLen = n; calls.record("setParamLen"); }
    void setParamMode(int m) { paramMode = m; calls.record("setParamMode"); }
    void setParamName(String s) { paramName = s; calls.record("setParamName"); }
    void setParamNullable(boolean b) { paramNullable = b; calls.record("setParamNullable"); }
    void setParamType(int t) { paramType = t; calls.record("setParamType"); }
    void setStmtHandle(long h) { stmtHandle = h; calls.record("setStmtHandle"); }
    void setType(short t) { type = t; calls.record("setType"); }
    void setGeneratedKeys(int columnId, String columnName, long[] rowIds) {
        keyColumnId = columnId;
        keyColumnName = columnName;
        keys = rowIds;
        calls.record("setGeneratedKeys");
    }
}
