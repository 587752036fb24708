// Marks read back: every mark the writers write decodes to what was written,
// partial-mark metadata of random change lists comes back entry by entry
// with the new locations made absolute, and a table of headers the decoder
// refuses, with the code each gives.
#include <random>

#include "mark_fixture.h"

namespace {

using marktest::Batch;
using marktest::decode;
using marktest::Decoded;
using marktest::kUnset;

// Adds nothing to the shared fixture. The pack, the index and the default writer come from
// MarkTest, and the subclass gives these tests their suite name.
class MarkDecode : public marktest::MarkTest {};

// Writes marks one after another into one pack file and decodes each at the address taken from
// end() just before its write. The order matters: each mark's links are distances back to marks
// written earlier in this test.
TEST_F(MarkDecode, WrittenMarksDecodeToWhatWasWritten) {
    initialize();
    Decoded d;
    ASSERT_EQ(sOKAY, decode(pack_, 0, d));
    EXPECT_EQ(MARK_COMMIT_INITIALIZE, d.type);
    EXPECT_EQ(0u, d.commitOrFlush);
    EXPECT_EQ(0u, d.flush_commit);
    EXPECT_EQ(0u, d.prev_cf_chain);
    // block_offset is the block after the mark, so the one-block initialize mark at 0 gives 1.
    EXPECT_EQ(1u, d.block_offset);
    EXPECT_EQ(kUnset, d.commit) << "not a commit";

    // Two writers interleave partial marks; each links its own.
    marktest::Writer other(pack_, index_.ix);
    // The first argument is the drawer and the last the number of data blocks, so a1 carries 3
    // blocks, b1 2 and a2 1.
    Batch a1 = Batch::single(2, 1, 3), b1 = Batch::single(3, 1, 2), a2 = Batch::single(2, 2, 1);
    const uint64_t atA1 = end();
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, a1));
    const uint64_t atB1 = end();
    ASSERT_EQ(sOKAY, marktest::writePartial(other, b1));
    const uint64_t atA2 = end();
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, a2));
    EXPECT_EQ(atA2, (*writer_)->localPrevPartTrans);

    // A fresh Decoded before each decode keeps the kUnset checks honest: a field the decoder
    // leaves alone would otherwise still show the previous mark's value.
    d = Decoded{};
    ASSERT_EQ(sOKAY, decode(pack_, atA1, d));
    EXPECT_EQ(MARK_PARTTRANS_FIRST, d.type);
    // All ones stands for "no earlier partial mark"; 0 could not serve, since it is a valid block
    // address.
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, d.prev_partTrans);
    EXPECT_EQ(atA1 + 1, d.meta_data) << "a one-block header";
    EXPECT_EQ(atB1, d.data + 3) << "three data blocks end the mark";
    EXPECT_EQ(atB1, d.block_offset);
    EXPECT_EQ(kUnset, d.trans_id);
    d = Decoded{};
    ASSERT_EQ(sOKAY, decode(pack_, atA2, d));
    EXPECT_EQ(MARK_PARTTRANS_NEXT, d.type);
    EXPECT_EQ(atA1, d.prev_partTrans) << "past the other writer's mark";
    EXPECT_EQ(end(), d.block_offset);

    // A commit-more mark appended where the next mark goes.
    const uint64_t atMore = end();
    uint32_t blocks = 0;
    // The last two distances count back from the previous mark (atA2), not from this one. A chain
    // distance of atA2 decodes to 0, the initialize mark, and a partial distance of atA2 - atA1
    // decodes to atA1.
    ASSERT_EQ(sOKAY, pack_mark_write_commit_more(*writer_, atMore, atMore - atA2, atA2 - 0, atA2 - atA1, 77,
                                                 KIV_TRANS_DURABLE, PACK_APPEND_FILE, &blocks));
    EXPECT_EQ(1u, blocks);
    // The next mark is placed and linked from these two fields, so they must move past the
    // commit-more mark before anything else is written.
    pack_->current_pack_file->mark_detail.block_offset = atMore + blocks; // as the commit does
    pack_->current_pack_file->mark_detail.prev_mark = atMore;
    d = Decoded{};
    ASSERT_EQ(sOKAY, decode(pack_, atMore, d));
    EXPECT_EQ(MARK_COMMIT_MORE, d.type);
    EXPECT_EQ(atMore, d.commit);
    EXPECT_EQ(0u, d.prev_cf_chain);
    EXPECT_EQ(atA1, d.prev_partTrans);
    EXPECT_EQ(77u, d.trans_id);
    EXPECT_EQ(0u, d.meta_data);

    // The ID-index flush mark: the chain and the flushed commit both lead
    // to the commit-more mark.
    pack_->last_trans_id = 77;
    // The flush call is given no addresses and no transaction id; it takes them from the pack's
    // state, so that state has to be set before the call.
    pack_->current_pack_file->mark_detail.prev_cf_chain = atMore;
    pack_->current_pack_file->mark_detail.prev_commit = atMore;
    const uint64_t atFlush = end();
    ASSERT_EQ(sOKAY, pack_mark_idindex_flush(*writer_, KIV_TRANS_DURABLE));
    d = Decoded{};
    ASSERT_EQ(sOKAY, decode(pack_, atFlush, d));
    EXPECT_EQ(MARK_IDINDEX_FLUSH, d.type);
    EXPECT_EQ(atFlush, d.commitOrFlush);
    EXPECT_EQ(atMore, d.flush_commit);
    EXPECT_EQ(atMore, d.prev_cf_chain);
    EXPECT_EQ(77u, d.trans_id);
    // The flush mark becomes the new head of the chain, so a later mark links to it and no longer
    // to the commit-more mark.
    EXPECT_EQ(atFlush, pack_->current_pack_file->mark_detail.prev_cf_chain);

    // Commit headers (their writer is the commit) and the rebuild mark, as
    // the header encoder makes them.
    struct Header {
        // f2 to f5 go to the encoder in this order, after the back distance: partial distance,
        // chain distance, transaction id, and last a field left at 0 here.
        MARK_TYPE type;
        uint64_t f2, f3, f4, f5;
    } headers[] = {
        {MARK_COMMIT, 2, 1, 9, 0}, {MARK_COMMIT_NO_PARTTRANS, 0, 1, 10, 0}, {MARK_REBUILD_IDINDEX, 0, 0, 0, 0}};
    for (const Header &h : headers) {
        const uint64_t at = end();
        // Read before the fields below move on: it gives the back distance and is the base from
        // which the decoder resolves f2 and f3.
        const uint64_t prev = pack_->current_pack_file->mark_detail.prev_mark;
        ASSERT_EQ(sOKAY, pack_mark_encode_headerEx(*writer_, at - prev, h.f2, h.f3, h.f4, h.f5, h.type));
        ASSERT_EQ(sOKAY, pack_write_data(pack_, (*writer_)->buffHeader.data.ptr, at, 1, PACK_APPEND_FILE));
        // The writer's header encoder is reused. Without the reset the next header would follow
        // this one in the buffer, and the write above would store the old bytes again.
        b_encoderReset((*writer_)->encoderHeader);
        pack_->current_pack_file->mark_detail.block_offset = at + 1;
        pack_->current_pack_file->mark_detail.prev_mark = at;
        d = Decoded{};
        ASSERT_EQ(sOKAY, decode(pack_, at, d)) << h.type;
        EXPECT_EQ(h.type, d.type);
        EXPECT_EQ(at + 1, d.block_offset);
        // A rebuild mark names no commit or flush, so the field stays unset and the commit checks
        // below do not apply.
        if (h.type == MARK_REBUILD_IDINDEX) {
            EXPECT_EQ(kUnset, d.commitOrFlush);
            continue;
        }
        EXPECT_EQ(at, d.commit);
        EXPECT_EQ(prev - h.f3, d.prev_cf_chain);
        // With f2 = 2 a commit's last partial mark is expected at prev - 2. The type without
        // partial marks must give all ones, whatever f2 holds.
        EXPECT_EQ(h.type == MARK_COMMIT ? prev - h.f2 : 0xFFFFFFFFFFFFFFFFull, d.prev_partTrans);
        EXPECT_EQ(h.f4, d.trans_id);
        // Metadata starts right behind the one-block header even though f5 is 0, unlike the
        // commit-more mark above, which reports 0.
        EXPECT_EQ(at + 1, d.meta_data);
    }
}

