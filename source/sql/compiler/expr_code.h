/*
 * expr_code.h - the byte layout of expression code: the value record that
 * follows OP_VALUE and OP_OREAD, and the disassembler that reads a code
 * segment back into instructions and into listing text.
 *
 * Layout. An even opcode is one byte. An odd opcode is followed by its
 * operand: OP_VALUE and OP_OREAD by a value record, every other one by a
 * little-endian int16. A value record is 1 byte status (VAL_STATUS), a
 * little-endian uint32 element count and a little-endian uint32 KIV_TYPE,
 * then the payload, present only when the status is vsOKAY:
 *   - character types (narrow, wide, UTF-8 and the large objects): the
 *     text with its terminator;
 *   - binary types: a little-endian uint16 length and that many bytes;
 *   - an array (element count > 0) of a fixed-size type: count x the
 *     type's length;
 *   - KIV_BCD 37 bytes, KIV_UUID 16, KIV_TIMESTAMPTZ 12;
 *   - the fixed-size scalars: their length in the type table, as held in
 *     the value (little-endian);
 *   - the SQL engine's reference types (parameter, routine variable,
 *     global variable, column, outer reference, result column, subquery):
 *     their int16;
 *   - KIV_NOVAL and the other pseudo types: nothing.
 * The writer (expr_emit.cpp) and the reader (expr_listing.cpp) share the
 * payload rule (sscValueRecordShape), so the evaluator, which reads with
 * the reader, never loses its place in the code.
 *
 * The disassembler accepts only what the compiler writes (the opcodes
 * sscCodeOpName names, OP_NOOP among them: plan generation writes it in
 * front of a table's condition segment). It refuses with eDBCORRUPTED, never reading
 * outside the bytes given: any other opcode, an operand or value record cut
 * by the end of the segment, a value record of an unknown status or type,
 * an OP_OREAD whose record is not a KIV_OUTERREF, and a jump (OP_SKIPIF_0,
 * OP_SKIPIF_1, OP_DONECASE) that is negative or does not land on the start
 * of an instruction inside the segment.
 *
 * Everything here reads only its arguments and constant data (the listing
 * allocates in the caller's tag): thread-safe. C++ only.
 */
#ifndef KIV_ZSQL_COMPILER_EXPR_CODE_H
#define KIV_ZSQL_COMPILER_EXPR_CODE_H

#include <cstddef>
#include <cstdint>

#include "kivretcodetypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Status, element count and type: the fixed head of a value record. */
#define EXPR_VALREC_HEAD 9u

/* How a value record carries its payload. */
typedef enum EXPR_PAYLOAD_E {
    exprPayloadBad = 0, /* a type that no record may carry */
    exprPayloadNone,    /* nothing follows the head */
    exprPayloadText,    /* terminated text */
    exprPayloadBinary,  /* uint16 length and the bytes */
    exprPayloadFixed,   /* a fixed number of bytes held inline in the value */
    exprPayloadPointed, /* a fixed number of bytes the value points to */
} EXPR_PAYLOAD;

/* The payload kind of a record of this status, type code and element
 * count, and for the fixed kinds their size in *fixedLen (0 otherwise);
 * exprPayloadBad for a code that is no type a record carries. */
EXPR_PAYLOAD sscValueRecordShape(VAL_STATUS status, uint32_t type, uint32_t elts, size_t *fixedLen);

/* Bytes of the record of value v, head included; 0 when v cannot be
 * carried (an unknown type, an array of a type without a fixed size,
 * binary data of more than 65535 bytes). */
size_t sscValueRecordSize(const KIV_VALUE *v);

/* Writes the record of v into buf (room bytes). sOKAY with *written set;
 * eSTRTOOLONG when v cannot be carried or room is short (nothing useful is
 * written then). */
KIV_NODISCARD KIV_RETCODE sscValueRecordWrite(const KIV_VALUE *v, uint8_t *buf, size_t room, size_t *written);

/* A value record as it lies in the code; data points into the code. */
typedef struct EXPR_VALREC_S {
    VAL_STATUS status;
    KIV_TYPE type;
    uint32_t elts;
    const uint8_t *data; /* the payload; for binary data the bytes behind the length */
    size_t datalen;      /* bytes at data; for text the terminator included */
    size_t reclen;       /* bytes of the whole record */
} EXPR_VALREC;

/* Reads the record at buf (len bytes available). sOKAY; eDBCORRUPTED for
 * an unknown status or type, a payload cut by len, text without its
 * terminator. */
KIV_NODISCARD KIV_RETCODE sscValueRecordRead(const uint8_t *buf, size_t len, EXPR_VALREC *rec);

/* The value a record stands for, as the evaluator pushes it: fixed-size
 * scalars copied, everything else pointing into the code (so it lives as
 * long as the code; tag NULL). Code has no alignment: arrays, UUIDs and
 * zoned timestamps are read from there with memcpy, not through typed
 * pointers. */
void sscValueRecordValue(const EXPR_VALREC *rec, KIV_VALUE *v);

/* One decoded instruction. */
typedef struct EXPR_INSTR_S {
    uint32_t pos;    /* offset of the opcode */
    uint32_t len;    /* bytes of the instruction */
    uint8_t op;      /* OP_CODE */
    int16_t operand; /* the int16 of an odd opcode other than OP_VALUE/OP_OREAD */
    EXPR_VALREC val; /* OP_VALUE, OP_OREAD */
} EXPR_INSTR;

/* The listing text of an opcode the compiler writes ("add", "skipif 0",
 * "outer ref read", ...; "no op" for OP_NOOP, "array element" for
 * OP_ARRAYELT); NULL for any other byte. */
const char *sscCodeOpName(uint8_t op);

/* Whether op is a forward jump whose operand is a distance. */
bool sscCodeOpIsJump(uint8_t op);

/* Decodes the instruction at pos of code (len bytes). sOKAY; eDBCORRUPTED
 * as above (a jump is checked only for its sign here: its landing needs
 * the whole segment, see sscCodeCheck). */
KIV_NODISCARD KIV_RETCODE sscCodeDecodeAt(const uint8_t *code, size_t len, size_t pos, EXPR_INSTR *ins);

/* Checks a whole segment: every instruction decodes and every jump lands
 * on an instruction inside it. sOKAY with the instruction count in *count
 * (count may be NULL); eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE sscCodeCheck(const uint8_t *code, size_t len, size_t *count);

/* The same for the code of one expression as the emitter leaves it, before
 * what follows is written: a jump may also land at its very end. */
KIV_NODISCARD KIV_RETCODE sscCodeCheckExpr(const uint8_t *code, size_t len);

/* Flags of sscCodeListing. */
#define EXPR_LIST_OFFSETS 0x1u /* each line begins with the instruction's offset; jumps name the target offset */
/* Without EXPR_LIST_OFFSETS each line begins with "#n" (the instruction's
 * number from 0) and a jump names its target as "#n". */

/* The listing of a checked segment: one line per instruction, its number
 * or offset, the opcode's text and the operand (an int16 as a number, a
 * jump as "-> target", a value record as its type name and the value).
 * The text is built in tag and returned in *text. sOKAY; eDBCORRUPTED when
 * the segment does not pass sscCodeCheck; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE sscCodeListing(const uint8_t *code, size_t len, uint32_t flags, PSP_MEMTAG tag, char **text);

/* The text of one value record as the listing shows it ("INT32 5",
 * "CHAR 'ab'", "NULL INT32"), into buf (size bytes, always terminated). */
void sscValueRecordText(const EXPR_VALREC *rec, char *buf, size_t size);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_COMPILER_EXPR_CODE_H */
