package com.tavrin.kiv.sql;

/** Reads one column of a fetched row, large objects piece by piece. */
public class ZSQLJNIRowSet {
    native int kivStmtGetData(long handle, int colno, long rowid, byte[] data);
}
