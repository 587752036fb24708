/*
 * install_check.c - a C program built against an installed kiv: it names and
 * explains result codes through the public error table, the way an
 * application reports a failure, and exits 0 when every lookup gives what the
 * table holds (1 otherwise, with the lookup that differed on stderr).
 */
#include <stdio.h>
#include <string.h>

#include "kiverrors.h"

static int failures = 0;

static void expectText(const char *what, const char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        fprintf(stderr, "%s: \"%s\", wanted \"%s\"\n", what, got == NULL ? "(null)" : got, want);
        failures++;
    }
}

int main(void) {
    KIV_RETCODE code = sOKAY;
    const char *name = NULL;
    const char *message = NULL;

    if (kivErrorCodeByName("enomemory", &code) != sOKAY || code != eNOMEMORY) {
        fprintf(stderr, "kivErrorCodeByName(\"enomemory\"): code %d, wanted %d\n", (int)code, (int)eNOMEMORY);
        failures++;
    }
    if (kivErrorCodeDef(eNOMEMORY, &message, &name) != sOKAY) {
        fprintf(stderr, "kivErrorCodeDef(%d) failed\n", (int)eNOMEMORY);
        return 1;
    }
    expectText("name of eNOMEMORY", name, "eNOMEMORY");
    expectText("message of eNOMEMORY", kivErrorString(eNOMEMORY), message);
    expectText("SQLSTATE of eNOMEMORY", kivErrorSqlstate(eNOMEMORY), "HY001");
    expectText("message of sOKAY", kivErrorString(sOKAY), "Normal, successful return");
    expectText("message of an unknown code", kivErrorString((KIV_RETCODE)1), "<unknown error>");
    if (failures != 0) return 1;

    printf("%s (%d, SQLSTATE %s): %s\n", name, (int)eNOMEMORY, kivErrorSqlstate(eNOMEMORY), message);
    return 0;
}
