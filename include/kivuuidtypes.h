/*
 * kivuuidtypes.h - the UUID value: identifies file servers and databases and
 * is the value of the UUID column type.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVUUIDTYPES_H
#define KIVUUIDTYPES_H

#include <stdint.h>

/* A UUID in the RFC 4122 field layout. The three integer fields are held in
 * network byte order (most significant byte first), so the 16 bytes read in
 * order are the UUID's bytes in text order. */
typedef struct KIV_UUID_S {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_high_and_version;
    uint8_t clock_seq_high_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} KIV_UUID_T;

/* Bytes of a UUID value. */
#define KIV_UUID_SIZE 16

/* Characters of the 8-4-4-4-12 text form, without and with braces, not
 * counting the terminator. */
#define KIV_UUID_STRLEN 36
#define KIV_UUID_STRLEN_BRACES 38

#endif /* KIVUUIDTYPES_H */
