// Tests of a handle's encryption objects (registration, the database object,
// what freeing an object does to its holders) and of the key objects every
// drawer gets at open: from the handle's objects or the file server's, with
// the wrong pass code refused, and no row stored in clear.
#include <gtest/gtest.h>

#include "encrypt_fixture.h"
#include "base/errors/errorapi.h"

namespace kivtest {
namespace {

class ItemEncryptTest : public EncryptTest {};

// The registrations of a handle, newest first.
std::vector<KIV_ENCRYPT> registered(KIV_DB db) {
    std::vector<KIV_ENCRYPT> v;
    if (db->encList == nullptr) return v;
    for (const B_LL_NODE *n = db->encList->head; n != nullptr; n = n->next)
        v.push_back(static_cast<const DB_ENC_OBJ_S *>(n->ptr)->enc);
    return v;
}

TEST_F(ItemEncryptTest, RegistrationsAndTheDatabaseObject) {
    ASSERT_EQ(sOKAY, openHandle(nullptr, {}));
    EXPECT_EQ(nullptr, dbGetEncryptObject(db_));
    KIV_ENCRYPT server = cipher(KIV_ENC_XOR, 0x11);
    addToServer(server);
    // Without a registration of its own the handle uses the server's first.
    EXPECT_EQ(server, dbGetEncryptObject(db_));

    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, 0x22);
    KIV_ENCRYPT b = cipher(KIV_ENC_AES128, 0x33);
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, a));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, b));
    EXPECT_EQ((std::vector<KIV_ENCRYPT>{b, a}), registered(db_));
    EXPECT_EQ(b, dbGetEncryptObject(db_)) << "the newest registration";
    // Each object holds the registration that names the handle.
    ASSERT_EQ(1u, a->numRegs);
    EXPECT_EQ(db_, a->regs[0]->obj);
    EXPECT_EQ(a, a->regs[0]->enc);

    // NULL takes every registration off the handle and off its object.
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, nullptr));
    EXPECT_TRUE(registered(db_).empty());
    EXPECT_EQ(0u, a->numRegs);
    EXPECT_EQ(0u, b->numRegs);
    EXPECT_EQ(server, dbGetEncryptObject(db_));
}

TEST_F(ItemEncryptTest, AnObjectThatCannotKeepRegistrationsIsRefused) {
    ASSERT_EQ(sOKAY, openHandle(nullptr, {}));
    KIV_ENCRYPT e = cipher(KIV_ENC_XOR, 0x22);
    e->head.addObjFcn = nullptr;
    EXPECT_EQ(eINVARG, dbSetEncryptionContext(db_, e));
    EXPECT_TRUE(registered(db_).empty());
}

TEST_F(ItemEncryptTest, FreeingAnObjectRemovesItFromEveryHandle) {
    KIV_ENCRYPT shared = cipher(KIV_ENC_XOR, 0x5A);
    KIV_ENCRYPT other = cipher(KIV_ENC_XOR, 0x66);
    ASSERT_EQ(sOKAY, openHandle(shared, {shared}, "one"));
    populate(shared);
    KIV_DB first = db_;
    db_ = nullptr; // kept open beside the second handle
    ASSERT_EQ(sOKAY, openHandle(nullptr, {}, "two"));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, other));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, shared));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db_, shared));
    EXPECT_EQ(3u, shared->numRegs);

    freeObject(shared);
    EXPECT_TRUE(registered(first).empty());
    EXPECT_EQ((std::vector<KIV_ENCRYPT>{other}), registered(db_));
    EXPECT_EQ(1u, other->numRegs);
    // The first handle's drawers keep their own key objects but no longer
    // point at the freed object; their rows still read.
    std::swap(first, db_);
    for (KIV_DRAWER d : drawers()) {
        KIV_DRAWER_INFO *di = info(d);
        ASSERT_NE(nullptr, di);
        EXPECT_EQ(nullptr, di->enc_db) << "drawer " << d;
        EXPECT_NE(nullptr, di->enc_in) << "drawer " << d;
    }
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_TRUE));
    EXPECT_EQ(expectedRows(), readRows());
    closeHandle();
    db_ = first;
}

