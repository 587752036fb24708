// strbuilder.cpp - B_STR, the string builder that unwinds on allocation
// failure (see strbuilder.h).
//
// Every allocation of a builder goes through one guard: a failure (a NULL
// from the allocator, or the unwind of a tag aimed at the builder's own
// target) becomes an unwind to the builder's target carrying eNOMEMORY, or a
// returned eNOMEMORY when there is no target. So a caller's frame always sees
// the same value, whichever of the two noticed the failure first. Unwinds
// aimed at other targets (a caller's tag with a frame of its own) pass
// through untouched.
#include "base/containers/strbuilder.h"

#include <cstring>

#include "psp/psp.h"

namespace {

// The text grows in steps of this many bytes.
constexpr size_t kGrowStep = 256;

// Reports a failure: unwinds to the target when there is one, else returns
// the code for the caller to return.
KIV_RETCODE fail(PSP_UNWIND_TARGET *jmpbuf, KIV_RETCODE rc) {
    if (jmpbuf != nullptr) kiv::unwindTo(jmpbuf, rc);
    return rc;
}

// Runs one allocation; NULL when it failed, including a failure that the tag
// unwound to our own target.
template <class Alloc>
void *guarded(PSP_UNWIND_TARGET *jmpbuf, Alloc &&alloc) {
    try {
        return alloc();
    } catch (const kiv::Unwind &u) {
        if (jmpbuf == nullptr || u.target() != jmpbuf) throw;
        return nullptr;
    }
}

// Room for `need` bytes of text; grows to `need` rounded up to the step.
KIV_RETCODE reserve(B_STR s, size_t need) {
    if (need <= s->size) return sOKAY;
    if (need > SIZE_MAX - kGrowStep) return fail(s->jmpbuf, eNOMEMORY);
    const size_t size = (need + kGrowStep - 1) / kGrowStep * kGrowStep;
    void *p = guarded(s->jmpbuf, [&] {
        return psp_extendMem(s->buffer, size, s->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    });
    if (p == nullptr) return fail(s->jmpbuf, eNOMEMORY);
    s->buffer = static_cast<char *>(p);
    s->size = size;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_strCreate(B_STR *pstr, PSP_UNWIND_TARGET *jmpbuf, PSP_MEMTAG tag) {
    if (pstr == nullptr) return eINVNULLARG;
    *pstr = nullptr;
    const bool ownTag = tag == nullptr;
    if (ownTag) {
        const KIV_RETCODE rc =
            psp_createTagEx_rc(jmpbuf, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__);
        if (rc != sOKAY) return fail(jmpbuf, rc);
    }
    auto *s = static_cast<B_STR>(guarded(jmpbuf, [&] {
        return psp_getMem(sizeof(b_str), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__);
    }));
    if (s == nullptr) {
        if (ownTag) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return fail(jmpbuf, eNOMEMORY);
    }
    s->tag = tag;
    s->ownTag = ownTag ? KIV_TRUE : KIV_FALSE;
    s->jmpbuf = jmpbuf;
    *pstr = s;
    return sOKAY;
}

KIV_EXPORT void b_strDestroy(B_STR str) {
    if (str == nullptr) return;
    const PSP_MEMTAG tag = str->tag;
    if (str->ownTag) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return;
    }
    psp_freeMem(str->buffer, tag, __FILE__, __LINE__);
    psp_freeMem(str, tag, __FILE__, __LINE__);
}

KIV_EXPORT void b_strReset(B_STR str, PSP_UNWIND_TARGET *jmpbuf) {
    if (str == nullptr) return;
    str->pos = 0;
    if (str->buffer != nullptr) str->buffer[0] = '\0';
    str->jmpbuf = jmpbuf;
    if (str->ownTag) psp_resetTag(jmpbuf, str->tag);
}

KIV_EXPORT KIV_RETCODE b_strAppend(B_STR str, const char *text) {
    if (str == nullptr) return eINVNULLARG;
    if (text == nullptr) return sOKAY;
    const size_t n = strlen(text);
    if (n == 0) return sOKAY;
    if (n > SIZE_MAX - str->pos) return fail(str->jmpbuf, eNOMEMORY);
    // The text may be the builder's own (b_strString); growing can move it.
    const char *base = str->buffer;
    const bool own = base != nullptr && text >= base && text < base + str->size;
    const size_t offset = own ? static_cast<size_t>(text - base) : 0;
    KIV_TRY(reserve(str, str->pos + n));
    memcpy(str->buffer + str->pos, own ? str->buffer + offset : text, n);
    str->pos += n;
    return sOKAY;
}

KIV_EXPORT const char *b_strString(B_STR str) {
    if (str == nullptr) return nullptr;
    if (reserve(str, str->pos + 1) != sOKAY) return nullptr;
    str->buffer[str->pos] = '\0';
    return str->buffer;
}

KIV_EXPORT size_t b_strSize(B_STR str) { return str != nullptr ? str->pos : 0; }

char b_strChar(B_STR str, size_t offset) {
    if (str == nullptr || offset >= str->pos) return '\0';
    return str->buffer[offset];
}

} // extern "C"
