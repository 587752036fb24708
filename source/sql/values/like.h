/*
 * like.h - LIKE pattern matching of text values: the predicate of the
 * evaluator (eeeLikeCompare), the match of two texts under a connection's
 * wildcards (txtPatMatch), and the compiled pattern both are built on.
 *
 * A pattern is cut into tokens: literal runs, any-run (the connection's
 * option wildAll, '%' or '*') and exactly-one (wildOne, '_', '.' or '?').
 * The escape character (0: none) makes the next character literal; it must
 * be followed by wildAll, wildOne or itself, else eESCAPE with "Escape
 * character not followed by wild character", and it may not end the
 * pattern (eESCAPE with "No character after the escape character").
 * Consecutive any-runs match as one. Literals compare byte for byte (case
 * matters), and exactly-one consumes one byte: a character of two or more
 * UTF-8 bytes is matched by as many exactly-one tokens. The text is a
 * NUL-terminated string: it ends at its first NUL. An empty pattern matches
 * the empty text only.
 *
 * Memory: a pattern of up to about kLikeStackBytes bytes with few wildcards is
 * held in the LikePattern record itself (on the caller's stack); a longer
 * one takes one block of the given tag (the connection's temptag), freed
 * when the record goes.
 *
 * A constant pattern (its text lies in the statement's packet, so its
 * address and length stay the same for the packet's life) is compiled once
 * per execution: eeeLikeCompare keeps it in the execution state of the
 * statement (hstmt->execpkt, a STMT_EXEC) as a LIKE_CACHE entry in the
 * execution tag, found again by its address, length and wildcards. The
 * entries go with the execution state: a new execution or a new prepare
 * frees the tag and builds a state without them. A pattern from anywhere
 * else (a parameter, a column, a computed text), or one met while the
 * statement has no execution state, is compiled per call and nothing
 * stays allocated after it.
 *
 * Failures: eeeLikeCompare raises on the statement (errStmtExec) and
 * txtPatMatch on the connection's error handle; inside a framed call the
 * raise unwinds, outside one it returns and the call reports it (below).
 * An allocation failure on an armed tag unwinds to the frame's
 * out-of-memory exit.
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_SQL_VALUES_LIKE_H
#define KIV_SQL_VALUES_LIKE_H

#include <cstddef>
#include <cstdint>

#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* text LIKE pattern (NOT LIKE when negate) with the escape character
 * escape (0: none), as SMALLINT in result: 1 TRUE, 0 FALSE, -1 UNKNOWN.
 * UNKNOWN when either operand is NULL or untyped or its text is absent;
 * negate swaps TRUE and FALSE and keeps UNKNOWN. An operand that is no
 * text raises eTYPEMISMATCH with "LIKE"; a faulty pattern raises eESCAPE;
 * a long pattern's buffer that cannot be had raises eNOMEMORY. Returns
 * result, or NULL when a raise came back (no frame pushed). */
KIV_VALUE *eeeLikeCompare(char escape, bool negate, const KIV_VALUE *text, const KIV_VALUE *pattern, KIV_VALUE *result,
                          KIV_STMT hstmt);

/* text LIKE pattern under the connection's wildcards: 1 match, 0 no
 * match, -1 when text or pattern is NULL. A faulty pattern raises eESCAPE
 * on the connection's error handle (eNOMEMORY as above); when the raise
 * comes back, its code (negative, below -1) is returned. */
int32_t txtPatMatch(char escape, const char *text, const char *pattern, KIV_SQL hdbc);

KIV_EXTERN_C_END

