// slt_kiv.cpp - a file's records on the engine (slt_kiv.h).
#include "slt_kiv.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kiverrors.h"
#include "kivsql.h"
#include "slt_value.h"
#include "kivtfs.h"

namespace kiv::slt {

namespace {

// An option value quoted, its quotes and backslashes escaped.
std::string quoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        // The backslash goes in ahead of the character it protects, so a folder such as it's comes
        // out as 'it\'s' and cannot end the quoted value early.
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}

// The number is always there and the engine's text is added only when it has one. open uses this
// for failures that come before there is a connection; later ones go through failure(), which can
// ask the connection for more.
std::string codeText(KIV_RETCODE rc) {
    const char *state = nullptr, *text = nullptr;
    std::string s = std::to_string(rc);
    if (kiv_getErrorMsg(rc, &state, &text) == sOKAY && text != nullptr) s += " (" + std::string(text) + ")";
    return s;
}

// The server process: serves the document root on port until it is
// killed, and tells the parent through fd whether it got going.
[[noreturn]] void serve(const std::string &docroot, unsigned port, int fd) {
    // It goes when the file's process goes, however that ends.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    // TCP only: a shared-memory listener leaves its file in the temporary
    // directory when the process is killed.
    const std::string options =
        "tfstype=embed;docroot=" + quoted(docroot) + ";listen=yes;sharedmem=no;name=" + std::to_string(port);
    KIV_TFS tfs = nullptr;
    // The handle stays allocated for the life of this process, since the function never returns
    // and the parent ends the process with a kill.
    const KIV_RETCODE rc = kiv_kivAllocTFS(options.c_str(), &tfs);
    const char answer = rc == sOKAY ? 'R' : 'F';
    (void)!write(fd, &answer, 1);
    (void)close(fd);
    // _exit skips the exit handlers and stdio buffers copied from the parent by the fork, so
    // output pending there is not written twice.
    if (rc != sOKAY) _exit(1);
    // pause returns after a handled signal, hence the loop; leaving it would run on into the
    // parent's code in this copy.
    for (;;) pause();
}

} // namespace

// The result goes into CREATE DATABASE unquoted, so it holds only letters, digits and underscores,
// and the prefix makes it start with a letter. For example tests/01-join.test loses its folder and
// last extension, then becomes slt_01_join.
std::string databaseName(const std::string &path) {
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    // A dot in first place is not taken for an extension, since cutting there would leave an empty
    // name.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    for (char &c : base)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return "slt_" + base;
}

KivEngine::~KivEngine() {
    // The connection is freed before the server is killed, so that in a remote run its peer is
    // still there to answer.
    if (hdbc_ != nullptr) (void)kiv_sqlFree(hdbc_); // the run is over: a failure here changes nothing
    if (server_ > 0) {
        (void)kill(server_, SIGKILL);
        (void)waitpid(server_, nullptr, 0);
    }
}

// On success uri holds the address to connect to and server_ the process that the destructor ends.
// A child that fails to start is killed and reaped here before the next port is tried.
bool KivEngine::startServer(const std::string &docroot, std::string *uri, std::string *error) {
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
        // Ports fall in 30000 to 49999 and depend on the process id, so files running in different
        // processes tend to start apart. Process 4000 tries 38000 first (28000 modulo 20000 is
        // 8000), then 39013.
        const unsigned port = 30000 + (static_cast<unsigned>(getpid()) * 7 + attempt * 1013) % 20000;
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "cannot make a pipe";
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            (void)close(fds[0]);
            (void)close(fds[1]);
            *error = "cannot start the server process";
            return false;
        }
        if (pid == 0) {
            (void)close(fds[0]);
            // serve does not return, so the child never goes on with the loop.
            serve(docroot, port, fds[1]);
        }
        (void)close(fds[1]);
        char answer = 'F';
        const ssize_t n = read(fds[0], &answer, 1);
        (void)close(fds[0]);
        // The read blocks until the child answers or dies. With the parent's write end closed
        // above, a death shows as end of file, n is 0, and the attempt counts as failed.
        if (n == 1 && answer == 'R') {
            server_ = pid;
            *uri = "tfs-tcp://127.0.0.1:" + std::to_string(port) + "/";
            return true;
        }
        (void)kill(pid, SIGKILL);
        (void)waitpid(pid, nullptr, 0);
    }
    *error = "the server process could not listen on any port tried";
    return false;
}

// Runs one set-up statement by the same path as a file's records, with any rows it returns
// dropped.
bool KivEngine::plain(const char *sql, std::string *error) {
    Record r;
    r.sql = sql;
    const Outcome o = run(r);
    if (!o.failed) return true;
    *error = std::string(sql) + ": error " + std::to_string(o.code) + ": " + o.message;
    return false;
}

