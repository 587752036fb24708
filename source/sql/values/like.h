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
 * when the record goes. Nothing stays allocated after a call.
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
    /* Whether the NUL-terminated text matches. A pattern that ends in an
     * any-run reads the text only as far as the match needs (no strlen). */
    [[nodiscard]] bool matches(const char *text) const;

    uint32_t count() const { return count_; }
    const LikeToken &token(uint32_t i) const { return tokens_[i]; }

  private:
    friend void addToken(LikePattern &p, LikeTok type, const char *text, uint32_t len);
    friend bool doPatMatch(const LikePattern &p, const char *text, size_t len);
    void check() const;
    bool matchOpenEnd(const char *text) const;

    LikeToken *tokens_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    char *lits_ = nullptr; /* the literals in order, each closed by a NUL */
    size_t litLen_ = 0;
    uint32_t headEnd_ = 0;   /* tokens before the first any-run (count_ when none) */
    uint32_t tailBegin_ = 0; /* first token after the last any-run */
    size_t headLen_ = 0;     /* bytes the tokens before the first any-run consume */
    size_t tailLen_ = 0;     /* bytes the tokens after the last any-run consume */
    size_t fixedLen_ = 0;    /* bytes all tokens consume at least */
    void *block_ = nullptr;  /* the tag's block of a long pattern */
    PSP_MEMTAG tag_ = nullptr;
    LikeToken stackTokens_[kLikeStackTokens];
    char stackLits_[kLikeStackBytes];
};

} // namespace kiv::sql

#endif /* KIV_SQL_VALUES_LIKE_H */
