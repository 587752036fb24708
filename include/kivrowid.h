/*
 * kivrowid.h - making and taking apart row ids.
 *
 * A row id (kivrowidtypes.h) names one row of a database handle: the number
 * of the union member that holds it (0 for the first database of the
 * handle) in its top 8 bits, and the row's slot in its table's drawer in
 * the low 56 bits. Slot 0 is never a row. The functions only compute: they
 * check nothing against a database, allocate nothing and may be called from
 * any thread.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVROWID_H
#define KIVROWID_H

#include <stdint.h>

#include "kivrowidtypes.h"
#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* The row id of slot in member uno: uno shifted left by 56, combined with
 * the slot's low 56 bits (higher slot bits are dropped). */
KIV_EXPORT KIV_ROWID_T kiv_rowidEncode(uint8_t uno, uint64_t slot);

/* The slot of rowId (its low 56 bits); the member number (its top 8 bits)
 * goes to *uno when uno is not NULL. */
KIV_EXPORT uint64_t kiv_rowidDecode(KIV_ROWID_T rowId, uint8_t *uno);

KIV_EXTERN_C_END

#endif /* KIVROWID_H */
