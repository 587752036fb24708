#!/bin/sh
# kivddl_test.sh KIVDDL EXAMPLES - runs the kivddl tool as a user would: on
# the shipped example (compile, regenerate, compile the regenerated text and
# regenerate it to the same text), on bad input and on bad usage, checking the output, the
# messages and the exit codes.
set -u
tool=$1
examples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
passes=0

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
# contains NAME FILE TEXT: the file holds the text.
contains() {
    if grep -qF -- "$3" "$2"; then passes=$((passes + 1)); else
        echo "FAIL $1: '$3' not in"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}

# lines NAME FILE COUNT: the file holds that many lines.
lines() {
    n=$(wc -l <"$2")
    if [ "$n" -eq "$3" ]; then passes=$((passes + 1)); else
        echo "FAIL $1: $n lines, wanted $3"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}
# lacks NAME FILE TEXT: the file does not hold the text.
lacks() {
    if grep -qF -- "$3" "$2"; then echo "FAIL $1: '$3' in"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); else
        passes=$((passes + 1)); fi
}

expect help 0 "$tool" --help
contains help "$dir/out" "compile"
contains help-exit-codes "$dir/out" "2 bad usage"
expect help-command 0 "$tool" help
contains help-command "$dir/out" "2 bad usage"
expect version 0 "$tool" --version
if grep -qE '^kivddl \(kiv [0-9]+\.[0-9]+ Build [0-9]+\)$' "$dir/out"; then passes=$((passes + 1)); else
    echo "FAIL version: no version line"; sed 's/^/  | /' "$dir/out"; fails=$((fails + 1)); fi
contains version-system "$dir/out" "Operating System: Linux"

expect compile 0 "$tool" compile "$examples/shop.sdl"
# The catalog alone on standard output (no banner before it), nothing on
# standard error.
if [ "$(head -c 1 "$dir/out")" = "{" ]; then passes=$((passes + 1)); else
    echo "FAIL compile: output does not start with the catalog"; head -3 "$dir/out"; fails=$((fails + 1)); fi
lines compile-quiet "$dir/err" 0
contains compile-tables "$dir/out" '"name":"ORDER_LINE"'
contains compile-rtree "$dir/out" '"method":"rtree"'
contains compile-blob "$dir/out" '"data_type":"blob"'
expect compile-to-file 0 "$tool" compile "$examples/shop.sdl" -o "$dir/shop.json"
contains compile-to-file "$dir/shop.json" '"database":{'
expect regen 0 "$tool" regen "$dir/shop.json" -o "$dir/SHOP.sdl"
contains regen "$dir/SHOP.sdl" "CREATE TABLE ORDERS"
expect regen-sql-types 0 "$tool" regen "$dir/shop.json" --sql-types
contains regen-sql-types "$dir/out" "INTEGER"
# The regenerated text compiles again, and regenerating that catalog gives
# the same text (the numbering of references and drawers may differ).
expect recompile 0 "$tool" compile "$dir/SHOP.sdl" -o "$dir/shop2.json"
expect regen-again 0 "$tool" regen "$dir/shop2.json" -o "$dir/SHOP2.sdl"
if cmp -s "$dir/SHOP.sdl" "$dir/SHOP2.sdl"; then passes=$((passes + 1)); else
    echo "FAIL regen-again: the texts differ"; diff "$dir/SHOP.sdl" "$dir/SHOP2.sdl" | head -20; fails=$((fails + 1)); fi

# The C header of a catalog: the id names and the structs of its tables.
expect header 0 "$tool" header "$dir/shop.json" -o "$dir/shop.h"
contains header-table-id "$dir/shop.h" '#define TABLE_ORDER_LINE ((KIV_TABLE_ID)0x00010004u)'
contains header-key-id "$dir/shop.h" '#define KEY_ORDER_LINE_ORDER_ID_LINE_NO ((KIV_KEY_ID)0x00088000u)'
contains header-row "$dir/shop.h" '} ORDER_LINE_ROW;'
contains header-key "$dir/shop.h" '} ORDER_LINE_ORDER_ID_LINE_NO_KEY;'
expect header-sql-types 2 "$tool" header "$dir/shop.json" --sql-types

