// request_test.cpp - one request served on an accepted loopback connection:
// raw request bytes in, the result code, whether the connection is kept,
// and the exact bytes written back.
#include <string>

#include "../http_fixture.h"

namespace {

using httptest::be32;
using httptest::fromBe32;
using httptest::readAll;
using httptest::seen;
using kivtest::RawSocket;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n";

class RequestTest : public httptest::HttpServerTest {
  protected:
    // Serves one request written by a plain client; returns what the client
    // read once the server's end was closed.
    // With hangUp the client stops writing after the request.
    std::string serveOne(const std::string &request, KIV_RETCODE *rc, bool *keep, bool hangUp = false) {
        RawSocket client = RawSocket::connectTo("127.0.0.1", listener_.port);
        ZHS_CONN_CTX c{};
        c.globalCtx = g();
        c.conn = listener_.accept();
        c.userID.store(TX_USER_NONE);
        client.send(request);
        if (hangUp) ::shutdown(client.fd, SHUT_WR);
        *rc = kiv::http::serveRequest(&c, keep);
        EXPECT_EQ(c.line, nullptr);
        EXPECT_EQ(c.pURL, nullptr);
        tl_discon(c.conn);
        return readAll(client);
    }
    kivtest::Listener listener_;
};

struct Case {
    const char *what;
    std::string request;
    KIV_RETCODE rc;
    std::string response;
};

// n header lines of `len` bytes each (line end included).
std::string headerLines(int n, size_t len) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X: " + std::string(len - 5, 'a') + "\r\n";
    return out;
}

