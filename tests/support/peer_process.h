// peer_process.h - a helper program of a test run as a second process:
// started with posix_spawn (the test binary has threads, so it never
// forks), its standard output read line by line through a pipe with bounded
// waits, lines written to its standard input through another (closed when
// the object goes, so a peer that reads it sees the end), killed with
// SIGKILL and reaped when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace kivtest {

class PeerProcess {
  public:
    // Runs `program` with `args`; its standard output comes to this object,
    // standard error stays the test's.
    PeerProcess(const std::string &program, const std::vector<std::string> &args) {
        int fds[2];
        int in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        // The peer gets the default action for SIGPIPE whatever this process
        // does with it (writeLine ignores it here).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t def;
        sigemptyset(&def);
        sigaddset(&def, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &def);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        ::close(in[0]);
        fd_ = fds[0];
        in_ = in[1];
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn " << program << ": " << rc;
            pid_ = -1;
        }
    }
    ~PeerProcess() {
        kill();
        if (fd_ >= 0) ::close(fd_);
        closeInput();
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    pid_t pid() const { return pid_; }

    // The next line the peer wrote (without newline), or "" when none came
    // within timeoutMs or the pipe closed.
    std::string readLine(int timeoutMs = 10000) {
        for (;;) {
            if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return "";
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Writes line and a newline to the peer's standard input; false when
    // the peer is gone.
    bool writeLine(const std::string &line) {
        if (in_ < 0) return false;
        // A peer that has died must fail the write, not end the test.
        (void)::signal(SIGPIPE, SIG_IGN);
        const std::string out = line + "\n";
        return ::write(in_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    }
    // Ends the peer's standard input.
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // Kills the peer (SIGKILL) and reaps it; nothing when it is gone.
    void kill() {
        if (pid_ <= 0) return;
        (void)::kill(pid_, SIGKILL);
        (void)wait();
    }

    // Waits for the peer's end; its exit status, or -1 after a signal.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits at most timeoutMs for the peer's end: its exit status (-1 after
    // a signal) in *status and true; false while it still runs.
    bool waitFor(int timeoutMs, int *status) {
        for (int waited = 0;; waited += 20) {
            if (pid_ <= 0) return false;
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return true;
            }
            if (waited >= timeoutMs) return false;
            ::usleep(20000);
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int in_ = -1;
    std::string buf_;
};

// The acknowledgements of a peer that numbers what it finished, one line
// each: takeAck takes one line as the number after *acked (a failure for
// no line, an "ERR" line or a number out of turn); drainAcks takes what a
// killed peer left in the pipe and returns the last number taken.
inline bool takeAck(const std::string &line, uint64_t *acked) {
    if (line.empty() || line.rfind("ERR", 0) == 0) {
        ADD_FAILURE() << "the peer stopped acknowledging: " << (line.empty() ? "(nothing)" : line);
        return false;
    }
    const uint64_t n = std::strtoull(line.c_str(), nullptr, 10);
    EXPECT_EQ(*acked + 1, n) << "acknowledgements are consecutive";
    const bool next = n == *acked + 1;
    *acked = n;
    return next;
}

inline uint64_t drainAcks(PeerProcess &peer, uint64_t acked) {
    for (std::string line = peer.readLine(0); !line.empty(); line = peer.readLine(0))
        if (!takeAck(line, &acked)) break;
    return acked;
}

} // namespace kivtest
