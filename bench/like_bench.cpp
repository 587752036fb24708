// like_bench.cpp - LIKE over a million texts, beside SQLite's
// sqlite3_strlike.
//
// One pass matches every text against one pattern; the benchmarks are the
// patterns: a prefix 'abc%', a suffix '%xyz', an infix '%mid%', and
// exactly-one wildcards 'a_c%' and '%m_d%'. The texts are 8 to 40 random
// lower-case letters, a quarter of them carrying the prefix, the suffix
// or the infix the patterns look for (or one letter off), the same texts
// for every system.
//
//  cached    eeeLikeCompare, the evaluator's predicate, with the pattern in
//            the statement's packet (a constant of the code) and an
//            execution state: compiled at the first text and kept.
//  perrow    eeeLikeCompare with the same pattern from outside the packet
//            (a parameter's or a column's value): compiled per call, as
//            every pattern was before constants were kept.
//  compiled  the pattern compiled once (LikePattern) and each text matched,
//            without the predicate around it: the floor.
//  sqlite    sqlite3_strlike, which also reads the pattern per call. It
//            ignores the case of ASCII letters (the engine's LIKE does not),
//            so texts and patterns are lower case and both systems give the
//            same answers; the passes check that their match counts agree.
//
// A benchmark runs kRounds rounds; a round runs one pass of every system,
// the order rotated each round, and the counters are the medians of each
// system's time per text and of the per-round ratios (above 1 the first
// system is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "sql/values/like.h"
#include "sql/zsql_exec.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using kivbench::Pass;

constexpr int kRounds = 9;
constexpr size_t kTexts = 1000000;

std::vector<std::string> texts() {
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> letter('a', 'z'), length(8, 40), plant(0, 15);
    std::vector<std::string> v(kTexts);
    for (std::string &s : v) {
        const int n = length(rng);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(letter(rng)));
        switch (plant(rng)) {
            case 0:
                s.replace(0, 3, "abc");
                break;
            case 1:
                s.replace(s.size() - 3, 3, "xyz");
                break;
            case 2:
                s.replace(s.size() / 2 - 1, 3, "mid");
                break;
            case 3:
                s.replace(s.size() / 2 - 1, 3, "mad"); // one letter off
                break;
            default:
                break;
        }
    }
    return v;
}

const std::vector<std::string> &sharedTexts() {
    static const std::vector<std::string> v = texts();
    return v;
}

KIV_VALUE textValue(const char *s) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_CHAR;
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}

class SqlSession {
  public:
    explicit SqlSession(KIV_TFS tfs) { benchCheck(kiv_tfsAllocSql(tfs, &hdbc_), "kiv_tfsAllocSql"); }
    ~SqlSession() { benchCheck(kiv_sqlFree(hdbc_), "kiv_sqlFree"); }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;
    KIV_SQL conn() const { return hdbc_; }

  private:
    KIV_SQL hdbc_ = nullptr;
};

void likeOver(benchmark::State &state, const char *pattern) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    SqlSession sql(server.tfs());
    const std::vector<std::string> &all = sharedTexts();
    std::vector<const char *> ptrs;
    ptrs.reserve(all.size());
    for (const std::string &s : all) ptrs.push_back(s.c_str());

    kiv::sql::LikePattern compiled;
    const char *why = nullptr;
    benchCheck(compiled.compile(pattern, kiv::sql::LikeWild{'%', '_', '\0'}, nullptr, &why), "compile");

    // The predicate's operands: the texts as values, the pattern once inside
    // a stand-in for the statement's packet and once outside it.
    std::vector<KIV_VALUE> values(ptrs.size());
    for (size_t i = 0; i < ptrs.size(); ++i) values[i] = textValue(ptrs[i]);
    KIV_STMT hstmt = nullptr;
    benchCheck(kiv_sqlAllocStmt(sql.conn(), &hstmt), "kiv_sqlAllocStmt");
    std::vector<char> packet(64 + std::strlen(pattern) + 1, '\0');
    std::memcpy(packet.data() + 32, pattern, std::strlen(pattern) + 1);
    const std::string outsideText = pattern;
    const KIV_VALUE inPacket = textValue(packet.data() + 32);
    const KIV_VALUE outside = textValue(outsideText.c_str());
    STMT_EXEC exec{};
    exec.hstmt = hstmt;
    hstmt->stmtpkt = packet.data();
    hstmt->stmtsz = static_cast<uint32_t>(packet.size());
    hstmt->execpkt = &exec;
    const auto predicate = [&](const KIV_VALUE &pat) {
        size_t n = 0;
        KIV_VALUE result{};
        for (const KIV_VALUE &t : values) {
            (void)eeeLikeCompare('\0', false, &t, &pat, &result, hstmt);
            n += result.vt.i16v == 1 ? size_t{1} : size_t{0};
        }
        return n;
    };

    size_t cachedMatches = 0, sqlMatches = 0, compiledMatches = 0;
    std::vector<Pass> p;
    p.push_back({"cached", nullptr, [&](int) { cachedMatches = predicate(inPacket); }});
    p.push_back({"perrow", nullptr, [&](int) { sqlMatches = predicate(outside); }});
    p.push_back({"compiled", nullptr, [&](int) {
                     size_t n = 0;
                     for (const char *t : ptrs) n += compiled.matches(t) ? size_t{1} : size_t{0};
                     compiledMatches = n;
                 }});
#ifdef KIV_HAVE_SQLITE3
    size_t sqliteMatches = 0;
    p.push_back({"sqlite", nullptr, [&](int) {
                     size_t n = 0;
                     for (const char *t : ptrs) n += sqlite3_strlike(pattern, t, 0) == 0 ? size_t{1} : size_t{0};
                     sqliteMatches = n;
                 }});
#endif
    kivbench::warmUp(p);
    benchCheck(sqlMatches == compiledMatches && sqlMatches == cachedMatches && sqlMatches > 0 ? sOKAY : eSYS_ERROR,
               "match counts");
    benchCheck(exec.likecache != nullptr && exec.likecache->next == nullptr ? sOKAY : eSYS_ERROR, "one kept pattern");
#ifdef KIV_HAVE_SQLITE3
    benchCheck(sqlMatches == sqliteMatches ? sOKAY : eSYS_ERROR, "match counts against SQLite");
#endif
    kivbench::rounds(state, p, static_cast<double>(ptrs.size()), kRounds, "ns/text", 1e9, 3);
    state.counters["matches"] = static_cast<double>(sqlMatches);
    hstmt->execpkt = nullptr;
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
}

void BM_LikePrefix(benchmark::State &state) { likeOver(state, "abc%"); }
void BM_LikeSuffix(benchmark::State &state) { likeOver(state, "%xyz"); }
void BM_LikeInfix(benchmark::State &state) { likeOver(state, "%mid%"); }
void BM_LikeOnePrefix(benchmark::State &state) { likeOver(state, "a_c%"); }
void BM_LikeOneInfix(benchmark::State &state) { likeOver(state, "%m_d%"); }

} // namespace

BENCHMARK(BM_LikePrefix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeSuffix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeInfix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeOnePrefix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeOneInfix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
