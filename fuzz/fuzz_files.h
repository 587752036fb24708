// fuzz_files.h - what the fuzz targets over database files share: a check
// that names its line before it aborts, a scratch directory removed at exit,
// whole-file reads and writes, the mutation their inputs describe (a cut
// off the file's end, then bytes xored in), and a database record for files
// that need no syncs.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tfs/embed/db_rec.h"

namespace kivfuzz {

inline void check(bool ok, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "%s: check failed at line %d\n", file, line);
    abort();
}

inline bool endsWith(const std::string &s, const char *tail) {
    const std::string t = tail;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> filesOf(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    check(d != nullptr);
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

inline void clearDir(const std::string &dir) {
    for (const std::string &n : filesOf(dir)) (void)unlink((dir + "/" + n).c_str());
}

// A new directory /tmp/<prefix>-XXXXXX, emptied and removed when the
// process exits.
inline std::string scratchDir(const char *prefix) {
    static std::vector<std::string> made;
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr);
    if (made.empty()) {
        std::atexit([] {
            for (const std::string &dir : made) {
                clearDir(dir);
                (void)rmdir(dir.c_str());
            }
        });
    }
    made.push_back(tmpl);
    return tmpl;
}

inline std::string readAll(const std::string &path) {
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    check(f != nullptr);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

inline void writeAll(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

// Mutates a file's bytes as data[from...] says: two bytes (big-endian) of
// how many bytes to cut off the end, then groups of three: an offset
// (big-endian 16 bits, taken modulo the length) and a byte to xor in there.
// Needs from + 2 <= size. Tells whether the bytes changed.
inline bool mutate(std::string &bytes, const uint8_t *data, size_t size, size_t from) {
    const size_t cut = (size_t{data[from]} << 8) | data[from + 1];
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    bool changed = cut != 0;
    for (size_t i = from + 2; i + 3 <= size && !bytes.empty(); i += 3) {
        const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ data[i + 2]);
        changed = changed || data[i + 2] != 0;
    }
    return changed;
}

// Points rec at the database name under path with the default options but
// no syncs (a fuzz run needs no durability). rec keeps pointers into path
// and name, which must outlive it.
inline void unsafeRecord(DB_REC &rec, std::string &path, std::string &name) {
    b_optionInitializeDbTFS(&rec.config);
    rec.config.durability = KIV_TRANS_UNSAFE;
    rec.path = path.data();
    rec.name = name.data();
    rec.magic = DB_REC_MAGIC;
}

} // namespace kivfuzz
