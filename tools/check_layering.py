#!/usr/bin/env python3
"""check_layering.py [ROOT] - fails when a file includes a header that its
folder may not reach, when an include does not name a project header in the
one form the build accepts, when a sub-folder includes one on a floor above
it, or when a file name repeats.

Folders are their libraries. A library lives in source/<library>/, or, for
the file-server library, in several folders below source/tfs/ (embed/,
remote/, hybrid/, alloc/, sql/). Each such folder is a unit with a fence of
its own: the units it may include (and so call), written once in UNITS.
Links go one way (psp at the bottom, base on it, the rest above); a unit may
include headers of its own and of the units it links, directly or through
another, never of one above or beside it. When a lower library has to read a
record that a higher one owns, it defines the record's head in its own
header instead. Tests are held to their library's links (a library has one
test executable, which links all of it).

This scans source/ and tests/ of every unit, plus bench/, fuzz/ and
programs/ (programs, which may use the libraries named for them in PROGRAMS
and what those link).

Includes show where a header lives: only source/ and include/ are on the
include path (tests add tests/support/), so a library header is named by its
path from source/ ("core/db/db.h", "tfs/embed/db/tfs_db.h", "psp/psp.h"),
public headers (include/) and the shared test fixtures (tests/support/) by
bare names, and headers of tests, benchmarks and fuzz targets relative to
the file that includes them. Any other form is refused;
tools/include_paths.py rewrites includes written another way.

Floors: a unit keeps its concerns in sub-folders that stand on floors,
written once below in FLOORS, from the bottom. The unit's root holds records
and contracts and includes no sub-folder of its own; a sub-folder includes
the root, its own folder and the folders below it, never one above. A
sub-folder missing from FLOORS is an error (the table must learn it).

Names: no file name of a source file repeats anywhere in the project
(btree.h exists once; source/, include/, tests/, bench/, fuzz/, programs/,
examples/), and every tests/<unit>/<sub-folder>/ mirrors a
source/<unit>/<sub-folder>/.

Each offending include is printed as file:line with the header and its unit.
Exit status: 1 when there is one, 2 when a folder under source/ or tests/
belongs to no unit or a unit's sub-folder stands on no floor (the tables
must learn it), 0 otherwise.

check_layering.py ROOT --calls [BUILD] - the same rule for calls, read from
the objects a build left (BUILD, by default ROOT/build/asan): every object
of source/<unit>/ (CMakeFiles/*_obj.dir/) maps back to its source file, its
unit and its floor (the unit's root counts as the bottom). An object's
undefined reference to a symbol that an object of the same unit defines on a
floor above it, or that a unit outside its fence defines, is a call that
runs upward: a function belongs on the floor of the files that call it, or
is reached through a hook that the higher floor installs. Only global strong
definitions count (inline functions and templates are emitted weak by each
user). Each offending pair is printed as "caller -> definer: symbol",
grouped by the circle it closes in the graph of references between files
(with the way back down that closes it), so circles are easy to see.
Exit status: 1 when there is an upward call, 2 when the build holds no
object file of source/ or nm fails, 0 otherwise.
"""
import os
import re
import subprocess
import sys
from collections import deque

# Unit (its folder below source/ and tests/) -> (its library, the units it
# links directly; links are followed transitively).
UNITS = {
    "psp": ("psp", []),
    "base": ("base", ["psp"]),
    "tx": ("tx", ["base"]),
    "transport": ("transport", ["base"]),
    "http": ("http", ["transport"]),
    "ddl": ("ddl", ["base"]),
    "core": ("core", ["tx", "ddl", "transport"]),
    "xml": ("xml", []),
    "sql": ("sql", ["core", "xml"]),
    # The file-server library: the embedded server and its storage link
    # neither the core nor the SQL engine; only the allocation of handles
    # (and the SQL request server) may.
    "tfs/embed": ("tfs", ["http", "tx"]),
    "tfs/remote": ("tfs", ["tfs/embed"]),
    "tfs/hybrid": ("tfs", ["tfs/remote"]),
    "tfs/sql": ("tfs", ["tfs/embed", "sql"]),
    "tfs/alloc": ("tfs", ["tfs/hybrid", "tfs/sql", "core", "sql"]),
    "enc": ("enc", ["tx"]),
    "enc_simple": ("enc", ["tx"]),
    "jdbc": ("jdbc", ["sql", "tfs/alloc"]),
}
# Top-level folders of programs, and the highest units they may build
# against (with everything those link). Programs sit above every library.
PROGRAMS = {"bench": ["ddl", "tfs/alloc", "transport", "enc"], "fuzz": ["ddl", "transport", "tfs/alloc"],
            "programs": ["ddl", "sql"]}

