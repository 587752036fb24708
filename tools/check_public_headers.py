#!/usr/bin/env python3
"""check_public_headers.py [ROOT] - fails when a function or object that
applications call is declared only in an internal header, or when an internal
header repeats a declaration of a public one.

Applications include include/ and nothing else, so every exported name of an
application family (APPLICATION_FAMILIES: the value, decimal, date and time,
UUID, command-line and error interfaces of the base library, and the core,
SQL, file-server and encryption interfaces as their libraries arrive) must be
declared there, with its contract. The few exported names of those families
that only the engine's own libraries call are listed in ENGINE_ONLY with the
reason. A header under source/ includes the public header instead of
declaring the same name again, so the two cannot drift apart.

Declarations are found by reading the headers: comments are dropped, the text
is cut into statements at ';', '{' and '}', and a statement that holds
KIV_EXPORT declares the identifier before its first '(' (a function) or its
last identifier outside brackets (an object).

Each finding is printed as file: name and what is wrong. Exit status 1 when
there is one, 0 otherwise.

check_public_headers.py --exports BUILD_DIR [ROOT] lists instead what each
built shared library exports (nm -D): the names declared in include/, the
names another kiv library or installed program imports, and the rest, which
only the library itself (and the tests, through the static archive) uses
today. It reports and never fails: the libraries of the core engine and the
SQL engine, not built yet, will import many of the rest, so whether one of
them is a helper of a single library is a judgement made by reading it.
"""
import glob
import os
import re
import subprocess
import sys

# Prefixes of the names that applications call.
APPLICATION_FAMILIES = (
    "kivError", "kivGetErrorStat", "kiv_value", "kiv_bcd", "kiv_date", "kiv_time", "kiv_uuid", "kiv_cmdline",
    "kiv_db", "kiv_cursor", "kiv_trans", "kiv_tfs", "kiv_rowid", "kiv_retcode", "kiv_sql", "kiv_stmt",
    "kiv_kivAlloc", "kiv_allocEncrypt", "kiv_encrypt",
)
# Exported names of those families that only the engine's libraries call.
ENGINE_ONLY = {
    "kivErrorSetSysHandler": "the engine's own handler, installed by the handle's owner",
    "kivErrorSetLogFile": "the log stream of the handle's owner (takes a platform stream)",
    "kivErrorCatchPushFrame": "the engine's catch frame (kiv::ErrorFrame)",
    "kivErrorCatchUnlink": "the engine's catch frame (kiv::ErrorFrame)",
    "kivErrorCatchSuspend": "the engine's guard that sets catch frames aside (kiv::CatchSuspended)",
    "kivErrorCatchResume": "the engine's guard that sets catch frames aside (kiv::CatchSuspended)",
}

COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def exported_names(path):
    """The names a header declares with KIV_EXPORT."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = PREPROCESSOR.sub("", COMMENT.sub(" ", text))
    names = []
    for stmt in re.split(r"[;{}]", text):
        if "KIV_EXPORT" not in stmt:
            continue
        if "(" in stmt:
            idents = IDENT.findall(stmt[: stmt.index("(")])
        else:
            idents = IDENT.findall(re.sub(r"\[[^\]]*\]", "", stmt))
        if idents:
            names.append(idents[-1])
    return names


def headers(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".h"):
                yield os.path.join(dirpath, name)


def public_names(root):
    public = {}
    for path in headers(os.path.join(root, "include")):
        for name in exported_names(path):
            public[name] = os.path.relpath(path, root)
    return public


def dynamic_symbols(path, which):
    out = subprocess.run(["nm", "-D", which, path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        # Defined symbols have an address; the sanitizers' own records are no
        # interface.
        if not fields or fields[-1].startswith("__odr_asan"):
            continue
        if which == "--undefined-only" or len(fields) == 3:
            names.add(fields[-1])
    return names


def list_exports(build, root):
    public = public_names(root)
    libraries = sorted(glob.glob(os.path.join(build, "source", "*", "libkiv*.so")))
    programs = [p for p in glob.glob(os.path.join(build, "programs", "*", "*")) if os.access(p, os.X_OK)
                and os.path.isfile(p)]
    imports = {path: dynamic_symbols(path, "--undefined-only") for path in libraries + programs}
    for library in libraries:
        elsewhere = set().union(*(names for path, names in imports.items() if path != library))
        groups = {"public": [], "imported by another library": [], "used only inside": []}
        for name in sorted(dynamic_symbols(library, "--defined-only")):
            if name in public:
                groups["public"].append(name)
            elif name in elsewhere:
                groups["imported by another library"].append(name)
            else:
                groups["used only inside"].append(name)
        print(f"{os.path.basename(library)}: " + ", ".join(f"{len(v)} {k}" for k, v in groups.items()))
        for name in groups["used only inside"]:
            print(f"  {name}")
    return 0


def main():
    default_root = os.path.join(os.path.dirname(__file__), "..")
    if len(sys.argv) > 2 and sys.argv[1] == "--exports":
        return list_exports(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else default_root)
    root = sys.argv[1] if len(sys.argv) > 1 else default_root
    public = public_names(root)
    problems = []
    for path in headers(os.path.join(root, "source")):
        rel = os.path.relpath(path, root)
        for name in exported_names(path):
            if name in public:
                problems.append(f"{rel}: {name} repeats the declaration of {public[name]}; include it instead")
            elif name.startswith(APPLICATION_FAMILIES) and name not in ENGINE_ONLY:
                problems.append(f"{rel}: {name} is called by applications but declared only here; "
                                "declare it in a header under include/")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
