#!/bin/sh
# shop_test.sh KIVSQL - the main job's example database, made as
# scripts/run-example makes it with the shell KIVSQL: created in a document
# root of its own by the SQL statements of shop_schema.sql (CREATE DATABASE
# on a shell with no database open, then every domain, table and index, each
# reporting OK, the trigger and the procedure last), filled by
# shop_data.sql (every INSERT reporting its one row) and queried and
# changed by shop_queries.sql, whose output must hold the lines below: a
# join with its totals, the groups, the subqueries, the large objects'
# sizes, two calls of the stored procedure with their rows, the sign-up log
# that the trigger keeps on every customer's INSERT, the counts of an
# INSERT into the reopened database (a hash key on a domain column), the
# UPDATE and the DELETE with the rows after them, and at its end, in order,
# a change kept by COMMIT and one undone by ROLLBACK, then the EXPORT of the
# orders. The order lines come from the IMPORT of shop_order_lines.txt,
# read from the project's root (where the data script runs); the queries
# run in the document root, where the EXPORT writes shop_orders.txt. A last
# shell on the database, opened again, must still see the committed change
# and not the rolled-back one. Exit status 0 when all holds.
set -u
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test_steps.sh"

root=$dir/root
mkdir "$root"
step create "$tool" --docroot "$root" --stop-on-error -f "$here/shop_schema.sql" || exit 1
ls "$root" | grep -q '^shop' || fail "no file of the database shop in the document root: $(ls "$root")"
creates=$(grep -c '^CREATE' "$here/shop_schema.sql")
oks=$(grep -cx 'OK (\(DDL\|CRTRIG\|CRPROC\))' "$dir/log")
[ "$creates" -gt 0 ] && [ "$oks" -eq "$creates" ] ||
    fail "the schema's $creates CREATE statements printed $oks OK lines:$(sed 's/^/\n  | /' "$dir/log")"
# The trigger and the procedure, the body of the latter one statement.
[ "$(tail -n 2 "$dir/log")" = "$(printf 'OK (CRTRIG)\nOK (CRPROC)')" ] ||
    fail "the schema did not end with its trigger and its procedure:$(sed 's/^/\n  | /' "$dir/log")"

cd "$here/.." || exit 1
step data "$tool" --docroot "$root" -d shop --stop-on-error -f "$here/shop_data.sql" || exit 1
grep -qx 'OK (IMPORT, 15 rows)' "$dir/log" || fail "the order lines' IMPORT did not report 15 rows:$(sed 's/^/\n  | /' "$dir/log")"
inserts=$(grep -c '^INSERT' "$here/shop_data.sql")
oks=$(grep -cx 'OK (INSERT, 1 row)' "$dir/log")
[ "$inserts" -gt 0 ] && [ "$oks" -eq "$inserts" ] ||
    fail "the data script's $inserts INSERTs printed $oks 'OK (INSERT, 1 row)' lines:$(sed 's/^/\n  | /' "$dir/log")"

cd "$root" || exit 1
step queries "$tool" --docroot "$root" -d shop -f "$here/shop_queries.sql" || exit 1
cp "$dir/log" "$dir/out"
while IFS= read -r line; do
    grep -qxF -- "$line" "$dir/out" || fail "the queries did not print the line: $line"
done <<'END'
1006 | Elena Rossi   | 2024-03-19 |     3 | 115.65
Burr grinder        |     2 |     2 |     258
NL      |         2 |      4 |  222.35 |         27.79375
 6 | Femke Bakker | 2024-05-30
 104 | Burr grinder     | 129.00
Espresso beans 1 kg | 2023-01-05 | <BLOB 33 bytes>
    5 | Anna de Vries | Espresso beans 1 kg | <CLOB 102 characters>
    4 | Claire Dubois | Burr grinder        | <CLOB 83 characters>
OK (INSERT, 1 row)
 7 | Greta Lind   | greta@lind.se   | SE
OK (UPDATE, 3 rows)
 105 | Paper filters (100) |  5.25
OK (DELETE, 6 rows)
    1005 |     1 |  24.99
(5 rows)
END
# The procedure's two calls, each its own result (3 lines and 1 line), and
# the sign-up log that the trigger kept: the data script's six customers,
# then the one the queries add.
cat >"$dir/want" <<'END'
  ID | LINES | KIND
-----+-------+------
1006 |     3 | large
(1 row)
  ID | LINES | KIND
-----+-------+------
1005 |     1 | small
(1 row)
END
sed -n '/^  ID | LINES | KIND$/,/^(/p' "$dir/out" >"$dir/got"
cmp -s "$dir/want" "$dir/got" || fail "the procedure's calls differ:$(diff "$dir/want" "$dir/got" | sed 's/^/\n  | /')"
cat >"$dir/want" <<'END'
CUSTOMER | COUNTRY
---------+--------
       1 | NL
       2 | NL
       3 | FR
       4 | DE
       5 | IT
       6 | NL
       7 | SE
(7 rows)
END
sed -n '/^CUSTOMER | COUNTRY$/,/^(/p' "$dir/out" >"$dir/got"
cmp -s "$dir/want" "$dir/got" || fail "the sign-up log differs:$(diff "$dir/want" "$dir/got" | sed 's/^/\n  | /')"
# The newest order comes first; the archived orders' lines are gone.
case $(sed -n 3p "$dir/out") in
    "1008 | Anna de Vries | 2024-06-12 |     2 |"*) ;;
    *) fail "the first query's first row is not the newest order's" ;;
esac
! grep -q '^    100[123] |' "$dir/out" || fail "lines of orders placed before 2024 are left"
# The end of the output: the change kept by COMMIT, the deletion seen inside
# its transaction and undone by ROLLBACK.
cat >"$dir/want" <<'END'
OK (SET)
OK (UPDATE, 1 row)
OK (COMMIT)
OK (DELETE, 3 rows)
REVIEWS
-------
      0
(1 row)
OK (ROLLBACK)
OK (SET)
  ID | NOTE
-----+--------
1007 | NULL
1008 | shipped
(2 rows)
REVIEWS
-------
      3
(1 row)
OK (EXPORT, 8 rows)
END
tail -n "$(wc -l <"$dir/want")" "$dir/out" >"$dir/tail"
cmp -s "$dir/want" "$dir/tail" || fail "the COMMIT and ROLLBACK part differs:$(diff "$dir/want" "$dir/tail" | sed 's/^/\n  | /')"

# The exported orders: one line each, the date quoted, a NULL note empty.
[ "$(wc -l <"$root/shop_orders.txt")" -eq 8 ] || fail "shop_orders.txt does not hold the 8 orders"
grep -qxF '1002,3,"2023-07-11",' "$root/shop_orders.txt" || fail "shop_orders.txt lacks order 1002: $(cat "$root/shop_orders.txt")"
grep -qxF '1008,1,"2024-06-12","shipped"' "$root/shop_orders.txt" || fail "shop_orders.txt lacks the shipped order 1008"

# Opened again, the database keeps the committed note and every review.
printf 'SELECT note FROM orders WHERE id = 1008;\nSELECT COUNT(*) FROM review;\n' >"$dir/again.sql"
step reopen "$tool" --docroot "$root" -d shop -q -f "$dir/again.sql" || exit 1
grep -qx 'shipped' "$dir/log" || fail "the committed note is not in the reopened database:$(sed 's/^/\n  | /' "$dir/log")"
grep -qx ' *3' "$dir/log" || fail "the reopened database has not its 3 reviews:$(sed 's/^/\n  | /' "$dir/log")"
[ "$fails" -eq 0 ] || sed 's/^/  | /' "$dir/out"
exit $((fails != 0))
