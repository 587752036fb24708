// like.cpp - LIKE: a pattern compiled into tokens, and the match of a text
// against them. The matcher runs once per row of a scan, so a pattern
// compiles without allocating when it is short, and the match avoids the
// retry of every position after an any-run: between any-runs each stretch
// of tokens consumes a fixed number of bytes, so the stretch before the
// first any-run is anchored at the start, the one after the last at the
// end, and each one in between is taken at its leftmost place (a later
// place never leaves more room for the rest), found with memchr or memmem
// on its first literal. A pattern that ends in an any-run needs no anchor
// at the end, so its match reads a C string only as far as it must
// (strchr or strstr) instead of taking its length first.
//
// A constant pattern, whose text lies in the statement's packet, compiles
// once per execution: its tokens are copied into the execution tag and
// kept on the execution state's list, found again by the text's address.
#include "sql/values/like.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/diag/diagnostics.h"
#include "sql/zsql_exec.h"

namespace kiv::sql {

namespace {

constexpr const char *kEscapeNotWild = "Escape character not followed by wild character";
constexpr const char *kEscapeAtEnd = "No character after the escape character";
constexpr size_t kNotFound = SIZE_MAX;

std::atomic<uint64_t> compiles{0};

// Whether the tokens [from, to) match the bytes at `at` (the caller knows
// that enough bytes are there).
bool segmentAt(const LikeToken *tokens, uint32_t from, uint32_t to, const char *at) {
    for (uint32_t i = from; i < to; ++i) {
        const LikeToken &t = tokens[i];
        if (t.type == LikeTok::Literal && std::memcmp(at, t.text, t.len) != 0) return false;
        at += t.len;
    }
    return true;
}

// The leftmost place at or after pos where the tokens [from, to), which
// consume segLen bytes, match within text[.. end); kNotFound when none.
size_t findSegment(const LikeToken *tokens, uint32_t from, uint32_t to, size_t segLen, const char *text, size_t pos,
                   size_t end) {
    // The first literal of the stretch and the bytes before it (One tokens).
    size_t off = 0;
    uint32_t k = from;
    while (k < to && tokens[k].type != LikeTok::Literal) off += tokens[k++].len;
    if (k == to) return pos + segLen <= end ? pos : kNotFound;
    const LikeToken &lit = tokens[k];
    for (size_t at = pos; at + segLen <= end;) {
        // The literal must start at or before end - segLen + off.
        const char *hay = text + at + off;
        const size_t hayLen = end - segLen + lit.len - at;
        const void *hit = lit.len == 1 ? std::memchr(hay, lit.text[0], hayLen) : memmem(hay, hayLen, lit.text, lit.len);
        if (hit == nullptr) return kNotFound;
        const size_t cand = static_cast<size_t>(static_cast<const char *>(hit) - text) - off;
        if (segmentAt(tokens, from, to, text + cand)) return cand;
        at = cand + 1;
    }
    return kNotFound;
}

// segmentAt over a NUL-terminated text whose length is not known: an
// exactly-one needs a byte that is not the NUL, and a literal is compared
// byte by byte up to its first difference, which the text's NUL is at the
// latest (a literal holds no NUL), so nothing past the text is read.
bool segmentAtStr(const LikeToken *tokens, uint32_t from, uint32_t to, const char *at) {
    for (uint32_t i = from; i < to; ++i) {
        const LikeToken &t = tokens[i];
        if (t.type == LikeTok::One) {
            if (*at == '\0') return false;
        } else {
            for (uint32_t b = 0; b < t.len; ++b)
                if (at[b] != t.text[b]) return false;
        }
        at += t.len;
    }
    return true;
}

bool isText(const KIV_VALUE *v) {
    return v->elts == 0 && (static_cast<uint32_t>(v->type) & 0xFu) == 0x8u &&
           (static_cast<uint32_t>(v->type) & 0x1000u) == 0;
}

bool isAbsent(const KIV_VALUE *v) { return v->status == vsNULL || v->status == vsNOVAL || v->type == KIV_NOVAL; }

// Compiles pattern under the connection's wildcards and matches text.
KIV_RETCODE matchTexts(char escape, const char *text, const char *pattern, KIV_SQL hdbc, bool *match,
                       const char **why) {
    LikePattern p;
    KIV_TRY(p.compile(pattern, LikeWild{hdbc->opts.wildAll, hdbc->opts.wildOne, escape}, hdbc->temptag, why));
    *match = p.matches(text);
    return sOKAY;
}

// The execution state whose cache may hold pattern: the statement's, when
// the pattern's text lies in the statement's packet.
STMT_EXEC *cacheFor(KIV_STMT hstmt, const KIV_VALUE *pattern) {
    auto *sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
    if (sxp == nullptr || hstmt->stmtpkt == nullptr) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(pattern->vt.cv);
    const auto base = reinterpret_cast<uintptr_t>(hstmt->stmtpkt);
    return at >= base && at - base < hstmt->stmtsz ? sxp : nullptr;
}

bool sameWild(const LikeWild &a, const LikeWild &b) { return a.all == b.all && a.one == b.one && a.escape == b.escape; }

// A copy of a compiled pattern in one block of tag, kept on the state's
// list: the entry, then the tokens, then the literals (their pointers
// moved along). The block comes whole or not at all, so a failing
// allocation leaves the list as it was.
const LIKE_CACHE *keepPattern(STMT_EXEC *sxp, PSP_MEMTAG tag, const KIV_VALUE *pattern, const LikeWild &wild,
                              const LikePattern &compiled) {
    const LikeProgram &from = compiled.program();
    const size_t tokenBytes = sizeof(LikeToken) * from.count;
    const size_t litBytes = compiled.literalBytes();
    auto *block = tagNewArray<unsigned char>(tag, sizeof(LIKE_CACHE) + tokenBytes + litBytes, PSP_MEM_PLAIN);
    if (block == nullptr) return nullptr;
    static_assert(sizeof(LIKE_CACHE) % alignof(LikeToken) == 0, "the tokens follow the entry aligned");
    auto *entry = reinterpret_cast<LIKE_CACHE *>(block);
    auto *tokens = reinterpret_cast<LikeToken *>(block + sizeof(LIKE_CACHE));
    char *lits = reinterpret_cast<char *>(block + sizeof(LIKE_CACHE) + tokenBytes);
    const char *oldLits = compiled.literals();
    if (litBytes > 0) std::memcpy(lits, oldLits, litBytes);
    for (uint32_t i = 0; i < from.count; ++i) {
        tokens[i] = from.tokens[i];
        if (tokens[i].type == LikeTok::Literal) tokens[i].text = lits + (from.tokens[i].text - oldLits);
    }
    entry->pattern = pattern->vt.cv;
    entry->len = pattern->len;
    entry->wild = wild;
    entry->prog = from;
    entry->prog.tokens = tokens;
    entry->next = sxp->likecache;
    sxp->likecache = entry;
    return entry;
}

// Matches text against a pattern of the statement's packet, compiled at its
// first use in this execution.
KIV_RETCODE matchCached(STMT_EXEC *sxp, KIV_STMT hstmt, const char *text, const KIV_VALUE *pattern,
                        const LikeWild &wild, bool *match, const char **why) {
    for (const LIKE_CACHE *e = sxp->likecache; e != nullptr; e = e->next) {
        if (e->pattern == pattern->vt.cv && e->len == pattern->len && sameWild(e->wild, wild)) {
            *match = likeMatches(e->prog, text);
            return sOKAY;
        }
    }
    LikePattern p;
    KIV_TRY(p.compile(pattern->vt.cv, wild, hstmt->hdbc->temptag, why));
    const LIKE_CACHE *kept = keepPattern(sxp, hstmt->exectag, pattern, wild, p);
    if (kept == nullptr) return eNOMEMORY;
    *match = likeMatches(kept->prog, text);
    return sOKAY;
}

} // namespace

// Appends a token: a literal's bytes are copied after the literals before
// it and folded into a literal just before it; an any-run just after
// another is dropped. A literal is closed with a NUL when a wildcard
// follows it (and by the end of compile), so that the search of the
// open-ended match can take it as a C string.
void addToken(LikePattern &p, LikeTok type, const char *text, uint32_t len) {
    LikeToken *last = p.count_ > 0 ? &p.tokens_[p.count_ - 1] : nullptr;
    if (type == LikeTok::Literal) {
        char *at = p.lits_ + p.litLen_;
        std::memcpy(at, text, len);
        p.litLen_ += len;
        if (last != nullptr && last->type == LikeTok::Literal) {
            KIV_ASSERT(last->text + last->len == at);
            last->len += len;
            return;
        }
        text = at;
    } else {
        if (last != nullptr && last->type == LikeTok::Literal) p.lits_[p.litLen_++] = '\0';
        if (type == LikeTok::AnyRun && last != nullptr && last->type == LikeTok::AnyRun) return;
    }
    KIV_ASSERT(p.count_ < p.capacity_);
    p.tokens_[p.count_++] = LikeToken{text, len, type};
}

namespace {

bool doPatMatch(const LikeProgram &p, const char *text, size_t len) {
    const LikeToken *tokens = p.tokens;
    if (len < p.fixedLen) return false;
    if (p.headEnd == p.count) return len == p.headLen && segmentAt(tokens, 0, p.count, text);
    if (!segmentAt(tokens, 0, p.headEnd, text)) return false;
    if (!segmentAt(tokens, p.tailBegin, p.count, text + len - p.tailLen)) return false;
    // The stretches between any-runs, within what head and tail left.
    size_t pos = p.headLen;
    const size_t end = len - p.tailLen;
    for (uint32_t i = p.headEnd + 1; i < p.tailBegin;) {
        uint32_t j = i;
        size_t segLen = 0;
        while (tokens[j].type != LikeTok::AnyRun) segLen += tokens[j++].len;
        const size_t at = findSegment(tokens, i, j, segLen, text, pos, end);
        if (at == kNotFound) return false;
        pos = at + segLen;
        i = j + 1;
    }
    return true;
}

// A pattern that ends in an any-run: the head at the start, then each
// stretch at its leftmost place (strchr or strstr on its first literal,
// which compile closed with a NUL); whatever follows the last stretch
// belongs to the final any-run, so the text is read only as far as the
// match needs.
bool matchOpenEnd(const LikeProgram &p, const char *text) {
    const LikeToken *tokens = p.tokens;
    KIV_ASSERT(p.count > 0 && tokens[p.count - 1].type == LikeTok::AnyRun);
    if (!segmentAtStr(tokens, 0, p.headEnd, text)) return false;
    const char *pos = text + p.headLen;
    for (uint32_t i = p.headEnd + 1; i < p.count;) {
        uint32_t j = i;
        size_t segLen = 0;
        while (tokens[j].type != LikeTok::AnyRun) segLen += tokens[j++].len;
        // The first literal and the exactly-ones before it.
        size_t off = 0;
        uint32_t k = i;
        while (k < j && tokens[k].type != LikeTok::Literal) off += tokens[k++].len;
        for (size_t b = 0; b < off; ++b)
            if (pos[b] == '\0') return false;
        if (k == j) {
            pos += segLen;
        } else {
            const LikeToken &lit = tokens[k];
            for (const char *from = pos + off;;) {
                const char *hit = lit.len == 1 ? std::strchr(from, lit.text[0]) : std::strstr(from, lit.text);
                if (hit == nullptr) return false;
                if (segmentAtStr(tokens, i, j, hit - off)) {
                    pos = hit - off + segLen;
                    break;
                }
                from = hit + 1;
            }
        }
        i = j + 1;
    }
    return true;
}

} // namespace

bool likeMatches(const LikeProgram &p, const char *text, size_t len) {
    KIV_ASSERT(p.tokens != nullptr && text != nullptr);
    return doPatMatch(p, text, len);
}

bool likeMatches(const LikeProgram &p, const char *text) {
    KIV_ASSERT(p.tokens != nullptr && text != nullptr);
    if (p.count > 0 && p.tokens[p.count - 1].type == LikeTok::AnyRun) return matchOpenEnd(p, text);
    return doPatMatch(p, text, std::strlen(text));
}

uint64_t likeCompiles() { return compiles.load(std::memory_order_relaxed); }

LikePattern::~LikePattern() {
    if (block_ != nullptr) PSP_FREE_MEM(block_, tag_);
}

KIV_RETCODE LikePattern::compile(const char *pattern, LikeWild wild, PSP_MEMTAG tag, const char **why) {
    KIV_ASSERT(pattern != nullptr && why != nullptr && tokens_ == nullptr);
    KIV_ASSERT(wild.all != '\0' && wild.one != '\0' && wild.all != wild.one);
    compiles.fetch_add(1, std::memory_order_relaxed);
    // Literal runs alternate with wildcards: at most 2 * wildcards + 1
    // tokens, and wildcards + 1 literals, each closed by a NUL.
    size_t n = 0, wilds = 0;
    for (; pattern[n] != '\0'; ++n) wilds += (pattern[n] == wild.all || pattern[n] == wild.one) ? 1 : 0;
    const size_t cap = 2 * wilds + 1;
    const size_t litBytes = n + wilds + 1;
    if (cap > UINT32_MAX || n > UINT32_MAX) return eNOMEMORY;
    if (litBytes <= kLikeStackBytes && cap <= kLikeStackTokens) {
        tokens_ = stackTokens_;
        lits_ = stackLits_;
    } else {
        block_ = tagNewArray<unsigned char>(tag, cap * sizeof(LikeToken) + litBytes, PSP_MEM_PLAIN);
        if (block_ == nullptr) return eNOMEMORY;
        tag_ = tag;
        tokens_ = static_cast<LikeToken *>(block_);
        lits_ = static_cast<char *>(block_) + cap * sizeof(LikeToken);
    }
    capacity_ = static_cast<uint32_t>(cap);

    for (size_t i = 0; i < n;) {
        const char c = pattern[i];
        if (wild.escape != '\0' && c == wild.escape) {
            if (i + 1 == n) {
                *why = kEscapeAtEnd;
                return eESCAPE;
            }
            const char d = pattern[i + 1];
            if (d != wild.all && d != wild.one && d != wild.escape) {
                *why = kEscapeNotWild;
                return eESCAPE;
            }
            addToken(*this, LikeTok::Literal, pattern + i + 1, 1);
            i += 2;
        } else if (c == wild.all) {
            addToken(*this, LikeTok::AnyRun, nullptr, 0);
            ++i;
        } else if (c == wild.one) {
            addToken(*this, LikeTok::One, nullptr, 1);
            ++i;
        } else {
            // A run of plain bytes in one copy.
            size_t j = i + 1;
            while (j < n && pattern[j] != wild.all && pattern[j] != wild.one &&
                   (wild.escape == '\0' || pattern[j] != wild.escape))
                ++j;
            addToken(*this, LikeTok::Literal, pattern + i, static_cast<uint32_t>(j - i));
            i = j;
        }
    }
    if (count_ > 0 && tokens_[count_ - 1].type == LikeTok::Literal) lits_[litLen_++] = '\0';

    LikeProgram &p = prog_;
    p.tokens = tokens_;
    p.count = count_;
    p.headEnd = 0;
    while (p.headEnd < count_ && tokens_[p.headEnd].type != LikeTok::AnyRun) p.headLen += tokens_[p.headEnd++].len;
    p.tailBegin = count_;
    while (p.tailBegin > p.headEnd && tokens_[p.tailBegin - 1].type != LikeTok::AnyRun)
        p.tailLen += tokens_[--p.tailBegin].len;
    for (uint32_t i = 0; i < count_; ++i) p.fixedLen += tokens_[i].len;
    check();
    return sOKAY;
}

void LikePattern::check() const {
    if (!KIV_ASSERTIONS_ON) return;
    size_t lits = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        const LikeToken &t = tokens_[i];
        switch (t.type) {
            case LikeTok::Literal:
                KIV_ASSERT(t.len > 0 && t.text == lits_ + lits && t.text[t.len] == '\0');
                KIV_ASSERT(i == 0 || tokens_[i - 1].type != LikeTok::Literal);
                lits += t.len + 1;
                break;
            case LikeTok::AnyRun:
                KIV_ASSERT(t.len == 0 && (i == 0 || tokens_[i - 1].type != LikeTok::AnyRun));
                break;
            case LikeTok::One:
                KIV_ASSERT(t.len == 1);
                break;
        }
    }
    const LikeProgram &p = prog_;
    KIV_ASSERT(lits == litLen_ && count_ <= capacity_);
    KIV_ASSERT(p.tokens == tokens_ && p.count == count_);
    KIV_ASSERT(p.headEnd <= p.tailBegin && p.tailBegin <= count_);
    KIV_ASSERT(p.headEnd == count_ ? p.headLen == p.fixedLen && p.tailBegin == count_
                                   : p.headLen + p.tailLen <= p.fixedLen);
}

