package com.tavrin.kiv.sql;

/** Connection natives; setters record what the bridge hands back. */
public class ZSQLJNI {
    final Calls calls = new Calls();
    long connHandle, tfsHandle;
    String errMsg, errorInfoMsg, sqlState;
    int errorCode;
    short transStatus;
    /** What getTFSHandle answers. */
    long tfsForConn;

    native int setTmpPath(String path);
    native int kivAllocTFS(String options);
    native int tfsFree(long tfs_handle);
    native int tfsAllocSql();
    native int kivAllocConn();
    native int kivSqlConnect(long handle, String dbname);
    native int kivSqlDisconnect(long handle);
    native int kivSqlFree(long handle);
    native int kivSqlEnd(long handle);
    native int kivSqlEndRollback(long handle);
    native int kivSqlSavepoint(long handle, String id);
    native int kivSqlRelease(long handle, String id);
    native int kivSqlRollbackToSavepoint(long handle, String id);
    native int kivSqlSetOption(long handle, String keyword, String option);
    native int kivSqlSetOptions(long handle, String options);
    native int kivSqlTransStatus(long handle);
    native int kivSqlGetLastError(long handle);
    native int kivGetErrorMsg(int err);

    void setConnHandle(long h) { connHandle = h; calls.record("setConnHandle"); }
    void setTFSHandle(long h) { tfsHandle = h; calls.record("setTFSHandle"); }
    void setErrMsg(String s) { errMsg = s; calls.record("setErrMsg"); }
    void setErrorCode(int c) { errorCode = c; calls.record("setErrorCode"); }
    void setErrorInfoMsg(String s) { errorInfoMsg = s; calls.record("setErrorInfoMsg"); }
    void setSQLState(String s) { sqlState = s; calls.record("setSQLState"); }
    void setTransStatus(short s) { transStatus = s; calls.record("setTransStatus"); }
    long getTFSHandle() { calls.record("getTFSHandle"); return tfsForConn; }
}
