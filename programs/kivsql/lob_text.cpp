// lob_text.cpp - a large-object column of the current row as the shell
// shows it (lob_text.h): its size asked with kiv_stmtGetColumnBlob, its
// first piece read with kiv_stmtGetData.
#include "lob_text.h"

#include <string>

#include "kiverrors.h"
#include "kivsql.h"
#include "kivvalue.h"

namespace kiv::shell {

namespace {

const char *lobName(KIV_TYPE type) {
    if (type == KIV_BLOB) return "BLOB";
    if (type == KIV_CLOB) return "CLOB";
    return "WCLOB";
}

std::string sizeText(size_t size, bool bytes) {
    const char *unit = bytes ? (size == 1 ? "byte" : "bytes") : (size == 1 ? "character" : "characters");
    return std::to_string(size) + " " + unit;
}

std::string hexText(const uint8_t *data, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    out.reserve(2 + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

// The first n characters of UTF-8 text (all of it when it has fewer).
std::string firstCharacters(const char *text, size_t bytes, size_t n) {
    size_t end = 0, chars = 0;
    while (end < bytes) {
        // A character starts at a byte that is no continuation byte.
        if ((static_cast<unsigned char>(text[end]) & 0xC0u) != 0x80u && chars++ == n) break;
        ++end;
    }
    return std::string(text, end);
}

} // namespace

bool isLobType(KIV_TYPE type) {
    return type == KIV_BLOB || type == KIV_CLOB || type == KIV_WCLOB || type == KIV_WCLOB_UTF8;
}

KIV_RETCODE lobText(KIV_STMT hstmt, uint16_t colno, KIV_TYPE type, bool contents, std::string *text) {
    const bool bytes = type == KIV_BLOB;
    // Without a buffer the call tells what is left to read (all of it on
    // a freshly fetched row) and moves nothing. An empty object has
    // nothing left: sNODATA.
    size_t size = 0;
    KIV_RETCODE rc = kiv_stmtGetColumnBlob(hstmt, colno, 0, nullptr, 0, &size);
    if (rc == sNULLVAL) {
        *text = "NULL";
        return sOKAY;
    }
    if (rc == sNODATA)
        size = 0;
    else if (rc < 0)
        return rc;
    if (!contents) {
        *text = std::string("<") + lobName(type) + " " + sizeText(size, bytes) + ">";
        return sOKAY;
    }
    if (size == 0) {
        *text = bytes ? "0x" : "";
        return sOKAY;
    }
    // One piece: at most the bytes shown, or room for the characters shown
    // at four bytes each (the piece holds whole characters).
    KIV_VALUE piece;
    kiv_valueInit(&piece);
    rc = kiv_stmtGetData(hstmt, colno, &piece, bytes ? kLobShownBytes : kLobShownCharacters * 4);
    if (rc < 0) return rc;
    const bool read = rc == sOKAY && piece.status == vsOKAY && piece.vt.pv != nullptr;
    if (bytes) {
        const size_t n = read ? piece.len : 0;
        *text = hexText(static_cast<const uint8_t *>(piece.vt.pv), n);
        if (n < size) *text += "...(" + sizeText(size, true) + ")";
    } else {
        // The piece's length counts its terminator.
        const size_t n = read && piece.len > 0 ? piece.len - 1 : 0;
        *text = firstCharacters(read ? piece.vt.cv : "", n, kLobShownCharacters);
        if (size > kLobShownCharacters || n == 0) *text += "...(" + sizeText(size, false) + ")";
    }
    return sOKAY;
}

} // namespace kiv::shell
