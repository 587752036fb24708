/*
 * utf8.cpp - the UTF-8 decoder and everything built on it: copying whole
 * characters, counting characters and bytes, conversion to wide characters,
 * the encoder, and the thin locale functions.
 *
 * psp_processInput is the only place that interprets UTF-8 bytes. The public
 * functions give it an input callback over their source and an output
 * callback that receives code points, so every one of them validates exactly
 * the same way and never reads past the length it was given.
 */
#include <cstring>
#include <strings.h>

#include "psp/psp.h"
#include "psp/tag_new.h"

static_assert(sizeof(wchar_t) == 4, "wide characters must hold a code point");

namespace {

constexpr uint32_t kReplacement = 0x3F; // '?'

// An output result that ends decoding becomes the call's result; sNOTFOUND
// means "enough" and ends it successfully.
KIV_RETCODE stopCode(KIV_RETCODE rc) { return rc == sNOTFOUND ? sOKAY : rc; }

// Whether the output callback's result lets decoding go on.
bool keepsGoing(KIV_RETCODE rc) { return rc == sOKAY || rc == sNEEDDATA; }

KIV_RETCODE copyChar(KIV_OUTPUT_CTX ctx, uint32_t cp) {
    auto *info = static_cast<PSP_UTF8_COPY_INFO *>(ctx);
    if (info->done) return sOKAY; // the rest is only validated
    char bytes[4];
    uint32_t len = psp_utf8_codes(cp, bytes);
    if (len > info->size) {
        // Never split a character, and never let a later, shorter one jump
        // the gap: the copy is a prefix of the input.
        info->done = KIV_TRUE;
        return sOKAY;
    }
    if (info->dest != nullptr) {
        memcpy(info->dest, bytes, len);
        info->dest += len;
    }
    info->size -= len;
    info->num_chars++;
    return sOKAY;
}

KIV_RETCODE countBytes(KIV_OUTPUT_CTX ctx, uint32_t cp) {
    auto *info = static_cast<PSP_UTF8_COUNT_BYTES *>(ctx);
    info->bytes += psp_utf8_codes(cp, nullptr);
    if (info->chars != 0 && --info->chars == 0) return sNOTFOUND;
    return sOKAY;
}

KIV_RETCODE countChars(KIV_OUTPUT_CTX ctx, uint32_t) {
    ++*static_cast<size_t *>(ctx);
    return sOKAY;
}

KIV_RETCODE emitWide(KIV_OUTPUT_CTX ctx, uint32_t cp) {
    auto *info = static_cast<WCHAR_EMIT_INFO *>(ctx);
    if (info->buff == nullptr)
        info->off++;
    else if (info->off < info->size)
        info->buff[info->off++] = static_cast<wchar_t>(cp);
    return sOKAY;
}

// The wide conversion over any input. The terminator's place is held back
// while converting and filled at the end, also after a failure, so the
// destination is always a terminated string.
size_t toWide(wchar_t *dest, size_t destlen, KIV_INPUT_FCN infcn, KIV_INPUT_CTX inctx,
              PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    WCHAR_EMIT_INFO info{dest, (dest != nullptr && destlen != 0) ? destlen - 1 : 0, 0};
    KIV_RETCODE rc = psp_processInput(infcn, inctx, emitWide, &info, errorBehavior);
    if (dest != nullptr) {
        if (destlen == 0) // no room even for the terminator: store nothing
            return rc != sOKAY ? SIZE_MAX : 0;
        dest[info.off] = 0;
    }
    return rc != sOKAY ? SIZE_MAX : info.off + 1;
}

} // namespace

KIV_RETCODE psp_bufferInput(KIV_INPUT_CTX ctx, uint32_t *unit) {
    auto *in = static_cast<BUFFER_INPUT_CTX *>(ctx);
    if (in->pos >= in->size) return eEOD;
    *unit = static_cast<unsigned char>(in->input[in->pos++]);
    return sOKAY;
}

KIV_RETCODE psp_stringInput(KIV_INPUT_CTX ctx, uint32_t *unit) {
    auto *in = static_cast<STRING_INPUT_CTX *>(ctx);
    unsigned char c = static_cast<unsigned char>(in->input[in->pos]);
    if (c == 0) return eEOD;
    in->pos++;
    *unit = c;
    return sOKAY;
}

