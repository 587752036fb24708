// unpack_columns.h - the column types that the unpack fuzz target reads
// stored values as (byte 0 of an input picks one), shared with the seed
// generator (make_corpus.cpp) so that its seeds name the intended column.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/schema/schema.h"
#include "base/types/typeinfo.h"

namespace kivfuzz {

struct UnpackCol {
    KIV_TYPE type;
    uint16_t elems;
    uint16_t byteLen;
    uint16_t len; // declared length, or decimal precision
};

inline constexpr UnpackCol kUnpackCols[] = {
    {KIV_BOOL, 0, 4, 0},     {KIV_BOOL, 3, 12, 0},   {KIV_INT8, 0, 1, 0},      {KIV_INT8, 4, 4, 0},
    {KIV_UINT8, 0, 1, 0},    {KIV_UINT8, 2, 2, 0},   {KIV_INT16, 0, 2, 0},     {KIV_INT16, 3, 6, 0},
    {KIV_UINT16, 0, 2, 0},   {KIV_UINT16, 2, 4, 0},  {KIV_INT32, 0, 4, 0},     {KIV_INT32, 3, 12, 0},
    {KIV_UINT32, 0, 4, 0},   {KIV_UINT32, 2, 8, 0},  {KIV_INT64, 0, 8, 0},     {KIV_INT64, 2, 16, 0},
    {KIV_UINT64, 0, 8, 0},   {KIV_UINT64, 2, 16, 0}, {KIV_ROWID, 0, 8, 0},     {KIV_FLOAT, 0, 4, 0},
    {KIV_FLOAT, 2, 8, 0},    {KIV_DOUBLE, 0, 8, 0},  {KIV_DOUBLE, 2, 16, 0},   {KIV_DATE, 0, 4, 0},
    {KIV_TIME, 0, 4, 0},     {KIV_TIMETZ, 0, 8, 0},  {KIV_TIMESTAMP, 0, 8, 0}, {KIV_TIMESTAMPTZ, 0, 12, 0},
    {KIV_UUID, 0, 16, 0},    {KIV_BCD, 0, 37, 10},   {KIV_BCD, 0, 37, 31},     {KIV_CHAR, 0, 9, 2},
    {KIV_VARCHAR, 0, 13, 3}, {KIV_WCHAR, 0, 5, 1},   {KIV_BINARY, 0, 4, 4},    {KIV_VARBINARY, 0, 8, 6},
};
inline constexpr size_t kUnpackColCount = sizeof kUnpackCols / sizeof kUnpackCols[0];

// The column's type record as the schema would hold it.
inline struct _SCH_TYPE_INFO unpackColType(const UnpackCol &c) {
    struct _SCH_TYPE_INFO ti;
    memset(&ti, 0, sizeof ti);
    ti.type = c.type;
    ti.elems = c.elems;
    ti.byte_len = c.byteLen;
    ti.type_info = b_typeGetInfo(c.type);
    if (c.type == KIV_BCD) {
        ti.x.dec.prec = static_cast<uint8_t>(c.len);
        ti.x.dec.scale = 2;
    } else {
        ti.x.bin.len = c.len;
    }
    return ti;
}

} // namespace kivfuzz
