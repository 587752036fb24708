// Buffered text streams: byte-order marks and UTF-16 decoding, UTF-16
// writing, the cache window, pushback, lines, formatted output, append and
// read-write modes, standard streams and write failures.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "psp/psp_internal.h"

namespace {

using filetest::readFile;
using filetest::writeFile;

// Every byte psp_fgetc hands out until the end.
std::string drain(PSP_FILE_STREAM s) {
    std::string out;
    // Bytes arrive as 0 to 255 and the end as a negative value. A 0xFF byte or a NUL in the text
    // therefore does not stop the loop.
    for (int32_t c; (c = psp_fgetc(s)) >= 0;) out += static_cast<char>(c);
    return out;
}

// Gives the low byte of each unit first, whatever the host's byte order, and adds no mark. U+1F600
// is the units D83D DE00 and becomes 3D D8 00 DE.
std::string units16le(const std::u16string &text) {
    std::string out;
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

class StreamTest : public kivtest::TempDirTest {
  protected:
    std::string path(const char *name = "text.txt") const { return tmp_.file(name); }
    // Writes `bytes` to a file and opens it for reading.
    PSP_FILE_STREAM openBytes(const std::string &bytes) {
        writeFile(path(), bytes);
        // The unknown mode leaves the choice of encoding to the mark in the file. The result may
        // be null, so callers check it before use, and they close the stream themselves.
        return psp_fopen(path().c_str(), "r", PSP_FILE_MODE_UNKNOWN);
    }
};

TEST_F(StreamTest, ReadsMarkedTextAsUtf8) {
    // A row gives the file's bytes, the UTF-8 expected from them, and the stream's state after
    // opening: swap is 1 for big-endian text, and bom is the number of mark bytes skipped.
    struct Case {
        const char *what;
        std::string bytes;
        std::string out;
        PSP_FILE_MODE mode;
        uint8_t swap;
        uint32_t bom;
    };
    const std::string smiley = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"utf16le pair", std::string("\xFF\xFE\x41\x00\x3D\xD8\x00\xDE", 8), "A" + smiley, PSP_FILE_MODE_UTF16, 0, 2},
        {"utf16be pair", std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8), "A" + smiley, PSP_FILE_MODE_UTF16, 1, 2},
        {"utf16 bmp and nul", std::string("\xFF\xFE\xAC\x20\x00\x00\xE9\x00", 8),
         std::string("\xE2\x82\xAC\0\xC3\xA9", 6), PSP_FILE_MODE_UTF16, 0, 2},
        {"utf8 mark skipped",
         "\xEF\xBB\xBF"
         "a\xC3\xA9",
         "a\xC3\xA9", PSP_FILE_MODE_UTF8, 0, 3},
        {"no mark", "ab\xFF", "ab\xFF", PSP_FILE_MODE_UTF8, 0, 0},
        {"half a mark", "\xFF", "\xFF", PSP_FILE_MODE_UTF8, 0, 0},
        {"empty", "", "", PSP_FILE_MODE_UTF8, 0, 0},
        {"mark only", "\xFF\xFE", "", PSP_FILE_MODE_UTF16, 0, 2},
        {"lone low surrogate", std::string("\xFF\xFE\x00\xDC\x41\x00", 6), ".A", PSP_FILE_MODE_UTF16, 0, 2},
        // The unit after a broken pair is text of its own and is kept.
        {"high then plain", std::string("\xFF\xFE\x3D\xD8\x41\x00", 6), ".A", PSP_FILE_MODE_UTF16, 0, 2},
        {"high then pair", std::string("\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE", 8), "." + smiley, PSP_FILE_MODE_UTF16, 0, 2},
        {"high then high at end", std::string("\xFE\xFF\xD8\x3D\xD8\x3D", 6), ".", PSP_FILE_MODE_UTF16, 1, 2},
        {"high at end", std::string("\xFF\xFE\x41\x00\x3D\xD8", 6), "A", PSP_FILE_MODE_UTF16, 0, 2},
        {"odd last byte", std::string("\xFF\xFE\x41\x00\x42", 5), "A", PSP_FILE_MODE_UTF16, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PSP_FILE_STREAM s = openBytes(c.bytes);
        ASSERT_NE(nullptr, s);
        // These fields are checked before the first read, because opening the stream must already
        // have examined the mark.
        EXPECT_EQ(c.mode, s->fmode);
        EXPECT_EQ(c.swap, s->swap);
        EXPECT_EQ(c.bom, s->bom_off);
        EXPECT_EQ(c.out, drain(s));
        // Reading again after the end must keep giving -1, not start over or return stale bytes.
        EXPECT_EQ(-1, psp_fgetc(s));
        EXPECT_EQ(0, psp_fclose(s));
    }
}

