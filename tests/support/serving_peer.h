// serving_peer.h - a file server in a second process for the tests of
// remote access: the serving mode of the embedded-server test program
// ("tfs_peer serve ROOT PORT ...", tfs_peer.cpp), started with posix_spawn
// on a port the test chose (its text is also the server's shared-memory
// name), ready once it has written "READY <port>". The object always stops
// what it started: a "shutdown" request over TCP, and SIGKILL when the
// process has not ended within a few seconds after it (or never got ready).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"

namespace kivtest {

class ServingPeer {
  public:
    // Starts the server on root at port, with further arguments (an action
    // of tfs_peer.cpp) after them, and waits for its READY line.
    ServingPeer(const std::string &program, const std::string &root, uint16_t port,
                const std::vector<std::string> &action = {})
        : port_(port) {
        std::vector<std::string> args{"serve", root, std::to_string(port)};
        args.insert(args.end(), action.begin(), action.end());
        peer_ = std::make_unique<PeerProcess>(program, args);
        const std::string line = peer_->readLine(30000);
        ready_ = line == "READY " + std::to_string(port);
        EXPECT_TRUE(ready_) << "the server did not get ready: " << (line.empty() ? "(nothing)" : line);
    }
    ~ServingPeer() { (void)stop(); }
    ServingPeer(const ServingPeer &) = delete;
    ServingPeer &operator=(const ServingPeer &) = delete;

    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    PeerProcess &process() { return *peer_; }
    // The database db on this server over TCP and over shared memory.
    std::string tcpUri(const std::string &db) const {
        return "tfs-tcp://127.0.0.1:" + std::to_string(port_) + "/" + db;
    }
    std::string shmUri(const std::string &db) const { return "tfs-shm://" + std::to_string(port_) + "/" + db; }

    // Asks the server to shut down and waits for the process to end; the
    // exit status, or -1 when it had to be killed (or was killed before).
    int stop() {
        if (peer_->pid() <= 0) return -1;
        if (ready_ && askShutdown()) {
            int status = -1;
            if (peer_->waitFor(10000, &status)) return status;
            ADD_FAILURE() << "the server did not end after its shutdown";
        }
        peer_->kill();
        return -1;
    }
    // SIGKILL now.
    void kill() { peer_->kill(); }

  private:
    // "shutdown" over a plain TCP connection, answered 0.
    bool askShutdown() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool answered = false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            const std::string request = "TFS shutdown\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                unsigned char reply[4] = {1, 1, 1, 1};
                size_t got = 0;
                pollfd p{fd, POLLIN, 0};
                while (got < sizeof reply) {
                    if (::poll(&p, 1, 10000) <= 0) break;
                    const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                answered = got == sizeof reply && reply[0] == 0 && reply[1] == 0 && reply[2] == 0 && reply[3] == 0;
            }
        }
        ::close(fd);
        return answered;
    }
    uint16_t port_;
    bool ready_ = false;
    std::unique_ptr<PeerProcess> peer_;
};

} // namespace kivtest
