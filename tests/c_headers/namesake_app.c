/*
 * namesake_app.c - an application, linked against the shared libraries, that
 * defines functions named like kiv_enter and kiv_exit, the entry and exit
 * steps of the core's handle-less calls (exported because the file-server
 * library calls them too). The core binds its calls to its own functions,
 * so kiv_kivGetVersion still runs its own steps: the application's
 * namesakes are never called and the public call's results stay as
 * documented. Exit status 0 when every case holds, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>

#include "kivretcode.h"

static int namesakeCalls;

/* Were these to replace the core's steps, the entry step would stop every
 * call and the exit step would change its code. */
KIV_RETCODE kiv_enter(int32_t api);
KIV_RETCODE kiv_enter(int32_t api) {
    (void)api;
    ++namesakeCalls;
    return eSYS_ERROR;
}

KIV_RETCODE kiv_exit(KIV_RETCODE code);
KIV_RETCODE kiv_exit(KIV_RETCODE code) {
    (void)code;
    ++namesakeCalls;
    return eSYS_BADERRCODE;
}

struct VersionCase {
    const char *format;
    int nullBuffer;
    size_t bytesIn;
    KIV_RETCODE rc;
    const char *text;
};

static const struct VersionCase kCases[] = {
    {"[%%]", 0, 16, sOKAY, "[%]"},
    {"abcdef", 0, 4, sOKAY, "abc"},
    {"%x%", 0, 16, sOKAY, "x"},
    {"abc", 1, 16, eINVNULLARG, NULL},
};

int main(void) {
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const struct VersionCase *c = &kCases[i];
        char buf[32];
        KIV_RETCODE rc;
        memset(buf, '#', sizeof buf);
        rc = kiv_kivGetVersion(c->format, c->nullBuffer ? NULL : buf, c->bytesIn);
        if (rc != c->rc || (c->text != NULL && strcmp(buf, c->text) != 0)) {
            fprintf(stderr, "case %zu (\"%s\"): code %d, text \"%.*s\"; expected code %d, text \"%s\"\n", i, c->format,
                    (int)rc, (int)sizeof buf - 1, c->nullBuffer ? "" : buf, (int)c->rc, c->text != NULL ? c->text : "");
            ++failures;
        }
    }
    if (namesakeCalls != 0) {
        fprintf(stderr, "the core called the application's kiv_enter/kiv_exit %d times\n", namesakeCalls);
        ++failures;
    }
    /* The application's own calls reach its own functions. */
    if (kiv_enter(0) != eSYS_ERROR || kiv_exit(sOKAY) != eSYS_BADERRCODE || namesakeCalls != 2) {
        fprintf(stderr, "the application's own kiv_enter/kiv_exit were not called\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
