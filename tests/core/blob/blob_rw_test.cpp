// blob_rw_test.cpp - blob positions, reads, writes, truncations and
// deletions on a BLOB and a CLOB column: the chunk layout they leave, the
// codes of the edges, and the whole-structure checker meeting damage.
#include <string>
#include <vector>

#include "blob_fixture.h"

namespace kivtest {
namespace {
namespace blob_rw_test {

using BlobRw = BlobTest;

// The factor 131 shares no divisor with the prime 251, so the pattern repeats only after 251
// bytes: with seed 1 it starts 7, 138, 18. As 4000 is no multiple of 251, neighbouring chunks
// start at different points of the pattern, and a chunk swapped or shifted shows up when contents
// are compared.
std::string bytesOf(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) % 251);
    return s;
}

// Keeps the order in which the chunks were given, so comparing the result with a literal list
// checks their order as well as their lengths.
std::vector<uint64_t> unitsOf(const std::vector<ChunkView> &cs) {
    std::vector<uint64_t> u;
    for (const auto &c : cs) u.push_back(c.units);
    return u;
}

TEST_F(BlobRw, TenThousandBytesMakeThreeChunks) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    const std::string data = bytesOf(10000);
    ASSERT_EQ(sOKAY, write(bi, data));
    EXPECT_EQ(10000u, bi->size);
    // A write leaves the position behind its last unit; later tests rely on this when they read or
    // append without seeking.
    EXPECT_EQ(10000u, bi->pos);
    const auto cs = chunks("b", 1);
    ASSERT_EQ(3u, cs.size());
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(i, cs[i].seq);
    // A chunk is filled to 4000 units before the next one starts, so 10000 bytes split into 4000 +
    // 4000 + 2000 and only the last may be short.
    EXPECT_EQ((std::vector<uint64_t>{4000, 4000, 2000}), unitsOf(cs));
    EXPECT_EQ(data, readAll(bi));
    const BLOB_CHECK_INFO info = check("b");
    EXPECT_EQ(3u, info.entries);
    EXPECT_EQ(1u, info.blobs);
    EXPECT_EQ(10000u, info.units);
    EXPECT_EQ(vsOKAY, columnStatus("b", 1));
    // Another row's blob is apart from it.
    BLOB_INFO *other = nullptr;
    ASSERT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, nullptr, blobCol("b"), dbi(), db_->head.mtag, &other));
    EXPECT_EQ(bi, other) << "one position per (cursor, column)";
    // Binding the same position to row 2 replaces what it held for row 1: the size falls from
    // 10000 to 0, and hasValue is 0 because nothing was written to that row.
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 2, err(), dbi()));
    EXPECT_EQ(0u, bi->size);
    EXPECT_EQ(0, bi->hasValue);
}

TEST_F(BlobRw, OverwriteAcrossAChunkBoundaryKeepsTheSize) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    std::string model = bytesOf(10000);
    ASSERT_EQ(sOKAY, write(bi, model));
    // From 3998, two of the five bytes land in the first chunk and three in the second, so the
    // write ends at 4003 with both chunks still full.
    ASSERT_EQ(sOKAY, blobseek(3998, B_START, bi, err()));
    ASSERT_EQ(sOKAY, write(bi, "ABCDE"));
    model.replace(3998, 5, "ABCDE");
    EXPECT_EQ(10000u, bi->size);
    EXPECT_EQ(4003u, bi->pos);
    EXPECT_EQ(model, readAll(bi));
    EXPECT_EQ((std::vector<uint64_t>{4000, 4000, 2000}), unitsOf(chunks("b", 1)));
}

