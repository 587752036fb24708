// eval_format.cpp - formatted conversion (OP_CONVERT_FMT): a number, date
// or time with a display width and a format text becomes CHAR text. The
// checks of the operands are here; the formatting itself is in
// values/format_number.cpp and values/format_datetime.cpp. A format error
// is raised with the format text as its information.
#include <string.h>

#include "kivvalue.h"
#include "sql/eval/eval_ops.h"
#include "sql/values/format.h"
#include "sql/zsqlsys.h"

namespace kiv::eval {

KIV_VALUE *convertFormatted(KIV_VALUE *sp, STMT_EXEC *sxp) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_VALUE *value = sp - 2;
    const KIV_VALUE *width = sp - 1;
    const KIV_VALUE *format = sp;
    if (width->type != KIV_INT16) raise(hstmt, eTYPEMISMATCH, "display width must be smallint");
    if (format->type != KIV_CHAR) raise(hstmt, eTYPEMISMATCH, "format specifier must be string");
    bool datetime = false;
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
            datetime = true;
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
            break;
        default:
            raise(hstmt, eTYPEMISMATCH, "unsupported type");
    }
    if (value->status == vsNULL) {
        kiv_valueInitWithStatusAndType(value, vsNULL, KIV_CHAR);
        return value;
    }
    // An array has no single number or date to show.
    if (value->elts != 0) raise(hstmt, eTYPEMISMATCH, "unsupported type");
    const char *fmt = format->status == vsOKAY && format->vt.cv != nullptr ? format->vt.cv : "";
    if (width->status != vsOKAY || width->vt.i16v < 0) raise(hstmt, eSQL_BADFORMAT, fmt);
    const auto w = static_cast<size_t>(width->vt.i16v);
    char *text = nullptr;
    KIV_RETCODE rc = sOKAY;
    if (datetime) {
        KIV_PACKED_DATE_T date = 0;
        KIV_PACKED_TIME_T time = 0;
        if (value->type == KIV_DATE) {
            date = value->vt.dtv;
        } else if (value->type == KIV_TIME) {
            time = value->vt.tmv;
        } else {
            date = value->vt.tsv.date;
            time = value->vt.tsv.time;
        }
        rc = _dateTimeFormat(value->type, date, time, w, fmt, &text, hstmt->rowtag);
    } else {
        rc = numericFormat(value, w, fmt, hstmt->rowtag, &text);
    }
    if (rc != sOKAY) raise(hstmt, rc, fmt);
    kiv_valueInitWithStatusAndType(value, vsOKAY, KIV_CHAR);
    value->len = strlen(text) + 1; // a left-aligned text may end before the width

    value->vt.cv = text;
    return value;
}

} // namespace kiv::eval
