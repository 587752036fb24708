// eval_format.cpp - formatted conversion (OP_CONVERT_FMT): a number, date
// or time with a display width and a format text becomes CHAR text. The
// checks of the operands are here; the formatting of numbers and of dates
// and times is not in this build, and is refused as not implemented.
#include "kivvalue.h"
#include "sql/eval/eval_ops.h"
#include "sql/zsqlsys.h"

namespace kiv::eval {

KIV_VALUE *convertFormatted(KIV_VALUE *sp, STMT_EXEC *sxp) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_VALUE *value = sp - 2;
    const KIV_VALUE *width = sp - 1;
    const KIV_VALUE *format = sp;
    if (width->type != KIV_INT16) raise(hstmt, eTYPEMISMATCH, "display width must be smallint");
    if (format->type != KIV_CHAR) raise(hstmt, eTYPEMISMATCH, "format specifier must be string");
    const char *missing = nullptr;
    switch (value->type) {
        case KIV_NOVAL:
        case KIV_ZERODIV:
            return value; // stays as it is
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_CLOB:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCLOB:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_WCLOB_UTF8:
            raise(hstmt, eTYPEMISMATCH, "can't format char values");
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
            raise(hstmt, eTYPEMISMATCH, "can't format binary values");
        case KIV_DATE:
        case KIV_TIME:
        case KIV_TIMESTAMP:
            missing = "date and time formatting";
            break;
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
        case KIV_BCD:
            missing = "numeric formatting";
            break;
        default:
            raise(hstmt, eTYPEMISMATCH, "unsupported type");
    }
    if (value->status == vsNULL) {
        kiv_valueInitWithStatusAndType(value, vsNULL, KIV_CHAR);
        return value;
    }
    raise(hstmt, eNOTIMPLEMENTED, missing);
}

} // namespace kiv::eval
