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

check_public_headers.py --exports BUILD_DIR [ROOT] checks instead what each
built shared library exports (nm -D --defined-only). A library exports the
names that include/ declares and the internal names that another kiv
library or installed program imports (nm -D --undefined-only) or that a
program under examples/ declares itself (built against the installed
libraries, it needs them exported), nothing else: any other export is a name an application may define too, and a
needless entry in the dynamic symbol table. Also allowed are the type
information of a class declared with KIV_EXPORT under source/ (kiv::Unwind,
caught across the libraries), the standard library's template copies (the
standard headers give them default visibility; each library carries its
own), the toolchain's own records (the sanitizers' __odr_asan*) and, in the
JNI bridge, the entry points the Java virtual machine looks up. It
prints what each library exports and which library imports the internal
names, then each needless export as library: name. Exit status 1 when there
is one, or when BUILD_DIR holds no shared library.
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
        # Defined symbols have an address.
        if fields and (which == "--undefined-only" or len(fields) == 3):
            names.add(fields[-1])
    return names


# The toolchain's own records: the sanitizers' globals descriptors and the
# linker's section bounds.
TOOLCHAIN = re.compile(r"__odr_asan|__asan_|__ubsan_|__sanitizer_|__tsan_|_init$|_fini$|_edata$|_end$|__bss_start$")
# Mangled names in namespace std or __gnu_cxx, with their guard variables,
# local statics and type information: instances of the standard headers'
# templates, which those headers give default visibility.
STANDARD_LIBRARY = re.compile(r"_Z(?:T[ISV]|GV|Z)*(?:N[VKRO]*)?(?:St|9__gnu_cxx)")
# The entry points a Java virtual machine looks up in the JNI bridge
# (libkivjdbcjni): its load hooks and the natives of the Java driver's
# classes, named by the JNI rule.
JNI_ENTRY = re.compile(r"^(?:Java_com_tavrin_kiv_sql_\w+|JNI_OnLoad|JNI_OnUnload)$")
TYPE_INFO = re.compile(r"(?:typeinfo|typeinfo name|vtable) for (?:\w+::)*(\w+)$")


def exported_classes(root):
    """The classes declared `class KIV_EXPORT Name` under source/."""
    names = set()
    for path in headers(os.path.join(root, "source")):
        with open(path, encoding="utf-8") as f:
            names.update(re.findall(r"\b(?:class|struct)\s+KIV_EXPORT\s+(\w+)", COMMENT.sub(" ", f.read())))
    return names


def demangled(names):
    names = sorted(names)
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


def example_imports(root):
    """The names each C program under examples/ declares itself (extern ...
    name(...)), keyed by the program's path."""
    found = {}
    for path in sorted(glob.glob(os.path.join(root, "examples", "**", "*.c"), recursive=True)):
        with open(path, encoding="utf-8") as f:
            text = COMMENT.sub(" ", f.read())
        found[os.path.relpath(path, root)] = set(re.findall(r"\bextern\b[^;{}()]*?\b([A-Za-z_]\w*)\s*\(", text))
    return found


def check_exports(build, root):
    public = public_names(root)
    classes = exported_classes(root)
    libraries = sorted(glob.glob(os.path.join(build, "source", "*", "libkiv*.so")))
    if not libraries:
        print(f"{build}: no shared library under source/; build first")
        return 1
    programs = [p for p in glob.glob(os.path.join(build, "programs", "*", "*")) if os.access(p, os.X_OK)
                and os.path.isfile(p)]
    imports = {path: dynamic_symbols(path, "--undefined-only") for path in libraries + programs}
    imports.update(example_imports(root))
    problems = []
    for library in libraries:
        lib = os.path.basename(library)
        exported = dynamic_symbols(library, "--defined-only")
        readable = demangled(exported)
        counts = {"public": 0, "imported": 0, "type information": 0, "standard library": 0, "toolchain": 0,
                  "JNI entry points": 0}
        importers = {}
        for name in sorted(exported):
            users = [os.path.basename(p) for p, names in imports.items() if p != library and name in names]
            type_info = TYPE_INFO.match(readable[name])
            if name in public:
                counts["public"] += 1
            elif users:
                counts["imported"] += 1
                for user in users:
                    importers[user] = importers.get(user, 0) + 1
            elif type_info and type_info.group(1) in classes:
                counts["type information"] += 1
            elif STANDARD_LIBRARY.match(name):
                counts["standard library"] += 1
            elif TOOLCHAIN.match(name):
                counts["toolchain"] += 1
            elif lib.startswith("libkivjdbcjni.") and JNI_ENTRY.match(name):
                counts["JNI entry points"] += 1
            else:
                shown = name if readable[name] == name else f"{readable[name]} ({name})"
                problems.append(f"{lib}: {shown} is exported, but no header under include/ declares it and no "
                                "other kiv library, installed program or example imports it; drop its KIV_EXPORT")
        print(f"{lib}: {len(exported)} exported: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
        for user, count in sorted(importers.items()):
            print(f"  {count} internal names imported by {user}")
    for line in problems:
        print(line)
    return 1 if problems else 0


def main():
    default_root = os.path.join(os.path.dirname(__file__), "..")
    if len(sys.argv) > 2 and sys.argv[1] == "--exports":
        return check_exports(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else default_root)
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