# The floors of each unit's sub-folders, from the bottom: a sub-folder may
# include headers of its own folder, of the unit's root and of the folders
# before it in its list.
FLOORS = {
    "psp": ["text", "system", "threads", "memory", "files", "streams", "process", "startup"],
    "base": ["errors", "containers", "util", "codec", "types", "parse", "schema", "stored", "paging", "threads",
             "options", "cmdline", "embed"],
    "tx": ["handle", "dispatch", "guard"],
    "transport": ["uri", "conn", "tcp", "heartbeat", "shm", "connect", "server"],
    "http": ["util", "url", "login", "request", "server"],
    "ddl": ["catfile", "catalog", "session", "lexer", "actions", "grammar", "entry"],
    "sql": ["util", "packet", "registry", "diag", "frame", "values", "catalog", "lexer", "optimizer", "compiler", "handle", "eval", "trans", "exec", "api"],
    "core": ["item", "trans", "values", "index", "track", "key", "blob", "ref", "row", "cursor", "db", "vtab", "api"],
    "tfs/embed": ["files", "pack", "idindex", "mark", "commit", "recovery", "dbo", "vacuum", "save", "lock", "db",
                  "items", "server"],
    "tfs/remote": ["wire", "client"],
    "tfs/hybrid": [],
    "tfs/sql": [],
    "tfs/alloc": [],
    "enc": ["cipher", "object", "api"],
    "xml": [],
}

# Folders under tests/ that are no unit's own.
TEST_SHARED = {"support", "c_headers"}

PUBLIC = "public headers"
SUPPORT = "test fixtures"
SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
HEADERS = (".h", ".hpp", ".inc")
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


def reach(unit):
    """Every unit that unit links, directly or through another."""
    seen, todo = set(), list(UNITS[unit][1])
    while todo:
        u = todo.pop()
        if u not in seen:
            seen.add(u)
            todo += UNITS[u][1]
    return seen


def library_reach(lib):
    """Every unit that some unit of library lib reaches, and its own units."""
    own = {u for u, (l, _) in UNITS.items() if l == lib}
    return own | {r for u in own for r in reach(u)}


class Tree:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.source = os.path.join(self.root, "source")
        self.public_dir = os.path.join(self.root, "include")
        self.support_dir = os.path.join(self.root, "tests", "support")

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def unit_of(self, path):
        """(top, unit, path below the unit) for a file of source/ or tests/
        inside a unit, else None."""
        parts = self.rel(path).split(os.sep)
        if len(parts) < 3 or parts[0] not in ("source", "tests"):
            return None
        for n in (2, 1):
            unit = "/".join(parts[1:1 + n])
            if unit in UNITS and len(parts) > 1 + n:
                return parts[0], unit, parts[1 + n:]
        return None

    def owner(self, path):
        """The unit a header belongs to, PUBLIC, SUPPORT, a program folder,
        or None for files outside every unit."""
        parts = self.rel(path).split(os.sep)
        if parts[0] == "include":
            return PUBLIC
        if parts[0] == "tests" and len(parts) > 2 and parts[1] in TEST_SHARED:
            return SUPPORT
        where = self.unit_of(path)
        if where:
            return where[1]
        if parts[0] in PROGRAMS:
            return parts[0]
        return None

    def unknown_folders(self):
        found = []
        for top in ("source", "tests"):
            base = os.path.join(self.root, top)
            if not os.path.isdir(base):
                continue
            for entry in sorted(os.listdir(base)):
                if not os.path.isdir(os.path.join(base, entry)) or entry in UNITS or \
                        (top == "tests" and entry in TEST_SHARED):
                    continue
                inner = [f"{entry}/{e}" for e in sorted(os.listdir(os.path.join(base, entry)))
                         if os.path.isdir(os.path.join(base, entry, e))]
                if inner and all(i in UNITS for i in inner):
                    # A library of several units (source/tfs/): only its
                    # units' folders and its build file stand there.
                    loose = [e for e in os.listdir(os.path.join(base, entry)) if e.endswith(SOURCES)]
                    found += [os.path.join(top, entry, e) for e in sorted(loose)]
                    continue
                found += [os.path.join(top, i) for i in inner if i not in UNITS] or [os.path.join(top, entry)]
        return found


