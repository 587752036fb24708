/* first.c - a database made from notes.sdl in the document root, three notes
 * inserted into it once, then read back in the order of their key. */
#include <stdio.h>

#include "kivcursor.h"
#include "kivdb.h"
#include "kiverrors.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "notes.h" /* kivddl header notes.json -o notes.h: TABLE_NOTE, COL_NOTE_ID, ... */

/* Every failure on the handle, with the message the handle makes of it. */
static void onError(KIV_DB db, KIV_RETCODE code, const char *message, void *data) {
    (void)db;
    (void)data;
    fprintf(stderr, "first: %d: %s\n", (int)code, message);
}

/* The first failure: rc, else the result of the call made after it. */
static KIV_RETCODE keep(KIV_RETCODE rc, KIV_RETCODE next) { return rc != sOKAY ? rc : next; }

/* Inserts the notes in one update transaction, unless the table has rows. */
static KIV_RETCODE insertNotes(KIV_DB db) {
    static const char *const texts[] = {"buy milk", "call Ada", "write tests"};
    KIV_TRANS trans = NULL;
    KIV_CURSOR notes = NULL;
    int32_t i;
    KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &trans);
    if (rc != sOKAY) return rc;
    rc = kiv_dbGetRowsByKey(db, KEY_NOTE_ID, &notes);
    if (rc == sOKAY && kiv_cursorMoveToFirst(notes) == sENDOFCURSOR) {
        for (i = 0; rc == sOKAY && i < 3; i++) {
            KIV_COLUMN_VALUE row[2];
            row[0].columnId = COL_NOTE_ID;
            kiv_valueInit(&row[0].value);
            kiv_valueSetInt32(&row[0].value, i + 1);
            row[1].columnId = COL_NOTE_TEXT;
            kiv_valueInit(&row[1].value);
            rc = kiv_valueSetString(&row[1].value, texts[i]);
            if (rc == sOKAY) rc = kiv_dbInsertRowByValue(db, TABLE_NOTE, row, 2, NULL);
        }
    }
    if (notes != NULL) rc = keep(rc, kiv_cursorFree(notes));
    return keep(rc, rc == sOKAY ? kiv_transEnd(trans) : kiv_transRollback(trans)); /* commit, or undo */
}

/* Prints every note in key order in a read transaction. */
static KIV_RETCODE printNotes(KIV_DB db) {
    KIV_TRANS trans = NULL;
    KIV_CURSOR notes = NULL;
    KIV_RETCODE rc = kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans);
    if (rc != sOKAY) return rc;
    rc = kiv_dbGetRowsByKey(db, KEY_NOTE_ID, &notes);
    if (rc == sOKAY) rc = kiv_cursorMoveToFirst(notes);
    while (rc == sOKAY) {
        int32_t id = 0;
        char text[81];
        rc = kiv_cursorReadColumn(notes, COL_NOTE_ID, &id, sizeof id, NULL);
        if (rc == sOKAY) rc = kiv_cursorReadColumnIntoString(notes, COL_NOTE_TEXT, text, sizeof text, NULL);
        if (rc == sOKAY) printf("%d %s\n", (int)id, text);
        if (rc == sOKAY) rc = kiv_cursorMoveToNext(notes);
    }
    if (rc == sENDOFCURSOR) rc = sOKAY; /* past the last row */
    if (notes != NULL) rc = keep(rc, kiv_cursorFree(notes));
    return keep(rc, kiv_transEnd(trans));
}

int main(void) {
    KIV_DB db = NULL;
    /* A closed handle on a file server of its own, whose document root is
     * the folder KIV_DOCROOT names, else the current folder. */
    KIV_RETCODE rc = kiv_kivAllocDatabase(&db);
    if (rc != sOKAY) {
        fprintf(stderr, "first: %s\n", kivErrorString(rc));
        return 1;
    }
    rc = kiv_dbSetErrorHandler(db, onError, NULL);
    if (rc == sOKAY) rc = kiv_dbSetCatalogFromFile(db, "notes.sdl");
    if (rc == sOKAY) rc = kiv_dbOpen(db, "notes", KIV_OPEN_SHARED); /* made at the first open */
    if (rc == sOKAY) rc = insertNotes(db);
    if (rc == sOKAY) rc = printNotes(db);
    rc = keep(rc, kiv_dbFree(db)); /* closes the database, ends its server */
    return rc == sOKAY ? 0 : 1;
}