// Random change lists of every action a partial mark carries: the metadata
// reads back entry by entry in its grouping, every new location points at
// its item's own bytes in the data section.
TEST_F(MarkDecode, PartialMetadataRoundTripsForRandomChangeLists) {
    initialize();
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(8102);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Batch b;
        const uint32_t records = 1 + rng() % 4;
        uint64_t dataBlocks = 0;
        for (uint32_t r = 0; r < records; ++r) {
            KIV_DRAWER_UPDATES u{static_cast<KIV_DRAWER>(2 + rng() % 50), 0, 0, 0};
            // Each count is 0 to 3, so a record may have no changes at all. Four records of nine
            // changes make at most 36 items, which keeps the fill letters 'A' + i within a char.
            const uint32_t inserts = rng() % 4, updates = rng() % 4, deletes = rng() % 4;
            auto add = [&](uint16_t action) {
                KIV_CHANGE_DISK c{};
                c.drawerId = u.drawerId;
                c.action = action;
                // Slots reach 52 bits, so an encoding that cut them to 32 would be caught.
                c.slot = (uint64_t{rng()} << 20) ^ rng();
                if (action == KIV_DELETE_RANGE_ACTION) c.ond.num_deleted = static_cast<uint16_t>(1 + rng() % 500);
                if (kiv::tfs::actionHasNewLocation(action)) {
                    c.onu.newLoc_num_blocks = static_cast<uint16_t>(1 + rng() % 40);
                    // Relative to the start of the data section for now: items of 5 and 3 blocks
                    // get offsets 0 and 5, and the next one 8. The write turns these into absolute
                    // addresses.
                    c.ond.newLoc_block_offset = dataBlocks;
                    dataBlocks += c.onu.newLoc_num_blocks;
                }
                b.changes.push_back(c);
            };
            // Changes must stand in the order inserts, updates, deletes within each record,
            // because the record stores only the three counts and they alone tell which change
            // belongs to which group.
            for (uint32_t i = 0; i < inserts; ++i) add(KIV_INSERT_ACTION);
            for (uint32_t i = 0; i < updates; ++i) add(rng() % 2 ? KIV_UPDATE_ACTION : KIV_VACUUM_MOVE_ACTION);
            for (uint32_t i = 0; i < deletes; ++i) add(rng() % 2 ? KIV_DELETE_ACTION : KIV_DELETE_RANGE_ACTION);
            u.num_inserts = inserts;
            u.num_updates = updates;
            u.num_deletes = deletes;
            b.updates.push_back(u);
        }
        // Each item's blocks carry its index in the list.
        for (size_t i = 0; i < b.changes.size(); ++i)
            if (kiv::tfs::actionHasNewLocation(b.changes[i].action))
                b.data.append(size_t{b.changes[i].onu.newLoc_num_blocks} * PACK_BLOCK_SIZE, static_cast<char>('A' + i));
        const uint64_t at = end();
        ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, b));
        Decoded d;
        ASSERT_EQ(sOKAY, decode(pack_, at, d));
        // The initialize mark is not a partial one, so round 0 writes the writer's first and each
        // later round links to the one before.
        EXPECT_EQ(round == 0 ? MARK_PARTTRANS_FIRST : MARK_PARTTRANS_NEXT, d.type);
        EXPECT_EQ(d.data + dataBlocks, d.block_offset);

        std::vector<PACK_MARK_META_ENTRY> read;
        // Captures nothing, so it can be passed as a plain callback; the vector travels through
        // ctx, and each entry is copied into it.
        auto collect = [](void *ctx, const PACK_MARK_META_ENTRY *e) -> KIV_RETCODE {
            static_cast<std::vector<PACK_MARK_META_ENTRY> *>(ctx)->push_back(*e);
            return sOKAY;
        };
        // The metadata length is given in blocks: everything between the header and the data
        // section.
        ASSERT_EQ(sOKAY, pack_mark_read_parttrans_metadata(pack_, d.meta_data, d.data - d.meta_data, collect, &read));
        ASSERT_EQ(b.changes.size(), read.size());
        // Counted afresh from the block counts, since the write has already replaced the relative
        // offsets in the list with absolute ones.
        uint64_t relative = 0;
        for (size_t i = 0; i < read.size(); ++i) {
            const KIV_CHANGE_DISK &c = b.changes[i];
            EXPECT_EQ(c.drawerId, read[i].drawerId) << i;
            EXPECT_EQ(c.slot, read[i].slot) << i;
            const bool del = c.action == KIV_DELETE_ACTION || c.action == KIV_DELETE_RANGE_ACTION;
            EXPECT_EQ(del, read[i].is_delete != KIV_FALSE) << i;
            // One field serves both kinds: a range delete of 500 reads back 500, a single delete
            // 1, and an insert of 7 blocks 7.
            const uint32_t want = c.action == KIV_DELETE_RANGE_ACTION ? c.ond.num_deleted
                                  : del                               ? 1u
                                                                      : c.onu.newLoc_num_blocks;
            EXPECT_EQ(want, read[i].blocks_or_count) << i;
            if (!kiv::tfs::actionHasNewLocation(c.action)) continue;
            EXPECT_EQ(d.data + relative, c.ond.newLoc_block_offset) << "made absolute, change " << i;
            std::string bytes(size_t{c.onu.newLoc_num_blocks} * PACK_BLOCK_SIZE, '\0');
            // Reading the data itself shows that the address leads to this item's bytes, which the
            // arithmetic above could not prove alone.
            ASSERT_EQ(sOKAY, pack_read_data(pack_, bytes.data(), c.ond.newLoc_block_offset, c.onu.newLoc_num_blocks));
            EXPECT_EQ(std::string(bytes.size(), static_cast<char>('A' + i)), bytes) << i;
            relative += c.onu.newLoc_num_blocks;
        }
    }
}

