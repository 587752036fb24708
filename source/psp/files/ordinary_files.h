/*
 * ordinary_files.h - the file table that ordinary files are bound to, on
 * the files floor that defines it (files/file_ops.cpp). Tests and
 * benchmarks install a table that wraps normal_file_fcns to count or fail
 * chosen operations; the fault counters themselves stand below, in
 * system/fault_inject.h. C++ only.
 */
#ifndef KIV_PSP_ORDINARY_FILES_H
#define KIV_PSP_ORDINARY_FILES_H

#include "psp/psp_file.h"

namespace kiv::fault {

/* Ordinary files opened from now on are bound to `fcns` in place of
 * normal_file_fcns (nullptr restores it), and psp_dirSync opens, syncs and
 * closes the directory through the same table. Returns the table used
 * before. Process-wide, unlike the fault counters: a test installs a table
 * that wraps normal_file_fcns to count or fail chosen operations (syncs, the
 * k-th write) and restores the old one before it ends. */
const PSP_FILE_FCNS_S *setOrdinaryFileFcns(const PSP_FILE_FCNS_S *fcns);
/* The table ordinary files are bound to now. */
const PSP_FILE_FCNS_S *ordinaryFileFcns();

} // namespace kiv::fault

#endif /* KIV_PSP_ORDINARY_FILES_H */
