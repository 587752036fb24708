#!/bin/sh
# kivslt_test.sh KIVSLT TESTS - runs the logic-test runner as a developer
# would, in a temporary folder holding copies of the files of TESTS: bad
# usage, malformed files, the --sqlite mode writing results into a file
# (and leaving alone the records where the dialects differ), files that
# pass and fail on the engine, and files that never end, killed at their
# time limit. Checks the exit codes, the summary lines and the reports.
set -u
tool=$1
tests=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
passes=0
cp "$tests"/*.slt "$tests"/*.want "$dir"/
cd "$dir" || exit 1

# expect NAME WANTED-EXIT COMMAND...: standard output in $dir/out, standard
# error in $dir/err.
expect() {
    name=$1 want=$2
    shift 2
    "$@" >"$dir/out" 2>"$dir/err"
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"; sed 's/^/  out: /' "$dir/out"; sed 's/^/  err: /' "$dir/err"
        fails=$((fails + 1))
    else
        passes=$((passes + 1))
    fi
}
same() {
    if cmp -s "$2" "$3"; then passes=$((passes + 1)); else
        echo "FAIL $1: $2 differs from $3"; diff "$3" "$2" | sed 's/^/  /'; fails=$((fails + 1)); fi
}
contains() {
    if grep -qF -- "$3" "$2"; then passes=$((passes + 1)); else
        echo "FAIL $1: '$3' not in"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}
# last NAME FILE TEXT: the file's last line is the text.
last() {
    if [ "$(tail -n 1 "$2")" = "$3" ]; then passes=$((passes + 1)); else
        echo "FAIL $1: last line is not '$3'"; sed 's/^/  | /' "$2"; fails=$((fails + 1)); fi
}

# Bad usage: exit 2 and the reason.
expect no-files 2 "$tool"
contains no-files "$dir/err" "kivslt: no files given"
expect unknown-option 2 "$tool" --fast x.slt
contains unknown-option "$dir/err" "kivslt: unknown option '--fast'"
expect bad-tfstype 2 "$tool" --tfstype cloud x.slt
contains bad-tfstype "$dir/err" "unknown --tfstype 'cloud'"
expect bad-timeout 2 "$tool" --timeout 0 x.slt
expect help 0 "$tool" --help
contains help "$dir/out" "N passed, N failed, N skipped"

# A file that cannot be read, and one that is malformed: one failure each,
# the reason with the file and line.
expect missing 1 "$tool" --sqlite none.slt
contains missing "$dir/out" "none.slt: cannot read the file"
last missing "$dir/out" "0 passed, 1 failed, 0 skipped"
expect malformed 1 "$tool" --sqlite malformed.slt
contains malformed "$dir/out" "malformed.slt:line 4: unknown sort mode 'wrongsort'"

# --sqlite writes SQLite's results as the expected ones: hashed above the
# threshold, sorted as each record asks, the statement's row count; the
# record for another engine and the expected error stay as they were.
expect fill 0 "$tool" --sqlite sqlite_fill.slt
same fill sqlite_fill.slt sqlite_fill.want
contains fill "$dir/out" "sqlite_fill.slt: 10 passed, 0 failed, 1 skipped"
last fill "$dir/out" "10 passed, 0 failed, 1 skipped"
# Written once, the file is what a second run writes again.
expect fill-again 0 "$tool" --sqlite sqlite_fill.slt
same fill-again sqlite_fill.slt sqlite_fill.want

# Where the dialects differ the record is not written: reported with its
# line, counted failed, exit 1; the rest of the file is still written.
cp sqlite_refused.slt refused_before.slt
expect refused 1 "$tool" --sqlite sqlite_refused.slt
contains refused "$dir/out" "sqlite_refused.slt:5: not written: sqlite refused it"
contains refused "$dir/out" "sqlite_refused.slt:11: not written: column 1 holds text or binary data ('text') under the type letter I"
contains refused "$dir/out" "sqlite_refused.slt:17: not written: expected an error, sqlite ran it"
last refused "$dir/out" "2 passed, 3 failed, 0 skipped"
same refused sqlite_refused.slt refused_before.slt

# A file that never ends is killed at its limit and counts as one
# failure; the next file still runs.
expect time-limit 1 "$tool" --sqlite --timeout 2 hang.slt sqlite_fill.slt
contains time-limit "$dir/out" "hang.slt: killed after 2 s"
contains time-limit "$dir/out" "hang.slt: 0 passed, 1 failed, 0 skipped"
last time-limit "$dir/out" "10 passed, 1 failed, 1 skipped"

# On the engine, on an embedded, a hybrid and a remote file server: a file
# that passes, with its counts (the tagged record apart, the record for
# another engine skipped); the document roots go afterwards.
mkdir "$dir/roots"
for type in embedded hybrid remote; do
    expect "pass-$type" 0 env TMPDIR="$dir/roots" "$tool" --tfstype "$type" engine_pass.slt
    contains "pass-$type" "$dir/out" "engine_pass.slt: 8 passed, 0 failed, 1 skipped, 1 amb-pass, 0 amb-fail"
    last "pass-$type" "$dir/out" "8 passed, 0 failed, 1 skipped, 1 amb-pass, 0 amb-fail"
done
if [ -z "$(ls "$dir/roots")" ]; then passes=$((passes + 1)); else
    echo "FAIL roots: document roots left behind"; ls -la "$dir/roots"; fails=$((fails + 1)); fi
# --keep leaves the document root, with the file's database in it.
expect keep 0 env TMPDIR="$dir/roots" "$tool" --keep engine_pass.slt
contains keep "$dir/out" "engine_pass.slt: document root kept in $dir/roots/kivslt."
if [ -n "$(ls "$dir/roots")" ]; then passes=$((passes + 1)); else
    echo "FAIL keep: no document root kept"; fails=$((fails + 1)); fi

# A file that fails: each mismatch with the file and line, what was
# expected and what came; exit 1.
expect fail 1 "$tool" engine_fail.slt
contains fail "$dir/out" "engine_fail.slt:7: query results differ"
contains fail-actual "$dir/out" "  actual:
    6"
contains fail "$dir/out" "engine_fail.slt:12: statement count 3: expected a row count of 3, got 1"
contains fail "$dir/out" "engine_fail.slt:15: statement error: expected an error, the statement succeeded"
contains fail "$dir/out" "engine_fail.slt:18: the query has 1 result columns and 2 type letters"
contains fail "$dir/out" "engine_fail.slt:21: query failed: error -"
contains fail "$dir/out" "engine_fail.slt:26: statement error -10048: expected error -10048, got error -10089"
contains fail "$dir/out" "engine_fail.slt:30: [ambiguous: apart] query results differ"
last fail "$dir/out" "2 passed, 6 failed, 0 skipped, 0 amb-pass, 1 amb-fail"
# A tagged record that fails does not fail the run.
expect ambiguous 0 "$tool" engine_ambiguous.slt
last ambiguous "$dir/out" "1 passed, 0 failed, 0 skipped, 0 amb-pass, 1 amb-fail"

# A query that would run for hours: killed at the limit, one failure.
expect engine-time-limit 1 "$tool" --timeout 3 engine_hang.slt
contains engine-time-limit "$dir/out" "engine_hang.slt: killed after 3 s"
last engine-time-limit "$dir/out" "0 passed, 1 failed, 0 skipped"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
