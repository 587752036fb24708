// like_fuzz.cpp - LIKE patterns against texts: the compiled pattern never
// crashes nor reads outside its texts (given with their length, and as C
// strings), and agrees with a plain recursive matcher written here over the
// pattern's characters (memoised by place in pattern and text): the same
// verdict, and the same eESCAPE text for a faulty escape.
//
// Input: byte 0 chooses the wildcards and the escape character (bit 0:
// '%' or '*'; bits 1-2: '_', '.' or '?'; bits 3-5: none, '!', '\\', 'a',
// or one of the wildcards themselves); byte 1 the pattern's length; then
// the pattern's bytes and the text's. A NUL byte reads as 'a' (both are
// NUL-terminated strings); each part is cut at 512 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psp/psp.h"
#include "sql/values/like.h"

namespace {

using kiv::sql::LikePattern;
using kiv::sql::LikeWild;

constexpr size_t kMaxPart = 512;

void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "like_fuzz: %s\n", what);
    std::abort();
}

PSP_MEMTAG scratchTag() {
    static PSP_MEMTAG tag = [] {
        check(psp_init() == sOKAY, "psp_init");
        return PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    }();
    return tag;
}

// The reference: the faulty escape's text, or whether text matches.
struct Reference {
    std::string pat, text;
    LikeWild wild;
    std::vector<int8_t> memo; // (pattern place, text place) -> -1 unknown, 0, 1

    const char *fault() const {
        for (size_t i = 0; i < pat.size(); ++i) {
            if (wild.escape == '\0' || pat[i] != wild.escape) continue;
            if (i + 1 == pat.size()) return "No character after the escape character";
            const char d = pat[i + 1];
            if (d != wild.all && d != wild.one && d != wild.escape)
                return "Escape character not followed by wild character";
            ++i;
        }
        return nullptr;
    }

    bool match(size_t p, size_t t) {
        int8_t &m = memo[p * (text.size() + 1) + t];
        if (m < 0) m = step(p, t) ? 1 : 0;
        return m == 1;
    }

    bool step(size_t p, size_t t) {
        if (p == pat.size()) return t == text.size();
        const char c = pat[p];
        if (wild.escape != '\0' && c == wild.escape)
            return t < text.size() && text[t] == pat[p + 1] && match(p + 2, t + 1);
        if (c == wild.all) {
            while (p < pat.size() && pat[p] == wild.all) ++p; // a run of them is one
            for (size_t s = t; s <= text.size(); ++s)
                if (match(p, s)) return true;
            return false;
        }
        if (c == wild.one) return t < text.size() && match(p + 1, t + 1);
        return t < text.size() && text[t] == c && match(p + 1, t + 1);
    }
};

std::string part(const uint8_t *data, size_t n) {
    std::string s(reinterpret_cast<const char *>(data), n < kMaxPart ? n : kMaxPart);
    for (char &c : s)
        if (c == '\0') c = 'a';
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const char kOne[] = {'_', '.', '?', '_'};
    const uint8_t sel = data[0];
    LikeWild wild{(sel & 1) != 0 ? '*' : '%', kOne[(sel >> 1) & 3], '\0'};
    const char escapes[] = {'\0', '!', '\\', 'a', wild.all, wild.one, '%', '_'};
    wild.escape = escapes[(sel >> 3) & 7];
    const size_t rest = size - 2;
    const size_t plen = data[1] % (rest + 1);
    Reference ref{part(data + 2, plen), part(data + 2 + plen, rest - plen), wild, {}};

    LikePattern pattern;
    const char *why = nullptr;
    const KIV_RETCODE rc = pattern.compile(ref.pat.c_str(), wild, scratchTag(), &why);
    const char *fault = ref.fault();
    if (fault != nullptr) {
        check(rc == eESCAPE && why != nullptr && std::strcmp(why, fault) == 0, "escape fault differs");
        return 0;
    }
    check(rc == sOKAY, "compile failed");
    // The text in a block of its own size, so that a read past it shows:
    // its bytes alone for the match by length, with the NUL for the match
    // of a C string.
    std::vector<char> own(ref.text.begin(), ref.text.end());
    own.shrink_to_fit();
    const bool byLength = pattern.matches(own.empty() ? "" : own.data(), own.size());
    own.push_back('\0');
    own.shrink_to_fit();
    const bool byString = pattern.matches(own.data());
    ref.memo.assign((ref.pat.size() + 1) * (ref.text.size() + 1), -1);
    const bool want = ref.match(0, 0);
    check(byLength == want, "verdict by length differs from the reference");
    check(byString == want, "verdict of the C string differs from the reference");
    return 0;
}
