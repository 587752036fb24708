// slt_kiv.h - the engine's side of a run, through the public C interface
// only: the file server of the type asked for on a fresh document root (a
// remote one served by a second process on 127.0.0.1), a connection with
// autocommit that owns it and opens only the system catalog, the file's
// database made by CREATE DATABASE and COMMIT, and each record run on a
// fresh statement.
#pragma once

#include <sys/types.h>

#include <string>

#include "kivsqltypes.h"
#include "kivretcodetypes.h"
#include "slt_run.h"

namespace kiv::slt {

enum class TfsType { kEmbedded, kHybrid, kRemote };

// The database name of a file: slt_ and the file's base name without its
// extension, with every character but letters and digits made '_'.
std::string databaseName(const std::string &path);

class KivEngine : public Engine {
  public:
    KivEngine() = default;
    ~KivEngine() override;
    KivEngine(const KivEngine &) = delete;
    KivEngine &operator=(const KivEngine &) = delete;

    // Sets up the server, the connection and the database; false with
    // *error saying what failed.
    bool open(TfsType type, const std::string &docroot, const std::string &database, std::string *error);

    const char *label() const override { return "kivsql"; }
    Outcome run(const Record &r) override;

  private:
    Outcome failure(KIV_RETCODE rc) const;
    bool startServer(const std::string &docroot, std::string *uri, std::string *error);
    bool plain(const char *sql, std::string *error);

    KIV_SQL hdbc_ = nullptr;
    pid_t server_ = -1;
};

} // namespace kiv::slt
