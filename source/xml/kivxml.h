/*
 * kivxml.h - libkivxml, the XML reader of IMPORT: a push parser fed with
 * pieces of a document, which calls the caller's handlers synchronously
 * from kivxml_parse for each element start (its name and its attributes as
 * name/value pairs ending with NULL), each element end and each piece of
 * character data (text and CDATA content, as (data, length) pieces, already
 * decoded to UTF-8); and xml_decode, which turns the hexadecimal text that
 * EXPORT writes for a binary value back into its bytes.
 *
 * Documents are read in UTF-8, UTF-16 (either byte order) or ISO-8859-1
 * (US-ASCII is read as UTF-8). UTF-32 is not read: a parser for it is
 * refused (kivxml_parserCreate returns NULL), and callers report such a
 * file as an import error. No external entity or DTD is ever loaded;
 * entity expansion is bounded by the parser underneath.
 *
 * A parser is used by one thread at a time; separate parsers are
 * independent. The handlers must not free the parser they are called from.
 * Usable from C.
 */
#ifndef KIV_XML_KIVXML_H
#define KIV_XML_KIVXML_H

#include <stddef.h>
#include <stdint.h>

#include "kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KIVXML_PARSER_S *KIVXML_PARSER;

typedef void (*KIVXML_START_FCN)(void *user, const char *name, const char **attrs);
typedef void (*KIVXML_END_FCN)(void *user, const char *name);
typedef void (*KIVXML_CHARS_FCN)(void *user, const char *data, int len);
typedef void (*KIVXML_CDATA_FCN)(void *user);

/* The error code of a parse that stopped at content after the root
 * element (the document itself was whole). */
#define KIVXML_ERROR_JUNK_AFTER_DOC_ELEMENT 9

/* A parser for documents in encoding (NULL: found from the document's byte
 * order mark or declaration, UTF-8 by default). NULL when encoding is a
 * UTF-32 one or unknown, or memory runs out. */
KIV_EXPORT KIVXML_PARSER kivxml_parserCreate(const char *encoding);
/* Frees the parser (NULL: nothing). */
KIV_EXPORT void kivxml_parserFree(KIVXML_PARSER parser);
/* The pointer handed to every handler. */
KIV_EXPORT void kivxml_setUserData(KIVXML_PARSER parser, void *user);
/* Handlers of element starts and ends, and of character data (NULL: none). */
KIV_EXPORT void kivxml_setElementHandler(KIVXML_PARSER parser, KIVXML_START_FCN start, KIVXML_END_FCN end);
KIV_EXPORT void kivxml_setCharacterDataHandler(KIVXML_PARSER parser, KIVXML_CHARS_FCN chars);
/* Handlers of the start and end of a CDATA section (its content comes as
 * character data); an empty section is seen only here. */
KIV_EXPORT void kivxml_setCdataSectionHandler(KIVXML_PARSER parser, KIVXML_CDATA_FCN start, KIVXML_CDATA_FCN end);
/* Results of kivxml_parse and kivxml_resume. */
#define KIVXML_ERROR 0     /* kivxml_errorCode, kivxml_currentLine tell; nothing more is accepted */
#define KIVXML_OK 1        /* every byte given was read */
#define KIVXML_SUSPENDED 2 /* a handler suspended the parser; kivxml_resume reads on */

/* Feeds len bytes (at most INT32_MAX); isFinal says they end the document.
 * The bytes must stay in place while the parser is suspended. */
KIV_EXPORT int kivxml_parse(KIVXML_PARSER parser, const char *bytes, size_t len, int isFinal);
/* From a handler: the parse stops once the handler returns (no further
 * handler is called) and kivxml_parse returns KIVXML_SUSPENDED. */
KIV_EXPORT void kivxml_suspend(KIVXML_PARSER parser);
/* Reads on after a suspension, through the rest of the bytes given last. */
KIV_EXPORT int kivxml_resume(KIVXML_PARSER parser);
/* The code of the parser's error (0 none) and its text (a static string;
 * "unknown error" for a code without one). */
KIV_EXPORT int kivxml_errorCode(KIVXML_PARSER parser);
KIV_EXPORT const char *kivxml_errorString(int code);
/* The line (from 1) the parser stands on. */
KIV_EXPORT unsigned long kivxml_currentLine(KIVXML_PARSER parser);

/* Decodes the hexadecimal text text[0..len) (digits in either case;
 * white space between them ignored) into dst, which holds cap bytes and may
 * be text itself (the bytes never outrun the text). Returns the number of
 * bytes, or -1 when a character is neither a hexadecimal digit nor white
 * space, the digits are odd in number, or the bytes do not fit cap. */
KIV_EXPORT int64_t xml_decode(const char *text, size_t len, void *dst, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* KIV_XML_KIVXML_H */