TEST_F(StreamTest, LongTextCrossesWindowsIntact) {
    // UTF-16: 510 plain units put a surrogate pair across the first window
    // boundary (offsets 1022 to 1025), then more text follows.
    std::u16string text16(510, u'a');
    text16 += u"\U0001F600";
    // With the mark the file has 2 + 1020 + 4 + 1400 = 2426 bytes, so the text also runs across
    // the boundary at 2048.
    text16 += std::u16string(700, u'\u00E9');
    std::string expect(510, 'a');
    expect += "\xF0\x9F\x98\x80";
    for (int i = 0; i < 700; ++i) expect += "\xC3\xA9";
    PSP_FILE_STREAM s = openBytes("\xFF\xFE" + units16le(text16));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(expect, drain(s));
    psp_fclose(s);

    std::string text8;
    // The pattern repeats every 61 bytes, which does not divide the window size of 1024. A window
    // skipped or read twice would shift the text and be noticed.
    for (int i = 0; i < 5000; ++i) text8 += static_cast<char>('0' + i % 61);
    s = openBytes("\xEF\xBB\xBF" + text8);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(text8, drain(s));
    psp_fclose(s);
}

TEST_F(StreamTest, WritesUtf16AfterTheMark) {
    PSP_FILE_STREAM s = psp_fopen(path().c_str(), "w", PSP_FILE_MODE_UTF16);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(2u, s->bom_off);
    // The result counts the UTF-8 bytes taken, 1 + 3 + 4 = 8. The file happens to grow by 8 as
    // well, since the text makes four UTF-16 units, and with the mark it has 10 bytes.
    EXPECT_EQ(8, psp_fputs("A\xE2\x82\xAC\xF0\x9F\x98\x80", s));
    EXPECT_EQ(0, psp_fclose(s));
    EXPECT_EQ(std::string("\xFF\xFE\x41\x00\xAC\x20\x3D\xD8\x00\xDE", 10), readFile(path()));

    // What was written reads back as the same UTF-8.
    s = psp_fopen(path().c_str(), "r", PSP_FILE_MODE_UNKNOWN);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("A\xE2\x82\xAC\xF0\x9F\x98\x80", drain(s));
    psp_fclose(s);
}

TEST_F(StreamTest, Utf16WriterRefusesWhatIsNoUtf8) {
    PSP_FILE_STREAM s = psp_fopen(path().c_str(), "w", PSP_FILE_MODE_UTF16);
    ASSERT_NE(nullptr, s);
    // A result of 1 means the byte was accepted, which for the first bytes of a sequence only says
    // that it is held. Nothing is written until the character is complete.
    struct Step {
        int32_t byte;
        int32_t result;
    };
    const Step steps[] = {
        {0x80, 0}, {0xC1, 0}, {0xF5, 0},            // no lead bytes
        {0xC3, 1}, {0x41, 0},                       // broken sequence: refused and dropped ...
        {0x42, 1},                                  // ... so the next character is taken
        {0xF4, 1}, {0x90, 1}, {0x80, 1}, {0x80, 0}, // above U+10FFFF
        {0xC3, 1}, {0xA9, 1},
    };
    // One stream takes the steps in order, since each result depends on the bytes before it. F4 90
    // 80 80 is refused only at its last byte, and C3 A9 afterwards shows that no remains of it are
    // left.
    for (const Step &st : steps) EXPECT_EQ(st.result, psp_fputc(st.byte, s)) << std::hex << st.byte;
    // The 'x' is written before the stray 0x80 stops the call, and the 'y' is not reached. This is
    // why the file ends in 78 00 although the result is -1.
    EXPECT_EQ(-1, psp_fputs("x\x80y", s));
    psp_fclose(s);
    EXPECT_EQ(std::string("\xFF\xFE\x42\x00\xE9\x00\x78\x00", 8), readFile(path()));
}