TEST_F(ItemEncryptTest, SavedDigestFollowsTheObject) {
    ASSERT_EQ(sOKAY, openHandle(nullptr, {}));
    KIV_ENCRYPT a = cipher(KIV_ENC_AES256, 0x44);
    a->head.digestSize = 32;
    a->head.digest[31] = 0x99;
    ASSERT_EQ(sOKAY, dbiSaveEncDigest(dbi(), a));
    EXPECT_EQ(KIV_ENC_AES256, dbi()->encType);
    ASSERT_EQ(32u, dbi()->encDigestSize);
    EXPECT_EQ(0, std::memcmp(a->head.digest, dbi()->encDigest, 32));
    KIV_ENCRYPT b = cipher(KIV_ENC_XOR, 0x45); // a shorter digest
    ASSERT_EQ(sOKAY, dbiSaveEncDigest(dbi(), b));
    EXPECT_EQ(KIV_ENC_XOR, dbi()->encType);
    ASSERT_EQ(testcipher::kDigestSize, dbi()->encDigestSize);
    EXPECT_EQ(0, std::memcmp(b->head.digest, dbi()->encDigest, testcipher::kDigestSize));
    ASSERT_EQ(sOKAY, dbiSaveEncDigest(dbi(), nullptr));
    EXPECT_EQ(KIV_ENC_NONE, dbi()->encType);
    EXPECT_EQ(0u, dbi()->encDigestSize);
    EXPECT_EQ(nullptr, dbi()->encDigest);
}

// Each way an open finds (or does not find) the object of the drawers.
struct OpenCase {
    const char *name;
    bool onHandle;      // the right object registered with the handle
    bool onServer;      // the right object on the file server's list
    bool wrongOnHandle; // an object of the same type with another key registered
    KIV_RETCODE want;
};

class OpenKeysTest : public ItemEncryptTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenKeysTest, EveryDrawerGetsItsKeyObjects) {
    const OpenCase &c = GetParam();
    KIV_ENCRYPT right = cipher(KIV_ENC_XOR, 0x5A);
    KIV_ENCRYPT wrong = cipher(KIV_ENC_XOR, 0x3C);
    ASSERT_EQ(sOKAY, openHandle(right, {}));
    populate(right);
    closeHandle();

