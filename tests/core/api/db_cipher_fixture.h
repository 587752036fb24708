// db_cipher_fixture.h - the API fixture with encryption objects: test
// ciphers freed after the test, and registrations on the file-server
// handle's list (as the encryption library's call for a file server makes
// them) taken off again.
#ifndef KIV_TESTS_KIV_API_DB_CIPHER_FIXTURE_H
#define KIV_TESTS_KIV_API_DB_CIPHER_FIXTURE_H

#include <list>
#include <vector>

#include "db_api_fixture.h"
#include "tx/handle/tfs_handle.h"
#include "test_cipher.h"

namespace apitest {

class DbCipherTest : public DbApiTest {
  protected:
    void TearDown() override {
        DbApiTest::TearDown();
        dropServerObjects();
        for (KIV_ENCRYPT e : objects_) e->head.delFcn(e);
        objects_.clear();
    }
    // An XOR test cipher under key, freed after the test.
    KIV_ENCRYPT cipher(uint8_t key) {
        KIV_ENCRYPT e = testcipher::newCipher(KIV_ENC_XOR, key);
        objects_.push_back(e);
        return e;
    }
    // Puts e on the file-server handle's list.
    void addToServer(KIV_ENCRYPT e) {
        serverRegs_.push_back(DB_ENC_OBJ_S{e, tfs(), nullptr});
        ASSERT_EQ(sOKAY, b_llAddTail(tfs()->encList, &serverRegs_.back()));
    }
    void dropServerObjects() {
        for (DB_ENC_OBJ_S &r : serverRegs_) b_llRemove(tfs()->encList, &r);
        serverRegs_.clear();
    }

  private:
    std::vector<KIV_ENCRYPT> objects_;
    std::list<DB_ENC_OBJ_S> serverRegs_;
};

} // namespace apitest

#endif
