/*
 * ddl_fcn_codes.h - FCN_CODE, the codes of the built-in functions.
 *
 * The DDL lexer hands a function name to its grammar together with its code
 * (the keyword table, ddl_lexer.h), and the SQL compiler names the same
 * functions by the same codes, so the numbers are shared and stable: scalar
 * functions from 1 in alphabetical order (the two array functions last),
 * aggregates from 1001 below the marker FN_AGG, user-defined functions from
 * 2001 below the marker FN_UDF.
 *
 * Usable from C.
 */
#ifndef KIV_DDL_FCN_CODES_H
#define KIV_DDL_FCN_CODES_H

typedef enum FCN_CODE_E {
    FN_NONE = 0,
    /* scalar functions */
    FN_ABS = 1, FN_ACOS = 2, FN_AGE = 3, FN_ASCII = 4,
    FN_ASIN = 5, FN_ATAN = 6, FN_ATAN2 = 7, FN_CEILING = 8,
    FN_CHAR = 9, FN_CHARLENGTH = 10, FN_CONCAT = 11, FN_COS = 12,
    FN_COT = 13, FN_CURDATE = 14, FN_CURTIME = 15, FN_CURTS = 16,
    FN_DATABASE = 17, FN_DAYOFMONTH = 18, FN_DAYOFWEEK = 19, FN_DAYOFYEAR = 20,
    FN_DEGREES = 21, FN_EXP = 22, FN_FLOOR = 23, FN_HOUR = 24,
    FN_IFNULL = 25, FN_INSSTR = 26, FN_LCASE = 27, FN_LEFT = 28,
    FN_LENGTH = 29, FN_LOCATE = 30, FN_LOG = 31, FN_LTRIM = 32,
    FN_MINUTE = 33, FN_MOD = 34, FN_MONTH = 35, FN_OCTETLENGTH = 36,
    FN_PI = 37, FN_POSITION = 38, FN_POWER = 39, FN_QUARTER = 40,
    FN_RADIANS = 41, FN_RAND = 42, FN_REPEAT = 43, FN_REPLACE = 44,
    FN_RIGHT = 45, FN_ROUND = 46, FN_ROWNUMBER = 47, FN_RTRIM = 48,
    FN_SECOND = 49, FN_SIGN = 50, FN_SIN = 51, FN_SQRT = 52,
    FN_SUBSTRING = 53, FN_TAN = 54, FN_TRIM = 55, FN_TRUNCTIME = 56,
    FN_TYPEOF = 57, FN_UCASE = 58, FN_UNICODE = 59, FN_WEEK = 60,
    FN_YEAR = 61, FN_TRIM_ARRAY = 62, FN_CARDINALITY = 63,
    /* aggregates */
    FN_AGG = 1000,
    FN_MIN = 1001, FN_MAX = 1002, FN_EVERY = 1003, FN_ANY = 1004,
    FN_INVAR = 1005, FN_COUNT = 1006, FN_SUM = 1007, FN_AVG = 1008,
    FN_VAR_POP = 1009, FN_VAR_SAMP = 1010, FN_STDDEV_POP = 1011, FN_STDDEV_SAMP = 1012,
    /* user-defined functions */
    FN_UDF = 2000,
    FN_UDF01 = 2001, FN_UDF02 = 2002, FN_UDF03 = 2003, FN_UDF04 = 2004, FN_UDF05 = 2005,
    FN_UDF06 = 2006, FN_UDF07 = 2007, FN_UDF08 = 2008, FN_UDF09 = 2009, FN_UDF10 = 2010,
    FN_UDF11 = 2011, FN_UDF12 = 2012, FN_UDF13 = 2013, FN_UDF14 = 2014, FN_UDF15 = 2015,
    FN_UDF16 = 2016, FN_UDF17 = 2017, FN_UDF18 = 2018, FN_UDF19 = 2019, FN_UDF20 = 2020,
} FCN_CODE;

#endif /* KIV_DDL_FCN_CODES_H */