def scanned(tree):
    """(file, the units its includes may reach besides public headers, what
    to call the file's side) for every file the rule covers."""
    for unit, (lib, _) in UNITS.items():
        for p in files_under(os.path.join(tree.source, unit)):
            yield p, {unit} | reach(unit), unit
        for p in files_under(os.path.join(tree.root, "tests", unit)):
            if tree.unit_of(p) and tree.unit_of(p)[1] == unit:
                yield p, library_reach(lib) | {SUPPORT}, f"the tests of lib{lib}"
    for folder, tops in PROGRAMS.items():
        units = {folder} | set(tops) | {r for t in tops for r in reach(t)}
        for p in files_under(os.path.join(tree.root, folder)):
            yield p, units, f"{folder} (built on {', '.join(tops)} and below)"


def form_problem(tree, name, including):
    """(the header the include names, or None; why its form is wrong, or
    None)."""
    here = os.path.dirname(including)
    near = os.path.realpath(os.path.join(here, name))
    if os.path.isfile(near):
        if near.startswith(tree.source + os.sep):
            want = os.path.relpath(near, tree.source)
            return near, f'name it "{want}", its path from source/'
        if os.path.dirname(near) in (tree.public_dir, tree.support_dir) and "/" in name:
            return near, f'name it "{os.path.basename(near)}"'
        return near, None  # a header of a test, benchmark or fuzz target beside its user
    for d in (tree.source, tree.public_dir):
        p = os.path.join(d, name)
        if os.path.isfile(p):
            return os.path.realpath(p), None
    if tree.rel(including).split(os.sep)[0] == "tests":
        p = os.path.join(tree.support_dir, name)
        if os.path.isfile(p):
            return os.path.realpath(p), None
    base = os.path.basename(name)
    found = [p for p in files_under(tree.source) if os.path.basename(p) == base and p.endswith(HEADERS)]
    if found:
        want = os.path.relpath(found[0], tree.source)
        return os.path.realpath(found[0]), f'name it "{want}", its path from source/'
    return None, None


def floor_problem(tree, including, target):
    """Why the include reaches a floor above the including file, or None."""
    src, dst = tree.unit_of(including), tree.unit_of(target)
    if not src or not dst or src[0] != "source" or dst[0] != "source" or src[1] != dst[1]:
        return None
    unit, src_parts, dst_parts = src[1], src[2], dst[2]
    if len(dst_parts) == 1:
        return None  # the root: records and contracts
    if len(src_parts) == 1:
        return f"the root of source/{unit}/ includes its sub-folder {dst_parts[0]}/"
    floors = FLOORS.get(unit, [])
    if src_parts[0] == dst_parts[0] or src_parts[0] not in floors or dst_parts[0] not in floors:
        return None
    if floors.index(dst_parts[0]) > floors.index(src_parts[0]):
        return f"{dst_parts[0]}/ stands above {src_parts[0]}/ in source/{unit}/ ({', '.join(floors)})"
    return None


def floor_gaps(tree):
    """Sub-folders of a unit that FLOORS does not list."""
    found = []
    for unit in sorted(UNITS):
        top = os.path.join(tree.source, unit)
        if not os.path.isdir(top):
            continue
        for entry in sorted(os.listdir(top)):
            if os.path.isdir(os.path.join(top, entry)) and entry not in FLOORS.get(unit, []):
                found.append(f"source/{unit}/{entry}")
    return found


def repeated_names(tree):
    """File names that more than one source file of the project carries."""
    seen = {}
    for top in ("source", "include", "tests", "bench", "fuzz", "programs", "examples"):
        for p in files_under(os.path.join(tree.root, top)):
            seen.setdefault(os.path.basename(p), []).append(tree.rel(p))
    return {n: ps for n, ps in sorted(seen.items()) if len(ps) > 1}


