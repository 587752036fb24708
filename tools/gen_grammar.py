#!/usr/bin/env python3
"""gen_grammar.py [--check] [--yacc PATH] [--report FILE] [GRAMMAR.y ...]

Regenerates the parser tables of yacc grammars for b_yyparse
(source/base/parse/yyparse.h). For each NAME.y it writes, beside it:

  NAME.tab.cpp  the grammar's prologue and epilogue, the tables, the
                B_YYTABLES record and the action function;
  NAME.tab.h    the token codes of the grammar's named terminals.

Both are checked in; the build compiles them and never runs yacc. Run this
script whenever a grammar changes. Without GRAMMAR arguments it takes every
*.y below source/ and tests/.

The generator is the Plan 9 yacc of Debian's 9base package
(/usr/lib/plan9/bin/yacc; --yacc or $KIV_YACC name another). It reads its
parser skeleton from $PLAN9/yacc/yaccpar, so the script points PLAN9 at a
temporary tree holding the project's skeleton, tools/grammar_skeleton.cpp.in.
The skeleton follows the tables with the B_YYTABLES record and the action
function; "$A" in it is where yacc places the actions.

What a grammar file provides (in its %{ %} prologue):
  - #define YYTABLES <name> and #define YYACTIONS <name>: the names of the
    record and of the action function, declared beforehand (normally by a
    header of the grammar's owner) as
        extern const B_YYTABLES <name>;
        int16_t <name>(B_PYYCONTEXT, B_PYYSTYPE, int16_t, B_PYYSTYPE);
  - YYSTYPE, the semantic value: a %union, or "#define YYSTYPE <type>" with
    the type defined in a header the prologue includes (when the lexer needs
    it too; yacc makes YYSTYPE int when it is not a macro). It must be
    trivially copyable: the driver copies values by size.
In actions, yyctx is the owner's context (B_PYYCONTEXT); "return n;" with a
non-zero n stops the parse and b_yyparse returns n.

Token codes: a character literal is its character code (the shared lexer's
token type for that character); a terminal declared with a number
(%token INTEGER_LIT 257) has that number, which is how a grammar takes a kind
of the shared lexer's tokens as it is; any other terminal gets a code from
yacc, #defined in NAME.tab.h. The lexer callback turns codes into the
parser's token numbers with b_yyTokenNumber.

yacc's messages (conflicts among them) are passed on. --report FILE writes
yacc's description of the states and conflicts (one grammar only).

--check regenerates into a temporary folder and compares: exit 1 when a
checked-in file differs, 77 when yacc is not installed (CTest counts that as
skipped), 0 otherwise.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SKELETON = os.path.join(ROOT, "tools", "grammar_skeleton.cpp.in")
DEFAULT_YACC = "/usr/lib/plan9/bin/yacc"
SKIPPED = 77

# Globals that yacc writes before the tables and that the driver keeps on its
# own stacks instead: left in, they would clash between two grammars of one
# program.
GLOBALS = [
    "extern\tint\tyyerrflag;\n",
    "#ifndef\tYYMAXDEPTH\n#define\tYYMAXDEPTH\t150\n#endif\n",
    "YYSTYPE\tyylval;\n",
    "YYSTYPE\tyyval;\n",
]
TOKEN_DEFINE = re.compile(r"^#define\t(\w+)\t(-?\d+)$", re.M)


class Failure(Exception):
    pass


def find_yacc(given):
    yacc = given or os.environ.get("KIV_YACC") or DEFAULT_YACC
    return yacc if os.access(yacc, os.X_OK) else None


def all_grammars():
    found = []
    for top in ("source", "tests"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames.sort()
            found += [os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(".y")]
    return found


def run_yacc(yacc, grammar, work, quiet):
    """Runs yacc on grammar with the project's skeleton; returns the texts of
    the parser and of the token header."""
    plan9 = os.path.join(work, "plan9")
    os.makedirs(os.path.join(plan9, "yacc"), exist_ok=True)
    shutil.copyfile(SKELETON, os.path.join(plan9, "yacc", "yaccpar"))
    stem = os.path.join(work, "y")
    out = os.path.join(work, "y.tab.cpp")
    env = dict(os.environ, PLAN9=plan9)
    # Run beside the grammar under its bare name, so messages name it plainly.
    cmd = [yacc, "-l", "-d", "-v", "-s", stem, "-o", out, os.path.basename(grammar)]
    proc = subprocess.run(cmd, cwd=os.path.dirname(os.path.abspath(grammar)), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        raise Failure(f"{grammar}: yacc failed:\n{proc.stdout}")
    if proc.stdout.strip() and not quiet:
        sys.stdout.write(f"{grammar}: {proc.stdout.strip()}\n")
    with open(out) as f:
        parser = f.read()
    with open(stem + ".tab.h") as f:
        header = f.read()
    return parser, header


def make_parser(name, parser):
    for text in GLOBALS:
        if parser.count(text) != 1:
            raise Failure(f"{name}.y: yacc's output no longer holds {text!r} once; update tools/gen_grammar.py")
        parser = parser.replace(text, "")
    head = (f"/*\n * {name}.tab.cpp - the parser tables and actions of the grammar {name}.y, for\n"
            " * b_yyparse. Generated by tools/gen_grammar.py; do not edit: change the grammar\n"
            " * and run the script again.\n */\n")
    return head + parser.lstrip("\n")


def make_header(name, header):
    tokens = TOKEN_DEFINE.findall(header)
    guard = "KIV_" + re.sub(r"\W", "_", name).upper() + "_TAB_H"
    lines = [
        "/*",
        f" * {name}.tab.h - the token codes of the named terminals of the grammar",
        f" * {name}.y. A lexer callback turns a code into the parser's token number",
        " * with b_yyTokenNumber. Generated by tools/gen_grammar.py; do not edit.",
        " */",
        f"#ifndef {guard}",
        f"#define {guard}",
        "",
    ]
    lines += [f"#define {tok} {code}" for tok, code in tokens]
    lines += ["", f"#endif /* {guard} */", ""]
    return "\n".join(lines)


def outputs(grammar):
    base = grammar[:-2]
    return base + ".tab.cpp", base + ".tab.h"


def generate(yacc, grammar, quiet, report=None):
    """The texts of NAME.tab.cpp and NAME.tab.h."""
    name = os.path.basename(grammar)[:-2]
    with tempfile.TemporaryDirectory(prefix="gen_grammar.") as work:
        parser, header = run_yacc(yacc, grammar, work, quiet)
        if report:
            shutil.copyfile(os.path.join(work, "y.output"), report)
    return make_parser(name, parser), make_header(name, header)


def main():
    ap = argparse.ArgumentParser(description="Regenerates the parser tables of yacc grammars.")
    ap.add_argument("grammars", nargs="*", help="NAME.y files (default: every *.y below source/ and tests/)")
    ap.add_argument("--check", action="store_true", help="compare with the checked-in files instead of writing")
    ap.add_argument("--yacc", help=f"the Plan 9 yacc (default: $KIV_YACC or {DEFAULT_YACC})")
    ap.add_argument("--report", help="write yacc's description of states and conflicts here (one grammar)")
    args = ap.parse_args()

    yacc = find_yacc(args.yacc)
    if yacc is None:
        print("gen_grammar: Plan 9 yacc not found (Debian package 9base, or --yacc PATH)", file=sys.stderr)
        return SKIPPED if args.check else 1
    grammars = args.grammars or all_grammars()
    if args.report and len(grammars) != 1:
        print("gen_grammar: --report takes one grammar", file=sys.stderr)
        return 1
    for g in grammars:
        if not g.endswith(".y") or not os.path.isfile(g):
            print(f"gen_grammar: not a grammar file: {g}", file=sys.stderr)
            return 1

    stale = []
    try:
        for g in grammars:
            texts = generate(yacc, g, args.check, args.report)
            for path, text in zip(outputs(g), texts):
                if args.check:
                    try:
                        with open(path) as f:
                            same = f.read() == text
                    except FileNotFoundError:
                        same = False
                    if not same:
                        stale.append(path)
                else:
                    with open(path, "w") as f:
                        f.write(text)
                    print(f"wrote {os.path.relpath(path)}")
    except Failure as e:
        print(f"gen_grammar: {e}", file=sys.stderr)
        return 1
    if stale:
        for path in stale:
            print(f"gen_grammar: {os.path.relpath(path, ROOT)} is not what its grammar generates;"
                  " run tools/gen_grammar.py", file=sys.stderr)
        return 1
    if args.check:
        print(f"gen_grammar: {len(grammars)} grammar(s) match their generated files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
