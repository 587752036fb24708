// cursor_api_blob_test.cpp - the public calls on large-object columns of a
// cursor's current row: a blob written across chunk boundaries, grown past
// its end, read back and cut; a character blob counted in characters; reads
// across the end with and without a byte count; NULL columns; a size set
// through one cursor as the others see it; and every call's refusals as one
// table.
//
// Table doc (k, data BLOB, note CLOB) is added to the cursor API fixture's
// schema, with rows 1 and 2 (k 1 and 2, both objects NULL).
#include <functional>
#include <string>
#include <vector>

#include "cursor_api_fixture.h"
#include "kivcursorlinks.h"

namespace {

using kivtest::i32;

// Text of 1, 2 and 3 bytes per character: 8 characters, 14 bytes; the
// characters start at bytes 0, 1, 3, 4, 7, 8, 10 and 13.
const std::string kText = "a\xc3\xa9z\xe2\x82\xac"
                          "b\xc3\xa9\xe2\x82\xac"
                          "c";

class CursorApiBlob : public kivtest::CursorApiTest {
  protected:
    CursorApiBlob() { ddl_ += "CREATE TABLE doc (k INT32, data BLOB, note CLOB);\n"; }
    void SetUp() override {
        CursorApiTest::SetUp();
        if (HasFatalFailure()) return;
        for (int32_t k : {1, 2}) ASSERT_EQ(sOKAY, insert("doc", {{"k", i32(k)}}));
        calls_.clear();
    }

    KIV_COLUMN_ID data() const { return colId("data", "doc"); }
    KIV_COLUMN_ID note() const { return colId("note", "doc"); }
    KIV_CURSOR docAt(KIV_SLOT slot) { return at(slot, "doc"); }

    // The whole blob as the public calls read it ("rc<code>" for a refusal).
    std::string blob(KIV_CURSOR c, KIV_COLUMN_ID column) {
        BLOBSIZE_T size = 0;
        KIV_RETCODE rc = kiv_cursorGetBlobSize(c, column, &size);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        std::string out(static_cast<size_t>(size) * 4 + 1, '?');
        size_t got = 0;
        rc = kiv_cursorReadBlob(c, column, 0, out.data(), out.size(), &got);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        out.resize(got);
        return out;
    }
    KIV_RETCODE lastCallback() const { return calls_.empty() ? sOKAY : calls_.back().code; }
};

// Byte i of the test pattern.
char patternAt(size_t i) { return static_cast<char>('A' + (i * 7 + i / 251) % 26); }
std::string pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = patternAt(from + i);
    return s;
}

TEST_F(CursorApiBlob, ABlobIsWrittenReadGrownAndCut) {
    KIV_CURSOR c = docAt(1);
    const std::string first = pattern(0, 10000); // three chunks
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(c, data(), 0, first.data(), first.size()));
    BLOBSIZE_T size = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetBlobSize(c, data(), &size));
    EXPECT_EQ(10000u, size);
    // Across the first chunk boundary, from a fresh cursor on the row.
    KIV_CURSOR reader = docAt(1);
    std::string part(20, '\0');
    ASSERT_EQ(sOKAY, kiv_cursorReadBlob(reader, data(), 3990, part.data(), part.size(), nullptr));
    EXPECT_EQ(pattern(3990, 20), part);
    // Overwritten in the middle, and written past the end: the gap reads as
    // zero bytes.
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(c, data(), 7998, "xyzw", 4));
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(c, data(), 12000, "end", 3));
    std::string expected = first;
    expected.replace(7998, 4, "xyzw");
    expected += std::string(2000, '\0') + "end";
    EXPECT_EQ(expected, blob(reader, data()));
    // Cut, then grown with zeros.
    ASSERT_EQ(sOKAY, kiv_cursorSetBlobSize(c, data(), 4001));
    EXPECT_EQ(expected.substr(0, 4001), blob(reader, data()));
    ASSERT_EQ(sOKAY, kiv_cursorSetBlobSize(c, data(), 4003));
    EXPECT_EQ(expected.substr(0, 4001) + std::string(2, '\0'), blob(reader, data()));
    // The other row's blob is untouched, and what was written stays after
    // the commit.
    BLOBSIZE_T other = 0;
    EXPECT_EQ(sNULLVAL, kiv_cursorGetBlobSize(docAt(2), data(), &other));
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ(expected.substr(0, 4001) + std::string(2, '\0'), blob(docAt(1), data()));
}

