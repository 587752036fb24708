// url_test.cpp - URL decoding in place and the name=value argument lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../http_fixture.h"

namespace {

// Each input is copied into a writable, NUL-terminated buffer, since decoding overwrites its
// argument. In "a+b%41%zz" the plus becomes a space and %41 becomes 'A', while the malformed %zz
// at the end leaves nothing behind, giving "a bA".
TEST(UrlDecodeTest, Table) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a+b%41%zz", "a bA"},
        {"%2f%2F", "//"},
        {"plain", "plain"},
        {"100%", "100"},
        {"%4", ""},
        {"x%4g", "x"},
        {"%00after", std::string("\0after", 6)},
        {"", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.in);
        std::vector<char> buf(k.in.begin(), k.in.end());
        buf.push_back('\0');
        // No expected output is 99 bytes long, so a length the call failed to write would show.
        uint32_t len = 99;
        http_URLDecode(buf.data(), &len);
        // Built from the length, not up to the first NUL: %00 decodes to a zero byte, so
        // "%00after" must give six bytes.
        EXPECT_EQ(std::string(buf.data(), len), k.out);
        EXPECT_EQ(buf[len], '\0');
    }
    char text[] = "a%20b";
    // The length output is optional; the text is then read up to its terminator.
    http_URLDecode(text, nullptr);
    EXPECT_STREQ(text, "a b");
}

// Frees the list at scope end, also when a failed ASSERT leaves the test early.
struct Pairs {
    URLARGS *u = nullptr;
    ~Pairs() { http_freeURLArgs(u); }
};

// An empty value is accepted when an ampersand follows it, as in "b=&", and one trailing ampersand
// adds no pair. Values stay undecoded: "x%20y" comes back with its escape.
TEST(UrlArgsTest, WellFormedListsGiveTheirPairs) {
    const struct {
        const char *args;
        std::vector<std::pair<std::string, std::string>> pairs; // "" value stands for an empty one
    } cases[] = {
        {"a=1&b=&c=3", {{"a", "1"}, {"b", ""}, {"c", "3"}}},
        {"a=1&", {{"a", "1"}}},
        {"", {}},
        {"name=x%20y", {{"name", "x%20y"}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.args);
        Pairs p;
        ASSERT_EQ(http_initURLArgs(reinterpret_cast<ZHS_HANDLE_INT>(0x10), k.args, &p.u), sOKAY);
        EXPECT_EQ(p.u->hZHS, reinterpret_cast<ZHS_HANDLE_INT>(0x10));
        ASSERT_EQ(p.u->numpairs, k.pairs.size());
        for (size_t i = 0; i < k.pairs.size(); ++i) {
            EXPECT_STREQ(p.u->nvpairs[i].name, k.pairs[i].first.c_str());
            EXPECT_STREQ(p.u->nvpairs[i].value, k.pairs[i].second.c_str());
        }
    }
}

TEST(UrlArgsTest, MalformedListsAndNullArguments) {
    for (const char *bad : {"a", "a=", "=1", "a&b=1", "a=1&&b=2", "a=1=2", "&", "a=1&=2"}) {
        SCOPED_TRACE(bad);
        // A marker address that must survive the failed call. It is held in a plain pointer
        // because the destructor of Pairs would try to free it.
        URLARGS *u = reinterpret_cast<URLARGS *>(0x1);
        EXPECT_EQ(http_initURLArgs(nullptr, bad, &u), eHTTP_INVURLARGFMT);
        EXPECT_EQ(u, reinterpret_cast<URLARGS *>(0x1));
    }
    URLARGS *u = nullptr;
    EXPECT_EQ(http_initURLArgs(nullptr, nullptr, &u), eINVNULLARG);
    EXPECT_EQ(http_initURLArgs(nullptr, "a=1", nullptr), eINVNULLARG);
}

// "User" and "USER" are the same name to the lookup, and the first one in the list wins: "user"
// gives "ann", not "bob".
TEST(UrlArgsTest, ValuesAreFoundByNameWithoutCase) {
    Pairs p;
    ASSERT_EQ(http_initURLArgs(nullptr, "User=ann&b=&USER=bob&Db=x", &p.u), sOKAY);
    const struct {
        const char *key;
        KIV_RETCODE rc;
        const char *value;
    } cases[] = {
        {"user", sOKAY, "ann"},
        {"DB", sOKAY, "x"},
        {"b", sOKAY, ""},
        {"none", sNOTFOUND, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.key);
        // A lookup that finds nothing must overwrite this with null, not leave the old value.
        const char *v = "stale";
        EXPECT_EQ(http_getURLArgValue(k.key, p.u, &v), k.rc);
        if (k.value == nullptr)
            EXPECT_EQ(v, nullptr);
        else
            EXPECT_STREQ(v, k.value);
    }
    // Without an output pointer the call still reports whether the name exists.
    EXPECT_EQ(http_getURLArgValue("user", p.u, nullptr), sOKAY);
    Pairs empty;
    ASSERT_EQ(http_initURLArgs(nullptr, "", &empty.u), sOKAY);
    const char *v = "stale";
    EXPECT_EQ(http_getURLArgValue("a", empty.u, &v), sNOTFOUND);
    EXPECT_EQ(v, nullptr);
}

// Every allocation of a parse and of a login entry may fail in turn: the
// result is eNOMEMORY, no output is written and nothing stays allocated.
struct MadeArgs {
    URLARGS *u = nullptr;
    ~MadeArgs() { http_freeURLArgs(u); }
    // "-" tells a missing list from one without pairs, which gives an empty string; "a=1&b=2"
    // gives "a=1;b=2;".
    std::string dump() const {
        if (u == nullptr) return "-";
        std::string s;
        for (uint32_t i = 0; i < u->numpairs; ++i)
            s += std::string(u->nvpairs[i].name) + "=" + u->nvpairs[i].value + ";";
        return s;
    }
};

TEST(UrlArgsTest, AllocationFailuresReleaseWhatWasMade) {
    for (const char *args : {"a=1&b=2", ""}) {
        httptest::runAllocFaultLoop<MadeArgs>(args, nullptr,
                                              [args](MadeArgs &m) { return http_initURLArgs(nullptr, args, &m.u); });
    }
}

} // namespace
