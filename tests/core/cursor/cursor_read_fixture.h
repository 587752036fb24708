// cursor_read_fixture.h - the reader fixture's database (own and mem, see
// ../row/row_read_fixture.h) with cursors of each row kind standing on its
// rows, freed when the test ends, and values read back as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../row/row_read_fixture.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/cursor_read.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/set_cursor.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"

namespace kivtest {

class CursorReadTest : public ReadTest {
  protected:
    void SetUp() override {
        ReadTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openRead());
    }
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.clear();
        db_->config.bytes_per_utf8_char = 4;
        ReadTest::TearDown();
    }

    KIV_CURSOR keep(KIV_CURSOR c) {
        if (c != nullptr) cursors_.push_back(c);
        return c;
    }
    KIV_CURSOR allocated() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        return keep(c);
    }
    // A table scan of tbl at row slot (0: before its first row).
    KIV_CURSOR scan(const char *tbl, KIV_SLOT slot = 0) {
        KIV_CURSOR c = allocated();
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, initializeRecCursor(db_, table(tbl), slot == 0 ? 0 : rid(slot), c));
        }
        return c;
    }

    KIV_COLUMN_ID colId(const char *name, const char *tbl = "own") const { return sch_col_constant(col(name, tbl)); }
    KIV_KEY_ID nameKey() const { return sch_key_constant(keyOn("name", "own")); }

    std::string show(const std::vector<KIV_COLUMN_VALUE> &values) const {
        std::string s;
        for (const KIV_COLUMN_VALUE &cv : values) s += (s.empty() ? "" : " ") + valueOf(cv.value);
        return s;
    }
    std::string show(const std::vector<KIV_COLUMN_VALUE_EX> &values) const {
        std::string s;
        for (const KIV_COLUMN_VALUE_EX &cv : values) s += (s.empty() ? "" : " ") + valueOf(cv.value);
        return s;
    }
    static KIV_COLUMN_VALUE_EX entry(KIV_COLUMN_ID id, size_t limit) {
        KIV_COLUMN_VALUE_EX e{};
        e.columnId = id;
        e.maxExtrabytes = limit;
        e.value = unreadValue();
        return e;
    }

    std::vector<KIV_CURSOR> cursors_;
};

} // namespace kivtest
