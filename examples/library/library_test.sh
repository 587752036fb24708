#!/bin/sh
# library_test.sh CMAKE BUILD GENERATOR MAKE CC SANITIZE
#
# Installs the build in BUILD into a temporary prefix, builds the program
# beside this script against that copy through find_package(kiv) (the
# build's GENERATOR, MAKE program and C compiler CC, with the build's
# -fsanitize flags SANITIZE, empty for none: a sanitized library needs a
# sanitized program; the copy's kivddl compiles the program's DDL and
# writes the header it includes), runs it with a document root of its own and compares
# what it prints with the lines it must print. Removes the temporary
# folder; exit status 0 when the program built, ran, printed those lines
# and left no database behind.
set -u
cmake=$1 build=$2 generator=$3 make=$4 cc=$5 sanitize=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../test_steps.sh"

step install "$cmake" --install "$build" --prefix "$dir/prefix" || exit 1
cflags="$sanitize -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -pedantic -Werror"
step configure "$cmake" -S "$here" -B "$dir/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
    -DCMAKE_PREFIX_PATH="$dir/prefix" || exit 1
step build "$cmake" --build "$dir/build" || exit 1

mkdir "$dir/root"
if ! (cd "$dir/root" && KIV_DOCROOT="$dir/root" "$dir/build/library") >"$dir/out" 2>"$dir/err"; then
    echo "FAIL the program ended with an error:"
    sed 's/^/  | /' "$dir/out" "$dir/err"
    exit 1
fi
cat >"$dir/want" <<'END'
authors by id:
  1 Ursula K. Le Guin
  2 Stanislaw Lem
  3 Italo Calvino
books by title:
  Invisible Cities (1972), author 3
  Solaris (1961), author 2
  The Cyberiad (1965), author 2
  The Dispossessed (1974), author 1
  The Left Hand of Darkness (1969), author 1
author 1, Ursula K. Le Guin, 2 books:
  1969 The Left Hand of Darkness
  1974 The Dispossessed
    blurb, 59 characters: An ambiguous utopia — Shevek crosses from Anarres to Urras. (61 bytes)
done
END
fails=0
if ! diff -u "$dir/want" "$dir/out"; then
    echo "FAIL the program printed other lines (- wanted, + printed)"
    fails=1
fi
if [ -s "$dir/err" ]; then
    echo "FAIL the program wrote to stderr:"
    sed 's/^/  | /' "$dir/err"
    fails=1
fi
# The database is dropped at the end: nothing but the server's lock file
# may stay in the document root.
left=$(cd "$dir/root" && find . -mindepth 1 ! -name '*.lock' | head -5)
if [ -n "$left" ]; then
    echo "FAIL the program left files in its document root: $left"
    fails=1
fi
exit $fails
