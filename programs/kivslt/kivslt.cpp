// kivslt - the SQL logic-test runner: runs logic-test files through the
// engine's public C interface and checks every record's outcome.
//
//   kivslt [--tfstype embedded|hybrid|remote] [--keep] [--timeout SECONDS] FILE...
//   kivslt --sqlite FILE...
//
// Each file runs in a process of its own with a wall-clock limit (120 s by
// default), TZ=UTC and LC_ALL=C, on a fresh empty document root that is
// removed afterwards (kept with --keep). A mismatch is reported with the
// file and line, the SQL, and what was expected and what came. Per file
// and in total one line "N passed, N failed, N skipped" (with
// ", N amb-pass, N amb-fail" when records were tagged ambiguous). A file
// that overruns its limit is killed and counts as one failure.
//
// --sqlite runs the files through SQLite instead and writes SQLite's
// results into them as the expected ones, for the records where the two
// dialects agree; the others are reported and left as they were.
//
// Exit codes: 0 nothing failed, 1 something failed, 2 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "slt_kiv.h"
#include "slt_record.h"
#include "slt_run.h"
#include "slt_sqlite.h"

namespace {

using kiv::slt::Counts;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char *kUsage = "usage: kivslt [--tfstype embedded|hybrid|remote] [--keep] [--timeout SECONDS] FILE...\n"
                               "       kivslt --sqlite [--timeout SECONDS] FILE...\n"
                               "Runs SQL logic-test files through the engine, each file in a process of\n"
                               "its own on a fresh document root (removed afterwards unless --keep), and\n"
                               "prints per file and in total: N passed, N failed, N skipped. A file that\n"
                               "runs longer than the limit (120 s) is killed and counts as one failure.\n"
                               "--sqlite runs the files through SQLite and writes its results into them\n"
                               "as the expected ones, where the two dialects agree.\n"
                               "Exit codes: 0 nothing failed, 1 something failed, 2 bad usage.\n";

struct Options {
    kiv::slt::TfsType type = kiv::slt::TfsType::kEmbedded;
    bool keep = false;
    bool sqlite = false;
    int timeout = 120;
    std::vector<std::string> files;
};

void say(const std::string &text) {
    (void)fwrite(text.data(), 1, text.size(), stdout);
    (void)fflush(stdout);
}

bool readFile(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

// The body of a file's process; its counts.
Counts runFile(const Options &o, const std::string &path, const std::string &docroot) {
    Counts c;
    std::string text, error, report;
    kiv::slt::SltFile file;
    if (!readFile(path, &text)) {
        say(path + ": cannot read the file\n");
        c.failed = 1;
        return c;
    }
    if (!kiv::slt::readRecords(text, &file, &error)) {
        say(path + ":" + error + "\n");
        c.failed = 1;
        return c;
    }
    if (o.sqlite) {
        kiv::slt::SqliteEngine engine;
        if (!engine.open(&error)) {
            say(path + ": " + error + "\n");
            c.failed = 1;
            return c;
        }
        std::vector<kiv::slt::RecordUpdate> updates;
        c = kiv::slt::completeFile(engine, file, path, &updates, &report);
        say(report);
        const std::string written = kiv::slt::rewriteFile(file, updates);
        const std::string temp = path + ".kivslt-tmp";
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << written;
        out.close();
        if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
            say(path + ": cannot write the file\n");
            (void)std::remove(temp.c_str());
            ++c.failed;
        }
        return c;
    }
    kiv::slt::KivEngine engine;
    if (!engine.open(o.type, docroot, kiv::slt::databaseName(path), &error)) {
        say(path + ": set-up failed: " + error + "\n");
        c.failed = 1;
        return c;
    }
    c = kiv::slt::checkFile(engine, file, path, &report);
    say(report);
    return c;
}

// Runs a file in a child process under the time limit; its counts.
Counts runInChild(const Options &o, const std::string &path) {
    Counts c;
    std::string docroot;
    if (!o.sqlite) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kivslt.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            say(path + ": cannot make a document root\n");
            c.failed = 1;
            return c;
        }
        docroot = pattern;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        say(path + ": cannot make a pipe\n");
        c.failed = 1;
        return c;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        (void)close(fds[0]);
        // Its own process group, so that a kill on overrun takes the
        // server process of a remote run with it.
        (void)setpgid(0, 0);
        (void)setenv("TZ", "UTC", 1);
        (void)setenv("LC_ALL", "C", 1);
        tzset();
        Counts got;
        try {
            got = runFile(o, path, docroot);
        } catch (...) {
            say(path + ": internal failure\n");
            got.failed = 1;
        }
        (void)!write(fds[1], &got, sizeof got);
        (void)close(fds[1]);
        _exit(0);
    }
    (void)close(fds[1]);
    if (pid < 0) {
        (void)close(fds[0]);
        say(path + ": cannot start a process\n");
        c.failed = 1;
        return c;
    }
    (void)setpgid(pid, pid);
    // The counts arrive at the end; until then wait, up to the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout);
    size_t have = 0;
    bool overran = false;
    auto *bytes = reinterpret_cast<char *>(&c);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            overran = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready <= 0) continue;
        const ssize_t n = read(fds[0], bytes + have, sizeof c - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have == sizeof c) break;
    }
    (void)close(fds[0]);
    if (overran) (void)killpg(pid, SIGKILL);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (overran) {
        c = Counts{};
        c.failed = 1;
        say(path + ": killed after " + std::to_string(o.timeout) + " s\n");
    } else if (have != sizeof c) {
        c = Counts{};
        c.failed = 1;
        say(path + ": the run ended without its counts (" +
            (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                 : "exit " + std::to_string(WEXITSTATUS(status))) +
            ")\n");
    }
    // Whatever is left of the run's processes goes with its group.
    (void)killpg(pid, SIGKILL);
    if (!docroot.empty()) {
        if (o.keep) {
            say(path + ": document root kept in " + docroot + "\n");
        } else {
            std::error_code ec;
            std::filesystem::remove_all(docroot, ec);
        }
    }
    say(path + ": " + kiv::slt::summaryLine(c) + "\n");
    return c;
}

