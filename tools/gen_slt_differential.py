#!/usr/bin/env python3
"""gen_slt_differential.py - writes the differential logic-test files of the
SQL regression suite, tests/sql/slt/differential_*.slt.

Each file makes the same three tables and rows (t1: 300 rows of small
integers, short texts with the empty one among them and multiples of 0.25,
each column NULL now and then; t2: 400 rows pointing at t1, some at no row
of it, and at t3; t3: 20 rows in 4 groups) through CREATE TABLE, CREATE
INDEX and one INSERT a row, then runs its queries. Only queries whose
meaning the two dialects share are here (functions they spell differently
as two records of one label, SQLite's spelling and the engine's): NULL sorts first ascending and last
descending in both, texts compare by bytes, every column of a grouped
select list is a grouping column or an aggregate, and the sums behind AVG
are exact.

The files are written without results; kivslt --sqlite then fills them in:

    tools/gen_slt_differential.py
    build/asan/programs/kivslt/kivslt --sqlite tests/sql/slt/differential_*.slt

The type letter of each column is what SQLite's values are (a column with
a floating value R, else with an integer I, else T); Python's sqlite3
module runs the queries for that.

Usage: gen_slt_differential.py [OUTDIR]   (default tests/sql/slt)
"""
import os
import sqlite3
import sys

SET, ORDERED = "SET", "ORDERED"

