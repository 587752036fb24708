// rpc_raw_client.h - a client of the request server that writes requests
// byte for byte on a plain socket and reads the replies back byte for byte,
// with the encodings of strings and handles, for the request server tests.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../../../http/http_fixture.h"
#include "tfs/embed/db_rec.h"
#include "server_fixture.h"

namespace rpctest {

using httptest::be32;
using httptest::fromBe32;
using kivtest::RawSocket;

inline std::string str(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }
inline const std::string kNullStr("\xFF\xFF\xFF\xFF", 4);

// A handle as it travels: its 8 bytes as they lie in memory.
inline std::string raw(uint64_t h) { return std::string(reinterpret_cast<const char *>(&h), sizeof h); }
inline uint64_t fromRaw(const std::string &s, size_t at) {
    uint64_t h = 0;
    std::memcpy(&h, s.data() + at, sizeof h);
    return h;
}

inline uint32_t code(KIV_RETCODE rc) { return static_cast<uint32_t>(rc); }

// One client connection: writes raw bytes, reads exactly what it asks for
// (fewer when the server closes or ten seconds pass).
struct Client {
    RawSocket s;
    explicit Client(uint16_t port) : s(httptest::tryConnect(port)) {}
    void send(const std::string &bytes) const {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    std::string read(size_t n) const {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(s.fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    uint32_t result() const {
        const std::string r = read(4);
        return r.size() == 4 ? fromBe32(r) : 0xDEADBEEFu;
    }
    // Whether the server closed the connection (with nothing more to read).
    bool closed() const { return httptest::readAll(s).empty(); }

    struct Login {
        uint64_t user = 0;
        std::string docroot;
        uint32_t rdOnly = 0, diskless = 0, verifyId = 0;
        std::string uuid;
    };
    // "login" with id; the reply taken apart (result 0 expected).
    Login login(const std::string &id) const {
        send("TFS login\r\n" + str(id));
        Login l;
        EXPECT_EQ(0u, result());
        l.user = fromRaw(read(8), 0);
        const uint32_t len = fromBe32(read(4));
        l.docroot = read(len);
        l.rdOnly = fromBe32(read(4));
        l.diskless = fromBe32(read(4));
        l.verifyId = fromBe32(read(4));
        l.uuid = read(16);
        return l;
    }
    // "dbOpen" of an in-memory database name as user; the handle (0 on failure).
    uint64_t open(uint64_t user, const std::string &name) const {
        const int32_t mode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
        send("TFS dbOpen\r\n" + raw(user) + str(name) + be32(static_cast<uint32_t>(mode)) +
             str("storage=inmemory_volatile") + be32(0));
        if (result() != 0) return 0;
        return fromRaw(read(8), 0);
    }
};

} // namespace rpctest
