/*
 * ddl_values.h - the composite values the DDL grammar's actions build and
 * hand to the semantic routines: declared types, sort columns, key,
 * reference and constraint descriptions.
 *
 * They live in the session's parse tag (emptied after each statement) and
 * are plain records, so that the parser driver can copy grammar values by
 * size. Names are NUL-terminated texts in the parse tag; lists are DDL_LIST
 * (ddl_structs.h) whose entries carry the objects named at each list.
 */
#ifndef KIV_DDL_VALUES_H
#define KIV_DDL_VALUES_H

#include "ddl/ddl_structs.h"
#include "kivtypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The kind of a constraint clause; ctKEY, ctUNIQUE and ctPRIMARY carry the
 * value of the key type they make. */
typedef enum CONSTR_TYPE_E {
    ctNOVAL = 0,
    ctKEY = 1,
    ctUNIQUE = 2,
    ctPRIMARY = 3,
    ctFOREIGN = 4,
    ctCHECK = 5,
    ctNOTNULL = 6
} CONSTR_TYPE;

/* The order written after a column name. */
typedef enum DDL_SORT_ORDER_E { DDL_REVERSE = -1, DDL_UNSPECIFIED = 0, DDL_FORWARD = 1 } DDL_SORT_ORDER;

/* A declared type: the type code, the array size (0: a scalar), the
 * precision (for character types the declared length plus 1) and the
 * scale of a decimal. */
typedef struct DATA_TYPE_S {
    KIV_TYPE type;
    uint16_t elts;
    uint16_t prec;
    uint8_t scale;
} DATA_TYPE;

/* A column of a key or an ORDER BY list: its name, its order and whether
 * the order was written (an unwritten order is ascending). */
typedef struct SORT_COL_S {
    char *id;
    KIV_DIRECTION order;
    KIV_BOOL_T specified;
} SORT_COL;

/* A key: its own name (NULL: none), type and method; cols (of SORT_COL)
 * is empty for a key written on a column. */
typedef struct KEY_DATA_S {
    char *name;
    KIV_KEY_TYPE type;
    KIV_KEY_METHOD method;
    DDL_LIST cols;
} KEY_DATA;

/* A reference: the referenced table pktab and its columns pkcols (names;
 * empty: its primary key), the referencing columns fkcols (names; empty for
 * a reference written on a column), the sort columns (of SORT_COL) and the
 * actions. */
typedef struct REF_DATA_S {
    char *name;
    char *pktab;
    DDL_LIST pkcols;
    DDL_LIST fkcols;
    DDL_LIST sortcols;
    KIV_REF_ACTION on_upd;
    KIV_REF_ACTION on_del;
} REF_DATA;

/* A constraint clause: its name (CONSTRAINT name; NULL: none), kind, the
 * text of a CHECK, and the key (ctKEY, ctUNIQUE, ctPRIMARY) or reference
 * (ctFOREIGN) it makes. */
typedef struct CONSTR_DATA_S {
    char *name;
    CONSTR_TYPE type;
    char *t;
    KEY_DATA *key;
    REF_DATA *ref;
} CONSTR_DATA;

/* A name with its optional database qualifier (qual NULL: none). */
typedef struct QUALID_TOK_S {
    char *qual;
    char *id;
} QUALID_TOK;

/* DISPLAY(width, 'format'). */
typedef struct DISP_SPEC_S {
    char *format;
    uint16_t width;
} DISP_SPEC;

/* The ON UPDATE and ON DELETE actions of a reference. */
typedef struct TRIG_ACT_S {
    KIV_REF_ACTION on_upd;
    KIV_REF_ACTION on_del;
} TRIG_ACT;

KIV_EXTERN_C_END

#endif /* KIV_DDL_VALUES_H */
