// The options of an embedded file server read back as text: what each key
// reports for two configurations, one key into buffers of every size, and
// the lists with and without keywords, their sizes and their truncation.
#include <cstring>
#include <string>
#include <vector>

#include "../../../transport/net_fixture.h"
#include "base/options/option_keys.h"
#include "server_fixture.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kivtest::TfsServer;

// What a key reports on a server configured with every option set
// ("configured"), and on a default server with its listener on a TCP port
// ("listening"; $PORT stands for the port). $ROOT is the document root,
// $LOG and $OUT the log and standard-output files.
struct OptionCase {
    const char *key;
    const char *configured;
    const char *listening;
};

const OptionCase kCases[] = {
    {"diskless", "true", "false"},
    {"docroot", "$ROOT", "$ROOT"},
    {"keep_alive_on", "true", "false"},
    {"listen", "false", "true"},
    {"logfile", "$LOG", ""},
    {"name", "abc", "$PORT"},
    {"readonly", "true", "false"},
    {"sharedmem", "true", "false"},
    {"stdout_file", "$OUT", ""},
    {"tcp", "false", "true"}, // a name that is no number turns TCP off
    {"tfstype", "EMBED", "EMBED"},
    {"tos", "16", "0"},
    {"verbose", "true", "false"},
};

class ServerOptions : public TfsServer {
  protected:
    void configureAll() {
        log_ = tmp_.file("server.log");
        out_ = tmp_.file("stdout.txt");
        config_.no_disk = KIV_TRUE;
        config_.rd_only = KIV_TRUE;
        config_.verbose = KIV_TRUE;
        config_.ka_on = 1;
        config_.tos = 16;
        config_.logfile = log_.data();
        config_.stdout_file = out_.data();
        config_.name = const_cast<char *>("abc");
        config_.transportBitmap = TX_TCP_INT | TX_SHM_INT;
    }
    void configureListener() {
        port_ = std::to_string(kivtest::freePort());
        config_.name = port_.data();
        config_.transportBitmap = TX_TCP_INT;
    }

    std::string expand(std::string v) const {
        const std::pair<const char *, std::string> vars[] = {
            {"$ROOT", tmp_.path()}, {"$LOG", log_}, {"$OUT", out_}, {"$PORT", port_}};
        for (const auto &[name, value] : vars)
            if (v == name) return value;
        return v;
    }

    // One key's value through txt_getOption.
    std::string value(const char *key) {
        char buf[4096];
        size_t out = 0;
        EXPECT_EQ(sOKAY, txt_getOption(handle(), key, buf, sizeof buf, &out)) << key;
        EXPECT_EQ(std::strlen(buf) + 1, out) << key;
        return buf;
    }

    // The whole list for keywords, sized first and then read.
    KIV_RETCODE list(const char *keywords, std::string *text) {
        size_t need = 0;
        KIV_RETCODE rc = txt_getOptions(handle(), keywords, nullptr, 0, &need);
        if (rc != sOKAY) return rc;
        std::vector<char> buf(need, '#');
        size_t out = 0;
        rc = txt_getOptions(handle(), keywords, buf.data(), buf.size(), &out);
        *text = buf.data();
        EXPECT_EQ(need, text->size() + 1) << "the size asked for is exact";
        EXPECT_EQ(need, out);
        return rc;
    }

    std::string log_, out_, port_;
};

TEST_F(ServerOptions, EveryKeyReportsTheServersConfiguration) {
    configureAll();
    ASSERT_EQ(sOKAY, start());
    for (const OptionCase &c : kCases) EXPECT_EQ(expand(c.configured), value(c.key)) << c.key;
}

TEST_F(ServerOptions, EveryKeyReportsAListeningDefaultServer) {
    configureListener();
    ASSERT_EQ(sOKAY, start());
    ASSERT_EQ(sOKAY, tfst_startListener(server_));
    for (const OptionCase &c : kCases) EXPECT_EQ(expand(c.listening), value(c.key)) << c.key;
    ASSERT_EQ(sOKAY, tfst_stopListener(server_));
    EXPECT_EQ("false", value("listen"));
}

// The cases above cover every file-server key of the vocabulary, and only
// those.
TEST_F(ServerOptions, CasesCoverTheFileServerKeys) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < count; ++i)
        if (b_optionClass(table[i].value) == KIV_OPT_CLASS_TFS) keys.push_back(table[i].name);
    std::vector<std::string> cased;
    for (const OptionCase &c : kCases) cased.push_back(c.key);
    EXPECT_EQ(keys, cased);
}