TEST_F(CursorApiBlob, ReadingAcrossTheEndNeedsTheByteCount) {
    KIV_CURSOR c = docAt(1);
    const std::string bytes = pattern(0, 50);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(c, data(), 0, bytes.data(), bytes.size()));
    ASSERT_EQ(sOKAY, kiv_cursorUpdateClob(c, note(), 0, kText.data(), kText.size()));
    struct Case {
        const char *what;
        std::function<KIV_RETCODE(size_t *)> read;
        std::string expected; // what a counted read gives
    };
    std::string buf(64, '?');
    const Case cases[] = {
        {"blob", [&](size_t *out) { return kiv_cursorReadBlob(c, data(), 40, buf.data(), 20, out); }, bytes.substr(40)},
        {"character blob", [&](size_t *out) { return kiv_cursorReadClob(c, note(), 6, buf.data(), 20, out, nullptr); },
         kText.substr(10)},
        {"character blob, W form",
         [&](size_t *out) { return kiv_cursorReadWClob(c, note(), 6, buf.data(), 20, out, nullptr); },
         kText.substr(10)},
        {"at the very end", [&](size_t *out) { return kiv_cursorReadBlob(c, data(), 50, buf.data(), 20, out); }, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        size_t got = 99;
        buf.assign(64, '?');
        ASSERT_EQ(sOKAY, k.read(&got));
        EXPECT_EQ(k.expected.size(), got);
        EXPECT_EQ(k.expected, buf.substr(0, got));
        calls_.clear();
        EXPECT_EQ(eBLOBBADSIZE, k.read(nullptr));
        EXPECT_EQ(eBLOBBADSIZE, lastCallback());
    }
    // A read that fills the room exactly needs no count.
    std::string exact(10, '\0');
    EXPECT_EQ(sOKAY, kiv_cursorReadBlob(c, data(), 40, exact.data(), exact.size(), nullptr));
    EXPECT_EQ(bytes.substr(40), exact);
    // Beyond the end is no position at all.
    size_t got = 0;
    EXPECT_EQ(eBLOBBADPOSITION, kiv_cursorReadBlob(c, data(), 51, buf.data(), 1, &got));
}

