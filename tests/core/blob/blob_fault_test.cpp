// blob_fault_test.cpp - every allocation of a blob change failing in turn,
// each attempt in a nested mark: a write that overwrites across a chunk
// boundary and appends new chunks, the first write into a NULL column, a
// character write of other byte lengths, truncations and a deletion. Each
// failure gives a code, holds no item and keeps no memory once the mark is
// rolled back, and the rollback restores the chunks, the blob index and
// the row; the change then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "blob_fixture.h"

namespace kivtest {
namespace {

// What a reader sees of row 1's blob: its chunks, the column's index
// entries and the row's status of the column.
using BlobState = std::tuple<std::vector<ChunkView>, uint64_t, int>;

struct BlobFaultCase {
    const char *name;
    const char *column;
    std::string initial; // written first (empty: the column stays NULL)
    uint64_t at;         // where the position stands before the change
    std::function<KIV_RETCODE(BLOB_INFO *, KIV_ERR)> op;
};

std::string bytesOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

std::string mixedText(size_t chars) {
    static const char *const kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += kChars[i % 4];
    return s;
}

std::function<KIV_RETCODE(BLOB_INFO *, KIV_ERR)> writing(std::string data) {
    return [data](BLOB_INFO *bi, KIV_ERR e) { return blobwrite(bi, e, data.data(), data.size()); };
}

class BlobFaults : public BlobTest {
  protected:
    BlobState state(const char *column) {
        return {chunks(column, 1), check(column).entries, static_cast<int>(columnStatus(column, 1))};
    }

    void run(const BlobFaultCase &c) {
        SCOPED_TRACE(c.name);
        BLOB_INFO *bi = position(c.column, 1);
        ASSERT_NE(nullptr, bi);
        if (!c.initial.empty()) {
            ASSERT_EQ(sOKAY, write(bi, c.initial));
        }
        MarkFaultLoop<BlobState> loop;
        loop.name = c.name;
        loop.db = db_;
        loop.dbi = dbi();
        // A rollback unbinds the position: it is bound again and placed
        // before every call, with no fault armed.
        loop.prepare = [&] {
            ASSERT_EQ(sOKAY, validateBlobInfo(bi, 1, err(), dbi()));
            ASSERT_EQ(sOKAY, blobseek(static_cast<int64_t>(c.at), B_START, bi, err()));
        };
        loop.op = [&] { return c.op(bi, err()); };
        loop.state = [&] { return state(c.column); };
        loop.memory = [&] { return markFaultMemory(db_, dbi()); };
        loop.check = [&] { (void)check(c.column); };
        runMarkFaultLoop(loop);
    }
};

TEST_F(BlobFaults, EveryAllocationOfABlobChangeFailing) {
    const BlobFaultCase cases[] = {
        {"overwrite across a boundary and append", "b", bytesOf(10000), 3998, writing(bytesOf(9000))},
        {"first write into a NULL column", "b", "", 0, writing(bytesOf(4500))},
        {"characters of other lengths", "c", mixedText(4003), 3997, writing(mixedText(7) + "zz")},
        {"truncate inside a chunk", "b", bytesOf(10000), 4500,
         [](BLOB_INFO *bi, KIV_ERR e) { return blobtruncate(bi, e); }},
        {"truncate to empty", "c", mixedText(5000), 0, [](BLOB_INFO *bi, KIV_ERR e) { return blobtruncate(bi, e); }},
        {"delete", "b", bytesOf(8001), 0, [](BLOB_INFO *bi, KIV_ERR e) { return doBlobDelete(bi, e); }},
    };
    for (const BlobFaultCase &c : cases) {
        openBlobs();
        ASSERT_NO_FATAL_FAILURE(run(c));
        closeKeys();
    }
}

} // namespace
} // namespace kivtest
