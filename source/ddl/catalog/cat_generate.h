/*
 * cat_generate.h - the JSON catalog generator: prints a schema model as the
 * catalog document that every database keeps and that the catalog loader
 * reads back into a schema model.
 *
 * Everything goes out through a CAT_PRINT_FCN, a printf-style callback that
 * formats with the engine's own printf: the same walk prints into memory, a
 * file or anything else the caller supplies. The first non-zero result of
 * the callback ends the walk and is returned unchanged; what was printed
 * before stays printed.
 *
 * Texts inside the document's quoted strings are escaped so that the JSON
 * reader (the shared lexer) gives them back unchanged: names, display formats
 * and default texts put a backslash before each double quote, apostrophe and
 * backslash; check texts double each double quote and each backslash.
 * catPrintDefaultValue prints a default's bare text, unescaped, in the form
 * the schema's default parser reads (the DDL actions store it as the default
 * text); catPrintDefault adds the document's key and the escaping.
 */
#ifndef KIV_DDL_CAT_GENERATE_H
#define KIV_DDL_CAT_GENERATE_H

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "psp/psp_format.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The print callback: formats like printf (the engine's own) into whatever
 * catf stands for; 0 goes on, anything else stops the generator. */
typedef KIV_RETCODE (*CAT_PRINT_FCN)(void *catf, const char *format, ...) PSP_PRINTF_LIKE(2, 3);

/* The whole catalog document of sch. 0, the first non-zero result of
 * printFcn, a formatter's code for a default value that cannot be written as
 * text, eRANGE (before anything is printed) for a table whose row limit is
 * above 2^63-1, which the catalog loader cannot read back, or eINVNULLARG for
 * a missing schema or callback. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE catGenerate(SCH_INFO_C sch, CAT_PRINT_FCN printFcn, void *catf);

/* The pieces of the document, each with the result rule of catGenerate. */

/* One table object, from its leading line break to its closing brace. */
KIV_NODISCARD KIV_RETCODE catPrintTable(SCH_TBL_INFO_C ti, CAT_PRINT_FCN printFcn, void *catf);
/* A type object {"data_type":...}. */
KIV_NODISCARD KIV_RETCODE catPrintType(CAT_PRINT_FCN printFcn, void *catf, SCH_TYPE_INFO_C pi);
/* The default keys of a column or domain: ,"defNull":true for a NULL
 * default, ,"defValue":"text" for a value (the text escaped), nothing when
 * there is no default. */
KIV_NODISCARD KIV_RETCODE catPrintDefault(CAT_PRINT_FCN printFcn, void *catf, const KIV_VALUE *pDefVal);
/* The bare text of a default value, unescaped, as sch_col_set_default reads
 * it: integers in decimal, floats with 9 and doubles with 17 significant
 * digits (both read back bit for bit; infinities and NaNs by name, with the
 * sign of a negative zero or NaN), decimals, dates, times, timestamps and
 * UUIDs in their text forms, binary bytes as upper-case hexadecimal pairs,
 * texts as they are, and "auto", "current_date", "current_time" or
 * "current_timestamp" for the markers (and for a row-id "auto" default).
 * Nothing for a NULL value, no value, or a type without a default text. */
KIV_NODISCARD KIV_RETCODE catPrintDefaultValue(CAT_PRINT_FCN printFcn, void *catf, const KIV_VALUE *pDefVal);
/* A text default as it stands between the quotes of "defValue": each double
 * quote, apostrophe and backslash preceded by a backslash; nothing for an
 * empty text, which reads back from the empty string. NULL counts as empty. */
KIV_NODISCARD KIV_RETCODE catPrintStringDefault(CAT_PRINT_FCN printFcn, void *catf, const char *s);
/* A quoted string: esc, the text with each esc and each backslash doubled,
 * esc, then suffix (none when NULL). A NULL text is the bare word NULL
 * (followed by the suffix). */
KIV_NODISCARD KIV_RETCODE catPutString(CAT_PRINT_FCN printFcn, const char *str, char esc, const char *suffix,
                                       void *catf);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv::cat {

// A name, format or other text between the document's double quotes: each
// double quote, apostrophe and backslash preceded by a backslash; nothing for
// NULL.
KIV_NODISCARD KIV_RETCODE putEscaped(CAT_PRINT_FCN printFcn, void *catf, const char *text);

} // namespace kiv::cat
#endif

#endif /* KIV_DDL_CAT_GENERATE_H */
