// uuid_test.cpp - version-4 UUIDs: the text form of created UUIDs (version and
// variant digits), uniqueness across threads, parsing with braces and blanks,
// rejection of malformed text, byte order in memory, and the bounded string
// form.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"
#include "base/codec/uuid.h"

namespace {

// EXPECT_EQ is used because the ASSERT macros return without a value and cannot be used in a
// function that returns a string. The 64 bytes leave room for the longest form, 38 characters with
// braces plus the terminator.
std::string toString(const KIV_UUID_T &u, bool braces = false) {
    char buf[64];
    EXPECT_EQ(sOKAY, kiv_uuidToString(&u, buf, sizeof buf, braces ? KIV_TRUE : KIV_FALSE));
    return buf;
}

// Upper-case digits must fail here, which is why isxdigit would not do: the created text is
// expected in lower case.
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, CreatedUuidsAreVersion4WithVariant10) {
    for (int i = 0; i < 500; ++i) {
        KIV_UUID_T u;
        kiv_uuidCreate(&u);
        const std::string s = toString(u);
        ASSERT_EQ(36u, s.size());
        for (size_t k = 0; k < s.size(); ++k) {
            // The groups have 8, 4, 4, 4 and 12 digits, so the dashes fall at 8, 8+1+4 = 13, 18
            // and 23, and the total is 32 digits plus 4 dashes, 36.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ('-', s[k]) << s;
            else
                ASSERT_TRUE(isLowerHex(s[k])) << s;
        }
        // Index 14 is the first digit of the third group and shows the high half of byte 6. Index
        // 19 opens the fourth group and shows the high half of byte 8, where top bits 10 leave
        // 1000 to 1011, that is 8, 9, a or b.
        ASSERT_EQ('4', s[14]) << s;
        ASSERT_NE(std::string::npos, std::string("89ab").find(s[19])) << s;
        // The same facts read from the bytes in memory (network order).
        const auto *bytes = reinterpret_cast<const uint8_t *>(&u);
        // The masks drop the random bits: 0xF0 keeps the version digit, 0xC0 only the two variant
        // bits. A byte 8 of 0xB7, for example, gives 0x80.
        ASSERT_EQ(0x40, bytes[6] & 0xF0);
        ASSERT_EQ(0x80, bytes[8] & 0xC0);
    }
}

TEST(Uuid, CreatedUuidsDifferAcrossThreads) {
    constexpr size_t kThreads = 8;
    constexpr size_t kEach = 2000;
    // Both levels are sized before a thread starts, so nothing reallocates while the threads run.
    // Each thread writes only to its own inner vector and needs no lock.
    std::vector<std::vector<KIV_UUID_T>> made(kThreads, std::vector<KIV_UUID_T>(kEach));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (auto &u : made[t]) kiv_uuidCreate(&u);
        });
    // The results may be read only after every thread is joined.
    for (auto &th : threads) th.join();
    std::set<std::string> seen;
    // The key is the raw 16 bytes. The explicit length matters, since a UUID may contain a zero
    // byte that would otherwise end the string early. A duplicate collapses in the set and leaves
    // fewer than 16000 entries.
    for (const auto &v : made)
        for (const auto &u : v) seen.insert(std::string(reinterpret_cast<const char *>(&u), sizeof u));
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
}

TEST(Uuid, ParsesBracesBlanksAndEitherCase) {
    // Blanks are accepted at the ends, inside the braces and on either side of a dash, but not
    // between the digits of one group, as the rejection test shows.
    const char *const forms[] = {
        "00112233-4455-6677-8899-aabbccddeeff",      "{00112233-4455-6677-8899-AABBCCDDEEFF}",
        " 00112233-4455-6677-8899-aabbccddeeff",     "\t {00112233-4455-6677-8899-aabbccddeeff}  \t",
        "00112233 - 4455\t-6677-8899-aabbccddeeff ", "{ 00112233-4455-6677-8899-aabbccddeeff }",
        "00112233--4455-6677-8899-aabbccddeeff-", // empty groups are skipped
    };
    // The bytes stand in the order of the digits on every host. A first group kept as a native
    // little-endian integer would start with 0x33 and fail the memcmp.
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    for (const char *form : forms) {
        KIV_UUID_T u;
        ASSERT_EQ(sOKAY, kiv_uuidFromString(form, &u)) << form;
        EXPECT_EQ(0, std::memcmp(expected, &u, sizeof u)) << form;
        // Whatever the input looked like, the output is normalised: lower case, no blanks, and
        // braces only on request.
        EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", toString(u)) << form;
        EXPECT_EQ("{00112233-4455-6677-8899-aabbccddeeff}", toString(u, true)) << form;
    }
}

