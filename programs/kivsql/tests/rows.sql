-- Rows a helper wrote into table t0 (keys 1 to 12) through the core.
SELECT k, v FROM t0 WHERE k > 5 ORDER BY k DESC;
SELECT COUNT(*) AS n FROM t0;
SELECT k, k * 1000 AS thousands, v FROM t0 WHERE k < 4;
SELECT k FROM t0 WHERE k > 100;
