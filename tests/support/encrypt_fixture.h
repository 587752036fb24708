// encrypt_fixture.h - a fixture-opened exclusive handle on a database whose
// drawers are made by hand, plain or encrypted, for the tests of stored-item
// encryption.
//
// populate() writes item zero of every drawer of the reference catalog
// (the system drawers 2 to 4 and the user drawers 5 to 10) that the open did
// not make, and rows_ rows in each table drawer (2, 5 and 8) after the rows
// it holds (the system-files table holds the catalog row the open wrote),
// committed in one transaction. With a database object each drawer it makes
// gets a key of its own, set up as an open would have found it (enc_in,
// enc_out, enc_db) and kept in item zero (the object's check value, the
// drawer key wrapped with it), so the commit enciphers the rows; a drawer
// the open made keeps the key the open gave it under the same object. Each
// row carries kMarker and the value 1000 * drawer + slot; items are stored
// expanded and uncompressed, so a plain row shows its marker in the pack
// files.
//
// openHandle() opens the database through the core's open with an object
// offered to the file server (which makes a new database encrypted with it
// and checks an existing one's system drawers against its digest), then
// registers the handle's own objects and gives each member's system drawers
// and the user drawers their key objects. Objects made by cipher() and
// registrations put on the file server's list are freed and taken off when
// the test ends.
//
// The readers check what is stored without the core's key objects: item
// zero's key material is unwrapped with the test cipher's arithmetic (the
// check value is 16 copies of the database key's complement, the drawer key
// is XORed with the database key, a key object's key is its bytes folded),
// and the raw bytes of each row, deciphered with that key, must hold the
// row's marker and value.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/guard/tfs_guard.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "test_cipher.h"
#include "core/trans/trans.h"

