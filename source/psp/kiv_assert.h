/*
 * kiv_assert.h - KIV_ASSERT, the invariant checks of the engine's own code.
 *
 * An assertion states something the code relies on and that only a bug in
 * the engine can break (never bad input: that gets a result code). Builds
 * configured with the KIV_ASSERTIONS option (dev, asan, tsan) check them;
 * release builds compile them away: the condition is then type-checked but
 * not evaluated, so it must have no effect the program depends on.
 *
 * A failed assertion writes one line to standard error, through the engine's
 * own formatter and straight to the descriptor, naming the file, the line
 * and the condition (and, for KIV_ASSERT_MSG, a formatted detail), then
 * aborts the process.
 *
 * KIV_CHECK(call) runs a checking function, one that asserts the invariants
 * of a whole structure, only when assertions are on. Usable from C.
 */
#ifndef KIV_ASSERT_H
#define KIV_ASSERT_H

#include "psptypes.h"

#if defined(KIV_ASSERTIONS) && KIV_ASSERTIONS
#define KIV_ASSERTIONS_ON 1
#else
#define KIV_ASSERTIONS_ON 0
#endif

#if defined(__GNUC__)
#define KIV_ASSERT_NORETURN __attribute__((noreturn))
#define KIV_ASSERT_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#define KIV_ASSERT_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define KIV_ASSERT_NORETURN
#define KIV_ASSERT_FORMAT(fmt, first)
#define KIV_ASSERT_LIKELY(x) (x)
#endif

KIV_EXTERN_C_BEGIN

/* Report a failed condition and abort. fmt (printf-style, formatted by the
 * engine) adds a detail after the condition. */
KIV_EXPORT void psp_assertFail(const char *file, int32_t line, const char *cond) KIV_ASSERT_NORETURN;
KIV_EXPORT void psp_assertFailMsg(const char *file, int32_t line, const char *cond, const char *fmt,
                                  ...) KIV_ASSERT_NORETURN KIV_ASSERT_FORMAT(4, 5);
/* Never defined: only named inside sizeof, so that a compiled-away
 * KIV_ASSERT_MSG still has its format and arguments checked. */
int psp_assertFormatCheck(const char *fmt, ...) KIV_ASSERT_FORMAT(1, 2);

KIV_EXTERN_C_END

#if KIV_ASSERTIONS_ON
#define KIV_ASSERT(cond) (KIV_ASSERT_LIKELY(cond) ? (void)0 : psp_assertFail(__FILE__, __LINE__, #cond))
#define KIV_ASSERT_MSG(cond, ...)                                                                                      \
    (KIV_ASSERT_LIKELY(cond) ? (void)0 : psp_assertFailMsg(__FILE__, __LINE__, #cond, __VA_ARGS__))
#else
#define KIV_ASSERT(cond) ((void)sizeof(!(cond)))
#define KIV_ASSERT_MSG(cond, ...) ((void)sizeof(!(cond)), (void)sizeof(psp_assertFormatCheck(__VA_ARGS__)))
#endif

/* The call is compiled in every build (so it keeps compiling) but made only
 * when assertions are on. */
#define KIV_CHECK(call)                                                                                                \
    do {                                                                                                               \
        if (KIV_ASSERTIONS_ON) {                                                                                       \
            call;                                                                                                      \
        }                                                                                                              \
    } while (0)

#endif /* KIV_ASSERT_H */