// The steps build on each other: file server, connection, autocommit, connect, then the database
// the records use. When a step after the connection fails, hdbc_ stays set and the destructor
// frees it.
bool KivEngine::open(TfsType type, const std::string &docroot, const std::string &database, std::string *error) {
    std::string options;
    std::string uri;
    switch (type) {
        case TfsType::kRemote:
            // The server process is forked before this process starts any
            // thread of its own.
            if (!startServer(docroot, &uri, error)) return false;
            // No docroot here, because the server process already has it open.
            options = "tfstype=remote";
            break;
        case TfsType::kHybrid:
            options = "tfstype=hybrid;docroot=" + quoted(docroot);
            break;
        default:
            options = "tfstype=embed;docroot=" + quoted(docroot);
    }
    KIV_TFS tfs = nullptr;
    KIV_RETCODE rc = kiv_kivAllocTFS(options.c_str(), &tfs);
    if (rc != sOKAY) {
        *error = "cannot start the file server (" + options + "): error " + codeText(rc);
        return false;
    }
    rc = kiv_tfsAllocSqlEx(tfs, KIV_TRUE, nullptr, &hdbc_);
    if (rc != sOKAY) {
        (void)kiv_tfsFree(tfs); // nothing was made on it
        *error = "cannot make a connection: error " + codeText(rc);
        return false;
    }
    rc = kiv_sqlSetOption(hdbc_, "autocommit", "true");
    // Only a remote run has a uri. If setting the option failed, the connect is skipped and that
    // code is reported below.
    if (rc == sOKAY) rc = kiv_sqlConnect(hdbc_, uri.empty() ? nullptr : uri.c_str(), nullptr, KIV_OPEN_SHARED);
    if (rc < 0) {
        *error = "cannot connect to the system catalog: " + failure(rc).message;
        return false;
    }
    const std::string create = "CREATE DATABASE " + database;
    return plain(create.c_str(), error) && plain("COMMIT", error);
}

// Call this straight after the failing call, before another call on the connection can replace the
// error it keeps.
Outcome KivEngine::failure(KIV_RETCODE rc) const {
    Outcome o;
    o.failed = true;
    o.code = rc;
    char buf[1024] = "";
    KIV_RETCODE last = sOKAY;
    const KIV_RETCODE got = kiv_sqlGetLastError(hdbc_, &last, buf, sizeof buf);
    // The connection's message is used only if it belongs to this code; otherwise it could
    // describe an earlier error, and the general text for the code is taken instead. A message cut
    // to the buffer's size is still good enough.
    if ((got == sOKAY || got == sTRUNCATE) && last == rc && buf[0] != '\0') {
        o.message = buf;
    } else {
        const char *state = nullptr, *text = nullptr;
        if (kiv_getErrorMsg(rc, &state, &text) == sOKAY && text != nullptr) o.message = text;
    }
    KIV_RETCODE diagCode = sOKAY;
    const char *info = nullptr, *cond = nullptr;
    if (kiv_sqlGetDiagRec(hdbc_, 1, &diagCode, &info, &cond, nullptr) == sOKAY) {
        o.message += "; diagnostic: " + std::to_string(diagCode);
        if (info != nullptr) o.message += " " + std::string(info);
        if (cond != nullptr && cond[0] != '\0') o.message += " [" + std::string(cond) + "]";
    }
    return o;
}

// The outcome separates two cases: failed means the engine returned an error, while problem means
// the statement does not fit its record, and then it is prepared but not executed.
Outcome KivEngine::run(const Record &r) {
    KIV_STMT h = nullptr;
    KIV_RETCODE rc = kiv_sqlAllocStmt(hdbc_, &h);
    if (rc < 0) return failure(rc);
    Outcome o;
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0, nocols = 0;
    rc = kiv_stmtPrepareEx(h, r.sql.c_str(), r.line, nullptr, &stype, &nopars, &nocols);
    if (rc < 0) {
        o = failure(rc);
    } else if (r.kind == RecordKind::kQuery && stype != sqlSELECT) {
        o.problem = std::string("a query record runs a ") + kiv_getStmtTypeStr(stype) + " statement, not a SELECT";
    } else if (r.kind == RecordKind::kQuery && nocols != r.types.size()) {
        o.problem = "the query has " + std::to_string(nocols) + " result columns and " +
                    std::to_string(r.types.size()) + " type letters";
    } else if ((rc = kiv_stmtExecuteEx(h, &nocols, nullptr, nullptr, nullptr)) < 0) {
        o = failure(rc);
    } else if (stype == sqlSELECT) {
        // An error that arrives while the rows are fetched is the outcome.
        for (;;) {
            KIV_VALUE *values = nullptr;
            uint16_t num = 0;
            rc = kiv_stmtFetch(h, &values, &num);
            if (rc == sNODATA) break;
            if (rc < 0) {
                o = failure(rc);
                break;
            }
            // Values are appended row after row into one flat list, so two rows of three columns
            // give six entries. Each row adds exactly nocols of them, a column the fetch did not
            // deliver being formatted from a zeroed value.
            for (uint16_t c = 0; c < nocols; ++c) {
                // A SELECT in a record that is not a query need not have type letters, so its
                // columns are formatted as 'T'.
                const char letter = c < r.types.size() ? r.types[c] : 'T';
                KIV_VALUE missing{};
                o.values.push_back(formatValue(c < num ? values[c] : missing, letter));
            }
        }
    }
    uint64_t rows = 0;
    // The count is left at its default after an error or a mismatch.
    if (!o.failed && o.problem.empty() && kiv_stmtGetRowCount(h, &rows) == sOKAY) o.rowCount = rows;
    // A result left open by a failed fetch is closed first; neither call
    // fails on a live statement.
    (void)kiv_stmtClose(h);
    (void)kiv_stmtFree(h);
    return o;
}

} // namespace kiv::slt
