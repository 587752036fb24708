// expr_code_fuzz.cpp - the expression-code disassembler over arbitrary
// bytes, as a routine cache file would hand them: it accepts a segment or
// refuses it with eDBCORRUPTED, never reading outside the bytes. A segment it
// accepts is walked again here: instructions tile it exactly, each decodes
// alone, every jump is forward and lands on an instruction's start inside
// the segment, and the listing has one line per instruction.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psp/psp.h"
#include "sql/compiler/expr_code.h"

namespace {

PSP_MEMTAG g_tag = nullptr;

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("expr_code_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_tag == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    size_t count = 0;
    const KIV_RETCODE rc = sscCodeCheck(data, size, &count);
    if (rc == eDBCORRUPTED) return 0;
    check(rc == sOKAY, "a code other than sOKAY or eDBCORRUPTED");
    std::vector<bool> starts(size + 1, false);
    std::vector<EXPR_INSTR> ins;
    for (size_t pos = 0; pos < size;) {
        EXPR_INSTR one;
        check(sscCodeDecodeAt(data, size, pos, &one) == sOKAY, "an accepted instruction decodes");
        check(one.pos == pos && one.len >= 1 && one.len <= size - pos, "an instruction lies inside the segment");
        check(sscCodeOpName(one.op) != nullptr, "an accepted opcode has a name");
        starts[pos] = true;
        ins.push_back(one);
        pos += one.len;
    }
    check(ins.size() == count, "the count is the number of instructions");
    size_t lines = 0;
    for (const EXPR_INSTR &one : ins) {
        if (!sscCodeOpIsJump(one.op)) continue;
        check(one.operand >= 0, "jumps go forward");
        const size_t target = size_t{one.pos} + one.len + static_cast<size_t>(one.operand);
        check(target < size && starts[target], "a jump lands on an instruction");
    }
    char *text = nullptr;
    check(sscCodeListing(data, size, 0, g_tag, &text) == sOKAY && text != nullptr, "an accepted segment lists");
    for (const char *p = text; *p != 0; p++) lines += *p == '\n' ? 1 : 0;
    check(lines >= count, "a listing line per instruction (text constants may hold more)");
    psp_resetTag(nullptr, g_tag);
    return 0;
}
