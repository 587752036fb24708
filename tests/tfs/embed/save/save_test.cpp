// save_test.cpp - saving an in-memory database into its disk twin and
// loading it back: items re-encoded compact in both stores and compressed
// from 4,096 bytes on, a save without changes an empty commit, deletes
// reaching the twin, a drop of every drawer emptying the twin's drawers,
// item-zero-only loads, and with a cipher each store keeping its own keys
// and the twin no clear text.

#include <dirent.h>

#include <fstream>
#include <iterator>

#include "file_test_util.h"
#include "save_fixture.h"

namespace {

using savetest::Codec;
using savetest::Doc;
using savetest::kDocs;
using savetest::readTwin;
using savetest::Store;

class SaveTest : public kivtest::TempDirTest {
  protected:
    std::string dir() const { return tmp_.path(); }
    Codec codec_;
};

TEST_F(SaveTest, ItemsCrossRecodedCompactAndCompressedFrom4096Bytes) {
    // Memory holds the rows expanded, as the item cache writes them; the
    // sizes are those of the compact encodings both stores end up with.
    const struct {
        KIV_SLOT slot;
        size_t compactSize;
        uint8_t frameHeader;
    } cases[] = {{1, 40, OBJ_COMPACT_NONE}, {2, 4095, OBJ_COMPACT_NONE}, {3, 5000, OBJ_COMPACT_LZMA}};
    std::map<KIV_SLOT, Doc> model;
    std::map<KIV_SLOT, std::string> ins;
    for (const auto &c : cases) {
        const Doc d{static_cast<int32_t>(c.slot * 10), codec_.bodyForCompactSize(c.compactSize, 'a' + char(c.slot))};
        model[c.slot] = d;
        ins[c.slot] = codec_.row(d, KIV_ITEM_FORMAT_EXPANDED);
    }
    {
        Store s(dir());
        ASSERT_EQ(sOKAY, s.openRc);
        ASSERT_EQ(sOKAY, s.write(kDocs, ins, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
        EXPECT_EQ(std::string::npos, s.dump().find(":" + std::to_string(INMEM_STATUS_INSERTED) + ":"));
        const auto twin = readTwin(s.rec);
        ASSERT_EQ(sOKAY, twin.rc);
        ASSERT_EQ(3u, twin.items.size());
        for (const auto &c : cases) {
            const std::string &stored = twin.items.at({kDocs, c.slot});
            uint8_t h = 0;
            EXPECT_EQ(model[c.slot], codec_.decode(stored, nullptr, &h)) << c.slot;
            EXPECT_EQ(c.frameHeader, h) << c.slot;
        }
    }
    // A new store loads the system drawers (none here) and then the rows.
    Store back(dir(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &back.rec));
    EXPECT_TRUE(back.slots(kDocs).empty());
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &back.rec));
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2, 3}), back.slots(kDocs));
    for (const auto &c : cases) {
        uint8_t h = 0;
        EXPECT_EQ(model[c.slot], codec_.decode(back.bytes(kDocs, c.slot), nullptr, &h)) << c.slot;
        EXPECT_EQ(c.frameHeader, h) << c.slot;
    }
    // Loaded entries are not saved again.
    const TXID before = readTwin(back.rec).txid;
    ASSERT_EQ(sOKAY, dbo_save(back.dbo, nullptr, &back.rec));
    const auto twin = readTwin(back.rec);
    EXPECT_EQ(before + 1, twin.txid);
    EXPECT_EQ(3u, twin.items.size());
}

// Enough rows of mixed sizes to fill several pages of the pack file, so
// that the load meets items across page boundaries and large ones among
// small: each comes back as exactly the compact frame it was saved from.
TEST_F(SaveTest, ManyRowsOfMixedSizesLoadBackAsTheirCompactFrames) {
    std::map<KIV_SLOT, std::string> ins;
    for (KIV_SLOT slot = 1; slot <= 1200; ++slot) {
        const size_t len = slot % 300 == 0 ? 4500 : 1 + slot * 37 % 700;
        std::string body(len, ' ');
        for (size_t i = 0; i < len; ++i) body[i] = static_cast<char>('a' + (slot * 7 + i * 13) % 26);
        ins[slot] = codec_.row(Doc{static_cast<int32_t>(slot), body}, KIV_ITEM_FORMAT_COMPACT);
    }
    {
        Store s(dir());
        ASSERT_EQ(sOKAY, s.openRc);
        ASSERT_EQ(sOKAY, s.write(kDocs, ins, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    }
    Store back(dir(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &back.rec));
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &back.rec));
    ASSERT_EQ(ins.size(), back.slots(kDocs).size());
    for (const auto &[slot, frame] : ins) ASSERT_EQ(frame, back.bytes(kDocs, slot)) << slot;
}

