/*
 * library.c - the navigational interface as an application uses it: start
 * a file server of the process's own, open a database made from the
 * catalog its build compiled from library.sdl, insert rows in an update
 * transaction, link each book to its author and write a book's blurb into
 * a large object, then in a read transaction walk the rows in the order of
 * a key, look an author up by key value and read the row into its struct,
 * walk the author's books and read the blurb back; free everything again.
 * The ids and the struct come from the header the build writes from the
 * catalog.
 *
 * The database (a small library of authors and their books) lives in the
 * file server's document root: the folder named by the environment variable
 * KIV_DOCROOT, or the current folder. It is made afresh on each run and
 * dropped at the end (a failed run leaves it to the next run to drop).
 * Every call's result is checked: the first failure is reported on stderr
 * (with the handle's error message, through the error callback) and the
 * program ends with status 1.
 */
#include <stdio.h>
#include <string.h>

#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kiverrors.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kivvalue.h"

/* ---- the catalog and its ids --------------------------------------------- */

/* The build compiles library.sdl into the catalog LIBRARY_CATALOG names and
 * writes library_ids.h from that catalog: TABLE_AUTHOR, COL_AUTHOR_NAME,
 * KEY_AUTHOR_ID (the primary key), KEY_BOOK_TITLE, REF_BOOK_AUTHOR
 * (book.author REFERENCES author), ... name the public ids, and AUTHOR_ROW
 * is the author table's row struct. */
#include "library_ids.h"

/* ---- checking results ------------------------------------------------------- */

/* Any code but sOKAY ends the step that made the call: the code is
 * reported and returned. */
#define TRY(call)                                                                                                      \
    do {                                                                                                               \
        const KIV_RETCODE rc_ = (call);                                                                                \
        if (rc_ != sOKAY) return failed(#call, rc_);                                                                   \
    } while (0)

static KIV_RETCODE failed(const char *call, KIV_RETCODE rc) {
    fprintf(stderr, "library: %s: %d (%s)\n", call, (int)rc, kivErrorString(rc));
    return rc == sOKAY ? eSYS_ERROR : rc;
}

/* The database handle's error callback: every failure on the handle, with
 * the message the handle makes of it. */
static void onError(KIV_DB db, KIV_RETCODE code, const char *message, void *data) {
    (void)db;
    (void)data;
    fprintf(stderr, "library: error %d: %s\n", (int)code, message);
}

/* ---- the steps ------------------------------------------------------------ */

static const struct {
    int32_t id;
    const char *name;
} kAuthors[] = {{3, "Italo Calvino"}, {1, "Ursula K. Le Guin"}, {2, "Stanislaw Lem"}};

static const struct {
    const char *title;
    int16_t published;
    int32_t author;
    const char *blurb; /* UTF-8, or NULL for none */
} kBooks[] = {{"The Dispossessed", 1974, 1, "An ambiguous utopia \xE2\x80\x94 Shevek crosses from Anarres to Urras."},
              {"Solaris", 1961, 2, NULL},
              {"Invisible Cities", 1972, 3, NULL},
              {"The Left Hand of Darkness", 1969, 1, NULL},
              {"The Cyberiad", 1965, 2, NULL}};

/* Makes v an INT32 value. (A text value set with kiv_valueSetString keeps
 * pointing at the caller's text: the value has no memory tag to copy it
 * into.) */
static void setInt32(KIV_VALUE *v, int32_t i) {
    kiv_valueInit(v);
    kiv_valueSetInt32(v, i);
}

/* Inserts the authors and the books in one update transaction that
 * write-locks every table. Each book is inserted without author (its
 * referencing column NULL), then linked to its author's row, found by the
 * primary key; its blurb is written into the new row's large object. */
static KIV_RETCODE insertRows(KIV_DB db) {
    KIV_TRANS trans = NULL;
    KIV_CURSOR authors = NULL;
    KIV_CURSOR book = NULL;
    size_t i;

    TRY(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &trans));
    for (i = 0; i < sizeof kAuthors / sizeof kAuthors[0]; i++) {
        KIV_COLUMN_VALUE row[2];
        row[0].columnId = COL_AUTHOR_ID;
        setInt32(&row[0].value, kAuthors[i].id);
        row[1].columnId = COL_AUTHOR_NAME;
        kiv_valueInit(&row[1].value);
        TRY(kiv_valueSetString(&row[1].value, kAuthors[i].name));
        TRY(kiv_dbInsertRowByValue(db, TABLE_AUTHOR, row, 2, NULL));
    }

    TRY(kiv_dbGetRowsByKey(db, KEY_AUTHOR_ID, &authors));
    for (i = 0; i < sizeof kBooks / sizeof kBooks[0]; i++) {
        KIV_COLUMN_VALUE row[2];
        KIV_VALUE author;
        row[0].columnId = COL_BOOK_TITLE;
        kiv_valueInit(&row[0].value);
        TRY(kiv_valueSetString(&row[0].value, kBooks[i].title));
        row[1].columnId = COL_BOOK_PUBLISHED;
        kiv_valueInit(&row[1].value);
        kiv_valueSetInt16(&row[1].value, kBooks[i].published);
        /* The cursor stands on the new row (the first insert makes it,
         * the others fill it again). */
        TRY(kiv_dbInsertRowByValue(db, TABLE_BOOK, row, 2, &book));

        setInt32(&author, kBooks[i].author);
        TRY(kiv_cursorMoveToValue(authors, KEY_AUTHOR_ID, &author, 1));
        TRY(kiv_cursorLinkRow(book, REF_BOOK_AUTHOR, authors));
        if (kBooks[i].blurb != NULL)
            TRY(kiv_cursorUpdateClob(book, COL_BOOK_BLURB, 0, kBooks[i].blurb, strlen(kBooks[i].blurb)));
    }
    TRY(kiv_cursorFree(book));
    TRY(kiv_cursorFree(authors));
    TRY(kiv_transEnd(trans));
    return sOKAY;
}