// A list that does not match its drawer records, or holds an action a
// partial mark cannot carry, is refused before anything is written.
TEST_F(MarkDecode, ChangeListsThatCannotBeReadBackAreRefused) {
    initialize();
    const uint64_t before = end();
    Batch wrongDrawer = Batch::single(2, 1, 1);
    // The record now names drawer 3 while its change is still on drawer 2.
    wrongDrawer.updates[0].drawerId = 3;
    Batch deleteFirst = Batch::single(2, 1, 1);
    // The record counts its one change in a different group from the one the change's action
    // belongs to.
    deleteFirst.updates[0] = KIV_DRAWER_UPDATES{2, 0, 0, 1};
    Batch combined = Batch::single(2, 1, 1);
    combined.changes[0].action = KIV_INSERT_UPDATE_ACTION;
    Batch uncounted = Batch::single(2, 1, 1);
    // One change is left with no record to cover it.
    uncounted.updates.clear();
    for (Batch *b : {&wrongDrawer, &deleteFirst, &combined, &uncounted})
        EXPECT_EQ(eINVARG, marktest::writePartial(*writer_, *b));
    // A refusal must leave no trace: the end has not moved, the writer has no partial mark to link
    // to, and the pack file counts no transaction.
    EXPECT_EQ(before, end());
    EXPECT_EQ(PACK_MARK_NO_PARTTRANS, (*writer_)->localPrevPartTrans);
    EXPECT_EQ(0u, pack_->current_pack_file->num_trans);
}