TEST_F(SaveTest, SavingTwiceWithoutChangesWritesAnEmptyCommit) {
    Store s(dir());
    ASSERT_EQ(sOKAY, s.openRc);
    const std::string row = codec_.row({1, "one"}, KIV_ITEM_FORMAT_COMPACT);
    ASSERT_EQ(sOKAY, s.write(kDocs, {{1, row}}, {}, {}));
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    const auto first = readTwin(s.rec);
    ASSERT_EQ(sOKAY, first.rc);
    const std::string memory = s.dump();
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    const auto second = readTwin(s.rec);
    EXPECT_EQ(first.txid + 1, second.txid);
    EXPECT_EQ(first.items, second.items);
    EXPECT_EQ(memory, s.dump());
}

TEST_F(SaveTest, ChangesAfterASaveReachTheTwinWithTheNextOne) {
    Store s(dir());
    ASSERT_EQ(sOKAY, s.openRc);
    const auto row = [&](int32_t id, const char *body) { return codec_.row({id, body}, KIV_ITEM_FORMAT_COMPACT); };
    ASSERT_EQ(sOKAY, s.write(kDocs, {{1, row(1, "one")}, {2, row(2, "two")}, {3, row(3, "three")}}, {}, {}));
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    // Deleted, updated, inserted, and inserted then deleted before the save.
    ASSERT_EQ(sOKAY, s.write(kDocs, {{4, row(4, "four")}, {5, row(5, "five")}}, {{2, row(2, "TWO")}}, {1}));
    ASSERT_EQ(sOKAY, s.write(kDocs, {}, {}, {5}));
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    const auto twin = readTwin(s.rec);
    ASSERT_EQ(sOKAY, twin.rc);
    std::map<KIV_SLOT, Doc> got;
    for (const auto &[key, bytes] : twin.items) {
        uint8_t h = 0;
        got[key.second] = codec_.decode(bytes, nullptr, &h);
    }
    EXPECT_EQ((std::map<KIV_SLOT, Doc>{{2, {2, "TWO"}}, {3, {3, "three"}}, {4, {4, "four"}}}), got);
    // A slot deleted again after its delete was saved is passed over.
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    EXPECT_EQ(twin.items, readTwin(s.rec).items);
}

TEST_F(SaveTest, AfterADropOfEveryDrawerTheTwinKeepsOnlyWhatWasWrittenSince) {
    Store s(dir());
    ASSERT_EQ(sOKAY, s.openRc);
    const auto row = [&](int32_t id, const char *body) { return codec_.row({id, body}, KIV_ITEM_FORMAT_COMPACT); };
    ASSERT_EQ(sOKAY, s.write(kDocs, {{1, row(1, "one")}, {2, row(2, "two")}, {9000, row(9, "far")}}, {}, {}));
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    // A transaction drops every drawer and inserts slot 1 again; its commit
    // leaves the index initialized anew. The twin still holds slot 1, so the
    // save writes it as an update over the dropped drawer.
    ASSERT_EQ(sOKAY, dbo_initialize_mem(s.dbo, s.dboi->data.m));
    ASSERT_EQ(sOKAY, s.write(kDocs, {{1, row(1, "again")}}, {}, {}));
    EXPECT_TRUE(s.dbo->idindex->data.m.initialized);
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    EXPECT_FALSE(s.dbo->idindex->data.m.initialized);
    auto twin = readTwin(s.rec);
    ASSERT_EQ(sOKAY, twin.rc);
    ASSERT_EQ(1u, twin.items.size());
    uint8_t h = 0;
    EXPECT_EQ((Doc{1, "again"}), codec_.decode(twin.items.at({kDocs, 1}), nullptr, &h));
    // The next save does not drop again: what it saved stays.
    ASSERT_EQ(sOKAY, s.write(kDocs, {{2, row(2, "new")}}, {}, {}));
    ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    twin = readTwin(s.rec);
    EXPECT_EQ(2u, twin.items.size());
}

TEST_F(SaveTest, ItemZeroOnlyLoadFillsOnlyItemZeros) {
    {
        Store s(dir());
        ASSERT_EQ(sOKAY, s.openRc);
        const std::string iz = codec_.frame(codec_.itemZero(nullptr), KIV_ITEM_FORMAT_COMPACT, nullptr);
        const std::string row = codec_.row({1, "one"}, KIV_ITEM_FORMAT_COMPACT);
        ASSERT_EQ(sOKAY, s.write(kDocs, {{0, iz}, {1, row}, {2, row}}, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    }
    Store back(dir(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_TRUE, savetest::kCatalog, nullptr, &back.rec));
    EXPECT_EQ((std::vector<KIV_SLOT>{0}), back.slots(kDocs));
    // The full load then fills in the rest.
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &back.rec));
    EXPECT_EQ((std::vector<KIV_SLOT>{0, 1, 2}), back.slots(kDocs));
}

TEST_F(SaveTest, RefusalsLeaveBothStoresAlone) {
    Store s(dir());
    ASSERT_EQ(sOKAY, s.openRc);
    const std::string row = codec_.row({1, "one"}, KIV_ITEM_FORMAT_COMPACT);
    ASSERT_EQ(sOKAY, s.write(kDocs, {{1, row}}, {}, {}));
    ASSERT_EQ(sOKAY, s.write(7, {{1, row}}, {}, {})); // a drawer the catalog does not have
    const std::string memory = s.dump();
    EXPECT_EQ(eSYS_ERROR, dbo_save(s.dbo, nullptr, &s.rec));
    EXPECT_EQ(memory, s.dump());
    EXPECT_TRUE(readTwin(s.rec).items.empty());
    s.rec.catalogJSON = nullptr;
    EXPECT_EQ(sNOTFOUND, dbo_save(s.dbo, nullptr, &s.rec));
    EXPECT_EQ(memory, s.dump());
    // No twin to load from.
    Store other(dir() + "/none");
    ASSERT_EQ(sOKAY, other.openRc);
    EXPECT_EQ(sDBNOTFOUND, dbo_load(other.dbo, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &other.rec));
}

