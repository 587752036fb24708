#!/bin/sh
# kivsql_test.sh KIVSQL TESTS TFS_PEER LOB_ROWS - runs the SQL shell as a
# user would, in a temporary folder holding a copy of the scripts of TESTS:
# on standard input and on script files, on a database it creates from a
# DDL catalog and opens again, on one it creates with CREATE DATABASE (with
# changes kept by COMMIT or undone by ROLLBACK), on rows a helper process
# wrote through the core (TFS_PEER, the embedded-server tests' second
# process, which also serves a document root on a port of 127.0.0.1 as the
# file-server process that the shell reaches by URI), on rows with large
# objects (written by LOB_ROWS), on statements that fail and on bad usage,
# checking its output, its messages and its exit codes. The expected
# outputs are TESTS/*.out (standard output) and TESTS/*.err (standard
# error).
set -u
tool=$1
tests=$2
peer=$3
lobrows=$4
dir=$(mktemp -d)
peerpid=
cleanup() {
    if [ -n "$peerpid" ]; then kill -9 "$peerpid" 2>/dev/null; wait "$peerpid" 2>/dev/null; fi
    rm -rf "$dir"
}
trap cleanup EXIT
fails=0
passes=0
cp "$tests"/*.sql "$tests"/*.sdl "$dir"/
cd "$dir" || exit 1

# expect NAME WANTED-EXIT COMMAND...: runs the command with its standard
# output in $dir/out and its standard error in $dir/err.
expect() {
    name=$1 want=$2
    shift 2
    "$@" >"$dir/out" 2>"$dir/err"
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"; sed 's/^/  err: /' "$dir/err"; fails=$((fails + 1))
    else
        passes=$((passes + 1))
    fi
}
# feed NAME WANTED-EXIT TEXT ARGS...: the shell with TEXT on standard input.
feed() {
    name=$1 want=$2 text=$3
    shift 3
    printf '%b' "$text" >"$dir/in"
    expect "$name" "$want" "$tool" "$@" <"$dir/in"
}
# same NAME FILE EXPECTED: the file holds exactly the expected text.
same() {
    if cmp -s "$2" "$3"; then passes=$((passes + 1)); else
        echo "FAIL $1: output differs from $3"; diff "$3" "$2" | sed 's/^/  /'; fails=$((fails + 1)); fi
}
# contains NAME FILE TEXT: the file holds the text.
contains() {
    if grep -qF -- "$3" "$2"; then passes=$((passes + 1)); else
        echo "FAIL $1: '$3' not in"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}
# lacks NAME FILE TEXT: the file does not hold the text.
lacks() {
    if grep -qF -- "$3" "$2"; then echo "FAIL $1: '$3' in"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); else
        passes=$((passes + 1)); fi
}
# lines NAME FILE COUNT: the file holds that many lines.
lines() {
    n=$(wc -l <"$2")
    if [ "$n" -eq "$3" ]; then passes=$((passes + 1)); else
        echo "FAIL $1: $n lines, wanted $3"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}

expect help 0 "$tool" --help
contains help "$dir/out" "--stop-on-error"
contains help-exit-codes "$dir/out" "2 bad usage"
contains help-lobs "$dir/out" "<BLOB 25 bytes>"
contains help-plan "$dir/out" "--plan"
expect version 0 "$tool" --version
if grep -qE '^kivsql \(kiv [0-9]+\.[0-9]+ Build [0-9]+\)$' "$dir/out"; then passes=$((passes + 1)); else
    echo "FAIL version: no version line"; sed 's/^/  | /' "$dir/out"; fails=$((fails + 1)); fi

# Standard input that is no terminal, in a folder without any database:
# the folder is the document root, and a statement reading no table runs.
mkdir "$dir/empty"
expect stdin 0 sh -c 'cd "$1" && printf "SELECT 1 + 2;" | "$2"' - "$dir/empty" "$tool"
printf '1 + 2\n-----\n    3\n(1 row)\n' >"$dir/want"
same stdin "$dir/out" "$dir/want"
lines stdin-quiet "$dir/err" 0
# The last statement needs no ';'; blanks, comments and empty statements
# run nothing.
feed no-semicolon 0 'SELECT 4 AS four' -q
printf 'FOUR\n----\n   4\n' >"$dir/want"
same no-semicolon "$dir/out" "$dir/want"
feed nothing 0 '  ;;\n-- only a comment;\n/* and ; another */\n'
lines nothing "$dir/out" 0
lines nothing-err "$dir/err" 0
# A heading longer than the first buffer the shell reads names into.
long='10000000 + 20000000 + 30000000 + 40000000 + 50000000 + 60000000 + 70000000'
feed long-heading 0 "SELECT $long;" -q
printf '%s\n%s\n%74s\n' "$long" "$(printf '%s' "$long" | tr -c '\n' '-')" 280000000 >"$dir/want"
same long-heading "$dir/out" "$dir/want"