TEST_F(ServerOptions, OneKeyIntoBuffersOfEverySize) {
    ASSERT_EQ(sOKAY, start());
    const std::string root = tmp_.path();
    // Without a buffer: the size the value needs.
    size_t out = 0;
    EXPECT_EQ(sOKAY, txt_getOption(handle(), "DocRoot", nullptr, 0, &out)); // any case
    EXPECT_EQ(root.size() + 1, out);
    // Too small by one: nothing is copied, and the size needed comes back.
    std::vector<char> buf(root.size(), 'x');
    out = 0;
    EXPECT_EQ(sTRUNCATE, txt_getOption(handle(), "docroot", buf.data(), buf.size(), &out));
    EXPECT_EQ(std::string(root.size(), 'x'), std::string(buf.begin(), buf.end()));
    EXPECT_EQ(root.size() + 1, out);
    EXPECT_EQ(sTRUNCATE, txt_getOption(handle(), "docroot", buf.data(), 0, &out));
    EXPECT_EQ('x', buf[0]);
    // Just enough.
    buf.assign(root.size() + 1, 'x');
    EXPECT_EQ(sOKAY, txt_getOption(handle(), "docroot", buf.data(), buf.size(), nullptr));
    EXPECT_EQ(root, std::string(buf.data()));
}

TEST_F(ServerOptions, RefusedKeysAndHandles) {
    ASSERT_EQ(sOKAY, start());
    char buf[64];
    size_t out = 0;
    EXPECT_EQ(eINVOPTION, txt_getOption(handle(), "nosuchkey", buf, sizeof buf, &out));
    EXPECT_EQ(eINVOPTION, txt_getOption(handle(), "cache_size", buf, sizeof buf, &out)); // a database's key
    EXPECT_EQ(eINVNULLARG, txt_getOption(handle(), nullptr, buf, sizeof buf, &out));
    EXPECT_EQ(eINVNULLARG, txt_getOption(handle(), "tos", nullptr, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, txt_getOptions(handle(), nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(eTFS_INVHANDLE, txt_getOption(nullptr, "tos", buf, sizeof buf, &out));
    EXPECT_EQ(eTFS_INVHANDLE, txt_getOptions(nullptr, nullptr, buf, sizeof buf, &out));
    // A server being shut down has no options to give.
    const PSP_SEM sem = server_->global_sem;
    server_->global_sem = PSP_SEM_INVALID;
    EXPECT_EQ(eTFS_NOTINITIALIZED, txt_getOption(handle(), "tos", buf, sizeof buf, &out));
    EXPECT_EQ(eTFS_NOTINITIALIZED, txt_getOptions(handle(), nullptr, buf, sizeof buf, &out));
    server_->global_sem = sem;
}

// Without keywords: every file-server key but "tfstype", in vocabulary
// order, each with the value txt_getOption gives.
TEST_F(ServerOptions, ListOfAllLeavesOutTheServerType) {
    configureAll();
    ASSERT_EQ(sOKAY, start());
    std::string text;
    ASSERT_EQ(sOKAY, list(nullptr, &text));
    std::string expected;
    for (const OptionCase &c : kCases) {
        if (std::strcmp(c.key, "tfstype") == 0) continue;
        expected += (expected.empty() ? "" : ";") + std::string(c.key) + "=" + value(c.key);
    }
    EXPECT_EQ(expected, text);
    EXPECT_EQ(std::string::npos, text.find("tfstype"));
}

// With keywords: the file-server keys named, in the order named; "tfstype"
// and keys of other classes are skipped; names are read by the keyword
// lexer.
TEST_F(ServerOptions, ListOfNamedKeys) {
    configureAll();
    ASSERT_EQ(sOKAY, start());
    const struct {
        const char *keywords;
        KIV_RETCODE rc;
        const char *text;
    } cases[] = {
        {"tos;name", sOKAY, "tos=16;name=abc"},
        {";;TOS;;", sOKAY, "tos=16"},
        {"tfstype", sOKAY, ""},
        {"tfstype;cache_size;timeout;verbose", sOKAY, "verbose=true"},
        {"", sOKAY, ""},
        {"tos;42", eSYNTAX, nullptr},
        {"tos,name", eSYNTAX, nullptr},
        {"tos;nosuchkey", eINVOPTION, nullptr},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(c.rc, list(c.keywords, &text)) << c.keywords;
        if (c.text != nullptr) {
            EXPECT_EQ(c.text, text) << c.keywords;
        }
    }
}

// A buffer too small for the list takes the pairs that fit, whole, and
// reports the length of what it holds.
TEST_F(ServerOptions, ListTruncatesAtAWholePair) {
    configureAll();
    ASSERT_EQ(sOKAY, start());
    std::string whole;
    ASSERT_EQ(sOKAY, list(nullptr, &whole));
    // A size of 0 is a size query even with a buffer; the buffer stays.
    char untouched[4] = "abc";
    size_t out = 0;
    EXPECT_EQ(sOKAY, txt_getOptions(handle(), nullptr, untouched, 0, &out));
    EXPECT_EQ(whole.size() + 1, out);
    EXPECT_STREQ("abc", untouched);
    for (size_t size = 1; size <= whole.size(); ++size) {
        std::vector<char> buf(size, '#');
        out = 0;
        ASSERT_EQ(sTRUNCATE, txt_getOptions(handle(), nullptr, buf.data(), size, &out)) << size;
        const std::string got = buf.data();
        ASSERT_LT(got.size(), size);
        EXPECT_EQ(got.size() + 1, out) << size;
        // The longest run of whole pairs that fits.
        const size_t cut = whole.rfind(';', size - 1);
        const std::string expected = cut == std::string::npos ? std::string() : whole.substr(0, cut);
        EXPECT_EQ(expected, got) << size;
    }
}

} // namespace
