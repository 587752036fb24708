#!/usr/bin/env python3
"""check_lookahead.py [--yacc PATH] GRAMMAR.y ...

Fails when a rule whose action must run before the parser reads another
token is reduced in a state that needs a look-ahead token.

The parser driver (b_yyparse) reads no token in a state that only reduces
(a state whose one action is its default reduction). An action that sets
parse or query-block state which the lexer reads (the lexer's ANY/SOME
switch, the FROM prescan), or that ends the parse before the rest of the text
is read (a DDL head), is only safe in such a state: reduced after a look-ahead
token, it would run after the lexer had already read that token under the old
state (or failed on text that was never meant to be read).

The rules checked are every mid-rule action of the grammar (yacc's $$N
rules) and every rule of the nonterminals that the grammar names in a
comment line of the form

    lookahead-free: name name ...

For each such rule, every state whose items complete it must hold no shift,
no goto and no reduction on a particular token: only the default reduction
"." of that rule.

The states come from yacc's description of the grammar (tools/gen_grammar.py
runs yacc). Exit status: 1 when a rule is reduced after a look-ahead token
(each offending state is printed), 77 when yacc is not installed (CTest
counts that as skipped), 0 otherwise.
"""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import gen_grammar  # noqa: E402

DIRECTIVE = re.compile(r"lookahead-free:\s*([\w\s]+?)\s*(?:\*/)?$", re.M)
STATE = re.compile(r"^state (\d+)$")
COMPLETED = re.compile(r"^\t(\S+):.*\.\s+\((\d+)\)$")
ACTION = re.compile(r"^\t(\S+)\s+(shift|reduce|goto|error|accept)\b\s*(\d*)")


def listed_nonterminals(grammar):
    with open(grammar) as f:
        text = f.read()
    names = set()
    for m in DIRECTIVE.finditer(text):
        names.update(m.group(1).split())
    return names


def states(report):
    """(number, completed items [(lhs, rule)], actions [(symbol, kind, target)])
    of each state of yacc's description."""
    current = None
    for line in report.splitlines():
        m = STATE.match(line)
        if m:
            if current:
                yield current
            current = (int(m.group(1)), [], [])
            continue
        if current is None:
            continue
        m = COMPLETED.match(line)
        if m:
            current[1].append((m.group(1), int(m.group(2))))
            continue
        m = ACTION.match(line)
        if m:
            current[2].append((m.group(1), m.group(2), m.group(3)))
    if current:
        yield current


def check(grammar, report, names):
    problems = []
    for number, completed, actions in states(report):
        for lhs, rule in completed:
            if not (lhs.startswith("$$") or lhs in names):
                continue
            if actions != [(".", "reduce", str(rule))]:
                shown = ", ".join(f"{s} {k} {t}".strip() for s, k, t in actions)
                problems.append(f"{grammar}: state {number} reduces rule {rule} of {lhs} only after a"
                                f" look-ahead token ({shown})")
    return problems


def main():
    ap = argparse.ArgumentParser(description="Checks that state-setting actions run without look-ahead.")
    ap.add_argument("grammars", nargs="+")
    ap.add_argument("--yacc", help="the Plan 9 yacc")
    args = ap.parse_args()
    yacc = gen_grammar.find_yacc(args.yacc)
    if yacc is None:
        print("check_lookahead: Plan 9 yacc not found", file=sys.stderr)
        return gen_grammar.SKIPPED
    problems = []
    for g in args.grammars:
        names = listed_nonterminals(g)
        with tempfile.TemporaryDirectory(prefix="check_lookahead.") as work:
            report = os.path.join(work, "report")
            try:
                gen_grammar.generate(yacc, g, True, report)
            except gen_grammar.Failure as e:
                print(f"check_lookahead: {e}", file=sys.stderr)
                return 1
            with open(report) as f:
                text = f.read()
        found = set()
        for _, completed, _ in states(text):
            found.update(lhs for lhs, _ in completed)
        missing = sorted(n for n in names if n not in found)
        if missing:
            problems.append(f"{g}: lookahead-free names no rule of the grammar: {' '.join(missing)}")
        problems += check(g, text, names)
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print(f"check_lookahead: {len(args.grammars)} grammar(s) reduce their state-setting rules without look-ahead")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
