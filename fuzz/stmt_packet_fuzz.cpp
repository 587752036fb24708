// stmt_packet_fuzz.cpp - the statement-packet check over arbitrary bytes, as
// a routine cache file would hand it: it answers sOKAY or eDBCORRUPTED and
// never reads outside the bytes. A packet it accepts says a pktsz that is a
// multiple of 8 within the bytes, and is accepted again alone, in a block
// of exactly that size (so that a read past pktsz is caught).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sql/packet/stmt_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const KIV_RETCODE rc = pktValidate(data, size);
    if (rc == eDBCORRUPTED) return 0;
    if (rc != sOKAY) std::abort();
    STMT_HDR hdr;
    if (size < sizeof hdr) std::abort();
    std::memcpy(&hdr, data, sizeof hdr);
    if (hdr.pktsz % 8 != 0 || hdr.pktsz > size || stmtTypeInfo(hdr.stype) == nullptr) std::abort();
    std::vector<uint8_t> own(data, data + hdr.pktsz);
    own.shrink_to_fit();
    if (pktValidate(own.data(), own.size()) != sOKAY) std::abort();
    return 0;
}