TEST(Uuid, RejectsMalformedTextAndLeavesTheResultAlone) {
    // The entries starting with "+" and "0x" still have eight characters in the first group, so a
    // length check passes them. They must fail as non-hex characters, although strtoul would
    // accept both prefixes.
    const char *const bad[] = {
        "",
        "   ",
        "{}",
        "{00112233-4455-6677-8899-aabbccddeeff",  // no closing brace
        "{00112233-4455-6677-8899-aabbccddeeff0", // no closing brace, one digit too many
        "00112233-4455-6677-8899-aabbccddeeff}",  // closing brace alone
        "{00112233-4455-6677-8899-aabbccddeeff}x",
        "0011223-4455-6677-8899-aabbccddeeff",   // 7 digits
        "001122334-4455-6677-8899-aabbccddeeff", // 9 digits
        "00112233-455-6677-8899-aabbccddeeff",
        "00112233-4455-66778-8899-aabbccddeeff",
        "00112233-4455-6677-889-aabbccddeeff",
        "00112233-4455-6677-8899-aabbccddeef", // 11 digits
        "00112233-4455-6677-8899-aabbccddeeff0",
        "00112233-4455-6677-8899aabbccddeeff",   // 4 groups
        "00112233-4455-6677-8899-aabb-ccddeeff", // 6 groups
        "0011223g-4455-6677-8899-aabbccddeeff",  // not hex
        "00112233-4455-6677-8899-aabbccddeefg",
        "00112233-4455-6677-8899-aabbcc ddeeff", // blank inside a group
        "+0112233-4455-6677-8899-aabbccddeeff",
        "0x112233-4455-6677-8899-aabbccddeeff",
    };
    for (const char *text : bad) {
        KIV_UUID_T u;
        // The fill pattern exposes a partial write. Text that goes wrong only in its last group
        // would leave the earlier groups in the result if the parser stored them as it went.
        std::memset(&u, 0xA5, sizeof u);
        EXPECT_EQ(ePSP_INVUUID, kiv_uuidFromString(text, &u)) << '"' << text << '"';
        for (size_t i = 0; i < sizeof u; ++i) ASSERT_EQ(0xA5, reinterpret_cast<uint8_t *>(&u)[i]) << text;
    }
    KIV_UUID_T u;
    // A null argument has its own code, distinct from the one for malformed text, which also
    // covers the empty string.
    EXPECT_EQ(eINVNULLARG, kiv_uuidFromString(nullptr, &u));
    EXPECT_EQ(eINVNULLARG, kiv_uuidFromString("00112233-4455-6677-8899-aabbccddeeff", nullptr));
}

TEST(Uuid, CreatedUuidsSurviveTheTextForm) {
    for (int i = 0; i < 100; ++i) {
        KIV_UUID_T u;
        KIV_UUID_T back;
        kiv_uuidCreate(&u);
        // Even rounds use braces and odd ones do not. The temporary string lives until the end of
        // the full expression, so c_str() stays valid during the call.
        ASSERT_EQ(sOKAY, kiv_uuidFromString(toString(u, i % 2 == 0).c_str(), &back));
        ASSERT_EQ(0, std::memcmp(&u, &back, sizeof u));
    }
}

TEST(Uuid, ToStringTruncatesAndAlwaysTerminates) {
    KIV_UUID_T u;
    ASSERT_EQ(sOKAY, kiv_uuidFromString("00112233-4455-6677-8899-aabbccddeeff", &u));
    const std::string full = "00112233-4455-6677-8899-aabbccddeeff";
    const std::string braced = "{" + full + "}";
    // The length counts the terminator: 36 characters need 37 bytes and the braced 38 need 39. One
    // byte less already truncates, so the cases sit on both sides of each limit.
    const struct {
        bool braces;
        size_t len;
        KIV_RETCODE rc;
    } cases[] = {{false, 1, sTRUNCATE}, {false, 10, sTRUNCATE}, {false, 36, sTRUNCATE}, {false, 37, sOKAY},
                 {false, 80, sOKAY},    {true, 37, sTRUNCATE},  {true, 38, sTRUNCATE},  {true, 39, sOKAY}};
    for (const auto &c : cases) {
        char buf[100];
        // The filler makes a write past the given length visible. The largest length, 80, is below
        // 100, so buf[c.len] is still inside the array.
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(c.rc, kiv_uuidToString(&u, buf, c.len, c.braces ? KIV_TRUE : KIV_FALSE)) << c.len;
        const std::string &text = c.braces ? braced : full;
        // A length of 10 leaves nine characters, "00112233-", and a length of 1 leaves an empty
        // string. For 80, substr stops at the end of the text and gives all of it.
        EXPECT_EQ(text.substr(0, c.len - 1), std::string(buf)) << c.len;
        EXPECT_EQ('z', buf[c.len]) << "wrote past the buffer at " << c.len;
    }
    // No buffer with length 0 counts as truncation, not as a null argument. The lengths below
    // include the terminator.
    EXPECT_EQ(sTRUNCATE, kiv_uuidToString(&u, nullptr, 0, KIV_FALSE));
    EXPECT_EQ(37u, kiv_uuidStrLen(&u, KIV_FALSE));
    EXPECT_EQ(39u, kiv_uuidStrLen(&u, KIV_TRUE));
    EXPECT_EQ(static_cast<size_t>(-1), kiv_uuidStrLen(nullptr, KIV_FALSE));
}

// b_uuidFormat hands every byte to the callback and stops at its first
// failure.
TEST(Uuid, FormatStopsAtAFailingCallback) {
    struct Sink {
        std::string out;
        size_t failAt;
    };
    // The limit is tested before the character is stored, so out never grows beyond failAt
    // characters. All state arrives through ctx.
    auto fcn = [](KIV_OUTPUT_CTX ctx, uint32_t unit) -> KIV_RETCODE {
        auto *s = static_cast<Sink *>(ctx);
        if (s->out.size() == s->failAt) return eNOMEMORY;
        s->out.push_back(static_cast<char>(unit));
        return sOKAY;
    };
    KIV_UUID_T u;
    ASSERT_EQ(sOKAY, kiv_uuidFromString("00112233-4455-6677-8899-aabbccddeeff", &u));
    Sink ok{"", 1000};
    EXPECT_EQ(sOKAY, b_uuidFormat(&u, KIV_TRUE, fcn, &ok));
    EXPECT_EQ("{00112233-4455-6677-8899-aabbccddeeff}", ok.out);
    // Five characters are stored and the sixth call fails. The callback's own code must come back
    // unchanged, with no further call adding to out.
    Sink failing{"", 5};
    EXPECT_EQ(eNOMEMORY, b_uuidFormat(&u, KIV_FALSE, fcn, &failing));
    EXPECT_EQ("00112", failing.out);
}

} // namespace