TEST_F(CursorApiBlob, ACharacterBlobCountsCharacters) {
    KIV_CURSOR c = docAt(2);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateClob(c, note(), 0, kText.data(), kText.size()));
    BLOBSIZE_T chars = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetClobSize(c, note(), &chars));
    EXPECT_EQ(8u, chars);
    ASSERT_EQ(sOKAY, kiv_cursorGetBlobSize(c, note(), &chars));
    EXPECT_EQ(8u, chars);
    // From character 1, in a room of 8 bytes that the fifth character (bytes
    // 8 and 9) does not fit: whole characters only.
    std::string buf(8, '?');
    size_t bytes = 0, read = 0;
    ASSERT_EQ(sOKAY, kiv_cursorReadClob(c, note(), 1, buf.data(), 8, &bytes, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(kText.substr(1, 7), buf.substr(0, bytes));
    // The W forms are the same calls; a write at a character offset.
    ASSERT_EQ(sOKAY, kiv_cursorUpdateWClob(c, note(), 3, "\xc3\xb6", 2));
    std::string expected = kText;
    expected.replace(4, 3, "\xc3\xb6");
    EXPECT_EQ(expected, blob(c, note()));
    ASSERT_EQ(sOKAY, kiv_cursorSetClobSize(c, note(), 4));
    EXPECT_EQ(expected.substr(0, 6), blob(c, note()));
    ASSERT_EQ(sOKAY, kiv_cursorGetClobSize(c, note(), &chars));
    EXPECT_EQ(4u, chars);
    calls_.clear();
    EXPECT_EQ(eINVUTF, kiv_cursorUpdateClob(c, note(), 0, "\xc3", 1)) << "half a character";
    EXPECT_EQ(eINVUTF, lastCallback());
    EXPECT_EQ(expected.substr(0, 6), blob(c, note()));
}

// A character blob as text: its characters, cut (whole characters, the
// terminator inside the room) when the room is short; NULL writes nothing.
TEST_F(CursorApiBlob, ACharacterBlobReadsAsText) {
    KIV_CURSOR c = docAt(1);
    std::string text;
    while (text.size() < 3000) text += kText;
    text.resize(3000 - 1);
    text += 'z';
    ASSERT_EQ(sOKAY, kiv_cursorUpdateClob(c, note(), 0, text.data(), text.size()));
    std::string buf(4000, '?');
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoString(c, note(), buf.data(), buf.size(), &out));
    EXPECT_EQ(text.size() + 1, out);
    EXPECT_EQ(text, std::string(buf.c_str()));
    // A room of 10 bytes: 9 for text, and the character at byte 8 takes 2.
    buf.assign(10, '?');
    EXPECT_EQ(sTRUNCATE, kiv_cursorReadColumnIntoString(c, note(), buf.data(), buf.size(), &out));
    EXPECT_EQ(kText.substr(0, 8), std::string(buf.c_str()));
    EXPECT_EQ(9u, out);
    EXPECT_EQ(sNULLVAL, kiv_cursorReadColumnIntoString(docAt(2), note(), buf.data(), buf.size(), &out));
}

TEST_F(CursorApiBlob, ANullColumnHasNoSizeUntilOneIsGiven) {
    KIV_CURSOR c = docAt(1);
    BLOBSIZE_T size = 7;
    std::string buf(4, '?');
    size_t got = 0;
    EXPECT_EQ(sNULLVAL, kiv_cursorGetBlobSize(c, data(), &size));
    EXPECT_EQ(sNULLVAL, kiv_cursorGetClobSize(c, note(), &size));
    EXPECT_EQ(sNULLVAL, kiv_cursorReadBlob(c, data(), 0, buf.data(), buf.size(), &got));
    EXPECT_EQ(7u, size);
    ASSERT_EQ(sOKAY, kiv_cursorSetBlobSize(c, data(), 0));
    ASSERT_EQ(sOKAY, kiv_cursorGetBlobSize(c, data(), &size));
    EXPECT_EQ(0u, size);
    ASSERT_EQ(sOKAY, kiv_cursorSetClobSize(c, note(), 2));
    EXPECT_EQ(std::string(2, '\0'), blob(c, note()));
}

TEST_F(CursorApiBlob, ASizeSetThroughOneCursorIsWhatTheOthersRead) {
    KIV_CURSOR writer = docAt(1);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateClob(writer, note(), 0, kText.data(), kText.size()));
    KIV_CURSOR reader = docAt(1);
    // The reader's position stands at character 5 after this read.
    std::string buf(64, '?');
    size_t bytes = 0;
    ASSERT_EQ(sOKAY, kiv_cursorReadClob(reader, note(), 0, buf.data(), 7, &bytes, nullptr));
    ASSERT_EQ(kText.substr(0, 7), buf.substr(0, bytes));
    ASSERT_EQ(sOKAY, kiv_cursorSetClobSize(writer, note(), 3));
    BLOBSIZE_T chars = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetClobSize(reader, note(), &chars));
    EXPECT_EQ(3u, chars);
    ASSERT_EQ(sOKAY, kiv_cursorReadClob(reader, note(), 0, buf.data(), buf.size(), &bytes, nullptr));
    EXPECT_EQ(kText.substr(0, 4), buf.substr(0, bytes));
    // Beyond the new end the reader finds no position.
    EXPECT_EQ(eBLOBBADPOSITION, kiv_cursorReadClob(reader, note(), 5, buf.data(), 1, &bytes, nullptr));
    ASSERT_EQ(sOKAY, kiv_cursorSetClobSize(writer, note(), 6));
    ASSERT_EQ(sOKAY, kiv_cursorReadClob(reader, note(), 3, buf.data(), buf.size(), &bytes, nullptr));
    EXPECT_EQ(std::string(3, '\0'), buf.substr(0, bytes));
}

