// api_db_options_test.cpp - a database handle's options through the public
// calls: setting them (one table of cases on closed and open handles:
// "storage" only while closed and then also the media, values that
// kiv_dbSetOption must deliver whole, unknown keys, values refused, pairs
// kept before a failure), reading one back ("db_size" from the handle's
// text while closed and from the file server while open) and reading all
// of them with the buffer protocol.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "base/options/db_tfs_config.h"

namespace {
namespace api_db_options_test {

// One call of the error callback. The message is copied into a string, so a test can compare it
// after the call that reported it has returned.
struct Reported {
    KIV_RETCODE code;
    std::string message;
};

// The data pointer must be the address of a std::vector<Reported>, since the cast checks nothing.
// Each report appends one entry, so the size of the vector is the number of callbacks.
void recordReport(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
    static_cast<std::vector<Reported> *>(data)->push_back({code, message});
}

// Building a std::string from a null pointer is undefined, so an unset string of the config turns
// into "(null)" and shows up as a plain mismatch in a comparison.
std::string text(const char *s) { return s != nullptr ? s : "(null)"; }

// Both readers check the size protocol on each use besides returning the text, so every test that
// reads an option through them also tests the reported length.
class DbOptions : public apitest::DbApiTest {
  protected:
    // One option read back as text; the code of the call beside it.
    static std::string option(KIV_DB db, const char *key, KIV_RETCODE *code = nullptr) {
        char buf[256] = "unset";
        size_t out = 0;
        const KIV_RETCODE rc = kiv_dbGetOption(db, key, buf, sizeof buf, &out);
        if (code != nullptr) *code = rc;
        // On success the size counts the terminator: "600" must report 4. After a failure the size
        // is compared with itself, so nothing is asked of it.
        EXPECT_EQ(rc == sOKAY ? std::strlen(buf) + 1 : out, out) << key;
        // A failed read comes back as "code " and the number, which no expected option value
        // equals, so the caller's comparison fails and prints the code.
        return rc == sOKAY ? buf : "code " + std::to_string(rc);
    }
    // Every option as one text (asked for its size first).
    static std::string options(KIV_DB db) {
        size_t need = 0;
        EXPECT_EQ(sOKAY, kiv_dbGetOptions(db, nullptr, 0, &need));
        // The size asked for already includes the terminator. The filler 'x' makes a terminator
        // that was not written visible, since the length measured below would then be too long.
        std::string s(need, 'x');
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_dbGetOptions(db, s.data(), s.size(), &out));
        EXPECT_EQ(need, out);
        s.resize(std::strlen(s.c_str()));
        // Fails both ways: a terminator written too early makes the text shorter than the size
        // promised, a missing one makes it longer.
        EXPECT_EQ(need, s.size() + 1);
        return s;
    }
};

TEST_F(DbOptions, SettingOptionsOnClosedAndOpenHandles) {
    make({"opts"});
    // Each case runs on a handle of its own, closed or open on "opts".
    struct Case {
        const char *what;
        bool open;
        // Makes the one call under test and returns its code, which the loop compares with the
        // code expected.
        std::function<KIV_RETCODE(KIV_DB)> set;
        KIV_RETCODE code;
        // Looks at the handle after the call; nullptr when the code and the number of reports say
        // enough.
        std::function<void(KIV_DB)> check;
    };
    // Holds the ';' and '=' that separate pairs in an option text, along with quotes, a comma,
    // blanks and a backslash. A value given by keyword must not be split or unquoted at any of
    // them. It has no '/', so it can also serve as the name of a single directory.
    const std::string awkward = "a;b=c,'d' \"e\" \\f";
    // The procedures' directory must exist.
    const std::string dir = tmp_.file(awkward);
    std::filesystem::create_directories(dir);
    // Some of the lambdas capture awkward and dir by reference, so both must be declared before
    // this table and outlive it.
    const std::vector<Case> cases = {
        {"storage sets the media while closed", false,
         [](KIV_DB db) { return kiv_dbSetOptions(db, "storage=inmemory_volatile"); }, sOKAY,
         [](KIV_DB db) {
             // The field, the getter and the option read back as text must agree on the same
             // media.
             EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, db->media);
             EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, dbGetStorageMedia(db));
             EXPECT_EQ("inmemory_volatile", option(db, "storage"));
         }},
        {"storage in any case", false, [](KIV_DB db) { return kiv_dbSetOption(db, "STORAGE", "InMemory_Keep"); }, sOKAY,
         [](KIV_DB db) { EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_KEEP, db->media); }},
        {"storage with a word it does not know", false,
         [](KIV_DB db) { return kiv_dbSetOptions(db, "storage=floppy"); }, eINVOPTIONVALUE,
         [](KIV_DB db) { EXPECT_EQ(KIV_PRIVATE_STORE_UNSPECIFIED, db->media); }},
        {"storage on an open handle", true, [](KIV_DB db) { return kiv_dbSetOptions(db, "storage=inmemory_volatile"); },
         eDBOPEN,
         [](KIV_DB db) {
             EXPECT_EQ(KIV_PRIVATE_STORE_UNSPECIFIED, db->media);
             // The record names the pair that was refused, not just the call.
             EXPECT_EQ("-10002 dbSetOptions: option storage=inmemory_volatile", recorded(db));
         }},
        {"locale on an open handle", true, [](KIV_DB db) { return kiv_dbSetOption(db, "locale", "C"); }, eDBOPEN,
         [](KIV_DB db) { EXPECT_EQ(nullptr, db->config.locale); }},
        {"cache_size while closed", false, [](KIV_DB db) { return kiv_dbSetOptions(db, "cache_size=500"); }, sOKAY,
         [](KIV_DB db) { EXPECT_EQ(500u, db->config.cache_size); }},
        {"cache_size while open", true, [](KIV_DB db) { return kiv_dbSetOption(db, "Cache_Size", "600"); }, sOKAY,
         [](KIV_DB db) {
             // The key was given as "Cache_Size" and is read back as "cache_size": case does not
             // matter in either direction.
             EXPECT_EQ(600u, db->config.cache_size);
             EXPECT_EQ("600", option(db, "cache_size"));
         }},
        {"error_format arrives whole", false,
         [&](KIV_DB db) { return kiv_dbSetOption(db, "ERROR_FORMAT", awkward.c_str()); }, sOKAY,
         [&](KIV_DB db) { EXPECT_EQ(awkward, text(db->config.error_format)); }},
        {"error_format on an open handle", true, [](KIV_DB db) { return kiv_dbSetOption(db, "error_format", "%E;%N"); },
         sOKAY, [](KIV_DB db) { EXPECT_EQ("%E;%N", text(db->config.error_format)); }},
        {"procs_dir arrives whole", false, [&](KIV_DB db) { return kiv_dbSetOption(db, "procs_dir", dir.c_str()); },
         sOKAY, [&](KIV_DB db) { EXPECT_EQ(dir, text(db->config.procs_dir)); }},
        {"procs_dir naming no directory", false,
         [&](KIV_DB db) { return kiv_dbSetOption(db, "procs_dir", tmp_.file("none").c_str()); }, eSQL_NODIRECTORY,
         [](KIV_DB db) { EXPECT_EQ(nullptr, db->config.procs_dir); }},
        {"an unknown keyword", false, [](KIV_DB db) { return kiv_dbSetOption(db, "no_such_key", "1"); }, eINVOPTION,
         [](KIV_DB db) { EXPECT_EQ("-10061 dbSetOption: option no_such_key", recorded(db)); }},
        {"an unknown key in a text", true, [](KIV_DB db) { return kiv_dbSetOptions(db, "no_such_key=1"); }, eINVOPTION,
         nullptr},
        {"a key of the SQL engine", false, [](KIV_DB db) { return kiv_dbSetOptions(db, "autocommit=true"); },
         eINVOPTION, nullptr},
        {"pairs before a failure stay", false,
         [](KIV_DB db) { return kiv_dbSetOptions(db, "cache_size=777;no_such_key=1"); }, eINVOPTION,
         [](KIV_DB db) { EXPECT_EQ(777u, db->config.cache_size); }},
        {"a value a key refuses", false, [](KIV_DB db) { return kiv_dbSetOptions(db, "durability=sometimes"); },
         eINVOPTIONVALUE, [](KIV_DB db) { EXPECT_EQ("", option(db, "durability")); }},
        {"nothing to set", true, [](KIV_DB db) { return kiv_dbSetOptions(db, ""); }, sOKAY, nullptr},
        {"no text", false, [](KIV_DB db) { return kiv_dbSetOptions(db, nullptr); }, eINVNULLARG, nullptr},
        {"no value", false, [](KIV_DB db) { return kiv_dbSetOption(db, "cache_size", nullptr); }, eINVNULLARG, nullptr},
        {"no keyword", true, [](KIV_DB db) { return kiv_dbSetOption(db, nullptr, "1"); }, eINVNULLARG, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_DB db = handle();
        if (c.open) {
            ASSERT_EQ(sOKAY, kiv_dbOpen(db, "opts", KIV_OPEN_EXCLUSIVE));
        }
        std::vector<Reported> reports;
        // Installed after the open, so that the vector counts only what the call under test
        // reports.
        ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, recordReport, &reports));
        EXPECT_EQ(c.code, c.set(db));
        // Failure codes are negative, and each failure must report exactly once; a success must
        // not report at all. The count is taken before the check runs, so reads made there cannot
        // disturb it.
        EXPECT_EQ(c.code < 0 ? 1u : 0u, reports.size()) << "a failure reaches the callback";
        if (c.check) c.check(db);
        // Whatever the outcome, setting an option neither opens nor closes the handle.
        EXPECT_EQ(c.open, db->open != KIV_FALSE);
        // The next case opens the database exclusively.
        if (db->open) {
            EXPECT_EQ(sOKAY, kiv_dbClose(db));
        }
    }
}

