// slt_result.cpp - sorting, hashing and comparing a query's values
// (slt_result.h). MD5 is written out here: the hash lines of logic-test
// files are MD5, and the runner links nothing beyond the engine.
#include "slt_result.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kiv::slt {

namespace {

// Brings a query's values into the form a record expects and compares them. Values arrive as one
// flat list, row after row; sortValues must come first, because both the hash and the line-by-line
// comparison depend on the order. valuesHash feeds the values to Md5, which gathers bytes into
// 64-byte blocks and mixes each full block into its state. resultLines uses that hash to write a
// long result as one line, and resultsMatch uses it to check such a line.
class Md5 {
  public:
    void update(const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            block_[fill_++] = p[i];
            if (fill_ == 64) {
                compress();
                fill_ = 0;
            }
        }
        bytes_ += n;
    }

    std::array<unsigned char, 16> finish() {
        // Taken before the padding, because update() counts the padding bytes in bytes_ as well.
        const uint64_t bits = bytes_ * 8;
        const unsigned char one = 0x80, zero = 0;
        // The padding is 0x80 and then zeros until 8 bytes are left in a block for the length.
        // After 3 bytes of data that is 52 zeros; after 60 bytes the zeros fill up the first block
        // and run on to byte 56 of a second one.
        update(&one, 1);
        while (fill_ != 56) update(&zero, 1);
        unsigned char len[8];
        // The length goes in with its lowest byte first, as do the state words in the digest
        // below. For 3 bytes of data bits is 24, stored as 0x18 and seven zeros.
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
        update(len, 8);
        std::array<unsigned char, 16> out{};
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b)
                out[static_cast<size_t>(4 * i + b)] = static_cast<unsigned char>(h_[i] >> (8 * b));
        return out;
    }

  private:
    // c must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value. The entries
    // of kShift run from 4 to 23.
    static uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

    void compress() {
        static constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        static constexpr uint32_t kSine[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        uint32_t m[16];
        // Builds each word from its bytes, lowest first, so the result does not depend on the
        // machine's byte order.
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<uint32_t>(block_[4 * i]) | static_cast<uint32_t>(block_[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(block_[4 * i + 2]) << 16 | static_cast<uint32_t>(block_[4 * i + 3]) << 24;
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
        // Four rounds of 16 steps, each with its own mixing function and its own order of reading
        // the words. The second round starts at word (5 * 16 + 1) % 16 = 1 and goes on with word
        // 6.
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t f = 0, g = 0;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The order matters: d is saved before it is overwritten, c takes the old b, and the
            // new b still needs the old a, which is replaced last.
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
            a = next;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
    }

    uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char block_[64] = {};
    // Bytes waiting in block_; below 64 whenever update() returns.
    size_t fill_ = 0;
    uint64_t bytes_ = 0;
};

std::string hex(const std::array<unsigned char, 16> &digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : digest) {
        s += kDigits[b >> 4];
        s += kDigits[b & 0xF];
    }
    return s;
}

// "N values hashing to H": N and H, or false for another line.
bool hashLine(const std::string &line, size_t *count, std::string *digest) {
    constexpr std::string_view kMid = " values hashing to ";
    const size_t mid = line.find(kMid);
    // A line that starts with the phrase has no count and is taken as an ordinary value.
    if (mid == std::string::npos || mid == 0) return false;
    size_t n = 0;
    for (size_t i = 0; i < mid; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        n = n * 10 + static_cast<size_t>(line[i] - '0');
    }
    *count = n;
    *digest = line.substr(mid + kMid.size());
    return digest->size() == 32;
}

} // namespace

std::string md5Hex(const std::string &data) {
    Md5 m;
    m.update(reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return hex(m.finish());
}

void sortValues(std::vector<std::string> *values, size_t columns, SortMode mode) {
    if (mode == SortMode::kValueSort) {
        std::sort(values->begin(), values->end(),
                  [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
        return;
    }
    // Leaves the order alone for nosort; the test for zero columns also protects the division
    // below.
    if (mode != SortMode::kRowSort || columns == 0) return;
    const size_t rows = values->size() / columns;
    std::vector<size_t> order(rows);
    for (size_t i = 0; i < rows; ++i) order[i] = i;
    const std::vector<std::string> &v = *values;
    // Sorts row numbers, not values, so each row stays together. Values compare as text, which
    // puts "10" before "9". Nothing is moved out of *values until the sort is done, since the
    // comparison reads it through v.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t c = 0; c < columns; ++c) {
            const int cmp = strcmp(v[a * columns + c].c_str(), v[b * columns + c].c_str());
            if (cmp != 0) return cmp < 0;
        }
        return false;
    });
    std::vector<std::string> sorted;
    sorted.reserve(values->size());
    for (size_t r : order)
        for (size_t c = 0; c < columns; ++c) sorted.push_back(std::move((*values)[r * columns + c]));
    *values = std::move(sorted);
}

std::string valuesHash(const std::vector<std::string> &values) {
    Md5 m;
    const unsigned char nl = '\n';
    for (const std::string &v : values) {
        m.update(reinterpret_cast<const unsigned char *>(v.data()), v.size());
        // The line end keeps value borders in the hash: "ab", "c" and "a", "bc" would otherwise
        // hash alike.
        m.update(&nl, 1);
    }
    return hex(m.finish());
}

std::vector<std::string> resultLines(const std::vector<std::string> &values, unsigned threshold) {
    // The limit itself still lists the values: with a threshold of 8, eight values give eight
    // lines and nine give one hash line.
    if (threshold > 0 && values.size() > threshold)
        return {std::to_string(values.size()) + " values hashing to " + valuesHash(values)};
    return values;
}

bool resultsMatch(const std::vector<std::string> &values, const std::vector<std::string> &expected) {
    size_t count = 0;
    std::string digest;
    // The form of the expected text decides, not a threshold, so a hash line is checked even where
    // no hash-threshold record came before it.
    if (expected.size() == 1 && hashLine(expected[0], &count, &digest))
        return count == values.size() && digest == valuesHash(values);
    return values == expected;
}

} // namespace kiv::slt