# Bad input: exit 1, the place named.
printf 'CREATE TABLE a (x INT32);\nCREATE TABLE b (y NOPE);\n' >"$dir/bad.sdl"
expect bad-script 1 "$tool" compile "$dir/bad.sdl"
contains bad-script "$dir/err" "$dir/bad.sdl:2:19: error: eDDL_BADDATATYPE"
# Each error of a script is shown once, at its place, and nothing more: no
# summary, no second report of the same error by the tool.
lines bad-script-once "$dir/err" 1
printf 'CREATE TABLE a (x INT32);\nCREATE TABLE b (y NOPE);\nCREATE TABLE c (z NOPE2);\n' >"$dir/bad2.sdl"
expect two-errors 1 "$tool" compile "$dir/bad2.sdl"
lines two-errors-once "$dir/err" 2
contains two-errors "$dir/err" "$dir/bad2.sdl:3:19: error: eDDL_BADDATATYPE"
printf 'CREATE TABLE a (x INT32, FOREIGN KEY (x) REFERENCES nope);\n' >"$dir/noref.sdl"
expect missing-reference 1 "$tool" compile "$dir/noref.sdl"
lines missing-reference-once "$dir/err" 1
contains missing-reference "$dir/err" "$dir/noref.sdl:1:26: error: eDDL_NOREFDTABLE"
# A syntax error says what the parser expected there, once.
for case in 'misspelt|CREATE TABEL a (x INT32);|1:8: error: eDDL_SYNTAX: Syntax error - TABEL; expected one of CIRCULAR, DOMAIN, INDEX, TABLE,' \
            'unclosed|CREATE TABLE a (x INT32 ;|missing '"','"'?; expected one of ARRAY, CHECK,' \
            'one-choice|CREATE TABLE a (x INT32) FOO;|Syntax error - FOO; expected one of the end of the statement, '"';'" \
            'foreign-key|CREATE TABLE a (x INT32, FOREIGN KEY x);|Invalid foreign key definition - expected '"'('" \
            'key|CREATE TABLE a (x INT32, PRIMARY KEY x);|eDDL_KEYSPEC: Invalid key definition - expected one of USING, '"'('"; do
    name=${case%%|*} rest=${case#*|}
    printf '%s\n' "${rest%|*}" >"$dir/syntax.sdl"
    expect "$name" 1 "$tool" compile "$dir/syntax.sdl"
    contains "$name" "$dir/err" "${rest##*|}"
    lines "$name-once" "$dir/err" 1
done
# A script without statements compiles to an empty catalog, with a warning.
for case in 'empty|' 'comments-only|-- nothing here\n/* nor here */\n'; do
    name=${case%%|*}
    printf '%b' "${case#*|}" >"$dir/$name.sdl"
    expect "$name" 0 "$tool" compile "$dir/$name.sdl"
    contains "$name" "$dir/err" "$dir/$name.sdl: warning: no statements"
    contains "$name-catalog" "$dir/out" '"database":{'
done
# A folder where a file is wanted is bad input, said as such.
for case in 'dir-script|compile|' 'dir-catalog|compile|--catalog' 'dir-regen|regen|'; do
    name=${case%%|*} rest=${case#*|}
    if [ -n "${rest#*|}" ]; then
        expect "$name" 1 "$tool" "${rest%|*}" "$examples/shop.sdl" "${rest#*|}" "$dir"
    else
        expect "$name" 1 "$tool" "${rest%|*}" "$dir"
    fi
    contains "$name" "$dir/err" "$dir: is a directory"
done
# Every fault of the script exits 1, inside the DDL's own errors or not: a
# missing column or table, a reserved word, a bad literal or date, a feature
# the compiler does not have.
for case in 'missing-column|CREATE TABLE a (x INT32, PRIMARY KEY (nope));|eCOLNOTFOUND' \
            'missing-table|CREATE TABLE a (x INT32); ALTER TABLE nope ADD y INT32;|eTABNOTFOUND' \
            'reserved-word|CREATE TABLE a (select INT32);|eSQLRESERVED' \
            'bad-date|CREATE TABLE a (d DATE DEFAULT DATE '"'2024-13-45'"');|eBASE_INVDATE' \
            'bad-literal|CREATE TABLE a (u UUID DEFAULT UUID '"'zz'"');|eINVLITERAL' \
            'not-implemented|CREATE TABLE a (x INT32); DROP TABLE a CASCADE;|eNOTIMPLEMENTED'; do
    name=${case%%|*} rest=${case#*|}
    printf '%s\n' "${rest%|*}" >"$dir/fault.sdl"
    expect "$name" 1 "$tool" compile "$dir/fault.sdl"
    contains "$name" "$dir/err" "${rest##*|}"
done
expect missing-file 1 "$tool" compile "$dir/none.sdl"
contains missing-file "$dir/err" "none.sdl"
printf '{"database": 1' >"$dir/bad.json"
expect bad-catalog 1 "$tool" regen "$dir/bad.json"
contains bad-catalog "$dir/err" "bad.json"

# A catalog is read only where --catalog names one: a stale NOTES.cat in the
# current folder is not merged into a script that names NOTES, so compiling
# the same script twice into NOTES.cat gives the same catalog.
printf 'CREATE TABLE notes.x (a INT32);\n' >"$dir/n1.sdl"
printf 'CREATE TABLE notes.y (b INT32);\n' >"$dir/n2.sdl"
expect stale-first 0 sh -c 'cd "$1" && "$2" compile n1.sdl -o NOTES.cat' - "$dir" "$tool"
expect stale-again 0 sh -c 'cd "$1" && "$2" compile n1.sdl -o NOTES.cat' - "$dir" "$tool"
expect stale-other 0 sh -c 'cd "$1" && "$2" compile n2.sdl' - "$dir" "$tool"
if grep -qF '"name":"X"' "$dir/out"; then echo "FAIL stale-other: NOTES.cat was merged"; fails=$((fails + 1)); else
    passes=$((passes + 1)); fi
expect catalog 0 "$tool" compile "$dir/n2.sdl" --catalog "$dir/NOTES.cat"
contains catalog "$dir/out" '"name":"X"'
contains catalog "$dir/out" '"name":"Y"'
contains catalog-said "$dir/err" "NOTES.cat: statements naming the database NOTES build on this catalog"
expect catalog-missing 1 "$tool" compile "$dir/n2.sdl" --catalog "$dir/none.cat"
contains catalog-missing "$dir/err" "none.cat"

# Bad usage: exit 2, the message led by the tool's name.
expect no-arguments 2 "$tool"
contains no-arguments "$dir/err" "kivddl: error: Missing argument 'COMMAND'"
expect unknown-command 2 "$tool" frobnicate "$examples/shop.sdl"
expect unknown-option 2 "$tool" compile "$examples/shop.sdl" --nope
contains unknown-option "$dir/err" "kivddl: error: Unknown option '--nope'"
expect sql-types-with-compile 2 "$tool" compile "$examples/shop.sdl" --sql-types
expect catalog-with-regen 2 "$tool" regen "$dir/shop.json" --catalog "$dir/NOTES.cat"

# Internal failure: an output that cannot be written, exit 3.
expect unwritable-output 3 "$tool" compile "$examples/shop.sdl" -o "$dir/no/such/dir/out.json"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
