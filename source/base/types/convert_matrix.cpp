/*
 * convert_matrix.cpp - the constant tables of the conversion dispatch: the
 * type table that maps a storage type to its matrix index, the 22 x 22 matrix
 * of conversion codes and the table of converters the codes name.
 *
 * A slot without a converter is NULL, and the dispatch answers eINVCONVERT
 * for it. The comment of an empty slot that a matrix entry names gives the
 * converter that belongs there; slots marked KIV_WCHAR serve only pairs with
 * that type and stay empty.
 */
#include "convert.h"

// Constant data that turns a pair of storage types into a converter in two lookups. The entries
// here stand in the same order as the rows and columns of cnv_codes, so a type's position serves
// as its index there, and the code found is in turn a position in cnvFcns. INT8 to INT16, for
// example, is row 4, column 6, entry 4 * 22 + 6 = 94, which holds code 56, cnv_int8ToInt16Trunc.
// Code 0 marks a pair with no conversion, since slot 0 is null. Reordering types, or inserting a
// converter mid-table, silently redirects pairs unless the matrix changes with it.
const KIV_TYPE_DATA typeData[CNV_TYPE_COUNT] = {
    {KIV_CHAR, 0},       {KIV_WCHAR, 0},  {KIV_BINARY, 0},    {KIV_BOOL, 1},      {KIV_INT8, 1},
    {KIV_UINT8, 1},      {KIV_INT16, 2},  {KIV_UINT16, 2},    {KIV_INT32, 4},     {KIV_UINT32, 4},
    {KIV_INT64, 8},      {KIV_UINT64, 8}, {KIV_FLOAT, 4},     {KIV_DOUBLE, 8},    {KIV_BCD, 37},
    {KIV_DATE, 4},       {KIV_TIME, 4},   {KIV_TIMETZ, 8},    {KIV_TIMESTAMP, 8}, {KIV_TIMESTAMPTZ, 16},
    {KIV_ROWID, 8},      {KIV_UUID, 16},
};

// clang-format off
const CNVCODE cnv_codes[CNV_TYPE_COUNT * CNV_TYPE_COUNT] = {
    /* source \ destination */
    /*              CHAR WCHR  BIN BOOL   I8   U8  I16  U16  I32  U32  I64  U64  FLT  DBL  BCD DATE TIME TMTZ   TS TSTZ RWID UUID */
    /* CHAR        */   1,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  20,  21,  22,  23,  24,  25,  26,
    /* WCHAR       */  27,   2,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  42,  43,  44,  45,  46,  47,  48,
    /* BINARY      */  49,  50,   3,  51,   4,   4,   4,   4,   4,   4,   4,   4,   4,   4,   0,   0,   0,   0,   0,   0,   0,  52,
    /* BOOL        */  67,  68, 270,  69,  70, 271,  71,  72,  73,  73,  75,  75,  77,  78,  79,   0,   0,   0,   0,   0,   0,   0,
    /* INT8        */  53,  54, 267, 268, 269,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,   0,   0,   0,   0,   0,  66,   0,
    /* UINT8       */  67,  68, 270,  69,  70, 271,  71,  72,  73,  74,  75,  76,  77,  78,  79,   0,   0,   0,   0,   0,  81,   0,
    /* INT16       */  82,  83, 272,  84,  85,  86, 273,  87,  88,  89,  90,  91,  92,  93,  94,   0,   0,   0,   0,   0,  96,   0,
    /* UINT16      */  97,  98, 274,  99, 100, 101, 102, 275, 103, 104, 105, 106, 107, 108, 109,   0,   0,   0,   0,   0, 111,   0,
    /* INT32       */ 112, 113, 276, 114, 115, 116, 117, 118, 277, 119, 120, 121, 122, 123, 124,   0,   0,   0,   0,   0, 126,   0,
    /* UINT32      */ 127, 128, 278, 129, 130, 131, 132, 133, 134, 279, 135, 136, 137, 138, 139,   0,   0,   0,   0,   0, 141,   0,
    /* INT64       */ 142, 143, 280, 144, 145, 146, 147, 148, 149, 150, 281, 151, 152, 153, 154,   0,   0,   0,   0,   0, 156,   0,
    /* UINT64      */ 157, 158, 282, 159, 160, 161, 162, 163, 164, 165, 166, 283, 167, 168, 169,   0,   0,   0,   0,   0, 171,   0,
    /* FLOAT       */ 172, 173, 284, 174, 175, 176, 177, 178, 179, 180, 181, 182, 285, 183, 184,   0,   0,   0,   0,   0,   0,   0,
    /* DOUBLE      */ 186, 187, 286, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 287, 198,   0,   0,   0,   0,   0,   0,   0,
    /* BCD         */ 200, 201, 288, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 289,   0,   0,   0,   0,   0,   0,   0,
    /* DATE        */ 228, 229,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 290,   0,   0, 230, 231,   0,   0,
    /* TIME        */ 232, 233,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 291, 234, 235, 236,   0,   0,
    /* TIMETZ      */ 237, 238,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 239, 292, 240, 241,   0,   0,
    /* TIMESTAMP   */ 242, 243,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 244, 245, 246, 293, 247,   0,   0,
    /* TIMESTAMPTZ */ 248, 249,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 250, 251, 252, 253, 294,   0,   0,
    /* ROWID       */ 254, 255,   0,   0, 256, 257, 258, 259, 260, 261, 262, 263,   0,   0,   0,   0,   0,   0,   0,   0, 295,   0,
    /* UUID        */ 264, 265, 266,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 296,
};

