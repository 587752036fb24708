package com.tavrin.kiv.sql;

import java.util.ArrayList;
import java.util.List;

/** A fetched rowset: setters record each value at (row, column). */
public class ZSQLJNIRowArray {
    final Calls calls = new Calls();
    /** Keep a log of "setter(r,c)" entries (off for large rowsets). */
    boolean logCells = true;
    /** Record every setter call in calls (off where a benchmark wants a driver's own work only). */
    boolean recordCalls = true;
    /** The width of each row when known beforehand; 0 grows rows as their values come. */
    int columns;
    final List<String> cells = new ArrayList<>();
    int fetchedRows;
    long firstRowId;
    Object[][] values = new Object[0][];
    int maxFieldSize;

    native int kivStmtFetchScroll(long handle, int fetchOrientation, int rowNumber, int maxRows, int maxFieldSize);

    private void put(String setter, int r, int c, Object v) {
        if (logCells) cells.add(setter + "(" + r + "," + c + ")");
        if (recordCalls) calls.record(setter);
        if (r >= values.length) throw new IllegalStateException(setter + " beyond the fetched rows: " + r);
        Object[] row = values[r];
        if (c >= row.length) {
            Object[] grown = new Object[c + 1];
            System.arraycopy(row, 0, grown, 0, row.length);
            values[r] = row = grown;
        }
        row[c] = v;
    }

    Object at(int r, int c) { return values[r].length > c ? values[r][c] : null; }

    void setFetchedRows(int n, long rowId) {
        fetchedRows = n;
        firstRowId = rowId;
        values = new Object[n][];
        for (int i = 0; i < n; ++i) values[i] = new Object[columns];
        if (recordCalls) calls.record("setFetchedRows");
    }
    void setBlob(int r, int c, long rowId, int max) { maxFieldSize = max; put("setBlob", r, c, "blob@" + rowId); }
    void setBool(int r, int c, boolean v) { put("setBool", r, c, v); }
    void setByte(int r, int c, byte v) { put("setByte", r, c, v); }
    void setBytes(int r, int c, byte[] v, int max) { maxFieldSize = max; put("setBytes", r, c, v); }
    void setClob(int r, int c, long rowId, int max) { maxFieldSize = max; put("setClob", r, c, "clob@" + rowId); }
    void setDate(int r, int c, int v) { put("setDate", r, c, v); }
    void setDecimal(int r, int c, String v) { put("setDecimal", r, c, v); }
    void setDouble(int r, int c, double v) { put("setDouble", r, c, v); }
    void setFloat(int r, int c, float v) { put("setFloat", r, c, v); }
    void setGuid(int r, int c, String v) { put("setGuid", r, c, v); }
    void setInt(int r, int c, int v) { put("setInt", r, c, v); }
    void setLong(int r, int c, long v) { put("setLong", r, c, v); }
    void setNClob(int r, int c, long rowId, int max) { maxFieldSize = max; put("setNClob", r, c, "nclob@" + rowId); }
    void setNull(int r, int c) { put("setNull", r, c, "NULL"); }
    void setShort(int r, int c, short v) { put("setShort", r, c, v); }
    void setString(int r, int c, String v, int max) { maxFieldSize = max; put("setString", r, c, v); }
    void setTime(int r, int c, int v) { put("setTime", r, c, v); }
    void setTimestamp(int r, int c, int[] v) { put("setTimestamp", r, c, v); }
}
