/*
 * aggr_table.cpp - the built-in aggregates: their names, declared result
 * types and running values. The compiler types an aggregate call from
 * here; the executor sizes each call's running values from here.
 */
#include "kivvaluetypes.h"
#include "sql/exec/executor.h"

// Indexed by function code - 1000; row 0 is no function.
extern "C" const AGG_DEFN aggr_fcn_defn[13] = {
    {"", 0, 0, {0, 0, 0}},
    {"min", 0, 1, {0, 0, 0}},
    {"max", 0, 1, {0, 0, 0}},
    {"every", KIV_BOOL, 1, {0, 0, 0}},
    {"any", KIV_BOOL, 1, {0, 0, 0}},
    {"invar", 0, 1, {0, 0, 0}},
    {"count", KIV_INT64, 1, {KIV_INT64, 0, 0}},
    {"sum", 0, 1, {0, 0, 0}},
    {"avg", KIV_DOUBLE, 2, {KIV_INT64, KIV_DOUBLE, 0}},
    {"var_pop", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}},
    {"var_samp", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}},
    {"stddev_pop", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}},
    {"stddev_samp", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}},
};
