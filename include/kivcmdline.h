/*
 * kivcmdline.h - the command-line parser of the engine's tools, and of any
 * application that wants their uniform options and messages.
 *
 * A tool describes its options and positional arguments in a table of
 * KIV_CMDLINE_OPT_A rows, validates its whole command line once with
 * kiv_cmdlineInitEx (which also handles the options every tool shares: help,
 * version, quiet, encryption key and document root), and then walks the
 * command line item by item with kiv_cmdlineNextShortOption or
 * kiv_cmdlineNextLongOption. Errors are printed in one uniform form to the
 * error log (a tool may put its name in front: kiv_cmdlineSetProgramName);
 * help prints a usage screen generated from the table.
 *
 * A typical tool:
 *
 *     static const KIV_CMDLINE_OPT_A opts[] = {
 *         {"v", "verbose", NULL, "Print what is done"},
 *         {"n", "count", "i:N", "Number of rows"},
 *         {"f", "file", "#:FILE", "The input file"},
 *         {NULL, NULL, NULL, NULL}};
 *     KIV_CMDLINE_A cl;
 *     KIV_CMDLINE_STATUS_A st;
 *     KIV_CMD_DEFAULTS defs = {0, 0};
 *     KIV_RETCODE rc = kiv_cmdlineInitEx(&cl, banner, argc, argv, "Loads rows.", opts, &defs, &st);
 *     if (rc != sOKAY) return rc == eBASE_COMMAND ? 1 : 0;   -- usage or version shown
 *     const char *arg;
 *     char c;
 *     while ((c = kiv_cmdlineNextShortOption(&cl, &arg)) != '\0') {
 *         switch (c) { case 'v': ...; case 'n': count = atoi(arg); case 'f': file = arg; }
 *     }
 *
 * Everything here works inside the caller's call: nothing outlives it, and
 * the texts handed out point into argv.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVCMDLINE_H
#define KIVCMDLINE_H

#include <stdint.h>

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* One row of a tool's table; the table ends with a row whose optShort is
 * NULL.
 *   optShort  the first character is the short option letter ("" for none);
 *             for a positional row, the character the walk returns for it
 *   optLong   the long option name, or NULL
 *   arg       NULL for an option without an argument; else a type character,
 *             a separator character and the display name of the argument:
 *               'i' an integer: an optional '-' and digits (within 64 bits)
 *               's' any text
 *               'c' exactly one character (one byte)
 *               '#' the row is a mandatory positional argument
 *               '?' the row is an optional positional argument
 *               '*' the row takes every remaining positional argument
 *             an option row of any other type refuses every argument;
 *             positional rows are matched only by position, never as options
 *   desc      help text for the usage screen, or NULL to leave the row out */
typedef struct KIV_CMDLINE_OPT_A {
    const char *optShort;
    const char *optLong;
    const char *arg;
    const char *desc;
} KIV_CMDLINE_OPT_A;

/* The shared options a tool leaves out. Without a defaults record at all
 * only help is a shared option. */
typedef struct KIV_CMD_DEFAULTS {
    uint8_t no_encryption; /* no --key */
    uint8_t no_docroot;    /* no --docroot */
} KIV_CMD_DEFAULTS;

/* What the shared options found; the texts point into argv. */
typedef struct KIV_CMDLINE_STATUS_A {
    KIV_BOOL_T quiet;
    const char *enc_key;
    const char *docroot;
} KIV_CMDLINE_STATUS_A;

/* The parser's state. */
typedef struct KIV_CMDLINE_A {
    int32_t ii;                /* index of the current argument */
    int32_t ii_next;           /* index of the next argument, from 1 */
    int32_t kk;                /* position inside a combined short-option argument, 0 for none */
    int32_t argument_ind_next; /* row from which the next positional argument is matched */
    const KIV_CMDLINE_OPT_A *opts;
    int32_t argc; /* arguments up to the first NULL entry of argv */
    char *const *argv;
    const char *banner;      /* printed before usage, version and errors; NULL for none */
    const char *description; /* printed under the usage line; NULL for none */
    const KIV_CMD_DEFAULTS *defaults;
} KIV_CMDLINE_A;

/* Fills the state, clears the status (may be NULL), and validates the whole
 * command line. Returns sOKAY (the banner has been printed unless quiet mode
 * removed it), sCMD_USAGE after printing the usage screen for -h or --help,
 * sCMD_VERSION after printing the version for --version (the tool is expected
 * to end on either), or eBASE_COMMAND after printing an error. eINVNULLARG
 * when state is NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cmdlineInitEx(KIV_CMDLINE_A *state, const char *banner, int32_t argc,
                                                       char *const *argv, const char *description,
                                                       const KIV_CMDLINE_OPT_A *options,
                                                       const KIV_CMD_DEFAULTS *defaults, KIV_CMDLINE_STATUS_A *status);
/* The same without banner, defaults and status. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cmdlineInit(KIV_CMDLINE_A *state, int32_t argc, char *const *argv,
                                                     const char *description, const KIV_CMDLINE_OPT_A *options);

/* The next option or positional argument of the walk. Returns the first
 * character of its row's optShort and sets *argument (may be NULL) to the
 * option's argument (NULL for an option without one) or the positional text.
 * Returns '\0' with *argument NULL at the end, or on an error (printed). The
 * shared options are consumed without being returned. A row whose optShort
 * is "" also gives '\0': a table with such rows is walked by long names. */
KIV_EXPORT char kiv_cmdlineNextShortOption(KIV_CMDLINE_A *state, const char **argument);
/* The same, returning the row's long name, or its optShort text when it has
 * no long name; NULL at the end or on an error. */
KIV_EXPORT const char *kiv_cmdlineNextLongOption(KIV_CMDLINE_A *state, const char **argument);

/* Names the program in the parser's error messages: from then on they
 * begin "NAME: error: " in place of "error: " (continuation lines indented
 * to match). NULL returns to the plain form. Process-wide and kept by
 * reference: the text must outlive every parse; a tool calls this once,
 * before kiv_cmdlineInitEx. */
KIV_EXPORT void kiv_cmdlineSetProgramName(const char *name);

/* Called by kiv_cmdlineInitEx with argv[0] when a tool starts parsing its
 * command line; does nothing, so that a debugger can stop there. */
KIV_EXPORT void kiv_gdb(const char *progname);

KIV_EXTERN_C_END

#endif /* KIVCMDLINE_H */
