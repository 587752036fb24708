// trans_kind.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

KIV_RETCODE checkTransactionType(KIV_DB db, TRANS_TYPE required, KIV_ERR hErr) {
    (void)db;
    (void)required;
    (void)hErr;
    return eNOTIMPLEMENTED;
}