// Every byte of every file under dir.
std::string filesUnder(const std::string &dir) {
    std::string all;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return all;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::ifstream in(dir + "/" + name, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
    return all;
}

TEST_F(SaveTest, WithACipherEachStoreKeepsItsKeysAndTheTwinNoClearText) {
    KIV_ENCRYPT_S db{}, drawerKey{};
    savetest::makeCipher(db, savetest::kDbKey);
    savetest::makeCipher(drawerKey, savetest::drawerKeyByte(kDocs));
    const std::string marker = "PLAINTEXT-MARKER-";
    std::string big;
    while (big.size() < 4500) big += marker + std::to_string(big.size());
    const Doc small{1, marker + "small"}, large{2, big};
    {
        Store s(dir());
        ASSERT_EQ(sOKAY, s.openRc);
        const std::string iz = codec_.frame(codec_.itemZero(&db), KIV_ITEM_FORMAT_COMPACT, nullptr);
        ASSERT_EQ(sOKAY, s.write(kDocs,
                                 {{0, iz},
                                  {1, codec_.row(small, KIV_ITEM_FORMAT_EXPANDED, &drawerKey)},
                                  {2, codec_.row(large, KIV_ITEM_FORMAT_EXPANDED, &drawerKey)}},
                                 {}, {}));
        // Another pass code, or none, is refused before anything is written.
        KIV_ENCRYPT_S wrong{};
        savetest::makeCipher(wrong, 0x11);
        EXPECT_EQ(eINVENCRYPT, dbo_save(s.dbo, &wrong, &s.rec));
        EXPECT_EQ(eINVENCRYPT, dbo_save(s.dbo, nullptr, &s.rec));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, &db, &s.rec));
        const auto twin = readTwin(s.rec);
        ASSERT_EQ(3u, twin.items.size());
        for (const auto &[slot, doc] : std::map<KIV_SLOT, Doc>{{1, small}, {2, large}}) {
            uint8_t h = 0;
            EXPECT_EQ(doc, codec_.decode(twin.items.at({kDocs, slot}), &drawerKey, &h)) << slot;
            EXPECT_NE(doc, codec_.decode(twin.items.at({kDocs, slot}), nullptr, &h)) << slot;
        }
    }
    EXPECT_EQ(std::string::npos, filesUnder(dir() + "/db.kiv").find(marker));
    Store back(dir(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    EXPECT_EQ(eINVENCRYPT, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &back.rec));
    EXPECT_TRUE(back.slots(kDocs).empty());
    ASSERT_EQ(sOKAY, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, &db, &back.rec));
    uint8_t h = 0;
    EXPECT_EQ(small, codec_.decode(back.bytes(kDocs, 1), &drawerKey, &h));
    EXPECT_EQ(OBJ_COMPACT_NONE, h);
    EXPECT_EQ(large, codec_.decode(back.bytes(kDocs, 2), &drawerKey, &h));
    EXPECT_EQ(OBJ_COMPACT_LZMA, h);
    EXPECT_EQ(std::string::npos, back.bytes(kDocs, 1).find(marker));
}

// A twin whose only pack file no longer starts with a whole mark held the
// saved rows: loading it reports the damage, never a twin that does not
// exist (which the open takes as an empty database), and the file stays.
TEST_F(SaveTest, ALoadOfATwinWhoseOnlyPackFileIsDamagedFails) {
    {
        Store s(dir());
        ASSERT_EQ(sOKAY, s.openRc);
        ASSERT_EQ(sOKAY, s.write(kDocs, {{1, codec_.row(Doc{1, "one"}, KIV_ITEM_FORMAT_EXPANDED)}}, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    }
    const std::string twin = dir() + "/db.kiv/";
    std::vector<std::string> packs;
    if (DIR *d = ::opendir(twin.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string(e->d_name).ends_with(".pack")) packs.push_back(e->d_name);
        ::closedir(d);
    }
    ASSERT_EQ(1u, packs.size());
    std::string bytes = filetest::readFile(twin + packs[0]);
    for (size_t i = PACK_BLOCK_SIZE; i < 2 * PACK_BLOCK_SIZE; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    filetest::writeFile(twin + packs[0], bytes);
    Store back(dir(), KIV_FALSE);
    ASSERT_EQ(sOKAY, back.openRc);
    EXPECT_EQ(eDBCORRUPTED, dbo_load(back.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &back.rec));
    EXPECT_TRUE(back.slots(kDocs).empty());
    EXPECT_EQ(bytes, filetest::readFile(twin + packs[0]));
}

} // namespace
