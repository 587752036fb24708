// utils.cpp - small utilities shared across the engine (see utils.h): verbose
// messages, a tool's standard streams, the catalog source record, bit access,
// comparison normalisation, the allocation shortcut and the debugger hook
// (declared with the command-line parser in kivcmdline.h).
// The byte hash lives in bytehash.cpp.
#include "base/util/utils.h"

#include <cstring>

#include "kivcmdline.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// One requested stream of b_OpenStdFiles: the process's own stream for no
// name or its standard name, else a file opened with `mode`.
KIV_RETCODE openStd(const char *name, const char *stdname, const char *mode, PSP_FILE_STREAM *out) {
    PSP_FILE_STREAM s;
    if (name == nullptr || strcmp(name, stdname) == 0)
        s = psp_fopenStd(stdname);
    else
        s = psp_fopen(name, mode, mode[0] == 'w' ? PSP_FILE_MODE_UTF8 : PSP_FILE_MODE_UNKNOWN);
    if (s == nullptr) return eFILEOPEN;
    *out = s;
    return sOKAY;
}

// Frees the copy a record holds.
void releaseCopy(CAT_INFO *record) {
    if (record->type != catTypeNone && record->val.str != nullptr && record->mtag != nullptr)
        psp_freeMem(record->val.str, record->mtag, __FILE__, __LINE__);
}

} // namespace

extern "C" {

void DisplayMessage(uint16_t required, uint16_t level, const char *format, ...) {
    if (level < required) return;
    va_list args;
    va_start(args, format);
    psp_printfV(format, args);
    va_end(args);
}

void DisplayMessageNow(uint16_t required, uint16_t level, const char *format, ...) {
    if (level < required) return;
    va_list args;
    va_start(args, format);
    psp_printfV(format, args);
    va_end(args);
    psp_flush();
}

KIV_EXPORT void DisplayError(uint16_t required, uint16_t level, const char *format, ...) {
    if (level < required) return;
    va_list args;
    va_start(args, format);
    psp_printfErrV(format, args);
    va_end(args);
}

KIV_EXPORT void DisplayErrorNow(uint16_t required, uint16_t level, const char *format, ...) {
    if (level < required) return;
    va_list args;
    va_start(args, format);
    psp_printfErrV(format, args);
    va_end(args);
    psp_flushErr();
}

KIV_RETCODE b_OpenStdFiles(KIV_BOOL_T quiet, const char *stdout_name, PSP_FILE_STREAM *pstdout, const char *stderr_name,
                           PSP_FILE_STREAM *pstderr, const char *stdin_name, PSP_FILE_STREAM *pstdin) {
    if (pstdout != nullptr) *pstdout = nullptr;
    if (pstderr != nullptr) *pstderr = nullptr;
    if (pstdin != nullptr) *pstdin = nullptr;
    if (pstdout != nullptr && !quiet) KIV_TRY(openStd(stdout_name, "stdout", "w", pstdout));
    if (pstderr != nullptr) KIV_TRY(openStd(stderr_name, "stderr", "w", pstderr));
    if (pstdin != nullptr) KIV_TRY(openStd(stdin_name, "stdin", "r", pstdin));
    return sOKAY;
}

} // extern "C"

namespace {

// Points the record at a copy of `text` of the given kind, or clears it for
// NULL. The copy is made first: the record stays as it was when the copy
// fails, and the new text may be the record's own.
KIV_RETCODE setCatalog(CAT_INFO *record, const char *text, PSP_MEMTAG tag, CAT_TYPE type) {
    if (record == nullptr) return eINVNULLARG;
    char *copy = nullptr;
    if (text != nullptr) {
        copy = kiv::tagStrdup(tag, text);
        if (copy == nullptr) return eNOMEMORY;
    }
    releaseCopy(record);
    record->type = text != nullptr ? type : catTypeNone;
    record->val.str = copy;
    record->mtag = text != nullptr ? tag : nullptr;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE b_catalogSet(CAT_INFO *record, const char *catalog, PSP_MEMTAG tag) {
    return setCatalog(record, catalog, tag, catTypeSet);
}

KIV_RETCODE b_catalogSetFromFile(CAT_INFO *record, const char *filename, PSP_MEMTAG tag) {
    return setCatalog(record, filename, tag, catTypeSetFromFile);
}

uint8_t b_bit_read(const uint8_t *bytes, uint16_t position) {
    return static_cast<uint8_t>((static_cast<unsigned>(bytes[position / 8]) >> (7u - position % 8u)) & 1u);
}

void b_bit_write(uint8_t *bytes, uint16_t position, int32_t value) {
    const auto mask = static_cast<uint8_t>(0x80u >> (position % 8));
    if (value != 0)
        bytes[position / 8] |= mask;
    else
        bytes[position / 8] &= static_cast<uint8_t>(~mask);
}

KIV_COMPARE b_intToKivCompare(int64_t value) {
    if (value > 0) return KIV_GT;
    if (value < 0) return KIV_LT;
    return KIV_EQ;
}

KIV_RETCODE b_allocMemoryOrSetNull(size_t size, void **ptr, PSP_MEMTAG tag) {
    if (ptr == nullptr) return eINVNULLARG;
    if (size == 0) {
        *ptr = nullptr;
        return sOKAY;
    }
    *ptr = psp_getMem(size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__);
    return *ptr != nullptr ? sOKAY : eNOMEMORY;
}

// Kept out of line and with a side effect the compiler cannot drop, so that
// a breakpoint on it always hits.
KIV_EXPORT __attribute__((noinline)) void kiv_gdb(const char *progname) {
    asm volatile("" : : "r"(progname) : "memory");
}

} // extern "C"
