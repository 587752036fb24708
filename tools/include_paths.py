#!/usr/bin/env python3
"""include_paths.py [--check] [ROOT] - writes every include of a project
header in the one form the build accepts.

Only source/ and include/ are on a library's include path (tests add
tests/support/), so:
- a library header is named by its path from source/, which starts with its
  library's folder: #include "core/db/db.h", "tfs/embed/db/tfs_db.h",
  "psp/psp.h";
- a public header (include/) and a shared test fixture (tests/support/) by
  its bare name: #include "kivdb.h", "kivtest.h";
- a header of a test, benchmark or fuzz target by its path relative to the
  file that includes it: #include "../db/db_fixture.h".

File names are unique in the project (tools/check_layering.py checks it), so
the script finds every header by its file name alone, wherever the include
said it was, and rewrites each #include "..." in source/, tests/, bench/,
fuzz/, programs/ and examples/, in the grammars (*.y) and in the parser
skeleton (tools/grammar_skeleton.cpp.in). It is idempotent: run it again
after a merge brings in includes written the old way, or after a header or a
folder moved.

--check changes nothing and exits 1 when a file would change. Names that
match no project header (system headers, generated files) are left alone.
"""
import os
import re
import sys

HEADER_EXT = (".h", ".hpp", ".inc")
SCANNED_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".y", ".in")
TREES = ("source", "tests", "bench", "fuzz", "programs", "examples")
LOCAL_TREES = ("tests", "bench", "fuzz", "programs", "examples")
EXTRA = (os.path.join("tools", "grammar_skeleton.cpp.in"),)
INCLUDE = re.compile(r'^([ \t]*#[ \t]*include[ \t]*")([^"]+)(")', re.M)


def walk(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = sorted(d for d in dirnames if d != "build")
        for name in sorted(filenames):
            yield os.path.join(dirpath, name)


def project_headers(root):
    """bare name -> [(kind, path)]: kind "source" with the path from source/,
    "bare" for public headers and shared fixtures, "local" with the absolute
    path of a test, benchmark or fuzz header."""
    found = {}

    def add(name, entry):
        found.setdefault(name, []).append(entry)

    source = os.path.join(root, "source")
    for p in walk(source):
        if p.endswith(HEADER_EXT):
            add(os.path.basename(p), ("source", os.path.relpath(p, source).replace(os.sep, "/")))
    for bare in (os.path.join(root, "include"), os.path.join(root, "tests", "support")):
        for p in walk(bare):
            if p.endswith(HEADER_EXT) and os.path.dirname(p) == bare:
                add(os.path.basename(p), ("bare", os.path.basename(p)))
    support = os.path.join(root, "tests", "support")
    for t in LOCAL_TREES:
        for p in walk(os.path.join(root, t)):
            if p.endswith(HEADER_EXT) and not (p.startswith(support + os.sep) and os.path.dirname(p) == support):
                add(os.path.basename(p), ("local", os.path.realpath(p)))
    return found


def rewrite(text, including, headers, problems):
    here = os.path.dirname(including)

    def fix(m):
        name = m.group(2)
        entries = headers.get(os.path.basename(name), [])
        if not entries:
            return m.group(0)
        if len(entries) > 1:
            problems.append(f"{including}: \"{name}\" names {', '.join(e[1] for e in entries)}")
            return m.group(0)
        kind, path = entries[0]
        if kind == "local":
            path = os.path.relpath(path, here).replace(os.sep, "/")
        return m.group(1) + path + m.group(3)

    return INCLUDE.sub(fix, text)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv[1:] if a != "--check"]
    root = os.path.realpath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    headers = project_headers(root)
    files = [p for t in TREES if os.path.isdir(os.path.join(root, t)) for p in walk(os.path.join(root, t))
             if p.endswith(SCANNED_EXT)]
    files += [os.path.join(root, e) for e in EXTRA if os.path.isfile(os.path.join(root, e))]
    changed, problems = [], []
    for path in files:
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
        new = rewrite(text, os.path.realpath(path), headers, problems)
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