// The format set through the call is the one the error callback's message
// is built from.
TEST_F(DbOptions, TheErrorFormatSetShapesTheMessage) {
    KIV_DB db = handle();
    std::vector<Reported> reports;
    ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, recordReport, &reports));
    ASSERT_EQ(sOKAY, kiv_dbSetOption(db, "error_format", "%E;%N \"%A\""));
    KIV_USER_STATUS status = 0;
    // The handle was never opened, so this call is sure to fail and gives the callback something
    // to format.
    EXPECT_EQ(eDBNOTOPEN, kiv_dbGetUserStatus(db, "u", &status));
    ASSERT_EQ(1u, reports.size());
    // %E became the code's name, %N its number and %A the public call; the ';', the blank and the
    // quotes of the format passed through unchanged.
    EXPECT_EQ("eDBNOTOPEN;-10001 \"kiv_dbGetUserStatus\"", reports[0].message);
}

// A setting of the database on its server: the handle's text while closed,
// sent with the open; the server's value while open, whatever the text.
TEST_F(DbOptions, DbSizeFromTheTextWhileClosedAndFromTheServerWhileOpen) {
    make({"sized"});
    KIV_DB db = handle();
    EXPECT_EQ("", option(db, "db_size")) << "not set";
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db, "db_size=123456789"));
    EXPECT_EQ("123456789", option(db, "db_size"));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "sized", KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ("123456789", option(db, "db_size")) << "the open sent the setting";
    // The handle's text is not what an open handle answers from.
    ASSERT_EQ(sOKAY, b_settingsSetDbSize(&db->tfs_settings, 555555555, KIV_FALSE, db->head.mtag));
    // 555555555 went only into the handle's text, so reading 123456789 shows that the answer came
    // from the server.
    EXPECT_EQ("123456789", option(db, "db_size"));
    ASSERT_EQ(sOKAY, kiv_dbSetOption(db, "db_size", "200000000"));
    EXPECT_EQ("200000000", option(db, "db_size")) << "set while open, the server has it at once";
    // A text of both kinds: the handle keeps its own, the server its own.
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db, "cache_size=900;db_size=300000000"));
    EXPECT_EQ(900u, db->config.cache_size);
    EXPECT_EQ("300000000", option(db, "db_size"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // Neither the 123456789 of the first setting nor the 555555555 written directly is left: by
    // the close the handle's text holds the value last set while open.
    EXPECT_EQ("300000000", option(db, "db_size")) << "closed, the handle's text again";
}

// The switches the SQL engine sets on a handle.
TEST_F(DbOptions, HandleSwitches) {
    make({"switched"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, dbSetOpt(db, 0x20, 1));
    EXPECT_TRUE(db->config.tx_test);
    // The low bits alone would clear tx_test. The call succeeds and the switch stays on, so the
    // high bit makes the whole call do nothing.
    ASSERT_EQ(sOKAY, dbSetOpt(db, 0x80000020u, 0)) << "a high bit: ignored";
    EXPECT_TRUE(db->config.tx_test);
    ASSERT_EQ(sOKAY, dbSetOpt(db, 0x20, 0));
    EXPECT_FALSE(db->config.tx_test);
    ASSERT_EQ(sOKAY, dbSetOpt(db, 0x40, 1)) << "closed";
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "switched", KIV_OPEN_EXCLUSIVE));
    // 0x60 is 0x20 and 0x40 together. 0x40 was accepted above while the handle was closed, and on
    // an open one it makes the whole call fail.
    EXPECT_EQ(eDBNOTCLOSED, dbSetOpt(db, 0x60, 1));
    EXPECT_EQ("-10063 dbopt", recorded(db));
    // tx_test was cleared before the open, so a call that applied 0x20 before refusing 0x40 would
    // leave it on here.
    EXPECT_FALSE(db->config.tx_test) << "a refused call changes nothing";
    // 0x20 alone is accepted on an open handle, which leaves 0x40 as the reason for the refusal
    // above.
    ASSERT_EQ(sOKAY, dbSetOpt(db, 0x20, 1));
    EXPECT_TRUE(db->config.tx_test);
}

