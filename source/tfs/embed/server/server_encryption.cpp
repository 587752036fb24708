/*
 * server_encryption.cpp - the server's own encryption context: made once,
 * by the first encryption object that reaches the server, read back, and
 * deleted at shut-down.
 *
 * The context makes the context of each encrypted database from the digest
 * its opener sends (db_open.cpp) and deletes those again, so it lives from
 * its making to the server's end; a later object changes nothing. It is
 * made under the global mutex, and read without it by opens and closes
 * (tfs_server.h: serverEncryption).
 */
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/txt_ops.h"
#include "base/stored/encrypt_head.h"

namespace {

constexpr size_t kPhraseLength = 6;

// The pass phrase of the server's context, put together on the caller's
// stack from pieces, so that it does not stand in the binary as one string.
void buildPhrase(char (&phrase)[kPhraseLength + 1]) {
    static constexpr char kPieces[][3] = {"kQ", "7v", "zR"};
    size_t at = 0;
    for (const char *piece : kPieces) {
        phrase[at++] = piece[0];
        phrase[at++] = piece[1];
    }
    phrase[at] = '\0';
    KIV_ASSERT(at == kPhraseLength);
}

} // namespace

namespace kiv::tfs {

void serverDeleteEncryption(DB_TFST *s) {
    KIV_ENCRYPT enc = serverEncryption(s);
    if (enc == nullptr) return;
    setServerEncryption(s, nullptr);
    const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (head->delFcn != nullptr) head->delFcn(enc);
}

} // namespace kiv::tfs

KIV_RETCODE txt_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C enc) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    DB_TFST *s = u->pTFS;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    kiv::psp::SemLock global(s->global_sem, kiv::psp::LockRank::TfsServer);
    // Only the first object makes the context: the databases' contexts made
    // by it must be deleted by it.
    if (kiv::tfs::serverEncryption(s) != nullptr) return sOKAY;
    if (enc == nullptr) return eINVNULLARG;
    const auto *maker = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (maker->creFcn == nullptr) return eINVARG;
    char phrase[kPhraseLength + 1];
    buildPhrase(phrase);
    KIV_ENCRYPT ctx = nullptr;
    KIV_TRY(maker->creFcn(KIV_ENC_DEFAULT, phrase, kPhraseLength, &ctx));
    KIV_ASSERT(ctx != nullptr);
    kiv::tfs::setServerEncryption(s, ctx);
    return sOKAY;
}

KIV_RETCODE txt_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx) {
    const auto *s = reinterpret_cast<const DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    if (pEncCtx != nullptr) *pEncCtx = kiv::tfs::serverEncryption(s);
    return sOKAY;
}

void tfs_remove_all_enc(KIV_TFS hTFS) {
    KIV_ASSERT(hTFS != nullptr);
    if (hTFS->encList == nullptr) return;
    while (auto *reg = static_cast<DB_ENC_OBJ_S *>(b_llDeleteHead(hTFS->encList))) {
        const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(reg->enc);
        if (head != nullptr && head->removeObjFcn != nullptr) head->removeObjFcn(reg->enc, reg);
        PSP_FREE_MEM(reg, hTFS->tag);
    }
    KIV_ASSERT(b_llGetNodeCount(hTFS->encList) == 0);
}