namespace kivtest {

class EncryptTest : public CoreDbTest {
  public:
    static constexpr KIV_SLOT kRows = 12;
    static constexpr char kMarker[] = "PLAIN-ROW-MARK";
    static constexpr KIV_DRAWER kTableDrawers[] = {2, 5, 8};

  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit};
    }
    void TearDown() override {
        closeHandle();
        for (DB_ENC_OBJ_S &r : serverRegs_) b_llRemove(tfs()->encList, &r);
        serverRegs_.clear();
        while (!objects_.empty()) freeObject(objects_.back());
        CoreDbTest::TearDown();
    }

    // ---- objects ------------------------------------------------------------

    KIV_ENCRYPT cipher(KIV_ENC_TYPE type, uint8_t key) {
        KIV_ENCRYPT e = testcipher::newCipher(type, key);
        objects_.push_back(e);
        return e;
    }
    // Frees an object made by cipher() through its delete slot.
    void freeObject(KIV_ENCRYPT e) {
        for (auto it = objects_.begin(); it != objects_.end(); ++it)
            if (*it == e) {
                objects_.erase(it);
                break;
            }
        e->head.delFcn(e);
    }
    // Puts e on the file-server handle's list (as the encryption library's
    // call for a file server does) and hands it to the server.
    void addToServer(KIV_ENCRYPT e) {
        serverRegs_.push_back(DB_ENC_OBJ_S{e, tfs(), nullptr});
        ASSERT_EQ(sOKAY, b_llAddTail(tfs()->encList, &serverRegs_.back()));
        ASSERT_EQ(sOKAY, tfsSetupEncryption(tfs(), e));
    }

    // ---- the handle -----------------------------------------------------------

    // Opens (creating) the database name with openWith offered first and
    // handleObjects after it, then registers handleObjects in order and
    // gives every drawer its key objects from those registrations and the
    // file server's own list; the drawers of a database the open made get
    // theirs from openWith, which they were made under. The first failing
    // step's code; the handle stays open (db_) unless the open failed.
    KIV_RETCODE openHandle(KIV_ENCRYPT_C openWith, const std::vector<KIV_ENCRYPT> &handleObjects,
                           const std::string &name = "enc") {
        closeHandle();
        name_ = name;
        openEnc_ = openWith;
        openOffered_.assign(handleObjects.begin(), handleObjects.end());
        if (openWith != nullptr) {
            // The server makes databases' contexts once it knows an object.
            KIV_TRY(tfsSetupEncryption(tfs(), openWith));
        }
        KIV_TRY(openDb({name}, {kReferenceCatalog}, &db_));
        const bool made = made_.insert(name).second;
        KIV_TRY(b_lzmaCreate(&db_->lzma));
        db_->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
        db_->config.obj_compress_method = KIV_COMPRESS_NONE;
        // The fixture's handle starts without the key objects the open
        // made. A database the open made keeps its drawers under openWith,
        // as populate() keeps the ones it adds: they get their keys with
        // openWith offered, as the open gave them.
        if (made && openWith != nullptr) KIV_TRY(keysOffered(openWith));
        for (KIV_ENCRYPT e : handleObjects) KIV_TRY(dbSetEncryptionContext(db_, e));
        KIV_TRY(dbiEncInitSystemDrawers(dbi()));
        // A drawer without item zero has no key (populate makes it).
        const KIV_RETCODE rc = dbEncInit(db_);
        return rc == sNOTFOUND ? sOKAY : rc;
    }

    // Every drawer's key objects, with e offered on the file server's list
    // for the walk alone.
    KIV_RETCODE keysOffered(KIV_ENCRYPT_C e) {
        DB_ENC_OBJ_S offered{const_cast<KIV_ENCRYPT>(e), tfs(), nullptr};
        KIV_TRY(b_llAddTail(tfs()->encList, &offered));
        KIV_RETCODE rc = dbiEncInitSystemDrawers(dbi());
        if (rc == sOKAY) rc = dbEncInit(db_);
        (void)b_llRemove(tfs()->encList, &offered); // it was added above
        return rc == sNOTFOUND ? sOKAY : rc;
    }

    void closeHandle() {
        if (db_ == nullptr) return;
        if (is_trans_active(db_)) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        dbRemoveAllEnc(db_);
        enc_close(db_);
        if (db_->prand != nullptr) psp_randDestroy(db_->prand);
        db_->prand = nullptr;
        b_lzmaDestroy(db_->lzma);
        db_->lzma = nullptr;
        EXPECT_EQ(sOKAY, closeDb(db_));
        db_ = nullptr;
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi() const { return &db_->db_inst[0]; }
    KIV_DRAWER_INFO *info(KIV_DRAWER d) const {
        KIV_DRAWER_INFO *di = nullptr;
        EXPECT_EQ(sOKAY, check_drawer_info(d, dbi(), &di)) << "drawer " << d;
        return di;
    }
    std::vector<KIV_DRAWER> drawers() const {
        std::vector<KIV_DRAWER> v;
        for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(dbi()->sch, nullptr, KIV_FORWARD); d != nullptr;
             d = sch_iterate_all_drawers(dbi()->sch, d, KIV_FORWARD))
            v.push_back(d->ndx);
        return v;
    }
    SCH_TBL_INFO_C table(KIV_DRAWER d) const {
        if (d == SCH_SYSFILES_TABLE_DRAWER) return sch_get_sysfiles_table();
        for (SCH_TBL_INFO_C t = sch_iterate_tables(dbi()->sch, nullptr, KIV_FORWARD); t != nullptr;
             t = sch_iterate_tables(dbi()->sch, t, KIV_FORWARD))
            if (sch_tbl_drawer(t) == d) return t;
        return nullptr;
    }

    static uint32_t valueOf(KIV_DRAWER d, KIV_SLOT s) { return static_cast<uint32_t>(1000 * d + s); }
    // The 16 bytes of drawer d's own key in populate().
    static std::vector<uint8_t> drawerKeyBytes(KIV_DRAWER d) {
        std::vector<uint8_t> k(16);
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x31 * (d + 1) + 7 * i);
        return k;
    }

    // ---- making the database --------------------------------------------------

    // Item zero of every drawer the open did not make (encrypted under dbObj
    // when given) and rows_ rows in each table drawer after the rows it
    // holds, in one committed transaction.
    void populate(KIV_ENCRYPT_C dbObj) {
        ASSERT_EQ(sOKAY, dbTransBegin(db_, "populate", KIV_TRANS_ROOT_UPDATE, err(), nullptr));
        for (KIV_DRAWER d : drawers()) {
            if (hasItemZero(d)) continue;
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_new_item(&d, d, 0, dio_create_iz, &o, &h, err(), dbi()));
            if (dbObj != nullptr) {
                const KIV_ENCRYPT_HEAD &dh = dbObj->head;
                std::vector<uint8_t> key = drawerKeyBytes(d);
                KIV_ENCRYPT keyObj = nullptr;
                ASSERT_EQ(sOKAY, dh.creFcn(dh.type, key.data(), key.size(), &keyObj));
                KIV_ITEM_ZERO &iz = o->obj.iz;
                iz.encType = dh.type;
                dh.setFcn(dh.data, iz.dbKey);
                std::memcpy(iz.drawerKey, key.data(), 16);
                dh.encFcn(dh.data, iz.drawerKey, 16);
                KIV_DRAWER_INFO *di = info(d);
                // The drawer's set-up may have given it a random key already:
                // the test's own key takes its place.
                for (KIV_ENCRYPT made : {di->enc_out, di->enc_in != di->enc_out ? di->enc_in : nullptr})
                    if (made != nullptr) made->head.delFcn(made);
                di->enc_in = di->enc_out = keyObj;
                di->enc_db = dbObj;
            }
            ASSERT_EQ(sOKAY, dio_write(h));
        }
        for (KIV_DRAWER d : kTableDrawers) {
            KIV_SLOT next = 0;
            ASSERT_EQ(sOKAY, iz_getnext(d, &next, err(), dbi())) << "drawer " << d;
            ASSERT_GE(next, 1u) << "drawer " << d;
            before_[d] = next - 1;
            for (KIV_SLOT s = 1; s <= rows_; ++s) putRow(d, before_[d] + s);
        }
        ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    }

    // Whether the drawer's item zero is stored or made in this transaction
    // (read without setting the drawer up).
    bool hasItemZero(KIV_DRAWER d) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(&d, d, 0, PGHOLD_R, dio_read_iz, &o, &h, &st, err(), dbi())) << "drawer " << d;
        if (h == nullptr) return false;
        dio_release(h);
        return (st & KIV_DB_OBJ_CONTENT) != 0;
    }
    // The slot of the table drawer's i-th row of populate() (from 1).
    KIV_SLOT rowSlot(KIV_DRAWER d, KIV_SLOT i) const {
        const auto it = before_.find(d);
        return (it != before_.end() ? it->second : 0) + i;
    }

    // A new row in slot s of table drawer d with its marker and value.
    void putRow(KIV_DRAWER d, KIV_SLOT s) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(table(d), d, s, dio_create_row, &o, &h, err(), dbi()));
        KIV_ROW &row = o->obj.row;
        const uint32_t v = valueOf(d, s);
        ASSERT_GE(row.data_len, sizeof kMarker + sizeof v);
        auto *bytes = static_cast<uint8_t *>(row.row_data);
        std::memcpy(bytes, kMarker, sizeof kMarker);
        std::memcpy(bytes + sizeof kMarker, &v, sizeof v);
        ASSERT_EQ(sOKAY, dio_write(h));
    }

    // ---- reading it back --------------------------------------------------------

    // The value of each row of populate() in the table drawers as the
    // handle reads it (0 for a slot without a row, ~0 for a row without the
    // marker).
    std::map<KIV_DRAWER, std::vector<uint32_t>> readRows() {
        std::map<KIV_DRAWER, std::vector<uint32_t>> m;
        for (KIV_DRAWER d : kTableDrawers)
            for (KIV_SLOT i = 1; i <= rows_; ++i) {
                const KIV_SLOT s = rowSlot(d, i);
                KIV_ROW *row = nullptr;
                ITEMHNDL h = nullptr;
                KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
                const KIV_RETCODE rc = dio_get_row(table(d), s, PGHOLD_R, &row, &h, &st, err(), dbi());
                uint32_t v = rc == sOKAY ? 0 : 0xEEEEEEEEu;
                if (rc == sOKAY && (st & KIV_DB_OBJ_CONTENT) != 0) {
                    const auto *b = static_cast<const uint8_t *>(row->row_data);
                    if (row->data_len >= sizeof kMarker + sizeof v && std::memcmp(b, kMarker, sizeof kMarker) == 0)
                        std::memcpy(&v, b + sizeof kMarker, sizeof v);
                    else
                        v = ~0u;
                }
                dio_release(h);
                m[d].push_back(v);
            }
        return m;
    }
    std::map<KIV_DRAWER, std::vector<uint32_t>> expectedRows() const {
        std::map<KIV_DRAWER, std::vector<uint32_t>> m;
        for (KIV_DRAWER d : kTableDrawers)
            for (KIV_SLOT i = 1; i <= rows_; ++i) m[d].push_back(valueOf(d, rowSlot(d, i)));
        return m;
    }

    // What item zero of a drawer keeps for encryption.
    struct KeyMaterial {
        KIV_ENC_TYPE encType = KIV_ENC_NONE;
        uint8_t dbKey[16] = {};
        uint8_t drawerKey[16] = {};
    };
    KeyMaterial material(KIV_DRAWER d) {
        KeyMaterial k;
        KIV_ITEM_ZERO *iz = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_iz(d, PGHOLD_R, &iz, &h, err(), dbi())) << "drawer " << d;
        if (iz == nullptr) return k;
        k.encType = iz->encType;
        std::memcpy(k.dbKey, iz->dbKey, 16);
        std::memcpy(k.drawerKey, iz->drawerKey, 16);
        dio_release(h);
        return k;
    }
    static bool allZero(const uint8_t *b) {
        for (int i = 0; i < 16; ++i)
            if (b[i] != 0) return false;
        return true;
    }
    // The database key byte whose check value item zero keeps (0 for none).
    static uint8_t dbKeyOf(const KeyMaterial &k) {
        return k.encType == KIV_ENC_NONE ? 0 : static_cast<uint8_t>(~k.dbKey[0]);
    }
    // The key byte of the drawer's key object, unwrapped from item zero with
    // the test cipher's arithmetic (0: not encrypted).
    static uint8_t drawerKeyOf(const KeyMaterial &k) {
        if (k.encType == KIV_ENC_NONE) return 0;
        uint8_t key[16];
        for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(k.drawerKey[i] ^ dbKeyOf(k));
        return testcipher::foldKey(key, sizeof key);
    }

    // The raw stored bytes of one item (empty when there is none).
    std::vector<uint8_t> storedBytes(KIV_DRAWER d, KIV_SLOT s) {
        KIV_BUFFER buf{};
        b_buffInit(&buf, db_->head.mtag);
        KIV_ITEMS items{};
        items.drawerId = d;
        items.count = 1;
        items.items[0].drawerId = d;
        items.items[0].slot = s;
        items.items[0].buffer = &buf;
        EXPECT_EQ(sOKAY, tx_dbReadItems(dbi()->tfs_conn->userID, dbi()->dbID, &items));
        std::vector<uint8_t> v;
        if (items.items[0].state == KIV_ITEM_EXIST) v.assign(buf.data.u8, buf.data.u8 + buf.len);
        b_buffTerm(&buf);
        return v;
    }
    // Whether the stored row, deciphered with the key item zero names,
    // holds its marker and value.
    bool storedRowReadable(KIV_DRAWER d, KIV_SLOT s, uint8_t key) {
        std::vector<uint8_t> b = storedBytes(d, s);
        for (uint8_t &c : b) c ^= key;
        std::string want(kMarker, sizeof kMarker);
        const uint32_t v = valueOf(d, s);
        want.append(reinterpret_cast<const char *>(&v), sizeof v);
        return std::string(b.begin(), b.end()).find(want) != std::string::npos;
    }
    // Every table row is stored under the key its drawer's item zero names.
    void expectStoredUnderItemZeroKeys() {
        for (KIV_DRAWER d : kTableDrawers) {
            const uint8_t key = drawerKeyOf(material(d));
            for (KIV_SLOT i = 1; i <= rows_; ++i)
                EXPECT_TRUE(storedRowReadable(d, rowSlot(d, i), key)) << "drawer " << d << " slot " << rowSlot(d, i);
        }
    }

    // Whether any file under the document root holds the bytes.
    bool docrootHolds(const std::string &bytes) const { return dirHolds(tmp_.path(), bytes); }
    static bool dirHolds(const std::string &dir, const std::string &bytes) {
        DIR *dp = opendir(dir.c_str());
        if (dp == nullptr) return false;
        bool found = false;
        while (const dirent *e = readdir(dp)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                found = found || dirHolds(path, bytes);
            } else {
                std::ifstream in(path, std::ios::binary);
                const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                found = found || all.find(bytes) != std::string::npos;
            }
        }
        closedir(dp);
        return found;
    }

    KIV_DB db_ = nullptr;
    std::string name_;
    // Rows per table drawer that populate() makes and the readers expect.
    KIV_SLOT rows_ = kRows;
    // The rows each table drawer held before populate() (its rows follow).
    std::map<KIV_DRAWER, KIV_SLOT> before_;

  private:
    std::vector<KIV_ENCRYPT> objects_;
    std::list<DB_ENC_OBJ_S> serverRegs_;
    // The databases openHandle() opened in this test (made by the first).
    std::set<std::string> made_;
};

} // namespace kivtest