TEST_F(CursorApiBlob, EveryCallRefusesAsOneTable) {
    KIV_CURSOR on = docAt(1);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(on, data(), 0, "abc", 3));
    ASSERT_EQ(sOKAY, kiv_cursorUpdateClob(on, note(), 0, "abc", 3));
    KIV_CURSOR notOnRow = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("doc"), &notOnRow));
    keep(notOnRow);
    // Row 2 deleted: a walk at its row id stands between rows there.
    ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(docAt(2)));
    KIV_CURSOR between = nullptr;
    ASSERT_EQ(sNOTFOUND, kiv_dbGetRowsAtRowId(db_, tableId("doc"), rid(2), &between));
    keep(between);
    calls_.clear();

    char buf[8];
    size_t n = 0;
    BLOBSIZE_T size = 0;
    // Each call with the cursor, the column and whether value is given.
    using Call = std::function<KIV_RETCODE(KIV_CURSOR, KIV_COLUMN_ID, bool)>;
    struct Named {
        const char *name;
        Call call;
        bool takesValue;
    };
    const Named calls[] = {
        {"ReadBlob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) {
             return kiv_cursorReadBlob(c, col, 0, v ? buf : nullptr, 1, &n);
         },
         true},
        {"ReadClob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) {
             return kiv_cursorReadClob(c, col, 0, v ? buf : nullptr, 1, &n, nullptr);
         },
         true},
        {"ReadWClob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) {
             return kiv_cursorReadWClob(c, col, 0, v ? buf : nullptr, 1, &n, nullptr);
         },
         true},
        {"GetBlobSize",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) { return kiv_cursorGetBlobSize(c, col, v ? &size : nullptr); },
         true},
        {"GetClobSize",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) { return kiv_cursorGetClobSize(c, col, v ? &size : nullptr); },
         true},
        {"UpdateBlob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) { return kiv_cursorUpdateBlob(c, col, 0, v ? "z" : nullptr, 1); },
         true},
        {"UpdateClob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) { return kiv_cursorUpdateClob(c, col, 0, v ? "z" : nullptr, 1); },
         true},
        {"UpdateWClob",
         [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool v) {
             return kiv_cursorUpdateWClob(c, col, 0, v ? "z" : nullptr, 1);
         },
         true},
        {"SetBlobSize", [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool) { return kiv_cursorSetBlobSize(c, col, 1); }, false},
        {"SetClobSize", [&](KIV_CURSOR c, KIV_COLUMN_ID col, bool) { return kiv_cursorSetClobSize(c, col, 1); }, false},
    };
    struct Fault {
        const char *what;
        KIV_CURSOR cursor;
        KIV_COLUMN_ID column;
        bool value;
        KIV_RETCODE code;
    };
    const Fault faults[] = {
        {"a column that is no large object", on, colId("k", "doc"), true, eNOTBLOB},
        {"a column of another table", on, colId("name"), true, eINVCURSORCOL},
        {"a column that does not exist", on, 0x7FFF7FFF, true, eINVCOLID},
        {"a cursor not on a row", notOnRow, data(), true, eNOCURRENTROW},
        {"a cursor between rows", between, data(), true, eNOCURRENTROW},
        {"no value", on, data(), false, eINVNULLARG},
    };
    for (const Named &call : calls) {
        for (const Fault &f : faults) {
            if (!f.value && !call.takesValue) continue;
            SCOPED_TRACE(std::string(call.name) + ": " + f.what);
            calls_.clear();
            EXPECT_EQ(f.code, call.call(f.cursor, f.column, f.value));
            EXPECT_EQ(f.code, lastCallback());
        }
    }
    // Nothing was changed by any of them.
    EXPECT_EQ("abc", blob(on, data()));
    EXPECT_EQ("abc", blob(on, note()));
}

} // namespace
