/*
 * tfs_bytes.h - big-endian fields of the embedded file server's files: pack
 * page headers, ID-index pages and their item entries store every
 * fixed-width integer most significant byte first, whatever the host.
 */
#ifndef KIV_TFS_BYTES_H
#define KIV_TFS_BYTES_H

#include <stdint.h>

#ifdef __cplusplus
namespace kiv::tfs {

inline uint32_t getBE32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t getBE64(const uint8_t *p) { return (uint64_t{getBE32(p)} << 32) | getBE32(p + 4); }

inline void putBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void putBE64(uint8_t *p, uint64_t v) {
    putBE32(p, static_cast<uint32_t>(v >> 32));
    putBE32(p + 4, static_cast<uint32_t>(v));
}

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_BYTES_H */
