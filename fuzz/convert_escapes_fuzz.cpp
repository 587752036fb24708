// convert_escapes_fuzz.cpp - libFuzzer target for the rewriter of ODBC
// escape clauses (b_convertEscapesToSQL).
//
// The input is SQL text (it stops at an embedded zero), held in a block of
// exactly its size so that a read past the terminator is caught. It is
// rewritten once with room for any result and once into a shorter block.
// With room: a malformed clause is the only refusal, the output is
// terminated, its length is the one reported and never more than the
// input's. Cut short: the output is the start of the full one, the text that
// does not fit is reported as lost, and a refusal stays a refusal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/types/convert.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The output block must hold its terminator within room bytes.
size_t terminatedLength(const std::vector<char> &out) {
    const void *nul = memchr(out.data(), '\0', out.size());
    check(nul != nullptr);
    return static_cast<size_t>(static_cast<const char *>(nul) - out.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t inLen = strlen(text.c_str());
    std::unique_ptr<char[]> in(new char[inLen + 1]);
    memcpy(in.get(), text.c_str(), inLen + 1);

    std::vector<char> full(inLen + 1, '#');
    size_t fullLen = 0;
    const KIV_RETCODE rc = b_convertEscapesToSQL(in.get(), full.data(), full.size(), &fullLen);
    check(rc == sOKAY || rc == eESCAPE);
    const size_t written = terminatedLength(full);
    if (rc == sOKAY) {
        check(written == fullLen);
        check(fullLen <= inLen);
    }

    const size_t room = 1 + inLen / 2;
    std::vector<char> part(room, '#');
    size_t partLen = 0;
    const KIV_RETCODE partRc = b_convertEscapesToSQL(in.get(), part.data(), part.size(), &partLen);
    const size_t partWritten = terminatedLength(part);
    check(memcmp(part.data(), full.data(), partWritten) == 0);
    if (rc == eESCAPE) {
        check(partRc == eESCAPE);
    } else if (fullLen < room) {
        check(partRc == sOKAY && partLen == fullLen);
    } else {
        check(partRc == eDATALOST && partLen == room - 1 && partWritten == room - 1);
    }
    return 0;
}
