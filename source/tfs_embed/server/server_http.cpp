/*
 * server_http.cpp - the seam between the embedded server and its HTTP
 * server.
 *
 * The HTTP library is not linked yet: a server has no HTTP server, and
 * starting one answers eNOTIMPLEMENTED, so the listener stays STOPPED.
 */
#include "server_internal.h"

namespace kiv::tfs {

KIV_RETCODE serverHttpCreate(DB_TFST *) { return sOKAY; }
void serverHttpClose(DB_TFST *s) { s->hZHS = nullptr; }
KIV_RETCODE serverHttpStart(DB_TFST *, KIV_BOOL_T, uint16_t *) { return eNOTIMPLEMENTED; }
KIV_RETCODE serverHttpStop(DB_TFST *) { return eNOTIMPLEMENTED; }
KIV_RETCODE serverHttpEnable(DB_TFST *) { return eNOTIMPLEMENTED; }
KIV_RETCODE serverHttpDisable(DB_TFST *) { return eNOTIMPLEMENTED; }

void serverRemoveEncryption(DB_TFST *s) {
    // Encryption objects own their registrations; the server only forgets
    // them. The server's own context (encCtx) is made by the encryption
    // operations, which are not built yet, so it is always NULL here.
    while (b_llDeleteHead(s->db_tfs.encList) != nullptr) {
    }
}

} // namespace kiv::tfs