bool LikePattern::matches(const char *text, size_t len) const { return likeMatches(prog_, text, len); }

bool LikePattern::matches(const char *text) const { return likeMatches(prog_, text); }

} // namespace kiv::sql

KIV_VALUE *eeeLikeCompare(char escape, bool negate, const KIV_VALUE *text, const KIV_VALUE *pattern, KIV_VALUE *result,
                          KIV_STMT hstmt) {
    KIV_ASSERT(text != nullptr && pattern != nullptr && result != nullptr && hstmt != nullptr);
    int16_t truth = -1;
    if (!kiv::sql::isAbsent(text) && !kiv::sql::isAbsent(pattern)) {
        if (!kiv::sql::isText(text) || !kiv::sql::isText(pattern)) {
            (void)errStmtExec(hstmt, eTYPEMISMATCH, "LIKE"); // unwinds inside a frame
            return nullptr;
        }
        if (text->vt.cv != nullptr && pattern->vt.cv != nullptr) {
            bool match = false;
            const char *why = nullptr;
            KIV_RETCODE rc = sOKAY;
            if (STMT_EXEC *sxp = kiv::sql::cacheFor(hstmt, pattern); sxp != nullptr) {
                const KIV_SQL_OPTIONS &o = hstmt->hdbc->opts;
                rc = kiv::sql::matchCached(sxp, hstmt, text->vt.cv, pattern,
                                           kiv::sql::LikeWild{o.wildAll, o.wildOne, escape}, &match, &why);
            } else {
                rc = kiv::sql::matchTexts(escape, text->vt.cv, pattern->vt.cv, hstmt->hdbc, &match, &why);
            }
            if (rc != sOKAY) {
                (void)errStmtExec(hstmt, rc, why); // unwinds inside a frame
                return nullptr;
            }
            truth = match != negate ? 1 : 0;
        }
    }
    kiv_valueSetInt16(result, truth);
    return result;
}

int32_t txtPatMatch(char escape, const char *text, const char *pattern, KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    if (text == nullptr || pattern == nullptr) return -1;
    bool match = false;
    const char *why = nullptr;
    const KIV_RETCODE rc = kiv::sql::matchTexts(escape, text, pattern, hdbc, &match, &why);
    if (rc != sOKAY) return kivErrorEx(hdbc->hErr, rc, why, nullptr, 0, 0, __FILE__, __LINE__);
    return match ? 1 : 0;
}