TEST_F(DbOptions, ReadingOneOption) {
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db, "cache_size=1234"));
    char buf[8] = "";
    size_t out = 0;
    EXPECT_EQ(eINVNULLARG, kiv_dbGetOption(db, nullptr, buf, sizeof buf, &out));
    EXPECT_EQ(eINVNULLARG, kiv_dbGetOption(db, "", buf, sizeof buf, &out));
    // With neither a buffer nor a place for the size there is nothing to deliver, unlike the size
    // query below, which passes the latter.
    EXPECT_EQ(eINVNULLARG, kiv_dbGetOption(db, "cache_size", nullptr, 0, nullptr));
    EXPECT_EQ(eINVOPTION, kiv_dbGetOption(db, "no_such_key", buf, sizeof buf, &out));
    EXPECT_EQ(sOKAY, kiv_dbGetOption(db, "cache_size", nullptr, 0, &out)) << "a size query";
    EXPECT_EQ(5u, out);
    // "1234" needs 5 bytes with its terminator, so 4 is one too few and 5, in the next call, is an
    // exact fit.
    EXPECT_EQ(sTRUNCATE, kiv_dbGetOption(db, "cache_size", buf, 4, &out));
    EXPECT_EQ(sOKAY, kiv_dbGetOption(db, "CACHE_SIZE", buf, 5, &out));
    EXPECT_STREQ("1234", buf);
    EXPECT_EQ(5u, out);
}

