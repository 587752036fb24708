// dbo_enc_test.cpp - the pass-code check at open and the per-drawer keys of
// saving and loading, with a test cipher: item zeros written under one pass
// code refuse another, without encryption the check value must be zero, and
// each drawer's own key is deciphered and made into an object of its own.

#include <cstring>
#include <set>
#include <string>

#include "../recovery/store_fixture.h"
#include "tfs/embed/dbo/dbo.h"
#include "dbo_fixture.h"
#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "kivtest.h"
#include "test_cipher.h"

namespace {

using testcipher::checkValue;
using testcipher::xorCipher;

void makeCipher(KIV_ENCRYPT_S &e, uint8_t key);

// Objects made by the create slot, so that a test sees every one deleted.
std::set<KIV_ENCRYPT_S *> g_made;
int g_createFailsAt = -1; // the create call (counted from 0) that fails

KIV_RETCODE createFromKey(KIV_ENC_TYPE, const void *key, size_t keyLength, KIV_ENCRYPT *out) {
    if (keyLength != 16) return eINVARG;
    if (g_createFailsAt == 0) return eNOMEMORY;
    if (g_createFailsAt > 0) --g_createFailsAt;
    auto *e = new KIV_ENCRYPT_S{};
    makeCipher(*e, static_cast<const uint8_t *>(key)[0]);
    g_made.insert(e);
    *out = e;
    return sOKAY;
}
void deleteMade(KIV_ENCRYPT enc) {
    ASSERT_EQ(1u, g_made.erase(enc)) << "deleted an object the create slot did not make";
    delete enc;
}

void makeCipher(KIV_ENCRYPT_S &e, uint8_t key) {
    e.key = key;
    e.head.data = &e.key;
    e.head.decFcn = xorCipher;
    e.head.chkFcn = checkValue;
    e.head.creFcn = createFromKey;
    e.head.delFcn = deleteMade;
}

class DboEncTest : public kivtest::DiskDbo {
  protected:
    void SetUp() override {
        DiskDbo::SetUp();
        b_buffInit(&compress_, tag_);
        b_buffInit(&decode_, tag_);
        ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &decode_, tag_, &decoder_));
        ASSERT_EQ(sOKAY, b_lzmaCreate(&lzma_));
    }
    void TearDown() override {
        b_lzmaDestroy(lzma_);
        b_decoderDestroy(decoder_);
        b_buffTerm(&compress_);
        b_buffTerm(&decode_);
        DiskDbo::TearDown();
    }
    // Commits the item zero of drawers 2 to 4 with the check value dbKey,
    // framed (item zero is stored in clear).
    void writeItemZeros(const uint8_t (&dbKey)[16], const KIV_ENCRYPT_S *dbEnc = nullptr) {
        std::string data;
        std::vector<KIV_CHANGE_DISK> changes;
        std::vector<KIV_DRAWER_UPDATES> updates;
        for (KIV_DRAWER d = 2; d <= 4; ++d) {
            KIV_ITEM_ZERO iz;
            iz_init(&iz, tag_);
            std::memcpy(iz.dbKey, dbKey, 16);
            if (dbEnc != nullptr) {
                // Drawer d's own key begins with the byte 0x40 + d, enciphered
                // with the database's key.
                std::memset(iz.drawerKey, 0x40 + static_cast<int>(d), 16);
                dbEnc->head.decFcn(dbEnc->head.data, iz.drawerKey, 16); // XOR: its own inverse
                iz.encType = KIV_ENC_DEFAULT;
            }
            KIV_BUFFER enc{}, frame{};
            b_buffInit(&enc, tag_);
            b_buffInit(&frame, tag_);
            B_ENCODER encoder = nullptr;
            ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, tag_, &encoder));
            ASSERT_EQ(sOKAY, iz_pack_compact(&iz, encoder));
            ASSERT_EQ(sOKAY, obj_compress(lzma_, KIV_COMPRESS_NONE, 1u << 20, KIV_ITEM_FORMAT_COMPACT, &enc, &frame));
            ASSERT_EQ(0u, frame.len % PACK_BLOCK_SIZE);
            KIV_CHANGE_DISK c{};
            c.drawerId = d;
            c.slot = 0;
            c.action = KIV_INSERT_ACTION;
            c.onu.newLoc_num_blocks = static_cast<uint16_t>(frame.len / PACK_BLOCK_SIZE);
            c.ond.newLoc_block_offset = data.size() / PACK_BLOCK_SIZE;
            changes.push_back(c);
            updates.push_back(KIV_DRAWER_UPDATES{d, 1, 0, 0});
            data.append(frame.data.str, frame.len);
            b_encoderDestroy(encoder);
            b_buffTerm(&enc);
            b_buffTerm(&frame);
            iz_free(&iz);
        }
        B_ARRAY arr = nullptr;
        ASSERT_EQ(sOKAY, b_arrCreate(&arr, tag_));
        for (KIV_CHANGE_DISK &c : changes) ASSERT_EQ(sOKAY, b_arrAdd(arr, &c, nullptr));
        KIV_BUFFER buf{};
        b_buffSetStatic(&buf, data.data(), data.size());
        PACK_MARK *pm = dbo_->data.d->dbo_pack_mark;
        kivtest::ObjectLock lock(dbo_);
        ASSERT_EQ(sOKAY, pack_mark_parttrans(pm, &buf, arr, updates.data(), static_cast<uint32_t>(updates.size()),
                                             KIV_TRANS_UNSAFE));
        b_arrDestroy(arr);
        B_BT bt = nullptr;
        ASSERT_EQ(sOKAY, B_BT_CREATE("changes", compare_change_disk_by_slot, 32, 0, nullptr, &bt));
        for (KIV_CHANGE_DISK &c : changes) ASSERT_EQ(sOKAY, b_btAdd(bt, &c));
        TXID t = 0;
        ASSERT_EQ(sOKAY, pack_mark_commit(pm, bt, KIV_TRANS_UNSAFE, 0, PACK_COMMIT_NO_VACUUM, &t));
        b_btDestroy(bt);
    }
    KIV_RETCODE check(KIV_ENCRYPT enc) {
        return dboCheckEncInfo(&compress_, decoder_, &decode_, lzma_, dbo_, enc, tag_);
    }

    kivtest::Tag tag_;
    KIV_BUFFER compress_{}, decode_{};
    B_DECODER decoder_ = nullptr;
    LZMA lzma_ = nullptr;
};

