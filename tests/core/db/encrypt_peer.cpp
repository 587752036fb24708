// encrypt_peer.cpp - the re-encrypting process of the encryption kill test.
// It starts an embedded file server on a document root, opens the database
// "kill" through the core (core_handle.h) with the test cipher's
// objects A (XOR key 0x5A) and B (AES-128 key 0x3C) offered and registered
// with the handle, so that every drawer finds its keys whichever a killed
// pass left it under, writes "START", and then
// re-encrypts the whole database in full again and again, to the other
// object each time, writing "DONE n" after each pass has returned. It runs
// until it is killed (or for at most a minute).
//
//   encrypt_peer ROOT
//   Output: "START", then "DONE n" per pass; "ERR what code" and exit
//   status 5 on a failure.
#include <unistd.h>

#include <chrono>
#include <string>

#include "catalog_fixture.h"
#include "core_handle.h"
#include "peer_output.h"
#include "core/db/db.h"
#include "tx/guard/tfs_guard.h"
#include "core/item/item.h"
#include "psp/psp.h"
#include "test_cipher.h"

namespace {

using kivtest::peerFail;
using kivtest::peerSay;

int run(const char *root) {
    kivtest::CoreServer server(root);
    if (!server.ok()) return peerFail("server", server.rc());
    KIV_ENCRYPT a = testcipher::newCipher(KIV_ENC_XOR, 0x5A);
    KIV_ENCRYPT b = testcipher::newCipher(KIV_ENC_AES128, 0x3C);
    KIV_RETCODE rc = tfsSetupEncryption(server.tfs(), a);
    if (rc != sOKAY) return peerFail("tfsSetupEncryption", rc);

    kivtest::CoreHandleSpec spec;
    spec.members = {"kill"};
    spec.catalogs = {kivtest::kReferenceCatalog};
    spec.callbacks = kivtest::coreCacheCallbacks();
    // A pass cut short leaves drawers under either object: with both
    // offered the file server opens the database with the one its system
    // drawers hold the check value of, and every drawer finds its key (the
    // handle finds them again below, with both registered).
    spec.offered = {a, b};
    KIV_DB db = nullptr;
    rc = kivtest::openCoreHandle(server.tfs(), spec, &db);
    if (rc != sOKAY) return peerFail("open", rc);
    rc = b_lzmaCreate(&db->lzma);
    if (rc != sOKAY) return peerFail("lzma", rc);
    db->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
    db->config.obj_compress_method = KIV_COMPRESS_NONE;
    if (rc == sOKAY) rc = dbSetEncryptionContext(db, a);
    if (rc == sOKAY) rc = dbSetEncryptionContext(db, b);
    if (rc == sOKAY) rc = dbiEncInitSystemDrawers(&db->db_inst[0]);
    if (rc == sOKAY) rc = dbEncInit(db);
    if (rc != sOKAY) return peerFail("keys", rc);
    // Each pass goes to the other object than the system drawers' now.
    KIV_DRAWER_INFO *sys = nullptr;
    rc = check_drawer_info(SCH_SYSFILES_TABLE_DRAWER, &db->db_inst[0], &sys);
    if (rc != sOKAY) return peerFail("system drawer", rc);
    KIV_ENCRYPT dest = sys->enc_db == a ? b : a;

    peerSay("START");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (uint64_t n = 1; std::chrono::steady_clock::now() < until; ++n) {
        rc = dbDoEncrypt(db, dest, KIV_TRUE);
        if (rc != sOKAY) return peerFail("dbDoEncrypt", rc);
        peerSay("DONE " + std::to_string(n));
        dest = dest == a ? b : a;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (psp_init() != sOKAY) return 3;
    const int status = run(argv[1]);
    psp_term();
    return status;
}