# (order, sql): SET compares the rows as a multiset (rowsort), ORDERED row
# by row; a number n orders the rows by their first n columns only (ties in
# any order): the rows are compared as a multiset, and the query of
# KEY_ONLY[sql] checks the order of those columns.
CASES = {
    "where": [
        # comparisons and their combinations
        (SET, "SELECT id, a, b FROM t1 WHERE a = 3"),
        (SET, "SELECT id, b FROM t1 WHERE b <> 4"),
        (SET, "SELECT id FROM t1 WHERE b < 0"),
        (SET, "SELECT id FROM t1 WHERE b <= 2 AND a >= 7"),
        (SET, "SELECT id, s FROM t1 WHERE s > 'ab'"),
        (SET, "SELECT id, r FROM t1 WHERE r >= 2.5"),
        (SET, "SELECT id FROM t1 WHERE a = 1 OR b = 1"),
        (SET, "SELECT id FROM t1 WHERE NOT (a = 1 OR b > 10)"),
        (SET, "SELECT id FROM t1 WHERE NOT (a <> 2)"),
        (SET, "SELECT id FROM t1 WHERE (a < 3 AND b > 5) OR (s = 'z' AND NOT (b < 0))"),
        (SET, "SELECT id, a, b FROM t1 WHERE a > b"),
        # BETWEEN and IN
        (SET, "SELECT id FROM t1 WHERE id BETWEEN 50 AND 80"),
        (SET, "SELECT id, b FROM t1 WHERE b NOT BETWEEN 0 AND 10"),
        (SET, "SELECT id, s FROM t1 WHERE s BETWEEN 'a' AND 'b'"),
        (SET, "SELECT id FROM t1 WHERE a IN (1, 4, 9)"),
        (SET, "SELECT id FROM t1 WHERE s IN ('', 'bob')"),
        (SET, "SELECT id, a FROM t1 WHERE a NOT IN (0, 1, 2, 3)"),
        (SET, "SELECT id FROM t1 WHERE a IN (2, NULL)"),
        (SET, "SELECT id FROM t1 WHERE a NOT IN (2, NULL)"),
        # IS NULL
        (SET, "SELECT id FROM t1 WHERE a IS NULL"),
        (SET, "SELECT id, a FROM t1 WHERE a IS NOT NULL AND s IS NULL"),
        (SET, "SELECT id FROM t1 WHERE NOT (a = 3)"),
    ],
    "order": [
        # ORDER BY: NULLs first ascending, last descending
        (ORDERED, "SELECT id, a FROM t1 ORDER BY a, id"),
        (ORDERED, "SELECT id, a FROM t1 ORDER BY a DESC, id"),
        (ORDERED, "SELECT a, b, id FROM t1 ORDER BY a DESC, b, id DESC"),
        (ORDERED, "SELECT s, id FROM t1 ORDER BY s, id"),
        (ORDERED, "SELECT s, r, id FROM t1 ORDER BY s DESC, r DESC, id"),
        (1, "SELECT a, id FROM t1 ORDER BY a"),
        (1, "SELECT r, id FROM t1 ORDER BY r DESC"),
        (2, "SELECT b, s, id FROM t1 WHERE a = 4 ORDER BY 2 DESC, 1"),
        (ORDERED, "SELECT id FROM t1 ORDER BY 1 DESC"),
        # DISTINCT
        (SET, "SELECT DISTINCT a FROM t1"),
        (SET, "SELECT DISTINCT a, s FROM t1"),
        (ORDERED, "SELECT DISTINCT s FROM t1 ORDER BY s"),
        (ORDERED, "SELECT DISTINCT a FROM t1 WHERE b > 0 ORDER BY a DESC"),
        # LIMIT applies to the sorted rows
        (ORDERED, "SELECT id, b FROM t1 ORDER BY b DESC, id LIMIT 7"),
        (ORDERED, "SELECT id, a FROM t1 WHERE a IS NOT NULL ORDER BY a, id DESC LIMIT 12"),
        (ORDERED, "SELECT t2.id, t3.id FROM t2, t3 WHERE t3.id = t2.c ORDER BY t3.id DESC, t2.id LIMIT 15"),
        (ORDERED, "SELECT DISTINCT b FROM t1 ORDER BY b LIMIT 5"),
    ],
    "aggregate": [
        # COUNT
        (ORDERED, "SELECT COUNT(*) FROM t1"),
        (ORDERED, "SELECT COUNT(a) FROM t1"),
        (ORDERED, "SELECT COUNT(*), COUNT(a), COUNT(s), COUNT(r) FROM t1 WHERE b > 3"),
        (ORDERED, "SELECT COUNT(*) FROM t1 WHERE a IS NULL"),
        (ORDERED, "SELECT COUNT(*), COUNT(b) FROM t1 WHERE id > 1000"),
        (ORDERED, "SELECT COUNT(DISTINCT a) FROM t1"),
        (SET, "SELECT a, COUNT(*), COUNT(b) FROM t1 GROUP BY a"),
        # aggregates over the whole input: NULL arguments skipped, NULL over no row
        (ORDERED, "SELECT COUNT(*), SUM(a), MIN(a), MAX(a), SUM(b), MIN(b), MAX(b) FROM t1"),
        (ORDERED, "SELECT SUM(r), MIN(r), MAX(r), MIN(s), MAX(s) FROM t1"),
        (ORDERED, "SELECT AVG(a), AVG(b), AVG(r) FROM t1"),
        (ORDERED, "SELECT COUNT(*), SUM(a), AVG(b), MIN(s), MAX(r) FROM t1 WHERE id > 1000"),
        (ORDERED, "SELECT SUM(a), MAX(s), AVG(r) FROM t1 WHERE a IS NULL"),
        (ORDERED, "SELECT COUNT(DISTINCT b), SUM(DISTINCT a), AVG(DISTINCT b), COUNT(DISTINCT s), SUM(DISTINCT r) FROM t1"),
        (ORDERED, "SELECT MIN(DISTINCT b), MAX(DISTINCT s), AVG(DISTINCT a) FROM t1 WHERE b > 3"),
        (ORDERED, "SELECT SUM(b * 2), MAX(b) - MIN(b), SUM(a + b) FROM t1"),
        # GROUP BY one and two columns (the NULLs of a grouping column form one group)
        (SET, "SELECT a, COUNT(*), SUM(b), MIN(b), MAX(b), AVG(b) FROM t1 GROUP BY a"),
        (SET, "SELECT s, SUM(r), MIN(r), MAX(a), AVG(r) FROM t1 GROUP BY s"),
        (SET, "SELECT a, s, COUNT(*), SUM(b), MAX(r) FROM t1 GROUP BY a, s"),
        (ORDERED, "SELECT a, s, COUNT(*) FROM t1 GROUP BY a, s ORDER BY 1, 2"),
        (ORDERED, "SELECT s, a, MIN(b) FROM t1 GROUP BY a, s ORDER BY 1 DESC, 2 DESC"),
        (SET, "SELECT a, COUNT(DISTINCT s), SUM(DISTINCT b), AVG(DISTINCT r) FROM t1 GROUP BY a"),
        (ORDERED, "SELECT a, SUM(b) FROM t1 WHERE b > 0 GROUP BY a ORDER BY 2 DESC, 1 LIMIT 4"),
        (SET, "SELECT grp, COUNT(*), COUNT(DISTINCT label), MIN(label) FROM t3 GROUP BY grp"),
        (SET, "SELECT t3.grp, SUM(t2.c), COUNT(DISTINCT t2.t1_id), AVG(t2.c) FROM t2 JOIN t3 ON t3.id = t2.c GROUP BY t3.grp"),
        (SET, "SELECT t1.a, t2.s, COUNT(*), MAX(t2.c) FROM t1 JOIN t2 ON t2.t1_id = t1.id GROUP BY t1.a, t2.s"),
        (SET, "SELECT t2.c, COUNT(t1.id), SUM(t1.b) FROM t2 LEFT JOIN t1 ON t1.id = t2.t1_id GROUP BY t2.c"),
        # HAVING on aggregates and on grouping columns
        (SET, "SELECT a, SUM(b) FROM t1 GROUP BY a HAVING SUM(b) > 230"),
        (ORDERED, "SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING COUNT(*) >= 28 ORDER BY 2 DESC, 1"),
        (SET, "SELECT a, MAX(s) FROM t1 GROUP BY a HAVING a > 4"),
        (SET, "SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING a IS NULL OR MIN(b) < -4"),
        (ORDERED, "SELECT s, AVG(r) FROM t1 GROUP BY s HAVING AVG(r) > 0 ORDER BY 1"),
        (SET, "SELECT a, s, SUM(b) FROM t1 GROUP BY a, s HAVING COUNT(*) > 4 AND s <> 'a'"),
        (SET, "SELECT a, COUNT(r) FROM t1 GROUP BY a HAVING MAX(r) IS NULL OR SUM(r) < 0"),
        (SET, "SELECT t1.a, COUNT(*) FROM t1 JOIN t2 ON t2.t1_id = t1.id GROUP BY t1.a HAVING COUNT(DISTINCT t2.s) = 8"),
    ],
    "join": [
        # joins on keys
        (SET, "SELECT t1.id, t2.id FROM t1, t2 WHERE t2.t1_id = t1.id AND t1.a = 3"),
        (SET, "SELECT t1.id, t2.id, t2.c FROM t1 JOIN t2 ON t2.t1_id = t1.id WHERE t2.c < 5"),
        (SET, "SELECT t2.id, t3.label FROM t2 JOIN t3 ON t3.id = t2.c WHERE t2.id <= 100"),
        (SET, "SELECT t1.id, t2.id, t3.id FROM t1, t2, t3 WHERE t2.t1_id = t1.id AND t3.id = t2.c AND t3.grp = 1"),
        (SET, "SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.t1_id = t1.id WHERE t1.a = 5"),
        (SET, "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t2.t1_id = t1.id WHERE t1.s = t2.s"),
        (ORDERED, "SELECT COUNT(*) FROM t1, t2 WHERE t2.t1_id = t1.id"),
        (SET, "SELECT t1.a, COUNT(*) FROM t1, t2 WHERE t2.t1_id = t1.id GROUP BY t1.a"),
        (ORDERED, "SELECT t2.id, t1.s FROM t2 JOIN t1 ON t1.id = t2.t1_id ORDER BY t2.id"),
        (SET, "SELECT DISTINCT t3.label FROM t2, t3 WHERE t3.id = t2.c AND t2.s = 'a'"),
        (SET, "SELECT t2.id, t3.label FROM t2 LEFT JOIN t3 ON t3.id = t2.c WHERE t2.id <= 60"),
        (SET, "SELECT t2.id, t2.c FROM t2 LEFT JOIN t3 ON t3.id = t2.c WHERE t3.id IS NULL"),
        (ORDERED, "SELECT COUNT(*), COUNT(t3.id), COUNT(t3.grp) FROM t2 LEFT JOIN t3 ON t3.id = t2.c"),
        (ORDERED, "SELECT t1.id, t2.id, t3.label FROM t1 JOIN t2 ON t2.t1_id = t1.id JOIN t3 ON t3.id = t2.c ORDER BY t3.label DESC, t2.id LIMIT 20"),
    ],
    "function": [
        # string functions (the texts are ASCII: bytes and characters agree)
        (SET, "SELECT id, replace(s, 'b', 'xy'), replace(s, 'ab', ''), replace(s, '', 'q') FROM t1"),
        # ascii('') is 0 and SQLite's unicode('') NULL; SQLite's char skips a NULL argument
        (SET, "SELECT id, char(a + 65) FROM t1 WHERE a IS NOT NULL"),
        # numeric functions
        (SET, "SELECT id, abs(b), abs(r), abs(a - 5) FROM t1"),
        (SET, "SELECT id, sign(b), sign(r) FROM t1"),
        # round(-0.25) is -0.0 in the engine (as C's round gives it) and 0.0 in SQLite: + 0 makes the zeros one
        (SET, "SELECT id, round(r) + 0 FROM t1"),
        (SET, "SELECT id, sin(r), cos(r), tan(r), atan(r), atan2(r, b) FROM t1"),
        (SET, "SELECT id, degrees(r), radians(b), pi() FROM t1"),
        (SET, "SELECT id, ifnull(a, -1), ifnull(s, 'none') FROM t1"),
        (SET, "SELECT a, COUNT(*) FROM t1 WHERE sign(b) = 1 GROUP BY a"),
        # functions of markers and of columns compared with markers
    ],
    "subquery": [
        # IN and NOT IN over a subquery: a NULL on either side makes the test unknown
        (SET, "SELECT id FROM t1 WHERE id IN (SELECT t1_id FROM t2)"),
        (SET, "SELECT id FROM t1 WHERE id NOT IN (SELECT t1_id FROM t2)"),
        (SET, "SELECT id FROM t1 WHERE id NOT IN (SELECT t1_id FROM t2 WHERE t1_id IS NOT NULL)"),
        (SET, "SELECT id, a FROM t1 WHERE a IN (SELECT grp FROM t3)"),
        (SET, "SELECT id, a FROM t1 WHERE a NOT IN (SELECT grp FROM t3)"),
        (SET, "SELECT id, a FROM t1 WHERE a NOT IN (SELECT grp FROM t3 WHERE grp IS NOT NULL)"),
        (SET, "SELECT id, a FROM t1 WHERE NOT (a IN (SELECT grp FROM t3 WHERE grp IS NOT NULL))"),
        (SET, "SELECT id, a FROM t1 WHERE a IN (SELECT c FROM t2 WHERE c > 100)"),
        (SET, "SELECT id, a FROM t1 WHERE a NOT IN (SELECT c FROM t2 WHERE c > 100)"),
        (SET, "SELECT id, s FROM t1 WHERE s IN (SELECT s FROM t2 WHERE c < 3)"),
        (SET, "SELECT id, s FROM t1 WHERE s NOT IN (SELECT label FROM t3)"),
        (SET, "SELECT id FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id IN (SELECT c FROM t2 WHERE s = 'a'))"),
        (ORDERED, "SELECT DISTINCT a FROM t1 WHERE a IN (SELECT c FROM t2 WHERE c < 6) ORDER BY a"),
        # correlated IN and NOT IN (the set is empty for many rows, holds NULLs for some)
        (SET, "SELECT id, b FROM t1 WHERE b IN (SELECT c FROM t2 WHERE t2.t1_id = t1.id)"),
        (SET, "SELECT id, b FROM t1 WHERE b NOT IN (SELECT c FROM t2 WHERE t2.t1_id = t1.id)"),
        (SET, "SELECT id, s FROM t1 WHERE s NOT IN (SELECT s FROM t2 WHERE t2.t1_id = t1.id)"),
        # EXISTS and NOT EXISTS
        (SET, "SELECT id FROM t1 WHERE EXISTS (SELECT * FROM t2 WHERE t2.t1_id = t1.id AND t2.c > 20)"),
        (SET, "SELECT id FROM t1 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.t1_id = t1.id)"),
        (SET, "SELECT id FROM t1 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.t1_id = t1.id AND t2.c IS NULL)"),
        (SET, "SELECT id FROM t1 WHERE EXISTS (SELECT * FROM t2 WHERE t2.s = t1.s AND t2.c = t1.b)"),
        (ORDERED, "SELECT COUNT(*) FROM t1 WHERE EXISTS (SELECT * FROM t3 WHERE grp = 9)"),
        (ORDERED, "SELECT COUNT(*) FROM t1 WHERE NOT EXISTS (SELECT * FROM t3 WHERE grp = 9)"),
        (SET, "SELECT id FROM t1 WHERE a = 2 AND EXISTS (SELECT * FROM t3 WHERE grp IS NULL)"),
        (SET, "SELECT t3.id FROM t3 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.c = t3.id AND t2.s IS NOT NULL)"),
        # value subqueries in the select list (NULL when no row)
        (SET, "SELECT id, (SELECT COUNT(*) FROM t2 WHERE t2.t1_id = t1.id) FROM t1"),
        (SET, "SELECT id, (SELECT MAX(c) FROM t2 WHERE t2.t1_id = t1.id), (SELECT MIN(s) FROM t2 WHERE t2.t1_id = t1.id) FROM t1"),
        (SET, "SELECT id, a, (SELECT label FROM t3 WHERE t3.id = t1.a) FROM t1"),
        (SET, "SELECT id, (SELECT COUNT(*) FROM t3), (SELECT MAX(label) FROM t3 WHERE grp = 2) FROM t1 WHERE id < 20"),
        (SET, "SELECT id, (SELECT c FROM t2 WHERE t2.id = -1) FROM t1 WHERE id < 10"),
        # value subqueries in WHERE and HAVING, correlated and not
        (SET, "SELECT id, b FROM t1 WHERE b > (SELECT AVG(c) FROM t2)"),
        (SET, "SELECT id FROM t1 WHERE a = (SELECT MIN(grp) FROM t3)"),
        (SET, "SELECT id FROM t1 WHERE a = (SELECT grp FROM t3 WHERE id = -1)"),
        (SET, "SELECT id, b FROM t1 WHERE b = (SELECT MAX(c) FROM t2 WHERE t2.t1_id = t1.id)"),
        (SET, "SELECT id FROM t1 WHERE (SELECT COUNT(*) FROM t2 WHERE t2.t1_id = t1.id) >= 3"),
        (SET, "SELECT x.id, x.a FROM t1 x WHERE x.a = (SELECT MAX(y.a) FROM t1 y WHERE y.s = x.s)"),
        (SET, "SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING COUNT(*) > (SELECT COUNT(*) FROM t3)"),
    ],
    "case": [
        # searched CASE: the first arm that holds; an unknown condition does not hold; no ELSE gives NULL
        (SET, "SELECT id, CASE WHEN a > 3 THEN 'hi' WHEN a > 1 THEN 'mid' ELSE 'lo' END FROM t1"),
        (SET, "SELECT id, CASE WHEN b IS NULL THEN -1 ELSE b END, CASE WHEN b > 0 THEN b END FROM t1"),
        (SET, "SELECT id, CASE WHEN a > b THEN a - b WHEN a < b THEN b - a ELSE 0 END FROM t1"),
        (SET, "SELECT id, CASE WHEN a = 3 THEN CASE WHEN b > 0 THEN 'p' ELSE 'n' END ELSE s END FROM t1"),
        (SET, "SELECT id, 10 * CASE WHEN r < 0 THEN r ELSE r + 1 END FROM t1"),
        # simple CASE: the operand compared with each value, NULL matching none
        (SET, "SELECT id, CASE a WHEN 1 THEN 'one' WHEN 3 THEN 'three' END FROM t1"),
        (SET, "SELECT id, CASE s WHEN '' THEN 'empty' WHEN 'ba' THEN 'x' ELSE s END FROM t1"),
        (SET, "SELECT id, CASE a + 1 WHEN 4 THEN r * 2 WHEN 6 THEN r ELSE 0.5 END FROM t1"),
        # in WHERE, ON, aggregates and grouping
        (SET, "SELECT id FROM t1 WHERE CASE WHEN a IS NULL THEN b ELSE a END > 4"),
        (SET, "SELECT id, s FROM t1 WHERE CASE s WHEN 'a' THEN 1 WHEN 'b' THEN 1 ELSE 0 END = 1"),
        (SET, "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t2.t1_id = t1.id AND CASE WHEN t2.c > 5 THEN 1 ELSE 0 END = 1"),
        (SET, "SELECT a, SUM(CASE WHEN b > 0 THEN 1 ELSE 0 END), COUNT(CASE WHEN s = 'a' THEN 1 END) FROM t1 GROUP BY a"),
        (SET, "SELECT grp, MAX(CASE grp WHEN 1 THEN label ELSE '' END) FROM t3 GROUP BY grp"),
    ],
}

