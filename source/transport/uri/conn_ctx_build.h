// conn_ctx_build.h - building connection contexts piece by piece, shared by
// the parser, the copy and the listen-address builder.
//
// A context under construction is always freeable with freeConnectionInfo:
// an address is counted as soon as its slot exists, zero-filled, and its
// strings are attached one by one, so a failure anywhere is undone by
// freeing the context once.
#pragma once

#include <initializer_list>
#include <string_view>

#include "transport/uri/conn_uri.h"

namespace kiv::uri {

// The pieces joined into one NUL-terminated string in tag, or nullptr when
// memory runs out.
char *joinText(std::initializer_list<std::string_view> pieces, PSP_MEMTAG tag);
inline char *copyText(std::string_view s, PSP_MEMTAG tag) { return joinText({s}, tag); }

// A zero-filled context in tag, or nullptr.
TX_CONN_CTX *newContext(PSP_MEMTAG tag);

// Appends a zero-filled address of the given kind; *out points at it.
KIV_RETCODE appendAddress(TX_CONN_CTX *ctx, PSP_MEMTAG tag, TX_CONN_TYPE_INT type, TX_CONN_INFO **out);

// Appends a shared-memory address for the server name (the default name
// when empty) with the anchor's extension.
KIV_RETCODE appendShm(TX_CONN_CTX *ctx, PSP_MEMTAG tag, std::string_view name);

// Appends a TCP address; an empty host is stored as none (NULL).
KIV_RETCODE appendTcp(TX_CONN_CTX *ctx, PSP_MEMTAG tag, std::string_view host, const TX_TCP_CONN_INFO &values);

} // namespace kiv::uri