TEST_F(BlobRw, SeeksAndTheirLimits) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    ASSERT_EQ(sOKAY, write(bi, bytesOf(10000)));
    // The position is set to from before each seek. The size itself is a legal target (10000) and
    // one past it is not (10001, or 5 + 9996). A refused seek has to leave the position where it
    // was, which is why to equals from in those rows.
    struct Case {
        int64_t offset;
        int origin;
        uint64_t from;
        KIV_RETCODE rc;
        uint64_t to;
    } cases[] = {
        {0, B_START, 5, sOKAY, 0},
        {10000, B_START, 5, sOKAY, 10000},
        {10001, B_START, 5, eBLOBBADPOSITION, 5},
        {-10, B_END, 5, sOKAY, 9990},
        {1, B_END, 5, eBLOBBADPOSITION, 5},
        {-10001, B_END, 5, eBLOBBADPOSITION, 5},
        {3, B_CURRENT, 5, sOKAY, 8},
        {-5, B_CURRENT, 5, sOKAY, 0},
        {-6, B_CURRENT, 5, eBLOBBADPOSITION, 5},
        {9996, B_CURRENT, 5, eBLOBBADPOSITION, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        // Set directly rather than by a seek, so no case depends on where the one before it ended.
        bi->pos = c.from;
        EXPECT_EQ(c.rc, blobseek(c.offset, c.origin, bi, err()));
        EXPECT_EQ(c.to, bi->pos);
    }
    // Seeking to the size and writing appends.
    ASSERT_EQ(sOKAY, blobseek(0, B_END, bi, err()));
    // The last chunk holds 2000 units and has room, so the three bytes extend it to 2003 instead
    // of starting a fourth chunk.
    ASSERT_EQ(sOKAY, write(bi, "xyz"));
    EXPECT_EQ(10003u, bi->size);
    EXPECT_EQ((std::vector<uint64_t>{4000, 4000, 2003}), unitsOf(chunks("b", 1)));
}

TEST_F(BlobRw, ReadsAtTheEndAndIntoNoRoom) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    char buf[16];
    // Both counts start at 9 so that the zeros expected below must have been stored by the call,
    // even though it returns sNOTFOUND.
    size_t bytes = 9, items = 9;
    // An empty blob: the end at once.
    EXPECT_EQ(sNOTFOUND, blobread(buf, sizeof buf, &bytes, &items, bi, err()));
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(0u, items);
    ASSERT_EQ(sOKAY, write(bi, "hello"));
    // No seek is needed to reach the end: the write left the position at 5, the size.
    EXPECT_EQ(sNOTFOUND, blobread(buf, sizeof buf, &bytes, &items, bi, err()));
    ASSERT_EQ(sOKAY, blobseek(1, B_START, bi, err()));
    // Zero bytes before the end come back as sOKAY, while the end itself is sNOTFOUND. A reading
    // loop must therefore stop on the code, not on a count of zero.
    EXPECT_EQ(sOKAY, blobread(buf, 0, &bytes, &items, bi, err()));
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(1u, bi->pos);
    EXPECT_EQ(sOKAY, blobread(buf, 3, &bytes, &items, bi, err()));
    EXPECT_EQ("ell", std::string(buf, bytes));
    EXPECT_EQ(3u, items);
    EXPECT_EQ(4u, bi->pos);
}

TEST_F(BlobRw, TruncationsLeaveTheChunksTheyShould) {
    // Cutting on a chunk boundary must not leave an empty chunk behind: 8000 gives two full
    // chunks, whereas 4500 keeps 500 units of the second.
    struct Case {
        uint64_t at;
        std::vector<uint64_t> units;
    } cases[] = {
        {10000, {4000, 4000, 2000}},
        {8000, {4000, 4000}},
        {4500, {4000, 500}},
        {4000, {4000}},
        {3999, {3999}},
        {1, {1}},
    };
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    const std::string data = bytesOf(10000, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at));
        // The cases share one blob, so each first writes all 10000 bytes from the start, over
        // whatever the previous cut left.
        ASSERT_EQ(sOKAY, blobseek(0, B_START, bi, err()));
        ASSERT_EQ(sOKAY, write(bi, data));
        ASSERT_EQ(sOKAY, blobseek(static_cast<int64_t>(c.at), B_START, bi, err()));
        ASSERT_EQ(sOKAY, blobtruncate(bi, err()));
        EXPECT_EQ(c.at, bi->size);
        EXPECT_EQ(c.units, unitsOf(chunks("b", 1)));
        EXPECT_EQ(data.substr(0, c.at), readAll(bi));
        // The checker's total covers the whole column; it equals the cut size because row 1 holds
        // the only blob here.
        EXPECT_EQ(c.at, check("b").units);
        // The size found on binding again is the same.
        blob_reset(db_, blobCol("b"));
        ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
        EXPECT_EQ(c.at, bi->size);
    }
}

