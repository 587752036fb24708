// The encryption objects registered with a file server are detached from it
// when it goes (tfs_remove_all_enc): each object forgets its registration,
// the registrations are freed on the server's tag, and an object freed
// after the server no longer reaches back to it.
#include <vector>

#include "server_fixture.h"
#include "psp/tag_new.h"
#include "test_cipher.h"

namespace {

using kivtest::TfsServer;

// Holders an object asked to forget it (the registrations' removeFcn).
std::vector<void *> forgotten;
void forget(KIV_ENCRYPT, void *holder) { forgotten.push_back(holder); }

// Registers e with the server as the encryption library does: a
// registration on the server's tag, given to the object and put at the head
// of the server's list.
void registerWith(KIV_TFS h, KIV_ENCRYPT e) {
    auto *reg = kiv::tagNew<DB_ENC_OBJ_S>(h->tag);
    ASSERT_NE(nullptr, reg);
    *reg = DB_ENC_OBJ_S{e, h, forget};
    e->head.addObjFcn(e, reg);
    ASSERT_EQ(sOKAY, b_llAddHead(h->encList, reg));
}

class EncDetach : public TfsServer {};

TEST_F(EncDetach, EveryRegisteredObjectForgetsTheServer) {
    ASSERT_EQ(sOKAY, start());
    KIV_TFS h = handle();
    const int64_t used = kivtest::tagUsed(h->tag);
    KIV_ENCRYPT a = testcipher::newCipher(KIV_ENC_XOR, 3);
    KIV_ENCRYPT b = testcipher::newCipher(KIV_ENC_XOR, 5);
    registerWith(h, a);
    registerWith(h, b);
    registerWith(h, a); // twice with one object
    ASSERT_EQ(2u, a->numRegs);
    ASSERT_EQ(3u, b_llGetNodeCount(h->encList));

    tfs_remove_all_enc(h);
    EXPECT_EQ(0u, b_llGetNodeCount(h->encList));
    EXPECT_EQ(0u, a->numRegs);
    EXPECT_EQ(0u, b->numRegs);
    EXPECT_EQ(used, kivtest::tagUsed(h->tag)) << "a registration was not freed";
    tfs_remove_all_enc(h); // an empty list stays empty
    EXPECT_EQ(0u, b_llGetNodeCount(h->encList));

    forgotten.clear();
    a->head.delFcn(a);
    b->head.delFcn(b);
    EXPECT_TRUE(forgotten.empty()) << "a freed object reached a server it was detached from";
}

TEST_F(EncDetach, AServerThatEndsDetachesItsObjects) {
    ASSERT_EQ(sOKAY, start());
    KIV_ENCRYPT a = testcipher::newCipher(KIV_ENC_XOR, 9);
    registerWith(handle(), a);
    ASSERT_EQ(1u, a->numRegs);
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    EXPECT_EQ(0u, a->numRegs);
    forgotten.clear();
    a->head.delFcn(a); // would hand the freed server to forget() otherwise
    EXPECT_TRUE(forgotten.empty());
}

} // namespace