# Functions the two dialects spell differently: (order, the engine's
# spelling, SQLite's). Each becomes two records of one label, SQLite's
# (onlyif sqlite) and the engine's (skipif sqlite), which kivslt --sqlite
# gives the same results.
SPELLED = [
        (SET, "SELECT id, ucase(s), lcase(ucase(s)) FROM t1",
         "SELECT id, upper(s), lower(upper(s)) FROM t1"),
        (SET, "SELECT id, substring(s, 2, 2), substring(s, 1, 1), substring(s, 4, 1) FROM t1",
         "SELECT id, substr(s, 2, 2), substr(s, 1, 1), substr(s, 4, 1) FROM t1"),
        (SET, "SELECT id, substring(s FROM 2) FROM t1",
         "SELECT id, substr(s, 2) FROM t1"),
        (SET, "SELECT id, substring(s FROM 2 FOR 1) FROM t1",
         "SELECT id, substr(s, 2, 1) FROM t1"),
        (SET, "SELECT id, char_length(s), octet_length(s), length(s) FROM t1",
         "SELECT id, length(s), length(s), length(s) FROM t1"),
        (SET, "SELECT id, length(concat(s, '  ')), char_length(concat(s, '  ')) FROM t1",
         "SELECT id, length(rtrim(s || '  ')), length(s || '  ') FROM t1"),
        (SET, "SELECT id, concat(s, 'z'), concat(concat('<', s), '>') FROM t1",
         "SELECT id, s || 'z', '<' || s || '>' FROM t1"),
        (SET, "SELECT id, position(s, 'b'), position(s, '') FROM t1",
         "SELECT id, instr(s, 'b'), instr(s, '') FROM t1"),
        (SET, "SELECT id, locate('b', s, 1) FROM t1",
         "SELECT id, instr(s, 'b') FROM t1"),
        (SET, "SELECT id, left(s, 2), right(s, 2), left(s, 0) FROM t1",
         "SELECT id, substr(s, 1, 2), substr(s, -2), substr(s, 1, 0) FROM t1"),
        (SET, "SELECT id, ltrim(concat('  ', s)), rtrim(concat(s, '  ')) FROM t1",
         "SELECT id, ltrim('  ' || s), rtrim(s || '  ') FROM t1"),
        (SET, "SELECT id, trim(s, 'a', 3), trim(s, 'b', 1), trim(s, 'b', 2) FROM t1",
         "SELECT id, trim(s, 'a'), ltrim(s, 'b'), rtrim(s, 'b') FROM t1"),
        (SET, "SELECT id, ascii(s), unicode(s) FROM t1 WHERE s <> ''",
         "SELECT id, unicode(s), unicode(s) FROM t1 WHERE s <> ''"),
        (SET, "SELECT id, s FROM t1 WHERE ucase(s) = 'AB' OR substring(s, 2, 1) = 'o'",
         "SELECT id, s FROM t1 WHERE upper(s) = 'AB' OR substr(s, 2, 1) = 'o'"),
        (ORDERED, "SELECT id, s, ucase(s) FROM t1 WHERE char_length(s) > 1 ORDER BY 3 DESC, 1",
         "SELECT id, s, upper(s) FROM t1 WHERE length(s) > 1 ORDER BY 3 DESC, 1"),
        (SET, "SELECT id, mod(b, 3), mod(b, -4) FROM t1",
         "SELECT id, b % 3, b % -4 FROM t1"),
        (SET, "SELECT id, mod(b, a) FROM t1 WHERE a <> 0",
         "SELECT id, b % a FROM t1 WHERE a <> 0"),
        (SET, "SELECT id, ceiling(r), floor(r), ceiling(b), floor(b) FROM t1",
         "SELECT id, ceil(r), floor(r), ceil(b), floor(b) FROM t1"),
        (SET, "SELECT id, sqrt(r), exp(r), log(r) FROM t1 WHERE r > 0",
         "SELECT id, sqrt(r), exp(r), ln(r) FROM t1 WHERE r > 0"),
        (SET, "SELECT id, power(b, 2), power(r, 3), power(2, a) FROM t1",
         "SELECT id, pow(b, 2), pow(r, 3), pow(2, a) FROM t1"),
        (SET, "SELECT id, b FROM t1 WHERE abs(b) < 3 AND mod(id, 5) = 0",
         "SELECT id, b FROM t1 WHERE abs(b) < 3 AND id % 5 = 0"),
]