TEST_F(BlobRw, TruncatingAtZeroLeavesAnEmptyValue) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    ASSERT_EQ(sOKAY, write(bi, bytesOf(9000)));
    ASSERT_EQ(sOKAY, blobseek(0, B_START, bi, err()));
    ASSERT_EQ(sOKAY, blobtruncate(bi, err()));
    EXPECT_EQ(0u, bi->size);
    EXPECT_TRUE(chunks("b", 1).empty());
    EXPECT_EQ(0u, check("b").entries) << "no index entry is left";
    // Empty, not NULL: in the position, in the row and after binding again.
    EXPECT_EQ(1, bi->hasValue);
    EXPECT_EQ(vsNOVAL, columnStatus("b", 1));
    blob_reset_all(db_);
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
    EXPECT_EQ(1, bi->hasValue);
    EXPECT_EQ(0u, bi->size);
}

TEST_F(BlobRw, AnEmptyWriteIsAValueOfSizeZero) {
    openBlobs();
    BLOB_INFO *bi = position("c", 2);
    // The size is 0 for a NULL and for an empty value alike; hasValue and the column status tell
    // them apart.
    EXPECT_EQ(0, bi->hasValue) << "a new row's column is NULL";
    EXPECT_EQ(vsNULL, columnStatus("c", 2));
    // A write of no bytes is not a no-op: it turns the column from vsNULL to vsNOVAL.
    ASSERT_EQ(sOKAY, blobwrite(bi, err(), "", 0));
    EXPECT_EQ(1, bi->hasValue);
    EXPECT_EQ(vsNOVAL, columnStatus("c", 2));
    blob_reset_all(db_);
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 2, err(), dbi()));
    EXPECT_EQ(1, bi->hasValue);
    EXPECT_EQ(0u, bi->size);
    char buf[4];
    size_t bytes = 0, items = 0;
    EXPECT_EQ(sNOTFOUND, blobread(buf, sizeof buf, &bytes, &items, bi, err()));
}

TEST_F(BlobRw, DeletingTheBlobRemovesEveryChunk) {
    openBlobs();
    BLOB_INFO *bi = position("b", 1);
    ASSERT_EQ(sOKAY, write(bi, bytesOf(12345)));
    BLOB_INFO *b3 = position("b", 3, nullptr);
    ASSERT_EQ(bi, b3);
    ASSERT_EQ(sOKAY, write(b3, bytesOf(100)));
    // Both names point to one position, now bound to row 3. Without binding it to row 1 again, the
    // deletion below would hit row 3's blob.
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
    ASSERT_EQ(sOKAY, doBlobDelete(bi, err()));
    EXPECT_EQ(0u, bi->size);
    // Deletion clears hasValue, unlike truncation at zero, which leaves an empty value.
    EXPECT_EQ(0, bi->hasValue);
    EXPECT_TRUE(chunks("b", 1).empty());
    EXPECT_EQ(1u, chunks("b", 3).size()) << "row 3's blob stays";
    const BLOB_CHECK_INFO info = check("b");
    EXPECT_EQ(1u, info.blobs);
    EXPECT_EQ(100u, info.units);
}

// Two cursors' positions on one blob: a change through one is seen by the
// other, which is pulled back when the blob shrinks under it.
TEST_F(BlobRw, OtherPositionsOnTheBlobFollowAChange) {
    openBlobs();
    CURSOR_HEAD c1{}, c2{};
    BLOB_INFO *a = position("b", 1, &c1);
    BLOB_INFO *b = position("b", 1, &c2);
    ASSERT_NE(a, b);
    ASSERT_EQ(sOKAY, write(a, bytesOf(6000)));
    EXPECT_EQ(6000u, b->size);
    EXPECT_EQ(1, b->hasValue);
    // Put beyond the coming cut on purpose: when the other position truncates at 100, this one
    // must fall from 5000 to 100.
    ASSERT_EQ(sOKAY, blobseek(5000, B_START, b, err()));
    ASSERT_EQ(sOKAY, blobseek(100, B_START, a, err()));
    ASSERT_EQ(sOKAY, blobtruncate(a, err()));
    EXPECT_EQ(100u, b->size);
    EXPECT_EQ(100u, b->pos);
    // Removing one cursor's position leaves the other.
    blobRemoveFcn(db_, &c1, blobCol("b"));
    BLOB_INFO *gone = nullptr;
    EXPECT_EQ(sNOTFOUND, blobGetInfo(db_->btBlobInfo, &c1, blobCol("b"), dbi(), nullptr, &gone));
    BLOB_INFO *kept = nullptr;
    EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, &c2, blobCol("b"), dbi(), nullptr, &kept));
    EXPECT_EQ(b, kept);
}

