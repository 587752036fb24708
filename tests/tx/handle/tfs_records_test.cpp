// tfs_records_test.cpp - the frozen values of the file-server interface, and
// the handle's head as the base services read it.
#include <gtest/gtest.h>

#include <cstring>

#include "../dispatch/recording_tfs.h"
#include "base/options/option_text.h"
#include "psp/psp.h"
#include "base/options/tfs_head.h"

namespace {

// Stored files and remote peers carry these numbers.
static_assert(KIV_DRAWER_BTREE == 0 && KIV_DRAWER_HASH == 1 && KIV_DRAWER_REF == 2 && KIV_DRAWER_BLOB == 3 &&
              KIV_DRAWER_TABLE == 4 && KIV_DRAWER_RTREE == 5);
static_assert(KIV_ITEM_EXIST == 0 && KIV_ITEM_DELETED == 1 && KIV_ITEM_EVICT_DELETE == 2 &&
              KIV_ITEM_EVICT_UPDATE == 3 && KIV_ITEM_EVICT_INSERT == 4);
static_assert(KIV_LOCK_TYPE_FREE == 'f' && KIV_LOCK_TYPE_READ == 'r' && KIV_LOCK_TYPE_WRITE == 'w' &&
              KIV_LOCK_TYPE_KEEP == 'k' && KIV_LOCK_TYPE_READ_KEEP == 'K' && KIV_LOCK_TYPE_OPENED_EXCLUSIVE == 'X' &&
              KIV_LOCK_TYPE_UNKNOWN == 'u');
static_assert(DB_OP_CREATENEWPACKFILE == 200 && DB_OP_FLUSHIDINDEX == 201 && DB_OP_REBUILDIDINDEX == 202 &&
              DB_OP_DROP == 203 && DB_OP_COMMIT == 204 && DB_OP_ABORT == 205);
static_assert(KIV_TFSALLOCDATABASE == 7001 && KIV_TFSPING == 7014 && KIV_TFSGETOPTION == 7020);
static_assert(TFSINT_TYPE_UNKNOWN == 0 && TFSINT_TYPE_EMBED == 1 && TFSINT_TYPE_REMOTE == 2);
static_assert(TFS_TYPE_EMBED == 0 && TFS_TYPE_REMOTE == 1 && TFS_TYPE_HYBRID == 3 && TFS_TYPE_DEFAULT == 4);
static_assert(sizeof(KIV_ITEMS::items) / sizeof(KIV_ITEM) == 63, "a batch holds 63 items, not 64");
static_assert(sizeof(TFS_FCNS) / sizeof(void (*)()) == 45);

// The option rendering in the base services reads the kind of a real
// handle through its head, behind the magic number.
TEST(TfsHandle, BaseServicesReadTheKindThroughTheHead) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    ASSERT_EQ(sOKAY, b_optionGetKey("tfstype", table, count, &row));
    for (TFS_TYPE type : {TFS_TYPE_REMOTE, TFS_TYPE_HYBRID}) {
        kivtest::RecordingTfs server(type);
        char *text = nullptr;
        ASSERT_EQ(sOKAY,
                  b_optionConfigurationIntoString(row, &server.tfs, nullptr, nullptr, nullptr, &text, PSP_TAG_THREAD));
        EXPECT_STREQ(type == TFS_TYPE_REMOTE ? "REMOTE" : "HYBRID", text);
        PSP_FREE_MEM(text, PSP_TAG_THREAD);
    }
}

} // namespace
