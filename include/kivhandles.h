/*
 * kivhandles.h - the handles of the navigational interface: a database
 * handle (KIV_DB), a transaction (KIV_TRANS) and a cursor (KIV_CURSOR).
 *
 * Their records belong to the core library; applications only pass the
 * pointers on. A database handle is made on a file-server handle (KIV_TFS,
 * txenums.h) and owns the transactions and cursors made through it. The
 * headers of the calls on each handle include this one, so that each type
 * is declared once.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVHANDLES_H
#define KIVHANDLES_H

struct KIV_DB_S;
typedef struct KIV_DB_S *KIV_DB;

struct KIV_TRANS_S;
typedef struct KIV_TRANS_S *KIV_TRANS;

struct KIV_CURSOR_S;
typedef struct KIV_CURSOR_S *KIV_CURSOR;

#endif /* KIVHANDLES_H */
