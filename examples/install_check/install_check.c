/*
 * install_check.c - a C program built against an installed kiv: it names and
 * explains result codes through the public error table, the way an
 * application reports a failure, and calls a few functions of each of the
 * other public interfaces of the base library (decimals, dates, values,
 * UUIDs) through their installed headers; none of these needs the platform
 * layer started. It exits 0 when every call gives what it should (1
 * otherwise, with the call that differed on stderr).
 */
#include <stdio.h>
#include <string.h>

#include "kivbcd.h"
#include "kivdate.h"
#include "kiverrors.h"
#include "kivuuid.h"
#include "kivvalue.h"

static int failures = 0;

static void expectText(const char *what, const char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        fprintf(stderr, "%s: \"%s\", wanted \"%s\"\n", what, got == NULL ? "(null)" : got, want);
        failures++;
    }
}

static void expectCode(const char *what, KIV_RETCODE got, KIV_RETCODE want) {
    if (got != want) {
        fprintf(stderr, "%s: code %d, wanted %d\n", what, (int)got, (int)want);
        failures++;
    }
}

/* One call of each of the other public interfaces of the base library. */
static void checkInterfaces(void) {
    KIV_BCD_T a, b, sum;
    char text[64];
    size_t len = 0;
    KIV_PACKED_DATE_T date = 0;
    KIV_VALUE value;
    int64_t i64 = 0;
    KIV_UUID_T uuid;

    expectCode("kiv_bcdFromString(1.25)", kiv_bcdFromString("1.25", &a), sOKAY);
    expectCode("kiv_bcdFromString(2.5)", kiv_bcdFromString("2.5", &b), sOKAY);
    expectCode("kiv_bcdAdd", kiv_bcdAdd(&a, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &sum), sOKAY);
    expectCode("kiv_bcdToString", kiv_bcdToString(&sum, KIV_FALSE, text, sizeof text, &len), sOKAY);
    expectText("1.25 + 2.5", text, "3.75");

    expectCode("kiv_dateFromString", kiv_dateFromString("2024-02-29", KIV_YYYYMMDD, &date), sOKAY);
    expectCode("kiv_dateToString", kiv_dateToString(date, KIV_YYYYMMDD, '/', text, sizeof text, &len), sOKAY);
    expectText("2024-02-29 with '/'", text, "2024/02/29");

    kiv_valueInit(&value);
    kiv_valueSetInt32(&value, -7);
    expectCode("kiv_valueGetInt64", kiv_valueGetInt64(&value, &i64), sOKAY);
    if (i64 != -7) {
        fprintf(stderr, "kiv_valueGetInt64 of an int32 -7: %lld\n", (long long)i64);
        failures++;
    }

    expectCode("kiv_uuidFromString", kiv_uuidFromString("{0123ABCD-4567-89ab-cdef-0123456789AB}", &uuid), sOKAY);
    expectCode("kiv_uuidToString", kiv_uuidToString(&uuid, text, sizeof text, KIV_FALSE), sOKAY);
    expectText("UUID text", text, "0123abcd-4567-89ab-cdef-0123456789ab");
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
    checkInterfaces();
    if (failures != 0) return 1;

    printf("%s (%d, SQLSTATE %s): %s\n", name, (int)eNOMEMORY, kivErrorSqlstate(eNOMEMORY), message);
    return 0;
}
