// transport_fault_injection_test.cpp - every allocation of the URI operations failed in
// turn (tests/support/fault_loop.h): each failure gives eNOMEMORY, writes
// no output and frees what the call had made exactly once, so nothing is
// left in the global tag, the calling thread's tag or the caller's tag, and
// the sanitizers see no double free.
#include <memory>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "uri/conn_uri_fixture.h"

namespace {

using kivtest::describe;
using kivtest::FaultCase;
using kivtest::FaultSubject;

// What one attempt made; freed when the attempt ends.
struct Made {
    TX_CONN_CTX *ctx = nullptr;  // in the global tag
    TX_CONN_CTX *copy = nullptr; // in copyTag
    char *text = nullptr;        // in the thread's tag
    char **uris = nullptr;       // in the global tag
    uint32_t numUris = 0;
    std::string note; // any other result
    PSP_MEMTAG copyTag = nullptr;
    TX_CONN_CTX *source = nullptr; // input of a copy, in the global tag
    ~Made() {
        tl_freeConnectionInfo(ctx);
        freeConnectionInfo(copy, copyTag);
        PSP_FREE_MEM(text, PSP_TAG_THREAD);
        tl_freeUris(uris, numUris);
        tl_freeConnectionInfo(source);
        if (copyTag != nullptr) PSP_FREE_TAG(copyTag);
    }
    std::string dump() const {
        std::string s = describe(ctx) + " | " + describe(copy) + " | " + (text != nullptr ? text : "-") + " |";
        for (uint32_t i = 0; i < numUris; ++i) s += std::string(" ") + uris[i];
        return s + " | " + note;
    }
};

// The note of a call with plain outputs: their values after a success;
// nothing after a failure that left them alone, so that the dump matches the
// state before the call.
std::string outputs(KIV_RETCODE rc, bool untouched, const std::string &values) {
    if (rc == sOKAY) return values;
    return untouched ? "" : "a failure wrote an output";
}

FaultCase uriCase(const std::string &name, std::function<KIV_RETCODE(Made &)> op,
                  std::function<void(Made &)> prepare = nullptr) {
    FaultCase c;
    c.name = name;
    c.make = [op, prepare](PSP_UNWIND_TARGET *) {
        auto made = std::make_shared<Made>();
        if (prepare) prepare(*made);
        FaultSubject s;
        s.op = [made, op] { return op(*made); };
        s.dump = [made] { return made->dump(); };
        s.tags = {PSP_TAG_GLOBAL};
        if (made->copyTag != nullptr) s.tags.push_back(made->copyTag);
        s.keep = made;
        return s;
    };
    return c;
}

FaultCase parse(const std::string &name, const std::string &uri) {
    return uriCase(name, [uri](Made &m) {
        KIV_BOOL_T loc = 77;
        const KIV_RETCODE rc = tl_parseConnectionUri(uri.c_str(), &m.ctx, &loc);
        m.note = outputs(rc, loc == 77, std::to_string(loc));
        return rc;
    });
}

std::vector<FaultCase> cases() {
    const std::string uuid = "tfs-uuid://12345678-9abc-def0-1234-56789abcdef0/x";
    return {
        parse("ParseDefaultPair", "tfs://h:5,1,2,1/db"),
        parse("ParseTcp", "tfs-tcp://[::1]:99,1,2,1/a/b"),
        parse("ParseUuid", uuid),
        parse("ParseLegacy", "sales"),
        parse("ParseLegacyTcp", "sales@h:7"),
        uriCase("ParseWithoutContext", [](Made &) { return tl_parseConnectionUri("tfs://h:5/db", nullptr, nullptr); }),
        uriCase(
            "Copy",
            [](Made &m) {
                m.copy = tl_copyConnectionInfo(m.source, m.copyTag);
                return m.copy != nullptr ? sOKAY : eNOMEMORY;
            },
            [](Made &m) {
                EXPECT_EQ(sOKAY, tl_parseConnectionUri("tfs://h:5,1,2,1/db", &m.source, nullptr));
                m.copyTag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
            }),
        uriCase("ListenAddresses",
                [](Made &m) {
                    TRANSPORT_PARAMS p{"h", 7, 9, 4, 1, "srv", static_cast<TX_CONN_TYPE_INT>(TX_TCP_INT | TX_SHM_INT)};
                    return tl_createConnectionInfo(&p, &m.ctx);
                }),
        uriCase(
            "MakeUris", [](Made &m) { return tl_makeUris(m.source, "other", &m.uris, &m.numUris); },
            [](Made &m) { EXPECT_EQ(sOKAY, tl_parseConnectionUri("tfs://h:5/db", &m.source, nullptr)); }),
        uriCase("CreateUri", [](Made &m) { return tl_createUri("tfs-tcp://h:1", "sales", &m.text); }),
        uriCase("CreateLegacyUri", [](Made &m) { return tl_createUri("@h:7", "sales", &m.text); }),
        uriCase("ValidateTransports",
                [](Made &m) {
                    TX_CONN_TYPE_INT bitmap = TX_UUID_INT;
                    const KIV_RETCODE rc = tl_validateTransports(" tcp , SHM ", &bitmap);
                    m.note = outputs(rc, bitmap == TX_UUID_INT, std::to_string(bitmap));
                    return rc;
                }),
        uriCase("TransportList",
                [](Made &m) {
                    m.text = tl_transportList(static_cast<TX_CONN_TYPE_INT>(TX_TCP_INT | TX_SHM_INT));
                    return m.text != nullptr ? sOKAY : eNOMEMORY;
                }),
        uriCase("UriInformation",
                [](Made &m) {
                    int32_t legacy = -1;
                    TX_CONN_TYPE_INT bitmap = TX_UUID_INT;
                    const KIV_RETCODE rc = tl_uriInformation("tfs://h:5/db", &legacy, &bitmap);
                    m.note = outputs(rc, legacy == -1 && bitmap == TX_UUID_INT,
                                     std::to_string(legacy) + "/" + std::to_string(bitmap));
                    return rc;
                }),
    };
}

class TransportFaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TransportFaultInjection, FailureLeavesThingsAsTheyWere) { kivtest::runFaultLoop(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, TransportFaultInjection, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &p) { return p.param.name; });

} // namespace