namespace kiv::sql {

/* The characters that give a pattern its structure. */
struct LikeWild {
    char all;    /* any run of bytes, the empty one included */
    char one;    /* exactly one byte */
    char escape; /* 0: none */
};

/* Kinds of token. */
enum class LikeTok : uint8_t { Literal = 0, AnyRun = 1, One = 2 };

struct LikeToken {
    const char *text; /* the literal's bytes (escapes removed); NULL for the others */
    uint32_t len;     /* the literal's length; 1 for One; 0 for AnyRun */
    LikeTok type;
};

/* What the matcher reads of a compiled pattern: the tokens (whose literals
 * lie elsewhere) and the shape of the pattern around its any-runs. A plain
 * record: it owns nothing. */
struct LikeProgram {
    const LikeToken *tokens;
    uint32_t count;
    uint32_t headEnd;   /* tokens before the first any-run (count when none) */
    uint32_t tailBegin; /* first token after the last any-run */
    size_t headLen;     /* bytes the tokens before the first any-run consume */
    size_t tailLen;     /* bytes the tokens after the last any-run consume */
    size_t fixedLen;    /* bytes all tokens consume at least */
};

/* Whether the len bytes at text match (doPatMatch). */
[[nodiscard]] bool likeMatches(const LikeProgram &p, const char *text, size_t len);
/* Whether the NUL-terminated text matches. A pattern that ends in an
 * any-run reads the text only as far as the match needs (no strlen). */
[[nodiscard]] bool likeMatches(const LikeProgram &p, const char *text);

/* Patterns whose literals (each with a closing NUL) fit this many bytes,
 * with up to kLikeStackTokens tokens,
 * need no allocation. */
constexpr size_t kLikeStackBytes = 256;
constexpr size_t kLikeStackTokens = 33;

/* A compiled pattern. Never two any-runs in a row; literal tokens are
 * never empty and never two in a row. Owns its block on tag (if any) and
 * frees it in the destructor. */
class LikePattern {
  public:
    LikePattern() = default;
    ~LikePattern();
    LikePattern(const LikePattern &) = delete;
    LikePattern &operator=(const LikePattern &) = delete;

    /* Compiles pattern (NUL-terminated) under wild; a long pattern takes
     * its buffer from tag. sOKAY; eESCAPE with its text in *why; eNOMEMORY
     * (when the tag has no unwind target). A record compiles once. */
    [[nodiscard]] KIV_RETCODE compile(const char *pattern, LikeWild wild, PSP_MEMTAG tag, const char **why);
    /* Whether the len bytes at text match (doPatMatch). */
    [[nodiscard]] bool matches(const char *text, size_t len) const;
    /* Whether the NUL-terminated text matches. */
    [[nodiscard]] bool matches(const char *text) const;

    uint32_t count() const { return count_; }
    const LikeToken &token(uint32_t i) const { return tokens_[i]; }
    /* The compiled form (valid while the record lives). */
    const LikeProgram &program() const { return prog_; }
    /* The literals the tokens point into, and their bytes (NULs included). */
    const char *literals() const { return lits_; }
    size_t literalBytes() const { return litLen_; }

  private:
    friend void addToken(LikePattern &p, LikeTok type, const char *text, uint32_t len);
    void check() const;

    LikeToken *tokens_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    char *lits_ = nullptr; /* the literals in order, each closed by a NUL */
    size_t litLen_ = 0;
    LikeProgram prog_{};
    void *block_ = nullptr; /* the tag's block of a long pattern */
    PSP_MEMTAG tag_ = nullptr;
    LikeToken stackTokens_[kLikeStackTokens];
    char stackLits_[kLikeStackBytes];
};

/* Patterns compiled since the process started (LikePattern::compile
 * calls); tests read it to see that a constant pattern compiles once. */
uint64_t likeCompiles();

} // namespace kiv::sql

/* One constant pattern compiled for an execution (STMT_EXEC's likecache
 * list), in one block of the execution tag with its tokens and literals. */
typedef struct LIKE_CACHE_S {
    struct LIKE_CACHE_S *next;
    const char *pattern; /* the pattern's text, in the statement's packet */
    size_t len;          /* its value's length */
    kiv::sql::LikeWild wild;
    kiv::sql::LikeProgram prog;
} LIKE_CACHE;

#endif /* KIV_SQL_VALUES_LIKE_H */
