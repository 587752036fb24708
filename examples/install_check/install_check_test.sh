#!/bin/sh
# install_check_test.sh CMAKE BUILD GENERATOR MAKE CC SANITIZE LIBDIR BINDIR VERSION LIBRARIES
#
# Installs the build in BUILD into a temporary prefix and builds the program
# beside this script against that copy, as an application would: once with
# CMake through find_package(kiv) (the build's GENERATOR, MAKE program and C
# compiler CC) and once through pkg-config, and runs both. SANITIZE holds the
# build's -fsanitize flags (empty for none): the libraries of a sanitized
# build need the sanitizer runtime loaded first, so the program is built with
# the same flags. LIBDIR and BINDIR are the install's folders under the
# prefix, VERSION the project's version; every library named in LIBRARIES
# (space-separated) must be there with its versioned names and SONAME and a
# pkg-config file that resolves. Nothing installed may name the source or the
# build tree. Removes the temporary folder; exit status 0 when all holds.
set -u
cmake=$1 build=$2 generator=$3 make=$4 cc=$5 sanitize=$6 libdir=$7 bindir=$8 version=$9
shift 9
libraries=$*
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
build=$(cd "$build" && pwd)
major=${version%%.*}
. "$here/../test_steps.sh"
prefix=$dir/prefix

step install "$cmake" --install "$build" --prefix "$prefix" || exit 1

for tree in "$source" "$build"; do
    if grep -rlF "$tree" "$prefix/include" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" >"$dir/refs"; then
        fail "installed files name $tree:"
        sed 's/^/  | /' "$dir/refs"
    fi
done

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for lib in $libraries; do
    file=$prefix/$libdir/lib$lib.so.$version
    [ -f "$file" ] || fail "lib$lib.so.$version is not installed"
    for link in "lib$lib.so.$major" "lib$lib.so"; do
        [ "$(readlink -f "$prefix/$libdir/$link")" = "$(readlink -f "$file")" ] || fail "$link does not lead to lib$lib.so.$version"
    done
    objdump -p "$file" 2>/dev/null | grep -Eq "SONAME +lib$lib\.so\.$major\$" || fail "lib$lib.so.$version has no SONAME lib$lib.so.$major"
    if step "pkg-config $lib" pkg-config --libs "$lib"; then
        grep -qF -- "-l$lib" "$dir/log" || fail "pkg-config --libs $lib lacks -l$lib: $(cat "$dir/log")"
    fi
done

expected="eNOMEMORY (-10000, SQLSTATE HY001): "
# checkrun NAME PROGRAM...: the program runs and prints the expected line.
checkrun() {
    name=$1
    shift
    if step "$name" "$@"; then
        grep -qF -- "$expected" "$dir/log" || { fail "$name printed:"; sed 's/^/  | /' "$dir/log"; }
    fi
}

# CMake: find_package(kiv) from the prefix, as an application's build does.
cflags="$sanitize -Wall -Wextra -Werror"
if step "configure with find_package(kiv)" "$cmake" -S "$here" -B "$dir/cmake-build" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_PREFIX_PATH="$prefix"; then
    grep -qxF "kiv_DIR:PATH=$prefix/$libdir/cmake/kiv" "$dir/cmake-build/CMakeCache.txt" ||
        fail "find_package(kiv) found $(grep '^kiv_DIR' "$dir/cmake-build/CMakeCache.txt"), not the prefix's"
    step "build with find_package(kiv)" "$cmake" --build "$dir/cmake-build" &&
        checkrun "run the find_package(kiv) build" "$dir/cmake-build/install_check"
fi

# pkg-config: the flags of kivtfs, as in the CMake build; the error table
# comes from kivbase, which kivtfs.pc reaches through its Requires.
if step "pkg-config --cflags --libs kivtfs" pkg-config --cflags --libs kivtfs; then
    pcflags=$(cat "$dir/log")
    # The flags are words of the compiler's command line: split on purpose.
    # shellcheck disable=SC2086
    step "build with pkg-config" "$cc" $cflags -std=c99 -o "$dir/pc_check" "$here/install_check.c" $pcflags &&
        checkrun "run the pkg-config build" env LD_LIBRARY_PATH="$prefix/$libdir" "$dir/pc_check"
fi

# The installed tool finds the installed libraries by itself.
step "installed kivddl --help" "$prefix/$bindir/kivddl" --help

[ "$fails" -eq 0 ] || exit 1
echo "installed; the program built and ran against the installed copy through find_package(kiv) and pkg-config"