extern "C" {

KIV_RETCODE psp_processInput(KIV_INPUT_FCN infcn, KIV_INPUT_CTX inctx, KIV_OUTPUT_FCN outfcn, KIV_OUTPUT_CTX outctx,
                             PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    uint32_t cp = 0;       // code point being built
    uint32_t expected = 0; // continuation bytes still expected
    uint32_t taken = 0;    // bytes of the current sequence so far
    KIV_RETCODE rc;

    // An invalid byte or broken sequence: fails the call, or becomes one '?'.
    // The result is judged like an output callback's.
    auto invalid = [&]() -> KIV_RETCODE {
        expected = 0;
        if (errorBehavior == PSP_UTF8_ERROR_BREAK) return eINVUNICODE;
        return outfcn(outctx, kReplacement);
    };

    for (;;) {
        uint32_t b;
        rc = infcn(inctx, &b);
        if (rc == eEOD) {
            // Ending inside a sequence breaks it.
            if (expected != 0 && !keepsGoing(rc = invalid())) return stopCode(rc);
            return sOKAY;
        }
        if (rc != sOKAY) return rc;

        if (b >= 0xF8) {
            // Never part of UTF-8 (nor is anything above a byte); an open
            // sequence goes with it under one replacement.
            if (!keepsGoing(rc = invalid())) return stopCode(rc);
            continue;
        }
        if (b < 0x80) {
            if (expected != 0 && !keepsGoing(rc = invalid())) return stopCode(rc);
            rc = outfcn(outctx, b);
            if (!keepsGoing(rc)) return stopCode(rc);
            continue;
        }
        if (b >= 0xC0) {
            if (expected != 0 && !keepsGoing(rc = invalid())) return stopCode(rc);
            if (b < 0xE0) {
                expected = 1;
                cp = b & 0x1F;
            } else if (b < 0xF0) {
                expected = 2;
                cp = b & 0x0F;
            } else {
                expected = 3;
                cp = b & 0x07;
            }
            taken = 1;
            continue;
        }
        // A continuation byte.
        if (expected == 0) {
            if (!keepsGoing(rc = invalid())) return stopCode(rc);
            continue;
        }
        cp = (cp << 6) | (b & 0x3F);
        taken++;
        if (--expected != 0) continue;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
            if (!keepsGoing(rc = invalid())) return stopCode(rc);
            continue;
        }
        bool overlong = (taken == 2 && cp < 0x80) || (taken == 3 && cp < 0x800) || (taken == 4 && cp < 0x10000);
        // Over-long forms are refused when validating; when repairing they
        // keep their value (C0 80 is how some producers write U+0000).
        if (overlong && errorBehavior == PSP_UTF8_ERROR_BREAK) return eINVUNICODE;
        rc = outfcn(outctx, cp);
        if (!keepsGoing(rc)) return stopCode(rc);
    }
}

KIV_EXPORT size_t psp_copyUTF8Chars(char *dst, size_t dst_size, const char *src, size_t src_size, size_t *chars_copied,
                                    PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    PSP_UTF8_COPY_INFO info{dst, dst_size, 0, KIV_FALSE};
    BUFFER_INPUT_CTX in{src, 0, src_size};
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, copyChar, &info, errorBehavior);
    if (chars_copied != nullptr) *chars_copied = info.num_chars;
    return rc != sOKAY ? SIZE_MAX : dst_size - info.size;
}

KIV_EXPORT size_t psp_countUTF8bytes(const char *src, size_t size, size_t chars,
                                     PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    PSP_UTF8_COUNT_BYTES info{chars, 0};
    BUFFER_INPUT_CTX in{src, 0, size};
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, countBytes, &info, errorBehavior);
    return rc != sOKAY ? SIZE_MAX : info.bytes;
}

KIV_EXPORT size_t psp_countUTF8chars(const char *src, size_t size, PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    size_t n = 0;
    BUFFER_INPUT_CTX in{src, 0, size};
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, countChars, &n, errorBehavior);
    return rc != sOKAY ? 0 : n;
}

size_t psp_utf8_to_wchar(wchar_t *dest, const char *src, size_t destlen, PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    STRING_INPUT_CTX in{src, 0};
    return toWide(dest, destlen, psp_stringInput, &in, errorBehavior);
}

size_t psp_utf8_to_wchar_len(wchar_t *dest, size_t destlen, const char *src, size_t srclen,
                             PSP_UTF8_ERROR_BEHAVIOR errorBehavior) {
    BUFFER_INPUT_CTX in{src, 0, srclen};
    return toWide(dest, destlen, psp_bufferInput, &in, errorBehavior);
}

KIV_EXPORT uint32_t psp_utf8_codes(uint32_t val, char *bytes) {
    uint32_t len;
    if (val < 0x80)
        len = 1;
    else if (val < 0x800)
        len = 2;
    else if (val < 0x10000)
        len = 3; // surrogates too: the encoder does not judge
    else if (val < 0x110000)
        len = 4;
    else
        return 0;
    if (bytes != nullptr) {
        static constexpr unsigned char lead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        for (uint32_t i = len - 1; i > 0; i--) {
            bytes[i] = static_cast<char>(0x80 | (val & 0x3F));
            val >>= 6;
        }
        bytes[0] = static_cast<char>(lead[len] | val);
    }
    return len;
}

uint32_t psp_uchar_to_utf8(uint32_t ch, char *buffer, size_t size) {
    uint32_t len = psp_utf8_codes(ch, nullptr);
    if (buffer != nullptr && len <= size) {
        psp_utf8_codes(ch, buffer);
        memset(buffer + len, 0, size - len);
    }
    return len;
}

/* ---- locales ------------------------------------------------------------- */

char *psp_setlocale(int category, const char *str) { return setlocale(category, str); }

KIV_EXPORT locale_t psp_createlocale(int category, const char *str) {
    return newlocale(category, str, static_cast<locale_t>(0));
}

KIV_EXPORT void psp_freelocale(locale_t locale) {
    if (locale != static_cast<locale_t>(0)) // freelocale does not accept the null object
        freelocale(locale);
}

KIV_EXPORT KIV_BOOL_T psp_locale_validate_utf8(const char *strLocale) {
    if (strLocale == nullptr || *strLocale == 0) return KIV_TRUE;
    const char *dot = strrchr(strLocale, '.');
    if (dot == nullptr) return KIV_TRUE;
    // The code set runs from the dot to an "@modifier", if any. The C
    // library spells UTF-8 both "UTF-8" and "utf8" (as in C.utf8).
    const char *codeset = dot + 1;
    size_t n = strcspn(codeset, "@");
    if (n == 0) return KIV_TRUE;
    bool utf8 = (n == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) || (n == 4 && strncasecmp(codeset, "UTF8", 4) == 0);
    return utf8 ? KIV_TRUE : KIV_FALSE;
}

} // extern "C"