# A database made from its DDL catalog on first use, opened again without
# it: expressions, NULL, statements split around ';' in strings, quoted
# names and comments, and the user tables' columns as headings.
expect create 0 "$tool" -d notes -c notes.sdl -f queries.sql
same create "$dir/out" "$tests/queries.out"
lines create-err "$dir/err" 0
if [ -d "$dir/notes.kiv" ]; then passes=$((passes + 1)); else
    echo "FAIL create: no database in the document root"; ls -la "$dir"; fails=$((fails + 1)); fi
expect reopen 0 "$tool" --docroot "$dir" --database notes --file queries.sql
same reopen "$dir/out" "$tests/queries.out"
# --plan: a join's access plan (the rows of sys_plan: one step a table, the
# same plan cost) before its rows, after UPDATE STATISTICS; a statement
# that is no query shows none.
feed plan 0 "INSERT INTO note VALUES (1, 'a', 1.5);\nINSERT INTO tag VALUES ('x', 1);\nUPDATE STATISTICS ON plandb;\nSELECT note.title, tag.name FROM note, tag WHERE note.id = tag.note_id;\n" -d plandb -c notes.sdl --plan
contains plan-stats "$dir/out" "OK (UPDSTATS)"
contains plan-heading "$dir/out" "STEPNO | CATALOG | DBNAME | TABNAME | METHOD_VAL | KEYCOLUMN | STEPCOST | ROWS_IN | ROWS_OUT | PLANCOST"
contains plan-step1 "$dir/out" "     1 | NULL    | plandb |"
contains plan-step2 "$dir/out" "     2 | NULL    | plandb |"
contains plan-rows "$dir/out" "a     | x"
if [ "$(grep -c 'STEPNO' "$dir/out")" -eq 1 ]; then passes=$((passes + 1)); else
    echo "FAIL plan: a plan shown for a statement that is no query"; sed 's/^/  | /' "$dir/out"; fails=$((fails + 1)); fi
lines plan-err "$dir/err" 0
# Rows that a helper wrote through the core into the database mpdb of the
# document root (table t0, keys 1 to 12): aligned columns, many rows.
expect rows-written 0 "$peer" client "$dir" mpdb t0 insert 1 12
expect rows 0 "$tool" -d mpdb -f rows.sql
same rows "$dir/out" "$tests/rows.out"
lines rows-err "$dir/err" 0
# Rows with large objects, which the fetched row does not hold: each
# shows its size (bytes of a BLOB, characters of a CLOB or WCLOB), NULL as
# NULL; with --lobs the contents, a BLOB in hex, cut after 64 bytes or 200
# characters with the size after the cut.
expect lob-rows-written 0 "$lobrows" "$dir" lobdb lobs.sdl
expect lobs 0 "$tool" -d lobdb -f lobs.sql
same lobs "$dir/out" "$tests/lobs.out"
lines lobs-err "$dir/err" 0
expect lobs-contents 0 "$tool" --lobs -d lobdb -f lobs.sql
same lobs-contents "$dir/out" "$tests/lobs_contents.out"
lines lobs-contents-err "$dir/err" 0
# Quiet: no row counts.
expect quiet 0 "$tool" -q -d notes -f queries.sql
lacks quiet "$dir/out" "rows)"
lacks quiet-one "$dir/out" "row)"
contains quiet-rows "$dir/out" "12345 |    -7 |  2.5"

