/*
 * ief.h - the files of IMPORT and EXPORT: the import/export context that
 * both executors open a file through, and the executors themselves.
 *
 * Two kinds of file: delimited text (FLT_ASCII: one record a line, fields
 * separated by ',', text and dates double-quoted with backslash escapes,
 * NULL as an empty field, '#' lines comments) and XML (FLT_XML: under any
 * root element one element a row, its columns as attributes or child
 * elements named after the columns, an empty element NULL, binary values
 * as hexadecimal text). Wide-character files (FLT_UNICODE) are refused.
 *
 * iefInit opens the file (an XML import reads the whole file once first,
 * so a malformed document fails before any row is inserted); iefTerm
 * closes it, and for an export reports a write that failed. Every failure
 * is raised on the statement (errStmtExec) and unwinds to the call's
 * frame; an IefFile guard closes the file on every ending.
 *
 * C++ only; only exec/ includes it.
 */
#ifndef KIV_ZSQL_EXEC_IEF_H
#define KIV_ZSQL_EXEC_IEF_H

#include <stddef.h>
#include <stdint.h>

#include "kivvaluetypes.h"
#include "psp/psp_file.h"
#include "psp/psp_log.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"
#include "xml/kivxml.h"

/* A column of the file: for an import the table column behind each insert
 * column, for an export each result column (its heading as name). */
typedef struct RCOL_DESCR_S {
    int16_t tcolno;
    const char *name;
    KIV_TYPE type;
    uint16_t width;
} RCOL_DESCR;

/* What the executor hands to iefInit. */
typedef struct FLT_INFO_S {
    FLT_TYPE fltType;
    const char *fpath;
    const char *tabname;
    KIV_VALUE *pVals; /* the row values filled (import) or read (export) */
    uint16_t usValCount;
    bool import;
} FLT_INFO;

/* The context of one open file (the statement's iefctxp while open). Its
 * memory is its own tag, freed by iefTerm. */
typedef struct IEF_CTX_S {
    FLT_TYPE fltType;
    bool import;
    const char *fpath;    /* copy, in mTag */
    PSP_FILE_STREAM pfs;  /* text files and XML export */
    PSP_FH fh;            /* XML import: the raw file */
    uint32_t bomLen;      /* XML import: bytes of the byte order mark */
    const char *encoding; /* XML import: the encoding the mark gave, or NULL */
    char *pszBuf;         /* read buffer (line, record or XML piece) */
    size_t uLen;          /* its size */
    char cComment;        /* '#' */
    char cDelim;          /* ',' */
    RCOL_DESCR *rdp;      /* usValCount descriptors */
    KIV_VALUE *pVals;
    uint16_t usValCount;
    char *pszLastError;
    PSP_MEMTAG mTag;
} IEF_CTX;

/* Opens the file of info for the statement and returns its context (also
 * kept in hstmt->iefctxp). Raises eSQL_INVFILETYPE for a type other than
 * text or XML, eSQL_IEF with "Unable to open input/output file", for an
 * XML import eSQL_IEF with "Parse error %d at line %u: %s" for a document
 * that is not well formed and with a text naming UTF-32 for such a file,
 * eNOMEMORY. */
IEF_CTX *iefInit(KIV_STMT hstmt, const FLT_INFO *info);
/* Closes the file and frees the context; hstmt->iefctxp cleared. With
 * report set (the normal end of an export) a write that failed is raised
 * as eSQL_IEF "Unable to write to file"; without it nothing is raised. */
void iefTerm(KIV_STMT hstmt, IEF_CTX *ctx, bool report);
/* Replaces the context's last error by a copy of text (NULL clears it);
 * returns rc. */
KIV_RETCODE lastError(IEF_CTX *ctx, KIV_RETCODE rc, const char *text);
/* XML import: the encoding named by the byte order mark at the start of
 * the raw file (NULL without one), the file left just past the mark and
 * its length in ctx->bomLen. */
const char *checkEncoding(IEF_CTX *ctx);

namespace kiv::exec {

/* Closes the context on every ending (iefTerm without report). */
class IefFile {
  public:
    IefFile(KIV_STMT hstmt, IEF_CTX *ctx) : hstmt_(hstmt), ctx_(ctx) {}
    ~IefFile();
    IefFile(const IefFile &) = delete;
    IefFile &operator=(const IefFile &) = delete;
    /* The normal end: closed with its write failures reported. */
    void close();

  private:
    KIV_STMT hstmt_;
    IEF_CTX *ctx_;
};

} // namespace kiv::exec

KIV_EXTERN_C_BEGIN

/* IMPORT (statement type 24): every record of the file inserted into the
 * target table as an INSERT would insert it (conversions, defaults for
 * columns a record does not give, NOT NULL and keys checked). Without
 * AUTOCOMMIT EVERY the whole import is one statement of the transaction;
 * with it the rows are committed every n (eTRACTIVE inside a transaction).
 * With the connection's ignoreImpError a record that fails is skipped and
 * recorded (sIMPROWERROR once, then its failure with "File %s - Line %u");
 * otherwise its failure is raised and the statement's rows since the last
 * commit are rolled back. Raises iefInit's codes, eINVLITERAL for a typed
 * literal without a quote, eSQL_IEF for a text field with characters after
 * its closing quote and for hexadecimal text that is not, the insert's
 * codes. */
void cxpImport(KIV_STMT hstmt);
/* EXPORT (statement type 25): the query's rows written to the file. A
 * large-object column is refused (eNOTIMPLEMENTED). Raises iefInit's and
 * the query's codes, eSQL_IEF "Unable to write to file". */
void cxpExport(KIV_STMT hstmt);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EXEC_IEF_H */
