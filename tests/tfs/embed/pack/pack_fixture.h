// pack_fixture.h - a pack layer on a test's temporary directory, and block
// data whose every byte tells where it was meant to go.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "file_test_util.h"
#include "kivtest.h"
#include "tfs/embed/pack/pack.h"

namespace packtest {

// n blocks of bytes from a generator seeded with seed.
inline std::string blocks(uint64_t n, uint64_t seed) {
    std::string s(n * PACK_BLOCK_SIZE, '\0');
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < s.size(); i += 8) {
        const uint64_t v = rng();
        for (size_t j = 0; j < 8; ++j) s[i + j] = static_cast<char>(v >> (8 * j));
    }
    return s;
}

inline std::string packName(KIV_PACK_ID id) {
    char name[32];
    std::snprintf(name, sizeof name, "p%08X.pack", id);
    return name;
}

class PackTest : public kivtest::TempDirTest {
  protected:
    ~PackTest() override { pack_free(pack_); }

    // A fresh layer over the directory (the old one freed, its files closed).
    void reopen(uint32_t packFileSize = PACK_LOGICAL_BLOCKS, bool openFiles = true) {
        pack_free(pack_);
        pack_ = nullptr;
        ASSERT_EQ(sOKAY, pack_alloc(tmp_.path().c_str(), packFileSize, &pack_));
        if (openFiles) {
            ASSERT_EQ(sOKAY, pack_open(pack_));
        }
    }
    std::string fileBytes(KIV_PACK_ID id) const { return filetest::readFile(tmp_.file(packName(id))); }

    // Appends at the physical end of a file.
    KIV_RETCODE append(KIV_PACK_ID id, const std::string &bytes) {
        PACK_FILE *f = pack_find_file(pack_, id);
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return eFILEIO;
        return pack_write_blocks(pack_, id, f->size / PACK_BLOCK_SIZE,
                                 static_cast<uint32_t>(bytes.size() / PACK_BLOCK_SIZE), bytes.data(), PACK_APPEND_FILE);
    }

    PACK *pack_ = nullptr;
};

} // namespace packtest
