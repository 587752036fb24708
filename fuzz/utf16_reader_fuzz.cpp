// libFuzzer target for the text-stream reader: UTF-16 text with either
// byte-order mark, UTF-8 with a mark, and unmarked bytes, read through
// psp_fopen and handed out as UTF-8.
//
// The first input byte chooses the mark put in front of the rest (low two
// bits) and whether reading pushes bytes back (bit 2). The bytes are written
// to a temporary file and read three ways, each checked against a reference
// decoder written here: byte by byte with psp_fgetc (with pushback), line by
// line with psp_fGetLine, and, for UTF-16 input, after a round trip through a
// UTF-16 writing stream.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psp/psp.h"

namespace {

std::string g_path;

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("utf16_reader_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// What the reader must hand out for the whole file.
std::string reference(const std::string &file) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(file[i]); };
    const size_t n = file.size();
    if (n >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return file.substr(3);
    const bool le = n >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    const bool be = n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    if (!le && !be) return file;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(le ? (byte(i + 1) << 8 | byte(i)) : (byte(i) << 8 | byte(i + 1)));
    };
    std::string out;
    size_t i = 2;
    while (i + 2 <= n) {
        const uint32_t u = unit(i);
        i += 2;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out += '.';
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 > n) break;
            const uint32_t lo = unit(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 2;
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            } else {
                out += '.'; // the following unit is read on its own
            }
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

void writeFile(const std::string &bytes) {
    FILE *f = fopen(g_path.c_str(), "wb");
    check(f != nullptr, "temporary file opens");
    check(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "temporary file written");
    fclose(f);
}

std::string readByBytes(bool pushback) {
    PSP_FILE_STREAM s = psp_fopen(g_path.c_str(), "r", PSP_FILE_MODE_UNKNOWN);
    check(s != nullptr, "psp_fopen for reading");
    std::string out;
    for (int32_t c; (c = psp_fgetc(s)) >= 0;) {
        check(c <= 0xFF, "psp_fgetc returns bytes");
        // Push every third byte back once, together with a stranger that
        // must come out first.
        if (pushback && out.size() % 3 == 0) {
            check(psp_fungetc(c, s) == c && psp_fungetc('#', s) == '#', "psp_fungetc");
            check(psp_fgetc(s) == '#' && psp_fgetc(s) == c, "pushed-back bytes come back in order");
        }
        out += static_cast<char>(c);
    }
    check(psp_fgetc(s) == -1, "the end stays the end");
    check(psp_fclose(s) == 0, "psp_fclose after reading");
    return out;
}

void checkLines(const std::string &expect) {
    PSP_FILE_STREAM s = psp_fopen(g_path.c_str(), "r", PSP_FILE_MODE_UNKNOWN);
    check(s != nullptr, "psp_fopen for lines");
    char *buf = nullptr;
    size_t len = 0;
    size_t at = 0;
    while (char *line = psp_fGetLine(s, &buf, &len, PSP_TAG_GLOBAL)) {
        check(at < expect.size(), "no line past the end");
        size_t end = expect.find('\n', at);
        end = end == std::string::npos ? expect.size() : end + 1;
        // A line holding a NUL byte is seen only up to it.
        std::string want = expect.substr(at, end - at);
        want = want.substr(0, strlen(want.c_str()));
        check(want == line, "psp_fGetLine returns the next line");
        check(strlen(line) < len, "the line fits its buffer");
        at = end;
    }
    check(at == expect.size(), "psp_fGetLine reads every line");
    psp_freeMem(buf, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_fclose(s);
}

// Writes the decoded text to a UTF-16 stream and reads it back.
void checkRoundTrip(const std::string &text) {
    PSP_FILE_STREAM w = psp_fopen(g_path.c_str(), "w", PSP_FILE_MODE_UTF16);
    check(w != nullptr, "psp_fopen for UTF-16 writing");
    for (char c : text) check(psp_fputc(static_cast<unsigned char>(c), w) == 1, "psp_fputc takes decoded text");
    check(w->bytesleft == 0, "no character left open");
    check(psp_fclose(w) == 0, "psp_fclose after writing");
    check(readByBytes(false) == text, "UTF-16 round trip");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (psp_init() != sOKAY) abort();
    char *dir = psp_tmpdir(PSP_TAG_GLOBAL);
    if (dir == nullptr) abort();
    g_path = std::string(dir) + "/kiv_utf16_reader_fuzz_" + std::to_string(getpid()) + ".txt";
    psp_freeMem(dir, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const char *const marks[] = {"\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF", ""};
    const unsigned mark = data[0] & 3;
    const bool pushback = (data[0] & 4) != 0;
    const std::string file = marks[mark] + std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string expect = reference(file);

    writeFile(file);
    check(readByBytes(pushback) == expect, "psp_fgetc hands out the reference text");
    checkLines(expect);
    if (mark < 2) checkRoundTrip(expect);
    return 0;
}
