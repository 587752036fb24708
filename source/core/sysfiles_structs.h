/*
 * sysfiles_structs.h - the row buffer of the system-files table
 * (_SYS_FILES), laid out exactly as the schema model lays out that table's
 * column data: the catalog and the SQL engine's named texts are read and
 * written through it. C++ only.
 */
#ifndef KIV_CORE_SYSFILES_STRUCTS_H
#define KIV_CORE_SYSFILES_STRUCTS_H

#include <cstddef>
#include <cstdint>

/* Bytes of the name and of the inline text field. A text of
 * SYS_FILES_DATA_LEN bytes or more lives in the large-object column. */
#define SYS_FILES_NAME_LEN 1024u
#define SYS_FILES_DATA_LEN 63480u
/* The large-object column's index in the table. */
#define SYS_FILES_BLOB_COL 4u
/* Name of the catalog row, and the name prefix of the SQL engine's trigger
 * rows. */
#define SYS_FILES_CATALOG_NAME "catalog"
#define SYS_FILES_TRIGGER_PREFIX "t-"

typedef struct _SYS_FILES_S {
    char name[SYS_FILES_NAME_LEN]; /* NUL-terminated; unique (name key) */
    char data[SYS_FILES_DATA_LEN]; /* the text when _data_has_value */
    uint64_t data_len;             /* bytes of the text in data; 0 when in the large-object column */
    uint64_t version;              /* the catalog row starts at 1, raised by 1 per rewrite */
    uint8_t _data_has_value;       /* 1: data holds the text */
    uint8_t _blob_data_has_value;  /* 1: the text is in the large-object column */
    uint8_t unused_padding[6];
} _SYS_FILES;

static_assert(offsetof(_SYS_FILES, data) == 1024 && offsetof(_SYS_FILES, data_len) == 64504 &&
                  offsetof(_SYS_FILES, version) == 64512 && offsetof(_SYS_FILES, _data_has_value) == 64520 &&
                  offsetof(_SYS_FILES, _blob_data_has_value) == 64521 && sizeof(_SYS_FILES) == 64528,
              "the row buffer is the table's column data");

#endif /* KIV_CORE_SYSFILES_STRUCTS_H */
