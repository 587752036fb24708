// params_test.cpp - the bytes every typed parameter puts on the wire, read
// back raw and through its get call, over a real connection on 127.0.0.1;
// strings cut to a buffer, announced lengths above the maximum, the login
// handle of the connection, and the request/reply exchange.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "../net_fixture.h"

namespace {

using namespace kivtest;

// Reads n bytes raw from the server's side as hex.
std::string wire(TX_CONN server, size_t n) {
    // The buffer starts zeroed. If the read fails, the failure is recorded here and the helper
    // still returns the buffer as hex, so the caller's comparison normally fails as well. The
    // bytes are consumed: whatever is read next starts behind them.
    std::string b(n, '\0');
    EXPECT_EQ(tl_getParamBytes(server, b.data(), static_cast<uint32_t>(n)), sOKAY);
    return hex(b);
}

// Each test gets a fresh listener and connected pair, so bytes left unread or a login handle set
// by one test cannot reach the next.
class ParamsTest : public ::testing::Test {
  protected:
    // Must stay declared before p: members are initialised in declaration order, and p connects
    // through this listener.
    Listener l;
    ConnPair p{l, "127.0.0.1"};
};

// One row of the table test. put runs twice per row, once for the raw comparison and once for get,
// so it must queue the same bytes each time.
struct WireCase {
    const char *name;
    std::function<KIV_RETCODE(TX_CONN)> put;
    // Hex pairs separated by single spaces, with none at the end. The test derives the number of
    // bytes to read from the length of this text.
    std::string bytes;
    std::function<std::string(TX_CONN)> get; // the value read back, as text
};

// Builds the get half of a row from a typed get call. T is named by the caller and must be the
// type the call writes through its pointer; G is deduced. A failure becomes "rc" and the code,
// which matches no expected value but shows up in the test output. std::to_string decides the form
// of the text: a char promotes to int, so 'A' reads "65", and floating point values get six
// decimals, so 1.5 reads "1.500000".
template <typename T, typename G>
std::function<std::string(TX_CONN)> reads(G g) {
    return [g](TX_CONN c) {
        T v{};
        const KIV_RETCODE rc = g(c, &v);
        return rc == sOKAY ? std::to_string(v) : "rc " + std::to_string(rc);
    };
}

TEST_F(ParamsTest, WireBytesOfEveryParameter) {
    KIV_UUID_T uuid;
    std::memcpy(&uuid, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
    uuid.time_low = 0x11223344; // host order on the wire, not swapped
    // Zeroed first, so that the digits not set below have known values in both comparisons. The
    // digits start at index 1; data[0] stays 0.
    KIV_BCD_T bcd{};
    bcd.prec = 3;
    bcd.exp = -2;
    bcd.sign = -1;
    bcd.data[1] = 1;
    bcd.data[2] = 2;
    bcd.data[3] = 5;
    // The expected bytes are the structure's own memory image, so the row demands that a decimal
    // travels without any conversion.
    const std::string bcdBytes = hex(&bcd, sizeof bcd);

    // Row i belongs to expected[i] below. The integer rows expect big-endian bytes: eTX_NETREAD is
    // -18002, hence FF FF B9 AE. The user, db and file handles are expected in the byte order of a
    // little-endian host instead, so 0x0A0B begins with 0B 0A. Some rows read back another type
    // than they wrote: 0xFE put as uint8 comes back as int8 -2. The uuid and decimal rows capture
    // locals by reference, so those must outlive the table.
    const WireCase cases[] = {
        {"int32 1", [](TX_CONN c) { return tl_putParamInt32(c, 1); }, "00 00 00 01", reads<int32_t>(tl_getParamInt32)},
        {"int32 -2", [](TX_CONN c) { return tl_putParamInt32(c, -2); }, "FF FF FF FE",
         reads<int32_t>(tl_getParamInt32)},
        {"uint32", [](TX_CONN c) { return tl_putParamUInt32(c, 0xA1B2C3D4u); }, "A1 B2 C3 D4",
         reads<uint32_t>(tl_getParamUInt32)},
        {"drawer", [](TX_CONN c) { return tl_putParamDrawer(c, 258); }, "00 00 01 02",
         reads<KIV_DRAWER>(tl_getParamDrawer)},
        {"result", [](TX_CONN c) { return tl_putParamFcnRet(c, eTX_NETREAD); }, "FF FF B9 AE",
         reads<int32_t>(tl_getParamInt32)},
        {"type", [](TX_CONN c) { return tl_putParamRdzType(c, static_cast<KIV_TYPE>(7)); }, "00 00 00 07",
         [](TX_CONN c) {
             KIV_TYPE t{};
             return tl_getParamRdzType(c, &t) == sOKAY ? std::to_string(static_cast<int>(t)) : "rc";
         }},
        {"int64", [](TX_CONN c) { return tl_putParamInt64(c, -3); }, "FF FF FF FF FF FF FF FD",
         reads<int64_t>(tl_getParamInt64)},
        {"uint64", [](TX_CONN c) { return tl_putParamUInt64(c, 0x0102030405060708ull); }, "01 02 03 04 05 06 07 08",
         reads<uint64_t>(tl_getParamUInt64)},
        {"slot", [](TX_CONN c) { return tl_putParamSlot(c, 9); }, "00 00 00 00 00 00 00 09",
         reads<KIV_SLOT>(tl_getParamSlot)},
        {"txid", [](TX_CONN c) { return tl_putParamTxID(c, 0x100); }, "00 00 00 00 00 00 01 00",
         reads<TXID>(tl_getParamTxID)},
        {"int16", [](TX_CONN c) { return tl_putParamInt16(c, -2); }, "FF FE", reads<int16_t>(tl_getParamInt16)},
        {"uint16", [](TX_CONN c) { return tl_putParamUInt16(c, 0xABCD); }, "AB CD", reads<uint16_t>(tl_getParamUInt16)},
        {"uint8", [](TX_CONN c) { return tl_putParamUInt8(c, 0xFE); }, "FE", reads<uint8_t>(tl_getParamUInt8)},
        {"int8", [](TX_CONN c) { return tl_putParamUInt8(c, 0xFE); }, "FE", reads<int8_t>(tl_getParamInt8)},
        {"char", [](TX_CONN c) { return tl_putParamChar(c, 'A'); }, "41", reads<char>(tl_getParamChar)},
        {"boolean 1", [](TX_CONN c) { return tl_putParamBoolean(c, 1); }, "01", reads<KIV_BOOL_T>(tl_getParamBoolean)},
        {"boolean low byte", [](TX_CONN c) { return tl_putParamBoolean(c, 0x1FF); }, "FF",
         reads<KIV_BOOL_T>(tl_getParamBoolean)},
        {"float32", [](TX_CONN c) { return tl_putParamFloat32(c, 1.5f); }, "3F C0 00 00",
         reads<float>(tl_getParamFloat32)},
        {"float64", [](TX_CONN c) { return tl_putParamFloat64(c, -2.0); }, "C0 00 00 00 00 00 00 00",
         reads<double>(tl_getParamFloat64)},
        {"user", [](TX_CONN c) { return tl_putParamUser(c, 0x0102030405060708ull); }, "08 07 06 05 04 03 02 01",
         reads<TX_USER>(tl_getParamUser)},
        {"db", [](TX_CONN c) { return tl_putParamDb(c, 0x0A0B); }, "0B 0A 00 00 00 00 00 00",
         reads<TX_DB>(tl_getParamDb)},
        {"file", [](TX_CONN c) { return tl_putParamFile(c, 0x0C); }, "0C 00 00 00 00 00 00 00",
         reads<TX_FILE>(tl_getParamFile)},
        {"uuid", [&](TX_CONN c) { return tl_putParamUUID(c, &uuid); },
         "44 33 22 11 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
         [&](TX_CONN c) {
             KIV_UUID_T u{};
             return tl_getParamUUID(c, &u) == sOKAY && std::memcmp(&u, &uuid, 16) == 0 ? "same" : "differs";
         }},
        {"decimal", [&](TX_CONN c) { return tl_putParamBCD(c, &bcd); }, bcdBytes,
         [&](TX_CONN c) {
             KIV_BCD_T b{};
             // Reads the decimal as 37 raw bytes and compares the whole structure, unused digits
             // included.
             return tl_getParamBytes(c, &b, 37) == sOKAY && std::memcmp(&b, &bcd, 37) == 0 ? "same" : "differs";
         }},
        {"string", [](TX_CONN c) { return tl_putParamStringWithLength(c, "abc"); }, "00 00 00 03 61 62 63",
         [](TX_CONN c) {
             char *s = nullptr;
             const KIV_RETCODE rc = tl_getParamString(c, &s, PSP_TAG_THREAD);
             // The text is copied before the memory is released, and it is released under the same
             // tag it was requested with.
             std::string v = rc == sOKAY && s != nullptr ? s : "?";
             PSP_FREE_MEM(s, PSP_TAG_THREAD);
             return v;
         }},
        {"null string", [](TX_CONN c) { return tl_putParamStringWithLength(c, nullptr); }, "FF FF FF FF",
         [](TX_CONN c) {
             // Starts non-null, so a null result proves that the call stored it.
             const char *s = "x";
             return tl_getParamConstString(c, &s, PSP_TAG_THREAD) == sOKAY && s == nullptr ? "NULL" : "?";
         }},
        {"null string into a buffer", [](TX_CONN c) { return tl_putParamStringWithLength(c, nullptr); }, "FF FF FF FF",
         [](TX_CONN c) {
             // Filled beforehand, so the empty result proves that the call wrote a terminator. A
             // null string read into a buffer is thus indistinguishable from an empty one, while
             // tl_getParamConstString above reports it as null.
             char b[4] = "xyz";
             return tl_getParamStringWithLength(c, b, sizeof b) == sOKAY ? "'" + std::string(b) + "'" : "?";
         }},
        {"raw text", [](TX_CONN c) { return tl_putParamString(c, "TFS dbOpen\r\n"); },
         hex(std::string("TFS dbOpen\r\n")),
         [](TX_CONN c) {
             // The text travels without length or terminator, so the reader must know its 12
             // bytes, and the string is built with an explicit length.
             char b[12];
             return tl_getParamBytes(c, b, 12) == sOKAY ? std::string(b, 12) : "?";
         }},
        {"request line", [](TX_CONN c) { return tl_putParamFcnID(c, "SQL x"); }, "53 51 4C 20 78",
         [](TX_CONN c) { return tl_getParamBytes(c, nullptr, 5) == sOKAY ? "skipped" : "?"; }},
        {"bytes", [](TX_CONN c) { return tl_putParamBytes(c, "\x00\x01\xFF", 3); }, "00 01 FF",
         [](TX_CONN c) {
             char b[3];
             return tl_getParamBytes(c, b, 3) == sOKAY ? hex(b, 3) : "?";
         }},
    };
    const std::string expected[] = {"1",       "-2",       "2712847316", "258",
                                    "-18002",  "7",        "-3",         "72623859790382856",
                                    "9",       "256",      "-2",         "43981",
                                    "254",     "-2",       "65",         "1",
                                    "-1",      "1.500000", "-2.000000",  "72623859790382856",
                                    "2571",    "12",       "same",       "same",
                                    "abc",     "NULL",     "''",         "TFS dbOpen\r\n",
                                    "skipped", "00 01 FF"};
    // Compares only the counts. Two rows swapped in one table alone still compile and then fail at
    // run time.
    static_assert(std::size(cases) == std::size(expected));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const WireCase &c = cases[i];
        SCOPED_TRACE(c.name);
        // Sent the first time for the raw comparison, which consumes it; the second round below
        // feeds the typed get call.
        ASSERT_EQ(c.put(p.client), sOKAY);
        ASSERT_EQ(tl_send(p.client), sOKAY);
        // n bytes make 3n - 1 characters of hex, so dividing by 3 and adding 1 gives n back: "FF
        // FE" has 5 characters, 5 / 3 + 1 = 2. A wrong count would shift every later read on this
        // shared connection.
        EXPECT_EQ(wire(p.server, c.bytes.size() / 3 + 1), c.bytes);
        ASSERT_EQ(c.put(p.client), sOKAY);
        ASSERT_EQ(tl_send(p.client), sOKAY);
        EXPECT_EQ(c.get(p.server), expected[i]);
    }
}

// A login handle read into the connection becomes the one tl_putParamUser(0)
// and tl_putParamCurrentUser send.
TEST_F(ParamsTest, CurrentUserOfTheConnection) {
    EXPECT_EQ(tl_connGetUser(p.client), 0u);
    // Two different handles, so that each of the two ways of reading below is seen to replace the
    // connection's login.
    ASSERT_EQ(tl_putParamUser(p.server, 0x1122334455667788ull), sOKAY);
    ASSERT_EQ(tl_putParamUser(p.server, 0x99ull), sOKAY);
    ASSERT_EQ(tl_send(p.server), sOKAY);
    ASSERT_EQ(tl_getParamCurrentUser(p.client), sOKAY);
    EXPECT_EQ(tl_connGetUser(p.client), 0x1122334455667788ull);
    ASSERT_EQ(tl_getParamUser(p.client, nullptr), sOKAY); // NULL target: the connection's login
    EXPECT_EQ(tl_connGetUser(p.client), 0x99ull);

    // Zero stands for the connection's login, which is 0x99 by now. The nonzero 5 further down
    // goes out as given and leaves the login out of it.
    ASSERT_EQ(tl_putParamUser(p.client, 0), sOKAY);
    ASSERT_EQ(tl_putParamCurrentUser(p.client), sOKAY);
    ASSERT_EQ(tl_putParamUser(p.client, 5), sOKAY);
    ASSERT_EQ(tl_send(p.client), sOKAY);
    EXPECT_EQ(wire(p.server, 24), "99 00 00 00 00 00 00 00 99 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00");
}

// A string longer than the buffer keeps what fits, the rest is dropped and
// the next parameter reads right after it.
TEST_F(ParamsTest, StringCutToTheBufferKeepsTheStreamAligned) {
    ASSERT_EQ(tl_putParamStringWithLength(p.client, "hello"), sOKAY);
    ASSERT_EQ(tl_putParamInt32(p.client, 42), sOKAY);
    ASSERT_EQ(tl_putParamStringWithLength(p.client, "ab"), sOKAY);
    ASSERT_EQ(tl_send(p.client), sOKAY);
    // Room for two characters and the terminator: "hello" becomes "he", and "llo" has to be
    // skipped.
    char b[3];
    EXPECT_EQ(tl_getParamStringWithLength(p.server, b, sizeof b), eTX_TRUNCATED);
    EXPECT_STREQ(b, "he");
    int32_t v = 0;
    // Reading 42 proves the skip. Had "llo" stayed in the stream, its bytes would have been taken
    // as the start of this integer.
    ASSERT_EQ(tl_getParamInt32(p.server, &v), sOKAY);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(tl_getParamStringWithLength(p.server, b, sizeof b), sOKAY); // exactly size-1 bytes fit
    EXPECT_STREQ(b, "ab");
    // Nothing is left to read here, so the call has to refuse the zero size before it waits for a
    // length; otherwise the test would hang.
    EXPECT_EQ(tl_getParamStringWithLength(p.server, b, 0), eINVFCNARG);
}

// A peer that announces more than the maximum is cut off before anything is
// allocated or skipped for it: eTX_NETREAD, and the connection is ended.
TEST_F(ParamsTest, AnnouncedLengthAboveTheMaximumEndsTheConnection) {
    // The call returns the previous limit. The limit is not tied to a connection, so it must be
    // put back for the tests that follow.
    const uint32_t old = tl_setMaxParamLength(16);
    struct Restore {
        uint32_t v;
        // A destructor restores the limit even when a failing ASSERT returns early.
        ~Restore() { (void)tl_setMaxParamLength(v); }
    } restore{old};

    ASSERT_EQ(tl_putParamStringWithLength(p.client, "0123456789abcdef"), sOKAY); // 16: allowed
    ASSERT_EQ(tl_send(p.client), sOKAY);
    char *s = nullptr;
    ASSERT_EQ(tl_getParamString(p.server, &s, PSP_TAG_THREAD), sOKAY);
    EXPECT_STREQ(s, "0123456789abcdef");
    PSP_FREE_MEM(s, PSP_TAG_THREAD);

    // The unary plus turns both lambdas into plain function pointers of one type, which the braced
    // list needs to be iterated.
    for (auto get : {+[](TX_CONN c) {
                         char *t = nullptr;
                         return tl_getParamString(c, &t, PSP_TAG_THREAD);
                     },
                     +[](TX_CONN c) {
                         char b[8];
                         return tl_getParamStringWithLength(c, b, sizeof b);
                     }}) {
        // A new pair for each call, because the refusal ends the connection.
        Listener l2;
        ConnPair q(l2, "127.0.0.1");
        // A bare integer plays the length word of a string. It is one below FF FF FF FF, which
        // marks a null string and would not be treated as a length.
        ASSERT_EQ(tl_putParamUInt32(q.client, 0xFFFFFFFEu), sOKAY); // 4 GiB - 2 announced
        ASSERT_EQ(tl_send(q.client), sOKAY);
        EXPECT_EQ(get(q.server), eTX_NETREAD);
        EXPECT_EQ(tl_send(q.server), eTX_NETWRITE); // ended
        int32_t v = 0;
        EXPECT_EQ(tl_getParamInt32(q.client, &v), eTX_NETREAD); // the client sees the close
    }
}

// The reply's first four bytes are the result, even when they are an error
// code; the outputs follow.
TEST_F(ParamsTest, SendAndReceiveReturnsThePeersResult) {
    ASSERT_EQ(tl_putParamFcnID(p.client, "TFS ping\r\n"), sOKAY);
    ASSERT_EQ(tl_putParamInt32(p.client, 3), sOKAY);
    KIV_RETCODE result = sOKAY;
    int32_t out = 0;
    // The server needs its own thread because tl_sendAndReceive blocks until the reply arrives.
    // The checks inside are EXPECTs, so after a failed one the thread still goes on to send a
    // reply.
    std::thread server([&] {
        char line[10];
        int32_t arg = 0;
        EXPECT_EQ(tl_getParamBytes(p.server, line, 10), sOKAY);
        EXPECT_EQ(tl_getParamInt32(p.server, &arg), sOKAY);
        EXPECT_EQ(tl_putParamFcnRet(p.server, eTFS_CONNECT), sOKAY);
        EXPECT_EQ(tl_putParamInt32(p.server, arg * 2), sOKAY);
        EXPECT_EQ(tl_send(p.server), sOKAY);
    });
    result = tl_sendAndReceive(p.client);
    // Only EXPECT may stand between starting the thread and joining it: an ASSERT would return and
    // destroy a joinable std::thread, which terminates the program.
    EXPECT_EQ(tl_getParamInt32(p.client, &out), sOKAY);
    server.join();
    EXPECT_EQ(result, eTFS_CONNECT);
    // The request carried 3 and the server doubled it. The output is readable although the result
    // before it was an error code.
    EXPECT_EQ(out, 6);
}

// A reply word that is no code of the table is refused with
// eSYS_BADERRCODE, never passed on as a success or a status; the codes
// themselves pass, whatever their sign, and the outputs read on in every
// case.
TEST_F(ParamsTest, SendAndReceiveRefusesAWordThatIsNoCode) {
    struct Case {
        // Sent as a plain integer, so that values outside the code table can be put on the wire.
        int32_t word;
        KIV_RETCODE result;
    };
    // Neither sign nor range decides: 10000 is a code and 10041 is not, -1 is a code and -10500 is
    // not.
    const Case cases[] = {
        {0, sOKAY},
        {10000, sNOTFOUND},
        {-18004, eTX_CONNECT},
        {1, eSYS_BADERRCODE},
        {10041, eSYS_BADERRCODE},
        {-1, eFAIL},
        {-10500, eSYS_BADERRCODE},
        {70000, eSYS_BADERRCODE},
        {INT32_MIN, eSYS_BADERRCODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // All cases share one connection, so each has to read its reply to the end, even a refused
        // one, or the next case would start on leftover bytes.
        ASSERT_EQ(tl_putParamFcnID(p.client, "TFS ping\r\n"), sOKAY);
        std::thread server([&] {
            char line[10];
            EXPECT_EQ(tl_getParamBytes(p.server, line, 10), sOKAY);
            EXPECT_EQ(tl_putParamInt32(p.server, c.word), sOKAY);
            EXPECT_EQ(tl_putParamInt32(p.server, 42), sOKAY);
            EXPECT_EQ(tl_send(p.server), sOKAY);
        });
        const KIV_RETCODE result = tl_sendAndReceive(p.client);
        int32_t out = 0;
        EXPECT_EQ(tl_getParamInt32(p.client, &out), sOKAY);
        // The thread holds c by reference, so it must finish before the loop moves on.
        server.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, 42);
    }
}

// A block handed straight to the transport arrives after what was buffered.
TEST_F(ParamsTest, PutDirectFollowsTheBufferedBytes) {
    std::string big(100000, 'z');
    // Only buffered, and no tl_send follows: the two bytes reach the server because tl_putDirect
    // sends them ahead of its block.
    ASSERT_EQ(tl_putParamInt16(p.client, 1), sOKAY);
    // Writing and reading happen in one thread, so this call must be able to return before the
    // server has read anything. A much larger block could stall here.
    ASSERT_EQ(tl_putDirect(p.client, big.data(), static_cast<uint32_t>(big.size())), sOKAY);
    // A null pointer with length 0 is accepted and adds nothing to the stream.
    ASSERT_EQ(tl_putDirect(p.client, nullptr, 0), sOKAY);
    int16_t v = 0;
    ASSERT_EQ(tl_getParamInt16(p.server, &v), sOKAY);
    EXPECT_EQ(v, 1);
    std::string got(big.size(), '\0');
    ASSERT_EQ(tl_getParamBytes(p.server, got.data(), static_cast<uint32_t>(got.size())), sOKAY);
    EXPECT_EQ(got, big);
}

} // namespace
