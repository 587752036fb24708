// sql_wire_client.h - a small client of the "SQL" requests, written over the
// transport's typed calls as a remote application would: one transport
// connection to a server's TCP port, a request as its line and typed
// parameters, the int32 result, then the outputs read back one by one (or
// as raw bytes where a test checks them byte for byte). Parameter blocks and
// result values in the server's encodings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kivsql.h"
#include "transport/conn/transport.h"
#include "transport/uri/conn_uri.h"

namespace sqlwire {

// Typed request parameters.
struct U16 {
    uint16_t v;
};
struct I16 {
    int16_t v;
};
struct U32 {
    uint32_t v;
};
struct I32 {
    int32_t v;
};
struct U64 {
    uint64_t v;
};
struct Str {
    const char *v; // NULL travels as the length FF FF FF FF
};
struct Raw {
    std::string v; // bytes as they are
};

inline KIV_RETCODE put(TX_CONN c, U16 a) { return tl_putParamUInt16(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, I16 a) { return tl_putParamInt16(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, U32 a) { return tl_putParamUInt32(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, I32 a) { return tl_putParamInt32(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, U64 a) { return tl_putParamUInt64(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, Str a) { return tl_putParamStringWithLength(c, a.v); }
inline KIV_RETCODE put(TX_CONN c, const Raw &a) {
    return a.v.empty() ? sOKAY : tl_putParamBytes(c, a.v.data(), static_cast<uint32_t>(a.v.size()));
}

// Big-endian bytes, for expected replies and hand-made parameter blocks.
inline std::string be(uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
inline std::string be16(uint16_t v) { return be(v, 2); }
inline std::string be32(uint32_t v) { return be(v, 4); }
inline std::string be64(uint64_t v) { return be(v, 8); }
inline std::string wstr(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }

// One parameter of a block: number, mode, null flag, buffer size (outputs
// only), type and the value's bytes (empty for NULL and data at execution).
inline std::string param(uint16_t parno, KIV_TYPE type, const std::string &value, bool null = false,
                         PAR_TYPE mode = parINPUT, uint64_t bufSize = 0) {
    std::string s = be16(parno) + be32(static_cast<uint32_t>(mode)) + be16(null ? 1 : 0);
    if (mode != parINPUT) s += be64(bufSize);
    return s + be32(static_cast<uint32_t>(type)) + (null ? std::string() : value);
}
inline std::string block(const std::vector<std::string> &params) {
    std::string s = be16(static_cast<uint16_t>(params.size()));
    for (const std::string &p : params) s += p;
    return s;
}

// One result value as it arrived.
struct WireValue {
    bool null = false;
    uint32_t type = 0;
    std::string bytes; // what followed the type
    bool operator==(const WireValue &) const = default;
};

class Client {
  public:
    explicit Client(uint16_t port) {
        const std::string uri = "tfs-tcp://127.0.0.1:" + std::to_string(port) + "/";
        TX_CONN_CTX *ctx = nullptr;
        EXPECT_EQ(sOKAY, tl_parseConnectionUri(uri.c_str(), &ctx, nullptr));
        if (ctx != nullptr) {
            EXPECT_EQ(sOKAY, tl_connect(ctx, &conn_));
            tl_freeConnectionInfo(ctx);
        }
    }
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return conn_ != nullptr; }
    TX_CONN conn() const { return conn_; }
    void close() {
        if (conn_ != nullptr) tl_discon(conn_);
        conn_ = nullptr;
    }
    // Drops the connection without a word, as a client killed would.
    void abort() {
        if (conn_ != nullptr) tl_abort(conn_);
        close();
    }

    // Sends "SQL op" with the parameters; the int32 result (or the
    // transport's failure).
    template <class... Args>
    KIV_RETCODE call(const char *op, const Args &...args) {
        if (conn_ == nullptr) return eTX_NETWRITE;
        KIV_RETCODE rc = tl_putParamFcnID(conn_, (std::string("SQL ") + op + "\r\n").c_str());
        ((rc = rc == sOKAY ? put(conn_, args) : rc), ...);
        return rc == sOKAY ? tl_sendAndReceive(conn_) : rc;
    }

    // Outputs, in order; a failed read fails the test and gives zero.
    uint16_t u16() {
        uint16_t v = 0;
        EXPECT_EQ(sOKAY, tl_getParamUInt16(conn_, &v));
        return v;
    }
    int16_t i16() {
        int16_t v = 0;
        EXPECT_EQ(sOKAY, tl_getParamInt16(conn_, &v));
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        EXPECT_EQ(sOKAY, tl_getParamUInt32(conn_, &v));
        return v;
    }
    int32_t i32() {
        int32_t v = 0;
        EXPECT_EQ(sOKAY, tl_getParamInt32(conn_, &v));
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        EXPECT_EQ(sOKAY, tl_getParamUInt64(conn_, &v));
        return v;
    }
    std::string str() {
        char *s = nullptr;
        EXPECT_EQ(sOKAY, tl_getParamString(conn_, &s, PSP_TAG_GLOBAL));
        std::string out = s != nullptr ? s : "<null>";
        if (s != nullptr) PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
        return out;
    }
    std::string bytes(uint32_t n) {
        std::string s(n, '\0');
        if (n != 0) {
            EXPECT_EQ(sOKAY, tl_getParamBytes(conn_, s.data(), n));
        }
        return s;
    }

    // One result value in the server's encoding.
    WireValue value() {
        WireValue v;
        v.null = i16() != 0;
        if (v.null) return v;
        v.type = u32();
        switch (static_cast<KIV_TYPE>(v.type)) {
            case KIV_INT8:
            case KIV_BOOL:
            case KIV_UINT8:
                v.bytes = bytes(1);
                break;
            case KIV_INT16:
            case KIV_UINT16:
                v.bytes = bytes(2);
                break;
            case KIV_INT32:
            case KIV_UINT32:
            case KIV_DATE:
            case KIV_TIME:
            case KIV_FLOAT:
                v.bytes = bytes(4);
                break;
            case KIV_INT64:
            case KIV_UINT64:
            case KIV_ROWID:
            case KIV_DOUBLE:
            case KIV_TIMESTAMP:
                v.bytes = bytes(8);
                break;
            case KIV_TIMETZ:
                v.bytes = bytes(6);
                break;
            case KIV_TIMESTAMPTZ:
                v.bytes = bytes(10);
                break;
            case KIV_BCD:
                v.bytes = bytes(37);
                break;
            case KIV_UUID:
                v.bytes = bytes(16);
                break;
            case KIV_CHAR:
            case KIV_VARCHAR:
            case KIV_BINARY:
            case KIV_VARBINARY: {
                const uint32_t n = u32();
                v.bytes = bytes(n);
                break;
            }
            default:
                break;
        }
        return v;
    }
    std::vector<WireValue> values() {
        std::vector<WireValue> out(u16());
        for (WireValue &v : out) v = value();
        return out;
    }

    // Conveniences over the operations the tests use most.
    uint64_t allocConnect() {
        EXPECT_EQ(sOKAY, call("AllocConnect"));
        return u64();
    }
    uint64_t allocStmt(uint64_t conn) {
        const KIV_RETCODE rc = call("AllocStmt", U64{conn});
        EXPECT_EQ(sOKAY, rc);
        return rc == sOKAY ? u64() : 0;
    }
    KIV_RETCODE connect(uint64_t conn, const char *dbs) {
        return call("Connect", U64{conn}, Str{dbs}, I32{KIV_OPEN_SHARED});
    }
    KIV_RETCODE execDirect(uint64_t stmt, const char *sql) { return call("ExecDirect", U64{stmt}, Str{sql}); }
    // "ExecDirectEx" without generated keys; on a result that carries them
    // the statement type, counts and output values are read into the
    // outputs given.
    KIV_RETCODE execDirectEx(uint64_t stmt, const char *sql, const std::string &blk, uint32_t *stype = nullptr,
                             uint16_t *nocols = nullptr) {
        const KIV_RETCODE rc = call("ExecDirectEx", U64{stmt}, I16{0}, Str{sql}, Raw{blk});
        if (rc == sOKAY || rc == sTRUNCATE || rc == sNEEDDATA) {
            const uint32_t t = u32();
            (void)u16();
            const uint16_t cols = u16();
            (void)values();
            if (stype != nullptr) *stype = t;
            if (nocols != nullptr) *nocols = cols;
        }
        return rc;
    }
    // "ExecuteEx" without generated keys: the column count on success.
    KIV_RETCODE executeEx(uint64_t stmt, const std::string &blk, uint16_t *nocols = nullptr) {
        const KIV_RETCODE rc = call("ExecuteEx", U64{stmt}, I16{0}, Raw{blk});
        if (rc == sOKAY) {
            const uint16_t cols = u16();
            (void)values();
            if (nocols != nullptr) *nocols = cols;
        }
        return rc;
    }
    // Every row left, each as its values (the fetch's final code in *end).
    std::vector<std::vector<WireValue>> fetchAll(uint64_t stmt, KIV_RETCODE *end = nullptr) {
        std::vector<std::vector<WireValue>> rows;
        for (;;) {
            const KIV_RETCODE rc = call("Fetch", U64{stmt});
            if (rc != sOKAY && rc != sTRUNCATE) {
                if (end != nullptr) *end = rc;
                return rows;
            }
            rows.push_back(values());
        }
    }

  private:
    TX_CONN conn_ = nullptr;
};

// Values as they travel, for expectations.
inline WireValue wNull() { return WireValue{true, 0, ""}; }
inline WireValue wInt32(int32_t v) { return WireValue{false, KIV_INT32, be32(static_cast<uint32_t>(v))}; }
inline WireValue wText(KIV_TYPE t, const std::string &s) { return WireValue{false, static_cast<uint32_t>(t), s}; }

} // namespace sqlwire
