// conn_uri_fixture.h - connection contexts as one line of text, for tables
// of expected parses, and the bytes the global tag holds.
#pragma once

#include <string>

#include "transport/uri/conn_uri.h"
#include "kivtest.h"

namespace kivtest {

// "loc=1 db='sales' spec='tfs-tcp://h:1/' tcp(h:1,0,0,0) shm(21553) uuid(...)";
// an absent name is "-", a NULL context "none".
inline std::string describe(const TX_CONN_CTX *c) {
    if (c == nullptr) return "none";
    auto text = [](const char *s) { return s != nullptr ? "'" + std::string(s) + "'" : std::string("-"); };
    std::string s = "loc=" + std::to_string(c->has_tfsloc) + " db=" + text(c->dbname) + " spec=" + text(c->tfsspec);
    for (uint32_t i = 0; i < c->num; ++i) {
        const TX_CONN_INFO &a = c->info[i];
        switch (a.connType) {
            case TX_TCP_INT:
                s += " tcp(" + std::string(a.info.tcp.hostname != nullptr ? a.info.tcp.hostname : "-") + ":" +
                     std::to_string(a.info.tcp.port) + "," + std::to_string(a.info.tcp.heartbeat) + "," +
                     std::to_string(a.info.tcp.tos) + "," + std::to_string(a.info.tcp.ka_on) + ")";
                break;
            case TX_SHM_INT:
                s += " shm(" + std::string(a.info.shm.name != nullptr ? a.info.shm.name : "-") +
                     (a.info.shm.seq != 0 ? "#" + std::to_string(a.info.shm.seq) : "") + ")";
                break;
            case TX_UUID_INT:
                s += " uuid(" + hex(&a.info.uuid.uuid, sizeof a.info.uuid.uuid) + ")";
                break;
            default:
                s += " kind" + std::to_string(a.connType);
        }
    }
    return s;
}

// Bytes held by the global tag, where parsed contexts live.
inline uint64_t globalBytes() { return tagInfo(PSP_TAG_GLOBAL).used.current; }

// A parsed context freed with the object.
struct ParsedCtx {
    TX_CONN_CTX *ctx = nullptr;
    ParsedCtx() = default;
    ParsedCtx(const ParsedCtx &) = delete;
    ParsedCtx &operator=(const ParsedCtx &) = delete;
    ~ParsedCtx() { tl_freeConnectionInfo(ctx); }
    TX_CONN_CTX *operator->() const { return ctx; }
};

} // namespace kivtest