TEST_F(StreamTest, FormattedOutputAcrossWindows) {
    PSP_FILE_STREAM s = psp_fopen(path().c_str(), "w", PSP_FILE_MODE_UNKNOWN);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(PSP_FILE_MODE_UTF8, s->fmode);
    const std::string big(3000, 'q');
    // 1 + 3000 + 1 + 3 + 1 = 3006 characters, almost three windows from a single call.
    EXPECT_EQ(3006, psp_fprintf(s, "<%s|%03d>", big.c_str(), 7));
    EXPECT_EQ(0, psp_fprintf(s, "%s", ""));
    // The NUL from %c counts and is written like other characters. The total is now 3008 bytes, of
    // which 2048 are in the file and 960 wait.
    EXPECT_EQ(2, psp_fprintf(s, "%c%c", 'x', 0));
    // Full windows went out as the text passed them; the last one waits.
    EXPECT_EQ(2048u, readFile(path()).size());
    EXPECT_EQ(0, psp_fflush(s));
    EXPECT_EQ("<" + big + "|007>x" + std::string(1, '\0'), readFile(path()));
    EXPECT_EQ(4, psp_fputs("tail", s));
    // psp_fsync must also write out the waiting text, with no psp_fflush before it: 3008 + 4 =
    // 3012 bytes.
    EXPECT_EQ(0, psp_fsync(s));
    EXPECT_EQ(3012u, readFile(path()).size());
    // A text longer than a window goes out whole.
    EXPECT_EQ(3000, psp_fputs(big.c_str(), s));
    EXPECT_EQ(0, psp_fflush(s));
    EXPECT_EQ("<" + big + "|007>x" + std::string(1, '\0') + "tail" + big, readFile(path()));
    EXPECT_EQ(0, psp_fclose(s));
}

