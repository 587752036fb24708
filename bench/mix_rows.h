// mix_rows.h - the tables and rows of the SQL mix, shared by the mix's
// benchmarks (sql_mix_bench.cpp, sql_mix_memory_bench.cpp): t1, t2, t3 and
// tb with their indexes, each row made from its id and the row count N
// (gRows, set from --rows), the markers' values, and the tally of what a
// side read.
#ifndef KIV_BENCH_MIX_ROWS_H
#define KIV_BENCH_MIX_ROWS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivbench::mix {

inline int32_t gRows = 100000; // N, the rows of t1 and t2
inline constexpr int32_t kT3Rows = 1000;
inline constexpr int32_t kBValues = 1000;

// ---- the rows ---------------------------------------------------------------------------

inline int32_t aOf(int32_t id) { return static_cast<int32_t>(static_cast<int64_t>(id) * 7919 % gRows); }
inline int32_t bOf(int32_t id) { return id % kBValues; }
inline std::string cOf(int32_t id) {
    return std::string("row-").append(std::to_string(static_cast<int64_t>(id) * 31 % 100003));
}
inline bool dIsNull(int32_t id) { return id % 10 == 0; }
inline int32_t dOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000u); }
inline int32_t t1idOf(int32_t id) { return static_cast<int32_t>(static_cast<int64_t>(id) * 13 % gRows) + 1; }
inline int32_t wOf(int32_t id) { return id % 10; }

// The id of t1 whose a is a: a * 7919^-1 mod N (N a multiple of neither 7919
// nor of a factor of it, so the inverse exists).
inline int32_t idOfA(int32_t a) {
    int64_t r0 = gRows, r1 = 7919, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        std::swap(r0, r1);
        r1 -= q * r0;
        std::swap(s0, s1);
        s1 -= q * s0;
    }
    const int64_t inv = (s0 % gRows + gRows) % gRows;
    const auto id = static_cast<int32_t>(a * inv % gRows);
    return id == 0 ? gRows : id; // id N has a = 0
}

inline const char *const kSchema[] = {
    "CREATE TABLE t1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(40), d INTEGER)",
    "CREATE TABLE t2 (id INTEGER PRIMARY KEY, t1id INTEGER, w INTEGER)",
    "CREATE TABLE t3 (id INTEGER PRIMARY KEY, name VARCHAR(20))",
    "CREATE TABLE tb (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(40), d INTEGER)",
    "CREATE INDEX t1_a ON t1 (a)",
    "CREATE INDEX t1_b ON t1 (b)",
    "CREATE INDEX t2_t1 ON t2 (t1id)",
    "CREATE INDEX tb_a ON tb (a)",
    "CREATE INDEX tb_b ON tb (b)",
};

// A parameter: an integer, NULL or a text.
struct Param {
    enum Kind { kInt, kNull, kText } kind = kInt;
    int32_t i = 0;
    std::string s;
};
using Params = std::vector<Param>;
inline Param intP(int32_t v) { return Param{Param::kInt, v, {}}; }

inline Params t1Row(int32_t id) {
    Params p{intP(id), intP(aOf(id)), intP(bOf(id)), Param{Param::kText, 0, cOf(id)}, intP(dOf(id))};
    if (dIsNull(id)) p[4].kind = Param::kNull;
    return p;
}
inline Params t2Row(int32_t id) { return {intP(id), intP(t1idOf(id)), intP(wOf(id))}; }
inline Params t3Row(int32_t id) {
    return {intP(id), Param{Param::kText, 0, std::string("n").append(std::to_string(id))}};
}

// What a pass read: rows, the sum of the integers and of the texts' hashes.
struct Tally {
    uint64_t rows = 0;
    int64_t sum = 0;
    uint64_t textHash = 0;
    bool operator==(const Tally &o) const { return rows == o.rows && sum == o.sum && textHash == o.textHash; }
    // A text's FNV-1a hash added in: the tally does not depend on the
    // order of the rows (a query without ORDER BY may give them in any).
    void addText(const char *text) {
        uint64_t h = 14695981039346656037u;
        for (const char *p = text; *p != '\0'; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 1099511628211u;
        textHash += h;
    }
};

} // namespace kivbench::mix

#endif // KIV_BENCH_MIX_ROWS_H
