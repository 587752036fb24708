#!/bin/sh
# first_test.sh CMAKE BUILD CC SANITIZE README
#
# The README's first program, built as its section says: the build in BUILD
# installed into a temporary prefix, the header of ids made from notes.sdl by
# the installed kivddl, the program compiled with pkg-config's flags (the
# build's C compiler CC, with its -fsanitize flags SANITIZE, empty for none)
# and an rpath to the installed libraries. It runs twice in a document root
# of its own (the second run finds the notes and inserts none) and must
# print the notes both times; the program in README's ```c block must be
# first.c. Exit status 0 when all holds.
set -u
cmake=$1 build=$2 cc=$3 sanitize=$4 readme=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../test_steps.sh"

awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme" >"$dir/readme.c"
if ! diff -u "$here/first.c" "$dir/readme.c" >"$dir/log"; then
    fail "the README's program is not examples/first/first.c:"
    sed 's/^/  | /' "$dir/log"
fi

prefix=$dir/prefix
step install "$cmake" --install "$build" --prefix "$prefix" || exit 1
libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -n 1)
libdir=${libdir%/pkgconfig}
mkdir "$dir/root"
cp "$here/first.c" "$here/notes.sdl" "$dir/root/"
cd "$dir/root" || exit 1
step compile "$prefix/bin/kivddl" compile notes.sdl -o notes.json || exit 1
step header "$prefix/bin/kivddl" header notes.json -o notes.h || exit 1
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs kivtfs kivcore) || {
    fail "pkg-config kivtfs kivcore"
    exit 1
}
# shellcheck disable=SC2086 # the flags are words
step build "$cc" $sanitize -std=c99 -Wall -Wextra -pedantic -Werror first.c -o first $flags \
    -Wl,-rpath,"$prefix/$libdir" || exit 1

printf '1 buy milk\n2 call Ada\n3 write tests\n' >"$dir/want"
for run in 1 2; do
    if ! KIV_DOCROOT="$dir/root" ./first >"$dir/out" 2>"$dir/err"; then
        fail "run $run ended with an error:"
        sed 's/^/  | /' "$dir/out" "$dir/err"
    elif ! diff -u "$dir/want" "$dir/out"; then
        fail "run $run printed otherwise"
    fi
done
[ -f "$dir/root/quarn.lock" ] || fail "no lock file quarn.lock in the document root"
ls "$dir/root" | grep -q '^notes' || fail "no file of the database notes in the document root: $(ls "$dir/root")"
exit $((fails != 0))
