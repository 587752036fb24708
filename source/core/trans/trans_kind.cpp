// trans_kind.cpp - the kind of work of a handle's update transaction: it
// changes rows or re-initialises the database, never both, because a
// re-initialisation drops every user drawer on the server at the commit and
// would take earlier row changes of the same transaction with it.
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

KIV_RETCODE checkTransactionType(KIV_DB db, TRANS_TYPE required, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    KIV_ASSERT(required == TR_CHANGE || required == TR_INIT);
    if (!is_trans_active(db) || db->tr_type == required) return sOKAY;
    if (db->tr_type == TR_UNKNOWN) {
        db->tr_type = required;
        return sOKAY;
    }
    KIV_ASSERT(db->tr_type == TR_CHANGE || db->tr_type == TR_INIT);
    return KIV_RAISE(hErr, db->tr_type == TR_CHANGE ? eINUPDATE : eININIT, "checkTransactionType");
}
