// peer_process.h - a helper program of the transport tests run as a second
// process: started with posix_spawn (the test binary has threads, so it
// never forks), its standard output read line by line through a pipe with
// bounded waits, killed with SIGKILL and reaped when the object goes.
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
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        fd_ = fds[0];
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn " << program << ": " << rc;
            pid_ = -1;
        }
    }
    ~PeerProcess() {
        kill();
        if (fd_ >= 0) ::close(fd_);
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

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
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
