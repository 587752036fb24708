// mark_walk.h - the marks of a database's pack files as a reader finds
// them, for tests that check what an operation wrote.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tfs/embed/recovery/pack_recovery.h"

namespace marktest {

// The types of the complete marks in order: from the first mark of the
// packs, or (fromRecoveryMark) from the last mark the recovery information
// names.
inline std::vector<MARK_TYPE> marksOf(DB_REC *db, bool fromRecoveryMark) {
    std::vector<MARK_TYPE> types;
    PACK *pack = nullptr;
    ID_INDEX *ix = nullptr;
    EXPECT_EQ(sOKAY, pack_alloc(db->path, PACK_LOGICAL_BLOCKS, &pack));
    EXPECT_EQ(sOKAY, pack_open(pack));
    const KIV_RETCODE o = idindex_open(KIV_PRIVATE_STORE_ON_DISK, db, &ix);
    EXPECT_TRUE(o == sOKAY || o == sDBNEEDSINIT) << o;
    uint64_t chain = 0, mark = 0, end = 0;
    EXPECT_EQ(sOKAY, pack_find_last_recovery_information(pack, ix, KIV_TRANS_UNSAFE, &chain, &mark, &end));
    for (uint64_t at = fromRecoveryMark ? mark : 0; at < end;) {
        pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
        pack->decoderEndByteOffset = end * PACK_BLOCK_SIZE;
        MARK_TYPE type = static_cast<MARK_TYPE>(0);
        uint64_t next = 0;
        const KIV_RETCODE rc = pack_decode_mark(pack, at, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, &next);
        // A file's marks end before the file does; the next file's begin at
        // its first address.
        if (rc != sOKAY && kiv::tfs::packOf(at) < kiv::tfs::packOf(end)) {
            at = kiv::tfs::blockAddress(kiv::tfs::packOf(at) + 1, 0);
            continue;
        }
        EXPECT_EQ(sOKAY, rc);
        if (rc != sOKAY || next <= at) break;
        types.push_back(type);
        at = next;
    }
    idindex_free(ix);
    pack_free(pack);
    return types;
}

} // namespace marktest