TEST_F(BlobRw, CharacterBlobsCountCharacters) {
    openBlobs();
    BLOB_INFO *bi = position("c", 1);
    // 3998 one-byte characters, then the euro sign (3 bytes) and more.
    std::string text(3998, 'a');
    text += "\xE2\x82\xAC"
            "bcd\xC3\xA9"
            "fg";
    ASSERT_EQ(sOKAY, write(bi, text));
    // The count is 3998 + 1 + 3 + 1 + 2 = 4005 characters, although the text has 4008 bytes. The
    // first chunk ends after 'b', and the second holds the five characters from 'c' on.
    EXPECT_EQ(4005u, bi->size);
    EXPECT_EQ((std::vector<uint64_t>{4000, 5}), unitsOf(chunks("c", 1)));
    // Overwriting one character with one of another length keeps the rest.
    ASSERT_EQ(sOKAY, blobseek(3998, B_START, bi, err()));
    ASSERT_EQ(sOKAY, write(bi, "Z"));
    ASSERT_EQ(sOKAY, blobseek(4000, B_START, bi, err()));
    ASSERT_EQ(sOKAY, write(bi, "\xF0\x9F\x98\x80")); // 'c' becomes a 4-byte character
    std::string expect(3998, 'a');
    expect += "Zb\xF0\x9F\x98\x80"
              "d\xC3\xA9"
              "fg";
    EXPECT_EQ(4005u, bi->size);
    EXPECT_TRUE(expect == readAll(bi, 7));
    EXPECT_EQ((std::vector<uint64_t>{4000, 5}), unitsOf(chunks("c", 1)));
    // A buffer too small for the next character copies none of it.
    ASSERT_EQ(sOKAY, blobseek(4000, B_START, bi, err()));
    char buf[3];
    size_t bytes = 9, items = 9;
    // The next character takes four bytes and the buffer has three. The result is sOKAY with
    // nothing copied, not the end, so repeating the call with this buffer would make no progress.
    EXPECT_EQ(sOKAY, blobread(buf, sizeof buf, &bytes, &items, bi, err()));
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(0u, items);
    EXPECT_EQ(4000u, bi->pos);
    // Invalid UTF-8 is refused before anything changes.
    const auto before = chunks("c", 1);
    ASSERT_EQ(sOKAY, blobseek(10, B_START, bi, err()));
    // The lead byte C3 needs a continuation byte and '(' is none. The valid "ok" before it must
    // not be stored either, so the text is checked as a whole first.
    EXPECT_EQ(eINVUTF, write(bi, std::string("ok\xC3(", 4)));
    EXPECT_EQ(eINVUTF, write(bi, std::string("\xFF")));
    EXPECT_EQ(before, chunks("c", 1));
    EXPECT_EQ(10u, bi->pos);
    blob_reset_all(db_);
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
    EXPECT_EQ(4005u, bi->size);
}