# Changes: INSERT, UPDATE and DELETE print the rows they changed and are
# committed as each ends, so that a later run finds them (the first
# statement of each run a change); --quiet leaves their OKs out.
feed changes 0 "INSERT INTO note VALUES (1, 'first', 2.5);\nINSERT INTO note VALUES (2, 'second', NULL);\nUPDATE note SET score = 1 WHERE score IS NULL;\nDELETE FROM note WHERE id > 5;\n" -d changes -c notes.sdl
printf 'OK (INSERT, 1 row)\nOK (INSERT, 1 row)\nOK (UPDATE, 1 row)\nOK (DELETE, 0 rows)\n' >"$dir/want"
same changes "$dir/out" "$dir/want"
lines changes-err "$dir/err" 0
feed changes-quiet 0 "INSERT INTO note VALUES (3, 'third', 4);\nDELETE FROM note WHERE id = 1;" -q -d changes
lines changes-quiet "$dir/out" 0
lines changes-quiet-err "$dir/err" 0
feed changes-kept 0 "SELECT id, title, score FROM note ORDER BY id;" -q -d changes
printf 'ID | TITLE  | SCORE\n---+--------+------\n 2 | second |     1\n 3 | third  |     4\n' >"$dir/want"
same changes-kept "$dir/out" "$dir/want"

