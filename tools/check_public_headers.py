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
"""
import os
import re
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


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    public = {}
    for path in headers(os.path.join(root, "include")):
        for name in exported_names(path):
            public[name] = os.path.relpath(path, root)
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
