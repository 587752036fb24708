// rowid.cpp - the row ids of the public interface: the member number in the
// top byte, the slot in the low 56 bits, so that one 64-bit id names a row
// of any member of a union.
#include "kivrowid.h"

namespace {

constexpr unsigned kSlotBits = 56;
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;

} // namespace

extern "C" {

KIV_EXPORT KIV_ROWID_T kiv_rowidEncode(uint8_t uno, uint64_t slot) {
    return (KIV_ROWID_T{uno} << kSlotBits) | (slot & kSlotMask);
}

KIV_EXPORT uint64_t kiv_rowidDecode(KIV_ROWID_T rowId, uint8_t *uno) {
    if (uno != nullptr) *uno = static_cast<uint8_t>(rowId >> kSlotBits);
    return rowId & kSlotMask;
}

} // extern "C"