/* Several codes share a converter: a boolean is read as a uint8, a row id
 * as a uint64. */
const CNV_FCN cnvFcns[CNV_FCN_COUNT] = {
    /*   0 */ nullptr,
    /*   1 */ cnv_strcpyTrunc,
    /*   2 */ nullptr, /* KIV_WCHAR */
    /*   3 */ cnv_memcpyTrunc,
    /*   4 */ cnv_memcpy,
    /*   5 */ nullptr, /* KIV_WCHAR */
    /*   6 */ nullptr, /* cnv_stringToBinary */
    /*   7 */ cnv_stringToBoolean,
    /*   8 */ cnv_stringToInt8,
    /*   9 */ cnv_stringToUInt8,
    /*  10 */ cnv_stringToInt16,
    /*  11 */ cnv_stringToUInt16,
    /*  12 */ cnv_stringToInt32,
    /*  13 */ cnv_stringToUInt32,
    /*  14 */ cnv_stringToInt64,
    /*  15 */ cnv_stringToUInt64,
    /*  16 */ cnv_stringToFloat,
    /*  17 */ cnv_stringToDouble,
    /*  18 */ nullptr, /* cnv_stringToDecimal */
    /*  19 */ nullptr,
    /*  20 */ nullptr, /* cnv_stringToDate */
    /*  21 */ nullptr, /* cnv_stringToTime */
    /*  22 */ nullptr, /* cnv_stringToTimeTZ */
    /*  23 */ nullptr, /* cnv_stringToTimestamp */
    /*  24 */ nullptr, /* cnv_stringToTimestampTZ */
    /*  25 */ cnv_stringToRowid,
    /*  26 */ nullptr, /* cnv_stringToUuid */
    /*  27 */ nullptr, /* KIV_WCHAR */
    /*  28 */ nullptr, /* KIV_WCHAR */
    /*  29 */ nullptr, /* KIV_WCHAR */
    /*  30 */ nullptr, /* KIV_WCHAR */
    /*  31 */ nullptr, /* KIV_WCHAR */
    /*  32 */ nullptr, /* KIV_WCHAR */
    /*  33 */ nullptr, /* KIV_WCHAR */
    /*  34 */ nullptr, /* KIV_WCHAR */
    /*  35 */ nullptr, /* KIV_WCHAR */
    /*  36 */ nullptr, /* KIV_WCHAR */
    /*  37 */ nullptr, /* KIV_WCHAR */
    /*  38 */ nullptr, /* KIV_WCHAR */
    /*  39 */ nullptr, /* KIV_WCHAR */
    /*  40 */ nullptr, /* KIV_WCHAR */
    /*  41 */ nullptr,
    /*  42 */ nullptr, /* KIV_WCHAR */
    /*  43 */ nullptr, /* KIV_WCHAR */
    /*  44 */ nullptr, /* KIV_WCHAR */
    /*  45 */ nullptr, /* KIV_WCHAR */
    /*  46 */ nullptr, /* KIV_WCHAR */
    /*  47 */ nullptr, /* KIV_WCHAR */
    /*  48 */ nullptr, /* KIV_WCHAR */
    /*  49 */ cnv_binaryToString,
    /*  50 */ nullptr, /* KIV_WCHAR */
    /*  51 */ cnv_binaryToBoolean,
    /*  52 */ cnv_binaryToUuid,
    /*  53 */ cnv_int8ToString,
    /*  54 */ nullptr, /* KIV_WCHAR */
    /*  55 */ cnv_int8ToUInt8Trunc,
    /*  56 */ cnv_int8ToInt16Trunc,
    /*  57 */ cnv_int8ToUInt16Trunc,
    /*  58 */ cnv_int8ToInt32Trunc,
    /*  59 */ cnv_int8ToUInt32Trunc,
    /*  60 */ cnv_int8ToInt64Trunc,
    /*  61 */ cnv_int8ToUInt64Trunc,
    /*  62 */ cnv_int8ToFloatTrunc,
    /*  63 */ cnv_int8ToDoubleTrunc,
    /*  64 */ cnv_int8ToDecimalTrunc,
    /*  65 */ nullptr,
    /*  66 */ cnv_int8ToRowidTrunc,
    /*  67 */ cnv_uint8ToString,
    /*  68 */ nullptr, /* KIV_WCHAR */
    /*  69 */ cnv_uint8ToBooleanTrunc,
    /*  70 */ cnv_uint8ToInt8Trunc,
    /*  71 */ cnv_uint8ToInt16Trunc,
    /*  72 */ cnv_uint8ToUInt16Trunc,
    /*  73 */ cnv_uint8ToInt32Trunc,
    /*  74 */ cnv_uint8ToUInt32Trunc,
    /*  75 */ cnv_uint8ToInt64Trunc,
    /*  76 */ cnv_uint8ToUInt64Trunc,
    /*  77 */ cnv_uint8ToFloatTrunc,
    /*  78 */ cnv_uint8ToDoubleTrunc,
    /*  79 */ cnv_uint8ToDecimalTrunc,
    /*  80 */ nullptr,
    /*  81 */ cnv_uint8ToRowidTrunc,
    /*  82 */ cnv_int16ToString,
    /*  83 */ nullptr, /* KIV_WCHAR */
    /*  84 */ cnv_int16ToBooleanTrunc,
    /*  85 */ cnv_int16ToInt8Trunc,
    /*  86 */ cnv_int16ToUInt8Trunc,
    /*  87 */ cnv_int16ToUInt16Trunc,
    /*  88 */ cnv_int16ToInt32Trunc,
    /*  89 */ cnv_int16ToUInt32Trunc,
    /*  90 */ cnv_int16ToInt64Trunc,
    /*  91 */ cnv_int16ToUInt64Trunc,
    /*  92 */ cnv_int16ToFloatTrunc,
    /*  93 */ cnv_int16ToDoubleTrunc,
    /*  94 */ cnv_int16ToDecimalTrunc,
    /*  95 */ nullptr,
    /*  96 */ cnv_int16ToRowidTrunc,
    /*  97 */ cnv_uint16ToString,
    /*  98 */ nullptr, /* KIV_WCHAR */
    /*  99 */ cnv_uint16ToBooleanTrunc,
    /* 100 */ cnv_uint16ToInt8Trunc,
    /* 101 */ cnv_uint16ToUInt8Trunc,
    /* 102 */ cnv_uint16ToInt16Trunc,
    /* 103 */ cnv_uint16ToInt32Trunc,
    /* 104 */ cnv_uint16ToUInt32Trunc,
    /* 105 */ cnv_uint16ToInt64Trunc,
    /* 106 */ cnv_uint16ToUInt64Trunc,
    /* 107 */ cnv_uint16ToFloatTrunc,
    /* 108 */ cnv_uint16ToDoubleTrunc,
    /* 109 */ cnv_uint16ToDecimalTrunc,
    /* 110 */ nullptr,
    /* 111 */ cnv_uint16ToRowidTrunc,
    /* 112 */ cnv_int32ToString,
    /* 113 */ nullptr, /* KIV_WCHAR */
    /* 114 */ cnv_int32ToBooleanTrunc,
    /* 115 */ cnv_int32ToInt8Trunc,
    /* 116 */ cnv_int32ToUInt8Trunc,
    /* 117 */ cnv_int32ToInt16Trunc,
    /* 118 */ cnv_int32ToUInt16Trunc,
    /* 119 */ cnv_int32ToUInt32Trunc,
    /* 120 */ cnv_int32ToInt64Trunc,
    /* 121 */ cnv_int32ToUInt64Trunc,
    /* 122 */ cnv_int32ToFloatTrunc,
    /* 123 */ cnv_int32ToDoubleTrunc,
    /* 124 */ cnv_int32ToDecimalTrunc,
    /* 125 */ nullptr,
    /* 126 */ cnv_int32ToRowidTrunc,
    /* 127 */ cnv_uint32ToString,
    /* 128 */ nullptr, /* KIV_WCHAR */
    /* 129 */ cnv_uint32ToBooleanTrunc,
    /* 130 */ cnv_uint32ToInt8Trunc,
    /* 131 */ cnv_uint32ToUInt8Trunc,
    /* 132 */ cnv_uint32ToInt16Trunc,
    /* 133 */ cnv_uint32ToUInt16Trunc,
    /* 134 */ cnv_uint32ToInt32Trunc,
    /* 135 */ cnv_uint32ToInt64Trunc,
    /* 136 */ cnv_uint32ToUInt64Trunc,
    /* 137 */ cnv_uint32ToFloatTrunc,
    /* 138 */ cnv_uint32ToDoubleTrunc,
    /* 139 */ cnv_uint32ToDecimalTrunc,
    /* 140 */ nullptr,
    /* 141 */ cnv_uint32ToRowidTrunc,
    /* 142 */ cnv_int64ToString,
    /* 143 */ nullptr, /* KIV_WCHAR */
    /* 144 */ cnv_int64ToBooleanTrunc,
    /* 145 */ cnv_int64ToInt8Trunc,
    /* 146 */ cnv_int64ToUInt8Trunc,
    /* 147 */ cnv_int64ToInt16Trunc,
    /* 148 */ cnv_int64ToUInt16Trunc,
    /* 149 */ cnv_int64ToInt32Trunc,
    /* 150 */ cnv_int64ToUInt32Trunc,
    /* 151 */ cnv_int64ToUInt64Trunc,
    /* 152 */ cnv_int64ToFloatTrunc,
    /* 153 */ cnv_int64ToDoubleTrunc,
    /* 154 */ cnv_int64ToDecimalTrunc,
    /* 155 */ nullptr,
    /* 156 */ cnv_int64ToRowidTrunc,
    /* 157 */ cnv_uint64ToString,
    /* 158 */ nullptr, /* KIV_WCHAR */
    /* 159 */ cnv_uint64ToBooleanTrunc,
    /* 160 */ cnv_uint64ToInt8Trunc,
    /* 161 */ cnv_uint64ToUInt8Trunc,
    /* 162 */ cnv_uint64ToInt16Trunc,
    /* 163 */ cnv_uint64ToUInt16Trunc,
    /* 164 */ cnv_uint64ToInt32Trunc,
    /* 165 */ cnv_uint64ToUInt32Trunc,
    /* 166 */ cnv_uint64ToInt64Trunc,
    /* 167 */ cnv_uint64ToFloatTrunc,
    /* 168 */ cnv_uint64ToDoubleTrunc,
    /* 169 */ cnv_uint64ToDecimalTrunc,
    /* 170 */ nullptr,
    /* 171 */ cnv_uint64ToRowidTrunc,
    /* 172 */ cnv_floatToString,
    /* 173 */ nullptr, /* KIV_WCHAR */
    /* 174 */ cnv_floatToBooleanTrunc,
    /* 175 */ cnv_floatToInt8Trunc,
    /* 176 */ cnv_floatToUInt8Trunc,
    /* 177 */ cnv_floatToInt16Trunc,
    /* 178 */ cnv_floatToUInt16Trunc,
    /* 179 */ cnv_floatToInt32Trunc,
    /* 180 */ cnv_floatToUInt32Trunc,
    /* 181 */ cnv_floatToInt64Trunc,
    /* 182 */ cnv_floatToUInt64Trunc,
    /* 183 */ cnv_floatToDoubleTrunc,
    /* 184 */ cnv_floatToDecimalTrunc,
    /* 185 */ nullptr,
    /* 186 */ cnv_doubleToString,
    /* 187 */ nullptr, /* KIV_WCHAR */
    /* 188 */ cnv_doubleToBooleanTrunc,
    /* 189 */ cnv_doubleToInt8Trunc,
    /* 190 */ cnv_doubleToUInt8Trunc,
    /* 191 */ cnv_doubleToInt16Trunc,
    /* 192 */ cnv_doubleToUInt16Trunc,
    /* 193 */ cnv_doubleToInt32Trunc,
    /* 194 */ cnv_doubleToUInt32Trunc,
    /* 195 */ cnv_doubleToInt64Trunc,
    /* 196 */ cnv_doubleToUInt64Trunc,
    /* 197 */ cnv_doubleToFloatTrunc,
    /* 198 */ cnv_doubleToDecimalTrunc,
    /* 199 */ nullptr,
    /* 200 */ cnv_decimalToString,
    /* 201 */ nullptr, /* KIV_WCHAR */
    /* 202 */ cnv_decimalToBooleanTrunc,
    /* 203 */ cnv_decimalToInt8Trunc,
    /* 204 */ cnv_decimalToUInt8Trunc,
    /* 205 */ cnv_decimalToInt16Trunc,
    /* 206 */ cnv_decimalToUInt16Trunc,
    /* 207 */ cnv_decimalToInt32Trunc,
    /* 208 */ cnv_decimalToUInt32Trunc,
    /* 209 */ cnv_decimalToInt64Trunc,
    /* 210 */ cnv_decimalToUInt64Trunc,
    /* 211 */ cnv_decimalToFloatTrunc,
    /* 212 */ cnv_decimalToDoubleTrunc,
    /* 213 */ nullptr,
    /* 214 */ nullptr,
    /* 215 */ nullptr,
    /* 216 */ nullptr,
    /* 217 */ nullptr,
    /* 218 */ nullptr,
    /* 219 */ cnv_packedDecimalToInt16,
    /* 220 */ cnv_packedDecimalToUInt16,
    /* 221 */ cnv_packedDecimalToInt32,
    /* 222 */ cnv_packedDecimalToUInt32,
    /* 223 */ cnv_packedDecimalToInt64,
    /* 224 */ cnv_packedDecimalToUInt64,
    /* 225 */ cnv_packedDecimalToFloat,
    /* 226 */ cnv_packedDecimalToDouble,
    /* 227 */ cnv_packedDecimalToDecimal,
    /* 228 */ cnv_dateToString,
    /* 229 */ nullptr, /* KIV_WCHAR */
    /* 230 */ cnv_dateToTimestamp,
    /* 231 */ cnv_dateToTimestampTZ,
    /* 232 */ cnv_timeToString,
    /* 233 */ nullptr, /* KIV_WCHAR */
    /* 234 */ cnv_timeToTimeTZ,
    /* 235 */ cnv_timeToTimestamp,
    /* 236 */ cnv_timeToTimestampTZ,
    /* 237 */ cnv_timeTZToString,
    /* 238 */ nullptr, /* KIV_WCHAR */
    /* 239 */ cnv_timeTZToTime,
    /* 240 */ cnv_timeTZToTimestamp,
    /* 241 */ cnv_timeTZToTimestampTZ,
    /* 242 */ cnv_timestampToString,
    /* 243 */ nullptr, /* KIV_WCHAR */
    /* 244 */ cnv_timestampToDate,
    /* 245 */ cnv_timestampToTime,
    /* 246 */ cnv_timestampToTimeTZ,
    /* 247 */ cnv_timestampToTimestampTZ,
    /* 248 */ cnv_timestampTZToString,
    /* 249 */ nullptr, /* KIV_WCHAR */
    /* 250 */ cnv_timestampTZToDate,
    /* 251 */ cnv_timestampTZToTime,
    /* 252 */ cnv_timestampTZToTimeTZ,
    /* 253 */ cnv_timestampTZToTimestamp,
    /* 254 */ cnv_uint64ToString,
    /* 255 */ nullptr, /* KIV_WCHAR */
    /* 256 */ cnv_uint64ToInt8Trunc,
    /* 257 */ cnv_uint64ToUInt8Trunc,
    /* 258 */ cnv_uint64ToInt16Trunc,
    /* 259 */ cnv_uint64ToUInt16Trunc,
    /* 260 */ cnv_uint64ToInt32Trunc,
    /* 261 */ cnv_uint64ToUInt32Trunc,
    /* 262 */ cnv_uint64ToInt64Trunc,
    /* 263 */ cnv_uint64ToUInt64Trunc,
    /* 264 */ cnv_uuidToString,
    /* 265 */ nullptr, /* KIV_WCHAR */
    /* 266 */ cnv_uuidToBinary,
    /* 267 */ cnv_int8ToBinary,
    /* 268 */ cnv_int8ToBooleanTrunc,
    /* 269 */ cnv_int8ToInt8Trunc,
    /* 270 */ cnv_uint8ToBinary,
    /* 271 */ cnv_uint8ToUInt8Trunc,
    /* 272 */ cnv_int16ToBinary,
    /* 273 */ cnv_int16ToInt16Trunc,
    /* 274 */ cnv_uint16ToBinary,
    /* 275 */ cnv_uint16ToUInt16Trunc,
    /* 276 */ cnv_int32ToBinary,
    /* 277 */ cnv_int32ToInt32Trunc,
    /* 278 */ cnv_uint32ToBinary,
    /* 279 */ cnv_uint32ToUInt32Trunc,
    /* 280 */ cnv_int64ToBinary,
    /* 281 */ cnv_int64ToInt64Trunc,
    /* 282 */ cnv_uint64ToBinary,
    /* 283 */ cnv_uint64ToUInt64Trunc,
    /* 284 */ cnv_floatToBinary,
    /* 285 */ cnv_floatToFloatTrunc,
    /* 286 */ cnv_doubleToBinary,
    /* 287 */ cnv_doubleToDoubleTrunc,
    /* 288 */ cnv_decimalToBinary,
    /* 289 */ cnv_decimalToDecimalTrunc,
    /* 290 */ cnv_dateToDate,
    /* 291 */ cnv_timeToTime,
    /* 292 */ cnv_timeTZToTimeTZ,
    /* 293 */ cnv_timestampToTimestamp,
    /* 294 */ cnv_timestampTZToTimestampTZ,
    /* 295 */ cnv_uint64ToUInt64Trunc,
    /* 296 */ cnv_uuidToUuidTrunc,
};
// clang-format on