TEST_F(StreamTest, PushbackHoldsTwentyAndComesFirst) {
    PSP_FILE_STREAM s = openBytes("xyz");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ('x', psp_fgetc(s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ('a' + i, psp_fungetc('a' + i, s));
    EXPECT_EQ(-1, psp_fungetc('!', s));
    // Pushed-back bytes return in reverse order, the last one first.
    for (int i = 19; i >= 0; --i) EXPECT_EQ('a' + i, psp_fgetc(s));
    // Pushing back the end-of-file result is refused, so passing on the value of a failed
    // psp_fgetc adds no byte to the text.
    EXPECT_EQ(-1, psp_fungetc(-1, s));
    EXPECT_EQ("yz", drain(s));
    psp_fclose(s);

    // Pushed-back bytes come before the rest of a UTF-16 character and before
    // the unit kept after a broken pair.
    s = openBytes(std::string("\xFF\xFE\xAC\x20\x3D\xD8\x41\x00", 8));
    ASSERT_NE(nullptr, s);
    // The unit 20AC becomes E2 82 AC. The '#' is pushed back after the first of these bytes, and
    // the other two must still follow it.
    EXPECT_EQ(0xE2, psp_fgetc(s));
    EXPECT_EQ('#', psp_fungetc('#', s));
    EXPECT_EQ('#', psp_fgetc(s));
    EXPECT_EQ(0x82, psp_fgetc(s));
    EXPECT_EQ(0xAC, psp_fgetc(s));
    // D83D without its second half gives '.', and the 'A' read while looking for that half is
    // kept. The '%' pushed back now must come before it.
    EXPECT_EQ('.', psp_fgetc(s));
    EXPECT_EQ('%', psp_fungetc('%', s));
    EXPECT_EQ("%A", drain(s));
    psp_fclose(s);
}

TEST_F(StreamTest, FgetsReadsBoundedLines) {
    PSP_FILE_STREAM s = openBytes("one\ntwo three\nlast");
    ASSERT_NE(nullptr, s);
    char buf[8];
    // A size of 0 leaves no room even for the terminator, so nothing is read and the next call
    // still gets the first line.
    EXPECT_EQ(nullptr, psp_fgets(buf, 0, s));
    EXPECT_EQ(buf, psp_fgets(buf, sizeof buf, s));
    EXPECT_STREQ("one\n", buf);
    EXPECT_EQ(buf, psp_fgets(buf, sizeof buf, s));
    // Eight bytes hold seven characters and the terminator. The rest of the line stays in the
    // stream for the next call.
    EXPECT_STREQ("two thr", buf);
    EXPECT_EQ(buf, psp_fgets(buf, sizeof buf, s));
    EXPECT_STREQ("ee\n", buf);
    EXPECT_EQ(buf, psp_fgets(buf, sizeof buf, s));
    EXPECT_STREQ("last", buf);
    // Null means that nothing was read at all. A last line without a newline is still returned, as
    // "last" was.
    EXPECT_EQ(nullptr, psp_fgets(buf, sizeof buf, s));
    psp_fclose(s);
}

TEST_F(StreamTest, GetLineGrowsTheBuffer) {
    const std::string longLine(250, 'L');
    PSP_FILE_STREAM s = openBytes("short\n" + longLine + "\nend");
    ASSERT_NE(nullptr, s);
    kivtest::Tag tag;

    // A null buffer with length 0 asks psp_fGetLine to allocate one. The same buf and len go into
    // the later calls, so the buffer is reused and grown.
    char *buf = nullptr;
    size_t len = 0;
    ASSERT_NE(nullptr, psp_fGetLine(s, &buf, &len, tag));
    EXPECT_STREQ("short\n", buf);
    EXPECT_EQ(100u, len);
    char *line = psp_fGetLine(s, &buf, &len, tag);
    ASSERT_NE(nullptr, line);
    // Growing may move the buffer, so buf is updated and equals the result. A copy of the pointer
    // taken before the call must not be used afterwards.
    EXPECT_EQ(buf, line);
    EXPECT_EQ(longLine + "\n", buf);
    // The line needs 250 + 1 + 1 = 252 bytes with its newline and terminator, which 100 cannot
    // hold. The length reported is the buffer's size, not the line's.
    EXPECT_EQ(300u, len);
    ASSERT_NE(nullptr, psp_fGetLine(s, &buf, &len, tag));
    EXPECT_STREQ("end", buf);
    EXPECT_EQ(nullptr, psp_fGetLine(s, &buf, &len, tag));
    psp_fclose(s);

    // A caller's buffer too small for a byte is grown before reading.
    s = openBytes("ab\n");
    ASSERT_NE(nullptr, s);
    // The buffer comes from the same tag that is passed to psp_fGetLine, which has to replace it
    // with a larger one.
    char *tiny = static_cast<char *>(PSP_GET_MEM(1, tag, PSP_MEM_PLAIN, nullptr));
    size_t tinyLen = 1;
    ASSERT_NE(nullptr, psp_fGetLine(s, &tiny, &tinyLen, tag));
    EXPECT_STREQ("ab\n", tiny);
    EXPECT_EQ(100u, tinyLen);
    psp_fclose(s);
}

TEST_F(StreamTest, AppendAddsAtTheEnd) {
    writeFile(path(), "old\n");
    PSP_FILE_STREAM s = psp_fopen(path().c_str(), "a", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4, psp_fputs("new\n", s));
    psp_fclose(s);
    EXPECT_EQ("old\nnew\n", readFile(path()));

    // Reading an append stream first must not carry what was read into the
    // appended bytes.
    s = psp_fopen(path().c_str(), "a+", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, s);
    // This read fills the window with old text and moves the position, yet the write that follows
    // must land at the end of the file.
    psp_fgetc(s);
    EXPECT_EQ(5, psp_fputs("more\n", s));
    psp_fclose(s);
    EXPECT_EQ("old\nnew\nmore\n", readFile(path()));

    // A UTF-16 file gets its mark when the append starts it, not in the
    // middle of text already there.
    const std::string u16 = path("u16.txt");
    // The first pass creates the file and writes the mark, and the second finds text and writes
    // none: 2 + 2 + 2 = 6 bytes.
    for (const char *piece : {"a", "b"}) {
        s = psp_fopen(u16.c_str(), "a", PSP_FILE_MODE_UTF16);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(1, psp_fputs(piece, s));
        psp_fclose(s);
    }
    EXPECT_EQ(std::string("\xFF\xFE\x61\x00\x62\x00", 6), readFile(u16));
}

TEST_F(StreamTest, ReadWriteStreamWritesInPlace) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
    writeFile(path(), text);
    PSP_FILE_STREAM s = psp_fopen(path().c_str(), "r+", PSP_FILE_MODE_UNKNOWN);
    ASSERT_NE(nullptr, s);
    // Overwrite inside the first window and again inside the second, reading
    // on in between.
    EXPECT_EQ('a', psp_fgetc(s));
    EXPECT_EQ('b', psp_fgetc(s));
    // Two bytes have been read, so the write replaces 'c' and 'd' at offsets 2 and 3 and the next
    // read gives 'e'. The stream switches between reading and writing without a flush or seek by
    // the caller.
    EXPECT_EQ(2, psp_fputs("XY", s));
    EXPECT_EQ('e', psp_fgetc(s));
    // Reading up to offset 1499 leaves the first window, so the changed bytes must be written out
    // before other text takes their place.
    for (size_t i = 5; i < 1500; ++i) ASSERT_EQ(text[i], psp_fgetc(s)) << i;
    EXPECT_EQ(3, psp_fputs("123", s));
    EXPECT_EQ(text[1503], psp_fgetc(s));
    EXPECT_EQ(0, psp_fclose(s));
    text.replace(2, 2, "XY");
    text.replace(1500, 3, "123");
    EXPECT_EQ(text, readFile(path()));

    // A UTF-16 big-endian file is written back in its own byte order.
    writeFile(path(), std::string("\xFE\xFF\x00\x41\x00\x42", 6));
    s = psp_fopen(path().c_str(), "r+", PSP_FILE_MODE_UNKNOWN);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ('A', psp_fgetc(s));
    // The two UTF-8 bytes become the single unit 00 E9, which replaces 'B' at offset 4, so the
    // file keeps its 6 bytes.
    EXPECT_EQ(2, psp_fputs("\xC3\xA9", s));
    psp_fclose(s);
    EXPECT_EQ(std::string("\xFE\xFF\x00\x41\x00\xE9", 6), readFile(path()));
}

TEST_F(StreamTest, ReadOnlyStreamRefusesWritesAndReadsOn) {
    PSP_FILE_STREAM s = openBytes("abc");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ('a', psp_fgetc(s));
    // A refused write must not move the position or mark the stream as failed: "bc" still follows
    // and the close returns 0. Note the different results, 0 from psp_fputc and -1 from
    // psp_fprintf.
    EXPECT_EQ(0, psp_fputc('Z', s));
    EXPECT_EQ(-1, psp_fprintf(s, "%d", 5));
    EXPECT_EQ("bc", drain(s));
    EXPECT_EQ(0, psp_fclose(s));
    EXPECT_EQ("abc", readFile(path()));
}

TEST_F(StreamTest, OpenRefusals) {
    writeFile(path(), "x");
    // The file exists, so a null result here comes from the mode string and not from a failed
    // open.
    for (const char *mode : {"", "rx", "r+ab", "b"})
        EXPECT_EQ(nullptr, psp_fopen(path().c_str(), mode, PSP_FILE_MODE_UTF8)) << mode;
    EXPECT_EQ(nullptr, psp_fopen(path("missing").c_str(), "r", PSP_FILE_MODE_UTF8));
    EXPECT_EQ(nullptr, psp_fopen(nullptr, "r", PSP_FILE_MODE_UTF8));
    EXPECT_EQ(nullptr, psp_fopenStd(nullptr));
}

TEST_F(StreamTest, WriteFailuresAreReported) {
    if (!filetest::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    PSP_FILE_STREAM s = psp_fopen("/dev/full", "w", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, s);
    // Writes to /dev/full fail, but the open does not. Exactly one window of bytes is accepted
    // because nothing has to be written out yet.
    for (int i = 0; i < PSP_FILE_CACHE_SIZE; ++i) ASSERT_EQ(1, psp_fputc('x', s));
    // This byte needs room, so the full window must be written out first, and here the failure
    // appears.
    EXPECT_EQ(0, psp_fputc('x', s));
    EXPECT_EQ(-1, psp_fputs("more", s));
    EXPECT_EQ(-1, psp_fprintf(s, "%s", "more"));
    // psp_fflush returns 0 even now, so a caller learns of the lost text from the -1 of
    // psp_fclose.
    EXPECT_EQ(0, psp_fflush(s));
    EXPECT_EQ(-1, psp_fclose(s));
}

TEST(StandardStreams, WriteAndReadThroughTheDescriptors) {
    kivtest::TempDir tmp;
    const std::string out = tmp.file("out.txt");
    // Descriptors 0 and 1 are replaced in children, so the test program keeps its own.
    KIV_EXPECT_CHILD_OK([&] {
        filetest::Redirect toFile(STDOUT_FILENO, out);
        PSP_FILE_STREAM s = psp_fopenStd("stdout");
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(KIV_FALSE, psp_fIsStdIn(s));
        // Starts as true, so that finding false proves that the call stored its answer.
        KIV_BOOL_T tty = KIV_TRUE;
        EXPECT_EQ(sOKAY, psp_fIsATTY(s, &tty));
        EXPECT_EQ(KIV_FALSE, tty);
        EXPECT_EQ(sOKAY, psp_fSetEcho(s, KIV_FALSE));
        EXPECT_EQ(6, psp_fprintf(s, "out %d\n", 1));
        EXPECT_EQ(0, psp_fclose(s));
        // Closing a standard stream leaves the descriptor open.
        EXPECT_EQ(1, ::write(1, "!", 1));
    });
    EXPECT_EQ("out 1\n!", filetest::readFile(out));

    // Standard input is a pipe whose writer hands the mark over in pieces.
    KIV_EXPECT_CHILD_OK([&] {
        int p[2];
        ASSERT_EQ(0, ::pipe(p));
        ASSERT_EQ(0, ::dup2(p[0], 0));
        std::thread writer([w = p[1]] {
            EXPECT_EQ(1, ::write(w, "\xFE", 1));
            // The pause makes it likely that the reader first gets FE alone. Opening has to wait
            // for the second byte before it can recognise the mark.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(5, ::write(w, "\xFF\x00\x41\x00\x00", 5));
            ::close(w);
        });
        PSP_FILE_STREAM s = psp_fopen("stdin", "r", PSP_FILE_MODE_UNKNOWN);
        // The thread is joined before the assertion, because returning with a joinable std::thread
        // would end the process. Waiting before the text is read cannot block, as the six bytes
        // fit into the pipe.
        writer.join();
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(KIV_TRUE, psp_fIsStdIn(s));
        EXPECT_EQ(PSP_FILE_MODE_UTF16, s->fmode);
        // After the mark come 00 41 and 00 00, an 'A' and a NUL. The reader sees the end because
        // the writer has closed the pipe's only write end.
        EXPECT_EQ(std::string("A\0", 2), drain(s));
        EXPECT_EQ(0, psp_fclose(s));

        // Descriptor 0 is still open after the first stream was closed, so a second stream can be
        // put on it. Being for input, it refuses the write.
        PSP_FILE_STREAM in = psp_fopenStd("stdin");
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(KIV_TRUE, psp_fIsStdIn(in));
        EXPECT_EQ(0, psp_fputc('x', in));
        psp_fclose(in);
    });
}

} // namespace