/* Prints one column of the cursor's row as text. */
static KIV_RETCODE printColumn(KIV_CURSOR cursor, KIV_COLUMN_ID column, const char *before) {
    char text[256];
    TRY(kiv_cursorReadColumnIntoString(cursor, column, text, sizeof text, NULL));
    printf("%s%s", before, text);
    return sOKAY;
}

/* Prints the book's blurb, read a few bytes at a time as a long one would
 * be: each read takes the whole characters that fit from a character
 * offset, so a read ends early before a character of several bytes that
 * does not fit (as the dash does with this buffer). */
static KIV_RETCODE printBlurb(KIV_CURSOR book) {
    BLOBSIZE_T size = 0;
    BLOBSIZE_T offset = 0;
    size_t bytes = 0;

    TRY(kiv_cursorGetClobSize(book, COL_BOOK_BLURB, &size));
    printf("    blurb, %llu characters: ", (unsigned long long)size);
    while (offset < size) {
        char chunk[11];
        size_t read = 0;
        size_t characters = 0;
        TRY(kiv_cursorReadClob(book, COL_BOOK_BLURB, offset, chunk, sizeof chunk, &read, &characters));
        if (characters == 0) return failed("kiv_cursorReadClob (nothing read)", eSYS_ERROR);
        fwrite(chunk, 1, read, stdout);
        offset += characters;
        bytes += read;
    }
    printf(" (%llu bytes)\n", (unsigned long long)bytes);
    return sOKAY;
}

/* Walks every author in the order of the primary key and every book in the
 * order of its title key (its author column reads the id of the author it
 * is linked to), then looks an author up by id and walks the books linked
 * to it, in the reference's order (by year). */
