#!/usr/bin/env python3
"""check_layering.py [ROOT] - fails when a library's file includes a header of
a library that it does not link, when an include does not name a library
header by its path, when a sub-folder of a library includes one on a floor
above it, or when a file name repeats.

Library links go one way (psp at the bottom, base on it, the rest above); a
library may include headers of its own and of the libraries it links, never
of one above it or beside it. When a lower library has to read a record that
a higher one owns, it defines the record's head in its own header instead.

This scans source/<folder>/ and tests/<folder>/ of every library, plus bench/
and fuzz/ (programs, which may use the libraries named for them in PROGRAMS
and what those link, the base library among them), and resolves each
#include "..." the way the compiler does: against the including file's
folder, then against the project's include folders; a name that is not found
there (a header of a library not yet built, a path into another library) is
matched by its trailing path or bare name against the headers found under
every library's folders. The public headers in include/ are usable by every
library, the shared test fixtures in tests/support/ by every test.

Includes show where a header lives: only each library's folder is on the
include path, so a library header is named by its path from that folder
("containers/btree.h"; a header at the root by its name), never by a bare
name or a path relative to the including file. Public headers (include/) and
the shared test fixtures (tests/support/) keep bare names; headers of tests,
benchmarks and fuzz targets are named relative to the file that includes
them. tools/include_paths.py rewrites includes written the old way.

Floors: a library keeps its concerns in sub-folders that stand on floors,
written once below in FLOORS, from the bottom. The root holds records and
contracts and includes no sub-folder; a sub-folder includes the root, its own
folder and the folders below it, never one above. A sub-folder missing from
FLOORS is an error (the table must learn it).

Names: no file name of a source file repeats anywhere in the project
(btree.h exists once; source/, include/, tests/, bench/, fuzz/, programs/,
examples/), and every tests/<folder>/<sub-folder>/ mirrors a
source/<folder>/<sub-folder>/.

Each offending include is printed as file:line with the header and its
library. Exit status: 1 when there is one, 2 when a folder under source/ or
tests/ belongs to no library below or a library's sub-folder stands on no
floor (the tables must learn it), 0 otherwise.
"""
import os
import re
import sys

# Library -> (its folders under source/ and tests/, the libraries it links).
LIBRARIES = {
    "psp": (["psp"], []),
    "base": (["base"], ["psp"]),
    "tx": (["tx"], ["base", "psp"]),
    "transport": (["transport"], ["base", "psp"]),
    "http": (["http"], ["transport", "base", "psp"]),
    "ddl": (["ddl"], ["base", "psp"]),
    "core": (["kiv"], ["tx", "ddl", "transport", "base", "psp"]),
    "sql": (["zsql"], ["core", "tx", "ddl", "transport", "base", "psp"]),
    "tfs": (["tfs_embed", "tfs", "tfs_remote", "tfs_sql"], ["core", "sql", "http", "tx", "transport", "base", "psp"]),
    "enc": (["enc", "enc_simple"], ["tx", "base", "psp"]),
    "jdbc": (["jdbc"], ["sql", "tfs", "base", "psp"]),
}
# Top-level folders of programs, and the highest libraries they may build
# against (with everything those link). Programs sit above every library, so
# this never lets a library include a header of a program or of a library
# above it.
PROGRAMS = {"bench": ["ddl", "tfs", "transport"], "fuzz": ["ddl", "transport", "tfs"], "programs": ["ddl"]}


def links(side):
    """The libraries whose headers a library or program folder may include
    besides its own."""
    if side in LIBRARIES:
        return LIBRARIES[side][1]
    tops = PROGRAMS[side]
    return sorted(set(tops + [d for t in tops for d in linked_below(t)]))
