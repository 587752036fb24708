// items_write_check_test.cpp - writes a client may not make, through the
// dispatch on disk and in memory: an item zero of a system drawer that the
// open could not decode, and any item of drawers 0 and 1 (the ID index's own
// pages). A refused call writes nothing and leaves the transaction as it
// was, which still commits; the database always reopens.

#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "items_fixture.h"

namespace {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::filesOf;
using itemtest::ItemsServer;

// An item zero (next free slot 7, six items, no encryption) framed as the
// core frames it: in the given format, compressed or not.
Bytes itemZero(KIV_ITEM_FORMAT format, KIV_COMPRESS_METHOD method) {
    kivtest::Tag tag;
    KIV_ITEM_ZERO iz;
    iz_init(&iz, tag);
    iz.next = 7;
    iz.total = 6;
    KIV_BUFFER enc{}, frame{};
    b_buffInit(&enc, tag);
    b_buffInit(&frame, tag);
    B_ENCODER encoder = nullptr;
    LZMA lzma = nullptr;
    EXPECT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, tag, &encoder));
    EXPECT_EQ(sOKAY,
              format == KIV_ITEM_FORMAT_EXPANDED ? iz_pack_expanded(&iz, encoder) : iz_pack_compact(&iz, encoder));
    EXPECT_EQ(sOKAY, b_lzmaCreate(&lzma));
    EXPECT_EQ(sOKAY, obj_compress(lzma, method, 0, format, &enc, &frame)); // any length is compressed
    Bytes out(frame.data.str, frame.len);
    b_lzmaDestroy(lzma);
    b_encoderDestroy(encoder);
    b_buffTerm(&enc);
    b_buffTerm(&frame);
    iz_free(&iz);
    return out;
}

class ItemWriteCheckTest : public ItemsServer {};

TEST_P(ItemWriteCheckTest, RefusedWritesChangeNothing) {
    const Bytes compact = itemZero(KIV_ITEM_FORMAT_COMPACT, KIV_COMPRESS_NONE);
    const Bytes expanded = itemZero(KIV_ITEM_FORMAT_EXPANDED, KIV_COMPRESS_NONE);
    const Bytes packed = itemZero(KIV_ITEM_FORMAT_COMPACT, KIV_COMPRESS_LZMA);
    ASSERT_NE(compact, packed);
    openDb();
    // Well-formed item zeros of the system drawers, as the core writes
    // them, are taken; the database reopens with them.
    std::map<KIV_DRAWER, Bytes> zeros{{2, compact}, {3, expanded}, {4, packed}};
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{2, {{0, compact}}, {}, {}}, DrawerWrite{3, {{0, expanded}}, {}, {}},
                               DrawerWrite{4, {{0, packed}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    if (disk()) reopen();
    for (const auto &[d, b] : zeros) EXPECT_EQ(expect({{0, b}}, {0}), read(1, d, {0})) << "drawer " << d;

    Bytes truncated = compact.substr(0, 1); // a legal header and nothing after it
    Bytes badStream = packed;
    for (size_t i = 5; i < badStream.size(); ++i) badStream[i] = static_cast<char>(0xA5);
    const struct Case {
        const char *what;
        std::vector<DrawerWrite> drawers;
        KIV_RETCODE want;
    } cases[] = {
        {"junk item zero inserted", {DrawerWrite{2, {{0, "no item zero at all"}}, {}, {}}}, eINVALID},
        {"junk item zero updated", {DrawerWrite{3, {}, {{0, Bytes(40, '\xFF')}}, {}}}, eINVALID},
        {"header without item", {DrawerWrite{4, {}, {{0, truncated}}, {}}}, eINVALID},
        {"compressed stream broken", {DrawerWrite{2, {}, {{0, badStream}}, {}}}, eINVALID},
        {"junk after a good drawer",
         {DrawerWrite{12, {{100, "good"}}, {}, {}}, DrawerWrite{4, {{0, "junk"}}, {}, {}}},
         eINVALID},
        {"an item of drawer 0", {DrawerWrite{0, {{5, "x"}}, {}, {}}}, eINVARG},
        {"item zero of drawer 0", {DrawerWrite{0, {{0, compact}}, {}, {}}}, eINVARG},
        {"an item of drawer 1", {DrawerWrite{1, {}, {{0, "usage"}}, {}}}, eINVARG},
        {"a delete in drawer 1", {DrawerWrite{1, {}, {}, {3}}}, eINVARG},
        {"drawer 0 after a good drawer",
         {DrawerWrite{12, {{100, "good"}}, {}, {}}, DrawerWrite{0, {}, {}, {2}}},
         eINVARG},
    };
    std::map<KIV_SLOT, Bytes> pending;
    KIV_SLOT slot = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The transaction's own work before the refusal.
        pending[slot] = "pending " + std::to_string(slot);
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{slot, pending[slot]}}, {}, {}}}));
        ++slot;
        const auto files = filesOf(path_);
        EXPECT_EQ(c.want, write(0, c.drawers));
        if (disk()) {
            EXPECT_EQ(files, filesOf(path_)) << "the refused call wrote to the files";
        }
        std::vector<KIV_SLOT> slots{100};
        for (const auto &[s, b] : pending) slots.push_back(s);
        EXPECT_EQ(expect(pending, slots), read(0, 12, slots));
        for (const auto &[d, b] : zeros) EXPECT_EQ(expect({{0, b}}, {0}), read(0, d, {0})) << "drawer " << d;
    }
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    std::vector<KIV_SLOT> slots;
    for (const auto &[s, b] : pending) slots.push_back(s);
    EXPECT_EQ(expect(pending, slots), read(1, 12, slots));
    if (disk()) {
        reopen();
        EXPECT_EQ(expect(pending, slots), read(1, 12, slots));
        for (const auto &[d, b] : zeros) EXPECT_EQ(expect({{0, b}}, {0}), read(1, d, {0})) << "drawer " << d;
    }
}

// Item zero of a drawer the open does not read is the core's alone.
TEST_P(ItemWriteCheckTest, UserDrawersTakeAnyItemZero) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{5, {{0, "not decoded here"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    if (disk()) reopen();
    EXPECT_EQ(expect({{0, "not decoded here"}}, {0}), read(1, 5, {0}));
}

INSTANTIATE_TEST_SUITE_P(Media, ItemWriteCheckTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