KEY_ONLY = {
    "SELECT a, id FROM t1 ORDER BY a": "SELECT a FROM t1 ORDER BY a",
    "SELECT r, id FROM t1 ORDER BY r DESC": "SELECT r FROM t1 ORDER BY r DESC",
    "SELECT b, s, id FROM t1 WHERE a = 4 ORDER BY 2 DESC, 1": "SELECT b, s FROM t1 WHERE a = 4 ORDER BY 2 DESC, 1",
}

DDL = [
    "CREATE TABLE t1 (id INT32 PRIMARY KEY, a INT32, b INT32, s VARCHAR(12), r DOUBLE)",
    "CREATE INDEX t1_a ON t1 (a)",
    "CREATE TABLE t2 (id INT32 PRIMARY KEY, t1_id INT32, c INT32, s VARCHAR(12))",
    "CREATE INDEX t2_t1 ON t2 (t1_id)",
    "CREATE TABLE t3 (id INT32 PRIMARY KEY, grp INT32, label VARCHAR(12))",
]

# Results of more values than this are written as their MD5.
HASH_THRESHOLD = 60

MASK = (1 << 64) - 1


class Rng:
    """splitmix64, the rows' deterministic source."""

    def __init__(self, seed):
        self.s = seed

    def below(self, n):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return (z ^ (z >> 31)) % n

    def chance(self, percent):
        return self.below(100) < percent


