#!/usr/bin/env python3
"""include_paths.py [--check] [ROOT] - writes every include of a library
header by its path from the library's folder.

Only the library folders (source/<library>/), the public headers (include/)
and the shared test fixtures (tests/support/) are on the include path, so a
library header is named by its path below its library's folder
(#include "containers/btree.h", #include "psp.h" for a header at the root),
also by a header of the same sub-folder. Public headers and the shared test
fixtures keep their bare names. Headers of tests, benchmarks and fuzz
targets that sit beside the file including them (or are reached from it by
a relative path) stay as they are.

The script maps the bare name of every header below source/ to that path
(file names are unique in the project, which tools/check_layering.py checks)
and rewrites each #include "..." in source/, tests/, bench/, fuzz/,
programs/ and examples/, in the grammars (*.y) and in the parser skeleton
(tools/grammar_skeleton.cpp.in). It is idempotent: run it again after a
merge brings in includes written the old way, or after a header moved: an
include that no longer names a file is rewritten to the header of its file
name wherever that now lives.

--check changes nothing and exits 1 when a file would change. Names that
match no header (system headers, headers of libraries not built yet) are
left alone; a bare name that several library headers share is reported and
left alone, exit status 2.
"""
import os
import re
import sys

HEADER_EXT = (".h", ".hpp", ".inc")
SCANNED_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".y", ".in")
TREES = ("source", "tests", "bench", "fuzz", "programs", "examples")
EXTRA = (os.path.join("tools", "grammar_skeleton.cpp.in"),)
INCLUDE = re.compile(r'^([ \t]*#[ \t]*include[ \t]*")([^"]+)(")', re.M)


def walk(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = sorted(d for d in dirnames if d != "build")
        for name in sorted(filenames):
            yield os.path.join(dirpath, name)


def library_headers(root):
    """bare name -> [(path below source/<lib>/, absolute path)]."""
    found = {}
    source = os.path.join(root, "source")
    for lib in sorted(os.listdir(source)):
        top = os.path.join(source, lib)
        if not os.path.isdir(top):
            continue
        for p in walk(top):
            if p.endswith(HEADER_EXT):
                rel = os.path.relpath(p, top).replace(os.sep, "/")
                found.setdefault(os.path.basename(p), []).append((rel, os.path.realpath(p)))
    return found


def rewrite(text, including, headers, source_dir, problems):
    here = os.path.dirname(including)

    def fix(m):
        name = m.group(2)
        near = os.path.realpath(os.path.join(here, name))
        if os.path.isfile(near):
            # Reached from the including file's folder: a library header is
            # named by its path instead; anything else stays.
            if not near.startswith(source_dir + os.sep):
                return m.group(0)
            for rel, path in headers.get(os.path.basename(near), []):
                if path == near:
                    return m.group(1) + rel + m.group(3)
            return m.group(0)
        # Not found where it was named (a bare name, or a path from before a
        # header moved): the one library header of that file name.
        matches = [rel for rel, _ in headers.get(os.path.basename(name), [])]
        if len(matches) == 1:
            return m.group(1) + matches[0] + m.group(3)
        if len(matches) > 1:
            problems.append(f"{including}: \"{name}\" names {', '.join(matches)}")
        return m.group(0)

    return INCLUDE.sub(fix, text)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv[1:] if a != "--check"]
    root = os.path.realpath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    source_dir = os.path.join(root, "source")
    headers = library_headers(root)
    files = [p for t in TREES if os.path.isdir(os.path.join(root, t)) for p in walk(os.path.join(root, t))
             if p.endswith(SCANNED_EXT)]
    files += [os.path.join(root, e) for e in EXTRA if os.path.isfile(os.path.join(root, e))]
    changed, problems = [], []
    for path in files:
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
        new = rewrite(text, os.path.realpath(path), headers, source_dir, problems)
        if new != text:
            changed.append(os.path.relpath(path, root))
            if not check:
                with open(path, "w", encoding="utf-8") as fh:
                    fh.write(new)
    for p in problems:
        print(f"include_paths: ambiguous: {p}", file=sys.stderr)
    for c in changed:
        print(("would change " if check else "changed ") + c)
    if problems:
        return 2
    return 1 if check and changed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
