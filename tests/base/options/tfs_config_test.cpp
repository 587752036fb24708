// Tests of the file-server options: codes and values, the transport bits,
// the kind of file server, resets within one string, copy and clean.
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "kivtest.h"

namespace {

using cfgtest::Records;

// Passed to runCases as the dump function, so a case's expected text, such as "type=1", is a
// fragment of what this returns for the tfs record alone.
std::string tfsConfig(const Records &r) { return cfgtest::dump(r.tfs); }

TEST(TfsConfig, Defaults) {
    Records r;
    r.tfs.keepalive = 0; // not the initialiser's
    // The bitmap 3 is both transport bits, TCP (1) and shared memory (2). Type 4 is the value that
    // tfstype=default also gives.
    EXPECT_EQ("rd_only=0 no_disk=0 verbose=0 tos=0 keepalive=0 ka_on=0 logfile=(none) stdout_file=(none) "
              "name=(none) docroot=(none) transportBitmap=3 type=4 start_listener=0",
              cfgtest::dump(r.tfs));
}

TEST(TfsConfig, ValuesAndRefusals) {
    // This base string is applied afresh for every case and moves the options off their defaults,
    // so that a reset shows. With tcp=no the bitmap starts at 2: tcp=yes makes it 3, while
    // sharedmem=off leaves 0. For tos, a number outside 0 to 255 and a list are refused as bad
    // values, but a word fails earlier as a bad string.
    cfgtest::runCases("readonly=yes;diskless=yes;verbose=yes;tos=16;keep_alive_on=yes;logfile=/l;stdout_file=/o;name=n;"
                      "docroot=/d;tcp=no;tfstype=embed;listen=yes",
                      {
                          {"tfstype=REMOTE", sOKAY, "type=1"},
                          {"tfstype=Hybrid", sOKAY, "type=3"},
                          {"tfstype=default", sOKAY, "type=4"},
                          {"tfstype=", sOKAY, "type=4"},
                          {"tfstype=simple", eINVOPTIONVALUE, ""}, // the simple kind has no word
                          {"tfstype=2", eINVOPTIONVALUE, ""},
                          {"docroot='/srv/kiv data'", sOKAY, "docroot='/srv/kiv data'"},
                          {"docroot=", sOKAY, "docroot=(none)"},
                          {"name=", sOKAY, "name=(none)"},
                          {"logfile=/var/log/kiv.log", sOKAY, "logfile='/var/log/kiv.log'"},
                          {"stdout_file=", sOKAY, "stdout_file=(none)"},
                          {"listen=no", sOKAY, "start_listener=0"},
                          {"listen=", sOKAY, "start_listener=0"},
                          {"readonly=", sOKAY, "rd_only=0"},
                          {"diskless=false", sOKAY, "no_disk=0"},
                          {"verbose=perhaps", eINVOPTIONVALUE, ""},
                          {"tcp=yes", sOKAY, "transportBitmap=3"},
                          {"tcp=", sOKAY, "transportBitmap=3"}, // an empty value turns TCP back on
                          {"sharedmem=off", sOKAY, "transportBitmap=0"},
                          {"sharedmem=", sOKAY, "transportBitmap=2"},
                          {"tos=255", sOKAY, "tos=255"},
                          {"tos=0", sOKAY, "tos=0"},
                          {"tos=", sOKAY, "tos=0"},
                          {"tos=256", eINVOPTIONVALUE, ""},
                          {"tos=-1", eINVOPTIONVALUE, ""},
                          {"tos=low", eINVSTRING, ""},
                          {"tos=1,2", eINVOPTIONVALUE, ""},
                          {"keep_alive_on=no", sOKAY, "ka_on=0"},
                          {"keep_alive_on=", sOKAY, "ka_on=0"},
                          {"keep_alive_on=x", eINVOPTIONVALUE, ""},
                      },
                      false, tfsConfig);
}

TEST(TfsConfig, TransportsAndResetsInOneString) {
    Records r;
    // A string that names no transport leaves both bits as they were initialised.
    ASSERT_EQ(sOKAY, r.applyConfigText("name=a"));
    EXPECT_EQ(static_cast<uint32_t>(TX_TCP_INT | TX_SHM_INT), r.tfs.transportBitmap);
    ASSERT_EQ(sOKAY, r.applyConfigText("tcp=no"));
    EXPECT_EQ(static_cast<uint32_t>(TX_SHM_INT), r.tfs.transportBitmap);
    // A transport bit these options do not own is left alone.
    r.tfs.transportBitmap |= 4;
    // The record keeps its state between calls, so the bitmap is 2|4 = 6 here. Clearing 2 and
    // setting 1 gives 5, with the foreign bit 4 still in place.
    ASSERT_EQ(sOKAY, r.applyConfigText("sharedmem=no;tcp=yes"));
    EXPECT_EQ(static_cast<uint32_t>(TX_TCP_INT | 4), r.tfs.transportBitmap);
    // The last occurrence of a key wins, so an empty docroot later in the
    // string clears the one given earlier.
    ASSERT_EQ(sOKAY, r.applyConfigText("docroot=/first;docroot="));
    EXPECT_EQ(nullptr, r.tfs.docroot);
    // The same reset again, but over two calls: the empty value must also clear a string stored by
    // an earlier one.
    ASSERT_EQ(sOKAY, r.applyConfigText("docroot=/second"));
    ASSERT_EQ(sOKAY, r.applyConfigText("docroot="));
    EXPECT_EQ(nullptr, r.tfs.docroot);
}

TEST(TfsConfig, OtherClassesAbsentKeysAndSetters) {
    Records r;
    // Three of the four foreign keys are present and btreeuse is not, yet all get eINVOPTION:
    // whether the option belongs to this class matters more than whether the string holds it.
    cfgtest::Kv kv = cfgtest::parse("cache_size=300;autocommit=yes;db_size=1g");
    for (const char *key : {"cache_size", "autocommit", "db_size", "btreeuse"}) {
        EXPECT_EQ(eINVOPTION, b_optionProcessTFSConfigKeyValue(&r.tfs, kv.get(), cfgtest::row(key), r.tag)) << key;
    }
    // An option of this class that the string lacks gives sNOTFOUND, which tells absence from a
    // foreign key.
    EXPECT_EQ(sNOTFOUND, b_optionProcessTFSConfigKeyValue(&r.tfs, kv.get(), cfgtest::row("docroot"), r.tag));
    TFS_TYPE type = TFS_TYPE_EMBED;
    EXPECT_EQ(eINVNULLARG, b_optionGetTFSTypeFromString(nullptr, &type));
    // 5 is one past the default kind, 4. The simple kind has no word in the option string, but the
    // setter takes it.
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetTFSType(&r.tfs, static_cast<TFS_TYPE>(5)));
    EXPECT_EQ(sOKAY, b_configSetTFSType(&r.tfs, TFS_TYPE_SIMPLE));
    EXPECT_EQ(TFS_TYPE_SIMPLE, r.tfs.type);
    // Any nonzero flag is expected to be stored as 1, so 7 does not survive as 7.
    EXPECT_EQ(sOKAY, b_configSetKeepAliveOn(&r.tfs, 7));
    EXPECT_EQ(1, r.tfs.ka_on);
    // The range check comes before the null check: 300 is reported although there is no record
    // either.
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetTOS(nullptr, 300));
}

