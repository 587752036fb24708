// slt_sqlite.h - SQLite's side of the --sqlite mode: the records run on an
// in-memory SQLite database, each value formatted by the number rules of
// the engine's runner. A value whose letter has no text for it in both
// dialects (text or binary data under I or R) makes the record one where
// the dialects disagree.
#pragma once

#include <string>

#include "slt_run.h"

struct sqlite3;

namespace kiv::slt {

// Whether this build has SQLite.
bool haveSqlite();

class SqliteEngine : public Engine {
  public:
    SqliteEngine() = default;
    ~SqliteEngine() override;
    SqliteEngine(const SqliteEngine &) = delete;
    SqliteEngine &operator=(const SqliteEngine &) = delete;

    bool open(std::string *error);
    const char *label() const override { return "sqlite"; }
    Outcome run(const Record &r) override;

  private:
    sqlite3 *db_ = nullptr;
};

} // namespace kiv::slt