def rows():
    texts = ["", "a", "ab", "abc", "b", "ba", "bob", "z"]
    rng = Rng(0xD1FF0001)

    def text(null_percent):
        return None if rng.chance(null_percent) else texts[rng.below(8)]

    def num(null_percent, low, count):
        return None if rng.chance(null_percent) else low + rng.below(count)

    t1, t2, t3 = [], [], []
    for i in range(1, 301):
        a = num(15, 0, 10)
        b = num(10, -5, 26)
        s = text(12)
        r = None if rng.chance(10) else (rng.below(41) - 20) * 0.25
        t1.append((i, a, b, s, r))
    for i in range(1, 401):
        t1_id = num(8, 1, 320)
        c = num(10, 1, 24)
        s = text(15)
        t2.append((i, t1_id, c, s))
    for i in range(1, 21):
        t3.append((i, num(15, 0, 4), "l%d" % (i % 7)))
    return {"t1": t1, "t2": t2, "t3": t3}


def literal(v):
    if v is None:
        return "NULL"
    if isinstance(v, str):
        return "'" + v.replace("'", "''") + "'"
    return repr(v)


def letters(db, sql):
    cur = db.execute(sql)
    kinds = [set() for _ in cur.description]
    for row in cur.fetchall():
        for i, v in enumerate(row):
            if v is not None:
                kinds[i].add(type(v))
    out = ""
    for k in kinds:
        out += "R" if float in k else "I" if int in k else "T" if str in k else "I"
    return out


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "sql", "slt")
    data = rows()
    db = sqlite3.connect(":memory:")
    for stmt in DDL:
        db.execute(stmt)
    inserts = []
    for name, table in data.items():
        for row in table:
            sql = "INSERT INTO %s VALUES (%s)" % (name, ", ".join(literal(v) for v in row))
            db.execute(sql)
            inserts.append(sql)
    for topic, cases in CASES.items():
        out = ["# The differential queries of %s over generated rows, with SQLite's" % topic,
               "# results (tools/gen_slt_differential.py writes this file, kivslt --sqlite its results).",
               "", "hash-threshold %d" % HASH_THRESHOLD, ""]
        for stmt in DDL + inserts:
            out += ["statement ok", stmt, ""]
        for order, sql in cases:
            queries = [(sql, "nosort" if order == ORDERED else "rowsort")]
            if sql in KEY_ONLY:
                queries.append((KEY_ONLY[sql], "nosort"))
            for q, sort in queries:
                out += ["query %s %s" % (letters(db, q), sort), q, ""]
        if topic == "function":
            out += ["# The functions the dialects spell differently: SQLite's spelling, then the engine's.", ""]
            for n, (order, sql, sqlite_sql) in enumerate(SPELLED, 1):
                head = "query %s %s spelled%d" % (letters(db, sqlite_sql), "nosort" if order == ORDERED else "rowsort", n)
                out += ["onlyif sqlite", head, sqlite_sql, "", "skipif sqlite", head, sql, ""]
        with open(os.path.join(outdir, "differential_%s.slt" % topic), "w") as f:
            f.write("\n".join(out))


if __name__ == "__main__":
    main()