TEST_F(RequestTest, PlainRequestsGetTheirStatusLineAndCloseTheConnection) {
    const std::string longUrl(5000, 'a');
    const Case cases[] = {
        {"root serves /index.html", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", sOKAY, kOk + "index"},
        {"decoded path, args after ?", "GET /a%20b?x=1 HTTP/1.1\r\n\r\n", sOKAY, kOk + "args=x=1"},
        {"HEAD is served as GET", "HEAD / HTTP/1.1\r\n\r\n", sOKAY, kOk + "index"},
        {"bare line feeds end the headers too", "GET / HTTP/1.0\nAccept: */*\n\n", sOKAY, kOk + "index"},
        {"no callback", "GET /missing HTTP/1.1\r\n\r\n", sOKAY, "HTTP/1.1 404 Not Found\r\n\r\n"},
        {"callback entry without function", "GET /nofcn HTTP/1.1\r\n\r\n", sOKAY, "HTTP/1.1 404 Not Found\r\n\r\n"},
        {"path compared byte-wise", "GET /INDEX.html HTTP/1.1\r\n\r\n", sOKAY, "HTTP/1.1 404 Not Found\r\n\r\n"},
        {"POST over the limit", "POST /post HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", eHTTP_ENTTOOLARGE,
         "HTTP/1.1 413 Request Entity Too Large\r\n\r\n"},
        {"POST without length", "POST /post HTTP/1.1\r\nHost: x\r\n\r\n", eHTTP_NOLENGTH,
         "HTTP/1.1 411 Content-Length Required\r\n\r\n"},
        {"POST with a length beyond 32 bits", "POST /post HTTP/1.1\r\ncontent-length: 99999999999\r\n\r\n",
         eHTTP_ENTTOOLARGE, "HTTP/1.1 413 Request Entity Too Large\r\n\r\n"},
        {"multipart without boundary",
         "POST /post HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 1\r\n\r\n", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"unknown method", "PUT /x HTTP/1.1\r\n", eNOTIMPLEMENTED, "HTTP/1.1 501 Not Implemented\r\n\r\n"},
        {"method without URL", "GET\r\n", eHTTP_BADREQUEST, "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"request line longer than the buffer", "GET /" + longUrl + " HTTP/1.1\r\n", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"header line longer than the buffer", "GET / HTTP/1.1\r\nX: " + longUrl + "\r\n\r\n", eHTTP_ENTTOOLARGE,
         "HTTP/1.1 413 Request Entity Too Large\r\n\r\n"},
        {"POSTER counts as POST", "POSTER /post HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", sOKAY, kOk + "got 3"},
        // At most 100 header lines of at most 65536 bytes together (the
        // empty line counts).
        {"99 header lines", "GET / HTTP/1.1\r\n" + headerLines(99, 8) + "\r\n", sOKAY, kOk + "index"},
        {"101 header lines", "GET / HTTP/1.1\r\n" + headerLines(101, 8) + "\r\n", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"a POST with 101 header lines",
         "POST /post HTTP/1.1\r\nContent-Length: 3\r\n" + headerLines(100, 8) + "\r\nabc", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"16 header lines of 4000 bytes", "GET / HTTP/1.1\r\n" + headerLines(16, 4000) + "\r\n", sOKAY, kOk + "index"},
        {"17 header lines of 4000 bytes", "GET / HTTP/1.1\r\n" + headerLines(17, 4000) + "\r\n", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_RETCODE rc = sNOTFOUND;
        bool keep = true;
        // A request the client sends in full and then stops writing: the
        // server reads only what it needs.
        EXPECT_EQ(serveOne(k.request, &rc, &keep), k.response);
        EXPECT_EQ(rc, k.rc);
        EXPECT_FALSE(keep);
    }
    std::lock_guard<std::mutex> l(seen().m);
    EXPECT_EQ(seen().url, "/a b|x=1|x=1");
}

// A client that goes away in the middle of its headers gets no answer: the
// request was not too large, it was cut off.
TEST_F(RequestTest, ConnectionEndingInsideTheHeadersIsClosedWithoutAnswer) {
    const Case cases[] = {
        {"GET, inside a header line", "GET / HTTP/1.1\r\nHost: x", eTX_NETREAD, ""},
        {"GET, between header lines", "GET / HTTP/1.1\r\nHost: x\r\n", eTX_NETREAD, ""},
        {"POST, inside a header line", "POST /post HTTP/1.1\r\nContent-Le", eTX_NETREAD, ""},
        {"POST, before the empty line", "POST /post HTTP/1.1\r\nContent-Length: 3\r\n", eTX_NETREAD, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_RETCODE rc = sNOTFOUND;
        bool keep = true;
        EXPECT_EQ(serveOne(k.request, &rc, &keep, true), k.response);
        EXPECT_EQ(rc, k.rc);
        EXPECT_FALSE(keep);
    }
}

// Two Content-Length lines that differ leave the body's end in doubt (one
// reader may take the one, another the other): 400. The same length twice
// is harmless.
TEST_F(RequestTest, ContentLengthsThatDifferAreRefused) {
    const Case cases[] = {
        {"two lengths", "POST /post HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", eHTTP_BADREQUEST,
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"a zero after a length", "POST /post HTTP/1.1\r\ncontent-length: 3\r\nContent-Length: 0\r\n\r\nabc",
         eHTTP_BADREQUEST, "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"the same length twice", "POST /post HTTP/1.1\r\nContent-Length: 3\r\nCONTENT-LENGTH: 3\r\n\r\nabc", sOKAY,
         kOk + "got 3"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_RETCODE rc = sNOTFOUND;
        bool keep = true;
        EXPECT_EQ(serveOne(k.request, &rc, &keep), k.response);
        EXPECT_EQ(rc, k.rc);
        EXPECT_FALSE(keep);
    }
}

TEST_F(RequestTest, RawArgsStayEncodedWhileArgsAreDecoded) {
    KIV_RETCODE rc = sNOTFOUND;
    bool keep = true;
    EXPECT_EQ(serveOne("GET /a+b?x=%41+1 HTTP/1.1\r\n\r\n", &rc, &keep), kOk + "args=x=A 1");
    EXPECT_EQ(rc, sOKAY);
    std::lock_guard<std::mutex> l(seen().m);
    EXPECT_EQ(seen().url, "/a b|x=A 1|x=%41+1");
}

// The body reaches the callback byte for byte: no line feed doubled, and a
// body larger than the line buffer is not dropped.
TEST_F(RequestTest, PostBodyIsHandedOverByteForByte) {
    std::string body;
    for (int i = 0; body.size() < 6000; ++i) body += "line " + std::to_string(i) + "\r\n\n";
    const std::string request =
        "POST /post HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    KIV_RETCODE rc = sNOTFOUND;
    bool keep = true;
    EXPECT_EQ(serveOne(request, &rc, &keep), kOk + "got " + std::to_string(body.size()));
    EXPECT_EQ(rc, sOKAY);
    std::lock_guard<std::mutex> l(seen().m);
    EXPECT_FALSE(seen().bodyNull);
    EXPECT_EQ(seen().body, body);
}

TEST_F(RequestTest, BoundaryAndContentTypeOfAPost) {
    RawSocket client = RawSocket::connectTo("127.0.0.1", listener_.port);
    ZHS_CONN_CTX c{};
    c.globalCtx = g();
    c.conn = listener_.accept();
    // The body type and length stay in the request state; the boundary is
    // freed with the request.
    client.send(
        "POST /post HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ;x\r\nContent-Length: 2\r\n\r\nok");
    bool keep = true;
    EXPECT_EQ(kiv::http::serveRequest(&c, &keep), sOKAY);
    EXPECT_EQ(c.conttype, HTTP_CONT_MULTIPART);
    EXPECT_EQ(c.contlen, 2u);
    EXPECT_EQ(c.contboundary, nullptr); // freed with the request
    tl_discon(c.conn);
    EXPECT_EQ(readAll(client), kOk + "got 2");
}

// Pseudo-methods reach their handler with the operation name, answer in
// typed parameters and keep the connection for the next request.
TEST_F(RequestTest, PseudoMethodsKeepTheConnectionForTheNextRequest) {
    RawSocket client = RawSocket::connectTo("127.0.0.1", listener_.port);
    ZHS_CONN_CTX c{};
    c.globalCtx = g();
    c.conn = listener_.accept();
    const struct {
        const char *method;
        uint32_t type;
        uint32_t word;
    } methods[] = {{"TFS", 1, httptest::wireWord(httptest::kTfsWord)},
                   {"SQL", 6, httptest::wireWord(httptest::kSqlWord)},
                   {"MIR", 5, httptest::wireWord(httptest::kMirWord)}};
    for (const auto &m : methods) {
        SCOPED_TRACE(m.method);
        client.send(httptest::pseudoRequest(m.method, "echo", 41));
        bool keep = false;
        EXPECT_EQ(kiv::http::serveRequest(&c, &keep), sOKAY);
        EXPECT_TRUE(keep);
        EXPECT_EQ(c.httptype, m.type);
        const std::string reply = client.recv(16);
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_EQ(fromBe32(reply, 0), m.word);
        EXPECT_EQ(fromBe32(reply, 4), 42u);
        EXPECT_EQ(reply.substr(8), be32(4) + "echo");
    }
    // A handler's failure ends the connection without an answer.
    client.send(httptest::pseudoRequest("TFS", "unknown", 0));
    bool keep = true;
    EXPECT_EQ(kiv::http::serveRequest(&c, &keep), eINVARG);
    EXPECT_FALSE(keep);
    tl_discon(c.conn);
    EXPECT_EQ(readAll(client), "");
}

TEST_F(RequestTest, PseudoMethodWithoutHandlerWritesNothing) {
    const struct {
        const char *method;
        KIV_RETCODE rc;
    } cases[] = {{"TFS", eTFS_NOTFS}, {"SQL", eTFS_NOSQL}, {"MIR", eTFS_NOMIR}};
    g()->tfs_reqhandler = g()->sql_reqhandler = g()->mir_reqhandler = nullptr;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.method);
        KIV_RETCODE rc = sOKAY;
        bool keep = true;
        EXPECT_EQ(serveOne(std::string(k.method) + " dbOpen\r\n", &rc, &keep), "");
        EXPECT_EQ(rc, k.rc);
        EXPECT_FALSE(keep);
    }
}

TEST_F(RequestTest, VerboseServerLogsEveryUrl) {
    params_.verbose = 1;
    KIV_RETCODE rc = sNOTFOUND;
    bool keep = true;
    (void)serveOne("GET /missing?q=%41 HTTP/1.1\r\n\r\n", &rc, &keep);
    EXPECT_NE(logText().find("URL='/missing?q=%41'\n"), std::string::npos) << logText();
}

// Whether a request has arrived, as the intake asks before it gives the
// connection a worker: never for a part of a request the worker would wait
// on, and from the first byte on which the worker can answer. Refusals are
// checked against the worker itself: given just that much and no more (the
// client stops writing), it answers with the same refusal as for the whole.
TEST_F(RequestTest, RequestArrivedExactlyWhenTheWorkerNeedsNoMore) {
    const ZHS_PARAMS *p = g()->params;
    ASSERT_EQ(p->maxBufferSize, 4096u);
    ASSERT_EQ(p->maxHeaderLines, 100u);
    const std::string get = "GET / HTTP/1.1\r\n";
    const std::string post = "POST /post HTTP/1.1\r\n";
    const std::string longLine = "X: " + std::string(5000, 'a') + "\r\n";
    struct Arrival {
        const char *what;
        std::string request;
        size_t wholeAt; // shortest prefix that has arrived
        KIV_RETCODE rc; // the worker's result for the whole request
    };
    const Arrival cases[] = {
        {"get", get + "Host: x\r\n\r\n", 0, sOKAY},
        {"bare line feeds", "HEAD / HTTP/1.1\nHost: x\n\n", 0, sOKAY},
        {"post body", post + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nabcde", 0, sOKAY},
        {"pseudo-method line", "TFS echo\r\n" + be32(1), 10, sOKAY},
        {"unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 17, eNOTIMPLEMENTED},
        {"post without length", post + "Host: x\r\n\r\nabc", post.size() + 11, eHTTP_NOLENGTH},
        {"post body too large", post + "Content-Length: 70000\r\n\r\nabc", post.size() + 25, eHTTP_ENTTOOLARGE},
        {"lengths that differ", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcde", post.size() + 38,
         eHTTP_BADREQUEST},
        {"multipart without boundary", post + "Content-Type: multipart/form-data\r\nContent-Length: 5\r\n\r\nabcde",
         post.size() + 56, eHTTP_BADREQUEST},
        {"too many header lines", get + headerLines(101, 8) + "\r\n", get.size() + 101 * 8, eHTTP_BADREQUEST},
        {"header line too long", get + longLine + "\r\n", get.size() + 4096, eHTTP_ENTTOOLARGE},
        {"request line too long", "GET /" + std::string(5000, 'a') + "\r\n\r\n", 4096, eHTTP_BADREQUEST},
    };
    for (const Arrival &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t wholeAt = c.wholeAt != 0 ? c.wholeAt : c.request.size();
        ASSERT_LE(wholeAt, c.request.size());
        for (size_t n = 0; n <= c.request.size(); ++n)
            ASSERT_EQ(kiv::http::requestArrived(c.request.data(), n, p), n >= wholeAt) << "after " << n << " bytes";
        KIV_RETCODE rc = sNOTFOUND;
        bool keep = false;
        (void)serveOne(c.request, &rc, &keep);
        EXPECT_EQ(rc, c.rc);
        if (c.rc != sOKAY) {
            (void)serveOne(c.request.substr(0, wholeAt), &rc, &keep, true);
            EXPECT_EQ(rc, c.rc) << "the worker needed more than " << wholeAt << " bytes";
        }
    }
}

TEST(ConnBuffTest, GrowsToExactlyTheSizeAskedAndKeepsItsBytes) {
    ZHS_CONN_CTX c{};
    auto *p = static_cast<char *>(validateConnBuff(&c, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c.bufsize, 10u);
    std::memcpy(p, "abcdefghij", 10);
    EXPECT_EQ(validateConnBuff(&c, 4), p);
    EXPECT_EQ(c.bufsize, 10u);
    p = static_cast<char *>(validateConnBuff(&c, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c.bufsize, 100u);
    EXPECT_EQ(std::string(p, 10), "abcdefghij");
    PSP_FREE_MEM(c.buf, PSP_TAG_GLOBAL);
}

} // namespace
