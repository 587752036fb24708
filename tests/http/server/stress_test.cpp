// stress_test.cpp - many clients connecting, asking and hanging up while
// another thread ends connections and stops and restarts the server, for the
// sanitizers (ThreadSanitizer above all) to find races and uses after free.
#include <thread>
#include <vector>

#include "../http_fixture.h"

namespace {

using httptest::be32;
using httptest::pseudoRequest;
using httptest::readAll;
using httptest::tryConnect;
using kivtest::RawSocket;

class StressTest : public httptest::HttpServerTest {};

TEST_F(StressTest, ClientsChurnWhileConnectionsEndAndTheServerRestarts) {
    constexpr int kClients = 50;
    constexpr int kRounds = 6;
    ASSERT_EQ(start(), sOKAY);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            for (int n = 0; !stop.load(); ++n) {
                RawSocket s = tryConnect(port_);
                if (s.fd < 0) {
                    psp_sleep(5); // stopped just now
                    continue;
                }
                switch ((i + n) % 4) {
                    case 0: // a plain request, read to the end
                        s.send("GET / HTTP/1.1\r\n\r\n");
                        if (readAll(s).find("index") != std::string::npos) ++answered;
                        break;
                    case 1: // a login and a request on the kept connection
                        s.send("TFS login\r\n" + be32(0) + be32(static_cast<uint32_t>(i + 1)));
                        if (s.recv(4) == be32(httptest::wireWord(httptest::kTfsWord))) {
                            s.send(pseudoRequest("TFS", "echo", 5));
                            if (s.recv(16).size() == 16) ++answered;
                        }
                        break;
                    case 2: // hang up in the middle of a request
                        s.send("POST /post HTTP/1.1\r\nContent-Len");
                        break;
                    default: // connect and hang up at once
                        break;
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        psp_sleep(30);
        EXPECT_EQ(http_endAllConnections(h_, static_cast<TX_USER>(round + 1)), sOKAY);
        EXPECT_EQ(http_endConnection(h_, static_cast<TX_USER>(round + 2)), sOKAY);
        psp_sleep(30);
        ASSERT_EQ(http_stopServer(h_), sOKAY);
        EXPECT_EQ(http_endAllConnections(h_, TX_USER_NONE), sOKAY); // no server: nothing to end
        ASSERT_EQ(start(), sOKAY);
    }
    stop = true;
    for (std::thread &t : clients) t.join();
    EXPECT_GT(answered.load(), 0);
    // The server still serves after all that.
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nindex");
}

} // namespace
