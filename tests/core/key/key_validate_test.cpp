// key_validate_test.cpp - the checks of search keys, range keys and their
// value forms against a key of two elements in each order (an integer and a
// character column): how many columns may count, where a prefix length is
// allowed, which values may stand for a column; a refusal names the check.
#include <gtest/gtest.h>

#include <string>

#include "key_fixture.h"

namespace {

const char *const kDdl = "CREATE TABLE vt (i INT32, s CHAR(10), d FLOAT64,\n"
                         "  KEY (i, s), KEY (s, i));\n";

using kivtest::errorInfo;

class KeyValidate : public kivtest::KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kDdl));
        SCH_TBL_INFO_C vt = table("vt");
        is_ = sch_get_key_by_index(vt, 0);
        si_ = sch_get_key_by_index(vt, 1);
        ASSERT_NE(nullptr, is_);
        ASSERT_NE(nullptr, si_);
        ASSERT_EQ(2u, sch_key_num_elems(is_));
    }
    SCH_KEY_INFO_C is_ = nullptr; // (i, s)
    SCH_KEY_INFO_C si_ = nullptr; // (s, i)
};

// The struct forms: only the counts matter.
TEST_F(KeyValidate, KeyStructsCountNoMoreColumnsThanTheKeyAndCutOnlyCharacterData) {
    struct Case {
        const char *name;
        bool iFirst; // the key (i, s), else (s, i)
        uint16_t numKeyCols;
        uint16_t stringLen;
        KIV_RETCODE search; // validateSearchKey
        KIV_RETCODE range;  // validateRangeKey (no prefix)
    };
    const Case cases[] = {
        {"the whole key", true, 0, 0, sOKAY, sOKAY},
        {"both columns", true, 2, 0, sOKAY, sOKAY},
        {"one column more than the key", true, 3, 0, eINVKEYSPEC, eINVKEYSPEC},
        {"a prefix of the character column last", true, 2, 3, sOKAY, sOKAY},
        {"a prefix of the whole key, character last", true, 0, 3, sOKAY, sOKAY},
        {"a prefix of the integer column", true, 1, 3, eINVKEYSPEC, sOKAY},
        {"a prefix of the whole key, integer last", false, 0, 3, eINVKEYSPEC, sOKAY},
        {"a prefix of the character column first", false, 1, 3, sOKAY, sOKAY},
        {"too many columns and a prefix", false, 3, 3, eINVKEYSPEC, eINVKEYSPEC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCH_KEY_INFO_C ki = c.iFirst ? is_ : si_;
        const KIV_SEARCH_KEY key{nullptr, 0, c.numKeyCols, c.stringLen};
        EXPECT_EQ(c.search, validateSearchKey(ki, &key, err()));
        if (c.search != sOKAY) {
            EXPECT_EQ("validateSearchKey", errorInfo(err()));
        }
        const KIV_RANGE_KEY range{nullptr, 0, c.numKeyCols, KIV_RANGE_CLOSED};
        EXPECT_EQ(c.range, validateRangeKey(ki, &range, err()));
        if (c.range != sOKAY) {
            EXPECT_EQ("validateRangeKey", errorInfo(err()));
        }
    }
    EXPECT_EQ(eINVNULLARG, validateSearchKey(is_, nullptr, err())) << "no search key at all";
}

// The value forms: the first numKeyCols values are checked before the
// prefix length; a value stands for its column when present with a type of
// its class, or NULL.
TEST_F(KeyValidate, SearchValuesArePresentOrNullAndOfTheColumnsType) {
    const KIV_VALUE num = kivtest::i32(7), chars = kivtest::text("ab"), nul = kivtest::null(KIV_INT32);
    const KIV_VALUE small = kivtest::i16(7);
    KIV_VALUE noval{};
    noval.status = vsNOVAL;
    noval.type = KIV_INT32;
    KIV_VALUE gone = num;
    gone.status = vsTRUNCATE;
    struct Case {
        const char *name;
        KIV_VALUE first, second; // for (i, s)
        uint16_t numKeyCols;
        uint16_t stringLen;
        KIV_RETCODE rc;    // validateSearchValue
        KIV_RETCODE range; // validateRangeValue (no prefix)
    };
    const Case cases[] = {
        {"an integer and a text", num, chars, 2, 0, sOKAY, sOKAY},
        {"a text for the character column, cut", num, chars, 2, 1, sOKAY, sOKAY},
        {"NULL for the integer", nul, chars, 2, 0, sOKAY, sOKAY},
        {"only the first column counts", num, noval, 1, 0, sOKAY, sOKAY},
        {"a text for the integer column", chars, chars, 2, 0, eTYPEMISMATCH, eTYPEMISMATCH},
        {"a 16-bit integer for the 32-bit column", small, chars, 1, 0, eTYPEMISMATCH, eTYPEMISMATCH},
        {"an integer for the character column", num, num, 2, 0, eTYPEMISMATCH, eTYPEMISMATCH},
        {"no value", noval, chars, 2, 0, eINVKEYSPEC, eINVKEYSPEC},
        {"a value of another status", gone, chars, 2, 0, eINVKEYSPEC, eINVKEYSPEC},
        {"more columns than the key", num, chars, 3, 0, eINVKEYSPEC, eINVKEYSPEC},
        {"a prefix of the integer column", num, chars, 1, 2, eINVKEYSPEC, sOKAY},
        {"the wrong type goes before the prefix", chars, chars, 1, 2, eTYPEMISMATCH, eTYPEMISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KIV_VALUE values[3] = {c.first, c.second, num};
        const KIV_SEARCH_VALUE sv{values, c.numKeyCols, c.stringLen};
        EXPECT_EQ(c.rc, validateSearchValue(is_, &sv, err()));
        if (c.rc != sOKAY) {
            EXPECT_EQ("validateSearchValue", errorInfo(err()));
        }
        // The range form checks the same values, without a prefix.
        const KIV_RANGE_VALUE rv{values, c.numKeyCols, KIV_RANGE_OPEN};
        EXPECT_EQ(c.range, validateRangeValue(is_, &rv, err()));
        if (c.range != sOKAY) {
            EXPECT_EQ("validateRangeValue", errorInfo(err()));
        }
    }
    // Without values only the counts are checked.
    const KIV_SEARCH_VALUE bare{nullptr, 2, 0};
    EXPECT_EQ(sOKAY, validateSearchValue(is_, &bare, err()));
    const KIV_SEARCH_VALUE tooMany{nullptr, 3, 0};
    EXPECT_EQ(eINVKEYSPEC, validateSearchValue(is_, &tooMany, err()));
}

} // namespace