# The floors of each library folder's sub-folders, from the bottom: a
# sub-folder may include headers of its own folder, of the root and of the
# folders before it in its list.
FLOORS = {
    "psp": ["text", "system", "memory", "files", "threads", "streams"],
    "base": ["errors", "containers", "util", "codec", "types", "parse", "schema", "stored", "paging", "threads",
             "options", "cmdline", "embed"],
    "tx": ["handle", "dispatch", "guard"],
    "transport": ["uri", "conn", "tcp", "heartbeat", "shm", "server"],
    "http": ["url", "login", "request", "server"],
    "ddl": ["catfile", "catalog", "lexer", "session", "actions", "grammar", "entry"],
    "zsql": ["util", "registry", "diag", "frame", "handle", "api"],
    "kiv": ["item", "trans", "values", "index", "track", "key", "blob", "ref", "row", "cursor", "db", "vtab", "api"],
    "tfs": ["hybrid", "alloc"],
    "tfs_remote": ["wire", "client"],
    "tfs_embed": ["files", "pack", "idindex", "mark", "commit", "recovery", "dbo", "vacuum", "save", "lock", "db", "items",
                  "server"],
}

# Folders under tests/ that are no library's own.
TEST_SHARED = {"support", "c_headers"}

PUBLIC = "public headers"
SUPPORT = "test fixtures"
SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
COMMENT = re.compile(r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def files_under(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCES):
                yield os.path.join(dirpath, name)


def strip_comments(text):
    # Blanks out comments (keeping line breaks); literals, among them the
    # names of includes, stay.
    def blank(m):
        s = m.group(0)
        return s if s[0] in "\"'" else re.sub(r"[^\n]", " ", s)
    return COMMENT.sub(blank, text)


class Tree:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.folder_lib = {}
        for lib, (folders, _) in LIBRARIES.items():
            for f in folders:
                self.folder_lib[f] = lib
        # Include folders: each library's folders (as the build puts them on
        # the include path), the public headers and the shared fixtures.
        self.lib_dirs = {lib: [] for lib in LIBRARIES}
        self.public_dir = os.path.join(self.root, "include")
        self.support_dir = os.path.join(self.root, "tests", "support")
        self.headers = []
        for f, lib in self.folder_lib.items():
            top = os.path.join(self.root, "source", f)
            if not os.path.isdir(top):
                continue
            self.lib_dirs[lib].append(top)
            self.headers += [p for p in files_under(top) if not p.endswith((".c", ".cc", ".cpp"))]
        for extra in (os.path.join(self.root, "include"), os.path.join(self.root, "tests", "support")):
            self.headers += [p for p in files_under(extra) if not p.endswith((".c", ".cc", ".cpp"))]

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def owner(self, path):
        """The library a file belongs to, PUBLIC, SUPPORT, or None for files
        outside every library (system headers, build output)."""
        parts = self.rel(path).split(os.sep)
        if parts[0] == "include":
            return PUBLIC
        if len(parts) > 2 and parts[0] in ("source", "tests"):
            if parts[0] == "tests" and parts[1] in TEST_SHARED:
                return SUPPORT
            return self.folder_lib.get(parts[1])
        if len(parts) > 1 and parts[0] in PROGRAMS:
            return parts[0]
        return None

    def unknown_folders(self):
        found = []
        for top in ("source", "tests"):
            base = os.path.join(self.root, top)
            if not os.path.isdir(base):
                continue
            for entry in sorted(os.listdir(base)):
                if os.path.isdir(os.path.join(base, entry)) and entry not in self.folder_lib \
                        and not (top == "tests" and entry in TEST_SHARED):
                    found.append(os.path.join(top, entry))
        return found

    def resolve(self, name, including, lib):
        """Every file the include may name: the one the compiler finds on
        lib's include path, else one of another library's folders, else the
        project headers that end with that path."""
        own = ([lib] if lib in LIBRARIES else []) + links(lib)
        first = [os.path.dirname(including), self.public_dir]
        if self.rel(including).split(os.sep)[0] == "tests":
            first.append(self.support_dir)
        dirs = first + [d for l in own for d in self.lib_dirs[l]]
        dirs += [d for l in LIBRARIES if l not in own for d in self.lib_dirs[l]] + [self.support_dir]
        for d in dirs:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return [os.path.realpath(p)]
        parts = [s for s in name.replace("\\", "/").split("/") if s not in ("", ".", "..")]
        if not parts:
            return []
        tail = os.sep + os.path.join(*parts)
        found = [h for h in self.headers if h.endswith(tail)]
        if found or len(parts) == 1:
            return found
        # A path into a library folder that holds no such file (yet) still
        # names that library's header.
        for i, part in enumerate(parts[:-1]):
            if part in self.folder_lib:
                return [os.path.join(self.root, "source", *parts[i:])]
        return []


def linked_below(lib):
    """Every library lib links, directly or through another."""
    seen, todo = set(), [lib]
    while todo:
        for dep in LIBRARIES[todo.pop()][1]:
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def allowed(tree, lib, owner, including, program=False):
    if owner is None or owner == PUBLIC or owner == lib:
        return True
    if owner == SUPPORT:
        return tree.rel(including).split(os.sep)[0] == "tests"
    if owner in PROGRAMS:
        # bench/ and fuzz/ share headers among their own programs.
        return tree.rel(including).split(os.sep)[0] == owner
    return owner in links(lib)


def scanned(tree):
    """(file, library it is built against, what to call the file's side)
    for every file the rule covers."""
    for lib, (folders, _) in LIBRARIES.items():
        for f in folders:
            for top in ("source", "tests"):
                for p in files_under(os.path.join(tree.root, top, f)):
                    yield p, lib, lib
    for folder, tops in PROGRAMS.items():
        for p in files_under(os.path.join(tree.root, folder)):
            yield p, folder, f"{folder} (built on {', '.join(tops)} and below)"


def library_folder(tree, path):
    """(source/<folder>/ as an absolute path, the path below it) for a file
    of a library's source folder, else None."""
    parts = tree.rel(path).split(os.sep)
    if len(parts) > 2 and parts[0] == "source" and parts[1] in tree.folder_lib:
        return os.path.join(tree.root, "source", parts[1]), "/".join(parts[2:])
    return None


def path_problem(tree, name, including):
    """Why the include does not show where its header lives, or None."""
    if os.path.isfile(os.path.join(tree.public_dir, name)):
        return None
    if tree.rel(including).split(os.sep)[0] == "tests" and os.path.isfile(os.path.join(tree.support_dir, name)):
        return None
    for f in tree.folder_lib:
        if os.path.isfile(os.path.join(tree.root, "source", f, name)):
            return None
    near = os.path.realpath(os.path.join(os.path.dirname(including), name))
    lib_headers = [h for h in tree.headers if library_folder(tree, h)]
    if os.path.isfile(near):
        where = library_folder(tree, near)
        if where is None:
            return None  # a header of a test, benchmark or fuzz target beside its user
        return f'name it "{where[1]}", its path from {tree.rel(where[0])}/'
    base = os.sep + os.path.basename(name)
    found = [library_folder(tree, h)[1] for h in lib_headers if h.endswith(base)]
    if found:
        return "name it " + " or ".join(f'"{f}"' for f in sorted(found)) + ", its path from its library's folder"
    return None


def floor_problem(tree, name, including):
    """Why the include reaches a floor above the including file, or None."""
    src = library_folder(tree, including)
    if src is None:
        return None
    dst = os.path.join(src[0], name)
    if not os.path.isfile(dst):
        return None
    folder = os.path.basename(src[0])
    src_parts, dst_parts = src[1].split("/"), name.split("/")
    if len(dst_parts) == 1:
        return None  # the root: records and contracts
    if len(src_parts) == 1:
        return f"the root of source/{folder}/ includes its sub-folder {dst_parts[0]}/"
    floors = FLOORS.get(folder, [])
    if src_parts[0] == dst_parts[0] or src_parts[0] not in floors or dst_parts[0] not in floors:
        return None
    if floors.index(dst_parts[0]) > floors.index(src_parts[0]):
        return f"{dst_parts[0]}/ stands above {src_parts[0]}/ in source/{folder}/ ({', '.join(floors)})"
    return None


def floor_gaps(tree):
    """Sub-folders of a library folder that FLOORS does not list."""
    found = []
    for f in sorted(tree.folder_lib):
        top = os.path.join(tree.root, "source", f)
        if not os.path.isdir(top):
            continue
        for entry in sorted(os.listdir(top)):
            if os.path.isdir(os.path.join(top, entry)) and entry not in FLOORS.get(f, []):
                found.append(f"source/{f}/{entry}")
    return found


def repeated_names(tree):
    """File names that more than one source file of the project carries."""
    seen = {}
    for top in ("source", "include", "tests", "bench", "fuzz", "programs", "examples"):
        for p in files_under(os.path.join(tree.root, top)):
            seen.setdefault(os.path.basename(p), []).append(tree.rel(p))
    return {n: ps for n, ps in sorted(seen.items()) if len(ps) > 1}


def unmirrored_tests(tree):
    """tests/<folder>/<sub-folder>/ without a source/<folder>/<sub-folder>/."""
    found = []
    base = os.path.join(tree.root, "tests")
    for f in sorted(tree.folder_lib):
        top = os.path.join(base, f)
        if not os.path.isdir(top):
            continue
        for entry in sorted(os.listdir(top)):
            if os.path.isdir(os.path.join(top, entry)) and \
                    not os.path.isdir(os.path.join(tree.root, "source", f, entry)):
                found.append(f"tests/{f}/{entry}")
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if not os.path.isdir(os.path.join(root, "source")):
        print(f"check_layering: no source folder under {root}", file=sys.stderr)
        return 2
    tree = Tree(root)
    unknown = tree.unknown_folders()
    if unknown:
        for u in unknown:
            print(f"check_layering: {u} belongs to no library; add it to LIBRARIES in {__file__}", file=sys.stderr)
        return 2
    gaps = floor_gaps(tree)
    if gaps:
        for g in gaps:
            print(f"check_layering: {g} stands on no floor; add it to FLOORS in {__file__}", file=sys.stderr)
        return 2
    bad = 0
    for path, lib, who in scanned(tree):
        path = os.path.realpath(path)
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments(fh.read())
        for m in INCLUDE.finditer(text):
            name = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            why = path_problem(tree, name, path)
            if why:
                print(f"{tree.rel(path)}:{line}: includes \"{name}\", not by its path: {why}")
                bad += 1
                continue
            why = floor_problem(tree, name, path)
            if why:
                print(f"{tree.rel(path)}:{line}: includes \"{name}\" on a floor above it: {why}")
                bad += 1
                continue
            targets = tree.resolve(name, path, lib)
            if not targets:
                continue
            owners = {tree.owner(t) for t in targets}
            if any(allowed(tree, lib, o, path, program=who != lib) for o in owners):
                continue
            what = ", ".join(sorted(f"{tree.rel(t)} ({tree.owner(t) or 'outside'})" for t in targets))
            print(f"{tree.rel(path)}:{line}: includes \"{name}\": {what}, which {who} does not link")
            bad += 1
    for name, paths in repeated_names(tree).items():
        if name != "CMakeLists.txt":
            print(f"{name}: the name repeats: {', '.join(paths)}")
            bad += 1
    for t in unmirrored_tests(tree):
        print(f"{t}: mirrors no folder of source/")
        bad += 1
    if bad:
        print(f"check_layering: {bad} problem(s): includes name a library header by its path and link "
              "only down, sub-folders include only the root and the floors below them, file names are "
              "unique; a lower library defines the head of a record it reads in its own header instead",
              file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv))
