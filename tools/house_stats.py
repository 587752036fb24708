#!/usr/bin/env python3
"""house_stats.py [ROOT] [--long] - the shape of the engine's sources, per
library and per folder: lines of code (neither blank nor comment),
KIV_ASSERT checks per 1,000 such lines, the files longer than 1,000 lines
and the functions longer than 150.

Generated parser tables (*.tab.cpp) are left out: their size is the
generator's. A function is counted from its head to the closing brace in
the first column that ends it, the way the checked-in .clang-format lays out
functions at namespace level (no namespace indentation), so a function's
lambdas and local classes count with it.

--long lists every long file and function instead of only counting them.
Always exits 0: a report for developers, not a gate.
"""
import os
import re
import sys

SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
FILE_LIMIT = 1000
FUNCTION_LIMIT = 150
ASSERT = re.compile(r"\bKIV_ASSERT\w*\s*\(")
COMMENT = re.compile(r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A function's head ends its line with "{" or stands before a line that is
# just "{"; it starts in the first column and is no type, namespace or
# initializer.
HEAD_START = re.compile(r"^(?!namespace\b|struct\b|class\b|union\b|enum\b|extern\s+\"C\"\s*\{|typedef\b|#)"
                        r"[A-Za-z_~].*\)")


def strip(text):
    def blank(m):
        s = m.group(0)
        if s[0] in "\"'":
            return s[0] + " " * (len(s) - 2) + s[-1] if len(s) >= 2 else s
        return re.sub(r"[^\n]", " ", s)
    return COMMENT.sub(blank, text)


def unit_of(rel):
    parts = rel.split("/")
    if parts[1] == "tfs" and len(parts) > 3:
        return "tfs", "tfs/" + parts[2] + ("/" + parts[3] if len(parts) > 4 else "")
    return parts[1], parts[1] + ("/" + parts[2] if len(parts) > 3 else "")


def functions(lines):
    """(first line, length) of every function defined at namespace level."""
    found = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if HEAD_START.match(line) or (line and line[0].isalpha() and "(" in line and not line.rstrip().endswith(";")
                                      and not line.startswith(("namespace", "struct", "class", "enum", "union",
                                                               "typedef", "extern", "template", "using",
                                                               "static_assert"))):
            # Find the opening brace of the body within a few lines.
            j = i
            while j < len(lines) and j < i + 8 and "{" not in lines[j] and not lines[j].rstrip().endswith(";"):
                j += 1
            if j < len(lines) and "{" in lines[j] and not lines[j].rstrip().endswith(";"):
                if lines[j].rstrip().endswith("}"):
                    i = j + 1
                    continue  # a one-line body
                k = j + 1
                while k < len(lines) and not lines[k].startswith("}"):
                    k += 1
                found.append((i + 1, k - i + 1))
                i = k + 1
                continue
        i += 1
    return found


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    long_list = "--long" in argv
    root = os.path.realpath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    per_lib, per_folder = {}, {}
    long_files, long_functions = [], []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "source")):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCES) or name.endswith(".tab.cpp"):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as fh:
                raw = fh.read()
            text = strip(raw)
            lines = text.split("\n")
            code = sum(1 for l in lines if l.strip() and l.strip() not in ("{", "}", "};"))
            asserts = len(ASSERT.findall(text))
            lib, folder = unit_of(rel)
            for table, key in ((per_lib, lib), (per_folder, folder)):
                c, a = table.get(key, (0, 0))
                table[key] = (c + code, a + asserts)
            total = raw.count("\n")
            if total > FILE_LIMIT:
                long_files.append((total, rel))
            for first, length in functions(lines):
                if length > FUNCTION_LIMIT:
                    long_functions.append((length, f"{rel}:{first}"))

    def show(title, table):
        print(f"{title:<24} {'code lines':>10} {'asserts':>8} {'per 1,000':>9}")
        for key in sorted(table):
            c, a = table[key]
            print(f"{key:<24} {c:>10} {a:>8} {1000.0 * a / c if c else 0.0:>9.1f}")
        print()

    show("library", per_lib)
    show("folder", per_folder)
    print(f"files over {FILE_LIMIT} lines: {len(long_files)}")
    if long_list:
        for n, rel in sorted(long_files, reverse=True):
            print(f"  {n:>6}  {rel}")
    print(f"functions over {FUNCTION_LIMIT} lines: {len(long_functions)}")
    if long_list:
        for n, where in sorted(long_functions, reverse=True):
            print(f"  {n:>6}  {where}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
