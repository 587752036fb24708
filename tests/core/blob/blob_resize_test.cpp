// blob_resize_test.cpp - setting a blob's size (cut, or grown with zero
// units) and replacing its whole content, on a BLOB and a CLOB column: the
// content and chunks they leave, and the row's column state.
#include <string>
#include <vector>

#include "blob_fixture.h"

namespace kivtest {
namespace {

using BlobResize = BlobTest;

// Each case starts from row 1's blob holding before, sets the size and
// expects the content after.
TEST_F(BlobResize, SizesCutOrGrowWithZeros) {
    openBlobs();
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char *name;
        const char *column;
        std::string before;
        uint64_t size;
        std::string after;
    };
    const Case cases[] = {
        {"the same size", "b", std::string(5000, 'x'), 5000, std::string(5000, 'x')},
        {"cut within a chunk", "b", std::string(5000, 'x'), 4500, std::string(4500, 'x')},
        {"cut at a chunk's end", "b", std::string(9000, 'x'), 4000, std::string(4000, 'x')},
        {"cut to nothing", "b", "abc", 0, ""},
        {"grown across chunks", "b", "abc", 9000, "abc" + std::string(8997, '\0')},
        {"grown from nothing", "b", "", 10, std::string(10, '\0')},
        {"characters cut", "c", euro + euro + euro, 2, euro + euro},
        {"characters grown", "c", euro, 4003, euro + std::string(4002, '\0')},
    };
    KIV_SLOT slot = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BLOB_INFO *bi = position(c.column, slot);
        ASSERT_EQ(sOKAY, write(bi, c.before));
        ASSERT_EQ(sOKAY, dbiSetBlobSize(bi, c.size, err()));
        EXPECT_EQ(c.size, bi->size);
        EXPECT_EQ(1, bi->hasValue);
        EXPECT_TRUE(c.after == readAll(bi)) << readAll(bi).size();
        EXPECT_EQ(c.size == 0 ? vsNOVAL : vsOKAY, columnStatus(c.column, slot));
        BLOB_CHECK_INFO info{};
        ASSERT_EQ(sOKAY, blob_check_row(blobCol(c.column), slot, err(), dbi(), &info));
        EXPECT_EQ(c.size, info.units);
        slot = slot % 3 + 1; // a fresh row for the next case
        ASSERT_EQ(sOKAY, dbiSetBlobSize(position(c.column, slot), 0, err()));
    }
    check("b");
    check("c");
}

// A replacement leaves exactly the new content, whatever was there: longer
// or shorter, in bytes or in characters of several bytes (where a length in
// bytes is no length in characters), empty, or over a NULL blob.
TEST_F(BlobResize, AReplacementLeavesExactlyTheNewContent) {
    openBlobs();
    const std::string e = "\xC3\xA9";
    struct Case {
        const char *name;
        const char *column;
        std::string before; // "" with null: the column is NULL
        bool null;
        std::string value;
        std::vector<uint64_t> units; // of the chunks after
    };
    const Case cases[] = {
        {"a longer blob", "b", std::string(300, 'o'), false, std::string(9100, 'n'), {4000, 4000, 1100}},
        {"a shorter blob", "b", std::string(9100, 'o'), false, std::string(4001, 'n'), {4000, 1}},
        {"an empty blob", "b", std::string(9100, 'o'), false, "", {}},
        {"over a NULL blob", "b", "", true, "new", {3}},
        {"fewer characters than bytes", "c", std::string(100, 'o'), false, e + e + e, {3}},
        {"more characters", "c", e, false, std::string(4000, 'x') + e + e, {4000, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "t", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        BLOB_INFO *bi = position(c.column, 1);
        if (!c.null) {
            ASSERT_EQ(sOKAY, write(bi, c.before));
        }
        ASSERT_EQ(sOKAY, blobseek(0, B_START, bi, err())) << "the replacement starts anywhere";
        ASSERT_EQ(sOKAY, dbiReplaceBlob(dbi(), bi, 1, c.value.data(), c.value.size(), err()));
        EXPECT_TRUE(c.value == readAll(bi));
        std::vector<uint64_t> units;
        for (const ChunkView &v : chunks(c.column, 1)) units.push_back(v.units);
        EXPECT_EQ(c.units, units);
        EXPECT_EQ(c.value.empty() ? vsNOVAL : vsOKAY, columnStatus(c.column, 1));
        check(c.column);
        ASSERT_EQ(sOKAY, transEndRollback(mark));
    }
}

} // namespace
} // namespace kivtest
