package com.tavrin.kiv.sql;

/**
 * The Java side of the JNI fetch benchmark (bench/jdbc_fetch_bench.cpp):
 * fetches every row of a statement the benchmark executed, in rowsets,
 * through the bridge, as a driver would: a new row array per rowset, every
 * value handed to it by its setter and kept, without the test's log of the
 * calls.
 */
public final class FetchDriver {
    static {
        System.loadLibrary("kivjdbcjni");
    }

    private FetchDriver() {}

    /** Rows fetched; throws when the fetch fails or a row is wrong. */
    static long fetchAll(long stmt, int rowsetSize) {
        long rows = 0, sum = 0;
        for (;;) {
            ZSQLJNIRowArray a = new ZSQLJNIRowArray();
            a.logCells = false;
            a.recordCalls = false;
            a.columns = 2;
            int rc = a.kivStmtFetchScroll(stmt, 0, 0, rowsetSize, 0);
            if (rc == 10009) break;
            if (rc != 0) throw new IllegalStateException("kivStmtFetchScroll: " + rc);
            for (int r = 0; r < a.fetchedRows; ++r) {
                sum += (Integer) a.at(r, 0);
                if (((String) a.at(r, 1)).isEmpty()) throw new IllegalStateException("empty text");
            }
            rows += a.fetchedRows;
        }
        if (sum != rows * (rows - 1) / 2) throw new IllegalStateException("sum " + sum + " of " + rows + " rows");
        return rows;
    }
}