static KIV_RETCODE walkByKey(KIV_DB db) {
    KIV_TRANS trans = NULL;
    KIV_CURSOR authors = NULL;
    KIV_CURSOR books = NULL;
    KIV_RETCODE rc;
    KIV_VALUE id;
    AUTHOR_ROW found;
    uint64_t count = 0;

    TRY(kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans));

    TRY(kiv_dbGetRowsByKey(db, KEY_AUTHOR_ID, &authors));
    printf("authors by id:\n");
    for (rc = kiv_cursorMoveToFirst(authors); rc == sOKAY; rc = kiv_cursorMoveToNext(authors)) {
        TRY(printColumn(authors, COL_AUTHOR_ID, "  "));
        TRY(printColumn(authors, COL_AUTHOR_NAME, " "));
        printf("\n");
    }
    if (rc != sENDOFCURSOR) return failed("walking the authors", rc);

    TRY(kiv_dbGetRowsByKey(db, KEY_BOOK_TITLE, &books));
    printf("books by title:\n");
    for (rc = kiv_cursorMoveToFirst(books); rc == sOKAY; rc = kiv_cursorMoveToNext(books)) {
        TRY(printColumn(books, COL_BOOK_TITLE, "  "));
        TRY(printColumn(books, COL_BOOK_PUBLISHED, " ("));
        TRY(printColumn(books, COL_BOOK_AUTHOR, "), author "));
        printf("\n");
    }
    if (rc != sENDOFCURSOR) return failed("walking the books", rc);

    /* A point lookup: the row whose key holds the value, read whole into
     * the table's row struct (an INT32 column is an int32_t, a VARCHAR a
     * text with its terminating NUL). */
    setInt32(&id, 1);
    TRY(kiv_cursorMoveToValue(authors, KEY_AUTHOR_ID, &id, 1));
    TRY(kiv_cursorReadRow(authors, &found, sizeof found, NULL));
    TRY(kiv_cursorGetMemberCount(authors, REF_BOOK_AUTHOR, &count));
    printf("author %d, %s, %llu books:\n", (int)found.ID, found.NAME, (unsigned long long)count);

    /* The same cursor is filled again with the author's books. */
    TRY(kiv_cursorGetMemberRows(authors, REF_BOOK_AUTHOR, &books));
    for (rc = kiv_cursorMoveToFirst(books); rc == sOKAY; rc = kiv_cursorMoveToNext(books)) {
        BLOBSIZE_T size = 0;
        KIV_RETCODE sized;
        TRY(printColumn(books, COL_BOOK_PUBLISHED, "  "));
        TRY(printColumn(books, COL_BOOK_TITLE, " "));
        printf("\n");
        /* A book without blurb holds NULL in the column. */
        sized = kiv_cursorGetClobSize(books, COL_BOOK_BLURB, &size);
        if (sized == sOKAY)
            TRY(printBlurb(books));
        else if (sized != sNULLVAL)
            return failed("kiv_cursorGetClobSize", sized);
    }
    if (rc != sENDOFCURSOR) return failed("walking the author's books", rc);

    TRY(kiv_cursorFree(books));
    TRY(kiv_cursorFree(authors));
    TRY(kiv_transEnd(trans));
    return sOKAY;
}

/* Makes the database afresh from the catalog, fills it, reads it and drops
 * it again. The handle frees any cursor a failed step left behind. */
static KIV_RETCODE run(KIV_TFS tfs) {
    KIV_DB db = NULL;
    KIV_RETCODE rc;
    TRY(kiv_tfsDropDatabase(tfs, "library")); /* left by an interrupted run */
    TRY(kiv_tfsAllocDatabase(tfs, &db));
    rc = kiv_dbSetErrorHandler(db, onError, NULL);
    if (rc == sOKAY) rc = kiv_dbSetCatalogFromFile(db, LIBRARY_CATALOG);
    if (rc == sOKAY) rc = kiv_dbOpen(db, "library", KIV_OPEN_SHARED);
    if (rc == sOKAY) rc = insertRows(db);
    if (rc == sOKAY) rc = walkByKey(db);
    if (rc == sOKAY) {
        rc = kiv_dbDrop(db);
        if (rc != sOKAY) (void)failed("kiv_dbDrop(db)", rc);
    }
    {
        const KIV_RETCODE freed = kiv_dbFree(db);
        if (freed != sOKAY && rc == sOKAY) rc = failed("kiv_dbFree(db)", freed);
    }
    return rc;
}

int main(void) {
    KIV_TFS tfs = NULL;
    KIV_RETCODE rc;

    /* No options: a file server of the process's own (embedded, and able to
     * reach a remote one) with its defaults, the document root from
     * KIV_DOCROOT or the current folder. kiv_tfsFree ends it again. */
    rc = kiv_kivAllocTFS(NULL, &tfs);
    if (rc != sOKAY) {
        (void)failed("kiv_kivAllocTFS", rc);
        return 1;
    }

    rc = run(tfs);
    {
        const KIV_RETCODE freed = kiv_tfsFree(tfs);
        if (freed != sOKAY && rc == sOKAY) rc = failed("kiv_tfsFree(tfs)", freed);
    }
    if (rc != sOKAY) return 1;
    printf("done\n");
    return 0;
}
