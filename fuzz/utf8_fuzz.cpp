// libFuzzer target for the UTF-8 decoder and the routines built on it.
//
// The input is taken as UTF-8 text and checked against properties that must
// hold for any bytes: the strict decoder agrees with the C library's decoder
// in C.UTF-8 (minus the code points this engine refuses), the repairing
// decoder always yields text that the strict one accepts and leaves unchanged,
// a bounded copy is a prefix of the full copy that never splits a character,
// and the counting and wide-character routines agree with the copy. The
// first byte also chooses the room given to the bounded routines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <string>
#include <vector>

#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("utf8_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

struct Collected {
    std::vector<uint32_t> cps;
    static KIV_RETCODE emit(KIV_OUTPUT_CTX ctx, uint32_t cp) {
        static_cast<Collected *>(ctx)->cps.push_back(cp);
        return sOKAY;
    }
};

// The C library's verdict, adjusted: it accepts U+FFFE, U+FFFF and values
// above U+10FFFF, which this engine refuses.
bool oracleValid(const std::string &s, std::vector<uint32_t> *cps) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return false;
    locale_t old = uselocale(utf8);
    mbstate_t st{};
    bool ok = true;
    for (size_t i = 0; i < s.size();) {
        wchar_t w;
        size_t r = mbrtowc(&w, s.data() + i, s.size() - i, &st);
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
            ok = false;
            break;
        }
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
            ok = false;
            break;
        }
        cps->push_back(cp);
        i += r == 0 ? 1 : r;
    }
    uselocale(old);
    return ok;
}

// Full copy of s under eb; SIZE_MAX marks invalid input.
std::string copyAll(const std::string &s, PSP_UTF8_ERROR_BEHAVIOR eb, size_t *bytes, size_t *chars) {
    std::string out(s.size(), '\0'); // repairs never grow the text
    *bytes = psp_copyUTF8Chars(out.data(), out.size(), s.data(), s.size(), chars, eb);
    out.resize(*bytes == SIZE_MAX ? 0 : *bytes);
    return out;
}

void checkBehaviour(const std::string &s, PSP_UTF8_ERROR_BEHAVIOR eb, size_t room) {
    BUFFER_INPUT_CTX in{s.data(), 0, s.size()};
    Collected dec;
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, Collected::emit, &dec, eb);
    check(rc == sOKAY || (rc == eINVUNICODE && eb == PSP_UTF8_ERROR_BREAK), "decoder result");
    check(in.pos <= s.size(), "decoder read past the input");
    for (uint32_t cp : dec.cps)
        check(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF,
              "decoder emitted an invalid code point");

    size_t bytes, chars;
    std::string full = copyAll(s, eb, &bytes, &chars);
    if (rc != sOKAY) {
        check(bytes == SIZE_MAX, "copy accepted what the decoder refused");
        check(psp_countUTF8chars(s.data(), s.size(), eb) == 0, "count of invalid input");
        check(psp_countUTF8bytes(s.data(), s.size(), 0, eb) == SIZE_MAX, "byte count of invalid input");
        check(psp_utf8_to_wchar_len(nullptr, 0, s.data(), s.size(), eb) == SIZE_MAX, "wide of invalid input");
        return;
    }
    check(bytes != SIZE_MAX && chars == dec.cps.size(), "copy disagrees with the decoder");
    check(psp_countUTF8chars(s.data(), s.size(), eb) == chars, "character count");
    check(psp_countUTF8bytes(s.data(), s.size(), 0, eb) == bytes, "byte count");

    // The copy is canonical UTF-8: the strict decoder takes it unchanged.
    size_t again, againChars;
    std::string recopy = copyAll(full, PSP_UTF8_ERROR_BREAK, &again, &againChars);
    check(again == bytes && recopy == full && againChars == chars, "copy is not stable");

    // Offsets of each character in the full copy.
    std::vector<size_t> ends;
    for (size_t i = 0, n = 0; n < chars; n++) {
        i += psp_utf8_codes(dec.cps[n], nullptr);
        ends.push_back(i);
    }

    // A bounded copy is the longest whole-character prefix that fits.
    std::string part(room + 8, '#');
    size_t partChars = 0;
    size_t partBytes = psp_copyUTF8Chars(part.data(), room, s.data(), s.size(), &partChars, eb);
    size_t expectChars = 0;
    while (expectChars < chars && ends[expectChars] <= room) expectChars++;
    size_t expectBytes = expectChars ? ends[expectChars - 1] : 0;
    check(partBytes == expectBytes && partChars == expectChars, "bounded copy length");
    check(part.compare(0, partBytes, full, 0, partBytes) == 0, "bounded copy is no prefix");
    for (size_t i = partBytes; i < part.size(); i++) check(part[i] == '#', "bounded copy wrote past what it reported");

    // Byte count of the first `room` characters.
    size_t k = room < chars ? room : chars;
    if (room != 0)
        check(psp_countUTF8bytes(s.data(), s.size(), room, eb) == (k ? ends[k - 1] : 0), "prefix byte count");

    // Wide conversion, whole and bounded.
    std::vector<wchar_t> wide(chars + 1);
    check(psp_utf8_to_wchar_len(nullptr, 0, s.data(), s.size(), eb) == chars + 1, "wide measure");
    check(psp_utf8_to_wchar_len(wide.data(), wide.size(), s.data(), s.size(), eb) == chars + 1, "wide convert");
    for (size_t i = 0; i < chars; i++) check(static_cast<uint32_t>(wide[i]) == dec.cps[i], "wide character");
    check(wide[chars] == 0, "wide terminator");
    std::vector<wchar_t> small(room + 1 + 4, L'#');
    size_t stored = psp_utf8_to_wchar_len(small.data(), room + 1, s.data(), s.size(), eb);
    check(stored == k + 1 && small[k] == 0 && small[room + 1] == L'#', "bounded wide convert");

    // The terminated form reads up to the first NUL byte.
    std::string cut = s.substr(0, strnlen(s.data(), s.size()));
    check(psp_utf8_to_wchar(nullptr, cut.c_str(), 0, eb) ==
              psp_utf8_to_wchar_len(nullptr, 0, cut.data(), cut.size(), eb),
          "terminated and counted forms disagree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t room = data[0] % 16;
    std::string s(reinterpret_cast<const char *>(data) + 1, size - 1);

    std::vector<uint32_t> oracle;
    bool valid = oracleValid(s, &oracle);
    BUFFER_INPUT_CTX in{s.data(), 0, s.size()};
    Collected dec;
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, Collected::emit, &dec, PSP_UTF8_ERROR_BREAK);
    check((rc == sOKAY) == valid, "strict decoder disagrees with the C library");
    if (valid) check(dec.cps == oracle, "strict decoder decodes differently from the C library");

    checkBehaviour(s, PSP_UTF8_ERROR_BREAK, room);
    checkBehaviour(s, PSP_UTF8_ERROR_CONTINUE, room);
    return 0;
}
