/*
 * format.h - formatted conversion: a number, date, time or timestamp
 * rendered as text through a small format language and fitted into a
 * display width (CONVERT(value, CHAR, width, 'format')).
 *
 * Numbers: an optional justification "<<", "><" or ">>" (right when none),
 * an optional prefix ('$' or a quoted text of up to 20 characters), an
 * optional sign style ('-' or '(' for parentheses), '#', an optional ",#"
 * for thousands separators, an optional '.' with one '#' per decimal, an
 * optional 'e' or 'E' for exponential notation and an optional suffix
 * ('%', '$' or a quoted text of up to 20 characters). A number wider than
 * the width shows as width '*' characters.
 *
 * Dates and times: justification as above, quoted literals, separators
 * copied as they are, m mm mmm/mon mmmm/month, d dd ddd/day dddd, yy yyyy,
 * and a time group opened by h or hh with m or mm, s or ss, '.' and one f
 * per fraction digit, and an am/pm marker a/p, am/pm, A/P or AM/PM. A date
 * part of a TIME or a time part of a DATE is a format error. The text is
 * cut at the width; without a justification it is left as it is.
 *
 * Limits: the text is built in a working buffer of kFormatBufSize bytes
 * (terminator included); a text, a time layout or a printed number that
 * would not fit fails with eSQL_BADFORMAT instead of being written past
 * it. Every format error is eSQL_BADFORMAT; nothing stays allocated after
 * a failure except what the tag already held.
 *
 * Results: width + 1 bytes on the given tag (text length + 1 when the
 * width is 0, which renders the text at its own length, unfitted); an
 * allocation failure answers as the tag does (eNOMEMORY when it returns).
 * Callers: the thread that uses the statement. C++ only.
 */
#ifndef KIV_ZSQL_VALUES_FORMAT_H
#define KIV_ZSQL_VALUES_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "kivdatetypes.h"
#include "kivvaluetypes.h"
#include "psp/psp_format.h"
#include "psptypes.h"

/* Bytes of the working buffers, the terminator included. */
inline constexpr size_t kFormatBufSize = 255;

/* How a formatted text is placed in its width. */
enum FormatJustify { kJustifyNone, kJustifyLeft, kJustifyCentre, kJustifyRight };

/* Into dest (width + 1 bytes): (width - length) / 2 blanks when the text is
 * shorter, then the text cut at width; no blanks on the right. */
void txtCenter(char *dest, const char *text, size_t width);
/* Into dest (width + 1 bytes): width - length blanks, then the text cut at
 * width. */
void txtRightJustify(char *dest, const char *text, size_t width);

/* text (len bytes) placed in width by just, as a new string on tag in
 * *result; width 0 keeps the text as it is. sOKAY or eNOMEMORY. */
KIV_RETCODE formatPlace(const char *text, size_t len, size_t width, FormatJustify just, PSP_MEMTAG tag, char **result);

/* A number (the integer types, FLOAT, DOUBLE, DECIMAL; a scalar, not NULL)
 * rendered by format in width into *result on tag: sOKAY, eSQL_BADFORMAT,
 * eTYPEMISMATCH for another type, eNOMEMORY. */
KIV_RETCODE numericFormat(const KIV_VALUE *value, size_t width, const char *format, PSP_MEMTAG tag, char **result);

/* A KIV_DATE, KIV_TIME or KIV_TIMESTAMP (a DATE passes time 0, a TIME date 0)
 * rendered by format in width into *result on tag: sOKAY, eSQL_BADFORMAT,
 * eTYPEMISMATCH for another type, eNOMEMORY. */
KIV_RETCODE _dateTimeFormat(KIV_TYPE type, KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time, size_t width,
                            const char *format, char **result, PSP_MEMTAG tag);

/* ---- the working buffer ----------------------------------------------------------- */

/* A text of at most kFormatBufSize - 1 bytes, always terminated. A write
 * that would not fit leaves ok false and the text as it was. */
struct FormatText {
    char text[kFormatBufSize] = {};
    size_t len = 0;
    bool ok = true;

    void append(const char *s, size_t n);
    void put(char c) { append(&c, 1); }
    void add(const char *s);
    /* Appends printf output (the system's printf engine). */
    void print(const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
};

#endif /* KIV_ZSQL_VALUES_FORMAT_H */