TEST_F(DbOptions, ReadingEveryOption) {
    make({"every"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db, "cache_size=321;db_size=987654321"));
    const std::string closed = options(db);
    EXPECT_NE(std::string::npos, closed.find("cache_size=321")) << closed;
    // The leading ';' in the search shows that the setting is a pair of its own, following another
    // one.
    EXPECT_NE(std::string::npos, closed.find(";db_size=987654321")) << closed;
    EXPECT_NE(std::string::npos, closed.find(";storage=")) << "a setting not set: " << closed;
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "every", KIV_OPEN_EXCLUSIVE));
    ASSERT_EQ(sOKAY, b_settingsSetDbSize(&db->tfs_settings, 555555555, KIV_FALSE, db->head.mtag));
    const std::string open = options(db);
    EXPECT_NE(std::string::npos, open.find("cache_size=321")) << open;
    // As with a single option, the 555555555 placed in the handle's text must not appear while the
    // handle is open.
    EXPECT_NE(std::string::npos, open.find(";db_size=987654321")) << "the server's: " << open;

    // A buffer too small holds the pairs that fit whole; the size is the
    // whole text's.
    for (size_t size : {open.size(), open.size() / 2, size_t{3}}) {
        SCOPED_TRACE(size);
        std::vector<char> buf(size, 'x');
        size_t out = 0;
        // Even the largest of the sizes, open.size(), is one byte short, because it leaves no room
        // for the terminator.
        EXPECT_EQ(sTRUNCATE, kiv_dbGetOptions(db, buf.data(), buf.size(), &out));
        EXPECT_EQ(open.size() + 1, out);
        const std::string got(buf.data());
        EXPECT_LT(got.size(), size);
        // Searching backwards from position 0 can match only at the start, so this asks that the
        // result be a prefix of the whole text.
        EXPECT_EQ(0u, open.rfind(got, 0)) << got;
        if (!got.empty()) {
            // The character after the prefix in the whole text must be a separator; anything else
            // means a pair was cut in the middle. An empty result has no cut to check.
            EXPECT_EQ(';', open[got.size()]) << "cut between pairs: " << got;
        }
        // The buffer was filled with 'x', so any byte left untouched after the text is found. The
        // loop starts at the terminator itself.
        for (size_t i = got.size(); i < size; ++i) EXPECT_EQ('\0', buf[i]) << "zero-filled at " << i;
    }
    EXPECT_EQ(eINVNULLARG, kiv_dbGetOptions(db, nullptr, 0, nullptr));
}

} // namespace api_db_options_test
} // namespace