    if (c.onServer) addToServer(right);
    std::vector<KIV_ENCRYPT> own;
    if (c.onHandle) own.push_back(right);
    if (c.wrongOnHandle) own.push_back(wrong);
    // The file server checks the system drawers against the digest it is
    // opened with: the right one, so that the core's own walk is what is
    // tested.
    const KIV_RETCODE rc = openHandle(right, own);
    ASSERT_EQ(c.want, rc);
    if (rc != sOKAY) {
        const char *infoText = nullptr;
        EXPECT_EQ(eINVENCRYPT, kivErrorInfoEx(err(), nullptr, &infoText, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_STREQ("dbiDrawerEncInit", infoText);
        return;
    }
    for (KIV_DRAWER d : drawers()) {
        KIV_DRAWER_INFO *di = info(d);
        ASSERT_NE(nullptr, di);
        EXPECT_EQ(right, di->enc_db) << "drawer " << d;
        ASSERT_NE(nullptr, di->enc_in) << "drawer " << d;
        EXPECT_EQ(di->enc_in, di->enc_out) << "drawer " << d;
        EXPECT_EQ(drawerKeyOf(material(d)), di->enc_in->key) << "drawer " << d;
    }
    EXPECT_EQ(expectedRows(), readRows());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenKeysTest,
                         ::testing::Values(OpenCase{"HandleObject", true, false, false, sOKAY},
                                           OpenCase{"ServerObjectOnly", false, true, false, sOKAY},
                                           OpenCase{"WrongOnHandleRightOnServer", false, true, true, sOKAY},
                                           OpenCase{"RightTypeOtherPassCode", false, false, true, eINVENCRYPT},
                                           OpenCase{"NoObjectAnywhere", false, false, false, eINVENCRYPT}),
                         [](const ::testing::TestParamInfo<OpenCase> &i) { return std::string(i.param.name); });

TEST_F(ItemEncryptTest, ACreateFailureIsReturned) {
    KIV_ENCRYPT right = cipher(KIV_ENC_XOR, 0x5A);
    ASSERT_EQ(sOKAY, openHandle(right, {}));
    populate(right);
    closeHandle();
    KIV_ENCRYPT failing = cipher(KIV_ENC_XOR, 0x5A);
    failing->head.creFcn = [](KIV_ENC_TYPE, const void *, size_t, KIV_ENCRYPT *) -> KIV_RETCODE { return eNOMEMORY; };
    EXPECT_EQ(eNOMEMORY, openHandle(right, {failing}));
    for (KIV_DRAWER d : drawers()) {
        KIV_DRAWER_INFO *di = nullptr;
        if (check_drawer_info(d, dbi(), &di) != sOKAY) continue;
        EXPECT_EQ(nullptr, di->enc_in) << "drawer " << d;
        EXPECT_EQ(nullptr, di->enc_db) << "drawer " << d;
    }
    // Another object of the same list that makes the key object is used.
    ASSERT_EQ(sOKAY, openHandle(right, {right, failing}));
    EXPECT_EQ(expectedRows(), readRows());
}

TEST_F(ItemEncryptTest, PackFilesHoldNoRowInClear) {
    const std::string marker(kMarker);
    KIV_ENCRYPT e = cipher(KIV_ENC_XOR, 0x5A);
    ASSERT_EQ(sOKAY, openHandle(e, {e}));
    populate(e);
    closeHandle();
    EXPECT_FALSE(docrootHolds(marker));
    ASSERT_EQ(sOKAY, openHandle(e, {e}));
    EXPECT_EQ(expectedRows(), readRows());
    expectStoredUnderItemZeroKeys();
    closeHandle();
    // The same rows in a plain database show in its pack files.
    ASSERT_EQ(sOKAY, openHandle(nullptr, {}, "plain"));
    populate(nullptr);
    closeHandle();
    EXPECT_TRUE(docrootHolds(marker));
}

TEST_F(ItemEncryptTest, CloseFreesEveryDrawersKeyObjects) {
    KIV_ENCRYPT e = cipher(KIV_ENC_XOR, 0x5A);
    ASSERT_EQ(sOKAY, openHandle(e, {e}));
    populate(e);
    enc_close(db_);
    for (KIV_DRAWER d : drawers()) {
        KIV_DRAWER_INFO *di = info(d);
        ASSERT_NE(nullptr, di);
        EXPECT_EQ(nullptr, di->enc_in);
        EXPECT_EQ(nullptr, di->enc_out);
        EXPECT_EQ(nullptr, di->enc_db);
    }
    // A second open-time pass makes them again.
    ASSERT_EQ(sOKAY, dbiEncInitSystemDrawers(dbi()));
    ASSERT_EQ(sOKAY, dbEncInit(db_));
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_TRUE));
    EXPECT_EQ(expectedRows(), readRows());
}

TEST_F(ItemEncryptTest, FreeItemListGivesBuffersBack) {
    KIV_ENCRYPT e = cipher(KIV_ENC_XOR, 0x5A);
    ASSERT_EQ(sOKAY, openHandle(e, {e}));
    populate(e);
    KIV_ITEM_LIST list{};
    list.tag = db_->head.mtag;
    for (KIV_SLOT s = 1; s <= kRows; ++s) ASSERT_EQ(sOKAY, dio_encrypt_item(dbi(), info(5), s, &list));
    ASSERT_EQ(kRows, list.num);
    freeItemList(dbi(), &list);
    EXPECT_EQ(0u, list.num);
    EXPECT_EQ(0u, list.size);
    EXPECT_EQ(nullptr, list.array);
    // The pool hands the same buffers out again.
    for (KIV_SLOT s = 1; s <= kRows; ++s) ASSERT_EQ(sOKAY, dio_encrypt_item(dbi(), info(5), s, &list));
    freeItemList(dbi(), &list);
}

} // namespace
} // namespace kivtest