// The command line into *o; -1 to go on, else the exit code.
int parse(int argc, char **argv, Options *o) {
    auto usage = [](const std::string &why) {
        const std::string text = "kivslt: " + why + "\n" + kUsage;
        (void)fwrite(text.data(), 1, text.size(), stderr);
        return kExitUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            say(kUsage);
            return kExitOk;
        }
        if (a == "--keep") {
            o->keep = true;
        } else if (a == "--sqlite") {
            o->sqlite = true;
        } else if (a == "--tfstype" || a == "--timeout") {
            if (i + 1 >= argc) return usage(a + " needs a value");
            const std::string v = argv[++i];
            if (a == "--timeout") {
                char *end = nullptr;
                const long t = strtol(v.c_str(), &end, 10);
                if (end == v.c_str() || *end != '\0' || t < 1 || t > 86400)
                    return usage("--timeout takes seconds from 1 to 86400, not '" + v + "'");
                o->timeout = static_cast<int>(t);
            } else if (v == "embedded" || v == "embed") {
                o->type = kiv::slt::TfsType::kEmbedded;
            } else if (v == "hybrid") {
                o->type = kiv::slt::TfsType::kHybrid;
            } else if (v == "remote") {
                o->type = kiv::slt::TfsType::kRemote;
            } else {
                return usage("unknown --tfstype '" + v + "' (embedded, hybrid or remote)");
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            o->files.push_back(a);
        }
    }
    if (o->files.empty()) return usage("no files given");
    if (o->sqlite && !kiv::slt::haveSqlite()) return usage("this build has no SQLite: --sqlite is not available");
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed >= 0) return parsed;
    Counts total;
    for (const std::string &f : o.files) total.add(runInChild(o, f));
    say(kiv::slt::summaryLine(total) + "\n");
    return total.failed > 0 ? kExitFailed : kExitOk;
}