// A nested mark rolled back takes its chunks with it and unbinds the
// positions of the column, which find the size before the mark again.
TEST_F(BlobRw, ARollbackRestoresTheChunksAndUnbinds) {
    openBlobs();
    BLOB_INFO *bi = position("c", 1);
    const std::string text = "\xE2\x82\xAC" + std::string(4100, 'q');
    ASSERT_EQ(sOKAY, write(bi, text));
    const auto before = chunks("c", 1);
    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "m", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    ASSERT_EQ(sOKAY, blobseek(2, B_START, bi, err()));
    // Inside the mark the blob grows from 4101 to 2 + 9000 = 9002 characters; the rollback must
    // bring back the two chunks of 4000 and 101.
    ASSERT_EQ(sOKAY, write(bi, std::string(9000, 'w')));
    EXPECT_EQ(9002u, bi->size);
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    EXPECT_EQ(nullptr, bi->dbi) << "unbound by the rollback";
    EXPECT_EQ(before, chunks("c", 1));
    EXPECT_EQ(2u, check("c").entries);
    ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
    EXPECT_EQ(4101u, bi->size);
    EXPECT_TRUE(text == readAll(bi));
}

TEST_F(BlobRw, BindingToAMissingRowFails) {
    openBlobs();
    BLOB_INFO *bi = nullptr;
    ASSERT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, nullptr, blobCol("b"), dbi(), db_->head.mtag, &bi));
    // Obtaining the position succeeds without naming a row; the row is looked up only on binding,
    // so the missing one is reported here.
    EXPECT_EQ(eDELETED, validateBlobInfo(bi, 77, err(), dbi()));
    EXPECT_EQ(nullptr, bi->dbi) << "left unbound";
}

// The checker against damage made by hand in row 1's stored chunks, beside
// a sound blob in row 3.
TEST_F(BlobRw, TheCheckerFindsDamage) {
    struct Case {
        const char *what;
        void (*damage)(KIV_CHUNK *c);
        // The chunk's sequence number in row 1's blob of 9000 bytes: 0 and 1 are full, 2 holds the
        // last 1000. A short chunk is damage only before the last, hence one unit is taken from
        // chunk 0.
        size_t which;
    } cases[] = {
        {"a middle chunk one unit short", [](KIV_CHUNK *c) { c->len -= 1; }, 0},
        {"a chunk of another sequence", [](KIV_CHUNK *c) { c->seq = 7; }, 1},
        {"a chunk of another row", [](KIV_CHUNK *c) { c->owner = 2; }, 2},
        {"a chunk of no units", [](KIV_CHUNK *c) { c->len = 0; }, 2},
        {"a chunk of too many units", [](KIV_CHUNK *c) { c->len = 4001; }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        openBlobs();
        BLOB_INFO *bi = position("b", 3);
        ASSERT_EQ(sOKAY, write(bi, bytesOf(4500)));
        ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
        ASSERT_EQ(sOKAY, write(bi, bytesOf(9000)));
        KIV_SLOT cs = 0;
        // The index entry only leads to the stored chunk. The damage changes the chunk and not the
        // index, so a changed owner or sequence disagrees with the entry that found it.
        ASSERT_EQ(sOKAY, blobindex_find(blobCol("b"), 1, c.which, &cs, err(), dbi()));
        KIV_CHUNK *chunk = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_chunk(blobCol("b"), cs, PGHOLD_W, &chunk, &h, nullptr, err(), dbi()));
        if (chunk->len < 4001) {
            // Room for a longer length, as the stored bytes would have.
            auto *more = static_cast<uint8_t *>(PSP_GET_MEM(4001, chunk->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
            ASSERT_NE(nullptr, more);
            // The length counts units, which are bytes in this BLOB column. The copy comes before
            // the old block is freed and before the damage alters the length.
            std::memcpy(more, chunk->bytes, chunk->len);
            PSP_FREE_MEM(chunk->bytes, chunk->tag);
            chunk->bytes = more;
        }
        c.damage(chunk);
        ASSERT_EQ(sOKAY, dio_write(h));
        EXPECT_EQ(eDBCORRUPTED, blob_check(blobCol("b"), err(), dbi(), nullptr));
        EXPECT_EQ(eDBCORRUPTED, blob_check_row(blobCol("b"), 1, err(), dbi(), nullptr));
        BLOB_CHECK_INFO other{};
        // Damage in one row must not fail the check of another, even though the check of the whole
        // column fails.
        EXPECT_EQ(sOKAY, blob_check_row(blobCol("b"), 3, err(), dbi(), &other)) << "another row's blob is sound";
        EXPECT_EQ(4500u, other.units);
        closeKeys();
    }
}

} // namespace blob_rw_test
} // namespace
} // namespace kivtest
