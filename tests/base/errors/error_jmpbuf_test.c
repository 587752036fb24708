/*
 * error_jmpbuf_test.c - catch frames with a jump buffer, used from C the way
 * an application uses them: setjmp, push, raise, and the raise lands at the
 * setjmp with the code. Compiled as C so that the error interface stays
 * usable from C. The functions are called by error_handle_test.cpp; each
 * returns 0, or the line of the first check that failed.
 */
#include <setjmp.h>
#include <string.h>

#include "base/errors/errorapi.h"
#include "kiverrorhandle.h"

/* State that lives across a longjmp sits in static storage, so that no
 * automatic variable can be clobbered by the jump. */
static KIV_ERR g_h;
static jmp_buf g_outer;
static jmp_buf g_inner;
static volatile int g_reached;
static int g_cleanups;
static int g_handled;
static KIV_RETCODE g_answer;
/* Results no check looks at: the close after a failed check, and raises
 * that jump to a frame and so never return. GCC's C front end does not take
 * a cast to void as dropping a result marked warn_unused_result, so they
 * land here. */
static KIV_RETCODE g_unused;

static void countCleanup(void *data) {
    (void)data;
    ++g_cleanups;
}

/* Counts the calls and answers g_answer, or the code itself when it is 1. */
static KIV_RETCODE answerHandler(KIV_ERR hErr, KIV_RETCODE code, void *data) {
    (void)hErr;
    (void)data;
    ++g_handled;
    return g_answer == (KIV_RETCODE)1 ? code : g_answer;
}

static int openHandle(void) {
    g_h = NULL;
    g_reached = 0;
    g_cleanups = 0;
    g_handled = 0;
    g_answer = (KIV_RETCODE)1;
    if (kivErrorOpen(NULL, &g_h) != sOKAY) return 0;
    if (kivErrorSetCleanup(g_h, countCleanup, NULL) != sOKAY ||
        kivErrorSetUserHandler(g_h, answerHandler, NULL) != sOKAY) {
        g_unused = kivErrorClose(g_h);
        return 0;
    }
    return 1;
}

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            g_unused = kivErrorClose(g_h);                                                                             \
            return __LINE__;                                                                                           \
        }                                                                                                              \
    } while (0)

int kivtest_c_raise_jumps_to_frame(void) {
    int rc;
    if (!openHandle()) return __LINE__;
    rc = setjmp(g_outer);
    if (rc == 0) {
        CHECK(kivErrorCatchPush(g_h, &g_outer, "c_caller") == sOKAY);
        g_unused = kivErrorEx(g_h, eNOMEMORY, "from C", NULL, 0, 0, __FILE__, __LINE__);
        g_reached = 1;
        CHECK(0);
    }
    CHECK(rc == eNOMEMORY);
    CHECK(!g_reached);
    CHECK(g_handled == 1);
    CHECK(g_cleanups == 0);
    CHECK(kivErrorStat(g_h) == eNOMEMORY);
    /* The frame is gone: popping raises eSYS_ERRCATCH, which now runs the
     * cleanup since no frame is left. */
    CHECK(kivErrorCatchPop(g_h) == eSYS_ERRCATCH);
    CHECK(g_cleanups == 1);
    CHECK(kivErrorClose(g_h) == sOKAY);
    return 0;
}

int kivtest_c_ignored_error_jumps_with_sIGNORE(void) {
    int rc;
    if (!openHandle()) return __LINE__;
    g_answer = sOKAY;
    rc = setjmp(g_outer);
    if (rc == 0) {
        CHECK(kivErrorCatchPush(g_h, &g_outer, NULL) == sOKAY);
        g_unused = kivErrorEx(g_h, eNOMEMORY, NULL, NULL, 0, 0, __FILE__, __LINE__);
        CHECK(0);
    }
    CHECK(rc == sIGNORE);
    CHECK(kivErrorStat(g_h) == eNOMEMORY);
    CHECK(g_cleanups == 0);
    CHECK(kivErrorClose(g_h) == sOKAY);
    return 0;
}

int kivtest_c_status_does_not_jump(void) {
    int rc;
    if (!openHandle()) return __LINE__;
    rc = setjmp(g_outer);
    if (rc != 0) CHECK(0);
    CHECK(kivErrorCatchPush(g_h, &g_outer, "c_caller") == sOKAY);
    CHECK(kivErrorEx(g_h, sNOTFOUND, "key", NULL, 0, 0, __FILE__, __LINE__) == sNOTFOUND);
    CHECK(kivErrorStat(g_h) == sNOTFOUND);
    CHECK(g_handled == 0);
    /* The frame is still there for the direct path to pop. */
    CHECK(kivErrorCatchPop(g_h) == sOKAY);
    CHECK(kivErrorCatchPop(g_h) == eSYS_ERRCATCH);
    CHECK(kivErrorClose(g_h) == sOKAY);
    return 0;
}

/* The inner guarded level: an error lands here and is passed outward. */
static void innerLevel(void) {
    int rc = setjmp(g_inner);
    if (rc == 0) {
        if (kivErrorCatchPush(g_h, &g_inner, "inner") != sOKAY) {
            g_reached = 3;
            return;
        }
        g_unused = kivErrorEx(g_h, eSYNTAX, NULL, NULL, 0, 0, __FILE__, __LINE__);
        g_reached = 1;
        return;
    }
    g_unused = kivErrorCatchPopAndThrow(g_h, (KIV_RETCODE)rc);
    g_reached = 2;
}

int kivtest_c_pop_and_throw_reaches_outer_frame(void) {
    int rc;
    if (!openHandle()) return __LINE__;
    rc = setjmp(g_outer);
    if (rc == 0) {
        CHECK(kivErrorCatchPush(g_h, &g_outer, "outer") == sOKAY);
        innerLevel();
        CHECK(0);
    }
    CHECK(rc == eSYNTAX);
    CHECK(g_reached == 0);
    CHECK(g_handled == 1); /* passed on, not raised again */
    CHECK(kivErrorCatchPop(g_h) == eSYS_ERRCATCH);
    CHECK(kivErrorClose(g_h) == sOKAY);
    return 0;
}

int kivtest_c_function_id_of_frame(void) {
    int rc;
    const char *fcnid = NULL;
    const char *group = NULL;
    if (!openHandle()) return __LINE__;
    rc = setjmp(g_outer);
    if (rc == 0) {
        CHECK(kivErrorCatchPush(g_h, &g_outer, "kiv_appCall") == sOKAY);
        g_unused = kivErrorEx(g_h, eDDL_SYNTAX, NULL, NULL, 0, 0, __FILE__, __LINE__);
        CHECK(0);
    }
    CHECK(rc == eDDL_SYNTAX);
    CHECK(kivErrorInfoEx(g_h, NULL, NULL, NULL, &fcnid, &group, NULL, NULL) == eDDL_SYNTAX);
    CHECK(fcnid != NULL && strcmp(fcnid, "kiv_appCall") == 0);
    CHECK(group != NULL && strcmp(group, "ddl") == 0);
    CHECK(kivErrorClose(g_h) == sOKAY);
    return 0;
}