# A database made with SQL on a shell started without one: CREATE DATABASE
# creates and opens it, the tables after it go there, and a second shell
# opens it by name. With autocommit off a change waits for COMMIT or
# ROLLBACK, and one still waiting when the shell ends is undone.
mkdir "$dir/made"
feed sql-create 0 "CREATE DATABASE made;\nCREATE TABLE item (id INT32 PRIMARY KEY, name VARCHAR(10));\nINSERT INTO item VALUES (1, 'kept');\n" --docroot "$dir/made"
printf 'OK (DDL)\nOK (DDL)\nOK (INSERT, 1 row)\n' >"$dir/want"
same sql-create "$dir/out" "$dir/want"
lines sql-create-err "$dir/err" 0
feed sql-create-again 1 "CREATE DATABASE made;" --docroot "$dir/made"
contains sql-create-again "$dir/err" "stdin:1: error -10071"
feed sql-transactions 0 "SET TRANSACTION AUTOCOMMIT OFF;\nINSERT INTO item VALUES (2, 'committed');\nCOMMIT;\nINSERT INTO item VALUES (3, 'undone');\nROLLBACK;\nINSERT INTO item VALUES (4, 'pending');\n" -q --docroot "$dir/made" -d made
lines sql-transactions "$dir/out" 0
lines sql-transactions-err "$dir/err" 0
feed sql-transactions-kept 0 "SELECT id, name FROM item ORDER BY id;" -q --docroot "$dir/made" -d made
printf 'ID | NAME\n---+----------\n 1 | kept\n 2 | committed\n' >"$dir/want"
same sql-transactions-kept "$dir/out" "$dir/want"
# Routines and triggers: a ';' inside the body of CREATE PROCEDURE (between
# BEGIN or CASE and its END or END CASE; END IF, END WHILE and a label
# after END close no block) or inside a string is no statement's end, and the
# statements after a body or a trigger are split as before.
mkdir "$dir/routines"
feed routine-bodies 0 "CREATE DATABASE rt;\nCREATE TABLE item (id INT32 PRIMARY KEY, name VARCHAR(10));\nCREATE TABLE audit (v INT32);\nCREATE PROCEDURE pick(IN a INT)\nBEGIN\n  DECLARE r INT DEFAULT 0;\n  DECLARE s VARCHAR(10) DEFAULT 'x;y';\n  L: BEGIN\n    IF a > 1 THEN CASE a WHEN 2 THEN SET r = 20; ELSE SET r = 30; END CASE; ELSE SET r = 1; END IF;\n  END L;\n  WHILE r < 25 DO SET r = r + 2; END WHILE;\n  SELECT id, r AS r, s AS s FROM item;\nEND;\nCREATE TRIGGER tr AFTER INSERT ON item REFERENCING NEW AS n\n  FOR EACH ROW INSERT INTO audit VALUES (n.id * 10);\nINSERT INTO item VALUES (1, 'one'); INSERT INTO item VALUES (7, 'seven');\nCALL pick(2);\nCALL pick(0);\nSELECT v FROM audit ORDER BY v;\n" -q --docroot "$dir/routines"
printf 'ID |  R | S\n---+----+----\n 1 | 26 | x;y\n 7 | 26 | x;y\nID |  R | S\n---+----+----\n 1 | 25 | x;y\n 7 | 25 | x;y\n V\n--\n10\n70\n' >"$dir/want"
same routine-bodies "$dir/out" "$dir/want"
lines routine-bodies-err "$dir/err" 0
# An encrypted database: --key creates it under the pass code; it opens
# again with the same pass code (its prefix in any case) and is refused with
# another or with none (-12053, the shell's internal failure exit); its files
# do not hold the text of its row.
mkdir "$dir/sealed"
feed key-create 0 "CREATE DATABASE sealed;\nCREATE TABLE item (id INT32 PRIMARY KEY, name VARCHAR(40));\nINSERT INTO item VALUES (1, 'KNOWN-SHELL-TEXT');\n" -q --docroot "$dir/sealed" --key AES256:secret
lines key-create-err "$dir/err" 0
feed key-open 0 "SELECT name FROM item;" -q --docroot "$dir/sealed" -d sealed --key aes256:secret
contains key-open "$dir/out" "KNOWN-SHELL-TEXT"
feed key-wrong 3 "SELECT name FROM item;" -q --docroot "$dir/sealed" -d sealed --key AES256:other
contains key-wrong "$dir/err" "error -12053"
feed key-missing 3 "SELECT name FROM item;" -q --docroot "$dir/sealed" -d sealed
contains key-missing "$dir/err" "error -12053"
if grep -rqF "KNOWN-SHELL-TEXT" "$dir/sealed"; then echo "FAIL key-files: the row's text is in the files"; fails=$((fails + 1)); else
    passes=$((passes + 1)); fi
# The same search finds the text of the plain database made above.
if grep -rqF "kept" "$dir/made"; then passes=$((passes + 1)); else
    echo "FAIL key-files-plain: the plain row's text is not in the files"; fails=$((fails + 1)); fi
feed key-empty 2 "" --key ""
contains key-empty "$dir/err" "--key needs a pass code"
# A failure while a statement runs is reported at the statement's line, not
# at the comment before it.
feed run-error-line 1 "SELECT 1 AS one;\n-- the key 1 is taken\n\nINSERT INTO item VALUES (1, 'again');\n" -q --docroot "$dir/made" -d made
contains run-error-line "$dir/err" "stdin:4: error -10013"

