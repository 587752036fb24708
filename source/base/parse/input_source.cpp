// input_source.cpp - memory and file sources of lexer input (see
// input_source.h).
//
// The file source reads the block that holds the next offset with one
// positioned read, so the file's own offset never matters after creation
// and a rewind only has to reload the block of the point it returns to.
#include "base/parse/input_source.h"

#include <unistd.h>

#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

KIV_RETCODE memRewind(KIV_INPUT_OBJ input, const KIV_REWIND_POINT *point) {
    KIV_MEM_INPUT &m = input->u.mem;
    const uint64_t pos = point == nullptr ? 0 : point->mem.pos;
    if (pos > m.size) return eINVALID;
    m.pos = pos;
    return sOKAY;
}

KIV_RETCODE memPoint(KIV_INPUT_OBJ input, KIV_REWIND_POINT *point) {
    point->mem.pos = input->u.mem.pos;
    return sOKAY;
}

// Reads the block that starts at the aligned offset below pos: the bytes up
// to the file length, all of them or eBADREAD.
KIV_RETCODE fileLoadBlock(KIV_FILE_INPUT &f, uint64_t pos) {
    const uint64_t start = pos - pos % KIV_FILE_INPUT_BLOCK;
    if (start >= f.size) return sOKAY;
    const uint64_t left = f.size - start;
    const size_t want = left < KIV_FILE_INPUT_BLOCK ? static_cast<size_t>(left) : KIV_FILE_INPUT_BLOCK;
    if (psp_fileSeekRead(f.file, start, f.buffer, want) != want) return eBADREAD;
    return sOKAY;
}

KIV_RETCODE fileRead(KIV_INPUT_OBJ input, B_CHAR *ch) {
    KIV_FILE_INPUT &f = input->u.file;
    *ch = 0;
    if (f.pos >= f.size) return sOKAY;
    if (f.pos % KIV_FILE_INPUT_BLOCK == 0) KIV_TRY(fileLoadBlock(f, f.pos));
    *ch = f.buffer[f.pos % KIV_FILE_INPUT_BLOCK];
    f.pos++;
    return sOKAY;
}

KIV_RETCODE fileRewind(KIV_INPUT_OBJ input, const KIV_REWIND_POINT *point) {
    KIV_FILE_INPUT &f = input->u.file;
    const uint64_t pos = point == nullptr ? f.startingPos : point->file.pos;
    if (pos < f.startingPos || pos > f.size) return eINVALID;
    // An aligned offset loads its block on the next read; any other needs
    // the block now, since reads only load at block starts.
    if (pos % KIV_FILE_INPUT_BLOCK != 0) KIV_TRY(fileLoadBlock(f, pos));
    f.pos = pos;
    return sOKAY;
}

KIV_RETCODE filePoint(KIV_INPUT_OBJ input, KIV_REWIND_POINT *point) {
    point->file.pos = input->u.file.pos;
    return sOKAY;
}

} // namespace

KIV_RETCODE b_inputReadMemory(KIV_INPUT_OBJ input, B_CHAR *ch) {
    KIV_MEM_INPUT &m = input->u.mem;
    *ch = m.pos < m.size ? m.buffer[m.pos++] : 0;
    return sOKAY;
}

KIV_RETCODE b_inputCreateFromMemory(KIV_INPUT_OBJ *input, const void *bytes, size_t size, PSP_MEMTAG tag) {
    if (input == nullptr || (bytes == nullptr && size != 0)) return eINVNULLARG;
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(KIV_INPUT), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__));
    KIV_INPUT_OBJ in = static_cast<KIV_INPUT_OBJ>(mem);
    in->u.mem.buffer = static_cast<const uint8_t *>(bytes);
    in->u.mem.pos = 0;
    in->u.mem.size = size;
    in->readFcn = b_inputReadMemory;
    in->rewindFcn = memRewind;
    in->createRewindPointFcn = memPoint;
    in->tag = tag;
    *input = in;
    return sOKAY;
}

KIV_RETCODE b_inputCreateFromFile(KIV_INPUT_OBJ *input, PSP_FH file, PSP_MEMTAG tag) {
    if (input == nullptr || file == nullptr) return eINVNULLARG;
    PSP_FILE_OFFSET at = 0;
    KIV_TRY(psp_fileSeek(file, 0, SEEK_CUR, &at));
    if (at % KIV_FILE_INPUT_BLOCK != 0) return eINVALID;
    const PSP_FILE_OFFSET size = psp_fileLength(file);
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(KIV_INPUT), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__));
    KIV_INPUT_OBJ in = static_cast<KIV_INPUT_OBJ>(mem);
    in->u.file.file = file;
    in->u.file.pos = at;
    in->u.file.size = size < at ? at : size;
    in->u.file.startingPos = at;
    in->readFcn = fileRead;
    in->rewindFcn = fileRewind;
    in->createRewindPointFcn = filePoint;
    in->tag = tag;
    *input = in;
    return sOKAY;
}

void b_inputClose(KIV_INPUT_OBJ input) {
    if (input == nullptr) return;
    psp_freeMem(input, input->tag, __FILE__, __LINE__);
}