// Headers the decoder refuses. Each case writes one header at its address
// (pack 0 or pack 1) and decodes it with the end offset given (0: the
// header's own end).
TEST_F(MarkDecode, RefusalTable) {
    // No initialize() here: both files are only opened, so each case can fill its file from the
    // first block.
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 1, KIV_TRUE, KIV_TRANS_UNSAFE));
    // The largest length accepted, in blocks. At exactly this value the header passes and the
    // decode fails later, for lack of data (eEOD); one more is corruption.
    constexpr uint64_t kBig = 0xFFFFFFF;
    struct Case {
        const char *name;
        uint64_t at;
        // The encoder's five header fields in order, then the mark type. What a field means
        // depends on the type.
        uint64_t f[6];
        uint64_t endBytes; // from the mark's first byte; 0: its header
        KIV_RETCODE rc;
    } cases[] = {
        {"type 0", 40, {1, 0, 0, 0, 0, 0}, 0, eDBCORRUPTED},
        {"type 10", 40, {1, 0, 0, 0, 0, 10}, 0, eDBCORRUPTED},
        {"zero back delta", 40, {0, 0, 1, 0, 0, 1}, 32, eDBCORRUPTED},
        {"back delta below 0", 40, {41, 0, 1, 0, 0, 1}, 32, eDBCORRUPTED},
        {"partial link below 0", 40, {1, 40, 1, 0, 0, 2}, 32, eDBCORRUPTED},
        {"chain delta below 0", 40, {1, 0, 40, 5, 0, 4}, 0, eDBCORRUPTED},
        {"commit-more partial below 0", 40, {1, 0, 40, 5, 0, 5}, 0, eDBCORRUPTED},
        {"flushed commit after the chain mark", 40, {1, 3, 2, 5, 0, 6}, 0, eDBCORRUPTED},
        {"drop at 0, the start of pack 0 (a drop with no pack file open)", 0, {0, 0, 0, 0, 0, 8}, 0, sOKAY},
        {"drop inside pack 0", 40, {1, 0, 0, 0, 0, 8}, 0, eDBCORRUPTED},
        {"drop inside pack 1", 0x8000010, {1, 0, 0, 0, 0, 8}, 0, eDBCORRUPTED},
        {"drop at pack 1", 0x8000000, {1, 0, 0, 0, 0, 8}, 0, sOKAY},
        {"initialize not at 0", 40, {0, 0, 0, 0, 0, 7}, 0, eDBCORRUPTED},
        {"initialize at 0", 0, {0, 0, 0, 0, 0, 7}, 0, sOKAY},
        {"metadata over the limit", 40, {1, 0, kBig + 1, 0, 0, 1}, 0, eDBCORRUPTED},
        {"data over the limit", 40, {1, 0, 0, kBig + 1, 0, 1}, 0, eDBCORRUPTED},
        {"lengths at the limit", 40, {1, 0, kBig, kBig, 0, 1}, 0, eEOD},
        {"commit metadata over the limit", 40, {1, 0, 0, 5, 0x100000000, 4}, 0, eDBCORRUPTED},
        {"header beyond the end", 40, {1, 0, 0, 0, 0, 9}, 8, eEOD},
        {"metadata beyond the end", 40, {1, 0, 2, 0, 0, 1}, 32, eEOD},
        {"data beyond the end", 40, {1, 0, 1, 1, 0, 1}, 32, eEOD},
        {"data reaching the end", 40, {1, 0, 1, 1, 0, 1}, 48, sOKAY},
        {"commit metadata beyond the end", 40, {1, 0, 0, 5, 1, 3}, 16, eEOD},
    };
    // Links resolve in two steps. For a mark at 40, a back distance of 1 puts the previous mark at
    // 39, so a link distance of 40 falls to -1 and is refused. With distances 3 and 2 the chain
    // mark is at 36 and the flushed commit at 37, which is the wrong order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, pack_mark_encode_headerEx(*writer_, c.f[0], c.f[1], c.f[2], c.f[3], c.f[4],
                                                   static_cast<MARK_TYPE>(c.f[5])));
        // Refers to the writer's own buffer, so it must be written out before the encoder is
        // reset.
        const KIV_BUFFER &h = (*writer_)->buffHeader;
        PACK_FILE *f = pack_find_file(pack_, kiv::tfs::packOf(c.at));
        ASSERT_EQ(sOKAY, pack_set_file_size(pack_, f, f->size, 0)); // a clean file for each case
        // Blocks before the mark's own (none when it starts the file).
        const uint64_t rel = kiv::tfs::relativeBlock(c.at);
        // Zero blocks fill the file up to the mark's physical block, so that the mark can be
        // appended directly behind them.
        std::string bytes(rel == 0 ? 0 : kiv::tfs::physicalBlock(rel) * PACK_BLOCK_SIZE, '\0');
        ASSERT_EQ(sOKAY, pack_write_blocks(pack_, f->pack_id, 0, static_cast<uint32_t>(bytes.size() / 16), bytes.data(),
                                           PACK_APPEND_FILE));
        ASSERT_EQ(sOKAY, pack_write_data(pack_, h.data.ptr, c.at, static_cast<uint32_t>(h.len / 16), PACK_APPEND_FILE));
        b_encoderReset((*writer_)->encoderHeader);
        Decoded d;
        // The address is in blocks but the end in bytes. A mark at 40 with one metadata and one
        // data block needs 48 bytes: an end of 688 (640 + 48) is accepted, 672 is not.
        const uint64_t endBytes = c.at * PACK_BLOCK_SIZE + (c.endBytes != 0 ? c.endBytes : 16);
        EXPECT_EQ(c.rc, decode(pack_, c.at, d, endBytes));
        if (c.rc != sOKAY) {
            // A caller can therefore tell a refused mark from its untouched output as well as from
            // the code.
            EXPECT_EQ(marktest::kUnsetType, static_cast<int>(d.type)) << "the type is written only on success";
            EXPECT_EQ(kUnset, d.block_offset);
        } else {
            EXPECT_EQ(static_cast<MARK_TYPE>(c.f[5]), d.type);
        }
    }
    // A first varint byte that no varint starts with.
    PACK_FILE *f = pack_find_file(pack_, 0);
    ASSERT_EQ(sOKAY, pack_set_file_size(pack_, f, f->size, 0));
    // Block address 0 lies in the file's second physical block, so the bad byte goes at the start
    // of that block, after a block of zeros.
    std::string bad(2 * PACK_BLOCK_SIZE, '\0');
    bad[PACK_BLOCK_SIZE] = static_cast<char>(0xFB);
    ASSERT_EQ(sOKAY, pack_write_blocks(pack_, 0, 0, 2, bad.data(), PACK_APPEND_FILE));
    Decoded d;
    EXPECT_EQ(eINVVARINT, decode(pack_, 0, d, 16));
    // Metadata that runs past its blocks.
    auto none = [](void *, const PACK_MARK_META_ENTRY *) -> KIV_RETCODE { return sOKAY; };
    // Clears the bad varint byte, so that only the entry count is wrong this time.
    bad.assign(2 * PACK_BLOCK_SIZE, '\0');
    bad[PACK_BLOCK_SIZE] = 1;       // one record
    bad[PACK_BLOCK_SIZE + 1] = 2;   // drawer 2
    bad[PACK_BLOCK_SIZE + 2] = 100; // a hundred entries in fourteen bytes
    ASSERT_EQ(sOKAY, pack_set_file_size(pack_, f, f->size, 0));
    ASSERT_EQ(sOKAY, pack_write_blocks(pack_, 0, 0, 2, bad.data(), PACK_APPEND_FILE));
    // The callback accepts every entry, so the error can come only from the reader running out of
    // its one block.
    EXPECT_EQ(eEOD, pack_mark_read_parttrans_metadata(pack_, 0, 1, none, nullptr));
}

} // namespace