# Failing statements: each error at the script's line and column with its
# code and SQLSTATE, the statements after it still run, exit 1.
expect errors 1 "$tool" -d notes -f errors.sql
same errors "$dir/err" "$tests/errors.err"
same errors-out "$dir/out" "$tests/errors.out"
# --stop-on-error: nothing runs after the first failure.
expect stop-on-error 1 "$tool" -e -d notes -f errors.sql
lines stop-on-error "$dir/err" 1
contains stop-on-error "$dir/out" "ONE"
lacks stop-on-error "$dir/out" "TWO"
# On standard input the source is stdin, and lines count from there.
feed stdin-error 1 'SELECT 1 AS one;\n\n  SELECT 1 +;\n' -q
contains stdin-error "$dir/err" "stdin:3:"
lines stdin-error-once "$dir/err" 1

# Bad usage: exit 2, the message led by the tool's name.
expect unknown-option 2 "$tool" --nope
contains unknown-option "$dir/err" "kivsql: error: Unknown option '--nope'"
expect catalog-alone 2 "$tool" -c notes.sdl
contains catalog-alone "$dir/err" "kivsql: error: --catalog goes with --database"
expect missing-script 2 "$tool" -f none.sql
contains missing-script "$dir/err" "none.sql: cannot read the file"
expect script-folder 2 "$tool" -f "$dir/empty"
cp notes.sdl notes.ddl
expect catalog-kind 2 "$tool" -d fresh -c notes.ddl
contains catalog-kind "$dir/err" "notes.ddl: a catalog is a DDL script (.sdl) or a JSON catalog (.cat)"
expect missing-catalog 2 "$tool" -d fresh -c none.sdl
contains missing-catalog "$dir/err" "none.sdl: cannot read the catalog"
expect two-servers 2 "$tool" --docroot "$dir" -s tfs-tcp://127.0.0.1:1/
expect stray-argument 2 "$tool" queries.sql

# Internal failure: the database cannot be opened, exit 3 with the reason.
expect no-database 3 "$tool" -d absent -f queries.sql
contains no-database "$dir/err" "kivsql: cannot open the database absent: error"
lines no-database-once "$dir/err" 1
lines no-database-out "$dir/out" 0
# Nothing listens on port 1 of the loopback address.
expect unreachable-server 3 "$tool" -s tfs-tcp://127.0.0.1:1/ -d notes -f queries.sql
contains unreachable-server "$dir/err" "kivsql: cannot open the database tfs-tcp://127.0.0.1:1/notes: error"

# A file-server process named by its URI, which wrote the rows of mpdb
# itself: the rows read through it, and a database created there from the
# catalog the shell reads.
mkdir "$dir/server"
ready=
for try in 1 2 3 4 5; do
    port=$(( ( $$ * 7 + try * 1013 ) % 20000 + 30000 ))
    "$peer" serve "$dir/server" "$port" t0 insert 1 12 >"$dir/peer.out" 2>&1 &
    peerpid=$!
    for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do
        if grep -q "^DIGEST 12 " "$dir/peer.out"; then ready=yes; break; fi
        if ! kill -0 "$peerpid" 2>/dev/null; then break; fi
        sleep 0.5
    done
    [ -n "$ready" ] && break
    kill -9 "$peerpid" 2>/dev/null; wait "$peerpid" 2>/dev/null; peerpid=
done
if [ -n "$ready" ]; then
    passes=$((passes + 1))
    expect remote-rows 0 "$tool" -s "tfs-tcp://127.0.0.1:$port" -d mpdb -f rows.sql
    same remote-rows "$dir/out" "$tests/rows.out"
    expect remote-create 0 "$tool" -s "tfs-tcp://127.0.0.1:$port/" -d notes -c notes.sdl -f queries.sql
    same remote-create "$dir/out" "$tests/queries.out"
    if [ -d "$dir/server/notes.kiv" ]; then passes=$((passes + 1)); else
        echo "FAIL remote-create: no database on the server"; ls -la "$dir/server"; fails=$((fails + 1)); fi
    kill -9 "$peerpid" 2>/dev/null; wait "$peerpid" 2>/dev/null; peerpid=
else
    echo "FAIL remote: the file-server process did not get ready"; cat "$dir/peer.out"; fails=$((fails + 1))
fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