TEST(TfsConfig, CopyAndClean) {
    Records r;
    ASSERT_EQ(sOKAY, r.applyConfigText("readonly=yes;verbose=yes;tos=9;keep_alive_on=yes;logfile=/l;stdout_file=/o;"
                                       "name=srv;docroot=/d;tcp=no;tfstype=remote;listen=yes"));
    // Set directly to a nonzero value, so that the 0 expected in the copy shows the field was not
    // carried over.
    r.tfs.keepalive = 30;
    // Zeroed first, so a field the copy skips reads as 0 or (none). That is how tos, keepalive,
    // ka_on, docroot and type appear below, though the source has them set.
    KIV_TFS_CONFIGURATION copy{};
    ASSERT_EQ(sOKAY, b_optionCopyTFSConfig(&copy, &r.tfs, r.tag));
    EXPECT_EQ("rd_only=1 no_disk=0 verbose=1 tos=0 keepalive=0 ka_on=0 logfile='/l' stdout_file='/o' name='srv' "
              "docroot=(none) transportBitmap=2 type=0 start_listener=1",
              cfgtest::dump(copy));
    // The copy has its own string, so cleaning the source must leave copy.name readable, as the
    // last check confirms.
    EXPECT_NE(r.tfs.name, copy.name);
    b_optionCleanTFSConfig(&r.tfs, r.tag);
    EXPECT_EQ(nullptr, r.tfs.logfile);
    EXPECT_EQ(nullptr, r.tfs.stdout_file);
    EXPECT_EQ(nullptr, r.tfs.name);
    EXPECT_STREQ("/d", r.tfs.docroot); // the document root belongs to whoever took it
    EXPECT_STREQ("srv", copy.name);
}

} // namespace
