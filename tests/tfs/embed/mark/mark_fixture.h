// mark_fixture.h - a database on a test's temporary directory as the mark
// writers see it: the pack layer, the ID index and writers over them, and
// the decoding of a mark at an address.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../idindex/idindex_fixture.h"
#include "../pack/pack_fixture.h"
#include "tfs/embed/mark/pack_mark.h"

namespace marktest {

// Everything a decoded mark reports; fields a type leaves alone keep kUnset.
constexpr uint64_t kUnset = 0xDEADBEEFull;
constexpr int kUnsetType = 15; // no mark type
struct Decoded {
    MARK_TYPE type = static_cast<MARK_TYPE>(kUnsetType);
    uint64_t trans_id = kUnset, commit = kUnset, commitOrFlush = kUnset, flush_commit = kUnset, prev_cf_chain = kUnset,
             prev_partTrans = kUnset, meta_data = kUnset, data = kUnset, block_offset = kUnset;
};

// Decodes the mark at address m, reading up to the byte offset end (the
// pack's end of marks when 0).
inline KIV_RETCODE decode(PACK *pack, uint64_t m, Decoded &d, uint64_t end = 0) {
    pack->decoderByteOffset = m * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = end != 0 ? end : pack->current_pack_file->mark_detail.block_offset * PACK_BLOCK_SIZE;
    return pack_decode_mark(pack, m, &d.type, &d.trans_id, &d.commit, &d.commitOrFlush, &d.flush_commit,
                            &d.prev_cf_chain, &d.prev_partTrans, &d.meta_data, &d.data, &d.block_offset);
}

class Writer {
  public:
    Writer(PACK *pack, ID_INDEX *ix) {
        EXPECT_EQ(sOKAY, pack_mark_alloc(&pm));
        if (pm != nullptr) pack_mark_open(pm, pack, ix);
    }
    ~Writer() { pack_mark_free(pm); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    PACK_MARK *operator->() const { return pm; }
    operator PACK_MARK *() const { return pm; }
    PACK_MARK *pm = nullptr;
};

// Changes of a partial mark with their drawer records and data.
struct Batch {
    std::shared_ptr<kivtest::Tag> tag = std::make_shared<kivtest::Tag>();
    std::vector<KIV_CHANGE_DISK> changes;
    std::vector<KIV_DRAWER_UPDATES> updates;
    std::string data;

    B_ARRAY array() {
        B_ARRAY a = nullptr;
        EXPECT_EQ(sOKAY, b_arrCreate(&a, *tag));
        for (KIV_CHANGE_DISK &c : changes) EXPECT_EQ(sOKAY, b_arrAdd(a, &c, nullptr));
        return a;
    }
    KIV_BUFFER buffer() {
        KIV_BUFFER b{};
        b_buffSetStatic(&b, data.data(), data.size());
        return b;
    }
    // One update of blocks blocks to slot of drawer, in its own record.
    static Batch single(KIV_DRAWER drawer, KIV_SLOT slot, uint16_t blocks, char fill = 'x') {
        Batch b;
        KIV_CHANGE_DISK c{};
        c.slot = slot;
        c.drawerId = drawer;
        c.action = KIV_INSERT_ACTION;
        c.onu.newLoc_num_blocks = blocks;
        c.ond.newLoc_block_offset = 0;
        b.changes.push_back(c);
        b.updates.push_back(KIV_DRAWER_UPDATES{drawer, 1, 0, 0});
        b.data.assign(size_t{blocks} * PACK_BLOCK_SIZE, fill);
        return b;
    }
};

inline KIV_RETCODE writePartial(PACK_MARK *pm, Batch &b, KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE) {
    B_ARRAY a = b.array();
    KIV_BUFFER buf = b.buffer();
    const KIV_RETCODE rc =
        pack_mark_parttrans(pm, &buf, a, b.updates.data(), static_cast<uint32_t>(b.updates.size()), d);
    b_arrDestroy(a);
    return rc;
}

class MarkTest : public kivtest::TempDirTest {
  protected:
    // A fresh database: pack layer (size limit in blocks), ID index with the
    // pack usage page of packs 0 to 8,190, and one writer.
    void SetUp() override { make(PACK_LOGICAL_BLOCKS); }
    void make(uint32_t packFileSize) {
        writer_.reset();
        pack_free(pack_);
        pack_ = nullptr;
        ASSERT_EQ(sOKAY, pack_alloc(tmp_.path().c_str(), packFileSize, &pack_));
        ASSERT_EQ(sOKAY, pack_open(pack_));
        writer_ = std::make_unique<Writer>(pack_, index_.ix);
    }
    // Initializes the database and creates the pack usage page.
    void initialize(KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE) {
        ASSERT_EQ(sOKAY, pack_mark_commit_initialize(*writer_, d));
        index_.page(IDINDEX_DRAWER_PACK_INUSE, 0);
    }
    ~MarkTest() override {
        writer_.reset();
        pack_free(pack_);
    }
    uint64_t end() const { return pack_->current_pack_file->mark_detail.block_offset; }
    std::vector<std::string> packFiles() const {
        std::vector<std::string> v;
        for (auto *f = static_cast<PACK_FILE *>(b_btFirst(pack_->packFiles)); f != nullptr;
             f = static_cast<PACK_FILE *>(b_btNext(pack_->packFiles)))
            v.push_back(packtest::packName(f->pack_id));
        return v;
    }

    idxtest::Db db_{tmp_.path()};
    idxtest::Opened index_{&db_.rec};
    PACK *pack_ = nullptr;
    std::unique_ptr<Writer> writer_;
};

} // namespace marktest