def unmirrored_tests(tree):
    """tests/<unit>/<sub-folder>/ holding test code without a
    source/<unit>/<sub-folder>/ (a folder of data alone, such as the SQL
    logic-test files, mirrors nothing)."""
    found = []
    for unit in sorted(UNITS):
        top = os.path.join(tree.root, "tests", unit)
        if not os.path.isdir(top):
            continue
        for entry in sorted(os.listdir(top)):
            folder = os.path.join(top, entry)
            if os.path.isdir(folder) and f"{unit}/{entry}" not in UNITS and \
                    not os.path.isdir(os.path.join(tree.source, unit, entry)) and \
                    next(files_under(folder), None) is not None:
                found.append(f"tests/{unit}/{entry}")
    return found


# Symbol kinds (nm -P) that define a name for the whole link: code, data,
# read-only data, bss and small data. Weak definitions (V, W: inline
# functions, templates, vtables) are emitted by every user and decide nothing.
STRONG = set("TDBRGS")
OBJ_DIR = re.compile(r"^CMakeFiles/[A-Za-z0-9_]+_obj\.dir/(.+)\.o$")


def objects_of(tree, build):
    """(object file, source file) for every object that a library's object
    target built from source/."""
    found = []
    top = os.path.join(build, "source")
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(".o"):
                continue
            obj = os.path.join(dirpath, name)
            rel = os.path.relpath(obj, top).split(os.sep)
            m = OBJ_DIR.match("/".join(rel[1:]))
            if not m:
                continue
            src = os.path.join(tree.source, rel[0], m.group(1))
            if os.path.isfile(src):
                found.append((obj, os.path.realpath(src)))
    return found