TEST_F(DboEncTest, NoItemZeroPassesEitherWay) {
    KIV_ENCRYPT_S a{};
    makeCipher(a, 0x5A);
    EXPECT_EQ(sOKAY, check(nullptr));
    EXPECT_EQ(sOKAY, check(&a));
}

TEST_F(DboEncTest, ItemZerosUnderOnePassCodeRefuseAnother) {
    KIV_ENCRYPT_S a{}, b{};
    makeCipher(a, 0x5A);
    makeCipher(b, 0x33);
    uint8_t dbKey[16];
    std::memset(dbKey, static_cast<uint8_t>(~a.key), sizeof dbKey);
    writeItemZeros(dbKey);
    EXPECT_EQ(sOKAY, check(&a));
    EXPECT_EQ(eINVENCRYPT, check(&b));
    EXPECT_EQ(eINVENCRYPT, check(nullptr)); // a check value where none may be
}

TEST_F(DboEncTest, WithoutEncryptionTheCheckValueMustBeZero) {
    const uint8_t zero[16] = {};
    writeItemZeros(zero);
    EXPECT_EQ(sOKAY, check(nullptr));
    KIV_ENCRYPT_S a{};
    makeCipher(a, 0x5A);
    EXPECT_EQ(eINVENCRYPT, check(&a)); // a pass code on a database without one

    uint8_t one[16] = {};
    one[15] = 1;
    writeItemZeros(one); // a later transaction replaces them
    EXPECT_EQ(eINVENCRYPT, check(nullptr));
}

TEST_F(DboEncTest, DrawerKeysAreDecipheredIntoObjectsOfTheirOwn) {
    KIV_ENCRYPT_S a{}, b{};
    makeCipher(a, 0x5A);
    makeCipher(b, 0x33);
    uint8_t dbKey[16];
    std::memset(dbKey, static_cast<uint8_t>(~a.key), sizeof dbKey);
    writeItemZeros(dbKey, &a);

    B_UINTMAP map = nullptr;
    ASSERT_EQ(sOKAY, dboSetupEncInfo(&map, nullptr, &compress_, decoder_, &decode_, lzma_, dbo_, &a, tag_));
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, b_uintmapCount(map, &count));
    EXPECT_EQ(3u, count);
    for (KIV_DRAWER d = 2; d <= 4; ++d) {
        B_MAP_VALUE v = 0;
        ASSERT_EQ(sOKAY, b_uintmapFind(map, d, &v));
        const auto *info = reinterpret_cast<const KIV_DRAWER_ENC_INFO *>(v);
        EXPECT_EQ(d, info->drawerId);
        EXPECT_EQ(&a, info->enc_db);
        EXPECT_EQ(info->enc_in, info->enc_out);
        ASSERT_NE(nullptr, info->enc_out);
        EXPECT_EQ(0x40 + d, info->enc_out->key); // the clear drawer key
    }
    EXPECT_EQ(3u, g_made.size());
    dboFreeEncInfo(map, tag_);
    EXPECT_TRUE(g_made.empty());

    // Another pass code, none, or a failing create leave no map and no object.
    const struct {
        KIV_ENCRYPT enc;
        int createFailsAt;
        KIV_RETCODE rc;
    } cases[] = {{&b, -1, eINVENCRYPT}, {nullptr, -1, eINVENCRYPT}, {&a, 0, eNOMEMORY}, {&a, 2, eNOMEMORY}};
    for (const auto &c : cases) {
        g_createFailsAt = c.createFailsAt;
        map = reinterpret_cast<B_UINTMAP>(&b); // overwritten with NULL
        EXPECT_EQ(c.rc, dboSetupEncInfo(&map, nullptr, &compress_, decoder_, &decode_, lzma_, dbo_, c.enc, tag_));
        EXPECT_EQ(nullptr, map);
        EXPECT_TRUE(g_made.empty());
    }
    g_createFailsAt = -1;
}

TEST_F(DboEncTest, WithoutEncryptionDrawersGetNoObjects) {
    const uint8_t zero[16] = {};
    writeItemZeros(zero);
    B_UINTMAP map = nullptr;
    ASSERT_EQ(sOKAY, dboSetupEncInfo(&map, nullptr, &compress_, decoder_, &decode_, lzma_, dbo_, nullptr, tag_));
    B_MAP_VALUE v = 0;
    ASSERT_EQ(sOKAY, b_uintmapFind(map, 3, &v));
    const auto *info = reinterpret_cast<const KIV_DRAWER_ENC_INFO *>(v);
    EXPECT_EQ(nullptr, info->enc_out);
    EXPECT_EQ(nullptr, info->enc_db);
    dboFreeEncInfo(map, tag_);
}

} // namespace
