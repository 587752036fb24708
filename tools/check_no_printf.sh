#!/bin/sh
# check_no_printf.sh [DIR...] - fails when engine code calls the C library's
# printf family (or puts) instead of the engine's own formatter.
#
# All text is formatted by psp_vfnprintf and the functions built on it, so
# that output is the same on every platform. This scans the C and C++ sources
# under each DIR (default: source/ of this checkout) for calls such as
# snprintf(...), std::fprintf(...) or __builtin_sprintf(...). Comments, string
# literals and names that merely end in such a name (psp_snprintf, x.printf)
# do not count. Each call found is printed as file:line: name; the exit
# status is 1 when there is one, 2 on a usage error, 0 otherwise.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ "$#" -gt 0 ] || set -- "$here/../source"
for dir in "$@"; do
    [ -d "$dir" ] || { echo "check_no_printf: no directory $dir" >&2; exit 2; }
done

find "$@" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort |
perl -e '
    my $names = qr/v?(?:f|s|sn|d|as)?printf|v?(?:f|s)?wprintf|puts/;
    my $found = 0;
    while (my $file = <STDIN>) {
        chomp $file;
        open(my $fh, "<", $file) or die "check_no_printf: $file: $!\n";
        local $/;
        my $src = <$fh>;
        close $fh;
        # Blank out comments and string and character literals, keeping line
        # breaks so that line numbers stay right.
        $src =~ s{//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27}
                 { (my $m = $&) =~ s/[^\n]/ /g; $m }gse;
        while ($src =~ /(?<![\w.>])(?:__builtin_)?($names)\s*\(/g) {
            my ($name, $at) = ($1, $-[0]);
            my $line = 1 + (() = substr($src, 0, $at) =~ /\n/g);
            print "$file:$line: $name\n";
            $found = 1;
        }
    }
    if ($found) {
        print STDERR "check_no_printf: use the engine formatter (psp_snprintf, psp_makeStrVA, psp_fnprintf) instead\n";
        exit 1;
    }
'