def read_symbols(objects):
    """{object: (defined strong globals, undefined names)} from nm."""
    table = {obj: (set(), set()) for obj in objects}
    for i in range(0, len(objects), 200):
        batch = objects[i:i + 200]
        out = subprocess.run(["nm", "-P", "-A", *batch], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            where, _, rest = line.rpartition(": ")
            fields = rest.split()
            if where not in table or len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind == "U":
                table[where][1].add(name)
            elif kind in STRONG:
                table[where][0].add(name)
    return table


def demangled(names):
    names = sorted(names)
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                             check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {n: n for n in names}
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def floor_of(tree, src):
    """(unit, floor index; -1 for the root, None for a sub-folder that
    stands on no floor)."""
    _, unit, parts = tree.unit_of(src)
    if len(parts) == 1:
        return unit, -1
    floors = FLOORS.get(unit, [])
    return unit, floors.index(parts[0]) if parts[0] in floors else None


def upward(tree, caller, definer):
    """Why a call from caller to definer runs upward, or None."""
    (cu, cf), (du, df) = floor_of(tree, caller), floor_of(tree, definer)
    if cu != du:
        if du in reach(cu):
            return None
        return f"{du} is outside the fence of {cu}"
    if cf is None or df is None or df <= cf:
        return None
    return "above"


def circles(edges):
    """Strongly connected components of the file graph: {file: component}."""
    index, low, comp, stack, on = {}, {}, {}, [], set()
    counter = [0]
    nodes = sorted(set(edges) | {d for ds in edges.values() for d in ds})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                while True:
                    member = stack.pop()
                    on.discard(member)
                    comp[member] = node
                    if member == node:
                        break
    return comp


def way_back(edges, frm, to):
    """The shortest chain of references from frm to to."""
    prev, todo = {frm: None}, deque([frm])
    while todo:
        node = todo.popleft()
        if node == to:
            chain = []
            while node is not None:
                chain.append(node)
                node = prev[node]
            return chain[::-1]
        for d in sorted(edges.get(node, ())):
            if d not in prev:
                prev[d] = node
                todo.append(d)
    return None


def check_calls(tree, build):
    objects = objects_of(tree, build)
    if not objects:
        print(f"check_layering: no object file of source/ under {build}/source (build first)", file=sys.stderr)
        return 2
    try:
        table = read_symbols([o for o, _ in objects])
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"check_layering: nm failed: {e}", file=sys.stderr)
        return 2
    source_of = dict(objects)
    definers = {}
    for obj, (defined, _) in table.items():
        for name in defined:
            definers.setdefault(name, []).append(source_of[obj])
    if not definers:
        print(f"check_layering: the objects under {build} define nothing", file=sys.stderr)
        return 2
    edges, pairs = {}, {}
    for obj, (_, undefined) in table.items():
        caller = source_of[obj]
        for name in undefined:
            where = definers.get(name)
            if not where:
                continue
            for d in where:
                if d != caller:
                    edges.setdefault(caller, set()).add(d)
            # A name defined more than once goes up only if every definer does.
            whys = [upward(tree, caller, d) for d in where]
            if all(whys):
                pairs.setdefault((caller, where[0], whys[0]), set()).add(name)
    if not pairs:
        return 0
    comp = circles(edges)
    names = demangled({n for ns in pairs.values() for n in ns})
    groups = {}
    for (caller, definer, why), syms in pairs.items():
        key = comp[caller] if comp.get(caller) == comp.get(definer) else None
        groups.setdefault((tree.unit_of(caller)[1], key is None, key or ""), []).append((caller, definer, why, syms))
    for (unit, alone, _), members in sorted(groups.items()):
        files = sorted({f for c, d, _, _ in members for f in (c, d)})
        if alone:
            print(f"{unit}: upward calls that close no circle:")
        else:
            print(f"{unit}: a circle through {', '.join(tree.rel(f) for f in files)}:")
        for caller, definer, why, syms in sorted(members):
            note = "" if why == "above" else f" ({why})"
            for n in sorted(syms, key=lambda n: names[n]):
                print(f"  {tree.rel(caller)} -> {tree.rel(definer)}: {names[n]}{note}")
            back = None if alone else way_back(edges, definer, caller)
            if back:
                print(f"    back down: {' -> '.join(tree.rel(f) for f in back)}")
    count = sum(len(s) for s in pairs.values())
    print(f"check_layering: {count} upward call(s) in {len(pairs)} pair(s) of files: a function is defined on "
          "the floor of its callers (or inside their fence); where it must stay higher, the higher floor "
          "installs a hook that the lower one calls", file=sys.stderr)
    return 1


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if not os.path.isdir(os.path.join(root, "source")):
        print(f"check_layering: no source folder under {root}", file=sys.stderr)
        return 2
    tree = Tree(root)
    if len(argv) > 2 and argv[2] == "--calls":
        gaps = floor_gaps(tree)
        for g in gaps:
            print(f"check_layering: {g} stands on no floor; add it to FLOORS in {__file__}", file=sys.stderr)
        if gaps:
            return 2
        build = argv[3] if len(argv) > 3 else os.path.join(tree.root, "build", "asan")
        return check_calls(tree, os.path.realpath(build))
    unknown = tree.unknown_folders()
    if unknown:
        for u in unknown:
            print(f"check_layering: {u} belongs to no unit; add it to UNITS in {__file__}", file=sys.stderr)
        return 2
    gaps = floor_gaps(tree)
    if gaps:
        for g in gaps:
            print(f"check_layering: {g} stands on no floor; add it to FLOORS in {__file__}", file=sys.stderr)
        return 2
    bad = 0
    for path, units, who in scanned(tree):
        path = os.path.realpath(path)
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments(fh.read())
        for m in INCLUDE.finditer(text):
            name = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            target, why = form_problem(tree, name, path)
            if why:
                print(f"{tree.rel(path)}:{line}: includes \"{name}\", not by its path: {why}")
                bad += 1
                continue
            if target is None:
                continue
            why = floor_problem(tree, path, target)
            if why:
                print(f"{tree.rel(path)}:{line}: includes \"{name}\" on a floor above it: {why}")
                bad += 1
                continue
            owner = tree.owner(target)
            if owner is None or owner == PUBLIC or owner in units:
                continue
            print(f"{tree.rel(path)}:{line}: includes \"{name}\" of {owner}, which {who} does not link")
            bad += 1
    for name, paths in repeated_names(tree).items():
        if name != "CMakeLists.txt":
            print(f"{name}: the name repeats: {', '.join(paths)}")
            bad += 1
    for t in unmirrored_tests(tree):
        print(f"{t}: mirrors no folder of source/")
        bad += 1
    if bad:
        print(f"check_layering: {bad} problem(s): includes name a library header by its path from source/ and "
              "link only down (each folder within its fence), sub-folders include only the root and the "
              "floors below them, file names are unique; a lower library defines the head of a record it "
              "reads in its own header instead", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
